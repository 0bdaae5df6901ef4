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
#include <net/tcp.h>

namespace {

// Both tables register under this path. Each part pairs a name with its number for the binary
// interface, and the empty element ends the list.
const struct sysctl_path_entry net_ipv4_path[] = {{"net", 3}, {"ipv4", 5}, {}};

// The lower limits of the UDP memory settings, one per value.
int udp_mem_floor[3] = {0, 0, 0};

// Describes one integer setting. The length is fixed at sizeof(int), so var must be an int with
// static storage; arrays go through IPV4_VECTOR.
#define IPV4_ENTRY(num, nm, var, fn, strat)                                                                   \
	{.number = num, .name = nm, .data = &(var), .maxlen = sizeof(int), .mode = 0644, .child = nullptr,    \
	 .parent = nullptr, .handler = fn, .strategy = strat, .extra1 = nullptr, .extra2 = nullptr}

// A new default TTL changes what fresh routes carry: cached ones go.
int default_ttl_handler(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp, loff_t *ppos)
{
	// Taken before the write so that only a real change flushes: storing 64 over 64 keeps the
	// cache, storing 128 over 64 empties it.
	int old = *(int *)entry->data;
	int ret = proc_dointvec(entry, write, buffer, lenp, ppos);
	if (write && !ret && *(int *)entry->data != old)
		route_cache_flush(&init_net, 0);
	return ret;
}

// The binary counterpart of the handler. It does the default copy itself instead of leaving it to
// the caller, because the new value must be in place before it can be compared with the old one.
int default_ttl_strategy(struct sysctl_table *entry, void __user *oldval, u32 __user *oldlenp,
			 void __user *newval, u32 newlen)
{
	int old = *(int *)entry->data;
	int ret = sysctl_intvec(entry, oldval, oldlenp, newval, newlen);
	// Zero from sysctl_intvec() means the input is acceptable and the copy is still to be done;
	// anything else is final.
	if (ret)
		return ret;
	ret = sysctl_data(entry, oldval, oldlenp, newval, newlen);
	// sysctl_data() answers 1 when it has done the copying. That value is returned as it is, so
	// the generic code does not copy a second time.
	if (ret == 1 && *(int *)entry->data != old)
		route_cache_flush(&init_net, 0);
	return ret;
}

// "tcp_retries1" stays below 256.
int tcp_retries1_max = 255;

// The congestion-control names live in the registry: each call works on
// a copy in a buffer of the entry's size.
struct sysctl_table tcp_cc_default_entry(struct sysctl_table *entry, char val[TCP_CA_NAME_MAX])
{
	// The registered entry has no data of its own and is shared by all callers, so the buffer is
	// attached to a private copy.
	struct sysctl_table tmp = *entry;
	tmp.data = val;
	tmp.maxlen = TCP_CA_NAME_MAX;
	// Filled beforehand for reads; a write simply overwrites it.
	tcp_cc_get_default(val);
	return tmp;
}

int tcp_cc_default_handler(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp, loff_t *ppos)
{
	char val[TCP_CA_NAME_MAX];
	// tmp points into val on this stack frame, so neither may be used after the call returns.
	struct sysctl_table tmp = tcp_cc_default_entry(entry, val);
	int ret = proc_dostring(&tmp, write, buffer, lenp, ppos);
	// The string copy succeeding is not enough: the registry may still refuse the name, and its
	// error becomes the result of the write.
	if (write && ret == 0)
		ret = tcp_cc_set_default(val);
	return ret;
}

int tcp_cc_default_strategy(struct sysctl_table *entry, void __user *oldval, u32 __user *oldlenp,
			    void __user *newval, u32 newlen)
{
	char val[TCP_CA_NAME_MAX];
	struct sysctl_table tmp = tcp_cc_default_entry(entry, val);
	int ret = sysctl_string(&tmp, oldval, oldlenp, newval, newlen);
	// The registry is told only when the copy was done and there was a new value; a plain read
	// also returns 1 here.
	if (ret == 1 && newval && newlen)
		ret = tcp_cc_set_default(val);
	return ret;
}

// An entry like entry over a fresh buffer holding one of the registry's
// lists; its data is null when the buffer could not be had.
struct sysctl_table tcp_cc_list_entry(struct sysctl_table *entry, void (*fill)(char *buf, size_t len))
{
	struct sysctl_table tmp = *entry;
	tmp.maxlen = TCP_CA_BUF_MAX;
	// The buffer belongs to the caller, who has to check it for null and free it. The allocation
	// may sleep.
	tmp.data = kmalloc(TCP_CA_BUF_MAX, GFP_USER);
	if (tmp.data)
		fill((char *)tmp.data, TCP_CA_BUF_MAX);
	return tmp;
}

// The table gives this entry mode 0444 and no strategy, so the list is only read and nothing is
// stored back.
int tcp_cc_available_handler(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp, loff_t *ppos)
{
	struct sysctl_table tmp = tcp_cc_list_entry(entry, tcp_cc_list_available);
	if (!tmp.data)
		return -ENOMEM;
	int ret = proc_dostring(&tmp, write, buffer, lenp, ppos);
	kfree(tmp.data);
	return ret;
}

int tcp_cc_allowed_handler(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp, loff_t *ppos)
{
	struct sysctl_table tmp = tcp_cc_list_entry(entry, tcp_cc_list_allowed);
	if (!tmp.data)
		return -ENOMEM;
	int ret = proc_dostring(&tmp, write, buffer, lenp, ppos);
	// The registry parses the list out of the temporary buffer, so the buffer can be freed only
	// after this call.
	if (write && ret == 0)
		ret = tcp_cc_set_allowed((char *)tmp.data);
	kfree(tmp.data);
	return ret;
}

int tcp_cc_allowed_strategy(struct sysctl_table *entry, void __user *oldval, u32 __user *oldlenp,
			    void __user *newval, u32 newlen)
{
	struct sysctl_table tmp = tcp_cc_list_entry(entry, tcp_cc_list_allowed);
	if (!tmp.data)
		return -ENOMEM;
	// As with the default name, a result of 1 with a new value present means the buffer now holds
	// the caller's list.
	int ret = sysctl_string(&tmp, oldval, oldlenp, newval, newlen);
	if (ret == 1 && newval && newlen)
		ret = tcp_cc_set_allowed((char *)tmp.data);
	kfree(tmp.data);
	return ret;
}

// For settings of several integers: maxlen is the size of the whole array, so var must be the
// array itself and not a pointer to it.
#define IPV4_VECTOR(num, nm, var)                                                                                    \
	{.number = num, .name = nm, .data = &(var), .maxlen = sizeof(var), .mode = 0644, .child = nullptr,             \
	 .parent = nullptr, .handler = proc_dointvec, .strategy = sysctl_intvec, .extra1 = nullptr, .extra2 = nullptr}
#define IPV4_INT(num, nm, var) IPV4_ENTRY(num, nm, var, proc_dointvec, sysctl_intvec)
// The value is seconds to the user and jiffies in the variable: writing 7200 stores 7200 * HZ.
#define IPV4_JIFFIES(num, nm, var) IPV4_ENTRY(num, nm, var, proc_dointvec_jiffies, sysctl_jiffies)

// The global table, in its fixed order.
struct sysctl_table ipv4_table[] = {
	IPV4_INT(33, "tcp_timestamps", sysctl_tcp_timestamps),
	IPV4_INT(34, "tcp_window_scaling", sysctl_tcp_window_scaling),
	IPV4_INT(35, "tcp_sack", sysctl_tcp_sack),
	IPV4_INT(36, "tcp_retrans_collapse", sysctl_tcp_retrans_collapse),
	IPV4_ENTRY(37, "ip_default_ttl", sysctl_ip_default_ttl, default_ttl_handler, default_ttl_strategy),
	IPV4_INT(39, "ip_no_pmtu_disc", ipv4_config.no_pmtu_disc),
	IPV4_INT(88, "ip_nonlocal_bind", sysctl_ip_nonlocal_bind),
	IPV4_INT(40, "tcp_syn_retries", sysctl_tcp_syn_retries),
	IPV4_INT(76, "tcp_synack_retries", sysctl_tcp_synack_retries),
	IPV4_INT(77, "tcp_max_orphans", sysctl_tcp_max_orphans),
	IPV4_INT(78, "tcp_max_tw_buckets", tcp_death_row.sysctl_max_tw_buckets),
	IPV4_INT(9, "ip_dynaddr", sysctl_ip_dynaddr),
	IPV4_JIFFIES(45, "tcp_keepalive_time", sysctl_tcp_keepalive_time),
	IPV4_INT(46, "tcp_keepalive_probes", sysctl_tcp_keepalive_probes),
	IPV4_JIFFIES(68, "tcp_keepalive_intvl", sysctl_tcp_keepalive_intvl),
	{.number = 47, .name = "tcp_retries1", .data = &sysctl_tcp_retries1, .maxlen = sizeof(int), .mode = 0644,
	 .child = nullptr, .parent = nullptr, .handler = proc_dointvec_minmax, .strategy = sysctl_intvec,
	 .extra1 = nullptr, .extra2 = &tcp_retries1_max},
	IPV4_INT(48, "tcp_retries2", sysctl_tcp_retries2),
	IPV4_JIFFIES(49, "tcp_fin_timeout", sysctl_tcp_fin_timeout),
	IPV4_INT(66, "tcp_tw_recycle", tcp_death_row.sysctl_tw_recycle),
	IPV4_INT(75, "tcp_abort_on_overflow", sysctl_tcp_abort_on_overflow),
	IPV4_INT(52, "tcp_stdurg", sysctl_tcp_stdurg),
	IPV4_INT(53, "tcp_rfc1337", sysctl_tcp_rfc1337),
	IPV4_INT(55, "tcp_max_syn_backlog", sysctl_max_syn_backlog),
	IPV4_INT(96, "igmp_max_msf", sysctl_igmp_max_msf),
	IPV4_INT(69, "inet_peer_threshold", inet_peer_threshold),
	IPV4_JIFFIES(70, "inet_peer_minttl", inet_peer_minttl),
	IPV4_JIFFIES(71, "inet_peer_maxttl", inet_peer_maxttl),
	IPV4_JIFFIES(72, "inet_peer_gc_mintime", inet_peer_gc_mintime),
	IPV4_JIFFIES(73, "inet_peer_gc_maxtime", inet_peer_gc_maxtime),
	IPV4_INT(74, "tcp_orphan_retries", sysctl_tcp_orphan_retries),
	IPV4_INT(79, "tcp_fack", sysctl_tcp_fack),
	IPV4_INT(80, "tcp_reordering", sysctl_tcp_reordering),
	IPV4_INT(81, "tcp_ecn", sysctl_tcp_ecn),
	IPV4_INT(82, "tcp_dsack", sysctl_tcp_dsack),
	IPV4_VECTOR(83, "tcp_mem", sysctl_tcp_mem),
	IPV4_VECTOR(84, "tcp_wmem", sysctl_tcp_wmem),
	IPV4_VECTOR(85, "tcp_rmem", sysctl_tcp_rmem),
	IPV4_INT(86, "tcp_app_win", sysctl_tcp_app_win),
	IPV4_INT(87, "tcp_adv_win_scale", sysctl_tcp_adv_win_scale),
	IPV4_INT(91, "tcp_tw_reuse", sysctl_tcp_tw_reuse),
	IPV4_INT(92, "tcp_frto", sysctl_tcp_frto),
	IPV4_INT(125, "tcp_frto_response", sysctl_tcp_frto_response),
	IPV4_INT(93, "tcp_low_latency", sysctl_tcp_low_latency),
	IPV4_INT(97, "tcp_no_metrics_save", sysctl_tcp_nometrics_save),
	IPV4_INT(106, "tcp_moderate_rcvbuf", sysctl_tcp_moderate_rcvbuf),
	IPV4_INT(107, "tcp_tso_win_divisor", sysctl_tcp_tso_win_divisor),
	{.number = 110, .name = "tcp_congestion_control", .data = nullptr, .maxlen = TCP_CA_NAME_MAX, .mode = 0644,
	 .child = nullptr, .parent = nullptr, .handler = tcp_cc_default_handler, .strategy = tcp_cc_default_strategy,
	 .extra1 = nullptr, .extra2 = nullptr},
	IPV4_INT(111, "tcp_abc", sysctl_tcp_abc),
	IPV4_INT(113, "tcp_mtu_probing", sysctl_tcp_mtu_probing),
	IPV4_INT(114, "tcp_base_mss", sysctl_tcp_base_mss),
	IPV4_INT(115, "tcp_workaround_signed_windows", sysctl_tcp_workaround_signed_windows),
	IPV4_INT(117, "tcp_slow_start_after_idle", sysctl_tcp_slow_start_after_idle),
	{.number = 0, .name = "tcp_available_congestion_control", .data = nullptr, .maxlen = TCP_CA_BUF_MAX,
	 .mode = 0444, .child = nullptr, .parent = nullptr, .handler = tcp_cc_available_handler, .strategy = nullptr,
	 .extra1 = nullptr, .extra2 = nullptr},
	{.number = 123, .name = "tcp_allowed_congestion_control", .data = nullptr, .maxlen = TCP_CA_BUF_MAX,
	 .mode = 0644, .child = nullptr, .parent = nullptr, .handler = tcp_cc_allowed_handler,
	 .strategy = tcp_cc_allowed_strategy, .extra1 = nullptr, .extra2 = nullptr},
	IPV4_INT(124, "tcp_max_ssthresh", sysctl_tcp_max_ssthresh),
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
// Counts 58 settings plus the empty entry that ends the table. Adding or removing a setting means
// changing this number too.
static_assert(sizeof(ipv4_table) / sizeof(ipv4_table[0]) == 58 + 1);

// One limit for each half of the pair, because the range check steps through these arrays along
// with the values. Port 0 is excluded.
int port_range_min[2] = {1, 1};
int port_range_max[2] = {65535, 65535};

// Both ends change inside one write section, so a reader using the sequence count never combines
// an old low end with a new high end. The order of the pair is checked by port_range_store(), not
// here.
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
	// Steps back from the address of range[0] to the namespace around it. It therefore needs the
	// registered entry; a working copy whose data points at a local array would give a bogus
	// namespace.
	return container_of((int *)entry->data, struct net_namespace, ipv4.sysctl_local_ports.range[0]);
}

// An entry like entry over range, a copy of the namespace's pair, with
// the limits of a port.
struct sysctl_table port_range_entry(struct sysctl_table *entry, int range[2])
{
	// Loading the current pair first lets a read show it and lets a write of one number keep the
	// other: "40000" over 32768 and 61000 gives 40000 and 61000.
	inet_get_local_port_range(range_owner(entry), &range[0], &range[1]);
	struct sysctl_table tmp = *entry;
	tmp.data = range;
	tmp.maxlen = 2 * sizeof(int);
	// The registered entry carries no limits; they are attached here, so both the text and the
	// binary path check against them.
	tmp.extra1 = port_range_min;
	tmp.extra2 = port_range_max;
	return tmp;
}

// A pair written into range replaces the namespace's when it is ordered.
int port_range_store(struct sysctl_table *entry, const int range[2])
{
	// Equal ends are accepted as a range of one port, while 61000 followed by 32768 is refused and
	// the namespace keeps its old pair.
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
	// Only a write that parsed and passed the port limits gets as far as the order check and the
	// store.
	if (write && !ret)
		return port_range_store(entry, range);
	return ret;
}

int local_port_range_strategy(struct sysctl_table *entry, void __user *oldval, u32 __user *oldlenp,
			      void __user *newval, u32 newlen)
{
	int range[2];
	struct sysctl_table tmp = port_range_entry(entry, range);
	// Checks each new value against the limits without storing it; a nonzero answer ends the call
	// before the copy.
	int ret = sysctl_intvec(&tmp, oldval, oldlenp, newval, newlen);
	if (ret)
		return ret;
	// The default copy, onto the local pair.
	ret = sysctl_data(&tmp, oldval, oldlenp, newval, newlen);
	// The pair has reached only the local array so far. A badly ordered one is reported as an
	// error here and never becomes visible in the namespace.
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
// Includes the empty last entry: with eight settings this is 9, so the port range sits at index 7,
// or NET_TABLE_ENTRIES - 2.
constexpr int NET_TABLE_ENTRIES = sizeof(ipv4_net_table) / sizeof(ipv4_net_table[0]);

// Runs for each namespace as it is set up. The initial one registers the static table directly;
// others need a copy, since the data pointers differ.
int ipv4_sysctl_init_net(struct net_namespace *net)
{
	struct sysctl_table *table = ipv4_net_table;
	if (!net_eq(net, &init_net)) {
		table = (struct sysctl_table *)kmemdup(ipv4_net_table, sizeof(ipv4_net_table), GFP_KERNEL);
		if (!table)
			return -ENOMEM;
		// The order must match the first seven entries of ipv4_net_table, because the loop pairs
		// them by index alone. A setting inserted among them needs its variable at the same place
		// here.
		int *vars[] = {&net->ipv4.sysctl_icmp_echo_ignore_all,
			       &net->ipv4.sysctl_icmp_echo_ignore_broadcasts,
			       &net->ipv4.sysctl_icmp_ignore_bogus_error_responses,
			       &net->ipv4.sysctl_icmp_errors_use_inbound_ifaddr,
			       &net->ipv4.sysctl_icmp_ratelimit,
			       &net->ipv4.sysctl_icmp_ratemask,
			       &net->ipv4.sysctl_rt_cache_rebuild_count};
		for (int i = 0; i < 7; i++)
			table[i].data = vars[i];
		// The range is found from the end of the table, so it has to remain the last setting
		// before the empty entry.
		table[NET_TABLE_ENTRIES - 2].data = &net->ipv4.sysctl_local_ports.range[0];
	}
	// The defaults and the lock are set before registration, because the files can be read and
	// written as soon as the table is registered.
	net->ipv4.sysctl_rt_cache_rebuild_count = 4;
	seqlock_init(&net->ipv4.sysctl_local_ports.lock);
	net->ipv4.sysctl_local_ports.range[0] = 32768;
	net->ipv4.sysctl_local_ports.range[1] = 61000;
	net->ipv4.ipv4_hdr = register_net_sysctl_table(net, net_ipv4_path, table);
	if (!net->ipv4.ipv4_hdr) {
		// Only a duplicated table may be freed; the initial namespace uses the static one.
		if (table != ipv4_net_table)
			kfree(table);
		return -ENOMEM;
	}
	// Null records that there is nothing to free, which lets the exit function treat all
	// namespaces alike.
	net->ipv4.ipv4_table = table != ipv4_net_table ? table : nullptr;
	return 0;
}

void ipv4_sysctl_exit_net(struct net_namespace *net)
{
	// The table must stay valid while it is registered, so it is unregistered before its memory
	// goes.
	unregister_net_sysctl_table(net->ipv4.ipv4_hdr);
	net->ipv4.ipv4_hdr = nullptr;
	// For the initial namespace this is null, which kfree() ignores.
	kfree(net->ipv4.ipv4_table);
	net->ipv4.ipv4_table = nullptr;
}

// With no id and a size of zero no private storage is asked for; the state lives in the
// namespace's own ipv4 part.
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
	// Repeats the copy if a writer was active meanwhile, so the two ends always come from the same
	// update. Readers take no lock, and the outputs are only meaningful once the loop has ended.
	u32 seq;
	do {
		seq = read_seqbegin(&net->ipv4.sysctl_local_ports.lock);
		*low = net->ipv4.sysctl_local_ports.range[0];
		*high = net->ipv4.sysctl_local_ports.range[1];
	} while (read_seqretry(&net->ipv4.sysctl_local_ports.lock, seq));
}
EXPORT_SYMBOL(inet_get_local_port_range);

// Registers the shared table first and the per-namespace part second. Registering the latter also
// runs its init function for namespaces that already exist, the initial one included.
extern "C" int sysctl_ipv4_init(void)
{
	ipv4_table_header = register_sysctl_paths(net_ipv4_path, ipv4_table);
	if (!ipv4_table_header)
		return -ENOMEM;
	if (register_pernet_subsys(&ipv4_sysctl_ops)) {
		// The two registrations stand or fall together, so the shared table is withdrawn when the
		// second one fails.
		unregister_sysctl_table(ipv4_table_header);
		ipv4_table_header = nullptr;
		return -ENOMEM;
	}
	return 0;
}
fs_initcall(sysctl_ipv4_init);
