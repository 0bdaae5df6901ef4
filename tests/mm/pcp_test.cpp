// The per-CPU list of single pages: refill, hot and cold ends, spilling at
// the high mark, draining, and the page-block types that bypass it; the
// list of order-1 blocks beside it.
#include "mm_fixture.h"
#include <algorithm>

static zone_pcp *dma_pcp() { return &zone_of(ZONE_DMA)->pageset; }

TEST(pcp, refill_takes_a_batch_and_cold_pages_come_from_the_tail)
{
	mm_boot(128u << 20);
	zone_pcp *pcp = dma_pcp();
	pcp_lists_drain_all();
	unsigned long free = nr_free_pages();
	ASSERT_GT(pcp->batch, 1);
	struct page *hot = alloc_pages(GFP_KERNEL, 0);
	EXPECT_EQ(pcp->count, pcp->batch - 1);
	EXPECT_EQ(nr_free_pages(), free - pcp->batch) << "pages on the list are not free pages";
	struct list_head *list = &pcp->lists[MIGRATE_UNMOVABLE];
	struct page *head = list_first_entry(list, struct page, lru), *tail = list_last_entry(list, struct page, lru);
	EXPECT_EQ(page_private(head), (unsigned long)MIGRATE_UNMOVABLE);
	EXPECT_EQ(alloc_pages(GFP_KERNEL, 0), head);
	EXPECT_EQ(alloc_pages(GFP_KERNEL | __GFP_COLD, 0), tail);

	// A hot free goes to the head, a cold one to the tail.
	__free_pages(hot, 0);
	EXPECT_EQ(list_first_entry(list, struct page, lru), hot);
	set_page_count(head, 0); // the last reference is gone
	free_page_cold(head);
	EXPECT_EQ(list_last_entry(list, struct page, lru), head);
	mm_unmap();
}

TEST(pcp, spilling_at_high_and_draining)
{
	mm_boot(128u << 20);
	zone *dma = zone_of(ZONE_DMA);
	zone_pcp *pcp = dma_pcp();
	pcp_lists_drain_all();
	auto start = mm_snapshot();
	// High 6, batch 1: the sixth free moves one page back.
	zone_pcp_init(pcp, 1);
	pcp->batch = 1;
	std::vector<struct page *> pages;
	for (int i = 0; i < 6; i++)
		pages.push_back(alloc_pages(GFP_KERNEL, 0));
	pcp_lists_drain_all();
	for (int i = 0; i < 5; i++)
		__free_pages(pages[i], 0);
	EXPECT_EQ(pcp->count, 5);
	unsigned long free = nr_free_pages();
	__free_pages(pages[5], 0);
	EXPECT_EQ(pcp->count, 5);
	EXPECT_EQ(nr_free_pages(), free + 1);
	pcp_lists_drain();
	EXPECT_EQ(pcp->count, 0);
	EXPECT_EQ(mm_snapshot(), start);

	// A zone below 4096 pages gets batch 1 and high 0: every free spills.
	zone_pcp_init(pcp, 0);
	struct page *p = alloc_pages(GFP_KERNEL, 0);
	EXPECT_EQ(pcp->count, 0);
	__free_pages(p, 0);
	EXPECT_EQ(pcp->count, 0);
	EXPECT_EQ(mm_snapshot(), start);

	// Reset gives the pages back and restores the batch rule.
	zone_pcp_reset(dma);
	EXPECT_EQ(pcp->batch, zone_pcp_batch_size(dma));
	EXPECT_EQ(pcp->high, 6 * pcp->batch);
	p = alloc_pages(GFP_KERNEL, 0);
	__free_pages(p, 0);
	zone_pcp_reset_irqoff(dma);
	EXPECT_EQ(pcp->count, 0);
	EXPECT_EQ(mm_snapshot(), start);
	mm_check_free_lists();
	mm_unmap();
}

static int list_len(struct list_head *h)
{
	int n = 0;
	for (struct list_head *l = h->next; l != h; l = l->next)
		n++;
	return n;
}

TEST(pcp, spill_rotation_takes_more_from_fuller_lists)
{
	mm_boot(512u << 20);
	zone_pcp *pcp = dma_pcp();
	std::vector<struct page *> unmovable, movable;
	for (int i = 0; i < 6; i++)
		unmovable.push_back(alloc_pages(GFP_KERNEL, 0));
	for (int i = 0; i < 3; i++)
		movable.push_back(alloc_pages(GFP_HIGHUSER_MOVABLE, 0));
	pcp_lists_drain_all();
	zone_pcp_init(pcp, 3); // high 18
	pcp->high = 9;
	for (auto *p : unmovable)
		__free_pages(p, 0);
	__free_pages(movable[0], 0);
	__free_pages(movable[1], 0);
	EXPECT_EQ(pcp->count, 8);
	__free_pages(movable[2], 0);
	// Reclaimable is empty (one credit), so Movable gives two and
	// Unmovable one.
	EXPECT_EQ(pcp->count, 6);
	EXPECT_EQ(list_len(&pcp->lists[MIGRATE_MOVABLE]), 1);
	EXPECT_EQ(list_len(&pcp->lists[MIGRATE_UNMOVABLE]), 5);
	EXPECT_EQ(list_first_entry(&pcp->lists[MIGRATE_MOVABLE], struct page, lru), movable[2])
		<< "the coldest pages go first";
	pcp_lists_drain_all();
	mm_check_free_lists();
	mm_unmap();
}

// The per-CPU list a request's page comes from follows the grouping switch
// of the last boot: with it off every type is Unmovable, single pages and
// order-1 blocks alike; a boot with it on again has the types back.
TEST(pcp, the_list_taken_from_follows_mobility_grouping)
{
	struct grouping_case {
		unsigned ram_mb;
		gfp_t gfp;
		int type;
	};
	static const grouping_case cases[] = {
		{256, GFP_HIGHUSER_MOVABLE, MIGRATE_UNMOVABLE}, {256, GFP_KERNEL | __GFP_RECLAIMABLE, MIGRATE_UNMOVABLE},
		{512, GFP_HIGHUSER_MOVABLE, MIGRATE_MOVABLE},  {512, GFP_KERNEL | __GFP_RECLAIMABLE, MIGRATE_RECLAIMABLE},
		{256, GFP_HIGHUSER_MOVABLE, MIGRATE_UNMOVABLE}, {512, GFP_KERNEL, MIGRATE_UNMOVABLE},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.ram_mb << " MB, flags " << std::hex << c.gfp);
		mm_boot((u64)c.ram_mb << 20);
		ASSERT_EQ(mobility_grouping_off, c.ram_mb < 512 ? 1 : 0);
		zone_pcp *pcp = dma_pcp();
		pcp_lists_drain_all();
		struct page *p = alloc_pages(c.gfp, 0);
		ASSERT_NE(p, nullptr);
		EXPECT_EQ(pcp->count, pcp->batch - 1);
		EXPECT_EQ(list_len(&pcp->lists[c.type]), pcp->batch - 1) << "the page came off its type's list";
		__free_pages(p, 0);
		if (pcp_pair_high(pcp)) {
			struct page *b = alloc_pages(c.gfp & ~__GFP_HIGHMEM, 1);
			ASSERT_NE(b, nullptr);
			EXPECT_EQ(list_len(&pcp->pairs[c.type]), pcp->pair_count) << "the block came off its type's list";
			EXPECT_GT(pcp->pair_count, 0);
			__free_pages(b, 1);
		}
		pcp_lists_drain_all();
		mm_check_free_lists();
		mm_unmap();
	}
}

TEST(pcp, isolate_pages_bypass_the_list_and_reserve_pages_join_movable)
{
	mm_boot(512u << 20);
	ASSERT_EQ(mobility_grouping_off, 0);
	zone_pcp *pcp = dma_pcp();
	struct page *p = alloc_pages(GFP_HIGHUSER_MOVABLE, 0);
	struct page *q = alloc_pages(GFP_HIGHUSER_MOVABLE, 0);
	pcp_lists_drain_all();
	ASSERT_EQ(get_pageblock_migratetype(p), MIGRATE_MOVABLE);

	set_pageblock_migratetype(p, MIGRATE_RESERVE);
	__free_pages(p, 0);
	EXPECT_EQ(list_first_entry(&pcp->lists[MIGRATE_MOVABLE], struct page, lru), p);
	pcp_lists_drain_all();

	set_pageblock_migratetype(q, MIGRATE_ISOLATE);
	unsigned long free = nr_free_pages();
	__free_pages(q, 0);
	EXPECT_EQ(pcp->count, 0) << "an isolated block's page goes straight to the buddy lists";
	EXPECT_EQ(nr_free_pages(), free + 1);
	set_pageblock_migratetype(q, MIGRATE_MOVABLE);
	mm_check_free_lists();
	mm_unmap();
}

TEST(pcp, order1_blocks_refilled_kept_spilled_and_drained)
{
	mm_boot(512u << 20);
	zone *dma = zone_of(ZONE_DMA);
	zone_pcp *pcp = dma_pcp();
	auto start = mm_snapshot();
	const int high = pcp_pair_high(pcp), batch = pcp_pair_batch(pcp);
	ASSERT_GT(high, batch);
	ASSERT_GT(batch, 1);

	// The first take refills a batch; the list's pages are not free pages.
	struct page *p = alloc_pages(GFP_KERNEL, 1);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(page_to_pfn(p) & 1, 0u);
	EXPECT_EQ(page_count(p), 1);
	EXPECT_EQ(page_private(p), 0u);
	EXPECT_EQ(pcp->pair_count, batch - 1);
	EXPECT_EQ(nr_free_pages(), start.total - 2ul * batch);
	__free_pages(p, 1);
	EXPECT_EQ(pcp->pair_count, batch);
	EXPECT_EQ(list_first_entry(&pcp->pairs[MIGRATE_UNMOVABLE], struct page, lru), p);
	EXPECT_EQ(mm_snapshot(), start) << "the drain gives the blocks back";
	EXPECT_EQ(pcp->pair_count, 0);

	// A compound block and one of an isolated page block go straight back.
	struct page *c = alloc_pages(GFP_KERNEL | GFP_COMPOUND, 1);
	struct page *q = alloc_pages(GFP_KERNEL, 1);
	unsigned long free = nr_free_pages();
	int kept = pcp->pair_count;
	__free_pages(c, 1);
	EXPECT_EQ(pcp->pair_count, kept);
	EXPECT_EQ(nr_free_pages(), free + 2);
	int type = get_pageblock_migratetype(q);
	set_pageblock_migratetype(q, MIGRATE_ISOLATE);
	__free_pages(q, 1);
	EXPECT_EQ(pcp->pair_count, kept);
	EXPECT_EQ(nr_free_pages(), free + 4);
	set_pageblock_migratetype(q, type);
	EXPECT_EQ(mm_snapshot(), start);

	// Reaching the mark gives a batch back, the oldest first.
	std::vector<struct page *> blocks;
	for (int i = 0; i < high + batch; i++)
		blocks.push_back(alloc_pages(GFP_KERNEL, 1));
	pcp_lists_drain_all();
	for (int i = 0; i < high - 1; i++)
		__free_pages(blocks[i], 1);
	EXPECT_EQ(pcp->pair_count, high - 1);
	__free_pages(blocks[high - 1], 1);
	EXPECT_EQ(pcp->pair_count, high - batch);
	EXPECT_EQ(list_last_entry(&pcp->pairs[MIGRATE_UNMOVABLE], struct page, lru), blocks[batch]);
	for (int i = high; i < high + batch; i++)
		__free_pages(blocks[i], 1);
	EXPECT_EQ(pcp->pair_count, high - batch);
	zone_pcp_reset(dma);
	EXPECT_EQ(pcp->pair_count, 0);
	EXPECT_EQ(mm_snapshot(), start);

	// A zone whose list keeps no pages keeps no blocks either.
	zone_pcp_init(pcp, 0);
	p = alloc_pages(GFP_KERNEL, 1);
	EXPECT_EQ(pcp->pair_count, 0);
	__free_pages(p, 1);
	EXPECT_EQ(pcp->pair_count, 0);
	EXPECT_EQ(mm_snapshot(), start);
	mm_check_free_lists();
	mm_unmap();
}

// A refill carves its batch out of the smallest free blocks in place: the
// blocks, their order on the list and the halves left on the free lists
// are those of as many takes of one block each. Cut up first, the zone
// gives the batch blocks of several orders; as booted, one larger block
// whose part past the batch goes back as halves.
TEST(pcp, refills_carve_what_single_takes_would_take)
{
	struct run {
		std::vector<unsigned long> pfns; // in list order, head first
		std::vector<u32> nr_free;
		std::vector<std::pair<unsigned, unsigned long>> free_blocks; // order and pfn, in list order
	};
	auto cut_up = [](zone *z) {
		pcp_lists_drain_all();
		std::vector<std::pair<struct page *, unsigned>> taken;
		unsigned long flags;
		spin_lock_irqsave(&z->lock, flags);
		for (unsigned i = 0; i < 24; i++) {
			unsigned o = (i * 7) % 4;
			taken.push_back({zone_take_free_block(z, o, MIGRATE_UNMOVABLE), o});
			zone_page_state_add(-(1l << o), z, NR_FREE_PAGES);
		}
		spin_unlock_irqrestore(&z->lock, flags);
		// Every other block back: free blocks of orders 0 to 3 remain.
		for (size_t i = 0; i < taken.size(); i += 2)
			zone_free_block(z, taken[i].first, taken[i].second, MIGRATE_UNMOVABLE);
	};
	auto free_counts = [](zone *z) {
		std::vector<u32> n;
		for (auto &a : z->free_area)
			n.push_back(a.nr_free);
		return n;
	};
	auto free_blocks = [](zone *z) {
		std::vector<std::pair<unsigned, unsigned long>> b;
		for (unsigned o = 0; o < MAX_ORDER; o++) {
			struct page *p;
			list_for_each_entry(p, &z->free_area[o].free_list[MIGRATE_UNMOVABLE], lru)
				b.push_back({o, page_to_pfn(p)});
		}
		return b;
	};
	for (bool cut : {true, false})
		for (unsigned order : {0u, 1u})
			for (bool cold : {false, true}) {
				if (order && cold)
					continue; // the order-1 list has no cold end
				SCOPED_TRACE(testing::Message() << "order " << order << (cold ? " cold" : "") << (cut ? " cut up" : ""));
				mm_boot(512u << 20);
				zone *z = zone_of(ZONE_DMA);
				zone_pcp *pcp = dma_pcp();
				const int want = order ? pcp_pair_batch(pcp) : pcp->batch;
				if (cut)
					cut_up(z);
				else
					pcp_lists_drain_all();
				run single;
				{
					unsigned long flags;
					spin_lock_irqsave(&z->lock, flags);
					for (int i = 0; i < want; i++)
						single.pfns.push_back(page_to_pfn(zone_take_free_block(z, order, MIGRATE_UNMOVABLE)));
					spin_unlock_irqrestore(&z->lock, flags);
				}
				single.nr_free = free_counts(z);
				single.free_blocks = free_blocks(z);
				// A hot list holds its blocks newest first.
				if (!order && !cold)
					std::reverse(single.pfns.begin(), single.pfns.end());
				mm_unmap();

				mm_boot(512u << 20);
				z = zone_of(ZONE_DMA);
				pcp = dma_pcp();
				if (cut)
					cut_up(z);
				else
					pcp_lists_drain_all();
				struct page *got = alloc_pages(GFP_KERNEL | (cold ? __GFP_COLD : 0), order);
				ASSERT_NE(got, nullptr);
				run carved;
				struct list_head *list = order ? &pcp->pairs[MIGRATE_UNMOVABLE] : &pcp->lists[MIGRATE_UNMOVABLE];
				struct page *p;
				list_for_each_entry(p, list, lru)
					carved.pfns.push_back(page_to_pfn(p));
				// The take came off the list's head, or its tail when cold.
				if (cold)
					carved.pfns.push_back(page_to_pfn(got));
				else
					carved.pfns.insert(carved.pfns.begin(), page_to_pfn(got));
				carved.nr_free = free_counts(z);
				carved.free_blocks = free_blocks(z);
				EXPECT_EQ(carved.pfns, single.pfns);
				EXPECT_EQ(carved.nr_free, single.nr_free);
				EXPECT_EQ(carved.free_blocks, single.free_blocks);
				mm_check_free_lists();
				mm_unmap();
			}
}
