// The setup's extraction against hostile input and faults: damaged copies of a setup made by our compressor,
// names that reach outside the install folder or name devices, a read-only drive, and the setup file cut
// while it is being read. Every run ends with its message or success; success only with intact files;
// nothing is written outside the install folder (a sentinel parent folder is listed before and after).
#include <gtest/gtest.h>
#include <windows.h>
#include <stdio.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/win/extract_fixture.h"

namespace {

using archive_bytes::Bytes;
using archive_bytes::stored;
using archive_bytes::stored_archive;
using win_files::exists;
using win_files::list_tree;
using win_files::read_text;

std::string content_for(const std::string& name, int lines) {
    std::string data;
    for (int i = 0; i < lines; i++)
        data += name + " line " + std::to_string(i * 31 % 97) + "\r\n";
    return data;
}

// The extraction fixture's scratch folder is the sentinel: it holds the install folder and the setup file.
class Hostile : public ExtractFixture {
protected:
    // A fresh, empty install folder; the setup file holds ARCHIVE.
    void prepare(const Bytes& archive) {
        ASSERT_TRUE(renew_dest());
        ASSERT_TRUE(archive_bytes::write_file(setup_, archive));
    }
    int run(const std::string& folder) { return extract_into(setup_, folder); }
    // The sentinel's listing apart from the install folder's contents.
    std::vector<std::string> outside() {
        std::vector<std::string> all = list_tree(root_);
        all.erase(std::remove_if(all.begin(), all.end(),
                                 [](const std::string& p) { return p.rfind("dest\\", 0) == 0 && p != "dest\\"; }),
                  all.end());
        return all;
    }
};

// --- Damaged setups ---------------------------------------------------------------------------------------

std::vector<NamedFile> originals() {
    std::string noise(2500, 0);
    std::mt19937 random(11);
    for (char& c : noise)
        c = (char)random();
    return {{"README.TXT", content_for("readme", 200)},
            {"BIN\\NOISE.DAT", noise},
            {"BIN\\DEEP\\NUMBERS.TXT", content_for("numbers", 300)},
            {"DOCS\\EMPTY.TXT", ""},
            {"LAST.TXT", "the last file\r\n"}};
}

TEST_F(Hostile, DamagedSetupsEndWithTheirMessageOrIntactFiles) {
    const std::vector<NamedFile> files = originals();
    const Bytes good = compressed_archive(files);
    std::mt19937 random(20261211);
    struct Variant {
        std::string what;
        Bytes bytes;
    };
    std::vector<Variant> variants;
    for (int i = 1; i <= 16; i++) {
        size_t at = good.size() * i / 17;
        variants.push_back({"cut at " + std::to_string(at), Bytes(good.begin(), good.begin() + at)});
    }
    for (int i = 0; i < 28; i++) {
        Variant v{"", good};
        int flips = i < 20 ? 1 : 2 + (int)(random() % 5);
        for (int k = 0; k < flips; k++) {
            // Half of the single flips in the first 120 bytes: marker, main header and the first headers.
            size_t at = (i < 10 ? random() % 120 : 7 + random() % (good.size() - 7));
            int bit = (int)(random() % 8);
            v.bytes[at] ^= (uint8_t)(1 << bit);
            v.what += "bit " + std::to_string(bit) + " of byte " + std::to_string(at) + "; ";
        }
        variants.push_back(v);
    }

    std::map<int, int> results;
    int boxes = 0;
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.what);
        watcher_.clear();
        prepare(v.bytes);
        std::vector<std::string> before = outside();
        int result = run(dest_);
        results[result]++;
        EXPECT_EQ(outside(), before) << "written outside the install folder";
        // Every file left is one of the originals, byte for byte.
        int intact = 0;
        for (const std::string& rel : list_tree(dest_)) {
            if (rel.back() == '\\')
                continue;
            std::string data = read_text(dest_ + "\\" + rel);
            bool known = false;
            for (const NamedFile& f : files)
                known = known || (f.data == data && (f.name == rel || v.what.rfind("bit", 0) == 0));
            EXPECT_TRUE(known) << rel << " is not what was packed";
            intact += known;
        }
        std::vector<SeenBox> seen = watcher_.boxes();
        boxes += (int)seen.size();
        if (result == EXTRACT_OK) {
            // Success without a message; a cut may leave fewer whole entries, a flipped type byte hides one.
            EXPECT_TRUE(seen.empty()) << seen[0].text;
        } else {
            for (const SeenBox& box : seen)
                EXPECT_EQ(box.text, "Cannot install file.");
        }
    }
    std::string summary;
    for (auto& [code, n] : results)
        summary += " result " + std::to_string(code) + ": " + std::to_string(n) + ";";
    printf("[ figures  ] extract_archive on %d damaged setups:%s %d message boxes\n", (int)variants.size(),
           summary.c_str(), boxes);
    EXPECT_GT(results.size(), 1u);
}

// --- Hostile names ---------------------------------------------------------------------------------------

std::vector<std::string> hostile_names() {
    std::vector<std::string> names = {
        "..\\x",       "a\\..\\..\\x", "C:\\x",     "\\x",       "\\\\server\\share\\x", "x:stream",
        "ctl\x01.txt", "tab\tname",    "bell\x07",  "CON",       "NUL",                  "COM1",
        "AUX",         "LPT1",         "PRN",       "CON.txt",   "sub\\nul.dat",         "/x",
        "a/../../x",
    };
    names.push_back(std::string(259, 'n'));
    names.push_back(std::string(120, 'd') + "\\" + std::string(200, 'f'));
    names.push_back(std::string(300, 'L'));
    return names;
}

TEST_F(Hostile, HostileNamesAreRefusedAndNothingLandsOutside) {
    int refused = 0;
    for (const std::string& name : hostile_names()) {
        SCOPED_TRACE(name.size() > 40 ? name.substr(0, 40) + "... (" + std::to_string(name.size()) + " bytes)" : name);
        watcher_.clear();
        prepare(stored_archive({stored("FIRST.TXT", "evil"), stored(name, "evil"), stored("LAST.TXT", "evil")}));
        std::vector<std::string> before = outside();
        int result = run(dest_);
        EXPECT_NE(result, EXTRACT_OK);
        std::vector<SeenBox> seen = watcher_.boxes();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].text, "Cannot install file.");
        EXPECT_FALSE(seen[0].caption.empty());
        EXPECT_EQ(outside(), before);
        EXPECT_TRUE(list_tree(dest_).empty()) << "the file before it is not undone";
        EXPECT_FALSE(exists("C:\\x"));
        refused += result != EXTRACT_OK;
    }
    printf("[ figures  ] extract_archive refused %d hostile names\n", refused);
}

// --- Faults ----------------------------------------------------------------------------------------------

// Drive R: is a read-only tmpfs set up by scripts/small-drive.sh beside drive T:.
// The setup's journal cannot be made there, so the install is refused before anything is read or changed.
TEST_F(Hostile, ReadOnlyFolderIsRefusedBeforeAnythingChanges) {
    if (read_text("R:\\ordavin-read-only-drive") != "ro\n")
        GTEST_SKIP() << "no read-only drive R: (scripts/small-drive.sh setup mounts one; it needs root)";
    std::vector<NamedFile> files = originals();
    prepare(compressed_archive(files));
    std::vector<std::string> before = list_tree("R:");
    EXPECT_EQ(run("R:\\"), int(kPlacementRefused));
    EXPECT_TRUE(watcher_.boxes().empty());
    EXPECT_EQ(list_tree("R:"), before);
}

// The setup file cut while the run reads it: a thread waits for the first file to appear and then tries to
// cut the setup file in the middle of a later entry. The driver opens it denying writes, so the cut is
// refused and the run completes; where a cut got through, the run must not report success.
struct CutRequest {
    std::string setup;
    std::string first_file;
    LONG cut_at;
    volatile LONG done;
    volatile LONG cut;
};

DWORD WINAPI cut_when_first_file_appears(void* param) {
    CutRequest* request = (CutRequest*)param;
    for (int i = 0; i < 20000 && !exists(request->first_file); i++)
        Sleep(1);
    HANDLE file = CreateFileA(request->setup.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        SetFilePointer(file, request->cut_at, nullptr, FILE_BEGIN);
        if (SetEndOfFile(file))
            InterlockedExchange(&request->cut, 1);
        CloseHandle(file);
    }
    InterlockedExchange(&request->done, 1);
    return 0;
}

TEST_F(Hostile, SetupFileCutWhileRunningIsNeverASuccess) {
    std::string big;
    std::mt19937 random(3);
    for (int i = 0; big.size() < 3000000; i++)
        big += std::to_string(random() % 100000) + (i % 8 ? " " : "\r\n");
    std::vector<NamedFile> files = {{"A_FIRST.TXT", "first"}, {"BIG.TXT", big}, {"Z_LAST.TXT", "last"}};
    Bytes archive = compressed_archive(files);
    prepare(archive);
    CutRequest request{setup_, dest_ + "\\A_FIRST.TXT", (LONG)(archive.size() / 2), 0, 0};
    HANDLE thread = CreateThread(nullptr, 0, cut_when_first_file_appears, &request, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    int result = run(dest_);
    WaitForSingleObject(thread, 30000);
    CloseHandle(thread);
    if (request.cut) {
        printf("[ figures  ] setup file cut during the run: result %d\n", result);
        EXPECT_NE(result, EXTRACT_OK);
        EXPECT_FALSE(exists(dest_ + "\\Z_LAST.TXT"));
        EXPECT_EQ(watcher_.boxes().size(), 1u);
    } else {
        printf("[ figures  ] cutting the setup file during the run was refused (it is open denying writes)\n");
        EXPECT_EQ(result, EXTRACT_OK);
        EXPECT_EQ(read_text(dest_ + "\\BIG.TXT"), big);
    }
    // Cut before the run opens the file again (a second start of a setup that was cut meanwhile).
    watcher_.clear();
    ASSERT_TRUE(renew_dest());
    ASSERT_TRUE(archive_bytes::write_file(setup_, Bytes(archive.begin(), archive.begin() + archive.size() / 2)));
    EXPECT_NE(run(dest_), EXTRACT_OK);
    EXPECT_EQ(watcher_.boxes().size(), 1u);
    EXPECT_FALSE(exists(dest_ + "\\BIG.TXT"));
    EXPECT_FALSE(exists(dest_ + "\\Z_LAST.TXT"));
}

// A file held open without sharing by another thread when the setup wants to replace it.
TEST_F(Hostile, FileHeldOpenWithoutSharingIsReportedAndKept) {
    std::vector<NamedFile> files = originals();
    prepare(compressed_archive(files));
    std::string held_path = dest_ + "\\README.TXT";
    archive_bytes::write_file(held_path, {'o', 'l', 'd'});
    HANDLE held = CreateFileA(held_path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::vector<std::string> before = outside();
    int result = run(dest_);
    CloseHandle(held);
    EXPECT_NE(result, EXTRACT_OK);
    std::vector<SeenBox> seen = watcher_.boxes();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, "Cannot install file.");
    EXPECT_NE(seen[0].caption.find("README.TXT"), std::string::npos) << seen[0].caption;
    EXPECT_EQ(read_text(held_path), "old");
    EXPECT_EQ(outside(), before);
}

}  // namespace
