// What the setup tells while it installs and when it ends: the progress bar and the time left, the question
// before a cancel, the room on the drive as the dialog shows it, and the exit code of each outcome. The
// install, its sink and the dialog call it; without a window it only counts, so that tests drive it as
// they are.
#pragma once
#include <stdint.h>
#include <stdio.h>
#include <windows.h>

// Who is told how an install goes. With the dialog: its progress bar and line name each entry and a failure
// is a message box it owns. Without (an unattended install) no window appears at all. The log, when there is
// one, gets a line for every file and every failure either way.
struct InstallReporting {
    HWND dialog;   // null: no window
    FILE* log;     // null: no log
};

// Outcomes of an install (run_install).
enum InstallResult {
    INSTALL_DONE = 0,          // installed; the success message has been shown
    INSTALL_NO_FOLDER = 1,     // the folder field is empty; nothing was done
    INSTALL_EXTRACT_FAILED = 2,
    INSTALL_BAD_FOLDER = 3,    // the folder cannot be created or is too long; the message has been shown
    INSTALL_NO_ARCHIVE = 4,    // the setup's own file carries no archive, or one that cannot be used
    INSTALL_LOG_IS_INSTALLED = 5,  // the log names a file the install writes; nothing was done
    INSTALL_SHORTCUT_FAILED = 6,   // installed, but a shortcut could not be made: the log and a message say so
    INSTALL_LOG_NOT_OPENED = 7,    // without a window: the log asked for cannot be made; nothing was done
    INSTALL_NOT_INSTALLED = 8,     // a repair found no install of the product (no record) in the folder
    INSTALL_NO_ROOM = 9,           // the folder's drive has not the room the install needs; nothing was written
    INSTALL_CANCELLED = 10,        // stopped by its user and undone: the folder is as it was before
};

// The exit code (SetupExitCode, app/command_line.h) of an install's RESULT: the one way an outcome becomes
// an exit code, with /S and after the dialog alike.
int exit_code_of(int result);

// The progress of one install: the bytes written of TOTAL. With a dialog the bar takes the place of the
// shortcut boxes, the entry's name stays under it, and once the install has run long enough to tell, the
// time left beside the name. The bar moves whenever its position changes by a thousandth, the time left at
// most twice a second.
void progress_begin(HWND dialog, uint64_t total);
void progress_advance(uint32_t bytes);
// The bar full and the time left cleared; the boxes stay hidden until the dialog ends.
void progress_end();
// Bytes written since progress_begin.
uint64_t progress_done();

// The bar's position, 0 to PROGRESS_RANGE, for DONE of TOTAL bytes.
enum { PROGRESS_RANGE = 1000, TIME_LEFT_AFTER_MS = 3000, TIME_LEFT_EVERY_MS = 500 };
int progress_position(uint64_t done, uint64_t total);
// The time left after ELAPSED_MS with DONE of TOTAL written, as the dialog says it ("40 s left", "noch
// 2 min"), in OUT (SIZE bytes); empty before TIME_LEFT_AFTER_MS or while nothing is written.
void time_left_text(DWORD elapsed_ms, uint64_t done, uint64_t total, char* out, int size);

// The outcome of a step, told: with the dialog as a message box in its interface language, in the log (in
// English) as "failed NAME: REASON" and the like.
// "Cannot install file." for CAPTION, the file concerned.
void tell_cannot_install(const InstallReporting* told, const wchar_t* caption, const char* reason);
// "Cannot create path." for FOLDER.
void tell_folder_error(const InstallReporting* told, const wchar_t* folder, const char* reason);
// "There is not enough room on the drive for Ordavin." for FOLDER, the log with both figures.
void tell_no_room(const InstallReporting* told, const wchar_t* folder, uint64_t needed, uint64_t free_bytes);
// A shortcut's outcome (ShortcutResult, system/shortcuts.h) for LINK: "made WHAT LINK", "failed WHAT LINK:
// reason" with "Cannot create the shortcut."; true when it failed.
bool tell_shortcut(const InstallReporting* told, const char* what, int result, const wchar_t* link);
// An install undone: "restored the earlier install: ..." in the log, after "cancelled: " when its user
// stopped it.
void tell_restored(const InstallReporting* told, bool cancelled);
// The end of an install whose files are in place: "done: ..." and the success message.
void tell_done(const InstallReporting* told, bool repaired);
// After a cancelled install: "The install was stopped. Ordavin is as it was before."
void tell_cancelled(HWND dialog);

// The question before a cancel, owned by DIALOG. On yes, cancel_requested holds from then on and the
// install stops at its next step.
bool ask_to_cancel(HWND dialog);
bool cancel_requested();
void cancel_clear();

// BYTES as a person reads a size: "980 KB", "46.2 MB", "1.5 GB" (units of 1024), into OUT (SIZE bytes).
void size_text(uint64_t bytes, char* out, int size);
// The dialog's room figures: what the chosen packages take and what the drive has free (UNKNOWN: not
// known, an empty text).
enum : uint64_t { ROOM_UNKNOWN = ~0ull };
void show_room(HWND dialog, uint64_t needed, uint64_t free_bytes);
