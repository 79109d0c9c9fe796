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

// A fast entry. Its low five bits count the input bits the code takes together with its extra bits, so the
// reader shifts by the entry itself (the processor uses the low six bits of a shift count; bit 5 stays 0).
enum {
    ENTRY_BITS_MASK = 31,            // code length + extra bits (at most 15 + 16); 0: the code is longer
    ENTRY_EXTRA_SHIFT = 6,           // 5 bits: 0..16 extra bits
    ENTRY_EXTRA_MASK = 31,
    ENTRY_LITERAL = 1 << 11,         // main alphabet: value is the byte
    ENTRY_LENGTH = 1 << 12,          // main alphabet: value is the match length before its extra bits
    ENTRY_MAIN_VALUE_SHIFT = 13,     // main alphabet: symbol, byte, or length base + 3
    ENTRY_VALUE_SHIFT = 11,          // other alphabets: symbol, distance base + 1, or repeat length base + 2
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

// The entry of SYMBOL of ALPHABET, with only its extra bits in the bit count: the caller adds the code length.
inline uint32_t symbol_entry(uint32_t alphabet, uint32_t symbol) {
    switch (alphabet) {
    case ALPHABET_MAIN:
        if (symbol < SYM_LITERAL_END)
            return symbol << ENTRY_MAIN_VALUE_SHIFT | ENTRY_LITERAL;
        if (symbol >= SYM_LENGTH_FIRST) {
            uint32_t j = symbol - SYM_LENGTH_FIRST;
            return (uint32_t)(kLengthBase[j] + 3) << ENTRY_MAIN_VALUE_SHIFT | ENTRY_LENGTH |
                   (uint32_t)kLengthBits[j] << ENTRY_EXTRA_SHIFT | kLengthBits[j];
        }
        return symbol << ENTRY_MAIN_VALUE_SHIFT;
    case ALPHABET_DIST:
        return (kDistBase[symbol] + 1) << ENTRY_VALUE_SHIFT | (uint32_t)kDistBits[symbol] << ENTRY_EXTRA_SHIFT |
               kDistBits[symbol];
    case ALPHABET_REP:
        return (uint32_t)(kLengthBase[symbol] + 2) << ENTRY_VALUE_SHIFT |
               (uint32_t)kLengthBits[symbol] << ENTRY_EXTRA_SHIFT | kLengthBits[symbol];
    default:
        return symbol << ENTRY_VALUE_SHIFT;
    }
}
