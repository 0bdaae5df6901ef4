// include/orvane/abi/icmp.h: the ICMP header on the wire and its types
// and codes.
#pragma once
#include <orvane/abi/types.h>

#define ICMP_ECHOREPLY 0
#define ICMP_DEST_UNREACH 3
#define ICMP_SOURCE_QUENCH 4
#define ICMP_REDIRECT 5
#define ICMP_ECHO 8
#define ICMP_TIME_EXCEEDED 11
#define ICMP_PARAMETERPROB 12
#define ICMP_TIMESTAMP 13
#define ICMP_TIMESTAMPREPLY 14
#define ICMP_INFO_REQUEST 15
#define ICMP_INFO_REPLY 16
#define ICMP_ADDRESS 17
#define ICMP_ADDRESSREPLY 18
#define NR_ICMP_TYPES 18

// Destination unreachable codes.
#define ICMP_NET_UNREACH 0
#define ICMP_HOST_UNREACH 1
#define ICMP_PROT_UNREACH 2
#define ICMP_PORT_UNREACH 3
#define ICMP_FRAG_NEEDED 4
#define ICMP_SR_FAILED 5
#define ICMP_NET_UNKNOWN 6
#define ICMP_HOST_UNKNOWN 7
#define ICMP_HOST_ISOLATED 8
#define ICMP_NET_ANO 9
#define ICMP_HOST_ANO 10
#define ICMP_NET_UNR_TOS 11
#define ICMP_HOST_UNR_TOS 12
#define ICMP_PKT_FILTERED 13
#define ICMP_PREC_VIOLATION 14
#define ICMP_PREC_CUTOFF 15
#define NR_ICMP_UNREACH 15

// Redirect codes.
#define ICMP_REDIR_NET 0
#define ICMP_REDIR_HOST 1
#define ICMP_REDIR_NETTOS 2
#define ICMP_REDIR_HOSTTOS 3

// Time exceeded codes.
#define ICMP_EXC_TTL 0
#define ICMP_EXC_FRAGTIME 1

struct icmphdr {
	abi_u8 type;
	abi_u8 code;
	abi_u16 checksum;
	union {
		struct {
			abi_u16 id;
			abi_u16 sequence;
		} echo;
		abi_u32 gateway;
		struct {
			abi_u16 unused;
			abi_u16 mtu;
		} frag;
	} un;
};
ABI_ASSERT(sizeof(struct icmphdr) == 8);

// Level SOL_RAW (255): the ICMP type filter of a protocol-1 raw socket.
#define SOL_RAW 255
#define ICMP_FILTER 1
struct icmp_filter {
	abi_u32 data; // bit t: drop messages of type t
};
