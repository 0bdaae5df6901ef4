// Minimal stand-ins for the neighbours of the association database that
// other files of the IPsec work define.
#include "host_prelude.h"
#include <orvane/slab.h>
#include <orvane/list.h>
#include <orvane/abi/socket.h>
#include <net/xfrm.h>

extern "C" {
// Policy database: zeroed tables from the general allocator.
struct hlist_head *xfrm_table_alloc(size_t size) { return (struct hlist_head *)kzalloc(size, GFP_KERNEL); }
// Policy database: releases a table.
void xfrm_table_free(struct hlist_head *table, size_t) { kfree(table); }
// Policy database: IPv4 address prefixes only.
bool xfrm_selector_matches(const struct xfrm_traffic_selector *sel, const struct flow_key *fl, unsigned short family)
{
	if (family != AF_INET)
		return false;
	auto pfx = [](u32 a, u32 b, u8 len) { return !len || !((a ^ b) >> (32 - len)); };
	return pfx(sel->daddr.a4, fl->nl.ip4.daddr, sel->prefixlen_d) && pfx(sel->saddr.a4, fl->nl.ip4.saddr, sel->prefixlen_s);
}
// Lifetimes: the timer handlers do nothing here.
void xfrm_state_lifetime_timer(unsigned long) {}
// Replay events: nothing to report.
void xfrm_replay_timer(unsigned long) {}
// Lifetimes: no limit is checked.
int xfrm_state_check_expire(struct xfrm_state *) { return 0; }
// Modes: built in, nothing to release.
void xfrm_mode_put(struct xfrm_encap_mode *) {}
// Key managers: a plain list.
struct list_head xfrm_km_list = LIST_HEAD_INIT(xfrm_km_list);
// Key managers: adds one.
int xfrm_register_km(struct xfrm_key_manager *km)
{
	list_add_tail(&km->list, &xfrm_km_list);
	return 0;
}
// Key managers: removes one.
int xfrm_unregister_km(struct xfrm_key_manager *km)
{
	list_del(&km->list);
	return 0;
}
// Key managers: 0 when one accepts the acquire.
int km_query(struct xfrm_state *x, struct xfrm_sa_template *t, struct xfrm_policy *pol)
{
	int err = -EINVAL;
	for (struct list_head *p = xfrm_km_list.next; p != &xfrm_km_list; p = p->next)
		if (!container_of(p, struct xfrm_key_manager, list)->acquire(x, t, pol, XFRM_DIR_OUT))
			err = 0;
	return err;
}
// Family records: one slot per family.
static struct xfrm_sa_family_ops *sa_families[37];
// Family records: stores one.
int xfrm_state_register_afinfo(struct xfrm_sa_family_ops *afinfo)
{
	sa_families[afinfo->family] = afinfo;
	return 0;
}
// Family records: clears one.
int xfrm_state_unregister_afinfo(struct xfrm_sa_family_ops *afinfo)
{
	sa_families[afinfo->family] = nullptr;
	return 0;
}
// Family records: no lock needed here.
struct xfrm_sa_family_ops *xfrm_state_afinfo_get(unsigned int family)
{
	return family < 37 ? sa_families[family] : nullptr;
}
// Family records: nothing to release.
void xfrm_state_afinfo_put(struct xfrm_sa_family_ops *) {}
}
