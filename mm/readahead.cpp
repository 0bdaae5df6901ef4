// Read-ahead: pages of a file brought into the cache before a reader asks
// for them. Each open file keeps a window (start, size, look-ahead); a
// sequential reader moves it forward and lets it grow fourfold or twofold
// up to the file's maximum, a reader that reaches the marked page starts
// the next window while the current one is still being read, and a random
// reader gets exactly what it asked for.
#include <orvane/readahead.h>
#include <orvane/pagemap.h>
#include <orvane/swap.h>
#include <orvane/fs.h>
#include <orvane/file.h>
#include <orvane/mm.h>
#include <orvane/mmzone.h>
#include <orvane/page-flags.h>
#include <orvane/radix-tree.h>
#include <orvane/rcupdate.h>
#include <orvane/backing-dev.h>
#include <orvane/list.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {

void file_ra_state_init(struct file_ra_state *ra, struct address_space *mapping)
{
	ra->start = ra->size = ra->async_size = ra->mmap_miss = 0;
	ra->ra_pages = mapping->backing_dev_info ? mapping->backing_dev_info->ra_pages : 0;
	ra->prev_pos = -1;
}
EXPORT_SYMBOL(file_ra_state_init);

unsigned long readahead_limit_by_memory(unsigned long nr)
{
	long inactive = global_page_state(NR_INACTIVE_FILE), free = global_page_state(NR_FREE_PAGES);
	long avail = inactive + free;
	unsigned long limit = avail > 0 ? (unsigned long)avail / 2 : 0;
	return nr < limit ? nr : limit;
}
EXPORT_SYMBOL(readahead_limit_by_memory);

static unsigned long roundup_pow2(unsigned long n)
{
	unsigned long p = 1;
	while (p < n)
		p <<= 1;
	return p;
}

unsigned long readahead_initial_size(unsigned long size, unsigned long max)
{
	unsigned long n = size ? roundup_pow2(size) : 0;
	if (n <= max / 32)
		n *= 4;
	else if (n <= max / 4)
		n *= 2;
	else
		n = max;
	return n;
}

unsigned long readahead_next_size(unsigned long cur, unsigned long max)
{
	unsigned long n = cur < max / 16 ? 4 * cur : 2 * cur;
	return n < max ? n : max;
}

// Hands the private list of new pages to the filesystem: all at once
// through readpages, else one by one into the cache and readpage.
static void readahead_read_pages(struct address_space *mapping, struct file *filp, struct list_head *pages,
				 unsigned nr)
{
	if (mapping->a_ops->readpages) {
		mapping->a_ops->readpages(filp, mapping, pages, nr);
		// What it did not take.
		put_pages_list(pages);
		return;
	}
	while (!list_empty(pages)) {
		struct page *page = list_entry(pages->prev, struct page, lru);
		list_del(&page->lru);
		if (!add_to_page_cache_lru(page, mapping, page->index, GFP_KERNEL))
			mapping->a_ops->readpage(filp, page);
		put_page(page);
	}
}

int readahead_submit_pages(struct address_space *mapping, struct file *filp, u32 offset, unsigned long nr_to_read,
			   unsigned long lookahead_size)
{
	struct inode *inode = mapping->host;
	loff_t isize = inode ? inode->i_size : 0;
	if (isize <= 0)
		return 0;
	u64 end_index = (u64)(isize - 1) >> PAGE_SHIFT;
	LIST_HEAD(pages);
	int ret = 0;
	for (unsigned long k = 0; k < nr_to_read; k++) {
		u64 index = (u64)offset + k;
		if (index > end_index)
			break;
		rcu_read_lock();
		void *cached = radix_tree_lookup(&mapping->page_tree, (u32)index);
		rcu_read_unlock();
		if (cached)
			continue;
		struct page *page = alloc_page(mapping_gfp_mask(mapping) | GFP_COLD);
		if (!page)
			break;
		page->index = (u32)index;
		list_add(&page->lru, &pages);
		if (k == nr_to_read - lookahead_size)
			SetPageReadahead(page);
		ret++;
	}
	if (ret)
		readahead_read_pages(mapping, filp, &pages, (unsigned)ret);
	BUG_ON(!list_empty(&pages));
	return ret;
}
EXPORT_SYMBOL(readahead_submit_pages);

int readahead_submit_window(struct file_ra_state *ra, struct address_space *mapping, struct file *filp)
{
	return readahead_submit_pages(mapping, filp, ra->start, ra->size, ra->async_size);
}
EXPORT_SYMBOL(readahead_submit_window);

int readahead_force_range(struct address_space *mapping, struct file *filp, u32 offset, unsigned long nr_to_read)
{
	if (!mapping->a_ops || (!mapping->a_ops->readpage && !mapping->a_ops->readpages))
		return -EINVAL;
	nr_to_read = readahead_limit_by_memory(nr_to_read);
	int ret = 0;
	while (nr_to_read) {
		unsigned long chunk = nr_to_read < READAHEAD_CHUNK_PAGES ? nr_to_read : READAHEAD_CHUNK_PAGES;
		int err = readahead_submit_pages(mapping, filp, offset, chunk, 0);
		if (err < 0)
			return err;
		ret += err;
		offset += (u32)chunk;
		nr_to_read -= chunk;
	}
	return ret;
}
EXPORT_SYMBOL(readahead_force_range);

// The window for a reader at index wanting req_size pages; hit_marker
// when it reached a page carrying the read-ahead mark.
static void readahead_window_update(struct address_space *mapping, struct file_ra_state *ra, struct file *filp,
				    bool hit_marker, u32 index, unsigned long req_size)
{
	unsigned long max = readahead_limit_by_memory(ra->ra_pages);

	if (!index)
		goto initial;
	// The reader reached the mark or the end of the window: sequential.
	if (index == ra->start + ra->size - ra->async_size || index == ra->start + ra->size) {
		ra->start += ra->size;
		ra->size = (u32)readahead_next_size(ra->size, max);
		ra->async_size = ra->size;
		goto merge;
	}
	// A mark without matching state (interleaved readers): rebuild the
	// window from what the cache holds after index.
	if (hit_marker) {
		rcu_read_lock();
		u32 start = radix_tree_next_hole(&mapping->page_tree, index + 1, max);
		rcu_read_unlock();
		if (!start || start - index > max)
			return;
		ra->start = start;
		ra->size = (u32)readahead_next_size(start - index + req_size, max);
		ra->async_size = ra->size;
		goto merge;
	}
	if (req_size > max)
		goto initial;
	// Continues the previous read, or goes backwards.
	if ((s64)index - (ra->prev_pos >> PAGE_SHIFT) <= 1)
		goto initial;
	{
		// Context: how many pages right before index are cached.
		rcu_read_lock();
		u32 hole = radix_tree_prev_hole(&mapping->page_tree, index - 1, max);
		rcu_read_unlock();
		unsigned long history = (index - 1) - hole;
		if (!history) {
			// An isolated random read: exactly what was asked.
			readahead_submit_pages(mapping, filp, index, req_size, 0);
			return;
		}
		if (history >= index)
			history *= 2;
		ra->start = index;
		ra->size = (u32)readahead_initial_size(history + req_size, max);
		ra->async_size = ra->size;
		goto merge;
	}

initial:
	ra->start = index;
	ra->size = (u32)readahead_initial_size(req_size, max);
	ra->async_size = ra->size > req_size ? ra->size - (u32)req_size : ra->size;

merge:
	// The mark would sit on the very page being read: grow at once.
	if (index == ra->start && ra->size == ra->async_size) {
		ra->async_size = (u32)readahead_next_size(ra->size, max);
		ra->size += ra->async_size;
	}
	readahead_submit_window(ra, mapping, filp);
}

void page_cache_sync_readahead(struct address_space *mapping, struct file_ra_state *ra, struct file *filp,
			       u32 index, unsigned long req_size)
{
	if (!ra->ra_pages)
		return;
	if (filp && (filp->f_mode & FM_RANDOM)) {
		readahead_force_range(mapping, filp, index, req_size);
		return;
	}
	readahead_window_update(mapping, ra, filp, false, index, req_size);
}
EXPORT_SYMBOL(page_cache_sync_readahead);

void page_cache_async_readahead(struct address_space *mapping, struct file_ra_state *ra, struct file *filp,
				struct page *page, u32 index, unsigned long req_size)
{
	if (!ra->ra_pages)
		return;
	// Under writeback the bit is the reclaim mark, not ours.
	if (PageWriteback(page))
		return;
	ClearPageReadahead(page);
	if (bdi_read_congested(mapping->backing_dev_info))
		return;
	readahead_window_update(mapping, ra, filp, true, index, req_size);
	// Devices here start their requests at once: nothing to unplug.
}
EXPORT_SYMBOL(page_cache_async_readahead);

// A page that never made it into the cache: its private data goes first.
static void read_cache_pages_drop_page(struct address_space *mapping, struct page *page)
{
	if (PagePrivate(page)) {
		if (!trylock_page(page))
			BUG();
		page->mapping = mapping;
		if (mapping->a_ops->invalidatepage)
			mapping->a_ops->invalidatepage(page, 0);
		page->mapping = nullptr;
		unlock_page(page);
	}
	put_page(page);
}

int read_cache_pages(struct address_space *mapping, struct list_head *pages, int (*filler)(void *, struct page *),
		     void *data)
{
	while (!list_empty(pages)) {
		struct page *page = list_entry(pages->prev, struct page, lru);
		list_del(&page->lru);
		if (add_to_page_cache_lru(page, mapping, page->index, GFP_KERNEL)) {
			read_cache_pages_drop_page(mapping, page);
			continue;
		}
		put_page(page);
		int ret = filler(data, page);
		if (ret) {
			while (!list_empty(pages)) {
				struct page *rest = list_entry(pages->prev, struct page, lru);
				list_del(&rest->lru);
				read_cache_pages_drop_page(mapping, rest);
			}
			return ret;
		}
	}
	return 0;
}
EXPORT_SYMBOL(read_cache_pages);

long sys_readahead(int fd, u32, u32 offset_high, u32 offset_low, u32 count)
{
	struct file *file = fget((u32)fd);
	if (!file)
		return -EBADF;
	long ret = -EBADF;
	if (file->f_mode & FM_READ) {
		struct address_space *mapping = file->f_mapping;
		ret = -EINVAL;
		if (mapping && mapping->a_ops && mapping->a_ops->readpage) {
			s64 offset = (s64)(((u64)offset_high << 32) | offset_low);
			s64 start = offset >> PAGE_SHIFT;
			s64 end = (offset + (s64)count - 1) >> PAGE_SHIFT;
			if (offset >= 0) {
				if (end >= start)
					readahead_force_range(mapping, file, (u32)start, (unsigned long)(end - start + 1));
				ret = 0;
			}
		}
	}
	fput(file);
	return ret;
}
}
