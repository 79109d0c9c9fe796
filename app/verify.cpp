#include "app/verify.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "app/install_log.h"
#include "archive/checksum.h"
#include "archive/format.h"
#include "archive/name_policy.h"
#include "unpack/memory.h"

namespace {

enum { READ_SIZE = 256 * 1024 };

// One entry of the folder at hand as its listing showed it.
struct Listed {
    uint32_t hash;               // of the name in upper case
    uint32_t name_at;            // in Listing.names
    uint32_t length;
    ULONG attributes;
    uint64_t id;
    uint64_t size;
};

// The listing of the folder the last file lay in: one listing a folder, not a look for each file.
struct Listing {
    wchar_t folder[WALK_NAME_CHARS];   // its name, the folders of a name up to its last part
    bool usable;                       // listed whole
    Listed* entries;                   // sorted by hash (on the process heap)
    uint32_t count, room;
    wchar_t* names;
    uint32_t names_used, names_room;
};

struct Comparison {
    HANDLE folder;
    uint32_t folder_length;
    const InstallReporting* told;
    WalkChain chain;
    uint8_t* buffer;             // READ_SIZE bytes
    Verified* out;
    uint32_t room;               // of out->differ
    Listing listing;
};

// A character as Windows compares names, in upper case.
uint32_t upper(wchar_t c) {
    return (uint32_t)(uintptr_t)CharUpperW((LPWSTR)(uintptr_t)c);
}

uint32_t upper_hash(const wchar_t* name, size_t length) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < length; ++i)
        hash = (hash ^ upper(name[i])) * 16777619u;
    return hash;
}

bool same_name(const wchar_t* a, const wchar_t* b, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (a[i] != b[i] && upper(a[i]) != upper(b[i]))
            return false;
    return true;
}

// Grows *BLOCK of *ROOM items of SIZE bytes to hold NEED; false when there is no memory.
bool grow(void** block, uint32_t* room, uint32_t need, uint32_t size) {
    if (need <= *room)
        return true;
    uint32_t more = *room ? *room * 2 : 256;
    while (more < need)
        more *= 2;
    void* grown = *block ? HeapReAlloc(GetProcessHeap(), 0, *block, (SIZE_T)more * size)
                         : HeapAlloc(GetProcessHeap(), 0, (SIZE_T)more * size);
    if (!grown)
        return false;
    *block = grown;
    *room = more;
    return true;
}

bool note_listed(void* context, const wchar_t* name, size_t length, ULONG attributes, uint64_t id, uint64_t size) {
    Listing* l = (Listing*)context;
    if (!grow((void**)&l->entries, &l->room, l->count + 1, sizeof(Listed)) ||
        !grow((void**)&l->names, &l->names_room, l->names_used + (uint32_t)length, sizeof(wchar_t))) {
        l->usable = false;
        return false;
    }
    Listed& entry = l->entries[l->count++];
    entry = {upper_hash(name, length), l->names_used, (uint32_t)length, attributes, id, size};
    memcpy(l->names + l->names_used, name, length * sizeof(wchar_t));
    l->names_used += (uint32_t)length;
    return true;
}

int by_hash(const void* a, const void* b) {
    const uint32_t x = ((const Listed*)a)->hash, y = ((const Listed*)b)->hash;
    return x < y ? -1 : x > y;
}

// Lists DIR, the folder FOLDER (LENGTH characters) of the names, unless it is the one listed last.
void list_folder(Listing* l, HANDLE dir, const wchar_t* folder, uint16_t length) {
    if (l->usable && wcslen(l->folder) == length && _wcsnicmp(l->folder, folder, length) == 0)
        return;
    lstrcpynW(l->folder, folder, length + 1);
    l->count = l->names_used = 0;
    l->usable = true;
    if (walk_list(dir, note_listed, l) < 0)
        l->usable = false;
    if (l->usable)
        qsort(l->entries, l->count, sizeof(Listed), by_hash);
}

const Listed* find_listed(const Listing* l, const wchar_t* name, size_t length) {
    const uint32_t hash = upper_hash(name, length);
    uint32_t low = 0, high = l->count;
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        if (l->entries[middle].hash < hash)
            low = middle + 1;
        else
            high = middle;
    }
    for (; low < l->count && l->entries[low].hash == hash; ++low)
        if (l->entries[low].length == length && same_name(l->names + l->entries[low].name_at, name, length))
            return &l->entries[low];
    return nullptr;
}

// Why the installed file NAME (wide) is not the archive's (size SIZE, checksum CRC of kind KIND), or null.
// The folder's listing tells what is missing or of another size; a file is read only through a handle that
// knows itself by the name and has the number listed under it as no link: never through a link.
const char* difference(Comparison* c, const wchar_t* name, uint32_t size, uint32_t crc, int kind) {
    const wchar_t* last = wcsrchr(name, L'\\');
    const uint16_t leaf = last ? (uint16_t)(last - name + 1) : 0;
    if (walk_folders(&c->chain, name, leaf, nullptr, nullptr) != PLACE_OK)
        return "missing";
    const HANDLE dir = walk_leaf_folder(&c->chain);
    const size_t length = wcslen(name + leaf);
    list_folder(&c->listing, dir, name, leaf);
    const Listed* listed = c->listing.usable ? find_listed(&c->listing, name + leaf, length) : nullptr;
    if (c->listing.usable) {
        if (!listed || (listed->attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))
            return "missing";
        if (listed->size != size)
            return "of another size";
    }
    HANDLE file = nullptr;
    Walked what = {};
    if (listed) {
        what.kind = WALK_FILE;
        what.attributes = listed->attributes;
        what.size = listed->size;
    }
    if (walk_open(dir, name + leaf, length, GENERIC_READ, kShareAll, FILE_OPEN, FILE_NON_DIRECTORY_FILE, &file, &what,
                  listed ? WALK_LISTED : 0) < 0)
        return "missing";
    const char* why = nullptr;
    if (what.kind != WALK_FILE || (listed && what.id != listed->id)) {
        why = "missing";
    } else if (what.size != size) {
        why = "of another size";
    } else {
        // The size is known: no read to find the end.
        uint32_t sum = kind == CHECKSUM_CRC32 ? 0xFFFFFFFFu : 0;
        DWORD got = 0;
        for (uint32_t left = size; left > 0 &&
             handle_calls.read(file, c->buffer, left < (uint32_t)READ_SIZE ? left : (uint32_t)READ_SIZE, &got, nullptr) && got;
             left -= got)
            sum = update_checksum(sum, c->buffer, got, kind);
        if ((kind == CHECKSUM_CRC32 ? ~sum : sum) != crc)
            why = "damaged: it does not match its checksum";
    }
    walk_close(&file);
    return why;
}

void add_differing(Comparison* c, const char* name) {
    Verified* out = c->out;
    if (!grow((void**)&out->differ, &c->room, out->differing + 1, sizeof *out->differ))
        return;   // no room to remember it: the file is told all the same
    out->differ[out->differing++] = entry_name_hash(name);
}

bool compare_entry(void* context, const char* name, const wchar_t* wide, const ArchiveReader* reader) {
    Comparison* c = (Comparison*)context;
    const FileHeader& h = reader->file_header;
    // Folders, and what the setup would refuse to install, are nothing to compare.
    if ((h.file_attr & (ATTR_DIRECTORY | ATTR_VOLUME_LABEL)) || (h.head_flags & FILE_FLAG_SPLIT_BEFORE) ||
        in_unchosen_package(name) || check_entry_name(name, c->folder_length) != NAME_ACCEPTED)
        return false;
    c->out->files++;
    const int kind = reader->archive_format == ARCHIVE_FORMAT_OLD ? CHECKSUM_SUM16 : CHECKSUM_CRC32;
    const char* why = difference(c, wide, h.unp_size, h.file_crc, kind);
    if (why) {
        log_file(c->told->log, "differs", wide, why);
        add_differing(c, name);
    }
    return false;
}

int by_value(const void* a, const void* b) {
    const uint32_t x = *(const uint32_t*)a, y = *(const uint32_t*)b;
    return x < y ? -1 : x > y;
}

}  // namespace

bool verify_install(HANDLE folder, uint32_t folder_length, const wchar_t* own_file, const InstallReporting* told,
                    Verified* out) {
    memset(out, 0, sizeof *out);
    static Comparison c;   // large for the dialog's stack
    memset(&c, 0, sizeof c);
    c.folder = folder;
    c.folder_length = folder_length;
    c.told = told;
    c.out = out;
    c.buffer = (uint8_t*)alloc_zeroed(READ_SIZE);
    walk_chain_init(&c.chain, folder);
    const int walked = c.buffer ? archive_entries(own_file, compare_entry, &c) : ENTRIES_NO_ARCHIVE;
    walk_chain_close(&c.chain);
    free_and_clear(&c.buffer);
    if (c.listing.entries)
        HeapFree(GetProcessHeap(), 0, c.listing.entries);
    if (c.listing.names)
        HeapFree(GetProcessHeap(), 0, c.listing.names);
    out->no_archive = walked == ENTRIES_NO_ARCHIVE || out->files == 0;
    if (out->differ)
        qsort(out->differ, out->differing, sizeof *out->differ, by_value);
    return !out->no_archive;
}

void free_verified(Verified* verified) {
    if (verified->differ)
        HeapFree(GetProcessHeap(), 0, verified->differ);
    verified->differ = nullptr;
}
