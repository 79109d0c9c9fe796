// The setup's command line: unattended installs with /S (the folder, the packages, the shortcuts, the log,
// the exit codes), watched for any window of the setup while they run; and what the options do without /S.
#include <gtest/gtest.h>
#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/ui/setup_bytes.h"
#include "tests/ui/setup_command_line.h"
#include "tests/ui/setup_session.h"
#include "tests/win/win_files.h"

namespace ui {
namespace {

using Silent = SetupCommandLine;

TEST_F(Silent, InstallsWhatTheDialogWouldProposeWithoutAnyWindowAndLogsEveryFile) {
    expect_run("/S /LOG=" + log_, kInstalled);

    const std::string folder = first_install_folder();
    expect_files(folder, {true, true, true});
    std::string dir;
    EXPECT_TRUE(read_reg_string(HKEY_CURRENT_USER, kUserKey, "Dir", &dir));
    EXPECT_EQ(dir, folder);
    std::string uninstall;
    EXPECT_TRUE(read_reg_string(HKEY_LOCAL_MACHINE, kUninstallKey, "UninstallString", &uninstall));
    EXPECT_EQ(uninstall, "\"" + folder + "\\UnInst.exe\"");
    Shortcut link;
    EXPECT_TRUE(read_shortcut(group_shortcut_path(), &link)) << "both shortcuts, as for a first install";
    EXPECT_TRUE(read_shortcut(desktop_shortcut_path(), &link));

    const std::vector<std::string> lines = read_lines(log_);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "setup Ordavin 1.10 into " + folder);
    EXPECT_EQ(logged(lines, "installed"), expected_files({true, true, true}));
    EXPECT_EQ(lines.back(), kDone);
    EXPECT_EQ(lines.size(), expected_files({true, true, true}).size() + 4) << "one line per file and per shortcut";
    const std::string desktop = desktop_shortcut_path(), group = group_shortcut_path();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "made Start-menu shortcut " + group), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "made desktop shortcut " + desktop), lines.end());

    // Again over it: the recorded folder is proposed, and the help files found there choose the packages.
    expect_run("/S", kInstalled);
    expect_files(folder, {true, true, true});
    EXPECT_EQ(read_lines(log_), lines) << "without /LOG= nothing is logged";
}

TEST_F(Silent, OnAGermanSystemInstallsDeutschAloneAsTheDialogWould) {
    const std::string folder = folder_ + "\\Ordavin";
    expect_run("/S /LOG=" + log_ + " /D=" + folder, kInstalled, "de_DE.UTF-8");
    expect_files(folder, {true, false, false});
    bool present = false;
    EXPECT_EQ(ini_language(folder + "\\ZUNO.INI", &present), "DE");
    Shortcut link;
    EXPECT_TRUE(read_shortcut(group_shortcut_path(), &link));
    EXPECT_TRUE(read_shortcut(desktop_shortcut_path(), &link));

    const std::vector<std::string> lines = read_lines(log_);
    const std::set<std::string> installed = expected_files({true, false, false});
    EXPECT_EQ(logged(lines, "installed"), installed);
    EXPECT_EQ(logged(lines, "skipped"), product_files_not_in(installed));
    for (const std::string& line : lines)
        if (line.compare(0, 8, "skipped ") == 0) {
            EXPECT_NE(line.find(": language package not chosen"), std::string::npos) << line;
        }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), kDone) << "the log is English whatever the system's language";
}

// Names stored in Windows-1252 (mksetup --codepage 1252) install with their own letters whatever the
// system's ANSI code page: 1252 itself (English, German) and 1251 (Russian, which has no ö, ß or é).
TEST_F(Silent, NamesStoredInWindows1252InstallWithTheirOwnLettersOnEverySystem) {
    const std::string setup = windows_path(setup_width() == 32 ? ORDAVIN_WESTERN_SETUP32 : ORDAVIN_WESTERN_SETUP);
    if (!path_exists(setup))
        GTEST_SKIP() << "the setup of Western European names is not built yet (" << setup << ")";
    const wchar_t* const names[] = {L"Gr\u00f6\u00dfe.txt", L"\u00dcbersicht\\\u00c4rger \u00e9t\u00e9.txt",
                                    L"plain.txt"};
    for (const char* locale : {"en_US.UTF-8", "de_DE.UTF-8", "ru_RU.UTF-8"}) {
        SCOPED_TRACE(locale);
        const std::string folder = folder_ + "\\" + std::string(locale, 5);
        expect_run("/S /D=" + folder, kInstalled, locale, setup);
        std::string held;
        for (const std::string& file : win_files::list_files(folder))
            held += " " + file;
        for (size_t i = 0; i < sizeof names / sizeof names[0]; i++) {
            const std::wstring path = wide_text(folder) + L"\\" + names[i];
            EXPECT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES)
                << "name " << i << " is missing; the folder holds (in the test's page):" << held;
        }
    }
}

TEST_F(Silent, FolderRunsToTheEndOfTheLineBlanksIncludedOrIsQuotedWhole) {
    const struct {
        const char* what;
        std::string arguments;
        std::string folder;   // as recorded
    } cases[] = {
        {"blanks, not quoted", "/S /D=" + folder_ + "\\My Folder\\Ordavin 1.10", folder_ + "\\My Folder\\Ordavin 1.10"},
        {"the whole option quoted", "/s \"/D=" + folder_ + "\\Quoted Folder\\Ordavin\"", folder_ + "\\Quoted Folder\\Ordavin"},
        {"the folder quoted", "/S /D=\"" + folder_ + "\\Value Quoted\"", folder_ + "\\Value Quoted"},
        {"lower case, blanks after it", "/S /d=" + folder_ + "\\Lower Case   ", folder_ + "\\Lower Case"},
        {"a trailing backslash", "/S /D=" + folder_ + "\\Ends With Backslash\\", folder_ + "\\Ends With Backslash\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_install_state();
        expect_run(c.arguments, kInstalled);
        std::string dir;
        EXPECT_TRUE(read_reg_string(HKEY_CURRENT_USER, kUserKey, "Dir", &dir));
        EXPECT_EQ(dir, c.folder);
        expect_files(c.folder, {true, true, true});
    }
}

TEST_F(Silent, LanguageOptionsChooseThePackagesAndNoIconsLeavesBothShortcutsOut) {
    const struct {
        const char* arguments;
        const char* locale;
        Languages chosen;
        const char* ini;   // the language record; null: the shipped one stays
        bool shortcuts;
    } cases[] = {
        {"/S /LANG=US /NOICONS", nullptr, {false, true, false}, "US", false},
        {"/S /lang=de /noicons", nullptr, {true, false, false}, "DE", false},
        {"/S /LANG=ALL", "de_DE.UTF-8", {true, true, true}, nullptr, true},
        {"/S /Lang=Us", "de_DE.UTF-8", {false, true, false}, "US", true},
    };
    bool shipped = false;
    std::string shipped_value = ini_language(product_dir() + "\\ZUNO.INI", &shipped);
    if (shipped_value.compare(0, 2, "GR") == 0)
        shipped_value = "DE";
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.arguments) + (c.locale ? " on a German system" : ""));
        reset_install_state();
        const std::string folder = folder_ + "\\" + std::to_string(index++);
        expect_run(std::string(c.arguments) + " /D=" + folder, kInstalled, c.locale);
        expect_files(folder, c.chosen);
        bool present = false;
        EXPECT_EQ(ini_language(folder + "\\ZUNO.INI", &present), c.ini ? c.ini : shipped_value);
        Shortcut link;
        EXPECT_EQ(read_shortcut(group_shortcut_path(), &link), c.shortcuts);
        EXPECT_EQ(read_shortcut(desktop_shortcut_path(), &link), c.shortcuts);
    }

    // Over an earlier install the packages left out lose their files, and the log says so; the log keeps
    // the earlier run's lines.
    const std::string folder = folder_ + "\\0";
    expect_run("/S /LANG=ALL /NOICONS /LOG=" + log_ + " /D=" + folder, kInstalled);
    const size_t first_run = read_lines(log_).size();
    expect_run("/S /LANG=US /LOG=" + log_ + " /D=" + folder, kInstalled);
    expect_files(folder, {false, true, false});
    std::vector<std::string> lines = read_lines(log_);
    ASSERT_GT(lines.size(), first_run);
    EXPECT_EQ(lines[first_run], "setup Ordavin 1.10 into " + folder);
    lines.erase(lines.begin(), lines.begin() + first_run);
    const std::set<std::string> installed = expected_files({false, true, false});
    EXPECT_EQ(logged(lines, "installed"), installed);
    EXPECT_EQ(logged(lines, "deleted"), product_files_not_in(installed));
}

// The small test drive (a 64 KiB tmpfs as T:), when the machine allowed it to be mounted.
bool small_drive_present() {
    return GetFileAttributesA("T:\\ordavin-small-drive") != INVALID_FILE_ATTRIBUTES;
}

// A drive without the room the product takes: the setup says so before anything is written, not even the
// folder; unattended it ends with 7 and a log line with both figures, with the dialog it says so and stays.
TEST_F(Silent, ADriveWithoutRoomIsRefusedBeforeAnythingIsWritten) {
    if (!small_drive_present())
        GTEST_SKIP() << "no small test drive T: here (mounting a tmpfs was not allowed)";
    const std::string install = "T:\\Ordavin";
    expect_run("/S /LOG=" + log_ + " /D=" + install, kNoRoom);
    EXPECT_FALSE(path_exists(install));
    EXPECT_FALSE(has_recorded_folder());
    std::vector<std::string> failures;
    for (const std::string& line : read_lines(log_))
        if (line.compare(0, 7, "failed ") == 0)
            failures.push_back(line);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].rfind("failed " + install + ": not enough room on its drive: ", 0), 0u) << failures[0];
    EXPECT_NE(failures[0].find(" needed, "), std::string::npos) << failures[0];

    ASSERT_TRUE(start());
    type_text(dialog_, ID_FOLDER, install);
    const std::string free_text = item_text(dialog_, ID_SPACE_FREE);
    EXPECT_EQ(free_text.rfind("Free on the drive: ", 0), 0u) << free_text;
    EXPECT_NE(free_text.find(" KB"), std::string::npos) << "a 64 KiB drive: " << free_text;
    MessageBoxSeen box = press_ok_for_message();
    EXPECT_EQ(box.text, "There is not enough room on the drive for Ordavin.");
    EXPECT_EQ(box.caption, install);
    ASSERT_TRUE(answer_message_box(box));
    EXPECT_TRUE(IsWindowVisible(dialog_)) << "the dialog stays for another folder";
    EXPECT_TRUE(is_visible(dialog_, ID_START_MENU));
    EXPECT_FALSE(path_exists(install));
    click(dialog_, ID_EXIT, 200);
    EXPECT_EQ(exit_code(), 0);
}

TEST_F(Silent, EachFailureEndsWithItsOwnExitCodeAndNothingOnScreen) {
    // A file: no folder can be made below it.
    const std::string blocker = folder_ + "\\blocker";
    ASSERT_TRUE(win_files::write_text(blocker, "")) << blocker;
    Bytes setup, stub;
    ASSERT_TRUE(read_bytes(setup_exe(), &setup)) << setup_exe();
    ASSERT_TRUE(read_bytes(stub_exe(), &stub)) << stub_exe();
    ArchiveMap map;
    ASSERT_TRUE(map_archive(setup, &map));
    Bytes damaged = setup;   // a flip in the packed data of the program
    const Entry* program = nullptr;
    for (const Entry& e : map.entries)
        if (upper(e.name) == "ZUNO.EXE")
            program = &e;
    ASSERT_TRUE(program);
    damaged[(program->data + program->end) / 2] ^= 0x08;
    Bytes newer = setup;     // its first entry made by an archiver of a later version
    newer[map.entries.front().header + AT_UNP_VER] = 29;
    reseal_header(newer, map.entries.front().header);

    const std::string install = folder_ + "\\Ordavin";
    // Longer than a folder that leaves room for the names put into it, short enough for a path.
    const std::string too_long = folder_ + "\\" + std::string(254 - folder_.size(), 'x');
    const struct {
        const char* what;
        std::string arguments;   // /LOG= and /D= are added
        const char* locale;
        const Bytes* bytes;      // a copy of the setup with these bytes; null: the setup itself
        long code;
        std::string failure;     // what the log says, "" for no "failed" line
    } cases[] = {
        {"a folder below a file", "/S", nullptr, nullptr, kFolderFailed,
         "failed " + blocker + "\\Ordavin: cannot create the folder"},
        {"a folder below a file, German", "/S", "de_DE.UTF-8", nullptr, kFolderFailed,
         "failed " + blocker + "\\Ordavin: cannot create the folder"},
        {"a folder name too long", "/S", nullptr, nullptr, kFolderFailed,
         "failed " + too_long + ": the folder's name is too long"},
        {"a folder that is a file", "/S", nullptr, nullptr, kFolderFailed,
         "failed " + blocker + ": the install folder is a file"},
        {"damaged data", "/S", nullptr, &damaged, kFileFailed,
         "failed " + program->name + ": damaged data: it does not match its checksum"},
        {"damaged data, German", "/S", "de_DE.UTF-8", &damaged, kFileFailed,
         "failed " + program->name + ": damaged data: it does not match its checksum"},
        {"no archive", "/S", nullptr, &stub, kNoArchive, "failed %SETUP%: no archive found in the setup"},
        {"a later version's archive", "/S", nullptr, &newer, kNoArchive,
         "failed %SETUP%: made for a later unpack version"},
        {"an unknown option", "/S /X", nullptr, nullptr, kBadCommandLine, ""},
        {"an unknown package", "/S /LANG=FR", nullptr, nullptr, kBadCommandLine, ""},
        {"an unknown option, German", "/S /NOICON", "de_DE.UTF-8", nullptr, kBadCommandLine, ""},
        {"/? with /S", "/? /S", nullptr, nullptr, kBadCommandLine, ""},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_install_state();
        ASSERT_TRUE(remove_tree(install));
        DeleteFileA(log_.c_str());
        std::string exe;
        if (c.bytes) {
            exe = folder_ + "\\setup-" + std::to_string(index) + ".exe";
            ASSERT_TRUE(write_bytes(exe, *c.bytes));
        }
        ++index;
        std::string folder = c.failure.find(": cannot create") != std::string::npos ? blocker + "\\Ordavin"
                             : c.failure.find("too long") != std::string::npos    ? too_long
                             : c.failure.find("is a file") != std::string::npos   ? blocker
                                                                                  : install;
        expect_run(c.arguments + " /LOG=" + log_ + " /D=" + folder, c.code, c.locale, exe);

        const std::vector<std::string> lines = read_lines(log_);
        std::string failure = c.failure;
        size_t setup_at = failure.find("%SETUP%");
        if (setup_at != std::string::npos)
            failure.replace(setup_at, 7, exe);
        std::vector<std::string> failures;
        for (const std::string& line : lines)
            if (line.compare(0, 7, "failed ") == 0)
                failures.push_back(line);
        if (c.code == kBadCommandLine) {
            // Nothing is done: no folder, no record; the log says why.
            EXPECT_EQ(lines, std::vector<std::string>{"failed: command line not understood (setup /? lists the options)"});
            EXPECT_FALSE(path_exists(install));
            EXPECT_FALSE(has_recorded_folder());
        } else {
            EXPECT_EQ(failures, std::vector<std::string>{failure});
            EXPECT_FALSE(lines.empty() || lines.back() == kDone) << "failure logged as success";
        }
        if (c.code == kFileFailed) {
            EXPECT_FALSE(path_exists(install + "\\" + program->name)) << "the damaged file stays";
        }
        if (c.code == kNoArchive) {
            EXPECT_TRUE(list_files(install).empty()) << "installed from nothing";
        }
        Shortcut link;
        EXPECT_FALSE(read_shortcut(desktop_shortcut_path(), &link)) << "a shortcut after a failure";
    }

    // A log that cannot be opened is a bad command line too: the install would go unrecorded.
    expect_run("/S /LOG=" + blocker + "\\setup.log /D=" + install, kBadCommandLine);
    EXPECT_FALSE(path_exists(install));
    for (const char* empty : {"/S /D=", "/S /LOG= /D=x"}) {
        SCOPED_TRACE(empty);
        expect_run(empty, kBadCommandLine);
    }
    // A folder longer than the setup's buffer is not used in part, even where it would be a short folder
    // once its doubled backslashes are taken out.
    expect_run("/S /D=" + install + std::string(300, '\\') + "x", kBadCommandLine);
    EXPECT_FALSE(path_exists(install));
    // A log that is a file the install writes would be overwritten, or a product file appended to: refused
    // however its folder is spelled, before anything is made under its name.
    ASSERT_TRUE(CreateDirectoryA(install.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((install + "\\sub").c_str(), nullptr));
    char short_name[MAX_PATH] = "";
    ASSERT_NE(GetShortPathNameA(install.c_str(), short_name, MAX_PATH), 0u);
    for (const std::string& log : {install + "\\ZUNO.exe", install + "\\zuno.ini", install + "\\~setup.journal",
                                   install + "\\~0123abcd", install + "\\sub\\..\\ZUNO.exe",
                                   std::string(short_name) + "\\ZUNORES.DLL"}) {
        SCOPED_TRACE(log);
        expect_run("/S /LOG=" + log + " /D=" + install, kBadCommandLine);
        EXPECT_EQ(win_files::list_tree(install), std::vector<std::string>{"sub\\"})
            << "the install went on, or the log was made";
    }
}

// Every file below FOLDER with its bytes, and its folders (ending in a backslash) with none.
std::map<std::string, std::string> snapshot(const std::string& folder) {
    std::map<std::string, std::string> found;
    for (const std::string& name : win_files::list_tree(folder))
        found[name] = name.back() == '\\' ? "" : win_files::read_text(folder + "\\" + name);
    return found;
}

bool has_temporary(const std::map<std::string, std::string>& files) {
    for (const auto& file : files)
        if (file.first.find('~') != std::string::npos)
            return true;
    return false;
}

using Reinstall = SetupCommandLine;

// A reinstall that fails part-way (damaged data, a file held open without sharing, a folder where a file
// goes) puts the earlier install back byte for byte, says so last in its log, and records no other folder.
TEST_F(Reinstall, AFailedReinstallLeavesTheEarlierInstallAsItWas) {
    const std::string install = folder_ + "\\Ordavin", elsewhere = folder_ + "\\Elsewhere";
    expect_run("/S /LANG=ALL /D=" + install, kInstalled);
    std::string recorded;
    ASSERT_TRUE(read_reg_string(HKEY_CURRENT_USER, kUserKey, "Dir", &recorded));
    Bytes damaged;
    ASSERT_TRUE(read_bytes(setup_exe(), &damaged)) << setup_exe();
    ArchiveMap map;
    ASSERT_TRUE(map_archive(damaged, &map));
    const Entry& last = map.entries.back();   // damage found when every other file is already in place
    damaged[(last.data + last.end) / 2] ^= 0x08;
    const std::string damaged_exe = folder_ + "\\damaged.exe";
    ASSERT_TRUE(write_bytes(damaged_exe, damaged));

    const struct {
        const char* what;
        const char* held;        // a file held open without sharing while the setup runs
        const char* folder;      // a folder made in this file's place first
        bool damaged;
        const char* into;        // the folder of the reinstall
        const char* reason;
    } cases[] = {
        {"damaged data", nullptr, nullptr, true, "Ordavin", "damaged data"},
        {"damaged data into another folder", nullptr, nullptr, true, "Elsewhere", "damaged data"},
        {"a file held open", "ZUNO.exe", nullptr, false, "Ordavin", "the file is in use by another program"},
        {"a folder in a file's place", nullptr, "ZUNO_US.HLP", false, "Ordavin",
         "a folder stands where the file goes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.folder) {
            ASSERT_TRUE(DeleteFileA((install + "\\" + c.folder).c_str()));
            ASSERT_TRUE(CreateDirectoryA((install + "\\" + c.folder).c_str(), nullptr));
            ASSERT_TRUE(win_files::write_text(install + "\\" + c.folder + "\\inside.txt", "inside"));
        }
        const auto earlier = snapshot(install);
        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.held) {
            held = CreateFileA((install + "\\" + c.held).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
        }
        DeleteFileA(log_.c_str());
        const std::string target = folder_ + "\\" + c.into;
        expect_run("/S /LANG=ALL /LOG=" + log_ + " /D=" + target, kFileFailed, nullptr,
                   c.damaged ? damaged_exe : std::string());
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        EXPECT_EQ(snapshot(install), earlier);
        EXPECT_TRUE(win_files::list_tree(elsewhere).empty()) << "the other folder keeps what the failed install made";
        std::string dir;
        EXPECT_TRUE(read_reg_string(HKEY_CURRENT_USER, kUserKey, "Dir", &dir));
        EXPECT_EQ(dir, recorded);
        const std::vector<std::string> lines = read_lines(log_);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "restored the earlier install: the folder is as it was before this setup");
        bool told = false;
        for (const std::string& line : lines)
            told = told || (line.compare(0, 7, "failed ") == 0 && line.find(c.reason) != std::string::npos);
        EXPECT_TRUE(told) << "no failure line saying \"" << c.reason << "\"";
        if (c.folder) {
            ASSERT_TRUE(remove_tree(install + "\\" + c.folder));
            ASSERT_TRUE(win_files::write_text(install + "\\" + c.folder, "put back"));
        }
    }
}

// A relative folder, recorded by hand or by an older setup, is taken from the setup's current folder and
// becomes the full path it names before it is used: the install, the record and the uninstall entry get it.
TEST_F(Reinstall, ARelativeRecordedFolderBecomesAFullPath) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kUserKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, "Dir", 0, REG_SZ, reinterpret_cast<const BYTE*>("RelOrdavin"), 11);
    RegCloseKey(key);
    const std::string exe = setup_exe();
    std::string command = "\"" + exe + "\" /S /LANG=ALL";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessA(exe.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, folder_.c_str(),
                               &startup, &process));
    CloseHandle(process.hThread);
    ASSERT_EQ(WaitForSingleObject(process.hProcess, kRunTimeout), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    EXPECT_EQ(code, 0u);
    const std::string full = folder_ + "\\RelOrdavin";
    EXPECT_TRUE(path_exists(full + "\\ZUNO.exe"));
    std::string dir, location;
    EXPECT_TRUE(read_reg_string(HKEY_CURRENT_USER, kUserKey, "Dir", &dir));
    EXPECT_EQ(dir, full);
    EXPECT_TRUE(read_reg_string(HKEY_LOCAL_MACHINE, kUninstallKey, "InstallLocation", &location));
    EXPECT_EQ(location, full + "\\");
}

// A setup killed while it writes a large file, or between files, leaves no product name with a cut or
// unchecked file; the next setup into the folder undoes what it had done and leaves no temporary.
TEST_F(Reinstall, ASetupKilledAtAnyMomentLeavesEveryNameWholeAndTheNextRunCleansUp) {
    const std::string big_setup = folder_ + "\\Setup-big.exe";
    std::map<std::string, uint64_t> product;
    std::string why;
    if (!write_big_setup(big_setup, &product, &why))
        GTEST_SKIP() << why;
    const std::string install = folder_ + "\\Ordavin";

    // Killed when the first temporary has some data, when a file is in place and the next one is being
    // written, and when three are.
    const struct {
        const char* what;
        const char* placed;   // killed once this product file has its name; null: at the first temporary
    } moments[] = {{"writing the first file", nullptr}, {"writing the second file", "DATA0.BIN"},
                   {"writing the fourth file", "DATA2.BIN"}};
    for (const auto& moment : moments) {
        SCOPED_TRACE(moment.what);
        ASSERT_TRUE(remove_tree(install));
        std::string command = "\"" + big_setup + "\" /S /D=" + install;
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(CreateProcessA(big_setup.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &startup, &process));
        CloseHandle(process.hThread);
        bool reached = false;
        for (DWORD begin = GetTickCount(); !reached && GetTickCount() - begin < kRunTimeout;) {
            if (WaitForSingleObject(process.hProcess, 2) == WAIT_OBJECT_0)
                break;
            for (const std::string& file : win_files::list_files(install)) {
                const bool temporary = file[0] == '~' && file != "~setup.journal";
                reached = reached || (moment.placed ? file == moment.placed : temporary);
            }
        }
        TerminateProcess(process.hProcess, 9);
        WaitForSingleObject(process.hProcess, 10000);
        CloseHandle(process.hProcess);
        ASSERT_TRUE(reached) << "the setup ended before the moment came";

        for (const std::string& file : win_files::list_files(install)) {
            if (file[0] == '~')
                continue;   // the journal, and the temporary being written
            ASSERT_TRUE(product.count(file)) << file;
            WIN32_FILE_ATTRIBUTE_DATA data;
            ASSERT_TRUE(GetFileAttributesExA((install + "\\" + file).c_str(), GetFileExInfoStandard, &data));
            EXPECT_EQ((uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow, product[file])
                << file << " is cut";
        }
        EXPECT_TRUE(path_exists(install + "\\~setup.journal"));

        // The next run, of the demo setup, into the same folder.
        DeleteFileA(log_.c_str());
        expect_run("/S /LANG=ALL /LOG=" + log_ + " /D=" + install, kInstalled);
        const auto after = snapshot(install);
        EXPECT_FALSE(has_temporary(after)) << "a temporary or the journal is left";
        for (const auto& file : product)
            EXPECT_FALSE(after.count(file.first)) << file.first << " of the killed setup stays";
        const std::vector<std::string> lines = read_lines(log_);
        EXPECT_TRUE(std::find(lines.begin(), lines.end(),
                              "an earlier setup into this folder was interrupted: what it had changed is undone") !=
                    lines.end());
    }
}

using WithoutSilent = SetupCommandLine;

TEST_F(WithoutSilent, QuestionMarkShowsTheUsageAndInstallsNothing) {
    std::string error;
    ASSERT_TRUE(start_program(wide_text(setup_exe()), nullptr, &process_, &error, L"/?")) << error;
    HWND box = wait_for_window(process_.pid, kDialogClass, kSetupTitle, kStartTimeout);
    ASSERT_TRUE(box) << "no usage box";
    settle(box);
    EXPECT_EQ(GetDlgItem(box, ID_FOLDER), nullptr) << "the setup dialog instead of the usage";
    MessageBoxSeen seen = read_message_box(box);
    for (const char* part : {"/S", "/D=folder", "/LANG=DE|US|ALL", "/NOICONS", "/LOG=file", "Exit codes with /S",
                             "0\tinstalled", "1\tbad command line", "2\ta file could not be installed",
                             "3\tthe install folder could not be created", "4\tno archive",
                             "5\tinstalled, but a shortcut could not be made"})
        EXPECT_NE(seen.text.find(part), std::string::npos) << part << " in\n" << seen.text;
    EXPECT_EQ(seen.icon, Icon::information);
    ASSERT_TRUE(answer_message_box(seen));
    EXPECT_EQ(exit_code(), 0);
    EXPECT_FALSE(has_recorded_folder());
}

TEST_F(WithoutSilent, TheDialogProposesTheOptionsIgnoresUnknownOnesAndLogsTheInstall) {
    const std::string folder = folder_ + "\\Chosen Folder";
    ASSERT_TRUE(start(nullptr, wide_text(setup_exe()), "/UNKNOWN /lang=us /NOICONS /LOG=" + log_ + " /D=" + folder));
    EXPECT_EQ(item_text(dialog_, ID_FOLDER), folder);
    EXPECT_FALSE(is_checked(dialog_, ID_DEUTSCH));
    EXPECT_TRUE(is_checked(dialog_, ID_ENGLISH));
    EXPECT_FALSE(is_checked(dialog_, ID_MORE_LANGUAGES));
    EXPECT_FALSE(is_checked(dialog_, ID_START_MENU));
    EXPECT_FALSE(is_checked(dialog_, ID_DESKTOP_ICON));
    install_expecting_success();
    expect_files(folder, {false, true, false});
    const std::vector<std::string> lines = read_lines(log_);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "setup Ordavin 1.10 into " + folder);
    EXPECT_EQ(logged(lines, "installed"), expected_files({false, true, false}));
    EXPECT_EQ(lines.back(), kDone);
}

// A log that cannot be made is said before the dialog opens; the dialog then works as always.
TEST_F(WithoutSilent, ALogThatCannotBeOpenedIsSaidAndTheDialogFollows) {
    const std::string log = folder_ + "\\missing\\setup.log";  // its folder does not exist
    std::string error;
    ASSERT_TRUE(start_program(wide_text(setup_exe()), nullptr, &process_, &error, wide_text("/LOG=" + log))) << error;
    HWND box = wait_for_window(process_.pid, kDialogClass, log.c_str(), kStartTimeout);
    ASSERT_TRUE(box) << "no message about the log";
    settle(box);
    MessageBoxSeen seen = read_message_box(box);
    EXPECT_EQ(seen.text, "Cannot open the log file. The setup runs without a log.");
    EXPECT_EQ(seen.icon, Icon::warning);
    ASSERT_TRUE(answer_message_box(seen));
    dialog_ = wait_for_window(process_.pid, kDialogClass, kSetupTitle, kStartTimeout);
    EXPECT_TRUE(dialog_) << "no dialog after the message";
}

}  // namespace
}  // namespace ui
