// The setup's side of the extraction driver: the language rule, the output files, their time stamps and
// attributes, the progress label and the messages.
#pragma once
#include <windows.h>

// Installs the entries of the archive in ARCHIVE_PATH into FOLDER, which gets a trailing backslash in place
// (its buffer needs room for one more character). Messages are owned by OWNER, whose progress label shows
// the entry being installed. Returns a result code of archive/extract.h.
int extract_archive(HWND owner, const char* archive_path, char* folder);
