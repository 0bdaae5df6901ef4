// Minimal stand-ins for the association database, lifetimes and replay
// window and the namespace setup the input and output paths call.
#include <cstring>
#include <vector>
#include "kheaders_prep.h"
#include <net/xfrm.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/errno.h>
#include <orvane/byteorder.h>

namespace {
std::vector<xfrm_state *> sad; // the table holds one reference each
}

// A valid-looking empty SA with unlimited lifetimes.
extern "C" struct xfrm_state *xfrm_state_alloc(struct net_namespace *net)
{
	auto *x = (struct xfrm_state *)kzalloc(sizeof(struct xfrm_state), GFP_ATOMIC);
	x->net = net;
	atomic_set(&x->refcnt, 1);
	spin_lock_init(&x->lock);
	memset(&x->lft, 0xff, sizeof(x->lft));
	return x;
}
// Frees the SA.
extern "C" void __xfrm_state_destroy(struct xfrm_state *x) { kfree(x); }
// Enters the SA with a table reference.
extern "C" int xfrm_state_add(struct xfrm_state *x)
{
	xfrm_state_hold(x);
	sad.push_back(x);
	return 0;
}
// Marks the SA dead and drops the table reference.
extern "C" int xfrm_state_delete(struct xfrm_state *x)
{
	for (auto it = sad.begin(); it != sad.end(); ++it)
		if (*it == x) {
			sad.erase(it);
			x->km.state = XFRM_SA_DEAD;
			xfrm_state_put(x);
			return 0;
		}
	return -ESRCH;
}
// A referenced SA by destination, SPI and protocol.
extern "C" struct xfrm_state *xfrm_state_lookup(struct net_namespace *, const union xfrm_address *daddr, __be32 spi,
						 u8 proto, unsigned short family)
{
	for (auto *x : sad)
		if (x->id.spi == spi && x->id.proto == proto && x->props.family == family &&
		    x->id.daddr.a4 == daddr->a4) {
			xfrm_state_hold(x);
			return x;
		}
	return nullptr;
}
// Hard packet limit only.
extern "C" int xfrm_state_check_expire(struct xfrm_state *x)
{
	if (x->km.state != XFRM_SA_VALID)
		return -EINVAL;
	if (x->curlft.packets >= x->lft.hard_packet_limit) {
		x->km.state = XFRM_SA_EXPIRED;
		return -EINVAL;
	}
	return 0;
}
// Refuses sequence 0 and anything not above the highest.
extern "C" int xfrm_replay_verify(struct xfrm_state *x, struct skbuff *, __be32 net_seq)
{
	u32 seq = be32_to_cpu(net_seq);
	if (!seq || seq <= x->replay.seq) {
		x->stats.replay++;
		return -EINVAL;
	}
	return 0;
}
// Moves the highest sequence.
extern "C" void xfrm_replay_accept(struct xfrm_state *x, __be32 net_seq)
{
	u32 seq = be32_to_cpu(net_seq);
	if (seq > x->replay.seq)
		x->replay.seq = seq;
}
// No key manager listens.
extern "C" void xfrm_replay_event(struct xfrm_state *, int) {}
// Nothing to set up per namespace.
extern "C" int xfrm_netns_init(struct net_namespace *) { return 0; }
extern "C" void xfrm_netns_exit(struct net_namespace *) {}
struct pernet_methods xfrm_net_ops = { .init = xfrm_netns_init, .exit = xfrm_netns_exit };
