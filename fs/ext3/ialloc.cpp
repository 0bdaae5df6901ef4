// fs/ext3/ialloc.cpp: inode bitmaps, the choice of a group for a new inode,
// inode allocation and freeing under the journal, orphan entries.
#include "ext3.h"
#include <orvane/jbd.h>
#include <orvane/string.h>
#include <orvane/cred.h>
#include <orvane/sched.h>
#include <orvane/random.h>
#include <orvane/time.h>
#include <orvane/stat.h>
#include <orvane/writeback.h>
#include <orvane/printk.h>
#include <orvane/err.h>
#include <orvane/errno.h>

extern "C" {

// Picks a group for a new inode, claims a bit in that group's bitmap, fills the in-memory inode
// and logs its record, and gives the number back on deletion. ext3_new_inode asks one of three
// finders for a starting group; their answer is a hint read from descriptor counts without a lock,
// and the bitmap settles it. Bitmap, group descriptor and filesystem counters record the same
// fact, so allocation and freeing change them in that order under the caller's journal handle.
// Every journaled buffer gets write access before its change and the dirty call after it.
// ext3_orphan_get checks the same bitmap before it loads a recorded orphan.
static u32 ext3_fsuid(void) { return current->cred ? current->cred->fsuid : 0; }
static u32 ext3_fsgid(void) { return current->cred ? current->cred->fsgid : 0; }

// Returns a referenced buffer that the caller must brelse, or null. The descriptor is checked
// before its block number is used, so a damaged one does not send the read to an arbitrary block.
struct buffer_head *read_inode_bitmap(struct superblock *sb, u32 block_group)
{
	struct ext3_disk_group_desc *desc = ext3_get_group_desc(sb, block_group, nullptr);
	if (!desc || !ext3_group_desc_sane(sb, block_group, desc))
		return nullptr;
	struct buffer_head *bh = sb_bread(sb, le32_to_cpu(desc->bg_inode_bitmap));
	if (!bh)
		ext3_fs_error(sb, "read_inode_bitmap", "Cannot read inode bitmap - block_group = %lu, inode_bitmap = %u",
			      (unsigned long)block_group, le32_to_cpu(desc->bg_inode_bitmap));
	return bh;
}

// These three convert the little-endian 16-bit counts. Elsewhere the raw field is compared with
// zero directly, which gives the same answer in either byte order.
static u32 desc_free_inodes(const struct ext3_disk_group_desc *d) { return le16_to_cpu(d->bg_free_inodes_count); }
static u32 desc_free_blocks(const struct ext3_disk_group_desc *d) { return le16_to_cpu(d->bg_free_blocks_count); }
static u32 desc_dirs(const struct ext3_disk_group_desc *d) { return le16_to_cpu(d->bg_used_dirs_count); }

// The choice made under the OLDALLOC mount option: among groups with at least the average number
// of free inodes, the one with the most free blocks. With 1000 free inodes in 10 groups the
// average is 100, so a group with 99 is passed over. Returns -1 when no group qualifies.
static int find_group_dir(struct superblock *sb, struct inode *parent)
{
	u32 ngroups = EXT3_SB(sb)->s_groups_count;
	u32 avefreei = (u32)(EXT3_SB(sb)->s_freeinodes_counter / ngroups);
	struct ext3_disk_group_desc *best_desc = nullptr;
	int best_group = -1;

	for (u32 group = 0; group < ngroups; group++) {
		struct ext3_disk_group_desc *desc = ext3_get_group_desc(sb, group, nullptr);
		if (!desc || !desc->bg_free_inodes_count || desc_free_inodes(desc) < avefreei)
			continue;
		// The comparison is strict, so on a tie the lower-numbered group stays.
		if (!best_desc || desc_free_blocks(desc) > desc_free_blocks(best_desc)) {
			best_group = (int)group;
			best_desc = desc;
		}
	}
	return best_group;
}

// Top-level directories go to a lightly used group picked from a random
// start; others stay near their parent while it has room.
static int find_group_spread(struct superblock *sb, struct inode *parent)
{
	struct ext3_super_info *sbi = EXT3_SB(sb);
	u32 parent_group = EXT3_I(parent)->block_group;
	u32 ngroups = sbi->s_groups_count;
	u32 inodes_per_group = sbi->s_inodes_per_group;
	u32 avefreei = (u32)(sbi->s_freeinodes_counter / ngroups);
	u32 avefreeb = (u32)(sbi->s_freeblocks_counter / ngroups);
	u32 ndirs = (u32)sbi->s_dirs_counter;
	struct ext3_disk_group_desc *desc;
	u32 group;

	if ((sb->s_root && parent == sb->s_root->d_inode) || (EXT3_I(parent)->flags & EXT3_TOPDIR_FL)) {
		// Starting at inodes_per_group lets the first acceptable group win, and each later winner
		// must hold strictly fewer directories.
		u32 best_ndir = inodes_per_group;
		int best_group = -1;
		get_random_bytes(&group, sizeof(group));
		// The random start also replaces parent_group for the fallback scan, so top-level
		// directories stay spread out there too.
		parent_group = group % ngroups;
		for (u32 i = 0; i < ngroups; i++) {
			group = (parent_group + i) % ngroups;
			desc = ext3_get_group_desc(sb, group, nullptr);
			if (!desc || !desc->bg_free_inodes_count)
				continue;
			if (desc_dirs(desc) >= best_ndir || desc_free_inodes(desc) < avefreei ||
			    desc_free_blocks(desc) < avefreeb)
				continue;
			best_group = (int)group;
			best_ndir = desc_dirs(desc);
		}
		if (best_group >= 0)
			return best_group;
		goto fallback;
	}
	{
		// Limits for staying near the parent: not many more directories than average, and not far
		// fewer free inodes and blocks. With 100 directories in 10 groups of 8192 inodes, max_dirs
		// is 10 + 512 = 522.
		u32 max_dirs = ndirs / ngroups + inodes_per_group / 16;
		// Signed on purpose: with an average of 1000 free inodes and 8192 per group this is 1000 -
		// 2048 = -1048, which every group meets. Unsigned arithmetic would wrap to a huge minimum
		// and reject them all.
		long min_inodes = (long)avefreei - (long)(inodes_per_group / 4);
		long min_blocks = (long)avefreeb - (long)(sbi->s_blocks_per_group / 4);
		for (u32 i = 0; i < ngroups; i++) {
			group = (parent_group + i) % ngroups;
			desc = ext3_get_group_desc(sb, group, nullptr);
			if (!desc || !desc->bg_free_inodes_count)
				continue;
			if (desc_dirs(desc) >= max_dirs || (long)desc_free_inodes(desc) < min_inodes ||
			    (long)desc_free_blocks(desc) < min_blocks)
				continue;
			return (int)group;
		}
	}
fallback:
	for (;;) {
		for (u32 i = 0; i < ngroups; i++) {
			group = (parent_group + i) % ngroups;
			desc = ext3_get_group_desc(sb, group, nullptr);
			if (desc && desc->bg_free_inodes_count && desc_free_inodes(desc) >= avefreei)
				return (int)group;
		}
		// A pass with the average at 0 accepts any free inode, so failing it means that the
		// descriptors show none. This bounds the loop at two passes.
		if (!avefreei)
			return -1;
		// Every group is below average: take any with a free inode.
		avefreei = 0;
	}
}

// Places non-directories in three steps: the parent's group, then a few groups at doubling
// distances, both requiring free inodes and free blocks, and last a linear scan that settles for a
// free inode. Returns -1 if even that finds nothing.
static int find_group_other(struct superblock *sb, struct inode *parent)
{
	u32 parent_group = EXT3_I(parent)->block_group;
	u32 ngroups = EXT3_SB(sb)->s_groups_count;
	struct ext3_disk_group_desc *desc;
	u32 group = parent_group;

	desc = ext3_get_group_desc(sb, group, nullptr);
	if (desc && desc_free_inodes(desc) && desc_free_blocks(desc))
		return (int)group;
	// Spread by the parent's number so that siblings of one full group
	// do not all land in the same next one.
	group = (u32)((group + parent->i_ino) % ngroups);
	// The steps 1, 2, 4 add up, so from group 3 of 10 the probes are 4, 6, 0 and 8. Both group and
	// i are below ngroups, so one subtraction is enough to wrap.
	for (u32 i = 1; i < ngroups; i <<= 1) {
		group += i;
		if (group >= ngroups)
			group -= ngroups;
		desc = ext3_get_group_desc(sb, group, nullptr);
		if (desc && desc_free_inodes(desc) && desc_free_blocks(desc))
			return (int)group;
	}
	group = parent_group;
	for (u32 i = 0; i < ngroups; i++) {
		if (++group >= ngroups)
			group = 0;
		desc = ext3_get_group_desc(sb, group, nullptr);
		if (desc && desc_free_inodes(desc))
			return (int)group;
	}
	return -1;
}

// Returns the new inode hashed, locked and already logged, or an ERR_PTR. The directory entry is
// the caller's work. A directory without links is refused, since a name added to it could not be
// reached.
struct inode *ext3_new_inode(struct journal_handle *handle, struct inode *dir, int mode)
{
	struct superblock *sb;
	struct ext3_super_info *sbi;
	struct buffer_head *bitmap_bh = nullptr, *bh2;
	struct ext3_disk_group_desc *gdp = nullptr;
	struct inode *inode;
	struct ext3_inode *ei;
	int group, err = 0;
	u32 ino = 0;

	if (!dir || !dir->i_nlink)
		return (struct inode *)ERR_PTR(-EPERM);
	sb = dir->i_sb;
	sbi = EXT3_SB(sb);
	inode = new_inode(sb);
	if (!inode)
		return (struct inode *)ERR_PTR(-ENOMEM);
	ei = EXT3_I(inode);
	ei->alloc_info = nullptr;

	if (S_ISDIR(mode))
		group = ext3_test_opt(sb, EXT3_MOUNT_OLDALLOC) ? find_group_dir(sb, dir) : find_group_spread(sb, dir);
	else
		group = find_group_other(sb, dir);
	err = -ENOSPC;
	if (group == -1)
		goto out;

	// Starts at the suggested group and tries each group at most once, wrapping past the last.
	for (u32 i = 0; i < sbi->s_groups_count; i++) {
		err = -EIO;
		gdp = ext3_get_group_desc(sb, (u32)group, &bh2);
		if (!gdp)
			goto fail;
		brelse(bitmap_bh);
		bitmap_bh = read_inode_bitmap(sb, (u32)group);
		if (!bitmap_bh)
			goto fail;
		ino = 0;
		for (;;) {
			// Finding a zero bit claims nothing. The atomic set below does, and a nonzero result
			// from it means that the bit was taken in between.
			ino = ext3_find_next_zero_bit(bitmap_bh->b_data, sbi->s_inodes_per_group, ino);
			if (ino >= sbi->s_inodes_per_group)
				break;
			err = ext3_journal_get_write_access(handle, bitmap_bh);
			if (err)
				goto fail;
			if (!ext3_set_bit_atomic(ext3_group_lock(sb, (u32)group), ino, bitmap_bh->b_data)) {
				err = ext3_journal_dirty_metadata(handle, bitmap_bh);
				if (err)
					goto fail;
				goto got;
			}
			// Another allocator took it.
			journal_release_buffer(handle, bitmap_bh);
			if (++ino >= sbi->s_inodes_per_group)
				break;
		}
		// The descriptor may have claimed free inodes: the bitmap decides.
		if (++group == (int)sbi->s_groups_count)
			group = 0;
	}
	err = -ENOSPC;
	goto out;

got:
	// Inode numbers start at 1 while bits start at 0. With 8192 inodes per group, bit 5 of group 2
	// is inode 5 + 16384 + 1 = 16390.
	ino += (u32)group * sbi->s_inodes_per_group + 1;
	if (ino < sbi->s_first_ino || ino > le32_to_cpu(sbi->s_es->s_inodes_count)) {
		ext3_fs_error(sb, "ext3_new_inode", "reserved inode or inode > inodes count - block_group = %d, inode=%lu",
			      group, (unsigned long)ino);
		err = -EIO;
		goto fail;
	}
	err = ext3_journal_get_write_access(handle, bh2);
	if (err)
		goto fail;
	// The counts are read and written back as a pair of steps, so without the group lock two
	// allocators could lose an update.
	spin_lock(ext3_group_lock(sb, (u32)group));
	gdp->bg_free_inodes_count = cpu_to_le16((u16)(desc_free_inodes(gdp) - 1));
	if (S_ISDIR(mode))
		gdp->bg_used_dirs_count = cpu_to_le16((u16)(desc_dirs(gdp) + 1));
	spin_unlock(ext3_group_lock(sb, (u32)group));
	err = ext3_journal_dirty_metadata(handle, bh2);
	if (err)
		goto fail;
	sbi->s_freeinodes_counter--;
	if (S_ISDIR(mode))
		sbi->s_dirs_counter++;

	inode->i_uid = ext3_fsuid();
	if (ext3_test_opt(sb, EXT3_MOUNT_GRPID))
		inode->i_gid = dir->i_gid;
	else if (dir->i_mode & S_ISGID) {
		// In a setgid directory the new inode takes the directory's group, and a new subdirectory
		// also takes the bit, so that the rule carries on down the tree.
		inode->i_gid = dir->i_gid;
		if (S_ISDIR(mode))
			mode |= S_ISGID;
	} else
		inode->i_gid = ext3_fsgid();
	inode->i_mode = (u16)mode;
	inode->i_ino = ino;
	inode->i_blocks = 0;
	inode->i_mtime = inode->i_atime = inode->i_ctime = current_fs_time(sb);
	inode->i_mtime.tv_nsec = inode->i_atime.tv_nsec = inode->i_ctime.tv_nsec = 0;

	memset(ei->block_map, 0, sizeof(ei->block_map));
	ei->dir_lookup_start = 0;
	ei->disk_size = 0;
	// Inherited flags are cut down by type: directories keep the whole inherited set, while
	// regular files and other types each pass a narrower mask.
	ei->flags = EXT3_I(dir)->flags & EXT3_FL_INHERITED;
	if (S_ISREG(mode))
		ei->flags &= EXT3_REG_FLMASK;
	else if (!S_ISDIR(mode))
		ei->flags &= EXT3_OTHER_FLMASK;
	ei->xattr_block = 0;
	ei->dir_acl = 0;
	ei->dtime = 0;
	ei->alloc_info = nullptr;
	ei->block_group = (u32)group;
	ext3_flags_to_vfs(inode);
	// A synchronous handle makes stopping it wait for the commit, so the creation is on disk
	// before the caller goes on.
	if ((ei->flags & (EXT3_SYNC_FL | EXT3_DIRSYNC_FL)) || (sb->s_flags & (MS_SYNCHRONOUS | MS_DIRSYNC)))
		handle->h_sync = 1;
	// Fails when the cache already holds an inode with this number, which means that the bitmap
	// called a live inode free.
	if (insert_inode_locked(inode) < 0) {
		err = -EINVAL;
		goto fail_drop;
	}
	spin_lock(&sbi->s_next_gen_lock);
	inode->i_generation = sbi->s_next_generation++;
	spin_unlock(&sbi->s_next_gen_lock);
	ei->state = EXT3_STATE_NEW;
	ei->extra_size = sbi->s_inode_size > EXT3_GOOD_OLD_INODE_SIZE ? 4 : 0;

	err = ext3_log_inode(handle, inode);
	if (err) {
		ext3_report_std_error(sb, "ext3_new_inode", err);
		goto fail_unlock;
	}
	brelse(bitmap_bh);
	return inode;

fail:
	ext3_report_std_error(sb, "ext3_new_inode", err);
out:
	iput(inode);
	brelse(bitmap_bh);
	return (struct inode *)ERR_PTR(err);

fail_unlock:
	// Hashed and locked: the VFS deletes it once the last reference goes.
	inode->i_nlink = 0;
	unlock_new_inode(inode);
	iput(inode);
	brelse(bitmap_bh);
	return (struct inode *)ERR_PTR(err);
fail_drop:
	// Not hashed: another inode owns the number in the cache, so this one
	// must not reach the delete path.
	make_bad_inode(inode);
	iput(inode);
	brelse(bitmap_bh);
	return (struct inode *)ERR_PTR(err);
}

// Called from ext3_delete_inode with the handle still open. An inode that is still referenced or
// linked is reported and left as it is.
void ext3_free_inode(struct journal_handle *handle, struct inode *inode)
{
	if (atomic_read(&inode->i_count) > 1) {
		printk("ext3_free_inode: inode has count=%d\n", atomic_read(&inode->i_count));
		return;
	}
	if (inode->i_nlink) {
		printk("ext3_free_inode: inode has nlink=%d\n", (int)inode->i_nlink);
		return;
	}
	struct superblock *sb = inode->i_sb;
	if (!sb) {
		printk("ext3_free_inode: inode on nonexistent device\n");
		return;
	}
	struct ext3_super_info *sbi = EXT3_SB(sb);
	u32 ino = (u32)inode->i_ino;

	// The attributes must go while the inode is intact, and its number and type are saved in
	// locals because clear_inode ends its use.
	ext3_xattr_delete_inode(handle, inode);
	int is_directory = S_ISDIR(inode->i_mode);
	// The in-memory inode goes before the number can be handed out again.
	clear_inode(inode);

	if (ino < sbi->s_first_ino || ino > le32_to_cpu(sbi->s_es->s_inodes_count)) {
		ext3_fs_error(sb, "ext3_free_inode", "reserved or nonexistent inode %lu", (unsigned long)ino);
		return;
	}
	// The reverse of the sum in ext3_new_inode: inode 16390 with 8192 per group gives group 2, bit
	// 5. The range check above keeps ino - 1 from wrapping at 0.
	u32 block_group = (ino - 1) / sbi->s_inodes_per_group;
	u32 bit = (ino - 1) % sbi->s_inodes_per_group;
	struct buffer_head *bitmap_bh = read_inode_bitmap(sb, block_group);
	struct buffer_head *bh2;
	int fatal = 0, err;
	if (!bitmap_bh)
		return;
	fatal = ext3_journal_get_write_access(handle, bitmap_bh);
	if (fatal)
		goto error_return;
	// A bit that was already clear leaves the counts alone. Counting the same inode as freed twice
	// would make them exceed what the bitmap shows.
	if (!ext3_clear_bit_atomic(ext3_group_lock(sb, block_group), bit, bitmap_bh->b_data))
		ext3_fs_error(sb, "ext3_free_inode", "bit already cleared for inode %lu", (unsigned long)ino);
	else {
		struct ext3_disk_group_desc *gdp = ext3_get_group_desc(sb, block_group, &bh2);
		if (gdp) {
			fatal = ext3_journal_get_write_access(handle, bh2);
			if (fatal)
				goto error_return;
			spin_lock(ext3_group_lock(sb, block_group));
			gdp->bg_free_inodes_count = cpu_to_le16((u16)(desc_free_inodes(gdp) + 1));
			if (is_directory)
				gdp->bg_used_dirs_count = cpu_to_le16((u16)(desc_dirs(gdp) - 1));
			spin_unlock(ext3_group_lock(sb, block_group));
			sbi->s_freeinodes_counter++;
			if (is_directory)
				sbi->s_dirs_counter--;
			err = ext3_journal_dirty_metadata(handle, bh2);
			if (!fatal)
				fatal = err;
		}
	}
	err = ext3_journal_dirty_metadata(handle, bitmap_bh);
	if (!fatal)
		fatal = err;
error_return:
	brelse(bitmap_bh);
	if (fatal)
		ext3_report_std_error(sb, "ext3_free_inode", fatal);
}

// Loads an inode named by the orphan list and returns it with a reference, or an ERR_PTR. The
// number comes from disk, so its range, its bitmap bit, its link count and its next-orphan link
// are checked before the inode is handed out.
struct inode *ext3_orphan_get(struct superblock *sb, u32 ino)
{
	u32 max_ino = le32_to_cpu(EXT3_SB(sb)->s_es->s_inodes_count);
	struct buffer_head *bitmap_bh;
	struct inode *inode = nullptr;
	int bit;
	long err = -EIO;

	if (ino > max_ino) {
		ext3_fs_warning(sb, "ext3_orphan_get", "bad orphan ino %lu!  e2fsck was run?", (unsigned long)ino);
		return (struct inode *)ERR_PTR(-EIO);
	}
	// Zero must be stopped here, because ino - 1 below would wrap to a huge group number.
	if (ino == 0) {
		ext3_fs_warning(sb, "ext3_orphan_get", "bad orphan ino %lu!  e2fsck was run?", (unsigned long)ino);
		return (struct inode *)ERR_PTR(-EIO);
	}
	u32 block_group = (ino - 1) / EXT3_SB(sb)->s_inodes_per_group;
	bit = (int)((ino - 1) % EXT3_SB(sb)->s_inodes_per_group);
	bitmap_bh = read_inode_bitmap(sb, block_group);
	if (!bitmap_bh) {
		ext3_fs_warning(sb, "ext3_orphan_get", "inode bitmap error for orphan %lu", (unsigned long)ino);
		return (struct inode *)ERR_PTR(-EIO);
	}
	if (!ext3_test_bit((u32)bit, bitmap_bh->b_data))
		goto bad_orphan;
	inode = ext3_load_inode(sb, ino);
	if (IS_ERR(inode)) {
		err = PTR_ERR(inode);
		// Cleared so that the report below does not dereference an error pointer or iput it.
		inode = nullptr;
		goto bad_orphan;
	}
	// A linked orphan is one whose truncate was cut short.
	if (inode->i_nlink && !ext3_truncatable(inode))
		goto bad_orphan;
	// On the orphan list dtime holds the number of the next orphan, so a value above max_ino
	// cannot be a link.
	if (EXT3_I(inode)->dtime > max_ino)
		goto bad_orphan;
	brelse(bitmap_bh);
	return inode;

bad_orphan:
	ext3_fs_warning(sb, "ext3_orphan_get", "bad orphan inode %lu!  e2fsck was run?", (unsigned long)ino);
	printk("<5>ext3_test_bit(bit=%d, block=%llu) = %d\n", bit, (unsigned long long)bitmap_bh->b_blocknr,
	       ext3_test_bit((u32)bit, bitmap_bh->b_data));
	printk("<5>inode=%p\n", (void *)inode);
	if (inode) {
		printk("<5>is_bad_inode(inode)=%d\n", is_bad_inode(inode));
		printk("<5>NEXT_ORPHAN(inode)=%u\n", EXT3_I(inode)->dtime);
		printk("<5>max_ino=%lu\n", (unsigned long)max_ino);
		printk("<5>i_nlink=%u\n", inode->i_nlink);
		// Dropping the last reference to an unlinked inode deletes it, and ext3_delete_inode skips
		// the truncate when i_blocks is 0. The block map of a doubtful inode is thus not walked to
		// free blocks.
		if (!inode->i_nlink)
			inode->i_blocks = 0;
		iput(inode);
	}
	brelse(bitmap_bh);
	return (struct inode *)ERR_PTR(err);
}

// Sums the group descriptors instead of reading s_freeinodes_counter. Groups whose descriptor is
// unavailable count as 0.
u32 ext3_total_free_inodes(struct superblock *sb)
{
	u32 sum = 0;
	for (u32 i = 0; i < EXT3_SB(sb)->s_groups_count; i++) {
		struct ext3_disk_group_desc *desc = ext3_get_group_desc(sb, i, nullptr);
		if (desc)
			sum += desc_free_inodes(desc);
		cond_resched();
	}
	return sum;
}

u32 ext3_total_dirs(struct superblock *sb)
{
	u32 sum = 0;
	for (u32 i = 0; i < EXT3_SB(sb)->s_groups_count; i++) {
		struct ext3_disk_group_desc *desc = ext3_get_group_desc(sb, i, nullptr);
		if (desc)
			sum += desc_dirs(desc);
	}
	return sum;
}

}
