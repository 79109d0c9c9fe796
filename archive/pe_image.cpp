// Reading a program's PE headers for its checksum field and its certificate table.
#include "archive/pe_image.h"

#include <string.h>

namespace {

// Widened to 32 bits so callers can shift and combine the halves without overflow.
uint32_t u16_at(const uint8_t* bytes) {
    return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8;
}

uint32_t u32_at(const uint8_t* bytes) {
    return u16_at(bytes) | u16_at(bytes + 2) << 16;
}

// Up to COUNT bytes at OFFSET: the number there are.
uint32_t read_some(ArchiveSource source, uint32_t offset, uint8_t* dest, uint32_t count) {
    // Offsets above 0x7FFFFFFF cannot be passed to the signed seek, and a source without seek
    // yields no bytes.
    if (offset > 0x7FFFFFFFu || !source.seek || source.seek(source.context, (int32_t)offset) != 0)
        return 0;
    uint32_t have = 0;
    while (have < count) {
        uint32_t got = source.read(source.context, dest + have, count - have);
        // A zero read ends the loop at end of file, and a read that claims more than was asked
        // stops it too, so have never exceeds count.
        if (got == 0 || got > count - have)
            break;
        have += got;
    }
    return have;
}

// COUNT bytes at OFFSET, all of them or false.
bool read_at(ArchiveSource source, uint32_t offset, uint8_t* dest, uint32_t count) {
    return read_some(source, offset, dest, count) == count;
}

// Whether the byte at AT belongs to the 4-byte CheckSum field at CHECKSUM_AT (-1: none).
bool in_field(uint32_t at, int32_t checksum_at) {
    // The unsigned subtraction makes one test of both bounds: bytes before the field wrap to a
    // large value and fail it.
    return checksum_at >= 0 && at - (uint32_t)checksum_at < 4;
}

int rewind_and_return(ArchiveSource source, int result) {
    // Each result path leaves the source at offset 0, so callers can read it from the start
    // afterwards.
    if (source.seek)
        source.seek(source.context, 0);
    return result;
}

}  // namespace

// Returns 1 when the file has no MZ or PE signature and 0 otherwise; a 0 may still leave either
// field at -1 when the optional header is too short or its magic unknown.
int read_pe_layout(ArchiveSource source, PeLayout* layout) {
    layout->checksum_at = -1;
    layout->security_at = -1;
    uint8_t mz[PE_SIGNATURE_AT + 4];
    if (!read_at(source, 0, mz, sizeof mz) || mz[0] != 'M' || mz[1] != 'Z')
        return rewind_and_return(source, 1);
    // The DOS header's pointer to the PE signature.
    const uint32_t pe = u32_at(mz + PE_SIGNATURE_AT);
    // Signature, COFF header and the optional header as far as the data directories reach.
    enum { PE32_PLUS_DIRECTORIES_AT = PE_DIRECTORY_COUNT_AT_PE32_PLUS + 4 };
    // Sized for the larger PE32+ layout up to the end of the security directory entry, so a PE32
    // header fits as well.
    uint8_t head[PE_OPTIONAL_HEADER_AT + PE32_PLUS_DIRECTORIES_AT + (PE_SECURITY_DIRECTORY + 1) * PE_DIRECTORY_SIZE];
    memset(head, 0, sizeof head);
    // The bound on pe keeps pe plus the whole buffer inside the signed range, so the offsets later
    // stored as int32_t stay non-negative.
    if (pe > 0x7FFFFFFFu - sizeof head || !read_at(source, pe, head, PE_OPTIONAL_HEADER_AT) ||
        memcmp(head, "PE\0\0", 4) != 0)
        return rewind_and_return(source, 1);
    const uint32_t optional_size = u16_at(head + PE_OPTIONAL_SIZE_AT);
    // A field counts when the optional header holds it and the file has it.
    const uint32_t want = optional_size < sizeof head - PE_OPTIONAL_HEADER_AT ? optional_size
                                                                               : (uint32_t)sizeof head - PE_OPTIONAL_HEADER_AT;
    const uint32_t have = read_some(source, pe + PE_OPTIONAL_HEADER_AT, head + PE_OPTIONAL_HEADER_AT, want);
    const uint8_t* optional = head + PE_OPTIONAL_HEADER_AT;
    const uint32_t magic = u16_at(optional);
    // An unknown magic means a PE file with no usable fields, hence result 0 with both fields at
    // -1.
    if (have < 2 || (magic != PE_MAGIC_PE32 && magic != PE_MAGIC_PE32_PLUS))
        return rewind_and_return(source, 0);
    if (have >= PE_CHECKSUM_AT + 4)
        layout->checksum_at = (int32_t)(pe + PE_OPTIONAL_HEADER_AT + PE_CHECKSUM_AT);
    const uint32_t count_at = magic == PE_MAGIC_PE32 ? PE_DIRECTORY_COUNT_AT_PE32 : PE_DIRECTORY_COUNT_AT_PE32_PLUS;
    const uint32_t security_at = count_at + 4 + PE_SECURITY_DIRECTORY * PE_DIRECTORY_SIZE;
    // The directory count must reach past the security entry's index, and the bytes up to that
    // entry's end must have been read.
    if (have >= security_at + PE_DIRECTORY_SIZE && u32_at(optional + count_at) > PE_SECURITY_DIRECTORY)
        layout->security_at = (int32_t)(pe + PE_OPTIONAL_HEADER_AT + security_at);
    return rewind_and_return(source, 0);
}

// Returns the state it also stores in TABLE, except on the first two failures, which leave state
// at CERTIFICATES_NONE.
int32_t find_certificate_table(ArchiveSource source, CertificateTable* table) {
    table->state = CERTIFICATES_NONE;
    table->offset = 0;
    table->size = 0;
    PeLayout layout;
    if (read_pe_layout(source, &layout) != 0 || layout.security_at < 0)
        return CERTIFICATES_NONE;
    uint8_t directory[PE_DIRECTORY_SIZE];
    if (!read_at(source, (uint32_t)layout.security_at, directory, sizeof directory))
        return rewind_and_return(source, CERTIFICATES_NONE);
    table->offset = u32_at(directory);
    table->size = u32_at(directory + 4);
    // Both zero means the file has no certificates; only one zero is a broken entry.
    if (table->offset == 0 && table->size == 0)
        return table->state = rewind_and_return(source, CERTIFICATES_NONE);
    if (table->offset == 0 || table->size == 0)
        return table->state = rewind_and_return(source, CERTIFICATES_HALF_EMPTY);
    // The file is read with signed 32-bit offsets; its last byte must be there.
    uint8_t last;
    // The 64-bit sum keeps offset plus size from wrapping, and reading the last byte proves the
    // file reaches the table's end.
    if ((uint64_t)table->offset + table->size > 0x7FFFFFFFu ||
        !read_at(source, table->offset + table->size - 1, &last, 1))
        return table->state = rewind_and_return(source, CERTIFICATES_PAST_END);
    // The first entry: its length within the table, and an Authenticode signature.
    uint8_t entry[CERTIFICATE_HEADER_SIZE];
    // table->size is tested first, so a table shorter than one entry header is refused without
    // reading it.
    if (table->size < CERTIFICATE_HEADER_SIZE || !read_at(source, table->offset, entry, sizeof entry) ||
        u32_at(entry) < CERTIFICATE_HEADER_SIZE || u32_at(entry) > table->size ||
        u16_at(entry + 4) != CERTIFICATE_REVISION || u16_at(entry + 6) != CERTIFICATE_TYPE_PKCS_SIGNED)
        return table->state = rewind_and_return(source, CERTIFICATES_NOT_A_TABLE);
    return table->state = rewind_and_return(source, CERTIFICATES_FOUND);
}

ArchiveSource setup_archive_source(ArchiveSource whole, SetupSource* setup) {
    // Without a found table the whole file is the source; with one, the source ends where the
    // certificate table begins.
    if (find_certificate_table(whole, &setup->certificates) != CERTIFICATES_FOUND)
        return whole;
    setup->before_certificates.inner = whole;
    // The offset fits in int32_t because find_certificate_table refuses a table that ends past
    // 0x7FFFFFFF.
    setup->before_certificates.end = (int32_t)setup->certificates.offset;
    return bounded_source(&setup->before_certificates);
}

// Adds little-endian 16-bit words, an odd last byte as a low byte; every chunk but the last must
// have an even length or later words would be misaligned.
uint64_t pe_checksum_add(uint64_t sum, const uint8_t* bytes, uint32_t count) {
    uint32_t i = 0;
    for (; i + 1 < count; i += 2)
        sum += u16_at(bytes + i);
    if (i < count)
        sum += bytes[i];
    return sum;
}

uint32_t pe_checksum_end(uint64_t sum, uint32_t file_length) {
    // Folds carries back into 16 bits: 0x1FFFF becomes 0xFFFF + 1 = 0x10000, then 0 + 1 = 1; the
    // file length is added last.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return (uint32_t)sum + file_length;
}

// The same sum in one pass with the four CheckSum bytes read as zero; checksum_at -1 sums every
// byte.
uint32_t pe_checksum_of(const uint8_t* bytes, uint32_t size, int32_t checksum_at) {
    uint64_t sum = 0;
    for (uint32_t i = 0; i < size; i += 2) {
        uint32_t low = in_field(i, checksum_at) ? 0 : bytes[i];
        // An odd size gives the last word a zero high byte.
        uint32_t high = i + 1 >= size || in_field(i + 1, checksum_at) ? 0 : bytes[i + 1];
        sum += low | high << 8;
    }
    return pe_checksum_end(sum, size);
}
