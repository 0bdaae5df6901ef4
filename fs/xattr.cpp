// Extended attributes: the twelve calls, the permission rules per name
// prefix and the dispatch to a filesystem's per-prefix handlers. The values
// themselves are the filesystems' business.
#include <orvane/xattr.h>
#include <orvane/fs.h>
#include <orvane/file.h>
#include <orvane/namei.h>
#include <orvane/fcntl.h>
#include <orvane/dcache.h>
#include <orvane/mount.h>
#include <orvane/fsnotify.h>
#include <orvane/capability.h>
#include <orvane/cred.h>
#include <orvane/sched.h>
#include <orvane/mutex.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/uaccess.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {

// A name that is just the prefix matches too.
static bool has_prefix(const char *name, const char *prefix)
{
	return !strncmp(name, prefix, strlen(prefix));
}

static u32 caller_fsuid(void)
{
	const struct cred *c = current->cred;
	return c ? c->fsuid : 0;
}

// Answers 0 or a negative error for reading or writing one attribute. The order counts: the inode
// flags stop a write under every prefix, then the security, system and trusted prefixes are
// settled without looking at the mode bits. User names that pass their own tests, and names with
// an unknown prefix, end at the ordinary inode permission.
int xattr_permission_check(struct inode *inode, const char *name, int mask)
{
	if ((mask & ACCESS_WRITE) && (inode->i_flags & (INODE_IMMUTABLE | INODE_APPEND_ONLY)))
		return -EPERM;
	// The filesystem decides who may touch these.
	if (has_prefix(name, XATTR_SECURITY_PREFIX) || has_prefix(name, XATTR_SYSTEM_PREFIX))
		return 0;
	if (has_prefix(name, XATTR_TRUSTED_PREFIX))
		return capable(CAP_SYS_ADMIN) ? 0 : -EPERM;
	if (has_prefix(name, XATTR_USER_PREFIX)) {
		// A link's or a device's permission bits say nothing about
		// who may label it.
		if (!S_ISREG(inode->i_mode) && !S_ISDIR(inode->i_mode))
			return -EPERM;
		// In a sticky directory, write permission alone is not enough to label the directory: the
		// caller must own it or have CAP_FOWNER. Reading is not restricted here.
		if (S_ISDIR(inode->i_mode) && (inode->i_mode & S_ISVTX) && (mask & ACCESS_WRITE) &&
		    caller_fsuid() != inode->i_uid && !capable(CAP_FOWNER))
			return -EPERM;
	}
	return inode_permission(inode, mask);
}

// Permission is checked before i_mutex is taken, the capability check and the filesystem's
// operation run under it, and the event is sent after it is released, only on success. The caller
// must already have write access to the mount, since none is taken here.
int vfs_setxattr(struct dentry *dentry, const char *name, const void *value, size_t size, int flags)
{
	struct inode *inode = dentry->d_inode;
	int err = xattr_permission_check(inode, name, ACCESS_WRITE);
	if (err)
		return err;
	mutex_lock(&inode->i_mutex);
	err = capability_setxattr_check(name);
	// A missing operation is reported only after both checks have passed, so a caller without
	// permission sees that error first.
	if (!err)
		err = inode->i_op->setxattr ? inode->i_op->setxattr(dentry, name, value, size, flags) : -EOPNOTSUPP;
	mutex_unlock(&inode->i_mutex);
	if (!err)
		file_event_notify(dentry, FSN_ATTRIB, nullptr);
	return err;
}
EXPORT_SYMBOL(vfs_setxattr);

// Reads without taking i_mutex. A size of 0 with a null buffer, as xattr_read_out passes it, asks
// for the length.
ssize_t vfs_getxattr(struct dentry *dentry, const char *name, void *buffer, size_t size)
{
	struct inode *inode = dentry->d_inode;
	int err = xattr_permission_check(inode, name, ACCESS_READ);
	if (err)
		return err;
	if (!inode->i_op->getxattr)
		return -EOPNOTSUPP;
	return inode->i_op->getxattr(dentry, name, buffer, size);
}
EXPORT_SYMBOL(vfs_getxattr);

// No permission check is made for listing, and a filesystem without the operation gives an empty
// list, not an error.
ssize_t vfs_listxattr(struct dentry *dentry, char *buffer, size_t size)
{
	struct inode *inode = dentry->d_inode;
	if (!inode->i_op->listxattr)
		return 0;
	return inode->i_op->listxattr(dentry, buffer, size);
}
EXPORT_SYMBOL(vfs_listxattr);

// Unlike vfs_setxattr, a missing operation is reported before any permission error, and the
// capability check runs before i_mutex is taken.
int vfs_removexattr(struct dentry *dentry, const char *name)
{
	struct inode *inode = dentry->d_inode;
	if (!inode->i_op->removexattr)
		return -EOPNOTSUPP;
	int err = xattr_permission_check(inode, name, ACCESS_WRITE);
	if (err)
		return err;
	err = capability_removexattr_check(name);
	if (err)
		return err;
	mutex_lock(&inode->i_mutex);
	err = inode->i_op->removexattr(dentry, name);
	mutex_unlock(&inode->i_mutex);
	if (!err)
		file_event_notify(dentry, FSN_ATTRIB, nullptr);
	return err;
}
EXPORT_SYMBOL(vfs_removexattr);

// No security module here serves attributes.
ssize_t xattr_getsecurity(struct inode *, const char *, void *, size_t)
{
	return -EOPNOTSUPP;
}
EXPORT_SYMBOL(xattr_getsecurity);

// --- The calls ---

// Copies the name into a buffer of XATTR_NAME_MAX + 1 bytes.
static int name_copy(char *kname, const char __user *name)
{
	long n = strncpy_from_user(kname, name, XATTR_NAME_MAX + 1);
	if (n < 0)
		return (int)n;
	// A result of XATTR_NAME_MAX + 1 means the buffer filled up without a terminating null, so
	// kname is not a usable string. An empty name gets the same error.
	if (n == 0 || n > XATTR_NAME_MAX)
		return -ERANGE;
	return 0;
}

// Shared by the path and descriptor calls, which must hold write access to the mount round it. The
// name and value are copied into the kernel before vfs_setxattr, so i_mutex is not held while user
// memory is read.
static int setxattr_dentry(struct dentry *d, const char __user *name, const void __user *value, size_t size,
			   int flags)
{
	char kname[XATTR_NAME_MAX + 1];
	if (flags & ~(XATTR_FLAG_CREATE | XATTR_FLAG_REPLACE))
		return -EINVAL;
	int err = name_copy(kname, name);
	if (err)
		return err;
	// Stays null for an empty value, which kfree accepts. The size limit is checked before
	// memdup_user, so the caller cannot ask for a larger allocation.
	void *kvalue = nullptr;
	if (size) {
		if (size > XATTR_SIZE_MAX)
			return -E2BIG;
		kvalue = memdup_user(value, size);
		if (IS_ERR(kvalue))
			return (int)PTR_ERR(kvalue);
	}
	err = vfs_setxattr(d, kname, kvalue, size, flags);
	kfree(kvalue);
	return err;
}

// Fills a zeroed kernel buffer of size bytes (at most max) and copies what
// was filled out; with size 0 only the length needed is asked for. An
// -ERANGE at the largest buffer means no buffer the caller can offer would
// do: -E2BIG.
static ssize_t xattr_read_out(struct dentry *d, const char *name, void __user *out, size_t size, size_t max,
			      ssize_t (*fill)(struct dentry *, const char *, void *, size_t))
{
	void *kbuf = nullptr;
	if (size) {
		// A larger user buffer is allowed but only max bytes are allocated. This also makes size
		// equal to max, which the -ERANGE test below relies on.
		if (size > max)
			size = max;
		kbuf = kzalloc(size, GFP_KERNEL);
		if (!kbuf)
			return -ENOMEM;
	}
	ssize_t r = fill(d, name, kbuf, size);
	// Only the r bytes filled are copied, not the whole buffer. With size 0 nothing is copied and
	// r goes back as the length needed.
	if (r > 0 && size && copy_to_user(out, kbuf, (unsigned long)r))
		r = -EFAULT;
	else if (r == -ERANGE && size >= max)
		r = -E2BIG;
	kfree(kbuf);
	return r;
}

// Gives vfs_listxattr the signature xattr_read_out expects; the name is ignored, and
// listxattr_dentry passes null for it.
static ssize_t list_fill(struct dentry *d, const char *, void *buf, size_t size)
{
	return vfs_listxattr(d, (char *)buf, size);
}

static ssize_t getxattr_dentry(struct dentry *d, const char __user *name, void __user *value, size_t size)
{
	char kname[XATTR_NAME_MAX + 1];
	int err = name_copy(kname, name);
	if (err)
		return err;
	return xattr_read_out(d, kname, value, size, XATTR_SIZE_MAX, vfs_getxattr);
}

static ssize_t listxattr_dentry(struct dentry *d, char __user *list, size_t size)
{
	return xattr_read_out(d, nullptr, list, size, XATTR_LIST_MAX, list_fill);
}

static int removexattr_dentry(struct dentry *d, const char __user *name)
{
	char kname[XATTR_NAME_MAX + 1];
	int err = name_copy(kname, name);
	if (err)
		return err;
	return vfs_removexattr(d, kname);
}

// Takes the path reference first and write access second, and releases them in reverse. If write
// access is refused, only the path is put back.
static long path_setxattr(const char __user *pathname, unsigned int walk, const char __user *name,
			  const void __user *value, size_t size, int flags)
{
	struct path path;
	int err = user_path_at(AT_FDCWD, pathname, walk, &path);
	if (err)
		return err;
	err = mnt_want_write(path.mnt);
	if (!err) {
		err = setxattr_dentry(path.dentry, name, value, size, flags);
		mnt_drop_write(path.mnt);
	}
	path_put(&path);
	return err;
}

long sys_setxattr(const char __user *path, const char __user *name, const void __user *value, size_t size,
		      int flags)
{
	return path_setxattr(path, WALK_FOLLOW, name, value, size, flags);
}

// Without WALK_FOLLOW a final symbolic link is itself the target. User attributes on it are then
// refused with -EPERM by xattr_permission_check.
long sys_lsetxattr(const char __user *path, const char __user *name, const void __user *value, size_t size,
		       int flags)
{
	return path_setxattr(path, 0, name, value, size, flags);
}

long sys_fsetxattr(int fd, const char __user *name, const void __user *value, size_t size, int flags)
{
	struct file *f = fget((u32)fd);
	if (!f)
		return -EBADF;
	// Taken through the file but given back through its mount. The file reference is held until
	// after that, so the mount stays valid.
	int err = mnt_want_write_file(f);
	if (!err) {
		err = setxattr_dentry(f->f_path.dentry, name, value, size, flags);
		mnt_drop_write(f->f_path.mnt);
	}
	fput(f);
	return err;
}

// Reading takes no write access, so it also works on a mount that is read-only.
static long path_getxattr(const char __user *pathname, unsigned int walk, const char __user *name,
			  void __user *value, size_t size)
{
	struct path path;
	int err = user_path_at(AT_FDCWD, pathname, walk, &path);
	if (err)
		return err;
	ssize_t r = getxattr_dentry(path.dentry, name, value, size);
	path_put(&path);
	return r;
}

long sys_getxattr(const char __user *path, const char __user *name, void __user *value, size_t size)
{
	return path_getxattr(path, WALK_FOLLOW, name, value, size);
}

long sys_lgetxattr(const char __user *path, const char __user *name, void __user *value, size_t size)
{
	return path_getxattr(path, 0, name, value, size);
}

long sys_fgetxattr(int fd, const char __user *name, void __user *value, size_t size)
{
	struct file *f = fget((u32)fd);
	if (!f)
		return -EBADF;
	ssize_t r = getxattr_dentry(f->f_path.dentry, name, value, size);
	fput(f);
	return r;
}

static long path_listxattr(const char __user *pathname, unsigned int walk, char __user *list, size_t size)
{
	struct path path;
	int err = user_path_at(AT_FDCWD, pathname, walk, &path);
	if (err)
		return err;
	ssize_t r = listxattr_dentry(path.dentry, list, size);
	path_put(&path);
	return r;
}

long sys_listxattr(const char __user *path, char __user *list, size_t size)
{
	return path_listxattr(path, WALK_FOLLOW, list, size);
}

long sys_llistxattr(const char __user *path, char __user *list, size_t size)
{
	return path_listxattr(path, 0, list, size);
}

long sys_flistxattr(int fd, char __user *list, size_t size)
{
	struct file *f = fget((u32)fd);
	if (!f)
		return -EBADF;
	ssize_t r = listxattr_dentry(f->f_path.dentry, list, size);
	fput(f);
	return r;
}

// Removing changes the inode, so write access to the mount is needed just as for setting.
static long path_removexattr(const char __user *pathname, unsigned int walk, const char __user *name)
{
	struct path path;
	int err = user_path_at(AT_FDCWD, pathname, walk, &path);
	if (err)
		return err;
	err = mnt_want_write(path.mnt);
	if (!err) {
		err = removexattr_dentry(path.dentry, name);
		mnt_drop_write(path.mnt);
	}
	path_put(&path);
	return err;
}

long sys_removexattr(const char __user *path, const char __user *name)
{
	return path_removexattr(path, WALK_FOLLOW, name);
}

long sys_lremovexattr(const char __user *path, const char __user *name)
{
	return path_removexattr(path, 0, name);
}

long sys_fremovexattr(int fd, const char __user *name)
{
	struct file *f = fget((u32)fd);
	if (!f)
		return -EBADF;
	int err = mnt_want_write_file(f);
	if (!err) {
		err = removexattr_dentry(f->f_path.dentry, name);
		mnt_drop_write(f->f_path.mnt);
	}
	fput(f);
	return err;
}

// The first handler whose prefix starts the name, with the rest of the name.
static const struct xattr_prefix_handler *handler_find(const struct xattr_prefix_handler **table, const char **name)
{
	if (!*name || !table)
		return nullptr;
	// The table ends with a null pointer and the first match wins, so where one prefix begins
	// another, the longer must come first. With the prefix "user.", the name "user.color" is cut
	// to "color"; without a match the name is left as it was.
	for (; *table; table++) {
		if (has_prefix(*name, (*table)->prefix)) {
			*name += strlen((*table)->prefix);
			return *table;
		}
	}
	return nullptr;
}

// Hands the handler only the part of the name after its prefix. No permission is checked here;
// vfs_getxattr does that before it calls the filesystem's operation.
ssize_t generic_getxattr(struct dentry *dentry, const char *name, void *buffer, size_t size)
{
	struct inode *inode = dentry->d_inode;
	const struct xattr_prefix_handler *h = handler_find(inode->i_sb->s_xattr, &name);
	if (!h)
		return -EOPNOTSUPP;
	return h->get(inode, name, buffer, size);
}
EXPORT_SYMBOL(generic_getxattr);

int generic_setxattr(struct dentry *dentry, const char *name, const void *value, size_t size, int flags)
{
	struct inode *inode = dentry->d_inode;
	const struct xattr_prefix_handler *h = handler_find(inode->i_sb->s_xattr, &name);
	if (!h)
		return -EOPNOTSUPP;
	// An empty value, not a removal.
	if (!size)
		value = "";
	return h->set(inode, name, value, size, flags);
}
EXPORT_SYMBOL(generic_setxattr);

int generic_removexattr(struct dentry *dentry, const char *name)
{
	struct inode *inode = dentry->d_inode;
	const struct xattr_prefix_handler *h = handler_find(inode->i_sb->s_xattr, &name);
	if (!h)
		return -EOPNOTSUPP;
	// Removal goes through the same set handler: a null value, which generic_setxattr does not
	// pass for an empty one, tells the two apart. XATTR_FLAG_REPLACE is the flag for a name that
	// must already exist.
	return h->set(inode, name, nullptr, 0, XATTR_FLAG_REPLACE);
}
EXPORT_SYMBOL(generic_removexattr);

// Joins the lists of the handlers in table order. A null buffer gives the total length only;
// otherwise each handler writes straight after the one before it.
ssize_t generic_listxattr(struct dentry *dentry, char *buffer, size_t size)
{
	struct inode *inode = dentry->d_inode;
	const struct xattr_prefix_handler **table = inode->i_sb->s_xattr;
	size_t used = 0;
	if (!table)
		return 0;
	if (!buffer) {
		for (; *table; table++)
			used += (*table)->list(inode, nullptr, 0, nullptr, 0);
		return (ssize_t)used;
	}
	for (; *table; table++) {
		size_t room = size - used;
		size_t n = (*table)->list(inode, buffer + used, room, nullptr, 0);
		// A handler must return the length it needs even when that exceeds the room, and write
		// nothing beyond it. With 25 bytes and lists of 10 and 20, the second has 15 left and the
		// call gives -ERANGE. Stopping here keeps used from passing size, so the subtraction above
		// cannot wrap.
		if (n > room)
			return -ERANGE;
		used += n;
	}
	return (ssize_t)used;
}
EXPORT_SYMBOL(generic_listxattr);

}
