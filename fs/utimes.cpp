// Setting a file's access and modification times: utime, utimes,
// futimesat and utimensat. User records are big-endian 32-bit words.
#include <orvane/attr.h>
#include <orvane/fs.h>
#include <orvane/file.h>
#include <orvane/namei.h>
#include <orvane/dcache.h>
#include <orvane/mount.h>
#include <orvane/cred.h>
#include <orvane/sched.h>
#include <orvane/mutex.h>
#include <orvane/uaccess.h>
#include <orvane/byteorder.h>
#include <orvane/err.h>
#include <orvane/errno.h>

extern "C" {

// Only the nanosecond field is checked, never the seconds. Apart from the two markers, 0 to
// 999999999 passes, so 1000000000 is refused.
static bool nsec_valid(s32 nsec)
{
	return nsec == TIME_NOW || nsec == TIME_OMIT || (nsec >= 0 && nsec <= 999999999);
}

// A null times sets both to the current time. The nanosecond fields must have passed nsec_valid
// already: any value that is not a marker goes into the change as it is.
int utimes_apply(struct path *path, struct timespec *times)
{
	struct inode *inode = path->dentry->d_inode;
	int err = mnt_want_write(path->mnt);
	if (err)
		return err;
	// Two "now" markers mean the same as no times, so they take the branch that write permission
	// is enough for. One marker beside an omitted or explicit time stays in the branch for owners.
	if (times && times[0].tv_nsec == TIME_NOW && times[1].tv_nsec == TIME_NOW)
		times = nullptr;
	struct attr_change c = {};
	c.valid = CHANGE_ATIME | CHANGE_MTIME | CHANGE_CTIME;
	if (times) {
		// A TIME_NOW entry leaves CHANGE_ATIME without CHANGE_ATIME_SET, so no value goes with it.
		// For an omitted access time and a modification time of 5 seconds, the mask ends with
		// CHANGE_MTIME, CHANGE_MTIME_SET, CHANGE_CTIME and CHANGE_TIMES_SET.
		if (times[0].tv_nsec == TIME_OMIT) {
			c.valid &= ~CHANGE_ATIME;
		} else if (times[0].tv_nsec != TIME_NOW) {
			c.atime = times[0];
			c.valid |= CHANGE_ATIME_SET;
		}
		if (times[1].tv_nsec == TIME_OMIT) {
			c.valid &= ~CHANGE_MTIME;
		} else if (times[1].tv_nsec != TIME_NOW) {
			c.mtime = times[1];
			c.valid |= CHANGE_MTIME_SET;
		}
		// Explicit times need the owner: inode_change_ok checks it.
		c.valid |= CHANGE_TIMES_SET;
	} else {
		// "Now" is allowed to whoever may write the file.
		err = -EACCES;
		if (inode->i_flags & INODE_IMMUTABLE)
			goto out;
		const struct cred *cr = current->cred;
		// The owner and holders of CAP_FOWNER need no write permission. A task without credentials
		// counts as user 0.
		if ((cr ? cr->fsuid : 0) != inode->i_uid && !capable(CAP_FOWNER)) {
			err = inode_permission(inode, ACCESS_WRITE);
			if (err)
				goto out;
		}
	}
	mutex_lock(&inode->i_mutex);
	err = notify_change(path->dentry, &c);
	mutex_unlock(&inode->i_mutex);
// Success and refusal both pass here, so the write access taken on the mount is given back once.
out:
	mnt_drop_write(path->mnt);
	return err;
}

// The times of the file at a kernel name.
static int utimes_at(int dfd, const char *name, struct timespec *times, int flags)
{
	struct path path;
	int err = kernel_path_at(dfd, name, (flags & AT_SYMLINK_NOFOLLOW) ? 0 : WALK_FOLLOW, &path);
	if (err)
		return err;
	err = utimes_apply(&path, times);
	path_put(&path);
	return err;
}

int utimes_common(int dfd, const char __user *filename, struct timespec *times, int flags)
{
	if (times && (!nsec_valid(times[0].tv_nsec) || !nsec_valid(times[1].tv_nsec)))
		return -EINVAL;
	if (flags & ~AT_SYMLINK_NOFOLLOW)
		return -EINVAL;
	int err;
	// A null name with AT_FDCWD does not stop here: it goes on to with_user_name.
	if (!filename && dfd != AT_FDCWD) {
		// The descriptor's own file.
		if (flags & AT_SYMLINK_NOFOLLOW)
			return -EINVAL;
		struct file *f = fget((u32)dfd);
		if (!f)
			return -EBADF;
		err = utimes_apply(&f->f_path, times);
		fput(f);
		return err;
	}
	return (int)with_user_name(filename, [&](const char *name) { return utimes_at(dfd, name, times, flags); });
}

// This entry does not pass through utimes_common, so it makes the same checks itself before the
// lookup.
int kernel_utimes(const char *name, struct timespec *times, int flags)
{
	if (times && (!nsec_valid(times[0].tv_nsec) || !nsec_valid(times[1].tv_nsec)))
		return -EINVAL;
	if (flags & ~AT_SYMLINK_NOFOLLOW)
		return -EINVAL;
	return utimes_at(AT_FDCWD, name, times, flags);
}

// Two (seconds, fraction) pairs of 32-bit words.
static int times_read(const void __user *u, struct timespec t[2])
{
	u32 w[4];
	if (copy_from_user(w, u, sizeof(w)))
		return -EFAULT;
	// Words 0 and 1 are the access time, 2 and 3 the modification time. The casts keep the sign:
	// 0xffffffff seconds becomes -1. The unit of the fraction is left to the caller.
	for (int i = 0; i < 2; i++) {
		t[i].tv_sec = (s32)be32_to_cpu(w[2 * i]);
		t[i].tv_nsec = (s32)be32_to_cpu(w[2 * i + 1]);
	}
	return 0;
}

long sys_utime(const char __user *filename, const void __user *times)
{
	struct timespec t[2];
	if (times) {
		u32 w[2];
		if (copy_from_user(w, times, sizeof(w)))
			return -EFAULT;
		t[0] = {(s32)be32_to_cpu(w[0]), 0};
		t[1] = {(s32)be32_to_cpu(w[1]), 0};
	}
	return utimes_common(AT_FDCWD, filename, times ? t : nullptr, 0);
}

long sys_futimesat(int dfd, const char __user *filename, const void __user *utimes)
{
	struct timespec t[2];
	if (utimes) {
		if (times_read(utimes, t))
			return -EFAULT;
		for (auto &ts : t) {
			// Microseconds here.
			if (ts.tv_nsec < 0 || ts.tv_nsec >= 1000000)
				return -EINVAL;
			// The range check comes first, so the product is at most 999999 * 1000 = 999999000,
			// which nsec_valid accepts.
			ts.tv_nsec *= 1000;
		}
	}
	return utimes_common(dfd, filename, utimes ? t : nullptr, 0);
}

long sys_utimes(const char __user *filename, const void __user *utimes)
{
	return sys_futimesat(AT_FDCWD, filename, utimes);
}

long sys_utimensat(int dfd, const char __user *filename, const void __user *utimes, int flags)
{
	struct timespec t[2];
	if (utimes) {
		if (times_read(utimes, t))
			return -EFAULT;
		// With both times omitted the call succeeds before the descriptor, the name or the flags
		// are looked at.
		if (t[0].tv_nsec == TIME_OMIT && t[1].tv_nsec == TIME_OMIT)
			return 0;
	}
	return utimes_common(dfd, filename, utimes ? t : nullptr, flags);
}

}
