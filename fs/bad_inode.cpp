// Bad inodes: an inode its filesystem could not read stays in memory (it
// may already be visible) as a regular file without permissions whose
// every operation fails with -EIO.
#include <orvane/fs.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/time.h>

// The error event of a poll answer.
#define BAD_INODE_POLLERR 0x8u

extern "C" {
// None of these file stubs names or reads its arguments, so they give the same answer whatever
// state the file or inode is in. Their signatures must match the slots of bad_inode_fops below.
static loff_t bad_file_llseek(struct file *, loff_t, int) { return -EIO; }
static ssize_t bad_file_read(struct file *, io_buf, size_t, loff_t *) { return -EIO; }
static ssize_t bad_file_write(struct file *, const_io_buf, size_t, loff_t *) { return -EIO; }
// One stub fills both aio_read and aio_write, whose signatures are the same.
static ssize_t bad_file_aio_rw(struct kiocb *, const struct iovec *, unsigned long, loff_t) { return -EIO; }
static int bad_file_readdir(struct file *, void *, dir_fill_t) { return -EIO; }
// Poll answers with a mask of events, not an error code. -EIO converted to unsigned would be
// 0xfffffffb and read as nearly every event at once, so the error bit alone is reported.
static unsigned int bad_file_poll(struct file *, struct poll_hook *) { return BAD_INODE_POLLERR; }
static int bad_file_ioctl(struct inode *, struct file *, unsigned int, unsigned long) { return -EIO; }
static long bad_file_unlocked_ioctl(struct file *, unsigned int, unsigned long) { return -EIO; }
static int bad_file_mmap(struct file *, struct vm_area_struct *) { return -EIO; }
static int bad_file_open(struct inode *, struct file *) { return -EIO; }
static int bad_file_flush(struct file *, void *) { return -EIO; }
static int bad_file_release(struct inode *, struct file *) { return -EIO; }
static int bad_file_fsync(struct file *, struct dentry *, int) { return -EIO; }
static int bad_file_aio_fsync(struct kiocb *, int) { return -EIO; }
static int bad_file_fasync(int, struct file *, int) { return -EIO; }
static int bad_file_lock(struct file *, int, struct file_lock *) { return -EIO; }
static ssize_t bad_file_sendpage(struct file *, struct page *, int, size_t, loff_t *, int) { return -EIO; }
static unsigned long bad_file_get_unmapped_area(struct file *, unsigned long, unsigned long, unsigned long,
						unsigned long)
{
	// The result is an address, so the error travels as a value at the very top of the address
	// range, where callers look for error codes.
	return (unsigned long)-EIO;
}
static int bad_file_check_flags(int) { return -EIO; }
static ssize_t bad_file_splice_write(struct pipe *, struct file *, loff_t *, size_t, unsigned int) { return -EIO; }
static ssize_t bad_file_splice_read(struct file *, loff_t *, struct pipe *, size_t, unsigned int) { return -EIO; }

// Slots with equal signatures share a stub: flock uses the lock stub and compat_ioctl the
// unlocked_ioctl one.
constinit const struct file_operations bad_inode_fops = {
	.owner = nullptr,
	.llseek = bad_file_llseek,
	.read = bad_file_read,
	.write = bad_file_write,
	.aio_read = bad_file_aio_rw,
	.aio_write = bad_file_aio_rw,
	.readdir = bad_file_readdir,
	.poll = bad_file_poll,
	.ioctl = bad_file_ioctl,
	.unlocked_ioctl = bad_file_unlocked_ioctl,
	.compat_ioctl = bad_file_unlocked_ioctl,
	.mmap = bad_file_mmap,
	.open = bad_file_open,
	.flush = bad_file_flush,
	.release = bad_file_release,
	.fsync = bad_file_fsync,
	.aio_fsync = bad_file_aio_fsync,
	.fasync = bad_file_fasync,
	.lock = bad_file_lock,
	.sendpage = bad_file_sendpage,
	.get_unmapped_area = bad_file_get_unmapped_area,
	.check_flags = bad_file_check_flags,
	.flock = bad_file_lock,
	.splice_write = bad_file_splice_write,
	.splice_read = bad_file_splice_read,
	.setlease = nullptr,
};

static int bad_inode_create(struct inode *, struct dentry *, int, struct lookup_data *) { return -EIO; }
static struct dentry *bad_inode_lookup(struct inode *, struct dentry *, struct lookup_data *)
{
	// Lookup returns a pointer, so the error is encoded in it; a null pointer could not carry
	// -EIO.
	return (struct dentry *)ERR_PTR(-EIO);
}
static int bad_inode_link(struct dentry *, struct inode *, struct dentry *) { return -EIO; }
static int bad_inode_unlink(struct inode *, struct dentry *) { return -EIO; }
static int bad_inode_symlink(struct inode *, struct dentry *, const char *) { return -EIO; }
static int bad_inode_mkdir(struct inode *, struct dentry *, int) { return -EIO; }
static int bad_inode_mknod(struct inode *, struct dentry *, int, u32) { return -EIO; }
static int bad_inode_rename(struct inode *, struct dentry *, struct inode *, struct dentry *) { return -EIO; }
static int bad_inode_readlink(struct dentry *, char __user *, int) { return -EIO; }
// Failing the check itself gives callers -EIO rather than the access error that a mode without
// permission bits would suggest.
static int bad_inode_permission(struct inode *, int) { return -EIO; }
// notify_change calls setattr when it is set, so a change to a bad inode ends here and never
// reaches attr_apply, which would alter the size and drop cached pages.
static int bad_inode_setattr(struct dentry *, struct attr_change *) { return -EIO; }
static int bad_inode_getattr(struct vfsmount *, struct dentry *, struct file_stat *) { return -EIO; }
static int bad_inode_setxattr(struct dentry *, const char *, const void *, size_t, int) { return -EIO; }
static ssize_t bad_inode_getxattr(struct dentry *, const char *, void *, size_t) { return -EIO; }
static ssize_t bad_inode_listxattr(struct dentry *, char *, size_t) { return -EIO; }
static int bad_inode_removexattr(struct dentry *, const char *) { return -EIO; }

// The address of this table is also the mark of a bad inode, which is_bad_inode compares. An inode
// given it for any other purpose would count as bad.
constinit const struct inode_operations bad_inode_iops = {
	.create = bad_inode_create,
	.lookup = bad_inode_lookup,
	.link = bad_inode_link,
	.unlink = bad_inode_unlink,
	.symlink = bad_inode_symlink,
	.mkdir = bad_inode_mkdir,
	.rmdir = bad_inode_unlink,
	.mknod = bad_inode_mknod,
	.rename = bad_inode_rename,
	.readlink = bad_inode_readlink,
	.follow_link = nullptr,
	.put_link = nullptr,
	.truncate = nullptr,
	.permission = bad_inode_permission,
	.check_acl = nullptr,
	.setattr = bad_inode_setattr,
	.getattr = bad_inode_getattr,
	.setxattr = bad_inode_setxattr,
	.getxattr = bad_inode_getxattr,
	.listxattr = bad_inode_listxattr,
	.removexattr = bad_inode_removexattr,
	.truncate_range = nullptr,
	.fallocate = nullptr,
	.fiemap = nullptr,
};

// Converts the inode in place and neither unlocks it nor drops a reference; iget_failed does both
// for an inode still being set up.
void make_bad_inode(struct inode *inode)
{
	// Later lookups of the number read the inode afresh.
	remove_inode_hash(inode);
	// The whole mode is replaced, so the old file type goes along with the permission bits.
	inode->i_mode = S_IFREG;
	struct timespec now = current_fs_time(inode->i_sb);
	inode->i_atime = inode->i_mtime = inode->i_ctime = now;
	// From this store on is_bad_inode answers true. Both tables are replaced, since file
	// operations would otherwise still reach the filesystem.
	inode->i_op = &bad_inode_iops;
	inode->i_fop = &bad_inode_fops;
}
EXPORT_SYMBOL(make_bad_inode);

int is_bad_inode(struct inode *inode) { return inode->i_op == &bad_inode_iops; }
EXPORT_SYMBOL(is_bad_inode);

// For a filesystem whose read of a new, still locked inode failed. The inode is made bad before
// the unlock, so whoever waits for it finds the failing operations and not a half-filled inode.
// iput then drops the caller's reference, so the caller must not use the pointer afterwards.
void iget_failed(struct inode *inode)
{
	make_bad_inode(inode);
	unlock_new_inode(inode);
	iput(inode);
}
EXPORT_SYMBOL(iget_failed);
}
