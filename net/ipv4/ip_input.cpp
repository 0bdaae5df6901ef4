// net/ipv4/ip_input.cpp: IPv4 receive. Header checks, the pre-routing hooks,
// route and options, then the route's input: local delivery to the layer-4
// handlers (here), forwarding or the error input. Runs in the receive
// softirq; the packet is ours from entry until it is handed on or freed.
#include <net/ip.h>
#include <net/protocol.h>
#include <net/route.h>
#include <net/dst.h>
#include <net/icmp.h>
#include <net/raw.h>
#include <net/xfrm.h>
#include <net/snmp.h>
#include <net/sock.h>
#include <net/dualstack.h>
#include <net/net_namespace.h>
#include <orvane/inetdevice.h>
#include <orvane/netdevice.h>
#include <orvane/netfilter.h>
#include <orvane/skbuff.h>
#include <orvane/rcupdate.h>
#include <orvane/printk.h>
#include <orvane/net.h>
#include <orvane/string.h>
#include <orvane/abi/if_ether.h>
#include <orvane/abi/icmp.h>
#include <orvane/abi/rtnetlink.h>
#include <asm/checksum.h>

struct ip_ra_entry *ip_ra_chain;
DEFINE_RWLOCK(ip_ra_lock);

// Drops the packet's connection-tracking reference once the policy passed.
static void ip_drop_conntrack(struct skbuff *skb)
{
	if (skb->nfct) {
		nf_conntrack_put(skb->nfct);
		skb->nfct = nullptr;
	}
}

int ip_router_alert_deliver(struct skbuff *skb)
{
	u8 protocol = ip_hdr(skb)->protocol;
	struct net_device *dev = skb->dev;
	struct sock *last = nullptr;

	read_lock(&ip_ra_lock);
	for (struct ip_ra_entry *ra = ip_ra_chain; ra; ra = ra->next) {
		struct sock *sk = ra->sk;
		if (!sk || sk->protocol != protocol || (sk->bound_dev_if && sk->bound_dev_if != dev->ifindex) ||
		    !net_eq(sock_net(sk), dev_net(dev)))
			continue;
		if (ip_is_fragment(ip_hdr(skb))) {
			if (ip_defrag(skb, IP_DEFRAG_CALL_RA_CHAIN)) {
				read_unlock(&ip_ra_lock);
				return 1;
			}
		}
		if (last) {
			struct skbuff *skb2 = skb_clone(skb, GFP_ATOMIC);
			if (skb2)
				raw_receive(last, skb2);
		}
		last = sk;
	}
	if (last) {
		raw_receive(last, skb);
		read_unlock(&ip_ra_lock);
		return 1;
	}
	read_unlock(&ip_ra_lock);
	return 0;
}

int ip_local_deliver_finish(struct skbuff *skb)
{
	struct net_namespace *net = dev_net(skb->dev);

	__skb_pull(skb, ip_hdrlen(skb));
	skb_reset_transport_header(skb);

	rcu_read_lock();
	int protocol = ip_hdr(skb)->protocol;
	for (;;) {
		int raw = raw_deliver_local(skb, protocol);
		const struct inet_protocol_entry *ipprot = rcu_dereference(inet_protocol_table[protocol]);
		if (!ipprot) {
			if (raw) {
				IP_INC_STATS_BH(net, IP_MIB_INDELIVERS);
			} else if (inet_dualstack_handler(DUALSTACK_PROTO_OTHER, skb) == 0) {
				IP_INC_STATS_BH(net, IP_MIB_INDELIVERS);
			} else if (xfrm4_policy_check(nullptr, XFRM_DIR_IN, skb)) {
				IP_INC_STATS_BH(net, IP_MIB_INUNKNOWNPROTOS);
				icmp_send(skb, ICMP_DEST_UNREACH, ICMP_PROT_UNREACH, 0);
			}
			kfree_skb(skb);
			break;
		}
		if (!net_eq(net, &init_net) && !(ipprot->flags & INET_PROTO_NETNS_OK)) {
			if (net_ratelimit())
				printk("%s: proto %d isn't netns-ready\n", "ip_local_deliver_finish", protocol);
			kfree_skb(skb);
			break;
		}
		if (!(ipprot->flags & INET_PROTO_NOPOLICY)) {
			if (!xfrm4_policy_check(nullptr, XFRM_DIR_IN, skb)) {
				kfree_skb(skb);
				break;
			}
			ip_drop_conntrack(skb);
		}
		int ret = ipprot->handler(skb);
		if (ret < 0) {
			protocol = -ret;
			continue;
		}
		IP_INC_STATS_BH(net, IP_MIB_INDELIVERS);
		break;
	}
	rcu_read_unlock();
	return 0;
}

int ip_local_input(struct skbuff *skb)
{
	if (ip_is_fragment(ip_hdr(skb))) {
		if (ip_defrag(skb, IP_DEFRAG_LOCAL_DELIVER))
			return 0;
	}
	return NF_HOOK(NFPROTO_IPV4, NF_INET_LOCAL_IN, skb, skb->dev, nullptr, ip_local_deliver_finish);
}

int ip_divert_unroutable(struct skbuff *skb)
{
	if (inet_dualstack_handler(DUALSTACK_PROTO_OTHER, skb) == 0)
		IP_INC_STATS_BH(dev_net(skb->dev), IP_MIB_INDELIVERS);
	kfree_skb(skb);
	return 0;
}

// Options of a received header (IHL above 5): parsed into the control
// block; source routes only where the device accepts them.
static bool ip_receive_options(struct skbuff *skb)
{
	struct net_device *dev = skb->dev;

	if (skb_cloned(skb) && pskb_expand_head(skb, 0, 0, GFP_ATOMIC)) {
		IP_INC_STATS_BH(dev_net(dev), IP_MIB_INDISCARDS);
		return false;
	}
	struct iphdr *iph = ip_hdr(skb);
	struct ip_option_set *opt = &IPCB(skb)->opt;
	opt->optlen = (u8)(iph->ihl * 4 - sizeof(struct iphdr));
	if (ip_options_parse(dev_net(dev), opt, skb)) {
		IP_INC_STATS_BH(dev_net(dev), IP_MIB_INHDRERRORS);
		return false;
	}
	if (!opt->srr)
		return true;
	struct in_device *in_dev = __in_dev_get_rcu(dev);
	if (in_dev && !IN_DEV_SOURCE_ROUTE(in_dev)) {
		if (IN_DEV_LOG_MARTIANS(in_dev) && net_ratelimit())
			printk("<6>source route option %pI4 -> %pI4\n", &iph->saddr, &iph->daddr);
		return false;
	}
	return ip_options_source_route_input(skb) == 0;
}

int ip_receive_finish(struct skbuff *skb)
{
	const struct iphdr *iph = ip_hdr(skb);
	struct net_device *dev = skb->dev;

	if (!skb->dst) {
		int err = ip_route_input(skb, iph->daddr, iph->saddr, iph->tos, dev);
		if (err) {
			if (dev->divert_unroutable) {
				if (err == -EHOSTUNREACH || err == -ENETUNREACH) {
					if (!nf_hooks_empty(NFPROTO_IPV4, NF_INET_LOCAL_IN))
						return NF_HOOK(NFPROTO_IPV4, NF_INET_LOCAL_IN, skb, dev, nullptr,
							       ip_divert_unroutable);
					return ip_divert_unroutable(skb);
				}
			} else if (err == -EHOSTUNREACH) {
				IP_INC_STATS_BH(dev_net(dev), IP_MIB_INADDRERRORS);
			} else if (err == -ENETUNREACH) {
				IP_INC_STATS_BH(dev_net(dev), IP_MIB_INNOROUTES);
			}
			kfree_skb(skb);
			return 1;
		}
	}

	if (iph->ihl > 5 && !ip_receive_options(skb)) {
		kfree_skb(skb);
		return 1;
	}

	struct ip_dst *rt = skb_ip_dst(skb);
	if (rt->rt_type == ROUTE_MULTICAST) {
		IP_INC_STATS_BH(dev_net(rt->dst.dev), IP_MIB_INMCASTPKTS);
		IP_ADD_STATS_BH(dev_net(rt->dst.dev), IP_MIB_INMCASTOCTETS, skb->len);
	} else if (rt->rt_type == ROUTE_BROADCAST) {
		IP_INC_STATS_BH(dev_net(rt->dst.dev), IP_MIB_INBCASTPKTS);
		IP_ADD_STATS_BH(dev_net(rt->dst.dev), IP_MIB_INBCASTOCTETS, skb->len);
	}
	return rt->dst.input(skb);
}

int ip_receive(struct skbuff *skb, struct net_device *dev, struct packet_handler *, struct net_device *)
{
	if (skb->pkt_type == PACKET_OTHERHOST) {
		kfree_skb(skb);
		return 1;
	}
	struct net_namespace *net = dev_net(dev);
	IP_INC_STATS_BH(net, IP_MIB_INRECEIVES);
	IP_ADD_STATS_BH(net, IP_MIB_INOCTETS, skb->len);

	if (skb_shared(skb)) {
		struct skbuff *nskb = skb_clone(skb, GFP_ATOMIC);
		kfree_skb(skb);
		if (!nskb) {
			IP_INC_STATS_BH(net, IP_MIB_INDISCARDS);
			return 1;
		}
		skb = nskb;
	}

	const struct iphdr *iph;
	u32 len;
	if (!pskb_may_pull(skb, sizeof(struct iphdr)))
		goto hdr_error;
	iph = ip_hdr(skb);
	if (iph->ihl < 5 || iph->version != 4)
		goto hdr_error;
	if (!pskb_may_pull(skb, iph->ihl * 4u))
		goto hdr_error;
	iph = ip_hdr(skb);
	if (ip_fast_csum(iph, iph->ihl))
		goto hdr_error;
	len = be16_to_cpu(iph->tot_len);
	if (skb->len < len) {
		IP_INC_STATS_BH(net, IP_MIB_INTRUNCATEDPKTS);
		goto drop;
	}
	if (len < iph->ihl * 4u)
		goto hdr_error;
	// The link layer may have padded the frame.
	if (skb->len > len) {
		if (skb->ip_summed == CHECKSUM_COMPLETE)
			skb->ip_summed = CHECKSUM_NONE;
		if (pskb_trim(skb, len)) {
			IP_INC_STATS_BH(net, IP_MIB_INDISCARDS);
			goto drop;
		}
	}

	memset(IPCB(skb), 0, sizeof(struct inet_skb_parm));
	skb_orphan(skb);
	return NF_HOOK(NFPROTO_IPV4, NF_INET_PRE_ROUTING, skb, dev, nullptr, ip_receive_finish);

hdr_error:
	IP_INC_STATS_BH(net, IP_MIB_INHDRERRORS);
drop:
	kfree_skb(skb);
	return 1;
}
