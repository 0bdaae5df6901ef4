// Until the rest of the driver is linked in.
#include <cstring>
#include "kheaders_prep.h"
#include "../../fs/ext3/ext3.h"
#include <orvane/jbd.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/jiffies.h>
#include <orvane/kstrtox.h>

extern "C" {

// Null until the inode record test creates the cache; alloc_inode must not be called before that.
struct kmem_cache *ext3_inode_cachep;

// The superblock straight to disk.
int ext3_commit_disk_super(struct superblock *sb, struct ext3_disk_super *es)
{
	(void)es;
	// The write goes through s_sbh, not through es, so a change reaches the disk only if es points
	// into that buffer's data, as s_es does in these tests.
	struct buffer_head *sbh = EXT3_SB(sb)->s_sbh;
	mark_buffer_dirty(sbh);
	return sync_dirty_buffer(sbh);
}

const char *ext3_data_mode_name(u32 mode)
{
	switch (mode) {
	case EXT3_MOUNT_JOURNAL_DATA:
		return "journal";
	case EXT3_MOUNT_ORDERED_DATA:
		return "ordered";
	case EXT3_MOUNT_WRITEBACK_DATA:
		return "writeback";
	default:
		return "unknown";
	}
}

// The remount items the tests use: "abort" and "commit=N"; anything else is refused.
int ext3_parse_mount_options(char *options, struct superblock *sb, u32 *journal_inum, u32 *journal_devnum,
			     u32 *n_blocks_count, int is_remount)
{
	(void)journal_inum;
	(void)journal_devnum;
	(void)n_blocks_count;
	(void)is_remount;
	struct ext3_super_info *sbi = EXT3_SB(sb);
	char *p;
	// strsep cuts the string in place, so the caller must pass writable text. A null pointer
	// counts as no options and succeeds.
	while (options && (p = strsep(&options, ",")) != nullptr) {
		// An empty text or a doubled comma gives an empty item, which is not an error.
		if (!*p)
			continue;
		if (!strcmp(p, "abort")) {
			ext3_set_opt(sbi, EXT3_MOUNT_ABORT);
		} else if (!strncmp(p, "commit=", 7)) {
			unsigned int n;
			if (kstrtouint(p + 7, 10, &n))
				return 0;
			// Zero picks the default interval, and the field holds jiffies, not seconds. Items
			// take effect as they are met: "commit=9,bogus" has already stored 9 * HZ when 0 is
			// returned, so undoing that is up to the caller.
			sbi->s_commit_interval = (n ? n : EXT3_DEFAULT_COMMIT_SECONDS) * HZ;
		} else {
			return 0;
		}
	}
	return 1;
}

int ext3_stamp_mount(struct superblock *sb, struct ext3_disk_super *es, int read_only)
{
	(void)sb;
	(void)es;
	(void)read_only;
	return 0;
}

void ext3_apply_journal_options(struct superblock *sb, struct journal *journal)
{
	struct ext3_super_info *sbi = EXT3_SB(sb);
	spin_lock(&journal->j_state_lock);
	// Zero means no interval was asked for, and the journal keeps its own.
	if (sbi->s_commit_interval)
		journal->j_commit_interval = sbi->s_commit_interval;
	spin_unlock(&journal->j_state_lock);
}

// No journal error recorded in the tests' journals.
void ext3_clear_journal_err(struct superblock *sb, struct ext3_disk_super *es)
{
	(void)sb;
	(void)es;
}

void ext3_finish_recovery(struct superblock *sb, struct ext3_disk_super *es)
{
	struct journal *journal = EXT3_SB(sb)->s_journal;
	// Updates are held off until after the superblock is written, so that no new change can enter
	// the log between the flush and the clearing of the recovery flag. A failed flush or a
	// writable mount keeps the flag.
	journal_lock_updates(journal);
	if (journal_flush(journal) >= 0 && (sb->s_flags & MS_RDONLY)) {
		ext3_clear_incompat(es, EXT3_FEATURE_INCOMPAT_RECOVER);
		ext3_commit_disk_super(sb, es);
	}
	journal_unlock_updates(journal);
}

void ext3_release_journal_bdev(struct bdev *bdev) { (void)bdev; }

int ext3_group_extend(struct superblock *sb, struct ext3_disk_super *es, u32 n_blocks_count)
{
	(void)sb;
	// Zero means no resize was asked for, and the present size changes nothing; other sizes are
	// refused.
	if (!n_blocks_count || n_blocks_count == le32_to_cpu(es->s_blocks_count))
		return 0;
	return -EINVAL;
}

static bool power_of(u32 n, u32 base)
{
	// Divides while it goes evenly: 9 by 3 gives 3, then 1, so true; 15 by 3 gives 5 and stops, so
	// false. Zero is false, and 1 is true for any base.
	while (n > 1 && n % base == 0)
		n /= base;
	return n == 1;
}

int ext3_group_has_super(struct superblock *sb, u32 group)
{
	if (!ext3_has_ro_compat(EXT3_SB(sb)->s_es, EXT3_FEATURE_RO_COMPAT_SPARSE_SUPER))
		return 1;
	// Groups 0 and 1 hold a copy under the sparse layout too; after them come powers of 3, 5 and
	// 7, so 25 has one and 8 or 21 has none.
	if (group <= 1)
		return 1;
	return power_of(group, 3) || power_of(group, 5) || power_of(group, 7);
}

u32 ext3_group_desc_blocks(struct superblock *sb, u32 group)
{
	struct ext3_super_info *sbi = EXT3_SB(sb);
	u32 metagroup = group / sbi->s_desc_per_block;
	// Groups before s_first_meta_bg keep the older layout, where the whole descriptor table
	// follows each superblock copy.
	if (!ext3_has_incompat(sbi->s_es, EXT3_FEATURE_INCOMPAT_META_BG) ||
	    metagroup < le32_to_cpu(sbi->s_es->s_first_meta_bg))
		return ext3_group_has_super(sb, group) ? sbi->s_gdb_count : 0;
	// A meta group keeps its one descriptor block in its first, second and last group.
	u32 first = metagroup * sbi->s_desc_per_block;
	// The comparison itself is the block count, 1 or 0. With 32 descriptors per block, group 40 is
	// in meta group 1, whose first group is 32, so groups 32, 33 and 63 give 1 and group 40 gives
	// 0.
	return group == first || group == first + 1 || group == first + sbi->s_desc_per_block - 1;
}

void ext3_xattr_forget_device(struct superblock *sb) { (void)sb; }

// Not reached by these tests.
void ext3_drop_reservation(struct inode *inode) { (void)inode; }
struct inode *ext3_orphan_get(struct superblock *sb, u32 ino)
{
	(void)sb;
	(void)ino;
	// The error is coded in the pointer, so a caller has to test with IS_ERR; a null check would
	// let it through.
	return (struct inode *)ERR_PTR(-EIO);
}
void ext3_truncate(struct inode *inode) { (void)inode; }
struct inode *ext3_load_inode(struct superblock *sb, u32 ino)
{
	(void)sb;
	(void)ino;
	return (struct inode *)ERR_PTR(-EIO);
}
struct dentry *ext3_get_parent(struct dentry *child)
{
	(void)child;
	return (struct dentry *)ERR_PTR(-EACCES);
}
void ext3_dirty_inode(struct inode *inode) { (void)inode; }
int ext3_inode_writeback(struct inode *inode, int wait)
{
	(void)inode;
	(void)wait;
	return 0;
}
void ext3_delete_inode(struct inode *inode) { (void)inode; }

}
