// fs/ext3/super.cpp: the superblock, mount options and start-up of ext3:
// the "sb=" prefix, the option table, the largest file size, descriptor
// placement, stamping and committing the superblock, and the "ext3" type.
#include "ext3.h"
#include <orvane/jbd.h>
#include <orvane/blkdev.h>
#include <orvane/mbcache.h>
#include <orvane/parser.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/kstrtox.h>
#include <orvane/time.h>
#include <orvane/init.h>
#include <orvane/errno.h>

extern "C" {

// Created by ext3_fs_init and set back to null when destroyed, on the failed start-up path as well
// as on exit.
struct kmem_cache *ext3_inode_cachep;
struct mb_cache *ext3_xattr_cache;

// --- "sb=" prefix ---

u32 ext3_sb_block_option(char **options)
{
	// Looks only at the very start of the string and returns block 1 when there is no such prefix.
	// For "sb=0x2000,noload" it returns 8192 and moves the caller's pointer to "noload"; base 0 is
	// what allows the hexadecimal form.
	char *text = *options;
	if (!text || strncmp(text, "sb=", 3) != 0)
		return 1;
	char *end;
	u32 sb_block = (u32)simple_strtoul(text + 3, &end, 0);
	// The pointer is not moved on this path, so the whole text is left for the option parser.
	if (*end && *end != ',') {
		printk("EXT3-fs: Invalid sb specification: %s\n", text);
		return 1;
	}
	if (*end == ',')
		end++;
	*options = end;
	return sb_block;
}

// --- Option table ---

enum {
	// One value per action, not per spelling: several patterns in the table can share a token, as
	// "grpid" and "bsdgroups" do.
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
	Opt_user_xattr,
	Opt_nouser_xattr,
	Opt_acl,
	Opt_noacl,
	Opt_reservation,
	Opt_noreservation,
	Opt_noload,
	Opt_nobh,
	Opt_bh,
	Opt_commit,
	Opt_journal_update,
	Opt_journal_inum,
	Opt_journal_dev,
	Opt_abort,
	Opt_data_journal,
	Opt_data_ordered,
	Opt_data_writeback,
	Opt_data_err_abort,
	Opt_data_err_ignore,
	Opt_jquota,
	Opt_quota,
	Opt_ignore,
	Opt_barrier,
	Opt_resize_count,
	Opt_resize,
	Opt_err,
};

// Matched from the top against a whole item. The entry with the null pattern must stay last, since
// it ends the search and supplies Opt_err for unknown text.
static const struct match_pattern_table ext3_mount_option_table[] = {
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
	{Opt_nocheck, "nocheck"},
	{Opt_nocheck, "check=none"},
	{Opt_debug, "debug"},
	{Opt_oldalloc, "oldalloc"},
	{Opt_orlov, "orlov"},
	{Opt_user_xattr, "user_xattr"},
	{Opt_nouser_xattr, "nouser_xattr"},
	{Opt_acl, "acl"},
	{Opt_noacl, "noacl"},
	{Opt_reservation, "reservation"},
	{Opt_noreservation, "noreservation"},
	{Opt_noload, "noload"},
	{Opt_nobh, "nobh"},
	{Opt_bh, "bh"},
	{Opt_commit, "commit=%u"},
	{Opt_journal_update, "journal=update"},
	{Opt_journal_inum, "journal=%u"},
	{Opt_journal_dev, "journal_dev=%u"},
	{Opt_abort, "abort"},
	{Opt_data_journal, "data=journal"},
	{Opt_data_ordered, "data=ordered"},
	{Opt_data_writeback, "data=writeback"},
	{Opt_data_err_abort, "data_err=abort"},
	{Opt_data_err_ignore, "data_err=ignore"},
	{Opt_jquota, "usrjquota="},
	{Opt_jquota, "usrjquota=%s"},
	{Opt_jquota, "grpjquota="},
	{Opt_jquota, "grpjquota=%s"},
	{Opt_jquota, "jqfmt=vfsold"},
	{Opt_jquota, "jqfmt=vfsv0"},
	{Opt_quota, "grpquota"},
	{Opt_ignore, "noquota"},
	{Opt_quota, "quota"},
	{Opt_quota, "usrquota"},
	{Opt_barrier, "barrier=%u"},
	// The new block count of an online grow comes from the item itself.
	{Opt_resize_count, "resize=%u"},
	{Opt_resize, "resize"},
	{Opt_err, nullptr},
};

// Other option bits are masked off first, so the full mount option word can be passed in.
// "unknown" covers a word with no data mode set.
const char *ext3_data_mode_name(u32 mode)
{
	switch (mode & EXT3_MOUNT_DATA_FLAGS) {
	case EXT3_MOUNT_JOURNAL_DATA:
		return "journal";
	case EXT3_MOUNT_ORDERED_DATA:
		return "ordered";
	case EXT3_MOUNT_WRITEBACK_DATA:
		return "writeback";
	}
	return "unknown";
}

// Returns 1 when the mode is accepted and 0 when it is refused. At mount the last data= option
// wins, as the old mode bits are cleared before the new ones go in; on remount only the mode
// already in use passes.
static int ext3_set_data_mode(struct superblock *sb, u32 mode, int is_remount)
{
	struct ext3_super_info *sbi = EXT3_SB(sb);
	u32 cur = sbi->s_mount_opt & EXT3_MOUNT_DATA_FLAGS;
	if (!is_remount) {
		sbi->s_mount_opt = (sbi->s_mount_opt & ~EXT3_MOUNT_DATA_FLAGS) | mode;
		return 1;
	}
	if (cur == mode)
		return 1;
	printk("<3>EXT3-fs (device %s): Cannot change data mode on remount. The filesystem is mounted in data=%s mode "
	       "and you try to remount it in data=%s mode.\n",
	       sb->s_id, ext3_data_mode_name(cur), ext3_data_mode_name(mode));
	return 0;
}

int ext3_parse_mount_options(char *options, struct superblock *sb, u32 *journal_inum, u32 *journal_devnum,
			     u32 *n_blocks_count, int is_remount)
{
	struct ext3_super_info *sbi = EXT3_SB(sb);
	struct match_substring args[MAX_OPT_ARGS];
	int option;
	char *p;

	// No options at all is a success. Otherwise the string is cut up in place by strsep, and
	// parsing stops with 0 at the first bad item, leaving the settings made before it in force.
	if (!options)
		return 1;
	while ((p = strsep(&options, ",")) != nullptr) {
		// Two commas in a row, or one at the end, give an empty item, which is skipped.
		if (!*p)
			continue;
		int token = match_token(p, ext3_mount_option_table, args);
		switch (token) {
		case Opt_bsd_df:
			ext3_clear_opt(sbi, EXT3_MOUNT_MINIX_DF);
			break;
		case Opt_minix_df:
			ext3_set_opt(sbi, EXT3_MOUNT_MINIX_DF);
			break;
		case Opt_grpid:
			ext3_set_opt(sbi, EXT3_MOUNT_GRPID);
			break;
		case Opt_nogrpid:
			ext3_clear_opt(sbi, EXT3_MOUNT_GRPID);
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
		// Accepted without effect: the superblock's place is read by ext3_sb_block_option, from
		// the front of the string.
		case Opt_sb:
			break;
		case Opt_err_cont:
			// The three error policies exclude each other, so each case clears the other two bits
			// before setting its own.
			ext3_clear_opt(sbi, EXT3_MOUNT_ERRORS_RO | EXT3_MOUNT_ERRORS_PANIC);
			ext3_set_opt(sbi, EXT3_MOUNT_ERRORS_CONT);
			break;
		case Opt_err_panic:
			ext3_clear_opt(sbi, EXT3_MOUNT_ERRORS_CONT | EXT3_MOUNT_ERRORS_RO);
			ext3_set_opt(sbi, EXT3_MOUNT_ERRORS_PANIC);
			break;
		case Opt_err_ro:
			ext3_clear_opt(sbi, EXT3_MOUNT_ERRORS_CONT | EXT3_MOUNT_ERRORS_PANIC);
			ext3_set_opt(sbi, EXT3_MOUNT_ERRORS_RO);
			break;
		case Opt_nouid32:
			ext3_set_opt(sbi, EXT3_MOUNT_NO_UID32);
			break;
		case Opt_nocheck:
			ext3_clear_opt(sbi, EXT3_MOUNT_CHECK);
			break;
		case Opt_debug:
			ext3_set_opt(sbi, EXT3_MOUNT_DEBUG);
			break;
		case Opt_oldalloc:
			ext3_set_opt(sbi, EXT3_MOUNT_OLDALLOC);
			break;
		case Opt_orlov:
			ext3_clear_opt(sbi, EXT3_MOUNT_OLDALLOC);
			break;
		case Opt_user_xattr:
			ext3_set_opt(sbi, EXT3_MOUNT_XATTR_USER);
			break;
		case Opt_nouser_xattr:
			ext3_clear_opt(sbi, EXT3_MOUNT_XATTR_USER);
			break;
		case Opt_acl:
		case Opt_noacl:
			// Only a message, so option strings that carry these words still mount. The quota
			// options below are treated the same way.
			printk("EXT3 (no)acl options not supported\n");
			break;
		case Opt_reservation:
			ext3_set_opt(sbi, EXT3_MOUNT_RESERVATION);
			break;
		case Opt_noreservation:
			ext3_clear_opt(sbi, EXT3_MOUNT_RESERVATION);
			break;
		case Opt_noload:
			ext3_set_opt(sbi, EXT3_MOUNT_NOLOAD);
			break;
		case Opt_nobh:
			ext3_set_opt(sbi, EXT3_MOUNT_NOBH);
			break;
		case Opt_bh:
			ext3_clear_opt(sbi, EXT3_MOUNT_NOBH);
			break;
		case Opt_commit:
			if (match_int(&args[0], &option) || option < 0)
				return 0;
			// Zero asks for the default interval, not for constant commits.
			if (option == 0)
				option = EXT3_DEFAULT_COMMIT_SECONDS;
			// Seconds beyond what the interval can hold are refused, not wrapped.
			if ((u32)option > 0xFFFFFFFFu / 1000u)
				return 0;
			// Stored in milliseconds: commit=5 gives 5000. The largest value let through is
			// 4294967, whose product 4294967000 still fits in 32 bits.
			sbi->s_commit_interval = (u32)option * 1000u;
			break;
		case Opt_journal_update:
			if (is_remount) {
				printk("<3>EXT3-fs: cannot specify journal on remount\n");
				return 0;
			}
			ext3_set_opt(sbi, EXT3_MOUNT_UPDATE_JOURNAL);
			break;
		case Opt_journal_inum:
		case Opt_journal_dev:
			if (is_remount) {
				printk("<3>EXT3-fs: cannot specify journal on remount\n");
				return 0;
			}
			if (match_int(&args[0], &option))
				return 0;
			// Both options share the checks above, and the token decides which output is filled. A
			// null output drops the number.
			if (token == Opt_journal_inum) {
				if (journal_inum)
					*journal_inum = (u32)option;
			} else if (journal_devnum) {
				*journal_devnum = (u32)option;
			}
			break;
		case Opt_abort:
			ext3_set_opt(sbi, EXT3_MOUNT_ABORT);
			break;
		case Opt_data_journal:
			if (!ext3_set_data_mode(sb, EXT3_MOUNT_JOURNAL_DATA, is_remount))
				return 0;
			break;
		case Opt_data_ordered:
			if (!ext3_set_data_mode(sb, EXT3_MOUNT_ORDERED_DATA, is_remount))
				return 0;
			break;
		case Opt_data_writeback:
			if (!ext3_set_data_mode(sb, EXT3_MOUNT_WRITEBACK_DATA, is_remount))
				return 0;
			break;
		case Opt_data_err_abort:
			ext3_set_opt(sbi, EXT3_MOUNT_DATA_ERR_ABORT);
			break;
		case Opt_data_err_ignore:
			ext3_clear_opt(sbi, EXT3_MOUNT_DATA_ERR_ABORT);
			break;
		case Opt_jquota:
			printk("<3>EXT3-fs: journaled quota options not supported.\n");
			break;
		case Opt_quota:
			printk("<3>EXT3-fs: quota options not supported.\n");
			break;
		case Opt_ignore:
			break;
		case Opt_barrier:
			if (match_int(&args[0], &option))
				return 0;
			if (option)
				ext3_set_opt(sbi, EXT3_MOUNT_BARRIER);
			else
				ext3_clear_opt(sbi, EXT3_MOUNT_BARRIER);
			break;
		case Opt_resize_count:
		case Opt_resize:
			if (!is_remount) {
				printk("EXT3-fs: resize option only available for remount\n");
				return 0;
			}
			if (token == Opt_resize_count) {
				if (match_int(&args[0], &option))
					return 0;
			} else {
				// Without a count: the current size, so nothing grows.
				option = (int)le32_to_cpu(sbi->s_es->s_blocks_count);
			}
			// Parsing only reports the wanted size; growing the file system is left to the caller.
			if (n_blocks_count)
				*n_blocks_count = (u32)option;
			break;
		// Opt_err ends up here, so an unknown item fails the whole parse.
		default:
			printk("<3>EXT3-fs: Unrecognized mount option \"%s\" or missing value\n", p);
			return 0;
		}
	}
	return 1;
}

// --- Geometry ---

loff_t ext3_file_size_limit(int bits)
{
	// p is the number of 4-byte block pointers in one block. A file reaches 12 direct blocks plus
	// p, p * p and p * p * p blocks through the three levels of indirection.
	s64 p = (s64)1 << (bits - 2);
	s64 unit = (s64)1 << bits;
	s64 reach = (12 + p + p * p + p * p * p) * unit;
	// The second limit is a 32-bit count of 512-byte sectors, turned into blocks, less the
	// indirect blocks a full file needs: 1, 1 + p and 1 + p + p * p. For 4096-byte blocks that is
	// 536870911 - 1050627 = 535820284.
	s64 sectors = (s64)(0xffffffffull >> (bits - 9)) - (3 + 2 * p + p * p);
	// Multiplied, not shifted: the sector bound goes negative for 32 and 64 KiB blocks.
	s64 by_sectors = sectors * unit;
	// For 1024-byte blocks the pointers are the tighter bound, giving 17247252480 bytes; for
	// 4096-byte blocks it is the sectors, giving 2194719883264.
	s64 res = reach < by_sectors ? reach : by_sectors;
	const u64 cap = (1ull << 43) - 1;
	// Compared as unsigned, so a negative bound turns into a huge number and takes the cap as
	// well.
	if ((u64)res > cap)
		res = (s64)cap;
	return (loff_t)res;
}

u32 ext3_descriptor_block(struct superblock *sb, u32 logical_sb_block, u32 nr)
{
	struct ext3_super_info *sbi = EXT3_SB(sb);
	struct ext3_disk_super *es = sbi->s_es;
	// In the classic layout the descriptor blocks follow the superblock one after another. Under
	// META_BG those below s_first_meta_bg still do.
	if (!ext3_has_incompat(es, EXT3_FEATURE_INCOMPAT_META_BG) || nr < le32_to_cpu(es->s_first_meta_bg))
		return logical_sb_block + nr + 1;
	// The other blocks sit in the first group they describe: with 128 descriptors per block, block
	// 3 is in group 384. It moves one block further in when that group begins with a superblock
	// copy.
	u32 group = sbi->s_desc_per_block * nr;
	u32 first = ext3_group_first_block(le32_to_cpu(es->s_first_data_block), sbi->s_blocks_per_group, group);
	return first + (ext3_group_has_super(sb, group) ? 1 : 0);
}

// --- Superblock stamping and commit ---

void ext3_update_dynamic_rev(struct superblock *sb)
{
	struct ext3_disk_super *es = EXT3_SB(sb)->s_es;
	// A superblock past the original revision already carries these fields, and overwriting them
	// could lose its real inode size.
	if (le32_to_cpu(es->s_rev_level) > EXT3_GOOD_OLD_REV)
		return;
	ext3_fs_warning(sb, "ext3_update_dynamic_rev",
			"updating to rev %d because of new feature flag, running e2fsck is recommended", EXT3_DYNAMIC_REV);
	// The original revision implies these two values without storing them, so they are written out
	// before the revision says they count. Only the memory copy changes; the caller has to commit
	// it.
	es->s_first_ino = cpu_to_le32(EXT3_GOOD_OLD_FIRST_INO);
	es->s_inode_size = cpu_to_le16(EXT3_GOOD_OLD_INODE_SIZE);
	es->s_rev_level = cpu_to_le32(EXT3_DYNAMIC_REV);
}

int ext3_commit_disk_super(struct superblock *sb, struct ext3_disk_super *es)
{
	struct buffer_head *sbh = EXT3_SB(sb)->s_sbh;
	// Without a superblock buffer there is nothing to write, and that counts as success.
	if (!sbh)
		return 0;
	if (!(sb->s_flags & MS_RDONLY))
		es->s_wtime = cpu_to_le32(get_seconds());
	// The stored totals are refreshed from the running counts at each commit. es must lie in the
	// buffer s_sbh, because that buffer is the one written out.
	es->s_free_blocks_count = cpu_to_le32(ext3_total_free_blocks(sb));
	es->s_free_inodes_count = cpu_to_le32(ext3_total_free_inodes(sb));
	mark_buffer_dirty(sbh);
	// Waits for the write and returns its result, so a caller can tell whether the superblock
	// reached the disk.
	return sync_dirty_buffer(sbh);
}

// Returns 1 if the mount must be made read-only and 0 otherwise. A read-only mount leaves before
// anything in the superblock is changed.
int ext3_stamp_mount(struct superblock *sb, struct ext3_disk_super *es, int read_only)
{
	struct ext3_super_info *sbi = EXT3_SB(sb);
	int res = 0;

	if (le32_to_cpu(es->s_rev_level) > EXT3_MAX_SUPP_REV) {
		printk("<3>EXT3-fs warning: revision level too high, forcing read-only mode\n");
		res = 1;
	}
	// A revision we do not know is not written to either.
	if (read_only || res)
		return res;
	// At most one of these warnings is printed, the first that applies, and none of them stops the
	// mount. The mount limit is read as signed, so a stored 0xffff means -1 and turns that check
	// off.
	if (!(sbi->s_mount_state & EXT3_VALID_FS))
		printk("<4>EXT3-fs warning: mounting unchecked fs, running e2fsck is recommended\n");
	else if (sbi->s_mount_state & EXT3_ERROR_FS)
		printk("<4>EXT3-fs warning: mounting fs with errors, running e2fsck is recommended\n");
	else if ((s16)le16_to_cpu(es->s_max_mnt_count) >= 0 &&
		 le16_to_cpu(es->s_mnt_count) >= (u16)le16_to_cpu(es->s_max_mnt_count))
		printk("<4>EXT3-fs warning: maximal mount count reached, running e2fsck is recommended\n");
	else if (le32_to_cpu(es->s_checkinterval) &&
		 (u32)(le32_to_cpu(es->s_lastcheck) + le32_to_cpu(es->s_checkinterval)) <= get_seconds())
		printk("<4>EXT3-fs warning: checktime reached, running e2fsck is recommended\n");
	if (!le16_to_cpu(es->s_max_mnt_count))
		es->s_max_mnt_count = cpu_to_le16(EXT3_DFL_MAX_MNT_COUNT);
	es->s_mnt_count = cpu_to_le16((u16)(le16_to_cpu(es->s_mnt_count) + 1));
	es->s_mtime = cpu_to_le32(get_seconds());
	// Comes before the feature flag is set, since feature flags count only from the dynamic
	// revision on.
	ext3_update_dynamic_rev(sb);
	// Set and committed while the file system is in use, so that after a crash the next mount
	// knows the journal has to be replayed.
	ext3_set_incompat(es, EXT3_FEATURE_INCOMPAT_RECOVER);
	ext3_commit_disk_super(sb, es);
	if (ext3_test_opt(sb, EXT3_MOUNT_DEBUG))
		printk("<6>[EXT3 FS bs=%lu, gc=%lu, bpg=%lu, ipg=%lu, mo=%04lx]\n", (unsigned long)sb->s_blocksize,
		       (unsigned long)sbi->s_groups_count, (unsigned long)sbi->s_blocks_per_group,
		       (unsigned long)sbi->s_inodes_per_group, (unsigned long)sbi->s_mount_opt);
	printk("<6>EXT3 FS on %s, ", sb->s_id);
	struct journal *journal = sbi->s_journal;
	// A journal kept in an inode is internal; otherwise its device is named, or "none" when there
	// is no journal.
	if (journal && journal->j_inode) {
		printk("internal journal\n");
	} else {
		char b[BDEVNAME_SIZE];
		printk("external journal on %s\n", journal ? bdevname(journal->j_dev, b) : "none");
	}
	return res;
}

// --- Start-up ---

int ext3_xattr_cache_init(void)
{
	// The entry record already carries its one key index.
	ext3_xattr_cache = mb_cache_create("ext3_xattr", nullptr, sizeof(struct mb_cache_entry), 1, 6);
	return ext3_xattr_cache ? 0 : -ENOMEM;
}

// Runs when the slab cache builds an object, not at every allocation, so an inode must go back to
// the cache with its list, locks and embedded inode in this initial state.
static void ext3_inode_cache_ctor(void *obj)
{
	struct ext3_inode *ei = static_cast<struct ext3_inode *>(obj);
	INIT_LIST_HEAD(&ei->orphan_link);
	__init_anon_rwsem(&ei->xattr_sem, "&ei->xattr_sem", nullptr);
	mutex_init(&ei->truncate_mutex, "&ei->truncate_mutex");
	inode_init_once(&ei->vfs_inode);
}

struct fs_type ext3_fs_type = {
	.name = "ext3",
	.fs_flags = FST_REQUIRES_DEV,
	.get_sb = ext3_get_super,
	.kill_sb = kill_block_super,
};

int ext3_fs_init(void)
{
	// Both caches must exist before register_filesystem, because a mount can arrive as soon as the
	// type is known. A failure undoes the finished steps in reverse order.
	int err = ext3_xattr_cache_init();
	if (err)
		return err;
	ext3_inode_cachep = kmem_cache_create("ext3_inode_cache", sizeof(struct ext3_inode), 0,
					      SLAB_RECLAIM_ACCOUNT | SLAB_MEM_SPREAD, ext3_inode_cache_ctor);
	if (!ext3_inode_cachep) {
		err = -ENOMEM;
		goto out_xattr;
	}
	err = register_filesystem(&ext3_fs_type);
	if (err)
		goto out_cache;
	return 0;
out_cache:
	kmem_cache_destroy(ext3_inode_cachep);
	ext3_inode_cachep = nullptr;
out_xattr:
	ext3_xattr_cache_exit();
	return err;
}

void ext3_fs_exit(void)
{
	// The type goes first, so that no new mount can start while the caches are being taken down.
	unregister_filesystem(&ext3_fs_type);
	kmem_cache_destroy(ext3_inode_cachep);
	ext3_inode_cachep = nullptr;
	ext3_xattr_cache_exit();
}

module_init(ext3_fs_init);
}
