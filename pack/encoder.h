// The RAR 2.0 encoder, the decoder's counterpart: it turns the bytes of one entry after the other into one
// solid packed stream, in the manner of zlib's deflate. It knows no archive headers: the caller begins an
// entry, feeds its bytes, ends it, and is told whether it compresses; the packed bytes leave through a
// sink, entry by entry, in the order the entries were fed.
//
//   Encoder* e = encoder_create(&options, total_bytes, &sink, &stats);
//   for each entry:
//       encoder_begin_entry(e, size);
//       encoder_feed(e, bytes, count) ... until SIZE bytes are fed;
//       switch (encoder_end_entry(e)) {
//           case PACK_COMPRESSED: ...            // its packed data reaches the sink, now or later
//           case PACK_STORE: ...                 // it does not compress: store it; the stream is as before it
//       }
//   encoder_finish(e);                           // the rest of the packed data goes out
//   encoder_free(e);
//
// A compressed entry's packed data may reach the sink only after later entries were fed (blocks are coded
// once their ends are known), and a long entry's may begin before the entry ends; an entry that is stored
// after all takes back what the sink received since its checkpoint.
//
// With more than one thread the search runs on worker threads, a stretch of the stream each; the packed
// stream is the same, byte for byte, for any number of threads.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "unpack/format.h"

// Levels: 1 fast (greedy), 2 default (lazy matching), 3 best (deeper search, the price-driven parse).
enum { LEVEL_FAST = 1, LEVEL_DEFAULT = 2, LEVEL_BEST = 3 };

// Bytes of entries one stream holds at most: its positions are 32-bit.
const uint32_t PACK_STREAM_LIMIT = 0xC0000000u;

// A feed is taken in pieces of this many bytes (fewer with small trial thresholds): feeding them one by one
// costs nothing more.
const uint32_t PACK_FEED_SIZE = 256 << 10;

enum PackResult {
    PACK_COMPRESSED = 0,    // the entry is part of the stream
    PACK_STORE,             // it does not compress: it is taken back out of the stream, to be stored
    PACK_SINK_FAILED,       // the sink refused packed bytes: the encoder does nothing more
    PACK_MISUSE,            // a call out of order, or more or fewer bytes fed than the entry's size
};

struct PackOptions {
    int level;               // LEVEL_*; out of range is taken as the nearest
    // Threads that search (0 or 1: the caller's alone). Memory grows by some 35 MiB for each beyond the first.
    int threads;
    // Bytes of the stream each stretch holds (0: the default, 2 MiB). The stream depends on it: only the
    // tests set it, to cross many stretches with small inputs.
    uint32_t stretch_size;
};

// What the stream holds; the tests use it to see that every kind of symbol occurs.
struct PackStats {
    uint64_t main_symbols[MAIN_SYMBOLS];   // main-code symbols written, 269 included
    uint64_t dist_symbols[DIST_SYMBOLS];   // distance codes written
    uint64_t bitlen_symbols[BITLEN_SYMBOLS];
    uint32_t table_blocks;                 // every table block, the first one included
    uint32_t end_table_blocks;             // those written after an entry's last symbol (read by the end check)
    uint32_t keep_blocks;                  // those coded as changes against the previous block
    uint32_t longest_code;                 // longest Huffman code length used in any table
};

// Where packed bytes go: plain callbacks over CONTEXT. False from any of them stops the encoder.
struct PackedSink {
    void* context;
    // The packed data of the next compressed entry (in the order they were fed) begins.
    bool (*entry_begins)(void* context);
    // Packed bytes of the entry that began last.
    bool (*write)(void* context, const uint8_t* data, size_t size);
    // The packed data of the entry that began last is complete.
    bool (*entry_ends)(void* context);
    // An entry's blocks go out on trial: remember where the sink stands...
    void (*checkpoint)(void* context);
    // ... and go back there: the entry is stored after all, and what came since is void.
    void (*restore)(void* context);
};

struct Encoder;

// An encoder for at most TOTAL bytes of entries (it sizes its buffers by them). STATS, when given, is
// cleared and counts what is written. Null when there is no memory.
Encoder* encoder_create(const PackOptions* options, uint64_t total, const PackedSink* sink, PackStats* stats);
void encoder_free(Encoder* e);

// The next entry, of SIZE bytes (at least 1).
int encoder_begin_entry(Encoder* e, uint32_t size);
// COUNT more of its bytes. PACK_COMPRESSED while all is well.
int encoder_feed(Encoder* e, const uint8_t* data, uint32_t count);
// Its SIZE bytes are fed: PACK_COMPRESSED or PACK_STORE (see above).
int encoder_end_entry(Encoder* e);
// Every entry is fed: the rest of the packed stream goes out.
int encoder_finish(Encoder* e);

// The canonical Huffman code lengths for FREQ[0..COUNT), none longer than MAX_LENGTH. Symbols of frequency
// 0 get length 0; a single used symbol gets length 1. Exposed for tests.
void make_code_lengths(const uint32_t* freq, int count, int max_length, uint8_t* lengths);

// Distance code d (0..47) of a distance minus one (0..0xFFFFF). Exposed for tests.
int distance_code(uint32_t dist_minus_one);
