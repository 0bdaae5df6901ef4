// Neighbours of reassembly and options that are built elsewhere: the
// statistics tables, ICMP errors (recorded), the address classes and input
// routes the tests declare, the preferred source of a route and the header
// checksum.
#include "fakes.h"
#include <cstring>
#include <net/icmp.h>
#include <net/ip.h>
#include <net/ip_fib.h>
#include <net/route.h>
#include <net/snmp.h>
#include <orvane/abi/rtnetlink.h>
#include <orvane/slab.h>
#include <asm/checksum.h>

std::vector<sent_icmp> icmp_log;
std::map<u32, unsigned int> addr_types;
std::map<u32, ip_dst *> input_routes;

extern "C" {

int snmp_mib_init(struct snmp_mib_pair *mib, size_t size)
{
	for (int i = 0; i < 2; i++) {
		mib->copy[i] = (unsigned long *)kzalloc(size, GFP_KERNEL);
		if (!mib->copy[i]) {
			snmp_mib_free(mib);
			return -ENOMEM;
		}
	}
	return 0;
}

void snmp_mib_free(struct snmp_mib_pair *mib)
{
	for (int i = 0; i < 2; i++) {
		kfree(mib->copy[i]);
		mib->copy[i] = nullptr;
	}
}

void icmp_send(struct skbuff *skb_in, int type, int code, __be32 info)
{
	const iphdr *iph = ip_hdr(skb_in);
	icmp_log.push_back({type, code, be32_to_cpu(info), iph->saddr, be16_to_cpu(iph->id),
			    (u16)(be16_to_cpu(iph->frag_off) & IP_OFFSET), skb_in->dev ? skb_in->dev->ifindex : 0});
}

unsigned int inet_addr_type(struct net_namespace *, __be32 addr)
{
	auto it = addr_types.find(be32_to_cpu(addr));
	return it == addr_types.end() ? ROUTE_UNICAST : it->second;
}

int ip_route_input(struct skbuff *skb, __be32 daddr, __be32, u8, struct net_device *)
{
	auto it = input_routes.find(be32_to_cpu(daddr));
	if (it == input_routes.end())
		return -EHOSTUNREACH;
	dst_hold(&it->second->dst);
	skb->dst = &it->second->dst;
	return 0;
}

void ip_route_get_source(u8 *addr, struct ip_dst *rt) { memcpy(addr, &rt->rt_src, 4); }

void ip_send_check(struct iphdr *iph)
{
	iph->check = 0;
	iph->check = ip_fast_csum(iph, iph->ihl);
}
}
