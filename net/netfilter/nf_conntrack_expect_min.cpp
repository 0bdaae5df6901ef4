// No helper is registered yet, so nothing creates expectations: new
// connections fulfil none and get no helper.
#include <net/netfilter/nf_conntrack_helper.h>
#include <orvane/bug.h>

extern "C" {
struct nf_conntrack_expect *nf_ct_expect_take(struct net_namespace *, const struct nf_conntrack_tuple *)
{
	return nullptr;
}
void nf_ct_expect_put(struct nf_conntrack_expect *) { BUG(); }
void nf_ct_remove_expectations(struct nf_conn *) {}
int __nf_ct_try_assign_helper(struct nf_conn *, gfp_t) { return 0; }
struct nf_conn_helper_ext *nf_ct_helper_ext_add(struct nf_conn *, gfp_t) { return nullptr; }
void nf_ct_helper_destroy(struct nf_conn *) {}
int nf_conntrack_helper_start(void) { return 0; }
void nf_conntrack_helper_stop(void) {}
int nf_conntrack_expect_net_start(struct net_namespace *) { return 0; }
void nf_conntrack_expect_net_stop(struct net_namespace *) {}
}
