// The net.core settings: one table shared by every namespace, and
// "somaxconn", which each namespace has for itself.
#include <orvane/netdevice.h>
#include <orvane/net.h>
#include <orvane/sysctl.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/init.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <net/net_namespace.h>
#include <net/sock.h>

namespace {

// Publishes core networking variables as integer settings under net/core. At boot,
// sysctl_core_init registers the directory and the shared table, then hands sysctl_core_ops to the
// per-namespace layer. The init hook sets a namespace's limit, registers a table pointing at it
// and keeps the header in net->sysctl_hdr; the exit hook finds the table again through that
// header.
constexpr int SOMAXCONN_DEFAULT = 128;

#define CORE_INT(num, nm, var, fn)                                                                              \
	{.number = num, .name = nm, .data = &(var), .maxlen = sizeof(int), .mode = 0644, .child = nullptr,   \
	 .parent = nullptr, .handler = fn, .strategy = nullptr, .extra1 = nullptr, .extra2 = nullptr}

struct sysctl_table net_core_table[] = {
	CORE_INT(1, "wmem_max", sysctl_wmem_max, proc_dointvec),
	CORE_INT(2, "rmem_max", sysctl_rmem_max, proc_dointvec),
	CORE_INT(3, "wmem_default", sysctl_wmem_default, proc_dointvec),
	CORE_INT(4, "rmem_default", sysctl_rmem_default, proc_dointvec),
	CORE_INT(17, "dev_weight", dev_weight, proc_dointvec),
	CORE_INT(6, "netdev_max_backlog", netdev_max_backlog, proc_dointvec),
	// Ticks inside, seconds outside.
	CORE_INT(8, "message_cost", net_ratelimit_state.interval, proc_dointvec_jiffies),
	CORE_INT(9, "message_burst", net_ratelimit_state.burst, proc_dointvec),
	CORE_INT(10, "optmem_max", sysctl_optmem_max, proc_dointvec),
	CORE_INT(19, "netdev_budget", netdev_budget, proc_dointvec),
	CORE_INT(22, "warnings", net_msg_warn, proc_dointvec),
	{},
};

// The initial namespace's own entry; other namespaces get a copy.
struct sysctl_table netns_core_table[] = {
	CORE_INT(18, "somaxconn", init_net.sysctl_somaxconn, proc_dointvec),
	{},
};

struct sysctl_table empty_table[] = {{}};

const struct sysctl_path_entry net_core_path[] = {{"net", 3}, {"core", 1}, {}};

int sysctl_core_net_init(struct net_namespace *net)
{
	// Set before registration, so the entry never shows an unset limit.
	net->sysctl_somaxconn = SOMAXCONN_DEFAULT;
	struct sysctl_table *tbl = netns_core_table;
	if (!net_eq(net, &init_net)) {
		// The size covers both rows, so the copy keeps its empty terminator.
		tbl = (struct sysctl_table *)kmemdup(netns_core_table, sizeof(netns_core_table), GFP_KERNEL);
		if (!tbl)
			return -ENOMEM;
		// The copied row still points at init_net's limit; unchanged, a write here would alter
		// that one. Index 0 requires "somaxconn" to stay the first row.
		tbl[0].data = &net->sysctl_somaxconn;
	}
	net->sysctl_hdr = register_net_sysctl_table(net, net_core_path, tbl);
	if (!net->sysctl_hdr) {
		// Only a copy came from the heap; the static table must not reach kfree.
		if (tbl != netns_core_table)
			kfree(tbl);
		return -ENOMEM;
	}
	return 0;
}

void sysctl_core_net_exit(struct net_namespace *net)
{
	// Read first, because the header is not touched after unregistering. The table itself is freed
	// last, once nothing is registered on it.
	struct sysctl_table *tbl = net->sysctl_hdr->caller_table;
	unregister_net_sysctl_table(net->sysctl_hdr);
	net->sysctl_hdr = nullptr;
	BUG_ON(tbl == netns_core_table && !net_eq(net, &init_net));
	if (tbl != netns_core_table)
		kfree(tbl);
}

struct pernet_methods sysctl_core_ops = {
	.list = {},
	.init = sysctl_core_net_init,
	.exit = sysctl_core_net_exit,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

} // namespace

extern "C" {
int sysctl_core_init(void)
{
	// The directory exists even before a namespace registers below it.
	register_sysctl_paths(net_core_path, empty_table);
	register_net_sysctl_rotable(net_core_path, net_core_table);
	return register_pernet_subsys(&sysctl_core_ops);
}

}

fs_initcall(sysctl_core_init);
