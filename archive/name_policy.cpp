/*
 * Decides whether an archive entry name may be written below the install folder, returning the
 * first NameReason that refuses it. check_entry_name works in three passes: a byte scan for
 * forbidden characters, then a walk over the parts between separators that tracks folder depth and
 * applies the Windows rules for each part, then the length limits with the folder's length added.
 * same_ignoring_case gives the ASCII-only case folding used for device names, and name_reason_text
 * turns each reason into a message.
 */
#include "archive/name_policy.h"

#include <string.h>

namespace {

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

// Windows opens a device for these, whatever the extension and blanks after them. The digit may be any of
// 0-9 or a superscript 1, 2, 3 of Windows-1252, the one code page of more than ASCII names are stored in.
bool is_device_name(const char* part, size_t length) {
    static const char* const kDevices[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    // The base is the part up to its first dot, less trailing blanks: "con .txt" stops at index 4
    // and is cut to base "con", length 3.
    size_t base = 0;
    while (base < length && part[base] != '.')
        base++;
    while (base > 0 && part[base - 1] == ' ')
        base--;
    for (const char* device : kDevices) {
        if (strlen(device) == base && same_ignoring_case(part, device, base))
            return true;
    }
    // COM and LPT need exactly one character after them, so "com10" has base 5 and is not a
    // device.
    if (base == 4 && (same_ignoring_case(part, "com", 3) || same_ignoring_case(part, "lpt", 3)))
        return (part[3] >= '0' && part[3] <= '9') || part[3] == '\xB9' || part[3] == '\xB2' || part[3] == '\xB3';
    return false;
}

bool is_dot_or_blank(char c) {
    return c == '.' || c == ' ';
}

}  // namespace

int check_entry_name(const char* name, uint32_t folder_length) {
    // The checks run in a fixed order and the first failure is returned, so a name with both a
    // colon and a climbing ".." reports NAME_COLON.
    if (!name || !name[0])
        return NAME_EMPTY;
    if (is_separator(name[0]))
        return NAME_ABSOLUTE;
    // Bytes are read unsigned so Windows-1252 characters of 0x80 and above are not taken as
    // control characters; 0x7F is one.
    for (const unsigned char* p = (const unsigned char*)name; *p; ++p) {
        if (*p == ':')
            return NAME_COLON;
        if (*p < 0x20 || *p == 0x7F)
            return NAME_CONTROL;
        if (strchr("*?\"<>|", *p))
            return NAME_RESERVED_CHAR;
    }
    // depth counts the folders entered so far: "a/../../b" goes to 1, then 0, then -1 at the
    // second "..", which refuses the name.
    int depth = 0;
    const char* part = name;
    for (;;) {
        size_t length = 0;
        while (part[length] && !is_separator(part[length]))
            length++;
        const bool last = part[length] == '\0';
        bool dots_and_blanks = true;
        for (size_t i = 0; i < length && dots_and_blanks; i++)
            dots_and_blanks = is_dot_or_blank(part[i]);
        // An empty part inside the name, as in "a//b", is passed over; only an empty last part
        // refuses it.
        if (length == 0) {
            if (last)
                return NAME_EMPTY;  // a separator at the end: no file name
        } else if (length == 2 && part[0] == '.' && part[1] == '.') {
            if (--depth < 0)
                return NAME_CLIMBS_OUT;
            // A name ending in ".." or "." names a folder, not a file.
            if (last)
                return NAME_DOTS_ONLY;
        } else if (length == 1 && part[0] == '.') {
            if (last)
                return NAME_DOTS_ONLY;
        } else if (dots_and_blanks) {
            // Any other part of dots and blanks only, such as "..." or " ", is refused even inside
            // the name.
            return NAME_DOTS_ONLY;
        } else if (is_dot_or_blank(part[length - 1])) {
            // Only parts with some other character get here, so "a." and "b " are refused here.
            return NAME_TRAILING_DOT;
        } else if (is_device_name(part, length)) {
            return NAME_DEVICE;
        } else {
            // Only an ordinary part enters a folder; "." inside the name leaves depth as it is.
            depth++;
        }
        if (last)
            break;
        // Steps over the separator to the next part's first character.
        part += length + 1;
    }
    // Lengths count bytes, one per character in ASCII or Windows-1252, and folder_length already
    // includes its separator.
    if (folder_length + strlen(name) > MAX_PATH_CHARS)
        return NAME_TOO_LONG;
    // The deepest folder the entry needs: the install folder, its separator, and the name up to its last
    // separator. Wine makes longer ones; Windows refuses them, so the entry would fail only there.
    size_t folders = 0;
    // folders ends as the index of the last separator, which is the length of the folder part:
    // "ab\c.txt" gives 2.
    for (size_t i = 0; name[i]; i++)
        if (is_separator(name[i]))
            folders = i;
    if (folders > 0 && folder_length + folders > MAX_FOLDER_CHARS)
        return NAME_FOLDER_TOO_LONG;
    return NAME_ACCEPTED;
}

// Equal strings shorter than COUNT stop at their shared zero; bytes outside A-Z, Windows-1252
// letters among them, must match exactly.
bool same_ignoring_case(const char* a, const char* b, size_t count) {
    for (size_t i = 0; i < count; i++) {
        char x = (a[i] >= 'A' && a[i] <= 'Z') ? (char)(a[i] - 'A' + 'a') : a[i];
        char y = (b[i] >= 'A' && b[i] <= 'Z') ? (char)(b[i] - 'A' + 'a') : b[i];
        if (x != y)
            return false;
        if (x == '\0')
            return true;
    }
    return true;
}

const char* name_reason_text(int reason) {
    // Every NameReason has its own text; any other value gives "refused".
    switch (reason) {
    case NAME_ACCEPTED: return "accepted";
    case NAME_EMPTY: return "no file name";
    case NAME_ABSOLUTE: return "absolute path: it starts with a separator";
    case NAME_COLON: return "':' in the name (a drive or a stream)";
    case NAME_CONTROL: return "control character in the name";
    case NAME_RESERVED_CHAR: return "one of the characters * ? \" < > | in the name, which Windows does not allow";
    case NAME_DOTS_ONLY: return "a name part of dots and blanks only, which names no file of its own";
    case NAME_TRAILING_DOT: return "a name part ends with a dot or a blank, which Windows drops";
    case NAME_CLIMBS_OUT: return "'..' would climb out of the folder";
    case NAME_DEVICE: return "reserved Windows device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$)";
    case NAME_TOO_LONG: return "too long: the install folder and the name take more than 259 characters";
    case NAME_FOLDER_TOO_LONG:
        return "folders too long: the install folder and the name's folders take more than 247 characters, "
               "and Windows makes no longer folder";
    default: return "refused";
    }
}
