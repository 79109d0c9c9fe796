/*
 * Makes an install folder and any missing parents, noting each one made by its file number, and
 * later removes those same folders innermost first. make_folders_noted counts the missing levels
 * before make_dirs runs, then opens each made level without following links to note its number;
 * noting stops at the first level it cannot open or number. take_back_folders reopens each level
 * by its leaf name from the parent and stops at the first one it cannot remove.
 */
#include "system/made_folders.h"

#include <string.h>
#include <windows.h>

#include "system/name_walk.h"

namespace {

// PATH with its last LEVELS parts cut off, into OUT.
void cut_levels(const wchar_t* path, int levels, wchar_t* out) {
    lstrcpynW(out, path, PATH_SIZE);
    while (levels-- > 0)
        parent_dir(out);
}

}  // namespace

int make_folders_noted(const wchar_t* folder, MadeFolders* made) {
    made->count = 0;
    lstrcpynW(made->folder, folder, PATH_SIZE);
    size_t length = wcslen(made->folder);
    while (length > 3 && made->folder[length - 1] == L'\\')
        made->folder[--length] = L'\0';
    if (file_exists(made->folder) == 0)
        return 0;
    int missing = 0;
    wchar_t path[PATH_SIZE];
    // Climbs while file_exists is nonzero, which the check above treats as absent: for C:\a\b\c
    // with only C:\a there, missing is 2.
    for (lstrcpynW(path, made->folder, PATH_SIZE); wcslen(path) > 3 && file_exists(path) != 0; parent_dir(path))
        missing++;
    const int result = make_dirs(made->folder);
    // Each folder made, by the number it has now: what is later found under its name may be another.
    for (int level = 0; result == 0 && level < missing && level < MADE_FOLDERS_MAX; ++level) {
        cut_levels(made->folder, level, path);
        HANDLE handle = CreateFileW(path, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            break;
        made->ids[made->count] = walk_id(handle);
        CloseHandle(handle);
        if (!made->ids[made->count])
            break;
        made->count++;
    }
    return result;
}

void take_back_folders(MadeFolders* made) {
    for (int level = 0; level < made->count; ++level) {
        wchar_t path[PATH_SIZE], parent[PATH_SIZE];
        cut_levels(made->folder, level, path);
        lstrcpynW(parent, path, PATH_SIZE);
        parent_dir(parent);
        const wchar_t* leaf = path + last_separator(path);
        HANDLE above = CreateFileW(parent, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES, kShareAll,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (above == INVALID_HANDLE_VALUE)
            break;
        HANDLE handle = nullptr;
        Walked what;
        bool removed = false;
        if (walk_open(above, leaf, wcslen(leaf), DELETE, kShareAll, FILE_OPEN, FILE_DIRECTORY_FILE, &handle, &what,
                      WALK_BY_NUMBER) >= 0) {
            // Removed only if it is still a folder with the noted number; a folder that is not
            // empty refuses delete-on-close, and so ends the loop.
            removed = what.kind == WALK_FOLDER && what.id == made->ids[level] && walk_delete_on_close(handle) >= 0;
            walk_close(&handle);
        }
        CloseHandle(above);
        if (!removed)
            break;
    }
    made->count = 0;
}
