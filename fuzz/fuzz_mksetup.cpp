// libFuzzer target: mksetup's list and test on any byte string taken as a file, in memory.
#include <stdint.h>
#include <stdio.h>

#include "tools/mksetup_read.h"

namespace {

// test decodes every entry (fuzz_archive does that for inputs of any size); larger inputs are only listed,
// which keeps the runs quick.
const size_t kMaxTestedSize = 8192;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x7FFFFFFF)
        return 0;
    // No output: the messages are built all the same.
    list_archive_bytes("fuzz.rar", data, (uint32_t)size, nullptr, nullptr);
    if (size <= kMaxTestedSize)
        test_archive_bytes("fuzz.rar", data, (uint32_t)size, nullptr, nullptr);
    return 0;
}
