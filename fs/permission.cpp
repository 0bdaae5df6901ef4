// Permission checks: the owner/group/other bits with the capability
// overrides, the refusals no bit can lift, write-access counting, and the
// checks made before names are created or removed and before a path
// becomes an open file.
#include <orvane/namei.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/mount.h>
#include <orvane/cred.h>
#include <orvane/sched.h>
#include <orvane/spinlock.h>
#include <orvane/attr.h>
#include <orvane/filelock.h>
#include <orvane/fcntl.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include <orvane/export.h>

#define CAP_OVERRIDE_BITS 1
#define CAP_OVERRIDE_READ_SEARCH 2
#define CAP_ACT_AS_OWNER 3

extern "C" {

static u32 caller_fsuid(void)
{
	const struct cred *c = current->cred;
	return c ? c->fsuid : 0;
}

int mode_bits_permission(struct inode *inode, int mask, acl_check_fn check_acl)
{
	unsigned int mode = inode->i_mode;
	mask &= ACCESS_READ | ACCESS_WRITE | ACCESS_EXEC;

	if (caller_fsuid() == inode->i_uid) {
		mode >>= 6;
	} else {
		if ((inode->i_sb->s_flags & MS_POSIXACL) && (mode & 0070) && check_acl) {
			int err = check_acl(inode, mask);
			if (err != -EAGAIN)
				return err;
		}
		if (in_group_p(inode->i_gid))
			mode >>= 3;
	}
	return ((mode & mask) == (unsigned int)mask) ? 0 : -EACCES;
}

int generic_permission(struct inode *inode, int mask, acl_check_fn check_acl)
{
	int err = mode_bits_permission(inode, mask, check_acl);
	if (err != -EACCES)
		return err;
	bool dir = S_ISDIR(inode->i_mode);
	if (!(mask & ACCESS_EXEC) || (inode->i_mode & 0111) || dir)
		if (capable(CAP_OVERRIDE_BITS))
			return 0;
	mask &= ACCESS_READ | ACCESS_WRITE | ACCESS_EXEC;
	if (mask == ACCESS_READ || (dir && !(mask & ACCESS_WRITE)))
		if (capable(CAP_OVERRIDE_READ_SEARCH))
			return 0;
	return -EACCES;
}
EXPORT_SYMBOL(generic_permission);

int inode_permission(struct inode *inode, int mask)
{
	if (mask & ACCESS_WRITE) {
		umode_t mode = inode->i_mode;
		// Device nodes, FIFOs and sockets stay writable on a read-only
		// filesystem: the write does not reach its storage.
		if ((inode->i_sb->s_flags & MS_RDONLY) && (S_ISREG(mode) || S_ISDIR(mode) || S_ISLNK(mode)))
			return -EROFS;
		if (inode->i_flags & INODE_IMMUTABLE)
			return -EACCES;
	}
	if (inode->i_op->permission)
		return inode->i_op->permission(inode, mask);
	// Access the bits grant to owner, group and others alike, with no
	// access list to consult, is granted without the caller's identity.
	u32 all = (u32)(mask & (ACCESS_READ | ACCESS_WRITE | ACCESS_EXEC)) * 0111;
	if ((inode->i_mode & all) == all && !((inode->i_sb->s_flags & MS_POSIXACL) && inode->i_op->check_acl))
		return 0;
	return generic_permission(inode, mask, inode->i_op->check_acl);
}
EXPORT_SYMBOL(inode_permission);

int file_permission(struct file *file, int mask)
{
	return inode_permission(file->f_path.dentry->d_inode, mask);
}
EXPORT_SYMBOL(file_permission);

int walk_search_permission(struct inode *dir)
{
	if (dir->i_op->permission)
		return dir->i_op->permission(dir, ACCESS_EXEC);
	if (mode_bits_permission(dir, ACCESS_EXEC, dir->i_op->check_acl) == 0)
		return 0;
	if (capable(CAP_OVERRIDE_BITS) || capable(CAP_OVERRIDE_READ_SEARCH))
		return 0;
	return -EACCES;
}

// Writers count i_writecount up, deniers (a running program's file) down;
// neither may join while the other side holds it. One exchange that finds
// the count on its own side (or 0) both tests and moves it.
static int writecount_join(struct inode *inode, int step)
{
	int c = atomic_read(&inode->i_writecount);
	while (step > 0 ? c >= 0 : c <= 0) {
		int old = atomic_cmpxchg(&inode->i_writecount, c, c + step);
		if (old == c)
			return 0;
		c = old;
	}
	return -ETXTBSY;
}

int get_write_access(struct inode *inode)
{
	return writecount_join(inode, 1);
}
EXPORT_SYMBOL(get_write_access);

void put_write_access(struct inode *inode)
{
	atomic_dec(&inode->i_writecount);
}

int file_deny_write(struct file *file)
{
	return writecount_join(file->f_path.dentry->d_inode, -1);
}

void file_allow_write(struct file *file)
{
	atomic_inc(&file->f_path.dentry->d_inode->i_writecount);
}

int dir_entry_create_check(struct inode *dir, struct dentry *child)
{
	if (child->d_inode)
		return -EEXIST;
	if (dir->i_flags & INODE_DEAD)
		return -ENOENT;
	return inode_permission(dir, ACCESS_WRITE | ACCESS_EXEC);
}

int dir_entry_delete_check(struct inode *dir, struct dentry *victim, int is_dir)
{
	struct inode *vi = victim->d_inode;
	if (!vi)
		return -ENOENT;
	BUG_ON(victim->d_parent->d_inode != dir);

	int err = inode_permission(dir, ACCESS_WRITE | ACCESS_EXEC);
	if (err)
		return err;
	if (dir->i_flags & INODE_APPEND_ONLY)
		return -EPERM;
	u32 fsuid = caller_fsuid();
	if ((dir->i_mode & S_ISVTX) && fsuid != vi->i_uid && fsuid != dir->i_uid && !capable(CAP_ACT_AS_OWNER))
		return -EPERM;
	if (vi->i_flags & (INODE_APPEND_ONLY | INODE_IMMUTABLE | INODE_SWAPFILE))
		return -EPERM;
	if (is_dir) {
		if (!S_ISDIR(vi->i_mode))
			return -ENOTDIR;
		if (victim->d_parent == victim)
			return -EBUSY;
	} else if (S_ISDIR(vi->i_mode)) {
		return -EISDIR;
	}
	if (dir->i_flags & INODE_DEAD)
		return -ENOENT;
	if (victim->d_flags & DENTRY_NFS_MOVED)
		return -EBUSY;
	return 0;
}

// Truncation on open: write access for the length of the change, the
// mandatory-lock test, then the attribute-change path.
static int open_truncate(struct path *path)
{
	struct inode *inode = path->dentry->d_inode;
	int err = get_write_access(inode);
	if (err)
		return err;
	if ((inode->i_sb->s_flags & MS_MANDLOCK) && (inode->i_mode & 02010) == 02000)
		err = mandatory_lock_conflict_check(inode);
	if (!err) {
		struct attr_change change = {};
		change.valid = CHANGE_SIZE | CHANGE_MTIME | CHANGE_CTIME | CHANGE_OPEN;
		change.size = 0;
		mutex_lock(&inode->i_mutex);
		err = notify_change(path->dentry, &change);
		mutex_unlock(&inode->i_mutex);
	}
	put_write_access(inode);
	return err;
}

int open_access_check(struct path *path, int mask, int flags)
{
	struct dentry *dentry = path->dentry;
	struct inode *inode = dentry->d_inode;
	if (!inode)
		return -ENOENT;

	umode_t mode = inode->i_mode;
	if (S_ISLNK(mode))
		return -ELOOP;
	if (S_ISDIR(mode) && (mask & ACCESS_WRITE))
		return -EISDIR;
	if (S_ISCHR(mode) || S_ISBLK(mode)) {
		if (path->mnt->mnt_flags & MNTF_NODEV)
			return -EACCES;
		flags &= ~O_TRUNC;
	} else if (S_ISFIFO(mode) || S_ISSOCK(mode)) {
		flags &= ~O_TRUNC;
	}

	int err = inode_permission(inode, mask);
	if (err)
		return err;
	if (inode->i_flags & INODE_APPEND_ONLY) {
		if ((flags & 0x2) && !(flags & O_APPEND))
			return -EPERM;
		if (flags & O_TRUNC)
			return -EPERM;
	}
	if ((flags & O_NOATIME) && caller_fsuid() != inode->i_uid && !capable(CAP_ACT_AS_OWNER))
		return -EPERM;
	if (inode->i_flock) {
		err = __break_lease(inode, flags);
		if (err)
			return err;
	}
	if (flags & O_TRUNC)
		return open_truncate(path);
	return 0;
}

}
