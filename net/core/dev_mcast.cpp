// A device's link-layer multicast addresses, each with its users, pushed to
// the driver's receive filter on every change; /proc/net/dev_mcast lists
// them per namespace.
#include <orvane/netdevice.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file_net.h>
#include <orvane/fs.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <net/net_namespace.h>
#include "dev_addr.h"

extern "C" {

// Adds one user of the address to the device's list. The list change and the filter update happen
// under one hold of addr_list_lock, so the driver never reads a half-changed list, and a failed
// add leaves the filter alone.
int dev_mc_add(struct net_device *dev, void *addr, int alen, int glbl)
{
	spin_lock_bh(&dev->addr_list_lock);
	int err = __dev_addr_add(&dev->mc_list, &dev->mc_count, addr, alen, glbl);
	if (!err)
		__dev_set_rx_mode(dev);
	spin_unlock_bh(&dev->addr_list_lock);
	return err;
}

// Gives back one use taken with dev_mc_add. The caller should pass the same length and glbl as it
// did there, since both go into the lookup and the user counts.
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
	// Takes the lock of from first and that of to inside it; code that nests the two the other way
	// round could deadlock. The outer lock already turns bottom halves off, so the inner one can
	// be plain, and it must be released first.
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

// The device walk is /proc/net/dev's; this file has no header line.
void *dev_mc_seq_start(struct seq_file *seq, loff_t *pos) ACQUIRE_SHARED(dev_base_lock)
{
	read_lock(&dev_base_lock);
	return dev_seq_at(seq_file_net(seq), *pos);
}

void *dev_mc_seq_next(struct seq_file *seq, void *v, loff_t *pos) { return dev_seq_after(seq_file_net(seq), v, pos); }

void dev_mc_seq_stop(struct seq_file *, void *) RELEASE_SHARED(dev_base_lock) { read_unlock(&dev_base_lock); }

int dev_mc_seq_show(struct seq_file *seq, void *v)
{
	// Position 0 yields the token and prints nothing, so the first line belongs to a device.
	if (v == SEQ_START_TOKEN)
		return 0;
	auto *dev = (struct net_device *)v;
	// Keeps the entries from being freed or changed during the walk. A device without addresses
	// prints no line.
	spin_lock_bh(&dev->addr_list_lock);
	for (struct dev_addr_list *da = dev->mc_list; da; da = da->next) {
		// One line per address: index, name, users, global users, and then the address as hex
		// without separators, such as 01005e000001.
		seq_printf(seq, "%-4d %-15s %-5d %-5d ", dev->ifindex, dev->name, da->da_users, da->da_gusers);
		for (int i = 0; i < da->da_addrlen; i++)
			seq_printf(seq, "%02x", da->da_addr[i]);
		seq_putc(seq, '\n');
	}
	spin_unlock_bh(&dev->addr_list_lock);
	return 0;
}

const struct seq_iter_ops dev_mc_seq_ops = {
	.start = dev_mc_seq_start,
	.stop = dev_mc_seq_stop,
	.next = dev_mc_seq_next,
	.show = dev_mc_seq_show,
};

int dev_mc_seq_open(struct inode *inode, struct file *file)
{
	return seq_open_net(inode, file, &dev_mc_seq_ops, sizeof(struct seq_net_private));
}

constinit const struct file_operations dev_mc_seq_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = dev_mc_seq_open,
	.release = seq_release_net,
};

int dev_mc_net_init(struct net_namespace *net)
{
	if (!proc_net_fops_create(net, "dev_mcast", 0444, &dev_mc_seq_fops))
		return -ENOMEM;
	return 0;
}

void dev_mc_net_exit(struct net_namespace *net) { proc_net_remove(net, "dev_mcast"); }

constinit struct pernet_methods dev_mc_net_ops = {
	.list = {},
	.init = dev_mc_net_init,
	.exit = dev_mc_net_exit,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

} // namespace

// Unlike the list functions, the listing exists only after this call has succeeded.
extern "C" int dev_mcast_init(void) { return register_pernet_subsys(&dev_mc_net_ops); }
