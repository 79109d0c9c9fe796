// SipHash-2-4: a 64-bit tag of a message under a 128-bit secret key, which nobody without the key can
// forge. The setup's journal lines carry one, so that the setup acts only on lines it wrote itself.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum { KEYED_HASH_KEY_SIZE = 16 };

uint64_t keyed_hash(const uint8_t key[KEYED_HASH_KEY_SIZE], const void* message, size_t size);
