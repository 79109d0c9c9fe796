// The dialog without a full install: live relabelling, refused folders, leaving, closing a running product,
// placement and layout.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <oleacc.h>

#include <map>

#include "tests/common/dialog_layout.h"
#include "tests/ui/setup_session.h"

namespace ui {
namespace {

class SetupDialog : public SetupSession {};

bool german_labels(HWND dialog) {
    return item_text(dialog, ID_EXIT) == "&Beenden" && item_text(dialog, ID_FOLDER_LABEL) == "&Zielpfad:" &&
           item_text(dialog, ID_MORE_LANGUAGES) == "&Weitere Sprachen";
}
bool english_labels(HWND dialog) {
    return item_text(dialog, ID_EXIT) == "E&xit" && item_text(dialog, ID_FOLDER_LABEL) == "&Install to:" &&
           item_text(dialog, ID_MORE_LANGUAGES) == "&Additional languages";
}

void expect_nothing_written() {
    EXPECT_FALSE(reg_key_exists(HKEY_CURRENT_USER, kUserKey));
    EXPECT_FALSE(reg_key_exists(HKEY_LOCAL_MACHINE, kUninstallKey));
    EXPECT_FALSE(path_exists(first_install_folder()));
    EXPECT_FALSE(path_exists(group_shortcut_path()));
    EXPECT_FALSE(path_exists(desktop_shortcut_path()));
}

TEST_F(SetupDialog, InterfaceIsGermanExactlyWhenDeutschIsCheckedAndEnglishIsNot) {
    ASSERT_TRUE(start());
    ASSERT_TRUE(is_checked(dialog_, ID_DEUTSCH) && is_checked(dialog_, ID_ENGLISH));
    EXPECT_TRUE(english_labels(dialog_)) << "both checked";

    struct Step {
        int click;
        bool deutsch, english;
        bool german;
        const char* what;
    } steps[] = {
        {ID_ENGLISH, true, false, true, "Deutsch alone"},
        {ID_ENGLISH, true, true, false, "both again"},
        {ID_DEUTSCH, false, true, false, "English alone"},
        {ID_ENGLISH, false, true, false, "the last real language unchecked, additional ones still checked: English comes back"},
        {ID_DEUTSCH, true, true, false, "both"},
        {ID_ENGLISH, true, false, true, "Deutsch alone again"},
        {ID_DEUTSCH, false, true, false, "Deutsch was the last one: English comes back, and so does the English text"},
        {ID_MORE_LANGUAGES, false, true, false, "the additional languages change nothing else"},
        {ID_ENGLISH, false, true, false, "English unchecked alone: it comes back"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        ASSERT_TRUE(click(dialog_, s.click));
        EXPECT_EQ(is_checked(dialog_, ID_DEUTSCH), s.deutsch);
        EXPECT_EQ(is_checked(dialog_, ID_ENGLISH), s.english);
        EXPECT_TRUE(s.german ? german_labels(dialog_) : english_labels(dialog_));
    }
    EXPECT_FALSE(is_checked(dialog_, ID_MORE_LANGUAGES));

    click(dialog_, ID_EXIT, 200);
    EXPECT_EQ(exit_code(), 0);
    expect_nothing_written();
}

TEST_F(SetupDialog, EveryGermanSystemLanguageAndNoOtherStartsWithDeutschOnly) {
    // Wine takes the system language from the Unix locale of the process.
    struct Case {
        const char* locale;
        bool german;
    } const cases[] = {
        {"de_AT.UTF-8", true},    // 0x0C07
        {"de_CH.UTF-8", true},    // 0x0807
        {"de_LU.UTF-8", true},    // 0x1007
        {"de_LI.UTF-8", true},    // 0x1407
        {"it_IT.UTF-8", false},   // neither German nor English: the English start
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        ASSERT_TRUE(start(c.locale));
        EXPECT_TRUE(is_checked(dialog_, ID_DEUTSCH));
        EXPECT_EQ(is_checked(dialog_, ID_ENGLISH), !c.german);
        EXPECT_EQ(is_checked(dialog_, ID_MORE_LANGUAGES), !c.german);
        EXPECT_TRUE(c.german ? german_labels(dialog_) : english_labels(dialog_));
        press_key(dialog_, VK_ESCAPE);
        EXPECT_EQ(exit_code(), 0);
    }
}

TEST_F(SetupDialog, RefusedFoldersKeepTheDialogOpen) {
    ASSERT_TRUE(start());
    std::string blocker;
    ASSERT_NO_FATAL_FAILURE(make_blocker(&blocker));

    // A folder that cannot be created: the message names it in its caption.
    const std::string bad = blocker + "\\sub\\Ordavin";
    type_text(dialog_, ID_FOLDER, bad);
    MessageBoxSeen box = press_ok_for_message();
    EXPECT_EQ(box.text, "Cannot create path.");
    EXPECT_EQ(box.caption, bad);
    EXPECT_EQ(box.icon, Icon::error);
    EXPECT_EQ(box.buttons.size(), 1u);
    ASSERT_TRUE(answer_message_box(box));
    ASSERT_TRUE(settle(dialog_));
    EXPECT_TRUE(IsWindowVisible(dialog_));
    EXPECT_EQ(item_text(dialog_, ID_FOLDER), bad);
    EXPECT_TRUE(is_visible(dialog_, ID_START_MENU));
    EXPECT_FALSE(is_visible(dialog_, ID_PROGRESS));
    EXPECT_FALSE(reg_key_exists(HKEY_CURRENT_USER, kUserKey)) << "nothing is recorded for a refused folder";

    // An empty field: OK does nothing at all.
    type_text(dialog_, ID_FOLDER, "");
    EXPECT_TRUE(click(dialog_, ID_OK)) << "OK with an empty field must return at once";
    MessageBoxSeen none;
    EXPECT_FALSE(find_message_box(dialog_, &none)) << none.text;
    EXPECT_TRUE(IsWindowVisible(dialog_));
    EXPECT_TRUE(is_visible(dialog_, ID_START_MENU));
    EXPECT_FALSE(is_visible(dialog_, ID_PROGRESS));
    EXPECT_LT(wait_for_exit(process_, 0), 0) << "the setup must still run";

    press_key(dialog_, VK_ESCAPE);
    EXPECT_EQ(exit_code(), 0);
    expect_nothing_written();
}

TEST_F(SetupDialog, ExitAndEscapeLeaveWithZeroAndWriteNothing) {
    for (bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "Exit");
        ASSERT_TRUE(start());
        if (escape)
            press_key(dialog_, VK_ESCAPE);
        else
            click(dialog_, ID_EXIT, 200);
        EXPECT_EQ(exit_code(), 0);
        expect_nothing_written();
    }
}

// A stand-in for the running product: a window of class "ZUNO" on a thread of this process that records the
// closing messages it receives ("WM_CLOSE"; "WM_DESTROY" sent by another program; "own WM_DESTROY" from its
// own DestroyWindow). One without unsaved work closes on WM_CLOSE as a window does by default. One with
// unsaved work asks "Save changes?" on WM_CLOSE and stays open when the user cancels; like the product, it
// ends on WM_DESTROY.
struct RunningProduct {
    bool unsaved_work = false;
    int destroying_itself = 0;
    std::vector<std::string> seen;   // read once the thread has ended
    std::atomic<bool> ready{false};
    std::atomic<DWORD> thread_id{0};
    std::atomic<HWND> window{nullptr};
    std::thread thread;

    ~RunningProduct() { finish(); }

    // Ends the thread if it still runs; what the window received.
    const std::vector<std::string>& finish() {
        if (thread.joinable()) {
            PostThreadMessageA(thread_id, WM_QUIT, 0, 0);
            thread.join();
        }
        return seen;
    }

    static LRESULT CALLBACK proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
        RunningProduct* self = reinterpret_cast<RunningProduct*>(GetWindowLongPtrA(w, GWLP_USERDATA));
        if (!self)
            return DefWindowProcA(w, m, wp, lp);
        switch (m) {
        case WM_CLOSE:
            self->seen.push_back("WM_CLOSE");
            if (self->unsaved_work &&
                MessageBoxA(w, "Save changes?", "Ordavin", MB_YESNOCANCEL | MB_ICONQUESTION) == IDCANCEL)
                return 0;
            ++self->destroying_itself;
            DestroyWindow(w);
            --self->destroying_itself;
            return 0;
        case WM_DESTROY:
            self->seen.push_back(self->destroying_itself ? "own WM_DESTROY" : "WM_DESTROY");
            SetWindowLongPtrA(w, GWLP_USERDATA, 0);
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcA(w, m, wp, lp);
        }
    }
    void start(bool with_unsaved_work = false) {
        unsaved_work = with_unsaved_work;
        thread = std::thread([this] {
            WNDCLASSA wc{};
            wc.lpfnWndProc = proc;
            wc.hInstance = GetModuleHandleA(nullptr);
            wc.lpszClassName = "ZUNO";
            RegisterClassA(&wc);  // once for all stand-ins of this process
            HWND w = CreateWindowA("ZUNO", "Ordavin", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                   wc.hInstance, nullptr);
            SetWindowLongPtrA(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
            window = w;
            thread_id = GetCurrentThreadId();
            ready = true;
            MSG msg;
            while (GetMessageA(&msg, nullptr, 0, 0) > 0)
                DispatchMessageA(&msg);
            SetWindowLongPtrA(w, GWLP_USERDATA, 0);
            DestroyWindow(w);
        });
        while (!ready)
            Sleep(10);
    }
};

// The user at a stand-in's "Save changes?" question: answers Cancel as soon as it shows, and keeps its text.
struct CancelsTheQuestion {
    std::atomic<bool> stop{false};
    std::string question;   // read once the thread has ended
    std::thread thread;

    explicit CancelsTheQuestion(DWORD product_thread) {
        thread = std::thread([this, product_thread] {
            while (!stop && question.empty()) {
                EnumThreadWindows(product_thread, answer, reinterpret_cast<LPARAM>(this));
                Sleep(10);
            }
        });
    }
    ~CancelsTheQuestion() { done(); }
    const std::string& done() {
        stop = true;
        if (thread.joinable())
            thread.join();
        return question;
    }
    static BOOL CALLBACK answer(HWND window, LPARAM context) {
        char name[16] = "";
        GetClassNameA(window, name, sizeof name);
        if (strcmp(name, "#32770") != 0 || !IsWindowVisible(window))
            return TRUE;
        char text[128] = "";
        GetDlgItemTextA(window, 0xFFFF, text, sizeof text);
        PostMessageA(window, WM_COMMAND, IDCANCEL, 0);
        reinterpret_cast<CancelsTheQuestion*>(context)->question = text[0] ? text : "?";
        return FALSE;
    }
};

TEST_F(SetupDialog, ARunningProductIsClosedWhenTheSetupStarts) {
    // The sample product itself when it can run here, else a stand-in window of its class in this process.
    Process product;
    std::string error;
    bool sample = start_program(product_dir() + "\\ZUNO.exe", nullptr, &product, &error) &&
                  wait_for_window(product.pid, "ZUNO", nullptr, kStartTimeout) != nullptr;
    RunningProduct stand_in;
    if (!sample) {
        close_process(product);
        stand_in.start();
    }
    ASSERT_TRUE(FindWindowA("ZUNO", nullptr));

    ASSERT_TRUE(start());
    if (sample) {
        printf("[ the sample ZUNO.exe was running ]\n");
        EXPECT_EQ(wait_for_exit(product, 30000), 0) << "the sample ZUNO.exe must end as it ends by itself";
        close_process(product);
    } else {
        EXPECT_EQ(stand_in.finish(), std::vector<std::string>({"WM_CLOSE", "own WM_DESTROY"}));
    }
    EXPECT_EQ(FindWindowA("ZUNO", nullptr), nullptr);
    EXPECT_TRUE(IsWindowVisible(dialog_));
    click(dialog_, ID_EXIT, 200);
    EXPECT_EQ(exit_code(), 0);
}

TEST_F(SetupDialog, RunningWindowsAreAskedToCloseAndOnlyOneThatStaysIsDestroyed) {
    // One window closes through its own handling; the other asks about its unsaved work, the user cancels,
    // and only then, after the setup has waited for it, it gets WM_DESTROY.
    RunningProduct plain, unsaved;
    plain.start();
    unsaved.start(true);
    CancelsTheQuestion user(unsaved.thread_id);

    ASSERT_TRUE(start());
    EXPECT_EQ(user.done(), "Save changes?");
    EXPECT_EQ(plain.finish(), std::vector<std::string>({"WM_CLOSE", "own WM_DESTROY"}));
    EXPECT_EQ(unsaved.finish(), std::vector<std::string>({"WM_CLOSE", "WM_DESTROY"}));
    EXPECT_EQ(FindWindowA("ZUNO", nullptr), nullptr);
    EXPECT_TRUE(IsWindowVisible(dialog_));
    click(dialog_, ID_EXIT, 200);
    EXPECT_EQ(exit_code(), 0);
}

INT_PTR CALLBACK probe_proc(HWND, UINT, WPARAM, LPARAM) {
    return FALSE;
}

// Dialog units as pixels, through a hidden dialog of this process with the setup dialog's font. Like the
// dialog manager, position and size are converted each on its own.
RECT to_pixels(int x, int y, int w, int h) {
    static HWND probe = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(100), nullptr, probe_proc, 0);
    RECT units = {x, y, w, h};
    EXPECT_TRUE(probe && MapDialogRect(probe, &units));
    RECT r = {units.left, units.top, units.left + units.right, units.top + units.bottom};
    return r;
}

::testing::AssertionResult same_rect(const RECT& seen, const RECT& want) {
    if (EqualRect(&seen, &want))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << seen.left << "," << seen.top << ")-(" << seen.right << ","
                                         << seen.bottom << ") instead of (" << want.left << "," << want.top
                                         << ")-(" << want.right << "," << want.bottom << ")";
}

// The dialog's scale: the DPI the setup draws for, as this process sees the system's.
int system_dpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi;
}

TEST_F(SetupDialog, DialogIsCentredAndItsControlsSitWhereTheTemplatePutsThem) {
    ASSERT_TRUE(start());
    Layout layout = capture_layout(dialog_);

    int desk_w = layout.desktop.right - layout.desktop.left, desk_h = layout.desktop.bottom - layout.desktop.top;
    int win_w = layout.window.right - layout.window.left, win_h = layout.window.bottom - layout.window.top;
    EXPECT_EQ(layout.window.left, (desk_w - win_w) >> 1);
    EXPECT_EQ(layout.window.top, (desk_h - win_h) >> 1);
    RECT client = {0, 0, layout.client.right - layout.client.left, layout.client.bottom - layout.client.top};
    EXPECT_TRUE(same_rect(client, to_pixels(0, 0, DIALOG_WIDTH_UNITS, DIALOG_HEIGHT_UNITS)));

    ASSERT_EQ(layout.controls.size(), size_t(DIALOG_CONTROL_COUNT));
    for (size_t i = 0; i < layout.controls.size(); ++i) {
        const ControlPlace& seen = layout.controls[i];
        const ControlLayout& want = kDialogLayout[i];
        SCOPED_TRACE("control " + std::to_string(want.id));
        EXPECT_EQ(seen.id, want.id) << "template order";
        EXPECT_EQ(seen.window_class, want.window_class);
        RECT r = to_pixels(want.x, want.y, want.cx, want.cy);
        if (want.id == ID_PICTURE) {
            // The picture control takes the size of the picture drawn for it: the 96-DPI size at this scale.
            r.right = r.left + MulDiv(205, system_dpi(), 96);
            r.bottom = r.top + MulDiv(142, system_dpi(), 96);
        }
        EXPECT_TRUE(same_rect(seen.rect, r));
    }
    click(dialog_, ID_EXIT, 200);
    EXPECT_EQ(exit_code(), 0);
}

// The system's scale for the setups started while it lives (Wine reads LogPixels when a process starts),
// put back as it was after.
class SystemScale {
public:
    explicit SystemScale(DWORD dpi) {
        for (Place& place : places_) {
            if (RegCreateKeyExA(place.root, place.key, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                                &place.handle, nullptr) != ERROR_SUCCESS) {
                place.handle = nullptr;
                continue;
            }
            DWORD size = sizeof place.old, type = 0;
            place.had = RegQueryValueExA(place.handle, "LogPixels", nullptr, &type,
                                         reinterpret_cast<BYTE*>(&place.old), &size) == ERROR_SUCCESS &&
                        type == REG_DWORD;
            RegSetValueExA(place.handle, "LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi);
        }
    }
    ~SystemScale() {
        for (Place& place : places_) {
            if (!place.handle)
                continue;
            if (place.had)
                RegSetValueExA(place.handle, "LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&place.old),
                               sizeof place.old);
            else
                RegDeleteValueA(place.handle, "LogPixels");
            RegCloseKey(place.handle);
        }
    }

private:
    struct Place {
        HKEY root;
        const char* key;
        HKEY handle;
        DWORD old;
        bool had;
    };
    Place places_[2] = {{HKEY_CURRENT_USER, "Control Panel\\Desktop", nullptr, 0, false},
                        {HKEY_CURRENT_CONFIG, "Software\\Fonts", nullptr, 0, false}};
};

int width_of(const RECT& r) {
    return r.right - r.left;
}
int height_of(const RECT& r) {
    return r.bottom - r.top;
}

// At 200 % the dialog, its controls and its font grow with the scale (the font's own metrics set the exact
// figure), and the picture is drawn for that scale: twice the 96-DPI picture in each direction, not the
// 96-DPI picture in a larger frame.
TEST_F(SetupDialog, AtTwiceTheScaleTheDialogGrowsAndItsPictureIsDrawnForIt) {
    if (system_dpi() != 96)
        GTEST_SKIP() << "the tests' system is not at 100 %";
    ASSERT_TRUE(start());
    const Layout normal = capture_layout(dialog_);
    click(dialog_, ID_EXIT, 200);
    ASSERT_EQ(exit_code(), 0);
    Layout large;
    {
        SystemScale scale(192);
        ASSERT_TRUE(start());
        large = capture_layout(dialog_);
        click(dialog_, ID_EXIT, 200);
        ASSERT_EQ(exit_code(), 0);
    }
    const double across = double(width_of(large.client)) / width_of(normal.client);
    const double down = double(height_of(large.client)) / height_of(normal.client);
    printf("[ 200 %% ] the dialog grew %.2f x %.2f\n", across, down);
    EXPECT_GE(across, 1.8);
    EXPECT_LE(across, 2.2);
    EXPECT_GE(down, 1.8);
    EXPECT_LE(down, 2.2);
    ASSERT_EQ(large.controls.size(), normal.controls.size());
    for (size_t i = 0; i < large.controls.size(); ++i) {
        const RECT& a = normal.controls[i].rect;
        const RECT& b = large.controls[i].rect;
        SCOPED_TRACE("control " + std::to_string(normal.controls[i].id));
        if (normal.controls[i].id == ID_PICTURE) {
            EXPECT_EQ(width_of(a), 205);
            EXPECT_EQ(height_of(a), 142);
            EXPECT_EQ(width_of(b), 410) << "the picture is drawn for the scale";
            EXPECT_EQ(height_of(b), 284);
            continue;
        }
        // Dialog units become pixels each on its own, rounded: a few pixels either way.
        EXPECT_NEAR(b.left, a.left * across, 3);
        EXPECT_NEAR(b.top, a.top * down, 3);
        EXPECT_NEAR(width_of(b), width_of(a) * across, 3);
        EXPECT_NEAR(height_of(b), height_of(a) * down, 3);
    }
}

// The access key of a control's text: the letter after a single "&", upper case; 0 without one.
char access_key(const std::string& text) {
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '&')
            continue;
        if (text[i + 1] != '&')
            return static_cast<char>(toupper(static_cast<unsigned char>(text[i + 1])));
        ++i;
    }
    return 0;
}

// The accessible name a screen reader reads for a control (oleacc), "" when none is told.
std::string accessible_name(HWND control) {
    IAccessible* object = nullptr;
    // IAccessible's interface id, named here: liboleacc and libuuid both carry it.
    static const GUID kAccessible = {0x618736E0, 0x3C3D, 0x11CF, {0x81, 0x0C, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    if (FAILED(AccessibleObjectFromWindow(control, OBJID_CLIENT, kAccessible, reinterpret_cast<void**>(&object))) ||
        !object)
        return "";
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = nullptr;
    std::string text;
    if (SUCCEEDED(object->get_accName(self, &name)) && name) {
        char narrow[256] = "";
        WideCharToMultiByte(CP_ACP, 0, name, -1, narrow, sizeof narrow, nullptr, nullptr);
        text = narrow;
        SysFreeString(name);
    }
    object->Release();
    return text;
}

// Keyboard and screen reader: Tab goes through the choice from the folder to Exit, every label and box has
// an access key no other control of that language shares, the label of the folder field names it (its
// accessible name), an access key reaches its control, Enter is OK and Escape Exit.
TEST_F(SetupDialog, TabAccessKeysAndNamesServeTheKeyboardAndScreenReaders) {
    CoInitialize(nullptr);
    ASSERT_TRUE(start());
    std::vector<int> order;
    HWND first = GetDlgItem(dialog_, ID_FOLDER);
    HWND at = first;
    do {
        order.push_back(GetDlgCtrlID(at));
        at = GetNextDlgTabItem(dialog_, at, FALSE);
    } while (at && at != first && order.size() < 20);
    EXPECT_EQ(order, std::vector<int>({ID_FOLDER, ID_BROWSE, ID_DEUTSCH, ID_ENGLISH, ID_MORE_LANGUAGES, ID_START_MENU,
                                       ID_DESKTOP_ICON, ID_OK, ID_EXIT}));
    EXPECT_EQ(GetDlgCtrlID(GetWindow(first, GW_HWNDPREV)), ID_FOLDER_LABEL) << "the field's label comes just before it";

    const int with_keys[] = {ID_FOLDER_LABEL, ID_DEUTSCH,      ID_ENGLISH, ID_MORE_LANGUAGES,
                             ID_START_MENU,   ID_DESKTOP_ICON, ID_EXIT,    ID_REPAIR};
    for (bool german : {false, true}) {
        SCOPED_TRACE(german ? "German" : "English");
        if (german)
            click(dialog_, ID_ENGLISH);   // Deutsch alone: the German interface
        ASSERT_EQ(item_text(dialog_, ID_EXIT), german ? "&Beenden" : "E&xit");
        std::map<char, int> keys;
        for (int id : with_keys) {
            const char key = access_key(item_text(dialog_, id));
            EXPECT_NE(key, 0) << "control " << id << " has no access key: " << item_text(dialog_, id);
            if (key && keys.count(key))
                ADD_FAILURE() << "controls " << keys[key] << " and " << id << " share the access key " << key;
            keys[key] = id;
        }
        EXPECT_EQ(accessible_name(first), german ? "Zielpfad:" : "Install to:");
    }
    click(dialog_, ID_ENGLISH);

    // Alt+D: the desktop icon's box changes; Alt+I: the folder field takes the focus.
    const bool desktop = is_checked(dialog_, ID_DESKTOP_ICON);
    SetForegroundWindow(dialog_);
    // A posted key is taken after the messages sent before it: the effect is waited for, up to 10 s.
    auto until = [this](auto done) {
        for (DWORD begin = GetTickCount(); !done() && GetTickCount() - begin < 10000;)
            settle(dialog_, 1000), Sleep(10);
        return done();
    };
    PostMessageA(focused_control(dialog_) ? focused_control(dialog_) : dialog_, WM_SYSCHAR, 'd', 1 << 29);
    EXPECT_TRUE(until([&] { return is_checked(dialog_, ID_DESKTOP_ICON) != desktop; })) << "Alt+D did not reach its box";
    PostMessageA(focused_control(dialog_) ? focused_control(dialog_) : dialog_, WM_SYSCHAR, 'i', 1 << 29);
    EXPECT_TRUE(until([&] { return GetDlgCtrlID(focused_control(dialog_)) == ID_FOLDER; }))
        << "Alt+I did not reach the folder field";

    DWORD_PTR default_id = 0;
    SendMessageTimeoutA(dialog_, DM_GETDEFID, 0, 0, SMTO_NORMAL, 5000, &default_id);
    EXPECT_EQ(LOWORD(default_id), ID_OK) << "Enter is OK";
    press_key(dialog_, VK_ESCAPE);
    EXPECT_EQ(exit_code(), 0);
    CoUninitialize();
}

// The room figures beside the folder: what the chosen packages take, which grows with a package chosen,
// and what the folder's drive has free.
TEST_F(SetupDialog, TheRoomFiguresFollowTheLanguagesAndTheFolder) {
    ASSERT_TRUE(start());
    const std::string needed = item_text(dialog_, ID_SPACE_NEEDED);
    EXPECT_EQ(needed.rfind("Space required: ", 0), 0u) << needed;
    const std::string free_text = item_text(dialog_, ID_SPACE_FREE);
    EXPECT_EQ(free_text.rfind("Free on the drive: ", 0), 0u) << free_text;
    bool with_unit = false;
    for (const char* unit : {" KB", " MB", " GB"})
        with_unit |= needed.size() > 3 && needed.compare(needed.size() - 3, 3, unit) == 0;
    EXPECT_TRUE(with_unit) << needed;
    click(dialog_, ID_MORE_LANGUAGES);
    EXPECT_NE(item_text(dialog_, ID_SPACE_NEEDED), needed) << "a package chosen takes room";
    click(dialog_, ID_MORE_LANGUAGES);
    EXPECT_EQ(item_text(dialog_, ID_SPACE_NEEDED), needed);
    click(dialog_, ID_ENGLISH);   // German
    EXPECT_EQ(item_text(dialog_, ID_SPACE_NEEDED).rfind("Platzbedarf: ", 0), 0u);
    EXPECT_EQ(item_text(dialog_, ID_SPACE_FREE).rfind("Frei auf dem Laufwerk: ", 0), 0u);
    type_text(dialog_, ID_FOLDER, "Q:\\no drive\\Ordavin");
    EXPECT_EQ(item_text(dialog_, ID_SPACE_FREE), "") << "a folder on no drive has no free figure";
    click(dialog_, ID_EXIT, 200);
    EXPECT_EQ(exit_code(), 0);
}

}  // namespace
}  // namespace ui
