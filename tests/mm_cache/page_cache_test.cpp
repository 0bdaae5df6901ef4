// The page cache core: look-up, insertion and removal, including readers
// that race with removal and creators that race with each other, the page
// lock and its killable form, and the sticky error flags of a mapping.
#include "cache_fixture.h"
#include <orvane/radix-tree.h>
#include <orvane/vmstat.h>

using PageCache = CacheTest;

TEST_F(PageCache, insert_find_and_delete_keep_counts)
{
	long files = global_page_state(NR_FILE_PAGES);
	struct page *page = insert(5);
	EXPECT_TRUE(PageLocked(page));
	EXPECT_EQ(page->mapping, mapping);
	EXPECT_EQ(page->index, 5u);
	EXPECT_EQ(mapping->nrpages, 1u);
	EXPECT_EQ(global_page_state(NR_FILE_PAGES), files + 1);

	// A second page for the same slot loses and stays private.
	struct page *other = alloc_page(GFP_KERNEL);
	EXPECT_EQ(add_to_page_cache_lru(other, mapping, 5, GFP_KERNEL), -EEXIST);
	EXPECT_FALSE(PageLocked(other));
	EXPECT_EQ(other->mapping, nullptr);
	EXPECT_EQ(page_count(other), 1);
	put_page(other);

	int before = page_count(page);
	struct page *found = find_get_page(mapping, 5);
	EXPECT_EQ(found, page);
	EXPECT_EQ(page_count(page), before + 1);
	put_page(found);
	EXPECT_EQ(find_get_page(mapping, 4), nullptr);

	page_cache_delete(page);
	EXPECT_EQ(page->mapping, nullptr);
	EXPECT_EQ(mapping->nrpages, 0u);
	EXPECT_EQ(global_page_state(NR_FILE_PAGES), files);
	EXPECT_EQ(find_get_page(mapping, 5), nullptr);
	unlock_page(page);
	put_page(page); // the cache's reference
	put_page(page); // ours
}

TEST_F(PageCache, gang_look_ups_skip_or_stop_at_holes)
{
	populate({0, 1, 2, 4, 5, 9});
	struct page *pages[16];
	unsigned n = page_cache_gang_lookup(mapping, 1, 16, pages);
	ASSERT_EQ(n, 5u);
	std::vector<u32> got;
	for (unsigned i = 0; i < n; i++) {
		got.push_back(pages[i]->index);
		put_page(pages[i]);
	}
	EXPECT_EQ(got, (std::vector<u32>{1, 2, 4, 5, 9}));

	n = find_get_pages_contig(mapping, 0, 16, pages);
	EXPECT_EQ(n, 3u);
	for (unsigned i = 0; i < n; i++)
		put_page(pages[i]);
	EXPECT_EQ(find_get_pages_contig(mapping, 3, 16, pages), 0u);

	spin_lock_irq(&mapping->tree_lock);
	radix_tree_tag_set(&mapping->page_tree, 2, PAGECACHE_TAG_DIRTY);
	radix_tree_tag_set(&mapping->page_tree, 5, PAGECACHE_TAG_DIRTY);
	spin_unlock_irq(&mapping->tree_lock);
	u32 index = 0;
	n = find_get_pages_tag(mapping, &index, PAGECACHE_TAG_DIRTY, 16, pages);
	ASSERT_EQ(n, 2u);
	EXPECT_EQ(pages[0]->index, 2u);
	EXPECT_EQ(pages[1]->index, 5u);
	EXPECT_EQ(index, 6u);
	put_page(pages[0]);
	put_page(pages[1]);
}

// Readers look pages up and lock them while a remover truncates them one
// at a time, holding each page's lock across a reschedule: a reader either
// misses, or finds the page and, once it holds the lock, sees it still in
// the mapping at its index or already gone; never a page of someone else.
TEST_F(PageCache, readers_racing_with_removal_see_whole_pages_or_none)
{
	constexpr u32 N = 24;
	for (u32 i = 0; i < N; i++) {
		struct page *p = insert(i);
		SetPageUptodate(p);
		unlock_page(p);
		put_page(p);
	}
	int bad = 0, found = 0, gone = 0;
	for (int r = 0; r < 4; r++)
		host_task_create("reader", [&, r] {
			for (int round = 0; round < 3; round++)
				for (u32 i = 0; i < N; i++) {
					struct page *p = find_get_page(mapping, (i + (u32)r * 5) % N);
					if (!p) {
						schedule();
						continue;
					}
					lock_page(p);
					if (p->mapping == mapping && p->index == (i + (u32)r * 5) % N)
						found++;
					else if (p->mapping == nullptr)
						gone++;
					else
						bad++;
					unlock_page(p);
					put_page(p);
					// find_lock_page never hands out a page that left.
					struct page *q = find_lock_page(mapping, i);
					if (q) {
						if (q->mapping != mapping)
							bad++;
						unlock_page(q);
						put_page(q);
					}
				}
		});
	struct task_struct *remover = host_task_create("remover", [&] {
		for (u32 i = 0; i < N; i++) {
			struct page *p = find_lock_page(mapping, i);
			ASSERT_NE(p, nullptr);
			// Sleep with the lock held until the test wakes us: the
			// readers queue up on it meanwhile.
			set_current_state(TASK_UNINTERRUPTIBLE);
			schedule();
			page_cache_delete(p);
			unlock_page(p);
			put_page(p); // the cache's
			put_page(p);
		}
	});
	for (int step = 0; step < 100 && !host_task_exited(remover); step++) {
		ASSERT_TRUE(host_sched_run_until_idle());
		wake_up_process(remover);
	}
	ASSERT_TRUE(host_sched_run_until_idle());
	EXPECT_TRUE(host_task_exited(remover));
	EXPECT_EQ(bad, 0);
	EXPECT_GT(found, 0);
	EXPECT_GT(gone, 0);
	EXPECT_EQ(mapping->nrpages, 0u);
}

// Two tasks create the same index: the second finds the first's page
// locked, waits for it and ends up with that page.
TEST_F(PageCache, racing_creators_share_the_winners_page)
{
	struct page *got[2] = {};
	struct task_struct *first = host_task_create("first", [&] {
		got[0] = find_or_create_page(mapping, 7, GFP_KERNEL);
		ASSERT_NE(got[0], nullptr);
		set_current_state(TASK_UNINTERRUPTIBLE); // hold the new page locked
		schedule();
		unlock_page(got[0]);
		put_page(got[0]);
	});
	ASSERT_TRUE(host_sched_run_until_idle());
	host_task_create("second", [&] {
		got[1] = find_or_create_page(mapping, 7, GFP_KERNEL);
		ASSERT_NE(got[1], nullptr);
		unlock_page(got[1]);
		put_page(got[1]);
	});
	ASSERT_TRUE(host_sched_run_until_idle());
	EXPECT_EQ(got[1], nullptr); // asleep on the first one's lock
	wake_up_process(first);
	ASSERT_TRUE(host_sched_run_until_idle());
	EXPECT_NE(got[0], nullptr);
	EXPECT_EQ(got[0], got[1]);
	EXPECT_EQ(mapping->nrpages, 1u);
}

TEST_F(PageCache, nowait_grab_of_a_locked_page_gives_nothing)
{
	struct page *page = insert(3);
	int count = page_count(page);
	EXPECT_EQ(grab_cache_page_nowait(mapping, 3), nullptr);
	EXPECT_EQ(page_count(page), count);
	unlock_page(page);
	struct page *again = grab_cache_page_nowait(mapping, 3);
	EXPECT_EQ(again, page);
	EXPECT_TRUE(PageLocked(page));
	unlock_page(page);
	put_page(again);
	// A missing page is created locked.
	struct page *fresh = grab_cache_page_nowait(mapping, 4);
	ASSERT_NE(fresh, nullptr);
	EXPECT_TRUE(PageLocked(fresh));
	unlock_page(fresh);
	put_page(fresh);
	put_page(page);
}

TEST_F(PageCache, killable_lock_gives_up_on_sigkill)
{
	struct page *page = insert(1); // locked
	int result = 1;
	struct task_struct *t = host_task_create("killed", [&] { result = lock_page_killable(page); });
	host_signal_pending(t, true);
	ASSERT_TRUE(host_sched_run_until_idle());
	EXPECT_EQ(result, -EINTR);
	EXPECT_TRUE(PageLocked(page)); // still ours
	// Without the signal the waiter gets the lock once it is released.
	result = 1;
	host_task_create("waiter", [&] {
		result = lock_page_killable(page);
		unlock_page(page);
	});
	ASSERT_TRUE(host_sched_run_until_idle());
	EXPECT_EQ(result, 1);
	unlock_page(page);
	ASSERT_TRUE(host_sched_run_until_idle());
	EXPECT_EQ(result, 0);
	put_page(page);
}

TEST_F(PageCache, writeback_waits_report_sticky_errors_once)
{
	set_size_pages(4);
	populate({0, 1});
	mapping->flags |= AS_EIO | AS_ENOSPC;
	EXPECT_EQ(filemap_fdatawait(mapping), -EIO);
	EXPECT_EQ(mapping->flags & (AS_EIO | AS_ENOSPC), 0u);
	EXPECT_EQ(filemap_fdatawait(mapping), 0);
	mapping->flags |= AS_ENOSPC;
	EXPECT_EQ(filemap_fdatawait_range(mapping, 0, 4095), -ENOSPC);

	// An empty file looks nothing up and reports nothing.
	mapping->flags |= AS_EIO;
	set_size_pages(0);
	EXPECT_EQ(filemap_fdatawait(mapping), 0);
	EXPECT_TRUE(mapping->flags & AS_EIO);
	mapping->flags &= ~AS_EIO;

	// A start that fails with -EIO is returned without waiting.
	set_size_pages(4);
	writepages_result = -EIO;
	mapping->flags |= AS_ENOSPC;
	EXPECT_EQ(filemap_write_and_wait(mapping), -EIO);
	EXPECT_EQ(writepages_calls, 1);
	EXPECT_TRUE(mapping->flags & AS_ENOSPC);
	EXPECT_EQ(filemap_write_and_wait_range(mapping, 0, 100), -EIO);
	writepages_result = 0;
	EXPECT_EQ(filemap_write_and_wait(mapping), -ENOSPC);
	mapping->flags &= ~AS_ENOSPC;
}

TEST_F(PageCache, write_and_wait_of_an_empty_mapping_starts_nothing)
{
	mapping->flags |= AS_EIO;
	EXPECT_EQ(filemap_write_and_wait(mapping), 0);
	EXPECT_EQ(writepages_calls, 0);
	mapping->flags &= ~AS_EIO;
}

TEST_F(PageCache, writeback_end_wakes_the_waiter)
{
	set_size_pages(2);
	struct page *page = insert(0);
	SetPageWriteback(page);
	spin_lock_irq(&mapping->tree_lock);
	radix_tree_tag_set(&mapping->page_tree, 0, PAGECACHE_TAG_WRITEBACK);
	spin_unlock_irq(&mapping->tree_lock);
	SetPageError(page);
	unlock_page(page);
	int result = 1;
	host_task_create("waiter", [&] { result = filemap_fdatawait(mapping); });
	ASSERT_TRUE(host_sched_run_until_idle());
	EXPECT_EQ(result, 1); // still waiting
	end_page_writeback(page);
	ASSERT_TRUE(host_sched_run_until_idle());
	EXPECT_EQ(result, -EIO); // the page's error bit
	EXPECT_FALSE(radix_tree_tag_get(&mapping->page_tree, 0, PAGECACHE_TAG_WRITEBACK));
	ClearPageError(page);
	put_page(page);
}

static int fill_ok(void *, struct page *page)
{
	SetPageUptodate(page);
	unlock_page(page);
	return 0;
}
static int fill_bad(void *, struct page *page)
{
	unlock_page(page);
	return 0;
}

TEST_F(PageCache, read_through_gives_up_to_date_pages_or_eio)
{
	struct page *page = read_cache_page(mapping, 2, fill_ok, nullptr);
	ASSERT_FALSE(IS_ERR(page));
	EXPECT_TRUE(PageUptodate(page));
	EXPECT_FALSE(PageLocked(page));
	// Cached now: the filler is not asked again.
	struct page *again = read_cache_page(mapping, 2, fill_bad, nullptr);
	EXPECT_EQ(again, page);
	put_page(again);
	put_page(page);

	struct page *bad = read_cache_page(mapping, 3, fill_bad, nullptr);
	EXPECT_EQ(PTR_ERR(bad), -EIO);
	lru_pagevecs_drain_local();
	struct page *left = find_get_page(mapping, 3);
	ASSERT_NE(left, nullptr);
	EXPECT_EQ(page_count(left), 2); // the cache's and ours: no reference leaked
	put_page(left);

	struct page *viaread = read_cache_page_gfp(mapping, 4, GFP_KERNEL);
	ASSERT_FALSE(IS_ERR(viaread));
	EXPECT_EQ(reads, (std::vector<u32>{4}));
	put_page(viaread);
}
