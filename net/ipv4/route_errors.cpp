// What route-cache entries learn from ICMP and say back with it: accepted
// redirects, path MTUs lowered for a while, paced redirects for forwarded
// packets and paced unreachables for routes that lead nowhere.
#include "route_internal.h"
#include <net/route.h>
#include <net/ip.h>
#include <net/ip_fib.h>
#include <net/icmp.h>
#include <net/arp.h>
#include <net/dst.h>
#include <net/neighbour.h>
#include <net/inetpeer.h>
#include <net/snmp.h>
#include <orvane/inetdevice.h>
#include <orvane/netdevice.h>
#include <orvane/skbuff.h>
#include <orvane/net.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/jiffies.h>
#include <orvane/byteorder.h>
#include <orvane/rcupdate.h>
#include <orvane/abi/rtnetlink.h>
#include <orvane/abi/icmp.h>

static bool route_mtu_locked(const struct dst *dst) { return dst_metric(dst, RTAX_LOCK) & (1U << RTAX_MTU); }

// Expires after timeout ticks, unless it already expires sooner.
static void route_set_expires(struct dst *dst, int timeout)
{
	unsigned long expires = jiffies + timeout;
	if (expires == 0)
		expires = 1;
	if (dst->expires == 0 || time_before(expires, dst->expires))
		dst->expires = expires;
}

// Stores a learned path MTU, no lower than min_pmtu (which then sticks).
static unsigned short route_learn_mtu(struct dst *dst, unsigned short mtu)
{
	if (mtu < ip_rt_min_pmtu) {
		mtu = ip_rt_min_pmtu;
		dst->metrics[RTAX_LOCK - 1] |= 1U << RTAX_MTU;
	}
	dst->metrics[RTAX_MTU - 1] = mtu;
	route_set_expires(dst, ip_rt_mtu_expires);
	return mtu;
}

void ip_route_update_pmtu(struct dst *dst, u32 mtu)
{
	if (dst_metric(dst, RTAX_MTU) > mtu && mtu >= IPV4_MIN_MTU && !route_mtu_locked(dst)) {
		route_learn_mtu(dst, (unsigned short)mtu);
		call_netevent_notifiers(NETEVENT_PMTU_UPDATE, dst);
	}
}

// The common link MTUs, largest first.
static constexpr unsigned short mtu_plateau[] = { 32000, 17914, 8166, 4352, 2002, 1492, 576, 296, 216, 128 };

static unsigned short route_guess_mtu(unsigned short old_mtu)
{
	for (unsigned short p : mtu_plateau)
		if (old_mtu > p)
			return p;
	return IPV4_MIN_MTU;
}

unsigned short ip_route_frag_needed(struct net_namespace *net, const struct iphdr *iph, unsigned short new_mtu,
				    struct net_device *dev)
{
	unsigned short quoted_len = be16_to_cpu(iph->tot_len);
	unsigned short hdr_len = (unsigned short)(iph->ihl << 2);
	unsigned short est_mtu = 0;
	__be32 skeys[2] = { iph->saddr, 0 };
	int ikeys[2] = { dev->ifindex, 0 };

	if (ipv4_config.no_pmtu_disc)
		return 0;

	for (int k = 0; k < 2; k++) {
		for (int i = 0; i < 2; i++) {
			unsigned int hash = route_hash(iph->daddr, skeys[i], ikeys[k], rt_genid(net));
			rcu_read_lock();
			for (struct ip_dst *rth = rcu_dereference(route_hash_table[hash].chain); rth;
			     rth = (struct ip_dst *)rcu_dereference(rth->dst.next)) {
				if (rth->fl.nl.ip4.daddr != iph->daddr || rth->fl.nl.ip4.saddr != skeys[i] ||
				    rth->rt_dst != iph->daddr || rth->rt_src != iph->saddr || rth->fl.oif != ikeys[k] ||
				    rth->fl.iif != 0 || route_mtu_locked(&rth->dst) || dev_net(rth->dst.dev) != net ||
				    rt_is_expired(rth))
					continue;

				unsigned short entry_mtu = (unsigned short)dst_metric(&rth->dst, RTAX_MTU);
				unsigned short mtu = new_mtu;
				if (new_mtu < IPV4_MIN_MTU || new_mtu >= quoted_len) {
					// An old router that sends no MTU quotes the header it
					// failed on: what it could not pass is the payload.
					unsigned short len = quoted_len;
					if (mtu == 0 && len >= entry_mtu && len >= IPV4_MIN_MTU + hdr_len)
						len -= hdr_len;
					mtu = route_guess_mtu(len);
				}
				if (mtu <= entry_mtu) {
					if (mtu < entry_mtu) {
						if (rth->dst.neighbour)
							rth->dst.neighbour->confirmed = jiffies;
						mtu = route_learn_mtu(&rth->dst, mtu);
					}
					est_mtu = mtu;
				}
			}
			rcu_read_unlock();
		}
	}
	return est_mtu ? est_mtu : new_mtu;
}

static void ip_route_redirect_rejected(struct in_device *in_dev, struct net_device *dev, __be32 old_gw,
				       __be32 daddr, __be32 new_gw, __be32 saddr)
{
	if (IN_DEV_LOG_MARTIANS(in_dev) && net_ratelimit())
		printk("<6>Redirect from %pI4 on %s about %pI4 ignored.\n  Advised path = %pI4 -> %pI4\n", &old_gw,
		       dev->name, &new_gw, &saddr, &daddr);
}

// A copy of rth through new_gw, with its own references.
static struct ip_dst *ip_route_redirected_copy(struct net_namespace *net, struct ip_dst *rth, __be32 new_gw)
{
	auto *rt = static_cast<struct ip_dst *>(dst_alloc(&ipv4_route_methods));
	if (!rt)
		return nullptr;
	*rt = *rth;
	rt->dst.rcu = {};
	rt->dst.child = nullptr;
	rt->dst.next = nullptr;
	rt->dst.path = &rt->dst;
	rt->dst.neighbour = nullptr;
	rt->dst.hh = nullptr;
	rt->dst.xfrm = nullptr;
	atomic_set(&rt->dst.__refcnt, 1);
	rt->dst.__use = 1;
	rt->dst.lastuse = jiffies;
	rt->dst.obsolete = -1;
	if (rt->dst.dev)
		dev_hold(rt->dst.dev);
	if (rt->idev)
		in_dev_hold(rt->idev);
	if (rt->peer)
		atomic_inc(&rt->peer->refcnt);
	rt->rt_genid = rt_genid(net);
	rt->rt_flags |= RTCF_REDIRECTED;
	rt->rt_gateway = new_gw;
	return rt;
}

// Gives up an entry that never reached the table.
static void ip_route_drop(struct ip_dst *rt)
{
	ip_rt_put(rt);
	__dst_free(&rt->dst);
}

void ip_route_redirect(__be32 old_gw, __be32 daddr, __be32 new_gw, __be32 saddr, struct net_device *dev)
{
	__be32 skeys[2] = { saddr, 0 };
	int ikeys[2] = { dev->ifindex, 0 };
	struct net_namespace *net = dev_net(dev);
	struct in_device *in_dev = in_dev_get(dev);

	if (!in_dev)
		return;
	if (new_gw == old_gw || !IN_DEV_RX_REDIRECTS(in_dev) || ipv4_is_multicast(new_gw) || ipv4_is_lbcast(new_gw) ||
	    ipv4_is_zeronet(new_gw) || !rt_caching(net))
		goto reject;
	if (!IN_DEV_SHARED_MEDIA(in_dev)) {
		if (!inet_addr_on_subnet(in_dev, new_gw, old_gw))
			goto reject;
		if (IN_DEV_SEC_REDIRECTS(in_dev) && fib_gateway_check(new_gw, dev))
			goto reject;
	} else if (inet_addr_type(net, new_gw) != ROUTE_UNICAST) {
		goto reject;
	}

	for (int i = 0; i < 2; i++) {
		for (int k = 0; k < 2; k++) {
			unsigned int hash = route_hash(daddr, skeys[i], ikeys[k], rt_genid(net));
			struct ip_dst *rth = nullptr;

			rcu_read_lock();
			for (struct ip_dst *r = rcu_dereference(route_hash_table[hash].chain); r;
			     r = (struct ip_dst *)rcu_dereference(r->dst.next)) {
				if (r->fl.nl.ip4.daddr != daddr || r->fl.nl.ip4.saddr != skeys[i] || r->fl.oif != ikeys[k] ||
				    r->fl.iif != 0 || rt_is_expired(r) || dev_net(r->dst.dev) != net)
					continue;
				// The first entry of the key decides for its chain.
				if (r->rt_dst == daddr && r->rt_src == saddr && !r->dst.error && r->rt_gateway == old_gw &&
				    r->dst.dev == dev) {
					dst_hold(&r->dst);
					rth = r;
				}
				break;
			}
			rcu_read_unlock();
			if (!rth)
				continue;

			struct ip_dst *rt = ip_route_redirected_copy(net, rth, new_gw);
			if (!rt) {
				ip_rt_put(rth);
				in_dev_put(in_dev);
				return;
			}
			if (arp_bind_route_neighbour(rt) || !(rt->dst.neighbour->nud_state & NUD_VALID)) {
				if (rt->dst.neighbour)
					neigh_event_send(rt->dst.neighbour, nullptr);
				ip_rt_put(rth);
				ip_route_drop(rt);
				continue;
			}
			struct netevent_redirect ev = { &rth->dst, &rt->dst };
			call_netevent_notifiers(NETEVENT_REDIRECT, &ev);
			route_cache_delete(hash, rth);
			if (!route_cache_insert(hash, rt, &rt, nullptr))
				ip_rt_put(rt);
		}
	}
	in_dev_put(in_dev);
	return;

reject:
	ip_route_redirect_rejected(in_dev, dev, old_gw, daddr, new_gw, saddr);
	in_dev_put(in_dev);
}

void ip_route_send_redirect(struct skbuff *skb)
{
	struct ip_dst *rt = skb_ip_dst(skb);
	bool log_martians;

	{
		rcu_read_guard g;
		struct in_device *in_dev = __in_dev_get_rcu(rt->dst.dev);
		if (!in_dev || !IN_DEV_TX_REDIRECTS(in_dev))
			return;
		log_martians = IN_DEV_LOG_MARTIANS(in_dev);
	}

	// A quiet while forgives the host that ignored us.
	if (time_after(jiffies, rt->dst.rate_last + ip_rt_redirect_silence))
		rt->dst.rate_tokens = 0;
	if (rt->dst.rate_tokens >= (u32)ip_rt_redirect_number) {
		rt->dst.rate_last = jiffies;
		return;
	}
	// The gap doubles with each redirect sent (a shift past the word
	// would be no gap at all).
	unsigned long gap = rt->dst.rate_tokens < 32 ? (unsigned long)ip_rt_redirect_load << rt->dst.rate_tokens : ~0UL;
	if (rt->dst.rate_tokens == 0 || time_after(jiffies, rt->dst.rate_last + gap)) {
		icmp_send(skb, ICMP_REDIRECT, ICMP_REDIR_HOST, rt->rt_gateway);
		rt->dst.rate_last = jiffies;
		++rt->dst.rate_tokens;
		if (log_martians && rt->dst.rate_tokens == (u32)ip_rt_redirect_number && net_ratelimit())
			printk("<4>host %pI4/if%d ignores redirects for %pI4 to %pI4.\n", &rt->rt_src, rt->rt_iif,
			       &rt->rt_dst, &rt->rt_gateway);
	}
}

int ip_route_error_input(struct skbuff *skb)
{
	struct ip_dst *rt = skb_ip_dst(skb);
	int code;

	switch (rt->dst.error) {
	case EHOSTUNREACH:
		code = ICMP_HOST_UNREACH;
		break;
	case ENETUNREACH:
		code = ICMP_NET_UNREACH;
		IP_INC_STATS_BH(dev_net(rt->dst.dev), IP_MIB_INNOROUTES);
		break;
	case EACCES:
		code = ICMP_PKT_FILTERED;
		break;
	default:
		kfree_skb(skb);
		return 0;
	}

	unsigned long now = jiffies;
	unsigned long earned = now - rt->dst.rate_last;
	if (earned > (unsigned long)ip_rt_error_burst)
		earned = ip_rt_error_burst;
	rt->dst.rate_tokens += earned;
	if (rt->dst.rate_tokens > (u32)ip_rt_error_burst)
		rt->dst.rate_tokens = ip_rt_error_burst;
	rt->dst.rate_last = now;
	if (rt->dst.rate_tokens >= (u32)ip_rt_error_cost) {
		rt->dst.rate_tokens -= ip_rt_error_cost;
		icmp_send(skb, ICMP_DEST_UNREACH, code, 0);
	}
	kfree_skb(skb);
	return 0;
}

int ip_rt_bug(struct skbuff *skb)
{
	const struct iphdr *iph = ip_hdr(skb);
	printk("<7>ip_rt_bug: %pI4 -> %pI4, %s\n", &iph->saddr, &iph->daddr,
	       skb->dst && skb->dst->dev ? skb->dst->dev->name : "?");
	kfree_skb(skb);
	return 0;
}
