// include/net/inet_sock.h: the IPv4 part of a socket (`ipv4_sock`):
// addresses, ports, header settings, multicast state and the cork of a
// datagram being collected. The PF_INET family (net/ipv4/af_inet.cpp) fills
// it; output, the socket options and the transports read it.
#pragma once
#include <orvane/types.h>
#include <net/sock.h>
#include <net/flow.h>

extern "C" {
struct ip_option_set;
struct ip_mc_membership;
struct dst;
struct ipv6_pinfo;

#define IPCORK_OPT 1 // the cork holds a copy of the options

struct inet_cork {
	unsigned int flags;
	struct ip_option_set *opt; // record + 40 bytes, kept for reuse
	unsigned int fragsize;
	struct dst *dst; // counted while collecting
	int length;      // bytes collected
	__be32 addr;     // destination the options are built for
	struct flow_key fl;
};

// Control-message flags (`cmsg_flags`).
#define IP_CMSG_PKTINFO 0x01
#define IP_CMSG_TTL 0x02
#define IP_CMSG_TOS 0x04
#define IP_CMSG_RECVOPTS 0x08
#define IP_CMSG_RETOPTS 0x10
#define IP_CMSG_PASSSEC 0x20
#define IP_CMSG_ORIGDSTADDR 0x40

struct ipv4_sock {
	struct sock sk;
	// The identity the lookup tables match, kept together.
	__be32 daddr;     // connected destination
	__be32 rcv_saddr; // bound (receive) address
	union {
		struct {
			__be16 dport; // connected destination port
			u16 num;      // local port, host order
		};
		u32 portpair; // see inet_ports_word
	};
	__be32 saddr;     // source used for sending
	s16 uc_ttl;       // -1: the route's hop limit
	u16 cmsg_flags;   // IP_CMSG_*
	struct ip_option_set *opt; // replaced atomically
	__be16 sport;     // local port, network order
	u16 id;           // IP identification counter of a connected socket
	u8 tos;
	u8 mc_ttl;
	u8 pmtudisc;      // IP_PMTUDISC_*
	u8 recverr : 1, is_icsk : 1, freebind : 1, hdrincl : 1, mc_loop : 1, transparent : 1, mc_all : 1;
	int mc_index;     // multicast output interface, 0 none
	__be32 mc_addr;   // multicast source address, 0 none
	struct ip_mc_membership *mc_list; // joined groups, newest first
	__be32 rx_saddr;  // receive source reported by IP_PKTOPTIONS
	struct inet_cork cork;
	// The IPv6 part of a family-10 socket, else null. Kept here so that a
	// stream socket's connection part can follow this record as it does
	// for IPv4.
	struct ipv6_pinfo *pinet6;
};

static inline struct ipv4_sock *inet_sk(const struct sock *sk) { return (struct ipv4_sock *)sk; }

// The ports word the lookups compare against `portpair`: the remote port
// with the local port number, laid out as the socket keeps them.
static inline u32 inet_ports_word(__be16 rport, u16 lport)
{
	union {
		struct {
			__be16 dport;
			u16 num;
		};
		u32 word;
	} w;
	w.dport = rport;
	w.num = lport;
	return w.word;
}
}
