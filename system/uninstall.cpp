#include "system/uninstall.h"

#include <windows.h>
#include <stdio.h>
#include <string.h>

#include "system/paths.h"

namespace {

void set_text(HKEY key, const char* name, const char* text) {
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(strlen(text)));
}

void set_number(HKEY key, const char* name, DWORD number) {
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
}

}  // namespace

void register_uninstall(const UninstallInfo* info) {
    char key_path[512];
    snprintf(key_path, sizeof key_path, "%s%s", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\",
             info->name);
    HKEY key;
    DWORD disposition;
    // An existing entry is opened as it is: its class stays the one it was created with.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key_path, 0, KEY_WRITE, &key) != ERROR_SUCCESS &&
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, key_path, 0, const_cast<LPSTR>(info->name), REG_OPTION_NON_VOLATILE,
                        KEY_WRITE, NULL, &key, &disposition) != ERROR_SUCCESS)
        return;
    set_text(key, "DisplayName", info->name);
    set_text(key, "DisplayVersion", info->version);
    set_text(key, "Publisher", info->publisher);
    set_text(key, "DisplayIcon", info->program);
    set_text(key, "InstallLocation", info->folder);
    // In quotes: the system runs the command line as it stands, and the folder may hold blanks.
    char command[PATH_SIZE + 2];
    int length = snprintf(command, sizeof command, "\"%s\"", info->uninstaller);
    if (length > 0 && static_cast<size_t>(length) < sizeof command)
        set_text(key, "UninstallString", command);
    if (info->size_kib != 0)
        set_number(key, "EstimatedSize", info->size_kib);
    else
        RegDeleteValueA(key, "EstimatedSize");  // an earlier install's size would be wrong for this one
    set_number(key, "NoModify", 1);
    set_number(key, "NoRepair", 1);
    RegCloseKey(key);
}
