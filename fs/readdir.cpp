// Reading directories: vfs_readdir and the records of getdents64,
// getdents and the old one-entry readdir.
#include <orvane/dirent.h>
#include <orvane/fs.h>
#include <orvane/file.h>
#include <orvane/dcache.h>
#include <orvane/fcntl.h>
#include <orvane/mutex.h>
#include <orvane/uaccess.h>
#include <orvane/errno.h>
#include <orvane/export.h>

// Field offsets of the records: user buffers need not be aligned, so the
// fields are reached through byte offsets and written one by one.
enum : unsigned long {
	D64_INO = offsetof(struct user_dirent64, d_ino),
	D64_OFF = offsetof(struct user_dirent64, d_off),
	D64_RECLEN = offsetof(struct user_dirent64, d_reclen),
	D64_TYPE = offsetof(struct user_dirent64, d_type),
	D64_NAME = offsetof(struct user_dirent64, d_name),
	D32_INO = offsetof(struct user_dirent, d_ino),
	D32_OFF = offsetof(struct user_dirent, d_off),
	D32_RECLEN = offsetof(struct user_dirent, d_reclen),
	D32_NAME = offsetof(struct user_dirent, d_name),
	OLD_INO = offsetof(struct user_old_dirent, d_ino),
	OLD_OFFSET = offsetof(struct user_old_dirent, d_offset),
	OLD_NAMLEN = offsetof(struct user_old_dirent, d_namlen),
	OLD_NAME = offsetof(struct user_old_dirent, d_name),
};

extern "C" {

int vfs_readdir(struct file *file, dir_fill_t filler, void *state)
{
	if (!file->f_op || !file->f_op->readdir)
		return -ENOTDIR;
	struct inode *inode = file->f_path.dentry->d_inode;
	int r = mutex_lock_killable(&inode->i_mutex);
	if (r)
		return r;
	r = -ENOENT;
	if (!(inode->i_flags & INODE_DEAD)) {
		r = file->f_op->readdir(file, state, filler);
		if (!(file->f_flags & O_NOATIME))
			touch_atime(file->f_path.mnt, file->f_path.dentry);
	}
	mutex_unlock(&inode->i_mutex);
	return r;
}
EXPORT_SYMBOL(vfs_readdir);

// Writes the name and its 0 at dst: 0 or -EFAULT.
static int name_put(char __user *dst, const char *name, int len)
{
	if (copy_to_user(dst, name, (unsigned long)len))
		return -EFAULT;
	return put_user((char)0, dst + len) ? -EFAULT : 0;
}

// One record of either layout at the cursor: the 64-bit one with the type
// after the length, the 32-bit one with the type in its last byte.
static int getdents_fill(struct getdents_state *s, const char *name, int len, loff_t pos, u64 ino,
			 unsigned int type, bool wide)
{
	int reclen = wide ? DIRENT64_RECLEN(len) : DIRENT_RECLEN(len);
	// An entry that does not fit is left for the next call.
	s->error = -EINVAL;
	if (len < 0 || reclen > s->count)
		return -EINVAL;
	if (!wide && ino > 0xffffffffull) {
		s->error = -EOVERFLOW;
		return -EOVERFLOW;
	}
	char __user *prev = s->previous, *d = s->cursor;
	long fault;
	if (wide)
		fault = (prev && put_user((s64)pos, (s64 __user *)(prev + D64_OFF))) ||
			put_user(ino, (u64 __user *)(d + D64_INO)) || put_user((s64)0, (s64 __user *)(d + D64_OFF)) ||
			put_user((u16)reclen, (u16 __user *)(d + D64_RECLEN)) ||
			put_user((u8)type, (u8 __user *)(d + D64_TYPE)) || name_put(d + D64_NAME, name, len);
	else
		fault = (prev && put_user((u32)pos, (u32 __user *)(prev + D32_OFF))) ||
			put_user((u32)ino, (u32 __user *)(d + D32_INO)) || put_user((u32)0, (u32 __user *)(d + D32_OFF)) ||
			put_user((u16)reclen, (u16 __user *)(d + D32_RECLEN)) || name_put(d + D32_NAME, name, len) ||
			put_user((char)type, d + reclen - 1);
	if (fault) {
		s->error = -EFAULT;
		return -EFAULT;
	}
	s->previous = s->cursor;
	s->cursor += reclen;
	s->count -= reclen;
	return 0;
}

int dirent64_fill(void *state, const char *name, int len, loff_t pos, u64 ino, unsigned int type)
{
	return getdents_fill((struct getdents_state *)state, name, len, pos, ino, type, true);
}
EXPORT_SYMBOL(dirent64_fill);

int dirent32_fill(void *state, const char *name, int len, loff_t pos, u64 ino, unsigned int type)
{
	return getdents_fill((struct getdents_state *)state, name, len, pos, ino, type, false);
}
EXPORT_SYMBOL(dirent32_fill);

int dirent_old_fill(void *state, const char *name, int len, loff_t pos, u64 ino, unsigned int)
{
	auto *s = (struct old_readdir_state *)state;
	// One entry per call: the second one stops the directory's walk.
	if (s->result)
		return -EINVAL;
	if (ino > 0xffffffffull) {
		s->result = -EOVERFLOW;
		return -EOVERFLOW;
	}
	s->result = 1;
	char __user *d = (char __user *)s->record;
	if (len < 0 || !access_ok(d, OLD_NAME + (unsigned long)len + 1) || put_user((u32)ino, (u32 __user *)(d + OLD_INO)) ||
	    put_user((u32)pos, (u32 __user *)(d + OLD_OFFSET)) || put_user((u16)len, (u16 __user *)(d + OLD_NAMLEN)) ||
	    name_put(d + OLD_NAME, name, len)) {
		s->result = -EFAULT;
		return -EFAULT;
	}
	return 0;
}
EXPORT_SYMBOL(dirent_old_fill);

// The two record calls: the filler decides the record layout.
static long getdents_common(unsigned int fd, void __user *buf, unsigned int count, dir_fill_t filler, bool wide)
{
	if (!access_ok(buf, count))
		return -EFAULT;
	struct file *file = fget(fd);
	if (!file)
		return -EBADF;
	// The count is kept signed in the state; nothing larger is ever
	// needed, and a larger one must not turn the room negative.
	s32 room = count > 0x7fffffffu ? 0x7fffffff : (s32)count;
	struct getdents_state s = {(char __user *)buf, nullptr, room, 0};
	long r = vfs_readdir(file, filler, &s);
	if (r >= 0)
		r = s.error;
	// A fault loses the records before it; anything else reports them.
	if (s.previous && r != -EFAULT) {
		long fault = wide ? put_user((s64)file->f_pos, (s64 __user *)(s.previous + D64_OFF))
				  : put_user((u32)file->f_pos, (u32 __user *)(s.previous + D32_OFF));
		r = fault ? -EFAULT : (long)(room - s.count);
	}
	fput(file);
	return r;
}

long sys_getdents64(unsigned int fd, void __user *buf, unsigned int count)
{
	return getdents_common(fd, buf, count, dirent64_fill, true);
}

long sys_getdents(unsigned int fd, void __user *buf, unsigned int count)
{
	return getdents_common(fd, buf, count, dirent32_fill, false);
}

long sys_readdir(unsigned int fd, void __user *record, unsigned int)
{
	struct file *file = fget(fd);
	if (!file)
		return -EBADF;
	struct old_readdir_state s = {(struct user_old_dirent __user *)record, 0};
	long r = vfs_readdir(file, dirent_old_fill, &s);
	if (s.result)
		r = s.result;
	fput(file);
	return r;
}

}
