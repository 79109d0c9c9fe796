// The archive writer: turns a list of files into a solid RAR 2.0 archive that the setup's decoder reads,
// each file compressed by the encoder (pack/) or stored where it does not compress.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>

#include "pack/encoder.h"

struct ArchiveInput {
    std::string name;            // path inside the archive, backslash separated, at most MAX_NAME bytes
    std::vector<uint8_t> data;   // the file's bytes, below 2 GiB
    uint32_t dos_time;           // DOS date in the high 16 bits, DOS time in the low 16 bits
    uint32_t attributes;         // ATTR_ARCHIVE, plus ATTR_READONLY for read-only files
};

struct CompressOptions {
    int level = LEVEL_DEFAULT;
    bool store_all = false;      // every entry stored ("0"), nothing compressed
    int threads = 1;             // as PackOptions::threads
    uint32_t stretch_size = 0;   // as PackOptions::stretch_size (tests only)
};

struct EntryResult {
    uint32_t packed_size;
    uint32_t unp_size;
    uint8_t method;              // METHOD_BEST or METHOD_STORED
    uint16_t flags;              // head_flags as written
};

// What the archive holds: each entry as written, and what the packed stream holds.
struct CompressStats : PackStats {
    std::vector<EntryResult> entries;
};

// Builds the whole archive in memory: marker, main header, then a file header and the packed data of each
// input, in the given order. Returns 0 and fills ARCHIVE (and STATS when given), or returns 1 with a message
// in ERROR.
int build_archive(const std::vector<ArchiveInput>& inputs, const CompressOptions& options,
                  std::vector<uint8_t>* archive, CompressStats* stats, std::string* error);

// ---- The same, streamed: files read in pieces, the archive written as it is made ----

// Where an entry's bytes come from. Each file is read front to back, once to compress it and once more
// when it is stored after all (it did not compress).
struct EntrySource {
    virtual ~EntrySource() = default;
    // Opens the file (again) at its first byte. False with the reason in *WHY.
    virtual bool open(std::string* why) = 0;
    // Up to COUNT bytes into DEST: the number read, 0 at the end, -1 with the reason in *WHY.
    virtual long read(uint8_t* dest, size_t count, std::string* why) = 0;
    // Done with it (also after a failure; once more does nothing).
    virtual void close() = 0;
};

struct ArchiveEntry {
    std::string name;            // as in ArchiveInput
    uint32_t size;               // its size when the folder was read: a file that reads otherwise fails
    uint32_t dos_time;
    uint32_t attributes;
    EntrySource* source;
    std::string label;           // names the file in messages
};

// Where the archive goes. Bytes are written at the end, except a header, which is written before its data
// and again when its packed size is known; a trial that is undone leaves bytes past the end, which finish
// drops.
struct ArchiveOutput {
    virtual ~ArchiveOutput() = default;
    // Writes SIZE bytes at OFFSET from the archive's start. False with the reason in *WHY.
    virtual bool write_at(uint64_t offset, const uint8_t* data, size_t size, std::string* why) = 0;
    // The archive is complete and SIZE bytes long.
    virtual bool finish(uint64_t size, std::string* why) = 0;
};

enum BuildResult {
    BUILD_DONE = 0,
    BUILD_INPUT_FAILED,          // a file could not be read as it was listed, or an entry breaks a limit
    BUILD_OUTPUT_FAILED,         // the output could not be written
};

// Builds the archive of ENTRIES into OUT, in bounded memory: the bytes are those build_archive gives.
// Returns a BuildResult, with a message in ERROR that names the file.
int write_archive(const std::vector<ArchiveEntry>& entries, const CompressOptions& options, ArchiveOutput* out,
                  CompressStats* stats, std::string* error);
