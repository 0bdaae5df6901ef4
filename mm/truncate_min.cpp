// Size changes and invalidation of the page cache as far as in-memory
// filesystems need them: no user mappings are unmapped and no private
// data is invalidated; pages leave the cache locked, as removal requires.
#include <orvane/pagemap.h>
#include <orvane/pagevec.h>
#include <orvane/swap.h>
#include <orvane/attr.h>
#include <orvane/fs.h>
#include <orvane/mm.h>
#include <orvane/highmem.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/bug.h>

extern "C" {

// Takes a locked page out of its mapping and drops the cache's reference.
static void drop_cached_page(struct page *page)
{
	// Cancelled before it leaves, so no dirty count is taken back.
	ClearPageDirty(page);
	page_cache_delete(page);
	ClearPageUptodate(page);
	put_page(page);
}

// Walks the pages start..end: act(locked page) says whether it was dropped.
extern "C++" {
template <typename F> static unsigned long walk_range(struct address_space *mapping, u32 start, u32 end, bool wait, F act)
{
	unsigned long done = 0;
	u32 next = start;
	struct pagevec pvec;
	pagevec_init(&pvec, 0);
	while (next <= end && pagevec_lookup(&pvec, mapping, next, PAGEVEC_SIZE)) {
		bool last = false;
		for (unsigned i = 0; i < pagevec_count(&pvec); i++) {
			struct page *page = pvec.pages[i];
			if (page->index > end) {
				last = true;
				break;
			}
			next = page->index + 1;
			if (!next)
				last = true;
			if (wait)
				lock_page(page);
			else if (!trylock_page(page))
				continue;
			if (page->mapping == mapping && act(page))
				done++;
			unlock_page(page);
		}
		pagevec_release(&pvec);
		if (last)
			break;
	}
	return done;
}
}

// lend is the last byte of a page, or -1 for the rest of the file.
void truncate_inode_pages_range(struct address_space *mapping, loff_t lstart, loff_t lend)
{
	BUG_ON(lend != -1 && (lend & (PAGE_SIZE - 1)) != PAGE_SIZE - 1);
	u32 last = lend == -1 ? 0xffffffffu : (u32)(lend >> PAGE_SHIFT);
	u32 first = (u32)((lstart + PAGE_SIZE - 1) >> PAGE_SHIFT);
	unsigned partial = (unsigned)(lstart & (PAGE_SIZE - 1));
	if (mapping->nrpages && (lstart >> PAGE_SHIFT) + (partial ? 1 : 0) <= 0xffffffffLL)
		walk_range(mapping, first, last, true, [](struct page *page) {
			wait_on_page_writeback(page);
			drop_cached_page(page);
			return true;
		});
	if (partial) {
		struct page *page = find_lock_page(mapping, (u32)(lstart >> PAGE_SHIFT));
		if (page) {
			char *kaddr = (char *)kmap(page);
			memset(kaddr + partial, 0, PAGE_SIZE - partial);
			kunmap(page);
			unlock_page(page);
			put_page(page);
		}
	}
}
EXPORT_SYMBOL(truncate_inode_pages_range);

void truncate_inode_pages(struct address_space *mapping, loff_t lstart)
{
	truncate_inode_pages_range(mapping, lstart, -1);
}
EXPORT_SYMBOL(truncate_inode_pages);

unsigned long invalidate_mapping_pages(struct address_space *mapping, u32 start, u32 end)
{
	return walk_range(mapping, start, end, false, [](struct page *page) {
		if (PageDirty(page) || PageWriteback(page) || page_mapcount(page))
			return false;
		drop_cached_page(page);
		return true;
	});
}
EXPORT_SYMBOL(invalidate_mapping_pages);

int invalidate_inode_pages2_range(struct address_space *mapping, u32 start, u32 end)
{
	int ret = 0;
	walk_range(mapping, start, end, true, [&ret](struct page *page) {
		if (PageWriteback(page) || page_mapcount(page) || PageDirty(page)) {
			ret = -EBUSY;
			return false;
		}
		drop_cached_page(page);
		return true;
	});
	return ret;
}
EXPORT_SYMBOL(invalidate_inode_pages2_range);

int vmtruncate(struct inode *inode, loff_t offset)
{
	int err = inode_newsize_ok(inode, offset);
	if (err)
		return err;
	loff_t old = inode->i_size;
	inode->i_size = offset;
	if (offset < old)
		truncate_inode_pages(inode->i_mapping, offset);
	if (inode->i_op->truncate)
		inode->i_op->truncate(inode);
	return 0;
}
EXPORT_SYMBOL(vmtruncate);
}
