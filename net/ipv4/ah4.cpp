// net/ipv4/ah4.cpp: AH for IPv4 (protocol 51): next header, length,
// SPI, sequence and the truncated ICV over the whole packet with the
// fields that change in transit (tos, fragment word, ttl, checksum and the
// mutable options) taken as zero.
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/init.h>
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/skbuff.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/byteorder.h>
#include <orvane/crypto.h>
#include <orvane/crypto/hash.h>
#include <orvane/abi/in.h>
#include <net/ip.h>
#include <net/protocol.h>
#include <net/xfrm.h>
#include <net/xfrm4_transforms.h>
#include "xfrm4_xform.h"

namespace {

constexpr int AH_FIXED = 12; // next header, length, reserved, SPI, sequence
constexpr int IPOPT_SEC_OPT = 130;
constexpr int IPOPT_XSEC = 133;
constexpr int IPOPT_SDB = 149; // selective directed broadcast

// Zeroes the options that may change on the way; a source route's final
// hop is the destination the receiver sees, so it is put in *daddr.
int clear_mutable_options(struct iphdr *iph, __be32 *daddr)
{
	u8 *opt = (u8 *)(iph + 1);
	int l = iph->ihl * 4 - (int)sizeof(struct iphdr);
	while (l > 0) {
		if (*opt == IPOPT_END)
			return 0;
		if (*opt == IPOPT_NOOP) {
			l--;
			opt++;
			continue;
		}
		if (l < 2)
			return -EINVAL;
		int optlen = opt[1];
		if (optlen < 2 || optlen > l)
			return -EINVAL;
		switch (*opt) {
		case IPOPT_SEC_OPT:
		case IPOPT_XSEC:
		case IPOPT_CIPSO:
		case IPOPT_RA:
		case IPOPT_SDB:
			break;
		case IPOPT_LSRR:
		case IPOPT_SSRR:
			if (optlen < 6)
				return -EINVAL;
			memcpy(daddr, opt + optlen - 4, 4);
			[[fallthrough]];
		default:
			memset(opt, 0, (size_t)optlen);
		}
		l -= optlen;
		opt += optlen;
	}
	return 0;
}

// The IP header as the ICV sees it; the original stays in saved.
int ah_mask_header(struct iphdr *iph, u8 *saved)
{
	int ihl = iph->ihl * 4;
	memcpy(saved, iph, (size_t)ihl);
	iph->tos = 0;
	iph->frag_off = 0;
	iph->ttl = 0;
	iph->check = 0;
	if (ihl > (int)sizeof(struct iphdr))
		return clear_mutable_options(iph, &iph->daddr);
	return 0;
}

int ah_output(struct xfrm_state *x, struct skbuff *skb)
{
	struct ah_data *ahp = (struct ah_data *)x->data;
	skb_push(skb, (unsigned int)(skb->data - skb_network_header(skb)));
	struct iphdr *iph = ip_hdr(skb);
	u8 saved[60];
	u8 *ah = skb_transport_header(skb);
	ah[0] = *skb_mac_header(skb);
	*skb_mac_header(skb) = IPPROTO_AH;
	iph->tot_len = cpu_to_be16((u16)skb->len);
	int err = ah_mask_header(iph, saved);
	if (err)
		goto restore;
	ah[1] = (u8)((ahp->hdr_len >> 2) - 2);
	ah[2] = ah[3] = 0;
	memcpy(ah + 4, &x->id.spi, 4);
	put_unaligned_be32(XFRM_SKB_CB(skb)->output_seq.low, ah + 8);
	memset(ah + AH_FIXED, 0, (size_t)ahp->hdr_len - AH_FIXED);
	{
		u8 sum[XFRM_MAX_DIGEST];
		spin_lock_bh(&x->lock);
		err = xfrm4_icv(ahp->auth, skb, 0, (int)skb->len, sum);
		spin_unlock_bh(&x->lock);
		memcpy(ah + AH_FIXED, sum, ahp->icv_len);
	}
restore:
	// Everything but the length and the protocol is as it was.
	iph->tos = ((struct iphdr *)saved)->tos;
	iph->frag_off = ((struct iphdr *)saved)->frag_off;
	iph->ttl = ((struct iphdr *)saved)->ttl;
	iph->check = 0;
	if (iph->ihl > 5)
		memcpy(iph + 1, saved + sizeof(struct iphdr), (size_t)iph->ihl * 4 - sizeof(struct iphdr));
	iph->daddr = ((struct iphdr *)saved)->daddr;
	return err;
}

int ah_input(struct xfrm_state *x, struct skbuff *skb)
{
	struct ah_data *ahp = (struct ah_data *)x->data;
	if (!pskb_may_pull(skb, AH_FIXED))
		return -EINVAL;
	int ah_hlen = (skb->data[1] + 2) << 2;
	if (ah_hlen != ahp->hdr_len)
		return -EINVAL;
	if (!pskb_may_pull(skb, (unsigned int)ah_hlen))
		return -EINVAL;
	// The header is masked in place: it must be ours alone.
	if (skb_cloned(skb) && pskb_expand_head(skb, 0, 0, GFP_ATOMIC))
		return -ENOMEM;
	skb->ip_summed = CHECKSUM_NONE;
	u8 *ah = skb->data;
	u8 nexthdr = ah[0];
	struct iphdr *iph = ip_hdr(skb);
	int ihl = iph->ihl * 4;
	if (skb->data - skb_network_header(skb) != ihl)
		return -EINVAL;
	u8 saved[60];
	if (ah_mask_header(iph, saved)) {
		memcpy(iph, saved, (size_t)ihl);
		return -EINVAL;
	}
	u8 got[XFRM_MAX_DIGEST], sum[XFRM_MAX_DIGEST];
	memcpy(got, ah + AH_FIXED, ahp->icv_len);
	memset(ah + AH_FIXED, 0, (size_t)ah_hlen - AH_FIXED);
	spin_lock(&x->lock);
	int err = xfrm4_icv(ahp->auth, skb, -ihl, (int)skb->len + ihl, sum);
	spin_unlock(&x->lock);
	if (!err && xfrm4_icv_differs(sum, got, ahp->icv_len))
		err = -EBADMSG;
	if (err) {
		memcpy(iph, saved, (size_t)ihl);
		memcpy(ah + AH_FIXED, got, ahp->icv_len);
		return err;
	}
	// The IP header moves up over the AH header.
	skb->network_header += ah_hlen;
	memcpy(skb_network_header(skb), saved, (size_t)ihl);
	skb->transport_header = skb->network_header;
	__skb_pull(skb, (unsigned int)ah_hlen);
	return nexthdr;
}

u32 ah_payload_mtu(struct xfrm_state *x, int mtu) { return (u32)(mtu - x->props.header_len); }

int ah_state_init(struct xfrm_state *x)
{
	// AH authenticates only: no cipher, no UDP encapsulation.
	if (!x->aalg || x->ealg || x->aead || x->encap)
		return -EINVAL;
	auto *ahp = (struct ah_data *)kzalloc(sizeof(struct ah_data), GFP_KERNEL);
	if (!ahp)
		return -ENOMEM;
	x->data = ahp;
	int err = xfrm4_auth_init(x->aalg, &ahp->auth, &ahp->icv_len, &ahp->icv_full);
	if (err)
		return err;
	if (!ahp->auth)
		return -EINVAL;
	ahp->hdr_len = (u8)ALIGN(AH_FIXED + ahp->icv_len, 4);
	x->props.header_len = ahp->hdr_len;
	if (x->props.mode == XFRM_SAMODE_TUNNEL)
		x->props.header_len += (int)sizeof(struct iphdr);
	return 0;
}

void ah_state_destroy(struct xfrm_state *x)
{
	auto *ahp = (struct ah_data *)x->data;
	if (!ahp)
		return;
	if (ahp->auth)
		crypto_free_hash(ahp->auth);
	kfree(ahp);
	x->data = nullptr;
}

constexpr struct inet_protocol_entry ah4_protocol = xfrm4_xform_protocol(ah4_err);

} // namespace

extern "C" {

const struct xfrm_transform_type ah4_type = {
	.description = "AH4",
	.owner = nullptr,
	.proto = IPPROTO_AH,
	.flags = XFRM_TFLAG_REPLAY_PROT,
	.state_init = ah_state_init,
	.state_destroy = ah_state_destroy,
	.input = ah_input,
	.output = ah_output,
	.reject_hook = nullptr,
	.header_offset = nullptr,
	.payload_mtu = ah_payload_mtu,
};

void ah4_err(struct skbuff *skb, u32 info)
{
	const struct iphdr *iph = (const struct iphdr *)skb->data;
	__be32 spi;
	memcpy(&spi, skb->data + iph->ihl * 4 + 4, 4);
	xfrm4_xform_err(skb, info, spi, IPPROTO_AH);
}

int ah4_setup(void) { return xfrm4_xform_register(&ah4_type, &ah4_protocol, "ah"); }
device_initcall(ah4_setup);

}
