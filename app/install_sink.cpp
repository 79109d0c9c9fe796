#include "app/install_sink.h"

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "app/dialog_ids.h"
#include "app/install_log.h"
#include "app/languages.h"
#include "app/product.h"
#include "app/telling.h"
#include "archive/extract.h"
#include "archive/name_policy.h"
#include "archive/pe_image.h"
#include "archive/stream.h"
#include "system/paths.h"
#include "system/placement.h"
#include "unpack/memory.h"

namespace {

enum {
    MATCH_PATTERN_SIZE = 16,        // the prefix and a language code, at most 15 characters
    ANSWER_MS = 30,                 // the dialog's messages are answered at least this often
};

const wchar_t kArchiveMode[] = L"rb";
const int kArchiveShare = 1;   // others may read the setup file, not write it

// The code page of the archive's names, which mksetup writes here in the setup it builds. Volatile: the
// value the compiler sees is not the one the setup carries.
extern "C" __attribute__((used)) const volatile NamesPageRecord kNamesPage = {NAMES_PAGE_TAG, NAMES_PAGE_UNKNOWN};

UINT names_page() {
    const UINT page = kNamesPage.page;
    return page != NAMES_PAGE_UNKNOWN ? page : CP_ACP;
}

struct InstallSink {
    const InstallReporting* told;
    HWND owner;                  // the dialog, or null
    Placement* placement;        // the install folder, by handle
    const wchar_t* own_file;     // the setup's own path
    const wchar_t* folder;       // ends with a backslash
    wchar_t path[PATH_SIZE];     // folder and name of the entry at hand
    wchar_t wide[PLACE_NAME_CHARS];  // the name of the entry at hand, as the placement takes it
    ArchiveSource archive;       // the setup file
    DWORD answered_at;           // when the dialog's messages were answered last
    HANDLE output;               // the temporary of the entry at hand, written by this run
    bool write_failed;           // not every byte of it reached the disk
    int place_result;            // why its file could not be made or put in place
    bool deleted;                // the entry at hand was not wanted, and an earlier install's copy went
    bool archive_unusable;       // see ExtractSummary
    bool carries_program;
    bool carries_uninstaller;
    const ExtractChoice* choice;
    bool unreadable;             // the setup's own file could not be opened
    bool cancelled;              // its user stopped the run
    // The failure that ended the run, told once everything is undone.
    wchar_t failure_caption[PATH_SIZE];
    const char* failure_reason;
    unsigned long long installed_bytes;
};

// How an entry's problem is told: the caption (the file concerned) and the log's reason. The first problem
// of the entry in this order is told.
enum {
    CAPTION_NAME,           // the entry's name
    CAPTION_NAME_OR_SETUP,  // the name, or the setup's own file when damage took the name
    CAPTION_FIRST_IS_SETUP, // the setup's own file at the first entry: the archive cannot be used at all
    CAPTION_PATH,           // the full path of the file that could not be made
};
const struct {
    uint32_t problem;
    uint8_t caption;
    const char* reason;     // null: the name policy's reason
} kProblemTexts[] = {
    {PROBLEM_DAMAGED_HEADER, CAPTION_NAME_OR_SETUP, "damaged header"},
    {PROBLEM_SPLIT_BEFORE, CAPTION_FIRST_IS_SETUP, "it continues from a previous volume"},
    {PROBLEM_TOO_LARGE, CAPTION_NAME, "2 GiB or larger"},
    {PROBLEM_NAME, CAPTION_NAME, nullptr},
    {PROBLEM_VERSION, CAPTION_FIRST_IS_SETUP, "made for a later unpack version"},
    {PROBLEM_CANNOT_CREATE, CAPTION_PATH, "cannot create the file"},
    {PROBLEM_WRITE, CAPTION_NAME, "not all of it reached the disk"},
    {PROBLEM_NO_MEMORY, CAPTION_NAME, "out of memory"},
    {PROBLEM_CHECKSUM | PROBLEM_DECODE, CAPTION_NAME, "damaged data: it does not match its checksum"},
    {PROBLEM_SPLIT_AFTER, CAPTION_NAME, "it continues in a next volume"},
    {PROBLEM_NOT_KEPT, CAPTION_PATH, "cannot be put in place"},
};

// The failure that ends the run, told when the earlier install is back.
void note_failure(InstallSink* sink, const wchar_t* caption, const char* reason) {
    if (sink->failure_reason)
        return;
    lstrcpynW(sink->failure_caption, caption, PATH_SIZE);
    sink->failure_reason = reason;
}

// The row of language_table whose package NAME belongs to, or null for a file every install gets. A
// language file is the prefix, "_", two characters and "." (ZUNO_DE.CHM); "_??" takes every other tag.
const LanguageEntry* language_row(const char* name) {
    size_t prefix_length = strlen(file_prefix);
    size_t dot_pos = prefix_length + strlen(language_table[0].code);
    if (dot_pos + 1 >= MATCH_PATTERN_SIZE)
        return nullptr;  // no language name can be formed: nothing is a language file
    if (strlen(name) <= dot_pos || name[dot_pos] != '.')
        return nullptr;
    for (const LanguageEntry* row = language_table; row->code; ++row) {
        char pattern[MATCH_PATTERN_SIZE];
        size_t compare;
        memcpy(pattern, file_prefix, prefix_length);
        if (row->code[0] && row->code[1] && row->code[2] == '?') {
            pattern[prefix_length] = '_';
            pattern[prefix_length + 1] = '\0';
            compare = prefix_length + 1;
        } else {
            size_t code_length = strlen(row->code);
            if (prefix_length + code_length >= MATCH_PATTERN_SIZE)
                continue;
            memcpy(pattern + prefix_length, row->code, code_length + 1);
            compare = dot_pos;
        }
        if (same_ignoring_case(name, pattern, compare))
            return row;
    }
    return nullptr;
}

// The entry's name as the placement, the messages and the log take it: wide text, converted from the
// archive's bytes in the page they were stored in.
const wchar_t* wide_name(InstallSink* sink, const char* name) {
    if (!MultiByteToWideChar(names_page(), 0, name, -1, sink->wide, PLACE_NAME_CHARS))
        sink->wide[0] = L'\0';
    return sink->wide;
}

// The entry's full path in the sink, for messages. The name policy has made sure it fits; one that did not
// would be no path at all rather than the folder itself.
const wchar_t* entry_path(InstallSink* sink, const char* name) {
    lstrcpynW(sink->path, sink->folder, PATH_SIZE);
    if (append_text(sink->path, PATH_SIZE, wide_name(sink, name)) != 0)
        sink->path[0] = L'\0';
    return sink->path;
}

// Keeps the dialog painting and answering during a long run (Windows marks a window that answers nothing for
// 5 s as hung): the pending messages are handled every ANSWER_MS at least. Input reaches only the Cancel
// button; Escape and Alt+F4, wherever they are pressed, press it. Other input is dropped: the dialog takes
// none while it installs.
void answer_messages(InstallSink* sink) {
    if (!sink->owner)
        return;
    DWORD now = GetTickCount();
    if (now - sink->answered_at < ANSWER_MS)
        return;
    sink->answered_at = now;
    const HWND cancel = GetDlgItem(sink->owner, ID_EXIT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            PostQuitMessage((int)message.wParam);  // for the dialog's own loop
            return;
        }
        if ((message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE) ||
            (message.message == WM_SYSKEYDOWN && message.wParam == VK_F4)) {
            SendMessageW(sink->owner, WM_COMMAND, MAKEWPARAM(ID_EXIT, BN_CLICKED), (LPARAM)cancel);
            continue;
        }
        const bool input = (message.message >= WM_KEYFIRST && message.message <= WM_KEYLAST) ||
                           (message.message >= WM_MOUSEFIRST && message.message <= WM_MOUSELAST);
        if (input && message.hwnd != cancel)
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// Whether the run is to stop: its user said yes to the question to cancel.
bool stopping(InstallSink* sink) {
    if (sink->owner && cancel_requested())
        sink->cancelled = true;
    return sink->cancelled;
}

uint32_t read_archive(void* context, void* dest, uint32_t count) {
    InstallSink* sink = (InstallSink*)context;
    answer_messages(sink);
    if (stopping(sink))
        return 0;
    return sink->archive.read(sink->archive.context, dest, count);
}

int seek_archive(void* context, int32_t offset) {
    InstallSink* sink = (InstallSink*)context;
    return sink->archive.seek(sink->archive.context, offset);
}

}  // namespace

// Whether the repair puts NAME back.
static bool repaired(const ExtractChoice* choice, const char* name) {
    const uint32_t hash = entry_name_hash(name);
    uint32_t low = 0, high = choice->repair_count;
    while (low < high) {
        const uint32_t middle = (low + high) / 2;
        if (choice->repair[middle] < hash)
            low = middle + 1;
        else
            high = middle;
    }
    return low < choice->repair_count && choice->repair[low] == hash;
}

bool entry_written(const ExtractChoice* choice, const char* name) {
    return !in_unchosen_package(name) && (!choice || !choice->repair || repaired(choice, name));
}

namespace {

bool entry_wanted(void* context, const char* name) {
    return entry_written(((InstallSink*)context)->choice, name);
}

// A language file of a package not chosen this time: an earlier install's copy is moved aside, and goes
// when the install ends well. Nothing below a link is the setup's to remove; a link in the file's place goes
// itself. A file of a chosen package that a repair leaves as it is stays.
void entry_not_wanted(void* context, const char* name) {
    InstallSink* sink = (InstallSink*)context;
    if (!in_unchosen_package(name))
        return;
    bool removed = false;
    if (placement_remove(sink->placement, wide_name(sink, name), &removed) == PLACE_OK)
        sink->deleted = removed;
}

// The new file of an entry: its folders, then an exclusive temporary beside its name, which takes the data.
void* create_output(void* context, const char* name) {
    InstallSink* sink = (InstallSink*)context;
    sink->output = nullptr;
    sink->write_failed = false;
    sink->place_result = placement_create(sink->placement, wide_name(sink, name), &sink->output);
    return sink->output;
}

uint32_t write_output(void* context, void* file, const uint8_t* data, uint32_t count) {
    InstallSink* sink = (InstallSink*)context;
    answer_messages(sink);
    if (stopping(sink)) {
        sink->write_failed = true;
        return 0;
    }
    DWORD written = 0;
    if (!handle_calls.write((HANDLE)file, data, count, &written, nullptr) || written != count)
        sink->write_failed = true;
    progress_advance(written);
    return written;
}

// Writing ends; the temporary stays open for keeping or discarding. A full disk shows here, when the last
// bytes of an entry found no room.
int close_output(void* context, void* file) {
    (void)file;
    return ((InstallSink*)context)->write_failed ? 1 : 0;
}

void discard_output(void* context, const char* name) {
    (void)name;
    InstallSink* sink = (InstallSink*)context;
    if (sink->output)
        placement_drop(sink->placement, sink->output);
    sink->output = nullptr;
}

// A sound entry this run wrote: the archived time (DOS local time) and attributes through the temporary's
// handle, the earlier file moved aside, the temporary renamed onto the name. An entry not written leaves
// what is in its place as it is.
int keep_entry(void* context, const char* name, const FileHeader* h) {
    (void)name;
    InstallSink* sink = (InstallSink*)context;
    if (!sink->output)
        return 0;
    HANDLE file = sink->output;
    sink->output = nullptr;
    FILETIME local, utc;
    const bool timed = DosDateTimeToFileTime((WORD)(h->file_time >> 16), (WORD)(h->file_time & 0xFFFF), &local) &&
                       LocalFileTimeToFileTime(&local, &utc);
    sink->place_result = placement_put(sink->placement, file, timed ? &utc : nullptr, h->file_attr);
    if (sink->place_result != PLACE_OK)
        return 1;
    sink->installed_bytes += h->unp_size;
    return 0;
}

void show_progress(void* context, const char* name) {
    InstallSink* sink = (InstallSink*)context;
    if (sink->owner)
        SetDlgItemTextW(sink->owner, ID_PROGRESS, wide_name(sink, name));
}

// At most one failure per entry, told once the run is undone as "Cannot install file." with the file
// concerned as its caption: the full path when the file could not be created (its name when a folder of it
// is a link), else the entry's name; the setup's own file when damage took the name, or when the first entry
// shows that the archive cannot be used at all (a later version, a second volume). A sound entry is a line
// in the log: installed, or skipped (deleted when an earlier install's copy goes) when its language package
// is not chosen.
void report_entry(void* context, const EntryReport* report) {
    InstallSink* sink = (InstallSink*)context;
    const bool deleted = sink->deleted;
    sink->deleted = false;
    const uint32_t p = report->problems;
    if (report->first_entry && (p & (PROBLEM_SPLIT_BEFORE | PROBLEM_VERSION | PROBLEM_SPLIT_AFTER)))
        sink->archive_unusable = true;
    for (const auto& text : kProblemTexts) {
        if (!(p & text.problem))
            continue;
        const wchar_t* caption;
        const char* reason = text.reason ? text.reason : name_reason_text(report->name_reason);
        const bool placed = text.problem == PROBLEM_CANNOT_CREATE || text.problem == PROBLEM_NOT_KEPT;
        if (placed && sink->place_result != PLACE_OK)
            reason = place_result_text(sink->place_result);
        if (text.caption == CAPTION_NAME_OR_SETUP && !report->name[0])
            caption = sink->own_file;
        else if (text.caption == CAPTION_FIRST_IS_SETUP && report->first_entry)
            caption = sink->own_file;
        else if (text.caption == CAPTION_PATH && sink->place_result != PLACE_LINK_IN_FOLDERS)
            caption = entry_path(sink, report->name);
        else
            caption = wide_name(sink, report->name);
        note_failure(sink, caption, reason);
        return;
    }
    if (report->folder || !report->name[0])
        return;
    const wchar_t* name = wide_name(sink, report->name);
    sink->carries_program |= lstrcmpiW(name, kProgramFile) == 0;
    sink->carries_uninstaller |= lstrcmpiW(name, kUninstaller) == 0;
    if (sink->choice->record && !in_unchosen_package(report->name))
        record_file(sink->choice->record, name, report->header->unp_size, report->header->file_crc);
    if (report->written)
        log_file(sink->told->log, "installed", name, nullptr);
    else if (in_unchosen_package(report->name))
        log_file(sink->told->log, deleted ? "deleted" : "skipped", name, "language package not chosen");
}

int run_extraction(InstallSink* install, const wchar_t* archive_path, wchar_t* folder) {
    // The caller's buffer holds one character more than a path; without room no entry path could fit.
    if (add_separator(folder, PATH_SIZE + 1) != 0) {
        note_failure(install, folder, "the folder's name is too long");
        return EXTRACT_FAILED;
    }
    ExtractRun* run = (ExtractRun*)alloc_zeroed(sizeof(ExtractRun));
    if (!run)
        return EXTRACT_FAILED;
    FILE* archive = file_open_wide(archive_path, kArchiveMode, kArchiveShare);
    if (!archive) {
        free_and_clear(&run);
        install->unreadable = true;
        return EXTRACT_NO_ARCHIVE;
    }
    SetupSource setup;
    install->archive = setup_archive_source(file_source(archive), &setup);
    ExtractSink sink = {};
    sink.context = install;
    sink.wanted = entry_wanted;
    sink.not_wanted = entry_not_wanted;
    sink.create = create_output;
    sink.write = write_output;
    sink.close = close_output;
    sink.discard = discard_output;
    sink.keep = keep_entry;
    sink.progress = show_progress;
    sink.report = report_entry;
    run->source = ArchiveSource{install, read_archive, seek_archive, nullptr, 0};
    run->sink = &sink;
    run->folder_length = (uint32_t)wcslen(folder);
    run->flags = RUN_STOP_AT_ERROR;
    int result = extract_entries(run);
    // A run stopped by its user ends as a failure, wherever the stop found the decoder.
    if (install->cancelled)
        result = EXTRACT_FAILED;
    // A run that ended inside an entry leaves its temporary.
    if (install->output)
        placement_drop(install->placement, install->output);
    install->output = nullptr;
    file_close(archive);
    free_and_clear(&run);
    return result;
}

}  // namespace

int archive_entries(const wchar_t* archive_path, EntryVisitor visit, void* context) {
    FILE* file = file_open_wide(archive_path, kArchiveMode, kArchiveShare);
    if (!file)
        return ENTRIES_NO_ARCHIVE;
    // Static: the reader is large for the dialog's stack.
    static ArchiveReader reader;
    SetupSource setup;
    reader_init(&reader, setup_archive_source(file_source(file), &setup));
    int result = ENTRIES_NO_ARCHIVE;
    if (open_archive(&reader) != ARCHIVE_KIND_NONE) {
        result = ENTRIES_WALKED;
        wchar_t entry[PLACE_NAME_CHARS];
        while (result == ENTRIES_WALKED && walk_next(&reader, 0) == WALK_BLOCK) {
            if (reader.block_header.head_type != BLOCK_FILE ||
                !MultiByteToWideChar(names_page(), 0, reader.name, -1, entry, PLACE_NAME_CHARS))
                continue;
            if (visit(context, reader.name, entry, &reader))
                result = ENTRIES_STOPPED;
        }
    }
    file_close(file);
    return result;
}

uint32_t entry_name_hash(const char* name) {
    uint32_t hash = 2166136261u;
    for (const unsigned char* p = (const unsigned char*)name; *p; ++p)
        hash = (hash ^ (*p >= 'a' && *p <= 'z' ? *p - 32 : *p)) * 16777619u;
    return hash;
}

bool in_unchosen_package(const char* name) {
    const LanguageEntry* row = language_row(name);
    return row && !row->selected;
}

int extract_archive(const InstallReporting* told, const wchar_t* archive_path, wchar_t* folder, Placement* placement,
                    const ExtractChoice* choice, ExtractSummary* summary) {
    // Static: the record holds a caption, a path and a wide name, a lot for the dialog's stack.
    static InstallSink install;
    memset(&install, 0, sizeof install);
    install.told = told;
    install.owner = told->dialog;
    install.placement = placement;
    install.folder = folder;
    install.own_file = archive_path;
    install.choice = choice;
    int result = run_extraction(&install, archive_path, folder);
    if (install.cancelled) {
        placement_undo(placement);
        tell_restored(told, true);
    } else if (result != EXTRACT_OK) {
        // Whatever ended the run without naming a file (no archive found, none that can be read, no memory):
        // the setup's own file is named, so that a failure never passes in silence.
        if (!install.failure_reason) {
            const bool no_archive = result == EXTRACT_NO_ARCHIVE;
            install.archive_unusable = no_archive;
            note_failure(&install, install.own_file,
                         install.unreadable ? "cannot read the setup's own file"
                         : no_archive       ? "no archive found in the setup"
                                            : "out of memory");
        }
        // Everything as it was before the failure is told: the message may wait for a person a long time.
        placement_undo(placement);
        tell_cannot_install(told, install.failure_caption, install.failure_reason);
        tell_restored(told, false);
    }
    summary->installed_kib = (unsigned long)((install.installed_bytes + 1023) >> 10);
    summary->archive_unusable = install.archive_unusable;
    summary->carries_program = install.carries_program;
    summary->carries_uninstaller = install.carries_uninstaller;
    summary->cancelled = install.cancelled;
    return result;
}
