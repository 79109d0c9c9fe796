// The install sequence's guards: an empty field, a folder too long for the names appended to it, a
// folder that cannot be created.
#include "app_fixture.h"

#include "app/install.h"
#include "app/install_sink.h"
#include "tests/win/registry_sandbox.h"
#include "tests/win/wide_text.h"
#include "tests/win/win_files.h"

namespace {

class InstallSequence : public SetupDialogTest {
protected:
    void SetUp() override {
        // run_install records the folder and the uninstall entry: in this process's own keys, so that tests
        // running beside it see none of it.
        ASSERT_TRUE(registry_.active);
        SetupDialogTest::SetUp();
        // The sequence reads the archive from the module of app_instance. This test program may carry
        // archive-like bytes (the compressor is linked in); a system library surely carries none.
        saved_instance_ = app_instance;
        app_instance = GetModuleHandleA("kernel32.dll");
    }
    void TearDown() override {
        if (saved_instance_)
            app_instance = saved_instance_;
        SetupDialogTest::TearDown();
    }
    // The recorded folder, read wide as the setup writes it (its ASCII names read back the same in UTF-8).
    static std::string read_saved_dir(bool* present) {
        *present = false;
        HKEY key;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Pellamor\\ZUNO", 0, KEY_READ, &key) != ERROR_SUCCESS)
            return "";
        wchar_t text[MAX_PATH + 1] = {};
        DWORD size = MAX_PATH * sizeof(wchar_t);
        *present = RegQueryValueExW(key, L"Dir", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size) == ERROR_SUCCESS;
        RegCloseKey(key);
        return wide_text::utf8(text);
    }
    // A folder text of LENGTH characters under the temporary folder, one long last component.
    static std::string temp_folder_of_length(size_t length) {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);  // ends with a backslash
        std::string folder = temp;
        folder += "zuno-install-";
        while (folder.size() < length)
            folder += 'x';
        folder.resize(length);
        return folder;
    }
    int run_with_folder(const std::string& folder, SeenMessageBox* seen) {
        SetDlgItemTextA(dialog_, ID_FOLDER, folder.c_str());
        int result = -1;
        *seen = with_message_box_answered([&] { result = run_install(dialog_); });
        return result;
    }
    RegistrySandbox registry_;
    HINSTANCE saved_instance_ = nullptr;
};

TEST_F(InstallSequence, EmptyFolderDoesNothing) {
    UiLanguage = UI_ENGLISH;
    SeenMessageBox seen;
    EXPECT_EQ(run_with_folder("", &seen), INSTALL_NO_FOLDER);
    EXPECT_FALSE(seen.seen);
    EXPECT_TRUE(is_shown(dialog_, ID_START_MENU));
    EXPECT_FALSE(is_shown(dialog_, ID_PROGRESS));
}

TEST_F(InstallSequence, LongestFolderLeavesRoomForEveryAppendedName) {
    // The backslash and "UnInst.exe", the longest name, after the folder in 259 characters.
    EXPECT_EQ(max_install_folder_length(), 259 - 1 - 10);
}

TEST_F(InstallSequence, FolderTooLongIsRefusedBeforeAnythingIsTouched) {
    UiLanguage = UI_ENGLISH;
    const size_t too_long[] = {259, static_cast<size_t>(max_install_folder_length()) + 1};
    for (size_t length : too_long) {
        std::string folder = temp_folder_of_length(length);
        SeenMessageBox seen;
        EXPECT_EQ(run_with_folder(folder, &seen), INSTALL_BAD_FOLDER) << length;
        EXPECT_TRUE(seen.seen);
        EXPECT_EQ(seen.text, "Cannot create path.");
        EXPECT_EQ(seen.caption, folder);
        EXPECT_EQ(GetFileAttributesA(folder.c_str()), INVALID_FILE_ATTRIBUTES) << "nothing may be created";
        bool present = false;
        EXPECT_NE(read_saved_dir(&present), folder) << "nothing may be recorded";
        EXPECT_TRUE(is_shown(dialog_, ID_START_MENU));
    }
}

TEST_F(InstallSequence, LongestAllowedFolderGoesOnToTheExtraction) {
    UiLanguage = UI_ENGLISH;
    // With and without a trailing backslash: the backslash is not counted twice.
    const std::string bare = temp_folder_of_length(max_install_folder_length());
    const std::string folders[] = {bare, bare + "\\"};
    for (const std::string& folder : folders) {
        SeenMessageBox seen;
        // The module carries no archive: the extraction fails, after the folder was made, with the message
        // naming the module; a failed install records no folder, and takes back the folder it made.
        EXPECT_EQ(run_with_folder(folder, &seen), INSTALL_NO_ARCHIVE) << folder.size();
        EXPECT_TRUE(seen.seen);
        EXPECT_EQ(seen.text, "Cannot install file.");
        char module[MAX_PATH] = "";
        GetModuleFileNameA(app_instance, module, sizeof module);
        EXPECT_EQ(seen.caption, module);
        EXPECT_EQ(GetFileAttributesA(bare.c_str()), INVALID_FILE_ATTRIBUTES);
        bool present = false;
        EXPECT_NE(read_saved_dir(&present), folder);
        EXPECT_FALSE(is_shown(dialog_, ID_START_MENU));
        EXPECT_TRUE(is_shown(dialog_, ID_PROGRESS));
    }
    RemoveDirectoryA(bare.c_str());
}

// A failed install changes nothing: the folders it made for the install folder go again, innermost first,
// up to the first that was there before it.
TEST_F(InstallSequence, AFailedInstallTakesBackTheFoldersItMade) {
    UiLanguage = UI_ENGLISH;
    const std::string base = temp_folder_of_length(40) + "-" + std::to_string(GetCurrentProcessId());
    for (const char* below : {"", "\\earlier"}) {
        SCOPED_TRACE(below);
        const std::string there = base + below;   // the folder that stands before the run
        win_files::remove_tree(base);
        if (*below) {
            ASSERT_TRUE(CreateDirectoryA(base.c_str(), nullptr) && CreateDirectoryA(there.c_str(), nullptr));
        }
        SeenMessageBox seen;
        EXPECT_EQ(run_with_folder(there + "\\made\\deeper\\ZUNO", &seen), INSTALL_NO_ARCHIVE);
        EXPECT_TRUE(seen.seen);
        EXPECT_EQ(GetFileAttributesA((there + "\\made").c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetFileAttributesA(there.c_str()) != INVALID_FILE_ATTRIBUTES, *below != 0);
    }
    win_files::remove_tree(base);
}

TEST_F(InstallSequence, UncreatableFolderShowsTheMessageOfTheInterfaceLanguage) {
    struct Case {
        int ui;
        const char* text;
    } const cases[] = {{UI_ENGLISH, "Cannot create path."}, {UI_GERMAN, "Kann nicht Verzeichnis erstellen."}};
    for (const Case& c : cases) {
        UiLanguage = c.ui;
        SeenMessageBox seen;
        // A drive that does not exist.
        EXPECT_EQ(run_with_folder("Q:\\no\\such\\drive", &seen), INSTALL_BAD_FOLDER);
        EXPECT_TRUE(seen.seen);
        EXPECT_EQ(seen.text, c.text);
        EXPECT_EQ(seen.caption, "Q:\\no\\such\\drive");
    }
}

// The whole sequence on the demo setup of this program's width: the module of app_instance is that setup,
// so the archive it carries is the sample product.
class InstallDemo : public InstallSequence {
protected:
    void SetUp() override {
        InstallSequence::SetUp();
        demo_ = LoadLibraryA(ORDAVIN_DEMO_SETUP);
        if (!demo_)
            GTEST_SKIP() << "no demo setup at " << ORDAVIN_DEMO_SETUP << " (made by 'make')";
        app_instance = demo_;
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        folder_ = std::string(temp) + "zuno-demo-" + std::to_string(GetCurrentProcessId());
    }
    void TearDown() override {
        win_files::remove_tree(folder_);  // still empty when there was no demo setup
        if (demo_)
            FreeLibrary(demo_);
        InstallSequence::TearDown();
    }
    bool installed(const char* name) {
        return GetFileAttributesA((folder_ + "\\" + name).c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    HMODULE demo_ = nullptr;
    std::string folder_;
};

TEST_F(InstallDemo, InstallsTheChosenLanguagesRecordsThemAndReportsSuccess) {
    UiLanguage = UI_GERMAN;
    select_rows(1, 0, 0);  // Deutsch only
    set_check(dialog_, ID_START_MENU, false);
    set_check(dialog_, ID_DESKTOP_ICON, false);
    SeenMessageBox seen;
    ASSERT_EQ(run_with_folder(folder_, &seen), INSTALL_DONE);

    // The success message is English whatever the interface language.
    EXPECT_TRUE(seen.seen);
    EXPECT_EQ(seen.text, "Ordavin has been successfully installed.");
    EXPECT_EQ(seen.caption, "  Setup ");

    for (const char* name : {"ZUNO.exe", "UnInst.exe", "ZUNORES.DLL", "FILE_ID.DIZ", "ZUNO_DE.HLP", "ZUNO_DE.CHM"})
        EXPECT_TRUE(installed(name)) << name;
    for (const char* name : {"ZUNO_US.HLP", "ZUNO_US.CHM", "ZUNO_FR.LNG", "ZUNO_CA.LNG", "ZUNO_UA.LNG"})
        EXPECT_FALSE(installed(name)) << name;

    char language[16];
    GetPrivateProfileStringA("ZUNO", "Language", "", language, sizeof language, (folder_ + "\\ZUNO.INI").c_str());
    EXPECT_STREQ(language, "DE");

    bool present = false;
    EXPECT_EQ(read_saved_dir(&present), folder_) << "recorded as typed, without a backslash";
    EXPECT_FALSE(is_shown(dialog_, ID_START_MENU));
    EXPECT_FALSE(is_shown(dialog_, ID_DESKTOP_ICON));
    EXPECT_TRUE(is_shown(dialog_, ID_PROGRESS));
    EXPECT_EQ(control_text(dialog_, ID_PROGRESS), "");

    // The uninstall entry names the uninstaller, quoted, with exactly one backslash before it.
    HKEY key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ordavin", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    wchar_t uninstaller[MAX_PATH + 2] = {};
    DWORD size = sizeof uninstaller - sizeof(wchar_t);
    RegQueryValueExW(key, L"UninstallString", nullptr, nullptr, reinterpret_cast<BYTE*>(uninstaller), &size);
    RegCloseKey(key);
    EXPECT_EQ(wide_text::utf8(uninstaller), "\"" + folder_ + "\\UnInst.exe\"");
}

TEST_F(InstallDemo, SecondInstallOverTheFirstDropsDeselectedLanguages) {
    UiLanguage = UI_ENGLISH;
    set_check(dialog_, ID_START_MENU, false);
    set_check(dialog_, ID_DESKTOP_ICON, false);
    select_rows(1, 1, 1);
    SeenMessageBox seen;
    ASSERT_EQ(run_with_folder(folder_ + "\\", &seen), INSTALL_DONE);
    EXPECT_TRUE(installed("ZUNO_FR.LNG"));
    char language[16];
    const std::string ini = folder_ + "\\ZUNO.INI";
    GetPrivateProfileStringA("ZUNO", "Language", "<none>", language, sizeof language, ini.c_str());
    EXPECT_STREQ(language, "<none>") << "three languages and nothing recorded: nothing to write";

    select_rows(0, 1, 0);  // English only now, into the existing folder
    ASSERT_EQ(run_with_folder(folder_, &seen), INSTALL_DONE);
    EXPECT_TRUE(installed("ZUNO_US.HLP"));
    EXPECT_FALSE(installed("ZUNO_DE.HLP"));
    EXPECT_FALSE(installed("ZUNO_FR.LNG"));
    GetPrivateProfileStringA("ZUNO", "Language", "<none>", language, sizeof language, ini.c_str());
    EXPECT_STREQ(language, "US");
}

// ZUNO.INI as Windows shows a link to a file: the handle that FILE_OPEN_REPARSE_POINT opens is the link's
// own, a reparse point (Wine's link is the file it points to, tests/ui/links_test.cpp): nothing is read or
// written through it; the link's name gets a new INI of its own. A plain file keeps its other values.
HandleCalls g_real_calls;
HANDLE g_ini_link = nullptr;
NTSTATUS NTAPI create_ini_link(HANDLE* out, ACCESS_MASK access, OBJECT_ATTRIBUTES* name, IO_STATUS_BLOCK* io,
                               LARGE_INTEGER* size, ULONG attributes, ULONG share, ULONG disposition, ULONG options,
                               void* ea, ULONG ea_size) {
    NTSTATUS status =
        g_real_calls.create(out, access, name, io, size, attributes, share, disposition, options, ea, ea_size);
    const UNICODE_STRING* text = name->ObjectName;
    if (status >= 0 && text->Length == 8 * sizeof(wchar_t) && _wcsnicmp(text->Buffer, L"ZUNO.INI", 8) == 0)
        g_ini_link = *out;
    return status;
}
NTSTATUS NTAPI query_ini_link(HANDLE file, IO_STATUS_BLOCK* io, void* info, ULONG size, FILE_INFORMATION_CLASS kind) {
    NTSTATUS status = g_real_calls.query(file, io, info, size, kind);
    if (status >= 0 && file == g_ini_link && kind == (FILE_INFORMATION_CLASS)35)   // attributes and reparse tag
        ((ULONG*)info)[0] |= FILE_ATTRIBUTE_REPARSE_POINT;
    return status;
}
BOOL WINAPI close_ini_link(HANDLE handle) {
    if (handle == g_ini_link)
        g_ini_link = nullptr;   // the value may come again for another file
    return g_real_calls.close(handle);
}

TEST_F(InstallDemo, LanguageRecordIsNotReadThroughALink) {
    UiLanguage = UI_ENGLISH;
    select_rows(0, 1, 0);  // English alone: its tag is recorded
    set_check(dialog_, ID_START_MENU, false);
    set_check(dialog_, ID_DESKTOP_ICON, false);
    ASSERT_TRUE(CreateDirectoryA(folder_.c_str(), nullptr));
    const std::string ini = folder_ + "\\ZUNO.INI";
    for (bool link : {true, false}) {
        SCOPED_TRACE(link ? "a link" : "a file");
        ASSERT_TRUE(WritePrivateProfileStringA("ZUNO", "Language", "xx", ini.c_str()));
        ASSERT_TRUE(WritePrivateProfileStringA("ZUNO", "Window", "1", ini.c_str()));
        HandleCalls saved = handle_calls;
        g_real_calls = saved;
        g_ini_link = nullptr;
        if (link) {
            handle_calls.create = create_ini_link;
            handle_calls.query = query_ini_link;
            handle_calls.close = close_ini_link;
        }
        SeenMessageBox seen;
        EXPECT_EQ(run_with_folder(folder_, &seen), INSTALL_DONE);
        handle_calls = saved;
        char text[16];
        GetPrivateProfileStringA("ZUNO", "Language", "", text, sizeof text, ini.c_str());
        EXPECT_STREQ(text, "US");
        GetPrivateProfileStringA("ZUNO", "Window", "<none>", text, sizeof text, ini.c_str());
        EXPECT_STREQ(text, link ? "<none>" : "1");
    }
}

}  // namespace
