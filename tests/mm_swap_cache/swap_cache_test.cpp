// The swap cache over an area set up as switching on leaves it: insertion,
// look-up and deletion with their counts and flags, and the read-ahead
// window around a slot, and pages written to and read from a device.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "fake_printk.h"
#include "kheaders_prep.h"
#include "swap_disk.h"
#include <orvane/swap.h>
#include <orvane/errno.h>
#include <orvane/fs.h>
#include <orvane/mm_types.h>
#include <orvane/page-flags.h>
#include <orvane/pagemap.h>
#include <orvane/mm.h>
#include <orvane/bio.h>
#include <orvane/blkdev.h>
#include <orvane/genhd.h>
#include <orvane/writeback.h>
#include <orvane/radix-tree.h>
#include <orvane/buffer_head.h>
#include <orvane/backing-dev.h>

namespace {


struct swap_cache_test : ::testing::Test, SwapDiskArea {

	// A fresh page, locked and swap-backed, holding byte v.
	static struct page *new_page(unsigned char v)
	{
		struct page *pg = alloc_page(GFP_KERNEL);
		memset(page_address(pg), v, PAGE_SIZE);
		SetPageLocked(pg);
		SetPageSwapBacked(pg);
		SetPageUptodate(pg);
		return pg;
	}
	static unsigned char *slot_bytes(u32 off) { return swap_disk.data() + (size_t)(1000 + off) * PAGE_SIZE; }

	void SetUp() override
	{
		static bool booted;
		if (!booted) {
			booted = true;
			radix_tree_boot_init();
			ASSERT_EQ(bio_boot_init(), 0);
		}
		// 31 usable slots from block 1000 of a disk of 2048 pages.
		set_up_area(32, 1000, 2048);
		memset(&swap_cache_info, 0, sizeof(swap_cache_info));
	}
	void TearDown() override { tear_down_area(); }
};

TEST_F(swap_cache_test, add_lookup_delete_keep_counts_and_flags)
{
	struct page pg{};
	atomic_set(&pg._count, 1);
	reset_page_mapcount(&pg);
	SetPageLocked(&pg);
	SetPageSwapBacked(&pg);
	swp_entry_t e = swp_entry(0, 5);
	ASSERT_EQ(swapcache_prepare(e), -ENOENT); // a free slot has no cache flag to take
	map[5] = 1;
	ASSERT_EQ(swapcache_prepare(e), 0);
	unsigned long before = total_swapcache_pages();
	ASSERT_EQ(add_to_swap_cache(&pg, e, GFP_KERNEL), 0);
	EXPECT_TRUE(PageSwapCache(&pg));
	EXPECT_EQ(page_private(&pg), e.val);
	EXPECT_EQ(page_count(&pg), 2);
	EXPECT_EQ(total_swapcache_pages(), before + 1);

	struct page *found = lookup_swap_cache(e);
	EXPECT_EQ(found, &pg);
	EXPECT_EQ(page_count(&pg), 3);
	put_page(found);
	EXPECT_EQ(lookup_swap_cache(swp_entry(0, 6)), nullptr);
	EXPECT_EQ(swap_cache_info.find_total, 2u);
	EXPECT_EQ(swap_cache_info.find_success, 1u);

	delete_from_swap_cache(&pg);
	EXPECT_FALSE(PageSwapCache(&pg));
	EXPECT_EQ(page_private(&pg), 0u);
	EXPECT_EQ(page_count(&pg), 1);
	EXPECT_EQ(map[5], 1); // the page-table reference stays, the cache flag goes
	EXPECT_EQ(total_swapcache_pages(), before);
	EXPECT_EQ(lookup_swap_cache(e), nullptr);
	EXPECT_EQ(swap_cache_info.add_total, 1u);
	EXPECT_EQ(swap_cache_info.del_total, 1u);
}

TEST_F(swap_cache_test, read_ahead_window_stops_at_free_bad_and_header)
{
	const struct {
		int cluster;
		u32 target;
		std::vector<u32> used; // slots with a reference
		std::vector<u32> bad;
		u32 start;
		int nr;
	} cases[] = {
		{0, 10, {8, 9, 10, 11}, {}, 0, 0},           // read-ahead off
		{3, 10, {8, 9, 10, 11, 12, 13, 14, 15}, {}, 8, 8},
		{3, 10, {9, 10, 11, 13}, {}, 9, 3},          // 8 and 12 free
		{3, 10, {8, 9, 10, 11}, {9}, 10, 2},         // bad slot below
		{3, 1, {1, 2, 3}, {}, 1, 3},                 // never the header
		{3, 10, {10}, {}, 0, 0},                     // no neighbour in use
		{3, 29, {28, 29, 30, 31}, {}, 28, 4},        // the area ends at 32
	};
	for (const auto &t : cases) {
		map.assign(32, 0);
		map[0] = SWAP_MAP_BAD;
		swap_info[0].swap_map = map.data();
		for (u32 s : t.used)
			map[s] = 1;
		for (u32 s : t.bad)
			map[s] = SWAP_MAP_BAD;
		page_cluster = t.cluster;
		u32 start = 0;
		int nr = valid_swaphandles(swp_entry(0, t.target), &start);
		EXPECT_EQ(nr, t.nr) << t.target;
		if (nr) {
			EXPECT_EQ(start, t.start) << t.target;
		}
	}
	page_cluster = 3;
}

TEST_F(swap_cache_test, a_page_written_out_comes_back_with_its_contents)
{
	struct page *pg = new_page(0x5a);
	swp_entry_t e = swp_entry(0, 5);
	map[5] = 1 | SWAP_HAS_CACHE; // a page table and the cache use the slot
	ASSERT_EQ(add_to_swap_cache(pg, e, GFP_KERNEL), 0);
	struct writeback_ctl wbc = {};
	wbc.sync_mode = WRITEBACK_SYNC_ALL;
	ASSERT_EQ(swap_writepage(pg, &wbc), 0);
	EXPECT_EQ(swap_disk_writes, 1);
	EXPECT_TRUE(swap_disk_last_rw & (1u << BIO_RW_SYNCIO));
	EXPECT_FALSE(PageLocked(pg));
	EXPECT_FALSE(PageWriteback(pg));
	EXPECT_EQ(slot_bytes(5)[0], 0x5a);
	EXPECT_EQ(slot_bytes(5)[PAGE_SIZE - 1], 0x5a);

	// Reclaim frees the page; a fault reads the slot back in.
	lock_page(pg);
	delete_from_swap_cache(pg);
	unlock_page(pg);
	put_page(pg);
	EXPECT_EQ(map[5], 1);
	page_cluster = 0;
	struct page *back = swapin_readahead(e, GFP_KERNEL, nullptr, 0);
	ASSERT_NE(back, nullptr);
	EXPECT_EQ(swap_disk_reads, 1);
	EXPECT_TRUE(PageUptodate(back));
	EXPECT_FALSE(PageLocked(back));
	EXPECT_TRUE(PageSwapCache(back));
	EXPECT_EQ(map[5], 1 | SWAP_HAS_CACHE);
	EXPECT_EQ(((unsigned char *)page_address(back))[100], 0x5a);
	// A second fault finds it cached.
	EXPECT_EQ(read_swap_cache_async(e, GFP_KERNEL, nullptr, 0), back);
	EXPECT_EQ(swap_disk_reads, 1);
	page_cluster = 3;
}

TEST_F(swap_cache_test, read_ahead_reads_the_cluster_around_the_fault)
{
	for (u32 s = 8; s < 12; s++) {
		map[s] = 1;
		memset(slot_bytes(s), (int)s, PAGE_SIZE);
	}
	page_cluster = 2;
	struct page *pg = swapin_readahead(swp_entry(0, 10), GFP_KERNEL, nullptr, 0);
	ASSERT_NE(pg, nullptr);
	EXPECT_EQ(((unsigned char *)page_address(pg))[0], 10);
	EXPECT_EQ(swap_disk_reads, 4);
	for (u32 s = 8; s < 12; s++) {
		struct page *c = lookup_swap_cache(swp_entry(0, s));
		ASSERT_NE(c, nullptr) << s;
		EXPECT_EQ(((unsigned char *)page_address(c))[7], s);
		EXPECT_EQ(map[s], 1 | SWAP_HAS_CACHE);
	}
	page_cluster = 3;
}

TEST_F(swap_cache_test, unused_slot_is_not_written_and_write_errors_keep_the_page_dirty)
{
	struct page *pg = new_page(1);
	map[6] = SWAP_HAS_CACHE; // only the cache holds it
	ASSERT_EQ(add_to_swap_cache(pg, swp_entry(0, 6), GFP_KERNEL), 0);
	EXPECT_EQ(swap_writepage(pg, nullptr), 0);
	EXPECT_EQ(swap_disk_writes, 0);
	EXPECT_FALSE(PageSwapCache(pg));
	EXPECT_EQ(map[6], 0);
	EXPECT_FALSE(PageLocked(pg));

	struct page *bad = new_page(2);
	map[7] = 1 | SWAP_HAS_CACHE;
	ASSERT_EQ(add_to_swap_cache(bad, swp_entry(0, 7), GFP_KERNEL), 0);
	ClearPageDirty(bad);
	swap_disk_fail = true;
	fake_printk_clear();
	EXPECT_EQ(swap_writepage(bad, nullptr), 0);
	EXPECT_EQ(swap_disk_writes, 1);
	EXPECT_FALSE(swap_disk_last_rw & (1u << BIO_RW_SYNCIO));
	EXPECT_TRUE(PageDirty(bad));
	EXPECT_TRUE(PageError(bad));
	EXPECT_FALSE(PageWriteback(bad));
	EXPECT_NE(std::string(fake_printk_log).find("Write-error on swap-device (8:16:8056)"), std::string::npos)
		<< fake_printk_log;
	EXPECT_TRUE(PageSwapCache(bad));
}


// A page wait kicks the device behind the page: the swap area's queue for
// a swap-cache page (through the swap cache's space), the page's own
// space's device for a page-cache page, nothing for another anonymous page.
struct backing_dev_info *unplugged_bdi;
struct page *unplugged_page;
int unplugs;
void record_unplug(struct backing_dev_info *bdi, struct page *page)
{
	unplugs++;
	unplugged_bdi = bdi;
	unplugged_page = page;
}

TEST_F(swap_cache_test, page_waits_kick_the_device_behind_the_page)
{
	swap_readahead_setup(); // the swap cache's device as start-up leaves it
	q.backing_dev_info.unplug_io_fn = record_unplug;
	struct page *pg = new_page(1);
	const swp_entry_t e = swp_entry(0, 20); // outside the read-ahead tests' window
	map[20] = 1;
	ASSERT_EQ(swapcache_prepare(e), 0);
	ASSERT_EQ(add_to_swap_cache(pg, e, GFP_KERNEL), 0);
	unplugs = 0;
	page_sync_wait_action(pg);
	EXPECT_EQ(unplugs, 1);
	EXPECT_EQ(unplugged_bdi, &q.backing_dev_info) << "the area's queue";
	EXPECT_EQ(unplugged_page, pg);
	delete_from_swap_cache(pg);
	unlock_page(pg);
	put_page(pg);

	static const struct address_space_ops file_ops = {.sync_page = block_sync_page};
	struct backing_dev_info file_bdi{};
	file_bdi.unplug_io_fn = record_unplug;
	struct address_space mapping{};
	mapping.a_ops = &file_ops;
	mapping.backing_dev_info = &file_bdi;
	struct page *fp = new_page(2);
	ClearPageSwapBacked(fp);
	fp->mapping = &mapping;
	unplugs = 0;
	page_sync_wait_action(fp);
	EXPECT_EQ(unplugs, 1);
	EXPECT_EQ(unplugged_bdi, &file_bdi) << "its own space's device";
	EXPECT_EQ(unplugged_page, fp);

	// Anonymous: the mapping word is an anchor with the low bit set.
	fp->mapping = (struct address_space *)((unsigned long)&mapping | 1);
	unplugs = 0;
	page_sync_wait_action(fp);
	EXPECT_EQ(unplugs, 0);
	fp->mapping = nullptr;
	unlock_page(fp);
	put_page(fp);
}

}
