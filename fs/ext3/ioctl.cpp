// fs/ext3/ioctl.cpp: the ioctls of ext3 files and directories: inode
// flags, generation, reservation window size, online growth and trim.
#include "ext3.h"
#include <orvane/abi/ext3.h>
#include <orvane/jbd.h>
#include <orvane/capability.h>
#include <orvane/cred.h>
#include <orvane/mount.h>
#include <orvane/file.h>
#include <orvane/sched.h>
#include <orvane/time.h>
#include <orvane/uaccess.h>
#include <orvane/err.h>
#include <orvane/errno.h>

extern "C" {

// A caller passes by owning the inode or by holding CAP_FOWNER; a task without credentials counts
// as uid 0. The setters for flags, generation and window size refuse to change the inode unless
// this holds.
static bool is_owner(struct inode *inode)
{
	u32 fsuid = current->cred ? current->cred->fsuid : 0;
	return fsuid == inode->i_uid || capable(CAP_FOWNER);
}

// The bits a file of this type may carry.
static u32 mask_flags_for_type(u16 mode, u32 flags)
{
	// Bits that do not fit the file type are dropped without an error, so the ioctl can succeed
	// with fewer flags than were asked for.
	if (S_ISDIR(mode))
		return flags;
	if (S_ISREG(mode))
		return flags & ~(EXT3_DIRSYNC_FL | EXT3_TOPDIR_FL);
	return flags & (EXT3_NODUMP_FL | EXT3_NOATIME_FL);
}

// Ownership and the user copy are dealt with before write access is taken, so those failures have
// nothing to undo. Once write access is held, each exit passes through out, which releases the
// mutex and then the write access.
static long set_flags(struct file *filp, struct inode *inode, u32 __user *uarg)
{
	struct ext3_inode *ei = EXT3_I(inode);
	u32 flags;
	if (!is_owner(inode))
		return -EACCES;
	if (get_user(flags, uarg))
		return -EFAULT;
	long err = mnt_want_write(filp->f_path.mnt);
	if (err)
		return err;
	flags = mask_flags_for_type(inode->i_mode, flags);

	mutex_lock(&inode->i_mutex);
	// Read under i_mutex, so that the permission checks and the merge below work from one value
	// while other flag changes wait.
	u32 oldflags = ei->flags;
	u32 jflag = flags & EXT3_JOURNAL_DATA_FL;
	struct journal_handle *handle;
	struct ext3_inode_loc iloc;
	if (((flags ^ oldflags) & (EXT3_APPEND_FL | EXT3_IMMUTABLE_FL)) && !capable(CAP_ORVANE_IMMUTABLE)) {
		err = -EPERM;
		goto out;
	}
	// jflag carries at most the one bit, so the xor must be masked before it can tell whether that
	// bit changes. Asking for the value already in force needs no capability.
	if (((jflag ^ oldflags) & EXT3_JOURNAL_DATA_FL) && !capable(CAP_SYS_RESOURCE)) {
		err = -EPERM;
		goto out;
	}
	handle = ext3_journal_start_sb(inode->i_sb, 1);
	if (IS_ERR(handle)) {
		err = PTR_ERR(handle);
		goto out;
	}
	// In jbd, h_sync makes stopping the handle commit the transaction and wait for it.
	if ((inode->i_sb->s_flags & MS_SYNCHRONOUS) || (inode->i_flags & INODE_SYNC))
		handle->h_sync = 1;
	err = ext3_reserve_inode_write(handle, inode, &iloc);
	if (!err) {
		// Bits outside the modifiable mask come from oldflags: a request can neither set nor clear
		// them, and gets no error for trying.
		ei->flags = (flags & EXT3_FL_USER_MODIFIABLE) | (oldflags & ~EXT3_FL_USER_MODIFIABLE);
		ext3_flags_to_vfs(inode);
		inode->i_ctime = current_fs_time(inode->i_sb);
		err = ext3_log_inode_at(handle, inode, &iloc);
	}
	{
		// The first error wins over a later one from the stop. The inner braces matter too: C++
		// does not let the gotos above jump past an initialised variable still in scope at out.
		int err2 = ext3_journal_stop(handle);
		if (!err)
			err = err2;
	}
	// Switching data journaling is a separate step, taken after the inode's transaction has closed
	// without error and while i_mutex is still held.
	if (!err && ((jflag ^ oldflags) & EXT3_JOURNAL_DATA_FL))
		err = ext3_change_inode_journal_flag(inode, jflag != 0);
out:
	mutex_unlock(&inode->i_mutex);
	mnt_drop_write(filp->f_path.mnt);
	return err;
}

static long set_generation(struct file *filp, struct inode *inode, u32 __user *uarg)
{
	if (!is_owner(inode))
		return -EPERM;
	long err = mnt_want_write(filp->f_path.mnt);
	if (err)
		return err;
	u32 generation;
	struct journal_handle *handle;
	struct ext3_inode_loc iloc;
	if (get_user(generation, uarg)) {
		err = -EFAULT;
		goto out;
	}
	handle = ext3_journal_start_sb(inode->i_sb, 1);
	if (IS_ERR(handle)) {
		err = PTR_ERR(handle);
		goto out;
	}
	err = ext3_reserve_inode_write(handle, inode, &iloc);
	if (!err) {
		inode->i_ctime = current_fs_time(inode->i_sb);
		inode->i_generation = generation;
		err = ext3_log_inode_at(handle, inode, &iloc);
	}
	ext3_journal_stop(handle);
out:
	mnt_drop_write(filp->f_path.mnt);
	return err;
}

static long set_window_size(struct file *filp, struct inode *inode, u32 __user *uarg)
{
	struct ext3_inode *ei = EXT3_I(inode);
	if (!ext3_test_opt(inode->i_sb, EXT3_MOUNT_RESERVATION) || !S_ISREG(inode->i_mode))
		return -ENOTTY;
	long err = mnt_want_write(filp->f_path.mnt);
	if (err)
		return err;
	u32 size;
	if (!is_owner(inode)) {
		err = -EACCES;
		goto out;
	}
	if (get_user(size, uarg)) {
		err = -EFAULT;
		goto out;
	}
	// The mask comes before the cap: 0x10008 becomes 8, not the maximum, and 0x10000 becomes 0.
	size &= 0xFFFF;
	if (size > EXT3_MAX_RESERVE_BLOCKS)
		size = EXT3_MAX_RESERVE_BLOCKS;
	// truncate_mutex covers both the test and the creation of alloc_info, so two callers cannot
	// each create one.
	mutex_lock(&ei->truncate_mutex);
	if (!ei->alloc_info)
		ext3_init_alloc_info(inode);
	// Tested again because alloc_info may still be null after the init call.
	if (ei->alloc_info)
		ei->alloc_info->rsv_window.rsv_goal_size = size;
	mutex_unlock(&ei->truncate_mutex);
out:
	mnt_drop_write(filp->f_path.mnt);
	return err;
}

// The new geometry must be on disk before the call returns.
static int flush_journal(struct superblock *sb)
{
	struct journal *journal = EXT3_SB(sb)->s_journal;
	// Locking updates waits for open handles and holds off new ones, so nothing joins the log
	// during the flush. The unlock must run whether or not the flush succeeds.
	journal_lock_updates(journal);
	int err = journal_flush(journal);
	journal_unlock_updates(journal);
	return err;
}

static long group_extend(struct file *filp, struct superblock *sb, u32 __user *uarg)
{
	if (!capable(CAP_SYS_RESOURCE))
		return -EPERM;
	long err = mnt_want_write(filp->f_path.mnt);
	if (err)
		return err;
	u32 n_blocks_count;
	if (get_user(n_blocks_count, uarg)) {
		err = -EFAULT;
	} else {
		err = ext3_group_extend(sb, EXT3_SB(sb)->s_es, n_blocks_count);
		// The flush runs even when the resize failed, and the resize error is the one reported if
		// both fail. group_add follows the same order.
		int err2 = flush_journal(sb);
		if (!err)
			err = err2;
	}
	mnt_drop_write(filp->f_path.mnt);
	return err;
}

static long group_add(struct file *filp, struct superblock *sb, void __user *uarg)
{
	if (!capable(CAP_SYS_RESOURCE))
		return -EPERM;
	long err = mnt_want_write(filp->f_path.mnt);
	if (err)
		return err;
	struct ext3_new_group_record input;
	if (copy_from_user(&input, uarg, sizeof(input))) {
		err = -EFAULT;
	} else {
		err = ext3_group_add(sb, &input);
		int err2 = flush_journal(sb);
		if (!err)
			err = err2;
	}
	mnt_drop_write(filp->f_path.mnt);
	return err;
}

static long trim(struct superblock *sb, void __user *uarg)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	struct ext3_trim_request range;
	if (copy_from_user(&range, uarg, sizeof(range)))
		return -EFAULT;
	// The request is both input and output: the helper works on this kernel copy, which goes back
	// to the caller only if the trim did not fail.
	int ret = ext3_trim_range(sb, &range);
	if (ret < 0)
		return ret;
	if (copy_to_user(uarg, &range, sizeof(range)))
		return -EFAULT;
	return 0;
}

long ext3_ioctl(struct file *filp, unsigned int cmd, unsigned long arg)
{
	struct inode *inode = filp->f_path.dentry->d_inode;
	struct ext3_inode *ei = EXT3_I(inode);
	u32 __user *uarg = (u32 __user *)arg;

	switch (cmd) {
	case EXT3_IOC_GETFLAGS:
		// The VFS keeps its own copy of some flags, so ei->flags is refreshed from it before being
		// reported.
		ext3_flags_from_vfs(inode);
		return put_user(ei->flags & EXT3_FL_USER_VISIBLE, uarg) ? -EFAULT : 0;
	case EXT3_IOC_SETFLAGS:
		return set_flags(filp, inode, uarg);
	case EXT3_IOC_GETVERSION:
	case EXT3_IOC_GETVERSION_OLD:
		return put_user(inode->i_generation, uarg) ? -EFAULT : 0;
	case EXT3_IOC_SETVERSION:
	case EXT3_IOC_SETVERSION_OLD:
		return set_generation(filp, inode, uarg);
	case EXT3_IOC_GETRSVSZ:
		// Without alloc_info there is no size to report, so a regular file on a mount with
		// reservations can still get -ENOTTY. EXT3_IOC_SETRSVSZ is what creates the record from
		// this interface.
		if (ext3_test_opt(inode->i_sb, EXT3_MOUNT_RESERVATION) && S_ISREG(inode->i_mode) && ei->alloc_info) {
			u32 size = (u16)ei->alloc_info->rsv_window.rsv_goal_size;
			return put_user(size, uarg) ? -EFAULT : 0;
		}
		return -ENOTTY;
	case EXT3_IOC_SETRSVSZ:
		return set_window_size(filp, inode, uarg);
	case EXT3_IOC_GROUP_EXTEND:
		return group_extend(filp, inode->i_sb, uarg);
	case EXT3_IOC_GROUP_ADD:
		return group_add(filp, inode->i_sb, (void __user *)arg);
	case EXT3_IOC_TRIM:
		return trim(inode->i_sb, (void __user *)arg);
	default:
		return -ENOTTY;
	}
}

}
