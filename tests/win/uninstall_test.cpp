// The uninstall entry: what the system's list of installed software reads from it, REG_SZ values without
// terminators, the size only when it is known, and a key whose class is set only once.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>

#include "app/product.h"
#include "registry_sandbox.h"
#include "system/uninstall.h"
#include "tests/win/wide_text.h"

namespace {

// The uninstall entry's key below HKEY_LOCAL_MACHINE, which the fixture's sandbox redirects; each
// test reads back what register_uninstall wrote at this path.
const char entry_key[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ordavin";

// One value as read back; type becomes REG_NONE when a REG_DWORD cannot be read as exactly four
// bytes, so the tests' type checks fail instead of passing with a stale number.
struct StoredValue {
    DWORD type = 0;
    std::wstring text;  // REG_SZ: as stored (read wide), minus the terminator the registry adds by itself
    DWORD number = 0;   // REG_DWORD
};

// found stays false when the key cannot be opened, and then key_class and values stay empty;
// values is keyed by name so tests can look one up and count them all.
struct Entry {
    bool found = false;
    std::wstring key_class;
    std::map<std::wstring, StoredValue> values;
};

// Enumerates values by index until RegEnumValueW stops succeeding, reads REG_SZ through the
// sandbox helper and REG_DWORD through the open handle, and keeps only the type of any other kind.
Entry read_entry() {
    Entry entry;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, entry_key, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return entry;
    entry.found = true;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        // name_size is in characters and is reset on each pass because RegEnumValueW overwrites
        // it; a name longer than 255 characters makes the call fail, which also ends the listing.
        DWORD name_size = sizeof name / sizeof name[0], type = 0;
        if (RegEnumValueW(key, i, name, &name_size, NULL, &type, NULL, NULL) != ERROR_SUCCESS)
            break;
        // operator[] creates the map entry, so a value of any type counts in values.size().
        StoredValue& value = entry.values[name];
        value.type = type;
        if (type == REG_SZ) {
            DWORD length = 0;
            // The text is read again by path through the sandbox helper, and only the terminator
            // the registry adds is dropped, so a value written with its own terminator fails the
            // equality checks.
            RegistrySandbox::read_stored(HKEY_LOCAL_MACHINE, entry_key, name, &value.type, &length, &value.text);
            value.text = RegistrySandbox::without_added_terminator(value.text);
        } else if (type == REG_DWORD) {
            DWORD size = sizeof value.number;
            // A failed read or a size other than four bytes marks the value REG_NONE.
            if (RegQueryValueExW(key, name, NULL, NULL, reinterpret_cast<BYTE*>(&value.number), &size) !=
                    ERROR_SUCCESS ||
                size != sizeof value.number)
                value.type = REG_NONE;
        }
    }
    RegCloseKey(key);
    // The class is read by path after the handle is closed; it is the one given when the key was
    // first created.
    entry.key_class = RegistrySandbox::key_class(HKEY_LOCAL_MACHINE, entry_key);
    return entry;
}

// The blank in "Program Files" is what makes the quoting of UninstallString visible; a size_kib of
// 0 means the size is not known.
UninstallInfo program_files_install(unsigned long size_kib) {
    UninstallInfo info = {kProductName, kProductVersion, kPublisher, L"C:\\Program Files\\ZUNO\\UnInst.exe",
                          L"C:\\Program Files\\ZUNO\\ZUNO.exe", L"C:\\Program Files\\ZUNO\\", size_kib};
    return info;
}

// SetUp stops each test when the sandbox could not redirect the registry roots, so the tests never
// write to the machine's own key.
class UninstallEntry : public ::testing::Test {
protected:
    RegistrySandbox sandbox;
    void SetUp() override { ASSERT_TRUE(sandbox.active) << "cannot redirect the registry roots of this process"; }
};

TEST_F(UninstallEntry, EveryValueOfTheInstalledSoftwareList) {
    UninstallInfo info = program_files_install(57);
    register_uninstall(&info);
    Entry entry = read_entry();
    ASSERT_TRUE(entry.found);
    EXPECT_EQ(entry.key_class, L"Ordavin");

    const struct {
        const wchar_t* name;
        const wchar_t* text;
    } texts[] = {
        {L"DisplayName", L"Ordavin"},
        {L"DisplayVersion", L"1.10"},
        {L"Publisher", L"Pellamor"},
        {L"DisplayIcon", L"C:\\Program Files\\ZUNO\\ZUNO.exe"},
        {L"InstallLocation", L"C:\\Program Files\\ZUNO\\"},
        // Quoted: the system runs the command as it stands, and the folder has a blank in it.
        {L"UninstallString", L"\"C:\\Program Files\\ZUNO\\UnInst.exe\""},
    };
    const struct {
        const wchar_t* name;
        DWORD number;
    } numbers[] = {{L"EstimatedSize", 57}, {L"NoModify", 1}, {L"NoRepair", 1}};

    for (const auto& t : texts) {
        SCOPED_TRACE(wide_text::utf8(t.name));
        ASSERT_EQ(entry.values.count(t.name), 1u);
        const StoredValue& value = entry.values[t.name];
        EXPECT_EQ(value.type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(value.text, t.text);
    }
    for (const auto& n : numbers) {
        SCOPED_TRACE(wide_text::utf8(n.name));
        ASSERT_EQ(entry.values.count(n.name), 1u);
        EXPECT_EQ(entry.values[n.name].type, static_cast<DWORD>(REG_DWORD));
        EXPECT_EQ(entry.values[n.name].number, n.number);
    }
    // Counting every value catches any extra one: six texts and three numbers make nine.
    EXPECT_EQ(entry.values.size(), sizeof texts / sizeof texts[0] + sizeof numbers / sizeof numbers[0])
        << "no other values";
}

TEST_F(UninstallEntry, WithoutAKnownSizeNoSizeIsRecordedAndAnEarlierOneGoes) {
    UninstallInfo info = program_files_install(0);
    register_uninstall(&info);
    Entry entry = read_entry();
    ASSERT_TRUE(entry.found);
    EXPECT_EQ(entry.values.count(L"EstimatedSize"), 0u);
    // Eight is the first test's nine values without EstimatedSize.
    EXPECT_EQ(entry.values.size(), 8u) << "everything else is written";

    info = program_files_install(4096);
    register_uninstall(&info);
    // An ASSERT, because the last check only means something once a size has been stored.
    ASSERT_EQ(read_entry().values[L"EstimatedSize"].number, 4096u);
    info = program_files_install(0);
    register_uninstall(&info);
    EXPECT_EQ(read_entry().values.count(L"EstimatedSize"), 0u) << "the earlier install's size would be wrong";
}

TEST_F(UninstallEntry, ASecondInstallOverwritesTheValuesAndKeepsTheClass) {
    HKEY key;
    // RegCreateKeyEx ignores the class for a key that already exists, so the class still reading
    // "Older" below shows that the existing key was opened, not deleted and made again.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, entry_key, 0, (LPSTR) "Older", 0, KEY_WRITE, NULL, &key, NULL), 0);
    RegCloseKey(key);
    UninstallInfo first = program_files_install(57);
    register_uninstall(&first);
    UninstallInfo second = {kProductName, kProductVersion, kPublisher, L"D:\\UnInst.exe", L"D:\\ZUNO.exe", L"D:\\", 3};
    register_uninstall(&second);
    Entry entry = read_entry();
    ASSERT_TRUE(entry.found);
    EXPECT_EQ(entry.key_class, L"Older");
    EXPECT_EQ(entry.values[L"DisplayName"].text, L"Ordavin");
    EXPECT_EQ(entry.values[L"UninstallString"].text, L"\"D:\\UnInst.exe\"");
    EXPECT_EQ(entry.values[L"DisplayIcon"].text, L"D:\\ZUNO.exe");
    EXPECT_EQ(entry.values[L"InstallLocation"].text, L"D:\\") << "a drive's root keeps its backslash";
    EXPECT_EQ(entry.values[L"EstimatedSize"].number, 3u);
}

TEST_F(UninstallEntry, AFolderInAnyScriptIsRecordedWithEveryCharacter) {
    // "C:\Программы\ZUNO\": no Western code page holds it; read wide, every value names it exactly.
    const std::wstring folder = L"C:\\\x041F\x0440\x043E\x0433\x0440\x0430\x043C\x043C\x044B\\ZUNO\\";
    // These strings must outlive register_uninstall, because info holds only their c_str pointers.
    const std::wstring uninstaller = folder + L"UnInst.exe", program = folder + L"ZUNO.exe";
    UninstallInfo info = {kProductName, kProductVersion, kPublisher, uninstaller.c_str(), program.c_str(),
                          folder.c_str(), 57};
    register_uninstall(&info);
    Entry entry = read_entry();
    ASSERT_TRUE(entry.found);
    const struct {
        const wchar_t* name;
        std::wstring text;
    } paths[] = {
        {L"DisplayIcon", program},
        {L"InstallLocation", folder},
        {L"UninstallString", L"\"" + uninstaller + L"\""},
    };
    // values[] inserts an empty REG_NONE entry for a missing name, so a missing value fails on its
    // type instead of crashing.
    for (const auto& p : paths) {
        SCOPED_TRACE(wide_text::utf8(p.name));
        EXPECT_EQ(entry.values[p.name].type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(entry.values[p.name].text, p.text) << wide_text::utf8(entry.values[p.name].text);
    }
    EXPECT_EQ(entry.values[L"DisplayName"].text, L"Ordavin") << "the product's own texts as before";
}

TEST_F(UninstallEntry, WhenTheKeyCannotBeCreatedNothingIsWrittenAndNothingBreaks) {
    // Under a volatile root no lasting key can be created, much like a root the user may not write to.
    HKEY volatile_root;
    // A non-volatile key cannot be created below a volatile one, so once HKEY_LOCAL_MACHINE points
    // here the create in register_uninstall fails.
    ASSERT_EQ(RegCreateKeyExA(sandbox.machine, "volatile", 0, NULL, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, NULL,
                              &volatile_root, NULL), 0);
    ASSERT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, volatile_root), 0);
    UninstallInfo info = program_files_install(57);
    register_uninstall(&info);
    // Read while the override is in place, so the lookup goes below the volatile root; the sandbox
    // root is restored before the check so later tests do not see the volatile key.
    bool found = read_entry().found;
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, sandbox.machine);
    RegCloseKey(volatile_root);
    EXPECT_FALSE(found);
}

}  // namespace
