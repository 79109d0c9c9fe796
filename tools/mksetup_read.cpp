// mksetup list, test and extract: the setup's own reader and extraction driver, with every problem named
// instead of ending the run.
#include "tools/mksetup_read.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/extract.h"
#include "archive/name_policy.h"
#include "archive/pe_image.h"
#include "tools/json_output.h"
#include "tools/mksetup.h"
#include "tools/name_rules.h"
#include "tools/progress.h"

namespace {

enum class Mode { list, test, extract };

// Output of one file entry during extract: a temporary file beside the target, renamed over it only when
// the entry is complete and verified.
struct Output {
    std::string final_path;
    std::string temp_path;
    FILE* file = nullptr;
    int fd = -1;               // the new file, kept open until it is put in place or removed
};

struct Run {
    Mode mode;
    const char* path;
    FILE* out;
    FILE* err;
    std::string dest;          // extract: the target folder, ending with '/'
    int64_t file_size = 0;
    int64_t archive_end = 0;   // where the archive's bytes end: the file's end, or a signature's certificate table
    SetupSource setup = {};    // the certificate table, if any, and the source that ends before it
    ArchiveSource whole;       // the whole file, for a look at what lies before the certificate table
    int files = 0;
    int folders = 0;
    int failed = 0;
    bool cut_reported = false;
    long archive_offset = -1;
    NameIndex names;           // file entries seen, to find two that are one file on Windows
    std::string broken_by;     // the compressed entry after which the solid stream is not what the archiver had
    Output output;             // extract: the entry being written
    std::string output_error;  // why the entry's output could not be made, written or kept
    bool write_failed = false; // a write of the entry's output failed (OUTPUT_ERROR says why)
    bool name_clash = false;   // the entry is the same file on Windows as an earlier one
    int name_failures = 0;     // entries refused for their names
    bool unreadable = false;   // an archive that this tool cannot read (the reason is said)
    JsonDocument* json = nullptr;  // --json: what is found goes here, nothing to OUT
};

void say(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
ReadReporting g_reporting;
Progress g_read_progress;

void say(FILE* stream, const char* format, ...) {
    if (!stream)
        return;
    g_read_progress.clear();   // the line goes where the progress line stood
    va_list args;
    va_start(args, format);
    vfprintf(stream, format, args);
    va_end(args);
}

// Names are ANSI bytes of the archiving system: anything outside printable ASCII is shown escaped.
std::string shown(const char* text) {
    std::string result;
    for (const unsigned char* p = (const unsigned char*)text; *p; ++p) {
        if (*p < 0x20 || *p >= 0x7F) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02X", *p);
            result += escaped;
        } else {
            result += (char)*p;
        }
    }
    return result;
}

std::string join(const std::vector<std::string>& parts, const char* separator) {
    std::string result;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i)
            result += separator;
        result += parts[i];
    }
    return result;
}

std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string format_text(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// Whether the archive's bytes end at a signature's certificate table, not at the end of the file.
bool ends_at_signature(const Run& run) {
    return run.setup.certificates.state == CERTIFICATES_FOUND;
}

// What ends the archive's bytes, as a message says it.
std::string end_text(const Run& run) {
    return ends_at_signature(run) ? "the certificate table" : "the file";
}

void report_failure(Run& run, const std::string& what, const std::vector<std::string>& reasons) {
    run.failed++;
    std::string why = join(reasons, "; ");
    if (run.json)
        (*run.json)["failures"].push_back({{"what", json_text(what)}, {"reason", json_text(why)}});
    say(run.out, "FAILED  %s: %s\n", what.c_str(), why.c_str());
    say(run.err, "mksetup: %s: %s: %s\n", run.path, what.c_str(), why.c_str());
}

struct DosFields {
    unsigned year, month, day, hour, minute, second;
};

DosFields dos_fields(uint32_t dos_time) {
    uint32_t date = dos_time >> 16, time = dos_time & 0xFFFF;
    return {1980 + (date >> 9), (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2};
}

// Seconds since the epoch of a DOS time, which is local time; false when the fields are no date.
bool dos_time_to_unix(uint32_t dos_time, time_t* result) {
    DosFields f = dos_fields(dos_time);
    if (f.month < 1 || f.month > 12 || f.day < 1 || f.hour > 23 || f.minute > 59 || f.second > 59)
        return false;
    struct tm local = {};
    local.tm_year = (int)f.year - 1900;
    local.tm_mon = (int)f.month - 1;
    local.tm_mday = (int)f.day;
    local.tm_hour = (int)f.hour;
    local.tm_min = (int)f.minute;
    local.tm_sec = (int)f.second;
    local.tm_isdst = -1;
    time_t t = mktime(&local);
    if (t == (time_t)-1)
        return false;
    *result = t;
    return true;
}

// ---- Header checks ----

// What is wrong with a header the reader checked, or "" when it is sound.
std::string header_problem(const Run& run, int check, int64_t block_start, uint16_t head_size, uint16_t stored,
                           uint16_t computed) {
    switch (check) {
    case HEADER_TOO_SMALL:
        return format_text("damaged header: its size of %u bytes is below the %d that every header has", head_size,
                           BLOCK_PREFIX_SIZE);
    case HEADER_CUT:
        return format_text("header cut short: %lld of its %u bytes present before the end of %s",
                           (long long)std::max<int64_t>(0, run.archive_end - block_start), head_size,
                           end_text(run).c_str());
    case HEADER_MISMATCH:
        return format_text("damaged header: its checksum does not match (stored 0x%04X, the header gives 0x%04X)",
                           stored, computed);
    default:
        return "";
    }
}

std::string block_header_problem(const Run& run, const ArchiveReader* r) {
    return header_problem(run, r->header_check, r->block_start, r->block_header.head_size, r->block_header.head_crc,
                          r->header_checksum);
}

// The block the walk stands at, as a failure names it.
std::string block_text(const ArchiveReader* r) {
    return format_text("block at offset %d (type 0x%02X, %s)", r->block_start, r->block_header.head_type,
                       block_type_text(r->block_header.head_type));
}

void report_damaged_block(Run& run, const ArchiveReader* r, bool main) {
    if (main) {
        const MainHeader& h = r->main_header;
        int64_t start = r->archive_start + (r->archive_format == ARCHIVE_FORMAT_OLD ? 0 : MARKER_SIZE);
        report_failure(run, "main header",
                       {header_problem(run, r->main_check, start, h.head_size, h.head_crc, r->main_checksum)});
        return;
    }
    std::string problem = block_header_problem(run, r);
    if (r->block_header.head_type != BLOCK_SUB)
        problem += "; the setup passes over this block: an entry may be lost here";
    report_failure(run, block_text(r), {problem});
}

// Whether the bytes from AT to the certificate table are the zeros a signing tool puts before it to align
// it: fewer than its alignment.
bool padding_before_certificates(Run& run, int64_t at) {
    const int64_t table = run.setup.certificates.offset;
    if (!ends_at_signature(run) || at >= table || table - at >= CERTIFICATE_ALIGNMENT)
        return false;
    uint8_t bytes[CERTIFICATE_ALIGNMENT];
    const uint32_t count = (uint32_t)(table - at);
    uint32_t have = 0;
    if (run.whole.seek(run.whole.context, (int32_t)at) != 0)
        return false;
    for (uint32_t n; have < count && (n = run.whole.read(run.whole.context, bytes + have, count - have)) > 0;)
        have += n;
    if (have != count)
        return false;
    for (uint32_t i = 0; i < count; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

// The walk ended: at the end of the archive's bytes, past it (the last block is cut short), at a damaged
// header, or at the padding before a signature.
void report_walk_end(Run& run, const ArchiveReader* r) {
    int64_t at = r->block_start;
    if (at == run.archive_end)
        return;
    if (padding_before_certificates(run, at)) {
        if (run.json)
            (*run.json)["padding"] = {{"offset", at}, {"size", run.archive_end - at}};
        say(run.out, "Padding: %lld zero bytes from offset %lld to the certificate table\n",
            (long long)(run.archive_end - at), (long long)at);
        return;
    }
    std::vector<std::string> reasons;
    if (at > run.archive_end) {
        if (run.cut_reported)
            return;
        reasons.push_back(format_text("the archive is cut short: its last block ends %lld bytes past %s",
                                      (long long)(at - run.archive_end),
                                      ends_at_signature(run) ? "the start of the certificate table"
                                                             : "the end of the file"));
    } else {
        reasons.push_back(format_text("damaged block header at offset %lld: the walk stops there, %lld bytes "
                                      "before the end of %s",
                                      (long long)at, (long long)(run.archive_end - at), end_text(run).c_str()));
    }
    report_failure(run, "archive", reasons);
}

// ---- Extraction targets ----

std::vector<std::string> name_parts(const char* name) {
    std::vector<std::string> parts;
    std::string part;
    for (const char* p = name;; ++p) {
        if (*p == '\\' || *p == '/' || *p == 0) {
            if (!part.empty() && part != ".")
                parts.push_back(part);
            part.clear();
            if (*p == 0)
                break;
        } else {
            part += *p;
        }
    }
    return parts;
}

// The parts of a name the policy accepted, with every ".." taken back: the target's place below the folder.
std::vector<std::string> resolved_parts(const char* name) {
    std::vector<std::string> parts;
    for (const std::string& part : name_parts(name)) {
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else {
            parts.push_back(part);
        }
    }
    return parts;
}

std::string resolved_name(const char* name) {
    return join(resolved_parts(name), "\\");
}

// Creates the folders of PARTS[0..count) below the target folder. Existing ones must be real folders, not
// links, so that nothing is written through a link to elsewhere.
bool make_folders(Run& run, const std::vector<std::string>& parts, size_t count, std::string* error) {
    std::string path = run.dest;
    for (size_t i = 0; i < count; ++i) {
        path += parts[i];
        struct stat info;
        if (lstat(path.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) {
                *error = "'" + shown(path.c_str()) + "' exists and is not a folder";
                return false;
            }
        } else if (mkdir(path.c_str(), 0777) != 0) {
            *error = "cannot create folder '" + shown(path.c_str()) + "': " + strerror(errno);
            return false;
        }
        path += '/';
    }
    return true;
}

std::string target_path(const Run& run, const std::vector<std::string>& parts, size_t count) {
    std::string path = run.dest;
    for (size_t i = 0; i < count; ++i) {
        if (i)
            path += '/';
        path += parts[i];
    }
    return path;
}

// ---- The sink: test decodes into nothing but the checksum, extract into files below the target ----

void* create_output(void* context, const char* name) {
    Run& run = *(Run*)context;
    run.output = Output();
    // Two entries that are one file on Windows: the setup would keep only one of them.
    run.write_failed = false;
    std::string earlier = run.names.add(resolved_name(name));
    if (!earlier.empty()) {
        run.name_clash = true;
        run.output_error = "the same file on Windows as '" + shown(earlier.c_str()) +
                           "' (letter case does not count): the setup would keep only one of them";
        return nullptr;
    }
    if (run.mode != Mode::extract)
        return &run;  // test: the bytes only feed the checksum
    std::vector<std::string> parts = resolved_parts(name);
    if (parts.empty()) {
        run.output_error = "nothing to write";
        return nullptr;
    }
    if (!make_folders(run, parts, parts.size() - 1, &run.output_error))
        return nullptr;
    run.output.final_path = target_path(run, parts, parts.size());
    std::string folder = target_path(run, parts, parts.size() - 1);
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    run.output.temp_path = folder + ".mksetup-XXXXXX";
    int fd = mkstemp(&run.output.temp_path[0]);
    if (fd < 0) {
        run.output_error = "cannot create a file in '" + shown(folder.c_str()) + "': " + strerror(errno);
        return nullptr;
    }
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    run.output.fd = dup(fd);
    run.output.file = fdopen(fd, "w+b");
    if (!run.output.file || run.output.fd < 0) {
        run.output_error = std::string("cannot open the new file: ") + strerror(errno);
        if (run.output.file)
            fclose(run.output.file);
        else
            close(fd);
        if (run.output.fd >= 0)
            close(run.output.fd);
        unlink(run.output.temp_path.c_str());
        run.output = Output();
        return nullptr;
    }
    return run.output.file;
}

// The first failed write says what went wrong: a full disk, most often, which must not pass for damage.
void note_write_error(Run& run, int error) {
    if (run.write_failed)
        return;
    run.write_failed = true;
    run.output_error = error == ENOSPC ? std::string("the disk is full (") + strerror(error) + "): the file is not written"
                                       : std::string("write error: ") + strerror(error) + ": the file is not written";
}

uint32_t write_output(void* context, void* file, const uint8_t* data, uint32_t count) {
    Run& run = *(Run*)context;
    if (run.mode != Mode::extract)
        return count;
    size_t written = fwrite(data, 1, count, (FILE*)file);
    if (written < count)
        note_write_error(run, errno ? errno : EIO);
    return (uint32_t)written;
}

int close_output(void* context, void*) {
    Run& run = *(Run*)context;
    if (!run.output.file)
        return 0;
    if (fflush(run.output.file) != 0 || ferror(run.output.file))
        note_write_error(run, errno ? errno : EIO);
    if (fclose(run.output.file) != 0)
        note_write_error(run, errno ? errno : EIO);
    run.output.file = nullptr;
    return run.write_failed ? 1 : 0;
}

void discard_output(void* context, const char*) {
    Run& run = *(Run*)context;
    if (!run.output.temp_path.empty())
        unlink(run.output.temp_path.c_str());
    if (run.output.fd >= 0)
        close(run.output.fd);
    run.output = Output();
}

// Puts the verified file in place with the archived time (and read-only bit).
int keep_output(void* context, const char*, const FileHeader* header) {
    Run& run = *(Run*)context;
    if (run.output.temp_path.empty())
        return 0;
    Output output = run.output;
    run.output = Output();
    // Time and mode go to the new file itself, before it takes the name: never to what a name points at.
    time_t stamp;
    if (dos_time_to_unix(header->file_time, &stamp)) {
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = stamp;
        times[0].tv_nsec = times[1].tv_nsec = 0;
        futimens(output.fd, times);
    }
    struct stat info;
    if ((header->file_attr & ATTR_READONLY) && fstat(output.fd, &info) == 0)
        fchmod(output.fd, info.st_mode & 07555);
    close(output.fd);
    if (rename(output.temp_path.c_str(), output.final_path.c_str()) != 0) {
        run.output_error = "cannot replace '" + shown(output.final_path.c_str()) + "': " + strerror(errno);
        unlink(output.temp_path.c_str());
        return 1;
    }
    return 0;
}

int make_folder(void* context, const char* name) {
    Run& run = *(Run*)context;
    if (run.mode != Mode::extract)
        return 0;
    std::vector<std::string> parts = resolved_parts(name);
    return make_folders(run, parts, parts.size(), &run.output_error) ? 0 : 1;
}

// A signature, or a security directory that points at none: then the archive is read to the end of the
// file, as the setup reads it.
void report_certificates(Run& run) {
    const CertificateTable& t = run.setup.certificates;
    if (t.state == CERTIFICATES_FOUND && run.json)
        (*run.json)["signature"] = {{"offset", t.offset}, {"size", t.size}};
    if (t.state == CERTIFICATES_FOUND)
        say(run.out, "Signature: a certificate table of %u bytes at offset %u; the archive ends before it\n", t.size,
            t.offset);
    if (t.state == CERTIFICATES_NONE || t.state == CERTIFICATES_FOUND) return;
    report_failure(run, "signature",
                   {format_text("damaged security directory: it gives a certificate table of %u bytes at offset %u, "
                                "but %s; the archive is read to the end of the file (%lld bytes)",
                                t.size, t.offset, certificate_state_text(t.state), (long long)run.file_size)});
}

int archive_opened(void* context, const ArchiveReader* r) {
    Run& run = *(Run*)context;
    run.archive_offset = r->archive_start;
    if (run.json)
        (*run.json)["archive"] = {{"offset", r->archive_start},
                                  {"kind", r->archive_kind},
                                  {"kind_text", archive_kind_text(r->archive_kind)},
                                  {"format", r->archive_format == ARCHIVE_FORMAT_OLD ? "old" : "rar2"}};
    say(run.out, "Archive %s: offset %d, kind %d (%s), %s\n", run.path, r->archive_start, r->archive_kind,
        archive_kind_text(r->archive_kind), r->archive_format == ARCHIVE_FORMAT_OLD ? "old format (RE~^)" : "RAR 2.x format");
    report_certificates(run);
    if (r->archive_format == ARCHIVE_FORMAT_RAR2 && (r->main_header.head_flags & MAIN_FLAG_ENCRYPTED_HEADERS)) {
        // Everything after the main header is encrypted: what a walk would read there is noise.
        say(run.err, "mksetup: %s: encrypted headers: the archive's blocks after its main header are encrypted, "
                     "so its entries cannot be listed or read\n", run.path);
        run.unreadable = true;
        return 1;
    }
    if (r->archive_format == ARCHIVE_FORMAT_OLD) {
        // The setup reads the old format's blocks with the RAR 2.x layouts, which is no way to read them.
        report_failure(run, "archive", {"old-format archive: its block headers are not read"});
        return 1;
    }
    return 0;
}

void damaged_block(void* context, const ArchiveReader* r, bool main) {
    report_damaged_block(*(Run*)context, r, main);
}

void walk_end(void* context, const ArchiveReader* r, int) {
    report_walk_end(*(Run*)context, r);
}

std::string name_text(const Run& run, const EntryReport* report) {
    std::string text = name_reason_text(report->name_reason);
    if (report->name_reason == NAME_TOO_LONG)
        text = format_text("name of %zu characters: too long for the setup's default install folder "
                           LONGEST_DEFAULT_FOLDER_TEXT " (at most %d)",
                           strlen(report->name), (int)LONGEST_PORTABLE_NAME);
    if (report->name_reason == NAME_FOLDER_TOO_LONG) {
        size_t folders = 0;
        for (size_t i = 0; report->name[i]; i++)
            if (report->name[i] == '\\' || report->name[i] == '/')
                folders = i;
        text = format_text("folders too long: the name's folders take %zu characters, too many for the setup's "
                           "default install folder " LONGEST_DEFAULT_FOLDER_TEXT " (at most %d; Windows makes "
                           "no folder of more than 247 characters)",
                           folders, (int)LONGEST_PORTABLE_FOLDER);
    }
    return std::string(run.mode == Mode::extract ? "refused: " : "unsafe name: ") + text;
}

// Every reason the entry fails, in the order a reader looks for them; explanations (encrypted, cut short,
// the older coding) only for an entry that fails.
std::vector<std::string> entry_reasons(Run& run, const EntryReport* report) {
    const FileHeader& h = *report->header;
    const uint32_t p = report->problems;
    const bool compressed = h.method != METHOD_STORED;
    std::vector<std::string> reasons;
    // Bytes that did not reach the disk (a full one, say) explain everything after them.
    const bool write_failed = (p & PROBLEM_WRITE) != 0;
    if (write_failed)
        reasons.push_back(run.output_error);
    if (p & PROBLEM_DAMAGED_HEADER)
        reasons.push_back(header_problem(run, report->header_check, report->block_start, h.head_size, h.head_crc,
                                         report->header_checksum));
    if (p & PROBLEM_SPLIT_BEFORE)
        reasons.push_back("continues from a previous volume");
    if (p && (h.head_flags & FILE_FLAG_ENCRYPTED))
        reasons.push_back("encrypted");
    if (p & PROBLEM_VERSION)
        reasons.push_back(format_text("unsupported version %u.%u (unpack version %u): versions %d.%d to %d.%d are read",
                                      h.unp_ver / 10, h.unp_ver % 10, h.unp_ver, UNP_VER_MIN / 10, UNP_VER_MIN % 10,
                                      UNP_VER_MAX / 10, UNP_VER_MAX % 10));
    const int64_t data_start = (int64_t)report->block_start + h.head_size;
    const uint32_t packed = (h.head_flags & BLOCK_FLAG_HAS_DATA) ? h.pack_size : 0;
    const int64_t present = std::max<int64_t>(0, std::min<int64_t>(packed, run.archive_end - data_start));
    const bool cut = present < (int64_t)packed;
    if (p && cut && !report->folder) {
        reasons.push_back(format_text("cut short: %s %s after %lld of its %u packed bytes", end_text(run).c_str(),
                                      ends_at_signature(run) ? "begins" : "ends",
                                      (long long)present, packed));
        run.cut_reported = true;
    }
    if (p & PROBLEM_TOO_LARGE) {
        reasons.push_back(format_text("too large (%u bytes, 2 GiB or more): not decoded",
                                      std::max(h.unp_size, h.pack_size)));
        if (compressed)
            reasons.push_back("the solid stream cannot continue after it");
    }
    if (p && compressed && !report->decoded && !report->folder && h.unp_ver >= UNP_VER_MIN &&
        h.unp_ver < UNP_VER_LZ_MIN)
        reasons.push_back(format_text("unpack version %u: this older compression is not decoded", h.unp_ver));
    if ((p & PROBLEM_DECODE) && !(cut && report->decode_result == DECODE_NEEDS_INPUT))
        reasons.push_back(decode_result_text(report->decode_result));
    if (p && compressed && (h.head_flags & FILE_FLAG_SOLID) && !run.broken_by.empty())
        reasons.push_back("it continues the solid stream after '" + shown(run.broken_by.c_str()) +
                          "', which could not be decoded");
    if (p & PROBLEM_SPLIT_AFTER)
        reasons.push_back("continues in another volume: the file is incomplete");
    if (p & PROBLEM_NAME)
        reasons.push_back(name_text(run, report));
    if (p & PROBLEM_CANNOT_CREATE)
        reasons.push_back(run.output_error);
    if (p & PROBLEM_NO_MEMORY)
        reasons.push_back("out of memory for the copy buffer");
    if (report->part_checked && (p & PROBLEM_CHECKSUM))
        reasons.push_back(format_text("checksum mismatch of this part's packed bytes (stored 0x%08X, they give "
                                      "0x%08X): damaged",
                                      h.file_crc, report->part_checksum));
    else if (report->part_checked)
        reasons.push_back("the checksum of this part's packed bytes matches");
    else if ((p & PROBLEM_CHECKSUM) && !write_failed)
        reasons.push_back(format_text("checksum mismatch (stored 0x%08X, data gives 0x%08X)", h.file_crc,
                                      report->data_checksum));
    else if (report->written && !reasons.empty() && !write_failed)
        reasons.push_back("the checksum of the data present matches");
    if (p & PROBLEM_NOT_KEPT)
        reasons.push_back(run.output_error);

    // Where the solid stream stops being the archiver's: an entry not decoded, or decoded from data that
    // is not what it should be. A non-solid entry starts it afresh.
    if (compressed && !report->folder) {
        const bool sound = report->decoded && report->decode_result == DECODE_DONE &&
                           !(h.head_flags & FILE_FLAG_ENCRYPTED) && !(p & PROBLEM_VERSION) && !cut;
        if (!sound) {
            if (run.broken_by.empty() || !(h.head_flags & FILE_FLAG_SOLID))
                run.broken_by = report->name;
        } else if (!(h.head_flags & FILE_FLAG_SOLID)) {
            run.broken_by.clear();
        }
    }
    return reasons;
}

std::string flags_text(const FileHeader& header);

// An entry's fields as list shows them, for the JSON document.
JsonDocument entry_json(const FileHeader& h, const char* name, int64_t offset) {
    JsonDocument entry;
    entry["offset"] = offset;
    set_json_name(&entry, "name", name);
    entry["unpacked"] = h.unp_size;
    entry["packed"] = h.pack_size;
    entry["method"] = h.method;
    entry["method_text"] = method_text(h.method) ? method_text(h.method) : "unknown";
    entry["unpack_version"] = h.unp_ver;
    entry["crc"] = format_text("%08X", h.file_crc);
    entry["modified"] = dos_time_text(h.file_time);
    entry["attributes"] = h.file_attr;
    entry["host"] = host_text(h.host_os);
    entry["flags"] = h.head_flags;
    entry["notes"] = JsonDocument::array();
    std::string notes = flags_text(h);
    for (size_t start = 0; notes != "-" && start <= notes.size();) {
        size_t end = std::min(notes.find(',', start), notes.size());
        entry["notes"].push_back(notes.substr(start, end - start));
        start = end + 1;
    }
    return entry;
}

void report_entry(void* context, const EntryReport* report) {
    Run& run = *(Run*)context;
    const FileHeader& h = *report->header;
    const bool directory = (h.file_attr & ATTR_DIRECTORY) != 0;
    if (report->folder && directory)
        run.folders++;
    else if (!report->folder)
        run.files++;
    std::vector<std::string> reasons = entry_reasons(run, report);
    if ((report->problems & PROBLEM_NAME) || ((report->problems & PROBLEM_CANNOT_CREATE) && run.name_clash))
        run.name_failures++;
    run.name_clash = false;
    if (run.json) {
        JsonDocument entry = entry_json(h, report->name, report->block_start);
        entry["kind"] = !report->folder ? "file" : directory ? "folder" : "label";
        entry["outcome"] = reasons.empty() ? "ok" : "failed";
        entry["reasons"] = JsonDocument::array();
        for (const std::string& reason : reasons)
            entry["reasons"].push_back(json_text(reason));
        (*run.json)["entries"].push_back(entry);
    }
    if (!reasons.empty()) {
        report_failure(run, shown(report->name), reasons);
        return;
    }
    if (report->folder)
        say(run.out, directory ? "folder  %s\n" : "label   %s\n", shown(report->name).c_str());
    else
        say(run.out, run.mode == Mode::extract ? "written %s\n" : "OK      %s\n", shown(report->name).c_str());
}

// ---- Opening ----

// Opens PATH for reading after the checks every command makes. Returns an exit code; on 0 *FILE is open.
int open_file(Run& run, FILE** file) {
    *file = nullptr;
    struct stat info;
    if (stat(run.path, &info) != 0) {
        say(run.err, "mksetup: %s: cannot open: %s\n", run.path, strerror(errno));
        return EXIT_USAGE_OR_NO_ARCHIVE;
    }
    if (!S_ISREG(info.st_mode)) {
        say(run.err, "mksetup: %s: not a regular file\n", run.path);
        return EXIT_USAGE_OR_NO_ARCHIVE;
    }
    // Archive offsets are signed 32-bit numbers.
    if (info.st_size > INT32_MAX) {
        say(run.err, "mksetup: %s: too large (2 GiB or more) to carry a setup archive\n", run.path);
        return EXIT_USAGE_OR_NO_ARCHIVE;
    }
    run.file_size = info.st_size;
    *file = fopen(run.path, "rb");
    if (!*file) {
        say(run.err, "mksetup: %s: cannot open: %s\n", run.path, strerror(errno));
        return EXIT_USAGE_OR_NO_ARCHIVE;
    }
    return EXIT_ALL_GOOD;
}

// No RAR 2.x archive was found: a RAR 5 archive, where the setup would look, is named as what it is.
void report_no_archive(Run& run, ArchiveSource source) {
    std::vector<uint8_t> bytes(MARKER_SIZE + SCAN_READ_SIZE);
    uint32_t have = 0;
    if (source.seek(source.context, 0) == 0) {
        for (uint32_t n; have < bytes.size() && (n = source.read(source.context, bytes.data() + have,
                                                                  (uint32_t)bytes.size() - have)) > 0;)
            have += n;
    }
    for (uint32_t at = 0; at + RAR5_MARKER_SIZE <= have; at = at == 0 ? (uint32_t)MARKER_SIZE : at + 1) {
        if (bytes[at] == MARKER_FIRST && memcmp(&bytes[at + 1], kRar5MarkerTail, sizeof kRar5MarkerTail) == 0) {
            say(run.err, "mksetup: %s: a RAR 5 archive (at offset %u), which this tool does not read: the setup "
                         "reads RAR 2.x archives only\n", run.path, at);
            return;
        }
    }
    if (ends_at_signature(run))
        say(run.err, "mksetup: %s: no archive found before its certificate table (at offset %u)\n", run.path,
            run.setup.certificates.offset);
    else
        say(run.err, "mksetup: %s: no archive found\n", run.path);
}

// The source the archive is read from: the whole file or, in a signed program, the bytes before its
// certificate table, as the setup reads it.
ArchiveSource archive_source(Run& run, ArchiveSource whole) {
    run.whole = whole;
    ArchiveSource source = setup_archive_source(whole, &run.setup);
    run.archive_end = ends_at_signature(run) ? (int64_t)run.setup.certificates.offset : run.file_size;
    return source;
}

int finish_run(Run& run) {
    if (run.json) {
        (*run.json)["files"] = run.files;
        (*run.json)["folders"] = run.folders;
        (*run.json)["failed"] = run.failed;
    }
    if (run.failed)
        say(run.out, "%d files, %d folders: %d failed\n", run.files, run.folders, run.failed);
    else
        say(run.out, "%d files, %d folders: all OK\n", run.files, run.folders);
    return run.failed ? EXIT_ENTRY_FAILED : EXIT_ALL_GOOD;
}

// What every command tells of the archive: where it was found, its damaged blocks, how the walk ended.
ExtractSink reading_sink(Run& run) {
    ExtractSink sink = {};
    sink.context = &run;
    sink.opened = archive_opened;
    sink.damaged_block = damaged_block;
    sink.walk_end = walk_end;
    return sink;
}

// One run of the driver over the archive WHOLE carries, every header checked, going on after every
// failure. Returns the driver's result; no archive found is said here, and leaves RUN unreadable.
int drive(Run& run, ArchiveSource whole, const ExtractSink& sink, int flags) {
    ArchiveSource source = archive_source(run, whole);
    // One run record and window for every archive this process reads: only what a run used is cleared.
    static ExtractRun* extract = new ExtractRun();
    static uint8_t* window = new uint8_t[WINDOW_SIZE];
    extract->source = source;
    extract->sink = &sink;
    extract->folder_length = LONGEST_DEFAULT_FOLDER;
    extract->flags = RUN_CHECK_ALL_HEADERS | flags;
    extract->window = window;
    int result = extract_entries(extract);
    if (result == EXTRACT_NO_ARCHIVE && run.archive_offset < 0) {
        report_no_archive(run, source);
        run.unreadable = true;
    }
    return result;
}

// test and extract: every entry decoded and checked as the setup would, and written for extract.
int decode_archive(Run& run, ArchiveSource whole) {
    ExtractSink sink = reading_sink(run);
    sink.create = create_output;
    sink.write = write_output;
    sink.close = close_output;
    sink.discard = discard_output;
    sink.keep = keep_output;
    sink.make_folder = make_folder;
    sink.report = report_entry;
    int result = drive(run, whole, sink, 0);
    if (run.unreadable)
        return EXIT_USAGE_OR_NO_ARCHIVE;
    if (result == EXTRACT_NO_WINDOW) {
        say(run.err, "mksetup: %s: out of memory for the window\n", run.path);
        return EXIT_USAGE_OR_NO_ARCHIVE;
    }
    return finish_run(run);
}

// A file read for test or extract, counted for the progress line by how far into it the reading got.
struct CountedFile {
    ArchiveSource inner;
    int64_t position = 0, counted = 0;
};

uint32_t read_counted(void* context, void* dest, uint32_t count) {
    CountedFile* f = (CountedFile*)context;
    uint32_t n = f->inner.read(f->inner.context, dest, count);
    f->position += n;
    if (f->position > f->counted) {
        g_read_progress.add((uint64_t)(f->position - f->counted));
        f->counted = f->position;
    }
    return n;
}

int seek_counted(void* context, int32_t offset) {
    CountedFile* f = (CountedFile*)context;
    f->position = offset;
    return f->inner.seek(f->inner.context, offset);
}

int decode_file_counted(Run& run, FILE* file) {
    CountedFile counted;
    counted.inner = file_source(file);
    g_read_progress = Progress();
    g_read_progress.shown = g_reporting.progress;
    g_read_progress.total = (uint64_t)run.file_size;
    int code = decode_archive(run, ArchiveSource{&counted, read_counted, seek_counted, nullptr, 0});
    g_read_progress.clear();
    return code;
}

int decode_archive_file(Run& run) {
    FILE* file;
    int code = open_file(run, &file);
    if (code != EXIT_ALL_GOOD)
        return code;
    code = decode_file_counted(run, file);
    fclose(file);
    return code;
}

// ---- list ----

std::string flags_text(const FileHeader& header) {
    std::vector<std::string> words;
    if (header.head_flags & FILE_FLAG_SOLID)
        words.push_back("solid");
    if (header.head_flags & FILE_FLAG_SPLIT_BEFORE)
        words.push_back("split-before");
    if (header.head_flags & FILE_FLAG_SPLIT_AFTER)
        words.push_back("split-after");
    if (header.head_flags & FILE_FLAG_ENCRYPTED)
        words.push_back("encrypted");
    if ((header.head_flags & FILE_FLAG_DICT_MASK) == FILE_FLAG_DIRECTORY)
        words.push_back("directory");
    return words.empty() ? "-" : join(words, ",");
}

void list_file_block(Run& run, const ArchiveReader* r) {
    const FileHeader& header = r->file_header;
    const char* method = method_text(header.method);
    std::string method_shown = format_text("0x%02X", header.method);
    if (method)
        method_shown += std::string(" ") + method;
    say(run.out, "%-10d %-13s %10u %10u  %-12s %3u  %08X  %s  0x%08X %-6s 0x%04X %-22s %s\n", r->block_start,
        "file", header.unp_size, header.pack_size, method_shown.c_str(), header.unp_ver, header.file_crc,
        dos_time_text(header.file_time).c_str(), header.file_attr, host_text(header.host_os), header.head_flags,
        flags_text(header).c_str(), shown(r->name).c_str());
    if (run.json) {
        JsonDocument block = {{"offset", r->block_start}, {"type", BLOCK_FILE}, {"type_text", "file"}};
        block.update(entry_json(header, r->name, r->block_start));
        (*run.json)["blocks"].push_back(block);
    }
    run.files++;
}

void list_other_block(Run& run, const ArchiveReader* r) {
    const BlockHeader& block = r->block_header;
    std::string type = format_text("0x%02X %s", block.head_type, block_type_text(block.head_type));
    say(run.out, "%-10d %-24s header %u bytes, data %u bytes, flags 0x%04X\n", r->block_start, type.c_str(),
        block.head_size, block_data_size(block), block.head_flags);
    if (run.json)
        (*run.json)["blocks"].push_back({{"offset", r->block_start},
                                         {"type", block.head_type},
                                         {"type_text", block_type_text(block.head_type)},
                                         {"header_size", block.head_size},
                                         {"data_size", block_data_size(block)},
                                         {"flags", block.head_flags}});
}

// The archive as found, its main header and the headings of the lines of its blocks.
int list_opened(void* context, const ArchiveReader* r) {
    Run& run = *(Run*)context;
    if (archive_opened(context, r) != 0)
        return 1;
    const MainHeader& main = r->main_header;
    std::vector<std::string> words;
    if (main.head_flags & MAIN_FLAG_VOLUME)
        words.push_back("volume");
    if (main.head_flags & MAIN_FLAG_SOLID)
        words.push_back("solid");
    if (run.json)
        (*run.json)["archive"]["main_header"] = {{"flags", main.head_flags},
                                                 {"size", main.head_size},
                                                 {"volume", (main.head_flags & MAIN_FLAG_VOLUME) != 0},
                                                 {"solid", (main.head_flags & MAIN_FLAG_SOLID) != 0}};
    say(run.out, "Main header: flags 0x%04X%s%s%s, size %u\n", main.head_flags, words.empty() ? "" : " (",
        join(words, ", ").c_str(), words.empty() ? "" : ")", main.head_size);
    say(run.out, "%-10s %-13s %10s %10s  %-12s %3s  %-8s  %-19s  %-10s %-6s %-6s %-22s %s\n", "Offset", "Block",
        "Unpacked", "Packed", "Method", "Ver", "CRC", "Modified", "Attributes", "Host", "Flags", "Notes", "Name");
    return 0;
}

// Every block as the walk passes it; a damaged file header fails its entry (other damaged blocks come to
// damaged_block).
void list_block(void* context, const ArchiveReader* r) {
    Run& run = *(Run*)context;
    if (r->block_header.head_type != BLOCK_FILE) {
        list_other_block(run, r);
        return;
    }
    list_file_block(run, r);
    std::string problem = block_header_problem(run, r);
    if (!problem.empty()) {
        if (run.json)
            (*run.json)["blocks"].back()["damaged"] = json_text(problem);
        report_failure(run, shown(r->name), {problem});
    }
}

// The driver's walk, the one the setup and test make, with nothing decoded.
int list_archive(Run& run, ArchiveSource whole) {
    ExtractSink sink = reading_sink(run);
    sink.opened = list_opened;
    sink.block = list_block;
    int result = drive(run, whole, sink, RUN_WALK_ONLY);
    if (result == EXTRACT_OK)
        say(run.out, "%d file entries\n", run.files);
    if (run.json)
        (*run.json)["files"] = run.files;
    if (run.unreadable)
        return EXIT_USAGE_OR_NO_ARCHIVE;
    return run.failed ? EXIT_ENTRY_FAILED : EXIT_ALL_GOOD;
}

Run new_run(Mode mode, const char* path, FILE* out, FILE* err) {
    Run run;
    run.mode = mode;
    run.path = path;
    run.out = out;
    run.err = err;
    return run;
}

int list_file(Run& run) {
    FILE* file;
    int code = open_file(run, &file);
    if (code != EXIT_ALL_GOOD)
        return code;
    code = list_archive(run, file_source(file));
    fclose(file);
    return code;
}

// COMMAND run with its findings put in one JSON document, written to OUT when it is done; its messages
// still go to ERR, and are in the document too. Returns COMMAND's exit code.
int as_json(Run& run, FILE* out, FILE* err, int (*command)(Run&)) {
    JsonDocument document;
    set_json_name(&document, "file", run.path);
    document["command"] = run.mode == Mode::list ? "list" : "test";
    document["archive"] = nullptr;
    if (run.mode == Mode::list)
        document["blocks"] = JsonDocument::array();
    else
        document["entries"] = JsonDocument::array();
    document["failures"] = JsonDocument::array();
    ErrorCapture messages;
    run.json = &document;
    run.out = nullptr;
    run.err = messages.capture();
    int code = command(run);
    document["exit_code"] = code;
    document["messages"] = messages.finish(err);
    print_json(out, document);
    return code;
}

Run memory_run(Mode mode, const char* label, uint32_t size, FILE* out, FILE* err) {
    Run run = new_run(mode, label, out, err);
    run.file_size = size;
    return run;
}

}  // namespace

// ---- Entry points ----

std::string dos_time_text(uint32_t dos_time) {
    DosFields f = dos_fields(dos_time);
    return format_text("%04u-%02u-%02u %02u:%02u:%02u", f.year, f.month, f.day, f.hour, f.minute, f.second);
}

void set_read_reporting(const ReadReporting& reporting) {
    g_reporting = reporting;
}

int test_archive_file(const char* path, FILE* out, FILE* err) {
    Run run = new_run(Mode::test, path, g_reporting.quiet ? nullptr : out, err);
    if (g_reporting.json)
        return as_json(run, out, err, decode_archive_file);
    return decode_archive_file(run);
}

int test_archive_stream(FILE* file, const char* label, FILE* out, FILE* err, TestOutcome* outcome) {
    Run run = new_run(Mode::test, label, out, err);
    struct stat info;
    run.file_size = fstat(fileno(file), &info) == 0 ? info.st_size : 0;
    rewind(file);
    int code = decode_archive(run, file_source(file));
    if (outcome) {
        outcome->archive_offset = run.archive_offset;
        outcome->failures = run.failed;
        outcome->name_failures = run.name_failures;
    }
    return code;
}

int test_archive_bytes(const char* label, const uint8_t* data, uint32_t size, FILE* out, FILE* err) {
    Run run = memory_run(Mode::test, label, size, out, err);
    MemoryFile file = {data, size, 0};
    return decode_archive(run, memory_source(&file));
}

int list_archive_bytes(const char* label, const uint8_t* data, uint32_t size, FILE* out, FILE* err) {
    Run run = memory_run(Mode::list, label, size, out, err);
    MemoryFile file = {data, size, 0};
    return list_archive(run, memory_source(&file));
}

int extract_archive_file(const char* path, const char* dest_dir, FILE* out, FILE* err) {
    Run run = new_run(Mode::extract, path, g_reporting.quiet ? nullptr : out, err);
    run.dest = dest_dir;
    if (run.dest.empty())
        run.dest = ".";
    // The input first: a run that cannot read it leaves no folder behind.
    FILE* file;
    int code = open_file(run, &file);
    if (code != EXIT_ALL_GOOD)
        return code;
    // The target folder itself may be created (with its parents); everything else stays below it.
    std::vector<std::string> created;
    std::string partial;
    for (size_t i = 0; i <= run.dest.size(); ++i) {
        if (i == run.dest.size() || run.dest[i] == '/') {
            if (!partial.empty() && partial != "/" && mkdir(partial.c_str(), 0777) == 0)
                created.push_back(partial);
        }
        if (i < run.dest.size())
            partial += run.dest[i];
    }
    auto remove_created = [&] {
        for (size_t i = created.size(); i-- > 0;)
            rmdir(created[i].c_str());
    };
    struct stat info;
    if (stat(run.dest.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        const bool exists = stat(run.dest.c_str(), &info) == 0;
        say(err, "mksetup: %s: %s\n", dest_dir,
            !exists                      ? "cannot create the folder"
            : S_ISFIFO(info.st_mode)     ? "is a pipe, not a folder"
            : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "is a device, not a folder"
                                         : "is not a folder");
        fclose(file);
        remove_created();
        return EXIT_USAGE_OR_NO_ARCHIVE;
    }
    if (run.dest.back() != '/')
        run.dest += '/';
    code = decode_file_counted(run, file);
    fclose(file);
    // Nothing read: the folders made for it go again (those that stayed empty).
    if (code == EXIT_USAGE_OR_NO_ARCHIVE)
        remove_created();
    return code;
}

int list_archive_file(const char* path, FILE* out, FILE* err) {
    Run run = new_run(Mode::list, path, out, err);
    if (g_reporting.json)
        return as_json(run, out, err, list_file);
    return list_file(run);
}
