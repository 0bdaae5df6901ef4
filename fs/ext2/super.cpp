// fs/ext2/super.cpp: the "ext2" type, mounting (superblock and group
// descriptor checks, options), the superblock write-back, errors, statfs,
// remount, unmount, the mount options shown and the file-handle operations.
#include "ext2.h"
#include <orvane/blkdev.h>
#include <orvane/dcache.h>
#include <orvane/export.h>
#include <orvane/libfs.h>
#include <orvane/mount.h>
#include <orvane/parser.h>
#include <orvane/printk.h>
#include <orvane/random.h>
#include <orvane/seq_file.h>
#include <orvane/slab.h>
#include <orvane/statfs.h>
#include <orvane/string.h>
#include <orvane/kstrtox.h>
#include <orvane/time.h>
#include <orvane/vsprintf.h>
#include <orvane/init.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <stdarg.h>

extern "C" {

// Slab cache for struct ext2_inode, created before the type is registered and set back to null
// after it is destroyed.
static struct kmem_cache *ext2_inode_cachep;

static const char *ext2_dev(struct superblock *sb) { return sb->s_id; }

// Records the error on disk first, then reports it, then applies the errors= policy. A writable
// superblock is committed here, which takes s_lock, so the caller must not hold that lock.
void ext2_fs_error(struct superblock *sb, const char *function, const char *fmt, ...)
{
	struct ext2_super_info *sbi = EXT2_SB(sb);
	struct ext3_disk_super *es = sbi->s_es;
	char msg[256];
	va_list args;

	if (!(sb->s_flags & MS_RDONLY)) {
		spin_lock(&sbi->s_lock);
		// The flag is set in both places because unmount writes s_mount_state over s_state; set in
		// s_state alone, it would be lost then.
		sbi->s_mount_state |= EXT3_ERROR_FS;
		es->s_state = cpu_to_le16(le16_to_cpu(es->s_state) | EXT3_ERROR_FS);
		spin_unlock(&sbi->s_lock);
		ext2_commit_super(sb, es, 1);
	}
	va_start(args, fmt);
	// Text longer than 255 characters is cut, not overrun.
	vsnprintf(msg, sizeof(msg), fmt, args);
	va_end(args);
	printk("<2>EXT2-fs error (device %s): %s: %s\n", ext2_dev(sb), function, msg);

	if (test_opt(sb, EXT2_MOUNT_ERRORS_PANIC))
		panic("EXT2-fs panic from previous error\n");
	// The switch comes after the commit above, which is skipped on a read-only mount.
	if (test_opt(sb, EXT2_MOUNT_ERRORS_RO)) {
		printk("Remounting filesystem read-only\n");
		sb->s_flags |= MS_RDONLY;
	}
}

void ext2_fs_warning(struct superblock *sb, const char *function, const char *fmt, ...)
{
	char msg[256];
	va_list args;
	va_start(args, fmt);
	vsnprintf(msg, sizeof(msg), fmt, args);
	va_end(args);
	printk("<4>EXT2-fs warning (device %s): %s: %s\n", ext2_dev(sb), function, msg);
}

// Moves a revision 0 filesystem to revision 1, which has the feature fields. The first inode and
// inode size that revision 0 implies must be filled in, as revision 1 reads them from the
// superblock. This changes the buffer without marking it dirty, so writing it out is left to
// others.
void ext2_update_dynamic_rev(struct superblock *sb)
{
	struct ext3_disk_super *es = EXT2_SB(sb)->s_es;
	if (le32_to_cpu(es->s_rev_level) > 0)
		return;
	ext2_fs_warning(sb, __func__, "updating to rev %d because of new feature flag, running e2fsck is recommended",
			1);
	es->s_first_ino = cpu_to_le32(EXT3_GOOD_OLD_FIRST_INO);
	es->s_inode_size = cpu_to_le16(EXT3_GOOD_OLD_INODE_SIZE);
	es->s_rev_level = cpu_to_le32(1);
}

// Refreshes the free counts and write time in the superblock buffer and marks it dirty; with wait
// set it also waits for the write. It takes s_lock itself, so callers change their fields under
// the lock, drop it, and then call this.
void ext2_commit_super(struct superblock *sb, struct ext3_disk_super *es, int wait)
{
	struct ext2_super_info *sbi = EXT2_SB(sb);
	struct buffer_head *sbh = sbi->s_sbh;

	// A failed write leaves the buffer marked as not up to date although its memory still holds
	// the current superblock. Both marks are reset so that the buffer can be dirtied and written
	// again.
	if (buffer_write_io_error(sbh)) {
		printk("<3>EXT2-fs: %s previous I/O error to superblock detected", ext2_dev(sb));
		clear_buffer_write_io_error(sbh);
		set_buffer_uptodate(sbh);
	}
	spin_lock(&sbi->s_lock);
	es->s_free_blocks_count = cpu_to_le32(ext2_total_free_blocks(sb));
	es->s_free_inodes_count = cpu_to_le32(ext2_total_free_inodes(sb));
	es->s_wtime = cpu_to_le32(get_seconds());
	spin_unlock(&sbi->s_lock);
	mark_buffer_dirty(sbh);
	if (wait)
		sync_dirty_buffer(sbh);
	sb->s_dirt = 0;
}

// Clears the valid bit on disk while the filesystem is in use. After a crash the bit is still
// clear and the next mount warns; an orderly unmount puts back the state saved in s_mount_state.
static int ext2_mark_super_unclean(struct superblock *sb, int wait)
{
	struct ext2_super_info *sbi = EXT2_SB(sb);
	struct ext3_disk_super *es = sbi->s_es;
	spin_lock(&sbi->s_lock);
	es->s_state = cpu_to_le16(le16_to_cpu(es->s_state) & ~EXT3_VALID_FS);
	spin_unlock(&sbi->s_lock);
	ext2_commit_super(sb, es, wait);
	return 0;
}

// A read-only mount must not write, so there the dirty mark is just dropped.
void ext2_write_super_if_rw(struct superblock *sb)
{
	if (!(sb->s_flags & MS_RDONLY))
		ext2_mark_super_unclean(sb, 1);
	else
		sb->s_dirt = 0;
}

// Writes the final state and then frees what ext2_fill_super set up. The superblock buffer is
// released after its last use through s_es, and sbi goes last because the other pointers are read
// from it.
static void ext2_put_super_state(struct superblock *sb)
{
	struct ext2_super_info *sbi = EXT2_SB(sb);
	if (sb->s_dirt)
		ext2_write_super_if_rw(sb);
	if (!(sb->s_flags & MS_RDONLY)) {
		struct ext3_disk_super *es = sbi->s_es;
		spin_lock(&sbi->s_lock);
		// Restores the state found at mount, plus errors seen since. A filesystem that was unclean
		// when mounted therefore stays unclean, and fsck still gets its turn.
		es->s_state = cpu_to_le16(sbi->s_mount_state);
		spin_unlock(&sbi->s_lock);
		ext2_commit_super(sb, es, 1);
	}
	for (u32 i = 0; i < sbi->s_gdb_count; i++)
		brelse(sbi->s_group_desc[i]);
	kfree(sbi->s_group_desc);
	kfree(sbi->s_debts);
	brelse(sbi->s_sbh);
	sb->s_fs_info = nullptr;
	kfree(sbi->s_blockgroup_lock);
	kfree(sbi);
}

static int ext2_statfs_info(struct dentry *dentry, struct fs_stats *buf)
{
	struct superblock *sb = dentry->d_sb;
	struct ext2_super_info *sbi = EXT2_SB(sb);
	struct ext3_disk_super *es = sbi->s_es;

	spin_lock(&sbi->s_lock);
	if (test_opt(sb, EXT2_MOUNT_MINIX_DF))
		sbi->s_overhead_last = 0;
	else if (sbi->s_blocks_last != le32_to_cpu(es->s_blocks_count)) {
		// Overhead is everything before the first data block, plus each group's superblock copy
		// and descriptor blocks, plus two bitmaps and the inode table per group. With first block
		// 1, two groups that each have a copy and one descriptor block, and 256 table blocks: 1 +
		// 2 * 2 + 2 * 258 = 521.
		u32 overhead = le32_to_cpu(es->s_first_data_block);
		for (u32 i = 0; i < sbi->s_groups_count; i++)
			overhead += (u32)ext2_group_has_super(sb, i) + ext2_group_desc_blocks(sb, i);
		overhead += sbi->s_groups_count * (2 + sbi->s_itb_per_group);
		sbi->s_overhead_last = overhead;
		sbi->s_blocks_last = le32_to_cpu(es->s_blocks_count);
	}
	buf->type = EXT3_SUPER_MAGIC;
	buf->bsize = sb->s_blocksize;
	buf->blocks = le32_to_cpu(es->s_blocks_count) - sbi->s_overhead_last;
	buf->bfree = ext2_total_free_blocks(sb);
	es->s_free_blocks_count = cpu_to_le32((u32)buf->bfree);
	// The subtraction wraps when fewer blocks are free than are reserved; the test after it turns
	// that case into 0.
	buf->bavail = buf->bfree - le32_to_cpu(es->s_r_blocks_count);
	if (buf->bfree < le32_to_cpu(es->s_r_blocks_count))
		buf->bavail = 0;
	buf->files = le32_to_cpu(es->s_inodes_count);
	buf->ffree = ext2_total_free_inodes(sb);
	es->s_free_inodes_count = cpu_to_le32((u32)buf->ffree);
	buf->namelen = EXT3_NAME_LEN;
	// The 16 UUID bytes are read as four little-endian words and folded to two by XOR, so the id
	// is the same on every host byte order and stays the same across mounts.
	u32 u[4];
	for (int i = 0; i < 4; i++)
		u[i] = (u32)es->s_uuid[4 * i] | (u32)es->s_uuid[4 * i + 1] << 8 | (u32)es->s_uuid[4 * i + 2] << 16 |
		       (u32)es->s_uuid[4 * i + 3] << 24;
	buf->fsid[0] = u[0] ^ u[2];
	buf->fsid[1] = u[1] ^ u[3];
	spin_unlock(&sbi->s_lock);
	return 0;
}

// Prints the options that differ from the defaults, some of which come from the superblock. s_lock
// keeps a remount from changing the set halfway through.
static int ext2_show_mount_options(struct seq_file *seq, struct vfsmount *vfs)
{
	struct superblock *sb = vfs->mnt_sb;
	struct ext2_super_info *sbi = EXT2_SB(sb);
	struct ext3_disk_super *es = sbi->s_es;
	u32 def_mount_opts;

	spin_lock(&sbi->s_lock);
	def_mount_opts = le32_to_cpu(es->s_default_mount_opts);
	// Block 1 is what ext2_get_sb_block returns when no sb= is given.
	if (sbi->s_sb_block != 1)
		seq_printf(seq, ",sb=%lu", (unsigned long)sbi->s_sb_block);
	if (test_opt(sb, EXT2_MOUNT_MINIX_DF))
		seq_printf(seq, ",minixdf");
	if (test_opt(sb, EXT2_MOUNT_GRPID))
		seq_printf(seq, ",grpid");
	// Bit 0x2 of the superblock defaults turns grpid on at mount, so its absence now has to be
	// shown as an explicit choice.
	if (!test_opt(sb, EXT2_MOUNT_GRPID) && (def_mount_opts & 0x2))
		seq_printf(seq, ",nogrpid");
	// An id of 0 is shown too when the superblock has another default: with a stored 500 and a
	// mount with resuid=0, the line must say resuid=0.
	if (sbi->s_resuid != 0 || le16_to_cpu(es->s_def_resuid) != 0)
		seq_printf(seq, ",resuid=%u", sbi->s_resuid);
	if (sbi->s_resgid != 0 || le16_to_cpu(es->s_def_resgid) != 0)
		seq_printf(seq, ",resgid=%u", sbi->s_resgid);
	// Remount-ro is what a mount gets unless the superblock holds 1 (continue) or 3 (panic), so it
	// is printed just for those two values.
	if (test_opt(sb, EXT2_MOUNT_ERRORS_RO)) {
		u16 def_errors = le16_to_cpu(es->s_errors);
		if (def_errors == 1 || def_errors == 3)
			seq_printf(seq, ",errors=remount-ro");
	}
	if (test_opt(sb, EXT2_MOUNT_ERRORS_CONT))
		seq_printf(seq, ",errors=continue");
	if (test_opt(sb, EXT2_MOUNT_ERRORS_PANIC))
		seq_printf(seq, ",errors=panic");
	if (test_opt(sb, EXT2_MOUNT_NO_UID32))
		seq_printf(seq, ",nouid32");
	if (test_opt(sb, EXT2_MOUNT_DEBUG))
		seq_printf(seq, ",debug");
	if (test_opt(sb, EXT2_MOUNT_OLDALLOC))
		seq_printf(seq, ",oldalloc");
	if (test_opt(sb, EXT2_MOUNT_NOBH))
		seq_printf(seq, ",nobh");
	// Reservations are on by default, so the option is shown when they are off.
	if (!test_opt(sb, EXT2_MOUNT_RESERVATION))
		seq_printf(seq, ",noreservation");
	spin_unlock(&sbi->s_lock);
	return 0;
}

// --- Options ---

enum {
	Opt_bsd_df,
	Opt_minix_df,
	Opt_grpid,
	Opt_nogrpid,
	Opt_resgid,
	Opt_resuid,
	Opt_sb,
	Opt_err_cont,
	Opt_err_panic,
	Opt_err_ro,
	Opt_nouid32,
	Opt_nocheck,
	Opt_debug,
	Opt_oldalloc,
	Opt_orlov,
	Opt_nobh,
	Opt_user_xattr,
	Opt_nouser_xattr,
	Opt_acl,
	Opt_noacl,
	Opt_xip,
	Opt_ignore,
	Opt_err,
	Opt_quota,
	Opt_usrquota,
	Opt_grpquota,
	Opt_reservation,
	Opt_noreservation,
};

// Several spellings may share one token, as grpid and bsdgroups do. The entry with the null
// pattern ends the search and yields Opt_err, so it has to stay last.
static const struct match_pattern_table ext2_option_table[] = {
	{Opt_bsd_df, "bsddf"},
	{Opt_minix_df, "minixdf"},
	{Opt_grpid, "grpid"},
	{Opt_grpid, "bsdgroups"},
	{Opt_nogrpid, "nogrpid"},
	{Opt_nogrpid, "sysvgroups"},
	{Opt_resgid, "resgid=%u"},
	{Opt_resuid, "resuid=%u"},
	{Opt_sb, "sb=%u"},
	{Opt_err_cont, "errors=continue"},
	{Opt_err_panic, "errors=panic"},
	{Opt_err_ro, "errors=remount-ro"},
	{Opt_nouid32, "nouid32"},
	{Opt_nocheck, "check=none"},
	{Opt_nocheck, "nocheck"},
	{Opt_debug, "debug"},
	{Opt_oldalloc, "oldalloc"},
	{Opt_orlov, "orlov"},
	{Opt_nobh, "nobh"},
	{Opt_user_xattr, "user_xattr"},
	{Opt_nouser_xattr, "nouser_xattr"},
	{Opt_acl, "acl"},
	{Opt_noacl, "noacl"},
	{Opt_xip, "xip"},
	{Opt_grpquota, "grpquota"},
	{Opt_ignore, "noquota"},
	{Opt_quota, "quota"},
	{Opt_usrquota, "usrquota"},
	{Opt_reservation, "reservation"},
	{Opt_noreservation, "noreservation"},
	{Opt_err, nullptr},
};

// Reads a leading sb= before the superblock can be read and moves *data past it. "sb=8193,debug"
// gives 8193 and leaves "debug". Without sb= at the very start the result is 1 and *data is
// unchanged.
static u32 ext2_get_sb_block(void **data)
{
	char *options = (char *)*data;
	if (!options || strncmp(options, "sb=", 3) != 0)
		return 1;
	options += 3;
	char *end;
	u32 sb_block = (u32)simple_strtoul(options, &end, 0);
	// The number must end at a comma or at the end of the string; "sb=12x" is reported and block 1
	// is used.
	if (*end && *end != ',') {
		printk("EXT2-fs: Invalid sb specification: %s\n", (char *)*data);
		return 1;
	}
	if (*end == ',')
		end++;
	*data = (void *)end;
	return sb_block;
}

// Returns 1 on success and 0 on a bad option. strsep cuts up the caller's string, and options
// handled before a bad one stay applied in sbi, so a failed remount has to restore the old values;
// a failed mount frees sbi.
static int ext2_parse_mount_options(char *options, struct ext2_super_info *sbi)
{
	struct match_substring args[MAX_OPT_ARGS];
	int option;
	char *p;

	if (!options)
		return 1;
	while ((p = strsep(&options, ",")) != nullptr) {
		// Empty pieces, as in "debug,,nobh", are skipped.
		if (!*p)
			continue;
		int token = match_token(p, ext2_option_table, args);
		switch (token) {
		case Opt_bsd_df:
			sbi->s_mount_opt &= ~EXT2_MOUNT_MINIX_DF;
			break;
		case Opt_minix_df:
			sbi->s_mount_opt |= EXT2_MOUNT_MINIX_DF;
			break;
		case Opt_grpid:
			sbi->s_mount_opt |= EXT2_MOUNT_GRPID;
			break;
		case Opt_nogrpid:
			sbi->s_mount_opt &= ~EXT2_MOUNT_GRPID;
			break;
		case Opt_resuid:
			if (match_int(&args[0], &option))
				return 0;
			sbi->s_resuid = (u32)option;
			break;
		case Opt_resgid:
			if (match_int(&args[0], &option))
				return 0;
			sbi->s_resgid = (u32)option;
			break;
		// Accepted without effect, since the location has already been settled by
		// ext2_get_sb_block.
		case Opt_sb:
			break;
		case Opt_err_panic:
			// The three error policies exclude one another, so each case clears the other two bits
			// before setting its own. This also overrides the policy taken from the superblock.
			sbi->s_mount_opt &= ~(EXT2_MOUNT_ERRORS_CONT | EXT2_MOUNT_ERRORS_RO);
			sbi->s_mount_opt |= EXT2_MOUNT_ERRORS_PANIC;
			break;
		case Opt_err_ro:
			sbi->s_mount_opt &= ~(EXT2_MOUNT_ERRORS_CONT | EXT2_MOUNT_ERRORS_PANIC);
			sbi->s_mount_opt |= EXT2_MOUNT_ERRORS_RO;
			break;
		case Opt_err_cont:
			sbi->s_mount_opt &= ~(EXT2_MOUNT_ERRORS_RO | EXT2_MOUNT_ERRORS_PANIC);
			sbi->s_mount_opt |= EXT2_MOUNT_ERRORS_CONT;
			break;
		case Opt_nouid32:
			sbi->s_mount_opt |= EXT2_MOUNT_NO_UID32;
			break;
		case Opt_nocheck:
			sbi->s_mount_opt &= ~EXT2_MOUNT_CHECK;
			break;
		case Opt_debug:
			sbi->s_mount_opt |= EXT2_MOUNT_DEBUG;
			break;
		case Opt_oldalloc:
			sbi->s_mount_opt |= EXT2_MOUNT_OLDALLOC;
			break;
		case Opt_orlov:
			sbi->s_mount_opt &= ~EXT2_MOUNT_OLDALLOC;
			break;
		case Opt_nobh:
			sbi->s_mount_opt |= EXT2_MOUNT_NOBH;
			break;
		// The options from here to the quota group are recognised but change nothing; they log a
		// message and don't make the mount fail.
		case Opt_user_xattr:
		case Opt_nouser_xattr:
			printk("EXT2 (no)user_xattr options not supported\n");
			break;
		case Opt_acl:
		case Opt_noacl:
			printk("EXT2 (no)acl options not supported\n");
			break;
		case Opt_xip:
			printk("EXT2 xip option not supported\n");
			break;
		case Opt_quota:
		case Opt_usrquota:
		case Opt_grpquota:
			printk("<3>EXT2-fs: quota operations not supported.\n");
			break;
		case Opt_ignore:
			break;
		case Opt_reservation:
			sbi->s_mount_opt |= EXT2_MOUNT_RESERVATION;
			printk("reservations ON\n");
			break;
		case Opt_noreservation:
			sbi->s_mount_opt &= ~EXT2_MOUNT_RESERVATION;
			printk("reservations OFF\n");
			break;
		default:
			return 0;
		}
	}
	return 1;
}

// The read-only state the superblock forces (MS_RDONLY or 0).
static u32 ext2_setup_super_block(struct superblock *sb, struct ext3_disk_super *es, int read_only)
{
	struct ext2_super_info *sbi = EXT2_SB(sb);
	u32 res = 0;

	// A revision above 1 may have a layout this code doesn't know, so writing is ruled out but
	// reading is still tried.
	if (le32_to_cpu(es->s_rev_level) > 1) {
		printk("EXT2-fs warning: revision level too high, forcing read-only mode\n");
		res = MS_RDONLY;
	}
	// The checks and the mount count below concern writable mounts; a read-only one must leave the
	// superblock alone.
	if (read_only)
		return res;
	// The first condition that holds gives the one warning. The maximum mount count is read as
	// signed, so 0xffff is -1 and turns that check off, as a check interval of 0 does for the time
	// check. The time sum is done in 64 bits so that it can't wrap.
	if (!(sbi->s_mount_state & EXT3_VALID_FS))
		printk("EXT2-fs warning: mounting unchecked fs, running fsck is recommended\n");
	else if (sbi->s_mount_state & EXT3_ERROR_FS)
		printk("EXT2-fs warning: mounting fs with errors, running e2fsck is recommended\n");
	else if ((s16)le16_to_cpu(es->s_max_mnt_count) >= 0 &&
		 le16_to_cpu(es->s_mnt_count) >= (u16)le16_to_cpu(es->s_max_mnt_count))
		printk("EXT2-fs warning: maximal mount count reached, running e2fsck is recommended\n");
	else if (le32_to_cpu(es->s_checkinterval) &&
		 (u64)le32_to_cpu(es->s_lastcheck) + le32_to_cpu(es->s_checkinterval) <= get_seconds())
		printk("EXT2-fs warning: checktime reached, running e2fsck is recommended\n");
	if (!le16_to_cpu(es->s_max_mnt_count))
		es->s_max_mnt_count = cpu_to_le16(20);
	// This changes the buffer; the count reaches the disk with the commit that the callers trigger
	// afterwards.
	es->s_mnt_count = cpu_to_le16((u16)(le16_to_cpu(es->s_mnt_count) + 1));
	if (test_opt(sb, EXT2_MOUNT_DEBUG))
		printk("[EXT II FS %s, %s, bs=%lu, fs=%lu, gc=%lu, bpg=%lu, ipg=%lu, mo=%04lx]\n", "0.5b", "95/08/09",
		       (unsigned long)sb->s_blocksize, (unsigned long)sbi->s_frag_size,
		       (unsigned long)sbi->s_groups_count, (unsigned long)sbi->s_blocks_per_group,
		       (unsigned long)sbi->s_inodes_per_group, (unsigned long)sbi->s_mount_opt);
	return res;
}

// The blocks a group's superblock copy and descriptor blocks take from its
// start: the bitmaps and the inode table must not fall on them.
static u32 ext2_group_meta_blocks(struct superblock *sb, u32 group)
{
	struct ext2_super_info *sbi = EXT2_SB(sb);
	u32 has_super = ext2_group_has_super(sb, group) ? 1 : 0;
	if (!ext2_has_incompat(sb, EXT3_FEATURE_INCOMPAT_META_BG)) {
		if (!has_super)
			return 0;
		u32 reserved = 0;
		if (le32_to_cpu(sbi->s_es->s_feature_compat) & EXT3_FEATURE_COMPAT_RESIZE_INODE)
			reserved = le16_to_cpu(sbi->s_es->s_reserved_gdt_blocks);
		// Superblock, all descriptor blocks, then the blocks kept for growing the table. With 2
		// descriptor blocks and 256 reserved ones, that is 259.
		return 1 + sbi->s_gdb_count + reserved;
	}
	u32 first_meta_bg = le32_to_cpu(sbi->s_es->s_first_meta_bg);
	u32 meta_group = group / sbi->s_desc_per_block;
	// Groups covered by the first s_first_meta_bg descriptor blocks keep the old layout. With a
	// value of 2, a group with a superblock copy uses 3 blocks at its start and one without uses
	// none.
	if (meta_group < first_meta_bg)
		return has_super ? 1 + first_meta_bg : 0;
	u32 in_meta = group % sbi->s_desc_per_block;
	// In the meta_bg layout the first, second and last group of each meta group hold one
	// descriptor block. With 128 descriptors per block, group 255 is number 127 of meta group 1,
	// so it holds one.
	bool holds_desc = in_meta == 0 || in_meta == 1 || in_meta == sbi->s_desc_per_block - 1;
	return has_super + (holds_desc ? 1 : 0);
}

// Compares the ranges [a, a + alen) and [b, b + blen), summed in 64 bits so that block numbers
// near the top don't wrap. A table at 100 with 8 blocks overlaps block 107 but not 108.
static bool ext2_blocks_overlap(u32 a, u32 alen, u32 b, u32 blen)
{
	return (u64)a < (u64)b + blen && (u64)b < (u64)a + alen;
}

// Returns 1 if each group's bitmaps and inode table lie inside the group and clear of other
// metadata, else 0 at the first bad group. Without this, a damaged descriptor could make the
// allocator write over the superblock or another group's data. s_gdb_count, s_itb_per_group and
// s_sbh must be set before the call, the last because an error may commit the superblock.
static int ext2_check_descriptors(struct superblock *sb)
{
	struct ext2_super_info *sbi = EXT2_SB(sb);
	u32 blocks = sbi->s_blocks_count;

	for (u32 i = 0; i < sbi->s_groups_count; i++) {
		struct ext3_disk_group_desc *gdp = ext2_get_group_desc(sb, i, nullptr);
		if (!gdp)
			return 0;
		u32 first = ext2_group_first_block_no(sb, i);
		// The last group may be short. With 20000 blocks, first block 1 and 8192 per group, group
		// 2 starts at 16385 and ends at 19999, not at 24576.
		u32 last = i == sbi->s_groups_count - 1 ? blocks - 1 : first + sbi->s_blocks_per_group - 1;
		u32 bb = le32_to_cpu(gdp->bg_block_bitmap);
		u32 ib = le32_to_cpu(gdp->bg_inode_bitmap);
		u32 it = le32_to_cpu(gdp->bg_inode_table);
		u32 meta = ext2_group_meta_blocks(sb, i);
		if (bb < first || bb > last) {
			ext2_fs_error(sb, "ext2_check_descriptors", "Block bitmap for group %d not in group (block %lu)!",
				      (int)i, (unsigned long)bb);
			return 0;
		}
		if (ib < first || ib > last) {
			ext2_fs_error(sb, "ext2_check_descriptors", "Inode bitmap for group %d not in group (block %lu)!",
				      (int)i, (unsigned long)ib);
			return 0;
		}
		// In 64 bits: a table start near the top must not wrap past the check.
		if (it < first || (u64)it + sbi->s_itb_per_group - 1 > last) {
			ext2_fs_error(sb, "ext2_check_descriptors", "Inode table for group %d not in group (block %lu)!",
				      (int)i, (unsigned long)it);
			return 0;
		}
		// When meta is 0 this can't match, because the range test above has already put the bitmap
		// at or after first.
		if (ext2_blocks_overlap(bb, 1, first, meta)) {
			ext2_fs_error(sb, "ext2_check_descriptors",
				      "Block bitmap for group %d overlaps superblock or descriptors (block %lu)!", (int)i,
				      (unsigned long)bb);
			return 0;
		}
		if (ext2_blocks_overlap(ib, 1, first, meta) || ib == bb) {
			ext2_fs_error(sb, "ext2_check_descriptors",
				      "Inode bitmap for group %d overlaps other metadata (block %lu)!", (int)i,
				      (unsigned long)ib);
			return 0;
		}
		if (ext2_blocks_overlap(it, sbi->s_itb_per_group, first, meta) ||
		    ext2_blocks_overlap(it, sbi->s_itb_per_group, bb, 1) ||
		    ext2_blocks_overlap(it, sbi->s_itb_per_group, ib, 1)) {
			ext2_fs_error(sb, "ext2_check_descriptors",
				      "Inode table for group %d overlaps other metadata (block %lu)!", (int)i,
				      (unsigned long)it);
			return 0;
		}
	}
	return 1;
}

// Gives the largest file size in bytes for a block size of 2^bits: the lower of what the block
// pointers can reach and what the inode's 32-bit count of 512-byte sectors can express. With 1K
// blocks the pointers decide, 12 + 256 + 65536 + 16777216 = 16843020 blocks or about 16 GiB.
static loff_t ext2_max_size(int bits)
{
	u64 res = EXT3_NDIR_BLOCKS;
	int meta_blocks;
	u64 upper_limit;

	// Counts the pointer blocks of a fully mapped file: one single indirect, then the double and
	// the triple indirect trees. A block holds 2^(bits - 2) pointers of 4 bytes.
	meta_blocks = 1;
	meta_blocks += 1 + (1LL << (bits - 2));
	meta_blocks += 1 + (1LL << (bits - 2)) + (1LL << (2 * (bits - 2)));
	upper_limit = (1LL << 32) - 1;
	// Turns sectors into blocks. With 4K blocks, 4294967295 >> 3 is 536870911.
	upper_limit >>= (bits - 9);
	res += 1LL << (bits - 2);
	res += 1LL << (2 * (bits - 2));
	res += 1LL << (3 * (bits - 2));
	res <<= bits;
	// The sector count covers pointer blocks as well, so they come off the data limit. With 4K
	// blocks, 536870911 - 1050627 leaves 535820284 blocks, about 2 TiB, well below what the
	// pointers reach.
	upper_limit -= (u64)meta_blocks;
	upper_limit <<= bits;
	if (res > upper_limit)
		res = upper_limit;
	if (res > (1ULL << 43) - 1)
		res = (1ULL << 43) - 1;
	return (loff_t)res;
}

// Finds the disk block of descriptor block nr. In the old layout the descriptors follow the
// superblock that was mounted, so mounting from a backup with sb= also uses the descriptors beside
// that backup.
static u32 descriptor_loc(struct superblock *sb, u32 logic_sb_block, u32 nr)
{
	struct ext2_super_info *sbi = EXT2_SB(sb);
	u32 first_meta_bg = le32_to_cpu(sbi->s_es->s_first_meta_bg);
	if (!ext2_has_incompat(sb, EXT3_FEATURE_INCOMPAT_META_BG) || nr < first_meta_bg)
		return logic_sb_block + nr + 1;
	// In the meta_bg layout the block sits in the first group it describes, after a superblock
	// copy if there is one. With 128 descriptors per block, nr 3 is found at the start of group
	// 384.
	u32 bg = sbi->s_desc_per_block * nr;
	u32 has_super = ext2_group_has_super(sb, bg) ? 1 : 0;
	return ext2_group_first_block_no(sb, bg) + has_super;
}


// Counts trailing zero bits, which equals the logarithm just for powers of two: 256 gives 8. The
// argument must not be 0, for which the builtin has no defined result.
static u32 ext2_log2(u32 v) { return (u32)__builtin_ctz(v); }

// Mounts in stages: read the superblock, apply defaults and then options, check the geometry, load
// and check the descriptors, read the root inode, and last mark the disk as in use. Each stage
// relies on the values checked before it, so the order matters. Returns 0 or a negative error;
// unless a step sets another, the error is -EINVAL.
int ext2_fill_super(struct superblock *sb, void *data, int silent)
{
	struct buffer_head *bh;
	struct ext2_super_info *sbi;
	struct ext3_disk_super *es;
	struct inode *root;
	u32 block;
	// Must come before the option parsing, as it moves data past a leading sb=.
	u32 sb_block = ext2_get_sb_block(&data);
	u32 logic_sb_block;
	u32 offset = 0;
	u32 def_mount_opts;
	int blocksize = 1024;
	int db_count;
	int ret = -EINVAL;
	u32 features;

	sbi = (struct ext2_super_info *)kzalloc(sizeof(*sbi), GFP_KERNEL);
	if (!sbi)
		return -ENOMEM;
	sbi->s_blockgroup_lock = (struct blockgroup_lock *)kzalloc(sizeof(struct blockgroup_lock), GFP_KERNEL);
	if (!sbi->s_blockgroup_lock) {
		kfree(sbi);
		return -ENOMEM;
	}
	sb->s_fs_info = sbi;
	sbi->s_sb_block = sb_block;
	spin_lock_init(&sbi->s_lock);

	// The device may need more than 1024 bytes per block, so the first read uses the size returned
	// here.
	blocksize = sb_min_blocksize(sb, 1024);
	if (!blocksize) {
		printk("EXT2-fs: unable to set blocksize\n");
		goto failed_sbi;
	}
	if (blocksize != 1024) {
		// sb_block counts units of 1024 bytes. Block 1 on a 4096-byte device is block 0 at offset
		// 1024; 32768 is block 8192 at offset 0.
		logic_sb_block = (u32)(((u64)sb_block * 1024) / (u32)blocksize);
		offset = (u32)(((u64)sb_block * 1024) % (u32)blocksize);
	} else {
		logic_sb_block = sb_block;
	}
	if (!(bh = sb_bread(sb, logic_sb_block))) {
		printk("EXT2-fs: unable to read superblock\n");
		goto failed_sbi;
	}
	// es points into the buffer's data, so it is valid just as long as bh is held.
	es = (struct ext3_disk_super *)(bh->b_data + offset);
	sbi->s_es = es;
	sb->s_magic = le16_to_cpu(es->s_magic);
	if (sb->s_magic != EXT3_SUPER_MAGIC)
		goto cantfind_ext2;

	def_mount_opts = le32_to_cpu(es->s_default_mount_opts);
	// Defaults from the superblock are set before the options are parsed, so that an option given
	// at mount wins.
	if (def_mount_opts & 0x1)
		sbi->s_mount_opt |= EXT2_MOUNT_DEBUG;
	if (def_mount_opts & 0x2)
		sbi->s_mount_opt |= EXT2_MOUNT_GRPID;
	if (def_mount_opts & 0x10)
		sbi->s_mount_opt |= EXT2_MOUNT_NO_UID32;
	if (le16_to_cpu(es->s_errors) == 3)
		sbi->s_mount_opt |= EXT2_MOUNT_ERRORS_PANIC;
	else if (le16_to_cpu(es->s_errors) == 1)
		sbi->s_mount_opt |= EXT2_MOUNT_ERRORS_CONT;
	else
		sbi->s_mount_opt |= EXT2_MOUNT_ERRORS_RO;
	sbi->s_resuid = le16_to_cpu(es->s_def_resuid);
	sbi->s_resgid = le16_to_cpu(es->s_def_resgid);
	sbi->s_mount_opt |= EXT2_MOUNT_RESERVATION;

	if (!ext2_parse_mount_options((char *)data, sbi))
		goto failed_mount;
	sb->s_flags &= ~MS_POSIXACL;

	if (le32_to_cpu(es->s_rev_level) == 0 &&
	    (es->s_feature_compat || es->s_feature_ro_compat || es->s_feature_incompat))
		printk("EXT2-fs warning: feature flags set on rev 0 fs, running e2fsck is recommended\n");
	// An unknown incompatible feature means that even reading could go wrong, so the mount is
	// refused whether it is read-only or not.
	features = le32_to_cpu(es->s_feature_incompat) & ~EXT2_FEATURE_INCOMPAT_SUPP;
	if (features) {
		printk("EXT2-fs: %s: couldn't mount because of unsupported optional features (%x).\n", sb->s_id,
		       features);
		goto failed_mount;
	}
	// Unknown features of this kind rule out writing alone, so a read-only mount passes. The
	// remount to read-write repeats the test for this reason.
	if (!(sb->s_flags & MS_RDONLY) &&
	    (features = le32_to_cpu(es->s_feature_ro_compat) & ~EXT3_FEATURE_RO_COMPAT_SUPP)) {
		printk("EXT2-fs: %s: couldn't mount RDWR because of unsupported optional features (%x).\n", sb->s_id,
		       features);
		goto failed_mount;
	}

	// A log block size above 6 would shift past any sane block size.
	if (le32_to_cpu(es->s_log_block_size) > 6)
		goto cantfind_ext2;
	blocksize = 1024 << le32_to_cpu(es->s_log_block_size);
	if ((u32)blocksize != sb->s_blocksize) {
		// The buffer has the old block size and is released before the size changes. That is why
		// the two failures below go to failed_sbi, past the brelse of bh.
		brelse(bh);
		if (!sb_set_blocksize(sb, blocksize)) {
			printk("<3>EXT2-fs: blocksize too small for device.\n");
			goto failed_sbi;
		}
		logic_sb_block = (u32)(((u64)sb_block * 1024) / (u32)blocksize);
		offset = (u32)(((u64)sb_block * 1024) % (u32)blocksize);
		bh = sb_bread(sb, logic_sb_block);
		if (!bh) {
			printk("EXT2-fs: Couldn't read superblock on 2nd try.\n");
			goto failed_sbi;
		}
		// The superblock now lives in a new buffer, so both es and s_es must be moved to it; the
		// old pointers refer to released memory.
		es = (struct ext3_disk_super *)(bh->b_data + offset);
		sbi->s_es = es;
		if (es->s_magic != cpu_to_le16(EXT3_SUPER_MAGIC)) {
			printk("EXT2-fs: Magic mismatch, very weird !\n");
			goto failed_mount;
		}
	}

	sb->s_maxbytes = ext2_max_size((int)sb->s_blocksize_bits);

	if (le32_to_cpu(es->s_rev_level) == 0) {
		sbi->s_inode_size = EXT3_GOOD_OLD_INODE_SIZE;
		sbi->s_first_ino = EXT3_GOOD_OLD_FIRST_INO;
	} else {
		sbi->s_inode_size = le16_to_cpu(es->s_inode_size);
		sbi->s_first_ino = le32_to_cpu(es->s_first_ino);
		// The size must be a power of two from 128 up to the block size, so that inodes fill a
		// block exactly and none crosses a block edge. This also keeps the division for
		// s_inodes_per_block from dividing by 0.
		if (sbi->s_inode_size < EXT3_GOOD_OLD_INODE_SIZE || (sbi->s_inode_size & (sbi->s_inode_size - 1)) ||
		    sbi->s_inode_size > (u32)blocksize) {
			printk("EXT2-fs: unsupported inode size: %d\n", (int)sbi->s_inode_size);
			goto failed_mount;
		}
	}

	if (le32_to_cpu(es->s_log_frag_size) > 6)
		goto cantfind_ext2;
	sbi->s_frag_size = 1024u << le32_to_cpu(es->s_log_frag_size);
	if (sbi->s_frag_size == 0)
		goto cantfind_ext2;
	sbi->s_frags_per_block = sb->s_blocksize / sbi->s_frag_size;
	sbi->s_blocks_per_group = le32_to_cpu(es->s_blocks_per_group);
	sbi->s_frags_per_group = le32_to_cpu(es->s_frags_per_group);
	sbi->s_inodes_per_group = le32_to_cpu(es->s_inodes_per_group);
	sbi->s_inodes_per_block = sb->s_blocksize / sbi->s_inode_size;
	// Guards the division below and makes sure a group has inodes.
	if (sbi->s_inodes_per_block == 0 || sbi->s_inodes_per_group == 0)
		goto cantfind_ext2;
	sbi->s_itb_per_group = sbi->s_inodes_per_group / sbi->s_inodes_per_block;
	sbi->s_desc_per_block = sb->s_blocksize / sizeof(struct ext3_disk_group_desc);
	sbi->s_sbh = bh;
	// Saved before the valid bit is cleared at the end of the mount; unmount writes this value
	// back.
	sbi->s_mount_state = le16_to_cpu(es->s_state);
	sbi->s_addr_per_block_bits = ext2_log2(ext2_addr_per_block(sb));
	sbi->s_desc_per_block_bits = ext2_log2(sbi->s_desc_per_block);

	if (sb->s_magic != EXT3_SUPER_MAGIC)
		goto cantfind_ext2;
	if (sb->s_blocksize != bh->b_size) {
		if (!silent)
			printk("VFS: Unsupported blocksize on dev %s.\n", sb->s_id);
		goto failed_mount;
	}
	// Fragments smaller than a block are not handled, so the two sizes must agree.
	if (sb->s_blocksize != sbi->s_frag_size) {
		printk("EXT2-fs: fragsize %lu != blocksize %lu (not supported yet)\n", (unsigned long)sbi->s_frag_size,
		       (unsigned long)sb->s_blocksize);
		goto failed_mount;
	}
	// A group's block bitmap is one block, so a group can have at most 8 blocks per bitmap byte:
	// 32768 with 4K blocks. The same bound applies to the inode bitmap below.
	if (sbi->s_blocks_per_group > sb->s_blocksize * 8) {
		printk("EXT2-fs: #blocks per group too big: %lu\n", (unsigned long)sbi->s_blocks_per_group);
		goto failed_mount;
	}
	if (sbi->s_frags_per_group > sb->s_blocksize * 8) {
		printk("EXT2-fs: #fragments per group too big: %lu\n", (unsigned long)sbi->s_frags_per_group);
		goto failed_mount;
	}
	if (sbi->s_inodes_per_group > sb->s_blocksize * 8) {
		printk("EXT2-fs: #inodes per group too big: %lu\n", (unsigned long)sbi->s_inodes_per_group);
		goto failed_mount;
	}
	// A partial last table block would leave inodes past the checked table.
	if (sbi->s_inodes_per_group % sbi->s_inodes_per_block) {
		printk("EXT2-fs: #inodes per group not a multiple of inodes per block: %lu\n",
		       (unsigned long)sbi->s_inodes_per_group);
		goto failed_mount;
	}
	if (sbi->s_blocks_per_group == 0)
		goto cantfind_ext2;
	// A block count at or below the first data block leaves no group.
	if (le32_to_cpu(es->s_blocks_count) <= le32_to_cpu(es->s_first_data_block))
		goto cantfind_ext2;
	{
		// A block count beyond the end of the device points to a truncated image or a damaged
		// superblock, and would lead to reads past the end.
		u64 dev_blocks = (u64)sb->s_bdev->bd_inode->i_size >> sb->s_blocksize_bits;
		if (le32_to_cpu(es->s_blocks_count) > dev_blocks) {
			printk("EXT2-fs: bad geometry: block count %lu exceeds size of device (%lu blocks)\n",
			       (unsigned long)le32_to_cpu(es->s_blocks_count), (unsigned long)dev_blocks);
			goto failed_mount;
		}
	}
	sbi->s_blocks_count = le32_to_cpu(es->s_blocks_count);
	sbi->s_first_data_block = le32_to_cpu(es->s_first_data_block);
	sbi->s_inodes_count = le32_to_cpu(es->s_inodes_count);
	// Rounds up so that a short last group counts. With first block 1 and 8192 per group, 16385
	// blocks give 16383 / 8192 + 1 = 2 groups, and one block more gives 3.
	sbi->s_groups_count = (sbi->s_blocks_count - sbi->s_first_data_block - 1) / sbi->s_blocks_per_group + 1;
	// More inodes than the groups have room for would let a valid-looking number lead to a group
	// that doesn't exist. The product is taken in 64 bits, since it can exceed 32.
	if ((u64)sbi->s_inodes_count > (u64)sbi->s_groups_count * sbi->s_inodes_per_group) {
		printk("EXT2-fs: inodes count not valid: %lu vs %llu\n", (unsigned long)sbi->s_inodes_count,
		       (unsigned long long)sbi->s_groups_count * sbi->s_inodes_per_group);
		goto failed_mount;
	}
	if (le32_to_cpu(es->s_rev_level) != 0 &&
	    (sbi->s_first_ino < EXT3_GOOD_OLD_FIRST_INO || sbi->s_first_ino > sbi->s_inodes_count)) {
		printk("EXT2-fs: invalid first ino: %lu\n", (unsigned long)sbi->s_first_ino);
		goto failed_mount;
	}
	// Rounds up: 130 groups at 128 descriptors per block need 2 blocks.
	db_count = (int)((sbi->s_groups_count + sbi->s_desc_per_block - 1) / sbi->s_desc_per_block);
	sbi->s_group_desc = (struct buffer_head **)kcalloc((size_t)db_count, sizeof(struct buffer_head *), GFP_KERNEL);
	if (!sbi->s_group_desc) {
		printk("EXT2-fs: not enough memory\n");
		goto failed_mount;
	}
	// One byte per group, starting at 0.
	sbi->s_debts = (u8 *)kzalloc(sbi->s_groups_count, GFP_KERNEL);
	if (!sbi->s_debts) {
		printk("EXT2-fs: not enough memory\n");
		goto failed_mount_group_desc;
	}
	bgl_lock_init(sbi->s_blockgroup_lock);
	for (int i = 0; i < db_count; i++) {
		block = descriptor_loc(sb, logic_sb_block, (u32)i);
		sbi->s_group_desc[i] = sb_bread(sb, block);
		if (!sbi->s_group_desc[i]) {
			// s_gdb_count is not set yet, so the buffers read so far are released here and the
			// jump goes past the loop that relies on it.
			for (int j = 0; j < i; j++)
				brelse(sbi->s_group_desc[j]);
			printk("EXT2-fs: unable to read group descriptors\n");
			goto failed_mount_group_desc;
		}
	}
	// The descriptor lookups of the check need the count.
	sbi->s_gdb_count = (u32)db_count;
	if (!ext2_check_descriptors(sb)) {
		printk("EXT2-fs: group descriptors corrupted!\n");
		goto failed_mount2;
	}
	get_random_bytes(&sbi->s_next_generation, sizeof(u32));
	spin_lock_init(&sbi->s_next_gen_lock);
	spin_lock_init(&sbi->s_rsv_window_lock);
	sbi->s_rsv_window_root.rb_node = nullptr;
	sbi->s_rsv_window_head.rsv_start = EXT2_RESERVE_WINDOW_NOT_ALLOCATED;
	sbi->s_rsv_window_head.rsv_end = EXT2_RESERVE_WINDOW_NOT_ALLOCATED;
	sbi->s_rsv_window_head.rsv_alloc_hit = 0;
	sbi->s_rsv_window_head.rsv_goal_size = 0;
	ext2_rsv_window_add(sb, &sbi->s_rsv_window_head);

	sbi->s_freeblocks_counter = ext2_total_free_blocks(sb);
	sbi->s_freeinodes_counter = ext2_total_free_inodes(sb);
	sbi->s_dirs_counter = ext2_total_dirs(sb);

	// The operations are in place before the root inode is read, since allocating an inode goes
	// through alloc_inode.
	sb->s_op = &ext2_sb_ops;
	sb->s_export_op = &ext2_nfs_export_ops;
	sb->s_xattr = nullptr;

	root = ext2_read_inode(sb, EXT3_ROOT_INO);
	if (IS_ERR(root)) {
		ret = (int)PTR_ERR(root);
		goto failed_mount2;
	}
	// A root that isn't a directory or has no blocks or size can't be used for lookups. The
	// reference from the read is dropped before leaving.
	if (!S_ISDIR(root->i_mode) || !root->i_blocks || !root->i_size) {
		iput(root);
		printk("<3>EXT2-fs: corrupt root inode, run e2fsck\n");
		goto failed_mount2;
	}
	sb->s_root = d_alloc_root(root);
	if (!sb->s_root) {
		iput(root);
		printk("<3>EXT2-fs: get root inode failed\n");
		ret = -ENOMEM;
		goto failed_mount2;
	}
	// The journal is ignored here, so this is a warning and not an error.
	if (le32_to_cpu(es->s_feature_compat) & EXT3_FEATURE_COMPAT_HAS_JOURNAL)
		ext2_fs_warning(sb, "ext2_fill_super", "mounting ext3 filesystem as ext2");
	// A too high revision makes the mount read-only, which has to be settled before the write
	// below.
	if (ext2_setup_super_block(sb, es, sb->s_flags & MS_RDONLY))
		sb->s_flags |= MS_RDONLY;
	// On a writable mount this clears the valid bit on disk and writes the new mount count.
	ext2_write_super_if_rw(sb);
	return 0;

// The labels fall through and undo the stages in reverse, so a jump must go to the label that
// matches what has been set up. silent keeps this message quiet while filesystem types are being
// probed.
cantfind_ext2:
	if (!silent)
		printk("VFS: Can't find an ext2 filesystem on dev %s.\n", sb->s_id);
	goto failed_mount;
failed_mount2:
	for (u32 i = 0; i < sbi->s_gdb_count; i++)
		brelse(sbi->s_group_desc[i]);
failed_mount_group_desc:
	kfree(sbi->s_group_desc);
	kfree(sbi->s_debts);
failed_mount:
	brelse(bh);
failed_sbi:
	sb->s_fs_info = nullptr;
	kfree(sbi->s_blockgroup_lock);
	kfree(sbi);
	return ret;
}

// Applies new options and switches between read-only and read-write. s_lock is held while the
// options change, but dropped before each superblock commit, which takes it again. On an error the
// old options and flags are put back.
static int ext2_remount(struct superblock *sb, int *flags, char *data)
{
	struct ext2_super_info *sbi = EXT2_SB(sb);
	struct ext3_disk_super *es;
	u32 old_mount_opt, old_sb_flags, old_resuid, old_resgid;

	spin_lock(&sbi->s_lock);
	old_sb_flags = sb->s_flags;
	old_mount_opt = sbi->s_mount_opt;
	old_resuid = sbi->s_resuid;
	old_resgid = sbi->s_resgid;

	if (!ext2_parse_mount_options(data, sbi))
		goto restore_opts;
	sb->s_flags &= ~MS_POSIXACL;
	es = sbi->s_es;
	// No change of mode: the new options are in force and nothing needs writing.
	if (((u32)*flags & MS_RDONLY) == (sb->s_flags & MS_RDONLY)) {
		spin_unlock(&sbi->s_lock);
		return 0;
	}
	if ((u32)*flags & MS_RDONLY) {
		// If the valid bit is already on disk, or was missing at mount, there is no clean state to
		// restore.
		if ((le16_to_cpu(es->s_state) & EXT3_VALID_FS) || !(sbi->s_mount_state & EXT3_VALID_FS)) {
			spin_unlock(&sbi->s_lock);
			return 0;
		}
		// Going read-only ends the writing, so the state saved at mount is put back, much as
		// unmount does.
		es->s_state = cpu_to_le16(sbi->s_mount_state);
		es->s_mtime = cpu_to_le32(get_seconds());
		spin_unlock(&sbi->s_lock);
		ext2_commit_super(sb, es, 1);
		return 0;
	}
	{
		u32 ret = le32_to_cpu(es->s_feature_ro_compat) & ~EXT3_FEATURE_RO_COMPAT_SUPP;
		if (ret) {
			printk("EXT2-fs: %s: couldn't remount RDWR because of unsupported optional features (%x).\n",
			       sb->s_id, ret);
			sbi->s_mount_opt = old_mount_opt;
			sbi->s_resuid = old_resuid;
			sbi->s_resgid = old_resgid;
			sb->s_flags = old_sb_flags;
			spin_unlock(&sbi->s_lock);
			return -EROFS;
		}
	}
	// The state is read again because a check may have changed it while the mount was read-only.
	// It must be taken before the write below clears the valid bit.
	sbi->s_mount_state = le16_to_cpu(es->s_state);
	if (!ext2_setup_super_block(sb, es, 0))
		sb->s_flags &= ~MS_RDONLY;
	else
		*flags |= MS_RDONLY; // the VFS takes the flags from here
	spin_unlock(&sbi->s_lock);
	ext2_write_super_if_rw(sb);
	return 0;

restore_opts:
	sbi->s_mount_opt = old_mount_opt;
	sbi->s_resuid = old_resuid;
	sbi->s_resgid = old_resgid;
	sb->s_flags = old_sb_flags;
	spin_unlock(&sbi->s_lock);
	return -EINVAL;
}

// --- File handles ---

static struct inode *ext2_export_get_inode(struct superblock *sb, u64 ino, u32 generation)
{
	// Handles come from outside and may hold any number. With a first inode of 11, number 5 is
	// refused as reserved, while the root, number 2, is allowed. The tests run on the 64-bit
	// value, before it is narrowed to 32 bits.
	if (ino < EXT2_SB(sb)->s_first_ino && ino != EXT3_ROOT_INO)
		return (struct inode *)ERR_PTR(-ESTALE);
	if (ino > EXT2_SB(sb)->s_inodes_count)
		return (struct inode *)ERR_PTR(-ESTALE);
	struct inode *inode = ext2_read_inode(sb, (u32)ino);
	if (IS_ERR(inode))
		return inode;
	// A different generation means that the inode number was reused for another file since the
	// handle was made. A generation of 0 in the handle skips the test.
	if (generation && inode->i_generation != generation) {
		iput(inode);
		return (struct inode *)ERR_PTR(-ESTALE);
	}
	return inode;
}

static struct dentry *ext2_fh_to_dentry_inode(struct superblock *sb, void *fid, int fh_len, int fh_type)
{
	return generic_fh_to_dentry(sb, (struct fid *)fid, fh_len, fh_type, ext2_export_get_inode);
}

static struct dentry *ext2_fh_to_parent_dir(struct superblock *sb, void *fid, int fh_len, int fh_type)
{
	return generic_fh_to_parent(sb, (struct fid *)fid, fh_len, fh_type, ext2_export_get_inode);
}

constinit const struct export_ops ext2_nfs_export_ops = {
	.fh_to_dentry = ext2_fh_to_dentry_inode,
	.fh_to_parent = ext2_fh_to_parent_dir,
	.get_parent = ext2_get_parent_dir,
};

constinit const struct sb_operations ext2_sb_ops = {
	.alloc_inode = ext2_inode_alloc,
	.destroy_inode = ext2_inode_free,
	.write_inode = ext2_write_inode_wbc,
	.delete_inode = ext2_delete_inode_data,
	.put_super = ext2_put_super_state,
	.write_super = ext2_write_super_if_rw,
	.sync_fs = ext2_mark_super_unclean,
	.statfs = ext2_statfs_info,
	.remount_fs = ext2_remount,
	.clear_inode = ext2_clear_inode_state,
	.show_options = ext2_show_mount_options,
};

// --- The type and its cache ---

struct inode *ext2_inode_alloc(struct superblock *sb)
{
	// The cache's constructor prepares an object when its slab is set up, not at each allocation.
	// Fields that a previous use may have changed are therefore reset here.
	struct ext2_inode *ei = (struct ext2_inode *)kmem_cache_alloc(ext2_inode_cachep, GFP_KERNEL);
	if (!ei)
		return nullptr;
	ei->i_block_alloc_info = nullptr;
	ei->vfs_inode.i_version = 1;
	// The VFS sees just the embedded inode; EXT2_I gets back to the enclosing object, which
	// ext2_inode_free relies on.
	return &ei->vfs_inode;
}

void ext2_inode_free(struct inode *inode) { kmem_cache_free(ext2_inode_cachep, EXT2_I(inode)); }

static int ext2_mount_bdev(struct fs_type *fs_type, int flags, const char *dev_name, void *data,
			   struct vfsmount *mnt)
{
	return get_sb_bdev(fs_type, flags, dev_name, data, ext2_fill_super, mnt);
}

static struct fs_type ext2_fs_type = {
	.name = "ext2",
	.fs_flags = FST_REQUIRES_DEV,
	.get_sb = ext2_mount_bdev,
	.kill_sb = kill_block_super,
};

// The cache must exist before the type is registered, because a mount may follow at once and
// allocate inodes. If registration fails, the cache is destroyed again.
int ext2_fs_init(void)
{
	ext2_inode_cachep = kmem_cache_create("ext2_inode_cache", sizeof(struct ext2_inode), 0,
					      SLAB_RECLAIM_ACCOUNT | SLAB_MEM_SPREAD, ext2_inode_cache_ctor);
	if (!ext2_inode_cachep)
		return -ENOMEM;
	int err = register_filesystem(&ext2_fs_type);
	if (err) {
		kmem_cache_destroy(ext2_inode_cachep);
		ext2_inode_cachep = nullptr;
	}
	return err;
}

// Goes in the reverse order of ext2_fs_init, so that no new mount can start once the cache is
// gone.
void ext2_fs_exit(void)
{
	unregister_filesystem(&ext2_fs_type);
	kmem_cache_destroy(ext2_inode_cachep);
	ext2_inode_cachep = nullptr;
}

module_init(ext2_fs_init);
}
