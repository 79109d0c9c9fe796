// Huffman table blocks: code lengths as changes, canonical decode tables, symbol decoding.
#include <string.h>

#include "unpack/internal.h"
#include "unpack/symbol_lookup.h"

bool build_code_table(const uint8_t* lengths, CodeTable* table, uint32_t count, uint32_t alphabet) {
    uint32_t counts[16] = {0};
    uint32_t next[16];
    if (count > MAIN_SYMBOLS)
        count = MAIN_SYMBOLS;  // the largest alphabet: symbols has no room for more
    for (uint32_t i = 0; i < count; i++)
        counts[lengths[i] & 15]++;
    counts[0] = 0;

    table->limit[0] = 0;
    table->first_index[0] = 0;
    next[0] = 0;
    uint32_t a = 0;
    uint32_t kraft = 0;  // the code space used, in units of 2^-15
    for (uint32_t len = 1; len <= MAX_CODE_LENGTH; len++) {
        a = (a + counts[len]) * 2;
        uint32_t m = a << (15 - len);
        table->limit[len] = m > 0xFFFF ? 0xFFFF : m;
        table->first_index[len] = table->first_index[len - 1] + counts[len - 1];
        next[len] = table->first_index[len];
        kraft += counts[len] << (MAX_CODE_LENGTH - len);
    }
    for (uint32_t i = 0; i < count; i++) {
        uint32_t len = lengths[i] & 15;
        if (len)
            table->symbols[next[len]++] = i;
    }
    table->symbol_count = count;

    table->alphabet = alphabet;

    // The fast table by ranges of prefixes: the limits never decrease, so the prefixes of codes of length L
    // are those from the first not below limit[L - 1] to the last below limit[L]. Limits of lengths up to
    // the table's width are multiples of 2^(16 - L) (or the 0xFFFF cap, whose range runs to the table's
    // end), so each code of length L fills 2^(width - L) neighbouring entries. Once a prefix needs more
    // than the width, every later one does too.
    const uint32_t width = fast_bits_of(alphabet);
    const uint32_t shift = 16 - width;
    uint32_t p = 0;
    for (uint32_t len = 1; len <= width; len++) {
        uint32_t end = (table->limit[len] + (1u << shift) - 1) >> shift;
        if (p >= end)
            continue;
        const uint32_t span = 1u << (width - len);
        uint32_t index = (((p << shift) - table->limit[len - 1]) >> (16 - len)) + table->first_index[len];
        for (; p < end; p += span, index++) {
            uint32_t entry = symbol_entry(alphabet, table->symbols[index < table->symbol_count ? index : 0]) + len;
            for (uint32_t k = 0; k < span; k++)
                table->fast[p + k] = entry;
        }
    }
    for (; p < (1u << width); p++)
        table->fast[p] = 0;
    return kraft > (1u << MAX_CODE_LENGTH);
}

uint32_t decode_symbol(Decoder* d, const CodeTable* table) {
    uint32_t len;
    uint32_t symbol = lookup_symbol(table, peek_bits(d), &len);
    skip_bits(d, len);
    return symbol;
}

static uint32_t read_number(Decoder* d, uint32_t bits) {
    uint32_t value = peek_bits(d) >> (16 - bits);
    skip_bits(d, bits);
    return value;
}

namespace {

// The code lengths of a table block are read with the bit position in a register; the decoder's own
// position is brought up to date before a refill and at the end.
struct LengthReader {
    Decoder* d;
    uint32_t pos;  // bit position in the fill
};

// The next 16 bits at the reader's position. A table block refills past byte REFILL_BEFORE_LENGTH and
// takes at most 22 bits per length, so the three bytes read here stay inside in_buf.
inline uint32_t peek_length_bits(const LengthReader* r) {
    return peek_bits_at(r->d, r->pos);
}

inline uint32_t read_length_number(LengthReader* r, uint32_t bits) {
    uint32_t value = peek_length_bits(r) >> (16 - bits);
    r->pos += bits;
    return value;
}

inline void store_position(LengthReader* r) {
    r->d->byte_pos = r->pos >> 3;
    r->d->bit_pos = r->pos & 7;
}

}  // namespace

int read_table_block(Decoder* d) {
    uint8_t bitlen_lengths[BITLEN_SYMBOLS];
    uint8_t lengths[LZ_TABLE_TOTAL];

    if (d->byte_pos > REFILL_BEFORE_BLOCK)
        refill_input(d, 0);
    uint32_t v = peek_bits(d);
    if (v & TABLE_FLAG_AUDIO) {
        d->stream_status = DECODE_AUDIO_BLOCK;
        return DECODE_AUDIO_BLOCK;
    }
    if (!(v & TABLE_FLAG_KEEP))
        memset(d->saved_lengths, 0, sizeof d->saved_lengths);
    skip_bits(d, 2);

    for (uint32_t i = 0; i < BITLEN_SYMBOLS; i++)
        bitlen_lengths[i] = (uint8_t)read_number(d, 4);
    if (build_code_table(bitlen_lengths, &d->bitlen_table, BITLEN_SYMBOLS)) {
        d->stream_status = DECODE_BAD_TABLE;
        return DECODE_BAD_TABLE;
    }

    LengthReader r = {d, d->byte_pos * 8 + d->bit_pos};
    uint32_t i = 0;
    while (i < LZ_TABLE_TOTAL) {
        if ((r.pos >> 3) > REFILL_BEFORE_LENGTH) {
            store_position(&r);
            refill_input(d, 0);
            r.pos = d->byte_pos * 8 + d->bit_pos;
        }
        uint32_t code_length;
        uint32_t s = lookup_symbol(&d->bitlen_table, peek_length_bits(&r), &code_length);
        r.pos += code_length;
        if (s < 16) {
            lengths[i] = (uint8_t)((d->saved_lengths[i] + s) & 15);
            i++;
        } else if (s == BITLEN_REPEAT_PREV) {
            uint32_t count = read_length_number(&r, 2) + 3;
            uint8_t previous = i > 0 ? lengths[i - 1] : 0;  // nothing to repeat at the start: 0
            for (; count > 0 && i < LZ_TABLE_TOTAL; count--)
                lengths[i++] = previous;
        } else {
            uint32_t count = s == BITLEN_ZEROS_SHORT ? read_length_number(&r, 3) + 3 : read_length_number(&r, 7) + 11;
            for (; count > 0 && i < LZ_TABLE_TOTAL; count--)
                lengths[i++] = 0;
        }
    }
    store_position(&r);

    bool bad = build_code_table(lengths, &d->main_table, MAIN_SYMBOLS, ALPHABET_MAIN);
    bad |= build_code_table(lengths + MAIN_SYMBOLS, &d->dist_table, DIST_SYMBOLS, ALPHABET_DIST);
    bad |= build_code_table(lengths + MAIN_SYMBOLS + DIST_SYMBOLS, &d->rep_table, REP_SYMBOLS, ALPHABET_REP);
    memcpy(d->saved_lengths, lengths, sizeof lengths);
    if (past_input(d))
        return DECODE_NEEDS_INPUT;
    if (bad) {
        d->stream_status = DECODE_BAD_TABLE;
        return DECODE_BAD_TABLE;
    }
    return DECODE_DONE;
}

void check_end_table(Decoder* d) {
    if (d->in_avail < (int32_t)d->byte_pos + 5)
        return;  // fewer than five bytes of the fill left: no block announced
    if (decode_symbol(d, &d->main_table) == SYM_TABLE_BLOCK)
        read_table_block(d);
}
