// Until the rest of the driver is linked in.
#include <cstring>
#include <cstdarg>
#include <cstdlib>
#include "kheaders_prep.h"
#include "../../fs/ext3/ext3.h"
#include <orvane/jbd.h>
#include <orvane/mbcache.h>
#include <orvane/slab.h>
#include <orvane/printk.h>
#include <orvane/stat.h>
#include <orvane/writeback.h>
#include <orvane/err.h>
#include <orvane/errno.h>

extern "C" {

// Starts out null, which Ext3Fs::open() takes as the sign to set the cache up.
struct mb_cache *ext3_xattr_cache;

static void report(const char *kind, struct superblock *sb, const char *function, const char *fmt, va_list ap)
{
	char msg[256];
	// A message longer than the buffer is cut short but still terminated. The callers start and
	// end the argument list.
	vsnprintf(msg, sizeof(msg), fmt, ap);
	printk(KERN_CRIT "EXT3-fs %s (device %s): %s: %s\n", kind, sb->s_id, function, msg);
}

// Only logs: the error policy in s_mount_opt is not consulted and the caller carries on.
void ext3_fs_error(struct superblock *sb, const char *function, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	report("error", sb, function, fmt, ap);
	va_end(ap);
}

void ext3_fs_warning(struct superblock *sb, const char *function, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	report("warning", sb, function, fmt, ap);
	va_end(ap);
}

void ext3_report_std_error(struct superblock *sb, const char *function, int errno_)
{
	printk(KERN_CRIT "EXT3-fs error (device %s) in %s: error %d\n", sb->s_id, function, errno_);
}

// A mount without a journal device behind it: the handle only counts its
// credits, and the buffers go out through the cache.
struct journal_handle *ext3_journal_start_sb(struct superblock *, int nblocks)
{
	auto *h = static_cast<struct journal_handle *>(kzalloc(sizeof(struct journal_handle), GFP_NOFS));
	// Failure travels as an error pointer, so callers test with IS_ERR() and not for null.
	if (!h)
		return static_cast<struct journal_handle *>(ERR_PTR(-ENOMEM));
	h->h_credits = nblocks;
	h->h_ref = 1;
	return h;
}

int ext3_journal_stop_report(const char *, struct journal_handle *handle)
{
	// An error noted in the handle surfaces here, and has to be read before the handle is freed.
	int err = handle->h_err;
	kfree(handle);
	return err;
}

// No transaction claims the buffer, so there is nothing to wait for or copy and access is granted
// at once.
int __ext3_journal_get_undo_access(const char *, struct journal_handle *, struct buffer_head *) { return 0; }
int __ext3_journal_get_write_access(const char *, struct journal_handle *, struct buffer_head *) { return 0; }
int __ext3_journal_get_create_access(const char *, struct journal_handle *, struct buffer_head *) { return 0; }

int __ext3_journal_dirty_metadata(const char *, struct journal_handle *, struct buffer_head *bh)
{
	// The buffer reaches the disk whenever the cache writes it back, with no ordering against
	// other buffers.
	mark_buffer_dirty(bh);
	return 0;
}

int ext3_forget(struct journal_handle *, int, struct inode *, struct buffer_head *bh, u32)
{
	// Consumes the caller's reference. Clearing the dirty bit first keeps the stale contents of a
	// freed block from being written over whatever uses it next. A null buffer is accepted.
	if (bh) {
		clear_buffer_dirty(bh);
		brelse(bh);
	}
	return 0;
}

int ext3_retry_after_nospc(struct superblock *, int *)
{
	// Zero means do not try again, so a full volume is reported at the first -ENOSPC.
	return 0;
}

// ---- inode records ----

int ext3_get_inode_loc(struct inode *inode, struct ext3_inode_loc *iloc, int)
{
	struct superblock *sb = inode->i_sb;
	struct ext3_super_info *sbi = EXT3_SB(sb);
	u32 ino = (u32)inode->i_ino;
	u32 group = (ino - 1) / sbi->s_inodes_per_group;
	// Inode 0 does not exist, and ino - 1 would wrap around for it; numbers past the last group
	// are refused as well.
	if (!ino || group >= sbi->s_groups_count)
		return -EIO;
	u32 index = (ino - 1) % sbi->s_inodes_per_group;
	auto *gd = reinterpret_cast<struct ext3_disk_group_desc *>(sbi->s_group_desc[group / sbi->s_desc_per_block]->b_data) +
		   group % sbi->s_desc_per_block;
	// With 1024-byte blocks and 256-byte records there are 4 to a block, so inode 12, index 11, is
	// in the table's third block at offset 768.
	u32 block = le32_to_cpu(gd->bg_inode_table) + index / sbi->s_inodes_per_block;
	// On success the caller owns this buffer reference and must release it.
	iloc->bh = sb_bread(sb, block);
	if (!iloc->bh)
		return -EIO;
	iloc->offset = (index % sbi->s_inodes_per_block) * sbi->s_inode_size;
	iloc->block_group = group;
	return 0;
}

int ext3_reserve_inode_write(struct journal_handle *, struct inode *inode, struct ext3_inode_loc *iloc)
{
	// The buffer reference passes to the caller, who normally hands it on to ext3_log_inode_at()
	// to be dropped.
	return ext3_get_inode_loc(inode, iloc, 0);
}

int ext3_log_inode_at(struct journal_handle *, struct inode *inode, struct ext3_inode_loc *iloc)
{
	struct ext3_inode *ei = EXT3_I(inode);
	struct ext3_disk_inode *raw = ext3_raw_inode(iloc);
	// Only the block count, change time, attribute block, block map and extra size are stored;
	// mode, size and link count on disk stay as they were.
	raw->i_blocks = cpu_to_le32((u32)inode->i_blocks);
	raw->i_ctime = cpu_to_le32((u32)inode->i_ctime.tv_sec);
	raw->i_file_acl = cpu_to_le32(ei->xattr_block);
	memcpy(raw->i_block, ei->block_map, sizeof(raw->i_block));
	// The field lies just past the first 128 bytes. In a volume with 128-byte records, storing it
	// would overwrite the start of the next inode.
	if (EXT3_SB(inode->i_sb)->s_inode_size > EXT3_GOOD_OLD_INODE_SIZE)
		raw->i_extra_isize = cpu_to_le16(ei->extra_size);
	mark_buffer_dirty(iloc->bh);
	// Uses up the reference taken by ext3_reserve_inode_write(); clearing the pointer stops a
	// second release.
	brelse(iloc->bh);
	iloc->bh = nullptr;
	return 0;
}

struct inode *ext3_load_inode(struct superblock *sb, u32 ino)
{
	// Each call builds a separate record and looks for no earlier one, so two loads of the same
	// number do not see each other's changes in memory.
	auto *ei = static_cast<struct ext3_inode *>(calloc(1, sizeof(struct ext3_inode)));
	struct inode *inode = &ei->vfs_inode;
	inode->i_sb = sb;
	inode->i_ino = ino;
	atomic_set(&inode->i_count, 1);
	spin_lock_init(&inode->i_lock);
	INIT_HLIST_NODE(&inode->i_hash);
	init_anon_rwsem(&ei->xattr_sem);
	mutex_init(&ei->truncate_mutex, "truncate_mutex");
	struct ext3_inode_loc iloc;
	int err = ext3_get_inode_loc(inode, &iloc, 0);
	if (err) {
		free(ei);
		return static_cast<struct inode *>(ERR_PTR(err));
	}
	struct ext3_disk_inode *raw = ext3_raw_inode(&iloc);
	inode->i_mode = le16_to_cpu(raw->i_mode);
	inode->i_nlink = le16_to_cpu(raw->i_links_count);
	inode->i_blocks = le32_to_cpu(raw->i_blocks);
	inode->i_ctime.tv_sec = le32_to_cpu(raw->i_ctime);
	memcpy(ei->block_map, raw->i_block, sizeof(ei->block_map));
	ei->xattr_block = le32_to_cpu(raw->i_file_acl);
	ei->block_group = iloc.block_group;
	u32 isz = EXT3_SB(sb)->s_inode_size;
	if (isz > EXT3_GOOD_OLD_INODE_SIZE) {
		ei->extra_size = le16_to_cpu(raw->i_extra_isize);
		// The magic must fit behind the extra fields. In a 256-byte record an extra size of 28
		// puts it at byte 156 and 124 still just fits, while 128 leaves no room and the record
		// counts as having no attributes inside.
		if (EXT3_GOOD_OLD_INODE_SIZE + ei->extra_size + 4u <= isz) {
			__le32 magic;
			// Copied out because the position depends on a size read from disk and need not be
			// aligned.
			memcpy(&magic, reinterpret_cast<char *>(raw) + EXT3_GOOD_OLD_INODE_SIZE + ei->extra_size, 4);
			if (magic == cpu_to_le32(EXT3_XATTR_MAGIC))
				ei->state |= EXT3_STATE_XATTR;
		}
	}
	// raw points into this buffer, so it is released only after the last read.
	brelse(iloc.bh);
	return inode;
}

// ---- groups and blocks ----

int ext3_group_has_super(struct superblock *sb, u32 group)
{
	// Groups 0 and 1 hold a superblock in either layout; without the sparse feature every group
	// does.
	if (group <= 1 || !ext3_has_ro_compat(EXT3_SB(sb)->s_es, EXT3_FEATURE_RO_COMPAT_SPARSE_SUPER))
		return 1;
	if (!(group & 1))
		return 0;
	// Odd groups qualify as powers of 3, 5 or 7. Group 9 divides down to 1 and has a copy; 15
	// stops at 5, then at 3, and has none.
	for (u32 base : {3u, 5u, 7u}) {
		u32 n = group;
		while (n % base == 0)
			n /= base;
		if (n == 1)
			return 1;
	}
	return 0;
}

u32 ext3_group_desc_blocks(struct superblock *sb, u32 group)
{
	// Descriptor copies go with the superblock copies, so a group without the one has none of the
	// other.
	return ext3_group_has_super(sb, group) ? EXT3_SB(sb)->s_gdb_count : 0;
}

static struct ext3_disk_group_desc *desc_of(struct superblock *sb, u32 group, struct buffer_head **bh)
{
	struct ext3_super_info *sbi = EXT3_SB(sb);
	*bh = sbi->s_group_desc[group / sbi->s_desc_per_block];
	// Both results borrow the buffer that sbi holds, so callers must not release it.
	return reinterpret_cast<struct ext3_disk_group_desc *>((*bh)->b_data) + group % sbi->s_desc_per_block;
}

// Flips count bits of the block bitmap from block on; the change in free blocks.
static long flip_blocks(struct superblock *sb, u32 block, u32 count, bool set)
{
	struct ext3_super_info *sbi = EXT3_SB(sb);
	long changed = 0;
	for (u32 b = block; b < block + count; b++) {
		// Bit 0 of the first bitmap is the first data block. If that is block 1 and a group has
		// 8192 blocks, block 8193 is bit 0 of group 1.
		u32 rel = b - le32_to_cpu(sbi->s_es->s_first_data_block);
		u32 group = rel / sbi->s_blocks_per_group, bit = rel % sbi->s_blocks_per_group;
		struct buffer_head *gbh;
		struct ext3_disk_group_desc *gd = desc_of(sb, group, &gbh);
		struct buffer_head *bh = sb_bread(sb, le32_to_cpu(gd->bg_block_bitmap));
		if (!bh)
			continue;
		u8 *byte = reinterpret_cast<u8 *>(bh->b_data) + bit / 8;
		u8 mask = (u8)(1u << (bit % 8));
		// Only a bit that really changes moves the counters, so freeing a free block or taking a
		// used one leaves the group and volume totals alone.
		if (((*byte & mask) != 0) != set) {
			*byte = (u8)(set ? *byte | mask : *byte & ~mask);
			int d = set ? -1 : 1;
			gd->bg_free_blocks_count = cpu_to_le16((u16)(le16_to_cpu(gd->bg_free_blocks_count) + d));
			sbi->s_freeblocks_counter += d;
			changed += d;
			mark_buffer_dirty(bh);
			mark_buffer_dirty(gbh);
		}
		brelse(bh);
	}
	// Negative when blocks were taken, positive when they were freed.
	return changed;
}

u32 ext3_new_one_block(struct journal_handle *, struct inode *inode, u32 goal, int *errp)
{
	struct superblock *sb = inode->i_sb;
	struct ext3_super_info *sbi = EXT3_SB(sb);
	u32 first = le32_to_cpu(sbi->s_es->s_first_data_block), total = le32_to_cpu(sbi->s_es->s_blocks_count);
	for (u32 n = 0; n < total - first; n++) {
		// Tries every block once, from the goal to the end and then round from the start: with
		// first 1, total 8192 and goal 8190 the order is 8190, 8191, 1, 2.
		u32 b = first + (goal - first + n) % (total - first);
		// Testing and claiming are one step: the result is -1 if the block was free and is now
		// taken, 0 if it was in use.
		if (flip_blocks(sb, b, 1, true)) {
			inode_add_bytes(inode, sb->s_blocksize);
			mark_inode_dirty(inode);
			*errp = 0;
			return b;
		}
	}
	*errp = -ENOSPC;
	// Block 0 is never handed out as data, so callers can take it as failure and find the reason
	// in *errp.
	return 0;
}

void ext3_free_blocks(struct journal_handle *, struct inode *inode, u32 block, u32 count)
{
	// The inode is credited only for bits that were cleared: if one of three blocks was already
	// free, it gets back two blocks' worth of bytes.
	long freed = flip_blocks(inode->i_sb, block, count, false);
	inode_sub_bytes(inode, (loff_t)freed * inode->i_sb->s_blocksize);
	mark_inode_dirty(inode);
}

// For blocks charged to no inode: the count goes back through *freed and no byte count is
// adjusted.
void ext3_free_blocks_sb(struct journal_handle *, struct superblock *sb, u32 block, u32 count, u32 *freed)
{
	*freed = (u32)flip_blocks(sb, block, count, false);
}

}
