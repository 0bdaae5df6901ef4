#include "ndev_fixture.h"
#include <cstdio>
#include <orvane/slab.h>
#include <orvane/string.h>

std::vector<std::string> ndev_driver_log;

static std::string hexnum(unsigned v)
{
	char b[16];
	std::snprintf(b, sizeof(b), "%#x", v);
	return b;
}

static int test_ioctl(struct net_device *, struct ifreq *, int cmd)
{
	ndev_driver_log.push_back("ioctl:" + hexnum((unsigned)cmd));
	return 0;
}
static int test_set_config(struct net_device *, struct ifmap *map)
{
	ndev_driver_log.push_back("config:" + hexnum(map->base_addr));
	return 0;
}
static void test_vid_add(struct net_device *, u16 vid) { ndev_driver_log.push_back("vid_add:" + std::to_string(vid)); }
static void test_vid_kill(struct net_device *, u16 vid) { ndev_driver_log.push_back("vid_kill:" + std::to_string(vid)); }
static void test_rx_mode(struct net_device *) {}

const struct netdev_methods ndev_test_ops = {
	.ndo_set_rx_mode = test_rx_mode,
	.ndo_do_ioctl = test_ioctl,
	.ndo_set_config = test_set_config,
	.ndo_vlan_rx_add_vid = test_vid_add,
	.ndo_vlan_rx_kill_vid = test_vid_kill,
};
const struct netdev_methods ndev_plain_ops = {};

static int test_get_settings(struct net_device *, struct ethtool_cmd *cmd)
{
	cmd->speed = 0x86a0; // 100000: both halves used
	cmd->speed_hi = 1;
	cmd->duplex = DUPLEX_FULL;
	return 0;
}
static int test_extra_stats(struct net_device *, u8 *buf)
{
	for (int i = 0; i < 40; i++)
		buf[i] = (u8)(i + 1);
	return 0;
}
const struct ethtool_methods ndev_test_ethtool = {
	.get_settings = test_get_settings,
	.get_extra_stats = test_extra_stats,
};

struct net_device *ndev_alloc(const char *name, const struct netdev_methods *ops, unsigned int queues)
{
	auto *dev = (struct net_device *)kzalloc(sizeof(struct net_device) + MAX_ADDR_LEN, GFP_KERNEL);
	strlcpy(dev->name, name, IFNAMSIZ);
	dev->dev_addr = (unsigned char *)(dev + 1);
	dev->_tx = (struct netdev_tx_queue *)kzalloc(sizeof(struct netdev_tx_queue) * queues, GFP_KERNEL);
	dev->num_tx_queues = dev->real_num_tx_queues = queues;
	dev->netdev_ops = ops;
	dev->type = ARPHRD_ETHER;
	dev->addr_len = ETH_ALEN;
	dev->mtu = 1500;
	dev->tx_queue_len = 1000;
	dev->flags = IFF_BROADCAST | IFF_MULTICAST;
	dev->reg_state = NETREG_REGISTERED;
	set_bit(__LINK_STATE_PRESENT, &dev->state);
	INIT_LIST_HEAD(&dev->dev_list);
	dev_net_set(dev, &init_net);
	return dev;
}

void ndev_free(struct net_device *dev)
{
	kfree(dev->_tx);
	kfree(dev->ifalias);
	kfree(dev);
}
