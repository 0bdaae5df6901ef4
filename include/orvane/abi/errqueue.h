// include/orvane/abi/errqueue.h: the extended error record a socket's
// error queue delivers.
#pragma once
#include <orvane/abi/types.h>

struct sock_extended_err {
	abi_u32 ee_errno;
	abi_u8 ee_origin;
	abi_u8 ee_type;
	abi_u8 ee_code;
	abi_u8 ee_pad;
	abi_u32 ee_info;
	abi_u32 ee_data;
};
ABI_ASSERT(sizeof(struct sock_extended_err) == 16);

#define SO_EE_ORIGIN_NONE 0
#define SO_EE_ORIGIN_LOCAL 1
#define SO_EE_ORIGIN_ICMP 2
#define SO_EE_ORIGIN_ICMP6 3
#define SO_EE_ORIGIN_TIMESTAMPING 4
