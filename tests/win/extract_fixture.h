// What the tests of the extraction driver share: solid archives made by our compressor, and a fixture that
// runs extract_archive on a setup file in a scratch folder, as the dialog does.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "app/install_sink.h"
#include "app/languages.h"
#include "archive/extract.h"
#include "system/install_dir.h"
#include "system/paths.h"
#include "tests/common/archive_bytes.h"
#include "tests/win/msgbox_watcher.h"
#include "tests/win/saved_languages.h"
#include "tests/win/win_files.h"
#include "tools/archive_writer.h"

struct NamedFile {
    std::string name;
    std::string data;
};

// A solid archive of FILES made by our compressor, every file stamped 2004-06-09 12:00 with the archive bit.
inline archive_bytes::Bytes compressed_archive(const std::vector<NamedFile>& files) {
    std::vector<ArchiveInput> inputs;
    for (const NamedFile& f : files)
        inputs.push_back({f.name, archive_bytes::Bytes(f.data.begin(), f.data.end()), archive_bytes::kJune9Noon,
                          ATTR_ARCHIVE});
    archive_bytes::Bytes archive;
    std::string error;
    EXPECT_EQ(build_archive(inputs, CompressOptions(), &archive, nullptr, &error), 0) << error;
    return archive;
}

// A scratch folder holding the install folder dest_ and the setup file setup_, a hidden owner window with
// label 107 (where the driver shows each entry's name), and the language state put back afterwards. Every
// test starts with all packages selected and English texts.
class ExtractFixture : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 3; i++)
            language_table[i].selected = 1;
        UiLanguage = 1;

        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        static int counter = 0;
        root_ = std::string(temp) + "ordavin-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "-" +
                std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
        win_files::remove_tree(root_);
        dest_ = root_ + "\\dest";
        setup_ = root_ + "\\setup.bin";
        ASSERT_TRUE(CreateDirectoryA(root_.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryA(dest_.c_str(), nullptr));

        owner_ = CreateWindowExA(0, "STATIC", "owner", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                                 nullptr);
        label_ = CreateWindowExA(0, "STATIC", "", WS_CHILD, 0, 0, 100, 20, owner_, (HMENU)107, nullptr, nullptr);
        ASSERT_TRUE(owner_ && label_);
    }

    void TearDown() override {
        DestroyWindow(owner_);
        win_files::remove_tree(root_);
    }

    // Empties the install folder; false when it cannot be made again.
    bool renew_dest() {
        win_files::remove_tree(dest_);
        return CreateDirectoryA(dest_.c_str(), nullptr) != 0;
    }

    // What extract_into returns when the folder cannot take an install at all (the setup tells it as a
    // folder's failure before it reads its archive).
    static constexpr int kPlacementRefused = -1;

    // The driver on the setup file ARCHIVE_PATH, installing into FOLDER (made when missing, as the install
    // does); installed_kib_ gets what it reports.
    int extract_into(const std::string& archive_path, const std::string& folder) {
        wchar_t wide[PATH_SIZE];
        if (!MultiByteToWideChar(CP_ACP, 0, archive_path.c_str(), -1, wide, PATH_SIZE))
            wide[0] = L'\0';
        InstallReporting told = {owner_, nullptr};
        ExtractSummary summary = {};
        // As the install does: the folder's placement begun, committed after a run that went well. The
        // driver adds a backslash to the folder in place: one character more than a path.
        wchar_t wide_folder[PATH_SIZE + 1];
        if (!MultiByteToWideChar(CP_ACP, 0, folder.c_str(), -1, wide_folder, PATH_SIZE))
            wide_folder[0] = L'\0';
        CreateDirectoryW(wide_folder, nullptr);
        Placement placement;
        Recovery recovery;
        wchar_t records[PATH_SIZE];
        if (!setup_records_folder(records) || placement_begin(&placement, wide_folder, records, &recovery) != PLACE_OK)
            return kPlacementRefused;
        const ExtractChoice every_chosen_file = {nullptr, 0, nullptr};
        int result = extract_archive(&told, wide, wide_folder, &placement, &every_chosen_file, &summary);
        if (result == 0) {
            EXPECT_EQ(placement_commit(&placement), PLACE_OK);
            placement_finish(&placement);
        }
        installed_kib_ = summary.installed_kib;
        return result;
    }

    SavedLanguages saved_languages_;
    MsgBoxWatcher watcher_;
    std::string root_, dest_, setup_;
    HWND owner_ = nullptr, label_ = nullptr;
    unsigned long installed_kib_ = 0;
};
