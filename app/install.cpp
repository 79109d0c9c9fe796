// The install sequence: folder, extraction, shortcuts, uninstall entry, language record; the proposal it
// starts from, and the unattended install.
#include "app/install.h"

#include <ole2.h>
#include <string.h>

#include "app/dialog.h"
#include "app/dialog_ids.h"
#include "app/install_log.h"
#include "app/install_sink.h"
#include "app/language_dialog.h"
#include "app/languages.h"
#include "app/product.h"
#include "system/install_dir.h"
#include "system/paths.h"
#include "system/placement.h"
#include "system/shortcuts.h"
#include "system/uninstall.h"

namespace {

const char kProgramFile[] = "ZUNO.exe";
const char kUninstaller[] = "UnInst.exe";
const char kIniSuffix[] = ".INI";
const char kInstalledText[] = " has been successfully installed.";
const char kCaption[] = "  Setup ";
const char kNotAFolder[] = "the install folder is a file";

// FOLDER (ending in a backslash), NAME and SUFFIX into OUT of PATH_SIZE bytes. The folder's length is
// checked before the sequence starts, so the names always fit.
void join_path(char* out, const char* folder, const char* name, const char* suffix) {
    out[0] = '\0';
    append_text(out, PATH_SIZE, folder);
    append_text(out, PATH_SIZE, name);
    append_text(out, PATH_SIZE, suffix);
}

int ends_with_backslash(const char* text) {
    size_t length = strlen(text);
    return length > 0 && text[length - 1] == '\\';
}

// "Cannot create path." (or its German text) with the folder as caption; in the log with the reason.
void tell_folder_error(const InstallReporting* told, const char* folder, const char* reason) {
    const char* text = ui_text(TEXT_CANNOT_CREATE_PATH);
    if (told->dialog && text)
        MessageBoxA(told->dialog, text, folder, MB_ICONERROR);
    log_file(told->log, "failed", folder, reason);
}

// Whether FOLDER (a full path) names a device ("\\.\NUL", which CON and NUL anywhere become) or a file.
bool names_a_file(const char* folder) {
    if (folder[0] == '\\' && folder[1] == '\\' && folder[2] == '.' && folder[3] == '\\')
        return true;
    DWORD attributes = GetFileAttributesA(folder);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Whether FOLDER is a full path: a drive's ("C:\...") or a share's ("\\server\...").
bool is_full_path(const char* folder) {
    return (folder[0] && folder[1] == ':' && folder[2] == '\\') || (folder[0] == '\\' && folder[1] == '\\');
}

// Whether the log of TOLD is a file the install into FOLDER (a full path, ending in a backslash) writes: one
// the archive in OWN_FILE carries, the language record, or the setup's journal. The log would be overwritten
// by a product file, or a product file appended to.
bool log_is_installed_file(const InstallReporting* told, const char* folder, const wchar_t* own_file) {
    const char* log = install_log_path(told->log);
    size_t length = strlen(folder);
    if (!log || _strnicmp(log, folder, length) != 0)
        return false;
    const char* name = log + length;
    char ini[PATH_SIZE];
    join_path(ini, "", file_prefix, kIniSuffix);
    return lstrcmpiA(name, ini) == 0 || archive_carries(own_file, name) || placement_owns(name);
}

}  // namespace

int max_install_folder_length() {
    int longest = static_cast<int>(strlen(kUninstaller));
    int program = static_cast<int>(strlen(kProgramFile));
    int ini = static_cast<int>(strlen(file_prefix) + strlen(kIniSuffix));
    if (program > longest)
        longest = program;
    if (ini > longest)
        longest = ini;
    return PATH_SIZE - 1 - 1 - longest;  // the terminator, the backslash, the longest name
}

void propose_install(const SetupOptions* options, InstallChoice* choice) {
    memset(choice, 0, sizeof *choice);
    // The prefix carries a wildcard part for the help-file search; from here on it is the bare prefix.
    char* star = strchr(file_prefix, '*');
    if (star)
        *star = '\0';
    default_install_dir(choice->folder, detect_installed_languages);
    if (options && options->folder[0]) {
        lstrcpynA(choice->folder, options->folder, PATH_SIZE);
        // The registry and the uninstall entry get the full path, not one relative to where setup started.
        expand_full_path(choice->folder);
    }
    // A first install gets both shortcuts by default.
    bool shortcuts = file_exists(choice->folder) != 0 || (options && options->silent);
    if (options && options->no_icons)
        shortcuts = false;
    choice->start_menu = shortcuts;
    choice->desktop_icon = shortcuts;
    if (is_german_system())
        apply_german_defaults();
    if (options)
        choose_languages(options->languages);
    ensure_one_language(nullptr);
}

int run_install(const InstallChoice* choice) {
    const InstallReporting* told = &choice->told;
    const HWND dialog = told->dialog;
    // Room for the backslash the extraction appends.
    char folder[PATH_SIZE + 1];
    lstrcpynA(folder, choice->folder, PATH_SIZE);
    if (folder[0] == '\0') {
        log_line(told->log, "failed: no install folder");
        return INSTALL_NO_FOLDER;
    }
    // A relative folder would install wherever the setup was started from, and be recorded so.
    expand_full_path(folder);
    log_line(told->log, "setup %s %s into %s", kProductName, kProductVersion, folder);

    // A text that fills the field's buffer may have been cut, and one that is merely long leaves no room
    // for the backslash and the file names appended below: refuse both before anything is touched.
    size_t length = strlen(folder);
    size_t bare_length = ends_with_backslash(folder) ? length - 1 : length;
    if (bare_length > static_cast<size_t>(max_install_folder_length()) || !is_full_path(folder)) {
        tell_folder_error(told, folder, "the folder's name is too long");
        return INSTALL_BAD_FOLDER;
    }
    if (names_a_file(folder)) {
        tell_folder_error(told, folder, kNotAFolder);
        return INSTALL_BAD_FOLDER;
    }
    // The folder as it is recorded: without the backslash the extraction appends.
    char recorded[PATH_SIZE];
    lstrcpynA(recorded, folder, PATH_SIZE);

    // The setup's own file by its wide name: the ANSI name of a file in a folder that the code page cannot
    // hold (Cyrillic on an English system) has '?' in place of those characters and names no file.
    wchar_t own_file[PATH_SIZE];
    DWORD own_length = GetModuleFileNameW(app_instance, own_file, PATH_SIZE);
    if (own_length == 0 || own_length >= PATH_SIZE) {
        // Without its own full name the setup cannot read the archive it carries.
        own_file[own_length < PATH_SIZE ? own_length : PATH_SIZE - 1] = L'\0';
        char caption[2 * PATH_SIZE];
        ansi_text(own_file, caption, sizeof caption);
        tell_cannot_install(told, caption, "the setup's own file name cannot be read");
        return INSTALL_NO_ARCHIVE;
    }
    char with_separator[PATH_SIZE + 1];
    lstrcpynA(with_separator, folder, PATH_SIZE);
    add_separator(with_separator, sizeof with_separator);
    if (log_is_installed_file(told, with_separator, own_file)) {
        const char* log = install_log_path(told->log);
        const char* text = ui_text(TEXT_LOG_IS_INSTALLED);
        if (dialog && text)
            MessageBoxA(dialog, text, log, MB_ICONERROR);
        log_file(told->log, "failed", log, "the log file is a file the setup installs");
        return INSTALL_LOG_IS_INSTALLED;
    }

    HCURSOR previous_cursor = dialog ? SetCursor(LoadCursorA(nullptr, IDC_WAIT)) : nullptr;
    SetErrorMode(SEM_FAILCRITICALERRORS);

    if (file_exists(folder) != 0 && make_dirs(folder) != 0) {
        if (dialog)
            SetCursor(previous_cursor);
        tell_folder_error(told, folder, "cannot create the folder");
        return INSTALL_BAD_FOLDER;
    }
    // From here on every file goes in through the folder's handle, and a failure puts back what was there.
    static Placement placement;
    wchar_t wide_folder[PATH_SIZE];
    Recovery recovery;
    int begun = MultiByteToWideChar(CP_ACP, 0, folder, -1, wide_folder, PATH_SIZE)
                    ? placement_begin(&placement, wide_folder, &recovery)
                    : PLACE_NO_FOLDER;
    if (begun != PLACE_OK) {
        if (dialog)
            SetCursor(previous_cursor);
        tell_folder_error(told, folder, place_result_text(begun));
        return INSTALL_BAD_FOLDER;
    }
    if (recovery.found == RECOVERY_UNDONE)
        log_line(told->log, "an earlier setup into this folder was interrupted: what it had changed is undone");
    else if (recovery.found == RECOVERY_FINISHED)
        log_line(told->log, "an earlier setup into this folder was interrupted after its files: it is finished");
    if (recovery.ignored)
        log_line(told->log, "%lu lines of its journal named nothing the setup makes: left alone",
                 (unsigned long)recovery.ignored);

    if (dialog) {
        ShowWindow(GetDlgItem(dialog, ID_START_MENU), SW_HIDE);
        ShowWindow(GetDlgItem(dialog, ID_DESKTOP_ICON), SW_HIDE);
        ShowWindow(GetDlgItem(dialog, ID_PROGRESS), SW_SHOW);
    }

    ExtractSummary summary = {};
    if (extract_archive(told, own_file, folder, &placement, &summary) != 0)
        return summary.archive_unusable ? INSTALL_NO_ARCHIVE : INSTALL_EXTRACT_FAILED;
    // Every file is in place: from here on a killed setup is finished by the next, not undone.
    if (placement_commit(&placement) != PLACE_OK) {
        placement_undo(&placement);
        tell_cannot_install(told, folder, place_result_text(PLACE_NO_JOURNAL));
        log_line(told->log, "restored the earlier install: the folder is as it was before this setup");
        return INSTALL_EXTRACT_FAILED;
    }
    save_install_dir(recorded);

    add_separator(folder);
    if (dialog) {
        SetDlgItemTextA(dialog, ID_PROGRESS, "");
        SetCursor(previous_cursor);
    }

    char program[PATH_SIZE];
    join_path(program, folder, kProgramFile, "");
    OleInitialize(nullptr);
    if (choice->start_menu)
        create_program_group(dialog, folder);
    if (choice->desktop_icon)
        create_desktop_icon(dialog, program);
    OleUninitialize();

    char uninstaller[PATH_SIZE];
    join_path(uninstaller, folder, kUninstaller, "");
    UninstallInfo entry = {kProductName, kProductVersion, kPublisher, uninstaller, program, folder,
                           summary.installed_kib};
    register_uninstall(&entry);
    write_language_ini(&placement);
    placement_finish(&placement);

    char text[sizeof kProductName + sizeof kInstalledText];
    lstrcpyA(text, kProductName);
    lstrcatA(text, kInstalledText);
    log_line(told->log, "done: %s", text);
    if (dialog)
        MessageBoxA(dialog, text, kCaption, MB_ICONINFORMATION | MB_OK);
    return INSTALL_DONE;
}

int run_install(HWND dialog, FILE* log) {
    InstallChoice choice = {};
    GetDlgItemTextA(dialog, ID_FOLDER, choice.folder, sizeof choice.folder);
    choice.start_menu = IsDlgButtonChecked(dialog, ID_START_MENU) == BST_CHECKED;
    choice.desktop_icon = IsDlgButtonChecked(dialog, ID_DESKTOP_ICON) == BST_CHECKED;
    choice.told.dialog = dialog;
    choice.told.log = log;
    return run_install(&choice);
}

int install_unattended(const SetupRun* run) {
    InstallChoice choice;
    propose_install(&run->options, &choice);
    choice.told.log = run->log;
    close_product_windows();
    switch (run_install(&choice)) {
    case INSTALL_DONE:
        return EXIT_INSTALLED;
    case INSTALL_LOG_IS_INSTALLED:
        return EXIT_BAD_COMMAND_LINE;
    case INSTALL_EXTRACT_FAILED:
        return EXIT_FILE_FAILED;
    case INSTALL_NO_ARCHIVE:
        return EXIT_NO_ARCHIVE;
    default:
        return EXIT_FOLDER_FAILED;
    }
}
