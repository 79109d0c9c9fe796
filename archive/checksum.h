// Data and header checksums: CRC-32 (reflected polynomial 0xEDB88320) and the 16-bit rotate-and-add sum of
// the old format. Plain functions over constant tables: nothing to set up, usable from any side.
#pragma once
#include <stdint.h>

enum { CHECKSUM_SUM16 = 1, CHECKSUM_CRC32 = 2 };

// CRC-32 of DATA continued from CRC; neither seeds nor complements (0xFFFFFFFF in, ~ out is the standard).
// Runs on carry-less multiplication where the processor has it (chosen at run time), on 512-bit vectors
// where it has those, else by tables.
uint32_t crc32_update(uint32_t crc, const uint8_t* data, uint32_t count);
// The same without 512-bit vectors: what processors before them run.
uint32_t crc32_update_narrow(uint32_t crc, const uint8_t* data, uint32_t count);
// Whether crc32_update runs on 512-bit vectors on this processor.
bool crc32_has_wide_way();
// The same by tables alone: what processors without carry-less multiplication run.
uint32_t crc32_update_by_table(uint32_t crc, const uint8_t* data, uint32_t count);
uint16_t sum16_update(uint16_t sum, const uint8_t* data, uint32_t count);
// KIND CHECKSUM_SUM16 runs the 16-bit sum over the low half of VALUE; every other kind CRC-32.
uint32_t update_checksum(uint32_t value, const uint8_t* data, uint32_t count, int kind);
// A block header's checksum: the low 16 bits of the CRC-32 of the header from its type byte on.
uint16_t header_checksum(const uint8_t* from_type, uint32_t count);
