// The setup dialog's template as a person at the keyboard meets it: its size in dialog units and its controls
// in the order Tab goes through them, with their classes, styles, template texts and places.
#pragma once
#include <windows.h>

#include "app/dialog_ids.h"

enum { DIALOG_WIDTH_UNITS = 330, DIALOG_HEIGHT_UNITS = 251, DIALOG_CONTROL_COUNT = 19 };

struct ControlLayout {
    int id;
    const char* template_class;   // as the template names it: "#128" button, "#129" edit, "#130" static, or
                                  // a class name (the resource compiler writes it in capitals)
    const char* window_class;     // the class of the control made from it
    DWORD style;
    const char* text;             // the template's text
    short x, y, cx, cy;
};

static const ControlLayout kDialogLayout[DIALOG_CONTROL_COUNT] = {
    {ID_HEADING, "#130", "Static", 0x50000201, "", 3, 10, 324, 35},
    {ID_PICTURE, "#130", "Static", 0x5000000E, "", 39, 57, 139, 89},
    {ID_FOLDER_LABEL, "#130", "Static", 0x50000002, "", 13, 162, 73, 10},
    {ID_FOLDER, "#129", "Edit", 0x50810080, "", 94, 161, 204, 12},
    {ID_BROWSE, "#128", "Button", 0x50010000, "...", 300, 161, 13, 13},
    {ID_REPAIR, "#128", "Button", 0x40010003, "", 94, 148, 230, 10},
    {ID_LANGUAGE_FRAME, "#128", "Button", 0x50000007, "", 197, 70, 100, 74},
    {ID_DEUTSCH, "#128", "Button", 0x50010003, "De&utsch", 209, 90, 80, 10},
    {ID_ENGLISH, "#128", "Button", 0x50010003, "&English", 209, 108, 80, 10},
    {ID_MORE_LANGUAGES, "#128", "Button", 0x50010003, "", 209, 126, 85, 10},
    {ID_SPACE_NEEDED, "#130", "Static", 0x50000080, "", 94, 176, 104, 10},
    {ID_SPACE_FREE, "#130", "Static", 0x50000080, "", 200, 176, 113, 10},
    {ID_START_MENU, "#128", "Button", 0x50010003, "", 94, 192, 149, 10},
    {ID_DESKTOP_ICON, "#128", "Button", 0x50010003, "", 94, 208, 149, 10},
    {ID_PROGRESS_BAR, "MSCTLS_PROGRESS32", "msctls_progress32", 0x40000001, "", 64, 192, 243, 10},
    {ID_PROGRESS, "#130", "Static", 0x40000080, "", 64, 206, 181, 10},
    {ID_TIME_LEFT, "#130", "Static", 0x40000082, "", 247, 206, 60, 10},
    {ID_INSTALL, "#128", "Button", 0x50010001, "OK", 62, 228, 100, 18},
    {ID_EXIT, "#128", "Button", 0x50010000, "", 178, 228, 100, 18},
};
