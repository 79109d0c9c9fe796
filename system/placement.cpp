#include "system/placement.h"

#include <ntsecapi.h>
#include <string.h>
#include <wchar.h>

extern "C" NTSTATUS NTAPI NtQueryAttributesFile(OBJECT_ATTRIBUTES* name, FILE_BASIC_INFORMATION* info);
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE dir, HANDLE event, void* apc, void* apc_context,
                                               IO_STATUS_BLOCK* io, void* info, ULONG size,
                                               FILE_INFORMATION_CLASS kind, BOOLEAN single, UNICODE_STRING* mask,
                                               BOOLEAN restart);

namespace {

// A name's attributes as its folder lists them. Wine answers NtQueryAttributesFile relative to a folder's
// handle with "not found", so a name below a folder is looked up in the folder's listing, through a handle
// of its own (a listing's pattern stays with the handle that first used it).
NTSTATUS NTAPI listed_attributes(OBJECT_ATTRIBUTES* name, FILE_BASIC_INFORMATION* info) {
    if (!name->RootDirectory)
        return NtQueryAttributesFile(name, info);
    UNICODE_STRING none = {0, 0, nullptr};
    OBJECT_ATTRIBUTES again;
    InitializeObjectAttributes(&again, &none, 0, name->RootDirectory, nullptr);
    HANDLE dir = nullptr;
    IO_STATUS_BLOCK io;
    NTSTATUS status = NtCreateFile(&dir, FILE_LIST_DIRECTORY | SYNCHRONIZE, &again, &io, nullptr, 0,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                                   FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (status < 0)
        return status;
    union {
        FILE_DIRECTORY_INFORMATION entry;
        char bytes[sizeof(FILE_DIRECTORY_INFORMATION) + 2 * 260 * sizeof(wchar_t)];
    } listed;
    status = NtQueryDirectoryFile(dir, nullptr, nullptr, nullptr, &io, &listed, sizeof listed,
                                  FileDirectoryInformation, TRUE, name->ObjectName, TRUE);
    CloseHandle(dir);
    if (status >= 0) {
        memset(info, 0, sizeof *info);
        info->FileAttributes = listed.entry.FileAttributes;
    }
    return status;
}

}  // namespace

HandleCalls handle_calls = {NtCreateFile,          NtQueryInformationFile, NtSetInformationFile, listed_attributes,
                            ReadFile,              WriteFile,              FlushFileBuffers,     CloseHandle};

namespace {

// NT's answers that the placement tells apart (ntstatus.h does not go with windows.h).
const NTSTATUS kNameCollision = (NTSTATUS)0xC0000035L;
const NTSTATUS kNameNotFound = (NTSTATUS)0xC0000034L;
const NTSTATUS kPathNotFound = (NTSTATUS)0xC000003AL;
const NTSTATUS kSharingViolation = (NTSTATUS)0xC0000043L;
const NTSTATUS kNotADirectory = (NTSTATUS)0xC0000103L;
const NTSTATUS kFileIsADirectory = (NTSTATUS)0xC00000BAL;
const FILE_INFORMATION_CLASS kAttributeTagInformation = (FILE_INFORMATION_CLASS)35;

const wchar_t kJournalName[] = L"~setup.journal";
const char kJournalMagic[] = "ordavin setup journal 1";
enum {
    TEMP_PART_CHARS = 9,              // "~" and eight hexadecimal digits
    NAME_BUFFER = PLACE_NAME_CHARS + TEMP_PART_CHARS + 2,
    TEMP_NAME_TRIES = 16,
    JOURNAL_LINE_SIZE = 3 * 2 * NAME_BUFFER + 64,
    JOURNAL_LIMIT = 64 << 20,         // a longer one is no journal of ours
};
const ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// No DELETE: a folder someone works in (a command prompt's current folder) is open to them without sharing it.
const ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY |
                                  FILE_READ_ATTRIBUTES;

struct AttributeTag {
    ULONG attributes;
    ULONG reparse_tag;
};

// What an open handle refers to.
struct Kind {
    bool folder;
    bool link;          // a link or junction itself (a reparse point)
    ULONG attributes;
    ULONG names;        // hard links
};

NTSTATUS open_at(HANDLE dir, const wchar_t* name, size_t length, ACCESS_MASK access, ULONG share, ULONG disposition,
                 ULONG options, HANDLE* out) {
    UNICODE_STRING text;
    text.Buffer = const_cast<wchar_t*>(name);
    text.Length = text.MaximumLength = (USHORT)(length * sizeof(wchar_t));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, dir, nullptr);
    IO_STATUS_BLOCK io;
    *out = nullptr;
    NTSTATUS status = handle_calls.create(out, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                                          share, disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (status < 0)
        *out = nullptr;
    return status;
}

// The folder handle whose name opened_as_named holds; forgotten when a folder handle is closed, since its
// value may come again for another folder.
HANDLE g_named_folder = nullptr;

void close_handle(HANDLE* handle) {
    if (*handle)
        handle_calls.close(*handle);
    if (*handle == g_named_folder)
        g_named_folder = nullptr;
    *handle = nullptr;
}

bool kind_of(HANDLE file, Kind* kind) {
    IO_STATUS_BLOCK io;
    AttributeTag tag = {};
    FILE_STANDARD_INFORMATION standard = {};
    if (handle_calls.query(file, &io, &tag, sizeof tag, kAttributeTagInformation) < 0 ||
        handle_calls.query(file, &io, &standard, sizeof standard, FileStandardInformation) < 0)
        return false;
    kind->attributes = tag.attributes;
    kind->link = (tag.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    kind->folder = standard.Directory || (tag.attributes & FILE_ATTRIBUTE_DIRECTORY);
    kind->names = standard.NumberOfLinks;
    return true;
}

// Whether FILE, opened as NAME in the folder DIR, is that name itself and not what a link there leads to.
// Wine follows a link to a file whatever is asked, shows it as a plain file, and renames or deletes the file
// the handle reached, which may lie anywhere; the name the handle knows tells. (On Windows a handle opened
// with FILE_OPEN_REPARSE_POINT is the link's own, and its name the link's.)
bool opened_as_named(HANDLE dir, HANDLE file, const wchar_t* name, size_t length) {
    struct Named {
        FILE_NAME_INFORMATION info;
        wchar_t more[PLACE_NAME_CHARS * 2];
    };
    static Named folder, opened;   // large for the dialog's stack; the setup has one thread that places
    IO_STATUS_BLOCK io;
    // The folder's name is asked once while it stays the folder at hand.
    if (dir != g_named_folder) {
        g_named_folder = nullptr;
        if (handle_calls.query(dir, &io, &folder, sizeof folder, FileNameInformation) >= 0)
            g_named_folder = dir;
    }
    if (dir != g_named_folder || handle_calls.query(file, &io, &opened, sizeof opened, FileNameInformation) < 0)
        return true;   // nothing to compare: the handle's own kind is all there is to go by
    size_t dir_length = folder.info.FileNameLength / sizeof(wchar_t);
    const size_t file_length = opened.info.FileNameLength / sizeof(wchar_t);
    const wchar_t* d = folder.info.FileName;
    const wchar_t* f = opened.info.FileName;
    if (dir_length > 0 && d[dir_length - 1] == L'\\')
        dir_length--;
    return file_length == dir_length + 1 + length && _wcsnicmp(f, d, dir_length) == 0 && f[dir_length] == L'\\' &&
           _wcsnicmp(f + dir_length + 1, name, length) == 0;
}

// Whether the folder DIR shows NAME as a link. Windows shows it on the handle that FILE_OPEN_REPARSE_POINT
// opens; Wine follows a link whatever is asked, and shows it only to a query by name.
bool shown_as_link(HANDLE dir, const wchar_t* name, size_t length) {
    UNICODE_STRING text;
    text.Buffer = const_cast<wchar_t*>(name);
    text.Length = text.MaximumLength = (USHORT)(length * sizeof(wchar_t));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, dir, nullptr);
    FILE_BASIC_INFORMATION basic = {};
    return handle_calls.query_attributes(&attributes, &basic) >= 0 &&
           (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

NTSTATUS set_basic(HANDLE file, const FILETIME* written, ULONG attributes) {
    FILE_BASIC_INFORMATION basic = {};   // zero: left as it is
    if (written) {
        basic.LastWriteTime.LowPart = written->dwLowDateTime;
        basic.LastWriteTime.HighPart = (LONG)written->dwHighDateTime;
    }
    basic.FileAttributes = attributes;
    IO_STATUS_BLOCK io;
    return handle_calls.set(file, &io, &basic, sizeof basic, FileBasicInformation);
}

// Renames FILE to NAME in the folder DIR.
NTSTATUS rename_to(HANDLE file, HANDLE dir, const wchar_t* name, size_t length, bool replace) {
    union {
        FILE_RENAME_INFORMATION info;
        char bytes[sizeof(FILE_RENAME_INFORMATION) + NAME_BUFFER * sizeof(wchar_t)];
    } rename = {};
    rename.info.ReplaceIfExists = replace;
    rename.info.RootDirectory = dir;
    rename.info.FileNameLength = (ULONG)(length * sizeof(wchar_t));
    memcpy(rename.info.FileName, name, length * sizeof(wchar_t));
    IO_STATUS_BLOCK io;
    return handle_calls.set(file, &io, &rename, sizeof rename, FileRenameInformation);
}

NTSTATUS delete_on_close(HANDLE file) {
    FILE_DISPOSITION_INFORMATION disposition = {TRUE};
    IO_STATUS_BLOCK io;
    return handle_calls.set(file, &io, &disposition, sizeof disposition, FileDispositionInformation);
}

bool invalid_char(wchar_t c) {
    return c < 0x20 || wcschr(L"<>:\"|?*", c) != nullptr;
}

// NAME with its parts joined by single backslashes into OUT (NAME_BUFFER characters), "." dropped and ".."
// taken back; *LEAF gets where the last part begins. False for a name that is empty, climbs out of the
// folder, is too long, or has a part that names no file of its own on Windows.
bool normalize(const wchar_t* name, wchar_t* out, uint16_t* leaf) {
    size_t length = 0;
    for (const wchar_t* part = name;;) {
        size_t n = 0;
        while (part[n] && part[n] != L'\\' && part[n] != L'/')
            n++;
        if (n == 2 && part[0] == L'.' && part[1] == L'.') {
            if (length == 0)
                return false;
            while (length > 0 && out[length - 1] != L'\\')
                length--;
            if (length > 0)
                length--;
        } else if (n > 0 && !(n == 1 && part[0] == L'.')) {
            if (part[n - 1] == L'.' || part[n - 1] == L' ')
                return false;
            for (size_t i = 0; i < n; i++)
                if (invalid_char(part[i]))
                    return false;
            if (length + 1 + n >= PLACE_NAME_CHARS)
                return false;
            if (length > 0)
                out[length++] = L'\\';
            memcpy(out + length, part, n * sizeof(wchar_t));
            length += n;
        }
        if (!part[n])
            break;
        part += n + 1;
    }
    out[length] = L'\0';
    if (length == 0)
        return false;
    size_t start = length;
    while (start > 0 && out[start - 1] != L'\\')
        start--;
    *leaf = (uint16_t)start;
    return true;
}

// Whether the last part of NAME is one of the setup's temporaries: "~" and eight hexadecimal digits.
bool is_temp_name(const wchar_t* name) {
    const wchar_t* part = wcsrchr(name, L'\\');
    part = part ? part + 1 : name;
    if (part[0] != L'~' || wcslen(part) != TEMP_PART_CHARS)
        return false;
    for (int i = 1; i < TEMP_PART_CHARS; i++)
        if (!iswxdigit(part[i]))
            return false;
    return true;
}

// --- The journal ----------------------------------------------------------------------------------------

bool journal_write(Placement* p, const char* text, size_t length) {
    DWORD written = 0;
    if (!p->journal_failed &&
        !(handle_calls.write(p->journal, text, (DWORD)length, &written, nullptr) && written == length))
        p->journal_failed = true;
    return !p->journal_failed;
}

// One record, "WHAT A|B", before the change it announces: false when it did not reach the journal, and
// the change must not be made.
bool journal_record(Placement* p, const char* what, const wchar_t* a = nullptr, const wchar_t* b = nullptr) {
    char line[JOURNAL_LINE_SIZE];
    size_t length = strlen(what);
    memcpy(line, what, length);
    const wchar_t* parts[] = {a, b};
    const char separators[] = {' ', '|'};
    for (int i = 0; i < 2 && parts[i]; ++i) {
        line[length++] = separators[i];
        int n = WideCharToMultiByte(CP_UTF8, 0, parts[i], (int)wcslen(parts[i]), line + length,
                                    (int)(sizeof line - length - 2), nullptr, nullptr);
        if (n <= 0) {
            p->journal_failed = true;
            return false;
        }
        length += (size_t)n;
    }
    line[length++] = '\n';
    return journal_write(p, line, length);
}

// --- Folders by handle ----------------------------------------------------------------------------------

void close_chain(Placement* p, int depth) {
    while (p->chain_depth > depth)
        close_handle(&p->chain[--p->chain_depth]);
    p->chain_name[depth ? p->chain_end[depth - 1] : 0] = L'\0';
}

HANDLE leaf_folder(const Placement* p) {
    return p->chain_depth ? p->chain[p->chain_depth - 1] : p->folder;
}

const int FOLDERS_MISSING = -1;

// Opens the folders of NAME up to LEAF one below the other, those it shares with the last name kept open.
// With CREATE a missing folder is made (recorded in the journal first); without, FOLDERS_MISSING tells
// that one is not there. A folder that is a link is never opened through.
int open_folders(Placement* p, const wchar_t* name, uint16_t leaf, bool create) {
    const size_t folders = leaf ? leaf - 1u : 0;   // the name's folders, without the last backslash
    // The parts this name shares with the open chain.
    int depth = 0;
    while (depth < p->chain_depth) {
        size_t end = p->chain_end[depth];
        if (end > folders || (end < folders && name[end] != L'\\') || _wcsnicmp(name, p->chain_name, end) != 0)
            break;
        depth++;
    }
    close_chain(p, depth);
    size_t start = depth ? p->chain_end[depth - 1] + 1u : 0;
    while (start < folders) {
        if (p->chain_depth == PLACE_MAX_DEPTH)
            return PLACE_BAD_NAME;
        size_t end = start;
        while (end < folders && name[end] != L'\\')
            end++;
        HANDLE parent = leaf_folder(p), folder = nullptr;
        const ULONG options = FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT;
        NTSTATUS status = open_at(parent, name + start, end - start, kFolderAccess, kShareAll, FILE_OPEN, options,
                                  &folder);
        if ((status == kNameNotFound || status == kPathNotFound) && create) {
            wchar_t made[NAME_BUFFER];
            memcpy(made, name, end * sizeof(wchar_t));
            made[end] = L'\0';
            if (!journal_record(p, "folder", made))
                return PLACE_NO_JOURNAL;
            status = open_at(parent, name + start, end - start, kFolderAccess, kShareAll, FILE_CREATE, options,
                             &folder);
            if (status == kNameCollision)
                status = open_at(parent, name + start, end - start, kFolderAccess, kShareAll, FILE_OPEN, options,
                                 &folder);
        }
        if (status < 0) {
            if (status == kNameNotFound || status == kPathNotFound)
                return create ? PLACE_CANNOT_CREATE : FOLDERS_MISSING;
            return status == kNotADirectory ? PLACE_FILE_IN_FOLDERS : PLACE_CANNOT_CREATE;
        }
        Kind kind;
        if (!kind_of(folder, &kind) || !kind.folder) {
            handle_calls.close(folder);
            return PLACE_FILE_IN_FOLDERS;
        }
        if (kind.link || shown_as_link(parent, name + start, end - start)) {
            handle_calls.close(folder);
            return PLACE_LINK_IN_FOLDERS;
        }
        memcpy(p->chain_name + start, name + start, (end - start) * sizeof(wchar_t));
        if (start > 0)
            p->chain_name[start - 1] = L'\\';
        p->chain_name[end] = L'\0';
        p->chain_end[p->chain_depth] = (uint16_t)end;
        p->chain[p->chain_depth++] = folder;
        start = end + 1;
    }
    return PLACE_OK;
}

// NAME's folders opened (without making any) into the chain, and its last part at *LEAF: false when NAME
// is no name the setup could have made, or its folders are not there as folders.
bool open_existing(Placement* p, const wchar_t* name, wchar_t* normal, uint16_t* leaf) {
    return normalize(name, normal, leaf) && open_folders(p, normal, *leaf, false) == PLACE_OK;
}

// Whether a folder, not a link to one, holds the name PART in DIR.
bool folder_at(HANDLE dir, const wchar_t* part) {
    HANDLE there = nullptr;
    if (open_at(dir, part, wcslen(part), FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, FILE_OPEN_REPARSE_POINT,
                &there) < 0)
        return false;
    Kind kind;
    const bool folder = kind_of(there, &kind) && kind.folder && !kind.link;
    handle_calls.close(there);
    return folder && !shown_as_link(dir, part, wcslen(part));
}

// Fills OUT (NAME_BUFFER characters) with the folders of NAME up to LEAF and a new random temporary name.
void make_temp_name(const wchar_t* name, uint16_t leaf, wchar_t* out) {
    uint32_t value = 0;
    if (!RtlGenRandom(&value, sizeof value))
        value = GetTickCount() * 2654435761u ^ GetCurrentProcessId();
    memcpy(out, name, leaf * sizeof(wchar_t));
    out[leaf] = L'~';
    for (int digit = 0; digit < 8; ++digit)
        out[leaf + 1 + digit] = L"0123456789abcdef"[(value >> (28 - 4 * digit)) & 15];
    out[leaf + TEMP_PART_CHARS] = L'\0';
}

// A new temporary beside NAME (folders open up to LEAF), recorded in the journal before it is made; its
// name into TEMP.
int create_temp(Placement* p, const wchar_t* name, uint16_t leaf, wchar_t* temp, HANDLE* file) {
    for (int i = 0; i < TEMP_NAME_TRIES; ++i) {
        make_temp_name(name, leaf, temp);
        if (!journal_record(p, "temp", temp))
            return PLACE_NO_JOURNAL;
        NTSTATUS status = open_at(leaf_folder(p), temp + leaf, TEMP_PART_CHARS,
                                  GENERIC_READ | GENERIC_WRITE | DELETE, 0, FILE_CREATE, FILE_NON_DIRECTORY_FILE, file);
        if (status >= 0)
            return PLACE_OK;
        if (status != kNameCollision)
            break;
    }
    return PLACE_CANNOT_CREATE;
}

// Moves what holds NAME (its last part at LEAF, its folders open) aside under a temporary name, recorded in
// the journal first. A link is moved itself, never followed. PLACE_OK when there was nothing, and when a link
// holds the name that only its name shows (Wine's link to a file, which no handle reaches): *FOLLOWED_LINK
// then tells that it is to be replaced, not moved.
int move_aside(Placement* p, const wchar_t* name, uint16_t leaf, bool* moved, bool* followed_link) {
    *moved = false;
    *followed_link = false;
    HANDLE dir = leaf_folder(p), file = nullptr;
    const wchar_t* part = name + leaf;
    NTSTATUS status = open_at(dir, part, wcslen(part), DELETE | FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
                              FILE_OPEN_REPARSE_POINT, &file);
    if (status == kNameNotFound || status == kPathNotFound)
        return PLACE_OK;
    if (status == kSharingViolation)
        return PLACE_IN_USE;
    if (status < 0)
        return PLACE_CANNOT_MOVE;
    Kind kind;
    int result = PLACE_CANNOT_MOVE;
    if (!kind_of(file, &kind)) {
        result = PLACE_CANNOT_MOVE;
    } else if (kind.folder && !kind.link && !shown_as_link(dir, part, wcslen(part))) {
        result = PLACE_FOLDER_IN_THE_WAY;
    } else if (!kind.link && !opened_as_named(dir, file, part, wcslen(part))) {
        *followed_link = true;
        result = PLACE_OK;
    } else {
        wchar_t backup[NAME_BUFFER];
        for (int i = 0; i < TEMP_NAME_TRIES; ++i) {
            make_temp_name(name, leaf, backup);
            if (!journal_record(p, "aside", name, backup)) {
                result = PLACE_NO_JOURNAL;
                break;
            }
            status = rename_to(file, dir, backup + leaf, TEMP_PART_CHARS, false);
            if (status >= 0) {
                *moved = true;
                result = PLACE_OK;
                break;
            }
            if (status != kNameCollision) {
                result = status == kSharingViolation ? PLACE_IN_USE : PLACE_CANNOT_MOVE;
                break;
            }
        }
    }
    handle_calls.close(file);
    return result;
}

// Deletes the file NAME (its folders open, its last part at LEAF): a link itself, never what it leads to,
// and no folder. Read-only goes first through the file's own handle, where the attribute is its own.
void delete_file(Placement* p, const wchar_t* name, uint16_t leaf) {
    HANDLE dir = leaf_folder(p), file = nullptr;
    const wchar_t* part = name + leaf;
    if (open_at(dir, part, wcslen(part), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll, FILE_OPEN,
                FILE_OPEN_REPARSE_POINT, &file) < 0)
        return;
    Kind kind;
    if (kind_of(file, &kind) && (!kind.folder || kind.link) &&
        (kind.link || opened_as_named(dir, file, part, wcslen(part)))) {
        // A link's handle here is the link's own (Windows), so its attribute is too; a file's is its own
        // only with one name.
        const bool own = kind.link || (kind.names == 1 && !shown_as_link(dir, part, wcslen(part)));
        if (own && (kind.attributes & FILE_ATTRIBUTE_READONLY))
            set_basic(file, nullptr, (kind.attributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL);
        delete_on_close(file);
    }
    handle_calls.close(file);
}

// --- Replaying a journal --------------------------------------------------------------------------------

enum { RECORD_NONE, RECORD_FOLDER, RECORD_TEMP, RECORD_ASIDE, RECORD_PLACED, RECORD_COMMIT };

// One line of a journal: its kind and its names, checked: names the setup could have written there, the
// second of "aside" and "placed" one of its temporaries beside the first. RECORD_NONE for anything else.
int read_record(const char* line, size_t length, wchar_t* first, wchar_t* second) {
    static const struct {
        const char* word;
        int kind;
        int names;
    } kKinds[] = {{"folder ", RECORD_FOLDER, 1}, {"temp ", RECORD_TEMP, 1},   {"aside ", RECORD_ASIDE, 2},
                  {"placed ", RECORD_PLACED, 2}, {"commit", RECORD_COMMIT, 0}};
    for (const auto& k : kKinds) {
        size_t word = strlen(k.word);
        if (length < word || memcmp(line, k.word, word) != 0)
            continue;
        if (k.names == 0)
            return length == word ? k.kind : RECORD_NONE;
        const char* text = line + word;
        size_t rest = length - word;
        const char* bar = (const char*)memchr(text, '|', rest);
        if ((bar != nullptr) != (k.names == 2))
            return RECORD_NONE;
        wchar_t raw[NAME_BUFFER];
        wchar_t* outs[] = {first, second};
        size_t spans[] = {bar ? (size_t)(bar - text) : rest, bar ? rest - (size_t)(bar - text) - 1 : 0};
        const char* starts[] = {text, bar ? bar + 1 : nullptr};
        for (int i = 0; i < k.names; ++i) {
            int n = spans[i] ? MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, starts[i], (int)spans[i], raw,
                                                   NAME_BUFFER - 1)
                             : 0;
            if (n <= 0)
                return RECORD_NONE;
            raw[n] = L'\0';
            uint16_t leaf;
            if (!normalize(raw, outs[i], &leaf))
                return RECORD_NONE;
        }
        if (k.kind == RECORD_TEMP && !is_temp_name(first))
            return RECORD_NONE;
        if (k.names == 2) {
            // The temporary lies beside the file it stands for.
            const wchar_t* a = wcsrchr(first, L'\\');
            const wchar_t* b = wcsrchr(second, L'\\');
            size_t folder_a = a ? (size_t)(a - first) : 0, folder_b = b ? (size_t)(b - second) : 0;
            if (!is_temp_name(second) || folder_a != folder_b || _wcsnicmp(first, second, folder_a) != 0)
                return RECORD_NONE;
        }
        return k.kind;
    }
    return RECORD_NONE;
}

// The lines of the journal text DATA (SIZE bytes, its magic line first), through CALL in order, or in the
// reverse order with BACKWARDS.
template <typename Call>
void each_line(const char* data, size_t size, bool backwards, Call call) {
    size_t end = size;
    if (!backwards) {
        for (size_t start = 0; start < size;) {
            const char* nl = (const char*)memchr(data + start, '\n', size - start);
            size_t stop = nl ? (size_t)(nl - data) : size;
            call(data + start, stop - start);
            start = stop + 1;
        }
        return;
    }
    while (end > 0) {
        size_t stop = end;
        if (data[stop - 1] == '\n')
            stop--;
        size_t start = stop;
        while (start > 0 && data[start - 1] != '\n')
            start--;
        call(data + start, stop - start);
        end = start;
    }
}

// The whole text of JOURNAL, from its start, on the process heap (the caller frees it), its length in
// *SIZE: 0 when it cannot be read. Null when it is no journal of ours by its size, or there is no memory.
char* read_journal(HANDLE journal, DWORD* size) {
    IO_STATUS_BLOCK io;
    FILE_STANDARD_INFORMATION standard = {};
    *size = 0;
    if (handle_calls.query(journal, &io, &standard, sizeof standard, FileStandardInformation) < 0 ||
        standard.EndOfFile.QuadPart > JOURNAL_LIMIT)
        return nullptr;
    const DWORD length = (DWORD)standard.EndOfFile.QuadPart;
    char* data = (char*)HeapAlloc(GetProcessHeap(), 0, length + 1);
    DWORD read = 0;
    OVERLAPPED from_start = {};
    if (data && handle_calls.read(journal, data, length, &read, &from_start) && read == length)
        *size = length;
    return data;
}

// Carries out what the journal JOURNAL says, in the folder of P: FINISH deletes what was moved aside and
// every temporary (OWN_RUN: this run's journal, which has none left); otherwise the install is undone,
// newest change first. Lines that name nothing the setup
// could have made are left alone and counted in *IGNORED.
void replay(Placement* p, HANDLE journal, bool finish, bool own_run, uint32_t* ignored) {
    DWORD size;
    char* data = read_journal(journal, &size);
    if (!data)
        return;
    const size_t magic = sizeof kJournalMagic - 1;
    if (size > magic && memcmp(data, kJournalMagic, magic) == 0 && data[magic] == '\n') {
        wchar_t first[NAME_BUFFER], second[NAME_BUFFER], normal[NAME_BUFFER];
        each_line(data + magic + 1, size - magic - 1, !finish, [&](const char* line, size_t length) {
            if (length == 0)
                return;
            uint16_t leaf;
            switch (read_record(line, length, first, second)) {
            case RECORD_FOLDER:
                if (!finish) {
                    // Gone only when empty: what someone else put in it stays.
                    HANDLE folder = nullptr;
                    if (open_existing(p, first, normal, &leaf) &&
                        open_at(leaf_folder(p), normal + leaf, wcslen(normal + leaf), DELETE | FILE_READ_ATTRIBUTES,
                                kShareAll, FILE_OPEN, FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &folder) >= 0) {
                        Kind kind;
                        if (kind_of(folder, &kind) && kind.folder && !kind.link)
                            delete_on_close(folder);
                        handle_calls.close(folder);
                    }
                }
                break;
            case RECORD_TEMP:
                // This run renamed or deleted every temporary it made: only a killed run leaves one.
                if (!own_run && open_existing(p, first, normal, &leaf))
                    delete_file(p, normal, leaf);
                break;
            case RECORD_PLACED:
                if (!finish && open_existing(p, first, normal, &leaf))
                    delete_file(p, normal, leaf);
                break;
            case RECORD_ASIDE:
                if (!open_existing(p, second, normal, &leaf))
                    break;
                if (finish) {
                    delete_file(p, normal, leaf);
                } else {
                    // Back under its name, onto whatever holds it now.
                    HANDLE backup = nullptr;
                    if (open_at(leaf_folder(p), normal + leaf, TEMP_PART_CHARS, DELETE | FILE_READ_ATTRIBUTES,
                                kShareAll, FILE_OPEN, FILE_OPEN_REPARSE_POINT, &backup) >= 0) {
                        const wchar_t* part = wcsrchr(first, L'\\');
                        part = part ? part + 1 : first;
                        Kind kind;
                        // What a link put in the temporary's place leads to is never moved in.
                        if (kind_of(backup, &kind) &&
                            (kind.link || opened_as_named(leaf_folder(p), backup, normal + leaf, TEMP_PART_CHARS)))
                            rename_to(backup, leaf_folder(p), part, wcslen(part), true);
                        handle_calls.close(backup);
                    }
                }
                break;
            case RECORD_COMMIT:
                break;
            default:
                ++*ignored;
            }
        });
    } else {
        ++*ignored;
    }
    HeapFree(GetProcessHeap(), 0, data);
    close_chain(p, 0);
}

// Whether the journal's text holds the record that every file was in place.
bool committed(HANDLE journal) {
    DWORD size;
    char* data = read_journal(journal, &size);
    bool found = false;
    if (data) {
        each_line(data, size, false, [&](const char* line, size_t length) {
            found = found || (length == 6 && memcmp(line, "commit", 6) == 0);
        });
        HeapFree(GetProcessHeap(), 0, data);
    }
    return found;
}

// The journal a killed run left in the folder: finished when it says every file was in place, else undone;
// then it goes. One that is no plain file of its own is not read (through a link it could be any file),
// only removed.
int recover(Placement* p, Recovery* recovery) {
    HANDLE old = nullptr;
    NTSTATUS status = open_at(p->folder, kJournalName, wcslen(kJournalName), GENERIC_READ | DELETE, 0, FILE_OPEN,
                              FILE_OPEN_REPARSE_POINT | FILE_NON_DIRECTORY_FILE, &old);
    if (status == kSharingViolation)
        return PLACE_BUSY;
    if (status < 0)
        return status == kFileIsADirectory ? PLACE_NO_JOURNAL : PLACE_OK;
    Kind kind;
    if (kind_of(old, &kind) && !kind.folder) {
        if (!kind.link && kind.names == 1 && !shown_as_link(p->folder, kJournalName, wcslen(kJournalName))) {
            const bool finish = committed(old);
            replay(p, old, finish, false, &recovery->ignored);
            recovery->found = finish ? RECOVERY_FINISHED : RECOVERY_UNDONE;
        } else {
            recovery->ignored++;
        }
        delete_on_close(old);
    }
    handle_calls.close(old);
    return PLACE_OK;
}

}  // namespace

const char* place_result_text(int result) {
    switch (result) {
    case PLACE_NOT_A_FOLDER: return "the install folder is a file";
    case PLACE_NO_FOLDER: return "cannot open the install folder";
    case PLACE_BUSY: return "another setup is installing into the folder";
    case PLACE_BAD_NAME: return "a name no file may have here";
    case PLACE_LINK_IN_FOLDERS: return "a folder of its path is a link";
    case PLACE_FILE_IN_FOLDERS: return "a file stands where a folder of its path goes";
    case PLACE_FOLDER_IN_THE_WAY: return "a folder stands where the file goes";
    case PLACE_IN_USE: return "the file is in use by another program";
    case PLACE_CANNOT_CREATE: return "cannot create the file";
    case PLACE_CANNOT_MOVE: return "cannot be put in place";
    case PLACE_NO_JOURNAL: return "cannot write the setup's journal";
    default: return "";
    }
}

int placement_begin(Placement* p, const wchar_t* folder, Recovery* recovery) {
    memset(p, 0, sizeof *p);
    memset(recovery, 0, sizeof *recovery);
    HANDLE opened = CreateFileW(folder, kFolderAccess & ~DELETE, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return PLACE_NO_FOLDER;
    p->folder = opened;
    Kind kind;
    if (!kind_of(p->folder, &kind) || !kind.folder) {
        close_handle(&p->folder);
        return PLACE_NOT_A_FOLDER;
    }
    for (int attempt = 0;; ++attempt) {
        NTSTATUS status = open_at(p->folder, kJournalName, wcslen(kJournalName), GENERIC_READ | GENERIC_WRITE | DELETE,
                                  0, FILE_CREATE, FILE_NON_DIRECTORY_FILE, &p->journal);
        if (status >= 0)
            break;
        int result = status == kNameCollision && attempt == 0 ? recover(p, recovery) : PLACE_NO_JOURNAL;
        if (result != PLACE_OK) {
            close_handle(&p->folder);
            return result;
        }
    }
    char magic[sizeof kJournalMagic];
    memcpy(magic, kJournalMagic, sizeof magic - 1);
    magic[sizeof magic - 1] = '\n';
    if (!journal_write(p, magic, sizeof magic) || !handle_calls.flush(p->journal)) {
        delete_on_close(p->journal);
        close_handle(&p->journal);
        close_handle(&p->folder);
        return PLACE_NO_JOURNAL;
    }
    return PLACE_OK;
}

int placement_create(Placement* p, const wchar_t* name, HANDLE* file) {
    *file = nullptr;
    if (!normalize(name, p->name, &p->leaf))
        return PLACE_BAD_NAME;
    int result = open_folders(p, p->name, p->leaf, true);
    if (result != PLACE_OK)
        return result;
    // A folder in the file's place shows when the file is put in place.
    return create_temp(p, p->name, p->leaf, p->temp, file);
}

int placement_put(Placement* p, HANDLE file, const FILETIME* written, DWORD attributes) {
    // The time first: the attributes may make the file read-only.
    if (written)
        set_basic(file, written, 0);
    bool moved, followed_link;
    int result = move_aside(p, p->name, p->leaf, &moved, &followed_link);
    if (result == PLACE_OK && !journal_record(p, "placed", p->name, p->temp))
        result = PLACE_NO_JOURNAL;
    if (result == PLACE_OK) {
        const wchar_t* part = p->name + p->leaf;
        if (rename_to(file, leaf_folder(p), part, wcslen(part), true) < 0)
            result = folder_at(leaf_folder(p), part) ? PLACE_FOLDER_IN_THE_WAY : PLACE_CANNOT_MOVE;
    }
    if (result != PLACE_OK) {
        placement_drop(p, file);
        return result;
    }
    set_basic(file, nullptr, attributes ? attributes : FILE_ATTRIBUTE_NORMAL);
    handle_calls.close(file);
    return PLACE_OK;
}

void placement_drop(Placement* p, HANDLE file) {
    (void)p;
    delete_on_close(file);
    handle_calls.close(file);
}

int placement_remove(Placement* p, const wchar_t* name, bool* removed) {
    *removed = false;
    wchar_t normal[NAME_BUFFER];
    uint16_t leaf;
    if (!normalize(name, normal, &leaf))
        return PLACE_BAD_NAME;
    int result = open_folders(p, normal, leaf, false);
    if (result == FOLDERS_MISSING || result == PLACE_LINK_IN_FOLDERS || result == PLACE_FILE_IN_FOLDERS)
        return PLACE_OK;   // nothing of the setup's below: nothing to remove
    if (result != PLACE_OK)
        return result;
    bool followed_link;
    result = move_aside(p, normal, leaf, removed, &followed_link);
    if (result == PLACE_OK && followed_link) {
        // A link that no handle reaches goes by an empty file of the setup's own taking its name, which
        // then goes itself.
        wchar_t temp[NAME_BUFFER];
        HANDLE file = nullptr;
        result = create_temp(p, normal, leaf, temp, &file);
        if (result != PLACE_OK)
            return result;
        if (!journal_record(p, "placed", normal, temp)) {
            placement_drop(p, file);
            return PLACE_NO_JOURNAL;
        }
        const wchar_t* part = normal + leaf;
        if (rename_to(file, leaf_folder(p), part, wcslen(part), true) < 0) {
            placement_drop(p, file);
            return PLACE_CANNOT_MOVE;
        }
        placement_drop(p, file);
        *removed = true;
    }
    // A folder of that name is not the file it would have been: it stays.
    return result == PLACE_FOLDER_IN_THE_WAY ? PLACE_OK : result;
}

int placement_write_file(Placement* p, const wchar_t* name, const void* data, uint32_t size) {
    wchar_t temp[NAME_BUFFER];
    HANDLE file = nullptr;
    close_chain(p, 0);
    int result = create_temp(p, name, 0, temp, &file);
    if (result != PLACE_OK)
        return result;
    DWORD written = 0;
    if (!handle_calls.write(file, data, size, &written, nullptr) || written != size) {
        placement_drop(p, file);
        return PLACE_CANNOT_CREATE;
    }
    NTSTATUS status = rename_to(file, p->folder, name, wcslen(name), true);
    if (status < 0) {
        placement_drop(p, file);
        return PLACE_CANNOT_MOVE;
    }
    handle_calls.close(file);
    return PLACE_OK;
}

int placement_read_plain(Placement* p, const wchar_t* name, void* buffer, uint32_t size, uint32_t* read) {
    *read = 0;
    HANDLE file = nullptr;
    NTSTATUS status = open_at(p->folder, name, wcslen(name), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &file);
    if (status < 0)
        return status == kNameNotFound ? PLAIN_NONE : PLAIN_NOT_PLAIN;
    Kind kind;
    int result = PLAIN_NOT_PLAIN;
    if (kind_of(file, &kind) && !kind.folder && !kind.link && kind.names == 1 &&
        !shown_as_link(p->folder, name, wcslen(name))) {
        DWORD got = 0, more = 0;
        char extra;
        if (handle_calls.read(file, buffer, size, &got, nullptr)) {
            // A byte past SIZE: the file does not fit.
            result = got == size && handle_calls.read(file, &extra, 1, &more, nullptr) && more ? PLAIN_TOO_LARGE
                                                                                                : PLAIN_READ;
        }
        *read = result == PLAIN_READ ? got : 0;
    }
    handle_calls.close(file);
    return result;
}

bool placement_same_name(const wchar_t* a, const wchar_t* b) {
    wchar_t normal_a[NAME_BUFFER], normal_b[NAME_BUFFER];
    uint16_t leaf;
    return normalize(a, normal_a, &leaf) && normalize(b, normal_b, &leaf) && _wcsicmp(normal_a, normal_b) == 0;
}

bool placement_owns(const wchar_t* name) {
    wchar_t normal[NAME_BUFFER];
    uint16_t leaf;
    if (!normalize(name, normal, &leaf))
        return false;
    return _wcsicmp(normal, kJournalName) == 0 || is_temp_name(normal);
}

int placement_commit(Placement* p) {
    if (!journal_record(p, "commit") || !handle_calls.flush(p->journal))
        return PLACE_NO_JOURNAL;
    return PLACE_OK;
}

// Ends this run: its journal carried out (FINISH: what was moved aside goes; else everything is put back),
// then the journal goes.
static void end_run(Placement* p, bool finish) {
    uint32_t ignored = 0;
    replay(p, p->journal, finish, true, &ignored);
    delete_on_close(p->journal);
    close_handle(&p->journal);
    close_handle(&p->folder);
}

void placement_finish(Placement* p) {
    end_run(p, true);
}

void placement_undo(Placement* p) {
    end_run(p, false);
}
