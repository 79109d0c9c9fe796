/*
 * Wraps stdio files with Windows share modes and builds ArchiveSources over three kinds of bytes:
 * a stdio stream, a MemoryFile, and a BoundedSource that ends another source early. Each source
 * pairs its context pointer with read and seek callbacks that cast it back to its own type. A
 * bounded source keeps its own position beside the inner one, and bounded_source sets it to 0
 * without seeking, so the inner source must already stand at offset 0.
 */
#include "archive/stream.h"

#include <string.h>

#ifdef _WIN32
#include <share.h>
#endif

#ifdef _WIN32
namespace {

int share_flag(int share) {
    static const int kShareFlags[4] = {_SH_DENYRD, _SH_DENYWR, _SH_DENYNO, _SH_DENYNO};
    // Any share value outside 0..3 falls back to index 2, _SH_DENYNO, so a bad value denies
    // nothing.
    return kShareFlags[share < 0 || share > 3 ? 2 : share];
}

}  // namespace

FILE* file_open_wide(const wchar_t* path, const wchar_t* mode, int share) {
    return _wfsopen(path, mode, share_flag(share));
}
#endif

FILE* file_open(const char* path, const char* mode, int share) {
#ifdef _WIN32
    return _fsopen(path, mode, share_flag(share));
#else
    (void)share;  // no mandatory locks on the host
    return fopen(path, mode);
#endif
}

void file_close(FILE* stream) {
    if (stream)
        fclose(stream);
}

uint32_t file_read(FILE* stream, void* buffer, uint32_t count) {
    if (!stream || count == 0)
        return 0;
    return (uint32_t)fread(buffer, 1, count, stream);
}

uint32_t file_write(FILE* stream, const void* buffer, uint32_t count) {
    if (!stream || count == 0)
        return 0;
    return (uint32_t)fwrite(buffer, 1, count, stream);
}

int file_seek(FILE* stream, int32_t offset, int origin) {
    if (!stream)
        return 1;
    return fseek(stream, offset, origin == 1 ? SEEK_CUR : SEEK_SET) == 0 ? 0 : 1;
}

namespace {

uint32_t read_file(void* context, void* dest, uint32_t count) {
    return file_read((FILE*)context, dest, count);
}

int seek_file(void* context, int32_t offset) {
    // Seeks always count from the start, and a negative offset is refused before it reaches the
    // stream.
    return offset < 0 ? 1 : file_seek((FILE*)context, offset, 0);
}

uint32_t read_memory(void* context, void* dest, uint32_t count) {
    MemoryFile* file = (MemoryFile*)context;
    if (file->position >= file->size)
        return 0;
    uint32_t left = file->size - file->position;
    if (count > left)
        count = left;
    memcpy(dest, file->data + file->position, count);
    file->position += count;
    return count;
}

int seek_memory(void* context, int32_t offset) {
    if (offset < 0)
        return 1;
    ((MemoryFile*)context)->position = (uint32_t)offset;
    return 0;
}

uint32_t read_bounded(void* context, void* dest, uint32_t count) {
    BoundedSource* source = (BoundedSource*)context;
    if (source->position >= source->end)
        return 0;
    uint32_t left = (uint32_t)(source->end - source->position);
    if (count > left)
        count = left;
    uint32_t got = source->inner.read(source->inner.context, dest, count);
    // A reader that claims more than was asked is counted as delivering nothing, so position never
    // passes end.
    if (got > count)
        got = 0;
    source->position += (int32_t)got;
    return got;
}

int seek_bounded(void* context, int32_t offset) {
    BoundedSource* source = (BoundedSource*)context;
    if (offset < 0 || source->inner.seek(source->inner.context, offset) != 0)
        return 1;
    // The position follows the inner seek only when that seek succeeded; past end, reads return 0.
    source->position = offset;
    return 0;
}

}  // namespace

ArchiveSource file_source(FILE* stream) {
    return ArchiveSource{stream, read_file, seek_file, nullptr, 0};
}

ArchiveSource memory_source(MemoryFile* file) {
    return ArchiveSource{file, read_memory, seek_memory, file->data, file->size};
}

ArchiveSource bounded_source(BoundedSource* source) {
    source->position = 0;
    const ArchiveSource& inner = source->inner;
    // The in-memory view is clipped to end: 1000 bytes in memory with end 600 give memory_size
    // 600, and a negative end gives 0.
    const uint32_t end = source->end > 0 ? (uint32_t)source->end : 0;
    return ArchiveSource{source, read_bounded, seek_bounded, inner.memory,
                         inner.memory_size < end ? inner.memory_size : end};
}
