// The journal of an install: every change the placement makes in the install folder is written here before
// it is made, so that a failed or killed run is undone, or finished once every file was in place. It lies
// in the install folder, `~setup.journal`, where an administrator sees what is pending; but the folder is
// one that others may write to, so the setup acts on a journal only when a record of its own proves that a
// setup of this account wrote it. That record lies in the account's own folder for them (which nobody else
// may write), one per install folder, named by the folder's file number: it names the folder,
// holds the key that each line of the journal is tagged with (chained, so that no line is dropped, changed
// or moved unseen) and the journal's own file number. The lines name every file the run made or moved by
// its file number, checked through its handle before it is renamed, moved back or deleted. A replay may be
// cut off and run again any number of times: a step already made no longer finds the file it acts on.
// The record is held open while the run lasts: a second run of this account into the folder finds it busy.
#pragma once
#include <stdint.h>
#include <windows.h>

#include "system/keyed_hash.h"
#include "system/name_walk.h"

// What a line of the journal says, written before what it announces (MADE just after).
enum JournalLine {
    JOURNAL_MAGIC,       // the first line
    JOURNAL_FOLDER,      // folder F: the folder F is about to be made
    JOURNAL_TEMP,        // temp T: the temporary T is about to be made
    JOURNAL_MADE,        // made T ID: T was made, and is the file ID
    JOURNAL_ASIDE,       // aside X B ID: the file ID at X is about to be moved to the temporary B beside it
    JOURNAL_PLACED,      // placed X T ID: the temporary T, file ID, is about to be renamed onto X
    JOURNAL_COMMIT,      // every file is in place: from here on the run is finished, not undone
};

struct Journal {
    HANDLE folder;                       // the install folder, not owned
    HANDLE file;                         // the journal, shared with nobody while the run lasts
    HANDLE record;                       // the account's record that proves it, held likewise
    wchar_t name[WALK_NAME_BUFFER];      // the journal's name in the folder
    uint8_t key[KEYED_HASH_KEY_SIZE];
    uint64_t tag;                        // the tag of the last line written
    uint32_t lines;
    uint32_t asides;                     // its ASIDE lines
    bool failed;                         // a line did not reach it: nothing more may change
};

// What the start of a run found of an earlier one.
enum {
    JOURNAL_EARLIER_NONE = 0,      // no journal of this account's: the folder is as the last run left it
    JOURNAL_EARLIER_UNDONE,        // it had not put every file in place: the earlier install was put back
    JOURNAL_EARLIER_FINISHED,      // every file was in place: what it had moved aside went
};
// What stood under the journal's name without a record to prove it.
enum {
    JOURNAL_NAME_FREE = 0,
    JOURNAL_NAME_REPLACED,         // a file or a link, replaced itself by this run's journal
    JOURNAL_NAME_LEFT,             // a folder, or something that could not be replaced: left as it is
};
struct JournalFound {
    int earlier;                   // JOURNAL_EARLIER_*
    int unproven;                  // JOURNAL_NAME_*
    uint32_t ignored;              // lines of the earlier journal that failed their tag or named nothing
};

// The name the journal takes in the install folder.
extern const wchar_t kJournalName[];

// Starts the journal of a run into FOLDER (an open handle; PATH its full name, for the record), with the
// records of this account in the folder RECORDS: what an earlier run left there, proven by its record, is
// finished or undone first (FOUND says how); records of folders that are gone, or hold no journal of theirs,
// go. Then this run's journal and record are made. PLACE_OK, PLACE_BUSY (another run of this account is
// installing into the folder) or PLACE_NO_JOURNAL (the journal or its record cannot be made); on failure
// nothing is open.
int journal_begin(Journal* journal, HANDLE folder, const wchar_t* path, const wchar_t* records, JournalFound* found);

// Writes one line, tagged: false when it did not reach the journal, and the change must not be made. A and
// B are names relative to the install folder (null where the kind has fewer), ID a file number.
bool journal_write(Journal* journal, int kind, const wchar_t* a = nullptr, const wchar_t* b = nullptr,
                   uint64_t id = 0);
// What was written reaches the disk; false when it did not.
bool journal_flush(Journal* journal);

// Carries out what this run's journal says: FINISH deletes what was moved aside; otherwise every change is
// undone, newest first. Then the journal and its record go. GONE (GONE_COUNT file numbers, in the order of
// their ASIDE lines) were moved aside and then deleted by the run itself through handles it kept: a finish
// leaves their lines be, and reads the journal not at all when they are every one of them.
void journal_end(Journal* journal, bool finish, const uint64_t* gone = nullptr, uint32_t gone_count = 0);
