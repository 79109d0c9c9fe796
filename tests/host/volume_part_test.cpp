// A file split across volumes: the part in this archive is checked by its packed bytes (the checksum an
// archiver stores for every part but the last), never taken for the whole file, and never installed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/extract.h"
#include "tests/common/memory_extract.h"
#include "tests/common/volume_part.h"

namespace {

using archive_bytes::Bytes;
using archive_bytes::FileEntry;

// Text that compresses to about half: numbers no window repeats.
Bytes text_of(size_t size) {
    Bytes data;
    uint32_t state = 20261213;
    for (size_t i = 0; data.size() < size; i++) {
        state = state * 1664525u + 1013904223u;
        std::string line = "line " + std::to_string(i) + ": " + std::to_string(state) + "\r\n";
        data.insert(data.end(), line.begin(), line.end());
    }
    data.resize(size);
    return data;
}

TEST(VolumePart, APartIsCheckedByItsPackedBytes) {
    FileEntry first;
    ASSERT_TRUE(archive_bytes::first_volume_part("DOCS\\MANUAL.TXT", text_of(200000), 3000, &first));
    FileEntry damaged = first;
    damaged.data[1500] ^= 0x10;
    damaged.file_crc = first.file_crc;
    FileEntry middle = first;  // continued from a volume before as well
    middle.flags |= FILE_FLAG_SPLIT_BEFORE;
    FileEntry last = first;    // its checksum is the whole file's: nothing here can check it
    last.flags = BLOCK_FLAG_HAS_DATA | FILE_FLAG_SPLIT_BEFORE;
    last.file_crc = 0x12345678;
    FileEntry stored_part = archive_bytes::stored("PART.DAT", "first half of a stored file");
    stored_part.flags |= FILE_FLAG_SPLIT_AFTER;
    stored_part.unp_size = 1000;

    const struct {
        const char* what;
        const FileEntry& entry;
        int result;
        uint32_t problems;
        bool part_checked;
    } cases[] = {
        {"first part", first, EXTRACT_NO_ARCHIVE, PROBLEM_SPLIT_AFTER, true},
        {"a packed byte changed", damaged, EXTRACT_BAD_CHECKSUM, PROBLEM_SPLIT_AFTER | PROBLEM_CHECKSUM, true},
        {"middle part", middle, EXTRACT_NO_ARCHIVE, PROBLEM_SPLIT_BEFORE | PROBLEM_SPLIT_AFTER, true},
        {"last part", last, EXTRACT_NO_ARCHIVE, PROBLEM_SPLIT_BEFORE, false},
        {"stored part", stored_part, EXTRACT_NO_ARCHIVE, PROBLEM_SPLIT_AFTER, true},
    };
    for (const auto& c : cases) {
        for (bool in_place : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (in_place ? ", in place" : ", read as a file"));
            Bytes archive = archive_bytes::stored_archive({c.entry}, MAIN_FLAG_VOLUME);
            memory_extract::Run run = memory_extract::extract(archive, LONGEST_DEFAULT_FOLDER, 0, in_place);
            EXPECT_EQ(run.result, c.result);
            ASSERT_EQ(run.entries.size(), 1u);
            const memory_extract::Entry& e = run.entries[0];
            EXPECT_EQ(e.problems, c.problems);
            EXPECT_FALSE(e.kept);
            EXPECT_EQ(e.part_checked, c.part_checked);
            if (c.part_checked) {
                EXPECT_EQ(e.part_checksum, archive_bytes::crc32(c.entry.data));
            }
        }
    }
}

}  // namespace
