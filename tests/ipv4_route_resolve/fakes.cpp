// Stand-ins for the FIB's lookups, the device addresses, ICMP and ARP
// binding over the fixture's tables; the packet path (whose entry points
// only matter by identity here) and the FIB's result helpers are real.
#include "fixture.h"
#include <cstdlib>
#include <map>
#include <net/neighbour.h>
#include <net/arp.h>
#include <net/icmp.h>
#include <orvane/errno.h>

extern "C" {
std::vector<fake_route> fake_routes;
int fake_fib_miss_error = -ESRCH;
int fake_fib_info_live;
int fake_select_default_calls;
std::vector<__be32> fake_refused_sources;
int fake_validate_last_oif;
std::vector<__be32> fake_default_gateways;
std::vector<icmp_sent> fake_icmp;
int fake_arp_bind_error;
struct neighbour fake_neigh;
}

namespace {
struct dev_addr {
	__be32 addr;
	__be32 mask;
};
std::map<const net_device *, dev_addr> addrs;

bool on_subnet(const net_device *dev, __be32 a)
{
	auto it = addrs.find(dev);
	return it != addrs.end() && !((a ^ it->second.addr) & it->second.mask);
}
} // namespace

extern "C" {

// A null device forgets the addresses of all devices. Otherwise the device has one address at a
// time, and a second call replaces the first.
void fake_dev_addr(net_device *dev, __be32 addr, int prefixlen)
{
	if (!dev) {
		addrs.clear();
		return;
	}
	addrs[dev] = { addr, inet_make_mask(prefixlen) };
}

int fib_lookup(struct net_namespace *, struct flow_key *flp, struct fib_lookup_result *res)
{
	const fake_route *best = nullptr;
	// The longest matching prefix wins whatever the order of the table; for equal lengths the
	// strict comparison keeps the earlier route.
	for (auto &r : fake_routes)
		if (!((flp->nl.ip4.daddr ^ r.dst) & inet_make_mask(r.len)) && (!best || r.len > best->len))
			best = &r;
	if (!best)
		return fake_fib_miss_error;
	// The result owns this record through its one reference, and the live count goes up here and
	// down in free_fib_info, so a test can see a leaked result as a count that stays above zero.
	auto *fi = static_cast<fib_info *>(calloc(1, sizeof(fib_info)));
	atomic_set(&fi->fib_clntref, 1);
	fi->fib_nhs = 1;
	fi->fib_nh[0].nh_dev = best->dev;
	fi->fib_nh[0].nh_gw = best->gw;
	fi->fib_nh[0].nh_scope = best->nh_scope;
	fi->fib_nh[0].nh_oif = best->dev->ifindex;
	// Metrics are numbered from one and stored from zero, hence the subtraction.
	fi->fib_metrics[RTAX_MTU - 1] = best->mtu;
	fi->fib_metrics[RTAX_LOCK - 1] = best->locks;
	fake_fib_info_live++;
	*res = {};
	res->prefixlen = (u8)best->len;
	res->type = best->type;
	res->fi = fi;
	return 0;
}

void free_fib_info(struct fib_info *fi)
{
	fake_fib_info_live--;
	free(fi);
}

__be32 inet_select_addr(const struct net_device *dev, __be32, int)
{
	auto it = addrs.find(dev);
	return it == addrs.end() ? 0 : it->second.addr;
}

void fib_output_select_default(struct net_namespace *, const struct flow_key *, struct fib_lookup_result *)
{
	fake_select_default_calls++;
}

// Refused sources fail; a source on the device's subnet is directly connected.
int fib_source_validate(__be32 src, __be32, u8, int oif, struct net_device *dev, __be32 *spec_dst, u32 *itag,
			u32)
{
	// Recorded before the refusal check, so the interface is known for refused sources too.
	fake_validate_last_oif = oif;
	for (__be32 r : fake_refused_sources)
		if (r == src)
			return -EINVAL;
	*spec_dst = inet_select_addr(dev, src, SCOPE_GLOBAL);
	*itag = 0;
	// Both values accept the source: 1 says it is a direct neighbour, 0 that it lies further away.
	return on_subnet(dev, src) ? 1 : 0;
}

unsigned int inet_addr_type(struct net_namespace *, __be32 addr)
{
	if (!addr || ipv4_is_lbcast(addr))
		return ROUTE_BROADCAST;
	if (ipv4_is_multicast(addr))
		return ROUTE_MULTICAST;
	for (auto &a : addrs)
		if (a.second.addr == addr)
			return ROUTE_LOCAL;
	return ROUTE_UNICAST;
}

struct net_device *ip_dev_find(struct net_namespace *, __be32 addr)
{
	for (auto &a : addrs)
		if (a.second.addr == addr) {
			auto *dev = const_cast<net_device *>(a.first);
			// The caller gets its own reference on the device and has to drop it.
			dev_hold(dev);
			return dev;
		}
	return nullptr;
}

int fib_gateway_check(__be32 gw, struct net_device *)
{
	for (__be32 g : fake_default_gateways)
		if (g == gw)
			return 0;
	return -1;
}

int inet_addr_on_subnet(struct in_device *idev, __be32 a, __be32 b)
{
	// A zero second address means that the first alone is checked.
	return on_subnet(idev->dev, a) && (!b || on_subnet(idev->dev, b));
}

// The fixture frees its devices' records itself.
void in_dev_finish_destroy(struct in_device *) {}

void icmp_send(struct skbuff *, int type, int code, __be32 info) { fake_icmp.push_back({ type, code, info }); }

int arp_bind_route_neighbour(struct ip_dst *rt)
{
	// The forced error comes first, so it is returned even for a route that already has a
	// neighbour.
	if (fake_arp_bind_error)
		return fake_arp_bind_error;
	if (rt->dst.neighbour)
		return 0;
	// Held for good: the table's neighbours are never destroyed here.
	atomic_inc(&fake_neigh.refcnt);
	rt->dst.neighbour = &fake_neigh;
	return 0;
}
}
