// include/net/netfilter/nf_conntrack_helper.h: expectations of secondary
// connections and the helpers that create them.
#pragma once
#include <net/netfilter/nf_conntrack_extend.h>

struct nf_conntrack_helper;

// The helper extension of a connection.
struct nf_conn_helper_ext {
	struct nf_conntrack_helper *helper;
	u32 help[8];                 // the helper's private state
	struct hlist_head expectations; // this connection's, newest first
	u8 expecting[3];              // live expectations per class
};

struct nf_conntrack_expect {
	struct hlist_node lnode; // in the master's list
	struct hlist_node hnode; // in the namespace's hash
	struct nf_conntrack_tuple tuple;
	struct {
		union nf_inet_addr src_u3;
		__be16 src_port;
	} mask;
	void (*expectfn)(struct nf_conn *new_, struct nf_conntrack_expect *self);
	struct nf_conntrack_helper *helper;
	struct nf_conn *master;
	struct timer timeout;
	atomic_t use;
	unsigned int flags;
	unsigned int class_;
	struct rcu_callback rcu;
};

extern "C" {
// An expectation tuple fulfils, unlinked, with its timer's reference;
// caller holds nf_conntrack_lock.
struct nf_conntrack_expect *nf_ct_expect_take(struct net_namespace *net, const struct nf_conntrack_tuple *tuple);
void nf_ct_expect_put(struct nf_conntrack_expect *exp);
// Caller holds nf_conntrack_lock.
void nf_ct_remove_expectations(struct nf_conn *ct);
int __nf_ct_try_assign_helper(struct nf_conn *ct, gfp_t flags);
struct nf_conn_helper_ext *nf_ct_helper_ext_add(struct nf_conn *ct, gfp_t gfp);
void nf_ct_helper_destroy(struct nf_conn *ct);
// The helper registry (initial namespace) and each namespace's expectations.
int nf_conntrack_helper_start(void);
void nf_conntrack_helper_stop(void);
int nf_conntrack_expect_net_start(struct net_namespace *net);
void nf_conntrack_expect_net_stop(struct net_namespace *net);
}

static inline struct nf_conn_helper_ext *nfct_help(const struct nf_conn *ct)
{
	return (struct nf_conn_helper_ext *)nf_ct_ext_find(ct, NF_CT_EXT_HELPER);
}
