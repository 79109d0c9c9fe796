// LZ decoding of a compressed entry into the sliding window.
#include <stdint.h>
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "unpack/internal.h"
#include "unpack/symbol_lookup.h"

// The loop's small steps are forced inline for speed; a build for size leaves it to the compiler.
#if defined(__GNUC__) && !defined(__OPTIMIZE_SIZE__)
#define LZ_INLINE inline __attribute__((always_inline))
#else
#define LZ_INLINE inline
#endif
#if defined(__GNUC__)
#define LZ_LIKELY(condition) __builtin_expect((condition), 1)
#define LZ_NOINLINE __attribute__((noinline))
#else
#define LZ_LIKELY(condition) (condition)
#define LZ_NOINLINE
#endif

namespace {

// A match copy may write this many bytes past its end; copy_words puts them back afterwards.
const uint32_t COPY_SLACK = 32;

// The loop's bit reader: up to 64 input bits in a register, most significant first. `count` of them are
// counted as loaded (56..63 after a refill); the rest below are the next input bits or zero. One symbol with
// its extra bits and its distance takes at most 15 + 5 + 15 + 16 = 51 bits, so one refill covers it.
struct BitReader {
    uint64_t bits;
    uint32_t count;
    const uint8_t* next;  // first byte not yet counted
};

LZ_INLINE uint64_t load_be64(const uint8_t* p) {
    uint64_t v;
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    memcpy(&v, p, 8);
    v = __builtin_bswap64(v);
#elif defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    memcpy(&v, p, 8);
#else
    v = 0;
    for (int i = 0; i < 8; i++)
        v = v << 8 | p[i];
#endif
    return v;
}

// Tops the reader up to 56 or more counted bits without a branch: the bytes it adds are those that fit whole.
LZ_INLINE void refill_bits(BitReader* r) {
    r->bits |= load_be64(r->next) >> r->count;
    r->next += (63 - r->count) >> 3;
    r->count |= 56;
}

LZ_INLINE void consume_bits(BitReader* r, uint32_t n) {
    r->bits <<= n;
    r->count -= n;
}

// Takes the bits of a table entry's code and extra bits: the entry's low bits are their number, and a
// 64-bit shift uses only the count's low six bits, so the entry itself is the shift count.
LZ_INLINE void consume_entry(BitReader* r, uint32_t entry) {
    r->bits <<= (entry & 63);
    r->count -= entry & ENTRY_BITS_MASK;
}

// The top N bits (0..16) of BITS as a number; N 0 gives 0.
LZ_INLINE uint32_t top_bits(uint64_t bits, uint32_t n) {
    return (uint32_t)((bits >> 1) >> (63 - n));
}

// Starts the reader at BIT_POSITION of IN (a fill), which may be anywhere up to its end: bytes past
// IN_BUF_SIZE count as zero, as in_buf's padding is, without being read.
LZ_INLINE void reader_start(BitReader* r, const uint8_t* in, uint32_t bit_position) {
    uint32_t at = bit_position >> 3;
    uint64_t v = 0;
    for (uint32_t i = 0; i < 8; i++)
        v = v << 8 | (at + i < IN_BUF_SIZE ? in[at + i] : 0);
    r->bits = v << (bit_position & 7);
    r->count = 56 - (bit_position & 7);
    r->next = in + at + 7;
}

LZ_INLINE uint32_t reader_position(const BitReader* r, const uint8_t* in) {
    return (uint32_t)(r->next - in) * 8 - r->count;
}

// The entry of a code longer than the fast table reaches, at the top of BITS (16 or more of them loaded).
LZ_NOINLINE uint32_t long_code_entry(const CodeTable* table, uint64_t bits) {
    uint32_t len;
    uint32_t symbol = lookup_by_limits(table, (uint32_t)(bits >> 48), &len);
    return symbol_entry(table->alphabet, symbol) + len;
}

// The entry for the code at the top of BITS (16 or more of them loaded); WIDTH is the table's fast_bits_of.
LZ_INLINE uint32_t table_entry(const CodeTable* table, uint64_t bits, uint32_t width = FAST_BITS) {
    uint32_t entry = table->fast[bits >> (64 - width)];
    if (entry & ENTRY_BITS_MASK)
        return entry;
    return long_code_entry(table, bits);
}

LZ_INLINE bool is_table_block(uint32_t main_entry) {
    return (main_entry >> ENTRY_MAIN_VALUE_SHIFT) == SYM_TABLE_BLOCK;  // no literal or length value reaches 269
}

// Takes the code of ENTRY and its extra bits; the entry's value (at VALUE_SHIFT) plus the extra bits.
LZ_INLINE uint32_t take_entry_value(BitReader* r, uint32_t entry, uint32_t value_shift) {
    uint32_t extra = (entry >> ENTRY_EXTRA_SHIFT) & ENTRY_EXTRA_MASK;
    uint32_t code_length = (entry & ENTRY_BITS_MASK) - extra;
    uint32_t value = (entry >> value_shift) + top_bits(r->bits << code_length, extra);
    consume_entry(r, entry);
    return value;
}

struct MatchHistory {
    uint32_t ring[4];
    uint32_t count;
    uint32_t prev_length;
    uint32_t prev_dist;
};

// The length and distance of the match that main entry ENTRY (not a literal) starts; false, with nothing
// taken, when the entry announces a table block. Every match enters the history, whatever its code.
LZ_INLINE bool decode_match(BitReader* r, uint32_t entry, const Decoder* d, MatchHistory* h, uint32_t* length_out,
                            uint32_t* dist_out) {
    uint32_t length, dist;
    if (LZ_LIKELY((entry & ENTRY_LENGTH) != 0)) {
        length = take_entry_value(r, entry, ENTRY_MAIN_VALUE_SHIFT);
        dist = take_entry_value(r, table_entry(&d->dist_table, r->bits, FAST_BITS_DIST_REP), ENTRY_VALUE_SHIFT);
        length += (dist >= BONUS_DIST_1) + (dist >= BONUS_DIST_2);
    } else {
        // Recent distances, the most common of these, first; the table block last. A main table never built
        // (a solid entry whose stream was skipped) gives symbol 0, which decodes as a recent distance.
        uint32_t s = entry >> ENTRY_MAIN_VALUE_SHIFT;
        if (LZ_LIKELY(s <= SYM_OLD_DIST_LAST && s != SYM_REPEAT_LAST)) {
            consume_entry(r, entry);
            dist = h->ring[(h->count - (s - SYM_REPEAT_LAST)) & 3];
            length = take_entry_value(r, table_entry(&d->rep_table, r->bits, FAST_BITS_DIST_REP), ENTRY_VALUE_SHIFT);
            length += (dist >= BONUS_DIST_OLD) + (dist >= BONUS_DIST_1) + (dist >= BONUS_DIST_2);
        } else if (s == SYM_REPEAT_LAST) {
            consume_entry(r, entry);
            length = h->prev_length;
            dist = h->prev_dist;
        } else if (s != SYM_TABLE_BLOCK) {
            consume_entry(r, entry);
            uint32_t k = s - SYM_SHORT_FIRST;
            dist = kShortDistBase[k] + 1 + top_bits(r->bits, kShortDistBits[k]);
            consume_bits(r, kShortDistBits[k]);
            length = 2;
        } else {
            return false;
        }
    }
    h->ring[h->count++ & 3] = dist;
    h->prev_length = length;
    h->prev_dist = dist;
    *length_out = length;
    *dist_out = dist;
    return true;
}

// Eight bytes through a register: well defined even when the two ranges overlap.
LZ_INLINE void copy8(uint8_t* dest, const uint8_t* src) {
    uint64_t v;
    memcpy(&v, src, 8);
    memcpy(dest, &v, 8);
}

// Sixteen bytes in a register (two words where the processor has no vector registers).
#if defined(__SSE2__)
typedef __m128i Chunk16;
LZ_INLINE Chunk16 load16(const uint8_t* p) {
    return _mm_loadu_si128((const __m128i*)p);
}
LZ_INLINE void store16(uint8_t* p, Chunk16 v) {
    _mm_storeu_si128((__m128i*)p, v);
}
#else
struct Chunk16 {
    uint64_t low, high;
};
LZ_INLINE Chunk16 load16(const uint8_t* p) {
    Chunk16 v;
    memcpy(&v.low, p, 8);
    memcpy(&v.high, p + 8, 8);
    return v;
}
LZ_INLINE void store16(uint8_t* p, Chunk16 v) {
    memcpy(p, &v.low, 8);
    memcpy(p + 8, &v.high, 8);
}
#endif

// Copies LENGTH bytes from SRC to DEST (SRC != DEST) with the effect of a byte-by-byte copy, in words where
// it can: both ranges and COPY_SLACK bytes past them lie inside the window. Bytes past the match are
// still reachable at distances near the window size, so the slack the words overrun is put back.
LZ_INLINE void copy_words(uint8_t* dest, const uint8_t* src, uint32_t length) {
    uint8_t* end = dest + length;
    const Chunk16 saved_low = load16(end);
    const Chunk16 saved_high = load16(end + 16);
    if (LZ_LIKELY(src > dest || dest - src >= 32)) {  // 32 bytes at a time read nothing this copy writes
        Chunk16 a = load16(src);
        Chunk16 b = load16(src + 16);
        store16(dest, a);
        store16(dest + 16, b);
        for (dest += 32, src += 32; dest < end; dest += 16, src += 16)
            store16(dest, load16(src));
    } else if (dest - src >= 8) {  // each 8-byte step reads only bytes already final
        do {
            copy8(dest, src);
            dest += 8;
            src += 8;
        } while (dest < end);
    } else {
        // A period of 1 to 7 bytes: the first eight bytes go out in two steps that read only bytes already
        // final; after them the source lies a multiple of the period eight or more bytes back.
        static const uint8_t kSecondStep[8] = {0, 1, 2, 1, 0, 4, 4, 4};  // source advance before bytes 4..7
        static const int8_t kThenBack[8] = {0, 0, 0, -1, -4, 1, 2, 3};   // and back after them
        const uint32_t period = (uint32_t)(dest - src);
        dest[0] = src[0];
        dest[1] = src[1];
        dest[2] = src[2];
        dest[3] = src[3];
        src += kSecondStep[period];
        uint32_t v;
        memcpy(&v, src, 4);
        memcpy(dest + 4, &v, 4);
        src -= kThenBack[period];
        for (dest += 8; dest < end; dest += 8, src += 8)
            copy8(dest, src);
    }
    store16(end, saved_low);
    store16(end + 16, saved_high);
}

// Copies LENGTH bytes from DIST back to window position pos (0..0xFFFFF), wrapping round the window; a
// distance of 0 or of the whole window leaves every byte on itself. Returns the masked position after it.
uint32_t copy_in_window(uint8_t* window, uint32_t pos, uint32_t dist, uint32_t length) {
    uint32_t src = (pos - dist) & WINDOW_MASK;
    uint32_t end = (pos + length) & WINDOW_MASK;
    if (src == pos)
        return end;
    if (pos + length + COPY_SLACK <= WINDOW_SIZE && src + length + COPY_SLACK <= WINDOW_SIZE) {
        copy_words(window + pos, window + src, length);
        return end;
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

// The window position below which a symbol needs none of the loop's checks: it is left of the flush margin
// and of the window's end by a longest match with its slack, and the entry (LEFT + 1 bytes still to go) is
// not complete before it. Three literals in a row may start below it.
uint32_t quiet_stop(uint32_t wpos, uint32_t flushed, int64_t left) {
    uint32_t stop = WINDOW_SIZE - LONGEST_MATCH - COPY_SLACK;
    if (flushed > wpos) {
        uint32_t margin_start = flushed - wpos >= FLUSH_MARGIN ? flushed - FLUSH_MARGIN + 1 : 0;
        if (margin_start < stop)
            stop = margin_start;
    }
    if (left + 1 < (int64_t)stop - wpos)
        stop = wpos + (uint32_t)(left + 1);
    return stop > wpos + 2 ? stop - 2 : 0;
}

}  // namespace

int decode_entry(Decoder* d, const PackedInput* input, const DecodedOutput* output, uint32_t unp_size, int solid) {
    start_entry(d, input, output, unp_size, solid);
    if (d->stream_status != DECODE_DONE)  // a solid entry after tables that cannot be used
        return unp_size == 0 ? DECODE_DONE : d->stream_status;
    refill_input(d, 1);
    int status = solid ? DECODE_DONE : read_table_block(d);

    uint8_t* window = d->window;
    const uint8_t* fill = fill_bytes(d);
    const CodeTable* main_table = &d->main_table;
    int64_t left = (int64_t)unp_size - 1;
    uint32_t wpos = d->window_pos;
    uint32_t flushed = d->flushed_pos;
    BitReader in;
    reader_start(&in, fill, d->byte_pos * 8 + d->bit_pos);
    uint32_t limit = refill_limit(d);
    // The match history lives in locals while the loop runs (window stores could alias the decoder).
    MatchHistory h;
    memcpy(h.ring, d->dist_history, sizeof(h.ring));
    h.count = d->history_count;
    h.prev_length = d->prev_length;
    h.prev_dist = d->prev_dist;

    if (status != DECODE_DONE)
        left = -1;  // the first table block already failed
    while (left >= 0) {
        wpos &= WINDOW_MASK;
        uint32_t pos = reader_position(&in, fill);
        if (pos > limit) {
            d->byte_pos = pos >> 3;
            d->bit_pos = pos & 7;
            if (past_input(d))
                break;  // stale bytes could decode to symbols that produce nothing, for ever
            refill_input(d, 0);
            fill = fill_bytes(d);
            reader_start(&in, fill, d->byte_pos * 8 + d->bit_pos);
            limit = refill_limit(d);
            continue;
        }
        if (((flushed - wpos) & WINDOW_MASK) < FLUSH_MARGIN && flushed != wpos) {
            d->window_pos = wpos;
            flush_window(d);
            flushed = d->flushed_pos;
        }
        refill_bits(&in);
        uint32_t entry = table_entry(main_table, in.bits);

        // The quiet stretch: while neither the window position nor the input comes near a point where the
        // loop must look (see quiet_stop; the input stays 7 bytes or more short of the refill point), the
        // symbols run with two comparisons each. Everything else goes one symbol at a time below.
        uint32_t stop = quiet_stop(wpos, flushed, left);
        const uint8_t* in_stop = fill + (limit >> 3);
        if (wpos < stop && in.next <= in_stop && !is_table_block(entry)) {
            uint8_t* out = window + wpos;
            uint8_t* const out_stop = window + stop;
            do {
                if (entry & ENTRY_LITERAL) {
                    consume_entry(&in, entry);
                    *out++ = (uint8_t)(entry >> ENTRY_MAIN_VALUE_SHIFT);
                    entry = main_table->fast[in.bits >> (64 - FAST_BITS)];
                    if (entry & ENTRY_LITERAL) {  // 15 bits each: three literals fit one refill
                        consume_entry(&in, entry);
                        *out++ = (uint8_t)(entry >> ENTRY_MAIN_VALUE_SHIFT);
                        entry = main_table->fast[in.bits >> (64 - FAST_BITS)];
                        if (entry & ENTRY_LITERAL) {
                            consume_entry(&in, entry);
                            *out++ = (uint8_t)(entry >> ENTRY_MAIN_VALUE_SHIFT);
                            entry = main_table->fast[in.bits >> (64 - FAST_BITS)];
                        }
                    }
                    refill_bits(&in);
                    if (!(entry & ENTRY_BITS_MASK))
                        entry = table_entry(main_table, in.bits);
                    continue;
                }
                uint32_t length, dist;
                if (!decode_match(&in, entry, d, &h, &length, &dist))
                    break;  // the table block goes the careful way
                // The next entry is looked up before the copy: its stores to the window would otherwise
                // hold the lookup back, and the copy's branches no longer delay it.
                refill_bits(&in);
                entry = main_table->fast[in.bits >> (64 - FAST_BITS)];
                if (!(entry & ENTRY_BITS_MASK))
                    entry = long_code_entry(main_table, in.bits);
                uint32_t at = (uint32_t)(out - window);
                if (LZ_LIKELY(dist - 1 < at)) {  // the source lies before the output in the window
                    copy_words(out, out - dist, length);
                } else {  // the source lies past the output, one window back, or is the output itself
                    uint32_t src = (at - dist) & WINDOW_MASK;
                    if (src > at && src + length + COPY_SLACK <= WINDOW_SIZE)
                        copy_words(out, window + src, length);
                    else
                        copy_in_window(window, at, dist, length);
                }
                out += length;
            } while (out < out_stop && in.next <= in_stop);
            left -= (uint32_t)(out - window) - wpos;
            wpos = (uint32_t)(out - window);
            continue;  // the checks again, and what stopped the stretch
        }

        if (entry & ENTRY_LITERAL) {
            consume_entry(&in, entry);
            window[wpos++] = (uint8_t)(entry >> ENTRY_MAIN_VALUE_SHIFT);
            left--;
            continue;
        }
        if (is_table_block(entry)) {
            consume_entry(&in, entry);
            pos = reader_position(&in, fill);
            d->byte_pos = pos >> 3;
            d->bit_pos = pos & 7;
            status = read_table_block(d);  // may refill
            fill = fill_bytes(d);
            reader_start(&in, fill, d->byte_pos * 8 + d->bit_pos);
            limit = refill_limit(d);
            if (status != DECODE_DONE)
                break;
            continue;
        }
        uint32_t length = 0, dist = 0;
        decode_match(&in, entry, d, &h, &length, &dist);  // not a table block: taken above
        left -= length;
        wpos = copy_in_window(window, wpos, dist, length);
    }

    uint32_t pos = reader_position(&in, fill);
    d->byte_pos = pos >> 3;
    d->bit_pos = pos & 7;
    d->window_pos = wpos;
    memcpy(d->dist_history, h.ring, sizeof(h.ring));
    d->history_count = h.count;
    d->prev_length = h.prev_length;
    d->prev_dist = h.prev_dist;
    if (status == DECODE_DONE && past_input(d)) {
        status = DECODE_NEEDS_INPUT;
    } else if (status == DECODE_DONE) {
        if (left < -1)
            status = DECODE_OVERRUN;
        check_end_table(d);  // reads the tables the next solid entry starts with
    }
    flush_window(d);
    d->in_memory = nullptr;  // the caller's bytes may go once the call returns
    // An empty entry needs nothing from the stream: whatever it holds is the next entry's concern.
    return unp_size == 0 ? DECODE_DONE : status;
}

const char* decode_result_text(int result) {
    switch (result) {
    case DECODE_NEEDS_INPUT: return "damaged: the packed data ends before the entry is whole";
    case DECODE_BAD_TABLE: return "damaged: a Huffman table of the stream gives an impossible code";
    case DECODE_AUDIO_BLOCK: return "an audio block: this coding is not supported";
    case DECODE_OVERRUN: return "damaged: the stream gives more bytes than the entry has";
    default: return "damaged";
    }
}
