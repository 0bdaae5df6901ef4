// Fakes of the device-address, FIB and route-cache functions ARP calls,
// over the model in fakes.h.
#include "fakes.h"
#include <cstdlib>
#include <net/ip_fib.h>
#include <net/snmp.h>
#include <orvane/byteorder.h>
#include <orvane/errno.h>

namespace {
struct ip_dst *new_route(struct net_device *dev, unsigned int type)
{
	fake4.dsts.emplace_back();
	struct ip_dst *rt = &fake4.dsts.back();
	*rt = {};
	rt->dst.dev = dev;
	rt->rt_type = (u16)type;
	atomic_set(&rt->dst.__refcnt, 1);
	return rt;
}
struct net_device *route_dev(__be32 daddr)
{
	auto it = fake4.routes.find(be32_to_cpu(daddr) & 0xffffff00u);
	return it == fake4.routes.end() ? nullptr : it->second;
}
} // namespace

extern "C" {
unsigned int inet_addr_type(struct net_namespace *, __be32 addr)
{
	auto it = fake4.types.find(be32_to_cpu(addr));
	return it == fake4.types.end() ? ROUTE_UNICAST : it->second;
}

struct in_device *in_dev_get(const struct net_device *dev)
{
	struct in_device *idev = dev->ip_ptr;
	if (idev)
		in_dev_hold(idev);
	return idev;
}
// The tests own their records and free them themselves.
void in_dev_finish_destroy(struct in_device *) {}

int inet_addr_on_subnet(struct in_device *idev, __be32 a, __be32 b)
{
	for (struct ipv4_ifaddr *ifa = idev->ifa_list; ifa; ifa = ifa->ifa_next)
		if (inet_ifa_match(a, ifa) && (!b || inet_ifa_match(b, ifa)))
			return 1;
	return 0;
}

__be32 inet_select_addr(const struct net_device *dev, __be32, int)
{
	return dev->ip_ptr && dev->ip_ptr->ifa_list ? dev->ip_ptr->ifa_list->ifa_local : 0;
}

// dst must be an address of the device (of any device of the namespace at
// link scope) whose subnet holds local when local is given.
__be32 inet_confirm_local(struct in_device *idev, __be32 dst, __be32 local, int scope)
{
	auto on = [&](struct in_device *d) -> __be32 {
		for (struct ipv4_ifaddr *ifa = d ? d->ifa_list : nullptr; ifa; ifa = ifa->ifa_next)
			if (ifa->ifa_local == dst && ifa->ifa_scope <= scope && (!local || inet_ifa_match(local, ifa)))
				return dst;
		return 0;
	};
	if (scope != SCOPE_LINK)
		return on(idev);
	struct net_device *d;
	for_each_netdev(dev_net(idev->dev), d)
		if (__be32 r = on(d->ip_ptr))
			return r;
	return 0;
}

int ip_route_input(struct skbuff *skb, __be32 daddr, __be32, u8, struct net_device *dev)
{
	unsigned int type = inet_addr_type(nullptr, daddr);
	struct net_device *out = type == ROUTE_LOCAL ? dev : route_dev(daddr);
	if (!out)
		return -EHOSTUNREACH;
	skb->dst = &new_route(out, type)->dst;
	return 0;
}

int ip_route_output_key(struct net_namespace *, struct ip_dst **rp, struct flow_key *flp)
{
	struct net_device *out = route_dev(flp->nl.ip4.daddr);
	if (!out)
		return -ENETUNREACH;
	*rp = new_route(out, ROUTE_UNICAST);
	return 0;
}

void route_cache_flush(struct net_namespace *, int) { fake4.route_flushes++; }

int snmp_mib_init(struct snmp_mib_pair *mib, size_t size)
{
	mib->copy[0] = (unsigned long *)calloc(1, size);
	mib->copy[1] = (unsigned long *)calloc(1, size);
	return 0;
}
}
