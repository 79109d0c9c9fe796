// Hand-made Windows program images for tests: the headers a setup stub has, an archive behind them, and a
// certificate table appended as a signing tool appends it.
//
//   pe_bytes::Bytes image = pe_bytes::program(512);            // PE32 headers, zeros up to 512 bytes
//   archive_bytes::append(image, archive);
//   pe_bytes::sign(image, 0, pe_bytes::payload(600));          // no padding, one Authenticode entry
//
// No gtest dependency, so both test programs can use it.
#pragma once
#include <stdint.h>

#include "archive/pe_image.h"
#include "tests/common/archive_bytes.h"

namespace pe_bytes {

typedef archive_bytes::Bytes Bytes;

const uint32_t kPeAt = 0x40;                 // the PE signature right after the MZ header
const uint32_t kOptionalAt = kPeAt + PE_OPTIONAL_HEADER_AT;

inline void put16_at(Bytes& b, size_t at, uint32_t v) {
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
}
inline void put32_at(Bytes& b, size_t at, uint32_t v) {
    put16_at(b, at, v);
    put16_at(b, at + 2, v >> 16);
}
inline uint32_t u32_at(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

// Where the security directory lies in a program() image (DIRECTORIES > 4).
inline size_t security_at(bool pe32_plus) {
    return kOptionalAt + (pe32_plus ? PE_DIRECTORY_COUNT_AT_PE32_PLUS : PE_DIRECTORY_COUNT_AT_PE32) + 4 +
           PE_SECURITY_DIRECTORY * PE_DIRECTORY_SIZE;
}
inline size_t checksum_at() { return kOptionalAt + PE_CHECKSUM_AT; }

// An MZ header pointing at the PE signature, a COFF header and a PE32 (or PE32+) optional header with
// DIRECTORIES data directories, all empty; zero bytes up to SIZE.
inline Bytes program(size_t size, bool pe32_plus = false, uint32_t directories = 16) {
    const uint32_t optional_size = (pe32_plus ? PE_DIRECTORY_COUNT_AT_PE32_PLUS : PE_DIRECTORY_COUNT_AT_PE32) + 4 +
                                   16 * PE_DIRECTORY_SIZE;
    Bytes b(size < kOptionalAt + optional_size ? kOptionalAt + optional_size : size, 0);
    b[0] = 'M';
    b[1] = 'Z';
    put32_at(b, PE_SIGNATURE_AT, kPeAt);
    b[kPeAt] = 'P';
    b[kPeAt + 1] = 'E';
    put16_at(b, kPeAt + 4, pe32_plus ? 0x8664 : 0x14C);        // machine
    put16_at(b, kPeAt + PE_OPTIONAL_SIZE_AT, optional_size);
    put16_at(b, kPeAt + 22, 0x0102);                           // an executable image
    put16_at(b, kOptionalAt, pe32_plus ? PE_MAGIC_PE32_PLUS : PE_MAGIC_PE32);
    put32_at(b, kOptionalAt + (pe32_plus ? PE_DIRECTORY_COUNT_AT_PE32_PLUS : PE_DIRECTORY_COUNT_AT_PE32), directories);
    return b;
}

inline bool is_pe32_plus(const Bytes& image) {
    return image[kOptionalAt] == (PE_MAGIC_PE32_PLUS & 0xFF) && image[kOptionalAt + 1] == (PE_MAGIC_PE32_PLUS >> 8);
}

inline void set_security(Bytes& image, uint32_t offset, uint32_t size) {
    size_t at = security_at(is_pe32_plus(image));
    put32_at(image, at, offset);
    put32_at(image, at + 4, size);
}

// SIZE bytes of what a signature holds (DER data, here a counting pattern).
inline Bytes payload(size_t size) {
    Bytes b(size);
    for (size_t i = 0; i < size; i++)
        b[i] = (uint8_t)(0x30 + i % 7);
    return b;
}

// A certificate table of one Authenticode entry carrying PAYLOAD, padded to 8 bytes.
inline Bytes certificate_table(const Bytes& payload) {
    Bytes table;
    archive_bytes::put32(table, CERTIFICATE_HEADER_SIZE + (uint32_t)payload.size());
    archive_bytes::put16(table, CERTIFICATE_REVISION);
    archive_bytes::put16(table, CERTIFICATE_TYPE_PKCS_SIGNED);
    archive_bytes::append(table, payload);
    while (table.size() % CERTIFICATE_ALIGNMENT)
        table.push_back(0);
    return table;
}

// Appends PADDING zero bytes and the certificate table carrying PAYLOAD, and points the security
// directory at the table.
inline void sign(Bytes& image, size_t padding, const Bytes& payload) {
    image.insert(image.end(), padding, 0);
    const uint32_t offset = (uint32_t)image.size();
    archive_bytes::append(image, certificate_table(payload));
    set_security(image, offset, (uint32_t)image.size() - offset);
}

// A signature's payload whose bytes a walk that went on into the table would take for a sound stored file
// entry ENTRY: the table's first 8 bytes read as a block header of 514 bytes without data.
inline Bytes payload_with_entry(const archive_bytes::FileEntry& entry) {
    enum { WALK_LANDS_AT = 0x0202 };  // revision 0x0200 and type 2, read as the header size
    Bytes b = payload(WALK_LANDS_AT - CERTIFICATE_HEADER_SIZE);
    archive_bytes::append_file(b, entry);
    archive_bytes::append(b, payload(100));
    return b;
}

}  // namespace pe_bytes
