// include/orvane/abi/if_arp.h: the ARP packet body and the record of the
// ARP ioctls (SIOCDARP, SIOCGARP, SIOCSARP).
#pragma once
#include <orvane/abi/types.h>
#include <orvane/abi/socket.h>

#define SIOCDARP 0x8953
#define SIOCGARP 0x8954
#define SIOCSARP 0x8955

#define ARPOP_REQUEST 1
#define ARPOP_REPLY 2
#define ARPOP_RREQUEST 3 // reverse: my protocol address, please
#define ARPOP_RREPLY 4

// The fixed head of an ARP body; addresses follow (hardware, protocol,
// hardware, protocol).
struct arphdr {
	abi_u16 ar_hrd; // hardware type
	abi_u16 ar_pro; // protocol type
	abi_u8 ar_hln;
	abi_u8 ar_pln;
	abi_u16 ar_op;
};
ABI_ASSERT(sizeof(struct arphdr) == 8);

// Flags of arp_request.
#define ATF_COM 0x02         // the hardware address is valid
#define ATF_PERM 0x04        // permanent
#define ATF_PUBL 0x08        // published: a proxy entry
#define ATF_NETMASK 0x20     // arp_netmask is given
#define ATF_DONTPUB 0x40     // do not answer

struct arp_request {
	struct sockaddr arp_pa; // an IPv4 socket address
	struct sockaddr arp_ha; // family carries the hardware type
	abi_s32 arp_flags;
	struct sockaddr arp_netmask;
	char arp_dev[16];
};
ABI_ASSERT(sizeof(struct arp_request) == 68);
ABI_ASSERT(__builtin_offsetof(struct arp_request, arp_flags) == 32);
ABI_ASSERT(__builtin_offsetof(struct arp_request, arp_dev) == 52);
