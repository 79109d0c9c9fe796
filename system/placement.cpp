#include "system/placement.h"

#include <string.h>
#include <wchar.h>

namespace {

enum { TEMP_NAME_TRIES = 16 };

// Every journal line on the disk before the rename it announces, and every new file's data before its name
// points to it: what a power cut could otherwise take. Built for measuring it (bench/install-bench.sh):
// each costs two flushes a file (see the README on what holds after a power cut without).
#ifndef ORDAVIN_DURABLE_PLACEMENT
#define ORDAVIN_DURABLE_PLACEMENT 0
#endif
const bool kDurable = ORDAVIN_DURABLE_PLACEMENT != 0;

// Lets go of the files moved aside that the run kept open (the journal still names them, and the finish
// deletes them by that): Wine gives every open handle one of its server's file descriptors, which other
// programs may have used up. From here on the run keeps none.
void let_go_of_kept(Placement* p) {
    for (uint32_t i = 0; i < p->kept_count; ++i)
        handle_calls.close(p->kept_files[i]);
    p->kept_count = 0;
    p->keep_no_more = true;
}

// walk_open in the placement: where the system has no handle left, the kept ones go and it is asked again.
NTSTATUS open_in(Placement* p, HANDLE dir, const wchar_t* part, size_t length, ACCESS_MASK access, ULONG share,
                 ULONG disposition, ULONG options, HANDLE* out, Walked* what, int flags = 0) {
    NTSTATUS status = walk_open(dir, part, length, access, share, disposition, options, out, what, flags);
    if (status == kStatusTooManyOpenedFiles && p->kept_count) {
        let_go_of_kept(p);
        status = walk_open(dir, part, length, access, share, disposition, options, out, what, flags);
    }
    return status;
}

// FILE, moved aside and known as ID, is kept open for its deletion after the commit; closed when it cannot be.
void keep_aside(Placement* p, HANDLE file, uint64_t id) {
    if (!p->kept_files && !p->keep_no_more) {
        HANDLE heap = GetProcessHeap();
        p->kept_files = (HANDLE*)HeapAlloc(heap, 0, PLACE_KEPT_LIMIT * sizeof(HANDLE));
        p->kept_ids = (uint64_t*)HeapAlloc(heap, 0, PLACE_KEPT_LIMIT * sizeof(uint64_t));
        p->keep_no_more = !p->kept_files || !p->kept_ids;
    }
    if (p->keep_no_more || p->kept_count == PLACE_KEPT_LIMIT) {
        p->keep_no_more = true;
        handle_calls.close(file);
        return;
    }
    p->kept_files[p->kept_count] = file;
    p->kept_ids[p->kept_count++] = id;
}

void free_kept(Placement* p) {
    HANDLE heap = GetProcessHeap();
    if (p->kept_files)
        HeapFree(heap, 0, p->kept_files);
    if (p->kept_ids)
        HeapFree(heap, 0, p->kept_ids);
    p->kept_files = nullptr;
    p->kept_ids = nullptr;
    p->kept_count = 0;
}

// A folder is about to be made: the journal says so first.
bool before_folder(void* context, const wchar_t* folder) {
    return journal_write((Journal*)context, JOURNAL_FOLDER, folder);
}

// A new temporary beside NAME (folders open up to LEAF), announced in the journal before it is made and
// known by its number right after; its name into TEMP.
int create_temp(Placement* p, const wchar_t* name, uint16_t leaf, wchar_t* temp, HANDLE* file, uint64_t* id) {
    for (int i = 0; i < TEMP_NAME_TRIES; ++i) {
        walk_temp_name(name, leaf, temp);
        if (!journal_write(&p->journal, JOURNAL_TEMP, temp))
            return PLACE_NO_JOURNAL;
        Walked what;
        NTSTATUS status = open_in(p, walk_leaf_folder(&p->chain), temp + leaf, WALK_TEMP_CHARS,
                                  GENERIC_READ | GENERIC_WRITE | DELETE, 0, FILE_CREATE, FILE_NON_DIRECTORY_FILE,
                                  file, &what);
        if (status >= 0) {
            *id = what.id;
            if (what.kind == WALK_FILE && journal_write(&p->journal, JOURNAL_MADE, temp, nullptr, what.id))
                return PLACE_OK;
            walk_delete_on_close(*file);
            walk_close(file);
            return what.kind == WALK_FILE ? PLACE_NO_JOURNAL : PLACE_CANNOT_CREATE;
        }
        if (status != kStatusNameCollision)
            break;
    }
    return PLACE_CANNOT_CREATE;
}

// Moves what holds NAME (its last part at LEAF, its folders open) aside under a temporary name, announced
// in the journal with its number first. A link is moved itself, never followed. PLACE_OK when there was
// nothing, and when a link holds the name that only its name shows (Wine's link, which no handle reaches):
// *FOLLOWED_LINK then tells that it is to be replaced, not moved.
int move_aside(Placement* p, const wchar_t* name, uint16_t leaf, bool* moved, bool* followed_link) {
    *moved = false;
    *followed_link = false;
    HANDLE dir = walk_leaf_folder(&p->chain), file = nullptr;
    const wchar_t* part = name + leaf;
    Walked what;
    // Deleted after the commit through this very handle: it may clear the read-only attribute for that.
    NTSTATUS status = open_in(p, dir, part, wcslen(part), DELETE | FILE_WRITE_ATTRIBUTES, kShareAll, FILE_OPEN, 0,
                              &file, &what);
    if (status == kStatusNameNotFound || status == kStatusPathNotFound)
        return PLACE_OK;
    if (status == kStatusNotSameObject) {
        *followed_link = true;
        return PLACE_OK;
    }
    if (status == kStatusSharingViolation)
        return PLACE_IN_USE;
    if (status < 0)
        return PLACE_CANNOT_MOVE;
    int result = PLACE_CANNOT_MOVE;
    if (what.kind == WALK_FOLDER) {
        result = PLACE_FOLDER_IN_THE_WAY;
    } else {
        wchar_t backup[WALK_NAME_BUFFER];
        for (int i = 0; i < TEMP_NAME_TRIES; ++i) {
            walk_temp_name(name, leaf, backup);
            if (!journal_write(&p->journal, JOURNAL_ASIDE, name, backup, what.id) ||
                (kDurable && !journal_flush(&p->journal))) {
                result = PLACE_NO_JOURNAL;
                break;
            }
            status = walk_rename(file, dir, backup + leaf, WALK_TEMP_CHARS, false);
            if (status >= 0) {
                *moved = true;
                keep_aside(p, file, what.id);
                return PLACE_OK;
            }
            if (status != kStatusNameCollision) {
                result = status == kStatusSharingViolation ? PLACE_IN_USE : PLACE_CANNOT_MOVE;
                break;
            }
        }
    }
    walk_close(&file);
    return result;
}

// Whether a folder, not a link to one, holds the name PART in DIR.
bool folder_at(HANDLE dir, const wchar_t* part) {
    HANDLE there = nullptr;
    Walked what;
    if (walk_open(dir, part, wcslen(part), 0, kShareAll, FILE_OPEN, 0, &there, &what) < 0)
        return false;
    walk_close(&there);
    return what.kind == WALK_FOLDER;
}

// Renames the temporary FILE (number ID, in the leaf folder of the chain) onto NAME's last part at LEAF,
// announced first. REPLACE: what holds the name is a link that no handle reaches, replaced itself.
int rename_into_place(Placement* p, HANDLE file, uint64_t id, const wchar_t* name, uint16_t leaf, const wchar_t* temp,
                      bool replace) {
    if (!journal_write(&p->journal, JOURNAL_PLACED, name, temp, id) || (kDurable && !journal_flush(&p->journal)))
        return PLACE_NO_JOURNAL;
    const wchar_t* part = name + leaf;
    if (walk_rename(file, walk_leaf_folder(&p->chain), part, wcslen(part), replace) < 0)
        return folder_at(walk_leaf_folder(&p->chain), part) ? PLACE_FOLDER_IN_THE_WAY : PLACE_CANNOT_MOVE;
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
    case PLACE_MISSING: return "a folder of its path is not there";
    default: return "";
    }
}

int placement_begin(Placement* p, const wchar_t* folder, const wchar_t* records, Recovery* recovery) {
    memset(p, 0, sizeof *p);
    memset(recovery, 0, sizeof *recovery);
    HANDLE opened = CreateFileW(folder, kFolderAccess, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return PLACE_NO_FOLDER;
    p->folder = opened;
    IO_STATUS_BLOCK io;
    FILE_STANDARD_INFORMATION standard = {};
    if (handle_calls.query(p->folder, &io, &standard, sizeof standard, FileStandardInformation) < 0 ||
        !standard.Directory) {
        walk_close(&p->folder);
        return PLACE_NOT_A_FOLDER;
    }
    walk_chain_init(&p->chain, p->folder);
    JournalFound found;
    int begun = journal_begin(&p->journal, p->folder, folder, records, &found);
    recovery->found = found.earlier;
    recovery->unproven = found.unproven;
    recovery->ignored = found.ignored;
    if (begun != PLACE_OK)
        walk_close(&p->folder);
    return begun;
}

int placement_create(Placement* p, const wchar_t* name, HANDLE* file) {
    *file = nullptr;
    if (!walk_normalize(name, p->name, &p->leaf))
        return PLACE_BAD_NAME;
    int result = walk_folders(&p->chain, p->name, p->leaf, before_folder, &p->journal);
    if (result == PLACE_CANNOT_CREATE && p->kept_count) {
        // Perhaps the system's handles ran short.
        let_go_of_kept(p);
        result = walk_folders(&p->chain, p->name, p->leaf, before_folder, &p->journal);
    }
    if (result != PLACE_OK)
        return result;
    // A folder in the file's place shows when the file is put in place.
    return create_temp(p, p->name, p->leaf, p->temp, file, &p->temp_id);
}

int placement_put(Placement* p, HANDLE file, const FILETIME* written, DWORD attributes) {
    // The time first: the attributes may make the file read-only.
    if (written)
        walk_set_basic(file, written, 0);
    if (kDurable && !handle_calls.flush(file)) {
        placement_drop(p, file);
        return PLACE_CANNOT_CREATE;
    }
    bool moved, followed_link;
    int result = move_aside(p, p->name, p->leaf, &moved, &followed_link);
    if (result == PLACE_OK)
        result = rename_into_place(p, file, p->temp_id, p->name, p->leaf, p->temp, followed_link);
    if (result != PLACE_OK) {
        placement_drop(p, file);
        return result;
    }
    walk_set_basic(file, nullptr, attributes ? attributes : FILE_ATTRIBUTE_NORMAL);
    handle_calls.close(file);
    return PLACE_OK;
}

void placement_drop(Placement* p, HANDLE file) {
    (void)p;
    walk_delete_on_close(file);
    handle_calls.close(file);
}

int placement_remove(Placement* p, const wchar_t* name, bool* removed) {
    *removed = false;
    wchar_t normal[WALK_NAME_BUFFER];
    uint16_t leaf;
    if (!walk_normalize(name, normal, &leaf))
        return PLACE_BAD_NAME;
    int result = walk_folders(&p->chain, normal, leaf, nullptr, nullptr);
    if (result == PLACE_MISSING || result == PLACE_LINK_IN_FOLDERS || result == PLACE_FILE_IN_FOLDERS)
        return PLACE_OK;   // nothing of the setup's below: nothing to remove
    if (result != PLACE_OK)
        return result;
    bool followed_link;
    result = move_aside(p, normal, leaf, removed, &followed_link);
    if (result == PLACE_OK && followed_link) {
        // A link that no handle reaches goes by an empty file of the setup's own taking its name, which
        // then goes itself.
        wchar_t temp[WALK_NAME_BUFFER];
        HANDLE file = nullptr;
        uint64_t id;
        result = create_temp(p, normal, leaf, temp, &file, &id);
        if (result != PLACE_OK)
            return result;
        result = rename_into_place(p, file, id, normal, leaf, temp, true);
        placement_drop(p, file);
        if (result != PLACE_OK)
            return result;
        *removed = true;
    }
    // A folder of that name is not the file it would have been: it stays.
    return result == PLACE_FOLDER_IN_THE_WAY ? PLACE_OK : result;
}

int placement_write_file(Placement* p, const wchar_t* name, const void* data, uint32_t size) {
    wchar_t temp[WALK_NAME_BUFFER];
    HANDLE file = nullptr;
    uint64_t id;
    walk_chain_close(&p->chain);
    int result = create_temp(p, name, 0, temp, &file, &id);
    if (result != PLACE_OK)
        return result;
    DWORD written = 0;
    if (!handle_calls.write(file, data, size, &written, nullptr) || written != size) {
        placement_drop(p, file);
        return PLACE_CANNOT_CREATE;
    }
    result = rename_into_place(p, file, id, name, 0, temp, true);
    if (result != PLACE_OK) {
        placement_drop(p, file);
        return result;
    }
    handle_calls.close(file);
    return PLACE_OK;
}

bool placement_owns(const wchar_t* name) {
    wchar_t normal[WALK_NAME_BUFFER];
    uint16_t leaf;
    if (!walk_normalize(name, normal, &leaf))
        return false;
    return _wcsicmp(normal, kJournalName) == 0 || walk_is_temp_name(normal);
}

int placement_commit(Placement* p) {
    if (!journal_write(&p->journal, JOURNAL_COMMIT) || !journal_flush(&p->journal))
        return PLACE_NO_JOURNAL;
    return PLACE_OK;
}

// Ends this run: its journal carried out (FINISH: what was moved aside goes; else everything is put back),
// then the journal goes. GONE: the files moved aside that went through their kept handles.
static void end_run(Placement* p, bool finish, uint32_t gone) {
    walk_chain_close(&p->chain);
    journal_end(&p->journal, finish, p->kept_ids, gone);
    free_kept(p);
    walk_close(&p->folder);
}

void placement_finish(Placement* p) {
    // Each kept file goes as its handle closes; the numbers of those that go stay in order for the journal.
    uint32_t gone = 0;
    for (uint32_t i = 0; i < p->kept_count; ++i) {
        if (walk_delete_file(p->kept_files[i]))
            p->kept_ids[gone++] = p->kept_ids[i];
        handle_calls.close(p->kept_files[i]);
    }
    p->kept_count = 0;
    end_run(p, true, gone);
}

void placement_undo(Placement* p) {
    let_go_of_kept(p);
    end_run(p, false, 0);
}
