/*
 * Drives another process's dialogs from a test. It finds their windows, reads and clicks their
 * controls, answers their message boxes and records their layout, all through window handles and
 * messages. A Process holds an open handle and pid. start_program or attach_to_window fills it,
 * wait_for_exit reads the exit code, and close_process releases it. Window lookups go through
 * match_window, which either returns the first match or collects every match. Calls into the other
 * process use SendMessageTimeout, so a hung target costs a timeout instead of a hang. The waiting
 * helpers poll every kPoll milliseconds against GetTickCount.
 */
#include "tests/ui/ui_driver.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace ui {

// The standard window class that Win32 dialogs and message boxes use.
const char* const kDialogClass = "#32770";
const char* const kSetupTitle = "  Setup Ordavin";

namespace {

// Polling interval in milliseconds for every wait loop in this file.
const DWORD kPoll = 20;
const DWORD kElevationRequired = 740;  // ERROR_ELEVATION_REQUIRED, which MinGW's headers lack

// Opens only the rights that the later calls use: waiting needs SYNCHRONIZE, GetExitCodeProcess
// needs query, and end_processes_with_window needs terminate. On failure *out is left untouched.
bool open_process(DWORD pid, Process* out) {
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, pid);
    if (!h)
        return false;
    out->handle = h;
    out->pid = pid;
    return true;
}

// Shared state for one EnumWindows pass. Zero pid, null class and null title each mean "any". A
// non-null all switches from stopping at the first match in found to collecting every match.
struct WindowSearch {
    DWORD pid;
    const char* window_class;
    const char* title;
    HWND found;
    std::vector<HWND>* all;
};

// Returning FALSE stops EnumWindows, so only single-match mode ends early. Hidden windows are
// never matched.
BOOL CALLBACK match_window(HWND window, LPARAM param) {
    WindowSearch* s = reinterpret_cast<WindowSearch*>(param);
    if (!IsWindowVisible(window))
        return TRUE;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (s->pid && pid != s->pid)
        return TRUE;
    // Class names past 63 characters and titles past 255 are cut short, so longer wanted values
    // can never compare equal.
    char cls[64], title[256];
    if (s->window_class) {
        GetClassNameA(window, cls, sizeof cls);
        if (strcmp(cls, s->window_class) != 0)
            return TRUE;
    }
    if (s->title) {
        GetWindowTextA(window, title, sizeof title);
        if (strcmp(title, s->title) != 0)
            return TRUE;
    }
    if (s->all) {
        s->all->push_back(window);
        return TRUE;
    }
    s->found = window;
    return FALSE;
}

std::string class_of(HWND window) {
    char cls[64] = "";
    GetClassNameA(window, cls, sizeof cls);
    return cls;
}

// Lets DRAW paint a W x H 32-bit bitmap compatible with the screen, DRAW(memory_dc, screen_dc, bits), and
// returns its pixels as 0x00RRGGBB values, row by row from the top.
template <typename Draw>
std::vector<DWORD> paint_pixels(int w, int h, Draw draw) {
    std::vector<DWORD> pixels;
    if (w <= 0 || h <= 0)
        return pixels;
    // A negative height makes the DIB top-down, so pixel i is row i / w, column i % w, matching
    // the screen order that BitBlt copies.
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bmp) {
        HGDIOBJ old = SelectObject(mem, bmp);
        DWORD* p = static_cast<DWORD*>(bits);
        draw(mem, screen, p);
        // GDI may batch drawing, so it is flushed before the bits are read directly.
        GdiFlush();
        pixels.assign(p, p + w * h);
        SelectObject(mem, old);
        DeleteObject(bmp);
    }
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    // The top byte is not colour and varies between screen grabs and drawn icons, so it is cleared
    // to make comparisons depend on RGB alone.
    for (DWORD& px : pixels)
        px &= 0xFFFFFF;
    return pixels;
}

// Pixels of a screen rectangle.
std::vector<DWORD> grab_screen(const RECT& r) {
    int w = r.right - r.left, h = r.bottom - r.top;
    return paint_pixels(w, h, [&](HDC mem, HDC screen, DWORD*) {
        BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    });
}

// The same icon drawn by this process on the given background, as the message box's static control draws it.
std::vector<DWORD> render_icon(HICON icon, int w, int h, DWORD background) {
    // The icon's transparent parts must show the same background as the real control, or every
    // candidate would differ there. So the caller passes the colour taken from the grab.
    return paint_pixels(w, h, [&](HDC mem, HDC, DWORD* bits) {
        for (int i = 0; i < w * h; ++i)
            bits[i] = background;
        if (icon)
            DrawIconEx(mem, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL);
    });
}

// Sums absolute differences of the three colour bytes over all pixels. Two 2-pixel images
// differing by 3 in one channel of each pixel give 6. It returns -1 when sizes differ or both are
// empty, and callers treat -1 as "no comparison".
long difference(const std::vector<DWORD>& a, const std::vector<DWORD>& b) {
    if (a.size() != b.size() || a.empty())
        return -1;
    long sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (int shift = 0; shift < 24; shift += 8)
            sum += labs(long((a[i] >> shift) & 0xFF) - long((b[i] >> shift) & 0xFF));
    return sum;
}

// Returns the first visible Static child whose style type is SS_ICON, or null when the box shows
// no icon.
HWND icon_control(HWND box) {
    for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        if (class_of(c) != "Static" || !IsWindowVisible(c))
            continue;
        if ((GetWindowLongA(c, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
            return c;
    }
    return nullptr;
}

// Which of the system's message-box icons the box shows: its icon control is compared, pixel by pixel, with
// each system icon drawn here (icon handles of another process cannot be examined directly).
Icon read_icon(HWND box) {
    HWND control = icon_control(box);
    if (!control)
        return Icon::none;
    RECT r;
    GetWindowRect(control, &r);
    struct Candidate {
        Icon icon;
        LPCSTR resource;
    } candidates[] = {
        {Icon::error, IDI_HAND},
        {Icon::warning, IDI_EXCLAMATION},
        {Icon::information, IDI_ASTERISK},
        {Icon::question, IDI_QUESTION},
    };
    int w = r.right - r.left, h = r.bottom - r.top;
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::vector<DWORD> seen = grab_screen(r);
        if (seen.empty())
            return Icon::unknown;
        // The top-left pixel is taken as the control's background colour.
        DWORD background = seen[0];
        Icon best = Icon::unknown;
        long best_diff = -1;
        for (const Candidate& c : candidates) {
            long d = difference(seen, render_icon(LoadIconA(nullptr, c.resource), w, h, background));
            if (d >= 0 && (best_diff < 0 || d < best_diff)) {
                best_diff = d;
                best = c.icon;
            }
        }
        // The score of an empty control is the yardstick: a real icon must beat it by far.
        long blank = difference(seen, render_icon(nullptr, w, h, background));
        // A match must be close to exact; while the box is still being painted, look again.
        if (best_diff >= 0 && best_diff * 20 < blank && best_diff < long(w) * h * 6)
            return best;
        Sleep(kPoll);
    }
    return Icon::unknown;
}

}  // namespace

std::wstring wide_text(const std::string& ansi) {
    // Each ANSI byte yields at most one UTF-16 unit, so size + 1 leaves room for the terminator.
    // On a failed conversion the call returns 0 and the result is empty.
    std::wstring wide(ansi.size() + 1, L'\0');
    wide.resize(MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, &wide[0], int(wide.size())));
    if (!wide.empty())
        wide.pop_back();   // the terminator
    return wide;
}

bool start_program(const std::string& exe_path, const char* locale, Process* out, std::string* error) {
    return start_program(wide_text(exe_path), locale, out, error);
}

// *out is reset first, so on failure the caller holds no stale handle.
bool start_program(const std::wstring& exe_path, const char* locale, Process* out, std::string* error,
                   const std::wstring& arguments) {
    *out = Process();
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring command;
    std::wstring application;
    // With a locale, the program is started through env via Wine's Z: drive, which maps the Unix
    // root. This lets LC_ALL and LANG set the program's language.
    if (locale) {
        std::wstring wide_locale(locale, locale + strlen(locale));
        command = L"/usr/bin/env LC_ALL=" + wide_locale + L" LANG=" + wide_locale + L" wine64 \"" + exe_path + L"\"";
        application = L"Z:\\usr\\bin\\env";
    } else {
        command = L"\"" + exe_path + L"\"";
        application = exe_path;
    }
    if (!arguments.empty())
        command += L" " + arguments;
    // CreateProcessW may write into the command line, so it gets a mutable, terminated copy and
    // not the string's buffer.
    std::vector<wchar_t> line(command.begin(), command.end());
    line.push_back(L'\0');
    // The setup asks for administrator rights in its manifest. Wine 8 starts it all the same, without a
    // question, with this process's token, which is elevated when Wine was started from the Unix side;
    // Windows refuses with ERROR_ELEVATION_REQUIRED unless this process is elevated already.
    if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        if (error) {
            DWORD code = GetLastError();
            char msg[96];
            // The elevation hint is added only for error 740. The application path is converted to
            // UTF-8 for the message.
            snprintf(msg, sizeof msg, " (error %lu%s)", code,
                     code == kElevationRequired ? ": it needs administrator rights, run the tests elevated" : "");
            char name[MAX_PATH * 2] = "";
            WideCharToMultiByte(CP_UTF8, 0, application.c_str(), -1, name, sizeof name, nullptr, nullptr);
            *error = "cannot start " + std::string(name) + msg;
        }
        return false;
    }
    // Only the process handle is kept; the thread handle is not needed.
    if (pi.hThread)
        CloseHandle(pi.hThread);
    // A program started on the Unix side has no Windows process yet; the caller attaches to its window.
    out->handle = pi.hProcess;
    out->pid = pi.hProcess ? pi.dwProcessId : 0;
    return true;
}

// *out must be valid, default or open. When it already holds the window's process, the open handle
// is kept. Otherwise the old handle is closed first.
bool attach_to_window(HWND window, Process* out) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (!pid)
        return false;
    if (out->handle && out->pid == pid)
        return true;
    close_process(*out);
    return open_process(pid, out);
}

// Returns -1 on no handle, timeout or failure. An exit code above LONG_MAX as a DWORD would come
// back as a negative long on a 32-bit long.
long wait_for_exit(Process& process, DWORD timeout_ms) {
    if (!process.handle)
        return -1;
    if (WaitForSingleObject(process.handle, timeout_ms) != WAIT_OBJECT_0)
        return -1;
    DWORD code = 0;
    if (!GetExitCodeProcess(process.handle, &code))
        return -1;
    return long(code);
}

void close_process(Process& process) {
    if (process.handle)
        CloseHandle(process.handle);
    // Resetting to the default makes a second close or a later attach harmless.
    process = Process();
}

// Every visible window matching class and title, from any process, has its process killed with
// exit code 1. Each kill waits up to 10 seconds. Only the processes that TerminateProcess accepted
// are counted.
int end_processes_with_window(const char* window_class, const char* title) {
    std::vector<HWND> windows;
    WindowSearch s{0, window_class, title, nullptr, &windows};
    EnumWindows(match_window, reinterpret_cast<LPARAM>(&s));
    int ended = 0;
    for (HWND w : windows) {
        Process p;
        if (attach_to_window(w, &p)) {
            if (TerminateProcess(p.handle, 1)) {
                WaitForSingleObject(p.handle, 10000);
                ++ended;
            }
            close_process(p);
        }
    }
    return ended;
}

HWND find_window(DWORD pid, const char* window_class, const char* title) {
    WindowSearch s{pid, window_class, title, nullptr, nullptr};
    EnumWindows(match_window, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

HWND wait_for_window(DWORD pid, const char* window_class, const char* title, DWORD timeout_ms) {
    DWORD start = GetTickCount();
    for (;;) {
        HWND w = find_window(pid, window_class, title);
        if (w)
            return w;
        // Unsigned subtraction keeps the elapsed time right across a GetTickCount wraparound.
        if (GetTickCount() - start > timeout_ms)
            return nullptr;
        Sleep(kPoll);
    }
}

// WM_NULL does nothing, so a reply within the timeout only shows that the window's thread is
// pumping messages again. It returns false on timeout or an invalid window.
bool settle(HWND window, DWORD timeout_ms) {
    DWORD_PTR result = 0;
    return SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_NORMAL, timeout_ms, &result) != 0;
}

std::string window_text(HWND window) {
    char buf[1024] = "";
    DWORD_PTR len = 0;
    if (!SendMessageTimeoutA(window, WM_GETTEXT, sizeof buf, reinterpret_cast<LPARAM>(buf), SMTO_NORMAL, 10000,
                             &len))
        return std::string();
    // Termination is forced so the buffer is always a valid C string, even if the target filled it
    // completely.
    buf[sizeof buf - 1] = '\0';
    return buf;
}

std::string item_text(HWND dialog, int id) {
    HWND item = GetDlgItem(dialog, id);
    return item ? window_text(item) : std::string();
}

bool is_checked(HWND dialog, int id) {
    HWND item = GetDlgItem(dialog, id);
    DWORD_PTR state = 0;
    if (!item || !SendMessageTimeoutA(item, BM_GETCHECK, 0, 0, SMTO_NORMAL, 10000, &state))
        return false;
    // An indeterminate box (BST_INDETERMINATE) reads as unchecked, as does any failure.
    return state == BST_CHECKED;
}

bool is_visible(HWND dialog, int id) {
    HWND item = GetDlgItem(dialog, id);
    // Only the control's own WS_VISIBLE bit is tested; a hidden parent does not make this false,
    // unlike IsWindowVisible.
    return item && (GetWindowLongA(item, GWL_STYLE) & WS_VISIBLE);
}

HWND focused_control(HWND dialog) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    // Focus is per GUI thread, so it is asked of the thread owning the dialog. hwndFocus can be
    // null.
    DWORD tid = GetWindowThreadProcessId(dialog, nullptr);
    if (!GetGUIThreadInfo(tid, &info))
        return nullptr;
    return info.hwndFocus;
}

bool click(HWND dialog, int id, DWORD timeout_ms) {
    HWND item = GetDlgItem(dialog, id);
    if (!item)
        return false;
    DWORD_PTR result = 0;
    return SendMessageTimeoutA(item, BM_CLICK, 0, 0, SMTO_NORMAL, timeout_ms, &result) != 0;
}

void type_text(HWND dialog, int id, const std::string& text) {
    HWND item = GetDlgItem(dialog, id);
    DWORD_PTR result = 0;
    if (item)
        SendMessageTimeoutA(item, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_NORMAL, 10000,
                            &result);
}

void press_key(HWND dialog, UINT virtual_key) {
    HWND target = focused_control(dialog);
    if (!target)
        target = dialog;
    // lParam gives a repeat count of 1 and the scan code in bits 16 to 23. For key-up, bits 30 and
    // 31 mark the key as previously down and now released. The messages are posted, so this
    // returns before the target handles them.
    UINT scan = MapVirtualKeyA(virtual_key, MAPVK_VK_TO_VSC);
    PostMessageA(target, WM_KEYDOWN, virtual_key, 1 | (LPARAM(scan) << 16));
    PostMessageA(target, WM_KEYUP, virtual_key, 1 | (LPARAM(scan) << 16) | 0xC0000000);
}

const char* icon_name(Icon icon) {
    switch (icon) {
    case Icon::none: return "none";
    case Icon::error: return "error";
    case Icon::warning: return "warning";
    case Icon::information: return "information";
    case Icon::question: return "question";
    default: return "unknown";
    }
}

// Buttons are collected in child order, skipping hidden ones. read_icon may take up to about a
// second.
MessageBoxSeen read_message_box(HWND w) {
    MessageBoxSeen box;
    box.window = w;
    char caption[512] = "";
    GetWindowTextA(w, caption, sizeof caption);
    box.caption = caption;
    box.text = item_text(w, 0xFFFF);
    for (HWND c = GetWindow(w, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (class_of(c) == "Button" && IsWindowVisible(c))
            box.buttons.push_back(window_text(c));
    box.icon = read_icon(w);
    return box;
}

// Only dialogs of the owner's process whose owner is exactly this window count. The first one
// found is waited on with settle, so its controls have their final text before being read.
bool find_message_box(HWND owner, MessageBoxSeen* out) {
    DWORD pid = 0;
    GetWindowThreadProcessId(owner, &pid);
    std::vector<HWND> windows;
    WindowSearch s{pid, kDialogClass, nullptr, nullptr, &windows};
    EnumWindows(match_window, reinterpret_cast<LPARAM>(&s));
    for (HWND w : windows) {
        if (w == owner || GetWindow(w, GW_OWNER) != owner)
            continue;
        settle(w);
        *out = read_message_box(w);
        return true;
    }
    return false;
}

bool wait_for_message_box(HWND owner, DWORD timeout_ms, MessageBoxSeen* out) {
    DWORD start = GetTickCount();
    for (;;) {
        if (find_message_box(owner, out))
            return true;
        // Waiting stops early once the owner is destroyed, since no box owned by it can still
        // appear.
        if (GetTickCount() - start > timeout_ms || !IsWindow(owner))
            return false;
        Sleep(kPoll);
    }
}

bool answer_message_box(const MessageBoxSeen& box, int button_id, DWORD timeout_ms) {
    HWND button = GetDlgItem(box.window, button_id);
    if (!button)
        return false;
    // Posted rather than sent, because the click ends the box's modal loop and a sent message
    // could block until the box returns. Success is then judged by the box disappearing or hiding
    // within the timeout.
    PostMessageA(button, BM_CLICK, 0, 0);
    DWORD start = GetTickCount();
    while (IsWindow(box.window) && IsWindowVisible(box.window)) {
        if (GetTickCount() - start > timeout_ms)
            return false;
        Sleep(kPoll);
    }
    return true;
}

Layout capture_layout(HWND dialog) {
    Layout layout;
    GetWindowRect(GetDesktopWindow(), &layout.desktop);
    GetWindowRect(dialog, &layout.window);
    GetClientRect(dialog, &layout.client);
    // A RECT is two POINTs, so the client rect is converted to screen coordinates like the window
    // rect.
    MapWindowPoints(dialog, HWND_DESKTOP, reinterpret_cast<POINT*>(&layout.client), 2);
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        ControlPlace place;
        place.id = GetDlgCtrlID(c);
        place.window_class = class_of(c);
        GetWindowRect(c, &place.rect);
        // Control rects go the other way, from screen to dialog client coordinates, so positions
        // do not depend on where the dialog sits.
        MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT*>(&place.rect), 2);
        layout.controls.push_back(place);
    }
    return layout;
}

}  // namespace ui
