// Page reads and writes through buffers: each buffer of a page is mapped by
// the file system's block mapper and does its own I/O; the last buffer to
// complete finishes the page.
#include "buffer_internal.h"
#include <orvane/blkdev.h>
#include <orvane/backing-dev.h>
#include <orvane/pagemap.h>
#include <orvane/writeback.h>
#include <orvane/irqflags.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/export.h>
#include <asm/processor.h>

extern "C" {

// The page completion lock: a bit lock in the page's first buffer, taken
// with interrupts off, so one completion alone finishes the page.
static u32 page_completion_lock(struct buffer_head *first)
{
	u32 flags;
	local_irq_save(flags);
	while (test_and_set_bit(BH_PAGE_COMPLETION_BIT, &first->b_state))
		cpu_relax();
	return flags;
}

static void page_completion_unlock(struct buffer_head *first, u32 flags)
{
	clear_bit(BH_PAGE_COMPLETION_BIT, &first->b_state);
	local_irq_restore(flags);
}

// Whether another buffer of the ring is still under I/O of this kind.
static bool ring_still_busy(struct buffer_head *bh, unsigned bit)
{
	for (struct buffer_head *tmp = bh->b_page_next; tmp != bh; tmp = tmp->b_page_next)
		if (test_bit(bit, &tmp->b_state)) {
			BUG_ON(!buffer_locked(tmp));
			return true;
		}
	return false;
}

void bh_async_read_done(struct buffer_head *bh, int uptodate)
{
	BUG_ON(!buffer_async_read(bh));
	struct page *page = bh->b_page;
	if (uptodate) {
		set_buffer_uptodate(bh);
	} else {
		clear_buffer_uptodate(bh);
		SetPageError(page);
	}
	struct buffer_head *first = page_buffers(page);
	u32 flags = page_completion_lock(first);
	clear_buffer_async_read(bh);
	unlock_buffer(bh);
	if (ring_still_busy(bh, BH_ASYNC_READ_BIT)) {
		page_completion_unlock(first, flags);
		return;
	}
	bool page_uptodate = true;
	struct buffer_head *tmp = bh;
	do {
		if (!buffer_uptodate(tmp))
			page_uptodate = false;
		tmp = tmp->b_page_next;
	} while (tmp != bh);
	page_completion_unlock(first, flags);
	if (page_uptodate && !PageError(page))
		SetPageUptodate(page);
	unlock_page(page);
}

void end_buffer_async_write(struct buffer_head *bh, int uptodate)
{
	BUG_ON(!buffer_async_write(bh));
	struct page *page = bh->b_page;
	if (uptodate) {
		set_buffer_uptodate(bh);
	} else {
		bh_mapping_set_error(page->mapping, -EIO);
		set_buffer_write_io_error(bh);
		clear_buffer_uptodate(bh);
		SetPageError(page);
	}
	struct buffer_head *first = page_buffers(page);
	u32 flags = page_completion_lock(first);
	clear_buffer_async_write(bh);
	unlock_buffer(bh);
	bool busy = ring_still_busy(bh, BH_ASYNC_WRITE_BIT);
	page_completion_unlock(first, flags);
	if (!busy)
		end_page_writeback(page);
}
EXPORT_SYMBOL(end_buffer_async_write);

static void mark_buffer_async_read(struct buffer_head *bh)
{
	bh->b_end_io = bh_async_read_done;
	set_buffer_async_read(bh);
}

static void mark_buffer_async_write_endio(struct buffer_head *bh, bh_end_io_t handler)
{
	bh->b_end_io = handler;
	set_buffer_async_write(bh);
}

void mark_buffer_async_write(struct buffer_head *bh) { mark_buffer_async_write_endio(bh, end_buffer_async_write); }
EXPORT_SYMBOL(mark_buffer_async_write);

int block_read_full_page(struct page *page, get_block_fn get_block)
{
	BUG_ON(!PageLocked(page));
	struct inode *inode = page->mapping->host;
	const unsigned bits = inode->i_blkbits;
	const unsigned blocksize = 1u << bits;
	if (!page_has_buffers(page))
		create_empty_buffers(page, blocksize, 0);
	struct buffer_head *head = page_buffers(page), *bh = head;
	u64 iblock = (u64)page->index << (PAGE_SHIFT - bits);
	const u64 lblock = ((u64)inode->i_size + blocksize - 1) >> bits;
	struct buffer_head *arr[PAGE_SIZE / 512];
	unsigned nr = 0, i = 0;
	bool fully_mapped = true;
	do {
		if (buffer_uptodate(bh))
			continue;
		if (!buffer_mapped(bh)) {
			int err = 0;
			fully_mapped = false;
			if (iblock < lblock) {
				WARN_ON(bh->b_size != blocksize);
				err = get_block(inode, iblock, bh, 0);
				if (err)
					SetPageError(page);
			}
			// A hole, or beyond the end of the file: zeroes.
			if (!buffer_mapped(bh)) {
				bh_zero_page(page, i * blocksize, blocksize);
				if (!err)
					set_buffer_uptodate(bh);
				continue;
			}
			// The mapper may have filled the data itself.
			if (buffer_uptodate(bh))
				continue;
		}
		arr[nr++] = bh;
	} while (i++, iblock++, (bh = bh->b_page_next) != head);
	if (fully_mapped)
		SetPageMappedToDisk(page);
	if (!nr) {
		if (!PageError(page))
			SetPageUptodate(page);
		unlock_page(page);
		return 0;
	}
	// All locked and marked before the first goes out, so no completion
	// can see the page finished while later buffers are still to come.
	for (unsigned k = 0; k < nr; k++) {
		lock_buffer(arr[k]);
		mark_buffer_async_read(arr[k]);
	}
	for (unsigned k = 0; k < nr; k++) {
		bh = arr[k];
		if (buffer_uptodate(bh))
			bh_async_read_done(bh, 1);
		else
			submit_bh(READ, bh);
	}
	return 0;
}
EXPORT_SYMBOL(block_read_full_page);

static int write_full_page_lost(struct page *page)
{
	printk(KERN_ERR "%s: buffer head is NULL. Lost page.\n", "__block_write_full_page");
	SetPageError(page);
	test_set_page_writeback(page);
	// The broken ring cannot be walked safely, so its buffers stay where
	// they are; only the page reference the attachment held goes.
	if (PagePrivate(page)) {
		ClearPagePrivate(page);
		set_page_private(page, 0);
		put_page(page);
	}
	unlock_page(page);
	end_page_writeback(page);
	return -EIO;
}

int __block_write_full_page(struct inode *inode, struct page *page, get_block_fn get_block,
			    struct writeback_ctl *wbc, bh_end_io_t handler)
{
	const int write_op = wbc->sync_mode == WB_SYNC_ALL ? BH_RW_SYNC_WRITE : WRITE;
	BUG_ON(!PageLocked(page));
	const unsigned bits = inode->i_blkbits;
	const unsigned blocksize = 1u << bits;
	// An empty file has no last block: all ones, nothing lies beyond it.
	const u64 last_block = (u64)((inode->i_size - 1) >> bits);
	if (!page_has_buffers(page))
		create_empty_buffers(page, blocksize, BH_DIRTY | BH_UPTODATE);
	struct buffer_head *head = page_buffers(page), *bh = head;
	if (!head)
		return write_full_page_lost(page);
	u64 block = (u64)page->index << (PAGE_SHIFT - bits);
	int err = 0;
	unsigned nr_underway = 0;

	do {
		if (block > last_block) {
			// Beyond the end of the file: nothing to write.
			clear_buffer_dirty(bh);
			set_buffer_uptodate(bh);
		} else if ((!buffer_mapped(bh) || buffer_delay(bh)) && buffer_dirty(bh)) {
			WARN_ON(bh->b_size != blocksize);
			err = get_block(inode, block, bh, 1);
			if (err)
				break;
			clear_buffer_delay(bh);
			if (buffer_new(bh)) {
				clear_buffer_new(bh);
				unmap_underlying_metadata(bh->b_bdev, bh->b_blocknr);
			}
		}
		bh = bh->b_page_next;
		if (!bh)
			return write_full_page_lost(page);
		block++;
	} while (bh != head);

	if (!err) {
		do {
			if (!buffer_mapped(bh))
				continue;
			if (wbc->sync_mode != WB_SYNC_NONE || !(wbc->flags & WBC_NONBLOCKING)) {
				lock_buffer(bh);
			} else if (!trylock_buffer(bh)) {
				redirty_page_for_writepage(wbc, page);
				continue;
			}
			if (test_clear_buffer_dirty(bh))
				mark_buffer_async_write_endio(bh, handler);
			else
				unlock_buffer(bh);
		} while ((bh = bh->b_page_next) != head);
	} else {
		// The mapper failed: write what is mapped, drop what cannot be.
		bh = head;
		do {
			if (buffer_mapped(bh) && buffer_dirty(bh) && !buffer_delay(bh)) {
				lock_buffer(bh);
				mark_buffer_async_write_endio(bh, handler);
			} else {
				clear_buffer_dirty(bh);
			}
		} while ((bh = bh->b_page_next) != head);
		SetPageError(page);
		bh_mapping_set_error(page->mapping, err);
	}

	BUG_ON(PageWriteback(page));
	test_set_page_writeback(page);
	do {
		struct buffer_head *next = bh->b_page_next;
		if (buffer_async_write(bh)) {
			clear_buffer_dirty(bh);
			submit_bh(write_op, bh);
			nr_underway++;
		}
		bh = next;
	} while (bh != head);
	unlock_page(page);
	if (!nr_underway)
		end_page_writeback(page);
	return err;
}
EXPORT_SYMBOL(__block_write_full_page);

int block_write_full_page_endio(struct page *page, get_block_fn get_block, struct writeback_ctl *wbc,
				bh_end_io_t handler)
{
	struct inode *inode = page->mapping->host;
	if (!page_tail_zero_for_write(page, inode->i_size)) {
		// Wholly beyond the end: truncation is dropping it.
		page_private_invalidate(page, 0);
		unlock_page(page);
		return 0;
	}
	return __block_write_full_page(inode, page, get_block, wbc, handler);
}
EXPORT_SYMBOL(block_write_full_page_endio);

int block_write_full_page(struct page *page, get_block_fn get_block, struct writeback_ctl *wbc)
{
	return block_write_full_page_endio(page, get_block, wbc, end_buffer_async_write);
}
EXPORT_SYMBOL(block_write_full_page);

int block_is_partially_uptodate(struct page *page, void *desc, unsigned long from)
{
	if (!page_has_buffers(page))
		return 0;
	struct buffer_head *head = page_buffers(page), *bh = head;
	const unsigned long blocksize = head->b_size;
	unsigned long count = ((struct read_progress *)desc)->count;
	unsigned long to = from + (PAGE_SIZE - from < count ? PAGE_SIZE - from : count);
	// Touching both the first and the last block: a whole-page read.
	if (from < blocksize && to > PAGE_SIZE - blocksize)
		return 0;
	unsigned long start = 0;
	do {
		unsigned long end = start + blocksize;
		if (end > from && start < to) {
			if (!buffer_uptodate(bh))
				return 0;
			if (end >= to)
				break;
		}
		start = end;
		bh = bh->b_page_next;
	} while (bh != head);
	return 1;
}
EXPORT_SYMBOL(block_is_partially_uptodate);

u64 generic_block_bmap(struct address_space *mapping, u64 block, get_block_fn get_block)
{
	struct inode *inode = mapping->host;
	struct buffer_head tmp = {};
	tmp.b_size = 1u << inode->i_blkbits;
	get_block(inode, block, &tmp, 0);
	return tmp.b_blocknr;
}
EXPORT_SYMBOL(generic_block_bmap);

}
