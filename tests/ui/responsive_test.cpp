// A long install: the dialog keeps answering (Windows marks a window that does not answer for 5 s as hung,
// and a user who ends it is left with half an install), its bar rises to the end, it takes no input but
// Cancel, and Cancel asks before it stops anything. Cancel said yes to leaves the folder as it was.
#include <gtest/gtest.h>

#include <stdio.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>

#include <windows.h>

#include <commctrl.h>

#include "tests/ui/setup_bytes.h"
#include "tests/ui/setup_session.h"

namespace ui {
namespace {

const DWORD kAnswerTimeout = 1000;   // a reply to WM_NULL within this, every time
const char kCancelQuestion[] = "Stop the install? Ordavin stays as it was.";

class SetupResponsive : public SetupSession {
protected:
    // This test's folder with the large product's setup in it; its files' sizes by name into *PRODUCT.
    // False when the folder cannot be made (a failure) or the product is not packed (the test skipped).
    bool make_big_setup(std::string* setup, std::map<std::string, uint64_t>* product) {
        make_own_folder();
        if (HasFatalFailure())
            return false;
        *setup = folder_ + "\\Setup-big.exe";
        std::string why;
        if (write_big_setup(*setup, product, &why))
            return true;
        [&why] { GTEST_SKIP() << why; }();
        return false;
    }
};

// The files below FOLDER with their sizes.
std::map<std::string, uint64_t> sizes_below(const std::string& folder) {
    std::map<std::string, uint64_t> sizes;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return sizes;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            sizes[found.cFileName] = (uint64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return sizes;
}

// What a file is: its number on its volume, its size, time and a hash of every byte.
struct FileState {
    uint64_t id = 0, size = 0, written = 0, hash = 0;
    bool operator==(const FileState& o) const {
        return id == o.id && size == o.size && written == o.written && hash == o.hash;
    }
};

std::map<std::string, FileState> states_below(const std::string& folder) {
    std::map<std::string, FileState> states;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return states;
    static char buffer[1 << 20];
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        FileState& state = states[found.cFileName];
        HANDLE file = CreateFileA((folder + "\\" + found.cFileName).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            continue;
        BY_HANDLE_FILE_INFORMATION info;
        if (GetFileInformationByHandle(file, &info)) {
            state.id = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
            state.size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
            state.written = (uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
        }
        uint64_t hash = 14695981039346656037ull;
        DWORD got = 0;
        while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got)
            for (DWORD i = 0; i < got; ++i)
                hash = (hash ^ (unsigned char)buffer[i]) * 1099511628211ull;
        state.hash = hash;
        CloseHandle(file);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return states;
}

int bar_position(HWND dialog) {
    DWORD_PTR position = 0;
    if (!SendMessageTimeoutA(GetDlgItem(dialog, ID_PROGRESS_BAR), PBM_GETPOS, 0, 0, SMTO_NORMAL, kAnswerTimeout,
                             &position))
        return -1;
    return static_cast<int>(position);
}

TEST_F(SetupResponsive, ALongInstallAnswersRaisesItsBarAndTakesOnlyCancelWhichAsksFirst) {
    std::string big_setup;
    std::map<std::string, uint64_t> product;
    if (!make_big_setup(&big_setup, &product))
        return;

    ASSERT_TRUE(start(nullptr, big_setup));
    const std::string install = folder_ + "\\Ordavin";
    type_text(dialog_, ID_FOLDER, install);
    EXPECT_NE(item_text(dialog_, ID_SPACE_NEEDED).find("Space required: "), std::string::npos);
    HWND ok = GetDlgItem(dialog_, ID_OK);
    std::atomic<int> handled{-1};
    std::thread presser([ok, &handled] {
        DWORD_PTR result = 0;
        handled = SendMessageTimeoutA(ok, BM_CLICK, 0, 0, SMTO_NORMAL, kInstallTimeout, &result) ? 1 : 0;
    });

    // Until the success message shows: ask for a reply, read the bar, look at the buttons, and try once each
    // what would start a second install (OK clicked, Enter) and what asks to cancel (Cancel clicked, Escape,
    // the dialog asked to close), each question answered No.
    int asked = 0, unanswered = 0, enabled = 0, tries = 0, questions = 0, falls = 0, last_position = 0;
    std::set<int> positions;
    std::string cancel_label, time_left;
    DWORD slowest = 0;
    std::set<std::string> shown;
    MessageBoxSeen box;
    DWORD begin = GetTickCount();
    while (handled < 0 && GetTickCount() - begin < kInstallTimeout) {
        DWORD sent = GetTickCount();
        DWORD_PTR result = 0;
        bool answered = SendMessageTimeoutA(dialog_, WM_NULL, 0, 0, SMTO_NORMAL, kAnswerTimeout, &result) != 0;
        DWORD took = GetTickCount() - sent;
        ++asked;
        if (!answered && !find_message_box(dialog_, &box))
            ++unanswered;
        if (took > slowest)
            slowest = took;
        if (find_message_box(dialog_, &box)) {
            if (box.text != kCancelQuestion)
                break;
            ++questions;
            EXPECT_EQ(box.buttons, std::vector<std::string>({"&Yes", "&No"}));
            ASSERT_TRUE(answer_message_box(box, IDNO));
            continue;
        }
        if (!is_visible(dialog_, ID_PROGRESS_BAR)) {
            Sleep(20);   // the click has not been taken yet
            continue;
        }
        const int position = bar_position(dialog_);
        if (position >= 0) {
            falls += position < last_position;
            last_position = position;
            positions.insert(position);
        }
        if (IsWindowEnabled(ok) || IsWindowEnabled(GetDlgItem(dialog_, ID_BROWSE)) ||
            IsWindowEnabled(GetDlgItem(dialog_, ID_FOLDER)) || is_visible(dialog_, ID_START_MENU))
            ++enabled;
        if (IsWindowEnabled(GetDlgItem(dialog_, ID_EXIT)))
            cancel_label = item_text(dialog_, ID_EXIT);
        std::string progress = item_text(dialog_, ID_PROGRESS);
        if (!progress.empty())
            shown.insert(progress);
        std::string left = item_text(dialog_, ID_TIME_LEFT);
        if (!left.empty())
            time_left = left;
        if (asked > 1 && tries < 5) {
            switch (tries++) {
            case 0: PostMessageA(ok, BM_CLICK, 0, 0); break;
            case 1: press_key(dialog_, VK_RETURN); break;
            case 2: PostMessageA(GetDlgItem(dialog_, ID_EXIT), BM_CLICK, 0, 0); break;
            case 3: press_key(dialog_, VK_ESCAPE); break;
            case 4: PostMessageA(dialog_, WM_CLOSE, 0, 0); break;
            default: break;
            }
            // The question is modal: a person answers it before anything else reaches the dialog.
            if (tries > 2 && wait_for_message_box(dialog_, 10000, &box)) {
                if (box.text != kCancelQuestion)
                    break;
                ++questions;
                EXPECT_EQ(box.buttons, std::vector<std::string>({"&Yes", "&No"}));
                ASSERT_TRUE(answer_message_box(box, IDNO));
            }
        }
        Sleep(50);
    }
    DWORD took = GetTickCount() - begin;
    printf("[ long install ] %.1f s, asked %d times: %d without a reply within %lu ms, slowest reply %lu ms; "
           "%zu bar positions, time left \"%s\"\n",
           took / 1000.0, asked, unanswered, kAnswerTimeout, slowest, positions.size(), time_left.c_str());
    ASSERT_TRUE(wait_for_message_box(dialog_, kInstallTimeout, &box)) << "no message after OK";
    EXPECT_EQ(box.text, "Ordavin has been successfully installed.");
    EXPECT_GE(asked, 5) << "the install ended too soon to tell";
    EXPECT_EQ(unanswered, 0) << "the dialog did not answer while it installed";
    EXPECT_EQ(enabled, 0) << "a control of the choice took input while the install ran";
    EXPECT_EQ(cancel_label, "Cancel") << "Exit is Cancel while the files go in";
    EXPECT_GE(tries, 5) << "the install ended before every try was made";
    EXPECT_EQ(questions, 3) << "Cancel, Escape and closing each ask once";
    EXPECT_EQ(falls, 0) << "the bar went back";
    EXPECT_GE(positions.size(), 5u) << "the bar hardly moved";
    EXPECT_EQ(bar_position(dialog_), 1000) << "the bar is full at the end";
    if (took > 8000) {
        EXPECT_NE(time_left.find(" left"), std::string::npos) << "a long install tells the time left";
    }
    for (const std::string& entry : shown)
        EXPECT_TRUE(product.count(entry)) << "the progress line showed " << entry;
    EXPECT_FALSE(shown.empty()) << "the progress line showed no entry";

    ASSERT_TRUE(answer_message_box(box));
    presser.join();
    EXPECT_EQ(handled, 1);
    // One install, ended by its success message: none of the tries started another or ended it early.
    EXPECT_EQ(exit_code(), 0);
    MessageBoxSeen second;
    EXPECT_FALSE(find_message_box(dialog_, &second)) << second.text;
    std::map<std::string, uint64_t> installed = sizes_below(install);
    installed.erase("ZUNO.INI");
    installed.erase("ZUNO.FILES");   // the install's record
    EXPECT_EQ(installed, product);
    if (!HasFailure()) {
        EXPECT_TRUE(remove_tree(folder_)) << folder_;   // half a gigabyte
    }
}

// Cancel at about half of the install, said yes to: a fresh install leaves no folder behind, a reinstall
// leaves the earlier install as it was, byte for byte and file for file; the setup says so and ends with 8.
TEST_F(SetupResponsive, CancelAtHalfUndoesTheInstallAndEndsWithEight) {
    std::string big_setup;
    std::map<std::string, uint64_t> product;
    if (!make_big_setup(&big_setup, &product))
        return;
    const std::string install = folder_ + "\\Ordavin";

    for (bool reinstall : {false, true}) {
        SCOPED_TRACE(reinstall ? "reinstall" : "fresh install");
        std::map<std::string, FileState> before;
        if (reinstall) {
            ASSERT_TRUE(start(nullptr, big_setup));
            type_text(dialog_, ID_FOLDER, install);
            install_expecting_success();
            before = states_below(install);
            ASSERT_FALSE(before.empty());
        }
        ASSERT_TRUE(start(nullptr, big_setup));
        type_text(dialog_, ID_FOLDER, install);
        PostMessageA(GetDlgItem(dialog_, ID_OK), BM_CLICK, 0, 0);
        DWORD begin = GetTickCount();
        int position = 0;
        while (position < 500 && GetTickCount() - begin < kInstallTimeout) {
            Sleep(20);
            if (is_visible(dialog_, ID_PROGRESS_BAR))
                position = bar_position(dialog_);
        }
        ASSERT_GE(position, 500) << "the bar never reached half";
        ASSERT_LT(position, 1000) << "the install ended before Cancel";
        PostMessageA(GetDlgItem(dialog_, ID_EXIT), BM_CLICK, 0, 0);
        MessageBoxSeen box;
        ASSERT_TRUE(wait_for_message_box(dialog_, 30000, &box));
        ASSERT_EQ(box.text, kCancelQuestion);
        ASSERT_TRUE(answer_message_box(box, IDYES));
        ASSERT_TRUE(wait_for_message_box(dialog_, kInstallTimeout, &box));
        EXPECT_EQ(box.text, "The install was stopped. Ordavin is as it was before.");
        ASSERT_TRUE(answer_message_box(box));
        EXPECT_EQ(exit_code(), 8);
        if (reinstall)
            EXPECT_TRUE(states_below(install) == before) << "the earlier install changed";
        else
            EXPECT_FALSE(path_exists(install)) << "the folder the cancelled install made is left";
    }
    if (!HasFailure()) {
        EXPECT_TRUE(remove_tree(folder_)) << folder_;
    }
}

}  // namespace
}  // namespace ui
