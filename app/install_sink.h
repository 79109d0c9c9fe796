// The setup's side of the extraction driver: the language rule, the output files, their time stamps and
// attributes, the progress label and the messages.
#pragma once
#include <stdio.h>
#include <windows.h>

#include "app/install_record.h"
#include "app/telling.h"
#include "archive/archive_reader.h"
#include "system/placement.h"


// What a run puts in place, besides the language packages of language_table: with REPAIR, only the entries
// whose names hash (entry_name_hash) to one of its values, sorted; every other entry of a chosen package is
// decoded for the solid stream and left in the folder as it is. RECORD, when given, gets every entry of a
// chosen package.
struct ExtractChoice {
    const uint32_t* repair;
    uint32_t repair_count;
    InstallRecord* record;
};

struct ExtractSummary {
    unsigned long installed_kib;   // the files written, in KiB rounded up
    bool archive_unusable;         // no archive found or readable, or its first entry shows it cannot be used
    bool carries_program;          // the archive holds the product's program (ZUNO.exe) and its uninstaller
    bool carries_uninstaller;
    bool cancelled;                // its user stopped it; undone, nothing told yet
};

// An entry's name (as the archive holds it) as a number, in either letter case.
uint32_t entry_name_hash(const char* name);

// Whether NAME is a file of a language package that is not chosen in language_table.
bool in_unchosen_package(const char* name);
// Whether a run with CHOICE (null: a whole install) writes the entry NAME.
bool entry_written(const ExtractChoice* choice, const char* name);

// Installs the entries of the archive in the setup file ARCHIVE_PATH into FOLDER, which gets a trailing
// backslash in place (its buffer needs room for one more character), through PLACEMENT, begun on that
// folder. Entry names become wide text in the code page the archive's names were stored in (recorded in the
// setup by mksetup), whatever the system's code page is. A run that fails is undone (placement_undo): every
// file as it was before; then its one failure is told, naming the setup's own path when no entry is
// concerned, and the log says that the earlier install was restored. One that succeeds leaves PLACEMENT for
// the caller to commit. The dialog, if any, keeps answering its messages while the run lasts; its input is
// the caller's to block.
// Returns a result code of archive/extract.h.
int extract_archive(const InstallReporting* told, const wchar_t* archive_path, wchar_t* folder, Placement* placement,
                    const ExtractChoice* choice, ExtractSummary* summary);

// Hands every entry of the archive in the setup file ARCHIVE_PATH (any language's) to VISIT, its name as the
// archive holds it and in wide text (relative to the install folder), its header in READER, until VISIT
// answers true. Its headers are walked, nothing is decoded.
typedef bool (*EntryVisitor)(void* context, const char* name, const wchar_t* wide, const ArchiveReader* reader);
enum { ENTRIES_WALKED, ENTRIES_STOPPED, ENTRIES_NO_ARCHIVE };
int archive_entries(const wchar_t* archive_path, EntryVisitor visit, void* context);
