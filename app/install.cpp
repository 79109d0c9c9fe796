// The install sequence: folder, extraction, shortcuts, uninstall entry, language record; the proposal it
// starts from, and the unattended install.
#include "app/install.h"

#include <ole2.h>
#include <string.h>
#include <wchar.h>

#include "app/dialog.h"
#include "app/dialog_ids.h"
#include "app/drive_room.h"
#include "app/install_log.h"
#include "app/install_record.h"
#include "app/install_sink.h"
#include "app/language_dialog.h"
#include "app/languages.h"
#include "app/product.h"
#include "app/verify.h"
#include "archive/extract.h"
#include "system/install_dir.h"
#include "system/made_folders.h"
#include "system/paths.h"
#include "system/placement.h"
#include "system/shortcuts.h"
#include "system/uninstall.h"

namespace {

const char kNotAFolder[] = "the install folder is a file";

// FOLDER (ending in a backslash) and NAME into OUT of PATH_SIZE characters. The folder's length is checked
// before the sequence starts, so the names always fit.
void join_path(wchar_t* out, const wchar_t* folder, const wchar_t* name) {
    out[0] = L'\0';
    append_text(out, PATH_SIZE, folder);
    append_text(out, PATH_SIZE, name);
}

int ends_with_backslash(const wchar_t* text) {
    size_t length = wcslen(text);
    return length > 0 && text[length - 1] == L'\\';
}

// Whether FOLDER (a full path) names a device ("\\.\NUL", which CON and NUL anywhere become) or a file.
bool names_a_file(const wchar_t* folder) {
    if (folder[0] == L'\\' && folder[1] == L'\\' && folder[2] == L'.' && folder[3] == L'\\')
        return true;
    DWORD attributes = GetFileAttributesW(folder);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Whether FOLDER is a full path: a drive's ("C:\...") or a share's ("\\server\...").
bool is_full_path(const wchar_t* folder) {
    return (folder[0] && folder[1] == L':' && folder[2] == L'\\') || (folder[0] == L'\\' && folder[1] == L'\\');
}

// Whether the drive of FOLDER has ROOM free; told when not. A drive that does not tell its room is tried.
bool room_enough(const InstallReporting* told, const wchar_t* folder, uint64_t room) {
    uint64_t free_bytes = 0;
    if (!drive_free_bytes(folder, &free_bytes) || free_bytes >= room)
        return true;
    tell_no_room(told, folder, room, free_bytes);
    return false;
}

bool log_is_entry(void* folder, const char*, const wchar_t* name, const ArchiveReader*) {
    return install_log_is((const wchar_t*)folder, name);
}

}  // namespace

bool log_is_installed_file(const wchar_t* folder, const wchar_t* own_file) {
    wchar_t ini[PATH_SIZE];
    const wchar_t* log = install_log_path();
    const wchar_t* leaf = log ? wcsrchr(log, L'\\') + 1 : nullptr;
    return log && ((language_ini_name(ini) && install_log_is(folder, ini)) || install_log_is(folder, kJournalName) ||
                   (placement_owns(leaf) && install_log_is(folder, leaf)) ||
                   archive_entries(own_file, log_is_entry, const_cast<wchar_t*>(folder)) == ENTRIES_STOPPED);
}

// The log asked for, made now that the install folder FOLDER (a full path, or empty) is known, and only
// when it is none of the files an install there writes: nothing is made under its name before. Without a
// window a log that cannot be made ends the run; the dialog says so and goes on. INSTALL_DONE when the run
// goes on.
static int open_log(const wchar_t* folder, const wchar_t* own_file, HWND dialog) {
    const wchar_t* log = install_log_path();
    if (!log || install_log_stream())
        return INSTALL_DONE;
    if (folder[0] && log_is_installed_file(folder, own_file)) {
        const char* text = ui_text(TEXT_LOG_IS_INSTALLED);
        if (dialog && text)
            message_box(dialog, text, log, MB_ICONERROR);
        return INSTALL_LOG_IS_INSTALLED;
    }
    if (!install_log_open()) {
        if (!dialog)
            return INSTALL_LOG_NOT_OPENED;
        message_box(dialog, ui_text_or_english(TEXT_LOG_NOT_OPENED), log, MB_ICONWARNING);
    }
    return INSTALL_DONE;
}

bool log_is_installed_file(const wchar_t* folder) {
    wchar_t own_file[PATH_SIZE];
    DWORD length = GetModuleFileNameW(app_instance, own_file, PATH_SIZE);
    return length && length < PATH_SIZE && log_is_installed_file(folder, own_file);
}

int max_install_folder_length() {
    int longest = static_cast<int>(wcslen(kUninstaller));
    int program = static_cast<int>(wcslen(kProgramFile));
    wchar_t ini_name[PATH_SIZE];
    int ini = language_ini_name(ini_name) ? static_cast<int>(wcslen(ini_name)) : 0;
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
        lstrcpynW(choice->folder, options->folder, PATH_SIZE);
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
    InstallReporting told_here = choice->told;
    const InstallReporting* told = &told_here;
    const HWND dialog = told->dialog;
    // Room for the backslash the extraction appends.
    wchar_t folder[PATH_SIZE + 1];
    lstrcpynW(folder, choice->folder, PATH_SIZE);
    // A relative folder would install wherever the setup was started from, and be recorded so.
    if (folder[0])
        expand_full_path(folder);

    // The setup's own file by its wide name, read wherever it lies.
    wchar_t own_file[PATH_SIZE];
    DWORD own_length = GetModuleFileNameW(app_instance, own_file, PATH_SIZE);
    own_file[own_length < PATH_SIZE ? own_length : PATH_SIZE - 1] = L'\0';

    const int log_opened = open_log(folder, own_file, dialog);
    if (log_opened != INSTALL_DONE)
        return log_opened;
    told_here.log = install_log_stream();

    if (folder[0] == L'\0') {
        log_line(told->log, "failed: no install folder");
        return INSTALL_NO_FOLDER;
    }
    char folder_text[UTF8_PATH_SIZE];
    utf8_text(folder, folder_text, sizeof folder_text);
    log_line(told->log, "setup %s %s into %s", kProductName, kProductVersion, folder_text);

    // A text that fills the field's buffer may have been cut, and one that is merely long leaves no room
    // for the backslash and the file names appended below: refuse both before anything is touched.
    size_t length = wcslen(folder);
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
    wchar_t recorded[PATH_SIZE];
    lstrcpynW(recorded, folder, PATH_SIZE);
    if (own_length == 0 || own_length >= PATH_SIZE) {
        // Without its own full name the setup cannot read the archive it carries.
        tell_cannot_install(told, own_file, "the setup's own file name cannot be read");
        return INSTALL_NO_ARCHIVE;
    }

    HCURSOR previous_cursor = dialog ? SetCursor(LoadCursorA(nullptr, IDC_WAIT)) : nullptr;
    SetErrorMode(SEM_FAILCRITICALERRORS);

    // The room is judged before anything is written: for a new folder before it is made; in one that
    // exists once what a killed run left there is finished or undone. A repair writes what is missing.
    uint64_t total_bytes = 0, room = 0;
    measure_install(own_file, nullptr, &total_bytes, &room);
    const bool folder_existed = GetFileAttributesW(folder) != INVALID_FILE_ATTRIBUTES;
    if (!choice->repair && !folder_existed && !room_enough(told, folder, room)) {
        if (dialog)
            SetCursor(previous_cursor);
        return INSTALL_NO_ROOM;
    }

    // The folders this run makes go again when it fails: it changes nothing then.
    static MadeFolders made;
    if (make_folders_noted(folder, &made) != 0) {
        take_back_folders(&made);
        if (dialog)
            SetCursor(previous_cursor);
        tell_folder_error(told, folder, "cannot create the folder");
        return INSTALL_BAD_FOLDER;
    }
    // From here on every file goes in through the folder's handle, and a failure puts back what was there.
    static Placement placement;
    Recovery recovery;
    wchar_t records[PATH_SIZE];
    int begun = setup_records_folder(records) ? placement_begin(&placement, folder, records, &recovery)
                                              : PLACE_NO_JOURNAL;
    if (begun != PLACE_OK) {
        take_back_folders(&made);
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
    // What stood under the journal's name was not this setup's: never read, written or deleted through.
    if (recovery.unproven == JOURNAL_NAME_REPLACED)
        log_file(told->log, "found", kJournalName, "no journal of this setup's: replaced itself, nothing read");
    else if (recovery.unproven == JOURNAL_NAME_LEFT)
        log_file(told->log, "found", kJournalName,
                 "no journal of this setup's: left as it is, nothing read; the journal takes another name");
    if (!choice->repair && folder_existed && !room_enough(told, folder, room)) {
        placement_undo(&placement);
        take_back_folders(&made);
        if (dialog)
            SetCursor(previous_cursor);
        return INSTALL_NO_ROOM;
    }

    // A repair puts back what its archive says is missing or damaged of the packages the install recorded.
    bool start_menu = choice->start_menu, desktop_icon = choice->desktop_icon;
    static Verified verified;
    memset(&verified, 0, sizeof verified);
    if (choice->repair) {
        RecordedChoice recorded_choice;
        if (!read_install_record(placement.folder, &recorded_choice)) {
            placement_undo(&placement);
            if (dialog)
                SetCursor(previous_cursor);
            log_file(told->log, "failed", folder, "no install of the product found there");
            return INSTALL_NOT_INSTALLED;
        }
        start_menu = recorded_choice.start_menu;
        desktop_icon = recorded_choice.desktop_icon;
        wchar_t separated[PATH_SIZE + 1];
        lstrcpynW(separated, folder, PATH_SIZE);
        add_separator(separated, PATH_SIZE + 1);
        verify_install(placement.folder, (uint32_t)wcslen(separated), own_file, told, &verified);
        log_line(told->log, "%lu of %lu files to put back", (unsigned long)verified.differing,
                 (unsigned long)verified.files);
    }

    ExtractSummary summary = {};
    static InstallRecord record;
    record_begin(&record, start_menu, desktop_icon);
    const ExtractChoice extract_choice = {choice->repair ? (verified.differ ? verified.differ : &verified.files) : nullptr,
                                          verified.differing, &record};
    if (choice->repair)
        measure_install(own_file, &extract_choice, &total_bytes, &room);
    cancel_clear();
    progress_begin(dialog, total_bytes);
    int extracted = extract_archive(told, own_file, folder, &placement, &extract_choice, &summary);
    progress_end();
    // A yes to the question while the last bytes went in: nothing is committed.
    if (extracted == 0 && dialog && cancel_requested()) {
        placement_undo(&placement);
        tell_restored(told, true);
        extracted = EXTRACT_FAILED;
        summary.cancelled = true;
    }
    free_verified(&verified);
    // The record of what is in place, the last file before the commit.
    int recorded_result = extracted == 0 ? record_write(&record, &placement) : PLACE_OK;
    record_free(&record);
    if (extracted != 0) {
        take_back_folders(&made);
        if (dialog)
            SetCursor(previous_cursor);
        return summary.cancelled          ? INSTALL_CANCELLED
               : summary.archive_unusable ? INSTALL_NO_ARCHIVE
                                          : INSTALL_EXTRACT_FAILED;
    }
    // Every file is in place: from here on a killed setup is finished by the next, not undone.
    if (recorded_result != PLACE_OK || placement_commit(&placement) != PLACE_OK) {
        placement_undo(&placement);
        tell_cannot_install(told, folder, place_result_text(recorded_result != PLACE_OK ? recorded_result
                                                                                          : PLACE_NO_JOURNAL));
        log_line(told->log, "restored the earlier install: the folder is as it was before this setup");
        take_back_folders(&made);
        return INSTALL_EXTRACT_FAILED;
    }
    save_install_dir(recorded);

    add_separator(folder, PATH_SIZE + 1);
    if (dialog) {
        SetDlgItemTextW(dialog, ID_PROGRESS, L"");
        SetCursor(previous_cursor);
    }

    // Nothing leads to a program the install did not put in place.
    wchar_t program[PATH_SIZE];
    join_path(program, folder, kProgramFile);
    wchar_t link[PATH_SIZE];
    bool shortcut_failed = false;
    if (desktop_icon && !summary.carries_program) {
        log_file(told->log, "skipped desktop shortcut", program, "the setup carries no such program");
        desktop_icon = false;
    }
    OleInitialize(nullptr);
    if (start_menu)
        shortcut_failed |= tell_shortcut(told, "Start-menu shortcut", create_program_group(folder, link), link);
    if (desktop_icon)
        shortcut_failed |= tell_shortcut(told, "desktop shortcut", create_desktop_icon(program, link), link);
    OleUninitialize();

    wchar_t uninstaller[PATH_SIZE];
    join_path(uninstaller, folder, kUninstaller);
    if (summary.carries_uninstaller) {
        UninstallInfo entry = {kProductName, kProductVersion, kPublisher, uninstaller, program, folder,
                               summary.installed_kib};
        register_uninstall(&entry);
    } else {
        log_file(told->log, "skipped uninstall entry", uninstaller, "the setup carries no such uninstaller");
    }
    write_language_ini(&placement);
    placement_finish(&placement);

    tell_done(told, choice->repair);
    return shortcut_failed ? INSTALL_SHORTCUT_FAILED : INSTALL_DONE;
}

int run_install(HWND dialog) {
    InstallChoice choice = {};
    GetDlgItemTextW(dialog, ID_FOLDER, choice.folder, PATH_SIZE);
    choice.start_menu = IsDlgButtonChecked(dialog, ID_START_MENU) == BST_CHECKED;
    choice.desktop_icon = IsDlgButtonChecked(dialog, ID_DESKTOP_ICON) == BST_CHECKED;
    choice.repair = IsDlgButtonChecked(dialog, ID_REPAIR) == BST_CHECKED && IsWindowVisible(GetDlgItem(dialog, ID_REPAIR));
    choice.told.dialog = dialog;
    return run_install(&choice);
}

int install_unattended(const SetupRun* run) {
    InstallChoice choice;
    propose_install(&run->options, &choice);
    choice.repair = run->options.repair != 0;
    close_product_windows();
    return exit_code_of(run_install(&choice));
}

int verify_installed(const SetupRun* run) {
    InstallChoice choice;
    propose_install(&run->options, &choice);
    wchar_t own_file[PATH_SIZE];
    DWORD own_length = GetModuleFileNameW(app_instance, own_file, PATH_SIZE);
    if (own_length == 0 || own_length >= PATH_SIZE)
        return EXIT_NO_ARCHIVE;
    if (open_log(choice.folder, own_file, nullptr) != INSTALL_DONE)
        return EXIT_BAD_COMMAND_LINE;
    InstallReporting told = {nullptr, install_log_stream()};
    char folder_text[UTF8_PATH_SIZE];
    utf8_text(choice.folder, folder_text, sizeof folder_text);
    log_line(told.log, "verify %s %s in %s", kProductName, kProductVersion, folder_text);
    // Nothing is written: the folder is only read, a journal left pending is only told.
    HANDLE folder = CreateFileW(choice.folder, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES, kShareAll,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    RecordedChoice recorded;
    if (folder == INVALID_HANDLE_VALUE || !read_install_record(folder, &recorded)) {
        if (folder != INVALID_HANDLE_VALUE)
            CloseHandle(folder);
        log_line(told.log, "failed: no install of the product found there");
        return EXIT_FOLDER_FAILED;
    }
    HANDLE journal = nullptr;
    Walked what;
    if (walk_open(folder, kJournalName, wcslen(kJournalName), 0, kShareAll, FILE_OPEN, 0, &journal, &what,
                  WALK_KEEP_ELSEWHERE) >= 0)
        log_file(told.log, "pending", kJournalName, "a setup into this folder was interrupted: the next one ends it");
    walk_close(&journal);
    wchar_t separated[PATH_SIZE + 1];
    lstrcpynW(separated, choice.folder, PATH_SIZE);
    add_separator(separated, PATH_SIZE + 1);
    Verified verified;
    const bool compared = verify_install(folder, (uint32_t)wcslen(separated), own_file, &told, &verified);
    CloseHandle(folder);
    free_verified(&verified);
    if (!compared) {
        log_line(told.log, "failed: the setup carries no archive it can read");
        return EXIT_NO_ARCHIVE;
    }
    log_line(told.log, "done: %lu of %lu files differ from this setup", (unsigned long)verified.differing,
             (unsigned long)verified.files);
    return verified.differing ? EXIT_DIFFERS : EXIT_INSTALLED;
}
