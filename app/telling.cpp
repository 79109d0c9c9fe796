// The progress bar and the time left, the question before a cancel, the room figures and the exit codes.
#include "app/telling.h"

#include <commctrl.h>

#include "app/command_line.h"
#include "app/dialog_ids.h"
#include "app/install_log.h"
#include "app/language_dialog.h"
#include "app/languages.h"
#include "app/product.h"
#include "system/shortcuts.h"

namespace {

// One install at a time: the setup runs one thread.
struct Progress {
    HWND dialog;              // null: nothing shown
    uint64_t total;
    uint64_t done;
    DWORD started;
    DWORD told_time_at;       // when the time left was last set
    int position;             // the bar's position last set
};
Progress progress;
bool cancelling;

const short kShortcutBoxes[] = {ID_START_MENU, ID_DESKTOP_ICON};

const char kInstalledText[] = " has been successfully installed.";
const char kRepairedText[] = " has been repaired.";
const char kCaption[] = "  Setup ";
const char kRestored[] = "restored the earlier install: the folder is as it was before this setup";
// Wide: the German text has a letter that not every code page holds.
const wchar_t* const kCannotMakeShortcut[2] = {L"Cannot create the shortcut.",
                                               L"Die Verkn\u00fcpfung kann nicht angelegt werden."};

// The dialog's own title, the caption of its questions and answers.
void dialog_caption(HWND dialog, wchar_t* caption, int size) {
    if (!GetWindowTextW(dialog, caption, size))
        caption[0] = L'\0';
}

void show_time_left() {
    const DWORD now = GetTickCount();
    if (now - progress.told_time_at < TIME_LEFT_EVERY_MS)
        return;
    progress.told_time_at = now;
    char text[48];
    time_left_text(now - progress.started, progress.done, progress.total, text, sizeof text);
    SetDlgItemTextA(progress.dialog, ID_TIME_LEFT, text);
}

// "46.2 MB" of units of 2^SHIFT bytes: one decimal below a hundred units, none from there on. Shifts, not
// divisions: the 32-bit stub then needs no 64-bit division of the compiler's library.
void units_text(uint64_t bytes, int shift, const char* name, char* out) {
    const unsigned long tenths = (unsigned long)(((bytes >> (shift - 10)) * 10 + 512) >> 10);
    if (tenths < 1000)
        wsprintfA(out, "%lu.%lu %s", tenths / 10, tenths % 10, name);
    else
        wsprintfA(out, "%lu %s", (tenths + 5) / 10, name);
}

// DONE and TOTAL both shifted right until TOTAL fits in BITS: a thousandth's precision needs no more.
void narrow_pair(uint64_t* done, uint64_t* total, int bits) {
    while (*total >> bits) {
        *total >>= 1;
        *done >>= 1;
    }
}

}  // namespace

int exit_code_of(int result) {
    static const struct {
        unsigned char result, exit;
    } kExitCodes[] = {
        {INSTALL_DONE, EXIT_INSTALLED},
        {INSTALL_NO_FOLDER, EXIT_FOLDER_FAILED},
        {INSTALL_EXTRACT_FAILED, EXIT_FILE_FAILED},
        {INSTALL_BAD_FOLDER, EXIT_FOLDER_FAILED},
        {INSTALL_NO_ARCHIVE, EXIT_NO_ARCHIVE},
        {INSTALL_LOG_IS_INSTALLED, EXIT_BAD_COMMAND_LINE},
        {INSTALL_SHORTCUT_FAILED, EXIT_SHORTCUT_FAILED},
        {INSTALL_LOG_NOT_OPENED, EXIT_BAD_COMMAND_LINE},
        {INSTALL_NOT_INSTALLED, EXIT_FOLDER_FAILED},
        {INSTALL_NO_ROOM, EXIT_NO_ROOM},
        {INSTALL_CANCELLED, EXIT_CANCELLED},
    };
    for (const auto& code : kExitCodes)
        if (code.result == result)
            return code.exit;
    return EXIT_FOLDER_FAILED;
}

int progress_position(uint64_t done, uint64_t total) {
    if (total == 0 || done >= total)
        return PROGRESS_RANGE;
    narrow_pair(&done, &total, 22);
    return total ? (int)((uint32_t)done * PROGRESS_RANGE / (uint32_t)total) : 0;
}

void time_left_text(DWORD elapsed_ms, uint64_t done, uint64_t total, char* out, int size) {
    out[0] = '\0';
    if (elapsed_ms < TIME_LEFT_AFTER_MS || done == 0 || done >= total || size < 32)
        return;
    // What is left and what is done, shifted together into an int's range: their ratio is what counts.
    uint64_t rest = total - done;
    while ((rest | done) >> 30) {
        rest >>= 1;
        done >>= 1;
    }
    // MulDiv: 64 bits inside, -1 past an int.
    const int left = MulDiv((int)(elapsed_ms & 0x7FFFFFFF), (int)rest, done ? (int)done : 1);
    const unsigned long left_ms = left < 0 ? 0x7FFFFFFFul : (unsigned long)left;
    char amount[24];
    if (left_ms >= 90000) {
        wsprintfA(amount, "%lu min", (left_ms + 59999) / 60000);
    } else {
        // In steps of five seconds: a figure that changes every half second is read by no one.
        wsprintfA(amount, "%lu s", (left_ms + 4999) / 5000 * 5);
    }
    const char* format = ui_text_or_english(TEXT_TIME_LEFT);
    wsprintfA(out, format, amount);
}

void progress_begin(HWND dialog, uint64_t total) {
    progress.dialog = dialog;
    progress.total = total;
    progress.done = 0;
    progress.started = GetTickCount();
    progress.told_time_at = progress.started;
    progress.position = 0;
    if (!dialog)
        return;
    for (short id : kShortcutBoxes)
        ShowWindow(GetDlgItem(dialog, id), SW_HIDE);
    SendDlgItemMessageA(dialog, ID_PROGRESS_BAR, PBM_SETRANGE32, 0, PROGRESS_RANGE);
    SendDlgItemMessageA(dialog, ID_PROGRESS_BAR, PBM_SETPOS, 0, 0);
    SetDlgItemTextA(dialog, ID_TIME_LEFT, "");
    // While the files go in, Exit is Cancel: the only input the dialog takes.
    SetDlgItemTextA(dialog, ID_EXIT, ui_text_or_english(TEXT_CANCEL));
    EnableWindow(GetDlgItem(dialog, ID_EXIT), TRUE);
    ShowWindow(GetDlgItem(dialog, ID_PROGRESS_BAR), SW_SHOW);
    ShowWindow(GetDlgItem(dialog, ID_PROGRESS), SW_SHOW);
    ShowWindow(GetDlgItem(dialog, ID_TIME_LEFT), SW_SHOW);
}

void progress_advance(uint32_t bytes) {
    progress.done += bytes;
    if (!progress.dialog)
        return;
    const int position = progress_position(progress.done, progress.total);
    if (position != progress.position) {
        progress.position = position;
        SendDlgItemMessageA(progress.dialog, ID_PROGRESS_BAR, PBM_SETPOS, (WPARAM)position, 0);
    }
    show_time_left();
}

void progress_end() {
    if (progress.dialog) {
        SendDlgItemMessageA(progress.dialog, ID_PROGRESS_BAR, PBM_SETPOS, PROGRESS_RANGE, 0);
        SetDlgItemTextA(progress.dialog, ID_TIME_LEFT, "");
        // Past the files there is nothing a cancel could still take back.
        EnableWindow(GetDlgItem(progress.dialog, ID_EXIT), FALSE);
    }
    progress.dialog = nullptr;
}

uint64_t progress_done() {
    return progress.done;
}

void tell_cannot_install(const InstallReporting* told, const wchar_t* caption, const char* reason) {
    if (told->dialog)
        show_cannot_install(told->dialog, caption);
    log_file(told->log, "failed", caption, reason);
}

void tell_folder_error(const InstallReporting* told, const wchar_t* folder, const char* reason) {
    const char* text = ui_text(TEXT_CANNOT_CREATE_PATH);
    if (told->dialog && text)
        message_box(told->dialog, text, folder, MB_ICONERROR);
    log_file(told->log, "failed", folder, reason);
}

void tell_no_room(const InstallReporting* told, const wchar_t* folder, uint64_t needed, uint64_t free_bytes) {
    if (told->dialog)
        message_box(told->dialog, ui_text_or_english(TEXT_NO_ROOM), folder, MB_ICONERROR);
    char needed_text[32], free_text[32], reason[96];
    size_text(needed, needed_text, sizeof needed_text);
    size_text(free_bytes, free_text, sizeof free_text);
    wsprintfA(reason, "not enough room on its drive: %s needed, %s free", needed_text, free_text);
    log_file(told->log, "failed", folder, reason);
}

// A group shortcut to a program the product does not carry is left out, as it always was.
bool tell_shortcut(const InstallReporting* told, const char* what, int result, const wchar_t* link) {
    const bool failed = result != SHORTCUT_MADE && result != SHORTCUT_NO_PROGRAM;
    char outcome[48];   // "failed desktop shortcut"; joined by hand: snprintf would add 1 KiB of MinGW to the stub
    lstrcpyA(outcome, result == SHORTCUT_MADE ? "made " : failed ? "failed " : "skipped ");
    lstrcatA(outcome, what);
    log_file(told->log, outcome, link, result == SHORTCUT_MADE ? nullptr : shortcut_result_text(result));
    if (failed && told->dialog && (UiLanguage == UI_ENGLISH || UiLanguage == UI_GERMAN))
        MessageBoxW(told->dialog, kCannotMakeShortcut[UiLanguage - 1], link, MB_ICONWARNING | MB_OK);
    return failed;
}

void tell_restored(const InstallReporting* told, bool cancelled) {
    log_line(told->log, cancelled ? "cancelled: %s" : "%s", kRestored);
}

void tell_done(const InstallReporting* told, bool repaired) {
    char text[sizeof kProductName + sizeof kInstalledText];
    lstrcpyA(text, kProductName);
    lstrcatA(text, repaired ? kRepairedText : kInstalledText);
    log_line(told->log, "done: %s", text);
    if (told->dialog)
        MessageBoxA(told->dialog, text, kCaption, MB_ICONINFORMATION | MB_OK);
}

void tell_cancelled(HWND dialog) {
    wchar_t caption[64];
    dialog_caption(dialog, caption, 64);
    message_box(dialog, ui_text_or_english(TEXT_CANCELLED), caption, MB_ICONINFORMATION | MB_OK);
}

bool ask_to_cancel(HWND dialog) {
    if (cancelling)
        return true;
    const char* text = ui_text_or_english(TEXT_ASK_CANCEL);
    wchar_t caption[64];
    dialog_caption(dialog, caption, 64);
    cancelling = message_box(dialog, text, caption, MB_ICONQUESTION | MB_YESNO | MB_DEFBUTTON2) == IDYES;
    return cancelling;
}

bool cancel_requested() {
    return cancelling;
}

void cancel_clear() {
    cancelling = false;
}

void size_text(uint64_t bytes, char* out, int size) {
    if (size < 24) {
        if (size > 0)
            out[0] = '\0';
        return;
    }
    if (bytes >> 30)
        units_text(bytes, 30, "GB", out);
    else if (bytes >> 20)
        units_text(bytes, 20, "MB", out);
    else
        wsprintfA(out, "%lu KB", (unsigned long)((bytes + 1023) >> 10));
}

void show_room(HWND dialog, uint64_t needed, uint64_t free_bytes) {
    const struct {
        int id, text;
        uint64_t bytes;
    } figures[] = {{ID_SPACE_NEEDED, TEXT_SPACE_NEEDED, needed}, {ID_SPACE_FREE, TEXT_SPACE_FREE, free_bytes}};
    for (const auto& figure : figures) {
        char text[96] = "";
        const char* label = ui_text(figure.text);
        if (label && figure.bytes != ROOM_UNKNOWN) {
            lstrcpyA(text, label);
            size_text(figure.bytes, text + lstrlenA(text), 32);
        }
        SetDlgItemTextA(dialog, figure.id, text);
    }
}
