// UnInst.exe, the sample product's uninstaller. After asking, it removes from its own folder exactly what
// the setup's record (ZUNO.FILES) says the install put there: every file and then every folder of it that
// is empty, ZUNO.INI and the record itself. Files the user added stay, and so does a folder that still holds
// them. Then the Start-menu group and desktop shortcuts, the uninstall entry and the folder itself, when
// nothing is left in it.
//
// The folder may be one that others can write to, and so may the record: every name of it is checked with
// the setup's rule for entry names and opened one part at a time below the folder's handle, never through a
// link (system/name_walk.h). Wide calls throughout: the folder may be named in any script.
//
// A running program cannot delete itself: the last step runs from a copy in the temporary folder
// ("/finish <process> <folder> <number> <name>"), which waits for the first instance to end and then
// removes its program file and the folder. The copy inherits the handles of the first instance and of the
// folder: a process id or a path could name another thing by the time the copy looks it up.
// "/Y" answers the question with yes (for scripted removal). Exit codes: 0 removed, 1 no folder, 2 no
// record (the files stay).
#include <windows.h>
#include <shlobj.h>
#include <string.h>
#include <wchar.h>

#include "app/record_lines.h"
#include "system/name_walk.h"

namespace {

const wchar_t kProduct[] = L"Ordavin";
const wchar_t kWindowClass[] = L"ZUNO";
const wchar_t kUserKey[] = L"Software\\Pellamor\\ZUNO";
const wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ordavin";
const wchar_t kShortcut[] = L"Ordavin.lnk";
const wchar_t kGroup[] = L"ZUNO";
const wchar_t kIniFile[] = L"ZUNO.INI";
const wchar_t kRecordFile[] = L"ZUNO" INSTALL_RECORD_SUFFIX;
const wchar_t kCopyPrefix[] = L"ZUNO-UnInst-";   // the finisher's copy in the temporary folder, and its id

enum {
    LONG_PATH = 32768,
    RECORD_FIRST_READ = 1024 * 1024,      // a record of some ten thousand files
    RECORD_LIMIT = 64 * 1024 * 1024,      // far above the record of any product the setup can carry
    MAX_FOLDERS = 65536,
};

enum { REMOVED = 0, NO_FOLDER = 1, NO_RECORD = 2 };

// Joins A, a backslash when A does not end with one, and B into OUT (SIZE characters). False when too long.
bool join(wchar_t* out, size_t size, const wchar_t* a, const wchar_t* b) {
    size_t la = wcslen(a), lb = wcslen(b);
    bool separator = la > 0 && a[la - 1] != L'\\';
    if (la + separator + lb + 1 > size)
        return false;
    memmove(out, a, la * sizeof(wchar_t));
    if (separator)
        out[la++] = L'\\';
    memcpy(out + la, b, (lb + 1) * sizeof(wchar_t));
    return true;
}

// Deletes NAME (LEAF: where its last part begins) below TOP when it is the kind asked for, never through a
// link. A read-only file loses that attribute first, unless it has other names: it could be anyone's file.
bool remove_below(WalkChain* chain, const wchar_t* name, uint16_t leaf, bool folder,
                  uint64_t except_id) {
    if (walk_folders(chain, name, leaf, nullptr, nullptr) != PLACE_OK)
        return false;
    HANDLE handle = nullptr;
    Walked what;
    if (walk_open(walk_leaf_folder(chain), name + leaf, wcslen(name + leaf), DELETE | FILE_WRITE_ATTRIBUTES, kShareAll,
                  FILE_OPEN, folder ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE, &handle, &what) < 0)
        return false;
    bool removed = false;
    if (what.kind == (folder ? WALK_FOLDER : WALK_FILE) && what.id != except_id) {
        if (!folder && (what.attributes & FILE_ATTRIBUTE_READONLY) && what.names == 1) {
            ULONG rest = what.attributes & ~(ULONG)FILE_ATTRIBUTE_READONLY;
            walk_set_basic(handle, nullptr, rest ? rest : FILE_ATTRIBUTE_NORMAL);
        }
        // A folder that still holds anything refuses this.
        removed = walk_delete_on_close(handle) >= 0;
    }
    walk_close(&handle);
    return removed;
}

// The file number of this program's own file.
uint64_t own_file_id(const wchar_t* self) {
    HANDLE file = CreateFileW(self, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    uint64_t id = walk_id(file);
    CloseHandle(file);
    return id;
}

// Removes what the record in FOLDER (its handle; its path with the separator is FOLDER_LENGTH characters)
// names, but not the file numbered SELF_ID. False when there is no record this uninstaller can read.
bool remove_recorded(HANDLE folder, uint32_t folder_length, uint64_t self_id) {
    uint32_t* folders = (uint32_t*)VirtualAlloc(nullptr, MAX_FOLDERS * sizeof(uint32_t), MEM_COMMIT | MEM_RESERVE,
                                                PAGE_READWRITE);
    // Read into a buffer as large as the record, not more: a read of tens of MiB at once fails in places.
    char* text = nullptr;
    uint32_t length = 0;
    int plain = PLAIN_TOO_LARGE;
    for (uint32_t size = RECORD_FIRST_READ; plain == PLAIN_TOO_LARGE && size <= RECORD_LIMIT; size *= 2) {
        if (text)
            VirtualFree(text, 0, MEM_RELEASE);
        text = (char*)VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        plain = text ? walk_read_plain(folder, kRecordFile, text, size, &length) : PLAIN_NONE;
    }
    RecordCursor cursor;
    bool read = folders && plain == PLAIN_READ && record_lines_begin(&cursor, text, length, folder_length);
    if (read) {
        static RecordLine line;
        WalkChain chain;
        walk_chain_init(&chain, folder);
        // The files first, then the folders, each only once it is empty: the innermost before the folder
        // that holds it, which the record names earlier.
        uint32_t folder_count = 0;
        const char* line_start = cursor.at;
        for (int kind; (kind = record_next_line(&cursor, &line)) != RECORD_END; line_start = cursor.at) {
            if (kind == RECORD_FILE)
                remove_below(&chain, line.name, line.leaf, false, self_id);
            else if (kind == RECORD_FOLDER && folder_count < MAX_FOLDERS)
                folders[folder_count++] = (uint32_t)(line_start - text);
        }
        walk_chain_close(&chain);
        const wchar_t* own_files[] = {kIniFile, kRecordFile};
        for (const wchar_t* name : own_files) {
            walk_chain_init(&chain, folder);
            remove_below(&chain, name, 0, false, self_id);
            walk_chain_close(&chain);
        }
        while (folder_count > 0) {
            cursor.at = text + folders[--folder_count];
            if (record_next_line(&cursor, &line) != RECORD_FOLDER)
                continue;
            walk_chain_init(&chain, folder);
            remove_below(&chain, line.name, line.leaf, true, 0);
            walk_chain_close(&chain);
        }
    }
    if (text)
        VirtualFree(text, 0, MEM_RELEASE);
    if (folders)
        VirtualFree(folders, 0, MEM_RELEASE);
    return read;
}

void remove_shortcuts() {
    wchar_t folder[MAX_PATH], group[LONG_PATH], path[LONG_PATH];
    const int group_roots[] = {CSIDL_COMMON_PROGRAMS, CSIDL_PROGRAMS};
    for (int root : group_roots) {
        if (!SHGetSpecialFolderPathW(nullptr, folder, root, FALSE))
            continue;
        if (!join(group, LONG_PATH, folder, kGroup) || !join(path, LONG_PATH, group, kShortcut))
            continue;
        DeleteFileW(path);
        RemoveDirectoryW(group);  // only when nothing else is in it
    }
    if (SHGetSpecialFolderPathW(nullptr, folder, CSIDL_DESKTOPDIRECTORY, FALSE) &&
        join(path, LONG_PATH, folder, kShortcut))
        DeleteFileW(path);
}

void remove_registry_entries() {
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kUserKey, 0, KEY_READ | KEY_WRITE, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, L"Dir");
        DWORD subkeys = 1, values = 1;
        RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                         nullptr, nullptr);
        RegCloseKey(key);
        if (subkeys == 0 && values == 0)
            RegDeleteKeyW(HKEY_CURRENT_USER, kUserKey);
    }
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kUninstallKey);
}

// Ends a running product so its files can be deleted; bounded like the setup's own search.
void close_product() {
    for (int round = 0; round < 20; ++round) {
        HWND window = FindWindowW(kWindowClass, nullptr);
        if (!window)
            return;
        DWORD_PTR answer;
        if (!SendMessageTimeoutW(window, WM_DESTROY, 0, 0, SMTO_ABORTIFHUNG, 2000, &answer))
            return;
        Sleep(50);
    }
}

// Hands the removal of this program's file (SELF, numbered SELF_ID) and of FOLDER to a copy in the
// temporary folder.
void start_finisher(const wchar_t* self, uint64_t self_id, HANDLE folder) {
    static wchar_t temp[LONG_PATH], copy[LONG_PATH], command[2 * LONG_PATH];
    // A name of this run's own: another uninstaller's copy may still be running from the folder.
    wchar_t copy_name[40];
    wsprintfW(copy_name, L"%s%lu.exe", kCopyPrefix, GetCurrentProcessId());
    DWORD length = GetTempPathW(LONG_PATH, temp);
    if (length == 0 || length >= LONG_PATH || !join(copy, LONG_PATH, temp, copy_name))
        return;
    if (!CopyFileW(self, copy, FALSE))
        return;
    HANDLE first = nullptr, inherited = nullptr;
    const HANDLE process = GetCurrentProcess();
    if (!DuplicateHandle(process, process, process, &first, SYNCHRONIZE, TRUE, 0) ||
        !DuplicateHandle(process, folder, process, &inherited, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        if (first)
            CloseHandle(first);
        return;
    }
    const wchar_t* leaf = wcsrchr(self, L'\\');
    leaf = leaf ? leaf + 1 : self;
    // Handles fit in 32 bits, also in 64-bit programs.
    if (wcslen(copy) + wcslen(leaf) + 80 < 2 * LONG_PATH) {
        wsprintfW(command, L"\"%s\" /finish %lu %lu %08lx%08lx %s", copy, (unsigned long)(ULONG_PTR)first,
                  (unsigned long)(ULONG_PTR)inherited, (unsigned long)(self_id >> 32), (unsigned long)self_id, leaf);
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started;
        if (CreateProcessW(copy, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started)) {
            CloseHandle(started.hThread);
            CloseHandle(started.hProcess);
        }
    }
    CloseHandle(first);
    CloseHandle(inherited);
}

const wchar_t* skip_blanks(const wchar_t* at) {
    while (*at == L' ')
        ++at;
    return at;
}

// The copy's work: wait for the first instance, remove its program file (only the file of its number) and
// the folder when nothing is left in it, then this copy itself.
int finish(const wchar_t* arguments) {
    wchar_t* end = nullptr;
    HANDLE first = (HANDLE)(ULONG_PTR)wcstoul(arguments, &end, 10);
    HANDLE folder = (HANDLE)(ULONG_PTR)wcstoul(skip_blanks(end), &end, 10);
    const wchar_t* number = skip_blanks(end);
    uint64_t self_id = 0;
    for (int i = 0; i < 16 && iswxdigit(number[i]); ++i)
        self_id = self_id << 4 | (uint64_t)(number[i] <= L'9' ? number[i] - L'0' : (number[i] | 0x20) - L'a' + 10);
    const wchar_t* leaf = skip_blanks(number + wcsspn(number, L"0123456789abcdefABCDEF"));
    if (first) {
        WaitForSingleObject(first, 30000);
        CloseHandle(first);
    }
    if (folder && self_id && *leaf && !wcschr(leaf, L'\\')) {
        HANDLE file = nullptr;
        Walked what;
        what.id = self_id;
        if (walk_open(folder, leaf, wcslen(leaf), DELETE, kShareAll, FILE_OPEN, FILE_NON_DIRECTORY_FILE, &file, &what,
                      WALK_BY_NUMBER) >= 0) {
            if (what.kind == WALK_FILE && what.id == self_id)
                walk_delete_on_close(file);
            walk_close(&file);
        }
        walk_delete_on_close(folder);   // refused while anything is in it
    }
    if (folder)
        CloseHandle(folder);
    // Only the copy goes with the next restart: "/finish" given to the installed program by hand leaves it.
    static wchar_t self[LONG_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, LONG_PATH);
    const wchar_t* own_name = length < LONG_PATH ? wcsrchr(self, L'\\') : nullptr;
    if (own_name && _wcsnicmp(own_name + 1, kCopyPrefix, wcslen(kCopyPrefix)) == 0)
        MoveFileExW(self, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    return 0;
}

// The arguments of the command line: what follows the program's name.
const wchar_t* arguments_of(const wchar_t* line) {
    if (*line == L'"') {
        const wchar_t* close = wcschr(line + 1, L'"');
        line = close ? close + 1 : line + wcslen(line);
    } else {
        while (*line && *line != L' ' && *line != L'\t')
            ++line;
    }
    return skip_blanks(line);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    const wchar_t* arguments = arguments_of(GetCommandLineW());
    if (wcsncmp(arguments, L"/finish ", 8) == 0)
        return finish(arguments + 8);

    static wchar_t self[LONG_PATH], folder[LONG_PATH], message[LONG_PATH + 200];
    DWORD length = GetModuleFileNameW(nullptr, self, LONG_PATH);
    wchar_t* slash = length > 0 && length < LONG_PATH ? wcsrchr(self, L'\\') : nullptr;
    if (!slash) {
        MessageBoxW(nullptr, L"Cannot find the program's folder.", kProduct, MB_ICONERROR);
        return NO_FOLDER;
    }
    lstrcpynW(folder, self, (int)(slash - self + 1));
    const bool ask = !wcsstr(arguments, L"/Y") && !wcsstr(arguments, L"/y");
    if (ask) {
        wsprintfW(message, L"Remove %s and all of its components from\n%s?", kProduct, folder);
        if (MessageBoxW(nullptr, message, kProduct, MB_YESNO | MB_ICONQUESTION) != IDYES)
            return REMOVED;
    }
    close_product();
    // The folder as it was when the uninstaller started, whatever its name leads to later. DELETE, so that
    // the finisher can remove it once it is empty; a folder someone works in does not share that.
    const DWORD access = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    HANDLE handle = CreateFileW(folder, access | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        handle = CreateFileW(folder, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        wsprintfW(message, L"Cannot open the folder\n%s", folder);
        MessageBoxW(nullptr, message, kProduct, MB_ICONERROR);
        return NO_FOLDER;
    }
    const uint64_t self_id = own_file_id(self);
    const bool recorded = remove_recorded(handle, (uint32_t)wcslen(folder) + 1, self_id);
    remove_shortcuts();
    remove_registry_entries();
    if (ask) {
        if (recorded)
            MessageBoxW(nullptr, L"Ordavin has been removed. Files that Ordavin's setup did not install stay.",
                        kProduct, MB_ICONINFORMATION);
        else {
            wsprintfW(message, L"The list of the files the setup installed is missing or damaged: the files in\n%s\nstay.",
                      folder);
            MessageBoxW(nullptr, message, kProduct, MB_ICONWARNING);
        }
    }
    if (recorded)
        start_finisher(self, self_id, handle);
    CloseHandle(handle);
    return recorded ? REMOVED : NO_RECORD;
}
