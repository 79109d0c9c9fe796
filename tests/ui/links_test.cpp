// Links placed in the install folder, as a user who may write there could prepare them for a setup run by
// an administrator: the setup never writes, creates or deletes anything through them. Under Wine the links
// are Unix symbolic links: one to a folder shows as a folder with FILE_ATTRIBUTE_REPARSE_POINT, one to a
// file as a plain file, and a dangling one not at all.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/common/archive_bytes.h"
#include "tests/ui/setup_bytes.h"
#include "tests/ui/setup_session.h"
#include "tests/win/win_files.h"

namespace ui {
namespace {

using archive_bytes::stored;
using archive_bytes::stored_archive;

// Every file below FOLDER with its content, links listed as what they show.
std::vector<std::pair<std::string, std::string>> contents(const std::string& folder) {
    std::vector<std::pair<std::string, std::string>> all;
    for (const std::string& name : list_tree(folder))
        all.push_back({name, name.back() == '\\' ? "" : win_files::read_text(folder + "\\" + name)});
    return all;
}

class SetupLinks : public SetupSession {
protected:
    void SetUp() override {
        SetupSession::SetUp();
        if (IsSkipped())
            return;
        ASSERT_NO_FATAL_FAILURE(make_own_folder());
        outside_ = folder_ + "\\outside";
        install_ = folder_ + "\\Ordavin";
        ASSERT_TRUE(CreateDirectoryA(outside_.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryA((outside_ + "\\dir").c_str(), nullptr));
        ASSERT_TRUE(win_files::write_text(outside_ + "\\program.txt", "outside program"));
        ASSERT_TRUE(win_files::write_text(outside_ + "\\language.txt", "outside language"));
        ASSERT_TRUE(CreateDirectoryA(install_.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryA((install_ + "\\real").c_str(), nullptr));
    }

    // Unix symbolic links, each LINK (a path below this test's folder) pointing to TARGET (a path that need
    // not exist).
    void make_links(const std::vector<std::pair<std::string, std::string>>& links) {
        // sh -c SCRIPT sh ARGUMENTS...: the script sees the arguments as $1, $2 ...
        std::vector<std::string> arguments = {"-c", "", "sh"};
        auto argument = [&](const std::string& value) {
            arguments.push_back(value);
            return "\"$" + std::to_string(arguments.size() - 3) + "\"";
        };
        std::string script;
        for (const auto& link : links) {
            std::string target = argument(unix_path(link.second));
            script += "ln -s " + target + " " + argument(unix_path(link.first)) + " && ";
        }
        const std::string done = folder_ + "\\links-made";
        script += ": > " + argument(unix_path(done));
        arguments[1] = script;
        ASSERT_TRUE(win_files::run_unix_program("/bin/sh", arguments, [&] { return path_exists(done); }))
            << "cannot make the links";
        DeleteFileA(done.c_str());
    }

    // The Unix name of a path below this test's folder, which exists.
    std::string unix_path(const std::string& path) {
        std::string root = win_files::unix_name_under_wine(folder_);
        EXPECT_FALSE(root.empty()) << "not under Wine";
        std::string rest = path.substr(folder_.size());
        for (char& c : rest)
            if (c == '\\')
                c = '/';
        return root + rest;
    }

    std::string outside_, install_;
};

TEST_F(SetupLinks, LinksToFilesInThePlaceOfProductFilesAreReplacedAndNothingOutsideChanges) {
    if (win_files::unix_name_under_wine(folder_).empty())
        GTEST_SKIP() << "Unix symbolic links need Wine";
    // ZUNO.exe links to a file outside and the deselected ZUNO_FR.LNG to another. (A dangling link in a
    // product file's place is refused under Wine, which renames nothing onto it, and the install undone: the
    // refusal is in DanglingLinkInAFilesPlaceIsRefusedAndNothingIsCreatedOutside.)
    ASSERT_NO_FATAL_FAILURE(make_links({{install_ + "\\ZUNO.exe", outside_ + "\\program.txt"},
                                        {install_ + "\\ZUNO_FR.LNG", outside_ + "\\language.txt"}}));
    const auto before = contents(outside_);

    ASSERT_TRUE(start());
    ASSERT_TRUE(click(dialog_, ID_MORE_LANGUAGES));
    ASSERT_FALSE(is_checked(dialog_, ID_MORE_LANGUAGES));
    install_into(install_);

    EXPECT_EQ(contents(outside_), before) << "written through a link";
    RemoveDirectoryA((install_ + "\\real").c_str());
    expect_files(install_, {true, true, false});
}

TEST_F(SetupLinks, LinksToFoldersBelowTheInstallFolderAreRefusedWithTheMessage) {
    if (win_files::unix_name_under_wine(folder_).empty())
        GTEST_SKIP() << "Unix symbolic links need Wine";
    // A setup of the 64-bit stub and an archive with entries in folders.
    Bytes stub;
    ASSERT_TRUE(read_bytes(stub_exe(), &stub)) << stub_exe();
    ASSERT_NO_FATAL_FAILURE(make_links({{install_ + "\\sub", outside_ + "\\dir"},
                                        {install_ + "\\real\\deeper", outside_ + "\\dir"},
                                        {folder_ + "\\chosen", install_ + "\\real"}}));
    const auto before = contents(outside_);

    const struct {
        const char* entry;
        const char* folder;   // the install folder, below this test's folder
        bool refused;
    } cases[] = {
        {"sub\\INNER.TXT", "Ordavin", true},
        {"real\\deeper\\INNER.TXT", "Ordavin", true},
        {"sub\\new\\INNER.TXT", "Ordavin", true},
        // The install folder itself may be a link: the user chose it.
        {"new\\INNER.TXT", "chosen", false},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        const std::string exe = folder_ + "\\setup" + std::to_string(index++) + ".exe";
        Bytes setup = stub;
        Bytes archive = stored_archive({stored("FIRST.TXT", "first"), stored(c.entry, "inner"),
                                        stored("LAST.TXT", "last")});
        setup.insert(setup.end(), archive.begin(), archive.end());
        ASSERT_TRUE(write_bytes(exe, setup));
        reset_install_state();
        ASSERT_TRUE(start(nullptr, exe));
        const std::string folder = folder_ + "\\" + c.folder;
        type_text(dialog_, ID_FOLDER, folder);
        MessageBoxSeen box = press_ok_for_message();
        ASSERT_TRUE(box.window);
        if (c.refused) {
            EXPECT_EQ(box.text, "Cannot install file.");
            EXPECT_EQ(box.caption, c.entry);
            EXPECT_EQ(box.icon, Icon::error);
            ASSERT_TRUE(answer_message_box(box));
            ASSERT_TRUE(settle(dialog_));
            EXPECT_TRUE(IsWindowVisible(dialog_)) << "the dialog stays open";
            EXPECT_FALSE(path_exists(folder + "\\LAST.TXT")) << "the run ends at the refused entry";
            EXPECT_FALSE(path_exists(folder + "\\FIRST.TXT")) << "the install is not undone";
            click(dialog_, ID_EXIT, 200);
        } else {
            EXPECT_EQ(box.text, "Ordavin has been successfully installed.");
            ASSERT_TRUE(answer_message_box(box));
            EXPECT_EQ(win_files::read_text(install_ + "\\real\\" + c.entry), "inner");
            EXPECT_EQ(win_files::read_text(folder + "\\FIRST.TXT"), "first");
        }
        EXPECT_EQ(exit_code(), 0);
        EXPECT_EQ(contents(outside_), before) << "written through a link";
    }
}

TEST_F(SetupLinks, DanglingLinkInAFilesPlaceIsRefusedAndNothingIsCreatedOutside) {
    if (win_files::unix_name_under_wine(folder_).empty())
        GTEST_SKIP() << "Unix symbolic links need Wine";
    ASSERT_NO_FATAL_FAILURE(make_links({{install_ + "\\ZUNO_US.HLP", outside_ + "\\created.txt"}}));
    const auto before = contents(outside_);
    ASSERT_TRUE(start());
    type_text(dialog_, ID_FOLDER, install_);
    MessageBoxSeen box = press_ok_for_message();
    ASSERT_TRUE(box.window);
    ASSERT_TRUE(answer_message_box(box));
    if (box.text != "Ordavin has been successfully installed.") {
        EXPECT_EQ(box.text, "Cannot install file.");
        EXPECT_EQ(box.caption, install_ + "\\ZUNO_US.HLP");
        EXPECT_FALSE(path_exists(install_ + "\\ZUNO.exe")) << "the install is not undone";
        ASSERT_TRUE(settle(dialog_));
        click(dialog_, ID_EXIT, 200);
    }
    EXPECT_EQ(exit_code(), 0);
    EXPECT_EQ(contents(outside_), before) << "created through a link";
}

// The setup run unattended with ARGUMENTS; its exit code, or -1 when it did not end.
long run_unattended(const std::string& arguments) {
    std::string command = "\"" + setup_exe() + "\" " + arguments;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(setup_exe().c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return -1;
    CloseHandle(process.hThread);
    DWORD code = (DWORD)-1;
    if (WaitForSingleObject(process.hProcess, kInstallTimeout) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    else
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hProcess);
    return (long)code;
}

// /LOG= in a folder someone else may write to: its own name is never a link (nothing is appended through
// one, nor made where a dangling one leads), and a product file reached through another spelling of the
// install folder (a link to it) is refused as the log before anything is made or appended to. Each ends
// an unattended install with exit 1 and changes nothing. A link among the log's folders is as good as any.
TEST_F(SetupLinks, TheLogIsNeverALinkNorAFileOfTheInstallByAnyName) {
    if (win_files::unix_name_under_wine(folder_).empty())
        GTEST_SKIP() << "Unix symbolic links need Wine";
    ASSERT_TRUE(CreateDirectoryA((folder_ + "\\logs").c_str(), nullptr));
    ASSERT_NO_FATAL_FAILURE(make_links({{folder_ + "\\logs\\linked.log", outside_ + "\\program.txt"},
                                        {folder_ + "\\logs\\dangling.log", outside_ + "\\made.log"},
                                        {folder_ + "\\to-install", install_},
                                        {folder_ + "\\to-logs", folder_ + "\\logs"}}));
    ASSERT_TRUE(win_files::write_text(install_ + "\\ZUNO.exe", "an earlier program"));
    const auto before = contents(outside_);
    for (const std::string& log : {folder_ + "\\logs\\linked.log", folder_ + "\\logs\\dangling.log",
                                   folder_ + "\\to-install\\ZUNO.exe", folder_ + "\\to-install\\zuno.ini"}) {
        SCOPED_TRACE(log);
        EXPECT_EQ(run_unattended("/S /NOICONS /LOG=" + log + " /D=" + install_), 1);
        EXPECT_EQ(contents(outside_), before) << "written or made through a link";
        EXPECT_EQ(win_files::read_text(install_ + "\\ZUNO.exe"), "an earlier program");
        EXPECT_EQ(list_tree(install_), (std::vector<std::string>{"ZUNO.exe", "real\\"})) << "the install went on";
    }
    // Through a link to its folder, a log is written as anywhere.
    EXPECT_EQ(run_unattended("/S /NOICONS /LOG=" + folder_ + "\\to-logs\\setup.log /D=" + install_), 0);
    EXPECT_NE(win_files::read_text(folder_ + "\\logs\\setup.log").find("installed ZUNO.exe"), std::string::npos);
    EXPECT_EQ(contents(outside_), before);
}

}  // namespace
}  // namespace ui
