// The extraction driver, the same for the setup and for mksetup: it walks the archive, chooses and checks
// each entry, decodes it, verifies its checksum and reports, and leaves everything that touches a disk or a
// person to the sink its caller hands in. The setup's sink (app/install_sink.cpp) chooses by language,
// puts each file in place through handles, stamps, and shows its message boxes; mksetup's (tools/) lists the blocks
// (a run that only walks), tests in memory or extracts below a folder, and names every problem.
#pragma once
#include <stdint.h>

#include "archive/archive_reader.h"
#include "unpack/decoder.h"

// Result codes of a run.
enum {
    EXTRACT_OK = 0,
    EXTRACT_FAILED = 1,          // no memory for the job, an unsupported version, a file not creatable, a refused entry
    EXTRACT_NO_ARCHIVE = 2,      // archive not openable or not found; an entry split across volumes
    EXTRACT_BAD_CHECKSUM = 3,    // a data or header checksum mismatch, damaged data, or written data that did not all reach the disk
    EXTRACT_NO_WINDOW = 9,       // no memory for the decoder window
    EXTRACT_NO_COPY_BUFFER = -1, // no memory for a stored entry's copy buffer
};

// What is wrong with an entry (bits of EntryReport::problems).
enum {
    PROBLEM_DAMAGED_HEADER = 0x0001,  // its header does not match its checksum: nothing of it is used
    PROBLEM_SPLIT_BEFORE = 0x0002,    // it continues from a previous volume
    PROBLEM_TOO_LARGE = 0x0004,       // 2 GiB or more, packed or unpacked: not decoded
    PROBLEM_NAME = 0x0008,            // the name policy refuses its name (EntryReport::name_reason)
    PROBLEM_VERSION = 0x0010,         // it needs an unpack version outside 13..20
    PROBLEM_CANNOT_CREATE = 0x0020,   // its file (or folder) could not be created
    PROBLEM_NO_MEMORY = 0x0040,       // no copy buffer for a stored entry
    PROBLEM_DECODE = 0x0080,          // the decoder did not end with DECODE_DONE (EntryReport::decode_result)
    PROBLEM_CHECKSUM = 0x0100,        // the data (of a part: its packed bytes) does not match its checksum
    PROBLEM_WRITE = 0x0200,           // written bytes did not all reach the file
    PROBLEM_SPLIT_AFTER = 0x0400,     // it continues in a next volume: the file is incomplete
    PROBLEM_NOT_KEPT = 0x0800,        // the sink could not put the finished file in place
};

// What the sink is told about each entry, once it is done with.
struct EntryReport {
    const char* name;
    const FileHeader* header;      // attributes as the entry is written
    int32_t block_start;
    int32_t header_check;          // HeaderCheck of its header (anything but HEADER_SOUND: PROBLEM_DAMAGED_HEADER)
    uint16_t header_checksum;      // what the header's bytes give, to compare with header->head_crc
    uint32_t problems;             // PROBLEM_* bits; 0 for a sound entry
    int32_t result;                // the run's result code for this entry
    int name_reason;               // NameReason, with PROBLEM_NAME
    int decode_result;             // DecodeResult of the decoder or the stored copy
    bool first_entry;              // the first file entry of the archive
    bool folder;                   // a folder or volume label entry: nothing is written for it
    bool written;                  // an output was created for it
    bool decoded;                  // its data went through the decoder or the stored copy
    uint32_t data_checksum;        // what the data gave, comparable with header->file_crc (when written or checked)
    // A part that continues in another volume: its header's checksum is that of the packed bytes in this
    // volume (only the last part's covers the whole file), and that is what the part is checked against.
    bool part_checked;
    uint32_t part_checksum;        // what the part's packed bytes give, comparable with header->file_crc
};

// The caller's side of a run: plain callbacks over CONTEXT, each of which may be left null. A sink without
// create writes nothing: every wanted entry is decoded and its checksum checked only, and its report says
// what was found, as for a written one.
struct ExtractSink {
    void* context;
    // Whether the entry NAME is to be written (or, without create, checked). A question only: nothing may
    // change on disk. Null: every entry is.
    bool (*wanted)(void* context, const char* name);
    // NAME is not wanted: what an earlier install left of it may go.
    void (*not_wanted)(void* context, const char* name);
    // Creates the output of NAME, its folders first; null when it cannot. Null: nothing is written.
    void* (*create)(void* context, const char* name);
    // Writes decoded bytes; the number that reached the file. Null: every byte counts as written.
    uint32_t (*write)(void* context, void* file, const uint8_t* data, uint32_t count);
    // Writing FILE ends; 0 when every byte written reached it. The sink may hold the file until keep or
    // discard (the setup checks, stamps and renames it through its handle).
    int (*close)(void* context, void* file);
    // The new file of NAME, which create made, is not kept.
    void (*discard)(void* context, const char* name);
    // NAME is sound, written now or not: give it the archived time and attributes (and put it in place).
    // 0 when done.
    int (*keep)(void* context, const char* name, const FileHeader* header);
    // A folder entry: make the folder. Null: no folder is made, and its name is not checked.
    int (*make_folder)(void* context, const char* name);
    // The entry being handled now.
    void (*progress)(void* context, const char* name);
    // Every entry, sound or not, once it is done with.
    void (*report)(void* context, const EntryReport* report);
    // The archive was found: nonzero keeps the run from walking it.
    int (*opened)(void* context, const ArchiveReader* reader);
    // Every block the walk stops at, as it stops there (before its entry, if any, is handled).
    void (*block)(void* context, const ArchiveReader* reader);
    // Runs with RUN_CHECK_ALL_HEADERS: a block other than an entry whose header is damaged (the main header
    // with MAIN true), and the end of the walk.
    void (*damaged_block)(void* context, const ArchiveReader* reader, bool main);
    void (*walk_end)(void* context, const ArchiveReader* reader, int walk_result);
};

// How a run goes on.
enum {
    RUN_STOP_AT_ERROR = 1,       // the setup: the run ends after the entry in which an error arose
    RUN_CHECK_ALL_HEADERS = 2,   // mksetup: every block's header is checked, not only those of entries
    RUN_WALK_ONLY = 4,           // mksetup list: the blocks go to the sink's block callback, and that is all:
                                 // no entry is chosen, decoded or reported, and no window is taken
};

// One run: set the first group, then call extract_entries. The record is large (the decoder's tables and
// input buffer): take it from the heap.
struct ExtractRun {
    ArchiveSource source;
    const ExtractSink* sink;
    uint32_t folder_length;      // install folder with its separator, for the name policy
    int flags;                   // RUN_*
    uint8_t* window;             // WINDOW_SIZE bytes, or null: taken (and released) by the run

    ArchiveReader reader;
    Decoder decoder;
    void* output;                // the file of the entry being written
    uint32_t data_crc;           // its running checksum
    int checksum_kind;
};

// Extracts the archive RUN->source carries. Returns the result code of the first entry that failed (the
// only one, with RUN_STOP_AT_ERROR), or EXTRACT_OK; with RUN_WALK_ONLY, EXTRACT_NO_ARCHIVE or EXTRACT_OK.
int extract_entries(ExtractRun* run);
