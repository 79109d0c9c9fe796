// Resource and control ids of the setup dialog (res/setup.rc).
#pragma once

enum {
    DLG_SETUP = 100,

    ID_INSTALL = 1,          // "OK": starts the installation
    ID_EXIT = 2,
    ID_BROWSE = 7,           // "...": the folder browser
    ID_HEADING = 101,
    ID_FOLDER_LABEL = 102,
    ID_FOLDER = 103,
    ID_LANGUAGE_FRAME = 104,
    ID_START_MENU = 105,
    ID_DESKTOP_ICON = 106,
    ID_PROGRESS = 107,       // name of the entry being installed; hidden until the install runs
    ID_REPAIR = 108,         // "Repair": shown when the folder holds an install of the product
    ID_PICTURE = 109,        // the picture, drawn at run time (app/picture.h)
    ID_SPACE_NEEDED = 110,   // the room the chosen packages take
    ID_SPACE_FREE = 111,     // the room free on the folder's drive
    ID_PROGRESS_BAR = 112,   // the bytes written of the install's total; hidden until the install runs
    ID_TIME_LEFT = 113,      // the time the install still takes, once it can be told
    ID_DEUTSCH = 201,
    ID_ENGLISH = 202,
    ID_MORE_LANGUAGES = 203,
};

// Interface languages (values of UiLanguage).
enum { UI_NONE = 0, UI_ENGLISH = 1, UI_GERMAN = 2 };
