// The extraction driver: walk, choose, check the name, decode, verify, report. Everything platform-bound is
// behind the sink.
#include "archive/extract.h"

#include "archive/checksum.h"
#include "archive/name_policy.h"
#include "unpack/memory.h"

namespace {

enum {
    LARGEST_ENTRY = 0x7FFFFFFF,   // the setup reads its file with signed 32-bit offsets
    // Problems that keep an entry from being written at all.
    REFUSED = PROBLEM_DAMAGED_HEADER | PROBLEM_SPLIT_BEFORE | PROBLEM_TOO_LARGE | PROBLEM_NAME,
};

// The report of the entry the walk stopped at, with nothing wrong yet.
EntryReport new_report(ArchiveReader* r, bool first_entry) {
    EntryReport report = {};
    report.name = r->name;
    report.header = &r->file_header;
    report.block_start = r->block_start;
    report.header_check = r->header_check;
    report.header_checksum = r->header_checksum;
    report.first_entry = first_entry;
    report.decode_result = DECODE_DONE;
    return report;
}

void add_problem(EntryReport* report, uint32_t problem, int32_t code) {
    report->problems |= problem;
    if (report->result == EXTRACT_OK)
        report->result = code;
}

// The entry is done with; returns its result code.
int send_report(ExtractRun* run, const EntryReport* report) {
    if (run->sink->report)
        run->sink->report(run->sink->context, report);
    return report->result;
}

uint32_t read_entry_data(void* context, uint8_t* dest, uint32_t count) {
    return reader_read(&((ExtractRun*)context)->reader, dest, count);
}

// Decoded bytes go to the sink's file, if there is one; the checksum covers what reached it.
void write_entry_data(void* context, const uint8_t* data, uint32_t count) {
    ExtractRun* run = (ExtractRun*)context;
    const ExtractSink* sink = run->sink;
    uint32_t written = count;
    if (run->output && sink->write)
        written = sink->write(sink->context, run->output, data, count);
    if (written > count)
        written = count;
    run->data_crc = update_checksum(run->data_crc, data, written, run->checksum_kind);
}

// Runs the entry's packed data through the stored copy or the decoder; an entry not CHECKED is decoded
// only to keep the solid stream whole.
void decode_data(ExtractRun* run, EntryReport* report, bool checked) {
    ArchiveReader* r = &run->reader;
    const FileHeader& h = r->file_header;
    const bool old_format = r->archive_format == ARCHIVE_FORMAT_OLD;
    run->checksum_kind = old_format ? CHECKSUM_SUM16 : CHECKSUM_CRC32;
    run->data_crc = old_format ? 0 : 0xFFFFFFFFu;
    report->decode_result = DECODE_DONE;
    PackedInput input = {block_data_size(r->block_header), nullptr, read_entry_data, run};
    DecodedOutput output = {checked ? write_entry_data : nullptr, run};
    const int32_t start = block_data_start(r);
    if (r->source.memory) {
        // In memory: the decoder reads the bytes where they lie, as many as the archive has of them.
        const uint32_t have = start >= 0 && (uint32_t)start < r->source.memory_size ? r->source.memory_size - start : 0;
        input.data = r->source.memory + (have ? start : 0);
        if (input.size > have)
            input.size = have;
    } else if (reader_seek(r, start) != 0) {
        input.size = 0;  // a source that cannot move there gives nothing: the checksum decides
    }
    if (h.method == METHOD_STORED) {
        // Bytes in memory go out as they lie; a file's pass through a buffer.
        uint8_t* buffer = input.data ? nullptr : (uint8_t*)alloc_zeroed(STORED_BUFFER_SIZE);
        if (buffer || input.data) {
            report->decode_result = copy_stored(&input, &output, h.unp_size, buffer, STORED_BUFFER_SIZE);
            report->decoded = true;
            free_and_clear(&buffer);
        } else {
            add_problem(report, PROBLEM_NO_MEMORY, EXTRACT_NO_COPY_BUFFER);
        }
    } else if (h.unp_ver >= UNP_VER_LZ_MIN) {
        report->decode_result =
            decode_entry(&run->decoder, &input, &output, h.unp_size, h.head_flags & FILE_FLAG_SOLID);
        report->decoded = true;
    }
    // A compressed entry of the older coding (versions 13 to 15) is not decoded: an empty one is right.
    report->data_checksum = old_format ? run->data_crc : ~run->data_crc;
}

// The checksum of the entry's packed bytes as they stand in the archive, of the archive's kind: what the
// header of a part continued in another volume holds.
uint32_t packed_checksum(ExtractRun* run) {
    ArchiveReader* r = &run->reader;
    const bool old_format = r->archive_format == ARCHIVE_FORMAT_OLD;
    const int kind = old_format ? CHECKSUM_SUM16 : CHECKSUM_CRC32;
    uint32_t sum = old_format ? 0 : 0xFFFFFFFFu;
    uint32_t left = block_data_size(r->block_header);
    const int32_t start = block_data_start(r);
    if (r->source.memory) {
        const uint32_t have = start >= 0 && (uint32_t)start < r->source.memory_size ? r->source.memory_size - start : 0;
        sum = update_checksum(sum, r->source.memory + (have ? start : 0), left < have ? left : have, kind);
    } else if (reader_seek(r, start) == 0) {
        uint8_t buffer[2048];
        while (left > 0) {
            uint32_t got = reader_read(r, buffer, left < sizeof buffer ? left : (uint32_t)sizeof buffer);
            if (got == 0)
                break;
            sum = update_checksum(sum, buffer, got, kind);
            left -= got;
        }
    }
    return old_format ? sum : ~sum;
}

void handle_folder(ExtractRun* run, EntryReport* report) {
    const ExtractSink* sink = run->sink;
    if (!(report->header->file_attr & ATTR_DIRECTORY) || !sink->make_folder || (report->problems & REFUSED))
        return;
    // A folder entry may end with a separator; what it names must pass as a file name would.
    char name[MAX_NAME + 1];
    uint32_t length = 0;
    for (const char* p = report->name; *p; ++p)
        name[length++] = *p;
    while (length > 0 && name[length - 1] == '\\')
        length--;
    name[length] = '\0';
    report->name_reason = check_entry_name(name, run->folder_length);
    if (report->name_reason != NAME_ACCEPTED)
        add_problem(report, PROBLEM_NAME, EXTRACT_FAILED);
    else if (sink->make_folder(sink->context, name) != 0)
        add_problem(report, PROBLEM_CANNOT_CREATE, EXTRACT_FAILED);
}

void handle_file(ExtractRun* run, EntryReport* report) {
    const ExtractSink* sink = run->sink;
    const FileHeader& h = *report->header;
    const char* name = report->name;
    if (h.pack_size > LARGEST_ENTRY || h.unp_size > LARGEST_ENTRY)
        add_problem(report, PROBLEM_TOO_LARGE, EXTRACT_FAILED);
    if (!(report->problems & REFUSED)) {
        report->name_reason = check_entry_name(name, run->folder_length);
        if (report->name_reason != NAME_ACCEPTED)
            add_problem(report, PROBLEM_NAME, EXTRACT_FAILED);
    }
    const bool refused = (report->problems & REFUSED) != 0;

    bool write = false;
    if (!refused) {
        bool wanted = !sink->wanted || sink->wanted(sink->context, name);
        if (!wanted && sink->not_wanted)
            sink->not_wanted(sink->context, name);
        write = wanted && !(report->problems & PROBLEM_VERSION);
    }
    run->output = nullptr;
    if (write && sink->create) {
        run->output = sink->create(sink->context, name);
        if (!run->output)
            add_problem(report, PROBLEM_CANNOT_CREATE, EXTRACT_FAILED);
    }
    report->written = run->output != nullptr;
    // Without create a wanted entry is checked as if it were written.
    const bool checked = report->written || (write && !sink->create);
    if (sink->progress)
        sink->progress(sink->context, name);

    // An entry that is not checked is decoded only for the entries after it: not when the run ends here.
    const bool run_ends = (run->flags & RUN_STOP_AT_ERROR) && report->result != EXTRACT_OK;
    if (!(report->problems & PROBLEM_TOO_LARGE) && (checked || !run_ends))
        decode_data(run, report, checked);

    // A part that continues in another volume is checked by its packed bytes, whatever its decoding gave
    // (the decoder runs out of input where the volume ends).
    const bool split_after = (h.head_flags & FILE_FLAG_SPLIT_AFTER) != 0;
    if (split_after && !(report->problems & (PROBLEM_DAMAGED_HEADER | PROBLEM_TOO_LARGE))) {
        report->part_checked = true;
        report->part_checksum = packed_checksum(run);
        if (report->part_checksum != h.file_crc)
            report->problems |= PROBLEM_CHECKSUM;
    }
    bool data_bad = (report->problems & PROBLEM_CHECKSUM) != 0;
    if (checked) {
        if (report->written && sink->close && sink->close(sink->context, run->output) != 0)
            report->problems |= PROBLEM_WRITE;
        if (!split_after && report->data_checksum != h.file_crc)
            report->problems |= PROBLEM_CHECKSUM;
        if (!split_after && report->decode_result != DECODE_DONE)
            report->problems |= PROBLEM_DECODE;
        data_bad = (report->problems & (PROBLEM_WRITE | PROBLEM_CHECKSUM | PROBLEM_DECODE)) != 0;
        run->output = nullptr;
    }
    if (data_bad && !refused)
        report->result = EXTRACT_BAD_CHECKSUM;
    if (split_after) {
        // The rest of the file is in a next volume, which cannot be opened: the part is not the file.
        add_problem(report, PROBLEM_SPLIT_AFTER, EXTRACT_NO_ARCHIVE);
    } else if (!data_bad && !refused && name[0] && sink->keep && sink->keep(sink->context, name, &h) != 0) {
        add_problem(report, PROBLEM_NOT_KEPT, EXTRACT_FAILED);
    }
    if ((data_bad || split_after) && report->written && sink->discard)
        sink->discard(sink->context, name);
}

// One file block the walk stopped at (a file, a folder or a label); returns the run's result code for it.
int handle_entry(ExtractRun* run, bool first_entry) {
    ArchiveReader* r = &run->reader;
    FileHeader& h = r->file_header;
    EntryReport report = new_report(r, first_entry);
    // A damaged header may name another file, change its sizes or hide a folder entry: nothing of it is used.
    if (r->header_check != HEADER_SOUND)
        add_problem(&report, PROBLEM_DAMAGED_HEADER, EXTRACT_BAD_CHECKSUM);
    adjust_attributes(&h);
    if (h.head_flags & FILE_FLAG_SPLIT_BEFORE)
        add_problem(&report, PROBLEM_SPLIT_BEFORE, EXTRACT_NO_ARCHIVE);
    if (h.unp_ver < UNP_VER_MIN || h.unp_ver > UNP_VER_MAX)
        add_problem(&report, PROBLEM_VERSION, EXTRACT_FAILED);
    // Nothing is created for a folder or a volume label: folders come from the names of their files.
    report.folder = (h.file_attr & (ATTR_VOLUME_LABEL | ATTR_DIRECTORY)) != 0;
    if (report.folder)
        handle_folder(run, &report);
    else
        handle_file(run, &report);
    return send_report(run, &report);
}

// The walk ended at a file header whose data would reach past 2 GiB (the walk read its name): such an entry
// is refused like any too large one rather than taken for the end of the archive.
int handle_huge_entry(ExtractRun* run, bool first_entry) {
    ArchiveReader* r = &run->reader;
    const FileHeader& h = r->file_header;
    if (h.head_type != BLOCK_FILE || !(h.head_flags & BLOCK_FLAG_HAS_DATA) || h.head_size < FILE_HEADER_SIZE ||
        h.pack_size <= LARGEST_ENTRY)
        return EXTRACT_OK;
    EntryReport report = new_report(r, first_entry);
    add_problem(&report, PROBLEM_TOO_LARGE, EXTRACT_FAILED);
    return send_report(run, &report);
}

}  // namespace

int extract_entries(ExtractRun* run) {
    const ExtractSink* sink = run->sink;
    ArchiveReader* r = &run->reader;
    reader_init(r, run->source);
    if (open_archive(r) == ARCHIVE_KIND_NONE)
        return EXTRACT_NO_ARCHIVE;
    if (sink->opened && sink->opened(sink->context, r) != 0)
        return EXTRACT_NO_ARCHIVE;
    const bool walk_only = (run->flags & RUN_WALK_ONLY) != 0;
    uint8_t* own_window = nullptr;
    if (!walk_only) {
        if (!run->window) {
            own_window = (uint8_t*)alloc_zeroed(WINDOW_SIZE);
            if (!own_window)
                return EXTRACT_NO_WINDOW;
        }
        // A window the caller keeps from run to run is cleared only as far as the last run used it.
        if (run->window && run->decoder.window == run->window)
            decoder_reset(&run->decoder);
        else
            decoder_init(&run->decoder, run->window ? run->window : own_window);
    }

    const bool check_all = (run->flags & RUN_CHECK_ALL_HEADERS) != 0;
    if (check_all && r->main_check != HEADER_SOUND && sink->damaged_block)
        sink->damaged_block(sink->context, r, true);
    int result = EXTRACT_OK;
    bool first_entry = true;
    while (!((run->flags & RUN_STOP_AT_ERROR) && result != EXTRACT_OK)) {
        int walked = walk_next(r, check_all ? WALK_CHECK_ALL : 0);
        if (walked != WALK_BLOCK) {
            int code = walked == WALK_DAMAGED && !walk_only ? handle_huge_entry(run, first_entry) : EXTRACT_OK;
            if (result == EXTRACT_OK)
                result = code;
            if (sink->walk_end)
                sink->walk_end(sink->context, r, walked);
            break;
        }
        if (sink->block)
            sink->block(sink->context, r);
        if (r->block_header.head_type != BLOCK_FILE) {
            // Sub-blocks and every other kind are passed over with their data.
            if (check_all && r->header_check != HEADER_SOUND && sink->damaged_block)
                sink->damaged_block(sink->context, r, false);
            continue;
        }
        if (walk_only)
            continue;
        int code = handle_entry(run, first_entry);
        first_entry = false;
        if (result == EXTRACT_OK)
            result = code;
    }
    free_and_clear(&own_window);
    return result;
}
