// fs/ext3/truncate.cpp: cutting the block map back to the file size, in
// as many transactions as it takes, with the inode on the orphan list
// until the last one so that recovery can finish the job.
#include "ext3.h"
#include <orvane/jbd.h>
#include <orvane/bio.h>
#include <orvane/highmem.h>
#include <orvane/pagemap.h>
#include <orvane/writeback.h>
#include <orvane/string.h>
#include <orvane/time.h>
#include <orvane/err.h>
#include <orvane/errno.h>

// Credits a truncate keeps in hand before it extends or restarts.
#define EXT3_RESERVE_TRANS_BLOCKS 12

extern "C" {

int truncate_credits(struct inode *inode)
{
	u64 blocks = inode->i_blocks >> (inode->i_sb->s_blocksize_bits - 9);
	if (blocks < 2)
		blocks = 2;
	if (blocks > 64)
		blocks = 64;
	return EXT3_RESERVE_TRANS_BLOCKS + (int)blocks;
}

struct journal_handle *start_transaction(struct inode *inode)
{
	struct journal_handle *handle = ext3_journal_start_sb(inode->i_sb, truncate_credits(inode));
	if (IS_ERR(handle))
		ext3_report_std_error(inode->i_sb, "start_transaction", (int)PTR_ERR(handle));
	return handle;
}

// Non-zero when the handle needs a restart.
static int extend_truncate_handle(struct journal_handle *handle, struct inode *inode)
{
	if (handle->h_credits > EXT3_RESERVE_TRANS_BLOCKS)
		return 0;
	if (!journal_extend(handle, truncate_credits(inode)))
		return 0;
	return 1;
}

// Called with the truncate mutex held; the restart may wait for a commit,
// which must not happen under it.
static int restart_truncate_handle(struct journal_handle *handle, struct inode *inode) NO_THREAD_SAFETY_ANALYSIS
{
	struct ext3_inode *ei = EXT3_I(inode);
	mutex_unlock(&ei->truncate_mutex);
	int ret = journal_restart(handle, truncate_credits(inode));
	mutex_lock(&ei->truncate_mutex);
	return ret;
}

static bool all_zeroes(__le32 *p, __le32 *q)
{
	while (p < q)
		if (*p++)
			return false;
	return true;
}

static struct ext3_chain *shared_branch(struct inode *inode, int depth, int offsets[4], struct ext3_chain chain[4],
					__le32 *top)
{
	struct ext3_chain *partial, *p;
	int k, err;

	*top = 0;
	for (k = depth; k > 1 && !offsets[k - 1]; k--)
		;
	partial = ext3_read_branch(inode, k, offsets, chain, &err);
	if (!partial)
		partial = chain + k - 1;
	// The branch grew under us: nothing above it is ours to detach.
	if (!partial->key && *partial->p)
		return partial;
	for (p = partial; p > chain && all_zeroes(reinterpret_cast<__le32 *>(p->bh->b_data), p->p); p--)
		;
	if (p == chain + k - 1 && p > chain) {
		p->p--;
	} else {
		*top = *p->p;
		// The slot keeps its value until the subtree below is freed.
	}
	while (partial > p) {
		brelse(partial->bh);
		partial--;
	}
	return partial;
}

// Clears [first, last) of a run and frees the run's count blocks at block_to_free.
static void clear_blocks(struct journal_handle *handle, struct inode *inode, struct buffer_head *bh,
			 u32 block_to_free, u32 count, __le32 *first, __le32 *last)
{
	if (extend_truncate_handle(handle, inode)) {
		if (bh)
			ext3_journal_dirty_metadata(handle, bh);
		ext3_log_inode(handle, inode);
		restart_truncate_handle(handle, inode);
		if (bh && ext3_journal_get_write_access(handle, bh))
			return;
	}
	for (__le32 *p = first; p < last; p++) {
		u32 nr = le32_to_cpu(*p);
		if (nr) {
			*p = 0;
			struct buffer_head *data = sb_find_get_block(inode->i_sb, nr);
			ext3_forget(handle, 0, inode, data, nr);
		}
	}
	ext3_free_blocks(handle, inode, block_to_free, count);
}

static void free_data(struct journal_handle *handle, struct inode *inode, struct buffer_head *this_bh, __le32 *first,
		      __le32 *last)
{
	u32 block_to_free = 0, count = 0;
	__le32 *block_to_free_p = nullptr;
	__le32 *p;

	if (this_bh && ext3_journal_get_write_access(handle, this_bh))
		return;
	for (p = first; p < last; p++) {
		u32 nr = le32_to_cpu(*p);
		if (!nr)
			continue;
		// A pointer off the volume or into metadata, or an indirect block
		// naming itself, is dropped: freeing it would free metadata or free
		// the block twice.
		bool self = this_bh && nr == this_bh->b_blocknr;
		if (self || ext3_block_ref_bad(inode, nr)) {
			if (self)
				ext3_fs_error(inode->i_sb, "ext3_free_data",
					      "circular indirect block detected, inode=%lu, block=%llu",
					      (unsigned long)inode->i_ino, (unsigned long long)nr);
			else
				ext3_fs_error(inode->i_sb, "ext3_free_data", "bad block %lu in the block map of inode %lu",
					      (unsigned long)nr, (unsigned long)inode->i_ino);
			if (count) {
				clear_blocks(handle, inode, this_bh, block_to_free, count, block_to_free_p, p);
				count = 0;
			}
			*p = 0;
			continue;
		}
		if (count == 0) {
			block_to_free = nr;
			block_to_free_p = p;
			count = 1;
		} else if (nr == block_to_free + count) {
			count++;
		} else {
			clear_blocks(handle, inode, this_bh, block_to_free, count, block_to_free_p, p);
			block_to_free = nr;
			block_to_free_p = p;
			count = 1;
		}
	}
	if (count > 0)
		clear_blocks(handle, inode, this_bh, block_to_free, count, block_to_free_p, p);

	if (this_bh) {
		// A block that names itself was forgotten while we scanned it.
		if (buffer_has_jh(this_bh))
			ext3_journal_dirty_metadata(handle, this_bh);
		else
			ext3_fs_error(inode->i_sb, "ext3_free_data",
				      "circular indirect block detected, inode=%lu, block=%llu",
				      (unsigned long)inode->i_ino, (unsigned long long)this_bh->b_blocknr);
	}
}

static void free_branches(struct journal_handle *handle, struct inode *inode, struct buffer_head *parent_bh,
			  __le32 *first, __le32 *last, int depth)
{
	if (is_handle_aborted(handle))
		return;
	if (depth-- == 0) {
		free_data(handle, inode, parent_bh, first, last);
		return;
	}
	u32 addr_per_block = inode->i_sb->s_blocksize / 4;
	for (__le32 *p = last; p-- > first;) {
		u32 nr = le32_to_cpu(*p);
		if (!nr)
			continue;
		if (ext3_block_ref_bad(inode, nr)) {
			ext3_fs_error(inode->i_sb, "ext3_free_branches", "bad block %lu in the block map of inode %lu",
				      (unsigned long)nr, (unsigned long)inode->i_ino);
			if (!parent_bh || !ext3_journal_get_write_access(handle, parent_bh)) {
				*p = 0;
				if (parent_bh)
					ext3_journal_dirty_metadata(handle, parent_bh);
			}
			continue;
		}
		struct buffer_head *bh = sb_bread(inode->i_sb, nr);
		if (!bh) {
			ext3_fs_error(inode->i_sb, "ext3_free_branches", "Read failure, inode=%lu, block=%lu",
				      (unsigned long)inode->i_ino, (unsigned long)nr);
			continue;
		}
		free_branches(handle, inode, bh, reinterpret_cast<__le32 *>(bh->b_data),
			      reinterpret_cast<__le32 *>(bh->b_data) + addr_per_block, depth);
		// The revoke keeps a replay from writing the old contents back.
		ext3_forget(handle, 1, inode, bh, nr);
		if (is_handle_aborted(handle))
			return;
		if (extend_truncate_handle(handle, inode)) {
			ext3_log_inode(handle, inode);
			restart_truncate_handle(handle, inode);
		}
		ext3_free_blocks(handle, inode, nr, 1);
		if (parent_bh) {
			if (!ext3_journal_get_write_access(handle, parent_bh)) {
				*p = 0;
				ext3_journal_dirty_metadata(handle, parent_bh);
			}
		}
	}
}

static int ext3_block_truncate_page(struct journal_handle *handle, struct page *page, struct address_space *mapping,
			       loff_t from)
{
	struct inode *inode = mapping->host;
	u32 index = (u32)(from >> PAGE_CACHE_SHIFT);
	unsigned offset = (unsigned)(from & (PAGE_CACHE_SIZE - 1));
	unsigned blocksize = inode->i_sb->s_blocksize;
	unsigned length = blocksize - (offset & (blocksize - 1));
	u64 iblock = (u64)index << (PAGE_CACHE_SHIFT - inode->i_sb->s_blocksize_bits);
	u32 mode = ext3_data_mode(inode->i_sb);
	bool journal_data = mode == EXT3_MOUNT_JOURNAL_DATA || (EXT3_I(inode)->flags & EXT3_JOURNAL_DATA_FL);
	struct buffer_head *bh;
	int err = 0;

	if (!page_has_buffers(page) && ext3_test_opt(inode->i_sb, EXT3_MOUNT_NOBH) &&
	    mode == EXT3_MOUNT_WRITEBACK_DATA && !journal_data && PageUptodate(page)) {
		char *k = static_cast<char *>(kmap(page));
		memset(k + offset, 0, length);
		kunmap(page);
		set_page_dirty(page);
		goto unlock;
	}
	if (!page_has_buffers(page))
		create_empty_buffers(page, blocksize, 0);
	bh = page_buffers(page);
	for (unsigned pos = blocksize; offset >= pos; pos += blocksize) {
		bh = bh->b_page_next;
		iblock++;
	}
	if (buffer_freed(bh))
		goto unlock;
	if (!buffer_mapped(bh)) {
		ext3_get_block(inode, iblock, bh, 0);
		if (!buffer_mapped(bh))
			goto unlock;
	}
	if (PageUptodate(page))
		set_buffer_uptodate(bh);
	if (!buffer_uptodate(bh)) {
		err = -EIO;
		ll_rw_block(READ, 1, &bh);
		wait_on_buffer(bh);
		if (!buffer_uptodate(bh))
			goto unlock;
		err = 0;
	}
	if (journal_data) {
		err = ext3_journal_get_write_access(handle, bh);
		if (err)
			goto unlock;
	}
	{
		char *k = static_cast<char *>(kmap(page));
		memset(k + offset, 0, length);
		kunmap(page);
	}
	if (journal_data) {
		err = ext3_journal_dirty_metadata(handle, bh);
	} else if (mode == EXT3_MOUNT_ORDERED_DATA) {
		err = ext3_journal_dirty_data(handle, bh);
		mark_buffer_dirty(bh);
	} else {
		mark_buffer_dirty(bh);
	}
unlock:
	unlock_page(page);
	page_cache_release(page);
	return err;
}

void ext3_truncate(struct inode *inode)
{
	struct ext3_inode *ei = EXT3_I(inode);
	struct superblock *sb = inode->i_sb;
	__le32 *i_data = ei->block_map;
	u32 addr_per_block = sb->s_blocksize / 4;
	struct journal_handle *handle;
	struct page *page = nullptr;
	struct ext3_chain chain[4];
	struct ext3_chain *partial;
	int offsets[4];
	__le32 nr = 0;
	int n;

	if (!ext3_truncatable(inode))
		goto out_notrans;
	if (inode->i_size == 0 && ext3_data_mode(sb) == EXT3_MOUNT_WRITEBACK_DATA)
		ei->state |= EXT3_STATE_FLUSH_ON_CLOSE;

	if (inode->i_size & (sb->s_blocksize - 1)) {
		page = find_or_create_page(inode->i_mapping, (u32)(inode->i_size >> PAGE_CACHE_SHIFT),
					   mapping_gfp_mask(inode->i_mapping));
		if (!page)
			goto out_notrans;
	}
	handle = start_transaction(inode);
	if (IS_ERR(handle)) {
		if (page) {
			unsigned offset = (unsigned)(inode->i_size & (PAGE_CACHE_SIZE - 1));
			char *k = static_cast<char *>(kmap(page));
			memset(k + offset, 0, PAGE_CACHE_SIZE - offset);
			kunmap(page);
			unlock_page(page);
			page_cache_release(page);
		}
		goto out_notrans;
	}
	if (page)
		ext3_block_truncate_page(handle, page, inode->i_mapping, inode->i_size);

	{
		u64 last = ((u64)inode->i_size + sb->s_blocksize - 1) >> sb->s_blocksize_bits;
		if (last > 0x7fffffffULL)
			goto out_stop;
		n = ext3_block_to_path(inode, (u32)last, offsets, nullptr);
	}
	if (n == 0)
		goto out_stop;
	if (ext3_orphan_add(handle, inode))
		goto out_stop;
	ei->disk_size = inode->i_size;
	mutex_lock(&ei->truncate_mutex);

	if (n == 1) {
		free_data(handle, inode, nullptr, i_data + offsets[0], i_data + EXT3_NDIR_BLOCKS);
		goto do_indirects;
	}
	partial = shared_branch(inode, n, offsets, chain, &nr);
	if (nr) {
		if (partial == chain) {
			free_branches(handle, inode, nullptr, &nr, &nr + 1, (int)((chain + n - 1) - partial));
			*partial->p = 0;
		} else {
			free_branches(handle, inode, partial->bh, partial->p, partial->p + 1,
				      (int)((chain + n - 1) - partial));
		}
	}
	while (partial > chain) {
		free_branches(handle, inode, partial->bh, partial->p + 1,
			      reinterpret_cast<__le32 *>(partial->bh->b_data) + addr_per_block,
			      (int)((chain + n - 1) - partial));
		brelse(partial->bh);
		partial--;
	}
do_indirects:
	for (int slot = offsets[0] < EXT3_IND_BLOCK ? EXT3_IND_BLOCK : offsets[0] + 1; slot <= EXT3_TIND_BLOCK;
	     slot++) {
		nr = i_data[slot];
		if (nr) {
			free_branches(handle, inode, nullptr, &nr, &nr + 1, slot - EXT3_IND_BLOCK + 1);
			i_data[slot] = 0;
		}
	}
	ext3_drop_reservation(inode);
	mutex_unlock(&ei->truncate_mutex);
	inode->i_mtime.tv_sec = inode->i_ctime.tv_sec = get_seconds();
	inode->i_mtime.tv_nsec = inode->i_ctime.tv_nsec = 0;
	ext3_log_inode(handle, inode);
	if ((inode->i_flags & INODE_SYNC) || (sb->s_flags & MS_SYNCHRONOUS))
		handle->h_sync = 1;
out_stop:
	if (inode->i_nlink)
		ext3_orphan_del(handle, inode);
	ext3_journal_stop(handle);
	return;
out_notrans:
	if (inode->i_nlink)
		ext3_orphan_del(nullptr, inode);
}

}
