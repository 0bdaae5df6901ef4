// include/orvane/abi/rtnetlink.h: routing netlink (netlink protocol 0) as
// user space sees it: the message types, the multicast groups, the link
// message body and its attributes, the records some attributes carry, and
// the route metrics and cache information other families report. The
// attributes are netlink attributes (struct nla of abi/netlink.h); fields
// are in host byte order (big-endian here).
#pragma once
#include <orvane/abi/types.h>
#include <orvane/abi/netlink.h>

// Message types: four per class (new, delete, get, set), from 16.
#define RTM_BASE 16
#define RTM_NEWLINK 16
#define RTM_DELLINK 17
#define RTM_GETLINK 18
#define RTM_SETLINK 19
#define RTM_NEWADDR 20
#define RTM_DELADDR 21
#define RTM_GETADDR 22
#define RTM_NEWROUTE 24
#define RTM_DELROUTE 25
#define RTM_GETROUTE 26
#define RTM_NEWNEIGH 28
#define RTM_DELNEIGH 29
#define RTM_GETNEIGH 30
#define RTM_NEWRULE 32
#define RTM_DELRULE 33
#define RTM_GETRULE 34
#define RTM_NEWQDISC 36
#define RTM_DELQDISC 37
#define RTM_GETQDISC 38
#define RTM_NEWTCLASS 40
#define RTM_DELTCLASS 41
#define RTM_GETTCLASS 42
#define RTM_NEWTFILTER 44
#define RTM_DELTFILTER 45
#define RTM_GETTFILTER 46
#define RTM_NEWACTION 48
#define RTM_DELACTION 49
#define RTM_GETACTION 50
#define RTM_GETMULTICAST 58
#define RTM_GETANYCAST 62
#define RTM_NEWNEIGHTBL 64
#define RTM_GETNEIGHTBL 66
#define RTM_SETNEIGHTBL 67
#define RTM_MAX 83
#define RTM_NR_MSGTYPES (RTM_MAX + 1 - RTM_BASE)
#define RTM_NR_FAMILIES (RTM_NR_MSGTYPES / 4)

// Multicast groups (bit group - 1 of the socket address's mask).
#define RTNLGRP_NONE 0
#define RTNLGRP_LINK 1
#define RTNLGRP_NOTIFY 2
#define RTNLGRP_NEIGH 3
#define RTNLGRP_TC 4
#define RTNLGRP_IPV4_IFADDR 5
#define RTNLGRP_IPV4_MROUTE 6
#define RTNLGRP_IPV4_ROUTE 7
#define RTNLGRP_IPV4_RULE 8
#define RTNLGRP_MAX 22

// The body of a dump request that names only a family.
struct rtgenmsg {
	abi_u8 rtgen_family;
};
ABI_ASSERT(sizeof(struct rtgenmsg) == 1);

// The body of a link message.
struct ifinfomsg {
	abi_u8 ifi_family; // 0 in replies
	abi_u8 __ifi_pad;
	abi_u16 ifi_type;  // device type (ARPHRD_*)
	abi_s32 ifi_index;
	abi_u32 ifi_flags; // IFF_*
	abi_u32 ifi_change; // the flags a request changes, or that an event reports changed
};
ABI_ASSERT(sizeof(struct ifinfomsg) == 16);

// Link attributes.
#define IFLA_UNSPEC 0
#define IFLA_ADDRESS 1     // hardware address
#define IFLA_BROADCAST 2
#define IFLA_IFNAME 3      // string, at most 15 characters
#define IFLA_MTU 4         // u32
#define IFLA_LINK 5        // u32 index of the lower device
#define IFLA_QDISC 6       // string
#define IFLA_STATS 7       // struct rtnl_link_stats
#define IFLA_COST 8
#define IFLA_PRIORITY 9
#define IFLA_MASTER 10     // u32 index of the master device
#define IFLA_WIRELESS 11   // a wireless event
#define IFLA_PROTINFO 12
#define IFLA_TXQLEN 13     // u32
#define IFLA_MAP 14        // struct rtnl_link_ifmap
#define IFLA_WEIGHT 15
#define IFLA_OPERSTATE 16  // u8 IF_OPER_*
#define IFLA_LINKMODE 17   // u8 IF_LINK_MODE_*
#define IFLA_LINKINFO 18   // nested IFLA_INFO_*
#define IFLA_NET_NS_PID 19 // u32: move into the namespace of this process
#define IFLA_VRFID 20      // u32: move into the namespace of this VRF
#define IFLA_IFALIAS 21    // string, at most 255 characters
#define IFLA_RESERVED 22
#define IFLA_NO_PID_MOVE 23 // present: IFLA_NET_NS_PID is ignored
#define IFLA_NUM_VF 24     // u32
#define IFLA_VFINFO_LIST 25 // nested IFLA_VF_INFO elements
#define IFLA_MAX 25

// Inside IFLA_LINKINFO.
#define IFLA_INFO_UNSPEC 0
#define IFLA_INFO_KIND 1   // string: the link kind
#define IFLA_INFO_DATA 2   // nested: the kind's own attributes
#define IFLA_INFO_XSTATS 3 // the kind's extra statistics
#define IFLA_INFO_MAX 3

// IFLA_VFINFO_LIST holds elements IFLA_VF_INFO, each a nest of settings.
#define IFLA_VF_INFO 1
#define IFLA_VF_INFO_MAX 1
#define IFLA_VF_MAC 1      // struct ifla_vf_mac
#define IFLA_VF_VLAN 2     // struct ifla_vf_vlan
#define IFLA_VF_TX_RATE 3  // struct ifla_vf_tx_rate
#define IFLA_VF_MAX 3

struct ifla_vf_mac {
	abi_u32 vf;
	abi_u8 mac[32];
};
ABI_ASSERT(sizeof(struct ifla_vf_mac) == 36);

struct ifla_vf_vlan {
	abi_u32 vf;
	abi_u32 vlan; // low 16 bits used
	abi_u32 qos;  // low 8 bits used
};
ABI_ASSERT(sizeof(struct ifla_vf_vlan) == 12);

struct ifla_vf_tx_rate {
	abi_u32 vf;
	abi_u32 rate;
};
ABI_ASSERT(sizeof(struct ifla_vf_tx_rate) == 8);

// IFLA_STATS: a device's counters.
struct rtnl_link_stats {
	abi_u64 rx_packets;
	abi_u64 tx_packets;
	abi_u64 rx_bytes;
	abi_u64 tx_bytes;
	abi_u32 rx_errors;
	abi_u32 tx_errors;
	abi_u32 rx_dropped;
	abi_u32 tx_dropped;
	abi_u32 multicast;
	abi_u32 collisions;
	abi_u32 rx_length_errors;
	abi_u32 rx_over_errors;
	abi_u32 rx_crc_errors;
	abi_u32 rx_frame_errors;
	abi_u32 rx_fifo_errors;
	abi_u32 rx_missed_errors;
	abi_u32 tx_aborted_errors;
	abi_u32 tx_carrier_errors;
	abi_u32 tx_fifo_errors;
	abi_u32 tx_heartbeat_errors;
	abi_u32 tx_window_errors;
	abi_u32 rx_compressed;
	abi_u32 tx_compressed;
	abi_u32 pad; // 0
};
ABI_ASSERT(sizeof(struct rtnl_link_stats) == 112);
ABI_ASSERT(__builtin_offsetof(struct rtnl_link_stats, rx_errors) == 32);
ABI_ASSERT(__builtin_offsetof(struct rtnl_link_stats, pad) == 108);

// IFLA_MAP: the device map.
struct rtnl_link_ifmap {
	abi_u64 mem_start;
	abi_u64 mem_end;
	abi_u64 base_addr;
	abi_u16 irq;
	abi_u8 dma;
	abi_u8 port;
	abi_u32 pad; // 0
};
ABI_ASSERT(sizeof(struct rtnl_link_ifmap) == 32);
ABI_ASSERT(__builtin_offsetof(struct rtnl_link_ifmap, irq) == 24);

// The body of a route message (RTM_NEWROUTE, RTM_DELROUTE, RTM_GETROUTE).
struct route_msg_header {
	abi_u8 rtm_family;
	abi_u8 rtm_dst_len;
	abi_u8 rtm_src_len;
	abi_u8 rtm_tos;
	abi_u8 rtm_table; // the low 8 bits; RTA_TABLE carries all 32
	abi_u8 rtm_protocol;
	abi_u8 rtm_scope;
	abi_u8 rtm_type;
	abi_u32 rtm_flags;
};
ABI_ASSERT(sizeof(struct route_msg_header) == 12);
ABI_ASSERT(__builtin_offsetof(struct route_msg_header, rtm_flags) == 8);

// Route types (rtm_type).
#define ROUTE_UNSPEC 0
#define ROUTE_UNICAST 1
#define ROUTE_LOCAL 2
#define ROUTE_BROADCAST 3
#define ROUTE_ANYCAST 4
#define ROUTE_MULTICAST 5
#define ROUTE_BLACKHOLE 6
#define ROUTE_UNREACHABLE 7
#define ROUTE_PROHIBIT 8
#define ROUTE_THROW 9
#define ROUTE_NAT 10
#define ROUTE_XRESOLVE 11
#define ROUTE_TYPE_MAX 11

// Route origins (rtm_protocol).
#define RTPROT_UNSPEC 0
#define RTPROT_REDIRECT 1
#define RTPROT_KERNEL 2
#define RTPROT_BOOT 3
#define RTPROT_STATIC 4

// Scopes (rtm_scope, ifa_scope): a smaller value reaches farther.
#define SCOPE_GLOBAL 0
#define SCOPE_SITE 200
#define SCOPE_LINK 253
#define SCOPE_HOST 254
#define SCOPE_NONE 255

// Route message flags (rtm_flags).
#define RTM_F_NOTIFY 0x100 // a get-route request asks to be told of changes
#define RTM_F_CLONED 0x200 // the route-cache entries, not the tables
#define RTM_F_EQUALIZE 0x400
#define RTM_F_PREFIX 0x800

// Next-hop flags, carried in rtm_flags of a route request.
#define RTNH_F_DEAD 1
#define RTNH_F_PERVASIVE 2
#define RTNH_F_ONLINK 4

// Table ids.
#define TABLE_UNSPEC 0
#define TABLE_COMPAT 252
#define TABLE_DEFAULT 253
#define TABLE_MAIN 254
#define TABLE_LOCAL 255

// Route attributes.
#define RTA_UNSPEC 0
#define RTA_DST 1
#define RTA_SRC 2
#define RTA_IIF 3
#define RTA_OIF 4
#define RTA_GATEWAY 5
#define RTA_PRIORITY 6
#define RTA_PREFSRC 7
#define RTA_METRICS 8    // nested RTAX_* metrics, u32 each
#define RTA_MULTIPATH 9
#define RTA_PROTOINFO 10
#define RTA_FLOW 11
#define RTA_CACHEINFO 12 // struct rta_cacheinfo
#define RTA_SESSION 13
#define RTA_MP_ALGO 14
#define RTA_TABLE 16
#define RTA_MARK 17
#define RTA_MAX 18

// The body of an address message (RTM_NEWADDR, RTM_DELADDR, RTM_GETADDR).
struct ifaddrmsg {
	abi_u8 ifa_family;
	abi_u8 ifa_prefixlen;
	abi_u8 ifa_flags;
	abi_u8 ifa_scope;
	abi_u32 ifa_index;
};
ABI_ASSERT(sizeof(struct ifaddrmsg) == 8);

// Address attributes.
#define IFA_UNSPEC 0
#define IFA_ADDRESS 1 // the peer on point-to-point links, else the local address
#define IFA_LOCAL 2
#define IFA_LABEL 3
#define IFA_BROADCAST 4
#define IFA_ANYCAST 5
#define IFA_CACHEINFO 6
#define IFA_MULTICAST 7
#define IFA_MAX 7

// Address flags (ifa_flags).
#define IFA_F_SECONDARY 0x01
#define IFA_F_PERMANENT 0x80

// Route metrics, numbered from 1 inside RTA_METRICS.
#define RTAX_UNSPEC 0
#define RTAX_LOCK 1
#define RTAX_MTU 2
#define RTAX_WINDOW 3
#define RTAX_RTT 4
#define RTAX_RTTVAR 5
#define RTAX_SSTHRESH 6
#define RTAX_CWND 7
#define RTAX_ADVMSS 8
#define RTAX_REORDERING 9
#define RTAX_HOPLIMIT 10
#define RTAX_INITCWND 11
#define RTAX_FEATURES 12
#define RTAX_RTO_MIN 13
#define RTAX_MAX 13

// RTA_CACHEINFO: a cached route's use and age (clock ticks of 100 per second).
struct rta_cacheinfo {
	abi_u32 rta_clntref;
	abi_u32 rta_lastuse;
	abi_s32 rta_expires;
	abi_u32 rta_error;
	abi_u32 rta_used;
	abi_u32 rta_id;
	abi_u32 rta_ts;
	abi_u32 rta_tsage;
};
ABI_ASSERT(sizeof(struct rta_cacheinfo) == 32);

// The traffic-control message header (disciplines and their classes).
struct tcmsg {
	abi_u8 tcm_family;
	abi_u8 tcm__pad1;
	abi_u16 tcm__pad2;
	abi_s32 tcm_ifindex;
	abi_u32 tcm_handle;
	abi_u32 tcm_parent;
	abi_u32 tcm_info;
};
ABI_ASSERT(sizeof(struct tcmsg) == 20);
