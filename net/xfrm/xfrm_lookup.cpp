// Output lookup: the outbound policy of a flow, the associations its
// templates resolve to, and bundles, the chains of destination entries (one
// per association, ending in the plain route of the outermost packet) that
// are cached on the policy and revalidated on every use.
#include <net/xfrm.h>
#include <net/dst.h>
#include <net/flow.h>
#include <net/net_namespace.h>
#include <net/neighbour.h>
#include <orvane/netdevice.h>
#include <orvane/notifier.h>
#include <orvane/skbuff.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/string.h>
#include <orvane/spinlock.h>
#include <orvane/jiffies.h>
#include <orvane/time.h>
#include <orvane/sched.h>
#include <orvane/signal.h>
#include <orvane/wait.h>
#include <orvane/abi/in.h>
#include <orvane/abi/socket.h>
#include <orvane/export.h>

namespace {

// The flow's addresses as association addresses (IPv4 in the first word).
void flow_addresses(const struct flow_key *fl, unsigned short family, union xfrm_address *daddr,
		    union xfrm_address *saddr)
{
	// The union is cleared first because an IPv4 address fills one word of it; the rest stays
	// zero, and a family not handled below yields all-zero addresses.
	memset(daddr, 0, sizeof(*daddr));
	memset(saddr, 0, sizeof(*saddr));
	switch (family) {
	case AF_INET:
		daddr->a4 = fl->nl.ip4.daddr;
		saddr->a4 = fl->nl.ip4.saddr;
		break;
	case AF_INET6:
		memcpy(daddr->bytes, fl->nl.ip6.daddr, 16);
		memcpy(saddr->bytes, fl->nl.ip6.saddr, 16);
		break;
	default:
		break;
	}
}

bool addr_any(const union xfrm_address *a, unsigned short family)
{
	switch (family) {
	case AF_INET:
		return !a->a4;
	case AF_INET6:
		return !(a->a6[0] | a->a6[1] | a->a6[2] | a->a6[3]);
	}
	// An unknown family counts as having a set address, so no wildcard handling starts for it.
	return false;
}

// The SA's own addresses against the flow's, for a transport-mode entry.
bool state_flow_addresses_ok(const struct xfrm_state *x, const struct flow_key *fl, unsigned short family)
{
	union xfrm_address d, s;
	flow_addresses(fl, family, &d, &s);
	switch (family) {
	case AF_INET:
		// The destination must match exactly, while an unset source on either side, flow or
		// association, matches whatever the other holds.
		return d.a4 == x->id.daddr.a4 && (s.a4 == x->props.saddr.a4 || !s.a4 || !x->props.saddr.a4);
	case AF_INET6:
		return !memcmp(&d, &x->id.daddr, 16) &&
		       (!memcmp(&s, &x->props.saddr, 16) || addr_any(&s, AF_INET6) ||
			addr_any(&x->props.saddr, AF_INET6));
	}
	return false;
}

u32 dst_mtu(const struct dst *dst) { return dst_metric(dst, RTAX_MTU); }

// A route passes when it is live or its family's check still accepts it.
bool route_ok(struct dst *dst, u32 cookie)
{
	// A nonzero obsolete, including the -1 that bundle entries carry, sends the decision to the
	// check hook; without a hook the route is refused.
	return !dst->obsolete || (dst->ops->check && dst->ops->check(dst, cookie));
}

struct xfrm_dst *xfrm_dst_alloc(struct net_namespace *net, unsigned short family)
{
	struct xfrm_policy_family_ops *afinfo = xfrm_policy_afinfo_get(family);
	if (!afinfo)
		return (struct xfrm_dst *)ERR_PTR(-EINVAL);
	// The record only proves that the family is registered. The ops used below belong to the
	// namespace, so nothing of the record is needed any longer.
	xfrm_policy_afinfo_put(afinfo);
	struct dst_methods *ops;
	switch (family) {
	case AF_INET:
		ops = &net->xfrm.xfrm4_dst_ops;
		break;
	case AF_INET6:
		ops = &net->xfrm.xfrm6_dst_ops;
		break;
	default:
		return (struct xfrm_dst *)ERR_PTR(-EINVAL);
	}
	auto *xdst = static_cast<struct xfrm_dst *>(dst_alloc(ops));
	return xdst ? xdst : (struct xfrm_dst *)ERR_PTR(-ENOBUFS);
}

// The route from saddr to daddr for an association's outer header.
struct dst *outer_route(struct net_namespace *net, int tos, const union xfrm_address *saddr,
			const union xfrm_address *daddr, unsigned short family)
{
	struct xfrm_policy_family_ops *afinfo = xfrm_policy_afinfo_get(family);
	if (!afinfo)
		return (struct dst *)ERR_PTR(-EAFNOSUPPORT);
	struct dst *dst = afinfo->route_lookup(net, tos, saddr, daddr);
	xfrm_policy_afinfo_put(afinfo);
	return dst;
}

// A missing family gives a negative value in place of a TOS, so callers must test the sign before
// using the result.
int flow_tos(const struct flow_key *fl, unsigned short family)
{
	struct xfrm_policy_family_ops *afinfo = xfrm_policy_afinfo_get(family);
	if (!afinfo)
		return -EINVAL;
	int tos = afinfo->flow_tos(fl);
	xfrm_policy_afinfo_put(afinfo);
	return tos;
}

void path_init(struct dst *top, struct dst *route, int nfheader_len, unsigned short family)
{
	struct xfrm_policy_family_ops *afinfo = xfrm_policy_afinfo_get(family);
	if (!afinfo)
		return;
	afinfo->path_init(top, route, nfheader_len);
	xfrm_policy_afinfo_put(afinfo);
}

int bundle_fill(struct xfrm_dst *xdst, struct net_device *dev, const struct flow_key *fl)
{
	struct xfrm_policy_family_ops *afinfo = xfrm_policy_afinfo_get(xdst->u.dst.ops->family);
	if (!afinfo)
		return -EINVAL;
	int err = afinfo->bundle_fill(xdst, dev, fl);
	xfrm_policy_afinfo_put(afinfo);
	return err;
}

// Every entry's MTU, from the bottom entry up: what its association leaves
// of the MTU below, bounded by its own route's.
void bundle_init_mtu(struct dst *bottom)
{
	for (struct dst *dst = bottom; dst; dst = dst->next) {
		struct xfrm_dst *xdst = xfrm_dst_of(dst);
		// The child's MTU is already final here, since next leads from the bottom entry to the
		// top. With a route MTU of 1500 and an association that leaves 1440 of it, the bottom
		// entry gets 1440 and the entry above starts from 1440.
		u32 mtu = dst_mtu(dst->child);
		xdst->child_mtu_cached = mtu;
		mtu = (u32)xfrm_state_payload_mtu(dst->xfrm, (int)mtu);
		xdst->route_mtu_cached = dst_mtu(xdst->route);
		if (mtu > xdst->route_mtu_cached)
			mtu = xdst->route_mtu_cached;
		// Metrics are stored from index zero while the RTAX numbers start at one, hence the minus
		// one.
		dst->metrics[RTAX_MTU - 1] = mtu;
	}
}

// The bundle for the n associations xfrm (outermost first, references
// passed in) over route, or an error pointer; on an error every
// association is released.
struct dst *bundle_create(struct xfrm_policy *policy, struct xfrm_state **xfrm, int nx, const struct flow_key *fl,
			  struct dst *route)
{
	struct net_namespace *net = policy->net;
	unsigned short family = policy->selector.family;
	union xfrm_address daddr, saddr;
	struct dst *top = nullptr, *prev = nullptr;
	int header_len = 0, trailer_len = 0, nfheader_len = 0;
	int i = 0, err;

	flow_addresses(fl, family, &daddr, &saddr);
	int tos = flow_tos(fl, family);
	if (tos < 0) {
		err = tos;
		goto put_states;
	}

	// One route reference is in hand at the start of each turn. The new entry's route field takes
	// it over, and the turn then obtains another, by a lookup or a hold, for the next entry; the
	// last one becomes the bottom entry's child.
	dst_hold(route);
	for (; i < nx; i++) {
		struct xfrm_state *x = xfrm[i];
		struct xfrm_dst *xdst = xfrm_dst_alloc(net, family);
		if (IS_ERR(xdst)) {
			err = (int)PTR_ERR(xdst);
			// No entry has taken over the reference in hand yet, so it is dropped here; entries
			// already built keep their own.
			dst_release(route);
			goto put_states;
		}
		struct dst *dst = &xdst->u.dst;
		if (!prev) {
			top = dst;
		} else {
			// xfrm[0] makes the top entry, the first to handle a packet, and each later
			// association goes one step further down towards the plain route.
			prev->child = dst_clone(dst);
			dst->flags |= DST_NOHASH;
		}
		xdst->route = route;
		memcpy(dst->metrics, route->metrics, sizeof(dst->metrics));

		if (x->props.mode != XFRM_SAMODE_TRANSPORT) {
			// Behind this association the packet has a new outer header, so the next entry is
			// allocated in the outer family. For an IPv6 flow in an IPv4 tunnel this entry is an
			// IPv6 one and the one below it IPv4.
			family = x->props.family;
			const union xfrm_address *s = &x->props.saddr, *d = &x->id.daddr;
			if ((x->type->flags & XFRM_TFLAG_LOCAL_COADDR) && x->coaddr) {
				s = x->coaddr;
				d = &daddr;
			}
			if ((x->type->flags & XFRM_TFLAG_REMOTE_COADDR) && x->coaddr) {
				s = &saddr;
				d = x->coaddr;
			}
			route = outer_route(net, tos, s, d, family);
			if (IS_ERR(route)) {
				err = (int)PTR_ERR(route);
				goto put_states;
			}
			// The addresses just routed become the current ones: a later association with a
			// care-of address takes its other end from them.
			union xfrm_address ns = *s, nd = *d;
			saddr = ns;
			daddr = nd;
		} else {
			dst_hold(route);
		}

		dst->xfrm = x;
		// A copy of the association's generation: xfrm_bundle_ok rejects the bundle once the two
		// differ.
		xdst->genid = x->genid;
		// Negative means usable but to be revalidated: route_ok then asks the check hook, and
		// xfrm_dst_validate accepts no other value.
		dst->obsolete = -1;
		dst->flags |= DST_HOST;
		dst->lastuse = jiffies;
		dst->input = dst_discard;
		dst->output = x->outer_mode->family_info->bundle_output;
		// Within a new bundle next points upwards, against child, so that MTUs can be worked out
		// from the bottom up.
		dst->next = prev;
		prev = dst;

		header_len += x->props.header_len;
		if (x->type->flags & XFRM_TFLAG_NON_FRAGMENT)
			nfheader_len += x->props.header_len;
		trailer_len += x->props.trailer_len;
	}

	// Needs at least one association, as prev and top are null otherwise; __xfrm_lookup returns
	// before the call when nothing was resolved. From here the bottom entry owns the route
	// reference.
	prev->child = route;
	top->path = route;
	if (!route->dev) {
		err = -ENODEV;
		goto free_bundle;
	}
	top->neighbour = neigh_clone(route->neighbour);

	path_init(top, route, nfheader_len, route->ops->family);
	// This has to run before the bundle is put on a policy's list, where the top entry's next is
	// reused as the list link.
	bundle_init_mtu(prev);

	for (struct dst *dst = top; dst != route; dst = dst->child) {
		err = bundle_fill(xfrm_dst_of(dst), route->dev, fl);
		if (err)
			goto free_bundle;
		// Each entry records the room needed by itself and all entries below it. With header
		// lengths 20 and 8 from the top, the top entry gets 28 and the next one 8.
		dst->header_len = (u16)header_len;
		dst->trailer_len = (u16)trailer_len;
		header_len -= dst->xfrm->props.header_len;
		trailer_len -= dst->xfrm->props.trailer_len;
	}
	return top;

put_states:
	// Associations from i on are not attached to an entry yet and are put one by one; those before
	// i belong to their entries and are left to the freeing of top.
	for (; i < nx; i++)
		xfrm_state_put(xfrm[i]);
free_bundle:
	if (top)
		dst_free(top);
	return (struct dst *)ERR_PTR(err);
}

bool bundle_unused(struct dst *dst)
{
	// The policy's list holds one reference.
	return atomic_read(&dst->__refcnt) <= 1;
}

// Moves the bundles of policy that pass test to *gc_list.
void policy_prune_bundles(struct xfrm_policy *policy, bool (*test)(struct dst *), struct dst **gc_list)
{
	// The plain lock is enough because xfrm_bundles_prune already runs with bottom halves
	// disabled. The test is called with this lock held.
	write_lock(&policy->lock);
	struct dst **link = &policy->bundles;
	struct dst *dst;
	while ((dst = *link) != nullptr) {
		// After a removal link stays where it is, since it now points at the successor, which must
		// be tested too.
		if (test(dst)) {
			*link = dst->next;
			dst->next = *gc_list;
			*gc_list = dst;
		} else {
			link = &dst->next;
		}
	}
	write_unlock(&policy->lock);
}

} // namespace

extern "C" {

// Fills xfrm with one referenced, valid association per template and returns their number, or a
// negative error with none left referenced. Zero is possible when optional templates were skipped.
// -EAGAIN tells the caller that trying again later may succeed.
int xfrm_templates_resolve(struct xfrm_policy *policy, struct flow_key *fl, struct xfrm_state **xfrm,
			   unsigned short family)
{
	struct net_namespace *net = policy->net;
	union xfrm_address daddr, saddr;
	int nx = 0, err = 0;

	// Keeps the count below the size of the caller's array, which has XFRM_MAX_DEPTH slots.
	if (policy->xfrm_nr >= XFRM_MAX_DEPTH)
		return -ENOBUFS;
	flow_addresses(fl, family, &daddr, &saddr);

	for (int i = 0; i < policy->xfrm_nr; i++) {
		struct xfrm_sa_template *tmpl = &policy->xfrm_vec[i];
		union xfrm_address remote = daddr, local = saddr;

		// Tunnel and BEET templates bring their own endpoints and family; other modes keep the
		// addresses reached so far. An unset local address is filled in by the family's source
		// selection for that remote.
		if (tmpl->mode == XFRM_SAMODE_TUNNEL || tmpl->mode == XFRM_SAMODE_BEET) {
			remote = tmpl->id.daddr;
			local = tmpl->saddr;
			family = tmpl->encap_family;
			if (addr_any(&local, family)) {
				struct xfrm_policy_family_ops *afinfo = xfrm_policy_afinfo_get(family);
				if (!afinfo) {
					err = -EINVAL;
					goto fail;
				}
				err = afinfo->source_for(net, &local, &remote);
				xfrm_policy_afinfo_put(afinfo);
				if (err)
					goto fail;
			}
		}

		struct xfrm_state *x = xfrm_state_resolve(&remote, &local, fl, tmpl, policy, &err, family);
		if (x && x->km.state == XFRM_SA_VALID) {
			xfrm[nx++] = x;
			// The next template applies to the packet as this association leaves it, so it starts
			// from these endpoints.
			daddr = remote;
			saddr = local;
			continue;
		}
		if (x) {
			// An association in the error state will not become usable, so that is final; another
			// state short of valid is worth a retry.
			err = x->km.state == XFRM_SA_ERROR ? -EINVAL : -EAGAIN;
			xfrm_state_put(x);
		} else if (err == -ESRCH) {
			err = -EAGAIN;
		}
		if (!tmpl->optional)
			goto fail;
	}
	return nx;

fail:
	while (nx > 0)
		xfrm_state_put(xfrm[--nx]);
	return err;
}
EXPORT_SYMBOL(xfrm_templates_resolve);

// On success *dstp is either left as it was, when no transformation applies, or replaced by a
// bundle, with the original reference released. On failure the original is released and *dstp
// cleared, except for -EREMOTE, which leaves both untouched for the caller to deal with.
int __xfrm_lookup(struct net_namespace *net, struct dst **dstp, struct flow_key *fl, struct sock *sk, int flags)
{
	struct dst *dst_orig = *dstp;
	unsigned short family;
	struct xfrm_state *xfrm[XFRM_MAX_DEPTH];
	struct xfrm_policy *policy;
	struct dst *dst;
	int nx, err;

restart:
	// Taken before the policy lookup, so that a change at any time after it, including during the
	// sleep below, shows up as a different value.
	u32 genid = (u32)atomic_read(&flow_cache_genid);
	policy = nullptr;
	// A socket's own policy takes precedence; the flow cache is asked only when it yields none.
	if (sk && sk->policy[XFRM_DIR_OUT]) {
		policy = xfrm_socket_policy_lookup(sk, XFRM_DIR_OUT, fl);
		if (IS_ERR(policy)) {
			err = (int)PTR_ERR(policy);
			goto dropdst;
		}
	}
	// Most routes are decided here, without looking further.
	if (!policy && ((dst_orig->flags & DST_NOXFRM) || !net->xfrm.policy_count[XFRM_DIR_OUT]))
		goto nopol;
	family = dst_orig->ops->family;
	if (!policy) {
		policy = static_cast<struct xfrm_policy *>(
			flow_cache_lookup(net, fl, family, XFRM_DIR_OUT, xfrm_policy_flow_resolve));
		if (IS_ERR(policy)) {
			err = (int)PTR_ERR(policy);
			goto dropdst;
		}
		if (!policy)
			goto nopol;
	}

	if ((flags & XFRM_LKUP_ICMP) && !(policy->flags & XFRM_PFLAG_ICMP)) {
		err = -ENOENT;
		goto error;
	}
	policy->curlft.use_time = get_seconds();

	if (policy->action == XFRM_ACTION_BLOCK) {
		err = -EPERM;
		goto error;
	}
	if (!policy->xfrm_nr) {
		xfrm_pol_put(policy);
		return 0;
	}

	{
		struct xfrm_policy_family_ops *afinfo = xfrm_policy_afinfo_get(family);
		if (!afinfo) {
			err = -EINVAL;
			goto error;
		}
		dst = afinfo->bundle_find(fl, policy);
		xfrm_policy_afinfo_put(afinfo);
	}
	if (IS_ERR(dst)) {
		err = (int)PTR_ERR(dst);
		goto error;
	}
	if (dst)
		goto done;

	nx = xfrm_templates_resolve(policy, fl, xfrm, family);
	if (nx == -EAGAIN) {
		// With this setting the lookup does not wait for the association, even if the caller
		// allowed sleeping.
		if (net->xfrm.sysctl_larval_drop) {
			xfrm_pol_put(policy);
			return -EREMOTE;
		}
		if (flags & XFRM_LKUP_WAIT) {
			DEFINE_WAIT(wait);
			prepare_to_wait(&net->xfrm.km_waitq, &wait, TASK_INTERRUPTIBLE);
			schedule();
			finish_wait(&net->xfrm.km_waitq, &wait);

			nx = xfrm_templates_resolve(policy, fl, xfrm, family);
			// A pending signal ends the wait; otherwise an unresolved result would restart the
			// lookup again and again.
			if (nx == -EAGAIN && signal_pending(current)) {
				err = -ERESTART;
				goto error;
			}
			if (nx == -EAGAIN || genid != (u32)atomic_read(&flow_cache_genid)) {
				// The database changed while we slept: what was
				// resolved may no longer be what applies.
				while (nx > 0)
					xfrm_state_put(xfrm[--nx]);
				xfrm_pol_put(policy);
				goto restart;
			}
		}
	}
	if (nx < 0) {
		err = nx;
		goto error;
	}
	if (!nx) {
		// Every template was optional and none resolved.
		xfrm_pol_put(policy);
		return 0;
	}

	dst = bundle_create(policy, xfrm, nx, fl, dst_orig);
	// The associations were passed on to bundle_create, which releases them on failure, so only
	// the policy and the route remain to be dropped.
	if (IS_ERR(dst)) {
		err = (int)PTR_ERR(dst);
		goto error;
	}

	write_lock_bh(&policy->lock);
	// The policy may have died, or an association or route changed, while the bundle was built
	// without the lock; such a bundle must not be cached.
	if (policy->walk.dead || xfrm_bundle_stale(dst)) {
		write_unlock_bh(&policy->lock);
		dst_free(dst);
		err = -EHOSTUNREACH;
		goto error;
	}
	// One reference for the list, one for the caller.
	dst_hold(dst);
	dst_hold(dst);
	// The top entry's next was null until now and becomes the link of the policy's list. Walks up
	// a bundle must therefore stop at the top entry and not follow its next.
	dst->next = policy->bundles;
	policy->bundles = dst;
	write_unlock_bh(&policy->lock);

done:
	*dstp = dst;
	dst_release(dst_orig);
	xfrm_pol_put(policy);
	return 0;

nopol:
	if (flags & XFRM_LKUP_ICMP) {
		err = -ENOENT;
		goto dropdst;
	}
	return 0;

error:
	xfrm_pol_put(policy);
dropdst:
	dst_release(dst_orig);
	*dstp = nullptr;
	return err;
}
EXPORT_SYMBOL(__xfrm_lookup);

int xfrm_lookup(struct net_namespace *net, struct dst **dstp, struct flow_key *fl, struct sock *sk, int flags)
{
	int err = __xfrm_lookup(net, dstp, fl, sk, flags);
	// This is the one error that leaves the caller's route in place, so it is released here and
	// callers see every failure with a null route.
	if (err == -EREMOTE) {
		dst_release(*dstp);
		*dstp = nullptr;
		return -EAGAIN;
	}
	return err;
}
EXPORT_SYMBOL(xfrm_lookup);

int __xfrm_route_forward(struct skbuff *skb, unsigned short family)
{
	struct flow_key fl;
	if (__xfrm_decode_session(skb, &fl, family, 0) < 0)
		return 0;
	struct dst *dst = skb->dst;
	int err = xfrm_lookup(dev_net(skb->dev), &dst, &fl, nullptr, 0);
	// Stored on failure too: the old route has been released by then, and the packet must not keep
	// a pointer to it.
	skb->dst = dst;
	return !err;
}
EXPORT_SYMBOL(__xfrm_route_forward);

// Returns 1 if the bundle can still be used, refreshing cached MTUs on the way. A null fl skips
// the selector and address checks, which leaves a test of the bundle alone, as xfrm_bundle_stale
// needs it.
int xfrm_bundle_ok(struct xfrm_policy *, struct xfrm_dst *first, struct flow_key *fl, int family, int strict)
{
	struct dst *dst = &first->u.dst;
	struct xfrm_dst *last = nullptr;

	if (!route_ok(dst->path, first->path_cookie) || (dst->dev && !netif_running(dst->dev)))
		return 0;

	for (; dst->xfrm; dst = dst->child) {
		struct xfrm_dst *xdst = xfrm_dst_of(dst);
		struct xfrm_state *x = dst->xfrm;
		if (fl && !xfrm_selector_matches(&x->sel, fl, (unsigned short)family))
			return 0;
		if (x->km.state != XFRM_SA_VALID || xdst->genid != x->genid)
			return 0;
		// A tunnel's addresses are those of its outer header and need not equal the flow's, so
		// only other modes are compared.
		if (strict && fl && !(x->outer_mode->flags & XFRM_MFLAG_TUNNEL) &&
		    !state_flow_addresses_ok(x, fl, (unsigned short)family))
			return 0;
		u32 mtu = dst_mtu(dst->child);
		// The walk goes downwards, so last ends up as the lowest entry with a changed MTU; entries
		// below it need no recalculation.
		if (xdst->child_mtu_cached != mtu) {
			last = xdst;
			xdst->child_mtu_cached = mtu;
		}
		if (!route_ok(xdst->route, xdst->route_cookie))
			return 0;
		mtu = dst_mtu(xdst->route);
		if (xdst->route_mtu_cached != mtu) {
			last = xdst;
			xdst->route_mtu_cached = mtu;
		}
	}
	if (!last)
		return 1;

	// Climbs from that entry to the top, since a change further down alters what each entry above
	// can carry. If the second of three entries changed, the second and then the first are
	// recomputed.
	u32 mtu = last->child_mtu_cached;
	for (;;) {
		dst = &last->u.dst;
		mtu = (u32)xfrm_state_payload_mtu(dst->xfrm, (int)mtu);
		if (mtu > last->route_mtu_cached)
			mtu = last->route_mtu_cached;
		dst->metrics[RTAX_MTU - 1] = mtu;
		if (last == first)
			break;
		last = xfrm_dst_of(dst->next);
		last->child_mtu_cached = mtu;
	}
	return 1;
}
EXPORT_SYMBOL(xfrm_bundle_ok);

bool xfrm_bundle_stale(struct dst *dst) { return !xfrm_bundle_ok(nullptr, xfrm_dst_of(dst), nullptr, AF_UNSPEC, 0); }
EXPORT_SYMBOL(xfrm_bundle_stale);

struct dst *xfrm_dst_validate(struct dst *dst, u32)
{
	if (dst->obsolete < 0 && !xfrm_bundle_stale(dst))
		return dst;
	return nullptr;
}

// Bundle entries are built with obsolete at -1, so advice against one drops the caller's reference
// and makes it look up again; a route with obsolete at zero is kept.
struct dst *xfrm_dst_negative_advice(struct dst *dst)
{
	if (dst && dst->obsolete) {
		dst_release(dst);
		return nullptr;
	}
	return dst;
}

void xfrm_dst_link_failure_noop(struct skbuff *) {}

void xfrm_bundles_free(struct dst *list)
{
	while (list) {
		struct dst *dst = list;
		list = dst->next;
		dst->next = nullptr;
		if (dst->obsolete > 1)
			continue;
		dst_release(dst); // the list's reference
		dst_free(dst);
	}
}
EXPORT_SYMBOL(xfrm_bundles_free);

void xfrm_bundles_prune(struct net_namespace *net, bool (*test)(struct dst *))
{
	struct dst *gc_list = nullptr;
	struct xfrm_policy *policy;

	// Bundles are only unlinked under the policy locks and collected on a private list, which is
	// freed after the lock is released.
	read_lock_bh(&xfrm_spd_lock);
	for (int slot = 0; slot < XFRM_POLICY_SLOTS; slot++) {
		hlist_for_each_entry(policy, &net->xfrm.policy_inexact[slot], bydst)
			policy_prune_bundles(policy, test, &gc_list);
		struct xfrm_policy_hash *h = &net->xfrm.policy_bydst[slot];
		if (!h->table)
			continue;
		// hmask is the highest bucket index, so a mask of 7 visits buckets 7 down to 0.
		for (int i = (int)h->hmask; i >= 0; i--) {
			hlist_for_each_entry(policy, &h->table[i], bydst)
				policy_prune_bundles(policy, test, &gc_list);
		}
	}
	read_unlock_bh(&xfrm_spd_lock);

	xfrm_bundles_free(gc_list);
}
EXPORT_SYMBOL(xfrm_bundles_prune);

void xfrm_bundles_gc(struct net_namespace *net) { xfrm_bundles_prune(net, bundle_unused); }
EXPORT_SYMBOL(xfrm_bundles_gc);

int xfrm_netdev_event(struct notifier *, unsigned long event, void *ptr)
{
	// The staleness test rejects bundles whose device is no longer running. Bundles of other
	// devices are tested as well and go if they are stale for another reason.
	if (event == NETDEV_DOWN)
		xfrm_bundles_prune(dev_net(static_cast<struct net_device *>(ptr)), xfrm_bundle_stale);
	return NOTIFY_DONE;
}

void xfrm_dst_ifdown(struct dst *dst, struct net_device *dev)
{
	struct net_device *lo = dev_net(dev)->loopback_dev;
	// Starts below the entry passed in and ends at the plain route or at the first entry on
	// another device. Each entry moved to loopback swaps its device reference, taking the new one
	// before dropping the old.
	while ((dst = dst->child) != nullptr && dst->xfrm && dst->dev == dev) {
		dst->dev = lo;
		dev_hold(lo);
		dev_put(dev);
	}
}
EXPORT_SYMBOL(xfrm_dst_ifdown);

} // extern "C"
