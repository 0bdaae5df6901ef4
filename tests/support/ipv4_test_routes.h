// Hand-made IPv4 routes for the programs that drive the receive and output
// paths without resolving: an entry on a test device whose output the test
// captures, and its place in the route cache's chains.
#pragma once
#include <cstdlib>
#include <cstring>
#include <orvane/abi/if_ether.h>
#include <net/dst.h>
#include <net/route.h>
#include <orvane/netdevice.h>
#include "../../net/ipv4/route_internal.h"

// An unregistered Ethernet-sized device in the initial namespace for the
// routes to name; the caller frees it.
inline net_device *test_route_device(const char *name, int ifindex)
{
	auto *dev = static_cast<net_device *>(calloc(1, sizeof(net_device)));
	strcpy(dev->name, name);
	dev->ifindex = ifindex;
	dev->mtu = 1500;
	dev->hard_header_len = ETH_HLEN;
	dev_net_set(dev, &init_net);
	return dev;
}

inline ip_dst *test_route(net_device *dev, int (*output)(skbuff *), u32 flags, __be32 src, __be32 dst_addr,
			  __be32 spec_dst)
{
	auto *rt = static_cast<ip_dst *>(calloc(1, sizeof(ip_dst)));
	rt->dst.dev = dev;
	rt->dst.output = output;
	rt->dst.metrics[RTAX_MTU - 1] = 1500;
	atomic_set(&rt->dst.__refcnt, 1);
	rt->rt_flags = flags;
	rt->rt_type = ROUTE_UNICAST;
	rt->rt_src = src;
	rt->rt_dst = dst_addr;
	rt->rt_gateway = dst_addr;
	rt->rt_spec_dst = spec_dst;
	return rt;
}

// Puts an output entry for (daddr, saddr) at the head of its cache chain.
inline void test_route_cache(ip_dst *rt, __be32 daddr, __be32 saddr)
{
	rt->fl.nl.ip4.daddr = daddr;
	rt->fl.nl.ip4.saddr = saddr;
	rt->rt_genid = rt_genid(&init_net);
	unsigned int hash = route_hash(daddr, saddr, 0, rt_genid(&init_net));
	ip_dst *head = route_hash_table[hash].chain;
	rt->dst.next = head ? &head->dst : nullptr;
	route_hash_table[hash].chain = rt;
}

inline void test_route_uncache(ip_dst *rt)
{
	unsigned int hash = route_hash(rt->fl.nl.ip4.daddr, rt->fl.nl.ip4.saddr, 0, rt_genid(&init_net));
	for (ip_dst **pp = &route_hash_table[hash].chain; *pp; pp = (ip_dst **)&(*pp)->dst.next)
		if (*pp == rt) {
			*pp = (ip_dst *)rt->dst.next;
			return;
		}
}
