// RAR 2.x archive layout: the constants shared by the reader, the builder and the tests. The header
// layouts are written out once, here (field offsets) and in archive/headers.cpp (the codec).
#pragma once
#include <stdint.h>

enum {
    MARKER_SIZE = 7,               // "Rar!" 0x1A 0x07 0x00
    OLD_MARKER_SIZE = 4,           // "RE~^"
    RAR5_MARKER_SIZE = 8,          // "Rar!" 0x1A 0x07 0x01 0x00: RAR 5, which is not read
    MAIN_HEADER_SIZE = 13,         // fixed part of a main header
    FILE_HEADER_SIZE = 32,         // fixed part of a file header; the walk reads every block this way
    BLOCK_PREFIX_SIZE = 7,         // crc, type, flags, size: common to every block
    BLOCK_DATA_SIZE_SIZE = 4,      // the data size after the prefix of a block with BLOCK_FLAG_HAS_DATA
    MAX_NAME = 259,                // longest entry name kept; buffers are MAX_NAME + 1

    SCAN_BUFFER_SIZE = 250000,     // the locator's scan buffer
    SCAN_READ_SIZE = 249999,       // bytes scanned after the first 7
    SFX_TAG_OFFSET = 28,           // "RSFX" at file offsets 28..31 allows the old marker

    // Block types.
    BLOCK_MARKER = 0x72,
    BLOCK_MAIN = 0x73,
    BLOCK_FILE = 0x74,
    BLOCK_OLD_COMMENT = 0x75,
    BLOCK_OLD_AUTHENTICITY = 0x76,
    BLOCK_SUB = 0x77,
    BLOCK_RECOVERY = 0x78,
    BLOCK_AUTHENTICITY = 0x79,
    BLOCK_SERVICE = 0x7A,
    BLOCK_END = 0x7B,

    MAIN_FLAG_VOLUME = 0x0001,
    MAIN_FLAG_SOLID = 0x0008,
    MAIN_FLAG_ENCRYPTED_HEADERS = 0x0080,  // every block after the main header is encrypted

    FILE_FLAG_SPLIT_BEFORE = 0x0001,
    FILE_FLAG_SPLIT_AFTER = 0x0002,
    FILE_FLAG_ENCRYPTED = 0x0004,
    FILE_FLAG_SOLID = 0x0010,
    FILE_FLAG_DICT_MASK = 0x00E0,  // dictionary size; 0xE0 marks a directory
    FILE_FLAG_DIRECTORY = 0x00E0,
    FILE_FLAG_DICT_1M = 0x0080,    // what our builder writes: 1 MiB dictionary
    BLOCK_FLAG_HAS_DATA = 0x8000,
    BLOCK_FLAG_SKIPPABLE = 0x4000, // a block a reader that does not know its type passes over

    HOST_MSDOS = 0,
    HOST_OS2 = 1,
    HOST_WIN32 = 2,
    HOST_UNIX = 3,

    METHOD_STORED = 0x30,          // '0'
    METHOD_BEST = 0x35,            // '5': what our builder writes for compressed entries

    UNP_VER_MIN = 13,
    UNP_VER_LZ_MIN = 16,           // 13..15 are the older coding, not decoded
    UNP_VER_MAX = 20,

    ATTR_READONLY = 0x01,
    ATTR_VOLUME_LABEL = 0x08,
    ATTR_DIRECTORY = 0x10,
    ATTR_ARCHIVE = 0x20,

    ARCHIVE_FORMAT_OLD = 1,
    ARCHIVE_FORMAT_RAR2 = 2,

    ARCHIVE_KIND_NONE = 0,
    ARCHIVE_KIND_AT_START = 1,
    ARCHIVE_KIND_VOLUME = 2,
    ARCHIVE_KIND_EMBEDDED = 3,

    // Where the fields lie, from the start of a block. Every block begins with the prefix.
    AT_HEAD_CRC = 0,
    AT_HEAD_TYPE = 2,
    AT_HEAD_FLAGS = 3,
    AT_HEAD_SIZE = 5,
    // Main header.
    AT_MAIN_RESERVED1 = 7,
    AT_MAIN_RESERVED2 = 9,
    // File header (and the data size of any block with BLOCK_FLAG_HAS_DATA).
    AT_PACK_SIZE = 7,
    AT_UNP_SIZE = 11,
    AT_HOST_OS = 15,
    AT_FILE_CRC = 16,
    AT_FILE_TIME = 20,
    AT_UNP_VER = 24,
    AT_METHOD = 25,
    AT_NAME_SIZE = 26,
    AT_FILE_ATTR = 28,
};

// The codes above in words, for listings and messages (archive/code_texts.cpp).
const char* block_type_text(uint8_t type);    // "file", "end of archive", ...; "unknown"
const char* host_text(uint8_t host);           // "Win32", ...; "other"
const char* method_text(uint8_t method);       // "stored" ... "best"; null for a method no archiver writes
const char* archive_kind_text(int32_t kind);   // "at the start of the file", ...; "none"

// Markers are kept as the first byte 'R' and the rest apart, so that the setup stub, which carries this
// code, never contains the marker sequence itself: the locator would find the stub instead of the archive.
enum { MARKER_FIRST = 0x52 };
static const uint8_t kRarMarkerTail[MARKER_SIZE - 1] = {0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
static const uint8_t kOldMarkerTail[OLD_MARKER_SIZE - 1] = {0x45, 0x7E, 0x5E};
static const uint8_t kRar5MarkerTail[RAR5_MARKER_SIZE - 1] = {0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
static const uint8_t kSfxTag[4] = {'R', 'S', 'F', 'X'};

// The code page of the entry names, which the archive itself cannot say. mksetup writes it into a record
// of the stub, the one that begins with NAMES_PAGE_TAG (the stub carries exactly one), so that the archive
// stays as every reader knows it. The stub as built says NAMES_PAGE_UNKNOWN: an archive of another
// archiver, whose names are read in the system's page.
#define NAMES_PAGE_TAG "ZUNO names page"
enum {
    NAMES_PAGE_TAG_SIZE = sizeof NAMES_PAGE_TAG,   // its terminating zero included
    NAMES_PAGE_UNKNOWN = 0,
    NAMES_PAGE_ASCII = 20127,                      // US-ASCII: names of ASCII characters only
    NAMES_PAGE_1252 = 1252,                        // Windows-1252, Western European
};
struct NamesPageRecord {
    char tag[NAMES_PAGE_TAG_SIZE];
    uint32_t page;                                 // little-endian
};
