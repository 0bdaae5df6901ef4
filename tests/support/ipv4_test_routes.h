// Hand-made IPv4 routes for the programs that drive the receive and output
// paths without resolving: an entry on a test device whose output the test
// captures, and its place in the route cache's chains.
#pragma once
#include <cstdlib>
#include <cstring>
#include <vector>
#include <net/ip.h>
#include <orvane/skbuff.h>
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

// An IP datagram as local delivery hands it to its protocol: network header
// at the IP header, data and transport header at the payload, on dev with
// a counted reference to rt.
inline skbuff *test_local_datagram(net_device *dev, ip_dst *rt, u8 proto, __be32 saddr, __be32 daddr,
				   const std::vector<u8> &payload, u16 frag_off = 0)
{
	skbuff *skb = alloc_skb(2048 + (unsigned int)payload.size(), GFP_KERNEL);
	skb_reserve(skb, 64);
	auto *iph = (iphdr *)skb_put(skb, sizeof(iphdr));
	memset(iph, 0, sizeof(*iph));
	iph->version = 4;
	iph->ihl = 5;
	iph->tot_len = cpu_to_be16((u16)(20 + payload.size()));
	iph->ttl = 64;
	iph->protocol = proto;
	iph->frag_off = cpu_to_be16(frag_off);
	iph->saddr = saddr;
	iph->daddr = daddr;
	ip_send_check(iph);
	memcpy(skb_put(skb, (unsigned int)payload.size()), payload.data(), payload.size());
	skb_reset_network_header(skb);
	skb_pull(skb, sizeof(iphdr));
	skb_reset_transport_header(skb);
	skb->dev = dev;
	skb->pkt_type = PACKET_HOST;
	skb->ip_summed = CHECKSUM_NONE;
	dst_hold(&rt->dst);
	skb->dst = &rt->dst;
	return skb;
}
