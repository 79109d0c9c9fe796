// The sample product that the demo setups carry: its program answers the setup's closing, and its
// uninstaller removes what the setup made and nothing else.
#include "app_fixture.h"

#include <shlobj.h>
#include <stdio.h>

#include "app/dialog.h"
#include "tests/win/wide_text.h"
#include "tests/win/win_files.h"

namespace {

using win_files::exists;
using win_files::windows_path;

// Opens in binary mode so the "\r\n" line ends reach the file as written; if the file cannot be
// opened, the assertion returns from this function and nothing is written.
void write_text(const std::string& path, const char* text) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fputs(text, f);
    fclose(f);
}

// Each test gets a folder in the temp path holding copies of the sample's program, uninstaller and
// resource DLL; start runs one of them there.
class SampleProduct : public ::testing::Test {
protected:
    void SetUp() override {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        // The process id keeps test processes that run at the same time apart. Because the result
        // of CreateDirectoryA is not checked, a folder left by an earlier run of the same id is
        // reused, and the copies below overwrite its files.
        folder_ = std::string(temp) + "zuno-sample-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(folder_.c_str(), nullptr);
        for (const char* name : {"ZUNO.exe", "UnInst.exe", "ZUNORES.DLL"})
            ASSERT_TRUE(CopyFileA(windows_path(std::string(ORDAVIN_SAMPLE_DIR) + "/" + name).c_str(),
                                  (folder_ + "\\" + name).c_str(), FALSE))
                << name;
    }
    void TearDown() override { win_files::remove_tree(folder_); }
    // Quotes the program's path so that spaces in the temp path stay one argument; the arguments
    // follow after a space. Returns the process handle, which the caller must close, or null when
    // the process could not start.
    HANDLE start(const char* program, const char* arguments) {
        std::string command = "\"" + folder_ + "\\" + program + "\" " + arguments;
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process;
        // The command line goes in as writable memory because CreateProcess may change that
        // buffer.
        if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, folder_.c_str(), &startup,
                            &process))
            return nullptr;
        CloseHandle(process.hThread);
        return process.hProcess;
    }
    std::string folder_;
};

TEST_F(SampleProduct, ProgramShowsItsLanguageAndEndsWhenTheSetupClosesIt) {
    // The INI is written before the start so that the program finds the language at once; its
    // title must then show "FR".
    write_text(folder_ + "\\ZUNO.INI", "[ZUNO]\r\nLanguage=FR\r\n");
    // A class of its own, so that setups run by other tests at the same time leave this window alone.
    const std::string window_class = "ZUNO_SAMPLE_" + std::to_string(GetCurrentProcessId());
    HANDLE process = start("ZUNO.exe", ("/class " + window_class).c_str());
    ASSERT_NE(process, nullptr);
    // The window may come only after the program is idle, so the class is polled 200 times at 50
    // ms, about 10 seconds more.
    WaitForInputIdle(process, 20000);
    HWND window = nullptr;
    for (int i = 0; i < 200 && !window; ++i) {
        window = FindWindowA(window_class.c_str(), nullptr);
        if (!window)
            Sleep(50);
    }
    ASSERT_NE(window, nullptr) << "no window of class " << window_class;
    char title[64];
    GetWindowTextA(window, title, sizeof title);
    EXPECT_STREQ(title, "Ordavin [FR]");

    // After the setup's closing, the product must end on its own within 20 seconds, with exit code
    // 0.
    EXPECT_EQ(close_running_product(window_class.c_str(), 20, 2000), 0);
    EXPECT_EQ(WaitForSingleObject(process, 20000), WAIT_OBJECT_0) << "the product must end";
    // Starts at 1 so that a failed GetExitCodeProcess fails the check below rather than passing.
    DWORD code = 1;
    GetExitCodeProcess(process, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(process);
}

// TRUE asks the system to create the folder if it is missing; on failure the zeroed buffer gives
// an empty string.
std::string special_folder(int id) {
    char path[MAX_PATH] = {};
    SHGetSpecialFolderPathA(nullptr, path, id, TRUE);
    return path;
}

std::wstring sample_uninstaller() {
    return wide_text::from_utf8(windows_path(std::string(ORDAVIN_SAMPLE_DIR) + "/UnInst.exe"));
}

// A folder of the uninstaller's own, in wide text: its name may lie outside the system's code page.
class SampleUninstaller : public ::testing::Test {
protected:
    // The inner folder's name has Greek and Cyrillic letters, so every path to it must stay in
    // wide text. The uninstaller is copied into that folder, which it must later remove.
    void SetUp() override {
        base_ = wide_text::temp_folder() + L"zuno-uninst-" + wide_text::unique_suffix();
        folder_ = base_ + L"\\\u03a9\u043c\u0435\u0433\u0430 Ordavin";
        ASSERT_TRUE(CreateDirectoryW(base_.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
        ASSERT_TRUE(CopyFileW(sample_uninstaller().c_str(), (folder_ + L"\\UnInst.exe").c_str(), FALSE));
    }
    // Waits up to 100 × 50 ms, 5 seconds, for the uninstaller's own file to go before removing the
    // tree, so that the cleanup does not race its last step.
    void TearDown() override {
        for (int i = 0; i < 100 && GetFileAttributesW((folder_ + L"\\UnInst.exe").c_str()) != INVALID_FILE_ATTRIBUTES;
             ++i)
            Sleep(50);   // the finisher's last step
        win_files::remove_tree(wide_text::utf8(base_));
    }
    void put(const std::wstring& name, const char* text) {
        const std::wstring path = folder_ + L"\\" + name;
        // Creates each folder on the way. For "DOCS\DEEP\a.txt" the search starts past folder_ and
        // its separator, finds the backslashes after DOCS and DEEP, and makes folder_\DOCS, then
        // folder_\DOCS\DEEP; a failure for a folder that exists is ignored.
        for (size_t at = path.find(L'\\', folder_.size() + 1); at != std::wstring::npos; at = path.find(L'\\', at + 1))
            CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << wide_text::utf8(path);
        DWORD put = 0;
        WriteFile(file, text, (DWORD)strlen(text), &put, nullptr);
        CloseHandle(file);
    }
    bool here(const std::wstring& name) {
        return GetFileAttributesW((folder_ + L"\\" + name).c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    void write_record(const std::string& lines) {
        // A fixed three-line head, then the caller's tab-separated lines; names in them are UTF-8,
        // as the outside path in the second test is.
        put(L"ZUNO.FILES", ("ordavin install record 1\nlanguages\tDE US\nshortcuts\t1\t1\n" + lines).c_str());
    }
    // Runs the uninstaller with /Y; its exit code.
    DWORD uninstall() {
        // The working folder is base_, not folder_, so that the uninstaller does not hold the
        // folder it must delete. Returns 99 when the process cannot start and 98 when it has not
        // ended within 60 seconds.
        std::wstring command = L"\"" + folder_ + L"\\UnInst.exe\" /Y";
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process;
        if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, base_.c_str(), &startup,
                            &process))
            return 99;
        CloseHandle(process.hThread);
        DWORD code = 98;
        if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0)
            GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hProcess);
        return code;
    }
    // Whether NAME goes within some seconds: the uninstaller's own file and folder go after it has ended.
    bool goes(const std::wstring& path) {
        // Polls 200 times at 50 ms, about 10 seconds.
        for (int i = 0; i < 200; ++i) {
            if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
                return true;
            Sleep(50);
        }
        return false;
    }
    std::wstring base_, folder_;
};

// Every file and folder of the record goes, read-only ones and those named outside the code page too, then
// the shortcuts, the entries and, emptied, the folder itself.
TEST_F(SampleUninstaller, RemovesEveryRecordedFileAndFolderThenTheShortcutsTheEntriesAndTheFolder) {
    // ZUNO.INI is not in the record below, yet it too must be gone afterwards.
    const wchar_t* files[] = {L"ZUNO.exe", L"ZUNORES.DLL", L"ZUNO.INI", L"DOCS\\\u03a9mega.txt", L"DOCS\\DEEP\\a.txt",
                              L"DATA\\b.txt"};
    for (const wchar_t* name : files)
        put(name, "x");
    // A read-only file, which the uninstaller must still remove.
    SetFileAttributesW((folder_ + L"\\DATA\\b.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    write_record("file\t1\t00000000\tZUNO.exe\nfile\t1\t00000000\tZUNORES.DLL\nfile\t28672\t00000000\tUnInst.exe\n"
                 "folder\tDOCS\nfile\t1\t00000000\tDOCS\\\xce\xa9mega.txt\nfolder\tDOCS\\DEEP\n"
                 "file\t1\t00000000\tDOCS\\DEEP\\a.txt\nfolder\tDATA\nfile\t1\t00000000\tDATA\\b.txt\n");

    // What the setup leaves outside the folder: shortcuts and registry entries.
    std::string group = special_folder(CSIDL_COMMON_PROGRAMS) + "\\ZUNO";
    CreateDirectoryA(group.c_str(), nullptr);
    write_text(group + "\\Ordavin.lnk", "link");
    std::string desktop_link = special_folder(CSIDL_DESKTOPDIRECTORY) + "\\Ordavin.lnk";
    write_text(desktop_link, "link");
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Pellamor\\ZUNO", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    // The size 5 counts the four characters of "C:\x" and the closing null.
    RegSetValueExA(key, "Dir", 0, REG_SZ, reinterpret_cast<const BYTE*>("C:\\x"), 5);
    RegCloseKey(key);
    const char uninstall_key[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ordavin";
    // Creating a key under HKEY_LOCAL_MACHINE can fail without administrator rights; its removal
    // is then not checked.
    bool machine_key = RegCreateKeyExA(HKEY_LOCAL_MACHINE, uninstall_key, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                                       nullptr) == ERROR_SUCCESS;
    if (machine_key)
        RegCloseKey(key);

    EXPECT_EQ(uninstall(), 0u);
    // The uninstaller goes after it has ended, so the folder must be waited for rather than tested
    // at once.
    EXPECT_TRUE(goes(folder_)) << "the emptied folder goes, the uninstaller last";
    for (const wchar_t* name : files)
        EXPECT_FALSE(here(name)) << wide_text::utf8(name);
    EXPECT_FALSE(exists(group + "\\Ordavin.lnk"));
    EXPECT_FALSE(exists(group)) << "the emptied group goes too";
    EXPECT_FALSE(exists(desktop_link));
    EXPECT_NE(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Pellamor\\ZUNO", 0, KEY_READ, &key), ERROR_SUCCESS);
    if (machine_key) {
        EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, uninstall_key, 0, KEY_READ, &key), ERROR_SUCCESS);
    }
}

// What the user added stays, and the folders that hold it. A record that others changed reaches nothing
// outside the folder, whatever its names say: a climb out, a full path, a link to a folder outside; and a
// record that is no record removes no file at all.
TEST_F(SampleUninstaller, KeepsTheUsersFilesAndAForgedRecordReachesNothingOutside) {
    // A folder beside the install's own, whose files the forged names below point at.
    const std::wstring outside = base_ + L"\\outside";
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((outside + L"\\SUB").c_str(), nullptr));
    const std::wstring victim = outside + L"\\victim.txt", victim_below = outside + L"\\SUB\\victim.txt";
    for (const std::wstring& path : {victim, victim_below}) {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
    }
    const std::string unix_outside = win_files::unix_name_under_wine(outside);
    const std::string unix_folder = win_files::unix_name_under_wine(folder_);
    // Only under Wine, with Unix names for both folders and a successful ln, is LINK made inside
    // the install folder; the wait ends when LINK is seen there.
    bool linked = !unix_outside.empty() && !unix_folder.empty() &&
                  win_files::run_unix_program("/bin/ln", {"-s", unix_outside, unix_folder + "/LINK"},
                                              [&] { return here(L"LINK"); });
    // Apart from ZUNO.exe and DOCS\a.txt, these files are the user's: not in the record, or, like
    // notes.txt, named only on a line whose size field is "bad".
    for (const wchar_t* name : {L"ZUNO.exe", L"DOCS\\a.txt", L"DOCS\\mine.txt", L"notes.txt", L"ZUNO_XX.LNG"})
        put(name, "x");
    const std::string outside_utf8 = wide_text::utf8(outside);
    // The forged lines climb out with "..", name a full path outside, climb from within DOCS, name
    // an outside folder, go through LINK, and name the device CON.
    write_record("file\t1\t00000000\tZUNO.exe\nfolder\tDOCS\nfile\t1\t00000000\tDOCS\\a.txt\n"
                 "file\t1\t00000000\t..\\outside\\victim.txt\nfile\t1\t00000000\t" + outside_utf8 + "\\victim.txt\n"
                 "file\t1\t00000000\tDOCS\\..\\..\\outside\\victim.txt\nfolder\t..\\outside\\SUB\n"
                 "folder\tLINK\nfile\t1\t00000000\tLINK\\victim.txt\nfile\t1\t00000000\tLINK\\SUB\\victim.txt\n"
                 "folder\tLINK\\SUB\nfile\tbad\t00000000\tnotes.txt\nfile\t1\t00000000\tCON\n");

    EXPECT_EQ(uninstall(), 0u);
    // Only the uninstaller's file is awaited: the folder stays because the user's files remain in
    // it.
    EXPECT_TRUE(goes(folder_ + L"\\UnInst.exe"));
    EXPECT_FALSE(here(L"ZUNO.exe"));
    EXPECT_FALSE(here(L"DOCS\\a.txt"));
    EXPECT_FALSE(here(L"ZUNO.FILES"));
    for (const wchar_t* name : {L"DOCS\\mine.txt", L"notes.txt", L"ZUNO_XX.LNG"})
        EXPECT_TRUE(here(name)) << wide_text::utf8(name);
    EXPECT_TRUE(GetFileAttributesW(victim.c_str()) != INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(GetFileAttributesW(victim_below.c_str()) != INVALID_FILE_ATTRIBUTES);
    if (linked) {
        EXPECT_TRUE(here(L"LINK")) << "a link is none of the install's folders";
    }

    // No record, or one that is none: the files stay, and so does the uninstaller.
    for (const char* text : {"", "ordavin install record 2\nfile\t1\t00000000\tnotes.txt\n"}) {
        SCOPED_TRACE(text);
        put(L"ZUNO.FILES", text);
        // The uninstaller is copied back before each run because the earlier run removed it.
        ASSERT_TRUE(CopyFileW(sample_uninstaller().c_str(), (folder_ + L"\\UnInst.exe").c_str(), FALSE));
        // Exit code 2 for a record that is not accepted, and nothing is removed, the uninstaller
        // included.
        EXPECT_EQ(uninstall(), 2u);
        EXPECT_TRUE(here(L"notes.txt"));
        EXPECT_TRUE(here(L"UnInst.exe"));
    }
    // Skipping comes last so that every other check has run before the link case is reported as
    // not tried.
    if (!linked)
        GTEST_SKIP() << "no Unix link could be made: the link case was not tried";
}

}  // namespace
