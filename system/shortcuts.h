// Shell shortcuts: the Start-menu group "ZUNO" with the program's shortcut, and the desktop shortcut. Every
// path is wide, the profile folders too: a user's folders may be named in any script. The caller initialises
// OLE around these calls.
#pragma once
#include <windows.h>

// Why a shortcut was not made.
enum ShortcutResult {
    SHORTCUT_MADE = 0,
    SHORTCUT_NO_FOLDER,     // the shell names no such folder for this user
    SHORTCUT_TOO_LONG,      // the shortcut's path or its target's does not fit a path buffer
    SHORTCUT_NO_GROUP,      // the group's folder could not be made
    SHORTCUT_NO_PROGRAM,    // the program it would start is not installed
    SHORTCUT_NOT_SAVED,     // the shell could not write the shortcut file
};

// The result in words, for the log: "the shell could not write the shortcut", ...
const char* shortcut_result_text(int result);

// Fills OUT (PATH_SIZE characters) with the path of a shell folder (CSIDL_*), or leaves it empty.
void special_folder_path(int folder_id, wchar_t* out);

// Writes a shortcut file with target, working folder and description. Returns the HRESULT of the first
// failing step, else that of saving. A shortcut path that does not fit a path buffer is refused.
HRESULT create_shell_link(const wchar_t* target, const wchar_t* work_dir, const wchar_t* link_path,
                          const wchar_t* description);

// Each of the following fills LINK_PATH (PATH_SIZE characters) with the shortcut it makes or would have
// made (the folder it would go into, when even its name does not fit), so that a failure names it, and
// returns a ShortcutResult.

// Shortcut NAME.lnk in GROUP_DIR (ending in a backslash) to INSTALL_DIR + FILE (INSTALL_DIR ending in a
// backslash), made only when that program exists and the paths fit a path buffer.
int add_group_shortcut(const wchar_t* name, const wchar_t* file, const wchar_t* group_dir,
                       const wchar_t* install_dir, wchar_t* link_path);

// Makes the group "ZUNO" in PROGRAMS_DIR (created when missing, reused otherwise) with the shortcut
// "Ordavin" to INSTALL_DIR (ending in a backslash) + "ZUNO.exe".
int create_group_in(const wchar_t* programs_dir, const wchar_t* install_dir, wchar_t* link_path);

// The group in the all-users programs folder, else in the current user's.
int create_program_group(const wchar_t* install_dir, wchar_t* link_path);

// Makes the shortcut "Ordavin" to PROGRAM in FOLDER (with or without its backslash), whether or not
// the program exists.
int create_program_link_in(const wchar_t* folder, const wchar_t* program, wchar_t* link_path);

// The shortcut "Ordavin" on the current user's desktop.
int create_desktop_icon(const wchar_t* program, wchar_t* link_path);
