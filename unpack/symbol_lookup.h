// Symbol lookup shared by decode_symbol and the LZ loop's inlined bit reader.
#pragma once
#include <stdint.h>
#include "unpack/code_table.h"

// The code length for the left-justified bits B: the smallest L in 1..14 with B below limit[L], else 15.
// The limits never decrease, so four comparisons in a fixed tree find it.
inline uint32_t code_length(const uint32_t* limit, uint32_t b) {
    if (b < limit[8]) {
        if (b < limit[4])
            return b < limit[2] ? (b < limit[1] ? 1 : 2) : (b < limit[3] ? 3 : 4);
        return b < limit[6] ? (b < limit[5] ? 5 : 6) : (b < limit[7] ? 7 : 8);
    }
    if (b < limit[12])
        return b < limit[10] ? (b < limit[9] ? 9 : 10) : (b < limit[11] ? 11 : 12);
    return b < limit[14] ? (b < limit[13] ? 13 : 14) : 15;
}

// Code length and symbol for the 16 peeked bits v by the canonical limits. Any limits give an answer:
// incomplete and oversubscribed codes decode too, an index past the alphabet gives symbols[0].
inline uint32_t lookup_by_limits(const CodeTable* table, uint32_t v, uint32_t* length) {
    uint32_t b = v & 0xFFFE;  // bit 0 takes part in no comparison
    uint32_t len = code_length(table->limit, b);
    uint32_t index = ((b - table->limit[len - 1]) >> (16 - len)) + table->first_index[len];
    if (index >= table->symbol_count)
        index = 0;
    *length = len;
    return table->symbols[index];
}

// The same answer, from the fast table when the code is short and the table's entries hold symbols. Limits
// of lengths up to FAST_BITS are multiples of 2^(16 - FAST_BITS) (or the 0xFFFF cap, which no even b
// reaches), so the first FAST_BITS bits decide both the length and the index of such a code.
inline uint32_t lookup_symbol(const CodeTable* table, uint32_t v, uint32_t* length) {
    uint32_t entry = table->fast[v >> (16 - FAST_BITS)];
    if ((entry & ENTRY_BITS_MASK) && table->alphabet == ALPHABET_PLAIN) {
        *length = entry & ENTRY_BITS_MASK;  // a plain symbol has no extra bits
        return entry >> ENTRY_VALUE_SHIFT;
    }
    return lookup_by_limits(table, v, length);
}
