// Whether an installed product is still whole: every file of the chosen language packages that the setup's
// own archive carries is compared with the one in the install folder, by its size and its CRC-32 (the
// archive's headers hold both, so nothing is decoded and each installed file is read once). Nothing is
// written. A repair puts back exactly the files found to differ.
#pragma once
#include <stdint.h>
#include <windows.h>

#include "app/install_sink.h"

struct Verified {
    uint32_t files;            // compared
    uint32_t differing;        // missing, of another size or another checksum
    uint32_t* differ;          // their names' entry_name_hash, sorted (on the process heap)
    bool no_archive;           // the setup's own file carries no archive it can read
};

// Compares the install in the folder FOLDER (an open handle; its full path with a separator is
// FOLDER_LENGTH characters) with the archive of the setup file OWN_FILE, for the packages selected in
// language_table; each file that differs is told in TOLD's log with the reason. False when there is no
// archive to compare with (then *OUT says so).
bool verify_install(HANDLE folder, uint32_t folder_length, const wchar_t* own_file, const InstallReporting* told,
                    Verified* out);
void free_verified(Verified* verified);
