/*
 * In-place edits of wide path strings in caller-sized buffers, plus folder creation that climbs to
 * the first existing parent. make_dirs leans on parent_dir to find each parent and recurses until
 * a CreateDirectoryW call succeeds, then creates the folders back down.
 */
#include "system/paths.h"

#include <windows.h>
#include <string.h>
#include <wchar.h>

int add_separator(wchar_t* path, size_t size) {
    size_t length = wcslen(path);
    if (length == 0 || path[length - 1] == L'\\')
        return 0;
    // Room is needed for the backslash and the terminator: length 4 in a buffer of 6 fits, length
    // 5 returns 1.
    if (length + 2 > size)
        return 1;
    path[length] = L'\\';
    path[length + 1] = L'\0';
    return 0;
}

uint16_t last_separator(const wchar_t* path) {
    uint16_t after = 0;
    for (uint16_t i = 0; path[i] != L'\0'; i++) {
        if (path[i] == L'\\' || path[i] == L'/')
            after = (uint16_t)(i + 1);
    }
    return after;
}

void parent_dir(wchar_t* path) {
    size_t cut = 0;
    for (size_t i = 0; path[i] != L'\0'; i++) {
        if (path[i] == L'\\')
            cut = i;
    }
    // The backslash after "C:" stays, so "C:\a" becomes "C:\"; a path without one becomes empty.
    if (cut == 2)
        cut = 3;
    path[cut] = L'\0';
}

void strip_last_component(wchar_t* path) {
    size_t cut = 0;
    for (size_t i = 0; path[i] != L'\0'; i++) {
        if (path[i] == L'\\' || path[i] == L'/')
            cut = i;
    }
    if (cut == 2 && path[1] == L':')
        cut = 3;
    path[cut] = L'\0';
}

int file_exists(const wchar_t* path) {
    return GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES ? 2 : 0;
}

void expand_full_path(wchar_t* path) {
    wchar_t full[PATH_SIZE];
    full[0] = L'\0';
    DWORD length = GetFullPathNameW(path, PATH_SIZE, full, NULL);
    // A length of PATH_SIZE or more is the size needed and nothing was written: the path stays as
    // it was.
    if (length > 0 && length < PATH_SIZE)
        memcpy(path, full, ((size_t)length + 1) * sizeof *full);
}

int make_dirs(const wchar_t* path) {
    wchar_t folder[PATH_SIZE];
    size_t length = wcslen(path);
    if (length >= PATH_SIZE)
        return 2;
    memcpy(folder, path, (length + 1) * sizeof *folder);
    // A trailing backslash would make the parent the folder itself: the recursion would create it and
    // the final creation would then fail on a folder that exists. A drive root keeps its backslash.
    while (length > 0 && folder[length - 1] == L'\\' && !(length == 3 && folder[1] == L':'))
        folder[--length] = L'\0';

    if (CreateDirectoryW(folder, NULL))
        return 0;
    // Only a missing parent is worth climbing for; a folder that already exists returns 2.
    if (GetLastError() != ERROR_PATH_NOT_FOUND)
        return 2;

    wchar_t parent[PATH_SIZE];
    memcpy(parent, folder, (length + 1) * sizeof *parent);
    parent_dir(parent);
    // "C:\" is 3 characters: the climb stops at a root.
    if (wcslen(parent) < 4)
        return 2;  // a drive root is never created
    int result = make_dirs(parent);
    if (result != 0)
        return result;
    return CreateDirectoryW(folder, NULL) ? 0 : 3;
}

int append_text(wchar_t* buffer, size_t size, const wchar_t* text) {
    size_t used = wcslen(buffer);
    size_t extra = wcslen(text);
    if (used + extra + 1 > size)
        return 1;
    memcpy(buffer + used, text, (extra + 1) * sizeof *text);
    return 0;
}

int append_ascii(wchar_t* buffer, size_t size, const char* text) {
    size_t used = wcslen(buffer);
    size_t extra = strlen(text);
    if (used + extra + 1 > size)
        return 1;
    for (size_t i = 0; i <= extra; ++i)
        buffer[used + i] = (unsigned char)text[i];
    return 0;
}
