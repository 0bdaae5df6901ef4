// The LRU lists: batched adds, second-chance activation, rotation after
// writeback, the last reference leaving a list, and putting isolated
// pages back on the list their state asks for.
#include "cache_fixture.h"
#include <orvane/vmstat.h>
#include <orvane/sysctl.h>
#include <cstring>

struct Lru : CacheTest {
	struct zone *z = &contig_page_data.node_zones[0];
	long stat(enum zone_stat_item i) { return zone_page_state(z, i); }
	bool on_list(struct page *page, int lru)
	{
		struct page *p;
		list_for_each_entry(p, &z->lru[lru], lru)
			if (p == page)
				return true;
		return false;
	}
	struct page *fresh()
	{
		struct page *page = alloc_page(GFP_KERNEL);
		EXPECT_NE(page, nullptr);
		return page;
	}
};

TEST_F(Lru, adds_are_batched_eight_at_a_time)
{
	lru_pagevecs_drain_local();
	long inactive = stat(NR_INACTIVE_FILE);
	struct page *pages[9];
	for (int i = 0; i < 9; i++) {
		pages[i] = fresh();
		lru_cache_add_list(pages[i], LRU_INACTIVE_FILE);
	}
	// The first eight went on the list when the batch filled; the ninth waits.
	EXPECT_EQ(stat(NR_INACTIVE_FILE), inactive + 8);
	for (int i = 0; i < 8; i++)
		EXPECT_TRUE(PageLRU(pages[i]) && on_list(pages[i], LRU_INACTIVE_FILE)) << i;
	EXPECT_FALSE(PageLRU(pages[8]));

	// An access to a batched page only marks it referenced.
	mark_page_accessed(pages[8]);
	EXPECT_TRUE(PageReferenced(pages[8]));
	EXPECT_FALSE(PageActive(pages[8]));

	// Second chance for a listed page: referenced, then active.
	unsigned long activations = vm_event_states[PGACTIVATE];
	mark_page_accessed(pages[0]);
	EXPECT_FALSE(PageActive(pages[0]));
	mark_page_accessed(pages[0]);
	EXPECT_TRUE(PageActive(pages[0]) && on_list(pages[0], LRU_ACTIVE_FILE));
	EXPECT_FALSE(PageReferenced(pages[0]));
	EXPECT_EQ(vm_event_states[PGACTIVATE], activations + 1);
	long active = stat(NR_ACTIVE_FILE);

	// The last reference takes the page off its list.
	put_page(pages[0]);
	EXPECT_EQ(stat(NR_ACTIVE_FILE), active - 1);
	for (int i = 1; i < 9; i++)
		put_page(pages[i]);
	lru_pagevecs_drain_local(); // the ninth: its batch held the last reference
	EXPECT_EQ(stat(NR_INACTIVE_FILE), inactive);
}

TEST_F(Lru, only_clean_unlocked_pages_rotate_after_writeback)
{
	struct page *a = fresh(), *b = fresh(), *c = fresh();
	for (struct page *p : {a, b, c})
		lru_cache_add_list(p, LRU_INACTIVE_FILE);
	lru_pagevecs_drain_local();
	// New pages sit at the head; a rotated one goes to the tail.
	SetPageDirty(b);
	SetPageLocked(c);
	unsigned long rotated = vm_event_states[PGROTATED];
	for (struct page *p : {a, b, c})
		page_rotate_reclaimable(p);
	lru_pagevecs_drain_local();
	EXPECT_EQ(list_entry(z->lru[LRU_INACTIVE_FILE].prev, struct page, lru), a);
	EXPECT_EQ(vm_event_states[PGROTATED], rotated + 1);
	ClearPageDirty(b);
	ClearPageLocked(c);
	for (struct page *p : {a, b, c})
		put_page(p);
}

TEST_F(Lru, putback_follows_the_page_state)
{
	long unevictable = stat(NR_UNEVICTABLE);
	struct page *page = fresh();
	lru_cache_add_list(page, LRU_ACTIVE_FILE);
	lru_pagevecs_drain_local();
	EXPECT_TRUE(PageActive(page));
	ASSERT_EQ(lru_page_isolate(page), 0);
	EXPECT_FALSE(PageLRU(page));
	EXPECT_EQ(lru_page_isolate(page), -EBUSY);

	// Mlocked while isolated: it goes to the unevictable list.
	unsigned long culled = vm_event_states[UNEVICTABLE_PGS_CULLED];
	SetPageMlocked(page);
	lru_page_putback(page);
	EXPECT_TRUE(PageUnevictable(page) && on_list(page, LRU_UNEVICTABLE));
	EXPECT_EQ(stat(NR_UNEVICTABLE), unevictable + 1);
	EXPECT_EQ(vm_event_states[UNEVICTABLE_PGS_CULLED], culled + 1);

	// Unlocked again and rescanned: back to an evictable list.
	ClearPageMlocked(page);
	unsigned long rescued = vm_event_states[UNEVICTABLE_PGS_RESCUED];
	zone_unevictable_rescan(z);
	EXPECT_FALSE(PageUnevictable(page));
	EXPECT_TRUE(on_list(page, LRU_INACTIVE_FILE));
	EXPECT_EQ(vm_event_states[UNEVICTABLE_PGS_RESCUED], rescued + 1);
	EXPECT_EQ(stat(NR_UNEVICTABLE), unevictable);

	// The last reference of an unevictable page clears the flag and the count.
	ASSERT_EQ(lru_page_isolate(page), 0);
	put_page(page);
	lru_add_unevictable(page);
	EXPECT_EQ(stat(NR_UNEVICTABLE), unevictable + 1);
	put_page(page);
	EXPECT_EQ(stat(NR_UNEVICTABLE), unevictable);
}

TEST_F(Lru, pages_of_an_unevictable_mapping_are_not_evictable)
{
	struct page *page = insert(0);
	EXPECT_EQ(page_evictable_check(page, nullptr), 1);
	mapping_set_unevictable(mapping);
	EXPECT_EQ(page_evictable_check(page, nullptr), 0);
	mapping_clear_unevictable(mapping);
	unlock_page(page);
	put_page(page);
}

TEST_F(Lru, scan_unevictable_pages_rescans_and_reads_zero)
{
	char *u = (char *)host_user_map(4096);
	struct sysctl_table entry = {};
	entry.name = "scan_unevictable_pages";
	entry.data = &scan_unevictable_pages;
	entry.maxlen = sizeof(scan_unevictable_pages);
	entry.mode = 0644;
	entry.handler = scan_unevictable_handler;
	struct page *page = fresh();
	lru_add_unevictable(page); // unevictable for no reason any more
	auto write = [&](const char *text) {
		strcpy(u, text);
		size_t len = strlen(text);
		loff_t pos = 0;
		return entry.handler(&entry, 1, io_buf::user(u), &len, &pos);
	};
	EXPECT_EQ(write("0\n"), 0);
	EXPECT_TRUE(PageUnevictable(page));
	EXPECT_EQ(write("1\n"), 0);
	EXPECT_FALSE(PageUnevictable(page));
	EXPECT_TRUE(on_list(page, LRU_INACTIVE_FILE));
	size_t len = 16;
	loff_t pos = 0;
	memset(u, 0, 16);
	EXPECT_EQ(entry.handler(&entry, 0, io_buf::user(u), &len, &pos), 0);
	EXPECT_STREQ(u, "0\n");
	put_page(page);
	host_user_unmap();
}

// A batch of fresh pages, one of them already let go by its owner: the
// batch goes on the list in the order of the adds, its own references go
// in the same pass (the let-go page leaves the list and is freed), and the
// list and reclaim counters end exact.
TEST_F(Lru, a_drained_batch_keeps_order_and_exact_counts)
{
	lru_pagevecs_drain_local();
	long active = stat(NR_ACTIVE_ANON);
	unsigned long scanned = z->reclaim_stat.recent_scanned[0], rotated = z->reclaim_stat.recent_rotated[0];
	struct page *pages[PAGEVEC_SIZE];
	for (int i = 0; i < PAGEVEC_SIZE - 1; i++) {
		pages[i] = fresh();
		SetPageSwapBacked(pages[i]);
		lru_cache_add_new(pages[i], LRU_ACTIVE_ANON);
		EXPECT_EQ(page_count(pages[i]), 2) << i;
		EXPECT_FALSE(PageLRU(pages[i])) << i;
	}
	put_page(pages[3]); // the batch holds its last reference now
	EXPECT_EQ(page_count(pages[3]), 1);
	pages[PAGEVEC_SIZE - 1] = fresh();
	SetPageSwapBacked(pages[PAGEVEC_SIZE - 1]);
	lru_cache_add_new(pages[PAGEVEC_SIZE - 1], LRU_ACTIVE_ANON); // fills the batch: drained

	// Newest first from the head, the let-go page missing.
	struct page *expect[PAGEVEC_SIZE];
	int n = 0;
	for (int i = PAGEVEC_SIZE - 1; i >= 0; i--)
		if (i != 3)
			expect[n++] = pages[i];
	struct page *p;
	int at = 0;
	list_for_each_entry(p, &z->lru[LRU_ACTIVE_ANON], lru) {
		if (at == n)
			break;
		EXPECT_EQ(p, expect[at]) << at;
		at++;
	}
	EXPECT_EQ(at, n);
	for (int i = 0; i < n; i++) {
		EXPECT_TRUE(PageLRU(expect[i]) && PageActive(expect[i])) << i;
		EXPECT_EQ(page_count(expect[i]), 1) << i;
	}
	// The let-go page is off the list, its last reference gone.
	EXPECT_FALSE(on_list(pages[3], LRU_ACTIVE_ANON));
	EXPECT_FALSE(PageLRU(pages[3]) || PageActive(pages[3]));
	EXPECT_EQ(page_count(pages[3]), 0);
	EXPECT_EQ(stat(NR_ACTIVE_ANON), active + n);
	EXPECT_EQ(z->reclaim_stat.recent_scanned[0], scanned + PAGEVEC_SIZE);
	EXPECT_EQ(z->reclaim_stat.recent_rotated[0], rotated + PAGEVEC_SIZE);

	for (int i = 0; i < n; i++)
		put_page(expect[i]);
	EXPECT_EQ(stat(NR_ACTIVE_ANON), active);
}
