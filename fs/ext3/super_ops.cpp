// fs/ext3/super_ops.cpp: what runs on a mounted ext3 volume through its
// superblock: the error reporters and the errors= policy, sync, freeze,
// remount, statfs, the option text, orphan clean-up, unmount, the inode
// records and file handles.
#include "ext3.h"
#include <orvane/jbd.h>
#include <orvane/blkdev.h>
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/hexdump.h>
#include <orvane/jiffies.h>
#include <orvane/libfs.h>
#include <orvane/mount.h>
#include <orvane/page-flags.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/seq_file.h>
#include <orvane/slab.h>
#include <orvane/statfs.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <stdarg.h>

extern "C" {

// --- Errors ---

// After every error report: mark the volume, then act on errors=.
static void ext3_apply_error_policy(struct superblock *sb)
{
	struct ext3_super_info *sbi = EXT3_SB(sb);
	struct ext3_disk_super *es = sbi->s_es;

	// The error bit goes into both copies. s_mount_state is what ext3_put_super writes back at
	// unmount, so a bit set in the disk record alone would be overwritten there.
	sbi->s_mount_state |= EXT3_ERROR_FS;
	es->s_state = cpu_to_le16(le16_to_cpu(es->s_state) | EXT3_ERROR_FS);
	// On a read-only mount the bit stays in the superblock buffer: no write is issued, the journal
	// is left alone and even errors=panic does not fire from here.
	if (sb->s_flags & MS_RDONLY)
		return;
	// Under errors=continue the journal keeps running. Under the other policies it is aborted
	// before the superblock is written below, so no further transaction can commit.
	if (!ext3_test_opt(sb, EXT3_MOUNT_ERRORS_CONT)) {
		ext3_set_opt(sbi, EXT3_MOUNT_ABORT);
		if (sbi->s_journal)
			journal_abort(sbi->s_journal, -EIO);
	}
	if (ext3_test_opt(sb, EXT3_MOUNT_ERRORS_RO)) {
		printk("<2>Remounting filesystem read-only\n");
		sb->s_flags |= MS_RDONLY;
	}
	// Straight to disk: the journal may be the thing that failed.
	ext3_commit_disk_super(sb, es);
	// Last on purpose: panic does not return, so the error state has to be sent to disk before it.
	if (ext3_test_opt(sb, EXT3_MOUNT_ERRORS_PANIC))
		panic("EXT3-fs (device %s): panic forced after error\n", sb->s_id);
}

void ext3_fs_error(struct superblock *sb, const char *function, const char *fmt, ...)
{
	// The text is formatted here first so that device, function and message go out in one printk.
	// vsnprintf cuts it at 255 characters plus the terminator.
	char msg[256];
	va_list args;
	va_start(args, fmt);
	vsnprintf(msg, sizeof(msg), fmt, args);
	va_end(args);
	printk("<2>EXT3-fs error (device %s): %s: %s\n", sb->s_id, function, msg);
	ext3_apply_error_policy(sb);
}

// Reports and nothing more: neither the volume state nor the errors= policy is touched, unlike
// ext3_fs_error.
void ext3_fs_warning(struct superblock *sb, const char *function, const char *fmt, ...)
{
	char msg[256];
	va_list args;
	va_start(args, fmt);
	vsnprintf(msg, sizeof(msg), fmt, args);
	va_end(args);
	printk("<4>EXT3-fs warning (device %s): %s: %s\n", sb->s_id, function, msg);
}

// Stronger than ext3_fs_error: it turns the mount read-only and aborts the journal even under
// errors=continue. It does not write the superblock itself; the error bit waits in s_mount_state.
void ext3_fs_abort(struct superblock *sb, const char *function, const char *fmt, ...)
{
	struct ext3_super_info *sbi = EXT3_SB(sb);
	char msg[256];
	va_list args;
	va_start(args, fmt);
	vsnprintf(msg, sizeof(msg), fmt, args);
	va_end(args);
	printk("<2>ext3_abort called.\n");
	printk("<2>EXT3-fs error (device %s): %s: %s\n", sb->s_id, function, msg);

	// Tested before the read-only check, so errors=panic takes effect here on a read-only mount
	// too, which ext3_apply_error_policy does not do.
	if (ext3_test_opt(sb, EXT3_MOUNT_ERRORS_PANIC))
		panic("EXT3-fs panic from previous error\n");
	if (sb->s_flags & MS_RDONLY)
		return;
	printk("<2>Remounting filesystem read-only\n");
	sbi->s_mount_state |= EXT3_ERROR_FS;
	sb->s_flags |= MS_RDONLY;
	ext3_set_opt(sbi, EXT3_MOUNT_ABORT);
	// s_journal can be null here: ext3_put_super clears it before it destroys the journal and
	// calls this function if that fails.
	if (sbi->s_journal)
		journal_abort(sbi->s_journal, -EIO);
}

// The result is either a constant string or nbuf itself, so it must not be used after the caller's
// buffer is gone. It is null for a code without a text of its own when nbuf is null.
const char *ext3_error_text(struct superblock *sb, int errno_, char nbuf[16])
{
	switch (errno_) {
	case -ENOMEM:
		return "Out of memory";
	case -EIO:
		return "IO failure";
	case -EROFS:
		// A null sb means the caller has no mount to ask, as in ext3_report_handle_abort; -EROFS
		// is then put down to an aborted journal.
		if (!sb || (EXT3_SB(sb)->s_journal && is_journal_aborted(EXT3_SB(sb)->s_journal)))
			return "Journal has aborted";
		return "Readonly filesystem";
	default:
		if (!nbuf)
			return nullptr;
		// The sign is turned for reading: -28 becomes "error 28".
		snprintf(nbuf, 16, "error %d", -errno_);
		return nbuf;
	}
}

void ext3_report_std_error(struct superblock *sb, const char *function, int errno_)
{
	char nbuf[16];
	// Outside a handle on a read-only mount -EROFS is the expected answer.
	if (errno_ == -EROFS && !journal_current_handle() && (sb->s_flags & MS_RDONLY))
		return;
	// An -EROFS gets this far if the mount is writable or a handle is open, and is then treated
	// like other errors, policy included.
	printk("<2>EXT3-fs error (device %s) in %s: %s\n", sb->s_id, function, ext3_error_text(sb, errno_, nbuf));
	ext3_apply_error_policy(sb);
}

void ext3_report_handle_abort(const char *caller, const char *err_fn, struct buffer_head *bh,
			      struct journal_handle *handle, int err)
{
	char nbuf[16];
	const char *text = ext3_error_text(nullptr, err, nbuf);
	(void)bh;
	// The first error wins and is stored before the aborted check, so the handle carries a code
	// even when the message is suppressed. This marks the handle alone; the journal and the
	// errors= policy are not involved.
	if (!handle->h_err)
		handle->h_err = err;
	// One message per handle: later failures follow from the first.
	if (is_handle_aborted(handle))
		return;
	printk("<3>%s: aborting transaction: %s in %s\n", caller, text, err_fn);
	handle->h_aborted = 1;
}

// --- Inode records ---

static struct inode *ext3_inode_alloc(struct superblock *sb)
{
	(void)sb;
	// No recursion into the filesystem from here.
	struct ext3_inode *ei = static_cast<struct ext3_inode *>(kmem_cache_alloc(ext3_inode_cachep, GFP_NOFS));
	if (!ei)
		return nullptr;
	// Null tells ext3_inode_clear that there is no reservation to drop and nothing to free. A
	// record from the cache may still hold old contents, so this has to be set at each allocation.
	ei->alloc_info = nullptr;
	ei->vfs_inode.i_version = 1;
	atomic_set(&ei->sync_tid, 0);
	atomic_set(&ei->datasync_tid, 0);
	return &ei->vfs_inode;
}

static void ext3_inode_free(struct inode *inode)
{
	struct ext3_inode *ei = EXT3_I(inode);
	// An inode still linked into s_orphan should not get here. The dump comes before the unlinking
	// so that it shows the link as it was found.
	if (!list_empty(&ei->orphan_link)) {
		printk("EXT3 Inode %p: orphan list check failed!\n", ei);
		print_hex_dump(KERN_INFO, "", DUMP_PREFIX_ADDRESS, 16, 4, ei, sizeof(*ei), false);
		dump_stack();
		// Off the list before the memory goes back: the list must not reach freed records.
		list_del_init(&ei->orphan_link);
	}
	// ext3_inode_alloc does not touch orphan_link, so the link has to be empty when the record
	// returns to the cache. That is why list_del_init is used above and not plain list_del.
	kmem_cache_free(ext3_inode_cachep, ei);
}

static void ext3_inode_clear(struct inode *inode)
{
	struct ext3_inode *ei = EXT3_I(inode);
	if (!ei->alloc_info)
		return;
	// The reservation is dropped while alloc_info is still in place. Clearing the pointer after
	// kfree makes a second call do nothing.
	ext3_drop_reservation(inode);
	kfree(ei->alloc_info);
	ei->alloc_info = nullptr;
}

// --- Unmount ---

static void ext3_dump_orphans(struct superblock *sb, struct ext3_super_info *sbi)
{
	// Two views are printed: the head of the chain as the superblock records it, then the list
	// kept in memory, so that they can be compared.
	printk("<3>sb orphan head is %d\n", (int)le32_to_cpu(sbi->s_es->s_last_orphan));
	printk("<3>sb_info orphan list:\n");
	struct list_head *l;
	list_for_each(l, &sbi->s_orphan) {
		struct ext3_inode *ei = list_entry(l, struct ext3_inode, orphan_link);
		struct inode *inode = &ei->vfs_inode;
		// For an inode on the orphan list, dtime holds the number of the next orphan and not a
		// deletion time, hence the "next" label.
		printk("<3>  inode %s:%lu at %p: mode %o, nlink %d, next %d\n", sb->s_id, (unsigned long)inode->i_ino,
		       inode, inode->i_mode, (int)inode->i_nlink, (int)ei->dtime);
	}
}

// The updates held by a freeze go even when the mount turned read-only
// meanwhile (an error under errors=remount-ro, an abort).
static void ext3_release_frozen_updates(struct ext3_super_info *sbi)
{
	// The flag records that a freeze holds the journal lock. Thaw and unmount both come through
	// here, and clearing it ensures that the lock is given back once. After a freeze of a
	// read-only mount it was never set, and nothing is unlocked.
	if (sbi->s_updates_locked) {
		sbi->s_updates_locked = false;
		journal_unlock_updates(sbi->s_journal);
	}
}

static void ext3_put_super(struct superblock *sb)
{
	struct ext3_super_info *sbi = EXT3_SB(sb);
	struct ext3_disk_super *es = sbi->s_es;

	ext3_xattr_forget_device(sb);
	if (sbi->s_journal) {
		// A volume may be unmounted while frozen; the journal must not be destroyed with its
		// updates still locked.
		ext3_release_frozen_updates(sbi);
		struct journal *journal = sbi->s_journal;
		// Cleared first so that ext3_fs_abort below does not call journal_abort on a journal that
		// journal_destroy has already taken down.
		sbi->s_journal = nullptr;
		if (journal_destroy(journal) < 0)
			ext3_fs_abort(sb, __func__, "Couldn't clean up the journal");
	}
	// If the journal could not be cleaned up, ext3_fs_abort has left the mount read-only, so this
	// block is skipped and the recovery flag stays on disk for the next mount. Otherwise
	// s_mount_state goes back, with any error bit the reporters added.
	if (!(sb->s_flags & MS_RDONLY)) {
		ext3_clear_incompat(es, EXT3_FEATURE_INCOMPAT_RECOVER);
		es->s_state = cpu_to_le16(sbi->s_mount_state);
		mark_buffer_dirty(sbi->s_sbh);
		ext3_commit_disk_super(sb, es);
	}
	// Checked while the superblock buffer still holds the head it prints.
	bool orphans_left = !list_empty(&sbi->s_orphan);
	if (orphans_left)
		ext3_dump_orphans(sb, sbi);
	for (u32 i = 0; i < sbi->s_gdb_count; i++)
		brelse(sbi->s_group_desc[i]);
	kfree(sbi->s_group_desc);
	// s_es points into this buffer, so both pointers are dropped together and es must not be used
	// from here on.
	brelse(sbi->s_sbh);
	sbi->s_sbh = nullptr;
	sbi->s_es = nullptr;
	// Every inode on the list was released by now: the list is corrupt.
	BUG_ON(orphans_left);

	invalidate_bdev(sb->s_bdev);
	// This applies to a journal on a device of its own. Its dirty buffers are written before the
	// cache is invalidated and the device is released; a journal on the volume's own device needs
	// none of this.
	if (sbi->journal_bdev && sbi->journal_bdev != sb->s_bdev) {
		sync_blockdev(sbi->journal_bdev);
		invalidate_bdev(sbi->journal_bdev);
		ext3_release_journal_bdev(sbi->journal_bdev);
		sbi->journal_bdev = nullptr;
	}
	// The superblock lets go of the private record before it is freed, so EXT3_SB cannot lead to
	// freed memory. The lock array goes first because its pointer lives in that record.
	sb->s_fs_info = nullptr;
	kfree(sbi->s_blockgroup_lock);
	kfree(sbi);
}

// --- Sync, freeze ---

static int ext3_fs_sync(struct superblock *sb, int wait)
{
	struct journal *journal = EXT3_SB(sb)->s_journal;
	tid target;
	// journal_start_commit returns nonzero and fills in target when there is a transaction to wait
	// for. Without wait the commit goes on in the background.
	if (journal_start_commit(journal, &target) && wait)
		log_wait_commit(journal, target);
	return 0;
}

// The journal stays locked until thaw, so the volume needs no recovery meanwhile.
static int ext3_fs_freeze(struct superblock *sb)
{
	struct ext3_super_info *sbi = EXT3_SB(sb);
	if (sb->s_flags & MS_RDONLY)
		return 0;
	// The order matters: locking keeps new updates out, the flush then empties the log to its
	// final places, and with nothing left to replay the recovery flag can be cleared on disk.
	journal_lock_updates(sbi->s_journal);
	int err = journal_flush(sbi->s_journal);
	if (err < 0)
		goto fail;
	ext3_clear_incompat(sbi->s_es, EXT3_FEATURE_INCOMPAT_RECOVER);
	err = ext3_commit_disk_super(sb, sbi->s_es);
	if (err < 0)
		goto fail;
	// Set after all steps have succeeded. On failure the lock is released at fail with the flag
	// still false, so a later thaw or unmount does not unlock a second time.
	sbi->s_updates_locked = true;
	return 0;
fail:
	journal_unlock_updates(sbi->s_journal);
	return err;
}

static int ext3_fs_thaw(struct superblock *sb)
{
	struct ext3_super_info *sbi = EXT3_SB(sb);
	if (!(sb->s_flags & MS_RDONLY)) {
		lock_super(sb);
		// The recovery flag must be on disk before updates are let in again. Otherwise a crash
		// soon after the thaw would leave a log that the next mount does not know it has to
		// replay.
		ext3_set_incompat(sbi->s_es, EXT3_FEATURE_INCOMPAT_RECOVER);
		ext3_commit_disk_super(sb, sbi->s_es);
		unlock_super(sb);
	}
	ext3_release_frozen_updates(sbi);
	return 0;
}

// --- Remount ---

static int ext3_remount(struct superblock *sb, int *flags, char *data)
{
	struct ext3_super_info *sbi = EXT3_SB(sb);
	struct ext3_disk_super *es;
	u32 journal_inum = 0, journal_devnum = 0, n_blocks_count = 0;
	int err;

	lock_super(sb);
	// The option parser writes straight into sbi, so the old settings are saved first and put back
	// at restore if a later step refuses the remount.
	u32 old_sb_flags = sb->s_flags;
	u32 old_opts = sbi->s_mount_opt;
	u32 old_resuid = sbi->s_resuid;
	u32 old_resgid = sbi->s_resgid;
	u32 old_commit_interval = sbi->s_commit_interval;

	if (!ext3_parse_mount_options(data, sb, &journal_inum, &journal_devnum, &n_blocks_count, 1)) {
		err = -EINVAL;
		goto restore;
	}
	// The option may come from this request or from an earlier error. ext3_fs_abort makes the
	// mount read-only if it is not so already, which the flag comparison below then sees.
	if (ext3_test_opt(sb, EXT3_MOUNT_ABORT))
		ext3_fs_abort(sb, __func__, "Abort forced by user");

	sb->s_flags = (sb->s_flags & ~MS_POSIXACL) | (ext3_test_opt(sb, EXT3_MOUNT_POSIX_ACL) ? MS_POSIXACL : 0);
	es = sbi->s_es;
	ext3_apply_journal_options(sb, sbi->s_journal);

	// Nothing more to do if the access mode stays and no growth is asked for. Without a resize
	// option n_blocks_count is still 0, which passes the test. "ro,abort" on a writable mount also
	// ends here: the abort has already set the flag that was asked for.
	if (((u32)*flags & MS_RDONLY) == (sb->s_flags & MS_RDONLY) && n_blocks_count <= le32_to_cpu(es->s_blocks_count))
		goto done;
	if (ext3_test_opt(sb, EXT3_MOUNT_ABORT)) {
		err = -EROFS;
		goto restore;
	}
	if ((u32)*flags & MS_RDONLY) {
		// The flag is set before the lock is dropped, so the mount is already marked read-only
		// while ext3_finish_recovery runs without lock_super.
		sb->s_flags |= MS_RDONLY;
		// A clean mount state goes to disk so that the read-only volume reads as clean.
		if ((sbi->s_mount_state & EXT3_VALID_FS) && !(le16_to_cpu(es->s_state) & EXT3_VALID_FS))
			es->s_state = cpu_to_le16(sbi->s_mount_state);
		unlock_super(sb);
		ext3_finish_recovery(sb, es);
		lock_super(sb);
	} else {
		// Reached when going read-write and also when a writable mount asks to grow. A ro_compat
		// bit outside the supported mask allows reading but not writing, so one leftover bit is
		// enough to refuse.
		u32 unsupported = le32_to_cpu(es->s_feature_ro_compat) & ~EXT3_FEATURE_RO_COMPAT_SUPP;
		if (unsupported) {
			printk("<4>EXT3-fs: %s: couldn't remount RDWR because of unsupported optional features (%x).\n",
			       sb->s_id, unsupported);
			err = -EROFS;
			goto restore;
		}
		// Orphans are worked off at mount by ext3_orphan_cleanup, not here. Comparing with zero
		// needs no byte swap.
		if (es->s_last_orphan) {
			printk("<4>EXT3-fs: %s: couldn't remount RDWR because of unprocessed orphan inode list.  "
			       "Please umount/remount instead.\n",
			       sb->s_id);
			err = -EINVAL;
			goto restore;
		}
		ext3_clear_journal_err(sb, es);
		// Reread because unmount writes s_mount_state back: it has to match the superblock as it
		// is now, before ext3_stamp_mount changes it.
		sbi->s_mount_state = le16_to_cpu(es->s_state);
		err = ext3_group_extend(sb, es, n_blocks_count);
		if (err)
			goto restore;
		// MS_RDONLY falls last, once the features, the orphan list and the resize have all passed,
		// so a failed step leaves a read-only mount as it was.
		if (!ext3_stamp_mount(sb, es, 0))
			sb->s_flags &= ~MS_RDONLY;
		else
			*flags |= MS_RDONLY; // the caller copies the flag back: keep what the revision forces
	}
done:
	unlock_super(sb);
	return 0;

restore: {
	// An abort in this call stays: the mount is read-only from here on.
	bool aborted = ext3_test_opt(sb, EXT3_MOUNT_ABORT) && (sb->s_flags & MS_RDONLY);
	sb->s_flags = old_sb_flags;
	sbi->s_mount_opt = old_opts;
	sbi->s_resuid = old_resuid;
	sbi->s_resgid = old_resgid;
	sbi->s_commit_interval = old_commit_interval;
	// Example: "abort" without "ro" on a writable mount ends in -EROFS. The saved flags and
	// options date from before the abort, so restoring them alone would make a mount with a dead
	// journal look writable.
	if (aborted) {
		sb->s_flags |= MS_RDONLY;
		ext3_set_opt(sbi, EXT3_MOUNT_ABORT);
	}
	unlock_super(sb);
	return err;
}
}

// --- Statfs and the option text ---

static u32 uuid_word(const u8 *p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }

static int ext3_fs_statfs(struct dentry *dentry, struct fs_stats *buf)
{
	struct superblock *sb = dentry->d_sb;
	struct ext3_super_info *sbi = EXT3_SB(sb);
	struct ext3_disk_super *es = sbi->s_es;
	u32 blocks = le32_to_cpu(es->s_blocks_count);

	if (ext3_test_opt(sb, EXT3_MOUNT_MINIX_DF)) {
		sbi->s_overhead_last = 0;
		// No block count in use equals 0, so the comparison below fails after the switch and the
		// overhead is computed again.
		sbi->s_blocks_last = 0; // counted afresh after a remount back to "bsddf"
	} else if (sbi->s_blocks_last != blocks) {
		// Only after growth: the group layout is fixed otherwise.
		u32 overhead = le32_to_cpu(es->s_first_data_block);
		for (u32 i = 0; i < sbi->s_groups_count; i++) {
			overhead += (ext3_group_has_super(sb, i) ? 1 : 0) + ext3_group_desc_blocks(sb, i);
			cond_resched();
		}
		// Each group also has two bitmap blocks and its inode table. With first data block 0, 4
		// groups, 512 table blocks per group, and two groups holding a superblock copy and one
		// descriptor block each, the total is 4 + 4 * 514 = 2060.
		overhead += sbi->s_groups_count * (2 + sbi->s_itb_per_group);
		sbi->s_overhead_last = overhead;
		sbi->s_blocks_last = blocks;
	}
	// The counter is signed and can be below zero for a moment; cast as it stands it would show up
	// as a huge number of free blocks.
	u64 free = sbi->s_freeblocks_counter > 0 ? (u64)sbi->s_freeblocks_counter : 0;
	u64 reserved = le32_to_cpu(es->s_r_blocks_count);
	buf->type = EXT3_SUPER_MAGIC;
	buf->bsize = sb->s_blocksize;
	buf->blocks = blocks - sbi->s_overhead_last;
	buf->bfree = free;
	// Unprivileged users do not see the reserve: 300 free with 250 reserved gives 50, and 100 free
	// gives 0 where an unsigned subtraction would wrap.
	buf->bavail = free < reserved ? 0 : free - reserved;
	buf->files = le32_to_cpu(es->s_inodes_count);
	buf->ffree = sbi->s_freeinodes_counter > 0 ? (u64)sbi->s_freeinodes_counter : 0;
	buf->namelen = EXT3_NAME_LEN;
	// The 16 UUID bytes are folded into two words: bytes 0-3 with 8-11, and 4-7 with 12-15. The id
	// thus depends on the volume alone and stays the same across mounts and byte orders.
	buf->fsid[0] = uuid_word(es->s_uuid) ^ uuid_word(es->s_uuid + 8);
	buf->fsid[1] = uuid_word(es->s_uuid + 4) ^ uuid_word(es->s_uuid + 12);
	return 0;
}

static int ext3_show_mount_options(struct seq_file *seq, struct vfsmount *vfs)
{
	struct superblock *sb = vfs->mnt_sb;
	struct ext3_super_info *sbi = EXT3_SB(sb);
	struct ext3_disk_super *es = sbi->s_es;
	u32 def_mount_opts = le32_to_cpu(es->s_default_mount_opts);
	u32 def_errors = le16_to_cpu(es->s_errors);

	if (sbi->s_sb_block != 1)
		seq_printf(seq, ",sb=%lu", (unsigned long)sbi->s_sb_block);
	if (ext3_test_opt(sb, EXT3_MOUNT_MINIX_DF))
		seq_puts(seq, ",minixdf");
	if (ext3_test_opt(sb, EXT3_MOUNT_GRPID))
		seq_puts(seq, ",grpid");
	// A negative form is printed when the superblock default would turn the option on; without it
	// the text would not show that this mount overrides the default. nouser_xattr follows the same
	// rule.
	if (!ext3_test_opt(sb, EXT3_MOUNT_GRPID) && (def_mount_opts & EXT3_DEFM_BSDGROUPS))
		seq_puts(seq, ",nogrpid");
	// Either side being nonzero is enough: a mount that sets 0 over a nonzero default must show
	// ",resuid=0". The group line works alike.
	if (sbi->s_resuid || le16_to_cpu(es->s_def_resuid))
		seq_printf(seq, ",resuid=%u", sbi->s_resuid);
	if (sbi->s_resgid || le16_to_cpu(es->s_def_resgid))
		seq_printf(seq, ",resgid=%u", sbi->s_resgid);
	// remount-ro is what the superblock asks for by default; say it only otherwise.
	if (ext3_test_opt(sb, EXT3_MOUNT_ERRORS_RO) &&
	    (def_errors == EXT3_ERRORS_CONTINUE || def_errors == EXT3_ERRORS_PANIC))
		seq_puts(seq, ",errors=remount-ro");
	if (ext3_test_opt(sb, EXT3_MOUNT_ERRORS_CONT))
		seq_puts(seq, ",errors=continue");
	if (ext3_test_opt(sb, EXT3_MOUNT_ERRORS_PANIC))
		seq_puts(seq, ",errors=panic");
	if (ext3_test_opt(sb, EXT3_MOUNT_NO_UID32))
		seq_puts(seq, ",nouid32");
	if (ext3_test_opt(sb, EXT3_MOUNT_DEBUG))
		seq_puts(seq, ",debug");
	if (ext3_test_opt(sb, EXT3_MOUNT_OLDALLOC))
		seq_puts(seq, ",oldalloc");
	if (ext3_test_opt(sb, EXT3_MOUNT_XATTR_USER))
		seq_puts(seq, ",user_xattr");
	if (!ext3_test_opt(sb, EXT3_MOUNT_XATTR_USER) && (def_mount_opts & EXT3_DEFM_XATTR_USER))
		seq_puts(seq, ",nouser_xattr");
	if (!ext3_test_opt(sb, EXT3_MOUNT_RESERVATION))
		seq_puts(seq, ",noreservation");
	// Kept in jiffies and shown in seconds: with HZ at 1000, an interval of 5000 prints
	// ",commit=5".
	if (sbi->s_commit_interval)
		seq_printf(seq, ",commit=%u", (unsigned)(sbi->s_commit_interval / HZ));
	if (ext3_test_opt(sb, EXT3_MOUNT_BARRIER))
		seq_puts(seq, ",barrier=1");
	if (ext3_test_opt(sb, EXT3_MOUNT_NOBH))
		seq_puts(seq, ",nobh");
	seq_printf(seq, ",data=%s", ext3_data_mode_name(ext3_data_mode(sb)));
	if (ext3_test_opt(sb, EXT3_MOUNT_DATA_ERR_ABORT))
		seq_puts(seq, ",data_err=abort");
	return 0;
}

// --- Orphan clean-up at mount ---

void ext3_orphan_cleanup(struct superblock *sb, struct ext3_disk_super *es)
{
	struct ext3_super_info *sbi = EXT3_SB(sb);
	u32 orig_rdonly = sb->s_flags & MS_RDONLY;
	int nr_orphans = 0, nr_truncates = 0;

	if (!es->s_last_orphan)
		return;
	if (bdev_read_only(sb->s_bdev)) {
		printk("<3>EXT3-fs: write access unavailable, skipping orphan cleanup.\n");
		return;
	}
	if (le32_to_cpu(es->s_feature_ro_compat) & ~EXT3_FEATURE_RO_COMPAT_SUPP) {
		printk("<6>EXT3-fs: %s: Skipping orphan cleanup due to unknown ROCOMPAT features\n", sb->s_id);
		return;
	}
	// After errors the list itself may be bad: leave it to the checker.
	if (sbi->s_mount_state & EXT3_ERROR_FS) {
		es->s_last_orphan = 0;
		return;
	}
	// Truncating and deleting need a writable mount, so the flag is lifted for the loop and set
	// again at the end. The device itself was checked above.
	if (orig_rdonly) {
		printk("<6>EXT3-fs: %s: orphan cleanup on readonly fs\n", sb->s_id);
		sb->s_flags &= ~MS_RDONLY;
	}

	// The list comes from disk: a chain that loops back would never end,
	// so no more rounds than there are inodes, and a head that does not
	// move on stops it.
	u32 rounds = le32_to_cpu(es->s_inodes_count);
	// Each round handles the inode at the head. Finishing it is expected to move s_last_orphan on
	// to the next one, and the chain ends at 0.
	while (es->s_last_orphan) {
		u32 ino = le32_to_cpu(es->s_last_orphan);
		// With an inode count of N, N rounds run and the next one stops here. The wrap of the
		// counter at that point does no harm because the loop is left.
		if (!rounds--) {
			ext3_fs_error(sb, __func__, "orphan list loops at inode %u", ino);
			es->s_last_orphan = 0;
			break;
		}
		struct inode *inode = ext3_orphan_get(sb, ino);
		if (IS_ERR(inode)) {
			// Without this inode the rest of the chain cannot be followed, so the list is given
			// up.
			es->s_last_orphan = 0;
			break;
		}
		list_add(&EXT3_I(inode)->orphan_link, &sbi->s_orphan);
		// A remaining link means a truncate was cut short: the file stays and is cut to i_size
		// again. With no links the file was removed while still in use, and dropping the last
		// reference with iput deletes it.
		if (inode->i_nlink) {
			printk("<7>%s: truncating inode %lu to %Ld bytes\n", __func__, (unsigned long)inode->i_ino,
			       (long long)inode->i_size);
			ext3_truncate(inode);
			nr_truncates++;
		} else {
			printk("<7>%s: deleting unreferenced inode %lu\n", __func__, (unsigned long)inode->i_ino);
			nr_orphans++;
		}
		iput(inode);
		if (le32_to_cpu(es->s_last_orphan) == ino) {
			ext3_fs_error(sb, __func__, "orphan inode %u stays at the head of the list", ino);
			es->s_last_orphan = 0;
			break;
		}
	}

	if (nr_orphans)
		printk("<6>EXT3-fs: %s: %d orphan inode%s deleted\n", sb->s_id, nr_orphans, nr_orphans == 1 ? "" : "s");
	if (nr_truncates)
		printk("<6>EXT3-fs: %s: %d truncate%s cleaned up\n", sb->s_id, nr_truncates,
		       nr_truncates == 1 ? "" : "s");
	// Only back to read-only: an error policy that made the mount read-only meanwhile stays.
	if (orig_rdonly)
		sb->s_flags |= MS_RDONLY;
}

// --- Block device pages, file handles ---

static int ext3_release_bdev_page(struct superblock *sb, struct page *page, gfp_t wait)
{
	struct journal *journal = EXT3_SB(sb)->s_journal;
	// The checked flag belongs to file pages; seeing it here is a caller bug.
	WARN_ON(PageOwnerPriv1(page));
	if (!page_has_buffers(page))
		return 0;
	// Buffers may belong to a transaction, so the journal decides whether they can go. __GFP_WAIT
	// is masked out to keep that call from blocking.
	if (journal)
		return journal_try_to_free_buffers(journal, page, wait & ~__GFP_WAIT);
	return try_to_free_buffers(page);
}

struct inode *ext3_handle_inode(struct superblock *sb, u64 ino, u32 generation)
{
	// Handles come from outside and may be old or made up. With a first ordinary inode of 11 and
	// the root at 2, number 5 is refused, while 2 and 11 pass on to the next check.
	if (ino < EXT3_SB(sb)->s_first_ino && ino != EXT3_ROOT_INO)
		return (struct inode *)ERR_PTR(-ESTALE);
	// The count is a 32-bit value, so passing this test also makes the cast to u32 below lossless;
	// a larger 64-bit number would otherwise be cut down to some other inode.
	if (ino > le32_to_cpu(EXT3_SB(sb)->s_es->s_inodes_count))
		return (struct inode *)ERR_PTR(-ESTALE);
	struct inode *inode = ext3_load_inode(sb, (u32)ino);
	if (IS_ERR(inode))
		return inode;
	// A different generation means that the number was reused since the handle was made. A
	// generation of 0 skips the check. The reference from ext3_load_inode is dropped on a mismatch
	// and otherwise passes to the caller.
	if (generation && inode->i_generation != generation) {
		iput(inode);
		return (struct inode *)ERR_PTR(-ESTALE);
	}
	return inode;
}

static struct dentry *ext3_handle_to_dentry(struct superblock *sb, void *fid, int fh_len, int fh_type)
{
	// The generic helper unpacks the handle and calls ext3_handle_inode with the number and
	// generation it finds, so the checks there cover both this lookup and the parent lookup below.
	return generic_fh_to_dentry(sb, static_cast<struct fid *>(fid), fh_len, fh_type, ext3_handle_inode);
}

static struct dentry *ext3_handle_to_parent(struct superblock *sb, void *fid, int fh_len, int fh_type)
{
	return generic_fh_to_parent(sb, static_cast<struct fid *>(fid), fh_len, fh_type, ext3_handle_inode);
}

// --- The tables ---

constinit const struct export_ops ext3_export_ops = {
	.fh_to_dentry = ext3_handle_to_dentry,
	.fh_to_parent = ext3_handle_to_parent,
	.get_parent = ext3_get_parent,
};

// ext3_inode_free does not look at alloc_info, so clear_inode has to run before destroy_inode or
// that allocation is lost.
constinit const struct sb_operations ext3_super_ops = {
	.alloc_inode = ext3_inode_alloc,
	.destroy_inode = ext3_inode_free,
	.dirty_inode = ext3_dirty_inode,
	.write_inode = ext3_inode_writeback,
	.delete_inode = ext3_delete_inode,
	.put_super = ext3_put_super,
	.sync_fs = ext3_fs_sync,
	.freeze_fs = ext3_fs_freeze,
	.unfreeze_fs = ext3_fs_thaw,
	.statfs = ext3_fs_statfs,
	.remount_fs = ext3_remount,
	.clear_inode = ext3_inode_clear,
	.show_options = ext3_show_mount_options,
	.bdev_try_to_free_page = ext3_release_bdev_page,
};

}
