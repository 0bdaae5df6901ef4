// include/orvane/abi/in.h: IPv4 addresses and protocol numbers as user
// space passes them (socket addresses, ioctl records).
#pragma once
#include <orvane/abi/types.h>
#include <orvane/abi/socket.h>

#define IPPROTO_IP 0
#define IPPROTO_ICMP 1
#define IPPROTO_IGMP 2
#define IPPROTO_IPIP 4
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17
#define IPPROTO_DCCP 33
#define IPPROTO_IPV6 41
#define IPPROTO_ROUTING 43 // IPv6 routing header
#define IPPROTO_GRE 47
#define IPPROTO_ESP 50
#define IPPROTO_AH 51
#define IPPROTO_ICMPV6 58
#define IPPROTO_DSTOPTS 60 // IPv6 destination options
#define IPPROTO_COMP 108
#define IPPROTO_MH 135 // IPv6 mobility header
#define IPPROTO_SCTP 132
#define IPPROTO_UDPLITE 136
#define IPPROTO_RAW 255

struct in_addr {
	abi_u32 s_addr; // network order
};

// 16 bytes, like every socket address the ioctls carry.
struct sockaddr_in {
	abi_u16 sin_family; // AF_INET
	abi_u16 sin_port;   // network order
	struct in_addr sin_addr;
	abi_u8 sin_zero[8];
};
ABI_ASSERT(sizeof(struct sockaddr_in) == 16);
ABI_ASSERT(__builtin_offsetof(struct sockaddr_in, sin_addr) == 4);

// Addresses in host order; the code converts them.
#define INADDR_ANY 0x00000000U
#define INADDR_BROADCAST 0xffffffffU
#define INADDR_LOOPBACK 0x7f000001U

// Socket options of level IPPROTO_IP.
#define IP_TOS 1
#define IP_TTL 2
#define IP_HDRINCL 3
#define IP_OPTIONS 4
#define IP_ROUTER_ALERT 5
#define IP_RECVOPTS 6
#define IP_RETOPTS 7
#define IP_PKTINFO 8
#define IP_PKTOPTIONS 9
#define IP_MTU_DISCOVER 10
#define IP_RECVERR 11
#define IP_RECVTTL 12
#define IP_RECVTOS 13
#define IP_MTU 14
#define IP_FREEBIND 15
#define IP_IPSEC_POLICY 16
#define IP_XFRM_POLICY 17
#define IP_PASSSEC 18
#define IP_TRANSPARENT 19
#define IP_RECVORIGDSTADDR 20
#define IP_ORIGDSTADDR IP_RECVORIGDSTADDR
#define IP_MULTICAST_IF 32
#define IP_MULTICAST_TTL 33
#define IP_MULTICAST_LOOP 34
#define IP_ADD_MEMBERSHIP 35
#define IP_DROP_MEMBERSHIP 36
#define IP_UNBLOCK_SOURCE 37
#define IP_BLOCK_SOURCE 38
#define IP_ADD_SOURCE_MEMBERSHIP 39
#define IP_DROP_SOURCE_MEMBERSHIP 40
#define IP_MSFILTER 41
#define MCAST_JOIN_GROUP 42
#define MCAST_BLOCK_SOURCE 43
#define MCAST_UNBLOCK_SOURCE 44
#define MCAST_LEAVE_GROUP 45
#define MCAST_JOIN_SOURCE_GROUP 46
#define MCAST_LEAVE_SOURCE_GROUP 47
#define MCAST_MSFILTER 48
#define IP_MULTICAST_ALL 49

// IP_MTU_DISCOVER values.
#define IP_PMTUDISC_DONT 0
#define IP_PMTUDISC_WANT 1
#define IP_PMTUDISC_DO 2
#define IP_PMTUDISC_PROBE 3

// Source-filter modes.
#define MCAST_EXCLUDE 0
#define MCAST_INCLUDE 1

#define IP_DEFAULT_MULTICAST_TTL 1
#define IP_DEFAULT_MULTICAST_LOOP 1

// IP_ADD_MEMBERSHIP and IP_DROP_MEMBERSHIP: 8 bytes, or 12 with an index.
struct ip_mreq {
	struct in_addr imr_multiaddr;
	struct in_addr imr_interface;
};
struct ip_mreqn {
	struct in_addr imr_multiaddr;
	struct in_addr imr_address;
	abi_s32 imr_ifindex;
};
ABI_ASSERT(sizeof(struct ip_mreq) == 8 && sizeof(struct ip_mreqn) == 12);

// The four single-source changes.
struct ip_mreq_source {
	abi_u32 imr_multiaddr;
	abi_u32 imr_interface;
	abi_u32 imr_sourceaddr;
};
ABI_ASSERT(sizeof(struct ip_mreq_source) == 12);

// IP_MSFILTER: a 16-byte header, then imsf_numsrc addresses (the first in
// the header).
struct ip_msfilter {
	abi_u32 imsf_multiaddr;
	abi_u32 imsf_interface;
	abi_u32 imsf_fmode;
	abi_u32 imsf_numsrc;
	abi_u32 imsf_slist[1];
};
ABI_ASSERT(sizeof(struct ip_msfilter) == 20);
#define IP_MSFILTER_SIZE(numsrc) (sizeof(struct ip_msfilter) - sizeof(abi_u32) + (numsrc) * sizeof(abi_u32))

// The protocol-independent requests: an interface index and socket
// address storages (4-byte aligned here, so 132, 260 and 140 + 128 n bytes).
struct group_req {
	abi_u32 gr_interface;
	struct sockaddr_storage gr_group;
};
struct group_source_req {
	abi_u32 gsr_interface;
	struct sockaddr_storage gsr_group;
	struct sockaddr_storage gsr_source;
};
struct group_filter {
	abi_u32 gf_interface;
	struct sockaddr_storage gf_group;
	abi_u32 gf_fmode;
	abi_u32 gf_numsrc;
	struct sockaddr_storage gf_slist[1];
};
ABI_ASSERT(sizeof(struct group_req) == 132 && sizeof(struct group_source_req) == 260);
ABI_ASSERT(sizeof(struct group_filter) == 268);
#define GROUP_FILTER_SIZE(numsrc) \
	(sizeof(struct group_filter) - sizeof(struct sockaddr_storage) + (numsrc) * sizeof(struct sockaddr_storage))

// IP_PKTINFO control message.
struct in_pktinfo {
	abi_s32 ipi_ifindex;
	struct in_addr ipi_spec_dst;
	struct in_addr ipi_addr;
};
ABI_ASSERT(sizeof(struct in_pktinfo) == 12);
