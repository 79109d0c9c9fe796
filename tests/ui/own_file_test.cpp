// The setup's own file: read wherever it lies, and every way it can fail to carry an archive the setup can
// use ends with the message naming it, never in silence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ui/setup_bytes.h"
#include "tests/ui/setup_session.h"

namespace ui {
namespace {

class SetupOwnFile : public SetupSession {
protected:
    // Presses OK in a setup that cannot install and expects TEXT captioned with the setup's own path; the
    // dialog stays for another try, nothing is installed, and Exit then ends the setup with 0.
    void expect_refusal(const std::string& install, const std::string& caption, const char* text) {
        type_text(dialog_, ID_FOLDER, install);
        MessageBoxSeen box = press_ok_for_message();
        ASSERT_TRUE(box.window) << "the setup said nothing";
        EXPECT_EQ(box.text, text);
        EXPECT_EQ(box.caption, caption);
        EXPECT_EQ(box.icon, Icon::error);
        EXPECT_EQ(box.buttons.size(), 1u);
        ASSERT_TRUE(answer_message_box(box));
        ASSERT_TRUE(settle(dialog_));
        EXPECT_TRUE(IsWindowVisible(dialog_)) << "the dialog stays open";
        EXPECT_TRUE(list_files(install).empty()) << "installed from nothing";
        MessageBoxSeen more;
        EXPECT_FALSE(find_message_box(dialog_, &more)) << more.text;
        click(dialog_, ID_EXIT, 200);
        EXPECT_EQ(exit_code(), 0);
    }
};

TEST_F(SetupOwnFile, ASetupWithoutAnArchiveItCanUseSaysSoAndNamesItself) {
    Bytes stub, setup;
    ASSERT_TRUE(read_bytes(stub_exe(), &stub)) << stub_exe();
    ASSERT_TRUE(read_bytes(setup_exe(), &setup)) << setup_exe();
    ArchiveMap map;
    ASSERT_TRUE(map_archive(setup, &map)) << setup_exe();
    const size_t first = map.entries.front().header;

    Bytes newer = setup;   // made by an archiver of a later version: unpack version 2.9
    newer[first + AT_UNP_VER] = 29;
    reseal_header(newer, first);
    Bytes second_volume = setup;   // its first entry continues one of a previous volume
    second_volume[first + AT_HEAD_FLAGS] |= FILE_FLAG_SPLIT_BEFORE;
    reseal_header(second_volume, first);

    const struct {
        const char* what;
        const Bytes& bytes;
        const char* locale;
        const char* text;
    } cases[] = {
        {"the stub alone", stub, nullptr, "Cannot install file."},
        {"the stub alone, German", stub, "de_DE.UTF-8", "Kann nicht die Datei installieren."},
        {"the first entry needs a later version", newer, nullptr, "Cannot install file."},
        {"the first entry continues a previous volume", second_volume, nullptr, "Cannot install file."},
    };
    ASSERT_NO_FATAL_FAILURE(make_own_folder());
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = folder_ + "\\" + std::to_string(index++);
        ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
        const std::string exe = dir + "\\Setup.exe";
        ASSERT_TRUE(write_bytes(exe, c.bytes));
        reset_install_state();
        ASSERT_TRUE(start(c.locale, exe));
        expect_refusal(dir + "\\Ordavin", exe, c.text);
    }
}

// The setup in a folder whose name the system's ANSI code page cannot hold (Cyrillic on an English system):
// the ANSI name of its own file has '?' in its place, so the setup finds and reads its file through the
// wide-character calls. A message that names the file shows the name as the ANSI side can: with '?'.
TEST_F(SetupOwnFile, ASetupInAFolderOutsideTheCodePageInstalls) {
    ASSERT_NO_FATAL_FAILURE(make_own_folder());
    const std::wstring cyrillic = L"\x0417\x0430\x0433\x0440\x0443\x0437\x043A\x0438";   // "Загрузки"
    const std::wstring dir = wide_text(folder_) + L"\\" + cyrillic;
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
    const std::wstring exe = dir + L"\\Setup.exe";
    ASSERT_TRUE(CopyFileW(wide_text(setup_exe()).c_str(), exe.c_str(), TRUE));
    const std::wstring stub = dir + L"\\Stub-x64.exe";
    ASSERT_TRUE(CopyFileW(wide_text(stub_exe()).c_str(), stub.c_str(), TRUE));

    // The stub alone in that folder: its message names it with '?' for each Cyrillic letter.
    ASSERT_TRUE(start("en_US.UTF-8", stub));
    ASSERT_EQ(item_text(dialog_, ID_EXIT), "E&xit") << "not an English system";
    expect_refusal(folder_ + "\\stub", folder_ + "\\????????\\Stub-x64.exe", "Cannot install file.");

    reset_install_state();
    ASSERT_TRUE(start("en_US.UTF-8", exe));
    const std::string install = folder_ + "\\Ordavin";
    install_into(install);
    expect_files(install, {true, true, true});
}

}  // namespace
}  // namespace ui
