// Heap blocks: zero-filled or none, freed through the pointer variable, which is then cleared.
#pragma once
#include <stdint.h>

// A zero-filled heap block, or null.
void* alloc_zeroed(uint32_t size);
// Frees the block the variable points to, if any, and sets the variable to null.
void free_and_clear(void** block);
template <typename T> inline void free_and_clear(T** block) {
    void* p = *block;
    free_and_clear(&p);
    *block = nullptr;
}
