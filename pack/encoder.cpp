// The encoder's front: entries begin, are fed and end; their tokens wait until it is known whether each
// entry compresses, and go out as blocks when their ends are found.
//
// All compressed entries form one solid stream: the window, the distance ring and the code tables run on
// from one compressed entry to the next; stored entries lie outside it. Each entry's packed data ends on
// a byte boundary after its last symbol, so at most one byte remains behind the decoder's reader and its
// end-of-entry check decodes nothing, unless a new table block is wanted for what follows: then symbol 269
// and the block come right after the entry's last symbol, and the end check reads them.
#include "pack/encoder.h"

#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "pack/internal.h"

namespace {

// Chains of 5-byte strings pass over the many 4-byte repeats that a far distance makes dear anyway; the
// price-driven parse weighs those too and keeps 4.
const LevelParams kLevels[] = {
    {8, 32, 0, 0, 5},       // LEVEL_FAST
    {40, 128, 1, 4, 5},     // LEVEL_DEFAULT
    {96, 128, 2, 0, 4},     // LEVEL_BEST: the price-driven parse
};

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
    BlockCoder coder;
    PackStats stats;
    std::vector<Token> tokens;   // the tokens pending before the entry
    size_t coded_early = 0;
};

// The parse's state at the start of a long entry, for parsing it again (see encoder_end_entry).
struct Restart {
    std::vector<uint32_t> head, triple_head, pair_head, prev;
    uint32_t inserted;
};

// The match finder's tables take some megabytes: a process that packs again (the tests, the fuzzer) reuses
// them instead of having the system supply and clear fresh pages each time.
std::unique_ptr<Lz>& kept_lz() {
    thread_local std::unique_ptr<Lz> kept;
    return kept;
}

}  // namespace

struct Encoder {
    std::unique_ptr<Lz> lz;
    BlockCoder coder;
    PackStats own_stats;
    // Tokens coded by trial flushes since the last flush after an entry: the flushes after entries take
    // their decisions as if these were still pending, so that the blocks come out as when every entry's
    // tokens were held until its end.
    size_t coded_early = 0;

    // The entry being fed. Its tokens wait until its end, when it is known whether it is stored. A long
    // entry cannot keep them all: past the trial threshold they go out as blocks on trial, taken back if it
    // is stored after all. An entry that looks incompressible there (media, archives) is instead only
    // weighed: its parse goes on to the end without keeping tokens, and in the rare case that it compresses
    // after all, it is fed again from its start, which the state kept at its start allows. Either way the
    // result is that of one parse that kept every token.
    bool in_entry = false;
    bool again = false;          // the entry was weighed and is to be fed once more
    uint32_t start = 0;          // its first stream position
    uint32_t read_size = 0;      // bytes taken into the buffer at a time
    Ring ring;
    std::unique_ptr<Prices> prices;
    size_t token_mark = 0;
    Trial trial;
    std::unique_ptr<Restart> restart;
    bool weighing = false;
};

namespace {

// Codes pending tokens as blocks. A block is coded once it is known whether another one follows it. Block
// ends depend only on the tokens before them and the chunk after them, so the ends that FLUSH_TRIAL takes
// (a whole chunk of tokens after them) are those a later flush would have found.
void flush_blocks(Encoder* e, FlushMode mode) {
    std::vector<Token>& tokens = e->lz->tokens;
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
    } else if (e->coded_early == 0 && tokens.size() >= 2 * (size_t)FLUSH_TOKENS) {
        count = tokens.size() - CHUNK_TOKENS;
    } else {
        e->coded_early = 0;
        return;
    }
    size_t begin = 0;
    for (size_t end : ends) {
        end = std::min(end, count);
        if (end <= begin) break;
        encode_block(&e->coder, tokens, begin, end, !(mode == FLUSH_FINAL && end == tokens.size()));
        begin = end;
    }
    tokens.erase(tokens.begin(), tokens.begin() + count);
    e->coded_early = mode == FLUSH_TRIAL ? e->coded_early + count : 0;
}

void take_trial(Encoder* e) {
    Trial* t = &e->trial;
    t->taken = true;
    t->coder = e->coder;
    t->stats = *e->coder.stats;
    t->tokens.assign(e->lz->tokens.begin(), e->lz->tokens.begin() + e->token_mark);
    t->coded_early = e->coded_early;
    e->coder.sink->checkpoint(e->coder.sink->context);
}

void undo_trial(Encoder* e) {
    Trial* t = &e->trial;
    PackStats* stats = e->coder.stats;
    e->coder = t->coder;
    *stats = t->stats;
    e->lz->tokens.swap(t->tokens);
    e->coded_early = t->coded_early;
    e->coder.sink->restore(e->coder.sink->context);
}

// Whether the entry looks as if it will be stored: its symbols so far take nearly as many bits as its
// bytes.
bool looks_stored(const Lz& lz) {
    return lz.entry_price * 16 >= (uint64_t)(lz.pos - lz.entry_start) * 8 * PRICE_SCALE * 15;
}

void tokenize(Lz* lz) {
    if (lz->params.lazy >= 2)
        tokenize_entry_optimal(lz);
    else
        tokenize_entry(lz);
}

// Within a long entry, before more of its bytes: its blocks so far go out on trial, or it is only weighed
// from here on.
void before_more_input(Encoder* e) {
    Lz* lz = e->lz.get();
    // Whether to weigh is judged on an eighth of the threshold's worth of the entry at least.
    const bool may_weigh = !e->again && e->restart && !e->trial.taken;
    if (!lz->keep_tokens || lz->tokens.size() < lz->trial_tokens ||
        (may_weigh && lz->pos - e->start < lz->trial_tokens / 8))
        return;
    if (may_weigh && looks_stored(*lz)) {
        lz->tokens.resize(e->token_mark);
        lz->keep_tokens = false;
        e->weighing = true;
    } else {
        if (!e->trial.taken) take_trial(e);
        flush_blocks(e, FLUSH_TRIAL);
    }
}

// The entry is decided: what was kept for going back in it goes (the tables kept for a parse again are
// megabytes).
void end_of_entry(Encoder* e) {
    e->trial = Trial();
    e->restart.reset();
    e->prices.reset();
}

}  // namespace

Encoder* encoder_create(const PackOptions* options, uint64_t total, const PackedSink* sink, PackStats* stats) {
    if (total >= PACK_STREAM_LIMIT) return nullptr;
    std::unique_ptr<Encoder> e(new Encoder);
    e->coder.sink = sink;
    e->coder.stats = stats ? stats : &e->own_stats;
    e->coder.writer.out = &e->coder.bytes;
    memset(e->coder.stats, 0, sizeof(*e->coder.stats));

    int level = std::min(std::max(options->level, (int)LEVEL_FAST), (int)LEVEL_BEST);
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
    lz->buf.resize((size_t)std::min<uint64_t>(total, BUFFER_SIZE));
    init_prices(&lz->prices);
    lz->keep_tokens = true;
    lz->trial_tokens = options->trial_tokens ? options->trial_tokens : (size_t)TRIAL_TOKENS;
    // Enough for the tokens that wait for a trial flush: the vector does not double past them.
    lz->tokens.reserve((size_t)std::min<uint64_t>(total, TRIAL_TOKENS + 2 * PACK_FEED_SIZE));
    // Small thresholds (tests) are looked at as often as they may be reached.
    e->read_size = (uint32_t)std::min<size_t>(PACK_FEED_SIZE, lz->trial_tokens);
    e->lz = std::move(lz);
    return e.release();
}

void encoder_free(Encoder* e) {
    if (!e) return;
    // The tables stay for the next encoder; the buffers go.
    Lz* lz = e->lz.get();
    std::vector<uint8_t>().swap(lz->buf);
    std::vector<uint8_t>().swap(lz->before);
    std::vector<Token>().swap(lz->tokens);
    kept_lz() = std::move(e->lz);
    delete e;
}

int encoder_begin_entry(Encoder* e, uint32_t size) {
    if (e->coder.failed) return PACK_SINK_FAILED;
    Lz* lz = e->lz.get();
    if (e->in_entry || size == 0 || (e->again && size != lz->entry_end - e->start) ||
        lz->filled + (uint64_t)size > PACK_STREAM_LIMIT)
        return PACK_MISUSE;
    if (!e->again) {
        e->start = lz->filled;
        e->ring = lz->ring;
        e->prices.reset(new Prices(lz->prices));
        e->token_mark = lz->tokens.size();
        e->trial = Trial();
        e->restart.reset();
        if (size >= lz->trial_tokens)
            e->restart.reset(new Restart{lz->head, lz->triple_head, lz->pair_head, lz->prev, lz->inserted});
        e->weighing = false;
    }
    e->in_entry = true;
    lz->entry_start = e->start;
    lz->entry_end = e->start + size;
    lz->pos = e->start;
    lz->have_cur = false;
    lz->misses = 0;
    lz->search_at = 0;
    lz->before_kept = false;
    lz->entry_price = 0;
    return PACK_COMPRESSED;
}

int encoder_feed(Encoder* e, const uint8_t* data, uint32_t count) {
    Lz* lz = e->lz.get();
    if (!e->in_entry || count > lz->entry_end - lz->filled) return PACK_MISUSE;
    while (count > 0) {
        before_more_input(e);
        if (e->coder.failed) return PACK_SINK_FAILED;
        uint32_t want = std::min(e->read_size, count);
        make_room(lz, want);
        memcpy(lz->buf.data() + (lz->filled - lz->base), data, want);
        lz->filled += want;
        data += want;
        count -= want;
        tokenize(lz);
    }
    return PACK_COMPRESSED;
}

int encoder_end_entry(Encoder* e) {
    Lz* lz = e->lz.get();
    if (!e->in_entry || lz->filled != lz->entry_end) return PACK_MISUSE;
    e->in_entry = false;
    e->again = false;
    const uint32_t size = lz->entry_end - e->start;
    // Stored when its symbols alone would take at least as many bytes as the entry.
    if (lz->entry_price >= (uint64_t)size * 8 * PRICE_SCALE) {
        if (e->trial.taken)
            undo_trial(e);
        else
            lz->tokens.resize(e->token_mark);
        lz->keep_tokens = true;
        roll_back(lz, e->start);
        lz->ring = e->ring;
        lz->prices = *e->prices;
        end_of_entry(e);
        return e->coder.failed ? PACK_SINK_FAILED : PACK_STORE;
    }
    if (e->weighing) {
        // Weighed, and it compresses after all: back to its start, to parse it again keeping its tokens.
        e->weighing = false;
        e->again = true;
        lz->keep_tokens = true;
        lz->head.swap(e->restart->head);
        lz->triple_head.swap(e->restart->triple_head);
        lz->pair_head.swap(e->restart->pair_head);
        lz->prev.swap(e->restart->prev);
        lz->inserted = e->restart->inserted;
        lz->ring = e->ring;
        lz->prices = *e->prices;
        if (lz->before_kept) {
            memcpy(lz->buf.data(), lz->before.data(), lz->before.size());
            lz->base = e->start - (uint32_t)lz->before.size();
        }
        lz->filled = e->start;
        return PACK_FEED_AGAIN;
    }
    lz->tokens.back().extra |= ENTRY_END;
    end_of_entry(e);
    if (lz->tokens.size() + e->coded_early >= FLUSH_TOKENS) flush_blocks(e, FLUSH_AFTER_ENTRY);
    return e->coder.failed ? PACK_SINK_FAILED : PACK_COMPRESSED;
}

int encoder_finish(Encoder* e) {
    if (e->in_entry) return PACK_MISUSE;
    flush_blocks(e, FLUSH_FINAL);
    return e->coder.failed ? PACK_SINK_FAILED : PACK_COMPRESSED;
}
