#include "system/uninstall.h"

#include <windows.h>
#include <wchar.h>

#include "system/paths.h"

namespace {

enum { TEXT_SIZE = 64 };   // the product's own texts: its name, version and publisher

void set_text(HKEY key, const wchar_t* name, const wchar_t* text) {
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                   static_cast<DWORD>(wcslen(text) * sizeof *text));
}

// One of the product's own ASCII texts; one that does not fit is left out rather than cut.
void set_ascii(HKEY key, const wchar_t* name, const char* text) {
    wchar_t wide[TEXT_SIZE] = L"";
    if (append_ascii(wide, TEXT_SIZE, text) == 0)
        set_text(key, name, wide);
}

void set_number(HKEY key, const wchar_t* name, DWORD number) {
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
}

}  // namespace

void register_uninstall(const UninstallInfo* info) {
    wchar_t key_path[PATH_SIZE] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    wchar_t name[TEXT_SIZE] = L"";
    if (append_ascii(name, TEXT_SIZE, info->name) != 0 || append_text(key_path, PATH_SIZE, name) != 0)
        return;
    HKEY key;
    DWORD disposition;
    // An existing entry is opened as it is: its class stays the one it was created with.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_path, 0, KEY_WRITE, &key) != ERROR_SUCCESS &&
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_path, 0, name, REG_OPTION_NON_VOLATILE, KEY_WRITE, NULL, &key,
                        &disposition) != ERROR_SUCCESS)
        return;
    set_text(key, L"DisplayName", name);
    set_ascii(key, L"DisplayVersion", info->version);
    set_ascii(key, L"Publisher", info->publisher);
    set_text(key, L"DisplayIcon", info->program);
    set_text(key, L"InstallLocation", info->folder);
    // In quotes: the system runs the command line as it stands, and the folder may hold blanks.
    wchar_t command[PATH_SIZE + 2] = L"\"";
    if (append_text(command, PATH_SIZE + 2, info->uninstaller) == 0 &&
        append_text(command, PATH_SIZE + 2, L"\"") == 0)
        set_text(key, L"UninstallString", command);
    if (info->size_kib != 0)
        set_number(key, L"EstimatedSize", info->size_kib);
    else
        RegDeleteValueW(key, L"EstimatedSize");  // an earlier install's size would be wrong for this one
    set_number(key, L"NoModify", 1);
    set_number(key, L"NoRepair", 1);
    RegCloseKey(key);
}
