// Per-connection packet and byte counters: an extension block given to new
// connections while the namespace's switch is on. The core counts under
// the connection's lock.
#include <net/netfilter/nf_conntrack_extend.h>
#include <orvane/moduleparam.h>
#include <orvane/seq_file.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/sysctl.h>
#include <orvane/printk.h>
#include <orvane/errno.h>

extern "C" {
// Keeps packet and byte counts for each direction in an extension block of a connection. This
// module-wide switch is only the starting value: each namespace copies it at start and then has
// its own sysctl. The initial namespace also registers the extension kind and unregisters it when
// it stops, so it has to start first and stop last.
bool nf_ct_acct;
}
module_param_named(nf_conntrack_acct, "nf_conntrack.acct", nf_ct_acct, bool, 0644);

// One block holds the counters of both directions, indexed by direction.
static struct nf_ct_ext_kind acct_extend = {
	.destroy = nullptr,
	.move = nullptr,
	.id = NF_CT_EXT_ACCT,
	.flags = 0,
	.len = sizeof(struct nf_conn_acct_counters[IP_CT_DIR_MAX]),
	.align = alignof(struct nf_conn_acct_counters),
	.alloc_size = 0,
};

static const struct sysctl_path_entry acct_sysctl_path[] = {{"net", 0}, {"netfilter", 0}, {}};

// Copied per namespace; the entry's data is pointed at the copy's switch.
static const struct sysctl_table acct_sysctl_table[] = {
	{0, "nf_conntrack_acct", nullptr, sizeof(int), 0644, nullptr, nullptr, proc_dointvec, nullptr, nullptr,
	 nullptr},
	{},
};

extern "C" int nf_ct_acct_net_start(struct net_namespace *net)
{
	bool initial = net_eq(net, &init_net);
	net->ct.sysctl_acct = nf_ct_acct;
	if (initial) {
		int ret = nf_ct_extend_register(&acct_extend);
		if (ret < 0) {
			printk(KERN_ERR "nf_conntrack_acct: Unable to register extension\n");
			return ret;
		}
	}
	// Each namespace needs its own table, because the data pointer differs. It must live until the
	// sysctl is unregistered.
	auto *table = (struct sysctl_table *)kmemdup(acct_sysctl_table, sizeof(acct_sysctl_table), GFP_KERNEL);
	if (table) {
		table[0].data = &net->ct.sysctl_acct;
		net->ct.acct_sysctl_header = register_net_sysctl_table(net, acct_sysctl_path, table);
		if (net->ct.acct_sysctl_header)
			return 0;
	}
	printk(KERN_ERR "nf_conntrack_acct: can't register to sysctl.\n");
	// Reached with a null table too, which kfree accepts.
	kfree(table);
	if (initial)
		nf_ct_extend_unregister(&acct_extend);
	return -ENOMEM;
}

extern "C" void nf_ct_acct_net_stop(struct net_namespace *net)
{
	// The table pointer is read first, since the header must not be used after unregistering.
	struct sysctl_table *table = net->ct.acct_sysctl_header->caller_table;
	unregister_net_sysctl_table(net->ct.acct_sysctl_header);
	net->ct.acct_sysctl_header = nullptr;
	kfree(table);
	if (net_eq(net, &init_net))
		nf_ct_extend_unregister(&acct_extend);
}

extern "C" int seq_print_acct(struct seq_file *s, const struct nf_conn *ct, int dir)
{
	struct nf_conn_acct_counters *acct = nf_conn_acct_find(ct);
	// Connections made while counting was off have no block and print nothing.
	if (!acct)
		return 0;
	// Both words of each 64-bit count at once.
	spinlock_t *lock = &const_cast<struct nf_conn *>(ct)->lock;
	spin_lock_bh(lock);
	// Copied under the lock and printed after it, which keeps the hold short.
	struct nf_conn_acct_counters c = acct[dir];
	spin_unlock_bh(lock);
	return seq_printf(s, "packets=%llu bytes=%llu ", (unsigned long long)c.packets, (unsigned long long)c.bytes);
}
