// The decoder's steps, shared by its parts (bit input, tables, LZ loop) and checked one by one by its tests.
#pragma once
#include <stdint.h>

#include "unpack/decoder.h"

// Starts an entry: its input and output; the bit input restarts, and a non-solid entry (SOLID 0) also
// clears the window, the positions, the history and the saved lengths.
void start_entry(Decoder* d, const PackedInput* input, const DecodedOutput* output, uint32_t unp_size, int solid);
// Up to COUNT packed bytes of the entry (never past its size); fewer ends the input for good.
uint32_t read_packed(Decoder* d, uint8_t* dest, uint32_t count);
// The next fill: the entry's first, or a later one that carries the last 32 bytes to the front. Bytes past
// the input are zero. Memory input gives the same fills without copying while enough of it is left.
void refill_input(Decoder* d, int first_fill);
// Whether the reader has taken bits beyond the input.
bool past_input(const Decoder* d);
// The bytes of the current fill: byte_pos counts from here.
inline const uint8_t* fill_bytes(const Decoder* d) {
    return d->in_memory ? d->in_memory : d->in_buf;
}
// The 16 input bits from bit BIT_POSITION of the current fill, most significant first (three bytes read).
inline uint32_t peek_bits_at(const Decoder* d, uint32_t bit_position) {
    const uint8_t* p = fill_bytes(d) + (bit_position >> 3);
    uint32_t bits = ((uint32_t)p[0] << 16) | ((uint32_t)p[1] << 8) | p[2];
    return (bits >> (8 - (bit_position & 7))) & 0xFFFF;
}
// The next 16 input bits, most significant first, not consumed.
inline uint32_t peek_bits(const Decoder* d) {
    return peek_bits_at(d, d->byte_pos * 8 + d->bit_pos);
}
inline void skip_bits(Decoder* d, uint32_t count) {
    uint32_t bits = d->bit_pos + count;
    d->byte_pos += bits >> 3;
    d->bit_pos = bits & 7;
}
// Hands the window bytes from flushed_pos to window_pos out (at most what the entry has left).
void flush_window(Decoder* d);

// Canonical decode table for COUNT (at most 298) code lengths; any lengths give a usable table. Its fast
// entries carry what ALPHABET (a CodeAlphabet) says. Returns true when the lengths oversubscribe the code
// (no sound stream has such a table).
bool build_code_table(const uint8_t* lengths, CodeTable* table, uint32_t count, uint32_t alphabet = ALPHABET_PLAIN);
uint32_t decode_symbol(Decoder* d, const CodeTable* table);
// Reads one table block and rebuilds the tables. DECODE_DONE, or what makes the tables unusable.
int read_table_block(Decoder* d);
// At an entry's end: reads the table block the stream announces, given five or more bytes left.
void check_end_table(Decoder* d);
