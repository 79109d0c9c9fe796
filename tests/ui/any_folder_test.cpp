// Folders and profiles whose names the system's ANSI code page cannot hold (Cyrillic and Chinese on an
// English system): the install folder from /D=, typed into the field or chosen in the browser, the profile
// folders the shortcuts go into, and what the setup records about them, all read back in wide text. A
// shortcut that cannot be made is a failure that the log, the exit code and the dialog name.
#include <gtest/gtest.h>
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <shlobj.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/ui/setup_session.h"
#include "tests/win/wide_text.h"

namespace ui {
namespace {

using wide_text::from_utf8;
using wide_text::utf8;

const DWORD kRunTimeout = 120000;   // one unattended install, start to end
const char kDone[] = "done: Ordavin has been successfully installed.";
enum { kInstalled = 0, kShortcutFailed = 5 };   // exit codes of an unattended install, as docs/unattended-install.md lists them

const wchar_t kCyrillic[] = L"\u041f\u0440\u043e\u0433\u0440\u0430\u043c\u043c\u044b";   // "Programmy"
const wchar_t kChinese[] = L"\u8f6f\u4ef6";                                                  // "software"
const wchar_t kShellFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
const wchar_t kShellFolderCache[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

bool exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A string value in wide text; VIEW selects the registry view (0: this program's own).
std::wstring reg_text(HKEY root, const wchar_t* key_name, const wchar_t* value, REGSAM view = 0) {
    HKEY key;
    if (RegOpenKeyExW(root, key_name, 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return L"<no key>";
    wchar_t buffer[1024] = L"";
    DWORD size = sizeof buffer - sizeof buffer[0];
    LONG status = RegQueryValueExW(key, value, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? std::wstring(buffer) : L"<no value>";
}

struct WideShortcut {
    bool loaded = false;
    std::wstring target;
    std::wstring working_dir;
};

WideShortcut read_wide_shortcut(const std::wstring& path) {
    WideShortcut out;
    HRESULT init = CoInitialize(nullptr);
    IShellLinkW* link = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link)))) {
        IPersistFile* file = nullptr;
        if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
            if (SUCCEEDED(file->Load(path.c_str(), STGM_READ))) {
                // The target as the shell resolves it, from the item list the shortcut keeps (Wine writes its
                // path string in the ANSI code page, where a Cyrillic name is lost; Windows keeps both).
                wchar_t text[MAX_PATH] = L"";
                LPITEMIDLIST items = nullptr;
                if (SUCCEEDED(link->GetIDList(&items)) && items) {
                    SHGetPathFromIDListW(items, text);
                    CoTaskMemFree(items);
                }
                out.target = text;
                text[0] = L'\0';
                link->GetWorkingDirectory(text, MAX_PATH);
                out.working_dir = text;
                out.loaded = true;
            }
            file->Release();
        }
        link->Release();
    }
    if (SUCCEEDED(init))
        CoUninitialize();
    return out;
}

std::wstring wide_special_folder(int csidl) {
    wchar_t path[MAX_PATH] = L"";
    return SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path) == S_OK ? path : L"";
}

std::vector<std::string> read_lines(const std::wstring& path) {
    std::vector<std::string> lines;
    std::ifstream in(path.c_str(), std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool has_line(const std::vector<std::string>& lines, const std::string& wanted) {
    for (const std::string& line : lines)
        if (line == wanted)
            return true;
    return false;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += "\n  " + line;
    return text;
}

std::wstring window_wide_text(HWND window) {
    wchar_t text[1024] = L"";
    DWORD_PTR result = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_NORMAL, 10000, &result);
    return text;
}

void set_field(HWND dialog, int id, const std::wstring& text) {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_NORMAL,
                        10000, &result);
}

// The folder browser, a dialog of the setup's owned by its main dialog that is no message box.
HWND wait_for_browser(HWND owner, DWORD timeout_ms) {
    struct Search {
        HWND owner;
        HWND found;
    } search = {owner, nullptr};
    for (DWORD begin = GetTickCount(); GetTickCount() - begin < timeout_ms; Sleep(50)) {
        EnumWindows(
            [](HWND window, LPARAM param) -> BOOL {
                Search* s = reinterpret_cast<Search*>(param);
                char cls[16] = "";
                GetClassNameA(window, cls, sizeof cls);
                if (GetWindow(window, GW_OWNER) == s->owner && IsWindowVisible(window) &&
                    std::string(cls) == "#32770" && FindWindowExA(window, nullptr, "SysTreeView32", nullptr)) {
                    s->found = window;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        if (search.found)
            return search.found;
    }
    return nullptr;
}

class AnyFolder : public SetupSession {
protected:
    void SetUp() override {
        SetupSession::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(make_own_folder());
        base_ = from_utf8(folder_);
        log_ = base_ + L"\\setup.log";
    }

    void TearDown() override {
        // The profile folders back as they were, before anything else runs in this prefix.
        for (auto it = moved_.rbegin(); it != moved_.rend(); ++it) {
            HKEY key;
            if (RegOpenKeyExW(it->root, it->key.c_str(), 0, KEY_SET_VALUE | it->view, &key) != ERROR_SUCCESS)
                continue;
            if (it->had_value)
                RegSetValueExW(key, it->value.c_str(), 0, it->type, reinterpret_cast<const BYTE*>(it->old.c_str()),
                               DWORD((it->old.size() + 1) * sizeof(wchar_t)));
            else
                RegDeleteValueW(key, it->value.c_str());
            RegCloseKey(key);
        }
        moved_.clear();
        SetupSession::TearDown();
    }

    // Points the shell folder VALUE (of HKCU or HKLM, in both registry views) at PATH until the test ends.
    void move_shell_folder(HKEY root, const wchar_t* value, const std::wstring& path) {
        for (REGSAM view : {REGSAM(KEY_WOW64_64KEY), REGSAM(KEY_WOW64_32KEY)})
            for (const wchar_t* key_name : {kShellFolders, kShellFolderCache}) {
                HKEY key;
                ASSERT_EQ(RegCreateKeyExW(root, key_name, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE | view,
                                          nullptr, &key, nullptr),
                          ERROR_SUCCESS);
                Moved record{root, key_name, value, view, false, REG_SZ, L""};
                wchar_t old[1024] = L"";
                DWORD size = sizeof old - sizeof old[0], type = 0;
                if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(old), &size) ==
                    ERROR_SUCCESS) {
                    record.had_value = true;
                    record.type = type;
                    record.old = old;
                }
                moved_.push_back(record);
                EXPECT_EQ(RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                                         DWORD((path.size() + 1) * sizeof(wchar_t))),
                          ERROR_SUCCESS);
                RegCloseKey(key);
            }
    }

    // Runs the setup with ARGUMENTS (wide: they may hold any character) and returns its exit code, -1 when it
    // still ran at the timeout (a window that waits for somebody).
    long run(const std::wstring& arguments) {
        std::string error;
        close_process(process_);
        if (!start_program(wide_text(setup_exe()), nullptr, &process_, &error, arguments)) {
            ADD_FAILURE() << error;
            return -1;
        }
        return wait_for_exit(process_, kRunTimeout);
    }

    // Every product file of a full install is in FOLDER.
    void expect_product_in(const std::wstring& folder) {
        for (const std::string& name : expected_files({true, true, true}))
            EXPECT_TRUE(exists(folder + L"\\" + from_utf8(name))) << name << " is missing in " << utf8(folder);
    }

    struct Moved {
        HKEY root;
        std::wstring key, value;
        REGSAM view;
        bool had_value;
        DWORD type;
        std::wstring old;
    };
    std::vector<Moved> moved_;
    std::wstring base_;   // this test's folder
    std::wstring log_;
};

TEST_F(AnyFolder, UnattendedIntoCyrillicAndChineseFoldersRecordsAndLinksThemInWideText) {
    const std::wstring group = wide_special_folder(CSIDL_COMMON_PROGRAMS) + L"\\ZUNO\\Ordavin.lnk";
    const std::wstring desktop = wide_special_folder(CSIDL_DESKTOPDIRECTORY) + L"\\Ordavin.lnk";
    for (const wchar_t* name : {kCyrillic, kChinese}) {
        const std::wstring folder = base_ + L"\\" + name + L"\\Ordavin";
        SCOPED_TRACE(utf8(folder));
        reset_install_state();
        const std::wstring log = base_ + L"\\" + name + L".log";   // the log's own name outside the page too
        ASSERT_EQ(run(L"/S /LOG=" + log + L" /D=" + folder), kInstalled);
        expect_product_in(folder);

        EXPECT_EQ(reg_text(HKEY_CURRENT_USER, L"Software\\Pellamor\\ZUNO", L"Dir"), folder);
        const wchar_t* uninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ordavin";
        EXPECT_EQ(reg_text(HKEY_LOCAL_MACHINE, uninstall, L"InstallLocation", setup_registry_view()), folder + L"\\");
        EXPECT_EQ(reg_text(HKEY_LOCAL_MACHINE, uninstall, L"UninstallString", setup_registry_view()),
                  L"\"" + folder + L"\\UnInst.exe\"");
        EXPECT_EQ(reg_text(HKEY_LOCAL_MACHINE, uninstall, L"DisplayIcon", setup_registry_view()),
                  folder + L"\\ZUNO.exe");
        for (const std::wstring& path : {group, desktop}) {
            WideShortcut link = read_wide_shortcut(path);
            ASSERT_TRUE(link.loaded) << utf8(path);
            EXPECT_EQ(link.target, folder + L"\\ZUNO.exe") << utf8(path);
            EXPECT_EQ(link.working_dir, folder) << utf8(path);
        }
        const std::vector<std::string> lines = read_lines(log);
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(has_line(lines, "setup Ordavin 1.10 into " + utf8(folder))) << joined(lines);
        EXPECT_TRUE(has_line(lines, "made desktop shortcut " + utf8(desktop))) << joined(lines);
        EXPECT_EQ(lines.back(), kDone);
    }
}

TEST_F(AnyFolder, ShortcutsGoIntoProfileFoldersOutsideTheCodePage) {
    const std::wstring desktop = base_ + L"\\" + kCyrillic + L"\\\u0420\u0430\u0431\u043e\u0447\u0438\u0439 "
                                 L"\u0441\u0442\u043e\u043b";
    const std::wstring programs = base_ + L"\\" + kChinese + L"\\\u7a0b\u5e8f";
    for (const std::wstring& folder : {desktop, programs}) {
        CreateDirectoryW(folder.substr(0, folder.rfind(L'\\')).c_str(), nullptr);
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << utf8(folder);
    }
    ASSERT_NO_FATAL_FAILURE(move_shell_folder(HKEY_CURRENT_USER, L"Desktop", desktop));
    ASSERT_NO_FATAL_FAILURE(move_shell_folder(HKEY_LOCAL_MACHINE, L"Common Programs", programs));
    if (wide_special_folder(CSIDL_DESKTOPDIRECTORY) != desktop ||
        wide_special_folder(CSIDL_COMMON_PROGRAMS) != programs)
        GTEST_SKIP() << "the shell does not take its folders from the registry here";

    const std::wstring folder = base_ + L"\\Ordavin";
    ASSERT_EQ(run(L"/S /LOG=" + log_ + L" /D=" + folder), kInstalled) << joined(read_lines(log_));
    for (const std::wstring& path : {programs + L"\\ZUNO\\Ordavin.lnk", desktop + L"\\Ordavin.lnk"}) {
        WideShortcut link = read_wide_shortcut(path);
        ASSERT_TRUE(link.loaded) << "no shortcut " << utf8(path) << joined(read_lines(log_));
        EXPECT_EQ(link.target, folder + L"\\ZUNO.exe");
    }
    EXPECT_TRUE(has_line(read_lines(log_), "made Start-menu shortcut " + utf8(programs + L"\\ZUNO\\Ordavin.lnk")))
        << joined(read_lines(log_));
}

// The desktop shortcut's name is held by a folder: the shell cannot write it. The files, the Start-menu
// shortcut and the records are made all the same; the failure is named.
TEST_F(AnyFolder, AShortcutThatCannotBeMadeIsAFailureTheLogTheExitCodeAndTheDialogName) {
    const std::wstring desktop = base_ + L"\\" + kCyrillic;
    const std::wstring blocked = desktop + L"\\Ordavin.lnk";
    ASSERT_TRUE(CreateDirectoryW(desktop.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(blocked.c_str(), nullptr));
    ASSERT_NO_FATAL_FAILURE(move_shell_folder(HKEY_CURRENT_USER, L"Desktop", desktop));
    if (wide_special_folder(CSIDL_DESKTOPDIRECTORY) != desktop)
        GTEST_SKIP() << "the shell does not take its folders from the registry here";

    const std::wstring folder = base_ + L"\\Silent";
    EXPECT_EQ(run(L"/S /LOG=" + log_ + L" /D=" + folder), kShortcutFailed);
    expect_product_in(folder);
    const std::vector<std::string> lines = read_lines(log_);
    const std::string failed = "failed desktop shortcut " + utf8(blocked) + ": the shell could not write the shortcut";
    EXPECT_TRUE(has_line(lines, failed)) << joined(lines);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), kDone) << "the files are installed";
    EXPECT_TRUE(read_wide_shortcut(wide_special_folder(CSIDL_COMMON_PROGRAMS) + L"\\ZUNO\\Ordavin.lnk").loaded);
    EXPECT_EQ(reg_text(HKEY_CURRENT_USER, L"Software\\Pellamor\\ZUNO", L"Dir"), folder);

    // With the dialog: a warning naming the shortcut, then the success message, and the dialog ends.
    reset_install_state();
    ASSERT_TRUE(start());
    type_text(dialog_, ID_FOLDER, folder_ + "\\Dialog");
    MessageBoxSeen box = press_ok_for_message();
    ASSERT_TRUE(box.window);
    EXPECT_EQ(box.text, "Cannot create the shortcut.");
    EXPECT_EQ(window_wide_text(box.window), blocked);
    EXPECT_EQ(box.icon, Icon::warning);
    ASSERT_TRUE(answer_message_box(box));
    MessageBoxSeen done;
    ASSERT_TRUE(wait_for_message_box(dialog_, kInstallTimeout, &done));
    EXPECT_EQ(done.text, "Ordavin has been successfully installed.");
    ASSERT_TRUE(answer_message_box(done));
    EXPECT_EQ(exit_code(), 0);
}

// Typed, not set: a dialog made by the ANSI call turns each typed character into the code page's, and what
// it lacks into '?'. The characters go in as a keyboard sends them (SendInput with KEYEVENTF_UNICODE).
TEST_F(AnyFolder, AFolderTypedIntoTheFieldKeepsItsCharacters) {
    const std::wstring folder = base_ + L"\\" + kCyrillic + L"\\" + kChinese;
    ASSERT_TRUE(start());
    set_field(dialog_, ID_FOLDER, L"");
    HWND field = GetDlgItem(dialog_, ID_FOLDER);
    SetForegroundWindow(dialog_);
    std::vector<INPUT> keys;
    for (wchar_t c : folder)
        for (DWORD up : {DWORD(0), DWORD(KEYEVENTF_KEYUP)}) {
            INPUT key{};
            key.type = INPUT_KEYBOARD;
            key.ki.wScan = c;
            key.ki.dwFlags = KEYEVENTF_UNICODE | up;
            keys.push_back(key);
        }
    // Typing goes to the window that has the focus: the field, which the dialog gives it when it opens.
    ASSERT_EQ(SendInput(UINT(keys.size()), keys.data(), sizeof(INPUT)), keys.size());
    std::wstring typed;
    for (DWORD begin = GetTickCount(); GetTickCount() - begin < 10000 && typed != folder; Sleep(50))
        typed = window_wide_text(field);
    if (typed.empty())
        GTEST_SKIP() << "typed keys do not reach the setup's window here";
    ASSERT_EQ(typed, folder) << utf8(typed);
    install_expecting_success();
    expect_product_in(folder);
    EXPECT_EQ(reg_text(HKEY_CURRENT_USER, L"Software\\Pellamor\\ZUNO", L"Dir"), folder);
}

// The browser opens at the field's folder and hands the chosen one back with every character. The folder lies
// right under the drive: deeper down, Wine's browser at times loses its way to the start folder while it
// fills its tree, and the selection stays at the desktop (seen with ASCII names as well).
TEST_F(AnyFolder, TheFolderBrowserGivesBackAFolderOutsideTheCodePage) {
    const std::wstring folder = L"C:\\" + std::wstring(kChinese) + L"-ordavin-ui";
    RemoveDirectoryW(folder.c_str());
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(start());
    set_field(dialog_, ID_FOLDER, folder);
    click(dialog_, ID_BROWSE, 200);   // answers only once the browser is closed
    HWND browser = wait_for_browser(dialog_, 20000);
    ASSERT_TRUE(browser) << "no folder browser";
    // The browser selects the start folder once it has filled its tree: wait for the selection to leave the
    // tree's root (the desktop) before OK.
    HWND tree = FindWindowExA(browser, nullptr, "SysTreeView32", nullptr);
    for (DWORD begin = GetTickCount(); GetTickCount() - begin < kStartTimeout; Sleep(50)) {
        LRESULT selected = SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0);
        if (selected && selected != SendMessageA(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0))
            break;
    }
    settle(browser);
    PostMessageA(browser, WM_COMMAND, IDOK, 0);
    for (DWORD begin = GetTickCount(); GetTickCount() - begin < 10000 && IsWindow(browser); Sleep(50)) {
    }
    EXPECT_EQ(window_wide_text(GetDlgItem(dialog_, ID_FOLDER)), folder);
    click(dialog_, ID_EXIT, 200);
    EXPECT_EQ(exit_code(), 0);
    EXPECT_TRUE(RemoveDirectoryW(folder.c_str()));
}

}  // namespace
}  // namespace ui
