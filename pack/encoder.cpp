// The encoder's front: entries begin, are fed and end; their bytes fill stretches of the stream, which are
// parsed on their own (stretch.h), by worker threads when there are some; their tokens reach the block
// coder in stream order, and go out as blocks once their ends are fixed.
//
// All compressed entries form one solid stream: the window, the distance ring and the code tables run on
// from one compressed entry to the next; stored entries lie outside it. Each entry's packed data ends on
// a byte boundary after its last symbol, so at most one byte remains behind the decoder's reader and its
// end-of-entry check decodes nothing, unless a new table block is wanted for what follows: then symbol 269
// and the block come right after the entry's last symbol, and the end check reads them.
#include "pack/encoder.h"

#include <string.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include "pack/internal.h"
#include "pack/stretch.h"

namespace {

// Chains of 5-byte strings pass over the many 4-byte repeats that a far distance makes dear anyway; the
// price-driven parse weighs those too and keeps 4.
const LevelParams kLevels[] = {
    {8, 32, 0, 0, 5},       // LEVEL_FAST
    {40, 128, 1, 4, 5},     // LEVEL_DEFAULT
    {96, 128, 2, 0, 4},     // LEVEL_BEST: the price-driven parse
};

// An entry whose bytes, each coded by its frequency in the entry, take at most CERTAIN_BITS a byte (after
// a table's worth, CERTAIN_MARGIN bits) is compressed without waiting for its parse: that is every text
// and program file, and it keeps the threads busy. Any other is judged by the price of its symbols.
enum { CERTAIN_BITS = 7, CERTAIN_MARGIN = 256 };

const uint64_t NO_TOKEN = ~(uint64_t)0;

// The block coder's state before it first coded tokens of an entry not yet decided, to go back to when
// the entry is stored after all.
struct Trial {
    bool taken = false;
    BlockCoder coder;
    PackStats stats;
    std::vector<Token> pending;   // the tokens pending before the entry's first
    uint64_t coded = 0;
};

}  // namespace

struct Encoder {
    LevelParams params;
    uint32_t stretch_size = STRETCH_SIZE;
    uint32_t places = 1;           // the match finders' prev tables: no more than the stream's positions
    uint64_t total = 0;
    std::unique_ptr<Workers> workers;   // none with one thread: stretches are parsed as they fill
    size_t most_in_flight = 0;

    // The stream: the stretch being filled, and those handed to the workers, in order.
    uint32_t filled = 0;
    std::unique_ptr<Stretch> cur;
    std::deque<std::unique_ptr<Stretch>> in_flight;

    // The block coder and the tokens it has not coded: stream indexes coded .. received.
    BlockCoder coder;
    PackStats own_stats;
    std::vector<Token> pending;
    uint64_t coded = 0;
    uint64_t received = 0;
    Trial trial;

    // The entry being fed, until it is decided.
    bool in_entry = false;
    uint32_t start = 0;
    uint32_t size = 0;
    bool piece_open = false;       // cur's last piece is this entry's
    uint32_t histogram[256];
    uint64_t handed_price = 0;     // price of its pieces that went to the block coder
    uint64_t first_token = NO_TOKEN;   // stream index of its first token, once the coder has it
    std::unique_ptr<Stretch> home; // the stretch it began in, once that went to the coder
};

namespace {

bool failed(const Encoder* e) { return e->coder.failed; }

// Where stream position POS lies in a stretch's buffer.
uint8_t* byte_at(Stretch* s, uint32_t pos) { return s->lz->buf.data() + (pos - s->lz->base); }

void take_trial(Encoder* e) {
    Trial* t = &e->trial;
    t->taken = true;
    t->coder = e->coder;
    t->stats = *e->coder.stats;
    t->pending.assign(e->pending.begin(), e->pending.begin() + (size_t)(e->first_token - e->coded));
    t->coded = e->coded;
    e->coder.sink->checkpoint(e->coder.sink->context);
}

void undo_trial(Encoder* e) {
    Trial* t = &e->trial;
    PackStats* stats = e->coder.stats;
    e->coder = t->coder;
    *stats = t->stats;
    e->pending.swap(t->pending);
    e->coded = t->coded;
    e->coder.sink->restore(e->coder.sink->context);
    *t = Trial();
}

// Codes the pending blocks whose ends no later token can move (FINAL: all of them). Block ends depend
// only on the tokens before them and the chunk after them, so an end with a whole chunk after it is the
// one a split of the whole stream finds: the blocks are the same whenever this runs.
void code_blocks(Encoder* e, bool final) {
    std::vector<Token>& tokens = e->pending;
    if (tokens.empty()) return;
    std::vector<size_t> ends = split_blocks(tokens, tokens.size());
    size_t count = 0;
    if (final)
        count = tokens.size();
    else
        for (size_t i = 0; i + 1 < ends.size() && ends[i] + CHUNK_TOKENS <= tokens.size(); i++) count = ends[i];
    if (count == 0) return;
    // An end is chosen by the chunk after it: where that reaches the tokens of an entry not yet decided,
    // the blocks go out on trial, to be coded again should the entry be stored.
    if (e->first_token != NO_TOKEN && e->first_token < e->coded + count + CHUNK_TOKENS && !e->trial.taken)
        take_trial(e);
    size_t begin = 0;
    for (size_t end : ends) {
        end = std::min(end, count);
        if (end <= begin) break;
        encode_block(&e->coder, tokens, begin, end, !(final && end == tokens.size()));
        begin = end;
    }
    tokens.erase(tokens.begin(), tokens.begin() + count);
    e->coded += count;
}

// A parsed stretch's tokens go to the block coder.
void hand_over(Encoder* e, std::unique_ptr<Stretch> s) {
    if (!s->numbered) {
        s->first_token = e->received;
        s->numbered = true;
    }
    if (e->in_entry && !s->pieces.empty()) {
        const Piece& p = s->pieces.back();
        if (p.start >= e->start) {
            e->handed_price += p.price;
            if (p.first) e->first_token = s->first_token + p.tokens_before;
        }
    }
    std::vector<Token>& tokens = s->lz->tokens;
    e->pending.insert(e->pending.end(), tokens.begin(), tokens.end());
    e->received += tokens.size();
    s->handed += tokens.size();
    tokens.clear();
    code_blocks(e, false);
    if (e->in_entry && s->begin <= e->start && e->start < s->limit)
        e->home = std::move(s);   // the entry may yet go back into it
    else
        stretch_free(std::move(s));
}

// Waits for the oldest stretch in the workers' hands and hands it to the block coder.
void retire_oldest(Encoder* e) {
    std::unique_ptr<Stretch> s = std::move(e->in_flight.front());
    e->in_flight.pop_front();
    workers_wait(e->workers.get(), s.get());
    hand_over(e, std::move(s));
}

// The stretch being filled is parsed: by a worker, or here with one thread.
void dispatch(Encoder* e, std::unique_ptr<Stretch> s) {
    if (!e->workers) {
        stretch_parse(s.get());
        hand_over(e, std::move(s));
        return;
    }
    while (e->in_flight.size() >= e->most_in_flight) retire_oldest(e);
    workers_submit(e->workers.get(), s.get());
    e->in_flight.push_back(std::move(s));
}

// The stretch after the full one being filled, which waits in FULL until the feed has taken its bytes (its
// parse may call the sink, which may reuse the caller's buffer); false without memory.
bool next_stretch(Encoder* e, std::vector<std::unique_ptr<Stretch>>* full_ones) {
    Stretch* full = e->cur.get();
    uint32_t begin = full->limit;
    uint32_t window = std::min<uint32_t>(begin, WINDOW_SIZE);
    uint32_t limit = (uint32_t)std::min<uint64_t>(e->total, (uint64_t)begin + e->stretch_size);
    std::unique_ptr<Stretch> next =
        stretch_create(e->params, begin, limit, e->places, byte_at(full, begin - window), window);
    if (!next) return false;
    full_ones->push_back(std::move(e->cur));
    e->cur = std::move(next);
    e->piece_open = false;
    return true;
}

// Whether the entry's bytes, coded by their own frequencies, are sure to compress (see CERTAIN_BITS).
bool sure_to_compress(const uint32_t* histogram, uint32_t size) {
    uint64_t bits = (uint64_t)size * log2_scaled(size);
    for (int i = 0; i < 256; i++)
        if (histogram[i]) bits -= (uint64_t)histogram[i] * log2_scaled(histogram[i]);
    return bits + CERTAIN_MARGIN * PRICE_SCALE <= (uint64_t)size * CERTAIN_BITS * PRICE_SCALE;
}

void entry_decided(Encoder* e) {
    e->in_entry = false;
    e->trial = Trial();
    e->first_token = NO_TOKEN;
    e->handed_price = 0;
    if (e->home) stretch_free(std::move(e->home));
}

// The entry is stored: the stream goes back to its start, in the stretch it began in.
void take_back(Encoder* e) {
    if (e->start < e->cur->begin) {
        // It began in a stretch that went to the block coder: its tokens there, and every later stretch,
        // are void.
        if (e->trial.taken)
            undo_trial(e);
        else
            e->pending.resize((size_t)(e->first_token - e->coded));
        e->received = e->first_token;
        stretch_free(std::move(e->cur));
        e->cur = std::move(e->home);
        e->cur->lz->tokens.clear();
    }
    Stretch* s = e->cur.get();
    const Piece& p = s->pieces.back();
    if (s->handed > p.tokens_before) {
        s->handed = p.tokens_before;
        s->lz->tokens.clear();
    } else {
        s->lz->tokens.resize(p.tokens_before - s->handed);
    }
    roll_back(s->lz.get(), e->start);
    s->lz->ring = s->entry_ring;
    s->lz->prices = s->entry_prices;
    s->pieces.pop_back();
    s->parsed = s->pieces.size();
    e->filled = e->start;
    e->piece_open = false;
}

}  // namespace

Encoder* encoder_create(const PackOptions* options, uint64_t total, const PackedSink* sink, PackStats* stats) {
    if (total >= PACK_STREAM_LIMIT) return nullptr;
    std::unique_ptr<Encoder> e(new (std::nothrow) Encoder);
    if (!e) return nullptr;
    e->coder.sink = sink;
    e->coder.stats = stats ? stats : &e->own_stats;
    e->coder.writer.out = &e->coder.bytes;
    memset(e->coder.stats, 0, sizeof(*e->coder.stats));
    int level = std::min(std::max(options->level, (int)LEVEL_FAST), (int)LEVEL_BEST);
    e->params = kLevels[level - LEVEL_FAST];
    if (options->stretch_size) e->stretch_size = options->stretch_size;
    e->total = total;
    while (e->places < WINDOW_SIZE && e->places < total) e->places *= 2;
    // Threads beyond the stretches there are would have nothing to do.
    uint64_t stretches = (total + e->stretch_size - 1) / e->stretch_size;
    int threads = (int)std::min<uint64_t>(std::max(options->threads, 1), std::max<uint64_t>(stretches, 1));
    if (threads > 1) {
        e->workers = workers_start(threads);
        if (!e->workers) return nullptr;
        // One more than the workers: one that finishes early finds the next stretch waiting.
        e->most_in_flight = (size_t)threads + 1;
    }
    e->cur = stretch_create(e->params, 0, (uint32_t)std::min<uint64_t>(total, e->stretch_size), e->places, nullptr, 0);
    if (!e->cur) {
        if (e->workers) workers_stop(e->workers.get());
        return nullptr;
    }
    return e.release();
}

void encoder_free(Encoder* e) {
    if (!e) return;
    if (e->workers) workers_stop(e->workers.get());
    for (std::unique_ptr<Stretch>& s : e->in_flight) stretch_free(std::move(s));
    stretch_free(std::move(e->cur));
    stretch_free(std::move(e->home));
    delete e;
}

int encoder_begin_entry(Encoder* e, uint32_t size) {
    if (failed(e)) return PACK_SINK_FAILED;
    if (e->in_entry || !e->cur || size == 0 || e->filled + (uint64_t)size > e->total) return PACK_MISUSE;
    e->in_entry = true;
    e->start = e->filled;
    e->size = size;
    e->piece_open = false;
    memset(e->histogram, 0, sizeof(e->histogram));
    e->handed_price = 0;
    e->first_token = NO_TOKEN;
    return PACK_COMPRESSED;
}

int encoder_feed(Encoder* e, const uint8_t* data, uint32_t count) {
    if (!e->in_entry || count > e->start + e->size - e->filled) return PACK_MISUSE;
    for (uint32_t i = 0; i < count; i++) e->histogram[data[i]]++;
    std::vector<std::unique_ptr<Stretch>> full_ones;
    bool room = true;
    while (count > 0) {
        if (e->filled == e->cur->limit && !(room = next_stretch(e, &full_ones))) break;
        Stretch* s = e->cur.get();
        if (!e->piece_open) {
            s->pieces.push_back({e->filled, e->filled, e->filled == e->start, false, 0, 0});
            e->piece_open = true;
        }
        uint32_t n = std::min(count, s->limit - e->filled);
        memcpy(byte_at(s, e->filled), data, n);
        e->filled += n;
        s->lz->filled = e->filled;
        s->pieces.back().end = e->filled;
        data += n;
        count -= n;
    }
    for (std::unique_ptr<Stretch>& s : full_ones) dispatch(e, std::move(s));
    if (!room) return PACK_MISUSE;
    return failed(e) ? PACK_SINK_FAILED : PACK_COMPRESSED;
}

int encoder_end_entry(Encoder* e) {
    if (!e->in_entry || e->filled != e->start + e->size) return PACK_MISUSE;
    e->cur->pieces.back().last = true;
    if (sure_to_compress(e->histogram, e->size)) {
        entry_decided(e);
        return failed(e) ? PACK_SINK_FAILED : PACK_COMPRESSED;
    }
    // Stored when its symbols alone would take at least as many bytes as the entry: every piece of it is
    // parsed first.
    if (e->start < e->cur->begin)
        while (!e->in_flight.empty()) retire_oldest(e);
    stretch_parse(e->cur.get());
    const uint64_t price = e->handed_price + e->cur->pieces.back().price;
    if (price < (uint64_t)e->size * 8 * PRICE_SCALE) {
        entry_decided(e);
        return failed(e) ? PACK_SINK_FAILED : PACK_COMPRESSED;
    }
    take_back(e);
    entry_decided(e);
    return failed(e) ? PACK_SINK_FAILED : PACK_STORE;
}

int encoder_finish(Encoder* e) {
    if (e->in_entry || !e->cur) return PACK_MISUSE;
    if (!e->cur->pieces.empty()) {
        if (e->workers) {
            while (!e->in_flight.empty()) retire_oldest(e);
        }
        stretch_parse(e->cur.get());
        hand_over(e, std::move(e->cur));
    } else if (e->workers) {
        while (!e->in_flight.empty()) retire_oldest(e);
    }
    code_blocks(e, true);
    return failed(e) ? PACK_SINK_FAILED : PACK_COMPRESSED;
}
