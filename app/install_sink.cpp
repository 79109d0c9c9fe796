#include "app/install_sink.h"

#include <stdio.h>
#include <string.h>

#include "app/dialog_ids.h"
#include "app/languages.h"
#include "archive/extract.h"
#include "archive/name_policy.h"
#include "archive/stream.h"
#include "system/paths.h"
#include "unpack/memory.h"

namespace {

enum {
    MATCH_PATTERN_SIZE = 16,        // the prefix and a language code, at most 15 characters
    CAPTION_SIZE = 2 * PATH_SIZE,   // a path in the ANSI code page, two bytes a character at most
};

const wchar_t kArchiveMode[] = L"rb";
const char kOutputMode[] = "w+b";
const int kArchiveShare = 1;   // others may read the setup file, not write it
const int kOutputShare = 2;    // no sharing restriction

struct InstallSink {
    HWND owner;
    char caption[CAPTION_SIZE];  // the setup's own path, as the ANSI side shows it
    const char* folder;          // ends with a backslash
    char path[PATH_SIZE];        // folder and name of the entry at hand
    bool reported;               // a message has been shown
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
const char* entry_path(InstallSink* sink, const char* name) {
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

bool entry_wanted(void* context, const char* name) {
    (void)context;
    const LanguageEntry* row = language_row(name);
    return !row || row->selected;
}

// A language file of a package not chosen this time: an earlier install's copy goes.
void entry_not_wanted(void* context, const char* name) {
    const char* path = entry_path((InstallSink*)context, name);
    if (file_exists(path) == 0)
        DeleteFileA(path);
}

void* create_output(void* context, const char* name) {
    const char* path = entry_path((InstallSink*)context, name);
    make_entry_dirs(path);
    if (file_exists(path) == 0)
        DeleteFileA(path);
    return file_open(path, kOutputMode, kOutputShare);
}

uint32_t write_output(void* context, void* file, const uint8_t* data, uint32_t count) {
    (void)context;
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
    DeleteFileA(entry_path((InstallSink*)context, name));
}

// The archived time (DOS local time) as last-write time, then the archived attributes. Results are not
// examined: a file that cannot be stamped keeps what it has.
int stamp_entry(void* context, const char* name, const FileHeader* h) {
    const char* path = entry_path((InstallSink*)context, name);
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
    SetDlgItemTextA(((InstallSink*)context)->owner, ID_PROGRESS, name);
}

// At most one message per entry, "Cannot install file." with the file concerned as its caption: the full
// path when the file could not be created, else the entry's name; the setup's own file when damage took the
// name, or when the first entry shows that the archive cannot be used at all (a later version, a second
// volume).
void report_entry(void* context, const EntryReport* report) {
    InstallSink* sink = (InstallSink*)context;
    const uint32_t p = report->problems;
    const char* caption = nullptr;
    const char* entry_or_setup = report->first_entry ? sink->caption : report->name;
    if (p & PROBLEM_DAMAGED_HEADER)
        caption = report->name[0] ? report->name : sink->caption;
    else if (p & PROBLEM_SPLIT_BEFORE)
        caption = entry_or_setup;
    else if (p & (PROBLEM_TOO_LARGE | PROBLEM_NAME))
        caption = report->name;
    else if (p & PROBLEM_VERSION)
        caption = entry_or_setup;
    else if (p & PROBLEM_CANNOT_CREATE)
        caption = entry_path(sink, report->name);
    else if (p & (PROBLEM_CHECKSUM | PROBLEM_WRITE | PROBLEM_DECODE | PROBLEM_NO_MEMORY | PROBLEM_SPLIT_AFTER))
        caption = report->name;
    if (caption) {
        show_cannot_install(sink->owner, caption);
        sink->reported = true;
    }
}

int run_extraction(InstallSink* install, const wchar_t* archive_path, char* folder) {
    // The caller's buffer holds one character more than a path; without room no entry path could fit.
    if (add_separator(folder, PATH_SIZE + 1) != 0) {
        show_cannot_install(install->owner, folder);
        install->reported = true;
        return EXTRACT_FAILED;
    }
    ExtractRun* run = (ExtractRun*)alloc_zeroed(sizeof(ExtractRun));
    if (!run)
        return EXTRACT_FAILED;
    FILE* archive = file_open_wide(archive_path, kArchiveMode, kArchiveShare);
    if (!archive) {
        free_and_clear(&run);
        return EXTRACT_NO_ARCHIVE;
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
    run->source = file_source(archive);
    run->sink = &sink;
    run->folder_length = (uint32_t)strlen(folder);
    run->flags = RUN_STOP_AT_ERROR;
    int result = extract_entries(run);
    file_close(archive);
    free_and_clear(&run);
    return result;
}

}  // namespace

void ansi_text(const wchar_t* text, char* out, int size) {
    if (!WideCharToMultiByte(CP_ACP, 0, text, -1, out, size, nullptr, nullptr))
        out[0] = '\0';
}

int extract_archive(HWND owner, const wchar_t* archive_path, char* folder) {
    InstallSink install = {};
    install.owner = owner;
    install.folder = folder;
    ansi_text(archive_path, install.caption, CAPTION_SIZE);
    int result = run_extraction(&install, archive_path, folder);
    // Whatever ended the run without naming a file (no archive found, none that can be read, no memory):
    // the setup's own file is named, so that a failure never passes in silence.
    if (result != EXTRACT_OK && !install.reported)
        show_cannot_install(owner, install.caption);
    return result;
}
