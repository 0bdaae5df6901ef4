// Stand-ins for the policy and association databases this program runs over.
#include <vector>
#include <algorithm>
#include "../crypto/kernel_string_shield.h"
#include <net/xfrm.h>
#include <orvane/slab.h>
#include <orvane/errno.h>
#include <orvane/string.h>
#include <orvane/spinlock.h>
#include <orvane/abi/socket.h>

extern "C" {

rwlock_t xfrm_spd_lock = __RW_LOCK_UNLOCKED(xfrm_spd_lock);

namespace {
// Indexed by the family number itself, so the extra slot makes AF_INET6 a valid index. A family
// that was not registered reads as null.
struct xfrm_policy_family_ops *families[AF_INET6 + 1];
// One list for all namespaces. An association left here by one test would be found by the next, so
// each must be taken out through xfrm_state_delete().
std::vector<struct xfrm_state *> states;
}

// The family-record table.
int xfrm_policy_register_afinfo(struct xfrm_policy_family_ops *a)
{
	families[a->family] = a;
	return 0;
}
int xfrm_policy_unregister_afinfo(struct xfrm_policy_family_ops *a)
{
	families[a->family] = nullptr;
	return 0;
}
struct xfrm_policy_family_ops *xfrm_policy_afinfo_get(unsigned short family)
{
	return family <= AF_INET6 ? families[family] : nullptr;
}
// The getter takes no reference or lock, so there is nothing to give back.
void xfrm_policy_afinfo_put(struct xfrm_policy_family_ops *) {}

// A zeroed policy with one reference.
struct xfrm_policy *xfrm_policy_alloc(struct net_namespace *net, gfp_t gfp)
{
	auto *p = static_cast<struct xfrm_policy *>(kzalloc(sizeof(struct xfrm_policy), gfp));
	p->net = net;
	rwlock_init(&p->lock);
	atomic_set(&p->refcnt, 1);
	return p;
}
void xfrm_policy_destroy(struct xfrm_policy *p) { kfree(p); }

// Linked at the tail of the inexact list of its direction.
int xfrm_policy_insert(int dir, struct xfrm_policy *p, int)
{
	struct hlist_head *h = &p->net->xfrm.policy_inexact[dir];
	// Follows the links rather than the nodes and stops at the one holding null. In an empty list
	// that is the head itself, so no special case is needed. Appending at the tail means that the
	// policy inserted first wins a lookup.
	struct hlist_node **link = &h->first;
	while (*link)
		link = &(*link)->next;
	p->bydst.next = nullptr;
	p->bydst.pprev = link;
	*link = &p->bydst;
	p->index = (u32)dir;
	// The list's own reference, on top of the one the caller keeps.
	xfrm_pol_hold(p);
	p->net->xfrm.policy_count[dir]++;
	// Moves the flow cache's generation on, so an answer cached before this policy existed, such
	// as no policy at all, is not used again.
	atomic_inc(&flow_cache_genid);
	return 0;
}
int xfrm_policy_delete(struct xfrm_policy *p, int dir)
{
	hlist_del(&p->bydst);
	p->net->xfrm.policy_count[dir]--;
	// Marked for those who still hold the policy, so that they can see it has left the database.
	p->walk.dead = 1;
	atomic_inc(&flow_cache_genid);
	// Comes last, because it may free the policy.
	xfrm_pol_put(p);
	return 0;
}

// IPv4 addresses under their prefixes and the protocol.
bool xfrm_selector_matches(const struct xfrm_traffic_selector *sel, const struct flow_key *fl, unsigned short family)
{
	auto pfx = [](u32 a, u32 b, u8 len) { return !len || !((a ^ b) >> (32 - len)); };
	return family == AF_INET && pfx(sel->daddr.a4, fl->nl.ip4.daddr, sel->prefixlen_d) &&
	       pfx(sel->saddr.a4, fl->nl.ip4.saddr, sel->prefixlen_s) && (!sel->proto || sel->proto == fl->proto);
}

int xfrm_policy_flow_resolve(struct net_namespace *net, const struct flow_key *fl, u16 family, u8 dir, void **objp,
			     atomic_t **obj_refp)
{
	struct xfrm_policy *p;
	hlist_for_each_entry(p, &net->xfrm.policy_inexact[dir], bydst) {
		if (p->family == family && xfrm_selector_matches(&p->selector, fl, family)) {
			// The caller receives this reference together with the object.
			xfrm_pol_hold(p);
			*objp = p;
			*obj_refp = &p->refcnt;
			return 0;
		}
	}
	// A miss also returns 0 and leaves both output pointers untouched, so it shows only in what
	// the caller had put there before.
	return 0;
}

struct xfrm_policy *xfrm_socket_policy_lookup(struct sock *sk, int dir, const struct flow_key *fl)
{
	struct xfrm_policy *p = sk->policy[dir];
	if (p && xfrm_selector_matches(&p->selector, fl, AF_INET)) {
		xfrm_pol_hold(p);
		return p;
	}
	return nullptr;
}

int xfrm_socket_policy_set(struct sock *sk, int dir, struct xfrm_policy *p)
{
	struct xfrm_policy *old = sk->policy[dir];
	sk->policy[dir] = p;
	if (old)
		xfrm_pol_put(old);
	return 0;
}

struct xfrm_state *xfrm_state_alloc(struct net_namespace *net)
{
	auto *x = static_cast<struct xfrm_state *>(kzalloc(sizeof(struct xfrm_state), GFP_KERNEL));
	x->net = net;
	atomic_set(&x->refcnt, 1);
	return x;
}
void __xfrm_state_destroy(struct xfrm_state *x) { kfree(x); }

int xfrm_state_add(struct xfrm_state *x)
{
	// The list's reference; the creator keeps the one from allocation.
	xfrm_state_hold(x);
	states.push_back(x);
	return 0;
}
int xfrm_state_delete(struct xfrm_state *x)
{
	// Set before the list's reference goes, so a bundle still holding the association sees that it
	// is dead. The last put is not conditional on finding x in the list, so this must be called
	// once for each add.
	x->km.state = XFRM_SA_DEAD;
	std::erase(states, x);
	xfrm_state_put(x);
	return 0;
}

// The first association for the template's addresses, protocol, mode and
// request id that has not expired; none is -EAGAIN (an acquire started).
struct xfrm_state *xfrm_state_resolve(const union xfrm_address *daddr, const union xfrm_address *saddr,
				      const struct flow_key *, struct xfrm_sa_template *t, struct xfrm_policy *, int *err,
				      unsigned short)
{
	for (struct xfrm_state *x : states) {
		// A zero source in the association accepts any source, and a zero request id in the
		// template any id. Associations in error or still being acquired are returned too, so the
		// caller has to look at the state.
		if (x->km.state != XFRM_SA_EXPIRED && x->km.state != XFRM_SA_DEAD && x->id.daddr.a4 == daddr->a4 && x->id.proto == t->id.proto && x->props.mode == t->mode &&
		    (!x->props.saddr.a4 || x->props.saddr.a4 == saddr->a4) && (!t->reqid || t->reqid == x->props.reqid)) {
			// The caller owns this reference and must put it.
			xfrm_state_hold(x);
			*err = 0;
			return x;
		}
	}
	*err = -EAGAIN;
	return nullptr;
}

// Calls straight through the type, so an association needs one before it can go into a bundle.
int xfrm_state_payload_mtu(struct xfrm_state *x, int mtu) { return (int)x->type->payload_mtu(x, mtu); }

} // extern "C"
