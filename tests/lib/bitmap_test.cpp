/*
 * Checks the bit searches, the bitmap operations, their text forms and the single-word bit
 * helpers. Random tests build a bitmap, work out the expected answer bit by bit in plain code and
 * compare; the generators have fixed seeds, so a failure repeats. Fixed cases cover sizes that end
 * inside a word, refused input and short buffers. Many outputs start filled with ones or a marker,
 * so that a word left unwritten, or one written past the end, shows up.
 */
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>
#include "ktypes.h"
#include <orvane/bitmap.h>
#include <orvane/errno.h>
#include <asm/host-user.h>

namespace {

constexpr int BPL = BITS_PER_LONG;

// A bitmap with a vector<bool> oracle beside it. The words past n are
// filled with noise so that tail bits must be ignored where they should be.
struct bm {
	int n;
	std::vector<unsigned long> w;
	// One word more than the bits need. It serves as a guard: a marker in w.back() shows whether
	// an operation wrote past the bitmap.
	explicit bm(int bits) : n(bits), w(BITS_TO_LONGS(bits) + 1, 0) {}
	std::vector<bool> bits() const
	{
		std::vector<bool> v(n);
		for (int i = 0; i < n; i++)
			v[i] = test_bit(i, w.data());
		return v;
	}
	// density is a percentage: 0 leaves the map empty and 100 sets all n bits, as the random value
	// is 0 to 99. It clears the tail and the guard word too, so noisy_tail has to come after it.
	void randomize(std::mt19937 &rng, int density)
	{
		for (auto &x : w)
			x = 0;
		for (int i = 0; i < n; i++)
			if ((int)(rng() % 100) < density)
				__set_bit(i, w.data());
	}
	void noisy_tail(std::mt19937 &rng)
	{
		// Runs to the end of the vector, guard word included, so a marker must be stored after
		// this call.
		for (int i = n; i < (int)w.size() * BPL; i++)
			if (rng() & 1)
				__set_bit(i, w.data());
	}
};

std::vector<int> set_bits(const unsigned long *m, int n)
{
	std::vector<int> v;
	for (int i = 0; i < n; i++)
		if (test_bit(i, m))
			v.push_back(i);
	return v;
}

// A text, the bitmap size, the expected result and the bits then set.
struct text_case {
	const char *text;
	int bits;
	int err;
	// Not compared when err is nonzero.
	std::vector<int> set;
};

// Prints bit 0 first, the reverse of how a number is written.
std::string show(const std::vector<bool> &v)
{
	std::string s;
	for (bool b : v)
		s += b ? '1' : '0';
	return s;
}

} // namespace

TEST(find_bit, edge_cases)
{
	unsigned long w[2] = {0, 0};
	__set_bit(39, w);
	for (unsigned long s = 0; s <= 39; s++)
		EXPECT_EQ(find_next_bit(w, 40, s), 39u) << s;
	EXPECT_EQ(find_next_bit(w, 40, 40), 40u);
	// A start at or past the end gives the size, the same answer as "none found".
	EXPECT_EQ(find_next_bit(w, 40, 1000), 40u);
	unsigned long full[2] = {~0UL, ~0UL};
	EXPECT_EQ(find_next_zero_bit(full, 64, 0), 64u);
	unsigned long empty[2] = {0, 0};
	EXPECT_EQ(find_last_bit(empty, 70), 70u);
	// With 64-bit words, 70 bits end 6 bits into the second word, whose remaining ones must not
	// count.
	EXPECT_EQ(find_last_bit(full, 70), 69u);
	// Tail bits beyond size are never found.
	unsigned long tail[1] = {~0UL << 5};
	EXPECT_EQ(find_next_bit(tail, 5, 0), 5u);
	EXPECT_EQ(find_last_bit(tail, 5), 5u);
	unsigned long notail[1] = {0x10UL};
	// Bit 4 is set and the zeros above it lie outside the 5 bits, so there is no match.
	EXPECT_EQ(find_next_zero_bit(notail, 5, 4), 5u);
}

TEST(find_bit, random_bitmaps_match_oracle)
{
	std::mt19937 rng(3);
	for (int iter = 0; iter < 300; iter++) {
		bm b(1 + rng() % 200);
		// Sparse maps give long runs for the search for a set bit, dense ones for the search for a
		// clear bit.
		b.randomize(rng, iter % 2 ? 5 : 95);
		b.noisy_tail(rng);
		auto v = b.bits();
		unsigned long n = b.n;
		// Goes to n + 1 to cover starts at the end and past it, where both expected values stay n.
		for (unsigned long s = 0; s <= n + 1; s++) {
			unsigned long set = n, clr = n;
			for (unsigned long i = s; i < n; i++)
				if (v[i]) {
					set = i;
					break;
				}
			for (unsigned long i = s; i < n; i++)
				if (!v[i]) {
					clr = i;
					break;
				}
			ASSERT_EQ(find_next_bit(b.w.data(), n, s), set) << show(v) << " from " << s;
			ASSERT_EQ(find_next_zero_bit(b.w.data(), n, s), clr) << show(v) << " from " << s;
		}
		unsigned long last = n;
		// Tests before it decrements, so the unsigned index ends at 0 without wrapping into the
		// loop.
		for (unsigned long i = n; i-- > 0;)
			if (v[i]) {
				last = i;
				break;
			}
		ASSERT_EQ(find_last_bit(b.w.data(), n), last) << show(v);
	}
}

TEST(find_bit, little_endian_bitmaps_address_bits_by_byte)
{
	std::mt19937 rng(5);
	for (int iter = 0; iter < 100; iter++) {
		unsigned n = 1 + rng() % 150;
		std::vector<unsigned char> bytes(BITS_TO_LONGS(n) * sizeof(unsigned long));
		for (auto &c : bytes)
			c = (iter & 1) ? (rng() & rng() & rng()) : ~(rng() & rng() & rng());
		// Bit 10 is bit 2 of byte 1, whatever the byte order of a word. The memcpy below keeps the
		// bytes in place for the same reason.
		auto bit = [&](unsigned i) { return (bytes[i / 8] >> (i % 8)) & 1; };
		std::vector<unsigned long> words(bytes.size() / sizeof(unsigned long));
		memcpy(words.data(), bytes.data(), bytes.size());
		for (unsigned s = 0; s <= n; s++) {
			unsigned long set = n, clr = n;
			for (unsigned i = s; i < n; i++)
				if (bit(i)) {
					set = i;
					break;
				}
			for (unsigned i = s; i < n; i++)
				if (!bit(i)) {
					clr = i;
					break;
				}
			ASSERT_EQ(generic_find_next_le_bit(words.data(), n, s), set);
			ASSERT_EQ(generic_find_next_zero_le_bit(words.data(), n, s), clr);
		}
	}
}

TEST(bitmap, predicates_and_word_operations_match_oracle)
{
	std::mt19937 rng(11);
	for (int iter = 0; iter < 500; iter++) {
		int n = 1 + rng() % 160;
		bm a(n), b(n), d(n);
		// 0 and 100 make the empty and full maps that the other densities would seldom produce.
		int dens = (int[]){0, 3, 50, 97, 100}[iter % 5];
		a.randomize(rng, dens);
		b.randomize(rng, iter % 3 ? dens : 50);
		// Forces equal maps. The copy comes before the noise, so they match in the first n bits
		// and may differ beyond.
		if (iter % 7 == 0)
			b.w = a.w;
		a.noisy_tail(rng);
		b.noisy_tail(rng);
		auto va = a.bits(), vb = b.bits();
		bool empty = true, full = true, eq = true, inter = false, sub = true;
		int weight = 0;
		for (int i = 0; i < n; i++) {
			empty &= !va[i];
			full &= va[i];
			eq &= va[i] == vb[i];
			inter |= va[i] && vb[i];
			// Only a bit set in a and clear in b breaks the subset.
			sub &= !va[i] || vb[i];
			weight += va[i];
		}
		std::string ctx = show(va) + " " + show(vb);
		ASSERT_EQ(__bitmap_empty(a.w.data(), n), empty) << ctx;
		ASSERT_EQ(__bitmap_full(a.w.data(), n), full) << ctx;
		ASSERT_EQ(__bitmap_equal(a.w.data(), b.w.data(), n), eq) << ctx;
		ASSERT_EQ(__bitmap_intersects(a.w.data(), b.w.data(), n), inter) << ctx;
		ASSERT_EQ(__bitmap_subset(a.w.data(), b.w.data(), n), sub) << ctx;
		ASSERT_EQ(__bitmap_weight(a.w.data(), n), weight) << ctx;

		int words = BITS_TO_LONGS(n);
		unsigned long any = 0;
		// Unlike the predicates above, the result is not cut to n bits: noise past n that is set
		// in both maps reaches d and makes r nonzero.
		int r = __bitmap_and(d.w.data(), a.w.data(), b.w.data(), n);
		for (int k = 0; k < words; k++) {
			ASSERT_EQ(d.w[k], a.w[k] & b.w[k]);
			any |= d.w[k];
		}
		ASSERT_EQ(r, any != 0) << "and reports on whole words";
		any = 0;
		r = __bitmap_andnot(d.w.data(), a.w.data(), b.w.data(), n);
		for (int k = 0; k < words; k++) {
			ASSERT_EQ(d.w[k], a.w[k] & ~b.w[k]);
			any |= d.w[k];
		}
		ASSERT_EQ(r, any != 0);
		__bitmap_or(d.w.data(), a.w.data(), b.w.data(), n);
		for (int k = 0; k < words; k++)
			ASSERT_EQ(d.w[k], a.w[k] | b.w[k]);
		__bitmap_xor(d.w.data(), a.w.data(), b.w.data(), n);
		for (int k = 0; k < words; k++)
			ASSERT_EQ(d.w[k], a.w[k] ^ b.w[k]);
		d.w.back() = 0x5a;
		__bitmap_complement(d.w.data(), a.w.data(), n);
		// Checks up to the end of the last word: the bits from n on must come out 0, whatever
		// noise a holds there.
		for (int i = 0; i < words * BPL; i++)
			ASSERT_EQ(test_bit(i, d.w.data()), i < n && !va[i]) << "bit " << i << " of ~" << show(va);
		ASSERT_EQ(d.w.back(), 0x5aUL) << "complement wrote past the bitmap";
	}
}

TEST(bitmap, full_ignores_tail_bits)
{
	unsigned long w[2] = {~0UL, 1};
	EXPECT_EQ(__bitmap_full(w, BPL + 1), 1);
	// Only bit 0 of this word belongs to the bitmap. It is set here and clear in 0xfe below, which
	// alone decides the result.
	w[1] = 0xff00ff01;
	EXPECT_EQ(__bitmap_full(w, BPL + 1), 1);
	w[1] = 0xfe;
	EXPECT_EQ(__bitmap_full(w, BPL + 1), 0);
}

TEST(bitmap, shifts_match_oracle_including_in_place)
{
	std::mt19937 rng(17);
	for (int iter = 0; iter < 400; iter++) {
		int n = 1 + rng() % 200;
		// Ranges from 0 to n + BPL + 1, which takes in no shift, shifts by whole words and shifts
		// that push every bit out.
		int k = rng() % (n + BPL + 2);
		bm a(n), d(n);
		a.randomize(rng, 50);
		a.noisy_tail(rng);
		auto v = a.bits();
		// Both start all false, so positions with no source bit expect 0: for k = 2, left[0] and
		// left[1] stay clear.
		std::vector<bool> left(n), right(n);
		for (int i = 0; i < n; i++) {
			if (i - k >= 0)
				left[i] = v[i - k];
			if (i + k < n)
				right[i] = v[i + k];
		}
		int words = BITS_TO_LONGS(n);
		d.w.back() = 0x77;
		__bitmap_shift_left(d.w.data(), a.w.data(), k, n);
		ASSERT_EQ(show(d.bits()), show(left)) << show(v) << " << " << k;
		ASSERT_EQ(d.w[words - 1] & ~BITMAP_LAST_WORD_MASK(n), 0UL) << "bits beyond n are dropped";
		ASSERT_EQ(d.w.back(), 0x77UL);
		__bitmap_shift_right(d.w.data(), a.w.data(), k, n);
		ASSERT_EQ(show(d.bits()), show(right)) << show(v) << " >> " << k;
		// With source and destination the same, a word must be read before it is overwritten: a
		// left shift has to work from the top word down, a right shift from the bottom up.
		bm inplace = a;
		__bitmap_shift_left(inplace.w.data(), inplace.w.data(), k, n);
		ASSERT_EQ(show(inplace.bits()), show(left)) << "in place " << show(v) << " << " << k;
		inplace = a;
		__bitmap_shift_right(inplace.w.data(), inplace.w.data(), k, n);
		ASSERT_EQ(show(inplace.bits()), show(right)) << "in place " << show(v) << " >> " << k;
	}
}

TEST(bitmap, copy_le_writes_whole_words_in_byte_order)
{
	unsigned long src[2];
	memset(src, 0, sizeof(src));
	__set_bit(0, src);
	__set_bit(9, src);
	__set_bit(BPL + 3, src);
	unsigned char out[2 * sizeof(unsigned long)];
	memset(out, 0xee, sizeof(out));
	// Whole 32-bit words only: the 8 bits past them are not copied.
	bitmap_copy_le(out, src, BPL + 8);
	// Bit 0 is value 1 in byte 0 and bit 9 is value 2 in byte 1, also where words are stored high
	// byte first.
	EXPECT_EQ(out[0], 0x01);
	EXPECT_EQ(out[1], 0x02);
	for (size_t i = 2; i < sizeof(unsigned long); i++)
		EXPECT_EQ(out[i], 0) << i;
	EXPECT_EQ(out[sizeof(unsigned long)], 0xee) << "a partial last word is not copied";
	memset(out, 0xee, sizeof(out));
	bitmap_copy_le(out, src, 40);
	EXPECT_EQ(out[0], 0x01);
	EXPECT_EQ(out[3], 0x00);
	EXPECT_EQ(out[4], 0xee) << "40 bits are one whole word";
}

TEST(bitmap, regions)
{
	unsigned long w[4] = {};
	__set_bit(1, w);
	// Order 2 means 4 bits at a multiple of 4. Bit 1 blocks 0..3, so 4..7 is taken.
	EXPECT_EQ(bitmap_find_free_region(w, 16, 2), 4);
	for (int i = 4; i < 8; i++)
		EXPECT_TRUE(test_bit(i, w)) << i;
	EXPECT_EQ(bitmap_find_free_region(w, 16, 3), 8);
	// 0..3 still holds bit 1 and 4..15 is now full.
	EXPECT_EQ(bitmap_find_free_region(w, 16, 2), -ENOMEM);
	EXPECT_EQ(bitmap_allocate_region(w, 0, 1), -EBUSY);
	bitmap_release_region(w, 8, 3);
	EXPECT_EQ(bitmap_allocate_region(w, 12, 2), 0);
	// Bit 1 gives 0x2, bits 4..7 give 0xf0 and the region at 12 gives 0xf000; the released 8..11
	// are clear.
	EXPECT_EQ(w[0], 0xf0f2UL);
	// Orders of a word and more take whole words.
	unsigned long big[4] = {};
	// Two words on either word size: 2^7 = 128 bits or 2^6 = 64.
	int order = BPL == 64 ? 7 : 6;
	EXPECT_EQ(bitmap_find_free_region(big, 4 * BPL, order), 0);
	EXPECT_EQ(big[0], ~0UL);
	EXPECT_EQ(big[1], ~0UL);
	EXPECT_EQ(big[2], 0UL);
	EXPECT_EQ(bitmap_allocate_region(big, 2 * BPL, order), 0);
	EXPECT_EQ(bitmap_find_free_region(big, 4 * BPL, 0), -ENOMEM);
	bitmap_release_region(big, 0, order);
	EXPECT_EQ(big[0] | big[1], 0UL);
	EXPECT_EQ(big[3], ~0UL);
}

TEST(bitmap, ordinals_and_remapping)
{
	unsigned long m[2] = {0};
	for (int b : {2, 5, 6, 40})
		__set_bit(b, m);
	EXPECT_EQ(bitmap_position_ordinal(m, 2, 64), 0);
	EXPECT_EQ(bitmap_position_ordinal(m, 6, 64), 2);
	EXPECT_EQ(bitmap_position_ordinal(m, 40, 64), 3);
	// Bit 3 is not set and 64 is out of range; both give -1, as 0 is a valid ordinal.
	EXPECT_EQ(bitmap_position_ordinal(m, 3, 64), -1);
	EXPECT_EQ(bitmap_position_ordinal(m, 64, 64), -1);
	EXPECT_EQ(bitmap_ordinal_position(m, 3, 64), 40);
	// There is no fifth set bit. The 0 returned looks like position 0, so a caller has to know
	// that the ordinal exists.
	EXPECT_EQ(bitmap_ordinal_position(m, 4, 64), 0);
	EXPECT_EQ(bitmap_ordinal_position(m, -1, 64), 0);

	// old = {4..7}, new = {20, 21}: 4->20, 5->21, 6->20, 7->21; others stay.
	unsigned long old[2] = {0}, nw[2] = {0}, src[2] = {0}, dst[2] = {~0UL, ~0UL};
	for (int b = 4; b < 8; b++)
		__set_bit(b, old);
	__set_bit(20, nw);
	__set_bit(21, nw);
	for (int b : {1, 5, 6})
		__set_bit(b, src);
	bitmap_remap(dst, src, old, nw, 64);
	// Bit 1 is not in old and stays. Bit 5 has ordinal 1 and goes to 21; bit 6 has ordinal 2,
	// which wraps round the two new bits to 20. The ones dst started with are gone.
	EXPECT_EQ(dst[0], (1UL << 1) | (1UL << 20) | (1UL << 21));
	EXPECT_EQ(bitmap_bitremap(7, old, nw, 64), 21);
	EXPECT_EQ(bitmap_bitremap(9, old, nw, 64), 9);
	unsigned long none[2] = {0};
	EXPECT_EQ(bitmap_bitremap(5, old, none, 64), 5) << "an empty new map keeps positions";
	// Bits 1 and 5; a real remap would have moved 5 to 21.
	unsigned long same[2] = {0x22};
	bitmap_remap(same, same, old, nw, 64);
	EXPECT_EQ(same[0], 0x22UL) << "dst == src is left alone";

	// onto: the m-th set bit of relmap is set when bit m of orig is.
	unsigned long orig[2] = {0b101}, rel[2] = {0}, onto[2] = {~0UL, ~0UL};
	for (int b : {3, 8, 9, 30})
		__set_bit(b, rel);
	bitmap_onto(onto, orig, rel, 64);
	// Bits 0 and 2 of orig pick the first and third set bits of rel, 3 and 9.
	EXPECT_EQ(onto[0], (1UL << 3) | (1UL << 9));

	unsigned long fold_src[2] = {0}, fold[2] = {~0UL, ~0UL};
	for (int b : {1, 9, 17, 20})
		__set_bit(b, fold_src);
	bitmap_fold(fold, fold_src, 8, 64);
	// Positions are taken modulo 8: 1, 9 and 17 all land on 1, and 20 on 4.
	EXPECT_EQ(fold[0], (1UL << 1) | (1UL << 4));
}

TEST(bitmap_text, parse_hex_chunks)
{
	// Chunks are 32 bits each, highest first, so in "ffff,00000001" the ffff covers bits 32 to 47.
	// A chunk takes at most 8 digits, leading zeros included, while leading zero chunks do not
	// count against the size: "0,0,1" fits 8 bits.
	const text_case cases[] = {
		{"1,00000000", 64, 0, {32}},
		{"0,0,1", 8, 0, {0}},
		{"ffff,00000001", 64, 0, {0, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47}},
		{"  a\n", 8, 0, {1, 3}},
		{"1 2", 64, -EINVAL, {}},
		{"100000000", 64, -EOVERFLOW, {}},
		{"000000001", 64, -EOVERFLOW, {}},
		{"1ff", 8, -EOVERFLOW, {}},
		{"ff", 8, 0, {0, 1, 2, 3, 4, 5, 6, 7}},
		{"1,0", 32, -EOVERFLOW, {}},
		{"", 8, -EINVAL, {}},
		{"1,,2", 64, -EINVAL, {}},
		{"xyz", 8, -EINVAL, {}},
		{"DeadBeef", 32, 0, {0, 1, 2, 3, 5, 6, 7, 9, 10, 11, 12, 13, 15, 16, 18, 19, 21, 23, 25, 26, 27, 28, 30, 31}},
	};
	for (const auto &t : cases) {
		// Starts as ones, so a word the parser fails to clear shows up in the comparison.
		unsigned long m[3] = {~0UL, ~0UL, ~0UL};
		EXPECT_EQ(bitmap_parse(t.text, strlen(t.text), m, t.bits), t.err) << '"' << t.text << '"';
		if (t.err)
			continue;
		EXPECT_EQ(set_bits(m, t.bits), t.set) << '"' << t.text << '"';
	}
	// A chunk too big for the bitmap is refused before it is stored: a
	// zero-bit bitmap has no word to store it in.
	unsigned long *none = new unsigned long[0];
	EXPECT_EQ(bitmap_parse("1", 1, none, 0), -EOVERFLOW);
	delete[] none;
	// The length bounds the text even without a terminator.
	unsigned long m[1];
	EXPECT_EQ(bitmap_parse("12zz", 2, m, 32), 0);
	EXPECT_EQ(m[0], 0x12UL);
}

TEST(bitmap_text, parselist)
{
	// The first oversized number is 2^64 + 1, which would wrap to 1 in a 64-bit word; the second
	// ends at 2^64, which would wrap to the valid range 0-0.
	const text_case cases[] = {
		{"0-3,8", 16, 0, {0, 1, 2, 3, 8}},
		{"0-3,8,10-11", 16, 0, {0, 1, 2, 3, 8, 10, 11}},
		{"7\n", 8, 0, {7}},
		{"2,", 8, 0, {2}},
		{"3-1", 8, -EINVAL, {}},
		{"5", 4, -ERANGE, {}},
		{"", 8, -EINVAL, {}},
		{"1-", 8, -EINVAL, {}},
		{"-1", 8, -EINVAL, {}},
		{"1;2", 8, -EINVAL, {}},
		{"1,,2", 8, -EINVAL, {}},
		// A number too large for a word must not wrap into range.
		{"18446744073709551617", 8, -ERANGE, {}},
		{"0-18446744073709551616", 8, -ERANGE, {}},
	};
	for (const auto &t : cases) {
		unsigned long m[2] = {~0UL, ~0UL};
		EXPECT_EQ(bitmap_parselist(t.text, m, t.bits), t.err) << '"' << t.text << '"';
		if (t.err)
			continue;
		EXPECT_EQ(set_bits(m, t.bits), t.set) << '"' << t.text << '"';
	}
}

TEST(bitops, single_values)
{
	EXPECT_EQ(hweight32(0xffffffff), 32u);
	EXPECT_EQ(hweight32(0), 0u);
	EXPECT_EQ(hweight16(0xffff), 16u);
	EXPECT_EQ(hweight8(0xff), 8u);
	// 0xa5 has four ones; the bit above it would make five.
	EXPECT_EQ(hweight8(0x1a5), 4u) << "only the low byte counts";
	EXPECT_EQ(hweight64(~0ULL), 64u);
	std::mt19937_64 rng(9);
	for (int i = 0; i < 1000; i++) {
		uint64_t x = rng();
		ASSERT_EQ(hweight64(x), (unsigned long)__builtin_popcountll(x));
		ASSERT_EQ(hweight32((unsigned)x), (unsigned)__builtin_popcount((unsigned)x));
		ASSERT_EQ(hweight16((unsigned)x), (unsigned)__builtin_popcount((unsigned)x & 0xffff));
	}
	// Roots round down. 4294836225 is 65535 squared, so one less must give 65534.
	struct {
		unsigned long x, r;
	} sq[] = {{0, 0}, {1, 1}, {3, 1}, {4, 2}, {15, 3}, {16, 4}, {0xffffffff, 65535}, {4294836225UL, 65535},
		  {4294836224UL, 65534}};
	for (auto &t : sq)
		EXPECT_EQ(int_sqrt(t.x), t.r) << t.x;
	for (int i = 0; i < 1000; i++) {
		// The random shift spreads the values over all magnitudes instead of mostly huge ones.
		unsigned long x = rng() >> (rng() % 64);
		unsigned long r = int_sqrt(x);
		// For x near 2^64, (r + 1) squared reaches 2^64, hence the 128-bit products.
		ASSERT_LE((unsigned __int128)r * r, x);
		ASSERT_GT((unsigned __int128)(r + 1) * (r + 1), x);
	}
	EXPECT_EQ(__ffs(8), 3u);
	// __ffs, __fls and ffz count from 0, while fls counts from 1 and keeps 0 for "no bit set".
	EXPECT_EQ(__fls(0x90), 7u);
	EXPECT_EQ(ffz(0x7), 3u);
	EXPECT_EQ(fls(0), 0);
	EXPECT_EQ(fls(0x80000000u), 32);
}

TEST(bitmap_text, print_chunks_and_lists)
{
	unsigned long m[2] = {0, 0};
	char buf[64];
	__set_bit(0, m);
	__set_bit(35, m);
	// The top chunk holds only 4 of the 36 bits and prints as one digit: 1 + a comma + 8 = 10
	// characters. With 64 bits it is padded to 8 digits, 17 in all.
	EXPECT_EQ(bitmap_scnprintf(buf, sizeof(buf), m, 36), 10);
	EXPECT_STREQ(buf, "8,00000001");
	EXPECT_EQ(bitmap_scnprintf(buf, sizeof(buf), m, 64), 17);
	EXPECT_STREQ(buf, "00000008,00000001");
	EXPECT_EQ(bitmap_scnprintf(buf, 5, m, 64), 4) << "scnprintf rules: what was stored";
	EXPECT_STREQ(buf, "0000");
	EXPECT_EQ(bitmap_scnprintf(buf, sizeof(buf), m, 0), 0);
	EXPECT_STREQ(buf, "");

	unsigned long l[2] = {0, 0};
	for (int b : {0, 1, 2, 3, 8, 10, 11})
		__set_bit(b, l);
	EXPECT_EQ(bitmap_scnlistprintf(buf, sizeof(buf), l, 64), 11);
	EXPECT_STREQ(buf, "0-3,8,10-11");
	unsigned long e[2] = {0, 0};
	EXPECT_EQ(bitmap_scnlistprintf(buf, sizeof(buf), e, 64), 0);
	EXPECT_STREQ(buf, "");
	buf[0] = 'x';
	EXPECT_EQ(bitmap_scnlistprintf(buf, 0, l, 64), 0);
	EXPECT_EQ(buf[0], 'x') << "size 0 stores nothing";
	// Size 4 leaves room for three characters and the terminator.
	EXPECT_EQ(bitmap_scnlistprintf(buf, 4, l, 64), 3);
	EXPECT_STREQ(buf, "0-3");
}

TEST(bitmap_text, random_round_trips)
{
	std::mt19937 rng(23);
	for (int iter = 0; iter < 300; iter++) {
		int n = 1 + rng() % 130;
		bm a(n), b(n);
		a.randomize(rng, (int[]){0, 10, 50, 90, 100}[iter % 5]);
		// Ample for 130 bits: even a list of isolated bits takes only about 205 characters.
		char text[512];
		int len = bitmap_scnprintf(text, sizeof(text), a.w.data(), n);
		ASSERT_EQ(len, (int)strlen(text));
		ASSERT_EQ(bitmap_parse(text, len, b.w.data(), n), 0) << text;
		ASSERT_EQ(show(b.bits()), show(a.bits())) << text;
		len = bitmap_scnlistprintf(text, sizeof(text), a.w.data(), n);
		ASSERT_EQ(len, (int)strlen(text));
		if (!len)
			continue; // an empty list does not parse back: a list needs a bit
		// Overwrites the result of the hex parse, which would otherwise already equal a and hide a
		// list parser that stores nothing.
		b.randomize(rng, 50);
		ASSERT_EQ(bitmap_parselist(text, b.w.data(), n), 0) << text;
		ASSERT_EQ(show(b.bits()), show(a.bits())) << text;
	}
}

TEST(bitmap_text, parse_from_user_memory)
{
	// Two pages, so that the second can fault while the first stays readable.
	char *u = (char *)host_user_map(2 * HOST_USER_PAGE);
	unsigned long m[2];
	strcpy(u, "ff,00000001");
	EXPECT_EQ(bitmap_parse_user(u, strlen(u), m, 64), 0);
	EXPECT_EQ(set_bits(m, 64), (std::vector<int>{0, 32, 33, 34, 35, 36, 37, 38, 39}));
	strcpy(u + 100, "1 2");
	EXPECT_EQ(bitmap_parse_user(u + 100, 3, m, 64), -EINVAL) << "the text rules hold for user text";

	// Text that runs into a faulting page stops there with -EFAULT.
	char *edge = u + HOST_USER_PAGE - 2;
	memcpy(edge, "1,00000000", 10);
	host_user_set_fault((unsigned long)u + HOST_USER_PAGE, HOST_USER_PAGE, 1);
	EXPECT_EQ(bitmap_parse_user(edge, 10, m, 64), -EFAULT);
	host_user_set_fault((unsigned long)u + HOST_USER_PAGE, HOST_USER_PAGE, 0);
	// The same text parses once the fault is lifted, so the page alone caused the error.
	EXPECT_EQ(bitmap_parse_user(edge, 10, m, 64), 0);
	EXPECT_EQ(set_bits(m, 64), (std::vector<int>{32}));

	// Kernel memory is not user space, whichever entry point is used.
	const char *kernel_text = "1";
	EXPECT_EQ(bitmap_parse_user(kernel_text, 1, m, 64), -EFAULT);
	EXPECT_EQ(__bitmap_parse(kernel_text, 1, 1, m, 64), -EFAULT);
	// Ends the mapping; u and edge must not be used after this.
	host_user_unmap();
}
