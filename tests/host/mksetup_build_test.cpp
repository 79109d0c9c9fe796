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
        char pattern[] = "/tmp/mksetup-build-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        for (auto& p : fs::recursive_directory_iterator(root, ec)) chmod(p.path().c_str(), 0755);
        fs::remove_all(root, ec);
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
    std::string stub_bytes = "MZ" + std::string(4094, '\x90');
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

TEST_F(MksetupBuild, TwoBuildsAreIdenticalAndSourceDateEpochLimitsTimes) {
    fs::path tree = make_tree();
    fs::path stub = make_stub("MZ stub");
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
    size_t header = 7 + MARKER_SIZE + MAIN_HEADER_SIZE;   // the stub, then the marker and the main header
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

// Rebuilding into the folder itself: the old setup does not go into the new one.
TEST_F(MksetupBuild, TheOutputFileInsideTheFolderIsLeftOut) {
    fs::path tree = make_tree();
    fs::path out = tree / "Setup.exe";
    ASSERT_EQ(run({"build", "--stub", "none", "-o", out.string(), tree.string()}).code, 0);
    std::string first = read_file(out);
    ToolRun again = run({"build", "--stub", "none", "-o", out.string(), tree.string()});
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_NE(again.err.find("left out"), std::string::npos);
    EXPECT_EQ(read_file(out), first);
    EXPECT_EQ(leftovers(tree, {"ZUNO.EXE", "ZUNO_DE.CHM", "ZUNO_EN.CHM", "EMPTY.TXT", "data", "readonly.ini",
                               "Setup.exe"}),
              std::vector<std::string>{});
}

TEST_F(MksetupBuild, StubsTheSetupCouldNotFindItsArchiveBehindAreRefused) {
    fs::path tree = make_tree();
    const std::string marker("Rar!\x1A\x07\x00", 7);
    struct StubCase {
        const char* label;
        std::string bytes;
        const char* says;
    } cases[] = {
        {"marker", "MZ" + std::string(100, 0) + marker + "s", "marker"},
        {"bare marker", marker, "marker"},
        {"too long", "MZ" + std::string(SCAN_BUFFER_SIZE, 0), "first"},
    };
    for (const StubCase& c : cases) {
        SCOPED_TRACE(c.label);
        fs::path stub = make_stub(c.bytes);
        fs::path out = root / "Setup.exe";
        ToolRun r = run({"build", "--stub", stub.string(), "-o", out.string(), tree.string()});
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("stub.exe"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out));
        EXPECT_EQ(leftovers(root, {"product", "stub.exe", "stdout.txt", "stderr.txt"}), std::vector<std::string>{});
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
        {"unreadable", {"secret.txt"}, "cannot read"},
    };
    fs::path stub = make_stub("MZ");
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
        if (std::string(c.label) == "unreadable") {
            if (geteuid() == 0) continue;   // root reads everything
            chmod((dir / c.paths[0]).c_str(), 0);
        }
        fs::path out = root / "Setup.exe";
        ToolRun r = run({"build", "--stub", stub.string(), "-o", out.string(), dir.string()});
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        for (const std::string& path : c.paths)
            EXPECT_NE(r.err.find((dir / path).string()), std::string::npos) << "names " << path << ": " << r.err;
        EXPECT_EQ(r.err.find("good.txt"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out));
        if (!c.paths.empty())
            chmod((dir / c.paths[0]).c_str(), 0644);
    }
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

TEST_F(MksetupBuild, UsageErrors) {
    fs::path tree = make_tree();
    for (std::vector<std::string> args : {std::vector<std::string>{"build"},
                                          {"build", "--level", "7", tree.string()},
                                          {"build", "--frobnicate", tree.string()},
                                          {"build", tree.string(), tree.string()},
                                          {"build", "-o"},
                                          {"build", (root / "missing").string()},
                                          {"build", "--stub", (root / "nostub").string(), tree.string()},
                                          {"build", "--codepage", "437", tree.string()}}) {
        ToolRun r = run(args);
        EXPECT_EQ(r.code, 2) << args.back() << ": " << r.err;
        EXPECT_FALSE(r.err.empty());
    }
    ToolRun help = run({"build", "--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("--stub"), std::string::npos);
    EXPECT_NE(help.out.find("231 characters"), std::string::npos) << "the longest name is stated";
}

}  // namespace
