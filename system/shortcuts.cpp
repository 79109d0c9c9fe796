/*
 * Makes the Start-menu group and desktop shortcuts by building every path in fixed PATH_SIZE
 * buffers with append_text, refusing with SHORTCUT_TOO_LONG as soon as a piece does not fit. Shell
 * folder paths come from special_folder_path, and create_shell_link writes the .lnk file through
 * the shell's link object and its persist interface. create_program_group picks a programs folder
 * and hands it to create_group_in, which makes the group folder and then calls add_group_shortcut.
 * Each maker fills link_path early, so that even a failure names where the shortcut would have
 * gone.
 */
#include "system/shortcuts.h"

#include <shlobj.h>
#include <string.h>
#include <wchar.h>

#include "system/paths.h"

namespace {

const wchar_t group_name[] = L"ZUNO";
const wchar_t link_name[] = L"Ordavin";
const wchar_t link_extension[] = L".lnk";
const wchar_t program_file[] = L"ZUNO.exe";

}  // namespace

// The default case covers SHORTCUT_NOT_SAVED and any value outside the enum.
const char* shortcut_result_text(int result) {
    switch (result) {
    case SHORTCUT_MADE: return "made";
    case SHORTCUT_NO_FOLDER: return "the system names no such folder for this user";
    case SHORTCUT_TOO_LONG: return "its path is too long";
    case SHORTCUT_NO_GROUP: return "the Start-menu folder cannot be created";
    case SHORTCUT_NO_PROGRAM: return "the program it would start is not installed";
    default: return "the shell could not write the shortcut";
    }
}

// The item list is released with the shell's allocator even when conversion to a path fails, and
// any failure leaves OUT empty, which callers test through out[0].
void special_folder_path(int folder_id, wchar_t* out) {
    out[0] = L'\0';
    LPITEMIDLIST items = NULL;
    if (SHGetSpecialFolderLocation(NULL, folder_id, &items) != S_OK || items == NULL)
        return;
    if (!SHGetPathFromIDListW(items, out))
        out[0] = L'\0';
    IMalloc* allocator = NULL;
    if (SHGetMalloc(&allocator) == S_OK && allocator != NULL) {
        allocator->Free(items);
        allocator->Release();
    }
}

HRESULT create_shell_link(const wchar_t* target, const wchar_t* work_dir, const wchar_t* link_path,
                          const wchar_t* description) {
    if (wcslen(link_path) >= PATH_SIZE)
        return E_INVALIDARG;
    IShellLinkW* link = NULL;
    HRESULT result = CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                      (void**)&link);
    if (FAILED(result))
        return result;
    // The results of these three setters are not read; only the QueryInterface and Save results
    // reach the caller.
    link->SetPath(target);
    link->SetDescription(description);
    link->SetWorkingDirectory(work_dir);

    IPersistFile* file = NULL;
    result = link->QueryInterface(IID_IPersistFile, (void**)&file);
    if (FAILED(result)) {
        link->Release();
        return result;
    }
    result = file->Save(link_path, TRUE);
    file->Release();
    link->Release();
    return result;
}

int add_group_shortcut(const wchar_t* name, const wchar_t* file, const wchar_t* group_dir,
                       const wchar_t* install_dir, wchar_t* link_path) {
    // link_path starts as the group folder, so a name that does not fit still reports the folder.
    link_path[0] = L'\0';
    append_text(link_path, PATH_SIZE, group_dir);
    if (name == NULL || name[0] == L'\0' || file == NULL || file[0] == L'\0')
        return SHORTCUT_NO_PROGRAM;   // nothing named to start
    wchar_t target[PATH_SIZE] = L"";
    wchar_t work_dir[PATH_SIZE];
    wchar_t link[PATH_SIZE] = L"";
    // Paths that do not fit are refused: no shortcut rather than a cut name or an overrun.
    if (append_text(target, PATH_SIZE, install_dir) != 0 || append_text(target, PATH_SIZE, file) != 0)
        return SHORTCUT_TOO_LONG;
    if (append_text(link, PATH_SIZE, group_dir) != 0 || append_text(link, PATH_SIZE, name) != 0 ||
        append_text(link, PATH_SIZE, link_extension) != 0)
        return SHORTCUT_TOO_LONG;
    // link_path takes the full shortcut name only once all three parts have fitted.
    wcscpy(link_path, link);
    wcscpy(work_dir, target);
    // The working folder is the target with its last component stripped by strip_last_component.
    strip_last_component(work_dir);
    // file_exists returns nonzero when the file is absent; it runs after the length checks, so an
    // overlong path reports SHORTCUT_TOO_LONG rather than SHORTCUT_NO_PROGRAM.
    if (file_exists(target) != 0)
        return SHORTCUT_NO_PROGRAM;
    return SUCCEEDED(create_shell_link(target, work_dir, link, name)) ? SHORTCUT_MADE : SHORTCUT_NOT_SAVED;
}

int create_group_in(const wchar_t* programs_dir, const wchar_t* install_dir, wchar_t* link_path) {
    link_path[0] = L'\0';
    append_text(link_path, PATH_SIZE, programs_dir);
    wchar_t group[PATH_SIZE] = L"";
    if (programs_dir[0] == L'\0')
        return SHORTCUT_NO_FOLDER;
    if (append_text(group, PATH_SIZE, programs_dir) != 0 || add_separator(group) != 0 ||
        append_text(group, PATH_SIZE, group_name) != 0)
        return SHORTCUT_TOO_LONG;
    wcscpy(link_path, group);
    // CreateDirectoryW's own result is not read: the second file_exists decides whether the group
    // is there, new or reused.
    if (file_exists(group) != 0)
        CreateDirectoryW(group, NULL);
    if (file_exists(group) != 0)
        return SHORTCUT_NO_GROUP;
    // The trailing separator meets add_group_shortcut's rule that GROUP_DIR ends in a backslash.
    if (add_separator(group) != 0)
        return SHORTCUT_TOO_LONG;
    return add_group_shortcut(link_name, program_file, group, install_dir, link_path);
}

int create_program_group(const wchar_t* install_dir, wchar_t* link_path) {
    wchar_t programs[PATH_SIZE];
    special_folder_path(CSIDL_COMMON_PROGRAMS, programs);
    // An empty all-users path falls back to the current user's programs folder; if both are empty,
    // create_group_in returns SHORTCUT_NO_FOLDER.
    if (programs[0] == L'\0')
        special_folder_path(CSIDL_PROGRAMS, programs);
    return create_group_in(programs, install_dir, link_path);
}

int create_program_link_in(const wchar_t* folder, const wchar_t* program, wchar_t* link_path) {
    link_path[0] = L'\0';
    append_text(link_path, PATH_SIZE, folder);
    if (folder[0] == L'\0')
        return SHORTCUT_NO_FOLDER;
    wchar_t link[PATH_SIZE] = L"";
    if (append_text(link, PATH_SIZE, folder) != 0 || add_separator(link) != 0 ||
        append_text(link, PATH_SIZE, link_name) != 0 || append_text(link, PATH_SIZE, link_extension) != 0)
        return SHORTCUT_TOO_LONG;
    wcscpy(link_path, link);
    wchar_t work_dir[PATH_SIZE] = L"";
    // Unlike add_group_shortcut, there is no check that PROGRAM exists here.
    if (append_text(work_dir, PATH_SIZE, program) != 0)
        return SHORTCUT_TOO_LONG;
    strip_last_component(work_dir);
    return SUCCEEDED(create_shell_link(program, work_dir, link, link_name)) ? SHORTCUT_MADE : SHORTCUT_NOT_SAVED;
}

int create_desktop_icon(const wchar_t* program, wchar_t* link_path) {
    wchar_t desktop[PATH_SIZE];
    // An empty desktop path makes create_program_link_in return SHORTCUT_NO_FOLDER.
    special_folder_path(CSIDL_DESKTOP, desktop);
    return create_program_link_in(desktop, program, link_path);
}
