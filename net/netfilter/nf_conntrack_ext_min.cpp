// No extension kind is registered yet: no connection gets an extension
// area, and accounting has nothing to set up.
#include <net/netfilter/nf_conntrack_extend.h>

extern "C" {
void *__nf_ct_ext_add(struct nf_conn *, enum nf_ct_ext_id, gfp_t) { return nullptr; }
void __nf_ct_ext_destroy(struct nf_conn *) {}
int nf_ct_acct_net_start(struct net_namespace *) { return 0; }
void nf_ct_acct_net_stop(struct net_namespace *) {}
}
