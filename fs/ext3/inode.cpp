// fs/ext3/inode.cpp: inode records: where one lives in the inode table,
// loading it into the inode cache and writing it back inside a handle.
#include "ext3.h"
#include <orvane/jbd.h>
#include <orvane/bio.h>
#include <orvane/pagemap.h>
#include <orvane/string.h>
#include <orvane/time.h>
#include <orvane/bitops.h>
#include <orvane/err.h>
#include <orvane/errno.h>

// What a 16-bit id field holds for an id it cannot.
#define EXT3_OVERFLOW_ID 65534u

extern "C" {

// Accepts the root, resize and journal inodes by number, and otherwise the range from s_first_ino
// through s_inodes_count inclusive. With s_first_ino at 11, inode 8 passes as the journal while 3
// is refused.
static bool ext3_valid_inum(struct superblock *sb, u32 ino)
{
	struct ext3_super_info *sbi = EXT3_SB(sb);
	return ino == EXT3_ROOT_INO || ino == EXT3_RESIZE_INO || ino == EXT3_JOURNAL_INO ||
	       (ino >= sbi->s_first_ino && ino <= le32_to_cpu(sbi->s_es->s_inodes_count));
}

void ext3_flags_to_vfs(struct inode *inode)
{
	inode->i_flags = ext3_vfs_flags_from_disk(EXT3_I(inode)->flags, inode->i_flags);
}

// Runs on each write-back through ext3_do_update_inode, so i_flags is the authority for the bits
// both words share: changing such a bit only in the ext3 copy does not last.
void ext3_flags_from_vfs(struct inode *inode)
{
	EXT3_I(inode)->flags = ext3_disk_flags_from_vfs(inode->i_flags, EXT3_I(inode)->flags);
}

// With every other inode of the block free and the bitmap cached, the
// block can be built in memory instead of read.
static bool ext3_inode_block_is_fresh(struct superblock *sb, struct inode *inode, u32 group, struct buffer_head *bh)
{
	struct ext3_super_info *sbi = EXT3_SB(sb);
	u32 per_block = sb->s_blocksize / sbi->s_inode_size;
	u32 index = ext3_inode_group_index((u32)inode->i_ino, sbi->s_inodes_per_group);
	// Rounds down to the first inode sharing the block; the mask relies on per_block being a power
	// of two. With 4096-byte blocks and 256-byte inodes, per_block is 16, so index 37 gives start
	// 32 and the scan covers 32 to 47.
	u32 start = index & ~(per_block - 1);
	struct ext3_disk_group_desc *desc = ext3_get_group_desc(sb, group, nullptr);
	if (!desc)
		return false;
	u32 bitmap_block = le32_to_cpu(desc->bg_inode_bitmap);
	if (bitmap_block >= le32_to_cpu(sbi->s_es->s_blocks_count))
		return false;
	struct buffer_head *bitmap = sb_getblk(sb, bitmap_block);
	if (!bitmap)
		return false;
	// sb_getblk does not read, so the bitmap is uptodate only if it was already cached. Reading it
	// here would cost the I/O this shortcut is meant to save.
	bool fresh = buffer_uptodate(bitmap);
	for (u32 i = start; fresh && i < start + per_block && i < sbi->s_inodes_per_group; i++) {
		if (i == index)
			continue;
		// One bit per inode, lowest bit first: index 37 is bit 5 of byte 4. A single neighbour in
		// use rules the shortcut out, since zeroing the block would wipe its record.
		if (bitmap->b_data[i >> 3] & (1u << (i & 7)))
			fresh = false;
	}
	if (fresh) {
		memset(bh->b_data, 0, bh->b_size);
		set_buffer_uptodate(bh);
	}
	brelse(bitmap);
	return fresh;
}

// On success iloc->bh is uptodate and carries a reference the caller must drop; on failure it
// stays null. A nonzero in_mem says the caller can rebuild the whole record from memory, so a
// zero-filled block will do in place of the disk contents.
int ext3_get_inode_loc(struct inode *inode, struct ext3_inode_loc *iloc, int in_mem)
{
	struct superblock *sb = inode->i_sb;
	struct ext3_super_info *sbi = EXT3_SB(sb);
	u32 ino = (u32)inode->i_ino;

	iloc->bh = nullptr;
	if (!ext3_valid_inum(sb, ino))
		return -EIO;
	u32 group = ext3_inode_group(ino, sbi->s_inodes_per_group);
	struct ext3_disk_group_desc *desc = ext3_get_group_desc(sb, group, nullptr);
	if (!desc)
		return -EIO;
	u32 offset = ext3_inode_group_index(ino, sbi->s_inodes_per_group) * sbi->s_inode_size;
	u32 table = le32_to_cpu(desc->bg_inode_table);
	// The byte offset splits into a block and a position inside it. With 1024-byte blocks and
	// 128-byte inodes, index 11 gives offset 1408: the table's second block, byte 384. The block <
	// table test below catches a sum that wrapped past 32 bits.
	u32 block = table + (offset >> sb->s_blocksize_bits);
	u32 blocks_count = le32_to_cpu(sbi->s_es->s_blocks_count);
	// An inode table named by an untrusted descriptor must stay on the volume.
	if (table < le32_to_cpu(sbi->s_es->s_first_data_block) || block < table || block >= blocks_count) {
		ext3_fs_error(sb, "ext3_get_inode_loc", "inode table block out of range - inode=%lu, block=%lu",
			      (unsigned long)ino, (unsigned long)block);
		return -EIO;
	}
	iloc->block_group = group;
	iloc->offset = offset & (sb->s_blocksize - 1);

	struct buffer_head *bh = sb_getblk(sb, block);
	if (!bh) {
		ext3_fs_error(sb, "ext3_get_inode_loc", "unable to read inode block - inode=%lu, block=%lu",
			      (unsigned long)ino, (unsigned long)block);
		return -EIO;
	}
	if (!buffer_uptodate(bh)) {
		lock_buffer(bh);
		// A failed write left the only good copy in memory.
		if (buffer_write_io_error(bh) && !buffer_uptodate(bh))
			set_buffer_uptodate(bh);
		// Tested again under the lock, because another task may have finished reading the block
		// between the first test and lock_buffer.
		if (buffer_uptodate(bh)) {
			unlock_buffer(bh);
			goto has_buffer;
		}
		if (in_mem && ext3_inode_block_is_fresh(sb, inode, group, bh)) {
			unlock_buffer(bh);
			goto has_buffer;
		}
		// This extra reference belongs to the read and is dropped by its completion handler, which
		// also unlocks the buffer. The reference from sb_getblk stays with this function.
		get_bh(bh);
		bh->b_end_io = end_buffer_read_sync;
		submit_bh(READ_META, bh);
		wait_on_buffer(bh);
		if (!buffer_uptodate(bh)) {
			ext3_fs_error(sb, "ext3_get_inode_loc", "unable to read inode block - inode=%lu, block=%lu",
				      (unsigned long)ino, (unsigned long)block);
			brelse(bh);
			return -EIO;
		}
	}
has_buffer:
	iloc->bh = bh;
	return 0;
}

static int ext3_get_inode_loc_plain(struct inode *inode, struct ext3_inode_loc *iloc)
{
	// Attributes stored inside the record exist only in the disk block, not in the in-memory
	// inode. An inode marked as having them must therefore get the real block, never a zeroed one.
	return ext3_get_inode_loc(inode, iloc, !(EXT3_I(inode)->state & EXT3_STATE_XATTR));
}

static void ext3_set_ops(struct inode *inode, struct ext3_disk_inode *raw)
{
	struct ext3_inode *ei = EXT3_I(inode);
	if (S_ISREG(inode->i_mode)) {
		inode->i_op = &ext3_file_inode_ops;
		inode->i_fop = &ext3_file_ops;
		ext3_choose_page_ops(inode);
	} else if (S_ISDIR(inode->i_mode)) {
		inode->i_op = &ext3_dir_inode_ops;
		inode->i_fop = &ext3_dir_ops;
		ext3_choose_page_ops(inode);
	} else if (S_ISLNK(inode->i_mode)) {
		// i_blocks counts 512-byte sectors, so a 4096-byte attribute block accounts for 8. A
		// symlink owning nothing beyond that has no data block, which means its target text sits
		// in block_map itself.
		u64 xattr_sectors = ei->xattr_block ? (inode->i_sb->s_blocksize >> 9) : 0;
		if (inode->i_blocks == xattr_sectors) {
			inode->i_op = &ext3_fast_symlink_ops;
			// The map is 60 bytes long, so capping the index at 59 keeps the terminator inside it
			// whatever the size says.
			loff_t end = inode->i_size < 59 ? inode->i_size : 59;
			if (end < 0)
				end = 0;
			reinterpret_cast<char *>(ei->block_map)[end] = 0;
		} else {
			inode->i_op = &ext3_slow_symlink_ops;
			ext3_choose_page_ops(inode);
		}
	} else {
		inode->i_op = &ext3_special_inode_ops;
		u32 old = le32_to_cpu(raw->i_block[0]);
		u32 dev;
		// A nonzero first slot holds the old device encoding; zero sends the reader to the newer
		// one in the second slot. ext3_do_update_inode writes the slots by the same convention.
		if (old)
			dev = MKDEV(ext3_dev_old_major(old), ext3_dev_old_minor(old));
		else {
			u32 enc = le32_to_cpu(raw->i_block[1]);
			dev = MKDEV(ext3_dev_major(enc), ext3_dev_minor(enc));
		}
		init_special_inode(inode, inode->i_mode, dev);
	}
}

// Returns a referenced inode or an ERR_PTR, never null. A new inode comes back from iget_locked
// locked, so each path after that point must end in unlock_new_inode or iget_failed, or other
// lookups of this number would wait forever.
struct inode *ext3_load_inode(struct superblock *sb, u32 ino)
{
	struct ext3_super_info *sbi = EXT3_SB(sb);
	struct ext3_inode_loc iloc = {};
	struct ext3_disk_inode *raw;
	struct ext3_inode *ei;
	long err;

	struct inode *inode = iget_locked(sb, ino);
	if (!inode)
		return static_cast<struct inode *>(ERR_PTR(-ENOMEM));
	if (!(inode->i_state & IST_NEW))
		return inode;
	ei = EXT3_I(inode);
	ei->alloc_info = nullptr;

	// Passes 0 for in_mem because the fields are about to be read from the record, so a
	// zero-filled block would be wrong here.
	err = ext3_get_inode_loc(inode, &iloc, 0);
	if (err)
		goto bad;
	raw = ext3_raw_inode(&iloc);
	{
		u32 uid = le16_to_cpu(raw->i_uid);
		u32 gid = le16_to_cpu(raw->i_gid);
		if (!ext3_test_opt(sb, EXT3_MOUNT_NO_UID32)) {
			uid |= (u32)le16_to_cpu(raw->i_uid_high) << 16;
			gid |= (u32)le16_to_cpu(raw->i_gid_high) << 16;
		}
		inode->i_mode = le16_to_cpu(raw->i_mode);
		inode->i_uid = uid;
		inode->i_gid = gid;
	}
	inode->i_nlink = le16_to_cpu(raw->i_links_count);
	inode->i_size = le32_to_cpu(raw->i_size);
	// The cast through s32 keeps times before 1970 negative: 0xffffffff loads as -1, not as a date
	// in 2106.
	inode->i_atime.tv_sec = (s32)le32_to_cpu(raw->i_atime);
	inode->i_ctime.tv_sec = (s32)le32_to_cpu(raw->i_ctime);
	inode->i_mtime.tv_sec = (s32)le32_to_cpu(raw->i_mtime);
	inode->i_atime.tv_nsec = inode->i_ctime.tv_nsec = inode->i_mtime.tv_nsec = 0;
	ei->state = 0;
	ei->dir_lookup_start = 0;
	ei->dtime = le32_to_cpu(raw->i_dtime);

	// An inode without links is loaded only during orphan processing, and then only if its mode is
	// nonzero. Otherwise it is deleted and the caller holds a stale number.
	if (inode->i_nlink == 0 && (inode->i_mode == 0 || !(sbi->s_mount_state & EXT3_ORPHAN_FS))) {
		err = -ESTALE;
		goto bad;
	}
	inode->i_blocks = le32_to_cpu(raw->i_blocks);
	ei->flags = le32_to_cpu(raw->i_flags);
	ei->xattr_block = le32_to_cpu(raw->i_file_acl);
	ei->dir_acl = 0;
	if (S_ISREG(inode->i_mode))
		inode->i_size |= (loff_t)le32_to_cpu(raw->i_dir_acl) << 32;
	else
		ei->dir_acl = le32_to_cpu(raw->i_dir_acl);
	// A size the block map cannot reach is corrupt; refuse it before any
	// page cache arithmetic trusts it.
	if (inode->i_size < 0 || inode->i_size > ext3_file_size_limit(sb->s_blocksize_bits)) {
		ext3_fs_error(sb, "ext3_load_inode", "bad i_size %lld - inode=%lu", (long long)inode->i_size,
			      (unsigned long)ino);
		err = -EIO;
		goto bad;
	}
	ei->disk_size = inode->i_size;
	inode->i_generation = le32_to_cpu(raw->i_generation);
	ei->block_group = iloc.block_group;
	// Copied without conversion, so block_map stays little-endian in memory and the write-back
	// copies it out the same way.
	for (int n = 0; n < EXT3_N_BLOCKS; n++)
		ei->block_map[n] = raw->i_block[n];
	INIT_LIST_HEAD(&ei->orphan_link);

	if (sbi->s_journal) {
		struct journal *journal = sbi->s_journal;
		tid t;
		// The record does not tell which transaction last changed it, so the newest candidate is
		// taken: running, then committing, then the last committed id. The lock keeps the
		// transaction pointers valid while their ids are read.
		spin_lock(&journal->j_state_lock);
		if (journal->j_running)
			t = journal->j_running->t_tid;
		else if (journal->j_committing)
			t = journal->j_committing->t_tid;
		else
			t = journal->j_commit_tid;
		spin_unlock(&journal->j_state_lock);
		atomic_set(&ei->sync_tid, (int)t);
		atomic_set(&ei->datasync_tid, (int)t);
	}

	ei->extra_size = 0;
	if (ino >= sbi->s_first_ino + 1 && sbi->s_inode_size > EXT3_GOOD_OLD_INODE_SIZE) {
		u32 extra = le16_to_cpu(raw->i_extra_isize);
		// Keeps the extra fields within the record: a 256-byte inode allows at most 128 extra
		// bytes.
		if (EXT3_GOOD_OLD_INODE_SIZE + extra > sbi->s_inode_size) {
			ext3_fs_error(sb, "ext3_load_inode", "bad extra_isize %u - inode=%lu", extra,
				      (unsigned long)ino);
			err = -EIO;
			goto bad;
		}
		if (extra == 0) {
			ei->extra_size = sizeof(struct ext3_disk_inode) - EXT3_GOOD_OLD_INODE_SIZE;
		} else {
			ei->extra_size = (u16)extra;
			// The magic word must lie inside the record to be read at all.
			if (EXT3_GOOD_OLD_INODE_SIZE + extra + 4 <= sbi->s_inode_size) {
				const u8 *at = reinterpret_cast<const u8 *>(raw) + EXT3_GOOD_OLD_INODE_SIZE + extra;
				__le32 magic;
				// extra comes from disk and may be unaligned, hence memcpy rather than a direct
				// load. With 256-byte records, extra 124 puts the magic in the last four bytes,
				// and 125 already fails the test above.
				memcpy(&magic, at, sizeof(magic));
				if (le32_to_cpu(magic) == EXT3_XATTR_MAGIC)
					ei->state |= EXT3_STATE_XATTR;
			}
		}
	}

	// Needs the mode, size, i_blocks, xattr_block and block_map set above, and still reads raw, so
	// the buffer is released only afterwards.
	ext3_set_ops(inode, raw);
	brelse(iloc.bh);
	ext3_flags_to_vfs(inode);
	unlock_new_inode(inode);
	return inode;

bad:
	brelse(iloc.bh);
	iget_failed(inode);
	return static_cast<struct inode *>(ERR_PTR(err));
}

// Consumes the reference of iloc->bh.
static int ext3_do_update_inode(struct journal_handle *handle, struct inode *inode, struct ext3_inode_loc *iloc)
{
	struct superblock *sb = inode->i_sb;
	struct ext3_super_info *sbi = EXT3_SB(sb);
	struct ext3_inode *ei = EXT3_I(inode);
	struct buffer_head *bh = iloc->bh;
	struct ext3_disk_inode *raw = ext3_raw_inode(iloc);
	int err = 0;

again:
	lock_buffer(bh);
	// Clears what an earlier owner of the slot left in fields not set below. The flag is dropped
	// only at the end, so a second pass through again starts from zeroes too.
	if (ei->state & EXT3_STATE_NEW)
		memset(raw, 0, sbi->s_inode_size);
	ext3_flags_from_vfs(inode);
	raw->i_mode = cpu_to_le16((u16)inode->i_mode);
	if (!ext3_test_opt(sb, EXT3_MOUNT_NO_UID32)) {
		raw->i_uid = cpu_to_le16((u16)inode->i_uid);
		raw->i_gid = cpu_to_le16((u16)inode->i_gid);
		if (!ei->dtime) {
			raw->i_uid_high = cpu_to_le16((u16)(inode->i_uid >> 16));
			raw->i_gid_high = cpu_to_le16((u16)(inode->i_gid >> 16));
		} else {
			raw->i_uid_high = 0;
			raw->i_gid_high = 0;
		}
	} else {
		// Without the high halves a large id cannot be stored, and cutting it would name another
		// user: 70000 would become 4464. The overflow id is written instead.
		raw->i_uid = cpu_to_le16((u16)(inode->i_uid < 65536 ? inode->i_uid : EXT3_OVERFLOW_ID));
		raw->i_gid = cpu_to_le16((u16)(inode->i_gid < 65536 ? inode->i_gid : EXT3_OVERFLOW_ID));
		raw->i_uid_high = 0;
		raw->i_gid_high = 0;
	}
	raw->i_links_count = cpu_to_le16((u16)inode->i_nlink);
	// Stores disk_size rather than i_size, so the size on disk follows the ext3 copy even where
	// the two differ. For 5 GiB the low word is 0x40000000 and the high word 1.
	raw->i_size = cpu_to_le32((u32)ei->disk_size);
	raw->i_atime = cpu_to_le32((u32)inode->i_atime.tv_sec);
	raw->i_ctime = cpu_to_le32((u32)inode->i_ctime.tv_sec);
	raw->i_mtime = cpu_to_le32((u32)inode->i_mtime.tv_sec);
	raw->i_blocks = cpu_to_le32((u32)inode->i_blocks);
	raw->i_dtime = cpu_to_le32(ei->dtime);
	raw->i_flags = cpu_to_le32(ei->flags);
	raw->i_file_acl = cpu_to_le32(ei->xattr_block);
	if (!S_ISREG(inode->i_mode)) {
		raw->i_dir_acl = cpu_to_le32(ei->dir_acl);
	} else {
		raw->i_dir_acl = cpu_to_le32((u32)((u64)ei->disk_size >> 32));
		struct ext3_disk_super *es = sbi->s_es;
		if (ei->disk_size > 0x7fffffffLL &&
		    (!ext3_has_ro_compat(es, EXT3_FEATURE_RO_COMPAT_LARGE_FILE) ||
		     le32_to_cpu(es->s_rev_level) == EXT3_GOOD_OLD_REV)) {
			// The superblock buffer is taken without the inode block's lock.
			unlock_buffer(bh);
			err = ext3_journal_get_write_access(handle, sbi->s_sbh);
			if (err)
				goto out_brelse;
			ext3_update_dynamic_rev(sb);
			ext3_set_ro_compat(es, EXT3_FEATURE_RO_COMPAT_LARGE_FILE);
			handle->h_sync = 1;
			err = ext3_journal_dirty_metadata(handle, sbi->s_sbh);
			// The lock was dropped, so the record is filled again from the start. The second pass
			// relies on the feature bit and revision just set to skip this branch, and err keeps
			// any failure from the superblock.
			goto again;
		}
	}
	raw->i_generation = cpu_to_le32(inode->i_generation);
	if (S_ISCHR(inode->i_mode) || S_ISBLK(inode->i_mode)) {
		u32 major = MAJOR(inode->i_rdev), minor = MINOR(inode->i_rdev);
		if (ext3_dev_old_fits(major, minor)) {
			raw->i_block[0] = cpu_to_le32(ext3_dev_old_encode(major, minor));
			raw->i_block[1] = 0;
		} else {
			raw->i_block[0] = 0;
			raw->i_block[1] = cpu_to_le32(ext3_dev_encode(major, minor));
			raw->i_block[2] = 0;
		}
	} else {
		for (int n = 0; n < EXT3_N_BLOCKS; n++)
			raw->i_block[n] = ei->block_map[n];
	}
	if (ei->extra_size && sbi->s_inode_size > EXT3_GOOD_OLD_INODE_SIZE)
		raw->i_extra_isize = cpu_to_le16(ei->extra_size);
	unlock_buffer(bh);

	{
		int rc = ext3_journal_dirty_metadata(handle, bh);
		// An earlier superblock error takes precedence, but the inode block is still handed to the
		// journal.
		if (!err)
			err = rc;
	}
	ei->state &= ~EXT3_STATE_NEW;
	if (handle->h_transaction)
		atomic_set(&ei->sync_tid, (int)handle->h_transaction->t_tid);
out_brelse:
	brelse(bh);
	if (err)
		ext3_report_std_error(sb, "ext3_do_update_inode", err);
	return err;
}

// On success the caller owns the reference in iloc->bh and passes it on to ext3_log_inode_at. With
// no handle it returns 0 and leaves iloc untouched, so callers must test the handle before using
// iloc.
int ext3_reserve_inode_write(struct journal_handle *handle, struct inode *inode, struct ext3_inode_loc *iloc)
{
	if (!handle)
		return 0;
	int err = ext3_get_inode_loc_plain(inode, iloc);
	if (!err) {
		err = ext3_journal_get_write_access(handle, iloc->bh);
		if (err) {
			brelse(iloc->bh);
			iloc->bh = nullptr;
		}
	}
	if (err)
		ext3_report_std_error(inode->i_sb, "ext3_reserve_inode_write", err);
	return err;
}

int ext3_log_inode_at(struct journal_handle *handle, struct inode *inode, struct ext3_inode_loc *iloc)
{
	// ext3_do_update_inode drops one reference; this one keeps the buffer pinned until it returns.
	// The put_bh then drops the second, so on balance the caller's reference is consumed, on
	// failure as well.
	get_bh(iloc->bh);
	int err = ext3_do_update_inode(handle, inode, iloc);
	put_bh(iloc->bh);
	return err;
}

// Finds, reserves and writes the record in one step. Without a handle nothing is written and the
// result is 0.
int ext3_log_inode(struct journal_handle *handle, struct inode *inode)
{
	struct ext3_inode_loc iloc = {};
	int err = ext3_reserve_inode_write(handle, inode, &iloc);
	if (!err && handle)
		err = ext3_log_inode_at(handle, inode, &iloc);
	return err;
}

}
