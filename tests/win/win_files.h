// Files and folders for the Windows tests: scratch trees removed with everything in them, listings, small
// text files, and the Unix paths of the build as Wine sees them.
#pragma once
#include <windows.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

namespace win_files {

// Links. Under Wine a Unix symbolic link looks like what it points to: a link to a folder is a folder with
// FILE_ATTRIBUTE_REPARSE_POINT, a link to a file a plain file, a dangling link is not listed at all, and
// deleting a link through the Windows calls deletes its target. So under Wine a tree is removed by the Unix
// rm, which removes a link itself and never follows one; on Windows the walk removes a reparse point (a
// junction or a symbolic link) itself instead of going into it.

// The Unix name of PATH under Wine (UTF-8); empty elsewhere, or when PATH has none.
inline std::string unix_name_under_wine(const std::wstring& path) {
    typedef char*(CDECL * UnixNameFunction)(const WCHAR*);
    static UnixNameFunction unix_name =
        (UnixNameFunction)(void*)GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name");
    if (!unix_name)
        return std::string();
    char* name = unix_name(path.c_str());
    if (!name)
        return std::string();
    std::string result = name;
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}
inline std::string unix_name_under_wine(const std::string& path) {
    WCHAR wide[MAX_PATH * 4];
    if (!MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH * 4))
        return std::string();
    return unix_name_under_wine(std::wstring(wide));
}

inline bool exists(const std::string& path);

// ARGUMENT quoted for a command line, so that the program gets it back as it is.
inline std::string quoted_argument(const std::string& argument) {
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

// Runs the Unix program PROGRAM (an absolute Unix path) with ARGUMENTS under Wine and waits, up to
// TIMEOUT_MS, until DONE says its work is seen. Wine gives no handle to a Unix process to wait on.
template <typename Done>
bool run_unix_program(const std::string& program, const std::vector<std::string>& arguments, Done done,
                      DWORD timeout_ms = 30000) {
    std::string command = quoted_argument(program);
    for (const std::string& argument : arguments)
        command += " " + quoted_argument(argument);
    std::string application = "Z:" + program;
    std::replace(application.begin(), application.end(), '/', '\\');
    // Unix names are UTF-8; Wine hands the wide command line to the program as UTF-8.
    WCHAR wide_application[MAX_PATH];
    std::vector<WCHAR> wide_command(command.size() + 1);
    if (!MultiByteToWideChar(CP_UTF8, 0, application.c_str(), -1, wide_application, MAX_PATH) ||
        !MultiByteToWideChar(CP_UTF8, 0, command.c_str(), -1, wide_command.data(), (int)wide_command.size()))
        return false;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(wide_application, wide_command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return false;
    if (process.hThread)
        CloseHandle(process.hThread);
    if (process.hProcess)
        CloseHandle(process.hProcess);
    for (DWORD start = GetTickCount(); !done(); Sleep(2))
        if (GetTickCount() - start > timeout_ms)
            return false;
    return true;
}

// DIR and everything below it, read-only files included; a link in it (or DIR itself, when it is one) is
// removed, never followed. True when DIR is gone. An empty DIR or a drive root is never removed.
inline bool remove_tree(std::string dir) {
    while (!dir.empty() && (dir.back() == '\\' || dir.back() == '/'))
        dir.pop_back();
    if (dir.size() <= 2)
        return false;
    if (!exists(dir))
        return true;
    std::string unix_name = unix_name_under_wine(dir);
    if (!unix_name.empty())
        return run_unix_program("/bin/rm", {"-rf", "--one-file-system", "--", unix_name},
                                [&] { return !exists(dir); });
    DWORD attributes = GetFileAttributesA(dir.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return true;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // The link itself: a folder link goes with RemoveDirectory, a file link with DeleteFile.
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            RemoveDirectoryA(dir.c_str());
        else
            DeleteFileA(dir.c_str());
        return !exists(dir);
    }
    SetFileAttributesA(dir.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return DeleteFileA(dir.c_str()) || !exists(dir);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((dir + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            if (name != "." && name != "..")
                remove_tree(dir + "\\" + name);
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    RemoveDirectoryA(dir.c_str());
    return !exists(dir);
}

// Appends the files below DIR to NAMES as PREFIX and their path below DIR, and with FOLDERS every folder
// too, ending with a backslash.
inline void collect_tree(const std::string& dir, const std::string& prefix, bool folders,
                         std::vector<std::string>* names) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((dir + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        std::string name = found.cFileName;
        if (name == "." || name == "..")
            continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (folders)
                names->push_back(prefix + name + "\\");
            // A link to a folder is listed, not followed: what it points to is not below DIR.
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                collect_tree(dir + "\\" + name, prefix + name + "\\", folders, names);
        } else {
            names->push_back(prefix + name);
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

inline std::vector<std::string> sorted_tree(const std::string& dir, bool folders) {
    std::vector<std::string> names;
    collect_tree(dir, "", folders, &names);
    std::sort(names.begin(), names.end());
    return names;
}

// Every file and folder below DIR (folders end with a backslash), sorted.
inline std::vector<std::string> list_tree(const std::string& dir) { return sorted_tree(dir, true); }

// Every file below DIR, without the folders, sorted.
inline std::vector<std::string> list_files(const std::string& dir) { return sorted_tree(dir, false); }

inline bool write_text(const std::string& path, const std::string& data) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    return fclose(f) == 0 && ok;
}

// The file's bytes; none when it cannot be read.
inline std::vector<unsigned char> read_bytes(const char* path) {
    std::vector<unsigned char> data;
    FILE* f = fopen(path, "rb");
    if (!f)
        return data;
    unsigned char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, f)) > 0)
        data.insert(data.end(), buffer, buffer + got);
    fclose(f);
    return data;
}

// The file's bytes, or "<missing>".
inline std::string read_text(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return "<missing>";
    std::string data;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, f)) > 0)
        data.append(buffer, got);
    fclose(f);
    return data;
}

inline bool exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A Unix path as Wine sees it: through drive Z:, with backslashes.
inline std::string windows_path(const std::string& unix_path) {
    std::string path = unix_path;
    if (!path.empty() && path[0] == '/')
        path = "Z:" + path;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

}  // namespace win_files
