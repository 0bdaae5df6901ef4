// The test image's network device "ntest0": an Ethernet device that hands
// every frame it is given back to the receive road, counting both ways, so
// guest tests can drive the transmit and receive roads beside loopback.
// A frame shorter than the link header or longer than the MTU plus the
// header is dropped and counted in tx_dropped, as a real wire would.
// Its error mode ("ntestdev.errors" at boot, or the driver-private ioctl
// SIOCDEVPRIVATE with the mode as value) makes transmission fail:
//   1  every frame is dropped and counted as a transmit (carrier) error;
//   2  the driver reports itself busy and stops its queue, as a full ring.
#include <orvane/netdevice.h>
#include <orvane/etherdevice.h>
#include <orvane/moduleparam.h>
#include <orvane/rtnetlink.h>
#include <orvane/skbuff.h>
#include <orvane/init.h>
#include <orvane/errno.h>
#include <orvane/ktest.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <net/net_namespace.h>

namespace {

enum ntest_mode { NTEST_OK = 0, NTEST_DROP = 1, NTEST_BUSY = 2 };

int ntest_errors;
module_param_named(errors, "ntestdev.errors", ntest_errors, int, 0);

struct net_device *ntest_dev;

netdev_tx_t ntest_xmit(struct skbuff *skb, struct net_device *dev)
{
	switch (ntest_errors) {
	case NTEST_BUSY:
		netif_stop_queue(dev);
		return NETDEV_TX_BUSY; // the frame stays with the caller
	case NTEST_DROP:
		dev->stats.tx_errors++;
		dev->stats.tx_carrier_errors++;
		dev_kfree_skb(skb);
		return NETDEV_TX_OK;
	default:
		break;
	}
	u32 len = skb->len;
	// No wire carries a frame without its whole link header or one past
	// the MTU: such a frame is dropped here rather than received.
	if (len < dev->hard_header_len || len > dev->mtu + dev->hard_header_len) {
		dev->stats.tx_dropped++;
		dev_kfree_skb(skb);
		return NETDEV_TX_OK;
	}
	dev->stats.tx_packets++;
	dev->stats.tx_bytes += len;
	skb_orphan(skb);
	skb->protocol = eth_type_trans(skb, dev);
	if (netif_rx(skb) == NET_RX_SUCCESS) {
		dev->stats.rx_packets++;
		dev->stats.rx_bytes += len;
	} else {
		dev->stats.rx_dropped++;
	}
	return NETDEV_TX_OK;
}

int ntest_ioctl(struct net_device *dev, struct ifreq *ifr, int cmd)
{
	if (cmd != SIOCDEVPRIVATE)
		return -EOPNOTSUPP;
	s32 mode = ifr->ifr_ifru.ifru_ivalue;
	if (mode < NTEST_OK || mode > NTEST_BUSY)
		return -EINVAL;
	ntest_errors = mode;
	if (mode != NTEST_BUSY)
		netif_wake_queue(dev);
	return 0;
}

int ntest_open(struct net_device *dev)
{
	netif_start_queue(dev);
	return 0;
}

void ntest_stop(struct net_device *dev) { netif_stop_queue(dev); }

void ntest_rx_mode(struct net_device *) {}

constinit const struct netdev_methods ntest_ops = {
	.ndo_open = ntest_open,
	.ndo_stop = ntest_stop,
	.ndo_start_xmit = ntest_xmit,
	.ndo_set_rx_mode = ntest_rx_mode,
	.ndo_do_ioctl = ntest_ioctl,
};

void ntest_setup(struct net_device *dev)
{
	ether_setup(dev);
	dev->netdev_ops = &ntest_ops;
	dev->destructor = free_netdev;
	// A fixed locally administered address the guest tests can expect.
	static const u8 addr[ETH_ALEN] = {0x02, 0x00, 0x00, 0x4e, 0x54, 0x00};
	memcpy(dev->dev_addr, addr, ETH_ALEN);
}

} // namespace

extern "C" {
int ntest_init(void)
{
	struct net_device *dev = alloc_netdev(0, "ntest%d", ntest_setup);
	if (!dev)
		return -ENOMEM;
	int err = register_netdev(dev);
	if (err) {
		free_netdev(dev);
		return err;
	}
	// One multicast address (all hosts), so /proc/net/dev_mcast has a
	// line to show.
	static const u8 all_hosts[ETH_ALEN] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
	dev_mc_add(dev, (void *)all_hosts, ETH_ALEN, 0);
	ntest_dev = dev;
	return 0;
}
}
device_initcall(ntest_init);

// The start-up devices: each namespace's loopback under its VRF name, zvin
// in VRF 8 (found from the initial namespace through the shared names),
// dummy0, and this driver's error modes through its private request.
static int net_devices(void)
{
	static const struct {
		u32 vrfid;
		const char *lo;
	} want[] = {{0, "lo"}, {1, "lo1"}, {2, "lo2"}, {4, "lo4"}, {8, "lo8"}, {16, "lo16"}};
	for (const auto &w : want) {
		struct net_namespace *net = w.vrfid ? get_net_ns_by_vrfid(w.vrfid) : get_net(&init_net);
		if (!net)
			return -ENOENT;
		struct net_device *lo = net->loopback_dev;
		bool ok = lo && !strcmp(lo->name, w.lo) && dev_net(lo) == net && (lo->flags & IFF_LOOPBACK);
		printk("net_devices: vrf %u loopback %s\n", (unsigned)net->vrfid, lo ? lo->name : "-");
		put_net(net);
		if (!ok)
			return -EINVAL;
	}

	rtnl_lock();
	int ret = 0;
	struct ifreq ifr = {};
	strcpy(ifr.ifr_name, "zvin");
	struct net_device *zvin = __dev_get_by_name(&init_net, "zvin");
	int err = dev_ifsioc(&init_net, &ifr, SIOCGIFVRFID);
	printk("net_devices: zvin vrf %d flags %#x\n", ifr.ifr_ifru.ifru_ivalue, zvin ? zvin->flags : 0);
	if (!zvin || err || ifr.ifr_ifru.ifru_ivalue != 8 || zvin->flags != 0x1086)
		ret = -EINVAL;
	struct net_device *dummy = __dev_get_by_name(&init_net, "dummy0");
	if (!dummy || dev_net(dummy) != &init_net || !(dummy->flags & IFF_NOARP))
		ret = -ENODEV;

	// The error modes: a dropped frame is a transmit error, a busy driver
	// keeps the frame and stops its queue; a mode it does not have is
	// refused.
	struct net_device *dev = ntest_dev;
	strcpy(ifr.ifr_name, dev->name);
	ifr.ifr_ifru.ifru_ivalue = 1;
	if (dev_ifsioc(&init_net, &ifr, SIOCDEVPRIVATE))
		ret = -EIO;
	struct skbuff *skb = alloc_skb(64, GFP_KERNEL);
	if (!skb) {
		rtnl_unlock();
		return -ENOMEM;
	}
	memset(skb_put(skb, 60), 0, 60);
	skb->dev = dev;
	if (dev->netdev_ops->ndo_start_xmit(skb, dev) != NETDEV_TX_OK || dev->stats.tx_errors != 1 ||
	    dev->stats.tx_packets != 0)
		ret = -EIO;
	ifr.ifr_ifru.ifru_ivalue = 2;
	dev_ifsioc(&init_net, &ifr, SIOCDEVPRIVATE);
	skb = alloc_skb(64, GFP_KERNEL);
	if (skb) {
		skb_put(skb, 60);
		if (dev->netdev_ops->ndo_start_xmit(skb, dev) != NETDEV_TX_BUSY || !netif_queue_stopped(dev))
			ret = -EIO;
		kfree_skb(skb);
	}
	ifr.ifr_ifru.ifru_ivalue = 3;
	if (dev_ifsioc(&init_net, &ifr, SIOCDEVPRIVATE) != -EINVAL)
		ret = -EIO;
	ifr.ifr_ifru.ifru_ivalue = 0;
	dev_ifsioc(&init_net, &ifr, SIOCDEVPRIVATE);
	printk("net_devices: %s tx_errors %u queue %s\n", dev->name, dev->stats.tx_errors,
	       netif_queue_stopped(dev) ? "stopped" : "running");
	dev->stats.tx_errors = dev->stats.tx_carrier_errors = 0;
	rtnl_unlock();
	return ret;
}
KTEST_LATE(net_devices);
