/*
 * Computes a 64-bit tag of a message under a 16-byte key. Both key halves are mixed into four
 * state words, each whole 8-byte word of the message is absorbed with two rounds, and the leftover
 * bytes with the length make one last word. Four more rounds then fold the state into the result.
 */
#include "system/keyed_hash.h"

namespace {

uint64_t rotate(uint64_t x, int bits) {
    return (x << bits) | (x >> (64 - bits));
}

// Little-endian whatever the machine's order: bytes 01 02 … 08 give 0x0807060504030201.
uint64_t read64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

struct State {
    uint64_t v0, v1, v2, v3;
};

void round(State* s) {
    s->v0 += s->v1;
    s->v1 = rotate(s->v1, 13);
    s->v1 ^= s->v0;
    s->v0 = rotate(s->v0, 32);
    s->v2 += s->v3;
    s->v3 = rotate(s->v3, 16);
    s->v3 ^= s->v2;
    s->v0 += s->v3;
    s->v3 = rotate(s->v3, 21);
    s->v3 ^= s->v0;
    s->v2 += s->v1;
    s->v1 = rotate(s->v1, 17);
    s->v1 ^= s->v2;
    s->v2 = rotate(s->v2, 32);
}

void absorb(State* s, uint64_t word) {
    s->v3 ^= word;
    round(s);
    round(s);
    s->v0 ^= word;
}

}  // namespace

uint64_t keyed_hash(const uint8_t key[KEYED_HASH_KEY_SIZE], const void* message, size_t size) {
    const uint64_t k0 = read64(key), k1 = read64(key + 8);
    State s = {0x736f6d6570736575ull ^ k0, 0x646f72616e646f6dull ^ k1, 0x6c7967656e657261ull ^ k0,
               0x7465646279746573ull ^ k1};
    const uint8_t* m = (const uint8_t*)message;
    const size_t whole = size & ~(size_t)7;
    for (size_t i = 0; i < whole; i += 8)
        absorb(&s, read64(m + i));
    // The length's low byte fills the top byte, under the 0 to 7 leftover bytes. A 10-byte message
    // gives 0x0a in bits 56–63 and its bytes 8 and 9 in the lowest two bytes; an empty one absorbs
    // just 0.
    uint64_t last = (uint64_t)size << 56;
    for (size_t i = 0; i < (size & 7); ++i)
        last |= (uint64_t)m[whole + i] << (8 * i);
    absorb(&s, last);
    s.v2 ^= 0xff;
    for (int i = 0; i < 4; ++i)
        round(&s);
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}
