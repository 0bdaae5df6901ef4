// The whole IPv4 stack started once, as the boot would start it, for the
// programs that run over it: the rule framework it builds on, then the
// IPv4 start-up (the network sysctl roots are the caller's). The works that queue themselves again (neighbour sweep,
// route-cache expiry) are cancelled: the tests run them by hand.
#pragma once
#include <gtest/gtest.h>
#include <vector>
#include "fake_workqueue.h"
#include <net/arp.h>
#include <net/fib_rules.h>
#include <net/ipv4_setup.h>
#include <net/neighbour.h>
#include <net/net_namespace.h>
#include <orvane/inetdevice.h>
#include <orvane/netdevice.h>
#include <orvane/rcupdate.h>
#include <orvane/rtnetlink.h>
#include <orvane/sysctl.h>
#include <orvane/workqueue.h>
#include "../../net/ipv4/fib_lookup.h"
#include "../../net/ipv4/route_internal.h"

inline void ipv4_boot_once()
{
	static bool done = [] {
		EXPECT_EQ(fib_rules_init(), 0);
		EXPECT_EQ(inet_setup(), 0);
		cancel_delayed_work(&arp_tbl.gc_work);
		cancel_delayed_work(&rt_expire_work);
		return true;
	}();
	(void)done;
}

// A device's IPv4 record given up before the device is unregistered: the
// record's reference on the device goes after a grace period, which the
// unregistration would otherwise wait for. A device below the minimum MTU
// loses its record.
inline void ipv4_release_devices(const std::vector<struct net_device *> &devs)
{
	for (struct net_device *d : devs) {
		rtnl_lock();
		u32 mtu = d->mtu;
		d->mtu = 0;
		if (__in_dev_get_rtnl(d))
			call_netdevice_notifiers(NETDEV_CHANGEMTU, d);
		d->mtu = mtu;
		rtnl_unlock();
	}
	rcu_barrier();
}

// Whether the initial namespace's route cache was flushed since the last
// question (a flush moves its generation).
inline bool route_cache_flushed()
{
	static int seen;
	int now = atomic_read(&init_net.ipv4.rt_genid);
	bool changed = now != seen;
	seen = now;
	return changed;
}

// Every route-cache entry flushed and the given-up ones collected; the
// collector's pass runs once (it comes back while packets still hold
// entries).
inline void route_cache_drain()
{
	route_cache_flush_all();
	rcu_barrier_bh();
	fake_workqueue_run_pending();
}

// Every table of the initial namespace freed with its routes (the lookups
// make them again on demand).
inline void ipv4_tables_reset()
{
	rtnl_lock();
	for (unsigned int h = 0; h < FIB_TABLE_HASHSZ; h++) {
		fib_route_table *tb;
		hlist_node *tmp;
		hlist_for_each_entry_safe (tb, tmp, &init_net.ipv4.fib_table_hash[h], tb_hlist) {
			hlist_del(&tb->tb_hlist);
			fib_hash_table_free(tb);
		}
	}
	rtnl_unlock();
}
