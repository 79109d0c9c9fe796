// The transaction of an install: files put in place in a folder that others may write to, by a setup that
// runs as administrator, all or nothing. Every name goes through the name walker (system/name_walk.h), so
// that it is resolved once and never through a link or junction below the install folder (the install
// folder itself may be one: the user chose it). A new file is written into an exclusive temporary beside
// its name, stamped through that handle and renamed into place only when it is whole and checked; the
// earlier file is moved aside first and kept until the install ends. Every change is written to the journal
// (system/journal.h) before it is made, so that a failed install is undone, and one that was killed is
// undone or finished by the next run into the folder.
//
// Names are wide text relative to the install folder, their parts separated by backslashes or slashes.
#pragma once
#include <stdint.h>
#include <windows.h>

#include "system/journal.h"
#include "system/name_walk.h"

enum {
    PLACE_NAME_CHARS = WALK_NAME_CHARS,   // the longest relative name, its terminator included
    // Files moved aside kept open: Wine's server holds a file descriptor for each open handle, of all the
    // prefix's programs together, and may have no more than 1,024; the rest go by the journal's numbers.
    PLACE_KEPT_LIMIT = 512,
};

// The reason of a PlaceResult (system/name_walk.h) in words, for the log: "a folder of its path is a
// link", ...
const char* place_result_text(int result);

// What the start of a run found of an earlier one that was killed.
enum {
    RECOVERY_NONE = JOURNAL_EARLIER_NONE,          // no journal of this account's: as the last run left it
    RECOVERY_UNDONE = JOURNAL_EARLIER_UNDONE,      // it had not put every file in place: the earlier install
                                                   // was put back
    RECOVERY_FINISHED = JOURNAL_EARLIER_FINISHED,  // every file was in place: what it had moved aside went
};
struct Recovery {
    int found;                 // RECOVERY_*
    int unproven;              // JOURNAL_NAME_*: what stood at the journal's name without proof
    uint32_t ignored;          // journal lines that named nothing the setup could have made, left alone
};

// One install into one folder.
struct Placement {
    HANDLE folder;                       // the install folder
    Journal journal;                     // this run's, proven by the account's record
    WalkChain chain;                     // the folders of the name at hand below the install folder
    // The file at hand, from placement_create to placement_put or placement_drop.
    wchar_t name[WALK_NAME_BUFFER];      // its name, parts joined by backslashes
    wchar_t temp[WALK_NAME_BUFFER];      // the temporary's name beside it
    uint16_t leaf;                       // where the last part of both begins
    uint64_t temp_id;                    // the temporary's file number
    // The files moved aside, kept open to be deleted through their own handles once the install is
    // committed, in the order of their journal lines (on the process heap, PLACE_KEPT_LIMIT at most).
    HANDLE* kept_files;
    uint64_t* kept_ids;
    uint32_t kept_count;
    bool keep_no_more;                   // the limit came, or the system ran short of handles
};

// Opens FOLDER (a full path; the folder must exist), finishes or undoes what a killed run of this account
// left there (RECOVERY says how), and starts this run's journal, proven by a record in RECORDS (a folder
// that only this account may write: the records of its runs). PLACE_OK, PLACE_NOT_A_FOLDER,
// PLACE_NO_FOLDER, PLACE_BUSY or PLACE_NO_JOURNAL; on failure nothing is open.
int placement_begin(Placement* p, const wchar_t* folder, const wchar_t* records, Recovery* recovery);

// Makes the folders of NAME (each opened or created without following a link) and an exclusive temporary
// beside it, into *FILE, open for writing. A folder in the place of the file refuses it already here.
int placement_create(Placement* p, const wchar_t* name, HANDLE* file);
// The temporary FILE of placement_create, whole and checked: it gets the time (UTC) and the attributes, the
// earlier file of its name is moved aside (its read-only attribute cleared through its handle), and FILE is
// renamed onto the name. FILE is closed either way; on failure the temporary goes.
int placement_put(Placement* p, HANDLE file, const FILETIME* written, DWORD attributes);
// The temporary FILE is not kept: it goes.
void placement_drop(Placement* p, HANDLE file);
// The file NAME is not to stay: it is moved aside, and goes when the install ends well. *REMOVED tells
// whether there was one. A name below a link or a missing folder has nothing to remove.
int placement_remove(Placement* p, const wchar_t* name, bool* removed);

// Writes DATA as the whole new content of NAME (a file at the install folder's top), through a temporary
// that replaces whatever holds the name.
int placement_write_file(Placement* p, const wchar_t* name, const void* data, uint32_t size);

// Whether NAME (relative to the install folder) is one of the placement's own files: its journal, or a
// temporary ("~" and eight hexadecimal digits).
bool placement_owns(const wchar_t* name);

// Every file is in place: recorded in the journal, which is flushed to the disk. From here on the install
// is finished, not undone, should it be killed.
int placement_commit(Placement* p);
// Ends a committed install: what was moved aside goes (through the handles kept of it; the journal names
// the rest), then the journal.
void placement_finish(Placement* p);
// Ends a failed install: every file put in place goes, every one moved aside comes back, every temporary
// and every folder the run made goes, then the journal.
void placement_undo(Placement* p);
