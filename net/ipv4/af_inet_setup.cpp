// The IPv4 stack's start-up: every part of it, in the order later steps
// rely on.
#include <orvane/init.h>
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/netdevice.h>
#include <orvane/abi/if_ether.h>
#include <orvane/abi/in.h>
#include <net/ipv4_setup.h>
#include <net/protocol.h>
#include <net/icmp.h>
#include <net/arp.h>
#include <net/route.h>
#include <net/inetpeer.h>
#include <net/ip.h>
#include <net/sock.h>
#include <net/inet_common.h>
#include <net/udp.h>
#include <net/tcp.h>
#include <net/raw.h>
#include <orvane/net.h>
#include <orvane/sysctl.h>
#include "route_internal.h"

namespace {

// From here on IPv4 packets are received.
constinit packet_handler ip_packet_type = {
	.type = cpu_to_be16(ETH_P_IP),
	.dev = nullptr,
	.func = ip_receive,
	.gso_send_check = inet_gso_check,
	.gso_segment = inet_gso_split,
	.gro_receive = inet_gro_merge,
	.gro_complete = inet_gro_finish,
	.af_packet_priv = nullptr,
	.list = {},
};

// The directories net/ipv4/route (the route cache's settings) and
// net/ipv4/neigh (where the devices' ARP parameters appear).
struct sysctl_table empty_dir[] = {{}};

struct sysctl_table ipv4_static_dirs[] = {
	{.number = 18, .name = "route", .data = nullptr, .maxlen = 0, .mode = 0555, .child = ipv4_route_table,
	 .parent = nullptr, .handler = nullptr, .strategy = nullptr, .extra1 = nullptr, .extra2 = nullptr},
	{.number = 17, .name = "neigh", .data = nullptr, .maxlen = 0, .mode = 0555, .child = empty_dir,
	 .parent = nullptr, .handler = nullptr, .strategy = nullptr, .extra1 = nullptr, .extra2 = nullptr},
	{},
};

const struct sysctl_path_entry net_ipv4_path[] = {{"net", 3}, {"ipv4", 5}, {}};

void ipv4_static_sysctl_setup()
{
	// Nothing else reads them at boot; a failure leaves the settings
	// at their defaults.
	if (!register_sysctl_paths(net_ipv4_path, ipv4_static_dirs))
		printk("<3>IPv4: cannot register the route and neighbour settings\n");
}

// The per-namespace /proc files: raw sockets, TCP, UDP, then the
// statistics; a failure takes back those made before it.
int ipv4_proc_setup()
{
	int rc = raw_proc_net_init();
	if (rc)
		return rc;
	rc = tcp_proc_init();
	if (rc)
		goto out_raw;
	rc = udp4_proc_init();
	if (rc)
		goto out_tcp;
	rc = ipv4_misc_proc_setup();
	if (rc)
		goto out_udp;
	return 0;
out_udp:
	udp4_proc_exit();
out_tcp:
	tcp_proc_exit();
out_raw:
	raw_proc_net_exit();
	return rc;
}

} // namespace

extern "C" void ipv4_output_setup(void)
{
	route_cache_setup();
	inet_peer_setup();
}

extern "C" int inet_setup(void)
{
	int rc = proto_register(&tcp_prot, 1);
	if (rc)
		return rc;
	rc = proto_register(&udp_prot, 1);
	if (rc) {
		proto_unregister(&tcp_prot);
		return rc;
	}
	rc = proto_register(&raw_prot, 1);
	if (rc) {
		proto_unregister(&udp_prot);
		proto_unregister(&tcp_prot);
		return rc;
	}
	(void)sock_register(&inet_family_entry); // the family slot is free at boot

	ipv4_static_sysctl_setup();
	if (inet_add_protocol(&icmp_protocol, IPPROTO_ICMP) < 0)
		printk("<2>inet_init: Cannot add ICMP protocol\n");
	if (inet_add_protocol(&udp_protocol, IPPROTO_UDP) < 0)
		printk("<2>inet_init: Cannot add UDP protocol\n");
	if (inet_add_protocol(&tcp_protocol, IPPROTO_TCP) < 0)
		printk("<2>inet_init: Cannot add TCP protocol\n");
	inet_switch_setup();
	arp_setup();
	ipv4_output_setup();
	tcp_ipv4_init();
	tcp_init_tables();
	udp_table_setup();
	udplite4_register();
	icmp_setup();
	if (ipv4_stats_setup())
		printk("<2>inet_init: Cannot init ipv4 mibs\n");
	// Nothing is printed: the files that remain are still usable.
	(void)ipv4_proc_setup();
	ipv4_fragment_setup();
	dev_add_pack(&ip_packet_type);
	return 0;
}
fs_initcall(inet_setup);
// After every algorithm built in has registered; before autoconfiguration.
late_initcall(tcp_cc_default_init);
__setup("thash_entries=", thash_entries_setup);
