// Decoder state, packed input, bit reader and window output.
#include <string.h>

#include "unpack/internal.h"

namespace {

// The history, tables and positions of no entry at all.
void clear_state(Decoder* d) {
    uint8_t* window = d->window;
    uint32_t dirty = d->window_dirty;
    memset(d, 0, sizeof *d);
    d->window = window;
    d->window_dirty = dirty;
}

void clear_window(Decoder* d) {
    if (d->window && d->window_dirty)
        memset(d->window, 0, d->window_dirty);
    d->window_dirty = 0;
}

void write_output(Decoder* d, const uint8_t* data, uint32_t count) {
    if (count > d->out_left)
        count = d->out_left;
    d->out_left -= count;
    if (count && d->output.write)
        d->output.write(d->output.context, data, count);
}

}  // namespace

void decoder_init(Decoder* d, uint8_t* window) {
    d->window = window;
    d->window_dirty = WINDOW_SIZE;  // whatever the caller's buffer held
    decoder_reset(d);
}

void decoder_reset(Decoder* d) {
    clear_window(d);
    clear_state(d);
}

void start_entry(Decoder* d, const PackedInput* input, const DecodedOutput* output, uint32_t unp_size, int solid) {
    d->input = *input;
    d->input_used = 0;
    d->pack_left = input->size;
    d->input_ended = 0;
    d->in_memory = nullptr;
    d->output = *output;
    d->out_left = unp_size;
    d->bit_pos = 0;
    d->byte_pos = 0;
    if (solid)
        return;
    memset(d->dist_history, 0, sizeof d->dist_history);
    d->history_count = 0;
    d->prev_length = 0;
    d->prev_dist = 0;
    clear_window(d);
    memset(d->saved_lengths, 0, sizeof d->saved_lengths);
    d->flushed_pos = 0;
    d->window_pos = 0;
    d->stream_status = DECODE_DONE;
}

namespace {

// How many of COUNT packed bytes a read may take: never past the entry's size, none once the input has ended.
uint32_t packed_due(const Decoder* d, uint32_t count) {
    if (d->input_ended)
        return 0;
    return count < d->pack_left ? count : d->pack_left;
}

// Counts TOTAL bytes taken of the COUNT a read asked for: fewer ends the input for good.
void count_taken(Decoder* d, uint32_t count, uint32_t total) {
    d->pack_left -= total;
    if (total < count)
        d->input_ended = 1;
}

}  // namespace

uint32_t read_packed(Decoder* d, uint8_t* dest, uint32_t count) {
    const uint32_t want = packed_due(d, count);
    uint32_t total = 0;
    if (d->input.data) {
        memcpy(dest, d->input.data + d->input_used, want);
        d->input_used += want;
        total = want;
    } else if (d->input.read) {
        // A read that delivers nothing ends the input: a truncated archive gives what it has, no retry.
        while (total < want) {
            uint32_t got = d->input.read(d->input.context, dest + total, want - total);
            if (got == 0 || got > want - total)
                break;
            total += got;
        }
    }
    count_taken(d, count, total);
    return total;
}

namespace {

// A fill of memory input: the same bytes, counts and positions a copying fill gives, read in place while
// the fill and IN_BUF_PAD more bytes lie inside the input (so that no load looks past it), else copied
// into in_buf with zeros after them.
void refill_from_memory(Decoder* d, int first_fill) {
    const uint32_t start = first_fill ? 0 : d->fill_start + (IN_BUF_SIZE - IN_CARRY);
    const uint32_t asked = first_fill ? IN_BUF_SIZE : IN_BUF_SIZE - IN_CARRY;
    const uint32_t got = packed_due(d, asked);  // what a copying fill would read: the bytes after the carried ones
    d->input_used += got;
    count_taken(d, asked, got);
    const uint32_t size = d->input.size;
    const uint32_t valid = start >= size ? 0 : size - start < IN_BUF_SIZE ? size - start : (uint32_t)IN_BUF_SIZE;
    d->fill_start = start;
    if (start < size && size - start >= IN_BUF_SIZE + IN_BUF_PAD) {
        d->in_memory = d->input.data + start;
    } else {
        d->in_memory = nullptr;
        if (valid)
            memcpy(d->in_buf, d->input.data + start, valid);
        memset(d->in_buf + valid, 0, IN_BUF_SIZE - valid);
    }
    d->in_valid = valid;
    if (first_fill) {
        d->byte_pos = 0;
        d->in_avail = (int32_t)got;
    } else {
        d->byte_pos &= IN_CARRY - 1;
        d->in_avail = got > 0 ? (int32_t)(got + IN_CARRY) : (int32_t)d->byte_pos;
    }
}

}  // namespace

void refill_input(Decoder* d, int first_fill) {
    if (d->input.data) {
        refill_from_memory(d, first_fill);
        return;
    }
    d->in_memory = nullptr;
    if (first_fill) {
        uint32_t got = read_packed(d, d->in_buf, IN_BUF_SIZE);
        memset(d->in_buf + got, 0, IN_BUF_SIZE - got);
        d->in_avail = (int32_t)got;
        d->in_valid = got;
        d->byte_pos = 0;
        return;
    }
    // Callers refill only past byte 8162, so the reader's byte is among the carried ones.
    memmove(d->in_buf, d->in_buf + IN_BUF_SIZE - IN_CARRY, IN_CARRY);
    uint32_t carried = d->in_valid > IN_BUF_SIZE - IN_CARRY ? d->in_valid - (IN_BUF_SIZE - IN_CARRY) : 0;
    d->byte_pos &= IN_CARRY - 1;
    uint32_t got = read_packed(d, d->in_buf + IN_CARRY, IN_BUF_SIZE - IN_CARRY);
    memset(d->in_buf + IN_CARRY + got, 0, IN_BUF_SIZE - IN_CARRY - got);
    d->in_avail = got > 0 ? (int32_t)(got + IN_CARRY) : (int32_t)d->byte_pos;
    d->in_valid = got > 0 ? got + IN_CARRY : carried;
}

bool past_input(const Decoder* d) {
    return d->byte_pos * 8 + d->bit_pos > d->in_valid * 8;
}

void flush_window(Decoder* d) {
    if (d->window_pos < d->flushed_pos) {
        write_output(d, d->window + d->flushed_pos, WINDOW_SIZE - d->flushed_pos);
        write_output(d, d->window, d->window_pos);
        d->window_dirty = WINDOW_SIZE;
    } else {
        write_output(d, d->window + d->flushed_pos, d->window_pos - d->flushed_pos);
        if (d->window_pos > d->window_dirty)
            d->window_dirty = d->window_pos;
    }
    d->flushed_pos = d->window_pos;
}
