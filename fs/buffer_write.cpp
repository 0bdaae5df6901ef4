// Buffered writes through buffers: before the copy the blocks under the
// range are mapped and the partly overwritten ones read; after it the
// written buffers are up to date and dirty and the file may grow. Also the
// zeroing of a block's tail at truncation and writable shared mappings.
#include "buffer_internal.h"
#include <orvane/pagemap.h>
#include <orvane/writeback.h>
#include <orvane/attr.h>
#include <orvane/mm_types.h>
#include <orvane/bug.h>
#include <orvane/export.h>

extern "C" {

int block_prepare_range(struct inode *inode, struct page *page, unsigned from, unsigned to, get_block_fn get_block)
{
	BUG_ON(!PageLocked(page));
	BUG_ON(from > PAGE_SIZE || to > PAGE_SIZE || from > to);
	const unsigned bits = inode->i_blkbits;
	const unsigned blocksize = 1u << bits;
	if (!page_has_buffers(page))
		create_empty_buffers(page, blocksize, 0);
	struct buffer_head *head = page_buffers(page), *bh = head;
	u64 block = (u64)page->index << (PAGE_SHIFT - bits);
	struct buffer_head *wait[2];
	unsigned nr_wait = 0;
	int err = 0;
	unsigned start = 0;
	do {
		const unsigned end = start + blocksize;
		if (end <= from || start >= to) {
			if (PageUptodate(page))
				set_buffer_uptodate(bh);
		} else {
			clear_buffer_new(bh);
			bool done = false;
			if (!buffer_mapped(bh)) {
				WARN_ON(bh->b_size != blocksize);
				err = get_block(inode, block, bh, 1);
				if (err)
					break;
				if (buffer_new(bh)) {
					// A stale metadata buffer of the block must not be
					// written over the new data later.
					unmap_underlying_metadata(bh->b_bdev, bh->b_blocknr);
					if (PageUptodate(page)) {
						clear_buffer_new(bh);
						set_buffer_uptodate(bh);
						mark_buffer_dirty(bh);
					} else {
						bh_zero_outside(page, start, end, from, to);
					}
					done = true;
				}
			}
			if (!done && PageUptodate(page)) {
				set_buffer_uptodate(bh);
			} else if (!done && !buffer_uptodate(bh) && !buffer_delay(bh) && !buffer_unwritten(bh) &&
				   (start < from || end > to)) {
				// Only the first and the last block of the range can be partial.
				ll_rw_block(READ, 1, &bh);
				wait[nr_wait++] = bh;
			}
		}
		block++;
		start = end;
		bh = bh->b_page_next;
	} while (bh != head);
	while (nr_wait) {
		struct buffer_head *w = wait[--nr_wait];
		wait_on_buffer(w);
		if (!buffer_uptodate(w))
			err = -EIO;
	}
	// No stale disk data may show through new blocks of the range.
	if (err)
		page_zero_new_buffers(page, from, to);
	return err;
}
EXPORT_SYMBOL(block_prepare_range);

int block_prepare_write(struct page *page, unsigned from, unsigned to, get_block_fn get_block)
{
	int err = block_prepare_range(page->mapping->host, page, from, to, get_block);
	if (err)
		ClearPageUptodate(page);
	return err;
}
EXPORT_SYMBOL(block_prepare_write);

int block_write_begin(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned flags,
		      struct page **pagep, void **fsdata, get_block_fn get_block)
{
	struct inode *inode = mapping->host;
	const u32 index = (u32)(pos >> PAGE_SHIFT);
	const unsigned start = (unsigned)(pos & (PAGE_SIZE - 1));
	const unsigned end = start + len;
	struct page *page = *pagep;
	bool ownpage = false;
	if (!page) {
		ownpage = true;
		page = grab_cache_page_write_begin(mapping, index, flags);
		if (!page)
			return -ENOMEM;
		*pagep = page;
	} else {
		BUG_ON(!PageLocked(page));
	}
	int status = block_prepare_range(inode, page, start, end, get_block);
	if (status) {
		ClearPageUptodate(page);
		if (ownpage) {
			unlock_page(page);
			page_cache_release(page);
			*pagep = nullptr;
			// Blocks the mapper allocated beyond the end go again.
			if (pos + len > inode->i_size)
				vmtruncate(inode, inode->i_size);
		}
	}
	return status;
}
EXPORT_SYMBOL(block_write_begin);

void page_zero_new_buffers(struct page *page, unsigned from, unsigned to)
{
	BUG_ON(!PageLocked(page));
	if (!page_has_buffers(page))
		return;
	struct buffer_head *head = page_buffers(page), *bh = head;
	unsigned start = 0;
	do {
		const unsigned end = start + bh->b_size;
		if (buffer_new(bh) && end > from && start < to) {
			if (!PageUptodate(page)) {
				unsigned zfrom = from > start ? from : start;
				unsigned zto = to < end ? to : end;
				bh_zero_page(page, zfrom, zto - zfrom);
				set_buffer_uptodate(bh);
			}
			clear_buffer_new(bh);
			mark_buffer_dirty(bh);
		}
		start = end;
		bh = bh->b_page_next;
	} while (bh != head);
}
EXPORT_SYMBOL(page_zero_new_buffers);

int block_commit_range(struct inode *inode, struct page *page, unsigned from, unsigned to)
{
	const unsigned blocksize = 1u << inode->i_blkbits;
	struct buffer_head *head = page_buffers(page), *bh = head;
	bool partial = false;
	unsigned start = 0;
	do {
		const unsigned end = start + blocksize;
		if (end <= from || start >= to) {
			if (!buffer_uptodate(bh))
				partial = true;
		} else {
			set_buffer_uptodate(bh);
			mark_buffer_dirty(bh);
		}
		clear_buffer_new(bh);
		start = end;
		bh = bh->b_page_next;
	} while (bh != head);
	if (!partial)
		SetPageUptodate(page);
	return 0;
}
EXPORT_SYMBOL(block_commit_range);

int block_commit_write(struct page *page, unsigned from, unsigned to)
{
	block_commit_range(page->mapping->host, page, from, to);
	return 0;
}
EXPORT_SYMBOL(block_commit_write);

int block_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned copied,
		    struct page *page, void *fsdata)
{
	struct inode *inode = mapping->host;
	const unsigned start = (unsigned)(pos & (PAGE_SIZE - 1));
	if (copied < len) {
		// A short copy into a page that is not up to date leaves bytes
		// undefined: nothing is committed, the caller does it again.
		if (!PageUptodate(page))
			copied = 0;
		page_zero_new_buffers(page, start + copied, start + len);
	}
	flush_dcache_page(page);
	block_commit_range(inode, page, start, start + copied);
	return (int)copied;
}
EXPORT_SYMBOL(block_write_end);

int generic_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned copied,
		      struct page *page, void *fsdata)
{
	struct inode *inode = mapping->host;
	copied = (unsigned)block_write_end(file, mapping, pos, len, copied, page, fsdata);
	// Under the page lock, so a reader never sees the size before the data.
	bool size_changed = false;
	if (pos + copied > inode->i_size) {
		inode->i_size = pos + copied;
		size_changed = true;
	}
	unlock_page(page);
	page_cache_release(page);
	if (size_changed)
		__mark_inode_dirty(inode, IST_DIRTY);
	return (int)copied;
}
EXPORT_SYMBOL(generic_write_end);

unsigned block_page_mkwrite(struct vm_area_struct *vma, struct fault_request *req, get_block_fn get_block)
{
	struct page *page = req->page;
	struct inode *inode = vma->vm_file->f_mapping->host;
	lock_page(page);
	const loff_t size = inode->i_size;
	if (page->mapping != inode->i_mapping || ((loff_t)page->index << PAGE_SHIFT) > size) {
		unlock_page(page);
		return FAULT_NOPAGE;
	}
	unsigned end = PAGE_SIZE;
	if (((loff_t)page->index + 1) << PAGE_SHIFT > size)
		end = (unsigned)(size & (PAGE_SIZE - 1));
	int err = block_prepare_write(page, 0, end, get_block);
	if (!err)
		err = block_commit_write(page, 0, end);
	if (err) {
		unlock_page(page);
		return err == -ENOMEM ? FAULT_OOM : FAULT_SIGBUS;
	}
	return FAULT_LOCKED;
}
EXPORT_SYMBOL(block_page_mkwrite);

int block_truncate_page(struct address_space *mapping, loff_t from, get_block_fn get_block)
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
	if (!page_has_buffers(page))
		create_empty_buffers(page, blocksize, 0);
	struct buffer_head *bh = page_buffers(page);
	for (unsigned pos = blocksize; offset >= pos; pos += blocksize) {
		bh = bh->b_page_next;
		iblock++;
	}
	int err = 0;
	if (!buffer_mapped(bh)) {
		WARN_ON(bh->b_size != blocksize);
		err = get_block(inode, iblock, bh, 0);
		// A hole reads as zeroes already.
		if (err || !buffer_mapped(bh))
			goto unlock;
	}
	if (PageUptodate(page))
		set_buffer_uptodate(bh);
	if (!buffer_uptodate(bh) && !buffer_delay(bh) && !buffer_unwritten(bh)) {
		ll_rw_block(READ, 1, &bh);
		wait_on_buffer(bh);
		if (!buffer_uptodate(bh)) {
			err = -EIO;
			goto unlock;
		}
	}
	bh_zero_page(page, offset, length);
	mark_buffer_dirty(bh);
unlock:
	unlock_page(page);
	page_cache_release(page);
	return err;
}
EXPORT_SYMBOL(block_truncate_page);

// One zero-filled write of [pos, pos + len) through the mapping's own
// write-begin and write-end.
static int zero_through_mapping(struct file *file, struct address_space *mapping, loff_t pos, unsigned len)
{
	struct page *page = nullptr;
	void *fsdata = nullptr;
	int err = pagecache_write_begin(file, mapping, pos, len, AOP_FLAG_UNINTERRUPTIBLE, &page, &fsdata);
	if (err)
		return err;
	bh_zero_page(page, (unsigned)(pos & (PAGE_SIZE - 1)), len);
	err = pagecache_write_end(file, mapping, pos, len, len, page, fsdata);
	if (err < 0)
		return err;
	BUG_ON((unsigned)err != len);
	balance_dirty_pages_ratelimited_nr(mapping, 1);
	return 0;
}

static void round_up_to_block(loff_t *bytes, unsigned blocksize)
{
	if (*bytes & (blocksize - 1)) {
		*bytes |= blocksize - 1;
		(*bytes)++;
	}
}

// Zero-extends the file from *bytes up to pos; the file system's mapper
// advances *bytes as it allocates.
static int cont_expand_zero(struct file *file, struct address_space *mapping, loff_t pos, loff_t *bytes)
{
	const unsigned blocksize = 1u << mapping->host->i_blkbits;
	const u32 index = (u32)(pos >> PAGE_SHIFT);
	const unsigned offset = (unsigned)(pos & (PAGE_SIZE - 1));
	loff_t curpos;
	u32 curidx;
	while (index > (curidx = (u32)((curpos = *bytes) >> PAGE_SHIFT))) {
		const unsigned zerofrom = (unsigned)(curpos & (PAGE_SIZE - 1));
		round_up_to_block(bytes, blocksize);
		int err = zero_through_mapping(file, mapping, curpos, PAGE_SIZE - zerofrom);
		if (err)
			return err;
	}
	if (index == curidx) {
		const unsigned zerofrom = (unsigned)(curpos & (PAGE_SIZE - 1));
		if (offset <= zerofrom)
			return 0;
		round_up_to_block(bytes, blocksize);
		return zero_through_mapping(file, mapping, curpos, offset - zerofrom);
	}
	return 0;
}

int cont_write_begin(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned flags,
		     struct page **pagep, void **fsdata, get_block_fn get_block, loff_t *bytes)
{
	const unsigned blocksize = 1u << mapping->host->i_blkbits;
	int err = cont_expand_zero(file, mapping, pos, bytes);
	if (err)
		return err;
	if (pos + len > *bytes)
		round_up_to_block(bytes, blocksize);
	*pagep = nullptr;
	return block_write_begin(file, mapping, pos, len, flags, pagep, fsdata, get_block);
}
EXPORT_SYMBOL(cont_write_begin);

int generic_cont_expand_simple(struct inode *inode, loff_t size)
{
	struct address_space *mapping = inode->i_mapping;
	int err = inode_newsize_ok(inode, size);
	if (err)
		return err;
	struct page *page = nullptr;
	void *fsdata = nullptr;
	err = pagecache_write_begin(nullptr, mapping, size, 0, AOP_FLAG_UNINTERRUPTIBLE | AOP_FLAG_CONT_EXPAND,
				    &page, &fsdata);
	if (err)
		return err;
	err = pagecache_write_end(nullptr, mapping, size, 0, 0, page, fsdata);
	BUG_ON(err > 0);
	return err;
}
EXPORT_SYMBOL(generic_cont_expand_simple);

}
