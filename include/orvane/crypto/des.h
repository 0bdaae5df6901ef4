// include/orvane/crypto/des.h: DES and triple DES (EDE) as single-block ciphers.
#pragma once
#include <orvane/types.h>

#define DES_KEY_SIZE 8
#define DES_EXPKEY_WORDS 32
#define DES_BLOCK_SIZE 8

#define DES3_EDE_KEY_SIZE (3 * DES_KEY_SIZE)
#define DES3_EDE_EXPKEY_WORDS (3 * DES_EXPKEY_WORDS)
#define DES3_EDE_BLOCK_SIZE DES_BLOCK_SIZE

extern "C" {
// Expands an 8-byte key into the 16 round subkeys (two words per round).
// Returns 0 when the key is one of the 4 weak or 12 semi-weak keys, non-zero
// otherwise; the expansion is written either way.
int des_ekey(u32 *pe, const u8 *k);
}
