// The machine-wide uninstall entry "Ordavin", so that the system's list of installed software shows the
// product and can start its uninstaller.
#pragma once

// What the entry records about one install.
struct UninstallInfo {
    const char* name;            // the product as the list shows it, and the entry's key (ASCII)
    const char* version;         // ASCII
    const char* publisher;       // ASCII
    const wchar_t* uninstaller;  // full path of the uninstaller; the command is this path in quotes
    const wchar_t* program;      // full path of the program file, whose icon the list shows
    const wchar_t* folder;       // the install folder, ending in a backslash
    unsigned long size_kib;      // the installed files in KiB, rounded up; 0 when not known
};

// Writes the entry: name, version, publisher, icon, folder, the quoted uninstall command, the size when it
// is known (a size left from an earlier install is removed otherwise), and that the product can be neither
// changed nor repaired from the list. Strings are wide REG_SZ with a length that leaves out the terminator:
// the paths keep every character, whatever the system's code page holds. Silent on failure.
void register_uninstall(const UninstallInfo* info);
