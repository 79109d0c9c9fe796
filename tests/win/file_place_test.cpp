// A new file in the place of what an earlier install, or someone else, left there, as Windows would have
// it. Wine differs from Windows just there: it follows a link whatever is asked, makes no junctions, renames
// a file onto a read-only one and deletes one (Windows refuses both). So these tests run the extraction
// with Windows' answers put in for the file calls (tests/win/windows_view.h): what the setup decides from
// them is what it would do on Windows. Someone who swaps a link in at any moment is played by the view too,
// one run for every call the install makes. (The same situations made with real Unix links under Wine are
// in tests/ui/links_test.cpp.)
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "tests/win/extract_fixture.h"
#include "tests/win/windows_view.h"

namespace {

using archive_bytes::FileEntry;
using archive_bytes::stored;
using archive_bytes::stored_archive;
using win_files::exists;
using win_files::list_files;
using win_files::read_text;
using win_files::write_text;
using windows_view::widen;

class FilePlace : public ExtractFixture {
protected:
    void SetUp() override {
        lstrcpyA(file_prefix, "ZUNO");
        ExtractFixture::SetUp();
        outside_ = root_ + "\\outside";
        ASSERT_TRUE(CreateDirectoryA(outside_.c_str(), nullptr));
    }
    std::string in_dest(const std::string& name) const { return dest_ + "\\" + name; }
    int run(const archive_bytes::Bytes& archive) {
        EXPECT_TRUE(archive_bytes::write_file(setup_, archive));
        windows_view::Installed installed(&view_);
        return extract_into(setup_, dest_);
    }
    // An old file NAME in the install folder, read-only when asked.
    void old_file(const std::string& name, bool read_only) {
        ASSERT_TRUE(write_text(in_dest(name), "old " + name));
        if (read_only) {
            ASSERT_TRUE(SetFileAttributesA(in_dest(name).c_str(), FILE_ATTRIBUTE_READONLY));
        }
    }
    // A link at NAME in the install folder to TARGET, a file or folder outside it.
    void link(const std::string& name, const std::string& target, bool folder) {
        if (folder) {
            ASSERT_TRUE(CreateDirectoryA(in_dest(name).c_str(), nullptr));
        } else {
            ASSERT_TRUE(write_text(in_dest(name), ""));
        }
        view_.links[windows_view::upper(widen(in_dest(name)))] = widen(target);
    }
    // Every file below FOLDER with its bytes.
    static std::map<std::string, std::string> contents(const std::string& folder) {
        std::map<std::string, std::string> found;
        for (const std::string& name : list_files(folder))
            found[name] = read_text(folder + "\\" + name);
        return found;
    }
    bool touched_outside() const {
        const std::wstring prefix = windows_view::upper(widen(outside_));
        for (const auto* paths : {&view_.written, &view_.attribute_changes})
            for (const std::wstring& path : *paths)
                if (windows_view::upper(path).compare(0, prefix.size(), prefix) == 0)
                    return true;
        return false;
    }
    void swap_at_every_call(bool wine);

    windows_view::View view_;
    std::string outside_;
};

// Windows renames nothing onto a read-only file and deletes none: the earlier file is moved aside instead,
// a deselected language's read-only file goes through its own handle, and nothing of the setup's is left.
TEST_F(FilePlace, ReadOnlyFilesAreReplacedAndRemoved) {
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
    EXPECT_EQ(list_files(dest_), (std::vector<std::string>{"KEPT_RO.TXT", "PLAIN.TXT"}));
}

// A link to a file in an entry's place, read-only or not, is replaced by the new file, and one in a
// deselected language's place goes: the link itself, never its target, whose bytes and attributes stay.
TEST_F(FilePlace, LinksToFilesAreReplacedAndNeverChangedThrough) {
    language_table[2].selected = 0;
    const std::string target = outside_ + "\\target.txt";
    ASSERT_TRUE(write_text(target, "outside"));
    ASSERT_TRUE(SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY));
    const DWORD target_attributes = GetFileAttributesA(target.c_str());
    ASSERT_NO_FATAL_FAILURE(link("LINK.TXT", target, false));
    ASSERT_NO_FATAL_FAILURE(link("ZUNO_FR.LNG", target, false));
    ASSERT_NO_FATAL_FAILURE(link("STUCK.TXT", target, false));
    ASSERT_TRUE(SetFileAttributesA(in_dest("STUCK.TXT").c_str(), FILE_ATTRIBUTE_READONLY));   // the link's own
    EXPECT_EQ(run(stored_archive({stored("LINK.TXT", "new"), stored("STUCK.TXT", "new stuck"),
                                  stored("ZUNO_FR.LNG", "fr")})),
              0);
    EXPECT_TRUE(watcher_.boxes().empty());
    EXPECT_EQ(read_text(in_dest("LINK.TXT")), "new");
    EXPECT_EQ(read_text(in_dest("STUCK.TXT")), "new stuck");
    EXPECT_FALSE(exists(in_dest("ZUNO_FR.LNG")));
    EXPECT_EQ(list_files(dest_), (std::vector<std::string>{"LINK.TXT", "STUCK.TXT"}));
    EXPECT_EQ(read_text(target), "outside");
    EXPECT_EQ(GetFileAttributesA(target.c_str()), target_attributes);
    EXPECT_FALSE(touched_outside());
}

// A junction (or a link to a folder) in the place of a folder of an entry's name: the entry is refused with
// the message captioned with its name, nothing is made below the link, and the install is undone. A
// deselected language's file below one is not deleted (a name that begins with the language's tag, such as
// ZUNO_FR.D\OLD.TXT, belongs to it).
TEST_F(FilePlace, LinksToFoldersBelowTheInstallFolderRefuseTheInstall) {
    language_table[2].selected = 0;
    ASSERT_TRUE(CreateDirectoryA(in_dest("REAL").c_str(), nullptr));
    ASSERT_TRUE(write_text(outside_ + "\\OLD.TXT", "elsewhere"));
    ASSERT_NO_FATAL_FAILURE(link("SUB", outside_, true));
    ASSERT_NO_FATAL_FAILURE(link("REAL\\DEEPER", outside_, true));
    ASSERT_NO_FATAL_FAILURE(link("ZUNO_FR.D", outside_, true));
    ASSERT_NO_FATAL_FAILURE(old_file("FIRST.TXT", false));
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
        const auto before = contents(dest_);
        int result = run(stored_archive({stored("FIRST.TXT", "first"), stored(c.entry, "inner"),
                                         stored("LAST.TXT", "last")}));
        if (c.refused) {
            EXPECT_EQ(result, 1);
            std::vector<SeenBox> seen = watcher_.boxes();
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].text, "Cannot install file.");
            EXPECT_EQ(seen[0].caption, c.entry);
            EXPECT_EQ(contents(dest_), before) << "the earlier install is not as it was";
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(watcher_.boxes().empty());
            EXPECT_EQ(read_text(in_dest("FIRST.TXT")), "first");
            EXPECT_EQ(read_text(in_dest("LAST.TXT")), "last");
            ASSERT_TRUE(write_text(in_dest("FIRST.TXT"), "old FIRST.TXT"));
            DeleteFileA(in_dest("LAST.TXT").c_str());
        }
    }
    EXPECT_EQ(list_files(outside_), std::vector<std::string>{"OLD.TXT"});
    EXPECT_EQ(read_text(outside_ + "\\OLD.TXT"), "elsewhere");
    EXPECT_EQ(read_text(in_dest("REAL\\INNER.TXT")), "inner");
    EXPECT_FALSE(touched_outside());
}

// Someone swaps a link to a folder outside in for a folder of the install, or for an earlier file, at any
// moment: one run for every call the install makes, the swap just before it, with links as WINE follows
// them or as Windows shows them. Nothing outside is written or changed, and the install is whole or undone:
// every file has its new bytes or every one its old (where the moved folder took them, handles open on it
// went along).
TEST_F(FilePlace, ALinkSwappedInAtAnyMomentReachesNothingOutside) {
    swap_at_every_call(false);
}
TEST_F(FilePlace, ALinkSwappedInAtAnyMomentReachesNothingOutsideUnderWine) {
    swap_at_every_call(true);
}

void FilePlace::swap_at_every_call(bool wine) {
    const std::vector<NamedFile> earlier = {{"FIRST.TXT", "old first"}, {"SUB\\A.TXT", "old a"},
                                            {"SUB\\DEEP\\B.TXT", "old b"}, {"LAST.TXT", "old last"}};
    const std::vector<NamedFile> product = {{"FIRST.TXT", "new first"}, {"SUB\\A.TXT", "new a"},
                                            {"SUB\\DEEP\\B.TXT", "new b"}, {"SUB\\C.TXT", "new c"},
                                            {"LAST.TXT", "new last"}};
    ASSERT_TRUE(archive_bytes::write_file(setup_, compressed_archive(product)));
    auto lay_out_earlier = [&]() {
        ASSERT_TRUE(renew_dest());
        ASSERT_TRUE(CreateDirectoryA(in_dest("SUB").c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryA(in_dest("SUB\\DEEP").c_str(), nullptr));
        for (const NamedFile& f : earlier)
            ASSERT_TRUE(write_text(in_dest(f.name), f.data));
        win_files::remove_tree(outside_);
        ASSERT_TRUE(CreateDirectoryA(outside_.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryA((outside_ + "\\DEEP").c_str(), nullptr));
        ASSERT_TRUE(write_text(outside_ + "\\A.TXT", "outside a"));
        ASSERT_TRUE(write_text(outside_ + "\\DEEP\\B.TXT", "outside b"));
    };
    // The files as they should be, with what the swap moved under its new name and the placeholder empty.
    auto expected = [&](const std::vector<NamedFile>& files, const std::string& swapped) {
        std::map<std::string, std::string> found;
        for (const NamedFile& f : files) {
            std::string name = f.name;
            if (!swapped.empty() && name.compare(0, swapped.size(), swapped) == 0 &&
                (name.size() == swapped.size() || name[swapped.size()] == '\\'))
                name = swapped + ".moved" + name.substr(swapped.size());
            found[name] = f.data;
        }
        return found;
    };
    auto without_temporaries = [&](std::map<std::string, std::string> files) {
        for (auto it = files.begin(); it != files.end();)
            it = it->first.find('~') != std::string::npos ? files.erase(it) : std::next(it);
        return files;
    };

    int whole = 0, undone = 0, calls = 0;
    for (const std::string swapped : {"SUB", "SUB\\DEEP", "SUB\\A.TXT"}) {
        SCOPED_TRACE(wine ? "links as Wine follows them" : "links as Windows shows them");
        {
            ASSERT_NO_FATAL_FAILURE(lay_out_earlier());
            view_ = windows_view::View();
            view_.follows_always = wine;
            windows_view::Installed installed(&view_);
            ASSERT_EQ(extract_into(setup_, dest_), 0);
            ASSERT_EQ(contents(dest_), expected(product, ""));
            calls = view_.calls;
        }
        const std::string target = swapped == "SUB\\A.TXT" ? outside_ + "\\A.TXT" : outside_;
        for (int at = 0; at < calls; ++at) {
            SCOPED_TRACE(swapped + " swapped before call " + std::to_string(at));
            ASSERT_NO_FATAL_FAILURE(lay_out_earlier());
            watcher_.clear();
            view_ = windows_view::View();
            view_.follows_always = wine;
            bool done = false;
            view_.before_call = [&](int call) {
                if (call == at)
                    done = windows_view::swap_in_link(widen(in_dest(swapped)), widen(target));
            };
            int result;
            {
                windows_view::Installed installed(&view_);
                result = extract_into(setup_, dest_);
            }
            EXPECT_FALSE(touched_outside());
            EXPECT_EQ(read_text(outside_ + "\\A.TXT"), "outside a");
            EXPECT_EQ(read_text(outside_ + "\\DEEP\\B.TXT"), "outside b");
            EXPECT_EQ(list_files(outside_), (std::vector<std::string>{"A.TXT", "DEEP\\B.TXT"}));
            // A file swapped for a link holds either bytes depending on the moment: the rest is compared.
            auto compared = [&](std::map<std::string, std::string> files) {
                files = without_temporaries(files);
                if (swapped == "SUB\\A.TXT") {
                    files.erase(swapped);
                    files.erase(swapped + ".moved");
                }
                return files;
            };
            const auto all = contents(dest_);
            const auto now = compared(all);
            const std::string moved = done ? swapped : "";
            if (result == 0) {
                ++whole;
                EXPECT_EQ(now, compared(expected(product, moved)));
            } else {
                ++undone;
                EXPECT_EQ(result, 1);
                // The undo goes by name from the install folder: what lies in the folder that someone moved
                // away meanwhile is theirs now, whatever of this run's it holds; the rest is as it was.
                auto outside_moved = [&](std::map<std::string, std::string> files) {
                    for (auto it = files.begin(); it != files.end();)
                        it = !moved.empty() && it->first.compare(0, moved.size() + 7, moved + ".moved\\") == 0
                                 ? files.erase(it)
                                 : std::next(it);
                    return files;
                };
                EXPECT_EQ(outside_moved(now), outside_moved(compared(expected(earlier, moved))));
            }
            if (HasFailure())
                return;
        }
    }
    printf("[ figures  ] %d calls; swaps at each: %d installs whole, %d undone\n", calls, whole, undone);
}

}  // namespace
