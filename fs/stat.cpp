// Reading an inode's attributes for the stat family in its three user
// layouts, reading a link's text, and the inode's byte counters. User
// space is big-endian: the records hold big-endian values on every build,
// so the host build hands out the same bytes as the board.
#include <orvane/stat.h>
#include <orvane/fs.h>
#include <orvane/file.h>
#include <orvane/namei.h>
#include <orvane/dcache.h>
#include <orvane/sched.h>
#include <orvane/spinlock.h>
#include <orvane/uaccess.h>
#include <orvane/byteorder.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/abi/stat.h>

extern "C" {

// A stat call works in two halves: it gathers an inode's attributes into a kernel file_stat, then
// hands that record to one of three copy functions, which converts it and copies it out. Names go
// through vfs_fstatat and a path walk, descriptors through vfs_fstat; both meet in vfs_getattr,
// which uses the inode's own getattr operation or falls back to the plain field copy here. The
// sys_ stat calls differ in their lookup flags and in the copy function they pass. The byte
// counters hold an inode's usage as 512-byte blocks in i_blocks plus a remainder below 512 in
// i_bytes.
void generic_fillattr(struct inode *inode, struct file_stat *stat)
{
	stat->dev = inode->i_sb->s_dev;
	stat->ino = inode->i_ino;
	stat->mode = inode->i_mode;
	stat->nlink = inode->i_nlink;
	stat->uid = inode->i_uid;
	stat->gid = inode->i_gid;
	stat->rdev = inode->i_rdev;
	stat->size = inode->i_size;
	stat->atime = inode->i_atime;
	stat->mtime = inode->i_mtime;
	stat->ctime = inode->i_ctime;
	stat->blksize = 1u << inode->i_blkbits;
	stat->blocks = inode->i_blocks;
}
EXPORT_SYMBOL(generic_fillattr);

int vfs_getattr(struct vfsmount *mnt, struct dentry *dentry, struct file_stat *stat)
{
	struct inode *inode = dentry->d_inode;
	// A getattr operation replaces the generic copy entirely, so it has to fill the whole record
	// itself or call generic_fillattr. The i_op table must exist even when the operation is
	// absent.
	if (inode->i_op->getattr)
		return inode->i_op->getattr(mnt, dentry, stat);
	generic_fillattr(inode, stat);
	return 0;
}
EXPORT_SYMBOL(vfs_getattr);

// The attributes of a name held to the walk's limits already.
static int checked_fstatat(int dfd, const char *name, struct file_stat *stat, int flag)
{
	struct path path;
	// Without WALK_FOLLOW a link in the last position is itself the result, which is what lstat
	// reports on.
	int err = checked_path_at(dfd, name, (flag & AT_SYMLINK_NOFOLLOW) ? 0 : WALK_FOLLOW, &path);
	if (err)
		return err;
	err = vfs_getattr(path.mnt, path.dentry, stat);
	// The walk's reference has to last through vfs_getattr, which reads the dentry, and is dropped
	// whether that succeeded or not.
	path_put(&path);
	return err;
}

// For names already in kernel memory. The name check must come before checked_fstatat, which does
// not test the name itself.
int kernel_fstatat(int dfd, const char *name, struct file_stat *stat, int flag)
{
	if (flag & ~AT_SYMLINK_NOFOLLOW)
		return -EINVAL;
	int err = kernel_name_check(name);
	return err ? err : checked_fstatat(dfd, name, stat, flag);
}

int vfs_fstatat(int dfd, const char __user *filename, struct file_stat *stat, int flag)
{
	if (flag & ~AT_SYMLINK_NOFOLLOW)
		return -EINVAL;
	// The walk needs a kernel copy of the name, so it runs inside the callback. Narrowing the long
	// result to int loses nothing, since the callback returns an int.
	return (int)with_user_name(filename, [&](const char *name) { return checked_fstatat(dfd, name, stat, flag); });
}
EXPORT_SYMBOL(vfs_fstatat);

int vfs_stat(const char __user *name, struct file_stat *stat)
{
	return vfs_fstatat(AT_FDCWD, name, stat, 0);
}
EXPORT_SYMBOL(vfs_stat);

int vfs_lstat(const char __user *name, struct file_stat *stat)
{
	return vfs_fstatat(AT_FDCWD, name, stat, AT_SYMLINK_NOFOLLOW);
}
EXPORT_SYMBOL(vfs_lstat);

int vfs_fstat(unsigned int fd, struct file_stat *stat)
{
	// The reference keeps the file, and so its path, in place while the attributes are read, even
	// if another thread closes the descriptor meanwhile.
	struct file *f = fget(fd);
	if (!f)
		return -EBADF;
	int err = vfs_getattr(f->f_path.mnt, f->f_path.dentry, stat);
	fput(f);
	return err;
}
EXPORT_SYMBOL(vfs_fstat);

// --- User layouts ---

// The 16-bit device form: major and minor cut to a byte each.
static u16 dev_encode_16(u32 dev)
{
	// Major 8, minor 1 gives 0x0801.
	return (u16)((MAJOR(dev) << 8) | MINOR(dev));
}

// The 32-bit form: minor bits 0-7, the major, then minor bits 8-19.
static u32 dev_encode_32(u32 dev)
{
	return USER_MKDEV(MAJOR(dev), MINOR(dev));
}

// Tells whether the 16-bit form can hold a device number without loss: minor 255 fits, minor 256
// does not.
static bool dev_fits_16(u32 dev)
{
	return MAJOR(dev) < 256 && MINOR(dev) < 256;
}

// Warning lines still to be printed, shared by all callers of the old layout. Zero means silence,
// and a negative value is put back to zero on the next call.
int old_stat_warnings = 5;

int stat_copy_old(const struct file_stat *stat, user_ptr<void> buf)
{
	// Racy on purpose: a lost decrement only costs one more line.
	if (old_stat_warnings > 0) {
		old_stat_warnings--;
		printk(KERN_WARNING "VFS: Warning: %s using old stat() call. Recompile your binary.\n",
		       current->comm);
	} else if (old_stat_warnings < 0) {
		old_stat_warnings = 0;
	}
	// These values are refused rather than cut: inode 65536 would otherwise be reported as 0. The
	// size limit is that of a signed 32-bit value.
	if (stat->ino > 0xffff || stat->nlink > 0xffff || stat->size > 0x7fffffff)
		return -EOVERFLOW;
	struct user_stat_old tmp;
	// Clears padding as well as fields, so no leftover kernel stack bytes reach user space.
	memset(&tmp, 0, sizeof(tmp));
	tmp.dev = cpu_to_be16(dev_encode_16(stat->dev));
	tmp.ino = cpu_to_be16((u16)stat->ino);
	tmp.mode = cpu_to_be16(stat->mode);
	tmp.nlink = cpu_to_be16((u16)stat->nlink);
	tmp.uid = cpu_to_be16((u16)stat->uid);
	tmp.gid = cpu_to_be16((u16)stat->gid);
	tmp.rdev = cpu_to_be16(dev_encode_16(stat->rdev));
	tmp.size = cpu_to_be32((u32)stat->size);
	tmp.atime = cpu_to_be32((u32)stat->atime.tv_sec);
	tmp.mtime = cpu_to_be32((u32)stat->mtime.tv_sec);
	tmp.ctime = cpu_to_be32((u32)stat->ctime.tv_sec);
	// copy_to_user returns the number of bytes it could not copy, so a nonzero result means
	// failure, possibly with part of the record already written.
	return copy_to_user(buf, &tmp, sizeof(tmp)) ? -EFAULT : 0;
}

int stat_copy_plain(const struct file_stat *stat, user_ptr<void> buf)
{
	// The device fields are 32 bits wide here but still carry the 16-bit form, so a larger major
	// or minor is refused before encoding.
	if (!dev_fits_16(stat->dev) || !dev_fits_16(stat->rdev))
		return -EOVERFLOW;
	// Inode numbers get 32 bits in this layout while link counts stay at 16. A size of 0x7fffffff
	// passes and one byte more gives -EOVERFLOW.
	if (stat->ino > 0xffffffffu || stat->nlink > 0xffff || stat->size > 0x7fffffff)
		return -EOVERFLOW;
	struct user_stat tmp;
	memset(&tmp, 0, sizeof(tmp));
	tmp.dev = cpu_to_be32(dev_encode_16(stat->dev));
	tmp.ino = cpu_to_be32((u32)stat->ino);
	tmp.mode = cpu_to_be32(stat->mode);
	tmp.nlink = cpu_to_be16((u16)stat->nlink);
	tmp.uid = cpu_to_be32(stat->uid);
	tmp.gid = cpu_to_be32(stat->gid);
	tmp.rdev = cpu_to_be32(dev_encode_16(stat->rdev));
	tmp.size = cpu_to_be32((u32)stat->size);
	tmp.blksize = cpu_to_be32(stat->blksize);
	tmp.blocks = cpu_to_be32((u32)stat->blocks);
	tmp.atime = cpu_to_be32((u32)stat->atime.tv_sec);
	tmp.atime_nsec = cpu_to_be32((u32)stat->atime.tv_nsec);
	tmp.mtime = cpu_to_be32((u32)stat->mtime.tv_sec);
	tmp.mtime_nsec = cpu_to_be32((u32)stat->mtime.tv_nsec);
	tmp.ctime = cpu_to_be32((u32)stat->ctime.tv_sec);
	tmp.ctime_nsec = cpu_to_be32((u32)stat->ctime.tv_nsec);
	return copy_to_user(buf, &tmp, sizeof(tmp)) ? -EFAULT : 0;
}

// Inode number, size and block count go out as 64-bit values, so this layout has no -EOVERFLOW
// case.
int stat_copy_64(const struct file_stat *stat, user_ptr<void> buf)
{
	// Every field and pad is set here: nothing is zeroed first.
	struct user_stat64 tmp;
	tmp.pad = 0;
	tmp.pad2 = 0;
	tmp.unused[0] = 0;
	tmp.unused[1] = 0;
	tmp.dev = cpu_to_be64(dev_encode_32(stat->dev));
	tmp.ino = cpu_to_be64(stat->ino);
	tmp.mode = cpu_to_be32(stat->mode);
	tmp.nlink = cpu_to_be32(stat->nlink);
	tmp.uid = cpu_to_be32(stat->uid);
	tmp.gid = cpu_to_be32(stat->gid);
	tmp.rdev = cpu_to_be64(dev_encode_32(stat->rdev));
	tmp.size = cpu_to_be64((u64)stat->size);
	tmp.blksize = cpu_to_be32(stat->blksize);
	tmp.blocks = cpu_to_be64(stat->blocks);
	tmp.atime = cpu_to_be32((u32)stat->atime.tv_sec);
	tmp.atime_nsec = cpu_to_be32((u32)stat->atime.tv_nsec);
	tmp.mtime = cpu_to_be32((u32)stat->mtime.tv_sec);
	tmp.mtime_nsec = cpu_to_be32((u32)stat->mtime.tv_nsec);
	tmp.ctime = cpu_to_be32((u32)stat->ctime.tv_sec);
	tmp.ctime_nsec = cpu_to_be32((u32)stat->ctime.tv_nsec);
	return copy_to_user(buf, &tmp, sizeof(tmp)) ? -EFAULT : 0;
}

// --- The calls ---

typedef int (*stat_copy_fn)(const struct file_stat *, user_ptr<void>);

// The copy function runs only after a successful lookup, so a failed one leaves the user buffer
// untouched and the unfilled record unread.
static long stat_name(int dfd, const char __user *name, user_ptr<void> buf, int flag, stat_copy_fn copy)
{
	struct file_stat stat;
	int err = vfs_fstatat(dfd, name, &stat, flag);
	return err ? err : copy(&stat, buf);
}

static long stat_fd(unsigned int fd, user_ptr<void> buf, stat_copy_fn copy)
{
	struct file_stat stat;
	int err = vfs_fstat(fd, &stat);
	return err ? err : copy(&stat, buf);
}

long sys_oldstat(const char __user *name, void __user *buf)
{
	return stat_name(AT_FDCWD, name, buf, 0, stat_copy_old);
}

long sys_oldlstat(const char __user *name, void __user *buf)
{
	return stat_name(AT_FDCWD, name, buf, AT_SYMLINK_NOFOLLOW, stat_copy_old);
}

long sys_oldfstat(unsigned int fd, void __user *buf)
{
	return stat_fd(fd, buf, stat_copy_old);
}

long sys_stat(const char __user *name, void __user *buf)
{
	return stat_name(AT_FDCWD, name, buf, 0, stat_copy_plain);
}

long sys_lstat(const char __user *name, void __user *buf)
{
	return stat_name(AT_FDCWD, name, buf, AT_SYMLINK_NOFOLLOW, stat_copy_plain);
}

long sys_fstat(unsigned int fd, void __user *buf)
{
	return stat_fd(fd, buf, stat_copy_plain);
}

long sys_stat64(const char __user *name, void __user *buf)
{
	return stat_name(AT_FDCWD, name, buf, 0, stat_copy_64);
}

long sys_lstat64(const char __user *name, void __user *buf)
{
	return stat_name(AT_FDCWD, name, buf, AT_SYMLINK_NOFOLLOW, stat_copy_64);
}

long sys_fstat64(unsigned int fd, void __user *buf)
{
	return stat_fd(fd, buf, stat_copy_64);
}

// The flag comes straight from the caller; vfs_fstatat refuses bits other than
// AT_SYMLINK_NOFOLLOW.
long sys_fstatat64(int dfd, const char __user *name, void __user *buf, int flag)
{
	return stat_name(dfd, name, buf, flag, stat_copy_64);
}

long sys_readlinkat(int dfd, const char __user *pathname, char __user *buf, int bufsiz)
{
	if (bufsiz <= 0)
		return -EINVAL;
	struct path path;
	// Flags of 0 stop the walk at the link itself; following it would reach the target, whose text
	// is not what was asked for.
	int err = user_path_at(dfd, pathname, 0, &path);
	if (err)
		return err;
	struct inode *inode = path.dentry->d_inode;
	// The answer for an inode with no readlink operation, such as one that is not a link.
	err = -EINVAL;
	if (inode->i_op->readlink) {
		touch_atime(path.mnt, path.dentry);
		// The operation writes to the user buffer itself, and its return value becomes the result
		// of the call.
		err = inode->i_op->readlink(path.dentry, buf, bufsiz);
	}
	path_put(&path);
	return err;
}

long sys_readlink(const char __user *path, char __user *buf, int bufsiz)
{
	return sys_readlinkat(AT_FDCWD, path, buf, bufsiz);
}

// --- Byte counters ---

void inode_add_bytes_nolock(struct inode *inode, loff_t bytes)
{
	// Whole blocks first, then the remainder. With i_bytes at 300, adding 1000 adds 1 block and
	// leaves 300 + 488 = 788 to settle.
	inode->i_blocks += (u64)(bytes >> 9);
	u32 rest = inode->i_bytes + (u32)(bytes & 511);
	// Both parts are below 512, so their sum is below 1024 and one carry is enough: 788 becomes
	// one more block and 276 bytes.
	if (rest >= 512) {
		inode->i_blocks++;
		rest -= 512;
	}
	inode->i_bytes = (u16)rest;
}

// Block count and remainder change together under i_lock, so a carry is never seen half done by
// inode_get_bytes. Callers already holding the lock must use the nolock form, as a spinlock cannot
// be taken twice.
void inode_add_bytes(struct inode *inode, loff_t bytes)
{
	spin_lock(&inode->i_lock);
	inode_add_bytes_nolock(inode, bytes);
	spin_unlock(&inode->i_lock);
}
EXPORT_SYMBOL(inode_add_bytes);

void inode_sub_bytes(struct inode *inode, loff_t bytes)
{
	spin_lock(&inode->i_lock);
	inode->i_blocks -= (u64)(bytes >> 9);
	u32 part = (u32)(bytes & 511);
	// Borrows a block before subtracting, so the unsigned remainder does not wrap. Taking 1000
	// from 2 blocks and 276 bytes first leaves 1 block; 276 is below 488, so the last block is
	// borrowed and 788 - 488 = 300 remains.
	if (inode->i_bytes < part) {
		inode->i_blocks--;
		inode->i_bytes = (u16)(inode->i_bytes + 512);
	}
	inode->i_bytes = (u16)(inode->i_bytes - part);
	spin_unlock(&inode->i_lock);
}
EXPORT_SYMBOL(inode_sub_bytes);

loff_t inode_get_bytes(struct inode *inode)
{
	// The lock makes both halves come from the same moment; 2 blocks and 276 bytes give 1300.
	spin_lock(&inode->i_lock);
	loff_t r = (loff_t)((inode->i_blocks << 9) + inode->i_bytes);
	spin_unlock(&inode->i_lock);
	return r;
}
EXPORT_SYMBOL(inode_get_bytes);

// Overwrites both halves without taking i_lock, so the caller must keep other updates away. 1300
// is stored as 2 blocks and 276 bytes.
void inode_set_bytes(struct inode *inode, loff_t bytes)
{
	inode->i_blocks = (u64)(bytes >> 9);
	inode->i_bytes = (u16)(bytes & 511);
}
EXPORT_SYMBOL(inode_set_bytes);

}
