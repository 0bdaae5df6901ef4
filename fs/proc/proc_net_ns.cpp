// Per-namespace /proc/net: every network namespace has its own directory
// entry, not registered anywhere, made and removed with the namespace.
#include <orvane/proc_fs.h>
#include <orvane/slab.h>
#include <orvane/stat.h>
#include <orvane/init.h>
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <net/net_namespace.h>

namespace {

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
