// The /proc root and the file system "proc": one super block per PID
// namespace, a root that lists the registry first and the processes after
// it, and the fixed part of the tree built at start-up.
#include <orvane/proc_fs.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/mount.h>
#include <orvane/libfs.h>
#include <orvane/stat.h>
#include <orvane/pid.h>
#include <orvane/fork.h>
#include <orvane/sched.h>
#include <orvane/rcupdate.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include "registry.h"

extern "C" {

struct vfsmount *proc_mnt;

int proc_root_readdir(struct file *filp, void *dirent, dir_fill_t filldir)
{
	if (filp->f_pos < FIRST_PROCESS_ENTRY) {
		int ret = proc_entry_readdir(&proc_root, filp, dirent, filldir);
		if (ret <= 0)
			return ret;
		filp->f_pos = FIRST_PROCESS_ENTRY;
	}
	return proc_root_pids_readdir(filp, dirent, filldir);
}

struct dentry *proc_root_lookup(struct inode *dir, struct dentry *dentry, struct lookup_data *ld)
{
	struct dentry *r = proc_dir_lookup(dir, dentry, ld);
	if (!IS_ERR(r))
		return r;
	return proc_root_pid_lookup(dir, dentry);
}

int proc_root_getattr(struct vfsmount *, struct dentry *dentry, struct file_stat *stat)
{
	generic_fillattr(dentry->d_inode, stat);
	stat->nlink = proc_root.nlink + (u32)process_count_get();
	return 0;
}

constinit const struct file_operations proc_root_operations = {
	.read = generic_read_dir,
	.readdir = proc_root_readdir,
};

constinit const struct inode_operations proc_root_inode_operations = {
	.lookup = proc_root_lookup,
	.getattr = proc_root_getattr,
};

// Its own parent; its number is below the dynamic range, so it is never freed.
constinit struct proc_dir_entry proc_root = {
	.ino = 1,
	.name_len = 5,
	.name = "/proc",
	.mode = S_IFDIR | 0555,
	.nlink = 2,
	.inode_ops = &proc_root_inode_operations,
	.file_ops = &proc_root_operations,
	.parent = &proc_root,
	.refcount = ATOMIC_INIT(1),
	.pde_unload_lock = __SPIN_LOCK_UNLOCKED(proc_root.pde_unload_lock),
	.pde_open_list = LIST_HEAD_INIT(proc_root.pde_open_list),
};

static int proc_test_super(struct superblock *sb, void *data) { return sb->s_fs_info == data; }

static int proc_set_super(struct superblock *sb, void *data)
{
	sb->s_fs_info = data;
	return set_anon_super(sb, nullptr);
}

// The super block is returned with s_umount held for writing, a lock of
// a record the analysis cannot name.
int proc_sb_get(struct fs_type *fs_type, int flags, const char *, void *data, struct vfsmount *mnt)
{
	struct pid_ns_record *ns = ((u32)flags & SBF_KERNMOUNT) ? (struct pid_ns_record *)data
								: task_active_pid_ns(current);
	struct superblock *sb = sget(fs_type, proc_test_super, proc_set_super, ns);
	if (IS_ERR(sb))
		return (int)PTR_ERR(sb);

	if (!sb->s_root) {
		sb->s_flags = (u32)flags;
		int err = proc_read_super(sb);
		if (err) {
			deactivate_locked_super(sb);
			return err;
		}
		sb->s_flags |= SBF_ACTIVE;
		ns->proc_mnt = mnt;
	}

	struct proc_inode *ei = PROC_I(sb->s_root->d_inode);
	if (!ei->pid) {
		rcu_read_lock();
		ei->pid = get_pid(find_pid_ns(1, ns));
		rcu_read_unlock();
	}
	simple_set_mnt(mnt, sb);
	return 0;
}

void proc_sb_kill(struct superblock *sb) { kill_anon_super(sb); }

static struct fs_type proc_fs_type = {
	.name = "proc",
	.fs_flags = FST_FIXED_LINKS,
	.get_sb = proc_sb_get,
	.kill_sb = proc_sb_kill,
};

int pid_ns_proc_mount(struct pid_ns_record *ns)
{
	struct vfsmount *mnt = kern_mount_data(&proc_fs_type, ns);
	if (IS_ERR(mnt))
		return (int)PTR_ERR(mnt);
	return 0;
}

void proc_tree_boot_init(void)
{
	proc_inode_cache_init();
	if (register_filesystem(&proc_fs_type))
		return;
	struct vfsmount *mnt = kern_mount_data(&proc_fs_type, &init_pid_ns);
	if (IS_ERR(mnt)) {
		unregister_filesystem(&proc_fs_type);
		return;
	}
	proc_mnt = mnt;

	proc_symlink("mounts", nullptr, "self/mounts");
	proc_create("exiting_bays", 0644, nullptr, &exiting_bays_fops);
	proc_symlink("net", nullptr, "self/net");
	proc_mkdir("sysvipc", nullptr);
	proc_mkdir("fs", nullptr);
	proc_mkdir("driver", nullptr);
	proc_mkdir("fs/nfsd", nullptr);
	proc_tty_tree_init();
	proc_devtree_boot_init();
	proc_mkdir("bus", nullptr);
	proc_sys_boot_init();
}

}
