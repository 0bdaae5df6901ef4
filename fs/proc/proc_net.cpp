// The files of /proc/net: created in a namespace's own directory, and
// opened with the namespace that directory belongs to.
#include <orvane/proc_fs.h>
#include <orvane/seq_file_net.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <net/net_namespace.h>

namespace {

// The namespace whose /proc/net holds this file, with a reference, or null
// while it is being destroyed.
struct net_namespace *get_proc_net(const struct inode *inode)
{
	return maybe_get_net((struct net_namespace *)PROC_I(const_cast<struct inode *>(inode))->entry->parent->data);
}

} // namespace

extern "C" {

struct proc_dir_entry *proc_net_fops_create(struct net_namespace *net, const char *name, umode_t mode,
					    const struct file_operations *fops)
{
	return proc_create_data(name, mode, net->proc_net, fops, nullptr);
}
EXPORT_SYMBOL(proc_net_fops_create);

void proc_net_remove(struct net_namespace *net, const char *name) { remove_proc_entry(name, net->proc_net); }
EXPORT_SYMBOL(proc_net_remove);

int seq_open_net(struct inode *inode, struct file *file, const struct seq_iter_ops *ops, int size)
{
	BUG_ON(size < (int)sizeof(struct seq_net_private));
	struct net_namespace *net = get_proc_net(inode);
	if (!net)
		return -ENXIO;
	auto *p = (struct seq_net_private *)__seq_open_private(file, ops, size);
	if (!p) {
		put_net(net);
		return -ENOMEM;
	}
	p->net = net;
	return 0;
}
EXPORT_SYMBOL(seq_open_net);

int single_open_net(struct inode *inode, struct file *file, int (*show)(struct seq_file *m, void *v))
{
	struct net_namespace *net = get_proc_net(inode);
	if (!net)
		return -ENXIO;
	int err = single_open(file, show, net);
	if (err)
		put_net(net);
	return err;
}
EXPORT_SYMBOL(single_open_net);

int seq_release_net(struct inode *inode, struct file *file)
{
	put_net(seq_file_net((struct seq_file *)file->private_data));
	return seq_release_private(inode, file);
}
EXPORT_SYMBOL(seq_release_net);

int single_release_net(struct inode *inode, struct file *file)
{
	put_net((struct net_namespace *)((struct seq_file *)file->private_data)->private_data);
	return single_release(inode, file);
}
EXPORT_SYMBOL(single_release_net);

}
