// The decoder's input, bit reader and output, step by step.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "tests/common/test_decoder.h"
#include "unpack/memory.h"

namespace {

using test_decoder::Bytes;
using test_decoder::ChunkedReader;
using test_decoder::TestDecoder;

Bytes counting_bytes(size_t n, uint32_t seed = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)(i * 131 + seed + (i >> 8));
    return b;
}

struct BitInputTest : ::testing::Test {
    TestDecoder t;
    Decoder* d = t.d;
};

TEST_F(BitInputTest, PeekAndSkipReadMostSignificantBitFirst) {
    d->in_buf[10] = 0xAB;
    d->in_buf[11] = 0xCD;
    d->in_buf[12] = 0xEF;
    d->byte_pos = 10;
    d->bit_pos = 3;
    EXPECT_EQ(peek_bits(d), 0x5E6Fu);
    skip_bits(d, 13);
    EXPECT_EQ(d->byte_pos, 12u);
    EXPECT_EQ(d->bit_pos, 0u);
    EXPECT_EQ(peek_bits(d) >> 8, 0xEFu);
}

// Memory and a read callback that delivers a few bytes at a time give the same: never past the entry's size,
// and once the input has come up short, nothing more.
TEST_F(BitInputTest, ReadPackedStopsAtTheEntrysPackedSize) {
    Bytes data = counting_bytes(100);
    for (uint32_t chunk : {0u, 7u}) {
        SCOPED_TRACE(chunk ? "read callback" : "memory");
        ChunkedReader reader{&data, 0, chunk};
        PackedInput in = {53, chunk ? nullptr : data.data(), chunk ? ChunkedReader::read : nullptr, &reader};
        DecodedOutput out = {nullptr, nullptr};
        start_entry(d, &in, &out, 0, 1);
        uint8_t buf[IN_BUF_SIZE] = {0};
        EXPECT_EQ(read_packed(d, buf, IN_BUF_SIZE), 53u);
        EXPECT_EQ(d->pack_left, 0u);
        EXPECT_EQ(d->input_ended, 1u);
        EXPECT_EQ(Bytes(buf, buf + 53), Bytes(data.begin(), data.begin() + 53));
        EXPECT_EQ(read_packed(d, buf, IN_BUF_SIZE), 0u);
        if (chunk) {
            EXPECT_EQ(reader.at, 53u);  // nothing more was read
        }
    }
}

TEST_F(BitInputTest, ReadPackedOfATruncatedArchiveEndsWithWhatItGot) {
    Bytes data = counting_bytes(30);
    ChunkedReader reader{&data, 0, 8};
    PackedInput in = {1000, nullptr, ChunkedReader::read, &reader};  // the header promises more than there is
    DecodedOutput out = {nullptr, nullptr};
    start_entry(d, &in, &out, 0, 1);
    uint8_t buf[IN_BUF_SIZE];
    EXPECT_EQ(read_packed(d, buf, IN_BUF_SIZE), 30u);
    EXPECT_EQ(d->pack_left, 970u);
    EXPECT_EQ(d->input_ended, 1u);
    EXPECT_EQ(read_packed(d, buf, IN_BUF_SIZE), 0u);

    // No input at all: nothing, and the input has ended.
    PackedInput none = {50, nullptr, nullptr, nullptr};
    start_entry(d, &none, &out, 0, 1);
    EXPECT_EQ(read_packed(d, buf, 64), 0u);
    EXPECT_EQ(d->input_ended, 1u);
}

TEST_F(BitInputTest, FirstFillAndLaterFills) {
    Bytes data = counting_bytes(IN_BUF_SIZE + 100);
    t.start(data, 0);
    refill_input(d, 1);
    EXPECT_EQ(d->in_avail, IN_BUF_SIZE);
    EXPECT_EQ(d->in_valid, (uint32_t)IN_BUF_SIZE);
    EXPECT_EQ(d->byte_pos, 0u);

    // A later fill with data: the last 32 bytes move to the front, the reader keeps its place among them;
    // bytes past the input are zero.
    d->byte_pos = 8170;
    d->bit_pos = 5;
    refill_input(d, 0);
    EXPECT_EQ(d->byte_pos, 8170u & 31);
    EXPECT_EQ(d->bit_pos, 5u);
    EXPECT_EQ(d->in_avail, 100 + IN_CARRY);
    EXPECT_EQ(d->in_valid, 100u + IN_CARRY);
    EXPECT_EQ(Bytes(d->in_buf, d->in_buf + 132), Bytes(data.begin() + 8160, data.end()));
    EXPECT_EQ(Bytes(d->in_buf + 132, d->in_buf + IN_BUF_SIZE), Bytes(IN_BUF_SIZE - 132, 0));
    EXPECT_FALSE(past_input(d));

    // A later fill at the end of the packed data: the carry moves, the end-of-entry count is the reader's
    // place, and the reader stands past the input once it is beyond the carried valid bytes.
    d->byte_pos = 8190;
    refill_input(d, 0);
    EXPECT_EQ(d->byte_pos, 8190u & 31);
    EXPECT_EQ(d->in_avail, (int32_t)(8190 & 31));
    EXPECT_EQ(d->in_valid, 0u);
    EXPECT_TRUE(past_input(d));
    t.guard_padding(false);
    for (int i = 0; i < IN_BUF_PAD; i++)
        EXPECT_EQ(d->in_buf[IN_BUF_SIZE + i], 0) << "padding byte " << i;
    t.guard_padding(true);
}

// Memory input is read in place while a whole fill and its padding lie inside it; every fill must still
// show the bytes, counts and positions a copying fill of the same input shows, up to and past its end.
TEST(BitInputFills, MemoryInPlaceGivesTheFillsOfACopyingReader) {
    const uint32_t step = IN_BUF_SIZE - IN_CARRY;
    for (uint32_t size : {1u, 100u, 8191u, 8192u, 8199u, 8200u, 8201u, 8192u + step - 1, 8192u + step,
                          8200u + step - 1, 8200u + step, 8200u + step + 1, 40000u}) {
        for (uint32_t claimed_extra : {0u, 5000u}) {  // a header may promise more than a read callback has
            SCOPED_TRACE(testing::Message() << "size " << size << ", promised " << size + claimed_extra);
            Bytes data = counting_bytes(size, size);
            TestDecoder memory, pulled;
            ChunkedReader reader{&data, 0, 333};
            DecodedOutput out = {nullptr, nullptr};
            PackedInput in_memory = {size, data.data(), nullptr, nullptr};
            PackedInput in_pulled = {size + claimed_extra, nullptr, ChunkedReader::read, &reader};
            start_entry(memory.d, &in_memory, &out, 0, 1);
            start_entry(pulled.d, &in_pulled, &out, 0, 1);
            for (int fill = 0; fill < 8; fill++) {
                SCOPED_TRACE(testing::Message() << "fill " << fill);
                for (Decoder* d : {memory.d, pulled.d}) {
                    d->byte_pos = fill == 0 ? 0 : 8163 + fill;
                    refill_input(d, fill == 0);
                }
                const Decoder* m = memory.d;
                const Decoder* p = pulled.d;
                EXPECT_EQ(m->byte_pos, p->byte_pos);
                EXPECT_EQ(m->in_avail, p->in_avail);
                EXPECT_EQ(m->in_valid, p->in_valid);
                EXPECT_EQ(m->input_ended, p->input_ended);
                EXPECT_EQ(past_input(m), past_input(p));
                ASSERT_EQ(memcmp(fill_bytes(m), fill_bytes(p), IN_BUF_SIZE), 0);
                EXPECT_EQ(m->in_memory != nullptr, fill < 8 && (uint64_t)fill * step + IN_BUF_SIZE + IN_BUF_PAD <= size)
                    << "read in place exactly while a fill and its padding lie inside the input";
            }
        }
    }
}

TEST_F(BitInputTest, StartingAnEntryKeepsEverythingButTheBitInputForASolidEntry) {
    d->window[5] = 7;
    d->window_dirty = 6;
    d->saved_lengths[3] = 9;
    d->window_pos = d->flushed_pos = 1234;
    d->dist_history[2] = 77;
    d->history_count = 3;
    d->prev_dist = 4;
    d->prev_length = 5;
    d->byte_pos = 100;
    d->bit_pos = 6;
    d->in_avail = 55;
    t.start({}, 0, true);
    EXPECT_EQ(d->byte_pos, 0u);
    EXPECT_EQ(d->bit_pos, 0u);
    EXPECT_EQ(d->window[5], 7);
    EXPECT_EQ(d->saved_lengths[3], 9);
    EXPECT_EQ(d->window_pos, 1234u);
    EXPECT_EQ(d->history_count, 3u);

    t.start({}, 0, false);
    EXPECT_EQ(d->window[5], 0);
    EXPECT_EQ(d->window_dirty, 0u);
    EXPECT_EQ(d->saved_lengths[3], 0);
    EXPECT_EQ(d->window_pos, 0u);
    EXPECT_EQ(d->flushed_pos, 0u);
    EXPECT_EQ(d->dist_history[2], 0u);
    EXPECT_EQ(d->history_count, 0u);
    EXPECT_EQ(d->prev_dist, 0u);
    EXPECT_EQ(d->prev_length, 0u);
    EXPECT_EQ(d->in_avail, 55);  // the first fill sets it
}

// A reused decoder clears what it wrote and forgets every entry, as a new one would.
TEST_F(BitInputTest, ResetClearsTheUsedWindowAndForgetsTheState) {
    memset(d->window + WINDOW_SIZE - 10, 0x33, 10);  // outside what the decoder wrote: left alone
    d->window_pos = 5000;
    d->flushed_pos = 0;
    memset(d->window, 0x11, 5000);
    t.start({}, 5000, true);
    flush_window(d);
    EXPECT_EQ(d->window_dirty, 5000u);
    d->history_count = 9;
    d->stream_status = DECODE_BAD_TABLE;
    t.guard_padding(false);  // the reset clears the whole record, padding included
    decoder_reset(d);
    t.guard_padding(true);
    EXPECT_EQ(d->window, t.window);
    EXPECT_EQ(Bytes(d->window, d->window + 5000), Bytes(5000, 0));
    EXPECT_EQ(d->window[WINDOW_SIZE - 1], 0x33);
    EXPECT_EQ(d->history_count, 0u);
    EXPECT_EQ(d->stream_status, DECODE_DONE);
    EXPECT_EQ(d->window_pos, 0u);
}

TEST_F(BitInputTest, FlushHandsOutTheUnflushedBytesInWindowOrderUpToTheEntrysSize) {
    for (uint32_t i = 0; i < WINDOW_SIZE; i++)
        d->window[i] = (uint8_t)(i ^ (i >> 9));
    // The expected output is window[a1, b1) followed by window[a2, b2).
    struct Case {
        uint32_t flushed, pos, a1, b1, a2, b2;
    } cases[] = {
        {100, 100, 0, 0, 0, 0},                                   // nothing new
        {0, 5000, 0, 5000, 0, 0},                                 // one piece
        {WINDOW_SIZE - 300, 40, WINDOW_SIZE - 300, WINDOW_SIZE, 0, 40},  // wrapped: two pieces
        {WINDOW_SIZE, 10, 0, 10, 0, 0},                           // flushed up to the very end before
        {WINDOW_SIZE - 1, WINDOW_SIZE, WINDOW_SIZE - 1, WINDOW_SIZE, 0, 0},  // literal at 0xFFFFF
    };
    for (const Case& c : cases) {
        t.start({}, WINDOW_SIZE);
        d->flushed_pos = c.flushed;
        d->window_pos = c.pos;
        flush_window(d);
        Bytes expected(d->window + c.a1, d->window + c.b1);
        expected.insert(expected.end(), d->window + c.a2, d->window + c.b2);
        EXPECT_EQ(t.output, expected) << c.flushed << ".." << c.pos;
        EXPECT_EQ(d->flushed_pos, c.pos);
    }
    // No more than the entry's size leaves.
    t.start({}, 3000);
    d->flushed_pos = 0;
    d->window_pos = 5000;
    flush_window(d);
    EXPECT_EQ(t.output, Bytes(d->window, d->window + 3000));
    EXPECT_EQ(d->out_left, 0u);
}

TEST(Memory, AllocZeroedAndFreeAndClear) {
    uint8_t* block = (uint8_t*)alloc_zeroed(4096);
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 4096; i++)
        ASSERT_EQ(block[i], 0);
    free_and_clear(&block);
    EXPECT_EQ(block, nullptr);
    free_and_clear(&block);  // none: nothing to free
    EXPECT_EQ(block, nullptr);
}

}  // namespace
