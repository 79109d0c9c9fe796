// Language boxes, interface language and the INI record of the chosen language.
#include "app/language_dialog.h"

#include <string.h>

#include "app/command_line.h"
#include "app/dialog_ids.h"
#include "app/languages.h"
#include "archive/name_policy.h"
#include "system/paths.h"

namespace {

// Both names match in either letter case through same_word. When the file has no such section,
// kIniSection is also the header written for the new one.
const char kIniSection[] = "ZUNO";
const char kIniKey[] = "Language";
const char kIniSuffix[] = ".INI";
// Values are cut to INI_VALUE_SIZE - 1 characters, so tags are compared on at most 15 characters.
// new_text in write_language_ini is INI_LIMIT + 64 bytes, leaving room for the added key, section
// header and line breaks; put refuses anything beyond that.
enum {
    INI_VALUE_SIZE = 16,        // the value is read up to 15 characters, as it always was
    INI_LIMIT = 64 * 1024,      // a larger INI file is left as it is
};

// English and German column of every text that exists in both interface languages.
const char* const kTexts[TEXT_COUNT][2] = {
    {"&Install to:", "&Zielpfad:"},
    {"E&xit", "&Beenden"},
    {"Language", "Sprache"},
    {"Put entry to &Start Menu", "Programm&gruppe erstellen"},
    {"Put icon to &Desktop", "Des&ktop-Icon erstellen"},
    {"&Additional languages", "&Weitere Sprachen"},
    {"Cannot install file.", "Kann nicht die Datei installieren."},
    {"Cannot create path.", "Kann nicht Verzeichnis erstellen."},
    {"The log file is one of the files the setup installs.",
     "Die Protokolldatei ist eine der Dateien, die Setup installiert."},
    {"Cannot open the log file. The setup runs without a log.",
     "Die Protokolldatei kann nicht angelegt werden. Setup arbeitet ohne Protokoll."},
    {"&Repair: put back only the files that differ", "&Reparieren: nur abweichende Dateien ersetzen"},
    {"Ordavin is whole: every file matches this setup.", "Ordavin ist unversehrt: jede Datei passt zu diesem Setup."},
    {"Files of Ordavin differ from this setup. Choose Repair in its dialog, or run it with /REPAIR.",
     "Dateien von Ordavin weichen von diesem Setup ab. Reparieren im Dialog, oder Setup mit /REPAIR."},
    {"Ordavin is not installed in this folder.", "Ordavin ist in diesem Ordner nicht installiert."},
    {"Cancel", "Abbrechen"},
    {"Stop the install? Ordavin stays as it was.", "Installation abbrechen? Ordavin bleibt, wie es war."},
    {"The install was stopped. Ordavin is as it was before.",
     "Die Installation wurde abgebrochen. Ordavin ist, wie es vorher war."},
    {"There is not enough room on the drive for Ordavin.", "Ordavin passt nicht auf das Laufwerk: zu wenig Platz."},
    {"Space required: ", "Platzbedarf: "},
    {"Free on the drive: ", "Frei auf dem Laufwerk: "},
    {"%s left", "noch %s"},
};

// Controls set by relabel_dialog, in the order they are set.
const struct {
    int control_id;
    int text;
} kLabels[] = {
    {ID_FOLDER_LABEL, TEXT_FOLDER_LABEL},   {ID_EXIT, TEXT_EXIT},
    {ID_LANGUAGE_FRAME, TEXT_LANGUAGE_FRAME}, {ID_START_MENU, TEXT_START_MENU},
    {ID_DESKTOP_ICON, TEXT_DESKTOP_ICON},   {ID_MORE_LANGUAGES, TEXT_MORE_LANGUAGES},
    {ID_REPAIR, TEXT_REPAIR},
};

// Drops one leading "_": a row code "_DE" gives the tag "DE", which is both compared with the
// recorded value and written as the new one.
const char* row_tag(const LanguageEntry* row) {
    return row->code[0] == '_' ? row->code + 1 : row->code;
}

// One line of an INI text: where it begins and ends (its line break left out) and where the next begins.
struct IniLine {
    uint32_t start, end, next;
};

// Example: text "a\r\nb" at 0 gives start 0, end 1 (the '\r' is dropped) and next 3. A last line
// without '\n' has next equal to end, which ends the caller's loop.
IniLine ini_line(const char* text, uint32_t length, uint32_t at) {
    uint32_t end = at;
    while (end < length && text[end] != '\n')
        end++;
    IniLine line = {at, end, end < length ? end + 1 : end};
    if (line.end > at && text[line.end - 1] == '\r')
        line.end--;
    return line;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Narrows [from, to) past spaces and tabs at both ends; a range that is all blanks ends with from
// == to.
void trim(const char* text, uint32_t* from, uint32_t* to) {
    while (*from < *to && is_blank(text[*from]))
        ++*from;
    while (*to > *from && is_blank(text[*to - 1]))
        --*to;
}

// The length test comes first, so "Lang" or "Languages" never matches "Language".
bool same_word(const char* text, uint32_t from, uint32_t to, const char* word) {
    return to - from == strlen(word) && same_ignoring_case(text + from, word, to - from);
}

// Where the language record lies in an INI text, as the system's profile functions read it: the first
// section [ZUNO], its first key Language, names in either letter case, blanks around names and the value
// dropped, and quotes around the value.
struct IniRecord {
    bool section;          // [ZUNO] is there
    bool key;              // and Language= in it, on the line from key_start to key_end
    uint32_t key_start, key_end;
    // Moves to the line after each line of the section that is not blank, so a new key goes after
    // the section's last content, before any blank lines that follow.
    uint32_t insert_at;    // after the section's last line that is not blank
    char value[INI_VALUE_SIZE];
};

IniRecord find_language_record(const char* text, uint32_t length) {
    IniRecord record = {};
    bool inside = false;
    for (uint32_t at = 0; at < length;) {
        IniLine line = ini_line(text, length, at);
        at = line.next;
        uint32_t from = line.start, to = line.end;
        trim(text, &from, &to);
        // Blank lines are skipped before insert_at is moved, so they never become the insertion
        // point.
        if (from == to)
            continue;
        // A header without ']' runs to the end of its line, so "[ZUNO" still counts as the
        // section.
        if (text[from] == '[') {
            uint32_t close = from + 1;
            while (close < to && text[close] != ']')
                close++;
            uint32_t name = from + 1;
            trim(text, &name, &close);
            inside = !record.section && same_word(text, name, close, kIniSection);
            if (inside) {
                record.section = true;
                record.insert_at = line.next;
            }
            continue;
        }
        if (!inside)
            continue;
        record.insert_at = line.next;
        uint32_t equals = from;
        while (equals < to && text[equals] != '=')
            equals++;
        uint32_t key_end = equals;
        trim(text, &from, &key_end);
        // Lines inside the section without '=', comment lines beginning with ';', and keys after
        // the first still move insert_at, but they are not the record.
        if (record.key || equals == to || text[from] == ';' || !same_word(text, from, key_end, kIniKey))
            continue;
        record.key = true;
        record.key_start = line.start;
        record.key_end = line.end;
        uint32_t value = equals + 1, value_end = to;
        trim(text, &value, &value_end);
        // Quotes are removed only when the same quote character opens and closes a value of at
        // least two characters; `"DE` stays as it is.
        if (value_end - value >= 2 && (text[value] == '"' || text[value] == '\'') && text[value_end - 1] == text[value]) {
            value++;
            value_end--;
        }
        uint32_t n = value_end - value < INI_VALUE_SIZE - 1 ? value_end - value : INI_VALUE_SIZE - 1;
        memcpy(record.value, text + value, n);
        record.value[n] = '\0';
    }
    return record;
}

// Appends N bytes of TEXT to OUT (SIZE bytes, *LENGTH used); false when they do not fit.
bool put(char* out, uint32_t size, uint32_t* length, const char* text, uint32_t n) {
    if (n > size - *length)
        return false;
    memcpy(out + *length, text, n);
    *length += n;
    return true;
}

// German and English are real languages; the "_??" row stands for all others.
int is_real_language(const LanguageEntry* row) {
    return row->code[0] != '\0' && row->code[1] != '?';
}

}  // namespace

// Null for an index outside the table and for any interface language besides English and German.
const char* ui_text(int which) {
    if (which < 0 || which >= TEXT_COUNT)
        return nullptr;
    if (UiLanguage == UI_ENGLISH)
        return kTexts[which][0];
    if (UiLanguage == UI_GERMAN)
        return kTexts[which][1];
    return nullptr;
}

// Falls back to the English column when ui_text gives null; an out-of-range index still gives
// null.
const char* ui_text_or_english(int which) {
    const char* text = ui_text(which);
    return text || which < 0 || which >= TEXT_COUNT ? text : kTexts[which][0];
}

int is_german_language(WORD lang_id) {
    switch (lang_id) {
    case 0x0407:  // Germany
    case 0x0807:  // Switzerland
    case 0x0C07:  // Austria
    case 0x1007:  // Luxembourg
    case 0x1407:  // Liechtenstein
        return 1;
    default:
        return 0;
    }
}

int is_german_system() {
    return is_german_language(GetSystemDefaultLangID());
}

// Only the German, English and additional-language rows change; every other row keeps its
// selection.
void apply_german_defaults() {
    for (LanguageEntry* row = language_table; row->code; ++row) {
        if (row->checkbox_id == ID_DEUTSCH)
            row->selected = 1;
        else if (row->checkbox_id == ID_ENGLISH || row->checkbox_id == ID_MORE_LANGUAGES)
            row->selected = 0;
    }
}

// LANGUAGES_ALL selects every row. LANGUAGES_GERMAN and LANGUAGES_ENGLISH select their one row and
// clear all others. Any other option except LANGUAGES_PROPOSED clears every row.
void choose_languages(int option) {
    if (option == LANGUAGES_PROPOSED)
        return;
    for (LanguageEntry* row = language_table; row->code; ++row) {
        int chosen = option == LANGUAGES_ALL || (option == LANGUAGES_GERMAN && row->checkbox_id == ID_DEUTSCH) ||
                     (option == LANGUAGES_ENGLISH && row->checkbox_id == ID_ENGLISH);
        row->selected = chosen ? 1 : 0;
    }
}

// Only checks boxes and never clears one, so a box checked earlier stays checked even when its row
// is no longer selected.
void check_language_boxes(HWND dialog) {
    for (const LanguageEntry* row = language_table; row->code; ++row)
        if (row->selected)
            CheckDlgButton(dialog, row->checkbox_id, BST_CHECKED);
}

void read_language_boxes(HWND dialog) {
    for (LanguageEntry* row = language_table; row->code; ++row)
        row->selected = IsDlgButtonChecked(dialog, row->checkbox_id) == BST_CHECKED ? 1 : 0;
}

void ensure_one_language(HWND dialog) {
    LanguageEntry* english = nullptr;
    for (LanguageEntry* row = language_table; row->code; ++row) {
        if (row->selected && is_real_language(row))
            return;
        if (row->checkbox_id == ID_ENGLISH)
            english = row;
    }
    if (!english)
        return;
    english->selected += 1;
    if (dialog)
        check_language_boxes(dialog);
}

// When both boxes are checked, English wins, and neither box also gives English. The dialog is
// relabelled only when the language actually changes.
void update_ui_language(HWND dialog) {
    int language = UI_ENGLISH;
    if (IsDlgButtonChecked(dialog, ID_DEUTSCH) == BST_CHECKED)
        language = UI_GERMAN;
    if (IsDlgButtonChecked(dialog, ID_ENGLISH) == BST_CHECKED)
        language = UI_ENGLISH;
    if (language == UiLanguage)
        return;
    UiLanguage = language;
    relabel_dialog(dialog);
}

void relabel_dialog(HWND dialog) {
    if (UiLanguage != UI_ENGLISH && UiLanguage != UI_GERMAN)
        return;
    for (const auto& label : kLabels)
        SetDlgItemTextA(dialog, label.control_id, ui_text(label.text));
}

// Something is written only in two cases: the legacy GR value (rewritten as DE), or a recorded tag
// that matches no selected row while exactly one row is selected. Example: recorded FR with only
// DE selected writes DE. Recorded US with DE and US selected writes nothing and returns false.
// With no INI at all and two rows selected, nothing is written either.
bool language_ini_text(const char* old, uint32_t old_length, char* out, uint32_t out_size, uint32_t* out_length) {
    *out_length = 0;
    if (!old)
        old_length = 0;
    IniRecord record = find_language_record(old, old_length);
    const char* write = nullptr;
    // An old release wrote "GR" for German.
    if (record.value[0] == 'G' && record.value[1] == 'R') {
        strcpy(record.value, "DE");
        write = "DE";
    }
    int selected_count = 0;
    const LanguageEntry* last_selected = nullptr;
    bool kept = false;
    // The loop stops at the first selected row whose tag matches. selected_count is complete only
    // when nothing matched, which is the only case where it is used.
    for (const LanguageEntry* row = language_table; row->code && !kept; ++row) {
        if (!row->selected)
            continue;
        ++selected_count;
        last_selected = row;
        kept = strcmp(row_tag(row), record.value) == 0;   // the recorded language is still installed
    }
    if (!kept && selected_count == 1)
        write = row_tag(last_selected);
    if (!write)
        return false;

    char line[INI_VALUE_SIZE + 16];
    uint32_t line_length = (uint32_t)(strlen(kIniKey) + 1 + strlen(write));
    strcpy(line, kIniKey);
    strcat(line, "=");
    strcat(line, write);
    uint32_t n = 0;
    bool fits;
    // Replaces just the key's text from key_start to key_end; the line break after it and every
    // other byte of the old text are copied unchanged.
    if (record.key) {
        fits = put(out, out_size, &n, old, record.key_start) && put(out, out_size, &n, line, line_length) &&
               put(out, out_size, &n, old + record.key_end, old_length - record.key_end);
    } else {
        // The key at the end of its section, or the section at the end of the file.
        uint32_t at = record.section ? record.insert_at : old_length;
        fits = put(out, out_size, &n, old, at);
        // The check at > 0 keeps an empty text from reading before its start. Example: an empty or
        // missing file becomes "[ZUNO]\r\nLanguage=DE\r\n".
        if (fits && at > 0 && old[at - 1] != '\n')
            fits = put(out, out_size, &n, "\r\n", 2);
        if (fits && !record.section)
            fits = put(out, out_size, &n, "[", 1) && put(out, out_size, &n, kIniSection, strlen(kIniSection)) &&
                   put(out, out_size, &n, "]\r\n", 3);
        fits = fits && put(out, out_size, &n, line, line_length) && put(out, out_size, &n, "\r\n", 2) &&
               put(out, out_size, &n, old + at, old_length - at);
    }
    *out_length = n;
    return fits;
}

// The name is the file prefix followed by ".INI". It returns false when this would exceed
// PATH_SIZE, and the caller then writes nothing.
bool language_ini_name(wchar_t* out) {
    out[0] = L'\0';
    return append_ascii(out, PATH_SIZE, file_prefix) == 0 && append_ascii(out, PATH_SIZE, kIniSuffix) == 0;
}

void write_language_ini(Placement* placement) {
    static char old_text[INI_LIMIT], new_text[INI_LIMIT + 64];
    wchar_t wide[PATH_SIZE];
    if (!language_ini_name(wide))
        return;
    uint32_t old_length = 0, new_length = 0;
    // The file is read beside the install through placement->folder. Any result other than
    // PLAIN_READ, except a file too large, is treated as no text at all. The new text goes through
    // the placement only when language_ini_text returns true.
    int found = walk_read_plain(placement->folder, wide, old_text, sizeof old_text, &old_length);
    if (found == PLAIN_TOO_LARGE)
        return;
    if (language_ini_text(found == PLAIN_READ ? old_text : nullptr, old_length, new_text, sizeof new_text,
                          &new_length))
        placement_write_file(placement, wide, new_text, new_length);
}
