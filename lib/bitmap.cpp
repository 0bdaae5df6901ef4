// lib/bitmap.cpp: whole-bitmap operations, regions and the mappings between
// bitmaps. Word-at-a-time throughout; the tail bits of the last word are
// masked wherever a result reports on the bitmap.
#include <orvane/bitmap.h>
#include <orvane/bug.h>
#include <orvane/byteorder.h>
#include <orvane/errno.h>
#include <orvane/export.h>

// Implements bitmap operations over arrays of unsigned long, where bit n lives in word n /
// BITS_PER_LONG. The predicates hand a per-word test to any_bits, and the region calls share
// reg_apply. The mapping calls build on two inverse walks, from a bit's position to its rank among
// the set bits and back. Nothing here takes a lock, so callers that share a bitmap must serialise
// changes themselves.
static constexpr int full_words(int bits) { return bits / BITS_PER_LONG; }
static constexpr bool has_tail(int bits) { return bits % BITS_PER_LONG != 0; }

// Whether f(word of a, word of b) has a bit set below `bits` in any word:
// the tail of the last word is masked off.
template <typename F> static bool any_bits(const unsigned long *a, const unsigned long *b, int bits, F f)
{
	int k, lim = full_words(bits);
	for (k = 0; k < lim; k++)
		if (f(a[k], b[k]))
			return true;
	// After the loop k indexes the partial word, which is read only if there is one. With 32-bit
	// words and 40 bits, word 0 is tested whole and word 1 in its low 8 bits.
	return has_tail(bits) && (f(a[k], b[k]) & BITMAP_LAST_WORD_MASK(bits));
}

extern "C" {

int __bitmap_empty(const unsigned long *bitmap, int bits)
{
	return !any_bits(bitmap, bitmap, bits, [](unsigned long x, unsigned long) { return x; });
}
EXPORT_SYMBOL(__bitmap_empty);

int __bitmap_full(const unsigned long *bitmap, int bits)
{
	// Looks for a clear bit, so a bitmap of zero bits counts as full as well as empty.
	return !any_bits(bitmap, bitmap, bits, [](unsigned long x, unsigned long) { return ~x; });
}
EXPORT_SYMBOL(__bitmap_full);

int __bitmap_equal(const unsigned long *bitmap1, const unsigned long *bitmap2, int bits)
{
	return !any_bits(bitmap1, bitmap2, bits, [](unsigned long x, unsigned long y) { return x ^ y; });
}
EXPORT_SYMBOL(__bitmap_equal);

int __bitmap_intersects(const unsigned long *bitmap1, const unsigned long *bitmap2, int bits)
{
	return any_bits(bitmap1, bitmap2, bits, [](unsigned long x, unsigned long y) { return x & y; });
}
EXPORT_SYMBOL(__bitmap_intersects);

int __bitmap_subset(const unsigned long *bitmap1, const unsigned long *bitmap2, int bits)
{
	// True when bitmap1 has no bit that bitmap2 lacks; the order of the arguments matters.
	return !any_bits(bitmap1, bitmap2, bits, [](unsigned long x, unsigned long y) { return x & ~y; });
}
EXPORT_SYMBOL(__bitmap_subset);

int __bitmap_weight(const unsigned long *bitmap, int bits)
{
	int k, w = 0, lim = full_words(bits);
	for (k = 0; k < lim; k++)
		w += hweight_long(bitmap[k]);
	if (has_tail(bits))
		w += hweight_long(bitmap[k] & BITMAP_LAST_WORD_MASK(bits));
	return w;
}
EXPORT_SYMBOL(__bitmap_weight);

void __bitmap_complement(unsigned long *dst, const unsigned long *src, int bits)
{
	int k, lim = full_words(bits);
	for (k = 0; k < lim; k++)
		dst[k] = ~src[k];
	if (has_tail(bits))
		dst[k] = ~src[k] & BITMAP_LAST_WORD_MASK(bits);
}
EXPORT_SYMBOL(__bitmap_complement);

int __bitmap_and(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2, int bits)
{
	int nr = BITS_TO_LONGS(bits);
	unsigned long any = 0;
	for (int k = 0; k < nr; k++)
		any |= (dst[k] = bitmap1[k] & bitmap2[k]);
	return any != 0;
}
EXPORT_SYMBOL(__bitmap_and);

int __bitmap_andnot(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2, int bits)
{
	int nr = BITS_TO_LONGS(bits);
	unsigned long any = 0;
	for (int k = 0; k < nr; k++)
		any |= (dst[k] = bitmap1[k] & ~bitmap2[k]);
	return any != 0;
}
EXPORT_SYMBOL(__bitmap_andnot);

void __bitmap_or(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2, int bits)
{
	int nr = BITS_TO_LONGS(bits);
	for (int k = 0; k < nr; k++)
		dst[k] = bitmap1[k] | bitmap2[k];
}
EXPORT_SYMBOL(__bitmap_or);

void __bitmap_xor(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2, int bits)
{
	int nr = BITS_TO_LONGS(bits);
	for (int k = 0; k < nr; k++)
		dst[k] = bitmap1[k] ^ bitmap2[k];
}
EXPORT_SYMBOL(__bitmap_xor);

// Towards lower indices. Each destination word is written only after the
// source words it needs, which lie at or above it, so dst may be src.
void __bitmap_shift_right(unsigned long *dst, const unsigned long *src, int shift, int bits)
{
	int lim = BITS_TO_LONGS(bits);
	int off = shift / BITS_PER_LONG, rem = shift % BITS_PER_LONG;
	unsigned long mask = BITMAP_LAST_WORD_MASK(bits);
	int k;
	for (k = 0; off + k < lim; k++) {
		unsigned long upper = 0, lower;
		if (off + k + 1 < lim) {
			upper = src[off + k + 1];
			// Stray bits above the bitmap's end must be cleared before the shift, or they would
			// move down into valid positions.
			if (off + k + 1 == lim - 1)
				upper &= mask;
		}
		lower = src[off + k];
		if (off + k == lim - 1)
			lower &= mask;
		// The rem test avoids a shift by the full word width, which is undefined. With 32-bit
		// words and a shift of 4, word 0 gets its own upper 28 bits and the low 4 bits of word 1
		// on top.
		dst[k] = rem ? (lower >> rem) | (upper << (BITS_PER_LONG - rem)) : lower;
	}
	// The vacated top words are cleared; a shift beyond the whole length skips the first loop and
	// clears everything.
	for (; k < lim; k++)
		dst[k] = 0;
}
EXPORT_SYMBOL(__bitmap_shift_right);

// Towards higher indices, from the top word down, so dst may be src.
void __bitmap_shift_left(unsigned long *dst, const unsigned long *src, int shift, int bits)
{
	int lim = BITS_TO_LONGS(bits);
	int off = shift / BITS_PER_LONG, rem = shift % BITS_PER_LONG;
	int k;
	for (k = lim - 1; k >= off; k--) {
		unsigned long upper = src[k - off];
		unsigned long lower = k - off - 1 >= 0 ? src[k - off - 1] : 0;
		dst[k] = rem ? (upper << rem) | (lower >> (BITS_PER_LONG - rem)) : upper;
	}
	// Drops bits pushed past the end. The lim test keeps an empty bitmap from touching dst[-1].
	if (lim && lim - 1 >= off)
		dst[lim - 1] &= BITMAP_LAST_WORD_MASK(bits);
	// Bounded by lim, so an oversized shift clears the bitmap's own words and no more.
	for (k = min(off, lim) - 1; k >= 0; k--)
		dst[k] = 0;
}
EXPORT_SYMBOL(__bitmap_shift_left);

// The format counts 32-bit words whatever the processor's word size.
void bitmap_copy_le(void *dst, const unsigned long *src, int nbits)
{
	u8 *d = (u8 *)dst;
	for (int i = 0; i + 32 <= nbits; i += 32) {
		u32 w = (u32)(src[i / BITS_PER_LONG] >> (i % BITS_PER_LONG));
		// A swap followed by a big-endian store lays the bytes down lowest first: 0x01020304 is
		// written as 04 03 02 01.
		put_unaligned_be32(swab32(w), d);
		d += 4;
	}
}
EXPORT_SYMBOL(bitmap_copy_le);

}

// A region of 2^order bits at pos: whole words for large orders, otherwise a
// mask within one word.
enum class reg_op { isfree, alloc, release };

// Requires pos to be a multiple of 2^order, because the one mask is applied to each word and never
// carries into the next. The isfree operation returns 0 at the first busy word; the other two
// return 1.
static int reg_apply(unsigned long *bitmap, int pos, int order, reg_op op)
{
	int nbits_reg = 1 << order;
	int index = pos / BITS_PER_LONG;
	int offset = pos % BITS_PER_LONG;
	int nlongs = BITS_TO_LONGS(nbits_reg);
	int nbits_in_long = min(nbits_reg, (int)BITS_PER_LONG);
	// Built from the top bit down, so a full-word region needs no shift by the word width. For
	// order 2 at pos 36 with 32-bit words, 8 becomes 8 + 7 = 15, then 0xf0 in word 1.
	unsigned long mask = 1UL << (nbits_in_long - 1);
	mask += mask - 1;
	mask <<= offset;
	for (int i = 0; i < nlongs; i++) {
		switch (op) {
		case reg_op::isfree:
			if (bitmap[index + i] & mask)
				return 0;
			break;
		case reg_op::alloc:
			bitmap[index + i] |= mask;
			break;
		case reg_op::release:
			bitmap[index + i] &= ~mask;
			break;
		}
	}
	return 1;
}

extern "C" {

int bitmap_find_free_region(unsigned long *bitmap, int bits, int order)
{
	// Stepping by the region size keeps each candidate aligned as reg_apply needs; order 2 tries
	// 0, 4, 8 and so on, and the first free one wins.
	for (int pos = 0; pos + (1 << order) <= bits; pos += 1 << order) {
		if (!reg_apply(bitmap, pos, order, reg_op::isfree))
			continue;
		reg_apply(bitmap, pos, order, reg_op::alloc);
		return pos;
	}
	return -ENOMEM;
}
EXPORT_SYMBOL(bitmap_find_free_region);

int bitmap_allocate_region(unsigned long *bitmap, int pos, int order)
{
	// The whole region is checked before any bit is set, so a failure leaves the bitmap unchanged.
	if (!reg_apply(bitmap, pos, order, reg_op::isfree))
		return -EBUSY;
	reg_apply(bitmap, pos, order, reg_op::alloc);
	return 0;
}
EXPORT_SYMBOL(bitmap_allocate_region);

void bitmap_release_region(unsigned long *bitmap, int pos, int order)
{
	reg_apply(bitmap, pos, order, reg_op::release);
}
EXPORT_SYMBOL(bitmap_release_region);

// Counts the set bits below pos by walking them. With bits 4, 7 and 9 set, pos 7 gives 1; a clear
// or out-of-range pos gives -1.
int bitmap_position_ordinal(const unsigned long *buf, int pos, int bits)
{
	if (pos < 0 || pos >= bits || !test_bit(pos, buf))
		return -1;
	int ord = 0;
	unsigned long i = find_first_bit(buf, bits);
	while (i < (unsigned long)pos) {
		i = find_next_bit(buf, bits, i + 1);
		ord++;
	}
	// The bit is set, so the walk must land on it.
	BUG_ON(i != (unsigned long)pos);
	return ord;
}
EXPORT_SYMBOL(bitmap_position_ordinal);

// The inverse walk: with bits 4, 7 and 9 set, ord 2 gives 9. Too large an ord gives 0, which looks
// the same as a real answer of bit 0.
int bitmap_ordinal_position(const unsigned long *buf, int ord, int bits)
{
	if (ord < 0 || ord >= bits)
		return 0;
	unsigned long i;
	for (i = find_first_bit(buf, bits); i < (unsigned long)bits && ord > 0; i = find_next_bit(buf, bits, i + 1))
		ord--;
	return i < (unsigned long)bits && ord == 0 ? (int)i : 0;
}
EXPORT_SYMBOL(bitmap_ordinal_position);

int bitmap_bitremap(int oldbit, const unsigned long *old, const unsigned long *nw, int bits)
{
	int w = __bitmap_weight(nw, bits);
	int n = bitmap_position_ordinal(old, oldbit, bits);
	// A bit outside old maps to itself, and so does any bit when nw is empty, which also keeps the
	// modulo below from dividing by zero.
	if (n < 0 || w == 0)
		return oldbit;
	// The rank wraps when nw has fewer bits: with old {1,3,5} and nw {8,9}, bit 5 has rank 2, 2 %
	// 2 = 0, and it lands on 8.
	return bitmap_ordinal_position(nw, n % w, bits);
}
EXPORT_SYMBOL(bitmap_bitremap);

void bitmap_remap(unsigned long *dst, const unsigned long *src, const unsigned long *old, const unsigned long *nw,
		  int bits)
{
	if (dst == src)
		return;
	// dst is cleared before old and nw are read, so it must not be either of them.
	bitmap_zero(dst, bits);
	unsigned long p;
	for_each_set_bit(p, src, (unsigned long)bits)
		__set_bit(bitmap_bitremap((int)p, old, nw, bits), dst);
}
EXPORT_SYMBOL(bitmap_remap);

void bitmap_onto(unsigned long *dst, const unsigned long *orig, const unsigned long *relmap, int bits)
{
	if (dst == orig)
		return;
	bitmap_zero(dst, bits);
	unsigned long m = 0, n;
	for_each_set_bit(n, relmap, (unsigned long)bits) {
		// m is the rank of n within relmap. With relmap {2,5,7} and orig {0,2}, dst becomes {2,7};
		// orig bits at or beyond relmap's weight are dropped.
		if (test_bit(m, orig))
			__set_bit(n, dst);
		m++;
	}
}
EXPORT_SYMBOL(bitmap_onto);

void bitmap_fold(unsigned long *dst, const unsigned long *orig, int sz, int bits)
{
	if (dst == orig)
		return;
	bitmap_zero(dst, bits);
	unsigned long p;
	for_each_set_bit(p, orig, (unsigned long)bits)
		__set_bit(p % sz, dst);
}
EXPORT_SYMBOL(bitmap_fold);

}
