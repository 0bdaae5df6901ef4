// include/net/neighbour.h: the neighbour layer (net/core/neighbour.cpp):
// per-protocol tables that map a network-layer address on a device to the
// link-layer address frames to it carry, the reachability state machine of
// each entry, the packets waiting for resolution, per-device parameters,
// proxy entries, and the link headers cached for routes to an entry.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/spinlock.h>
#include <orvane/timer.h>
#include <orvane/timekeeping.h>
#include <orvane/workqueue.h>
#include <orvane/rcupdate.h>
#include <orvane/skbuff.h>
#include <orvane/netdevice.h>
#include <orvane/seq_file_net.h>
#include <orvane/sysctl.h>
#include <orvane/abi/neighbour.h>

// The cached header is kept so that it ends on this boundary.
#define HH_DATA_MOD 16
#define HH_DATA_OFF(len) (HH_DATA_MOD - (((len) - 1) & (HH_DATA_MOD - 1)) - 1)
#define HH_DATA_ALIGN(len) (((len) + (HH_DATA_MOD - 1)) & ~(HH_DATA_MOD - 1))

// State groups.
#define NUD_IN_TIMER (NUD_INCOMPLETE | NUD_REACHABLE | NUD_DELAY | NUD_PROBE)
#define NUD_VALID (NUD_PERMANENT | NUD_NOARP | NUD_REACHABLE | NUD_PROBE | NUD_STALE | NUD_DELAY)
#define NUD_CONNECTED (NUD_PERMANENT | NUD_NOARP | NUD_REACHABLE)

// neigh_update flags.
#define NEIGH_UPD_OVERRIDE 0x00000001u
#define NEIGH_UPD_WEAK_OVERRIDE 0x00000002u
#define NEIGH_UPD_SET_ROUTER 0x00000004u
#define NEIGH_UPD_IS_ROUTER 0x40000000u
#define NEIGH_UPD_ADMIN 0x80000000u

// The netevent of a changed entry (the entry is the argument).
#define NETEVENT_NEIGH_UPDATE 1

// neigh_seq_start flags.
#define NEIGH_SEQ_NEIGH_ONLY 0x1
#define NEIGH_SEQ_IS_PNEIGH 0x2
#define NEIGH_SEQ_SKIP_NOARP 0x4

#define PNEIGH_HASHMASK 0xF

// A proxy packet's control block: when it is due.
#define LOCALLY_ENQUEUED 0x1

extern "C" {
struct neigh_table;
struct neigh_methods;
struct net_namespace;
struct seq_file;
struct neigh_sysctl_table;

struct neigh_parms {
	struct net_namespace *net;
	struct net_device *dev; // null for the table's default
	struct neigh_parms *next;
	int (*neigh_setup)(struct neighbour *n);
	void (*neigh_cleanup)(struct neighbour *n);
	struct neigh_table *tbl;
	struct neigh_sysctl_table *sysctl_table; // the registered directory, or null
	int dead;
	atomic_t refcnt;
	struct rcu_callback rcu_head;

	// Times in ticks.
	int base_reachable_time;
	int retrans_time;
	int gc_staletime;
	int reachable_time;
	int delay_probe_time;
	int queue_len;
	int ucast_probes;
	int app_probes;
	int mcast_probes;
	int anycast_delay;
	int proxy_delay;
	int proxy_qlen;
	int locktime;
};

// Counters of one processor, in this order.
struct neigh_table_counters {
	unsigned long allocs;
	unsigned long destroys;
	unsigned long hash_grows;
	unsigned long res_failed;
	unsigned long lookups;
	unsigned long hits;
	unsigned long rcv_probes_mcast;
	unsigned long rcv_probes_ucast;
	unsigned long periodic_gc_runs;
	unsigned long forced_gc_runs;
	unsigned long unres_discards;
};

// A link-layer header shared by the routes to one neighbour.
struct link_header_cache {
	struct link_header_cache *hh_next;
	atomic_t hh_refcnt;
	__be16 hh_type;
	u16 hh_len;
	int (*hh_output)(struct skbuff *skb);
	seqlock_t hh_lock;
	unsigned long hh_data[HH_DATA_ALIGN(ETH_HLEN) / sizeof(long)]; // Ethernet is the only link here
};

struct neighbour {
	struct neighbour *next;
	struct neigh_table *tbl;
	struct neigh_parms *parms; // referenced
	struct net_device *dev;    // referenced
	unsigned long used;
	unsigned long confirmed;
	unsigned long updated;
	u8 flags; // NTF_ROUTER
	u8 nud_state;
	u8 type;
	u8 dead; // 1 while not in the hash
	atomic_t probes;
	rwlock_t lock;
	unsigned char ha[MAX_ADDR_LEN];
	struct link_header_cache *hh;
	atomic_t refcnt;
	int (*output)(struct skbuff *skb);
	struct skbuff_head arp_queue;
	struct timer timer;
	const struct neigh_methods *ops;
	u8 primary_key[0];
};

struct neigh_methods {
	int family;
	void (*solicit)(struct neighbour *n, struct skbuff *skb);
	void (*error_report)(struct neighbour *n, struct skbuff *skb);
	int (*output)(struct skbuff *skb);
	int (*connected_output)(struct skbuff *skb);
	int (*hh_output)(struct skbuff *skb);
	int (*queue_xmit)(struct skbuff *skb);
};

// An address this host answers for by proxy.
struct proxy_neighbour {
	struct proxy_neighbour *next;
	struct net_namespace *net;
	struct net_device *dev; // referenced; null: any device
	u8 flags;
	u8 key[0];
};

struct neigh_table {
	struct neigh_table *next;
	int family;
	int entry_size;
	int key_len;
	u32 (*hash)(const void *pkey, const struct net_device *dev, u32 hash_rnd);
	int (*constructor)(struct neighbour *n);
	int (*pconstructor)(struct proxy_neighbour *n);
	void (*pdestructor)(struct proxy_neighbour *n);
	void (*proxy_redo)(struct skbuff *skb);
	const char *id;
	struct neigh_parms parms;
	// The sysctl table reaches these as the words after parms.
	int gc_interval;
	int gc_thresh1;
	int gc_thresh2;
	int gc_thresh3;
	unsigned long last_flush;
	struct delayed_work gc_work;
	struct timer proxy_timer;
	struct skbuff_head proxy_queue;
	atomic_t entries;
	rwlock_t lock;
	unsigned long last_rand;
	struct kmem_cache *kmem_cachep;
	struct neigh_table_counters *stats;
	struct neighbour **hash_buckets;
	unsigned int hash_mask;
	u32 hash_rnd;
	struct proxy_neighbour **phash_buckets;
};

// A registered parameter directory: its entries (ending with an empty one)
// and the directory name its path was made from, in one block.
#define NEIGH_SYSCTL_VARS 18
struct neigh_sysctl_table {
	struct sysctl_table_header *sysctl_header;
	struct sysctl_table vars[NEIGH_SYSCTL_VARS + 1];
	char dev_name[IFNAMSIZ];
};

struct neighbour_cb {
	unsigned long sched_next;
	unsigned int flags;
};

// The /proc walk's private state; a protocol's file embeds it first.
struct neigh_seq_state {
	struct seq_net_private p;
	struct neigh_table *tbl;
	void *(*neigh_sub_iter)(struct neigh_seq_state *state, struct neighbour *n, loff_t *pos);
	unsigned int bucket;
	unsigned int flags;
};

void neigh_table_init(struct neigh_table *tbl);
void neigh_table_init_no_netlink(struct neigh_table *tbl);
int neigh_table_clear(struct neigh_table *tbl);
struct neighbour *neigh_lookup(struct neigh_table *tbl, const void *pkey, struct net_device *dev);
struct neighbour *neigh_lookup_nodev(struct neigh_table *tbl, struct net_namespace *net, const void *pkey);
// A referenced entry, or an error pointer.
struct neighbour *neigh_create(struct neigh_table *tbl, const void *pkey, struct net_device *dev);
void neigh_destroy(struct neighbour *neigh);
int __neigh_event_send(struct neighbour *neigh, struct skbuff *skb);
int neigh_update(struct neighbour *neigh, const u8 *lladdr, u8 new_state, u32 flags);
struct neighbour *neigh_event_ns(struct neigh_table *tbl, u8 *lladdr, void *saddr, struct net_device *dev);
void neigh_changeaddr(struct neigh_table *tbl, struct net_device *dev);
int neigh_ifdown(struct neigh_table *tbl, struct net_device *dev);
int neigh_resolve_output(struct skbuff *skb);
int neigh_connected_output(struct skbuff *skb);
int neigh_compat_output(struct skbuff *skb);
struct neigh_parms *neigh_parms_alloc(struct net_device *dev, struct neigh_table *tbl);
void neigh_parms_release(struct neigh_table *tbl, struct neigh_parms *parms);
unsigned long neigh_rand_reach_time(unsigned long base);
void pneigh_enqueue(struct neigh_table *tbl, struct neigh_parms *p, struct skbuff *skb);
struct proxy_neighbour *pneigh_lookup(struct neigh_table *tbl, struct net_namespace *net, const void *key,
				      struct net_device *dev, int creat);
// Removes the proxy entry of exactly (key, dev): 0 or -ENOENT.
int pneigh_remove(struct neigh_table *tbl, struct net_namespace *net, const void *key, struct net_device *dev);
struct proxy_neighbour *__pneigh_lookup(struct neigh_table *tbl, struct net_namespace *net, const void *key,
					struct net_device *dev);
void neigh_for_each(struct neigh_table *tbl, void (*cb)(struct neighbour *, void *), void *cookie);
void __neigh_for_each_release(struct neigh_table *tbl, int (*cb)(struct neighbour *));
void *neigh_seq_start(struct seq_file *seq, loff_t *pos, struct neigh_table *tbl, unsigned int flags);
void *neigh_seq_next(struct seq_file *seq, void *v, loff_t *pos);
void neigh_seq_stop(struct seq_file *seq, void *v);
int neigh_sysctl_register(struct net_device *dev, struct neigh_parms *p, int p_id, int pdev_id, const char *p_name,
			  sysctl_handler_t *proc_handler, sysctl_strategy_t *strategy);
void neigh_sysctl_unregister(struct neigh_parms *p);
// Start-up call: the request handlers of the neighbour messages.
int neigh_init(void);
}

static inline struct neighbour_cb *NEIGH_CB(struct skbuff *skb) { return (struct neighbour_cb *)skb->cb; }
static inline struct neighbour *neigh_clone(struct neighbour *n)
{
	if (n)
		atomic_inc(&n->refcnt);
	return n;
}
static inline void neigh_hold(struct neighbour *n) { atomic_inc(&n->refcnt); }
static inline void neigh_release(struct neighbour *n)
{
	if (atomic_dec_and_test(&n->refcnt))
		neigh_destroy(n);
}
// 0 when the caller may transmit now, 1 when the packet was queued or dropped.
static inline int neigh_event_send(struct neighbour *n, struct skbuff *skb)
{
	n->used = jiffies;
	if (!(n->nud_state & (NUD_CONNECTED | NUD_DELAY | NUD_PROBE)))
		return __neigh_event_send(n, skb);
	return 0;
}
