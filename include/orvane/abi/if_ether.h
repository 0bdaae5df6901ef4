// include/orvane/abi/if_ether.h: the Ethernet header, its sizes and the
// link-layer protocol numbers the system knows; the hardware types; the
// packet types a received frame is given.
#pragma once
#include <orvane/abi/types.h>

#define ETH_ALEN 6
#define ETH_HLEN 14
#define ETH_ZLEN 60
#define ETH_DATA_LEN 1500
#define ETH_FRAME_LEN 1514

// A type field at or above this is a protocol; below it, an 802.3 length.
#define ETH_P_802_3_MIN 0x0600

#define ETH_P_802_3 0x0001 // raw 802.3 (no LLC)
#define ETH_P_ALL 0x0003   // every protocol: the handler is a tap
#define ETH_P_802_2 0x0004 // 802.2 LLC
#define ETH_P_IP 0x0800
#define ETH_P_ARP 0x0806
#define ETH_P_RARP 0x8035
#define ETH_P_8021Q 0x8100
#define ETH_P_IPV6 0x86dd
#define ETH_P_SLOW 0x8809
#define ETH_P_FCOE 0x8906

// The Ethernet header on the wire (type in network byte order).
struct ethhdr {
	abi_u8 h_dest[ETH_ALEN];
	abi_u8 h_source[ETH_ALEN];
	abi_u16 h_proto;
} __attribute__((packed));
ABI_ASSERT(sizeof(struct ethhdr) == ETH_HLEN);

// Hardware types.
#define ARPHRD_NETROM 0
#define ARPHRD_ETHER 1
#define ARPHRD_AX25 3
#define ARPHRD_IEEE802 6
#define ARPHRD_DLCI 15
#define ARPHRD_INFINIBAND 32
#define ARPHRD_LOOPBACK 772
#define ARPHRD_FDDI 774
#define ARPHRD_IEEE802_TR 800

// Packet types.
#define PACKET_HOST 0
#define PACKET_BROADCAST 1
#define PACKET_MULTICAST 2
#define PACKET_OTHERHOST 3
#define PACKET_OUTGOING 4
