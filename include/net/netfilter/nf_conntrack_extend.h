// include/net/netfilter/nf_conntrack_extend.h: the extension area of a
// connection (helper, NAT, accounting, events) and accounting's counters.
#pragma once
#include <net/netfilter/nf_conntrack.h>
#include <orvane/rcupdate.h>

enum nf_ct_ext_id { NF_CT_EXT_HELPER, NF_CT_EXT_NAT, NF_CT_EXT_ACCT, NF_CT_EXT_ECACHE, NF_CT_EXT_NUM };

struct nf_ct_ext {
	struct rcu_callback rcu;   // a moved area goes after a grace period
	u8 offset[NF_CT_EXT_NUM]; // 0: absent
	u8 len;
	char data[];
};

// Accounting's block: packets and bytes per direction.
struct nf_conn_acct_counters {
	u64 packets;
	u64 bytes;
};

extern "C" {
// A zeroed block of kind id, or none (kind not registered, no memory).
void *__nf_ct_ext_add(struct nf_conn *ct, enum nf_ct_ext_id id, gfp_t gfp);
// Runs every present kind's destroy function.
void __nf_ct_ext_destroy(struct nf_conn *ct);
// Per-namespace accounting.
int nf_ct_acct_net_start(struct net_namespace *net);
void nf_ct_acct_net_stop(struct net_namespace *net);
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
