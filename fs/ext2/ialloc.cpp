// fs/ext2/ialloc.cpp: inode bitmaps, the choice of a group for a new inode,
// inode allocation and freeing.
#include "ext2.h"
#include <orvane/string.h>
#include <orvane/backing-dev.h>
#include <orvane/cred.h>
#include <orvane/sched.h>
#include <orvane/random.h>
#include <orvane/time.h>
#include <orvane/printk.h>
#include <orvane/err.h>
#include <orvane/errno.h>

extern "C" {

// Hands out and takes back inode numbers. For a new inode a group is chosen by one of three
// policies, a bit is claimed in that group's bitmap, and the group and volume counters are
// adjusted before the in-memory inode is filled in. Freeing runs the other way: the bit is cleared
// first, and the counters change only if it was really set. Bitmap bits and descriptor counts
// change under the lock from sb_bgl_lock, while the group searches read the counts without it, so
// a chosen group is only a hint.
u32 ext2_fsuid(void) { return current->cred ? current->cred->fsuid : 0; }
u32 ext2_fsgid(void) { return current->cred ? current->cred->fsgid : 0; }

// The index passed is always 0, so callers here share one lock whatever group they touch.
static spinlock_t *sb_bgl_lock(struct ext2_super_info *sbi) { return bgl_lock_ptr(sbi->s_blockgroup_lock, 0); }

// Returns a buffer the caller must release with brelse, or nullptr when the descriptor or the
// block can't be had.
struct buffer_head *ext2_load_inode_bitmap(struct superblock *sb, u32 block_group)
{
	struct ext3_disk_group_desc *desc = ext2_get_group_desc(sb, block_group, nullptr);
	if (!desc)
		return nullptr;
	return sb_bread(sb, le32_to_cpu(desc->bg_inode_bitmap));
}

// Counterpart of the counter updates in ext2_new_inode. Call it only after the inode's bitmap bit
// has gone from set to clear, or the free count drifts from the bitmap.
static void ext2_release_inode(struct superblock *sb, u32 group, int dir)
{
	struct buffer_head *bh;
	struct ext3_disk_group_desc *desc = ext2_get_group_desc(sb, group, &bh);
	struct ext2_super_info *sbi = EXT2_SB(sb);
	if (!desc) {
		ext2_fs_error(sb, "ext2_release_inode", "can't get descriptor for group %d", (int)group);
		return;
	}
	spin_lock(sb_bgl_lock(sbi));
	desc->bg_free_inodes_count = cpu_to_le16((u16)(le16_to_cpu(desc->bg_free_inodes_count) + 1));
	if (dir)
		desc->bg_used_dirs_count = cpu_to_le16((u16)(le16_to_cpu(desc->bg_used_dirs_count) - 1));
	spin_unlock(sb_bgl_lock(sbi));
	sbi->s_freeinodes_counter++;
	if (dir)
		sbi->s_dirs_counter--;
	sb->s_dirt = 1;
	// The descriptor buffer is borrowed from ext2_get_group_desc: it is marked dirty but not
	// released here.
	mark_buffer_dirty(bh);
}

void ext2_free_inode(struct inode *inode)
{
	struct superblock *sb = inode->i_sb;
	struct ext2_super_info *sbi = EXT2_SB(sb);
	// Number and mode are copied before clear_inode, because everything below works from these
	// copies.
	u32 ino = inode->i_ino;
	int is_directory = S_ISDIR(inode->i_mode);
	struct buffer_head *bitmap_bh;

	clear_inode(inode);
	if (ino < sbi->s_first_ino || ino > sbi->s_inodes_count) {
		ext2_fs_error(sb, "ext2_free_inode", "reserved or nonexistent inode %lu", (unsigned long)ino);
		return;
	}
	// Inode numbers start at 1, hence the minus one. With 8192 inodes per group, inode 16396 is
	// bit 11 of group 2.
	u32 block_group = (ino - 1) / sbi->s_inodes_per_group;
	u32 bit = (ino - 1) % sbi->s_inodes_per_group;
	bitmap_bh = ext2_load_inode_bitmap(sb, block_group);
	if (!bitmap_bh)
		return;
	// The atomic clear reports the old bit. If it was already clear, the counters are left alone,
	// so freeing a number twice can't raise the free count twice.
	if (!ext2_clear_bit_atomic(sb_bgl_lock(sbi), bit, bitmap_bh->b_data))
		ext2_fs_error(sb, "ext2_free_inode", "bit already cleared for inode %lu", (unsigned long)ino);
	else
		ext2_release_inode(sb, block_group, is_directory);
	mark_buffer_dirty(bitmap_bh);
	if (sb->s_flags & MS_SYNCHRONOUS)
		sync_dirty_buffer(bitmap_bh);
	brelse(bitmap_bh);
}

// Starts reading the inode-table block of a new inode unless the device is busy.
static void ext2_preread_inode(struct inode *inode)
{
	struct backing_dev_info *bdi = inode->i_sb->s_bdi;
	if (bdi_read_congested(bdi) || bdi_write_congested(bdi))
		return;
	struct ext2_super_info *sbi = EXT2_SB(inode->i_sb);
	u32 block_group = (inode->i_ino - 1) / sbi->s_inodes_per_group;
	struct ext3_disk_group_desc *gdp = ext2_get_group_desc(inode->i_sb, block_group, nullptr);
	if (!gdp)
		return;
	u32 offset = ((inode->i_ino - 1) % sbi->s_inodes_per_group) * sbi->s_inode_size;
	// The byte offset into the table is turned into whole blocks. With 128-byte records and
	// 1024-byte blocks, index 9 starts at byte 1152, which is in the table's second block.
	u32 block = le32_to_cpu(gdp->bg_inode_table) + (offset >> inode->i_sb->s_blocksize_bits);
	__breadahead(inode->i_sb->s_bdev, block, inode->i_sb->s_blocksize);
}

// Among groups with at least the average number of free inodes, takes the one with the most free
// blocks. With free inodes of 10, 50, 40 and 60 the average is 40, so group 0 drops out and free
// blocks decide between the rest. The parent plays no part.
static int ext2_group_for_dir_old(struct superblock *sb, struct inode *parent)
{
	u32 ngroups = EXT2_SB(sb)->s_groups_count;
	u32 avefreei = ext2_total_free_inodes(sb) / ngroups;
	struct ext3_disk_group_desc *best_desc = nullptr;
	int best_group = -1;

	for (u32 group = 0; group < ngroups; group++) {
		struct ext3_disk_group_desc *desc = ext2_get_group_desc(sb, group, nullptr);
		if (!desc || !desc->bg_free_inodes_count)
			continue;
		if (le16_to_cpu(desc->bg_free_inodes_count) < avefreei)
			continue;
		if (!best_desc ||
		    le16_to_cpu(desc->bg_free_blocks_count) > le16_to_cpu(best_desc->bg_free_blocks_count)) {
			best_group = (int)group;
			best_desc = desc;
		}
	}
	return best_group;
}

// Top-level directories are scattered over the volume, while deeper ones stay near their parent
// unless that group is too full or has taken too many directories lately. Returns -1 only when no
// readable group shows a free inode.
static int ext2_group_for_dir_spread(struct superblock *sb, struct inode *parent)
{
	struct ext2_super_info *sbi = EXT2_SB(sb);
	u32 parent_group = EXT2_I(parent)->i_block_group;
	u32 ngroups = sbi->s_groups_count;
	u32 inodes_per_group = sbi->s_inodes_per_group;
	u32 freei = (u32)sbi->s_freeinodes_counter;
	u32 avefreei = freei / ngroups;
	u32 free_blocks = (u32)sbi->s_freeblocks_counter;
	u32 avefreeb = free_blocks / ngroups;
	u32 ndirs = (u32)sbi->s_dirs_counter;
	u32 group;
	struct ext3_disk_group_desc *desc;

	if (parent == sb->s_root->d_inode || (EXT2_I(parent)->i_flags & EXT3_TOPDIR_FL)) {
		struct ext3_disk_group_desc *best_desc = nullptr;
		int best_ndir = (int)inodes_per_group;
		int best_group = -1;
		// A random starting group keeps ties from always going to the lowest group, since the
		// strict comparison on best_ndir lets the first of equals win.
		get_random_bytes(&group, sizeof(group));
		parent_group = group % ngroups;
		for (u32 i = 0; i < ngroups; i++) {
			group = (parent_group + i) % ngroups;
			desc = ext2_get_group_desc(sb, group, nullptr);
			if (!desc || !desc->bg_free_inodes_count)
				continue;
			if (le16_to_cpu(desc->bg_used_dirs_count) >= best_ndir)
				continue;
			if (le16_to_cpu(desc->bg_free_inodes_count) < avefreei)
				continue;
			if (le16_to_cpu(desc->bg_free_blocks_count) < avefreeb)
				continue;
			best_group = (int)group;
			best_ndir = le16_to_cpu(desc->bg_used_dirs_count);
			best_desc = desc;
		}
		if (best_group >= 0) {
			(void)best_desc;
			return best_group;
		}
		goto fallback;
	}
	{
		// Guards the division below on a volume whose directory count is zero.
		if (ndirs == 0)
			ndirs = 1;
		u32 blocks_per_dir = (sbi->s_blocks_count - free_blocks) / ndirs;
		// Allows the average number of directories plus a sixteenth of the group's inodes: 100
		// directories in 10 groups of 8192 inodes gives 10 + 512 = 522.
		u32 max_dirs = ndirs / ngroups + inodes_per_group / 16;
		// Signed on purpose: an average of 1000 with 8192 inodes per group gives -1048, which
		// simply turns the test off. Unsigned arithmetic would wrap and refuse every group.
		int min_inodes = (int)avefreei - (int)inodes_per_group / 4;
		int min_blocks = (int)avefreeb - (int)sbi->s_blocks_per_group / 4;
		// Limits how many directories a group may gain without files to balance them. With 32768
		// blocks per group and small directories this is 32768 / 256 = 128; with only 2048 inodes
		// per group the next test lowers it to 32.
		u32 max_debt = sbi->s_blocks_per_group / (blocks_per_dir > 256 ? blocks_per_dir : 256);
		if (max_debt * 64 > inodes_per_group)
			max_debt = inodes_per_group / 64;
		if (max_debt > 255)
			max_debt = 255;
		// A limit of zero would refuse every group, because the test below is >=.
		if (max_debt == 0)
			max_debt = 1;
		for (u32 i = 0; i < ngroups; i++) {
			group = (parent_group + i) % ngroups;
			desc = ext2_get_group_desc(sb, group, nullptr);
			if (!desc || !desc->bg_free_inodes_count)
				continue;
			if (sbi->s_debts[group] >= max_debt)
				continue;
			if (le16_to_cpu(desc->bg_used_dirs_count) >= max_dirs)
				continue;
			if ((int)le16_to_cpu(desc->bg_free_inodes_count) < min_inodes)
				continue;
			if ((int)le16_to_cpu(desc->bg_free_blocks_count) < min_blocks)
				continue;
			return (int)group;
		}
	}
fallback:
	// Takes the first group with an average share of free inodes. If there is none, avefreei
	// becomes 0 and a second pass accepts any group with a free inode; the zero also stops a third
	// pass.
	for (u32 i = 0; i < ngroups; i++) {
		group = (parent_group + i) % ngroups;
		desc = ext2_get_group_desc(sb, group, nullptr);
		if (!desc || !desc->bg_free_inodes_count)
			continue;
		if (le16_to_cpu(desc->bg_free_inodes_count) >= avefreei)
			return (int)group;
	}
	if (avefreei) {
		avefreei = 0;
		goto fallback;
	}
	return -1;
}

// Tries the parent's group, then a few hashed groups, then every group in turn. The first two
// stages want free blocks as well as a free inode; the last settles for an inode.
static int ext2_group_for_file(struct superblock *sb, struct inode *parent)
{
	u32 parent_group = EXT2_I(parent)->i_block_group;
	u32 ngroups = EXT2_SB(sb)->s_groups_count;
	struct ext3_disk_group_desc *desc;
	u32 group;

	group = parent_group;
	desc = ext2_get_group_desc(sb, group, nullptr);
	if (desc && le16_to_cpu(desc->bg_free_inodes_count) && le16_to_cpu(desc->bg_free_blocks_count))
		return (int)group;

	// Adding the parent's inode number makes directories of one group overflow to different
	// places. With 10 groups, parent group 3 and parent inode 12, the start is 5 and the probes
	// are 6, 8, 2 and 0.
	group = (group + parent->i_ino) % ngroups;
	for (u32 i = 1; i < ngroups; i <<= 1) {
		group += i;
		// One subtraction is enough, since both group and i were below ngroups.
		if (group >= ngroups)
			group -= ngroups;
		desc = ext2_get_group_desc(sb, group, nullptr);
		if (desc && le16_to_cpu(desc->bg_free_inodes_count) && le16_to_cpu(desc->bg_free_blocks_count))
			return (int)group;
	}
	group = parent_group;
	for (u32 i = 0; i < ngroups; i++) {
		if (++group >= ngroups)
			group = 0;
		desc = ext2_get_group_desc(sb, group, nullptr);
		if (desc && le16_to_cpu(desc->bg_free_inodes_count))
			return (int)group;
	}
	return -1;
}

// Returns a locked new inode that is already marked dirty, or an ERR_PTR value. The caller still
// has to link it into a directory and unlock it.
struct inode *ext2_new_inode(struct inode *dir, int mode)
{
	struct superblock *sb = dir->i_sb;
	struct buffer_head *bitmap_bh = nullptr;
	struct buffer_head *bh2;
	int group;
	u32 i;
	u32 ino = 0;
	struct inode *inode;
	struct ext3_disk_group_desc *gdp;
	struct ext2_inode *ei;
	struct ext2_super_info *sbi = EXT2_SB(sb);
	int err;

	inode = new_inode(sb);
	if (!inode)
		return (struct inode *)ERR_PTR(-ENOMEM);
	ei = EXT2_I(inode);

	if (S_ISDIR(mode)) {
		if (test_opt(sb, EXT2_MOUNT_OLDALLOC))
			group = ext2_group_for_dir_old(sb, dir);
		else
			group = ext2_group_for_dir_spread(sb, dir);
	} else
		group = ext2_group_for_file(sb, dir);
	if (group == -1) {
		err = -ENOSPC;
		goto fail;
	}

	// Visits each group at most once, starting from the chosen one, because others may have used
	// up its inodes since the search.
	for (i = 0; i < sbi->s_groups_count; i++) {
		gdp = ext2_get_group_desc(sb, (u32)group, &bh2);
		brelse(bitmap_bh);
		bitmap_bh = ext2_load_inode_bitmap(sb, (u32)group);
		if (!bitmap_bh) {
			err = -EIO;
			goto fail;
		}
		ino = 0;
	repeat_in_this_group:
		ino = ext2_find_next_zero_bit(bitmap_bh->b_data, sbi->s_inodes_per_group, ino);
		if (ino >= sbi->s_inodes_per_group) {
			if (++group == (int)sbi->s_groups_count)
				group = 0;
			continue;
		}
		// Finding a zero bit claims nothing. If another task set it first, the old value comes
		// back non-zero and the search resumes at the following bit.
		if (ext2_set_bit_atomic(sb_bgl_lock(sbi), ino, bitmap_bh->b_data)) {
			if (++ino >= sbi->s_inodes_per_group) {
				if (++group == (int)sbi->s_groups_count)
					group = 0;
				continue;
			}
			goto repeat_in_this_group;
		}
		goto got;
	}
	brelse(bitmap_bh);
	err = -ENOSPC;
	goto fail;
got:
	mark_buffer_dirty(bitmap_bh);
	if (sb->s_flags & MS_SYNCHRONOUS)
		sync_dirty_buffer(bitmap_bh);
	brelse(bitmap_bh);

	// Turns the bit back into a number: bit 11 of group 2 with 8192 per group gives 11 + 16384 + 1
	// = 16396.
	ino += (u32)group * sbi->s_inodes_per_group + 1;
	if (ino < sbi->s_first_ino || ino > sbi->s_inodes_count) {
		ext2_fs_error(sb, "ext2_new_inode", "reserved inode or inode > inodes count - block_group = %d,inode=%lu",
			      group, (unsigned long)ino);
		err = -EIO;
		goto fail;
	}
	gdp = ext2_get_group_desc(sb, (u32)group, &bh2);
	if (!gdp) {
		err = -EIO;
		goto fail;
	}

	sbi->s_freeinodes_counter--;
	if (S_ISDIR(mode))
		sbi->s_dirs_counter++;
	spin_lock(sb_bgl_lock(sbi));
	gdp->bg_free_inodes_count = cpu_to_le16((u16)(le16_to_cpu(gdp->bg_free_inodes_count) - 1));
	if (S_ISDIR(mode)) {
		// A new directory raises the group's debt and any other inode lowers it, which is what
		// ext2_group_for_dir_spread tests against max_debt. The bounds keep the counter within 0
		// to 255.
		if (sbi->s_debts[group] < 255)
			sbi->s_debts[group]++;
		gdp->bg_used_dirs_count = cpu_to_le16((u16)(le16_to_cpu(gdp->bg_used_dirs_count) + 1));
	} else {
		if (sbi->s_debts[group])
			sbi->s_debts[group]--;
	}
	spin_unlock(sb_bgl_lock(sbi));
	sb->s_dirt = 1;
	mark_buffer_dirty(bh2);

	inode->i_uid = ext2_fsuid();
	if (test_opt(sb, EXT2_MOUNT_GRPID))
		inode->i_gid = dir->i_gid;
	else if (dir->i_mode & S_ISGID) {
		// In a set-group-ID directory, new entries take its group, and subdirectories take the bit
		// too, so the rule carries on down the tree.
		inode->i_gid = dir->i_gid;
		if (S_ISDIR(mode))
			mode |= S_ISGID;
	} else
		inode->i_gid = ext2_fsgid();
	inode->i_mode = (u16)mode;

	inode->i_ino = ino;
	inode->i_blocks = 0;
	inode->i_mtime = inode->i_atime = inode->i_ctime = current_fs_time(sb);
	// The disk record holds whole seconds only, so the memory copy is cut to match what a later
	// read would return.
	inode->i_mtime.tv_nsec = inode->i_atime.tv_nsec = inode->i_ctime.tv_nsec = 0;
	memset(ei->i_data, 0, sizeof(ei->i_data));
	// Inherited flags are trimmed by type: a regular file loses the directory-sync flag, and
	// anything but a file or directory keeps only nodump and noatime.
	ei->i_flags = EXT2_I(dir)->i_flags & EXT3_FL_INHERITED;
	if (S_ISREG(mode))
		ei->i_flags &= ~EXT3_DIRSYNC_FL;
	else if (!S_ISDIR(mode))
		ei->i_flags &= (EXT3_NODUMP_FL | EXT3_NOATIME_FL);
	ei->i_faddr = 0;
	ei->i_frag_no = 0;
	ei->i_frag_size = 0;
	ei->i_file_acl = 0;
	ei->i_dir_acl = 0;
	ei->i_dtime = 0;
	ei->i_block_alloc_info = nullptr;
	ei->i_block_group = (u32)group;
	ei->i_dir_start_lookup = 0;
	// Makes the first ext2_write_inode_raw zero the whole record, so nothing of the slot's last
	// user survives.
	ei->i_state = EXT2_STATE_NEW;
	ext2_set_vfs_flags(inode);
	spin_lock(&sbi->s_next_gen_lock);
	inode->i_generation = sbi->s_next_generation++;
	spin_unlock(&sbi->s_next_gen_lock);
	if (insert_inode_locked(inode) < 0) {
		inode->i_nlink = 0;
		unlock_new_inode(inode);
		iput(inode);
		return (struct inode *)ERR_PTR(-EINVAL);
	}
	mark_inode_dirty(inode);
	ext2_preread_inode(inode);
	return inode;

fail:
	make_bad_inode(inode);
	iput(inode);
	return (struct inode *)ERR_PTR(err);
}
}
