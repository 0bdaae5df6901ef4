// /proc/<pid>/net: the /proc/net entry of the task's network namespace,
// and /proc/net through the root link "net" -> "self/net".
#include <orvane/proc_fs.h>
#include <orvane/nsproxy.h>
#include <orvane/sched.h>
#include <orvane/libfs.h>
#include <orvane/stat.h>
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
