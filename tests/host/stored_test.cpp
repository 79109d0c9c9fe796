// Stored entries: every packed byte is read, at most the unpacked size handed out, from memory or a reader.
#include <gtest/gtest.h>

#include <vector>

#include "tests/common/test_decoder.h"

namespace {

using test_decoder::Bytes;
using test_decoder::ChunkedReader;

// Byte i is i*7 + (i >> 10), modulo 256, so 1024-byte blocks differ. Example: bytes 0 and 256 are
// both 0, but byte 1024 is 7168 mod 256 + 1 = 1.
Bytes numbered(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)(i * 7 + (i >> 10));
    return b;
}

struct Copied {
    int result;
    Bytes out;
    // Where the reader stands after the copy; it stays 0 in memory mode, so it is only checked for
    // reader runs.
    size_t read;  // packed bytes taken from the reader
    std::vector<size_t> pieces;
};

void collect_piece(void* context, const uint8_t* data, uint32_t count) {
    Copied* c = (Copied*)context;
    c->out.insert(c->out.end(), data, data + count);
    c->pieces.push_back(count);
}

// From memory, PackedInput gets the data pointer and no read function; otherwise it gets no
// pointer and ChunkedReader::read. A dropped entry passes a null callback, so nothing is handed
// out.
Copied copy(const Bytes& packed, uint32_t pack_size, uint32_t unp_size, bool from_memory, bool dropped = false) {
    Copied c{};
    ChunkedReader reader{&packed, 0, 0xFFFFFFFFu};
    PackedInput in = {pack_size, from_memory ? packed.data() : nullptr, from_memory ? nullptr : ChunkedReader::read,
                      &reader};
    DecodedOutput out = {dropped ? nullptr : collect_piece, &c};
    std::vector<uint8_t> buffer(STORED_BUFFER_SIZE);
    c.result = copy_stored(&in, &out, unp_size, buffer.data(), (uint32_t)buffer.size());
    c.read = reader.at;
    return c;
}

TEST(Stored, CopiesPackedBytesUpToTheUnpackedSize) {
    struct Case {
        uint32_t packed, unpacked, written;
        int result;
    } cases[] = {
        {0, 0, 0, DECODE_DONE},
        {2 * 32768 + 100, 2 * 32768 + 100, 2 * 32768 + 100, DECODE_DONE},  // three pieces from a reader
        {5000, 3000, 3000, DECODE_DONE},                                  // surplus read and dropped
        {40000, 39999, 39999, DECODE_DONE},
        {3000, 5000, 3000, DECODE_NEEDS_INPUT},                           // short: the data ends first
    };
    // With packed 3000 and unpacked 5000, the data runs out first: 3000 bytes are handed out and
    // the result is DECODE_NEEDS_INPUT. With 5000 and 3000, the 2000 surplus bytes are still read
    // but dropped.
    for (const Case& c : cases) {
        for (bool memory : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.packed << "/" << c.unpacked << (memory ? " memory" : " reader"));
            Bytes data = numbered(c.packed);
            Copied got = copy(data, c.packed, c.unpacked, memory);
            EXPECT_EQ(got.result, c.result);
            EXPECT_TRUE(got.out == Bytes(data.begin(), data.begin() + c.written));
            if (!memory) {
                EXPECT_EQ(got.read, c.packed);  // every packed byte is read
                // Piece sizes are checked only for the three-piece case, and only when read
                // through the reader.
                if (c.packed == 2 * 32768 + 100) {
                    EXPECT_EQ(got.pieces, (std::vector<size_t>{32768, 32768, 100}));
                }
            }
        }
    }
}

TEST(Stored, DroppedEntryIsReadAndNothingLeaves) {
    Bytes data = numbered(70000);
    // All 70000 packed bytes are still taken from the reader, even with no callback.
    Copied got = copy(data, 70000, 70000, false, true);
    EXPECT_EQ(got.result, DECODE_DONE);
    EXPECT_TRUE(got.out.empty());
    EXPECT_EQ(got.read, 70000u);
}

TEST(Stored, TruncatedArchiveEndsTheCopy) {
    Bytes data = numbered(1000);
    // The reader gives out after 1000 bytes; each of them is handed out before the copy stops.
    Copied got = copy(data, 5000, 5000, false);  // the header claims more than the file holds
    EXPECT_EQ(got.result, DECODE_NEEDS_INPUT);
    EXPECT_EQ(got.out, data);
}

}  // namespace
