// include/net/inet_sock.h: the IPv4 part of a socket: addresses, ports,
// header settings and the cork of a datagram being collected. The IPv4
// output path (net/ipv4/ip_output.cpp) reads it; the PF_INET family fills it.
#pragma once
#include <orvane/types.h>
#include <net/sock.h>
#include <net/flow.h>

extern "C" {
struct ip_option_set;
struct dst;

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

struct inet_sock {
	struct sock sk;
	__be32 daddr;     // connected destination
	__be32 rcv_saddr; // bound address
	__be16 dport;
	u16 num;          // local port, host order
	__be32 saddr;     // source used for sending
	s16 uc_ttl;       // -1: the route's hop limit
	u16 cmsg_flags;
	struct ip_option_set *opt;
	__be16 sport;
	u16 id;           // IP identification counter of a connected socket
	u8 tos;
	u8 mc_ttl;
	u8 pmtudisc;      // IP_PMTUDISC_*
	u8 recverr : 1, is_icsk : 1, freebind : 1, hdrincl : 1, mc_loop : 1, transparent : 1;
	int mc_index;
	__be32 mc_addr;
	struct inet_cork cork;
};

static inline struct inet_sock *inet_sk(const struct sock *sk) { return (struct inet_sock *)sk; }
}
