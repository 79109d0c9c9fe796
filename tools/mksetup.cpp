// mksetup: builds Ordavin setups and lists, tests and extracts the archive inside any setup.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "tools/mksetup.h"
#include "tools/mksetup_read.h"

namespace {

// Printed on standard output by main and by list, test and extract whenever a help argument
// appears among their arguments; build prints its own text from mksetup_build.
const char kHelp[] =
    "Usage: mksetup COMMAND ARGUMENTS\n"
    "\n"
    "Builds the Ordavin setup and reads the archive carried by any setup or RAR 2.x archive.\n"
    "\n"
    "Commands:\n"
    "  build [--stub FILE|none] [-o FILE] [--store] [--level N] [--codepage 1252] FOLDER\n"
    "                              Builds a setup (default Setup.exe): the setup stub followed by a solid\n"
    "                              RAR 2.0 archive of the files in FOLDER, made by our own compressor\n"
    "                              (--level 1 fast, 2 default, 3 best; --store: nothing compressed); the\n"
    "                              result is tested before it is kept. 'mksetup build --help' tells more.\n"
    "  list FILE                   Shows where the archive lies in FILE (offset and kind) and every block:\n"
    "                              for file entries the name, unpacked and packed size, method, unpack\n"
    "                              version, CRC, modification time, attributes, host system and the solid,\n"
    "                              split, encrypted and directory flags; other blocks by type and size.\n"
    "                              Blocks whose header checksum does not match are reported. In a signed\n"
    "                              setup the archive ends where the certificate table begins: its offset\n"
    "                              and size are shown.\n"
    "  test FILE                   Decodes every entry in archive order through the setup's own driver and\n"
    "                              checks each data checksum, every header checksum and every name as the\n"
    "                              setup would under its default folder. One line per entry: OK, or what\n"
    "                              is wrong.\n"
    "  extract FILE -o DIR         Writes every file entry (all languages) under DIR, creating folders, with\n"
    "                              the archived modification time. An existing file is replaced only by a\n"
    "                              complete, verified entry. Names the setup would not install (leaving\n"
    "                              the folder, devices, too long, two that are one file on Windows) are\n"
    "                              refused.\n"
    "  list and test take --json: one JSON document on standard output in place of the text, with every\n"
    "  entry, its outcome and the reasons (its schema: docs/json.md); messages still go to standard error.\n"
    "  test and extract take -q (failures only, on standard error), -v (a line per entry: their default)\n"
    "  and --progress (the line of bytes done, rate and time left on standard error, shown on a terminal\n"
    "  unless -q is given).\n"
    "  --help                      Shows this text; 'mksetup build --help' tells more of build.\n"
    "  --version                   Shows the version of mksetup.\n"
    "\n"
    "Exit codes:\n"
    "  0  everything is fine\n"
    "  1  at least one entry is damaged, unsupported or not written (each is named on standard error); build:\n"
    "     the setup could not be written or failed its check\n"
    "  2  usage error; a file, folder, link or output that cannot be used; a name the setup would not\n"
    "     install as it is; a limit exceeded; no archive this tool reads (none found, RAR 5, encrypted\n"
    "     headers)\n";

// Every usage problem of list, test and extract ends here, so each exits with
// EXIT_USAGE_OR_NO_ARCHIVE (2) after the message and the hint.
int usage_error(const char* message) {
    fprintf(stderr, "mksetup: %s\nTry 'mksetup --help'.\n", message);
    return EXIT_USAGE_OR_NO_ARCHIVE;
}

// The callers check this before any other meaning of an argument, so "help", "-h" or "--help" can
// never be taken as a FILE or an option value.
bool is_help(const char* arg) {
    return strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0 || strcmp(arg, "help") == 0;
}

// -q, -v and --progress of test and extract, into *REPORTING; false for any other argument. The progress
// line shows on a terminal unless -q is given, and anywhere with --progress.
bool reporting_option(const char* arg, ReadReporting* reporting, bool* asked) {
    // -q and -v set the same flag, so the last one given wins: "-q -v" leaves quiet false and "-v
    // -q" leaves it true.
    if (strcmp(arg, "-q") == 0)
        reporting->quiet = true;
    else if (strcmp(arg, "-v") == 0)
        reporting->quiet = false;   // a line per file: what test and extract print anyway
    else if (strcmp(arg, "--progress") == 0)
        *asked = true;
    else
        return false;
    return true;
}

// REPORTING is taken by value and only handed on, once every argument has been read, so a -q
// anywhere on the line counts. For example, -q on a terminal without --progress gives false ||
// (false && true), so no progress line. It must run before the command, which reads these settings
// through set_read_reporting.
void settle_reporting(ReadReporting reporting, bool asked) {
    reporting.progress = asked || (!reporting.quiet && isatty(STDERR_FILENO));
    set_read_reporting(reporting);
}

// "list [--json] FILE" and "test [-q|-v] [--progress] [--json] FILE".
int one_file_command(int argc, char** argv, int (*command)(const char*)) {
    // The -q, -v and --progress options are recognised only for test; for list, any argument other
    // than a help word or --json counts as the FILE.
    const bool test = strcmp(argv[1], "test") == 0;
    ReadReporting reporting;
    bool asked = false;
    const char* file = nullptr;
    for (int i = 2; i < argc; ++i) {
        if (is_help(argv[i])) {
            fputs(kHelp, stdout);
            return EXIT_ALL_GOOD;
        }
        if (test && reporting_option(argv[i], &reporting, &asked))
            continue;
        if (strcmp(argv[i], "--json") == 0) {
            reporting.json = true;
            continue;
        }
        // A second FILE is refused at once, and no FILE at all is refused after the loop, so
        // exactly one remains.
        if (file)
            return usage_error((std::string(argv[1]) + " takes exactly one FILE").c_str());
        file = argv[i];
    }
    if (!file)
        return usage_error((std::string(argv[1]) + " takes exactly one FILE").c_str());
    settle_reporting(reporting, asked);
    // COMMAND is list_command or test_command, both writing to stdout and stderr.
    return command(file);
}

int list_command(const char* path) {
    return list_archive_file(path, stdout, stderr);
}

int test_command(const char* path) {
    return test_archive_file(path, stdout, stderr);
}

// Arguments may come in any order. -o consumes the next argument, so "-o -q" takes "-q" as the
// folder.
int extract_command(int argc, char** argv) {
    const char* file = nullptr;
    const char* dir = nullptr;
    ReadReporting reporting;
    bool asked = false;
    for (int i = 2; i < argc; ++i) {
        if (is_help(argv[i])) {
            fputs(kHelp, stdout);
            return EXIT_ALL_GOOD;
        }
        if (reporting_option(argv[i], &reporting, &asked))
            continue;
        if (strcmp(argv[i], "-o") == 0) {
            if (i + 1 >= argc)
                return usage_error("-o needs a folder");
            if (dir)
                return usage_error("-o given twice");
            dir = argv[++i];
        } else if (argv[i][0] == '-' && argv[i][1] != 0) {
            return usage_error((std::string("unknown option ") + argv[i]).c_str());
        } else if (file) {
            return usage_error("extract takes one FILE");
        } else {
            file = argv[i];
        }
    }
    if (!file)
        return usage_error("extract needs a FILE");
    // An empty DIR, as in -o "", is refused here as if -o were missing, before any reporting is
    // set.
    if (!dir || !dir[0])
        return usage_error("extract needs -o DIR");
    settle_reporting(reporting, asked);
    return extract_archive_file(file, dir, stdout, stderr);
}

}  // namespace

// argv[1] picks the command; help and --version are answered before any command is looked up, and
// anything unmatched is a usage error.
int main(int argc, char** argv) {
    if (argc < 2)
        return usage_error("no command given");
    const char* command = argv[1];
    if (is_help(command)) {
        fputs(kHelp, stdout);
        return EXIT_ALL_GOOD;
    }
    if (strcmp(command, "--version") == 0) {
        printf("mksetup %s\n", MKSETUP_VERSION);
        return EXIT_ALL_GOOD;
    }
    if (strcmp(command, "build") == 0) {
        // build gets the arguments shifted by one, so its argv[0] is "build" and its own parser
        // starts at index 1.
        return mksetup_build(argc - 1, argv + 1);
    }
    if (strcmp(command, "list") == 0)
        return one_file_command(argc, argv, list_command);
    if (strcmp(command, "test") == 0)
        return one_file_command(argc, argv, test_command);
    if (strcmp(command, "extract") == 0)
        return extract_command(argc, argv);
    // The message quotes the command as given, so a mistyped name shows as it was typed.
    return usage_error((std::string("unknown command '") + command + "'").c_str());
}
