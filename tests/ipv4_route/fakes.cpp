// Stand-ins for the parts the route cache calls that are written beside
// it: resolution of misses (the FIB's routes made up by the test), path
// MTU, ICMP (recorded) and the local output step.
#include "route_fixture.h"
#include <net/arp.h>
#include <net/ip.h>
#include <net/icmp.h>
#include <net/ip_fib.h>
#include <orvane/inetdevice.h>
#include <orvane/netdevice.h>
#include <orvane/skbuff.h>

route_fakes fakes;

struct ip_dst *fake_route_entry(struct net_device *dev, __be32 daddr, __be32 saddr, u8 tos, int iif, int oif,
				u16 type, u32 flags)
{
	auto *rt = (struct ip_dst *)dst_alloc(&ipv4_route_methods);
	if (!rt)
		return nullptr;
	atomic_set(&rt->dst.__refcnt, 1);
	rt->dst.flags = DST_HOST;
	rt->dst.obsolete = -1;
	rt->dst.dev = dev;
	dev_hold(dev);
	rt->fl.nl.ip4.daddr = daddr;
	rt->fl.nl.ip4.saddr = saddr;
	rt->fl.nl.ip4.tos = tos;
	rt->fl.iif = iif;
	rt->fl.oif = oif;
	rt->rt_genid = rt_genid(dev_net(dev));
	rt->rt_type = type;
	rt->rt_flags = flags;
	rt->rt_dst = daddr;
	rt->rt_src = saddr;
	rt->rt_iif = iif ? iif : dev->ifindex;
	rt->rt_gateway = daddr;
	rt->rt_spec_dst = ip(10, 0, 0, 1);
	return rt;
}

extern "C" {

int ip_route_input_slow(struct skbuff *skb, __be32 daddr, __be32 saddr, u8 tos, struct net_device *dev)
{
	fakes.input_slow++;
	bool none = daddr == fakes.unreachable;
	struct ip_dst *rt = fake_route_entry(dev, daddr, saddr, tos, dev->ifindex, 0,
					     none ? ROUTE_UNREACHABLE : ROUTE_LOCAL, none ? 0 : RTCF_LOCAL);
	if (!rt)
		return -ENOBUFS;
	if (none)
		rt->dst.error = ENETUNREACH;
	rt->fl.mark = skb->mark;
	unsigned int hash = route_hash(daddr, saddr, dev->ifindex, rt_genid(dev_net(dev)));
	return route_cache_insert(hash, rt, nullptr, skb);
}

int ip_route_input_mc(struct skbuff *, __be32, __be32, u8, struct net_device *, int)
{
	fakes.input_mc++;
	return -EINVAL;
}

int ip_route_output_slow(struct net_namespace *net, struct ip_dst **rp, const struct flow_key *oldflp)
{
	fakes.output_slow++;
	if (!fakes.out_dev)
		return -ENETUNREACH;
	__be32 saddr = oldflp->nl.ip4.saddr ? oldflp->nl.ip4.saddr : ip(10, 0, 0, 1);
	struct ip_dst *rt = fake_route_entry(fakes.out_dev, oldflp->nl.ip4.daddr, oldflp->nl.ip4.saddr,
					     oldflp->nl.ip4.tos, 0, oldflp->oif, ROUTE_UNICAST, 0);
	if (!rt)
		return -ENOBUFS;
	rt->fl.mark = oldflp->mark;
	rt->rt_src = saddr;
	rt->rt_gateway = ip(10, 0, 0, 254);
	rt->rt_iif = oldflp->oif ? oldflp->oif : fakes.out_dev->ifindex;
	unsigned int hash = route_hash(oldflp->nl.ip4.daddr, oldflp->nl.ip4.saddr, oldflp->oif, rt_genid(net));
	return route_cache_insert(hash, rt, rp, nullptr);
}

void ip_route_update_pmtu(struct dst *, u32) {}

void icmp_send(struct skbuff *, int type, int code, __be32)
{
	fakes.icmp_type = type;
	fakes.icmp_code = code;
}

int ip_local_out(struct skbuff *skb)
{
	kfree_skb(skb);
	return 0;
}


} // extern "C"
