// The language boxes of the setup dialog, the interface language and the INI record of the choice.
#pragma once
#include <stdint.h>
#include <windows.h>

#include "system/placement.h"

// 1 when LANG_ID is German of Germany, Switzerland, Austria, Luxembourg or Liechtenstein, else 0.
int is_german_language(WORD lang_id);
// is_german_language of the system's default language.
int is_german_system();
// Deutsch only, whatever was selected before.
void apply_german_defaults();
// The packages /LANG= chooses (a LanguageOption), whatever was selected before; nothing for
// LANGUAGES_PROPOSED.
void choose_languages(int option);

// Checks the box of every selected row; never unchecks one.
void check_language_boxes(HWND dialog);
// Copies the states of the boxes into the table.
void read_language_boxes(HWND dialog);
// Selects and checks English when no real language (German or English) is selected; with a null DIALOG
// only the table changes.
void ensure_one_language(HWND dialog);
// German exactly when Deutsch is checked and English is not; relabels the dialog when that changes.
void update_ui_language(HWND dialog);
// Sets the texts of the current interface language; nothing for UI_NONE.
void relabel_dialog(HWND dialog);

// The INI text OLD (OLD_LENGTH bytes; none when null) with the chosen language recorded under [ZUNO]
// Language=, as the system's profile functions read and write it, into OUT (OUT_SIZE bytes, *OUT_LENGTH
// used). The recorded language stays while its package is installed ("GR" of an old release becomes "DE");
// else a single chosen language is recorded. False when the file is to stay as it is.
bool language_ini_text(const char* old, uint32_t old_length, char* out, uint32_t out_size, uint32_t* out_length);
// The language record's name, the prefix and ".INI", into OUT (PATH_SIZE characters); false when it does not
// fit.
bool language_ini_name(wchar_t* out);

// The record in ZUNO.INI of the install folder of PLACEMENT. The old file's values are carried over only
// from a plain file of its own: through a link or a second name it could be any file of the system, copied
// into the folder. The new file goes in through a temporary, replacing whatever holds the name; one too
// large to read is left as it is.
void write_language_ini(Placement* placement);

// The texts that exist in both interface languages, chosen by UiLanguage (null for UI_NONE).
enum UiText {
    TEXT_FOLDER_LABEL,
    TEXT_EXIT,
    TEXT_LANGUAGE_FRAME,
    TEXT_START_MENU,
    TEXT_DESKTOP_ICON,
    TEXT_MORE_LANGUAGES,
    TEXT_CANNOT_INSTALL,
    TEXT_CANNOT_CREATE_PATH,
    TEXT_LOG_IS_INSTALLED,
    TEXT_LOG_NOT_OPENED,
    TEXT_REPAIR,
    TEXT_VERIFIED_WHOLE,
    TEXT_VERIFIED_DIFFERS,
    TEXT_NOT_INSTALLED,
    TEXT_CANCEL,
    TEXT_ASK_CANCEL,
    TEXT_CANCELLED,
    TEXT_NO_ROOM,
    TEXT_SPACE_NEEDED,
    TEXT_SPACE_FREE,
    TEXT_TIME_LEFT,       // "%s left": the time as "1 min" or "40 s"
    TEXT_COUNT
};
const char* ui_text(int which);
// The same, in English before the interface language is set.
const char* ui_text_or_english(int which);
