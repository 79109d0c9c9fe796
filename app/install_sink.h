// The setup's side of the extraction driver: the language rule, the output files, their time stamps and
// attributes, the progress label and the messages.
#pragma once
#include <windows.h>

// Installs the entries of the archive in the setup file ARCHIVE_PATH (UTF-16: the file is read wherever it
// lies, also in a folder whose name the ANSI code page cannot hold) into FOLDER, which gets a trailing
// backslash in place (its buffer needs room for one more character). Messages are owned by OWNER, whose
// progress label shows the entry being installed; a run that fails ends with a message, captioned with the
// setup's own path (as the ANSI side shows it) when no entry is concerned. *INSTALLED_KIB gets the size of
// the files written, in KiB rounded up. OWNER keeps answering its messages while the run lasts; its input is
// the caller's to block. Returns a result code of archive/extract.h.
int extract_archive(HWND owner, const wchar_t* archive_path, char* folder, unsigned long* installed_kib);

// TEXT in the ANSI code page into OUT (SIZE bytes): what the code page lacks shows as '?'.
void ansi_text(const wchar_t* text, char* out, int size);

// The file calls through which the sink puts a new file in an old one's place. Windows and Wine differ
// there (Windows shows a link to a file as a reparse point and renames nothing onto a read-only file; Wine
// shows the link as its target and renames onto anything): tests put Windows' behaviour in.
struct InstallFileCalls {
    DWORD(WINAPI* attributes)(LPCSTR path);
    BOOL(WINAPI* set_attributes)(LPCSTR path, DWORD attributes);
    BOOL(WINAPI* move)(LPCSTR from, LPCSTR to, DWORD flags);
};
extern InstallFileCalls install_file_calls;
