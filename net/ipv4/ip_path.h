// net/ipv4/ip_path.h: what the IPv4 receive, forwarding and output files
// share: the link reserve of a device, a route's MTU and the counting of output.
#pragma once
#include <net/route.h>
#include <orvane/netdevice.h>
#include <orvane/abi/rtnetlink.h>
#include <orvane/hardirq.h>
#include <net/snmp.h>
#include <net/net_namespace.h>

// Head room for the device's link header, 16-byte aligned with 16 spare.
static inline unsigned int ip_link_reserve(const struct net_device *dev)
{
	return ((dev->hard_header_len + dev->needed_headroom) & ~15u) + 16;
}
static inline u32 ip_route_mtu(const struct ip_dst *rt) { return dst_metric(&rt->dst, RTAX_MTU); }

// Output runs in process and softirq context: count in the copy of the
// context we are in.
static inline void ip_stats_add(struct net_namespace *net, int field, unsigned long val)
{
	if (in_softirq())
		IP_ADD_STATS_BH(net, field, val);
	else
		IP_ADD_STATS(net, field, val);
}
