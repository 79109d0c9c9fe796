// Path helpers: the separator rules of each routine, and folder creation on real folders.
#include <gtest/gtest.h>
#include <windows.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <string>

#include "system/paths.h"
#include "tests/win/wide_text.h"
#include "tests/win/win_files.h"

namespace {

using wide_text::utf8;

struct EditCase {
    const wchar_t* input;
    const wchar_t* expected;
};

std::wstring apply(void (*edit)(wchar_t*), const wchar_t* input) {
    wchar_t buffer[PATH_SIZE];
    wcscpy(buffer, input);
    edit(buffer);
    return buffer;
}

// add_separator returns a status, which this wrapper drops so that it fits the void(wchar_t*)
// pointer type that apply takes.
void add_separator_default(wchar_t* path) { add_separator(path); }

TEST(PathEdits, AddSeparatorAppendsOnlyAMissingBackslash) {
    // An empty path gets no separator, and a trailing forward slash does not count as one, so
    // "C:\a/" still gains a backslash.
    const EditCase cases[] = {
        {L"", L""}, {L"C:", L"C:\\"}, {L"C:\\", L"C:\\"}, {L"abc", L"abc\\"}, {L"C:\\a/", L"C:\\a/\\"},
    };
    for (const EditCase& c : cases)
        EXPECT_EQ(apply(add_separator_default, c.input), c.expected) << "input '" << utf8(c.input) << "'";
}

TEST(PathEdits, AddSeparatorRefusesWhenTheBufferIsFull) {
    wchar_t buffer[PATH_SIZE + 8];
    // The '#' fill beyond PATH_SIZE acts as a sentinel, so any write past the 260 characters that
    // add_separator may use shows up at buffer[PATH_SIZE].
    wmemset(buffer, L'#', PATH_SIZE + 8);
    wmemset(buffer, L'a', PATH_SIZE - 1);
    buffer[PATH_SIZE - 1] = L'\0';  // 259 characters: no room for a backslash
    // A refusal returns 1 and leaves the text as it was.
    EXPECT_EQ(add_separator(buffer), 1);
    EXPECT_EQ(wcslen(buffer), (size_t)PATH_SIZE - 1);
    EXPECT_EQ(buffer[PATH_SIZE], L'#') << "nothing written past the 260-character buffer";

    // Cutting one character gives 258 'a': the backslash goes at index 258 and the terminator at
    // 259, which is the last slot.
    buffer[PATH_SIZE - 2] = L'\0';  // 258 characters: the backslash fits exactly
    EXPECT_EQ(add_separator(buffer), 0);
    EXPECT_EQ(wcslen(buffer), (size_t)PATH_SIZE - 1);
    EXPECT_EQ(buffer[PATH_SIZE - 2], L'\\');

    buffer[PATH_SIZE - 2] = L'\\';  // 259 characters ending in a backslash need no room
    EXPECT_EQ(add_separator(buffer), 0);
}

TEST(PathEdits, LastSeparatorCountsBothSeparators) {
    // The result is the 1-based position of the last backslash or slash, and 0 when there is none.
    // In "a/b\c" the backslash sits at index 3, so the result is 4.
    struct { const wchar_t* input; uint16_t expected; } cases[] = {
        {L"", 0}, {L"abc", 0}, {L"a\\b", 2}, {L"a/b\\c", 4}, {L"a\\", 2}, {L"\\", 1}, {L"a\\b/c", 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(last_separator(c.input), c.expected) << "input '" << utf8(c.input) << "'";
}

TEST(PathEdits, ParentDirCutsAtTheLastBackslashOnly) {
    // Only backslashes count, so "C:/a" gives an empty string. A cut with its backslash at index 2
    // keeps it: "ab\c" gives "ab\" just as "C:\a" gives "C:\". A single leading component such as
    // "\abc" leaves nothing.
    const EditCase cases[] = {
        {L"", L""}, {L"abc", L""}, {L"\\abc", L""}, {L"a\\b", L"a"}, {L"C:\\", L"C:\\"}, {L"C:\\a", L"C:\\"},
        {L"C:\\a\\b", L"C:\\a"}, {L"C:\\a\\", L"C:\\a"}, {L"ab\\c", L"ab\\"}, {L"C:/a", L""},
        {L"\\\\srv\\share", L"\\\\srv"},
    };
    for (const EditCase& c : cases)
        EXPECT_EQ(apply(parent_dir, c.input), c.expected) << "input '" << utf8(c.input) << "'";
}

TEST(PathEdits, StripLastComponentKeepsOnlyADriveRootSeparator) {
    // Unlike parent_dir, both separators count here. A separator is kept only after a drive colon:
    // "C:/a" gives "C:/", but "ab\c" gives "ab" and "/x" gives "".
    const EditCase cases[] = {
        {L"", L""}, {L"abc", L""}, {L"C:\\", L"C:\\"}, {L"C:\\a", L"C:\\"}, {L"C:/a", L"C:/"}, {L"ab\\c", L"ab"},
        {L"C:\\a\\", L"C:\\a"}, {L"/x", L""}, {L"C:\\ZUNO.exe", L"C:\\"},
        {L"C:\\Program Files\\ZUNO\\ZUNO.exe", L"C:\\Program Files\\ZUNO"},
    };
    for (const EditCase& c : cases)
        EXPECT_EQ(apply(strip_last_component, c.input), c.expected) << "input '" << utf8(c.input) << "'";
}

TEST(PathEdits, AppendTextRefusesWhatDoesNotFit) {
    // A size of 8 holds 7 characters plus the terminator. "abcdefg" fills it exactly and returns
    // 0, while one more character returns 1 and leaves the buffer unchanged.
    wchar_t buffer[8] = L"abc";
    EXPECT_EQ(append_text(buffer, 8, L"defg"), 0);
    EXPECT_STREQ(buffer, L"abcdefg");
    EXPECT_EQ(append_text(buffer, 8, L"h"), 1);
    EXPECT_STREQ(buffer, L"abcdefg");
}

// A fresh folder under the temporary folder, removed with everything below it.
struct ScratchDir {
    std::wstring path;
    ScratchDir() {
        path = wide_text::temp_folder() + L"ord_paths_" + wide_text::unique_suffix();
        CreateDirectoryW(path.c_str(), NULL);
    }
    ~ScratchDir() { win_files::remove_tree(utf8(path)); }  // an ASCII name: the same in any page
    std::wstring sub(const wchar_t* rest) const { return path + rest; }
};

// INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so it must be ruled out
// first or a missing path would count as a folder.
bool is_dir(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// CREATE_ALWAYS empties an existing file, and the call fails, returning false, when the parent
// folder is missing.
bool touch(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

// Cyrillic names, which no Western code page holds: "Папка" and "файл.txt".
const wchar_t kCyrillicFolder[] = L"\x041F\x0430\x043F\x043A\x0430";
const wchar_t kCyrillicFile[] = L"\x0444\x0430\x0439\x043B.txt";

// file_exists returns 0 for files and folders alike and 2 for a missing path, the empty path
// included. The Cyrillic cases need the wide-character calls all the way through.
TEST(FileExists, FilesAndFoldersAlikeEmptyPathMissing) {
    ScratchDir scratch;
    std::wstring file = scratch.sub(L"\\f.txt");
    ASSERT_TRUE(touch(file));
    std::wstring cyrillic_folder = scratch.sub(L"\\") + kCyrillicFolder;
    ASSERT_TRUE(CreateDirectoryW(cyrillic_folder.c_str(), NULL));
    std::wstring cyrillic_file = cyrillic_folder + L"\\" + kCyrillicFile;
    ASSERT_TRUE(touch(cyrillic_file));
    const struct {
        std::wstring path;
        int expected;
    } cases[] = {
        {scratch.path, 0},
        {file, 0},
        {cyrillic_folder, 0},
        {cyrillic_file, 0},
        {scratch.sub(L"\\none"), 2},
        {L"", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(file_exists(c.path.c_str()), c.expected) << utf8(c.path);
}

TEST(ExpandFullPath, JoinsRelativePathsToTheCurrentFolder) {
    ScratchDir scratch;
    wchar_t old_dir[PATH_SIZE];
    GetCurrentDirectoryW(PATH_SIZE, old_dir);
    // The process's current folder changes for this test, so it is put back before the check,
    // whatever the result.
    ASSERT_TRUE(SetCurrentDirectoryW(scratch.path.c_str()));
    wchar_t path[PATH_SIZE] = L"sub\\x";
    expand_full_path(path);
    SetCurrentDirectoryW(old_dir);
    EXPECT_EQ(std::wstring(path), scratch.sub(L"\\sub\\x"));
}

TEST(ExpandFullPath, LeavesAPathWhoseFullFormDoesNotFit) {
    wchar_t path[PATH_SIZE];
    wmemset(path, L'a', PATH_SIZE - 1);
    // 259 'a' with no folder in front is a relative name; joined to any current folder it passes
    // 259 characters, so the buffer must stay exactly as it was.
    path[PATH_SIZE - 1] = L'\0';  // relative: the full form is longer than 259 characters
    wchar_t before[PATH_SIZE];
    wmemcpy(before, path, PATH_SIZE);
    expand_full_path(path);
    EXPECT_STREQ(path, before);
}

TEST(MakeDirs, CreatesMissingParentsAndReportsEachFailure) {
    ScratchDir scratch;
    std::wstring chain = scratch.sub(L"\\a\\b\\c");
    // 0 means the folder and its missing parents were created. 2 covers an existing folder, a
    // drive root and a drive that is absent; Q: is taken to be one that is absent.
    EXPECT_EQ(make_dirs(chain.c_str()), 0);
    EXPECT_TRUE(is_dir(scratch.sub(L"\\a")));
    EXPECT_TRUE(is_dir(chain));

    EXPECT_EQ(make_dirs(chain.c_str()), 2) << "an existing folder is not created again";
    EXPECT_EQ(make_dirs(L"C:\\"), 2) << "a drive root is never created";
    EXPECT_EQ(make_dirs(L"Q:\\a"), 2) << "a drive that does not exist";
    EXPECT_FALSE(is_dir(L"Q:\\a"));

    // Slashes only: the parent has no backslash, so no parent is created.
    std::wstring slashes = scratch.sub(L"\\x");
    // Every backslash of the scratch path becomes a slash, so the whole path uses slashes only.
    for (wchar_t& ch : slashes)
        if (ch == L'\\')
            ch = L'/';
    slashes += L"/y/z";
    EXPECT_EQ(make_dirs(slashes.c_str()), 2);
    EXPECT_FALSE(is_dir(scratch.sub(L"\\x")));

    // A file where a parent should be: the parents "exist" but the folder cannot be made.
    std::wstring file = scratch.sub(L"\\file");
    ASSERT_TRUE(touch(file));
    // Only a nonzero result is required when a file stands where a parent folder would be.
    EXPECT_NE(make_dirs((file + L"\\d").c_str()), 0);
}

TEST(MakeDirs, RelativePathWithMissingShortParentGivesTwo) {
    ScratchDir scratch;
    wchar_t old_dir[PATH_SIZE];
    GetCurrentDirectoryW(PATH_SIZE, old_dir);
    ASSERT_TRUE(SetCurrentDirectoryW(scratch.path.c_str()));
    int result = make_dirs(L"ab\\cd");
    // is_dir takes "ab" relative to the scratch folder, so it has to run before the old current
    // folder is restored.
    bool created = is_dir(L"ab");
    SetCurrentDirectoryW(old_dir);
    EXPECT_EQ(result, 2);
    EXPECT_FALSE(created);
}

TEST(MakeDirs, TrailingBackslashGivesZeroWhenTheFolderIsCreated) {
    ScratchDir scratch;
    const std::wstring cyrillic = std::wstring(L"\\") + kCyrillicFolder;
    const struct {
        std::wstring path;      // below the scratch folder
        std::wstring created;   // what must exist afterwards
        const char* what;
    } cases[] = {
        {L"\\one\\", L"\\one", "missing folder, parent present"},
        {L"\\p\\q\\r\\", L"\\p\\q\\r", "missing parents"},
        {L"\\s\\\\t\\\\", L"\\s\\t", "doubled backslashes"},
        // Every folder named in a script no Western code page holds, parents made too.
        {cyrillic + cyrillic + L"\\\x0416\\", cyrillic + cyrillic + L"\\\x0416", "Cyrillic parents"},
    };
    for (const auto& c : cases) {
        // Each path ends in a backslash, and some also hold doubled ones; the folder named without
        // them must exist afterwards.
        EXPECT_EQ(make_dirs(scratch.sub(c.path.c_str()).c_str()), 0) << c.what;
        EXPECT_TRUE(is_dir(scratch.sub(c.created.c_str()))) << c.what;
    }
    // A folder that already exists still gives 2, even when written with a trailing backslash.
    EXPECT_EQ(make_dirs(scratch.sub(L"\\p\\q\\r\\").c_str()), 2) << "an existing folder, with its backslash";
}

TEST(MakeDirs, LongPathsAreRefusedOrCreatedWithoutOverrun) {
    ScratchDir scratch;
    std::wstring path = scratch.path;
    // This builds a chain of 11-character components past PATH_SIZE + 40, which is then cut to
    // PATH_SIZE + 20 characters, longer than any path buffer.
    while (path.size() < PATH_SIZE + 40)
        path += L"\\abcdefghij";
    path.resize(PATH_SIZE + 20);
    EXPECT_EQ(make_dirs(path.c_str()), 2) << "a text longer than a path buffer is refused";
    EXPECT_FALSE(is_dir(scratch.sub(L"\\abcdefghij")));

    // 246 characters is the longest folder CreateDirectory accepts (room for an 8.3 name).
    path.resize(246);
    path += L"\\";  // 247 with the trailing backslash
    EXPECT_EQ(make_dirs(path.c_str()), 0);
    // The trailing backslash is dropped so that is_dir checks the deepest folder itself.
    path.pop_back();
    EXPECT_TRUE(is_dir(path));
}

}  // namespace
