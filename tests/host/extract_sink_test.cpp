// The driver with a sink that leaves callbacks out: without create every wanted entry is decoded and
// checked, nothing written; a walk-only run hands every block to the sink and decodes nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "archive/extract.h"
#include "archive/name_policy.h"
#include "tests/common/archive_bytes.h"

namespace {

using archive_bytes::Bytes;
using archive_bytes::FileEntry;

// A report as it was told: its header lives no longer than the call.
struct Reported {
    EntryReport report;
    FileHeader header;
};

struct Seen {
    std::vector<Reported> reports;
    std::vector<uint8_t> block_types;
};

void note_report(void* context, const EntryReport* report) {
    ((Seen*)context)->reports.push_back({*report, *report->header});
}

void note_block(void* context, const ArchiveReader* reader) {
    ((Seen*)context)->block_types.push_back(reader->block_header.head_type);
}

int run_driver(const Bytes& archive, const ExtractSink& sink, int flags) {
    MemoryFile file = {archive.data(), (uint32_t)archive.size(), 0};
    std::unique_ptr<ExtractRun> run(new ExtractRun());
    run->source = memory_source(&file);
    run->sink = &sink;
    run->folder_length = LONGEST_DEFAULT_FOLDER;
    run->flags = flags;
    return extract_entries(run.get());
}

// A sound entry, then the entry under test as the last one.
Bytes archive_ending_with(const FileEntry& last) {
    return archive_bytes::stored_archive({archive_bytes::stored("sound.txt", "sound data"), last});
}

TEST(EmptySink, EveryEntryIsDecodedAndCheckedAndNothingWritten) {
    FileEntry changed = archive_bytes::stored("changed.txt", "original");
    changed.file_crc = 0;  // not the checksum of "original"
    FileEntry cut = archive_bytes::stored("cut.txt", "present");
    cut.pack_size = cut.unp_size = 17;  // ten bytes more than the archive holds; its checksum is of those present
    const struct Case {
        const char* label;
        FileEntry last;
        uint32_t problems;
        int result;
    } cases[] = {
        {"sound", archive_bytes::stored("last.txt", "last data"), 0, EXTRACT_OK},
        {"data not its checksum's", changed, PROBLEM_CHECKSUM, EXTRACT_BAD_CHECKSUM},
        {"data cut short", cut, PROBLEM_DECODE, EXTRACT_BAD_CHECKSUM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Bytes archive = archive_ending_with(c.last);
        // Nothing at all but the result code.
        ExtractSink none = {};
        EXPECT_EQ(run_driver(archive, none, 0), c.result);
        // Only the reports.
        Seen seen;
        ExtractSink reports_only = {};
        reports_only.context = &seen;
        reports_only.report = note_report;
        EXPECT_EQ(run_driver(archive, reports_only, 0), c.result);
        ASSERT_EQ(seen.reports.size(), 2u);
        for (size_t i = 0; i < seen.reports.size(); ++i) {
            const EntryReport& r = seen.reports[i].report;
            const bool last = i == 1;
            EXPECT_TRUE(r.decoded);
            EXPECT_FALSE(r.written);
            EXPECT_EQ(r.problems, last ? c.problems : 0u);
            EXPECT_EQ(r.data_checksum == seen.reports[i].header.file_crc, !last || !(c.problems & PROBLEM_CHECKSUM));
        }
    }
}

TEST(WalkOnly, EveryBlockGoesToTheSinkAndNoEntryIsDecodedOrReported) {
    FileEntry changed = archive_bytes::stored("changed.txt", "original");
    changed.file_crc = 0;
    Bytes archive = archive_ending_with(changed);
    archive_bytes::append_block(archive, BLOCK_END, 0x4000, BLOCK_PREFIX_SIZE, {});
    Seen seen;
    ExtractSink sink = {};
    sink.context = &seen;
    sink.block = note_block;
    sink.report = note_report;
    EXPECT_EQ(run_driver(archive, sink, RUN_WALK_ONLY), EXTRACT_OK);
    EXPECT_EQ(seen.block_types, (std::vector<uint8_t>{BLOCK_FILE, BLOCK_FILE, BLOCK_END}));
    EXPECT_TRUE(seen.reports.empty());
}

}  // namespace
