// include/orvane/abi/fib_lookup.h: the body of a FIB lookup netlink message
// (protocol NETLINK_FIB_LOOKUP). The kernel answers with the same record,
// its "out" fields filled. The address is in network order, mark and error
// in host order.
#pragma once
#include <orvane/abi/types.h>

struct fib_lookup_request {
	abi_u32 fl_addr;
	abi_u32 fl_mark;
	abi_u8 fl_tos;
	abi_u8 fl_scope;
	abi_u8 tb_id_in;
	abi_u8 tb_id;     // out: the table that answered
	abi_u8 prefixlen; // out
	abi_u8 nh_sel;    // out
	abi_u8 type;      // out
	abi_u8 scope;     // out
	abi_s32 err;      // out
};
ABI_ASSERT(sizeof(struct fib_lookup_request) == 20);
ABI_ASSERT(__builtin_offsetof(struct fib_lookup_request, tb_id_in) == 10);
ABI_ASSERT(__builtin_offsetof(struct fib_lookup_request, err) == 16);
