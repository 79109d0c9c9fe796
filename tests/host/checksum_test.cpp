#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "archive/checksum.h"

namespace {

const uint8_t kAbc[] = {0x61, 0x62, 0x63};

// The table entries as a bit-by-bit CRC gives them: one byte through eight reflected shift steps.
uint32_t crc_bit_by_bit(uint32_t crc, const uint8_t* data, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        crc ^= data[i];
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return crc;
}

TEST(Checksum, SingleBytesGiveTheKnownTableEntries) {
    // From 0 and a byte value, one step is exactly the table entry of that value.
    const struct {
        uint8_t byte;
        uint32_t entry;
    } cases[] = {{0, 0x00000000u}, {1, 0x77073096u}, {2, 0xEE0E612Cu}, {128, 0xEDB88320u}};
    for (const auto& c : cases)
        EXPECT_EQ(crc32_update(0, &c.byte, 1), c.entry) << (int)c.byte;
}

TEST(Checksum, AbcGivesTheStandardValues) {
    uint32_t crc = crc32_update(0xFFFFFFFFu, kAbc, 3);
    EXPECT_EQ(crc, 0xCADBBE3Du);
    EXPECT_EQ(~crc, 0x352441C2u);

    uint16_t sum = 0;
    const uint16_t steps[] = {0x00C2, 0x0248, 0x0556};
    for (int i = 0; i < 3; i++) {
        sum = sum16_update(sum, kAbc + i, 1);
        EXPECT_EQ(sum, steps[i]) << "after byte " << i;
    }
    const uint8_t one = 0x01, zero = 0x00;
    EXPECT_EQ(sum16_update(0xFFFF, &one, 1), 0x0000);
    EXPECT_EQ(sum16_update(0x8000, &zero, 1), 0x0001);
}

TEST(Checksum, EmptyInputLeavesTheValue) {
    EXPECT_EQ(crc32_update(0x12345678u, kAbc, 0), 0x12345678u);
    EXPECT_EQ(sum16_update(0x1234, kAbc, 0), 0x1234);
    EXPECT_EQ(~update_checksum(0xFFFFFFFFu, kAbc, 0, CHECKSUM_CRC32), 0u);
}

TEST(Checksum, KindOneIsTheSumOfTheLowHalfAndOthersAreCrc) {
    uint32_t v = update_checksum(0xABCD0000u | 0x00C2, kAbc + 1, 1, 1);
    EXPECT_EQ(v, 0x0248u);
    for (int kind : {0, 2, 3, -1, 7})
        EXPECT_EQ(update_checksum(0xFFFFFFFFu, kAbc, 3, kind), 0xCADBBE3Du) << "kind " << kind;
}

TEST(Checksum, SplitFeedingEqualsOneFeed) {
    uint8_t data[1000];
    for (int i = 0; i < 1000; i++)
        data[i] = (uint8_t)(i * 37 + (i >> 3));
    for (uint32_t split : {0u, 1u, 7u, 500u, 999u, 1000u}) {
        uint32_t whole = crc32_update(0xFFFFFFFFu, data, 1000);
        uint32_t parts = crc32_update(crc32_update(0xFFFFFFFFu, data, split), data + split, 1000 - split);
        EXPECT_EQ(parts, whole) << "crc split at " << split;
        uint16_t s1 = sum16_update(sum16_update(0, data, split), data + split, 1000 - split);
        EXPECT_EQ(s1, sum16_update(0, data, 1000)) << "sum split at " << split;
    }
}

// Both ways the checksum is computed (carry-less multiplication, on this machine's processor, and the
// eight-byte table steps) must give exactly what the bit-by-bit rule gives, at every length and alignment:
// below, at and across the 64-byte and 16-byte steps of the one and the 8-byte steps of the other.
TEST(Checksum, EveryWayMatchesTheBitRule) {
    const struct {
        const char* way;
        uint32_t (*crc)(uint32_t, const uint8_t*, uint32_t);
    } ways[] = {{"chosen at run time", crc32_update},
                {"without 512-bit vectors", crc32_update_narrow},
                {"by tables", crc32_update_by_table}};
    uint8_t data[1200];
    for (int i = 0; i < 1200; i++)
        data[i] = (uint8_t)(i * 131 + 7 + (i >> 8));
    for (const auto& w : ways) {
        for (uint32_t start = 0; start < 16; start++) {
            for (uint32_t len = 0; len + start <= 1200; len += len < 300 ? 1 : 37) {
                for (uint32_t seed : {0x5A5A1234u, 0xFFFFFFFFu}) {
                    ASSERT_EQ(w.crc(seed, data + start, len), crc_bit_by_bit(seed, data + start, len))
                        << w.way << ", start " << start << " length " << len;
                }
            }
        }
    }
}

// The 512-bit way folds 128 bytes a step: runs of some thousand bytes take its loop many times, and the
// lengths around its threshold and steps hand over to the 128-bit way and the tables at every remainder.
TEST(Checksum, TheWideWayMatchesTheBitRuleOverLongRuns) {
    if (!crc32_has_wide_way())
        GTEST_SKIP() << "this processor has no 512-bit carry-less multiplication, or the system does not save "
                        "its registers: the wide way does not run here";
    std::vector<uint8_t> data(5000);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (uint8_t)(i * 7 + (i >> 9) * 13 + 1);
    for (uint32_t start : {0u, 1u, 15u, 63u}) {
        for (uint32_t len : {255u, 256u, 257u, 271u, 383u, 384u, 385u, 447u, 1000u, 4096u, 4900u}) {
            for (uint32_t seed : {0u, 0xFFFFFFFFu}) {
                ASSERT_EQ(crc32_update(seed, data.data() + start, len), crc_bit_by_bit(seed, data.data() + start, len))
                    << "start " << start << " length " << len;
            }
        }
    }
}

TEST(Checksum, HeaderChecksumIsTheLowHalfOfTheCrcFromTheTypeByte) {
    const uint8_t header[] = {0x73, 0x08, 0x00, 0x0D, 0x00, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(header_checksum(header, sizeof header), (uint16_t)~crc_bit_by_bit(0xFFFFFFFFu, header, sizeof header));
}

}  // namespace
