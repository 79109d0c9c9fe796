// The record of what an install put in place: ZUNO.FILES at the top of the install folder, the last file an
// install places before its commit, through the placement (so never through a link, and all or nothing with
// the install). A repair reads the language packages and shortcuts chosen from it; the product's
// uninstaller, every file and folder to remove. It lies in a folder others may write to: whatever reads it
// takes its names as text someone may have changed (the README gives the format).
//
//   ordavin install record 1
//   languages<TAB>DE US ??            the packages chosen (the table's codes without their "_")
//   shortcuts<TAB>1<TAB>0             Start-menu entry, desktop icon
//   folder<TAB>NAME                   a folder of the product, before the files in it
//   file<TAB>SIZE<TAB>CRC<TAB>NAME    a file: its size in bytes, its CRC-32 in 8 hexadecimal digits
//
// UTF-8, one line each, ending in LF; names relative to the install folder, parts separated by backslashes.
#pragma once
#include <stdint.h>

#include "system/placement.h"

struct InstallRecord {
    char* text;                  // on the process heap
    uint32_t length;
    uint32_t size;
    bool failed;                 // no memory: nothing is written
    wchar_t last_folder[PLACE_NAME_CHARS];   // the folders of the last file, recorded already
};

// The record's name (the product prefix and ".FILES") into OUT of PATH_SIZE characters.
bool install_record_name(wchar_t* out);

// A new record: the language packages of language_table and the shortcuts chosen.
void record_begin(InstallRecord* record, bool start_menu, bool desktop_icon);
// A file the install put in place (or found whole), with its folders where they are new.
void record_file(InstallRecord* record, const wchar_t* name, uint32_t size, uint32_t crc);
// Places the record through PLACEMENT; PLACE_OK or why not.
int record_write(InstallRecord* record, Placement* placement);
void record_free(InstallRecord* record);

// What a record found in a folder says, for a repair: the packages (into language_table) and shortcuts.
struct RecordedChoice {
    bool start_menu;
    bool desktop_icon;
};
// Reads the record in the install folder FOLDER (an open handle): true with the language packages set in
// language_table and *CHOICE filled, false when there is no record there, or none this setup can read.
bool read_install_record(HANDLE folder, RecordedChoice* choice);
