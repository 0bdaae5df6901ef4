// The records of the IPsec configuration protocol as the kernel writes
// them, and the "netlink" key manager: every event of the core becomes
// one message multicast on the namespace's configuration socket.
#include "xfrm_user.h"
#include <net/xfrm.h>
#include <net/netlink.h>
#include <net/sock.h>
#include <net/net_namespace.h>
#include <orvane/nlattr.h>
#include <orvane/skbuff.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/jiffies.h>
#include <orvane/rcupdate.h>
#include <orvane/abi/in.h>
#include <orvane/abi/socket.h>

namespace {

// The IPv6 socket option that carries a policy blob.
constexpr int XFRM_IPV6_POLICY_OPT = 35;

// Rounds up to whole bytes: 160 bits give 167 / 8 = 20, and 161 give 21. The sum is done in 64
// bits because a 32-bit one would wrap for bit counts near the top of the range and yield almost
// no bytes.
int alg_key_bytes(u32 bits) { return (int)(((u64)bits + 7) / 8); }
// The key lies directly behind the fixed header, so this is the number of bytes copied from the
// state. Authentication and encryption records share the layout and both use this helper.
int auth_len(const struct xfrmu_algorithm *a) { return (int)sizeof(*a) + alg_key_bytes(a->key_len); }
int aead_len(const struct xfrmu_aead_algorithm *a) { return (int)sizeof(*a) + alg_key_bytes(a->key_len); }

// Room of the attributes after an SA's fixed record.
int sa_extras_len(const struct xfrm_state *x)
{
	// This sum must cover whatever put_sa_extras writes: an attribute added there and not here
	// makes the notification overflow and get dropped. The last-use time is written only when it
	// is nonzero, so counting it regardless can only leave spare room, even if the SA is first
	// used between the count and the write.
	int l = nla_total_size(sizeof(u64)); // last use, counted always
	if (x->aead)
		l += nla_total_size(aead_len(x->aead));
	if (x->aalg)
		l += nla_total_size(auth_len(x->aalg));
	if (x->ealg)
		l += nla_total_size(auth_len(x->ealg));
	if (x->calg)
		l += nla_total_size(sizeof(*x->calg));
	if (x->encap)
		l += nla_total_size(sizeof(*x->encap));
	if (x->coaddr)
		l += nla_total_size(sizeof(*x->coaddr));
	return l;
}

int templates_len(const struct xfrm_policy *xp)
{
	// With no templates this still counts one attribute header although put_templates then writes
	// nothing, so the room is never too small.
	return nla_total_size((int)sizeof(struct xfrmu_template) * xp->xfrm_nr);
}

int put_sa_extras(struct skbuff *skb, const struct xfrm_state *x)
{
	// Each attribute is present only if the state has the part, so a reader must treat a missing
	// one as unset. The function stops at the first that does not fit and leaves those already
	// written in the buffer; undoing or freeing is the caller's job.
	if (x->coaddr && nla_put(skb, XFRMATTR_COADDR, sizeof(*x->coaddr), x->coaddr))
		return -EMSGSIZE;
	if (x->lastused && nla_put_u64(skb, XFRMATTR_LASTUSED, x->lastused))
		return -EMSGSIZE;
	if (x->aead && nla_put(skb, XFRMATTR_AEAD, aead_len(x->aead), x->aead))
		return -EMSGSIZE;
	if (x->aalg && nla_put(skb, XFRMATTR_AUTH, auth_len(x->aalg), x->aalg))
		return -EMSGSIZE;
	if (x->ealg && nla_put(skb, XFRMATTR_CRYPT, auth_len(x->ealg), x->ealg))
		return -EMSGSIZE;
	// Compression carries no key.
	if (x->calg && nla_put(skb, XFRMATTR_COMP, sizeof(*x->calg), x->calg))
		return -EMSGSIZE;
	if (x->encap && nla_put(skb, XFRMATTR_ENCAP, sizeof(*x->encap), x->encap))
		return -EMSGSIZE;
	return 0;
}

int put_templates(struct skbuff *skb, const struct xfrm_policy *xp)
{
	// A policy without templates gets no attribute at all rather than an empty one.
	if (!xp->xfrm_nr)
		return 0;
	// The array has XFRM_MAX_DEPTH slots and the loop trusts xfrm_nr to stay within that.
	// xfrm_user_verify_templates enforces the limit on records that come in from user space.
	struct xfrmu_template vec[XFRM_MAX_DEPTH];
	// Clears padding as well as fields, since the raw bytes of the array go out to user space and
	// would otherwise carry old stack contents.
	memset(vec, 0, sizeof(vec));
	for (int i = 0; i < xp->xfrm_nr; i++) {
		const struct xfrm_sa_template *t = &xp->xfrm_vec[i];
		struct xfrmu_template *u = &vec[i];
		u->id = t->id;
		// The kernel's encap_family travels as the record's family; xfrm_user_fill_policy does the
		// reverse mapping.
		u->family = t->encap_family;
		u->saddr = t->saddr;
		u->reqid = t->reqid;
		u->mode = t->mode;
		u->share = t->share;
		u->optional = t->optional;
		u->aalgos = t->aalgos;
		u->ealgos = t->ealgos;
		u->calgos = t->calgos;
	}
	// Only the used entries are sent: two templates give a payload of two records, not
	// XFRM_MAX_DEPTH of them.
	return nla_put(skb, XFRMATTR_TMPL, (int)sizeof(vec[0]) * xp->xfrm_nr, vec) ? -EMSGSIZE : 0;
}

void fill_sa_id(struct xfrmu_sa_id *id, const struct xfrm_state *x)
{
	// The record sits in a message buffer, so it is zeroed first to give its padding a defined
	// value.
	memset(id, 0, sizeof(*id));
	id->daddr = x->id.daddr;
	id->spi = x->id.spi;
	id->family = x->props.family;
	id->proto = x->id.proto;
}

// A notification that did not fit the room counted for it.
int notify_overflow(struct skbuff *skb, const char *what, u32 event)
{
	printk(KERN_WARNING "xfrm_user: %s event %u does not fit its buffer\n", what, event);
	// The message was not handed to netlink yet, so it is still owned here. Callers return this
	// result at once and must not touch skb afterwards.
	kfree_skb(skb);
	return -1;
}

int notify_sa(struct xfrm_state *x, const struct xfrm_km_event *c)
{
	// A deletion carries only the SA's identity as its fixed record and moves the full state into
	// an XFRMATTR_SA attribute; additions and updates have the full state as the fixed record. The
	// room has to follow the same choice as the writing below.
	int room = sa_extras_len(x);
	if (c->event == XFRMNL_DELSA)
		room += (int)sizeof(struct xfrmu_sa_id) + nla_total_size(sizeof(struct xfrmu_sa_info));
	else
		room += (int)sizeof(struct xfrmu_sa_info);
	struct skbuff *skb = nlmsg_new(room, GFP_ATOMIC);
	if (!skb)
		return -ENOMEM;
	if (c->event == XFRMNL_DELSA) {
		struct netlink_msg_header *nlh =
			nlmsg_put(skb, c->pid, c->seq, c->event, sizeof(struct xfrmu_sa_id), 0);
		if (!nlh)
			return notify_overflow(skb, "SA", c->event);
		fill_sa_id((struct xfrmu_sa_id *)nlmsg_data(nlh), x);
		// Reserves the payload without filling it; the state record is copied in once the other
		// attributes are known to fit. Those follow as siblings of this attribute and are not
		// nested in it.
		struct nla *a = nla_reserve(skb, XFRMATTR_SA, sizeof(struct xfrmu_sa_info));
		if (!a || put_sa_extras(skb, x))
			return notify_overflow(skb, "SA", c->event);
		xfrm_user_copy_state(nla_data(a), x);
		// Sets the header's length to everything appended so far, so it has to come after the last
		// attribute.
		nlmsg_end(skb, nlh);
	} else {
		struct netlink_msg_header *nlh =
			nlmsg_put(skb, c->pid, c->seq, c->event, sizeof(struct xfrmu_sa_info), 0);
		if (!nlh)
			return notify_overflow(skb, "SA", c->event);
		xfrm_user_copy_state(nlmsg_data(nlh), x);
		if (put_sa_extras(skb, x))
			return notify_overflow(skb, "SA", c->event);
		nlmsg_end(skb, nlh);
	}
	return xfrm_user_broadcast(x->net, skb, XFRMGRP_SA);
}

int notify_sa_expire(struct xfrm_state *x, const struct xfrm_km_event *c)
{
	struct skbuff *skb = nlmsg_new(sizeof(struct xfrmu_expire), GFP_ATOMIC);
	if (!skb)
		return -ENOMEM;
	// The sequence number is 0 because an expiry answers no request.
	struct netlink_msg_header *nlh = nlmsg_put(skb, c->pid, 0, XFRMNL_EXPIRE, sizeof(struct xfrmu_expire), 0);
	if (!nlh)
		return notify_overflow(skb, "SA", c->event);
	auto *ue = (struct xfrmu_expire *)nlmsg_data(nlh);
	memset(ue, 0, sizeof(*ue));
	xfrm_user_copy_state(&ue->state, x);
	// Any nonzero data means a hard expiry and is reported as exactly 1; zero means a soft one.
	ue->hard = c->data ? 1 : 0;
	nlmsg_end(skb, nlh);
	return xfrm_user_broadcast(x->net, skb, XFRMGRP_EXPIRE);
}

int notify_sa_flush(const struct xfrm_km_event *c)
{
	// A flush concerns no single state, so the namespace and the protocol both come from the event
	// itself.
	struct skbuff *skb = nlmsg_new(sizeof(struct xfrmu_sa_flush), GFP_ATOMIC);
	if (!skb)
		return -ENOMEM;
	struct netlink_msg_header *nlh =
		nlmsg_put(skb, c->pid, c->seq, XFRMNL_FLUSHSA, sizeof(struct xfrmu_sa_flush), 0);
	if (!nlh) {
		kfree_skb(skb);
		return -EMSGSIZE;
	}
	// Padded to 4 with zeroes: the message is 20 bytes long.
	((struct xfrmu_sa_flush *)nlmsg_data(nlh))->proto = (u8)c->data;
	nlmsg_end(skb, nlh);
	return xfrm_user_broadcast(c->net, skb, XFRMGRP_SA);
}

int notify_aevent(struct xfrm_state *x, const struct xfrm_km_event *c)
{
	struct skbuff *skb = nlmsg_new(116, GFP_ATOMIC);
	if (!skb)
		return -ENOMEM;
	// The caller must hold x->lock, as the writer requires. On failure the writer has already
	// taken its partial message back, and the buffer is then freed here.
	if (xfrm_user_put_aevent(skb, x, c))
		return notify_overflow(skb, "SA", c->event);
	return xfrm_user_broadcast(x->net, skb, XFRMGRP_AEVENTS);
}

int nl_sa_notify(struct xfrm_state *x, const struct xfrm_km_event *c)
{
	switch (c->event) {
	case XFRMNL_EXPIRE:
		return notify_sa_expire(x, c);
	case XFRMNL_NEWAE:
		return notify_aevent(x, c);
	case XFRMNL_DELSA:
	case XFRMNL_UPDSA:
	case XFRMNL_NEWSA:
		return notify_sa(x, c);
	// The only case that does not use x, so a flush event needs no state.
	case XFRMNL_FLUSHSA:
		return notify_sa_flush(c);
	// An unknown event is logged and reported as success, so a new core event needs a case here
	// before listeners see it.
	default:
		printk("xfrm_user: Unknown SA event %d\n", (int)c->event);
		return 0;
	}
}

int nl_acquire(struct xfrm_state *x, struct xfrm_sa_template *t, struct xfrm_policy *xp, int dir)
{
	int room = (int)sizeof(struct xfrmu_acquire) + nla_total_size((int)sizeof(struct xfrmu_template) * xp->xfrm_nr) +
		   NLA_HDRLEN;
	struct skbuff *skb = nlmsg_new(room, GFP_ATOMIC);
	if (!skb)
		return -ENOMEM;
	// The same fresh number goes into the state and into the message, which lets a key daemon's
	// answer be matched to the waiting SA. It is taken after the allocation, so running out of
	// memory leaves x->km.seq untouched.
	x->km.seq = xfrm_get_acqseq();
	struct netlink_msg_header *nlh = nlmsg_put(skb, 0, 0, XFRMNL_ACQUIRE, sizeof(struct xfrmu_acquire), 0);
	if (!nlh)
		return notify_overflow(skb, "acquire", XFRMNL_ACQUIRE);
	auto *ua = (struct xfrmu_acquire *)nlmsg_data(nlh);
	memset(ua, 0, sizeof(*ua));
	ua->id = x->id;
	ua->saddr = x->props.saddr;
	ua->sel = x->sel;
	xfrm_user_copy_policy(&ua->policy, xp, dir);
	// The algorithm masks come from the one template being resolved, while the attribute below
	// lists all the policy's templates.
	ua->aalgos = t->aalgos;
	ua->ealgos = t->ealgos;
	ua->calgos = t->calgos;
	ua->seq = x->km.seq;
	if (put_templates(skb, xp))
		return notify_overflow(skb, "acquire", XFRMNL_ACQUIRE);
	nlmsg_end(skb, nlh);
	return xfrm_user_broadcast(xp->net, skb, XFRMGRP_ACQUIRE);
}

int nl_nat_mapping(struct xfrm_state *x, union xfrm_address *ipaddr, __be16 sport)
{
	// Only ESP inside an encapsulation has a port to remap. The check also protects the read of
	// x->encap further down.
	if (x->id.proto != IPPROTO_ESP || !x->encap)
		return -EINVAL;
	struct skbuff *skb = nlmsg_new(sizeof(struct xfrmu_mapping), GFP_ATOMIC);
	if (!skb)
		return -ENOMEM;
	struct netlink_msg_header *nlh = nlmsg_put(skb, 0, 0, XFRMNL_MAPPING, sizeof(struct xfrmu_mapping), 0);
	if (!nlh)
		return notify_overflow(skb, "mapping", XFRMNL_MAPPING);
	auto *um = (struct xfrmu_mapping *)nlmsg_data(nlh);
	memset(um, 0, sizeof(*um));
	fill_sa_id(&um->id, x);
	um->reqid = x->props.reqid;
	// The state still holds the old address and port here; this function reports the change and
	// does not apply it.
	um->old_saddr = x->props.saddr;
	um->new_saddr = *ipaddr;
	um->old_sport = x->encap->encap_sport;
	um->new_sport = sport;
	nlmsg_end(skb, nlh);
	return xfrm_user_broadcast(x->net, skb, XFRMGRP_MAPPING);
}

int notify_policy(struct xfrm_policy *xp, int dir, const struct xfrm_km_event *c)
{
	int room = (int)sizeof(struct xfrmu_policy_info) + templates_len(xp);
	if (c->event == XFRMNL_DELPOLICY)
		room = (int)sizeof(struct xfrmu_policy_id) + nla_total_size(sizeof(struct xfrmu_policy_info)) +
		       templates_len(xp);
	struct skbuff *skb = nlmsg_new(room, GFP_ATOMIC);
	if (!skb)
		return -ENOMEM;
	struct netlink_msg_header *nlh;
	if (c->event == XFRMNL_DELPOLICY) {
		nlh = nlmsg_put(skb, c->pid, c->seq, c->event, sizeof(struct xfrmu_policy_id), 0);
		if (!nlh)
			return notify_overflow(skb, "policy", c->event);
		auto *id = (struct xfrmu_policy_id *)nlmsg_data(nlh);
		memset(id, 0, sizeof(*id));
		id->dir = (u8)dir;
		// Nonzero data means the policy was deleted by index. Only one of index and selector is
		// filled and the other stays zero, so a listener can tell which key was used.
		if (c->data)
			id->index = xp->index;
		else
			id->sel = xp->selector;
		struct nla *a = nla_reserve(skb, XFRMATTR_POLICY, sizeof(struct xfrmu_policy_info));
		if (!a)
			return notify_overflow(skb, "policy", c->event);
		xfrm_user_copy_policy(nla_data(a), xp, dir);
	} else {
		nlh = nlmsg_put(skb, c->pid, c->seq, c->event, sizeof(struct xfrmu_policy_info), 0);
		if (!nlh)
			return notify_overflow(skb, "policy", c->event);
		xfrm_user_copy_policy(nlmsg_data(nlh), xp, dir);
	}
	// Templates are a top-level attribute in both message shapes, even when the policy record
	// itself is wrapped in one.
	if (put_templates(skb, xp))
		return notify_overflow(skb, "policy", c->event);
	nlmsg_end(skb, nlh);
	return xfrm_user_broadcast(xp->net, skb, XFRMGRP_POLICY);
}

int notify_policy_expire(struct xfrm_policy *xp, int dir, const struct xfrm_km_event *c)
{
	// No security context exists: its attribute counts its header only.
	int room = (int)sizeof(struct xfrmu_policy_expire) + templates_len(xp) + NLA_HDRLEN;
	struct skbuff *skb = nlmsg_new(room, GFP_ATOMIC);
	if (!skb)
		return -ENOMEM;
	struct netlink_msg_header *nlh =
		nlmsg_put(skb, c->pid, 0, XFRMNL_POLEXPIRE, sizeof(struct xfrmu_policy_expire), 0);
	if (!nlh)
		return notify_overflow(skb, "policy", c->event);
	auto *upe = (struct xfrmu_policy_expire *)nlmsg_data(nlh);
	memset(upe, 0, sizeof(*upe));
	xfrm_user_copy_policy(&upe->pol, xp, dir);
	upe->hard = c->data ? 1 : 0;
	if (put_templates(skb, xp))
		return notify_overflow(skb, "policy", c->event);
	nlmsg_end(skb, nlh);
	return xfrm_user_broadcast(xp->net, skb, XFRMGRP_EXPIRE);
}

int notify_policy_flush(const struct xfrm_km_event *c)
{
	// The message is a bare header with no payload, and the policy pointer is not needed for it.
	struct skbuff *skb = nlmsg_new(0, GFP_ATOMIC);
	if (!skb)
		return -ENOMEM;
	struct netlink_msg_header *nlh = nlmsg_put(skb, c->pid, c->seq, XFRMNL_FLUSHPOLICY, 0, 0);
	if (!nlh) {
		kfree_skb(skb);
		return -EMSGSIZE;
	}
	nlmsg_end(skb, nlh);
	return xfrm_user_broadcast(c->net, skb, XFRMGRP_POLICY);
}

int nl_policy_notify(struct xfrm_policy *xp, int dir, const struct xfrm_km_event *c)
{
	switch (c->event) {
	case XFRMNL_NEWPOLICY:
	case XFRMNL_UPDPOLICY:
	case XFRMNL_DELPOLICY:
		return notify_policy(xp, dir, c);
	case XFRMNL_FLUSHPOLICY:
		return notify_policy_flush(c);
	case XFRMNL_POLEXPIRE:
		return notify_policy_expire(xp, dir, c);
	default:
		printk("xfrm_user: Unknown Policy event %d\n", (int)c->event);
		return 0;
	}
}

int nl_report(struct net_namespace *net, u8 proto, struct xfrm_traffic_selector *sel, union xfrm_address *addr)
{
	// Room for the address is counted even when addr is null, in which case the attribute is left
	// out.
	struct skbuff *skb = nlmsg_new(sizeof(struct xfrmu_report) + nla_total_size(sizeof(*addr)), GFP_ATOMIC);
	if (!skb)
		return -ENOMEM;
	struct netlink_msg_header *nlh = nlmsg_put(skb, 0, 0, XFRMNL_REPORT, sizeof(struct xfrmu_report), 0);
	if (!nlh)
		return notify_overflow(skb, "report", XFRMNL_REPORT);
	auto *ur = (struct xfrmu_report *)nlmsg_data(nlh);
	memset(ur, 0, sizeof(*ur));
	ur->proto = proto;
	ur->sel = *sel;
	if (addr && nla_put(skb, XFRMATTR_COADDR, sizeof(*addr), addr))
		return notify_overflow(skb, "report", XFRMNL_REPORT);
	nlmsg_end(skb, nlh);
	return xfrm_user_broadcast(net, skb, XFRMGRP_REPORT);
}

// A socket's own policy from the option's blob: the policy record, then
// its templates. Only the inbound and outbound slots exist on a socket.
struct xfrm_policy *nl_compile_policy(struct sock *sk, int opt, u8 *data, int len, int *dir)
{
	// The option number must belong to the socket's own family. Throughout this function *dir has
	// two uses: the policy's direction on success, and a negative error when the result is null.
	switch (sk->family) {
	case AF_INET:
		if (opt != IP_XFRM_POLICY) {
			*dir = -EOPNOTSUPP;
			return nullptr;
		}
		break;
	case AF_INET6:
		if (opt != XFRM_IPV6_POLICY_OPT) {
			*dir = -EOPNOTSUPP;
			return nullptr;
		}
		break;
	default:
		*dir = -EINVAL;
		return nullptr;
	}
	*dir = -EINVAL;
	// The length is checked before any field of the record is read.
	if (len < (int)sizeof(struct xfrmu_policy_info))
		return nullptr;
	auto *p = (const struct xfrmu_policy_info *)data;
	if (xfrm_user_verify_policy(p))
		return nullptr;
	// The division rounds down: a blob with two and a half templates behind the record counts as
	// two and the rest is ignored. Exactly one record gives nr = 0, a policy without templates.
	int nr = (len - (int)sizeof(*p)) / (int)sizeof(struct xfrmu_template);
	auto *ut = (const struct xfrmu_template *)(p + 1);
	// All checks run before the policy is allocated, so none of these failures has anything to
	// free.
	if (xfrm_user_verify_templates(ut, nr, p->sel.family))
		return nullptr;
	// The shared check accepts every direction below XFRM_DIR_MAX; sockets need this tighter
	// limit.
	if (p->dir > XFRM_DIR_OUT)
		return nullptr;
	// Called under the key-manager list lock: no sleeping.
	struct xfrm_policy *xp = xfrm_policy_alloc(sock_net(sk), GFP_ATOMIC);
	if (!xp) {
		*dir = -ENOBUFS;
		return nullptr;
	}
	xfrm_user_fill_policy(xp, p, ut, nr);
	*dir = p->dir;
	// The new policy now belongs to the caller.
	return xp;
}

int nl_migrate(void) { return -ENOPROTOOPT; }

} // namespace

extern "C" {

// Records in a message buffer are only 4-aligned (dumps pack them): each
// is built aside and copied in.
void xfrm_user_copy_state(void *dst, const struct xfrm_state *x)
{
	struct xfrmu_sa_info p;
	// The whole struct is copied out, padding included, so all of it must be initialised.
	memset(&p, 0, sizeof(p));
	p.sel = x->sel;
	p.id = x->id;
	p.saddr = x->props.saddr;
	p.lft = x->lft;
	p.curlft = x->curlft;
	p.stats = x->stats;
	p.seq = x->km.seq;
	p.reqid = x->props.reqid;
	p.family = x->props.family;
	p.mode = x->props.mode;
	p.replay_window = x->props.replay_window;
	p.flags = x->props.flags;
	memcpy(dst, &p, sizeof(p));
}

void xfrm_user_copy_policy(void *dst, const struct xfrm_policy *xp, int dir)
{
	struct xfrmu_policy_info p;
	memset(&p, 0, sizeof(p));
	p.sel = xp->selector;
	// The policy's own family replaces whatever the selector holds, so the record always names the
	// family the kernel uses.
	p.sel.family = xp->family;
	p.lft = xp->lft;
	p.curlft = xp->curlft;
	p.priority = xp->priority;
	p.index = xp->index;
	// The direction is not read from the policy; the caller has to supply it.
	p.dir = (u8)dir;
	p.action = xp->action;
	p.flags = xp->flags;
	p.share = 0; // policies keep no share of their own
	memcpy(dst, &p, sizeof(p));
}

int xfrm_user_put_state(struct skbuff *skb, struct xfrm_state *x, u32 portid, u32 seq, int flags)
{
	struct netlink_msg_header *nlh = nlmsg_put(skb, portid, seq, XFRMNL_NEWSA, sizeof(struct xfrmu_sa_info), flags);
	if (!nlh)
		return -EMSGSIZE;
	xfrm_user_copy_state(nlmsg_data(nlh), x);
	if (put_sa_extras(skb, x)) {
		// A dump buffer may already hold complete messages. Cancelling cuts it back to where this
		// one began, so those can still be sent and this state can be retried in another buffer.
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	nlmsg_end(skb, nlh);
	return 0;
}

int xfrm_user_put_policy(struct skbuff *skb, struct xfrm_policy *xp, int dir, u32 portid, u32 seq, int flags)
{
	struct netlink_msg_header *nlh =
		nlmsg_put(skb, portid, seq, XFRMNL_NEWPOLICY, sizeof(struct xfrmu_policy_info), flags);
	if (!nlh)
		return -EMSGSIZE;
	xfrm_user_copy_policy(nlmsg_data(nlh), xp, dir);
	if (put_templates(skb, xp)) {
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	nlmsg_end(skb, nlh);
	return 0;
}

int xfrm_user_put_aevent(struct skbuff *skb, struct xfrm_state *x, const struct xfrm_km_event *c)
{
	struct netlink_msg_header *nlh =
		nlmsg_put(skb, c->pid, c->seq, XFRMNL_NEWAE, sizeof(struct xfrmu_aevent_id), 0);
	if (!nlh)
		return -EMSGSIZE;
	auto *id = (struct xfrmu_aevent_id *)nlmsg_data(nlh);
	memset(id, 0, sizeof(*id));
	fill_sa_id(&id->sa_id, x);
	id->saddr = x->props.saddr;
	// The event's flags are echoed to the reader and also decide which optional attributes follow.
	id->flags = c->data;
	id->reqid = x->props.reqid;
	bool ok = !nla_put(skb, XFRMATTR_REPLAY, sizeof(x->replay), &x->replay) &&
		  !nla_put(skb, XFRMATTR_LIFETIME, sizeof(x->curlft), &x->curlft);
	// Thresholds are added only when their flag is set, and once one attribute has failed the rest
	// are skipped. For the timer, with HZ at 100, an age of 250 ticks becomes 250 * 10 / 100 = 25,
	// or 2.5 seconds; the 64-bit product keeps large ages from wrapping.
	if (ok && (c->data & XFRM_AEV_REPLAY_THRESH))
		ok = !nla_put_u32(skb, XFRMATTR_REPLAY_THRESH, x->replay_maxdiff);
	// The age is kept in ticks and reported in tenths of a second.
	if (ok && (c->data & XFRM_AEV_TIMER_THRESH))
		ok = !nla_put_u32(skb, XFRMATTR_TIMER_THRESH, (u32)((u64)x->replay_maxage * 10 / HZ));
	if (!ok) {
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	nlmsg_end(skb, nlh);
	return 0;
}

int xfrm_user_verify_policy(const struct xfrmu_policy_info *p)
{
	if (p->share > 3 || p->action > XFRM_ACTION_BLOCK)
		return -EINVAL;
	// The family must be explicit, because templates that leave theirs at zero inherit it.
	if (p->sel.family != AF_INET && p->sel.family != AF_INET6)
		return -EINVAL;
	return p->dir < XFRM_DIR_MAX ? 0 : -EINVAL;
}

int xfrm_user_verify_templates(const struct xfrmu_template *ut, int nr, u16 family)
{
	// This bound is what keeps xfrm_user_fill_policy inside xfrm_vec and put_templates inside its
	// stack array, so it must run before either sees the count.
	if (nr > XFRM_MAX_DEPTH)
		return -EINVAL;
	for (int i = 0; i < nr; i++) {
		// Zero stands for the policy's family. The fallback must match the one in
		// xfrm_user_fill_policy, or the family checked would not be the one stored.
		u16 f = ut[i].family ? ut[i].family : family;
		if (f != AF_INET && f != AF_INET6)
			return -EINVAL;
		// A template of another protocol would make larval SAs that
		// nothing keys or flushes.
		if (!xfrm_id_proto_match(ut[i].id.proto, XFRM_PROTO_ANY_IPSEC) || ut[i].id.proto == XFRM_PROTO_ANY_IPSEC)
			return -EINVAL;
		if (ut[i].mode >= XFRM_SAMODE_MAX)
			return -EINVAL;
	}
	return 0;
}

void xfrm_user_fill_policy(struct xfrm_policy *xp, const struct xfrmu_policy_info *p,
			   const struct xfrmu_template *ut, int nr)
{
	// Expects p and ut to have passed both verify functions, since nothing is checked again here.
	// The record's curlft, dir and share are not taken over.
	xp->priority = p->priority;
	xp->index = p->index;
	xp->selector = p->sel;
	xp->lft = p->lft;
	xp->action = p->action;
	xp->flags = p->flags;
	xp->family = p->sel.family;
	xp->type = XFRM_POLICY_TYPE_MAIN;
	xp->xfrm_nr = (u8)nr;
	for (int i = 0; i < nr; i++) {
		struct xfrm_sa_template *t = &xp->xfrm_vec[i];
		memset(t, 0, sizeof(*t));
		t->id = ut[i].id;
		t->saddr = ut[i].saddr;
		t->encap_family = ut[i].family ? ut[i].family : p->sel.family;
		t->reqid = ut[i].reqid;
		t->mode = ut[i].mode;
		t->share = ut[i].share;
		t->optional = ut[i].optional;
		t->aalgos = ut[i].aalgos;
		t->ealgos = ut[i].ealgos;
		t->calgos = ut[i].calgos;
		// True only when all three masks have every bit set: the AND is then all ones, its
		// complement is 0 and the negation gives 1. A single cleared bit in any mask makes it 0.
		t->allalgs = !~(t->aalgos & t->ealgos & t->calgos);
	}
}

int xfrm_user_broadcast(struct net_namespace *net, struct skbuff *skb, u32 group)
{
	// Cleared while the namespace goes away: nobody can listen then.
	struct sock *nlsk = rcu_dereference(net->xfrm.nlsk);
	// The buffer is consumed on this path too, so callers hand it over for good and never free it
	// after the call. The socket pointer is read under RCU, so the caller must be in a read-side
	// section.
	if (!nlsk) {
		kfree_skb(skb);
		return -ESRCH;
	}
	NETLINK_CB(skb)->dst_group = group;
	int err = netlink_broadcast(nlsk, skb, 0, group, GFP_ATOMIC);
	// Positive results are folded into 0, so callers see only zero or a negative error such as
	// -ESRCH when nobody listens to the group.
	return err > 0 ? 0 : err;
}

// The handlers above are local to this file and are reached through this table. Migration is
// present but always refuses with -ENOPROTOOPT.
struct xfrm_key_manager xfrm_user_km = {
	.list = {},
	.id = "netlink",
	.sa_notify = nl_sa_notify,
	.acquire = nl_acquire,
	.socket_policy_compile = nl_compile_policy,
	.nat_mapping = nl_nat_mapping,
	.policy_notify = nl_policy_notify,
	.report = nl_report,
	.migrate = nl_migrate,
};

} // extern "C"
