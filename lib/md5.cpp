// lib/md5.cpp: the MD5 compression function.
#include <orvane/cryptohash.h>
#include <orvane/bitops.h>
#include <orvane/export.h>

// Mixes one 64-byte block into a four-word MD5 state in 64 steps, as four rounds of 16 that use F1
// to F4 in turn. md5_transform takes the block itself and adds each step's constant as it goes.
// md5_step_sums does those additions ahead of time and md5_transform_sums runs the steps on its
// result, which pays off when one block is applied to many states. Padding, the initial state and
// the byte order of the words are left to the caller, and nothing is kept between calls.
static constexpr u32 F1(u32 x, u32 y, u32 z) { return z ^ (x & (y ^ z)); }
// F1 picks y where x has a 1 bit and z where it has a 0. With the arguments turned, z does the
// choosing: x where z is 1, y where it is 0.
static constexpr u32 F2(u32 x, u32 y, u32 z) { return F1(z, x, y); }
static constexpr u32 F3(u32 x, u32 y, u32 z) { return x ^ y ^ z; }
static constexpr u32 F4(u32 x, u32 y, u32 z) { return y ^ (x | ~z); }

// The order matters: w is summed, then rotated, and x is added only after the rotation, which does
// not distribute over addition. w and x are expanded more than once, so pass plain variables.
#define MD5STEP(f, w, x, y, z, in, s) (w += f(x, y, z) + (in), w = rol32(w, s) + x)

// hash is four words updated in place and in is the sixteen words of the block. The words are used
// as values without byte swapping, so a big-endian caller has to convert the block from little
// endian first.
extern "C" void md5_transform(u32 *hash, const u32 *in)
{
	// Working copies, as the words in hash must stay intact until they are added back at the end.
	u32 a = hash[0], b = hash[1], c = hash[2], d = hash[3];

	// The variables change roles instead of being shifted: each call writes the one named first,
	// and after four calls the names line up again. From the usual MD5 start state with in[0] = 0,
	// F1 gives 0x98badcfe, the sum is 0xd76aa477, rotating by 7 gives 0xb5523beb, and adding b
	// leaves a = 0xa51fe774.
	MD5STEP(F1, a, b, c, d, in[0] + 0xd76aa478, 7);
	MD5STEP(F1, d, a, b, c, in[1] + 0xe8c7b756, 12);
	MD5STEP(F1, c, d, a, b, in[2] + 0x242070db, 17);
	MD5STEP(F1, b, c, d, a, in[3] + 0xc1bdceee, 22);
	MD5STEP(F1, a, b, c, d, in[4] + 0xf57c0faf, 7);
	MD5STEP(F1, d, a, b, c, in[5] + 0x4787c62a, 12);
	MD5STEP(F1, c, d, a, b, in[6] + 0xa8304613, 17);
	MD5STEP(F1, b, c, d, a, in[7] + 0xfd469501, 22);
	MD5STEP(F1, a, b, c, d, in[8] + 0x698098d8, 7);
	MD5STEP(F1, d, a, b, c, in[9] + 0x8b44f7af, 12);
	MD5STEP(F1, c, d, a, b, in[10] + 0xffff5bb1, 17);
	MD5STEP(F1, b, c, d, a, in[11] + 0x895cd7be, 22);
	MD5STEP(F1, a, b, c, d, in[12] + 0x6b901122, 7);
	MD5STEP(F1, d, a, b, c, in[13] + 0xfd987193, 12);
	MD5STEP(F1, c, d, a, b, in[14] + 0xa679438e, 17);
	MD5STEP(F1, b, c, d, a, in[15] + 0x49b40821, 22);

	// The second round takes the words in steps of five from word 1, modulo 16: 1, 6, 11, 0 and so
	// on, still using each word once.
	MD5STEP(F2, a, b, c, d, in[1] + 0xf61e2562, 5);
	MD5STEP(F2, d, a, b, c, in[6] + 0xc040b340, 9);
	MD5STEP(F2, c, d, a, b, in[11] + 0x265e5a51, 14);
	MD5STEP(F2, b, c, d, a, in[0] + 0xe9b6c7aa, 20);
	MD5STEP(F2, a, b, c, d, in[5] + 0xd62f105d, 5);
	MD5STEP(F2, d, a, b, c, in[10] + 0x02441453, 9);
	MD5STEP(F2, c, d, a, b, in[15] + 0xd8a1e681, 14);
	MD5STEP(F2, b, c, d, a, in[4] + 0xe7d3fbc8, 20);
	MD5STEP(F2, a, b, c, d, in[9] + 0x21e1cde6, 5);
	MD5STEP(F2, d, a, b, c, in[14] + 0xc33707d6, 9);
	MD5STEP(F2, c, d, a, b, in[3] + 0xf4d50d87, 14);
	MD5STEP(F2, b, c, d, a, in[8] + 0x455a14ed, 20);
	MD5STEP(F2, a, b, c, d, in[13] + 0xa9e3e905, 5);
	MD5STEP(F2, d, a, b, c, in[2] + 0xfcefa3f8, 9);
	MD5STEP(F2, c, d, a, b, in[7] + 0x676f02d9, 14);
	MD5STEP(F2, b, c, d, a, in[12] + 0x8d2a4c8a, 20);

	// Steps of three from word 5, modulo 16: 5, 8, 11, 14, 1.
	MD5STEP(F3, a, b, c, d, in[5] + 0xfffa3942, 4);
	MD5STEP(F3, d, a, b, c, in[8] + 0x8771f681, 11);
	MD5STEP(F3, c, d, a, b, in[11] + 0x6d9d6122, 16);
	MD5STEP(F3, b, c, d, a, in[14] + 0xfde5380c, 23);
	MD5STEP(F3, a, b, c, d, in[1] + 0xa4beea44, 4);
	MD5STEP(F3, d, a, b, c, in[4] + 0x4bdecfa9, 11);
	MD5STEP(F3, c, d, a, b, in[7] + 0xf6bb4b60, 16);
	MD5STEP(F3, b, c, d, a, in[10] + 0xbebfbc70, 23);
	MD5STEP(F3, a, b, c, d, in[13] + 0x289b7ec6, 4);
	MD5STEP(F3, d, a, b, c, in[0] + 0xeaa127fa, 11);
	MD5STEP(F3, c, d, a, b, in[3] + 0xd4ef3085, 16);
	MD5STEP(F3, b, c, d, a, in[6] + 0x04881d05, 23);
	MD5STEP(F3, a, b, c, d, in[9] + 0xd9d4d039, 4);
	MD5STEP(F3, d, a, b, c, in[12] + 0xe6db99e5, 11);
	MD5STEP(F3, c, d, a, b, in[15] + 0x1fa27cf8, 16);
	MD5STEP(F3, b, c, d, a, in[2] + 0xc4ac5665, 23);

	// Steps of seven from word 0, modulo 16: 0, 7, 14, 5.
	MD5STEP(F4, a, b, c, d, in[0] + 0xf4292244, 6);
	MD5STEP(F4, d, a, b, c, in[7] + 0x432aff97, 10);
	MD5STEP(F4, c, d, a, b, in[14] + 0xab9423a7, 15);
	MD5STEP(F4, b, c, d, a, in[5] + 0xfc93a039, 21);
	MD5STEP(F4, a, b, c, d, in[12] + 0x655b59c3, 6);
	MD5STEP(F4, d, a, b, c, in[3] + 0x8f0ccc92, 10);
	MD5STEP(F4, c, d, a, b, in[10] + 0xffeff47d, 15);
	MD5STEP(F4, b, c, d, a, in[1] + 0x85845dd1, 21);
	MD5STEP(F4, a, b, c, d, in[8] + 0x6fa87e4f, 6);
	MD5STEP(F4, d, a, b, c, in[15] + 0xfe2ce6e0, 10);
	MD5STEP(F4, c, d, a, b, in[6] + 0xa3014314, 15);
	MD5STEP(F4, b, c, d, a, in[13] + 0x4e0811a1, 21);
	MD5STEP(F4, a, b, c, d, in[4] + 0xf7537e82, 6);
	MD5STEP(F4, d, a, b, c, in[11] + 0xbd3af235, 10);
	MD5STEP(F4, c, d, a, b, in[2] + 0x2ad7d2bb, 15);
	MD5STEP(F4, b, c, d, a, in[9] + 0xeb86d391, 21);

	// Adding the starting state, modulo 2^32, is what stops the function from being run backwards;
	// the steps alone could be undone one by one with the block at hand.
	hash[0] += a;
	hash[1] += b;
	hash[2] += c;
	hash[3] += d;
}
EXPORT_SYMBOL(md5_transform);

// A key used for many blocks has its words and the step constants added
// once: each step then takes one sum instead of a word and a constant.
extern "C" void md5_step_sums(u32 *sums, const u32 *in)
{
	// Step i of md5_transform_sums reads sums[i], so both tables must follow the order of the
	// literals in md5_transform: sums[16] has to be in[1] + 0xf61e2562.
	for (int i = 0; i < MD5_STEPS; i++)
		sums[i] = in[md5_word_order[i]] + md5_step_constants[i];
}
EXPORT_SYMBOL(md5_step_sums);

// Leaves sums unchanged, so one set serves any number of states, but it must be rebuilt when the
// block changes.
extern "C" void md5_transform_sums(u32 *hash, const u32 *sums)
{
	u32 a = hash[0], b = hash[1], c = hash[2], d = hash[3];

	// The index counts straight up through all four rounds, since the word order is already built
	// into sums.
	MD5STEP(F1, a, b, c, d, sums[0], 7);
	MD5STEP(F1, d, a, b, c, sums[1], 12);
	MD5STEP(F1, c, d, a, b, sums[2], 17);
	MD5STEP(F1, b, c, d, a, sums[3], 22);
	MD5STEP(F1, a, b, c, d, sums[4], 7);
	MD5STEP(F1, d, a, b, c, sums[5], 12);
	MD5STEP(F1, c, d, a, b, sums[6], 17);
	MD5STEP(F1, b, c, d, a, sums[7], 22);
	MD5STEP(F1, a, b, c, d, sums[8], 7);
	MD5STEP(F1, d, a, b, c, sums[9], 12);
	MD5STEP(F1, c, d, a, b, sums[10], 17);
	MD5STEP(F1, b, c, d, a, sums[11], 22);
	MD5STEP(F1, a, b, c, d, sums[12], 7);
	MD5STEP(F1, d, a, b, c, sums[13], 12);
	MD5STEP(F1, c, d, a, b, sums[14], 17);
	MD5STEP(F1, b, c, d, a, sums[15], 22);

	MD5STEP(F2, a, b, c, d, sums[16], 5);
	MD5STEP(F2, d, a, b, c, sums[17], 9);
	MD5STEP(F2, c, d, a, b, sums[18], 14);
	MD5STEP(F2, b, c, d, a, sums[19], 20);
	MD5STEP(F2, a, b, c, d, sums[20], 5);
	MD5STEP(F2, d, a, b, c, sums[21], 9);
	MD5STEP(F2, c, d, a, b, sums[22], 14);
	MD5STEP(F2, b, c, d, a, sums[23], 20);
	MD5STEP(F2, a, b, c, d, sums[24], 5);
	MD5STEP(F2, d, a, b, c, sums[25], 9);
	MD5STEP(F2, c, d, a, b, sums[26], 14);
	MD5STEP(F2, b, c, d, a, sums[27], 20);
	MD5STEP(F2, a, b, c, d, sums[28], 5);
	MD5STEP(F2, d, a, b, c, sums[29], 9);
	MD5STEP(F2, c, d, a, b, sums[30], 14);
	MD5STEP(F2, b, c, d, a, sums[31], 20);

	MD5STEP(F3, a, b, c, d, sums[32], 4);
	MD5STEP(F3, d, a, b, c, sums[33], 11);
	MD5STEP(F3, c, d, a, b, sums[34], 16);
	MD5STEP(F3, b, c, d, a, sums[35], 23);
	MD5STEP(F3, a, b, c, d, sums[36], 4);
	MD5STEP(F3, d, a, b, c, sums[37], 11);
	MD5STEP(F3, c, d, a, b, sums[38], 16);
	MD5STEP(F3, b, c, d, a, sums[39], 23);
	MD5STEP(F3, a, b, c, d, sums[40], 4);
	MD5STEP(F3, d, a, b, c, sums[41], 11);
	MD5STEP(F3, c, d, a, b, sums[42], 16);
	MD5STEP(F3, b, c, d, a, sums[43], 23);
	MD5STEP(F3, a, b, c, d, sums[44], 4);
	MD5STEP(F3, d, a, b, c, sums[45], 11);
	MD5STEP(F3, c, d, a, b, sums[46], 16);
	MD5STEP(F3, b, c, d, a, sums[47], 23);

	MD5STEP(F4, a, b, c, d, sums[48], 6);
	MD5STEP(F4, d, a, b, c, sums[49], 10);
	MD5STEP(F4, c, d, a, b, sums[50], 15);
	MD5STEP(F4, b, c, d, a, sums[51], 21);
	MD5STEP(F4, a, b, c, d, sums[52], 6);
	MD5STEP(F4, d, a, b, c, sums[53], 10);
	MD5STEP(F4, c, d, a, b, sums[54], 15);
	MD5STEP(F4, b, c, d, a, sums[55], 21);
	MD5STEP(F4, a, b, c, d, sums[56], 6);
	MD5STEP(F4, d, a, b, c, sums[57], 10);
	MD5STEP(F4, c, d, a, b, sums[58], 15);
	MD5STEP(F4, b, c, d, a, sums[59], 21);
	MD5STEP(F4, a, b, c, d, sums[60], 6);
	MD5STEP(F4, d, a, b, c, sums[61], 10);
	MD5STEP(F4, c, d, a, b, sums[62], 15);
	MD5STEP(F4, b, c, d, a, sums[63], 21);

	// The same closing addition as in md5_transform; without it the two would disagree for the
	// same block.
	hash[0] += a;
	hash[1] += b;
	hash[2] += c;
	hash[3] += d;
}
EXPORT_SYMBOL(md5_transform_sums);
