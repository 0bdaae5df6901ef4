// include/net/net_namespace.h: network namespaces, the router's VRFs
// (net/core/net_namespace.cpp). The initial namespace and the five VRF
// namespaces made at start-up share one device-name and one index space;
// a namespace made later has the VRF id 255 and sees only its own devices.
// Subsystems attach per-namespace state through pernet_methods. Also the
// network sysctl registration (net/sysctl_net.cpp).
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/list.h>
#include <orvane/rcupdate.h>
#include <orvane/mutex.h>
#include <orvane/sysctl.h>
#include <orvane/skbuff.h>
#include <orvane/spinlock_types.h>
#include <net/netns_ipv4.h>
#include <net/netns_conntrack.h>
#include <net/netns_ipsec.h>

#define NET_VRF_NONE 255
#define NET_VRF_INIT 0
// Slots of a new namespace's generic array.
#define NET_GENERIC_INITIAL 13

extern "C" {
struct net_device;
struct proc_dir_entry;
struct hlist_head;
struct sysctl_table_header;
struct task_struct;

// The per-namespace slots of subsystems that registered with an id.
struct net_generic {
	u32 len;
	struct rcu_callback rcu; // the old array goes after a grace period
	void *ptr[];
};

struct net_namespace {
	atomic_t count;               // destroyed at 0
	struct list_head list;        // net_namespace_list, creation order
	struct list_head cleanup_list;
	struct list_head exit_list;
	struct proc_dir_entry *proc_net;
	struct proc_dir_entry *proc_net_stat;
	struct sysctl_set sysctls;    // the per-namespace table set
	struct net_device *loopback_dev;
	struct list_head dev_base_head;   // registration order
	struct hlist_head *dev_name_head; // 256 buckets
	struct hlist_head *dev_index_head;
	// Core state.
	struct sysctl_table_header *sysctl_hdr; // "somaxconn"
	int sysctl_somaxconn;
	// Protocol state: each protocol adds its own here.
	struct skbuff_head wext_nlevents; // pending wireless events
	int *prot_inuse;               // PROTO_INUSE_NR sockets-in-use counters
	struct sock *rtnl;             // routing netlink's kernel socket
	struct sock *genl_sock;        // generic netlink's kernel socket
	struct sock *uevent_sock;      // device events' kernel socket
	int sysctl_unix_max_dgram_qlen; // net.unix "max_dgram_qlen"
	struct sysctl_table_header *unix_ctl;
	struct hlist_head packet_sklist; // packet sockets
	rwlock_t packet_sklist_lock;
	struct list_head rules_ops;   // policy rule families (policy_rule_methods)
	spinlock_t rules_mod_lock;    // guards rules_ops
	struct netns_ipv4 ipv4;
	struct nf_ct_netns ct;       // connection tracking
	struct netns_ipsec xfrm;     // IPsec
	u32 vrfid;                    // NET_VRF_NONE: not a VRF
	struct net_generic *gen;
};

// A subsystem's per-namespace operations.
struct pernet_methods {
	struct list_head list;
	int (*init)(struct net_namespace *net);
	void (*exit)(struct net_namespace *net);
	void (*exit_batch)(struct list_head *net_exit_list); // linked through exit_list
	int *id;     // receives the generic slot id, or none
	size_t size; // zeroed bytes put into the slot, or 0
};

extern struct net_namespace init_net;
extern struct list_head net_namespace_list; // RTNL for writers, RCU for readers
extern struct mutex net_mutex;

// The registry's per-namespace hashes (a subsystem record) and the device
// exit that moves a dying namespace's devices home (a device record); the
// device core's start-up call registers both.
extern struct pernet_methods netdev_net_ops;
extern struct pernet_methods default_device_ops;

// Start-up: the cache, the "netns" queue, the initial namespace and the
// five VRF namespaces.
void net_ns_init(void);

int register_pernet_subsys(struct pernet_methods *ops);
void unregister_pernet_subsys(struct pernet_methods *ops);
int register_pernet_device(struct pernet_methods *ops);
void unregister_pernet_device(struct pernet_methods *ops);
int net_assign_generic(struct net_namespace *net, int id, void *data);
void *net_generic(const struct net_namespace *net, int id);
// Shares old (a reference) or, for CLONE_NEWNET, makes a new namespace.
struct net_namespace *net_ns_clone(unsigned long flags, struct net_namespace *old);
void __put_net(struct net_namespace *net);
struct net_namespace *get_net_ns_by_pid(int pid);
struct net_namespace *get_net_ns_by_vrfid(u32 vrfid);
int dev_change_net_namespace(struct net_device *dev, struct net_namespace *net, const char *pat);
int dev_set_vrf_namespace(struct net_device *dev, struct net_namespace *net);

// Network sysctl registration (net/sysctl_net.cpp).
extern struct sysctl_root netns_sysctl_root;
extern struct sysctl_root netns_sysctl_shared_root;
// Start-up call: the per-namespace sets and the two roots.
int net_sysctl_init(void);
struct sysctl_table_header *register_net_sysctl_table(struct net_namespace *net, const struct sysctl_path_entry *path,
						      struct sysctl_table *table);
struct sysctl_table_header *register_net_sysctl_rotable(const struct sysctl_path_entry *path,
							struct sysctl_table *table);
void unregister_net_sysctl_table(struct sysctl_table_header *header);
}

static inline struct net_namespace *get_net(struct net_namespace *net)
{
	atomic_inc(&net->count);
	return net;
}
// A reference unless the namespace is already dying.
static inline struct net_namespace *maybe_get_net(struct net_namespace *net)
{
	return atomic_inc_not_zero(&net->count) ? net : nullptr;
}
static inline void put_net(struct net_namespace *net)
{
	if (atomic_dec_and_test(&net->count))
		__put_net(net);
}
static inline bool net_eq(const struct net_namespace *a, const struct net_namespace *b) { return a == b; }
// Whether lookups from net search the shared space.
static inline bool net_is_shared(const struct net_namespace *net) { return net->vrfid != NET_VRF_NONE; }
#define for_each_net(n) list_for_each_entry (n, &net_namespace_list, list)
#define for_each_net_rcu(n) list_for_each_entry (n, &net_namespace_list, list)
