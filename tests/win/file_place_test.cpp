// A new file in the place of what an earlier install, or someone else, left there, as Windows would have
// it. Wine differs from Windows just there: it shows a link to a file as a plain file (Windows: a reparse
// point), renames a file onto a read-only one (Windows refuses), and lets root write into read-only files.
// So these tests run the setup's side of the extraction with Windows' answers put in for the attributes of
// chosen paths and for the rename: what the setup decides from them is what it would do on Windows. (The
// same situations made with real Unix links under Wine are in tests/ui/links_test.cpp.)
#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "tests/win/extract_fixture.h"

namespace {

using archive_bytes::FileEntry;
using archive_bytes::stored;
using archive_bytes::stored_archive;
using win_files::exists;
using win_files::list_files;
using win_files::read_text;
using win_files::write_text;

// Windows' view of the files: paths shown as reparse points (links, junctions) on top of what they are,
// the attribute changes the setup makes, and a rename that leaves a read-only file in place.
struct WindowsView {
    static std::set<std::string> links;
    static std::set<std::string> read_only_links;   // links whose own attribute is read-only
    static std::vector<std::string> attribute_changes;

    static DWORD WINAPI attributes(LPCSTR path) {
        DWORD found = GetFileAttributesA(path);
        if (found == INVALID_FILE_ATTRIBUTES)
            return found;
        if (read_only_links.count(path))
            return FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY;
        if (links.count(path))
            return (found & FILE_ATTRIBUTE_DIRECTORY) | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE;
        return found;
    }
    static BOOL WINAPI set_attributes(LPCSTR path, DWORD value) {
        attribute_changes.push_back(path);
        return SetFileAttributesA(path, value);
    }
    static BOOL WINAPI move(LPCSTR from, LPCSTR to, DWORD flags) {
        DWORD target = attributes(to);
        if (target != INVALID_FILE_ATTRIBUTES && (target & FILE_ATTRIBUTE_READONLY)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        return MoveFileExA(from, to, flags);
    }
};
std::set<std::string> WindowsView::links;
std::set<std::string> WindowsView::read_only_links;
std::vector<std::string> WindowsView::attribute_changes;

class FilePlace : public ExtractFixture {
protected:
    void SetUp() override {
        lstrcpyA(file_prefix, "ZUNO");
        ExtractFixture::SetUp();
        saved_ = install_file_calls;
        install_file_calls = {WindowsView::attributes, WindowsView::set_attributes, WindowsView::move};
        WindowsView::links.clear();
        WindowsView::read_only_links.clear();
        WindowsView::attribute_changes.clear();
    }
    void TearDown() override {
        install_file_calls = saved_;
        ExtractFixture::TearDown();
    }
    std::string in_dest(const std::string& name) const { return dest_ + "\\" + name; }
    int run(const archive_bytes::Bytes& archive) {
        EXPECT_TRUE(archive_bytes::write_file(setup_, archive));
        return extract_into(setup_, dest_);
    }
    // An old file NAME in the install folder, read-only when asked.
    void old_file(const std::string& name, bool read_only) {
        ASSERT_TRUE(write_text(in_dest(name), "old " + name));
        if (read_only) {
            ASSERT_TRUE(SetFileAttributesA(in_dest(name).c_str(), FILE_ATTRIBUTE_READONLY));
        }
    }
    int changes_of(const std::string& path) const {
        int count = 0;
        for (const std::string& changed : WindowsView::attribute_changes)
            count += changed == path;
        return count;
    }
    InstallFileCalls saved_;
};

TEST_F(FilePlace, ReadOnlyFilesLoseTheAttributeFirstAndAreReplaced) {
    language_table[2].selected = 0;   // the additional languages
    ASSERT_NO_FATAL_FAILURE(old_file("PLAIN.TXT", true));
    ASSERT_NO_FATAL_FAILURE(old_file("KEPT_RO.TXT", true));
    ASSERT_NO_FATAL_FAILURE(old_file("ZUNO_FR.LNG", true));
    FileEntry kept_read_only = stored("KEPT_RO.TXT", "new read-only");
    kept_read_only.file_attr = ATTR_ARCHIVE | ATTR_READONLY;
    EXPECT_EQ(run(stored_archive({stored("PLAIN.TXT", "new plain"), kept_read_only, stored("ZUNO_FR.LNG", "fr")})),
              0);
    EXPECT_TRUE(watcher_.boxes().empty());
    EXPECT_EQ(read_text(in_dest("PLAIN.TXT")), "new plain");
    EXPECT_EQ(GetFileAttributesA(in_dest("PLAIN.TXT").c_str()), (DWORD)FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(read_text(in_dest("KEPT_RO.TXT")), "new read-only");
    EXPECT_EQ(GetFileAttributesA(in_dest("KEPT_RO.TXT").c_str()),
              (DWORD)(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(exists(in_dest("ZUNO_FR.LNG"))) << "the deselected language's file stays";
    for (const char* name : {"PLAIN.TXT", "KEPT_RO.TXT", "ZUNO_FR.LNG"})
        EXPECT_EQ(changes_of(in_dest(name)), 1) << name << ": its read-only attribute is cleared once";
    EXPECT_EQ(list_files(dest_), (std::vector<std::string>{"KEPT_RO.TXT", "PLAIN.TXT"}));
}

// A link to a file in an entry's place is replaced by the new file; its attributes are never changed
// (through the link they would be its target's). One that cannot be replaced is reported and left as it is.
TEST_F(FilePlace, LinksToFilesAreReplacedAndNeverChangedThrough) {
    language_table[2].selected = 0;
    ASSERT_NO_FATAL_FAILURE(old_file("LINK.TXT", true));          // stands for a link to a read-only file
    ASSERT_NO_FATAL_FAILURE(old_file("ZUNO_FR.LNG", true));       // a deselected language's file: a link too
    WindowsView::links = {in_dest("LINK.TXT"), in_dest("ZUNO_FR.LNG")};
    EXPECT_EQ(run(stored_archive({stored("LINK.TXT", "new"), stored("ZUNO_FR.LNG", "fr")})), 0);
    EXPECT_TRUE(watcher_.boxes().empty());
    EXPECT_EQ(read_text(in_dest("LINK.TXT")), "new");
    EXPECT_FALSE(exists(in_dest("ZUNO_FR.LNG")));
    EXPECT_EQ(changes_of(in_dest("LINK.TXT")), 0);
    EXPECT_EQ(changes_of(in_dest("ZUNO_FR.LNG")), 0);

    // A link whose own attribute is read-only: Windows does not replace it, and the setup does not clear
    // it (which could reach the target): the message names the path, and the run ends there.
    ASSERT_TRUE(renew_dest());
    watcher_.clear();
    ASSERT_NO_FATAL_FAILURE(old_file("STUCK.TXT", true));
    const DWORD before = GetFileAttributesA(in_dest("STUCK.TXT").c_str());
    WindowsView::read_only_links = {in_dest("STUCK.TXT")};
    EXPECT_EQ(run(stored_archive({stored("STUCK.TXT", "new"), stored("LAST.TXT", "last")})), 1);
    std::vector<SeenBox> seen = watcher_.boxes();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, "Cannot install file.");
    EXPECT_EQ(seen[0].caption, in_dest("STUCK.TXT"));
    EXPECT_EQ(read_text(in_dest("STUCK.TXT")), "old STUCK.TXT");
    EXPECT_EQ(GetFileAttributesA(in_dest("STUCK.TXT").c_str()), before);
    EXPECT_EQ(changes_of(in_dest("STUCK.TXT")), 0);
    EXPECT_EQ(list_files(dest_), std::vector<std::string>{"STUCK.TXT"}) << "a temporary file was left";
}

// A junction (or a link to a folder) in the place of a folder of an entry's name: the entry is refused with
// the message captioned with its name, and nothing is made below the link. The install folder itself may be
// one; a deselected language's file below one is not deleted (a name that begins with the language's tag,
// such as ZUNO_FR.D\OLD.TXT, belongs to it).
TEST_F(FilePlace, LinksToFoldersBelowTheInstallFolderRefuseTheEntry) {
    language_table[2].selected = 0;
    ASSERT_TRUE(CreateDirectoryA(in_dest("SUB").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(in_dest("REAL").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(in_dest("REAL\\DEEPER").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(in_dest("ZUNO_FR.D").c_str(), nullptr));
    ASSERT_TRUE(write_text(in_dest("ZUNO_FR.D\\OLD.TXT"), "elsewhere"));
    WindowsView::links = {dest_, in_dest("SUB"), in_dest("REAL\\DEEPER"), in_dest("ZUNO_FR.D")};
    const struct {
        const char* entry;
        bool refused;
    } cases[] = {
        {"SUB\\INNER.TXT", true},
        {"SUB\\NEW\\INNER.TXT", true},
        {"REAL\\DEEPER\\INNER.TXT", true},
        {"REAL\\INNER.TXT", false},
        {"ZUNO_FR.D\\OLD.TXT", false},   // deselected: decoded without output, and what is there stays
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        watcher_.clear();
        int result = run(stored_archive({stored("FIRST.TXT", "first"), stored(c.entry, "inner"),
                                         stored("LAST.TXT", "last")}));
        if (c.refused) {
            EXPECT_EQ(result, 1);
            std::vector<SeenBox> seen = watcher_.boxes();
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].text, "Cannot install file.");
            EXPECT_EQ(seen[0].caption, c.entry);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(watcher_.boxes().empty());
        }
        EXPECT_EQ(exists(in_dest("LAST.TXT")), !c.refused);
        DeleteFileA(in_dest("LAST.TXT").c_str());
    }
    EXPECT_TRUE(list_files(in_dest("SUB")).empty());
    EXPECT_EQ(read_text(in_dest("ZUNO_FR.D\\OLD.TXT")), "elsewhere");
    EXPECT_TRUE(list_files(in_dest("REAL\\DEEPER")).empty());
    EXPECT_EQ(read_text(in_dest("REAL\\INNER.TXT")), "inner");
}

}  // namespace
