// net/ipv4/esp4.cpp: ESP for IPv4 (protocol 50): SPI, sequence, IV, the
// payload encrypted with its padding (1, 2, 3 ...), pad length and next
// header, then the truncated ICV over all of it. The cipher and the digest
// each make one pass over the payload, in place when the packet is linear
// and has room. Also the parts AH shares (xfrm4_xform.h).
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/init.h>
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/random.h>
#include <orvane/scatterlist.h>
#include <orvane/skbuff.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/byteorder.h>
#include <orvane/crypto.h>
#include <orvane/crypto/hash.h>
#include <orvane/crypto/skcipher.h>
#include <orvane/abi/in.h>
#include <orvane/abi/icmp.h>
#include <orvane/abi/udp.h>
#include <orvane/net.h>
#include <net/ip.h>
#include <net/protocol.h>
#include <net/route.h>
#include <net/xfrm.h>
#include <net/xfrm_algo.h>
#include <net/xfrm4_transforms.h>
#include "xfrm4_xform.h"

namespace {

constexpr int ESP_HDR = 8; // SPI and sequence
constexpr int ESP_SG_STACK = 8;
constexpr u8 NEXTHDR_NONE = 59; // no next header: a dummy packet

// Key lengths in bits the catalogue allows for the row (0..0: no key).
bool key_bits_ok(const struct xfrm_alg_entry *e, u32 bits)
{
	return !(bits & 7) && bits >= e->desc.alg_minbits && bits <= e->desc.alg_maxbits;
}

void esp_free(struct esp_data *esp)
{
	if (!esp)
		return;
	if (esp->cipher)
		crypto_free_blkcipher(esp->cipher);
	if (esp->auth)
		crypto_free_hash(esp->auth);
	memzero_explicit(esp, sizeof(*esp));
	kfree(esp);
}

// A scatter list over the packet range: the caller's array when it is
// big enough, else an allocated one (freed by the caller when != stack).
struct sg_entry *esp_sg(struct skbuff *skb, int nfrags, struct sg_entry *stack, int offset, int len)
{
	struct sg_entry *sg = stack;
	if (nfrags > ESP_SG_STACK) {
		sg = (struct sg_entry *)kmalloc(sizeof(*sg) * (size_t)nfrags, GFP_ATOMIC);
		if (!sg)
			return nullptr;
	}
	sg_init_table(sg, (unsigned int)nfrags);
	skb_to_sgvec(skb, sg, offset, len);
	return sg;
}

// Bytes [len] added at the tail of trailer, the last piece of skb.
u8 *esp_tail_put(struct skbuff *skb, struct skbuff *trailer, unsigned int len)
{
	u8 *tail = trailer->tail;
	if (trailer != skb) {
		skb->data_len += len;
		skb->len += len;
	}
	trailer->tail += len;
	trailer->len += len;
	return tail;
}

// IV := E_K(salt xor sequence), one block enciphered in place at iv.
int esp_make_iv(struct esp_data *esp, u8 *iv, u32 seq)
{
	u8 chain[XFRM_MAX_IV];
	memcpy(chain, esp->iv_salt, esp->ivlen);
	memset(iv, 0, esp->ivlen);
	put_unaligned_be32(seq, iv + esp->ivlen - 4);
	struct sg_entry sg;
	sg_init_one(&sg, iv, esp->ivlen);
	struct blkcipher_call call = { .tfm = esp->cipher, .info = chain, .flags = 0 };
	return crypto_blkcipher_encrypt_iv(&call, &sg, &sg, esp->ivlen);
}

int esp_output(struct xfrm_state *x, struct skbuff *skb)
{
	struct esp_data *esp = (struct esp_data *)x->data;
	// The data is the payload; the mode left the header space before it.
	int plen = (int)skb->len;
	int clen = ALIGN(plen + 2, esp->blksize);
	int padlen = clen - plen - 2;
	// The IPv4 total length must still hold the result.
	if ((unsigned int)(skb->data - skb_network_header(skb)) + (unsigned int)(clen + esp->icv_len) > 0xffff)
		return -EMSGSIZE;
	struct skbuff *trailer;
	int nfrags = skb_cow_data(skb, clen - plen + esp->icv_len, &trailer);
	if (nfrags < 0)
		return nfrags;

	u8 *tail = esp_tail_put(skb, trailer, (unsigned int)(clen - plen + esp->icv_len));
	for (int i = 0; i < padlen; i++)
		tail[i] = (u8)(i + 1);
	tail[padlen] = (u8)padlen;
	tail[padlen + 1] = *skb_mac_header(skb);
	u8 *icv = tail + padlen + 2;

	skb_push(skb, (unsigned int)(skb->data - skb_network_header(skb)));
	u8 *th = skb_transport_header(skb);
	if (esp->encap_len) {
		// ESP in UDP: the UDP header, and the non-IKE marker for type 1.
		*skb_mac_header(skb) = IPPROTO_UDP;
		// An update may move the ports: take them as one pair.
		spin_lock_bh(&x->lock);
		__be16 ports[2] = {x->encap->encap_sport, x->encap->encap_dport};
		spin_unlock_bh(&x->lock);
		memcpy(th, ports, 4);
		__be16 ulen = cpu_to_be16((u16)(skb->len - (unsigned int)(th - skb->data)));
		memcpy(th + 4, &ulen, 2);
		memset(th + 6, 0, (size_t)esp->encap_len - 6);
		th += esp->encap_len;
	} else {
		*skb_mac_header(skb) = IPPROTO_ESP;
	}
	u32 seq = XFRM_SKB_CB(skb)->output_seq.low;
	memcpy(th, &x->id.spi, 4);
	put_unaligned_be32(seq, th + 4);
	u8 *iv = th + ESP_HDR;
	int ctext = (int)(iv + esp->ivlen - skb->data);

	struct sg_entry stack[ESP_SG_STACK];
	struct sg_entry *sg = esp_sg(skb, nfrags, stack, ctext, clen);
	if (!sg)
		return -ENOMEM;
	spin_lock_bh(&x->lock);
	int err = esp->ivlen ? esp_make_iv(esp, iv, seq) : 0;
	if (!err) {
		u8 chain[XFRM_MAX_IV];
		memcpy(chain, iv, esp->ivlen);
		struct blkcipher_call call = { .tfm = esp->cipher, .info = chain, .flags = 0 };
		err = crypto_blkcipher_encrypt_iv(&call, sg, sg, (unsigned int)clen);
	}
	if (!err && esp->auth) {
		u8 sum[XFRM_MAX_DIGEST];
		int off = (int)(th - skb->data);
		err = xfrm4_icv(esp->auth, skb, off, ctext - off + clen, sum);
		memcpy(icv, sum, esp->icv_len);
	}
	spin_unlock_bh(&x->lock);
	if (sg != stack)
		kfree(sg);
	return err;
}

// A NAT-traversal SA notices when the peer's outside address or port
// changed and tells the key managers.
void esp_input_encap(struct xfrm_state *x, struct skbuff *skb, const struct iphdr *iph)
{
	struct esp_data *esp = (struct esp_data *)x->data;
	const u8 *uh = skb->data - esp->encap_len;
	if (uh < skb_network_header(skb) + iph->ihl * 4)
		return;
	__be16 sport;
	memcpy(&sport, uh, 2);
	if (iph->saddr != x->props.saddr.a4 || sport != x->encap->encap_sport) {
		union xfrm_address ipaddr = {};
		ipaddr.a4 = iph->saddr;
		km_new_mapping(x, &ipaddr, sport);
	}
	// NAT rewrote the addresses the inner checksums cover.
	if (x->props.mode == XFRM_SAMODE_TRANSPORT)
		skb->ip_summed = CHECKSUM_UNNECESSARY;
}

int esp_input(struct xfrm_state *x, struct skbuff *skb)
{
	struct esp_data *esp = (struct esp_data *)x->data;
	int hlen = ESP_HDR + esp->ivlen;
	int elen = (int)skb->len - hlen - esp->icv_len;
	if (!pskb_may_pull(skb, (unsigned int)hlen))
		return -EINVAL;
	// The cipher never runs on a partial block or past the packet.
	if (elen <= 0 || elen % crypto_blkcipher_blocksize(esp->cipher))
		return -EINVAL;
	struct skbuff *trailer;
	int nfrags = skb_cow_data(skb, 0, &trailer);
	if (nfrags < 0)
		return nfrags;
	skb->ip_summed = CHECKSUM_NONE;

	struct sg_entry stack[ESP_SG_STACK];
	struct sg_entry *sg = esp_sg(skb, nfrags, stack, hlen, elen);
	if (!sg)
		return -ENOMEM;
	int err = 0;
	spin_lock(&x->lock);
	if (esp->auth) {
		u8 sum[XFRM_MAX_DIGEST], got[XFRM_MAX_DIGEST];
		err = xfrm4_icv(esp->auth, skb, 0, (int)skb->len - esp->icv_len, sum);
		if (!err && skb_copy_bits(skb, (int)skb->len - esp->icv_len, got, esp->icv_len))
			err = -EINVAL;
		if (!err && xfrm4_icv_differs(sum, got, esp->icv_len))
			err = -EBADMSG;
	}
	if (!err) {
		u8 chain[XFRM_MAX_IV];
		memcpy(chain, skb->data + ESP_HDR, esp->ivlen);
		struct blkcipher_call call = { .tfm = esp->cipher, .info = chain, .flags = 0 };
		err = crypto_blkcipher_decrypt_iv(&call, sg, sg, (unsigned int)elen);
	}
	spin_unlock(&x->lock);
	if (sg != stack)
		kfree(sg);
	if (err)
		return err;

	u8 trl[2];
	int end = (int)skb->len - esp->icv_len - 2;
	if (skb_copy_bits(skb, end, trl, 2))
		return -EINVAL;
	int padlen = trl[0];
	if (padlen + 2 >= elen)
		return -EINVAL;
	// Only the default padding 1, 2, 3 ... is accepted.
	u8 pbuf[256];
	const u8 *pad = (const u8 *)skb_header_pointer(skb, end - padlen, padlen, pbuf);
	if (!pad && padlen)
		return -EINVAL;
	for (int i = 0; i < padlen; i++)
		if (pad[i] != i + 1)
			return -EINVAL;

	const struct iphdr *iph = ip_hdr(skb);
	int ihl = iph->ihl * 4;
	if (x->encap)
		esp_input_encap(x, skb, iph);
	if (pskb_trim(skb, (unsigned int)(end - padlen)))
		return -ENOMEM;
	__skb_pull(skb, (unsigned int)hlen);
	skb->transport_header = skb->data - ihl;
	// A dummy packet (no next header) is dropped.
	if (trl[1] == NEXTHDR_NONE)
		return -EINVAL;
	return trl[1];
}

u32 esp_payload_mtu(struct xfrm_state *x, int mtu)
{
	struct esp_data *esp = (struct esp_data *)x->data;
	u32 blksize = esp->blksize;
	u32 m = (u32)mtu - (u32)x->props.header_len - esp->icv_len;
	u32 rem = m & (blksize - 1);
	m &= ~(blksize - 1);
	// Transport mode: the worst case of the inner header's alignment.
	if (x->props.mode != XFRM_SAMODE_TUNNEL) {
		m -= blksize - 4;
		m += min(blksize - 4, rem);
	}
	return m - 2;
}

int esp_state_init(struct xfrm_state *x)
{
	// No combined-mode algorithms: ESP needs a cipher.
	if (x->aead || !x->ealg)
		return -EINVAL;
	const struct xfrm_alg_entry *e = xfrm_ealg_get_byname(x->ealg->name, 1);
	if (!e || !key_bits_ok(e, x->ealg->key_len))
		return -EINVAL;
	auto *esp = (struct esp_data *)kzalloc(sizeof(struct esp_data), GFP_KERNEL);
	if (!esp)
		return -ENOMEM;
	x->data = esp;
	if (x->aalg) {
		int err = xfrm4_auth_init(x->aalg, &esp->auth, &esp->icv_len, &esp->icv_full);
		if (err)
			return err;
	}
	struct crypto_blkcipher *tfm = crypto_alloc_blkcipher(e->name, 0, CRYPTO_FLAG_ASYNC);
	if (IS_ERR(tfm))
		return PTR_ERR(tfm) == -ENOMEM ? -ENOMEM : -EINVAL;
	esp->cipher = tfm;
	if (crypto_blkcipher_setkey(tfm, (const u8 *)x->ealg->key, x->ealg->key_len / 8))
		return -EINVAL;
	unsigned int bs = crypto_blkcipher_blocksize(tfm);
	unsigned int ivlen = crypto_blkcipher_ivsize(tfm);
	// The IV generator enciphers one block: the IV is one block long.
	if (bs > XFRM_MAX_IV || (bs & (bs - 1)) || (ivlen && ivlen != bs) || (ivlen && ivlen < 4))
		return -EINVAL;
	esp->ivlen = (u8)ivlen;
	esp->blksize = (u8)ALIGN(bs, 4u);
	if (ivlen)
		get_random_bytes(esp->iv_salt, (int)ivlen);

	if (x->encap) {
		switch (x->encap->encap_type) {
		case UDP_ENCAP_ESPINUDP:
			esp->encap_len = 8;
			break;
		case UDP_ENCAP_ESPINUDP_NON_IKE:
			esp->encap_len = 16;
			break;
		default:
			return -EINVAL;
		}
	}
	x->props.header_len = ESP_HDR + esp->ivlen + esp->encap_len;
	if (x->props.mode == XFRM_SAMODE_TUNNEL)
		x->props.header_len += (int)sizeof(struct iphdr);
	x->props.trailer_len = esp->blksize + 1 + esp->icv_len;
	return 0;
}

// Also after a failed state_init: the SA reaper calls it.
void esp_state_destroy(struct xfrm_state *x)
{
	esp_free((struct esp_data *)x->data);
	x->data = nullptr;
}

constexpr struct inet_protocol_entry esp4_protocol = xfrm4_xform_protocol(esp4_err);

} // namespace

extern "C" {

const struct xfrm_transform_type esp4_type = {
	.description = "ESP4",
	.owner = nullptr,
	.proto = IPPROTO_ESP,
	.flags = XFRM_TFLAG_REPLAY_PROT,
	.state_init = esp_state_init,
	.state_destroy = esp_state_destroy,
	.input = esp_input,
	.output = esp_output,
	.reject_hook = nullptr,
	.header_offset = nullptr,
	.payload_mtu = esp_payload_mtu,
};

int xfrm4_auth_init(const struct xfrmu_algorithm *alg, struct crypto_hash **tfm, u8 *icv_len, u8 *icv_full)
{
	const struct xfrm_alg_entry *e = xfrm_aalg_get_byname(alg->name, 1);
	if (!e || !key_bits_ok(e, alg->key_len))
		return -EINVAL;
	if (!e->uinfo.auth.icv_fullbits)
		return 0; // no integrity
	struct crypto_hash *h = crypto_alloc_hash(e->name, 0, CRYPTO_FLAG_ASYNC);
	if (IS_ERR(h))
		return PTR_ERR(h) == -ENOMEM ? -ENOMEM : -EINVAL;
	*tfm = h;
	if (crypto_hash_setkey(h, (const u8 *)alg->key, alg->key_len / 8))
		return -EINVAL;
	unsigned int full = crypto_hash_digestsize(h);
	if (full * 8 != e->uinfo.auth.icv_fullbits || full > XFRM_MAX_DIGEST ||
	    e->uinfo.auth.icv_truncbits > e->uinfo.auth.icv_fullbits)
		return -EINVAL;
	*icv_full = (u8)full;
	*icv_len = (u8)(e->uinfo.auth.icv_truncbits / 8);
	return 0;
}

int xfrm4_icv(struct crypto_hash *tfm, struct skbuff *skb, int offset, int len, u8 *out)
{
	struct hash_op_state desc = { .tfm = tfm, .flags = 0 };
	int err = crypto_hash_init(&desc);
	if (!err)
		err = skb_icv_walk(skb, &desc, offset, len, crypto_hash_update);
	if (!err)
		err = crypto_hash_final(&desc, out);
	return err;
}

int xfrm4_icv_differs(const u8 *a, const u8 *b, unsigned int n)
{
	u8 d = 0;
	for (unsigned int i = 0; i < n; i++)
		d |= (u8)(a[i] ^ b[i]);
	return d != 0;
}

void xfrm4_xform_err(struct skbuff *skb, u32 info, __be32 spi, u8 proto)
{
	const auto *icmph = (const struct icmphdr *)skb_transport_header(skb);
	if (icmph->type != ICMP_DEST_UNREACH || icmph->code != ICMP_FRAG_NEEDED)
		return;
	const struct iphdr *iph = (const struct iphdr *)skb->data;
	struct net_namespace *net = dev_net(skb->dev);
	union xfrm_address daddr = {};
	daddr.a4 = iph->daddr;
	struct xfrm_state *x = xfrm_state_lookup(net, &daddr, spi, proto, AF_INET);
	if (!x)
		return;
	// info is the MTU the ICMP code learned; 0 when discovery is off.
	if (info && !(x->props.flags & XFRM_SAFLAG_NOPMTUDISC)) {
		struct flow_key fl = {};
		fl.nl.ip4.daddr = iph->daddr;
		fl.nl.ip4.saddr = iph->saddr;
		fl.nl.ip4.tos = (u8)(iph->tos & IPTOS_RT_MASK);
		fl.proto = proto;
		struct ip_dst *rt;
		if (!__ip_route_output_key(net, &rt, &fl)) {
			if (rt->dst.ops->update_pmtu)
				rt->dst.ops->update_pmtu(&rt->dst, info);
			ip_rt_put(rt);
		}
	}
	// The SPIs are on the wire: anyone can send these.
	if (net_ratelimit())
		printk("<7>pmtu discovery on SA %s/%08x/%08x\n", proto == IPPROTO_ESP ? "ESP" : "AH", be32_to_cpu(spi),
	       be32_to_cpu(iph->daddr));
	xfrm_state_put(x);
}

void esp4_err(struct skbuff *skb, u32 info)
{
	const struct iphdr *iph = (const struct iphdr *)skb->data;
	__be32 spi;
	// The ICMP code made the quoted IP header and 8 bytes beyond linear.
	memcpy(&spi, skb->data + iph->ihl * 4, 4);
	xfrm4_xform_err(skb, info, spi, IPPROTO_ESP);
}

int xfrm4_xform_register(const struct xfrm_transform_type *type, const struct inet_protocol_entry *prot,
			 const char *what)
{
	if (xfrm_register_type(type, AF_INET) < 0) {
		printk("<6>ip %s init: can't add xfrm type\n", what);
		return -EAGAIN;
	}
	if (inet_add_protocol(prot, type->proto) < 0) {
		printk("<6>ip %s init: can't add protocol\n", what);
		xfrm_unregister_type(type, AF_INET);
		return -EAGAIN;
	}
	return 0;
}

int esp4_setup(void) { return xfrm4_xform_register(&esp4_type, &esp4_protocol, "esp"); }
device_initcall(esp4_setup);

}
