// The file calls of the placement, answered as Windows would answer them, for what Wine cannot show: links
// and junctions (Wine follows a link whatever is asked and cannot make a junction), a read-only file that
// is neither deleted nor replaced, and someone who changes the folder between any two calls. With
// `follows_always` it answers as Wine does instead, links placed and swapped at any moment all the same.
//
// A link is a placeholder that really lies at its name (an empty folder or file) and an entry in `links`
// from its full path to its target's. A name that passes through a link is opened at the target, as Windows
// follows it; FILE_OPEN_REPARSE_POINT on the last part opens the placeholder, which then shows as a reparse
// point. Handles are known by the path they were opened at, moved along when a folder of theirs is renamed.
#pragma once
#include <windows.h>
#include <winternl.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "system/placement.h"

namespace windows_view {

struct Opened {
    std::wstring path;   // full path, no "\??\"
    bool link;           // the link itself, not its target
};

struct View {
    std::map<std::wstring, std::wstring> links;     // upper-cased full path of a link -> its target
    std::map<HANDLE, Opened> handles;
    std::vector<std::wstring> attribute_changes;    // what had its attributes set, by path
    std::vector<std::wstring> written;              // what was opened for writing or created, by path
    // Runs before every call, with its number; someone else's changes go there.
    std::function<void(int)> before_call;
    int calls = 0;
    // Wine's way instead of Windows': a link is followed whatever the open asks (FILE_OPEN_REPARSE_POINT
    // too), and what the handle reached is renamed or deleted through it; only a query by name, and the
    // name the handle knows, show the link.
    bool follows_always = false;
};

inline View* g_view = nullptr;
inline HandleCalls g_real;   // the real calls, while the view stands in for them

inline std::wstring upper(std::wstring text) {
    CharUpperBuffW(&text[0], (DWORD)text.size());
    return text;
}

inline std::wstring widen(const std::string& text) {
    wchar_t out[1024];
    int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, out, 1024);
    return n ? out : L"";
}

inline bool is_link(const std::wstring& path) {
    return g_view->links.count(upper(path)) != 0;
}

inline std::wstring path_of(HANDLE handle) {
    auto found = g_view->handles.find(handle);
    if (found != g_view->handles.end())
        return found->second.path;
    // Not in the headers of the oldest Windows the setup runs on.
    typedef DWORD(WINAPI * FinalPath)(HANDLE, wchar_t*, DWORD, DWORD);
    static FinalPath final_path =
        (FinalPath)(void*)GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetFinalPathNameByHandleW");
    wchar_t path[1024];
    DWORD n = final_path(handle, path, 1024, 0);
    std::wstring text(path, n < 1024 ? n : 0);
    if (text.compare(0, 4, L"\\\\?\\") == 0)
        text.erase(0, 4);
    return text;
}

inline std::wstring full_name(HANDLE root, const UNICODE_STRING* name) {
    std::wstring text(name->Buffer, name->Length / sizeof(wchar_t));
    if (text.compare(0, 4, L"\\??\\") == 0)
        text.erase(0, 4);
    return root ? path_of(root) + L"\\" + text : text;
}

// PATH as Windows resolves it: every link on the way followed, the last part too unless told not to.
inline std::wstring resolve(std::wstring path, bool follow_last) {
    for (int round = 0; round < 32; ++round) {
        bool changed = false;
        for (size_t end = path.find(L'\\'); ; end = path.find(L'\\', end + 1)) {
            const bool last = end == std::wstring::npos;
            std::wstring prefix = last ? path : path.substr(0, end);
            auto link = g_view->links.find(upper(prefix));
            if (link != g_view->links.end() && (!last || follow_last)) {
                path = link->second + (last ? L"" : path.substr(end));
                changed = true;
                break;
            }
            if (last)
                break;
        }
        if (!changed)
            break;
    }
    return path;
}

inline void step() {
    if (g_view->before_call)
        g_view->before_call(g_view->calls);
    g_view->calls++;
}

inline NTSTATUS open_path(const std::wstring& path, HANDLE* out, ACCESS_MASK access, IO_STATUS_BLOCK* io,
                          LARGE_INTEGER* size, ULONG attributes, ULONG share, ULONG disposition, ULONG options,
                          void* ea, ULONG ea_size) {
    std::wstring nt = L"\\??\\" + path;
    UNICODE_STRING text = {(USHORT)(nt.size() * 2), (USHORT)(nt.size() * 2), &nt[0]};
    OBJECT_ATTRIBUTES object;
    InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    return g_real.create(out, access, &object, io, size, attributes, share, disposition, options, ea, ea_size);
}

inline NTSTATUS NTAPI create(HANDLE* out, ACCESS_MASK access, OBJECT_ATTRIBUTES* name, IO_STATUS_BLOCK* io,
                             LARGE_INTEGER* size, ULONG attributes, ULONG share, ULONG disposition, ULONG options,
                             void* ea, ULONG ea_size) {
    step();
    const bool own = (options & FILE_OPEN_REPARSE_POINT) != 0 && !g_view->follows_always;
    std::wstring path = resolve(full_name(name->RootDirectory, name->ObjectName), !own);
    NTSTATUS status = open_path(path, out, access, io, size, attributes, share, disposition, options, ea, ea_size);
    if (status >= 0) {
        g_view->handles[*out] = {path, own && is_link(path)};
        // A folder opened to add to (FILE_ADD_FILE is FILE_WRITE_DATA) is not changed by the open itself.
        const bool writes = (access & (GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA)) &&
                            !(options & FILE_DIRECTORY_FILE);
        if (writes || disposition != FILE_OPEN)
            g_view->written.push_back(path);
    }
    return status;
}

inline NTSTATUS NTAPI query(HANDLE file, IO_STATUS_BLOCK* io, void* info, ULONG size, FILE_INFORMATION_CLASS kind) {
    step();
    NTSTATUS status = g_real.query(file, io, info, size, kind);
    auto found = g_view->handles.find(file);
    if (status >= 0 && kind == (FILE_INFORMATION_CLASS)35 && found != g_view->handles.end() && found->second.link) {
        ULONG* tag = (ULONG*)info;   // attributes, then the reparse tag
        tag[0] |= FILE_ATTRIBUTE_REPARSE_POINT;
        tag[1] = 0xA000000C;         // a symbolic link
    }
    return status;
}

// The folder's listing shows a link as a reparse point, as Windows and Wine both do.
inline NTSTATUS NTAPI listed(HANDLE dir, const wchar_t* name, size_t length, ULONG* attributes, uint64_t* id) {
    step();
    std::wstring path = resolve(path_of(dir) + L"\\" + std::wstring(name, length), false);
    const size_t slash = path.rfind(L'\\');
    HANDLE parent = nullptr;
    IO_STATUS_BLOCK io;
    NTSTATUS status = open_path(path.substr(0, slash), &parent, FILE_LIST_DIRECTORY | SYNCHRONIZE, &io, nullptr, 0, 7,
                                FILE_OPEN, FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (status < 0)
        return status;
    const std::wstring leaf = path.substr(slash + 1);
    status = g_real.listed(parent, leaf.c_str(), leaf.size(), attributes, id);
    g_real.close(parent);
    if (status >= 0 && is_link(path))
        *attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    return status;
}

// Every known handle at FROM or below it now at TO, and a link there with it.
inline void moved(const std::wstring& from, const std::wstring& to) {
    const std::wstring below = upper(from) + L"\\";
    for (auto& h : g_view->handles) {
        std::wstring key = upper(h.second.path);
        if (key == upper(from))
            h.second.path = to;
        else if (key.compare(0, below.size(), below) == 0)
            h.second.path = to + h.second.path.substr(from.size());
    }
    auto link = g_view->links.find(upper(from));
    if (link != g_view->links.end()) {
        std::wstring target = link->second;
        g_view->links.erase(link);
        g_view->links[upper(to)] = target;
    }
}

inline bool read_only(HANDLE file) {
    FILE_BASIC_INFORMATION basic = {};
    IO_STATUS_BLOCK io;
    return g_real.query(file, &io, &basic, sizeof basic, FileBasicInformation) >= 0 &&
           (basic.FileAttributes & FILE_ATTRIBUTE_READONLY);
}

inline NTSTATUS NTAPI set(HANDLE file, IO_STATUS_BLOCK* io, void* info, ULONG size, FILE_INFORMATION_CLASS kind) {
    step();
    const std::wstring path = path_of(file);
    if (kind == FileBasicInformation) {
        if (((FILE_BASIC_INFORMATION*)info)->FileAttributes)
            g_view->attribute_changes.push_back(path);
    } else if (kind == FileDispositionInformation) {
        if (*(BOOLEAN*)info && read_only(file))   // FILE_DISPOSITION_INFORMATION's one member
            return (NTSTATUS)0xC0000121L;   // STATUS_CANNOT_DELETE
    } else if (kind == FileRenameInformation) {
        FILE_RENAME_INFORMATION* rename = (FILE_RENAME_INFORMATION*)info;
        std::wstring name(rename->FileName, rename->FileNameLength / sizeof(wchar_t));
        std::wstring to = rename->RootDirectory ? path_of(rename->RootDirectory) + L"\\" + name : name;
        // Windows replaces no read-only file, and a link in the new name's place is replaced, not followed.
        HANDLE there = nullptr;
        IO_STATUS_BLOCK ignored;
        if (rename->ReplaceIfExists &&
            open_path(to, &there, FILE_READ_ATTRIBUTES | SYNCHRONIZE, &ignored, nullptr, 0, 7, FILE_OPEN,
                      FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0) >= 0) {
            const bool stuck = read_only(there);
            g_real.close(there);
            if (stuck)
                return (NTSTATUS)0xC0000022L;   // STATUS_ACCESS_DENIED
        }
        std::wstring nt = L"\\??\\" + to;
        std::vector<char> bytes(sizeof(FILE_RENAME_INFORMATION) + nt.size() * sizeof(wchar_t));
        FILE_RENAME_INFORMATION* full = (FILE_RENAME_INFORMATION*)bytes.data();
        full->ReplaceIfExists = rename->ReplaceIfExists;
        full->RootDirectory = nullptr;
        full->FileNameLength = (ULONG)(nt.size() * sizeof(wchar_t));
        memcpy(full->FileName, nt.data(), full->FileNameLength);
        NTSTATUS status = g_real.set(file, io, full, (ULONG)bytes.size(), kind);
        if (status >= 0) {
            g_view->links.erase(upper(to));
            moved(path, to);
        }
        return status;
    }
    return g_real.set(file, io, info, size, kind);
}

inline BOOL WINAPI read(HANDLE file, void* data, DWORD count, DWORD* done, OVERLAPPED* overlapped) {
    step();
    return g_real.read(file, data, count, done, overlapped);
}
inline BOOL WINAPI write(HANDLE file, const void* data, DWORD count, DWORD* done, OVERLAPPED* overlapped) {
    step();
    return g_real.write(file, data, count, done, overlapped);
}
inline BOOL WINAPI flush(HANDLE file) {
    step();
    return g_real.flush(file);
}
inline BOOL WINAPI close(HANDLE handle) {
    step();
    g_view->handles.erase(handle);
    return g_real.close(handle);
}

// Someone else puts a link to TARGET in the place of PATH (a folder or a file), moving what was there to
// PATH + ".moved": handles open on it stay with it.
inline bool swap_in_link(const std::wstring& path, const std::wstring& target) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !MoveFileW(path.c_str(), (path + L".moved").c_str()))
        return false;
    moved(path, path + L".moved");
    bool made;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        made = CreateDirectoryW(path.c_str(), nullptr) != 0;
    } else {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        made = file != INVALID_HANDLE_VALUE && CloseHandle(file);
    }
    g_view->links[upper(path)] = target;
    return made;
}

// The view in place of the real calls while it lives.
class Installed {
public:
    explicit Installed(View* view) : saved_(handle_calls) {
        g_view = view;
        g_real = saved_;
        handle_calls = {create, query, set, listed, read, write, flush, close};
    }
    ~Installed() {
        handle_calls = saved_;
        g_view = nullptr;
    }

private:
    HandleCalls saved_;
};

}  // namespace windows_view
