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
// The same block function for a key used on many blocks: md5_step_sums
// adds each step's word and constant once, md5_transform_sums takes them.
void md5_step_sums(u32 *sums, const u32 *in);
void md5_transform_sums(u32 *hash, const u32 *sums);
// One 64-byte block read as big-endian words; `array` (16 words) receives
// those words for the caller to wipe.
void sha_transform(u32 *digest, const char *data, u32 *array);
// One block of 16 message words, already in processor order.
void sha1_block_words(u32 *digest, const u32 *in);
void sha1_state_init(u32 *digest);
// Three rounds of MD4 over 8 words; returns the new second buffer word.
u32 half_md4_transform(u32 buf[4], const u32 in[8]);
}

#define MD5_STEPS 64

// The message word and the constant of each MD5 step, in step order.
static constexpr u8 md5_word_order[MD5_STEPS] = {
	0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
	1, 6, 11, 0, 5, 10, 15, 4, 9, 14, 3, 8, 13, 2, 7, 12,
	5, 8, 11, 14, 1, 4, 7, 10, 13, 0, 3, 6, 9, 12, 15, 2,
	0, 7, 14, 5, 12, 3, 10, 1, 8, 15, 6, 13, 4, 11, 2, 9};
static constexpr u32 md5_step_constants[MD5_STEPS] = {
	0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
	0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
	0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
	0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
	0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
	0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
	0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
	0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
