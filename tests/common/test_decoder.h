// A decoder with its window, decoding from memory into memory, for the decoder's tests on both sides.
// Header-only, no test framework needed.
#pragma once
#include <stdint.h>
#include <string.h>

#include <vector>

#include "archive/checksum.h"
#include "unpack/decoder.h"
#include "unpack/internal.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace test_decoder {

typedef std::vector<uint8_t> Bytes;

inline void collect(void* context, const uint8_t* data, uint32_t count) {
    Bytes* out = (Bytes*)context;
    out->insert(out->end(), data, data + count);
}

// Packed bytes pulled through a read callback, at most CHUNK at a time.
struct ChunkedReader {
    const Bytes* data;
    size_t at = 0;
    uint32_t chunk = 0xFFFFFFFFu;
    static uint32_t read(void* context, uint8_t* dest, uint32_t count) {
        ChunkedReader* r = (ChunkedReader*)context;
        size_t left = r->data->size() - r->at;
        uint32_t n = count < r->chunk ? count : r->chunk;
        if (n > left)
            n = (uint32_t)left;
        memcpy(dest, r->data->data() + r->at, n);
        r->at += n;
        return n;
    }
};

struct TestDecoder {
    Decoder* d;
    uint8_t* window;
    Bytes output;     // what the last entry handed out
    int result = DECODE_DONE;

    TestDecoder() : d(new Decoder()), window(new uint8_t[WINDOW_SIZE]) {
        decoder_init(d, window);
        guard_padding(true);
    }
    ~TestDecoder() {
        guard_padding(false);
        delete d;
        delete[] window;
    }
    TestDecoder(const TestDecoder&) = delete;
    TestDecoder& operator=(const TestDecoder&) = delete;

    // Under ASan, any read of in_buf's padding is reported: the decoder must never look past byte 8191.
    void guard_padding(bool on) {
#if defined(__SANITIZE_ADDRESS__)
        if (on)
            ASAN_POISON_MEMORY_REGION(d->in_buf + IN_BUF_SIZE, IN_BUF_PAD);
        else
            ASAN_UNPOISON_MEMORY_REGION(d->in_buf + IN_BUF_SIZE, IN_BUF_PAD);
#else
        (void)on;
#endif
    }

    // Decodes one compressed entry of PACKED into output; returns the output.
    const Bytes& unpack(const Bytes& packed, uint32_t unp_size, bool solid) {
        output.clear();
        PackedInput in = {(uint32_t)packed.size(), packed.data(), nullptr, nullptr};
        DecodedOutput out = {collect, &output};
        result = decode_entry(d, &in, &out, unp_size, solid ? 1 : 0);
        return output;
    }
    // The same through a read callback that delivers at most CHUNK bytes a call.
    const Bytes& unpack_read(const Bytes& packed, uint32_t unp_size, bool solid, uint32_t chunk) {
        output.clear();
        ChunkedReader reader{&packed, 0, chunk};
        PackedInput in = {(uint32_t)packed.size(), nullptr, ChunkedReader::read, &reader};
        DecodedOutput out = {collect, &output};
        result = decode_entry(d, &in, &out, unp_size, solid ? 1 : 0);
        return output;
    }
    // Starts an entry of PACKED by hand, for tests of the single steps.
    void start(const Bytes& packed, uint32_t unp_size, bool solid = true) {
        output.clear();
        PackedInput in = {(uint32_t)packed.size(), packed.empty() ? nullptr : packed.data(), nullptr, nullptr};
        static const uint8_t kNone = 0;
        if (!in.data)
            in.data = &kNone;
        DecodedOutput out = {collect, &output};
        start_entry(d, &in, &out, unp_size, solid ? 1 : 0);
    }
};

// The standard CRC-32 of DATA.
inline uint32_t crc_of(const Bytes& data) {
    return ~crc32_update(0xFFFFFFFFu, data.data(), (uint32_t)data.size());
}

}  // namespace test_decoder
