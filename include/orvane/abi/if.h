// include/orvane/abi/if.h: network interfaces as user space sees them: the
// interface flags, the interface request and map records, the interface
// list request, the socket address that carries a hardware address, and
// the device ioctl numbers (the router's own among them).
#pragma once
#include <orvane/abi/types.h>
#include <orvane/abi/socket.h>

#define IFNAMSIZ 16
#define IFALIASZ 256

// Interface flags (the 32-bit flag word; the request carries the low 16).
#define IFF_UP 0x1
#define IFF_BROADCAST 0x2
#define IFF_DEBUG 0x4
#define IFF_LOOPBACK 0x8
#define IFF_POINTOPOINT 0x10
#define IFF_NOTRAILERS 0x20
#define IFF_RUNNING 0x40
#define IFF_NOARP 0x80
#define IFF_PROMISC 0x100
#define IFF_ALLMULTI 0x200
#define IFF_MASTER 0x400
#define IFF_SLAVE 0x800
#define IFF_MULTICAST 0x1000
#define IFF_PORTSEL 0x2000
#define IFF_AUTOMEDIA 0x4000
#define IFF_DYNAMIC 0x8000
#define IFF_LOWER_UP 0x10000
#define IFF_DORMANT 0x20000
#define IFF_ECHO 0x40000
// Kept by the kernel, not by the flags request.
#define IFF_VOLATILE 0x70c5a

// Operational states (RFC 2863).
#define IF_OPER_UNKNOWN 0
#define IF_OPER_NOTPRESENT 1
#define IF_OPER_DOWN 2
#define IF_OPER_LOWERLAYERDOWN 3
#define IF_OPER_TESTING 4
#define IF_OPER_DORMANT 5
#define IF_OPER_UP 6

#define IF_LINK_MODE_DEFAULT 0
#define IF_LINK_MODE_DORMANT 1

// The device map: shared memory, I/O base, interrupt, DMA channel, port.
struct ifmap {
	abi_u32 mem_start;
	abi_u32 mem_end;
	abi_u16 base_addr;
	abi_u8 irq;
	abi_u8 dma;
	abi_u8 port;
	// 3 bytes of padding to 16
};
ABI_ASSERT(sizeof(struct ifmap) == 16);

// The interface request: a name and one union whose member the request
// code selects.
struct ifreq {
	char ifr_name[IFNAMSIZ]; // "eth0", or an alias "eth0:1"
	union {
		struct sockaddr ifru_addr;
		struct sockaddr ifru_hwaddr;
		struct sockaddr ifru_broadaddr;
		abi_s16 ifru_flags;
		abi_s32 ifru_ivalue; // index, metric, MTU, queue length, the router's values
		struct ifmap ifru_map;
		char ifru_newname[IFNAMSIZ];
		abi_u32 ifru_data; // a user pointer
	} ifr_ifru;
};
ABI_ASSERT(sizeof(struct ifreq) == 32);

// The interface list request: the buffer's length and its user address.
struct ifconf {
	abi_s32 ifc_len;
	abi_u32 ifc_buf;
};
ABI_ASSERT(sizeof(struct ifconf) == 8);

// Device ioctls.
#define SIOCGIFNAME 0x8910
#define SIOCSIFLINK 0x8911
#define SIOCGIFCONF 0x8912
#define SIOCGIFFLAGS 0x8913
#define SIOCSIFFLAGS 0x8914
#define SIOCGIFADDR 0x8915
#define SIOCSIFADDR 0x8916
#define SIOCGIFDSTADDR 0x8917
#define SIOCSIFDSTADDR 0x8918
#define SIOCGIFBRDADDR 0x8919
#define SIOCSIFBRDADDR 0x891a
#define SIOCGIFNETMASK 0x891b
#define SIOCSIFNETMASK 0x891c
#define SIOCGIFMETRIC 0x891d
#define SIOCSIFMETRIC 0x891e
#define SIOCGIFMEM 0x891f
#define SIOCSIFMEM 0x8920
#define SIOCGIFMTU 0x8921
#define SIOCSIFMTU 0x8922
#define SIOCSIFNAME 0x8923
#define SIOCSIFHWADDR 0x8924
#define SIOCGIFHWADDR 0x8927
#define SIOCGIFSLAVE 0x8929
#define SIOCKILLADDR 0x892a // remove every IPv4 address of the device
#define SIOCSIFSLAVE 0x8930
#define SIOCADDMULTI 0x8931
#define SIOCDELMULTI 0x8932
#define SIOCGIFINDEX 0x8933
#define SIOCSIFPFLAGS 0x8934 // private flags: refused
#define SIOCGIFPFLAGS 0x8935
#define SIOCSIFHWBROADCAST 0x8937
#define SIOCGIFTXQLEN 0x8942
#define SIOCSIFTXQLEN 0x8943
#define SIOCETHTOOL 0x8946
#define SIOCGMIIPHY 0x8947
#define SIOCGMIIREG 0x8948
#define SIOCSMIIREG 0x8949
#define SIOCWANDEV 0x894a
#define SIOCGIFMAP 0x8970
#define SIOCSIFMAP 0x8971
#define SIOCBONDENSLAVE 0x8990
#define SIOCBONDRELEASE 0x8991
#define SIOCBONDSETHWADDR 0x8992
#define SIOCBONDSLAVEINFOQUERY 0x8993
#define SIOCBONDINFOQUERY 0x8994
#define SIOCBONDCHANGEACTIVE 0x8995
#define SIOCBRADDIF 0x89a2
#define SIOCBRDELIF 0x89a3
#define SIOCSHWTSTAMP 0x89b0
#define SIOCDEVPRIVATE 0x89f0 // to 0x89ff: the driver's own

// The router's requests.
#define SIOCGIFRXBCAST 0x8928   // the SoC driver's broadcast counter
#define SIOCSIFOPQINDEX 0x8939  // set the opaque index
#define SIOCSIFADMWORD1 0x893a  // set the first user word
#define SIOCSIFADMWORD2 0x893b  // set the second user word
#define SIOCGIFVRFID 0x893c     // the VRF id of the device's namespace
#define SIOCGIFOPQINDEX 0x893d  // get the opaque index
#define SIOCGIFSTATSNAP 0x893e  // the statistics snapshot
#define SIOCSIFDIVERT 0x893f    // mark for diversion of unroutable packets
#define SIOCADDVLANID 0x89c4    // register a VLAN id with the driver
#define SIOCDELVLANID 0x89c5    // and withdraw it

// The statistics snapshot of SIOCGIFSTATSNAP (144 bytes).
struct if_stats_snapshot {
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
	abi_u32 flags;            // as the flags request reports them
	abi_u8 driver_ext[40];    // the driver's extra counters, or zero
};
ABI_ASSERT(sizeof(struct if_stats_snapshot) == 144);
