// Stand-ins for the neighbours of the policy database that are built
// alongside it: key managers, bundles, the association database.
#include "spd_doubles.h"
#include "kheaders_prep.h"
#include <net/xfrm.h>

extern "C" {
// Records policy expiry notices.
void km_policy_expired(struct xfrm_policy *pol, int dir, int hard, u32 pid)
{
	spd_expiries.push_back({pol, dir, hard, pid});
}
// Key manager list, empty unless a test adds one.
DEFINE_RWLOCK(xfrm_km_list_lock);
LIST_HEAD(xfrm_km_list);
// Counts the bundles handed back for freeing.
void xfrm_bundles_free(struct dst *list)
{
	for (; list; list = list->next)
		spd_bundles_freed++;
}
// The association database needs no set-up here.
int xfrm_state_db_setup(struct net_namespace *) { return 0; }
void xfrm_state_db_teardown(struct net_namespace *) {}
// Bundle hooks filled into family records.
struct dst *xfrm_dst_validate(struct dst *, u32) { return nullptr; }
struct dst *xfrm_dst_negative_advice(struct dst *dst) { return dst; }
void xfrm_dst_link_failure_noop(struct skbuff *) {}
void xfrm_bundles_gc(struct net_namespace *) {}
// The device notifier.
int xfrm_netdev_event(struct notifier *, unsigned long, void *) { return 0; }
}
