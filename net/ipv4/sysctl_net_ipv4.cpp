// The net.ipv4 settings: the global table shared by every namespace, and
// the per-namespace one (the ICMP settings, the route cache's rebuild
// limit and the local port range). The variables belong to the code that
// reads them; this file only names them.
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/init.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/sysctl.h>
#include <orvane/uaccess.h>
#include <orvane/timekeeping.h>
#include <orvane/igmp.h>
#include <net/net_namespace.h>
#include <net/ip.h>
#include <net/inetpeer.h>
#include <net/route.h>
#include <net/ipv4_setup.h>
#include <net/udp.h>

namespace {

const struct sysctl_path_entry net_ipv4_path[] = {{"net", 3}, {"ipv4", 5}, {}};

// The lower limits of the UDP memory settings, one per value.
int udp_mem_floor[3] = {0, 0, 0};

#define IPV4_ENTRY(num, nm, var, fn, strat)                                                                   \
	{.number = num, .name = nm, .data = &(var), .maxlen = sizeof(int), .mode = 0644, .child = nullptr,    \
	 .parent = nullptr, .handler = fn, .strategy = strat, .extra1 = nullptr, .extra2 = nullptr}

// A new default TTL changes what fresh routes carry: cached ones go.
int default_ttl_handler(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp, loff_t *ppos)
{
	int old = *(int *)entry->data;
	int ret = proc_dointvec(entry, write, buffer, lenp, ppos);
	if (write && !ret && *(int *)entry->data != old)
		route_cache_flush(&init_net, 0);
	return ret;
}

int default_ttl_strategy(struct sysctl_table *entry, void __user *oldval, u32 __user *oldlenp,
			 void __user *newval, u32 newlen)
{
	int old = *(int *)entry->data;
	int ret = sysctl_intvec(entry, oldval, oldlenp, newval, newlen);
	if (ret)
		return ret;
	ret = sysctl_data(entry, oldval, oldlenp, newval, newlen);
	if (ret == 1 && *(int *)entry->data != old)
		route_cache_flush(&init_net, 0);
	return ret;
}

// The entries whose variables exist in this build; the transport
// protocols add theirs with the protocols.
struct sysctl_table ipv4_table[] = {
	IPV4_ENTRY(37, "ip_default_ttl", sysctl_ip_default_ttl, default_ttl_handler, default_ttl_strategy),
	IPV4_ENTRY(39, "ip_no_pmtu_disc", ipv4_config.no_pmtu_disc, proc_dointvec, sysctl_intvec),
	IPV4_ENTRY(88, "ip_nonlocal_bind", sysctl_ip_nonlocal_bind, proc_dointvec, sysctl_intvec),
	IPV4_ENTRY(9, "ip_dynaddr", sysctl_ip_dynaddr, proc_dointvec, sysctl_intvec),
	IPV4_ENTRY(96, "igmp_max_msf", sysctl_igmp_max_msf, proc_dointvec, sysctl_intvec),
	IPV4_ENTRY(69, "inet_peer_threshold", inet_peer_threshold, proc_dointvec, sysctl_intvec),
	IPV4_ENTRY(70, "inet_peer_minttl", inet_peer_minttl, proc_dointvec_jiffies, sysctl_jiffies),
	IPV4_ENTRY(71, "inet_peer_maxttl", inet_peer_maxttl, proc_dointvec_jiffies, sysctl_jiffies),
	IPV4_ENTRY(72, "inet_peer_gc_mintime", inet_peer_gc_mintime, proc_dointvec_jiffies, sysctl_jiffies),
	IPV4_ENTRY(73, "inet_peer_gc_maxtime", inet_peer_gc_maxtime, proc_dointvec_jiffies, sysctl_jiffies),
	{.number = 0, .name = "udp_mem", .data = &sysctl_udp_mem, .maxlen = sizeof(sysctl_udp_mem), .mode = 0644,
	 .child = nullptr, .parent = nullptr, .handler = proc_dointvec_minmax, .strategy = sysctl_intvec,
	 .extra1 = udp_mem_floor, .extra2 = nullptr},
	{.number = 0, .name = "udp_rmem_min", .data = &sysctl_udp_rmem_min, .maxlen = sizeof(int), .mode = 0644,
	 .child = nullptr, .parent = nullptr, .handler = proc_dointvec_minmax, .strategy = sysctl_intvec,
	 .extra1 = udp_mem_floor, .extra2 = nullptr},
	{.number = 0, .name = "udp_wmem_min", .data = &sysctl_udp_wmem_min, .maxlen = sizeof(int), .mode = 0644,
	 .child = nullptr, .parent = nullptr, .handler = proc_dointvec_minmax, .strategy = sysctl_intvec,
	 .extra1 = udp_mem_floor, .extra2 = nullptr},
	{},
};

int port_range_min[2] = {1, 1};
int port_range_max[2] = {65535, 65535};

void set_local_port_range(struct net_namespace *net, const int range[2])
{
	write_seqlock(&net->ipv4.sysctl_local_ports.lock);
	net->ipv4.sysctl_local_ports.range[0] = range[0];
	net->ipv4.sysctl_local_ports.range[1] = range[1];
	write_sequnlock(&net->ipv4.sysctl_local_ports.lock);
}

// The entry's data is the namespace's range; the handlers work on a copy
// so that a refused pair never shows.
struct net_namespace *range_owner(struct sysctl_table *entry)
{
	return container_of((int *)entry->data, struct net_namespace, ipv4.sysctl_local_ports.range[0]);
}

// An entry like entry over range, a copy of the namespace's pair, with
// the limits of a port.
struct sysctl_table port_range_entry(struct sysctl_table *entry, int range[2])
{
	inet_get_local_port_range(range_owner(entry), &range[0], &range[1]);
	struct sysctl_table tmp = *entry;
	tmp.data = range;
	tmp.maxlen = 2 * sizeof(int);
	tmp.extra1 = port_range_min;
	tmp.extra2 = port_range_max;
	return tmp;
}

// A pair written into range replaces the namespace's when it is ordered.
int port_range_store(struct sysctl_table *entry, const int range[2])
{
	if (range[1] < range[0])
		return -EINVAL;
	set_local_port_range(range_owner(entry), range);
	return 0;
}

int local_port_range_handler(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp, loff_t *ppos)
{
	int range[2];
	struct sysctl_table tmp = port_range_entry(entry, range);
	int ret = proc_dointvec_minmax(&tmp, write, buffer, lenp, ppos);
	if (write && !ret)
		return port_range_store(entry, range);
	return ret;
}

int local_port_range_strategy(struct sysctl_table *entry, void __user *oldval, u32 __user *oldlenp,
			      void __user *newval, u32 newlen)
{
	int range[2];
	struct sysctl_table tmp = port_range_entry(entry, range);
	int ret = sysctl_intvec(&tmp, oldval, oldlenp, newval, newlen);
	if (ret)
		return ret;
	// The default copy, onto the local pair.
	ret = sysctl_data(&tmp, oldval, oldlenp, newval, newlen);
	if (ret == 1 && newval && newlen) {
		int err = port_range_store(entry, range);
		if (err)
			return err;
	}
	return ret;
}

// The initial namespace's table; others get a copy pointed at their own
// variables. The first seven entries and the range are per namespace.
struct sysctl_table ipv4_net_table[] = {
	IPV4_ENTRY(57, "icmp_echo_ignore_all", init_net.ipv4.sysctl_icmp_echo_ignore_all, proc_dointvec, sysctl_intvec),
	IPV4_ENTRY(58, "icmp_echo_ignore_broadcasts", init_net.ipv4.sysctl_icmp_echo_ignore_broadcasts,
		   proc_dointvec, sysctl_intvec),
	IPV4_ENTRY(64, "icmp_ignore_bogus_error_responses", init_net.ipv4.sysctl_icmp_ignore_bogus_error_responses,
		   proc_dointvec, sysctl_intvec),
	IPV4_ENTRY(109, "icmp_errors_use_inbound_ifaddr", init_net.ipv4.sysctl_icmp_errors_use_inbound_ifaddr,
		   proc_dointvec, sysctl_intvec),
	IPV4_ENTRY(89, "icmp_ratelimit", init_net.ipv4.sysctl_icmp_ratelimit, proc_dointvec_ms_jiffies,
		   sysctl_ms_jiffies),
	IPV4_ENTRY(90, "icmp_ratemask", init_net.ipv4.sysctl_icmp_ratemask, proc_dointvec, sysctl_intvec),
	IPV4_ENTRY(0, "rt_cache_rebuild_count", init_net.ipv4.sysctl_rt_cache_rebuild_count, proc_dointvec, sysctl_intvec),
	{.number = 56, .name = "ip_local_port_range", .data = &init_net.ipv4.sysctl_local_ports.range[0],
	 .maxlen = 2 * sizeof(int), .mode = 0644, .child = nullptr, .parent = nullptr,
	 .handler = local_port_range_handler, .strategy = local_port_range_strategy, .extra1 = nullptr,
	 .extra2 = nullptr},
	{},
};
constexpr int NET_TABLE_ENTRIES = sizeof(ipv4_net_table) / sizeof(ipv4_net_table[0]);

int ipv4_sysctl_init_net(struct net_namespace *net)
{
	struct sysctl_table *table = ipv4_net_table;
	if (!net_eq(net, &init_net)) {
		table = (struct sysctl_table *)kmemdup(ipv4_net_table, sizeof(ipv4_net_table), GFP_KERNEL);
		if (!table)
			return -ENOMEM;
		int *vars[] = {&net->ipv4.sysctl_icmp_echo_ignore_all,
			       &net->ipv4.sysctl_icmp_echo_ignore_broadcasts,
			       &net->ipv4.sysctl_icmp_ignore_bogus_error_responses,
			       &net->ipv4.sysctl_icmp_errors_use_inbound_ifaddr,
			       &net->ipv4.sysctl_icmp_ratelimit,
			       &net->ipv4.sysctl_icmp_ratemask,
			       &net->ipv4.sysctl_rt_cache_rebuild_count};
		for (int i = 0; i < 7; i++)
			table[i].data = vars[i];
		table[NET_TABLE_ENTRIES - 2].data = &net->ipv4.sysctl_local_ports.range[0];
	}
	net->ipv4.sysctl_rt_cache_rebuild_count = 4;
	seqlock_init(&net->ipv4.sysctl_local_ports.lock);
	net->ipv4.sysctl_local_ports.range[0] = 32768;
	net->ipv4.sysctl_local_ports.range[1] = 61000;
	net->ipv4.ipv4_hdr = register_net_sysctl_table(net, net_ipv4_path, table);
	if (!net->ipv4.ipv4_hdr) {
		if (table != ipv4_net_table)
			kfree(table);
		return -ENOMEM;
	}
	net->ipv4.ipv4_table = table != ipv4_net_table ? table : nullptr;
	return 0;
}

void ipv4_sysctl_exit_net(struct net_namespace *net)
{
	unregister_net_sysctl_table(net->ipv4.ipv4_hdr);
	net->ipv4.ipv4_hdr = nullptr;
	kfree(net->ipv4.ipv4_table);
	net->ipv4.ipv4_table = nullptr;
}

constinit pernet_methods ipv4_sysctl_ops = {
	.list = {},
	.init = ipv4_sysctl_init_net,
	.exit = ipv4_sysctl_exit_net,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

struct sysctl_table_header *ipv4_table_header;

} // namespace

extern "C" void inet_get_local_port_range(struct net_namespace *net, int *low, int *high)
{
	u32 seq;
	do {
		seq = read_seqbegin(&net->ipv4.sysctl_local_ports.lock);
		*low = net->ipv4.sysctl_local_ports.range[0];
		*high = net->ipv4.sysctl_local_ports.range[1];
	} while (read_seqretry(&net->ipv4.sysctl_local_ports.lock, seq));
}
EXPORT_SYMBOL(inet_get_local_port_range);

extern "C" int sysctl_ipv4_init(void)
{
	ipv4_table_header = register_sysctl_paths(net_ipv4_path, ipv4_table);
	if (!ipv4_table_header)
		return -ENOMEM;
	if (register_pernet_subsys(&ipv4_sysctl_ops)) {
		unregister_sysctl_table(ipv4_table_header);
		ipv4_table_header = nullptr;
		return -ENOMEM;
	}
	return 0;
}
fs_initcall(sysctl_ipv4_init);
