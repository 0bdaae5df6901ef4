// Per-namespace /proc/net: every network namespace has its own directory
// entry, not registered anywhere, that /proc/<pid>/net shows for the tasks
// of that namespace (and /proc/net through the root link "net" ->
// "self/net").
#include <orvane/proc_fs.h>
#include <orvane/nsproxy.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/stat.h>
#include <orvane/init.h>
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/libfs.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <net/net_namespace.h>
#include "pid_internal.h"

namespace {

// The namespace of a /proc/<pid>/net directory's task, with a reference.
struct net_namespace *get_task_net(struct inode *dir)
{
	struct task_struct *task = proc_inode_task(dir);
	if (!task)
		return nullptr;
	struct net_namespace *net = nullptr;
	spin_lock(&task->alloc_lock);
	if (task->namespaces)
		net = maybe_get_net(task->namespaces->net_ns);
	spin_unlock(&task->alloc_lock);
	put_task_struct(task);
	return net;
}

struct dentry *proc_tgid_net_lookup(struct inode *dir, struct dentry *dentry, struct lookup_data *)
{
	struct net_namespace *net = get_task_net(dir);
	if (!net)
		return (struct dentry *)ERR_PTR(-ENOENT);
	struct dentry *de = proc_entry_lookup(net->proc_net, dir, dentry);
	put_net(net);
	return de;
}

int proc_tgid_net_getattr(struct vfsmount *, struct dentry *dentry, struct file_stat *stat)
{
	struct inode *inode = dentry->d_inode;
	generic_fillattr(inode, stat);
	struct net_namespace *net = get_task_net(inode);
	if (net) {
		stat->nlink = net->proc_net->nlink;
		put_net(net);
	}
	return 0;
}

int proc_tgid_net_readdir(struct file *filp, void *dirent, dir_fill_t filldir)
{
	struct net_namespace *net = get_task_net(filp->f_path.dentry->d_inode);
	if (!net)
		return -EINVAL;
	int ret = proc_entry_readdir(net->proc_net, filp, dirent, filldir);
	put_net(net);
	return ret;
}

int proc_net_ns_init(struct net_namespace *net)
{
	auto *netd = (struct proc_dir_entry *)kzalloc(sizeof(struct proc_dir_entry), GFP_KERNEL);
	if (!netd)
		return -ENOMEM;
	netd->name = "net";
	netd->name_len = 3;
	netd->mode = S_IFDIR | 0555;
	netd->nlink = 2;
	netd->parent = &proc_root;
	netd->data = net;
	atomic_set(&netd->refcount, 1);
	spin_lock_init(&netd->pde_unload_lock);
	INIT_LIST_HEAD(&netd->pde_open_list);
	struct proc_dir_entry *stat = proc_net_mkdir(net, "stat", netd);
	if (!stat) {
		kfree(netd);
		return -EEXIST;
	}
	net->proc_net = netd;
	net->proc_net_stat = stat;
	return 0;
}

void proc_net_ns_exit(struct net_namespace *net)
{
	remove_proc_entry("stat", net->proc_net);
	kfree(net->proc_net);
	net->proc_net = nullptr;
	net->proc_net_stat = nullptr;
}

struct pernet_methods proc_net_ns_ops = {
	.list = {},
	.init = proc_net_ns_init,
	.exit = proc_net_ns_exit,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

} // namespace

extern "C" {


constinit const struct inode_operations proc_net_dir_iops = {
	.lookup = proc_tgid_net_lookup,
	.getattr = proc_tgid_net_getattr,
};

constinit const struct file_operations proc_net_dir_operations = {
	.read = generic_read_dir,
	.readdir = proc_tgid_net_readdir,
};

}

// Before the namespaces are made (their start-up is a later call of the
// same level, or a later level), so each gets its directory first.
extern "C" {
int proc_net_boot_init(void)
{
	if (register_pernet_subsys(&proc_net_ns_ops))
		panic("proc_net_boot_init: cannot register the per-namespace /proc/net");
	return 0;
}
}
pure_initcall(proc_net_boot_init);
