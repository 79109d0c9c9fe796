// The archive's codes in words, for mksetup's listings and messages. A file of their own: the setup shows
// none of them, and the texts of a file it links stay in the stub even where their functions go.
#include "archive/format.h"
#include "archive/pe_image.h"

const char* archive_kind_text(int32_t kind) {
    switch (kind) {
    case ARCHIVE_KIND_AT_START: return "at the start of the file";
    case ARCHIVE_KIND_VOLUME: return "a volume of a multi-volume set";
    case ARCHIVE_KIND_EMBEDDED: return "inside a longer file";
    default: return "none";
    }
}

const char* block_type_text(uint8_t type) {
    switch (type) {
    case BLOCK_MARKER: return "marker";
    case BLOCK_MAIN: return "main header";
    case BLOCK_FILE: return "file";
    case BLOCK_OLD_COMMENT: return "old comment";
    case BLOCK_OLD_AUTHENTICITY: return "old authenticity";
    case BLOCK_SUB: return "sub-block";
    case BLOCK_RECOVERY: return "recovery record";
    case BLOCK_AUTHENTICITY: return "authenticity";
    case BLOCK_SERVICE: return "service block";
    case BLOCK_END: return "end of archive";
    default: return "unknown";
    }
}

const char* method_text(uint8_t method) {
    switch (method) {
    case METHOD_STORED: return "stored";
    case 0x31: return "fastest";
    case 0x32: return "fast";
    case 0x33: return "normal";
    case 0x34: return "good";
    case METHOD_BEST: return "best";
    default: return nullptr;
    }
}

const char* host_text(uint8_t host) {
    switch (host) {
    case HOST_MSDOS: return "MS-DOS";
    case HOST_OS2: return "OS/2";
    case HOST_WIN32: return "Win32";
    case HOST_UNIX: return "Unix";
    default: return "other";
    }
}

const char* certificate_state_text(int32_t state) {
    switch (state) {
    case CERTIFICATES_HALF_EMPTY: return "one of the two is zero";
    case CERTIFICATES_PAST_END: return "it would reach past the end of the file";
    case CERTIFICATES_NOT_A_TABLE: return "no certificate table begins there";
    default: return "";
    }
}
