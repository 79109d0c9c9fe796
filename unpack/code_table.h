// Canonical Huffman decode table of one alphabet.
#pragma once
#include <stdint.h>
#include "unpack/format.h"

// What a table's fast entries carry besides the code length: the symbol itself, or for the LZ alphabets
// what the LZ loop needs next (a literal byte, a length or distance base with its extra-bit count).
enum CodeAlphabet {
    ALPHABET_PLAIN = 0,
    ALPHABET_MAIN,
    ALPHABET_DIST,
    ALPHABET_REP,
};

// A fast entry: code length (0: the code is longer than FAST_BITS), extra-bit count, kind, value.
enum {
    ENTRY_CODE_LENGTH = 15,
    ENTRY_EXTRA_SHIFT = 4,           // 5 bits: 0..16 extra bits
    ENTRY_EXTRA_MASK = 31,
    ENTRY_LITERAL = 1 << 9,          // main alphabet: value is the byte
    ENTRY_LENGTH = 1 << 10,          // main alphabet: value is the match length before its extra bits
    ENTRY_VALUE_SHIFT = 11,          // symbol, byte, length base + 3, distance base + 1, or repeat length base + 2
};

// How many input bits index the fast table of ALPHABET.
inline uint32_t fast_bits_of(uint32_t alphabet) {
    return alphabet == ALPHABET_DIST || alphabet == ALPHABET_REP ? FAST_BITS_DIST_REP : FAST_BITS;
}

struct CodeTable {
    uint32_t symbol_count;
    uint32_t alphabet;           // a CodeAlphabet
    uint32_t limit[16];          // left-justified 16-bit bound of codes of length <= L, capped at 0xFFFF
    uint32_t first_index[16];    // index in symbols where the codes of length L begin
    uint32_t symbols[MAIN_SYMBOLS];  // large enough for every alphabet (298 is the largest)
    // Lookup by the next fast_bits_of(alphabet) input bits: an entry as above, or 0 when the code is longer.
    uint32_t fast[1 << FAST_BITS];
};

// The entry of SYMBOL of ALPHABET, code length left out.
inline uint32_t symbol_entry(uint32_t alphabet, uint32_t symbol) {
    switch (alphabet) {
    case ALPHABET_MAIN:
        if (symbol < SYM_LITERAL_END)
            return symbol << ENTRY_VALUE_SHIFT | ENTRY_LITERAL;
        if (symbol >= SYM_LENGTH_FIRST) {
            uint32_t j = symbol - SYM_LENGTH_FIRST;
            return (uint32_t)(kLengthBase[j] + 3) << ENTRY_VALUE_SHIFT | ENTRY_LENGTH |
                   (uint32_t)kLengthBits[j] << ENTRY_EXTRA_SHIFT;
        }
        return symbol << ENTRY_VALUE_SHIFT;
    case ALPHABET_DIST:
        return (kDistBase[symbol] + 1) << ENTRY_VALUE_SHIFT | (uint32_t)kDistBits[symbol] << ENTRY_EXTRA_SHIFT;
    case ALPHABET_REP:
        return (uint32_t)(kLengthBase[symbol] + 2) << ENTRY_VALUE_SHIFT |
               (uint32_t)kLengthBits[symbol] << ENTRY_EXTRA_SHIFT;
    default:
        return symbol << ENTRY_VALUE_SHIFT;
    }
}
