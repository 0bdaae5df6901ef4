// include/orvane/abi/udp.h: the UDP header on the wire and the socket
// options of levels IPPROTO_UDP and IPPROTO_UDPLITE.
#pragma once
#include <orvane/abi/types.h>

struct udphdr {
	abi_u16 source;
	abi_u16 dest;
	abi_u16 len; // UDP-Lite: the checksum coverage
	abi_u16 check;
};
ABI_ASSERT(sizeof(struct udphdr) == 8);

#define UDP_CORK 1
#define UDP_ENCAP 100
#define UDPLITE_SEND_CSCOV 10
#define UDPLITE_RECV_CSCOV 11

// UDP_ENCAP values.
#define UDP_ENCAP_ESPINUDP_NON_IKE 1
#define UDP_ENCAP_ESPINUDP 2
#define UDP_ENCAP_L2TPINUDP 3
