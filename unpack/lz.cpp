// LZ decoding of a compressed entry into the sliding window.
#include <stdint.h>
#include <string.h>

#include "unpack/internal.h"
#include "unpack/symbol_lookup.h"

namespace {

// The LZ loop's own copy of the bit reader: the position in bits and the next input bits, left-aligned.
// One pass reads at most 15 + 5 + 15 + 16 = 51 bits, and one 8-byte load at the pass start holds at
// least 57, so a pass needs a single load. Bits are taken exactly as peek_bits and skip_bits take them.
struct BitCursor {
    uint64_t bits;
    uint32_t pos;
};

inline void load_bits(BitCursor* c, const uint8_t* in) {
    const uint8_t* p = in + (c->pos >> 3);  // at most byte 8169 here; in_buf is padded past 8191
    uint64_t v;
    memcpy(&v, p, 8);
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
#elif !(defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
    v = 0;
    for (int i = 0; i < 8; i++)
        v = v << 8 | p[i];
#endif
    c->bits = v << (c->pos & 7);
}

// The next `count` bits (0..16) as a number.
inline uint32_t take_bits(BitCursor* c, uint32_t count) {
    uint32_t value = (uint32_t)((c->bits >> 1) >> (63 - count));  // count 0 gives 0
    c->bits <<= count;
    c->pos += count;
    return value;
}

inline uint32_t take_symbol(BitCursor* c, const CodeTable* table) {
    uint32_t len;
    uint32_t symbol = lookup_symbol(table, (uint32_t)(c->bits >> 48), &len);
    c->bits <<= len;
    c->pos += len;
    return symbol;
}

// Eight bytes through a register: well defined even when the two ranges overlap.
inline void copy8(uint8_t* dest, const uint8_t* src) {
    uint64_t v;
    memcpy(&v, src, 8);
    memcpy(dest, &v, 8);
}

// Copies `length` bytes from `dist` back to window position pos (0..0xFFFFF) with the effect of a
// byte-by-byte copy: a distance below the length repeats the last bytes. Writes nothing past the match,
// since bytes ahead of it are still reachable at distances near the window size. Returns the masked
// position after the copy.
inline uint32_t copy_in_window(uint8_t* window, uint32_t pos, uint32_t dist, uint32_t length) {
    uint32_t src = (pos - dist) & WINDOW_MASK;
    uint32_t end = (pos + length) & WINDOW_MASK;
    if (src == pos)  // distance 0 or a whole window: each byte lands on itself
        return end;
    if (pos + length <= WINDOW_SIZE && src + length <= WINDOW_SIZE) {
        uint8_t* d = window + pos;
        const uint8_t* s = window + src;
        if (src > pos || pos - src >= 8) {  // each 8-byte step reads only bytes already final
            for (; length >= 8; length -= 8, d += 8, s += 8)
                copy8(d, s);
            while (length--)
                *d++ = *s++;
            return end;
        }
        if (pos - src == 1) {  // a run of one byte value
            memset(d, *s, length);
            return end;
        }
    }
    while (length--) {
        window[pos] = window[src];
        pos = (pos + 1) & WINDOW_MASK;
        src = (src + 1) & WINDOW_MASK;
    }
    return pos;
}

// The loop leaves its fast path at this bit position: a refill is due there, or, once the input has
// ended, the reader is about to take bits beyond it.
inline uint32_t refill_limit(const Decoder* d) {
    const uint32_t due = (REFILL_BEFORE_PASS + 1) * 8 - 1;
    return d->input_ended && d->in_valid * 8 < due ? d->in_valid * 8 : due;
}

}  // namespace

int decode_entry(Decoder* d, const PackedInput* input, const DecodedOutput* output, uint32_t unp_size, int solid) {
    start_entry(d, input, output, unp_size, solid);
    if (d->stream_status != DECODE_DONE)  // a solid entry after tables that cannot be used
        return unp_size == 0 ? DECODE_DONE : d->stream_status;
    refill_input(d, 1);
    int status = solid ? DECODE_DONE : read_table_block(d);

    uint8_t* window = d->window;
    int64_t left = (int64_t)unp_size - 1;
    uint32_t wpos = d->window_pos;
    uint32_t flushed = d->flushed_pos;
    BitCursor in = {0, d->byte_pos * 8 + d->bit_pos};
    uint32_t limit = refill_limit(d);
    // The match history lives in locals while the loop runs (window stores could alias the decoder).
    uint32_t ring[4];
    memcpy(ring, d->dist_history, sizeof(ring));
    uint32_t count = d->history_count;
    uint32_t prev_length = d->prev_length;
    uint32_t prev_dist = d->prev_dist;

    if (status != DECODE_DONE)
        left = -1;  // the first table block already failed
    while (left >= 0) {
        wpos &= WINDOW_MASK;
        if (in.pos > limit) {
            d->byte_pos = in.pos >> 3;
            d->bit_pos = in.pos & 7;
            if (past_input(d))
                break;  // stale bytes could decode to symbols that produce nothing, for ever
            refill_input(d, 0);
            in.pos = d->byte_pos * 8 + d->bit_pos;
            limit = refill_limit(d);
            continue;
        }
        if (((flushed - wpos) & WINDOW_MASK) < FLUSH_MARGIN && flushed != wpos) {
            d->window_pos = wpos;
            flush_window(d);
            flushed = d->flushed_pos;
        }
        load_bits(&in, d->in_buf);

        uint32_t s = take_symbol(&in, &d->main_table);
        if (s < SYM_LITERAL_END) {
            window[wpos++] = (uint8_t)s;
            left--;
            continue;
        }
        uint32_t length, dist;
        if (s >= SYM_LENGTH_FIRST) {
            uint32_t j = s - SYM_LENGTH_FIRST;
            length = kLengthBase[j] + 3 + take_bits(&in, kLengthBits[j]);
            uint32_t dc = take_symbol(&in, &d->dist_table);
            dist = kDistBase[dc] + 1 + take_bits(&in, kDistBits[dc]);
            length += (dist >= BONUS_DIST_1) + (dist >= BONUS_DIST_2);
        } else if (s == SYM_TABLE_BLOCK) {
            d->byte_pos = in.pos >> 3;
            d->bit_pos = in.pos & 7;
            status = read_table_block(d);
            in.pos = d->byte_pos * 8 + d->bit_pos;
            limit = refill_limit(d);
            if (status != DECODE_DONE)
                break;
            continue;
        } else if (s == SYM_REPEAT_LAST) {
            length = prev_length;
            dist = prev_dist;
        } else if (s <= SYM_OLD_DIST_LAST) {
            dist = ring[(count - (s - SYM_REPEAT_LAST)) & 3];
            uint32_t r = take_symbol(&in, &d->rep_table);
            length = kLengthBase[r] + 2 + take_bits(&in, kLengthBits[r]);
            length += (dist >= BONUS_DIST_OLD) + (dist >= BONUS_DIST_1) + (dist >= BONUS_DIST_2);
        } else {
            uint32_t k = s - SYM_SHORT_FIRST;
            dist = kShortDistBase[k] + 1 + take_bits(&in, kShortDistBits[k]);
            length = 2;
        }
        ring[count++ & 3] = dist;  // every match enters the ring, whatever its code
        prev_length = length;
        prev_dist = dist;
        left -= length;
        wpos = copy_in_window(window, wpos, dist, length);
    }

    d->byte_pos = in.pos >> 3;
    d->bit_pos = in.pos & 7;
    d->window_pos = wpos;
    memcpy(d->dist_history, ring, sizeof(ring));
    d->history_count = count;
    d->prev_length = prev_length;
    d->prev_dist = prev_dist;
    if (status == DECODE_DONE && past_input(d)) {
        status = DECODE_NEEDS_INPUT;
    } else if (status == DECODE_DONE) {
        if (left < -1)
            status = DECODE_OVERRUN;
        check_end_table(d);  // reads the tables the next solid entry starts with
    }
    flush_window(d);
    // An empty entry needs nothing from the stream: whatever it holds is the next entry's concern.
    return unp_size == 0 ? DECODE_DONE : status;
}
