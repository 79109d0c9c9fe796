// The install folder: the per-user record and the proposal from it or from the programs folder.
#include <gtest/gtest.h>
#include <windows.h>
#include <stdio.h>
#include <string.h>
#include <string>

#include "app/languages.h"
#include "archive/name_policy.h"
#include "registry_sandbox.h"
#include "system/install_dir.h"
#include "system/paths.h"
#include "tests/win/saved_languages.h"
#include "tests/win/wide_text.h"
#include "tests/win/win_files.h"

namespace {

using wide_text::utf8;

// "Программы": a folder name no Western code page holds.
const wchar_t kCyrillicName[] = L"\x041F\x0440\x043E\x0433\x0440\x0430\x043C\x043C\x044B";

const char user_key[] = "Software\\Pellamor\\ZUNO";
const char machine_key[] = "Software\\Microsoft\\Windows\\CurrentVersion";

struct StoredValue {
    bool found = false;
    DWORD type = 0;
    DWORD length = 0;
    std::wstring text;
};

StoredValue read_dir() {
    StoredValue result;
    result.found = RegistrySandbox::read_stored(HKEY_CURRENT_USER, user_key, L"Dir", &result.type, &result.length,
                                                &result.text);
    return result;
}

class InstallDirRegistry : public ::testing::Test {
protected:
    RegistrySandbox sandbox;
    SavedLanguages saved_languages;
    void SetUp() override {
        ASSERT_TRUE(sandbox.active) << "cannot redirect the registry roots of this process";
        strcpy(file_prefix, "ZUNO");  // as the dialog has cut it by then
        for (LanguageEntry* row = language_table; row->code; row++)
            row->selected = 1;
    }
    static bool all_rows_at_default() {
        for (LanguageEntry* row = language_table; row->code; row++)
            if (row->selected != 1)
                return false;
        return true;
    }
    std::wstring proposal() {
        wchar_t out[PATH_SIZE + 16];
        wmemset(out, L'#', PATH_SIZE + 16);
        default_install_dir(out, detect_installed_languages);
        EXPECT_EQ(out[PATH_SIZE], L'#') << "nothing written past the path buffer";
        return out;
    }
};

TEST_F(InstallDirRegistry, SaveWritesTheTextWithoutTerminatorAndSetsTheClassOnce) {
    save_install_dir(L"C:\\Program Files\\ZUNO");
    StoredValue first = read_dir();
    ASSERT_TRUE(first.found);
    EXPECT_EQ(first.type, (DWORD)REG_SZ);
    EXPECT_EQ(RegistrySandbox::without_added_terminator(first.text), L"C:\\Program Files\\ZUNO")
        << "21 characters, the only zero after them is the registry's own";
    EXPECT_EQ(RegistrySandbox::key_class(HKEY_CURRENT_USER, user_key), L"C:\\Program Files\\ZUNO")
        << "the folder text is the new key's class";

    const std::wstring later[] = {L"D:\\Apps\\", std::wstring(L"D:\\") + kCyrillicName};
    for (const std::wstring& folder : later) {
        save_install_dir(folder.c_str());
        StoredValue stored = read_dir();
        ASSERT_TRUE(stored.found);
        EXPECT_EQ(stored.type, (DWORD)REG_SZ);
        EXPECT_EQ(RegistrySandbox::without_added_terminator(stored.text), folder)
            << "kept exactly as typed, every character: " << utf8(folder);
        EXPECT_EQ(RegistrySandbox::key_class(HKEY_CURRENT_USER, user_key), L"C:\\Program Files\\ZUNO")
            << "an existing key keeps its class";
    }
}

TEST_F(InstallDirRegistry, ARecordedFolderIsProposedAsItIsAndItsLanguagesDetected) {
    const std::wstring root = wide_text::temp_folder() + L"ord_dir_" + wide_text::unique_suffix();
    ASSERT_TRUE(CreateDirectoryW(root.c_str(), NULL));
    // A plain name, and one that only wide text keeps: read back as "?" it would name no folder.
    const std::wstring folders[] = {root + L"\\plain", root + L"\\" + kCyrillicName};
    for (const std::wstring& folder : folders) {
        SCOPED_TRACE(utf8(folder));
        for (LanguageEntry* row = language_table; row->code; row++)
            row->selected = 1;
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), NULL));
        HANDLE help = CreateFileW((folder + L"\\ZUNO_US.HLP").c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, NULL);
        ASSERT_NE(help, INVALID_HANDLE_VALUE);
        CloseHandle(help);

        save_install_dir(folder.c_str());  // stored without a terminator
        ASSERT_TRUE(
            RegistrySandbox::set_text(HKEY_LOCAL_MACHINE, machine_key, "ProgramFilesDir", "C:\\Program Files"));
        std::wstring proposed = proposal();

        EXPECT_EQ(proposed, folder) << "no \\ZUNO appended to a recorded folder";
        ASSERT_STREQ(language_table[1].code, "_US");
        EXPECT_EQ(language_table[0].selected, 0) << "no German help file";
        EXPECT_NE(language_table[1].selected, 0) << "the English help file marks its row";
    }
    win_files::remove_tree(utf8(root));  // an ASCII name: the same in any page
}

TEST_F(InstallDirRegistry, WithoutARecordTheProgramsFolderGetsZuno) {
    ASSERT_TRUE(RegistrySandbox::set_text(HKEY_LOCAL_MACHINE, machine_key, "ProgramFilesDir", "C:\\Program Files"));
    EXPECT_EQ(proposal(), L"C:\\Program Files\\ZUNO");
    EXPECT_TRUE(all_rows_at_default()) << "the language table keeps its defaults";

    save_install_dir(L"");  // an empty record counts as none
    EXPECT_EQ(proposal(), L"C:\\Program Files\\ZUNO");
    EXPECT_TRUE(all_rows_at_default());

    ASSERT_TRUE(RegistrySandbox::set_text(HKEY_LOCAL_MACHINE, machine_key, "ProgramFilesDir", "E:\\Progs\\"));
    EXPECT_EQ(proposal(), L"E:\\Progs\\ZUNO") << "no second backslash";

    wchar_t out[PATH_SIZE];
    program_files_dir(out);
    EXPECT_STREQ(out, L"E:\\Progs\\");

    // What a 32-bit setup on 64-bit Windows reads: the longest folder it proposes, for which mksetup build
    // keeps names short enough (with the backslash the driver adds).
    ASSERT_TRUE(RegistrySandbox::set_text(HKEY_LOCAL_MACHINE, machine_key, "ProgramFilesDir",
                                          "C:\\Program Files (x86)"));
    std::wstring longest = proposal();
    EXPECT_EQ(longest, L"C:\\Program Files (x86)\\ZUNO");
    EXPECT_EQ(longest.size() + 1, (size_t)LONGEST_DEFAULT_FOLDER);
}

TEST_F(InstallDirRegistry, ARecordFillingTheWholeBufferCountsAsAbsent) {
    ASSERT_TRUE(RegistrySandbox::set_text(HKEY_LOCAL_MACHINE, machine_key, "ProgramFilesDir", "C:\\Program Files"));
    std::wstring long_dir = L"C:\\" + std::wstring(PATH_SIZE - 3, L'd');  // 260 characters, no room for a zero
    save_install_dir(long_dir.c_str());
    EXPECT_EQ(proposal(), L"C:\\Program Files\\ZUNO");
    EXPECT_TRUE(all_rows_at_default());

    long_dir.resize(PATH_SIZE - 1);  // 259 characters stored without a terminator: fits, is used
    save_install_dir(long_dir.c_str());
    EXPECT_EQ(proposal(), long_dir);
}

// Folder names of the Windows-folder fallback, computed from the Windows folder of this prefix.
std::wstring windows_drive_folder(const wchar_t* name) {
    wchar_t windows[PATH_SIZE];
    GetWindowsDirectoryW(windows, PATH_SIZE);
    parent_dir(windows);
    add_separator(windows);
    return std::wstring(windows) + name;
}

TEST_F(InstallDirRegistry, WithoutProgramsFolderTheWindowsDriveIsUsed) {
    // One test body on purpose: it creates and removes the shared "Programme" folder.
    std::wstring programme = windows_drive_folder(L"Programme");
    std::wstring program_files = windows_drive_folder(L"Program Files");
    ASSERT_NE(file_exists(programme.c_str()), 0) << utf8(programme) << " is left over from another run";

    EXPECT_EQ(proposal(), program_files + L"\\ZUNO") << "no ProgramFilesDir at all";

    // A programs folder too long to take "\ZUNO" is passed over rather than cut.
    std::string long_programs = "C:\\" + std::string(254, 'p');
    ASSERT_TRUE(RegistrySandbox::set_text(HKEY_LOCAL_MACHINE, machine_key, "ProgramFilesDir", long_programs.c_str()));
    EXPECT_EQ(proposal(), program_files + L"\\ZUNO");

    ASSERT_TRUE(CreateDirectoryW(programme.c_str(), NULL));
    std::wstring with_programme = proposal();
    RemoveDirectoryW(programme.c_str());
    EXPECT_EQ(with_programme, programme + L"\\ZUNO") << "the German name wins when it exists";
}

}  // namespace
