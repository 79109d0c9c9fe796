// The one rule for entry names: what the setup may write below its install folder, on Windows, without
// reaching outside it, naming a device or having the name changed on the way. The setup's driver applies it
// before it writes an entry; mksetup applies it before it packs a file and when it tests or extracts.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum NameReason {
    NAME_ACCEPTED = 0,
    NAME_EMPTY,            // no name, or nothing after its last separator
    NAME_ABSOLUTE,         // it starts with a separator: a drive's root or a network share
    NAME_COLON,            // ':' names a drive or a stream
    NAME_CONTROL,          // a control character
    NAME_RESERVED_CHAR,    // * ? " < > |
    NAME_DOTS_ONLY,        // a part of dots and blanks only (other than "." and ".." inside the name)
    NAME_TRAILING_DOT,     // a part that ends with a dot or a blank, which Windows drops
    NAME_CLIMBS_OUT,       // ".." above the install folder
    NAME_DEVICE,           // CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$, with or without extension
    NAME_TOO_LONG,         // the install folder and the name take more than MAX_PATH_CHARS characters
    NAME_FOLDER_TOO_LONG,  // the install folder and the name's folders take more than MAX_FOLDER_CHARS
};

enum {
    MAX_PATH_CHARS = 259,  // the longest path the setup's calls take (MAX_PATH, without the "\\?\" form)
    // The longest folder path CreateDirectory makes on Windows: it keeps room for an 8.3 name in MAX_PATH
    // (260 - 12 characters, its terminating zero included).
    MAX_FOLDER_CHARS = 247,
    // The longest install folder the setup proposes, with the separator the driver appends:
    // "C:\Program Files (x86)\ZUNO\" - a 32-bit setup on 64-bit Windows reads ProgramFilesDir as
    // "C:\Program Files (x86)" (system/install_dir.cpp adds "\ZUNO").
    LONGEST_DEFAULT_FOLDER = 28,   // LONGEST_DEFAULT_FOLDER_TEXT's length
    // So a name (its folders included) that is to install under every proposed folder has at most this many
    // characters.
    LONGEST_PORTABLE_NAME = MAX_PATH_CHARS - LONGEST_DEFAULT_FOLDER,
    // And the folders within such a name (up to its last separator) at most this many.
    LONGEST_PORTABLE_FOLDER = MAX_FOLDER_CHARS - LONGEST_DEFAULT_FOLDER,
};

// That folder, for messages and help texts (a literal, so that texts can be joined to it).
#define LONGEST_DEFAULT_FOLDER_TEXT "C:\\Program Files (x86)\\ZUNO\\"
static_assert(sizeof LONGEST_DEFAULT_FOLDER_TEXT - 1 == LONGEST_DEFAULT_FOLDER, "the folder's text and length");

// Why NAME (archive form: backslashes or slashes between the parts; bytes of the names' code page, ASCII or
// Windows-1252, one character each) may not be written below a folder of FOLDER_LENGTH characters (its
// separator included), or NAME_ACCEPTED.
int check_entry_name(const char* name, uint32_t folder_length);

// The reason in words, for messages: "control character in the name", ...
const char* name_reason_text(int reason);

// Whether the first COUNT characters of A and B (or both up to their end) are the same when ASCII letters
// count in either case, as Windows compares names.
bool same_ignoring_case(const char* a, const char* b, size_t count);
