// The fixture of the command-line scenarios: the setup run unattended with its arguments, watched for any
// window while it runs, and what its logs say.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <tlhelp32.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/ui/setup_session.h"
#include "tests/win/win_files.h"

namespace ui {

const DWORD kRunTimeout = 120000;      // one unattended install, start to end
const DWORD kGraceAfterWindow = 3000;  // a run that shows a window is ended this long after it
const char kDone[] = "done: Ordavin has been successfully installed.";

// Exit codes of an unattended install, as docs/unattended-install.md lists them.
enum {
    kInstalled = 0,
    kBadCommandLine = 1,
    kFileFailed = 2,
    kFolderFailed = 3,
    kNoArchive = 4,
    kDiffers = 6,
    kNoRoom = 7,
    kCancelled = 8,
};

// How one unattended run ended.
struct SilentRun {
    long exit_code = -1;                // -1: still running at the timeout (it was ended then)
    std::vector<std::string> windows;   // visible top-level windows that appeared while it ran
};

inline std::string describe(const SilentRun& run) {
    std::string text = "exit code " + std::to_string(run.exit_code);
    for (const std::string& w : run.windows)
        text += "; a window appeared: " + w;
    return text;
}

// Watches for visible top-level windows of any process but this one and those that showed windows before
// the run: the setup's own, a message box, a crash dialog of Wine's.
class WindowWatch {
public:
    WindowWatch() {
        EnumWindows(note_earlier, reinterpret_cast<LPARAM>(this));
    }
    void look(std::vector<std::string>* found) {
        found_ = found;
        EnumWindows(note_new, reinterpret_cast<LPARAM>(this));
    }

private:
    static DWORD owner(HWND window) {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        return pid;
    }
    static BOOL CALLBACK note_earlier(HWND window, LPARAM self) {
        if (IsWindowVisible(window))
            reinterpret_cast<WindowWatch*>(self)->earlier_.insert(owner(window));
        return TRUE;
    }
    static BOOL CALLBACK note_new(HWND window, LPARAM param) {
        WindowWatch* self = reinterpret_cast<WindowWatch*>(param);
        DWORD pid = owner(window);
        if (!IsWindowVisible(window) || pid == GetCurrentProcessId() || self->earlier_.count(pid) ||
            !self->seen_.insert(window).second)
            return TRUE;
        char cls[64] = "", title[256] = "";
        GetClassNameA(window, cls, sizeof cls);
        GetWindowTextA(window, title, sizeof title);
        std::string text = std::string(cls) + " \"" + title + "\"";
        if (std::string(cls) == kDialogClass)
            text += " saying \"" + item_text(window, 0xFFFF) + "\"";
        self->found_->push_back(text);
        return TRUE;
    }
    std::set<DWORD> earlier_;
    std::set<HWND> seen_;
    std::vector<std::string>* found_ = nullptr;
};

// Ends every process whose program file is named NAME (a setup that hangs).
inline void end_processes_named(const std::string& name) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (lstrcmpiA(entry.szExeFile, name.c_str()) != 0)
            continue;
        HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID);
        if (process) {
            TerminateProcess(process, 1);
            WaitForSingleObject(process, 10000);
            CloseHandle(process);
        }
    }
    CloseHandle(snapshot);
}

inline std::string file_name_of(const std::string& path) {
    size_t slash = path.find_last_of('\\');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

inline std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> list;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        list.push_back(word);
    return list;
}

inline std::vector<std::string> read_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The lines that begin with WHAT and a blank, without it: "installed ZUNO.exe" gives "ZUNO.EXE" (upper case,
// the reason after ": " dropped).
inline std::set<std::string> logged(const std::vector<std::string>& lines, const std::string& what) {
    std::set<std::string> names;
    for (const std::string& line : lines) {
        if (line.compare(0, what.size() + 1, what + " ") != 0)
            continue;
        std::string name = line.substr(what.size() + 1);
        size_t colon = name.find(": ");
        names.insert(upper(colon == std::string::npos ? name : name.substr(0, colon)));
    }
    return names;
}

inline std::set<std::string> product_files_not_in(const std::set<std::string>& installed) {
    std::set<std::string> rest;
    for (const std::string& name : expected_files({true, true, true}))
        if (!installed.count(name))
            rest.insert(name);
    return rest;
}

class SetupCommandLine : public SetupSession {
protected:
    void SetUp() override {
        SetupSession::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(make_own_folder());
        log_ = folder_ + "\\setup.log";
    }

    // Runs EXE (the built setup by default) with ARGUMENTS, the command line after its quoted path, and
    // waits for its end, looking for windows all the while. With a locale the setup is started through the
    // Unix side (Wine takes the system language from there), which splits the arguments at blanks and
    // hands no process handle back: the exit code comes through a file.
    SilentRun run(const std::string& arguments, const char* locale = nullptr, std::string exe = std::string()) {
        if (exe.empty())
            exe = setup_exe();
        SilentRun result;
        WindowWatch watch;
        DWORD window_seen_at = 0;
        if (!locale) {
            std::string command = "\"" + exe + "\" " + arguments;
            STARTUPINFOA startup{};
            startup.cb = sizeof startup;
            PROCESS_INFORMATION process{};
            if (!CreateProcessA(exe.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                &process)) {
                ADD_FAILURE() << "cannot start " << command << " (error " << GetLastError() << ")";
                return result;
            }
            CloseHandle(process.hThread);
            DWORD begin = GetTickCount();
            while (WaitForSingleObject(process.hProcess, 5) == WAIT_TIMEOUT) {
                watch.look(&result.windows);
                // A window shown: what it waits for would not come in an unattended run.
                if (!result.windows.empty() && !window_seen_at)
                    window_seen_at = GetTickCount();
                if (GetTickCount() - begin > kRunTimeout ||
                    (window_seen_at && GetTickCount() - window_seen_at > kGraceAfterWindow)) {
                    TerminateProcess(process.hProcess, 1);
                    WaitForSingleObject(process.hProcess, 10000);
                    CloseHandle(process.hProcess);
                    return result;
                }
            }
            DWORD code = 0;
            GetExitCodeProcess(process.hProcess, &code);
            CloseHandle(process.hProcess);
            result.exit_code = long(code);
            return result;
        }
        EXPECT_EQ(arguments.find('"'), std::string::npos) << "through the Unix side arguments are split at blanks";
        const std::string exit_file = folder_ + "\\exit-code";
        DeleteFileA(exit_file.c_str());
        const std::string unix_exit = win_files::unix_name_under_wine(folder_) + "/exit-code";
        std::vector<std::string> sh = {
            "-c", "l=$1; e=$2; shift 2; LC_ALL=$l LANG=$l wine64 \"$@\"; echo $? >\"$e.tmp\"; mv \"$e.tmp\" \"$e\"",
            "sh", locale, unix_exit, exe};
        for (const std::string& word : words(arguments))
            sh.push_back(word);
        bool ended = win_files::run_unix_program("/bin/sh", sh, [&] {
            watch.look(&result.windows);
            if (!result.windows.empty() && !window_seen_at)
                window_seen_at = GetTickCount();
            return GetFileAttributesA(exit_file.c_str()) != INVALID_FILE_ATTRIBUTES ||
                   (window_seen_at && GetTickCount() - window_seen_at > kGraceAfterWindow);
        }, kRunTimeout);
        if (ended && GetFileAttributesA(exit_file.c_str()) == INVALID_FILE_ATTRIBUTES)
            ended = false;   // a window that waits
        if (!ended) {
            end_processes_named(file_name_of(exe));
            return result;
        }
        result.exit_code = std::stol(win_files::read_text(exit_file));
        return result;
    }

    // A run that must end with CODE and show nothing.
    void expect_run(const std::string& arguments, long code, const char* locale = nullptr,
                    const std::string& exe = std::string()) {
        SilentRun r = run(arguments, locale, exe);
        EXPECT_EQ(r.exit_code, code) << arguments << ": " << describe(r);
        EXPECT_TRUE(r.windows.empty()) << arguments << ": " << describe(r);
    }

    bool has_recorded_folder() {
        std::string dir;
        return read_reg_string(HKEY_CURRENT_USER, kUserKey, "Dir", &dir);
    }

    std::string log_;   // a log file in this test's folder
};

}  // namespace ui
