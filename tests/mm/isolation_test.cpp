// Page-block isolation over frame ranges.
#include "mm_fixture.h"

static unsigned long block(unsigned long n) { return n * pageblock_nr_pages; }
static int type_of(unsigned long n) { return get_pageblock_migratetype(pfn_to_page(block(n))); }

// The first movable page the allocator hands out at or above page block n;
// the pages taken before it are given back.
static struct page *movable_page_from(unsigned long n)
{
	std::vector<struct page *> others;
	struct page *p;
	while ((p = alloc_pages(GFP_HIGHUSER_MOVABLE, 0)) && page_to_pfn(p) < block(n))
		others.push_back(p);
	for (auto *o : others)
		__free_pages(o, 0);
	return p;
}

TEST(isolation, a_failed_range_leaves_its_blocks_movable)
{
	mm_boot(512u << 20);
	ASSERT_EQ(type_of(3), MIGRATE_MOVABLE);
	set_pageblock_migratetype(pfn_to_page(block(5)), MIGRATE_UNMOVABLE);
	EXPECT_EQ(page_range_isolate(block(3), block(6)), -EBUSY) << "the third block is not movable";
	EXPECT_EQ(type_of(3), MIGRATE_MOVABLE);
	EXPECT_EQ(type_of(4), MIGRATE_MOVABLE);
	EXPECT_EQ(type_of(5), MIGRATE_UNMOVABLE);
	EXPECT_DEATH(page_range_isolate(block(3) + 1, block(4)), "kernel BUG");
	EXPECT_DEATH(page_range_unisolate(block(3), block(4) - 1), "kernel BUG");
	mm_unmap();
}

TEST(isolation, a_range_is_isolated_once_every_page_is_free)
{
	mm_boot(512u << 20);
	// A movable page well away from the kernel's first blocks.
	struct page *p = movable_page_from(2);
	ASSERT_NE(p, nullptr);
	unsigned long b = page_to_pfn(p) / pageblock_nr_pages;
	pcp_lists_drain_all();
	auto free_before = nr_free_pages();

	EXPECT_EQ(page_range_isolated_test(block(b), block(b + 1)), -EBUSY) << "not isolated yet";
	ASSERT_EQ(page_range_isolate(block(b), block(b + 1)), 0);
	EXPECT_EQ(type_of(b), MIGRATE_ISOLATE);
	EXPECT_EQ(page_range_isolated_test(block(b), block(b + 1)), -EBUSY) << "one page is still in use";
	__free_pages(p, 0);
	EXPECT_EQ(page_range_isolated_test(block(b), block(b + 1)), 0);
	EXPECT_EQ(nr_free_pages(), free_before + 1);

	// The isolated block's free pages are not handed out.
	std::vector<struct page *> got;
	for (int i = 0; i < 2000; i++) {
		struct page *q = alloc_pages(GFP_HIGHUSER_MOVABLE, 3);
		ASSERT_NE(q, nullptr);
		EXPECT_NE(page_to_pfn(q) / pageblock_nr_pages, b);
		got.push_back(q);
	}
	for (auto *q : got)
		__free_pages(q, 3);

	EXPECT_EQ(page_range_unisolate(block(b), block(b + 1)), 0);
	EXPECT_EQ(type_of(b), MIGRATE_MOVABLE);
	mm_check_free_lists();
	mm_unmap();
}

TEST(isolation, an_isolated_block_stays_isolated_without_grouping)
{
	mm_boot(128u << 20);
	ASSERT_EQ(mobility_grouping_off, 1);
	struct page *p = pfn_to_page(block(1));
	set_pageblock_migratetype(p, MIGRATE_ISOLATE);
	EXPECT_EQ(get_pageblock_migratetype(p), MIGRATE_ISOLATE);
	set_pageblock_migratetype(p, MIGRATE_MOVABLE);
	EXPECT_EQ(get_pageblock_migratetype(p), MIGRATE_UNMOVABLE);
	mm_unmap();
}

// A page block split by one allocation holds free blocks whose units are
// not written yet: isolating it, testing it and giving it back must go by
// the free blocks' heads only, and its records must come out right after.
TEST(isolation, a_block_of_unwritten_units_moves_by_its_free_heads)
{
	mm_ram_fill = 0xa5;
	mm_boot(384u << 20);
	mm_ram_fill = -1;
	ASSERT_EQ(mobility_grouping_off, 0);
	// The first page the allocator splits a block above the first for.
	struct page *p = movable_page_from(1);
	ASSERT_NE(p, nullptr);
	unsigned long b = page_to_pfn(p) / pageblock_nr_pages;
	unsigned long unwritten = 0;
	for (unsigned long pfn = block(b); pfn < block(b + 1); pfn += RECORD_UNIT)
		unwritten += memmap_unit_unwritten(pfn);
	ASSERT_GE(unwritten, pageblock_nr_pages / RECORD_UNIT - 2) << "the block is mostly unwritten";
	pcp_lists_drain_all();
	auto free_before = nr_free_pages();

	ASSERT_EQ(page_range_isolate(block(b), block(b + 1)), 0);
	EXPECT_EQ(page_range_isolated_test(block(b), block(b + 1)), -EBUSY) << "one page is in use";
	__free_pages(p, 0);
	EXPECT_EQ(page_range_isolated_test(block(b), block(b + 1)), 0);
	EXPECT_EQ(nr_free_pages(), free_before + 1);
	zone *z = page_zone(p);
	bool whole = false;
	struct page *q;
	list_for_each_entry(q, &z->free_area[pageblock_order].free_list[MIGRATE_ISOLATE], lru)
		whole |= page_to_pfn(q) == block(b);
	EXPECT_TRUE(whole);

	EXPECT_EQ(page_range_unisolate(block(b), block(b + 1)), 0);
	EXPECT_EQ(type_of(b), MIGRATE_MOVABLE);
	mm_check_free_lists();
	// Everything the block holds is handed out with released records.
	fake_printk_clear();
	std::vector<struct page *> got;
	while ((q = alloc_pages(GFP_HIGHUSER_MOVABLE | __GFP_NOWARN, 4)))
		got.push_back(q);
	EXPECT_EQ(printk_text().find("Bad page state"), std::string::npos) << printk_text();
	for (unsigned long pfn = block(b); pfn < block(b + 1); pfn++) {
		q = pfn_to_page(pfn);
		ASSERT_FALSE(memmap_unit_unwritten(pfn)) << pfn;
		ASSERT_EQ(q->mapping, nullptr) << pfn;
		ASSERT_EQ(atomic_read(&q->_mapcount), -1) << pfn;
		ASSERT_EQ(atomic_read(&q->_count), pfn % 16 ? 0 : 1) << pfn;
	}
	for (auto *g : got)
		__free_pages(g, 4);
	mm_check_free_lists();
	mm_unmap();
}
