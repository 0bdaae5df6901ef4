// IPv4 bundles: the policy family record, the routes and flows bundles
// are built from, and the destination operations of IPv4 bundle entries
// (whole IPv4 route records behind the bundle head). The start-up that
// registers the glue lives here too.
#include "xfrm4_glue.h"
#include "route_internal.h"
#include <net/ip.h>
#include <net/route.h>
#include <net/dst.h>
#include <net/inetpeer.h>
#include <net/net_namespace.h>
#include <orvane/abi/in.h>
#include <orvane/abi/if_ether.h>
#include <orvane/byteorder.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/inetdevice.h>
#include <orvane/kernel.h>
#include <orvane/netdevice.h>
#include <orvane/skbuff.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/sysctl.h>

namespace {

// Only the first fragment carries the transport header.
constexpr u16 XFRM4_FRAG_MASK = IP_MF | IP_OFFSET;
// The tos bits a bundle is chosen by.
constexpr int XFRM4_TOS_BITS = 0x1c;
// Route flags an entry takes over from its plain route.
constexpr u32 XFRM4_RTCF_KEPT = RTCF_BROADCAST | RTCF_MULTICAST | RTCF_LOCAL;

// Null until the sysctl table is registered and again after xfrm4_teardown.
struct sysctl_table_header *xfrm4_sysctl_hdr;

// The entry points straight at the initial namespace's threshold, so a write takes effect at the
// next xfrm4_dst_gc for that namespace and touches no other.
struct sysctl_table xfrm4_policy_table[] = {
	{ 0, "xfrm4_gc_thresh", &init_net.xfrm.xfrm4_dst_ops.gc_thresh, sizeof(int), 0644, nullptr, nullptr,
	  proc_dointvec, nullptr, nullptr, nullptr },
	{},
};

const struct sysctl_path_entry xfrm4_sysctl_path[] = { { "net", 3 }, { "ipv4", 5 }, {} };

struct ip_dst *plain_route(struct xfrm_dst *xdst) { return (struct ip_dst *)xdst->route; }

// The transport header of the packet at offset off from the network header
// made linear for len bytes (bytes before the data pointer count as
// already there): a pointer to it, or null.
const u8 *transport_bytes(struct skbuff *skb, unsigned int off, unsigned int len)
{
	// With the data at the network header, off 20 and len 4 pull 24 bytes; with the data already
	// at the transport header the same call pulls 4.
	u8 *start = skb_network_header(skb) + off;
	if (start + len > skb->data && !pskb_may_pull(skb, (unsigned int)(start + len - skb->data)))
		return nullptr;
	// The pull may have moved the header.
	return skb_network_header(skb) + off;
}

} // namespace

extern "C" {

// On success the caller owns a reference to the route; on failure it gets an ERR_PTR, so test with
// IS_ERR and not for null. A null saddr leaves the key's source zero and the choice to routing.
struct dst *xfrm4_route_lookup(struct net_namespace *net, int tos, const union xfrm_address *saddr,
			       const union xfrm_address *daddr)
{
	struct flow_key fl;
	memset(&fl, 0, sizeof(fl));
	fl.nl.ip4.daddr = daddr->a4;
	fl.nl.ip4.tos = (u8)tos;
	if (saddr)
		fl.nl.ip4.saddr = saddr->a4;
	struct ip_dst *rt;
	int err = __ip_route_output_key(net, &rt, &fl);
	if (err)
		return (struct dst *)ERR_PTR(err);
	return &rt->dst;
}

// Every lookup failure becomes -EHOSTUNREACH, and saddr is then left untouched.
int xfrm4_source_for(struct net_namespace *net, union xfrm_address *saddr, const union xfrm_address *daddr)
{
	struct dst *d = xfrm4_route_lookup(net, 0, nullptr, daddr);
	if (IS_ERR(d))
		return -EHOSTUNREACH;
	struct ip_dst *rt = (struct ip_dst *)d;
	// Copied before the put, since the route may go away with its reference.
	saddr->a4 = rt->rt_src;
	ip_rt_put(rt);
	return 0;
}

// Matches against the flow xfrm4_bundle_fill stored in each entry. Tos values 0x10 and 0x13 match
// because they differ only outside the 0x1c bits; 0x10 and 0x08 do not. Returns null when nothing
// fits, otherwise an entry whose reference the caller must drop.
struct dst *xfrm4_bundle_find(struct flow_key *fl, struct xfrm_policy *policy)
{
	struct dst *found = nullptr;
	read_lock_bh(&policy->lock);
	for (struct dst *d = policy->bundles; d; d = d->next) {
		struct xfrm_dst *xdst = xfrm_dst_of(d);
		const struct flow_key *key = &xdst->u.rt.fl;
		if (key->oif == fl->oif && key->nl.ip4.daddr == fl->nl.ip4.daddr &&
		    key->nl.ip4.saddr == fl->nl.ip4.saddr &&
		    !((key->nl.ip4.tos ^ fl->nl.ip4.tos) & XFRM4_TOS_BITS) &&
		    xfrm_bundle_ok(policy, xdst, fl, AF_INET, 0)) {
			// The reference is taken under the lock, as the list may change once it is released.
			found = dst_clone(d);
			break;
		}
	}
	read_unlock_bh(&policy->lock);
	return found;
}

// With reverse set, addresses and ports are swapped to describe the answering flow: a packet from
// port 5000 to 53 gives sport 53 and dport 5000. Ports, ICMP type or SPI stay zero when they
// cannot be read.
void xfrm4_flow_decode(struct skbuff *skb, struct flow_key *fl, int reverse)
{
	memset(fl, 0, sizeof(*fl));
	const struct iphdr *iph = ip_hdr(skb);
	// Offset and protocol are copied out now because transport_bytes may move the header and leave
	// iph stale.
	unsigned int thoff = iph->ihl * 4u;
	u8 protocol = iph->protocol;

	// Any fragment skips this, the first one included, so all pieces of a packet decode to the
	// same flow.
	if (!(iph->frag_off & cpu_to_be16(XFRM4_FRAG_MASK))) {
		const u8 *h;
		switch (protocol) {
		case IPPROTO_TCP:
		case IPPROTO_UDP:
		case IPPROTO_DCCP:
		case IPPROTO_SCTP:
		case IPPROTO_UDPLITE:
			if ((h = transport_bytes(skb, thoff, 4))) {
				const __be16 *ports = (const __be16 *)h;
				fl->uli.ports.sport = ports[reverse ? 1 : 0];
				fl->uli.ports.dport = ports[reverse ? 0 : 1];
			}
			break;
		case IPPROTO_ICMP:
			if ((h = transport_bytes(skb, thoff, 2))) {
				fl->uli.icmp.type = h[0];
				fl->uli.icmp.code = h[1];
			}
			break;
		case IPPROTO_ESP:
			if ((h = transport_bytes(skb, thoff, 4)))
				memcpy(&fl->uli.spi, h, 4);
			break;
		case IPPROTO_AH:
			// The SPI is the second word of an AH header, hence 8 bytes pulled and 4 skipped.
			if ((h = transport_bytes(skb, thoff, 8)))
				memcpy(&fl->uli.spi, h + 4, 4);
			break;
		case IPPROTO_COMP:
			if ((h = transport_bytes(skb, thoff, 4))) {
				__be16 cpi;
				memcpy(&cpi, h + 2, 2);
				// The 16-bit CPI is widened to a 32-bit SPI in network order: 0x1234 becomes
				// 0x00001234.
				fl->uli.spi = cpu_to_be32(be16_to_cpu(cpi));
			}
			break;
		default:
			break;
		}
	}
	// The pulls may have moved the header.
	iph = ip_hdr(skb);
	fl->proto = iph->protocol;
	fl->nl.ip4.daddr = reverse ? iph->saddr : iph->daddr;
	fl->nl.ip4.saddr = reverse ? iph->daddr : iph->saddr;
	fl->nl.ip4.tos = iph->tos;
}

int xfrm4_flow_tos(const struct flow_key *fl) { return fl->nl.ip4.tos & XFRM4_TOS_BITS; }

int xfrm4_path_init(struct dst *, struct dst *, int) { return 0; }

// The entry takes its own references on the device, its IPv4 data and the peer. On -ENODEV the
// device is already held, while the peer and route fields have not been filled in.
int xfrm4_bundle_fill(struct xfrm_dst *xdst, struct net_device *dev, const struct flow_key *fl)
{
	struct ip_dst *rt = plain_route(xdst);
	xdst->u.rt.fl = *fl;
	xdst->u.dst.dev = dev;
	dev_hold(dev);
	xdst->u.rt.idev = in_dev_get(dev);
	if (!xdst->u.rt.idev)
		return -ENODEV;
	xdst->u.rt.peer = rt->peer;
	if (rt->peer)
		atomic_inc(&rt->peer->refcnt);
	xdst->u.rt.rt_flags = rt->rt_flags & XFRM4_RTCF_KEPT;
	xdst->u.rt.rt_type = rt->rt_type;
	xdst->u.rt.rt_dst = rt->rt_dst;
	xdst->u.rt.rt_src = rt->rt_src;
	xdst->u.rt.rt_gateway = rt->rt_gateway;
	xdst->u.rt.rt_spec_dst = rt->rt_spec_dst;
	return 0;
}

// ops must be the record embedded in a namespace, since container_of finds the namespace from its
// address. The result is non-zero if the table is still overfull after collecting: with a
// threshold of 1024, 2048 entries pass and 2049 do not.
int xfrm4_dst_gc(struct dst_methods *ops)
{
	struct net_namespace *net = container_of(ops, struct net_namespace, xfrm.xfrm4_dst_ops);
	if (xfrm4_policy_family.gc)
		xfrm4_policy_family.gc(net);
	return atomic_read(&ops->entries) > (int)(ops->gc_thresh * 2);
}

// The new MTU goes to the underlying plain route; the bundle entry itself is not changed here.
void xfrm4_dst_update_pmtu(struct dst *dst, u32 mtu)
{
	struct dst *path = xfrm_dst_of(dst)->route;
	path->ops->update_pmtu(path, mtu);
}

// On unregister, moves the entry and the bundle layers below it to the loopback device's IPv4
// data, so that they stop pinning that of the leaving device.
void xfrm4_dst_dev_down(struct dst *dst, struct net_device *dev, int unregister)
{
	if (!unregister)
		return;
	struct xfrm_dst *xdst = xfrm_dst_of(dst);
	if (xdst->u.rt.idev && xdst->u.rt.idev->dev == dev) {
		struct in_device *lo = in_dev_get(dev_net(dev)->loopback_dev);
		if (lo) {
			for (;;) {
				if (xdst->u.rt.idev)
					in_dev_put(xdst->u.rt.idev);
				// One reference per layer; the one from in_dev_get covers only the walk and is
				// dropped after it.
				in_dev_hold(lo);
				xdst->u.rt.idev = lo;
				struct dst *child = xdst->u.dst.child;
				// A child without a transform is the plain route at the bottom, not a bundle
				// entry, and must not be treated as one.
				if (!child || !child->xfrm)
					break;
				xdst = xfrm_dst_of(child);
			}
			in_dev_put(lo);
		}
	}
	// Passes dst and not xdst, which the walk may have moved down the chain.
	xfrm_dst_ifdown(dst, dev);
}

void xfrm4_dst_free(struct dst *dst)
{
	// Gives back what xfrm4_bundle_fill took; the tests cover an entry whose fill stopped early or
	// whose route had no peer.
	struct xfrm_dst *xdst = xfrm_dst_of(dst);
	if (xdst->u.rt.idev)
		in_dev_put(xdst->u.rt.idev);
	if (xdst->u.rt.peer)
		inet_peer_release(xdst->u.rt.peer);
	dst_release(xdst->route);
	if (xdst->u.dst.xfrm)
		xfrm_state_put(xdst->u.dst.xfrm);
}

// Initialized by position, so the order must follow the struct. xfrm4_setup replaces the 1024
// threshold.
struct dst_methods xfrm4_bundle_methods = {
	AF_INET,
	cpu_to_be16(ETH_P_IP),
	1024,
	xfrm4_dst_gc,
	nullptr,
	xfrm4_dst_free,
	xfrm4_dst_dev_down,
	nullptr,
	nullptr,
	xfrm4_dst_update_pmtu,
	// LOCAL_OUT only: 1 tells the output loop to go on with the next layer.
	ip_local_out_hook,
	ATOMIC_INIT(0),
	nullptr,
};

struct xfrm_policy_family_ops xfrm4_policy_family = {
	AF_INET,
	&xfrm4_bundle_methods,
	nullptr,
	xfrm4_route_lookup,
	xfrm4_source_for,
	xfrm4_bundle_find,
	xfrm4_flow_decode,
	xfrm4_flow_tos,
	xfrm4_path_init,
	xfrm4_bundle_fill,
};

void xfrm4_setup(int rt_max_size)
{
	// Half the route limit, because xfrm4_dst_gc doubles it: an rt_max_size of 4096 gives 2048,
	// and refusal above 4096 entries where that threshold applies.
	xfrm4_bundle_methods.gc_thresh = (u32)(rt_max_size / 2);
	// Start-up: both registrations only fail for a family already taken.
	(void)xfrm_state_register_afinfo(&xfrm4_sa_family);
	(void)xfrm_policy_register_afinfo(&xfrm4_policy_family);
	xfrm4_sysctl_hdr = register_net_sysctl_table(&init_net, xfrm4_sysctl_path, xfrm4_policy_table);
}

void xfrm4_teardown(void)
{
	// Null if the sysctl registration failed; clearing it below keeps a repeated call from
	// unregistering twice.
	if (xfrm4_sysctl_hdr) {
		unregister_net_sysctl_table(xfrm4_sysctl_hdr);
		xfrm4_sysctl_hdr = nullptr;
	}
	(void)xfrm_policy_unregister_afinfo(&xfrm4_policy_family);
}

} // extern "C"
