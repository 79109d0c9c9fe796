// The language table, the program-wide values and the help-file detection of a previous install.
#include "app/languages.h"

#include <string.h>

#include "system/paths.h"

LanguageEntry language_table[] = {
    {"_DE", 201, 1},
    {"_US", 202, 1},
    {"_??", 203, 1},
    {nullptr, 0, 0},
};

int UiLanguage = 0;
char file_prefix[FILE_PREFIX_SIZE] = "ZUNO*.*";
HINSTANCE app_instance = nullptr;

namespace {

const char kHelpSuffix[] = ".HLP";
enum { MESSAGE_SIZE = 256 };   // the longest of the setup's own message texts, and more

const char* const kCannotInstall[2] = {"Cannot install file.", "Kann nicht die Datei installieren."};

}  // namespace

void detect_installed_languages(const wchar_t* folder) {
    if (file_exists(folder) != 0)
        return;
    wchar_t dir[PATH_SIZE];
    lstrcpynW(dir, folder, PATH_SIZE);
    add_separator(dir);
    for (LanguageEntry* row = language_table; row->code; ++row) {
        wchar_t pattern[PATH_SIZE] = L"";
        // A pattern cut short would search for another name: count the row as not found.
        if (append_text(pattern, PATH_SIZE, dir) != 0 || append_ascii(pattern, PATH_SIZE, file_prefix) != 0 ||
            append_ascii(pattern, PATH_SIZE, row->code) != 0 || append_ascii(pattern, PATH_SIZE, kHelpSuffix) != 0) {
            row->selected = 0;
            continue;
        }
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW(pattern, &found);
        if (search == INVALID_HANDLE_VALUE) {
            row->selected = 0;
            continue;
        }
        row->selected += 1;
        FindClose(search);
    }
}

void show_cannot_install(HWND owner, const wchar_t* caption) {
    if (UiLanguage != 1 && UiLanguage != 2)
        return;
    message_box(owner, kCannotInstall[UiLanguage - 1], caption, MB_OK | MB_ICONERROR);
}

int message_box(HWND owner, const char* text, const wchar_t* caption, UINT style) {
    wchar_t wide[MESSAGE_SIZE];
    if (!MultiByteToWideChar(CP_ACP, 0, text, -1, wide, MESSAGE_SIZE))
        wide[0] = L'\0';
    return MessageBoxW(owner, wide, caption, style);
}
