// The record of the chosen language in ZUNO.INI: [ZUNO] Language=.
#include "app_fixture.h"

#include <stdio.h>

#include "app/language_dialog.h"
#include "system/install_dir.h"

namespace {

class LanguageIni : public SetupDialogTest {
protected:
    void SetUp() override {
        SetupDialogTest::SetUp();
        char dir[MAX_PATH];
        GetTempPathA(MAX_PATH, dir);
        GetTempFileNameA(dir, "ini", 0, folder_);
        DeleteFileA(folder_);
        ASSERT_TRUE(CreateDirectoryA(folder_, nullptr));
        snprintf(path_, sizeof path_, "%s\\ZUNO.INI", folder_);
    }
    void TearDown() override {
        DeleteFileA(path_);
        RemoveDirectoryA(folder_);
        SetupDialogTest::TearDown();
    }
    // The record written as the install does, into the folder's ZUNO.INI.
    void write_ini() {
        wchar_t wide[MAX_PATH];
        MultiByteToWideChar(CP_ACP, 0, folder_, -1, wide, MAX_PATH);
        Placement placement;
        Recovery recovery;
        wchar_t records[MAX_PATH];
        ASSERT_TRUE(setup_records_folder(records));
        ASSERT_EQ(placement_begin(&placement, wide, records, &recovery), PLACE_OK);
        write_language_ini(&placement);
        EXPECT_EQ(placement_commit(&placement), PLACE_OK);
        placement_finish(&placement);
    }
    void write_file(const char* content) {
        FILE* f = fopen(path_, "wb");
        ASSERT_NE(f, nullptr);
        fputs(content, f);
        fclose(f);
    }
    // The value, or "<none>" when the key is missing.
    std::string value() {
        char text[64];
        GetPrivateProfileStringA("ZUNO", "Language", "<none>", text, sizeof text, path_);
        return text;
    }
    char folder_[MAX_PATH] = {}, path_[MAX_PATH] = {};
};

struct IniCase {
    const char* stored;  // null: no INI file at all
    int german, english, more;
    const char* expected;  // "<none>": the key is not there
};

const IniCase kIniCases[] = {
    // An old "GR" becomes "DE" at once, whatever follows it.
    {"GR", 1, 0, 0, "DE"},
    {"GR", 0, 1, 0, "US"},
    {"GR", 1, 1, 0, "DE"},
    {"GR", 0, 1, 1, "DE"},
    {"GRUEN", 0, 1, 1, "DE"},
    {"gr", 1, 1, 0, "gr"},  // only upper case is the old tag
    // The comparison is case-sensitive.
    {"de", 1, 0, 0, "DE"},
    {"de", 1, 1, 0, "de"},
    // A recorded language that is still selected stays.
    {"US", 1, 1, 1, "US"},
    {"DE", 1, 0, 0, "DE"},
    // One language selected: it is recorded; two or more with no match: nothing changes.
    {"FR", 0, 1, 0, "US"},
    {"FR", 1, 0, 1, "FR"},
    {"", 1, 0, 0, "DE"},
    {nullptr, 0, 1, 0, "US"},
    {nullptr, 1, 1, 0, "<none>"},
    {nullptr, 1, 1, 1, "<none>"},
    // A value longer than the 15 characters read is compared by its first 15 and must not overrun.
    {"USUSUSUSUSUSUSUSUSUSUSUSUSUSUSUSUSUS", 0, 1, 0, "US"},
};

TEST_F(LanguageIni, RecordsTheChosenLanguageByItsRules) {
    for (const IniCase& c : kIniCases) {
        SCOPED_TRACE(testing::Message() << (c.stored ? c.stored : "(no file)") << " " << c.german << c.english
                                        << c.more);
        DeleteFileA(path_);
        if (c.stored)
            write_file((std::string("[ZUNO]\r\nLanguage=") + c.stored + "\r\n").c_str());
        select_rows(c.german, c.english, c.more);
        write_ini();
        EXPECT_EQ(value(), c.expected);
    }
}

TEST_F(LanguageIni, NothingToWriteCreatesNoFile) {
    select_rows(1, 1, 0);
    write_ini();
    EXPECT_EQ(GetFileAttributesA(path_), INVALID_FILE_ATTRIBUTES);
}

TEST_F(LanguageIni, OtherKeysAndSectionsStay) {
    write_file("[Other]\r\nLanguage=XX\r\n[ZUNO]\r\nWindow=1\r\nLanguage=GR\r\n");
    select_rows(0, 1, 0);
    write_ini();
    EXPECT_EQ(value(), "US");
    char text[16];
    GetPrivateProfileStringA("Other", "Language", "", text, sizeof text, path_);
    EXPECT_STREQ(text, "XX");
    GetPrivateProfileStringA("ZUNO", "Window", "", text, sizeof text, path_);
    EXPECT_STREQ(text, "1");
}

// Only a plain file with one name gives its values to the new INI: a second name may be any file of the
// system, which would be copied into the folder. The name gets a new file of its own either way.
TEST_F(LanguageIni, ASecondNameIsReplacedNotReadOrWritten) {
    char outside[MAX_PATH];
    snprintf(outside, sizeof outside, "%s.outside", folder_);
    FILE* f = fopen(outside, "wb");
    ASSERT_NE(f, nullptr);
    fputs("[ZUNO]\r\nSecret=1\r\nLanguage=FR\r\n", f);
    fclose(f);
    ASSERT_TRUE(CreateHardLinkA(path_, outside, nullptr));
    select_rows(0, 1, 0);
    write_ini();
    EXPECT_EQ(value(), "US");
    char text[16];
    GetPrivateProfileStringA("ZUNO", "Secret", "<none>", text, sizeof text, path_);
    EXPECT_STREQ(text, "<none>");
    GetPrivateProfileStringA("ZUNO", "Language", "", text, sizeof text, outside);
    EXPECT_STREQ(text, "FR");
    DeleteFileA(outside);
}

TEST_F(LanguageIni, AFileTooLargeToReadStaysAsItIs) {
    std::string large = "[ZUNO]\r\nLanguage=FR\r\n" + std::string(70 * 1024, ';');
    write_file(large.c_str());
    select_rows(0, 1, 0);
    write_ini();
    EXPECT_EQ(value(), "FR");
}

}  // namespace
