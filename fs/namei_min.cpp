// A plain path walk: names are copied from user space and walked
// component by component through the dentry cache and the directories'
// lookup operations, "." and ".." included, crossing mount
// points both ways. No permission checks, no symbolic links, no
// descriptors other than the working directory.
#include <orvane/namei.h>
#include <orvane/dcache.h>
#include <orvane/fs.h>
#include <orvane/mount.h>
#include <orvane/fs_struct.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/uaccess.h>
#include <orvane/mutex.h>
#include <orvane/err.h>
#include <orvane/errno.h>

extern "C" {

// A struct path owns one reference on its mount and one on its dentry; a copy that must outlive
// its source needs this call, balanced later by path_put.
void path_get(struct path *path)
{
	mntget(path->mnt);
	dget(path->dentry);
}

void path_put(struct path *path)
{
	dput(path->dentry);
	mntput(path->mnt);
}

char *getname(const char __user *filename)
{
	char *buf = (char *)kmem_cache_alloc(names_cachep, GFP_KERNEL);
	if (!buf)
		return (char *)ERR_PTR(-ENOMEM);
	long len = strncpy_from_user(buf, filename, PATH_MAX);
	// A negative length is a failed copy and passes through, and an empty string is -ENOENT. A
	// length of PATH_MAX means no NUL was found, so the longest accepted name has PATH_MAX - 1
	// characters.
	long err = len < 0 ? len : !len ? -ENOENT : len >= PATH_MAX ? -ENAMETOOLONG : 0;
	if (err) {
		kmem_cache_free(names_cachep, buf);
		return (char *)ERR_PTR(err);
	}
	return buf;
}

void putname(const char *name) { kmem_cache_free(names_cachep, (void *)name); }

int follow_up(struct path *path)
{
	spin_lock(&vfsmount_lock);
	struct vfsmount *parent = path->mnt->mnt_parent;
	if (parent == path->mnt) {
		spin_unlock(&vfsmount_lock);
		return 0;
	}
	// The new pair is pinned under vfsmount_lock before the old references go, because path->mnt
	// is what leads to both.
	mntget(parent);
	struct dentry *mountpoint = dget(path->mnt->mnt_mountpoint);
	spin_unlock(&vfsmount_lock);
	dput(path->dentry);
	path->dentry = mountpoint;
	mntput(path->mnt);
	path->mnt = parent;
	return 1;
}

int follow_down(struct path *path)
{
	struct vfsmount *mounted = mount_lookup_child(path);
	if (!mounted)
		return 0;
	dput(path->dentry);
	mntput(path->mnt);
	path->mnt = mounted;
	path->dentry = dget(mounted->mnt_root);
	return 1;
}

static int step(struct path *pos, const struct path *root, const char *name, u32 len)
{
	if (len == 1 && name[0] == '.')
		return 0;
	if (len == 2 && name[0] == '.' && name[1] == '.') {
		for (;;) {
			// Tested before each climb, so ".." at the caller's root stays put. From the root of a
			// mount, follow_up moves to the mountpoint in the parent mount and the loop tests
			// again, as that dentry may itself be the root of a mount.
			if (pos->dentry == root->dentry && pos->mnt == root->mnt)
				return 0;
			if (pos->dentry != pos->mnt->mnt_root) {
				struct dentry *parent = dget(pos->dentry->d_parent);
				dput(pos->dentry);
				pos->dentry = parent;
				break;
			}
			if (!follow_up(pos))
				return 0;
		}
		while (d_mountpoint(pos->dentry) && follow_down(pos))
			;
		return 0;
	}
	struct inode *dir = pos->dentry->d_inode;
	if (!dir || !dir->i_op->lookup)
		return -ENOTDIR;
	struct hashed_name q = {dentry_name_hash((const unsigned char *)name, len), len, (const unsigned char *)name};
	struct dentry *d = d_lookup(pos->dentry, &q);
	if (!d) {
		mutex_lock(&dir->i_mutex);
		// Another walker may have added the name while this one waited for i_mutex, so the cache
		// is asked again before a dentry is allocated.
		d = d_lookup(pos->dentry, &q);
		if (!d) {
			struct dentry *fresh = d_alloc(pos->dentry, &q);
			if (!fresh) {
				mutex_unlock(&dir->i_mutex);
				return -ENOMEM;
			}
			// Null means that fresh is the dentry to use; a returned dentry or error pointer
			// replaces it.
			d = dir->i_op->lookup(dir, fresh, nullptr);
			if (d)
				dput(fresh);
			else
				d = fresh;
		}
		mutex_unlock(&dir->i_mutex);
		if (IS_ERR(d))
			return PTR_ERR(d);
	}
	if (!d->d_inode) {
		dput(d);
		return -ENOENT;
	}
	dput(pos->dentry);
	pos->dentry = d;
	// Mounts can be stacked on one another, so this descends until nothing covers the position.
	while (d_mountpoint(pos->dentry) && follow_down(pos))
		;
	return 0;
}

static int walk(const char *name, unsigned int flags, struct path *out)
{
	struct fs_struct *fs = current->fs;
	// Both paths are copied and referenced under fs->lock, so a concurrent change of root or
	// working directory cannot release them in between.
	read_lock(&fs->lock);
	struct path root = fs->root, pos = *name == '/' ? fs->root : fs->cwd;
	path_get(&root);
	path_get(&pos);
	read_unlock(&fs->lock);
	int err = 0;
	while (!err && *name) {
		// Runs of slashes and a trailing slash yield no component: "/usr//bin/" calls step twice,
		// with "usr" and "bin".
		while (*name == '/')
			name++;
		const char *end = name;
		while (*end && *end != '/')
			end++;
		if (end != name)
			err = step(&pos, &root, name, (u32)(end - name));
		name = end;
	}
	if (!err && (flags & WALK_DIRECTORY) && !pos.dentry->d_inode->i_op->lookup)
		err = -ENOTDIR;
	path_put(&root);
	if (err) {
		path_put(&pos);
		return err;
	}
	*out = pos;
	return 0;
}

int kern_path(const char *name, unsigned int flags, struct path *path)
{
	// Without this test walk would take an empty name for the working directory.
	if (!*name)
		return -ENOENT;
	return walk(name, flags, path);
}

int user_path_at(int dfd, const char __user *name, unsigned int flags, struct path *path)
{
	if (dfd != AT_FDCWD)
		return -EBADF;
	char *tmp = getname(name);
	if (IS_ERR(tmp))
		return PTR_ERR(tmp);
	int err = walk(tmp, flags, path);
	putname(tmp);
	return err;
}

}
