#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "tests/common/bit_writer.h"
#include "tests/common/test_decoder.h"

namespace {

using test_bits::BitWriter;
using test_bits::Code;
using test_bits::LzCodes;
using test_bits::plain_bitlen_lengths;
using test_bits::put_block_header;
using test_bits::put_table_block;
using test_decoder::Bytes;
using test_decoder::TestDecoder;

using Lengths = std::vector<uint8_t>;

// The canonical table written out plainly: limit[L] sums count[l] * 2^(16 - l) over l <= L, capped.
struct PlainTable {
    uint32_t limit[16], first_index[16];
    std::vector<uint32_t> coded;  // symbols with a code, by length, then by value
};

PlainTable plain_table(const Lengths& lengths) {
    PlainTable t;
    uint32_t count[16] = {0};
    for (uint8_t len : lengths)
        count[len & 15]++;
    count[0] = 0;
    uint64_t sum = 0;
    uint32_t first = 0;
    t.limit[0] = t.first_index[0] = 0;
    for (int len = 1; len < 16; len++) {
        sum += (uint64_t)count[len] << (16 - len);
        t.limit[len] = (uint32_t)std::min<uint64_t>(sum, 0xFFFF);
        first += count[len - 1];
        t.first_index[len] = first;
    }
    for (int len = 1; len < 16; len++)
        for (size_t i = 0; i < lengths.size(); i++)
            if ((lengths[i] & 15) == len)
                t.coded.push_back((uint32_t)i);
    return t;
}

// The decoding rule on a built table, step by step: the smallest L in 1..14 with b < limit[L], else 15.
uint32_t plain_decode(const CodeTable& t, uint32_t v, uint32_t* length) {
    uint32_t b = v & 0xFFFE;
    uint32_t len = 15;
    for (uint32_t l = 1; l <= 14; l++)
        if (b < t.limit[l]) {
            len = l;
            break;
        }
    uint32_t index = ((b - t.limit[len - 1]) >> (16 - len)) + t.first_index[len];
    if (index >= t.symbol_count)
        index = 0;
    *length = len;
    return t.symbols[index];
}

struct HuffmanTest : ::testing::Test {
    TestDecoder t;
    Decoder* d = t.d;

    // Puts the stream at the start of in_buf, as a first fill would; no input follows it.
    void load(const std::vector<uint8_t>& bytes) {
        ASSERT_LE(bytes.size(), (size_t)IN_BUF_SIZE);
        t.start({}, 0);
        memset(d->in_buf, 0, IN_BUF_SIZE);
        memcpy(d->in_buf, bytes.data(), bytes.size());
        d->byte_pos = d->bit_pos = 0;
        d->in_avail = (int32_t)bytes.size();
        d->in_valid = (uint32_t)bytes.size();
    }
    uint32_t bit_position() const { return d->byte_pos * 8 + d->bit_pos; }
};

TEST_F(HuffmanTest, TwoCodesOfLengthOne) {
    const uint8_t lengths[] = {1, 1};
    CodeTable* table = &d->main_table;
    EXPECT_FALSE(build_code_table(lengths, table, 2));
    EXPECT_EQ(table->limit[1], 0xFFFFu);  // 0x10000 capped
    for (uint32_t v : {0x0000u, 0x7FFFu, 0x8000u, 0xFFFFu}) {
        d->in_buf[0] = (uint8_t)(v >> 8);
        d->in_buf[1] = (uint8_t)v;
        d->byte_pos = d->bit_pos = 0;
        EXPECT_EQ(decode_symbol(d, table), v < 0x8000 ? 0u : 1u) << std::hex << v;
        EXPECT_EQ(bit_position(), 1u);
    }
}

TEST_F(HuffmanTest, CanonicalLimitsAndOrder) {
    const uint8_t lengths[] = {2, 1, 3, 3};
    CodeTable* table = &d->dist_table;
    EXPECT_FALSE(build_code_table(lengths, table, 4));
    EXPECT_EQ(table->symbol_count, 4u);
    EXPECT_EQ(table->limit[1], 0x8000u);
    EXPECT_EQ(table->limit[2], 0xC000u);
    EXPECT_EQ(table->limit[3], 0xFFFFu);
    EXPECT_EQ(table->limit[15], 0xFFFFu);
    EXPECT_EQ(table->first_index[1], 0u);
    EXPECT_EQ(table->first_index[2], 1u);
    EXPECT_EQ(table->first_index[3], 2u);
    EXPECT_EQ(table->symbols[0], 1u);
    EXPECT_EQ(table->symbols[1], 0u);
    EXPECT_EQ(table->symbols[2], 2u);
    EXPECT_EQ(table->symbols[3], 3u);
}

// Only a code that takes more than the whole code space is impossible; incomplete and empty ones decode.
TEST_F(HuffmanTest, OversubscribedCodesAreReported) {
    const struct {
        std::vector<uint8_t> lengths;
        bool over;
    } cases[] = {
        {{1, 1}, false}, {{1, 1, 1}, true}, {{1, 0, 0}, false}, {{0, 0}, false},
        {{2, 2, 2, 2, 2}, true}, {{1, 2, 3, 3}, false}, {{1, 2, 3, 3, 15}, true}, {{17, 17}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(build_code_table(c.lengths.data(), &d->rep_table, (uint32_t)c.lengths.size()), c.over)
            << c.lengths.size();
}

// The fast lookup must give the symbol and the length of the plain rule for every 16-bit peek,
// whatever the lengths: incomplete, oversubscribed, empty, long, and over stale symbols of a larger build.
TEST_F(HuffmanTest, FastLookupEqualsThePlainRuleForEveryPeek) {
    std::mt19937 rng(20260);
    std::vector<Lengths> sets = {
        Lengths(298, 0),                       // no code at all
        {1, 1},
        {2, 1, 3, 3},
        {1, 0, 0},                             // one code of length 1: incomplete
        Lengths(19, 1),                        // oversubscribed at length 1
        Lengths(12, 3),                        // oversubscribed at length 3
        Lengths(48, 15),                       // only the longest length
        {17, 18, 0, 19},                       // lengths are taken modulo 16
    };
    Lengths boundary(298, 0);                  // lengths at and just past the fast-table width
    for (int i = 0; i < 298; i++)
        boundary[i] = i < 200 ? FAST_BITS : (i < 260 ? FAST_BITS + 1 : 0);
    sets.push_back(boundary);
    Lengths complete(16, 0);                   // a complete code using every length 1..15
    for (int i = 0; i < 14; i++)
        complete[i] = (uint8_t)(i + 1);
    complete[14] = complete[15] = 15;
    sets.push_back(complete);
    for (int r = 0; r < 4; r++) {              // random, mostly oversubscribed or incomplete
        Lengths random(298);
        for (auto& len : random)
            len = (uint8_t)(rng() % (r < 2 ? 16 : 8) + (r < 2 ? 0 : 8));
        sets.push_back(random);
    }
    Lengths sparse(298, 0);
    for (int i = 0; i < 298; i += 37)
        sparse[i] = (uint8_t)(5 + i % 11);
    sets.push_back(sparse);

    CodeTable* table = &d->main_table;
    for (size_t n = 0; n < sets.size(); n++) {
        const Lengths& lengths = sets[n];
        build_code_table(lengths.data(), table, (uint32_t)lengths.size());
        PlainTable want = plain_table(lengths);
        for (int len = 0; len < 16; len++) {
            ASSERT_EQ(table->limit[len], want.limit[len]) << "set " << n << " length " << len;
            ASSERT_EQ(table->first_index[len], want.first_index[len]) << "set " << n << " length " << len;
        }
        for (size_t i = 0; i < want.coded.size(); i++)
            ASSERT_EQ(table->symbols[i], want.coded[i]) << "set " << n;
        for (uint32_t v = 0; v < 0x10000; v++) {
            uint32_t k = v % 8;  // any bit position
            uint32_t bits = v << (8 - k);
            d->in_buf[100] = (uint8_t)(bits >> 16);
            d->in_buf[101] = (uint8_t)(bits >> 8);
            d->in_buf[102] = (uint8_t)bits;
            d->byte_pos = 100;
            d->bit_pos = k;
            uint32_t got = decode_symbol(d, table);
            uint32_t len;
            uint32_t symbol = plain_decode(*table, v, &len);
            ASSERT_EQ(got, symbol) << "set " << n << " peek " << v;
            ASSERT_EQ(bit_position(), 100 * 8 + k + len) << "set " << n << " peek " << v;
        }
    }
}

// Table blocks --------------------------------------------------------------------------------------

// Varied lengths of a sound LZ block: every alphabet's codes fit its code space (main codes of 9 bits or
// more, distance codes of 6 or more, repeat-length codes of 5 or more), some symbols without a code.
Lengths lz_lengths(uint32_t seed) {
    Lengths lengths(LZ_TABLE_TOTAL);
    for (uint32_t i = 0; i < LZ_TABLE_TOTAL; i++) {
        uint32_t shortest = i < MAIN_SYMBOLS ? 9 : i < MAIN_SYMBOLS + DIST_SYMBOLS ? 6 : 5;
        uint32_t value = (i * 7 + seed) % 8;
        lengths[i] = value == 0 ? 0 : (uint8_t)(shortest + (value - 1) % (16 - shortest));
    }
    return lengths;
}

void expect_table(const CodeTable& t, const uint8_t* lengths, uint32_t n, const char* what) {
    PlainTable want = plain_table(Lengths(lengths, lengths + n));
    EXPECT_EQ(t.symbol_count, n) << what;
    for (int len = 0; len < 16; len++)
        EXPECT_EQ(t.limit[len], want.limit[len]) << what << " length " << len;
    for (size_t i = 0; i < want.coded.size(); i++)
        EXPECT_EQ(t.symbols[i], want.coded[i]) << what << " index " << i;
}

void expect_lz_tables(const Decoder* d, const Lengths& lengths) {
    expect_table(d->main_table, lengths.data(), MAIN_SYMBOLS, "main");
    expect_table(d->dist_table, lengths.data() + MAIN_SYMBOLS, DIST_SYMBOLS, "dist");
    expect_table(d->rep_table, lengths.data() + MAIN_SYMBOLS + DIST_SYMBOLS, REP_SYMBOLS, "rep");
}

TEST_F(HuffmanTest, BlockWithoutKeepFlagTakesPlainLengths) {
    memset(d->saved_lengths, 9, sizeof d->saved_lengths);  // a block with keep flag 0 clears these first
    Lengths lengths = lz_lengths(3);
    BitWriter w;
    put_table_block(w, lengths.data(), LZ_TABLE_TOTAL, false);
    w.put(0x5A, 8);
    load(w.bytes);
    EXPECT_EQ(read_table_block(d), DECODE_DONE);
    expect_lz_tables(d, lengths);
    EXPECT_EQ(Lengths(d->saved_lengths, d->saved_lengths + LZ_TABLE_TOTAL), lengths);
    EXPECT_EQ(bit_position(), w.bit_count - 8);  // the block and nothing more was read
}

TEST_F(HuffmanTest, BlockWithKeepFlagAddsToTheSavedLengths) {
    Lengths first = lz_lengths(5);
    Lengths second = lz_lengths(11);
    first[0] = 15;
    second[0] = 2;
    BitWriter w;
    put_table_block(w, first.data(), LZ_TABLE_TOTAL, false);
    // The second block by hand for its first length: saved 15 plus code 3 gives 2.
    put_block_header(w, false, true, 1, plain_bitlen_lengths());
    Code bitlen(plain_bitlen_lengths(), BITLEN_SYMBOLS);
    bitlen.put(w, 3);
    for (uint32_t i = 1; i < LZ_TABLE_TOTAL; i++)
        bitlen.put(w, (second[i] - first[i]) & 15);
    load(w.bytes);
    read_table_block(d);
    expect_lz_tables(d, first);
    read_table_block(d);
    expect_lz_tables(d, second);
    EXPECT_EQ(d->saved_lengths[0], 2);
}

TEST_F(HuffmanTest, RunsRepeatAndZeroAndStopAtTheBlockEnd) {
    Code bitlen(plain_bitlen_lengths(), BITLEN_SYMBOLS);
    BitWriter w;
    put_block_header(w, false, false, 1, plain_bitlen_lengths());
    Lengths want(LZ_TABLE_TOTAL, 0);
    bitlen.put(w, 16);  // code 16 first: nothing to repeat, gives zeros
    w.put(1, 2);        // 4 times
    bitlen.put(w, 5);
    bitlen.put(w, 16);
    w.put(3, 2);        // 6 more fives
    bitlen.put(w, 17);
    w.put(7, 3);        // 10 zeros
    uint32_t i = 4;
    want[i++] = 5;
    for (int k = 0; k < 6; k++)
        want[i++] = 5;
    i += 10;
    while (i < 300) {  // plain lengths up to 300
        want[i] = (uint8_t)(1 + i % 9);
        bitlen.put(w, want[i]);
        i++;
    }
    bitlen.put(w, 18);
    w.put(127, 7);      // 138 zeros, cut at the 374th length
    uint32_t block_end = w.bit_count;
    w.put(0xFFFF, 16);  // what follows the block must stay unread
    load(w.bytes);
    memset(d->main_table.symbols, 0, sizeof(d->main_table.symbols));
    read_table_block(d);
    EXPECT_EQ(bit_position(), block_end);
    EXPECT_EQ(Lengths(d->saved_lengths, d->saved_lengths + LZ_TABLE_TOTAL), want);
    expect_lz_tables(d, want);
}

// Audio blocks are not decoded: the block is refused at its first bit, the tables stay as they were, and
// the stream cannot go on with them.
TEST_F(HuffmanTest, AudioBlockIsRefused) {
    Lengths lz = lz_lengths(1);
    Lengths audio(257, 5);
    BitWriter w;
    put_table_block(w, lz.data(), LZ_TABLE_TOTAL, false);
    put_table_block(w, audio.data(), 257, false, nullptr, true, 1);
    w.put(0, 16);
    load(w.bytes);
    EXPECT_EQ(read_table_block(d), DECODE_DONE);
    CodeTable main_before = d->main_table;
    EXPECT_EQ(read_table_block(d), DECODE_AUDIO_BLOCK);
    EXPECT_EQ(d->stream_status, DECODE_AUDIO_BLOCK);
    EXPECT_EQ(memcmp(&main_before, &d->main_table, sizeof(CodeTable)), 0);
    EXPECT_EQ(Lengths(d->saved_lengths, d->saved_lengths + LZ_TABLE_TOTAL), lz);
}

// A block whose codes cannot all exist is read whole, and refused.
TEST_F(HuffmanTest, OversubscribedBlockIsRefused) {
    Lengths lengths = lz_lengths(3);
    for (int i = 0; i < 10; i++)
        lengths[i] = 1;
    BitWriter w;
    put_table_block(w, lengths.data(), LZ_TABLE_TOTAL, false);
    w.put(0, 16);
    load(w.bytes);
    EXPECT_EQ(read_table_block(d), DECODE_BAD_TABLE);
    EXPECT_EQ(d->stream_status, DECODE_BAD_TABLE);
    EXPECT_EQ(bit_position(), w.bit_count - 16);
}

// The table-block loop refills only past byte 8187 and a pass may take 15 + 7 bits: a pass that starts
// at byte 8187, bit 7 reads its extra bits from the buffer's last bytes, and nothing after them counts.
TEST_F(HuffmanTest, TableBlockPassAtTheEndOfTheBufferReadsTheLastBytes) {
    uint8_t bitlen_lengths[BITLEN_SYMBOLS] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 15};
    Code bitlen(bitlen_lengths, BITLEN_SYMBOLS);
    BitWriter block;
    put_block_header(block, false, false, 1, bitlen_lengths);
    Lengths want(LZ_TABLE_TOTAL, 0);
    for (int i = 0; i < 300; i++) {
        want[i] = (uint8_t)(i % 13);
        bitlen.put(block, want[i]);
    }
    const uint32_t last_pass = block.bit_count;
    bitlen.put(block, 18);  // 15-bit code
    block.put(127, 7);      // 138 zeros, cut at 374

    const uint32_t start = (8187 * 8 + 7) - last_pass;
    for (uint8_t padding : {0x00, 0xFF}) {
        BitWriter w;
        for (uint32_t i = 0; i < start; i++)
            w.put(i & 1, 1);
        for (uint32_t i = 0; i < block.bit_count; i++)
            w.put((block.bytes[i / 8] >> (7 - i % 8)) & 1, 1);
        ASSERT_EQ(w.bytes.size(), (size_t)IN_BUF_SIZE - 1);  // the peek for the extra bits reads byte 8191
        load(w.bytes);
        t.guard_padding(false);
        memset(d->in_buf + IN_BUF_SIZE, padding, IN_BUF_PAD);
        t.guard_padding(true);
        d->byte_pos = start / 8;
        d->bit_pos = start % 8;
        read_table_block(d);
        EXPECT_EQ(bit_position(), 8187u * 8 + 7 + 22);
        EXPECT_EQ(Lengths(d->saved_lengths, d->saved_lengths + LZ_TABLE_TOTAL), want);
    }
}

// A table block announced at the end of an entry is read only with five or more bytes left.
TEST_F(HuffmanTest, EndCheckNeedsFiveBytesLeft) {
    LzCodes first = LzCodes::flat();
    Lengths second_lengths = lz_lengths(4);
    for (int left : {4, 5, 6}) {
        BitWriter w;
        first.put_table(w);
        uint32_t mark = w.bit_count;
        first.put_symbol(w, SYM_TABLE_BLOCK);
        put_table_block(w, second_lengths.data(), LZ_TABLE_TOTAL, false);
        load(w.bytes);
        read_table_block(d);
        ASSERT_EQ(bit_position(), mark);
        d->in_avail = (int32_t)d->byte_pos + left;
        check_end_table(d);
        if (left < 5) {
            EXPECT_EQ(bit_position(), mark) << left;
            expect_lz_tables(d, Lengths(first.lengths, first.lengths + LZ_TABLE_TOTAL));
        } else {
            EXPECT_EQ(bit_position(), w.bit_count) << left;
            expect_lz_tables(d, second_lengths);
        }
    }
}

}  // namespace
