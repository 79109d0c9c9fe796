// Files put in place in a folder that others may write to, by a setup that runs as administrator. Every name
// is opened relative to the handle of an open folder, so that it is resolved once, and never through a link
// or junction below the install folder (the install folder itself may be one: the user chose it). A new file
// is written into an exclusive temporary beside its name, stamped through that handle and renamed into
// place only when it is whole and checked; the earlier file is moved aside first and kept until the install
// ends. Every change is written to a journal in the folder before it is made, so that a failed install is
// undone, and one that was killed is undone or finished by the next run into the folder.
//
// Names are wide text relative to the install folder, their parts separated by backslashes or slashes.
#pragma once
#include <stdint.h>
#include <windows.h>
#include <winternl.h>

// The calls the placement goes through: NT's own, which open a name relative to an open folder. Tests put in
// fakes that change the folder between any two of them.
struct HandleCalls {
    NTSTATUS(NTAPI* create)(HANDLE* out, ACCESS_MASK access, OBJECT_ATTRIBUTES* name, IO_STATUS_BLOCK* io,
                            LARGE_INTEGER* size, ULONG attributes, ULONG share, ULONG disposition, ULONG options,
                            void* ea, ULONG ea_size);
    NTSTATUS(NTAPI* query)(HANDLE file, IO_STATUS_BLOCK* io, void* info, ULONG size, FILE_INFORMATION_CLASS kind);
    NTSTATUS(NTAPI* set)(HANDLE file, IO_STATUS_BLOCK* io, void* info, ULONG size, FILE_INFORMATION_CLASS kind);
    // A name's attributes as its folder shows them, a link's own: Wine shows a link to a folder only this
    // way, while a handle opened on it is its target's.
    NTSTATUS(NTAPI* query_attributes)(OBJECT_ATTRIBUTES* name, FILE_BASIC_INFORMATION* info);
    BOOL(WINAPI* read)(HANDLE file, void* data, DWORD count, DWORD* done, OVERLAPPED* overlapped);
    BOOL(WINAPI* write)(HANDLE file, const void* data, DWORD count, DWORD* done, OVERLAPPED* overlapped);
    BOOL(WINAPI* flush)(HANDLE file);
    BOOL(WINAPI* close)(HANDLE handle);
};
extern HandleCalls handle_calls;

enum {
    PLACE_NAME_CHARS = 260,    // the longest relative name, its terminator included
    PLACE_MAX_DEPTH = 64,      // folders in a name
};

enum PlaceResult {
    PLACE_OK = 0,
    PLACE_NOT_A_FOLDER,        // the install folder is a file or a device
    PLACE_NO_FOLDER,           // the install folder cannot be opened
    PLACE_BUSY,                // another setup is installing into the folder (it holds the journal)
    PLACE_BAD_NAME,            // the name is empty, too long, or has a part no file may have
    PLACE_LINK_IN_FOLDERS,     // a folder of the name is a link or a junction
    PLACE_FILE_IN_FOLDERS,     // a file stands where a folder of the name goes
    PLACE_FOLDER_IN_THE_WAY,   // a folder stands where the file goes
    PLACE_IN_USE,              // the earlier file is held open by a program that does not let it move
    PLACE_CANNOT_CREATE,       // a folder or the new file cannot be made (no right, a full disk)
    PLACE_CANNOT_MOVE,         // the new file cannot be renamed into place, or the earlier one aside
    PLACE_NO_JOURNAL,          // the journal cannot be written: nothing may change without it
};

// The reason in words, for the log: "a folder of its path is a link", ...
const char* place_result_text(int result);

// What the start of a run found of an earlier one that was killed.
enum {
    RECOVERY_NONE = 0,         // no journal: the folder is as the last run left it
    RECOVERY_UNDONE,           // it had not put every file in place: the earlier install was put back
    RECOVERY_FINISHED,         // every file was in place: what it had moved aside went
};
struct Recovery {
    int found;
    uint32_t ignored;          // journal lines that named nothing the setup could have made, left alone
};

// One install into one folder.
struct Placement {
    HANDLE folder;                       // the install folder
    HANDLE journal;                      // this run's journal, shared with nobody
    bool journal_failed;                 // a record did not reach it: nothing more may change
    // The folders of the name at hand below the install folder, opened one by one: the handles, and where
    // each part of `chain_name` ends.
    int chain_depth;
    HANDLE chain[PLACE_MAX_DEPTH];
    uint16_t chain_end[PLACE_MAX_DEPTH];
    wchar_t chain_name[PLACE_NAME_CHARS];
    // The file at hand, from placement_create to placement_put or placement_drop.
    wchar_t name[PLACE_NAME_CHARS];      // its name, parts joined by backslashes
    wchar_t temp[PLACE_NAME_CHARS];      // the temporary's name beside it
    uint16_t leaf;                       // where the last part of both begins
};

// Opens FOLDER (a full path; the folder must exist), deals with the journal a killed run left there (RECOVERY
// says how), and starts this run's journal. PLACE_OK, PLACE_NOT_A_FOLDER, PLACE_NO_FOLDER, PLACE_BUSY or
// PLACE_NO_JOURNAL; on failure nothing is open.
int placement_begin(Placement* p, const wchar_t* folder, Recovery* recovery);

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
// Reads the file NAME at the install folder's top into BUFFER (at most SIZE bytes), but only a plain file
// with one name: through a link or a second name it could be any file of the system.
enum { PLAIN_NONE, PLAIN_READ, PLAIN_NOT_PLAIN, PLAIN_TOO_LARGE };
int placement_read_plain(Placement* p, const wchar_t* name, void* buffer, uint32_t size, uint32_t* read);

// Whether A and B name the same file below the install folder: the same parts, in either letter case.
bool placement_same_name(const wchar_t* a, const wchar_t* b);

// Whether NAME (relative to the install folder) is one of the placement's own files: its journal, or a
// temporary ("~" and eight hexadecimal digits).
bool placement_owns(const wchar_t* name);

// Every file is in place: recorded in the journal, which is flushed to the disk. From here on the install
// is finished, not undone, should it be killed.
int placement_commit(Placement* p);
// Ends a committed install: what was moved aside goes, then the journal.
void placement_finish(Placement* p);
// Ends a failed install: every file put in place goes, every one moved aside comes back, every temporary
// and every folder the run made goes, then the journal.
void placement_undo(Placement* p);
