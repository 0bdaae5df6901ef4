// include/orvane/netdevice.h: network devices. The device record and its
// driver operations, the registry calls, the receive and transmit roads,
// NAPI, the transmit queue record, configuration operations, address
// lists, link events, ioctls and statistics, sysfs and start-up. Each
// group below names the file that implements it.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/bitops.h>
#include <orvane/list.h>
#include <orvane/spinlock.h>
#include <orvane/timer.h>
#include <orvane/device.h>
#include <orvane/notifier.h>
#include <orvane/rcupdate.h>
#include <orvane/skbuff.h>
#include <orvane/abi/if.h>
#include <orvane/abi/if_ether.h>

#define MAX_ADDR_LEN 32
#define NETDEV_HASHBITS 8
#define NETDEV_HASHENTRIES (1 << NETDEV_HASHBITS)
// The record and the driver's private area start on this boundary.
#define NETDEV_ALIGN 32

// state bits.
#define __LINK_STATE_START 0
#define __LINK_STATE_PRESENT 1
#define __LINK_STATE_NOCARRIER 2
#define __LINK_STATE_LINKWATCH_PENDING 3
#define __LINK_STATE_DORMANT 4

// priv_flags.
#define IFF_SLAVE_INACTIVE 0x4
#define IFF_MASTER_8023AD 0x8
#define IFF_MASTER_ALB 0x10
#define IFF_SLAVE_NEEDARP 0x40
#define IFF_MASTER_ARPMON 0x100
#define IFF_XMIT_DST_RELEASE 0x400

// gflags: the wishes set through the flags interface.
#define GFLAG_PROMISC IFF_PROMISC
#define GFLAG_ALLMULTI IFF_ALLMULTI

// features.
#define NETIF_F_SG 0x1
#define NETIF_F_IP_CSUM 0x2
#define NETIF_F_NO_CSUM 0x4
#define NETIF_F_HW_CSUM 0x8
#define NETIF_F_IPV6_CSUM 0x10
#define NETIF_F_HIGHDMA 0x20
#define NETIF_F_FRAGLIST 0x40
#define NETIF_F_HW_VLAN_TX 0x80
#define NETIF_F_HW_VLAN_RX 0x100
#define NETIF_F_HW_VLAN_FILTER 0x200
#define NETIF_F_VLAN_CHALLENGED 0x400
#define NETIF_F_GSO 0x800
#define NETIF_F_LLTX 0x1000
#define NETIF_F_NETNS_LOCAL 0x2000
#define NETIF_F_GRO 0x4000
#define NETIF_F_LRO 0x8000
#define NETIF_F_GSO_SHIFT 16
#define NETIF_F_GSO_MASK 0x00ff0000
#define NETIF_F_TSO 0x10000
#define NETIF_F_UFO 0x20000
#define NETIF_F_GSO_ROBUST 0x40000
#define NETIF_F_TSO_ECN 0x80000
#define NETIF_F_TSO6 0x100000
#define NETIF_F_FSO 0x200000
#define NETIF_F_FCOE_CRC 0x1000000
#define NETIF_F_SCTP_CSUM 0x2000000
#define NETIF_F_FCOE_MTU 0x4000000
#define NETIF_F_DIRECT_XMIT 0x10000000
#define NETIF_F_ALL_CSUM 0x1e
#define NETIF_F_GEN_CSUM (NETIF_F_NO_CSUM | NETIF_F_HW_CSUM)
#define NETIF_F_V4_CSUM (NETIF_F_GEN_CSUM | NETIF_F_IP_CSUM)
#define NETIF_F_V6_CSUM (NETIF_F_GEN_CSUM | NETIF_F_IPV6_CSUM)
// Features an aggregate device has only when every member has them.
#define NETIF_F_ONE_FOR_ALL 0x1d0061

// reg_state.
enum netdev_reg_state {
	NETREG_UNINITIALIZED = 0,
	NETREG_REGISTERED = 1,
	NETREG_UNREGISTERING = 2,
	NETREG_UNREGISTERED = 3,
	NETREG_RELEASED = 4,
	NETREG_DUMMY = 5, // carries NAPI contexts only
};

// Device events on the notifier chain.
#define NETDEV_UP 1
#define NETDEV_DOWN 2
#define NETDEV_CHANGE 4
#define NETDEV_REGISTER 5
#define NETDEV_UNREGISTER 6
#define NETDEV_CHANGEMTU 7
#define NETDEV_CHANGEADDR 8
#define NETDEV_GOING_DOWN 9
#define NETDEV_CHANGENAME 10
#define NETDEV_FEAT_CHANGE 11
#define NETDEV_PRE_UP 13
#define NETDEV_PRE_TYPE_CHANGE 14
#define NETDEV_POST_TYPE_CHANGE 15
#define NETDEV_POST_INIT 16
#define NETDEV_UNREGISTER_BATCH 17
#define NETDEV_NOTIFY_PEERS 19

// Driver transmit codes (ndo_start_xmit).
#define NETDEV_TX_OK 0x00
#define NETDEV_TX_BUSY 0x10
#define NETDEV_TX_LOCKED 0x20
#define NETDEV_TX_MASK 0xf0
typedef int netdev_tx_t;

// dev_queue_xmit and enqueue results.
#define NET_XMIT_SUCCESS 0x00
#define NET_XMIT_DROP 0x01
#define NET_XMIT_CN 0x02
#define NET_XMIT_POLICED 0x03
#define NET_XMIT_MASK 0x0f

// netif_receive_skb / netif_rx results.
#define NET_RX_SUCCESS 0
#define NET_RX_DROP 1

// Hardware address entry types.
#define NETDEV_HW_ADDR_T_LAN 1
#define NETDEV_HW_ADDR_T_SAN 2
#define NETDEV_HW_ADDR_T_SLAVE 3
#define NETDEV_HW_ADDR_T_UNICAST 4

// napi_context state bits.
#define NAPI_STATE_SCHED 0   // scheduled (or disabled)
#define NAPI_STATE_DISABLE 1 // a disable is pending
#define NAPI_STATE_NPSVC 2   // in use by a polling console: no completion

// netdev_tx_queue state bits.
#define __QUEUE_STATE_XOFF 0   // stopped: the driver has no room
#define __QUEUE_STATE_FROZEN 1 // held by the watchdog or deactivation

// A transmit lock that no task holds.
#define NETDEV_TX_NO_OWNER ((struct task_struct *)-1L)

// Most packets a receive-offload context holds.
#define MAX_GRO_SKBS 8

extern "C" {
struct net_device;
struct net_namespace;
struct qdisc;
struct sock;
struct task_struct;
struct neigh_parms;
struct vlan_group;
struct ifla_vf_info;
struct ethtool_methods;
struct link_header_methods;
struct rtnl_link_methods;
struct wext_handler_table;
struct wext_dev_data;
struct in_device;
struct attribute_group;
struct class_attribute;
struct softirq_action;
struct pernet_methods;
struct phy_device;

// The counters of a device; routing netlink copies the record unchanged.
struct net_device_stats {
	u64 rx_packets;
	u64 tx_packets;
	u64 rx_bytes;
	u64 tx_bytes;
	u32 rx_errors;
	u32 tx_errors;
	u32 rx_dropped;
	u32 tx_dropped;
	u32 multicast;
	u32 collisions;
	u32 rx_length_errors;
	u32 rx_over_errors;
	u32 rx_crc_errors;
	u32 rx_frame_errors;
	u32 rx_fifo_errors;
	u32 rx_missed_errors;
	u32 tx_aborted_errors;
	u32 tx_carrier_errors;
	u32 tx_fifo_errors;
	u32 tx_heartbeat_errors;
	u32 tx_window_errors;
	u32 rx_compressed;
	u32 tx_compressed;
} __attribute__((aligned(8)));

// A hardware address of the device's own list or of the unicast list.
struct netdev_hw_addr {
	struct list_head list;
	unsigned char addr[MAX_ADDR_LEN];
	unsigned char type;
	int refcount;
	bool synced;
	struct rcu_callback rcu_head; // entries are freed after a grace period
};

struct netdev_hw_addr_list {
	struct list_head list;
	int count;
};

// A multicast list entry (newest first).
struct dev_addr_list {
	struct dev_addr_list *next;
	u8 da_addr[MAX_ADDR_LEN];
	u8 da_addrlen;
	u8 da_synced;
	int da_users;
	int da_gusers; // 0 or 1: added with the global mark
};

// One transmit queue of a device (and the receive pseudo-queue).
struct netdev_tx_queue {
	struct net_device *dev;
	struct qdisc *qdisc;          // active: read without lock by the transmit road
	unsigned long state;          // __QUEUE_STATE_*
	struct qdisc *qdisc_sleeping; // configured, made active by activation
	spinlock_t xmit_lock;         // serialises the driver's start-transmit
	struct task_struct *xmit_lock_owner; // NETDEV_TX_NO_OWNER when free
	u32 trans_start;              // 0: unknown, the device's value counts
	u32 tx_bytes;
	u32 tx_packets;
	u32 tx_dropped;
};

// A driver's operations; any slot may be empty.
struct netdev_methods {
	int (*ndo_init)(struct net_device *dev);
	void (*ndo_uninit)(struct net_device *dev);
	int (*ndo_open)(struct net_device *dev);
	void (*ndo_stop)(struct net_device *dev);
	netdev_tx_t (*ndo_start_xmit)(struct skbuff *skb, struct net_device *dev);
	u16 (*ndo_select_queue)(struct net_device *dev, struct skbuff *skb);
	void (*ndo_change_rx_flags)(struct net_device *dev, int flags);
	void (*ndo_set_rx_mode)(struct net_device *dev);
	void (*ndo_set_multicast_list)(struct net_device *dev);
	int (*ndo_set_mac_address)(struct net_device *dev, void *addr); // a struct sockaddr
	int (*ndo_validate_addr)(struct net_device *dev);
	int (*ndo_do_ioctl)(struct net_device *dev, struct ifreq *ifr, int cmd);
	int (*ndo_set_config)(struct net_device *dev, struct ifmap *map);
	int (*ndo_change_mtu)(struct net_device *dev, int new_mtu);
	int (*ndo_neigh_setup)(struct net_device *dev, struct neigh_parms *parms);
	void (*ndo_tx_timeout)(struct net_device *dev);
	struct net_device_stats *(*ndo_get_stats)(struct net_device *dev);
	void (*ndo_vlan_rx_register)(struct net_device *dev, struct vlan_group *grp);
	void (*ndo_vlan_rx_add_vid)(struct net_device *dev, u16 vid);
	void (*ndo_vlan_rx_kill_vid)(struct net_device *dev, u16 vid);
	int (*ndo_set_vf_mac)(struct net_device *dev, int vf, u8 *mac);
	int (*ndo_set_vf_vlan)(struct net_device *dev, int vf, u16 vlan, u8 qos);
	int (*ndo_set_vf_tx_rate)(struct net_device *dev, int vf, int rate);
	int (*ndo_get_vf_config)(struct net_device *dev, int vf, struct ifla_vf_info *ivf);
	// Asked for every received packet after the taps: non-zero drops it.
	int (*ndo_rx_filter)(struct skbuff *skb, struct net_device *dev);
	// Driver-private; the core never calls it.
	int (*ndo_reinject)(struct skbuff *skb, struct net_device *dev);
};

struct net_device {
	char name[IFNAMSIZ];
	struct hlist_node name_hlist;
	char *ifalias;
	u32 mem_end;
	u32 mem_start;
	u32 base_addr;
	u32 irq;
	u8 if_port;
	u8 dma;
	unsigned long state; // __LINK_STATE_*
	struct list_head dev_list;
	struct list_head napi_list;
	struct list_head unreg_list;
	u32 features;
	int ifindex;
	int iflink;
	struct net_device_stats stats;
	const struct wext_handler_table *wireless_handlers;
	struct wext_dev_data *wireless_data;
	const struct netdev_methods *netdev_ops;
	const struct ethtool_methods *ethtool_ops;
	const struct link_header_methods *header_ops;
	u32 flags;
	u16 gflags;
	u16 priv_flags;
	u16 padded; // from the start of the allocation to the record
	u8 operstate;
	u8 link_mode;
	u32 opqindex;
	u32 admin_word1;
	u32 admin_word2;
	u32 divert_unroutable;
	u32 mtu;
	u16 type;
	u16 hard_header_len;
	u16 needed_headroom;
	u16 needed_tailroom;
	struct net_device *master; // reference held
	unsigned char perm_addr[MAX_ADDR_LEN];
	u8 addr_len;
	u16 dev_id;
	struct netdev_hw_addr_list uc;
	int uc_promisc;
	spinlock_t addr_list_lock; // uc, mc_list, mc_count
	struct dev_addr_list *mc_list;
	int mc_count;
	u32 promiscuity;
	u32 allmulti;
	// Per-protocol state slots: the second is IPv4's, the seventh the
	// wireless pointer; the others stay empty here.
	void *proto_ptr0;
	struct in_device *ip_ptr;
	void *proto_ptr2;
	void *proto_ptr3;
	void *proto_ptr4;
	void *proto_ptr5;
	void *wireless_ptr;
	u32 last_rx;
	unsigned char *dev_addr; // the bytes of the first entry of dev_addrs
	struct netdev_hw_addr_list dev_addrs;
	unsigned char broadcast[MAX_ADDR_LEN];
	struct netdev_tx_queue rx_queue;
	struct netdev_tx_queue *_tx;
	u32 num_tx_queues;
	u32 real_num_tx_queues;
	struct qdisc *qdisc;
	u32 tx_queue_len;
	spinlock_t tx_global_lock;
	u32 trans_start;
	int watchdog_timeo;
	struct timer watchdog_timer;
	atomic_t refcnt;
	struct list_head todo_list;
	struct hlist_node index_hlist;
	struct list_head link_watch_list;
	u32 reg_state; // enum netdev_reg_state
	void (*destructor)(struct net_device *dev);
	struct net_namespace *nd_net;
	void *ml_priv;
	void *port_attach;
	void *attach_b;
	void *attach_c;
	struct device dev; // under /sys/class/net
	const struct attribute_group *sysfs_groups[3];
	const struct rtnl_link_methods *rtnl_link_ops;
	u32 vlan_features;
	u32 gso_max_size;
	u16 gso_max_segs;
	// Not part of the device core: the PHY layer's attachment, kept for
	// the PHY and MDIO code until the SoC driver keeps it in its own area.
	struct phy_device *phydev;
};

// One polled receive source, embedded in the driver's record.
struct napi_context {
	struct list_head poll_list;
	unsigned long state; // NAPI_STATE_*
	int weight;
	int (*poll)(struct napi_context *napi, int budget);
	int gro_count;
	struct net_device *dev;
	struct list_head dev_list;
	struct skbuff *gro_list; // held packets, newest first
	struct skbuff *skb;      // spare for the page-fragment interface
};

// What receive offload keeps in a packet's control block while the
// packet is offered to the protocols' merge hooks.
struct napi_gro_cb {
	void *frag0;         // the first page fragment, when directly addressable
	unsigned int frag0_len;
	int data_offset;     // where the next header starts
	int flush;           // the hook asks for the packet to go up at once
	int same_flow;       // a held packet of the same flow
	int count;           // packets merged into a held one
	int free;            // merged: the caller frees the packet record
};
static inline struct napi_gro_cb *NAPI_GRO_CB(struct skbuff *skb) { return (struct napi_gro_cb *)skb->cb; }

// A protocol's or a tap's receive handler.
struct packet_handler {
	__be16 type; // ETH_P_ALL (network order) makes it a tap
	struct net_device *dev; // only this device's packets, or all when none
	int (*func)(struct skbuff *skb, struct net_device *dev, struct packet_handler *pt,
		    struct net_device *orig_dev);
	int (*gso_send_check)(struct skbuff *skb);
	struct skbuff *(*gso_segment)(struct skbuff *skb, int features);
	struct skbuff **(*gro_receive)(struct skbuff **head, struct skbuff *skb);
	int (*gro_complete)(struct skbuff *skb);
	void *af_packet_priv;
	struct list_head list;
};

// The processor's receive and transmit queues (the system has one).
struct softnet_data {
	struct skbuff_head input_pkt_queue;
	struct list_head poll_list;
	struct qdisc *output_queue;     // disciplines waiting for NET_TX
	struct skbuff *completion_queue; // packets freed with interrupts off
	struct napi_context backlog;    // drains input_pkt_queue
	u32 total;
	u32 dropped;
	u32 time_squeeze;
	u32 cpu_collision;
};

// ---- Registry (net/core/dev.cpp) ----

extern struct raw_notifier_chain netdev_chain;
extern rwlock_t dev_base_lock; // the device lists and hashes
// True until the device core's start-up call has run; devices register
// only after it.
extern bool dev_boot_phase;
// The last interface index given out (0 at first); RTNL.
extern int dev_ifindex_last;

struct net_device *alloc_netdev_mq(int sizeof_priv, const char *name, void (*setup)(struct net_device *),
				   unsigned int queue_count);
void free_netdev(struct net_device *dev);
void init_dummy_netdev(struct net_device *dev);
int register_netdevice(struct net_device *dev);
int register_netdev(struct net_device *dev);
void unregister_netdevice_queue(struct net_device *dev, struct list_head *head);
void unregister_netdevice_many(struct list_head *head);
void unregister_netdev(struct net_device *dev);
int dev_alloc_name(struct net_device *dev, const char *name);
int dev_valid_name(const char *name);
// The name check and completion shared by registration, renaming and
// namespace moves: 0, the number chosen for a pattern, or an error.
int dev_get_valid_name(struct net_namespace *net, const char *name, char *buf, bool fmt);
struct net_device *__dev_get_by_name(struct net_namespace *net, const char *name);
struct net_device *dev_get_by_name_rcu(struct net_namespace *net, const char *name);
struct net_device *dev_get_by_name(struct net_namespace *net, const char *name);
struct net_device *__dev_get_by_index(struct net_namespace *net, int ifindex);
struct net_device *dev_get_by_index_rcu(struct net_namespace *net, int ifindex);
struct net_device *dev_get_by_index(struct net_namespace *net, int ifindex);
struct net_device *dev_get_by_opqindex(u32 opqindex);
struct net_device *dev_getbyhwaddr(struct net_namespace *net, unsigned short type, const char *hwaddr);
struct net_device *__dev_getfirstbyhwtype(struct net_namespace *net, unsigned short type);
struct net_device *dev_getfirstbyhwtype(struct net_namespace *net, unsigned short type);
struct net_device *dev_get_by_flags(struct net_namespace *net, unsigned short flags, unsigned short mask);
int register_netdevice_notifier(struct notifier *nb);
int unregister_netdevice_notifier(struct notifier *nb);
int call_netdevice_notifiers(unsigned long val, struct net_device *dev);
void netdev_state_change(struct net_device *dev);
void netdev_features_change(struct net_device *dev);
void netdev_bonding_change(struct net_device *dev, unsigned long event);
int netdev_set_master(struct net_device *slave, struct net_device *master);
u32 netdev_fix_features(u32 features, const char *name);
u32 netdev_increment_features(u32 all, u32 one, u32 mask);
char *netdev_drivername(const struct net_device *dev, char *buffer, int len);
void synchronize_net(void);
// Finishes the unregistrations queued under RTNL; rtnl_unlock calls it.
void netdev_run_todo(void);
// Links and unlinks a device in its namespace's list and hashes
// (namespace moves use them too).
void list_netdevice(struct net_device *dev);
void unlist_netdevice(struct net_device *dev);
// Gives the device a fresh index unique in the shared space.
int dev_new_index(struct net_namespace *net);
// The name-hash bucket of a name.
struct hlist_head *dev_name_hash(struct net_namespace *net, const char *name);
struct hlist_head *dev_index_hash(struct net_namespace *net, int ifindex);

// The netevent chain: neighbour and route events, any context.
int register_netevent_notifier(struct notifier *nb);
int unregister_netevent_notifier(struct notifier *nb);
int call_netevent_notifiers(unsigned long val, void *v);
}

static inline void *netdev_priv(const struct net_device *dev)
{
	return (char *)dev + ((sizeof(struct net_device) + NETDEV_ALIGN - 1) & ~(NETDEV_ALIGN - 1));
}
static inline void dev_hold(struct net_device *dev) { atomic_inc(&dev->refcnt); }
static inline void dev_put(struct net_device *dev) { atomic_dec(&dev->refcnt); }
static inline struct net_device *alloc_netdev(int sizeof_priv, const char *name,
					       void (*setup)(struct net_device *))
{
	return alloc_netdev_mq(sizeof_priv, name, setup, 1);
}
static inline struct net_namespace *dev_net(const struct net_device *dev) { return dev->nd_net; }
static inline void dev_net_set(struct net_device *dev, struct net_namespace *net) { dev->nd_net = net; }
#define SET_NETDEV_DEV(net, pdev) ((net)->dev.parent = (pdev))
static inline struct net_device *to_net_dev(struct device *d)
{
	return (struct net_device *)((char *)d - __builtin_offsetof(struct net_device, dev));
}
static inline bool netif_running(const struct net_device *dev)
{
	return test_bit(__LINK_STATE_START, &dev->state);
}
static inline bool netif_device_present(const struct net_device *dev)
{
	return test_bit(__LINK_STATE_PRESENT, &dev->state);
}
static inline bool netif_carrier_ok(const struct net_device *dev)
{
	return !test_bit(__LINK_STATE_NOCARRIER, &dev->state);
}
static inline bool netif_dormant(const struct net_device *dev)
{
	return test_bit(__LINK_STATE_DORMANT, &dev->state);
}
static inline bool netif_oper_up(const struct net_device *dev)
{
	return dev->operstate == IF_OPER_UP || dev->operstate == IF_OPER_UNKNOWN;
}
static inline struct netdev_tx_queue *netdev_get_tx_queue(const struct net_device *dev, unsigned int index)
{
	return &dev->_tx[index];
}
#define for_each_netdev(net, d) list_for_each_entry (d, &(net)->dev_base_head, dev_list)
#define for_each_netdev_reverse(net, d) list_for_each_entry_reverse (d, &(net)->dev_base_head, dev_list)
#define for_each_netdev_safe(net, d, n) list_for_each_entry_safe (d, n, &(net)->dev_base_head, dev_list)

// A notifier answer carries an error in its low bits.
static inline int notifier_from_errno(int err) { return err ? (NOTIFY_STOP_MASK | (NOTIFY_OK - err)) : NOTIFY_OK; }
static inline int notifier_to_errno(int ret)
{
	ret &= ~NOTIFY_STOP_MASK;
	return ret > NOTIFY_OK ? NOTIFY_OK - ret : 0;
}

extern "C" {
// A driver's dormancy changes (dev_config.cpp): the state bit and a link
// event.
void netif_dormant_on(struct net_device *dev);
void netif_dormant_off(struct net_device *dev);

// ---- Receive road and NAPI (net/core/dev_rx.cpp) ----

extern struct softnet_data softnet_data;
extern struct list_head ptype_all; // the taps
extern struct list_head ptype_base[16];
extern spinlock_t ptype_lock;

void dev_add_pack(struct packet_handler *pt);
void __dev_remove_pack(struct packet_handler *pt);
void dev_remove_pack(struct packet_handler *pt);
int netif_receive_skb(struct skbuff *skb);
int netif_rx(struct skbuff *skb);
int netif_rx_ni(struct skbuff *skb);
void netif_napi_add(struct net_device *dev, struct napi_context *napi,
		    int (*poll)(struct napi_context *, int), int weight);
void netif_napi_del(struct napi_context *napi);
void __napi_schedule(struct napi_context *n);
void __napi_complete(struct napi_context *n);
void napi_complete(struct napi_context *n);
int dev_forward_skb(struct net_device *dev, struct skbuff *skb);
void skb_set_dev(struct skbuff *skb, struct net_device *dev);
void netdev_rx_csum_fault(struct net_device *dev);
void net_enable_timestamp(void);
void net_disable_timestamp(void);
// The NET_RX softirq action and the backlog poll.
void net_rx_action(struct softirq_action *h);
int process_backlog(struct napi_context *napi, int quota);
// Frees the backlog packets that belong to dev (unregistration).
void dev_flush_backlog(struct net_device *dev);

// Receive offload (no driver here uses it). Outcomes of dev_gro_receive:
enum gro_result {
	GRO_MERGED,
	GRO_MERGED_FREE,
	GRO_HELD,
	GRO_NORMAL,
	GRO_DROP,
};
int napi_gro_receive(struct napi_context *napi, struct skbuff *skb);
void napi_gro_flush(struct napi_context *napi);
enum gro_result dev_gro_receive(struct napi_context *napi, struct skbuff *skb);
struct skbuff *napi_get_frags(struct napi_context *napi);
int napi_gro_frags(struct napi_context *napi);
struct skbuff *napi_frags_skb(struct napi_context *napi);
int napi_frags_finish(struct napi_context *napi, struct skbuff *skb, enum gro_result ret);
int napi_skb_finish(enum gro_result ret, struct skbuff *skb);
void napi_reuse_skb(struct napi_context *napi, struct skbuff *skb);
void skb_gro_reset_offset(struct skbuff *skb);

// ---- Transmit road (net/core/dev_tx.cpp) ----

// Keys the transmit queue hash; drawn at late start-up.
extern u32 hashrnd;

int dev_queue_xmit(struct skbuff *skb);
struct netdev_tx_queue *dev_pick_tx(struct net_device *dev, struct skbuff *skb);
u16 skb_tx_hash(const struct net_device *dev, const struct skbuff *skb);
int dev_hard_start_xmit(struct skbuff *skb, struct net_device *dev, struct netdev_tx_queue *txq);
struct skbuff *skb_gso_segment(struct skbuff *skb, int features);
int skb_checksum_help(struct skbuff *skb);
void netif_device_detach(struct net_device *dev);
void netif_device_attach(struct net_device *dev);
void __netif_schedule(struct qdisc *q);
void dev_kfree_skb_irq(struct skbuff *skb);
void dev_kfree_skb_any(struct skbuff *skb);
// The NET_TX softirq action.
void net_tx_action(struct softirq_action *h);
}

static inline void dev_kfree_skb(struct skbuff *skb) { consume_skb(skb); }
static inline bool napi_schedule_prep(struct napi_context *n)
{
	return !test_bit(NAPI_STATE_DISABLE, &n->state) && !test_and_set_bit(NAPI_STATE_SCHED, &n->state);
}
static inline void napi_schedule(struct napi_context *n)
{
	if (napi_schedule_prep(n))
		__napi_schedule(n);
}
static inline void napi_enable(struct napi_context *n)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	clear_bit(NAPI_STATE_SCHED, &n->state);
}
// Waits for a running poll to finish and keeps the context from being
// scheduled again until napi_enable.
static inline void napi_disable(struct napi_context *n)
{
	set_bit(NAPI_STATE_DISABLE, &n->state);
	while (test_and_set_bit(NAPI_STATE_SCHED, &n->state))
		msleep(1);
	clear_bit(NAPI_STATE_DISABLE, &n->state);
}
static inline void netif_tx_start_queue(struct netdev_tx_queue *txq) { clear_bit(__QUEUE_STATE_XOFF, &txq->state); }
static inline void netif_tx_stop_queue(struct netdev_tx_queue *txq) { set_bit(__QUEUE_STATE_XOFF, &txq->state); }
static inline bool netif_tx_queue_stopped(const struct netdev_tx_queue *txq)
{
	return test_bit(__QUEUE_STATE_XOFF, &txq->state);
}
static inline bool netif_tx_queue_frozen(const struct netdev_tx_queue *txq)
{
	return test_bit(__QUEUE_STATE_FROZEN, &txq->state);
}
static inline void netif_tx_wake_queue(struct netdev_tx_queue *txq)
{
	if (test_and_clear_bit(__QUEUE_STATE_XOFF, &txq->state))
		__netif_schedule(txq->qdisc);
}
static inline void netif_start_queue(struct net_device *dev) { netif_tx_start_queue(netdev_get_tx_queue(dev, 0)); }
static inline void netif_stop_queue(struct net_device *dev) { netif_tx_stop_queue(netdev_get_tx_queue(dev, 0)); }
static inline void netif_wake_queue(struct net_device *dev) { netif_tx_wake_queue(netdev_get_tx_queue(dev, 0)); }
static inline bool netif_queue_stopped(const struct net_device *dev)
{
	return netif_tx_queue_stopped(netdev_get_tx_queue(dev, 0));
}
static inline void netif_tx_start_all_queues(struct net_device *dev)
{
	for (unsigned i = 0; i < dev->num_tx_queues; i++)
		netif_tx_start_queue(netdev_get_tx_queue(dev, i));
}
static inline void netif_tx_wake_all_queues(struct net_device *dev)
{
	for (unsigned i = 0; i < dev->num_tx_queues; i++)
		netif_tx_wake_queue(netdev_get_tx_queue(dev, i));
}
static inline void netif_tx_stop_all_queues(struct net_device *dev)
{
	for (unsigned i = 0; i < dev->num_tx_queues; i++)
		netif_tx_stop_queue(netdev_get_tx_queue(dev, i));
}

extern "C" {
// ---- Carrier, watchdog and transmit times (net/sched/sch_generic.cpp) ----

void netdev_tx_watchdog_arm(struct net_device *dev);
void netif_carrier_on(struct net_device *dev);
void netif_carrier_off(struct net_device *dev);
void netif_notify_peers(struct net_device *dev);
u32 dev_trans_start(struct net_device *dev);
// Bottom halves off, the transmit global lock held and every transmit
// queue frozen: no transmit runs while a driver changes what it sends.
void netif_tx_lock_bh(struct net_device *dev) ACQUIRE(dev->tx_global_lock);
void netif_tx_unlock_bh(struct net_device *dev) RELEASE(dev->tx_global_lock);

// ---- Configuration operations and address lists (net/core/dev_config.cpp,
// net/core/dev_addr_lists.cpp) ----

int dev_open(struct net_device *dev);
int dev_close(struct net_device *dev);
int dev_change_flags(struct net_device *dev, u32 flags);
int dev_set_promiscuity(struct net_device *dev, int inc);
int dev_set_allmulti(struct net_device *dev, int inc);
void dev_set_rx_mode(struct net_device *dev);
void dev_promisc_mf(struct net_device *dev, int value);
int dev_set_mtu(struct net_device *dev, int new_mtu);
int dev_set_mac_address(struct net_device *dev, struct sockaddr *sa);
int dev_change_name(struct net_device *dev, const char *newname);
int dev_set_alias(struct net_device *dev, const char *alias, size_t len);
void dev_load(struct net_namespace *net, const char *name);
void dev_disable_lro(struct net_device *dev);
void netif_stacked_transfer_operstate(const struct net_device *rootdev, struct net_device *dev);
int dev_addr_add(struct net_device *dev, unsigned char *addr, unsigned char addr_type);
int dev_addr_del(struct net_device *dev, unsigned char *addr, unsigned char addr_type);
int dev_addr_add_multiple(struct net_device *to_dev, struct net_device *from_dev, unsigned char addr_type);
int dev_addr_del_multiple(struct net_device *to_dev, struct net_device *from_dev, unsigned char addr_type);
int dev_unicast_add(struct net_device *dev, void *addr);
int dev_unicast_delete(struct net_device *dev, void *addr);
int dev_unicast_sync(struct net_device *to, struct net_device *from);
void dev_unicast_unsync(struct net_device *to, struct net_device *from);
int __dev_addr_add(struct dev_addr_list **list, int *count, void *addr, int alen, int glbl);
int __dev_addr_delete(struct dev_addr_list **list, int *count, void *addr, int alen, int glbl);
int __dev_addr_sync(struct dev_addr_list **to, int *to_count, struct dev_addr_list **from, int *from_count);
void __dev_addr_unsync(struct dev_addr_list **to, int *to_count, struct dev_addr_list **from, int *from_count);
void dev_unicast_flush(struct net_device *dev);
void dev_addr_discard(struct net_device *dev);

// ---- Link-state events and multicast lists (net/core/link_watch.cpp,
// net/core/dev_mcast.cpp) ----

void linkwatch_fire_event(struct net_device *dev);
void linkwatch_run_queue(void);
void linkwatch_forget_dev(struct net_device *dev);
void linkwatch_init_dev(struct net_device *dev);
int dev_mc_add(struct net_device *dev, void *addr, int alen, int glbl);
int dev_mc_delete(struct net_device *dev, void *addr, int alen, int glbl);
int dev_mc_sync(struct net_device *to, struct net_device *from);
void dev_mc_unsync(struct net_device *to, struct net_device *from);
// Start-up (from the device core's start-up call): /proc/net/dev_mcast in
// every namespace.
int dev_mcast_init(void);

// ---- Device ioctls and statistics files (net/core/dev_ioctl.cpp) ----

typedef int gifconf_func_t(struct net_device *dev, char __user *bufptr, int len);
int netdev_ioctl_dispatch(struct net_namespace *net, unsigned int cmd, void __user *arg);
int dev_ifsioc(struct net_namespace *net, struct ifreq *ifr, unsigned int cmd);
int register_gifconf(unsigned int family, gifconf_func_t *gifconf);
const struct net_device_stats *dev_get_stats(struct net_device *dev);
void dev_txq_stats_fold(const struct net_device *dev, struct net_device_stats *stats);
u32 dev_get_flags(const struct net_device *dev);
// The listings of a namespace's devices in /proc/net: position 0 is the
// header (SEQ_START_TOKEN), then the devices in list order; the caller
// holds what keeps the list still.
void *dev_seq_at(struct net_namespace *net, loff_t pos);
void *dev_seq_after(struct net_namespace *net, void *v, loff_t *pos);

// ---- Devices in sysfs (net/core/net-sysfs.cpp) ----

int netdev_register_kobject(struct net_device *net);
void netdev_unregister_kobject(struct net_device *net);
int netdev_class_create_file(struct class_attribute *class_attr);
void netdev_class_remove_file(struct class_attribute *class_attr);

// ---- Core start-up and net.core settings (net/core/net_boot.cpp) ----

extern int netdev_max_backlog;
extern int dev_weight;
extern int netdev_budget;
int netdev_boot_setup_check(struct net_device *dev);
unsigned long netdev_boot_base(const char *prefix, int unit);

// ---- Loopback and the virtual device (drivers/net/loopback.cpp,
// drivers/net/zvin.cpp) ----

// The pernet device operations that give each namespace its loopback.
extern struct pernet_methods loopback_net_ops;
int loopback_net_setup(struct net_namespace *net);
netdev_tx_t zvin_xmit(struct skbuff *skb, struct net_device *dev);
int zvin_reinject(struct skbuff *skb, struct net_device *dev);
}
