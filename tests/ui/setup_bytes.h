// A setup's bytes for tests that make copies of it: reading and writing whole files, and the map of the
// archive it carries, read from its block headers.
#pragma once

#include <windows.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "archive/checksum.h"
#include "archive/format.h"

namespace ui {

typedef std::vector<uint8_t> Bytes;

inline bool read_bytes(const std::string& path, Bytes* out) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    out->clear();
    uint8_t buf[65536];
    DWORD got = 0;
    bool ok = true;
    while ((ok = ReadFile(h, buf, sizeof buf, &got, nullptr) != 0) && got)
        out->insert(out->end(), buf, buf + got);
    CloseHandle(h);
    return ok;
}

inline bool write_bytes(const std::string& path, const Bytes& bytes) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD put = 0;
    bool ok = bytes.empty() ||
              (WriteFile(h, bytes.data(), DWORD(bytes.size()), &put, nullptr) && put == bytes.size());
    return CloseHandle(h) && ok;
}

inline uint32_t get16(const Bytes& b, size_t at) {
    return b[at] | (uint32_t(b[at + 1]) << 8);
}
inline uint32_t get32(const Bytes& b, size_t at) {
    return get16(b, at) | (get16(b, at + 2) << 16);
}

// The archive in the setup, read from its block headers.
struct Entry {
    size_t header = 0;   // offset of the file header
    size_t data = 0;     // its packed data: data .. end
    size_t end = 0;
    std::string name;
    uint8_t method = 0;
};
struct ArchiveMap {
    size_t marker = 0;
    std::vector<Entry> entries;
};

// The first marker followed by a main header, as the setup finds it; then every block up to the end.
inline bool map_archive(const Bytes& s, ArchiveMap* out) {
    const uint8_t marker[MARKER_SIZE] = {MARKER_FIRST, kRarMarkerTail[0], kRarMarkerTail[1], kRarMarkerTail[2],
                                         kRarMarkerTail[3], kRarMarkerTail[4], kRarMarkerTail[5]};
    size_t at = 0;
    for (;; ++at) {
        if (at + MARKER_SIZE + MAIN_HEADER_SIZE > s.size())
            return false;
        if (memcmp(&s[at], marker, MARKER_SIZE) == 0 && s[at + MARKER_SIZE + AT_HEAD_TYPE] == BLOCK_MAIN)
            break;
    }
    out->marker = at;
    size_t block = at + MARKER_SIZE + get16(s, at + MARKER_SIZE + AT_HEAD_SIZE);
    while (block + BLOCK_PREFIX_SIZE <= s.size()) {
        uint32_t flags = get16(s, block + AT_HEAD_FLAGS), size = get16(s, block + AT_HEAD_SIZE);
        size_t data = block + size;
        size_t end = data + ((flags & BLOCK_FLAG_HAS_DATA) ? get32(s, block + AT_PACK_SIZE) : 0);
        if (size < BLOCK_PREFIX_SIZE || end > s.size())
            return false;
        if (s[block + AT_HEAD_TYPE] == BLOCK_FILE) {
            Entry e;
            e.header = block;
            e.data = data;
            e.end = end;
            e.name.assign(reinterpret_cast<const char*>(&s[block + FILE_HEADER_SIZE]),
                          get16(s, block + AT_NAME_SIZE));
            e.method = s[block + AT_METHOD];
            out->entries.push_back(e);
        }
        block = end;
    }
    return block == s.size() && !out->entries.empty();
}

// Sets the header checksum of the block at BLOCK to what its bytes give now (after a deliberate change).
inline void reseal_header(Bytes& s, size_t block) {
    uint16_t sum = header_checksum(&s[block + AT_HEAD_TYPE], get16(s, block + AT_HEAD_SIZE) - AT_HEAD_TYPE);
    s[block + AT_HEAD_CRC] = uint8_t(sum);
    s[block + AT_HEAD_CRC + 1] = uint8_t(sum >> 8);
}

}  // namespace ui
