// Taking pages out of the page cache: truncation past a new end (with the
// partial last page zeroed and user mappings torn down), dropping idle
// pages on request, and the strong invalidation that writes back, unmaps
// and reports what it could not drop.
#include <orvane/pagemap.h>
#include <orvane/pagevec.h>
#include <orvane/swap.h>
#include <orvane/attr.h>
#include <orvane/fs.h>
#include <orvane/mm.h>
#include <orvane/memory.h>
#include <orvane/mmzone.h>
#include <orvane/vmstat.h>
#include <orvane/highmem.h>
#include <orvane/cacheflush.h>
#include <orvane/backing-dev.h>
#include <orvane/buffer_head.h>
#include <orvane/sched.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/bug.h>
#include "memory_internal.h"

// Drops of everything may sleep and start I/O in the filesystem.
#define INVALIDATE_RELEASE_GFP (GFP_MAY_SLEEP | GFP_MAY_IO | GFP_MAY_FS)

extern "C" {

static inline bool page_has_private_data(const struct page *page)
{
	return PagePrivate(page) || PagePrivate2(page);
}

// A page leaving the cache stops counting as locked.
static void page_clear_mlock(struct page *page)
{
	if (TestClearPageMlocked(page))
		mlock_clear_page(page);
}

void page_private_invalidate(struct page *page, unsigned long offset)
{
	struct address_space *mapping = page->mapping;
	if (mapping && mapping->a_ops && mapping->a_ops->invalidatepage)
		mapping->a_ops->invalidatepage(page, offset);
	else
		block_invalidatepage(page, offset);
}
EXPORT_SYMBOL(page_private_invalidate);

void cancel_dirty_page(struct page *page, unsigned int account_size)
{
	(void)account_size;
	if (!TestClearPageDirty(page))
		return;
	struct address_space *mapping = PageAnon(page) ? nullptr : page->mapping;
	if (mapping && bdi_cap_account_dirty(mapping->backing_dev_info)) {
		zone_page_state_add(-1, page_zone(page), NR_FILE_DIRTY);
		mapping->backing_dev_info->stat_reclaimable--;
	}
}
EXPORT_SYMBOL(cancel_dirty_page);

int truncate_cache_page(struct address_space *mapping, struct page *page)
{
	if (page_mapcount(page) > 0)
		unmap_mapping_range(mapping, (s64)page->index << PAGE_SHIFT, PAGE_SIZE, 0);
	if (page->mapping != mapping)
		return -EIO;
	if (page_has_private_data(page))
		page_private_invalidate(page, 0);
	cancel_dirty_page(page, PAGE_SIZE);
	page_clear_mlock(page);
	page_cache_delete(page);
	ClearPageMappedToDisk(page);
	put_page(page);
	return 0;
}
EXPORT_SYMBOL(truncate_cache_page);

int generic_error_remove_page(struct address_space *mapping, struct page *page)
{
	if (!mapping)
		return -EINVAL;
	if (!mapping->host || !S_ISREG(mapping->host->i_mode))
		return -EIO;
	return truncate_cache_page(mapping, page);
}
EXPORT_SYMBOL(generic_error_remove_page);

// Zeroes the cached last page from byte partial on, so a later growth or
// a mapping of the page sees zeros past the new end.
static void truncate_partial_page(struct address_space *mapping, u32 index, unsigned partial)
{
	struct page *page = find_lock_page(mapping, index);
	if (!page)
		return;
	wait_on_page_writeback(page);
	char *kaddr = (char *)kmap_atomic(page, KM_USER0);
	memset(kaddr + partial, 0, PAGE_SIZE - partial);
	kunmap_atomic(kaddr, KM_USER0);
	flush_dcache_page(page);
	if (page_has_private_data(page))
		page_private_invalidate(page, partial);
	unlock_page(page);
	put_page(page);
}

void truncate_inode_pages_range(struct address_space *mapping, loff_t lstart, loff_t lend)
{
	if (!mapping->nrpages)
		return;
	BUG_ON(((u64)lend & (PAGE_SIZE - 1)) != PAGE_SIZE - 1);
	// Scan indexes are kept wide so the last index of the file ends a scan.
	u64 first = ((u64)lstart + PAGE_SIZE - 1) >> PAGE_SHIFT;
	unsigned partial = (unsigned)(lstart & (PAGE_SIZE - 1));
	u64 last = (u64)lend >> PAGE_SHIFT;
	if (lend == -1 || last > 0xffffffffull)
		last = 0xffffffffull;

	struct pagevec pvec;
	pagevec_init(&pvec, 0);
	// First pass: whatever can go without waiting.
	u64 next = first;
	while (next <= last && pagevec_lookup(&pvec, mapping, (u32)next, PAGEVEC_SIZE)) {
		for (unsigned i = 0; i < pagevec_count(&pvec); i++) {
			struct page *page = pvec.pages[i];
			if (page->index > last)
				break;
			if (page->index >= next)
				next = (u64)page->index + 1;
			if (!trylock_page(page))
				continue;
			if (PageWriteback(page)) {
				unlock_page(page);
				continue;
			}
			truncate_cache_page(mapping, page);
			unlock_page(page);
		}
		pagevec_release(&pvec);
		cond_resched();
	}

	if (partial && first > 0)
		truncate_partial_page(mapping, (u32)(first - 1), partial);

	// Second pass: wait for every page, and go round again until a scan
	// from the start finds nothing, catching pages faulted in meanwhile.
	if (first > 0xffffffffull)
		return;
	next = first;
	for (;;) {
		cond_resched();
		if (next > last || !pagevec_lookup(&pvec, mapping, (u32)next, PAGEVEC_SIZE)) {
			if (next == first)
				break;
			next = first;
			continue;
		}
		if (pvec.pages[0]->index > last) {
			pagevec_release(&pvec);
			if (next == first)
				break;
			next = first;
			continue;
		}
		for (unsigned i = 0; i < pagevec_count(&pvec); i++) {
			struct page *page = pvec.pages[i];
			if (page->index > last)
				break;
			lock_page(page);
			wait_on_page_writeback(page);
			truncate_cache_page(mapping, page);
			if (page->index >= next)
				next = (u64)page->index + 1;
			unlock_page(page);
		}
		pagevec_release(&pvec);
	}
}
EXPORT_SYMBOL(truncate_inode_pages_range);

void truncate_inode_pages(struct address_space *mapping, loff_t lstart)
{
	truncate_inode_pages_range(mapping, lstart, -1);
}
EXPORT_SYMBOL(truncate_inode_pages);

void truncate_pagecache(struct inode *inode, loff_t old, loff_t newsize)
{
	(void)old;
	struct address_space *mapping = inode->i_mapping;
	s64 holebegin = (s64)(((u64)newsize + PAGE_SIZE - 1) & ~(u64)(PAGE_SIZE - 1));
	// Private copies of the pages go too: nothing past the end survives.
	unmap_mapping_range(mapping, holebegin, 0, 1);
	truncate_inode_pages(mapping, newsize);
	unmap_mapping_range(mapping, holebegin, 0, 1);
}
EXPORT_SYMBOL(truncate_pagecache);

int vmtruncate(struct inode *inode, loff_t offset)
{
	int err = inode_newsize_ok(inode, offset);
	if (err)
		return err;
	loff_t old = inode->i_size;
	inode->i_size = offset;
	truncate_pagecache(inode, old, offset);
	if (inode->i_op && inode->i_op->truncate)
		inode->i_op->truncate(inode);
	return 0;
}
EXPORT_SYMBOL(vmtruncate);

// The page is locked and the caller holds one reference besides the
// cache's: it goes only when nobody else holds it and it is clean.
static int detach_idle_page(struct address_space *mapping, struct page *page)
{
	spin_lock_irq(&mapping->tree_lock);
	if (page_count(page) != 2 || PageDirty(page) || page->mapping != mapping) {
		spin_unlock_irq(&mapping->tree_lock);
		return 0;
	}
	page_cache_delete_locked(page);
	spin_unlock_irq(&mapping->tree_lock);
	put_page(page);
	return 1;
}

int invalidate_clean_page(struct page *page)
{
	if (PageAnon(page) || !page->mapping)
		return 0;
	struct address_space *mapping = page->mapping;
	if (PageDirty(page) || PageWriteback(page) || page_mapcount(page) > 0)
		return 0;
	if (page_has_private_data(page) && !try_to_release_page(page, 0))
		return 0;
	if (page->mapping != mapping)
		return 0;
	// Checked again under the tree lock before the page goes.
	if (page_count(page) != 2)
		return 0;
	page_clear_mlock(page);
	return detach_idle_page(mapping, page);
}
EXPORT_SYMBOL(invalidate_clean_page);

unsigned long invalidate_mapping_pages(struct address_space *mapping, u32 start, u32 end)
{
	unsigned long count = 0;
	u64 next = start;
	struct pagevec pvec;
	pagevec_init(&pvec, 0);
	// Pages still in the batches waiting for the LRU lists are held by
	// them: hand them over first (one processor, so the local batches
	// are all of them), or recently read pages would never look idle.
	if (mapping->nrpages)
		lru_pagevecs_drain_local();
	while (next <= end && pagevec_lookup(&pvec, mapping, (u32)next, PAGEVEC_SIZE)) {
		for (unsigned i = 0; i < pagevec_count(&pvec); i++) {
			struct page *page = pvec.pages[i];
			u32 index = page->index;
			// Pages past the range stay, whatever their state.
			if (index > end) {
				next = (u64)end + 1;
				break;
			}
			if (index >= next)
				next = (u64)index + 1;
			if (!trylock_page(page))
				continue;
			count += (unsigned long)invalidate_clean_page(page);
			unlock_page(page);
			if (next > end)
				break;
		}
		pagevec_release(&pvec);
		cond_resched();
	}
	return count;
}
EXPORT_SYMBOL(invalidate_mapping_pages);

// 1 when the locked page left the cache.
static int invalidate_complete_page2(struct address_space *mapping, struct page *page)
{
	if (page->mapping != mapping)
		return 0;
	if (page_has_private_data(page) && !try_to_release_page(page, INVALIDATE_RELEASE_GFP))
		return 0;
	if (PageDirty(page))
		return 0;
	page_clear_mlock(page);
	spin_lock_irq(&mapping->tree_lock);
	if (PageDirty(page) || page->mapping != mapping) {
		spin_unlock_irq(&mapping->tree_lock);
		return 0;
	}
	page_cache_delete_locked(page);
	spin_unlock_irq(&mapping->tree_lock);
	put_page(page);
	return 1;
}

int invalidate_inode_pages2_range(struct address_space *mapping, u32 start, u32 end)
{
	if (end < start)
		return 0;
	int ret = 0;
	bool did_range_unmap = false, wrapped = false;
	u32 next = start;
	struct pagevec pvec;
	pagevec_init(&pvec, 0);
	while (next <= end && !wrapped) {
		u32 want = (end - next < PAGEVEC_SIZE - 1 ? end - next : PAGEVEC_SIZE - 1) + 1;
		if (!pagevec_lookup(&pvec, mapping, next, want))
			break;
		for (unsigned i = 0; i < pagevec_count(&pvec); i++) {
			struct page *page = pvec.pages[i];
			lock_page(page);
			if (page->mapping != mapping) {
				unlock_page(page);
				continue;
			}
			u32 index = page->index;
			next = index + 1;
			if (next == 0)
				wrapped = true;
			if (index > end) {
				unlock_page(page);
				break;
			}
			wait_on_page_writeback(page);
			if (page_mapcount(page) > 0) {
				if (!did_range_unmap) {
					// One pass for the rest of the range beats one per page.
					unmap_mapping_range(mapping, (s64)index << PAGE_SHIFT,
							    ((s64)(end - index) + 1) << PAGE_SHIFT, 0);
					did_range_unmap = true;
				} else {
					unmap_mapping_range(mapping, (s64)index << PAGE_SHIFT, PAGE_SIZE, 0);
				}
			}
			BUG_ON(page_mapcount(page) > 0);
			int laundered = 0;
			if (PageDirty(page) && page->mapping == mapping && mapping->a_ops &&
			    mapping->a_ops->launder_page)
				laundered = mapping->a_ops->launder_page(page);
			if (laundered) {
				if (laundered < 0)
					ret = laundered;
			} else if (!invalidate_complete_page2(mapping, page)) {
				ret = -EBUSY;
			}
			unlock_page(page);
		}
		pagevec_release(&pvec);
		cond_resched();
	}
	return ret;
}
EXPORT_SYMBOL(invalidate_inode_pages2_range);

int invalidate_inode_pages2(struct address_space *mapping)
{
	return invalidate_inode_pages2_range(mapping, 0, 0xffffffffu);
}
EXPORT_SYMBOL(invalidate_inode_pages2);
}
