// The parse: turns an entry's bytes into tokens (literals and matches in the decoder's codes) by the
// level's method, greedy, lazy or price-driven, and prices symbols by how often they were used lately.
#include <string.h>

#include <algorithm>
#include <vector>

#include "pack/internal.h"
#include "pack/match_finder.h"

namespace {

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

// Position of the highest set bit of x (x > 0).
inline uint32_t top_bit(uint32_t x) {
    uint32_t top = 0;
    for (uint32_t step = 16; step > 0; step >>= 1)
        if (x >> (top + step)) top += step;
    return top;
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

// How one match is coded: the cheapest of the codes that can give it.
struct Coding {
    uint16_t symbol;
    uint8_t code2;
    uint8_t len_extra;
    uint32_t extra;
    uint32_t price;
};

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

void offer_match(const Lz& lz, uint32_t pos, uint32_t length, uint32_t dist, Match* best) {
    Coding c = {};
    if (!code_match(lz, lz.ring, length, dist, &c)) return;
    int32_t value = (int32_t)literal_price(lz, pos, length) - (int32_t)c.price;
    if (value > best->value || (value == best->value && length > best->length)) *best = {length, dist, value};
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
    lz->tokens.push_back(t);
    count_token(lz, t);
}

void emit_match(Lz* lz, const Match& m) {
    Coding c = {};
    code_match(*lz, lz->ring, m.length, m.dist, &c);
    Token t = {c.symbol, c.code2, c.len_extra, c.extra};
    lz->entry_price += c.price;
    lz->tokens.push_back(t);
    lz->ring.push(m.length, m.dist);
    count_token(lz, t);
}

}  // namespace

uint32_t log2_scaled(uint32_t x) {
    static const uint8_t kFraction[32] = {0,  1,  1,  2,  3,  3,  4,  5,  5,  6,  6,  7,  7,  8,  8,  9,
                                          9, 10, 10, 11, 11, 12, 12, 13, 13, 13, 14, 14, 15, 15, 15, 16};
    uint32_t top = top_bit(x);
    uint32_t mantissa = top >= 5 ? x >> (top - 5) : x << (5 - top);   // 32..63
    return top * PRICE_SCALE + kFraction[mantissa - 32];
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

// Turns the piece's bytes from lz->pos to its end into tokens.
void tokenize_entry(Lz* lz) {
    const uint32_t end = lz->entry_end, limit = end;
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

namespace {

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

}  // namespace

// The price-driven parse of the piece's bytes from lz->pos to its end.
void tokenize_entry_optimal(Lz* lz) {
    const uint32_t end = lz->entry_end, limit = end;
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
    lz->filled = start;
    lz->entry_end = start;
}

void preload_window(Lz* lz, uint32_t until) {
    const int hash_bytes = lz->params.hash_bytes;
    const uint32_t near_from = until > BONUS_DIST_1 ? until - BONUS_DIST_1 : 0;
    uint32_t* head = lz->head.data();
    uint32_t* prev = lz->prev.data();
    const uint32_t mask = lz->prev_mask;
    // The chain heads are scattered over megabytes: ask for them some positions ahead.
    enum { AHEAD = 16 };
    for (uint32_t i = lz->inserted; i < until; i++) {
        if (i + AHEAD < until) __builtin_prefetch(&head[chain_hash(at(*lz, i + AHEAD), hash_bytes)], 1);
        const uint8_t* b = at(*lz, i);
        uint32_t h = chain_hash(b, hash_bytes);
        prev[i & mask] = head[h];
        head[h] = i + 1;
        if (i >= near_from) {
            lz->triple_head[hash3(b)] = i + 1;
            lz->pair_head[hash2(b)] = i + 1;
        }
    }
    if (until > lz->inserted) lz->inserted = until;
}

int distance_code(uint32_t v) {
    if (v < 4) return (int)v;
    if (v < BONUS_DIST_2) {
        int top = (int)top_bit(v);
        return 2 * top + ((v >> (top - 1)) & 1);
    }
    return 36 + (int)((v - BONUS_DIST_2) >> 16);
}
