// The room an install takes and the room its drive has.
#include "app/drive_room.h"

#include <wchar.h>

#include "system/paths.h"

namespace {

enum : uint64_t {
    CLUSTER_BYTES = 4096,           // what a file takes at least, and the step it grows in, on NTFS
    RECORD_BYTES_PER_FILE = 96,     // a line of the install's record: the name, its size and checksum
    RECORDS_ROOM = 3 * CLUSTER_BYTES,  // the record's own cluster, the language record and the journal
};

struct Measure {
    const ExtractChoice* choice;
    uint64_t bytes;
    uint64_t room;
};

bool add_entry(void* context, const char* name, const wchar_t*, const ArchiveReader* reader) {
    Measure* measure = (Measure*)context;
    if (!entry_written(measure->choice, name))
        return false;
    const uint64_t size = reader->file_header.unp_size;
    measure->bytes += size;
    measure->room += (size + CLUSTER_BYTES - 1) / CLUSTER_BYTES * CLUSTER_BYTES + RECORD_BYTES_PER_FILE;
    return false;
}

}  // namespace

bool measure_install(const wchar_t* archive_path, const ExtractChoice* choice, uint64_t* bytes, uint64_t* room) {
    Measure measure = {choice, 0, RECORDS_ROOM};
    const bool readable = archive_entries(archive_path, add_entry, &measure) == ENTRIES_WALKED;
    *bytes = measure.bytes;
    *room = measure.room;
    return readable;
}

bool drive_free_bytes(const wchar_t* folder, uint64_t* free_bytes) {
    wchar_t path[PATH_SIZE];
    lstrcpynW(path, folder, PATH_SIZE);
    for (;;) {
        const DWORD attributes = GetFileAttributesW(path);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            break;
        // One folder up: the text up to its last backslash, kept for a drive's root ("C:\").
        wchar_t* last = wcsrchr(path, L'\\');
        if (!last || last <= path + 1)   // no folder, or a share's "\\server" itself
            return false;
        if (last[1] == L'\0') {
            if (last == path || last[-1] == L':' || last[-1] == L'\\')
                return false;
            *last = L'\0';
            continue;
        }
        last[last > path && last[-1] == L':' ? 1 : 0] = L'\0';
    }
    ULARGE_INTEGER available, total;
    if (!GetDiskFreeSpaceExW(path, &available, &total, nullptr))
        return false;
    *free_bytes = available.QuadPart;
    return true;
}
