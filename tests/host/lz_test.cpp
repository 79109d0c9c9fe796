#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "tests/common/bit_writer.h"
#include "tests/common/sample_files.h"
#include "tests/common/test_decoder.h"

namespace {

using test_bits::BitWriter;
using test_bits::LzCodes;
using test_decoder::Bytes;
using test_decoder::TestDecoder;
using test_decoder::crc_of;

// Bytes whose value at absolute stream position p is p % period (period below 0x2000: no bonus).
uint8_t pattern_byte(uint64_t p, uint32_t period) { return (uint8_t)(p % period); }

Bytes pattern(uint64_t from, uint64_t count, uint32_t period) {
    Bytes b;
    for (uint64_t p = from; p < from + count; p++)
        b.push_back(pattern_byte(p, period));
    return b;
}

// Emits the pattern with literals for the first period and matches at distance `period` after it;
// the last byte is a literal when last_literal is set.
void put_pattern(const LzCodes& codes, BitWriter& w, uint64_t from, uint64_t count, uint32_t period,
                 bool last_literal = false) {
    uint64_t p = from, end = from + count;
    while (p < end) {
        uint64_t room = end - p - (last_literal ? 1 : 0);
        if (p >= period && room >= 3) {
            uint32_t length = (uint32_t)std::min<uint64_t>(room, 258);
            codes.put_match(w, length, period);
            p += length;
        } else {
            codes.put_literal(w, pattern_byte(p, period));
            p++;
        }
    }
}

struct LzTest : ::testing::Test {
    TestDecoder t;
    Decoder* d = t.d;
    LzCodes codes = LzCodes::flat();

    // The stream's bytes plus zero padding, which the end-of-entry check reads as a literal.
    static Bytes finish(BitWriter& w, uint32_t padding = 8) {
        w.pad(padding);
        return w.bytes;
    }
    BitWriter with_table() {
        BitWriter w;
        codes.put_table(w);
        return w;
    }
};

TEST_F(LzTest, LiteralThenOverlappingMatchRepeatsIt) {
    BitWriter w = with_table();
    codes.put_literal(w, 0x41);
    ASSERT_TRUE(codes.put_match(w, 5, 1));
    Bytes out = t.unpack(finish(w), 6, false);
    EXPECT_EQ(out, Bytes(6, 0x41));
    EXPECT_EQ(t.result, DECODE_DONE);
    EXPECT_EQ(d->window_pos, d->flushed_pos);

    // The same through a read callback that hands over one byte at a time.
    EXPECT_EQ(t.unpack_read(finish(w), 6, false, 1), Bytes(6, 0x41));
    EXPECT_EQ(t.result, DECODE_DONE);
}

TEST_F(LzTest, RepeatAndOldDistanceAtTheStartOfANonSolidEntry) {
    memset(d->window, 0x77, WINDOW_SIZE);  // a non-solid entry clears the window
    d->window_dirty = WINDOW_SIZE;
    BitWriter w = with_table();
    codes.put_symbol(w, SYM_REPEAT_LAST);  // length 0 at distance 0: nothing copied
    codes.put_literal(w, 'B');
    ASSERT_TRUE(codes.put_old_match(w, 0, 4, 0));  // the 0 that the repeat entered into the ring
    codes.put_literal(w, 'C');
    Bytes out = t.unpack(finish(w), 6, false);
    EXPECT_EQ(out, (Bytes{'B', 0, 0, 0, 0, 'C'}));
    EXPECT_EQ(d->history_count, 2u);
    EXPECT_EQ(d->dist_history[0], 0u);
    EXPECT_EQ(d->dist_history[1], 0u);
    EXPECT_EQ(d->prev_length, 4u);
}

TEST_F(LzTest, OldDistancesComeFromTheRingOfFour) {
    BitWriter w = with_table();
    put_pattern(codes, w, 0, 40, 40);  // 40 distinct literals
    const uint32_t dists[] = {3, 7, 11, 13, 17};  // the fifth pushes the first out
    uint64_t produced = 40;
    for (uint32_t d : dists) {
        codes.put_match(w, 3, d);
        produced += 3;
    }
    // 257 takes the most recent (17) and enters it again: the ring then holds 11, 13, 17, 17, and
    // 260 takes the oldest of them, 11.
    codes.put_old_match(w, 0, 2, 17);
    codes.put_old_match(w, 3, 2, 11);
    Bytes out = t.unpack(finish(w), (uint32_t)produced + 4, false);
    ASSERT_EQ(out.size(), produced + 4);
    Bytes expected = pattern(0, 40, 40);
    for (uint32_t d : {3u, 3u, 3u, 7u, 7u, 7u, 11u, 11u, 11u, 13u, 13u, 13u, 17u, 17u, 17u, 17u, 17u, 11u, 11u})
        expected.push_back(expected[expected.size() - d]);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(d->history_count, 7u);
}

// Length bonuses by distance: +1 from 0x2000, +1 more from 0x40000; old distances also +1 from 0x101.
TEST_F(LzTest, LengthBonusesByDistance) {
    struct Case {
        uint32_t dist, length_code_length, old_distance_length;
    } cases[] = {
        {0xFF, 3, 2}, {0x100, 3, 2}, {0x101, 3, 3}, {0x1FFF, 3, 3}, {0x2000, 4, 4},
        {0x3FFFF, 4, 4}, {0x40000, 5, 5}, {0x100000, 5, 5},
    };
    for (const Case& c : cases) {
        BitWriter w = with_table();
        codes.put_symbol(w, SYM_LENGTH_FIRST);  // length code 0: 3 before the bonus
        codes.put_distance(w, c.dist);
        Bytes out = t.unpack(finish(w), c.length_code_length, false);
        EXPECT_EQ(d->prev_length, c.length_code_length) << std::hex << c.dist;
        EXPECT_EQ(d->prev_dist, c.dist);
        EXPECT_EQ(out.size(), c.length_code_length);

        w = with_table();
        codes.put_symbol(w, SYM_LENGTH_FIRST);
        codes.put_distance(w, c.dist);
        codes.put_symbol(w, SYM_OLD_DIST_FIRST);
        codes.rep.put(w, 0);  // repeat-length code 0: 2 before the bonus
        t.unpack(finish(w), c.length_code_length + c.old_distance_length, false);
        EXPECT_EQ(d->prev_length, c.old_distance_length) << std::hex << c.dist;
        EXPECT_EQ(t.result, DECODE_DONE) << std::hex << c.dist;
    }
}

TEST_F(LzTest, ShortMatchesCoverDistancesOneTo256) {
    BitWriter w = with_table();
    put_pattern(codes, w, 0, 256, 256);
    Bytes expected = pattern(0, 256, 256);
    for (uint32_t d = 1; d <= 256; d++) {
        ASSERT_TRUE(codes.put_short_match(w, d));
        for (int k = 0; k < 2; k++)
            expected.push_back(expected[expected.size() - d]);
    }
    EXPECT_EQ(t.unpack(finish(w), (uint32_t)expected.size(), false), expected);
    EXPECT_EQ(d->prev_length, 2u);
    EXPECT_EQ(d->prev_dist, 256u);
}

// A last match that runs past the entry's size is an overrun: only the size leaves, and the surplus stays in
// the window for a solid entry after it.
TEST_F(LzTest, AMatchThatOvershootsTheEntryIsAnOverrun) {
    BitWriter w = with_table();
    codes.put_literal(w, 'a');
    codes.put_match(w, 10, 1);
    Bytes out = t.unpack(finish(w), 3, false);
    EXPECT_EQ(out, Bytes(3, 'a'));
    EXPECT_EQ(t.result, DECODE_OVERRUN);
    EXPECT_EQ(d->window_pos, 11u);
}

TEST_F(LzTest, EntryOfSizeZeroProducesNothing) {
    BitWriter w = with_table();
    Bytes out = t.unpack(finish(w), 0, false);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(t.result, DECODE_DONE);
    EXPECT_EQ(d->window_pos, 0u);
    // Nothing is needed from the stream for it, not even a table.
    EXPECT_TRUE(t.unpack({}, 0, false).empty());
    EXPECT_EQ(t.result, DECODE_DONE);
}

// A size the stream cannot reach ends as soon as the reader passes the end of the packed data.
TEST_F(LzTest, SizeBeyondTheStreamNeedsInput) {
    for (uint32_t size : {100u, 0x80000000u, 0xFFFFFFFFu}) {
        BitWriter w = with_table();
        codes.put_literal(w, 'x');
        Bytes out = t.unpack(finish(w), size, false);
        EXPECT_EQ(t.result, DECODE_NEEDS_INPUT) << size;
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out[0], 'x');
        EXPECT_LT(out.size(), 20u) << "decoding went on past the input";
    }
}

TEST_F(LzTest, WindowWrapsInsideOneEntry) {
    const uint32_t period = 251, size = WINDOW_SIZE + 3000;
    BitWriter w = with_table();
    put_pattern(codes, w, 0, size, period);
    Bytes out = t.unpack(finish(w), size, false);
    ASSERT_EQ(out.size(), size);
    EXPECT_TRUE(out == pattern(0, size, period));
    EXPECT_EQ(d->window_pos, 3000u);
    EXPECT_EQ(d->window_dirty, (uint32_t)WINDOW_SIZE);
}

// A literal at 0xFFFFF ends the first entry; the next solid entry goes on at position 0, and a
// distance of 1,048,576 takes the byte written one window earlier.
TEST_F(LzTest, WindowWrapsAcrossSolidEntries) {
    const uint32_t period = 251;
    BitWriter w = with_table();
    put_pattern(codes, w, 0, WINDOW_SIZE, period, true);
    Bytes first = t.unpack(finish(w), WINDOW_SIZE, false);
    ASSERT_EQ(first.size(), (size_t)WINDOW_SIZE);
    EXPECT_TRUE(first == pattern(0, WINDOW_SIZE, period));
    EXPECT_EQ(d->window_pos, (uint32_t)WINDOW_SIZE);

    BitWriter w2;
    put_pattern(codes, w2, WINDOW_SIZE, 1000, period);
    codes.put_match(w2, 5, WINDOW_SIZE);
    Bytes second = t.unpack(finish(w2), 1005, true);
    Bytes expected = pattern(WINDOW_SIZE, 1000, period);
    Bytes older = pattern(1000, 5, period);
    expected.insert(expected.end(), older.begin(), older.end());
    EXPECT_EQ(second, expected);
    EXPECT_EQ(d->window_pos, 1005u);
}

TEST_F(LzTest, SkippedEntriesStillFeedTheWindow) {
    BitWriter w = with_table();
    put_pattern(codes, w, 0, 700, 100);
    Bytes packed = finish(w);
    PackedInput in = {(uint32_t)packed.size(), packed.data(), nullptr, nullptr};
    DecodedOutput dropped = {nullptr, nullptr};
    EXPECT_EQ(decode_entry(d, &in, &dropped, 700, 0), DECODE_DONE);

    BitWriter w2;
    codes.put_match(w2, 50, 700);
    EXPECT_EQ(t.unpack(finish(w2), 50, true), pattern(0, 50, 100));
}

TEST_F(LzTest, NonSolidEntryStartsFromAZeroWindow) {
    BitWriter w = with_table();
    put_pattern(codes, w, 0, 700, 100);
    t.unpack(finish(w), 700, false);
    BitWriter w2 = with_table();
    codes.put_literal(w2, 'z');
    codes.put_match(w2, 6, 500);  // reaches before the entry's first byte
    EXPECT_EQ(t.unpack(finish(w2), 7, false), (Bytes{'z', 0, 0, 0, 0, 0, 0}));
}

// New tables announced at the end of an entry are in force for the next solid entry.
TEST_F(LzTest, TablesAnnouncedAtTheEndCarryToTheNextSolidEntry) {
    uint8_t lens[LZ_TABLE_TOTAL];
    memset(lens, 10, sizeof(lens));
    for (int i = 0; i < 40; i++)
        lens[i] = 0;
    LzCodes other(lens);
    for (int cut : {0, 1}) {  // 1: the stream ends four bytes after the announcement
        BitWriter w = with_table();
        codes.put_literal(w, 'x');
        codes.put_literal(w, 'y');
        uint32_t mark = w.bit_count;
        codes.put_symbol(w, SYM_TABLE_BLOCK);
        other.put_table(w, true, codes.lengths);
        Bytes packed = finish(w);
        if (cut)
            packed.resize(mark / 8 + 4);
        EXPECT_EQ(t.unpack(packed, 2, false), (Bytes{'x', 'y'}));

        const LzCodes& in_force = cut ? codes : other;
        BitWriter w2;
        in_force.put_literal(w2, 'p');
        in_force.put_literal(w2, 'q');
        EXPECT_EQ(t.unpack(finish(w2), 2, true), (Bytes{'p', 'q'})) << "cut " << cut;
    }
}

TEST_F(LzTest, LongStreamAcrossRefillsAndTruncated) {
    std::mt19937 rng(7);
    Bytes data(20000);
    for (auto& b : data)
        b = (uint8_t)rng();
    BitWriter w = with_table();
    for (uint8_t b : data)
        codes.put_literal(w, b);
    Bytes packed = finish(w);
    ASSERT_GT(packed.size(), 2u * IN_BUF_SIZE);
    EXPECT_TRUE(t.unpack(packed, (uint32_t)data.size(), false) == data);
    EXPECT_EQ(t.result, DECODE_DONE);
    for (uint32_t chunk : {1u, 4095u, 8160u, 9000u}) {
        EXPECT_TRUE(t.unpack_read(packed, (uint32_t)data.size(), false, chunk) == data) << chunk;
        EXPECT_EQ(t.result, DECODE_DONE) << chunk;
    }

    // Cut off: the decoder stops where the packed data ends, with what it gave so far.
    packed.resize(10000);
    Bytes out = t.unpack(packed, (uint32_t)data.size(), false);
    EXPECT_EQ(t.result, DECODE_NEEDS_INPUT);
    ASSERT_GE(out.size(), 8000u);
    EXPECT_LT(out.size(), data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 8000, out.begin()));
    EXPECT_EQ(d->pack_left, 0u);
}

// The decoding rules written out plainly, symbol by symbol through decode_symbol and the bit reader,
// byte by byte into the window: the fast loop must give the same output, result and state on any input.
struct PlainMatch {
    Decoder* d;
    int64_t* left;
    void copy(uint32_t length, uint32_t dist) {
        d->dist_history[d->history_count & 3] = dist;
        d->prev_dist = dist;
        d->history_count++;
        d->prev_length = length;
        *left -= length;
        for (uint32_t i = 0; i < length; i++) {
            d->window[d->window_pos] = d->window[(d->window_pos - dist) & WINDOW_MASK];
            d->window_pos = (d->window_pos + 1) & WINDOW_MASK;
        }
    }
};

uint32_t plain_number(Decoder* d, uint32_t bits) {
    if (bits == 0)
        return 0;
    uint32_t v = peek_bits(d) >> (16 - bits);
    skip_bits(d, bits);
    return v;
}

int plain_unpack(Decoder* d, const Bytes& packed, uint32_t unp_size, bool solid, Bytes* out) {
    PackedInput in = {(uint32_t)packed.size(), packed.data(), nullptr, nullptr};
    DecodedOutput to = {test_decoder::collect, out};
    start_entry(d, &in, &to, unp_size, solid);
    if (d->stream_status != DECODE_DONE)
        return unp_size == 0 ? DECODE_DONE : d->stream_status;
    refill_input(d, 1);
    int status = solid ? DECODE_DONE : read_table_block(d);
    int64_t left = (int64_t)unp_size - 1;
    if (status != DECODE_DONE)
        left = -1;
    PlainMatch match{d, &left};
    while (left >= 0) {
        d->window_pos &= WINDOW_MASK;
        if (past_input(d))  // the input has ended and the reader is beyond it
            break;
        if (d->byte_pos > REFILL_BEFORE_PASS) {
            refill_input(d, 0);
            continue;
        }
        if (((d->flushed_pos - d->window_pos) & WINDOW_MASK) < FLUSH_MARGIN && d->flushed_pos != d->window_pos)
            flush_window(d);
        uint32_t s = decode_symbol(d, &d->main_table);
        if (s < 256) {
            d->window[d->window_pos++] = (uint8_t)s;
            left--;
        } else if (s >= 270) {
            uint32_t j = s - 270;
            uint32_t length = kLengthBase[j] + 3 + plain_number(d, kLengthBits[j]);
            uint32_t dc = decode_symbol(d, &d->dist_table);
            uint32_t dist = kDistBase[dc] + 1 + plain_number(d, kDistBits[dc]);
            if (dist >= 0x2000)
                length++;
            if (dist >= 0x40000)
                length++;
            match.copy(length, dist);
        } else if (s == 269) {
            status = read_table_block(d);
            if (status != DECODE_DONE)
                break;
        } else if (s == 256) {
            match.copy(d->prev_length, d->prev_dist);
        } else if (s <= 260) {
            uint32_t dist = d->dist_history[(d->history_count - (s - 256)) & 3];
            uint32_t r = decode_symbol(d, &d->rep_table);
            uint32_t length = kLengthBase[r] + 2 + plain_number(d, kLengthBits[r]);
            for (uint32_t bound : {0x101u, 0x2000u, 0x40000u})
                if (dist >= bound)
                    length++;
            match.copy(length, dist);
        } else {
            uint32_t k = s - 261;
            match.copy(2, kShortDistBase[k] + 1 + plain_number(d, kShortDistBits[k]));
        }
    }
    if (status == DECODE_DONE && past_input(d)) {
        status = DECODE_NEEDS_INPUT;
    } else if (status == DECODE_DONE) {
        if (left < -1)
            status = DECODE_OVERRUN;
        check_end_table(d);
    }
    flush_window(d);
    return unp_size == 0 ? DECODE_DONE : status;
}

void expect_same_state(const Decoder* a, const Decoder* b, const char* where) {
    EXPECT_EQ(a->window_pos, b->window_pos) << where;
    EXPECT_EQ(a->flushed_pos, b->flushed_pos) << where;
    EXPECT_EQ(a->byte_pos, b->byte_pos) << where;
    EXPECT_EQ(a->bit_pos, b->bit_pos) << where;
    EXPECT_EQ(a->out_left, b->out_left) << where;
    EXPECT_EQ(a->pack_left, b->pack_left) << where;
    EXPECT_EQ(a->history_count, b->history_count) << where;
    EXPECT_EQ(memcmp(a->dist_history, b->dist_history, sizeof(a->dist_history)), 0) << where;
    EXPECT_EQ(a->prev_dist, b->prev_dist) << where;
    EXPECT_EQ(a->prev_length, b->prev_length) << where;
    EXPECT_EQ(a->stream_status, b->stream_status) << where;
    EXPECT_EQ(memcmp(a->saved_lengths, b->saved_lengths, sizeof a->saved_lengths), 0) << where;
    EXPECT_EQ(memcmp(&a->main_table, &b->main_table, sizeof(CodeTable)), 0) << where;
}

// What a valid random stream needs to know of the decoder: the code in force and the match history.
struct StreamState {
    int in_force = 0;
    uint32_t ring[4] = {0, 0, 0, 0}, count = 0, prev_length = 0, prev_dist = 0;
    void match(uint32_t length, uint32_t dist) {
        ring[count++ & 3] = dist;
        prev_length = length;
        prev_dist = dist;
    }
};

// A valid stream of random tokens: every kind of match, distances up to the window size (reaching before
// the data is allowed), and table blocks that switch between two codes. Sets *size to the exact number
// of bytes it produces, at least the size asked for.
Bytes random_stream(std::mt19937& rng, bool with_table, uint32_t* size, StreamState* st) {
    static const LzCodes a = LzCodes::flat();
    static const LzCodes b = [] {
        uint8_t lens[LZ_TABLE_TOTAL];
        memset(lens, 10, MAIN_SYMBOLS);
        memset(lens + MAIN_SYMBOLS, 7, DIST_SYMBOLS);
        memset(lens + MAIN_SYMBOLS + DIST_SYMBOLS, 6, REP_SYMBOLS);
        return LzCodes(lens);
    }();
    const LzCodes* codes[2] = {&a, &b};
    BitWriter w;
    if (with_table) {  // a non-solid entry: the decoder starts afresh
        *st = StreamState();
        a.put_table(w);
    }
    uint32_t produced = 0;
    while (produced < *size) {
        const LzCodes& c = *codes[st->in_force];
        uint32_t kind = rng() % 100;
        if (kind < 40) {
            c.put_literal(w, (uint8_t)rng());
            produced++;
        } else if (kind < 70) {
            uint32_t dist = 1 + rng() % (kind < 50 ? 300 : kind < 60 ? 70000 : WINDOW_SIZE);
            uint32_t bonus = (dist >= BONUS_DIST_1) + (dist >= BONUS_DIST_2);
            uint32_t length = 3 + bonus + rng() % 256;
            c.put_match(w, length, dist);
            st->match(length, dist);
            produced += length;
        } else if (kind < 80) {
            uint32_t slot = rng() % 4;
            uint32_t dist = st->ring[(st->count - 1 - slot) & 3];
            uint32_t bonus = (dist >= BONUS_DIST_OLD) + (dist >= BONUS_DIST_1) + (dist >= BONUS_DIST_2);
            uint32_t length = 2 + bonus + rng() % 256;
            c.put_old_match(w, slot, length, dist);
            st->match(length, dist);
            produced += length;
        } else if (kind < 85) {
            c.put_symbol(w, SYM_REPEAT_LAST);
            produced += st->prev_length;
            st->match(st->prev_length, st->prev_dist);
        } else if (kind < 99) {
            uint32_t dist = 1 + rng() % 256;
            c.put_short_match(w, dist);
            st->match(2, dist);
            produced += 2;
        } else if (rng() % 20 == 0) {
            c.put_symbol(w, SYM_TABLE_BLOCK);
            st->in_force ^= 1;
            codes[st->in_force]->put_table(w, true, c.lengths);
        }
    }
    *size = produced;
    w.pad(8);
    return w.bytes;
}

// Random input: pure garbage, garbage behind a valid table, and long valid random streams. Runs of
// solid and non-solid entries, sizes that cross refills and wrap the window.
TEST(LzRandomInput, FastLoopEqualsThePlainRulesOnAnyInput) {
    struct Entry {
        uint32_t packed, unpacked;  // packed 0: a valid random stream; 1: the same with damaged bytes
        bool solid, valid_table;
    } entries[] = {
        {1, 500000, false, true},    {1, 300000, true, false},
        {0, 1500000, false, true},   {0, 300000, true, false},   {2, 100, true, false},
        {5, 0, true, false},         {300, 5000, false, false},  {8191, 30000, true, false},
        {8192, 50000, false, true},  {8193, 70000, true, true},  {20000, 300000, true, false},
        {0, 2000000, false, true},   {70000, 1500000, true, true}, {4000, 200000, false, true},
        {100, 70000, true, true},    {9000, 9000, true, false},  {0, 400000, false, true},
    };
    TestDecoder fast, plain, pulled;  // pulled: the fast loop fed through a read callback
    fast.guard_padding(false);
    memset(fast.d->in_buf + IN_BUF_SIZE, 0xFF, IN_BUF_PAD);  // no byte past the buffer may count
    fast.guard_padding(true);
    LzCodes codes = LzCodes::flat();
    StreamState stream;  // what a valid random stream continues from
    for (uint32_t seed = 1; seed <= 3; seed++) {
        std::mt19937 rng(seed);
        for (const Entry& e : entries) {
            Bytes packed;
            uint32_t unpacked = e.unpacked;
            if (e.packed <= 1) {
                packed = random_stream(rng, e.valid_table, &unpacked, &stream);
                for (int k = 0; e.packed == 1 && k < 20; k++)
                    packed[rng() % packed.size()] ^= (uint8_t)(1 + rng() % 255);
            } else {
                BitWriter w;
                if (e.valid_table)
                    codes.put_table(w);
                packed = w.bytes;
                while (packed.size() < e.packed)
                    packed.push_back((uint8_t)rng());
                packed.resize(e.packed);
            }
            const Bytes& a = fast.unpack(packed, unpacked, e.solid);
            Bytes b;
            int plain_result = plain_unpack(plain.d, packed, unpacked, e.solid, &b);
            const Bytes& c = pulled.unpack_read(packed, unpacked, e.solid, 1 + seed * 977);
            char where[80];
            snprintf(where, sizeof(where), "seed %u packed %u unpacked %u", seed, e.packed, e.unpacked);
            ASSERT_EQ(a.size(), b.size()) << where;
            EXPECT_TRUE(a == b) << where;
            EXPECT_TRUE(a == c) << where;
            EXPECT_EQ(fast.result, plain_result) << where;
            EXPECT_EQ(pulled.result, plain_result) << where;
            if (e.packed == 0) {  // a valid stream ends exactly at its size
                EXPECT_EQ(a.size(), unpacked) << where;
                EXPECT_EQ(fast.result, DECODE_DONE) << where;
            }
            expect_same_state(fast.d, plain.d, where);
            expect_same_state(pulled.d, plain.d, where);
        }
    }
}


// Matches where the loop's word copies could go wrong: the bytes just past a match are still history
// (at distances near the window size, and at distance 0, which leaves each byte on itself), short
// distances overlap the copy's own output, and the window's end and the entry's end cut copies short.
// Each case is decoded by the loop and by the plain rules above; output, result, state and the whole
// window must agree.
struct Token {
    enum Kind { LITERALS, MATCH, OLD, REPEAT, SHORT } kind;
    uint32_t a, b;  // LITERALS: count; MATCH: length, distance; OLD: slot, length; SHORT: distance
};

// Appends the tokens to W; returns the number of bytes they produce. Literals count up by sevens.
uint32_t put_tokens(const LzCodes& codes, BitWriter& w, const std::vector<Token>& tokens, StreamState* st) {
    uint32_t produced = 0;
    for (const Token& t : tokens) {
        switch (t.kind) {
        case Token::LITERALS:
            for (uint32_t i = 0; i < t.a; i++)
                codes.put_literal(w, (uint8_t)(produced++ * 7 + 1));
            break;
        case Token::MATCH:
            EXPECT_TRUE(codes.put_match(w, t.a, t.b)) << t.a << " " << t.b;
            st->match(t.a, t.b);
            produced += t.a;
            break;
        case Token::OLD: {
            uint32_t dist = st->ring[(st->count - 1 - t.a) & 3];
            EXPECT_TRUE(codes.put_old_match(w, t.a, t.b, dist)) << t.a << " " << t.b;
            st->match(t.b, dist);
            produced += t.b;
            break;
        }
        case Token::REPEAT:
            codes.put_symbol(w, SYM_REPEAT_LAST);
            produced += st->prev_length;
            st->match(st->prev_length, st->prev_dist);
            break;
        case Token::SHORT:
            EXPECT_TRUE(codes.put_short_match(w, t.a));
            st->match(2, t.a);
            produced += 2;
            break;
        }
    }
    return produced;
}

// Tokens for exactly COUNT bytes of filler: 251 literals, then matches at distance 251.
std::vector<Token> filler(uint32_t count) {
    std::vector<Token> tokens;
    uint32_t n = count < 251 ? count : 251;
    tokens.push_back({Token::LITERALS, n, 0});
    for (count -= n; count > 0;) {
        uint32_t length = count >= 258 + 3 ? 258 : count <= 258 ? count : count - 3;
        if (length < 3) {
            tokens.push_back({Token::LITERALS, length, 0});
        } else {
            tokens.push_back({Token::MATCH, length, 251});
        }
        count -= length;
    }
    return tokens;
}

TEST(LzCopyEdges, WordCopiesEqualByteCopies) {
    const uint32_t W = WINDOW_SIZE;
    const Token lit40 = {Token::LITERALS, 40, 0};
    const Token long_match = {Token::MATCH, 250, 37};  // leaves the loop's slack just past its end
    std::vector<Token> near_window = {lit40};            // every distance within 40 of the window size
    for (uint32_t k = 0; k <= 40; k++) {
        near_window.push_back({Token::MATCH, 5 + k % 7, W - k});
        near_window.push_back({Token::MATCH, 20, 33});
    }
    std::vector<Token> overlapping = {lit40};  // distances 1..40 at and near the longest lengths, each coding
    for (uint32_t dist = 1; dist <= 40; dist++) {
        overlapping.push_back({Token::MATCH, 258 - dist % 3, dist});
        overlapping.push_back({Token::OLD, 0, 257});
        overlapping.push_back({Token::REPEAT, 0, 0});
        overlapping.push_back({Token::LITERALS, dist % 3, 0});
    }
    for (uint32_t dist = 1; dist <= 256; dist += 17)
        overlapping.push_back({Token::SHORT, dist, 0});
    std::vector<Token> short_overlapping = {lit40};  // periods 1..16 in copies shorter than the first word
    for (uint32_t dist = 1; dist <= 16; dist++) {
        for (uint32_t length = 3; length <= 12; length += 3)
            short_overlapping.push_back({Token::MATCH, length, dist});
        short_overlapping.push_back({Token::LITERALS, dist % 3, 0});
    }
    struct Case {
        const char* name;
        uint32_t before;  // filler bytes first (in the same entry, or in an entry of their own)
        std::vector<Token> tokens;
    };
    std::vector<Case> cases = {
        // Distance 0 from the empty slots of a fresh history: each byte stays what the window holds there.
        {"distance 0 after a long match", 0,
         {lit40, long_match, {Token::OLD, 1, 30}, {Token::OLD, 3, 5}, lit40, long_match, {Token::OLD, 2, 200}}},
        {"repeat of nothing at the start", 0, {{Token::REPEAT, 0, 0}, lit40, {Token::REPEAT, 0, 0}}},
        {"full-window distance in a fresh window", 0, {lit40, long_match, {Token::MATCH, 100, W}}},
        {"distances near the window size", 0, near_window},
        {"distances near the window size over old history", W + 1234, near_window},
        {"overlapping short distances, longest lengths", 0, overlapping},
        {"overlapping short distances over old history", 3 * W / 2, overlapping},
        {"short copies over their own output", 0, short_overlapping},
        {"short copies over their own output over old history", W + 77, short_overlapping},
    };
    // Entries that end, and matches that start, at and around the window's end, where the loop's checks
    // take over from its quiet stretch (a longest match plus slack before the end).
    for (uint32_t back : {1u, 2u, 3u, 31u, 32u, 33u, 259u, 260u, 261u, 291u, 292u, 293u, 300u, 600u})
        cases.push_back({"near the window's end", W - back,
                         {{Token::MATCH, 258, 251}, {Token::MATCH, 255, W - 5}, lit40, {Token::MATCH, 200, W - 40},
                          {Token::OLD, 1, 100}, {Token::MATCH, 258, 1}, {Token::MATCH, 5, W}}});

    LzCodes codes = LzCodes::flat();
    for (const Case& c : cases) {
        for (bool split : {false, true}) {  // split: the filler is an entry of its own, the case continues it
            if (split && c.before == 0)
                continue;
            StreamState st;
            std::vector<Bytes> packed;
            std::vector<uint32_t> sizes;
            BitWriter w;
            codes.put_table(w);
            uint32_t size = put_tokens(codes, w, filler(c.before), &st);
            if (split) {
                w.pad(8);
                packed.push_back(w.bytes);
                sizes.push_back(size);
                w = BitWriter();
                size = 0;
            }
            size += put_tokens(codes, w, c.tokens, &st);
            w.pad(8);
            packed.push_back(w.bytes);
            sizes.push_back(size);

            TestDecoder fast, plain;
            for (size_t e = 0; e < packed.size(); e++) {
                char where[120];
                snprintf(where, sizeof(where), "%s (%u before, %s) entry %zu", c.name, c.before,
                         split ? "split" : "one entry", e);
                bool solid = e > 0;
                const Bytes& a = fast.unpack(packed[e], sizes[e], solid);
                Bytes b;
                int plain_result = plain_unpack(plain.d, packed[e], sizes[e], solid, &b);
                EXPECT_EQ(fast.result, DECODE_DONE) << where;
                EXPECT_EQ(plain_result, DECODE_DONE) << where;
                ASSERT_EQ(a.size(), sizes[e]) << where;
                EXPECT_TRUE(a == b) << where;
                expect_same_state(fast.d, plain.d, where);
                EXPECT_EQ(memcmp(fast.window, plain.window, WINDOW_SIZE), 0) << where;
            }
        }
    }
}

}  // namespace

namespace {

uint32_t le16(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8; }
uint32_t le32(const Bytes& b, size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

// A compressed entry made by the format's own archiver: marker, 13-byte main header, then the file
// header (pack size at +7, unpacked size at +11, CRC at +16, header size at +5) and the packed data.
TEST(LzRealArchive, CompressedEntryMatchesItsChecksum) {
    Bytes archive;
    if (!read_sample_head("unix-owner-subblock.rar", 4096, &archive))
        GTEST_SKIP() << "sample archives not found in " ORDAVIN_SAMPLES_DIR;
    const size_t header = 7 + 13;
    ASSERT_GT(archive.size(), header + 32);
    ASSERT_EQ(archive[header + 2], 0x74);
    size_t data = header + le16(archive, header + 5);
    uint32_t pack_size = le32(archive, header + 7), unp_size = le32(archive, header + 11);
    ASSERT_LE(data + pack_size, archive.size());

    TestDecoder t;
    Bytes out = t.unpack(Bytes(archive.begin() + data, archive.begin() + data + pack_size), unp_size, false);
    EXPECT_EQ(t.result, DECODE_DONE);
    EXPECT_EQ(out.size(), unp_size);
    EXPECT_EQ(crc_of(out), le32(archive, header + 16));
    EXPECT_EQ(crc_of(out), 0x7E3265A8u);
}

}  // namespace

namespace {

// Input that runs out where the stale buffer decodes to symbols that produce nothing (a repeat of
// length 0, table blocks) must not keep the loop turning: the entry ends short.
TEST(LzExhaustedInput, StaleBytesThatProduceNothingEndTheEntry) {
    uint8_t lens[LZ_TABLE_TOTAL] = {0};
    lens[SYM_REPEAT_LAST] = 1;  // 256 gets code 0: zero bits repeat a match of length 0
    lens['A'] = 2;
    lens[SYM_TABLE_BLOCK] = 2;
    lens[MAIN_SYMBOLS] = 1;     // one distance code
    lens[MAIN_SYMBOLS + DIST_SYMBOLS] = 1;
    LzCodes codes(lens);
    TestDecoder t;
    for (uint32_t size : {1u, 100u, 1u << 30}) {
        BitWriter w;
        codes.put_table(w);
        codes.put_literal(w, 'A');
        Bytes out = t.unpack(w.bytes, size, false);  // the rest of in_buf is zeros
        ASSERT_GE(out.size(), 1u);
        EXPECT_EQ(out[0], 'A');
        EXPECT_LE(out.size(), (size_t)size);
        EXPECT_EQ(t.result, size == 1 ? DECODE_DONE : DECODE_NEEDS_INPUT) << size;
    }
}

// Tables the decoder cannot use end the entry, and every solid entry after it, until a fresh stream starts.
TEST(LzUnusableTables, OversubscribedAndAudioTablesEndTheSolidStream) {
    uint8_t over[LZ_TABLE_TOTAL];
    memset(over, 1, sizeof over);  // 298 codes of one bit each
    LzCodes flat = LzCodes::flat();
    struct Case {
        const char* what;
        int result;
    } cases[] = {{"oversubscribed", DECODE_BAD_TABLE}, {"audio", DECODE_AUDIO_BLOCK}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestDecoder t;
        BitWriter w;
        flat.put_table(w);
        flat.put_literal(w, 'a');
        flat.put_symbol(w, SYM_TABLE_BLOCK);
        if (c.result == DECODE_AUDIO_BLOCK) {
            uint8_t audio[257] = {8};
            test_bits::put_table_block(w, audio, 257, false, nullptr, true, 1);
        } else {
            test_bits::put_table_block(w, over, LZ_TABLE_TOTAL, false);
        }
        w.pad(8);
        EXPECT_EQ(t.unpack(w.bytes, 100, false), Bytes{'a'});
        EXPECT_EQ(t.result, c.result);

        BitWriter next;
        flat.put_literal(next, 'b');
        next.pad(8);
        EXPECT_TRUE(t.unpack(next.bytes, 1, true).empty());
        EXPECT_EQ(t.result, c.result);
        t.unpack(next.bytes, 0, true);
        EXPECT_EQ(t.result, DECODE_DONE) << "an empty entry needs nothing of the stream";

        BitWriter fresh;
        flat.put_table(fresh);
        flat.put_literal(fresh, 'c');
        fresh.pad(8);
        EXPECT_EQ(t.unpack(fresh.bytes, 1, false), Bytes{'c'});
        EXPECT_EQ(t.result, DECODE_DONE);
    }
}

}  // namespace
