// The match finder: hash chains over the stream's positions (4- or 5-byte strings, by level), with heads for
// the latest 3- and 2-byte strings, which only near matches need. Included by the parse, whose inner loops
// call these for every position.
#pragma once
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "pack/internal.h"

static inline uint32_t le32(uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return __builtin_bswap32(v);
#else
    return v;
#endif
}

static inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// The bytes at stream position POS (which the buffer holds).
static inline const uint8_t* at(const Lz& lz, uint32_t pos) {
    return lz.buf.data() + (pos - lz.base);
}

// The chain hash of the HASH_BYTES (4 or 5) bytes at P.
static inline uint32_t chain_hash(const uint8_t* p, int hash_bytes) {
    uint64_t v = (uint64_t)le32(load32(p)) | (hash_bytes > 4 ? (uint64_t)p[4] << 32 : 0);
    return (uint32_t)(((v << (64 - 8 * hash_bytes)) * 0x9E3779B97F4A7C15ull) >> (64 - HASH_BITS));
}
static inline uint32_t hash3(const uint8_t* p) {
    uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
    return (v * 2654435761u) >> 16;
}
static inline uint32_t hash2(const uint8_t* p) { return p[0] | (p[1] << 8); }

// Asks for the chain head of POS ahead of its use (the table is larger than the caches).
static inline void prefetch_head(const Lz& lz, uint32_t pos) {
    if (pos + (uint32_t)lz.params.hash_bytes <= lz.entry_end)
        __builtin_prefetch(&lz.head[chain_hash(at(lz, pos), lz.params.hash_bytes)]);
}

// Positions are inserted once the bytes their hash covers are all in the stream: those past an entry's
// end join with the next entry's first bytes.
static inline void insert_until(Lz* lz, uint32_t pos) {
    const int hash_bytes = lz->params.hash_bytes;
    uint32_t limit = lz->entry_end >= (uint32_t)hash_bytes - 1 ? lz->entry_end - (hash_bytes - 1) : 0;
    uint32_t stop = std::min(pos, limit);
    if (lz->inserted >= stop) return;
    const uint8_t* b = at(*lz, lz->inserted);
    for (uint32_t i = lz->inserted; i < stop; i++, b++) {
        uint32_t h = chain_hash(b, hash_bytes);
        lz->prev[i & lz->prev_mask] = lz->head[h];
        lz->head[h] = i + 1;
        lz->triple_head[hash3(b)] = i + 1;
        lz->pair_head[hash2(b)] = i + 1;
    }
    if (stop > lz->inserted) lz->inserted = stop;
}

static inline uint32_t match_length(const uint8_t* a, const uint8_t* b, uint32_t limit) {
    uint32_t n = 0;
    while (n + 8 <= limit) {
        uint64_t x, y;
        memcpy(&x, a + n, 8);
        memcpy(&y, b + n, 8);
        if (x != y) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            return n + (uint32_t)(__builtin_ctzll(x ^ y) >> 3);
#else
            break;   // the byte loop below finds which one differs
#endif
        }
        n += 8;
    }
    while (n < limit && a[n] == b[n]) n++;
    return n;
}

static inline uint32_t length_bonus(uint32_t dist) {
    return (dist >= BONUS_DIST_1) + (dist >= BONUS_DIST_2);
}
static inline uint32_t old_length_bonus(uint32_t dist) {
    return (dist >= BONUS_DIST_OLD) + length_bonus(dist);
}

// Longest codable length of a match at DIST through a length code or an old-distance code.
static inline uint32_t max_length_at(uint32_t dist, bool recent) {
    return recent ? 257 + old_length_bonus(dist) : 258 + length_bonus(dist);
}

// The latest earlier 3-byte string equal to the one at POS, when it is near enough for a length code of 3
// and longer than LONGEST (which it then becomes). Returns its distance, or 0.
static inline uint32_t near_match(Lz* lz, uint32_t pos, const uint8_t* here, uint32_t* longest) {
    uint32_t cand = lz->triple_head[hash3(here)];
    if (cand == 0 || pos - (cand - 1) >= BONUS_DIST_1) return 0;
    uint32_t d = pos - (cand - 1);
    uint32_t cap = std::min<uint32_t>(lz->entry_end - pos, max_length_at(d, false));
    uint32_t len = match_length(here - d, here, cap);
    if (len < 3 || len <= *longest) return 0;
    *longest = len;
    return d;
}

struct ChainMatch {
    uint32_t length;
    uint32_t dist;
};

// Matches at POS from the hash chain, each longer than the one before (nearest first for equal lengths).
static inline int chain_matches(Lz* lz, uint32_t pos, ChainMatch* out, int max_out) {
    uint32_t avail = lz->entry_end - pos;
    if (avail < 3) return 0;
    insert_until(lz, pos);
    const uint8_t* here = at(*lz, pos);
    uint32_t cap = std::min<uint32_t>(avail, MAX_MATCH);
    uint32_t best_len = 3;
    int n = 0;
    uint32_t near_len = 0;
    uint32_t near = near_match(lz, pos, here, &near_len);
    if (near) {
        out[n++] = {near_len, near};
        best_len = near_len;
    }
    uint32_t cand = avail >= (uint32_t)lz->params.hash_bytes ? lz->head[chain_hash(here, lz->params.hash_bytes)] : 0;
    for (int depth = lz->params.chain, idle = 0; cand != 0 && depth > 0 && idle < lz->params.chain / 4; depth--, idle++) {
        uint32_t c = cand - 1;
        uint32_t d = pos - c;
        if (d > WINDOW_SIZE) break;
        if (best_len < cap && here[(int64_t)best_len - d] == here[best_len]) {
            uint32_t len = match_length(here - d, here, std::min(cap, max_length_at(d, false)));
            if (len > best_len) {
                idle = 0;
                if (n < max_out) out[n++] = {len, d};
                best_len = len;
                if (len >= (uint32_t)lz->params.nice || len >= cap) break;
            }
        }
        uint32_t next = lz->prev[c & lz->prev_mask];
        if (next == 0 || next - 1 >= c) break;
        cand = next;
    }
    return n;
}
