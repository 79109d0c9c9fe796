#include "app/install_sink.h"

#include <stdio.h>
#include <string.h>

#include "app/dialog_ids.h"
#include "app/install_log.h"
#include "app/languages.h"
#include "archive/extract.h"
#include "archive/name_policy.h"
#include "archive/pe_image.h"
#include "archive/stream.h"
#include "system/paths.h"
#include "unpack/memory.h"

namespace {

enum {
    MATCH_PATTERN_SIZE = 16,        // the prefix and a language code, at most 15 characters
    CAPTION_SIZE = 2 * PATH_SIZE,   // a path in the ANSI code page, two bytes a character at most
    ANSWER_MS = 30,                 // the dialog's messages are answered at least this often
    TEMP_NAME_TRIES = 16,
};

const wchar_t kArchiveMode[] = L"rb";
const char kOutputMode[] = "w+b";
const int kArchiveShare = 1;   // others may read the setup file, not write it
const int kOutputShare = 2;    // no sharing restriction

struct InstallSink {
    const InstallReporting* told;
    HWND owner;                  // the dialog, or null
    char caption[CAPTION_SIZE];  // the setup's own path, as the ANSI side shows it
    const char* folder;          // ends with a backslash
    char path[PATH_SIZE];        // folder and name of the entry at hand
    ArchiveSource archive;       // the setup file
    DWORD answered_at;           // when the dialog's messages were answered last
    bool created;                // the entry at hand was written by this run
    bool link_in_folders;        // a folder of the entry at hand is a link
    bool reported;               // a failure has been told
    bool deleted;                // the entry at hand was not wanted, and an earlier install's copy went
    bool archive_unusable;       // see ExtractSummary
    bool unreadable;             // the setup's own file could not be opened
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
    {PROBLEM_NOT_KEPT, CAPTION_NAME, "cannot be put in place"},
};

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

// The entry's full path in the sink. The name policy has made sure it fits; one that did not would be no
// path at all rather than the folder itself.
char* entry_path(InstallSink* sink, const char* name) {
    lstrcpynA(sink->path, sink->folder, PATH_SIZE);
    if (append_text(sink->path, PATH_SIZE, name) != 0)
        sink->path[0] = '\0';
    return sink->path;
}

// Creates the folders of the entry's name inside the install folder.
void make_entry_dirs(const char* path) {
    uint16_t after = last_separator(path);
    if (after > 1 && path[after - 1] == '\\') {
        char dir[PATH_SIZE];
        memcpy(dir, path, after - 1);
        dir[after - 1] = '\0';
        make_dirs(dir);
    }
}

// Keeps the dialog painting and answering during a long run (Windows marks a window that answers nothing for
// 5 s as hung): the pending messages are handled every ANSWER_MS at least. Input is dropped: the dialog takes
// none while it installs, and its procedure takes no command meanwhile (app/dialog.cpp).
void answer_messages(InstallSink* sink) {
    if (!sink->owner)
        return;
    DWORD now = GetTickCount();
    if (now - sink->answered_at < ANSWER_MS)
        return;
    sink->answered_at = now;
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            PostQuitMessage((int)message.wParam);  // for the dialog's own loop
            return;
        }
        if ((message.message >= WM_KEYFIRST && message.message <= WM_KEYLAST) ||
            (message.message >= WM_MOUSEFIRST && message.message <= WM_MOUSELAST))
            continue;
        DispatchMessageA(&message);
    }
}

uint32_t read_archive(void* context, void* dest, uint32_t count) {
    InstallSink* sink = (InstallSink*)context;
    answer_messages(sink);
    return sink->archive.read(sink->archive.context, dest, count);
}

int seek_archive(void* context, int32_t offset) {
    InstallSink* sink = (InstallSink*)context;
    return sink->archive.seek(sink->archive.context, offset);
}

// Whether a folder between the install folder and the file of PATH is a link (a junction or a symbolic
// link): what is made below it would land wherever it points. The install folder itself may be one: the
// user chose it.
bool link_in_folders(const InstallSink* sink, char* path) {
    size_t below = strlen(sink->folder);
    for (size_t i = 0; path[i]; ++i) {
        if (path[i] != '\\' || i < below)
            continue;
        path[i] = '\0';
        DWORD attributes = install_file_calls.attributes(path);
        path[i] = '\\';
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return true;
    }
    return false;
}

// A new, empty file of the setup's own in the install folder, "~" and eight hex digits, into TEMP.
bool make_temp_file(const InstallSink* sink, char* temp) {
    DWORD value = GetTickCount();
    for (int i = 0; i < TEMP_NAME_TRIES; ++i, value = value * 69069 + 1) {
        char name[10];
        name[0] = '~';
        for (int digit = 0; digit < 8; ++digit)
            name[1 + digit] = "0123456789abcdef"[(value >> (28 - 4 * digit)) & 15];
        name[9] = '\0';
        lstrcpynA(temp, sink->folder, PATH_SIZE);
        if (append_text(temp, PATH_SIZE, name) != 0)
            return false;
        HANDLE file = CreateFileA(temp, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS)
            return false;
    }
    return false;
}

// Puts a new, empty file of the setup's own in PATH's place. What is there goes, read-only or not; a link is
// replaced itself, never followed: a rename replaces the name, where deleting or writing through it would
// reach the link's target (and Wine shows a link to a file as a plain file, a dangling one not at all). A
// folder, or a link to one, stays: false then, and so when the old file cannot go.
bool claim_path(const InstallSink* sink, const char* path) {
    DWORD attributes = install_file_calls.attributes(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    char temp[PATH_SIZE];
    if (!make_temp_file(sink, temp))
        return false;
    BOOL moved = install_file_calls.move(temp, path, MOVEFILE_REPLACE_EXISTING);
    // Windows renames nothing onto a read-only file: the attribute goes first, and comes back when the file
    // stays after all. A link's is left alone: through the link it would be its target's.
    if (!moved && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
        !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        install_file_calls.set_attributes(path, attributes & ~FILE_ATTRIBUTE_READONLY);
        moved = install_file_calls.move(temp, path, MOVEFILE_REPLACE_EXISTING);
        if (!moved)
            install_file_calls.set_attributes(path, attributes);
    }
    if (!moved)
        DeleteFileA(temp);
    return moved != FALSE;
}

bool entry_wanted(void* context, const char* name) {
    (void)context;
    const LanguageEntry* row = language_row(name);
    return !row || row->selected;
}

// A language file of a package not chosen this time: an earlier install's copy goes. Nothing below a link
// is the setup's to delete; a link in the file's place goes itself.
void entry_not_wanted(void* context, const char* name) {
    InstallSink* sink = (InstallSink*)context;
    char* path = entry_path(sink, name);
    if (file_exists(path) == 0 && !link_in_folders(sink, path) && claim_path(sink, path))
        sink->deleted = DeleteFileA(path) != FALSE;
}

// The new file of an entry, its folders first. A link among the folders refuses the entry.
void* create_output(void* context, const char* name) {
    InstallSink* sink = (InstallSink*)context;
    char* path = entry_path(sink, name);
    sink->created = false;
    sink->link_in_folders = link_in_folders(sink, path);
    if (sink->link_in_folders)
        return nullptr;
    make_entry_dirs(path);
    if (!claim_path(sink, path))
        return nullptr;
    FILE* file = file_open(path, kOutputMode, kOutputShare);
    if (!file)
        DeleteFileA(path);
    sink->created = file != nullptr;
    return file;
}

uint32_t write_output(void* context, void* file, const uint8_t* data, uint32_t count) {
    answer_messages((InstallSink*)context);
    return file_write((FILE*)file, data, count);
}

// A full disk shows here, not in the checksum, when the last bytes of an entry were still buffered.
int close_output(void* context, void* file) {
    (void)context;
    FILE* output = (FILE*)file;
    int failed = fflush(output) != 0 || ferror(output);
    file_close(output);
    return failed ? 1 : 0;
}

void discard_output(void* context, const char* name) {
    InstallSink* sink = (InstallSink*)context;
    sink->created = false;
    DeleteFileA(entry_path(sink, name));
}

// The archived time (DOS local time) as last-write time, then the archived attributes, for a file this run
// wrote: what is in the place of an entry not written may be an earlier file or a link, and is left as it
// is. Results are not examined: a file that cannot be stamped keeps what it has.
int stamp_entry(void* context, const char* name, const FileHeader* h) {
    InstallSink* sink = (InstallSink*)context;
    if (!sink->created)
        return 0;
    sink->created = false;
    sink->installed_bytes += h->unp_size;
    const char* path = entry_path(sink, name);
    // Reading the times needs FILE_READ_ATTRIBUTES besides the write access.
    HANDLE file = CreateFileA(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        FILETIME created, accessed, written;
        if (GetFileTime(file, &created, &accessed, &written)) {
            FILETIME local, utc;
            if (DosDateTimeToFileTime((WORD)(h->file_time >> 16), (WORD)(h->file_time & 0xFFFF), &local) &&
                LocalFileTimeToFileTime(&local, &utc))
                SetFileTime(file, &created, &accessed, &utc);
        }
        CloseHandle(file);
    }
    SetFileAttributesA(path, h->file_attr);
    return 0;
}

void show_progress(void* context, const char* name) {
    InstallSink* sink = (InstallSink*)context;
    if (sink->owner)
        SetDlgItemTextA(sink->owner, ID_PROGRESS, name);
}

// At most one failure told per entry, "Cannot install file." with the file concerned as its caption: the
// full path when the file could not be created, else the entry's name; the setup's own file when damage
// took the name, or when the first entry shows that the archive cannot be used at all (a later version, a
// second volume). A sound entry is a line in the log: installed, or skipped (deleted when an earlier
// install's copy went) when its language package is not chosen.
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
        const char* caption = report->name;
        const char* reason = text.reason ? text.reason : name_reason_text(report->name_reason);
        if (text.caption == CAPTION_NAME_OR_SETUP && !report->name[0])
            caption = sink->caption;
        else if (text.caption == CAPTION_FIRST_IS_SETUP && report->first_entry)
            caption = sink->caption;
        else if (text.caption == CAPTION_PATH && sink->link_in_folders)
            reason = "a folder of its path is a link";
        else if (text.caption == CAPTION_PATH)
            caption = entry_path(sink, report->name);
        tell_cannot_install(sink->told, caption, reason);
        sink->reported = true;
        return;
    }
    if (report->folder || !report->name[0])
        return;
    if (report->written)
        log_file(sink->told->log, "installed", report->name, nullptr);
    else
        log_file(sink->told->log, deleted ? "deleted" : "skipped", report->name, "language package not chosen");
}

int run_extraction(InstallSink* install, const wchar_t* archive_path, char* folder) {
    // The caller's buffer holds one character more than a path; without room no entry path could fit.
    if (add_separator(folder, PATH_SIZE + 1) != 0) {
        tell_cannot_install(install->told, folder, "the folder's name is too long");
        install->reported = true;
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
    install->archive = file_source(archive);
    // A signed setup: its archive ends where the certificate table begins, whose bytes would otherwise be
    // walked as further blocks.
    CertificateTable certificates;
    BoundedSource before_certificates;
    if (find_certificate_table(install->archive, &certificates) == CERTIFICATES_FOUND) {
        before_certificates.inner = install->archive;
        before_certificates.end = (int32_t)certificates.offset;
        install->archive = bounded_source(&before_certificates);
    }
    ExtractSink sink = {};
    sink.context = install;
    sink.wanted = entry_wanted;
    sink.not_wanted = entry_not_wanted;
    sink.create = create_output;
    sink.write = write_output;
    sink.close = close_output;
    sink.discard = discard_output;
    sink.keep = stamp_entry;
    sink.progress = show_progress;
    sink.report = report_entry;
    run->source = ArchiveSource{install, read_archive, seek_archive, nullptr, 0};
    run->sink = &sink;
    run->folder_length = (uint32_t)strlen(folder);
    run->flags = RUN_STOP_AT_ERROR;
    int result = extract_entries(run);
    file_close(archive);
    free_and_clear(&run);
    return result;
}

}  // namespace

InstallFileCalls install_file_calls = {GetFileAttributesA, SetFileAttributesA, MoveFileExA};

void ansi_text(const wchar_t* text, char* out, int size) {
    if (!WideCharToMultiByte(CP_ACP, 0, text, -1, out, size, nullptr, nullptr))
        out[0] = '\0';
}

void tell_cannot_install(const InstallReporting* told, const char* caption, const char* reason) {
    if (told->dialog)
        show_cannot_install(told->dialog, caption);
    log_file(told->log, "failed", caption, reason);
}

int extract_archive(const InstallReporting* told, const wchar_t* archive_path, char* folder,
                    ExtractSummary* summary) {
    InstallSink install = {};
    install.told = told;
    install.owner = told->dialog;
    install.folder = folder;
    ansi_text(archive_path, install.caption, CAPTION_SIZE);
    int result = run_extraction(&install, archive_path, folder);
    // Whatever ended the run without naming a file (no archive found, none that can be read, no memory):
    // the setup's own file is named, so that a failure never passes in silence.
    if (result != EXTRACT_OK && !install.reported) {
        const bool no_archive = result == EXTRACT_NO_ARCHIVE;
        install.archive_unusable = no_archive;
        tell_cannot_install(told, install.caption,
                            install.unreadable ? "cannot read the setup's own file"
                            : no_archive       ? "no archive found in the setup"
                                               : "out of memory");
    }
    summary->installed_kib = (unsigned long)((install.installed_bytes + 1023) >> 10);
    summary->archive_unusable = install.archive_unusable;
    return result;
}
