// Read-ahead: the window's growth for a sequential reader, the initial
// sizes, the random-read fallback, the switches that turn it off, and the
// end of the file.
#include "cache_fixture.h"

struct ReadAhead : CacheTest {
	struct file_ra_state *ra = nullptr;
	void SetUp() override
	{
		CacheTest::SetUp();
		ra = &file.f_ra;
		set_size_pages(4096);
	}
	void sync(u32 index, unsigned long req) { page_cache_sync_readahead(mapping, ra, &file, index, req); }
	// A reader that reached the marked page at index.
	void async(u32 index, unsigned long req)
	{
		struct page *page = find_get_page(mapping, index);
		ASSERT_NE(page, nullptr);
		ASSERT_TRUE(PageReadahead(page));
		page_cache_async_readahead(mapping, ra, &file, page, index, req);
		EXPECT_FALSE(PageReadahead(page));
		put_page(page);
	}
	void expect_window(u32 start, u32 size, u32 lookahead)
	{
		EXPECT_EQ(ra->start, start);
		EXPECT_EQ(ra->size, size);
		EXPECT_EQ(ra->async_size, lookahead);
		EXPECT_TRUE(marked(start + size - lookahead)) << "mark at " << start + size - lookahead;
	}
};

TEST_F(ReadAhead, sequential_window_grows_to_the_maximum)
{
	sync(0, 1);
	expect_window(0, 4, 3);
	EXPECT_EQ(take_reads(), range(0, 4));
	async(1, 1);
	expect_window(4, 8, 8);
	EXPECT_EQ(take_reads(), range(4, 8));
	async(4, 1);
	expect_window(12, 16, 16);
	async(12, 1);
	expect_window(28, 32, 32);
	async(28, 1);
	expect_window(60, 32, 32);
	EXPECT_EQ(take_reads(), range(12, 80));
}

TEST_F(ReadAhead, initial_window_follows_the_request)
{
	struct {
		unsigned long req;
		u32 size, lookahead;
	} cases[] = {{8, 16, 8}, {16, 32, 16}, {40, 64, 32}};
	for (auto &c : cases) {
		truncate_inode_pages(mapping, 0);
		file_ra_state_init(ra, mapping);
		sync(0, c.req);
		EXPECT_EQ(ra->start, 0u) << c.req;
		EXPECT_EQ(ra->size, c.size) << c.req;
		EXPECT_EQ(ra->async_size, c.lookahead) << c.req;
		EXPECT_EQ(take_reads(), range(0, c.size)) << c.req;
	}
}

TEST_F(ReadAhead, continuing_reads_start_a_new_window)
{
	// After a read at 999, a read at 1000 continues it; one at 500 goes
	// backwards: both get an initial window at the index.
	for (u32 index : {1000u, 500u}) {
		file_ra_state_init(ra, mapping);
		ra->prev_pos = 999 * 4096;
		sync(index, 1);
		EXPECT_EQ(ra->start, index);
		EXPECT_EQ(ra->size, 4u);
		EXPECT_EQ(take_reads(), range(index, 4));
	}
}

TEST_F(ReadAhead, isolated_random_read_gets_just_the_request)
{
	ra->prev_pos = 10 * 4096;
	ra->start = 7;
	ra->size = 3;
	ra->async_size = 1;
	sync(1000, 2);
	EXPECT_EQ(take_reads(), range(1000, 2));
	EXPECT_FALSE(marked(1000) || marked(1001));
	EXPECT_EQ(ra->start, 7u);
	EXPECT_EQ(ra->size, 3u);
	EXPECT_EQ(ra->async_size, 1u);

	// With pages cached right before it, the history sizes the window.
	populate({996, 997, 998, 999});
	sync(1004 - 4, 1);
	EXPECT_EQ(ra->start, 1000u);
	// Initial size of 4 + 1 pages is 16; the mark would fall on the page
	// being read, so the window grows at once.
	EXPECT_EQ(ra->size, 48u);
	EXPECT_EQ(ra->async_size, 32u);
}

TEST_F(ReadAhead, off_switches_read_only_what_is_asked)
{
	ra->ra_pages = 0;
	sync(0, 8);
	EXPECT_TRUE(take_reads().empty());

	file_ra_state_init(ra, mapping);
	file.f_mode |= FM_RANDOM;
	sync(100, 3);
	EXPECT_EQ(take_reads(), range(100, 3));
	for (u32 i = 100; i < 103; i++)
		EXPECT_FALSE(marked(i));
	EXPECT_EQ(ra->size, 0u);
}

TEST_F(ReadAhead, never_reads_past_the_end_of_the_file)
{
	set_size_pages(10);
	sync(8, 8);
	EXPECT_EQ(take_reads(), range(8, 2));
	set_size_pages(0);
	EXPECT_EQ(readahead_submit_pages(mapping, &file, 0, 8, 0), 0);
	EXPECT_EQ(readahead_force_range(mapping, &file, 0, 8), 0);
	EXPECT_TRUE(take_reads().empty());
	// Forced read-ahead skips cached pages and counts what it read.
	set_size_pages(20);
	EXPECT_EQ(readahead_force_range(mapping, &file, 0, 12), 10);
	auto want = range(0, 8);
	want.push_back(10);
	want.push_back(11);
	EXPECT_EQ(take_reads(), want);
}

TEST_F(ReadAhead, memory_limits_the_window)
{
	atomic_set(&vm_stat[NR_FREE_PAGES], 20);
	sync(0, 40); // maximum 32 cut to half of 20 free pages
	EXPECT_EQ(take_reads().size(), 20u);
	atomic_set(&vm_stat[NR_FREE_PAGES], 1 << 20);
}

TEST_F(ReadAhead, a_congested_device_gets_no_asynchronous_read_ahead)
{
	sync(0, 1);
	take_reads();
	bdi.state |= 1ul << BDI_SYNC_CONGESTED;
	async(1, 1);
	EXPECT_TRUE(take_reads().empty());
	EXPECT_EQ(ra->start, 0u); // the window stays
	bdi.state = 0;
}
