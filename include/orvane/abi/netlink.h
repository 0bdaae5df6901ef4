// include/orvane/abi/netlink.h: netlink as user space sees it: the
// protocol numbers, the socket address, the message header with its
// flags and control types, the error payload and the socket options.
// Fields are in host byte order (big-endian here).
#pragma once
#include <orvane/abi/types.h>

// Protocols.
#define NETLINK_ROUTE 0
#define NETLINK_UNUSED 1
#define NETLINK_USERSOCK 2
#define NETLINK_FIREWALL 3
#define NETLINK_INET_DIAG 4
#define NETLINK_NFLOG 5
#define NETLINK_XFRM 6
#define NETLINK_SELINUX 7
#define NETLINK_ISCSI 8
#define NETLINK_AUDIT 9
#define NETLINK_FIB_LOOKUP 10
#define NETLINK_CONNECTOR 11
#define NETLINK_NETFILTER 12
#define NETLINK_IP6_FW 13
#define NETLINK_DNRTMSG 14
#define NETLINK_KOBJECT_UEVENT 15
#define NETLINK_GENERIC 16
#define MAX_LINKS 32

// The socket address: family 16, a port id and the groups 1..32 as a mask.
struct netlink_address {
	abi_u16 nl_family;
	abi_u16 nl_pad;
	abi_u32 nl_pid;
	abi_u32 nl_groups;
};
ABI_ASSERT(sizeof(struct netlink_address) == 12);

// Every message starts with this header.
struct netlink_msg_header {
	abi_u32 nlmsg_len; // header and payload, before padding
	abi_u16 nlmsg_type;
	abi_u16 nlmsg_flags;
	abi_u32 nlmsg_seq;
	abi_u32 nlmsg_pid; // the sender's port id, 0 for the kernel
};
ABI_ASSERT(sizeof(struct netlink_msg_header) == 16);

// Message flags.
#define NLM_F_REQUEST 0x1
#define NLM_F_MULTI 0x2
#define NLM_F_ACK 0x4
#define NLM_F_ECHO 0x8
// Get requests.
#define NLM_F_ROOT 0x100
#define NLM_F_MATCH 0x200
#define NLM_F_ATOMIC 0x400
#define NLM_F_DUMP (NLM_F_ROOT | NLM_F_MATCH)
// New requests.
#define NLM_F_REPLACE 0x100
#define NLM_F_EXCL 0x200
#define NLM_F_CREATE 0x400
#define NLM_F_APPEND 0x800

// Control types; protocols use 16 and above.
#define NLMSG_NOOP 0x1
#define NLMSG_ERROR 0x2
#define NLMSG_DONE 0x3
#define NLMSG_OVERRUN 0x4
#define NLMSG_MIN_TYPE 0x10

#define NLMSG_ALIGNTO 4u
#define NLMSG_ALIGN(len) (((len) + NLMSG_ALIGNTO - 1) & ~(NLMSG_ALIGNTO - 1))
#define NLMSG_HDRLEN ((int)NLMSG_ALIGN(sizeof(struct netlink_msg_header)))
#define NLMSG_LENGTH(len) ((len) + NLMSG_HDRLEN)
#define NLMSG_SPACE(len) NLMSG_ALIGN(NLMSG_LENGTH(len))

// The payload of an error or acknowledgement: the error (0 acknowledges),
// then the request's header (or the whole request for an error).
struct netlink_error_payload {
	abi_s32 error;
	struct netlink_msg_header msg;
};
ABI_ASSERT(sizeof(struct netlink_error_payload) == 20);

// Socket options, level 270.
#define SOL_NETLINK 270
#define NETLINK_ADD_MEMBERSHIP 1
#define NETLINK_DROP_MEMBERSHIP 2
#define NETLINK_PKTINFO 3
#define NETLINK_BROADCAST_ERROR 4
#define NETLINK_NO_ENOBUFS 5

// The control message of NETLINK_PKTINFO: the destination group.
struct netlink_pktinfo {
	abi_u32 group;
};
ABI_ASSERT(sizeof(struct netlink_pktinfo) == 4);

// An attribute: u16 length (header and payload, unpadded), u16 type and
// flags, then the payload; attributes are 4-byte aligned.
struct nla {
	abi_u16 nla_len;
	abi_u16 nla_type; // bits 0-13 type, NLA_F_* flags above
};
ABI_ASSERT(sizeof(struct nla) == 4);

#define NLA_F_NESTED (1 << 15)
#define NLA_F_NET_BYTEORDER (1 << 14)
#define NLA_TYPE_MASK (~(NLA_F_NESTED | NLA_F_NET_BYTEORDER) & 0xffff)
#define NLA_ALIGNTO 4
#define NLA_ALIGN(len) (((len) + NLA_ALIGNTO - 1) & ~(NLA_ALIGNTO - 1))
#define NLA_HDRLEN ((int)NLA_ALIGN(sizeof(struct nla)))
