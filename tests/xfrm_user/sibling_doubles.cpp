// Stand-ins for the association and policy databases and the key-manager
// registry, just enough to see what the configuration interface asks of
// them: plain lists in insertion order, indexes as the walks' positions.
#include <cstring>
#include "sibling_doubles.h"
#include <orvane/slab.h>
#include <orvane/errno.h>
#include <orvane/spinlock.h>
#include <orvane/byteorder.h>

std::vector<xfrm_state *> dbl_states;
std::vector<dbl_policy> dbl_policies;
struct xfrm_key_manager *dbl_km;
int dbl_init_state_err;
std::vector<dbl_call> dbl_calls;

namespace {
bool same_addr(const union xfrm_address *a, const union xfrm_address *b) { return !memcmp(a, b, sizeof(*a)); }
void unlink_state(xfrm_state *x)
{
	for (auto it = dbl_states.begin(); it != dbl_states.end(); ++it)
		if (*it == x) {
			dbl_states.erase(it);
			return;
		}
}
u32 policy_gen;
} // namespace

extern "C" {
// SA records: zeroed, one reference.
struct xfrm_state *xfrm_state_alloc(struct net_namespace *net)
{
	auto *x = (struct xfrm_state *)kzalloc(sizeof(struct xfrm_state), GFP_ATOMIC);
	atomic_set(&x->refcnt, 1);
	spin_lock_init(&x->lock);
	x->net = net;
	return x;
}
// Frees the record and its copies.
void __xfrm_state_destroy(struct xfrm_state *x)
{
	kfree(x->aalg);
	kfree(x->ealg);
	kfree(x->calg);
	kfree(x->aead);
	kfree(x->encap);
	kfree(x->coaddr);
	kfree(x);
}
// Adds unless the identity is taken; the list keeps the caller's reference.
int xfrm_state_add(struct xfrm_state *x)
{
	for (xfrm_state *o : dbl_states)
		if (same_addr(&o->id.daddr, &x->id.daddr) && o->id.spi == x->id.spi && o->id.proto == x->id.proto)
			return -EEXIST;
	x->km.state = XFRM_SA_VALID;
	dbl_states.push_back(x);
	return 0;
}
// Replaces the SA of the same identity.
int xfrm_state_update(struct xfrm_state *x)
{
	for (xfrm_state *o : dbl_states)
		if (same_addr(&o->id.daddr, &x->id.daddr) && o->id.spi == x->id.spi && o->id.proto == x->id.proto) {
			__xfrm_state_delete(o);
			return xfrm_state_add(x);
		}
	return -ESRCH;
}
// Unlinks and drops the list's reference.
int __xfrm_state_delete(struct xfrm_state *x)
{
	if (x->km.state == XFRM_SA_DEAD)
		return -ESRCH;
	x->km.state = XFRM_SA_DEAD;
	unlink_state(x);
	xfrm_state_put(x);
	return 0;
}
// As __xfrm_state_delete.
int xfrm_state_delete(struct xfrm_state *x) { return __xfrm_state_delete(x); }
// Deletes every SA whose protocol matches.
int xfrm_state_flush(struct net_namespace *, u8 proto, void *)
{
	dbl_calls.push_back({"state_flush", proto});
	std::vector<xfrm_state *> v = dbl_states;
	for (xfrm_state *x : v)
		if (xfrm_id_proto_match(x->id.proto, proto))
			__xfrm_state_delete(x);
	return 0;
}
// By destination, SPI, protocol and family; referenced.
struct xfrm_state *xfrm_state_lookup(struct net_namespace *, const union xfrm_address *daddr, __be32 spi, u8 proto,
				     unsigned short family)
{
	for (xfrm_state *x : dbl_states)
		if (same_addr(&x->id.daddr, daddr) && x->id.spi == spi && x->id.proto == proto &&
		    x->props.family == family) {
			xfrm_state_hold(x);
			return x;
		}
	return nullptr;
}
// By destination, source, protocol and family; referenced.
struct xfrm_state *xfrm_state_lookup_byaddr(struct net_namespace *, const union xfrm_address *daddr,
					    const union xfrm_address *saddr, u8 proto, unsigned short family)
{
	for (xfrm_state *x : dbl_states)
		if (same_addr(&x->id.daddr, daddr) && same_addr(&x->props.saddr, saddr) && x->id.proto == proto &&
		    x->props.family == family) {
			xfrm_state_hold(x);
			return x;
		}
	return nullptr;
}
// A larval SA by acquire sequence; referenced.
struct xfrm_state *xfrm_find_acq_byseq(struct net_namespace *, u32 seq)
{
	for (xfrm_state *x : dbl_states)
		if (x->km.seq == seq && x->km.state == XFRM_SA_ACQUIRING) {
			xfrm_state_hold(x);
			return x;
		}
	return nullptr;
}
// Finds or makes a larval SA; referenced.
struct xfrm_state *xfrm_find_acq(struct net_namespace *net, u8 mode, u32 reqid, u8 proto,
				 const union xfrm_address *daddr, const union xfrm_address *saddr, int create,
				 unsigned short family)
{
	for (xfrm_state *x : dbl_states)
		if (x->km.state == XFRM_SA_ACQUIRING && x->props.mode == mode && x->props.reqid == reqid &&
		    x->id.proto == proto && same_addr(&x->id.daddr, daddr) && same_addr(&x->props.saddr, saddr)) {
			xfrm_state_hold(x);
			return x;
		}
	if (!create)
		return nullptr;
	xfrm_state *x = xfrm_state_alloc(net);
	x->km.state = XFRM_SA_ACQUIRING;
	x->props.mode = mode;
	x->props.reqid = reqid;
	x->id.proto = proto;
	x->id.daddr = *daddr;
	x->props.saddr = *saddr;
	x->props.family = family;
	dbl_states.push_back(x);
	xfrm_state_hold(x);
	return x;
}
// One counter, never 0.
u32 xfrm_get_acqseq(void)
{
	static u32 seq;
	if (!++seq)
		++seq;
	return seq;
}
// The lowest free SPI of the range.
int xfrm_alloc_spi(struct xfrm_state *x, u32 low, u32 high)
{
	if (x->id.spi)
		return 0;
	for (u64 v = low ? low : 1; v <= high; v++) {
		bool used = false;
		for (xfrm_state *o : dbl_states)
			used |= o->id.spi == cpu_to_be32((u32)v) && o->id.proto == x->id.proto;
		if (!used) {
			x->id.spi = cpu_to_be32((u32)v);
			return 0;
		}
	}
	return -ENOENT;
}
// The position is the count of SAs visited.
void xfrm_state_walk_init(struct xfrm_state_walker *walk, u8 proto)
{
	memset(walk, 0, sizeof(*walk));
	walk->state = XFRM_SA_DEAD;
	walk->proto = proto;
}
// Resumes at the SA func refused last.
int xfrm_state_walk(struct net_namespace *, struct xfrm_state_walker *walk,
		    int (*func)(struct xfrm_state *, int, void *), void *data)
{
	for (; walk->seq < dbl_states.size(); walk->seq++) {
		xfrm_state *x = dbl_states[walk->seq];
		if (!xfrm_id_proto_match(x->id.proto, walk->proto))
			continue;
		if (int err = func(x, (int)walk->seq, data))
			return err;
	}
	return 0;
}
// Records that the walk ended.
void xfrm_state_walk_done(struct xfrm_state_walker *) { dbl_calls.push_back({"state_walk_done", 0}); }
// The count and made-up table sizes.
void xfrm_sad_getinfo(struct net_namespace *, struct xfrm_sad_info *si)
{
	si->sadcnt = (u32)dbl_states.size();
	si->sadhcnt = 7;
	si->sadhmcnt = xfrm_sa_table_max;
}
u32 xfrm_sa_table_max = 1048576; // as the database's
// What the test sets.
int xfrm_init_state(struct xfrm_state *x)
{
	if (!dbl_init_state_err)
		x->km.state = XFRM_SA_VALID;
	return dbl_init_state_err;
}

// The registry of one manager; the notifications go straight to it.
int xfrm_register_km(struct xfrm_key_manager *km)
{
	dbl_km = km;
	return 0;
}
// Hands the event to the manager.
void km_state_notify(struct xfrm_state *x, const struct xfrm_km_event *c) { dbl_km->sa_notify(x, c); }
// An expiry event with the hard flag.
void km_state_expired(struct xfrm_state *x, int hard, u32 pid)
{
	struct xfrm_km_event c = {(u32)hard, 0, pid, XFRMNL_EXPIRE, x->net};
	dbl_km->sa_notify(x, &c);
}
// Asks the manager for an outbound acquire.
int km_query(struct xfrm_state *x, struct xfrm_sa_template *t, struct xfrm_policy *pol)
{
	return dbl_km->acquire(x, t, pol, XFRM_DIR_OUT);
}
// Hands the event to the manager.
void km_policy_notify(struct xfrm_policy *xp, int dir, const struct xfrm_km_event *c)
{
	dbl_km->policy_notify(xp, dir, c);
}
// A policy expiry event with the hard flag.
void km_policy_expired(struct xfrm_policy *pol, int dir, int hard, u32 pid)
{
	struct xfrm_km_event c = {(u32)hard, 0, pid, XFRMNL_POLEXPIRE, pol->net};
	dbl_km->policy_notify(pol, dir, &c);
}

// Policy records: zeroed, one reference.
struct xfrm_policy *xfrm_policy_alloc(struct net_namespace *net, gfp_t gfp)
{
	auto *xp = (struct xfrm_policy *)kzalloc(sizeof(struct xfrm_policy), gfp);
	atomic_set(&xp->refcnt, 1);
	rwlock_init(&xp->lock);
	xp->net = net;
	return xp;
}
// Frees the record.
void xfrm_policy_destroy(struct xfrm_policy *policy) { kfree(policy); }
// Same direction, selector and priority replaces (or, exclusive, -EEXIST);
// the list takes a reference.
int xfrm_policy_insert(int dir, struct xfrm_policy *xp, int excl)
{
	for (auto it = dbl_policies.begin(); it != dbl_policies.end(); ++it)
		if (it->dir == dir && it->xp->priority == xp->priority &&
		    !memcmp(&it->xp->selector, &xp->selector, sizeof(xp->selector))) {
			if (excl)
				return -EEXIST;
			it->xp->walk.dead = 1;
			xfrm_pol_put(it->xp);
			dbl_policies.erase(it);
			break;
		}
	if (!xp->index)
		xp->index = (++policy_gen << 3) | (u32)dir;
	xfrm_pol_hold(xp);
	dbl_policies.push_back({xp, dir});
	return 0;
}
// Unlinks and drops the list's reference.
int xfrm_policy_delete(struct xfrm_policy *xp, int dir)
{
	for (auto it = dbl_policies.begin(); it != dbl_policies.end(); ++it)
		if (it->xp == xp && it->dir == dir) {
			dbl_policies.erase(it);
			xp->walk.dead = 1;
			xfrm_pol_put(xp);
			return 0;
		}
	return -ENOENT;
}
namespace {
struct xfrm_policy *dbl_policy_take(size_t i, int delete_it)
{
	struct xfrm_policy *xp = dbl_policies[i].xp;
	xfrm_pol_hold(xp);
	if (delete_it)
		xfrm_policy_delete(xp, dbl_policies[i].dir);
	return xp;
}
} // namespace
// By index and direction; referenced, unlinked when asked.
struct xfrm_policy *xfrm_policy_byid(struct net_namespace *, u8, int dir, u32 id, int delete_it, int *err)
{
	*err = 0;
	for (size_t i = 0; i < dbl_policies.size(); i++)
		if (dbl_policies[i].dir == dir && dbl_policies[i].xp->index == id)
			return dbl_policy_take(i, delete_it);
	return nullptr;
}
// By direction and selector; referenced, unlinked when asked.
struct xfrm_policy *xfrm_policy_bysel_ctx(struct net_namespace *, u8, int dir, const struct xfrm_traffic_selector *sel,
					  void *, int delete_it, int *err)
{
	*err = 0;
	for (size_t i = 0; i < dbl_policies.size(); i++)
		if (dbl_policies[i].dir == dir && !memcmp(&dbl_policies[i].xp->selector, sel, sizeof(*sel)))
			return dbl_policy_take(i, delete_it);
	return nullptr;
}
// Deletes every policy.
int xfrm_policy_flush(struct net_namespace *, u8 type, void *)
{
	dbl_calls.push_back({"policy_flush", type});
	while (!dbl_policies.empty())
		xfrm_policy_delete(dbl_policies.front().xp, dbl_policies.front().dir);
	return 0;
}
// The position is the count of policies visited.
void xfrm_policy_walk_init(struct xfrm_policy_walker *walk, u8 type)
{
	memset(walk, 0, sizeof(*walk));
	walk->walk.dead = 1;
	walk->type = type;
}
// Resumes at the policy func refused last.
int xfrm_policy_walk(struct net_namespace *, struct xfrm_policy_walker *walk,
		     int (*func)(struct xfrm_policy *, int, int, void *), void *data)
{
	for (; walk->seq < dbl_policies.size(); walk->seq++)
		if (int err = func(dbl_policies[walk->seq].xp, dbl_policies[walk->seq].dir, (int)walk->seq, data))
			return err;
	return 0;
}
// Records that the walk ended.
void xfrm_policy_walk_done(struct xfrm_policy_walker *) { dbl_calls.push_back({"policy_walk_done", 0}); }
// Counts by direction.
void xfrm_spd_getinfo(struct net_namespace *, struct xfrm_spd_info *si)
{
	memset(si, 0, sizeof(*si));
	for (auto &p : dbl_policies) {
		u32 *c[3] = {&si->incnt, &si->outcnt, &si->fwdcnt};
		++*c[p.dir];
	}
	si->spdhcnt = 15;
	si->spdhmcnt = 1048576;
}
}

// Empties both lists.
void dbl_reset()
{
	while (!dbl_states.empty())
		__xfrm_state_delete(dbl_states.front());
	while (!dbl_policies.empty())
		xfrm_policy_delete(dbl_policies.front().xp, dbl_policies.front().dir);
	dbl_init_state_err = 0;
	dbl_calls.clear();
}
