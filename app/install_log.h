// The install log of /LOG=: one line per installed, skipped or deleted file and per failure, appended to a
// text file, so that the runs of a deployment can be read one after the other. Its lines are UTF-8: every
// path keeps its characters, whatever the system's code page holds.
//
// The setup runs as administrator, and the log may be named in a folder that others may write to: its own
// name is never a link (nothing is written through one, nor made where a link leads), nor a folder or a
// file with a second name; the folders on its path may be links (a profile's Desktop often is). It is
// checked when the setup starts (install_log_prepare) but made only once the install folder is known and
// the log is no file of the install (install_log_open).
#pragma once
#include <stdint.h>
#include <stdio.h>

#include "system/paths.h"

enum { UTF8_PATH_SIZE = 3 * PATH_SIZE };   // a path in UTF-8: at most three bytes a wide character

// Checks PATH as the log: its folder is opened (and kept open), its name is not there or is a plain file
// with one name. False when it cannot be the log; nothing is made either way.
bool install_log_prepare(const wchar_t* path);
// The prepared log's full path, or null when none was asked for.
const wchar_t* install_log_path();
// Whether the prepared log is the file NAME (its folders separated by backslashes) below FOLDER (a full
// path): the same folder, known by its file number however either is spelled (a link to it,
// an 8.3 name, ".."), and the same long name.
bool install_log_is(const wchar_t* folder, const wchar_t* name);
// Makes or opens the prepared log for appending, through its folder's handle; the stream, or null when it
// cannot be. Once open, the same stream again.
FILE* install_log_open();
// The open log, or null.
FILE* install_log_stream();
void close_install_log();

// One line of FORMAT (printf's, its texts UTF-8), written through at once: what a failure later on must not
// lose. Nothing without a log.
void log_line(FILE* log, const char* format, ...);
// "WHAT NAME", or "WHAT NAME: REASON".
void log_file(FILE* log, const char* what, const wchar_t* name, const char* reason);
// TEXT in UTF-8 into OUT (SIZE bytes), for a line of the log; empty when it does not fit.
void utf8_text(const wchar_t* text, char* out, int size);
