// Reading the setup's command line.
#include "app/command_line.h"

#include <string.h>
#include <wchar.h>


namespace {

enum { ARGUMENT_SIZE = 2 * PATH_SIZE };   // an option name and a path

const struct {
    const char* name;
    int languages;
} kLanguageValues[] = {
    {"DE", LANGUAGES_GERMAN},
    {"US", LANGUAGES_ENGLISH},
    {"ALL", LANGUAGES_ALL},
};

// Blanks between arguments, as the setup's entry skips them after the program's name.
bool is_blank(wchar_t c) {
    return c != L'\0' && c <= L' ';
}

// Whether TEXT starts with the option PREFIX (ASCII, upper case) in either case.
bool starts_with(const wchar_t* text, const char* prefix) {
    for (; *prefix; ++text, ++prefix) {
        wchar_t c = *text >= L'a' && *text <= L'z' ? *text - L'a' + L'A' : *text;
        if (c != (wchar_t)*prefix)
            return false;
    }
    return true;
}

bool equals(const wchar_t* text, const char* option) {
    return wcslen(text) == strlen(option) && starts_with(text, option);
}

// The argument at P without its quotes into OUT (ARGUMENT_SIZE characters); returns the position after it.
// *FITS becomes false when the argument had to be cut.
const wchar_t* read_argument(const wchar_t* p, wchar_t* out, bool* fits) {
    size_t length = 0;
    bool quoted = false;
    *fits = true;
    for (; *p && (quoted || !is_blank(*p)); ++p) {
        if (*p == L'"') {
            quoted = !quoted;
            continue;
        }
        if (length + 1 < ARGUMENT_SIZE)
            out[length++] = *p;
        else
            *fits = false;
    }
    out[length] = L'\0';
    return p;
}

// The path from BEGIN to END into OUT (PATH_SIZE characters): blanks off both ends, quotes dropped (no path
// holds one). 1 done, 0 nothing left, -1 cut to PATH_SIZE - 1 characters.
int take_path(const wchar_t* begin, const wchar_t* end, wchar_t* out) {
    while (begin < end && (is_blank(*begin) || *begin == L'"'))
        ++begin;
    while (end > begin && (is_blank(end[-1]) || end[-1] == L'"'))
        --end;
    size_t length = 0;
    for (const wchar_t* p = begin; p < end; ++p) {
        if (*p == L'"')
            continue;
        if (length + 1 >= PATH_SIZE) {
            out[length] = L'\0';
            return -1;
        }
        out[length++] = *p;
    }
    out[length] = L'\0';
    return length ? 1 : 0;
}

// One argument; false when it is not understood.
bool take_option(const wchar_t* argument, SetupOptions* out) {
    const wchar_t* end = argument + wcslen(argument);
    if (equals(argument, "/S")) {
        out->silent = 1;
    } else if (equals(argument, "/?")) {
        out->usage = 1;
    } else if (equals(argument, "/NOICONS")) {
        out->no_icons = 1;
    } else if (equals(argument, "/VERIFY")) {
        out->verify = 1;
    } else if (equals(argument, "/REPAIR")) {
        out->repair = 1;
    } else if (starts_with(argument, "/LANG=")) {
        for (const auto& value : kLanguageValues)
            if (equals(argument + 6, value.name)) {
                out->languages = value.languages;
                return true;
            }
        return false;
    } else if (starts_with(argument, "/LOG=")) {
        // A log file's name cut short would name another file.
        if (take_path(argument + 5, end, out->log_path) != 1) {
            out->log_path[0] = L'\0';
            return false;
        }
    } else if (starts_with(argument, "/D=")) {
        // A folder cut short is never used: it could name another folder once "." and ".." are taken out.
        if (take_path(argument + 3, end, out->folder) != 1) {
            out->folder[0] = L'\0';
            return false;
        }
    } else {
        return false;
    }
    return true;
}

}  // namespace

const char kUsageText[] =
    "Setup [/S] [/VERIFY|/REPAIR] [/LANG=DE|US|ALL] [/NOICONS] [/LOG=file] [/D=folder]\n"
    "\n"
    "/S\tinstall without the dialog and without any message\n"
    "/VERIFY\tcompare the install with this setup, write nothing\n"
    "/REPAIR\tput back the installed files that differ from this setup\n"
    "/LANG=\tlanguage packages: DE German, US English, ALL every language\n"
    "/NOICONS\tneither the Start-menu entry nor the desktop icon\n"
    "/LOG=file\tappend a line per file and per failure to the file\n"
    "/D=folder\tthe install folder; the last option, to the end of the line\n"
    "/?\tthis text\n"
    "\n"
    "Exit codes with /S:\n"
    "0\tinstalled\n"
    "1\tbad command line: nothing was done\n"
    "2\ta file could not be installed (damaged, unsafe name, in use, write failure): nothing changed\n"
    "3\tthe install folder could not be created, or is a file; no install found (/VERIFY, /REPAIR)\n"
    "4\tno archive in the setup, or one it cannot use\n"
    "5\tinstalled, but a shortcut could not be made (the log names it)\n"
    "6\tfiles differ from this setup (/VERIFY; the log names them)\n"
    "7\tnot enough room on the folder's drive: nothing was written\n"
    "8\t(the dialog) the install was cancelled: nothing changed";

void parse_command_line(const wchar_t* arguments, SetupOptions* out) {
    memset(out, 0, sizeof *out);
    const wchar_t* p = arguments;
    wchar_t argument[ARGUMENT_SIZE];
    for (;;) {
        while (is_blank(*p))
            ++p;
        if (*p == L'\0')
            break;
        // Unquoted, the folder is the rest of the line: it may hold blanks, and nothing follows it.
        if (starts_with(p, "/D=")) {
            if (take_path(p + 3, p + wcslen(p), out->folder) != 1) {
                out->folder[0] = L'\0';
                out->not_understood = 1;
            }
            break;
        }
        bool fits;
        p = read_argument(p, argument, &fits);
        if (!fits || !take_option(argument, out))
            out->not_understood = 1;
    }
}
