// The header codec: the archive's header records, decoded from and encoded to their bytes. The reader, the
// compressor and the test builders all go through it, so the layout exists once.
#pragma once
#include <stdint.h>

#include "archive/format.h"

struct MainHeader {
    uint16_t head_crc;
    uint8_t head_type;
    uint16_t head_flags;
    uint16_t head_size;
    uint16_t reserved1;
    uint32_t reserved2;
};

struct FileHeader {
    uint16_t head_crc;
    uint8_t head_type;
    uint16_t head_flags;
    uint16_t head_size;
    uint32_t pack_size;
    uint32_t unp_size;
    uint8_t host_os;
    uint32_t file_crc;
    uint32_t file_time;   // DOS time in the low 16 bits, DOS date in the high 16 bits
    uint8_t unp_ver;
    uint8_t method;
    uint16_t name_size;
    uint32_t file_attr;
};

// The fields every block has, and the size of its data (pack_size of a file header).
struct BlockHeader {
    uint16_t head_crc;
    uint8_t head_type;
    uint16_t head_flags;
    uint16_t head_size;
    uint32_t data_size;
};

void decode_main_header(const uint8_t* bytes, MainHeader* header);        // MAIN_HEADER_SIZE bytes
void encode_main_header(const MainHeader& header, uint8_t* bytes);
void decode_file_header(const uint8_t* bytes, FileHeader* header);        // FILE_HEADER_SIZE bytes
void encode_file_header(const FileHeader& header, uint8_t* bytes);
BlockHeader block_of(const FileHeader& header);
// The prefix, and the data size when the flags announce data. Returns the bytes written (7 or 11).
uint32_t encode_block_header(const BlockHeader& header, uint8_t* bytes);

// Where the block's data begins, how many bytes it has, and where the next block begins (32-bit wrap, as
// the walk computes it; not beyond the start means the header is damaged).
uint32_t block_data_size(const BlockHeader& header);
int32_t next_block_after(int32_t block_start, const BlockHeader& header);

// Writes the checksum of the SIZE header bytes at HEADER (from its crc field on) into its first two bytes.
void seal_header(uint8_t* header, uint32_t size);

// Attributes of a file entry from a system without Windows attributes: a folder or a file.
uint32_t attributes_for_flags(uint16_t head_flags);
// host_os 3 or above: the attributes follow the flags, so that Unix permission bits never reach the disk.
void adjust_attributes(FileHeader* header);
