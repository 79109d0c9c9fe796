#include "archive/checksum.h"

#include <string.h>

#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
#include <cpuid.h>
#include <immintrin.h>
#define HAVE_CLMUL_CRC 1
#endif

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

uint32_t crc32_update_by_table(uint32_t crc, const uint8_t* data, uint32_t count) {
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

#ifdef HAVE_CLMUL_CRC
namespace {

// Folding by carry-less multiplication: 64 bytes at a time in four 128-bit lanes, then one lane, then a
// Barrett reduction to 32 bits. Processors that multiply 512-bit vectors fold 128 bytes at a time in two of
// them first (eight lanes), then hand four lanes on. Each constant is x^n mod P (bit-reflected, shifted left by one) for the
// distance n it folds across; mu is x^64 / P, and P' the polynomial itself, both reflected.
alignas(16) const uint64_t kFold1024[2] = {0x1E88EF372ull, 0x14A7FE880ull};  // n = 8*128+32, 8*128-32
alignas(16) const uint64_t kFold512[2] = {0x154442BD4ull, 0x1C6E41596ull};  // n = 4*128+32, 4*128-32
alignas(16) const uint64_t kFold128[2] = {0x1751997D0ull, 0x0CCAA009Eull};  // n = 128+32, 128-32
alignas(16) const uint64_t kFold64[2] = {0x163CD6124ull, 0};                 // n = 64
alignas(16) const uint64_t kBarrett[2] = {0x1DB710641ull, 0x1F7011641ull};  // P', mu

inline __attribute__((target("pclmul,sse2"), always_inline)) __m128i fold(__m128i lane, __m128i k, __m128i next) {
    __m128i lo = _mm_clmulepi64_si128(lane, k, 0x00);
    __m128i hi = _mm_clmulepi64_si128(lane, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

// Folds four lanes (the 64 bytes at LANES, in which the data before IN is folded already) on over the COUNT
// bytes at IN (a multiple of 16), and reduces them to the CRC. The 32-bit Windows stack is aligned to 4
// bytes only: the function realigns it for its 16-byte spills.
__attribute__((target("pclmul,sse2"), noinline
#ifdef __i386__
               , force_align_arg_pointer
#endif
               )) uint32_t fold_lanes(const uint8_t* lanes, const uint8_t* data, uint32_t count) {
    const __m128i* in = (const __m128i*)data;
    __m128i x1 = _mm_loadu_si128((const __m128i*)lanes);
    __m128i x2 = _mm_loadu_si128((const __m128i*)lanes + 1);
    __m128i x3 = _mm_loadu_si128((const __m128i*)lanes + 2);
    __m128i x4 = _mm_loadu_si128((const __m128i*)lanes + 3);
    __m128i k = _mm_load_si128((const __m128i*)kFold512);
    for (; count >= 64; count -= 64, in += 4) {
        x1 = fold(x1, k, _mm_loadu_si128(in));
        x2 = fold(x2, k, _mm_loadu_si128(in + 1));
        x3 = fold(x3, k, _mm_loadu_si128(in + 2));
        x4 = fold(x4, k, _mm_loadu_si128(in + 3));
    }
    k = _mm_load_si128((const __m128i*)kFold128);
    x1 = fold(x1, k, x2);
    x1 = fold(x1, k, x3);
    x1 = fold(x1, k, x4);
    for (; count >= 16; count -= 16, in++)
        x1 = fold(x1, k, _mm_loadu_si128(in));

    // 128 bits to 64, then to 32 plus a remainder, then the Barrett step.
    const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k, 0x10));
    k = _mm_load_si128((const __m128i*)kFold64);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00), _mm_srli_si128(x1, 4));
    k = _mm_load_si128((const __m128i*)kBarrett);
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), k, 0x00);
    return (uint32_t)_mm_cvtsi128_si32(_mm_srli_si128(_mm_xor_si128(x1, t), 4));
}

// COUNT is at least 64 and a multiple of 16. The CRC so far enters as the first four bytes' bits (the
// processor is little-endian).
uint32_t crc32_clmul(uint32_t crc, const uint8_t* data, uint32_t count) {
    uint8_t lanes[64];
    memcpy(lanes, data, sizeof lanes);
    uint32_t head;
    memcpy(&head, lanes, 4);
    head ^= crc;
    memcpy(lanes, &head, 4);
    return fold_lanes(lanes, data + 64, count - 64);
}

#define WIDE_TARGET "avx512f,vpclmulqdq,pclmul,sse2"

// Four lane folds at once. (Masked broadcasts keep GCC 12 from warning about the unmasked ones' undefined
// operand.)
inline __attribute__((target(WIDE_TARGET), always_inline)) __m512i fold_wide(__m512i lanes, const uint64_t* k,
                                                                             __m512i next) {
    const __m512i k4 = _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_load_si128((const __m128i*)k));
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(lanes, k4, 0x00),
                                     _mm512_clmulepi64_epi128(lanes, k4, 0x11), next, 0x96);  // three-way xor
}

// COUNT is at least 128 and a multiple of 16: 128 bytes a step in eight lanes, then the eight folded to four.
__attribute__((target(WIDE_TARGET), noinline
#ifdef __i386__
               , force_align_arg_pointer
#endif
               )) uint32_t crc32_clmul_wide(uint32_t crc, const uint8_t* data, uint32_t count) {
    __m512i a = _mm512_xor_si512(_mm512_loadu_si512(data), _mm512_zextsi128_si512(_mm_cvtsi32_si128((int)crc)));
    __m512i b = _mm512_loadu_si512(data + 64);
    for (data += 128, count -= 128; count >= 128; count -= 128, data += 128) {
        a = fold_wide(a, kFold1024, _mm512_loadu_si512(data));
        b = fold_wide(b, kFold1024, _mm512_loadu_si512(data + 64));
    }
    uint8_t lanes[64];
    _mm512_storeu_si512(lanes, fold_wide(a, kFold512, b));
    // The rest runs on the older encodings: with the vector registers' upper halves still in use, some
    // processors would run that, and any such code after the return, slower.
    _mm256_zeroupper();
    return fold_lanes(lanes, data, count);
}

// What this processor multiplies without carry, asked once (0 not yet): CLMUL_NONE before 2010,
// CLMUL_128 since, CLMUL_512 where 512-bit vectors multiply too and the system saves their registers.
enum { CLMUL_NONE = 1, CLMUL_128, CLMUL_512 };
int clmul_support;

int clmul_level() {
    if (!clmul_support) {
        unsigned a, b, c, d;
        int level = CLMUL_NONE;
        if (__get_cpuid(1, &a, &b, &c, &d) && (c & bit_PCLMUL) && (d & bit_SSE2)) {
            level = CLMUL_128;
            bool system_saves_zmm = false;
            if (c & bit_OSXSAVE) {
                unsigned xcr0_low, xcr0_high;
                __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
                system_saves_zmm = (xcr0_low & 0xE6) == 0xE6;  // SSE, AVX and the three AVX-512 states
            }
            if (system_saves_zmm && __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX512F) &&
                (c & bit_VPCLMULQDQ))
                level = CLMUL_512;
        }
        clmul_support = level;  // one store: a caller at the same time sees the answer or asks again
    }
    return clmul_support;
}

}  // namespace
#endif

bool crc32_has_wide_way() {
#ifdef HAVE_CLMUL_CRC
    return clmul_level() == CLMUL_512;
#else
    return false;
#endif
}

uint32_t crc32_update(uint32_t crc, const uint8_t* data, uint32_t count) {
#ifdef HAVE_CLMUL_CRC
    if (count >= 256 && clmul_level() == CLMUL_512) {
        uint32_t folded = count & ~15u;
        return crc32_update_by_table(crc32_clmul_wide(crc, data, folded), data + folded, count - folded);
    }
#endif
    return crc32_update_narrow(crc, data, count);
}

uint32_t crc32_update_narrow(uint32_t crc, const uint8_t* data, uint32_t count) {
#ifdef HAVE_CLMUL_CRC
    if (count >= 64 && clmul_level() >= CLMUL_128) {
        uint32_t folded = count & ~15u;
        crc = crc32_clmul(crc, data, folded);
        data += folded;
        count -= folded;
    }
#endif
    return crc32_update_by_table(crc, data, count);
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
