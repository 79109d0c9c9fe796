// libFuzzer target: the locator and the block walk on any bytes, without decoding: every header kind,
// the header checks, and the name and attribute clean-up of each entry.
#include <stdint.h>
#include <string.h>

#include "archive/archive_reader.h"

namespace {
const int kMaxBlocks = 4096;  // a walk must end; the input cannot hold more headers than this anyway
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ArchiveReader reader;
    if (size > 0x7FFFFFFF)
        return 0;
    MemoryFile file = {data, (uint32_t)size, 0};
    reader_init(&reader, memory_source(&file));
    if (open_archive(&reader) == ARCHIVE_KIND_NONE)
        return 0;
    // The first input byte picks whether every header is checked, as mksetup does, or only the entries'.
    const int flags = (size && (data[0] & 1)) ? WALK_CHECK_ALL : 0;
    int blocks = 0;
    int32_t last_start = -1;
    for (; blocks < kMaxBlocks; ++blocks) {
        if (walk_next(&reader, flags) != WALK_BLOCK)
            break;
        // A walk that returns the same header twice would never end.
        if (reader.block_start <= last_start || reader.next_block <= reader.block_start)
            __builtin_trap();
        last_start = reader.block_start;
        if (reader.block_header.head_type == BLOCK_FILE) {
            if (strlen(reader.name) > MAX_NAME || strchr(reader.name, '/'))
                __builtin_trap();
            if (reader.header_check == HEADER_UNCHECKED)
                __builtin_trap();  // every entry's header is checked
            adjust_attributes(&reader.file_header);
        }
    }
    if (blocks == kMaxBlocks && size < (size_t)kMaxBlocks * 7)
        __builtin_trap();  // more headers than bytes: the walk went back on itself
    return 0;
}
