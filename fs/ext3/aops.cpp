// fs/ext3/aops.cpp: regular files on the page cache in the three data
// modes (journalled, ordered, writeback): buffered writes, page write-out,
// reading, direct I/O, block numbers, page invalidation and release.
#include "ext3.h"
#include <orvane/jbd.h>
#include <orvane/mpage.h>
#include <orvane/pagemap.h>
#include <orvane/page-flags.h>
#include <orvane/writeback.h>
#include <orvane/aio.h>
#include <orvane/uio.h>
#include <orvane/sched.h>
#include <orvane/string.h>
#include <orvane/highmem.h>
#include <orvane/printk.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/migrate.h>

// The "checked" mark: a journalled-data page dirtied without a write.
static inline bool page_checked(struct page *page) { return PageOwnerPriv1(page); }
static inline void set_page_checked(struct page *page) { SetPageOwnerPriv1(page); }
static inline void clear_page_checked(struct page *page) { ClearPageOwnerPriv1(page); }

extern "C" {

// Answers yes for an inode that is not a regular file, for one that carries the journal flag, and
// for a regular file whose mode is neither ordered nor writeback. ext3_choose_page_ops makes the
// same split, so the two must change together, or a page would be prepared for one mode and
// finished by another.
bool ext3_should_journal_data(struct inode *inode)
{
	// As the table choice: anything not plainly ordered or writeback.
	u32 mode = ext3_data_mode(inode->i_sb);
	if (!S_ISREG(inode->i_mode) || (EXT3_I(inode)->flags & EXT3_JOURNAL_DATA_FL))
		return true;
	return mode != EXT3_MOUNT_ORDERED_DATA && mode != EXT3_MOUNT_WRITEBACK_DATA;
}

// Journal blocks to reserve for writing one page. With bpp 4 the twelve direct pointers divide
// evenly, so indirects is 3 and the result is 2 * (4 + 3) + 2 = 16, or 23 when data is journalled
// as well. With bpp 8 a page can straddle the end of the direct pointers (12 % 8 is 4), so
// indirects is 5 and the results are 28 and 41.
int ext3_page_write_credits(struct inode *inode)
{
	int bpp = journal_blocks_per_page(inode);
	int indirects = (EXT3_NDIR_BLOCKS % bpp) ? 5 : 3;
	if (ext3_should_journal_data(inode))
		return 3 * (bpp + indirects) + 2;
	return 2 * (bpp + indirects) + 2;
}

// The table does not follow a later change of the journal flag by itself; the choice has to be
// made again for that.
void ext3_choose_page_ops(struct inode *inode)
{
	u32 mode = ext3_data_mode(inode->i_sb);
	bool plain = S_ISREG(inode->i_mode) && !(EXT3_I(inode)->flags & EXT3_JOURNAL_DATA_FL);
	if (plain && mode == EXT3_MOUNT_ORDERED_DATA)
		inode->i_mapping->a_ops = &ext3_ordered_page_ops;
	else if (plain && mode == EXT3_MOUNT_WRITEBACK_DATA)
		inode->i_mapping->a_ops = &ext3_writeback_page_ops;
	else
		inode->i_mapping->a_ops = &ext3_journalled_page_ops;
}

int ext3_journal_dirty_data(struct journal_handle *handle, struct buffer_head *bh)
{
	int err = journal_dirty_data(handle, bh);
	if (err)
		ext3_report_handle_abort(__func__, "journal_dirty_data", bh, handle, err);
	return err;
}

// A callback returns 0 to go on. Another value ends the walk and becomes its result, be it an
// error or the 1 of buffer_unmapped.
typedef int (*page_buffer_fn)(struct journal_handle *handle, struct buffer_head *bh);

// Runs fn on the buffers that overlap the bytes from..to, with to exclusive. On a 4096-byte page
// with 1024-byte blocks, from 1500 and to 2500 reach the buffers at 1024 and 2048; those at 0 and
// 3072 lie outside and set *partial if they are not up to date. The caller clears *partial
// beforehand, since the walk can raise it but does not reset it.
int ext3_for_page_buffers(struct journal_handle *handle, struct buffer_head *head, unsigned from, unsigned to,
			  int *partial, page_buffer_fn fn)
{
	unsigned block_start = 0, block_end;
	unsigned blocksize = head->b_size;
	int ret = 0;
	struct buffer_head *bh = head, *next;
	do {
		// Read before fn runs, because a callback such as bput_one may drop the reference that
		// keeps bh alive.
		next = bh->b_page_next;
		block_end = block_start + blocksize;
		// An empty range on a block boundary reaches no buffer, but one inside a block does: from
		// = to = 1500 still calls fn on the buffer at 1024.
		if (block_end <= from || block_start >= to) {
			if (partial && !buffer_uptodate(bh))
				*partial = 1;
		} else {
			int err = fn(handle, bh);
			if (!ret)
				ret = err;
			// Buffers after the failing one are not looked at, so *partial then speaks for the
			// visited ones alone.
			if (ret)
				break;
		}
		block_start = block_end;
		bh = next;
	} while (bh != head);
	return ret;
}

static int do_journal_get_write_access(struct journal_handle *handle, struct buffer_head *bh)
{
	// An unmapped buffer has no disk block yet that the journal could log.
	if (!buffer_mapped(bh) || buffer_freed(bh))
		return 0;
	return ext3_journal_get_write_access(handle, bh);
}

static int write_end_fn(struct journal_handle *handle, struct buffer_head *bh)
{
	if (!buffer_mapped(bh) || buffer_freed(bh))
		return 0;
	// The buffer now holds its final contents. It is then handed over as if it were metadata,
	// which is what puts file data into the log.
	set_buffer_uptodate(bh);
	return ext3_journal_dirty_metadata(handle, bh);
}

static int ordered_data_fn(struct journal_handle *handle, struct buffer_head *bh)
{
	// A mapped buffer may still lack its data, for instance after a short copy. Filing it would
	// have the commit write out contents that were not filled in.
	if (!buffer_mapped(bh) || !buffer_uptodate(bh))
		return 0;
	return ext3_journal_dirty_data(handle, bh);
}

static int bget_one(struct journal_handle *, struct buffer_head *bh)
{
	// Pairs with bput_one. Both return 0, so both walks cover the whole ring and the counts
	// balance.
	get_bh(bh);
	return 0;
}

static int bput_one(struct journal_handle *, struct buffer_head *bh)
{
	put_bh(bh);
	return 0;
}

static int buffer_unmapped(struct journal_handle *, struct buffer_head *bh) { return !buffer_mapped(bh); }

// Takes the requested length, not the copied one, because blocks may have been allocated for the
// whole request. The answer can change once i_size has been raised.
static bool ends_past_size(struct inode *inode, loff_t pos, unsigned len) { return pos + len > inode->i_size; }

// --- Buffered writes ---

int ext3_write_begin(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned flags,
		     struct page **pagep, void **fsdata)
{
	struct inode *inode = mapping->host;
	// The extra credit covers the orphan record that a failed write past the size may need.
	int credits = ext3_page_write_credits(inode) + 1;
	u32 index = (u32)(pos >> PAGE_SHIFT);
	unsigned from = (unsigned)(pos & (PAGE_SIZE - 1));
	unsigned to = from + len;
	int retries = 0;
	int ret;

retry:
	{
		// The page is locked before the handle is started. A retry comes back here with both given
		// up, so it looks the page up afresh.
		struct page *page = grab_cache_page_write_begin(mapping, index, flags);
		if (!page)
			return -ENOMEM;
		*pagep = page;
		struct journal_handle *handle = ext3_journal_start_sb(inode->i_sb, credits);
		if (IS_ERR(handle)) {
			unlock_page(page);
			page_cache_release(page);
			*pagep = nullptr;
			return (int)PTR_ERR(handle);
		}
		ret = block_write_begin(file, mapping, pos, len, flags, pagep, fsdata, ext3_get_block);
		if (!ret && ext3_should_journal_data(inode))
			ret = ext3_for_page_buffers(handle, page_buffers(page), from, to, nullptr,
						    do_journal_get_write_access);
		if (ret) {
			// No block may stay allocated past the size.
			if (ends_past_size(inode, pos, len) && ext3_truncatable(inode))
				ext3_orphan_add(handle, inode);
			// The orphan record must join this handle before it stops: if a crash comes before the
			// trim below, recovery finds the inode and cuts the surplus blocks. The trim itself
			// runs with neither handle nor page lock held.
			ext3_journal_stop(handle);
			unlock_page(page);
			page_cache_release(page);
			*pagep = nullptr;
			if (ends_past_size(inode, pos, len))
				ext3_trim_failed_write(inode);
			if (ret == -ENOSPC && ext3_retry_after_nospc(inode->i_sb, &retries))
				goto retry;
		}
	}
	// On success the page stays locked and referenced and the handle stays open. The write end
	// finds the handle through journal_current_handle, and write_end_finish releases all three.
	return ret;
}

// The common tail of the three write ends; ret is the first error so far.
static int write_end_finish(struct inode *inode, struct journal_handle *handle, struct page *page, loff_t pos,
			    unsigned len, unsigned copied, int ret)
{
	// i_size has normally been raised by the copied bytes by now, so this catches short copies.
	// With size 1000, pos 1000, len 500 and copied 200, the size is 1200 while the request ended
	// at 1500, and blocks beyond 1200 have to go.
	if (ends_past_size(inode, pos, len) && ext3_truncatable(inode))
		ext3_orphan_add(handle, inode);
	int ret2 = ext3_journal_stop(handle);
	if (!ret)
		ret = ret2;
	unlock_page(page);
	page_cache_release(page);
	if (ends_past_size(inode, pos, len))
		ext3_trim_failed_write(inode);
	return ret ? ret : (int)copied;
}

// Sizes grow here but do not shrink. Callers still hold their handle, so the dirtied inode can
// join the same transaction as the new blocks.
static void update_sizes(struct inode *inode, loff_t new_size)
{
	if (new_size > inode->i_size)
		inode->i_size = new_size;
	if (new_size > EXT3_I(inode)->disk_size) {
		EXT3_I(inode)->disk_size = new_size;
		mark_inode_dirty(inode);
	}
}

int ext3_ordered_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
			   unsigned copied, struct page *page, void *fsdata)
{
	struct journal_handle *handle = journal_current_handle();
	struct inode *inode = file ? file->f_mapping->host : mapping->host;
	unsigned from = (unsigned)(pos & (PAGE_SIZE - 1));
	// A short copy into a page that is not up to date may come back as 0, so the later steps must
	// use this count and not the caller's.
	copied = (unsigned)block_write_end(file, mapping, pos, len, copied, page, fsdata);
	// Filing the buffers with the transaction makes their data reach the disk before the commit
	// that exposes the new blocks. The size is raised only after this succeeds.
	int ret = ext3_for_page_buffers(handle, page_buffers(page), from, from + copied, nullptr, ordered_data_fn);
	if (!ret)
		update_sizes(inode, pos + copied);
	return write_end_finish(inode, handle, page, pos, len, copied, ret);
}

int ext3_writeback_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
			     unsigned copied, struct page *page, void *fsdata)
{
	struct journal_handle *handle = journal_current_handle();
	struct inode *inode = mapping->host;
	copied = (unsigned)block_write_end(file, mapping, pos, len, copied, page, fsdata);
	// No buffer is filed with the transaction, so data and metadata reach the disk in no fixed
	// order. After a crash a newly allocated block can show old disk contents.
	update_sizes(inode, pos + copied);
	return write_end_finish(inode, handle, page, pos, len, copied, 0);
}

int ext3_journalled_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
			      unsigned copied, struct page *page, void *fsdata)
{
	struct journal_handle *handle = journal_current_handle();
	struct inode *inode = mapping->host;
	int partial = 0;
	unsigned from = (unsigned)(pos & (PAGE_SIZE - 1));
	unsigned to = from + len;
	int ret = 0;

	// A partly filled block whose remainder was not read in must not be logged as valid. With from
	// 512, len 1024 and copied 300 on a page that is not up to date, copied becomes 0, new buffers
	// within 512..1535 are zeroed and to drops to 512, so the caller sees that nothing was
	// written.
	if (copied < len) {
		if (!PageUptodate(page))
			copied = 0;
		page_zero_new_buffers(page, from + copied, to);
		to = from + copied;
	}
	ret = ext3_for_page_buffers(handle, page_buffers(page), from, to, &partial, write_end_fn);
	// The whole page counts as up to date only if no buffer outside the written range was found
	// lacking its data.
	if (!partial)
		SetPageUptodate(page);
	if (pos + copied > inode->i_size)
		inode->i_size = pos + copied;
	// Tells ext3_block_number that the log may hold newer data than the home blocks.
	EXT3_I(inode)->state |= EXT3_STATE_JDATA;
	if (inode->i_size > EXT3_I(inode)->disk_size) {
		EXT3_I(inode)->disk_size = inode->i_size;
		int ret2 = ext3_log_inode(handle, inode);
		if (!ret)
			ret = ret2;
	}
	return write_end_finish(inode, handle, page, pos, len, copied, ret);
}

// --- Page write-out ---

// Re-entered from a file-system operation, or no handle to be had: the
// page stays dirty for a later pass.
static int redirty_and_unlock(struct page *page, struct writeback_ctl *wbc, int err)
{
	redirty_page_for_writepage(wbc, page);
	unlock_page(page);
	return err;
}

static int all_buffers_mapped(struct page *page)
{
	// A page without buffers counts as not mapped, which sends it down the path that has a handle.
	return page_has_buffers(page) &&
	       !ext3_for_page_buffers(nullptr, page_buffers(page), 0, PAGE_SIZE, nullptr, buffer_unmapped);
}

// A page that needs no mapping is written without a handle.
static int no_map_block(struct inode *, u64, struct buffer_head *, int) { return -EIO; }

int ext3_ordered_writepage(struct page *page, struct writeback_ctl *wbc)
{
	struct inode *inode = page->mapping->host;
	if (journal_current_handle())
		return redirty_and_unlock(page, wbc, 0);
	if (!page_has_buffers(page))
		create_empty_buffers(page, inode->i_sb->s_blocksize, BH_DIRTY | BH_UPTODATE);
	else if (all_buffers_mapped(page))
		return block_write_full_page(page, no_map_block, wbc);

	struct journal_handle *handle = ext3_journal_start_sb(inode->i_sb, ext3_page_write_credits(inode));
	if (IS_ERR(handle))
		return redirty_and_unlock(page, wbc, (int)PTR_ERR(handle));
	// Fetched while the page is still locked; after the write-out the page may no longer have
	// buffers to ask for.
	struct buffer_head *head = page_buffers(page);
	ext3_for_page_buffers(handle, head, 0, PAGE_SIZE, nullptr, bget_one);
	// The writer may unlock the page and let it lose its buffers: the
	// references keep them for the ordered-data filing.
	int ret = block_write_full_page(page, ext3_get_block, wbc);
	if (!ret)
		ret = ext3_for_page_buffers(handle, head, 0, PAGE_SIZE, nullptr, ordered_data_fn);
	// Runs after a failure as well, since bget_one took a reference on every buffer.
	ext3_for_page_buffers(handle, head, 0, PAGE_SIZE, nullptr, bput_one);
	int err = ext3_journal_stop(handle);
	return ret ? ret : err;
}

int ext3_writeback_writepage(struct page *page, struct writeback_ctl *wbc)
{
	struct inode *inode = page->mapping->host;
	if (journal_current_handle())
		return redirty_and_unlock(page, wbc, 0);
	if (all_buffers_mapped(page))
		return block_write_full_page(page, no_map_block, wbc);
	struct journal_handle *handle = ext3_journal_start_sb(inode->i_sb, ext3_page_write_credits(inode));
	if (IS_ERR(handle))
		return redirty_and_unlock(page, wbc, (int)PTR_ERR(handle));
	int ret;
	// The nobh writer tries to do without buffer heads, which the journalling of data depends on.
	if (ext3_test_opt(inode->i_sb, EXT3_MOUNT_NOBH) && !ext3_should_journal_data(inode))
		ret = nobh_writepage(page, ext3_get_block, wbc);
	else
		ret = block_write_full_page(page, ext3_get_block, wbc);
	int err = ext3_journal_stop(handle);
	return ret ? ret : err;
}

int ext3_journalled_writepage(struct page *page, struct writeback_ctl *wbc)
{
	struct inode *inode = page->mapping->host;
	if (journal_current_handle())
		return redirty_and_unlock(page, wbc, 0);
	struct journal_handle *handle = ext3_journal_start_sb(inode->i_sb, ext3_page_write_credits(inode));
	if (IS_ERR(handle))
		return redirty_and_unlock(page, wbc, (int)PTR_ERR(handle));
	int ret;
	if (!page_has_buffers(page) || page_checked(page)) {
		// Dirtied through a mapping: the whole page goes to the journal.
		clear_page_checked(page);
		ret = block_prepare_write(page, 0, PAGE_SIZE, ext3_get_block);
		if (ret) {
			ext3_journal_stop(handle);
			unlock_page(page);
			return ret;
		}
		// The journal must be asked for write access before a buffer is declared dirty, hence two
		// separate walks.
		ret = ext3_for_page_buffers(handle, page_buffers(page), 0, PAGE_SIZE, nullptr,
					    do_journal_get_write_access);
		int err = ext3_for_page_buffers(handle, page_buffers(page), 0, PAGE_SIZE, nullptr, write_end_fn);
		if (!ret)
			ret = err;
		EXT3_I(inode)->state |= EXT3_STATE_JDATA;
		// No write was started on this path: the commit carries the buffers to the log, so the
		// page can be unlocked at once.
		unlock_page(page);
	} else {
		// The buffers went through the journal at write time. What is dirty now is written to its
		// home blocks.
		ret = block_write_full_page(page, ext3_get_block, wbc);
	}
	int err = ext3_journal_stop(handle);
	return ret ? ret : err;
}

int ext3_journalled_dirty_page(struct page *page)
{
	// There may be no handle here, so the page is only marked, and its buffers are left alone.
	// ext3_journalled_writepage sees the mark and does the journalling under a handle of its own.
	set_page_checked(page);
	return __set_page_dirty_nobuffers(page);
}

// --- Reading ---

int ext3_read_page(struct file *, struct page *page) { return mpage_readpage(page, ext3_get_block); }

int ext3_read_pages(struct file *, struct address_space *mapping, struct list_head *pages, unsigned nr_pages)
{
	return mpage_readpages(mapping, pages, nr_pages, ext3_get_block);
}

// --- Block numbers, invalidation, release ---

u64 ext3_block_number(struct address_space *mapping, u32 block)
{
	struct inode *inode = mapping->host;
	struct ext3_inode *ei = EXT3_I(inode);
	if (ei->state & EXT3_STATE_JDATA) {
		// Data still only in the log has no home block a caller could use.
		struct journal *journal = EXT3_SB(inode->i_sb)->s_journal;
		// Cleared ahead of the flush, so that data journalled from here on sets the mark again and
		// the next query flushes once more.
		ei->state &= ~EXT3_STATE_JDATA;
		// Holds off new handles while the log is emptied. If the flush fails the answer is 0, the
		// same as for a hole.
		journal_lock_updates(journal);
		int err = journal_flush(journal);
		journal_unlock_updates(journal);
		if (err)
			return 0;
	}
	return generic_block_bmap(mapping, block, ext3_get_block);
}

// A dirty buffer written home now; a failed write leaves it dirty, as before.
static int write_home_fn(struct journal_handle *, struct buffer_head *bh)
{
	if (buffer_mapped(bh) && buffer_dirty(bh))
		(void)sync_dirty_buffer(bh);
	return 0;
}

void ext3_invalidate_page(struct page *page, unsigned long offset)
{
	struct inode *inode = page->mapping->host;
	struct journal *journal = EXT3_SB(inode->i_sb)->s_journal;
	// A partial invalidation keeps the front of the page, which may still be waiting to be
	// journalled, so the mark stays.
	if (offset == 0)
		clear_page_checked(page);
	// The cache of a file that keeps its data (the unmount drops every
	// cached page): journalled data already committed but not yet written
	// home would be forgotten with the page, so it goes home first.
	// Truncation and deletion come here only for data they discard.
	loff_t at = ((loff_t)page->index << PAGE_SHIFT) + (loff_t)offset;
	// For page 2 with offset 1024 and 4096-byte pages, at is 9216. In a linked file of 10000 bytes
	// the buffers from there on are written home first; in one of 9000 bytes they lie past the end
	// and are simply dropped.
	if (inode->i_nlink && at < inode->i_size && page_has_buffers(page))
		ext3_for_page_buffers(nullptr, page_buffers(page), (unsigned)offset, PAGE_SIZE, nullptr, write_home_fn);
	journal_invalidatepage(journal, page, offset);
}

int ext3_release_page(struct page *page, gfp_t wait)
{
	struct journal *journal = EXT3_SB(page->mapping->host->i_sb)->s_journal;
	WARN_ON(page_checked(page));
	// Returns 0 for not released, as there are no buffers to free. Otherwise the journal decides,
	// because a transaction may still hold some of them.
	if (!page_has_buffers(page))
		return 0;
	return journal_try_to_free_buffers(journal, page, wait);
}

// --- Direct I/O ---

ssize_t ext3_direct_IO(int rw, struct kiocb *iocb, const struct iovec *iov, loff_t offset, unsigned long nr_segs)
{
	struct file *file = iocb->ki_filp;
	struct inode *inode = file->f_mapping->host;
	struct ext3_inode *ei = EXT3_I(inode);
	bool orphan = false;
	size_t count = 0;
	for (unsigned long s = 0; s < nr_segs; s++)
		count += iov[s].iov_len;
	int retries = 0;
	ssize_t ret;

	// A write (rw 1) that extends the file puts the inode on the orphan list before any data
	// moves, with disk_size set to the current size. A crash during the transfer then leaves
	// recovery to cut whatever was allocated beyond it. The handle is stopped again first, so it
	// is not held across the transfer.
	if (rw == 1 && offset + (loff_t)count > inode->i_size) {
		struct journal_handle *handle = ext3_journal_start_sb(inode->i_sb, 2);
		if (IS_ERR(handle))
			return PTR_ERR(handle);
		int err = ext3_orphan_add(handle, inode);
		if (err) {
			ext3_journal_stop(handle);
			return err;
		}
		orphan = true;
		ei->disk_size = inode->i_size;
		ext3_journal_stop(handle);
	}

	// The generic readers and writers have already written back the range
	// and a writer holds i_mutex: the helper needs no locking of its own.
	do {
		ret = __blockdev_direct_IO(rw, iocb, inode, inode->i_sb->s_bdev, iov, offset, nr_segs, ext3_get_block,
					   nullptr, DIO_NO_LOCKING);
	} while (ret == -ENOSPC && ext3_retry_after_nospc(inode->i_sb, &retries));

	if (orphan) {
		struct journal_handle *handle = ext3_journal_start_sb(inode->i_sb, 2);
		if (IS_ERR(handle))
			return PTR_ERR(handle);
		// An inode without links stays on the list, since its deletion is still to come.
		if (inode->i_nlink)
			ext3_orphan_del(handle, inode);
		// The size follows the bytes really transferred: at offset 8192 with 4096 requested and
		// 2048 written, it becomes 10240.
		if (ret > 0) {
			loff_t end = offset + ret;
			if (end > inode->i_size) {
				ei->disk_size = end;
				inode->i_size = end;
				(void)ext3_log_inode(handle, inode);
			}
		}
		int err = ext3_journal_stop(handle);
		// A byte count or an earlier error takes precedence over a failure to stop the handle.
		if (ret == 0)
			ret = err;
	}
	return ret;
}

// --- The three tables ---

const struct address_space_ops ext3_ordered_page_ops = {
	.writepage = ext3_ordered_writepage,
	.readpage = ext3_read_page,
	.sync_page = block_sync_page,
	.readpages = ext3_read_pages,
	.write_begin = ext3_write_begin,
	.write_end = ext3_ordered_write_end,
	.bmap = ext3_block_number,
	.invalidatepage = ext3_invalidate_page,
	.releasepage = ext3_release_page,
	.direct_IO = ext3_direct_IO,
	.migratepage = buffer_migrate_page,
	.is_partially_uptodate = block_is_partially_uptodate,
	.error_remove_page = generic_error_remove_page,
};

// Differs from the ordered table only in writepage and write_end.
const struct address_space_ops ext3_writeback_page_ops = {
	.writepage = ext3_writeback_writepage,
	.readpage = ext3_read_page,
	.sync_page = block_sync_page,
	.readpages = ext3_read_pages,
	.write_begin = ext3_write_begin,
	.write_end = ext3_writeback_write_end,
	.bmap = ext3_block_number,
	.invalidatepage = ext3_invalidate_page,
	.releasepage = ext3_release_page,
	.direct_IO = ext3_direct_IO,
	.migratepage = buffer_migrate_page,
	.is_partially_uptodate = block_is_partially_uptodate,
	.error_remove_page = generic_error_remove_page,
};

// Has its own set_page_dirty, so that pages dirtied through a mapping are marked for the journal.
// There is no direct_IO entry, as such transfers would bypass the log, and no migratepage entry
// either.
const struct address_space_ops ext3_journalled_page_ops = {
	.writepage = ext3_journalled_writepage,
	.readpage = ext3_read_page,
	.sync_page = block_sync_page,
	.set_page_dirty = ext3_journalled_dirty_page,
	.readpages = ext3_read_pages,
	.write_begin = ext3_write_begin,
	.write_end = ext3_journalled_write_end,
	.bmap = ext3_block_number,
	.invalidatepage = ext3_invalidate_page,
	.releasepage = ext3_release_page,
	.is_partially_uptodate = block_is_partially_uptodate,
	.error_remove_page = generic_error_remove_page,
};

}
