#include "archive/checksum.h"

namespace {

// The byte-at-a-time table, a constant.
struct CrcTable {
    uint32_t t[256];
};

constexpr CrcTable make_crc_table() {
    CrcTable table{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int step = 0; step < 8; step++)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table.t[i] = c;
    }
    return table;
}

constexpr CrcTable kCrc = make_crc_table();
static_assert(kCrc.t[1] == 0x77073096u && kCrc.t[2] == 0xEE0E612Cu && kCrc.t[128] == 0xEDB88320u, "CRC-32 table");

// The byte table advanced by one to seven more zero bytes, for eight bytes per step. They are derived from
// the constant on first use, into zero-filled storage: as constants they would add 7 KiB to the setup stub,
// which has to stay within 64 KiB.
uint32_t crc_slice_storage[7][256];

bool fill_crc_slices() {
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = kCrc.t[i];
        for (int k = 0; k < 7; k++) {
            c = kCrc.t[c & 0xFF] ^ (c >> 8);
            crc_slice_storage[k][i] = c;
        }
    }
    return true;
}

const uint32_t (*crc_slices())[256] {
    static const bool filled = fill_crc_slices();  // once, before the first use
    (void)filled;
    return crc_slice_storage;
}

}  // namespace

uint32_t crc32_update(uint32_t crc, const uint8_t* data, uint32_t count) {
    const uint32_t* t0 = kCrc.t;
    if (count >= 8) {
        const uint32_t(*s)[256] = crc_slices();
        while (count >= 8) {
            uint32_t lo = crc ^ ((uint32_t)data[0] | (uint32_t)data[1] << 8 | (uint32_t)data[2] << 16 |
                                 (uint32_t)data[3] << 24);
            crc = s[6][lo & 0xFF] ^ s[5][(lo >> 8) & 0xFF] ^ s[4][(lo >> 16) & 0xFF] ^ s[3][lo >> 24] ^
                  s[2][data[4]] ^ s[1][data[5]] ^ s[0][data[6]] ^ t0[data[7]];
            data += 8;
            count -= 8;
        }
    }
    for (uint32_t i = 0; i < count; i++)
        crc = t0[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

uint16_t sum16_update(uint16_t sum, const uint8_t* data, uint32_t count) {
    uint32_t s = sum;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t v = (s + data[i]) & 0xFFFF;
        s = ((v << 1) | (v >> 15)) & 0xFFFF;
    }
    return (uint16_t)s;
}

uint32_t update_checksum(uint32_t value, const uint8_t* data, uint32_t count, int kind) {
    if (kind == CHECKSUM_SUM16)
        return sum16_update((uint16_t)(value & 0xFFFF), data, count);
    return crc32_update(value, data, count);
}

uint16_t header_checksum(const uint8_t* from_type, uint32_t count) {
    return (uint16_t)~crc32_update(0xFFFFFFFFu, from_type, count);
}
