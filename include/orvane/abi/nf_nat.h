// include/orvane/abi/nf_nat.h: the target data of the "SNAT" and "DNAT"
// rules of the "nat" table. Addresses in network order.
#pragma once
#include <orvane/abi/types.h>

#define NAT_RANGE_MAP_IPS 0x01
#define NAT_RANGE_PROTO_SPECIFIED 0x02
#define NAT_RANGE_PROTO_RANDOM 0x04
#define NAT_RANGE_PERSISTENT 0x08

// The protocol part's bounds: a port, or an ICMP identifier.
union nat_range_proto {
	abi_u16 all;
	struct {
		abi_u16 port;
	} tcp, udp;
	struct {
		abi_u16 id;
	} icmp;
};

struct nat_range {
	abi_u32 flags;
	abi_u32 min_ip;
	abi_u32 max_ip;
	union nat_range_proto min;
	union nat_range_proto max;
};
ABI_ASSERT(sizeof(struct nat_range) == 16);

// Only one range is accepted.
struct nat_multi_range {
	abi_u32 rangesize;
	struct nat_range range[1];
};
ABI_ASSERT(sizeof(struct nat_multi_range) == 20);
