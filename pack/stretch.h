// The parallel search. The stream is cut into stretches of a fixed length, and each is searched and parsed
// by a match finder of its own, into which the window before the stretch is loaded first, with a distance
// ring and prices that begin afresh. A stretch's tokens thus depend on the stream's bytes alone, never on
// which thread parsed it or when, and the block coder takes them in stream order: the packed stream is the
// same for any number of threads.
//
// A ring that begins empty gives no token a meaning it lacks in the decoder: a recent-distance code names
// a distance the stretch itself pushed, which the decoder's ring holds at the same place.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "pack/internal.h"

// The part of one entry that lies in a stretch.
struct Piece {
    uint32_t start;             // stream positions
    uint32_t end;
    bool first;                 // the entry begins here
    bool last;                  // the entry ends here: its last token is marked ENTRY_END
    uint64_t price;             // price of its symbols (the parse sets it)
    size_t tokens_before;       // the stretch's tokens before it, handed ones included (the parse sets it)
};

struct Stretch {
    uint32_t begin = 0;         // stream position of its first byte; it ends STRETCH_SIZE (or less) later
    uint32_t limit = 0;         // stream position it ends at when full
    std::unique_ptr<Lz> lz;     // match finder, parse state, and the buffer: window, then the stretch's bytes
    std::vector<Piece> pieces;
    size_t parsed = 0;          // pieces parsed so far
    bool preloaded = false;     // the window is in the chains
    size_t handed = 0;          // tokens handed to the block coder (lz->tokens holds those after them)
    uint64_t first_token = 0;   // stream index of its first token, once it has been handed
    bool numbered = false;      // first_token is set
    // The parse state where the latest entry began in it, to go back to if that entry is stored.
    Ring entry_ring = {};
    Prices entry_prices;
    bool done = false;          // parsed by a worker (read under the workers' lock)
};

// A stretch beginning at BEGIN and ending at LIMIT at most, for the level's PARAMS, its prev table of
// PLACES (a power of two), with the WINDOW_BYTES of the stream before it from WINDOW. Null without memory.
std::unique_ptr<Stretch> stretch_create(const LevelParams& params, uint32_t begin, uint32_t limit, uint32_t places,
                                        const uint8_t* window, uint32_t window_bytes);
// Gives its tables back for the next stretch.
void stretch_free(std::unique_ptr<Stretch> s);
// Parses the pieces not parsed yet: each must be complete (all its bytes in the buffer).
void stretch_parse(Stretch* s);

// Threads that parse stretches handed to them.
struct Workers {
    std::mutex lock;
    std::condition_variable work_ready, work_done;
    std::deque<Stretch*> queue;
    bool stopping = false;
    std::vector<std::thread> threads;
};

// COUNT threads; null when they cannot be started.
std::unique_ptr<Workers> workers_start(int count);
// Lets the threads finish what they hold and end; the queue is dropped.
void workers_stop(Workers* w);
void workers_submit(Workers* w, Stretch* s);
void workers_wait(Workers* w, Stretch* s);
