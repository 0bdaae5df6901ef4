// Generic IPsec output: a packet routed through a bundle has the SA of
// every entry applied in turn, the packet filter seeing it between tunnel
// layers, and leaves on the plain route at the bottom. An asynchronous
// transform picks the walk up again where it stopped.
#include "xfrm_io.h"
#include <orvane/skbuff.h>
#include <orvane/netdevice.h>
#include <orvane/netfilter.h>
#include <orvane/spinlock.h>
#include <orvane/errno.h>
#include <orvane/err.h>
#include <orvane/kernel.h>
#include <orvane/abi/in.h>
#include <orvane/abi/socket.h>
#include <net/dst.h>
#include <net/netlink.h>
#include <orvane/export.h>

namespace {

// Room the next layer's headers and the device need around the packet.
int xfrm_output_room(struct dst *dst, struct skbuff *skb)
{
	struct net_device *dev = dst->dev;
	int nhead = dst->header_len + ((dev->hard_header_len + dev->needed_headroom) & ~15) + 16 -
		    skb_headroom(skb);
	int ntail = dev->needed_tailroom - skb_tailroom(skb);
	if (nhead <= 0 && ntail <= 0)
		return 0;
	return pskb_expand_head(skb, max(nhead, 0), max(ntail, 0), GFP_ATOMIC);
}

bool xfrm_aevents_on(struct net_namespace *net)
{
	return net->xfrm.nlsk && netlink_has_listeners(net->xfrm.nlsk, XFRMGRP_AEVENTS);
}

// Lifetime check, sequence number and usage of one SA for one packet.
int xfrm_output_account(struct xfrm_state *x, struct skbuff *skb)
{
	spin_lock_bh(&x->lock);
	int err = xfrm_state_check_expire(x);
	if (!err && (x->type->flags & XFRM_TFLAG_REPLAY_PROT)) {
		XFRM_SKB_CB(skb)->output_seq.hi = 0;
		XFRM_SKB_CB(skb)->output_seq.low = ++x->replay.oseq;
		if (unlikely(x->replay.oseq == 0)) {
			// The sequence space is used up: the SA must be replaced.
			x->replay.oseq--;
			err = -EOVERFLOW;
		} else if (xfrm_aevents_on(x->net)) {
			xfrm_replay_event(x, XFRM_AEV_UPDATE);
		}
	}
	if (!err) {
		x->curlft.bytes += skb->len;
		x->curlft.packets++;
	}
	spin_unlock_bh(&x->lock);
	return err;
}

// Applies the SAs from the packet's route down to the next tunnel layer (or
// the plain route): 0 when done, -EINPROGRESS when a transform went
// asynchronous, another error when the packet was freed. err <= 0 resumes
// after the transform of the route's SA has finished with it.
int xfrm_output_layer(struct skbuff *skb, int err)
{
	struct dst *dst = skb->dst;
	struct xfrm_state *x = dst->xfrm;

	if (err <= 0)
		goto resume;
	do {
		err = xfrm_output_room(dst, skb);
		if (err)
			goto drop;
		err = x->outer_mode->output(x, skb);
		if (err)
			goto drop;
		err = xfrm_output_account(x, skb);
		if (err)
			goto drop;
		err = x->type->output(x, skb);
		if (err == -EINPROGRESS)
			return err;
resume:
		if (err)
			goto drop;
		if (!dst->child) {
			err = -EHOSTUNREACH;
			goto drop;
		}
		skb->dst = dst_clone(dst->child);
		dst_release(dst);
		dst = skb->dst;
		x = dst->xfrm;
	} while (x && !(x->outer_mode->flags & XFRM_MFLAG_TUNNEL));
	return 0;

drop:
	kfree_skb(skb);
	return err;
}

int xfrm_output_next(struct skbuff *skb) { return xfrm_output_resume(skb, 1); }

// Splits a large packet and sends each segment through the bundle.
int xfrm_output_gso(struct skbuff *skb)
{
	struct skbuff *segs = skb_gso_segment(skb, 0);
	kfree_skb(skb);
	if (IS_ERR(segs))
		return (int)PTR_ERR(segs);
	while (segs) {
		struct skbuff *nskb = segs->next;
		segs->next = nullptr;
		int err = xfrm_output_next(segs);
		if (unlikely(err)) {
			while ((segs = nskb)) {
				nskb = segs->next;
				segs->next = nullptr;
				kfree_skb(segs);
			}
			return err;
		}
		segs = nskb;
	}
	return 0;
}

} // namespace

int xfrm_output_resume(struct skbuff *skb, int err)
{
	err = xfrm_output_layer(skb, err);
	if (err)
		return err == -EINPROGRESS ? 0 : err;

	nf_reset(skb);
	err = skb->dst->ops->local_out(skb);
	if (err != 1)
		return err;
	if (!skb->dst->xfrm)
		return skb->dst->output(skb);
	// A further tunnel layer: the filter sees the packet between the two.
	return NF_HOOK((u8)skb->dst->ops->family, NF_INET_POST_ROUTING, skb, nullptr, skb->dst->dev,
		       xfrm_output_next);
}
EXPORT_SYMBOL_GPL(xfrm_output_resume);

int xfrm_output(struct skbuff *skb)
{
	if (skb_shinfo(skb)->gso_size)
		return xfrm_output_gso(skb);
	if (skb->ip_summed == CHECKSUM_PARTIAL) {
		int err = skb_checksum_help(skb);
		if (err) {
			kfree_skb(skb);
			return err;
		}
	}
	return xfrm_output_next(skb);
}
EXPORT_SYMBOL_GPL(xfrm_output);

int xfrm_inner_extract_output(struct xfrm_state *x, struct skbuff *skb)
{
	int ipproto = 0;
	switch (skb->dst->ops->family) {
	case AF_INET:
		ipproto = IPPROTO_IPIP;
		break;
	case AF_INET6:
		ipproto = IPPROTO_IPV6;
		break;
	}
	struct xfrm_encap_mode *inner = xfrm_inner_mode_for(x, ipproto);
	if (!inner)
		return -EAFNOSUPPORT;
	return inner->family_info->output_extract(x, skb);
}
EXPORT_SYMBOL_GPL(xfrm_inner_extract_output);
