// Run only on an old processor model (x86-pentium3.*, where QEMU emulates a Pentium III): the tests beside it
// show that the setup's code runs there, and this one that the model really lacks what the fast ways need,
// so that they prove something.
#include <gtest/gtest.h>

#include <cpuid.h>

#include "archive/checksum.h"

namespace {

TEST(OldProcessor, HasNeitherSse2NorCarrylessMultiplication) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    ASSERT_TRUE(__get_cpuid(1, &a, &b, &c, &d));
    EXPECT_FALSE(d & bit_SSE2) << "the processor model has SSE2";
    EXPECT_FALSE(c & bit_PCLMUL) << "the processor model multiplies without carry";
    EXPECT_FALSE(crc32_has_wide_way());
    // The checksum still comes out right, by tables.
    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(~crc32_update(0xFFFFFFFFu, abc, 3), 0x352441C2u);
}

}  // namespace
