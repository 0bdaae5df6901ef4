// include/net/netfilter/nf_conntrack.h: tracked connections and the core
// that finds, creates, confirms and kills them
// (net/netfilter/nf_conntrack_core.cpp, table set-up in
// nf_conntrack_setup.cpp).
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/spinlock.h>
#include <orvane/timer.h>
#include <orvane/skbuff.h>
#include <orvane/netfilter.h>
#include <net/net_namespace.h>
#include <net/netfilter/nf_conntrack_tuple.h>
#include <net/netfilter/nf_conntrack_tcp.h>

// The tracking reference a packet holds: the count of its connection.
struct nf_conntrack {
	atomic_t use;
};

// Status bits of a connection.
enum ip_conntrack_status_bit {
	CT_EXPECTED_BIT = 0,
	CT_SEEN_REPLY_BIT = 1,
	CT_ASSURED_BIT = 2,
	CT_CONFIRMED_BIT = 3,
	CT_SRC_NAT_BIT = 4,
	CT_DST_NAT_BIT = 5,
	CT_SEQ_ADJUST_BIT = 6,
	CT_SRC_NAT_DONE_BIT = 7,
	CT_DST_NAT_DONE_BIT = 8,
	CT_DYING_BIT = 9,
	CT_FIXED_TIMEOUT_BIT = 10,
};
#define CT_EXPECTED (1u << CT_EXPECTED_BIT)
#define CT_SEEN_REPLY (1u << CT_SEEN_REPLY_BIT)
#define CT_ASSURED (1u << CT_ASSURED_BIT)
#define CT_CONFIRMED (1u << CT_CONFIRMED_BIT)
#define CT_SRC_NAT (1u << CT_SRC_NAT_BIT)
#define CT_DST_NAT (1u << CT_DST_NAT_BIT)
#define CT_NAT_MASK (CT_SRC_NAT | CT_DST_NAT)
#define CT_SEQ_ADJUST (1u << CT_SEQ_ADJUST_BIT)
#define CT_SRC_NAT_DONE (1u << CT_SRC_NAT_DONE_BIT)
#define CT_DST_NAT_DONE (1u << CT_DST_NAT_DONE_BIT)
#define CT_DYING (1u << CT_DYING_BIT)
#define CT_FIXED_TIMEOUT (1u << CT_FIXED_TIMEOUT_BIT)

// A packet's relation to its connection (skb->nfctinfo).
enum ip_conntrack_info {
	CTINFO_ESTABLISHED = 0,
	CTINFO_RELATED = 1,
	CTINFO_NEW = 2,
	CTINFO_ESTABLISHED_REPLY = 3, // this and above: the reply direction
	CTINFO_RELATED_REPLY = 4,
};
#define CTINFO2DIR(ctinfo) ((ctinfo) >= CTINFO_ESTABLISHED_REPLY ? IP_CT_DIR_REPLY : IP_CT_DIR_ORIGINAL)

// The layer-4 tracker's private state; sized for the largest tracker.
union nf_conntrack_proto {
	u32 words[16];
	struct ip_ct_tcp tcp;
};
static_assert(sizeof(struct ip_ct_tcp) <= 64, "the protocol area is 16 words");

struct nf_ct_ext;

struct nf_conn {
	struct nf_conntrack ct_general;
	spinlock_t lock; // the protocol area and the counters
	struct nf_conntrack_tuple_hash tuplehash[IP_CT_DIR_MAX];
	// Zeroed at allocation from here on.
	u32 status;
	struct nf_conn *master;
	struct timer timeout; // relative ticks until confirmed, then absolute
	u32 mark;
	union nf_conntrack_proto proto;
	struct nf_ct_ext *ext;
	struct net_namespace *ct_net;
};

extern "C" {
struct module_param_entry;
struct nf_conntrack_l3proto;
struct nf_conntrack_l4proto;

extern unsigned int nf_conntrack_htable_size; // asked for ("hashsize"); 0 until set
extern int nf_conntrack_max;                  // 0: unlimited
extern spinlock_t nf_conntrack_lock;
extern struct nf_conn nf_conntrack_untracked;
extern unsigned int nf_conntrack_hash_rnd; // drawn at the first allocation

unsigned int nf_conntrack_in(struct net_namespace *net, u8 pf, unsigned int hooknum, struct skbuff *skb);
int __nf_conntrack_confirm(struct skbuff *skb);
struct nf_conn *nf_conntrack_alloc(struct net_namespace *net, const struct nf_conntrack_tuple *orig,
				   const struct nf_conntrack_tuple *repl, gfp_t gfp);
void nf_conntrack_free(struct nf_conn *ct);
void nf_conntrack_hash_insert(struct nf_conn *ct);
struct nf_conntrack_tuple_hash *__nf_conntrack_find(struct net_namespace *net, const struct nf_conntrack_tuple *tuple);
struct nf_conntrack_tuple_hash *nf_conntrack_find_get(struct net_namespace *net,
						      const struct nf_conntrack_tuple *tuple);
int nf_conntrack_tuple_taken(const struct nf_conntrack_tuple *tuple, const struct nf_conn *ignored);
void nf_conntrack_alter_reply(struct nf_conn *ct, const struct nf_conntrack_tuple *newreply);
bool nf_ct_get_tuple(const struct skbuff *skb, unsigned int nhoff, unsigned int dataoff, u16 l3num, u8 protonum,
		     struct nf_conntrack_tuple *tuple, const struct nf_conntrack_l3proto *l3proto,
		     const struct nf_conntrack_l4proto *l4proto);
bool nf_ct_get_tuplepr(const struct skbuff *skb, unsigned int nhoff, u16 l3num, struct nf_conntrack_tuple *tuple);
bool nf_ct_invert_tuple(struct nf_conntrack_tuple *inverse, const struct nf_conntrack_tuple *orig,
			const struct nf_conntrack_l3proto *l3proto, const struct nf_conntrack_l4proto *l4proto);
bool nf_ct_invert_tuplepr(struct nf_conntrack_tuple *inverse, const struct nf_conntrack_tuple *orig);
void __nf_ct_refresh_acct(struct nf_conn *ct, enum ip_conntrack_info ctinfo, const struct skbuff *skb,
			  unsigned long extra_jiffies, int do_acct);
bool __nf_ct_kill_acct(struct nf_conn *ct, enum ip_conntrack_info ctinfo, const struct skbuff *skb, int do_acct);
void nf_ct_delete_from_lists(struct nf_conn *ct);
void nf_ct_insert_dying_list(struct nf_conn *ct);
// The bucket of a tuple in a table of size buckets.
u32 nf_ct_hash_tuple(const struct nf_conntrack_tuple *tuple, unsigned int size);

// Table set-up and clean-up (nf_conntrack_setup.cpp).
void nf_ct_iterate_cleanup(struct net_namespace *net, int (*iter)(struct nf_conn *ct, void *data), void *data);
void nf_conntrack_flush_report(struct net_namespace *net, u32 pid, int report);
// Cleared: empty chains, plain or nulls.
void *nf_ct_alloc_hashtable(unsigned int *sizep, int *vmalloced);
void nf_ct_free_hashtable(void *hash, int vmalloced, unsigned int size);
int nf_conntrack_set_hashsize(const char *val, const struct module_param_entry *kp);
void need_conntrack(void);
int nf_conntrack_net_start(struct net_namespace *net);
void nf_conntrack_net_stop(struct net_namespace *net);
// The death of a connection: its timer's function, also called directly.
void ct_timeout_expired(unsigned long data);
// Between the core's files: kills a connection of the dying list now if
// its retry is still pending; installs the network core's indirections.
void nf_ct_dying_kill(struct nf_conn *ct);
void nf_conntrack_core_publish(void);
}

static inline struct nf_conn *nf_ct_tuplehash_to_ctrack(const struct nf_conntrack_tuple_hash *hash)
{
	return (struct nf_conn *)((char *)hash - __builtin_offsetof(struct nf_conn, tuplehash) -
				  hash->tuple.dst.dir * sizeof(*hash));
}
static inline struct nf_conn *nf_ct_get(const struct skbuff *skb, enum ip_conntrack_info *ctinfo)
{
	*ctinfo = (enum ip_conntrack_info)skb->nfctinfo;
	return (struct nf_conn *)skb->nfct;
}
static inline struct net_namespace *nf_ct_net(const struct nf_conn *ct) { return ct->ct_net; }
static inline u16 nf_ct_l3num(const struct nf_conn *ct) { return ct->tuplehash[IP_CT_DIR_ORIGINAL].tuple.src.l3num; }
static inline u8 nf_ct_protonum(const struct nf_conn *ct)
{
	return ct->tuplehash[IP_CT_DIR_ORIGINAL].tuple.dst.protonum;
}
static inline bool nf_ct_is_confirmed(const struct nf_conn *ct) { return READ_ONCE(ct->status) & CT_CONFIRMED; }
static inline bool nf_ct_is_dying(const struct nf_conn *ct) { return READ_ONCE(ct->status) & CT_DYING; }
static inline bool nf_ct_is_untracked(const struct nf_conn *ct) { return ct == &nf_conntrack_untracked; }
static inline void nf_ct_set_status(struct nf_conn *ct, u32 bits) { __atomic_fetch_or(&ct->status, bits, __ATOMIC_SEQ_CST); }
static inline void nf_ct_put(struct nf_conn *ct) { nf_conntrack_put(&ct->ct_general); }
static inline void nf_ct_refresh(struct nf_conn *ct, const struct skbuff *skb, unsigned long extra_jiffies)
{
	__nf_ct_refresh_acct(ct, CTINFO_ESTABLISHED, skb, extra_jiffies, 0);
}
static inline void nf_ct_refresh_acct(struct nf_conn *ct, enum ip_conntrack_info ctinfo, const struct skbuff *skb,
				      unsigned long extra_jiffies)
{
	__nf_ct_refresh_acct(ct, ctinfo, skb, extra_jiffies, 1);
}
static inline bool nf_ct_kill(struct nf_conn *ct) { return __nf_ct_kill_acct(ct, CTINFO_ESTABLISHED, nullptr, 0); }
static inline struct nf_ct_stat *nf_ct_stat_of(struct net_namespace *net) { return net->ct.stat; }
#define NF_CT_STAT_INC(net, field) ((net)->ct.stat->field++)
