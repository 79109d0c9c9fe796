// Blocks: where the pending tokens are split into blocks, each with its own Huffman tables, and how a
// block is coded into the packed stream that goes to the sink, entry by entry.
#include <string.h>

#include <algorithm>
#include <vector>

#include "pack/internal.h"

namespace {

// Symbol counts of one block or chunk, one array per alphabet, in the same main, distance, repeat
// order that the lengths array uses.
struct Histogram {
    uint32_t main[MAIN_SYMBOLS];
    uint32_t dist[DIST_SYMBOLS];
    uint32_t rep[REP_SYMBOLS];
};

void add_token(Histogram* h, const Token& t) {
    // Every token has a main symbol. A length symbol also carries a distance code in code2, and an
    // old-distance symbol carries a repeat code. Other symbols have no second Huffman code to
    // count.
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

// Counts the Huffman code bits alone. Extra bits come from fixed tables in put_token and are the
// same under any lengths, so leaving them out does not change which of two splits is cheaper.
uint64_t coded_bits(const Histogram& h, const uint8_t* lengths) {
    uint64_t bits = 0;
    for (int i = 0; i < MAIN_SYMBOLS; i++) bits += (uint64_t)h.main[i] * lengths[i];
    for (int i = 0; i < DIST_SYMBOLS; i++) bits += (uint64_t)h.dist[i] * lengths[MAIN_SYMBOLS + i];
    for (int i = 0; i < REP_SYMBOLS; i++) bits += (uint64_t)h.rep[i] * lengths[MAIN_SYMBOLS + DIST_SYMBOLS + i];
    return bits;
}

// The sink's calls, which stop for good once one of them refuses.
void hand_over(BlockCoder* c) {
    if (c->bytes.empty()) return;
    if (!c->failed && !c->sink->write(c->sink->context, c->bytes.data(), c->bytes.size())) c->failed = true;
    // The bytes are cleared even after a failure, so the buffer stops growing once the sink has
    // refused.
    c->bytes.clear();
}

void open_entry(BlockCoder* c) {
    if (!c->failed && !c->sink->entry_begins(c->sink->context)) c->failed = true;
}

void close_entry(BlockCoder* c) {
    // The writer is finished before the hand-over so that the bits it still holds reach the sink
    // inside this entry, before entry_ends.
    c->writer.finish();
    hand_over(c);
    if (!c->failed && !c->sink->entry_ends(c->sink->context)) c->failed = true;
}

void put_symbol(BlockCoder* c, int symbol) {
    c->writer.put(c->codes[symbol], c->lengths[symbol]);
    // The table-block symbol is counted here as well.
    c->stats->main_symbols[symbol]++;
}

void put_token(BlockCoder* c, const Token& t) {
    BitWriter& w = c->writer;
    put_symbol(c, t.symbol);
    const uint8_t* dist_len = c->lengths + MAIN_SYMBOLS;
    const uint16_t* dist_code = c->codes + MAIN_SYMBOLS;
    const uint8_t* rep_len = dist_len + DIST_SYMBOLS;
    const uint16_t* rep_code = dist_code + DIST_SYMBOLS;
    // ENTRY_END is a flag on the token, not part of its extra bits.
    uint32_t extra = t.extra & ~ENTRY_END;
    // A length symbol is followed by its length extra bits, then the distance code, then that
    // code's extra bits.
    if (t.symbol >= SYM_LENGTH_FIRST) {
        int j = t.symbol - SYM_LENGTH_FIRST;
        if (kLengthBits[j]) w.put(t.len_extra, kLengthBits[j]);
        w.put(dist_code[t.code2], dist_len[t.code2]);
        c->stats->dist_symbols[t.code2]++;
        if (kDistBits[t.code2]) w.put(extra, kDistBits[t.code2]);
    } else if (t.symbol >= SYM_SHORT_FIRST) {
        // A short-distance symbol has no distance code, only extra bits whose count the symbol
        // chooses.
        w.put(extra, kShortDistBits[t.symbol - SYM_SHORT_FIRST]);
    } else if (t.symbol >= SYM_OLD_DIST_FIRST) {
        // An old-distance symbol is followed by its repeat code, then length extra bits chosen by
        // that code.
        w.put(rep_code[t.code2], rep_len[t.code2]);
        if (kLengthBits[t.code2]) w.put(t.len_extra, kLengthBits[t.code2]);
    }
}

}  // namespace

// Greedy split: each chunk joins the current block when coding them together costs no more than
// coding them apart plus the chunk's table block, and the block is under MAX_BLOCK_TOKENS;
// otherwise a block begins at the chunk. Returns each block's end index, with count last; for
// count 0 that is just {0}.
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
        // The search starts a quarter chunk in, so an early entry end never makes a chunk shorter
        // than that.
        for (size_t i = start + CHUNK_TOKENS / 4; i < stop; i++)
            if (tokens[i - 1].extra & ENTRY_END) {
                stop = i;
                break;
            }
        memset(&chunk, 0, sizeof(chunk));
        for (size_t i = start; i < stop; i++) add_token(&chunk, tokens[i]);
        // The first chunk starts the first block, with nothing to compare it against.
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
        // For example, with the block at 1000 bits, the chunk alone at 400 and its table at 150, a
        // split costs 1550, so a merged coding of 1500 keeps one block.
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

void encode_block(BlockCoder* c, const std::vector<Token>& tokens, size_t begin, size_t end, bool more) {
    Histogram h = {};
    for (size_t i = begin; i < end; i++) add_token(&h, tokens[i]);
    // Symbol 269 announces the next block and is coded with this block's codes, so it needs a
    // length here.
    if (more) h.main[SYM_TABLE_BLOCK]++;
    uint8_t lengths[LZ_TABLE_TOTAL];
    block_lengths(h, lengths);

    if (!c->started) {
        open_entry(c);   // the first compressed entry reads a table block before its first symbol
        c->started = true;
    } else {
        // At this point c->codes still hold the previous block's codes.
        put_symbol(c, SYM_TABLE_BLOCK);   // coded with the block before
        // The previous entry's last token ended the previous block, so its end check reads this
        // symbol and this table block.
        if (c->close_pending) c->stats->end_table_blocks++;
    }
    write_table_block(&c->writer, lengths, c->saved, c->stats);
    // From here on, put_symbol and put_token code with this block's lengths.
    memcpy(c->lengths, lengths, sizeof(lengths));
    make_codes(lengths, MAIN_SYMBOLS, c->codes);
    make_codes(lengths + MAIN_SYMBOLS, DIST_SYMBOLS, c->codes + MAIN_SYMBOLS);
    make_codes(lengths + MAIN_SYMBOLS + DIST_SYMBOLS, REP_SYMBOLS, c->codes + MAIN_SYMBOLS + DIST_SYMBOLS);
    for (int i = 0; i < LZ_TABLE_TOTAL; i++)
        c->stats->longest_code = std::max<uint32_t>(c->stats->longest_code, lengths[i]);
    if (c->close_pending) {
        // The entry is closed only now, so symbol 269 and the table block lie in its packed data,
        // and the next entry begins with this block's symbols.
        close_entry(c);
        open_entry(c);
        c->close_pending = false;
    }
    for (size_t i = begin; i < end; i++) {
        put_token(c, tokens[i]);
        if (tokens[i].extra & ENTRY_END) {
            // The entry's close is put off until the next block's table block has been written.
            if (i + 1 == end && more) {
                c->close_pending = true;
            } else {
                close_entry(c);
                // When the block's last token ends an entry and no block follows, the stream ends
                // and no entry is opened.
                if (i + 1 < end) open_entry(c);
            }
        }
    }
    // Sends what this block wrote to the entry that is still open.
    hand_over(c);
}
