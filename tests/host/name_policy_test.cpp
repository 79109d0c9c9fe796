// The one name policy, seen from both ends: what mksetup build accepts, the setup's driver installs, and
// what the driver refuses, the builder refuses first, for the same reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/name_policy.h"
#include "tests/common/archive_bytes.h"
#include "tests/common/memory_extract.h"
#include "tools/name_rules.h"

namespace {

std::vector<std::string> split_parts(const std::string& name) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : name) {
        if (c == '\\') {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

struct NameCase {
    std::string name;   // archive form
    int reason;         // NAME_ACCEPTED or why both refuse it
};

std::vector<NameCase> name_cases() {
    return {
        {"ZUNO.EXE", NAME_ACCEPTED},
        {"DOC\\EN\\README.TXT", NAME_ACCEPTED},
        {"sub\\..\\inside.txt", NAME_ACCEPTED},
        {".\\here.txt", NAME_ACCEPTED},
        {"CONSOLE.TXT", NAME_ACCEPTED},
        {"COM10", NAME_ACCEPTED},
        {"LPT", NAME_ACCEPTED},
        {"nul_x.txt", NAME_ACCEPTED},
        {"a b.txt", NAME_ACCEPTED},
        {".hidden", NAME_ACCEPTED},
        {std::string(LONGEST_PORTABLE_NAME, 'n'), NAME_ACCEPTED},
        {std::string(LONGEST_PORTABLE_NAME + 1, 'n'), NAME_TOO_LONG},
        {std::string(240, 'n'), NAME_TOO_LONG},
        {std::string(LONGEST_PORTABLE_FOLDER, 'd') + "\\x", NAME_ACCEPTED},
        {std::string(LONGEST_PORTABLE_FOLDER + 1, 'd') + "\\x", NAME_FOLDER_TOO_LONG},
        {"a\\" + std::string(LONGEST_PORTABLE_FOLDER - 1, 'd') + "\\x.txt", NAME_FOLDER_TOO_LONG},
        {"COM0.txt", NAME_DEVICE},
        {"LPT0.dll", NAME_DEVICE},
        {"com9", NAME_DEVICE},
        {"CON", NAME_DEVICE},
        {"prn.log", NAME_DEVICE},
        {"AUX .txt", NAME_DEVICE},
        {"sub\\nul.tar.gz", NAME_DEVICE},
        {"conin$", NAME_DEVICE},
        {"CONOUT$.txt", NAME_DEVICE},
        {"..\\x", NAME_CLIMBS_OUT},
        {"a\\..\\..\\x", NAME_CLIMBS_OUT},
        {"sub\\..", NAME_DOTS_ONLY},
        {"...", NAME_DOTS_ONLY},
        {"sub\\. .\\x", NAME_DOTS_ONLY},
        {"name.", NAME_TRAILING_DOT},
        {"folder \\x.txt", NAME_TRAILING_DOT},
        {"x:stream", NAME_COLON},
        {"C:\\x", NAME_COLON},
        {"what?.txt", NAME_RESERVED_CHAR},
        {"x|y\\file.txt", NAME_RESERVED_CHAR},
        {"a<b", NAME_RESERVED_CHAR},
        {"bell\x07.txt", NAME_CONTROL},
        {"tab\tname", NAME_CONTROL},
        {"\\x", NAME_ABSOLUTE},
        {"sub\\", NAME_EMPTY},
    };
}

TEST(NamePolicy, BuilderAndDriverAgreeOnEveryName) {
    for (const NameCase& c : name_cases()) {
        SCOPED_TRACE(c.name.substr(0, 40));
        // The builder, on the file's path below the product folder.
        std::string archive_name;
        std::string why = build_name_problem(split_parts(c.name), CODEPAGE_ASCII, &archive_name);
        if (c.reason == NAME_ACCEPTED) {
            EXPECT_EQ(why, "");
            EXPECT_EQ(archive_name, c.name);
        } else if (c.reason == NAME_TOO_LONG) {
            EXPECT_NE(why.find("at most 231"), std::string::npos) << why;
        } else if (c.reason == NAME_FOLDER_TOO_LONG) {
            EXPECT_NE(why.find("at most 219"), std::string::npos) << why;
        } else {
            EXPECT_NE(why.find(name_reason_text(c.reason)), std::string::npos) << why;
        }

        // The setup's driver, between two good entries, under the longest default folder.
        archive_bytes::Bytes archive = archive_bytes::stored_archive(
            {archive_bytes::stored("first.txt", "1"), archive_bytes::stored(c.name, "2"),
             archive_bytes::stored("last.txt", "3")});
        memory_extract::Run run = memory_extract::extract(archive);
        ASSERT_EQ(run.entries.size(), 3u);
        const memory_extract::Entry& e = run.entries[1];
        EXPECT_EQ(e.name_reason, c.reason);
        EXPECT_EQ(e.kept, c.reason == NAME_ACCEPTED);
        EXPECT_EQ(e.problems, c.reason == NAME_ACCEPTED ? 0u : (uint32_t)PROBLEM_NAME);
        EXPECT_TRUE(run.entries[0].kept && run.entries[2].kept);
    }
}

// The folder's length counts: the setup refuses a path of more than 259 characters in any folder, and a
// folder path of more than 247.
TEST(NamePolicy, PathLengthFollowsTheFolder) {
    std::string name(200, 'n');
    EXPECT_EQ(check_entry_name(name.c_str(), 59), NAME_ACCEPTED);
    EXPECT_EQ(check_entry_name(name.c_str(), 60), NAME_TOO_LONG);
    EXPECT_EQ(check_entry_name("x", MAX_PATH_CHARS), NAME_TOO_LONG);
    // Windows makes no folder of more than 247 characters, whatever room the file name would leave.
    std::string deep = std::string(150, 'd') + "/x";
    EXPECT_EQ(check_entry_name(deep.c_str(), 97), NAME_ACCEPTED);
    EXPECT_EQ(check_entry_name(deep.c_str(), 98), NAME_FOLDER_TOO_LONG);
}

// Names from Linux: UTF-8 turns into Windows-1252 on request, and nothing else does.
TEST(NameRules, NamesOutsideAsciiNeedACodePage) {
    struct Case {
        std::string part;
        int codepage;
        const char* result;   // null: refused
        const char* says;
    } cases[] = {
        {"plain.txt", CODEPAGE_ASCII, "plain.txt", ""},
        {"Gr\xC3\xB6\xC3\x9F" "e.txt", CODEPAGE_ASCII, nullptr, "outside ASCII"},
        {"Gr\xC3\xB6\xC3\x9F" "e.txt", CODEPAGE_1252, "Gr\xF6\xDF" "e.txt", ""},
        {"\xE2\x82\xAC \xC5\xA0", CODEPAGE_1252, "\x80 \x8A", ""},  // euro sign and S caron: 0x80..0x9F
        {"\xE6\x97\xA5.txt", CODEPAGE_1252, nullptr, "U+65E5"},
        {"bad\xC3", CODEPAGE_1252, nullptr, "not valid UTF-8"},
        {"\xC0\xAF", CODEPAGE_1252, nullptr, "not valid UTF-8"},  // an overlong '/'
        {"a\\b", CODEPAGE_1252, nullptr, "backslash"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part);
        std::string result, why;
        bool ok = archive_part_name(c.part, c.codepage, &result, &why);
        EXPECT_EQ(ok, c.result != nullptr) << why;
        if (c.result)
            EXPECT_EQ(result, c.result);
        else
            EXPECT_NE(why.find(c.says), std::string::npos) << why;
    }
}

TEST(NameRules, NamesThatAreOneFileOnWindowsMeet) {
    struct Case {
        std::vector<std::string> names;
        int codepage;
        std::string meets;  // what the last name meets, "" for nothing
    } cases[] = {
        {{"a.txt", "A.TXT"}, CODEPAGE_ASCII, "a.txt"},
        {{"Dir\\x", "dir\\X"}, CODEPAGE_ASCII, "Dir\\x"},
        {{"Dir\\a", "dir\\b"}, CODEPAGE_ASCII, ""},       // one folder on Windows, two files in it
        {{"a", "A\\b"}, CODEPAGE_ASCII, "a"},             // a file where a folder is to be
        {{"A\\b", "a"}, CODEPAGE_ASCII, "A\\"},
        {{"\xC4.txt", "\xE4.txt"}, CODEPAGE_1252, "\xC4.txt"},
        {{"\xC4.txt", "\xE4.txt"}, CODEPAGE_ASCII, ""},
        {{"x.txt", "y.txt"}, CODEPAGE_ASCII, ""},
    };
    for (const Case& c : cases) {
        NameIndex index;
        index.codepage = c.codepage;
        std::string met;
        for (const std::string& name : c.names)
            met = index.add(name);
        EXPECT_EQ(met, c.meets) << c.names.back();
    }
}

}  // namespace
