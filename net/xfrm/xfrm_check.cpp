// Inbound policy check: the policy that matches a received packet's flow
// must accept exactly the associations its security path records, in
// order, and a packet no policy matches must not have come through a
// tunnel. Answers allow or drop; the packet stays the caller's.
#include <net/xfrm.h>
#include <net/flow.h>
#include <net/net_namespace.h>
#include <net/netfilter/nf_nat.h>
#include <orvane/skbuff.h>
#include <orvane/err.h>
#include <orvane/string.h>
#include <orvane/rcupdate.h>
#include <orvane/time.h>
#include <orvane/abi/socket.h>
#include <orvane/export.h>

namespace {

// Bits 0-1 of the direction word.
constexpr int POLICY_DIR_MASK = 3;

// The template's source is open or is the association's.
bool source_agrees(const struct xfrm_sa_template *t, const struct xfrm_state *x, unsigned short family)
{
	switch (family) {
	case AF_INET:
		return !t->saddr.a4 || t->saddr.a4 == x->props.saddr.a4;
	case AF_INET6: {
		static const union xfrm_address any = {};
		return !memcmp(&t->saddr, &any, sizeof(any)) || !memcmp(&t->saddr, &x->props.saddr, sizeof(any));
	}
	}
	return false;
}

bool state_acceptable(const struct xfrm_sa_template *t, const struct xfrm_state *x, unsigned short family)
{
	// An association other associations tunnel through stands for the
	// inner ones: only an optional template may pass over it.
	if (xfrm_state_kern(x))
		return t->optional && source_agrees(t, x, t->encap_family);
	if (x->id.proto != t->id.proto)
		return false;
	if (t->id.spi && t->id.spi != x->id.spi)
		return false;
	if (t->reqid && t->reqid != x->props.reqid)
		return false;
	if (x->props.mode != t->mode)
		return false;
	bool alg_ok = t->allalgs || (x->props.aalgo < 32 && (t->aalgos & (1u << x->props.aalgo))) ||
		      (t->id.proto != IPPROTO_ESP && t->id.proto != IPPROTO_AH && t->id.proto != IPPROTO_COMP);
	if (!alg_ok)
		return false;
	return x->props.mode == XFRM_SAMODE_TRANSPORT || source_agrees(t, x, family);
}

// Where the next (outer) template starts in the path, or negative: -1
// rejects without an association to blame, -2 - i blames association i.
int template_check(const struct xfrm_sa_template *t, const struct sec_path *sp, int start, unsigned short family)
{
	int idx = start;
	if (t->optional) {
		// An optional transport template never consumes an association.
		if (t->mode == XFRM_SAMODE_TRANSPORT)
			return start;
	} else {
		start = -1;
	}
	for (; idx < sp->len; idx++) {
		if (state_acceptable(t, sp->xvec[idx], family))
			return idx + 1;
		if (sp->xvec[idx]->props.mode != XFRM_SAMODE_TRANSPORT) {
			if (start == -1)
				start = -2 - idx;
			break;
		}
	}
	return start;
}

// The first association from index start on that is not transport mode
// (its index in *idx), so the packet came through a tunnel.
bool path_has_tunnel(const struct sec_path *sp, int start, int *idx)
{
	for (int i = start; i < sp->len; i++) {
		if (sp->xvec[i]->props.mode != XFRM_SAMODE_TRANSPORT) {
			*idx = i;
			return true;
		}
	}
	return false;
}

// Tells the blamed association's transform that its packet is refused.
void reject_notice(int idx, struct skbuff *skb, struct flow_key *fl)
{
	struct sec_path *sp = skb->sp;
	if (!sp || idx < 0 || idx >= sp->len)
		return;
	struct xfrm_state *x = sp->xvec[idx];
	if (x->type && x->type->reject_hook)
		x->type->reject_hook(x, skb, fl);
}

} // namespace

extern "C" {

int __xfrm_policy_check(struct sock *sk, int dir, struct skbuff *skb, unsigned short family)
{
	struct net_namespace *net = dev_net(skb->dev);
	int reverse = dir & ~POLICY_DIR_MASK;
	dir &= POLICY_DIR_MASK;
	struct flow_key fl;
	int xerr_idx = -1;

	if (__xfrm_decode_session(skb, &fl, family, reverse) < 0)
		return 0;
	if (family == AF_INET) {
		rcu_read_guard g;
		auto decode = rcu_dereference(ip_nat_decode_session);
		if (decode)
			decode(skb, &fl);
	}

	static const struct sec_path no_path = {};
	const struct sec_path *sp = skb->sp ? skb->sp : &no_path;
	for (int i = sp->len - 1; i >= 0; i--) {
		if (!xfrm_selector_matches(&sp->xvec[i]->sel, &fl, family))
			return 0;
	}

	struct xfrm_policy *pol = nullptr;
	// A socket has only inbound and outbound policies.
	if (sk && dir < 2 && sk->policy[dir]) {
		pol = xfrm_socket_policy_lookup(sk, dir, &fl);
		if (IS_ERR(pol))
			return 0;
	}
	if (!pol) {
		pol = static_cast<struct xfrm_policy *>(
			flow_cache_lookup(net, &fl, family, (u8)dir, xfrm_policy_flow_resolve));
		if (IS_ERR(pol))
			return 0;
	}

	if (!pol) {
		if (path_has_tunnel(sp, 0, &xerr_idx)) {
			reject_notice(xerr_idx, skb, &fl);
			return 0;
		}
		return 1;
	}

	pol->curlft.use_time = get_seconds();

	if (pol->action != XFRM_ACTION_BLOCK) {
		if (pol->xfrm_nr >= XFRM_MAX_DEPTH) {
			xfrm_pol_put(pol);
			return 0;
		}
		int k = 0;
		for (int i = pol->xfrm_nr - 1; i >= 0; i--) {
			k = template_check(&pol->xfrm_vec[i], sp, k, family);
			if (k < 0) {
				if (k < -1)
					xerr_idx = -(2 + k);
				goto reject;
			}
		}
		if (path_has_tunnel(sp, k, &xerr_idx))
			goto reject;
		xfrm_pol_put(pol);
		return 1;
	}

reject:
	reject_notice(xerr_idx, skb, &fl);
	xfrm_pol_put(pol);
	return 0;
}
EXPORT_SYMBOL(__xfrm_policy_check);

} // extern "C"
