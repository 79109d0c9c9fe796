// A compressed entry cut where a volume ends, as an archiver writes the first part of a file it splits
// across volumes: the encoder's packed stream of DATA up to CUT bytes, the continue flag set, the whole
// file's size, and the header's checksum over the packed bytes of this part.
#pragma once
#include <stdint.h>

#include <string>

#include "archive/format.h"
#include "archive/headers.h"
#include "tests/common/archive_bytes.h"
#include "tools/archive_writer.h"

namespace archive_bytes {

// False when the encoder did not compress DATA or its packed stream is not longer than CUT.
inline bool first_volume_part(const std::string& name, const Bytes& data, uint32_t cut, FileEntry* part) {
    std::vector<ArchiveInput> inputs = {{name, data, kJune9Noon, ATTR_ARCHIVE}};
    Bytes archive;
    std::string error;
    if (build_archive(inputs, CompressOptions(), &archive, nullptr, &error) != 0)
        return false;
    const size_t at = MARKER_SIZE + MAIN_HEADER_SIZE;
    if (archive.size() < at + FILE_HEADER_SIZE)
        return false;
    FileHeader h;
    decode_file_header(&archive[at], &h);
    const size_t packed_at = at + h.head_size;
    if (h.method == METHOD_STORED || h.pack_size <= cut || archive.size() < packed_at + cut)
        return false;
    *part = FileEntry();
    part->name = name;
    part->flags = BLOCK_FLAG_HAS_DATA | FILE_FLAG_SPLIT_AFTER;
    part->method = h.method;
    part->unp_ver = h.unp_ver;
    part->unp_size = h.unp_size;
    part->data.assign(archive.begin() + packed_at, archive.begin() + packed_at + cut);
    part->file_crc = crc32(part->data);
    return true;
}

}  // namespace archive_bytes
