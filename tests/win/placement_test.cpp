// The journal of the placement: a run that was killed is undone or finished by the next one into the folder,
// and a journal someone else wrote there steers nothing outside it.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "system/placement.h"
#include "tests/win/win_files.h"

namespace {

using win_files::list_files;
using win_files::read_text;
using win_files::write_text;

class PlacementJournal : public ::testing::Test {
protected:
    void SetUp() override {
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        root_ = std::string(temp) + "ordavin-journal-" + std::to_string(GetCurrentProcessId()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        win_files::remove_tree(root_);
        folder_ = root_ + "\\dest";
        ASSERT_TRUE(CreateDirectoryA(root_.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryA(folder_.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryA((folder_ + "\\SUB").c_str(), nullptr));
        ASSERT_TRUE(write_text(folder_ + "\\A.TXT", "old a"));
        ASSERT_TRUE(write_text(folder_ + "\\SUB\\B.TXT", "old b"));
    }
    void TearDown() override { win_files::remove_tree(root_); }

    std::wstring wide(const std::string& text) {
        wchar_t out[MAX_PATH];
        MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, out, MAX_PATH);
        return out;
    }
    std::map<std::string, std::string> contents() {
        std::map<std::string, std::string> found;
        for (const std::string& name : list_files(folder_))
            found[name] = read_text(folder_ + "\\" + name);
        return found;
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
        for (int i = 0; i < p->chain_depth; ++i)
            CloseHandle(p->chain[i]);
        CloseHandle(p->journal);
        CloseHandle(p->folder);
    }
    // An install that put new A.TXT and SUB\B.TXT and a new SUB\NEW\C.TXT, removed nothing, and was killed
    // before (or, with COMMITTED, after) every file was in place.
    void interrupted_install(bool committed) {
        Placement p;
        Recovery recovery;
        ASSERT_EQ(placement_begin(&p, wide(folder_).c_str(), &recovery), PLACE_OK);
        ASSERT_NO_FATAL_FAILURE(put(&p, L"A.TXT", "new a"));
        ASSERT_NO_FATAL_FAILURE(put(&p, L"SUB\\B.TXT", "new b"));
        ASSERT_NO_FATAL_FAILURE(put(&p, L"SUB\\NEW\\C.TXT", "new c"));
        HANDLE cut = nullptr;   // and one file being written when the kill came
        ASSERT_EQ(placement_create(&p, L"D.TXT", &cut), PLACE_OK);
        CloseHandle(cut);
        if (committed) {
            ASSERT_EQ(placement_commit(&p), PLACE_OK);
        }
        killed(&p);
    }
    Recovery next_run() {
        Placement p;
        Recovery recovery = {};
        EXPECT_EQ(placement_begin(&p, wide(folder_).c_str(), &recovery), PLACE_OK);
        placement_undo(&p);   // this run changes nothing of its own
        return recovery;
    }
    std::string root_, folder_;
};

TEST_F(PlacementJournal, AKilledInstallIsUndoneOrFinishedByTheNextRun) {
    const std::map<std::string, std::string> earlier = contents();
    ASSERT_NO_FATAL_FAILURE(interrupted_install(false));
    Recovery recovery = next_run();
    EXPECT_EQ(recovery.found, RECOVERY_UNDONE);
    EXPECT_EQ(recovery.ignored, 0u);
    EXPECT_EQ(contents(), earlier) << "the earlier install is not back, or a temporary or the journal is left";
    EXPECT_EQ(win_files::list_tree(folder_), (std::vector<std::string>{"A.TXT", "SUB\\", "SUB\\B.TXT"}));

    ASSERT_NO_FATAL_FAILURE(interrupted_install(true));
    recovery = next_run();
    EXPECT_EQ(recovery.found, RECOVERY_FINISHED);
    EXPECT_EQ(contents(), (std::map<std::string, std::string>{
                              {"A.TXT", "new a"}, {"SUB\\B.TXT", "new b"}, {"SUB\\NEW\\C.TXT", "new c"}}));
    EXPECT_EQ(next_run().found, RECOVERY_NONE);
}

// A journal written by someone who may write the folder: names outside it, names that are no temporaries of
// the setup's, damaged lines and a second name of a file outside are left alone, counted, and reach nothing.
TEST_F(PlacementJournal, AForgedJournalReachesNothingOutside) {
    const std::string victim = root_ + "\\victim.txt";
    ASSERT_TRUE(write_text(victim, "keep"));
    ASSERT_TRUE(CreateHardLinkA((folder_ + "\\~0badf00d").c_str(), victim.c_str(), nullptr));
    const std::string lines[] = {
        "placed ..\\victim.txt|~12345678",
        "temp ..\\victim.txt",
        "placed C:\\victim.txt|~12345678",
        "temp A.TXT",                            // no temporary of the setup's
        "aside A.TXT|SUB\\~12345678",            // its temporary lies in another folder
        "folder \xff\xfe",                       // no UTF-8
        "placed A.TXT",                          // one name where two belong
        "commit extra",
    };
    const struct {
        bool committed;
        int found;
    } runs[] = {{false, RECOVERY_UNDONE}, {true, RECOVERY_FINISHED}};
    for (const auto& run : runs) {
        SCOPED_TRACE(run.committed ? "committed" : "not committed");
        std::string journal = "ordavin setup journal 1\n";
        for (const std::string& line : lines)
            journal += line + "\n";
        // A hard link to the victim, under a temporary's name: finishing deletes the name, never the file.
        journal += "aside B2.TXT|~0badf00d\n";
        if (run.committed)
            journal += "commit\n";
        ASSERT_TRUE(write_text(folder_ + "\\~setup.journal", journal));
        Recovery recovery = next_run();
        EXPECT_EQ(recovery.found, run.found);
        EXPECT_EQ(recovery.ignored, 8u);
        EXPECT_EQ(read_text(victim), "keep");
        EXPECT_EQ(read_text(folder_ + "\\A.TXT"), "old a");
        EXPECT_FALSE(win_files::exists(folder_ + "\\~setup.journal"));
    }
}

// A journal that is a second name of a file outside is not read, only its name removed.
TEST_F(PlacementJournal, AJournalWithASecondNameIsNotReplayed) {
    const std::string victim = root_ + "\\victim.txt";
    ASSERT_TRUE(write_text(victim, "ordavin setup journal 1\nplaced A.TXT|~12345678\n"));
    ASSERT_TRUE(CreateHardLinkA((folder_ + "\\~setup.journal").c_str(), victim.c_str(), nullptr));
    Recovery recovery = next_run();
    EXPECT_EQ(recovery.found, RECOVERY_NONE);
    EXPECT_EQ(recovery.ignored, 1u);
    EXPECT_EQ(read_text(folder_ + "\\A.TXT"), "old a");
    EXPECT_EQ(read_text(victim), "ordavin setup journal 1\nplaced A.TXT|~12345678\n");
    EXPECT_FALSE(win_files::exists(folder_ + "\\~setup.journal"));
}

}  // namespace
