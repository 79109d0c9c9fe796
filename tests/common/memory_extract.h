// The extraction driver over an archive in memory, every entry written into memory: what the setup would
// install, seen without a disk. Header-only, no test framework needed.
#pragma once
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "archive/extract.h"
#include "archive/name_policy.h"

namespace memory_extract {

typedef std::vector<uint8_t> Bytes;

struct Entry {
    std::string name;
    FileHeader header;
    Bytes data;            // what was written for it
    bool kept = false;     // written and sound
    uint32_t problems = 0;
    int name_reason = NAME_ACCEPTED;
    int decode_result = DECODE_DONE;
    bool folder = false;
    bool part_checked = false;
    uint32_t part_checksum = 0;
};

struct Run {
    int result = EXTRACT_OK;
    std::vector<Entry> entries;  // in archive order, as reported
    Bytes writing;               // the entry being written

    const Entry* find(const std::string& name) const {
        for (const Entry& e : entries)
            if (e.name == name)
                return &e;
        return nullptr;
    }
};

inline void* create(void* context, const char*) {
    Run* run = (Run*)context;
    run->writing.clear();
    return &run->writing;
}
inline uint32_t write(void*, void* file, const uint8_t* data, uint32_t count) {
    ((Bytes*)file)->insert(((Bytes*)file)->end(), data, data + count);
    return count;
}
inline void discard(void* context, const char*) { ((Run*)context)->writing.clear(); }
inline int make_folder(void*, const char*) { return 0; }
inline void report(void* context, const EntryReport* report) {
    Run* run = (Run*)context;
    Entry e;
    e.name = report->name;
    e.header = *report->header;
    e.problems = report->problems;
    e.name_reason = report->name_reason;
    e.decode_result = report->decode_result;
    e.folder = report->folder;
    e.part_checked = report->part_checked;
    e.part_checksum = report->part_checksum;
    e.kept = report->written && report->problems == 0;
    if (e.kept)
        e.data = run->writing;
    run->entries.push_back(e);
}

// Runs the driver on ARCHIVE with an install folder of FOLDER_LENGTH characters (its separator included).
// IN_PLACE false hides that the bytes lie in memory: the driver reads them as it reads a file.
inline Run extract(const Bytes& archive, uint32_t folder_length = LONGEST_DEFAULT_FOLDER, int flags = 0,
                   bool in_place = true) {
    Run run;
    ExtractSink sink = {};
    sink.context = &run;
    sink.create = create;
    sink.write = write;
    sink.discard = discard;
    sink.make_folder = make_folder;
    sink.report = report;
    MemoryFile file = {archive.data(), (uint32_t)archive.size(), 0};
    std::unique_ptr<ExtractRun> extract(new ExtractRun());
    extract->source = memory_source(&file);
    if (!in_place)
        extract->source.memory = nullptr;
    extract->sink = &sink;
    extract->folder_length = folder_length;
    extract->flags = flags;
    run.result = extract_entries(extract.get());
    return run;
}

}  // namespace memory_extract
