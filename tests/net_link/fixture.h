// A hand-made Ethernet device (the registry's allocation is not in these
// programs), the configuration lock held, and a notifier that records the
// device events.
#pragma once
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "fake_printk.h"
#include "kheaders_prep.h"
#include <orvane/netdevice.h>
#include <orvane/etherdevice.h>
#include <orvane/rtnetlink.h>
#include <orvane/notifier.h>
#include <net/net_namespace.h>
#include <orvane/slab.h>

struct test_netdev {
	struct net_device dev;
	struct netdev_tx_queue txq;
};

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
	// The record starts on its 32-byte boundary, as allocation puts it.
	size_t size = (sizeof(test_netdev) + 31) & ~size_t(31);
	auto *t = static_cast<test_netdev *>(std::aligned_alloc(32, size));
	std::memset(t, 0, size);
	struct net_device *dev = &t->dev;
	ether_setup(dev);
	std::strncpy(dev->name, name, IFNAMSIZ - 1);
	INIT_LIST_HEAD(&dev->uc.list);
	INIT_LIST_HEAD(&dev->dev_addrs.list);
	INIT_LIST_HEAD(&dev->link_watch_list);
	INIT_LIST_HEAD(&dev->dev_list);
	spin_lock_init(&dev->addr_list_lock);
	set_bit(__LINK_STATE_PRESENT, &dev->state);
	dev->_tx = &t->txq;
	dev->num_tx_queues = dev->real_num_tx_queues = 1;
	t->txq.dev = dev;
	dev->nd_net = &init_net;
	dev->ifindex = dev->iflink = 7;
	// As allocation leaves it: one LAN entry whose bytes are dev_addr.
	unsigned char zero[MAX_ADDR_LEN] = {};
	dev_addr_add(dev, zero, NETDEV_HW_ADDR_T_LAN);
	dev->dev_addr = list_first_entry(&dev->dev_addrs.list, struct netdev_hw_addr, list)->addr;
	if (mac)
		std::memcpy(dev->dev_addr, mac, ETH_ALEN);
	return dev;
}

inline void free_netdev_test(struct net_device *dev)
{
	struct netdev_hw_addr *ha, *tmp;
	list_for_each_entry_safe (ha, tmp, &dev->dev_addrs.list, list)
		kfree(ha);
	dev_unicast_flush(dev);
	dev_addr_discard(dev);
	kfree(dev->ifalias);
	std::free(dev);
}

class NetLink : public ::testing::Test {
protected:
	struct notifier nb = {};
	void SetUp() override
	{
		rtnl_lock();
		nb.notifier_call = record_event;
		register_netdevice_notifier(&nb);
		netdev_events().clear();
		fake_printk_clear();
	}
	void TearDown() override
	{
		unregister_netdevice_notifier(&nb);
		rtnl_unlock();
	}
};
