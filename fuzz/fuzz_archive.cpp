// libFuzzer target: any byte string as a whole setup file, through the locator, the block walk, the name
// policy and the decoding of every entry: the setup's own extraction driver, in memory.
#include <stdint.h>

#include "archive/archive_reader.h"
#include "fuzz/fuzz_common.h"

namespace {

// A tiny input may claim huge sizes; the decoder stops where the packed data ends, but a few bytes of a
// crafted stream still give some 2 KiB each. Inputs that would have every entry produce more than this are
// walked, not decoded (fuzz_blocks covers the walk).
const uint64_t kMaxTotalBytes = 4u << 20;

uint64_t bytes_to_decode(const uint8_t* data, size_t size) {
    static ArchiveReader reader;
    MemoryFile file = {data, (uint32_t)size, 0};
    reader_init(&reader, memory_source(&file));
    if (open_archive(&reader) == ARCHIVE_KIND_NONE)
        return 0;
    uint64_t total = 0;
    while (walk_next(&reader, 0) == WALK_BLOCK) {
        if (reader.block_header.head_type != BLOCK_FILE)
            continue;
        uint64_t present = block_data_size(reader.block_header);
        uint64_t reachable = present * MAX_BYTES_PER_PACKED_BYTE;
        total += reader.file_header.unp_size < reachable ? reader.file_header.unp_size : reachable;
    }
    return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x7FFFFFFF || bytes_to_decode(data, size) > kMaxTotalBytes)
        return 0;
    fuzz::CheckingSink checks;
    ExtractSink sink = fuzz::checking_sink(&checks);
    ExtractRun* run = fuzz::shared_run();
    MemoryFile file = {data, (uint32_t)size, 0};
    run->source = memory_source(&file);
    run->sink = &sink;
    run->folder_length = checks.folder_length;
    // The first input byte picks the setup's way (stop at the first error) or mksetup's (check every
    // header, go on).
    run->flags = size && (data[0] & 1) ? RUN_STOP_AT_ERROR : RUN_CHECK_ALL_HEADERS;
    extract_entries(run);
    return 0;
}
