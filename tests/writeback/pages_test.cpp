// Pages between clean, dirty and under writeback, with their counters, and
// the walk that writes a mapping's dirty pages: where it starts, wraps,
// stops and resumes.
#include "../mm_cache/cache_fixture.h"
#include <orvane/page-flags.h>
#include <orvane/radix-tree.h>

namespace {
struct PagesTest : CacheTest {
	std::vector<u32> written;
	int fail_at = -1;
	int fail_with = 0;

	void SetUp() override
	{
		CacheTest::SetUp();
		bdi_init(&bdi);
	}
	void dirty(std::initializer_list<u32> indexes)
	{
		populate(indexes);
		for (u32 i : indexes) {
			struct page *page = find_get_page(mapping, i);
			ASSERT_NE(page, nullptr);
			EXPECT_EQ(set_page_dirty(page), 1);
			put_page(page);
		}
	}
	static int record(struct page *page, struct writeback_ctl *, void *data)
	{
		auto *t = (PagesTest *)data;
		t->written.push_back(page->index);
		// As a writer does: under writeback, unlocked, then done at once.
		test_set_page_writeback(page);
		unlock_page(page);
		test_clear_page_writeback(page);
		return (long)page->index == t->fail_at ? t->fail_with : 0;
	}
	struct writeback_ctl cyclic(u32 sync_mode, s32 budget)
	{
		struct writeback_ctl wbc = {};
		wbc.sync_mode = sync_mode;
		wbc.pages_to_write = budget;
		wbc.flags = WBC_RANGE_CYCLIC;
		return wbc;
	}
};
} // namespace

TEST_F(PagesTest, dirtying_and_cleaning_keep_the_counters)
{
	long base = global_page_state(NR_FILE_DIRTY);
	dirty({1, 2, 3});
	EXPECT_EQ(global_page_state(NR_FILE_DIRTY), base + 3);
	EXPECT_EQ(bdi.stat_reclaimable, 3);
	EXPECT_TRUE(mapping_tagged(mapping, PAGECACHE_TAG_DIRTY));
	// Dirtying a dirty page changes nothing.
	struct page *page = find_get_page(mapping, 2);
	EXPECT_EQ(set_page_dirty(page), 0);
	EXPECT_EQ(bdi.stat_reclaimable, 3);

	lock_page(page);
	EXPECT_EQ(clear_page_dirty_for_io(page), 1);
	EXPECT_EQ(clear_page_dirty_for_io(page), 0);
	EXPECT_EQ(bdi.stat_reclaimable, 2);
	EXPECT_EQ(global_page_state(NR_FILE_DIRTY), base + 2);

	long wb_base = global_page_state(NR_WRITEBACK);
	EXPECT_EQ(test_set_page_writeback(page), 0);
	EXPECT_EQ(test_set_page_writeback(page), 1);
	EXPECT_EQ(bdi.stat_writeback, 1);
	EXPECT_EQ(global_page_state(NR_WRITEBACK), wb_base + 1);
	// A clean page under writeback loses its dirty tag.
	EXPECT_FALSE(radix_tree_tag_get(&mapping->page_tree, 2, PAGECACHE_TAG_DIRTY));
	EXPECT_TRUE(radix_tree_tag_get(&mapping->page_tree, 2, PAGECACHE_TAG_WRITEBACK));
	EXPECT_EQ(test_clear_page_writeback(page), 1);
	EXPECT_EQ(test_clear_page_writeback(page), 0);
	EXPECT_EQ(bdi.stat_writeback, 0);
	EXPECT_EQ(global_page_state(NR_WRITEBACK), wb_base);
	EXPECT_FALSE(mapping_tagged(mapping, PAGECACHE_TAG_WRITEBACK));
	unlock_page(page);
	put_page(page);

	// Truncation takes the remaining dirty pages out of both counts.
	truncate_inode_pages(mapping, 0);
	EXPECT_EQ(bdi.stat_reclaimable, 0);
	EXPECT_EQ(global_page_state(NR_FILE_DIRTY), base);
	// A device that keeps no dirty count leaves the counters alone.
	bdi.capabilities = BDICAP_NO_DIRTY_ACCOUNT;
	dirty({7});
	EXPECT_EQ(bdi.stat_reclaimable, 0);
	EXPECT_EQ(global_page_state(NR_FILE_DIRTY), base);
}

TEST_F(PagesTest, cyclic_pass_wraps_once_and_remembers_where_it_stopped)
{
	dirty({5, 50, 99, 100, 150, 250});
	mapping->writeback_index = 100;
	struct writeback_ctl wbc = cyclic(WRITEBACK_SYNC_NONE, 1000);
	EXPECT_EQ(write_cache_pages(mapping, &wbc, record, this), 0);
	EXPECT_EQ(written, (std::vector<u32>{100, 150, 250, 5, 50, 99}));
	EXPECT_EQ(mapping->writeback_index, 100u);
	EXPECT_EQ(wbc.pages_to_write, 1000 - 6);
	EXPECT_FALSE(mapping_tagged(mapping, PAGECACHE_TAG_DIRTY));
}

TEST_F(PagesTest, background_budget_stops_the_pass_and_the_next_resumes)
{
	dirty({5, 50, 99, 100, 150, 250});
	mapping->writeback_index = 100;
	struct writeback_ctl wbc = cyclic(WRITEBACK_SYNC_NONE, 4);
	write_cache_pages(mapping, &wbc, record, this);
	EXPECT_EQ(written, (std::vector<u32>{100, 150, 250, 5}));
	EXPECT_EQ(mapping->writeback_index, 6u);
	EXPECT_EQ(wbc.pages_to_write, 0);
	written.clear();
	wbc = cyclic(WRITEBACK_SYNC_NONE, 4);
	write_cache_pages(mapping, &wbc, record, this);
	EXPECT_EQ(written, (std::vector<u32>{50, 99}));
	// Without the index update the mapping and the budget stay as they were.
	dirty({60});
	written.clear();
	u32 before = mapping->writeback_index;
	wbc = cyclic(WRITEBACK_SYNC_NONE, 4);
	wbc.flags |= WBC_NO_NRWRITE_INDEX_UPDATE;
	write_cache_pages(mapping, &wbc, record, this);
	EXPECT_EQ(written, (std::vector<u32>{60}));
	EXPECT_EQ(mapping->writeback_index, before);
	EXPECT_EQ(wbc.pages_to_write, 4);
}

TEST_F(PagesTest, integrity_pass_goes_past_its_budget_within_its_range)
{
	dirty({1, 2, 3, 8, 9});
	struct writeback_ctl wbc = {};
	wbc.sync_mode = WRITEBACK_SYNC_ALL;
	wbc.pages_to_write = 2;
	wbc.range_start = 2 * 4096;
	wbc.range_end = 8 * 4096 + 4095;
	EXPECT_EQ(write_cache_pages(mapping, &wbc, record, this), 0);
	EXPECT_EQ(written, (std::vector<u32>{2, 3, 8}));
	EXPECT_EQ(wbc.pages_to_write, 0);
	// A range pass that is not the whole file leaves the resume index.
	EXPECT_EQ(mapping->writeback_index, 0u);
}

TEST_F(PagesTest, writepage_errors_stop_the_pass_and_mark_the_mapping)
{
	static int result;
	static const struct address_space_ops aops = {
		.writepage = [](struct page *page, struct writeback_ctl *) {
			// The activate answer hands the page back still locked.
			if (page->index == 3 && result == 0x80000)
				return result;
			unlock_page(page);
			return page->index == 3 ? result : 0;
		},
	};
	const struct address_space_ops *saved = mapping->a_ops;
	mapping->a_ops = &aops;
	struct {
		int result;
		u32 flags;
		int ret;
	} cases[] = {{-ENOSPC, AS_ENOSPC, -ENOSPC}, {-EIO, AS_EIO, -EIO}, {0x80000, 0, 0}};
	for (const auto &c : cases) {
		result = c.result;
		mapping->flags &= ~(AS_EIO | AS_ENOSPC);
		dirty({1, 3, 5});
		struct writeback_ctl wbc = {};
		wbc.sync_mode = WRITEBACK_SYNC_ALL;
		wbc.pages_to_write = 100;
		wbc.range_end = 0x7fffffffffffffffLL;
		EXPECT_EQ(generic_writepages(mapping, &wbc), c.ret) << c.result;
		EXPECT_EQ(mapping->flags & (AS_EIO | AS_ENOSPC), c.flags) << c.result;
		// A failure leaves the later pages dirty.
		struct page *page = find_get_page(mapping, 5);
		EXPECT_EQ(PageDirty(page), c.ret != 0) << c.result;
		put_page(page);
		truncate_inode_pages(mapping, 0);
	}
	mapping->a_ops = saved;
}
