// Reclaim over the real page cache and LRU lists of zone 0: the split
// between anonymous and file scanning, the saved scan counts, isolation,
// the fate of each kind of inactive page, active-list ageing, the slab
// shrinkers and a whole direct-reclaim pass.
#include "../mm_cache/cache_fixture.h"
#include <orvane/shrinker.h>
#include <orvane/rwsem.h>
#include <orvane/rmap.h>
#include <orvane/vmstat.h>
#include <orvane/gfp.h>
#include <map>
#include <cstring>

// Reverse mapping without page tables: a test names the referenced pages
// and the area flags they are referenced through.
static std::map<struct page *, u32> referenced_pages;

extern "C" int rmap_referenced(struct page *page, int, void *, u32 *vm_flags)
{
	auto it = referenced_pages.find(page);
	if (it == referenced_pages.end())
		return 0;
	*vm_flags |= it->second;
	return 1;
}
extern "C" int rmap_unmap(struct page *page, u32)
{
	reset_page_mapcount(page);
	return UNMAP_SUCCESS;
}

// The zone walks of the page allocator, over the one zone of the test.
extern "C" struct zoneref *zonelist_skip_zones(struct zoneref *z, unsigned highest, void *, struct zone **zone)
{
	while (z->zone && z->zone_idx > highest)
		z++;
	*zone = z->zone;
	return z;
}
extern "C" unsigned gfp_zone(gfp_t) { return ZONE_DMA; }
extern "C" int zone_watermark_check(struct zone *z, int, unsigned long mark, int, int)
{
	return zone_page_state(z, NR_FREE_PAGES) > (long)mark;
}
// Page records here are not a frame array: no neighbours for lumpy reclaim.
extern "C" {
struct page *mem_map;
unsigned long max_mapnr;
bool memmap_unit_unwritten(unsigned long) { return false; }
}

// The flushers and congestion waits reclaim asks for, recorded.
static std::vector<long> flusher_wakes;
static int congestion_waits;
extern "C" void flushers_wake_all(long nr_pages) { flusher_wakes.push_back(nr_pages); }
extern "C" long congestion_wait(int, long)
{
	congestion_waits++;
	return 0;
}

static std::vector<u32> written;
static int reclaim_writepage(struct page *page, struct writeback_ctl *wbc)
{
	EXPECT_TRUE(wbc->flags & WBC_FOR_RECLAIM);
	written.push_back(page->index);
	unlock_page(page);
	return 0;
}

struct Reclaim : CacheTest {
	struct zone *z = &contig_page_data.node_zones[0];
	struct zone saved_zone;
	struct zonelist saved_zonelist;
	struct address_space_ops aops;

	void SetUp() override
	{
		CacheTest::SetUp();
		lru_pagevecs_drain_local();
		memcpy(&saved_zone, z, sizeof(saved_zone));
		memcpy(&saved_zonelist, contig_page_data.node_zonelists, sizeof(saved_zonelist));
		z->reclaim_stat = {};
		z->pages_scanned = 0;
		z->flags = 0;
		z->present_pages = 4096;
		memset(z->watermark, 0, sizeof(z->watermark));
		contig_page_data.node_zonelists[0]._zonerefs[0] = {z, 0};
		contig_page_data.node_zonelists[0]._zonerefs[1] = {nullptr, 0};
		aops = *mapping->a_ops;
		aops.writepage = reclaim_writepage;
		mapping->a_ops = &aops;
		referenced_pages.clear();
		written.clear();
	}
	void TearDown() override
	{
		for (auto &r : referenced_pages)
			reset_page_mapcount(r.first);
		CacheTest::TearDown();
		// The lists and counters stay as the cache left them.
		z->reclaim_stat = saved_zone.reclaim_stat;
		z->pages_scanned = saved_zone.pages_scanned;
		z->flags = saved_zone.flags;
		z->present_pages = saved_zone.present_pages;
		z->prev_priority = saved_zone.prev_priority;
		memcpy(z->watermark, saved_zone.watermark, sizeof(z->watermark));
		memcpy(contig_page_data.node_zonelists, &saved_zonelist, sizeof(saved_zonelist));
	}
	struct reclaim_control control(int may_writepage = 0)
	{
		struct reclaim_control rc = {};
		rc.gfp_mask = GFP_KERNEL;
		rc.may_writepage = may_writepage;
		rc.may_unmap = 1;
		rc.may_swap = 1;
		rc.swap_cluster_max = SWAP_CLUSTER_MAX;
		rc.swappiness = 60;
		rc.isolate_pages = lru_pages_isolate;
		return rc;
	}
	// Clean cached pages at indexes [first, first + n), on the inactive
	// file list.
	void fill(u32 n, u32 first = 0)
	{
		for (u32 i = first; i < first + n; i++) {
			struct page *page = insert(i);
			SetPageUptodate(page);
			unlock_page(page);
			put_page(page);
		}
		lru_pagevecs_drain_local();
	}
	struct page *page_at(u32 index)
	{
		struct page *page = find_get_page(mapping, index);
		EXPECT_NE(page, nullptr);
		put_page(page);
		return page;
	}
	long stat(enum zone_stat_item i) { return zone_page_state(z, i); }
};

TEST_F(Reclaim, scan_split_follows_swappiness_and_rotation)
{
	struct Case {
		const char *what;
		int swappiness;
		long anon, file, free;
		u32 high;
		u32 scanned[2], rotated[2];
		unsigned long anon_percent;
		u32 scanned_anon_after;
	} cases[] = {
		{"no history, swappiness 60", 60, 1000, 1000, 0, 0, {0, 0}, {0, 0}, 30, 0},
		{"swappiness 0", 0, 1000, 1000, 0, 0, {0, 0}, {0, 0}, 0, 0},
		{"swappiness 100", 100, 1000, 1000, 0, 0, {0, 0}, {0, 0}, 49, 0},
		{"anonymous pages keep rotating", 60, 1000, 1000, 0, 0, {100, 100}, {99, 0}, 0, 100},
		{"file and free at the high mark", 60, 1000, 10, 10, 20, {0, 0}, {0, 0}, 100, 0},
		{"old history halved", 60, 100, 1000, 0, 0, {40, 0}, {10, 0}, 60, 20},
	};
	atomic_t saved[NR_VM_ZONE_STAT_ITEMS];
	memcpy(saved, z->vm_stat, sizeof(saved));
	for (const Case &c : cases) {
		atomic_set(&z->vm_stat[NR_ACTIVE_ANON], (int)c.anon);
		atomic_set(&z->vm_stat[NR_INACTIVE_ANON], 0);
		atomic_set(&z->vm_stat[NR_ACTIVE_FILE], 0);
		atomic_set(&z->vm_stat[NR_INACTIVE_FILE], (int)c.file);
		atomic_set(&z->vm_stat[NR_FREE_PAGES], (int)c.free);
		z->watermark[WMARK_HIGH] = c.high;
		memcpy(z->reclaim_stat.recent_scanned, c.scanned, sizeof(c.scanned));
		memcpy(z->reclaim_stat.recent_rotated, c.rotated, sizeof(c.rotated));
		struct reclaim_control rc = control();
		rc.swappiness = c.swappiness;
		unsigned long percent[2] = {};
		zone_scan_split(z, &rc, percent);
		EXPECT_EQ(percent[0], c.anon_percent) << c.what;
		EXPECT_EQ(percent[0] + percent[1], 100u) << c.what;
		EXPECT_EQ(z->reclaim_stat.recent_scanned[0], c.scanned_anon_after) << c.what;
	}
	memcpy(z->vm_stat, saved, sizeof(saved));
	z->watermark[WMARK_HIGH] = 0;
}

TEST_F(Reclaim, small_scans_are_saved_until_they_make_a_batch)
{
	fill(1000);
	ASSERT_EQ(stat(NR_INACTIVE_FILE), 1000);
	unsigned long scans = vm_event_states[PGSCAN_DIRECT_DMA];
	struct reclaim_control rc = control();
	// No swap: only file pages, and 1000 >> 12 is nothing.
	zone_shrink(DEF_PRIORITY, z, &rc);
	EXPECT_EQ(z->reclaim_stat.nr_saved_scan[LRU_INACTIVE_FILE], 0u);
	zone_shrink(5, z, &rc);
	EXPECT_EQ(z->reclaim_stat.nr_saved_scan[LRU_INACTIVE_FILE], 31u);
	EXPECT_EQ(vm_event_states[PGSCAN_DIRECT_DMA], scans);
	EXPECT_EQ(mapping->nrpages, 1000u);
	EXPECT_EQ(z->reclaim_stat.nr_saved_scan[LRU_INACTIVE_ANON], 0u);

	// The second pass makes 62: scanned in batches of 32, all of it clean.
	unsigned long steals = vm_event_states[PGSTEAL_DMA];
	zone_shrink(5, z, &rc);
	EXPECT_EQ(z->reclaim_stat.nr_saved_scan[LRU_INACTIVE_FILE], 0u);
	EXPECT_EQ(vm_event_states[PGSCAN_DIRECT_DMA], scans + 64);
	EXPECT_EQ(rc.nr_reclaimed, 64u);
	EXPECT_EQ(vm_event_states[PGSTEAL_DMA], steals + 64);
	EXPECT_EQ(mapping->nrpages, 1000u - 64);
	EXPECT_EQ(stat(NR_INACTIVE_FILE), 1000 - 64);
	EXPECT_EQ(stat(NR_ISOLATED_FILE), 0);
	// From the tail: the oldest pages went first.
	EXPECT_FALSE(cached(0));
	EXPECT_TRUE(cached(999));
}

TEST_F(Reclaim, isolation_checks_list_kind_and_state)
{
	fill(2);
	struct page *inactive = page_at(0), *active = page_at(1);
	mark_page_accessed(active);
	mark_page_accessed(active);
	ASSERT_TRUE(PageActive(active));
	struct Case {
		const char *what;
		struct page *page;
		int mode, file, result;
	} cases[] = {
		{"inactive for the inactive mode", inactive, ISOLATE_INACTIVE, 1, 0},
		{"active for the inactive mode", active, ISOLATE_INACTIVE, 1, -EINVAL},
		{"file page asked as anonymous", inactive, ISOLATE_INACTIVE, 0, -EINVAL},
		{"active for the active mode", active, ISOLATE_ACTIVE, 1, 0},
		{"either in the both mode", active, ISOLATE_BOTH, 0, 0},
	};
	unsigned long flags;
	for (const Case &c : cases) {
		spin_lock_irqsave(&z->lru_lock, flags);
		int count = page_count(c.page);
		int r = lru_page_isolate_one(c.page, c.mode, c.file);
		EXPECT_EQ(r, c.result) << c.what;
		EXPECT_EQ(page_count(c.page), count + (r == 0)) << c.what;
		EXPECT_EQ(PageLRU(c.page), r != 0) << c.what;
		if (r == 0) {
			// Back as it was: still on its list.
			SetPageLRU(c.page);
			atomic_dec(&c.page->_count);
		}
		spin_unlock_irqrestore(&z->lru_lock, flags);
	}
	// Off the lists, or on its way to being freed.
	spin_lock_irqsave(&z->lru_lock, flags);
	ClearPageLRU(inactive);
	EXPECT_EQ(lru_page_isolate_one(inactive, ISOLATE_INACTIVE, 1), -EINVAL);
	SetPageLRU(inactive);
	int count = page_count(inactive);
	set_page_count(inactive, 0);
	EXPECT_EQ(lru_page_isolate_one(inactive, ISOLATE_INACTIVE, 1), -EBUSY);
	set_page_count(inactive, count);
	SetPageUnevictable(inactive);
	EXPECT_EQ(lru_page_isolate_one(inactive, ISOLATE_BOTH, 1), -EINVAL);
	ClearPageUnevictable(inactive);
	spin_unlock_irqrestore(&z->lru_lock, flags);
}

TEST_F(Reclaim, each_kind_of_inactive_page_is_freed_kept_or_activated)
{
	enum Setup { CLEAN, DIRTY, HELD, MAPPED_REFERENCED, LOCKED, WRITEBACK };
	struct Case {
		const char *what;
		Setup setup;
		int may_writepage;
		bool freed, active, written;
	} cases[] = {
		{"clean and idle", CLEAN, 0, true, false, false},
		{"dirty, writing not allowed", DIRTY, 0, false, false, false},
		{"dirty, written out first", DIRTY, 1, true, false, true},
		{"held by someone else", HELD, 0, false, false, false},
		{"mapped and referenced", MAPPED_REFERENCED, 0, false, true, false},
		{"locked elsewhere", LOCKED, 0, false, false, false},
		{"under writeback", WRITEBACK, 0, false, false, false},
	};
	u32 index = 0;
	for (const Case &c : cases) {
		fill(1, index);
		struct page *page = page_at(index);
		switch (c.setup) {
		case DIRTY:
			SetPageDirty(page);
			break;
		case HELD:
			get_page(page);
			break;
		case MAPPED_REFERENCED:
			atomic_set(&page->_mapcount, 0);
			referenced_pages[page] = 0;
			break;
		case LOCKED:
			ASSERT_TRUE(trylock_page(page));
			break;
		case WRITEBACK:
			SetPageWriteback(page);
			break;
		case CLEAN:
			break;
		}
		written.clear();
		ASSERT_EQ(lru_page_isolate(page), 0) << c.what;
		LIST_HEAD(list);
		list_add(&page->lru, &list);
		struct reclaim_control rc = control(c.may_writepage);
		unsigned long activations = vm_event_states[PGACTIVATE];
		unsigned long freed = page_list_shrink(&list, &rc, 0);
		EXPECT_EQ(freed, c.freed ? 1u : 0u) << c.what;
		EXPECT_EQ(cached(index), !c.freed) << c.what;
		EXPECT_EQ(list_empty(&list), c.freed) << c.what;
		EXPECT_EQ(written.size(), c.written ? 1u : 0u) << c.what;
		EXPECT_EQ(vm_event_states[PGACTIVATE], activations + (c.active ? 1 : 0)) << c.what;
		EXPECT_EQ(rc.nr_scanned, c.setup == LOCKED ? 0u : c.setup == MAPPED_REFERENCED ? 2u : 1u) << c.what;
		if (!c.freed) {
			EXPECT_EQ(PageActive(page), c.active) << c.what;
			EXPECT_FALSE(PageLocked(page) && c.setup != LOCKED) << c.what;
			list_del(&page->lru);
			lru_page_putback(page);
		}
		switch (c.setup) {
		case HELD:
			put_page(page);
			break;
		case MAPPED_REFERENCED:
			reset_page_mapcount(page);
			referenced_pages.erase(page);
			break;
		case LOCKED:
			unlock_page(page);
			break;
		case WRITEBACK:
			ClearPageWriteback(page);
			break;
		case DIRTY:
			ClearPageDirty(page);
			break;
		case CLEAN:
			break;
		}
		index++;
	}
}

TEST_F(Reclaim, active_pages_age_unless_used_from_executable_areas)
{
	fill(4);
	struct page *pages[4];
	for (u32 i = 0; i < 4; i++) {
		pages[i] = page_at(i);
		mark_page_accessed(pages[i]);
		mark_page_accessed(pages[i]);
		ASSERT_TRUE(PageActive(pages[i]));
	}
	lru_pagevecs_drain_local();
	// 0: mapped and used from an executable area; 1: mapped and used;
	// 2: mapped, unused; 3: unmapped.
	for (int i = 0; i < 3; i++)
		atomic_set(&pages[i]->_mapcount, 0);
	referenced_pages = {{pages[0], AREA_EXEC}, {pages[1], 0}};
	unsigned long deactivated = vm_event_states[PGDEACTIVATE], refills = vm_event_states[PGREFILL_DMA];
	u32 rotated = z->reclaim_stat.recent_rotated[1];
	long active = stat(NR_ACTIVE_FILE), inactive = stat(NR_INACTIVE_FILE);
	struct reclaim_control rc = control();
	active_list_shrink(SWAP_CLUSTER_MAX, z, &rc, DEF_PRIORITY, 1);
	// Executable use keeps only the first, but both referenced pages rotated.
	EXPECT_TRUE(PageActive(pages[0]));
	for (int i = 1; i < 4; i++)
		EXPECT_FALSE(PageActive(pages[i])) << i;
	for (int i = 0; i < 4; i++)
		EXPECT_TRUE(PageLRU(pages[i])) << i;
	EXPECT_EQ(z->reclaim_stat.recent_rotated[1], rotated + 2);
	EXPECT_EQ(vm_event_states[PGDEACTIVATE], deactivated + 3);
	EXPECT_EQ(vm_event_states[PGREFILL_DMA], refills + 4);
	EXPECT_EQ(stat(NR_ACTIVE_FILE), active - 3);
	EXPECT_EQ(stat(NR_INACTIVE_FILE), inactive + 3);
	EXPECT_EQ(stat(NR_ISOLATED_FILE), 0);
	for (int i = 0; i < 3; i++)
		reset_page_mapcount(pages[i]);
	referenced_pages.clear();
}

// A cache of objects that frees what it is asked to.
static int cache_objects, cache_calls;
static bool cache_busy;
static int cache_shrink(int nr, gfp_t)
{
	if (nr) {
		cache_calls++;
		if (cache_busy)
			return -1;
		cache_objects -= min(nr, cache_objects);
	}
	return cache_objects;
}

TEST_F(Reclaim, shrinkers_are_asked_in_proportion_and_carry_their_work)
{
	struct shrinker s = {cache_shrink, DEFAULT_SEEKS, {}, 0};
	register_shrinker(&s);
	cache_objects = 1000;
	cache_calls = 0;
	cache_busy = false;
	// 128 * 1000 / 1001 = 127 objects: below one batch, carried over.
	EXPECT_EQ(shrink_slab(64, GFP_KERNEL, 1000), 0u);
	EXPECT_EQ(cache_calls, 0);
	EXPECT_EQ(s.nr, 127);
	// The next call adds as much again: one batch of 128 runs.
	unsigned long scanned = vm_event_states[SLABS_SCANNED];
	EXPECT_EQ(shrink_slab(64, GFP_KERNEL, 1000), 128u);
	EXPECT_EQ(cache_calls, 1);
	EXPECT_EQ(cache_objects, 872);
	EXPECT_EQ(s.nr, 254 - 128);
	EXPECT_EQ(vm_event_states[SLABS_SCANNED], scanned + 128);
	// A cache that cannot work now keeps its share for later.
	cache_busy = true;
	s.nr = 200;
	EXPECT_EQ(shrink_slab(64, GFP_KERNEL, 1000), 0u);
	EXPECT_EQ(cache_calls, 2);
	EXPECT_EQ(s.nr, 200 + 111);
	// The work is capped at twice what the cache holds.
	cache_busy = false;
	cache_objects = 10;
	s.nr = 0;
	shrink_slab(1 << 20, GFP_KERNEL, 0);
	EXPECT_EQ(s.nr, 20);
	// Registration in progress: reclaim does not wait for it.
	anon_down_write(&shrinker_rwsem);
	EXPECT_EQ(shrink_slab(64, GFP_KERNEL, 1000), 1u);
	anon_up_write(&shrinker_rwsem);
	unregister_shrinker(&s);
}

TEST_F(Reclaim, direct_reclaim_frees_a_batch_or_reports_no_progress)
{
	struct zonelist *zl = contig_page_data.node_zonelists;
	// Nothing on the lists: no progress, and nothing was scanned.
	// The most urgent pass, priority 0, takes the swap token away.
	struct mm_struct holder {};
	grab_swap_token(&holder);
	unsigned long stalls = vm_event_states[ALLOCSTALL];
	EXPECT_EQ(direct_reclaim_pages(zl, 0, GFP_KERNEL, nullptr), 0u);
	EXPECT_EQ(vm_event_states[ALLOCSTALL], stalls + 1);
	EXPECT_EQ(z->prev_priority, 0);
	EXPECT_EQ(swap_token_mm, nullptr);

	fill(200);
	grab_swap_token(&holder);
	unsigned long got = direct_reclaim_pages(zl, 0, GFP_KERNEL, nullptr);
	EXPECT_GE(got, (unsigned long)SWAP_CLUSTER_MAX);
	EXPECT_EQ(mapping->nrpages, 200u - got);
	EXPECT_EQ(stat(NR_INACTIVE_FILE), (long)(200 - got));
	EXPECT_GT(z->prev_priority, 0);
	EXPECT_EQ(swap_token_mm, &holder) << "done before priority 0: the holder keeps it";
	put_swap_token(&holder);
}

TEST_F(Reclaim, dirty_pages_wake_the_flushers_and_are_written_out)
{
	struct Case {
		int laptop;
		std::vector<long> wakes;
	} cases[] = {
		// Laptop mode: no writing at first; after 64 scanned pages the
		// flushers are asked for everything and reclaim writes itself.
		{1, {0}},
		// Otherwise reclaim writes from the start and is done first.
		{0, {}},
	};
	struct zonelist *zl = contig_page_data.node_zonelists;
	for (const Case &c : cases) {
		fill(100);
		for (u32 i = 0; i < 100; i++)
			SetPageDirty(page_at(i));
		laptop_mode = c.laptop;
		flusher_wakes.clear();
		written.clear();
		unsigned long got = direct_reclaim_pages(zl, 0, GFP_KERNEL, nullptr);
		laptop_mode = 0;
		EXPECT_GE(got, (unsigned long)SWAP_CLUSTER_MAX) << c.laptop;
		EXPECT_EQ(written.size(), got) << c.laptop;
		EXPECT_EQ(flusher_wakes, c.wakes) << c.laptop;
		for (u32 i = 0; i < 100; i++)
			if (struct page *page = find_get_page(mapping, i)) {
				ClearPageDirty(page);
				put_page(page);
			}
		truncate_inode_pages(mapping, 0);
		lru_pagevecs_drain_local();
		z->reclaim_stat = {};
	}
}

TEST_F(Reclaim, kswapd_is_asked_for_the_largest_order_below_the_low_mark)
{
	struct pglist_data *pgdat = &contig_page_data;
	z->zone_pgdat = pgdat;
	int saved_order = pgdat->kswapd_max_order;
	atomic_t saved_free = z->vm_stat[NR_FREE_PAGES];
	struct Case {
		long free;
		int order, max_before, max_after;
	} cases[] = {
		{100, 2, 0, 0}, // above the low mark: nothing to do
		{10, 2, 0, 2},  // below it: the order is raised
		{10, 1, 3, 3},  // never lowered
	};
	z->watermark[WMARK_LOW] = 50;
	for (const Case &c : cases) {
		atomic_set(&z->vm_stat[NR_FREE_PAGES], (int)c.free);
		pgdat->kswapd_max_order = c.max_before;
		kswapd_wake(z, c.order);
		EXPECT_EQ(pgdat->kswapd_max_order, c.max_after) << c.free << " " << c.order;
	}
	z->vm_stat[NR_FREE_PAGES] = saved_free;
	pgdat->kswapd_max_order = saved_order;
}
