// Syncing one instance: its dirty inodes through the writeback calls, its
// own sync operation, then the device's buffers.
#include <orvane/fs.h>
#include <orvane/backing-dev.h>
#include <orvane/blkdev.h>
#include <orvane/bug.h>
#include <orvane/rwsem.h>
#include <orvane/spinlock.h>
#include <orvane/writeback.h>
#include <orvane/pagemap.h>
#include <orvane/fcntl.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {
// Writes every dirty inode of the instance (waiting when asked).
static void sync_inodes_of(struct superblock *sb, int wait)
{
	struct inode *inode, *prev = nullptr;
	spin_lock(&inode_lock);
	list_for_each_entry(inode, &sb->s_inodes, i_sb_list) {
		// Inodes still being set up or already on their way out must not be pinned.
		if (inode->i_state & (IST_NEW | IST_FREEING | IST_WILL_FREE | IST_CLEAR))
			continue;
		if (!(inode->i_state & IST_DIRTY))
			continue;
		// The reference keeps our place in the list while unlocked.
		__iget(inode);
		spin_unlock(&inode_lock);
		// The previous inode is let go only now, with the next one pinned and the spinlock
		// dropped, since iput may sleep.
		iput(prev);
		write_inode_now(inode, wait);
		prev = inode;
		spin_lock(&inode_lock);
	}
	spin_unlock(&inode_lock);
	iput(prev);
}

static int sync_one_super(struct superblock *sb, int wait)
{
	if (sb->s_bdi == &noop_backing_dev_info)
		return 0;
	// Writing inodes and sync_fs can both leave dirty buffers on the device, so the device is
	// synced last.
	sync_inodes_of(sb, wait);
	if (sb->s_op->sync_fs)
		sb->s_op->sync_fs(sb, wait);
	return sb->s_bdev ? sync_blockdev(sb->s_bdev) : 0;
}

int sync_filesystem(struct superblock *sb)
{
	WARN_ON(!anon_rwsem_is_locked(&sb->s_umount));
	if (sb->s_flags & MS_RDONLY)
		return 0;
	// The first pass starts the inode writes without waiting, so the second, waiting pass finds
	// them under way.
	int ret = sync_one_super(sb, 0);
	if (ret < 0)
		return ret;
	return sync_one_super(sb, 1);
}
EXPORT_SYMBOL(sync_filesystem);

int do_sync_mapping_range(struct address_space *mapping, loff_t offset, loff_t endbyte, unsigned int flags)
{
	// endbyte is inclusive, so equal values mean a range of one byte.
	if (offset < 0 || endbyte < offset)
		return -EINVAL;
	int ret = 0;
	// Writeback already under way may carry older data, so it is waited for before pages dirtied
	// since are written. The first error skips the later steps.
	if (flags & SYNC_RANGE_WAIT_BEFORE)
		ret = filemap_fdatawait_range(mapping, offset, endbyte);
	if (!ret && (flags & SYNC_RANGE_WRITE))
		ret = filemap_fdatawrite_range(mapping, offset, endbyte);
	if (!ret && (flags & SYNC_RANGE_WAIT_AFTER))
		ret = filemap_fdatawait_range(mapping, offset, endbyte);
	return ret;
}
EXPORT_SYMBOL(do_sync_mapping_range);

int generic_write_sync(struct file *file, loff_t pos, loff_t count)
{
	struct inode *inode = file->f_mapping->host;
	if (!(file->f_flags & O_SYNC) && !(inode->i_sb->s_flags & MS_SYNCHRONOUS))
		return 0;
	if (count <= 0)
		return 0;
	// The end is inclusive: pos 4096 with count 100 covers bytes 4096 to 4195.
	int ret = do_sync_mapping_range(file->f_mapping, pos, pos + count - 1,
					SYNC_RANGE_WAIT_BEFORE | SYNC_RANGE_WRITE | SYNC_RANGE_WAIT_AFTER);
	// The inode is written even when the range failed, but the range's error is the one returned.
	int err = write_inode_now(inode, 1);
	return ret ? ret : err;
}
EXPORT_SYMBOL(generic_write_sync);
}
