// The RAR 2.0 decoder, with its own state and a memory or callback interface, in the manner of zlib's
// inflate: the caller owns a Decoder and a 1 MiB window, initialises them once and decodes one entry after
// the other; packed bytes come from memory or a read callback, decoded bytes leave through a write callback.
//
//   Decoder* d = ...;                                  // zero or not: decoder_init sets it up
//   decoder_init(d, window);                           // WINDOW_SIZE bytes, cleared here
//   PackedInput in = {pack_size, packed_bytes, nullptr, nullptr};
//   DecodedOutput out = {write_somewhere, context};
//   int result = decode_entry(d, &in, &out, unp_size, solid);   // DECODE_DONE when the entry is whole
//
// Entries of a solid archive continue the window, the match history and the tables of the entry before;
// a non-solid entry starts afresh. Stored entries go through copy_stored, which leaves the state alone.
#pragma once
#include <stdint.h>

#include "unpack/code_table.h"
#include "unpack/format.h"

enum DecodeResult {
    DECODE_DONE = 0,         // the entry's unpacked size was produced
    DECODE_NEEDS_INPUT,      // the packed data ended before the entry's size was reached (a truncated stream)
    DECODE_BAD_TABLE,        // a table block gives an impossible (oversubscribed) code
    DECODE_AUDIO_BLOCK,      // an audio table block: that coding is not supported
    DECODE_OVERRUN,          // the last match ran past the entry's size (only the size is handed out)
};

// A result other than DECODE_DONE in words, for messages: "damaged: the packed data ends before ...".
const char* decode_result_text(int result);

// Delivers up to COUNT packed bytes into DEST; the number delivered, 0 when there are no more.
typedef uint32_t (*ReadPacked)(void* context, uint8_t* dest, uint32_t count);
// Takes COUNT decoded bytes.
typedef void (*WriteDecoded)(void* context, const uint8_t* data, uint32_t count);

// An entry's packed bytes: SIZE of them, in memory at DATA, or (DATA null) pulled through READ.
struct PackedInput {
    uint32_t size;
    const uint8_t* data;
    ReadPacked read;
    void* context;
};

// Where decoded bytes go; with WRITE null they are dropped (an entry decoded only to keep the stream whole).
struct DecodedOutput {
    WriteDecoded write;
    void* context;
};

struct Decoder {
    // Window: decoded bytes of this entry and, in a solid archive, of the entries before.
    uint8_t* window;
    uint32_t window_pos;         // next position to write
    uint32_t flushed_pos;        // bytes up to here have been handed out
    uint32_t window_dirty;       // bytes from 0 up to here may be non-zero (a fresh entry clears only them)

    // Bit input: the packed bytes of the current fill, read most significant bit first. They are in in_buf,
    // or (in_memory not null) in the caller's memory input, read where they lie.
    uint8_t in_buf[IN_BUF_SIZE + IN_BUF_PAD];  // the padding stays zero
    const uint8_t* in_memory;    // memory input: the fill's first byte, while IN_BUF_SIZE + IN_BUF_PAD bytes lie there
    uint32_t fill_start;         // memory input: the offset of the fill's first byte in the input
    uint32_t byte_pos;
    uint32_t bit_pos;            // 0..7 within the byte at byte_pos
    int32_t in_avail;            // bytes of the last fill, as the end-of-entry check counts them
    uint32_t in_valid;           // bytes of in_buf that came from the input
    uint32_t input_ended;        // a fill got less than it asked for: nothing more comes

    // The entry being decoded.
    PackedInput input;
    uint32_t input_used;         // memory input: bytes taken
    uint32_t pack_left;          // packed bytes not yet taken
    DecodedOutput output;
    uint32_t out_left;           // bytes still to hand out

    // Tables, and the code lengths of the last table block (the base of the next one's changes).
    CodeTable bitlen_table;
    CodeTable main_table;
    CodeTable dist_table;
    CodeTable rep_table;
    uint8_t saved_lengths[LZ_TABLE_TOTAL];
    int32_t stream_status;       // DECODE_BAD_TABLE or DECODE_AUDIO_BLOCK once the tables in force are unusable

    // Match history.
    uint32_t prev_dist;
    uint32_t prev_length;
    uint32_t dist_history[4];
    uint32_t history_count;      // matches since the last non-solid entry; its low two bits: next ring slot
};

// Sets up D with WINDOW (WINDOW_SIZE bytes of the caller's), which it clears.
void decoder_init(Decoder* d, uint8_t* window);
// Forgets every entry, as decoder_init does, keeping the window (of which only the used part is cleared).
void decoder_reset(Decoder* d);

// Decodes one compressed entry of UNP_SIZE bytes; SOLID non-zero continues the entry before. The output
// receives at most UNP_SIZE bytes, in pieces of up to the window's size.
int decode_entry(Decoder* d, const PackedInput* input, const DecodedOutput* output, uint32_t unp_size, int solid);

// Copies a stored entry: reads all its packed bytes, hands out at most UNP_SIZE of them. A read callback
// needs BUFFER (of BUFFER_SIZE bytes); memory input goes out as it is. DECODE_DONE, or DECODE_NEEDS_INPUT
// when fewer than UNP_SIZE bytes came.
int copy_stored(const PackedInput* input, const DecodedOutput* output, uint32_t unp_size, uint8_t* buffer,
                uint32_t buffer_size);
