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

enum { READ_SIZE = 64 * 1024 };

struct Comparison {
    HANDLE folder;
    uint32_t folder_length;
    const InstallReporting* told;
    WalkChain chain;
    uint8_t* buffer;             // READ_SIZE bytes
    Verified* out;
    uint32_t room;               // of out->differ
};

// Why the installed file NAME (wide) is not the archive's (size SIZE, checksum CRC of kind KIND), or null.
const char* difference(Comparison* c, const wchar_t* name, uint32_t size, uint32_t crc, int kind) {
    const wchar_t* last = wcsrchr(name, L'\\');
    const uint16_t leaf = last ? (uint16_t)(last - name + 1) : 0;
    if (walk_folders(&c->chain, name, leaf, nullptr, nullptr) != PLACE_OK)
        return "missing";
    HANDLE file = nullptr;
    Walked what;
    if (walk_open(walk_leaf_folder(&c->chain), name + leaf, wcslen(name + leaf), GENERIC_READ, kShareAll, FILE_OPEN,
                  FILE_NON_DIRECTORY_FILE, &file, &what) < 0)
        return "missing";
    const char* why = nullptr;
    if (what.kind != WALK_FILE) {
        why = "missing";
    } else if (what.size != size) {
        why = "of another size";
    } else {
        uint32_t sum = kind == CHECKSUM_CRC32 ? 0xFFFFFFFFu : 0;
        DWORD got = 0;
        while (handle_calls.read(file, c->buffer, READ_SIZE, &got, nullptr) && got)
            sum = update_checksum(sum, c->buffer, got, kind);
        if ((kind == CHECKSUM_CRC32 ? ~sum : sum) != crc)
            why = "damaged: it does not match its checksum";
    }
    walk_close(&file);
    return why;
}

void add_differing(Comparison* c, const char* name) {
    Verified* out = c->out;
    if (out->differing == c->room) {
        c->room = c->room ? 2 * c->room : 256;
        uint32_t* grown = (uint32_t*)(out->differ ? HeapReAlloc(GetProcessHeap(), 0, out->differ, c->room * 4)
                                                  : HeapAlloc(GetProcessHeap(), 0, c->room * 4));
        if (!grown)
            return;   // no room to remember it: the file is told all the same
        out->differ = grown;
    }
    out->differ[out->differing] = entry_name_hash(name);
    out->differing++;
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
