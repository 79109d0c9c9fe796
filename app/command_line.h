// The setup's command line: the options of an unattended install, and the folder, packages and shortcuts
// they propose to the dialog when the setup runs without /S.
#pragma once

#include "system/paths.h"

// Language packages chosen by /LANG=.
enum LanguageOption {
    LANGUAGES_PROPOSED = 0,   // no /LANG=: what the dialog would propose
    LANGUAGES_GERMAN,         // /LANG=DE
    LANGUAGES_ENGLISH,        // /LANG=US
    LANGUAGES_ALL,            // /LANG=ALL: German, English and the additional languages
};

struct SetupOptions {
    int silent;               // /S: no dialog, no message box; the result is the exit code
    int usage;                // /?
    int no_icons;             // /NOICONS: neither the Start-menu entry nor the desktop icon
    int languages;            // LanguageOption
    int not_understood;       // an argument that is no option, an unknown option, or an option with a bad value
    int verify;               // /VERIFY: compare the install with the setup's archive, write nothing
    int repair;               // /REPAIR: put back the files that differ
    wchar_t folder[PATH_SIZE];   // /D=, empty when not given; one longer than a path is refused
    wchar_t log_path[PATH_SIZE]; // /LOG=, empty when not given
};

// Reads ARGUMENTS, the command line after the program's name, as wide text: a folder is taken with every
// character it has, whatever the system's code page holds. Options are case-insensitive; quotes around
// an argument or a part of it are dropped. /D= comes last: the folder runs to the end of the line, blanks
// included (without its trailing blanks and any quotes). A launcher that quotes it whole ("/D=C:\My
// Folder") ends it at the closing quote.
void parse_command_line(const wchar_t* arguments, SetupOptions* out);

// Exit codes of an unattended install (/S). The dialog's run ends with 0 whatever happened in it, but for an
// install its user cancelled.
enum SetupExitCode {
    EXIT_INSTALLED = 0,
    EXIT_BAD_COMMAND_LINE = 1,   // an unknown option or value, /? with /S, or a log that cannot be opened
    EXIT_FILE_FAILED = 2,        // a file could not be installed (damaged, unsafe name, in use): undone
    EXIT_FOLDER_FAILED = 3,      // the install folder could not be created (or its name is too long); with
                                 // /VERIFY or /REPAIR: no install of the product found in the folder
    EXIT_NO_ARCHIVE = 4,         // the setup carries no archive, or one it cannot use
    EXIT_SHORTCUT_FAILED = 5,    // installed, but a shortcut could not be made: the log names it
    EXIT_DIFFERS = 6,            // /VERIFY: files differ from the setup's archive (the log names them)
    EXIT_NO_ROOM = 7,            // the folder's drive has not the room the install needs: nothing written
    EXIT_CANCELLED = 8,          // the dialog's install was cancelled by its user and undone: nothing changed
};

// The text /? shows: the options and the exit codes.
extern const char kUsageText[];
