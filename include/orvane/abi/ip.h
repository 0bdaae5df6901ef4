// include/orvane/abi/ip.h: the IPv4 header as it lies on the wire and as
// raw sockets show it. Multi-byte fields are in network order; the two
// 4-bit fields share the first byte, version in its high half.
#pragma once
#include <orvane/abi/types.h>

struct iphdr {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
	abi_u8 ihl : 4, version : 4;
#else
	abi_u8 version : 4, ihl : 4;
#endif
	abi_u8 tos;
	abi_u16 tot_len;
	abi_u16 id;
	abi_u16 frag_off;
	abi_u8 ttl;
	abi_u8 protocol;
	abi_u16 check;
	abi_u32 saddr;
	abi_u32 daddr;
};
ABI_ASSERT(sizeof(struct iphdr) == 20);
ABI_ASSERT(__builtin_offsetof(struct iphdr, tos) == 1 && __builtin_offsetof(struct iphdr, tot_len) == 2);
ABI_ASSERT(__builtin_offsetof(struct iphdr, id) == 4 && __builtin_offsetof(struct iphdr, frag_off) == 6);
ABI_ASSERT(__builtin_offsetof(struct iphdr, ttl) == 8 && __builtin_offsetof(struct iphdr, protocol) == 9);
ABI_ASSERT(__builtin_offsetof(struct iphdr, check) == 10 && __builtin_offsetof(struct iphdr, saddr) == 12);
ABI_ASSERT(__builtin_offsetof(struct iphdr, daddr) == 16);
