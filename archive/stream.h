// Stream wrappers and the source an archive is read from.
#pragma once
#include <stdint.h>
#include <stdio.h>

// share: 0 denies reading to others, 1 denies writing, 2 and 3 deny nothing (Windows only).
FILE* file_open(const char* path, const char* mode, int share);
#ifdef _WIN32
// The same for a path in UTF-16: a file whose name the ANSI code page cannot hold.
FILE* file_open_wide(const wchar_t* path, const wchar_t* mode, int share);
#endif
void file_close(FILE* stream);
uint32_t file_read(FILE* stream, void* buffer, uint32_t count);
uint32_t file_write(FILE* stream, const void* buffer, uint32_t count);
// origin: 0 from the start, 1 from the current position. 0 when the stream moved.
int file_seek(FILE* stream, int32_t offset, int origin);

// What the archive is read through: the setup's own file, a file of mksetup, bytes in memory.
struct ArchiveSource {
    void* context;
    // Up to COUNT bytes into DEST; the number delivered, 0 at the end or on an error.
    uint32_t (*read)(void* context, void* dest, uint32_t count);
    // Moves to OFFSET from the start (beyond the end is allowed: reads there deliver nothing). 0 when done.
    int (*seek)(void* context, int32_t offset);
    // The same bytes, where they all lie in memory (null for a file): entries are then decoded in place.
    const uint8_t* memory;
    uint32_t memory_size;
};

// A stream opened with file_open (or any stdio stream).
ArchiveSource file_source(FILE* stream);

// Bytes in memory, read like a file.
struct MemoryFile {
    const uint8_t* data;
    uint32_t size;
    uint32_t position;
};
ArchiveSource memory_source(MemoryFile* file);

// The first END bytes of INNER, read like a file that ends there: a signed setup's archive ends where its
// certificate table begins. Starts at offset 0 (INNER must stand there).
struct BoundedSource {
    ArchiveSource inner;
    int32_t end;
    int32_t position;
};
ArchiveSource bounded_source(BoundedSource* source);
