// debugfs: one memory-only instance whose entries kernel code makes and
// removes by hand. An internal mount, pinned once per live entry, keeps
// the instance alive; user space may mount the same instance anywhere.
#include <orvane/debugfs.h>
#include <orvane/libfs.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/mount.h>
#include <orvane/namei.h>
#include <orvane/symlink.h>
#include <orvane/fsnotify.h>
#include <orvane/kobject.h>
#include <orvane/mutex.h>
#include <orvane/spinlock.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/time.h>
#include <orvane/init.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include "internal.h"

extern "C" {

static struct vfsmount *debugfs_mount;
static int debugfs_mount_count;
static bool debugfs_registered;
static struct kobject *debug_kobj;

// A kmalloc'd copy of a text, or null.
static char *copy_text(const char *text)
{
	size_t len = strlen(text) + 1;
	auto *copy = (char *)kmalloc(len, GFP_KERNEL);
	if (copy)
		memcpy(copy, text, len);
	return copy;
}

// ---- links: the target text is the inode's private copy ----

static void *debugfs_follow_link(struct dentry *dentry, struct lookup_data *ld)
{
	ld->link_texts[ld->link_depth] = (char *)dentry->d_inode->i_private;
	return nullptr;
}

static const struct inode_operations debugfs_link_operations = {
	.readlink = generic_readlink,
	.follow_link = debugfs_follow_link,
};

// The target copy goes with the inode, once no walk can be reading it.
static void debugfs_clear_inode(struct inode *inode)
{
	if (S_ISLNK(inode->i_mode)) {
		kfree(inode->i_private);
		inode->i_private = nullptr;
	}
}

static const struct sb_operations debugfs_super_operations = {
	.drop_inode = generic_delete_inode,
	.statfs = simple_statfs,
	.clear_inode = debugfs_clear_inode,
};

// ---- the file-system type ----

static int debug_fill_super(struct superblock *sb, void *, int)
{
	static const struct tree_entry debug_files[] = {{""}};
	int err = simple_fill_super(sb, DEBUGFS_MAGIC, debug_files);
	if (!err)
		sb->s_op = &debugfs_super_operations;
	return err;
}

static int debug_get_sb(struct fs_type *type, int flags, const char *, void *data, struct vfsmount *mnt)
{
	return get_sb_single(type, flags, data, debug_fill_super, mnt);
}

static struct fs_type debug_fs_type = {
	.name = "debugfs",
	.get_sb = debug_get_sb,
	.kill_sb = kill_litter_super,
};

// ---- making entries ----

static struct inode *debugfs_get_inode(struct superblock *sb, int mode, u32 dev, void *data,
				       const struct file_operations *fops)
{
	struct inode *inode = new_inode(sb);
	if (!inode)
		return nullptr;
	inode->i_mode = (umode_t)mode;
	inode->i_uid = 0;
	inode->i_gid = 0;
	inode->i_atime = inode->i_mtime = inode->i_ctime = current_fs_time(sb);
	switch (mode & S_IFMT) {
	case S_IFREG:
		inode->i_fop = fops ? fops : &debugfs_file_operations;
		inode->i_private = data;
		break;
	case S_IFLNK:
		inode->i_op = &debugfs_link_operations;
		inode->i_fop = fops;
		inode->i_private = data;
		break;
	case S_IFDIR:
		inode->i_op = &simple_dir_inode_operations;
		inode->i_fop = fops ? fops : &simple_dir_operations;
		inode->i_private = data;
		// "." and the entry in the parent.
		inode->i_nlink++;
		break;
	default:
		init_special_inode(inode, mode, dev);
		break;
	}
	return inode;
}

// With lock_new the new inode's mutex is taken before it is bound, so a
// walk into a new directory waits until the caller has filled it; the
// caller releases it with debugfs_unlock_made.
static int debugfs_mknod(struct inode *dir, struct dentry *dentry, int mode, u32 dev, void *data,
			 const struct file_operations *fops, bool lock_new = false)
	// Returns holding that mutex on request, which the analysis cannot follow.
	NO_THREAD_SAFETY_ANALYSIS
{
	if (dentry->d_inode)
		return -EEXIST;
	struct inode *inode = debugfs_get_inode(dir->i_sb, mode, dev, data, fops);
	if (!inode)
		return -EPERM;
	if (lock_new)
		mutex_lock(&inode->i_mutex);
	d_instantiate(dentry, inode);
	// The entry's own reference: it stays until removed.
	dget(dentry);
	return 0;
}

// Releases the mutex debugfs_mknod took on request, out of the analysis's
// sight as its taking was.
static void debugfs_unlock_made(struct inode *inode) NO_THREAD_SAFETY_ANALYSIS { mutex_unlock(&inode->i_mutex); }

static void notify_create(struct inode *dir, struct dentry *dentry, u32 mask)
{
	const char *name = (const char *)dentry->d_name.name;
	inotify_inode_queue_event(dir, mask, 0, name, dentry->d_inode);
	fsnotify(dir, mask, dentry->d_inode, FSN_DATA_INODE, name, 0);
}

static int debugfs_mkdir(struct inode *dir, struct dentry *dentry, int mode, void *data,
			 const struct file_operations *fops, bool lock_new = false)
{
	mode = (mode & (S_IRWXU | S_IRWXG | S_IRWXO | S_ISVTX)) | S_IFDIR;
	int res = debugfs_mknod(dir, dentry, mode, 0, data, fops, lock_new);
	if (!res) {
		dir->i_nlink++;
		notify_create(dir, dentry, FSN_CREATE | FSN_ISDIR);
	}
	return res;
}

static int debugfs_link(struct inode *dir, struct dentry *dentry, int mode, void *data,
			const struct file_operations *fops)
{
	mode = (mode & 07777) | S_IFLNK;
	return debugfs_mknod(dir, dentry, mode, 0, data, fops);
}

static int debugfs_create(struct inode *dir, struct dentry *dentry, int mode, void *data,
			  const struct file_operations *fops)
{
	mode = (mode & 07777) | S_IFREG;
	int res = debugfs_mknod(dir, dentry, mode, 0, data, fops);
	if (!res)
		notify_create(dir, dentry, FSN_CREATE);
	return res;
}

// The file system pinned for a new entry, and the entry's parent (the
// root when none is given); nullptr when it cannot be mounted.
static struct dentry *debugfs_pin_parent(struct dentry *parent)
{
	if (simple_pin_fs(&debug_fs_type, &debugfs_mount, &debugfs_mount_count))
		return nullptr;
	return parent ? parent : debugfs_mount->mnt_sb->s_root;
}

// The steps every maker shares: the file system pinned, the parent locked,
// the name looked up and make(dir, dentry) run on it; the pin goes again
// when make fails.
extern "C++" {
template <typename Make>
static struct dentry *debugfs_make_entry(const char *name, struct dentry *parent, Make make)
{
	parent = debugfs_pin_parent(parent);
	if (!parent)
		return nullptr;

	struct inode *dir = parent->d_inode;
	struct dentry *dentry;
	int error;
	mutex_lock(&dir->i_mutex);
	dentry = lookup_one_len(name, parent, (int)strlen(name));
	if (IS_ERR(dentry)) {
		error = (int)PTR_ERR(dentry);
	} else {
		error = make(dir, dentry);
		// The entry keeps its own reference when it was made.
		dput(dentry);
	}
	mutex_unlock(&dir->i_mutex);
	if (error) {
		simple_release_fs(&debugfs_mount, &debugfs_mount_count);
		return nullptr;
	}
	return dentry;
}
}

struct dentry *debugfs_create_file(const char *name, umode_t mode, struct dentry *parent, void *data,
				   const struct file_operations *fops)
{
	return debugfs_make_entry(name, parent, [&](struct inode *dir, struct dentry *dentry) {
		switch (mode & S_IFMT) {
		case S_IFDIR:
			return debugfs_mkdir(dir, dentry, (int)mode, data, fops);
		case S_IFLNK:
			return debugfs_link(dir, dentry, (int)mode, data, fops);
		default:
			return debugfs_create(dir, dentry, (int)mode, data, fops);
		}
	});
}
EXPORT_SYMBOL(debugfs_create_file);

#define DEBUGFS_DIR_MODE (S_IFDIR | S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH)

struct dentry *debugfs_create_dir(const char *name, struct dentry *parent)
{
	return debugfs_create_file(name, DEBUGFS_DIR_MODE, parent, nullptr, nullptr);
}
EXPORT_SYMBOL(debugfs_create_dir);

// A name a look-up would take as it is: one component, not too long.
static bool plain_name(const char *name)
{
	size_t len = strlen(name);
	return len && len <= SIMPLE_NAME_MAX && !strchr(name, '/');
}

// The file of a directory whose mutex the caller took before the
// directory could be seen: no one can have looked the name up, so the
// entry is made as the look-up's miss would make it, without the search.
static struct dentry *fresh_file(struct dentry *dir, const char *name, umode_t mode, void *data,
				 const struct file_operations *fops)
{
	struct dentry *dentry = d_alloc_name(dir, name);
	if (!dentry)
		return nullptr;
	dentry->d_op = &simple_dentry_ops;
	d_rehash(dentry);
	int error = debugfs_create(dir->d_inode, dentry, (int)mode, data, fops);
	dput(dentry);
	return error ? nullptr : dentry;
}

struct dentry *debugfs_create_dir_with_file(const char *name, struct dentry *parent, const char *file_name,
					    umode_t mode, void *data, const struct file_operations *fops,
					    struct dentry **file)
{
	*file = nullptr;
	if (!plain_name(file_name) || S_ISDIR(mode) || S_ISLNK(mode)) {
		struct dentry *dir = debugfs_create_dir(name, parent);
		if (dir)
			*file = debugfs_create_file(file_name, mode, dir, data, fops);
		return dir;
	}
	return debugfs_make_entry(name, parent, [&](struct inode *pdir, struct dentry *dentry) {
		// The directory comes locked: a walk into it waits for its file.
		int error = debugfs_mkdir(pdir, dentry, DEBUGFS_DIR_MODE, nullptr, nullptr, true);
		if (!error) {
			if (!simple_pin_fs(&debug_fs_type, &debugfs_mount, &debugfs_mount_count)) {
				*file = fresh_file(dentry, file_name, mode, data, fops);
				if (!*file)
					simple_release_fs(&debugfs_mount, &debugfs_mount_count);
			}
			debugfs_unlock_made(dentry->d_inode);
		}
		return error;
	});
}
EXPORT_SYMBOL(debugfs_create_dir_with_file);

struct dentry *debugfs_create_symlink(const char *name, struct dentry *parent, const char *target)
{
	char *link = copy_text(target);
	if (!link)
		return nullptr;
	struct dentry *result = debugfs_create_file(name, S_IFLNK | 0777, parent, link, nullptr);
	if (!result)
		kfree(link);
	return result;
}
EXPORT_SYMBOL(debugfs_create_symlink);

// ---- removing entries ----

// An entry that is still in the tree: bound to an inode and hashed.
static bool debugfs_positive(struct dentry *dentry)
{
	return dentry->d_inode && !(dentry->d_flags & DENTRY_UNHASHED);
}

// Removes one entry of parent, whose mutex the caller holds: 0 when it
// went, else why not (a directory with entries stays).
static int remove_one(struct dentry *dentry, struct dentry *parent)
{
	if (!debugfs_positive(dentry))
		return -ENOENT;
	return simple_remove(parent->d_inode, dentry);
}

// The first entry still in the tree after pos in dir's children, or null.
static struct dentry *next_positive(struct dentry *dir, struct list_head *pos)
{
	struct dentry *found = nullptr;
	spin_lock(&dcache_lock);
	for (struct list_head *p = pos->next; p != &dir->d_subdirs; p = p->next) {
		struct dentry *child = list_entry(p, struct dentry, d_u.d_child);
		if (debugfs_positive(child)) {
			found = child;
			break;
		}
	}
	spin_unlock(&dcache_lock);
	return found;
}

// Whether the parent is usable: present and bound to an inode.
static bool removable(struct dentry *dentry)
{
	struct dentry *parent = dentry->d_parent;
	return parent && parent->d_inode;
}

void debugfs_remove(struct dentry *dentry)
{
	if (!dentry || !removable(dentry))
		return;
	struct dentry *parent = dentry->d_parent;
	mutex_lock(&parent->d_inode->i_mutex);
	int ret = remove_one(dentry, parent);
	mutex_unlock(&parent->d_inode->i_mutex);
	if (!ret)
		simple_release_fs(&debugfs_mount, &debugfs_mount_count);
}
EXPORT_SYMBOL(debugfs_remove);

// Depth first, one directory's mutex at a time. pos is where the scan of
// the current directory resumes: every entry still in the tree before it
// refused to go, so a failing entry is passed over rather than retried
// for ever, and one that went is found gone whatever its reference count.
void debugfs_remove_recursive(struct dentry *dentry)
{
	if (!dentry || !removable(dentry))
		return;
	struct dentry *cur = dentry;
	struct list_head *pos = &cur->d_subdirs;
	mutex_lock(&cur->d_inode->i_mutex);
	for (;;) {
		struct dentry *child = next_positive(cur, pos);
		if (!child) {
			mutex_unlock(&cur->d_inode->i_mutex);
			if (cur == dentry)
				break;
			struct dentry *done = cur;
			cur = cur->d_parent;
			mutex_lock(&cur->d_inode->i_mutex);
			if (!remove_one(done, cur)) {
				simple_release_fs(&debugfs_mount, &debugfs_mount_count);
				// Entries passed over before it are tried again.
				pos = &cur->d_subdirs;
			} else {
				pos = &done->d_u.d_child;
			}
			continue;
		}
		if (S_ISDIR(child->d_inode->i_mode) && next_positive(child, &child->d_subdirs)) {
			mutex_unlock(&cur->d_inode->i_mutex);
			cur = child;
			pos = &cur->d_subdirs;
			mutex_lock(&cur->d_inode->i_mutex);
			continue;
		}
		if (!remove_one(child, cur))
			simple_release_fs(&debugfs_mount, &debugfs_mount_count);
		else
			pos = &child->d_u.d_child;
	}
	struct dentry *parent = dentry->d_parent;
	mutex_lock(&parent->d_inode->i_mutex);
	int ret = remove_one(dentry, parent);
	mutex_unlock(&parent->d_inode->i_mutex);
	if (!ret)
		simple_release_fs(&debugfs_mount, &debugfs_mount_count);
}
EXPORT_SYMBOL(debugfs_remove_recursive);

// ---- renaming ----

static void notify_move(struct inode *old_dir, struct inode *new_dir, const char *old_name, struct dentry *moved)
{
	struct inode *source = moved->d_inode;
	const char *new_name = (const char *)moved->d_name.name;
	u32 isdir = S_ISDIR(source->i_mode) ? FSN_ISDIR : 0;
	u32 fs_cookie = fsnotify_get_cookie();
	u32 in_cookie = inotify_get_cookie();

	inotify_inode_queue_event(old_dir, FSN_MOVED_FROM | isdir, in_cookie, old_name, source);
	inotify_inode_queue_event(new_dir, FSN_MOVED_TO | isdir, in_cookie, new_name, source);
	fsnotify(old_dir, FSN_MOVED_FROM | isdir, old_dir, FSN_DATA_INODE, old_name, fs_cookie);
	fsnotify(new_dir, FSN_MOVED_TO | isdir, source, FSN_DATA_INODE, new_name, fs_cookie);
	inotify_inode_queue_event(source, FSN_MOVE_SELF, 0, nullptr, nullptr);
	fsnotify(source, FSN_MOVE_SELF, source, FSN_DATA_INODE, nullptr, 0);
}

struct dentry *debugfs_rename(struct dentry *old_dir, struct dentry *dentry, struct dentry *new_dir,
			      const char *new_name)
{
	// The rename locks are the directories' inode mutexes.
	if (!old_dir || !new_dir || !dentry || !new_name || !old_dir->d_inode || !new_dir->d_inode)
		return nullptr;
	struct dentry *trap = lock_rename(new_dir, old_dir);
	struct dentry *new_dentry = nullptr;
	char *old_name = copy_text((const char *)dentry->d_name.name);
	if (!old_name)
		goto fail;
	if (!dentry->d_inode || dentry == trap || d_mountpoint(dentry) || dentry->d_parent != old_dir)
		goto fail;
	new_dentry = lookup_one_len(new_name, new_dir, (int)strlen(new_name));
	if (IS_ERR(new_dentry)) {
		new_dentry = nullptr;
		goto fail;
	}
	if (new_dentry == trap || new_dentry->d_inode)
		goto fail;
	if (simple_rename(old_dir->d_inode, dentry, new_dir->d_inode, new_dentry))
		goto fail;
	d_move(dentry, new_dentry);
	notify_move(old_dir->d_inode, new_dir->d_inode, old_name, dentry);
	kfree(old_name);
	dput(new_dentry);
	unlock_rename(new_dir, old_dir);
	return dentry;
fail:
	kfree(old_name);
	if (new_dentry)
		dput(new_dentry);
	unlock_rename(new_dir, old_dir);
	return nullptr;
}
EXPORT_SYMBOL(debugfs_rename);

bool debugfs_initialized(void)
{
	return debugfs_registered;
}
EXPORT_SYMBOL(debugfs_initialized);

int debugfs_boot_init(void)
{
	debug_kobj = kobject_create_and_add("debug", kernel_kobj);
	if (!debug_kobj)
		return -EINVAL;
	int err = register_filesystem(&debug_fs_type);
	if (err) {
		kobject_put(debug_kobj);
		debug_kobj = nullptr;
		return err;
	}
	debugfs_registered = true;
	return 0;
}
core_initcall(debugfs_boot_init);

void debugfs_exit(void)
{
	debugfs_registered = false;
	if (debugfs_mount)
		simple_release_fs(&debugfs_mount, &debugfs_mount_count);
	unregister_filesystem(&debug_fs_type);
	kobject_put(debug_kobj);
	debug_kobj = nullptr;
}

}
