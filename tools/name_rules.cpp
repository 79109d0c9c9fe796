/*
 * Turns the UTF-8 path parts of a Linux file into the bytes the setup stores and words out why a
 * name is refused. ASCII parts pass unchanged; with CODEPAGE_1252 each character is re-encoded to
 * its single Windows-1252 byte. build_name_problem joins the converted parts with backslashes,
 * then applies the setup's own check_entry_name. fold_case gives the form Windows compares names
 * by, and NameIndex keys files and folders on it to catch names that would meet on one file.
 */
#include "tools/name_rules.h"

#include <stdint.h>
#include <stdio.h>

#include "archive/name_policy.h"

namespace {

// Windows-1252 for 0x80..0x9F (the rest of 0xA0..0xFF is Latin-1); 0 where the page has no character.
const uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

// The byte of CODE_POINT in Windows-1252, or -1.
int cp1252_byte(uint32_t code_point) {
    // ASCII and 0xA0..0xFF are their own bytes, so U+00E9 gives 0xE9; anything else must be in the
    // table, so U+20AC, at index 0, gives 0x80.
    if (code_point < 0x80 || (code_point >= 0xA0 && code_point <= 0xFF))
        return (int)code_point;
    for (int i = 0; i < 32; i++)
        if (kCp1252High[i] && kCp1252High[i] == code_point)
            return 0x80 + i;
    return -1;
}

// Decodes one UTF-8 sequence at TEXT[*AT]; false on malformed bytes.
bool next_code_point(const std::string& text, size_t* at, uint32_t* code_point) {
    const unsigned char c = (unsigned char)text[*at];
    // The lead byte fixes how many continuation bytes follow: 0xC3 matches 110xxxxx, so one does.
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    // The last continuation byte, at *at + extra, must still lie inside the text.
    if (extra < 0 || *at + extra >= text.size())
        return false;
    // Keeps only the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
    // continuation bytes.
    uint32_t value = extra == 0 ? c : c & (0x3F >> extra);
    for (int i = 1; i <= extra; i++) {
        unsigned char next = (unsigned char)text[*at + i];
        if ((next & 0xC0) != 0x80)
            return false;
        // Tracing C3 A9: value starts as 0x03, then becomes 0x03 << 6 | 0x29 = 0xE9.
        value = value << 6 | (next & 0x3F);
    }
    // The smallest value each sequence length may carry; anything below it had a shorter form.
    static const uint32_t kSmallest[4] = {0, 0x80, 0x800, 0x10000};
    if (value < kSmallest[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return false;  // overlong forms and surrogates are no characters
    *at += extra + 1;
    *code_point = value;
    return true;
}

char fold_byte(unsigned char c, int codepage) {
    if (c >= 'A' && c <= 'Z')
        return (char)(c - 'A' + 'a');
    if (codepage == CODEPAGE_1252) {
        // In 1252, capitals 0xC0..0xDE fold by +0x20 except 0xD7; 0x8A, 0x8C and 0x8E fold to
        // 0x9A, 0x9C and 0x9E; 0x9F folds to 0xFF.
        if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
            return (char)(c + 0x20);
        if (c == 0x8A || c == 0x8C || c == 0x8E)
            return (char)(c + 0x10);
        if (c == 0x9F)
            return (char)0xFF;
    }
    return (char)c;
}

}  // namespace

bool archive_part_name(const std::string& part, int codepage, std::string* result, std::string* why) {
    result->clear();
    // A backslash is refused in every code page, before the ASCII shortcut can pass it.
    if (part.find('\\') != std::string::npos) {
        *why = "a backslash in a file name: on Windows it separates folders";
        return false;
    }
    bool ascii = true;
    for (unsigned char c : part)
        ascii = ascii && c < 0x80;
    if (ascii) {
        *result = part;
        return true;
    }
    // Only 1252 can hold bytes above 0x7F, so any other page refuses them here.
    if (codepage != CODEPAGE_1252) {
        *why = "a name with characters outside ASCII: the setup writes names in the system's ANSI code page, so "
               "only ASCII names come out the same on every Windows (--codepage 1252 stores them for Western "
               "European systems)";
        return false;
    }
    for (size_t at = 0; at < part.size();) {
        uint32_t code_point;
        if (!next_code_point(part, &at, &code_point)) {
            *why = "a name that is not valid UTF-8, so it cannot be converted to Windows-1252";
            return false;
        }
        int byte = cp1252_byte(code_point);
        if (byte < 0) {
            char text[120];
            snprintf(text, sizeof text, "the character U+%04X, which Windows-1252 cannot hold", code_point);
            *why = text;
            return false;
        }
        *result += (char)byte;
    }
    return true;
}

std::string fold_case(const std::string& name, int codepage) {
    std::string folded = name;
    for (char& c : folded)
        c = fold_byte((unsigned char)c, codepage);
    return folded;
}

// Tried in order: the same file, the name as an existing folder, then each folder of the name as
// an existing file. After "Docs\a.txt", adding "DOCS\A.TXT" returns "Docs\a.txt" and adding "docs"
// returns "Docs\". Nothing is recorded on a clash.
std::string NameIndex::add(const std::string& name) {
    std::string folded = fold_case(name, codepage);
    auto file = files.find(folded);
    if (file != files.end())
        return file->second;
    auto folder = folders.find(folded);
    if (folder != folders.end())
        return folder->second + "\\";
    // Each folder of the name must not be a file already.
    for (size_t at = name.find('\\'); at != std::string::npos; at = name.find('\\', at + 1)) {
        // Positions found in NAME hold in FOLDED too, since folding maps each byte to one byte.
        std::string prefix = folded.substr(0, at);
        auto clash = files.find(prefix);
        if (clash != files.end())
            return clash->second;
    }
    files[folded] = name;
    for (size_t at = name.find('\\'); at != std::string::npos; at = name.find('\\', at + 1))
        folders.emplace(folded.substr(0, at), name.substr(0, at));
    return "";
}

std::string build_name_problem(const std::vector<std::string>& parts, int codepage, std::string* name) {
    name->clear();
    for (size_t i = 0; i < parts.size(); i++) {
        std::string converted, why;
        if (!archive_part_name(parts[i], codepage, &converted, &why))
            return why;
        if (i > 0)
            *name += '\\';
        *name += converted;
    }
    int reason = check_entry_name(name->c_str(), LONGEST_DEFAULT_FOLDER);
    if (reason == NAME_ACCEPTED)
        return "";
    if (reason == NAME_TOO_LONG)
        return "name too long: " + std::to_string(name->size()) + " characters, at most " +
               std::to_string((int)LONGEST_PORTABLE_NAME) +
               " fit under the setup's default install folder " LONGEST_DEFAULT_FOLDER_TEXT;
    if (reason == NAME_FOLDER_TOO_LONG)
        return "folders too long: the name's folders take " + std::to_string(name->rfind('\\')) +
               " characters, at most " + std::to_string((int)LONGEST_PORTABLE_FOLDER) +
               " fit under the setup's default install folder " LONGEST_DEFAULT_FOLDER_TEXT " (Windows makes "
               "no folder of more than 247 characters)";
    return std::string("the setup would not install this name: ") + name_reason_text(reason);
}
