// The sysfs filesystem type: one instance per pair of namespace tags of
// the mounting task, the internal mount made at boot, and the clearing of
// a namespace that goes away.
#include <orvane/sysfs.h>
#include <orvane/kobject.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/mount.h>
#include <orvane/libfs.h>
#include <orvane/pagemap.h>
#include <orvane/backing-dev.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/printk.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include "sysfs.h"

#define SYSFS_MAGIC 0x62656572

extern "C" {

struct superblock *sysfs_sb;
// The internal mount made by sysfs_boot_init; null again if that mount fails.
struct vfsmount *sysfs_mount;

// Drops the inode's page cache and its node.
static void sysfs_delete_inode(struct inode *inode)
{
	auto *sd = sysfs_inode_node(inode);
	truncate_inode_pages(&inode->i_data, 0);
	clear_inode(inode);
	sysfs_put(sd);
}

// generic_delete_inode drops an inode as soon as its last user is gone, so its count on the node
// is not held by an idle inode cache.
static const struct sb_operations sysfs_ops = {
	.drop_inode = generic_delete_inode,
	.delete_inode = sysfs_delete_inode,
	.statfs = simple_statfs,
};

static int sysfs_fill_super(struct superblock *sb, void *, int)
{
	sb->s_blocksize = 4096;
	sb->s_blocksize_bits = 12;
	sb->s_magic = SYSFS_MAGIC;
	sb->s_op = &sysfs_ops;
	sb->s_time_gran = 1;
	sysfs_sb = sb;

	struct inode *inode;
	{
		// sysfs_node_inode may have to fill in a new inode, which needs the mutex.
		mutex_guard guard(&sysfs_mutex);
		inode = sysfs_node_inode(sb, &sysfs_root);
	}
	if (!inode) {
		printk(KERN_DEBUG "sysfs: could not get root inode\n");
		return -ENOMEM;
	}
	struct dentry *root = d_alloc_root(inode);
	if (!root) {
		printk(KERN_DEBUG "%s: could not get root dentry!\n", "sysfs_fill_super");
		// d_alloc_root took nothing over when it failed, so the inode is still ours to release.
		iput(inode);
		return -ENOMEM;
	}
	// The root node is static: its dentry holds no count on it.
	root->d_fsdata = &sysfs_root;
	sb->s_root = root;
	return 0;
}

// An instance is shared only if both tags match; a difference in either one gives the mounting
// task an instance of its own.
static int sysfs_test_super(struct superblock *sb, void *data)
{
	auto *sb_info = (struct sysfs_mount_tags *)sb->s_fs_info;
	auto *info = (struct sysfs_mount_tags *)data;
	return sb_info->ns[0] == info->ns[0] && sb_info->ns[1] == info->ns[1];
}

static int sysfs_set_super(struct superblock *sb, void *data)
{
	int error = set_anon_super(sb, data);
	// From here the superblock owns the tags, and sysfs_kill_sb frees them. On failure they stay
	// with sysfs_mount_super.
	if (!error)
		sb->s_fs_info = data;
	return error;
}

int sysfs_mount_super(struct fs_type *fs_type, int flags, const char *, void *data, struct vfsmount *mnt)
{
	auto *info = (struct sysfs_mount_tags *)kzalloc(sizeof(struct sysfs_mount_tags), GFP_KERNEL);
	if (!info)
		return -ENOMEM;
	for (int type = 0; type < 2; type++)
		info->ns[type] = kobject_namespace_current(type);
	struct superblock *sb = sget(fs_type, sysfs_test_super, sysfs_set_super, info);
	// Frees the tags unless a new superblock took them: an existing instance has its own record.
	// The error test comes first because an error pointer cannot be read through.
	if (IS_ERR(sb) || sb->s_fs_info != info)
		kfree(info);
	if (IS_ERR(sb))
		return (int)PTR_ERR(sb);
	// No root yet means the superblock is new; a shared one is already filled.
	if (!sb->s_root) {
		sb->s_flags = (u32)flags;
		int error = sysfs_fill_super(sb, data, (flags & MS_SILENT) ? 1 : 0);
		if (error) {
			// This ends in sysfs_kill_sb, which frees the tags, so they are not freed here as
			// well.
			deactivate_locked_super(sb);
			return error;
		}
		sb->s_flags |= SBF_ACTIVE;
	}
	simple_set_mnt(mnt, sb);
	return 0;
}

static void sysfs_kill_sb(struct superblock *sb) RELEASE(sb->s_umount)
{
	// Fetched before the superblock goes and freed after, since sysfs_test_super and
	// sysfs_namespace_forget can read the tags while the instance is still listed.
	auto *info = (struct sysfs_mount_tags *)sb->s_fs_info;
	kill_anon_super(sb);
	kfree(info);
}

static struct fs_type sysfs_fs_type = {
	.name = "sysfs",
	.fs_flags = 0,
	.get_sb = sysfs_mount_super,
	.kill_sb = sysfs_kill_sb,
	.owner = nullptr,
	.next = nullptr,
	.fs_supers = LIST_HEAD_INIT(sysfs_fs_type.fs_supers),
};

// Clears the tag so that a later namespace reusing the same address is not matched to an old
// instance by sysfs_test_super.
void sysfs_namespace_forget(int type, const void *ns)
{
	if (type < 0 || type >= 2)
		return;
	mutex_guard guard(&sysfs_mutex);
	// Keeps the instance list steady. The mutex is taken first, as it may sleep and a spinlock
	// holder may not.
	spin_guard sb_guard(&sb_lock);
	struct superblock *sb;
	list_for_each_entry(sb, &sysfs_fs_type.fs_supers, s_instances) {
		auto *info = (struct sysfs_mount_tags *)sb->s_fs_info;
		// Instances on their way down (the active bias gone) are left alone.
		if (sb->s_count < S_BIAS || !info)
			continue;
		if (info->ns[type] == ns)
			info->ns[type] = nullptr;
	}
}

// Sets up the node cache, the backing device, the type and the mount in that order, as mounting
// needs all the others. A failure undoes the finished steps in reverse.
int sysfs_boot_init(void)
{
	sysfs_dir_cachep = kmem_cache_create("sysfs_dir_cache", sizeof(struct sysfs_node), 0, 0, nullptr);
	if (!sysfs_dir_cachep)
		return -ENOMEM;
	int err = bdi_init(&sysfs_backing_dev_info);
	if (err)
		goto out_cache;
	err = register_filesystem(&sysfs_fs_type);
	if (err)
		goto out_bdi;
	sysfs_mount = kern_mount_data(&sysfs_fs_type, nullptr);
	if (IS_ERR(sysfs_mount)) {
		printk(KERN_ERR "sysfs: could not mount!\n");
		err = (int)PTR_ERR(sysfs_mount);
		// Callers can then test for null and never meet an error pointer.
		sysfs_mount = nullptr;
		unregister_filesystem(&sysfs_fs_type);
		goto out_bdi;
	}
	return 0;
// Falls through, so the cache goes too.
out_bdi:
	bdi_destroy(&sysfs_backing_dev_info);
out_cache:
	kmem_cache_destroy(sysfs_dir_cachep);
	sysfs_dir_cachep = nullptr;
	return err;
}

}
