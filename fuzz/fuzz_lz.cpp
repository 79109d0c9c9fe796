// libFuzzer target: the LZ loop on a state of the input's choosing. The stream's first table block comes
// from the input too, so every kind of table (empty, incomplete, oversubscribed, audio) drives the loop.
// Header bytes: [0] mode, [1..3] first size, [4..5] where the second entry's bytes begin, [6..8] its size.
// Mode bit 0: a second, solid entry continues the first; bit 1: the first entry's output is dropped (as the
// driver drops entries of other languages); bit 2: the first entry's bytes come through a read callback, a
// few at a time, instead of from memory; bits 3 and 4 both: sizes up to more than the window (most inputs
// stay below 16 KiB, which keeps the runs quick).
#include <stdint.h>
#include <string.h>

#include "unpack/decoder.h"
#include "unpack/memory.h"

namespace {

const uint32_t kMaxEntryBytes = WINDOW_SIZE + 65536;  // enough to wrap the window once
const uint32_t kUsualEntryBytes = 16384;
const size_t kHeader = 9;

uint32_t size_of(const uint8_t* p, bool large) {
    uint32_t value = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16;
    return value % ((large ? kMaxEntryBytes : kUsualEntryBytes) + 1);
}

struct Counted {
    uint64_t bytes = 0;
};

void count_bytes(void* context, const uint8_t*, uint32_t count) {
    ((Counted*)context)->bytes += count;
}

struct Trickle {
    const uint8_t* data;
    uint32_t size;
    uint32_t at;
};

uint32_t read_trickle(void* context, uint8_t* dest, uint32_t count) {
    Trickle* t = (Trickle*)context;
    uint32_t n = count < 3 ? count : 3;
    if (n > t->size - t->at)
        n = t->size - t->at;
    memcpy(dest, t->data + t->at, n);
    t->at += n;
    return n;
}

// Decodes one entry (at most SIZE bytes out) and checks the bounds every entry must keep.
void run_entry(Decoder* d, const uint8_t* packed, size_t packed_size, uint32_t size, int solid, bool dropped,
               bool trickle) {
    Trickle source = {packed, (uint32_t)packed_size, 0};
    PackedInput in = {(uint32_t)packed_size, trickle ? nullptr : packed, trickle ? read_trickle : nullptr, &source};
    Counted counted;
    DecodedOutput out = {dropped ? nullptr : count_bytes, &counted};
    int result = decode_entry(d, &in, &out, size, solid);
    if (counted.bytes > size)
        __builtin_trap();  // more output than the entry holds
    if (result == DECODE_DONE && !dropped && counted.bytes != size)
        __builtin_trap();  // done, yet short
    if (d->window_pos > WINDOW_SIZE || d->flushed_pos > WINDOW_SIZE || d->byte_pos > IN_BUF_SIZE ||
        d->window_dirty > WINDOW_SIZE)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Decoder* d = nullptr;
    if (!d) {
        d = (Decoder*)alloc_zeroed(sizeof(Decoder));
        decoder_init(d, (uint8_t*)alloc_zeroed(WINDOW_SIZE));
    }
    if (size < kHeader || size > 0x7FFFFFFF)
        return 0;
    const uint8_t mode = data[0];
    const bool large = (mode & 0x18) == 0x18;
    const uint32_t first_size = size_of(data + 1, large);
    size_t split = (size_t)(data[4] | data[5] << 8);
    const uint32_t second_size = size_of(data + 6, large);
    const uint8_t* stream = data + kHeader;
    size_t stream_size = size - kHeader;
    if (!(mode & 1) || split > stream_size)
        split = stream_size;

    decoder_reset(d);  // every input starts from a fresh decoder, as a new run would
    run_entry(d, stream, split, first_size, 0, (mode & 2) != 0, (mode & 4) != 0);
    if (mode & 1)
        run_entry(d, stream + split, stream_size - split, second_size, 1, false, false);
    return 0;
}
