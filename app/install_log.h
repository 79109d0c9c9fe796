// The install log of /LOG=: one line per installed, skipped or deleted file and per failure, appended to a
// text file, so that the runs of a deployment can be read one after the other.
#pragma once
#include <stdio.h>

// Opens PATH for appending (the file is created when missing); null when it cannot be, and when it is a
// link, a file with a second name or no file on a disk.
FILE* open_install_log(const char* path);
// The full path of LOG, opened by open_install_log; null when it is not known.
const char* install_log_path(FILE* log);
void close_install_log(FILE* log);

// One line of FORMAT (printf's), written through at once: what a failure later on must not lose. Nothing
// without a log.
void log_line(FILE* log, const char* format, ...);
// "WHAT NAME", or "WHAT NAME: REASON".
void log_file(FILE* log, const char* what, const char* name, const char* reason);
