#include "system/name_walk.h"

#include <ntsecapi.h>
#include <string.h>
#include <wchar.h>

extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE dir, HANDLE event, void* apc, void* apc_context,
                                               IO_STATUS_BLOCK* io, void* info, ULONG size,
                                               FILE_INFORMATION_CLASS kind, BOOLEAN single, UNICODE_STRING* mask,
                                               BOOLEAN restart);

namespace {

// The entry NAME of the folder DIR as it lists it, through a handle of its own (a listing's pattern stays with
// the handle that first used it). A name without wildcards lists only itself.
const FILE_INFORMATION_CLASS kIdFullDirectoryInformation = (FILE_INFORMATION_CLASS)38;

struct ListedEntry {   // FILE_ID_FULL_DIR_INFORMATION
    ULONG next, index;
    LARGE_INTEGER times[4], end, allocation;
    ULONG attributes, name_length, ea_size;
    LARGE_INTEGER id;
    WCHAR name[1];
};

// A handle of its own to list the folder DIR by (a listing's pattern stays with the handle that first used it).
NTSTATUS open_listing(HANDLE dir, HANDLE* listing) {
    UNICODE_STRING none = {0, 0, nullptr};
    OBJECT_ATTRIBUTES again;
    InitializeObjectAttributes(&again, &none, 0, dir, nullptr);
    IO_STATUS_BLOCK io;
    return NtCreateFile(listing, FILE_LIST_DIRECTORY | SYNCHRONIZE, &again, &io, nullptr, 0, kShareAll, FILE_OPEN,
                        FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
}

NTSTATUS NTAPI listed_entry(HANDLE dir, const wchar_t* name, size_t length, ULONG* attributes, uint64_t* id) {
    HANDLE listing = nullptr;
    NTSTATUS status = open_listing(dir, &listing);
    if (status < 0)
        return status;
    IO_STATUS_BLOCK io;
    union {
        ListedEntry entry;
        char bytes[sizeof(ListedEntry) + (WALK_NAME_CHARS + 8) * sizeof(WCHAR)];
    } listed;
    ListedEntry& entry = listed.entry;
    UNICODE_STRING mask;
    mask.Buffer = const_cast<wchar_t*>(name);
    mask.Length = mask.MaximumLength = (USHORT)(length * sizeof(wchar_t));
    status = NtQueryDirectoryFile(listing, nullptr, nullptr, nullptr, &io, &listed, sizeof listed,
                                  kIdFullDirectoryInformation, TRUE, &mask, TRUE);
    CloseHandle(listing);
    if (status >= 0) {
        *attributes = entry.attributes;
        *id = (uint64_t)entry.id.QuadPart;
    }
    return status;
}

}  // namespace

NTSTATUS walk_list(HANDLE dir, WalkListed each, void* context) {
    HANDLE listing = nullptr;
    NTSTATUS status = open_listing(dir, &listing);
    static ULONGLONG buffer[4096];   // 32 KiB of entries at a time, aligned as they need
    IO_STATUS_BLOCK io;
    for (BOOLEAN first = TRUE; status >= 0; first = FALSE) {
        status = NtQueryDirectoryFile(listing, nullptr, nullptr, nullptr, &io, buffer, sizeof buffer,
                                      kIdFullDirectoryInformation, FALSE, nullptr, first);
        if (status < 0 || io.Information == 0)
            break;
        for (const char* at = (const char*)buffer;;) {
            const ListedEntry* entry = (const ListedEntry*)at;
            if (!each(context, entry->name, entry->name_length / sizeof(WCHAR), entry->attributes,
                      (uint64_t)entry->id.QuadPart, (uint64_t)entry->end.QuadPart))
                status = kStatusNoMoreFiles;
            if (!entry->next || status < 0)
                break;
            at += entry->next;
        }
    }
    if (listing)
        CloseHandle(listing);
    return status == kStatusNoMoreFiles ? 0 : status;
}

HandleCalls handle_calls = {NtCreateFile, NtQueryInformationFile, NtSetInformationFile, listed_entry,
                            ReadFile,     WriteFile,              FlushFileBuffers,     CloseHandle};

namespace {

const FILE_INFORMATION_CLASS kAttributeTagInformation = (FILE_INFORMATION_CLASS)35;
const FILE_INFORMATION_CLASS kInternalInformation = (FILE_INFORMATION_CLASS)6;

struct AttributeTag {
    ULONG attributes;
    ULONG reparse_tag;
};

// The folder handle whose name named_here holds; forgotten when a folder handle is closed, since its value
// may come again for another folder.
HANDLE g_named_folder = nullptr;

// Whether FILE, opened as NAME in the folder DIR, knows itself by that name. Wine follows a link to a file
// whatever is asked and shows what it reached as a plain file, in the folder's listing too; only the name
// the handle knows (the path it reached) tells. A name that cannot be told is not taken for the named one.
bool named_here(HANDLE dir, HANDLE file, const wchar_t* name, size_t length) {
    struct Named {
        FILE_NAME_INFORMATION info;
        wchar_t more[WALK_NAME_CHARS * 2];
    };
    static Named folder, opened;   // large for the dialog's stack; the setup has one thread that walks
    IO_STATUS_BLOCK io;
    // The folder's name is asked once while it stays the folder at hand.
    if (dir != g_named_folder) {
        g_named_folder = nullptr;
        if (handle_calls.query(dir, &io, &folder, sizeof folder, FileNameInformation) >= 0)
            g_named_folder = dir;
    }
    if (dir != g_named_folder || handle_calls.query(file, &io, &opened, sizeof opened, FileNameInformation) < 0)
        return false;
    size_t dir_length = folder.info.FileNameLength / sizeof(wchar_t);
    const size_t file_length = opened.info.FileNameLength / sizeof(wchar_t);
    const wchar_t* d = folder.info.FileName;
    const wchar_t* f = opened.info.FileName;
    if (dir_length > 0 && d[dir_length - 1] == L'\\')
        dir_length--;
    return file_length == dir_length + 1 + length && _wcsnicmp(f, d, dir_length) == 0 && f[dir_length] == L'\\' &&
           _wcsnicmp(f + dir_length + 1, name, length) == 0;
}

bool invalid_char(wchar_t c) {
    return c < 0x20 || wcschr(L"<>:\"|?*", c) != nullptr;
}

}  // namespace

uint64_t walk_id(HANDLE file) {
    IO_STATUS_BLOCK io;
    LARGE_INTEGER index = {};
    if (handle_calls.query(file, &io, &index, sizeof index, kInternalInformation) < 0)
        return 0;
    return (uint64_t)index.QuadPart;
}

// How much classify checks beyond what a handle says of itself.
enum { CHECK_NOTHING, CHECK_NAME, CHECK_NAME_AND_LISTING };

// What FILE is by its own handle, and with CHECK, whether it knows itself by its name PART in DIR and DIR
// lists PART as this very file and as no link. Nothing is checked of a file just made below DIR, or of one
// the caller knows by its number; the listing is not asked again by a caller that has listed DIR itself.
static bool classify(HANDLE dir, HANDLE file, const wchar_t* part, size_t length, int check, Walked* what) {
    if (check == CHECK_NAME) {
        // The caller's listing told what the name is (in *WHAT): the handle is that entry when it has its
        // number, which the caller compares, and knows itself by the name.
        what->id = walk_id(file);
        if (!what->id || !named_here(dir, file, part, length))
            what->kind = WALK_ELSEWHERE;
        return true;
    }
    IO_STATUS_BLOCK io;
    AttributeTag tag = {};
    FILE_STANDARD_INFORMATION standard = {};
    if (handle_calls.query(file, &io, &tag, sizeof tag, kAttributeTagInformation) < 0 ||
        handle_calls.query(file, &io, &standard, sizeof standard, FileStandardInformation) < 0)
        return false;
    what->attributes = tag.attributes;
    what->names = standard.NumberOfLinks;
    what->id = walk_id(file);
    what->size = (uint64_t)standard.EndOfFile.QuadPart;
    if (tag.attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        what->kind = WALK_LINK;
        return true;
    }
    what->kind = standard.Directory || (tag.attributes & FILE_ATTRIBUTE_DIRECTORY) ? WALK_FOLDER : WALK_FILE;
    if (check == CHECK_NOTHING)
        return true;
    // The handle must know itself by the name, and the name must list as this very file and as no link: a
    // link the open followed, or a name swapped before or after it, shows otherwise.
    ULONG listed_attributes = 0;
    uint64_t listed_id = 0;
    if (!named_here(dir, file, part, length) || !what->id)
        what->kind = WALK_ELSEWHERE;
    else if (check == CHECK_NAME_AND_LISTING &&
             (handle_calls.listed(dir, part, length, &listed_attributes, &listed_id) < 0 ||
              (listed_attributes & FILE_ATTRIBUTE_REPARSE_POINT) || listed_id != what->id))
        what->kind = WALK_ELSEWHERE;
    return true;
}

bool walk_classify(HANDLE dir, HANDLE file, const wchar_t* part, size_t length, Walked* what) {
    return classify(dir, file, part, length, CHECK_NAME_AND_LISTING, what);
}

NTSTATUS walk_open(HANDLE dir, const wchar_t* part, size_t length, ACCESS_MASK access, ULONG share,
                   ULONG disposition, ULONG options, HANDLE* out, Walked* what, int flags, void* security) {
    UNICODE_STRING text;
    text.Buffer = const_cast<wchar_t*>(part);
    text.Length = text.MaximumLength = (USHORT)(length * sizeof(wchar_t));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, dir, security);
    IO_STATUS_BLOCK io;
    *out = nullptr;
    NTSTATUS status = handle_calls.create(out, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &io, nullptr,
                                          FILE_ATTRIBUTE_NORMAL, share, disposition,
                                          options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (status < 0) {
        *out = nullptr;
        return status;
    }
    const bool made_file = disposition == FILE_CREATE && (options & FILE_NON_DIRECTORY_FILE);
    const int check = made_file || (flags & WALK_BY_NUMBER) ? CHECK_NOTHING
                      : flags & WALK_LISTED                  ? CHECK_NAME
                                                             : CHECK_NAME_AND_LISTING;
    if (!classify(dir, *out, part, length, check, what)) {
        walk_close(out);
        return kStatusNotSameObject;
    }
    if (what->kind == WALK_ELSEWHERE && !(flags & WALK_KEEP_ELSEWHERE)) {
        // A folder made by this open, then swapped for a link before it was opened, is the setup's own: it
        // goes (by the path the handle reached).
        if (disposition == FILE_CREATE)
            walk_delete_on_close(*out);
        walk_close(out);
        return kStatusNotSameObject;
    }
    return status;
}

int walk_read_plain(HANDLE dir, const wchar_t* name, void* buffer, uint32_t size, uint32_t* read) {
    *read = 0;
    HANDLE file = nullptr;
    Walked what;
    NTSTATUS status = walk_open(dir, name, wcslen(name), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN,
                                FILE_NON_DIRECTORY_FILE, &file, &what);
    if (status < 0)
        return status == kStatusNameNotFound ? PLAIN_NONE : PLAIN_NOT_PLAIN;
    int result = PLAIN_NOT_PLAIN;
    DWORD got = 0;
    if (what.kind == WALK_FILE && what.names == 1 && handle_calls.read(file, buffer, size, &got, nullptr)) {
        // What was read counts only if the name still lists as this file: a link swapped in meanwhile could
        // have led the open to any file of the system.
        Walked again;
        if (walk_classify(dir, file, name, wcslen(name), &again) && again.kind == WALK_FILE && again.id == what.id)
            result = what.size > size ? PLAIN_TOO_LARGE : PLAIN_READ;
    }
    *read = result == PLAIN_NOT_PLAIN ? 0 : got;
    walk_close(&file);
    return result;
}

void walk_close(HANDLE* handle) {
    if (*handle)
        handle_calls.close(*handle);
    if (*handle == g_named_folder)
        g_named_folder = nullptr;
    *handle = nullptr;
}

NTSTATUS walk_set_basic(HANDLE file, const FILETIME* written, ULONG attributes) {
    FILE_BASIC_INFORMATION basic = {};   // zero: left as it is
    if (written) {
        basic.LastWriteTime.LowPart = written->dwLowDateTime;
        basic.LastWriteTime.HighPart = (LONG)written->dwHighDateTime;
    }
    basic.FileAttributes = attributes;
    IO_STATUS_BLOCK io;
    return handle_calls.set(file, &io, &basic, sizeof basic, FileBasicInformation);
}

NTSTATUS walk_rename(HANDLE file, HANDLE dir, const wchar_t* part, size_t length, bool replace) {
    union {
        FILE_RENAME_INFORMATION info;
        char bytes[sizeof(FILE_RENAME_INFORMATION) + WALK_NAME_BUFFER * sizeof(wchar_t)];
    } rename = {};
    rename.info.ReplaceIfExists = replace;
    rename.info.RootDirectory = dir;
    rename.info.FileNameLength = (ULONG)(length * sizeof(wchar_t));
    memcpy(rename.info.FileName, part, length * sizeof(wchar_t));
    IO_STATUS_BLOCK io;
    return handle_calls.set(file, &io, &rename, sizeof rename, FileRenameInformation);
}

NTSTATUS walk_delete_on_close(HANDLE file) {
    FILE_DISPOSITION_INFORMATION disposition = {TRUE};
    IO_STATUS_BLOCK io;
    return handle_calls.set(file, &io, &disposition, sizeof disposition, FileDispositionInformation);
}

bool walk_delete_file(HANDLE file) {
    if (walk_delete_on_close(file) >= 0)
        return true;
    IO_STATUS_BLOCK io;
    AttributeTag tag = {};
    FILE_STANDARD_INFORMATION standard = {};
    if (handle_calls.query(file, &io, &tag, sizeof tag, kAttributeTagInformation) < 0 ||
        handle_calls.query(file, &io, &standard, sizeof standard, FileStandardInformation) < 0 ||
        standard.Directory || !(tag.attributes & FILE_ATTRIBUTE_READONLY) ||
        !((tag.attributes & FILE_ATTRIBUTE_REPARSE_POINT) || standard.NumberOfLinks == 1))
        return false;
    walk_set_basic(file, nullptr, (tag.attributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL);
    return walk_delete_on_close(file) >= 0;
}

bool walk_normalize(const wchar_t* name, wchar_t* out, uint16_t* leaf) {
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
            if (length + 1 + n >= WALK_NAME_CHARS)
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

bool walk_is_temp_name(const wchar_t* name) {
    const wchar_t* part = wcsrchr(name, L'\\');
    part = part ? part + 1 : name;
    if (part[0] != L'~' || wcslen(part) != WALK_TEMP_CHARS)
        return false;
    for (int i = 1; i < WALK_TEMP_CHARS; i++)
        if (!iswxdigit(part[i]))
            return false;
    return true;
}

void walk_temp_name(const wchar_t* name, uint16_t leaf, wchar_t* out) {
    uint32_t value = 0;
    if (!RtlGenRandom(&value, sizeof value))
        value = GetTickCount() * 2654435761u ^ GetCurrentProcessId();
    memcpy(out, name, leaf * sizeof(wchar_t));
    out[leaf] = L'~';
    for (int digit = 0; digit < 8; ++digit)
        out[leaf + 1 + digit] = L"0123456789abcdef"[(value >> (28 - 4 * digit)) & 15];
    out[leaf + WALK_TEMP_CHARS] = L'\0';
}

// --- The folders of a name --------------------------------------------------------------------------------

void walk_chain_init(WalkChain* chain, HANDLE top) {
    memset(chain, 0, sizeof *chain);
    chain->top = top;
}

static void close_to(WalkChain* chain, int depth) {
    while (chain->depth > depth)
        walk_close(&chain->folders[--chain->depth]);
    chain->name[depth ? chain->ends[depth - 1] : 0] = L'\0';
}

void walk_chain_close(WalkChain* chain) {
    close_to(chain, 0);
}

HANDLE walk_leaf_folder(const WalkChain* chain) {
    return chain->depth ? chain->folders[chain->depth - 1] : chain->top;
}

int walk_folders(WalkChain* chain, const wchar_t* name, uint16_t leaf, BeforeFolder before_folder, void* context) {
    const size_t folders = leaf ? leaf - 1u : 0;   // the name's folders, without the last backslash
    // The parts this name shares with the open chain.
    int depth = 0;
    while (depth < chain->depth) {
        size_t end = chain->ends[depth];
        if (end > folders || (end < folders && name[end] != L'\\') || _wcsnicmp(name, chain->name, end) != 0)
            break;
        depth++;
    }
    close_to(chain, depth);
    size_t start = depth ? chain->ends[depth - 1] + 1u : 0;
    while (start < folders) {
        if (chain->depth == WALK_MAX_DEPTH)
            return PLACE_BAD_NAME;
        size_t end = start;
        while (end < folders && name[end] != L'\\')
            end++;
        HANDLE parent = walk_leaf_folder(chain), folder = nullptr;
        Walked what;
        NTSTATUS status = walk_open(parent, name + start, end - start, kFolderAccess, kShareAll, FILE_OPEN,
                                    FILE_DIRECTORY_FILE, &folder, &what);
        if (status == kStatusNameNotFound || status == kStatusPathNotFound) {
            if (!before_folder)
                return PLACE_MISSING;
            wchar_t made[WALK_NAME_BUFFER];
            memcpy(made, name, end * sizeof(wchar_t));
            made[end] = L'\0';
            if (!before_folder(context, made))
                return PLACE_NO_JOURNAL;
            status = walk_open(parent, name + start, end - start, kFolderAccess, kShareAll, FILE_CREATE,
                               FILE_DIRECTORY_FILE, &folder, &what);
            if (status == kStatusNameCollision)
                status = walk_open(parent, name + start, end - start, kFolderAccess, kShareAll, FILE_OPEN,
                                   FILE_DIRECTORY_FILE, &folder, &what);
        }
        if (status == kStatusNotSameObject)
            return PLACE_LINK_IN_FOLDERS;
        if (status < 0) {
            if (status == kStatusNameNotFound || status == kStatusPathNotFound)
                return PLACE_CANNOT_CREATE;
            return status == kStatusNotADirectory ? PLACE_FILE_IN_FOLDERS : PLACE_CANNOT_CREATE;
        }
        if (what.kind != WALK_FOLDER) {
            walk_close(&folder);
            return what.kind == WALK_FILE ? PLACE_FILE_IN_FOLDERS : PLACE_LINK_IN_FOLDERS;
        }
        memcpy(chain->name + start, name + start, (end - start) * sizeof(wchar_t));
        if (start > 0)
            chain->name[start - 1] = L'\\';
        chain->name[end] = L'\0';
        chain->ends[chain->depth] = (uint16_t)end;
        chain->folders[chain->depth++] = folder;
        start = end + 1;
    }
    return PLACE_OK;
}
