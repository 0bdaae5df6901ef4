// Stand-ins for the FIB, the route cache and ARP, which other code of the
// IPv4 stack provides: they record what they are asked.
#include "fakes.h"
#include <cstring>
#include <net/arp.h>
#include <net/neighbour.h>
#include <net/ip_fib.h>
#include <net/route.h>
#include <orvane/inetdevice.h>
#include <orvane/netdevice.h>
#include <orvane/workqueue.h>
#include <orvane/abi/socket.h>

devinet_fake_log fake_log;

struct neigh_table arp_tbl;

namespace {
u32 arp_hash(const void *pkey, const struct net_device *dev, u32 rnd)
{
	u32 k;
	std::memcpy(&k, pkey, 4);
	return (k * 0x9e3779b1u) ^ rnd ^ (dev ? (u32)dev->ifindex : 0);
}
int arp_constructor(struct neighbour *) { return 0; }
} // namespace

void fake_arp_table_init()
{
	arp_tbl.family = AF_INET;
	arp_tbl.entry_size = sizeof(struct neighbour) + 4;
	arp_tbl.key_len = 4;
	arp_tbl.hash = arp_hash;
	arp_tbl.constructor = arp_constructor;
	arp_tbl.id = "arp_cache";
	arp_tbl.parms.base_reachable_time = 30000;
	arp_tbl.parms.retrans_time = 1000;
	arp_tbl.parms.gc_staletime = 60000;
	arp_tbl.parms.reachable_time = 30000;
	arp_tbl.parms.delay_probe_time = 5000;
	arp_tbl.parms.queue_len = 3;
	arp_tbl.parms.ucast_probes = 3;
	arp_tbl.parms.mcast_probes = 3;
	arp_tbl.gc_interval = 30000;
	arp_tbl.gc_thresh1 = 128;
	arp_tbl.gc_thresh2 = 512;
	arp_tbl.gc_thresh3 = 1024;
	neigh_table_init(&arp_tbl);
	// No entries are made here: the table's periodic sweep is not wanted.
	cancel_delayed_work(&arp_tbl.gc_work);
	// net/ipv4/neigh/default, which the devices' directories hang below.
	neigh_sysctl_register(nullptr, &arp_tbl.parms, 5, 17, "ipv4", nullptr, nullptr);
}

extern "C" {
void arp_send(int type, int, __be32 dest_ip, struct net_device *dev, __be32 src_ip, const unsigned char *,
	      const unsigned char *src_hw, const unsigned char *)
{
	fake_log.arps.push_back({type, dest_ip, src_ip, dev, src_hw == dev->dev_addr});
}
void arp_device_down(struct net_device *dev) { fake_log.arp_down.push_back(dev); }
int arp_ioctl_dispatch(struct net_namespace *, unsigned int cmd, void __user *)
{
	fake_log.arp_ioctls.push_back(cmd);
	return 0;
}
void fib_add_ifaddr(struct ipv4_ifaddr *ifa) { fake_log.fib_added.push_back(ifa->ifa_local); }
int fib_route_ioctl(struct net_namespace *, unsigned int cmd, void __user *)
{
	fake_log.route_ioctls.push_back(cmd);
	return 0;
}
void route_cache_flush(struct net_namespace *, int) { fake_log.flushes++; }
}
