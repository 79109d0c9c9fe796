// mksetup's commands, shared between the read side (list, test, extract) and the builder.
#pragma once
#include <stdio.h>
#include <string>

// Exit codes of every command.
enum { EXIT_ALL_GOOD = 0, EXIT_ENTRY_FAILED = 1, EXIT_USAGE_OR_NO_ARCHIVE = 2 };

// `mksetup build ...`: args[0] is "build", the rest its options and folder.
int mksetup_build(int argc, char** argv);

// What the check of an archive found.
struct TestOutcome {
    long archive_offset = -1;    // where the archive was found (-1 when none)
    int failures = 0;            // entries and blocks that failed
    int name_failures = 0;       // entries among them that the setup would not install under their names
};

// Decodes every entry of the archive that FILE (open for reading) carries and checks each data checksum, as
// `mksetup test` does; LABEL names it in messages. Writes one line per entry to OUT (none when OUT is null)
// and problems to ERR (none when null). Returns an exit code above; OUTCOME (when given) gets the details.
int test_archive_stream(FILE* file, const char* label, FILE* out, FILE* err, TestOutcome* outcome);
