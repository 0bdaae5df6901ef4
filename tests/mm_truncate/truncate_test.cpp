// Truncation and invalidation over the real page cache: what is zeroed,
// what goes, what stays (dirty, mapped, locked, under writeback, held),
// and what the filesystem's hooks are asked.
#include "../mm_cache/cache_fixture.h"
#include <orvane/highmem.h>
#include <orvane/vmstat.h>
#include <orvane/memory.h>
#include <cstring>

// User mappings without page tables: a test marks pages mapped, and an
// unmap of a range clears the marks of the pages in it.
struct UnmapCall {
	s64 begin, len;
	int even_cows;
};
static std::vector<UnmapCall> unmap_calls;
static std::vector<struct page *> mapped_pages;

extern "C" void unmap_mapping_range(struct address_space *, s64 holebegin, s64 holelen, int even_cows)
{
	unmap_calls.push_back({holebegin, holelen, even_cows});
	u64 first = (u64)holebegin >> PAGE_SHIFT;
	u64 last = holelen ? ((u64)holebegin + (u64)holelen - 1) >> PAGE_SHIFT : ~0ull;
	for (struct page *p : mapped_pages)
		if (p->index >= first && p->index <= last)
			reset_page_mapcount(p);
}

// Filesystem hooks, logged.
static std::vector<std::pair<u32, unsigned long>> invalidated; // index, offset
static int release_answer = 1;
static int launder_answer = 0;
static int launder_calls = 0;

static void hook_invalidatepage(struct page *page, unsigned long offset)
{
	invalidated.push_back({page->index, offset});
	ClearPagePrivate(page);
}
static int hook_releasepage(struct page *page, gfp_t)
{
	if (release_answer)
		ClearPagePrivate(page);
	return release_answer;
}
static int hook_launder(struct page *page)
{
	launder_calls++;
	if (!launder_answer)
		ClearPageDirty(page);
	return launder_answer;
}
static const struct address_space_ops hook_aops = {
	.invalidatepage = hook_invalidatepage,
	.releasepage = hook_releasepage,
	.launder_page = hook_launder,
};

struct Truncate : CacheTest {
	void SetUp() override
	{
		CacheTest::SetUp();
		mapping->a_ops = &hook_aops;
		unmap_calls.clear();
		mapped_pages.clear();
		invalidated.clear();
		release_answer = 1;
		launder_answer = 0;
		launder_calls = 0;
	}
	void TearDown() override
	{
		for (struct page *p : mapped_pages)
			reset_page_mapcount(p);
		CacheTest::TearDown();
	}
	// Pages filled with 0x40 + index, cached, up to date, unlocked.
	void fill(u32 n)
	{
		for (u32 i = 0; i < n; i++) {
			struct page *page = insert(i);
			memset(kmap(page), 0x40 + (int)i, PAGE_SIZE);
			kunmap(page);
			SetPageUptodate(page);
			unlock_page(page);
			put_page(page);
		}
	}
	struct page *get(u32 index) { return find_get_page(mapping, index); }
	void map(struct page *page)
	{
		atomic_set(&page->_mapcount, 0);
		mapped_pages.push_back(page);
	}
	// The bytes of a cached page that differ from 0x40 + index, as a range.
	std::pair<int, int> changed(u32 index)
	{
		struct page *page = get(index);
		EXPECT_NE(page, nullptr);
		const unsigned char *k = (const unsigned char *)kmap(page);
		int lo = -1, hi = -1;
		for (int b = 0; b < (int)PAGE_SIZE; b++)
			if (k[b] != 0x40 + index) {
				EXPECT_EQ(k[b], 0);
				if (lo < 0)
					lo = b;
				hi = b;
			}
		kunmap(page);
		put_page(page);
		return {lo, hi};
	}
};

TEST_F(Truncate, new_sizes_zero_the_partial_page_and_drop_the_rest)
{
	struct Case {
		loff_t size;
		u32 kept;                  // pages 0..kept-1 stay
		std::pair<int, int> zeroed; // bytes zeroed in the last kept page
	} cases[] = {
		{5000, 2, {904, 4095}},
		{8192, 2, {-1, -1}},
		{1, 1, {1, 4095}},
		{0, 0, {-1, -1}},
		{6 * 4096, 5, {-1, -1}}, // growing drops nothing
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.size);
		fill(5);
		inode.i_size = 5 * 4096;
		unmap_calls.clear();
		EXPECT_EQ(vmtruncate(&inode, c.size), 0);
		EXPECT_EQ(inode.i_size, c.size);
		for (u32 i = 0; i < 5; i++)
			EXPECT_EQ(cached(i), i < c.kept) << i;
		EXPECT_EQ(mapping->nrpages, c.kept);
		if (c.kept) {
			EXPECT_EQ(changed(c.kept - 1), c.zeroed);
		}
		for (u32 i = 0; i + 1 < c.kept; i++)
			EXPECT_EQ(changed(i), std::make_pair(-1, -1));
		// Everything from the first page past the end is unmapped,
		// private copies too, before and after the cache is cut.
		s64 hole = (c.size + 4095) & ~4095LL;
		ASSERT_EQ(unmap_calls.size(), 2u);
		for (const UnmapCall &u : unmap_calls) {
			EXPECT_EQ(u.begin, hole);
			EXPECT_EQ(u.len, 0);
			EXPECT_EQ(u.even_cows, 1);
		}
		truncate_inode_pages(mapping, 0);
	}
}

TEST_F(Truncate, size_limits_refuse_and_change_nothing)
{
	fill(2);
	inode.i_size = 2 * 4096;
	sb.s_maxbytes = 4 * 4096;
	EXPECT_EQ(vmtruncate(&inode, 5 * 4096), -EFBIG);
	EXPECT_EQ(inode.i_size, 2 * 4096);
	EXPECT_EQ(mapping->nrpages, 2u);
	EXPECT_TRUE(unmap_calls.empty());
}

// A dirty, mapped page with private data goes: unmapped first, its data
// invalidated from 0 and its dirty count taken back; the partial page's
// data is invalidated from the new end.
TEST_F(Truncate, busy_states_are_cleared_as_pages_go)
{
	fill(3);
	struct page *p1 = get(1), *p2 = get(2);
	SetPagePrivate(p1);
	SetPagePrivate(p2);
	map(p2);
	SetPageDirty(p2);
	SetPageMappedToDisk(p2);
	zone_page_state_add(1, page_zone(p2), NR_FILE_DIRTY);
	long dirty = global_page_state(NR_FILE_DIRTY);

	truncate_inode_pages(mapping, 4096 + 100);
	EXPECT_FALSE(cached(2));
	EXPECT_EQ(p2->mapping, nullptr);
	EXPECT_FALSE(PageDirty(p2));
	EXPECT_FALSE(PageMappedToDisk(p2));
	EXPECT_EQ(page_mapcount(p2), 0);
	EXPECT_EQ(global_page_state(NR_FILE_DIRTY), dirty - 1);
	ASSERT_FALSE(unmap_calls.empty());
	EXPECT_EQ(unmap_calls[0].begin, 2 * 4096);
	EXPECT_EQ(unmap_calls[0].len, 4096);
	EXPECT_EQ(unmap_calls[0].even_cows, 0);
	EXPECT_EQ(invalidated, (std::vector<std::pair<u32, unsigned long>>{{2, 0}, {1, 100}}));
	EXPECT_TRUE(cached(1));
	EXPECT_EQ(changed(1), std::make_pair(100, 4095));
	put_page(p1);
	put_page(p2);
}

TEST_F(Truncate, a_page_under_writeback_goes_once_it_ends)
{
	fill(4);
	struct page *p3 = get(3);
	SetPageWriteback(p3);
	bool done = false;
	struct task_struct *t = host_task_create("truncator", [&] {
		truncate_inode_pages(mapping, 2 * 4096);
		done = true;
	});
	ASSERT_TRUE(host_sched_run_until_idle());
	EXPECT_FALSE(done);
	EXPECT_FALSE(cached(2)); // the first pass took the idle page
	EXPECT_TRUE(cached(3));
	end_page_writeback(p3);
	ASSERT_TRUE(host_sched_run_until_idle());
	EXPECT_TRUE(done);
	EXPECT_TRUE(host_task_exited(t));
	EXPECT_FALSE(cached(3));
	EXPECT_EQ(mapping->nrpages, 2u);
	put_page(p3);
}

TEST_F(Truncate, removal_refuses_pages_of_other_mappings_and_files)
{
	fill(1);
	struct page *page = get(0);
	lock_page(page);
	EXPECT_EQ(generic_error_remove_page(nullptr, page), -EINVAL);
	inode.i_mode = S_IFDIR | 0755;
	EXPECT_EQ(generic_error_remove_page(mapping, page), -EIO);
	inode.i_mode = S_IFREG | 0644;
	struct address_space other = {};
	EXPECT_EQ(truncate_cache_page(&other, page), -EIO);
	EXPECT_TRUE(cached(0));
	EXPECT_EQ(generic_error_remove_page(mapping, page), 0);
	EXPECT_FALSE(cached(0));
	unlock_page(page);
	put_page(page);
}

// Only idle pages in the range go: dirty, mapped, locked, writeback, held
// and unreleasable pages stay, and so does the page just past the range.
TEST_F(Truncate, idle_invalidation_counts_only_what_it_dropped)
{
	fill(10);
	struct page *p[10];
	for (u32 i = 0; i < 10; i++)
		p[i] = get(i);
	SetPageDirty(p[1]);
	map(p[2]);
	lock_page(p[3]);
	SetPageWriteback(p[4]);
	SetPagePrivate(p[6]);
	release_answer = 0;
	for (u32 i = 0; i < 10; i++)
		if (i != 5) // page 5 stays held by us
			put_page(p[i]);

	EXPECT_EQ(invalidate_mapping_pages(mapping, 0, 7), 2u); // pages 0 and 7
	for (u32 i = 0; i < 10; i++)
		EXPECT_EQ(cached(i), i != 0 && i != 7) << i;
	EXPECT_TRUE(unmap_calls.empty());

	// Once released they go too.
	ClearPageDirty(p[1]);
	reset_page_mapcount(p[2]);
	unlock_page(p[3]);
	end_page_writeback(p[4]);
	put_page(p[5]);
	release_answer = 1;
	EXPECT_EQ(invalidate_mapping_pages(mapping, 1, 0xffffffffu), 8u);
	EXPECT_EQ(mapping->nrpages, 0u);
}

TEST_F(Truncate, full_invalidation_unmaps_launders_and_reports)
{
	fill(6);
	struct page *p[6];
	for (u32 i = 0; i < 6; i++)
		p[i] = get(i);
	map(p[1]);
	map(p[3]);
	SetPageDirty(p[2]); // laundered clean, then dropped
	SetPagePrivate(p[4]); // its data will not let go
	for (u32 i = 0; i < 6; i++)
		put_page(p[i]);
	release_answer = 0;

	EXPECT_EQ(invalidate_inode_pages2_range(mapping, 1, 4), -EBUSY);
	EXPECT_EQ(launder_calls, 1);
	for (u32 i = 0; i < 6; i++)
		EXPECT_EQ(cached(i), i == 0 || i == 4 || i == 5) << i;
	// The first mapped page unmaps the rest of the range in one go.
	ASSERT_EQ(unmap_calls.size(), 1u);
	EXPECT_EQ(unmap_calls[0].begin, 4096);
	EXPECT_EQ(unmap_calls[0].len, 4 * 4096);

	// A launder failure keeps the page and is the result; a dirty page
	// without a launder operation cannot go.
	p[5] = get(5);
	SetPageDirty(p[5]);
	launder_answer = -EIO;
	EXPECT_EQ(invalidate_inode_pages2(mapping), -EIO);
	EXPECT_TRUE(cached(5));
	EXPECT_TRUE(cached(4));
	EXPECT_FALSE(cached(0));
	static const struct address_space_ops no_launder = {};
	mapping->a_ops = &no_launder;
	EXPECT_EQ(invalidate_inode_pages2_range(mapping, 5, 5), -EBUSY);
	EXPECT_TRUE(cached(5));
	EXPECT_EQ(invalidate_inode_pages2_range(mapping, 5, 4), 0);
	ClearPageDirty(p[5]);
	put_page(p[5]);
	mapping->a_ops = &hook_aops;
	release_answer = 1;
	EXPECT_EQ(invalidate_inode_pages2(mapping), 0);
	EXPECT_EQ(mapping->nrpages, 0u);
}
