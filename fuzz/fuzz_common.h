// What the libFuzzer targets share: one extraction run with its window, set up once and reused for every
// input, and a sink that writes nothing but checks what the driver hands it.
#pragma once
#include <stdint.h>
#include <stdlib.h>

#include "archive/extract.h"
#include "archive/name_policy.h"
#include "unpack/memory.h"

namespace fuzz {

// One run record and its window for the whole fuzzing session.
inline ExtractRun* shared_run() {
    static ExtractRun* run = nullptr;
    static uint8_t* window = nullptr;
    if (!run) {
        run = (ExtractRun*)alloc_zeroed(sizeof(ExtractRun));
        window = (uint8_t*)alloc_zeroed(WINDOW_SIZE);
        if (!run || !window)
            abort();
    }
    run->window = window;
    return run;
}

// Counts the bytes of the entry being written and checks the driver's promises: no more than the entry's
// size reaches a file, and only names the policy accepts are created.
struct CheckingSink {
    uint64_t written = 0;
    uint32_t entry_size = 0;
    uint32_t folder_length = LONGEST_DEFAULT_FOLDER;
    int entries = 0;
};

inline bool want_every_other(void* context, const char*) {
    return (((CheckingSink*)context)->entries & 1) == 0;  // written and skipped entries: both paths run
}
inline void* create(void* context, const char* name) {
    CheckingSink* sink = (CheckingSink*)context;
    if (check_entry_name(name, sink->folder_length) != NAME_ACCEPTED)
        __builtin_trap();  // the driver asked for a file the policy refuses
    sink->written = 0;
    return sink;
}
inline uint32_t write(void* context, void*, const uint8_t*, uint32_t count) {
    ((CheckingSink*)context)->written += count;
    return count;
}
inline void report(void* context, const EntryReport* report) {
    CheckingSink* sink = (CheckingSink*)context;
    sink->entries++;
    if (report->written && sink->written > report->header->unp_size)
        __builtin_trap();  // more output than the entry holds
}

inline ExtractSink checking_sink(CheckingSink* context) {
    ExtractSink sink = {};
    sink.context = context;
    sink.wanted = want_every_other;
    sink.create = create;
    sink.write = write;
    sink.report = report;
    return sink;
}

}  // namespace fuzz
