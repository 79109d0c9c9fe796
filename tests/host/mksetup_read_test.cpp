// mksetup list, test and extract, run as the program itself on real and hand-made archives.
#include <fcntl.h>
#include <string.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "archive/format.h"
#include "tests/common/archive_bytes.h"
#include "tests/common/volume_part.h"
#include "tests/host/tool_run.h"
#include "tools/archive_writer.h"

namespace fs = std::filesystem;

namespace {

// Returns the value as exactly eight upper-case hex digits with leading zeros, so 0x3C4306F7 gives
// "3C4306F7" and 0x1 gives "00000001". The nine-byte buffer holds the eight digits and the
// terminator. The tests put "0x" in front of it to build the checksum text the tool prints.
std::string format_hex(uint32_t value) {
    char text[9];
    snprintf(text, sizeof text, "%08X", value);
    return text;
}

// Copies the string's bytes into the helper's byte vector and returns its CRC-32. A file read back
// from disk can then be compared with a listed size and checksum pair, or with the checksum a
// message quotes.
uint32_t crc32_of(const std::string& data) {
    return archive_bytes::crc32(archive_bytes::Bytes(data.begin(), data.end()));
}

// A stored Win32 file entry of 2004-06-09 12:00:00; tests change the fields they are about.
archive_bytes::FileEntry entry(const std::string& name, const std::string& data) {
    // Only the name and the data are set here. Every other header field keeps the helper's
    // default, and a test that wants one changed assigns it on the returned copy.
    archive_bytes::FileEntry e;
    e.name = name;
    e.data.assign(data.begin(), data.end());
    return e;
}

// Writes the marker, one main header carrying MAIN_FLAGS, then each entry's header and data in the
// given order, and returns the bytes as a string for put_archive. An empty list gives an archive
// with a main header and no entries, which AnEmptyArchiveIsFine relies on.
std::string archive_of(const std::vector<archive_bytes::FileEntry>& entries, uint16_t main_flags = 0) {
    archive_bytes::Bytes a;
    archive_bytes::append_marker(a);
    archive_bytes::append_main_header(a, main_flags);
    for (const archive_bytes::FileEntry& e : entries)
        archive_bytes::append_file(a, e);
    return std::string(a.begin(), a.end());
}

// Gives each test a fresh folder, ROOT_, that holds its archives and is passed to every run. DEST_
// is the "out" folder below it, where extract writes. SetUp does not create DEST_, so a test that
// needs it to exist beforehand makes it itself.
class MksetupRead : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty path stands for a folder that could not be made. The assertion stops the test
        // before any path below it is built.
        root_ = make_test_folder("mksetup-read");
        ASSERT_FALSE(root_.empty());
        dest_ = root_ / "out";
    }
    // Removing ROOT_ also removes DEST_, the archives and whatever a run wrote below them.
    void TearDown() override { remove_test_folder(root_); }
    // Each call with the same name overwrites the earlier file. The loops below rely on this to
    // reuse one "a.rar" for every case.
    fs::path put_archive(const std::string& bytes, const char* name = "a.rar") {
        fs::path path = root_ / name;
        write_file(path, bytes);
        return path;
    }
    // Every run gets ROOT_, and tree() leaves out the stdout.txt and stderr.txt that runs leave
    // there.
    ToolRun run(const std::vector<std::string>& args) { return run_mksetup(args, root_); }
    // Always sends extract's output to DEST_ through -o, so the tests only name the archive.
    ToolRun extract(const fs::path& archive) { return run({"extract", archive.string(), "-o", dest_.string()}); }
    // Every path below ROOT_ apart from the run's own output files, relative to it.
    std::vector<std::string> tree() {
        std::vector<std::string> paths;
        // Folders are listed as well as files, so "out" appears on its own next to
        // "out/first.txt".
        for (auto& p : fs::recursive_directory_iterator(root_)) {
            std::string rel = fs::relative(p.path(), root_).string();
            if (rel != "stdout.txt" && rel != "stderr.txt")
                paths.push_back(rel);
        }
        // The directory walk has no fixed order; sorting lets the result be compared with a
        // literal list written in sorted order.
        std::sort(paths.begin(), paths.end());
        return paths;
    }
    fs::path root_;
    fs::path dest_;
};

// ---- Real archives ----

fs::path samples_dir() {
    // Every sample archive is looked up in this one folder.
    return fs::path(ORDAVIN_SAMPLES_DIR);
}

// Skips the test when the sample folder is absent, so the hand-made tests still run without it. It
// expands to a bare if statement, so it belongs at the start of a test body as a statement of its
// own.
#define REQUIRE_SAMPLES()                                                                              \
    if (!fs::is_directory(samples_dir()))                                                              \
    GTEST_SKIP() << "sample archives not found in " << samples_dir()

// One sample archive: its file name inside samples_dir(), the exit code the test command must give
// for it, and fragments that must appear in its output.
struct SampleCase {
    const char* file;
    int exit_code;
    std::vector<std::string> lines;  // lines the test output must hold, in this order
};

// The static list is built once, on the first call, and shared by every later call.
const std::vector<SampleCase>& sample_cases() {
    static const std::vector<SampleCase> cases = {
        {"unix-owner-subblock.rar", 0, {"OK      file.txt", "1 files, 0 folders: all OK"}},
        {"stored-main-comment.rar", 0, {"OK      FILE1.TXT", "OK      FILE2.TXT", "2 files, 0 folders: all OK"}},
        {"encrypted-entries.rar",
         1,
         {"FAILED  FILE1.TXT: encrypted", "checksum mismatch", "FAILED  FILE2.TXT: encrypted", "2 failed"}},
        {"version15-entries.rar",
         1,
         {"FAILED  FILE1.TXT: unpack version 15: this older compression is not decoded", "OK      FILE2.TXT",
          "1 failed"}},
        {"stored-folders-exttime.rar",
         0,
         {"OK      exe\\test.exe", "OK      jpg\\test.jpg", "OK      \\xE2\\xA5\\xE1\\xE2.txt", "3 files, 3 folders: all OK"}},
        {"volume1-split-entry.rar",
         1,
         {"FAILED  vols\\bigfile.txt: continues in another volume: the file is incomplete; the checksum of this "
          "part's packed bytes matches",
          "1 failed"}},
    };
    return cases;
}

// Searches for each line starting just past the end of the previous match. The lines must
// therefore appear in the given order, need not be adjacent, and may each be only part of an
// output line. With text "A B C" and lines {"B", "A"}, B is found at 2, the search moves to 3, and
// A is reported missing. A line that is missing leaves the position where it was, so the lines
// after it are still checked.
void expect_lines_in_order(const std::string& text, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const std::string& line : lines) {
        size_t found = text.find(line, at);
        EXPECT_NE(found, std::string::npos) << "missing, in order: " << line << "\nin:\n" << text;
        if (found != std::string::npos)
            at = found + line.size();
    }
}

// For each sample, checks the exit code, the line naming where the archive starts and its kind,
// the ordered fragments, and that stdout and stderr agree on how many entries failed.
TEST_F(MksetupRead, TestGivesEverySampleItsStatedOutcome) {
    REQUIRE_SAMPLES();
    for (const SampleCase& c : sample_cases()) {
        SCOPED_TRACE(c.file);
        ToolRun r = run({"test", (samples_dir() / c.file).string()});
        EXPECT_EQ(r.code, c.exit_code) << r.out << r.err;
        // Only a sample whose file name contains "volume" expects kind 2. Of the samples listed,
        // that is volume1-split-entry.rar.
        const char* kind = strstr(c.file, "volume") ? "offset 0, kind 2" : "offset 0, kind 1";
        EXPECT_NE(r.out.find(kind), std::string::npos) << r.out;
        expect_lines_in_order(r.out, c.lines);
        // Every failed entry is named on stderr, nothing else is.
        size_t failed = 0;
        // Resuming at at + 1 counts each occurrence once. encrypted-entries.rar, for example,
        // gives two FAILED lines, so its stderr must hold exactly two "mksetup: " prefixes.
        for (size_t at = r.out.find("FAILED"); at != std::string::npos; at = r.out.find("FAILED", at + 1))
            failed++;
        size_t named = 0;
        for (size_t at = r.err.find("mksetup: "); at != std::string::npos; at = r.err.find("mksetup: ", at + 1))
            named++;
        EXPECT_EQ(named, failed) << r.err;
    }
}

TEST_F(MksetupRead, ExtractWritesTheSampleFilesByteForByte) {
    REQUIRE_SAMPLES();
    // The files are on-disk paths with "/" and each carries its size and CRC-32. The folders are
    // the directories that must exist after extract.
    struct Expected {
        const char* archive;
        int exit_code;
        std::vector<std::pair<std::string, std::pair<uint64_t, uint32_t>>> files;  // path, size, CRC
        std::vector<std::string> folders;
    };
    const std::vector<Expected> cases = {
        {"unix-owner-subblock.rar", 0, {{"file.txt", {4, 0x7E3265A8}}}, {}},
        {"stored-folders-exttime.rar",
         0,
         {{"exe/test.exe", {45056, 0xCFB109C8}},
          {"jpg/test.jpg", {40372, 0x088814E3}},
          {"\xE2\xA5\xE1\xE2.txt", {15498, 0x9BD160FA}}},
         {"exe", "jpg"}},
        {"stored-main-comment.rar", 0, {{"FILE1.TXT", {7, 0x7A197DBA}}, {"FILE2.TXT", {7, 0x785FC3E3}}}, {}},
        // Only the stored entry of version 15 decodes; the encrypted and the split entries write nothing.
        {"version15-entries.rar", 1, {{"FILE2.TXT", {8, 0x3C4306F7}}}, {}},
        {"encrypted-entries.rar", 1, {}, {}},
        {"volume1-split-entry.rar", 1, {}, {}},
    };
    // Each case reuses DEST_, so it is emptied first. Otherwise files from an earlier case would
    // count in the next one.
    for (const Expected& c : cases) {
        SCOPED_TRACE(c.archive);
        fs::remove_all(dest_);
        ToolRun r = extract(samples_dir() / c.archive);
        EXPECT_EQ(r.code, c.exit_code) << r.out << r.err;
        // Only regular files are counted, so the folders made for entries do not add to the total.
        // For encrypted-entries.rar the count must be 0: no file of a failed entry may be written.
        size_t regular = 0;
        for (auto& p : fs::recursive_directory_iterator(dest_))
            if (fs::is_regular_file(p.path()))
                regular++;
        EXPECT_EQ(regular, c.files.size()) << r.out;
        for (const auto& f : c.files) {
            fs::path path = dest_ / f.first;
            ASSERT_TRUE(fs::is_regular_file(path)) << path;
            std::string bytes = read_file(path);
            // A wrong size is reported on its own, before the CRC check that would fail along with
            // it.
            EXPECT_EQ(bytes.size(), f.second.first) << path;
            EXPECT_EQ(crc32_of(bytes), f.second.second) << path;
        }
        for (const std::string& folder : c.folders)
            EXPECT_TRUE(fs::is_directory(dest_ / folder)) << folder;
    }
}

TEST_F(MksetupRead, ExtractMakesFoldersOnlyForDirectoryEntries) {
    REQUIRE_SAMPLES();
    // The listing is taken first because it decides which names must be folders on disk.
    ToolRun list = run({"list", (samples_dir() / "stored-folders-exttime.rar").string()});
    ASSERT_EQ(list.code, 0) << list.out << list.err;
    ToolRun r = extract(samples_dir() / "stored-folders-exttime.rar");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    // Each directory entry of the listing is a folder on disk, never a file.
    std::istringstream lines(list.out);
    std::string line;
    int directories = 0;
    while (std::getline(lines, line)) {
        // Only the listing lines of directory entries contain " directory "; all other lines are
        // skipped.
        if (line.find(" directory ") == std::string::npos)
            continue;
        // The name is taken as the text after the last space of the line, and its backslash
        // separators are turned into "/" so it can be found below DEST_.
        std::string name = line.substr(line.find_last_of(' ') + 1);
        std::replace(name.begin(), name.end(), '\\', '/');
        EXPECT_TRUE(fs::is_directory(dest_ / name)) << name;
        directories++;
    }
    // The sample holds three directory entries. Fewer matches would mean that listing lines went
    // unchecked.
    EXPECT_EQ(directories, 3) << list.out;
}

TEST_F(MksetupRead, ListShowsTheSampleBlocks) {
    REQUIRE_SAMPLES();
    // Lists a sample that holds a file entry followed by a sub-block and a recovery record.
    ToolRun r = run({"list", (samples_dir() / "unix-owner-subblock.rar").string()});
    EXPECT_EQ(r.code, 0) << r.err;
    // The fragments follow the listing from top to bottom: the start offset and kind, the main
    // header's flags and size, then the file entry's columns, then the two further blocks with
    // their header and data sizes, and last the count of file entries.
    expect_lines_in_order(r.out, {"offset 0, kind 1", "Main header: flags 0x0040, size 13", "file", "4", "17",
                                  "0x33 normal", "20", "7E3265A8", "0x000081B4", "Unix", "file.txt",
                                  "0x77 sub-block", "header 18 bytes, data 8 bytes", "0x78 recovery record",
                                  "header 26 bytes, data 514 bytes", "1 file entries"});
}

// ---- Hand-made archives ----

TEST_F(MksetupRead, ListShowsEveryFieldOfAnEntry) {
    // Sets several flag bits at once so that the listing must print each of them by name.
    archive_bytes::FileEntry e = entry("dir\\name.txt", "hello");
    e.flags = 0x8000 | FILE_FLAG_SOLID | FILE_FLAG_SPLIT_AFTER | FILE_FLAG_ENCRYPTED;
    e.file_attr = 0x21;
    // Uses a solid main header so the main header's flags are printed both as a number and as a
    // name.
    fs::path a = put_archive(archive_of({e}, MAIN_FLAG_SOLID));
    ToolRun r = run({"list", a.string()});
    // list reads only headers, so an entry marked encrypted and split still gives exit code 0.
    EXPECT_EQ(r.code, 0) << r.err;
    // Besides the flag names, the expected fragments include the attribute value 0x21 padded to
    // eight hex digits and the name printed with its backslash.
    expect_lines_in_order(r.out, {"offset 0, kind 1 (at the start of the file), RAR 2.x",
                                  "flags 0x0008 (solid), size 13", "20 ", "file", "5", "5", "0x30 stored", "20",
                                  "3610A686", "2004-06-09 12:00:00", "0x00000021", "Win32",
                                  "solid,split-after,encrypted", "dir\\name.txt"});
}

TEST_F(MksetupRead, ExtractStampsTheArchivedLocalTime) {
    // The backslash in the name must become a subfolder on disk.
    fs::path a = put_archive(archive_of({entry("sub\\f.txt", "data")}));
    ToolRun r = extract(a);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(read_file(dest_ / "sub" / "f.txt"), "data");
    // Builds the entry's default stamp as a broken-down local time. tm_mon counts from 0, so 5 is
    // the sixth month. tm_isdst = -1 lets mktime work out daylight saving itself, so the expected
    // mtime is that wall-clock time in the zone where the test runs.
    struct tm local = {};
    local.tm_year = 2004 - 1900;
    local.tm_mon = 5;
    local.tm_mday = 9;
    local.tm_hour = 12;
    local.tm_isdst = -1;
    struct stat info;
    ASSERT_EQ(stat((dest_ / "sub" / "f.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, mktime(&local));
}

// test and extract refuse what the setup would not install: names that leave the folder, devices (0 to 9,
// CONIN$ and CONOUT$ too), and names too long for the setup's default install folder.
TEST_F(MksetupRead, ExtractRefusesNamesThatLeaveTheFolder) {
    // Each name is one case. The list includes parent-folder steps with either separator, a drive
    // and a rooted path, a stream suffix, control characters, device names with and without
    // extensions, and a 240-character name that is too long.
    const std::string names[] = {"..\\x",    "a\\..\\..\\x", "C:\\x", "\\x",      "/x",     "x:stream",
                                 "a\x01" "b", "tab\there",   "NUL",   "com1.txt", "d\\AUX", "...\\x",
                                 "../x",     "COM0.txt",     "LPT0.dll", "conin$", "CONOUT$.log",
                                 std::string(240, 'n')};
    for (const std::string& name : names) {
        SCOPED_TRACE(name.substr(0, 40));
        // A name that leaves the folder, such as "..\\x", would land at ROOT_/x. Both places are
        // cleared so that each case's tree holds only that case's output.
        fs::remove_all(dest_);
        fs::remove_all(root_ / "x");
        // The refused entry sits between two good ones: the walk and the stream go on past it.
        fs::path a = put_archive(archive_of({entry("first.txt", "1"), entry(name, "evil"), entry("last.txt", "2")}));
        ToolRun r = extract(a);
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("refused"), std::string::npos) << r.err;
        // The refused entry still counts as one of the three files and as the one failure.
        EXPECT_NE(r.out.find("3 files, 0 folders: 1 failed"), std::string::npos) << r.out;
        // Nothing may exist besides the archive and the two good files: no file of the refused
        // entry, inside DEST_ or outside it.
        std::vector<std::string> expected = {"a.rar", "out", "out/first.txt", "out/last.txt"};
        EXPECT_EQ(tree(), expected);
    }
}

// What the setup installs, extract writes: a ".." that stays inside the folder, the longest name that
// fits under the default folder. Two names that are one file on Windows fail as the setup would keep only
// one of them; the second is not written.
TEST_F(MksetupRead, TestAndExtractAgreeWithTheSetup) {
    // The longest name is 100 + 1 + 130 = 231 characters, which test and extract must accept. The
    // 240-character name of the previous test is refused.
    std::string longest = std::string(100, 'd') + "\\" + std::string(130, 'f');
    // "sub\\..\\inside.txt" resolves to inside.txt directly in DEST_, so its ".." never leaves the
    // folder.
    fs::path a = put_archive(archive_of({entry("sub\\..\\inside.txt", "in"), entry(longest, "long")}));
    EXPECT_EQ(run({"test", a.string()}).code, 0);
    ToolRun r = extract(a);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(read_file(dest_ / "inside.txt"), "in");
    EXPECT_EQ(read_file(dest_ / std::string(100, 'd') / std::string(130, 'f')), "long");

    // Each pair names one place on Windows: names that differ only in case, and a file "a" next to
    // a folder "A" that holds "b". The second entry of each pair is the one that must fail.
    for (const auto& pair : {std::make_pair("a.txt", "A.TXT"), std::make_pair("Dir\\x", "dir\\X"),
                             std::make_pair("a", "A\\b")}) {
        SCOPED_TRACE(pair.second);
        fs::remove_all(dest_);
        fs::path b = put_archive(archive_of({entry(pair.first, "1"), entry(pair.second, "2")}));
        ToolRun t = run({"test", b.string()});
        EXPECT_EQ(t.code, 1) << t.out;
        EXPECT_NE(t.err.find("the setup would keep only one of them"), std::string::npos) << t.err;
        ToolRun x = extract(b);
        EXPECT_EQ(x.code, 1) << x.out;
        // The FAILED line must name the second entry, so the first one of the pair is the one
        // written.
        EXPECT_NE(x.out.find(std::string("FAILED  ") + pair.second), std::string::npos) << x.out;
    }
}

TEST_F(MksetupRead, ExtractNeverWritesThroughALink) {
    fs::create_directories(dest_);
    fs::create_directories(root_ / "elsewhere");
    // DEST_/link points outside DEST_. The entry "link\\f.txt" would be written through it if path
    // parts were followed as links.
    fs::create_directory_symlink(root_ / "elsewhere", dest_ / "link");
    fs::path a = put_archive(archive_of({entry("link\\f.txt", "data")}));
    ToolRun r = extract(a);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    // The run must fail, and the link's target must stay empty.
    EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
}

TEST_F(MksetupRead, ExistingFileIsReplacedOnlyByAVerifiedEntry) {
    fs::create_directories(dest_);
    // Both files exist beforehand. keep.txt is replaced by an entry whose checksum is wrong, and
    // new.txt by a good one.
    write_file(dest_ / "keep.txt", "old");
    write_file(dest_ / "new.txt", "old");
    archive_bytes::FileEntry bad = entry("keep.txt", "broken");
    // Sets a stored checksum that the data "broken" cannot match, so the entry fails verification.
    bad.file_crc = 0x12345678;
    fs::path a = put_archive(archive_of({bad, entry("new.txt", "fresh")}));
    ToolRun r = extract(a);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("keep.txt: checksum mismatch"), std::string::npos) << r.err;
    // The failed entry leaves the old contents in place, while the verified entry replaces its
    // file.
    EXPECT_EQ(read_file(dest_ / "keep.txt"), "old");
    EXPECT_EQ(read_file(dest_ / "new.txt"), "fresh");
    std::vector<std::string> expected = {"a.rar", "out", "out/keep.txt", "out/new.txt"};
    EXPECT_EQ(tree(), expected);  // no temporary file left behind
}

TEST_F(MksetupRead, TestNamesWhatIsWrongWithAnEntry) {
    // Takes the entry by value, applies CHANGE to that copy and returns it, so PLAIN stays
    // unchanged for the other cases.
    auto with = [](archive_bytes::FileEntry e, auto change) {
        change(e);
        return e;
    };
    const archive_bytes::FileEntry plain = entry("f.txt", "some data");
    struct Case {
        const char* what;
        std::string archive;
        const char* reason;
    };
    // "some data" is 9 bytes. Cutting 4 bytes off the end leaves 5 of them, the "5 of its 9" the
    // expected message names.
    std::string cut = archive_of({plain});
    cut.resize(cut.size() - 4);
    // 0x80000000 is 2147483648 bytes, the 2 GiB limit itself, which the tool must refuse before
    // decoding.
    archive_bytes::FileEntry huge = entry("huge.bin", "xx");
    huge.method = METHOD_BEST;
    huge.unp_size = 0x80000000u;
    // A solid entry placed after the refused one, so the stream it continues was never decoded.
    archive_bytes::FileEntry after = entry("next.bin", "yy");
    after.method = METHOD_BEST;
    after.flags |= FILE_FLAG_SOLID;
    archive_bytes::Bytes tiny_main;  // a main header that claims fewer bytes than any header has
    archive_bytes::append_marker(tiny_main);
    archive_bytes::append_main_header(tiny_main, 0, 0);
    archive_bytes::append_file(tiny_main, plain);
    // Claims 50000000 unpacked bytes from a single packed byte, so the packed data runs out long
    // before the entry is whole.
    archive_bytes::FileEntry impossible = entry("big.bin", "z");
    impossible.method = METHOD_BEST;
    impossible.unp_size = 50000000;
    // The damaged-header case appends 40 zero bytes after a valid archive, and the walk must
    // report a block header there. The last case relies on the tiny main header built above.
    const std::vector<Case> cases = {
        {"checksum", archive_of({with(plain, [](archive_bytes::FileEntry& e) { e.file_crc = 1; })}), "f.txt: checksum mismatch"},
        {"old version", archive_of({with(plain, [](archive_bytes::FileEntry& e) { e.unp_ver = 12; })}),
         "unsupported version 1.2 (unpack version 12): versions 1.3 to 2.0 are read"},
        {"new version", archive_of({with(plain, [](archive_bytes::FileEntry& e) { e.unp_ver = 29; })}),
         "unsupported version 2.9 (unpack version 29)"},
        {"encrypted", archive_of({with(plain, [](archive_bytes::FileEntry& e) {
             e.flags |= FILE_FLAG_ENCRYPTED;
             e.file_crc = 1;  // encrypted bytes decoded as plain ones do not match
         })}),
         "encrypted; checksum mismatch"},
        {"split after", archive_of({with(plain, [](archive_bytes::FileEntry& e) { e.flags |= FILE_FLAG_SPLIT_AFTER; })}),
         "continues in another volume"},
        {"split before", archive_of({with(plain, [](archive_bytes::FileEntry& e) { e.flags |= FILE_FLAG_SPLIT_BEFORE; })}),
         "continues from a previous volume"},
        {"cut short", cut, "cut short: the file ends after 5 of its 9 packed bytes"},
        {"too large", archive_of({huge, after}), "too large (2147483648 bytes, 2 GiB or more)"},
        {"stream after too large", archive_of({huge, after}),
         "next.bin: damaged: the packed data ends before the entry is whole; it continues the solid stream after "
         "'huge.bin', which could not be decoded"},
        {"impossible size", archive_of({impossible}), "big.bin: damaged: the packed data ends before the entry is whole"},
        {"damaged header", archive_of({plain}) + std::string(40, '\0'), "damaged block header at offset"},
        {"main header size", std::string(tiny_main.begin(), tiny_main.end()),
         "main header: damaged header: its size of 0 bytes is below the 7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case writes its bytes over the same a.rar before the run.
        ToolRun r = run({"test", put_archive(c.archive).string()});
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        // Each reason must appear on both streams: in the entry's line on stdout and in the
        // failure message on stderr.
        EXPECT_NE(r.out.find(c.reason), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    }
}

// The first part of a compressed file split across volumes, as the archiver writes it: the part is named as
// continued, its checksum (over its packed bytes) is found to match, and nothing is extracted; a changed
// packed byte is damage.
TEST_F(MksetupRead, ACompressedPartContinuedInAnotherVolumeIsCheckedByItsPackedBytes) {
    std::string text;
    // A linear congruential sequence seeded with the target size gives the same text on every run.
    // The loop stops as soon as the text reaches 45056 bytes.
    uint32_t state = 45056;
    for (int i = 0; text.size() < 45056; i++) {
        state = state * 1664525u + 1013904223u;
        text += "row " + std::to_string(i) + ": " + std::to_string(state) + "\r\n";
    }
    archive_bytes::FileEntry part;
    // The assertion checks that the helper produced a part before any case uses it.
    ASSERT_TRUE(archive_bytes::first_volume_part("exe\\test.exe", archive_bytes::Bytes(text.begin(), text.end()),
                                                 2000, &part));
    archive_bytes::FileEntry damaged = part;
    // Flips the low bit of one packed byte. The expected message quotes both the stored checksum
    // and the one these damaged bytes give.
    damaged.data[700] ^= 0x01;
    archive_bytes::FileEntry middle = part;
    // A part that is continued from a previous volume and also continues in another one.
    middle.flags |= FILE_FLAG_SPLIT_BEFORE;
    const std::string stored_crc = format_hex(part.file_crc);
    const struct {
        const char* what;
        // The entries are held by reference; PART, DAMAGED and MIDDLE are locals that outlive the
        // array.
        const archive_bytes::FileEntry& entry;
        std::string reason;
    } cases[] = {
        {"first part", part,
         "FAILED  exe\\test.exe: continues in another volume: the file is incomplete; the checksum of this part's "
         "packed bytes matches"},
        {"a packed byte changed", damaged,
         "FAILED  exe\\test.exe: continues in another volume: the file is incomplete; checksum mismatch of this "
         "part's packed bytes (stored 0x" + stored_crc + ", they give 0x" +
             format_hex(archive_bytes::crc32(damaged.data)) + "): damaged"},
        {"middle part", middle,
         "FAILED  exe\\test.exe: continues from a previous volume; continues in another volume: the file is "
         "incomplete; the checksum of this part's packed bytes matches"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The main header is marked as a volume, as the archiver writes the first volume of a set.
        fs::path a = put_archive(archive_of({c.entry}, MAIN_FLAG_VOLUME));
        ToolRun r = run({"test", a.string()});
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_NE(r.out.find(c.reason), std::string::npos) << r.out;
        // The checksum of a part is checked over its packed bytes, so no message about the decoded
        // data may appear.
        EXPECT_EQ(r.out.find("data gives"), std::string::npos) << r.out;
        fs::remove_all(dest_);
        r = extract(a);
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        // None of the three cases may write the file, not even when the part's checksum matches.
        EXPECT_FALSE(fs::exists(dest_ / "exe" / "test.exe")) << r.out;
    }
}

TEST_F(MksetupRead, UsageErrorsAndFilesWithoutArchiveGiveTwo) {
    fs::path text = put_archive("just some text, no archive in here\n", "plain.txt");
    fs::path good = put_archive(archive_of({entry("f.txt", "x")}));
    // Each argument list is one case: no command, an unknown command, missing or extra arguments,
    // -o without a folder, an unknown option, a missing input, a file with no archive in it, a
    // folder as input, and an output folder below a regular file.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"test"},
        {"test", good.string(), "extra"},
        {"list"},
        {"extract", good.string()},
        {"extract", good.string(), "-o"},
        {"extract", "-o", dest_.string()},
        {"extract", good.string(), "-x", "-o", dest_.string()},
        {"test", (root_ / "missing.rar").string()},
        {"list", (root_ / "missing.rar").string()},
        {"extract", (root_ / "missing.rar").string(), "-o", dest_.string()},
        {"test", text.string()},
        {"list", text.string()},
        {"test", root_.string()},
        {"extract", good.string(), "-o", (text / "sub").string()},
    };
    for (const auto& args : cases) {
        // The joined arguments label the trace; the empty case shows as an empty label.
        std::string joined;
        for (const std::string& a : args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        ToolRun r = run(args);
        // Each case must exit with code 2 and print at least some message on stderr.
        EXPECT_EQ(r.code, 2) << r.out << r.err;
        EXPECT_FALSE(r.err.empty());
    }
}

// test and extract: -q says nothing but failures, and those on stderr; --progress draws the updating line
// on stderr even on a pipe, which otherwise gets none; -v is what they print anyway.
TEST_F(MksetupRead, QuietAndProgressOfTestAndExtract) {
    fs::path good = put_archive(archive_of({entry("f.txt", "x"), entry("g.txt", "y")}));
    ToolRun plain = run({"test", good.string()});
    EXPECT_EQ(plain.code, 0);
    EXPECT_NE(plain.out.find("OK      f.txt"), std::string::npos);
    // Output goes to a pipe here, so without --progress no updating line, and so no carriage
    // return, may reach stderr.
    EXPECT_EQ(plain.err.find('\r'), std::string::npos);
    // With -v the output must be byte for byte the same as a plain run.
    EXPECT_EQ(run({"test", "-v", good.string()}).out, plain.out);
    ToolRun quiet = run({"test", "-q", good.string()});
    EXPECT_EQ(quiet.code, 0);
    // With -q and all entries OK, nothing at all may be printed on either stream.
    EXPECT_EQ(quiet.out + quiet.err, "");
    ToolRun extracted = run({"extract", "-q", good.string(), "-o", dest_.string()});
    EXPECT_EQ(extracted.code, 0);
    EXPECT_EQ(extracted.out + extracted.err, "");
    EXPECT_TRUE(fs::exists(dest_ / "g.txt"));
    ToolRun progress = run({"test", "--progress", good.string()});
    EXPECT_EQ(progress.code, 0);
    // --progress forces the updating line onto stderr even though it is a pipe, and the line must
    // reach 100%. stdout stays as in a plain run.
    EXPECT_NE(progress.err.find("(100%)"), std::string::npos) << progress.err;
    EXPECT_EQ(progress.out, plain.out);

    std::string bytes = read_file(good);
    // Flips one bit inside the data and leaves the headers alone, so only g.txt can fail.
    bytes[bytes.size() - 12] ^= 0x20;   // the data of the last entry
    fs::path bad = put_archive(bytes, "bad.rar");
    ToolRun quiet_bad = run({"test", "-q", bad.string()});
    EXPECT_EQ(quiet_bad.code, 1);
    // In quiet mode the failure goes to stderr alone, still naming g.txt, and stdout stays empty.
    EXPECT_EQ(quiet_bad.out, "");
    EXPECT_NE(quiet_bad.err.find("g.txt"), std::string::npos) << quiet_bad.err;
}

// A pipe or a device named as the folder to extract into is said to be one, and nothing is written to it.
TEST_F(MksetupRead, ExtractIntoAPipeOrADeviceIsRefused) {
    fs::path good = put_archive(archive_of({entry("f.txt", "x")}));
    const fs::path pipe = root_ / "pipe";
    // Creates a named pipe so the tool meets a special file as its output folder.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    for (const auto& c : {std::make_pair(pipe, "is a pipe, not a folder"),
                          std::make_pair(fs::path("/dev/null"), "is a device, not a folder")}) {
        SCOPED_TRACE(c.first.string());
        ToolRun r = run({"extract", good.string(), "-o", c.first.string()});
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find(c.second), std::string::npos) << r.err;
    }
    // The pipe is still a FIFO afterwards: the tool neither replaced it nor wrote a folder in its
    // place.
    EXPECT_TRUE(fs::is_fifo(pipe));
}

TEST_F(MksetupRead, HelpExplainsEveryCommand) {
    // Both spellings of the help flag are checked, and each must exit with 0.
    for (const char* flag : {"--help", "-h"}) {
        ToolRun r = run({flag});
        EXPECT_EQ(r.code, 0);
        for (const char* word : {"build", "list FILE", "test FILE", "extract FILE -o DIR", "Exit codes"})
            EXPECT_NE(r.out.find(word), std::string::npos) << word;
    }
}

// Archives this tool does not read are named as what they are: a RAR 5 archive (at the start of a file or
// behind a program, where the setup would look), one whose headers are encrypted (nothing after its main
// header can be read), and entries of RAR 3 (unpack version 29), whose only failure is their version.
TEST_F(MksetupRead, ArchivesThisToolCannotReadAreNamed) {
    // The lengths are given explicitly because the bytes contain zeros, which would end a C string
    // literal early.
    const std::string rar5_marker("Rar!\x1A\x07\x01\x00", 8);
    std::string rar5 = rar5_marker + std::string("\x33\x92\xB5\xE5\x0A\x01\x05\x06\x00\x05\x01\x01\x80\x80\x00", 15);
    archive_bytes::Bytes encrypted;
    archive_bytes::append_marker(encrypted);
    archive_bytes::append_main_header(encrypted, MAIN_FLAG_ENCRYPTED_HEADERS);
    // Fills the rest with 600 bytes of a repeating arithmetic pattern, in place of blocks the
    // reader cannot make sense of.
    for (int i = 0; i < 600; i++)
        encrypted.push_back((uint8_t)(i * 37 + 11));  // what encrypted blocks look like to a reader
    archive_bytes::FileEntry rar3 = entry("new.txt", "packed by RAR 3");
    // Entries of version 29 whose headers are valid, so only their version makes them fail.
    rar3.unp_ver = 29;
    rar3.method = 0x33;
    rar3.unp_size = 40;
    archive_bytes::FileEntry rar3_next = rar3;
    rar3_next.name = "next.txt";
    // The second entry continues the solid stream of the first.
    rar3_next.flags |= FILE_FLAG_SOLID;
    struct Case {
        const char* label;
        std::string archive;
        int code;
        std::string says;
    } cases[] = {
        {"RAR 5", rar5, 2, "a RAR 5 archive (at offset 0), which this tool does not read"},
        {"RAR 5 behind a program", "MZ" + std::string(3000, '\x90') + rar5, 2, "a RAR 5 archive (at offset 3002)"},
        {"encrypted headers", std::string(encrypted.begin(), encrypted.end()), 2, "encrypted headers"},
        {"RAR 3 entries", archive_of({rar3, rar3_next}, MAIN_FLAG_SOLID), 1, "new.txt: unsupported version 2.9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::path a = put_archive(c.archive);
        for (const char* command : {"list", "test", "extract"}) {
            SCOPED_TRACE(command);
            fs::remove_all(dest_);
            // extract writes to DEST_; the other commands take just the archive.
            ToolRun r = std::string(command) == "extract" ? extract(a) : run({command, a.string()});
            // For the version-29 entries, list has nothing to fail on, so it must exit 0 and show
            // the version in its column.
            if (std::string(command) == "list" && c.code == 1) {
                EXPECT_EQ(r.code, 0) << r.err;   // the headers are fine
                EXPECT_NE(r.out.find(" 29 "), std::string::npos) << r.out;
                continue;
            }
            EXPECT_EQ(r.code, c.code) << r.out << r.err;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
            // The failure must be named as the format it is. It must not read as a checksum
            // mismatch, as no archive at all, or as a block parsed from noise, and no file may be
            // written.
            EXPECT_EQ(r.err.find("checksum"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("no archive found"), std::string::npos) << r.err;
            EXPECT_EQ(r.out.find("FAILED  block"), std::string::npos) << "no blocks read from noise: " << r.out;
            EXPECT_FALSE(fs::exists(dest_ / "new.txt"));
        }
    }
}

// extract reads its input before it makes the target folder: a run that cannot read it (or finds no
// archive in it) leaves no folder behind; a folder that was there stays.
TEST_F(MksetupRead, ExtractThatReadsNothingLeavesNoFolder) {
    fs::path text = put_archive("no archive in here\n", "plain.txt");
    fs::create_directories(root_ / "kept");
    // Inputs that cannot be read: a missing file and a file with no archive in it.
    for (const fs::path& input : {root_ / "missing.rar", text}) {
        SCOPED_TRACE(input.filename().string());
        // Targets of two kinds: a new nested folder whose parents do not exist, and a subfolder of
        // a folder that already exists.
        for (const fs::path& target : {root_ / "newout" / "a" / "b", root_ / "kept" / "c"}) {
            ToolRun r = run({"extract", input.string(), "-o", target.string()});
            EXPECT_EQ(r.code, 2) << r.out << r.err;
            // None of the new nested folders may be made, the folder that was already there stays,
            // and nothing is made inside it.
            EXPECT_FALSE(fs::exists(root_ / "newout"));
            EXPECT_TRUE(fs::is_directory(root_ / "kept"));
            EXPECT_FALSE(fs::exists(root_ / "kept" / "c"));
        }
    }
}

// On a full disk extract says so first, not as a checksum mismatch of what did not reach it; the entries
// that fit are written.
TEST_F(MksetupRead, ExtractOnAFullDiskSaysTheDiskIsFull) {
    fs::path drive = root_ / "small";
    fs::create_directories(drive);
    // Mounting needs root. Without root, or if mounting fails, the test is skipped rather than
    // failed.
    if (geteuid() != 0 || system(("mount -t tmpfs -o size=64k tmpfs '" + drive.string() + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs (needs root): the full disk is not tested";
    // 300000 bytes of a multiplicative-hash pattern, far more than the 64 KiB the mount holds.
    std::string big(300000, 0);
    for (size_t i = 0; i < big.size(); i++)
        big[i] = (char)(i * 2654435761u >> 13);
    fs::path a = put_archive(archive_of({entry("small.txt", "fits"), entry("big.bin", big), entry("after.txt", "too")}));
    ToolRun r = run({"extract", a.string(), "-o", (drive / "out").string()});
    // The file and the listing are read before unmounting, since they live on the mount and are
    // gone once it is removed.
    std::string files = read_file(drive / "out" / "small.txt");
    std::vector<std::string> left = listing(drive);
    system(("umount '" + drive.string() + "'").c_str());
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    // The full disk must be named for big.bin alone, and not as a checksum mismatch.
    EXPECT_NE(r.err.find("big.bin: the disk is full (No space left on device): the file is not written"),
              std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("checksum"), std::string::npos) << r.err;
    EXPECT_EQ(files, "fits");
    // small.txt and after.txt still fit and are written, and no partial big.bin is left. Folders
    // end in "/" in this listing.
    EXPECT_EQ(left, (std::vector<std::string>{"out/", "out/after.txt", "out/small.txt"}));
}

TEST_F(MksetupRead, AnEmptyArchiveIsFine) {
    fs::path a = put_archive(archive_of({}));
    ToolRun r = run({"test", a.string()});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    // An archive with no entries is a success, with zero counts in its summary line.
    EXPECT_NE(r.out.find("0 files, 0 folders: all OK"), std::string::npos) << r.out;
}

}  // namespace

namespace {

// A solid archive of our compressor: text, binary, folders, and one file larger than the window.
std::vector<ArchiveInput> solid_inputs() {
    std::vector<ArchiveInput> inputs;
    // Every input gets the same fixed stamp and attributes, so only the names and data differ.
    auto add = [&](const std::string& name, const std::string& data) {
        inputs.push_back({name, std::vector<uint8_t>(data.begin(), data.end()), 0x30C96000u, ATTR_ARCHIVE});
    };
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "line " + std::to_string(i) + " of the Ordavin readme\n";
    add("readme.txt", text);
    std::string binary;
    uint32_t x = 12345;
    for (int i = 0; i < 300000; ++i) {
        x = x * 1103515245u + 12345u;
        binary += (char)((x >> 16) & ((i & 1024) ? 0xFF : 0x0F));
    }
    add("bin\\data.bin", binary);
    // A zero-length entry inside the solid stream.
    add("bin\\empty.bin", "");
    std::string large;
    // Each pass appends up to 3000 bytes of text and 1000 of binary, taken from offsets that move
    // with the current size, until the file is at least one and a half windows long.
    while (large.size() < WINDOW_SIZE + WINDOW_SIZE / 2)
        large += text.substr(large.size() % 5000, 3000) + binary.substr(large.size() % 290000, 1000);
    add("big\\large.txt", large);
    add("last.txt", text.substr(100, 5000));
    return inputs;
}

std::string build_solid(const std::vector<ArchiveInput>& inputs) {
    CompressOptions options;
    // The fast level is used; the tests need only a valid solid stream.
    options.level = LEVEL_FAST;
    std::vector<uint8_t> bytes;
    std::string error;
    // On failure the error text is shown, and the bytes are still returned, so the caller goes on
    // to fail its own checks.
    EXPECT_EQ(build_archive(inputs, options, &bytes, nullptr, &error), 0) << error;
    return std::string(bytes.begin(), bytes.end());
}

// File offsets of the file headers of an archive that starts with the marker and a 13-byte main header.
std::vector<size_t> header_offsets(const std::string& a) {
    std::vector<size_t> offsets;
    // Reads a little-endian 16-bit value at AT; u32 joins two of them.
    auto u16 = [&](size_t at) { return (uint32_t)(uint8_t)a[at] | (uint32_t)(uint8_t)a[at + 1] << 8; };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    // The walk starts right after the marker and the main header and stops once fewer bytes than a
    // fixed file header remain.
    for (size_t at = MARKER_SIZE + MAIN_HEADER_SIZE; at + FILE_HEADER_SIZE <= a.size();) {
        offsets.push_back(at);
        // Moves to the next header by the header size at +5 plus the packed size at +7. A header
        // at 20 with size 40 and 100 packed bytes puts the next at 160. Every block after the main
        // header is taken to be a file header.
        at += u16(at + 5) + u32(at + 7);
    }
    return offsets;
}

// Writes the checksum of the header at AT that matches its bytes, so that a field changed on purpose reads
// as an archiver would have written it.
void reseal_header(std::string& a, size_t at) {
    // The header size is the little-endian 16-bit field at +5.
    size_t head_size = (uint8_t)a[at + 5] | (size_t)(uint8_t)a[at + 6] << 8;
    // The checksum covers the header from +2 to its end, all but the 2-byte checksum field itself.
    // Only the low 16 bits of the CRC-32 are stored, little-endian, in those first two bytes.
    uint32_t crc = crc32_of(a.substr(at + 2, head_size - 2));
    a[at] = (char)crc;
    a[at + 1] = (char)(crc >> 8);
}

}  // namespace

TEST_F(MksetupRead, OurSolidArchiveTestsAndExtractsWhole) {
    std::vector<ArchiveInput> inputs = solid_inputs();
    fs::path a = put_archive(build_solid(inputs));
    // All five inputs, including the empty file and the file larger than the window, must test OK.
    ToolRun t = run({"test", a.string()});
    EXPECT_EQ(t.code, 0) << t.out << t.err;
    EXPECT_NE(t.out.find("5 files, 0 folders: all OK"), std::string::npos) << t.out;
    ToolRun r = extract(a);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    for (const ArchiveInput& in : inputs) {
        std::string path = in.name;
        // Names are stored with backslashes; on disk they are folders separated by "/".
        std::replace(path.begin(), path.end(), '\\', '/');
        // Each extracted file must equal its input byte for byte.
        EXPECT_EQ(read_file(dest_ / path), std::string(in.data.begin(), in.data.end())) << path;
    }
}

TEST_F(MksetupRead, DamageInTheSolidStreamIsNamedPerEntry) {
    std::vector<ArchiveInput> inputs = solid_inputs();
    std::string good = build_solid(inputs);
    std::vector<size_t> headers = header_offsets(good);
    // One header per input shows that the walk found every file header and nothing else.
    ASSERT_EQ(headers.size(), inputs.size());

    // A flipped byte in the middle of the second entry's data spoils that entry (its last bytes may carry
    // the next entry's tables); the entries before it stay OK.
    std::string flipped = good;
    // The midpoint between the offsets of the second and third headers lies in the second entry's
    // data, since that data is far larger than its header. XOR with 0x5A changes four bits of that
    // byte.
    flipped[(headers[1] + headers[2]) / 2] ^= 0x5A;
    ToolRun t = run({"test", put_archive(flipped).string()});
    EXPECT_EQ(t.code, 1) << t.out;
    // What the decoder notes first depends on where the flipped bit lands in the coded stream; the entry's
    // line names the checksum mismatch whatever came before it.
    expect_lines_in_order(t.out, {"OK      readme.txt", "FAILED  bin\\data.bin: "});
    size_t line_at = t.out.find("FAILED  bin\\data.bin: ");
    // If the line is missing, expect_lines_in_order has already reported it, and there is no line
    // to inspect.
    if (line_at != std::string::npos) {
        std::string line = t.out.substr(line_at, t.out.find('\n', line_at) - line_at);
        EXPECT_NE(line.find("checksum mismatch"), std::string::npos) << line;
    }
    // The same damaged bytes are extracted: the entry before the damage is written, the damaged
    // one is not.
    ToolRun x = extract(put_archive(flipped));
    EXPECT_EQ(x.code, 1);
    EXPECT_TRUE(fs::exists(dest_ / "readme.txt"));
    EXPECT_FALSE(fs::exists(dest_ / "bin" / "data.bin"));

    // A size of 2 GiB or more is refused before decoding, and the solid entries after it cannot follow.
    std::string huge = good;
    // Byte 14 of the header is the top byte of the unpacked size that starts at +11. 0x80 there
    // makes the size at least 0x80000000, that is 2 GiB.
    huge[headers[1] + 14] = (char)0x80;
    // Resealing keeps the header checksum valid, so the size is what fails, not the header.
    reseal_header(huge, headers[1]);
    t = run({"test", put_archive(huge).string()});
    EXPECT_EQ(t.code, 1) << t.out;
    expect_lines_in_order(t.out, {"OK      readme.txt", "FAILED  bin\\data.bin: too large",
                                  "the solid stream cannot continue after it", "FAILED  big\\large.txt: ",
                                  "it continues the solid stream after 'bin\\data.bin'", "FAILED  last.txt: ",
                                  "it continues the solid stream after 'bin\\data.bin'"});
}

// A damaged header is named even where the setup would use it as it reads: the main header, a file header
// whose name, size or checksum changed, and an entry turned into a block of another type, which the walk
// passes over. No file of a damaged header is written.
TEST_F(MksetupRead, DamagedHeadersAreNamed) {
    std::vector<ArchiveInput> inputs = solid_inputs();
    std::string good = build_solid(inputs);
    std::vector<size_t> headers = header_offsets(good);
    ASSERT_EQ(headers.size(), inputs.size());
    // The name starts right after the fixed part of the file header.
    const size_t name_at = FILE_HEADER_SIZE;
    struct Case {
        const char* what;
        size_t at;
        uint8_t mask;
        std::string failed;        // the FAILED line's start
        const char* not_written;   // a file that must not appear
    };
    // Each case flips bits of one byte. Flipping 0x08 in the type byte gives type 0x7C, which the
    // walk must name as an unknown block. Flipping the low bit at name offset 5 turns "last.txt"
    // into "last.uxt". The other cases change fields the stored checksum covers, or the stored
    // checksum itself.
    const Case cases[] = {
        {"main header flags", MARKER_SIZE + 3, 0x01, "FAILED  main header: damaged header", nullptr},
        {"entry type", headers[1] + 2, 0x08,
         "FAILED  block at offset " + std::to_string(headers[1]) + " (type 0x7C, unknown): damaged header",
         "bin/data.bin"},
        {"name", headers[4] + name_at + 5, 0x01, "FAILED  last.uxt: damaged header", "last.uxt"},
        {"file checksum", headers[0] + 15, 0x40, "FAILED  readme.txt: damaged header", "readme.txt"},
        {"unpacked size", headers[2] + 11, 0x01, "FAILED  bin\\empty.bin: damaged header", "bin/empty.bin"},
        {"stored header checksum", headers[3], 0x10, "FAILED  big\\large.txt: damaged header", "big/large.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string damaged = good;
        // One byte is changed per case, and the stored checksum is not resealed, so the header no
        // longer matches it.
        damaged[c.at] = (char)(damaged[c.at] ^ c.mask);
        fs::path a = put_archive(damaged);
        // list reads headers too, so it must report the damaged header with code 1, just as test
        // does.
        for (const char* command : {"list", "test"}) {
            ToolRun r = run({command, a.string()});
            EXPECT_EQ(r.code, 1) << command << "\n" << r.out;
            expect_lines_in_order(r.out, {c.failed});
            // The messages on stderr must name the archive file.
            EXPECT_NE(r.err.find("a.rar: "), std::string::npos) << r.err;
        }
        fs::remove_all(dest_);
        ToolRun x = extract(a);
        EXPECT_EQ(x.code, 1) << x.out;
        expect_lines_in_order(x.out, {c.failed});
        // The main-header case has no file whose absence could be checked.
        if (c.not_written) {
            EXPECT_FALSE(fs::exists(dest_ / c.not_written));
        }
    }
}
