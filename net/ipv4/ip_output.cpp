// net/ipv4/ip_output.cpp: IPv4 output. Headers for locally generated
// packets, the local-out and post-routing hook points, fragmentation to the
// path MTU and the hand-over to the neighbour layer; forwarded packets join
// at the route's output. Datagram sockets collect their data here (the
// cork) and send it as one datagram, cut into fragments when needed.
#include <net/ip.h>
#include <net/route.h>
#include <net/dst.h>
#include <net/neighbour.h>
#include <net/inet_sock.h>
#include <net/inetpeer.h>
#include <net/icmp.h>
#include <net/sock.h>
#include <net/snmp.h>
#include <net/net_namespace.h>
#include <orvane/inetdevice.h>
#include <orvane/netdevice.h>
#include <orvane/netfilter.h>
#include <orvane/skbuff.h>
#include <orvane/net.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/slab.h>
#include <orvane/socket.h>
#include <orvane/uio.h>
#include <orvane/gfp.h>
#include <orvane/page-flags.h>
#include <orvane/mm.h>
#include <orvane/abi/if_ether.h>
#include <orvane/abi/if_packet.h>
#include <orvane/abi/icmp.h>
#include <orvane/abi/rtnetlink.h>
#include <asm/checksum.h>
#include "ip_path.h"

int sysctl_ip_default_ttl = 64;

int ip_dst_hoplimit(const struct ip_dst *rt)
{
	int hop = (int)dst_metric(&rt->dst, RTAX_HOPLIMIT);
	return hop ? hop : sysctl_ip_default_ttl;
}

void ip_send_check(struct iphdr *iph)
{
	iph->check = 0;
	iph->check = ip_fast_csum(iph, iph->ihl);
}

// DF on a socket's packets: discovery forced, or wanted on a route whose
// MTU is not locked.
static bool ip_dont_fragment(const struct sock *sk, const struct ip_dst *rt)
{
	u8 mode = inet_sk(sk)->pmtudisc;
	return mode == IP_PMTUDISC_DO ||
	       (mode == IP_PMTUDISC_WANT && !(dst_metric(&rt->dst, RTAX_LOCK) & (1u << RTAX_MTU)));
}

static int ip_select_ttl(const struct ipv4_sock *inet, const struct ip_dst *rt)
{
	return inet->uc_ttl < 0 ? ip_dst_hoplimit(rt) : inet->uc_ttl;
}

void ip_select_ident_segs(struct iphdr *iph, struct ip_dst *rt, struct sock *sk, int segs)
{
	if (iph->frag_off & cpu_to_be16(IP_DF)) {
		// Nobody reassembles a DF datagram: a connected socket's own
		// counter is enough, else zero.
		if (sk && inet_sk(sk)->daddr) {
			struct ipv4_sock *inet = inet_sk(sk);
			iph->id = cpu_to_be16(inet->id);
			inet->id = (u16)(inet->id + segs);
		} else {
			iph->id = 0;
		}
	} else {
		__ip_select_ident(iph, &rt->dst, segs - 1);
	}
}

int dst_output_call(struct skbuff *skb) { return skb->dst->output(skb); }

int ip_local_out_hook(struct skbuff *skb)
{
	struct iphdr *iph = ip_hdr(skb);
	iph->tot_len = cpu_to_be16((u16)skb->len);
	ip_send_check(iph);
	if (nf_hooks_empty(NFPROTO_IPV4, NF_INET_LOCAL_OUT))
		return 1;
	return nf_hook_slow(NFPROTO_IPV4, NF_INET_LOCAL_OUT, skb, nullptr, skb->dst->dev, dst_output_call,
			    NF_IP_PRI_FIRST);
}

int ip_local_out(struct skbuff *skb)
{
	int err = ip_local_out_hook(skb);
	if (err == 1)
		err = dst_output_call(skb);
	return err;
}

int ip_finish_output2(struct skbuff *skb)
{
	struct ip_dst *rt = skb_ip_dst(skb);
	struct net_device *dev = rt->dst.dev;

	if (rt->rt_type == ROUTE_MULTICAST) {
		ip_stats_add(dev_net(dev), IP_MIB_OUTMCASTPKTS, 1);
		ip_stats_add(dev_net(dev), IP_MIB_OUTMCASTOCTETS, skb->len);
	} else if (rt->rt_type == ROUTE_BROADCAST) {
		ip_stats_add(dev_net(dev), IP_MIB_OUTBCASTPKTS, 1);
		ip_stats_add(dev_net(dev), IP_MIB_OUTBCASTOCTETS, skb->len);
	}

	unsigned int hh_len = ip_link_reserve(dev);
	if ((unsigned int)skb_headroom(skb) < hh_len && dev->header_ops) {
		struct skbuff *skb2 = skb_realloc_headroom(skb, hh_len);
		if (!skb2) {
			kfree_skb(skb);
			return -ENOMEM;
		}
		if (skb->sk)
			skb_set_owner_w(skb2, skb->sk);
		kfree_skb(skb);
		skb = skb2;
	}

	struct link_header_cache *hh = rt->dst.hh;
	if (hh) {
		u32 seq;
		do {
			seq = read_seqbegin(&hh->hh_lock);
			unsigned int alen = HH_DATA_ALIGN(hh->hh_len);
			memcpy(skb->data - alen, hh->hh_data, alen);
		} while (read_seqretry(&hh->hh_lock, seq));
		skb_push(skb, hh->hh_len);
		return hh->hh_output(skb);
	}
	if (rt->dst.neighbour)
		return rt->dst.neighbour->output(skb);
	if (net_ratelimit())
		printk("<7>ip_finish_output2: No header cache and no neighbour!\n");
	kfree_skb(skb);
	return -EINVAL;
}

// The MTU a packet is held to: the device's for a probing socket.
static u32 ip_skb_dst_mtu(const struct skbuff *skb)
{
	const struct ip_dst *rt = skb_ip_dst(skb);
	if (skb->sk && inet_sk(skb->sk)->pmtudisc == IP_PMTUDISC_PROBE)
		return rt->dst.dev->mtu;
	return ip_route_mtu(rt);
}

int ip_output_finish(struct skbuff *skb)
{
	// A transform rewrote the route: the packet goes round again.
	if (skb->dst->xfrm) {
		IPCB(skb)->flags |= IPSKB_REROUTED;
		return skb->dst->output(skb);
	}
	if (skb->len > ip_skb_dst_mtu(skb) && !skb_shinfo(skb)->gso_size)
		return ip_fragment(skb, ip_finish_output2);
	return ip_finish_output2(skb);
}

static void ip_output_count(struct skbuff *skb, struct net_device *dev)
{
	ip_stats_add(dev_net(dev), IP_MIB_OUTREQUESTS, 1);
	ip_stats_add(dev_net(dev), IP_MIB_OUTOCTETS, skb->len);
	skb->dev = dev;
	skb->protocol = cpu_to_be16(ETH_P_IP);
}

static int ip_post_routing(struct skbuff *skb)
{
	if (IPCB(skb)->flags & IPSKB_REROUTED)
		return ip_output_finish(skb);
	return NF_HOOK(NFPROTO_IPV4, NF_INET_POST_ROUTING, skb, nullptr, skb->dev, ip_output_finish);
}

int ip_output_post_routing(struct skbuff *skb)
{
	ip_output_count(skb, skb->dst->dev);
	return ip_post_routing(skb);
}

// A looped-back copy of a multicast or broadcast packet enters receive.
static int ip_loopback_copy_xmit(struct skbuff *skb)
{
	skb->mac_header = skb->network_header;
	__skb_pull(skb, skb_network_offset(skb));
	skb->pkt_type = PACKET_LOOPBACK;
	skb->ip_summed = CHECKSUM_UNNECESSARY;
	netif_rx(skb);
	return 0;
}

static void ip_loop_copy(struct skbuff *skb)
{
	struct skbuff *copy = skb_clone(skb, GFP_ATOMIC);
	if (copy)
		NF_HOOK(NFPROTO_IPV4, NF_INET_POST_ROUTING, copy, nullptr, copy->dev, ip_loopback_copy_xmit);
}

int ip_output_multicast(struct skbuff *skb)
{
	struct ip_dst *rt = skb_ip_dst(skb);
	struct sock *sk = skb->sk;

	ip_output_count(skb, rt->dst.dev);
	if (rt->rt_flags & RTCF_MULTICAST) {
		if (!sk || inet_sk(sk)->mc_loop)
			ip_loop_copy(skb);
		if (ip_hdr(skb)->ttl == 0) {
			kfree_skb(skb);
			return 0;
		}
	}
	if (rt->rt_flags & RTCF_BROADCAST)
		ip_loop_copy(skb);
	return ip_post_routing(skb);
}

// What a fragment inherits from the packet it was cut from.
static void ip_copy_packet_metadata(struct skbuff *to, struct skbuff *from)
{
	to->pkt_type = from->pkt_type;
	to->priority = from->priority;
	to->protocol = from->protocol;
	dst_release(to->dst);
	to->dst = dst_clone(from->dst);
	to->dev = from->dev;
	to->mark = from->mark;
	IPCB(to)->flags = IPCB(from)->flags;
	if (to->nfct != from->nfct) {
		if (to->nfct)
			nf_conntrack_put(to->nfct);
		to->nfct = from->nfct;
		if (to->nfct)
			nf_conntrack_get(to->nfct);
	}
	to->nfctinfo = from->nfctinfo;
}

// Sends a prepared fragment list as the fragments: no data is copied.
// False when the list does not have the geometry (nothing changed then).
static bool ip_fragment_list_fits(struct skbuff *skb, unsigned int hlen, unsigned int mtu)
{
	unsigned int first = skb_headlen(skb) - hlen;
	if (first > mtu || (first & 7) || ip_is_fragment(ip_hdr(skb)) || skb_cloned(skb))
		return false;
	struct skbuff *frag;
	for (frag = skb_shinfo(skb)->frag_list; frag; frag = frag->next) {
		if (frag->len > mtu || ((frag->len & 7) && frag->next) || (unsigned int)skb_headroom(frag) < hlen ||
		    skb_shared(frag) || frag->sk)
			break;
		// Each fragment carries its own share of the socket's charge.
		if (skb->sk) {
			frag->sk = skb->sk;
			frag->destructor = sock_wfree;
		}
		skb->truesize -= frag->truesize;
	}
	if (!frag)
		return true;
	for (struct skbuff *f = skb_shinfo(skb)->frag_list; f != frag; f = f->next) {
		f->sk = nullptr;
		f->destructor = nullptr;
		skb->truesize += f->truesize;
	}
	return false;
}

static int ip_fragment_list(struct skbuff *skb, int (*output)(struct skbuff *), unsigned int hlen,
			    struct net_namespace *net)
{
	struct skbuff *frag = skb_shinfo(skb)->frag_list;
	skb_shinfo(skb)->frag_list = nullptr;
	skb->len = skb_headlen(skb);
	skb->data_len = 0;

	struct iphdr *iph = ip_hdr(skb);
	iph->tot_len = cpu_to_be16((u16)skb->len);
	iph->frag_off |= cpu_to_be16(IP_MF);
	ip_send_check(iph);

	unsigned int offset = 0;
	int err;
	for (;;) {
		if (frag) {
			frag->ip_summed = CHECKSUM_NONE;
			skb_reset_transport_header(frag);
			__skb_push(frag, hlen);
			skb_reset_network_header(frag);
			memcpy(skb_network_header(frag), iph, hlen);
			iph = ip_hdr(frag);
			iph->tot_len = cpu_to_be16((u16)frag->len);
			ip_copy_packet_metadata(frag, skb);
			if (offset == 0 && IPCB(frag)->opt.optlen)
				ip_options_strip_uncopied(frag);
			offset += skb->len - hlen;
			iph->frag_off = cpu_to_be16((u16)(offset >> 3));
			if (frag->next)
				iph->frag_off |= cpu_to_be16(IP_MF);
			ip_send_check(iph);
		}
		err = output(skb);
		if (!err)
			ip_stats_add(net, IP_MIB_FRAGCREATES, 1);
		if (err || !frag)
			break;
		skb = frag;
		frag = skb->next;
		skb->next = nullptr;
	}
	if (!err) {
		ip_stats_add(net, IP_MIB_FRAGOKS, 1);
		return 0;
	}
	while (frag) {
		struct skbuff *next = frag->next;
		kfree_skb(frag);
		frag = next;
	}
	ip_stats_add(net, IP_MIB_FRAGFAILS, 1);
	return err;
}

int ip_fragment(struct skbuff *skb, int (*output)(struct skbuff *))
{
	struct ip_dst *rt = skb_ip_dst(skb);
	struct net_device *dev = rt->dst.dev;
	struct net_namespace *net = dev_net(dev);
	struct iphdr *iph = ip_hdr(skb);

	if ((iph->frag_off & cpu_to_be16(IP_DF)) && !skb->local_df) {
		ip_stats_add(net, IP_MIB_FRAGFAILS, 1);
		icmp_send(skb, ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, cpu_to_be32(ip_skb_dst_mtu(skb)));
		kfree_skb(skb);
		return -EMSGSIZE;
	}

	unsigned int hlen = iph->ihl * 4u;
	unsigned int mtu = ip_route_mtu(rt) - hlen;
	IPCB(skb)->flags |= IPSKB_FRAG_COMPLETE;

	if (skb_has_frags(skb) && ip_fragment_list_fits(skb, hlen, mtu))
		return ip_fragment_list(skb, output, hlen, net);

	// Copy the data out piece by piece.
	unsigned int left = skb->len - hlen;
	unsigned int ptr = skb_network_offset(skb) + hlen;
	unsigned int ll_rs = ip_link_reserve(dev);
	unsigned int offset = (be16_to_cpu(iph->frag_off) & IP_OFFSET) << 3;
	bool not_last = iph->frag_off & cpu_to_be16(IP_MF);
	int err = 0;

	while (left > 0) {
		unsigned int len = left;
		if (len > mtu)
			len = mtu;
		if (len < left)
			len &= ~7u;
		struct skbuff *skb2 = alloc_skb(len + hlen + ll_rs, GFP_ATOMIC);
		if (!skb2) {
			if (net_msg_warn)
				printk("<6>IP: frag: no memory for new fragment!\n");
			err = -ENOMEM;
			goto fail;
		}
		ip_copy_packet_metadata(skb2, skb);
		skb_reserve(skb2, (int)ll_rs);
		skb_put(skb2, len + hlen);
		skb_reset_network_header(skb2);
		skb2->transport_header = skb2->network_header + hlen;
		if (skb->sk)
			skb_set_owner_w(skb2, skb->sk);
		memcpy(skb_network_header(skb2), skb_network_header(skb), hlen);
		if (skb_copy_bits(skb, (int)ptr, skb_transport_header(skb2), (int)len)) {
			kfree_skb(skb2);
			err = -EFAULT;
			goto fail;
		}
		left -= len;

		iph = ip_hdr(skb2);
		iph->frag_off = cpu_to_be16((u16)(offset >> 3));
		// Only the first fragment keeps the options that are not copied.
		if (offset == 0 && IPCB(skb)->opt.optlen)
			ip_options_strip_uncopied(skb);
		if (left > 0 || not_last)
			iph->frag_off |= cpu_to_be16(IP_MF);
		ptr += len;
		offset += len;
		iph->tot_len = cpu_to_be16((u16)(len + hlen));
		ip_send_check(iph);

		err = output(skb2);
		if (err)
			goto fail;
		ip_stats_add(net, IP_MIB_FRAGCREATES, 1);
	}
	kfree_skb(skb);
	ip_stats_add(net, IP_MIB_FRAGOKS, 1);
	return 0;

fail:
	kfree_skb(skb);
	ip_stats_add(net, IP_MIB_FRAGFAILS, 1);
	return err;
}

// The first 16 bits of a header: version 4, IHL 5, TOS.
static void ip_header_start(struct iphdr *iph, u8 tos)
{
	*(__be16 *)iph = cpu_to_be16((u16)((4 << 12) | (5 << 8) | tos));
}

int ip_queue_xmit(struct skbuff *skb, int ipfragok)
{
	struct sock *sk = skb->sk;
	struct ipv4_sock *inet = inet_sk(sk);
	struct ip_option_set *opt = inet->opt;
	struct ip_dst *rt = skb_ip_dst(skb);

	if (!rt) {
		rt = (struct ip_dst *)__sk_dst_check(sk, 0);
		if (!rt) {
			struct flow_key fl = {};
			fl.oif = sk->bound_dev_if;
			fl.mark = sk->mark;
			fl.nl.ip4.daddr = opt && opt->srr ? opt->faddr : inet->daddr;
			fl.nl.ip4.saddr = inet->saddr;
			fl.nl.ip4.tos = (u8)(IPTOS_TOS(inet->tos) | (sock_flag(sk, SOCK_LOCALROUTE) ? RTO_ONLINK : 0));
			fl.proto = (u8)sk->protocol;
			fl.flags = inet->transparent ? FLOWI_FLAG_ANYSRC : 0;
			fl.uli.ports.sport = inet->sport;
			fl.uli.ports.dport = inet->dport;
			if (ip_route_output_flow(sock_net(sk), &rt, &fl, sk, 0))
				goto no_route;
			sk_setup_caps(sk, &rt->dst);
		}
		skb->dst = dst_clone(&rt->dst);
	}
	if (opt && opt->is_strictroute && rt->rt_dst != rt->rt_gateway)
		goto no_route;

	{
		unsigned int optlen = opt ? opt->optlen : 0;
		struct iphdr *iph = (struct iphdr *)skb_push(skb, sizeof(struct iphdr) + optlen);
		skb_reset_network_header(skb);
		ip_header_start(iph, inet->tos);
		iph->frag_off = ip_dont_fragment(sk, rt) && !ipfragok ? cpu_to_be16(IP_DF) : 0;
		iph->ttl = (u8)ip_select_ttl(inet, rt);
		iph->protocol = (u8)sk->protocol;
		iph->saddr = rt->rt_src;
		iph->daddr = rt->rt_dst;
		if (optlen) {
			iph->ihl += optlen >> 2;
			ip_options_write(skb, opt, inet->daddr, rt, 0);
		}
		u16 segs = skb_shinfo(skb)->gso_segs;
		ip_select_ident_segs(iph, rt, sk, segs ? segs : 1);
	}
	skb->priority = sk->priority;
	skb->mark = sk->mark;
	return ip_local_out(skb);

no_route:
	ip_stats_add(sock_net(sk), IP_MIB_OUTNOROUTES, 1);
	kfree_skb(skb);
	return -EHOSTUNREACH;
}

int ip_build_and_send_pkt(struct skbuff *skb, struct sock *sk, __be32, __be32 daddr, struct ip_option_set *opt)
{
	struct ipv4_sock *inet = inet_sk(sk);
	struct ip_dst *rt = skb_ip_dst(skb);
	unsigned int optlen = opt ? opt->optlen : 0;

	struct iphdr *iph = (struct iphdr *)skb_push(skb, sizeof(struct iphdr) + optlen);
	skb_reset_network_header(skb);
	ip_header_start(iph, inet->tos);
	iph->frag_off = ip_dont_fragment(sk, rt) ? cpu_to_be16(IP_DF) : 0;
	iph->ttl = (u8)ip_select_ttl(inet, rt);
	iph->daddr = rt->rt_dst;
	iph->saddr = rt->rt_src;
	iph->protocol = (u8)sk->protocol;
	if (optlen) {
		iph->ihl += optlen >> 2;
		ip_options_write(skb, opt, daddr, rt, 0);
	}
	ip_select_ident_segs(iph, rt, sk, 1);
	skb->priority = sk->priority;
	skb->mark = sk->mark;
	return ip_local_out(skb);
}

int ip_generic_getfrag(void *from, char *to, int offset, int len, int odd, struct skbuff *skb)
{
	struct msghdr *msg = (struct msghdr *)from;
	if (skb->ip_summed == CHECKSUM_PARTIAL)
		return memcpy_fromiovecend((unsigned char *)to, msg, offset, len) < 0 ? -EFAULT : 0;
	__wsum csum = 0;
	if (csum_partial_copy_fromiovecend((unsigned char *)to, msg, offset, (unsigned int)len, &csum) < 0)
		return -EFAULT;
	skb->csum = csum_block_add(skb->csum, csum, odd);
	return 0;
}

// UDP on a device that cuts datagrams itself: one large packet whose data
// lies in page fragments.
static int ip_append_offloaded(struct sock *sk,
			       int getfrag(void *from, char *to, int offset, int len, int odd, struct skbuff *skb),
			       void *from, int length, unsigned int hh_len, int fragheaderlen, int transhdrlen, int mtu,
			       unsigned int flags)
{
	struct skbuff *skb = skb_peek_tail(&sk->write_queue);
	if (!skb) {
		int err;
		skb = sock_alloc_send_skb(sk, hh_len + fragheaderlen + transhdrlen + 20, flags & MSG_DONTWAIT, &err);
		if (!skb)
			return err;
		skb_reserve(skb, (int)hh_len);
		skb_put(skb, fragheaderlen + transhdrlen);
		skb_reset_network_header(skb);
		skb->transport_header = skb->network_header + fragheaderlen;
		skb->ip_summed = CHECKSUM_PARTIAL;
		skb->csum = 0;
		sk->sndmsg_off = 0;
		skb_shinfo(skb)->gso_size = (u16)(mtu - fragheaderlen);
		skb_shinfo(skb)->gso_type = SKB_GSO_UDP;
		__skb_queue_tail(&sk->write_queue, skb);
	}
	return skb_append_datato_frags(sk, skb, getfrag, from, length - transhdrlen);
}

// Copies into the tail packet's page fragments (scatter-gather devices).
static int ip_append_to_page(struct sock *sk, struct skbuff *skb,
			     int getfrag(void *from, char *to, int offset, int len, int odd, struct skbuff *skb),
			     void *from, int offset, int *copyp)
{
	struct skb_shared_info *shinfo = skb_shinfo(skb);
	int i = shinfo->nr_frags;
	struct skb_frag *frag = i ? &shinfo->frags[i - 1] : nullptr;
	struct page *page = sk->sndmsg_page;
	unsigned int off = sk->sndmsg_off;
	int copy = *copyp;

	if (page && off < PAGE_SIZE) {
		if ((unsigned int)copy >= PAGE_SIZE - off)
			copy = (int)(PAGE_SIZE - off);
		if (!frag || page != frag->page) {
			if (i == MAX_SKB_FRAGS)
				return -EMSGSIZE;
			get_page(page);
			frag = &shinfo->frags[i];
			frag->page = page;
			frag->page_offset = off;
			frag->size = 0;
			shinfo->nr_frags = (u16)(i + 1);
		}
	} else if (i < MAX_SKB_FRAGS) {
		if ((unsigned int)copy > PAGE_SIZE)
			copy = (int)PAGE_SIZE;
		page = alloc_page(sk->allocation);
		if (!page)
			return -ENOMEM;
		// The fragment holds the page; the socket only remembers it
		// while this datagram is collected.
		sk->sndmsg_page = page;
		sk->sndmsg_off = 0;
		frag = &shinfo->frags[i];
		frag->page = page;
		frag->page_offset = 0;
		frag->size = 0;
		shinfo->nr_frags = (u16)(i + 1);
	} else {
		return -EMSGSIZE;
	}
	if (getfrag(from, (char *)page_address(frag->page) + frag->page_offset + frag->size, offset, copy,
		    (int)skb->len, skb) < 0)
		return -EFAULT;
	sk->sndmsg_off += copy;
	frag->size += copy;
	skb->len += copy;
	skb->data_len += copy;
	skb->truesize += copy;
	atomic_add(copy, &sk->wmem_alloc);
	*copyp = copy;
	return 0;
}

int ip_append_datagram(struct sock *sk,
		       int getfrag(void *from, char *to, int offset, int len, int odd, struct skbuff *skb), void *from,
		       int length, int transhdrlen, struct ipcm_cookie *ipc, struct ip_dst **rtp, unsigned int flags)
{
	struct ipv4_sock *inet = inet_sk(sk);
	struct ip_option_set *opt = nullptr;
	struct ip_dst *rt;
	struct skbuff *skb;
	int exthdrlen, mtu, err = 0, offset = 0;
	int csummode = CHECKSUM_NONE;

	if (flags & MSG_PROBE)
		return 0;

	if (skb_queue_empty(&sk->write_queue)) {
		opt = ipc->opt;
		if (opt) {
			if (!inet->cork.opt) {
				inet->cork.opt = (struct ip_option_set *)kmalloc(sizeof(struct ip_option_set) + MAX_IPOPTLEN,
										 sk->allocation);
				if (!inet->cork.opt)
					return -ENOBUFS;
			}
			memcpy(inet->cork.opt, opt, sizeof(struct ip_option_set) + opt->optlen);
			inet->cork.flags |= IPCORK_OPT;
			inet->cork.addr = ipc->addr;
		}
		rt = *rtp;
		if (!rt)
			return -EFAULT;
		*rtp = nullptr;
		mtu = (int)(inet->pmtudisc == IP_PMTUDISC_PROBE ? rt->dst.dev->mtu : ip_route_mtu(rt));
		inet->cork.fragsize = (unsigned int)mtu;
		inet->cork.dst = &rt->dst;
		inet->cork.length = 0;
		sk->sndmsg_page = nullptr;
		sk->sndmsg_off = 0;
		exthdrlen = rt->dst.header_len;
		length += exthdrlen;
		transhdrlen += exthdrlen;
	} else {
		rt = (struct ip_dst *)inet->cork.dst;
		if (inet->cork.flags & IPCORK_OPT)
			opt = inet->cork.opt;
		transhdrlen = 0;
		exthdrlen = 0;
		mtu = (int)inet->cork.fragsize;
	}
	struct net_device *dev = rt->dst.dev;
	unsigned int hh_len = ip_link_reserve(dev);
	int fragheaderlen = (int)sizeof(struct iphdr) + (opt ? opt->optlen : 0);
	int maxfraglen = ((mtu - fragheaderlen) & ~7) + fragheaderlen;

	if (inet->cork.length + length > 0xffff - fragheaderlen) {
		ip_queue_local_error(sk, EMSGSIZE, rt->rt_dst, inet->dport, (u32)mtu);
		return -EMSGSIZE;
	}

	// The device sums a single packet that carries the transport header.
	if (transhdrlen && length + fragheaderlen <= mtu && (dev->features & NETIF_F_V4_CSUM) && !exthdrlen)
		csummode = CHECKSUM_PARTIAL;

	inet->cork.length += length;
	if ((length > mtu || !skb_queue_empty(&sk->write_queue)) && sk->protocol == IPPROTO_UDP &&
	    (dev->features & NETIF_F_UFO)) {
		err = ip_append_offloaded(sk, getfrag, from, length, hh_len, fragheaderlen, transhdrlen, mtu, flags);
		if (err)
			goto error;
		return 0;
	}

	skb = skb_peek_tail(&sk->write_queue);
	while (length > 0) {
		int copy = skb ? mtu - (int)skb->len : 0;
		if (skb && copy < length)
			copy = maxfraglen - (int)skb->len;
		if (copy <= 0) {
			struct skbuff *prev = skb;
			int fraggap = prev ? (int)prev->len - maxfraglen : 0;
			int datalen = length + fraggap;
			if (datalen > mtu - fragheaderlen)
				datalen = maxfraglen - fragheaderlen;
			int fraglen = datalen + fragheaderlen;
			int alloclen = (flags & MSG_MORE) && !(dev->features & NETIF_F_SG) ? mtu : fraglen;
			if (datalen == length + fraggap)
				alloclen += rt->dst.trailer_len;

			if (transhdrlen) {
				skb = sock_alloc_send_skb(sk, alloclen + hh_len + 15, flags & MSG_DONTWAIT, &err);
			} else {
				skb = nullptr;
				if (atomic_read(&sk->wmem_alloc) <= 2 * sk->sndbuf)
					skb = sock_wmalloc(sk, alloclen + hh_len + 15, 1, sk->allocation);
				if (!skb)
					err = -ENOBUFS;
			}
			if (!skb)
				goto error;

			skb->ip_summed = csummode;
			skb->csum = 0;
			skb_reserve(skb, (int)hh_len);
			char *data = (char *)skb_put(skb, fraglen);
			skb->network_header = skb->data + exthdrlen;
			skb->transport_header = skb->network_header + fragheaderlen;
			data += fragheaderlen;

			// The bytes of the previous packet past an 8-byte boundary
			// move here: only the last fragment may end unaligned.
			if (fraggap > 0) {
				skb->csum = skb_copy_and_csum_bits(prev, maxfraglen, (u8 *)data + transhdrlen, fraggap, 0);
				prev->csum = csum_sub(prev->csum, skb->csum);
				data += fraggap;
				pskb_trim(prev, maxfraglen);
			}

			copy = datalen - transhdrlen - (fraggap > 0 ? fraggap : 0);
			if (copy > 0 && getfrag(from, data + transhdrlen, offset, copy, fraggap, skb) < 0) {
				err = -EFAULT;
				kfree_skb(skb);
				goto error;
			}
			offset += copy;
			length -= datalen - (fraggap > 0 ? fraggap : 0);
			transhdrlen = 0;
			exthdrlen = 0;
			csummode = CHECKSUM_NONE;
			__skb_queue_tail(&sk->write_queue, skb);
			continue;
		}

		if (copy > length)
			copy = length;
		if (!(dev->features & NETIF_F_SG)) {
			unsigned int off = skb->len;
			if (getfrag(from, (char *)skb_put(skb, copy), offset, copy, (int)off, skb) < 0) {
				__skb_trim(skb, off);
				err = -EFAULT;
				goto error;
			}
		} else {
			err = ip_append_to_page(sk, skb, getfrag, from, offset, &copy);
			if (err)
				goto error;
		}
		offset += copy;
		length -= copy;
	}
	return 0;

error:
	// What is queued stays counted; the rest of this call goes.
	inet->cork.length -= length;
	ip_stats_add(sock_net(sk), IP_MIB_OUTDISCARDS, 1);
	return err;
}

ssize_t ip_append_datagram_page(struct sock *sk, struct page *page, int offset, size_t size, int flags)
{
	struct ipv4_sock *inet = inet_sk(sk);

	if (inet->hdrincl)
		return -EPERM;
	if (flags & MSG_PROBE)
		return 0;
	if (skb_queue_empty(&sk->write_queue))
		return -EINVAL;

	struct ip_dst *rt = (struct ip_dst *)inet->cork.dst;
	struct ip_option_set *opt = inet->cork.flags & IPCORK_OPT ? inet->cork.opt : nullptr;
	struct net_device *dev = rt->dst.dev;
	if (!(dev->features & NETIF_F_SG))
		return -EOPNOTSUPP;

	unsigned int hh_len = ip_link_reserve(dev);
	int mtu = (int)inet->cork.fragsize;
	int fragheaderlen = (int)sizeof(struct iphdr) + (opt ? opt->optlen : 0);
	int maxfraglen = ((mtu - fragheaderlen) & ~7) + fragheaderlen;

	if (inet->cork.length + (int)size > 0xffff - fragheaderlen) {
		ip_queue_local_error(sk, EMSGSIZE, rt->rt_dst, inet->dport, (u32)mtu);
		return -EMSGSIZE;
	}

	struct skbuff *skb = skb_peek_tail(&sk->write_queue);
	if (!skb)
		return -EINVAL;

	inet->cork.length += (int)size;
	if ((size + skb->len > (size_t)mtu) && sk->protocol == IPPROTO_UDP && (dev->features & NETIF_F_UFO)) {
		skb_shinfo(skb)->gso_size = (u16)(mtu - fragheaderlen);
		skb_shinfo(skb)->gso_type = SKB_GSO_UDP;
	}

	int err;
	while (size > 0) {
		int len;
		if (skb_shinfo(skb)->gso_size) {
			len = (int)size;
		} else {
			len = mtu - (int)skb->len;
			if (len < (int)size)
				len = maxfraglen - (int)skb->len;
		}
		if (len <= 0) {
			struct skbuff *prev = skb;
			int fraggap = (int)prev->len - maxfraglen;
			int alloclen = fragheaderlen + hh_len + fraggap + 15;
			skb = sock_wmalloc(sk, alloclen, 1, sk->allocation);
			if (!skb) {
				err = -ENOBUFS;
				goto error;
			}
			skb->ip_summed = CHECKSUM_NONE;
			skb->csum = 0;
			skb_reserve(skb, (int)hh_len);
			skb_put(skb, fragheaderlen + fraggap);
			skb_reset_network_header(skb);
			skb->transport_header = skb->network_header + fragheaderlen;
			if (fraggap > 0) {
				skb->csum = skb_copy_and_csum_bits(prev, maxfraglen, skb_transport_header(skb), fraggap, 0);
				prev->csum = csum_sub(prev->csum, skb->csum);
				pskb_trim(prev, maxfraglen);
			}
			__skb_queue_tail(&sk->write_queue, skb);
			continue;
		}

		if ((size_t)len > size)
			len = (int)size;
		struct skb_shared_info *shinfo = skb_shinfo(skb);
		int i = shinfo->nr_frags;
		struct skb_frag *last = i ? &shinfo->frags[i - 1] : nullptr;
		if (last && last->page == page && last->page_offset + last->size == (u32)offset) {
			last->size += len;
		} else if (i < MAX_SKB_FRAGS) {
			get_page(page);
			shinfo->frags[i].page = page;
			shinfo->frags[i].page_offset = (u32)offset;
			shinfo->frags[i].size = (u32)len;
			shinfo->nr_frags = (u16)(i + 1);
		} else {
			err = -EMSGSIZE;
			goto error;
		}
		if (skb->ip_summed == CHECKSUM_NONE) {
			__wsum csum = csum_partial((char *)page_address(page) + offset, len, 0);
			skb->csum = csum_block_add(skb->csum, csum, (int)skb->len);
		}
		skb->len += len;
		skb->data_len += len;
		skb->truesize += len;
		atomic_add(len, &sk->wmem_alloc);
		offset += len;
		size -= len;
	}
	return 0;

error:
	inet->cork.length -= (int)size;
	ip_stats_add(sock_net(sk), IP_MIB_OUTDISCARDS, 1);
	return err;
}

static void ip_cork_release(struct ipv4_sock *inet)
{
	inet->cork.flags &= ~IPCORK_OPT;
	kfree(inet->cork.opt);
	inet->cork.opt = nullptr;
	if (inet->cork.dst) {
		dst_release(inet->cork.dst);
		inet->cork.dst = nullptr;
	}
}

int ip_push_datagram(struct sock *sk)
{
	struct ipv4_sock *inet = inet_sk(sk);
	struct net_namespace *net = sock_net(sk);
	struct ip_option_set *opt = nullptr;
	struct ip_dst *rt = (struct ip_dst *)inet->cork.dst;
	struct skbuff *skb, *tmp;
	int err = 0;

	skb = __skb_dequeue(&sk->write_queue);
	if (!skb)
		goto out;
	{
		// The followers become the first one's fragment list.
		struct skbuff **tail = &skb_shinfo(skb)->frag_list;
		if (skb->data < skb_network_header(skb))
			__skb_pull(skb, skb_network_offset(skb));
		while ((tmp = __skb_dequeue(&sk->write_queue)) != nullptr) {
			__skb_pull(tmp, (unsigned int)(tmp->transport_header - tmp->network_header));
			*tail = tmp;
			tail = &tmp->next;
			skb->len += tmp->len;
			skb->data_len += tmp->len;
			skb->truesize += tmp->truesize;
			tmp->destructor = nullptr;
			tmp->sk = nullptr;
		}

		// Local fragmentation is ours to decide unless discovery is forced.
		if (inet->pmtudisc < IP_PMTUDISC_DO)
			skb->local_df = 1;
		if (inet->cork.flags & IPCORK_OPT)
			opt = inet->cork.opt;

		int ttl = rt->rt_type == ROUTE_MULTICAST ? inet->mc_ttl : ip_select_ttl(inet, rt);
		struct iphdr *iph = (struct iphdr *)skb->data;
		iph->version = 4;
		iph->ihl = 5;
		if (opt) {
			iph->ihl += opt->optlen >> 2;
			ip_options_write(skb, opt, inet->cork.addr, rt, 0);
		}
		iph->tos = inet->tos;
		iph->frag_off = 0;
		if (inet->pmtudisc >= IP_PMTUDISC_DO ||
		    (skb->len <= ip_route_mtu(rt) && ip_dont_fragment(sk, rt)))
			iph->frag_off = cpu_to_be16(IP_DF);
		ip_select_ident_segs(iph, rt, sk, 1);
		iph->ttl = (u8)ttl;
		iph->protocol = (u8)sk->protocol;
		iph->saddr = rt->rt_src;
		iph->daddr = rt->rt_dst;

		skb->priority = sk->priority;
		skb->mark = sk->mark;
		// The route now belongs to the packet.
		inet->cork.dst = nullptr;
		skb->dst = &rt->dst;

		if (iph->protocol == IPPROTO_ICMP)
			icmp_count_out(net, ((struct icmphdr *)skb_transport_header(skb))->type);

		err = ip_local_out(skb);
		if (err > 0)
			err = err == NET_XMIT_CN ? 0 : -ENOBUFS;
		if (err)
			ip_stats_add(net, IP_MIB_OUTDISCARDS, 1);
	}
out:
	ip_cork_release(inet);
	return err;
}

void ip_flush_datagram(struct sock *sk)
{
	struct skbuff *skb;
	while ((skb = __skb_dequeue_tail(&sk->write_queue)) != nullptr)
		kfree_skb(skb);
	ip_cork_release(inet_sk(sk));
}

// Copies kernel reply data, summing it into the packet.
static int ip_reply_glue_bits(void *from, char *to, int offset, int len, int odd, struct skbuff *skb)
{
	__wsum csum = csum_partial_copy_generic((char *)from + offset, to, len, 0, nullptr, nullptr);
	skb->csum = csum_block_add(skb->csum, csum, odd);
	return 0;
}

void ip_reply_send(struct sock *sk, struct skbuff *skb, struct ip_reply_arg *arg, unsigned int len)
{
	struct ipv4_sock *inet = inet_sk(sk);
	struct ip_dst *rt = skb_ip_dst(skb);
	struct {
		struct ip_option_set opt;
		unsigned char data[MAX_IPOPTLEN];
	} replyopts;
	struct ipcm_cookie ipc;

	if (ip_options_reply(&replyopts.opt, skb))
		return;

	__be32 daddr = rt->rt_src;
	ipc.addr = daddr;
	ipc.opt = nullptr;
	ipc.oif = 0;
	if (replyopts.opt.optlen) {
		ipc.opt = &replyopts.opt;
		if (ipc.opt->srr)
			daddr = replyopts.opt.faddr;
	}

	struct flow_key fl = {};
	fl.oif = arg->bound_dev_if;
	fl.nl.ip4.daddr = daddr;
	fl.nl.ip4.saddr = rt->rt_spec_dst;
	fl.nl.ip4.tos = (u8)IPTOS_TOS(ip_hdr(skb)->tos);
	fl.uli.ports.sport = ((__be16 *)skb_transport_header(skb))[1];
	fl.uli.ports.dport = ((__be16 *)skb_transport_header(skb))[0];
	fl.proto = (u8)sk->protocol;
	fl.flags = arg->flags & IP_REPLY_ARG_NOSRCCHECK ? FLOWI_FLAG_ANYSRC : 0;
	struct ip_dst *out;
	if (ip_route_output_key(sock_net(sk), &out, &fl))
		return;

	bh_lock_sock(sk);
	inet->tos = ip_hdr(skb)->tos;
	sk->priority = skb->priority;
	sk->protocol = ip_hdr(skb)->protocol;
	sk->bound_dev_if = arg->bound_dev_if;
	ip_append_datagram(sk, ip_reply_glue_bits, arg->iov->iov_base, (int)len, 0, &ipc, &out, MSG_DONTWAIT);
	struct skbuff *nskb = skb_peek(&sk->write_queue);
	if (nskb) {
		if (arg->csumoffset >= 0)
			*((__sum16 *)skb_transport_header(nskb) + arg->csumoffset) =
				csum_fold(csum_add(nskb->csum, arg->csum));
		nskb->ip_summed = CHECKSUM_NONE;
		ip_push_datagram(sk);
	}
	bh_unlock_sock(sk);
	ip_rt_put(out);
}
