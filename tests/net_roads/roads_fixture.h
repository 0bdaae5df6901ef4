// roads_fixture.h: test devices and packets for the receive and transmit
// roads. A device is built here as the registry would leave it, without
// registering it; softnet_data is set up as the core's start-up does.
#pragma once
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "fake_pages.h"
#include "fake_printk.h"
#include "kheaders_prep.h"
#include <orvane/skbuff.h>
#include <orvane/netdevice.h>
#include <orvane/gfp.h>
#include <orvane/jiffies.h>
#include <orvane/byteorder.h>
#include <net/sch_generic.h>
#include "softnet_boot.h"

namespace roads {

inline void softnet_setup() { softnet_boot(); }

inline net_device *make_dev(const char *name, const netdev_methods *ops, unsigned queues = 1, u32 txqlen = 1000)
{
	size_t size = (sizeof(net_device) + 31) & ~size_t(31);
	auto *dev = (net_device *)aligned_alloc(32, size);
	memset(dev, 0, size);
	strncpy(dev->name, name, IFNAMSIZ - 1);
	size_t qsize = queues * sizeof(netdev_tx_queue);
	dev->_tx = (netdev_tx_queue *)aligned_alloc(32, (qsize + 31) & ~size_t(31));
	memset(dev->_tx, 0, qsize);
	for (unsigned i = 0; i < queues; i++) {
		dev->_tx[i].dev = dev;
		spin_lock_init(&dev->_tx[i].xmit_lock);
		dev->_tx[i].xmit_lock_owner = NETDEV_TX_NO_OWNER;
	}
	dev->rx_queue.dev = dev;
	spin_lock_init(&dev->rx_queue.xmit_lock);
	dev->rx_queue.xmit_lock_owner = NETDEV_TX_NO_OWNER;
	dev->num_tx_queues = dev->real_num_tx_queues = queues;
	dev->netdev_ops = ops;
	dev->tx_queue_len = txqlen;
	spin_lock_init(&dev->tx_global_lock);
	INIT_LIST_HEAD(&dev->napi_list);
	dev->mtu = 1500;
	dev->hard_header_len = 14;
	dev->gso_max_segs = 65535;
	dev->flags = IFF_UP;
	dev->reg_state = NETREG_REGISTERED;
	dev->ifindex = 7;
	set_bit(__LINK_STATE_PRESENT, &dev->state);
	set_bit(__LINK_STATE_START, &dev->state);
	netdev_qdiscs_init(dev);
	return dev;
}

inline void free_dev(net_device *dev)
{
	del_timer(&dev->watchdog_timer);
	netdev_qdiscs_shutdown(dev);
	free(dev->_tx);
	free(dev);
}

// Counts the packets whose last reference went.
inline int freed;
inline void count_free(skbuff *) { freed++; }

// A frame of len bytes after a 14-byte link header, as a driver hands it
// over: data at the network header, protocol set.
inline skbuff *rx_frame(net_device *dev, u16 proto, unsigned len = 64)
{
	skbuff *skb = alloc_skb(len + 14 + NET_SKB_PAD, GFP_KERNEL);
	skb_reserve(skb, NET_SKB_PAD);
	skb_put(skb, len + 14);
	skb->mac_header = skb->data;
	skb_pull(skb, 14);
	skb->protocol = cpu_to_be16(proto);
	skb->dev = dev;
	skb->destructor = count_free;
	return skb;
}

// A frame for the transmit road: data at the link header.
inline skbuff *tx_frame(net_device *dev, u32 priority = 0, unsigned len = 100)
{
	skbuff *skb = alloc_skb(len + NET_SKB_PAD, GFP_KERNEL);
	skb_reserve(skb, NET_SKB_PAD);
	skb_put(skb, len);
	memset(skb->data, 0, len);
	skb->network_header = skb->data + 14;
	skb->protocol = cpu_to_be16(ETH_P_IP);
	skb->priority = priority;
	skb->dev = dev;
	skb->destructor = count_free;
	return skb;
}

struct roads_test : ::testing::Test {
	void SetUp() override
	{
		static const int ready = (fake_pages_setup(), skb_init(), 0);
		(void)ready;
		softnet_setup();
		freed = 0;
		fake_printk_clear();
	}
};

}
