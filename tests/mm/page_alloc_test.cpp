// The buddy allocator: splitting and merging over every order, zone
// classes and fallback, the watermark check, compound pages, bad pages.
#include "mm_fixture.h"

#include <orvane/jiffies.h>
#include <orvane/bitops.h>
#include <orvane/vmstat.h>

// Takes every free block below order 14, so only whole order-14 blocks
// are left in the zone's free lists; returns what it took.
static std::vector<std::pair<struct page *, unsigned>> leave_only_top_blocks(zone *z)
{
	std::vector<std::pair<struct page *, unsigned>> taken;
	pcp_lists_drain_all();
	for (unsigned o = 0; o < MAX_ORDER - 1; o++)
		for (int t = 0; t < MIGRATE_TYPES; t++)
			while (!list_empty(&z->free_area[o].free_list[t])) {
				unsigned long flags;
				spin_lock_irqsave(&z->lock, flags);
				struct page *p = zone_take_free_block(z, o, t);
				zone_page_state_add(-(1l << o), z, NR_FREE_PAGES);
				spin_unlock_irqrestore(&z->lock, flags);
				set_page_private(p, 0);
				init_page_count(p);
				taken.push_back({p, o});
			}
	return taken;
}

TEST(buddy, split_and_merge_every_order)
{
	mm_boot(256u << 20);
	zone *dma = zone_of(ZONE_DMA);
	auto taken = leave_only_top_blocks(dma);
	auto start = mm_snapshot();
	u32 top = start.nr_free[ZONE_DMA][MAX_ORDER - 1];
	ASSERT_GE(top, 2u);
	for (unsigned order = 0; order < MAX_ORDER; order++) {
		SCOPED_TRACE(order);
		struct page *p = alloc_pages(GFP_KERNEL, order);
		ASSERT_NE(p, nullptr);
		pcp_lists_drain_all(); // an order-0 refill takes a batch: give the rest back
		EXPECT_EQ(page_to_pfn(p) & ((1ul << order) - 1), 0ul);
		EXPECT_EQ(page_count(p), 1);
		EXPECT_EQ(nr_free_pages(), start.total - (1ul << order));
		// One top block was split: one free block of each order in between.
		EXPECT_EQ(dma->free_area[MAX_ORDER - 1].nr_free, top - 1);
		for (unsigned o = order; o < MAX_ORDER - 1; o++)
			EXPECT_EQ(dma->free_area[o].nr_free, 1u) << "order " << o;
		mm_check_free_lists();
		__free_pages(p, order);
		EXPECT_EQ(mm_snapshot(), start) << "the halves merged back";
	}
	for (auto &[p, o] : taken)
		__free_pages(p, o);
	mm_check_free_lists();
	mm_unmap();
}

TEST(buddy, random_sequences_keep_the_lists_consistent)
{
	mm_boot(128u << 20);
	auto start = mm_snapshot();
	std::mt19937 rng(7);
	std::vector<std::pair<struct page *, unsigned>> live;
	std::set<unsigned long> used;
	for (int step = 0; step < 3000; step++) {
		if (live.empty() || rng() % 3) {
			unsigned order = rng() % 6 == 0 ? rng() % 11 : rng() % 3;
			struct page *p = alloc_pages(rng() % 2 ? GFP_KERNEL : GFP_KERNEL | __GFP_COLD, order);
			if (!p)
				continue;
			for (unsigned long i = 0; i < (1ul << order); i++)
				ASSERT_TRUE(used.insert(page_to_pfn(p) + i).second) << "frame handed out twice";
			live.push_back({p, order});
		} else {
			size_t i = rng() % live.size();
			auto [p, order] = live[i];
			for (unsigned long j = 0; j < (1ul << order); j++)
				used.erase(page_to_pfn(p) + j);
			__free_pages(p, order);
			live[i] = live.back();
			live.pop_back();
		}
		if (step % 500 == 0)
			mm_check_free_lists();
	}
	for (auto &[p, o] : live)
		__free_pages(p, o);
	EXPECT_EQ(mm_snapshot(), start);
	mm_check_free_lists();
	mm_unmap();
}

TEST(buddy, zone_classes)
{
	struct {
		gfp_t flags;
		unsigned zone;
	} cases[] = {{0, ZONE_NORMAL},
		     {__GFP_DMA, ZONE_DMA},
		     {__GFP_HIGHMEM, ZONE_HIGHMEM},
		     {GFP_ZONE_DMA32, ZONE_NORMAL},
		     {__GFP_MOVABLE, ZONE_NORMAL},
		     {__GFP_DMA | __GFP_MOVABLE, ZONE_DMA},
		     {__GFP_HIGHMEM | __GFP_MOVABLE, ZONE_MOVABLE},
		     {GFP_ZONE_DMA32 | __GFP_MOVABLE, ZONE_NORMAL},
		     {GFP_KERNEL | __GFP_ZERO, ZONE_NORMAL}};
	for (auto c : cases)
		EXPECT_EQ(gfp_zone(c.flags), c.zone) << std::hex << c.flags;
	for (gfp_t bad : {__GFP_DMA | __GFP_HIGHMEM, __GFP_DMA | GFP_ZONE_DMA32, __GFP_HIGHMEM | GFP_ZONE_DMA32 | __GFP_MOVABLE})
		EXPECT_DEATH(gfp_zone(bad), "kernel BUG") << std::hex << bad;

	mobility_grouping_off = 0;
	EXPECT_EQ(allocflags_to_migratetype(GFP_KERNEL), MIGRATE_UNMOVABLE);
	EXPECT_EQ(allocflags_to_migratetype(GFP_KERNEL | GFP_RECLAIMABLE), MIGRATE_RECLAIMABLE);
	EXPECT_EQ(allocflags_to_migratetype(GFP_HIGHUSER_MOVABLE), MIGRATE_MOVABLE);
	unsigned warns = host_warn_count;
	EXPECT_EQ(allocflags_to_migratetype(__GFP_MOVABLE | GFP_RECLAIMABLE), MIGRATE_MOVABLE)
		<< "both bits never name the Reserve type";
	EXPECT_EQ(host_warn_count, warns + 1);
}

// The allocation path decodes the flags by table: the combinations the
// checking decode stops or warns on do so there too, and without mobility
// grouping every request takes the unmovable list.
TEST(buddy, allocation_decode_checks_and_the_grouping_switch)
{
	mm_boot(512u << 20);
	ASSERT_FALSE(mobility_grouping_off);
	zone_pcp *pcp = &zone_of(ZONE_DMA)->pageset;
	for (gfp_t bad : {__GFP_DMA | __GFP_HIGHMEM, __GFP_DMA | GFP_ZONE_DMA32})
		for (unsigned order : {0u, 1u})
			EXPECT_DEATH((void)alloc_pages(bad, order), "kernel BUG") << std::hex << bad << " order " << order;
	pcp_lists_drain_all();
	unsigned warns = host_warn_count;
	struct page *p = alloc_pages(GFP_KERNEL | __GFP_MOVABLE | GFP_RECLAIMABLE, 0);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(host_warn_count, warns + 1);
	EXPECT_FALSE(list_empty(&pcp->lists[MIGRATE_MOVABLE])) << "both bits take the movable type";
	EXPECT_TRUE(list_empty(&pcp->lists[MIGRATE_RECLAIMABLE]));
	__free_pages(p, 0);

	pcp_lists_drain_all();
	mobility_grouping_set(1);
	p = alloc_pages(GFP_USER | __GFP_MOVABLE, 0);
	ASSERT_NE(p, nullptr);
	EXPECT_FALSE(list_empty(&pcp->lists[MIGRATE_UNMOVABLE]));
	EXPECT_TRUE(list_empty(&pcp->lists[MIGRATE_MOVABLE]));
	__free_pages(p, 0);
	mobility_grouping_set(0);
	mm_unmap();
}

// Every take counts its pages in its zone's allocation event and every
// free in the free event, whichever path serves it: the per-CPU lists of
// pages and of order-1 blocks, a refill, the buddy lists, the whole way.
TEST(buddy, allocation_and_free_events_count_pages)
{
	mm_boot(1u << 30);
	struct {
		gfp_t gfp;
		unsigned order, zone;
	} cases[] = {{GFP_KERNEL, 0, ZONE_DMA},     {GFP_KERNEL, 0, ZONE_DMA},      {GFP_KERNEL, 1, ZONE_DMA},
		     {GFP_KERNEL, 1, ZONE_DMA},     {GFP_KERNEL | __GFP_COMP, 3, ZONE_DMA},
		     {GFP_HIGHUSER, 0, ZONE_HIGHMEM}, {GFP_KERNEL | __GFP_MOVABLE | GFP_RECLAIMABLE, 2, ZONE_DMA}};
	for (auto c : cases) {
		SCOPED_TRACE(testing::Message() << std::hex << c.gfp << " order " << c.order);
		unsigned long before[MAX_NR_ZONES], freed = vm_event_states[PGFREE];
		for (unsigned z = 0; z < MAX_NR_ZONES; z++)
			before[z] = vm_event_states[PGALLOC_DMA + z];
		struct page *p = alloc_pages(c.gfp, c.order);
		ASSERT_NE(p, nullptr);
		for (unsigned z = 0; z < MAX_NR_ZONES; z++)
			EXPECT_EQ(vm_event_states[PGALLOC_DMA + z] - before[z], z == c.zone ? 1ul << c.order : 0) << z;
		EXPECT_EQ(vm_event_states[PGFREE], freed);
		__free_pages(p, c.order);
		EXPECT_EQ(vm_event_states[PGFREE] - freed, 1ul << c.order);
	}
	// An mlocked page's free is counted as such too.
	unsigned long mlocked = vm_event_states[UNEVICTABLE_PGS_MLOCKFREED];
	for (unsigned order : {0u, 1u}) {
		struct page *p = alloc_pages(GFP_KERNEL, order);
		__SetPageMlocked(p);
		__free_pages(p, order);
	}
	EXPECT_EQ(vm_event_states[UNEVICTABLE_PGS_MLOCKFREED] - mlocked, 2u);
	mm_unmap();
}

TEST(buddy, zone_fallback_order)
{
	mm_boot(1u << 30);
	struct {
		gfp_t flags;
		unsigned zone;
	} cases[] = {{GFP_KERNEL, ZONE_DMA}, {GFP_DMA, ZONE_DMA}, {GFP_HIGHUSER, ZONE_HIGHMEM},
		     {GFP_HIGHUSER_MOVABLE, ZONE_HIGHMEM}, {GFP_ATOMIC, ZONE_DMA}};
	for (auto c : cases) {
		struct page *p = alloc_pages(c.flags, 0);
		ASSERT_NE(p, nullptr);
		EXPECT_EQ(page_zonenum(p), c.zone) << std::hex << c.flags;
		__free_pages(p, 0);
	}
	EXPECT_DEATH((void)__get_free_pages(GFP_HIGHUSER, 0), "kernel BUG"); // never returns

	// With high memory used up, a high-memory request falls back to DMA.
	std::vector<std::pair<struct page *, unsigned>> high;
	while (struct page *p = alloc_pages(GFP_HIGHUSER | __GFP_NOWARN, 10)) {
		if (page_zonenum(p) != ZONE_HIGHMEM) {
			__free_pages(p, 10);
			break;
		}
		high.push_back({p, 10});
	}
	struct page *fallback = nullptr;
	for (int i = 0; i < 2000 && !fallback; i++) {
		struct page *p = alloc_pages(GFP_HIGHUSER | __GFP_NOWARN, 0);
		ASSERT_NE(p, nullptr);
		if (page_zonenum(p) == ZONE_DMA)
			fallback = p;
		else
			high.push_back({p, 0});
	}
	ASSERT_NE(fallback, nullptr);
	__free_pages(fallback, 0);
	for (auto &[p, o] : high)
		__free_pages(p, o);
	mm_check_free_lists();
	mm_unmap();
}

TEST(buddy, watermark_arithmetic)
{
	zone z{};
	z.lowmem_reserve[ZONE_NORMAL] = 10;
	atomic_set(&z.vm_stat[NR_FREE_PAGES], 39);
	EXPECT_TRUE(zone_watermark_check(&z, 0, 100, ZONE_DMA, ALLOCF_HIGH | ALLOCF_HARDER)) << "100 becomes 38";
	atomic_set(&z.vm_stat[NR_FREE_PAGES], 38);
	EXPECT_FALSE(zone_watermark_check(&z, 0, 100, ZONE_DMA, ALLOCF_HIGH | ALLOCF_HARDER));
	EXPECT_FALSE(zone_watermark_check(&z, 0, 30, ZONE_NORMAL, 0)) << "38 is not above 30 + the reserve 10";
	EXPECT_TRUE(zone_watermark_check(&z, 0, 27, ZONE_NORMAL, 0));

	// Order 2 needs the pages in blocks of order 2 and up to exceed mark / 4.
	atomic_set(&z.vm_stat[NR_FREE_PAGES], 100);
	z.free_area[0].nr_free = 40; // 40 pages
	z.free_area[1].nr_free = 10; // 20 pages: 40 pages in larger blocks remain
	EXPECT_TRUE(zone_watermark_check(&z, 2, 80, ZONE_DMA, 0));
	z.free_area[1].nr_free = 20; // 40 pages: only 20 left in larger blocks
	EXPECT_FALSE(zone_watermark_check(&z, 2, 80, ZONE_DMA, 0));

	// Fewer free pages than the block: the first test passes unsigned, the
	// per-order walk fails.
	atomic_set(&z.vm_stat[NR_FREE_PAGES], 2);
	z.free_area[0].nr_free = 2;
	z.free_area[1].nr_free = 0;
	EXPECT_FALSE(zone_watermark_check(&z, 3, 0, ZONE_DMA, 0));
}

TEST(buddy, order_beyond_the_largest_fails_with_one_warning)
{
	mm_boot(64u << 20);
	unsigned warns = host_warn_count;
	EXPECT_EQ(alloc_pages(GFP_KERNEL, MAX_ORDER), nullptr);
	EXPECT_EQ(host_warn_count, warns + 1);
	EXPECT_EQ(alloc_pages(GFP_KERNEL, MAX_ORDER), nullptr);
	EXPECT_EQ(host_warn_count, warns + 1);
	mm_unmap();
}

TEST(buddy, exhaustion_reports_and_returns_null)
{
	mm_boot(64u << 20);
	std::vector<struct page *> all;
	while (struct page *p = alloc_pages(GFP_ATOMIC | __GFP_NOWARN, 0))
		all.push_back(p);
	EXPECT_GT(all.size(), 10000u);
	fake_printk_clear();
	EXPECT_EQ(alloc_pages(GFP_ATOMIC, 0), nullptr);
	std::string log = printk_text();
	EXPECT_NE(log.find(": page allocation failure. order:0, mode:0x20\n"), std::string::npos) << log;
	EXPECT_NE(log.find("DMA: "), std::string::npos) << "the memory report follows";
	for (struct page *p : all)
		__free_pages(p, 0);
	mm_check_free_lists();
	mm_unmap();
}

TEST(buddy, stealing_a_whole_movable_block_retypes_it)
{
	mm_boot(512u << 20);
	ASSERT_EQ(mobility_grouping_off, 0);
	zone *dma = zone_of(ZONE_DMA);
	pcp_lists_drain_all();
	// Boot leaves every block Movable; the first Unmovable request steals.
	ASSERT_TRUE(list_empty(&dma->free_area[0].free_list[MIGRATE_UNMOVABLE]));
	struct page *p = alloc_pages(GFP_KERNEL, 10);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(get_pageblock_migratetype(p), MIGRATE_UNMOVABLE);
	EXPECT_FALSE(list_empty(&dma->free_area[10].free_list[MIGRATE_UNMOVABLE])) << "the remainders are Unmovable";
	__free_pages(p, 10);
	mm_check_free_lists();
	mm_unmap();
}

// The tail of an exact allocation goes back as aligned blocks: whatever
// the split, the kept pages hold one reference each, the tail none, the
// free lists stay sound, and freeing the kept pages merges the block back.
TEST(buddy, exact_allocation_tails)
{
	mm_boot(64u << 20);
	auto start = mm_snapshot();
	EXPECT_EQ(alloc_pages_exact(0, GFP_KERNEL), nullptr) << "no pages asked for, none taken";
	EXPECT_EQ(mm_snapshot(), start);
	struct {
		unsigned long kept, block;
	} cases[] = {{1, 1}, {3, 4}, {5, 8}, {8, 8}, {9, 16}, {17, 32}, {33, 64}, {63, 64}};
	for (auto c : cases) {
		size_t size = c.kept * PAGE_SIZE - 1;
		void *e = alloc_pages_exact(size, GFP_KERNEL);
		ASSERT_NE(e, nullptr) << c.kept;
		struct page *page = virt_to_page(e);
		for (unsigned long i = 0; i < c.block; i++)
			EXPECT_EQ(page_count(page + i), i < c.kept ? 1 : 0) << c.kept << " page " << i;
		mm_check_free_lists();
		EXPECT_EQ(mm_snapshot().total, start.total - c.kept) << c.kept;
		free_pages_exact(e, size);
		EXPECT_EQ(mm_snapshot(), start) << c.kept;
	}
	mm_unmap();
}

TEST(buddy, zeroed_exact_and_compound_allocations)
{
	mm_boot(64u << 20);
	auto start = mm_snapshot();
	unsigned long a = __get_free_pages(GFP_KERNEL, 1);
	memset((void *)a, 0x5a, 2 * PAGE_SIZE);
	free_pages(a, 1);
	unsigned long z = __get_free_pages(GFP_KERNEL | __GFP_ZERO, 1);
	for (unsigned long i = 0; i < 2 * PAGE_SIZE; i++)
		ASSERT_EQ(((char *)z)[i], 0) << i;
	free_pages(z, 1);

	// Five pages of an order-3 block: the last three go back at once.
	void *e = alloc_pages_exact(5 * PAGE_SIZE - 100, GFP_KERNEL);
	ASSERT_NE(e, nullptr);
	pcp_lists_drain_all();
	EXPECT_EQ(nr_free_pages(), start.total - 5);
	free_pages_exact(e, 5 * PAGE_SIZE - 100);
	EXPECT_EQ(mm_snapshot(), start);

	// Cleared, over dirty memory: every byte of the five pages kept, and
	// none of the three given back.
	unsigned long d = __get_free_pages(GFP_KERNEL, 3);
	memset((void *)d, 0x5a, 8 * PAGE_SIZE);
	free_pages(d, 3);
	auto *ez = (unsigned char *)alloc_pages_exact(5 * PAGE_SIZE - 100, GFP_KERNEL | __GFP_ZERO);
	ASSERT_EQ((unsigned long)ez, d) << "the dirty block is taken again";
	for (unsigned long i = 0; i < 8 * PAGE_SIZE; i++)
		ASSERT_EQ(ez[i], i < 5 * PAGE_SIZE ? 0 : 0x5a) << i;
	free_pages_exact(ez, 5 * PAGE_SIZE - 100);
	pcp_lists_drain_all();
	EXPECT_EQ(mm_snapshot(), start);

	struct page *c = alloc_pages(GFP_KERNEL | __GFP_COMP, 2);
	ASSERT_NE(c, nullptr);
	EXPECT_TRUE(PageHead(c));
	for (int i = 1; i < 4; i++) {
		EXPECT_TRUE(PageTail(c + i));
		EXPECT_EQ(compound_head(c + i), c);
		EXPECT_EQ(page_zone(c + i), page_zone(c));
	}
	EXPECT_EQ((unsigned long)c[1].lru.prev, 2ul);
	EXPECT_EQ((void *)c[1].lru.next, (void *)compound_page_free);
	set_page_count(c, 0);
	compound_page_free(c);
	EXPECT_EQ(mm_snapshot(), start);
	EXPECT_DEATH(free_pages(host_lowmem_offset + (max_mapnr << PAGE_SHIFT), 0), "kernel BUG");
	mm_unmap();
}

TEST(buddy, bad_pages_are_reported_and_leaked)
{
	mm_boot(64u << 20);
	jiffies = 1000000000;
	struct page *p = alloc_pages(GFP_KERNEL, 0);
	pcp_lists_drain_all();
	unsigned long free = nr_free_pages();
	atomic_set(&p->_mapcount, 0);
	tainted_mask = 0;
	fake_printk_clear();
	__free_pages(p, 0);
	std::string log = printk_text();
	char want[64];
	snprintf(want, sizeof want, "  pfn:%05lx\n", page_to_pfn(p));
	EXPECT_NE(log.find(want), std::string::npos) << log;
	EXPECT_NE(log.find("<1>BUG: Bad page state in process "), std::string::npos) << log;
	EXPECT_NE(log.find("count:0 mapcount:1 mapping:"), std::string::npos) << log;
	EXPECT_TRUE(test_taint(5)) << "a bad page taints the kernel (bit 5)";
	pcp_lists_drain_all();
	EXPECT_EQ(nr_free_pages(), free) << "a bad page is not freed";

	// Bursts of 60 per minute; the next burst first says how many were lost.
	int shown = 0;
	for (int i = 0; i < 130; i++) {
		fake_printk_clear();
		bad_page_report(p);
		if (printk_text().empty())
			break;
		shown++;
	}
	EXPECT_LE(shown, 120);
	fake_printk_clear();
	bad_page_report(p);
	EXPECT_TRUE(printk_text().empty()) << "still suppressed";
	jiffies = jiffies + 60001;
	fake_printk_clear();
	bad_page_report(p);
	EXPECT_EQ(printk_text().rfind("<1>BUG: Bad page state: 2 messages suppressed\n", 0), 0u) << printk_text();
	mm_unmap();
}

// A block taken off the free lists with an unfit page is reported (its
// first bad page) and left out, and the take goes on to the next block:
// for a plain block, whose pages are tested in one fold, and for one made
// compound, which takes the full preparation.
TEST(buddy, unfit_page_in_a_taken_block_is_reported_and_skipped)
{
	static const struct {
		const char *what;
		void (*spoil)(struct page *);
		const char *shown;
	} cases[] = {
		{"mapped", [](struct page *p) { atomic_set(&p->_mapcount, 0); }, "mapcount:1"},
		{"map count -2", [](struct page *p) { atomic_set(&p->_mapcount, -2); }, "mapcount:-1"},
		{"with a mapping", [](struct page *p) { p->mapping = (struct address_space *)0x40; }, "mapping:"},
		{"referenced", [](struct page *p) { atomic_set(&p->_count, 1); }, "count:1"},
		{"locked", [](struct page *p) { p->flags |= 1u << PG_locked; }, "flags:"},
	};
	for (gfp_t gfp : {GFP_KERNEL, GFP_KERNEL | __GFP_COMP})
		for (const auto &c : cases) {
			SCOPED_TRACE(c.what);
			mm_boot(256u << 20);
			auto taken = leave_only_top_blocks(zone_of(ZONE_DMA));
			// The first order-1 block of a split top block, back where it was.
			struct page *b = alloc_pages(GFP_KERNEL, 1);
			ASSERT_NE(b, nullptr);
			__free_pages(b, 1);
			c.spoil(b + 1);
			fake_printk_clear();
			struct page *got = alloc_pages(gfp, 1);
			std::string log = printk_text();
			EXPECT_EQ(got, b + 2) << log; // the split's next order-1 block
			char want[64];
			snprintf(want, sizeof want, "  pfn:%05lx\n", page_to_pfn(b + 1));
			EXPECT_NE(log.find(want), std::string::npos) << log;
			EXPECT_NE(log.find(c.shown), std::string::npos) << log;
			EXPECT_EQ(log.find("Bad page state"), log.rfind("Bad page state")) << "one report";
			mm_unmap();
		}
}

// A boot block with one unfit record: that page is reported and its whole
// block stays out of the free lists; every other block is freed as usual.
TEST(buddy, boot_release_reports_an_unfit_record_and_keeps_its_block)
{
	mm_boot(64u << 20, {{0, 4u << 20}}, false);
	totalram_pages += bootmem_release_all();
	pcp_lists_drain_all();
	const unsigned long all_free = nr_free_pages();
	// Free frames run from above the bitmap to the last bitmap word, which
	// goes page by page: the order-12 block at 8192 is the largest that fits.
	const unsigned long block = 8192, block_pages = 4096;
	static const struct {
		const char *what;
		unsigned long index;
		void (*spoil)(struct page *);
		const char *shown;
	} cases[] = {
		{"mapped", 5, [](struct page *p) { atomic_set(&p->_mapcount, 0); }, "mapcount:1"},
		{"with a mapping", 4095, [](struct page *p) { p->mapping = (struct address_space *)0x40; },
		 "mapping:"},
		{"locked, first page", 0, [](struct page *p) { p->flags |= 1u << PG_locked; }, "flags:"},
		{"map count -2", 9, [](struct page *p) { atomic_set(&p->_mapcount, -2); }, "mapcount:-1"},
		// A flag freeing allows: no report, and the released record loses it.
		{"referenced", 7, [](struct page *p) { p->flags |= 1u << PG_referenced; }, nullptr},
	};
	for (const auto &c : cases) {
		// The block is reserved while the zones are set up and freed to
		// boot memory after: its records are set up, and someone could
		// have changed them (the records of frames free all along are only
		// written by the release).
		mm_boot(64u << 20, {{0, 4u << 20}, {block << PAGE_SHIFT, block_pages << PAGE_SHIFT}}, false);
		bootmem_free_range(block << PAGE_SHIFT, block_pages << PAGE_SHIFT);
		struct page *bad = pfn_to_page(block + c.index);
		c.spoil(bad);
		fake_printk_clear();
		totalram_pages += bootmem_release_all();
		pcp_lists_drain_all();
		std::string log = printk_text();
		if (!c.shown) {
			EXPECT_EQ(log.find("Bad page state"), std::string::npos) << c.what << ": " << log;
			EXPECT_EQ(nr_free_pages(), all_free) << c.what;
			EXPECT_EQ(bad->flags & PAGE_FLAGS_MASK, 0u) << c.what;
			EXPECT_EQ(atomic_read(&bad->_count), 0) << c.what;
			continue;
		}
		char want[64];
		snprintf(want, sizeof want, "  pfn:%05lx\n", block + c.index);
		EXPECT_NE(log.find(want), std::string::npos) << c.what << ": " << log;
		EXPECT_NE(log.find(c.shown), std::string::npos) << c.what << ": " << log;
		EXPECT_EQ(log.find("Bad page state"), log.rfind("Bad page state")) << c.what << ": one report";
		EXPECT_EQ(nr_free_pages(), all_free - block_pages) << c.what;
		// The block's other records were given the released state.
		struct page *other = pfn_to_page(block + (c.index == 5 ? 6 : 4));
		EXPECT_EQ(atomic_read(&other->_count), 0) << c.what;
		EXPECT_FALSE(PageReserved(other)) << c.what;
		EXPECT_FALSE(PageReserved(bad)) << c.what;
	}
	mm_unmap();
}

// Most records of memory released whole are written only when a block
// holding them is first handed out: over memory that starts out as garbage,
// every page of the zone, taken in orders large and small and through the
// fallback types, must come with the record a released page has, and the
// free counts must add up and merge back whole.
TEST(buddy, every_page_comes_out_with_a_released_record)
{
	mm_ram_fill = 0xa5;
	mm_boot(384u << 20, {{0, 4u << 20}, {(37u << 20) + 5 * PAGE_SIZE, 3 * PAGE_SIZE}});
	ASSERT_EQ(mobility_grouping_off, 0) << "the types fall back to each other";
	mm_ram_fill = -1;
	auto start = mm_snapshot();
	std::vector<bool> was_unwritten(max_low_pfn / RECORD_UNIT);
	unsigned long unwritten = 0;
	for (unsigned long u = 0; u < was_unwritten.size(); u++)
		unwritten += was_unwritten[u] = memmap_unit_unwritten(u * RECORD_UNIT);
	ASSERT_GT(unwritten, was_unwritten.size() / 2) << "the fixture leaves most units to the allocator";
	fake_printk_clear();

	static const unsigned orders[] = {0, 9, 3, 14, 8, 1, 12, 0, 10, 2, 7, 13, 11};
	static const gfp_t types[] = {GFP_ATOMIC, GFP_ATOMIC | __GFP_MOVABLE, GFP_ATOMIC | __GFP_RECLAIMABLE};
	std::vector<std::pair<struct page *, unsigned>> taken;
	unsigned long pages = 0;
	bool drained = false;
	for (size_t k = 0;; k++) {
		unsigned order = orders[k % std::size(orders)];
		struct page *p = nullptr;
		for (;; order--) {
			p = alloc_pages(types[k % std::size(types)] | __GFP_NOWARN, order);
			if (p || !order)
				break;
		}
		if (!p && !drained) {
			// Single pages of the other types may wait on the per-CPU lists.
			pcp_lists_drain_all();
			drained = true;
			continue;
		}
		if (!p)
			break;
		drained = false;
		taken.push_back({p, order});
		pages += 1ul << order;
		unsigned long pfn = page_to_pfn(p);
		ASSERT_EQ(pfn & ((1ul << order) - 1), 0ul);
		for (unsigned long i = 0; i < (1ul << order); i++) {
			struct page *q = p + i;
			SCOPED_TRACE(testing::Message() << "pfn " << pfn + i << " of a block of order " << order);
			ASSERT_FALSE(memmap_unit_unwritten(pfn + i));
			ASSERT_EQ(page_zonenum(q), ZONE_DMA);
			ASSERT_EQ(q->flags & PAGE_FLAGS_MASK, 0u);
			ASSERT_EQ(atomic_read(&q->_count), i ? 0 : 1);
			ASSERT_EQ(atomic_read(&q->_mapcount), -1);
			ASSERT_EQ(q->mapping, nullptr);
			ASSERT_EQ(q->index, 0u);
			if (i && (pfn + i) % RECORD_UNIT && was_unwritten[(pfn + i) / RECORD_UNIT]) {
				ASSERT_EQ(q->private_, 0ul);
				ASSERT_TRUE(q->lru.next == &q->lru && q->lru.prev == &q->lru);
			}
		}
	}
	pcp_lists_drain_all();
	EXPECT_EQ(nr_free_pages(), 0ul);
	EXPECT_EQ(pages, start.total) << "every free page was handed out once";
	EXPECT_EQ(printk_text().find("Bad page state"), std::string::npos) << printk_text();
	for (auto &[p, o] : taken)
		__free_pages(p, o);
	mm_check_free_lists();
	EXPECT_EQ(mm_snapshot(), start) << "the blocks merged back";
	mm_unmap();
}

// A reader outside the allocator can have an unwritten unit written: the
// unit's records get the released state, and the free block whose head
// may be its first record stays whole on its list.
TEST(buddy, a_unit_written_on_demand_keeps_its_free_block)
{
	mm_ram_fill = 0xa5;
	mm_boot(64u << 20);
	mm_ram_fill = -1;
	auto start = mm_snapshot();
	for (unsigned long pfn : {8192ul, 8192ul + 3 * RECORD_UNIT + 17}) {
		SCOPED_TRACE(pfn);
		unsigned long first = pfn & ~(RECORD_UNIT - 1);
		ASSERT_TRUE(memmap_unit_unwritten(pfn));
		memmap_unit_ensure(pfn);
		EXPECT_FALSE(memmap_unit_unwritten(pfn));
		for (unsigned long i = first + 1; i < first + RECORD_UNIT; i++) {
			struct page *q = pfn_to_page(i);
			ASSERT_EQ(page_zonenum(q), ZONE_DMA) << i;
			ASSERT_EQ(q->flags & PAGE_FLAGS_MASK, 0u) << i;
			ASSERT_EQ(atomic_read(&q->_count), 0) << i;
			ASSERT_EQ(atomic_read(&q->_mapcount), -1) << i;
			ASSERT_EQ(q->mapping, nullptr) << i;
		}
		memmap_unit_ensure(pfn); // written once: nothing more to do
		mm_check_free_lists();
		EXPECT_EQ(mm_snapshot(), start);
	}
	EXPECT_TRUE(PageBuddy(pfn_to_page(8192))) << "the block's head is kept";
	mm_unmap();
}

// A zone reclaim gave up on is worth scanning again once pages come back,
// whether a block is freed straight to the buddy lists or the per-CPU
// lists are drained into them; a zone without the mark keeps it clear.
TEST(buddy, pages_given_back_make_an_unreclaimable_zone_scannable)
{
	mm_boot(64u << 20);
	zone *dma = zone_of(ZONE_DMA);
	struct {
		const char *name;
		unsigned order;
		bool marked;
	} cases[] = {
		{"order-1 block, marked", 1, true},
		{"order-1 block, unmarked", 1, false},
		{"drained single page, marked", 0, true},
		{"drained single page, unmarked", 0, false},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		struct page *p = alloc_pages(GFP_KERNEL, c.order);
		ASSERT_NE(p, nullptr);
		pcp_lists_drain_all();
		if (c.marked)
			set_bit(ZONE_ALL_UNRECLAIMABLE, &dma->flags);
		dma->pages_scanned = 7;
		__free_pages(p, c.order);
		pcp_lists_drain_all(); // both orders wait on the per-CPU lists
		EXPECT_FALSE(test_bit(ZONE_ALL_UNRECLAIMABLE, &dma->flags));
		EXPECT_EQ(dma->pages_scanned, 0u);
	}
	mm_check_free_lists();
	mm_unmap();
}
