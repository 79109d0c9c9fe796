// The setup dialog's initialisation and the bounded closing of a running product.
#include "app_fixture.h"

#include "app/dialog.h"
#include "system/paths.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// --- Closing running windows of the product's class ---------------------------------------------------

// A class of this process's own: the search sees every program's windows, and the tests run side by side.
const std::string& test_class() {
    static const std::string name = "ZUNO_TEST_WINDOW_" + std::to_string(GetCurrentProcessId());
    return name;
}

enum Behaviour {
    CLOSES,        // closes on WM_CLOSE as a window does by default
    CLOSES_LATER,  // on WM_CLOSE saves its work first and closes a moment later
    REFUSES,       // on WM_CLOSE asks "save changes?", the user cancels; ends on WM_DESTROY like the product
    SURVIVES,      // refuses WM_CLOSE and takes no notice of WM_DESTROY
    ASKS_LONG,     // on WM_CLOSE asks "save changes?" longer than the setup waits, then saves and closes
    HANGS,         // answers no message at all
};

// Records the closing messages a window receives: "WM_CLOSE", "WM_DESTROY" when another thread sends it,
// "own WM_DESTROY" when it comes from the window's own DestroyWindow. Read once the thread has ended.
struct ProductThread {
    Behaviour behaviour;
    UINT ask_ms = 0;  // how long ASKS_LONG keeps its question open
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);  // lets a hanging thread go
    HANDLE thread = nullptr;
    HWND window = nullptr;
    int destroying_itself = 0;
    bool finishing = false;  // the test's own clean-up, not recorded
    std::vector<std::string> seen;
};

void destroy_itself(ProductThread* product, HWND window) {
    ++product->destroying_itself;
    DestroyWindow(window);
    --product->destroying_itself;
}

// Keeps answering messages for MS milliseconds, as a message box does while it waits for the user.
void answer_messages_for(UINT ms) {
    DWORD start = GetTickCount();
    while (GetTickCount() - start < ms) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&message);
    }
}

LRESULT CALLBACK product_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    ProductThread* product = reinterpret_cast<ProductThread*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (!product || product->finishing)
        return DefWindowProcA(window, message, wparam, lparam);
    switch (message) {
    case WM_CLOSE:
        product->seen.push_back("WM_CLOSE");
        switch (product->behaviour) {
        case CLOSES:
            destroy_itself(product, window);
            return 0;
        case CLOSES_LATER:
            SetTimer(window, 1, 300, nullptr);
            return 0;
        case ASKS_LONG:
            answer_messages_for(product->ask_ms);
            destroy_itself(product, window);
            return 0;
        default:
            return 0;  // stays open
        }
    case WM_TIMER:
        KillTimer(window, 1);
        destroy_itself(product, window);
        return 0;
    case WM_DESTROY:
        product->seen.push_back(product->destroying_itself ? "own WM_DESTROY" : "WM_DESTROY");
        if (product->behaviour != SURVIVES)
            PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcA(window, message, wparam, lparam);
    }
}

DWORD WINAPI product_thread(void* context) {
    ProductThread* product = static_cast<ProductThread*>(context);
    HWND window = CreateWindowA(test_class().c_str(), "product", WS_OVERLAPPED, 0, 0, 50, 50, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(product));
    product->window = window;
    SetEvent(product->ready);
    if (product->behaviour == HANGS) {
        WaitForSingleObject(product->release, INFINITE);  // answers no message meanwhile
    } else {
        MSG message;
        while (GetMessageA(&message, nullptr, 0, 0) > 0)
            DispatchMessageA(&message);
    }
    product->finishing = true;
    if (IsWindow(window))
        DestroyWindow(window);
    return 0;
}

typedef std::vector<std::string> Seen;

class CloseProduct : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        WNDCLASSA window_class = {};
        window_class.lpfnWndProc = product_proc;
        window_class.hInstance = GetModuleHandleA(nullptr);
        window_class.lpszClassName = test_class().c_str();
        RegisterClassA(&window_class);
    }
    ProductThread* start(Behaviour behaviour, UINT ask_ms = 0) {
        ProductThread* product = new ProductThread;
        product->behaviour = behaviour;
        product->ask_ms = ask_ms;
        product->thread = CreateThread(nullptr, 0, product_thread, product, 0, nullptr);
        WaitForSingleObject(product->ready, INFINITE);
        products_.push_back(product);
        return product;
    }
    // Ends the product's thread, if it is still running, and returns what its window received.
    static Seen finish(ProductThread* product) {
        SetEvent(product->release);
        PostThreadMessageA(GetThreadId(product->thread), WM_QUIT, 0, 0);
        WaitForSingleObject(product->thread, INFINITE);
        return product->seen;
    }
    void TearDown() override {
        for (ProductThread* product : products_) {
            finish(product);
            CloseHandle(product->thread);
            CloseHandle(product->ready);
            CloseHandle(product->release);
            delete product;
        }
    }
    std::vector<ProductThread*> products_;
};

TEST_F(CloseProduct, NoWindowMeansNothingToDo) {
    EXPECT_EQ(close_running_product(test_class().c_str(), 20, 200), 0);
}

TEST_F(CloseProduct, RunningWindowsAreAskedToCloseAndCloseThemselves) {
    // Through their own close handling, so nothing unsaved is lost; one that takes a moment is waited for.
    ProductThread* at_once = start(CLOSES);
    ProductThread* later = start(CLOSES_LATER);
    EXPECT_EQ(close_running_product(test_class().c_str(), 20, 2000), 0);
    EXPECT_FALSE(IsWindow(at_once->window));
    EXPECT_FALSE(IsWindow(later->window));
    EXPECT_EQ(finish(at_once), Seen({"WM_CLOSE", "own WM_DESTROY"}));
    EXPECT_EQ(finish(later), Seen({"WM_CLOSE", "own WM_DESTROY"}));
}

TEST_F(CloseProduct, AWindowThatStaysAfterBeingAskedIsSentWmDestroy) {
    ProductThread* refuses = start(REFUSES);
    EXPECT_EQ(close_running_product(test_class().c_str(), 20, 2000), 0);
    EXPECT_FALSE(IsWindow(refuses->window));
    EXPECT_EQ(finish(refuses), Seen({"WM_CLOSE", "WM_DESTROY"}));
}

TEST_F(CloseProduct, AWindowStillAskingItsUserWhenTheWaitEndsIsNotDestroyed) {
    // Destroying it now would throw away the work its question is about; the setup goes on without it.
    ProductThread* asks = start(ASKS_LONG, 1500);
    close_running_product(test_class().c_str(), 20, 200);
    EXPECT_EQ(finish(asks), Seen({"WM_CLOSE", "own WM_DESTROY"}));
}

TEST_F(CloseProduct, SurvivingOrSilentWindowsCannotHoldTheSetup) {
    ProductThread* closes = start(CLOSES);
    ProductThread* survives = start(SURVIVES);
    start(HANGS);
    // Returns, reporting the two that are left; the one that answered is gone.
    EXPECT_EQ(close_running_product(test_class().c_str(), 5, 200), 2);
    EXPECT_FALSE(IsWindow(closes->window));
    Seen seen = finish(survives);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], "WM_CLOSE");
    EXPECT_EQ(seen[1], "WM_DESTROY");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "WM_CLOSE"), 1) << "asked once";
}

// --- Initialisation of the real dialog ----------------------------------------------------------------

using SetupDialogInit = SetupDialogTest;

TEST_F(SetupDialogInit, HeadingTitleFolderAndBoxes) {
    DestroyWindow(dialog_);
    dialog_ = CreateDialogParamA(stub_resources(), MAKEINTRESOURCEA(DLG_SETUP), nullptr, setup_dialog_proc, 0);
    ASSERT_NE(dialog_, nullptr);

    EXPECT_EQ(control_text(dialog_, ID_HEADING), "Ordavin  1.10");
    char title[64];
    GetWindowTextA(dialog_, title, sizeof title);
    EXPECT_STREQ(title, "  Setup Ordavin");
    EXPECT_STREQ(file_prefix, "ZUNO");

    // The heading font: 24 points at the screen's resolution.
    HDC dc = GetDC(dialog_);
    EXPECT_EQ(heading_font.lfHeight, MulDiv(-24, GetDeviceCaps(dc, LOGPIXELSY), 72));
    ReleaseDC(dialog_, dc);
    EXPECT_STREQ(heading_font.lfFaceName, "MS Sans Serif");
    EXPECT_EQ(heading_font.lfPitchAndFamily, 0x22);

    // The shortcut boxes start checked exactly when the proposed folder does not exist yet.
    wchar_t folder[PATH_SIZE] = L"";
    GetDlgItemTextW(dialog_, ID_FOLDER, folder, PATH_SIZE);
    EXPECT_NE(folder[0], L'\0');
    bool missing = file_exists(folder) != 0;
    EXPECT_EQ(is_checked(dialog_, ID_START_MENU), missing);
    EXPECT_EQ(is_checked(dialog_, ID_DESKTOP_ICON), missing);

    // An interface language is chosen and at least one real language is checked.
    EXPECT_TRUE(UiLanguage == UI_ENGLISH || UiLanguage == UI_GERMAN);
    EXPECT_TRUE(is_checked(dialog_, ID_DEUTSCH) || is_checked(dialog_, ID_ENGLISH));
    EXPECT_EQ(control_text(dialog_, ID_EXIT), UiLanguage == UI_GERMAN ? "&Beenden" : "E&xit");
    EXPECT_FALSE(is_shown(dialog_, ID_PROGRESS));
}

TEST(CenterOnDesktop, MovesToTheMiddleKeepingTheSize) {
    HWND window = CreateWindowA("STATIC", "", WS_POPUP, 3, 4, 301, 201, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    center_on_desktop(window);
    RECT desktop, rect;
    GetWindowRect(GetDesktopWindow(), &desktop);
    GetWindowRect(window, &rect);
    EXPECT_EQ(rect.right - rect.left, 301);
    EXPECT_EQ(rect.bottom - rect.top, 201);
    EXPECT_EQ(rect.left, ((desktop.right - desktop.left) - 301) >> 1);
    EXPECT_EQ(rect.top, ((desktop.bottom - desktop.top) - 201) >> 1);
    DestroyWindow(window);
}

}  // namespace
