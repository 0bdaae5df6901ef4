// Opening by path, the open and close calls and the step that turns a
// looked-up (mount, dentry) into an open file.
#include <orvane/fs.h>
#include <orvane/file.h>
#include <orvane/fdtable.h>
#include <orvane/namei.h>
#include <orvane/dcache.h>
#include <orvane/mount.h>
#include <orvane/fcntl.h>
#include <orvane/fsnotify.h>
#include <orvane/fs_struct.h>
#include <orvane/module.h>
#include <orvane/readahead.h>
#include <orvane/cred.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/tty.h>
#include <orvane/filelock.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {

// Writing to a FIFO, device or socket doesn't change the filesystem that holds its name, so
// callers skip the mount's write count for these.
static bool inode_is_special(struct inode *inode)
{
	umode_t m = inode->i_mode;
	return S_ISFIFO(m) || S_ISCHR(m) || S_ISBLK(m) || S_ISSOCK(m);
}

// The walk's form of the access bits: read 1, write 2, both 3.
static int open_flags_to_walk(int flags)
{
	// Adding 1 maps O_RDONLY 0 to 1, O_WRONLY 1 to 2 and O_RDWR 2 to 3. The access value 3 would
	// wrap to 0, so it is returned as it is and asks for both.
	if (((flags + 1) & O_ACCMODE) == 0)
		return flags;
	return (flags & ~O_ACCMODE) | ((flags + 1) & O_ACCMODE);
}

// Takes over the caller's references to dentry and mnt, and f itself, whatever the outcome: on
// success the file owns them, on failure they are released here. A caller that still needs its
// references must take extra ones first, as lookup_instantiate_filp does.
struct file *file_open_on_dentry(struct dentry *dentry, struct vfsmount *mnt, int flags, struct file *f,
				 int (*open)(struct inode *, struct file *), const struct cred *)
{
	struct inode *inode = dentry->d_inode;
	int error;
	f->f_flags = (u32)flags;
	// The same plus-one step gives the mode bits: O_RDWR, 2, becomes 3, read and write. The seek
	// and positioned bits start out set, and an open method can clear them, as nonseekable_open
	// does.
	f->f_mode = (((u32)flags + 1) & O_ACCMODE) | FM_LSEEK | FM_PREAD | FM_PWRITE;
	if (f->f_mode & FM_WRITE) {
		// The inode's and the mount's write counts are taken as a pair, and the first is undone if
		// the second fails. Special files take only the inode's.
		error = get_write_access(inode);
		if (error)
			goto cleanup_file;
		if (!inode_is_special(inode)) {
			error = mnt_want_write(mnt);
			if (error) {
				put_write_access(inode);
				goto cleanup_file;
			}
		}
	}
	f->f_mapping = inode->i_mapping;
	f->f_path.dentry = dentry;
	f->f_path.mnt = mnt;
	f->f_pos = 0;
	f->f_op = inode->i_fop;
	// If the module can't be pinned, f_op is cleared. A null f_op thus also tells the cleanup that
	// there is no module reference to drop.
	if (f->f_op && !try_module_get(f->f_op->owner))
		f->f_op = nullptr;
	file_sb_list_add(f, inode);

	// An open function passed by the caller replaces the file's own.
	if (!open && f->f_op)
		open = f->f_op->open;
	if (open) {
		error = open(inode, f);
		if (error)
			goto cleanup_all;
	}
	// These flags matter only while opening, so they aren't kept in the open file's flags.
	f->f_flags &= ~(u32)(O_CREAT | O_EXCL | O_NOCTTY | O_TRUNC);
	file_ra_state_init(&f->f_ra, f->f_mapping->host->i_mapping);
	// Checked after the open method, which may have changed f_mapping. The file is fully open by
	// now, so it goes through fput instead of the cleanup labels.
	if (f->f_flags & O_DIRECT) {
		const struct address_space_ops *a = f->f_mapping->a_ops;
		if (!a || (!a->direct_IO && !a->get_xip_mem)) {
			fput(f);
			return (struct file *)ERR_PTR(-EINVAL);
		}
	}
	return f;

// Undoes the steps in reverse. The path is cleared before the file is discarded, and the
// references it stood for are dropped once, through dentry and mnt.
cleanup_all:
	if (f->f_op)
		module_put(f->f_op->owner);
	if (f->f_mode & FM_WRITE) {
		put_write_access(inode);
		if (!inode_is_special(inode))
			mnt_drop_write(mnt);
	}
	file_sb_list_remove(f);
	f->f_path.dentry = nullptr;
	f->f_path.mnt = nullptr;
cleanup_file:
	file_put_unopened(f);
	dput(dentry);
	mntput(mnt);
	return (struct file *)ERR_PTR(error);
}

struct file *dentry_open(struct dentry *dentry, struct vfsmount *mnt, int flags, const struct cred *cred)
{
	if (!mnt) {
		printk(KERN_WARNING "%s called with NULL vfsmount\n", "dentry_open");
		dump_stack();
		return (struct file *)ERR_PTR(-EINVAL);
	}
	struct file *f = get_empty_filp();
	// The references passed in are used up here too, so the caller has nothing to drop.
	if (!f) {
		dput(dentry);
		mntput(mnt);
		return (struct file *)ERR_PTR(-ENFILE);
	}
	return file_open_on_dentry(dentry, mnt, flags, f, nullptr, cred);
}
EXPORT_SYMBOL(dentry_open);

void open_intent_release(struct lookup_data *ld)
{
	struct file *file = ld->open_intent.intent_file;
	// A null dentry means the file was never opened and is only discarded. An opened one needs the
	// full fput.
	if (!file->f_path.dentry)
		file_put_unopened(file);
	else
		fput(file);
}

// Ends the walk with an open file. If the file wasn't opened during the lookup, it is opened here
// and takes over the position's references. Otherwise it already holds its own, and the position's
// are put.
struct file *open_intent_complete(struct lookup_data *ld, int flags)
{
	struct file *file = ld->open_intent.intent_file;
	if (!file->f_path.dentry)
		return file_open_on_dentry(ld->position.dentry, ld->position.mnt, flags, file, nullptr, file->f_cred);
	path_put(&ld->position);
	return file;
}

// Opens the intent's file on a dentry during the lookup or create, leaving the result in
// intent_file. That can be an error pointer, so the open paths test it with IS_ERR before they use
// or release it.
struct file *lookup_instantiate_filp(struct lookup_data *ld, struct dentry *dentry,
				     int (*open)(struct inode *, struct file *))
{
	if (IS_ERR(ld->open_intent.intent_file))
		return ld->open_intent.intent_file;
	if (IS_ERR(dentry)) {
		open_intent_release(ld);
		ld->open_intent.intent_file = (struct file *)dentry;
		return ld->open_intent.intent_file;
	}
	// Extra references are taken because the open uses them up while the walk still needs its
	// position. Subtracting 1 turns the walk's access bits back into open flags: 1 to 0, 2 to 1, 3
	// to 2.
	ld->open_intent.intent_file = file_open_on_dentry(dget(dentry), mntget(ld->position.mnt),
							  ld->open_intent.intent_flags - 1, ld->open_intent.intent_file,
							  open, ld->open_intent.intent_file->f_cred);
	return ld->open_intent.intent_file;
}
EXPORT_SYMBOL(lookup_instantiate_filp);

static void walk_root_put(struct lookup_data *ld)
{
	if (ld->walk_root.mnt)
		path_put(&ld->walk_root);
	// Cleared so that a second call finds nothing to put.
	ld->walk_root.mnt = nullptr;
	ld->walk_root.dentry = nullptr;
}

// The checks (and truncation) and the completion, once the walk's
// position is the object to open.
static struct file *open_finish(struct lookup_data *ld, int open_flag, int acc_mode, int flag)
{
	struct inode *inode = ld->position.dentry->d_inode;
	// Truncation changes the filesystem even when the file is opened only for reading, so it needs
	// write access to the mount by itself.
	bool will_write = (open_flag & O_TRUNC) && inode && !inode_is_special(inode);
	struct vfsmount *mnt = ld->position.mnt;
	int err = 0;
	struct file *f;
	if (will_write) {
		err = mnt_want_write(mnt);
		if (err)
			goto fail;
	}
	// Runs with the mount's write access already held, since the truncation happens in here.
	err = open_access_check(&ld->position, acc_mode, flag);
	if (err) {
		if (will_write)
			mnt_drop_write(mnt);
		goto fail;
	}
	f = open_intent_complete(ld, open_flag);
	// Only the hold for the truncation ends here. A file opened for writing took its own in
	// file_open_on_dentry.
	if (will_write)
		mnt_drop_write(mnt);
	walk_root_put(ld);
	return f;
fail:
	open_intent_release(ld);
	path_put(&ld->position);
	walk_root_put(ld);
	return (struct file *)ERR_PTR(err);
}

// Indexed by the walk's access bits: 1 read, 2 write, 3 both.
static const int open_acc_table[4] = {0, ACCESS_READ, ACCESS_WRITE, ACCESS_READ | ACCESS_WRITE};

// The last name of a create-open, looked up under its parent's i_mutex.
static struct dentry *lookup_last_locked(struct lookup_data *ld) ACQUIRE(ld->position.dentry->d_inode->i_mutex)
{
	// The mutex is still held on return, even when the lookup gives an error pointer, so the
	// caller must unlock on each path.
	mutex_lock(&ld->position.dentry->d_inode->i_mutex);
	return lookup_child_checked(ld);
}

// The parent's i_mutex is taken by lookup_last_locked and released on
// every branch of the loop, with the parent changing after each link: the
// analysis cannot follow the parent through ld.position.
static noinline struct file *open_create(int dfd, const char *name, int open_flag, int mode, int acc_mode,
					 int flag)
	// lookup_last_locked returns holding the directory's i_mutex
	NO_THREAD_SAFETY_ANALYSIS
{
	// Zeroed so that walk_root_put finds a null mount if the walk fails before setting a root.
	struct lookup_data ld {};
	struct path path;
	struct inode *dir;
	struct file *f;
	int count = 0;
	int err = walk_path_at(dfd, name, WALK_PARENT, &ld);
	if (err) {
		walk_root_put(&ld);
		return (struct file *)ERR_PTR(err);
	}
	// The last component must be a plain name that ends the string. In "a/b/" a slash follows "b",
	// so the open fails with -EISDIR.
	if (ld.last_kind != LAST_NORMAL || ld.last_name.name[ld.last_name.len]) {
		path_put(&ld.position);
		walk_root_put(&ld);
		return (struct file *)ERR_PTR(-EISDIR);
	}
	f = get_empty_filp();
	if (!f) {
		path_put(&ld.position);
		walk_root_put(&ld);
		return (struct file *)ERR_PTR(-ENFILE);
	}
	// From here a filesystem can open the file itself during the lookup or create, through
	// lookup_instantiate_filp.
	ld.open_intent.intent_file = f;
	ld.open_intent.intent_flags = flag;
	ld.open_intent.intent_mode = mode;
	ld.walk_flags &= ~WALK_PARENT;
	ld.walk_flags |= WALK_CREATE | WALK_OPEN;
	if (open_flag & O_EXCL)
		ld.walk_flags |= WALK_EXCLUSIVE;

	path.dentry = lookup_last_locked(&ld);
	path.mnt = ld.position.mnt;
	for (;;) {
		dir = ld.position.dentry->d_inode;
		if (IS_ERR(path.dentry)) {
			mutex_unlock(&dir->i_mutex);
			err = (int)PTR_ERR(path.dentry);
			goto exit;
		}
		// The lookup found a dentry, but opening the file along the way failed. There is no file
		// left to release, only the references.
		if (IS_ERR(ld.open_intent.intent_file)) {
			mutex_unlock(&dir->i_mutex);
			err = (int)PTR_ERR(ld.open_intent.intent_file);
			dput(path.dentry);
			path_put(&ld.position);
			walk_root_put(&ld);
			return (struct file *)ERR_PTR(err);
		}
		if (!path.dentry->d_inode) {
			struct vfsmount *mnt = ld.position.mnt;
			// Held across both the create and the open, so the mount can't turn read-only between
			// them.
			err = mnt_want_write(mnt);
			if (err) {
				mutex_unlock(&dir->i_mutex);
				dput(path.dentry);
				goto exit;
			}
			// A filesystem with POSIX ACLs gets the mode unmasked. Elsewhere the umask applies
			// here: 0666 under 022 becomes 0644.
			if (!(dir->i_sb->s_flags & MS_POSIXACL))
				mode &= ~(int)current_umask();
			err = vfs_create(dir, path.dentry, mode, &ld);
			mutex_unlock(&dir->i_mutex);
			dput(ld.position.dentry);
			// The new entry replaces its parent as the position, even if the create failed, so the
			// exit path puts the right dentry.
			ld.position.dentry = path.dentry;
			if (!err)
				err = open_access_check(&ld.position, 0, flag & ~O_TRUNC);
			if (err) {
				mnt_drop_write(mnt);
				goto exit;
			}
			f = open_intent_complete(&ld, open_flag);
			mnt_drop_write(mnt);
			walk_root_put(&ld);
			return f;
		}
		// The name exists, so the directory needn't stay locked for what follows.
		mutex_unlock(&dir->i_mutex);
		err = -EEXIST;
		if (open_flag & O_EXCL)
			goto exit_dput;
		err = -ELOOP;
		// With O_NOFOLLOW, a name that something is mounted on is refused just like a symbolic
		// link.
		if (cross_mount_points(&path) && (open_flag & O_NOFOLLOW))
			goto exit_dput;
		err = -ENOENT;
		struct inode *inode = path.dentry->d_inode;
		if (!inode)
			goto exit_dput;
		if (!inode->i_op->follow_link) {
			// The path takes the position's place. Only references that differ are dropped, since
			// path.mnt began as a plain copy of the position's mount.
			if (ld.position.dentry != path.dentry)
				dput(ld.position.dentry);
			if (ld.position.mnt != path.mnt)
				mntput(ld.position.mnt);
			ld.position = path;
			err = -EISDIR;
			if (S_ISDIR(inode->i_mode))
				goto exit;
			return open_finish(&ld, open_flag, acc_mode, flag);
		}
		err = -ELOOP;
		// The last name is a symbolic link and the caller asked not to follow one.
		if (open_flag & O_NOFOLLOW)
			goto exit_dput;
		// The link's text is walked to its parent; its last name comes
		// back in a buffer of its own.
		ld.walk_flags |= WALK_PARENT;
		err = follow_one_link(&path, &ld);
		path_put(&path);
		if (err) {
			open_intent_release(&ld);
			walk_root_put(&ld);
			return (struct file *)ERR_PTR(err);
		}
		ld.walk_flags &= ~WALK_PARENT;
		// The link led straight to an object, which is now the position, so no last name is left
		// to look up.
		if (ld.last_kind == LAST_BOUND)
			return open_finish(&ld, open_flag, acc_mode, flag);
		if (ld.last_kind != LAST_NORMAL) {
			err = -EISDIR;
			goto exit;
		}
		// This buffer belongs to the loop and must be freed on each way out, but not before the
		// lookup below has read the name.
		char *copy = (char *)ld.last_name.name;
		// Up to 32 links are followed this way; the 33rd finds count at 32 and ends in -ELOOP,
		// which also stops links that point at each other.
		if (count == 32) {
			kmem_cache_free(names_cachep, copy);
			err = -ELOOP;
			goto exit;
		}
		path.dentry = lookup_last_locked(&ld);
		path.mnt = ld.position.mnt;
		kmem_cache_free(names_cachep, copy);
		count++;
	}

exit_dput:
	path_put_if_other_mount(&path, &ld);
exit:
	// A failed open during the lookup leaves an error pointer here instead of a file.
	if (!IS_ERR(ld.open_intent.intent_file))
		open_intent_release(&ld);
	path_put(&ld.position);
	walk_root_put(&ld);
	return (struct file *)ERR_PTR(err);
}

struct file *open_path_to_file(int dfd, const char *name, int open_flag, int mode, int acc_mode)
{
	int flag = open_flags_to_walk(open_flag);
	// With no access bits given, they come from the flags. O_TRUNC adds write permission, so
	// O_RDONLY with O_TRUNC still needs the right to write.
	if (!acc_mode) {
		acc_mode = ACCESS_OPEN | open_acc_table[flag & O_ACCMODE];
		if (open_flag & O_TRUNC)
			acc_mode |= ACCESS_WRITE;
	}
	if (open_flag & O_APPEND)
		acc_mode |= ACCESS_APPEND;
	if (open_flag & O_CREAT)
		return open_create(dfd, name, open_flag, mode, acc_mode, flag);

	unsigned int walk = WALK_OPEN;
	if (!(open_flag & O_NOFOLLOW))
		walk |= WALK_FOLLOW;
	if (open_flag & O_DIRECTORY)
		walk |= WALK_DIRECTORY;
	// Allocated before the walk, so that a filesystem can open it during the lookup.
	struct file *f = get_empty_filp();
	if (!f)
		return (struct file *)ERR_PTR(-ENFILE);
	// The walk sets up its own state; only what it leaves alone is set here.
	struct lookup_data ld;
	ld.last_name = {};
	ld.open_intent = {flag, 0, f};
	int err = walk_path_at(dfd, name, walk, &ld);
	// The open made during the lookup failed. The position is held only if the walk itself
	// succeeded, and an error from the walk is returned in preference.
	if (IS_ERR(ld.open_intent.intent_file)) {
		if (!err)
			path_put(&ld.position);
		walk_root_put(&ld);
		return err ? (struct file *)ERR_PTR(err) : ld.open_intent.intent_file;
	}
	if (err) {
		open_intent_release(&ld);
		walk_root_put(&ld);
		return (struct file *)ERR_PTR(err);
	}
	return open_finish(&ld, open_flag, acc_mode, flag);
}

struct file *filp_open(const char *name, int flags, int mode)
{
	return open_path_to_file(AT_FDCWD, name, flags, mode, 0);
}
EXPORT_SYMBOL(filp_open);

long openat_common(int dfd, const char __user *filename, int flags, int mode)
{
	return with_user_name(filename, [&](const char *name) {
		// The number is reserved before the open, so running out of descriptors can't leave a file
		// created or truncated by a call that fails.
		long fd = alloc_fd(0, (u32)flags);
		if (fd < 0)
			return fd;
		struct file *f = open_path_to_file(dfd, name, flags, mode, 0);
		if (IS_ERR(f)) {
			put_unused_fd((u32)fd);
			return PTR_ERR(f);
		}
		// Sent before fd_install: once the descriptor is visible another thread could close it and
		// free the file.
		file_event_notify(f->f_path.dentry, FSN_OPEN, f);
		fd_install((u32)fd, f);
		return fd;
	});
}

long sys_open(const char __user *filename, int flags, int mode)
{
	return openat_common(AT_FDCWD, filename, flags, mode);
}

long sys_openat(int dfd, const char __user *filename, int flags, int mode)
{
	return openat_common(dfd, filename, flags, mode);
}

long sys_creat(const char __user *pathname, int mode)
{
	return sys_open(pathname, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

int filp_close(struct file *file, void *owner_id)
{
	if (!atomic_read(&file->f_count)) {
		printk(KERN_ERR "VFS: Close: file count is 0\n");
		return 0;
	}
	int error = 0;
	if (file->f_op && file->f_op->flush)
		error = file->f_op->flush(file, owner_id);
	// The inode's lock list is what the call tests first: an unlocked
	// file skips the call.
	struct dentry *dentry = file->f_path.dentry;
	if (dentry && dentry->d_inode && dentry->d_inode->i_flock)
		locks_remove_posix(file, owner_id);
	// Drops the descriptor's reference, so the lock removal above has to come first.
	fput(file);
	return error;
}
EXPORT_SYMBOL(filp_close);

long sys_close(unsigned int fd)
{
	// Detached first, so of two threads closing the same number only one gets the file and the
	// other sees -EBADF.
	struct file *file = fd_detach(fd);
	if (!file)
		return -EBADF;
	int r = filp_close(file, current->files);
	// The descriptor is already gone, so the call must not be restarted: the number might by then
	// belong to another file.
	if (r == -ERESTARTSYS || r == -ERESTARTNOINTR || r == -ERESTARTNOHAND || r == -ERESTART_RESTARTBLOCK)
		return -EINTR;
	return r;
}

long sys_vhangup(void)
{
	if (!capable(CAP_SYS_TTY_CONFIG))
		return -EPERM;
	tty_hangup_own_ctty();
	return 0;
}

int nonseekable_open(struct inode *, struct file *file)
{
	// Clears the bits file_open_on_dentry sets before it calls the open method. It returns 0, so
	// an open method can end by returning this call.
	file->f_mode &= ~(FM_LSEEK | FM_PREAD | FM_PWRITE);
	return 0;
}
EXPORT_SYMBOL(nonseekable_open);

int generic_file_open(struct inode *inode, struct file *file)
{
	// Without O_LARGEFILE, a size of 2147483647 bytes still opens and one byte more gives
	// -EOVERFLOW.
	if (!(file->f_flags & O_LARGEFILE) && inode->i_size > 0x7fffffff)
		return -EOVERFLOW;
	return 0;
}
EXPORT_SYMBOL(generic_file_open);

}
