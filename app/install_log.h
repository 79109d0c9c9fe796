// The install log of /LOG=: one line per installed, skipped or deleted file and per failure, appended to a
// text file, so that the runs of a deployment can be read one after the other. Its lines are UTF-8: every
// path keeps its characters, whatever the system's code page holds.
#pragma once
#include <stdio.h>

#include "system/paths.h"

enum { UTF8_PATH_SIZE = 3 * PATH_SIZE };   // a path in UTF-8: at most three bytes a wide character

// Opens PATH for appending (the file is created when missing); null when it cannot be, and when it is a
// link, a file with a second name or no file on a disk.
FILE* open_install_log(const wchar_t* path);
// The full path of LOG, opened by open_install_log; null when it is not known.
const wchar_t* install_log_path(FILE* log);
void close_install_log(FILE* log);

// One line of FORMAT (printf's, its texts UTF-8), written through at once: what a failure later on must not
// lose. Nothing without a log.
void log_line(FILE* log, const char* format, ...);
// "WHAT NAME", or "WHAT NAME: REASON".
void log_file(FILE* log, const char* what, const wchar_t* name, const char* reason);
// TEXT in UTF-8 into OUT (SIZE bytes), for a line of the log; empty when it does not fit.
void utf8_text(const wchar_t* text, char* out, int size);
