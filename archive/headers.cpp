/*
 * Converts the archive's header records between their little-endian bytes and the MainHeader,
 * FileHeader and BlockHeader structs, placing every field at the AT_ offsets of format.h. Each
 * encode_ function writes each field where the matching decode_ function reads it. block_of,
 * block_data_size and next_block_after give the walk one view of any block, whatever its type.
 * seal_header fills the crc field from the bytes after it, so it runs after everything else is
 * encoded.
 */
#include "archive/headers.h"

#include "archive/checksum.h"

namespace {

// Little-endian: the first byte is the low one, so bytes 0x34 0x12 give 0x1234.
uint16_t get16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }

uint32_t get32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

void put16(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

// Low half first, so 0x12345678 is written as 78 56 34 12.
void put32(uint8_t* p, uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

// Two's-complement wrap of a 32-bit sum, without relying on a narrowing conversion.
int32_t wrap_to_int32(uint32_t value) {
    if (value <= 0x7FFFFFFFu)
        return (int32_t)value;
    // For values above 0x7FFFFFFF, ~value fits in int32_t; 0xFFFFFFFE gives ~value 1 and a result
    // of -1 - 1 = -2.
    return -(int32_t)(~value) - 1;
}

}  // namespace

// Checks neither the block type nor the checksum; the caller compares head_crc itself.
void decode_main_header(const uint8_t* b, MainHeader* h) {
    h->head_crc = get16(b + AT_HEAD_CRC);
    h->head_type = b[AT_HEAD_TYPE];
    h->head_flags = get16(b + AT_HEAD_FLAGS);
    h->head_size = get16(b + AT_HEAD_SIZE);
    h->reserved1 = get16(b + AT_MAIN_RESERVED1);
    h->reserved2 = get32(b + AT_MAIN_RESERVED2);
}

void encode_main_header(const MainHeader& h, uint8_t* b) {
    put16(b + AT_HEAD_CRC, h.head_crc);
    b[AT_HEAD_TYPE] = h.head_type;
    put16(b + AT_HEAD_FLAGS, h.head_flags);
    put16(b + AT_HEAD_SIZE, h.head_size);
    put16(b + AT_MAIN_RESERVED1, h.reserved1);
    put32(b + AT_MAIN_RESERVED2, h.reserved2);
}

// Only the fixed part is read; the name_size bytes of the name that follow are left to the caller.
void decode_file_header(const uint8_t* b, FileHeader* h) {
    h->head_crc = get16(b + AT_HEAD_CRC);
    h->head_type = b[AT_HEAD_TYPE];
    h->head_flags = get16(b + AT_HEAD_FLAGS);
    h->head_size = get16(b + AT_HEAD_SIZE);
    h->pack_size = get32(b + AT_PACK_SIZE);
    h->unp_size = get32(b + AT_UNP_SIZE);
    h->host_os = b[AT_HOST_OS];
    h->file_crc = get32(b + AT_FILE_CRC);
    h->file_time = get32(b + AT_FILE_TIME);
    h->unp_ver = b[AT_UNP_VER];
    h->method = b[AT_METHOD];
    h->name_size = get16(b + AT_NAME_SIZE);
    h->file_attr = get32(b + AT_FILE_ATTR);
}

void encode_file_header(const FileHeader& h, uint8_t* b) {
    put16(b + AT_HEAD_CRC, h.head_crc);
    b[AT_HEAD_TYPE] = h.head_type;
    put16(b + AT_HEAD_FLAGS, h.head_flags);
    put16(b + AT_HEAD_SIZE, h.head_size);
    put32(b + AT_PACK_SIZE, h.pack_size);
    put32(b + AT_UNP_SIZE, h.unp_size);
    b[AT_HOST_OS] = h.host_os;
    put32(b + AT_FILE_CRC, h.file_crc);
    put32(b + AT_FILE_TIME, h.file_time);
    b[AT_UNP_VER] = h.unp_ver;
    b[AT_METHOD] = h.method;
    put16(b + AT_NAME_SIZE, h.name_size);
    put32(b + AT_FILE_ATTR, h.file_attr);
}

// pack_size lies at AT_PACK_SIZE, the offset of every block's data size, so a file header reads as
// a block header unchanged.
BlockHeader block_of(const FileHeader& h) {
    BlockHeader b;
    b.head_crc = h.head_crc;
    b.head_type = h.head_type;
    b.head_flags = h.head_flags;
    b.head_size = h.head_size;
    b.data_size = h.pack_size;
    return b;
}

// Without BLOCK_FLAG_HAS_DATA, bytes 7 to 10 are left as they were and only the prefix is counted.
uint32_t encode_block_header(const BlockHeader& h, uint8_t* b) {
    put16(b + AT_HEAD_CRC, h.head_crc);
    b[AT_HEAD_TYPE] = h.head_type;
    put16(b + AT_HEAD_FLAGS, h.head_flags);
    put16(b + AT_HEAD_SIZE, h.head_size);
    if (!(h.head_flags & BLOCK_FLAG_HAS_DATA))
        return BLOCK_PREFIX_SIZE;
    put32(b + AT_PACK_SIZE, h.data_size);
    return BLOCK_PREFIX_SIZE + BLOCK_DATA_SIZE_SIZE;
}

// A data_size left in the struct is ignored when the flag is clear, so it never moves the walk.
uint32_t block_data_size(const BlockHeader& h) {
    return (h.head_flags & BLOCK_FLAG_HAS_DATA) ? h.data_size : 0;
}

// The sum is unsigned so it wraps instead of overflowing: start 100, head_size 40 and data 60 give
// 200, while a huge data size can wrap to at or before the start.
int32_t next_block_after(int32_t block_start, const BlockHeader& h) {
    return wrap_to_int32((uint32_t)block_start + h.head_size + block_data_size(h));
}

void seal_header(uint8_t* header, uint32_t size) {
    if (size < BLOCK_PREFIX_SIZE)
        return;
    // The checksum covers size - 2 bytes, from the type field to the end of the header.
    put16(header + AT_HEAD_CRC, header_checksum(header + AT_HEAD_TYPE, size - AT_HEAD_TYPE));
}

uint32_t attributes_for_flags(uint16_t head_flags) {
    // Only the dictionary value 0xE0 marks a folder; flags 0x0080, a 1 MiB dictionary, give
    // ATTR_ARCHIVE.
    return (head_flags & FILE_FLAG_DICT_MASK) == FILE_FLAG_DIRECTORY ? ATTR_DIRECTORY : ATTR_ARCHIVE;
}

void adjust_attributes(FileHeader* h) {
    // MS-DOS, OS/2 and Win32 entries keep the attributes they carry.
    if (h->host_os >= HOST_UNIX)
        h->file_attr = attributes_for_flags(h->head_flags);
}
