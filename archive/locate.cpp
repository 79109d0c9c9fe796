// Finding the archive inside the setup file and reading its main header.
#include "archive/archive_reader.h"

#include <string.h>

#include "unpack/memory.h"

namespace {

// The marker's first byte and its tail are compared apart: see format.h.
bool is_rar_marker(const uint8_t* p) {
    return p[0] == MARKER_FIRST && memcmp(p + 1, kRarMarkerTail, sizeof kRarMarkerTail) == 0;
}

bool is_old_marker(const uint8_t* p) {
    return p[0] == MARKER_FIRST && memcmp(p + 1, kOldMarkerTail, sizeof kOldMarkerTail) == 0;
}

// Whether buffer positions first..first+count-1 all lie inside the scan buffer.
bool in_scan_buffer(int32_t first, int32_t count) {
    return first >= 0 && first <= SCAN_BUFFER_SIZE - count;
}

int32_t archive_kind_for(const ArchiveReader* r, int32_t plain_kind) {
    return (r->main_header.head_flags & MAIN_FLAG_VOLUME) ? ARCHIVE_KIND_VOLUME : plain_kind;
}

// The main header's 13 bytes at OFFSET: from the scan buffer when it holds them, else from the source.
// Bytes past the end of the file stay zero. Returns the number of bytes there are.
uint32_t main_header_bytes(ArchiveReader* r, const uint8_t* buffer, int32_t start, int32_t count, int32_t offset,
                           uint8_t* bytes) {
    memset(bytes, 0, MAIN_HEADER_SIZE);
    int32_t at = offset - start;
    if (at + MAIN_HEADER_SIZE <= count) {
        memcpy(bytes, buffer + at, MAIN_HEADER_SIZE);
        return reader_seek(r, offset + MAIN_HEADER_SIZE) == 0 ? (uint32_t)MAIN_HEADER_SIZE : 0;
    }
    if (reader_seek(r, offset) != 0)
        return 0;
    return reader_read(r, bytes, MAIN_HEADER_SIZE);
}

// Looks for the archive in the bytes after the first 7; sets the reader's fields and the main header's
// bytes on a hit.
void scan_for_archive(ArchiveReader* r, uint8_t* main_bytes) {
    uint8_t* buffer = (uint8_t*)alloc_zeroed(SCAN_BUFFER_SIZE);
    if (!buffer)
        return;
    const int32_t start = r->position;
    int32_t count = (int32_t)reader_read(r, buffer, SCAN_READ_SIZE);

    // The "RSFX" tag sits at fixed file offsets; it counts only when those lie inside the buffer.
    int32_t tag_pos = SFX_TAG_OFFSET - start;
    bool sfx_tagged = in_scan_buffer(tag_pos, sizeof kSfxTag) &&
                      memcmp(buffer + tag_pos, kSfxTag, sizeof kSfxTag) == 0;

    for (int32_t pos = 0; r->archive_kind == ARCHIVE_KIND_NONE && pos < count;) {
        const uint8_t* hit = (const uint8_t*)memchr(buffer + pos, MARKER_FIRST, (size_t)(count - pos));
        if (!hit)
            break;
        int32_t at = (int32_t)(hit - buffer);
        pos = at + 1;
        if (sfx_tagged && in_scan_buffer(at, OLD_MARKER_SIZE) && is_old_marker(buffer + at)) {
            // The main header is read at the marker itself: its 4 bytes open the 13.
            r->archive_format = ARCHIVE_FORMAT_OLD;
            r->archive_start = start + at;
            main_header_bytes(r, buffer, start, count, r->archive_start, main_bytes);
            decode_main_header(main_bytes, &r->main_header);
            r->archive_kind = ARCHIVE_KIND_EMBEDDED;
        } else if (in_scan_buffer(at, MARKER_SIZE + 3) && is_rar_marker(buffer + at) &&
                   buffer[at + MARKER_SIZE + AT_HEAD_TYPE] == BLOCK_MAIN) {
            r->archive_format = ARCHIVE_FORMAT_RAR2;
            r->archive_start = start + at;
            memcpy(r->mark, buffer + at, MARKER_SIZE);
            // The first hit wins; one cut inside its main header is a damaged archive, not an empty one
            // that would install nothing and report success.
            uint32_t got = main_header_bytes(r, buffer, start, count, r->archive_start + MARKER_SIZE, main_bytes);
            decode_main_header(main_bytes, &r->main_header);
            if (got != MAIN_HEADER_SIZE)
                break;
            r->archive_kind = archive_kind_for(r, ARCHIVE_KIND_EMBEDDED);
        }
    }
    free_and_clear(&buffer);
}

}  // namespace

int32_t open_archive(ArchiveReader* r) {
    r->archive_kind = ARCHIVE_KIND_NONE;
    r->archive_start = 0;
    r->archive_format = 0;
    if (r->position < 0 || r->position > 0x7FFFFFFF - SCAN_BUFFER_SIZE)
        return ARCHIVE_KIND_NONE;

    if (reader_read(r, r->mark, MARKER_SIZE) < MARKER_SIZE)
        return ARCHIVE_KIND_NONE;

    uint8_t main_bytes[MAIN_HEADER_SIZE];
    if (is_rar_marker(r->mark)) {
        r->archive_format = ARCHIVE_FORMAT_RAR2;
        memset(main_bytes, 0, sizeof main_bytes);
        uint32_t got = reader_read(r, main_bytes, MAIN_HEADER_SIZE);
        decode_main_header(main_bytes, &r->main_header);
        if (got != MAIN_HEADER_SIZE)
            return ARCHIVE_KIND_NONE;
        r->archive_kind = archive_kind_for(r, ARCHIVE_KIND_AT_START);
    } else {
        scan_for_archive(r, main_bytes);
        if (r->archive_kind == ARCHIVE_KIND_NONE)
            return ARCHIVE_KIND_NONE;
    }

    // The rest of a longer main header is read with its checksum; a damaged one shorter than its fixed
    // part does not move the walk back.
    const int32_t main_start = r->archive_start + (r->archive_format == ARCHIVE_FORMAT_OLD ? 0 : MARKER_SIZE);
    const int32_t fixed_end = main_start + MAIN_HEADER_SIZE;
    const MainHeader& h = r->main_header;
    r->main_check = check_header(r, main_bytes, MAIN_HEADER_SIZE, h.head_crc, MAIN_HEADER_SIZE, h.head_size, 0,
                                 &r->main_checksum);
    r->walk_at = h.head_size > MAIN_HEADER_SIZE ? main_start + h.head_size : fixed_end;
    return r->archive_kind;
}
