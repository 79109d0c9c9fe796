// The room an install takes on its drive, and the room the drive has: what the dialog shows beside the
// folder, and what an install judges before it writes anything.
#pragma once
#include <stdint.h>
#include <windows.h>

#include "app/install_sink.h"

// The bytes the files a run with CHOICE writes hold (null: the chosen language packages of language_table),
// of the archive in the setup file ARCHIVE_PATH, and the room they take on a drive at the install's peak:
// each file in whole clusters, with the install's record, its language record and its journal beside them
// (an earlier install's files stay until the end, so they count as taken already). False when the setup
// carries no archive it can read.
bool measure_install(const wchar_t* archive_path, const ExtractChoice* choice, uint64_t* bytes, uint64_t* room);

// The bytes free to this account on the drive of FOLDER (a full path), asked of the nearest folder of it
// that exists; false when no folder of it exists or the drive does not tell.
bool drive_free_bytes(const wchar_t* folder, uint64_t* free_bytes);
