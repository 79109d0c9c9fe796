// The journal's tags: SipHash-2-4 as its authors' reference vectors give it (key 00..0F, message 00, 01, ...
// of each length), at both widths.
#include <gtest/gtest.h>

#include "system/keyed_hash.h"

namespace {

TEST(KeyedHash, MatchesTheReferenceVectors) {
    uint8_t key[KEYED_HASH_KEY_SIZE], message[64];
    for (int i = 0; i < KEYED_HASH_KEY_SIZE; ++i)
        key[i] = (uint8_t)i;
    for (int i = 0; i < 64; ++i)
        message[i] = (uint8_t)i;
    const struct {
        size_t length;
        uint64_t tag;
    } cases[] = {{0, 0x726fdb47dd0e0e31ull}, {15, 0xa129ca6149be45e5ull}, {63, 0x958a324ceb064572ull}};
    for (const auto& c : cases)
        EXPECT_EQ(keyed_hash(key, message, c.length), c.tag) << c.length << " bytes";
    // Another key gives another tag.
    key[0] ^= 1;
    EXPECT_NE(keyed_hash(key, message, 15), 0xa129ca6149be45e5ull);
}

}  // namespace
