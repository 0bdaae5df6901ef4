// include/net/ipv6.h: what the kernel offers IPv6 transports that loadable
// modules bring (there is no IPv6 stack of its own): the IPv6 part of a
// family-10 socket, address classification (net/ipv6/addrconf_core.cpp),
// extension-header walking (net/ipv6/exthdrs_core.cpp) and the IPv6 side
// of the connection lookup tables (net/ipv6/inet6_hashtables.cpp).
#pragma once
#include <orvane/types.h>
#include <orvane/jhash.h>
#include <net/inet_sock.h>
#include <net/inet_hashtables.h>
#include <net/inet_timewait_sock.h>

extern "C" {
struct skbuff;


struct in6_addr {
	union {
		u8 s6_addr[16];
		__be16 s6_addr16[8];
		__be32 s6_addr32[4];
	};
};
static_assert(sizeof(struct in6_addr) == 16);

static inline bool ipv6_addr_equal(const struct in6_addr *a, const struct in6_addr *b)
{
	return ((a->s6_addr32[0] ^ b->s6_addr32[0]) | (a->s6_addr32[1] ^ b->s6_addr32[1]) |
		(a->s6_addr32[2] ^ b->s6_addr32[2]) | (a->s6_addr32[3] ^ b->s6_addr32[3])) == 0;
}
static inline bool ipv6_addr_any(const struct in6_addr *a)
{
	return (a->s6_addr32[0] | a->s6_addr32[1] | a->s6_addr32[2] | a->s6_addr32[3]) == 0;
}

// The IPv6 part of a socket, reached through `ipv4_sock::pinet6`.
struct ipv6_pinfo {
	struct in6_addr rcv_saddr; // bound local address, :: for any
	struct in6_addr daddr;     // connected remote address
	u8 ipv6only : 1;
};

// A family-10 socket of a datagram transport: the IPv4 socket, whose
// pinet6 points at the IPv6 part that follows it. Stream transports keep
// their connection part after the IPv4 socket and the IPv6 part further on.
struct ipv6_sock {
	struct ipv4_sock inet;
	struct ipv6_pinfo ipv6;
};

static inline struct ipv6_pinfo *inet6_sk(const struct sock *sk) { return inet_sk(sk)->pinet6; }
static inline bool ipv6_only_sock(const struct sock *sk)
{
	return sk->family == AF_INET6 && inet6_sk(sk) && inet6_sk(sk)->ipv6only;
}

// A family-10 TIME-WAIT record's addresses, at its ipv6_offset.
struct tw_ipv6_addrs {
	struct in6_addr daddr;
	struct in6_addr rcv_saddr;
};
static inline struct tw_ipv6_addrs *inet6_twsk(const struct tw_sock *tw)
{
	return (struct tw_ipv6_addrs *)((char *)tw + tw->ipv6_offset);
}

// Address classes (`__ipv6_addr_type`: class bits | scope << 16).
#define IPV6_ADDR_ANY 0x0000
#define IPV6_ADDR_UNICAST 0x0001
#define IPV6_ADDR_MULTICAST 0x0002
#define IPV6_ADDR_LOOPBACK 0x0010
#define IPV6_ADDR_LINKLOCAL 0x0020
#define IPV6_ADDR_SITELOCAL 0x0040
#define IPV6_ADDR_COMPATv4 0x0080
#define IPV6_ADDR_MAPPED 0x1000
#define IPV6_ADDR_RESERVED 0x2000
#define IPV6_ADDR_SCOPE_NODELOCAL 0x01
#define IPV6_ADDR_SCOPE_LINKLOCAL 0x02
#define IPV6_ADDR_SCOPE_SITELOCAL 0x05
#define IPV6_ADDR_SCOPE_GLOBAL 0x0e
#define IPV6_ADDR_SCOPE_TYPE(scope) ((scope) << 16)

int __ipv6_addr_type(const struct in6_addr *addr);

// Next-header values of the extension headers.
#define NEXTHDR_HOP 0
#define NEXTHDR_ROUTING 43
#define NEXTHDR_FRAGMENT 44
#define NEXTHDR_AUTH 51
#define NEXTHDR_NONE 59
#define NEXTHDR_DEST 60

// 1 for an extension header's next-header value, else 0.
int ipv6_ext_hdr(u8 nexthdr);
// The offset of the first header after the extension headers starting at
// start with *nexthdrp (which it updates), or -1.
int ipv6_skip_exthdr(const struct skbuff *skb, int start, u8 *nexthdrp);

// lookup2 over the addresses' last words and the ports.
static inline u32 inet6_ehashfn(const struct net_namespace *net, const struct in6_addr *laddr, u16 lport,
				const struct in6_addr *faddr, __be16 fport)
{
	return jhash_3words((u32)laddr->s6_addr32[3], (u32)faddr->s6_addr32[3], (u32)(lport ^ (u16)fport),
			    inet_ehash_secret + inet_net_mix(net));
}
static inline u32 inet6_sk_ehashfn(const struct sock *sk)
{
	const struct ipv6_pinfo *np = inet6_sk(sk);
	return inet6_ehashfn(sk->net, &np->rcv_saddr, inet_sk(sk)->num, &np->daddr, inet_sk(sk)->dport);
}

// The IPv6 side of the connection lookup tables.
struct sock *inet6_lookup_listener(struct net_namespace *net, struct inet_hashinfo *hashinfo,
				   const struct in6_addr *daddr, u16 hnum, int dif);
struct sock *__inet6_lookup_established(struct net_namespace *net, struct inet_hashinfo *hashinfo,
					const struct in6_addr *saddr, __be16 sport, const struct in6_addr *daddr,
					u16 hnum, int dif);
struct sock *inet6_lookup(struct net_namespace *net, struct inet_hashinfo *hashinfo,
			  const struct in6_addr *saddr, __be16 sport, const struct in6_addr *daddr, __be16 dport,
			  int dif);
int __inet6_hash(struct sock *sk, struct tw_sock *tw);
int inet6_check_established_unique(struct tw_death_row *death_row, struct sock *sk, u16 lport,
				   struct tw_sock **twp);
int inet6_hash_connect(struct tw_death_row *death_row, struct sock *sk);
}
