// Filesystem statistics: what an instance's statfs operation reports, in
// the 32-bit and the 64-bit user layouts.
#include <orvane/statfs.h>
#include <orvane/fs.h>
#include <orvane/file.h>
#include <orvane/namei.h>
#include <orvane/dcache.h>
#include <orvane/uaccess.h>
#include <orvane/byteorder.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/abi/statfs.h>

extern "C" {

// Statistics pass through vfs_statfs, which has the filesystem fill a kernel record, and then
// through one of two functions that convert it to big-endian and copy it to the user. The system
// calls find a dentry by path or by descriptor and pass it on with the function for their layout.
// A reference on the path or file is held until that function returns. The 32-bit layout can fail
// with -EOVERFLOW; the 64-bit one takes the counts as they are.
int vfs_statfs(struct dentry *dentry, struct fs_stats *buf)
{
	if (!dentry)
		return -ENODEV;
	const struct sb_operations *op = dentry->d_sb->s_op;
	if (!op->statfs)
		return -ENOSYS;
	// Fields the filesystem leaves alone must read as zero; the frsize test below depends on it.
	memset(buf, 0, sizeof(*buf));
	int retval = op->statfs(dentry, buf);
	// A filesystem that reports no fragment size gets its block size instead.
	if (retval == 0 && buf->frsize == 0)
		buf->frsize = buf->bsize;
	return retval;
}
EXPORT_SYMBOL(vfs_statfs);

static bool fits_32(u64 v)
{
	return v <= 0xffffffffu;
}

// The 32-bit layout; counts of inodes may be "unknown" (all ones).
int statfs_native(struct dentry *dentry, void __user *buf)
{
	struct fs_stats st;
	int err = vfs_statfs(dentry, &st);
	if (err)
		return err;
	// Checked before any conversion, so a count of 2^32 blocks is an error and not a reported 0.
	if (!fits_32(st.blocks) || !fits_32(st.bfree) || !fits_32(st.bavail))
		return -EOVERFLOW;
	// Sizes from 0x80000000 up would turn negative for a reader that takes them as signed.
	if ((s32)st.bsize < 0 || (s32)st.frsize < 0)
		return -EOVERFLOW;
	// The all-ones value is exempt because cutting it to 32 bits gives 0xffffffff, which is still
	// all ones.
	if ((st.files != ~0ull && !fits_32(st.files)) || (st.ffree != ~0ull && !fits_32(st.ffree)))
		return -EOVERFLOW;
	struct user_statfs tmp;
	// Zeroes padding and unset fields too, so no kernel stack contents are copied out.
	memset(&tmp, 0, sizeof(tmp));
	tmp.type = cpu_to_be32(st.type);
	tmp.bsize = cpu_to_be32(st.bsize);
	tmp.blocks = cpu_to_be32((u32)st.blocks);
	tmp.bfree = cpu_to_be32((u32)st.bfree);
	tmp.bavail = cpu_to_be32((u32)st.bavail);
	tmp.files = cpu_to_be32((u32)st.files);
	tmp.ffree = cpu_to_be32((u32)st.ffree);
	tmp.fsid[0] = cpu_to_be32(st.fsid[0]);
	tmp.fsid[1] = cpu_to_be32(st.fsid[1]);
	tmp.namelen = cpu_to_be32(st.namelen);
	tmp.frsize = cpu_to_be32(st.frsize);
	return copy_to_user(buf, &tmp, sizeof(tmp)) ? -EFAULT : 0;
}

// Needs no range checks, since block and inode counts keep their full 64 bits.
static int statfs_64(struct dentry *dentry, void __user *buf)
{
	struct fs_stats st;
	int err = vfs_statfs(dentry, &st);
	if (err)
		return err;
	struct user_statfs64 tmp;
	memset(&tmp, 0, sizeof(tmp));
	tmp.type = cpu_to_be32(st.type);
	tmp.bsize = cpu_to_be32(st.bsize);
	tmp.blocks = cpu_to_be64(st.blocks);
	tmp.bfree = cpu_to_be64(st.bfree);
	tmp.bavail = cpu_to_be64(st.bavail);
	tmp.files = cpu_to_be64(st.files);
	tmp.ffree = cpu_to_be64(st.ffree);
	tmp.fsid[0] = cpu_to_be32(st.fsid[0]);
	tmp.fsid[1] = cpu_to_be32(st.fsid[1]);
	tmp.namelen = cpu_to_be32(st.namelen);
	tmp.frsize = cpu_to_be32(st.frsize);
	for (int i = 0; i < 5; i++)
		tmp.spare[i] = cpu_to_be32(st.spare[i]);
	return copy_to_user(buf, &tmp, sizeof(tmp)) ? -EFAULT : 0;
}

typedef int (*statfs_copy_fn)(struct dentry *, void __user *);

static long statfs_name(const char __user *pathname, void __user *buf, statfs_copy_fn copy)
{
	struct path path;
	int err = user_path_at(AT_FDCWD, pathname, WALK_FOLLOW, &path);
	if (err)
		return err;
	// The path reference keeps the dentry valid during the copy and is dropped on success and
	// failure alike.
	err = copy(path.dentry, buf);
	path_put(&path);
	return err;
}

static long statfs_fd(unsigned int fd, void __user *buf, statfs_copy_fn copy)
{
	// Holds the file, and with it the dentry, until the copy is done.
	struct file *f = fget(fd);
	if (!f)
		return -EBADF;
	int err = copy(f->f_path.dentry, buf);
	fput(f);
	return err;
}

long sys_statfs(const char __user *pathname, void __user *buf)
{
	return statfs_name(pathname, buf, statfs_native);
}

long sys_fstatfs(unsigned int fd, void __user *buf)
{
	return statfs_fd(fd, buf, statfs_native);
}

long sys_statfs64(const char __user *pathname, size_t sz, void __user *buf)
{
	// The caller's idea of the record size must match exactly, and this is settled before the path
	// is looked up or the buffer written.
	if (sz != sizeof(struct user_statfs64))
		return -EINVAL;
	return statfs_name(pathname, buf, statfs_64);
}

long sys_fstatfs64(unsigned int fd, size_t sz, void __user *buf)
{
	// Same size rule as for the path variant, tested before the descriptor, so a wrong size gives
	// -EINVAL even with a bad descriptor.
	if (sz != sizeof(struct user_statfs64))
		return -EINVAL;
	return statfs_fd(fd, buf, statfs_64);
}

}
