// The journal of the placement: a run that was killed is undone or finished by the next one into the folder,
// also when that one is killed in turn, any number of times; and whatever someone else put under the
// journal's name, or wrote into a journal, steers nothing.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "system/placement.h"
#include "tests/win/cut_calls.h"
#include "tests/win/win_files.h"
#include "tests/win/windows_view.h"

namespace {

using win_files::exists;
using win_files::list_files;
using win_files::read_text;
using win_files::write_text;

typedef std::map<std::string, std::string> Contents;

class PlacementJournal : public ::testing::Test {
protected:
    void SetUp() override {
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        root_ = std::string(temp) + "ordavin-journal-" + std::to_string(GetCurrentProcessId()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        win_files::remove_tree(root_);
        folder_ = root_ + "\\dest";
        records_ = root_ + "\\records";
        ASSERT_TRUE(CreateDirectoryA(root_.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryA(records_.c_str(), nullptr));
        ASSERT_NO_FATAL_FAILURE(lay_out_earlier());
    }
    void TearDown() override { win_files::remove_tree(root_); }

    // The earlier install: A.TXT, SUB\B.TXT (read-only), GONE.TXT.
    void lay_out_earlier() {
        win_files::remove_tree(folder_);
        ASSERT_TRUE(CreateDirectoryA(folder_.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryA((folder_ + "\\SUB").c_str(), nullptr));
        ASSERT_TRUE(write_text(folder_ + "\\A.TXT", "old a"));
        ASSERT_TRUE(write_text(folder_ + "\\SUB\\B.TXT", "old b"));
        ASSERT_TRUE(SetFileAttributesA((folder_ + "\\SUB\\B.TXT").c_str(), FILE_ATTRIBUTE_READONLY));
        ASSERT_TRUE(write_text(folder_ + "\\GONE.TXT", "old gone"));
    }
    static std::wstring wide(const std::string& text) {
        wchar_t out[MAX_PATH];
        MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, out, MAX_PATH);
        return out;
    }
    Contents contents() const {
        Contents found;
        for (const std::string& name : list_files(folder_))
            found[name] = read_text(folder_ + "\\" + name);
        return found;
    }
    int begin(Placement* p, Recovery* recovery) {
        return placement_begin(p, wide(folder_).c_str(), wide(records_).c_str(), recovery);
    }
    void put(Placement* p, const wchar_t* name, const std::string& data) {
        HANDLE file = nullptr;
        ASSERT_EQ(placement_create(p, name, &file), PLACE_OK);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(file, data.data(), (DWORD)data.size(), &written, nullptr));
        ASSERT_EQ(placement_put(p, file, nullptr, FILE_ATTRIBUTE_ARCHIVE), PLACE_OK);
    }
    // The run ends as a killed process's would: its handles go, nothing else happens.
    static void killed(Placement* p) {
        for (uint32_t i = 0; i < p->kept_count; ++i)
            CloseHandle(p->kept_files[i]);
        walk_chain_close(&p->chain);
        CloseHandle(p->journal.file);
        CloseHandle(p->journal.record);
        CloseHandle(p->folder);
    }
    // A reinstall that puts new A.TXT and SUB\B.TXT and a new SUB\NEW\C.TXT, removes GONE.TXT, and is
    // left as it stands before its end (COMMITTED: after every file was in place), with one more file
    // being written.
    void reinstall(Placement* p, bool committed) {
        Recovery recovery;
        ASSERT_EQ(begin(p, &recovery), PLACE_OK);
        ASSERT_NO_FATAL_FAILURE(put(p, L"A.TXT", "new a"));
        ASSERT_NO_FATAL_FAILURE(put(p, L"SUB\\B.TXT", "new b"));
        ASSERT_NO_FATAL_FAILURE(put(p, L"SUB\\NEW\\C.TXT", "new c"));
        bool removed = false;
        ASSERT_EQ(placement_remove(p, L"GONE.TXT", &removed), PLACE_OK);
        ASSERT_TRUE(removed);
        if (committed) {
            ASSERT_EQ(placement_commit(p), PLACE_OK);
        } else {
            HANDLE cut = nullptr;
            ASSERT_EQ(placement_create(p, L"D.TXT", &cut), PLACE_OK);
            CloseHandle(cut);
        }
    }
    void killed_reinstall(bool committed) {
        Placement p;
        ASSERT_NO_FATAL_FAILURE(reinstall(&p, committed));
        killed(&p);
    }
    // The next run into the folder, which changes nothing of its own.
    Recovery next_run() {
        Placement p;
        Recovery recovery = {};
        EXPECT_EQ(begin(&p, &recovery), PLACE_OK);
        placement_undo(&p);
        return recovery;
    }
    std::vector<std::string> records() const { return list_files(records_); }

    static const Contents& earlier() {
        static const Contents files = {{"A.TXT", "old a"}, {"SUB\\B.TXT", "old b"}, {"GONE.TXT", "old gone"}};
        return files;
    }
    static const Contents& product() {
        static const Contents files = {{"A.TXT", "new a"}, {"SUB\\B.TXT", "new b"}, {"SUB\\NEW\\C.TXT", "new c"}};
        return files;
    }
    std::string root_, folder_, records_;
};

TEST_F(PlacementJournal, AKilledInstallIsUndoneOrFinishedByTheNextRun) {
    const DWORD read_only = GetFileAttributesA((folder_ + "\\SUB\\B.TXT").c_str());
    ASSERT_TRUE(read_only & FILE_ATTRIBUTE_READONLY);
    ASSERT_NO_FATAL_FAILURE(killed_reinstall(false));
    Recovery recovery = next_run();
    EXPECT_EQ(recovery.found, RECOVERY_UNDONE);
    EXPECT_EQ(recovery.ignored, 0u);
    EXPECT_EQ(recovery.unproven, JOURNAL_NAME_FREE);
    EXPECT_EQ(contents(), earlier()) << "the earlier install is not back, or a temporary or the journal is left";
    EXPECT_EQ(win_files::list_tree(folder_),
              (std::vector<std::string>{"A.TXT", "GONE.TXT", "SUB\\", "SUB\\B.TXT"}));
    EXPECT_EQ(GetFileAttributesA((folder_ + "\\SUB\\B.TXT").c_str()), read_only);

    ASSERT_NO_FATAL_FAILURE(killed_reinstall(true));
    recovery = next_run();
    EXPECT_EQ(recovery.found, RECOVERY_FINISHED);
    EXPECT_EQ(contents(), product());
    EXPECT_EQ(next_run().found, RECOVERY_NONE);
    EXPECT_TRUE(records().empty()) << "a run that ended leaves its record";
}

// Killed at any call of the undo or the finish, its own or the next run's, and run again: the folder ends
// as it would have after a replay that was not cut. (A step made once finds nothing to act on the second
// time: the undo that put an earlier file back does not take the file for the new one it replaced.)
TEST_F(PlacementJournal, AReplayCutOffAtAnyCallAndRunAgainEndsAsAnUncutOne) {
    int sweeps = 0;
    for (bool committed : {false, true}) {
        const Contents& expected = committed ? product() : earlier();
        for (bool own_end : {true, false}) {
            SCOPED_TRACE(std::string(committed ? "finish" : "undo") +
                         (own_end ? " of the run itself" : " of the next run"));
            // The reinstall as it stands before the replay, then the replay cut at call AT (-1: not cut);
            // the number of calls it made.
            auto replay = [&](int at) {
                lay_out_earlier();
                Placement p;
                if (own_end)
                    reinstall(&p, committed);
                else
                    killed_reinstall(committed);
                cut_calls::Cut cut;
                cut.at = at;
                cut_calls::Installed installed(&cut);
                if (own_end) {
                    committed ? placement_finish(&p) : placement_undo(&p);
                } else {
                    Placement next;
                    Recovery recovery;
                    if (begin(&next, &recovery) == PLACE_OK)
                        placement_undo(&next);
                }
                return cut.calls;
            };
            const int calls = replay(-1);
            ASSERT_FALSE(HasFailure());
            // A run's own finish deletes what it moved aside through the handles it kept: fewer calls.
            ASSERT_GT(calls, own_end && committed ? 10 : 20);
            EXPECT_EQ(contents(), expected) << "the replay that was not cut";
            for (int at = 0; at < calls; ++at) {
                SCOPED_TRACE("cut at call " + std::to_string(at) + " of " + std::to_string(calls));
                replay(at);
                ASSERT_FALSE(HasFailure());
                Recovery recovery = next_run();
                EXPECT_EQ(contents(), expected);
                EXPECT_EQ(recovery.ignored, 0u);
                EXPECT_TRUE(records().empty());
                EXPECT_EQ(GetFileAttributesA((folder_ + "\\SUB\\NEW").c_str()),
                          committed ? (DWORD)FILE_ATTRIBUTE_DIRECTORY : INVALID_FILE_ATTRIBUTES);
                ++sweeps;
                if (HasFailure())
                    return;
            }
        }
    }
    printf("[ figures  ] %d replays cut off and run again\n", sweeps);
}

// What stands under the journal's name without this account's record is never read, followed or deleted
// through: a journal someone forged (naming their own files as the setup's), a folder, a second name of a
// file outside. The install goes on with a journal of its own, and the log can tell what it found.
TEST_F(PlacementJournal, WhatStandsAtTheJournalsNameWithoutProofSteersNothing) {
    const std::string victim = root_ + "\\victim.txt";
    const std::string forged =
        "ordavin setup journal 2\taaaaaaaaaaaaaaaa\n"
        "aside\tA.TXT\t~0000beef\t0000000000000001\taaaaaaaaaaaaaaaa\n"
        "placed\tSUB\\B.TXT\tSUB\\~12345678\t0000000000000002\taaaaaaaaaaaaaaaa\n"
        "ordavin setup journal 1\naside A.TXT|~0000beef\nplaced SUB\\B.TXT|SUB\\~12345678\nfolder SUB\n";
    const struct {
        const char* what;
        int unproven;
    } cases[] = {
        {"a forged journal", JOURNAL_NAME_REPLACED},
        {"a forged journal, committed", JOURNAL_NAME_REPLACED},
        {"a folder", JOURNAL_NAME_LEFT},
        {"a second name of a file outside", JOURNAL_NAME_REPLACED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(lay_out_earlier());
        ASSERT_TRUE(write_text(victim, "keep"));
        ASSERT_TRUE(write_text(folder_ + "\\~0000beef", "the user's own"));
        const std::string journal = folder_ + "\\~setup.journal";
        const std::string what = c.what;
        if (what == "a folder") {
            ASSERT_TRUE(CreateDirectoryA(journal.c_str(), nullptr));
            ASSERT_TRUE(write_text(journal + "\\inside.txt", "theirs"));
        } else if (what == "a second name of a file outside") {
            ASSERT_TRUE(CreateHardLinkA(journal.c_str(), victim.c_str(), nullptr));
        } else {
            ASSERT_TRUE(write_text(journal, forged + (what == "a forged journal" ? "" : "commit\n")));
        }
        Placement p;
        Recovery recovery;
        ASSERT_EQ(begin(&p, &recovery), PLACE_OK);
        EXPECT_EQ(recovery.found, RECOVERY_NONE);
        EXPECT_EQ(recovery.unproven, c.unproven);
        ASSERT_NO_FATAL_FAILURE(put(&p, L"A.TXT", "new a"));
        placement_undo(&p);
        EXPECT_EQ(read_text(victim), "keep");
        EXPECT_EQ(read_text(folder_ + "\\~0000beef"), "the user's own");
        EXPECT_EQ(read_text(folder_ + "\\A.TXT"), "old a");
        EXPECT_EQ(read_text(folder_ + "\\SUB\\B.TXT"), "old b");
        if (what == "a folder") {
            EXPECT_EQ(read_text(journal + "\\inside.txt"), "theirs");
            win_files::remove_tree(journal);
        } else {
            EXPECT_FALSE(exists(journal)) << "this run's journal is left";
        }
        DeleteFileA((folder_ + "\\~0000beef").c_str());
        EXPECT_EQ(contents(), earlier());
        EXPECT_TRUE(records().empty());
    }
}

// A journal line changed after it was written (a name, a number) fails its tag: it and every line after it
// are left alone; the lines before are carried out.
TEST_F(PlacementJournal, ALineThatFailsItsTagEndsWhatIsCarriedOut) {
    ASSERT_NO_FATAL_FAILURE(killed_reinstall(false));
    std::string journal = read_text(folder_ + "\\~setup.journal");
    const size_t placed_c = journal.find("placed\tSUB\\NEW\\C.TXT");
    ASSERT_NE(placed_c, std::string::npos) << journal;
    journal[placed_c + 11] = 'X';   // NEW -> XEW
    ASSERT_TRUE(write_text(folder_ + "\\~setup.journal", journal));
    const Recovery recovery = next_run();
    EXPECT_EQ(recovery.found, RECOVERY_UNDONE);
    EXPECT_GT(recovery.ignored, 3u);
    // The lines of A.TXT and B.TXT came before: put back. C.TXT's and after: as the killed run left them,
    // GONE.TXT moved aside under a temporary's name.
    const Contents found = contents();
    EXPECT_EQ(found.at("A.TXT"), "old a");
    EXPECT_EQ(found.at("SUB\\B.TXT"), "old b");
    EXPECT_EQ(found.at("SUB\\NEW\\C.TXT"), "new c");
    EXPECT_EQ(found.count("GONE.TXT"), 0u);
}

// A folder the killed run made, swapped for a link to an empty folder outside before the next run undoes it
// (as Windows shows a link, and as Wine follows one): nothing below the link is deleted, nor the folder it
// leads to; what the run put there stays with the folder that was moved.
TEST_F(PlacementJournal, AnUndoFollowsNoLinkSwappedInForAFolderItMade) {
    const std::string outside = root_ + "\\outside";
    for (bool wine : {false, true}) {
        SCOPED_TRACE(wine ? "links as Wine follows them" : "links as Windows shows them");
        win_files::remove_tree(outside);
        ASSERT_TRUE(CreateDirectoryA(outside.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryA((outside + "\\empty").c_str(), nullptr));
        ASSERT_TRUE(write_text(outside + "\\C.TXT", "outside c"));
        ASSERT_NO_FATAL_FAILURE(lay_out_earlier());
        ASSERT_NO_FATAL_FAILURE(killed_reinstall(false));
        windows_view::View view;
        view.follows_always = wine;
        Recovery recovery;
        {
            windows_view::Installed installed(&view);
            ASSERT_TRUE(windows_view::swap_in_link(windows_view::widen(folder_ + "\\SUB\\NEW"),
                                                   windows_view::widen(outside)));
            recovery = next_run();
        }
        EXPECT_EQ(recovery.found, RECOVERY_UNDONE);
        EXPECT_EQ(read_text(outside + "\\C.TXT"), "outside c");
        EXPECT_TRUE(exists(outside + "\\empty"));
        EXPECT_EQ(read_text(folder_ + "\\SUB\\NEW.moved\\C.TXT"), "new c") << "what was moved is not the setup's now";
        EXPECT_EQ(read_text(folder_ + "\\A.TXT"), "old a");
        for (const std::wstring& path : view.written)
            EXPECT_EQ(path.find(L"outside"), std::wstring::npos);
    }
}

// The account's record is its lock on the folder while a run lasts: a second run is told the folder is
// busy. A record whose folder is gone, or holds no journal of its, goes with the next run anywhere.
TEST_F(PlacementJournal, TheRecordLocksTheFolderAndGoesWithItsFolder) {
    Placement first, second;
    Recovery recovery;
    ASSERT_EQ(begin(&first, &recovery), PLACE_OK);
    EXPECT_EQ(begin(&second, &recovery), PLACE_BUSY);
    placement_undo(&first);
    ASSERT_EQ(begin(&second, &recovery), PLACE_OK);
    placement_undo(&second);

    // Two killed runs: one folder then removed, the other's journal removed.
    const std::string other = root_ + "\\other";
    ASSERT_TRUE(CreateDirectoryA(other.c_str(), nullptr));
    for (const std::string& folder : {folder_, other}) {
        Placement p;
        ASSERT_EQ(placement_begin(&p, wide(folder).c_str(), wide(records_).c_str(), &recovery), PLACE_OK);
        killed(&p);
    }
    ASSERT_EQ(records().size(), 2u);
    win_files::remove_tree(other);
    ASSERT_TRUE(DeleteFileA((folder_ + "\\~setup.journal").c_str()));
    const std::string third = root_ + "\\third";
    ASSERT_TRUE(CreateDirectoryA(third.c_str(), nullptr));
    Placement p;
    ASSERT_EQ(placement_begin(&p, wide(third).c_str(), wide(records_).c_str(), &recovery), PLACE_OK);
    EXPECT_EQ(records().size(), 1u) << "only the run's own record is left";
    placement_undo(&p);
    EXPECT_TRUE(records().empty());
    EXPECT_EQ(contents(), earlier());
}

}  // namespace
