// An installed product checked and mended from the setup's own archive (/VERIFY, /REPAIR), and removed by
// its uninstaller exactly as the install's record lists it.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/dialog_ids.h"
#include "tests/ui/setup_bytes.h"
#include "tests/ui/setup_command_line.h"
#include "tests/ui/setup_session.h"
#include "tests/win/win_files.h"

namespace ui {
namespace {

// What a file is beyond its bytes: a file put back anew gets another number or time.
struct Identity {
    uint64_t number = 0;
    uint64_t written = 0;
    std::string bytes;
    bool operator==(const Identity& o) const {
        return number == o.number && written == o.written && bytes == o.bytes;
    }
};

std::map<std::string, Identity> identities(const std::string& folder) {
    std::map<std::string, Identity> found;
    for (const std::string& name : win_files::list_files(folder)) {
        const std::string path = folder + "\\" + name;
        HANDLE file = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        BY_HANDLE_FILE_INFORMATION info{};
        if (file == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(file, &info)) {
            ADD_FAILURE() << "cannot read " << path;
        } else {
            Identity& id = found[upper(name)];
            id.number = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
            id.written = (uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
            id.bytes = win_files::read_text(path);
        }
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
    }
    return found;
}

std::string product_file(const std::string& name) {
    return win_files::read_text(win_files::windows_path(product_dir() + "/" + name));
}

using Repair = SetupCommandLine;

// The whole round as an administrator meets it: a damaged and a missing file are named by /VERIFY and put
// back by /REPAIR, alone; a damaged setup repairs nothing; the uninstaller then removes every file the
// install recorded and keeps the user's.
TEST_F(Repair, VerifyNamesWhatDiffersRepairPutsBackThoseAloneAndTheUninstallerKeepsTheUsersFile) {
    const std::string install = folder_ + "\\Ordavin";
    const std::string options = " /LOG=" + log_ + " /D=" + install;
    expect_run("/S /VERIFY" + options, kFolderFailed);   // nothing installed there yet
    // Deutsch alone: the install writes ZUNO.INI, and the repair takes the packages from the record.
    expect_run("/S /LANG=DE /D=" + install, kInstalled);
    ASSERT_TRUE(win_files::exists(install + "\\ZUNO.FILES")) << "the install leaves its record";
    const auto whole = identities(install);
    expect_run("/S /VERIFY" + options, kInstalled);
    EXPECT_TRUE(logged(read_lines(log_), "differs").empty());

    // A file damaged in place, one deleted, one the user added.
    std::string damaged = product_file("ZUNORES.DLL");
    damaged[damaged.size() / 2] ^= 0x20;
    ASSERT_TRUE(win_files::write_text(install + "\\ZUNORES.DLL", damaged));
    ASSERT_TRUE(DeleteFileA((install + "\\FILE_ID.DIZ").c_str()));
    ASSERT_TRUE(win_files::write_text(install + "\\notes.txt", "the user's own"));
    const auto before_repair = identities(install);

    DeleteFileA(log_.c_str());
    expect_run("/S /VERIFY" + options, kDiffers);
    EXPECT_EQ(logged(read_lines(log_), "differs"), (std::set<std::string>{"FILE_ID.DIZ", "ZUNORES.DLL"}));
    EXPECT_EQ(identities(install), before_repair) << "verifying writes nothing";

    // A setup whose data of the damaged file is itself damaged puts nothing back.
    Bytes setup;
    ASSERT_TRUE(read_bytes(setup_exe(), &setup));
    ArchiveMap map;
    ASSERT_TRUE(map_archive(setup, &map));
    for (const Entry& entry : map.entries)
        if (upper(entry.name) == "ZUNORES.DLL")
            setup[(entry.data + entry.end) / 2] ^= 0x08;
    const std::string damaged_setup = folder_ + "\\damaged.exe";
    ASSERT_TRUE(write_bytes(damaged_setup, setup));
    expect_run("/S /REPAIR" + options, kFileFailed, nullptr, damaged_setup);
    EXPECT_EQ(identities(install), before_repair) << "a failed repair leaves the folder as it was";

    // What lies beside the files is made again when missing.
    ASSERT_TRUE(DeleteFileA((install + "\\ZUNO.INI").c_str()));
    ASSERT_TRUE(DeleteFileA(group_shortcut_path().c_str()));
    DeleteFileA(log_.c_str());
    expect_run("/S /REPAIR" + options, kInstalled);
    EXPECT_EQ(win_files::read_text(install + "\\ZUNO.INI"), whole.at("ZUNO.INI").bytes);
    EXPECT_TRUE(path_exists(group_shortcut_path()));
    const auto repaired = identities(install);
    for (const auto& file : before_repair) {
        SCOPED_TRACE(file.first);
        if (file.first == "ZUNORES.DLL" || file.first == "ZUNO.FILES" || file.first == "ZUNO.INI")
            continue;
        ASSERT_TRUE(repaired.count(file.first));
        EXPECT_TRUE(repaired.at(file.first) == file.second) << "a whole file is rewritten";
    }
    for (const char* name : {"ZUNORES.DLL", "FILE_ID.DIZ"}) {
        ASSERT_TRUE(repaired.count(name)) << name;
        EXPECT_EQ(repaired.at(name).bytes, whole.at(name).bytes) << name;
    }
    expect_run("/S /VERIFY" + options, kInstalled);

    // The uninstaller takes every recorded file, ZUNO.INI and the record, and the user's file stays.
    std::string command = "\"" + install + "\\UnInst.exe\" /Y";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, folder_.c_str(), &startup,
                               &process));
    CloseHandle(process.hThread);
    ASSERT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    EXPECT_EQ(code, 0u);
    // Its own file goes last, removed by its copy once it has ended.
    std::vector<std::string> left;
    for (int i = 0; i < 200; ++i) {
        left = win_files::list_tree(install);
        if (left.size() == 1)
            break;
        Sleep(50);
    }
    EXPECT_EQ(left, std::vector<std::string>{"notes.txt"});
    EXPECT_FALSE(reg_key_exists(HKEY_LOCAL_MACHINE, kUninstallKey));
    EXPECT_FALSE(path_exists(group_shortcut_path()));
}

// The dialog offers a repair, unchecked (OK still installs), while its folder holds the product.
TEST_F(Repair, TheDialogOffersARepairOnlyWhileItsFolderHoldsTheProduct) {
    const std::string install = folder_ + "\\Ordavin";
    dialog_ = start();
    ASSERT_NE(dialog_, nullptr);
    type_text(dialog_, ID_FOLDER, install);
    EXPECT_FALSE(is_visible(dialog_, ID_REPAIR)) << "nothing installed there yet";

    expect_run("/S /LANG=ALL /D=" + install, kInstalled);
    type_text(dialog_, ID_FOLDER, folder_);
    EXPECT_FALSE(is_visible(dialog_, ID_REPAIR)) << "another folder";
    type_text(dialog_, ID_FOLDER, install);
    EXPECT_TRUE(is_visible(dialog_, ID_REPAIR));
    EXPECT_FALSE(is_checked(dialog_, ID_REPAIR));
}

// Without /S the verdict of /VERIFY is a message box (in the system's language), and nothing is written.
TEST_F(Repair, WithoutSilentTheVerdictIsAMessage) {
    const std::string install = folder_ + "\\Ordavin";
    expect_run("/S /LANG=ALL /D=" + install, kInstalled);
    const struct {
        bool damage;
        const char* text;
        Icon icon;
    } cases[] = {{false, "Ordavin is whole: every file matches this setup.", Icon::information},
                 {true, "Files of Ordavin differ from this setup. Choose Repair in its dialog, or run it with /REPAIR.",
                  Icon::warning}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.damage) {
            ASSERT_TRUE(DeleteFileA((install + "\\FILE_ID.DIZ").c_str()));
        }
        std::string error;
        ASSERT_TRUE(start_program(wide_text(setup_exe()), nullptr, &process_, &error,
                                  wide_text("/VERIFY /D=" + install)))
            << error;
        HWND box = wait_for_window(process_.pid, kDialogClass, kSetupTitle, kStartTimeout);
        ASSERT_TRUE(box) << "no message";
        settle(box);
        EXPECT_EQ(GetDlgItem(box, ID_FOLDER), nullptr) << "the setup dialog instead of the verdict";
        MessageBoxSeen seen = read_message_box(box);
        EXPECT_EQ(seen.text, c.text);
        EXPECT_EQ(seen.icon, c.icon);
        ASSERT_TRUE(answer_message_box(seen));
        EXPECT_EQ(exit_code(), 0);
    }
    EXPECT_FALSE(path_exists(install + "\\FILE_ID.DIZ")) << "verifying put nothing back";
}

}  // namespace
}  // namespace ui
