// include/orvane/abi/in.h: IPv4 addresses and protocol numbers as user
// space passes them (socket addresses, ioctl records).
#pragma once
#include <orvane/abi/types.h>

#define IPPROTO_IP 0
#define IPPROTO_ICMP 1
#define IPPROTO_IGMP 2
#define IPPROTO_IPIP 4
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17
#define IPPROTO_IPV6 41
#define IPPROTO_GRE 47
#define IPPROTO_ESP 50
#define IPPROTO_AH 51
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
