// The ioctl call: commands every file answers (descriptor flags, sizes,
// freezing, block and extent maps, preallocation), then the file's own
// control operation; and the extent-map helpers of block filesystems.
#include <orvane/ioctl.h>
#include <orvane/fs.h>
#include <orvane/file.h>
#include <orvane/dcache.h>
#include <orvane/fcntl.h>
#include <orvane/stat.h>
#include <orvane/attr.h>
#include <orvane/blkdev.h>
#include <orvane/buffer_head.h>
#include <orvane/pagemap.h>
#include <orvane/cred.h>
#include <orvane/sched.h>
#include <orvane/mutex.h>
#include <orvane/spinlock.h>
#include <orvane/uaccess.h>
#include <orvane/string.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/capability.h>

extern "C" {

static struct inode *file_inode(struct file *file) { return file->f_path.dentry->d_inode; }

// Prefers unlocked_ioctl and falls back to ioctl, whose result passes through unchanged.
// -ENOIOCTLCMD is an internal code, so it becomes -EINVAL before it can reach the caller.
long vfs_ioctl_file(struct file *file, unsigned int cmd, unsigned long arg)
{
	const struct file_operations *fop = file->f_op;
	if (!fop)
		return -ENOTTY;
	if (fop->unlocked_ioctl) {
		long r = fop->unlocked_ioctl(file, cmd, arg);
		return r == -ENOIOCTLCMD ? -EINVAL : r;
	}
	if (fop->ioctl)
		return fop->ioctl(file_inode(file), file, cmd, arg);
	return -ENOTTY;
}
EXPORT_SYMBOL(vfs_ioctl_file);

// --- Extent maps ---

int fiemap_check_flags(struct fiemap_info *info, u32 supported)
{
	// Flags pass only if they are in both the compatible set and the supported one. The rejected
	// ones replace info->flags, and ioctl_fiemap copies them out, so the caller learns which were
	// refused.
	u32 unsupported = info->flags & ~(FIEMAP_FLAGS_COMPAT & supported);
	if (unsupported) {
		info->flags = unsupported;
		return -EBADR;
	}
	return 0;
}
EXPORT_SYMBOL(fiemap_check_flags);

// Returns 0 to go on, 1 to stop and a negative error when the copy fails. With max 2 the first
// extent returns 0 and the second returns 1, with mapped at 2.
int fiemap_fill_next_extent(struct fiemap_info *info, u64 logical, u64 physical, u64 len, u32 flags)
{
	// With room for no records the extents are only counted, so a caller can learn how many it
	// needs.
	if (!info->max) {
		info->mapped++;
		return (flags & FIEMAP_EXTENT_LAST) ? 1 : 0;
	}
	if (info->mapped >= info->max)
		return 1;
	// The specific flags imply general ones, added here so that filesystems need not set both.
	if (flags & FIEMAP_EXTENT_DELALLOC)
		flags |= FIEMAP_EXTENT_UNKNOWN;
	if (flags & FIEMAP_EXTENT_DATA_ENCRYPTED)
		flags |= FIEMAP_EXTENT_ENCODED;
	if (flags & (FIEMAP_EXTENT_DATA_INLINE | FIEMAP_EXTENT_DATA_TAIL))
		flags |= FIEMAP_EXTENT_NOT_ALIGNED;
	struct fiemap_extent_user e;
	// Clears padding and reserved fields too, so no stack contents are copied to user space.
	memset(&e, 0, sizeof(e));
	e.fe_logical = logical;
	e.fe_physical = physical;
	e.fe_length = len;
	e.fe_flags = flags;
	if (copy_to_user(info->records + info->mapped, &e, sizeof(e)))
		return -EFAULT;
	info->mapped++;
	return (info->mapped == info->max || (flags & FIEMAP_EXTENT_LAST)) ? 1 : 0;
}
EXPORT_SYMBOL(fiemap_fill_next_extent);

int __generic_block_fiemap(struct inode *inode, struct fiemap_info *info, u64 start, u64 len,
			   get_block_fn get_block)
{
	// The sync flag is accepted though nothing here acts on it: ioctl_fiemap has flushed the file
	// before the call.
	int r = fiemap_check_flags(info, FIEMAP_FLAG_SYNC);
	if (r)
		return r;
	const u32 bits = inode->i_blkbits;
	const s64 block_size = 1ll << bits;
	const u64 isize = (u64)inode->i_size;
	u64 b = start >> bits;
	// Clipped to the file size; whole_file records that the request reached beyond it, and the
	// walk then goes on to the end of the file.
	s64 remaining = (s64)(len < isize ? len : isize);
	const bool whole_file = (u64)remaining < len;
	bool past_eof = false;
	// The extent being built; size 0 while there is none.
	u64 logical = 0, physical = 0, size = 0;
	u32 flags = FIEMAP_EXTENT_MERGED;
	for (;;) {
		struct buffer_head bh;
		memset(&bh, 0, sizeof(bh));
		// Past the range the lookup is still asked for a block's worth; a
		// buffer head asks for at most 1 GB at a time (b_size is 32 bits).
		bh.b_size = (u32)(remaining > 0 ? (remaining < 0x40000000 ? remaining : 0x40000000) : block_size);
		r = get_block(inode, b, &bh, 0);
		if (r)
			break;
		if (!(bh.b_state & BH_MAPPED)) {
			// A hole advances one block per lookup, whatever its length.
			remaining -= block_size;
			b++;
			if (!past_eof && (b << bits) >= isize)
				past_eof = true;
			if (past_eof && size) {
				r = fiemap_fill_next_extent(info, logical, physical, size,
							    FIEMAP_EXTENT_MERGED | FIEMAP_EXTENT_LAST);
				break;
			}
			if (remaining <= 0 || past_eof)
				break;
		} else {
			// The range is covered and the file goes on, so the pending extent goes out without
			// the last flag.
			if (remaining <= 0 && !whole_file) {
				r = fiemap_fill_next_extent(info, logical, physical, size, flags);
				break;
			}
			if (size) {
				r = fiemap_fill_next_extent(info, logical, physical, size, flags);
				if (r)
					break;
			}
			// A lookup that maps less than a block still moves on by one.
			u64 step = bh.b_size >> bits;
			if (!step)
				step = 1;
			logical = b << bits;
			physical = bh.b_blocknr << bits;
			size = bh.b_size;
			flags = FIEMAP_EXTENT_MERGED;
			remaining -= (s64)size;
			b += step;
			if (!past_eof && logical + size >= isize)
				past_eof = true;
		}
		_cond_resched();
	}
	// 1: the records are full or the last extent went out.
	return r == 1 ? 0 : r;
}
EXPORT_SYMBOL(__generic_block_fiemap);

// Holds i_mutex across the whole walk; a caller that already has it uses __generic_block_fiemap.
int generic_block_fiemap(struct inode *inode, struct fiemap_info *info, u64 start, u64 len, get_block_fn get_block)
{
	mutex_lock(&inode->i_mutex);
	int r = __generic_block_fiemap(inode, info, start, len, get_block);
	mutex_unlock(&inode->i_mutex);
	return r;
}
EXPORT_SYMBOL(generic_block_fiemap);

static long ioctl_fiemap(struct file *file, unsigned long arg)
{
	struct inode *inode = file_inode(file);
	if (!inode->i_op->fiemap)
		return -EOPNOTSUPP;
	auto *ufm = (struct fiemap_user __user *)arg;
	struct fiemap_user fm;
	if (copy_from_user(&fm, ufm, sizeof(fm)))
		return -EFAULT;
	if (fm.fm_extent_count > FIEMAP_MAX_EXTENTS)
		return -EINVAL;
	const u64 maxbytes = (u64)inode->i_sb->s_maxbytes;
	u64 len = fm.fm_length;
	if (!len)
		return -EINVAL;
	if (fm.fm_start > maxbytes)
		return -EFBIG;
	// Compares by subtraction, because start plus length could overflow. With maxbytes 1000, start
	// 900 and length 200, 800 is below 900 and the length becomes 100.
	if (len > maxbytes || maxbytes - len < fm.fm_start)
		len = maxbytes - fm.fm_start;
	// The records follow directly after the header in the caller's buffer.
	struct fiemap_info info = {fm.fm_flags, 0, fm.fm_extent_count,
				   (struct fiemap_extent_user __user *)(arg + sizeof(fm))};
	if (fm.fm_extent_count &&
	    !access_ok(info.records, (unsigned long)fm.fm_extent_count * sizeof(struct fiemap_extent_user)))
		return -EFAULT;
	if (info.flags & FIEMAP_FLAG_SYNC)
		(void)filemap_write_and_wait(inode->i_mapping);
	long r = inode->i_op->fiemap(inode, &info, fm.fm_start, len);
	// Even a map that failed partway reports what it did.
	fm.fm_flags = info.flags;
	fm.fm_mapped_extents = info.mapped;
	if (copy_to_user(ufm, &fm, sizeof(fm)))
		r = -EFAULT;
	return r;
}

// --- The generic commands ---

static long ioctl_fionbio(struct file *file, int __user *argp)
{
	int on;
	if (get_user(on, argp))
		return -EFAULT;
	// Changing one flag reads and writes the whole word, so f_lock keeps a concurrent change from
	// being lost.
	spin_lock(&file->f_lock);
	if (on)
		file->f_flags |= O_NONBLOCK;
	else
		file->f_flags &= ~O_NONBLOCK;
	spin_unlock(&file->f_lock);
	return 0;
}

static long ioctl_fioasync(unsigned int fd, struct file *file, int __user *argp)
{
	int on;
	if (get_user(on, argp))
		return -EFAULT;
	u32 want = on ? O_ASYNC : 0;
	// Nothing to do when the flag already has the wanted value, even for files without fasync.
	if (!((want ^ file->f_flags) & O_ASYNC))
		return 0;
	if (!file->f_op || !file->f_op->fasync)
		return -ENOTTY;
	int r = file->f_op->fasync((int)fd, file, on);
	// A positive result from fasync also means success, and the caller sees 0 for it.
	return r < 0 ? r : 0;
}

static long ioctl_fsfreeze(struct file *file)
{
	struct superblock *sb = file_inode(file)->i_sb;
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (!sb->s_op->freeze_fs)
		return -EOPNOTSUPP;
	if (!sb->s_bdev)
		return -EINVAL;
	struct superblock *frozen = freeze_bdev(sb->s_bdev);
	// freeze_bdev reports failure inside the returned pointer.
	return IS_ERR(frozen) ? PTR_ERR(frozen) : 0;
}

static long ioctl_fsthaw(struct file *file)
{
	struct superblock *sb = file_inode(file)->i_sb;
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (!sb->s_bdev)
		return -EINVAL;
	return thaw_bdev(sb->s_bdev, sb);
}

static long ioctl_preallocate(struct file *file, unsigned long arg)
{
	struct space_resv_user sr;
	if (copy_from_user(&sr, (const void __user *)arg, sizeof(sr)))
		return -EFAULT;
	// Turns the start into an absolute offset. With SEEK_END, size 1000 and l_start -200,
	// preallocation begins at 800.
	switch (sr.l_whence) {
	case SEEK_SET:
		break;
	case SEEK_CUR:
		sr.l_start += file->f_pos;
		break;
	case SEEK_END:
		sr.l_start += file_inode(file)->i_size;
		break;
	default:
		return -EINVAL;
	}
	return fallocate_common(file, 0x1, sr.l_start, sr.l_len);
}

// The commands of regular files; the others go to the file's own control.
static long ioctl_regular_file(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct inode *inode = file_inode(file);
	int __user *argp = (int __user *)arg;
	switch (cmd) {
	case FIBMAP: {
		struct address_space *mapping = file->f_mapping;
		if (!mapping->a_ops->bmap)
			return -EINVAL;
		if (!capable(CAP_SYS_RAWIO))
			return -EPERM;
		int block;
		if (get_user(block, argp))
			return -EFAULT;
		// The same user word carries the file block in and the device block out.
		u64 mapped = mapping->a_ops->bmap(mapping, (u32)block);
		return put_user((int)mapped, argp) ? -EFAULT : 0;
	}
	case FIONREAD:
		// The bytes left from the position to the end: size 100 at position 30 gives 70, and a
		// position beyond the end gives a negative number.
		return put_user((int)(inode->i_size - file->f_pos), argp) ? -EFAULT : 0;
	case FS_IOC_RESVSP:
	case FS_IOC_RESVSP64:
		return ioctl_preallocate(file, arg);
	default:
		return vfs_ioctl_file(file, cmd, arg);
	}
}

// Commands matched here do not reach the file's own operation, so a driver cannot redefine them.
long vfs_ioctl_common(struct file *file, unsigned int fd, unsigned int cmd, unsigned long arg)
{
	struct inode *inode = file_inode(file);
	int __user *argp = (int __user *)arg;
	switch (cmd) {
	case FIOCLEX:
		// The flag belongs to the descriptor, not to the open file, which is why fd is passed
		// along with file.
		set_close_on_exec(fd, 1);
		return 0;
	case FIONCLEX:
		set_close_on_exec(fd, 0);
		return 0;
	case FIONBIO:
		return ioctl_fionbio(file, argp);
	case FIOASYNC:
		return ioctl_fioasync(fd, file, argp);
	case FIOQSIZE:
		if (!S_ISDIR(inode->i_mode) && !S_ISREG(inode->i_mode) && !S_ISLNK(inode->i_mode))
			return -ENOTTY;
		// Writes a 64-bit value, unlike the other size commands, which write an int.
		return put_user(inode_get_bytes(inode), (u64 __user *)arg) ? -EFAULT : 0;
	case FIFREEZE:
		return ioctl_fsfreeze(file);
	case FITHAW:
		return ioctl_fsthaw(file);
	case FS_IOC_FIEMAP:
		return ioctl_fiemap(file, arg);
	case FIGETBSZ:
		return put_user((int)inode->i_sb->s_blocksize, argp) ? -EFAULT : 0;
	default:
		if (S_ISREG(inode->i_mode))
			return ioctl_regular_file(file, cmd, arg);
		return vfs_ioctl_file(file, cmd, arg);
	}
}
EXPORT_SYMBOL(vfs_ioctl_common);

long sys_ioctl(unsigned int fd, unsigned int cmd, unsigned long arg)
{
	int needs_put = 0;
	struct file *file = fget_noref(fd, &needs_put);
	if (!file)
		return -EBADF;
	long r = vfs_ioctl_common(file, fd, cmd, arg);
	// fget_noref may hand out the file without taking a reference; an fput without one would drop
	// somebody else's.
	if (needs_put)
		fput(file);
	return r;
}

}
