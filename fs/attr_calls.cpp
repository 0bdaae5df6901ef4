// The calls that change a file's mode, owner or size, reserve its space,
// test access to it, and move the task's working or root directory.
#include <orvane/attr.h>
#include <orvane/fs.h>
#include <orvane/file.h>
#include <orvane/namei.h>
#include <orvane/dcache.h>
#include <orvane/mount.h>
#include <orvane/fs_struct.h>
#include <orvane/fcntl.h>
#include <orvane/filelock.h>
#include <orvane/pagemap.h>
#include <orvane/cred.h>
#include <orvane/sched.h>
#include <orvane/mutex.h>
#include <orvane/err.h>
#include <orvane/errno.h>

extern "C" {

// notify_change under the inode's i_mutex.
static int change_locked(struct dentry *dentry, struct attr_change *change)
{
	// chown_apply and truncate_common come through here. chmod_path takes the mutex itself,
	// because it has to read the old mode under the same hold.
	struct inode *inode = dentry->d_inode;
	mutex_lock(&inode->i_mutex);
	int err = notify_change(dentry, change);
	mutex_unlock(&inode->i_mutex);
	return err;
}

// --- Mode ---

static int chmod_path(struct path *path, u32 mode)
{
	struct inode *inode = path->dentry->d_inode;
	// Write access to the mount is taken before the mutex and given back after it, so the mount
	// cannot turn read-only midway.
	int err = mnt_want_write(path->mnt);
	if (err)
		return err;
	mutex_lock(&inode->i_mutex);
	// All ones means "leave the mode alone", yet the request still goes through the checks and
	// moves the ctime.
	if (mode == 0xffffffffu)
		mode = inode->i_mode;
	// With an old mode of 0100644, a request for 0755 gives 0100755; bits above 07777 in the
	// argument are dropped.
	struct attr_change c = {};
	// The file type stays what it is.
	c.mode = (u16)((mode & 07777) | (inode->i_mode & ~07777u));
	c.valid = CHANGE_MODE | CHANGE_CTIME;
	err = notify_change(path->dentry, &c);
	mutex_unlock(&inode->i_mutex);
	mnt_drop_write(path->mnt);
	return err;
}

long sys_fchmodat(int dfd, const char __user *filename, u32 mode)
{
	struct path path;
	int err = user_path_at(dfd, filename, WALK_FOLLOW, &path);
	if (err)
		return err;
	err = chmod_path(&path, mode);
	path_put(&path);
	return err;
}

long sys_chmod(const char __user *filename, u32 mode)
{
	return sys_fchmodat(AT_FDCWD, filename, mode);
}

long sys_fchmod(unsigned int fd, u32 mode)
{
	struct file *f = fget(fd);
	if (!f)
		return -EBADF;
	int err = kernel_fchmod(f, mode);
	fput(f);
	return err;
}

long kernel_chmod(const char *name, u32 mode)
{
	struct path path;
	int err = kernel_path_at(AT_FDCWD, name, WALK_FOLLOW, &path);
	if (err)
		return err;
	err = chmod_path(&path, mode);
	path_put(&path);
	return err;
}

long kernel_fchmod(struct file *file, u32 mode)
{
	return chmod_path(&file->f_path, mode);
}

// --- Owner ---

int chown_apply(struct dentry *dentry, u32 uid, u32 gid)
{
	// An id of all ones is left as it is. If both are, the request still carries CHANGE_CTIME.
	struct attr_change c = {};
	c.valid = CHANGE_CTIME;
	if (uid != 0xffffffffu) {
		c.valid |= CHANGE_UID;
		c.uid = uid;
	}
	if (gid != 0xffffffffu) {
		c.valid |= CHANGE_GID;
		c.gid = gid;
	}
	// A new owner must not inherit a program that runs with set-id rights or file capabilities.
	// Directories are left out, since set-group-id there governs the group of new entries.
	if (!S_ISDIR(dentry->d_inode->i_mode))
		c.valid |= CHANGE_KILL_SUID | CHANGE_KILL_SGID | CHANGE_KILL_PRIV;
	return change_locked(dentry, &c);
}

static int chown_path(struct path *path, u32 uid, u32 gid)
{
	int err = mnt_want_write(path->mnt);
	if (err)
		return err;
	err = chown_apply(path->dentry, uid, gid);
	mnt_drop_write(path->mnt);
	return err;
}

// The owner change of a kernel name; the flag is checked.
static long chown_at(int dfd, const char *name, u32 uid, u32 gid, int flag)
{
	struct path path;
	// With AT_SYMLINK_NOFOLLOW a final symbolic link is itself the target.
	int err = kernel_path_at(dfd, name, (flag & AT_SYMLINK_NOFOLLOW) ? 0 : WALK_FOLLOW, &path);
	if (err)
		return err;
	err = chown_path(&path, uid, gid);
	path_put(&path);
	return err;
}

long sys_fchownat(int dfd, const char __user *filename, u32 uid, u32 gid, int flag)
{
	// Unknown flags are refused before the name is read; kernel_chown and kernel_lchown pass fixed
	// flags straight to chown_at.
	if (flag & ~AT_SYMLINK_NOFOLLOW)
		return -EINVAL;
	return with_user_name(filename, [&](const char *name) { return chown_at(dfd, name, uid, gid, flag); });
}

long kernel_chown(const char *name, u32 uid, u32 gid)
{
	return chown_at(AT_FDCWD, name, uid, gid, 0);
}

long kernel_lchown(const char *name, u32 uid, u32 gid)
{
	return chown_at(AT_FDCWD, name, uid, gid, AT_SYMLINK_NOFOLLOW);
}

long sys_chown(const char __user *filename, u32 uid, u32 gid)
{
	return sys_fchownat(AT_FDCWD, filename, uid, gid, 0);
}

long sys_lchown(const char __user *filename, u32 uid, u32 gid)
{
	return sys_fchownat(AT_FDCWD, filename, uid, gid, AT_SYMLINK_NOFOLLOW);
}

long sys_fchown(unsigned int fd, u32 uid, u32 gid)
{
	struct file *f = fget(fd);
	if (!f)
		return -EBADF;
	int err = kernel_fchown(f, uid, gid);
	fput(f);
	return err;
}

long kernel_fchown(struct file *file, u32 uid, u32 gid)
{
	return chown_path(&file->f_path, uid, gid);
}

// --- Size ---

int truncate_common(struct dentry *dentry, loff_t length, u32 time_attrs, struct file *filp)
{
	// Callers settle file type, permission and locks first; only the sign of the length is checked
	// here. time_attrs adds the times that are to move with the size.
	if (length < 0)
		return -EINVAL;
	struct attr_change c = {};
	c.size = length;
	c.valid = CHANGE_SIZE | time_attrs;
	// Hands the open file to the filesystem's setattr, which may need it; truncation by name has
	// none.
	if (filp) {
		c.valid |= CHANGE_FILE;
		c.via_file = filp;
	}
	// The result is a set of CHANGE_KILL bits. CHANGE_FORCE goes with them because the writer need
	// not own the file, and inode_change_ok would otherwise refuse the mode change that clears the
	// bits.
	int kill = should_remove_suid(dentry);
	if (kill)
		c.valid |= (u32)kill | CHANGE_FORCE;
	return change_locked(dentry, &c);
}

// Under mandatory locking, no lock of another owner may cover the bytes
// between the old and the new end.
static int truncate_lock_check(struct inode *inode, struct file *filp, loff_t length)
{
	// Mandatory locking needs the mount flag and a mode with set-group-id but no group execute:
	// 02644 qualifies, 02755 does not.
	if (!inode->i_flock || !(inode->i_sb->s_flags & MS_MANDLOCK) ||
	    (inode->i_mode & (S_ISGID | S_IXGRP)) != S_ISGID)
		return 0;
	// Cutting 1000 bytes to 400 checks 600 bytes from offset 400; growing 1000 to 1500 checks 500
	// bytes from offset 1000.
	loff_t lo = length < inode->i_size ? length : inode->i_size;
	loff_t hi = length < inode->i_size ? inode->i_size : length;
	return locks_mandatory_area(FM_WRITE, inode, filp, lo, (size_t)(hi - lo));
}

static long truncate_name(const char __user *filename, loff_t length)
{
	if (length < 0)
		return -EINVAL;
	struct path path;
	int err = user_path_at(AT_FDCWD, filename, WALK_FOLLOW, &path);
	if (err)
		return err;
	struct inode *inode = path.dentry->d_inode;
	// Directories get an error of their own; other non-regular files have no size to set and give
	// -EINVAL.
	if (S_ISDIR(inode->i_mode)) {
		err = -EISDIR;
		goto out_path;
	}
	if (!S_ISREG(inode->i_mode)) {
		err = -EINVAL;
		goto out_path;
	}
	err = mnt_want_write(path.mnt);
	if (err)
		goto out_path;
	err = inode_permission(inode, ACCESS_WRITE);
	if (err)
		goto out_mnt;
	if (inode->i_flags & INODE_APPEND_ONLY) {
		err = -EPERM;
		goto out_mnt;
	}
	// Held until the size has changed, so the file cannot start being executed in the meantime.
	// The steps after it run only while err is 0, and all of them lead to the matching put.
	err = get_write_access(inode);
	if (err)
		goto out_mnt;
	// Lease holders are told before anything changes, so they can flush or give up what they
	// cached.
	if (inode->i_flock)
		err = __break_lease(inode, FM_WRITE);
	if (!err)
		err = truncate_lock_check(inode, nullptr, length);
	if (!err)
		err = truncate_common(path.dentry, length, 0, nullptr);
	put_write_access(inode);
out_mnt:
	mnt_drop_write(path.mnt);
out_path:
	path_put(&path);
	return err;
}

long sys_truncate(const char __user *path, s32 length)
{
	// The signed 32-bit length widens with its sign, so a negative one is still negative and gets
	// -EINVAL.
	return truncate_name(path, length);
}

long sys_truncate64(const char __user *path, u32, u32 len_high, u32 len_low)
{
	// The halves are joined unsigned: high 1 and low 0 give 4294967296. A set top bit makes the
	// length negative, which truncate_name refuses. The unnamed argument is ignored.
	return truncate_name(path, (loff_t)(((u64)len_high << 32) | len_low));
}

// small: the 32-bit call, limited to 2^31 - 1 unless opened O_LARGEFILE.
static long truncate_file(struct file *f, loff_t length, bool small)
{
	struct dentry *dentry = f->f_path.dentry;
	struct inode *inode = dentry->d_inode;
	if (f->f_flags & O_LARGEFILE)
		small = false;
	// A descriptor open for writing takes the place of the mount and permission checks that
	// truncate_name makes.
	if (!S_ISREG(inode->i_mode) || !(f->f_mode & FM_WRITE))
		return -EINVAL;
	if (small && length > 0x7fffffff)
		return -EINVAL;
	if (inode->i_flags & INODE_APPEND_ONLY)
		return -EPERM;
	// Passing f lets the check tell the caller's own locks from those of others.
	int err = truncate_lock_check(inode, f, length);
	if (!err)
		err = truncate_common(dentry, length, CHANGE_MTIME | CHANGE_CTIME, f);
	return err;
}

static long truncate_fd(unsigned int fd, loff_t length, bool small)
{
	if (length < 0)
		return -EINVAL;
	struct file *f = fget(fd);
	if (!f)
		return -EBADF;
	long err = truncate_file(f, length, small);
	fput(f);
	return err;
}

long kernel_ftruncate(struct file *file, loff_t length)
{
	// Kernel callers are not held to the 32-bit limit, whatever flags the file was opened with.
	return length < 0 ? -EINVAL : truncate_file(file, length, false);
}

long sys_ftruncate(unsigned int fd, u32 length)
{
	// The length widens without a sign: 0x80000000 becomes 2147483648, which passes the negative
	// test and is then refused as too large unless the file has O_LARGEFILE.
	return truncate_fd(fd, (loff_t)length, true);
}

long sys_ftruncate64(unsigned int fd, u32, u32 len_high, u32 len_low)
{
	return truncate_fd(fd, (loff_t)(((u64)len_high << 32) | len_low), false);
}

// --- Space ---

int fallocate_common(struct file *file, int mode, loff_t offset, loff_t len)
{
	if (offset < 0 || len <= 0)
		return -EINVAL;
	if (mode && !(mode & FALLOC_KEEP_SIZE))
		return -EOPNOTSUPP;
	if (!(file->f_mode & FM_WRITE))
		return -EBADF;
	struct inode *inode = file->f_path.dentry->d_inode;
	if (S_ISFIFO(inode->i_mode))
		return -ESPIPE;
	if (!S_ISREG(inode->i_mode) && !S_ISDIR(inode->i_mode))
		return -ENODEV;
	// Added as unsigned, since two positive loff_t values can pass the signed maximum but never
	// wrap 64 bits. The end is then held to both the filesystem's limit and the largest offset.
	u64 end = (u64)offset + (u64)len;
	if (end > (u64)inode->i_sb->s_maxbytes || end > 0x7fffffffffffffffull)
		return -EFBIG;
	// There is no generic fallback; a filesystem without the operation reports that it is
	// unsupported.
	if (!inode->i_op->fallocate)
		return -EOPNOTSUPP;
	return (int)inode->i_op->fallocate(inode, mode, offset, len);
}

long sys_fallocate(int fd, int mode, u32 off_high, u32 off_low, u32 len_high, u32 len_low)
{
	struct file *f = fget((u32)fd);
	if (!f)
		return -EBADF;
	int err = fallocate_common(f, mode, (loff_t)(((u64)off_high << 32) | off_low),
				   (loff_t)(((u64)len_high << 32) | len_low));
	fput(f);
	return err;
}

// --- Access test ---

static bool inode_is_special(const struct inode *inode)
{
	umode_t m = inode->i_mode;
	return S_ISFIFO(m) || S_ISCHR(m) || S_ISBLK(m) || S_ISSOCK(m);
}

long sys_faccessat(int dfd, const char __user *filename, int mode)
{
	if (mode & ~7)
		return -EINVAL;
	// Decided with the real ids, as the program's user would be.
	struct cred *c = prepare_creds();
	if (!c)
		return -ENOMEM;
	// Only this private copy is altered; the task's own credentials stay as they were.
	c->fsuid = c->uid;
	c->fsgid = c->gid;
	// Capabilities follow the real user id: none for an ordinary user, the whole permitted set for
	// id 0. With SECURE_NO_SETUID_FIXUP ids and capabilities are unrelated, so the effective set
	// stays.
	if (!(c->securebits & SECURE_NO_SETUID_FIXUP)) {
		if (c->uid)
			c->cap_effective = kernel_cap_t{};
		else
			c->cap_effective = c->cap_permitted;
	}
	// In force before the lookup, so searching the directories on the way is also judged by the
	// real ids.
	const struct cred *old = override_creds(c);

	struct path path;
	int res = user_path_at(dfd, filename, WALK_FOLLOW, &path);
	if (!res) {
		struct inode *inode = path.dentry->d_inode;
		// On a noexec mount a regular file cannot be executed whatever its mode says; directories
		// are still searchable there.
		if ((mode & ACCESS_EXEC) && S_ISREG(inode->i_mode) && (path.mnt->mnt_flags & MNTF_NOEXEC))
			res = -EACCES;
		else
			res = inode_permission(inode, mode | ACCESS_QUERY);
		// Writing to a FIFO, device or socket does not write to the filesystem, so a read-only
		// mount does not matter for them.
		if (!res && (mode & ACCESS_WRITE) && !inode_is_special(inode) && __mnt_is_readonly(path.mnt))
			res = -EROFS;
		path_put(&path);
	}
	// The old credentials must be back before the reference to the temporary ones is dropped.
	revert_creds(old);
	put_cred(c);
	return res;
}

long sys_access(const char __user *filename, int mode)
{
	return sys_faccessat(AT_FDCWD, filename, mode);
}

// --- Working and root directory ---

// Locates a directory the caller may enter.
static int enterable_dir(const char *name, struct path *path)
{
	// On success the caller owns a reference to the path and must put it; on failure there is
	// nothing to release.
	int err = kernel_path_at(AT_FDCWD, name, WALK_FOLLOW | WALK_DIRECTORY, path);
	if (err)
		return err;
	err = inode_permission(path->dentry->d_inode, ACCESS_EXEC | ACCESS_QUERY);
	if (err)
		path_put(path);
	return err;
}

long sys_chdir(const char __user *filename)
{
	return with_user_name(filename, kernel_chdir);
}

long kernel_chdir(const char *name)
{
	struct path path;
	int err = enterable_dir(name, &path);
	if (err)
		return err;
	// The lookup's own reference is dropped right after, so the context must hold one of its own.
	fs_context_set_cwd(current->fs, &path);
	path_put(&path);
	return 0;
}

long sys_fchdir(unsigned int fd)
{
	struct file *f = fget(fd);
	if (!f)
		return -EBADF;
	long err = kernel_fchdir(f);
	fput(f);
	return err;
}

long kernel_fchdir(struct file *file)
{
	// A descriptor can refer to any kind of file, so the type is tested here; kernel_chdir gets
	// the same from WALK_DIRECTORY.
	if (!S_ISDIR(file->f_path.dentry->d_inode->i_mode))
		return -ENOTDIR;
	int err = inode_permission(file->f_path.dentry->d_inode, ACCESS_EXEC | ACCESS_QUERY);
	if (!err)
		fs_context_set_cwd(current->fs, &file->f_path);
	return err;
}

long sys_chroot(const char __user *filename)
{
	return with_user_name(filename, kernel_chroot);
}

long kernel_chroot(const char *name)
{
	struct path path;
	int err = enterable_dir(name, &path);
	if (err)
		return err;
	// Tested after the lookup, so a bad name reports its own error even to a caller without the
	// capability. Only the root moves; the working directory stays where it was.
	if (capable(CAP_SYS_CHROOT))
		fs_context_set_root(current->fs, &path);
	else
		err = -EPERM;
	path_put(&path);
	return err;
}

}
