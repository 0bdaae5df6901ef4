// What instances and inode times need of the dentry cache and the mount
// tables before those exist: a root dentry per instance (nothing below it
// is cached), mount records that hold an instance's root, and write
// references on them. The dentry cache and the mount code replace every
// call here.
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/mount.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/errno.h>

extern "C" {

struct dentry *d_alloc_root(struct inode *root_inode)
{
	if (!root_inode)
		return nullptr;
	auto *d = (struct dentry *)kzalloc(sizeof(struct dentry), GFP_KERNEL);
	if (!d)
		return nullptr;
	atomic_set(&d->d_count, 1);
	spin_lock_init(&d->d_lock);
	d->d_iname[0] = '/';
	d->d_name.name = d->d_iname;
	d->d_name.len = 1;
	d->d_parent = d;
	d->d_sb = root_inode->i_sb;
	d->d_flags = DENTRY_UNHASHED;
	INIT_HLIST_NODE(&d->d_hash);
	INIT_LIST_HEAD(&d->d_lru);
	INIT_LIST_HEAD(&d->d_u.d_child);
	INIT_LIST_HEAD(&d->d_subdirs);
	d->d_inode = root_inode;
	spin_lock(&dcache_lock);
	list_add(&d->d_alias, &root_inode->i_dentry);
	spin_unlock(&dcache_lock);
	return d;
}

// Only the root was ever made; the instance's reference on it is the last.
void shrink_dentries_for_umount(struct superblock *sb)
{
	struct dentry *root = sb->s_root;
	if (!root)
		return;
	sb->s_root = nullptr;
	struct inode *inode = root->d_inode;
	spin_lock(&dcache_lock);
	list_del_init(&root->d_alias);
	spin_unlock(&dcache_lock);
	kfree(root);
	iput(inode);
}

// No unused entries are kept, and no entry has children.
void shrink_dcache_sb(struct superblock *sb) {}
void d_genocide(struct dentry *root) {}

struct vfsmount *alloc_vfsmnt(const char *name)
{
	auto *mnt = (struct vfsmount *)kzalloc(sizeof(struct vfsmount), GFP_KERNEL);
	if (!mnt)
		return nullptr;
	if (name) {
		size_t len = strlen(name) + 1;
		auto *copy = (char *)kmalloc(len, GFP_KERNEL);
		if (!copy) {
			kfree(mnt);
			return nullptr;
		}
		memcpy(copy, name, len);
		mnt->mnt_devname = copy;
	}
	atomic_set(&mnt->mnt_count, 1);
	INIT_LIST_HEAD(&mnt->mnt_hash);
	INIT_LIST_HEAD(&mnt->mnt_child);
	INIT_LIST_HEAD(&mnt->mnt_mounts);
	INIT_LIST_HEAD(&mnt->mnt_list);
	INIT_LIST_HEAD(&mnt->mnt_expire);
	INIT_LIST_HEAD(&mnt->mnt_share);
	INIT_LIST_HEAD(&mnt->mnt_slave_list);
	INIT_LIST_HEAD(&mnt->mnt_slave);
	return mnt;
}

void free_vfsmnt(struct vfsmount *mnt)
{
	kfree((void *)mnt->mnt_devname);
	kfree(mnt);
}

int simple_set_mnt(struct vfsmount *mnt, struct superblock *sb)
{
	mnt->mnt_sb = sb;
	mnt->mnt_root = dget(sb->s_root);
	return 0;
}

int __mnt_is_readonly(struct vfsmount *mnt)
{
	return (mnt->mnt_flags & MNTF_READONLY) || (mnt->mnt_sb->s_flags & MS_RDONLY);
}

int mnt_want_write(struct vfsmount *mnt)
{
	if (__mnt_is_readonly(mnt))
		return -EROFS;
	mnt->mnt_writers++;
	return 0;
}

int mnt_want_write_file(struct file *file)
{
	struct inode *inode = file->f_path.dentry->d_inode;
	if (!(file->f_mode & FM_WRITE) || S_ISCHR(inode->i_mode) || S_ISBLK(inode->i_mode) ||
	    S_ISFIFO(inode->i_mode) || S_ISSOCK(inode->i_mode))
		return mnt_want_write(file->f_path.mnt);
	return mnt_clone_write(file->f_path.mnt);
}

}
