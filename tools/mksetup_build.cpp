// mksetup build: the stub followed by a solid archive of a folder's files. Everything that can be checked
// without compressing is checked first (the output's folder, the stub, every file, link and name, the
// limits); then the files are read in pieces and compressed into a new file beside the output, which is
// read back through the setup's own reader and driver and only then renamed into place.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/format.h"
#include "archive/name_policy.h"
#include "archive/pe_image.h"
#include "archive/product_files.h"
#include "tools/archive_writer.h"
#include "tools/json_output.h"
#include "tools/mksetup.h"
#include "tools/name_rules.h"
#include "tools/progress.h"
#include "tools/stub_location.h"

namespace {

// The setup scans the SCAN_READ_SIZE bytes after the first MARKER_SIZE of its file for the archive, which it
// knows by the marker and the main header's type byte: both must lie among them, so the archive can start
// no later than this (the stub's longest length).
const uint32_t kLongestStub = MARKER_SIZE + SCAN_READ_SIZE - (MARKER_SIZE + AT_HEAD_TYPE + 1);
// The setup reads its file with signed 32-bit offsets.
const uint64_t kLongestSetup = 0x7FFFFFFF;
// Files of one setup: the builder keeps every name in memory while it checks them.
const size_t kMostFiles = 100000;

const char kBuildHelp[] =
    "Usage: mksetup build [--stub FILE|none] [-o FILE] [--store] [--level N] [-j N] [--codepage 1252]\n"
    "                     [-q|-v] [--progress] [--json] FOLDER\n"
    "\n"
    "Builds a setup: the stub followed by a solid RAR 2.0 archive of every file under FOLDER, sorted by\n"
    "path. Everything is checked before anything is compressed; the files are then read and compressed in\n"
    "pieces (memory stays within about 60 MiB on one thread whatever their size) into a new file in the\n"
    "output's folder, which is read back through the setup's own reader and extraction driver and only\n"
    "then renamed to the output. A failed build leaves no file behind and never writes through a link.\n"
    "\n"
    "Options:\n"
    "  --stub FILE      the program the archive is appended to; 'none' writes the bare archive. Default:\n"
    "                   the 32-bit stub, found from mksetup's own folder at\n"
    "                   " STUB_FROM_INSTALLED " (installed) or\n"
    "                   " STUB_FROM_BUILD " (build tree)\n"
    "  -o FILE          the setup to write (default: Setup.exe); its folder must exist and be writable,\n"
    "                   and lie outside FOLDER\n"
    "  --store          store every file uncompressed\n"
    "  --level N        1 fast, 2 default, 3 best compression\n"
    "  -j N, -jN        compress on N threads (default: one per processor); the setup is the same, byte\n"
    "                   for byte, whatever N is; each thread beyond the first takes some 35 MiB more\n"
    "  --codepage 1252  store names with characters outside ASCII in Windows-1252, recorded in the stub:\n"
    "                   the setup installs them so on any Windows; without it such names are refused\n"
    "  -q               print errors only (no line per file, no summary)\n"
    "  -v               also a line per file as it is read\n"
    "  --progress       the progress line (bytes done of the total, rate, time left) also when stderr is\n"
    "                   no terminal; on a terminal it is shown unless -q is given\n"
    "  --json           the summary as one JSON document on standard output (files, bytes, the setup's\n"
    "                   size, time; its schema: docs/json.md), also for a build that fails\n"
    "\n"
    "What goes in: every regular file under FOLDER. A symbolic link whose target lies inside FOLDER is\n"
    "followed and packed under the link's own name (a link to a folder is walked like a folder); a link to\n"
    "something outside FOLDER, a link whose target does not exist and a link loop are refused, naming the\n"
    "link and the reason. A folder or file that cannot be read is refused the same way. Named pipes, sockets\n"
    "and devices are left out with a message. A file that is itself a setup carrying an archive (an older\n"
    "Setup.exe, say) is left out with a message, unless it is the folder's only file. An output inside\n"
    "FOLDER, one that is a file of FOLDER by another name (a link to it, a second name), or one that names a\n"
    "pipe, a socket or a device, is refused before anything is read.\n"
    "\n"
    "Names: every file must install as it is named, so the build refuses (naming each file, before anything\n"
    "is compressed) names the setup would refuse or change: device names (CON, PRN, AUX, NUL, COM0-9,\n"
    "LPT0-9, CONIN$, CONOUT$, with any extension), the characters \\ : * ? \" < > | and control characters,\n"
    "parts that end with a dot or a blank, two names that differ only in letter case (Windows takes them\n"
    "for one file), names outside ASCII (an archive's names carry no code page) unless\n"
    "--codepage says which page, names longer than 231 characters, folders included, and names whose\n"
    "folders take more than 219: the setup proposes " LONGEST_DEFAULT_FOLDER_TEXT " (28 characters) as install\n"
    "folder, a Windows path has at most 259 characters and a folder's path at most 247.\n"
    "\n"
    "Limits: each file below 2 GiB; at most 100,000 files; the whole setup (stub, headers and every file as\n"
    "it is, since what compression saves is known only afterwards) below 2 GiB, as the setup reads its file\n"
    "with signed 32-bit offsets. The stub must be a Windows program (MZ header, PE signature) without an\n"
    "archive marker inside, at most 249,996 bytes long: the setup looks for its archive only that far.\n"
    "\n"
    "File times are the files' modification times in local time, clamped to 1980..2107; with\n"
    "SOURCE_DATE_EPOCH set, later times are clamped to it. Read-only files keep the read-only attribute.\n"
    "The same files and times give the same setup, byte for byte.\n"
    "\n"
    "Signing: the setup is ready to be signed as it is (osslsigncode, signtool): its PE checksum is set and\n"
    "its length is a multiple of 8 (the archive ends with an end-of-archive block of the size that makes\n"
    "it so). Sign the built setup, not the stub (a signed stub is refused), then run 'mksetup test' on the\n"
    "signed file.\n"
    "\n"
    "Exit codes:\n"
    "  0  built and verified\n"
    "  1  the setup could not be written (the disk, say) or failed its check; nothing is left behind\n"
    "  2  usage error; an output folder, stub, file, folder or link that cannot be used; a name the setup\n"
    "     would not install as it is (also when the check of the new setup finds one); a limit exceeded; a\n"
    "     file that changed while it was read\n";

int usage(const std::string& message) {
    fprintf(stderr, "mksetup build: %s\n(try 'mksetup build --help')\n", message.c_str());
    return EXIT_USAGE_OR_NO_ARCHIVE;
}

int refuse(const std::string& what, const std::string& why) {
    fprintf(stderr, "mksetup build: %s: %s\n", what.c_str(), why.c_str());
    return EXIT_USAGE_OR_NO_ARCHIVE;
}

std::string errno_text() {
    return strerror(errno);
}

uint32_t dos_time_of(time_t t) {
    const char* epoch = getenv("SOURCE_DATE_EPOCH");
    if (epoch && *epoch) {
        char* end = nullptr;
        long long limit = strtoll(epoch, &end, 10);
        if (end && *end == 0 && (long long)t > limit) t = (time_t)limit;
    }
    struct tm tm;
    if (!localtime_r(&t, &tm)) return (0u << 25) | (1u << 21) | (1u << 16);
    int year = tm.tm_year + 1900;
    if (year < 1980) return (1u << 21) | (1u << 16);                                       // 1980-01-01 00:00:00
    if (year > 2107) return (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
    return ((uint32_t)(year - 1980) << 25) | ((uint32_t)(tm.tm_mon + 1) << 21) | ((uint32_t)tm.tm_mday << 16) |
           ((uint32_t)tm.tm_hour << 11) | ((uint32_t)tm.tm_min << 5) | ((uint32_t)tm.tm_sec / 2);
}

std::string percent(uint64_t packed, uint64_t size) {
    char text[32];
    snprintf(text, sizeof(text), "%5.1f%%", size ? 100.0 * (double)packed / (double)size : 100.0);
    return text;
}

// ---- The output ----

// The folder a new file of PATH goes into.
std::string folder_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Why the setup cannot be written as PATH, or "": checked before anything else happens.
std::string output_problem(const std::string& path) {
    if (path.empty()) return "no file name given";
    if (path.back() == '/') return "names a folder, not a file";
    std::string folder = folder_of(path);
    struct stat info;
    if (stat(folder.c_str(), &info) != 0)
        return "cannot write into the folder '" + folder + "': " + errno_text();
    if (!S_ISDIR(info.st_mode)) return "cannot write into '" + folder + "': not a folder";
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        return "cannot write into the folder '" + folder + "': " + errno_text();
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return "is a folder";
    // The setup is renamed onto the output: a pipe, a device or a socket would be replaced by a file (as root,
    // /dev/null too), not written to. A link is replaced itself, never written through.
    if (lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode))
        return S_ISFIFO(info.st_mode)  ? "is a pipe, not a file: the setup would replace it"
               : S_ISSOCK(info.st_mode) ? "is a socket, not a file: the setup would replace it"
                                        : "is a device, not a file: the setup would replace it";
    return "";
}

// Why the output PATH cannot lie where it does for the product folder FOLDER, or "": inside it, the setup
// would replace one of the product's files, or go into the next build of the folder.
std::string output_in_folder_problem(const std::string& path, const std::string& folder) {
    char out_folder[PATH_MAX], product[PATH_MAX];
    if (!realpath(folder_of(path).c_str(), out_folder) || !realpath(folder.c_str(), product)) return "";
    const std::string inside(out_folder), root(product);
    if (inside == root || (inside.size() > root.size() && inside.compare(0, root.size(), root) == 0 &&
                           (root == "/" || inside[root.size()] == '/')))
        return "lies inside the product folder '" + folder + "': the setup would replace a product file";
    return "";
}

// The new setup while it is made: a file of its own in the output's folder, created there exclusively
// (never through a link), removed unless it is renamed to the output. A signal that ends the build removes
// it too.
char g_temp_path[PATH_MAX + 32];

void remove_temp_and_die(int signal_number) {
    if (g_temp_path[0]) unlink(g_temp_path);
    ::signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void forget_temp() {
    g_temp_path[0] = 0;
}

int create_temp(const std::string& output, std::string* why) {
    std::string pattern = folder_of(output) + "/.mksetup-XXXXXX";
    if (pattern.size() >= sizeof g_temp_path) {
        *why = "the folder's name is too long";
        return -1;
    }
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        *why = "cannot create a file in '" + folder_of(output) + "': " + errno_text();
        return -1;
    }
    memcpy(g_temp_path, name.data(), name.size());
    for (int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, remove_temp_and_die);
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    return fd;
}

bool write_fully(int fd, uint64_t offset, const uint8_t* data, size_t size, std::string* why) {
    while (size > 0) {
        ssize_t n = pwrite(fd, data, size, (off_t)offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *why = n < 0 ? errno_text() : "nothing written";
            return false;
        }
        data += n;
        size -= (size_t)n;
        offset += (uint64_t)n;
    }
    return true;
}

// The archive, behind the stub, into the new file.
struct SetupOutput : ArchiveOutput {
    int fd = -1;
    uint64_t stub_size = 0;
    uint64_t archive_size = 0;
    bool too_large = false;
    bool write_at(uint64_t offset, const uint8_t* data, size_t size, std::string* why) override {
        if (stub_size + offset + size > kLongestSetup) {
            too_large = true;
            *why = "the setup grows beyond 2 GiB - 1 bytes, more than the setup can read";
            return false;
        }
        return write_fully(fd, stub_size + offset, data, size, why);
    }
    bool finish(uint64_t size, std::string* why) override {
        if (ftruncate(fd, (off_t)(stub_size + size)) != 0) {
            *why = errno_text();
            return false;
        }
        archive_size = size;
        return true;
    }
};

// The archive ends with an end-of-archive block whose size makes the file's length a multiple of 8:
// signing tools append the certificate table 8-byte aligned and would otherwise pad the file first, with
// bytes no reader of the archive expects. Every reader passes over the block by its size.
enum { LONGEST_END_BLOCK = BLOCK_PREFIX_SIZE + CERTIFICATE_ALIGNMENT - 1 };

bool append_end_block(SetupOutput* output, std::string* why) {
    uint64_t end = output->stub_size + output->archive_size + BLOCK_PREFIX_SIZE;
    uint32_t size = BLOCK_PREFIX_SIZE + (uint32_t)((CERTIFICATE_ALIGNMENT - end % CERTIFICATE_ALIGNMENT) % CERTIFICATE_ALIGNMENT);
    uint8_t bytes[LONGEST_END_BLOCK] = {};
    BlockHeader block = {0, BLOCK_END, BLOCK_FLAG_SKIPPABLE, (uint16_t)size, 0};
    encode_block_header(block, bytes);
    seal_header(bytes, size);
    return output->write_at(output->archive_size, bytes, size, why) && output->finish(output->archive_size + size, why);
}

// Sets the PE checksum of the program in FD (SIZE bytes), so that no tool that checks it, a signing tool
// among them, finds it wrong. A stub without the field (no optional header) is left as it is.
bool set_pe_checksum(int fd, uint64_t size, std::string* why) {
    int copy = dup(fd);
    FILE* stream = copy >= 0 ? fdopen(copy, "rb") : nullptr;
    if (!stream) {
        *why = "cannot read it back: " + errno_text();
        if (copy >= 0) close(copy);
        return false;
    }
    PeLayout layout;
    int is_pe = read_pe_layout(file_source(stream), &layout);
    fclose(stream);
    if (is_pe != 0 || layout.checksum_at < 0) return true;
    const uint32_t field = (uint32_t)layout.checksum_at;
    std::vector<uint8_t> buffer(1 << 20);  // even: every piece but the last has whole words
    uint64_t sum = 0;
    for (uint64_t at = 0; at < size;) {
        size_t want = (size_t)std::min<uint64_t>(buffer.size(), size - at);
        ssize_t n = pread(fd, buffer.data(), want, (off_t)at);
        if (n < 0 && errno == EINTR) continue;
        if (n != (ssize_t)want) {
            *why = n < 0 ? "cannot read it back: " + errno_text() : "cannot read it back: it got shorter";
            return false;
        }
        for (uint32_t i = 0; i < 4; i++)
            if (field + i >= at && field + i < at + want) buffer[field + i - at] = 0;
        sum = pe_checksum_add(sum, buffer.data(), (uint32_t)want);
        at += want;
    }
    uint32_t checksum = pe_checksum_end(sum, (uint32_t)size);
    uint8_t bytes[4] = {(uint8_t)checksum, (uint8_t)(checksum >> 8), (uint8_t)(checksum >> 16), (uint8_t)(checksum >> 24)};
    return write_fully(fd, field, bytes, sizeof bytes, why);
}

// ---- The stub ----

uint32_t u32_at(const std::vector<uint8_t>& bytes, size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | (uint32_t)bytes[at + 3] << 24;
}

bool find_marker(const std::vector<uint8_t>& stub, size_t* at) {
    for (size_t i = 0; i + MARKER_SIZE <= stub.size(); i++)
        if (stub[i] == MARKER_FIRST && memcmp(&stub[i + 1], kRarMarkerTail, MARKER_SIZE - 1) == 0) {
            *at = i;
            return true;
        }
    for (size_t i = 0; i + OLD_MARKER_SIZE <= stub.size(); i++)
        if (stub.size() >= 32 && memcmp(&stub[SFX_TAG_OFFSET], kSfxTag, 4) == 0 && stub[i] == MARKER_FIRST &&
            memcmp(&stub[i + 1], kOldMarkerTail, OLD_MARKER_SIZE - 1) == 0) {
            *at = i;
            return true;
        }
    return false;
}

// Reads the stub at PATH and checks it is a program the setup can be: "" when it is, else what is wrong.
// A stub is read only as far as it may be long, and never from anything but a regular file.
std::string read_stub(const std::string& path, std::vector<uint8_t>* stub) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return "cannot read the stub: " + errno_text();
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return "not a regular file: the stub must be a Windows program file";
    }
    if ((uint64_t)info.st_size > kLongestStub) {
        close(fd);
        return "the stub is " + std::to_string((long long)info.st_size) +
               " bytes long; the setup finds its archive only when it starts within the first " +
               std::to_string(kLongestStub) + " bytes";
    }
    stub->resize(kLongestStub + 1);
    size_t have = 0;
    for (;;) {
        ssize_t n = read(fd, stub->data() + have, stub->size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::string why = "cannot read the stub: " + errno_text();
            close(fd);
            return why;
        }
        if (n == 0 || (have += (size_t)n) == stub->size()) break;
    }
    close(fd);
    stub->resize(have);
    if (have > kLongestStub || have != (size_t)info.st_size) return "the stub changed while it was read";
    const std::vector<uint8_t>& b = *stub;
    if (b.size() < 64 || b[0] != 'M' || b[1] != 'Z') {
        std::string what = b.size() >= 4 && memcmp(b.data(), "\x7F" "ELF", 4) == 0 ? " (it is an ELF program)" : "";
        return "not a Windows program: it does not begin with an MZ header of 64 bytes" + what;
    }
    uint32_t pe_at = u32_at(b, PE_SIGNATURE_AT);
    if (pe_at > b.size() - 4)
        return "not a Windows program: its MZ header points to a PE header at offset " + std::to_string(pe_at) +
               ", beyond its " + std::to_string(b.size()) + " bytes";
    if (memcmp(&b[pe_at], "PE\0\0", 4) != 0)
        return "not a Windows PE program: no PE signature at offset " + std::to_string(pe_at);
    // A signature covers the file it was made for: the setup is signed once it is built.
    MemoryFile memory = {b.data(), (uint32_t)b.size(), 0};
    CertificateTable certificates;
    if (find_certificate_table(memory_source(&memory), &certificates) != CERTIFICATES_NONE)
        return "the stub is signed (its security directory points at " + std::to_string(certificates.size) +
               " bytes at offset " + std::to_string(certificates.offset) +
               "): build the setup from an unsigned stub and sign the setup";
    size_t marker_at;
    if (find_marker(b, &marker_at))
        return "the stub contains an archive marker at offset " + std::to_string(marker_at) +
               "; the setup would find it instead of the archive";
    return "";
}

// ---- The product's files ----

// Whether the open file carries an archive the setup's own locator finds: a setup, or another program with
// an archive appended. Only programs (MZ) count: the locator scans anything, but an archive file of the
// product is data.
bool is_setup_with_archive(int fd, int32_t* archive_at) {
    char mz[2];
    if (pread(fd, mz, 2, 0) != 2 || mz[0] != 'M' || mz[1] != 'Z') return false;
    int copy = dup(fd);
    FILE* stream = copy >= 0 ? fdopen(copy, "rb") : nullptr;
    if (!stream) {
        if (copy >= 0) close(copy);
        return false;
    }
    std::unique_ptr<ArchiveReader> reader(new ArchiveReader());
    reader_init(reader.get(), file_source(stream));
    bool found = open_archive(reader.get()) != ARCHIVE_KIND_NONE;
    *archive_at = reader->archive_start;
    fclose(stream);
    return found;
}

struct FoundFile {
    std::string name;          // archive name (backslashes, the chosen code page)
    std::string path;          // as walked: below FOLDER, through the names of links
    std::string open_path;     // what is opened to read it: no link in its last part
    std::vector<std::string> parts;
    struct stat info;
    bool setup = false;        // a setup carrying an archive
    int32_t archive_at = 0;
};

// Walks the product folder. Every problem is named; the walk goes on so that all of them are.
struct Walk {
    std::string root_real;                         // the folder, every link resolved
    std::vector<FoundFile> files;
    std::vector<std::pair<dev_t, ino_t>> walking;  // the folders from the root down to the current one
    bool have_output = false;
    struct stat output;
    bool output_found = false;                     // the output is a product file by another name
    int errors = 0;
    bool too_many = false;
};

void walk_error(Walk* w, const std::string& path, const std::string& why) {
    fprintf(stderr, "mksetup build: %s: %s\n", path.c_str(), why.c_str());
    w->errors++;
}

const char* kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a regular file";
}

void walk_folder(Walk* w, const std::string& path, const std::vector<std::string>& parts);

std::vector<std::string> with(const std::vector<std::string>& parts, const std::string& part) {
    std::vector<std::string> result = parts;
    result.push_back(part);
    return result;
}

// A regular file found by the walk, LISTED as its folder shows it: nothing of it is read yet. The output
// itself, by any name (a link to a product file, a second name), would be replaced by the setup made of it.
void add_file(Walk* w, const std::string& path, const std::string& open_path, const std::vector<std::string>& parts,
              const struct stat& listed) {
    if (w->have_output && listed.st_dev == w->output.st_dev && listed.st_ino == w->output.st_ino) {
        w->output_found = true;
        return walk_error(w, path, "is the output file (by another name): the setup would replace a product file");
    }
    if (w->files.size() >= kMostFiles) {
        w->too_many = true;
        return;
    }
    FoundFile f;
    f.path = path;
    f.open_path = open_path;
    f.parts = parts;
    f.info = listed;
    w->files.push_back(f);
}

// Each file found, opened as it was listed: one that changed meanwhile is refused; an older setup is told.
void examine_files(Walk* w) {
    for (FoundFile& f : w->files) {
        const struct stat listed = f.info;
        int fd = open(f.open_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            walk_error(w, f.path, "cannot read: " + errno_text());
            continue;
        }
        if (fstat(fd, &f.info) != 0 || f.info.st_dev != listed.st_dev || f.info.st_ino != listed.st_ino) {
            close(fd);
            walk_error(w, f.path, "changed while the folder was read");
            continue;
        }
        f.setup = is_setup_with_archive(fd, &f.archive_at);
        close(fd);
    }
}

// A link: followed when its target lies inside the product folder, refused otherwise.
void follow_link(Walk* w, const std::string& path, const std::vector<std::string>& parts) {
    char target[PATH_MAX + 1];
    ssize_t length = readlink(path.c_str(), target, PATH_MAX);
    std::string shown = length > 0 ? std::string(target, (size_t)length) : std::string("?");
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved)) {
        if (errno == ENOENT || errno == ENOTDIR)
            return walk_error(w, path, "a link to '" + shown + "', which does not exist: refused");
        if (errno == ELOOP)
            return walk_error(w, path, "a link to '" + shown + "', which leads back to itself (a loop): refused");
        return walk_error(w, path, "cannot follow the link to '" + shown + "': " + errno_text());
    }
    std::string real = resolved;
    std::string inside = w->root_real == "/" ? "/" : w->root_real + "/";
    if (real != w->root_real && real.compare(0, inside.size(), inside) != 0)
        return walk_error(w, path, "a link to '" + real + "', outside the product folder: refused (only links "
                                   "to something inside the folder are followed)");
    struct stat info;
    if (stat(real.c_str(), &info) != 0) return walk_error(w, path, "cannot follow the link: " + errno_text());
    if (S_ISDIR(info.st_mode)) {
        for (const auto& folder : w->walking)
            if (folder.first == info.st_dev && folder.second == info.st_ino)
                return walk_error(w, path, "a link to '" + real + "', a folder it lies in (a loop): refused");
        w->walking.push_back({info.st_dev, info.st_ino});
        walk_folder(w, path, parts);
        w->walking.pop_back();
    } else if (S_ISREG(info.st_mode)) {
        add_file(w, path, real, parts, info);
    } else {
        fprintf(stderr, "mksetup build: %s: a link to %s, not a regular file: left out\n", path.c_str(),
                kind_of(info.st_mode));
    }
}

void walk_folder(Walk* w, const std::string& path, const std::vector<std::string>& parts) {
    DIR* dir = opendir(path.c_str());
    if (!dir) return walk_error(w, path, "cannot read the folder: " + errno_text());
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        struct dirent* entry = readdir(dir);
        if (!entry) {
            if (errno != 0) walk_error(w, path, "cannot read the folder: " + errno_text());
            break;
        }
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (w->too_many) return;
        std::string child = path + (path.back() == '/' ? "" : "/") + name;
        struct stat info;
        if (lstat(child.c_str(), &info) != 0) {
            walk_error(w, child, "cannot read: " + errno_text());
        } else if (S_ISLNK(info.st_mode)) {
            follow_link(w, child, with(parts, name));
        } else if (S_ISDIR(info.st_mode)) {
            w->walking.push_back({info.st_dev, info.st_ino});
            walk_folder(w, child, with(parts, name));
            w->walking.pop_back();
        } else if (S_ISREG(info.st_mode)) {
            add_file(w, child, child, with(parts, name), info);
        } else {
            fprintf(stderr, "mksetup build: %s: %s, not a regular file: left out\n", child.c_str(),
                    kind_of(info.st_mode));
        }
    }
}

// Names every file whose name cannot go into the setup, and every two that are one file on Windows; fills
// in the archive names and sorts the files by them. False when any name is refused.
bool check_names(std::vector<FoundFile>* files, int codepage) {
    bool ok = true;
    for (FoundFile& f : *files) {
        std::string why = build_name_problem(f.parts, codepage, &f.name);
        if (!why.empty()) {
            fprintf(stderr, "mksetup build: %s: %s\n", f.path.c_str(), why.c_str());
            ok = false;
        }
    }
    if (!ok) return false;
    std::sort(files->begin(), files->end(), [](const FoundFile& a, const FoundFile& b) { return a.name < b.name; });
    // Windows takes names that differ only in letter case for one file (or folder).
    NameIndex index;
    index.codepage = codepage;
    std::map<std::string, std::string> path_of;
    for (const FoundFile& f : *files) {
        path_of[f.name] = f.path;
        std::string earlier = index.add(f.name);
        if (!earlier.empty()) {
            // A folder that meets the file comes back with its separator.
            std::string other = path_of.count(earlier) ? path_of[earlier] : earlier;
            fprintf(stderr,
                    "mksetup build: %s: the same file on Windows as %s (letter case does not count): the setup "
                    "would keep only one of them\n",
                    f.path.c_str(), other.c_str());
            ok = false;
        }
    }
    return ok;
}

// How much the build says on stderr: errors only, the default (a line per file and a summary at the end),
// or also a line per file as it is read.
enum Verbosity { QUIET, NORMAL, VERBOSE };

// The progress line of the reading and compressing.
Progress g_progress;
Verbosity g_verbosity = NORMAL;

// A product file read for the archive: the file the walk found, or a failure.
struct ProductSource : EntrySource {
    const FoundFile* file = nullptr;
    int fd = -1;
    // A file may be read again for a trial: progress counts its bytes once, -v names it once.
    uint64_t position = 0, counted = 0;
    bool open(std::string* why) override {
        close();
        fd = ::open(file->open_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            *why = "cannot read: " + errno_text();
            return false;
        }
        struct stat info;
        if (fstat(fd, &info) != 0 || info.st_dev != file->info.st_dev || info.st_ino != file->info.st_ino) {
            *why = "replaced by another file while the setup was built";
            close();
            return false;
        }
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        position = 0;
        if (g_verbosity == VERBOSE && counted == 0) {
            g_progress.clear();
            fprintf(stderr, "reading %s\n", file->path.c_str());
        }
        return true;
    }
    long read(uint8_t* dest, size_t count, std::string* why) override {
        for (;;) {
            ssize_t n = ::read(fd, dest, count);
            if (n >= 0) {
                position += (uint64_t)n;
                if (position > counted) {
                    g_progress.add(position - counted);
                    counted = position;
                }
                return (long)n;
            }
            if (errno == EINTR) continue;
            *why = "cannot read: " + errno_text();
            return -1;
        }
    }
    void close() override {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// -j: one thread per processor unless told otherwise.
const long kMostThreads = 64;
CompressOptions processor_threads() {
    CompressOptions c;
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    c.threads = (int)std::min(std::max(n, 1L), kMostThreads);
    return c;
}

struct Options {
    std::string stub_path;   // empty: the default stub, found beside mksetup
    std::string out_path = "Setup.exe";
    std::string folder;
    CompressOptions compress = processor_threads();
    int codepage = CODEPAGE_ASCII;
    Verbosity verbosity = NORMAL;
    bool progress = false;   // asked for with --progress
    bool json = false;       // the summary as a JSON document on stdout
};

// Parses the arguments; returns -1 to go on, or an exit code.
int parse(int argc, char** argv, Options* o) {
    bool have_output = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            fputs(kBuildHelp, stdout);
            return EXIT_ALL_GOOD;
        } else if (a == "--stub" || a == "-o" || a == "--level") {
            if (i + 1 >= argc) return usage(a + " needs a value");
            std::string v = argv[++i];
            if (a == "--stub") {
                if (v.empty()) return usage("--stub needs a file name (or 'none')");
                o->stub_path = v;
            } else if (a == "-o") {
                if (v.empty()) return usage("-o needs a file name");
                if (have_output) return usage("-o given twice");
                o->out_path = v;
                have_output = true;
            } else {
                if (v.size() != 1 || v[0] < '1' || v[0] > '3') return usage("--level takes 1, 2 or 3");
                o->compress.level = v[0] - '0';
            }
        } else if (a == "-j" || (a.size() > 2 && a.compare(0, 2, "-j") == 0)) {
            std::string v = a.size() > 2 ? a.substr(2) : (i + 1 < argc ? argv[++i] : "");
            char* end = nullptr;
            long n = v.empty() ? 0 : strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || n < 1 || n > kMostThreads) return usage("-j takes a number of threads, 1 to 64");
            o->compress.threads = (int)n;
        } else if (a == "--codepage") {
            if (i + 1 >= argc || std::string(argv[i + 1]) != "1252")
                return usage("--codepage takes 1252 (Windows-1252)");
            o->codepage = CODEPAGE_1252;
            i++;
        } else if (a == "--store") {
            o->compress.store_all = true;
        } else if (a == "-q" || a == "-v") {
            o->verbosity = a == "-q" ? QUIET : VERBOSE;
        } else if (a == "--progress") {
            o->progress = true;
        } else if (a == "--json") {
            o->json = true;
        } else if (!a.empty() && a[0] == '-') {
            return usage("unknown option '" + a + "'");
        } else if (o->folder.empty()) {
            o->folder = a;
        } else {
            return usage("more than one folder given");
        }
    }
    if (o->folder.empty()) return usage("no folder given");
    return -1;
}

// The phases of a build. Each returns GO_ON, or the exit code once it has said why it stops.
const int GO_ON = -1;

// Records CODEPAGE, the page of the archive's names, in the stub's record of it. A stub without the record
// (an older one) reads names in the system's page: fine for ASCII names, which every page holds alike.
std::string record_names_page(std::vector<uint8_t>* stub, int codepage) {
    const uint8_t* tag = reinterpret_cast<const uint8_t*>(NAMES_PAGE_TAG);
    size_t found = 0, at = 0;
    for (size_t i = 0; i + sizeof(NamesPageRecord) <= stub->size(); i++)
        if (memcmp(stub->data() + i, tag, NAMES_PAGE_TAG_SIZE) == 0) found++, at = i;
    if (found > 1) return "the stub carries " + std::to_string(found) + " records of the names' code page, not one";
    if (found == 0)
        return codepage == CODEPAGE_ASCII ? "" : "the stub has no record of the names' code page (an older stub): "
                                                 "it would install names outside ASCII in the system's page";
    uint8_t* page = stub->data() + at + offsetof(NamesPageRecord, page);
    for (int i = 0; i < 4; i++) page[i] = (uint8_t)((uint32_t)codepage >> (8 * i));
    return "";
}

// Phase 1, inputs: the output (its folder, what it names, not inside the product), the product folder and
// the stub, with the names' code page recorded in it. Nothing is read of the product yet.
int check_inputs(Options& o, std::vector<uint8_t>* stub, struct stat* folder_info) {
    std::string problem = output_problem(o.out_path);
    if (!problem.empty()) return refuse(o.out_path, problem);
    if (stat(o.folder.c_str(), folder_info) != 0 || !S_ISDIR(folder_info->st_mode))
        return refuse(o.folder, "not a folder");
    problem = output_in_folder_problem(o.out_path, o.folder);
    if (!problem.empty()) return refuse(o.out_path, problem);
    if (o.stub_path.empty()) {
        std::vector<std::string> candidates = default_stub_candidates();
        o.stub_path = find_default_stub(candidates);
        if (o.stub_path.empty()) {
            std::string looked;
            for (const std::string& path : candidates) looked += (looked.empty() ? "" : ", ") + path;
            fprintf(stderr, "mksetup build: no stub given, and none found beside mksetup (looked for %s): give "
                            "--stub FILE\n", looked.c_str());
            return EXIT_USAGE_OR_NO_ARCHIVE;
        }
    }
    if (o.stub_path != "none") {
        problem = read_stub(o.stub_path, stub);
        if (problem.empty()) problem = record_names_page(stub, o.codepage);
        if (!problem.empty()) return refuse(o.stub_path, problem);
    }
    return GO_ON;
}

// Phase 2, files: every file of the folder found and checked (links, older setups, names, the limits of
// the setup for a stub of STUB_SIZE bytes), into WALK->files.
int collect_files(const Options& o, const struct stat& folder_info, size_t stub_size, Walk* walk) {
    char resolved[PATH_MAX];
    if (!realpath(o.folder.c_str(), resolved)) return refuse(o.folder, "cannot read the folder: " + errno_text());
    walk->root_real = resolved;
    walk->have_output = stat(o.out_path.c_str(), &walk->output) == 0;
    walk->walking.push_back({folder_info.st_dev, folder_info.st_ino});
    walk_folder(walk, o.folder, {});
    if (walk->too_many)
        return refuse(o.folder, "more than " + std::to_string(kMostFiles) + " files: more than a setup takes");
    // Nothing is read of a product whose build would replace one of its files.
    if (!walk->output_found)
        examine_files(walk);
    if (walk->errors > 0) {
        fprintf(stderr, "mksetup build: %d file%s, folder%s or link%s of %s cannot go into the setup; nothing built\n",
                walk->errors, walk->errors == 1 ? "" : "s", walk->errors == 1 ? "" : "s",
                walk->errors == 1 ? "" : "s", o.folder.c_str());
        return EXIT_USAGE_OR_NO_ARCHIVE;
    }
    std::vector<FoundFile>& files = walk->files;
    // An older setup in the folder would carry the whole product again.
    if (files.size() > 1) {
        size_t kept = 0;
        for (FoundFile& f : files) {
            if (f.setup)
                fprintf(stderr,
                        "mksetup build: %s: a setup carrying an archive (at offset %d), left out: the new setup "
                        "would carry the old one\n",
                        f.path.c_str(), f.archive_at);
            else
                files[kept++] = f;
        }
        if (kept == 0) return refuse(o.folder, "the folder holds no files but setups, which are left out");
        files.resize(kept);
    }
    if (files.empty()) return refuse(o.folder, "the folder holds no files");
    if (!check_names(&files, o.codepage)) return EXIT_USAGE_OR_NO_ARCHIVE;

    // Limits, from what the folder says of its files.
    uint64_t longest = stub_size + MARKER_SIZE + MAIN_HEADER_SIZE + LONGEST_END_BLOCK;
    bool too_large = false;
    for (const FoundFile& f : files) {
        if ((uint64_t)f.info.st_size >= 0x80000000u) {
            fprintf(stderr, "mksetup build: %s: file of 2 GiB or more (%lld bytes) cannot go into the setup\n",
                    f.path.c_str(), (long long)f.info.st_size);
            too_large = true;
        }
        longest += FILE_HEADER_SIZE + f.name.size() + (uint64_t)f.info.st_size;
    }
    if (too_large) return EXIT_USAGE_OR_NO_ARCHIVE;
    if (longest > kLongestSetup)
        return refuse(o.folder, "the setup could be " + std::to_string(longest) +
                                    " bytes long (stub, headers and the files as they are), more than the " +
                                    std::to_string(kLongestSetup) +
                                    " bytes the setup can read: it reads its file with signed 32-bit offsets");
    return GO_ON;
}

// A setup whose product lacks its program or its uninstaller makes no shortcut, or no uninstall entry, for
// it: said on stderr, also with -q, and built all the same.
void warn_of_missing_program(const Options& o, const std::vector<FoundFile>& files) {
    for (const char* name : {kProductProgram, kProductUninstaller}) {
        bool found = false;
        for (const FoundFile& f : files)
            found = found || strcasecmp(f.name.c_str(), name) == 0;
        if (!found)
            fprintf(stderr, "mksetup build: warning: %s has no %s at its top: the setup makes %s\n", o.folder.c_str(),
                    name, name == kProductProgram ? "no shortcut to it" : "no uninstall entry");
    }
}

// The new setup while phases 3 and 4 work on it.
struct NewSetup {
    int fd = -1;                 // the temporary beside the output
    uint64_t total = 0, packed_total = 0, size = 0;
    size_t files = 0;
};

// Ends a build that failed after the temporary was made: it goes, and the output stays as it was.
int give_up(const Options& o, NewSetup* setup, int code) {
    close(setup->fd);
    unlink(g_temp_path);
    forget_temp();
    fprintf(stderr, "mksetup build: %s: not written\n", o.out_path.c_str());
    return code;
}

// Phase 3, writing: the stub and the archive of FILES into a temporary beside the output, a line per file.
int write_setup(const Options& o, const std::vector<uint8_t>& stub, const std::vector<FoundFile>& files,
                NewSetup* setup) {
    std::vector<ProductSource> sources(files.size());
    std::vector<ArchiveEntry> entries(files.size());
    for (size_t n = 0; n < files.size(); n++) {
        const FoundFile& f = files[n];
        sources[n].file = &f;
        entries[n] = {f.name, (uint32_t)f.info.st_size, dos_time_of(f.info.st_mtime),
                      (uint32_t)(ATTR_ARCHIVE | ((f.info.st_mode & S_IWUSR) ? 0 : ATTR_READONLY)), &sources[n], f.path};
        setup->total += (uint64_t)f.info.st_size;
    }
    setup->files = files.size();

    g_verbosity = o.verbosity;
    g_progress.shown = o.progress || (o.verbosity != QUIET && isatty(STDERR_FILENO));
    g_progress.total = setup->total;
    g_progress.started = std::chrono::steady_clock::now();
    std::string why;
    setup->fd = create_temp(o.out_path, &why);
    if (setup->fd < 0) return refuse(o.out_path, why);
    if (!stub.empty() && !write_fully(setup->fd, 0, stub.data(), stub.size(), &why)) {
        fprintf(stderr, "mksetup build: %s: cannot write: %s\n", o.out_path.c_str(), why.c_str());
        return give_up(o, setup, EXIT_ENTRY_FAILED);
    }
    SetupOutput output;
    output.fd = setup->fd;
    output.stub_size = stub.size();
    CompressStats stats;
    int built = write_archive(entries, o.compress, &output, &stats, &why);
    g_progress.clear();
    if (built == BUILD_INPUT_FAILED || output.too_large) {
        fprintf(stderr, "mksetup build: %s\n", why.c_str());
        return give_up(o, setup, EXIT_USAGE_OR_NO_ARCHIVE);
    }
    if (built != BUILD_DONE) {
        fprintf(stderr, "mksetup build: %s: cannot write: %s\n", o.out_path.c_str(), why.c_str());
        return give_up(o, setup, EXIT_ENTRY_FAILED);
    }
    if (!append_end_block(&output, &why) ||
        !set_pe_checksum(setup->fd, output.stub_size + output.archive_size, &why)) {
        fprintf(stderr, "mksetup build: %s: cannot write: %s\n", o.out_path.c_str(), why.c_str());
        return give_up(o, setup, output.too_large ? EXIT_USAGE_OR_NO_ARCHIVE : EXIT_ENTRY_FAILED);
    }
    setup->size = output.stub_size + output.archive_size;
    for (size_t i = 0; i < entries.size(); i++) {
        const EntryResult& r = stats.entries[i];
        setup->packed_total += r.packed_size;
        if (o.verbosity == QUIET) continue;
        fprintf(stderr, "%10u -> %10u %s %s  %s\n", r.unp_size, r.packed_size, percent(r.packed_size, r.unp_size).c_str(),
                r.method == METHOD_STORED ? "stored    " : "compressed", entries[i].name.c_str());
    }
    return GO_ON;
}

// Phase 4, the check and the place: the new setup read back through the setup's own reader and driver, as
// the setup reads it (its archive found right after a stub of STUB_SIZE bytes), then renamed onto the
// output, which must then be the file just checked.
int verify_and_place(const Options& o, size_t stub_size, NewSetup* setup) {
    int copy = dup(setup->fd);
    FILE* stream = copy >= 0 ? fdopen(copy, "rb") : nullptr;
    if (!stream) {
        fprintf(stderr, "mksetup build: %s: cannot read it back: %s\n", o.out_path.c_str(), errno_text().c_str());
        if (copy >= 0) close(copy);
        return give_up(o, setup, EXIT_ENTRY_FAILED);
    }
    TestOutcome outcome;
    int tested = test_archive_stream(stream, o.out_path.c_str(), nullptr, stderr, &outcome);
    fclose(stream);
    if (tested != EXIT_ALL_GOOD || outcome.archive_offset != (long)stub_size) {
        if (tested == EXIT_ALL_GOOD)
            fprintf(stderr, "mksetup build: the setup finds an archive at offset %ld instead of %zu\n",
                    outcome.archive_offset, stub_size);
        fprintf(stderr, "mksetup build: the new setup failed its check; nothing written\n");
        return give_up(o, setup, outcome.name_failures > 0 ? EXIT_USAGE_OR_NO_ARCHIVE : EXIT_ENTRY_FAILED);
    }
    if (rename(g_temp_path, o.out_path.c_str()) != 0) {
        fprintf(stderr, "mksetup build: %s: cannot write: %s\n", o.out_path.c_str(), errno_text().c_str());
        return give_up(o, setup, EXIT_ENTRY_FAILED);
    }
    forget_temp();
    struct stat written, placed;
    const bool same = fstat(setup->fd, &written) == 0 && lstat(o.out_path.c_str(), &placed) == 0 &&
                      written.st_dev == placed.st_dev && written.st_ino == placed.st_ino;
    close(setup->fd);
    if (!same) {
        fprintf(stderr, "mksetup build: %s: replaced by another file as it was put in place\n", o.out_path.c_str());
        return EXIT_ENTRY_FAILED;
    }
    return GO_ON;
}

// The build's summary for --json; CODE is GO_ON for a setup built and verified.
JsonDocument summary_json(const Options& o, const NewSetup& setup, int code, double seconds) {
    JsonDocument summary;
    summary["command"] = "build";
    set_json_name(&summary, "output", o.out_path);
    set_json_name(&summary, "folder", o.folder);
    if (o.stub_path.empty() || o.stub_path == "none")
        summary["stub"] = nullptr;
    else
        set_json_name(&summary, "stub", o.stub_path);
    const bool built = code == GO_ON;
    summary["built"] = built;
    summary["files"] = built ? setup.files : 0;
    summary["bytes"] = built ? setup.total : 0;
    summary["packed_bytes"] = built ? setup.packed_total : 0;
    summary["setup_size"] = built ? setup.size : 0;
    summary["seconds"] = std::round(seconds * 1000) / 1000;
    summary["exit_code"] = built ? EXIT_ALL_GOOD : code;
    return summary;
}

}  // namespace

int mksetup_build(int argc, char** argv) {
    Options o;
    int parsed = parse(argc, argv, &o);
    if (parsed >= 0) return parsed;
    auto started = std::chrono::steady_clock::now();

    std::vector<uint8_t> stub;
    struct stat folder_info;
    Walk walk;
    NewSetup setup;
    int code = check_inputs(o, &stub, &folder_info);
    if (code == GO_ON) code = collect_files(o, folder_info, stub.size(), &walk);
    if (code == GO_ON && o.stub_path != "none") warn_of_missing_program(o, walk.files);
    if (code == GO_ON) code = write_setup(o, stub, walk.files, &setup);
    if (code == GO_ON) code = verify_and_place(o, stub.size(), &setup);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (o.json) print_json(stdout, summary_json(o, setup, code, seconds));
    if (code != GO_ON) return code;
    if (o.verbosity != QUIET && !o.json)
        fprintf(stderr, "%zu files, %llu -> %llu bytes (%s), setup %s: %llu bytes, %.2f s\n", setup.files,
                (unsigned long long)setup.total, (unsigned long long)setup.packed_total,
                percent(setup.packed_total, setup.total).c_str(), o.out_path.c_str(),
                (unsigned long long)setup.size, seconds);
    return EXIT_ALL_GOOD;
}
