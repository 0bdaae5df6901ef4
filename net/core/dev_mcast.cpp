// A device's link-layer multicast addresses, each with its users, pushed to
// the driver's receive filter on every change; /proc/net/dev_mcast lists
// them per namespace.
#include <orvane/netdevice.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file.h>
#include <orvane/fs.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <net/net_namespace.h>
#include "dev_addr.h"

extern "C" {

int dev_mc_add(struct net_device *dev, void *addr, int alen, int glbl)
{
	spin_lock_bh(&dev->addr_list_lock);
	int err = __dev_addr_add(&dev->mc_list, &dev->mc_count, addr, alen, glbl);
	if (!err)
		__dev_set_rx_mode(dev);
	spin_unlock_bh(&dev->addr_list_lock);
	return err;
}

int dev_mc_delete(struct net_device *dev, void *addr, int alen, int glbl)
{
	spin_lock_bh(&dev->addr_list_lock);
	int err = __dev_addr_delete(&dev->mc_list, &dev->mc_count, addr, alen, glbl);
	if (!err)
		__dev_set_rx_mode(dev);
	spin_unlock_bh(&dev->addr_list_lock);
	return err;
}

int dev_mc_sync(struct net_device *to, struct net_device *from)
{
	spin_lock_bh(&to->addr_list_lock);
	int err = __dev_addr_sync(&to->mc_list, &to->mc_count, &from->mc_list, &from->mc_count);
	if (!err)
		__dev_set_rx_mode(to);
	spin_unlock_bh(&to->addr_list_lock);
	return err;
}

void dev_mc_unsync(struct net_device *to, struct net_device *from)
{
	spin_lock_bh(&from->addr_list_lock);
	spin_lock(&to->addr_list_lock);
	__dev_addr_unsync(&to->mc_list, &to->mc_count, &from->mc_list, &from->mc_count);
	__dev_set_rx_mode(to);
	spin_unlock(&to->addr_list_lock);
	spin_unlock_bh(&from->addr_list_lock);
}

EXPORT_SYMBOL(dev_mc_add);
EXPORT_SYMBOL(dev_mc_delete);
EXPORT_SYMBOL(dev_mc_sync);
EXPORT_SYMBOL(dev_mc_unsync);
}

namespace {

int dev_mc_show(struct seq_file *m, void *)
{
	auto *net = (struct net_namespace *)m->private_data;
	struct net_device *dev;

	read_lock(&dev_base_lock);
	for_each_netdev(net, dev) {
		spin_lock_bh(&dev->addr_list_lock);
		for (struct dev_addr_list *da = dev->mc_list; da; da = da->next) {
			seq_printf(m, "%-4d %-15s %-5d %-5d ", dev->ifindex, dev->name, da->da_users, da->da_gusers);
			for (int i = 0; i < da->da_addrlen; i++)
				seq_printf(m, "%02x", da->da_addr[i]);
			seq_printf(m, "\n");
		}
		spin_unlock_bh(&dev->addr_list_lock);
	}
	read_unlock(&dev_base_lock);
	return 0;
}

// The file keeps its namespace alive while it is open.
int dev_mc_open(struct inode *inode, struct file *file)
{
	struct net_namespace *net = maybe_get_net((struct net_namespace *)PROC_I(inode)->entry->data);

	if (!net)
		return -ENXIO;
	int err = single_open(file, dev_mc_show, net);
	if (err)
		put_net(net);
	return err;
}

int dev_mc_release(struct inode *inode, struct file *file)
{
	auto *net = (struct net_namespace *)((struct seq_file *)file->private_data)->private_data;
	int err = single_release(inode, file);
	put_net(net);
	return err;
}

constinit const struct file_operations dev_mc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = dev_mc_open,
	.release = dev_mc_release,
};

int dev_mc_net_init(struct net_namespace *net)
{
	// Without its /proc/net directory the file would land in /proc itself.
	if (!net->proc_net)
		return 0;
	if (!proc_create_data("dev_mcast", 0, net->proc_net, &dev_mc_fops, net))
		return -ENOMEM;
	return 0;
}

void dev_mc_net_exit(struct net_namespace *net)
{
	if (net->proc_net)
		remove_proc_entry("dev_mcast", net->proc_net);
}

struct pernet_methods dev_mc_net_ops = {
	.init = dev_mc_net_init,
	.exit = dev_mc_net_exit,
};

} // namespace

extern "C" int dev_mcast_init(void) { return register_pernet_subsys(&dev_mc_net_ops); }
