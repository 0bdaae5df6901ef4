// The page cache, as far as in-memory filesystems need it: pages of an
// address space kept in its radix tree by index, locked while being
// filled, dirtied without writeback. Pages come from low memory, so their
// kernel address is always at hand; nothing reclaims them.
#include <orvane/pagemap.h>
#include <orvane/fs.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/page-flags.h>
#include <orvane/gfp.h>
#include <orvane/radix-tree.h>
#include <orvane/spinlock.h>
#include <orvane/sched.h>
#include <orvane/string.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include <orvane/export.h>

extern "C" {

void __lock_page(struct page *page)
{
	// One processor without preemption: a holder that sleeps gives the
	// processor away, and we come back until it let go.
	while (page_flag_test_set(page, PG_locked))
		schedule();
}
EXPORT_SYMBOL(__lock_page);

void unlock_page(struct page *page)
{
	BUG_ON(!PageLocked(page));
	page_flag_clear(page, PG_locked);
}
EXPORT_SYMBOL(unlock_page);

void put_page(struct page *page)
{
	if (atomic_dec_and_test(&page->_count)) {
		page->mapping = nullptr;
		page->flags &= ~PAGE_FLAGS_MASK;
		// The allocator takes the last reference itself; high pages have no
		// kernel address to free by.
		set_page_count(page, 1);
		__free_pages(page, 0);
	}
}
EXPORT_SYMBOL(put_page);

struct page *find_get_page(struct address_space *mapping, u32 index)
{
	spin_lock(&mapping->tree_lock);
	auto *page = (struct page *)radix_tree_lookup(&mapping->page_tree, index);
	if (page)
		get_page(page);
	spin_unlock(&mapping->tree_lock);
	return page;
}
EXPORT_SYMBOL(find_get_page);

int add_to_page_cache_lru(struct page *page, struct address_space *mapping, u32 index, gfp_t)
{
	spin_lock(&mapping->tree_lock);
	int err = radix_tree_insert(&mapping->page_tree, index, page);
	if (!err) {
		get_page(page); // the cache's own reference
		page->mapping = mapping;
		page->index = index;
		mapping->nrpages++;
	}
	spin_unlock(&mapping->tree_lock);
	return err;
}
EXPORT_SYMBOL(add_to_page_cache_lru);

static struct page *page_cache_new(gfp_t gfp)
{
	unsigned long addr = __get_free_pages((gfp & ~__GFP_HIGHMEM) | __GFP_ZERO, 0);
	if (!addr)
		return nullptr;
	memset((void *)addr, 0, PAGE_SIZE);
	struct page *page = virt_to_page((void *)addr);
	page->flags &= ~PAGE_FLAGS_MASK;
	init_page_count(page);
	page_flag_set(page, PG_locked);
	return page;
}

struct page *find_or_create_page(struct address_space *mapping, u32 index, gfp_t gfp)
{
	for (;;) {
		struct page *page = find_get_page(mapping, index);
		if (page) {
			__lock_page(page);
			if (page->mapping == mapping)
				return page;
			// Truncated while we waited for the lock.
			unlock_page(page);
			put_page(page);
			continue;
		}
		page = page_cache_new(gfp);
		if (!page)
			return nullptr;
		int err = add_to_page_cache_lru(page, mapping, index, gfp);
		if (!err)
			return page;
		put_page(page);
		if (err != -EEXIST)
			return nullptr;
	}
}
EXPORT_SYMBOL(find_or_create_page);

struct page *grab_cache_page_write_begin(struct address_space *mapping, u32 index, unsigned int)
{
	return find_or_create_page(mapping, index, mapping_gfp_mask(mapping));
}
EXPORT_SYMBOL(grab_cache_page_write_begin);

struct page *read_cache_page(struct address_space *mapping, u32 index, page_filler_t filler, void *data)
{
	struct page *page = find_or_create_page(mapping, index, mapping_gfp_mask(mapping));
	if (!page)
		return (struct page *)ERR_PTR(-ENOMEM);
	if (PageUptodate(page)) {
		unlock_page(page);
		return page;
	}
	// The filler unlocks the page when it is done.
	int err = filler(data, page);
	if (!err && !PageUptodate(page))
		err = -EIO;
	if (err) {
		if (PageLocked(page))
			unlock_page(page);
		put_page(page);
		return (struct page *)ERR_PTR(err);
	}
	return page;
}
EXPORT_SYMBOL(read_cache_page);

void truncate_inode_pages(struct address_space *mapping, loff_t lstart)
{
	u32 next = (u32)((lstart + PAGE_SIZE - 1) >> PAGE_SHIFT);
	unsigned int partial = (unsigned int)(lstart & (PAGE_SIZE - 1));
	for (;;) {
		void *batch[16];
		spin_lock(&mapping->tree_lock);
		unsigned int n = radix_tree_gang_lookup(&mapping->page_tree, batch, next, 16);
		for (unsigned int i = 0; i < n; i++) {
			auto *page = (struct page *)batch[i];
			radix_tree_delete(&mapping->page_tree, page->index);
			mapping->nrpages--;
			page->mapping = nullptr;
			next = page->index + 1;
		}
		spin_unlock(&mapping->tree_lock);
		for (unsigned int i = 0; i < n; i++)
			put_page((struct page *)batch[i]);
		if (n < 16 || !next)
			break;
	}
	if (partial) {
		struct page *page = find_get_page(mapping, (u32)(lstart >> PAGE_SHIFT));
		if (page) {
			memset((char *)page_address(page) + partial, 0, PAGE_SIZE - partial);
			put_page(page);
		}
	}
}
EXPORT_SYMBOL(truncate_inode_pages);

unsigned long invalidate_mapping_pages(struct address_space *mapping, u32 start, u32 end)
{
	unsigned long dropped = 0;
	u32 next = start;
	while (next <= end) {
		void *batch[16];
		struct page *drop[16];
		unsigned int nr_drop = 0;
		spin_lock(&mapping->tree_lock);
		unsigned int n = radix_tree_gang_lookup(&mapping->page_tree, batch, next, 16);
		for (unsigned int i = 0; i < n; i++) {
			auto *page = (struct page *)batch[i];
			if (page->index > end)
				break;
			next = page->index + 1;
			if (PageLocked(page) || PageDirty(page) || page_mapcount(page))
				continue;
			radix_tree_delete(&mapping->page_tree, page->index);
			mapping->nrpages--;
			page->mapping = nullptr;
			drop[nr_drop++] = page;
		}
		spin_unlock(&mapping->tree_lock);
		for (unsigned int i = 0; i < nr_drop; i++)
			put_page(drop[i]);
		dropped += nr_drop;
		if (n < 16 || !next)
			break;
	}
	return dropped;
}
EXPORT_SYMBOL(invalidate_mapping_pages);

int __set_page_dirty_no_writeback(struct page *page)
{
	return !page_flag_test_set(page, PG_dirty);
}
EXPORT_SYMBOL(__set_page_dirty_no_writeback);

int __set_page_dirty_nobuffers(struct page *page)
{
	return __set_page_dirty_no_writeback(page);
}
EXPORT_SYMBOL(__set_page_dirty_nobuffers);

int set_page_dirty(struct page *page)
{
	struct address_space *mapping = page->mapping;
	if (PageAnon(page))
		return !TestSetPageDirty(page);
	if (mapping && mapping->a_ops && mapping->a_ops->set_page_dirty)
		return mapping->a_ops->set_page_dirty(page);
	return __set_page_dirty_nobuffers(page);
}
EXPORT_SYMBOL(set_page_dirty);

// Nothing writes pages back here: what is left to report is an error a
// writer recorded on the mapping.
int filemap_write_and_wait(struct address_space *mapping)
{
	int err = 0;
	if (mapping->flags & AS_ENOSPC)
		err = -ENOSPC;
	if (mapping->flags & AS_EIO)
		err = -EIO;
	mapping->flags &= ~(AS_EIO | AS_ENOSPC);
	return err;
}
EXPORT_SYMBOL(filemap_write_and_wait);

}

// No LRU lists: an access only marks the page referenced.
extern "C" {
int set_page_dirty_lock(struct page *page)
{
	__lock_page(page);
	int ret = set_page_dirty(page);
	unlock_page(page);
	return ret;
}
EXPORT_SYMBOL(set_page_dirty_lock);

void mark_page_accessed(struct page *page) { SetPageReferenced(page); }
EXPORT_SYMBOL(mark_page_accessed);

void lru_add_drain(void) {}
}

// Only a range that runs to the end of the file can be dropped here.
extern "C" void truncate_inode_pages_range(struct address_space *mapping, loff_t lstart, loff_t lend)
{
	if (lend == (loff_t)-1)
		truncate_inode_pages(mapping, lstart);
}
