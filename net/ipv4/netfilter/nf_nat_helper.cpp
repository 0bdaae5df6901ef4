// What NAT helpers use: replacing a stretch of a TCP or UDP payload, the
// per-direction TCP sequence offsets a length change leaves behind and
// their application to later segments, and the binding of an expected
// connection that follows its master's translation.
#include <net/netfilter/nf_nat.h>
#include <net/netfilter/nf_conntrack_ipv4.h>
#include <net/checksum.h>
#include <net/ip.h>
#include <net/route.h>
#include <net/tcp.h>
#include <orvane/abi/in.h>
#include <orvane/abi/udp.h>
#include <orvane/byteorder.h>
#include <orvane/export.h>
#include <orvane/netdevice.h>
#include <orvane/netfilter.h>
#include <orvane/skbuff.h>
#include <orvane/string.h>

extern "C" {
DEFINE_SPINLOCK(nat_seq_offset_lock);
EXPORT_SYMBOL(nat_seq_offset_lock);
}

// Records one length change of direction dir at seq. Only one change per
// window is kept apart: a retransmission of an older changed segment
// leaves the record alone.
static void adjust_tcp_sequence(u32 seq, int sizediff, struct nf_conn *ct, enum ip_conntrack_info ctinfo)
{
	struct nf_conn_nat *nat = nfct_nat(ct);
	if (!nat)
		return;
	struct nf_nat_seq *this_way = &nat->seq[CTINFO2DIR(ctinfo)];
	spin_lock_bh(&nat_seq_offset_lock);
	if (this_way->offset_before == this_way->offset_after || after(seq, this_way->correction_pos)) {
		this_way->correction_pos = seq;
		this_way->offset_before = this_way->offset_after;
		this_way->offset_after = (s16)(this_way->offset_after + sizediff);
	}
	spin_unlock_bh(&nat_seq_offset_lock);
}

// Makes room for extra more bytes at the tail.
static bool enlarge_skb(struct skbuff *skb, unsigned int extra)
{
	return pskb_expand_head(skb, 0, (int)(extra - (unsigned int)skb_tailroom(skb)), GFP_ATOMIC) == 0;
}

// The common start of a replacement: the packet whole and writable, with
// room for what the replacement adds.
static bool prepare_mangle(struct skbuff *skb, unsigned int match_len, unsigned int rep_len)
{
	if (!skb_make_writable(skb, skb->len) || skb_linearize(skb))
		return false;
	if (rep_len <= match_len)
		return true;
	// Past 65,535 bytes the IP length field would wrap, whatever the room.
	if (skb->len + (rep_len - match_len) > 65535)
		return false;
	return rep_len - match_len <= (unsigned int)skb_tailroom(skb) || enlarge_skb(skb, rep_len - match_len);
}

// Replaces match_len bytes at match_offset of the payload at dataoff (from
// the IP header) and fixes the IP header's length and checksum.
static void mangle_contents(struct skbuff *skb, unsigned int dataoff, unsigned int match_offset,
			    unsigned int match_len, const char *rep_buffer, unsigned int rep_len)
{
	unsigned char *data = skb_network_header(skb) + dataoff;
	unsigned char *match_end = data + match_offset + match_len;
	memmove(data + match_offset + rep_len, match_end, (size_t)(skb->tail - match_end));
	memcpy(data + match_offset, rep_buffer, rep_len);
	if (rep_len > match_len)
		skb_put(skb, rep_len - match_len);
	else
		__skb_trim(skb, skb->len + rep_len - match_len);
	struct iphdr *iph = ip_hdr(skb);
	iph->tot_len = cpu_to_be16((u16)skb->len);
	ip_send_check(iph);
}

// The transport checksum of a segment of datalen bytes (oldlen before the
// change) whose field lies check_offset into the transport header.
static void fix_l4_checksum(struct skbuff *skb, __sum16 *check, u16 check_offset, u8 proto, unsigned int oldlen,
			    unsigned int datalen)
{
	struct iphdr *iph = ip_hdr(skb);
	unsigned char *l4 = (unsigned char *)iph + iph->ihl * 4;
	if (skb->ip_summed == CHECKSUM_PARTIAL) {
		inet_proto_csum_replace2(check, skb, cpu_to_be16((u16)oldlen), cpu_to_be16((u16)datalen), 1);
		return;
	}
	struct ip_dst *rt = skb_ip_dst(skb);
	struct net_device *out = rt ? rt->dst.dev : nullptr;
	if (rt && !(rt->rt_flags & RTCF_LOCAL) && out &&
	    (out->features & (NETIF_F_IP_CSUM | NETIF_F_NO_CSUM | NETIF_F_HW_CSUM))) {
		// The device sums the data; the field holds the pseudo header.
		skb->ip_summed = CHECKSUM_PARTIAL;
		skb->csum_start = (u16)(l4 - skb->head);
		skb->csum_offset = check_offset;
		*check = (__sum16)~csum_tcpudp_magic(iph->saddr, iph->daddr, datalen, proto, 0);
		return;
	}
	*check = 0;
	*check = csum_tcpudp_magic(iph->saddr, iph->daddr, datalen, proto, csum_partial(l4, (int)datalen, 0));
}

extern "C" int nf_nat_mangle_tcp_packet(struct skbuff *skb, struct nf_conn *ct, enum ip_conntrack_info ctinfo,
					unsigned int match_offset, unsigned int match_len, const char *rep_buffer,
					unsigned int rep_len)
{
	if (!prepare_mangle(skb, match_len, rep_len))
		return 0;
	struct iphdr *iph = ip_hdr(skb);
	unsigned int iphlen = iph->ihl * 4;
	struct tcphdr *tcph = (struct tcphdr *)((unsigned char *)iph + iphlen);
	unsigned int dataoff = iphlen + tcph->doff * 4;
	// A match past the segment's end would move bytes outside the packet.
	if (skb_network_offset(skb) + dataoff + match_offset + match_len > skb->len)
		return 0;
	unsigned int oldlen = skb->len - iphlen;
	mangle_contents(skb, dataoff, match_offset, match_len, rep_buffer, rep_len);
	iph = ip_hdr(skb);
	tcph = (struct tcphdr *)((unsigned char *)iph + iphlen);
	fix_l4_checksum(skb, &tcph->check, __builtin_offsetof(struct tcphdr, check), IPPROTO_TCP, oldlen,
			skb->len - iphlen);
	if (rep_len != match_len) {
		nf_ct_set_status(ct, CT_SEQ_ADJUST);
		adjust_tcp_sequence(be32_to_cpu(tcph->seq), (int)rep_len - (int)match_len, ct, ctinfo);
	}
	return 1;
}
EXPORT_SYMBOL(nf_nat_mangle_tcp_packet);

extern "C" int nf_nat_mangle_udp_packet(struct skbuff *skb, struct nf_conn *, enum ip_conntrack_info,
					unsigned int match_offset, unsigned int match_len, const char *rep_buffer,
					unsigned int rep_len)
{
	// A helper that matched the wrong packet changes nothing.
	if (skb->len < skb_network_offset(skb) + ip_hdrlen(skb) + sizeof(struct udphdr) + match_offset + match_len)
		return 0;
	if (!prepare_mangle(skb, match_len, rep_len))
		return 0;
	struct iphdr *iph = ip_hdr(skb);
	unsigned int iphlen = iph->ihl * 4;
	unsigned int oldlen = skb->len - iphlen;
	mangle_contents(skb, iphlen + sizeof(struct udphdr), match_offset, match_len, rep_buffer, rep_len);
	iph = ip_hdr(skb);
	struct udphdr *udph = (struct udphdr *)((unsigned char *)iph + iphlen);
	unsigned int datalen = skb->len - iphlen;
	udph->len = cpu_to_be16((u16)datalen);
	if (!udph->check && skb->ip_summed != CHECKSUM_PARTIAL)
		return 1;
	bool software = skb->ip_summed != CHECKSUM_PARTIAL;
	fix_l4_checksum(skb, &udph->check, __builtin_offsetof(struct udphdr, check), IPPROTO_UDP, oldlen, datalen);
	// Zero would mean no checksum at all.
	if (software && skb->ip_summed != CHECKSUM_PARTIAL && !udph->check)
		udph->check = 0xffff;
	return 1;
}
EXPORT_SYMBOL(nf_nat_mangle_udp_packet);

// The offset for a sequence number of the given record.
static s16 record_offset(const struct nf_nat_seq *s, u32 seq)
{
	return after(seq, s->correction_pos) ? s->offset_after : s->offset_before;
}

extern "C" s16 nf_nat_get_offset(const struct nf_conn *ct, int dir, u32 seq)
{
	struct nf_conn_nat *nat = nfct_nat(ct);
	if (!nat)
		return 0;
	spin_lock_bh(&nat_seq_offset_lock);
	s16 offset = record_offset(&nat->seq[dir], seq);
	spin_unlock_bh(&nat_seq_offset_lock);
	return offset;
}
EXPORT_SYMBOL(nf_nat_get_offset);

// A peer's sequence number as the other side sent it: what the peer acks
// or SACKs went through the other direction's record.
static u32 unshift(const struct nf_nat_seq *other, u32 value)
{
	return value - (u32)(s32)(after(value - (u32)(s32)other->offset_before, other->correction_pos)
					  ? other->offset_after
					  : other->offset_before);
}

static void sack_adjust(struct skbuff *skb, unsigned int sackoff, unsigned int sackend,
			const struct nf_nat_seq *natseq)
{
	struct tcphdr *tcph = (struct tcphdr *)(skb->data + ip_hdrlen(skb));
	for (; sackoff < sackend; sackoff += TCPOLEN_SACK_PERBLOCK) {
		__be32 *edge = (__be32 *)(skb->data + sackoff);
		for (int i = 0; i < 2; i++) {
			__be32 old_edge;
			memcpy(&old_edge, &edge[i], 4);
			__be32 new_edge = cpu_to_be32(unshift(natseq, be32_to_cpu(old_edge)));
			inet_proto_csum_replace4(&tcph->check, skb, old_edge, new_edge, 0);
			memcpy(&edge[i], &new_edge, 4);
		}
	}
}

// Walks the options for SACK blocks; 0 for a malformed option list.
static int nf_nat_sack_adjust(struct skbuff *skb, const struct nf_nat_seq *other)
{
	unsigned int optoff = ip_hdrlen(skb) + sizeof(struct tcphdr);
	unsigned int optend = ip_hdrlen(skb) + ((struct tcphdr *)(skb->data + ip_hdrlen(skb)))->doff * 4;
	if (!skb_make_writable(skb, optend))
		return 0;
	while (optoff < optend) {
		const unsigned char *op = skb->data + optoff;
		if (op[0] == TCPOPT_EOL)
			return 1;
		if (op[0] == TCPOPT_NOP) {
			optoff++;
			continue;
		}
		if (optoff + 1 == optend || op[1] < 2 || optoff + op[1] > optend)
			return 0;
		if (op[0] == TCPOPT_SACK && op[1] >= 2 + TCPOLEN_SACK_PERBLOCK &&
		    (op[1] - 2) % TCPOLEN_SACK_PERBLOCK == 0)
			sack_adjust(skb, optoff + 2, optoff + op[1], other);
		optoff += op[1];
	}
	return 1;
}

extern "C" int nat_seq_adjust(struct skbuff *skb, struct nf_conn *ct, enum ip_conntrack_info ctinfo)
{
	struct nf_conn_nat *nat = nfct_nat(ct);
	// ICMP errors about the connection carry no segment of it.
	if (!nat || ip_hdr(skb)->protocol != IPPROTO_TCP)
		return 1;
	enum ip_conntrack_dir dir = CTINFO2DIR(ctinfo);
	if (!skb_make_writable(skb, ip_hdrlen(skb) + sizeof(struct tcphdr)))
		return 0;
	struct tcphdr *tcph = (struct tcphdr *)(skb->data + ip_hdrlen(skb));

	spin_lock_bh(&nat_seq_offset_lock);
	struct nf_nat_seq this_way = nat->seq[dir], other_way = nat->seq[!dir];
	spin_unlock_bh(&nat_seq_offset_lock);

	__be32 newseq = cpu_to_be32(be32_to_cpu(tcph->seq) + (u32)(s32)record_offset(&this_way, be32_to_cpu(tcph->seq)));
	__be32 newack = cpu_to_be32(unshift(&other_way, be32_to_cpu(tcph->ack_seq)));
	inet_proto_csum_replace4(&tcph->check, skb, tcph->seq, newseq, 0);
	inet_proto_csum_replace4(&tcph->check, skb, tcph->ack_seq, newack, 0);
	tcph->seq = newseq;
	tcph->ack_seq = newack;
	return nf_nat_sack_adjust(skb, &other_way);
}
EXPORT_SYMBOL(nat_seq_adjust);

extern "C" void nf_nat_follow_master(struct nf_conn *ct, struct nf_conntrack_expect *exp)
{
	// Bound already: the binding is not ours to change.
	if (ct->status & (CT_SRC_NAT_DONE | CT_DST_NAT_DONE))
		return;
	const struct nf_conntrack_tuple *mt = &exp->master->tuplehash[!exp->dir].tuple;
	struct nat_range range;
	memset(&range, 0, sizeof(range));
	// The source: the address the master's peer sees.
	range.flags = NAT_RANGE_MAP_IPS;
	range.min_ip = range.max_ip = mt->dst.u3.ip;
	nf_nat_setup_info(ct, &range, IP_NAT_MANIP_SRC);
	// The destination: the master's source, at the port the helper saved.
	range.flags = NAT_RANGE_MAP_IPS | NAT_RANGE_PROTO_SPECIFIED;
	range.min.all = range.max.all = exp->saved_proto;
	range.min_ip = range.max_ip = mt->src.u3.ip;
	nf_nat_setup_info(ct, &range, IP_NAT_MANIP_DST);
}
EXPORT_SYMBOL(nf_nat_follow_master);
