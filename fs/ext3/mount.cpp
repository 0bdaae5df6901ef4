// fs/ext3/mount.cpp: mounting ext3: reading and checking the superblock
// and group descriptors, building the per-mount record, loading, opening
// or creating the journal, and reading the root. The superblock is
// untrusted: every count is checked before it sizes a read.
#include "ext3.h"
#include <orvane/jbd.h>
#include <orvane/blkdev.h>
#include <orvane/printk.h>
#include <orvane/random.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/err.h>
#include <orvane/errno.h>

extern "C" {

// get_sb_bdev opens the block device and calls ext3_mount_super to fill a new superblock; a device
// that is already mounted gets its existing superblock.
int ext3_get_super(struct fs_type *fs_type, int flags, const char *dev_name, void *data, struct vfsmount *mnt)
{
	return get_sb_bdev(fs_type, flags, dev_name, data, ext3_mount_super, mnt);
}

// Counts trailing zero bits, which is the logarithm only for a power of two: 1024 gives 10, but 12
// would give 2. Zero must not be passed, since the builtin's result is then undefined.
static u32 ext3_log2(u32 v) { return (u32)__builtin_ctz(v); }

static u32 ext3_bdev_logical_block_size(struct bdev *bdev)
{
	// A device without a disk attached is taken to have 512-byte sectors.
	return bdev->bd_disk ? queue_logical_block_size(bdev->bd_disk->queue) : 512;
}

static u64 ext3_bdev_blocks(struct bdev *bdev, u32 blocksize)
{
	// Rounds down, so a partial block at the end does not count: 10,000 bytes in 4096-byte blocks
	// gives 2.
	return (u64)bdev->bd_inode->i_size / blocksize;
}

// --- Journal ---

void ext3_apply_journal_options(struct superblock *sb, struct journal *journal)
{
	struct ext3_super_info *sbi = EXT3_SB(sb);
	// A zero interval means none was chosen, and the journal keeps the one it has.
	if (sbi->s_commit_interval)
		journal->j_commit_interval = sbi->s_commit_interval;
	// j_state_lock guards these read-modify-write updates of j_flags. Each option clears its flag
	// as well as setting it, so the function can be called again after the options change.
	spin_lock(&journal->j_state_lock);
	if (ext3_test_opt(sb, EXT3_MOUNT_BARRIER))
		journal->j_flags |= JBD_FLAG_BARRIER;
	else
		journal->j_flags &= ~JBD_FLAG_BARRIER;
	if (ext3_test_opt(sb, EXT3_MOUNT_DATA_ERR_ABORT))
		journal->j_flags |= JBD_FLAG_ABORT_ON_DATA_ERR;
	else
		journal->j_flags &= ~JBD_FLAG_ABORT_ON_DATA_ERR;
	spin_unlock(&journal->j_state_lock);
}

struct journal *ext3_open_inode_journal(struct superblock *sb, u32 journal_inum)
{
	// Each failure in this function is logged and returned as null. The inode reference taken here
	// is dropped on the error paths; on success it belongs to the journal, and journal_destroy
	// gives it up.
	struct inode *inode = ext3_load_inode(sb, journal_inum);
	// The load refuses an inode without links with -ESTALE: that is the deleted case.
	if (IS_ERR(inode) && PTR_ERR(inode) == -ESTALE) {
		printk("<3>EXT3-fs: journal inode is deleted.\n");
		return nullptr;
	}
	if (IS_ERR(inode)) {
		printk("<3>EXT3-fs: no journal found.\n");
		return nullptr;
	}
	if (!inode->i_nlink) {
		// Dropping the last reference to an inode without links normally starts its deletion.
		// Marking it bad first keeps iput from treating it as an ordinary file whose blocks should
		// be freed.
		make_bad_inode(inode);
		iput(inode);
		printk("<3>EXT3-fs: journal inode is deleted.\n");
		return nullptr;
	}
	if (!S_ISREG(inode->i_mode)) {
		printk("<3>EXT3-fs: invalid journal inode.\n");
		iput(inode);
		return nullptr;
	}
	struct journal *journal = journal_init_inode(inode);
	if (!journal) {
		printk("<3>EXT3-fs: Could not load journal inode\n");
		iput(inode);
		return nullptr;
	}
	// Gives journal code that is handed just the journal a way back to its filesystem.
	journal->j_private = sb;
	ext3_apply_journal_options(sb, journal);
	return journal;
}

void ext3_release_journal_bdev(struct bdev *bdev)
{
	// Undoes the claim and then the open. The mode must match the one ext3_open_device_journal
	// opened the device with.
	bd_release(bdev);
	blkdev_put(bdev, FMODE_READ | FMODE_WRITE);
}

static struct journal *ext3_open_device_journal(struct superblock *sb, u32 devnum)
{
	// Opens and claims the device, matches its superblock to this filesystem, and only then builds
	// a journal on it. Failures after the claim leave through the labels at the end, and the
	// caller sees null for each of them.
	struct ext3_super_info *sbi = EXT3_SB(sb);
	u32 blocksize = sb->s_blocksize;
	char b[BDEVNAME_SIZE];
	struct buffer_head *bh;
	struct ext3_disk_super *jes;
	struct journal *journal;
	u32 start, len, sb_block, offset;

	// The superblock's encoding, not the kernel's.
	u32 dev = MKDEV(ext3_dev_major(devnum), ext3_dev_minor(devnum));
	struct bdev *bdev = open_by_devnum(dev, FMODE_READ | FMODE_WRITE);
	if (IS_ERR(bdev)) {
		printk("<3>EXT3: failed to open journal device %s: %ld\n", __bdevname(dev, b), PTR_ERR(bdev));
		return nullptr;
	}
	if (!bdev)
		return nullptr;
	// The claim makes this superblock the exclusive holder, so another exclusive user cannot take
	// the log device. If it fails there is no claim to release, hence the plain blkdev_put.
	if (bd_claim(bdev, sb)) {
		printk("<3>EXT3: failed to claim external journal device.\n");
		blkdev_put(bdev, FMODE_READ | FMODE_WRITE);
		return nullptr;
	}
	if (blocksize < ext3_bdev_logical_block_size(bdev)) {
		printk("<3>EXT3-fs: blocksize too small for journal device.\n");
		goto out_bdev;
	}
	// ext3 keeps its superblock 1024 bytes into the device. With 4096-byte blocks that is block 0
	// at offset 1024; with 1024-byte blocks it is block 1 at offset 0.
	sb_block = EXT3_SUPER_UNIT / blocksize;
	offset = EXT3_SUPER_UNIT % blocksize;
	// The device must use the filesystem's block size before the read, because the block number
	// was computed in that size. A refused size ends up in the same error path as a failed read.
	bh = set_blocksize(bdev, (int)blocksize) ? nullptr : __bread(bdev, sb_block, blocksize);
	if (!bh) {
		printk("<3>EXT3-fs: couldn't read superblock of external journal\n");
		goto out_bdev;
	}
	jes = reinterpret_cast<struct ext3_disk_super *>(bh->b_data + offset);
	// The magic alone would also match an ordinary ext3 volume; the incompat flag is what marks a
	// dedicated journal device.
	if (le16_to_cpu(jes->s_magic) != EXT3_SUPER_MAGIC ||
	    !(le32_to_cpu(jes->s_feature_incompat) & EXT3_FEATURE_INCOMPAT_JOURNAL_DEV)) {
		printk("<3>EXT3-fs: external journal has bad superblock\n");
		brelse(bh);
		goto out_bdev;
	}
	// The filesystem records the UUID of its journal device, so a renumbered or wrongly named
	// device is refused before its log is touched.
	if (memcmp(sbi->s_es->s_journal_uuid, jes->s_uuid, 16)) {
		printk("<3>EXT3-fs: journal UUID does not match\n");
		brelse(bh);
		goto out_bdev;
	}
	// The length must be copied out before brelse, since jes points into that buffer. The log
	// starts in the block after the one holding the superblock.
	len = le32_to_cpu(jes->s_blocks_count);
	start = sb_block + 1;
	brelse(bh);
	// The length is the device's own claim: the log must lie on the device.
	if (len <= start || len > ext3_bdev_blocks(bdev, blocksize)) {
		printk("<3>EXT3-fs: external journal length %lu does not fit its device (%llu blocks)\n",
		       (unsigned long)len, (unsigned long long)ext3_bdev_blocks(bdev, blocksize));
		goto out_bdev;
	}
	journal = journal_init_dev(bdev, sb->s_bdev, start, len, (int)blocksize);
	if (!journal) {
		printk("<3>EXT3-fs: failed to create device journal\n");
		goto out_bdev;
	}
	journal->j_private = sb;
	// The journal's own superblock is read and checked here, because its user count is needed
	// before the journal is accepted.
	ll_rw_block(BH_RW_READ, 1, &journal->j_sb_bh);
	wait_on_buffer(journal->j_sb_bh);
	if (!buffer_uptodate(journal->j_sb_bh)) {
		printk("<3>EXT3-fs: I/O error on journal device\n");
		goto out_journal;
	}
	// jbd stores its fields big-endian, unlike ext3's little-endian superblock. Any count other
	// than one is refused, zero included.
	if (be32_to_cpu(journal->j_sb->s_users) != 1) {
		printk("<3>EXT3-fs: External journal has more than one user (unsupported) - %d\n",
		       (int)be32_to_cpu(journal->j_sb->s_users));
		goto out_journal;
	}
	// Recorded only once nothing more can fail. Until then the labels below release the device,
	// and the mount's cleanup, which goes by this field, cannot release it a second time.
	sbi->journal_bdev = bdev;
	ext3_apply_journal_options(sb, journal);
	return journal;

out_journal:
	// The journal goes first because it still uses the device that the next label closes.
	journal_destroy(journal);
out_bdev:
	ext3_release_journal_bdev(bdev);
	return nullptr;
}

static int ext3_load_mount_journal(struct superblock *sb, struct ext3_disk_super *es, u32 journal_devnum)
{
	struct ext3_super_info *sbi = EXT3_SB(sb);
	struct journal *journal;
	u32 journal_inum = le32_to_cpu(es->s_journal_inum);
	u32 journal_dev;
	int err = 0;

	// A device number from the mount options takes precedence over the one stored in the
	// superblock. Zero means the option was not given.
	if (journal_devnum && journal_devnum != le32_to_cpu(es->s_journal_dev)) {
		printk("<6>EXT3-fs: external journal device major/minor numbers have changed\n");
		journal_dev = journal_devnum;
	} else {
		journal_dev = le32_to_cpu(es->s_journal_dev);
	}
	// Whether the device itself refuses writes, which is not the same as a read-only mount: such a
	// mount may still replay its log onto a writable device.
	int really_read_only = bdev_read_only(sb->s_bdev);

	// Replay has to write to the filesystem even when the mount is read-only, so the only case
	// refused here is a device that cannot be written.
	if (ext3_has_incompat(es, EXT3_FEATURE_INCOMPAT_RECOVER) && (sb->s_flags & MS_RDONLY)) {
		printk("<6>EXT3-fs: INFO: recovery required on readonly filesystem.\n");
		if (really_read_only) {
			printk("<3>EXT3-fs: write access unavailable, cannot proceed.\n");
			return -EROFS;
		}
		printk("<6>EXT3-fs: write access will be enabled during recovery.\n");
	}
	// With both an internal and an external journal named, nothing tells which log is current, so
	// neither is used.
	if (journal_inum && journal_dev) {
		printk("<3>EXT3-fs: filesystem has both journal and inode journals!\n");
		return -EINVAL;
	}
	if (journal_inum)
		journal = ext3_open_inode_journal(sb, journal_inum);
	else
		journal = ext3_open_device_journal(sb, journal_dev);
	if (!journal)
		return -EINVAL;

	if (!really_read_only && ext3_test_opt(sb, EXT3_MOUNT_UPDATE_JOURNAL)) {
		err = journal_update_format(journal);
		if (err) {
			printk("<3>EXT3-fs: error updating journal.\n");
			goto out_destroy;
		}
	}
	// Without the recover flag the log holds nothing to replay and is wiped, writing to the device
	// only if it allows that. With the flag set the wipe must be skipped, or journal_load would
	// have no transactions left to replay.
	if (!ext3_has_incompat(es, EXT3_FEATURE_INCOMPAT_RECOVER))
		err = journal_wipe(journal, !really_read_only);
	if (!err)
		err = journal_load(journal);
	if (err) {
		printk("<3>EXT3-fs: error loading journal.\n");
		goto out_destroy;
	}
	// Must be set before ext3_clear_journal_err, which finds the journal through this field.
	sbi->s_journal = journal;
	ext3_clear_journal_err(sb, es);
	// The new device number is stored only after its journal has loaded, so a mistaken option does
	// not replace the old number on disk.
	if (journal_devnum && journal_devnum != le32_to_cpu(es->s_journal_dev)) {
		es->s_journal_dev = cpu_to_le32(journal_devnum);
		ext3_commit_disk_super(sb, es);
	}
	return 0;

out_destroy:
	journal_destroy(journal);
	// An inode journal leaves journal_bdev null and skips this. Clearing the field matters because
	// ext3_mount_super tests it again in its own cleanup.
	if (sbi->journal_bdev) {
		ext3_release_journal_bdev(sbi->journal_bdev);
		sbi->journal_bdev = nullptr;
	}
	return err;
}

static int ext3_make_mount_journal(struct superblock *sb, struct ext3_disk_super *es, u32 journal_inum)
{
	struct ext3_super_info *sbi = EXT3_SB(sb);
	// Creating a journal writes the log and the superblock, so a read-only mount cannot do it.
	if (sb->s_flags & MS_RDONLY) {
		printk("<3>EXT3-fs: readonly filesystem when trying to create journal.\n");
		return -EROFS;
	}
	// The journal inode has to exist already as a regular file; journal_create writes a fresh log
	// into it.
	struct journal *journal = ext3_open_inode_journal(sb, journal_inum);
	if (!journal)
		return -EINVAL;
	printk("<6>EXT3-fs: creating new journal on inode %u\n", journal_inum);
	int err = journal_create(journal);
	if (err) {
		printk("<3>EXT3-fs: error creating journal.\n");
		journal_destroy(journal);
		return -EIO;
	}
	// The superblock names the journal only after the log has been created. The recover flag,
	// inode number and journal feature are all set in memory first and reach the disk in a single
	// commit.
	sbi->s_journal = journal;
	// Feature flags belong to later superblock revisions, so the revision is raised before any
	// flag is set.
	ext3_update_dynamic_rev(sb);
	ext3_set_incompat(es, EXT3_FEATURE_INCOMPAT_RECOVER);
	es->s_journal_inum = cpu_to_le32(journal_inum);
	ext3_set_compat(es, EXT3_FEATURE_COMPAT_HAS_JOURNAL);
	ext3_commit_disk_super(sb, es);
	return 0;
}

void ext3_clear_journal_err(struct superblock *sb, struct ext3_disk_super *es)
{
	struct journal *journal = EXT3_SB(sb)->s_journal;
	// An error the journal carried over from an earlier mount is moved into the filesystem's own
	// state, where it asks for a check. Zero means there is none.
	int j_errno = journal_errno(journal);
	if (!j_errno)
		return;
	char nbuf[16];
	ext3_fs_warning(sb, "ext3_clear_journal_err", "Filesystem error recorded from previous mount: %s",
			ext3_error_text(sb, j_errno, nbuf));
	ext3_fs_warning(sb, "ext3_clear_journal_err", "Marking fs in need of filesystem check.");
	EXT3_SB(sb)->s_mount_state |= EXT3_ERROR_FS;
	es->s_state = cpu_to_le16(le16_to_cpu(es->s_state) | EXT3_ERROR_FS);
	// The superblock is committed before the journal's copy is cleared. In the other order, a
	// crash between the two steps could lose the error.
	ext3_commit_disk_super(sb, es);
	journal_clear_err(journal);
}

void ext3_finish_recovery(struct superblock *sb, struct ext3_disk_super *es)
{
	struct journal *journal = EXT3_SB(sb)->s_journal;
	// Updates stay locked across the flush and the flag change, so no new transaction can enter
	// the log in between.
	journal_lock_updates(journal);
	if (journal_flush(journal) >= 0) {
		lock_super(sb);
		// A read-only mount can drop the recover flag once the log has been flushed. A writable
		// mount keeps it, since its log stays in use and would need replay after a crash. A failed
		// flush leaves the flag alone.
		if (ext3_has_incompat(es, EXT3_FEATURE_INCOMPAT_RECOVER) && (sb->s_flags & MS_RDONLY)) {
			ext3_clear_incompat(es, EXT3_FEATURE_INCOMPAT_RECOVER);
			ext3_commit_disk_super(sb, es);
		}
		unlock_super(sb);
	}
	journal_unlock_updates(journal);
}

// --- Group descriptors ---

static struct ext3_disk_group_desc *ext3_mount_desc(struct ext3_super_info *sbi, u32 group)
{
	// The shift picks the descriptor block and the mask the slot in it, which works because the
	// count per block is a power of two. With 32 per block, group 70 is slot 6 of block 2.
	struct buffer_head *bh = sbi->s_group_desc[group >> sbi->s_desc_per_block_bits];
	return reinterpret_cast<struct ext3_disk_group_desc *>(bh->b_data) + (group & (sbi->s_desc_per_block - 1));
}

// The blocks at a group's start taken by its superblock copy and
// descriptor blocks: no bitmap or inode table may fall on them.
u32 ext3_group_meta_blocks(struct superblock *sb, u32 group)
{
	struct ext3_super_info *sbi = EXT3_SB(sb);
	struct ext3_disk_super *es = sbi->s_es;
	u32 has_super = ext3_group_has_super(sb, group) ? 1 : 0;
	// In the classic layout a group either has a superblock copy followed by the whole descriptor
	// table and its reserved growth blocks, or has nothing. With 3 descriptor blocks and 256
	// reserved, that is 260 blocks. s_gdb_count must already cover the whole table.
	if (!ext3_has_incompat(es, EXT3_FEATURE_INCOMPAT_META_BG)) {
		if (!has_super)
			return 0;
		u32 reserved = 0;
		if (ext3_has_compat(es, EXT3_FEATURE_COMPAT_RESIZE_INODE))
			reserved = le16_to_cpu(es->s_reserved_gdt_blocks);
		return 1 + sbi->s_gdb_count + reserved;
	}
	u32 first_meta_bg = le32_to_cpu(es->s_first_meta_bg);
	u32 meta_group = group / sbi->s_desc_per_block;
	// Groups before the first meta group keep the classic layout, with first_meta_bg descriptor
	// blocks after each superblock copy.
	if (meta_group < first_meta_bg)
		return has_super ? 1 + first_meta_bg : 0;
	u32 in_meta = group % sbi->s_desc_per_block;
	// A meta group's single descriptor block is kept in its first, second and last groups. With 32
	// descriptors per block, group 65 is second in its meta group and holds a copy, while group 70
	// is not one of the three and has at most a superblock.
	bool holds_desc = in_meta == 0 || in_meta == 1 || in_meta == sbi->s_desc_per_block - 1;
	return has_super + (holds_desc ? 1 : 0);
}

static bool ext3_overlaps(u32 a, u32 alen, u32 b, u32 blen)
{
	// Half-open ranges, added in 64 bits so that an end near the top cannot wrap. Blocks 5 to 7
	// and block 7 overlap; blocks 5 to 7 and block 8 do not. In the metadata checks a length of 0
	// gives no match, because the other range has already been shown to start at or after it.
	return (u64)a < (u64)b + blen && (u64)b < (u64)a + alen;
}

static int ext3_check_descriptors(struct superblock *sb)
{
	// Returns 1 if every group passes and 0 at the first bad one. For each group the range checks
	// come first and the overlap checks after, as the latter rely on the blocks lying inside the
	// group.
	struct ext3_super_info *sbi = EXT3_SB(sb);
	struct ext3_disk_super *es = sbi->s_es;
	u32 blocks = le32_to_cpu(es->s_blocks_count);
	u32 first_data = le32_to_cpu(es->s_first_data_block);

	for (u32 i = 0; i < sbi->s_groups_count; i++) {
		struct ext3_disk_group_desc *gdp = ext3_mount_desc(sbi, i);
		u32 first = ext3_group_first_block(first_data, sbi->s_blocks_per_group, i);
		// The last group may be short, so it ends at the volume's last block. With first data
		// block 1 and 8192 blocks per group, group 1 runs from 8193 to 16384.
		u32 last = i == sbi->s_groups_count - 1 ? blocks - 1 : first + sbi->s_blocks_per_group - 1;
		u32 bb = le32_to_cpu(gdp->bg_block_bitmap);
		u32 ib = le32_to_cpu(gdp->bg_inode_bitmap);
		u32 it = le32_to_cpu(gdp->bg_inode_table);
		u32 meta = ext3_group_meta_blocks(sb, i);
		if (bb < first || bb > last) {
			ext3_fs_error(sb, "ext3_check_descriptors", "Block bitmap for group %d not in group (block %lu)!",
				      (int)i, (unsigned long)bb);
			return 0;
		}
		if (ib < first || ib > last) {
			ext3_fs_error(sb, "ext3_check_descriptors", "Inode bitmap for group %d not in group (block %lu)!",
				      (int)i, (unsigned long)ib);
			return 0;
		}
		// In 64 bits: a table near the top must not wrap past the check.
		if (it < first || (u64)it + sbi->s_itb_per_group - 1 > last) {
			ext3_fs_error(sb, "ext3_check_descriptors", "Inode table for group %d not in group (block %lu)!",
				      (int)i, (unsigned long)it);
			return 0;
		}
		// Bitmaps or a table written over the superblock or descriptors
		// would destroy them at the first allocation.
		if (ext3_overlaps(bb, 1, first, meta)) {
			ext3_fs_error(sb, "ext3_check_descriptors",
				      "Block bitmap for group %d overlaps superblock or descriptors (block %lu)!", (int)i,
				      (unsigned long)bb);
			return 0;
		}
		// The two bitmaps are one block each, so comparing their numbers is a full overlap test.
		if (ext3_overlaps(ib, 1, first, meta) || ib == bb) {
			ext3_fs_error(sb, "ext3_check_descriptors",
				      "Inode bitmap for group %d overlaps other metadata (block %lu)!", (int)i,
				      (unsigned long)ib);
			return 0;
		}
		if (ext3_overlaps(it, sbi->s_itb_per_group, first, meta) || ext3_overlaps(it, sbi->s_itb_per_group, bb, 1) ||
		    ext3_overlaps(it, sbi->s_itb_per_group, ib, 1)) {
			ext3_fs_error(sb, "ext3_check_descriptors",
				      "Inode table for group %d overlaps other metadata (block %lu)!", (int)i,
				      (unsigned long)it);
			return 0;
		}
	}
	// The superblock's free counts are replaced by sums over the descriptors, which have all
	// passed the checks by now.
	es->s_free_blocks_count = cpu_to_le32(ext3_total_free_blocks(sb));
	es->s_free_inodes_count = cpu_to_le32(ext3_total_free_inodes(sb));
	return 1;
}

// --- Mount ---

// The options a mount starts from: the superblock's defaults, its errors=
// behaviour and reserved owner, reservation windows on.
void ext3_mount_defaults(struct ext3_super_info *sbi, const struct ext3_disk_super *es)
{
	// Runs before the option string is parsed, so that what the user asks for can override what
	// the superblock holds.
	u32 def_mount_opts = le32_to_cpu(es->s_default_mount_opts);
	if (def_mount_opts & EXT3_DEFM_DEBUG)
		ext3_set_opt(sbi, EXT3_MOUNT_DEBUG);
	if (def_mount_opts & EXT3_DEFM_BSDGROUPS)
		ext3_set_opt(sbi, EXT3_MOUNT_GRPID);
	if (def_mount_opts & EXT3_DEFM_UID16)
		ext3_set_opt(sbi, EXT3_MOUNT_NO_UID32);
	if (def_mount_opts & EXT3_DEFM_XATTR_USER)
		ext3_set_opt(sbi, EXT3_MOUNT_XATTR_USER);
	// The journal mode is one value within a mask, so it is compared whole and not bit by bit.
	// With no match the mode stays unset, and ext3_mount_super picks one once the journal is
	// known.
	switch (def_mount_opts & EXT3_DEFM_JMODE) {
	case EXT3_DEFM_JMODE_DATA:
		ext3_set_opt(sbi, EXT3_MOUNT_JOURNAL_DATA);
		break;
	case EXT3_DEFM_JMODE_ORDERED:
		ext3_set_opt(sbi, EXT3_MOUNT_ORDERED_DATA);
		break;
	case EXT3_DEFM_JMODE_WBACK:
		ext3_set_opt(sbi, EXT3_MOUNT_WRITEBACK_DATA);
		break;
	}
	// A value that is neither continue nor panic falls back to going read-only on errors.
	if (le16_to_cpu(es->s_errors) == EXT3_ERRORS_CONTINUE)
		ext3_set_opt(sbi, EXT3_MOUNT_ERRORS_CONT);
	else if (le16_to_cpu(es->s_errors) == EXT3_ERRORS_PANIC)
		ext3_set_opt(sbi, EXT3_MOUNT_ERRORS_PANIC);
	else
		ext3_set_opt(sbi, EXT3_MOUNT_ERRORS_RO);
	sbi->s_resuid = le16_to_cpu(es->s_def_resuid);
	sbi->s_resgid = le16_to_cpu(es->s_def_resgid);
	ext3_set_opt(sbi, EXT3_MOUNT_RESERVATION);
}

int ext3_mount_super(struct superblock *sb, void *data, int silent)
{
	// Runs in stages: find the superblock, check its geometry, read and check the descriptors,
	// bring up the journal, then load the root. The labels at the end undo these stages in
	// reverse, so each goto must name the label that matches what has been set up so far.
	struct buffer_head *bh = nullptr;
	struct ext3_super_info *sbi;
	struct ext3_disk_super *es = nullptr;
	struct inode *root;
	char *options = static_cast<char *>(data);
	// The superblock's position is needed before anything can be read, so this option is taken
	// ahead of the full parse, which has to wait for the superblock's defaults.
	u32 sb_block = ext3_sb_block_option(&options);
	u32 logical_sb_block, offset = 0;
	u32 journal_inum = 0, journal_devnum = 0;
	u32 features, db_count = 0;
	u64 blocksize;
	int needs_recovery;
	int ret = -EINVAL;

	// Zeroed memory is relied on by the cleanup, which reads journal_bdev and s_gdb_count even if
	// the mount never got as far as setting them.
	sbi = static_cast<struct ext3_super_info *>(kzalloc(sizeof(*sbi), GFP_KERNEL));
	if (!sbi)
		return -ENOMEM;
	sbi->s_blockgroup_lock = static_cast<struct blockgroup_lock *>(kzalloc(sizeof(struct blockgroup_lock), GFP_KERNEL));
	if (!sbi->s_blockgroup_lock) {
		kfree(sbi);
		return -ENOMEM;
	}
	sb->s_fs_info = sbi;
	sbi->s_sb_block = sb_block;

	// A provisional block size, just large enough for the device, because the real one is written
	// in the superblock still to be read.
	blocksize = (u64)sb_min_blocksize(sb, EXT3_MIN_BLOCK_SIZE);
	if (!blocksize) {
		printk("<3>EXT3-fs: unable to set blocksize\n");
		goto failed_sbi;
	}
	// The superblock option counts in EXT3_SUPER_UNIT, not in filesystem blocks, and is multiplied
	// in 64 bits so that a large value cannot wrap. Unit 1 in 4096-byte blocks is block 0 at
	// offset 1024.
	logical_sb_block = (u32)(((u64)sb_block * EXT3_SUPER_UNIT) / blocksize);
	offset = (u32)(((u64)sb_block * EXT3_SUPER_UNIT) % blocksize);
	bh = sb_bread(sb, logical_sb_block);
	if (!bh) {
		printk("<3>EXT3-fs: unable to read superblock\n");
		goto failed_sbi;
	}
	// es and s_es point straight into the buffer, so bh must stay held for as long as they are
	// used.
	es = reinterpret_cast<struct ext3_disk_super *>(bh->b_data + offset);
	sbi->s_es = es;
	sb->s_magic = le16_to_cpu(es->s_magic);
	if (sb->s_magic != EXT3_SUPER_MAGIC)
		goto cantfind_ext3;

	ext3_mount_defaults(sbi, es);

	if (!ext3_parse_mount_options(options, sb, &journal_inum, &journal_devnum, nullptr, 0))
		goto failed_mount;
	if (ext3_test_opt(sb, EXT3_MOUNT_POSIX_ACL))
		sb->s_flags |= MS_POSIXACL;
	else
		sb->s_flags &= ~MS_POSIXACL;

	if (le32_to_cpu(es->s_rev_level) == EXT3_GOOD_OLD_REV &&
	    (es->s_feature_compat || es->s_feature_ro_compat || es->s_feature_incompat))
		printk("<4>EXT3-fs warning: feature flags set on rev 0 fs, running e2fsck is recommended\n");
	// An unknown incompatible feature stops any mount, while an unknown read-only-compatible one,
	// tested next, stops only a writable mount.
	features = le32_to_cpu(es->s_feature_incompat) & ~EXT3_FEATURE_INCOMPAT_SUPP;
	if (features) {
		printk("<3>EXT3-fs: %s: couldn't mount because of unsupported optional features (%x).\n", sb->s_id,
		       features);
		goto failed_mount;
	}
	features = le32_to_cpu(es->s_feature_ro_compat) & ~EXT3_FEATURE_RO_COMPAT_SUPP;
	if (!(sb->s_flags & MS_RDONLY) && features) {
		printk("<3>EXT3-fs: %s: couldn't mount RDWR because of unsupported optional features (%x).\n",
		       sb->s_id, features);
		goto failed_mount;
	}

	// A log size above 6 is outside the range anyway; not shifted, it cannot wrap into it.
	blocksize = le32_to_cpu(es->s_log_block_size) <= 6 ? (u64)EXT3_MIN_BLOCK_SIZE << le32_to_cpu(es->s_log_block_size)
							     : 0;
	if (blocksize < EXT3_MIN_BLOCK_SIZE || blocksize > EXT3_MAX_BLOCK_SIZE) {
		printk("<3>EXT3-fs: Unsupported filesystem blocksize %d on %s.\n", (int)blocksize, sb->s_id);
		goto failed_mount;
	}
	if (blocksize != sb->s_blocksize) {
		u32 hw = ext3_bdev_logical_block_size(sb->s_bdev);
		if (blocksize < hw) {
			printk("<3>EXT3-fs: blocksize %d too small for device blocksize %d.\n", (int)blocksize, (int)hw);
			goto failed_mount;
		}
		// The buffer belongs to the old block size and has to go before the size changes. es
		// dangles from here until the superblock is read again, so failures in between go to
		// failed_sbi, past the cleanup that releases bh.
		brelse(bh);
		bh = nullptr;
		if (!sb_set_blocksize(sb, (int)blocksize)) {
			printk("<3>EXT3-fs: bad blocksize %d.\n", (int)blocksize);
			goto failed_sbi;
		}
		logical_sb_block = (u32)(((u64)sb_block * EXT3_SUPER_UNIT) / blocksize);
		offset = (u32)(((u64)sb_block * EXT3_SUPER_UNIT) % blocksize);
		bh = sb_bread(sb, logical_sb_block);
		if (!bh) {
			printk("<3>EXT3-fs: Can't read superblock on 2nd try.\n");
			goto failed_sbi;
		}
		es = reinterpret_cast<struct ext3_disk_super *>(bh->b_data + offset);
		sbi->s_es = es;
		// The position was recomputed for the new block size, so the magic is checked again to
		// confirm that this is still the superblock.
		if (es->s_magic != cpu_to_le16(EXT3_SUPER_MAGIC)) {
			printk("<3>EXT3-fs: Magic mismatch, very weird !\n");
			goto failed_mount;
		}
	}

	sb->s_maxbytes = ext3_file_size_limit((int)sb->s_blocksize_bits);

	// Revision 0 has a fixed inode size and first free inode; the fields for them have a meaning
	// only in later revisions.
	if (le32_to_cpu(es->s_rev_level) == EXT3_GOOD_OLD_REV) {
		sbi->s_inode_size = EXT3_GOOD_OLD_INODE_SIZE;
		sbi->s_first_ino = EXT3_GOOD_OLD_FIRST_INO;
	} else {
		sbi->s_inode_size = le16_to_cpu(es->s_inode_size);
		sbi->s_first_ino = le32_to_cpu(es->s_first_ino);
		// The middle test accepts powers of two only: 256 & 255 is 0, but 192 & 191 is 128. Such
		// sizes divide the block evenly, so no inode crosses a block boundary.
		if (sbi->s_inode_size < EXT3_GOOD_OLD_INODE_SIZE || (sbi->s_inode_size & (sbi->s_inode_size - 1)) ||
		    sbi->s_inode_size > blocksize) {
			printk("<3>EXT3-fs: unsupported inode size: %d\n", (int)sbi->s_inode_size);
			goto failed_mount;
		}
	}
	{
		u32 log_frag = le32_to_cpu(es->s_log_frag_size);
		// An oversized shift gives 0, which cannot equal the block size and so fails the test that
		// follows.
		sbi->s_frag_size = log_frag <= 6 ? EXT3_MIN_BLOCK_SIZE << log_frag : 0;
	}
	if (sbi->s_frag_size != blocksize) {
		printk("<3>EXT3-fs: fragsize %lu != blocksize %u (unsupported)\n", (unsigned long)sbi->s_frag_size,
		       (unsigned)blocksize);
		goto failed_mount;
	}
	sbi->s_frags_per_block = 1;
	sbi->s_blocks_per_group = le32_to_cpu(es->s_blocks_per_group);
	sbi->s_frags_per_group = le32_to_cpu(es->s_frags_per_group);
	sbi->s_inodes_per_group = le32_to_cpu(es->s_inodes_per_group);
	// Both values are used as divisors or counts further down, so zero ends the mount here.
	if (!sbi->s_inode_size || !sbi->s_inodes_per_group)
		goto cantfind_ext3;
	// With 4096-byte blocks and 256-byte inodes there are 16 inodes per block, so 8192 inodes per
	// group need a table of 512 blocks.
	sbi->s_inodes_per_block = (u32)blocksize / sbi->s_inode_size;
	if (!sbi->s_inodes_per_block)
		goto cantfind_ext3;
	sbi->s_itb_per_group = sbi->s_inodes_per_group / sbi->s_inodes_per_block;
	sbi->s_desc_per_block = ext3_descs_per_block((u32)blocksize);
	sbi->s_sbh = bh;
	sbi->s_mount_state = le16_to_cpu(es->s_state);
	sbi->s_addr_per_block_bits = ext3_log2(ext3_addr_per_block((u32)blocksize));
	sbi->s_desc_per_block_bits = ext3_log2(sbi->s_desc_per_block);
	for (int i = 0; i < 4; i++)
		sbi->s_hash_seed[i] = le32_to_cpu(es->s_hash_seed[i]);
	sbi->s_def_hash_version = es->s_def_hash_version;
	{
		u32 flags = le32_to_cpu(es->s_flags);
		if (flags & EXT3_FLAGS_UNSIGNED_HASH) {
			sbi->s_hash_unsigned = 3;
		} else if (flags & EXT3_FLAGS_SIGNED_HASH) {
			sbi->s_hash_unsigned = 0;
		} else {
			// This system's characters are unsigned: record that for the tools.
			es->s_flags = cpu_to_le32(flags | EXT3_FLAGS_UNSIGNED_HASH);
			sbi->s_hash_unsigned = 3;
		}
	}

	// A group's block bitmap is a single block with one bit per block, so 4096-byte blocks allow
	// at most 32768 blocks per group. The inode bitmap sets the same limit on inodes.
	if (sbi->s_blocks_per_group > blocksize * 8) {
		printk("<3>EXT3-fs: #blocks per group too big: %lu\n", (unsigned long)sbi->s_blocks_per_group);
		goto failed_mount;
	}
	if (sbi->s_frags_per_group > blocksize * 8) {
		printk("<3>EXT3-fs: #fragments per group too big: %lu\n", (unsigned long)sbi->s_frags_per_group);
		goto failed_mount;
	}
	if (sbi->s_inodes_per_group > blocksize * 8) {
		printk("<3>EXT3-fs: #inodes per group too big: %lu\n", (unsigned long)sbi->s_inodes_per_group);
		goto failed_mount;
	}
	// A partial last table block would leave inodes past the checked table.
	if (sbi->s_inodes_per_group % sbi->s_inodes_per_block) {
		printk("<3>EXT3-fs: #inodes per group not a multiple of inodes per block: %lu\n",
		       (unsigned long)sbi->s_inodes_per_group);
		goto failed_mount;
	}
	// The volume's size in 512-byte sectors must fit in 64 bits. With 4096-byte blocks the shift
	// is 3, one block being 8 sectors.
	if ((u64)le32_to_cpu(es->s_blocks_count) > (~0ull >> (sb->s_blocksize_bits - 9))) {
		printk("<3>EXT3-fs: filesystem on %s: too large to mount safely\n", sb->s_id);
		goto failed_mount;
	}
	// The group count is found by dividing by this value, so zero has to be caught first.
	if (!sbi->s_blocks_per_group)
		goto cantfind_ext3;
	// No group at all: the group count below would wrap.
	if (le32_to_cpu(es->s_blocks_count) <= le32_to_cpu(es->s_first_data_block))
		goto cantfind_ext3;
	{
		u64 dev_blocks = ext3_bdev_blocks(sb->s_bdev, (u32)blocksize);
		// Geometry reaching past the end of the device would send later reads and writes to blocks
		// that are not there.
		if (le32_to_cpu(es->s_blocks_count) > dev_blocks) {
			printk("<3>EXT3-fs: bad geometry: block count %lu exceeds size of device (%llu blocks)\n",
			       (unsigned long)le32_to_cpu(es->s_blocks_count), (unsigned long long)dev_blocks);
			goto failed_mount;
		}
	}
	// Rounds up to take in a short last group: 20,000 blocks with first data block 1 and 8192 per
	// group make 3 groups.
	sbi->s_groups_count = ext3_groups_count(le32_to_cpu(es->s_blocks_count), le32_to_cpu(es->s_first_data_block),
						sbi->s_blocks_per_group);
	// Inode numbers past the groups' tables would be looked up outside them.
	if ((u64)le32_to_cpu(es->s_inodes_count) > (u64)sbi->s_groups_count * sbi->s_inodes_per_group) {
		printk("<3>EXT3-fs: inodes count not valid: %lu vs %llu\n", (unsigned long)le32_to_cpu(es->s_inodes_count),
		       (unsigned long long)sbi->s_groups_count * sbi->s_inodes_per_group);
		goto failed_mount;
	}
	// Revision 0 got its first inode from a constant above; only a number read from disk needs
	// this range check.
	if (le32_to_cpu(es->s_rev_level) != EXT3_GOOD_OLD_REV &&
	    (sbi->s_first_ino < EXT3_GOOD_OLD_FIRST_INO || sbi->s_first_ino > le32_to_cpu(es->s_inodes_count))) {
		printk("<3>EXT3-fs: invalid first ino: %lu\n", (unsigned long)sbi->s_first_ino);
		goto failed_mount;
	}
	// Rounds up as well: 33 groups at 32 descriptors per block need 2 blocks.
	db_count = (sbi->s_groups_count + sbi->s_desc_per_block - 1) / sbi->s_desc_per_block;
	sbi->s_group_desc = static_cast<struct buffer_head **>(kcalloc(db_count, sizeof(struct buffer_head *), GFP_KERNEL));
	if (!sbi->s_group_desc) {
		printk("<3>EXT3-fs: not enough memory\n");
		goto failed_mount;
	}
	bgl_lock_init(sbi->s_blockgroup_lock);
	for (u32 i = 0; i < db_count; i++) {
		u32 block = ext3_descriptor_block(sb, logical_sb_block, i);
		// Outside the volume, or on the primary superblock or the one mounted from: a forged
		// first-meta-group or layout. Meta-group blocks lie below a backup superblock.
		if (block >= le32_to_cpu(es->s_blocks_count) || block <= le32_to_cpu(es->s_first_data_block) ||
		    block == logical_sb_block) {
			printk("<3>EXT3-fs: group descriptor %d outside the volume or on the superblock (block %lu)\n", (int)i,
			       (unsigned long)block);
			goto failed_mount2;
		}
		sbi->s_group_desc[i] = sb_bread(sb, block);
		if (!sbi->s_group_desc[i]) {
			printk("<3>EXT3-fs: can't read group descriptor %d\n", (int)i);
			goto failed_mount2;
		}
		// Counts the blocks read so far, so that failed_mount2 releases exactly those after a
		// failure partway. By the end of the loop it covers the whole table, as
		// ext3_group_meta_blocks needs during the check below.
		sbi->s_gdb_count = i + 1;
	}
	if (!ext3_check_descriptors(sb)) {
		printk("<3>EXT3-fs: group descriptors corrupted!\n");
		goto failed_mount2;
	}
	sbi->s_gdb_count = db_count;
	get_random_bytes(&sbi->s_next_generation, sizeof(u32));
	__raw_spin_lock_init(&sbi->s_next_gen_lock.rlock, "&(&sbi->s_next_gen_lock)->rlock", nullptr);
	// These counters are summed from the descriptors, so they must come after the descriptor
	// check.
	sbi->s_freeblocks_counter = ext3_total_free_blocks(sb);
	sbi->s_freeinodes_counter = ext3_total_free_inodes(sb);
	sbi->s_dirs_counter = ext3_total_dirs(sb);
	__raw_spin_lock_init(&sbi->s_rsv_window_lock.rlock, "&(&sbi->s_rsv_window_lock)->rlock", nullptr);
	sbi->s_rsv_window_root.rb_node = nullptr;
	// The head window is marked as not allocated, so it reserves no blocks, and it is put in the
	// tree before any file's window can be.
	sbi->s_rsv_window_head.rsv_start = EXT3_RESERVE_WINDOW_NOT_ALLOCATED;
	sbi->s_rsv_window_head.rsv_end = EXT3_RESERVE_WINDOW_NOT_ALLOCATED;
	sbi->s_rsv_window_head.rsv_alloc_hit = 0;
	sbi->s_rsv_window_head.rsv_goal_size = 0;
	ext3_rsv_window_add(sb, &sbi->s_rsv_window_head);

	// The operations and the orphan list must be in place before the journal is opened, because an
	// internal journal is loaded as an inode of this superblock.
	sb->s_op = &ext3_super_ops;
	sb->s_export_op = &ext3_export_ops;
	sb->s_xattr = ext3_xattr_handlers;
	INIT_LIST_HEAD(&sbi->s_orphan);
	mutex_init(&sbi->s_orphan_lock, "&sbi->s_orphan_lock");
	sb->s_root = nullptr;

	// Sampled now because loading or creating the journal and cleaning up orphans can change both
	// fields. It only decides whether the recovery message is printed.
	needs_recovery = es->s_last_orphan || ext3_has_incompat(es, EXT3_FEATURE_INCOMPAT_RECOVER);

	// An existing journal is loaded unless noload was given. Otherwise a journal inode named in
	// the options gets a new log, and with neither the mount is refused, as this code does not run
	// without a journal.
	if (!ext3_test_opt(sb, EXT3_MOUNT_NOLOAD) && ext3_has_compat(es, EXT3_FEATURE_COMPAT_HAS_JOURNAL)) {
		ret = ext3_load_mount_journal(sb, es, journal_devnum);
		if (ret) {
			// The loader's own code is replaced, so its -EROFS for a device that cannot be written
			// also reaches the caller as -EINVAL.
			ret = -EINVAL;
			goto failed_mount2;
		}
	} else if (journal_inum) {
		if (ext3_make_mount_journal(sb, es, journal_inum))
			goto failed_mount2;
	} else {
		if (!silent)
			printk("<3>ext3: No journal on filesystem on %s\n", sb->s_id);
		goto failed_mount2;
	}

	switch (ext3_data_mode(sb)) {
	// No mode was chosen by the superblock or the options. Writeback needs revoke records: without
	// them, replay could put an old metadata block over file data that has since reused it. A
	// journal lacking them gets full data journaling instead.
	case 0:
		if (journal_check_available_features(sbi->s_journal, 0, 0, JBD_FEATURE_INCOMPAT_REVOKE))
			ext3_set_opt(sbi, EXT3_MOUNT_WRITEBACK_DATA);
		else
			ext3_set_opt(sbi, EXT3_MOUNT_JOURNAL_DATA);
		break;
	case EXT3_MOUNT_ORDERED_DATA:
	case EXT3_MOUNT_WRITEBACK_DATA:
		if (!journal_check_available_features(sbi->s_journal, 0, 0, JBD_FEATURE_INCOMPAT_REVOKE)) {
			printk("<3>EXT3-fs: Journal does not support requested data journaling mode\n");
			goto failed_mount3;
		}
		break;
	}
	// Has to follow the switch, since the data mode may have been settled only there.
	if (ext3_test_opt(sb, EXT3_MOUNT_NOBH) && ext3_data_mode(sb) != EXT3_MOUNT_WRITEBACK_DATA) {
		printk("<4>EXT3-fs: Ignoring nobh option - its supported only with writeback mode\n");
		ext3_clear_opt(sbi, EXT3_MOUNT_NOBH);
	}

	root = ext3_load_inode(sb, EXT3_ROOT_INO);
	if (IS_ERR(root)) {
		printk("<3>EXT3-fs: get root inode failed\n");
		ret = (int)PTR_ERR(root);
		goto failed_mount3;
	}
	// Path lookup starts from the root, so anything but a directory with blocks and a size is
	// treated as corruption.
	if (!S_ISDIR(root->i_mode) || !root->i_blocks || !root->i_size) {
		iput(root);
		printk("<3>EXT3-fs: corrupt root inode, run e2fsck\n");
		ret = -EINVAL;
		goto failed_mount3;
	}
	// On success the dentry takes over the inode reference; on failure it is still held here and
	// must be dropped.
	sb->s_root = d_alloc_root(root);
	if (!sb->s_root) {
		printk("<3>EXT3-fs: get root dentry failed\n");
		iput(root);
		ret = -ENOMEM;
		goto failed_mount3;
	}

	// A nonzero result turns the mount read-only instead of failing it. This comes before the
	// orphan cleanup and ext3_finish_recovery, which are to work with the final flags.
	if (ext3_stamp_mount(sb, es, sb->s_flags & MS_RDONLY))
		sb->s_flags |= MS_RDONLY;
	// The orphan state bit is set just for the length of the cleanup, so other code can tell that
	// it is running.
	sbi->s_mount_state |= EXT3_ORPHAN_FS;
	ext3_orphan_cleanup(sb, es);
	sbi->s_mount_state &= ~EXT3_ORPHAN_FS;
	if (needs_recovery)
		printk("<6>EXT3-fs: recovery complete.\n");
	// Comes after the cleanup so that its changes are flushed from the log too, before a read-only
	// mount drops the recover flag.
	ext3_finish_recovery(sb, es);
	printk("<6>EXT3-fs: mounted filesystem with %s data mode.\n", ext3_data_mode_name(ext3_data_mode(sb)));
	return 0;

// Taken when the superblock does not look like ext3 at all. silent quiets the message, for callers
// that are merely trying filesystem types.
cantfind_ext3:
	if (!silent)
		printk("<3>VFS: Can't find ext3 filesystem on dev %s.\n", sb->s_id);
	goto failed_mount;
failed_mount3:
	// The journal has to go before failed_mount releases the external device it may be using.
	journal_destroy(sbi->s_journal);
	sbi->s_journal = nullptr;
failed_mount2:
	// s_gdb_count, not the planned table size, bounds the loop, so entries that were never read
	// are left alone.
	for (u32 i = 0; i < sbi->s_gdb_count; i++)
		brelse(sbi->s_group_desc[i]);
	kfree(sbi->s_group_desc);
	sbi->s_group_desc = nullptr;
	sbi->s_gdb_count = 0;
failed_mount:
	if (sbi->journal_bdev) {
		ext3_release_journal_bdev(sbi->journal_bdev);
		sbi->journal_bdev = nullptr;
	}
	brelse(bh);
	sbi->s_sbh = nullptr;
failed_sbi:
	// Cleared before the record is freed, so the superblock is not left pointing at freed memory.
	sb->s_fs_info = nullptr;
	kfree(sbi->s_blockgroup_lock);
	kfree(sbi);
	return ret;
}
}
