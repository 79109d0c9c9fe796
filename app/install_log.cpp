// The install log: checked first, made once it may be, lines appended and written through at once.
#include "app/install_log.h"

#include <fcntl.h>
#include <io.h>
#include <stdarg.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "system/name_walk.h"

extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE dir, HANDLE event, void* apc, void* apc_context,
                                               IO_STATUS_BLOCK* io, void* info, ULONG size,
                                               FILE_INFORMATION_CLASS kind, BOOLEAN single, UNICODE_STRING* mask,
                                               BOOLEAN restart);

namespace {

struct Log {
    wchar_t path[PATH_SIZE];       // full path, as asked for
    const wchar_t* leaf;           // its last part, within PATH
    wchar_t long_name[PATH_SIZE];  // the last part as its folder lists it (the long name of an 8.3 one)
    HANDLE folder;                 // open from install_log_prepare on
    uint64_t folder_id;            // the folder's file number
    FILE* stream;
};
Log g_log;

// The file number of what PATH names (links followed); 0 when it cannot be opened.
uint64_t identity_of(const wchar_t* path) {
    HANDLE file = CreateFileW(path, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    const uint64_t id = walk_id(file);
    CloseHandle(file);
    return id;
}

// The log's name as its folder lists it, into g_log.long_name: the long name of an 8.3 one. Its own name
// when it is not there.
void find_long_name() {
    lstrcpynW(g_log.long_name, g_log.leaf, PATH_SIZE);
    struct {
        FILE_DIRECTORY_INFORMATION entry;
        wchar_t more[PATH_SIZE];
    } listed;
    UNICODE_STRING mask;
    mask.Buffer = const_cast<wchar_t*>(g_log.leaf);
    mask.Length = mask.MaximumLength = (USHORT)(wcslen(g_log.leaf) * sizeof(wchar_t));
    IO_STATUS_BLOCK io;
    if (NtQueryDirectoryFile(g_log.folder, nullptr, nullptr, nullptr, &io, &listed, sizeof listed,
                             FileDirectoryInformation, TRUE, &mask, TRUE) >= 0 &&
        listed.entry.FileNameLength / sizeof(wchar_t) < PATH_SIZE) {
        const size_t length = listed.entry.FileNameLength / sizeof(wchar_t);
        memcpy(g_log.long_name, listed.entry.FileName, length * sizeof(wchar_t));
        g_log.long_name[length] = L'\0';
    }
}

// The log's name in its folder, opened as DISPOSITION asks: a plain file of one name, else null.
HANDLE open_log_file(ACCESS_MASK access, ULONG disposition, NTSTATUS* status) {
    HANDLE file = nullptr;
    Walked what;
    *status = walk_open(g_log.folder, g_log.leaf, wcslen(g_log.leaf), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        disposition, FILE_NON_DIRECTORY_FILE, &file, &what);
    if (*status >= 0 && (what.kind != WALK_FILE || what.names != 1)) {
        walk_close(&file);
        *status = kStatusNotSameObject;
    }
    return file;
}

}  // namespace

bool install_log_prepare(const wchar_t* path) {
    memset(&g_log, 0, sizeof g_log);
    DWORD length = GetFullPathNameW(path, PATH_SIZE, g_log.path, nullptr);
    wchar_t* leaf = length && length < PATH_SIZE ? wcsrchr(g_log.path, L'\\') : nullptr;
    if (!leaf || !leaf[1]) {
        g_log.path[0] = L'\0';
        return false;
    }
    g_log.leaf = leaf + 1;
    // The folder by its path, links and all: the one who starts the setup names it.
    wchar_t folder[PATH_SIZE];
    lstrcpynW(folder, g_log.path, (int)(g_log.leaf - g_log.path));
    if (g_log.leaf - g_log.path == 3)
        lstrcpynW(folder, g_log.path, 4);   // a drive's top folder keeps its backslash
    g_log.folder = CreateFileW(folder, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_ADD_FILE | FILE_READ_ATTRIBUTES,
                               kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (g_log.folder == INVALID_HANDLE_VALUE) {
        g_log.folder = nullptr;
        return false;
    }
    IO_STATUS_BLOCK io;
    FILE_STANDARD_INFORMATION standard = {};
    if (handle_calls.query(g_log.folder, &io, &standard, sizeof standard, FileStandardInformation) < 0 ||
        !standard.Directory || !(g_log.folder_id = walk_id(g_log.folder)))
        return false;
    find_long_name();
    NTSTATUS status;
    HANDLE existing = open_log_file(FILE_READ_ATTRIBUTES, FILE_OPEN, &status);
    walk_close(&existing);
    return status >= 0 || status == kStatusNameNotFound;
}

const wchar_t* install_log_path() {
    return g_log.path[0] ? g_log.path : nullptr;
}

bool install_log_is(const wchar_t* folder, const wchar_t* name) {
    if (!g_log.folder)
        return false;
    const wchar_t* leaf = wcsrchr(name, L'\\');
    leaf = leaf ? leaf + 1 : name;
    if (lstrcmpiW(leaf, g_log.long_name) != 0 && lstrcmpiW(leaf, g_log.leaf) != 0)
        return false;
    // The folder of NAME below FOLDER, by its identity.
    wchar_t path[PATH_SIZE];
    lstrcpynW(path, folder, PATH_SIZE);
    if (add_separator(path) != 0)
        return false;
    const size_t folders = (size_t)(leaf - name);
    if (folders && wcslen(path) + folders < PATH_SIZE)
        lstrcpynW(path + wcslen(path), name, (int)folders);
    return identity_of(path) == g_log.folder_id;
}

FILE* install_log_open() {
    if (g_log.stream || !g_log.folder)
        return g_log.stream;
    NTSTATUS status;
    const ACCESS_MASK access = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES;
    HANDLE file = open_log_file(access, FILE_OPEN, &status);
    // A new log is made where its name is free: never where a link there leads.
    if (status == kStatusNameNotFound)
        file = open_log_file(access, FILE_CREATE, &status);
    if (!file)
        return nullptr;
    int descriptor = _open_osfhandle((intptr_t)file, _O_APPEND | _O_WRONLY | _O_TEXT);
    FILE* log = descriptor >= 0 ? _fdopen(descriptor, "a") : nullptr;
    if (!log) {
        if (descriptor >= 0)
            _close(descriptor);
        else
            CloseHandle(file);
        return nullptr;
    }
    g_log.stream = log;
    return log;
}

FILE* install_log_stream() {
    return g_log.stream;
}

void close_install_log() {
    if (g_log.stream)
        fclose(g_log.stream);
    if (g_log.folder)
        CloseHandle(g_log.folder);
    memset(&g_log, 0, sizeof g_log);
}

void log_line(FILE* log, const char* format, ...) {
    if (!log)
        return;
    va_list arguments;
    va_start(arguments, format);
    vfprintf(log, format, arguments);
    va_end(arguments);
    fputc('\n', log);
    fflush(log);
}

void utf8_text(const wchar_t* text, char* out, int size) {
    if (!WideCharToMultiByte(CP_UTF8, 0, text, -1, out, size, nullptr, nullptr))
        out[0] = '\0';
}

void log_file(FILE* log, const char* what, const wchar_t* path, const char* reason) {
    if (!log)
        return;
    char name[UTF8_PATH_SIZE];
    utf8_text(path, name, sizeof name);
    if (reason)
        log_line(log, "%s %s: %s", what, name, reason);
    else
        log_line(log, "%s %s", what, name);
}
