// Anonymous inodes: epoll instances, event counters, timers and signal
// files are descriptors with no name anywhere. They share one inode of an
// internal pseudo file system that nobody can mount or look into; each
// file gets its own dentry named after the kind of object.
#include <orvane/anon_inodes.h>
#include <orvane/fs.h>
#include <orvane/file.h>
#include <orvane/fdtable.h>
#include <orvane/fcntl.h>
#include <orvane/dcache.h>
#include <orvane/mount.h>
#include <orvane/libfs.h>
#include <orvane/module.h>
#include <orvane/sched.h>
#include <orvane/cred.h>
#include <orvane/time.h>
#include <orvane/atomic.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/init.h>

extern "C" {

struct vfsmount *anon_inode_mnt;
struct inode *anon_inode_inode = (struct inode *)ERR_PTR(-ENODEV);

static int anon_inode_set_page_dirty(struct page *) { return 0; }

static constinit const struct address_space_ops anon_inode_aops = {
	.set_page_dirty = anon_inode_set_page_dirty,
};

// Freed with its last reference: nothing ever looks these names up.
static int anon_inode_dentry_delete(struct dentry *dentry)
{
	dentry->d_flags |= DENTRY_UNHASHED;
	return 1;
}

static constinit const struct dentry_ops anon_inode_dentry_ops = {
	.d_delete = anon_inode_dentry_delete,
};

static constinit const struct file_operations anon_inode_empty_fops = {};

static int anon_inodefs_get_sb(struct fs_type *type, int, const char *, void *, struct vfsmount *mnt)
{
	return get_sb_pseudo(type, "anon_inode:", nullptr, ANON_INODE_FS_MAGIC, mnt);
}

static struct fs_type anon_inode_fs_type = {
	.name = "anon_inodefs",
	.get_sb = anon_inodefs_get_sb,
	.kill_sb = kill_anon_super,
};

struct file *anon_inode_getfile(const char *name, const struct file_operations *fops, void *priv, int flags)
{
	if (IS_ERR(anon_inode_inode))
		return (struct file *)ERR_PTR(-ENODEV);
	if (fops->owner && !try_module_get(fops->owner))
		return (struct file *)ERR_PTR(-ENOENT);
	struct hashed_name qname = {0, (u32)strlen(name), (const unsigned char *)name};
	struct dentry *dentry = d_alloc(anon_inode_mnt->mnt_root, &qname);
	if (!dentry) {
		module_put(fops->owner);
		return (struct file *)ERR_PTR(-ENOMEM);
	}
	atomic_inc(&anon_inode_inode->i_count);
	dentry->d_op = &anon_inode_dentry_ops;
	// Counts as hashed so that only the delete operation ends it and its
	// path carries no deleted mark.
	dentry->d_flags &= ~DENTRY_UNHASHED;
	d_instantiate(dentry, anon_inode_inode);

	struct file *file = alloc_file(mntget(anon_inode_mnt), dentry, FM_READ | FM_WRITE, fops);
	if (!file) {
		dput(dentry);
		mntput(anon_inode_mnt);
		module_put(fops->owner);
		return (struct file *)ERR_PTR(-ENFILE);
	}
	file->f_mapping = anon_inode_inode->i_mapping;
	file->f_pos = 0;
	file->f_flags = O_RDWR | (flags & O_NONBLOCK);
	file->f_version = 0;
	file->private_data = priv;
	return file;
}
EXPORT_SYMBOL(anon_inode_getfile);

int anon_inode_getfd(const char *name, const struct file_operations *fops, void *priv, int flags)
{
	int fd = alloc_fd(0, flags & O_CLOEXEC);
	if (fd < 0)
		return fd;
	struct file *file = anon_inode_getfile(name, fops, priv, flags);
	if (IS_ERR(file)) {
		put_unused_fd((u32)fd);
		return (int)PTR_ERR(file);
	}
	fd_install((u32)fd, file);
	return fd;
}
EXPORT_SYMBOL(anon_inode_getfd);

static struct inode *anon_inode_make(void)
{
	struct inode *inode = new_inode(anon_inode_mnt->mnt_sb);
	if (!inode)
		return (struct inode *)ERR_PTR(-ENOMEM);
	inode->i_fop = &anon_inode_empty_fops;
	inode->i_mapping->a_ops = &anon_inode_aops;
	// Dirty from birth, so it never goes on a writeback list.
	inode->i_state = IST_DIRTY;
	inode->i_mode = S_IRUSR | S_IWUSR;
	const struct cred *cred = current->cred;
	inode->i_uid = cred ? cred->fsuid : 0;
	inode->i_gid = cred ? cred->fsgid : 0;
	inode->i_atime = inode->i_mtime = inode->i_ctime = current_fs_time(inode->i_sb);
	return inode;
}

int anon_inode_boot_init(void)
{
	if (anon_inode_mnt)
		return 0;
	int err = register_filesystem(&anon_inode_fs_type);
	if (err)
		goto failed;
	anon_inode_mnt = kern_mount_data(&anon_inode_fs_type, nullptr);
	if (IS_ERR(anon_inode_mnt)) {
		err = (int)PTR_ERR(anon_inode_mnt);
		anon_inode_mnt = nullptr;
		goto unregister;
	}
	anon_inode_inode = anon_inode_make();
	if (IS_ERR(anon_inode_inode)) {
		err = (int)PTR_ERR(anon_inode_inode);
		mntput(anon_inode_mnt);
		anon_inode_mnt = nullptr;
		goto unregister;
	}
	return 0;
unregister:
	unregister_filesystem(&anon_inode_fs_type);
failed:
	panic(KERN_ERR "anon_inode_init() failed (%d)\n", err);
}
fs_initcall(anon_inode_boot_init);

}
