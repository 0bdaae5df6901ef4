// Creating and removing names: the generic operations that check and call
// a directory's inode operations, the rename locking, and the system calls
// that walk the user's names and take the locks around them.
#include <orvane/namei.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/mount.h>
#include <orvane/fs_struct.h>
#include <orvane/fsnotify.h>
#include <orvane/cred.h>
#include <orvane/mutex.h>
#include <orvane/spinlock.h>
#include <orvane/atomic.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/abi/stat.h>

extern "C" {

// ---- events ----

static void notify_create(struct inode *dir, struct dentry *dentry, u32 extra)
{
	inotify_inode_queue_event(dir, FSN_CREATE | extra, 0, (const char *)dentry->d_name.name, dentry->d_inode);
	fsnotify(dir, FSN_CREATE | extra, dentry->d_inode, FSN_DATA_INODE, (const char *)dentry->d_name.name, 0);
}

static void notify_attrib(struct inode *inode)
{
	inotify_inode_queue_event(inode, FSN_ATTRIB, 0, nullptr, nullptr);
	fsnotify(inode, FSN_ATTRIB, inode, FSN_DATA_INODE, nullptr, 0);
}

static void notify_move(struct inode *old_dir, struct inode *new_dir, const char *old_name, struct dentry *moved,
			struct inode *target)
{
	struct inode *source = moved->d_inode;
	// This runs after the move, so the dentry already carries its new name; the old one has to
	// come from the caller's copy.
	const char *new_name = (const char *)moved->d_name.name;
	u32 isdir = S_ISDIR(source->i_mode) ? FSN_ISDIR : 0;
	// The from and to events share one cookie, which lets a listener pair the two halves of a
	// rename.
	u32 cookie = fsnotify_get_cookie();
	// Added only to the old directory's fsnotify mask, and only when the rename stays within one
	// directory.
	u32 same = old_dir == new_dir ? 0x10000000u : 0;

	inotify_inode_queue_event(old_dir, FSN_MOVED_FROM | isdir, cookie, old_name, source);
	inotify_inode_queue_event(new_dir, FSN_MOVED_TO | isdir, cookie, new_name, source);
	fsnotify(old_dir, FSN_MOVED_FROM | isdir | FSN_EVENT_ON_CHILD | same, old_dir, FSN_DATA_INODE, old_name,
		 cookie);
	fsnotify(new_dir, FSN_MOVED_TO | isdir | FSN_EVENT_ON_CHILD, source, FSN_DATA_INODE, new_name, cookie);
	// target is the inode the rename replaced, or null when the new name was free.
	if (target) {
		inotify_inode_queue_event(target, FSN_DELETE_SELF, 0, nullptr, nullptr);
		inotify_inode_is_dead(target);
		fsnotify(target, FSN_DELETE_SELF, target, FSN_DATA_INODE, nullptr, 0);
		notify_attrib(target);
	}
	inotify_inode_queue_event(source, FSN_MOVE_SELF, 0, nullptr, nullptr);
	fsnotify(source, FSN_MOVE_SELF, source, FSN_DATA_INODE, nullptr, 0);
}

// ---- the generic layer ----

int vfs_create(struct inode *dir, struct dentry *dentry, int mode, struct lookup_data *ld)
{
	int err = dir_entry_create_check(dir, dentry);
	if (err)
		return err;
	if (!dir->i_op->create)
		return -EACCES;
	// Permission, set-ID and sticky bits survive and the type is forced: 0644 and 0100644 both
	// reach create as 0100644.
	mode = (mode & 07777) | S_IFREG;
	err = dir->i_op->create(dir, dentry, mode, ld);
	if (!err)
		notify_create(dir, dentry, 0);
	return err;
}
EXPORT_SYMBOL(vfs_create);

int vfs_mkdir(struct inode *dir, struct dentry *dentry, int mode)
{
	int err = dir_entry_create_check(dir, dentry);
	if (err)
		return err;
	if (!dir->i_op->mkdir)
		return -EPERM;
	// Set-user-ID, set-group-ID and type bits are dropped: 06755 becomes 0755, while 01777 passes
	// unchanged.
	mode &= 01777;
	err = dir->i_op->mkdir(dir, dentry, mode);
	if (!err)
		notify_create(dir, dentry, FSN_ISDIR);
	return err;
}
EXPORT_SYMBOL(vfs_mkdir);

int vfs_mknod(struct inode *dir, struct dentry *dentry, int mode, u32 dev)
{
	int err = dir_entry_create_check(dir, dentry);
	if (err)
		return err;
	// Only character and block devices need CAP_MKNOD; a fifo or socket goes on without it.
	if ((S_ISCHR(mode) || S_ISBLK(mode)) && !capable(CAP_MKNOD))
		return -EPERM;
	if (!dir->i_op->mknod)
		return -EPERM;
	err = dir->i_op->mknod(dir, dentry, mode, dev);
	if (!err)
		notify_create(dir, dentry, 0);
	return err;
}
EXPORT_SYMBOL(vfs_mknod);

int vfs_symlink(struct inode *dir, struct dentry *dentry, const char *oldname)
{
	int err = dir_entry_create_check(dir, dentry);
	if (err)
		return err;
	if (!dir->i_op->symlink)
		return -EPERM;
	err = dir->i_op->symlink(dir, dentry, oldname);
	if (!err)
		notify_create(dir, dentry, 0);
	return err;
}
EXPORT_SYMBOL(vfs_symlink);

int vfs_link(struct dentry *old_dentry, struct inode *dir, struct dentry *new_dentry)
{
	struct inode *inode = old_dentry->d_inode;
	if (!inode)
		return -ENOENT;
	int err = dir_entry_create_check(dir, new_dentry);
	if (err)
		return err;
	// A hard link is a second directory entry for the same inode, so it cannot reach into another
	// superblock.
	if (dir->i_sb != inode->i_sb)
		return -EXDEV;
	if (inode->i_flags & (INODE_APPEND_ONLY | INODE_IMMUTABLE))
		return -EPERM;
	if (!dir->i_op->link)
		return -EPERM;
	// A second name for a directory would give it two parents and could close a loop in the tree.
	if (S_ISDIR(inode->i_mode))
		return -EPERM;
	// The inode's own lock nests inside the parent directory's, which link_to holds at this point.
	mutex_lock(&inode->i_mutex);
	err = dir->i_op->link(old_dentry, dir, new_dentry);
	mutex_unlock(&inode->i_mutex);
	if (!err) {
		notify_attrib(inode);
		notify_create(dir, new_dentry, 0);
	}
	return err;
}
EXPORT_SYMBOL(vfs_link);

int vfs_unlink(struct inode *dir, struct dentry *dentry)
{
	int err = dir_entry_delete_check(dir, dentry, 0);
	if (err)
		return err;
	if (!dir->i_op->unlink)
		return -EPERM;
	struct inode *inode = dentry->d_inode;
	mutex_lock(&inode->i_mutex);
	// Tested under the victim's i_mutex, so an entry with something mounted on it is refused
	// before the filesystem is called.
	if (d_mountpoint(dentry))
		err = -EBUSY;
	else
		err = dir->i_op->unlink(dir, dentry);
	mutex_unlock(&inode->i_mutex);
	// DENTRY_NFS_MOVED marks a file that NFS renamed instead of removing because it was still in
	// use. Its dentry still stands for an existing file, so d_delete must not detach it.
	if (!err && !(dentry->d_flags & DENTRY_NFS_MOVED)) {
		notify_attrib(inode);
		d_delete(dentry);
	}
	return err;
}
EXPORT_SYMBOL(vfs_unlink);

void dentry_unhash(struct dentry *dentry)
{
	// This reference is left for the caller to drop; vfs_rmdir and rename_dir each end with the
	// matching dput.
	dget(dentry);
	shrink_dcache_parent(dentry);
	spin_lock(&dcache_lock);
	spin_lock(&dentry->d_lock);
	// The two expected references are the caller's own and the one taken above. With just those
	// nobody else is using the directory, and unhashing it keeps cached lookups from finding it
	// during the removal. A higher count leaves it hashed.
	if (atomic_read(&dentry->d_count) == 2)
		__d_drop(dentry);
	spin_unlock(&dentry->d_lock);
	spin_unlock(&dcache_lock);
}
EXPORT_SYMBOL(dentry_unhash);

int vfs_rmdir(struct inode *dir, struct dentry *dentry)
{
	int err = dir_entry_delete_check(dir, dentry, 1);
	if (err)
		return err;
	if (!dir->i_op->rmdir)
		return -EPERM;
	struct inode *inode = dentry->d_inode;
	mutex_lock(&inode->i_mutex);
	// The directory's i_mutex is already held, so a walk that needs to look up a child on disk has
	// to wait while the cached children are pruned.
	dentry_unhash(dentry);
	if (d_mountpoint(dentry))
		err = -EBUSY;
	else {
		err = dir->i_op->rmdir(dir, dentry);
		// The mark is set before i_mutex is released, so whoever takes the lock next can see that
		// the directory has been removed. A failed rmdir leaves the flag alone.
		if (!err)
			inode->i_flags |= INODE_DEAD;
	}
	mutex_unlock(&inode->i_mutex);
	if (!err)
		d_delete(dentry);
	// Returns the reference taken in dentry_unhash, so it is needed on the -EBUSY and failure
	// paths as well.
	dput(dentry);
	return err;
}
EXPORT_SYMBOL(vfs_rmdir);

// The target's lock is taken only when there is a target.
static int rename_dir(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
		      struct dentry *new_dentry)
	// the target's i_mutex is taken only when there is a target inode
	NO_THREAD_SAFETY_ANALYSIS
{
	struct inode *target = new_dentry->d_inode;
	// Moving a directory rewrites its "..".
	if (new_dir != old_dir) {
		// That is a change to the moved directory itself, so write permission on it is needed
		// besides the checks vfs_rename made on both parents. A rename within one parent keeps
		// ".." and skips this.
		int err = inode_permission(old_dentry->d_inode, ACCESS_WRITE);
		if (err)
			return err;
	}
	int err;
	if (target) {
		mutex_lock(&target->i_mutex);
		dentry_unhash(new_dentry);
	}
	if (d_mountpoint(old_dentry) || d_mountpoint(new_dentry))
		err = -EBUSY;
	else {
		err = old_dir->i_op->rename(old_dir, old_dentry, new_dir, new_dentry);
		// The replaced directory is gone just as after vfs_rmdir and gets the same mark while its
		// lock is held.
		if (!err && target)
			target->i_flags |= INODE_DEAD;
	}
	if (target) {
		mutex_unlock(&target->i_mutex);
		// dentry_unhash may have taken new_dentry out of the hash. It goes back whether or not the
		// rename worked: after a failure the old target must be found again, and after a success
		// vfs_rename may still pass it to d_move.
		if (new_dentry->d_flags & DENTRY_UNHASHED)
			d_rehash(new_dentry);
		dput(new_dentry);
	}
	return err;
}

static int rename_other(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
			struct dentry *new_dentry)
	// the target's i_mutex is taken only when there is a target inode
	NO_THREAD_SAFETY_ANALYSIS
{
	struct inode *target = new_dentry->d_inode;
	// Keeps new_dentry alive until the target's lock is released, whatever the filesystem's rename
	// does with it. rename_dir gets its extra reference from dentry_unhash instead.
	dget(new_dentry);
	if (target)
		mutex_lock(&target->i_mutex);
	int err;
	if (d_mountpoint(old_dentry) || d_mountpoint(new_dentry))
		err = -EBUSY;
	else
		err = old_dir->i_op->rename(old_dir, old_dentry, new_dir, new_dentry);
	if (target)
		mutex_unlock(&target->i_mutex);
	dput(new_dentry);
	return err;
}

int vfs_rename(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir, struct dentry *new_dentry)
{
	// Two hard links to one file: the call succeeds without doing anything, and both names remain.
	if (old_dentry->d_inode == new_dentry->d_inode)
		return 0;
	struct inode *source = old_dentry->d_inode;
	int is_dir = source && S_ISDIR(source->i_mode);
	int err = dir_entry_delete_check(old_dir, old_dentry, is_dir);
	if (err)
		return err;
	// A free new name needs only the right to create. A taken one is about to be replaced, so it
	// must pass the removal check, with the same is_dir value as the source.
	if (!new_dentry->d_inode)
		err = dir_entry_create_check(new_dir, new_dentry);
	else
		err = dir_entry_delete_check(new_dir, new_dentry, is_dir);
	if (err)
		return err;
	if (!old_dir->i_op->rename)
		return -EPERM;
	// Callers inside the kernel reach here without the trap check of the
	// system call; a directory must never become its own descendant.
	if (is_dir && old_dir != new_dir && dentry_is_subdir(new_dentry->d_parent, old_dentry))
		return -EINVAL;

	// Moving the dentry changes its name, so the old one is saved first for notify_move. For "log"
	// this allocates 4 bytes, three characters and the NUL.
	char *old_name = (char *)kmalloc(old_dentry->d_name.len + 1, GFP_KERNEL);
	if (!old_name)
		return -ENOMEM;
	memcpy(old_name, old_dentry->d_name.name, old_dentry->d_name.len);
	old_name[old_dentry->d_name.len] = '\0';

	// Remembered before the move, since new_dentry need not lead to the replaced inode afterwards.
	struct inode *target = new_dentry->d_inode;
	if (is_dir)
		err = rename_dir(old_dir, old_dentry, new_dir, new_dentry);
	else
		err = rename_other(old_dir, old_dentry, new_dir, new_dentry);
	if (!err) {
		// A filesystem with FST_RENAME_MOVES_DENTRY moves the dentry within its own rename
		// operation, so it must not be moved a second time here.
		if (!(old_dir->i_sb->s_type->fs_flags & FST_RENAME_MOVES_DENTRY))
			d_move(old_dentry, new_dentry);
		notify_move(old_dir, new_dir, old_name, old_dentry, target);
	}
	kfree(old_name);
	return err;
}
EXPORT_SYMBOL(vfs_rename);

// ---- rename locking ----

struct dentry *lock_rename(struct dentry *p1, struct dentry *p2)
	// returns holding one or both parents' i_mutex (and the rename mutex), as the dentries relate
	NO_THREAD_SAFETY_ANALYSIS
{
	// A rename within one directory cannot change who is whose ancestor, so a single i_mutex is
	// enough and there is no trap.
	if (p1 == p2) {
		mutex_lock(&p1->d_inode->i_mutex);
		return nullptr;
	}
	// Taken before either i_mutex. It holds off other renames between directories on this
	// superblock, so the ancestry found below stays true while it decides the lock order and while
	// the caller uses the trap.
	mutex_lock(&p1->d_inode->i_sb->s_vfs_rename_mutex);
	// With p2 = /a and p1 = /a/b/c the trap is /a/b, the child of p2 that leads down to p1. The
	// ancestor is locked first, which keeps to the parent-before-child order used elsewhere.
	struct dentry *trap = dentry_ancestor_child(p2, p1);
	if (trap) {
		mutex_lock(&p2->d_inode->i_mutex);
		mutex_lock(&p1->d_inode->i_mutex);
		return trap;
	}
	// Either p1 is the ancestor and is rightly locked first, or the two are unrelated and the trap
	// is null. For unrelated directories the order p1, p2 cannot deadlock against another rename,
	// because the rename mutex admits one at a time.
	trap = dentry_ancestor_child(p1, p2);
	mutex_lock(&p1->d_inode->i_mutex);
	mutex_lock(&p2->d_inode->i_mutex);
	return trap;
}
EXPORT_SYMBOL(lock_rename);

void unlock_rename(struct dentry *p1, struct dentry *p2)
	// releases what lock_rename took, which depends on how the dentries relate
	NO_THREAD_SAFETY_ANALYSIS
{
	// Callers pass the same two dentries as to lock_rename, since comparing them is what tells how
	// many locks are held. The rename mutex goes last, after both directories are free.
	mutex_unlock(&p1->d_inode->i_mutex);
	if (p1 != p2) {
		mutex_unlock(&p2->d_inode->i_mutex);
		mutex_unlock(&p1->d_inode->i_sb->s_vfs_rename_mutex);
	}
}
EXPORT_SYMBOL(unlock_rename);

// ---- the system calls ----

static u32 decode_user_dev(u32 dev)
{
	// Repacks a device number from the system call's layout into the kernel's own. kernel_mknod
	// receives a dev_t and needs no such step.
	return MKDEV(USER_MAJOR(dev), USER_MINOR(dev));
}

static int creation_mode(struct dentry *parent, int mode)
{
	// With MS_POSIXACL the umask is left to the filesystem, because a default ACL on the parent
	// directory takes its place. Otherwise a mode of 0666 under a umask of 022 becomes 0644.
	if (!(parent->d_inode->i_sb->s_flags & MS_POSIXACL))
		mode &= ~(int)current_umask();
	return mode;
}

// What a creating call does between lookup_create and the drop of the
// new entry.
enum create_kind { CREATE_DIR, CREATE_NODE, CREATE_LINK_TEXT };

// dev matters only for character and block nodes, and text only for CREATE_LINK_TEXT. The text is
// borrowed: its owner must keep it allocated until create_at returns.
struct create_args {
	enum create_kind kind;
	int mode;
	u32 dev;
	const char *text;
};

static long create_at(int dfd, const char *name, const struct create_args *a)
	// lookup_create returns holding the parent's i_mutex
	NO_THREAD_SAFETY_ANALYSIS
{
	struct lookup_data ld;
	int err = kernel_path_parent_lookup(dfd, name, &ld);
	if (err)
		return err;
	struct dentry *parent = ld.position.dentry;
	struct dentry *dentry = lookup_create(&ld, a->kind == CREATE_DIR);
	// The parent's i_mutex is held even when an error pointer comes back, so this path has to
	// unlock as well, but has no dentry to drop.
	if (IS_ERR(dentry)) {
		err = (int)PTR_ERR(dentry);
		goto out_unlock;
	}
	{
		int mode = a->kind == CREATE_LINK_TEXT ? 0 : creation_mode(parent, a->mode);
		int type = mode & S_IFMT;
		// A type of 0 is accepted and later treated as a regular file, as mknod(2) does. Any type
		// outside this list is refused before write access to the mount is asked for.
		if (a->kind == CREATE_NODE && type != 0 && type != S_IFREG && type != S_IFCHR && type != S_IFBLK &&
		    type != S_IFIFO && type != S_IFSOCK) {
			err = -EINVAL;
			goto out_dput;
		}
		// Write access is claimed just around the change. If this fails there is nothing to give
		// back, so the jump passes over mnt_drop_write.
		err = mnt_want_write(ld.position.mnt);
		if (err)
			goto out_dput;
		struct inode *dir = parent->d_inode;
		if (a->kind == CREATE_DIR)
			err = vfs_mkdir(dir, dentry, mode);
		else if (a->kind == CREATE_LINK_TEXT)
			err = vfs_symlink(dir, dentry, a->text);
		else if (type == 0 || type == S_IFREG)
			err = vfs_create(dir, dentry, mode, &ld);
		else if (type == S_IFCHR || type == S_IFBLK)
			err = vfs_mknod(dir, dentry, mode, a->dev);
		else
			err = vfs_mknod(dir, dentry, mode, 0);
		mnt_drop_write(ld.position.mnt);
	}
out_dput:
	dput(dentry);
out_unlock:
	// parent is borrowed from ld.position, so its mutex has to be released before path_put drops
	// the reference that keeps it alive.
	mutex_unlock(&parent->d_inode->i_mutex);
	path_put(&ld.position);
	return err;
}

static long create_at_user(int dfd, const char __user *pathname, const struct create_args *a)
{
	return with_user_name(pathname, [&](const char *name) { return create_at(dfd, name, a); });
}

long sys_mkdirat(int dfd, const char __user *pathname, int mode)
{
	struct create_args a = {CREATE_DIR, mode, 0, nullptr};
	return create_at_user(dfd, pathname, &a);
}

long kernel_mkdir(const char *name, int mode)
{
	struct create_args a = {CREATE_DIR, mode, 0, nullptr};
	return create_at(AT_FDCWD, name, &a);
}

long sys_mkdir(const char __user *pathname, int mode)
{
	return sys_mkdirat(AT_FDCWD, pathname, mode);
}

long sys_mknodat(int dfd, const char __user *filename, int mode, unsigned int dev)
{
	// Directories are made only through the mkdir calls; this test answers before the user's name
	// is read.
	if (S_ISDIR(mode))
		return -EPERM;
	struct create_args a = {CREATE_NODE, mode, decode_user_dev(dev), nullptr};
	return create_at_user(dfd, filename, &a);
}

long kernel_mknod(const char *name, int mode, dev_t dev)
{
	if (S_ISDIR(mode))
		return -EPERM;
	struct create_args a = {CREATE_NODE, mode, dev, nullptr};
	return create_at(AT_FDCWD, name, &a);
}

long sys_mknod(const char __user *filename, int mode, unsigned int dev)
{
	return sys_mknodat(AT_FDCWD, filename, mode, dev);
}

long sys_symlinkat(const char __user *oldname, int newdfd, const char __user *newname)
{
	// The link text is copied but not walked, so it may name something that does not exist.
	// getname also sets its limits: empty text gives -ENOENT and overlong text -ENAMETOOLONG.
	char *text = getname(oldname);
	if (IS_ERR(text))
		return PTR_ERR(text);
	struct create_args a = {CREATE_LINK_TEXT, 0, 0, text};
	long err = create_at_user(newdfd, newname, &a);
	putname(text);
	return err;
}

long kernel_symlink(const char *oldname, const char *newname)
{
	int err = kernel_name_check(oldname);
	if (err)
		return err;
	struct create_args a = {CREATE_LINK_TEXT, 0, 0, oldname};
	return create_at(AT_FDCWD, newname, &a);
}

long sys_symlink(const char __user *oldname, const char __user *newname)
{
	return sys_symlinkat(oldname, AT_FDCWD, newname);
}

// Links newname to the file at old_path; releases nothing.
static long link_to(struct path *old_path, int newdfd, const char *newname)
	// lookup_create returns holding the parent's i_mutex
	NO_THREAD_SAFETY_ANALYSIS
{
	struct lookup_data ld;
	int err = kernel_path_parent_lookup(newdfd, newname, &ld);
	if (err)
		return err;
	struct dentry *parent = ld.position.dentry;
	// This compares mounts, not superblocks: two bind mounts of one filesystem give -EXDEV here
	// although the check in vfs_link would let them pass. No lock is held yet, so only the path
	// needs releasing.
	if (old_path->mnt != ld.position.mnt) {
		err = -EXDEV;
	} else {
		struct dentry *dentry = lookup_create(&ld, 0);
		if (IS_ERR(dentry))
			err = (int)PTR_ERR(dentry);
		else {
			err = mnt_want_write(ld.position.mnt);
			if (!err) {
				err = vfs_link(old_path->dentry, parent->d_inode, dentry);
				mnt_drop_write(ld.position.mnt);
			}
			dput(dentry);
		}
		// Reached after an error pointer too, as lookup_create returns with the mutex held either
		// way.
		mutex_unlock(&parent->d_inode->i_mutex);
	}
	path_put(&ld.position);
	return err;
}

long sys_linkat(int olddfd, const char __user *oldname, int newdfd, const char __user *newname, int flags)
{
	if (flags & ~AT_SYMLINK_FOLLOW)
		return -EINVAL;
	struct path old_path;
	int err = user_path_at(olddfd, oldname, (flags & AT_SYMLINK_FOLLOW) ? WALK_FOLLOW : 0, &old_path);
	if (err)
		return err;
	long r = with_user_name(newname, [&](const char *to) { return link_to(&old_path, newdfd, to); });
	// The old path stays referenced during the whole walk to the new name and is dropped whatever
	// link_to returned.
	path_put(&old_path);
	return r;
}

long kernel_link(const char *oldname, const char *newname)
{
	struct path old_path;
	int err = kernel_path_at(AT_FDCWD, oldname, 0, &old_path);
	if (err)
		return err;
	long r = link_to(&old_path, AT_FDCWD, newname);
	path_put(&old_path);
	return r;
}

long sys_link(const char __user *oldname, const char __user *newname)
{
	return sys_linkat(AT_FDCWD, oldname, AT_FDCWD, newname, 0);
}

// The kind of a last entry named with a trailing "/".
static int slash_error(struct dentry *dentry)
{
	// Unlinking "gone/" gives -ENOENT, "dir/" -EISDIR and "file/" -ENOTDIR, so a trailing slash
	// fails in each case, with an error that tells why.
	if (!dentry->d_inode)
		return -ENOENT;
	return S_ISDIR(dentry->d_inode->i_mode) ? -EISDIR : -ENOTDIR;
}

static long unlink_at(int dfd, const char *name)
{
	struct lookup_data ld;
	int err = kernel_path_parent_lookup(dfd, name, &ld);
	if (err)
		return err;
	struct inode *inode = nullptr;
	struct dentry *parent = ld.position.dentry;
	// A name ending in ".", ".." or the root itself can only mean a directory, which unlink does
	// not remove.
	if (ld.last_kind != LAST_NORMAL) {
		err = -EISDIR;
		goto out;
	}
	// The walk to the parent is finished, so the flag is cleared before ld is used again to look
	// up the last name itself.
	ld.walk_flags &= ~WALK_PARENT;
	mutex_lock(&parent->d_inode->i_mutex);
	{
		struct dentry *dentry = lookup_child_checked(&ld);
		if (IS_ERR(dentry))
			err = (int)PTR_ERR(dentry);
		else {
			if (ld.last_name.name[ld.last_name.len])
				err = slash_error(dentry);
			else if (!dentry->d_inode)
				err = -ENOENT;
			else {
				inode = dentry->d_inode;
				// This count keeps the inode alive past the dput of its dentry, so the iput after
				// the unlock is the one that may free the file.
				atomic_inc(&inode->i_count);
				err = mnt_want_write(ld.position.mnt);
				if (!err) {
					err = vfs_unlink(parent->d_inode, dentry);
					mnt_drop_write(ld.position.mnt);
				}
			}
			dput(dentry);
		}
	}
	mutex_unlock(&parent->d_inode->i_mutex);
	// An unlinked file's data is freed outside the directory lock.
	if (inode)
		iput(inode);
out:
	path_put(&ld.position);
	return err;
}

static long rmdir_at(int dfd, const char *name)
{
	struct lookup_data ld;
	int err = kernel_path_parent_lookup(dfd, name, &ld);
	if (err)
		return err;
	struct dentry *parent = ld.position.dentry;
	// None of these is an entry that could be removed from parent: "a/.." gives -ENOTEMPTY, "a/."
	// -EINVAL and "/" -EBUSY. An ordinary name matches no case and goes on to the lookup.
	switch (ld.last_kind) {
	case LAST_DOTDOT_NAME:
		err = -ENOTEMPTY;
		goto out;
	case LAST_DOT_NAME:
		err = -EINVAL;
		goto out;
	case LAST_ROOT_ONLY:
		err = -EBUSY;
		goto out;
	}
	ld.walk_flags &= ~WALK_PARENT;
	mutex_lock(&parent->d_inode->i_mutex);
	{
		struct dentry *dentry = lookup_child_checked(&ld);
		if (IS_ERR(dentry))
			err = (int)PTR_ERR(dentry);
		else {
			// Unlike unlink_at there is no trailing-slash test, since "dir/" is a proper way to
			// name a directory.
			if (!dentry->d_inode)
				err = -ENOENT;
			else {
				err = mnt_want_write(ld.position.mnt);
				if (!err) {
					err = vfs_rmdir(parent->d_inode, dentry);
					mnt_drop_write(ld.position.mnt);
				}
			}
			dput(dentry);
		}
	}
	mutex_unlock(&parent->d_inode->i_mutex);
out:
	path_put(&ld.position);
	return err;
}

static long remove_user(int dfd, const char __user *pathname, long (*body)(int, const char *))
{
	return with_user_name(pathname, [&](const char *name) { return body(dfd, name); });
}

long sys_unlinkat(int dfd, const char __user *pathname, int flag)
{
	if (flag & ~AT_REMOVEDIR)
		return -EINVAL;
	return remove_user(dfd, pathname, (flag & AT_REMOVEDIR) ? rmdir_at : unlink_at);
}

long sys_unlink(const char __user *pathname)
{
	return remove_user(AT_FDCWD, pathname, unlink_at);
}

long sys_rmdir(const char __user *pathname)
{
	return remove_user(AT_FDCWD, pathname, rmdir_at);
}

long kernel_unlink(const char *name)
{
	return unlink_at(AT_FDCWD, name);
}

long kernel_rmdir(const char *name)
{
	return rmdir_at(AT_FDCWD, name);
}

// Whether the walk's last name was written with a trailing "/".
static int trailing_slash(const struct lookup_data *ld)
{
	// last_name is not terminated at its length, so the next character shows how the name went on.
	// For "a/b/" the last name is "b" with length 1, and the character at index 1 is "/".
	return ld->last_name.name[ld->last_name.len] != '\0';
}

// The rename once both parents are found: releases neither.
static int rename_in_parents(struct lookup_data &oldld, struct lookup_data &newld)
{
	struct dentry *old_dir = oldld.position.dentry;
	struct dentry *new_dir = newld.position.dentry;
	// Decided before any lock is taken. As in link_to, two mounts of the same filesystem count as
	// different.
	if (oldld.position.mnt != newld.position.mnt)
		return -EXDEV;
	if (oldld.last_kind != LAST_NORMAL || newld.last_kind != LAST_NORMAL)
		return -EBUSY;
	oldld.walk_flags &= ~WALK_PARENT;
	newld.walk_flags &= ~WALK_PARENT;
	newld.walk_flags |= WALK_RENAME_TARGET;

	// Both lookups below run under these locks, so neither name can change before vfs_rename acts
	// on it. new_dir is passed first here and again in unlock_rename.
	struct dentry *trap = lock_rename(new_dir, old_dir);
	struct dentry *old_dentry = lookup_child_checked(&oldld);
	struct dentry *new_dentry = nullptr;
	int err;
	if (IS_ERR(old_dentry)) {
		err = (int)PTR_ERR(old_dentry);
		// Set back to null so that the cleanup does not call dput on an error pointer; new_dentry
		// is treated likewise.
		old_dentry = nullptr;
		goto out_unlock;
	}
	if (!old_dentry->d_inode) {
		err = -ENOENT;
		goto out_unlock;
	}
	// A trailing slash on either name demands a directory, so renaming the plain file "f" to "g/"
	// fails even when "g" does not exist.
	if (!S_ISDIR(old_dentry->d_inode->i_mode) && (trailing_slash(&oldld) || trailing_slash(&newld))) {
		err = -ENOTDIR;
		goto out_unlock;
	}
	// A directory moved into its own subtree would leave the tree.
	if (old_dentry == trap) {
		// For example, moving /a/b to /a/b/c/x has the parents /a and /a/b/c. The trap is then
		// /a/b, the very entry being moved.
		err = -EINVAL;
		goto out_unlock;
	}
	new_dentry = lookup_child_checked(&newld);
	if (IS_ERR(new_dentry)) {
		err = (int)PTR_ERR(new_dentry);
		new_dentry = nullptr;
		goto out_unlock;
	}
	// The opposite nesting: moving /a/b/c/x onto /a/b. The target contains the source's parent, so
	// it cannot be an empty directory and cannot be replaced.
	if (new_dentry == trap) {
		err = -ENOTEMPTY;
		goto out_unlock;
	}
	err = mnt_want_write(oldld.position.mnt);
	if (!err) {
		err = vfs_rename(old_dir->d_inode, old_dentry, new_dir->d_inode, new_dentry);
		mnt_drop_write(oldld.position.mnt);
	}
out_unlock:
	if (new_dentry)
		dput(new_dentry);
	if (old_dentry)
		dput(old_dentry);
	unlock_rename(new_dir, old_dir);
	return err;
}

long kernel_renameat(int olddfd, const char *from, int newdfd, const char *to)
{
	struct lookup_data oldld, newld;
	int err = lookup_path_at(olddfd, from, WALK_PARENT, &oldld);
	if (err)
		return err;
	// If this second walk fails, newld holds nothing to release and only the old parent is put.
	err = lookup_path_at(newdfd, to, WALK_PARENT, &newld);
	if (!err) {
		err = rename_in_parents(oldld, newld);
		path_put(&newld.position);
	}
	path_put(&oldld.position);
	return err;
}

long sys_renameat(int olddfd, const char __user *oldname, int newdfd, const char __user *newname)
{
	char *from, *to;
	struct lookup_data oldld, newld;
	int err = user_path_parent_lookup(olddfd, oldname, &oldld, &from);
	if (err)
		return err;
	err = user_path_parent_lookup(newdfd, newname, &newld, &to);
	if (!err) {
		err = rename_in_parents(oldld, newld);
		path_put(&newld.position);
		// The names are freed only after the rename, because trailing_slash still reads them
		// through last_name.
		putname(to);
	}
	path_put(&oldld.position);
	putname(from);
	return err;
}

long sys_rename(const char __user *oldname, const char __user *newname)
{
	return sys_renameat(AT_FDCWD, oldname, AT_FDCWD, newname);
}

}
