// The setup dialog: initialisation, commands and the closing of a running product.
#include "app/dialog.h"

#include <string.h>

#include "app/dialog_ids.h"
#include "app/drive_room.h"
#include "app/install.h"
#include "app/install_record.h"
#include "app/language_dialog.h"
#include "app/languages.h"
#include "app/picture.h"
#include "app/product.h"
#include "app/telling.h"
#include "system/install_dir.h"
#include "system/paths.h"

namespace {

const char kHeadingSeparator[] = "  ";
const char kTitlePrefix[] = "  Setup ";
const char kProductWindowClass[] = "ZUNO";

// Closing the running product at start: rounds of searches, the time one window may take to answer a
// message and to close after it was asked, the pause that lets a closing product end its thread, and how
// many windows are remembered per run.
enum { CLOSE_ROUNDS = 20, CLOSE_ANSWER_MS = 2000, CLOSE_PAUSE_MS = 50, CLOSE_MAX_WINDOWS = 64 };

HFONT heading_font_handle;

enum {
    DPI_CHANGED = 0x02E0,                // WM_DPICHANGED, which the headers keep for Windows 7 and later
    WM_REDRAW_FOR_DPI = WM_APP + 1,      // wparam: the dialog's new DPI
};

// While the install runs the dialog takes no input: the controls that take it are disabled, and no command
// is carried out. The install keeps the dialog answering its messages (so that it paints and does not count
// as hung), so a click sent to a button, Enter, Escape or a request to close would otherwise arrive, end the
// dialog or start a second install.
bool install_running;
const short kInputControls[] = {ID_INSTALL, ID_EXIT, ID_BROWSE, ID_FOLDER, ID_DEUTSCH, ID_ENGLISH,
                                ID_MORE_LANGUAGES, ID_REPAIR};

// The repair is offered where the folder in the field holds an install of the product (its record).
void offer_repair(HWND dialog) {
    wchar_t path[PATH_SIZE + 1], record[PATH_SIZE];
    GetDlgItemTextW(dialog, ID_FOLDER, path, PATH_SIZE);
    const bool installed = path[0] && install_record_name(record) && add_separator(path, PATH_SIZE + 1) == 0 &&
                           append_text(path, PATH_SIZE + 1, record) == 0 &&
                           GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
    if (!installed)
        CheckDlgButton(dialog, ID_REPAIR, BST_UNCHECKED);
    ShowWindow(GetDlgItem(dialog, ID_REPAIR), installed ? SW_SHOW : SW_HIDE);
}

void enable_input(HWND dialog, BOOL enable) {
    for (short id : kInputControls)
        EnableWindow(GetDlgItem(dialog, id), enable);
}

// After a failed install the progress stays as it ended (the failing file's name on its line, as always),
// and Cancel is Exit again.
void end_progress(HWND dialog) {
    SetDlgItemTextA(dialog, ID_TIME_LEFT, "");
    SetDlgItemTextA(dialog, ID_EXIT, ui_text(TEXT_EXIT));
}

// OK: the install. The dialog ends after a successful one, and after one its user cancelled, with
// EXIT_CANCELLED once it has said so.
void install(HWND dialog) {
    read_language_boxes(dialog);
    HWND focus = GetFocus();
    install_running = true;
    enable_input(dialog, FALSE);
    int result = run_install(dialog);
    install_running = false;
    if (result == INSTALL_DONE || result == INSTALL_SHORTCUT_FAILED) {   // the files are in place either way
        EndDialog(dialog, 0);
        return;
    }
    if (result == INSTALL_CANCELLED) {
        tell_cancelled(dialog);
        EndDialog(dialog, EXIT_CANCELLED);
        return;
    }
    end_progress(dialog);
    enable_input(dialog, TRUE);
    if (focus)
        SetFocus(focus);  // a disabled control lost it
}

// The room the chosen packages take, measured again when a language box changes; ROOM_UNKNOWN before.
uint64_t room_needed = ROOM_UNKNOWN;

// The packages the boxes choose now are measured; the table keeps its choice, which is taken at OK.
void measure_room(HWND dialog) {
    enum { MAX_ROWS = 8 };
    short kept[MAX_ROWS];
    int rows = 0;
    for (LanguageEntry* row = language_table; row->code && rows < MAX_ROWS; ++row)
        kept[rows++] = row->selected;
    read_language_boxes(dialog);
    wchar_t own_file[PATH_SIZE];
    const DWORD length = GetModuleFileNameW(app_instance, own_file, PATH_SIZE);
    uint64_t bytes, room;
    room_needed = length && length < PATH_SIZE && measure_install(own_file, nullptr, &bytes, &room) ? room
                                                                                                   : ROOM_UNKNOWN;
    for (int i = 0; i < rows; ++i)
        language_table[i].selected = kept[i];
}

// The room figures beside the folder: what the chosen packages take, what its drive has free.
void update_room(HWND dialog) {
    wchar_t folder[PATH_SIZE];
    GetDlgItemTextW(dialog, ID_FOLDER, folder, PATH_SIZE);
    expand_full_path(folder);
    uint64_t free_bytes = ROOM_UNKNOWN;
    if (!folder[0] || !drive_free_bytes(folder, &free_bytes))
        free_bytes = ROOM_UNKNOWN;
    show_room(dialog, room_needed, free_bytes);
}

// The heading's font, 24 points at DPI.
void make_heading_font(HWND dialog, int dpi) {
    heading_font.lfHeight = MulDiv(-24, dpi, 72);
    HFONT font = CreateFontIndirectA(&heading_font);
    if (!font)
        return;
    SendDlgItemMessageA(dialog, ID_HEADING, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    if (heading_font_handle)
        DeleteObject(heading_font_handle);
    heading_font_handle = font;
}

// The picture for the dialog's DPI: the 96-DPI picture's size, grown with the scale, drawn for it.
void show_picture(HWND dialog, int dpi) {
    HBITMAP picture = make_picture(MulDiv(PICTURE_WIDTH, dpi, 96), MulDiv(PICTURE_HEIGHT, dpi, 96));
    if (!picture)
        return;
    HBITMAP old = reinterpret_cast<HBITMAP>(
        SendDlgItemMessageA(dialog, ID_PICTURE, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(picture)));
    if (old && old != picture)
        DeleteObject(old);
}

struct WindowSearch {
    const char* window_class;
    HWND found[CLOSE_MAX_WINDOWS];
    int count;
};

BOOL CALLBACK collect_window(HWND window, LPARAM context) {
    WindowSearch* search = reinterpret_cast<WindowSearch*>(context);
    char name[64];
    if (GetClassNameA(window, name, sizeof name) && lstrcmpiA(name, search->window_class) == 0) {
        search->found[search->count++] = window;
        if (search->count == CLOSE_MAX_WINDOWS)
            return FALSE;
    }
    return TRUE;
}

int find_windows(WindowSearch* search) {
    search->count = 0;
    EnumWindows(collect_window, reinterpret_cast<LPARAM>(search));
    return search->count;
}

struct WindowList {
    HWND items[CLOSE_MAX_WINDOWS];
    int count;
};

int is_listed(const WindowList* list, HWND window) {
    for (int i = 0; i < list->count; ++i)
        if (list->items[i] == window)
            return 1;
    return 0;
}

void remember(WindowList* list, HWND window) {
    if (list->count < CLOSE_MAX_WINDOWS && !is_listed(list, window))
        list->items[list->count++] = window;
}

// Waits until the windows asked to close are gone, at most TIMEOUT_MS; those that did not answer are not
// waited for.
void wait_until_closed(const WindowList* asked, const WindowList* silent, UINT timeout_ms) {
    DWORD start = GetTickCount();
    for (;;) {
        int open = 0;
        for (int i = 0; i < asked->count; ++i)
            if (IsWindow(asked->items[i]) && !is_listed(silent, asked->items[i]))
                ++open;
        if (open == 0 || GetTickCount() - start >= timeout_ms)
            return;
        Sleep(CLOSE_PAUSE_MS);
    }
}

void initialise_dialog(HWND dialog, const SetupRun* run) {
    center_on_desktop(dialog);

    InstallChoice proposal;
    propose_install(run ? &run->options : nullptr, &proposal);
    SetDlgItemTextW(dialog, ID_FOLDER, proposal.folder);
    if (proposal.start_menu)
        CheckDlgButton(dialog, ID_START_MENU, BST_CHECKED);
    if (proposal.desktop_icon)
        CheckDlgButton(dialog, ID_DESKTOP_ICON, BST_CHECKED);

    HDC dc = GetDC(dialog);
    const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(dialog, dc);

    char text[64];
    lstrcpyA(text, kProductName);
    lstrcatA(text, kHeadingSeparator);
    lstrcatA(text, kProductVersion);
    SetDlgItemTextA(dialog, ID_HEADING, text);
    lstrcpyA(text, kTitlePrefix);
    lstrcatA(text, kProductName);
    SetWindowTextA(dialog, text);

    make_heading_font(dialog, dpi);

    show_picture(dialog, dpi);

    close_product_windows();

    ShowWindow(dialog, SW_SHOW);
    SetFocus(GetDlgItem(dialog, ID_FOLDER));
    check_language_boxes(dialog);
    update_ui_language(dialog);
    ensure_one_language(dialog);
    offer_repair(dialog);
    if (run && run->options.repair && IsWindowVisible(GetDlgItem(dialog, ID_REPAIR)))
        CheckDlgButton(dialog, ID_REPAIR, BST_CHECKED);
    measure_room(dialog);
    update_room(dialog);
}

void handle_command(HWND dialog, int id, int notification) {
    switch (id) {
    case ID_INSTALL:
        install(dialog);
        break;
    case ID_EXIT:
        EndDialog(dialog, 0);
        break;
    case ID_BROWSE:
        browse_for_folder(dialog, ID_FOLDER);
        break;
    case ID_FOLDER:
        if (notification == EN_CHANGE) {
            offer_repair(dialog);
            update_room(dialog);
        }
        break;
    case ID_DEUTSCH:
    case ID_ENGLISH:
        update_ui_language(dialog);
        read_language_boxes(dialog);
        ensure_one_language(dialog);
        measure_room(dialog);
        update_room(dialog);
        break;
    case ID_MORE_LANGUAGES:
        measure_room(dialog);
        update_room(dialog);
        break;
    default:
        break;
    }
}

}  // namespace

LOGFONTA heading_font = {
    0,                                 // lfHeight: 24 points, set at initialisation
    0, 0, 0,                           // width, escapement, orientation
    FW_NORMAL,                         // weight
    0, 0, 0,                           // italic, underline, strike-out
    ANSI_CHARSET,
    OUT_STRING_PRECIS,
    CLIP_STROKE_PRECIS,
    DRAFT_QUALITY,
    VARIABLE_PITCH | FF_SWISS,
    "MS Sans Serif",
};

void center_on_desktop(HWND window) {
    RECT desktop, rect;
    GetWindowRect(GetDesktopWindow(), &desktop);
    GetWindowRect(window, &rect);
    int x = ((desktop.right - desktop.left) - (rect.right - rect.left)) >> 1;
    int y = ((desktop.bottom - desktop.top) - (rect.bottom - rect.top)) >> 1;
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int close_running_product(const char* window_class, int max_rounds, UINT timeout_ms) {
    WindowSearch search;
    search.window_class = window_class;
    WindowList asked = {};   // sent WM_CLOSE: from now on only WM_DESTROY
    WindowList silent = {};  // did not answer in time: never sent anything again
    for (int round = 0; round < max_rounds; ++round) {
        if (find_windows(&search) == 0)
            return 0;
        WindowList closing = {};
        int sent = 0;
        for (int i = 0; i < search.count; ++i) {
            HWND window = search.found[i];
            if (is_listed(&silent, window))
                continue;
            // WM_CLOSE first, so that the product's own close handling runs and can save or ask about
            // unsaved work; only a window still there after that gets WM_DESTROY. One that is still busy
            // with WM_CLOSE when the time is up (its user still answering a question) is left alone.
            UINT message = WM_DESTROY;
            if (!is_listed(&asked, window)) {
                message = WM_CLOSE;
                remember(&asked, window);
                remember(&closing, window);
            }
            ++sent;
            DWORD_PTR answer;
            if (!SendMessageTimeoutA(window, message, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, timeout_ms, &answer) &&
                IsWindow(window))
                remember(&silent, window);
        }
        if (sent == 0)
            break;  // only silent windows are left
        if (closing.count)
            wait_until_closed(&closing, &silent, timeout_ms);
        else
            Sleep(CLOSE_PAUSE_MS);  // a product that answered WM_DESTROY ends its thread next
    }
    return find_windows(&search);
}

void close_product_windows() {
    close_running_product(kProductWindowClass, CLOSE_ROUNDS, CLOSE_ANSWER_MS);
}

void release_heading_font() {
    if (heading_font_handle) {
        DeleteObject(heading_font_handle);
        heading_font_handle = nullptr;
    }
}

INT_PTR CALLBACK setup_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG:
        initialise_dialog(dialog, reinterpret_cast<const SetupRun*>(lparam));
        break;
    case WM_COMMAND:
        // While the files go in, Exit is Cancel (Escape, Alt+F4 and closing the window press it too): it
        // asks, and on yes the install stops and is undone.
        if (!install_running)
            handle_command(dialog, LOWORD(wparam), HIWORD(wparam));
        else if (LOWORD(wparam) == ID_EXIT && IsWindowEnabled(GetDlgItem(dialog, ID_EXIT)))
            ask_to_cancel(dialog);
        break;
    case DPI_CHANGED:
        // Moved to a screen of another scale: the dialog manager scales the controls and their font, then
        // the picture and the heading are drawn again for that scale.
        PostMessageA(dialog, WM_REDRAW_FOR_DPI, HIWORD(wparam), 0);
        break;
    case WM_REDRAW_FOR_DPI:
        show_picture(dialog, static_cast<int>(wparam));
        make_heading_font(dialog, static_cast<int>(wparam));
        break;
    case WM_SETCURSOR:
        // The wait cursor stays over the dialog while the install runs.
        if (install_running) {
            SetCursor(LoadCursorA(nullptr, IDC_WAIT));
            SetWindowLongPtrA(dialog, DWLP_MSGRESULT, TRUE);
            return TRUE;
        }
        break;
    default:
        break;
    }
    return FALSE;
}
