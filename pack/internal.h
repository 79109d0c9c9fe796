// Pieces of the encoder shared between its source files: the parse's state, tokens, and the bit writer.
#pragma once
#include <stdint.h>

#include <vector>

#include "pack/encoder.h"
#include "unpack/format.h"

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
    MAX_BLOCK_TOKENS = 1 << 19,
    STRETCH_SIZE = 2 << 20,          // stream bytes parsed as one piece of work (see stretch.h)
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

struct Token {
    uint16_t symbol;    // main-code symbol
    uint8_t code2;      // distance code after 270..297, repeat-length code after 257..260
    uint8_t len_extra;  // extra bits of the length
    uint32_t extra;     // extra bits of the distance; ENTRY_END on an entry's last token
};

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
// One Lz parses one stretch of the stream; its buffer holds the bytes from BASE to FILLED: the window
// before the stretch and the stretch's bytes read so far.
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
    Ring ring = {};
    Prices prices;
    std::vector<Token> tokens;       // tokens of the stretch not yet handed to the block coder
    uint64_t entry_price = 0;        // price of the entry's symbols since its piece began
    std::vector<OptNode> nodes;      // the price-driven parse's nodes, one span's worth
};

// Most significant bit first, as the decoder's bit reader takes them.
struct BitWriter {
    std::vector<uint8_t>* out = nullptr;
    uint64_t acc = 0;
    int pending = 0;   // bits in acc not yet written

    void put(uint32_t value, int count) {
        acc = (acc << count) | value;
        pending += count;
        while (pending >= 8) {
            pending -= 8;
            out->push_back((uint8_t)(acc >> pending));
        }
    }
    // Pads the last byte with zero bits.
    void finish() {
        if (pending > 0) out->push_back((uint8_t)(acc << (8 - pending)));
        pending = 0;
        acc = 0;
    }
};

// Canonical codes of LENGTHS, in the decoder's order: by length, then by symbol.
void make_codes(const uint8_t* lengths, int count, uint16_t* codes);

// A table block for an LZ block (the 374 lengths of main, distance and repeat codes). SAVED holds the
// lengths of the previous block (zeros when there is none) and receives LENGTHS. Counts go to STATS.
void write_table_block(BitWriter* writer, const uint8_t* lengths, uint8_t* saved, PackStats* stats);

// Bits that write_table_block would take, a little rougher (for choosing block ends).
uint32_t table_block_cost(const uint8_t* lengths, const uint8_t* saved);

// ---- The parse (parse.cpp) ----

void init_prices(Prices* p);
// 16 * log2(x) for x >= 1, in integers so that the output never depends on the floating-point library.
uint32_t log2_scaled(uint32_t x);
// Turns the bytes of the piece from lz->pos to lz->entry_end into tokens: the greedy or lazy parse, and the
// price-driven one (LEVEL_BEST).
void tokenize_entry(Lz* lz);
void tokenize_entry_optimal(Lz* lz);
// Puts the positions from lz->inserted up to UNTIL into the chains (the window before a stretch, whose
// bytes the buffer holds): the 2- and 3-byte heads only for the last of them, the only ones they reach.
void preload_window(Lz* lz, uint32_t until);
// Takes the entry that starts at START back out of the chains and the buffer (it is stored instead).
void roll_back(Lz* lz, uint32_t start);

// ---- Blocks (blocks.cpp) ----

// Codes blocks of tokens into the packed stream and hands their bytes to the sink, entry by entry.
struct BlockCoder {
    const PackedSink* sink = nullptr;
    bool failed = false;           // the sink refused: nothing more goes to it
    std::vector<uint8_t> bytes;    // packed bytes of the open entry not yet handed to the sink
    BitWriter writer;              // writes into BYTES
    bool started = false;
    bool close_pending = false;    // the last block ended with an entry's last token
    uint8_t saved[LZ_TABLE_TOTAL] = {};
    uint8_t lengths[LZ_TABLE_TOTAL] = {};
    uint16_t codes[LZ_TABLE_TOTAL] = {};
    PackStats* stats = nullptr;
};

// Ends of blocks within tokens[0, count): a chunk joins the block before it unless coding it with its own
// table (the table block included) is cheaper than coding both with one.
std::vector<size_t> split_blocks(const std::vector<Token>& tokens, size_t count);
// Codes tokens[begin, end) as one block. MORE: another block follows, announced by symbol 269.
void encode_block(BlockCoder* c, const std::vector<Token>& tokens, size_t begin, size_t end, bool more);
