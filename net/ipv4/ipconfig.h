// net/ipv4/ipconfig.h: boot-time configuration of one interface from the
// command line or by DHCP, BOOTP or RARP (net/ipv4/ipconfig.cpp). Private
// to the IPv4 code and its tests: nothing else calls into it.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/spinlock_types.h>
#include <orvane/abi/ip.h>
#include <orvane/abi/udp.h>

extern "C" {
struct skbuff;
struct net_device;
struct packet_handler;
struct seq_file;
struct inode;
struct file;

// Protocol bits: which are enabled, which a device can use, which answered.
#define AUTOCONF_BOOTP 0x01 // BOOTP, and DHCP on top of it
#define AUTOCONF_RARP 0x02
#define AUTOCONF_DHCP 0x100 // BOOTP requests are DHCP ones
#define AUTOCONF_PROTOS (AUTOCONF_BOOTP | AUTOCONF_RARP | AUTOCONF_DHCP)

// An unknown address (the same in either byte order).
#define AUTOCONF_NONE 0xffffffffU

#define AUTOCONF_NAMESERVERS 3
// Below this MTU a 576-byte request does not fit.
#define AUTOCONF_BOOTP_MIN_MTU 364
#define AUTOCONF_VENDOR_CLASS_MAX 252

// The BOOTP ports and operations.
#define AUTOCONF_BOOTP_SERVER_PORT 67
#define AUTOCONF_BOOTP_CLIENT_PORT 68
#define AUTOCONF_BOOTP_REQUEST 1
#define AUTOCONF_BOOTP_REPLY 2

// DHCP message types (option 53).
#define AUTOCONF_DHCPDISCOVER 1
#define AUTOCONF_DHCPOFFER 2
#define AUTOCONF_DHCPREQUEST 3
#define AUTOCONF_DHCPACK 5

// One opened device, in device-list order.
struct autoconf_device {
	struct autoconf_device *next;
	struct net_device *dev;
	u16 flags; // before it was opened
	u16 able;  // AUTOCONF_BOOTP, AUTOCONF_RARP
	__be32 xid;
};

// A BOOTP/DHCP request or reply from the IPv4 header on.
struct autoconf_bootp_packet {
	struct iphdr iph;
	struct udphdr udph;
	u8 op;
	u8 htype;
	u8 hlen;
	u8 hops;
	__be32 xid;
	__be16 secs;
	__be16 flags;
	__be32 client_ip;
	__be32 your_ip;
	__be32 server_ip;
	__be32 relay_ip;
	u8 hw_addr[16];
	u8 serv_name[64];
	u8 boot_file[128];
	u8 exten[312];
};
static_assert(sizeof(struct autoconf_bootp_packet) == 576);
static_assert(__builtin_offsetof(struct autoconf_bootp_packet, op) == 28);
static_assert(__builtin_offsetof(struct autoconf_bootp_packet, hw_addr) == 56);
static_assert(__builtin_offsetof(struct autoconf_bootp_packet, exten) == 264);

// What the command line asked and the exchange learned; start-up only.
struct autoconf_config {
	bool enabled;
	bool host_name_set;
	u16 protos;             // enabled protocols
	u16 all_able;           // what the opened devices can use together
	u8 got_reply;           // 0, AUTOCONF_BOOTP or AUTOCONF_RARP
	u8 dhcp_msg_type;       // of the last reply
	__be32 myaddr;
	__be32 gateway;
	__be32 netmask;
	__be32 root_server;
	__be32 xid;             // of the device being asked
	int mtu;                // learned; 0 when none
	struct net_device *dev; // the chosen device
	char root_path[256];
	char user_dev_name[16];
	char vendor_class[AUTOCONF_VENDOR_CLASS_MAX + 1];
};

// What /proc/net/pnp shows; kept for the life of the system.
struct autoconf_result {
	u16 proto_used; // reply kind, with AUTOCONF_DHCP when DHCP was enabled
	__be32 servaddr;
	__be32 nameservers[AUTOCONF_NAMESERVERS];
	char domain[64];
};

}

// Before the command line is read: everything unknown, every protocol on.
constexpr struct autoconf_config AUTOCONF_CONFIG_INITIAL = {
	.enabled = false,
	.host_name_set = false,
	.protos = AUTOCONF_PROTOS,
	.all_able = 0,
	.got_reply = 0,
	.dhcp_msg_type = 0,
	.myaddr = AUTOCONF_NONE,
	.gateway = AUTOCONF_NONE,
	.netmask = AUTOCONF_NONE,
	.root_server = AUTOCONF_NONE,
	.xid = 0,
	.mtu = 0,
	.dev = nullptr,
	.root_path = {},
	.user_dev_name = {},
	.vendor_class = {},
};
constexpr struct autoconf_result AUTOCONF_RESULT_INITIAL = {
	.proto_used = 0,
	.servaddr = AUTOCONF_NONE,
	.nameservers = {AUTOCONF_NONE, AUTOCONF_NONE, AUTOCONF_NONE},
	.domain = {},
};

extern "C" {
extern struct autoconf_config autoconf_cfg;
extern struct autoconf_result autoconf_res;
extern struct autoconf_device *autoconf_devices;
// Serialises the reply handlers against each other.
extern spinlock_t autoconf_recv_lock;

// Boot options "ip=" and "nfsaddrs=", "dhcpclass=".
int autoconf_setup(char *addrs);
int autoconf_vendor_class(char *str);
// 1 for a protocol word that keeps autoconfiguration on (narrowing the
// enabled protocols), 0 otherwise.
int autoconf_proto_name(const char *name);

// The late start-up call: 0, or -1 when the configuration failed.
int autoconf_run(void);
// Opens the candidate devices (0 or -1); closes them again, all but the
// chosen one, and frees the records.
int autoconf_open_devices(void);
void autoconf_close_devices(void);
// The request exchange over the opened devices: 0 once a reply was taken.
int autoconf_dynamic(void);
// A root path "a.b.c.d:path" or "a.b.c.d" loses its address, which is
// returned; AUTOCONF_NONE and the path unchanged otherwise.
__be32 autoconf_parse_root_addr(char *path);

// The requests, built with their link header (nullptr when that fails)
// and sent; secs is the exchange's age in seconds.
struct skbuff *autoconf_bootp_build(const struct autoconf_device *d, unsigned int secs);
void autoconf_bootp_send(const struct autoconf_device *d, unsigned int secs);
void autoconf_rarp_send(const struct autoconf_device *d);

// The temporary link-layer handlers of the exchange.
int autoconf_bootp_receive(struct skbuff *skb, struct net_device *dev, struct packet_handler *pt,
			   struct net_device *orig_dev);
int autoconf_rarp_receive(struct skbuff *skb, struct net_device *dev, struct packet_handler *pt,
			  struct net_device *orig_dev);

// /proc/net/pnp.
int autoconf_pnp_open(struct inode *inode, struct file *file);
int autoconf_pnp_show(struct seq_file *m, void *v);
}
