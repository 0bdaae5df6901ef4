// include/orvane/inetdevice.h: the IPv4 state of a network device
// (net/ipv4/devinet.cpp): its addresses, its per-device configuration and
// its ARP parameters; the address notifier chain the FIB builds its local
// routes on; address selection and confirmation for the packet path.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/atomic.h>
#include <orvane/rcupdate.h>
#include <orvane/spinlock_types.h>
#include <orvane/netdevice.h>
#include <orvane/byteorder.h>
#include <orvane/abi/if.h>
#include <orvane/io_buf.h>
#include <net/net_namespace.h>

// Configuration entries: binary sysctl id = position, data[id - 1].
enum {
	IPV4_DEVCONF_FORWARDING = 1,
	IPV4_DEVCONF_MC_FORWARDING,
	IPV4_DEVCONF_PROXY_ARP,
	IPV4_DEVCONF_ACCEPT_REDIRECTS,
	IPV4_DEVCONF_SECURE_REDIRECTS,
	IPV4_DEVCONF_SEND_REDIRECTS,
	IPV4_DEVCONF_SHARED_MEDIA,
	IPV4_DEVCONF_RP_FILTER,
	IPV4_DEVCONF_ACCEPT_SOURCE_ROUTE,
	IPV4_DEVCONF_BOOTP_RELAY,
	IPV4_DEVCONF_LOG_MARTIANS,
	IPV4_DEVCONF_TAG,
	IPV4_DEVCONF_ARPFILTER,
	IPV4_DEVCONF_MEDIUM_ID,
	IPV4_DEVCONF_NOXFRM,
	IPV4_DEVCONF_NOPOLICY,
	IPV4_DEVCONF_FORCE_IGMP_VERSION,
	IPV4_DEVCONF_ARP_ANNOUNCE,
	IPV4_DEVCONF_ARP_IGNORE,
	IPV4_DEVCONF_PROMOTE_SECONDARIES,
	IPV4_DEVCONF_ARP_ACCEPT,
	IPV4_DEVCONF_ARP_NOTIFY,
	IPV4_DEVCONF_ACCEPT_LOCAL, // no sysctl entry
	IPV4_DEVCONF_SRC_VMARK,
	IPV4_DEVCONF_MAX = IPV4_DEVCONF_SRC_VMARK,
};

// Address-chain events.
#define NETDEV_ADDR_UP 1
#define NETDEV_ADDR_DOWN 2

// Smallest MTU that carries IPv4.
#define IPV4_MIN_MTU 68

extern "C" {
struct neigh_parms;
struct notifier;
struct ip_mc_group;
struct sysctl_table_header;

struct ipv4_dev_config {
	struct sysctl_table_header *sysctl; // this record's table, or null
	int data[IPV4_DEVCONF_MAX];
	u32 state; // bit id - 1: the entry was written on this record
};

struct in_device {
	struct net_device *dev; // counted
	atomic_t refcnt;
	int dead;
	struct ipv4_ifaddr *ifa_list; // primaries first, by decreasing scope value
	rwlock_t mc_list_lock;
	struct ip_mc_group *mc_list; // multicast groups
	int mc_count;
	struct neigh_parms *arp_parms;
	struct ipv4_dev_config cnf;
	struct rcu_callback rcu_head; // drops the creation reference
};

struct ipv4_ifaddr {
	struct ipv4_ifaddr *ifa_next;
	struct in_device *ifa_dev; // counted
	struct rcu_callback rcu_head;
	__be32 ifa_local;
	__be32 ifa_address; // the peer on point-to-point links, else ifa_local
	__be32 ifa_mask;
	__be32 ifa_broadcast;
	u8 ifa_scope;
	u8 ifa_flags;
	u8 ifa_prefixlen;
	char ifa_label[IFNAMSIZ];
};

// The device's IPv4 state, or null; RCU or RTNL.
static inline struct in_device *__in_dev_get_rcu(const struct net_device *dev)
{
	return rcu_dereference(dev->ip_ptr);
}
static inline struct in_device *__in_dev_get_rtnl(const struct net_device *dev) { return dev->ip_ptr; }

void in_dev_finish_destroy(struct in_device *idev);
static inline void in_dev_hold(struct in_device *idev) { atomic_inc(&idev->refcnt); }
static inline void in_dev_put(struct in_device *idev)
{
	if (atomic_dec_and_test(&idev->refcnt))
		in_dev_finish_destroy(idev);
}
// The device's IPv4 state with a reference, or null.
struct in_device *in_dev_get(const struct net_device *dev);

struct in_device *inetdev_by_index(struct net_namespace *net, int ifindex);
__be32 inet_select_addr(const struct net_device *dev, __be32 dst, int scope);
int inet_addr_on_subnet(struct in_device *idev, __be32 a, __be32 b);
__be32 inet_confirm_local(struct in_device *idev, __be32 dst, __be32 local, int scope);
struct ipv4_ifaddr *inet_ifa_by_prefix(struct in_device *idev, __be32 prefix, __be32 mask);
int register_inetaddr_notifier(struct notifier *nb);
int unregister_inetaddr_notifier(struct notifier *nb);
// The interface-address ioctls; arg holds a struct ifreq, the user's or a
// kernel caller's.
int inet_addr_ioctl(struct net_namespace *net, unsigned int cmd, io_buf arg);
// The namespace's route, interface-address and ARP ioctls (what a packet
// socket hands on); -ENOIOCTLCMD for any other command.
int inet_config_ioctl(struct net_namespace *net, unsigned int cmd, void __user *arg);
// Start-up, from the route cache's.
void devinet_setup(void);
}

static inline bool inet_ifa_match(__be32 addr, const struct ipv4_ifaddr *ifa)
{
	return !((addr ^ ifa->ifa_address) & ifa->ifa_mask);
}
// Both in one subnet of mask.
static inline bool inet_addr_same_subnet(__be32 a, __be32 b, __be32 mask) { return !((a ^ b) & mask); }
// The network-order mask of a prefix length 0..32.
static inline __be32 inet_make_mask(int logmask)
{
	return logmask ? cpu_to_be32(~((1U << (32 - logmask)) - 1)) : 0;
}
// The prefix length of a contiguous mask.
static inline int inet_mask_len(__be32 mask)
{
	u32 hmask = be32_to_cpu(mask);
	return hmask ? 32 - __builtin_ctz(hmask) : 0;
}
// Contiguous leading ones (0 included).
static inline bool inet_mask_ok(__be32 mask)
{
	u32 host = ~be32_to_cpu(mask); // trailing ones only
	return !(host & (host + 1));
}

#define IPV4_DEVCONF(cnf, attr) ((cnf).data[IPV4_DEVCONF_##attr - 1])
#define IPV4_DEVCONF_ALL(net, attr) IPV4_DEVCONF(*(net)->ipv4.devconf_all, attr)
#define IN_DEV_CONF_GET(idev, attr) IPV4_DEVCONF((idev)->cnf, attr)
#define IN_DEV_NET(idev) dev_net((idev)->dev)
// How a device's value combines with "all".
#define IN_DEV_ANDCONF(idev, attr) (IPV4_DEVCONF_ALL(IN_DEV_NET(idev), attr) && IN_DEV_CONF_GET(idev, attr))
#define IN_DEV_ORCONF(idev, attr) (IPV4_DEVCONF_ALL(IN_DEV_NET(idev), attr) || IN_DEV_CONF_GET(idev, attr))
#define IN_DEV_MAXCONF(idev, attr) \
	(IPV4_DEVCONF_ALL(IN_DEV_NET(idev), attr) > IN_DEV_CONF_GET(idev, attr) ? \
		 IPV4_DEVCONF_ALL(IN_DEV_NET(idev), attr) : IN_DEV_CONF_GET(idev, attr))

#define IN_DEV_FORWARD(idev) IN_DEV_CONF_GET(idev, FORWARDING)
#define IN_DEV_MFORWARD(idev) IN_DEV_ANDCONF(idev, MC_FORWARDING)
#define IN_DEV_RPFILTER(idev) IN_DEV_MAXCONF(idev, RP_FILTER)
#define IN_DEV_SRC_VMARK(idev) IN_DEV_ORCONF(idev, SRC_VMARK)
#define IN_DEV_SOURCE_ROUTE(idev) IN_DEV_ANDCONF(idev, ACCEPT_SOURCE_ROUTE)
#define IN_DEV_BOOTP_RELAY(idev) IN_DEV_ANDCONF(idev, BOOTP_RELAY)
#define IN_DEV_LOG_MARTIANS(idev) IN_DEV_ORCONF(idev, LOG_MARTIANS)
#define IN_DEV_PROXY_ARP(idev) IN_DEV_ORCONF(idev, PROXY_ARP)
#define IN_DEV_SHARED_MEDIA(idev) IN_DEV_ORCONF(idev, SHARED_MEDIA)
#define IN_DEV_TX_REDIRECTS(idev) IN_DEV_ORCONF(idev, SEND_REDIRECTS)
#define IN_DEV_SEC_REDIRECTS(idev) IN_DEV_ORCONF(idev, SECURE_REDIRECTS)
#define IN_DEV_IDTAG(idev) IN_DEV_CONF_GET(idev, TAG)
#define IN_DEV_MEDIUM_ID(idev) IN_DEV_CONF_GET(idev, MEDIUM_ID)
#define IN_DEV_PROMOTE_SECONDARIES(idev) IN_DEV_ORCONF(idev, PROMOTE_SECONDARIES)
// Accepted while forwarding only when both allow, otherwise when either does.
#define IN_DEV_RX_REDIRECTS(idev) \
	(IN_DEV_FORWARD(idev) ? IN_DEV_ANDCONF(idev, ACCEPT_REDIRECTS) : IN_DEV_ORCONF(idev, ACCEPT_REDIRECTS))
#define IN_DEV_ARPFILTER(idev) IN_DEV_ORCONF(idev, ARPFILTER)
#define IN_DEV_ARP_ACCEPT(idev) IPV4_DEVCONF_ALL(IN_DEV_NET(idev), ARP_ACCEPT)
#define IN_DEV_ARP_ANNOUNCE(idev) IN_DEV_MAXCONF(idev, ARP_ANNOUNCE)
#define IN_DEV_ARP_IGNORE(idev) IN_DEV_MAXCONF(idev, ARP_IGNORE)
#define IN_DEV_ARP_NOTIFY(idev) IN_DEV_MAXCONF(idev, ARP_NOTIFY)
