// Stretches of the stream, each parsed on its own (see stretch.h), and the threads that parse them.
#include "pack/stretch.h"

#include <string.h>

#include <algorithm>

namespace {

// The match finders' tables take megabytes: stretches, and a process that packs again (the tests, the
// fuzzer), take them from here instead of having the system supply and clear fresh pages each time.
std::mutex g_spare_lock;
std::vector<std::unique_ptr<Lz>> g_spare;
const size_t kMostSpare = 8;

// Reuses the most recently freed finder, or makes a new one (null when memory runs out);
// stretch_create clears every table either way, so nothing carries over from a reused one.
std::unique_ptr<Lz> take_lz() {
    std::lock_guard<std::mutex> hold(g_spare_lock);
    if (g_spare.empty()) return std::unique_ptr<Lz>(new (std::nothrow) Lz);
    std::unique_ptr<Lz> lz = std::move(g_spare.back());
    g_spare.pop_back();
    return lz;
}

// The lock is held while waiting and dropped during the parse, so other workers and submitters can
// go on; `done` is set under it so that workers_wait's predicate sees it.
void worker_loop(Workers* w) {
    std::unique_lock<std::mutex> hold(w->lock);
    for (;;) {
        w->work_ready.wait(hold, [w] { return w->stopping || !w->queue.empty(); });
        // Stopping is checked before the queue, so stretches still queued are left unparsed.
        if (w->stopping) return;
        Stretch* s = w->queue.front();
        w->queue.pop_front();
        hold.unlock();
        stretch_parse(s);
        hold.lock();
        s->done = true;
        // Each waiter waits for its own stretch, so all of them are woken.
        w->work_done.notify_all();
    }
}

}  // namespace

std::unique_ptr<Stretch> stretch_create(const LevelParams& params, uint32_t begin, uint32_t limit, uint32_t places,
                                        const uint8_t* window, uint32_t window_bytes) {
    std::unique_ptr<Stretch> s(new (std::nothrow) Stretch);
    if (!s) return nullptr;
    s->lz = take_lz();
    if (!s->lz) return nullptr;
    s->begin = begin;
    s->limit = limit;
    init_prices(&s->entry_prices);
    Lz* lz = s->lz.get();
    lz->params = params;
    // Every table begins cleared: nothing a stretch parsed before may show through.
    lz->head.assign(HASH_SIZE, 0);
    lz->pair_head.assign(PAIR_HASH_SIZE, 0);
    lz->triple_head.assign(TRIPLE_HASH_SIZE, 0);
    lz->prev.assign(places, 0);
    // Needs PLACES to be a power of two: 65536 places give the mask 0xFFFF.
    lz->prev_mask = places - 1;
    // Window, then room for the stretch: a 1 MiB window and a 4 MiB stretch need 5 MiB.
    lz->buf.resize((size_t)window_bytes + (limit - begin));
    if (window_bytes) memcpy(lz->buf.data(), window, window_bytes);
    // Stream position of buf[0]: begin 8,000,000 with a 1,000,000-byte window gives 7,000,000.
    lz->base = begin - window_bytes;
    lz->filled = begin;
    lz->inserted = lz->base;
    lz->entry_start = lz->entry_end = lz->pos = begin;
    lz->have_cur = false;
    lz->misses = lz->search_at = 0;
    lz->ring = Ring();
    init_prices(&lz->prices);
    lz->tokens.clear();
    lz->entry_price = 0;
    return s;
}

void stretch_free(std::unique_ptr<Stretch> s) {
    if (!s || !s->lz) return;
    std::lock_guard<std::mutex> hold(g_spare_lock);
    // With kMostSpare finders already pooled, this one is destroyed along with S when the function
    // returns.
    if (g_spare.size() < kMostSpare) g_spare.push_back(std::move(s->lz));
}

void stretch_parse(Stretch* s) {
    Lz* lz = s->lz.get();
    if (!s->preloaded) {
        // The positions whose strings lie wholly before the stretch; the last few join with its bytes.
        const uint32_t hash_tail = (uint32_t)lz->params.hash_bytes - 1;
        // With hash_bytes 4, positions up to begin-3 are loaded; the guard skips a window that is
        // shorter than that, or empty.
        if (s->begin - lz->base > hash_tail) preload_window(lz, s->begin - hash_tail);
        s->preloaded = true;
    }
    // Resumes at `parsed`, so pieces appended later are parsed on the next call.
    for (; s->parsed < s->pieces.size(); s->parsed++) {
        Piece& p = s->pieces[s->parsed];
        p.tokens_before = s->handed + lz->tokens.size();
        if (p.first) {
            // Kept so that a stored entry can roll the ring and prices back.
            s->entry_ring = lz->ring;
            s->entry_prices = lz->prices;
        }
        lz->entry_start = lz->pos = p.start;
        lz->entry_end = p.end;
        lz->have_cur = false;
        lz->misses = lz->search_at = 0;
        lz->entry_price = 0;
        if (lz->params.lazy >= 2)
            tokenize_entry_optimal(lz);
        else
            tokenize_entry(lz);
        p.price = lz->entry_price;
        if (p.last) lz->tokens.back().extra |= ENTRY_END;
    }
}

std::unique_ptr<Workers> workers_start(int count) {
    std::unique_ptr<Workers> w(new (std::nothrow) Workers);
    if (!w) return nullptr;
    for (int i = 0; i < count; i++) {
        try {
            // On failure, the threads already started are joined before W is destroyed, since
            // destroying a joinable std::thread terminates the process.
            w->threads.emplace_back(worker_loop, w.get());
        } catch (...) {
            workers_stop(w.get());
            return nullptr;
        }
    }
    return w;
}

void workers_stop(Workers* w) {
    {
        std::lock_guard<std::mutex> hold(w->lock);
        w->stopping = true;
        // A dropped stretch keeps done false, so waiting for it would block.
        w->queue.clear();
    }
    w->work_ready.notify_all();
    for (std::thread& t : w->threads) t.join();
    w->threads.clear();
}

void workers_submit(Workers* w, Stretch* s) {
    {
        std::lock_guard<std::mutex> hold(w->lock);
        // Reset before queueing, so a wait on a resubmitted stretch ends only after this parse.
        s->done = false;
        w->queue.push_back(s);
    }
    w->work_ready.notify_one();
}

void workers_wait(Workers* w, Stretch* s) {
    std::unique_lock<std::mutex> hold(w->lock);
    // The predicate is checked first, so a stretch that has already finished returns at once.
    w->work_done.wait(hold, [s] { return s->done; });
}
