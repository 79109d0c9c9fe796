/*
 * Holds the helpers and the SetupSession fixture shared by the setup scenarios. The paths of the
 * setup, its product files and its stub follow the width setup_width reports, and expected_files
 * derives the names an install should write from the product folder. SetUp skips when the build is
 * missing, ends any leftover setup dialog, resets the install state and removes this test's
 * folder. So make_own_folder, start and the install helpers can only follow it. expect_files then
 * compares an installed folder, and its ZUNO.FILES record, with the product folder.
 */
#include "tests/ui/setup_session.h"

#include <ctype.h>
#include <stdio.h>

#include <sstream>

#include "tests/ui/setup_bytes.h"
#include "tests/win/win_files.h"

namespace ui {

namespace {
const char kTestsRoot[] = "C:\\ordavin-ui";   // every test's own folder lies below it
}  // namespace

std::string setup_exe() {
    // The same 32/64 choice is made in product_dir and stub_exe, so all three always name files of
    // one width.
    return windows_path(setup_width() == 32 ? ORDAVIN_SETUP_EXE32 : ORDAVIN_SETUP_EXE);
}

std::string product_dir() {
    return windows_path(setup_width() == 32 ? ORDAVIN_PRODUCT_DIR32 : ORDAVIN_PRODUCT_DIR);
}

std::string stub_exe() {
    return windows_path(setup_width() == 32 ? ORDAVIN_STUB32 : ORDAVIN_STUB64);
}

bool write_big_setup(const std::string& path, std::map<std::string, uint64_t>* sizes, std::string* why) {
    const std::string archive = windows_path(ORDAVIN_BIG_ARCHIVE);
    if (!path_exists(archive)) {
        *why = "the large product is not packed (" + archive + ", target big_archive)";
        return false;
    }
    sizes->clear();
    // Each listing line is a name and a size; a missing or empty listing leaves *SIZES empty,
    // which is reported as a read failure below.
    FILE* listing = fopen(windows_path(ORDAVIN_BIG_LISTING).c_str(), "r");
    char name[256];
    unsigned long long size = 0;
    while (listing && fscanf(listing, "%255s %llu", name, &size) == 2)
        (*sizes)[name] = size;
    if (listing)
        fclose(listing);
    Bytes setup, bytes;
    if (sizes->empty() || !read_bytes(stub_exe(), &setup) || !read_bytes(archive, &bytes)) {
        *why = "cannot read the stub, the large product or its listing " ORDAVIN_BIG_LISTING;
        return false;
    }
    // The big setup is the stub's bytes with the whole archive appended after them.
    setup.insert(setup.end(), bytes.begin(), bytes.end());
    bytes = Bytes();
    if (!write_bytes(path, setup)) {
        *why = "cannot write " + path;
        return false;
    }
    return true;
}

std::string upper(std::string s) {
    for (char& c : s)
        c = char(toupper(static_cast<unsigned char>(c)));
    return s;
}

std::set<std::string> expected_files(const Languages& chosen) {
    std::set<std::string> names;
    for (const FileInfo& f : list_files(product_dir())) {
        std::string name = upper(f.name);
        bool wanted = true;
        // "ZUNO_DE.HLP" passes the test (longer than 7, prefix ZUNO_, '.' at index 7) and gives
        // tag "DE", so Deutsch decides it; "ZUNO_FR.HLP" falls to the additional languages;
        // "ZUNO.EXE" fails the prefix and is always wanted.
        if (name.size() > 7 && name.compare(0, 5, "ZUNO_") == 0 && name[7] == '.') {
            std::string tag = name.substr(5, 2);
            wanted = tag == "DE" ? chosen.deutsch : tag == "US" ? chosen.english : chosen.more;
        }
        if (wanted)
            names.insert(name);
    }
    return names;
}

void SetupSession::SetUp() {
    if (!path_exists(setup_exe()))
        GTEST_SKIP() << "the demo setup is not built yet (" << setup_exe() << ")";
    if (list_files(product_dir()).empty())
        GTEST_SKIP() << "the sample product files are missing (" << product_dir() << ")";
    // A dialog left by an earlier test is ended before the install state is reset, so it cannot
    // write anything afterwards.
    end_processes_with_window(kDialogClass, kSetupTitle);
    reset_install_state();
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // For example C:\ordavin-ui\Silent.InstallsWhatTheDialog...; removing it here is what lets
    // make_own_folder create it fresh.
    folder_ = std::string(kTestsRoot) + "\\" + test->test_suite_name() + "." + test->name();
    ASSERT_TRUE(remove_tree(folder_)) << folder_;
    ASSERT_TRUE(remove_tree(first_install_folder())) << first_install_folder();
}

void SetupSession::TearDown() {
    // A negative result from the zero-wait check is taken as still running, so the process is
    // ended before its handles close.
    if (process_.handle && wait_for_exit(process_, 0) < 0)
        TerminateProcess(process_.handle, 1);
    close_process(process_);
    end_processes_with_window(kDialogClass, kSetupTitle);
}

HWND SetupSession::start(const char* locale, const std::string& exe) {
    return start(locale, wide_text(exe.empty() ? setup_exe() : exe));
}

HWND SetupSession::start(const char* locale, const std::wstring& exe, const std::string& arguments) {
    // Any process of an earlier start is closed first, so process_ only ever refers to the newest
    // setup.
    close_process(process_);
    std::string error;
    if (!start_program(exe, locale, &process_, &error, wide_text(arguments))) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    dialog_ = wait_for_window(process_.pid, kDialogClass, kSetupTitle, kStartTimeout);
    if (!dialog_) {
        ADD_FAILURE() << "no dialog titled \"" << kSetupTitle << "\" appeared";
        return nullptr;
    }
    attach_to_window(dialog_, &process_);
    settle(dialog_);
    return dialog_;
}

MessageBoxSeen SetupSession::press_ok_for_message() {
    MessageBoxSeen box;
    DWORD begin = GetTickCount();
    click(dialog_, ID_OK, 200);
    EXPECT_TRUE(wait_for_message_box(dialog_, kInstallTimeout, &box)) << "no message box after OK";
    // The time runs from before the click to the message box, so it covers the whole install.
    install_ms_ = GetTickCount() - begin;
    return box;
}

void SetupSession::install_expecting_success() {
    MessageBoxSeen box = press_ok_for_message();
    ASSERT_TRUE(box.window);
    EXPECT_EQ(box.text, "Ordavin has been successfully installed.");
    EXPECT_EQ(box.caption, "  Setup ");
    EXPECT_EQ(box.icon, Icon::information);
    EXPECT_EQ(box.buttons.size(), 1u);
    // While the message shows, the progress line has taken the place of the two option boxes.
    EXPECT_FALSE(is_visible(dialog_, ID_START_MENU));
    EXPECT_FALSE(is_visible(dialog_, ID_DESKTOP_ICON));
    EXPECT_TRUE(is_visible(dialog_, ID_PROGRESS));
    EXPECT_EQ(item_text(dialog_, ID_PROGRESS), "");
    ASSERT_TRUE(answer_message_box(box));
    EXPECT_EQ(exit_code(), 0);
    printf("[ install took %.2f s under Wine ]\n", install_ms_ / 1000.0);
}

void SetupSession::install_into(const std::string& folder) {
    type_text(dialog_, ID_FOLDER, folder);
    ASSERT_EQ(item_text(dialog_, ID_FOLDER), folder);
    install_expecting_success();
}

long SetupSession::exit_code() {
    // Waits at most 30 seconds and passes wait_for_exit's result on.
    return wait_for_exit(process_, 30000);
}

void SetupSession::make_own_folder() {
    // The root may already exist from other tests, but the test's folder must not: a second call
    // in one test, or make_blocker after make_own_folder, fails here.
    ASSERT_TRUE(CreateDirectoryA(kTestsRoot, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) << kTestsRoot;
    ASSERT_TRUE(CreateDirectoryA(folder_.c_str(), nullptr)) << folder_;
}

void SetupSession::make_blocker(std::string* path) {
    ASSERT_NO_FATAL_FAILURE(make_own_folder());
    *path = folder_ + "\\blocker";
    // CREATE_NEW fails if the name exists; the handle is closed at once, leaving an empty file.
    HANDLE h = CreateFileA(path->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << *path;
    CloseHandle(h);
}

void SetupSession::expect_files(const std::string& folder, const Languages& chosen) {
    std::set<std::string> expected = expected_files(chosen);
    std::set<std::string> found;
    for (const FileInfo& f : list_files(folder)) {
        std::string name = upper(f.name);
        if (name == "ZUNO.INI" && !expected.count(name))
            continue;   // the INI record may create it
        if (name == "ZUNO.FILES") {
            // The install's record: every product file it put in place, with its size.
            std::set<std::string> recorded;
            std::istringstream lines(win_files::read_text(folder + "\\" + f.name));
            std::string line;
            EXPECT_TRUE(std::getline(lines, line) && line == "ordavin install record 1") << line;
            while (std::getline(lines, line)) {
                if (line.compare(0, 5, "file\t") != 0)
                    continue;
                // For "file\t1024\tX\tZUNO.EXE" the first tab after index 5 is at 9 and the next
                // at 11, so the name starts at 12 and the size is "1024".
                const size_t name_at = line.find('\t', line.find('\t', 5) + 1) + 1;
                FileInfo sample;
                const std::string file = line.substr(name_at);
                EXPECT_TRUE(file_info(product_dir() + "\\" + file, &sample) &&
                            std::to_string(sample.size) == line.substr(5, line.find('\t', 5) - 5))
                    << "the record's " << line;
                recorded.insert(upper(file));
            }
            std::set<std::string> product = expected;
            // The record lists only product files, so the expected ZUNO.INI is left out of the
            // comparison.
            product.erase("ZUNO.INI");
            EXPECT_EQ(recorded, product) << "the record of " << folder;
            continue;
        }
        found.insert(name);
        FileInfo sample;
        if (!file_info(product_dir() + "\\" + f.name, &sample)) {
            ADD_FAILURE() << f.name << " is not a product file";
            continue;
        }
        if (name == "ZUNO.INI")
            continue;   // the install writes its language record into it
        EXPECT_EQ(f.size, sample.size) << f.name;
        EXPECT_EQ(f.crc, sample.crc) << f.name;
        EXPECT_EQ(f.attributes, DWORD(FILE_ATTRIBUTE_ARCHIVE)) << f.name;
        // The archive keeps MS-DOS times: local time in steps of two seconds.
        ULARGE_INTEGER a, b;
        a.LowPart = f.write_time.dwLowDateTime;
        a.HighPart = f.write_time.dwHighDateTime;
        b.LowPart = sample.write_time.dwLowDateTime;
        b.HighPart = sample.write_time.dwHighDateTime;
        // FILETIME counts 100 ns steps, so dividing by 10^7 gives seconds; the unsigned difference
        // cast to signed is negative when the installed file is older.
        long long diff = (long long)(a.QuadPart - b.QuadPart) / 10000000;
        EXPECT_LE(diff < 0 ? -diff : diff, 2)
            << f.name << " written " << format_file_time(f.write_time) << ", product file "
            << format_file_time(sample.write_time);
    }
    // ZUNO.FILES and an unexpected ZUNO.INI never enter found, so any other extra or missing name
    // shows here.
    EXPECT_EQ(found, expected) << "in " << folder;
}

}  // namespace ui
