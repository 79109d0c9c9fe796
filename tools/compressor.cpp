// The compressor: LZ77 over the 1 MiB window with the decoder's match codes, block splitting, the packed
// stream of every entry, and the archive's headers.
//
// All compressed entries form one solid stream: the window, the distance ring and the code tables run on
// from one compressed entry to the next; stored entries lie outside it. Each entry's packed data ends on
// a byte boundary after its last symbol, so at most one byte remains behind the decoder's reader and its
// end-of-entry check decodes nothing, unless a new table block is wanted for what follows: then symbol 269
// and the block come right after the entry's last symbol, and the end check reads them.
#include "tools/compressor.h"

#include <string.h>

#include <algorithm>
#include <deque>
#include <memory>

#include "archive/checksum.h"
#include "archive/format.h"
#include "archive/headers.h"
#include "tools/compress_internal.h"

namespace {

enum {
    HASH_BITS = 19,
    HASH_SIZE = 1 << HASH_BITS,
    PAIR_HASH_SIZE = 1 << 16,
    TRIPLE_HASH_SIZE = 1 << 16,
    MAX_MATCH = LONGEST_MATCH,       // longest length any code can give (258 + two bonuses)
    ENTRY_END = 0x80000000u,         // Token::extra: the last token of an entry
    PRICE_SCALE = 16,                // prices are bits * 16
    PRICE_UPDATE = 4096,             // tokens between price updates
    CHUNK_TOKENS = 4096,             // granularity of block ends
    FLUSH_TOKENS = 1 << 20,          // pending tokens that make the blocks found so far go out
    MAX_BLOCK_TOKENS = 1 << 19,
    STREAM_LIMIT = 0xC0000000u,      // stream positions are 32-bit
    TRIAL_TOKENS = 2 * FLUSH_TOKENS, // pending tokens within an entry that make blocks go out on trial
    BUFFER_SIZE = 4 << 20,           // the input buffer: the window behind the position, what is read ahead
    READ_SIZE = 256 << 10,           // bytes read at a time
    LOOKAHEAD = 4096,                // bytes past its position that a step of any parse may look at
    COPY_SIZE = 64 << 10,            // a stored entry's bytes go through a buffer of this size
    SKIP_AFTER = 512,                // positions in a row without a match after which the parse searches sparser
    SKIP_AFTER_BEST = 4096,          // the same for the price-driven parse, which gains more from a late match
    SKIP_GROWTH = 4,                 // the gap between searches grows by one every 1 << SKIP_GROWTH literals
    SKIP_MAX = 32,                   // up to this many positions apart
};

struct LevelParams {
    int chain;        // hash chain candidates tried per position
    int nice;         // a match this long ends the search
    int lazy;         // 0 greedy, 1 one position of lookahead, 2 the price-driven parse
    int good;         // lazy parse: after a match this long, the look one position on gets a quarter chain
    int hash_bytes;   // the chains link strings equal in this many bytes (4 or 5)
};

// Chains of 5-byte strings pass over the many 4-byte repeats that a far distance makes dear anyway; the
// price-driven parse weighs those too and keeps 4.
const LevelParams kLevels[] = {
    {8, 32, 0, 0, 5},       // LEVEL_FAST
    {40, 128, 1, 4, 5},     // LEVEL_DEFAULT
    {96, 128, 2, 0, 4},     // LEVEL_BEST: the price-driven parse
};

struct Token {
    uint16_t symbol;    // main-code symbol
    uint8_t code2;      // distance code after 270..297, repeat-length code after 257..260
    uint8_t len_extra;  // extra bits of the length
    uint32_t extra;     // extra bits of the distance; ENTRY_END on an entry's last token
};

struct CodeTables {
    uint8_t length_code[256];   // length value (0..255) -> length code j
    uint8_t short_code[256];    // distance - 1 (0..255) -> short code k
};

const CodeTables& code_tables() {
    static CodeTables tables = [] {
        CodeTables t;
        for (int j = 0; j < LENGTH_CODES; j++)
            for (int v = kLengthBase[j]; v < kLengthBase[j] + (1 << kLengthBits[j]) && v < 256; v++)
                t.length_code[v] = (uint8_t)j;
        for (int k = 0; k < SHORT_DIST_CODES; k++)
            for (int v = kShortDistBase[k]; v < kShortDistBase[k] + (1 << kShortDistBits[k]) && v < 256; v++)
                t.short_code[v] = (uint8_t)k;
        return t;
    }();
    return tables;
}

inline uint32_t length_bonus(uint32_t dist) {
    return (dist >= BONUS_DIST_1) + (dist >= BONUS_DIST_2);
}
inline uint32_t old_length_bonus(uint32_t dist) {
    return (dist >= BONUS_DIST_OLD) + length_bonus(dist);
}

// The decoder's distance ring and last match, mirrored.
struct Ring {
    uint32_t dist[4];
    uint32_t count;
    uint32_t prev_length;
    uint32_t prev_dist;

    uint32_t recent(int i) const { return dist[(count - 1 - i) & 3]; }   // symbol 257 + i
    void push(uint32_t length, uint32_t d) {
        dist[count & 3] = d;
        count++;
        prev_dist = d;
        prev_length = length;
    }
};

struct Prices {
    uint32_t main_count[MAIN_SYMBOLS];
    uint32_t dist_count[DIST_SYMBOLS];
    uint32_t rep_count[REP_SYMBOLS];
    uint32_t main_price[MAIN_SYMBOLS];
    uint32_t dist_price[DIST_SYMBOLS];
    uint32_t rep_price[REP_SYMBOLS];
    uint32_t literal_average;
    uint32_t since_update;
};

// Position of the highest set bit of x (x > 0).
inline uint32_t top_bit(uint32_t x) {
    uint32_t top = 0;
    for (uint32_t step = 16; step > 0; step >>= 1)
        if (x >> (top + step)) top += step;
    return top;
}

// 16 * log2(x) for x >= 1, in integers so that the output never depends on the floating-point library.
uint32_t log2_scaled(uint32_t x) {
    static const uint8_t kFraction[32] = {0,  1,  1,  2,  3,  3,  4,  5,  5,  6,  6,  7,  7,  8,  8,  9,
                                          9, 10, 10, 11, 11, 12, 12, 13, 13, 13, 14, 14, 15, 15, 15, 16};
    uint32_t top = top_bit(x);
    uint32_t mantissa = top >= 5 ? x >> (top - 5) : x << (5 - top);   // 32..63
    return top * PRICE_SCALE + kFraction[mantissa - 32];
}

// Prices from counts (each count taken as count + 1/2), then the counts halved so that later symbols weigh
// more.
void price_alphabet(uint32_t* count, uint32_t* price, int n) {
    uint32_t total = 0;
    for (int i = 0; i < n; i++) total += 2 * count[i] + 1;
    uint32_t log_total = log2_scaled(total);
    for (int i = 0; i < n; i++) {
        int32_t bits = (int32_t)log_total - (int32_t)log2_scaled(2 * count[i] + 1);
        price[i] = (uint32_t)std::min<int32_t>(std::max<int32_t>(bits, PRICE_SCALE), 15 * PRICE_SCALE);
        count[i] >>= 1;
    }
}

void update_prices(Prices* p) {
    price_alphabet(p->main_count, p->main_price, MAIN_SYMBOLS);
    price_alphabet(p->dist_count, p->dist_price, DIST_SYMBOLS);
    price_alphabet(p->rep_count, p->rep_price, REP_SYMBOLS);
    // Average literal price, weighted by how often each literal was seen (halved counts keep the weights).
    uint64_t sum = 0, weight = 0;
    for (int i = 0; i < 256; i++) {
        sum += (uint64_t)p->main_price[i] * (p->main_count[i] + 1);
        weight += p->main_count[i] + 1;
    }
    p->literal_average = (uint32_t)(sum / weight);
    p->since_update = 0;
}

void init_prices(Prices* p) {
    memset(p, 0, sizeof(*p));
    for (int i = 0; i < 256; i++) p->main_count[i] = 8;
    for (int i = 256; i < 270; i++) p->main_count[i] = 8;
    for (int i = 270; i < MAIN_SYMBOLS; i++) p->main_count[i] = i < 278 ? 16 : 4;
    for (int i = 0; i < DIST_SYMBOLS; i++) p->dist_count[i] = 8;
    for (int i = 0; i < REP_SYMBOLS; i++) p->rep_count[i] = i < 8 ? 16 : 4;
    update_prices(p);
}

// How one match is coded: the cheapest of the codes that can give it.
struct Coding {
    uint16_t symbol;
    uint8_t code2;
    uint8_t len_extra;
    uint32_t extra;
    uint32_t price;
};

struct Match {
    uint32_t length;
    uint32_t dist;
    int32_t value;   // price of the covered bytes as literals minus the price of the match
};

// A node of the price-driven parse (LEVEL_BEST): the cheapest way found to reach a position.
struct OptNode {
    uint32_t price;
    uint32_t length;   // of the step that reaches this node: 1 for a literal
    uint32_t dist;     // 0 for a literal
    Ring ring;
};

// The parse over the compressed entries' bytes, which form one stream: positions count from its start.
// The buffer holds the bytes from BASE to FILLED: the window behind the position and what has been read
// ahead of it.
struct Lz {
    LevelParams params;
    std::vector<uint8_t> buf;
    uint32_t base = 0;               // stream position of buf[0]
    uint32_t filled = 0;             // stream position after the last byte read
    std::vector<uint32_t> head;      // position + 1 of the latest 4-byte string per hash, 0 for none
    std::vector<uint32_t> triple_head;  // the same for 3-byte strings (no chains: only near ones pay)
    std::vector<uint32_t> pair_head; // the same for 2-byte strings
    std::vector<uint32_t> prev;      // position + 1 of the previous string of the same hash, by position
    uint32_t prev_mask = 0;          // prev has a place for every position of the window (or of all the input)
    uint32_t inserted = 0;           // positions below this are in the chains
    uint32_t entry_start = 0;
    uint32_t entry_end = 0;
    // Where the parse of the entry stands: the next position, and (greedy and lazy parse) the match found
    // there when HAVE_CUR.
    uint32_t pos = 0;
    Match cur = {0, 0, 0};
    bool have_cur = false;
    // Literals since the last match, and the next position searched (where these run long, the greedy
    // and lazy parse search sparser: incompressible data would cost a whole search at every byte).
    uint32_t misses = 0;
    uint32_t search_at = 0;
    // The window before the entry, kept once the buffer moves past it, for an entry that is stored after
    // all: the next one searches it again.
    std::vector<uint8_t> before;
    bool before_kept = false;
    Ring ring = {};
    Prices prices;
    std::vector<Token> tokens;       // tokens not yet coded
    bool keep_tokens = true;         // false while an entry is only weighed (see compress_entry)
    uint64_t entry_price = 0;
    std::vector<OptNode> nodes;      // the price-driven parse's nodes, one span's worth
    size_t trial_tokens = TRIAL_TOKENS;
};

inline uint32_t le32(uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return __builtin_bswap32(v);
#else
    return v;
#endif
}

inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// The bytes at stream position POS (which the buffer holds).
inline const uint8_t* at(const Lz& lz, uint32_t pos) {
    return lz.buf.data() + (pos - lz.base);
}

// The chain hash of the HASH_BYTES (4 or 5) bytes at P.
inline uint32_t chain_hash(const uint8_t* p, int hash_bytes) {
    uint64_t v = (uint64_t)le32(load32(p)) | (hash_bytes > 4 ? (uint64_t)p[4] << 32 : 0);
    return (uint32_t)(((v << (64 - 8 * hash_bytes)) * 0x9E3779B97F4A7C15ull) >> (64 - HASH_BITS));
}
inline uint32_t hash3(const uint8_t* p) {
    uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
    return (v * 2654435761u) >> 16;
}
inline uint32_t hash2(const uint8_t* p) { return p[0] | (p[1] << 8); }

// Asks for the chain head of POS ahead of its use (the table is larger than the caches).
inline void prefetch_head(const Lz& lz, uint32_t pos) {
    if (pos + (uint32_t)lz.params.hash_bytes <= lz.entry_end)
        __builtin_prefetch(&lz.head[chain_hash(at(lz, pos), lz.params.hash_bytes)]);
}

// Positions are inserted once the bytes their hash covers are all in the stream: those past an entry's
// end join with the next entry's first bytes.
void insert_until(Lz* lz, uint32_t pos) {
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

inline uint32_t match_length(const uint8_t* a, const uint8_t* b, uint32_t limit) {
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

bool code_match(const Lz& lz, const Ring& ring, uint32_t length, uint32_t dist, Coding* out) {
    const Prices& pr = lz.prices;
    const CodeTables& t = code_tables();
    bool found = false;
    auto offer = [&](const Coding& c) {
        if (!found || c.price < out->price) *out = c, found = true;
    };
    if (length == ring.prev_length && dist == ring.prev_dist && length > 0)
        offer({SYM_REPEAT_LAST, 0, 0, 0, pr.main_price[SYM_REPEAT_LAST]});
    for (int i = 0; i < 4; i++) {
        if (ring.recent(i) != dist) continue;
        int32_t v = (int32_t)length - 2 - (int32_t)old_length_bonus(dist);
        if (v >= 0 && v <= 255) {
            int r = t.length_code[v];
            offer({(uint16_t)(SYM_OLD_DIST_FIRST + i), (uint8_t)r, (uint8_t)(v - kLengthBase[r]), 0,
                   pr.main_price[SYM_OLD_DIST_FIRST + i] + pr.rep_price[r] + kLengthBits[r] * PRICE_SCALE});
        }
        break;
    }
    if (length == 2 && dist <= 256) {
        int k = t.short_code[dist - 1];
        offer({(uint16_t)(SYM_SHORT_FIRST + k), 0, 0, dist - 1 - kShortDistBase[k],
               pr.main_price[SYM_SHORT_FIRST + k] + kShortDistBits[k] * PRICE_SCALE});
    }
    int32_t v = (int32_t)length - 3 - (int32_t)length_bonus(dist);
    if (v >= 0 && v <= 255) {
        int j = t.length_code[v];
        int d = distance_code(dist - 1);
        offer({(uint16_t)(SYM_LENGTH_FIRST + j), (uint8_t)d, (uint8_t)(v - kLengthBase[j]), dist - 1 - kDistBase[d],
               pr.main_price[SYM_LENGTH_FIRST + j] + kLengthBits[j] * PRICE_SCALE + pr.dist_price[d] +
                   kDistBits[d] * PRICE_SCALE});
    }
    return found;
}

inline uint32_t literal_price(const Lz& lz, uint32_t pos, uint32_t length) {
    const uint8_t* b = at(lz, pos);
    uint32_t n = std::min<uint32_t>(length, 8);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < n; i++) sum += lz.prices.main_price[b[i]];
    return sum + (length - n) * lz.prices.literal_average;
}

// Longest codable length of a match at DIST through a length code or an old-distance code.
inline uint32_t max_length_at(uint32_t dist, bool recent) {
    return recent ? 257 + old_length_bonus(dist) : 258 + length_bonus(dist);
}

void offer_match(const Lz& lz, uint32_t pos, uint32_t length, uint32_t dist, Match* best) {
    Coding c = {};
    if (!code_match(lz, lz.ring, length, dist, &c)) return;
    int32_t value = (int32_t)literal_price(lz, pos, length) - (int32_t)c.price;
    if (value > best->value || (value == best->value && length > best->length)) *best = {length, dist, value};
}

// The latest earlier 3-byte string equal to the one at POS, when it is near enough for a length code of 3
// and longer than LONGEST (which it then becomes). Returns its distance, or 0.
uint32_t near_match(Lz* lz, uint32_t pos, const uint8_t* here, uint32_t* longest) {
    uint32_t cand = lz->triple_head[hash3(here)];
    if (cand == 0 || pos - (cand - 1) >= BONUS_DIST_1) return 0;
    uint32_t d = pos - (cand - 1);
    uint32_t cap = std::min<uint32_t>(lz->entry_end - pos, max_length_at(d, false));
    uint32_t len = match_length(here - d, here, cap);
    if (len < 3 || len <= *longest) return 0;
    *longest = len;
    return d;
}

// The best match at POS, CHAIN candidates of the hash chain tried.
Match find_match(Lz* lz, uint32_t pos, int chain) {
    Match best = {0, 0, 0};
    uint32_t avail = lz->entry_end - pos;
    if (avail < 2) return best;
    // The next position is searched next but after a match: its chain head is on its way meanwhile.
    prefetch_head(*lz, pos + 1);
    insert_until(lz, pos);
    const uint8_t* here = at(*lz, pos);
    uint32_t longest = 0;

    // The four recent distances (and the repeat of the last match).
    for (int i = 0; i < 4; i++) {
        uint32_t d = lz->ring.recent(i);
        if (d == 0 || d > pos) continue;
        bool seen = false;
        for (int k = 0; k < i; k++) seen |= lz->ring.recent(k) == d;
        if (seen) continue;
        uint32_t len = match_length(here - d, here, std::min(avail, max_length_at(d, true)));
        if (len < 2) continue;
        if (i == 0 && lz->ring.prev_length >= 2 && len >= lz->ring.prev_length)
            offer_match(*lz, pos, lz->ring.prev_length, d, &best);
        offer_match(*lz, pos, len, d, &best);
        longest = std::max(longest, len);
    }

    uint32_t near = avail >= 3 ? near_match(lz, pos, here, &longest) : 0;
    if (near) offer_match(*lz, pos, longest, near, &best);

    if (avail >= (uint32_t)lz->params.hash_bytes && longest < (uint32_t)lz->params.nice) {
        uint32_t cand = lz->head[chain_hash(here, lz->params.hash_bytes)];
        uint32_t cap = std::min<uint32_t>(avail, MAX_MATCH);
        uint32_t best_len = std::max<uint32_t>(longest, 3);
        const uint32_t* prev = lz->prev.data();   // in registers: offer_match might change *lz, for all
        const uint32_t prev_mask = lz->prev_mask; // the compiler knows
        for (int depth = chain; cand != 0 && depth > 0; depth--) {
            uint32_t c = cand - 1;
            uint32_t d = pos - c;
            if (d > WINDOW_SIZE) break;
            // Only a candidate equal in the 4 bytes that end at best_len can be longer.
            if (best_len < cap && load32(here + best_len - 3) == load32(here + ((int64_t)best_len - 3 - d))) {
                uint32_t len = match_length(here - d, here, std::min(cap, max_length_at(d, false)));
                if (len > best_len) {
                    offer_match(*lz, pos, len, d, &best);
                    best_len = len;
                    if (len >= (uint32_t)lz->params.nice) break;
                }
            }
            uint32_t next = prev[c & prev_mask];
            if (next == 0 || next - 1 >= c) break;
            cand = next;
        }
        longest = std::max(longest, best_len);
    }

    if (best.length < 3) {
        uint32_t cand = lz->pair_head[hash2(here)];
        if (cand != 0 && pos - (cand - 1) <= 256) {
            uint32_t d = pos - (cand - 1);
            if (here[-(int32_t)d] == here[0] && here[1 - (int32_t)d] == here[1]) offer_match(*lz, pos, 2, d, &best);
        }
    }
    return best;
}

void count_token(Lz* lz, const Token& t) {
    Prices& p = lz->prices;
    p.main_count[t.symbol]++;
    if (t.symbol >= SYM_LENGTH_FIRST) p.dist_count[t.code2]++;
    else if (t.symbol >= SYM_OLD_DIST_FIRST && t.symbol <= SYM_OLD_DIST_LAST) p.rep_count[t.code2]++;
    if (++p.since_update >= PRICE_UPDATE) update_prices(&p);
}

void emit_literal(Lz* lz, uint32_t pos) {
    Token t = {*at(*lz, pos), 0, 0, 0};
    lz->entry_price += lz->prices.main_price[t.symbol];
    if (lz->keep_tokens) lz->tokens.push_back(t);
    count_token(lz, t);
}

void emit_match(Lz* lz, const Match& m) {
    Coding c = {};
    code_match(*lz, lz->ring, m.length, m.dist, &c);
    Token t = {c.symbol, c.code2, c.len_extra, c.extra};
    lz->entry_price += c.price;
    if (lz->keep_tokens) lz->tokens.push_back(t);
    lz->ring.push(m.length, m.dist);
    count_token(lz, t);
}

// How far the parse of the entry may go with the bytes read so far: every step looks at most LOOKAHEAD
// bytes past its position, and never past the entry's end.
inline uint32_t parse_limit(const Lz& lz) {
    if (lz.filled == lz.entry_end) return lz.entry_end;
    return lz.filled - lz.entry_start > LOOKAHEAD ? lz.filled - LOOKAHEAD : lz.entry_start;
}

// Turns the entry's bytes from lz->pos on into tokens, as far as parse_limit allows.
void tokenize_entry(Lz* lz) {
    const uint32_t end = lz->entry_end, limit = parse_limit(*lz);
    const int lazy = lz->params.lazy;
    const int32_t bias = PRICE_SCALE / 2;
    const int chain = lz->params.chain;
    const uint32_t good = (uint32_t)lz->params.good;
    uint32_t pos = lz->pos;
    Match cur = lz->cur;
    bool have_cur = lz->have_cur;
    uint32_t misses = lz->misses, search_at = lz->search_at;
    while (pos < limit) {
        if (!have_cur) {
            if (pos < search_at) {
                emit_literal(lz, pos);
                pos++;
                continue;
            }
            cur = find_match(lz, pos, chain);
        }
        have_cur = false;
        if (cur.length == 0 || cur.value <= 0) {
            emit_literal(lz, pos);
            pos++;
            if (++misses >= SKIP_AFTER) {
                uint32_t gap = std::min<uint32_t>((misses - SKIP_AFTER) >> SKIP_GROWTH, SKIP_MAX - 1);
                search_at = pos + gap;
                misses += gap;
            }
            continue;
        }
        misses = 0;
        if (lazy >= 1 && pos + 1 < end && cur.length < (uint32_t)lz->params.nice) {
            Match next = find_match(lz, pos + 1, cur.length >= good ? chain / 4 : chain);
            if (next.value > cur.value + bias) {
                emit_literal(lz, pos);
                pos++;
                cur = next;
                have_cur = true;
                continue;
            }
        }
        prefetch_head(*lz, pos + cur.length);
        emit_match(lz, cur);
        pos += cur.length;
    }
    lz->pos = pos;
    lz->cur = cur;
    lz->have_cur = have_cur;
    lz->misses = misses;
    lz->search_at = search_at;
}

// ---- Price-driven parse (LEVEL_BEST) ----
//
// Over a span of positions, the cheapest way to reach every position with literals and matches, by the
// current prices; each position carries the distance ring of its cheapest path, so that old-distance codes
// are priced as the decoder would see them.

enum { OPT_SPAN = 2048, OPT_ALL_LENGTHS = 40, INFINITE_PRICE = 0xFFFFFFFFu };

struct ChainMatch {
    uint32_t length;
    uint32_t dist;
};

// Matches at POS from the hash chain, each longer than the one before (nearest first for equal lengths).
int chain_matches(Lz* lz, uint32_t pos, ChainMatch* out, int max_out) {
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

// Lengths weighed for a match of LONGEST bytes: every one up to OPT_ALL_LENGTHS, then only the longest, so
// that long matches at every position do not make the parse quadratic.
inline uint32_t next_length(uint32_t l, uint32_t longest) {
    return l < OPT_ALL_LENGTHS || l == longest ? l + 1 : longest;
}

void relax(OptNode* nodes, uint32_t from, uint32_t length, uint32_t dist, uint32_t price) {
    OptNode& to = nodes[from + length];
    if (price >= to.price) return;
    to.price = price;
    to.length = length;
    to.dist = dist;
    to.ring = nodes[from].ring;
    if (dist) to.ring.push(length, dist);
}

// Emits the cheapest path to node END of the span that starts at START.
void emit_path(Lz* lz, const OptNode* nodes, uint32_t start, uint32_t end) {
    std::vector<uint32_t> steps;
    for (uint32_t i = end; i > 0; i -= nodes[i].length) steps.push_back(i);
    for (size_t k = steps.size(); k-- > 0;) {
        const OptNode& n = nodes[steps[k]];
        uint32_t at = start + steps[k] - n.length;
        if (n.dist == 0)
            emit_literal(lz, at);
        else
            emit_match(lz, {n.length, n.dist, 0});
    }
}

// The price-driven parse of the entry's bytes from lz->pos on, as far as parse_limit allows.
void tokenize_entry_optimal(Lz* lz) {
    const uint32_t end = lz->entry_end, limit = parse_limit(*lz);
    std::vector<OptNode>& nodes = lz->nodes;
    nodes.resize(OPT_SPAN + MAX_MATCH + 1);
    uint32_t len_price[256], rep_len_price[256];
    ChainMatch found[MAX_MATCH];
    uint32_t pos = lz->pos;
    while (pos < limit) {
        const Prices& pr = lz->prices;
        for (int v = 0; v < 256; v++) {
            int j = code_tables().length_code[v];
            len_price[v] = pr.main_price[SYM_LENGTH_FIRST + j] + kLengthBits[j] * PRICE_SCALE;
            rep_len_price[v] = pr.rep_price[j] + kLengthBits[j] * PRICE_SCALE;
        }
        uint32_t span = std::min<uint32_t>(OPT_SPAN, end - pos);
        for (uint32_t i = 1; i <= span + MAX_MATCH; i++) nodes[i].price = INFINITE_PRICE;
        nodes[0].price = 0;
        nodes[0].ring = lz->ring;
        uint32_t cut = span;           // the node whose path is emitted
        Match long_match = {0, 0, 0};  // a match long enough to take as it is, after the path
        for (uint32_t i = 0; i < span; i++) {
            const uint32_t p = pos + i;
            const OptNode& node = nodes[i];
            const uint32_t base = node.price;
            const uint32_t avail = end - p;
            const uint8_t* here = at(*lz, p);
            relax(nodes.data(), i, 1, 0, base + pr.main_price[here[0]]);
            if (avail < 2) continue;
            uint32_t longest = 0, longest_dist = 0;
            const Ring& ring = node.ring;
            for (int k = 0; k < 4; k++) {
                uint32_t d = ring.recent(k);
                if (d == 0 || d > p) continue;
                bool seen = false;
                for (int q = 0; q < k; q++) seen |= ring.recent(q) == d;
                if (seen) continue;
                uint32_t len = match_length(here - d, here, std::min(avail, max_length_at(d, true)));
                uint32_t bonus = old_length_bonus(d);
                uint32_t sym = pr.main_price[SYM_OLD_DIST_FIRST + k];
                for (uint32_t l = 2 + bonus; l <= len; l = next_length(l, len))
                    relax(nodes.data(), i, l, d, base + sym + rep_len_price[l - 2 - bonus]);
                if (k == 0 && ring.prev_length >= 2 && len >= ring.prev_length)
                    relax(nodes.data(), i, ring.prev_length, d, base + pr.main_price[SYM_REPEAT_LAST]);
                if (len > longest) longest = len, longest_dist = d;
            }
            // In a long stretch without matches the chains are asked at fewer positions, as in the lazy
            // parse: incompressible data would otherwise cost a whole search at every byte.
            const bool search = p >= lz->search_at;
            int n = search ? chain_matches(lz, p, found, MAX_MATCH) : 0;
            if (search && n == 0 && longest < 3) {
                if (++lz->misses >= SKIP_AFTER_BEST) {
                    uint32_t gap = std::min<uint32_t>((lz->misses - SKIP_AFTER_BEST) >> SKIP_GROWTH, SKIP_MAX - 1);
                    lz->search_at = p + 1 + gap;
                    lz->misses += gap;
                }
            } else if (search) {
                lz->misses = 0;
            }
            uint32_t from_len = 3;
            for (int m = 0; m < n; m++) {
                uint32_t d = found[m].dist, len = found[m].length;
                if (len > longest) longest = len, longest_dist = d;
                uint32_t bonus = length_bonus(d);
                int dc = distance_code(d - 1);
                uint32_t dist_part = pr.dist_price[dc] + kDistBits[dc] * PRICE_SCALE;
                for (uint32_t l = std::max(from_len, 3 + bonus); l <= len; l = next_length(l, len))
                    relax(nodes.data(), i, l, d, base + len_price[l - 3 - bonus] + dist_part);
                from_len = len + 1;
            }
            uint32_t pair = lz->pair_head[hash2(here)];
            uint32_t pair_dist = p - (pair - 1);
            if (pair != 0 && pair_dist <= 256 && pair_dist > 0 && here[-(int32_t)pair_dist] == here[0] &&
                here[1 - (int32_t)pair_dist] == here[1]) {
                uint32_t d = pair_dist;
                int k = code_tables().short_code[d - 1];
                relax(nodes.data(), i, 2, d,
                      base + pr.main_price[SYM_SHORT_FIRST + k] + kShortDistBits[k] * PRICE_SCALE);
            }
            if (longest >= (uint32_t)lz->params.nice) {
                // Long repeats: no choice worth weighing; take the path to here, then the match.
                cut = i;
                long_match = {longest, longest_dist, 0};
                break;
            }
        }
        emit_path(lz, nodes.data(), pos, cut);
        pos += cut;
        if (long_match.length) {
            emit_match(lz, long_match);
            pos += long_match.length;
        }
    }
    lz->pos = pos;
}

// Takes the entry that starts at START back out of the chains and the buffer (it is stored instead): every
// chain head, and every 2- and 3-byte head, that points at a position from CUT on goes back to what it held
// before. Only positions inserted since CUT can have set them: while their bytes are at hand, the heads
// of their hashes are walked back; for a long entry, whose first bytes have left the buffer, every head
// is (the others are below CUT already, so the result is the same).
void roll_back(Lz* lz, uint32_t start) {
    const int hash_bytes = lz->params.hash_bytes;
    uint32_t cut = start >= (uint32_t)hash_bytes - 1 ? start - (hash_bytes - 1) : 0;
    auto unwind = [&](uint32_t& h) {
        while (h != 0 && h - 1 >= cut) {
            uint32_t next = lz->prev[(h - 1) & lz->prev_mask];
            h = (next != 0 && next < h) ? next : 0;
        }
    };
    auto clear = [&](uint32_t& h) {
        if (h != 0 && h - 1 >= cut) h = 0;
    };
    if (cut >= lz->base) {
        for (uint32_t i = cut; i < lz->inserted; i++) {
            const uint8_t* b = at(*lz, i);
            unwind(lz->head[chain_hash(b, hash_bytes)]);
            clear(lz->pair_head[hash2(b)]);
            clear(lz->triple_head[hash3(b)]);
        }
    } else if (lz->inserted > cut) {
        for (uint32_t& h : lz->head) unwind(h);
        for (uint32_t& h : lz->pair_head) clear(h);
        for (uint32_t& h : lz->triple_head) clear(h);
    }
    lz->inserted = std::min(lz->inserted, cut);
    // The window before the entry comes back where the buffer has moved past it.
    if (lz->before_kept) {
        memcpy(lz->buf.data(), lz->before.data(), lz->before.size());
        lz->base = start - (uint32_t)lz->before.size();
        lz->before_kept = false;
    }
    lz->filled = start;
    lz->entry_end = start;
}

// ---- Block splitting ----

struct Histogram {
    uint32_t main[MAIN_SYMBOLS];
    uint32_t dist[DIST_SYMBOLS];
    uint32_t rep[REP_SYMBOLS];
};

void add_token(Histogram* h, const Token& t) {
    h->main[t.symbol]++;
    if (t.symbol >= SYM_LENGTH_FIRST) h->dist[t.code2]++;
    else if (t.symbol >= SYM_OLD_DIST_FIRST && t.symbol <= SYM_OLD_DIST_LAST) h->rep[t.code2]++;
}

void add_histogram(Histogram* to, const Histogram& from) {
    for (int i = 0; i < MAIN_SYMBOLS; i++) to->main[i] += from.main[i];
    for (int i = 0; i < DIST_SYMBOLS; i++) to->dist[i] += from.dist[i];
    for (int i = 0; i < REP_SYMBOLS; i++) to->rep[i] += from.rep[i];
}

// The code lengths for a block (main, distance and repeat lengths in one array, as a table block holds them).
void block_lengths(const Histogram& h, uint8_t* lengths) {
    make_code_lengths(h.main, MAIN_SYMBOLS, MAX_CODE_LENGTH, lengths);
    make_code_lengths(h.dist, DIST_SYMBOLS, MAX_CODE_LENGTH, lengths + MAIN_SYMBOLS);
    make_code_lengths(h.rep, REP_SYMBOLS, MAX_CODE_LENGTH, lengths + MAIN_SYMBOLS + DIST_SYMBOLS);
}

uint64_t coded_bits(const Histogram& h, const uint8_t* lengths) {
    uint64_t bits = 0;
    for (int i = 0; i < MAIN_SYMBOLS; i++) bits += (uint64_t)h.main[i] * lengths[i];
    for (int i = 0; i < DIST_SYMBOLS; i++) bits += (uint64_t)h.dist[i] * lengths[MAIN_SYMBOLS + i];
    for (int i = 0; i < REP_SYMBOLS; i++) bits += (uint64_t)h.rep[i] * lengths[MAIN_SYMBOLS + DIST_SYMBOLS + i];
    return bits;
}

// Ends of blocks within tokens[0, count): a chunk joins the block before it unless coding it with its own
// table (the table block included) is cheaper than coding both with one.
std::vector<size_t> split_blocks(const std::vector<Token>& tokens, size_t count) {
    std::vector<size_t> ends;
    Histogram block = {}, chunk;
    uint8_t block_len[LZ_TABLE_TOTAL], chunk_len[LZ_TABLE_TOTAL], merged_len[LZ_TABLE_TOTAL];
    uint64_t block_bits = 0;
    size_t block_tokens = 0;
    size_t stop;
    for (size_t start = 0; start < count; start = stop) {
        // Chunks end at an entry's end where one is near: files differ, and a table block for the next
        // entry then goes after its predecessor's last symbol.
        stop = std::min(count, start + CHUNK_TOKENS);
        for (size_t i = start + CHUNK_TOKENS / 4; i < stop; i++)
            if (tokens[i - 1].extra & ENTRY_END) {
                stop = i;
                break;
            }
        memset(&chunk, 0, sizeof(chunk));
        for (size_t i = start; i < stop; i++) add_token(&chunk, tokens[i]);
        if (start == 0) {
            block = chunk;
            block_lengths(block, block_len);
            block_bits = coded_bits(block, block_len);
            block_tokens = stop - start;
            continue;
        }
        Histogram merged = block;
        add_histogram(&merged, chunk);
        block_lengths(merged, merged_len);
        uint64_t merged_bits = coded_bits(merged, merged_len);
        block_lengths(chunk, chunk_len);
        uint64_t split_bits = block_bits + coded_bits(chunk, chunk_len) + table_block_cost(chunk_len, block_len);
        if (merged_bits <= split_bits && block_tokens < MAX_BLOCK_TOKENS) {
            block = merged;
            memcpy(block_len, merged_len, sizeof(block_len));
            block_bits = merged_bits;
            block_tokens += stop - start;
        } else {
            ends.push_back(start);
            block = chunk;
            memcpy(block_len, chunk_len, sizeof(block_len));
            block_bits = coded_bits(chunk, chunk_len);
            block_tokens = stop - start;
        }
    }
    ends.push_back(count);
    return ends;
}

// ---- Writing the archive ----

// What the writer knows of an entry.
struct EntryState {
    uint16_t flags = 0;          // head_flags
    bool compressed = false;
    bool read = false;           // the compressor read it: CRC is the checksum of what it read
    uint32_t crc = 0;
    uint64_t header_at = 0;      // where its header lies in the archive, once it is written
    uint32_t packed = 0;         // packed bytes written so far
};

// Writes the archive front to back, entry after entry in their order: a stored one as soon as every entry
// before it is written, a compressed one when the encoder begins its data. A header goes out first and
// gets its packed size and checksum once its data is complete.
struct Writer {
    ArchiveOutput* out = nullptr;
    const std::vector<ArchiveEntry>* entries = nullptr;
    std::vector<EntryState> states;
    CompressStats* stats = nullptr;
    uint64_t end = 0;
    std::deque<size_t> waiting;  // entries decided but not begun: stored ones, compressed ones not reached
    long open = -1;              // the compressed entry whose data is being written
    size_t reading = 0;          // the entry the compressor is reading (which a trial may begin)
    int failure = BUILD_DONE;
    std::string error;
    std::vector<uint8_t> copy;   // a stored entry's bytes on their way
};

bool fail(Writer* w, int kind, const std::string& message) {
    if (w->failure == BUILD_DONE) {
        w->failure = kind;
        w->error = message;
    }
    return false;
}

bool put_at(Writer* w, uint64_t offset, const uint8_t* data, size_t size) {
    if (w->failure != BUILD_DONE) return false;
    std::string why;
    if (!w->out->write_at(offset, data, size, &why)) return fail(w, BUILD_OUTPUT_FAILED, why);
    return true;
}

bool append(Writer* w, const uint8_t* data, size_t size) {
    if (!put_at(w, w->end, data, size)) return false;
    w->end += size;
    return true;
}

uint32_t header_size(const ArchiveEntry& entry) {
    return FILE_HEADER_SIZE + (uint32_t)entry.name.size();
}

bool write_header(Writer* w, size_t n, uint32_t packed, uint32_t crc) {
    const ArchiveEntry& in = (*w->entries)[n];
    const EntryState& s = w->states[n];
    FileHeader h = {};
    h.head_type = BLOCK_FILE;
    h.head_flags = s.flags;
    h.head_size = (uint16_t)header_size(in);
    h.pack_size = packed;
    h.unp_size = in.size;
    h.host_os = HOST_WIN32;
    h.file_crc = crc;
    h.file_time = in.dos_time;
    h.unp_ver = UNP_VER_MAX;
    h.method = s.compressed ? METHOD_BEST : METHOD_STORED;
    h.name_size = (uint16_t)in.name.size();
    h.file_attr = in.attributes;
    uint8_t bytes[FILE_HEADER_SIZE + MAX_NAME];
    encode_file_header(h, bytes);
    memcpy(bytes + FILE_HEADER_SIZE, in.name.data(), in.name.size());
    seal_header(bytes, h.head_size);
    if (!put_at(w, s.header_at, bytes, h.head_size)) return false;
    w->stats->entries[n] = {packed, in.size, h.method, s.flags};
    return true;
}

// Reading an entry's file: exactly the size it was listed with, whatever the source delivers.
struct EntryReader {
    const ArchiveEntry* entry = nullptr;
    uint32_t done = 0;
    uint32_t crc = 0xFFFFFFFFu;
};

bool input_failed(Writer* w, EntryReader* r, const std::string& why) {
    r->entry->source->close();
    return fail(w, BUILD_INPUT_FAILED, r->entry->label + ": " + why);
}

bool begin_reading(Writer* w, EntryReader* r, const ArchiveEntry& entry) {
    *r = EntryReader();
    r->entry = &entry;
    std::string why;
    if (!entry.source->open(&why)) return input_failed(w, r, why);
    return true;
}

// Up to COUNT bytes of the entry (no more than are left of its size) into DEST: the number read, 0 after
// a failure.
uint32_t read_piece(Writer* w, EntryReader* r, uint8_t* dest, uint32_t count) {
    std::string why;
    long got = r->entry->source->read(dest, count, &why);
    if (got < 0) return input_failed(w, r, why), 0;
    if (got == 0)
        return input_failed(w, r, "changed while it was read: it ended after " + std::to_string(r->done) +
                                      " of the " + std::to_string(r->entry->size) +
                                      " bytes it had when the folder was read"), 0;
    r->crc = crc32_update(r->crc, dest, (uint32_t)got);
    r->done += (uint32_t)got;
    return (uint32_t)got;
}

// The entry's size is read: the file must end there.
bool end_reading(Writer* w, EntryReader* r) {
    uint8_t more;
    std::string why;
    long got = r->entry->source->read(&more, 1, &why);
    if (got < 0) return input_failed(w, r, why);
    if (got > 0)
        return input_failed(w, r, "changed while it was read: it is longer than the " +
                                      std::to_string(r->entry->size) + " bytes it had when the folder was read");
    r->entry->source->close();
    return true;
}

bool write_stored(Writer* w, size_t n) {
    const ArchiveEntry& in = (*w->entries)[n];
    EntryState& s = w->states[n];
    s.header_at = w->end;
    w->end += header_size(in);
    EntryReader r;
    if (!begin_reading(w, &r, in)) return false;
    w->copy.resize(COPY_SIZE);
    while (r.done < in.size) {
        uint32_t got = read_piece(w, &r, w->copy.data(), std::min<uint32_t>(COPY_SIZE, in.size - r.done));
        if (got == 0 || !append(w, w->copy.data(), got)) {
            in.source->close();
            return false;
        }
    }
    if (!end_reading(w, &r)) return false;
    uint32_t crc = ~r.crc;
    // A file that did not compress was read before: the bytes stored must be the bytes weighed.
    if (s.read && crc != s.crc) return fail(w, BUILD_INPUT_FAILED, in.label + ": changed while it was read");
    return write_header(w, n, in.size, crc);
}

// Writes the stored entries that wait at the front of the line while no compressed entry is being written.
bool write_waiting(Writer* w) {
    while (w->open < 0 && !w->waiting.empty() && !w->states[w->waiting.front()].compressed) {
        size_t n = w->waiting.front();
        w->waiting.pop_front();
        if (!write_stored(w, n)) return false;
    }
    return w->failure == BUILD_DONE;
}

// The encoder begins the next compressed entry's data: the entries before it go out, then its header.
void begin_compressed(Writer* w) {
    write_waiting(w);
    size_t n = w->reading;
    if (!w->waiting.empty()) {
        n = w->waiting.front();
        w->waiting.pop_front();
    }
    EntryState& s = w->states[n];
    s.header_at = w->end;
    s.packed = 0;
    w->end += header_size((*w->entries)[n]);
    w->open = (long)n;
}

void add_packed(Writer* w, const uint8_t* data, size_t size) {
    if (append(w, data, size)) w->states[w->open].packed += (uint32_t)size;
}

void end_compressed(Writer* w) {
    const EntryState& s = w->states[w->open];
    write_header(w, (size_t)w->open, s.packed, s.crc);
    w->open = -1;
    write_waiting(w);
}

// ---- Writing the packed stream ----

struct Encoder {
    Writer* out = nullptr;
    std::vector<uint8_t> bytes;    // packed bytes of the open entry not yet handed to the writer
    BitWriter writer;              // writes into BYTES
    bool started = false;
    bool close_pending = false;    // the last block ended with an entry's last token
    uint8_t saved[LZ_TABLE_TOTAL] = {};
    uint8_t lengths[LZ_TABLE_TOTAL] = {};
    uint16_t codes[LZ_TABLE_TOTAL] = {};
    CompressStats* stats;
};

void hand_over(Encoder* e) {
    if (e->bytes.empty()) return;
    add_packed(e->out, e->bytes.data(), e->bytes.size());
    e->bytes.clear();
}

void open_entry(Encoder* e) {
    begin_compressed(e->out);
}

void close_entry(Encoder* e) {
    e->writer.finish();
    hand_over(e);
    end_compressed(e->out);
}

void put_symbol(Encoder* e, int symbol) {
    e->writer.put(e->codes[symbol], e->lengths[symbol]);
    e->stats->main_symbols[symbol]++;
}

void put_token(Encoder* e, const Token& t) {
    BitWriter& w = e->writer;
    put_symbol(e, t.symbol);
    const uint8_t* dist_len = e->lengths + MAIN_SYMBOLS;
    const uint16_t* dist_code = e->codes + MAIN_SYMBOLS;
    const uint8_t* rep_len = dist_len + DIST_SYMBOLS;
    const uint16_t* rep_code = dist_code + DIST_SYMBOLS;
    uint32_t extra = t.extra & ~ENTRY_END;
    if (t.symbol >= SYM_LENGTH_FIRST) {
        int j = t.symbol - SYM_LENGTH_FIRST;
        if (kLengthBits[j]) w.put(t.len_extra, kLengthBits[j]);
        w.put(dist_code[t.code2], dist_len[t.code2]);
        e->stats->dist_symbols[t.code2]++;
        if (kDistBits[t.code2]) w.put(extra, kDistBits[t.code2]);
    } else if (t.symbol >= SYM_SHORT_FIRST) {
        w.put(extra, kShortDistBits[t.symbol - SYM_SHORT_FIRST]);
    } else if (t.symbol >= SYM_OLD_DIST_FIRST) {
        w.put(rep_code[t.code2], rep_len[t.code2]);
        if (kLengthBits[t.code2]) w.put(t.len_extra, kLengthBits[t.code2]);
    }
}

// Codes tokens[begin, end) as one block. MORE: another block follows, announced by symbol 269.
void encode_block(Encoder* e, const std::vector<Token>& tokens, size_t begin, size_t end, bool more) {
    Histogram h = {};
    for (size_t i = begin; i < end; i++) add_token(&h, tokens[i]);
    if (more) h.main[SYM_TABLE_BLOCK]++;
    uint8_t lengths[LZ_TABLE_TOTAL];
    block_lengths(h, lengths);

    if (!e->started) {
        open_entry(e);   // the first compressed entry reads a table block before its first symbol
        e->started = true;
    } else {
        put_symbol(e, SYM_TABLE_BLOCK);   // coded with the block before
        if (e->close_pending) e->stats->end_table_blocks++;
    }
    write_table_block(&e->writer, lengths, e->saved, e->stats);
    memcpy(e->lengths, lengths, sizeof(lengths));
    make_codes(lengths, MAIN_SYMBOLS, e->codes);
    make_codes(lengths + MAIN_SYMBOLS, DIST_SYMBOLS, e->codes + MAIN_SYMBOLS);
    make_codes(lengths + MAIN_SYMBOLS + DIST_SYMBOLS, REP_SYMBOLS, e->codes + MAIN_SYMBOLS + DIST_SYMBOLS);
    for (int i = 0; i < LZ_TABLE_TOTAL; i++)
        e->stats->longest_code = std::max<uint32_t>(e->stats->longest_code, lengths[i]);
    if (e->close_pending) {
        close_entry(e);
        open_entry(e);
        e->close_pending = false;
    }
    for (size_t i = begin; i < end; i++) {
        put_token(e, tokens[i]);
        if (tokens[i].extra & ENTRY_END) {
            if (i + 1 == end && more) {
                e->close_pending = true;
            } else {
                close_entry(e);
                if (i + 1 < end) open_entry(e);
            }
        }
    }
    hand_over(e);
}

// ---- The whole archive ----

// When pending tokens go out as blocks.
enum FlushMode {
    FLUSH_AFTER_ENTRY,   // an entry is done: the blocks found so far but the last
    FLUSH_TRIAL,         // within a long entry: the blocks whose ends no later token can move
    FLUSH_FINAL,         // everything
};

// The state of the coding before the first trial flush within an entry, to go back to when the entry is
// stored after all.
struct Trial {
    bool taken = false;
    Encoder encoder;
    CompressStats stats;
    std::vector<Token> tokens;   // the tokens pending before the entry
    size_t coded_early = 0;
    uint64_t end = 0;
    std::deque<size_t> waiting;
    long open = -1;
    EntryState open_state;
};

struct Build {
    Lz* lz;
    Encoder encoder;
    Writer writer;
    // Tokens coded by trial flushes since the last flush after an entry: the flushes after entries take
    // their decisions as if these were still pending, so that the blocks come out as when every entry's
    // tokens were held until its end.
    size_t coded_early = 0;
};

// Codes pending tokens as blocks. A block is coded once it is known whether another one follows it. Block
// ends depend only on the tokens before them and the chunk after them, so the ends that FLUSH_TRIAL takes
// (a whole chunk of tokens after them) are those a later flush would have found.
void flush_blocks(Build* b, FlushMode mode) {
    std::vector<Token>& tokens = b->lz->tokens;
    if (tokens.empty()) return;
    std::vector<size_t> ends = split_blocks(tokens, tokens.size());
    size_t count = 0;
    if (mode == FLUSH_FINAL) {
        count = tokens.size();
    } else if (mode == FLUSH_TRIAL) {
        for (size_t i = 0; i + 1 < ends.size() && ends[i] + CHUNK_TOKENS <= tokens.size(); i++) count = ends[i];
        if (count == 0) return;
    } else if (ends.size() >= 2) {
        count = ends[ends.size() - 2];
    } else if (b->coded_early == 0 && tokens.size() >= 2 * (size_t)FLUSH_TOKENS) {
        count = tokens.size() - CHUNK_TOKENS;
    } else {
        b->coded_early = 0;
        return;
    }
    size_t begin = 0;
    for (size_t end : ends) {
        end = std::min(end, count);
        if (end <= begin) break;
        encode_block(&b->encoder, tokens, begin, end, !(mode == FLUSH_FINAL && end == tokens.size()));
        begin = end;
    }
    tokens.erase(tokens.begin(), tokens.begin() + count);
    b->coded_early = mode == FLUSH_TRIAL ? b->coded_early + count : 0;
}

void take_trial(Build* b, Trial* t, size_t token_mark) {
    t->taken = true;
    t->encoder = b->encoder;
    t->stats = *b->encoder.stats;
    t->tokens.assign(b->lz->tokens.begin(), b->lz->tokens.begin() + token_mark);
    t->coded_early = b->coded_early;
    t->end = b->writer.end;
    t->waiting = b->writer.waiting;
    t->open = b->writer.open;
    if (t->open >= 0) t->open_state = b->writer.states[t->open];
}

void undo_trial(Build* b, Trial* t) {
    CompressStats* stats = b->encoder.stats;
    b->encoder = t->encoder;
    *stats = t->stats;
    b->lz->tokens.swap(t->tokens);
    b->coded_early = t->coded_early;
    b->writer.end = t->end;
    b->writer.waiting = t->waiting;
    b->writer.open = t->open;
    if (t->open >= 0) b->writer.states[t->open] = t->open_state;
}

// Makes room in the buffer for COUNT more bytes, moving out what no search reaches any more.
void make_room(Lz* lz, uint32_t count) {
    if (lz->filled - lz->base + count <= lz->buf.size()) return;
    uint32_t low = std::min(lz->pos, lz->inserted);
    uint32_t keep_from = std::max(lz->base, low > WINDOW_SIZE ? low - WINDOW_SIZE : 0);
    uint32_t before_from = lz->entry_start > WINDOW_SIZE ? lz->entry_start - WINDOW_SIZE : 0;
    if (!lz->before_kept && keep_from > before_from) {
        lz->before.assign(at(*lz, before_from), at(*lz, lz->entry_start));
        lz->before_kept = true;
    }
    memmove(lz->buf.data(), at(*lz, keep_from), lz->filled - keep_from);
    lz->base = keep_from;
    if (lz->filled - lz->base + count > lz->buf.size()) lz->buf.resize(lz->filled - lz->base + count);
}

// The parse's state at the start of a long entry, for parsing it again (see compress_entry).
struct Restart {
    std::vector<uint32_t> head, triple_head, pair_head, prev;
    uint32_t inserted;
};

// Whether the entry looks as if it will be stored: its symbols so far take nearly as many bits as its
// bytes.
bool looks_stored(const Lz& lz) {
    return lz.entry_price * 16 >= (uint64_t)(lz.pos - lz.entry_start) * 8 * PRICE_SCALE * 15;
}

// Reads entry N through the parse. True when it is to be compressed; false when it is stored (it is taken
// back out) or on a failure, which the writer holds.
//
// Its tokens wait until its end, when it is known whether it is stored. A long entry cannot keep them all:
// past TRIAL_TOKENS they go out as blocks on trial, taken back if it is stored after all. An entry that
// looks incompressible there (media, archives) is instead only weighed: its parse goes on to the end
// without keeping tokens, and in the rare case that it compresses after all, it is parsed again from its
// start, which the state kept at its start allows. Either way the result is that of one parse that kept
// every token.
bool compress_entry(Build* b, size_t n) {
    Lz* lz = b->lz;
    Writer* w = &b->writer;
    const ArchiveEntry& in = (*w->entries)[n];
    EntryState& s = w->states[n];
    const uint32_t start = lz->filled;
    Ring ring = lz->ring;
    std::unique_ptr<Prices> prices(new Prices(lz->prices));
    const size_t token_mark = lz->tokens.size();
    Trial trial;
    std::unique_ptr<Restart> restart;
    if (in.size >= lz->trial_tokens)
        restart.reset(new Restart{lz->head, lz->triple_head, lz->pair_head, lz->prev, lz->inserted});
    bool weighing = false;
    w->reading = n;
    // Small thresholds (tests) are looked at as often as they may be reached.
    const uint32_t read_size = (uint32_t)std::min<size_t>(READ_SIZE, lz->trial_tokens);
    for (int pass = 0;; pass++) {
        lz->entry_start = start;
        lz->entry_end = start + in.size;
        lz->pos = start;
        lz->have_cur = false;
        lz->misses = 0;
        lz->search_at = 0;
        lz->before_kept = false;
        lz->entry_price = 0;
        EntryReader r;
        if (!begin_reading(w, &r, in)) return false;
        for (;;) {
            if (lz->params.lazy >= 2)
                tokenize_entry_optimal(lz);
            else
                tokenize_entry(lz);
            if (lz->pos >= lz->entry_end) break;
            // Whether to weigh is judged on an eighth of the threshold's worth of the entry at least.
            const bool may_weigh = pass == 0 && restart && !trial.taken;
            if (lz->keep_tokens && lz->tokens.size() >= lz->trial_tokens &&
                !(may_weigh && lz->pos - start < lz->trial_tokens / 8)) {
                if (may_weigh && looks_stored(*lz)) {
                    lz->tokens.resize(token_mark);
                    lz->keep_tokens = false;
                    weighing = true;
                } else {
                    if (!trial.taken) take_trial(b, &trial, token_mark);
                    flush_blocks(b, FLUSH_TRIAL);
                    if (w->failure != BUILD_DONE) {
                        in.source->close();
                        return false;
                    }
                }
            }
            uint32_t want = std::min<uint32_t>(read_size, lz->entry_end - lz->filled);
            make_room(lz, want);
            uint32_t got = read_piece(w, &r, lz->buf.data() + (lz->filled - lz->base), want);
            if (got == 0) return false;
            lz->filled += got;
        }
        if (!end_reading(w, &r)) return false;
        if (pass > 0 && ~r.crc != s.crc) return fail(w, BUILD_INPUT_FAILED, in.label + ": changed while it was read");
        s.crc = ~r.crc;
        s.read = true;
        // Stored when its symbols alone would take at least as many bytes as the file.
        if (lz->entry_price >= (uint64_t)in.size * 8 * PRICE_SCALE) {
            if (trial.taken)
                undo_trial(b, &trial);
            else
                lz->tokens.resize(token_mark);
            lz->keep_tokens = true;
            roll_back(lz, start);
            lz->ring = ring;
            lz->prices = *prices;
            return false;
        }
        if (!weighing) break;
        // Weighed, and it compresses after all: back to its start, to parse it again keeping its tokens.
        weighing = false;
        lz->keep_tokens = true;
        lz->head.swap(restart->head);
        lz->triple_head.swap(restart->triple_head);
        lz->pair_head.swap(restart->pair_head);
        lz->prev.swap(restart->prev);
        lz->inserted = restart->inserted;
        lz->ring = ring;
        lz->prices = *prices;
        if (lz->before_kept) {
            memcpy(lz->buf.data(), lz->before.data(), lz->before.size());
            lz->base = start - (uint32_t)lz->before.size();
        }
        lz->filled = start;
    }
    lz->tokens.back().extra |= ENTRY_END;
    return true;
}

// The match finder's tables take some megabytes: a process that packs again (the tests, the fuzzer) reuses
// them instead of having the system supply and clear fresh pages each time.
std::unique_ptr<Lz>& kept_lz() {
    thread_local std::unique_ptr<Lz> kept;
    return kept;
}

// Bytes in memory as an entry's source.
struct MemorySource : EntrySource {
    const std::vector<uint8_t>* data = nullptr;
    size_t at = 0;
    bool open(std::string*) override {
        at = 0;
        return true;
    }
    long read(uint8_t* dest, size_t count, std::string*) override {
        size_t n = std::min(count, data->size() - at);
        if (n > 0) memcpy(dest, data->data() + at, n);
        at += n;
        return (long)n;
    }
    void close() override {}
};

struct VectorOutput : ArchiveOutput {
    std::vector<uint8_t>* bytes = nullptr;
    bool write_at(uint64_t offset, const uint8_t* data, size_t size, std::string*) override {
        if (offset + size > bytes->size()) bytes->resize(offset + size);
        if (size > 0) memcpy(bytes->data() + offset, data, size);
        return true;
    }
    bool finish(uint64_t size, std::string*) override {
        bytes->resize(size);
        return true;
    }
};

}  // namespace

int distance_code(uint32_t v) {
    if (v < 4) return (int)v;
    if (v < BONUS_DIST_2) {
        int top = (int)top_bit(v);
        return 2 * top + ((v >> (top - 1)) & 1);
    }
    return 36 + (int)((v - BONUS_DIST_2) >> 16);
}

int write_archive(const std::vector<ArchiveEntry>& entries, const CompressOptions& options, ArchiveOutput* out,
                  CompressStats* stats, std::string* error) {
    CompressStats local_stats;
    if (!stats) stats = &local_stats;
    memset(stats->main_symbols, 0, sizeof(stats->main_symbols));
    memset(stats->bitlen_symbols, 0, sizeof(stats->bitlen_symbols));
    memset(stats->dist_symbols, 0, sizeof(stats->dist_symbols));
    stats->table_blocks = stats->end_table_blocks = stats->keep_blocks = stats->longest_code = 0;
    stats->entries.assign(entries.size(), EntryResult{});

    uint64_t total = 0;
    for (const ArchiveEntry& in : entries) {
        if (in.name.empty() || in.name.size() > MAX_NAME) {
            *error = "name longer than " + std::to_string((int)MAX_NAME) + " bytes: " + in.name;
            return BUILD_INPUT_FAILED;
        }
        if (in.size >= 0x80000000u) {
            *error = "file of 2 GiB or more: " + in.name;
            return BUILD_INPUT_FAILED;
        }
        total += in.size;
    }
    if (total >= STREAM_LIMIT) {
        *error = "the files together are too large for one archive";
        return BUILD_INPUT_FAILED;
    }

    int level = std::min(std::max(options.level, (int)LEVEL_FAST), (int)LEVEL_BEST);
    std::unique_ptr<Lz> lz = std::move(kept_lz());
    if (!lz) lz.reset(new Lz);
    lz->params = kLevels[level - LEVEL_FAST];
    lz->tokens.clear();
    lz->base = lz->filled = 0;
    lz->inserted = 0;
    lz->entry_start = lz->entry_end = 0;
    lz->ring = Ring();
    lz->entry_price = 0;
    lz->head.assign(HASH_SIZE, 0);
    lz->pair_head.assign(PAIR_HASH_SIZE, 0);
    lz->triple_head.assign(TRIPLE_HASH_SIZE, 0);
    // No more places than positions: a small input does not need a whole window's worth.
    uint32_t places = 1;
    while (places < WINDOW_SIZE && places < total) places *= 2;
    lz->prev.assign(places, 0);
    lz->prev_mask = places - 1;
    // The buffer holds everything when it is small, or the window and what is read ahead of it.
    lz->buf.clear();
    lz->buf.resize(options.store_all ? 0 : (size_t)std::min<uint64_t>(total, BUFFER_SIZE));
    init_prices(&lz->prices);
    lz->keep_tokens = true;
    lz->trial_tokens = options.trial_tokens ? options.trial_tokens : (size_t)TRIAL_TOKENS;
    // Enough for the tokens that wait for a trial flush: the vector does not double past them.
    lz->tokens.reserve((size_t)std::min<uint64_t>(total, TRIAL_TOKENS + 2 * READ_SIZE));

    Build b;
    b.lz = lz.get();
    Writer& w = b.writer;
    w.out = out;
    w.entries = &entries;
    w.states.assign(entries.size(), EntryState());
    w.stats = stats;
    b.encoder.out = &w;
    b.encoder.writer.out = &b.encoder.bytes;
    b.encoder.stats = stats;

    uint8_t start[MARKER_SIZE + MAIN_HEADER_SIZE];
    start[0] = MARKER_FIRST;
    memcpy(start + 1, kRarMarkerTail, sizeof(kRarMarkerTail));
    MainHeader main = {};
    main.head_type = BLOCK_MAIN;
    main.head_flags = MAIN_FLAG_SOLID;
    main.head_size = MAIN_HEADER_SIZE;
    encode_main_header(main, start + MARKER_SIZE);
    seal_header(start + MARKER_SIZE, MAIN_HEADER_SIZE);
    append(&w, start, sizeof(start));

    // The solid bit: set once the compressed stream has begun. The first compressed entry starts it (the
    // decoder clears its state and reads a table block); stored entries leave the state alone.
    bool stream_started = false;
    for (size_t n = 0; n < entries.size() && w.failure == BUILD_DONE; n++) {
        EntryState& s = w.states[n];
        s.flags = BLOCK_FLAG_HAS_DATA | FILE_FLAG_DICT_1M | (stream_started ? FILE_FLAG_SOLID : 0);
        s.compressed = !options.store_all && entries[n].size > 0 && compress_entry(&b, n);
        if (w.failure != BUILD_DONE) break;
        if (s.compressed) stream_started = true;
        // A trial may have begun the entry already.
        if (w.open != (long)n) w.waiting.push_back(n);
        if (s.compressed && lz->tokens.size() + b.coded_early >= FLUSH_TOKENS) flush_blocks(&b, FLUSH_AFTER_ENTRY);
        write_waiting(&w);
    }
    if (w.failure == BUILD_DONE) {
        flush_blocks(&b, FLUSH_FINAL);
        write_waiting(&w);
    }
    // The tables stay for the next archive; the buffers go.
    std::vector<uint8_t>().swap(lz->buf);
    std::vector<uint8_t>().swap(lz->before);
    std::vector<Token>().swap(lz->tokens);
    kept_lz() = std::move(lz);

    if (w.failure == BUILD_DONE) {
        std::string why;
        if (!out->finish(w.end, &why)) fail(&w, BUILD_OUTPUT_FAILED, why);
    }
    if (w.failure != BUILD_DONE) *error = w.error;
    return w.failure;
}

int build_archive(const std::vector<ArchiveInput>& inputs, const CompressOptions& options,
                  std::vector<uint8_t>* archive, CompressStats* stats, std::string* error) {
    std::vector<MemorySource> sources(inputs.size());
    std::vector<ArchiveEntry> entries(inputs.size());
    for (size_t n = 0; n < inputs.size(); n++) {
        const ArchiveInput& in = inputs[n];
        sources[n].data = &in.data;
        entries[n] = {in.name, in.data.size() < 0x80000000u ? (uint32_t)in.data.size() : 0x80000000u, in.dos_time,
                      in.attributes, &sources[n], in.name};
    }
    VectorOutput out;
    out.bytes = archive;
    archive->clear();
    return write_archive(entries, options, &out, stats, error) == BUILD_DONE ? 0 : 1;
}
