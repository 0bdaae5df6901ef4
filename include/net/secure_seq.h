// include/net/secure_seq.h: numbers an off-path attacker must not guess
// (initial TCP sequence numbers, starting IP identification values, the
// start of a connect-time port search), each one MD5 compression of the
// connection's addresses and ports keyed with a secret drawn once, at the
// first use.
// Addresses and ports are taken as stored, in network order.
#pragma once
#include <orvane/types.h>

// The secret: one MD5 block of 32-bit words.
#define NET_SECRET_WORDS 16

extern "C" {
u32 secure_tcpv4_isn(__be32 saddr, __be32 daddr, __be16 sport, __be16 dport);
u32 secure_ipv4_port_ephemeral(__be32 saddr, __be32 daddr, __be16 dport);
u32 secure_ipv4_ident(__be32 daddr);
u32 secure_tcpv6_sequence_number(const __be32 saddr[4], const __be32 daddr[4], __be16 sport, __be16 dport);
u32 secure_ipv6_ephemeral_offset(const __be32 saddr[4], const __be32 daddr[4], __be16 dport);
u32 secure_ipv6_ident(const __be32 daddr[4]);
}
