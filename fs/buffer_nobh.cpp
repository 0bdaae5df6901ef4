// Buffered writes that leave no buffers attached to the page: buffers live
// only between write-begin and write-end, and are attached only when
// something went wrong and their state must be kept.
#include "buffer_internal.h"
#include <orvane/mpage.h>
#include <orvane/pagemap.h>
#include <orvane/writeback.h>
#include <orvane/spinlock.h>
#include <orvane/bug.h>
#include <orvane/export.h>

extern "C" {

// Closes the none-terminated list into a ring and attaches it, dirty when
// the page is.
static void nobh_attach_buffers(struct page *page, struct buffer_head *head)
{
	BUG_ON(!PageLocked(page));
	spin_lock(&page->mapping->private_lock);
	struct buffer_head *bh = head;
	do {
		if (PageDirty(page))
			set_buffer_dirty(bh);
		if (!bh->b_page_next)
			bh->b_page_next = head;
		bh = bh->b_page_next;
	} while (bh != head);
	attach_page_buffers(page, head);
	spin_unlock(&page->mapping->private_lock);
}

int nobh_write_begin(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned flags,
		     struct page **pagep, void **fsdata, get_block_fn get_block)
{
	struct inode *inode = mapping->host;
	const unsigned bits = inode->i_blkbits;
	const unsigned blocksize = 1u << bits;
	const u32 index = (u32)(pos >> PAGE_SHIFT);
	const unsigned from = (unsigned)(pos & (PAGE_SIZE - 1));
	const unsigned to = from + len;
	struct page *page = grab_cache_page_write_begin(mapping, index, flags);
	if (!page)
		return -ENOMEM;
	*pagep = page;
	*fsdata = nullptr;
	if (page_has_buffers(page)) {
		unlock_page(page);
		page_cache_release(page);
		*pagep = nullptr;
		return block_write_begin(file, mapping, pos, len, flags, pagep, fsdata, get_block);
	}
	// Mapped and valid: the copy is all there is to do. A page mapped but
	// not up to date (a failed read) still needs the rest of its blocks.
	if (PageMappedToDisk(page) && PageUptodate(page))
		return 0;

	int ret = 0;
	struct buffer_head *head = alloc_page_buffers(page, blocksize, 0);
	if (!head) {
		ret = -ENOMEM;
		goto out_release;
	}
	{
		const u64 block_in_file = (u64)page->index << (PAGE_SHIFT - bits);
		bool mapped_to_disk = true;
		struct buffer_head *reads[PAGE_SIZE / 512];
		unsigned nr_reads = 0, start = 0, i = 0;
		for (struct buffer_head *bh = head; start < PAGE_SIZE; i++, start += blocksize, bh = bh->b_page_next) {
			const unsigned end = start + blocksize;
			bh->b_state = 0;
			ret = get_block(inode, block_in_file + i, bh, start < to);
			if (ret)
				goto failed;
			if (!buffer_mapped(bh))
				mapped_to_disk = false;
			if (buffer_new(bh))
				unmap_underlying_metadata(bh->b_bdev, bh->b_blocknr);
			if (PageUptodate(page)) {
				set_buffer_uptodate(bh);
				continue;
			}
			if (buffer_new(bh) || !buffer_mapped(bh)) {
				bh_zero_outside(page, start, end, from, to);
				continue;
			}
			if (buffer_uptodate(bh))
				continue;
			if (start < from || end > to) {
				lock_buffer(bh);
				bh->b_end_io = bh_read_nobh_done;
				submit_bh(READ, bh);
				reads[nr_reads++] = bh;
			}
		}
		// Only what was read can have failed: new blocks and holes were
		// zeroed around the range and are not up to date by design.
		for (unsigned k = 0; k < nr_reads; k++) {
			wait_on_buffer(reads[k]);
			if (!buffer_uptodate(reads[k]))
				ret = -EIO;
		}
		if (ret)
			goto failed;
		if (mapped_to_disk)
			SetPageMappedToDisk(page);
		*fsdata = head;
		return 0;
	}

failed:
	// Keep what the mapper said: the buffers go onto the page.
	nobh_attach_buffers(page, head);
	page_zero_new_buffers(page, from, to);
out_release:
	unlock_page(page);
	page_cache_release(page);
	*pagep = nullptr;
	if (pos + len > inode->i_size)
		vmtruncate(inode, inode->i_size);
	return ret;
}
EXPORT_SYMBOL(nobh_write_begin);

int nobh_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned copied,
		   struct page *page, void *fsdata)
{
	struct inode *inode = page->mapping->host;
	auto *head = (struct buffer_head *)fsdata;
	BUG_ON(head && page_has_buffers(page));
	// A short copy: the buffers keep track of what is valid.
	if (copied < len && head)
		nobh_attach_buffers(page, head);
	if (page_has_buffers(page))
		return generic_write_end(file, mapping, pos, len, copied, page, fsdata);
	SetPageUptodate(page);
	set_page_dirty(page);
	if (pos + copied > inode->i_size) {
		inode->i_size = pos + copied;
		__mark_inode_dirty(inode, IST_DIRTY);
	}
	unlock_page(page);
	page_cache_release(page);
	while (head) {
		struct buffer_head *bh = head;
		head = head->b_page_next;
		free_buffer_head(bh);
	}
	return (int)copied;
}
EXPORT_SYMBOL(nobh_write_end);

int nobh_writepage(struct page *page, get_block_fn get_block, struct writeback_ctl *wbc)
{
	struct inode *inode = page->mapping->host;
	if (!page_tail_zero_for_write(page, inode->i_size)) {
		unlock_page(page);
		return 0;
	}
	int ret = mpage_writepage(page, get_block, wbc);
	if (ret == -EAGAIN)
		ret = __block_write_full_page(inode, page, get_block, wbc, end_buffer_async_write);
	return ret;
}
EXPORT_SYMBOL(nobh_writepage);

int nobh_truncate_page(struct address_space *mapping, loff_t from, get_block_fn get_block)
{
	struct inode *inode = mapping->host;
	const struct truncate_tail t = truncate_tail_at(inode, from);
	if (!t.length)
		return 0;
	const unsigned blocksize = t.blocksize, offset = t.offset, length = t.length;
	u64 iblock = t.iblock;
	struct page *page = find_or_create_page(mapping, t.index, mapping_gfp_mask(mapping));
	if (!page)
		return -ENOMEM;
	int err = 0;
	if (page_has_buffers(page))
		goto has_buffers;
	for (unsigned pos = blocksize; offset >= pos; pos += blocksize)
		iblock++;
	{
		struct buffer_head map_bh = {};
		map_bh.b_size = blocksize;
		err = get_block(inode, iblock, &map_bh, 0);
		// A hole reads as zeroes already.
		if (err || !buffer_mapped(&map_bh))
			goto unlock;
	}
	if (!PageUptodate(page)) {
		err = mapping->a_ops->readpage(nullptr, page);
		if (err) {
			page_cache_release(page);
			return err;
		}
		lock_page(page);
		if (!PageUptodate(page)) {
			err = -EIO;
			goto unlock;
		}
		if (page_has_buffers(page))
			goto has_buffers;
	}
	bh_zero_page(page, offset, length);
	set_page_dirty(page);
unlock:
	unlock_page(page);
	page_cache_release(page);
	return err;
has_buffers:
	unlock_page(page);
	page_cache_release(page);
	return block_truncate_page(mapping, from, get_block);
}
EXPORT_SYMBOL(nobh_truncate_page);

}
