// The install log: lines appended and written through at once.
#include "app/install_log.h"

#include <fcntl.h>
#include <io.h>
#include <stdarg.h>
#include <string.h>
#include <windows.h>

#include "system/paths.h"

namespace {
// The full path of the log that is open, for the check that the install does not write it.
wchar_t open_log_path[PATH_SIZE];
FILE* open_log;
}  // namespace

// Not through a link in its last part, nor a file with a second name: the setup runs as administrator, and
// a log prepared by someone else would append its lines to any file of the system.
FILE* open_install_log(const wchar_t* path) {
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    BY_HANDLE_FILE_INFORMATION info;
    const DWORD not_plain = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
    DWORD shown = GetFileAttributesW(path);
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & not_plain) || info.nNumberOfLinks != 1 ||
        (shown != INVALID_FILE_ATTRIBUTES && (shown & FILE_ATTRIBUTE_REPARSE_POINT))) {
        CloseHandle(file);
        return nullptr;
    }
    int descriptor = _open_osfhandle((intptr_t)file, _O_APPEND | _O_WRONLY | _O_TEXT);
    FILE* log = descriptor >= 0 ? _fdopen(descriptor, "a") : nullptr;
    if (!log) {
        if (descriptor >= 0)
            _close(descriptor);
        else
            CloseHandle(file);
        return nullptr;
    }
    DWORD length = GetFullPathNameW(path, PATH_SIZE, open_log_path, nullptr);
    if (length == 0 || length >= PATH_SIZE)
        open_log_path[0] = L'\0';
    open_log = log;
    return log;
}

const wchar_t* install_log_path(FILE* log) {
    return log && log == open_log && open_log_path[0] ? open_log_path : nullptr;
}

void close_install_log(FILE* log) {
    if (log == open_log)
        open_log = nullptr;
    if (log)
        fclose(log);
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
