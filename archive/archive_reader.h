// Finding the archive in a file and walking its blocks. Every header is read once, front to back, and
// checked in memory as it passes.
#pragma once
#include <stdint.h>

#include "archive/format.h"
#include "archive/headers.h"
#include "archive/stream.h"

// How a header compares with its stored checksum.
enum HeaderCheck {
    HEADER_UNCHECKED = 0,   // a block the walk passed over without WALK_CHECK_ALL
    HEADER_SOUND,           // one of the readings archivers use matches (see check_header)
    HEADER_MISMATCH,        // none matches
    HEADER_CUT,             // the file ends inside the header
    HEADER_TOO_SMALL,       // its size is below the 7 bytes every header has
};

enum WalkResult {
    WALK_END = 0,       // no further block: the end of the file
    WALK_BLOCK,         // a block: its fields are in the reader
    WALK_DAMAGED,       // a header whose sizes end the walk (below 7 bytes, or no step forward)
};

// walk_next flags.
enum { WALK_CHECK_ALL = 1 };  // check every block's header, not only those of file entries

struct ArchiveReader {
    ArchiveSource source;
    int32_t position;            // where the next read starts

    // The archive, as open_archive found it.
    uint8_t mark[MARKER_SIZE];
    MainHeader main_header;
    int32_t archive_kind;        // ARCHIVE_KIND_*
    int32_t archive_start;       // offset of the marker found by the scan (0 at the start of the file)
    int32_t archive_format;      // ARCHIVE_FORMAT_*, 0 before it is known
    int32_t main_check;          // HeaderCheck of the main header
    uint16_t main_checksum;      // what the main header's bytes give
    int32_t walk_at;             // where the next block starts

    // The block the walk stopped at last.
    int32_t block_start;
    int32_t next_block;
    BlockHeader block_header;
    FileHeader file_header;      // its first 32 bytes read with the file header layout (zero where the file ended)
    char name[MAX_NAME + 1];     // file blocks: the name, cut to MAX_NAME, slashes made backslashes
    int32_t header_check;        // HeaderCheck: file blocks always, other blocks with WALK_CHECK_ALL
    uint16_t header_checksum;    // what the whole header's bytes give
};

// A reader of SOURCE, at the start of it.
void reader_init(ArchiveReader* reader, ArchiveSource source);
uint32_t reader_read(ArchiveReader* reader, void* dest, uint32_t count);
// 0 when the source moved to OFFSET.
int reader_seek(ArchiveReader* reader, int32_t offset);

// Finds the archive (at the start of the source, or by a scan of the bytes after its first 7) and reads
// its whole main header. Returns archive_kind: 0 none, 1 at the start, 2 a volume, 3 inside a longer file.
int32_t open_archive(ArchiveReader* reader);

// Reads the header of the next block (from walk_at on) and moves walk_at past the block and its data.
// WALK_DAMAGED leaves the damaged header's fields in file_header (and, for a file header, its name).
int walk_next(ArchiveReader* reader, int flags);

// Where the data of the block read last begins, and its size.
int32_t block_data_start(const ArchiveReader* reader);

// Checks the header whose first HAVE bytes are in BYTES (the source stands right after them) against STORED:
// the low 16 bits of the CRC-32 of the header from its type byte on. Archivers differ in what it covers,
// and each of these counts: the first SHORT_END bytes only (older ones leave a comment after the fixed part
// and name out), the whole header of WHOLE_END bytes, or the header and the data up to DATA_END (old
// sub-blocks); 0 turns a reading off. The bytes past HAVE are read from the source, once. *WHOLE gets the
// checksum of the whole header (0 when it was cut).
int32_t check_header(ArchiveReader* reader, const uint8_t* bytes, uint32_t have, uint16_t stored,
                     uint32_t short_end, uint32_t whole_end, uint32_t data_end, uint16_t* whole);
