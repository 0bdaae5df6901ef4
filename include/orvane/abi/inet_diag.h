// include/orvane/abi/inet_diag.h: socket monitoring over netlink
// (protocol NETLINK_INET_DIAG): requests, replies, their attributes and
// the filter program of a dump. Fields are in host order but the
// identity's ports and addresses, which are in network order.
#pragma once
#include <orvane/abi/types.h>

// Request types: the transport's handler.
#define TCPDIAG_GETSOCK 18
#define INET_DIAG_GETSOCK_MAX 24

struct inet_diag_sockid {
	abi_u16 idiag_sport;
	abi_u16 idiag_dport;
	abi_u32 idiag_src[4];
	abi_u32 idiag_dst[4];
	abi_u32 idiag_if;
	abi_u32 idiag_cookie[2]; // both ~0: none
};
ABI_ASSERT(sizeof(struct inet_diag_sockid) == 48);
#define INET_DIAG_NOCOOKIE (~0u)

struct inet_diag_req {
	abi_u8 idiag_family;
	abi_u8 idiag_src_len;
	abi_u8 idiag_dst_len;
	abi_u8 idiag_ext; // 1 << (INET_DIAG_* - 1)
	struct inet_diag_sockid id;
	abi_u32 idiag_states; // 1 << state
	abi_u32 idiag_dbs;
};
ABI_ASSERT(sizeof(struct inet_diag_req) == 60);

// Attributes of a request.
#define INET_DIAG_REQ_NONE 0
#define INET_DIAG_REQ_BYTECODE 1

struct inet_diag_msg {
	abi_u8 idiag_family;
	abi_u8 idiag_state;
	abi_u8 idiag_timer; // 1 retransmit, 2 keepalive, 3 TIME-WAIT, 4 zero-window probe
	abi_u8 idiag_retrans;
	struct inet_diag_sockid id;
	abi_u32 idiag_expires; // milliseconds
	abi_u32 idiag_rqueue;
	abi_u32 idiag_wqueue;
	abi_u32 idiag_uid;
	abi_u32 idiag_inode;
};
ABI_ASSERT(sizeof(struct inet_diag_msg) == 72);

// Attributes of a reply, and the extension bit that asks for each.
#define INET_DIAG_NONE 0
#define INET_DIAG_MEMINFO 1
#define INET_DIAG_INFO 2
#define INET_DIAG_VEGASINFO 3
#define INET_DIAG_CONG 4

struct inet_diag_meminfo {
	abi_u32 idiag_rmem;
	abi_u32 idiag_wmem;
	abi_u32 idiag_fmem;
	abi_u32 idiag_tmem;
};
ABI_ASSERT(sizeof(struct inet_diag_meminfo) == 16);

// The filter program: operations of 4 bytes, some with an operand.
struct inet_diag_bc_op {
	abi_u8 code;
	abi_u8 yes; // bytes to advance when the condition holds
	abi_u16 no; // ... when it fails
};
ABI_ASSERT(sizeof(struct inet_diag_bc_op) == 4);

enum {
	INET_DIAG_BC_NOP = 0,
	INET_DIAG_BC_JMP = 1,
	INET_DIAG_BC_S_GE = 2,
	INET_DIAG_BC_S_LE = 3,
	INET_DIAG_BC_D_GE = 4,
	INET_DIAG_BC_D_LE = 5,
	INET_DIAG_BC_AUTO = 6,
	INET_DIAG_BC_S_COND = 7,
	INET_DIAG_BC_D_COND = 8,
};

struct inet_diag_hostcond {
	abi_u8 family;
	abi_u8 prefix_len;
	abi_u16 pad;
	abi_s32 port; // -1: any
	abi_u32 addr[];
};
ABI_ASSERT(sizeof(struct inet_diag_hostcond) == 8);
