// include/orvane/bitmap.h: bitmaps of any length, as arrays of unsigned long.
// Bits at and above the length in the last word are tail bits: the
// predicates and counts ignore them, the whole-word operations (and, andnot,
// or, xor) carry them along.
#pragma once
#include <orvane/bitops.h>

// Rounds the bit count up to whole longs: with 32-bit longs, 33 bits take two words and leave 31
// tail bits. It only declares the array, so a local bitmap starts with indeterminate contents and
// needs bitmap_zero, bitmap_fill or bitmap_copy before it is read.
#define DECLARE_BITMAP(name, bits) unsigned long name[BITS_TO_LONGS(bits)]
// Mask of the valid bits of a bitmap's last word.
#define BITMAP_LAST_WORD_MASK(nbits) \
	(((nbits) % BITS_PER_LONG) ? (1UL << ((nbits) % BITS_PER_LONG)) - 1 : ~0UL)

extern "C" {
// The double-underscore functions do the work for the inline wrappers below. Their lengths are
// counted in bits, not in words or bytes.
int __bitmap_empty(const unsigned long *bitmap, int bits);
int __bitmap_full(const unsigned long *bitmap, int bits);
int __bitmap_equal(const unsigned long *bitmap1, const unsigned long *bitmap2, int bits);
int __bitmap_intersects(const unsigned long *bitmap1, const unsigned long *bitmap2, int bits);
int __bitmap_subset(const unsigned long *bitmap1, const unsigned long *bitmap2, int bits);
int __bitmap_weight(const unsigned long *bitmap, int bits);
void __bitmap_complement(unsigned long *dst, const unsigned long *src, int bits);
int __bitmap_and(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2, int bits);
int __bitmap_andnot(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2, int bits);
void __bitmap_or(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2, int bits);
void __bitmap_xor(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2, int bits);
void __bitmap_shift_left(unsigned long *dst, const unsigned long *src, int shift, int bits);
void __bitmap_shift_right(unsigned long *dst, const unsigned long *src, int shift, int bits);
// Whole 32-bit words only, into little-endian byte order.
void bitmap_copy_le(void *dst, const unsigned long *src, int nbits);

int bitmap_find_free_region(unsigned long *bitmap, int bits, int order);
[[nodiscard]] int bitmap_allocate_region(unsigned long *bitmap, int pos, int order);
void bitmap_release_region(unsigned long *bitmap, int pos, int order);

int bitmap_position_ordinal(const unsigned long *buf, int pos, int bits);
int bitmap_ordinal_position(const unsigned long *buf, int ord, int bits);
void bitmap_remap(unsigned long *dst, const unsigned long *src, const unsigned long *old, const unsigned long *nw,
		  int bits);
int bitmap_bitremap(int oldbit, const unsigned long *old, const unsigned long *nw, int bits);
void bitmap_onto(unsigned long *dst, const unsigned long *orig, const unsigned long *relmap, int bits);
void bitmap_fold(unsigned long *dst, const unsigned long *orig, int sz, int bits);

// Hexadecimal 32-bit chunks, most significant first: "ffff,00000001".
// is_user: buf is a user pointer, read through the user-access routines.
[[nodiscard]] int __bitmap_parse(const char *buf, unsigned int buflen, int is_user, unsigned long *maskp,
				 int nmaskbits);
[[nodiscard]] int bitmap_parse_user(const char __user *ubuf, unsigned int ulen, unsigned long *maskp, int nmaskbits);
// Decimal bits and ranges: "0-3,8,10-11".
int bitmap_parselist(const char *buf, unsigned long *maskp, int nmaskbits);
// The same forms printed; both return the characters stored.
int bitmap_scnprintf(char *buf, unsigned int buflen, const unsigned long *maskp, int nmaskbits);
int bitmap_scnlistprintf(char *buf, unsigned int buflen, const unsigned long *maskp, int nmaskbits);
}

// Clears by whole words, so the tail bits become zero too: with 32-bit longs, 40 bits clear 8
// bytes. A length of 0 writes nothing.
static inline void bitmap_zero(unsigned long *dst, int nbits)
{
	__builtin_memset(dst, 0, BITS_TO_LONGS(nbits) * sizeof(unsigned long));
}
// Sets the words to all ones and then trims the last one, so that the tail bits end up clear. With
// 32-bit longs, 40 bits give 0xffffffff and 0x000000ff.
static inline void bitmap_fill(unsigned long *dst, int nbits)
{
	size_t n = BITS_TO_LONGS(nbits);
	__builtin_memset(dst, 0xff, n * sizeof(unsigned long));
	// A length of 0 gives n = 0, and dst[n - 1] would then write outside the bitmap. For an exact
	// multiple of BITS_PER_LONG the mask is all ones, so the last word stays full.
	if (n)
		dst[n - 1] = BITMAP_LAST_WORD_MASK(nbits);
}
// Copies whole words, so dst also takes over the tail bits of src and loses its own.
static inline void bitmap_copy(unsigned long *dst, const unsigned long *src, int nbits)
{
	// memcpy needs separate buffers; src and dst must not overlap.
	__builtin_memcpy(dst, src, BITS_TO_LONGS(nbits) * sizeof(unsigned long));
}
static inline int bitmap_empty(const unsigned long *src, int nbits) { return __bitmap_empty(src, nbits); }
static inline int bitmap_full(const unsigned long *src, int nbits) { return __bitmap_full(src, nbits); }
static inline int bitmap_weight(const unsigned long *src, int nbits) { return __bitmap_weight(src, nbits); }
static inline int bitmap_equal(const unsigned long *a, const unsigned long *b, int nbits)
{
	return __bitmap_equal(a, b, nbits);
}
static inline int bitmap_intersects(const unsigned long *a, const unsigned long *b, int nbits)
{
	return __bitmap_intersects(a, b, nbits);
}
static inline int bitmap_subset(const unsigned long *a, const unsigned long *b, int nbits)
{
	return __bitmap_subset(a, b, nbits);
}
static inline int bitmap_and(unsigned long *dst, const unsigned long *a, const unsigned long *b, int nbits)
{
	return __bitmap_and(dst, a, b, nbits);
}
// The order of a and b matters here, unlike for the other two-source operations, and swapped
// arguments still compile.
static inline int bitmap_andnot(unsigned long *dst, const unsigned long *a, const unsigned long *b, int nbits)
{
	return __bitmap_andnot(dst, a, b, nbits);
}
static inline void bitmap_or(unsigned long *dst, const unsigned long *a, const unsigned long *b, int nbits)
{
	__bitmap_or(dst, a, b, nbits);
}
// Tail bits can survive in dst: for 8 bits, 0x101 xor 0x001 leaves 0x100, which bitmap_empty over
// 8 bits reports as empty although the raw word is not zero. Code that reads the words directly
// has to mask the last one with BITMAP_LAST_WORD_MASK.
static inline void bitmap_xor(unsigned long *dst, const unsigned long *a, const unsigned long *b, int nbits)
{
	__bitmap_xor(dst, a, b, nbits);
}
static inline void bitmap_complement(unsigned long *dst, const unsigned long *src, int nbits)
{
	__bitmap_complement(dst, src, nbits);
}
// n is the shift distance and nbits the length of the bitmap. Both are plain ints, so the compiler
// does not catch a swap.
static inline void bitmap_shift_left(unsigned long *dst, const unsigned long *src, int n, int nbits)
{
	__bitmap_shift_left(dst, src, n, nbits);
}
static inline void bitmap_shift_right(unsigned long *dst, const unsigned long *src, int n, int nbits)
{
	__bitmap_shift_right(dst, src, n, nbits);
}
// Passes is_user as 0, so buf has to be kernel memory; text behind a user pointer goes through
// bitmap_parse_user instead.
static inline int bitmap_parse(const char *buf, unsigned int buflen, unsigned long *maskp, int nmaskbits)
{
	return __bitmap_parse(buf, buflen, 0, maskp, nmaskbits);
}
