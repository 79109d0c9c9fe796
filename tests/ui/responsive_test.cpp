// A long install: the dialog keeps answering (Windows marks a window that does not answer for 5 s as hung,
// and a user who ends it is left with half an install) and takes no input until the install has ended.
#include <gtest/gtest.h>

#include <stdio.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "tests/ui/setup_bytes.h"
#include "tests/ui/setup_session.h"

namespace ui {
namespace {

const DWORD kAnswerTimeout = 1000;   // a reply to WM_NULL within this, every time

class SetupResponsive : public SetupSession {};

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

TEST_F(SetupResponsive, ALongInstallKeepsTheDialogAnsweringAndTakesNoInputMeanwhile) {
    ASSERT_NO_FATAL_FAILURE(make_own_folder());
    const std::string big_setup = folder_ + "\\Setup-big-x64.exe";
    std::map<std::string, uint64_t> product;
    std::string why;
    if (!write_big_setup(big_setup, &product, &why))
        GTEST_SKIP() << why;

    ASSERT_TRUE(start(nullptr, big_setup));
    const std::string install = folder_ + "\\Ordavin";
    type_text(dialog_, ID_FOLDER, install);
    HWND ok = GetDlgItem(dialog_, ID_OK);
    std::atomic<int> handled{-1};
    std::thread presser([ok, &handled] {
        DWORD_PTR result = 0;
        handled = SendMessageTimeoutA(ok, BM_CLICK, 0, 0, SMTO_NORMAL, kInstallTimeout, &result) ? 1 : 0;
    });

    // Until the success message shows: ask for a reply, look at the buttons and the progress line, and try
    // once each what would end the dialog or start a second install: OK and Exit clicked, Enter and
    // Escape pressed, the dialog asked to close.
    int asked = 0, unanswered = 0, enabled = 0, tries = 0;
    DWORD slowest = 0;
    std::set<std::string> shown;
    MessageBoxSeen box;
    DWORD begin = GetTickCount();
    while (!find_message_box(dialog_, &box) && handled < 0 && GetTickCount() - begin < kInstallTimeout) {
        DWORD sent = GetTickCount();
        DWORD_PTR result = 0;
        bool answered = SendMessageTimeoutA(dialog_, WM_NULL, 0, 0, SMTO_NORMAL, kAnswerTimeout, &result) != 0;
        DWORD took = GetTickCount() - sent;
        ++asked;
        if (!answered)
            ++unanswered;
        if (took > slowest)
            slowest = took;
        if (find_message_box(dialog_, &box))
            break;
        if (!is_visible(dialog_, ID_PROGRESS)) {
            Sleep(20);   // the click has not been taken yet
            continue;
        }
        if (IsWindowEnabled(ok) || IsWindowEnabled(GetDlgItem(dialog_, ID_EXIT)) ||
            IsWindowEnabled(GetDlgItem(dialog_, ID_BROWSE)))
            ++enabled;
        std::string progress = item_text(dialog_, ID_PROGRESS);
        if (!progress.empty())
            shown.insert(progress);
        if (asked > 1) {
            switch (tries++) {
            case 0: PostMessageA(ok, BM_CLICK, 0, 0); break;
            case 1: PostMessageA(GetDlgItem(dialog_, ID_EXIT), BM_CLICK, 0, 0); break;
            case 2: press_key(dialog_, VK_RETURN); break;
            case 3: press_key(dialog_, VK_ESCAPE); break;
            case 4: PostMessageA(dialog_, WM_CLOSE, 0, 0); break;
            default: break;
            }
        }
        Sleep(100);
    }
    DWORD took = GetTickCount() - begin;
    printf("[ long install ] %.1f s, asked %d times: %d without a reply within %lu ms, slowest reply %lu ms\n",
           took / 1000.0, asked, unanswered, kAnswerTimeout, slowest);
    ASSERT_TRUE(box.window) << "no message after OK";
    EXPECT_EQ(box.text, "Ordavin has been successfully installed.");
    EXPECT_GE(asked, 5) << "the install ended too soon to tell";
    EXPECT_EQ(unanswered, 0) << "the dialog did not answer while it installed";
    EXPECT_EQ(enabled, 0) << "a button took input while the install ran";
    EXPECT_GE(tries, 5) << "the install ended before every try was made";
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

}  // namespace
}  // namespace ui
