// Dummy devices: Ethernet devices that count and drop what they are given,
// made at boot ("dummy.numdummies") and by routing netlink (kind "dummy").
#include <orvane/netdevice.h>
#include <orvane/etherdevice.h>
#include <orvane/rtnetlink.h>
#include <orvane/moduleparam.h>
#include <orvane/nlattr.h>
#include <orvane/random.h>
#include <orvane/string.h>
#include <orvane/init.h>
#include <orvane/errno.h>
#include "net_drivers.h"

namespace {

// Devices made at boot; routing netlink makes more.
unsigned int numdummies = 1;
module_param_named(numdummies, "dummy.numdummies", numdummies, uint, 0);

int dummy_set_address(struct net_device *dev, void *p)
{
	const struct sockaddr *sa = (const struct sockaddr *)p;
	if (!is_valid_ether_addr((const u8 *)sa->sa_data))
		return -EADDRNOTAVAIL;
	memcpy(dev->dev_addr, sa->sa_data, ETH_ALEN);
	return 0;
}

// Nothing to program: the device receives nothing.
void set_multicast_list(struct net_device *) {}

netdev_tx_t dummy_xmit(struct skbuff *skb, struct net_device *dev)
{
	dev->stats.tx_packets++;
	dev->stats.tx_bytes += skb->len;
	dev_kfree_skb(skb);
	return NETDEV_TX_OK;
}

constinit const struct netdev_methods dummy_netdev_ops = {
	.ndo_start_xmit = dummy_xmit,
	.ndo_set_multicast_list = set_multicast_list,
	.ndo_set_mac_address = dummy_set_address,
	.ndo_validate_addr = eth_validate_addr,
};

void dummy_setup(struct net_device *dev)
{
	ether_setup(dev);
	dev->netdev_ops = &dummy_netdev_ops;
	dev->destructor = free_netdev;
	dev->tx_queue_len = 0;
	dev->flags |= IFF_NOARP;
	dev->flags &= ~IFF_MULTICAST;
	// A random locally administered unicast address.
	get_random_bytes(dev->dev_addr, ETH_ALEN);
	dev->dev_addr[0] &= 0xfe;
	dev->dev_addr[0] |= 0x02;
}

int dummy_validate(struct nla *tb[], struct nla *data[])
{
	if (tb[IFLA_ADDRESS]) {
		const struct nla *a = (const struct nla *)tb[IFLA_ADDRESS];
		if (nla_len(a) != ETH_ALEN)
			return -EINVAL;
		if (!is_valid_ether_addr((const u8 *)nla_data(a)))
			return -EADDRNOTAVAIL;
	}
	return 0;
}

struct rtnl_link_methods dummy_link_ops = {
	.list = {},
	.kind = "dummy",
	.priv_size = 0,
	.setup = dummy_setup,
	.maxtype = 0,
	.policy = nullptr,
	.validate = dummy_validate,
	.newlink = nullptr,
	.changelink = nullptr,
	.dellink = nullptr,
	.get_size = nullptr,
	.fill_info = nullptr,
	.get_xstats_size = nullptr,
	.fill_xstats = nullptr,
	.get_tx_queues = nullptr,
};

// Under RTNL.
int dummy_init_one(void)
{
	struct net_device *dev = alloc_netdev(0, "dummy%d", dummy_setup);
	if (!dev)
		return -ENOMEM;
	int err = dev_alloc_name(dev, dev->name);
	if (err >= 0) {
		dev->rtnl_link_ops = &dummy_link_ops;
		err = register_netdevice(dev);
	}
	if (err < 0) {
		free_netdev(dev);
		return err;
	}
	return 0;
}

} // namespace

extern "C" int dummy_init_module(void)
{
	rtnl_lock();
	int err = __rtnl_link_register(&dummy_link_ops);
	if (!err) {
		for (unsigned int i = 0; i < numdummies && !err; i++)
			err = dummy_init_one();
		if (err < 0)
			__rtnl_link_unregister(&dummy_link_ops);
	}
	rtnl_unlock();
	return err;
}
