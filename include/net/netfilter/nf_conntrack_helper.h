// include/net/netfilter/nf_conntrack_helper.h: expectations of secondary
// connections (net/netfilter/nf_conntrack_expect.cpp), the helpers that
// create them (nf_conntrack_helper.cpp) and the TFTP helper
// (nf_conntrack_tftp.cpp).
#pragma once
#include <net/netfilter/nf_conntrack_extend.h>
#include <orvane/mutex.h>

struct nf_conntrack_helper;
struct nf_conntrack_expect;

#define NF_CT_MAX_EXPECT_CLASSES 3
#define NF_CT_HELPER_NAME_LEN 16

// The helper extension of a connection.
struct nf_conn_helper_ext {
	struct nf_conntrack_helper *helper;
	u32 help[8];                     // the helper's private state
	struct hlist_head expectations;  // this connection's, newest first
	u8 expecting[NF_CT_MAX_EXPECT_CLASSES]; // live expectations per class
};

// What of a source an expectation leaves open; the destination, layer-3
// number and protocol always match exactly.
struct nf_conntrack_tuple_pattern {
	union nf_inet_addr src_u3;
	__be16 src_port;
};

#define EXPECT_PERMANENT 0x1 // not consumed when used
#define EXPECT_INACTIVE 0x2  // never matched

struct nf_conntrack_expect {
	struct hlist_node lnode; // in the master's list
	struct hlist_node hnode; // in the namespace's hash
	struct nf_conntrack_tuple tuple;
	struct nf_conntrack_tuple_pattern mask;
	void (*expectfn)(struct nf_conn *new_, struct nf_conntrack_expect *self);
	struct nf_conntrack_helper *helper; // given to the expected connection
	struct nf_conn *master;             // no reference: removed before it dies
	struct timer timeout;
	atomic_t use; // creator, table, running timer
	unsigned int flags;
	unsigned int class_;
	// NAT's (net/ipv4/netfilter/nf_nat_helper.cpp).
	__be32 saved_ip;
	__be16 saved_proto;
	u8 dir;
	struct rcu_callback rcu;
};

// Per class of a helper: expectations per master (0: no limit), lifetime.
struct nf_conntrack_expect_limits {
	unsigned int max_expected;
	unsigned int timeout; // seconds
};

struct nf_conntrack_helper {
	struct hlist_node hnode;
	char name[NF_CT_HELPER_NAME_LEN];
	struct module *me;
	const struct nf_conntrack_expect_limits *expect_policy;
	// Only the source port, layer-3 number and protocol are compared.
	struct nf_conntrack_tuple tuple;
	int (*help)(struct skbuff *skb, unsigned int protoff, struct nf_conn *ct, enum ip_conntrack_info ctinfo);
	void (*destroy)(struct nf_conn *ct);
	int (*to_nlattr)(struct skbuff *skb, const struct nf_conn *ct); // unused here
	unsigned int expect_class_max; // at most 2
};

extern "C" {
struct seq_file;

// The expectation table.
extern unsigned int nf_ct_expect_hsize; // "nf_conntrack.expect_hashsize"
extern unsigned int nf_ct_expect_limit;
struct nf_conntrack_expect *nf_ct_expect_alloc(struct nf_conn *me);
void nf_ct_expect_init(struct nf_conntrack_expect *exp, unsigned int class_, u8 family,
		       const union nf_inet_addr *saddr, const union nf_inet_addr *daddr, u8 proto, const __be16 *src,
		       const __be16 *dst);
// 0, -ESHUTDOWN, -EBUSY or -EMFILE; the caller keeps its reference.
int nf_ct_expect_related_report(struct nf_conntrack_expect *expect, u32 pid, int report);
static inline int nf_ct_expect_related(struct nf_conntrack_expect *expect)
{
	return nf_ct_expect_related_report(expect, 0, 0);
}
void nf_ct_expect_put(struct nf_conntrack_expect *exp);
void nf_ct_unexpect_related(struct nf_conntrack_expect *exp);
// Caller holds nf_conntrack_lock (and, for unlink, has stopped the timer).
void nf_ct_remove_expectations(struct nf_conn *ct);
void nf_ct_unlink_expect(struct nf_conntrack_expect *exp);
// Unlinks exp and drops its timer's reference when its timer can still be
// stopped; false when the timer is already removing it.
bool nf_ct_expect_kill(struct nf_conntrack_expect *exp);
// RCU readers; no reference.
struct nf_conntrack_expect *__nf_ct_expect_find(struct net_namespace *net, const struct nf_conntrack_tuple *tuple);
struct nf_conntrack_expect *nf_ct_expect_find_get(struct net_namespace *net, const struct nf_conntrack_tuple *tuple);
// An expectation tuple fulfils, unlinked, with its timer's reference;
// caller holds nf_conntrack_lock.
struct nf_conntrack_expect *nf_ct_expect_take(struct net_namespace *net, const struct nf_conntrack_tuple *tuple);
// Per namespace: the hash, the count and /proc/net/nf_conntrack_expect.
int nf_conntrack_expect_net_start(struct net_namespace *net);
void nf_conntrack_expect_net_stop(struct net_namespace *net);

// The helper registry (initial namespace).
extern unsigned int nf_ct_helper_buckets;
int nf_conntrack_helper_register(struct nf_conntrack_helper *me);
void nf_conntrack_helper_unregister(struct nf_conntrack_helper *me);
struct nf_conntrack_helper *__nf_conntrack_helper_find_byname(const char *name);
int __nf_ct_try_assign_helper(struct nf_conn *ct, gfp_t flags);
struct nf_conn_helper_ext *nf_ct_helper_ext_add(struct nf_conn *ct, gfp_t gfp);
void nf_ct_helper_destroy(struct nf_conn *ct);
int nf_conntrack_helper_start(void);
void nf_conntrack_helper_stop(void);

// TFTP: "nf_conntrack_tftp.ports"; NAT's help for translated masters.
extern unsigned int (*nf_nat_tftp_hook)(struct skbuff *skb, enum ip_conntrack_info ctinfo,
					 struct nf_conntrack_expect *exp);
int nf_conntrack_tftp_init(void);
void nf_conntrack_tftp_fini(void);
}

static inline struct nf_conn_helper_ext *nfct_help(const struct nf_conn *ct)
{
	return (struct nf_conn_helper_ext *)nf_ct_ext_find(ct, NF_CT_EXT_HELPER);
}
