// What the setup tells without a window: the bar's position, the time left, sizes as a person reads them,
// the exit code of every outcome, and the room an install takes.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "app/command_line.h"
#include "app/dialog_ids.h"
#include "app/drive_room.h"
#include "app/languages.h"
#include "app/telling.h"
#include "tests/win/wide_text.h"

namespace {

TEST(Telling, TheBarRisesWithTheBytesAndIsFullAtTheEnd) {
    const uint64_t total = 5ull << 30;   // more than 32 bits of bytes
    EXPECT_EQ(progress_position(0, total), 0);
    EXPECT_EQ(progress_position(total / 2, total), PROGRESS_RANGE / 2);
    EXPECT_EQ(progress_position(total - 1, total), PROGRESS_RANGE - 1);
    EXPECT_EQ(progress_position(total, total), PROGRESS_RANGE);
    EXPECT_EQ(progress_position(0, 0), PROGRESS_RANGE) << "nothing to write is done at once";

    progress_begin(nullptr, total);   // no window: it only counts
    progress_advance(1u << 30);
    progress_advance(1u << 30);
    EXPECT_EQ(progress_done(), 2ull << 30);
    progress_end();
}

TEST(Telling, TheTimeLeftIsToldOnceItCanBeInSteps) {
    UiLanguage = UI_ENGLISH;
    const struct {
        DWORD elapsed_ms;
        uint64_t done, total;
        const char* english;
        const char* german;
    } cases[] = {
        {2999, 50, 100, "", ""},                      // too early to tell
        {10000, 0, 100, "", ""},                      // nothing written yet
        {10000, 100, 100, "", ""},                    // done
        {4000, 50, 100, "5 s left", "noch 5 s"},      // 4 s more, in steps of five
        {10000, 50, 100, "10 s left", "noch 10 s"},
        {10000, 10, 100, "2 min left", "noch 2 min"},  // 90 s: from here on in whole minutes
        {60000, 1, 1000, "999 min left", "noch 999 min"},
    };
    for (const auto& c : cases) {
        char text[48];
        UiLanguage = UI_ENGLISH;
        time_left_text(c.elapsed_ms, c.done, c.total, text, sizeof text);
        EXPECT_STREQ(text, c.english) << c.elapsed_ms << " ms, " << c.done << " of " << c.total;
        UiLanguage = UI_GERMAN;
        time_left_text(c.elapsed_ms, c.done, c.total, text, sizeof text);
        EXPECT_STREQ(text, c.german) << c.elapsed_ms << " ms, " << c.done << " of " << c.total;
    }
    UiLanguage = UI_NONE;
}

TEST(Telling, SizesReadAsAPersonReadsThem) {
    const struct {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 KB"},           {1, "1 KB"},           {1024, "1 KB"},         {1025, "2 KB"},
        {1023 * 1024, "1023 KB"}, {1024 * 1024, "1.0 MB"}, {48460595, "46.2 MB"}, {100 * 1048576 - 1, "100 MB"},
        {1536ull << 20, "1.5 GB"}, {5ull << 40, "5120 GB"},
    };
    for (const auto& c : cases) {
        char text[32];
        size_text(c.bytes, text, sizeof text);
        EXPECT_STREQ(text, c.text) << c.bytes;
    }
}

TEST(Telling, EveryOutcomeHasItsExitCode) {
    const struct {
        int result, exit;
    } cases[] = {
        {INSTALL_DONE, EXIT_INSTALLED},          {INSTALL_NO_FOLDER, EXIT_FOLDER_FAILED},
        {INSTALL_EXTRACT_FAILED, EXIT_FILE_FAILED}, {INSTALL_BAD_FOLDER, EXIT_FOLDER_FAILED},
        {INSTALL_NO_ARCHIVE, EXIT_NO_ARCHIVE},   {INSTALL_LOG_IS_INSTALLED, EXIT_BAD_COMMAND_LINE},
        {INSTALL_SHORTCUT_FAILED, EXIT_SHORTCUT_FAILED}, {INSTALL_LOG_NOT_OPENED, EXIT_BAD_COMMAND_LINE},
        {INSTALL_NOT_INSTALLED, EXIT_FOLDER_FAILED}, {INSTALL_NO_ROOM, 7},
        {INSTALL_CANCELLED, 8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(exit_code_of(c.result), c.exit) << c.result;
}

// The free room of a folder that does not exist yet is its nearest existing folder's drive's; a folder on no
// drive has none.
TEST(DriveRoom, TheFreeRoomIsAskedOfTheNearestFolderThatExists) {
    uint64_t free_bytes = 0;
    EXPECT_TRUE(drive_free_bytes(L"C:\\", &free_bytes));
    EXPECT_GT(free_bytes, 0u);
    uint64_t deeper = 0;
    EXPECT_TRUE(drive_free_bytes(L"C:\\no such folder\\nor this\\", &deeper));
    EXPECT_GT(deeper, 0u);
    for (const wchar_t* nowhere : {L"Q:\\no drive\\Ordavin", L"\\\\", L"relative", L"\\\\server"})
        EXPECT_FALSE(drive_free_bytes(nowhere, &free_bytes)) << wide_text::utf8(nowhere);
}

}  // namespace
