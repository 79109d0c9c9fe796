// Reading the archive: the source position, the block walk and the header checks.
#include "archive/archive_reader.h"

#include <string.h>

#include "archive/checksum.h"

namespace {

// The walk's fixed read and the longest name it keeps, in one buffer: the name follows the fixed part.
enum { HEADER_HEAD = FILE_HEADER_SIZE + MAX_NAME };

void normalize_entry(ArchiveReader* r) {
    FileHeader& h = r->file_header;
    if (h.host_os > HOST_UNIX) {
        h.host_os = HOST_MSDOS;
        h.file_attr = attributes_for_flags(h.head_flags);
    }
    for (char* p = r->name; *p; p++) {
        if (*p == '/')
            *p = '\\';
    }
}

// Reads the name of the file header just read (its fixed part is in HEAD) into the reader and after the
// fixed part in HEAD; returns the bytes read.
uint32_t read_name(ArchiveReader* r, uint8_t* head) {
    uint32_t length = r->file_header.name_size < (uint32_t)MAX_NAME ? r->file_header.name_size : (uint32_t)MAX_NAME;
    // A name cut by the end of the file keeps no bytes of the previous one.
    memset(r->name, 0, sizeof r->name);
    uint32_t got = reader_read(r, head + FILE_HEADER_SIZE, length);
    memcpy(r->name, head + FILE_HEADER_SIZE, got);
    normalize_entry(r);
    return got;
}

}  // namespace

void reader_init(ArchiveReader* r, ArchiveSource source) {
    memset(r, 0, sizeof *r);
    r->source = source;
}

uint32_t reader_read(ArchiveReader* r, void* dest, uint32_t count) {
    if (count == 0 || !r->source.read)
        return 0;
    uint32_t got = r->source.read(r->source.context, dest, count);
    if (got > count)
        got = 0;  // a source that claims more than was asked delivered nothing usable
    r->position += (int32_t)got;
    return got;
}

int reader_seek(ArchiveReader* r, int32_t offset) {
    if (offset == r->position)
        return 0;
    if (offset < 0 || !r->source.seek || r->source.seek(r->source.context, offset) != 0)
        return 1;
    r->position = offset;
    return 0;
}

int32_t check_header(ArchiveReader* r, const uint8_t* bytes, uint32_t have, uint16_t stored, uint32_t short_end,
                     uint32_t whole_end, uint32_t data_end, uint16_t* whole) {
    *whole = 0;
    if (whole_end < BLOCK_PREFIX_SIZE)
        return HEADER_TOO_SMALL;
    if (short_end >= whole_end)
        short_end = 0;
    if (data_end <= whole_end)
        data_end = 0;
    const uint32_t last = data_end ? data_end : whole_end;
    uint32_t crc = 0xFFFFFFFFu;
    uint32_t at = AT_HEAD_TYPE;  // bytes of the block taken into the checksum so far
    bool match = false;
    uint8_t chunk[512];
    if (have < at && reader_read(r, chunk, at - have) < at - have)
        return HEADER_CUT;  // the stored checksum itself is not all there
    while (at < last) {
        // Each reading's end is a stop, so that its checksum can be taken there.
        uint32_t stop = last;
        if (short_end > at && short_end < stop)
            stop = short_end;
        if (whole_end > at && whole_end < stop)
            stop = whole_end;
        uint32_t got;
        if (at < have) {
            got = (stop < have ? stop : have) - at;
            crc = crc32_update(crc, bytes + at, got);
        } else {
            uint32_t want = stop - at < sizeof chunk ? stop - at : (uint32_t)sizeof chunk;
            got = reader_read(r, chunk, want);
            crc = crc32_update(crc, chunk, got);
            if (got < want) {
                at += got;
                break;
            }
        }
        at += got;
        if (at == whole_end)
            *whole = (uint16_t)~crc;
        if ((at == short_end || at == whole_end || at == data_end) && (uint16_t)~crc == stored)
            match = true;
    }
    if (at < whole_end)
        return HEADER_CUT;
    return match ? HEADER_SOUND : HEADER_MISMATCH;
}

int walk_next(ArchiveReader* r, int flags) {
    const int32_t start = r->walk_at;
    if (reader_seek(r, start) != 0)
        return WALK_END;  // a source that cannot follow ends the walk
    // Decoded from a zeroed buffer: a short read leaves the undelivered fields zero.
    uint8_t head[HEADER_HEAD];
    memset(head, 0, FILE_HEADER_SIZE);
    r->block_start = start;
    uint32_t got = reader_read(r, head, FILE_HEADER_SIZE);
    if (got == 0)
        return WALK_END;
    decode_file_header(head, &r->file_header);
    FileHeader& h = r->file_header;
    r->block_header = block_of(h);
    r->header_check = HEADER_UNCHECKED;
    r->header_checksum = 0;
    if (h.head_size < BLOCK_PREFIX_SIZE)
        return WALK_DAMAGED;
    r->next_block = next_block_after(start, r->block_header);
    const bool file = h.head_type == BLOCK_FILE;
    uint32_t have = got;
    if (file && got == FILE_HEADER_SIZE)
        have += read_name(r, head);
    else if (file)
        memset(r->name, 0, sizeof r->name);
    // Every step must move forward; a damaged file header keeps its name for the message about it.
    if (r->next_block <= start)
        return WALK_DAMAGED;
    r->walk_at = r->next_block;
    if (file) {
        r->header_check = check_header(r, head, have, h.head_crc, FILE_HEADER_SIZE + (uint32_t)h.name_size,
                                       h.head_size, 0, &r->header_checksum);
    } else if (flags & WALK_CHECK_ALL) {
        // A main header may leave a comment out; an old sub-block may cover its data.
        uint32_t short_end = h.head_type == BLOCK_MAIN ? (uint32_t)MAIN_HEADER_SIZE : 0;
        uint32_t data_end =
            h.head_type == BLOCK_SUB ? (uint32_t)h.head_size + block_data_size(r->block_header) : 0;
        r->header_check = check_header(r, head, have, h.head_crc, short_end, h.head_size, data_end,
                                       &r->header_checksum);
    }
    return WALK_BLOCK;
}

int32_t block_data_start(const ArchiveReader* r) {
    uint32_t start = (uint32_t)r->block_start + r->block_header.head_size;
    return start > 0x7FFFFFFFu ? 0x7FFFFFFF : (int32_t)start;
}
