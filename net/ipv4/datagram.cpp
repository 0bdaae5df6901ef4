// Connecting a datagram socket (UDP, UDP-Lite, raw): the remote address
// and port are fixed and the route to them is cached on the socket.
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/jiffies.h>
#include <orvane/spinlock.h>
#include <orvane/abi/in.h>
#include <orvane/abi/socket.h>
#include <net/net_namespace.h>
#include <net/sock.h>
#include <net/inet_sock.h>
#include <net/inet_common.h>
#include <net/ip.h>
#include <net/route.h>
#include <net/xfrm.h>
#include <net/snmp.h>

void ip4_sk_flow(struct sock *sk, struct flow_key *fl, int oif, __be32 daddr, __be32 saddr, __be16 dport)
{
	struct ipv4_sock *inet = inet_sk(sk);
	*fl = {};
	fl->oif = oif;
	fl->mark = sk->mark;
	fl->nl.ip4.daddr = daddr;
	fl->nl.ip4.saddr = saddr;
	fl->nl.ip4.tos = (u8)(IPTOS_TOS(inet->tos) | (sock_flag(sk, SOCK_LOCALROUTE) ? RTO_ONLINK : 0));
	fl->proto = (u8)sk->protocol;
	fl->flags = inet->transparent ? FLOWI_FLAG_ANYSRC : 0;
	fl->uli.ports.sport = inet->sport;
	fl->uli.ports.dport = dport;
}
EXPORT_SYMBOL(ip4_sk_flow);

int ip4_route_connect(struct net_namespace *net, struct ip_dst **rp, struct flow_key *fl, struct sock *sk,
		      int flags)
{
	if (!fl->nl.ip4.daddr || !fl->nl.ip4.saddr) {
		int err = __ip_route_output_key(net, rp, fl);
		if (err) {
			if (err == -ENETUNREACH)
				IP_INC_STATS(net, IP_MIB_OUTNOROUTES);
			return err;
		}
		fl->nl.ip4.daddr = (*rp)->rt_dst;
		fl->nl.ip4.saddr = (*rp)->rt_src;
		ip_rt_put(*rp);
		*rp = nullptr;
	}
	int err = ip_route_output_flow(net, rp, fl, sk, flags);
	if (err == -ENETUNREACH)
		IP_INC_STATS(net, IP_MIB_OUTNOROUTES);
	return err;
}
EXPORT_SYMBOL(ip4_route_connect);

int ip4_datagram_connect(struct sock *sk, struct sockaddr *uaddr, int addr_len)
{
	struct ipv4_sock *inet = inet_sk(sk);
	auto *usin = (struct sockaddr_in *)uaddr;
	if (addr_len < (int)sizeof(*usin))
		return -EINVAL;
	if (usin->sin_family != AF_INET)
		return -EAFNOSUPPORT;

	sk_dst_reset(sk);

	int oif = sk->bound_dev_if;
	__be32 saddr = inet->saddr;
	if (ipv4_is_multicast(usin->sin_addr.s_addr)) {
		if (!oif)
			oif = inet->mc_index;
		if (!saddr)
			saddr = inet->mc_addr;
	}

	struct flow_key fl;
	ip4_sk_flow(sk, &fl, oif, usin->sin_addr.s_addr, saddr, usin->sin_port);
	struct ip_dst *rt = nullptr;
	int err = ip4_route_connect(sock_net(sk), &rt, &fl, sk, XFRM_LKUP_WAIT);
	if (err)
		return err;

	if ((rt->rt_flags & RTCF_BROADCAST) && !sock_flag(sk, SOCK_BROADCAST)) {
		ip_rt_put(rt);
		return -EACCES;
	}
	if (!inet->saddr)
		inet->saddr = rt->rt_src;
	if (!inet->rcv_saddr)
		inet->rcv_saddr = rt->rt_src;
	inet->daddr = rt->rt_dst;
	inet->dport = usin->sin_port;
	sk->state = TCP_ESTABLISHED;
	inet->id = (u16)jiffies;

	write_lock_bh(&sk->dst_lock);
	struct dst *old = sk->dst_cache;
	sk->dst_cache = &rt->dst;
	write_unlock_bh(&sk->dst_lock);
	dst_release(old);
	return 0;
}
EXPORT_SYMBOL(ip4_datagram_connect);
