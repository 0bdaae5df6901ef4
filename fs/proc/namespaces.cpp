// /proc/<pid>/ns: one file per namespace kind, whose inode holds a
// reference on the namespace it names (the files themselves: ns_file.cpp).
#include "pid_internal.h"
#include <orvane/proc_ns.h>
#include <orvane/mnt_namespace.h>
#include <orvane/ptrace.h>
#include <orvane/dcache.h>
#include <orvane/stat.h>
#include <orvane/libfs.h>
#include <orvane/rcupdate.h>
#include <orvane/string.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/abi/dirent.h>

namespace {

// In listing order.
const struct ns_file_ops *const ns_entries[] = {
	&netns_operations,
	&mnt_ns_ops,
};
constexpr unsigned int ns_entry_count = sizeof(ns_entries) / sizeof(ns_entries[0]);

int proc_ns_instantiate(struct inode *dir, struct dentry *dentry, struct task_struct *task, const void *ptr)
{
	auto *ops = (const struct ns_file_ops *)ptr;
	rcu_read_lock();
	bool has_set = rcu_dereference(task->namespaces) != nullptr;
	rcu_read_unlock();
	if (!has_set)
		return -ENOENT;
	struct inode *inode = proc_task_inode_make(dir->i_sb, task);
	if (!inode)
		return -ENOENT;
	struct proc_inode *ei = PROC_I(inode);
	inode->i_mode = S_IFREG | S_IRUSR;
	inode->i_fop = &ns_file_fops;
	ei->ns_ops = ops;
	ei->ns = ops->get(task);
	if (!ei->ns) {
		iput(inode);
		return -ENOENT;
	}
	proc_pid_dentry_ops_set(dentry, &proc_pid_dentry_ops);
	d_instantiate(dentry, inode);
	d_rehash(dentry);
	return proc_pid_revalidate(dentry, nullptr) ? 0 : -ENOENT;
}

struct dentry *proc_ns_dir_lookup(struct inode *dir, struct dentry *dentry, struct lookup_data *)
{
	struct task_struct *task = proc_inode_task(dir);
	if (!task)
		return (struct dentry *)ERR_PTR(-ENOENT);
	// A name of no kind is refused like a kind the caller may not see.
	int error = -EPERM;
	if (ptrace_access_allowed(task, PTRACE_MODE_READ)) {
		for (const struct ns_file_ops *ops : ns_entries) {
			if (ops->name_len == dentry->d_name.len && !memcmp(dentry->d_name.name, ops->name, ops->name_len)) {
				error = proc_ns_instantiate(dir, dentry, task, ops);
				break;
			}
		}
	}
	put_task_struct(task);
	return (struct dentry *)ERR_PTR(error);
}

int proc_ns_dir_readdir(struct file *filp, void *dirent, dir_fill_t filldir)
{
	struct dentry *dentry = filp->f_path.dentry;
	struct inode *inode = dentry->d_inode;
	struct task_struct *task = proc_inode_task(inode);
	if (!task)
		return -ENOENT;
	int ret = -EPERM;
	if (!ptrace_access_allowed(task, PTRACE_MODE_READ))
		goto out;
	ret = 0;
	if (filp->f_pos == 0) {
		if (filldir(dirent, ".", 1, 0, inode->i_ino, DT_DIR) < 0)
			goto out;
		filp->f_pos++;
	}
	if (filp->f_pos == 1) {
		spin_lock(&dcache_lock);
		u64 parent = dentry->d_parent->d_inode->i_ino;
		spin_unlock(&dcache_lock);
		if (filldir(dirent, "..", 2, 1, parent, DT_DIR) < 0)
			goto out;
		filp->f_pos++;
	}
	for (loff_t i = filp->f_pos - 2; i >= 0 && i < (loff_t)ns_entry_count; i++) {
		const struct ns_file_ops *ops = ns_entries[i];
		if (proc_dentry_fill(filp, dirent, filldir, ops->name, (int)ops->name_len, proc_ns_instantiate, task,
				     ops) < 0)
			goto out;
		filp->f_pos++;
	}
	ret = 1;
out:
	put_task_struct(task);
	return ret;
}

} // namespace

extern "C" {

constinit const struct inode_operations proc_ns_dir_iops = {
	.lookup = proc_ns_dir_lookup,
	.setattr = proc_task_setattr,
	.getattr = proc_pid_getattr,
};

constinit const struct file_operations proc_ns_dir_operations = {
	.read = generic_read_dir,
	.readdir = proc_ns_dir_readdir,
};

}
