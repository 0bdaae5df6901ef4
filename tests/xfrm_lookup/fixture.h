// A namespace with the real IPsec databases, one Ethernet device and a
// loopback, plain routes of the test's own, and a fake IPv4 family record:
// routes to a few outer destinations, a fixed local source, bundles keyed
// by the flow's addresses, the real IPv4 packet decoder and temporary
// selectors. A key manager registered in the real registry takes every
// acquire. Associations use a toy ESP/AH type whose payload MTU is the
// MTU less its header and trailer.
#pragma once
#include <gtest/gtest.h>
#include <functional>
#include <map>
#include <vector>
#include "../crypto/kernel_string_shield.h"
#include <net/xfrm.h>
#include <net/ip.h>
#include <net/net_namespace.h>
#include "../../net/ipv4/xfrm4_glue.h"
#include "fake_workqueue.h"

extern "C" void idr_cache_boot_init(void);
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/skbuff.h>
#include <orvane/netdevice.h>
#include <orvane/notifier.h>
#include <orvane/wait.h>
#include <orvane/abi/in.h>
#include <orvane/abi/socket.h>
#include <orvane/abi/ip.h>

// The first octet goes into the top bits, so ip4(10, 0, 0, 1) is 0x0a000001. Prefix comparison by
// right shift depends on this order, and packets and flows store the number as it is.
constexpr u32 ip4(u8 a, u8 b, u8 c, u8 d) { return (u32)a << 24 | (u32)b << 16 | (u32)c << 8 | d; }
inline const u32 HOST_A = ip4(10, 0, 0, 1);  // us, and what source_for answers
inline const u32 HOST_B = ip4(10, 0, 9, 2);  // the peer
inline const u32 GW = ip4(192, 168, 1, 1);   // tunnel end point

// The records registered with the kernel code are filled once by world_boot() and must live as
// long as the process. The namespace, devices, routes and counters are set afresh by each SetUp.
struct xl_world {
	struct net_namespace *net; // a fresh one each test
	struct net_device eth0, lo;
	struct dst_methods route_ops;
	struct dst_methods bundle_ops;
	struct xfrm_policy_family_ops fam;
	struct xfrm_sa_family_ops safam;
	struct xfrm_encap_mode transport, tunnel;
	struct xfrm_transform_type esp, ah;
	// Borrowed pointers: the references belong to the fixture's held list, and a lookup clones its
	// own.
	std::map<u32, struct dst *> routes; // outer destination -> route
	int rejects;
	struct xfrm_state *rejected;
	int path_inits;
	int last_nfheader;
	struct xfrm_key_manager km;
	int acquires;
};
// Being inline, this is one object shared by every test source that includes the header.
inline xl_world W;

inline int toy_bundle_output(struct skbuff *skb)
{
	kfree_skb(skb);
	return 0;
}
// For example, an MTU of 1400 with a header of 24 and no trailer leaves 1376.
inline u32 toy_payload_mtu(struct xfrm_state *x, int mtu)
{
	return (u32)(mtu - x->props.header_len - x->props.trailer_len);
}
inline int toy_reject(struct xfrm_state *x, struct skbuff *, struct flow_key *)
{
	W.rejects++;
	W.rejected = x;
	return 0;
}
inline int km_acquire(struct xfrm_state *, struct xfrm_sa_template *, struct xfrm_policy *, int)
{
	W.acquires++;
	return 0;
}
// Null says the route is no longer usable, so a route marked obsolete makes the bundles above it
// stale.
inline struct dst *plain_check(struct dst *, u32) { return nullptr; }

// The entry releases what the lookup gave it.
inline void toy_bundle_destroy(struct dst *dst)
{
	struct xfrm_dst *xdst = xfrm_dst_of(dst);
	if (dst->xfrm)
		xfrm_state_put(dst->xfrm);
	dst_release(xdst->route);
}

// Only the destination decides. An unknown one gives an error pointer, not null, and a known one
// comes back with a reference the caller must release. SetUp enters the gateway alone, so a tunnel
// to another address has no route unless a test adds one.
inline struct dst *fam_route_lookup(struct net_namespace *, int, const union xfrm_address *,
				    const union xfrm_address *daddr)
{
	auto it = W.routes.find(daddr->a4);
	if (it == W.routes.end())
		return (struct dst *)ERR_PTR(-EHOSTUNREACH);
	return dst_clone(it->second);
}
inline int fam_source_for(struct net_namespace *, union xfrm_address *saddr, const union xfrm_address *)
{
	// The whole union is cleared, since the IPv4 address fills only part of it.
	memset(saddr, 0, sizeof(*saddr));
	saddr->a4 = HOST_A;
	return 0;
}
// Walks the policy's bundles for one with the same two addresses that still validates; ports and
// protocol are not compared. A stale bundle is passed over but stays linked. Null means nothing
// fits.
inline struct dst *fam_bundle_find(struct flow_key *fl, struct xfrm_policy *pol)
{
	struct dst *found = nullptr;
	read_lock_bh(&pol->lock);
	for (struct dst *d = pol->bundles; d; d = d->next) {
		struct xfrm_dst *x = xfrm_dst_of(d);
		if (x->u.rt.fl.nl.ip4.daddr == fl->nl.ip4.daddr && x->u.rt.fl.nl.ip4.saddr == fl->nl.ip4.saddr &&
		    xfrm_bundle_ok(pol, x, fl, AF_INET, 0)) {
			// The reference is taken while the lock is held, so the entry cannot be freed between
			// being found and being used.
			found = dst_clone(d);
			break;
		}
	}
	read_unlock_bh(&pol->lock);
	return found;
}
inline int fam_flow_tos(const struct flow_key *fl) { return fl->nl.ip4.tos; }
inline int fam_path_init(struct dst *, struct dst *, int nfheader_len)
{
	W.path_inits++;
	W.last_nfheader = nfheader_len;
	return 0;
}
inline int fam_bundle_fill(struct xfrm_dst *xdst, struct net_device *dev, const struct flow_key *fl)
{
	// This stored flow is the key fam_bundle_find() compares later.
	xdst->u.rt.fl = *fl;
	xdst->u.dst.dev = dev;
	// The entry owns a device reference of its own, which is why the tests can watch the counts
	// move when a device goes down.
	dev_hold(dev);
	return 0;
}

inline void netdev_setup(struct net_device *dev, bool up)
{
	// This also zeroes the reference count, so it must run before a route takes hold of the
	// device. W.net has to be set by then too.
	memset(dev, 0, sizeof(*dev));
	dev_net_set(dev, W.net);
	if (up)
		set_bit(__LINK_STATE_START, &dev->state);
}

// A plain route through dev with the given MTU, held by the test.
inline struct dst *plain_route(struct net_device *dev, u32 mtu)
{
	auto *d = static_cast<struct dst *>(dst_alloc(&W.route_ops));
	d->dev = dev;
	dev_hold(dev);
	// Metric numbers start at 1 and the array at 0, hence the minus one.
	d->metrics[RTAX_MTU - 1] = mtu;
	// This is the test's own reference, the single one plain_route_free() expects to find at the
	// end.
	dst_hold(d);
	return d;
}
inline void plain_route_free(struct dst *d)
{
	EXPECT_EQ(atomic_read(&d->__refcnt), 1) << "a bundle kept its route";
	// Dropping the reference does not free the route here; the explicit destroy does.
	dst_release(d);
	dst_destroy(d);
}

inline void world_boot()
{
	// The static local runs the lambda once per process, however many tests call this. Registering
	// the family, key manager or namespace hooks again for each test would repeat what must happen
	// once.
	static bool done = [] {
		idr_cache_boot_init();
		net_ns_init();
		skb_init();
		EXPECT_EQ(net_sysctl_init(), 0);
		EXPECT_EQ(flow_cache_init(), 0);
		W.route_ops.family = AF_INET;
		W.route_ops.check = plain_check;
		W.route_ops.kmem_cachep = kmem_cache_create("test_route", sizeof(struct ip_dst), 0, 0, nullptr);
		W.bundle_ops.family = AF_INET;
		// About a billion entries, far more than a test makes, so the entry count never reaches
		// the threshold.
		W.bundle_ops.gc_thresh = 1u << 30;
		W.bundle_ops.destroy = toy_bundle_destroy;
		W.bundle_ops.check = xfrm_dst_validate;
		W.bundle_ops.negative_advice = xfrm_dst_negative_advice;
		W.bundle_ops.link_failure = xfrm_dst_link_failure_noop;
		W.bundle_ops.kmem_cachep = kmem_cache_create("test_xfrm_dst", sizeof(struct xfrm_dst), 0, 0, nullptr);
		// Filled by position, so the order has to follow the fields of the struct.
		W.fam = {AF_INET, &W.bundle_ops, nullptr, fam_route_lookup, fam_source_for, fam_bundle_find,
			 xfrm4_flow_decode, fam_flow_tos, fam_path_init, fam_bundle_fill};
		EXPECT_EQ(xfrm_policy_register_afinfo(&W.fam), 0);
		W.safam.family = AF_INET;
		W.safam.bundle_output = toy_bundle_output;
		W.safam.tempsel_init = xfrm4_temp_selector_init;
		EXPECT_EQ(xfrm_state_register_afinfo(&W.safam), 0);
		W.km.id = "test";
		W.km.acquire = km_acquire;
		EXPECT_EQ(xfrm_register_km(&W.km), 0);
		W.transport = {};
		W.transport.family_info = &W.safam;
		W.transport.mode_nr = XFRM_SAMODE_TRANSPORT;
		W.tunnel = {};
		W.tunnel.family_info = &W.safam;
		W.tunnel.mode_nr = XFRM_SAMODE_TUNNEL;
		W.tunnel.flags = XFRM_MFLAG_TUNNEL;
		W.esp = {};
		W.esp.proto = 50;
		W.esp.payload_mtu = toy_payload_mtu;
		W.esp.reject_hook = toy_reject;
		// Copied after the ESP record is complete, so AH shares its MTU and reject hooks; only the
		// protocol and the flag differ.
		W.ah = W.esp;
		W.ah.proto = 51;
		W.ah.flags = XFRM_TFLAG_NON_FRAGMENT;
		// After the family, so every namespace copies its bundle methods.
		EXPECT_EQ(register_pernet_subsys(&xfrm_net_ops), 0);
		return true;
	}();
	(void)done;
}

// A UDP packet from the peer to us, arrived on eth0.
inline struct skbuff *packet(u32 saddr = HOST_B, u32 daddr = HOST_A)
{
	struct skbuff *skb = alloc_skb(128, GFP_KERNEL);
	skb_reset_network_header(skb);
	// The four bytes after the header are the UDP ports, left at zero, so a decoder that reads
	// ports stays inside the packet.
	auto *iph = reinterpret_cast<struct iphdr *>(__skb_put(skb, sizeof(struct iphdr) + 4));
	memset(iph, 0, sizeof(*iph) + 4);
	iph->version = 4;
	// Five words of four bytes make the 20-byte header, so the ports follow directly.
	iph->ihl = 5;
	iph->protocol = IPPROTO_UDP;
	iph->saddr = saddr;
	iph->daddr = daddr;
	skb->dev = &W.eth0;
	return skb;
}

// Keeps one reference to everything a test creates through the helpers, so the pointers they
// return stay valid until TearDown.
struct xl_test : ::testing::Test {
	// The direction is kept with each policy because deletion needs it.
	std::vector<std::pair<struct xfrm_policy *, int>> policies;
	std::vector<struct xfrm_state *> states;
	std::vector<struct dst *> held; // routes the test holds
	struct dst *rt = nullptr;      // the plain route a lookup starts from

	void SetUp() override
	{
		world_boot();
		W.net = net_ns_clone(CLONE_NEWNET, &init_net);
		ASSERT_FALSE(IS_ERR_OR_NULL(W.net));
		ASSERT_EQ(W.net->xfrm.xfrm4_dst_ops.destroy, toy_bundle_destroy) << "the family's bundle methods";
		netdev_setup(&W.eth0, true);
		netdev_setup(&W.lo, true);
		W.net->loopback_dev = &W.lo;
		W.routes.clear();
		W.rejects = W.path_inits = W.last_nfheader = W.acquires = 0;
		W.rejected = nullptr;
		// The two MTUs differ so that a test can tell which route bounded a bundle. The devices
		// must already be set up, as each route holds eth0.
		rt = route(1500);
		W.routes[GW] = route(1400);
	}
	void TearDown() override
	{
		for (auto &[p, dir] : policies) {
			// The list is detached under the lock and freed outside it. Bundles hold routes and
			// associations, so they have to go before both.
			write_lock_bh(&p->lock);
			struct dst *list = p->bundles;
			p->bundles = nullptr;
			write_unlock_bh(&p->lock);
			xfrm_bundles_free(list);
			// One test marks its policy dead by hand; deletion should start from a live one.
			p->walk.dead = 0;
			xfrm_policy_delete(p, dir);
			// Deletion dropped the database's reference; this drops the one from allocation.
			xfrm_pol_put(p);
		}
		for (struct xfrm_state *x : states) {
			xfrm_state_delete(x);
			xfrm_state_put(x);
		}
		// Work queued by the deletions has to finish before the entries are counted.
		fake_workqueue_run();
		EXPECT_EQ(atomic_read(&W.net->xfrm.xfrm4_dst_ops.entries), 0) << "bundle entries leaked";
		for (struct dst *d : held)
			plain_route_free(d);
		// Table tests call TearDown and SetUp many times within one test, so the lists must be
		// emptied or the next round would release the same objects again.
		policies.clear();
		states.clear();
		held.clear();
		put_net(W.net);
		fake_workqueue_run();
	}

	struct dst *route(u32 mtu)
	{
		struct dst *d = plain_route(&W.eth0, mtu);
		held.push_back(d);
		return d;
	}

	static struct xfrm_sa_template tmpl(u8 proto, u8 mode, u32 daddr = 0, bool optional = false)
	{
		// A zero destination suits transport mode, where the flow's own is used, and a zero source
		// lets fam_source_for() pick one for a tunnel.
		struct xfrm_sa_template t = {};
		t.id.proto = proto;
		t.id.daddr.a4 = daddr;
		t.mode = mode;
		t.encap_family = AF_INET;
		t.optional = optional;
		t.allalgs = 1;
		return t;
	}

	struct xfrm_policy *policy(int dir, u8 action, std::vector<struct xfrm_sa_template> tmpls, u8 flags = 0)
	{
		struct xfrm_policy *p = xfrm_policy_alloc(W.net, GFP_KERNEL);
		p->selector.family = AF_INET;
		p->family = AF_INET;
		p->action = action;
		p->flags = flags;
		// The full number is recorded while the copy below stops at XFRM_MAX_DEPTH. A policy can
		// thus claim too many templates without the array being overrun. The zeroed selector
		// matches every IPv4 flow.
		p->xfrm_nr = (u8)tmpls.size();
		for (size_t i = 0; i < tmpls.size() && i < XFRM_MAX_DEPTH; i++)
			p->xfrm_vec[i] = tmpls[i];
		EXPECT_EQ(xfrm_policy_insert(dir, p, 0), 0);
		policies.push_back({p, dir});
		return p;
	}

	struct xfrm_state *sa(u8 proto, u8 mode, u32 daddr, u32 saddr = 0, int header = 16, int trailer = 8)
	{
		struct xfrm_state *x = xfrm_state_alloc(W.net);
		x->id.proto = proto;
		x->id.daddr.a4 = daddr;
		// The first association gets 0x1000, the second 0x1001, as long as a test takes nothing
		// out of the list.
		x->id.spi = 0x1000 + (u32)states.size();
		x->props.family = AF_INET;
		x->props.mode = mode;
		x->props.saddr.a4 = saddr;
		x->props.header_len = header;
		x->props.trailer_len = trailer;
		x->sel.family = AF_INET;
		// Protocol 51 gets the AH type and anything else the ESP one. The type must be in place
		// before a bundle is built, as the MTU is computed through it.
		x->type = proto == 51 ? &W.ah : &W.esp;
		x->outer_mode = mode == XFRM_SAMODE_TRANSPORT ? &W.transport : &W.tunnel;
		x->inner_mode = x->outer_mode;
		// Valid from the start, so a lookup can use it without the key manager; tests that need
		// another state change it afterwards.
		x->km.state = XFRM_SA_VALID;
		EXPECT_EQ(xfrm_state_add(x), 0);
		states.push_back(x);
		return x;
	}

	static struct flow_key flow(u32 saddr = HOST_A, u32 daddr = HOST_B, u8 proto = IPPROTO_UDP)
	{
		// The outbound direction, from us to the peer, which is the reverse of packet()'s
		// defaults.
		struct flow_key fl = {};
		fl.nl.ip4.daddr = daddr;
		fl.nl.ip4.saddr = saddr;
		fl.proto = proto;
		fl.uli.ports.sport = 1024;
		fl.uli.ports.dport = 53;
		return fl;
	}
};
