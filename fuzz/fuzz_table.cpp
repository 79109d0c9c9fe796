// libFuzzer target: a table block on any bits, then a few symbols decoded with the tables it built. The
// first input byte chooses whether saved lengths from an earlier block are present (a keep block) and
// whether a second block follows.
#include <stdint.h>
#include <string.h>

#include "unpack/internal.h"

namespace {
const int kSymbols = 64;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Decoder decoder;
    static uint8_t window[1];  // no symbol is written: the window is never touched
    Decoder* d = &decoder;
    if (size < 1 || size > 0xFFFFFFFF)
        return 0;
    uint8_t mode = data[0];
    ++data;
    --size;
    if (!d->window)
        d->window = window;
    decoder_reset(d);
    PackedInput in = {(uint32_t)size, data, nullptr, nullptr};
    DecodedOutput out = {nullptr, nullptr};
    start_entry(d, &in, &out, 0, 0);
    if (mode & 1) {
        // Lengths left by an earlier block: a block that keeps them adds to these.
        for (uint32_t i = 0; i < LZ_TABLE_TOTAL; ++i)
            d->saved_lengths[i] = (uint8_t)((i * 7 + mode) & 15);
    }
    refill_input(d, 1);
    int status = read_table_block(d);
    if ((mode & 2) && status == DECODE_DONE)
        read_table_block(d);  // a second block right after, as in a stream
    for (int i = 0; i < kSymbols; ++i) {
        if (d->byte_pos > REFILL_BEFORE_PASS)
            refill_input(d, 0);
        const CodeTable* table;
        uint32_t limit;
        if (i % 3 == 0) {
            table = &d->main_table;
            limit = MAIN_SYMBOLS;
        } else if (i % 3 == 1) {
            table = &d->dist_table;
            limit = DIST_SYMBOLS;
        } else {
            table = &d->rep_table;
            limit = REP_SYMBOLS;
        }
        if (decode_symbol(d, table) >= limit)
            __builtin_trap();  // a symbol outside its alphabet would index past the decoder's tables
        if (d->byte_pos > IN_BUF_SIZE)
            __builtin_trap();
    }
    return 0;
}
