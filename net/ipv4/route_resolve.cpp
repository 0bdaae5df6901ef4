// Route-cache misses: received packets and local flows resolved through the
// FIB and the device configuration into new entries for the cache, the
// martian checks that keep impossible addresses out of it, and the source
// address option records write.
#include "route_internal.h"
#include <net/route.h>
#include <net/ip.h>
#include <net/ip_fib.h>
#include <net/dst.h>
#include <net/inetpeer.h>
#include <orvane/inetdevice.h>
#include <orvane/igmp.h>
#include <orvane/netdevice.h>
#include <orvane/skbuff.h>
#include <orvane/net.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/byteorder.h>
#include <orvane/rcupdate.h>
#include <orvane/abi/if_ether.h>
#include <orvane/abi/rtnetlink.h>

// Largest MTU and advertised MSS an entry carries.
static constexpr u32 ROUTE_MAX_MTU = 0xFFF0;
// An IPv4 packet holds at most 65535 bytes, and the IPv4 and TCP headers without options take 40,
// which leaves 65495 for a segment.
static constexpr u32 ROUTE_MAX_ADVMSS = 65535 - 40;
// Gatewayed routes with a locked MTU stay at the size every host takes.
static constexpr u32 ROUTE_LOCKED_GW_MTU = 576;

// The lock word has one bit per metric at the metric's own number, while the metric values sit in
// the array at that number minus one. That is why the shift here has no "- 1".
static bool route_mtu_locked(const struct dst *dst) { return dst_metric(dst, RTAX_LOCK) & (1U << RTAX_MTU); }

// Completes an entry from the lookup result. It reads dst.dev, rt_dst and rt_gateway, so the
// builders call it only after setting all three. A result without a fib_info is legal: the MTU
// then comes from the device and the defaults below fill the rest.
void ip_route_set_nexthop(struct ip_dst *rt, struct fib_lookup_result *res, u32 itag)
{
	struct fib_info *fi = res->fi;
	struct net_device *dev = rt->dst.dev;

	if (fi) {
		// The builders preset rt_gateway to the destination. Unless the next hop is a link-scope
		// gateway, that preset stays and means the destination is reached directly.
		if (FIB_RES_GW(*res) && FIB_RES_NH(*res).nh_scope == SCOPE_LINK)
			rt->rt_gateway = FIB_RES_GW(*res);
		// This overwrites the whole array, so it has to come before the defaults, which only fill
		// slots that are still zero.
		memcpy(rt->dst.metrics, fi->fib_metrics, sizeof(rt->dst.metrics));
		if (!fi->fib_metrics[RTAX_MTU - 1]) {
			rt->dst.metrics[RTAX_MTU - 1] = dev->mtu;
			// A gateway that differs from the destination marks a gatewayed route. With the MTU
			// locked and a 1500-byte device the entry gets 576; a directly reached destination
			// keeps 1500.
			if (route_mtu_locked(&rt->dst) && rt->rt_gateway != rt->rt_dst && dev->mtu > ROUTE_LOCKED_GW_MTU)
				rt->dst.metrics[RTAX_MTU - 1] = ROUTE_LOCKED_GW_MTU;
		}
	} else {
		rt->dst.metrics[RTAX_MTU - 1] = dev->mtu;
	}
	if (!dst_metric(&rt->dst, RTAX_HOPLIMIT))
		rt->dst.metrics[RTAX_HOPLIMIT - 1] = sysctl_ip_default_ttl;
	// The cap covers route-configured values as well as device ones: an MTU of 65536 becomes
	// 65520.
	if (dst_metric(&rt->dst, RTAX_MTU) > ROUTE_MAX_MTU)
		rt->dst.metrics[RTAX_MTU - 1] = ROUTE_MAX_MTU;
	if (!dst_metric(&rt->dst, RTAX_ADVMSS)) {
		// The comparison keeps the unsigned subtraction from wrapping on tiny MTUs. An MTU of 1500
		// gives 1460, while 40 or less gives 0 and the configured minimum takes over.
		u32 mss = dev->mtu > 40 ? dev->mtu - 40 : 0;
		rt->dst.metrics[RTAX_ADVMSS - 1] = mss > (u32)ip_rt_min_advmss ? mss : (u32)ip_rt_min_advmss;
	}
	if (dst_metric(&rt->dst, RTAX_ADVMSS) > ROUTE_MAX_ADVMSS)
		rt->dst.metrics[RTAX_ADVMSS - 1] = ROUTE_MAX_ADVMSS;
	// Forwarded entries pass the tag found by source validation and output entries pass 0. The
	// local and multicast input builders skip this function and set tclassid themselves.
	rt->dst.tclassid = itag;
	rt->rt_type = res->type;
}

// The route's preferred source, else the address its device uses toward
// the gateway.
static __be32 ip_route_prefsrc(struct fib_lookup_result *res)
{
	return res->fi && res->fi->fib_prefsrc ? res->fi->fib_prefsrc : fib_result_prefsrc(res);
}

// A fresh entry with one reference for its creator, in the namespace's
// current generation.
static struct ip_dst *ip_route_new(struct net_namespace *net)
{
	auto *rth = static_cast<struct ip_dst *>(dst_alloc(&ipv4_route_methods));
	if (!rth)
		return nullptr;
	// This reference travels with the entry into route_cache_insert(); no builder touches the
	// entry after that call.
	atomic_set(&rth->dst.__refcnt, 1);
	rth->dst.obsolete = -1;
	rth->dst.flags = DST_HOST;
	// The builders hash with the same generation, so an entry's stamp and its bucket agree unless
	// the generation moves in between.
	rth->rt_genid = rt_genid(net);
	return rth;
}

// The key and addresses of an input entry: the packet's, on its arrival device.
static void ip_route_input_key(struct ip_dst *rth, const struct skbuff *skb, __be32 daddr, __be32 saddr, u8 tos,
			       const struct net_device *dev)
{
	// The fl fields record the key the entry was resolved for and the rt_ fields the outcome. For
	// input both hold the packet's own addresses.
	rth->fl.nl.ip4.daddr = daddr;
	rth->fl.nl.ip4.saddr = saddr;
	rth->fl.nl.ip4.tos = tos;
	rth->fl.mark = skb->mark;
	rth->fl.iif = dev->ifindex;
	// Input entries have iif set and oif zero; ip_route_output_make() does the reverse with iif
	// zero.
	rth->fl.oif = 0;
	rth->rt_dst = daddr;
	rth->rt_src = saddr;
	rth->rt_iif = dev->ifindex;
	// Starts out as the destination itself; ip_route_set_nexthop() replaces it when there is a
	// gateway.
	rth->rt_gateway = daddr;
}

static void ip_route_martian_source(struct net_device *dev, struct in_device *in_dev, __be32 daddr, __be32 saddr,
				    struct skbuff *skb)
{
	// Counted before the logging test, so the statistic also covers packets that are never
	// printed.
	rt_cache_stat.in_martian_src++;
	// The device setting is tested first, so devices that do not log use up none of the shared
	// rate limit.
	if (!IN_DEV_LOG_MARTIANS(in_dev) || !net_ratelimit())
		return;
	printk("<4>martian source %pI4 from %pI4, on dev %s\n", &daddr, &saddr, dev->name);
	if (dev->hard_header_len && skb_mac_header_was_set(skb)) {
		const unsigned char *p = skb_mac_header(skb);
		printk("<4>ll header: ");
		// The last byte is printed without a colon: a 14-byte Ethernet header gives thirteen "xx:"
		// groups and a bare one.
		for (int i = 0; i < dev->hard_header_len; i++)
			printk(i + 1 < dev->hard_header_len ? "%02x:" : "%02x", p[i]);
		printk("\n");
	}
}

// Counts and perhaps logs the packet, then returns the error for the caller to pass on. Its source
// counterpart returns nothing, and its callers choose -EINVAL themselves.
static int ip_route_martian_destination(struct net_device *dev, struct in_device *in_dev, __be32 daddr,
					__be32 saddr)
{
	rt_cache_stat.in_martian_dst++;
	if (IN_DEV_LOG_MARTIANS(in_dev) && net_ratelimit())
		printk("<4>martian destination %pI4 from %pI4, dev %s\n", &daddr, &saddr, dev->name);
	return -EHOSTUNREACH;
}

// Builds the input entry for a received multicast packet; a nonzero our means this host takes
// delivery. The device configuration is borrowed under RCU, so the caller must be inside a
// read-side section.
int ip_route_input_mc(struct skbuff *skb, __be32 daddr, __be32 saddr, u8 tos, struct net_device *dev, int our)
{
	struct in_device *in_dev = __in_dev_get_rcu(dev);
	__be32 spec_dst;
	u32 itag = 0;

	if (!in_dev)
		return -EINVAL;
	if (ipv4_is_multicast(saddr) || ipv4_is_lbcast(saddr) || ipv4_is_loopback(saddr) ||
	    skb->protocol != cpu_to_be16(ETH_P_IP))
		return -EINVAL;
	if (ipv4_is_zeronet(saddr)) {
		if (!ipv4_is_local_multicast(daddr))
			return -EINVAL;
		spec_dst = inet_select_addr(dev, 0, SCOPE_LINK);
	} else if (fib_source_validate(saddr, 0, tos, 0, dev, &spec_dst, &itag, skb->mark) < 0) {
		return -EINVAL;
	}

	struct net_namespace *net = dev_net(dev);
	struct ip_dst *rth = ip_route_new(net);
	if (!rth)
		return -ENOBUFS;
	// The entry serves reception only, so its transmit hook is the one that reports a bug.
	rth->dst.output = ip_rt_bug;
	if (IN_DEV_CONF_GET(in_dev, NOPOLICY))
		rth->dst.flags |= DST_NOPOLICY;
	ip_route_input_key(rth, skb, daddr, saddr, tos, dev);
	rth->dst.tclassid = itag;
	// The entry hangs on the loopback device; the arrival device survives only as an index in
	// fl.iif and rt_iif. The device and its configuration each need a reference of their own.
	rth->dst.dev = init_net.loopback_dev;
	dev_hold(rth->dst.dev);
	rth->idev = in_dev_get(rth->dst.dev);
	rth->rt_spec_dst = spec_dst;
	rth->rt_flags = RTCF_MULTICAST;
	rth->rt_type = ROUTE_MULTICAST;
	// Without multicast forwarding a group we are not in has nowhere to go.
	if (our) {
		rth->dst.input = ip_local_input;
		rth->rt_flags |= RTCF_LOCAL;
	}
	rt_cache_stat.in_slow_mc++;

	// Input entries hash on the arrival interface, where output entries use the requested outgoing
	// one.
	unsigned int hash = route_hash(daddr, saddr, dev->ifindex, rt_genid(net));
	return route_cache_insert(hash, rth, nullptr, skb);
}

// A forwarding entry for a unicast FIB result (res stays the caller's).
static int ip_route_input_forward(struct skbuff *skb, struct fib_lookup_result *res, struct in_device *in_dev,
				  __be32 daddr, __be32 saddr, u8 tos)
{
	struct net_device *dev = in_dev->dev;
	// This reference belongs to the function until it is moved into the entry; every earlier exit
	// after the null check must pass through cleanup.
	struct in_device *out_dev = in_dev_get(FIB_RES_DEV(*res));
	__be32 spec_dst;
	u32 itag = 0;
	unsigned int flags = 0;
	int err;

	if (!out_dev) {
		if (net_ratelimit())
			printk("<2>Bug in ip_route_input_slow(). Please, report\n");
		return -EINVAL;
	}
	// A negative result refuses the sender, and a positive one means it is directly attached. The
	// positive value stays in err for the redirect test below, so err must not be reused before
	// that.
	err = fib_source_validate(saddr, daddr, tos, FIB_RES_OIF(*res), dev, &spec_dst, &itag, skb->mark);
	if (err < 0) {
		ip_route_martian_source(dev, in_dev, daddr, saddr, skb);
		err = -EINVAL;
		goto cleanup;
	}
	if (err)
		flags |= RTCF_DIRECTSRC;
	// Back out of its arrival device toward a neighbour of the sender:
	// the sender should have used the next hop itself.
	if (out_dev == in_dev && err &&
	    (IN_DEV_SHARED_MEDIA(out_dev) || inet_addr_on_subnet(out_dev, saddr, FIB_RES_GW(*res))))
		flags |= RTCF_DOREDIRECT;
	// Proxied ARP is answered only for another device.
	if (skb->protocol != cpu_to_be16(ETH_P_IP) && out_dev == in_dev) {
		err = -EINVAL;
		goto cleanup;
	}

	{
		struct net_namespace *net = dev_net(dev);
		struct ip_dst *rth = ip_route_new(net);
		if (!rth) {
			err = -ENOBUFS;
			goto cleanup;
		}
		if (IN_DEV_CONF_GET(in_dev, NOPOLICY))
			rth->dst.flags |= DST_NOPOLICY;
		if (IN_DEV_CONF_GET(out_dev, NOXFRM))
			rth->dst.flags |= DST_NOXFRM;
		ip_route_input_key(rth, skb, daddr, saddr, tos, dev);
		rth->dst.dev = out_dev->dev;
		dev_hold(rth->dst.dev);
		rth->idev = out_dev; // the reference taken above moves here
		// Clearing the pointer keeps cleanup from dropping the reference the entry now owns.
		out_dev = nullptr;
		rth->rt_spec_dst = spec_dst;
		rth->dst.input = ip_forward;
		rth->dst.output = ip_output_post_routing;
		// Has to follow the key and the device assignment, since it compares rt_gateway with
		// rt_dst and reads the device's MTU.
		ip_route_set_nexthop(rth, res, itag);
		rth->rt_flags = flags;

		unsigned int hash = route_hash(daddr, saddr, dev->ifindex, rt_genid(net));
		// Also replaces a positive validation result, which would otherwise reach the caller as
		// the return value.
		err = route_cache_insert(hash, rth, nullptr, skb);
	}
cleanup:
	if (out_dev)
		in_dev_put(out_dev);
	return err;
}

// Sorts a received packet by address first and by FIB result second, ending in a forwarding entry,
// a local, broadcast or unreachable entry, or a martian refusal. The caller must hold the RCU read
// lock for in_dev.
int ip_route_input_slow(struct skbuff *skb, __be32 daddr, __be32 saddr, u8 tos, struct net_device *dev)
{
	struct in_device *in_dev = __in_dev_get_rcu(dev);
	struct net_namespace *net = dev_net(dev);
	struct fib_lookup_result res = {};
	struct flow_key fl = {};
	unsigned int flags = 0;
	bool free_res = false;
	__be32 spec_dst = 0;
	u32 itag = 0;
	int err = -EINVAL;

	if (!in_dev)
		return -EINVAL;

	if (ipv4_is_multicast(saddr) || ipv4_is_lbcast(saddr) || ipv4_is_loopback(saddr))
		goto martian_source;
	if (ipv4_is_lbcast(daddr) || (saddr == 0 && daddr == 0))
		goto brd_input;
	if (ipv4_is_zeronet(saddr))
		goto martian_source;
	if (ipv4_is_zeronet(daddr) || ipv4_is_loopback(daddr))
		goto martian_destination;

	fl.nl.ip4.daddr = daddr;
	fl.nl.ip4.saddr = saddr;
	fl.nl.ip4.tos = tos;
	fl.nl.ip4.scope = SCOPE_GLOBAL;
	fl.iif = dev->ifindex;
	fl.mark = skb->mark;
	err = fib_lookup(net, &fl, &res);
	// A host that does not forward fails at once with nothing cached; a router goes on to cache an
	// unreachable entry. No result is held yet, so returning directly leaks nothing.
	if (err) {
		if (!IN_DEV_FORWARD(in_dev))
			return -EHOSTUNREACH;
		goto no_route;
	}
	// From here on each exit has to go through done, which gives the lookup result back.
	free_res = true;
	rt_cache_stat.in_slow_tot++;

	if (res.type == ROUTE_BROADCAST)
		goto brd_input;
	if (res.type == ROUTE_LOCAL) {
		// Local delivery counts as leaving through loopback, so that interface is given as the
		// output side of the source check.
		int r = fib_source_validate(saddr, daddr, tos, net->loopback_dev->ifindex, dev, &spec_dst, &itag,
					    skb->mark);
		if (r < 0)
			goto martian_source;
		if (r)
			flags |= RTCF_DIRECTSRC;
		// The packet was sent to one of our own addresses, so that address replaces the one
		// validation suggested.
		spec_dst = daddr;
		err = 0;
		goto local_input;
	}
	if (!IN_DEV_FORWARD(in_dev)) {
		err = -EHOSTUNREACH;
		goto done;
	}
	// Broadcast and local results are already handled, so what is neither those nor unicast is
	// treated as an impossible destination.
	if (res.type != ROUTE_UNICAST)
		goto martian_destination;
	err = ip_route_input_forward(skb, &res, in_dev, daddr, saddr, tos);
	goto done;

brd_input:
	if (skb->protocol != cpu_to_be16(ETH_P_IP)) {
		err = -EINVAL;
		goto done;
	}
	if (ipv4_is_zeronet(saddr)) {
		spec_dst = inet_select_addr(dev, 0, SCOPE_LINK);
	} else {
		int r = fib_source_validate(saddr, 0, tos, 0, dev, &spec_dst, &itag, skb->mark);
		if (r < 0)
			goto martian_source;
		if (r)
			flags |= RTCF_DIRECTSRC;
	}
	flags |= RTCF_BROADCAST;
	// The shortcut from the address tests skips the lookup and leaves the type unset, so it is
	// written here for both ways in.
	res.type = ROUTE_BROADCAST;
	rt_cache_stat.in_brd++;
	err = 0;

// Shared by local delivery, broadcasts and failed lookups; flags, spec_dst, itag, res.type and,
// for failures, err must be settled before arriving.
local_input: {
	struct ip_dst *rth = ip_route_new(net);
	if (!rth) {
		err = -ENOBUFS;
		goto done;
	}
	rth->dst.output = ip_rt_bug;
	if (IN_DEV_CONF_GET(in_dev, NOPOLICY))
		rth->dst.flags |= DST_NOPOLICY;
	ip_route_input_key(rth, skb, daddr, saddr, tos, dev);
	rth->dst.tclassid = itag;
	rth->dst.dev = net->loopback_dev;
	dev_hold(rth->dst.dev);
	rth->idev = in_dev_get(rth->dst.dev);
	rth->rt_spec_dst = spec_dst;
	rth->dst.input = ip_local_input;
	rth->rt_flags = flags | RTCF_LOCAL;
	if (res.type == ROUTE_UNREACHABLE) {
		rth->dst.input = ip_route_error_input;
		// err is negative here and the entry stores the positive code: -ENETUNREACH is kept as
		// ENETUNREACH. The function then returns the result of the insertion, so the failure shows
		// when the packet goes through the entry's input hook.
		rth->dst.error = (s16)-err;
		rth->rt_flags &= ~RTCF_LOCAL;
	}
	rth->rt_type = res.type;
	unsigned int hash = route_hash(daddr, saddr, dev->ifindex, rt_genid(net));
	err = route_cache_insert(hash, rth, nullptr, skb);
	goto done;
}

no_route:
	rt_cache_stat.in_no_route++;
	spec_dst = inet_select_addr(dev, 0, SCOPE_GLOBAL);
	res.type = ROUTE_UNREACHABLE;
	// Only the lookup's "nothing matched" code is translated; other errors reach the entry
	// unchanged.
	if (err == -ESRCH)
		err = -ENETUNREACH;
	goto local_input;

martian_destination:
	err = ip_route_martian_destination(dev, in_dev, daddr, saddr);
	goto done;

martian_source:
	ip_route_martian_source(dev, in_dev, daddr, saddr, skb);
	err = -EINVAL;

done:
	if (free_res)
		fib_res_put(&res);
	return err;
}

// Builds the output entry once the device and addresses are known.
static int ip_route_output_make(struct net_namespace *net, struct ip_dst **rp, struct fib_lookup_result *res,
				const struct flow_key *fl, const struct flow_key *oldflp, struct net_device *dev_out,
				unsigned int flags)
{
	__be32 daddr = fl->nl.ip4.daddr, saddr = fl->nl.ip4.saddr;

	// A loopback source address may leave only through a loopback device.
	if (ipv4_is_loopback(saddr) && !(dev_out->flags & IFF_LOOPBACK))
		return -EINVAL;
	// The destination address overrides the type the lookup gave, and also sets it on paths that
	// never did a lookup.
	if (ipv4_is_lbcast(daddr))
		res->type = ROUTE_BROADCAST;
	else if (ipv4_is_multicast(daddr))
		res->type = ROUTE_MULTICAST;
	else if (ipv4_is_zeronet(daddr))
		return -EINVAL;
	if (dev_out->flags & IFF_LOOPBACK)
		flags |= RTCF_LOCAL;

	// The entry takes over this reference as its idev; only a failed allocation hands it back
	// here.
	struct in_device *in_dev = in_dev_get(dev_out);
	if (!in_dev)
		return -EINVAL;

	if (res->type == ROUTE_BROADCAST) {
		flags |= RTCF_BROADCAST | RTCF_LOCAL;
		// Without the fib_info the metrics come from the device alone. The pointer is cleared
		// because the caller later releases this same result and must not put the fib_info twice.
		if (res->fi) {
			fib_info_put(res->fi);
			res->fi = nullptr;
		}
	} else if (res->type == ROUTE_MULTICAST) {
		flags |= RTCF_MULTICAST | RTCF_LOCAL;
		// Local delivery of our own multicast is kept only if the device has joined the group for
		// this source and protocol.
		if (!ip_mc_check_group(in_dev, oldflp->nl.ip4.daddr, oldflp->nl.ip4.saddr, oldflp->proto))
			flags &= ~RTCF_LOCAL;
		// A route wider than the multicast block says nothing about groups.
		if (res->fi && res->prefixlen < 4) {
			fib_info_put(res->fi);
			res->fi = nullptr;
		}
	}

	struct ip_dst *rth = ip_route_new(net);
	if (!rth) {
		in_dev_put(in_dev);
		return -ENOBUFS;
	}
	if (IN_DEV_CONF_GET(in_dev, NOXFRM))
		rth->dst.flags |= DST_NOXFRM;
	if (IN_DEV_CONF_GET(in_dev, NOPOLICY))
		rth->dst.flags |= DST_NOPOLICY;
	// The key is the caller's original request, not the resolved flow. A request with source 0 is
	// stored under 0, so the next identical request can match, while rt_src holds the chosen
	// address.
	rth->fl.nl.ip4.daddr = oldflp->nl.ip4.daddr;
	rth->fl.nl.ip4.saddr = oldflp->nl.ip4.saddr;
	rth->fl.nl.ip4.tos = oldflp->nl.ip4.tos & (IPTOS_RT_MASK | RTO_ONLINK);
	rth->fl.oif = oldflp->oif;
	rth->fl.iif = 0;
	rth->fl.mark = oldflp->mark;
	rth->rt_dst = daddr;
	rth->rt_src = saddr;
	rth->rt_iif = oldflp->oif ? oldflp->oif : dev_out->ifindex;
	rth->dst.dev = dev_out;
	dev_hold(dev_out);
	rth->idev = in_dev;
	rth->rt_gateway = daddr;
	rth->rt_spec_dst = saddr;
	rth->dst.output = ip_output_post_routing;
	rt_cache_stat.out_slow_tot++;

	if (flags & RTCF_LOCAL) {
		rth->dst.input = ip_local_input;
		rth->rt_spec_dst = daddr;
	}
	if (flags & (RTCF_BROADCAST | RTCF_MULTICAST)) {
		// A group or broadcast address cannot serve as a source, so this undoes the assignment
		// made for local entries just above.
		rth->rt_spec_dst = saddr;
		if ((flags & RTCF_LOCAL) && !(dev_out->flags & IFF_LOOPBACK)) {
			// This hook is needed when a copy must also be delivered locally; on loopback the
			// packet comes back anyway.
			rth->dst.output = ip_output_multicast;
			rt_cache_stat.out_slow_mc++;
		}
	}
	ip_route_set_nexthop(rth, res, 0);
	rth->rt_flags = flags;

	unsigned int hash = route_hash(oldflp->nl.ip4.daddr, oldflp->nl.ip4.saddr, oldflp->oif, rt_genid(net));
	return route_cache_insert(hash, rth, rp, nullptr);
}

// Resolves a local flow by settling source, destination and device in fl, then building the entry
// at make_route. On success *rp receives the entry.
int ip_route_output_slow(struct net_namespace *net, struct ip_dst **rp, const struct flow_key *oldflp)
{
	u8 tos = oldflp->nl.ip4.tos & IPTOS_RT_MASK;
	struct flow_key fl = {};
	struct fib_lookup_result res = {};
	struct net_device *dev_out = nullptr; // counted while set
	unsigned int flags = 0;
	bool free_res = false;
	int err;

	fl.nl.ip4.daddr = oldflp->nl.ip4.daddr;
	fl.nl.ip4.saddr = oldflp->nl.ip4.saddr;
	fl.nl.ip4.tos = tos;
	// An on-link request may only match routes whose destination is directly attached, which the
	// narrower scope expresses.
	fl.nl.ip4.scope = (oldflp->nl.ip4.tos & RTO_ONLINK) ? SCOPE_LINK : SCOPE_GLOBAL;
	fl.iif = net->loopback_dev->ifindex;
	fl.oif = oldflp->oif;
	fl.mark = oldflp->mark;

	if (oldflp->nl.ip4.saddr) {
		__be32 saddr = oldflp->nl.ip4.saddr, daddr = oldflp->nl.ip4.daddr;
		if (ipv4_is_multicast(saddr) || ipv4_is_lbcast(saddr) || ipv4_is_zeronet(saddr))
			return -EINVAL;
		// Multicast and broadcast sent from a bound address leave through
		// that address's device.
		if (!oldflp->oif && (ipv4_is_multicast(daddr) || ipv4_is_lbcast(daddr))) {
			dev_out = ip_dev_find(net, saddr);
			if (!dev_out)
				return -EINVAL;
			fl.oif = dev_out->ifindex;
			goto make_route;
		}
		if (!(oldflp->flags & FLOWI_FLAG_ANYSRC)) {
			// Only proves that the source is one of our addresses; the device itself is not
			// needed, so its reference goes straight back.
			struct net_device *owner = ip_dev_find(net, saddr);
			if (!owner)
				return -EINVAL;
			dev_put(owner);
		}
	}

	if (oldflp->oif) {
		dev_out = dev_get_by_index(net, oldflp->oif);
		if (!dev_out)
			return -ENODEV;
		if (!__in_dev_get_rcu(dev_out)) {
			err = -ENODEV;
			goto out;
		}
		// Link-local groups and the limited broadcast never leave the link, so the named device
		// settles the route without a lookup.
		if (ipv4_is_local_multicast(oldflp->nl.ip4.daddr) || ipv4_is_lbcast(oldflp->nl.ip4.daddr)) {
			if (!fl.nl.ip4.saddr)
				fl.nl.ip4.saddr = inet_select_addr(dev_out, 0, SCOPE_LINK);
			goto make_route;
		}
		if (!fl.nl.ip4.saddr) {
			if (ipv4_is_multicast(oldflp->nl.ip4.daddr))
				fl.nl.ip4.saddr = inet_select_addr(dev_out, 0, fl.nl.ip4.scope);
			else if (!oldflp->nl.ip4.daddr)
				fl.nl.ip4.saddr = inet_select_addr(dev_out, 0, SCOPE_HOST);
		}
	}

	if (!fl.nl.ip4.daddr) {
		fl.nl.ip4.daddr = fl.nl.ip4.saddr;
		if (!fl.nl.ip4.daddr)
			fl.nl.ip4.daddr = fl.nl.ip4.saddr = cpu_to_be32(0x7f000001);
		if (dev_out)
			dev_put(dev_out);
		dev_out = net->loopback_dev;
		dev_hold(dev_out);
		fl.oif = dev_out->ifindex;
		res.type = ROUTE_LOCAL;
		flags |= RTCF_LOCAL;
		goto make_route;
	}

	if (fib_lookup(net, &fl, &res)) {
		// Clears whatever the failed lookup left, so that the builder sees no fib_info; free_res
		// is still false.
		res = {};
		if (oldflp->oif) {
			// No route, but the caller named the interface: take the
			// destination to be on its link.
			if (!fl.nl.ip4.saddr)
				fl.nl.ip4.saddr = inet_select_addr(dev_out, 0, SCOPE_LINK);
			res.type = ROUTE_UNICAST;
			goto make_route;
		}
		err = -ENETUNREACH;
		goto out;
	}
	free_res = true;

	if (res.type == ROUTE_LOCAL) {
		// Talking to one of our own addresses without a bound source uses that address on both
		// ends.
		if (!fl.nl.ip4.saddr)
			fl.nl.ip4.saddr = fl.nl.ip4.daddr;
		if (dev_out)
			dev_put(dev_out);
		dev_out = net->loopback_dev;
		dev_hold(dev_out);
		fl.oif = dev_out->ifindex;
		flags |= RTCF_LOCAL;
		goto make_route;
	}
	// Several default routes may match when nothing pins the device, so a choice among them is
	// made before the source address and device are read from the result.
	if (!res.prefixlen && res.type == ROUTE_UNICAST && !fl.oif)
		fib_output_select_default(net, &fl, &res);
	if (!fl.nl.ip4.saddr)
		fl.nl.ip4.saddr = ip_route_prefsrc(&res);
	// The old device's reference is dropped before the pointer is replaced, keeping dev_out
	// counted exactly once until the exit.
	if (dev_out)
		dev_put(dev_out);
	dev_out = FIB_RES_DEV(res);
	dev_hold(dev_out);
	fl.oif = dev_out->ifindex;

make_route:
	err = ip_route_output_make(net, rp, &res, &fl, oldflp, dev_out, flags);
// The entry took its own device reference, so the local one is dropped on success and failure
// alike.
out:
	if (free_res)
		fib_res_put(&res);
	if (dev_out)
		dev_put(dev_out);
	return err;
}

void ip_route_get_source(u8 *addr, struct ip_dst *rt)
{
	__be32 src;

	if (rt_is_output_route(rt)) {
		src = rt->rt_src;
	} else {
		// An input entry's rt_src is the remote sender, so our own address has to be looked up
		// again from the stored key, or picked by the gateway when no route is left.
		struct flow_key fl = rt->fl;
		struct fib_lookup_result res = {};
		rcu_read_lock();
		if (fib_lookup(dev_net(rt->dst.dev), &fl, &res) == 0) {
			src = ip_route_prefsrc(&res);
			fib_res_put(&res);
		} else {
			src = inet_select_addr(rt->dst.dev, rt->rt_gateway, SCOPE_GLOBAL);
		}
		rcu_read_unlock();
	}
	// The option field may sit at any byte offset, so the address is copied rather than stored as
	// a word.
	memcpy(addr, &src, 4);
}

// Swaps the caller's entry for a copy that discards traffic both ways. The caller's reference on
// the old entry is consumed even on failure, when *rp becomes null.
int ip_route_blackhole(struct net_namespace *net, struct ip_dst **rp)
{
	struct ip_dst *ort = *rp;
	auto *rt = static_cast<struct ip_dst *>(dst_alloc(&ipv4_dst_blackhole_methods));

	if (rt) {
		atomic_set(&rt->dst.__refcnt, 1);
		rt->dst.__use = 1;
		rt->dst.input = dst_discard;
		rt->dst.output = dst_discard;
		memcpy(rt->dst.metrics, ort->dst.metrics, sizeof(rt->dst.metrics));
		rt->dst.dev = ort->dst.dev;
		// The copy outlives the original independently, so device, configuration and peer each get
		// a reference of their own, if present.
		if (rt->dst.dev)
			dev_hold(rt->dst.dev);
		rt->fl = ort->fl;
		rt->idev = ort->idev;
		if (rt->idev)
			in_dev_hold(rt->idev);
		rt->rt_genid = rt_genid(net);
		rt->rt_flags = ort->rt_flags;
		rt->rt_type = ort->rt_type;
		rt->rt_dst = ort->rt_dst;
		rt->rt_src = ort->rt_src;
		rt->rt_iif = ort->rt_iif;
		rt->rt_gateway = ort->rt_gateway;
		rt->rt_spec_dst = ort->rt_spec_dst;
		rt->peer = ort->peer;
		if (rt->peer)
			atomic_inc(&rt->peer->refcnt);
		// Never in the table: the collector frees it after its last user.
		__dst_free(&rt->dst);
	}
	// Released only after the copying, since this may be the last reference to the original.
	dst_release(&ort->dst);
	*rp = rt;
	return rt ? 0 : -ENOMEM;
}
