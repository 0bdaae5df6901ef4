// Translation of a bus address through one bus's "ranges", as both the
// flat-tree walk and the interrupt controller's probe use it.
#include <gtest/gtest.h>
#include <cstdint>
#include <vector>
#include "ktypes.h"
#undef __always_inline // the C library's; the kernel headers define their own
#include <orvane/of.h>
#include <orvane/errno.h>

namespace {

// Cells as they lie in a property: big-endian words.
std::vector<uint8_t> cells(std::initializer_list<uint32_t> words)
{
	std::vector<uint8_t> b;
	for (uint32_t w : words)
		for (int s = 24; s >= 0; s -= 8)
			b.push_back(uint8_t(w >> s));
	return b;
}

struct range_case {
	const char *what;
	std::vector<uint8_t> ranges;
	unsigned cna, pna, cns;
	uint64_t in;
	int err;
	uint64_t out;
};

} // namespace

TEST(of_ranges, entries_map_covered_addresses_and_refuse_the_rest)
{
	const range_case cases[] = {
		{"empty is the identity", {}, 1, 1, 1, 0x1234, 0, 0x1234},
		{"inside the first entry", cells({0x0, 0xe0000000, 0x100000}), 1, 1, 1, 0x4500, 0, 0xe0004500},
		{"second entry", cells({0x0, 0xe0000000, 0x1000, 0x8000, 0xf0000000, 0x1000}), 1, 1, 1, 0x8010, 0,
		 0xf0000010},
		{"last byte of an entry", cells({0x1000, 0x0, 0x1000}), 1, 1, 1, 0x1fff, 0, 0xfff},
		{"one past an entry", cells({0x1000, 0x0, 0x1000}), 1, 1, 1, 0x2000, -EINVAL, 0x2000},
		{"below every entry", cells({0x1000, 0x0, 0x1000}), 1, 1, 1, 0xfff, -EINVAL, 0xfff},
		{"into a 36-bit parent", cells({0x0, 0xf, 0xe0000000, 0x100000}), 1, 2, 1, 0x40000, 0, 0xfe0040000ull},
		{"a trailing partial entry is ignored", cells({0x0, 0x0, 0x1000, 0x5000}), 1, 1, 1, 0x5000, -EINVAL, 0x5000},
		{"no child cells", cells({0x0, 0x0}), 0, 1, 1, 0x0, -EINVAL, 0x0},
		{"too many parent cells", cells({0x0}), 1, 5, 1, 0x0, -EINVAL, 0x0},
	};
	for (const auto &c : cases) {
		u64 a = c.in;
		EXPECT_EQ(of_ranges_translate(c.ranges.data(), c.ranges.size(), c.cna, c.pna, c.cns, &a), c.err) << c.what;
		EXPECT_EQ(a, c.out) << c.what;
	}
}

TEST(of_ranges, wide_numbers_keep_their_low_two_cells)
{
	std::vector<uint8_t> b = cells({0x1, 0x2, 0x3});
	EXPECT_EQ(of_read_cells(b.data(), 3), 0x0000000200000003ull);
	EXPECT_EQ(of_read_cells(b.data() + 4, 1), 0x2u);
	EXPECT_EQ(of_read_cells(b.data(), 0), 0u);
	// Cells at an odd offset read the same.
	std::vector<uint8_t> odd(1, 0);
	odd.insert(odd.end(), b.begin(), b.end());
	EXPECT_EQ(of_read_cells(odd.data() + 1, 2), 0x0000000100000002ull);
}
