/*
 * Checks the kernel's sort() against std::sort on copies of the same data: random byte arrays at
 * several element sizes, int arrays with a caller's swap function, and elements that start at an
 * odd address. The callbacks have no context argument, so they share g_size and swaps with the
 * tests, which must set them before calling sort().
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>
#include "ktypes.h"
#include <orvane/sort.h>

namespace {

// Elements are compared by their first byte then the rest, so every element
// size orders the same way as a byte-wise comparison.
size_t g_size;
int cmp_bytes(const void *a, const void *b) { return memcmp(a, b, g_size); }

int cmp_int(const void *a, const void *b)
{
	// Comparing instead of subtracting gives the right sign for any two ints; x - y would overflow
	// for INT_MIN and 1.
	int x = *(const int *)a, y = *(const int *)b;
	return x < y ? -1 : x > y;
}

int swaps;
void counting_swap(void *a, void *b, int size)
{
	swaps++;
	std::vector<char> t(size);
	memcpy(t.data(), a, size);
	memcpy(a, b, size);
	memcpy(b, t.data(), size);
}

} // namespace

TEST(sort, random_arrays_match_std_sort_for_each_element_size)
{
	std::mt19937 rng(42);
	for (size_t size : {1, 4, 8, 12}) {
		for (size_t count : {0, 1, 2, 3, 7, 16, 100, 1001}) {
			// Few distinct values so equal keys are common.
			std::vector<unsigned char> data(count * size);
			for (auto &c : data)
				c = rng() % 4;
			std::vector<std::vector<unsigned char>> oracle;
			for (size_t i = 0; i < count; i++)
				oracle.emplace_back(data.begin() + i * size, data.begin() + (i + 1) * size);
			std::sort(oracle.begin(), oracle.end());
			g_size = size;
			sort(data.data(), count, size, cmp_bytes, nullptr);
			// Elements that compare equal have identical bytes, so the result matches the oracle
			// whichever way sort() orders equal keys.
			for (size_t i = 0; i < count; i++)
				ASSERT_EQ(0, memcmp(&data[i * size], oracle[i].data(), size))
					<< "size " << size << " count " << count << " index " << i;
		}
	}
}

TEST(sort, uses_caller_swap_and_handles_sorted_and_reversed_input)
{
	for (int pattern = 0; pattern < 3; pattern++) {
		std::vector<int> v(257);
		// 257 is prime, so i * 37 % 257 visits 0 to 256 once each; the third pattern is a shuffle
		// of -128 to 128 (i = 7 gives 2 - 128 = -126).
		for (int i = 0; i < 257; i++)
			v[i] = pattern == 0 ? i : pattern == 1 ? 256 - i : (i * 37) % 257 - 128;
		std::vector<int> want = v;
		std::sort(want.begin(), want.end());
		swaps = 0;
		sort(v.data(), v.size(), sizeof(int), cmp_int, counting_swap);
		EXPECT_EQ(v, want) << "pattern " << pattern;
		// This must hold for pattern 0 too, so sort() is expected to swap even when the input is
		// already in order, as a heapsort does.
		EXPECT_GT(swaps, 0);
	}
}

TEST(sort, unaligned_four_byte_elements)
{
	// One spare byte in front, then 50 elements of 4 bytes, 201 bytes in all.
	std::vector<unsigned char> buf(1 + 4 * 50);
	std::mt19937 rng(7);
	for (auto &c : buf)
		c = rng();
	std::vector<std::vector<unsigned char>> oracle;
	for (int i = 0; i < 50; i++)
		oracle.emplace_back(buf.begin() + 1 + i * 4, buf.begin() + 1 + (i + 1) * 4);
	std::sort(oracle.begin(), oracle.end());
	g_size = 4;
	sort(buf.data() + 1, 50, 4, cmp_bytes, nullptr);
	for (int i = 0; i < 50; i++)
		ASSERT_EQ(0, memcmp(&buf[1 + i * 4], oracle[i].data(), 4)) << i;
}
