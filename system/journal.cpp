#include "system/journal.h"

#include <ntsecapi.h>
#include <string.h>
#include <wchar.h>

const wchar_t kJournalName[] = L"~setup.journal";

namespace {

const char kJournalMagic[] = "ordavin setup journal 2";
const char kRecordMagic[] = "ordavin setup record 2";   // the first bytes of a record
// The first word of each kind of line, in JournalLine's order.
const char* const kWords[] = {kJournalMagic, "folder", "temp", "made", "aside", "placed", "commit"};
const int kNames[] = {0, 1, 1, 1, 2, 2, 0};   // the names each kind carries
const bool kIds[] = {false, false, false, true, true, true, false};
enum {
    LINE_SIZE = 2 * 3 * WALK_NAME_BUFFER + 96,   // two names in UTF-8, the word, the number and the tag
    TAG_DIGITS = 16,
    JOURNAL_LIMIT = 64 << 20,                    // a longer one is no journal of ours
};

// --- Text -------------------------------------------------------------------------------------------------

void put_hex(char* out, uint64_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i, value >>= 4)
        out[i] = "0123456789abcdef"[value & 15];
}

// LENGTH hexadecimal digits (1 to 16) into *VALUE.
bool read_hex(const char* text, size_t length, uint64_t* value) {
    if (length == 0 || length > 16)
        return false;
    uint64_t v = 0;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            return false;
        v = v << 4 | (uint64_t)digit;
    }
    *value = v;
    return true;
}

// NAME as UTF-8 at OUT (room for SIZE bytes); the bytes written, 0 when it does not fit.
size_t put_utf8(char* out, size_t size, const wchar_t* name) {
    int n = WideCharToMultiByte(CP_UTF8, 0, name, (int)wcslen(name), out, (int)size, nullptr, nullptr);
    return n > 0 ? (size_t)n : 0;
}

// LENGTH bytes of UTF-8 as a name into OUT (WALK_NAME_BUFFER characters): false when they are none.
bool read_utf8(const char* text, size_t length, wchar_t* out) {
    int n = length ? MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, (int)length, out, WALK_NAME_BUFFER - 1)
                   : 0;
    if (n <= 0)
        return false;
    out[n] = L'\0';
    return true;
}

// --- Tags -------------------------------------------------------------------------------------------------

// The tag of line NUMBER, whose text (without its tag) is PAYLOAD, after a line tagged PREVIOUS.
uint64_t line_tag(const uint8_t* key, uint32_t number, uint64_t previous, const char* payload, size_t length) {
    char message[12 + LINE_SIZE];
    for (int i = 0; i < 4; ++i)
        message[i] = (char)(number >> (8 * i));
    for (int i = 0; i < 8; ++i)
        message[4 + i] = (char)(previous >> (8 * i));
    memcpy(message + 12, payload, length);
    return keyed_hash(key, message, 12 + length);
}

// --- One line ---------------------------------------------------------------------------------------------

struct Line {
    int kind;
    wchar_t a[WALK_NAME_BUFFER];
    wchar_t b[WALK_NAME_BUFFER];
    uint64_t id;
};

// The fields of PAYLOAD (LENGTH bytes, separated by tabs) into LINE, checked: names the setup could have
// written there, temporaries where temporaries belong, the second of two beside the first. False for
// anything else.
bool read_line(const char* payload, size_t length, Line* line) {
    const char* fields[4];
    size_t sizes[4];
    int count = 0;
    for (size_t start = 0;;) {
        const char* tab = (const char*)memchr(payload + start, '\t', length - start);
        size_t stop = tab ? (size_t)(tab - payload) : length;
        if (count == 4)
            return false;
        fields[count] = payload + start;
        sizes[count++] = stop - start;
        if (!tab)
            break;
        start = stop + 1;
    }
    for (int kind = JOURNAL_MAGIC; kind <= JOURNAL_COMMIT; ++kind) {
        if (strlen(kWords[kind]) != sizes[0] || memcmp(fields[0], kWords[kind], sizes[0]) != 0)
            continue;
        if (count != 1 + kNames[kind] + (kIds[kind] ? 1 : 0))
            return false;
        line->kind = kind;
        line->id = 0;
        wchar_t raw[WALK_NAME_BUFFER];
        wchar_t* outs[] = {line->a, line->b};
        uint16_t leaf;
        for (int i = 0; i < kNames[kind]; ++i)
            if (!read_utf8(fields[1 + i], sizes[1 + i], raw) || !walk_normalize(raw, outs[i], &leaf))
                return false;
        if (kIds[kind] && !read_hex(fields[count - 1], sizes[count - 1], &line->id))
            return false;
        if ((kind == JOURNAL_TEMP || kind == JOURNAL_MADE) && !walk_is_temp_name(line->a))
            return false;
        if (kNames[kind] == 2) {
            // The temporary lies beside the file it stands for.
            const wchar_t* a = wcsrchr(line->a, L'\\');
            const wchar_t* b = wcsrchr(line->b, L'\\');
            size_t folder_a = a ? (size_t)(a - line->a) : 0, folder_b = b ? (size_t)(b - line->b) : 0;
            if (!walk_is_temp_name(line->b) || folder_a != folder_b || _wcsnicmp(line->a, line->b, folder_a) != 0)
                return false;
        }
        return true;
    }
    return false;
}

// The journal's text, read through FILE, and how far its lines bear their tags under KEY.
struct Text {
    char* data;          // on the process heap
    size_t size;
    size_t proven;       // the lines up to here bear their tags (the magic line first)
    uint32_t lines;      // how many
    uint32_t ignored;    // lines after them, or proven lines that name nothing the setup makes
    bool committed;
};

void free_text(Text* text) {
    if (text->data)
        HeapFree(GetProcessHeap(), 0, text->data);
    text->data = nullptr;
}

// Reads the journal FILE and checks its lines' tags in order: the proven ones end at the first that fails.
bool read_text(HANDLE file, const uint8_t* key, Text* text) {
    memset(text, 0, sizeof *text);
    IO_STATUS_BLOCK io;
    FILE_STANDARD_INFORMATION standard = {};
    if (handle_calls.query(file, &io, &standard, sizeof standard, FileStandardInformation) < 0 ||
        standard.EndOfFile.QuadPart > JOURNAL_LIMIT)
        return false;
    const DWORD length = (DWORD)standard.EndOfFile.QuadPart;
    text->data = (char*)HeapAlloc(GetProcessHeap(), 0, length + 1);
    DWORD read = 0;
    OVERLAPPED from_start = {};
    if (!text->data || !handle_calls.read(file, text->data, length, &read, &from_start) || read != length) {
        free_text(text);
        return false;
    }
    text->size = length;
    uint64_t previous = 0;
    for (size_t start = 0; start < length;) {
        const char* end = (const char*)memchr(text->data + start, '\n', length - start);
        if (!end)
            break;   // a line cut off where a kill came: not written
        const size_t line_length = (size_t)(end - text->data) - start;
        const char* line = text->data + start;
        uint64_t tag;
        if (line_length < TAG_DIGITS + 1 || line_length - TAG_DIGITS - 1 > LINE_SIZE ||
            line[line_length - TAG_DIGITS - 1] != '\t' ||
            !read_hex(line + line_length - TAG_DIGITS, TAG_DIGITS, &tag))
            break;
        const size_t payload = line_length - TAG_DIGITS - 1;
        if (line_tag(key, text->lines, previous, line, payload) != tag)
            break;
        if (text->lines == 0 && (payload != sizeof kJournalMagic - 1 || memcmp(line, kJournalMagic, payload) != 0))
            break;
        if (payload == 6 && memcmp(line, "commit", 6) == 0)
            text->committed = true;
        previous = tag;
        text->lines++;
        start += line_length + 1;
        text->proven = start;
    }
    for (size_t i = text->proven; i < length; ++i)
        text->ignored += text->data[i] == '\n';
    return text->lines > 0;
}

// The proven lines after the magic one, as LINE_CALL(payload, length) in order, or backwards.
template <typename Call>
void each_line(const Text* text, bool backwards, Call call) {
    const char* data = text->data;
    size_t first = (const char*)memchr(data, '\n', text->proven) - data + 1;
    if (!backwards) {
        for (size_t start = first; start < text->proven;) {
            size_t stop = (size_t)((const char*)memchr(data + start, '\n', text->proven - start) - data);
            call(data + start, stop - start - TAG_DIGITS - 1);
            start = stop + 1;
        }
        return;
    }
    for (size_t end = text->proven; end > first;) {
        size_t stop = end - 1;
        size_t start = stop;
        while (start > first && data[start - 1] != '\n')
            start--;
        call(data + start, stop - start - TAG_DIGITS - 1);
        end = start;
    }
}

// --- Carrying a journal out -------------------------------------------------------------------------------

// NAME (normalized) opened for ACCESS without following anything: its folders, then itself (FLAGS as
// walk_open takes them). Null when it is not there as itself.
HANDLE open_named(WalkChain* chain, const wchar_t* name, ACCESS_MASK access, ULONG options, int flags, Walked* what,
                  const wchar_t** part) {
    const wchar_t* last = wcsrchr(name, L'\\');
    const uint16_t leaf = last ? (uint16_t)(last - name + 1) : 0;
    *part = name + leaf;
    if (walk_folders(chain, name, leaf, nullptr, nullptr) != PLACE_OK)
        return nullptr;
    HANDLE file = nullptr;
    if (walk_open(walk_leaf_folder(chain), *part, wcslen(*part), access, kShareAll, FILE_OPEN, options, &file, what,
                  flags) < 0)
        return nullptr;
    return file;
}

// Deletes the file NAME when it is the file ID (or, with ID 0, an empty file of one name): a link itself,
// never what it leads to, and no folder. Read-only goes first, through its own handle.
void delete_made(WalkChain* chain, const wchar_t* name, uint64_t id) {
    Walked what;
    const wchar_t* part;
    HANDLE file = open_named(chain, name, DELETE | FILE_WRITE_ATTRIBUTES, 0, id ? WALK_BY_NUMBER : 0, &what, &part);
    if (!file)
        return;
    const bool ours =
        what.kind != WALK_FOLDER && (id ? what.id == id : what.kind == WALK_FILE && what.names == 1 && what.size == 0);
    if (ours)
        walk_delete_file(file);
    walk_close(&file);
}

// One proven line carried out: FINISH deletes what was moved aside and temporaries a killed run left (OWN_RUN
// false); otherwise its change is undone. Each step acts only on the very file the line names by its
// number, so a step made once finds nothing to do when it comes again.
void carry_out(WalkChain* chain, const Line& line, bool finish, bool own_run) {
    switch (line.kind) {
    case JOURNAL_FOLDER:
        if (!finish) {
            // Gone only when empty: what someone else put in it stays.
            Walked what;
            const wchar_t* part;
            HANDLE folder = open_named(chain, line.a, DELETE, FILE_DIRECTORY_FILE, 0, &what, &part);
            if (folder && what.kind == WALK_FOLDER)
                walk_delete_on_close(folder);
            walk_close(&folder);
        }
        break;
    case JOURNAL_TEMP:
        // A temporary that was about to be made when the run was killed is empty if it is there at all.
        if (!own_run)
            delete_made(chain, line.a, 0);
        break;
    case JOURNAL_MADE:
        // A run that finishes has renamed every temporary it made into place.
        if (!(own_run && finish))
            delete_made(chain, line.a, line.id);
        break;
    case JOURNAL_PLACED:
        if (!finish)
            delete_made(chain, line.a, line.id);
        break;
    case JOURNAL_ASIDE:
        if (finish) {
            delete_made(chain, line.b, line.id);
        } else {
            // Back under its name, onto whatever holds it now.
            Walked what;
            const wchar_t* part;
            HANDLE aside = open_named(chain, line.b, DELETE, 0, WALK_BY_NUMBER, &what, &part);
            if (aside && what.id == line.id) {
                const wchar_t* name = wcsrchr(line.a, L'\\');
                name = name ? name + 1 : line.a;
                walk_rename(aside, walk_leaf_folder(chain), name, wcslen(name), true);
            }
            walk_close(&aside);
        }
        break;
    }
}

// Carries out the proven lines of TEXT in the folder FOLDER: finished when committed, else undone newest
// first. Lines that name nothing the setup makes are counted in TEXT. GONE (GONE_COUNT numbers, in the
// order of their lines) are files moved aside that the run itself deleted: a finish passes their lines.
void replay(HANDLE folder, Text* text, bool own_run, const uint64_t* gone = nullptr, uint32_t gone_count = 0) {
    static WalkChain chain;   // large for the dialog's stack
    walk_chain_init(&chain, folder);
    static Line line;
    const bool finish = text->committed;
    uint32_t passed = 0;
    each_line(text, !finish, [&](const char* payload, size_t length) {
        if (!read_line(payload, length, &line) || line.kind == JOURNAL_MAGIC)
            text->ignored++;
        else if (finish && line.kind == JOURNAL_ASIDE && passed < gone_count && gone[passed] == line.id)
            passed++;
        else
            carry_out(&chain, line, finish, own_run);
    });
    walk_chain_close(&chain);
}

// --- The account's record -----------------------------------------------------------------------------------

// A security that lets the account that runs the setup (and nobody else) at a file: the journal and the
// record are read by nobody else, so that their names and key stay the setup's own.
struct OwnSecurity {
    SECURITY_DESCRIPTOR descriptor;
    union {
        ACL acl;
        char bytes[256];
    } dacl;
    char user[128];
};

SECURITY_DESCRIPTOR* own_security(OwnSecurity* own) {
    HANDLE token = nullptr;
    DWORD size = 0;
    bool made = OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
                GetTokenInformation(token, TokenUser, own->user, sizeof own->user, &size);
    if (token)
        CloseHandle(token);
    PSID sid = made ? ((TOKEN_USER*)own->user)->User.Sid : nullptr;
    if (!made || !InitializeSecurityDescriptor(&own->descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !InitializeAcl(&own->dacl.acl, sizeof own->dacl, ACL_REVISION) ||
        !AddAccessAllowedAce(&own->dacl.acl, ACL_REVISION, GENERIC_ALL, sid) ||
        !SetSecurityDescriptorDacl(&own->descriptor, TRUE, &own->dacl.acl, FALSE))
        return nullptr;
    return &own->descriptor;
}

// The record, as it lies in its file: the folder it is for and the journal it proves.
struct Record {
    char magic[sizeof kRecordMagic];
    uint64_t folder_id;
    uint8_t key[KEYED_HASH_KEY_SIZE];
    uint64_t journal_id;
    wchar_t journal[WALK_NAME_BUFFER];   // its name in the folder
    wchar_t path[MAX_PATH];              // the folder's full name when the run began
};

// The record's file for the folder of file number ID in RECORDS: "<id>.record", in hexadecimal. (Two
// folders of one number on two volumes share it: the record names its folder's path and its journal's
// number, which the other has not.)
bool record_path(const wchar_t* records, uint64_t id, wchar_t* out) {
    const size_t length = wcslen(records);
    if (length + 1 + 16 + 8 >= MAX_PATH)
        return false;
    memcpy(out, records, length * sizeof(wchar_t));
    wchar_t* at = out + length;
    *at++ = L'\\';
    char hex[16];
    put_hex(hex, id, 16);
    for (int i = 0; i < 16; ++i)
        *at++ = (wchar_t)hex[i];
    lstrcpyW(at, L".record");
    return true;
}

// Reads the record open at FILE into RECORD: false when it is not one.
bool read_record(HANDLE file, Record* record) {
    DWORD size = 0;
    OVERLAPPED from_start = {};
    uint16_t leaf;
    wchar_t normal[WALK_NAME_BUFFER];
    return handle_calls.read(file, record, sizeof *record, &size, &from_start) && size == sizeof *record &&
           memcmp(record->magic, kRecordMagic, sizeof kRecordMagic) == 0 &&
           wmemchr(record->journal, L'\0', WALK_NAME_BUFFER) && wmemchr(record->path, L'\0', MAX_PATH) &&
           walk_normalize(record->journal, normal, &leaf) && leaf == 0;
}

// The journal that RECORD names in FOLDER, open for reading and deleting, when it is the very file the
// record names; null otherwise.
HANDLE open_recorded_journal(HANDLE folder, const Record* record) {
    HANDLE file = nullptr;
    Walked what;
    if (walk_open(folder, record->journal, wcslen(record->journal), GENERIC_READ | DELETE, 0, FILE_OPEN,
                  FILE_NON_DIRECTORY_FILE, &file, &what, WALK_BY_NUMBER) < 0)
        return nullptr;
    if (what.kind != WALK_FILE || what.names != 1 || what.id != record->journal_id)
        walk_close(&file);
    return file;
}

// Records of other folders that no run holds: gone when their folder is gone or is another now, or holds
// no journal of theirs. OWN is this run's record, which stays.
void drop_stale_records(const wchar_t* records, const wchar_t* own) {
    wchar_t pattern[MAX_PATH];
    if (wcslen(records) + 10 >= MAX_PATH)
        return;
    lstrcpyW(pattern, records);
    lstrcatW(pattern, L"\\*.record");
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    static Record record;
    do {
        wchar_t path[MAX_PATH];
        if (wcslen(records) + 1 + wcslen(found.cFileName) >= MAX_PATH)
            continue;
        lstrcpyW(path, records);
        lstrcatW(path, L"\\");
        lstrcatW(path, found.cFileName);
        if (lstrcmpiW(path, own) == 0)
            continue;
        HANDLE file = CreateFileW(path, GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            continue;   // held by a run that goes on
        bool stale = true;
        if (read_record(file, &record)) {
            HANDLE folder = CreateFileW(record.path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            if (folder != INVALID_HANDLE_VALUE) {
                if (walk_id(folder) == record.folder_id) {
                    HANDLE journal = open_recorded_journal(folder, &record);
                    stale = journal == nullptr;
                    walk_close(&journal);
                }
                CloseHandle(folder);
            }
        }
        if (stale)
            walk_delete_on_close(file);
        CloseHandle(file);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// What an earlier run of this account left in FOLDER, proven by the record RECORD_FILE (held): finished or
// undone, then its journal goes.
void recover(HANDLE folder, uint64_t folder_id, HANDLE record_file, JournalFound* found) {
    static Record record;
    if (!read_record(record_file, &record) || record.folder_id != folder_id)
        return;
    HANDLE journal = open_recorded_journal(folder, &record);
    if (!journal)
        return;
    Text text;
    if (read_text(journal, record.key, &text)) {
        replay(folder, &text, false);
        found->earlier = text.committed ? JOURNAL_EARLIER_FINISHED : JOURNAL_EARLIER_UNDONE;
        found->ignored = text.ignored;
    }
    free_text(&text);
    walk_delete_on_close(journal);
    walk_close(&journal);
}

// This run's journal in FOLDER, made new under its name; what stands there without proof is replaced as
// itself (a file, a link), never through it, or left (a folder), and then the journal takes a temporary's
// name of its own.
NTSTATUS make_journal(Journal* j, void* security, JournalFound* found) {
    const ACCESS_MASK access = GENERIC_READ | GENERIC_WRITE | DELETE;
    Walked what;
    lstrcpyW(j->name, kJournalName);
    NTSTATUS status = walk_open(j->folder, kJournalName, wcslen(kJournalName), access, 0, FILE_CREATE,
                                FILE_NON_DIRECTORY_FILE, &j->file, &what, 0, security);
    if (status != kStatusNameCollision)
        return status;
    for (int i = 0; i < 16; ++i) {
        walk_temp_name(L"", 0, j->name);
        status = walk_open(j->folder, j->name, WALK_TEMP_CHARS, access, 0, FILE_CREATE, FILE_NON_DIRECTORY_FILE,
                           &j->file, &what, 0, security);
        if (status != kStatusNameCollision)
            break;
    }
    if (status < 0)
        return status;
    found->unproven = JOURNAL_NAME_LEFT;
    HANDLE there = nullptr;
    const bool folder = walk_open(j->folder, kJournalName, wcslen(kJournalName), 0, kShareAll, FILE_OPEN, 0, &there,
                                  &what, WALK_KEEP_ELSEWHERE) >= 0 &&
                        what.kind == WALK_FOLDER;
    walk_close(&there);
    if (!folder && walk_rename(j->file, j->folder, kJournalName, wcslen(kJournalName), true) >= 0) {
        // Renamed: the handle must be the name now (someone may have put a folder there meanwhile).
        if (walk_classify(j->folder, j->file, kJournalName, wcslen(kJournalName), &what) && what.kind == WALK_FILE) {
            lstrcpyW(j->name, kJournalName);
            found->unproven = JOURNAL_NAME_REPLACED;
        }
    }
    return status;
}

bool write_all(HANDLE file, const char* data, size_t size) {
    DWORD written = 0;
    return handle_calls.write(file, data, (DWORD)size, &written, nullptr) && written == size;
}

}  // namespace

int journal_begin(Journal* j, HANDLE folder, const wchar_t* path, const wchar_t* records, JournalFound* found) {
    memset(j, 0, sizeof *j);
    memset(found, 0, sizeof *found);
    j->folder = folder;
    static Record record;
    memset(&record, 0, sizeof record);
    memcpy(record.magic, kRecordMagic, sizeof kRecordMagic);
    lstrcpynW(record.path, path, MAX_PATH);
    wchar_t own[MAX_PATH];
    record.folder_id = walk_id(folder);
    if (!record.folder_id || !record_path(records, record.folder_id, own))
        return PLACE_NO_JOURNAL;
    drop_stale_records(records, own);

    // The record is this account's lock on the folder, from here to the end of the run.
    OwnSecurity security;
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, own_security(&security), FALSE};
    j->record = CreateFileW(own, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, &attributes, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (j->record == INVALID_HANDLE_VALUE) {
        j->record = nullptr;
        return GetLastError() == ERROR_SHARING_VIOLATION ? PLACE_BUSY : PLACE_NO_JOURNAL;
    }
    recover(folder, record.folder_id, j->record, found);

    if (!RtlGenRandom(j->key, sizeof j->key) || make_journal(j, attributes.lpSecurityDescriptor, found) < 0) {
        walk_delete_on_close(j->record);
        walk_close(&j->record);
        return PLACE_NO_JOURNAL;
    }
    memcpy(record.key, j->key, sizeof j->key);
    record.journal_id = walk_id(j->file);
    lstrcpyW(record.journal, j->name);
    OVERLAPPED at_start = {};
    DWORD written = 0;
    // The record first, then the journal's first line: no line is written that the record cannot prove.
    const bool recorded = handle_calls.write(j->record, &record, sizeof record, &written, &at_start) &&
                          written == sizeof record && handle_calls.flush(j->record);
    if (!recorded || !journal_write(j, JOURNAL_MAGIC) || !journal_flush(j)) {
        walk_delete_on_close(j->file);
        walk_close(&j->file);
        walk_delete_on_close(j->record);
        walk_close(&j->record);
        return PLACE_NO_JOURNAL;
    }
    return PLACE_OK;
}

bool journal_write(Journal* j, int kind, const wchar_t* a, const wchar_t* b, uint64_t id) {
    if (j->failed)
        return false;
    char line[LINE_SIZE + TAG_DIGITS + 2];
    size_t length = strlen(kWords[kind]);
    memcpy(line, kWords[kind], length);
    const wchar_t* names[] = {a, b};
    for (int i = 0; i < kNames[kind]; ++i) {
        line[length++] = '\t';
        size_t n = names[i] ? put_utf8(line + length, 3 * WALK_NAME_BUFFER, names[i]) : 0;
        if (n == 0) {
            j->failed = true;
            return false;
        }
        length += n;
    }
    if (kIds[kind]) {
        line[length++] = '\t';
        put_hex(line + length, id, 16);
        length += 16;
    }
    const uint64_t tag = line_tag(j->key, j->lines, j->tag, line, length);
    line[length++] = '\t';
    put_hex(line + length, tag, TAG_DIGITS);
    length += TAG_DIGITS;
    line[length++] = '\n';
    if (!write_all(j->file, line, length)) {
        j->failed = true;
        return false;
    }
    j->tag = tag;
    j->lines++;
    j->asides += kind == JOURNAL_ASIDE;
    return true;
}

bool journal_flush(Journal* j) {
    if (!j->failed && !handle_calls.flush(j->file))
        j->failed = true;
    return !j->failed;
}

void journal_end(Journal* j, bool finish, const uint64_t* gone, uint32_t gone_count) {
    // A finish of its own has nothing to do but delete what was moved aside: when the run deleted all of
    // it, the journal is not read again.
    Text text = {};
    if (!(finish && gone_count == j->asides) && read_text(j->file, j->key, &text)) {
        // The run's own lines: what it decided is what is carried out, whatever a cut-off line says.
        text.committed = finish;
        replay(j->folder, &text, true, gone, gone_count);
    }
    free_text(&text);
    walk_delete_on_close(j->file);
    walk_close(&j->file);
    walk_delete_on_close(j->record);
    walk_close(&j->record);
}
