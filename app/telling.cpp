// The progress bar and the time left, the question before a cancel, the room figures and the exit codes.
#include "app/telling.h"

#include <commctrl.h>

#include "app/command_line.h"
#include "app/dialog_ids.h"
#include "app/language_dialog.h"
#include "app/languages.h"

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

void show_time_left() {
    const DWORD now = GetTickCount();
    if (now - progress.told_time_at < TIME_LEFT_EVERY_MS)
        return;
    progress.told_time_at = now;
    char text[48];
    time_left_text(now - progress.started, progress.done, progress.total, text, sizeof text);
    SetDlgItemTextA(progress.dialog, ID_TIME_LEFT, text);
}

// "46.2 MB": one decimal below a hundred units, none from there on.
void units_text(uint64_t bytes, uint64_t unit, const char* name, char* out) {
    const uint64_t tenths = (bytes / 1024 * 10 + unit / 2048) / (unit / 1024);
    if (tenths < 1000)
        wsprintfA(out, "%lu.%lu %s", (unsigned long)(tenths / 10), (unsigned long)(tenths % 10), name);
    else
        wsprintfA(out, "%lu %s", (unsigned long)((tenths + 5) / 10), name);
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
    return (int)(done * PROGRESS_RANGE / total);
}

void time_left_text(DWORD elapsed_ms, uint64_t done, uint64_t total, char* out, int size) {
    out[0] = '\0';
    if (elapsed_ms < TIME_LEFT_AFTER_MS || done == 0 || done >= total || size < 32)
        return;
    const uint64_t left_ms = (uint64_t)elapsed_ms * (total - done) / done;
    char amount[24];
    if (left_ms >= 90000) {
        wsprintfA(amount, "%lu min", (unsigned long)((left_ms + 59999) / 60000));
    } else {
        // In steps of five seconds: a figure that changes every half second is read by no one.
        const unsigned long seconds = (unsigned long)((left_ms + 4999) / 5000) * 5;
        wsprintfA(amount, "%lu s", seconds);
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

bool ask_to_cancel(HWND dialog) {
    if (cancelling)
        return true;
    const char* text = ui_text_or_english(TEXT_ASK_CANCEL);
    wchar_t caption[64];
    GetWindowTextW(dialog, caption, 64);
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
    const uint64_t kib = 1024, mib = kib * 1024, gib = mib * 1024;
    if (bytes >= gib)
        units_text(bytes, gib, "GB", out);
    else if (bytes >= mib)
        units_text(bytes, mib, "MB", out);
    else
        wsprintfA(out, "%lu KB", (unsigned long)((bytes + kib - 1) / kib));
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
