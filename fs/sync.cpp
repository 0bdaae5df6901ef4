// Making written data durable on request: sync of the whole system, fsync
// and fdatasync of one file, sync_file_range of a byte range, syncing one
// instance for remount, unmount and freezing, and the emergency sync.
#include <orvane/writeback.h>
#include <orvane/backing-dev.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/file.h>
#include <orvane/blkdev.h>
#include <orvane/pagemap.h>
#include <orvane/fcntl.h>
#include <orvane/mutex.h>
#include <orvane/rwsem.h>
#include <orvane/spinlock.h>
#include <orvane/slab.h>
#include <orvane/workqueue.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/export.h>

// The largest offset a 32-bit page index reaches: 2^32 pages of 4096 bytes.
#define PAGECACHE_OFFSET_LIMIT (1LL << 44)

extern "C" {
static DEFINE_MUTEX(sync_all_mutex);

static int sync_one_super(struct superblock *sb, int wait)
{
	if (sb->s_bdi == &noop_backing_dev_info)
		return 0;
	if (wait)
		sync_inodes_sb(sb);
	else
		writeback_inodes_sb(sb);
	if (sb->s_op->sync_fs)
		sb->s_op->sync_fs(sb, wait);
	// Without waiting the buffers are only started; the waiting pass
	// writes them again and waits.
	return sb->s_bdev ? sync_blockdev(sb->s_bdev) : 0;
}

int sync_filesystem(struct superblock *sb)
{
	WARN_ON(!anon_rwsem_is_locked(&sb->s_umount));
	if (sb->s_flags & MS_RDONLY)
		return 0;
	int ret = sync_one_super(sb, 0);
	if (ret < 0)
		return ret;
	return sync_one_super(sb, 1);
}
EXPORT_SYMBOL(sync_filesystem);

// Under sb_lock: an instance is synced once, so the walk can restart after
// an instance left the list.
static int super_synced(struct superblock *sb, void *)
{
	if (!sb->s_need_sync)
		return 1;
	sb->s_need_sync = 0;
	return 0;
}

static int super_sync(struct superblock *sb, void *wait)
{
	anon_down_read(&sb->s_umount);
	if (!(sb->s_flags & MS_RDONLY) && sb->s_root)
		sync_one_super(sb, *(int *)wait);
	anon_up_read(&sb->s_umount);
	return 0;
}

// Syncs every instance once; s_need_sync marks the ones still to do.
static void sync_all_supers(int wait)
{
	struct superblock *sb;
	mutex_lock(&sync_all_mutex);
	spin_lock(&sb_lock);
	list_for_each_entry(sb, &super_blocks, s_list)
		sb->s_need_sync = 1;
	spin_unlock(&sb_lock);
	iterate_supers(super_synced, super_sync, &wait);
	mutex_unlock(&sync_all_mutex);
}

long sys_sync(void)
{
	flushers_wake_all(0);
	sync_all_supers(0);
	sync_all_supers(1);
	if (laptop_mode)
		laptop_mode_cancel_timers();
	return 0;
}

static void emergency_sync_work(struct work *work)
{
	// Twice: inodes and pages locked the first time get their turn.
	sync_all_supers(0);
	sync_all_supers(0);
	printk("Emergency Sync complete\n");
	kfree(work);
}

void schedule_emergency_sync(void)
{
	auto *work = (struct work *)kmalloc(sizeof(struct work), GFP_ATOMIC);
	if (!work)
		return;
	INIT_WORK(work, emergency_sync_work);
	schedule_work(work);
}

// --- One file ---

int vfs_fsync_range(struct file *file, struct dentry *dentry, loff_t start, loff_t end, int datasync)
{
	struct address_space *mapping = file ? file->f_mapping : dentry->d_inode->i_mapping;
	const struct file_operations *fop = file ? file->f_op : dentry->d_inode->i_fop;
	if (!fop || !fop->fsync)
		return -EINVAL;
	int ret = filemap_write_and_wait_range(mapping, start, end);
	mutex_lock(&mapping->host->i_mutex);
	int err = fop->fsync(file, dentry, datasync);
	mutex_unlock(&mapping->host->i_mutex);
	return ret ? ret : err;
}
EXPORT_SYMBOL(vfs_fsync_range);

int vfs_fsync(struct file *file, struct dentry *dentry, int datasync)
{
	return vfs_fsync_range(file, dentry, 0, OFFSET_MAX, datasync);
}
EXPORT_SYMBOL(vfs_fsync);

long fsync_common(unsigned int fd, int datasync)
{
	struct file *file = fget(fd);
	if (!file)
		return -EBADF;
	int ret = vfs_fsync(file, file->f_path.dentry, datasync);
	fput(file);
	return ret;
}

long sys_fsync(unsigned int fd) { return fsync_common(fd, 0); }
long sys_fdatasync(unsigned int fd) { return fsync_common(fd, 1); }

int generic_write_sync(struct file *file, loff_t pos, loff_t count)
{
	struct inode *inode = file->f_mapping->host;
	bool inode_sync = (inode->i_sb->s_flags & MS_SYNCHRONOUS) || (inode->i_flags & INODE_SYNC);
	if (!(file->f_flags & O_SYNC) && !inode_sync)
		return 0;
	// Nothing was written (or the write is still queued): no range to sync.
	if (count <= 0)
		return 0;
	return vfs_fsync_range(file, file->f_path.dentry, pos, pos + count - 1, 1);
}
EXPORT_SYMBOL(generic_write_sync);

int file_fsync(struct file *, struct dentry *dentry, int)
{
	struct inode *inode = dentry->d_inode;
	struct superblock *sb = inode->i_sb;
	int ret = write_inode_now(inode, 0);
	if (sb->s_dirt && sb->s_op->write_super)
		sb->s_op->write_super(sb);
	int err = sb->s_bdev ? sync_blockdev(sb->s_bdev) : 0;
	return ret ? ret : err;
}
EXPORT_SYMBOL(file_fsync);

// --- A byte range ---

int do_sync_mapping_range(struct address_space *mapping, loff_t start, loff_t end, unsigned int flags)
{
	if (!mapping)
		return -EINVAL;
	int ret;
	if (flags & SYNC_FILE_RANGE_WAIT_BEFORE) {
		ret = filemap_fdatawait_range(mapping, start, end);
		if (ret < 0)
			return ret;
	}
	if (flags & SYNC_FILE_RANGE_WRITE) {
		ret = filemap_start_writeback_range(mapping, start, end, WRITEBACK_SYNC_ALL);
		if (ret < 0)
			return ret;
	}
	if (flags & SYNC_FILE_RANGE_WAIT_AFTER)
		return filemap_fdatawait_range(mapping, start, end);
	return 0;
}
EXPORT_SYMBOL(do_sync_mapping_range);

long sync_file_range_common(int fd, loff_t offset, loff_t nbytes, unsigned int flags)
{
	if (flags & ~(unsigned)(SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER))
		return -EINVAL;
	loff_t endbyte = (loff_t)((u64)offset + (u64)nbytes);
	if (offset < 0 || endbyte < 0 || endbyte < offset)
		return -EINVAL;
	if (offset >= PAGECACHE_OFFSET_LIMIT)
		return 0;
	if (endbyte >= PAGECACHE_OFFSET_LIMIT)
		nbytes = 0;
	endbyte = nbytes == 0 ? OFFSET_MAX : endbyte - 1;

	int needs_put;
	struct file *file = fget_noref((u32)fd, &needs_put);
	if (!file)
		return -EBADF;
	u32 mode = file->f_path.dentry->d_inode->i_mode;
	long ret = -ESPIPE;
	if (S_ISREG(mode) || S_ISDIR(mode) || S_ISBLK(mode) || S_ISLNK(mode))
		ret = do_sync_mapping_range(file->f_mapping, offset, endbyte, flags);
	if (needs_put)
		fput(file);
	return ret;
}

long sys_sync_file_range2(int fd, unsigned int flags, u32 offset_high, u32 offset_low, u32 nbytes_high,
			      u32 nbytes_low)
{
	loff_t offset = (loff_t)(((u64)offset_high << 32) | offset_low);
	loff_t nbytes = (loff_t)(((u64)nbytes_high << 32) | nbytes_low);
	return sync_file_range_common(fd, offset, nbytes, flags);
}
}
