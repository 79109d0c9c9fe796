// The install folder and the folders above it that a run makes, noted by their file numbers, so that a run
// that fails takes them back: an install that changed nothing leaves no empty folder behind it, on a full
// drive for one. A folder is taken back only while it is empty and is the very folder made (by its number,
// whatever its name leads to by then), never through a link swapped in for it.
#pragma once
#include <stdint.h>

#include "system/paths.h"

enum { MADE_FOLDERS_MAX = 32 };

struct MadeFolders {
    int count;                          // folders made, the install folder first, then each one above it
    uint64_t ids[MADE_FOLDERS_MAX];
    wchar_t folder[PATH_SIZE];          // the install folder, without a closing backslash
};

// Makes FOLDER (a full path) and the folders missing above it, as make_dirs does, and notes them in *MADE
// (none when FOLDER exists). make_dirs's result: 0 when the folder is there.
int make_folders_noted(const wchar_t* folder, MadeFolders* made);
// Removes what *MADE notes, innermost first, each only while it is empty; the first that is not ends it.
void take_back_folders(MadeFolders* made);
