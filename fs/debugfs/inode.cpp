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

// Directories whose children may be owed (below): their operations make
// what is owed first.
static struct dentry *debugfs_owing_lookup(struct inode *dir, struct dentry *dentry, struct lookup_data *ld);
static int debugfs_owing_open(struct inode *inode, struct file *file);
static int debugfs_owing_readdir(struct file *file, void *dirent, dir_fill_t filldir);
static loff_t debugfs_owing_lseek(struct file *file, loff_t offset, int origin);

static constinit const struct inode_operations debugfs_owing_dir_inode_operations = {
	.lookup = debugfs_owing_lookup,
};

static constinit const struct file_operations debugfs_owing_dir_operations = {
	.llseek = debugfs_owing_lseek,
	.read = generic_read_dir,
	.readdir = debugfs_owing_readdir,
	.open = debugfs_owing_open,
	.release = dcache_dir_close,
	.fsync = simple_sync_file,
};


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
	if (S_ISLNK(inode->i_mode) || (S_ISDIR(inode->i_mode) && inode->i_fop == &debugfs_owing_dir_operations)) {
		// An owing directory goes once what it owed is made (removal
		// makes it first).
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

// ino 0: the next number, and the time now.
static struct inode *debugfs_get_inode(struct superblock *sb, int mode, u32 dev, void *data,
				       const struct file_operations *fops, u32 ino = 0,
				       const struct timespec *made = nullptr)
{
	struct inode *inode = ino ? new_inode_numbered(sb, ino) : new_inode(sb);
	if (!inode)
		return nullptr;
	inode->i_mode = (umode_t)mode;
	inode->i_uid = 0;
	inode->i_gid = 0;
	inode->i_atime = inode->i_mtime = inode->i_ctime = made ? *made : current_fs_time(sb);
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
		inode->i_op = fops == &debugfs_owing_dir_operations ? &debugfs_owing_dir_inode_operations
								    : &simple_dir_inode_operations;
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

// ---- directories whose directory-with-file children are owed ----

// A child directory and its file as debugfs_create_dir_with_file makes
// them, owed by its parent until someone looks there: its two numbers
// and its time are taken when it is asked for, its inodes and entries
// made at the look, in the order asked for. One pin is held from the
// start, the file's taken when they are made (it cannot fail then: the
// first keeps the mount).
struct debugfs_owed {
	struct list_head link;
	struct dentry **dir_out, **file_out;
	void *data;
	const struct file_operations *fops;
	struct timespec made;
	u32 ino; // the directory's; the file's follows
	u32 hash;
	umode_t mode;
	u8 name_len;
	char names[]; // the directory's name, then the file's
};

// An owing directory's record, its inode's private data.
struct debugfs_owing {
	struct list_head owed;
	// Of the owed names' hashes, a bit each: wide enough that a
	// directory owing some dozens of names seldom walks its list.
	u64 marks[4];
};

// The hash's low bits alone repeat for names that differ in their last
// characters only ("1:0", "43:0"): higher ones folded in.
static u32 owed_bits(u32 hash) { return hash ^ (hash >> 11); }
static u64 owed_mark(u32 hash) { return 1ull << (owed_bits(hash) & 63); }
static u64 &owed_marks(struct debugfs_owing *owing, u32 hash) { return owing->marks[(owed_bits(hash) >> 6) & 3]; }

static struct debugfs_owing *owing_of(struct inode *dir)
{
	return dir && dir->i_fop == &debugfs_owing_dir_operations ? (struct debugfs_owing *)dir->i_private : nullptr;
}

static void release_pins(int n)
{
	while (n--)
		simple_release_fs(&debugfs_mount, &debugfs_mount_count);
}

// An owed entry made now as it was asked for (parent's mutex held). looked,
// when given, is the unbound entry a look-up made for its name.
static void owed_make(struct dentry *parent, struct debugfs_owed *r, struct dentry *looked)
{
	struct superblock *sb = parent->d_inode->i_sb;
	const char *name = r->names, *file_name = r->names + r->name_len + 1;
	(void)simple_pin_fs(&debug_fs_type, &debugfs_mount, &debugfs_mount_count);
	struct dentry *dir = nullptr, *file = nullptr;
	struct inode *di = debugfs_get_inode(sb, DEBUGFS_DIR_MODE, 0, nullptr, nullptr, r->ino, &r->made);
	if (di && looked) {
		// The look-up's entry, moved to where the entry would have been
		// put among its siblings when it was asked for.
		dir = dget(looked);
		spin_lock(&dcache_lock);
		list_move(&dir->d_u.d_child, &parent->d_subdirs);
		spin_unlock(&dcache_lock);
	} else if (di) {
		dir = d_alloc_name(parent, name);
	}
	if (!dir) {
		if (di)
			iput(di);
		parent->d_inode->i_nlink--;
		release_pins(2);
	} else {
		dir->d_op = &simple_dentry_ops;
		d_instantiate(dir, di);
		d_rehash(dir);
		struct inode *fi = debugfs_get_inode(sb, r->mode, 0, r->data, r->fops, r->ino + 1, &r->made);
		file = fi ? d_alloc_name(dir, file_name) : nullptr;
		if (file) {
			file->d_op = &simple_dentry_ops;
			d_instantiate(file, fi);
			d_rehash(file);
		} else {
			if (fi)
				iput(fi);
			release_pins(1);
		}
	}
	*r->dir_out = dir;
	*r->file_out = file;
}

// Every entry dir owes, made in the order they were asked for (its mutex
// held); whether looked was one of them.
static bool owed_make_all(struct dentry *dir, struct dentry *looked)
{
	struct debugfs_owing *owing = owing_of(dir->d_inode);
	bool found = false;
	if (!owing)
		return false;
	while (!list_empty(&owing->owed)) {
		auto *r = list_first_entry(&owing->owed, struct debugfs_owed, link);
		list_del(&r->link);
		bool is_looked = looked && !found && looked->d_name.len == r->name_len &&
				 !memcmp(looked->d_name.name, r->names, r->name_len);
		owed_make(dir, r, is_looked ? looked : nullptr);
		found |= is_looked;
		kfree(r);
	}
	memset(owing->marks, 0, sizeof(owing->marks));
	return found;
}

static bool owes(struct dentry *dir)
{
	struct debugfs_owing *owing = owing_of(dir->d_inode);
	return owing && !list_empty(&owing->owed);
}

static struct dentry *debugfs_owing_lookup(struct inode *dir, struct dentry *dentry, struct lookup_data *ld)
{
	bool owed = owes(dentry->d_parent);
	if (owed_make_all(dentry->d_parent, dentry))
		return nullptr;
	if (owed) {
		// Looked up before the owed entries were made, it would come
		// after them among its siblings (an entry made in the directory
		// now, say).
		spin_lock(&dcache_lock);
		list_move(&dentry->d_u.d_child, &dentry->d_parent->d_subdirs);
		spin_unlock(&dcache_lock);
	}
	return simple_lookup(dir, dentry, ld);
}

static int debugfs_owing_open(struct inode *inode, struct file *file)
{
	mutex_lock(&inode->i_mutex);
	owed_make_all(file->f_path.dentry, nullptr);
	mutex_unlock(&inode->i_mutex);
	return dcache_dir_open(inode, file);
}

// The directory's mutex is held around a read of it.
static int debugfs_owing_readdir(struct file *file, void *dirent, dir_fill_t filldir)
{
	owed_make_all(file->f_path.dentry, nullptr);
	return dcache_readdir(file, dirent, filldir);
}

static loff_t debugfs_owing_lseek(struct file *file, loff_t offset, int origin)
{
	struct inode *inode = file->f_path.dentry->d_inode;
	mutex_lock(&inode->i_mutex);
	owed_make_all(file->f_path.dentry, nullptr);
	mutex_unlock(&inode->i_mutex);
	return dcache_dir_lseek(file, offset, origin);
}

struct dentry *debugfs_create_owing_dir(const char *name, struct dentry *parent)
{
	auto *owing = (struct debugfs_owing *)kzalloc(sizeof(struct debugfs_owing), GFP_KERNEL);
	if (!owing)
		return debugfs_create_dir(name, parent);
	INIT_LIST_HEAD(&owing->owed);
	struct dentry *dir = debugfs_create_file(name, DEBUGFS_DIR_MODE, parent, owing, &debugfs_owing_dir_operations);
	if (!dir)
		kfree(owing);
	return dir;
}
EXPORT_SYMBOL(debugfs_create_owing_dir);

void debugfs_create_dir_with_file_owed(const char *name, struct dentry *parent, const char *file_name,
				       umode_t mode, void *data, const struct file_operations *fops,
				       struct dentry **dir, struct dentry **file)
{
	*dir = *file = nullptr;
	struct inode *pdir = parent ? parent->d_inode : nullptr;
	struct debugfs_owing *owing = owing_of(pdir);
	size_t len = strlen(name), flen = strlen(file_name);
	if (owing && plain_name(name) && plain_name(file_name) && !S_ISDIR(mode) && !S_ISLNK(mode)) {
		auto *r = (struct debugfs_owed *)kmalloc(sizeof(struct debugfs_owed) + len + flen + 2, GFP_KERNEL);
		if (r && debugfs_pin_parent(parent)) {
			struct hashed_name q = {dentry_name_hash((const unsigned char *)name, (u32)len), (u32)len,
						(const unsigned char *)name};
			mutex_lock(&pdir->i_mutex);
			// Taken the usual way: when someone would hear of the new
			// entries, a name is in the cache (made, or being looked
			// up), or the name is owed already.
			bool usual = fsnotify_file_event_wanted(parent, pdir, FSN_CREATE | FSN_ISDIR);
			if (!usual && (owed_marks(owing, q.hash) & owed_mark(q.hash))) {
				struct debugfs_owed *o;
				list_for_each_entry(o, &owing->owed, link)
					if (o->hash == q.hash && o->name_len == len && !memcmp(o->names, name, len))
						usual = true;
			}
			// Every entry of the parent is among its children: with
			// none (nobody has looked there yet) there is none to find.
			spin_lock(&dcache_lock);
			bool alone = list_empty(&parent->d_subdirs);
			spin_unlock(&dcache_lock);
			struct dentry *found = usual || alone ? nullptr : d_lookup(parent, &q);
			if (found) {
				dput(found);
				usual = true;
			}
			if (!usual) {
				r->dir_out = dir;
				r->file_out = file;
				r->data = data;
				r->fops = fops;
				r->made = current_fs_time(pdir->i_sb);
				r->ino = new_inode_numbers_take(2);
				r->hash = q.hash;
				r->mode = (umode_t)((mode & 07777) | S_IFREG);
				r->name_len = (u8)len;
				memcpy(r->names, name, len + 1);
				memcpy(r->names + len + 1, file_name, flen + 1);
				// The parent counts the directory's ".." from now.
				pdir->i_nlink++;
				owed_marks(owing, q.hash) |= owed_mark(q.hash);
				list_add_tail(&r->link, &owing->owed);
				mutex_unlock(&pdir->i_mutex);
				return;
			}
			mutex_unlock(&pdir->i_mutex);
			release_pins(1);
		}
		kfree(r);
	}
	*dir = debugfs_create_dir_with_file(name, parent, file_name, mode, data, fops, file);
}
EXPORT_SYMBOL(debugfs_create_dir_with_file_owed);

void debugfs_owed_cancel(struct dentry *parent, struct dentry **dir)
{
	struct inode *pdir = parent ? parent->d_inode : nullptr;
	if (!owing_of(pdir))
		return;
	mutex_lock(&pdir->i_mutex);
	struct debugfs_owing *owing = owing_of(pdir);
	struct debugfs_owed *r;
	list_for_each_entry(r, &owing->owed, link) {
		if (r->dir_out == dir) {
			list_del(&r->link);
			pdir->i_nlink--;
			kfree(r);
			mutex_unlock(&pdir->i_mutex);
			release_pins(1);
			return;
		}
	}
	mutex_unlock(&pdir->i_mutex);
}
EXPORT_SYMBOL(debugfs_owed_cancel);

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
	if (owing_of(dentry->d_inode)) {
		mutex_lock(&dentry->d_inode->i_mutex);
		owed_make_all(dentry, nullptr);
		mutex_unlock(&dentry->d_inode->i_mutex);
	}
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
	owed_make_all(cur, nullptr);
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
		if (S_ISDIR(child->d_inode->i_mode) && (owes(child) || next_positive(child, &child->d_subdirs))) {
			mutex_unlock(&cur->d_inode->i_mutex);
			cur = child;
			pos = &cur->d_subdirs;
			mutex_lock(&cur->d_inode->i_mutex);
			owed_make_all(cur, nullptr);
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
