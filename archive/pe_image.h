// What a signed setup needs of its own program headers: where the PE checksum lies and where the
// certificate table begins that a signing tool appends after the archive. The setup's walk, mksetup's list
// and test, and the builder read them here, so that they agree on where the archive's bytes end.
#pragma once
#include <stdint.h>

#include "archive/stream.h"

enum {
    PE_SIGNATURE_AT = 0x3C,           // e_lfanew: where the MZ header says the PE header begins
    PE_OPTIONAL_HEADER_AT = 24,       // from the PE signature: 4 signature bytes and the 20-byte COFF header
    PE_OPTIONAL_SIZE_AT = 20,         // from the PE signature: SizeOfOptionalHeader (16 bits)
    PE_MAGIC_PE32 = 0x10B,
    PE_MAGIC_PE32_PLUS = 0x20B,
    PE_CHECKSUM_AT = 64,              // from the optional header, in both forms
    PE_DIRECTORY_COUNT_AT_PE32 = 92,  // NumberOfRvaAndSizes
    PE_DIRECTORY_COUNT_AT_PE32_PLUS = 108,
    PE_DIRECTORY_SIZE = 8,            // a data directory: file offset (for the security one) and size
    PE_SECURITY_DIRECTORY = 4,        // the certificate table's entry
    CERTIFICATE_ALIGNMENT = 8,        // the table and each entry in it start 8-byte aligned
    CERTIFICATE_HEADER_SIZE = 8,      // an entry's length (32 bits), revision and type (16 bits each)
    CERTIFICATE_REVISION = 0x0200,
    CERTIFICATE_TYPE_PKCS_SIGNED = 0x0002,  // an Authenticode signature
};

// Where the fields lie in a program's file; -1 for a field its headers do not have.
struct PeLayout {
    int32_t checksum_at;   // the optional header's CheckSum (32 bits)
    int32_t security_at;   // the security directory: the certificate table's file offset and size (32 bits each)
};

// Fills LAYOUT from the headers SOURCE carries. 0 for a PE program (an MZ header pointing at a PE
// signature), 1 for anything else (both fields -1). Leaves the source at its start.
int read_pe_layout(ArchiveSource source, PeLayout* layout);

enum CertificateState {
    CERTIFICATES_NONE = 0,       // not a PE program, no security directory, or an empty one: not signed
    CERTIFICATES_FOUND,          // a certificate table of SIZE bytes at OFFSET, within the file
    CERTIFICATES_HALF_EMPTY,     // the directory gives an offset without a size or a size without an offset
    CERTIFICATES_PAST_END,       // the table would reach past the end of the file
    CERTIFICATES_NOT_A_TABLE,    // no certificate entry begins at OFFSET (it points into other data)
};
// What is wrong with a security directory of a damaged state, in words: "one of the two is zero", ...; ""
// for CERTIFICATES_NONE and CERTIFICATES_FOUND.
const char* certificate_state_text(int32_t state);

struct CertificateTable {
    int32_t state;               // CertificateState
    uint32_t offset;             // as the security directory gives them
    uint32_t size;
};

// Reads the security directory of the program SOURCE carries and checks what it points at. Returns the
// state, which TABLE holds as well. Leaves the source at its start.
int32_t find_certificate_table(ArchiveSource source, CertificateTable* table);

// Where a setup's archive is read from: the whole file, or in a signed one its bytes before the certificate
// table, which would otherwise be walked as further blocks. The setup and mksetup read through it alike.
struct SetupSource {
    CertificateTable certificates;      // what find_certificate_table found in the whole file
    BoundedSource before_certificates;  // read through when the table was found
};
// The source to read the archive of the setup file WHOLE through; SETUP must last as long as it is read.
ArchiveSource setup_archive_source(ArchiveSource whole, SetupSource* setup);

// The PE checksum: the file's 16-bit little-endian words added with the carries folded back (the CheckSum
// field counting as zero; an odd last byte as a word of its own), plus the file's length. Fed in pieces,
// each of even length but the last, with the CheckSum field already zero.
uint64_t pe_checksum_add(uint64_t sum, const uint8_t* bytes, uint32_t count);
uint32_t pe_checksum_end(uint64_t sum, uint32_t file_length);
// The whole computation over bytes in memory: CHECKSUM_AT (or -1) names the field to count as zero.
uint32_t pe_checksum_of(const uint8_t* bytes, uint32_t size, int32_t checksum_at);
