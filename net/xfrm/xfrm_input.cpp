// Generic IPsec input: the security path of a packet, the loop that finds
// each SA by SPI, checks it and lets its transform strip one IPsec header,
// and the resumption of that loop after an asynchronous transform. Also
// the IPsec start-up.
#include "xfrm_io.h"
#include <orvane/skbuff.h>
#include <orvane/netdevice.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/spinlock.h>
#include <orvane/errno.h>
#include <orvane/byteorder.h>
#include <orvane/abi/in.h>
#include <orvane/abi/socket.h>
#include <net/dst.h>
#include <net/net_namespace.h>
#include <orvane/printk.h>
#include <orvane/export.h>

namespace {


struct kmem_cache *secpath_cachep;

// Checks a freshly found SA against the packet before its transform runs.
bool xfrm_input_admit(struct xfrm_state *x, struct skbuff *skb, __be32 seq, int encap_type)
{
	spin_lock(&x->lock);
	int encap = x->encap ? x->encap->encap_type : 0;
	bool ok = x->km.state == XFRM_SA_VALID && encap == encap_type &&
		  !(x->props.replay_window && xfrm_replay_verify(x, skb, seq)) && !xfrm_state_check_expire(x);
	spin_unlock(&x->lock);
	return ok;
}

// Accounts the transform's result on the SA: false drops the packet.
bool xfrm_input_account(struct xfrm_state *x, struct skbuff *skb, int nexthdr, __be32 seq)
{
	spin_lock(&x->lock);
	bool ok = nexthdr > 0;
	if (!ok) {
		if (nexthdr == -EBADMSG)
			x->stats.integrity_failed++;
	} else {
		if (x->props.replay_window)
			xfrm_replay_accept(x, seq);
		x->curlft.bytes += skb->len;
		x->curlft.packets++;
	}
	spin_unlock(&x->lock);
	return ok;
}

} // namespace

struct xfrm_encap_mode *xfrm_inner_mode_for(struct xfrm_state *x, int ipproto)
{
	if (x->sel.family != AF_UNSPEC)
		return x->inner_mode;
	if ((ipproto == IPPROTO_IPIP && x->props.family == AF_INET) ||
	    (ipproto == IPPROTO_IPV6 && x->props.family == AF_INET6))
		return x->inner_mode;
	return x->inner_mode_iaf;
}

struct sec_path *secpath_dup(struct sec_path *src)
{
	auto *sp = (struct sec_path *)kmem_cache_alloc(secpath_cachep, GFP_ATOMIC);
	if (!sp)
		return nullptr;
	sp->len = 0;
	if (src) {
		memcpy(sp->xvec, src->xvec, sizeof(sp->xvec));
		sp->len = src->len;
		for (int i = 0; i < sp->len; i++)
			xfrm_state_hold(sp->xvec[i]);
	}
	atomic_set(&sp->refcnt, 1);
	return sp;
}
EXPORT_SYMBOL(secpath_dup);

void __secpath_destroy(struct sec_path *sp)
{
	for (int i = 0; i < sp->len; i++)
		xfrm_state_put(sp->xvec[i]);
	kmem_cache_free(secpath_cachep, sp);
}
EXPORT_SYMBOL(__secpath_destroy);

int xfrm_header_spi_parse(struct skbuff *skb, u8 nexthdr, __be32 *spi, __be32 *seq)
{
	unsigned int spi_off, seq_off, need;
	switch (nexthdr) {
	case IPPROTO_AH:
		need = 12, spi_off = 4, seq_off = 8;
		break;
	case IPPROTO_ESP:
		need = 8, spi_off = 0, seq_off = 4;
		break;
	case IPPROTO_COMP: {
		if (!pskb_may_pull(skb, 4))
			return -EINVAL;
		__be16 cpi;
		memcpy(&cpi, skb_transport_header(skb) + 2, sizeof(cpi));
		*spi = cpu_to_be32(be16_to_cpu(cpi));
		*seq = 0;
		return 0;
	}
	default:
		return 1;
	}
	if (!pskb_may_pull(skb, need))
		return -EINVAL;
	memcpy(spi, skb_transport_header(skb) + spi_off, sizeof(*spi));
	memcpy(seq, skb_transport_header(skb) + seq_off, sizeof(*seq));
	return 0;
}
EXPORT_SYMBOL(xfrm_header_spi_parse);

int xfrm_prepare_input(struct xfrm_state *x, struct skbuff *skb)
{
	int err = x->outer_mode->family_info->input_extract(x, skb);
	if (err)
		return err;
	struct xfrm_encap_mode *inner = xfrm_inner_mode_for(x, XFRM_SKB_CB(skb)->mode.protocol);
	if (!inner)
		return -EAFNOSUPPORT;
	skb->protocol = inner->family_info->eth_proto;
	return inner->decap(x, skb);
}
EXPORT_SYMBOL(xfrm_prepare_input);

int xfrm_input(struct skbuff *skb, int nexthdr, __be32 spi, int encap_type)
{
	struct net_namespace *net = dev_net(skb->dev);
	struct xfrm_state *x;
	struct xfrm_encap_mode *inner = nullptr;
	const union xfrm_address *daddr;
	unsigned int family;
	__be32 seq;
	bool decaps = false;
	int async = 0;
	int err = 0;

	if (encap_type < 0) {
		// The transform of the last SA found has finished.
		async = 1;
		x = skb->sp->xvec[skb->sp->len - 1];
		seq = XFRM_SKB_CB(skb)->input_seq;
		goto resume;
	}

	// The path grows below: it must be the packet's own.
	if (!skb->sp || atomic_read(&skb->sp->refcnt) != 1) {
		struct sec_path *sp = secpath_dup(skb->sp);
		if (!sp)
			goto drop;
		secpath_put(skb->sp);
		skb->sp = sp;
	}

	daddr = (const union xfrm_address *)(skb_network_header(skb) + XFRM_SKB_CB(skb)->spi.daddroff);
	family = XFRM_SKB_CB(skb)->spi.family;
	seq = 0;
	if (!spi && xfrm_header_spi_parse(skb, (u8)nexthdr, &spi, &seq) != 0)
		goto drop;

	do {
		if (skb->sp->len == XFRM_MAX_DEPTH)
			goto drop;
		x = xfrm_state_lookup(net, daddr, spi, (u8)nexthdr, (unsigned short)family);
		if (!x)
			goto drop;
		skb->sp->xvec[skb->sp->len++] = x;

		if (!xfrm_input_admit(x, skb, seq, encap_type))
			goto drop;
		XFRM_SKB_CB(skb)->input_seq = seq;
		nexthdr = x->type->input(x, skb);
		if (nexthdr == -EINPROGRESS)
			return 0;
resume:
		if (!xfrm_input_account(x, skb, nexthdr, seq))
			goto drop;
		// Only the outermost SA is bound to the encapsulation.
		encap_type = 0;

		XFRM_SKB_CB(skb)->mode.protocol = (u8)nexthdr;
		inner = xfrm_inner_mode_for(x, nexthdr);
		if (!inner || inner->input(x, skb))
			goto drop;
		if (x->outer_mode->flags & XFRM_MFLAG_TUNNEL) {
			decaps = true;
			break;
		}

		daddr = &x->id.daddr;
		family = x->outer_mode->family_info->family;
		err = xfrm_header_spi_parse(skb, (u8)nexthdr, &spi, &seq);
		if (err < 0)
			goto drop;
	} while (!err);

	nf_reset(skb);
	if (decaps) {
		// The inner packet starts over as if just received.
		dst_release(skb->dst);
		skb->dst = nullptr;
		netif_rx(skb);
		return 0;
	}
	return inner->family_info->transport_done(skb, async);

drop:
	kfree_skb(skb);
	return 0;
}
EXPORT_SYMBOL(xfrm_input);

int xfrm_input_resume(struct skbuff *skb, int nexthdr) { return xfrm_input(skb, nexthdr, 0, -1); }
EXPORT_SYMBOL(xfrm_input_resume);

void xfrm_setup(void)
{
	// Sets up the initial namespace's databases at once.
	if (register_pernet_subsys(&xfrm_net_ops))
		panic("IPsec: cannot set up the namespace databases\n");
	secpath_cachep = kmem_cache_create("secpath_cache", sizeof(struct sec_path), 0,
					   SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
}
