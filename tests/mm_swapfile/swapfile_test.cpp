// Swap slots over areas set up as switching on leaves them: allocation in
// priority order and in clusters, the use counts with the cache flag, the
// entry checks, the extent map, the summary totals and the decisions that
// drop a page's swap-cache copy.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "fake_printk.h"
#include "kheaders_prep.h"
#include <orvane/swap.h>
#include <orvane/errno.h>
#include <orvane/sysinfo.h>
#include <orvane/mm_types.h>
#include <orvane/page-flags.h>
#include <orvane/blkdev.h>
#include <orvane/genhd.h>
#include <orvane/backing-dev.h>

namespace {

// Drives the swap-slot code against a swap table built by hand, with no device I/O. The
// kernel-style globals (swap_info, swap_list and the page totals) are shared by the whole program,
// so they are wiped before and after each test. The area method fills one table entry, links it by
// priority and adds it to the totals; take then marks slots used behind the allocator's back. The
// tests call the real functions and compare the returned entry with the raw map words and
// counters. The maps and extents are owned by the fixture, and the table only points into them.
struct swapfile_test : ::testing::Test {
	std::vector<u16> maps[MAX_SWAPFILES];
	std::vector<swap_extent> extents[MAX_SWAPFILES];

	void SetUp() override { reset(); }
	void TearDown() override { reset(); }

	// Runs at both ends of a test because the table would otherwise keep pointers into vectors
	// that die with the fixture. An index of -1 marks the priority list as empty; the zero left by
	// memset would name area 0.
	void reset()
	{
		memset(swap_info, 0, sizeof(swap_info));
		swap_list.head = swap_list.next = -1;
		nr_swapfiles = 0;
		nr_swap_pages = total_swap_pages = 0;
		swap_overflow = 0;
		quiet();
	}

	static void quiet()
	{
		fake_printk_clear();
		fake_printk_count = 0;
	}

	// An area of max slots (slot 0 the header), one extent from block 1000,
	// linked into the priority list.
	struct swap_info_struct *area(int type, u32 max, s32 prio, u32 flags = SWP_USED | SWP_WRITEOK)
	{
		struct swap_info_struct *p = &swap_info[type];
		maps[type].assign(max, 0);
		// The header is marked bad, so usable slots start at 1. With max 10 there are 9 pages, the
		// lowest bit is 1 and the highest is 9.
		maps[type][0] = SWAP_MAP_BAD;
		p->flags = flags;
		p->prio = prio;
		p->swap_map = maps[type].data();
		p->max = max;
		p->pages = max - 1;
		p->lowest_bit = 1;
		p->highest_bit = max - 1;
		p->cluster_next = 1;
		INIT_LIST_HEAD(&p->extent_list);
		extents[type].assign(1, swap_extent{});
		extents[type][0].start_page = 0;
		extents[type][0].nr_pages = max;
		extents[type][0].start_block = 1000;
		// The list links to the vector's element in place, so extents[type] must not be resized
		// while this list is in use.
		list_add_tail(&extents[type][0].list, &p->extent_list);
		p->curr_swap_extent = &extents[type][0];
		// One past the highest type set up. Creating type 2 without type 1 leaves entry 1 zeroed
		// but within the count.
		if ((u32)type >= nr_swapfiles)
			nr_swapfiles = type + 1;
		if (flags & SWP_WRITEOK) {
			nr_swap_pages += p->pages;
			total_swap_pages += p->pages;
		}
		// Walks past every area of equal or higher priority, so a newcomer goes behind its equals.
		// Adding priorities -1, -1 and 5 as types 0, 1 and 2 gives the order 2, 0, 1.
		s32 prev = -1, i = swap_list.head;
		while (i >= 0 && swap_info[i].prio >= prio) {
			prev = i;
			i = swap_info[i].next;
		}
		p->next = i;
		if (prev < 0)
			swap_list.head = type;
		else
			swap_info[prev].next = type;
		// Puts the allocation cursor back at the highest-priority area after each insertion.
		swap_list.next = swap_list.head;
		return p;
	}

	// Marks slots taken as a scan would.
	void take(int type, u32 offset, u16 word)
	{
		// Leaves lowest_bit, highest_bit and cluster_next alone, so a test that depends on those
		// hints sets them itself. The word is a reference count, with SWAP_HAS_CACHE as a separate
		// flag bit.
		swap_info[type].swap_map[offset] = word;
		swap_info[type].inuse_pages++;
		nr_swap_pages--;
	}
};

TEST_F(swapfile_test, equal_priorities_take_turns_and_higher_ones_go_first)
{
	area(0, 600, -1);
	area(1, 600, -1);
	area(2, 600, 5);
	// The high one alone until it is full.
	swap_info[2].max = 3;
	swap_info[2].pages = 2;
	swap_info[2].highest_bit = 2;
	// The area was counted with 599 usable slots and now has 2, so 597 leave both totals.
	nr_swap_pages -= 597;
	total_swap_pages -= 597;
	EXPECT_EQ(get_swap_page().val, swp_entry(2, 1).val);
	EXPECT_EQ(get_swap_page().val, swp_entry(2, 2).val);
	EXPECT_EQ(swap_info[2].highest_bit, 0u);
	std::vector<u32> got;
	for (int i = 0; i < 4; i++)
		got.push_back(get_swap_page().val);
	EXPECT_EQ(got, (std::vector<u32>{swp_entry(0, 1).val, swp_entry(1, 1).val, swp_entry(0, 2).val,
					 swp_entry(1, 2).val}));
	// get_swap_page hands the slot out with the cache flag and no reference.
	EXPECT_EQ(maps[0][1], SWAP_HAS_CACHE);
	EXPECT_EQ(swap_info[0].inuse_pages, 2u);
	// Two slots came from area 2 and four from the equal pair.
	EXPECT_EQ(nr_swap_pages, total_swap_pages - 6);
	// A freed slot of the high area brings the allocator back to it.
	swapcache_free(swp_entry(2, 1), nullptr);
	EXPECT_EQ(swap_list.next, 2);
	EXPECT_EQ(get_swap_page().val, swp_entry(2, 1).val);
}

TEST_F(swapfile_test, nothing_free_gives_no_entry)
{
	area(0, 3, 0);
	EXPECT_NE(get_swap_page().val, 0u);
	EXPECT_NE(get_swap_page().val, 0u);
	EXPECT_EQ(nr_swap_pages, 0);
	EXPECT_EQ(get_swap_page().val, 0u);
	EXPECT_EQ(nr_swap_pages, 0);
	// A writable flag gone: no slot, and the count is given back.
	area(1, 10, 5, SWP_USED);
	// The area was built without SWP_WRITEOK and added nothing to the count. A non-zero count is
	// forced here so that the call has a reason to look through the areas, and it must end up
	// unchanged.
	nr_swap_pages = 9;
	EXPECT_EQ(get_swap_page().val, 0u);
	EXPECT_EQ(nr_swap_pages, 9);
	EXPECT_EQ(get_swap_page_of_type(1).val, 0u);
	EXPECT_EQ(get_swap_page_of_type(MAX_SWAPFILES).val, 0u);
}

TEST_F(swapfile_test, clusters_start_at_a_free_run)
{
	struct swap_info_struct *p = area(0, 1000, 0);
	take(0, 100, 1);
	take(0, 300, 1);
	// 1..99 is too short a run, 101..299 too: the first cluster is 301.
	EXPECT_EQ(get_swap_page().val, swp_entry(0, 301).val);
	// A cluster is 256 slots, here 301 to 556; one has been handed out, so 255 remain.
	EXPECT_EQ(p->cluster_nr, 255u);
	EXPECT_EQ(get_swap_page().val, swp_entry(0, 302).val);
	EXPECT_EQ(p->cluster_nr, 254u);
	EXPECT_EQ(p->flags, (u32)(SWP_USED | SWP_WRITEOK)); // no scanner left counted
	// A plain reference from the typed call.
	swp_entry_t e = get_swap_page_of_type(0);
	EXPECT_EQ(e.val, swp_entry(0, 303).val);
	// The typed call carries on in the same cluster but stores a count of 1 instead of the cache
	// flag.
	EXPECT_EQ(maps[0][303], 1);
}

TEST_F(swapfile_test, without_a_free_cluster_any_free_slot_is_taken)
{
	struct swap_info_struct *p = area(0, 1000, 0);
	// Every other slot taken: room, but no run of 256.
	for (u32 s = 2; s < 1000; s += 2)
		take(0, s, 1);
	EXPECT_EQ(get_swap_page().val, swp_entry(0, 1).val);
	EXPECT_EQ(get_swap_page().val, swp_entry(0, 3).val);
	// Zero means that no cluster search is under way.
	EXPECT_EQ(p->lowest_alloc, 0u);
	// Nearly full: the scan wraps from the current slot to the bottom.
	p->cluster_next = 998;
	// Slots 1 and 3 were just allocated and the even ones are taken, so filling 5 to 997 leaves
	// 999 as the single free slot.
	for (u32 s = 5; s < 999; s += 2)
		take(0, s, 1);
	p->lowest_bit = 1;
	EXPECT_EQ(get_swap_page().val, swp_entry(0, 999).val);
	EXPECT_EQ(get_swap_page().val, 0u);
	EXPECT_EQ(nr_swap_pages, 0);
}

TEST_F(swapfile_test, discardable_areas_track_slots_taken_during_a_search)
{
	struct swap_info_struct *p = area(0, 1000, 0, SWP_USED | SWP_WRITEOK | SWP_DISCARDABLE);
	// Our own search finds a fresh cluster and discards its rest.
	EXPECT_EQ(get_swap_page().val, swp_entry(0, 1).val);
	EXPECT_EQ(p->lowest_alloc, 0u);
	EXPECT_EQ(p->flags & SWP_DISCARDING, 0u);
	EXPECT_EQ(p->cluster_nr, 255u);
	// Another task is searching: we take slots in place and record them.
	p->cluster_nr = 0;
	// With cluster_nr at 0 a new cluster would be due, but a non-zero lowest_alloc says a search
	// is already running. Max and 0 form an empty range, which the two allocations narrow to 2 and
	// 3.
	p->lowest_alloc = p->max;
	p->highest_alloc = 0;
	EXPECT_EQ(get_swap_page().val, swp_entry(0, 2).val);
	EXPECT_EQ(get_swap_page().val, swp_entry(0, 3).val);
	EXPECT_EQ(p->lowest_alloc, 2u);
	EXPECT_EQ(p->highest_alloc, 3u);
	EXPECT_EQ(p->flags, (u32)(SWP_USED | SWP_WRITEOK | SWP_DISCARDABLE));
}

TEST_F(swapfile_test, scan_below_the_base_includes_lowest_bit)
{
	struct swap_info_struct *p = area(0, 20, 0);
	for (u32 s = 1; s < 20; s++)
		if (s != 3)
			take(0, s, 1);
	p->lowest_bit = 3;
	// Starting at 10 with cluster slots left avoids a new cluster search. Nothing is free from 10
	// to 19, so the scan must go on below its base, where the free slot is exactly lowest_bit;
	// starting one past that bound would miss it.
	p->cluster_next = 10;
	p->cluster_nr = 5;
	EXPECT_EQ(get_swap_page().val, swp_entry(0, 3).val);
	EXPECT_EQ(p->highest_bit, 0u); // now full
	// A full area has its bounds crossed, lowest at max and highest at 0, so that the next freed
	// slot can set both.
	EXPECT_EQ(p->lowest_bit, p->max);
	// Freeing a slot reopens the bounds around it.
	swapcache_free(swp_entry(0, 3), nullptr);
	swap_free(swp_entry(0, 7));
	EXPECT_EQ(p->lowest_bit, 3u);
	EXPECT_EQ(p->highest_bit, 7u);
	// 18 slots were taken by hand and one was allocated, then two were freed.
	EXPECT_EQ(p->inuse_pages, 17u);
}

TEST_F(swapfile_test, counts_and_cache_flag)
{
	area(0, 10, 0);
	swp_entry_t e = get_swap_page();
	u32 off = swp_offset(e);
	struct step {
		const char *what;
		int (*op)(swp_entry_t);
		int result;
		u16 word;
	};
	// Lambdas without captures convert to the plain function pointer in the table; those wrapping
	// void functions return 0 to fit it.
	auto dup = [](swp_entry_t x) { return swap_duplicate(x); };
	auto prep = [](swp_entry_t x) { return swapcache_prepare(x); };
	auto free1 = [](swp_entry_t x) { swap_free(x); return 0; };
	auto cfree = [](swp_entry_t x) { swapcache_free(x, nullptr); return 0; };
	// The rows form one sequence on a single slot: each starts from the word the previous one
	// left, beginning with 0x8000 from the allocation. The slot becomes free only when both the
	// count and the cache flag are gone.
	const step steps[] = {
		{"cache prepare on a cache slot", prep, -EEXIST, 0x8000},
		{"first reference", dup, 0, 0x8001},
		{"second reference", dup, 0, 0x8002},
		{"drop one", free1, 0, 0x8001},
		{"cache leaves", cfree, 0, 0x0001},
		{"cache comes back", prep, 0, 0x8001},
		{"cache again", prep, -EEXIST, 0x8001},
		{"last reference", free1, 0, 0x8000},
		{"no reference to drop", free1, 0, 0x8000},
		{"cache leaves: free", cfree, 0, 0},
		{"reference on a free slot", dup, -ENOENT, 0},
		{"cache on a free slot", prep, -ENOENT, 0},
	};
	s32 free_before = nr_swap_pages;
	for (const step &s : steps) {
		EXPECT_EQ(s.op(e), s.result) << s.what;
		EXPECT_EQ(maps[0][off], s.word) << s.what;
	}
	// The slot is given back once, although the sequence includes several frees.
	EXPECT_EQ(nr_swap_pages, free_before + 1);
	EXPECT_EQ(swap_info[0].inuse_pages, 0u);
	// The header slot is bad for both.
	EXPECT_EQ(swap_duplicate(swp_entry(0, 0)), -EINVAL);
	maps[0][5] = SWAP_MAP_BAD;
	EXPECT_EQ(swap_duplicate(swp_entry(0, 5)), -EINVAL);
	EXPECT_EQ(swapcache_prepare(swp_entry(0, 5)), -EINVAL);
	EXPECT_EQ(maps[0][5], SWAP_MAP_BAD);
}

TEST_F(swapfile_test, a_count_at_the_limit_sticks)
{
	area(0, 10, 0);
	take(0, 4, 0x7ffc);
	swp_entry_t e = swp_entry(0, 4);
	EXPECT_EQ(swap_duplicate(e), 0);
	EXPECT_EQ(maps[0][4], 0x7ffd);
	EXPECT_EQ(fake_printk_count, 0u);
	EXPECT_EQ(swap_duplicate(e), 0);
	EXPECT_EQ(maps[0][4], SWAP_MAP_MAX);
	EXPECT_STREQ(fake_printk_last, "<4>swap_dup: swap entry overflow\n");
	for (int i = 0; i < 10; i++)
		EXPECT_EQ(swap_duplicate(e), 0);
	EXPECT_EQ(maps[0][4], SWAP_MAP_MAX);
	// The duplicate that reached the limit counts as one overflow, and the ten in the loop make
	// eleven.
	EXPECT_EQ(swap_overflow, 11);
	EXPECT_EQ(fake_printk_count, 5u); // reported five times only
	swap_free(e);
	// A count that has stuck no longer tells how many references exist, so a free must not lower
	// it; the slot could otherwise be reused while still referenced.
	EXPECT_EQ(maps[0][4], SWAP_MAP_MAX);
	EXPECT_EQ(swapcache_prepare(e), 0);
	EXPECT_EQ(maps[0][4], SWAP_HAS_CACHE | SWAP_MAP_MAX);
}

TEST_F(swapfile_test, bad_entries_are_reported_and_ignored)
{
	area(0, 10, 0);
	// This raises nr_swapfiles to 3, so type 2 is inside the table but unused, while type 3 is
	// outside it.
	area(2, 10, 0, 0); // a table entry not in use
	take(0, 1, 1);
	struct bad {
		swp_entry_t e;
		const char *msg;
	};
	// One row for each check, in order: type out of range, area not in use, offset at max, and
	// slot already free. The printed value has the type from bit 27 up, so type 3 with offset 1
	// reads 18000001.
	const bad cases[] = {
		{swp_entry(3, 1), "<3>swap_free: Bad swap file entry 18000001\n"},
		{swp_entry(2, 1), "<3>swap_free: Unused swap file entry 10000001\n"},
		{swp_entry(0, 10), "<3>swap_free: Bad swap offset entry 0000000a\n"},
		{swp_entry(0, 2), "<3>swap_free: Unused swap offset entry 00000002\n"},
	};
	s32 before = nr_swap_pages;
	for (const bad &c : cases) {
		fake_printk_clear();
		swap_free(c.e);
		EXPECT_STREQ(fake_printk_last, c.msg);
		fake_printk_clear();
		swapcache_free(c.e, nullptr);
		EXPECT_STREQ(fake_printk_last, c.msg);
		fake_printk_clear();
		EXPECT_EQ(free_swap_and_cache(c.e), 0);
		EXPECT_STREQ(fake_printk_last, c.msg);
	}
	EXPECT_EQ(nr_swap_pages, before);
	EXPECT_EQ(maps[0][1], 1);
	// No entry and migration entries are not swap entries: silent.
	quiet();
	swap_free(swp_entry_t{0});
	swap_free(swp_entry(30, 1));
	// A migration entry gives 1, while the bad entries above give 0.
	EXPECT_EQ(free_swap_and_cache(swp_entry(31, 1)), 1);
	EXPECT_EQ(swap_duplicate(swp_entry(30, 1)), -EINVAL);
	EXPECT_EQ(fake_printk_count, 0u);
	EXPECT_EQ(swap_duplicate(swp_entry(3, 1)), -EINVAL);
	EXPECT_STREQ(fake_printk_last, "<3>swap_dup: Bad swap file entry 18000001\n");
	EXPECT_EQ(swap_duplicate(swp_entry(0, 10)), -EINVAL);
	EXPECT_EQ(swap_duplicate(swp_entry(2, 1)), -EINVAL);
	EXPECT_EQ(swapcache_prepare(swp_entry(0, 10)), -EINVAL);
}

TEST_F(swapfile_test, freeing_a_reference_with_cache)
{
	area(0, 10, 0);
	take(0, 1, 2);
	take(0, 2, SWAP_HAS_CACHE | 1);
	EXPECT_EQ(free_swap_and_cache(swp_entry(0, 1)), 1);
	EXPECT_EQ(maps[0][1], 1);
	s32 before = nr_swap_pages;
	// The first call only lowered the count from 2 to 1; this one drops the last reference and
	// returns the slot.
	EXPECT_EQ(free_swap_and_cache(swp_entry(0, 1)), 1);
	EXPECT_EQ(maps[0][1], 0);
	EXPECT_EQ(nr_swap_pages, before + 1);
	// The cache still holds the slot (no cache page to find here).
	EXPECT_EQ(free_swap_and_cache(swp_entry(0, 2)), 1);
	EXPECT_EQ(maps[0][2], SWAP_HAS_CACHE);
}

TEST_F(swapfile_test, map_swap_page_searches_extents_from_the_last_one)
{
	struct swap_info_struct *p = area(0, 40, 0);
	// The list is emptied first because the assign below destroys the extent it linked to.
	// curr_swap_extent is repointed further down for the same reason.
	INIT_LIST_HEAD(&p->extent_list);
	extents[0].assign(3, swap_extent{});
	const u32 starts[] = {0, 10, 30}, lens[] = {10, 20, 10};
	const u64 blocks[] = {100, 500, 50};
	for (int i = 0; i < 3; i++) {
		extents[0][i].start_page = starts[i];
		extents[0][i].nr_pages = lens[i];
		extents[0][i].start_block = blocks[i];
		list_add_tail(&extents[0][i].list, &p->extent_list);
	}
	p->curr_swap_extent = &extents[0][1];
	const struct {
		u32 slot;
		u64 block;
		int ext;
	} cases[] = {{12, 502, 1}, {35, 55, 2}, {5, 105, 0}, {29, 519, 1}, {9, 109, 0}, {30, 50, 2}};
	for (const auto &c : cases) {
		EXPECT_EQ(map_swap_page(p, c.slot), c.block) << c.slot;
		EXPECT_EQ(p->curr_swap_extent, &extents[0][c.ext]) << c.slot;
	}
	// No extent covers slot 40. The death test runs the call in a child process, so this one goes
	// on.
	EXPECT_DEATH(map_swap_page(p, 40), "");
}

TEST_F(swapfile_test, summary_counts_areas_being_switched_off)
{
	struct sysinfo info = {};
	swap_space_info(&info);
	EXPECT_EQ(info.totalswap, 0u);
	EXPECT_EQ(info.freeswap, 0u);
	area(0, 101, 0);
	take(0, 1, 1);
	struct swap_info_struct *off = area(1, 51, -1, SWP_USED);
	off->inuse_pages = 7;
	swap_space_info(&info);
	// An area without SWP_WRITEOK is not in the global totals, so its 7 used slots are added to
	// both: 100 + 7 in total and 99 + 7 free.
	EXPECT_EQ(info.totalswap, 107u);
	EXPECT_EQ(info.freeswap, 106u);
	EXPECT_EQ(get_swap_info_struct(1), off);
	EXPECT_EQ(get_swap_info_struct(MAX_SWAPFILES), nullptr);
}

// A locked page in the swap cache on slot (0, off), mapped mapcount times.
struct cache_page {
	struct page pg{};
	cache_page(u32 off, int mapcount)
	{
		// The page lives on the stack, so its count must not reach zero; leaving the cache drops
		// one of these three.
		atomic_set(&pg._count, 3);
		// The kernel stores the map count less one, so -1 means unmapped.
		atomic_set(&pg._mapcount, mapcount - 1);
		SetPageLocked(&pg);
		SetPageSwapCache(&pg);
		set_page_private(&pg, swp_entry(0, off).val);
	}
};

TEST_F(swapfile_test, swap_cache_copies_dropped_only_when_unshared)
{
	area(0, 10, 0);
	take(0, 1, SWAP_HAS_CACHE | 1);
	take(0, 2, SWAP_HAS_CACHE);
	take(0, 3, SWAP_HAS_CACHE);
	{
		cache_page c(1, 0);
		EXPECT_EQ(try_to_free_swap(&c.pg), 0); // a page table still uses the slot
		EXPECT_TRUE(PageSwapCache(&c.pg));
	}
	{
		cache_page c(2, 0);
		SetPageWriteback(&c.pg);
		// A page under writeback stays in the cache, as its slot is still being written.
		EXPECT_EQ(try_to_free_swap(&c.pg), 0);
		ClearPageWriteback(&c.pg);
		EXPECT_EQ(try_to_free_swap(&c.pg), 1);
		EXPECT_FALSE(PageSwapCache(&c.pg));
		// Once the slot is given up the page holds the only copy, so it must be dirty or reclaim
		// could discard the data.
		EXPECT_TRUE(PageDirty(&c.pg));
		EXPECT_EQ(page_count(&c.pg), 2);
		EXPECT_EQ(maps[0][2], 0);
		EXPECT_EQ(try_to_free_swap(&c.pg), 0); // no longer in the cache
	}
	// Reuse needs page mappings plus slot references to come to no more than one. A single mapping
	// with no reference passes, as does no mapping with one reference, but one of each makes 2 and
	// fails. Writeback does not prevent reuse, only leaving the cache.
	const struct {
		int mapcount;
		u16 word;
		bool writeback;
		int reuse;
		bool leaves_cache;
	} cases[] = {
		{1, SWAP_HAS_CACHE, false, 1, true},
		{1, SWAP_HAS_CACHE, true, 1, false},
		{1, SWAP_HAS_CACHE | 1, false, 0, false},
		{0, SWAP_HAS_CACHE | 1, false, 1, true},
		{2, SWAP_HAS_CACHE, false, 0, false},
	};
	for (const auto &t : cases) {
		maps[0][3] = t.word;
		cache_page c(3, t.mapcount);
		if (t.writeback)
			SetPageWriteback(&c.pg);
		EXPECT_EQ(reuse_swap_page(&c.pg), t.reuse) << t.mapcount << " " << t.word;
		EXPECT_EQ(PageSwapCache(&c.pg), !t.leaves_cache) << t.mapcount << " " << t.word;
		// Leaving the cache clears just the flag, so 0x8001 becomes 1 and the page-table reference
		// survives.
		EXPECT_EQ(maps[0][3], t.leaves_cache ? t.word & ~SWAP_HAS_CACHE : t.word);
		if (!t.leaves_cache)
			continue;
		// Put the slot back for the next case.
		maps[0][3] = SWAP_HAS_CACHE;
		swap_info[0].inuse_pages = 3;
	}
	// A page outside the swap cache: its mappings alone decide.
	struct page plain{};
	atomic_set(&plain._mapcount, 0);
	SetPageLocked(&plain);
	EXPECT_EQ(reuse_swap_page(&plain), 1);
	// A stored value of 1 means two mappings, so the page is shared.
	atomic_set(&plain._mapcount, 1);
	EXPECT_EQ(reuse_swap_page(&plain), 0);
}

int unplugs;
struct page *unplugged;
// Stands in for the queue's unplug routine and records the page it was given; a test zeroes the
// counter before using it.
void count_unplug(struct backing_dev_info *, struct page *page)
{
	unplugs++;
	unplugged = page;
}

TEST_F(swapfile_test, unplug_kicks_the_queue_of_the_page_area)
{
	static struct blkdev_queue q;
	static struct gendisk disk;
	static struct bdev dev;
	q.backing_dev_info.unplug_io_fn = count_unplug;
	disk.queue = &q;
	dev.bd_disk = &disk;
	area(0, 10, 0);
	// Only area 1 gets a device; the bdev of area 0 is still null from the reset.
	area(1, 10, 0)->bdev = &dev;
	struct page pg{};
	atomic_set(&pg._count, 2);
	set_page_private(&pg, swp_entry(1, 4).val);
	unplugs = 0;
	// The area is found from the page's private word, which already names a slot here, but without
	// the swap-cache flag that word must not be taken as an entry.
	swap_unplug_io_fn(nullptr, &pg); // not in the swap cache
	EXPECT_EQ(unplugs, 0);
	SetPageSwapCache(&pg);
	swap_unplug_io_fn(nullptr, &pg);
	EXPECT_EQ(unplugs, 1);
	EXPECT_EQ(unplugged, &pg);
	set_page_private(&pg, swp_entry(0, 4).val); // an area without a device
	swap_unplug_io_fn(nullptr, &pg);
	EXPECT_EQ(unplugs, 1);
}

} // namespace
