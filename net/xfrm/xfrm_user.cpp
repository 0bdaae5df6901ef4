// The IPsec configuration socket (netlink protocol 6): one kernel socket
// per namespace, the request dispatch with its permission and size checks,
// and what each request does to the policy and association databases.
#include "xfrm_user.h"
#include <net/xfrm.h>
#include <net/xfrm_algo.h>
#include <net/netlink.h>
#include <net/sock.h>
#include <net/net_namespace.h>
#include <orvane/nlattr.h>
#include <orvane/skbuff.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/init.h>
#include <orvane/jiffies.h>
#include <orvane/mutex.h>
#include <orvane/netdevice.h>
#include <orvane/rcupdate.h>
#include <orvane/abi/in.h>
#include <orvane/abi/socket.h>
#include <orvane/abi/capability.h>

extern "C" {
DEFINE_MUTEX(xfrm_cfg_mutex);
EXPORT_SYMBOL(xfrm_cfg_mutex);
}

namespace {

// Protocols an association may have beside ESP and AH.

using attrs_t = struct nla *[XFRMATTR_MAX + 1];

// The minimum payload of every attribute a request may carry.
constexpr struct nla_policy xfrm_attr_policy[XFRMATTR_MAX + 1] = {
	{},
	{NLA_UNSPEC, sizeof(struct xfrmu_algorithm)},      // AUTH
	{NLA_UNSPEC, sizeof(struct xfrmu_algorithm)},      // CRYPT
	{NLA_UNSPEC, sizeof(struct xfrmu_algorithm)},      // COMP
	{NLA_UNSPEC, sizeof(struct xfrm_encap)},           // ENCAP
	{NLA_UNSPEC, sizeof(struct xfrmu_template)},       // TMPL
	{},                                                // SA
	{},                                                // POLICY
	{NLA_UNSPEC, sizeof(struct xfrmu_sec_ctx)},        // SEC_CTX
	{NLA_UNSPEC, sizeof(struct xfrm_lifetime_usage)},  // LIFETIME
	{NLA_UNSPEC, sizeof(struct xfrm_replay_counters)}, // REPLAY
	{NLA_U32, 0},                                      // REPLAY_THRESH
	{NLA_U32, 0},                                      // TIMER_THRESH
	{NLA_UNSPEC, sizeof(union xfrm_address)},          // SRCADDR
	{NLA_UNSPEC, sizeof(union xfrm_address)},          // COADDR
	{},                                                // LASTUSED
	{NLA_UNSPEC, sizeof(struct xfrmu_policy_type)},    // POLICY_TYPE
	{NLA_UNSPEC, 76},                                  // MIGRATE
	{NLA_UNSPEC, sizeof(struct xfrmu_aead_algorithm)}, // AEAD
	{NLA_UNSPEC, 40},                                  // KMADDRESS
};

struct net_namespace *req_net(struct skbuff *skb) { return sock_net(skb->sk); }

struct xfrm_km_event req_event(const struct netlink_msg_header *nlh, u32 data)
{
	struct xfrm_km_event c = {};
	c.data = data;
	c.seq = nlh->nlmsg_seq;
	c.pid = nlh->nlmsg_pid;
	c.event = nlh->nlmsg_type;
	return c;
}

int key_bytes(u32 bits) { return (int)(((u64)bits + 7) / 8); }

// An algorithm attribute must hold its whole key.
template <typename Alg> int verify_key_attr(struct nla *rt)
{
	if (!rt)
		return 0;
	auto *a = (Alg *)nla_data(rt);
	if (nla_len(rt) < (int)sizeof(*a) + key_bytes(a->key_len))
		return -EINVAL;
	a->name[sizeof(a->name) - 1] = 0;
	return 0;
}

int verify_alg(struct nla **attrs, int type) { return verify_key_attr<struct xfrmu_algorithm>(attrs[type]); }
int verify_aead(struct nla **attrs) { return verify_key_attr<struct xfrmu_aead_algorithm>(attrs[XFRMATTR_AEAD]); }

// No security module: a context is checked for shape and not kept.
int verify_sec_ctx(struct nla **attrs)
{
	struct nla *rt = attrs[XFRMATTR_SEC_CTX];
	if (!rt)
		return 0;
	auto *uctx = (const struct xfrmu_sec_ctx *)nla_data(rt);
	if (uctx->len != sizeof(*uctx) + uctx->ctx_len || nla_len(rt) < (int)uctx->len)
		return -EINVAL;
	return 0;
}

// Only the main policy type exists.
int verify_policy_type(struct nla **attrs, u8 *type)
{
	*type = XFRM_POLICY_TYPE_MAIN;
	struct nla *rt = attrs[XFRMATTR_POLICY_TYPE];
	if (rt && ((const struct xfrmu_policy_type *)nla_data(rt))->type != XFRM_POLICY_TYPE_MAIN)
		return -EINVAL;
	return 0;
}

int verify_newsa(const struct xfrmu_sa_info *p, struct nla **attrs)
{
	if (p->family != AF_INET && p->family != AF_INET6)
		return -EINVAL;
	// No lookup ever finds an ESP or AH association of SPI 0.
	if ((p->id.proto == IPPROTO_ESP || p->id.proto == IPPROTO_AH) && !p->id.spi)
		return -EINVAL;
	bool auth = attrs[XFRMATTR_AUTH], crypt = attrs[XFRMATTR_CRYPT], comp = attrs[XFRMATTR_COMP];
	bool aead = attrs[XFRMATTR_AEAD];
	switch (p->id.proto) {
	case IPPROTO_AH:
		if (!auth || crypt || comp || aead)
			return -EINVAL;
		break;
	case IPPROTO_ESP:
		if (comp || (!auth && !crypt && !aead) || (aead && (auth || crypt)))
			return -EINVAL;
		if (int err = verify_aead(attrs))
			return err;
		break;
	case IPPROTO_COMP:
		if (!comp || auth || crypt || aead)
			return -EINVAL;
		break;
	case IPPROTO_ROUTING:
	case IPPROTO_DSTOPTS:
		if (auth || crypt || comp || aead || attrs[XFRMATTR_ENCAP] || attrs[XFRMATTR_SEC_CTX] ||
		    !attrs[XFRMATTR_COADDR])
			return -EINVAL;
		break;
	default:
		return -EINVAL;
	}
	static constexpr int alg_types[] = {XFRMATTR_AUTH, XFRMATTR_CRYPT, XFRMATTR_COMP};
	for (int type : alg_types)
		if (int err = verify_alg(attrs, type))
			return err;
	if (int err = verify_sec_ctx(attrs))
		return err;
	switch (p->mode) {
	case XFRM_SAMODE_TRANSPORT:
	case XFRM_SAMODE_TUNNEL:
	case XFRM_SAMODE_ROUTEOPTIMIZATION:
	case XFRM_SAMODE_BEET:
		return 0;
	default:
		return -EINVAL;
	}
}

// Keeps a copy of an algorithm attribute under the catalogue's name and
// its number: 0, -ENOSYS (not in the catalogue) or -ENOMEM.
template <typename Alg>
int keep_alg(Alg **dst, u8 *props, const Alg *ualg, struct xfrm_alg_entry *algo)
{
	if (!algo)
		return -ENOSYS;
	*props = algo->desc.alg_id;
	auto *p = (Alg *)kmemdup(ualg, sizeof(*ualg) + key_bytes(ualg->key_len), GFP_KERNEL);
	if (!p)
		return -ENOMEM;
	strcpy(p->name, algo->name);
	*dst = p;
	return 0;
}

using byname_t = struct xfrm_alg_entry *(*)(const char *, int);
int attach_alg(struct xfrmu_algorithm **dst, u8 *props, struct nla *rt, byname_t get_byname)
{
	if (!rt)
		return 0;
	auto *ualg = (const struct xfrmu_algorithm *)nla_data(rt);
	return keep_alg(dst, props, ualg, get_byname(ualg->name, 1));
}

int attach_aead(struct xfrmu_aead_algorithm **dst, u8 *props, struct nla *rt)
{
	if (!rt)
		return 0;
	auto *ualg = (const struct xfrmu_aead_algorithm *)nla_data(rt);
	return keep_alg(dst, props, ualg, xfrm_aead_get_byname(ualg->name, (int)ualg->icv_len, 1));
}

// The replay and lifetime attributes of a request; x->lock held or x
// not yet published.
void apply_ae_attrs(struct xfrm_state *x, struct nla **attrs)
{
	if (struct nla *rp = attrs[XFRMATTR_REPLAY]) {
		memcpy(&x->replay, nla_data(rp), sizeof(x->replay));
		memcpy(&x->preplay, nla_data(rp), sizeof(x->preplay));
	}
	if (struct nla *lt = attrs[XFRMATTR_LIFETIME]) {
		// Attribute data is only 4-aligned.
		struct xfrm_lifetime_usage ltime;
		memcpy(&ltime, nla_data(lt), sizeof(ltime));
		x->curlft.bytes = ltime.bytes;
		x->curlft.packets = ltime.packets;
		x->curlft.add_time = ltime.add_time;
		x->curlft.use_time = ltime.use_time;
	}
	if (struct nla *et = attrs[XFRMATTR_TIMER_THRESH])
		x->replay_maxage = nla_get_u32(et);
	if (struct nla *rt = attrs[XFRMATTR_REPLAY_THRESH])
		x->replay_maxdiff = nla_get_u32(rt);
}

void discard_state(struct xfrm_state *x)
{
	x->km.state = XFRM_SA_DEAD;
	xfrm_state_put(x);
}

struct xfrm_state *state_construct(struct net_namespace *net, const struct xfrmu_sa_info *p, struct nla **attrs,
				   int *errp)
{
	struct xfrm_state *x = xfrm_state_alloc(net);
	if (!x) {
		*errp = -ENOMEM;
		return nullptr;
	}
	x->id = p->id;
	x->sel = p->sel;
	x->lft = p->lft;
	x->props.mode = p->mode;
	x->props.replay_window = p->replay_window;
	x->props.reqid = p->reqid;
	x->props.family = p->family;
	x->props.saddr = p->saddr;
	x->props.flags = p->flags;
	if (!x->sel.family && !(p->flags & XFRM_SAFLAG_AF_UNSPEC))
		x->sel.family = p->family;

	int err = attach_aead(&x->aead, &x->props.ealgo, attrs[XFRMATTR_AEAD]);
	if (!err)
		err = attach_alg(&x->aalg, &x->props.aalgo, attrs[XFRMATTR_AUTH], xfrm_aalg_get_byname);
	if (!err)
		err = attach_alg(&x->ealg, &x->props.ealgo, attrs[XFRMATTR_CRYPT], xfrm_ealg_get_byname);
	if (!err)
		err = attach_alg(&x->calg, &x->props.calgo, attrs[XFRMATTR_COMP], xfrm_calg_get_byname);
	if (!err && attrs[XFRMATTR_ENCAP]) {
		x->encap = (struct xfrm_encap *)kmemdup(nla_data(attrs[XFRMATTR_ENCAP]), sizeof(*x->encap), GFP_KERNEL);
		if (!x->encap)
			err = -ENOMEM;
	}
	if (!err && attrs[XFRMATTR_COADDR]) {
		x->coaddr = (union xfrm_address *)kmemdup(nla_data(attrs[XFRMATTR_COADDR]), sizeof(*x->coaddr),
							   GFP_KERNEL);
		if (!x->coaddr)
			err = -ENOMEM;
	}
	if (!err)
		err = xfrm_init_state(x);
	if (err) {
		discard_state(x);
		*errp = err;
		return nullptr;
	}

	x->km.seq = p->seq;
	x->replay_maxdiff = net->xfrm.sysctl_aevent_rseqth;
	// The setting is in tenths of a second.
	x->replay_maxage = net->xfrm.sysctl_aevent_etime * HZ / 10;
	x->preplay.bitmap = 0;
	x->preplay.seq = x->replay.seq + x->replay_maxdiff;
	x->preplay.oseq = x->replay.oseq + x->replay_maxdiff;
	apply_ae_attrs(x, attrs);
	return x;
}

int add_sa(struct skbuff *skb, struct netlink_msg_header *nlh, struct nla **attrs)
{
	auto *p = (const struct xfrmu_sa_info *)nlmsg_data(nlh);
	int err = verify_newsa(p, attrs);
	if (err)
		return err;
	struct xfrm_state *x = state_construct(req_net(skb), p, attrs, &err);
	if (!x)
		return err;
	xfrm_state_hold(x);
	err = nlh->nlmsg_type == XFRMNL_NEWSA ? xfrm_state_add(x) : xfrm_state_update(x);
	if (err < 0) {
		x->km.state = XFRM_SA_DEAD;
		xfrm_state_put(x);
		xfrm_state_put(x);
		return err;
	}
	struct xfrm_km_event c = req_event(nlh, 0);
	km_state_notify(x, &c);
	xfrm_state_put(x);
	return 0;
}

// A referenced SA by its identity, or null with *errp set.
struct xfrm_state *state_by_id(struct net_namespace *net, const struct xfrmu_sa_id *p, struct nla **attrs,
			       int *errp)
{
	struct xfrm_state *x;
	if (xfrm_id_proto_match(p->proto, XFRM_PROTO_ANY_IPSEC)) {
		x = xfrm_state_lookup(net, &p->daddr, p->spi, p->proto, p->family);
	} else {
		struct nla *rt = attrs[XFRMATTR_SRCADDR];
		if (!rt) {
			*errp = -EINVAL;
			return nullptr;
		}
		x = xfrm_state_lookup_byaddr(net, &p->daddr, (const union xfrm_address *)nla_data(rt), p->proto,
					     p->family);
	}
	if (!x)
		*errp = -ESRCH;
	return x;
}

int del_sa(struct skbuff *skb, struct netlink_msg_header *nlh, struct nla **attrs)
{
	int err;
	struct xfrm_state *x = state_by_id(req_net(skb), (const struct xfrmu_sa_id *)nlmsg_data(nlh), attrs, &err);
	if (!x)
		return err;
	if (xfrm_state_kern(x)) {
		err = -EPERM;
	} else {
		err = xfrm_state_delete(x);
		if (!err) {
			struct xfrm_km_event c = req_event(nlh, 0);
			km_state_notify(x, &c);
		}
	}
	xfrm_state_put(x);
	return err;
}

// One SA sent back to the requester of skb.
int reply_state(struct skbuff *in_skb, struct xfrm_state *x, u32 seq)
{
	struct skbuff *skb = nlmsg_new(NLMSG_DEFAULT_SIZE, GFP_ATOMIC);
	if (!skb)
		return -ENOMEM;
	u32 portid = NETLINK_CB(in_skb)->portid;
	if (xfrm_user_put_state(skb, x, portid, seq, 0)) {
		kfree_skb(skb);
		return -EMSGSIZE;
	}
	return nlmsg_unicast(req_net(in_skb)->xfrm.nlsk, skb, portid);
}

int reply_policy(struct skbuff *in_skb, struct xfrm_policy *xp, int dir, u32 seq)
{
	struct skbuff *skb = nlmsg_new(NLMSG_DEFAULT_SIZE, GFP_KERNEL);
	if (!skb)
		return -ENOMEM;
	u32 portid = NETLINK_CB(in_skb)->portid;
	if (xfrm_user_put_policy(skb, xp, dir, portid, seq, 0)) {
		kfree_skb(skb);
		return -EMSGSIZE;
	}
	return nlmsg_unicast(req_net(in_skb)->xfrm.nlsk, skb, portid);
}

int get_sa(struct skbuff *skb, struct netlink_msg_header *nlh, struct nla **attrs)
{
	int err;
	struct xfrm_state *x = state_by_id(req_net(skb), (const struct xfrmu_sa_id *)nlmsg_data(nlh), attrs, &err);
	if (!x)
		return err;
	err = reply_state(skb, x, nlh->nlmsg_seq);
	xfrm_state_put(x);
	return err;
}

// Dumps keep slot 0 as the started flag and their walker from slot 1.
static_assert(sizeof(struct xfrm_state_walker) <= sizeof(long) * 6);
static_assert(sizeof(struct xfrm_policy_walker) <= sizeof(long) * 6);

struct dump_info {
	struct skbuff *out;
	u32 portid;
	u32 seq;
};

int dump_one_state(struct xfrm_state *x, int, void *data)
{
	auto *info = (struct dump_info *)data;
	return xfrm_user_put_state(info->out, x, info->portid, info->seq, NLM_F_MULTI);
}

int dump_sa(struct skbuff *skb, struct netlink_dump_state *cb)
{
	auto *walk = (struct xfrm_state_walker *)&cb->args[1];
	if (!cb->args[0]) {
		cb->args[0] = 1;
		xfrm_state_walk_init(walk, 0);
	}
	struct dump_info info = {skb, NETLINK_CB(cb->skb)->portid, cb->nlh->nlmsg_seq};
	xfrm_state_walk(sock_net(skb->sk), walk, dump_one_state, &info);
	return (int)skb->len;
}

int dump_sa_done(struct netlink_dump_state *cb)
{
	if (cb->args[0])
		xfrm_state_walk_done((struct xfrm_state_walker *)&cb->args[1]);
	return 0;
}

int dump_one_policy(struct xfrm_policy *xp, int dir, int, void *data)
{
	auto *info = (struct dump_info *)data;
	return xfrm_user_put_policy(info->out, xp, dir, info->portid, info->seq, NLM_F_MULTI);
}

int dump_policy(struct skbuff *skb, struct netlink_dump_state *cb)
{
	auto *walk = (struct xfrm_policy_walker *)&cb->args[1];
	if (!cb->args[0]) {
		cb->args[0] = 1;
		xfrm_policy_walk_init(walk, XFRM_POLICY_TYPE_ANY);
	}
	struct dump_info info = {skb, NETLINK_CB(cb->skb)->portid, cb->nlh->nlmsg_seq};
	xfrm_policy_walk(sock_net(skb->sk), walk, dump_one_policy, &info);
	return (int)skb->len;
}

int dump_policy_done(struct netlink_dump_state *cb)
{
	if (cb->args[0])
		xfrm_policy_walk_done((struct xfrm_policy_walker *)&cb->args[1]);
	return 0;
}

// A new policy from its record and the request's attributes, or null with
// *errp set.
struct xfrm_policy *policy_construct(struct net_namespace *net, const struct xfrmu_policy_info *p,
				     struct nla **attrs, int *errp)
{
	u8 type;
	int err = verify_policy_type(attrs, &type);
	const struct xfrmu_template *ut = nullptr;
	int nr = 0;
	if (!err && attrs[XFRMATTR_TMPL]) {
		ut = (const struct xfrmu_template *)nla_data(attrs[XFRMATTR_TMPL]);
		nr = nla_len(attrs[XFRMATTR_TMPL]) / (int)sizeof(*ut);
		err = xfrm_user_verify_templates(ut, nr, p->sel.family);
	}
	if (err) {
		*errp = err;
		return nullptr;
	}
	struct xfrm_policy *xp = xfrm_policy_alloc(net, GFP_KERNEL);
	if (!xp) {
		*errp = -ENOMEM;
		return nullptr;
	}
	xfrm_user_fill_policy(xp, p, ut, nr);
	xp->type = type;
	return xp;
}

// A policy that was never linked.
void discard_policy(struct xfrm_policy *xp)
{
	xp->walk.dead = 1;
	xfrm_policy_destroy(xp);
}

int add_policy(struct skbuff *skb, struct netlink_msg_header *nlh, struct nla **attrs)
{
	auto *p = (const struct xfrmu_policy_info *)nlmsg_data(nlh);
	int err = xfrm_user_verify_policy(p);
	if (!err)
		err = verify_sec_ctx(attrs);
	if (err)
		return err;
	struct xfrm_policy *xp = policy_construct(req_net(skb), p, attrs, &err);
	if (!xp)
		return err;
	err = xfrm_policy_insert(p->dir, xp, nlh->nlmsg_type == XFRMNL_NEWPOLICY);
	if (err) {
		discard_policy(xp);
		return err;
	}
	struct xfrm_km_event c = req_event(nlh, 0);
	km_policy_notify(xp, p->dir, &c);
	xfrm_pol_put(xp);
	return 0;
}

// A referenced policy by index or by direction and selector, deleted from
// the database when asked; null with *errp set when none.
struct xfrm_policy *policy_find(struct net_namespace *net, u8 type, int dir, u32 index,
				const struct xfrm_traffic_selector *sel, struct nla **attrs, int delete_it, int *errp)
{
	struct xfrm_policy *xp;
	*errp = 0;
	if (index) {
		xp = xfrm_policy_byid(net, type, dir, index, delete_it, errp);
	} else {
		if (int err = verify_sec_ctx(attrs)) {
			*errp = err;
			return nullptr;
		}
		xp = xfrm_policy_bysel_ctx(net, type, dir, sel, nullptr, delete_it, errp);
	}
	if (!xp)
		*errp = -ENOENT;
	return xp;
}

int get_policy(struct skbuff *skb, struct netlink_msg_header *nlh, struct nla **attrs)
{
	auto *p = (const struct xfrmu_policy_id *)nlmsg_data(nlh);
	bool del = nlh->nlmsg_type == XFRMNL_DELPOLICY;
	u8 type;
	int err = verify_policy_type(attrs, &type);
	if (err)
		return err;
	if (p->dir >= XFRM_DIR_MAX)
		return -EINVAL;
	struct xfrm_policy *xp = policy_find(req_net(skb), type, p->dir, p->index, &p->sel, attrs, del, &err);
	if (!xp)
		return err;
	if (!del) {
		err = reply_policy(skb, xp, p->dir, nlh->nlmsg_seq);
	} else if (!err) {
		struct xfrm_km_event c = req_event(nlh, p->index);
		km_policy_notify(xp, p->dir, &c);
	}
	xfrm_pol_put(xp);
	return err;
}

int alloc_spi(struct skbuff *skb, struct netlink_msg_header *nlh, struct nla **)
{
	auto *p = (const struct xfrmu_spi_info *)nlmsg_data(nlh);
	switch (p->info.id.proto) {
	case IPPROTO_AH:
	case IPPROTO_ESP:
		break;
	case IPPROTO_COMP:
		// Compression indices are 16 bits.
		if (p->max >= 0x10000)
			return -EINVAL;
		break;
	default:
		return -EINVAL;
	}
	if (p->min > p->max)
		return -EINVAL;
	// Checked before a larval association is made for the request.
	if ((p->info.family != AF_INET && p->info.family != AF_INET6) || p->info.mode >= XFRM_SAMODE_MAX)
		return -EINVAL;

	struct net_namespace *net = req_net(skb);
	const union xfrm_address *daddr = &p->info.id.daddr;
	struct xfrm_state *x = nullptr;
	if (p->info.seq) {
		x = xfrm_find_acq_byseq(net, p->info.seq);
		size_t n = p->info.family == AF_INET ? 4 : sizeof(*daddr);
		if (x && memcmp(&x->id.daddr, daddr, n)) {
			xfrm_state_put(x);
			x = nullptr;
		}
	}
	if (!x)
		x = xfrm_find_acq(net, p->info.mode, p->info.reqid, p->info.id.proto, daddr, &p->info.saddr, 1,
				  p->info.family);
	if (!x)
		return -ENOENT;
	int err = xfrm_alloc_spi(x, p->min, p->max);
	if (!err)
		err = reply_state(skb, x, nlh->nlmsg_seq);
	xfrm_state_put(x);
	return err;
}

int inject_acquire(struct skbuff *skb, struct netlink_msg_header *nlh, struct nla **attrs)
{
	auto *ua = (const struct xfrmu_acquire *)nlmsg_data(nlh);
	struct net_namespace *net = req_net(skb);
	struct xfrm_state *x = xfrm_state_alloc(net);
	if (!x)
		return -ENOMEM;
	int err = xfrm_user_verify_policy(&ua->policy);
	if (err) {
		printk("BAD policy passed\n");
		discard_state(x);
		return err;
	}
	struct xfrm_policy *xp = policy_construct(net, &ua->policy, attrs, &err);
	if (!xp) {
		discard_state(x);
		return err;
	}
	x->id = ua->id;
	x->props.saddr = ua->saddr;
	x->sel = ua->sel;
	for (int i = 0; i < xp->xfrm_nr; i++) {
		struct xfrm_sa_template *t = &xp->xfrm_vec[i];
		x->id = t->id;
		x->props.mode = t->mode;
		x->props.reqid = t->reqid;
		x->props.family = t->encap_family;
		t->aalgos = ua->aalgos;
		t->ealgos = ua->ealgos;
		t->calgos = ua->calgos;
		km_query(x, t, xp);
	}
	discard_state(x);
	discard_policy(xp);
	return 0;
}

int expire_sa(struct skbuff *skb, struct netlink_msg_header *nlh, struct nla **)
{
	auto *ue = (const struct xfrmu_expire *)nlmsg_data(nlh);
	const struct xfrmu_sa_info *p = &ue->state;
	struct xfrm_state *x = xfrm_state_lookup(req_net(skb), &p->id.daddr, p->id.spi, p->id.proto, p->family);
	if (!x)
		return -ENOENT;
	int err = -EINVAL;
	spin_lock_bh(&x->lock);
	if (x->km.state == XFRM_SA_VALID) {
		km_state_expired(x, ue->hard, nlh->nlmsg_pid);
		if (ue->hard)
			__xfrm_state_delete(x);
		err = 0;
	}
	spin_unlock_bh(&x->lock);
	xfrm_state_put(x);
	return err;
}

int expire_policy(struct skbuff *skb, struct netlink_msg_header *nlh, struct nla **attrs)
{
	auto *up = (const struct xfrmu_policy_expire *)nlmsg_data(nlh);
	const struct xfrmu_policy_info *p = &up->pol;
	u8 type;
	int err = verify_policy_type(attrs, &type);
	if (err)
		return err;
	// The databases index their slots by direction.
	if (p->dir >= XFRM_DIR_MAX)
		return -EINVAL;
	struct xfrm_policy *xp = policy_find(req_net(skb), type, p->dir, p->index, &p->sel, attrs, 0, &err);
	if (!xp)
		return err;
	read_lock_bh(&xp->lock);
	bool dead = xp->walk.dead;
	read_unlock_bh(&xp->lock);
	if (!dead) {
		if (up->hard)
			xfrm_policy_delete(xp, p->dir);
		else
			printk("Dont know what to do with soft policy expire\n");
		km_policy_expired(xp, p->dir, up->hard, nlh->nlmsg_pid);
	}
	xfrm_pol_put(xp);
	return 0;
}

int flush_sa(struct skbuff *skb, struct netlink_msg_header *nlh, struct nla **)
{
	auto *p = (const struct xfrmu_sa_flush *)nlmsg_data(nlh);
	struct net_namespace *net = req_net(skb);
	int err = xfrm_state_flush(net, p->proto, nullptr);
	if (err)
		return err;
	struct xfrm_km_event c = req_event(nlh, p->proto);
	c.net = net;
	km_state_notify(nullptr, &c);
	return 0;
}

int flush_policy(struct skbuff *skb, struct netlink_msg_header *nlh, struct nla **attrs)
{
	struct net_namespace *net = req_net(skb);
	u8 type;
	int err = verify_policy_type(attrs, &type);
	if (!err)
		err = xfrm_policy_flush(net, type, nullptr);
	if (err)
		return err;
	struct xfrm_km_event c = req_event(nlh, type);
	c.net = net;
	km_policy_notify(nullptr, 0, &c);
	return 0;
}

struct xfrm_state *aevent_state(struct net_namespace *net, const struct xfrmu_aevent_id *p)
{
	const struct xfrmu_sa_id *id = &p->sa_id;
	return xfrm_state_lookup(net, &id->daddr, id->spi, id->proto, id->family);
}

int new_ae(struct skbuff *skb, struct netlink_msg_header *nlh, struct nla **attrs)
{
	auto *p = (const struct xfrmu_aevent_id *)nlmsg_data(nlh);
	if ((!attrs[XFRMATTR_LIFETIME] && !attrs[XFRMATTR_REPLAY]) || !(nlh->nlmsg_flags & NLM_F_REPLACE))
		return -EINVAL;
	struct xfrm_state *x = aevent_state(req_net(skb), p);
	if (!x)
		return -ESRCH;
	int err = -EINVAL;
	// The notification reads the counters: under the lock, as the
	// packet paths change them.
	spin_lock_bh(&x->lock);
	if (x->km.state == XFRM_SA_VALID) {
		apply_ae_attrs(x, attrs);
		struct xfrm_km_event c = req_event(nlh, XFRM_AEV_USER_UPDATE);
		km_state_notify(x, &c);
		err = 0;
	}
	spin_unlock_bh(&x->lock);
	xfrm_state_put(x);
	return err;
}

int get_ae(struct skbuff *skb, struct netlink_msg_header *nlh, struct nla **)
{
	auto *p = (const struct xfrmu_aevent_id *)nlmsg_data(nlh);
	struct skbuff *r = nlmsg_new(116, GFP_ATOMIC);
	if (!r)
		return -ENOMEM;
	struct xfrm_state *x = aevent_state(req_net(skb), p);
	if (!x) {
		kfree_skb(r);
		return -ESRCH;
	}
	struct xfrm_km_event c = req_event(nlh, p->flags);
	spin_lock_bh(&x->lock);
	int err = xfrm_user_put_aevent(r, x, &c);
	spin_unlock_bh(&x->lock);
	xfrm_state_put(x);
	if (err) {
		kfree_skb(r);
		return err;
	}
	return nlmsg_unicast(req_net(skb)->xfrm.nlsk, r, NETLINK_CB(skb)->portid);
}

// The flags word of a count request, answered with its counts.
struct skbuff *info_reply(struct skbuff *in, const struct netlink_msg_header *nlh, int type, int room)
{
	struct skbuff *r = nlmsg_new(room, GFP_ATOMIC);
	if (!r)
		return nullptr;
	struct netlink_msg_header *h = nlmsg_put(r, NETLINK_CB(in)->portid, nlh->nlmsg_seq, type, sizeof(u32), 0);
	if (!h) {
		kfree_skb(r);
		return nullptr;
	}
	memcpy(nlmsg_data(h), nlmsg_data(nlh), sizeof(u32));
	return r;
}

int finish_info(struct skbuff *in, struct skbuff *r, bool ok)
{
	if (!ok) {
		kfree_skb(r);
		return -EMSGSIZE;
	}
	nlmsg_end(r, (struct netlink_msg_header *)r->data);
	return nlmsg_unicast(req_net(in)->xfrm.nlsk, r, NETLINK_CB(in)->portid);
}

int get_sadinfo(struct skbuff *skb, struct netlink_msg_header *nlh, struct nla **)
{
	struct skbuff *r = info_reply(skb, nlh, XFRMNL_NEWSADINFO, 24);
	if (!r)
		return -ENOMEM;
	struct xfrm_sad_info si;
	xfrm_sad_getinfo(req_net(skb), &si);
	u32 h[2] = {si.sadhcnt, si.sadhmcnt};
	bool ok = !nla_put_u32(r, XFRMATTR_SAD_CNT, si.sadcnt) && !nla_put(r, XFRMATTR_SAD_HINFO, sizeof(h), h);
	return finish_info(skb, r, ok);
}

int get_spdinfo(struct skbuff *skb, struct netlink_msg_header *nlh, struct nla **)
{
	struct skbuff *r = info_reply(skb, nlh, XFRMNL_NEWSPDINFO, 44);
	if (!r)
		return -ENOMEM;
	struct xfrm_spd_info si;
	xfrm_spd_getinfo(req_net(skb), &si);
	u32 counts[6] = {si.incnt, si.outcnt, si.fwdcnt, si.inscnt, si.outscnt, si.fwdscnt};
	u32 h[2] = {si.spdhcnt, si.spdhmcnt};
	bool ok = !nla_put(r, XFRMATTR_SPD_INFO, sizeof(counts), counts) &&
		  !nla_put(r, XFRMATTR_SPD_HINFO, sizeof(h), h);
	return finish_info(skb, r, ok);
}

int migrate(struct skbuff *, struct netlink_msg_header *, struct nla **) { return -ENOPROTOOPT; }

using doit_t = int (*)(struct skbuff *, struct netlink_msg_header *, struct nla **);
struct msg_kind {
	int min_len;
	doit_t doit;
	int (*dump)(struct skbuff *, struct netlink_dump_state *);
	int (*done)(struct netlink_dump_state *);
};

constexpr struct msg_kind msg_kinds[XFRMNL_MAX + 1 - XFRMNL_BASE] = {
	{sizeof(struct xfrmu_sa_info), add_sa, nullptr, nullptr},              // NEWSA
	{sizeof(struct xfrmu_sa_id), del_sa, nullptr, nullptr},                // DELSA
	{sizeof(struct xfrmu_sa_id), get_sa, dump_sa, dump_sa_done},           // GETSA
	{sizeof(struct xfrmu_policy_info), add_policy, nullptr, nullptr},      // NEWPOLICY
	{sizeof(struct xfrmu_policy_id), get_policy, nullptr, nullptr},        // DELPOLICY
	{sizeof(struct xfrmu_policy_id), get_policy, dump_policy, dump_policy_done}, // GETPOLICY
	{sizeof(struct xfrmu_spi_info), alloc_spi, nullptr, nullptr},          // ALLOCSPI
	{sizeof(struct xfrmu_acquire), inject_acquire, nullptr, nullptr},      // ACQUIRE
	{sizeof(struct xfrmu_expire), expire_sa, nullptr, nullptr},            // EXPIRE
	{sizeof(struct xfrmu_policy_info), add_policy, nullptr, nullptr},      // UPDPOLICY
	{sizeof(struct xfrmu_sa_info), add_sa, nullptr, nullptr},              // UPDSA
	{sizeof(struct xfrmu_policy_expire), expire_policy, nullptr, nullptr}, // POLEXPIRE
	{sizeof(struct xfrmu_sa_flush), flush_sa, nullptr, nullptr},           // FLUSHSA
	{0, flush_policy, nullptr, nullptr},                                   // FLUSHPOLICY
	{sizeof(struct xfrmu_aevent_id), new_ae, nullptr, nullptr},            // NEWAE
	{sizeof(struct xfrmu_aevent_id), get_ae, nullptr, nullptr},            // GETAE
	{sizeof(struct xfrmu_report), nullptr, nullptr, nullptr},              // REPORT
	{sizeof(struct xfrmu_policy_id), migrate, nullptr, nullptr},           // MIGRATE
	{0, nullptr, nullptr, nullptr},                                        // NEWSADINFO
	{sizeof(u32), get_sadinfo, nullptr, nullptr},                          // GETSADINFO
	{0, nullptr, nullptr, nullptr},                                        // NEWSPDINFO
	{sizeof(u32), get_spdinfo, nullptr, nullptr},                          // GETSPDINFO
	{0, nullptr, nullptr, nullptr},                                        // MAPPING
};

int user_rcv_msg(struct skbuff *skb, struct netlink_msg_header *nlh) REQUIRES(xfrm_cfg_mutex)
{
	int type = nlh->nlmsg_type;
	if (type > XFRMNL_MAX || type < XFRMNL_BASE)
		return -EINVAL;
	// Reading the databases needs the right as much as changing them.
	if (!(NETLINK_CB(skb)->eff_cap & (1ull << CAP_NET_ADMIN)))
		return -EPERM;
	const struct msg_kind *k = &msg_kinds[type - XFRMNL_BASE];
	if ((type == XFRMNL_GETSA || type == XFRMNL_GETPOLICY) && (nlh->nlmsg_flags & NLM_F_DUMP)) {
		if (!k->dump)
			return -EINVAL;
		return netlink_dump_start(req_net(skb)->xfrm.nlsk, skb, nlh, k->dump, k->done);
	}
	if (nlh->nlmsg_len < (u32)nlmsg_msg_size(k->min_len))
		return -EINVAL;
	attrs_t attrs = {};
	int err = nlmsg_parse(nlh, k->min_len, attrs, XFRMATTR_MAX, xfrm_attr_policy);
	if (err < 0)
		return err;
	if (!k->doit)
		return -EINVAL;
	return k->doit(skb, nlh, attrs);
}

int user_net_init(struct net_namespace *net)
{
	struct sock *nlsk = netlink_kernel_create(net, NETLINK_XFRM, XFRMGRP_MAX, xfrm_user_input, nullptr, nullptr);
	if (!nlsk)
		return -ENOMEM;
	net->xfrm.nlsk_stash = nlsk; // kept for the release
	rcu_assign_pointer(net->xfrm.nlsk, nlsk);
	return 0;
}

// Senders in softirq context may still hold the live reference: clear
// every one, let them finish, then release.
void user_net_exit(struct list_head *net_exit_list)
{
	struct net_namespace *net;
	list_for_each_entry(net, net_exit_list, exit_list)
		rcu_assign_pointer(net->xfrm.nlsk, nullptr);
	synchronize_net();
	list_for_each_entry(net, net_exit_list, exit_list)
		netlink_kernel_release(net->xfrm.nlsk_stash);
}

} // namespace

extern "C" {

void xfrm_user_input(struct skbuff *skb)
{
	mutex_guard guard(&xfrm_cfg_mutex);
	netlink_rcv_skb(skb, user_rcv_msg);
}

struct pernet_methods xfrm_user_net_ops = {
	.list = {},
	.init = user_net_init,
	.exit = nullptr,
	.exit_batch = user_net_exit,
	.id = nullptr,
	.size = 0,
};

int xfrm_user_init(void)
{
	printk(KERN_INFO "Initializing XFRM netlink socket\n");
	if (register_pernet_subsys(&xfrm_user_net_ops) < 0)
		return -ENOMEM;
	xfrm_register_km(&xfrm_user_km);
	return 0;
}

} // extern "C"

device_initcall(xfrm_user_init);
