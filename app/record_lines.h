// The lines of an install record (app/install_record.h gives the format), read as what they are: text in a
// folder that others may write to. A name is taken only when it passes the rule for entry names below the
// install folder and the name walker's own check; it may still lead anywhere inside that folder.
#pragma once
#include <stdint.h>

#include "system/name_walk.h"

// The record's name: the product's file prefix and this.
#define INSTALL_RECORD_SUFFIX ".FILES"

extern const char kRecordMagic[];   // the first line, its LF included
enum { RECORD_MAGIC_LENGTH = 25 };

enum RecordLineKind {
    RECORD_END,          // no more lines
    RECORD_FOLDER,       // a folder the install made
    RECORD_FILE,         // a file it put in place
    RECORD_OTHER,        // a line of another kind, for others to read
    RECORD_BAD_NAME,     // a folder or file whose name no install could have written
};

struct RecordLine {
    int kind;                       // RecordLineKind
    uint32_t size;                  // a file's
    uint32_t crc;                   // a file's
    wchar_t name[WALK_NAME_BUFFER]; // relative to the install folder, its parts joined by single backslashes
    uint16_t leaf;                  // where its last part begins
};

struct RecordCursor {
    const char* at;
    const char* end;
    uint32_t folder_length;         // the install folder's full path with its separator, in characters
};

// Starts reading TEXT (LENGTH bytes) for an install folder of FOLDER_LENGTH characters (its separator
// included): false when it does not begin as a record.
bool record_lines_begin(RecordCursor* cursor, const char* text, uint32_t length, uint32_t folder_length);
// The next line into *LINE; its kind.
int record_next_line(RecordCursor* cursor, RecordLine* line);
// The rest of the line of TEXT that starts with WORD and a tab, up to its LF, or null.
const char* record_line_after(const char* text, const char* end, const char* word);
