// rootfs as an instance with an empty root directory, whose tree lives
// only in the dentry cache.
#include <orvane/ramfs.h>
#include <orvane/libfs.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/errno.h>

extern "C" {

// Registers a file system type whose get_sb passes rootfs_fill_super to get_sb_nodev, which needs
// no backing device; the fill step then gives the superblock its operations, root inode and root
// dentry.
static int rootfs_fill_super(struct superblock *sb, void *, int)
{
	sb->s_op = &simple_super_ops;
	struct inode *root = new_inode(sb);
	if (!root)
		return -ENOMEM;
	root->i_mode = S_IFDIR | 0755;
	root->i_op = &simple_dir_inode_operations;
	root->i_fop = &simple_dir_operations;
	// An empty directory has two links: its name and its own "." entry.
	root->i_nlink = 2;
	sb->s_root = d_alloc_root(root);
	if (!sb->s_root) {
		// No dentry took the inode over, so its reference is dropped here.
		iput(root);
		return -ENOMEM;
	}
	return 0;
}

static int rootfs_get_sb(struct fs_type *type, int flags, const char *, void *data, struct vfsmount *mnt)
{
	return get_sb_nodev(type, flags | SBF_NOUSER, data, rootfs_fill_super, mnt);
}

static struct fs_type rootfs_fs_type = {
	.name = "rootfs",
	.get_sb = rootfs_get_sb,
	.kill_sb = kill_litter_super,
};

int rootfs_boot_init(void) { return register_filesystem(&rootfs_fs_type); }

}
