// The first root on the board: in the init thread, after the start-up
// calls, the task's root and working directory are the root of rootfs, and
// names walk through it.
#include <orvane/namei.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/mount.h>
#include <orvane/fs_struct.h>
#include <orvane/sched.h>
#include <orvane/mutex.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/ktest.h>

static int rootfs_root(void)
{
	struct fs_struct *fs = get_current()->fs;
	struct path root = fs->root;
	if (!root.mnt || !root.dentry)
		return -ENOENT;
	printk(KERN_INFO "rootfs_root: root is %s, cwd %s the root\n", root.mnt->mnt_sb->s_type->name,
	       fs->cwd.dentry == root.dentry ? "is" : "is not");
	if (strcmp(root.mnt->mnt_sb->s_type->name, "rootfs") || fs->cwd.dentry != root.dentry)
		return -EINVAL;

	// A directory made on rootfs is found by absolute and relative names,
	// and ".." from it is the root again.
	struct inode *dir = root.dentry->d_inode;
	mutex_lock(&dir->i_mutex);
	struct dentry *d = lookup_one_len("ktest-dir", root.dentry, 9);
	int err = IS_ERR(d) ? (int)PTR_ERR(d) : dir->i_op->mkdir(dir, d, 0755);
	mutex_unlock(&dir->i_mutex);
	if (err)
		return err;
	dput(d);
	struct path found;
	err = kern_path("/ktest-dir", WALK_FOLLOW, &found);
	if (err)
		return err;
	bool same = found.dentry == d;
	path_put(&found);
	err = kern_path("ktest-dir/..", 0, &found);
	if (err)
		return err;
	bool up = found.dentry == root.dentry && found.mnt == root.mnt;
	path_put(&found);
	printk(KERN_INFO "rootfs_root: /ktest-dir %s, its .. %s\n", same ? "found" : "missing",
	       up ? "is the root" : "is elsewhere");
	return same && up ? 0 : -EINVAL;
}
KTEST_LATE(rootfs_root);
