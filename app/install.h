// The install sequence that the OK command runs, and that an unattended install runs without the dialog.
#pragma once
#include <stdio.h>
#include <windows.h>

#include "app/command_line.h"
#include "app/install_sink.h"
#include "app/telling.h"
#include "system/paths.h"

// One run of the setup as its command line sets it up: its options, and whether the log they ask for was
// refused when the setup started (app/install_log.h).
struct SetupRun {
    SetupOptions options;
    bool log_refused;
};

// What one install does: the folder (as typed or given), the shortcuts, and who is told how it goes. The
// language packages are those selected in language_table.
struct InstallChoice {
    wchar_t folder[PATH_SIZE];
    bool start_menu;
    bool desktop_icon;
    // A repair: the packages and shortcuts are those the install recorded in the folder, and only the files
    // found to differ from the archive are put back.
    bool repair;
    InstallReporting told;     // the dialog (null: no window at all) and the log
};

// Longest folder text (without its trailing backslash) that leaves room in a 260-character path for the
// backslash and the longest name the sequence appends to it.
int max_install_folder_length();

// What the setup proposes on this machine, with what OPTIONS (null: none) ask for put in: the folder (the
// recorded one, else "ZUNO" in the programs folder; /D= replaces it), the language packages in
// language_table (those found in the recorded folder, Deutsch alone on a German system, /LANG=, and at
// least one real language), and both shortcuts for a new folder (always with /S; never with /NOICONS).
// Cuts file_prefix to the bare prefix. CHOICE->told is left empty.
void propose_install(const SetupOptions* options, InstallChoice* choice);

// The install sequence: folder, room, extraction, shortcuts, uninstall entry, language record, success
// message. With a dialog its progress bar and message boxes show how it goes, and its user may cancel while
// the files go in; without, nothing appears on screen and the result tells. The log, if any, gets a line for
// each file and each failure either way. Returns an InstallResult (app/telling.h).
int run_install(const InstallChoice* choice);

// Whether the log asked for is a file the install into FOLDER (a full path) writes: one the archive in
// OWN_FILE (by default the setup's own file) carries, the language record, the setup's journal or a
// temporary. The log would be overwritten by a product file, or a product file appended to.
bool log_is_installed_file(const wchar_t* folder, const wchar_t* own_file);
bool log_is_installed_file(const wchar_t* folder);

// OK: run_install with the folder and the shortcut boxes of DIALOG.
int run_install(HWND dialog);

// The unattended install of /S: the proposal of this machine and RUN's options, the running product closed,
// then run_install without a window (a repair with /REPAIR). Returns a SetupExitCode.
int install_unattended(const SetupRun* run);

// /VERIFY: the install in the proposed folder (the recorded one, or /D=) compared with the setup's own
// archive for the packages it recorded; each file that differs is logged. Nothing is written. Returns
// EXIT_INSTALLED (whole), EXIT_DIFFERS, EXIT_FOLDER_FAILED (no install found), EXIT_NO_ARCHIVE or
// EXIT_BAD_COMMAND_LINE (the log).
int verify_installed(const SetupRun* run);
