// include/net/netfilter/nf_conntrack_extend.h: the extension area of a
// connection (helper, NAT, accounting, events), the kinds that may live in
// it (net/netfilter/nf_conntrack_extend.cpp) and accounting's counters
// (nf_conntrack_acct.cpp).
#pragma once
#include <net/netfilter/nf_conntrack.h>
#include <orvane/rcupdate.h>

enum nf_ct_ext_id { NF_CT_EXT_HELPER, NF_CT_EXT_NAT, NF_CT_EXT_ACCT, NF_CT_EXT_ECACHE, NF_CT_EXT_NUM };

struct nf_ct_ext {
	struct rcu_callback rcu;   // a moved area goes after a grace period
	u8 offset[NF_CT_EXT_NUM]; // from the area's start; 0: absent
	u8 len;                    // bytes in use
	char data[];
};

// A kind's owner describes it once; registration computes alloc_size.
#define NF_CT_EXT_F_PREALLOC 0x0001 // room in every first allocation
struct nf_ct_ext_kind {
	void (*destroy)(struct nf_conn *ct);
	void (*move)(void *new_block, void *old_block);
	enum nf_ct_ext_id id;
	unsigned int flags;
	u8 len;
	u8 align;
	u8 alloc_size;
};

// Accounting's block: packets and bytes, one per direction.
struct nf_conn_acct_counters {
	u64 packets;
	u64 bytes;
};

extern "C" {
struct seq_file;

// A zeroed block of kind id, or none (already present, no memory). Only
// for unconfirmed connections; the kind must be registered.
void *__nf_ct_ext_add(struct nf_conn *ct, enum nf_ct_ext_id id, gfp_t gfp);
// Runs every present kind's destroy function, in kind order.
void __nf_ct_ext_destroy(struct nf_conn *ct);
// Frees an area once readers are done (call_rcu on its link).
void nf_ct_ext_free_rcu(struct rcu_callback *head);
// 0, -EBUSY (taken), or -EINVAL when a first area would pass 255 bytes.
int nf_ct_extend_register(struct nf_ct_ext_kind *kind);
void nf_ct_extend_unregister(struct nf_ct_ext_kind *kind);

// "nf_conntrack.acct": a new namespace's initial accounting switch.
extern bool nf_ct_acct;
int nf_ct_acct_net_start(struct net_namespace *net);
void nf_ct_acct_net_stop(struct net_namespace *net);
// "packets=%llu bytes=%llu " of direction dir, or nothing without counters.
int seq_print_acct(struct seq_file *s, const struct nf_conn *ct, int dir);

// The per-namespace tracking tables, listings and settings
// (nf_conntrack_standalone.cpp); registered once at start-up.
int nf_conntrack_pernet_start(struct net_namespace *net);
void nf_conntrack_pernet_stop(struct net_namespace *net);
int nf_conntrack_pernet_register(void);
void nf_conntrack_pernet_unregister(void);
}

static inline void *nf_ct_ext_find(const struct nf_conn *ct, enum nf_ct_ext_id id)
{
	if (!ct->ext || !ct->ext->offset[id])
		return nullptr;
	return (char *)ct->ext + ct->ext->offset[id];
}
// The two directions' counters, or none.
static inline struct nf_conn_acct_counters *nf_conn_acct_find(const struct nf_conn *ct)
{
	return (struct nf_conn_acct_counters *)nf_ct_ext_find(ct, NF_CT_EXT_ACCT);
}
