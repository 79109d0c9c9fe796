/*
 * Reads an install record line by line. record_lines_begin checks the magic first line and sets
 * the cursor after it; it must succeed before record_next_line is called. Each call to
 * record_next_line takes one LF-ended line and sorts it by its leading word. A file line also
 * yields a decimal size and a hexadecimal CRC. For folder and file lines, the UTF-8 name is
 * converted and must pass both name checks. record_line_after works on its own, finding a keyword
 * line anywhere in the raw text.
 */
#include "app/record_lines.h"

#include <string.h>
#include <windows.h>

#include "archive/name_policy.h"

const char kRecordMagic[] = "ordavin install record 1\n";
// Keeps RECORD_MAGIC_LENGTH in step with the text.
static_assert(sizeof kRecordMagic - 1 == RECORD_MAGIC_LENGTH, "the magic line's length");

namespace {

// The decimal or hexadecimal number at *AT up to the next tab; false for anything else.
bool take_number(const char** at, const char* end, bool hex, uint32_t* out) {
    uint64_t value = 0;
    const char* p = *at;
    for (; p < end && *p != '\t'; ++p) {
        int digit = *p >= '0' && *p <= '9' ? *p - '0'
                    : hex && *p >= 'a' && *p <= 'f' ? *p - 'a' + 10
                    : hex && *p >= 'A' && *p <= 'F' ? *p - 'A' + 10 : -1;
        // An eleventh digit is refused before it is added, so the 64-bit value stays below 2^40.
        if (digit < 0 || p - *at >= 10)
            return false;
        value = value * (hex ? 16 : 10) + (uint32_t)digit;
    }
    // A field must be non-empty and end in a tab before the line ends. "123\t" gives 123, and *at
    // then points past the tab. "4294967296" is refused for exceeding 32 bits.
    if (p == *at || p == end || value > 0xFFFFFFFFu)
        return false;
    *out = (uint32_t)value;
    *at = p + 1;
    return true;
}

// The name (UTF-8, from AT to END) as the install could have written it below a folder of FOLDER_LENGTH
// characters, into LINE; false when it could not.
bool take_name(const char* at, const char* end, uint32_t folder_length, RecordLine* line) {
    wchar_t wide[WALK_NAME_CHARS];
    // One character is held back for the terminator; a name that is too long, or not valid UTF-8,
    // converts to 0 and is refused.
    int length = end > at ? MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, at, (int)(end - at), wide,
                                                WALK_NAME_CHARS - 1)
                          : 0;
    if (length <= 0)
        return false;
    wide[length] = L'\0';
    // The rule for entry names tells ASCII characters apart only; any other is a letter to it.
    char plain[WALK_NAME_CHARS];
    // The terminator is copied as well; each non-ASCII character becomes 'x', so "é" is judged as
    // a letter.
    for (int i = 0; i <= length; ++i)
        plain[i] = wide[i] < 0x80 ? (char)wide[i] : 'x';
    return check_entry_name(plain, folder_length) == NAME_ACCEPTED && walk_normalize(wide, line->name, &line->leaf);
}

}  // namespace

bool record_lines_begin(RecordCursor* cursor, const char* text, uint32_t length, uint32_t folder_length) {
    // A shorter text, or a different first line, leaves the cursor untouched.
    if (length < RECORD_MAGIC_LENGTH || memcmp(text, kRecordMagic, RECORD_MAGIC_LENGTH) != 0)
        return false;
    cursor->at = text + RECORD_MAGIC_LENGTH;
    cursor->end = text + length;
    cursor->folder_length = folder_length;
    return true;
}

int record_next_line(RecordCursor* cursor, RecordLine* line) {
    if (cursor->at >= cursor->end)
        return line->kind = RECORD_END;
    const char* start = cursor->at;
    // A last line without an LF runs to the end; the next call then returns RECORD_END.
    const char* end = (const char*)memchr(start, '\n', (size_t)(cursor->end - start));
    if (!end)
        end = cursor->end;
    cursor->at = end + 1;
    // Folder lines report a size and CRC of zero.
    line->size = line->crc = 0;
    const char* at = start;
    // A name must follow the keyword: "folder\t" with nothing after it is RECORD_OTHER.
    if (end - at > 7 && memcmp(at, "folder\t", 7) == 0) {
        line->kind = RECORD_FOLDER;
        at += 7;
    } else if (end - at > 5 && memcmp(at, "file\t", 5) == 0) {
        line->kind = RECORD_FILE;
        at += 5;
        // The form is "file\t1024\t1a2B3c4d\tname"; a bad number marks the whole line
        // RECORD_BAD_NAME.
        if (!take_number(&at, end, false, &line->size) || !take_number(&at, end, true, &line->crc))
            return line->kind = RECORD_BAD_NAME;
    } else {
        return line->kind = RECORD_OTHER;
    }
    if (!take_name(at, end, cursor->folder_length, line))
        line->kind = RECORD_BAD_NAME;
    return line->kind;
}

const char* record_line_after(const char* text, const char* end, const char* word) {
    const size_t length = strlen(word);
    for (const char* line = text; line < end;) {
        // Matches only at a line start with a tab right after the word: for "version", the line
        // "version\t2" returns a pointer at "2". The result is not terminated, so it runs to its
        // LF.
        if ((size_t)(end - line) > length && strncmp(line, word, length) == 0 && line[length] == '\t')
            return line + length + 1;
        const char* next = (const char*)memchr(line, '\n', (size_t)(end - line));
        if (!next)
            break;
        line = next + 1;
    }
    return nullptr;
}
