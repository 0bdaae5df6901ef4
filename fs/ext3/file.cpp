// fs/ext3/file.cpp: the regular-file operations and the inode-level
// operations every ext3 inode goes through: attribute changes, deletion,
// dirtying and write-back of the record, fsync, release, the data-mode
// switch of one inode.
#include "ext3.h"
#include <orvane/jbd.h>
#include <orvane/attr.h>
#include <orvane/file.h>
#include <orvane/pagemap.h>
#include <orvane/writeback.h>
#include <orvane/sched.h>
#include <orvane/time.h>
#include <orvane/aio.h>
#include <orvane/libfs.h>
#include <orvane/splice.h>
#include <orvane/ioctl.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>

extern "C" {

static bool ext3_inode_is_sync(struct inode *inode)
{
	return (inode->i_sb->s_flags & MS_SYNCHRONOUS) || (inode->i_flags & INODE_SYNC);
}

int ext3_release_file(struct inode *inode, struct file *filp)
{
	struct ext3_inode *ei = EXT3_I(inode);
	if (ei->state & EXT3_STATE_FLUSH_ON_CLOSE) {
		filemap_flush(inode->i_mapping);
		ei->state &= ~EXT3_STATE_FLUSH_ON_CLOSE;
	}
	// The last writer gone: its window holds blocks nobody will use.
	if ((filp->f_mode & FM_WRITE) && atomic_read(&inode->i_writecount) == 1) {
		mutex_lock(&ei->truncate_mutex);
		ext3_drop_reservation(inode);
		mutex_unlock(&ei->truncate_mutex);
	}
	if (S_ISDIR(inode->i_mode) && (ei->flags & EXT3_INDEX_FL) && filp->private_data) {
		ext3_free_dir_read_state(static_cast<struct ext3_dir_read_state *>(filp->private_data));
		filp->private_data = nullptr;
	}
	return 0;
}

int ext3_sync_file(struct file *file, struct dentry *dentry, int datasync)
{
	struct inode *inode = dentry->d_inode;
	struct superblock *sb = inode->i_sb;
	if (sb->s_flags & MS_RDONLY)
		return 0;
	BUG_ON(journal_current_handle());
	if (ext3_should_journal_data(inode))
		return ext3_commit_now(sb);

	struct ext3_inode *ei = EXT3_I(inode);
	struct journal *journal = EXT3_SB(sb)->s_journal;
	tid commit_tid = (tid)atomic_read(datasync ? &ei->datasync_tid : &ei->sync_tid);
	// The transaction may already be committing (the commit timer started
	// it): fsync waits for it all the same. A transaction long committed
	// returns at once.
	log_start_commit(journal, commit_tid);
	int err = log_wait_commit(journal, commit_tid);
	// The data written in place may still sit in the device's cache; this
	// tree offers no cache-flush request.
	(void)file;
	return err;
}

int ext3_setattr(struct dentry *dentry, struct attr_change *attr)
{
	struct inode *inode = dentry->d_inode;
	u32 valid = attr->valid;
	int error = inode_change_ok(inode, attr);
	if (error)
		return error;

	if (((valid & CHANGE_UID) && attr->uid != inode->i_uid) || ((valid & CHANGE_GID) && attr->gid != inode->i_gid)) {
		struct journal_handle *handle = ext3_journal_start_sb(inode->i_sb, 3);
		if (IS_ERR(handle)) {
			error = (int)PTR_ERR(handle);
			ext3_report_std_error(inode->i_sb, "ext3_setattr", error);
			return error;
		}
		if (valid & CHANGE_UID)
			inode->i_uid = attr->uid;
		if (valid & CHANGE_GID)
			inode->i_gid = attr->gid;
		error = ext3_log_inode(handle, inode);
		ext3_journal_stop(handle);
	}

	if (S_ISREG(inode->i_mode) && (valid & CHANGE_SIZE) && attr->size < inode->i_size) {
		struct journal_handle *handle = ext3_journal_start_sb(inode->i_sb, 3);
		if (IS_ERR(handle)) {
			error = (int)PTR_ERR(handle);
			ext3_report_std_error(inode->i_sb, "ext3_setattr", error);
			return error;
		}
		// On the orphan list before the size drops: a crash in the
		// truncate that follows is finished at the next mount.
		error = ext3_orphan_add(handle, inode);
		EXT3_I(inode)->disk_size = attr->size;
		int rc = ext3_log_inode(handle, inode);
		if (!error)
			error = rc;
		ext3_journal_stop(handle);
	}

	int rc = inode_setattr(inode, attr);
	if (error) {
		ext3_report_std_error(inode->i_sb, "ext3_setattr", error);
		return error;
	}
	return rc;
}

void ext3_dirty_inode(struct inode *inode)
{
	struct journal_handle *current_handle = journal_current_handle();
	struct journal_handle *handle = ext3_journal_start_sb(inode->i_sb, 2);
	if (IS_ERR(handle))
		return;
	if (current_handle && current_handle->h_transaction != handle->h_transaction)
		printk(KERN_EMERG "%s: transactions do not match!\n", "ext3_dirty_inode");
	else
		ext3_log_inode(handle, inode);
	ext3_journal_stop(handle);
}

int ext3_inode_writeback(struct inode *inode, int wait)
{
	if (current->process_flags & TASK_IN_RECLAIM)
		return 0;
	if (journal_current_handle()) {
		dump_stack();
		return -EIO;
	}
	// The record is already in the running transaction; only a caller
	// that waits for everything needs the commit.
	if (!wait)
		return 0;
	return ext3_commit_now(inode->i_sb);
}

void ext3_delete_inode(struct inode *inode)
{
	truncate_inode_pages(&inode->i_data, 0);
	if (is_bad_inode(inode)) {
		clear_inode(inode);
		return;
	}
	struct journal_handle *handle = start_transaction(inode);
	if (IS_ERR(handle)) {
		// No handle: at least the in-memory orphan list lets go of it.
		ext3_orphan_del(nullptr, inode);
		clear_inode(inode);
		return;
	}
	if (ext3_inode_is_sync(inode))
		handle->h_sync = 1;
	inode->i_size = 0;
	if (inode->i_blocks)
		ext3_truncate(inode);
	ext3_orphan_del(handle, inode);
	EXT3_I(inode)->dtime = get_seconds();
	if (ext3_log_inode(handle, inode))
		clear_inode(inode);
	else
		ext3_free_inode(handle, inode);
	ext3_journal_stop(handle);
}

int ext3_change_inode_journal_flag(struct inode *inode, int val)
{
	struct journal *journal = EXT3_SB(inode->i_sb)->s_journal;
	if (!journal || is_journal_aborted(journal))
		return -EROFS;

	// Nothing of this inode may stay in the log once its mode changes.
	journal_lock_updates(journal);
	int err = journal_flush(journal);
	if (err) {
		journal_unlock_updates(journal);
		return err;
	}
	if (val)
		EXT3_I(inode)->flags |= EXT3_JOURNAL_DATA_FL;
	else
		EXT3_I(inode)->flags &= ~EXT3_JOURNAL_DATA_FL;
	ext3_choose_page_ops(inode);
	journal_unlock_updates(journal);

	struct journal_handle *handle = ext3_journal_start_sb(inode->i_sb, 1);
	if (IS_ERR(handle))
		return (int)PTR_ERR(handle);
	err = ext3_log_inode(handle, inode);
	handle->h_sync = 1;
	ext3_journal_stop(handle);
	if (err)
		ext3_report_std_error(inode->i_sb, "ext3_change_inode_journal_flag", err);
	return err;
}

void ext3_trim_failed_write(struct inode *inode)
{
	truncate_inode_pages(inode->i_mapping, inode->i_size);
	ext3_truncate(inode);
}

int ext3_report_extents(struct inode *inode, struct fiemap_info *info, u64 start, u64 len)
{
	return generic_block_fiemap(inode, info, start, len, ext3_get_block);
}

const struct file_operations ext3_file_ops = {
	.llseek = generic_file_llseek,
	.read = do_sync_read,
	.write = do_sync_write,
	.aio_read = generic_file_aio_read,
	.aio_write = generic_file_aio_write,
	.unlocked_ioctl = ext3_ioctl,
	.mmap = generic_file_mmap,
	.open = generic_file_open,
	.release = ext3_release_file,
	.fsync = ext3_sync_file,
	.splice_write = generic_file_splice_write,
	.splice_read = generic_file_splice_read,
};

const struct inode_operations ext3_file_inode_ops = {
	.truncate = ext3_truncate,
	.setattr = ext3_setattr,
	.setxattr = generic_setxattr,
	.getxattr = generic_getxattr,
	.listxattr = ext3_list_attributes,
	.removexattr = generic_removexattr,
	.fiemap = ext3_report_extents,
};

}
