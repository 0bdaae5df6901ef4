// Ethernet devices from the registry's allocation (registered when a test
// needs them found by name), the configuration lock held, and a notifier
// that records the device events.
#pragma once
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "fake_printk.h"
#include "fake_workqueue.h"
#include "kheaders_prep.h"
#include <orvane/netdevice.h>
#include <net/sch_generic.h>
#include <orvane/etherdevice.h>
#include <orvane/rtnetlink.h>
#include <orvane/notifier.h>
#include <orvane/slab.h>
#include <net/net_namespace.h>
#include "../net_core/net_fixture.h" // net_boot_once: the start-up namespaces

inline std::vector<unsigned long> &netdev_events()
{
	static std::vector<unsigned long> ev;
	return ev;
}

inline int record_event(struct notifier *, unsigned long event, void *)
{
	netdev_events().push_back(event);
	return NOTIFY_DONE;
}

inline struct net_device *make_netdev(const char *name, const unsigned char *mac)
{
	struct net_device *dev = alloc_netdev(0, name, ether_setup);
	// What registration gives a device: an empty method table and its
	// queues on the idle discipline.
	static const struct netdev_methods no_methods = {};
	dev->netdev_ops = &no_methods;
	netdev_qdiscs_init(dev);
	set_bit(__LINK_STATE_PRESENT, &dev->state);
	dev->ifindex = dev->iflink = 7;
	if (mac)
		std::memcpy(dev->dev_addr, mac, ETH_ALEN);
	return dev;
}

// The lists the registry's free leaves to their owners go first.
inline void free_netdev_test(struct net_device *dev)
{
	dev_unicast_flush(dev);
	dev_addr_discard(dev);
	netdev_qdiscs_shutdown(dev);
	free_netdev(dev);
}

class NetLink : public ::testing::Test {
protected:
	struct notifier nb = {};
	void SetUp() override
	{
		net_boot_once();
		nb.notifier_call = record_event;
		register_netdevice_notifier(&nb);
		rtnl_lock();
		netdev_events().clear();
		fake_printk_clear();
	}
	void TearDown() override
	{
		rtnl_unlock();
		unregister_netdevice_notifier(&nb);
	}
};
