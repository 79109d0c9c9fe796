// Shortcuts: written through the shell's link object and read back through IShellLinkW and IPersistFile.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>
#include <stdio.h>
#include <wchar.h>
#include <string>

#include "registry_sandbox.h"
#include "system/paths.h"
#include "system/shortcuts.h"
#include "tests/win/wide_text.h"
#include "tests/win/win_files.h"

namespace {

using wide_text::utf8;

// The fields stay empty and loaded stays false when the link object cannot be made or the file
// cannot be loaded.
struct Link {
    bool loaded = false;
    std::wstring target, work_dir, description;
};

// Creates an in-process shell link, loads PATH through its IPersistFile interface and copies out
// the target, working folder and description. SLGP_RAWPATH returns the target as stored, with no
// environment strings expanded. Each buffer is reset to empty before each getter, so a getter that
// fails yields an empty field rather than the previous one's text. Both interfaces are released on
// every path that acquired them.
Link read_link(const std::wstring& path) {
    Link link;
    IShellLinkW* shell_link = NULL;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkW, (void**)&shell_link)))
        return link;
    IPersistFile* file = NULL;
    if (SUCCEEDED(shell_link->QueryInterface(IID_IPersistFile, (void**)&file))) {
        if (SUCCEEDED(file->Load(path.c_str(), STGM_READ))) {
            wchar_t text[1024];
            const int size = sizeof text / sizeof text[0];
            link.loaded = true;
            text[0] = L'\0';
            shell_link->GetPath(text, size, NULL, SLGP_RAWPATH);
            link.target = text;
            text[0] = L'\0';
            shell_link->GetWorkingDirectory(text, size);
            link.work_dir = text;
            text[0] = L'\0';
            shell_link->GetDescription(text, size);
            link.description = text;
        }
        file->Release();
    }
    shell_link->Release();
    return link;
}

// file_exists reports 0 when the path is there.
bool exists(const std::wstring& path) { return file_exists(path.c_str()) == 0; }

// Creates an empty file, or truncates an existing one; a failure is ignored, and the checks that
// follow show it.
void touch(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
}

// The scratch roots have ASCII names: the same in any code page.
void remove_tree(const std::wstring& path) { win_files::remove_tree(utf8(path)); }

// A link_path buffer with a guard behind it: filled with '#' so that a routine that leaves it alone shows.
struct LinkPath {
    // PATH_SIZE characters for the routine to fill, plus eight guard characters behind them.
    wchar_t text[PATH_SIZE + 8];
    LinkPath() { clear(); }
    void clear() { wmemset(text, L'#', PATH_SIZE + 8); }
    // Stops at the first zero, or at PATH_SIZE characters when there is none, so an unterminated
    // buffer never reads into the guard.
    std::wstring str() const { return std::wstring(text, wcsnlen(text, PATH_SIZE)); }
    // Only the first guard character is checked: a routine that writes one character too many
    // overwrites it.
    bool guard_intact() const { return text[PATH_SIZE] == L'#'; }
};

// OLE as the install sequence sets it up, and a scratch folder with a programs folder and an install
// folder in it.
class Shortcuts : public ::testing::Test {
protected:
    std::wstring root, programs, install;
    LinkPath made;
    // OLE must be initialised before any shell link object is made. The unique suffix keeps
    // parallel runs apart, and install ends with a backslash so that file names can be appended
    // directly.
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(OleInitialize(NULL)));
        root = wide_text::temp_folder() + L"ord_links_" + wide_text::unique_suffix();
        programs = root + L"\\Programs";
        install = root + L"\\Program Files\\ZUNO\\";
        ASSERT_EQ(make_dirs(programs.c_str()), 0);
        ASSERT_EQ(make_dirs(install.c_str()), 0);
    }
    // The scratch tree is removed before OLE is shut down.
    void TearDown() override {
        remove_tree(root);
        OleUninitialize();
    }
};

TEST_F(Shortcuts, GroupShortcutPointsAtTheProgramAndIsReplacedInAReusedGroup) {
    touch(install + L"ZUNO.exe");
    const std::wstring link_path = programs + L"\\ZUNO\\Ordavin.lnk";
    // create_group_in makes the ZUNO folder under programs, named after the install folder's last
    // part, and puts Ordavin.lnk there, pointing at ZUNO.exe.
    EXPECT_EQ(create_group_in(programs.c_str(), install.c_str(), made.text), SHORTCUT_MADE);
    EXPECT_EQ(made.str(), link_path);
    Link link = read_link(link_path);
    ASSERT_TRUE(link.loaded) << utf8(link_path);
    EXPECT_EQ(link.target, install + L"ZUNO.exe");
    // The working folder is install with its trailing backslash dropped: "...\Program Files\ZUNO\"
    // becomes "...\Program Files\ZUNO".
    EXPECT_EQ(link.work_dir, install.substr(0, install.size() - 1)) << "the folder without its backslash";
    EXPECT_EQ(link.description, L"Ordavin");

    std::wstring other = root + L"\\Other\\";
    ASSERT_EQ(make_dirs(other.c_str()), 0);
    touch(other + L"ZUNO.exe");
    // Cleared so that the first call's path cannot satisfy the second check.
    made.clear();
    // The programs folder is given here with a trailing backslash; the link path must come out the
    // same as before.
    EXPECT_EQ(create_group_in((programs + L"\\").c_str(), other.c_str(), made.text), SHORTCUT_MADE);
    EXPECT_EQ(made.str(), link_path) << "no second backslash";
    link = read_link(link_path);
    ASSERT_TRUE(link.loaded);
    EXPECT_EQ(link.target, other + L"ZUNO.exe") << "the existing group is reused and the shortcut replaced";
    EXPECT_EQ(link.work_dir, root + L"\\Other");
}

TEST_F(Shortcuts, NoGroupShortcutWithoutTheProgramButTheGroupIsThere) {
    // With no ZUNO.exe the call still creates the group folder and reports the path it would have
    // used, but writes no shortcut.
    EXPECT_EQ(create_group_in(programs.c_str(), install.c_str(), made.text), SHORTCUT_NO_PROGRAM);
    EXPECT_EQ(made.str(), programs + L"\\ZUNO\\Ordavin.lnk") << "the shortcut it would have made";
    EXPECT_TRUE(exists(programs + L"\\ZUNO"));
    EXPECT_FALSE(exists(programs + L"\\ZUNO\\Ordavin.lnk"));
}

TEST_F(Shortcuts, DesktopStyleShortcutIsMadeWhetherOrNotTheProgramExists) {
    // The target is not checked for existence, and this one does not exist.
    EXPECT_EQ(create_program_link_in(root.c_str(), L"C:\\Program Files\\ZUNO\\ZUNO.exe", made.text), SHORTCUT_MADE);
    EXPECT_EQ(made.str(), root + L"\\Ordavin.lnk");
    Link link = read_link(root + L"\\Ordavin.lnk");
    ASSERT_TRUE(link.loaded);
    EXPECT_EQ(link.target, L"C:\\Program Files\\ZUNO\\ZUNO.exe");
    EXPECT_EQ(link.work_dir, L"C:\\Program Files\\ZUNO");
    EXPECT_EQ(link.description, L"Ordavin");

    // A program at a drive root keeps the root's backslash as its working folder.
    made.clear();
    // For "D:\ZUNO.exe" the folder part is "D:\"; removing its backslash would give "D:", which
    // refers to the current folder on that drive.
    EXPECT_EQ(create_program_link_in((root + L"\\").c_str(), L"D:\\ZUNO.exe", made.text), SHORTCUT_MADE);
    EXPECT_EQ(made.str(), root + L"\\Ordavin.lnk") << "no second backslash";
    link = read_link(root + L"\\Ordavin.lnk");
    ASSERT_TRUE(link.loaded);
    EXPECT_EQ(link.target, L"D:\\ZUNO.exe");
    EXPECT_EQ(link.work_dir, L"D:\\");
}

TEST_F(Shortcuts, GroupShortcutForADriveRootInstallKeepsTheRoot) {
    // A program right under drive C:, with a name of this process so parallel runs stay apart.
    const std::wstring file = L"ord_root_" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    std::wstring program = L"C:\\" + file;
    touch(program);
    std::wstring group = programs + L"\\";
    // Arguments are the shortcut name, the program file, the group folder (with its backslash) and
    // the install folder; the program is under the drive root.
    int result = add_group_shortcut(L"Ordavin", file.c_str(), group.c_str(), L"C:\\", made.text);
    Link link = read_link(group + L"Ordavin.lnk");
    // The program is deleted before any assertion, so an ASSERT that fails and returns cannot
    // leave the file behind under C:.
    DeleteFileW(program.c_str());
    EXPECT_EQ(result, SHORTCUT_MADE);
    EXPECT_EQ(made.str(), group + L"Ordavin.lnk");
    ASSERT_TRUE(link.loaded);
    EXPECT_EQ(link.target, program);
    EXPECT_EQ(link.work_dir, L"C:\\") << "'C:\\' stays 'C:\\'";
}

TEST_F(Shortcuts, NoGroupShortcutWithoutANameOrAFile) {
    touch(install + L"ZUNO.exe");
    const std::wstring group = programs + L"\\";
    // not_made is the name, relative to the group, of the shortcut each case must not leave
    // behind.
    const struct {
        const wchar_t* name;
        const wchar_t* file;
        const wchar_t* not_made;   // below the group
    } cases[] = {
        {L"", L"ZUNO.exe", L".lnk"},        // no name: nothing at all
        {L"Other", NULL, L"Other.lnk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(utf8(c.not_made));
        made.clear();
        // Only "not made" is required, not a particular result code.
        EXPECT_NE(add_group_shortcut(c.name, c.file, group.c_str(), install.c_str(), made.text), SHORTCUT_MADE);
        EXPECT_FALSE(exists(group + c.not_made));
    }
}

TEST_F(Shortcuts, PathsTooLongForABufferAreRefused) {
    // A group folder whose shortcut path would pass 259 characters: no shortcut, nothing overrun.
    std::wstring deep = programs;
    // Appends 11-character steps until the path is at least 230 characters.
    while (deep.size() < 230)
        deep += L"\\gggggggggg";
    // One backslash plus 244 - size - 1 'h' characters brings deep to exactly 244 characters; with
    // "\ZUNO" the group is 249.
    deep += L"\\" + std::wstring(244 - deep.size() - 1, L'h');  // 244 characters: the group has 249
    ASSERT_EQ(make_dirs(deep.c_str()), 0);
    touch(install + L"ZUNO.exe");
    std::wstring group = deep + L"\\ZUNO";
    EXPECT_EQ(create_group_in(deep.c_str(), install.c_str(), made.text), SHORTCUT_TOO_LONG);
    // 249 plus the 12 characters of "\Ordavin.lnk" is 261, one more than PATH_SIZE, which is
    // therefore 260.
    ASSERT_EQ(group.size() + wcslen(L"\\Ordavin.lnk"), (size_t)PATH_SIZE + 1);
    EXPECT_EQ(made.str(), group + L"\\") << "the folder it would go into: the shortcut's own name does not fit";
    EXPECT_TRUE(made.guard_intact()) << "nothing written past the path buffer";
    EXPECT_FALSE(exists(group + L"\\Ordavin.lnk"));

    // PATH_SIZE 'l' characters plus ".lnk" exceed the path limit, and the link writer rejects the
    // path outright.
    std::wstring long_link = root + L"\\" + std::wstring(PATH_SIZE, L'l') + L".lnk";
    EXPECT_EQ(create_shell_link(L"C:\\x.exe", L"C:\\", long_link.c_str(), L"Ordavin"), E_INVALIDARG);

    // The desktop-style shortcut in a folder too long for "\Ordavin.lnk": refused without writing past a
    // buffer.
    std::wstring long_folder = std::wstring(PATH_SIZE - 5, L'f');
    made.clear();
    EXPECT_EQ(create_program_link_in(long_folder.c_str(), L"C:\\x.exe", made.text), SHORTCUT_TOO_LONG);
    EXPECT_EQ(made.str(), long_folder) << "the folder it would go into";
    EXPECT_TRUE(made.guard_intact()) << "nothing written past the path buffer";
}

TEST(SpecialFolders, DesktopAndProgramsFoldersHavePaths) {
    const int ids[] = {CSIDL_DESKTOP, CSIDL_PROGRAMS, CSIDL_COMMON_PROGRAMS};
    for (int id : ids) {
        wchar_t path[PATH_SIZE];
        wmemset(path, L'x', PATH_SIZE);
        special_folder_path(id, path);
        EXPECT_NE(path[0], L'\0') << "folder id " << id;
        EXPECT_EQ(file_exists(path), 0) << utf8(path);
    }
}

// Windows paths compare without regard to case, and the shell may return a different case than was
// written.
bool same_path(const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

// The real routines, with the shell's special folders pointed at scratch folders through this process's
// registry (the prefix's desktop is the host's home folder, shared by every Wine prefix on the machine).
TEST(RealShellFolders, GroupGoesToAllUsersAndDesktopIconToTheUser) {
    std::wstring root = wide_text::temp_folder() + L"ord_shell_" + wide_text::unique_suffix();
    std::wstring common = root + L"\\Common Programs", user = root + L"\\User Programs";
    std::wstring desktop = root + L"\\Desktop", install = root + L"\\Install\\";
    for (const std::wstring& dir : {common, user, desktop, install})
        ASSERT_EQ(make_dirs(dir.c_str()), 0);
    std::wstring program = install + L"ZUNO.exe";
    touch(program);

    // Results are collected inside the sandbox block and checked only after it, so the registry
    // overrides are undone and the scratch tree is removed before any expectation runs. The
    // initial -1 results show a routine that was never called.
    Link in_group, in_user_group, on_desktop;
    int group_result = -1, desktop_result = -1, user_group_result = -1;
    LinkPath group_link, desktop_link, user_group_link;
    std::wstring seen_common, seen_desktop;
    bool common_missing = false;
    {
        // From here until the block ends, HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE of this process
        // point at fresh private keys.
        RegistrySandbox sandbox;
        ASSERT_TRUE(sandbox.active);
        const char folders[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
        const char shell_folders[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
        // The scratch root has an ASCII name: the same in any code page.
        for (const char* key : {folders, shell_folders}) {
            RegistrySandbox::set_text(HKEY_LOCAL_MACHINE, key, "Common Programs", utf8(common).c_str());
            RegistrySandbox::set_text(HKEY_CURRENT_USER, key, "Programs", utf8(user).c_str());
            RegistrySandbox::set_text(HKEY_CURRENT_USER, key, "Desktop", utf8(desktop).c_str());
        }
        wchar_t path[PATH_SIZE];
        special_folder_path(CSIDL_COMMON_PROGRAMS, path);
        seen_common = path;
        special_folder_path(CSIDL_DESKTOP, path);
        seen_desktop = path;
        // The routines run only if the shell reports the scratch folders; otherwise the test is
        // skipped after cleanup.
        if (same_path(seen_common, common) && same_path(seen_desktop, desktop)) {
            ASSERT_TRUE(SUCCEEDED(OleInitialize(NULL)));
            group_result = create_program_group(install.c_str(), group_link.text);
            desktop_result = create_desktop_icon(program.c_str(), desktop_link.text);
            in_group = read_link(common + L"\\ZUNO\\Ordavin.lnk");
            on_desktop = read_link(desktop + L"\\Ordavin.lnk");
            // Without an all-users programs folder the group goes to the user's.
            std::wstring gone = root + L"\\Gone";
            for (const char* key : {folders, shell_folders})
                RegistrySandbox::set_text(HKEY_LOCAL_MACHINE, key, "Common Programs", utf8(gone).c_str());
            special_folder_path(CSIDL_COMMON_PROGRAMS, path);
            common_missing = path[0] == L'\0';
            if (common_missing) {
                // With no all-users folder, create_program_group must fall back to the user's
                // programs folder.
                user_group_result = create_program_group(install.c_str(), user_group_link.text);
                in_user_group = read_link(user + L"\\ZUNO\\Ordavin.lnk");
            }
            OleUninitialize();
        }
    }
    // Removed before the skip and the checks, so the scratch tree is gone however the test ends.
    remove_tree(root);
    if (!same_path(seen_common, common) || !same_path(seen_desktop, desktop))
        GTEST_SKIP() << "the shell does not take its folders from this process's registry: " << utf8(seen_common)
                     << ", " << utf8(seen_desktop);

    EXPECT_EQ(group_result, SHORTCUT_MADE);
    EXPECT_TRUE(same_path(group_link.str(), common + L"\\ZUNO\\Ordavin.lnk")) << utf8(group_link.str());
    ASSERT_TRUE(in_group.loaded);
    EXPECT_EQ(in_group.target, program);
    EXPECT_EQ(in_group.work_dir, install.substr(0, install.size() - 1));
    EXPECT_EQ(in_group.description, L"Ordavin");
    EXPECT_EQ(desktop_result, SHORTCUT_MADE);
    EXPECT_TRUE(same_path(desktop_link.str(), desktop + L"\\Ordavin.lnk")) << utf8(desktop_link.str());
    ASSERT_TRUE(on_desktop.loaded) << "the desktop shortcut goes to the user even when the group went to all users";
    EXPECT_EQ(on_desktop.target, program);
    EXPECT_EQ(on_desktop.work_dir, install.substr(0, install.size() - 1));
    EXPECT_EQ(on_desktop.description, L"Ordavin");
    // Without this, the fallback results below would be meaningless, so the test stops here.
    ASSERT_TRUE(common_missing) << "an all-users programs folder that does not exist has no path";
    EXPECT_EQ(user_group_result, SHORTCUT_MADE);
    EXPECT_TRUE(same_path(user_group_link.str(), user + L"\\ZUNO\\Ordavin.lnk")) << utf8(user_group_link.str());
    EXPECT_TRUE(in_user_group.loaded) << "the group goes to the user's programs folder";
    EXPECT_EQ(in_user_group.target, program);
}

}  // namespace
