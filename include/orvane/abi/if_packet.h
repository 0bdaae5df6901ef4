// include/orvane/abi/if_packet.h: packet sockets as user space sees them:
// the link-layer and device-name addresses, the options at level
// SOL_PACKET with their records, and the auxiliary-data message.
#pragma once
#include <orvane/abi/types.h>

#define SOL_PACKET 263

// Frames looped back by the device itself (beside the types of if_ether.h).
#define PACKET_LOOPBACK 5

// The address of raw and datagram sockets. A device address longer than
// the eight bytes of sll_addr continues past the record.
struct sockaddr_ll {
	abi_u16 sll_family;
	abi_u16 sll_protocol; // network order
	abi_s32 sll_ifindex;
	abi_u16 sll_hatype;
	abi_u8 sll_pkttype;
	abi_u8 sll_halen;
	abi_u8 sll_addr[8];
};
ABI_ASSERT(sizeof(struct sockaddr_ll) == 20);
ABI_ASSERT(__builtin_offsetof(struct sockaddr_ll, sll_ifindex) == 4);
ABI_ASSERT(__builtin_offsetof(struct sockaddr_ll, sll_addr) == 12);

// The address of the device-name sockets (type SOCK_PACKET).
struct sockaddr_pkt {
	abi_u16 spkt_family;
	abi_u8 spkt_device[14];
	abi_u16 spkt_protocol; // network order
};
ABI_ASSERT(sizeof(struct sockaddr_pkt) == 18);
ABI_ASSERT(__builtin_offsetof(struct sockaddr_pkt, spkt_protocol) == 16);

// Options.
#define PACKET_ADD_MEMBERSHIP 1
#define PACKET_DROP_MEMBERSHIP 2
#define PACKET_STATISTICS 6
#define PACKET_AUXDATA 8
#define PACKET_ORIGDEV 9

// Membership kinds.
#define PACKET_MR_MULTICAST 0
#define PACKET_MR_PROMISC 1
#define PACKET_MR_ALLMULTI 2
#define PACKET_MR_UNICAST 3

// A membership request: at least this record, ...
struct packet_mreq {
	abi_s32 mr_ifindex;
	abi_u16 mr_type;
	abi_u16 mr_alen;
	abi_u8 mr_address[8];
};
ABI_ASSERT(sizeof(struct packet_mreq) == 16);
ABI_ASSERT(__builtin_offsetof(struct packet_mreq, mr_address) == 8);

// ... and at most this one: the address may be as long as any device's.
struct packet_mreq_max {
	abi_s32 mr_ifindex;
	abi_u16 mr_type;
	abi_u16 mr_alen;
	abi_u8 mr_address[32];
};
ABI_ASSERT(sizeof(struct packet_mreq_max) == 40);

// PACKET_STATISTICS: counts since the last read; packets include drops.
struct tpacket_stats {
	abi_u32 tp_packets;
	abi_u32 tp_drops;
};
ABI_ASSERT(sizeof(struct tpacket_stats) == 8);

// The PACKET_AUXDATA control message.
#define TP_STATUS_USER 0x1
#define TP_STATUS_CSUMNOTREADY 0x8

struct tpacket_auxdata {
	abi_u32 tp_status;
	abi_u32 tp_len;     // the frame's full length
	abi_u32 tp_snaplen; // what was kept of it
	abi_u16 tp_mac;
	abi_u16 tp_net;
	abi_u16 tp_vlan_tci;
	abi_u16 tp_padding;
};
ABI_ASSERT(sizeof(struct tpacket_auxdata) == 20);
ABI_ASSERT(__builtin_offsetof(struct tpacket_auxdata, tp_mac) == 12);
