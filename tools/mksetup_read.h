// mksetup's read side: list, test and extract an archive through the setup's own reader and driver.
#pragma once
#include <stdint.h>
#include <stdio.h>
#include <string>

// Prints the archive's position and kind and every block of it. Returns an exit code of mksetup.h.
int list_archive_file(const char* path, FILE* out, FILE* err);

// Decodes every entry as the setup would and checks every checksum and name: `mksetup test`.
int test_archive_file(const char* path, FILE* out, FILE* err);

// list and test of an archive in memory (LABEL names it in messages), as of a file of SIZE bytes.
int list_archive_bytes(const char* label, const uint8_t* data, uint32_t size, FILE* out, FILE* err);
int test_archive_bytes(const char* label, const uint8_t* data, uint32_t size, FILE* out, FILE* err);

// Decodes every entry and writes each file entry that decodes complete and verified under DEST_DIR,
// creating folders. Names the setup would not install are refused. Returns an exit code.
int extract_archive_file(const char* path, const char* dest_dir, FILE* out, FILE* err);

// How `test` and `extract` of a file report from here on: QUIET prints nothing on their OUT (failures
// still go to ERR); PROGRESS shows the progress line on stderr (on a terminal, say).
// JSON: list and test print one JSON document on OUT in place of their text (docs/json.md).
struct ReadReporting {
    bool quiet = false;
    bool progress = false;
    bool json = false;
};
void set_read_reporting(const ReadReporting& reporting);

// "YYYY-MM-DD HH:MM:SS" of a DOS date (high 16 bits) and time (low 16 bits).
std::string dos_time_text(uint32_t dos_time);
