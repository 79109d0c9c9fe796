// Names below a folder that others may write to, opened one part at a time relative to the handle of the
// folder above, never through a link or junction, each handle checked to be the named thing itself. Every
// open by name goes through walk_open, which tells what it found: a file, a folder, a link (its own handle,
// as Windows gives it), or something elsewhere. Wine follows a link whatever is asked, and someone may swap
// names at any moment; so a handle is taken for the named thing only when the folder, listed after the
// open, shows that name as no link and with the handle's own file number. (A name made by the open itself,
// FILE_CREATE of a file, is new in the folder the handle of which it was made below: nothing to check.)
//
// Names are wide text relative to the walk's top folder, their parts separated by backslashes.
#pragma once
#include <stdint.h>
#include <windows.h>
#include <winternl.h>

// The calls every handle goes through: NT's own, which open a name relative to an open folder. Tests put in
// fakes that change the folder between any two of them.
struct HandleCalls {
    NTSTATUS(NTAPI* create)(HANDLE* out, ACCESS_MASK access, OBJECT_ATTRIBUTES* name, IO_STATUS_BLOCK* io,
                            LARGE_INTEGER* size, ULONG attributes, ULONG share, ULONG disposition, ULONG options,
                            void* ea, ULONG ea_size);
    NTSTATUS(NTAPI* query)(HANDLE file, IO_STATUS_BLOCK* io, void* info, ULONG size, FILE_INFORMATION_CLASS kind);
    NTSTATUS(NTAPI* set)(HANDLE file, IO_STATUS_BLOCK* io, void* info, ULONG size, FILE_INFORMATION_CLASS kind);
    // The entry NAME (LENGTH characters) as the folder DIR lists it: its attributes (a link's own: a reparse
    // point) and its file number.
    NTSTATUS(NTAPI* listed)(HANDLE dir, const wchar_t* name, size_t length, ULONG* attributes, uint64_t* id);
    BOOL(WINAPI* read)(HANDLE file, void* data, DWORD count, DWORD* done, OVERLAPPED* overlapped);
    BOOL(WINAPI* write)(HANDLE file, const void* data, DWORD count, DWORD* done, OVERLAPPED* overlapped);
    BOOL(WINAPI* flush)(HANDLE file);
    BOOL(WINAPI* close)(HANDLE handle);
};
extern HandleCalls handle_calls;

enum {
    WALK_NAME_CHARS = 260,     // the longest relative name, its terminator included
    WALK_MAX_DEPTH = 64,       // folders in a name
    WALK_TEMP_CHARS = 9,       // a temporary's last part: "~" and eight hexadecimal digits
    WALK_NAME_BUFFER = WALK_NAME_CHARS + WALK_TEMP_CHARS + 2,
};

// NT's answers that the callers tell apart (ntstatus.h does not go with windows.h).
const NTSTATUS kStatusNameCollision = (NTSTATUS)0xC0000035L;
const NTSTATUS kStatusNameNotFound = (NTSTATUS)0xC0000034L;
const NTSTATUS kStatusPathNotFound = (NTSTATUS)0xC000003AL;
const NTSTATUS kStatusSharingViolation = (NTSTATUS)0xC0000043L;
const NTSTATUS kStatusNotADirectory = (NTSTATUS)0xC0000103L;
const NTSTATUS kStatusFileIsADirectory = (NTSTATUS)0xC00000BAL;
const NTSTATUS kStatusNoMoreFiles = (NTSTATUS)0x80000006L;
const NTSTATUS kStatusTooManyOpenedFiles = (NTSTATUS)0xC000011FL;   // Wine: the server has no descriptor left
const NTSTATUS kStatusNotSameObject = (NTSTATUS)0xC00001ACL;   // walk_open's own: it was not the named thing

const ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// No DELETE: a folder someone works in (a command prompt's current folder) is open to them without sharing it.
const ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY |
                                  FILE_READ_ATTRIBUTES;

// What went wrong with a name, from the walk of its folders to the transaction that places it: the one set
// of results the placement's parts share, which the install tells in words and exit codes.
enum PlaceResult {
    PLACE_OK = 0,
    PLACE_NOT_A_FOLDER,        // the install folder is a file or a device
    PLACE_NO_FOLDER,           // the install folder cannot be opened
    PLACE_BUSY,                // another setup is installing into the folder (it holds its record)
    PLACE_BAD_NAME,            // the name is empty, too long, or has a part no file may have
    PLACE_LINK_IN_FOLDERS,     // a folder of the name is a link or a junction
    PLACE_FILE_IN_FOLDERS,     // a file stands where a folder of the name goes
    PLACE_FOLDER_IN_THE_WAY,   // a folder stands where the file goes
    PLACE_IN_USE,              // the earlier file is held open by a program that does not let it move
    PLACE_CANNOT_CREATE,       // a folder or the new file cannot be made (no right, a full disk)
    PLACE_CANNOT_MOVE,         // the new file cannot be renamed into place, or the earlier one aside
    PLACE_NO_JOURNAL,          // the journal cannot be written: nothing may change without it
    PLACE_MISSING,             // a folder of the name is not there (and none was to be made)
};


// What a handle opened by name turned out to be.
enum WalkKind {
    WALK_FILE,
    WALK_FOLDER,
    WALK_LINK,        // the link or junction itself (a reparse point): renamed or replaced, never opened through
    WALK_ELSEWHERE,   // not the named thing: what a link there leads to, which may lie anywhere
};

struct Walked {
    int kind;            // WalkKind
    ULONG attributes;
    ULONG names;         // hard links of a file
    uint64_t id;         // the file's number on its volume: what it is, whatever its name
    uint64_t size;
};

// How walk_open takes what it opened.
enum {
    WALK_KEEP_ELSEWHERE = 1,   // a handle that is not the named thing is kept, to be told what it is
    WALK_BY_NUMBER = 2,        // the caller acts only on a file of a number it recorded (what->id): the
                               // handle is that file wherever its name leads, and needs no look at the name
    WALK_LISTED = 4,           // the caller has listed the folder (walk_list), put what the listing says of
                               // the name into *what, and takes the handle only with the number listed:
                               // the handle's own name is checked, nothing the listing told asked again
};

// Opens PART (LENGTH characters, one part of a name) in the folder DIR, never through a link in its place,
// and says in *WHAT what the handle is. A handle that is not the named thing itself (WALK_ELSEWHERE) is
// closed unless FLAGS keep it: nothing may be written, renamed or deleted through it. SECURITY, when given,
// is the security of a file or folder the open creates. NT's status; kStatusNotSameObject for a handle
// that was closed for what it was.
NTSTATUS walk_open(HANDLE dir, const wchar_t* part, size_t length, ACCESS_MASK access, ULONG share,
                   ULONG disposition, ULONG options, HANDLE* out, Walked* what, int flags = 0,
                   void* security = nullptr);
// Each entry of the folder DIR as its listing shows it, through a handle of its own: its name (LENGTH
// characters, not terminated), attributes (a link's own: a reparse point), file number and size. EACH
// returns false to stop. A folder's handful of calls for all its names, where walk_open's check takes some
// for each: a handle then opened by a listed name is that entry when it has the listed number.
typedef bool (*WalkListed)(void* context, const wchar_t* name, size_t length, ULONG attributes, uint64_t id,
                           uint64_t size);
NTSTATUS walk_list(HANDLE dir, WalkListed each, void* context);
// What FILE, opened as PART in DIR, is: the check walk_open makes. False when it cannot be told.
bool walk_classify(HANDLE dir, HANDLE file, const wchar_t* part, size_t length, Walked* what);
// The file number of an open handle, what it is whatever its name; 0 when it cannot be read. (Nothing the
// walk reaches lies on another volume: it crosses no link, junction or mount point. A volume's own
// information is not asked: Wine answers it asynchronously, and its 32-bit half, run by an emulator, may
// deliver the answer after the call has returned.)
uint64_t walk_id(HANDLE file);


void walk_close(HANDLE* handle);

// Reads the file NAME in the folder DIR into BUFFER (at most SIZE bytes; *READ gets how many), but only a
// plain file with one name: through a link or a second name it could be any file of the system. A file
// larger than SIZE gives its first SIZE bytes and PLAIN_TOO_LARGE.
enum { PLAIN_NONE, PLAIN_READ, PLAIN_NOT_PLAIN, PLAIN_TOO_LARGE };
int walk_read_plain(HANDLE dir, const wchar_t* name, void* buffer, uint32_t size, uint32_t* read);

// Changes through a handle: the times and attributes (0 leaves one as it is), a rename into DIR (a link
// in the new name's place is replaced itself, never followed), and deletion when the handle closes.
NTSTATUS walk_set_basic(HANDLE file, const FILETIME* written, ULONG attributes);
NTSTATUS walk_rename(HANDLE file, HANDLE dir, const wchar_t* part, size_t length, bool replace);
NTSTATUS walk_delete_on_close(HANDLE file);
// Deletes FILE (opened with DELETE and FILE_WRITE_ATTRIBUTES, a file or a link itself, never a folder) when
// its handle closes. Windows deletes no read-only file: the attribute goes first, through the handle, but
// only where it is the file's own (one name; a link's handle is the link's own), and only when it is in the
// way. False when the file cannot go.
bool walk_delete_file(HANDLE file);

// NAME with its parts joined by single backslashes into OUT (WALK_NAME_BUFFER characters), "." dropped and
// ".." taken back; *LEAF gets where the last part begins. False for a name that is empty, climbs out of the
// folder, is too long, or has a part that names no file of its own on Windows.
bool walk_normalize(const wchar_t* name, wchar_t* out, uint16_t* leaf);

// Whether the last part of NAME is a temporary's: "~" and eight hexadecimal digits.
bool walk_is_temp_name(const wchar_t* name);
// Fills OUT (WALK_NAME_BUFFER characters) with the folders of NAME up to LEAF and a new random temporary name.
void walk_temp_name(const wchar_t* name, uint16_t leaf, wchar_t* out);

// The folders of one name at a time below a top folder, kept open while the next name shares them.
struct WalkChain {
    HANDLE top;                          // the top folder, not owned
    int depth;
    HANDLE folders[WALK_MAX_DEPTH];
    uint16_t ends[WALK_MAX_DEPTH];       // where each part of `name` ends
    wchar_t name[WALK_NAME_CHARS];
};

// Before a missing folder is made: false keeps it from being made (its name is the folders of a name up to
// and with the new one). A null callback makes none.
typedef bool (*BeforeFolder)(void* context, const wchar_t* folder);


void walk_chain_init(WalkChain* chain, HANDLE top);
// Opens the folders of NAME (normalized) up to LEAF one below the other, those it shares with the last
// name kept open; a missing one is made when BEFORE_FOLDER lets it (PLACE_MISSING without it, PLACE_NO_JOURNAL
// when it says no). PLACE_OK, PLACE_BAD_NAME (too deep), PLACE_LINK_IN_FOLDERS, PLACE_FILE_IN_FOLDERS or
// PLACE_CANNOT_CREATE.
int walk_folders(WalkChain* chain, const wchar_t* name, uint16_t leaf, BeforeFolder before_folder, void* context);
// The folder the last part of the name at hand lies in.
HANDLE walk_leaf_folder(const WalkChain* chain);
void walk_chain_close(WalkChain* chain);
