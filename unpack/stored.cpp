// Stored entries: packed bytes go to the output as they are.
#include "unpack/decoder.h"

namespace {

void write_some(const DecodedOutput* output, const uint8_t* data, uint32_t count) {
    if (count && output->write)
        output->write(output->context, data, count);
}

}  // namespace

int copy_stored(const PackedInput* input, const DecodedOutput* output, uint32_t unp_size, uint8_t* buffer,
                uint32_t buffer_size) {
    uint32_t written = 0;
    if (input->data) {
        written = input->size < unp_size ? input->size : unp_size;
        write_some(output, input->data, written);
    } else if (input->read && buffer && buffer_size) {
        // Read every packed byte of the entry, write at most unp_size of them.
        uint32_t left = input->size;
        while (left > 0) {
            uint32_t want = left < buffer_size ? left : buffer_size;
            uint32_t got = input->read(input->context, buffer, want);
            if (got == 0 || got > want)
                break;  // a truncated archive: what came is all there is
            left -= got;
            uint32_t put = unp_size - written < got ? unp_size - written : got;
            write_some(output, buffer, put);
            written += put;
        }
    }
    return written < unp_size ? DECODE_NEEDS_INPUT : DECODE_DONE;
}
