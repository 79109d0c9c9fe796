/*
 * Builds the install record as UTF-8 text lines in a heap buffer: a magic head, the selected
 * language codes, the shortcut flags, then folder and file lines. It writes the record into the
 * install folder through a Placement, and reads back its head to restore the languages and
 * shortcuts. record_begin comes first, since it zeroes the record; then record_file runs once per
 * file, then record_write and record_free. A single failed addition marks the whole record failed,
 * and record_write then refuses it.
 */
#include "app/install_record.h"

#include <string.h>
#include <wchar.h>

#include "app/languages.h"
#include "app/record_lines.h"
#include "system/paths.h"

namespace {

enum { HEAD_SIZE = 512 };   // the lines before the first folder or file

void add(InstallRecord* r, const char* text, uint32_t length) {
    // Once failed, nothing more is added, because the text would have gaps.
    if (r->failed)
        return;
    if (r->length + length > r->size) {
        // Capacity starts at 64 KiB and doubles until the text fits: a full 64 KiB plus 100 bytes
        // becomes 128 KiB.
        uint32_t size = r->size ? r->size * 2 : 64 * 1024;
        while (size < r->length + length)
            size *= 2;
        char* grown = (char*)(r->text ? HeapReAlloc(GetProcessHeap(), 0, r->text, size)
                                      : HeapAlloc(GetProcessHeap(), 0, size));
        if (!grown) {
            r->failed = true;
            return;
        }
        r->text = grown;
        r->size = size;
    }
    memcpy(r->text + r->length, text, length);
    r->length += length;
}

void add_text(InstallRecord* r, const char* text) {
    add(r, text, (uint32_t)strlen(text));
}

// NAME's first LENGTH characters, in UTF-8.
void add_name(InstallRecord* r, const wchar_t* name, int length) {
    char utf8[3 * PLACE_NAME_CHARS];
    int n = WideCharToMultiByte(CP_UTF8, 0, name, length, utf8, sizeof utf8, nullptr, nullptr);
    // The result is 0 when conversion fails, including UTF-8 longer than the buffer. The record
    // then fails rather than keeping a cut name.
    if (n <= 0)
        r->failed = true;
    else
        add(r, utf8, (uint32_t)n);
}

void add_number(InstallRecord* r, uint32_t value, bool hex) {
    char text[12];
    int n = 0;
    if (hex) {
        // Hex is always eight lowercase digits with leading zeros, so 255 gives "000000ff".
        // Decimal has no leading zeros, and 0 gives "0".
        for (int shift = 28; shift >= 0; shift -= 4)
            text[n++] = "0123456789abcdef"[(value >> shift) & 15];
    } else {
        char digits[12];
        int d = 0;
        do
            digits[d++] = (char)('0' + value % 10);
        while (value /= 10);
        while (d)
            text[n++] = digits[--d];
    }
    add(r, text, (uint32_t)n);
}

}  // namespace

bool install_record_name(wchar_t* out) {
    out[0] = L'\0';
    return append_ascii(out, PATH_SIZE, file_prefix) == 0 && append_ascii(out, PATH_SIZE, INSTALL_RECORD_SUFFIX) == 0;
}

void record_begin(InstallRecord* r, bool start_menu, bool desktop_icon) {
    memset(r, 0, sizeof *r);
    add_text(r, kRecordMagic);
    add_text(r, "languages\t");
    bool first = true;
    for (const LanguageEntry* row = language_table; row->code; ++row) {
        if (!row->selected)
            continue;
        if (!first)
            add_text(r, " ");
        // Codes are stored without their first character and separated by spaces;
        // read_install_record compares the same part.
        add_text(r, row->code + 1);
        first = false;
    }
    add_text(r, start_menu ? "\nshortcuts\t1\t" : "\nshortcuts\t0\t");
    add_text(r, desktop_icon ? "1\n" : "0\n");
}

void record_file(InstallRecord* r, const wchar_t* name, uint32_t size, uint32_t crc) {
    // Each folder of the name that the last file did not have, outermost first.
    const wchar_t* last = wcsrchr(name, L'\\');
    const int folders = last ? (int)(last - name) : 0;
    // Emits one line per folder prefix that ends before a backslash. With last "a\b" and name
    // "a\c\f.txt", "a" is skipped as shared and "folder\ta\c" is written.
    for (int end = 0; end < folders; ++end) {
        if (name[end + 1] != L'\\' && end + 1 != folders)
            continue;
        const int length = end + 1;
        if (_wcsnicmp(r->last_folder, name, length) == 0 &&
            (r->last_folder[length] == L'\\' || r->last_folder[length] == L'\0'))
            continue;
        add_text(r, "folder\t");
        add_name(r, name, length);
        add_text(r, "\n");
    }
    // Keeps the name's folder part, FOLDERS characters long, for the next file; it is empty for a
    // file at the top.
    lstrcpynW(r->last_folder, name, folders + 1);
    add_text(r, "file\t");
    add_number(r, size, false);
    add_text(r, "\t");
    add_number(r, crc, true);
    add_text(r, "\t");
    add_name(r, name, (int)wcslen(name));
    add_text(r, "\n");
}

int record_write(InstallRecord* r, Placement* placement) {
    wchar_t name[PATH_SIZE];
    if (r->failed || !install_record_name(name))
        return PLACE_CANNOT_CREATE;
    return placement_write_file(placement, name, r->text, r->length);
}

void record_free(InstallRecord* r) {
    if (r->text)
        HeapFree(GetProcessHeap(), 0, r->text);
    r->text = nullptr;
}

bool read_install_record(HANDLE folder, RecordedChoice* choice) {
    wchar_t name[PATH_SIZE];
    char text[HEAD_SIZE + 1];
    uint32_t length = 0;
    if (!install_record_name(name))
        return false;
    // Only the head is needed, so a larger record, which reports PLAIN_TOO_LARGE, is still read
    // through its first HEAD_SIZE bytes.
    int read = walk_read_plain(folder, name, text, HEAD_SIZE, &length);
    if (read != PLAIN_READ && read != PLAIN_TOO_LARGE)
        return false;
    RecordCursor cursor;
    if (!record_lines_begin(&cursor, text, length, 0))
        return false;
    const char* languages = record_line_after(cursor.at, cursor.end, "languages");
    const char* shortcuts = record_line_after(cursor.at, cursor.end, "shortcuts");
    if (!languages || !shortcuts)
        return false;
    // The terminator keeps strchr within the bytes read. The languages line must end inside the
    // head.
    text[length] = '\0';
    const char* end = strchr(languages, '\n');
    if (!end)
        return false;
    for (LanguageEntry* row = language_table; row->code; ++row) {
        const size_t code = strlen(row->code + 1);
        row->selected = 0;
        // Each code must be followed by a space or the line's end, so a code that prefixes another
        // does not select it.
        for (const char* at = languages; at && at < end; at = strchr(at, ' ') ? strchr(at, ' ') + 1 : nullptr)
            if (strncmp(at, row->code + 1, code) == 0 && (at[code] == ' ' || at + code == end))
                row->selected = 1;
    }
    // "shortcuts\t1\t0" gives the Start menu shortcut without the desktop icon.
    choice->start_menu = shortcuts[0] == '1';
    choice->desktop_icon = shortcuts[1] == '\t' && shortcuts[2] == '1';
    return true;
}
