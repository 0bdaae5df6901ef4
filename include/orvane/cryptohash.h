// include/orvane/cryptohash.h: the compression functions of MD5, SHA-1 and
// the reduced MD4; callers do the padding and byte order of the stream.
#pragma once
#include <orvane/types.h>

#define MD5_HASH_WORDS 4
#define MD5_BLOCK_WORDS 16
#define SHA_DIGEST_WORDS 5
#define SHA_WORKSPACE_WORDS 16

extern "C" {
// One block of 16 message words, already in processor order.
void md5_transform(u32 *hash, const u32 *in);
// One 64-byte block read as big-endian words; `array` (16 words) receives
// those words for the caller to wipe.
void sha_transform(u32 *digest, const char *data, u32 *array);
// One block of 16 message words, already in processor order.
void sha1_block_words(u32 *digest, const u32 *in);
void sha1_state_init(u32 *digest);
// Three rounds of MD4 over 8 words; returns the new second buffer word.
u32 half_md4_transform(u32 buf[4], const u32 in[8]);
}
