// libFuzzer target: our compressor's round trip. Any input, cut into a few files by its first bytes, is
// packed at the level its first byte names (or stored), in stretches of a length its last byte names, on
// one thread and on as many as its last byte names: both archives must be the same, byte for byte, and read
// back through the setup's own extraction driver every file must come back byte for byte with a matching
// checksum, in order, and nothing else may follow. abort() on any difference.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "archive/extract.h"
#include "fuzz/fuzz_common.h"
#include "tools/archive_writer.h"

namespace {

// Enough for several block ends of the compressor (one each 4096 tokens) and still quick at level 3.
const size_t kMaxInput = 16 * 1024;

std::vector<ArchiveInput> split_files(const uint8_t* data, size_t size) {
    std::vector<ArchiveInput> files;
    if (size == 0)
        return files;
    size_t count = 1 + (data[0] & 3);
    size_t head = count < size ? count : size;
    const uint8_t* rest = data + head;
    size_t left = size - head;
    for (size_t i = 0; i < count; ++i) {
        size_t take = left;
        if (i + 1 < count) {
            size_t wanted = (size_t)data[(1 + i) % head] * 97;
            take = wanted < left ? wanted : left;
        }
        ArchiveInput file;
        file.name = i == 0 ? "f0.bin" : "dir\\f" + std::to_string(i) + ".bin";
        file.data.assign(rest, rest + take);
        file.dos_time = 0x30C96000u;
        file.attributes = ATTR_ARCHIVE;
        files.push_back(file);
        rest += take;
        left -= take;
    }
    return files;
}

// Compares every entry the driver writes with the file that went in.
struct Comparison {
    const std::vector<ArchiveInput>* files;
    size_t next = 0;       // the entry being written
    size_t at = 0;         // bytes of it compared so far
};

void* create(void* context, const char* name) {
    Comparison* c = (Comparison*)context;
    if (c->next >= c->files->size() || (*c->files)[c->next].name != name)
        abort();  // an entry nobody put in, or out of order
    c->at = 0;
    return c;
}
uint32_t write(void* context, void*, const uint8_t* data, uint32_t count) {
    Comparison* c = (Comparison*)context;
    const std::vector<uint8_t>& want = (*c->files)[c->next].data;
    if (c->at + count > want.size() || memcmp(want.data() + c->at, data, count) != 0)
        abort();  // the decoder does not give back what went in
    c->at += count;
    return count;
}
void discard(void*, const char*) { abort(); }
void report(void* context, const EntryReport* report) {
    Comparison* c = (Comparison*)context;
    if (report->problems != 0 || c->at != (*c->files)[c->next].data.size())
        abort();
    c->next++;
}

void check_round_trip(const std::vector<ArchiveInput>& files, const std::vector<uint8_t>& archive) {
    Comparison comparison{&files};
    ExtractSink sink = {};
    sink.context = &comparison;
    sink.create = create;
    sink.write = write;
    sink.discard = discard;
    sink.report = report;
    ExtractRun* run = fuzz::shared_run();
    MemoryFile file = {archive.data(), (uint32_t)archive.size(), 0};
    run->source = memory_source(&file);
    run->sink = &sink;
    run->folder_length = LONGEST_DEFAULT_FOLDER;
    run->flags = RUN_CHECK_ALL_HEADERS;
    if (extract_entries(run) != EXTRACT_OK || comparison.next != files.size())
        abort();  // an entry is missing
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput)
        size = kMaxInput;
    std::vector<ArchiveInput> files = split_files(data, size);
    if (files.empty())
        return 0;
    CompressOptions options;
    options.level = LEVEL_FAST + (data[0] >> 2) % 3;
    options.store_all = (data[0] & 0xC0) == 0xC0;
    // Stretches of 1 to 8 KiB: several in an input, each parsed by whichever thread is free.
    const uint8_t last = data[size - 1];
    options.stretch_size = 1024u << (last & 3);
    std::vector<uint8_t> archive, threaded;
    std::string error;
    if (build_archive(files, options, &archive, nullptr, &error) != 0)
        abort();  // any files below the limits must pack
    options.threads = 2 + (last >> 2) % 4;
    if (build_archive(files, options, &threaded, nullptr, &error) != 0 || threaded != archive)
        abort();  // the threads changed the archive
    check_round_trip(files, archive);
    return 0;
}
