/*
 * Builds a one-file page cache whose backing store is a pattern: a page read fills the page with
 * the low byte of its index and logs the request in the running test. SetUp links inode, mapping
 * and open file, and swaps in signal limits of its own. The page operations reach the test through
 * current_test, so they work only between SetUp and TearDown. TearDown empties the cache and
 * checks that no page leaked.
 */
#include "cache_fixture.h"
#include "fake_mm.h"
#include <orvane/radix-tree.h>
#include <orvane/highmem.h>
#include <orvane/rcupdate.h>
#include <cstring>
#include <cstdlib>

static CacheTest *current_test;

static int test_readpage(struct file *, struct page *page)
{
	current_test->reads.push_back(page->index);
	char *k = (char *)kmap(page);
	memset(k, (int)(page->index & 0xff), PAGE_SIZE);
	kunmap(page);
	// A failed read still returns 0; the reader learns of it by finding the page unlocked but not
	// up to date. The flag must therefore be set before the unlock.
	if ((long)page->index != current_test->fail_index)
		SetPageUptodate(page);
	unlock_page(page);
	return 0;
}

static int test_writepages(struct address_space *, struct writeback_ctl *)
{
	current_test->writepages_calls++;
	return current_test->writepages_result;
}

static const struct address_space_ops test_aops = {
	.readpage = test_readpage,
	.writepages = test_writepages,
};

std::vector<u32> range(u32 first, u32 n)
{
	std::vector<u32> v;
	for (u32 i = 0; i < n; i++)
		v.push_back(first + i);
	return v;
}

void CacheTest::SetUp()
{
	static bool booted;
	if (!booted) {
		booted = true;
		radix_tree_boot_init();
	}
	current_test = this;
	host_sched_boot();
	// Plenty of free memory: read-ahead is not cut by it.
	atomic_set(&vm_stat[NR_FREE_PAGES], 1 << 20);
	live_pages = fake_pages_live.size();
	inode_init_once(&inode);
	memset(&sb, 0, sizeof(sb));
	sb.s_maxbytes = 0x7fffffffffffLL;
	init_waitqueue_head(&sb.s_wait_unfrozen);
	inode.i_sb = &sb;
	inode.i_blkbits = 12;
	inode.i_mode = S_IFREG | 0644;
	mapping = &inode.i_data;
	inode.i_mapping = mapping;
	mapping->host = &inode;
	mapping->a_ops = &test_aops;
	bdi = {"test", 32, 0, 0};
	mapping->backing_dev_info = &bdi;
	mapping_set_gfp_mask(mapping, GFP_KERNEL);
	memset(&file, 0, sizeof(file));
	file.f_mapping = mapping;
	file.f_flags = O_NOATIME | O_LARGEFILE;
	file.f_mode = FM_READ | FM_WRITE;
	file_ra_state_init(&file.f_ra, mapping);
	sig = (struct signal_cache *)calloc(1, sizeof(struct signal_cache));
	sig->rlimits[RLIMIT_FSIZE] = {RLIM_INFINITY, RLIM_INFINITY};
	saved_sig = get_current()->group_signals;
	get_current()->group_signals = sig;
}

void CacheTest::TearDown()
{
	host_sched_release();
	// Truncating drops the cache's own references, but pages may still sit in an LRU batch that
	// holds another. The drain releases those, without which the live count would stay too high.
	truncate_inode_pages(mapping, 0);
	lru_pagevecs_drain_local();
	EXPECT_EQ(mapping->nrpages, 0u);
	// Every page the cache took came back.
	EXPECT_EQ(fake_pages_live.size(), live_pages);
	get_current()->group_signals = saved_sig;
	free(sig);
	rcu_barrier();
	current_test = nullptr;
}

// The caller gets the page locked and with the reference from alloc_page, and must unlock and put
// it, as populate does.
struct page *CacheTest::insert(u32 index)
{
	struct page *page = alloc_page(GFP_KERNEL);
	EXPECT_NE(page, nullptr);
	EXPECT_EQ(add_to_page_cache_lru(page, mapping, index, GFP_KERNEL), 0);
	return page;
}

void CacheTest::populate(std::initializer_list<u32> indexes)
{
	for (u32 i : indexes) {
		struct page *page = insert(i);
		SetPageUptodate(page);
		unlock_page(page);
		put_page(page);
	}
}

bool CacheTest::cached(u32 index)
{
	struct page *page = find_get_page(mapping, index);
	if (page)
		put_page(page);
	return page != nullptr;
}

bool CacheTest::marked(u32 index)
{
	struct page *page = find_get_page(mapping, index);
	bool m = page && PageReadahead(page);
	if (page)
		put_page(page);
	return m;
}
