// TCP's hooks for super-segments on the device roads: cutting a large
// packet into MSS-sized segments in software when the device cannot, and
// merging consecutive received segments of one flow into one packet
// before protocol processing. The IPv4 glue calls them once the IPv4
// header and the pseudo-header sum are dealt with.
#include <net/tcp.h>
#include <orvane/netdevice.h>
#include <orvane/byteorder.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <asm/checksum.h>

namespace {

// The header a large packet is cut with: its checksum field takes the
// length change into the pseudo-header sum, and is summed whole when the
// segment is not left to the device.
void tcp_seg_fix_check(struct skbuff *skb, struct tcphdr *th, unsigned int thlen, __be32 delta)
{
	th->check = (__sum16)~csum_fold((__wsum)((u32)th->check + (u32)delta));
	if (skb->ip_summed != CHECKSUM_PARTIAL)
		th->check = csum_fold(csum_partial(skb_transport_header(skb), (int)thlen, skb->csum));
}

// The device cuts packets of this type itself.
bool tcp_device_segments(const struct skbuff *skb, int features)
{
	u32 want = (u32)skb_shinfo(skb)->gso_type << NETIF_F_GSO_SHIFT;
	u32 have = (u32)features | NETIF_F_GSO_ROBUST;
	return (have & want) == want && (!skb_has_frags(skb) || (features & NETIF_F_FRAGLIST));
}

// len header bytes at the receive-offload offset: from the first page
// fragment while the linear part is empty, else from the linear part,
// pulled in as needed; null when the packet is shorter.
struct tcphdr *tcp_gro_header(struct skbuff *skb, unsigned int len)
{
	struct napi_gro_cb *cb = NAPI_GRO_CB(skb);
	unsigned int off = (unsigned)cb->data_offset;
	if (cb->frag0 && cb->frag0_len >= off + len)
		return (struct tcphdr *)((char *)cb->frag0 + off);
	cb->frag0 = nullptr;
	cb->frag0_len = 0;
	if (!pskb_may_pull(skb, off + len))
		return nullptr;
	return (struct tcphdr *)(skb->data + off);
}

unsigned int gro_len(struct skbuff *skb) { return skb->len - (unsigned)NAPI_GRO_CB(skb)->data_offset; }

} // namespace

extern "C" {

struct skbuff *tcp_tso_segment(struct skbuff *skb, int features)
{
	struct skbuff *bad = (struct skbuff *)ERR_PTR(-EINVAL);
	if (!pskb_may_pull(skb, sizeof(struct tcphdr)))
		return bad;
	struct tcphdr *th = tcp_hdr(skb);
	unsigned int thlen = th->doff * 4u;
	if (thlen < sizeof(*th) || !pskb_may_pull(skb, thlen))
		return bad;

	unsigned int oldlen = (u16)~skb->len;
	__skb_pull(skb, thlen);
	unsigned int mss = skb_shinfo(skb)->gso_size;
	if (skb->len <= mss)
		return bad;

	if (tcp_device_segments(skb, features)) {
		// The packet may come from an untrusted source: only the
		// device's segment count is ours to set, for known types.
		unsigned int type = skb_shinfo(skb)->gso_type;
		if ((type & ~(SKB_GSO_TCPV4 | SKB_GSO_DODGY | SKB_GSO_TCP_ECN | SKB_GSO_TCPV6)) ||
		    !(type & (SKB_GSO_TCPV4 | SKB_GSO_TCPV6)))
			return bad;
		skb_shinfo(skb)->gso_segs = (u16)((skb->len + mss - 1) / mss);
		return nullptr;
	}

	struct skbuff *segs = skb_segment(skb, features);
	if (IS_ERR(segs))
		return segs;

	__be32 delta = cpu_to_be32(oldlen + thlen + mss);
	struct skbuff *s = segs;
	th = tcp_hdr(s);
	u32 seq = be32_to_cpu(th->seq);
	// Only the last segment keeps FIN and PSH; only the first keeps CWR.
	while (s->next) {
		th->fin = 0;
		th->psh = 0;
		tcp_seg_fix_check(s, th, thlen, delta);
		seq += mss;
		s = s->next;
		th = tcp_hdr(s);
		th->seq = cpu_to_be32(seq);
		th->cwr = 0;
	}
	delta = cpu_to_be32(oldlen + (unsigned)(s->tail - skb_transport_header(s)) + s->data_len);
	tcp_seg_fix_check(s, th, thlen, delta);
	return segs;
}
EXPORT_SYMBOL(tcp_tso_segment);

struct skbuff **tcp_gro_receive(struct skbuff **head, struct skbuff *skb)
{
	struct skbuff **pp = nullptr;
	struct skbuff *p = nullptr;
	unsigned int mss = 1;
	unsigned int len = 0, flags = 0;
	int flush = 1;

	struct tcphdr *th = tcp_gro_header(skb, sizeof(struct tcphdr));
	if (!th)
		goto out;
	{
		unsigned int thlen = th->doff * 4u;
		if (thlen < sizeof(*th))
			goto out;
		th = tcp_gro_header(skb, thlen);
		if (!th)
			goto out;
		NAPI_GRO_CB(skb)->data_offset += (int)thlen;
		len = gro_len(skb);
		flags = be32_to_cpu(tcp_flag_word(th));

		for (; (p = *head) != nullptr; head = &p->next) {
			if (!NAPI_GRO_CB(p)->same_flow)
				continue;
			// Both ports in one word.
			if (((const u32 *)th)[0] != ((const u32 *)tcp_hdr(p))[0]) {
				NAPI_GRO_CB(p)->same_flow = 0;
				continue;
			}
			break;
		}
		if (p) {
			struct tcphdr *th2 = tcp_hdr(p);
			unsigned int flags2 = be32_to_cpu(tcp_flag_word(th2));
			flush = NAPI_GRO_CB(p)->flush;
			flush |= (flags & TCP_FLAG_CWR) != 0;
			flush |= ((flags ^ flags2) & ~(TCP_FLAG_CWR | TCP_FLAG_FIN | TCP_FLAG_PSH)) != 0;
			flush |= th->ack_seq != th2->ack_seq;
			for (unsigned int i = sizeof(*th); i < thlen; i += 4)
				flush |= *(const u32 *)((const u8 *)th + i) != *(const u32 *)((const u8 *)th2 + i);
			mss = skb_shinfo(p)->gso_size;
			flush |= len - 1 >= mss;
			flush |= be32_to_cpu(th2->seq) + gro_len(p) != be32_to_cpu(th->seq);

			if (flush || skb_gro_receive(head, skb)) {
				mss = 1;
			} else {
				// The merged packet's header says what its last
				// segment said about FIN and PSH.
				p = *head;
				th2 = tcp_hdr(p);
				th2->fin |= th->fin;
				th2->psh |= th->psh;
			}
		}
	}
	flush = len < mss;
	flush |= (flags & (TCP_FLAG_URG | TCP_FLAG_PSH | TCP_FLAG_RST | TCP_FLAG_SYN | TCP_FLAG_FIN)) != 0;
	if (p && (!NAPI_GRO_CB(skb)->same_flow || flush))
		pp = head;
out:
	NAPI_GRO_CB(skb)->flush |= flush;
	return pp;
}
EXPORT_SYMBOL(tcp_gro_receive);

int tcp_gro_complete(struct skbuff *skb)
{
	struct tcphdr *th = tcp_hdr(skb);
	skb->csum_start = (u16)(skb_transport_header(skb) - skb->head);
	skb->csum_offset = __builtin_offsetof(struct tcphdr, check);
	skb->ip_summed = CHECKSUM_PARTIAL;
	skb_shinfo(skb)->gso_segs = (u16)NAPI_GRO_CB(skb)->count;
	if (th->cwr)
		skb_shinfo(skb)->gso_type |= SKB_GSO_TCP_ECN;
	return 0;
}
EXPORT_SYMBOL(tcp_gro_complete);

} // extern "C"
