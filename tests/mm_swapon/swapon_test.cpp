// The checks of an untrusted swap header, the bad-page marks, and the
// extents built from a swap file's blocks (holes, misaligned and split
// pages, merging).
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "fake_printk.h"
#include "kheaders_prep.h"
#include <orvane/swap.h>
#include <orvane/errno.h>

namespace {

struct header {
	u8 b[4096];
	header(u32 last_page, std::vector<u32> bad = {}, u32 version = 1, bool swapped = false)
	{
		memset(b, 0, sizeof(b));
		auto put = [&](u32 off, u32 v) {
			if (swapped)
				v = __builtin_bswap32(v);
			memcpy(b + off, &v, 4);
		};
		put(1024, version);
		put(1028, last_page);
		put(1032, (u32)bad.size());
		for (size_t i = 0; i < bad.size() && 1536 + 4 * i + 4 <= 4086; i++)
			put(1536 + 4 * (u32)i, bad[i]);
		memcpy(b + 4086, "SWAPSPACE2", 10);
	}
	u32 at(u32 off) const
	{
		u32 v;
		memcpy(&v, b + off, 4);
		return v;
	}
};

TEST(swap_header, refusals_each_with_their_message)
{
	struct row {
		const char *what;
		header h;
		u32 file_pages;
		bool is_file;
		const char *msg; // null: no message
	};
	header no_magic(100);
	memcpy(no_magic.b + 4086, "SWAP-SPACE", 10);
	std::vector<u32> too_many(638, 5);
	row rows[] = {
		{"bad magic", no_magic, 0, false, "<3>Unable to find swap-space signature\n"},
		{"version 2", header(100, {}, 2), 0, false, "<4>Unable to handle swap header version 2\n"},
		{"last_page 0", header(0), 0, false, nullptr},
		{"longer than the device", header(100), 99, false, "<4>Swap area shorter than signature indicates\n"},
		{"bad pages in a file", header(100, {5}), 0, true, nullptr},
		{"638 bad pages", header(1000, too_many), 0, false, nullptr},
		{"bad page equal to last_page", header(100, {100}), 0, false, nullptr},
		{"bad page 0", header(100, {0}), 0, false, nullptr},
		{"negative bad page", header(100, {0x80000001u}), 0, false, nullptr},
		{"only the header", header(1), 0, false, "<4>Empty swap-file\n"},
		{"every page bad", header(3, {1, 2}), 0, false, "<4>Empty swap-file\n"},
		{"repeated bad pages", header(3, {1, 1, 1}), 0, false, "<4>Empty swap-file\n"},
	};
	for (auto &r : rows) {
		fake_printk_clear();
		swap_header_info info = {};
		EXPECT_EQ(swap_header_check(r.h.b, r.file_pages, r.is_file, &info), -EINVAL) << r.what;
		if (r.msg) {
			EXPECT_STREQ(fake_printk_last, r.msg) << r.what;
		}
	}
}

TEST(swap_header, accepts_native_and_swapped_headers)
{
	for (bool swapped : {false, true}) {
		header h(100, {3, 7}, 1, swapped);
		swap_header_info info = {};
		ASSERT_EQ(swap_header_check(h.b, 101, false, &info), 0) << swapped;
		EXPECT_EQ(info.last_page, 100u);
		EXPECT_EQ(info.nr_badpages, 2u);
		EXPECT_EQ(info.maxpages, 100u);
		// Swapped in place: the fields now read in this machine's order.
		EXPECT_EQ(h.at(1024), 1u);
		EXPECT_EQ(h.at(1536 + 4), 7u);
		std::vector<u16> map(info.maxpages, 0);
		EXPECT_EQ(swap_map_mark_bad(h.b, &info, map.data()), 97);
		EXPECT_EQ(map[0], SWAP_MAP_BAD);
		EXPECT_EQ(map[3], SWAP_MAP_BAD);
		EXPECT_EQ(map[7], SWAP_MAP_BAD);
		EXPECT_EQ(map[4], 0);
	}
	// Size unknown, and a size exactly the header's.
	header h(50);
	swap_header_info info = {};
	EXPECT_EQ(swap_header_check(h.b, 0, true, &info), 0);
	EXPECT_EQ(swap_header_check(h.b, 50, true, &info), 0);
}

// A file of 1024-byte blocks: block i lies at disk[i], 0 for a hole.
struct fake_file {
	std::vector<u64> disk;
	static u64 lookup(void *d, u32 block)
	{
		auto *f = (fake_file *)d;
		return block < f->disk.size() ? f->disk[block] : 0;
	}
};

struct extents_test : ::testing::Test {
	swap_info_struct si = {};
	void SetUp() override
	{
		INIT_LIST_HEAD(&si.extent_list);
		si.max = 100;
		fake_printk_clear();
	}
	void TearDown() override { swap_extents_destroy(&si); }
	std::vector<std::vector<u64>> list()
	{
		std::vector<std::vector<u64>> out;
		swap_extent *se;
		list_for_each_entry(se, &si.extent_list, list)
			out.push_back({se->start_page, se->nr_pages, se->start_block});
		return out;
	}
};

TEST_F(extents_test, pages_merge_and_split_where_the_disk_does)
{
	// Pages 0-1 at disk pages 10-11, page 2 at 20 (a new extent); the
	// misaligned tail (blocks 85-89) never makes a whole aligned page.
	fake_file f;
	for (u64 b : {40, 41, 42, 43, 44, 45, 46, 47, 80, 81, 82, 83})
		f.disk.push_back(b);
	for (u64 b : {85, 86, 87, 88, 89})
		f.disk.push_back(b);
	u64 span = 0;
	int n = swap_file_extents(&si, 10, f.disk.size() * 1024, fake_file::lookup, &f, &span);
	EXPECT_EQ(n, 2);
	EXPECT_EQ(list(), (std::vector<std::vector<u64>>{{0, 2, 10}, {2, 1, 20}}));
	EXPECT_EQ(si.max, 3u);
	EXPECT_EQ(si.pages, 2u);
	EXPECT_EQ(si.highest_bit, 2u);
	EXPECT_EQ(span, 10u); // disk pages 11 to 20, the header page left out
	ASSERT_NE(si.curr_swap_extent, nullptr);
	EXPECT_EQ(si.curr_swap_extent->start_page, 2u);
}

TEST_F(extents_test, a_page_split_on_disk_is_skipped_block_by_block)
{
	// Page 1's blocks are not consecutive: it is retried from the next
	// block, and blocks 5-8 make an aligned page at disk page 3.
	fake_file f;
	f.disk = {0x100, 0x101, 0x102, 0x103, 8, 9, 30, 31, 12, 13, 14, 15};
	u64 span = 0;
	ASSERT_GE(swap_file_extents(&si, 10, f.disk.size() * 1024, fake_file::lookup, &f, &span), 1);
	EXPECT_EQ(list(), (std::vector<std::vector<u64>>{{0, 1, 0x40}, {1, 1, 3}}));
	EXPECT_EQ(si.max, 2u);
}

TEST_F(extents_test, a_hole_is_refused_and_nothing_is_left)
{
	fake_file f;
	f.disk = {40, 41, 42, 43, 44, 0, 46, 47};
	u64 span = 0;
	EXPECT_EQ(swap_file_extents(&si, 10, f.disk.size() * 1024, fake_file::lookup, &f, &span), -EINVAL);
	EXPECT_STREQ(fake_printk_last, "<3>swapon: swapfile has holes\n");
	EXPECT_TRUE(list_empty(&si.extent_list));
	EXPECT_EQ(si.curr_swap_extent, nullptr);
}

TEST_F(extents_test, the_map_size_and_a_partial_last_page_bound_the_walk)
{
	fake_file f;
	for (u64 b = 400; b < 400 + 4 * 8 + 3; b++)
		f.disk.push_back(b);
	si.max = 5;
	u64 span = 0;
	EXPECT_EQ(swap_file_extents(&si, 10, f.disk.size() * 1024, fake_file::lookup, &f, &span), 1);
	EXPECT_EQ(si.max, 5u);
	si.max = 100;
	swap_extents_destroy(&si);
	EXPECT_EQ(swap_file_extents(&si, 10, f.disk.size() * 1024, fake_file::lookup, &f, &span), 1);
	EXPECT_EQ(si.max, 8u); // the last three blocks make no page
}

} // namespace
