/*
 * Allocates zero-filled heap blocks, and frees a block through its pointer variable, then clears
 * that variable.
 */
#include "unpack/memory.h"

#include <stdlib.h>
#include <string.h>

void* alloc_zeroed(uint32_t size) {
    // A zero size still asks for one byte, so a successful call gives a non-null block.
    void* block = malloc(size ? size : 1);
    if (block)
        memset(block, 0, size);
    return block;
}

void free_and_clear(void** block) {
    if (*block)
        free(*block);
    *block = nullptr;
}
