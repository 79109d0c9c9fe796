// mksetup build, run as the program itself: setups that test and extract back to the folder they came
// from, reproducible output, and refusals that name the file and leave nothing behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "archive/format.h"
#include "archive/pe_image.h"
#include "tests/common/pe_bytes.h"
#include "tests/host/tool_run.h"

namespace fs = std::filesystem;

namespace {

// Local time of the given calendar values, as the builder converts it back.
time_t local_time(int year, int month, int day, int hour, int minute, int second) {
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return mktime(&tm);
}

void set_mtime(const fs::path& path, time_t t) {
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

time_t mtime_of(const fs::path& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mtime : (time_t)-1;
}

std::string noise(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(size, 0);
    for (char& c : s) c = (char)rng();
    return s;
}

std::string prose(size_t size) {
    std::string s;
    for (int i = 0; s.size() < size; i++)
        s += "Ordavin setup line " + std::to_string(i % 97) + ": install the language files.\r\n";
    s.resize(size);
    return s;
}

struct MksetupBuild : ::testing::Test {
    fs::path root;

    void SetUp() override {
        root = make_test_folder("mksetup-build");
        ASSERT_FALSE(root.empty());
    }
    void TearDown() override {
        remove_test_folder(root);
    }

    ToolRun run(const std::vector<std::string>& args) { return run_mksetup(args, root); }

    // A product folder: two language packages, an empty file, a read-only file, folders in folders.
    fs::path make_tree() {
        fs::path dir = root / "product";
        write_file(dir / "ZUNO.EXE", noise(3000, 1) + prose(20000));
        write_file(dir / "ZUNO_DE.CHM", prose(50000));
        write_file(dir / "ZUNO_EN.CHM", prose(40000) + "English");
        write_file(dir / "EMPTY.TXT", "");
        write_file(dir / "data" / "sounds" / "click.wav", noise(20000, 2));
        write_file(dir / "data" / "readme.txt", prose(777));
        write_file(dir / "readonly.ini", "[ZUNO]\r\nLanguage=1\r\n");
        chmod((dir / "readonly.ini").c_str(), 0444);
        time_t t = local_time(2004, 6, 9, 12, 0, 0);
        for (auto& p : fs::recursive_directory_iterator(dir))
            if (p.is_regular_file()) set_mtime(p.path(), t += 3600 * 24 + 2);
        return dir;
    }

    fs::path make_stub(const std::string& bytes) {
        fs::path stub = root / "stub.exe";
        write_file(stub, bytes);
        return stub;
    }

    // Files left in the output folder apart from the ones the test made.
    std::vector<std::string> leftovers(const fs::path& dir, const std::vector<std::string>& known) {
        std::vector<std::string> extra;
        for (auto& p : fs::directory_iterator(dir)) {
            std::string name = p.path().filename().string();
            if (std::find(known.begin(), known.end(), name) == known.end()) extra.push_back(name);
        }
        return extra;
    }
};

TEST_F(MksetupBuild, SetupTestsAndExtractsToTheSameFilesAndTimes) {
    fs::path tree = make_tree();
    std::string stub_bytes = pe_stub(4096);
    fs::path stub = make_stub(stub_bytes);
    for (std::vector<std::string> extra : {std::vector<std::string>{}, {"--level", "1"}, {"--level", "3"}, {"--store"}}) {
        std::string label = extra.empty() ? "default" : extra[0] + (extra.size() > 1 ? extra[1] : "");
        SCOPED_TRACE(label);
        fs::path setup = root / ("Setup-" + label + ".exe");
        std::vector<std::string> args = {"build", "--stub", stub.string(), "-o", setup.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(tree.string());
        ToolRun built = run(args);
        ASSERT_EQ(built.code, 0) << built.err;
        EXPECT_NE(built.err.find("ZUNO_DE.CHM"), std::string::npos) << "a progress line per file";
        EXPECT_NE(built.err.find("7 files"), std::string::npos) << built.err;

        std::string bytes = read_file(setup);
        ASSERT_GT(bytes.size(), stub_bytes.size());
        EXPECT_EQ(bytes.substr(0, stub_bytes.size()), stub_bytes);
        EXPECT_EQ(bytes.substr(stub_bytes.size(), 4), "Rar!");

        ToolRun tested = run({"test", setup.string()});
        EXPECT_EQ(tested.code, 0) << tested.out << tested.err;
        fs::path dest = root / ("out-" + label);
        ToolRun extracted = run({"extract", setup.string(), "-o", dest.string()});
        ASSERT_EQ(extracted.code, 0) << extracted.out << extracted.err;
        int count = 0;
        for (auto& p : fs::recursive_directory_iterator(tree)) {
            if (!p.is_regular_file()) continue;
            count++;
            fs::path rel = p.path().lexically_relative(tree);
            SCOPED_TRACE(rel.string());
            EXPECT_EQ(read_file(dest / rel), read_file(p.path()));
            EXPECT_EQ(mtime_of(dest / rel), mtime_of(p.path()));
        }
        EXPECT_EQ(count, 7);
    }
}

// A product without its program or its uninstaller builds, but the setup will make no shortcut or no
// uninstall entry: said on stderr, also with -q; not for a bare archive (--stub none), nor for a product
// that has both (in any letter case).
TEST_F(MksetupBuild, AProductWithoutItsProgramOrUninstallerIsWarnedOf) {
    fs::path tree = make_tree();   // ZUNO.EXE, no uninstaller
    fs::path stub = make_stub(pe_stub(100));
    fs::path out = root / "Setup.exe";
    const std::string no_uninstaller = "warning: " + tree.string() + " has no UnInst.exe at its top";
    const std::string no_program = "has no ZUNO.exe at its top";
    ToolRun r = run({"build", "-q", "--stub", stub.string(), "-o", out.string(), tree.string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find(no_uninstaller), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(no_program), std::string::npos) << r.err;
    r = run({"build", "-q", "--stub", "none", "-o", (root / "bare.rar").string(), tree.string()});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    fs::rename(tree / "ZUNO.EXE", tree / "data" / "ZUNO.EXE");   // below the top: no program
    write_file(tree / "uninst.exe", "an uninstaller");
    r = run({"build", "-q", "--stub", stub.string(), "-o", out.string(), tree.string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find(no_program), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("UnInst.exe"), std::string::npos) << r.err;
}

TEST_F(MksetupBuild, TwoBuildsAreIdenticalAndSourceDateEpochLimitsTimes) {
    fs::path tree = make_tree();
    fs::path stub = make_stub(pe_stub(100));
    fs::path a = root / "a.exe", b = root / "b.exe", c = root / "c.exe";
    ASSERT_EQ(run({"build", "--stub", stub.string(), "-o", a.string(), tree.string()}).code, 0);
    ASSERT_EQ(run({"build", "--stub", stub.string(), "-o", b.string(), tree.string()}).code, 0);
    EXPECT_EQ(read_file(a), read_file(b));

    // Every file is later than this: all get its time.
    time_t epoch = local_time(2003, 1, 2, 3, 4, 6);
    setenv("SOURCE_DATE_EPOCH", std::to_string((long long)epoch).c_str(), 1);
    ToolRun r = run({"build", "--stub", stub.string(), "-o", c.string(), tree.string()});
    unsetenv("SOURCE_DATE_EPOCH");
    ASSERT_EQ(r.code, 0) << r.err;
    std::string bytes = read_file(c);
    size_t header = 100 + MARKER_SIZE + MAIN_HEADER_SIZE;   // the stub, then the marker and the main header
    uint32_t dos = (uint8_t)bytes[header + 20] | (uint8_t)bytes[header + 21] << 8 | (uint8_t)bytes[header + 22] << 16 |
                   (uint32_t)(uint8_t)bytes[header + 23] << 24;
    EXPECT_EQ(dos, (23u << 25) | (1u << 21) | (2u << 16) | (3u << 11) | (4u << 5) | 3u);
}

TEST_F(MksetupBuild, BareArchiveWithoutStub) {
    fs::path tree = make_tree();
    fs::path out = root / "bare.rar";
    ToolRun r = run({"build", "--stub", "none", "-o", out.string(), tree.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_file(out).substr(0, 4), "Rar!");
    EXPECT_EQ(run({"test", out.string()}).code, 0);
}

// What the build says: on a pipe as it always did (a line per file and the summary, no progress line),
// -q errors only, -v a line per file as it is read (once, though a file is read again for a trial), and
// --progress the updating line on a pipe too.
TEST_F(MksetupBuild, QuietVerboseAndTheProgressLine) {
    fs::path tree = make_tree();
    fs::path out = root / "out.exe";
    ToolRun plain = run({"build", "--stub", "none", "-o", out.string(), tree.string()});
    ASSERT_EQ(plain.code, 0) << plain.err;
    EXPECT_EQ(plain.err.find('\r'), std::string::npos);
    EXPECT_NE(plain.err.find("readonly.ini"), std::string::npos);
    EXPECT_NE(plain.err.find("7 files, "), std::string::npos) << plain.err;

    ToolRun quiet = run({"build", "--stub", "none", "-q", "-o", out.string(), tree.string()});
    EXPECT_EQ(quiet.code, 0);
    EXPECT_EQ(quiet.err, "");
    ToolRun quiet_error = run({"build", "--stub", "none", "-q", "-o", out.string(), (root / "missing").string()});
    EXPECT_EQ(quiet_error.code, 2);
    EXPECT_NE(quiet_error.err.find("missing"), std::string::npos);

    ToolRun verbose = run({"build", "--stub", "none", "-v", "-o", out.string(), tree.string()});
    EXPECT_EQ(verbose.code, 0);
    size_t reading = 0;
    for (size_t at = verbose.err.find("reading "); at != std::string::npos; at = verbose.err.find("reading ", at + 1))
        ++reading;
    EXPECT_EQ(reading, 7u) << verbose.err;
    EXPECT_NE(verbose.err.find("7 files, "), std::string::npos) << verbose.err;

    ToolRun progress = run({"build", "--stub", "none", "--progress", "-o", out.string(), tree.string()});
    EXPECT_EQ(progress.code, 0);
    EXPECT_NE(progress.err.find("\r"), std::string::npos);
    EXPECT_NE(progress.err.find(" MiB (100%)"), std::string::npos) << progress.err;
}

// An output inside the product folder, or a product file by another name (a link to it from outside, a second
// name), would replace one of its files, or go into the next build; a pipe, a socket or a device would be
// replaced by a file (as root, /dev/null too). Each is refused with exit 2 before anything is read, and
// nothing changes.
TEST_F(MksetupBuild, AnOutputInsideTheFolderOrNotAFileIsRefused) {
    fs::path tree = make_tree();
    const std::string readme = read_file(tree / "ZUNO.EXE");
    ASSERT_EQ(mkfifo((root / "pipe.exe").c_str(), 0644), 0);
    const struct {
        const char* label;
        fs::path out;
        const char* says;
    } cases[] = {
        {"a product file", tree / "ZUNO.EXE", "inside the product folder"},
        {"a new name in the folder", tree / "Setup.exe", "inside the product folder"},
        {"a new name in a subfolder", tree / "data" / "Setup.exe", "inside the product folder"},
        {"the folder through ..", root / "x" / ".." / tree.filename() / "Setup.exe", "inside the product folder"},
        {"a link outside to a product file", root / "out" / "link.exe", "is the output file (by another name)"},
        {"a second name of a product file", root / "out" / "second.exe", "is the output file (by another name)"},
        {"a pipe", root / "pipe.exe", "is a pipe"},
        {"a device", "/dev/null", "is a device"},
    };
    fs::create_directories(root / "x");
    fs::create_directories(root / "out");
    fs::create_symlink(tree / "ZUNO.EXE", root / "out" / "link.exe");
    fs::create_hard_link(tree / "data" / "readme.txt", root / "out" / "second.exe");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Without root /dev is no folder to write into: refused for that first.
        const char* says = c.out == "/dev/null" && access("/dev", W_OK) != 0 ? "cannot write into" : c.says;
        ToolRun r = run({"build", "--stub", "none", "-o", c.out.string(), tree.string()});
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(read_file(tree / "ZUNO.EXE"), readme);
    EXPECT_FALSE(fs::exists(tree / "Setup.exe"));
    EXPECT_TRUE(fs::is_fifo(root / "pipe.exe"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_TRUE(fs::is_symlink(root / "out" / "link.exe"));
    EXPECT_EQ(fs::hard_link_count(root / "out" / "second.exe"), 2u);
    EXPECT_EQ(leftovers(tree, {"ZUNO.EXE", "ZUNO_DE.CHM", "ZUNO_EN.CHM", "EMPTY.TXT", "data", "readonly.ini"}),
              std::vector<std::string>{});
}

// A stub must be a Windows program behind which the setup finds its archive: it is checked (and read no
// further than a stub may be long, and only from a regular file) before anything else is done. The setup
// scans the 249,999 bytes after its first 7 for the marker and the main header's type byte: an archive
// that starts at 249,996 is found, one at 249,997 is not.
TEST_F(MksetupBuild, StubsThatAreNoSetupProgramAreRefusedFirst) {
    fs::path tree = make_tree();
    const std::string marker("Rar!\x1A\x07\x00", 7);
    std::string wrong_pe = pe_stub(300);
    wrong_pe[0x3C] = (char)0xF0;
    wrong_pe[0x3D] = 0x01;   // e_lfanew 496, beyond the 300 bytes
    std::string dos_only = pe_stub(300);
    dos_only[0x40] = 'N';
    std::string elf = "\x7F" "ELF" + std::string(200, '\2');
    const size_t longest = 249996;
    ASSERT_EQ(longest, (size_t)SCAN_READ_SIZE - 3);
    mkfifo((root / "fifo.exe").c_str(), 0644);
    pe_bytes::Bytes signed_program = pe_bytes::program(512);
    pe_bytes::sign(signed_program, 0, pe_bytes::payload(8));
    const std::string signed_stub(signed_program.begin(), signed_program.end());
    struct StubCase {
        const char* label;
        std::string bytes;    // the stub's bytes, or a path when PATH is set
        const char* path;
        const char* says;     // nullptr: the stub is fine
    } cases[] = {
        {"marker", pe_stub(100) + marker + "s", nullptr, "archive marker at offset 100"},
        {"bare marker", marker, nullptr, "not a Windows program"},
        {"six bytes of text", "hello\n", nullptr, "not a Windows program"},
        {"ELF program", elf, nullptr, "ELF"},
        {"PE header beyond the end", wrong_pe, nullptr, "PE header at offset 496, beyond its 300 bytes"},
        {"MS-DOS program", dos_only, nullptr, "no PE signature at offset 64"},
        {"far too long", pe_stub(SCAN_BUFFER_SIZE + 2), nullptr, "within the first 249996 bytes"},
        {"one byte too long", pe_stub(longest + 1), nullptr, "within the first 249996 bytes"},
        {"longest", pe_stub(longest), nullptr, nullptr},
        {"signed stub", signed_stub, nullptr, "the stub is signed (its security directory points at 16 bytes at offset 512)"},
        {"named pipe", "", "fifo.exe", "not a regular file"},
        {"endless device", "", "/dev/zero", "not a regular file"},
    };
    for (const StubCase& c : cases) {
        SCOPED_TRACE(c.label);
        fs::path stub = c.path ? (c.path[0] == '/' ? fs::path(c.path) : root / c.path) : make_stub(c.bytes);
        fs::path out = root / "Setup.exe";
        fs::remove(out);
        ToolRun r = run_mksetup({"build", "--stub", stub.string(), "-o", out.string(), tree.string()}, root, 20);
        if (!c.says) {
            ASSERT_EQ(r.code, 0) << r.err;
            ToolRun t = run({"test", out.string()});
            EXPECT_EQ(t.code, 0) << t.out << t.err;
            EXPECT_NE(t.out.find("offset " + std::to_string(c.bytes.size())), std::string::npos) << t.out;
            continue;
        }
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(stub.string() + ": "), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(" -> "), std::string::npos) << "nothing compressed: " << r.err;
        EXPECT_FALSE(fs::exists(out));
        EXPECT_EQ(leftovers(root, {"product", "stub.exe", "fifo.exe", "stdout.txt", "stderr.txt"}),
                  std::vector<std::string>{});
    }
}

// A built setup is what signing tools take as it is: its length a multiple of 8 (the certificate table
// follows 8-byte aligned, without padding), the archive ending in an end-of-archive block that makes it so,
// and the PE checksum of the whole file set. Signed then, it still tests whole.
TEST_F(MksetupBuild, SetupsEndAlignedWithTheirChecksumSet) {
    fs::path tree = make_tree();
    const std::string bare_pe = pe_stub(515);
    struct StubCase {
        const char* label;
        pe_bytes::Bytes stub;
        bool has_checksum;   // a PE program (signable), not just a PE signature
    } cases[] = {
        {"PE32", pe_bytes::program(512), true},
        {"PE32+", pe_bytes::program(4096, true), true},
        {"PE32 of an odd length", pe_bytes::program(1001), true},
        {"no optional header", pe_bytes::Bytes(bare_pe.begin(), bare_pe.end()), false},
    };
    for (const StubCase& c : cases) {
        SCOPED_TRACE(c.label);
        fs::path stub = make_stub(std::string(c.stub.begin(), c.stub.end()));
        fs::path out = root / "Setup.exe";
        for (std::vector<std::string> level : {std::vector<std::string>{"--store"}, {"--level", "2"}}) {
            std::vector<std::string> args = {"build", "--stub", stub.string(), "-o", out.string()};
            args.insert(args.end(), level.begin(), level.end());
            args.push_back(tree.string());
            ToolRun built = run(args);
            ASSERT_EQ(built.code, 0) << built.err;
            std::string text = read_file(out);
            pe_bytes::Bytes bytes(text.begin(), text.end());
            EXPECT_EQ(bytes.size() % CERTIFICATE_ALIGNMENT, 0u) << bytes.size();
            EXPECT_NE(built.err.find("setup " + out.string() + ": " + std::to_string(bytes.size()) + " bytes"),
                      std::string::npos) << built.err;
            ToolRun list = run({"list", out.string()});
            EXPECT_EQ(list.code, 0) << list.out;
            size_t end_block = list.out.find("0x7B end of archive");
            ASSERT_NE(end_block, std::string::npos) << list.out;
            EXPECT_EQ(list.out.find("file", end_block), list.out.find("file entries", end_block)) << "it comes last";
            EXPECT_EQ(list.out.find("FAILED"), std::string::npos) << list.out;
            const size_t field = pe_bytes::checksum_at();
            if (c.has_checksum) {
                EXPECT_EQ(pe_bytes::u32_at(bytes, field),
                          pe_checksum_of(bytes.data(), (uint32_t)bytes.size(), (int32_t)field));
                pe_bytes::put32_at(bytes, field, pe_bytes::u32_at(c.stub, field));
            }
            EXPECT_TRUE(std::equal(c.stub.begin(), c.stub.end(), bytes.begin())) << "the stub's bytes are kept";
            if (!c.has_checksum)
                continue;
            pe_bytes::sign(bytes, 0, pe_bytes::payload(1200));
            fs::path signed_setup = root / "Signed.exe";
            write_file(signed_setup, std::string(bytes.begin(), bytes.end()));
            ToolRun tested = run({"test", signed_setup.string()});
            EXPECT_EQ(tested.code, 0) << tested.out << tested.err;
        }
    }
}

// Every file the setup would refuse or install under another name is named, with the reason, before
// anything is compressed; nothing is written.
TEST_F(MksetupBuild, FilesAndNamesThatCannotGoIntoTheSetupAreNamed) {
    struct BadCase {
        const char* label;
        std::vector<std::string> paths;  // inside the folder, each named on stderr; none for an empty folder
        const char* says;
    } cases[] = {
        {"empty folder", {}, "no files"},
        {"long name", {std::string(200, 'd') + "/" + std::string(60, 'f')}, "name too long"},
        {"name too long for the default folder", {std::string(240, 'n')}, "at most 231"},
        {"colon", {"data/a:b.txt"}, "':' in the name"},
        {"question mark", {"what?.txt"}, "Windows does not allow"},
        {"backslash", {"a\\b.txt"}, "backslash"},
        {"control character", {"bell\x07.txt"}, "control character"},
        {"pipe in a folder", {"x|y/file.txt"}, "Windows does not allow"},
        {"device", {"CON"}, "device name"},
        {"device with extension", {"data/nul.txt"}, "device name"},
        {"numbered devices, 0 too", {"Com1.log", "COM0.txt", "LPT0.dll", "lpt9"}, "device name"},
        {"console devices", {"conin$", "CONOUT$.txt"}, "device name"},
        {"trailing dot", {"name."}, "ends with a dot"},
        {"names outside ASCII", {"Gr\xC3\xB6\xC3\x9F" "e.txt", "\xE6\x97\xA5\xE6\x9C\xAC.txt"}, "outside ASCII"},
        {"case only", {"a.txt", "A.TXT"}, "letter case"},
        {"case only, in folders", {"Dir/x", "dir/X"}, "letter case"},
        {"too large", {"huge.bin"}, "2 GiB"},
    };
    fs::path stub = make_stub(pe_stub());
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.label);
        fs::path dir = root / "bad";
        fs::remove_all(dir);
        fs::create_directories(dir);
        if (!c.paths.empty())
            write_file(dir / "good.txt", prose(1000));
        for (const std::string& path : c.paths)
            write_file(dir / path, "x");
        if (std::string(c.label) == "too large") fs::resize_file(dir / c.paths[0], 0x80000000ull);
        fs::path out = root / "Setup.exe";
        ToolRun r = run({"build", "--stub", stub.string(), "-o", out.string(), dir.string()});
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        for (const std::string& path : c.paths)
            EXPECT_NE(r.err.find((dir / path).string()), std::string::npos) << "names " << path << ": " << r.err;
        EXPECT_EQ(r.err.find("good.txt"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out));
    }
}

// The setup reads its file with signed 32-bit offsets: files that together could make it longer (what
// compression saves is known only afterwards) are refused from what the folder says, before anything is
// read, however well they would compress.
TEST_F(MksetupBuild, FilesThatTogetherCouldOutgrowTheSetupAreRefusedAtOnce) {
    fs::path dir = root / "big";
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
        write_file(dir / name, "");
        fs::resize_file(dir / name, 750ull << 20);   // zeros, without taking the disk
    }
    fs::path out = root / "Setup.exe";
    ToolRun r = run_mksetup({"build", "--stub", make_stub(pe_stub()).string(), "-o", out.string(), dir.string()},
                            root, 20);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find(dir.string() + ": the setup could be 2359296" ), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("signed 32-bit offsets"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(" -> "), std::string::npos) << "nothing compressed: " << r.err;
    EXPECT_FALSE(fs::exists(out));
}

// Names that only look like the refused ones go in, and the setup installs them as they are: the longest
// name that fits under the default folder, and with --codepage 1252 a Western European name, stored in
// that page.
TEST_F(MksetupBuild, NamesThatOnlyLookLikeRefusedOnesAreFine) {
    fs::path dir = root / "ok";
    const std::vector<std::string> names = {"CONSOLE.TXT", "COM10", "nul_x.txt", "a b.txt", ".hidden",
                                            std::string(100, 'd') + "/" + std::string(130, 'f')};
    for (const std::string& name : names)
        write_file(dir / name, prose(100));
    fs::path out = root / "Setup.exe";
    ToolRun r = run({"build", "--stub", "none", "-o", out.string(), dir.string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(run({"test", out.string()}).code, 0);

    write_file(dir / "Gr\xC3\xB6\xC3\x9F" "e.txt", "umlaut");
    r = run({"build", "--stub", "none", "--codepage", "1252", "-o", out.string(), dir.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    ToolRun listed = run({"list", out.string()});
    EXPECT_NE(listed.out.find("Gr\\xF6\\xDFe.txt"), std::string::npos) << listed.out;
    fs::path dest = root / "out";
    ASSERT_EQ(run({"extract", out.string(), "-o", dest.string()}).code, 0);
    EXPECT_EQ(read_file(dest / "Gr\xF6\xDF" "e.txt"), "umlaut");

    // What Windows-1252 cannot hold stays refused, and so does a name that becomes a device in that page.
    write_file(dir / "\xE6\x97\xA5.txt", "sun");
    r = run({"build", "--stub", "none", "--codepage", "1252", "-o", out.string(), dir.string()});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("U+65E5, which Windows-1252 cannot hold"), std::string::npos) << r.err;
    fs::remove(dir / "\xE6\x97\xA5.txt");
    write_file(dir / "LPT\xC2\xB9", "superscript one");
    r = run({"build", "--stub", "none", "--codepage", "1252", "-o", out.string(), dir.string()});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("device name"), std::string::npos) << r.err;
}

// The stub's record of the names' code page gets the page the names were stored in; a stub without the
// record (an older one) can carry ASCII names only, and one with two records is refused.
TEST_F(MksetupBuild, TheStubRecordsTheCodePageOfTheNames) {
    fs::path dir = root / "product";
    write_file(dir / "Gr\xC3\xB6\xC3\x9F" "e.txt", "umlaut");
    const std::string blank_record = std::string(NAMES_PAGE_TAG, NAMES_PAGE_TAG_SIZE) + std::string(4, '\0');
    const std::string stub_with_record = pe_stub(200) + blank_record + std::string(100, '\0');
    const size_t page_at = stub_with_record.size() - 104;
    const struct {
        const char* what;
        std::string stub;
        bool codepage_1252;
        int code;
        const char* page;   // the four bytes the record then holds; null: the stub goes in as it was
        const char* error;
    } cases[] = {
        {"ASCII names", stub_with_record, false, 0, "\x9F\x4E\0\0", nullptr},   // 20127
        {"Windows-1252 names", stub_with_record, true, 0, "\xE4\x04\0\0", nullptr},
        {"ASCII names, an older stub", pe_stub(200), false, 0, nullptr, nullptr},
        {"Windows-1252 names, an older stub", pe_stub(200), true, 2, nullptr, "no record of the names' code page"},
        {"two records", pe_stub(200) + blank_record + blank_record, false, 2, nullptr, "2 records"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path product = root / "product-ascii";
        fs::remove_all(product);
        write_file(product / "plain.txt", "ascii");
        fs::path stub = make_stub(c.stub), out = root / "Setup.exe";
        fs::remove(out);
        std::vector<std::string> args = {"build", "--stub", stub.string(), "-o", out.string()};
        if (c.codepage_1252) args.insert(args.end(), {"--codepage", "1252"});
        args.push_back(c.codepage_1252 ? dir.string() : product.string());
        ToolRun r = run(args);
        ASSERT_EQ(r.code, c.code) << r.err;
        if (c.error) {
            EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(stub.string()), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(out));
            continue;
        }
        std::string setup = read_file(out), expected = c.stub;
        if (c.page) expected.replace(page_at, 4, std::string(c.page, 4));
        EXPECT_EQ(setup.substr(0, expected.size()), expected);
    }
}

// The setup is the same, byte for byte, however many threads compress it.
TEST_F(MksetupBuild, EveryThreadCountGivesTheSameSetup) {
    fs::path tree = make_tree();
    fs::path stub = make_stub(pe_stub(4096));
    for (const char* level : {"1", "2", "3"}) {
        SCOPED_TRACE(std::string("level ") + level);
        std::string first;
        for (std::vector<std::string> threads : {std::vector<std::string>{"-j1"}, {"-j", "2"}, {"-j3"}, {}}) {
            fs::path setup = root / "Setup.exe";
            std::vector<std::string> args = {"build", "-q", "--level", level, "--stub", stub.string(), "-o", setup.string()};
            args.insert(args.end(), threads.begin(), threads.end());
            args.push_back(tree.string());
            ToolRun built = run(args);
            ASSERT_EQ(built.code, 0) << built.err;
            std::string bytes = read_file(setup);
            if (first.empty()) first = bytes;
            EXPECT_TRUE(bytes == first) << (threads.empty() ? "default" : threads[0]);
            fs::remove(setup);
        }
    }
}

TEST_F(MksetupBuild, UsageErrors) {
    fs::path tree = make_tree();
    for (std::vector<std::string> args : {std::vector<std::string>{"build"},
                                          {"build", "--level", "7", tree.string()},
                                          {"build", "--frobnicate", tree.string()},
                                          {"build", tree.string(), tree.string()},
                                          {"build", "-o"},
                                          {"build", (root / "missing").string()},
                                          {"build", "--stub", (root / "nostub").string(), tree.string()},
                                          {"build", "--codepage", "437", tree.string()},
                                          {"build", "-j0", tree.string()},
                                          {"build", "-j", "x", tree.string()},
                                          {"build", "-j2x", tree.string()},
                                          {"build", tree.string(), "-j"},
                                          {"build", "--stub", "", tree.string()}}) {
        ToolRun r = run(args);
        EXPECT_EQ(r.code, 2) << args.back() << ": " << r.err;
        EXPECT_FALSE(r.err.empty());
    }
    ToolRun help = run({"build", "--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("--stub"), std::string::npos);
    for (const char* said : {"231 characters", "symbolic link whose target lies inside FOLDER", "link loop",
                             "below 2 GiB", "100,000 files", "249,996 bytes", "Exit codes", "  2  usage error"})
        EXPECT_NE(help.out.find(said), std::string::npos) << said;
}

// The output's folder is checked, and the output named as given, before any file is read.
TEST_F(MksetupBuild, TheOutputIsCheckedBeforeAnyWork) {
    fs::path tree = make_tree();
    fs::path stub = make_stub(pe_stub());
    write_file(root / "plain.txt", "a file");
    fs::create_directories(root / "folder");
    struct OutputCase {
        const char* label;
        std::string output;
        const char* says;
    } cases[] = {
        {"missing folder", (root / "missing" / "Setup.exe").string(), "No such file or directory"},
        {"a file for a folder", (root / "plain.txt" / "Setup.exe").string(), "not a folder"},
        {"a folder for the file", (root / "folder").string(), "is a folder"},
        {"a trailing slash", (root / "new/").string(), "names a folder"},
        {"no name", "", "-o needs a file name"},
    };
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(c.label);
        ToolRun r = run({"build", "--stub", stub.string(), "-o", c.output, tree.string()});
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        if (!c.output.empty()) {
            EXPECT_EQ(r.err.find("mksetup build: " + c.output + ": "), 0u) << "names the output as given: " << r.err;
        }
        EXPECT_EQ(r.err.find(" -> "), std::string::npos) << "nothing compressed: " << r.err;
        EXPECT_EQ(r.err.find(".tmp"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(fs::is_empty(root / "folder"));
    EXPECT_FALSE(fs::exists(root / "missing"));
    EXPECT_FALSE(fs::exists(root / "new"));
}

// Links planted where the build or extract write, pointing at a file of someone else's: it stays as it was.
// The build's temporary file is made exclusively under a name of its own choice; a link at the output's
// name is replaced, never followed; extract does the same for every file.
TEST_F(MksetupBuild, NothingIsWrittenThroughAPlantedLink) {
    fs::path tree = make_tree();
    fs::path stub = make_stub(pe_stub());
    fs::path elsewhere = root / "elsewhere";
    fs::path sentinel = elsewhere / "sentinel.txt";
    write_file(sentinel, "someone else's file");
    fs::path shared = root / "shared";
    fs::create_directories(shared);
    struct LinkCase {
        const char* label;
        std::vector<std::string> planted;   // link names in SHARED; "{pid}" is the run's process id
        bool extract;
    } cases[] = {
        {"the output's name", {"Setup.exe"}, false},
        {"the temporary names a build used to take", {".Setup.exe.tmp-{pid}", ".mksetup-{pid}"}, false},
        {"a file extract writes", {"ZUNO_DE.CHM", "data"}, true},
    };
    fs::path setup = root / "Setup.exe";
    ASSERT_EQ(run({"build", "--stub", stub.string(), "-o", setup.string(), tree.string()}).code, 0);
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(shared);
        fs::create_directories(shared);
        RunOptions options;
        options.before_start = [&](pid_t pid) {
            for (std::string name : c.planted) {
                size_t at = name.find("{pid}");
                if (at != std::string::npos) name.replace(at, 5, std::to_string(pid));
                fs::create_symlink(name == "data" ? elsewhere : sentinel, shared / name);
            }
        };
        ToolRun r = c.extract ? run_mksetup({"extract", setup.string(), "-o", shared.string()}, root, options)
                              : run_mksetup({"build", "--stub", stub.string(), "-o", (shared / "Setup.exe").string(),
                                             tree.string()},
                                            root, options);
        EXPECT_TRUE(read_file(sentinel) == "someone else's file") << "the sentinel was written";
        EXPECT_EQ(listing(elsewhere), std::vector<std::string>{"sentinel.txt"});
        if (c.extract) {
            EXPECT_EQ(r.code, 1) << r.out << r.err;   // the link to a folder is refused, the rest written
            EXPECT_FALSE(fs::is_symlink(shared / "ZUNO_DE.CHM"));
            EXPECT_EQ(read_file(shared / "ZUNO_DE.CHM"), read_file(tree / "ZUNO_DE.CHM"));
            continue;
        }
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_FALSE(fs::is_symlink(shared / "Setup.exe"));
        EXPECT_EQ(read_file(shared / "Setup.exe"), read_file(setup));
        size_t files = 0;
        for (auto& p : fs::directory_iterator(shared)) files += !fs::is_symlink(p.path());
        EXPECT_EQ(files, 1u) << "no temporary file left";
    }
}

// One policy for links in the product: followed, under the link's own name, when the target lies inside
// the folder; refused with the reason otherwise. Never skipped without a word.
TEST_F(MksetupBuild, LinksInTheProductFollowOnePolicy) {
    fs::path stub = make_stub(pe_stub());
    write_file(root / "outside" / "secret.txt", "not part of the product");
    struct LinkCase {
        const char* label;
        std::string link;     // below the product folder
        std::string target;   // as the link holds it
        const char* says;     // nullptr: built, the link's file(s) under its own name
        std::vector<std::string> packed;
    } cases[] = {
        {"file inside", "docs/manual.txt", "../readme.txt", nullptr, {"docs\\manual.txt", "readme.txt"}},
        {"folder inside", "help", "docs", nullptr, {"docs\\guide.txt", "help\\guide.txt", "readme.txt"}},
        {"file outside", "secret.txt", (root / "outside" / "secret.txt").string(), "outside the product folder", {}},
        {"folder outside", "more", "../outside", "outside the product folder", {}},
        {"dangling", "gone.txt", "nothing-here.txt", "which does not exist", {}},
        {"loop of links", "a.txt", "a.txt", "a loop", {}},
        {"folder it lies in", "docs/up", "..", "a folder it lies in (a loop)", {}},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.label);
        fs::path dir = root / "product";
        fs::remove_all(dir);
        write_file(dir / "readme.txt", prose(3000));
        if (std::string(c.label) == "folder inside") write_file(dir / "docs" / "guide.txt", prose(500));
        fs::create_directories((dir / c.link).parent_path());
        fs::create_symlink(c.target, dir / c.link);
        fs::path out = root / "Setup.exe";
        fs::remove(out);
        ToolRun r = run({"build", "--stub", stub.string(), "-o", out.string(), dir.string()});
        if (c.says) {
            EXPECT_EQ(r.code, 2) << r.err;
            EXPECT_NE(r.err.find((dir / c.link).string() + ": "), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(out));
            continue;
        }
        ASSERT_EQ(r.code, 0) << r.err;
        ToolRun listed = run({"list", out.string()});
        for (const std::string& name : c.packed) EXPECT_NE(listed.out.find(" " + name + "\n"), std::string::npos) << name;
        EXPECT_NE(listed.out.find(std::to_string(c.packed.size()) + " file entries"), std::string::npos) << listed.out;
        fs::path dest = root / "out";
        fs::remove_all(dest);
        ASSERT_EQ(run({"extract", out.string(), "-o", dest.string()}).code, 0);
        std::string link_file = std::string(c.label) == "folder inside" ? "help/guide.txt" : c.link;
        EXPECT_EQ(read_file(dest / link_file), read_file(dir / link_file));
    }
}

// Folders and files the building user cannot read are named with the reason, wherever they lie in the
// walk, and nothing is built; a folder that cannot be read is not taken for an empty one. An output folder
// the user cannot write into is named before anything else is done.
TEST_F(MksetupBuild, WhatTheUserCannotReadOrWriteIsNamed) {
    chmod(root.c_str(), 0755);
    std::string missing = unprivileged_runs_missing(root);
    if (!missing.empty()) GTEST_SKIP() << missing;
    fs::path stub = make_stub(pe_stub());
    chmod(stub.c_str(), 0644);
    fs::path shared = root / "shared";
    fs::create_directories(shared);
    chmod(shared.c_str(), 0777);
    struct LockCase {
        const char* label;
        std::vector<std::string> files;    // in the product
        std::vector<std::string> locked;   // folders and files (chmod 000), each to be named
    } cases[] = {
        {"folder first", {"a-locked/inside.txt", "b.txt", "c/d.txt"}, {"a-locked"}},
        {"folder among others", {"a.txt", "m-locked/x/y.txt", "z/last.txt"}, {"m-locked"}},
        {"the only folder", {"only/inside.txt"}, {"only"}},
        {"a file and a folder", {"a.txt", "secret.txt", "sub/locked/f.txt", "sub/open.txt"}, {"secret.txt", "sub/locked"}},
    };
    for (const LockCase& c : cases) {
        SCOPED_TRACE(c.label);
        fs::path dir = root / "product";
        std::error_code ignored;
        for (auto& p : fs::recursive_directory_iterator(dir, ignored)) chmod(p.path().c_str(), 0755);
        fs::remove_all(dir);
        for (const std::string& f : c.files) write_file(dir / f, prose(2000));
        for (const std::string& l : c.locked) chmod((dir / l).c_str(), 0);
        RunOptions options;
        options.unprivileged = true;
        fs::path out = shared / "Setup.exe";
        ToolRun r = run_mksetup({"build", "--stub", stub.string(), "-o", out.string(), dir.string()}, root, options);
        EXPECT_EQ(r.code, 2) << r.err;
        for (const std::string& l : c.locked)
            EXPECT_NE(r.err.find((dir / l).string() + ": cannot read"), std::string::npos) << l << ": " << r.err;
        EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("no files"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(" -> "), std::string::npos) << r.err;
        EXPECT_TRUE(fs::is_empty(shared));
    }

    chmod(shared.c_str(), 0555);
    RunOptions options;
    options.unprivileged = true;
    fs::path out = shared / "Setup.exe";
    ToolRun r = run_mksetup({"build", "--stub", stub.string(), "-o", out.string(), (root / "product").string()}, root,
                            options);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(r.err.find("mksetup build: " + out.string() + ": cannot write into the folder"), 0u) << r.err;
    EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(shared));
}

// A setup carrying an archive inside the product (an older Setup.exe, say) is left out with a line that
// names it, unless it is the only file; a program without an archive goes in.
TEST_F(MksetupBuild, AnOlderSetupInTheProductIsLeftOut) {
    fs::path tree = make_tree();
    fs::path stub = make_stub(pe_stub(2048));
    fs::path old_setup = root / "Old.exe";
    ASSERT_EQ(run({"build", "--stub", stub.string(), "-o", old_setup.string(), tree.string()}).code, 0);
    fs::copy_file(old_setup, tree / "data" / "Setup.exe");
    write_file(tree / "tool.exe", pe_stub(3000));
    fs::path out = root / "Setup.exe";
    ToolRun r = run({"build", "--stub", stub.string(), "-o", out.string(), tree.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    std::string line = (tree / "data" / "Setup.exe").string() + ": a setup carrying an archive (at offset 2048), left out";
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    ToolRun listed = run({"list", out.string()});
    EXPECT_EQ(listed.out.find(" data\\Setup.exe"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("tool.exe"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("8 file entries"), std::string::npos) << listed.out;

    fs::path alone = root / "alone";
    fs::create_directories(alone);
    fs::copy_file(old_setup, alone / "Setup.exe");
    r = run({"build", "--stub", stub.string(), "-o", out.string(), alone.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("left out"), std::string::npos) << r.err;
    EXPECT_NE(run({"list", out.string()}).out.find("1 file entries"), std::string::npos);
}

// A file that reads otherwise than it was listed fails the build, naming it: here a file that the folder
// lists as empty and that holds bytes when read (a file of /proc, bound over a product file in a mount
// namespace of the run's own).
TEST_F(MksetupBuild, AFileThatChangesWhileItIsReadFails) {
    if (geteuid() != 0) GTEST_SKIP() << "not root: no mount namespace to bind a changing file into the product";
    // A chroot whose root is no mount point (a fresh-machine check) cannot make its mounts private: then
    // there is nowhere to bind the file without it showing outside the run.
    std::string probe = (root / "probe.txt").string();
    if (system(("unshare --mount --propagation private true >" + probe + " 2>&1").c_str()) != 0)
        GTEST_SKIP() << "no private mount namespace here: " << read_file(probe);
    fs::remove(root / "probe.txt");
    fs::path tree = make_tree();
    fs::path stub = make_stub(pe_stub());
    write_file(tree / "version.txt", "");
    fs::path out = root / "Setup.exe";
    std::string script = "mount --bind /proc/version '" + (tree / "version.txt").string() + "' && exec " +
                         ORDAVIN_MKSETUP + " build --stub '" + stub.string() + "' -o '" + out.string() + "' '" +
                         tree.string() + "'";
    std::string log = (root / "unshare.txt").string();
    int status = system(("unshare --mount --propagation private sh -c \"" + script + "\" >" + log + " 2>&1").c_str());
    std::string said = read_file(log);
    if (said.find("mount") != std::string::npos && said.find("mksetup") == std::string::npos)
        GTEST_SKIP() << "no mount namespace here: " << said;
    EXPECT_EQ(WEXITSTATUS(status), 2) << said;
    EXPECT_NE(said.find((tree / "version.txt").string() + ": changed while it was read"), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(leftovers(root, {"product", "stub.exe", "unshare.txt"}), std::vector<std::string>{});
}

// The build reads and writes in pieces: a file far larger than the memory it may take goes through at
// every level without the process growing with it.
TEST_F(MksetupBuild, MemoryDoesNotGrowWithTheFiles) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer build: its shadow memory would be measured, not the tool's";
#endif
    fs::path tree = make_tree();
    fs::path stub = make_stub(pe_stub());
    const uint64_t size = 256ull << 20;
    {
        std::ofstream big(tree / "big.dat", std::ios::binary);
    }
    fs::resize_file(tree / "big.dat", size);   // zeros, without taking the disk
    for (std::vector<std::string> extra : {std::vector<std::string>{"--level", "1"}, {"--level", "2"}, {"--store"}}) {
        SCOPED_TRACE(extra[0] + (extra.size() > 1 ? extra[1] : ""));
        fs::path out = root / "Setup.exe";
        // Two threads, whatever the machine: each further one takes its own stretches' worth.
        std::vector<std::string> args = {"build", "-j2", "--stub", stub.string(), "-o", out.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(tree.string());
        ToolRun r = run_mksetup(args, root, 300);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_LT(r.peak_kib, 128 * 1024) << "peak " << r.peak_kib / 1024 << " MiB for a file of " << (size >> 20) << " MiB";
        fs::remove(out);
    }
}

}  // namespace
