// The archive writer: the marker and main header, then each entry's header and data in the given order,
// its data packed by the encoder or, where that does not pay, stored. A compressed entry's header is
// written when its packed data begins and again, with its packed size and checksum, when it is complete.
#include "tools/archive_writer.h"

#include <string.h>

#include <algorithm>
#include <deque>
#include <memory>

#include "archive/checksum.h"
#include "archive/format.h"
#include "archive/headers.h"

namespace {

// What the writer knows of an entry.
struct EntryState {
    uint16_t flags = 0;          // head_flags
    bool compressed = false;
    bool read = false;           // the encoder read it: CRC is the checksum of what it read
    uint32_t crc = 0;
    uint64_t header_at = 0;      // where its header lies in the archive, once it is written
    uint32_t packed = 0;         // packed bytes written so far
};

// Writes the archive front to back, entry after entry in their order: a stored one as soon as every entry
// before it is written, a compressed one when the encoder begins its data. A header goes out first and
// gets its packed size and checksum once its data is complete.
struct Writer {
    ArchiveOutput* out = nullptr;
    const std::vector<ArchiveEntry>* entries = nullptr;
    std::vector<EntryState> states;
    CompressStats* stats = nullptr;
    uint64_t end = 0;
    std::deque<size_t> waiting;  // entries decided but not begun: stored ones, compressed ones not reached
    long open = -1;              // the compressed entry whose data is being written
    size_t reading = 0;          // the entry the encoder is fed (whose blocks a trial may begin)
    int failure = BUILD_DONE;
    std::string error;
    std::vector<uint8_t> buffer; // a file's bytes on their way to the encoder or the archive
    // Where the writer stood when an entry's blocks went out on trial, to go back to if it is stored.
    uint64_t checkpoint_end = 0;
    std::deque<size_t> checkpoint_waiting;
    long checkpoint_open = -1;
    EntryState checkpoint_open_state;
};

bool fail(Writer* w, int kind, const std::string& message) {
    if (w->failure == BUILD_DONE) {
        w->failure = kind;
        w->error = message;
    }
    return false;
}

bool put_at(Writer* w, uint64_t offset, const uint8_t* data, size_t size) {
    if (w->failure != BUILD_DONE) return false;
    std::string why;
    if (!w->out->write_at(offset, data, size, &why)) return fail(w, BUILD_OUTPUT_FAILED, why);
    return true;
}

bool append(Writer* w, const uint8_t* data, size_t size) {
    if (!put_at(w, w->end, data, size)) return false;
    w->end += size;
    return true;
}

uint32_t header_size(const ArchiveEntry& entry) {
    return FILE_HEADER_SIZE + (uint32_t)entry.name.size();
}

bool write_header(Writer* w, size_t n, uint32_t packed, uint32_t crc) {
    const ArchiveEntry& in = (*w->entries)[n];
    const EntryState& s = w->states[n];
    FileHeader h = {};
    h.head_type = BLOCK_FILE;
    h.head_flags = s.flags;
    h.head_size = (uint16_t)header_size(in);
    h.pack_size = packed;
    h.unp_size = in.size;
    h.host_os = HOST_WIN32;
    h.file_crc = crc;
    h.file_time = in.dos_time;
    h.unp_ver = UNP_VER_MAX;
    h.method = s.compressed ? METHOD_BEST : METHOD_STORED;
    h.name_size = (uint16_t)in.name.size();
    h.file_attr = in.attributes;
    uint8_t bytes[FILE_HEADER_SIZE + MAX_NAME];
    encode_file_header(h, bytes);
    memcpy(bytes + FILE_HEADER_SIZE, in.name.data(), in.name.size());
    seal_header(bytes, h.head_size);
    if (!put_at(w, s.header_at, bytes, h.head_size)) return false;
    w->stats->entries[n] = {packed, in.size, h.method, s.flags};
    return true;
}

// Reading an entry's file: exactly the size it was listed with, whatever the source delivers.
struct EntryReader {
    const ArchiveEntry* entry = nullptr;
    uint32_t done = 0;
    uint32_t crc = 0xFFFFFFFFu;
};

bool input_failed(Writer* w, EntryReader* r, const std::string& why) {
    r->entry->source->close();
    return fail(w, BUILD_INPUT_FAILED, r->entry->label + ": " + why);
}

bool begin_reading(Writer* w, EntryReader* r, const ArchiveEntry& entry) {
    *r = EntryReader();
    r->entry = &entry;
    std::string why;
    if (!entry.source->open(&why)) return input_failed(w, r, why);
    return true;
}

// Up to COUNT bytes of the entry (no more than are left of its size) into DEST: the number read, 0 after
// a failure.
uint32_t read_piece(Writer* w, EntryReader* r, uint8_t* dest, uint32_t count) {
    std::string why;
    long got = r->entry->source->read(dest, count, &why);
    if (got < 0) return input_failed(w, r, why), 0;
    if (got == 0)
        return input_failed(w, r, "changed while it was read: it ended after " + std::to_string(r->done) +
                                      " of the " + std::to_string(r->entry->size) +
                                      " bytes it had when the folder was read"), 0;
    r->crc = crc32_update(r->crc, dest, (uint32_t)got);
    r->done += (uint32_t)got;
    return (uint32_t)got;
}

// The entry's size is read: the file must end there.
bool end_reading(Writer* w, EntryReader* r) {
    uint8_t more;
    std::string why;
    long got = r->entry->source->read(&more, 1, &why);
    if (got < 0) return input_failed(w, r, why);
    if (got > 0)
        return input_failed(w, r, "changed while it was read: it is longer than the " +
                                      std::to_string(r->entry->size) + " bytes it had when the folder was read");
    r->entry->source->close();
    return true;
}

bool write_stored(Writer* w, size_t n) {
    const ArchiveEntry& in = (*w->entries)[n];
    EntryState& s = w->states[n];
    s.header_at = w->end;
    w->end += header_size(in);
    EntryReader r;
    if (!begin_reading(w, &r, in)) return false;
    while (r.done < in.size) {
        uint32_t got = read_piece(w, &r, w->buffer.data(), std::min<uint32_t>(PACK_FEED_SIZE, in.size - r.done));
        if (got == 0 || !append(w, w->buffer.data(), got)) {
            in.source->close();
            return false;
        }
    }
    if (!end_reading(w, &r)) return false;
    uint32_t crc = ~r.crc;
    // A file that did not compress was read before: the bytes stored must be the bytes weighed.
    if (s.read && crc != s.crc) return fail(w, BUILD_INPUT_FAILED, in.label + ": changed while it was read");
    return write_header(w, n, in.size, crc);
}

// Writes the stored entries that wait at the front of the line while no compressed entry is being written.
bool write_waiting(Writer* w) {
    while (w->open < 0 && !w->waiting.empty() && !w->states[w->waiting.front()].compressed) {
        size_t n = w->waiting.front();
        w->waiting.pop_front();
        if (!write_stored(w, n)) return false;
    }
    return w->failure == BUILD_DONE;
}

// The packed data of the next compressed entry begins: the entries before it go out, then its header.
bool begin_compressed(void* context) {
    Writer* w = static_cast<Writer*>(context);
    write_waiting(w);
    size_t n = w->reading;
    if (!w->waiting.empty()) {
        n = w->waiting.front();
        w->waiting.pop_front();
    }
    EntryState& s = w->states[n];
    s.header_at = w->end;
    s.packed = 0;
    w->end += header_size((*w->entries)[n]);
    w->open = (long)n;
    return w->failure == BUILD_DONE;
}

bool add_packed(void* context, const uint8_t* data, size_t size) {
    Writer* w = static_cast<Writer*>(context);
    if (!append(w, data, size)) return false;
    w->states[w->open].packed += (uint32_t)size;
    return true;
}

bool end_compressed(void* context) {
    Writer* w = static_cast<Writer*>(context);
    const EntryState& s = w->states[w->open];
    write_header(w, (size_t)w->open, s.packed, s.crc);
    w->open = -1;
    return write_waiting(w);
}

void checkpoint(void* context) {
    Writer* w = static_cast<Writer*>(context);
    w->checkpoint_end = w->end;
    w->checkpoint_waiting = w->waiting;
    w->checkpoint_open = w->open;
    if (w->open >= 0) w->checkpoint_open_state = w->states[w->open];
}

void restore(void* context) {
    Writer* w = static_cast<Writer*>(context);
    w->end = w->checkpoint_end;
    w->waiting = w->checkpoint_waiting;
    w->open = w->checkpoint_open;
    if (w->open >= 0) w->states[w->open] = w->checkpoint_open_state;
}

// The encoder's answer, when it is no verdict on the entry: the sink's failure is held already.
bool pack_failed(Writer* w, const ArchiveEntry& in, int result) {
    in.source->close();
    if (result == PACK_SINK_FAILED && w->failure != BUILD_DONE) return false;
    return fail(w, BUILD_INPUT_FAILED, in.label + ": the encoder refused it (" + std::to_string(result) + ")");
}

// Reads entry N through the encoder. True when it is compressed; false when it is to be stored or on a
// failure, which the writer holds.
bool compress_entry(Writer* w, Encoder* e, size_t n) {
    const ArchiveEntry& in = (*w->entries)[n];
    EntryState& s = w->states[n];
    w->reading = n;
    int result = encoder_begin_entry(e, in.size);
    if (result != PACK_COMPRESSED) return pack_failed(w, in, result);
    EntryReader r;
    if (!begin_reading(w, &r, in)) return false;
    while (r.done < in.size) {
        uint32_t got = read_piece(w, &r, w->buffer.data(), std::min<uint32_t>(PACK_FEED_SIZE, in.size - r.done));
        if (got == 0) return false;
        result = encoder_feed(e, w->buffer.data(), got);
        if (result != PACK_COMPRESSED) return pack_failed(w, in, result);
    }
    if (!end_reading(w, &r)) return false;
    s.crc = ~r.crc;
    s.read = true;
    result = encoder_end_entry(e);
    if (result == PACK_COMPRESSED) return true;
    if (result == PACK_STORE) return false;
    return pack_failed(w, in, result);
}

// Bytes in memory as an entry's source.
struct MemorySource : EntrySource {
    const std::vector<uint8_t>* data = nullptr;
    size_t at = 0;
    bool open(std::string*) override {
        at = 0;
        return true;
    }
    long read(uint8_t* dest, size_t count, std::string*) override {
        size_t n = std::min(count, data->size() - at);
        if (n > 0) memcpy(dest, data->data() + at, n);
        at += n;
        return (long)n;
    }
    void close() override {}
};

struct VectorOutput : ArchiveOutput {
    std::vector<uint8_t>* bytes = nullptr;
    bool write_at(uint64_t offset, const uint8_t* data, size_t size, std::string*) override {
        if (offset + size > bytes->size()) bytes->resize(offset + size);
        if (size > 0) memcpy(bytes->data() + offset, data, size);
        return true;
    }
    bool finish(uint64_t size, std::string*) override {
        bytes->resize(size);
        return true;
    }
};

}  // namespace

int write_archive(const std::vector<ArchiveEntry>& entries, const CompressOptions& options, ArchiveOutput* out,
                  CompressStats* stats, std::string* error) {
    CompressStats local_stats;
    if (!stats) stats = &local_stats;
    memset(static_cast<PackStats*>(stats), 0, sizeof(PackStats));
    stats->entries.assign(entries.size(), EntryResult{});

    uint64_t total = 0;
    for (const ArchiveEntry& in : entries) {
        if (in.name.empty() || in.name.size() > MAX_NAME) {
            *error = "name longer than " + std::to_string((int)MAX_NAME) + " bytes: " + in.name;
            return BUILD_INPUT_FAILED;
        }
        if (in.size >= 0x80000000u) {
            *error = "file of 2 GiB or more: " + in.name;
            return BUILD_INPUT_FAILED;
        }
        total += in.size;
    }
    if (total >= PACK_STREAM_LIMIT) {
        *error = "the files together are too large for one archive";
        return BUILD_INPUT_FAILED;
    }

    Writer w;
    w.out = out;
    w.entries = &entries;
    w.states.assign(entries.size(), EntryState());
    w.stats = stats;
    w.buffer.resize(PACK_FEED_SIZE);
    const PackedSink sink = {&w, begin_compressed, add_packed, end_compressed, checkpoint, restore};
    std::unique_ptr<Encoder, void (*)(Encoder*)> encoder(nullptr, encoder_free);
    if (!options.store_all) {
        const PackOptions pack = {options.level, options.threads, options.stretch_size};
        encoder.reset(encoder_create(&pack, total, &sink, stats));
        if (!encoder) {
            *error = "no memory for the encoder";
            return BUILD_OUTPUT_FAILED;
        }
    }

    uint8_t start[MARKER_SIZE + MAIN_HEADER_SIZE];
    start[0] = MARKER_FIRST;
    memcpy(start + 1, kRarMarkerTail, sizeof(kRarMarkerTail));
    MainHeader main = {};
    main.head_type = BLOCK_MAIN;
    main.head_flags = MAIN_FLAG_SOLID;
    main.head_size = MAIN_HEADER_SIZE;
    encode_main_header(main, start + MARKER_SIZE);
    seal_header(start + MARKER_SIZE, MAIN_HEADER_SIZE);
    append(&w, start, sizeof(start));

    // The solid bit: set once the compressed stream has begun. The first compressed entry starts it (the
    // decoder clears its state and reads a table block); stored entries leave the state alone.
    bool stream_started = false;
    for (size_t n = 0; n < entries.size() && w.failure == BUILD_DONE; n++) {
        EntryState& s = w.states[n];
        s.flags = BLOCK_FLAG_HAS_DATA | FILE_FLAG_DICT_1M | (stream_started ? FILE_FLAG_SOLID : 0);
        s.compressed = encoder && entries[n].size > 0 && compress_entry(&w, encoder.get(), n);
        if (w.failure != BUILD_DONE) break;
        if (s.compressed) stream_started = true;
        // Its blocks may have begun already.
        if (w.open != (long)n) w.waiting.push_back(n);
        write_waiting(&w);
    }
    if (w.failure == BUILD_DONE) {
        if (encoder && encoder_finish(encoder.get()) != PACK_COMPRESSED && w.failure == BUILD_DONE)
            fail(&w, BUILD_OUTPUT_FAILED, "the encoder could not finish");
        write_waiting(&w);
    }
    encoder.reset();

    if (w.failure == BUILD_DONE) {
        std::string why;
        if (!out->finish(w.end, &why)) fail(&w, BUILD_OUTPUT_FAILED, why);
    }
    if (w.failure != BUILD_DONE) *error = w.error;
    return w.failure;
}

int build_archive(const std::vector<ArchiveInput>& inputs, const CompressOptions& options,
                  std::vector<uint8_t>* archive, CompressStats* stats, std::string* error) {
    std::vector<MemorySource> sources(inputs.size());
    std::vector<ArchiveEntry> entries(inputs.size());
    for (size_t n = 0; n < inputs.size(); n++) {
        const ArchiveInput& in = inputs[n];
        sources[n].data = &in.data;
        entries[n] = {in.name, in.data.size() < 0x80000000u ? (uint32_t)in.data.size() : 0x80000000u, in.dos_time,
                      in.attributes, &sources[n], in.name};
    }
    VectorOutput out;
    out.bytes = archive;
    archive->clear();
    return write_archive(entries, options, &out, stats, error) == BUILD_DONE ? 0 : 1;
}
