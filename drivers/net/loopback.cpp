// The loopback device: one per namespace, created as the namespace is set
// up. What it sends comes straight back through the receive road.
#include <orvane/netdevice.h>
#include <orvane/etherdevice.h>
#include <orvane/ethtool.h>
#include <orvane/skbuff.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/printk.h>
#include <orvane/kernel.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/rtnetlink.h>
#include <net/net_namespace.h>

namespace {

// Gives a network namespace its loopback interface and turns each transmitted packet into a
// received one. The namespace hook picks a name, then allocates and registers the device under the
// RTNL lock; registration calls the init method, which hangs these counters on ml_priv. Transmit
// updates them by the outcome of queueing for receive, and the statistics method copies them out.
// The destructor frees them together with the device.
struct loopback_counters {
	u32 packets;
	u32 bytes;
	u32 drops;
};

struct loopback_counters *lb_counters(const struct net_device *dev)
{
	return (struct loopback_counters *)dev->ml_priv;
}

netdev_tx_t loopback_xmit(struct skbuff *skb, struct net_device *dev)
{
	struct loopback_counters *lb = lb_counters(dev);
	// The packet leaves its sending socket here, before the receive side takes it over.
	skb_orphan(skb);
	skb->protocol = eth_type_trans(skb, dev);
	// Read after eth_type_trans() has pulled the 14-byte Ethernet header, so the byte count
	// excludes it, and before netif_rx_ni(), after which the packet may already be gone.
	u32 len = skb->len;
	if (netif_rx_ni(skb) == NET_RX_SUCCESS) {
		lb->packets++;
		lb->bytes += len;
	} else {
		// A drop still ends in NETDEV_TX_OK, because the packet has been consumed; a busy result
		// would make the core send it again.
		lb->drops++;
	}
	return NETDEV_TX_OK;
}

struct net_device_stats *loopback_get_stats(struct net_device *dev)
{
	const struct loopback_counters *lb = lb_counters(dev);
	struct net_device_stats *stats = &dev->stats;
	// A delivered packet was both sent and received, so one counter serves both directions.
	stats->rx_packets = stats->tx_packets = lb->packets;
	stats->rx_bytes = stats->tx_bytes = lb->bytes;
	stats->rx_errors = stats->rx_dropped = lb->drops;
	return stats;
}

int loopback_dev_init(struct net_device *dev)
{
	auto *lb = (struct loopback_counters *)kzalloc(sizeof(struct loopback_counters), GFP_KERNEL);
	if (!lb)
		return -ENOMEM;
	dev->ml_priv = lb;
	return 0;
}

// The counters go first, since free_netdev() releases the structure that points to them. It also
// serves a failed registration, where ml_priv may be null, which kfree() accepts.
void loopback_dev_free(struct net_device *dev)
{
	kfree(dev->ml_priv);
	dev->ml_priv = nullptr;
	free_netdev(dev);
}

u32 always_on(struct net_device *) { return 1; }

constinit const struct ethtool_methods loopback_ethtool_ops = {
	.get_link = always_on,
	.get_rx_csum = always_on,
	.get_tx_csum = always_on,
	.get_sg = always_on,
	.set_tso = ethtool_op_set_tso,
};

constinit const struct netdev_methods loopback_ops = {
	.ndo_init = loopback_dev_init,
	.ndo_start_xmit = loopback_xmit,
	.ndo_get_stats = loopback_get_stats,
};

void loopback_setup(struct net_device *dev)
{
	dev->mtu = 16436;
	dev->hard_header_len = ETH_HLEN;
	dev->addr_len = ETH_ALEN;
	dev->tx_queue_len = 0;
	dev->type = ARPHRD_LOOPBACK;
	dev->flags = IFF_LOOPBACK;
	// The route stays attached to the packet through transmit, because the receive side uses it
	// again.
	dev->priv_flags &= ~IFF_XMIT_DST_RELEASE;
	dev->features = NETIF_F_SG | NETIF_F_FRAGLIST | NETIF_F_TSO | NETIF_F_NO_CSUM | NETIF_F_HIGHDMA |
			NETIF_F_LLTX | NETIF_F_NETNS_LOCAL;
	dev->ethtool_ops = &loopback_ethtool_ops;
	dev->header_ops = &eth_header_ops;
	dev->netdev_ops = &loopback_ops;
	dev->destructor = loopback_dev_free;
}
static_assert((NETIF_F_SG | NETIF_F_FRAGLIST | NETIF_F_TSO | NETIF_F_NO_CSUM | NETIF_F_HIGHDMA | NETIF_F_LLTX |
	       NETIF_F_NETNS_LOCAL) == 0x13065);

// Numbers given to loopback names that collide; the first is 21.
int loopback_collisions = 20;

} // namespace

extern "C" {

// The name comes from the VRF id the namespace has now; names are shared
// by the VRF namespaces, so a taken one gets a counter suffix.
int loopback_net_setup(struct net_namespace *net)
{
	char name[8];
	if (net->vrfid == NET_VRF_INIT || net->vrfid == NET_VRF_NONE)
		strlcpy(name, "lo", sizeof(name));
	else {
		// "lo<id>", cut to fit as the formatter would.
		char digits[2 + 10 + 1] = {'l', 'o'};
		*put_decimal(digits + 2, net->vrfid) = '\0';
		strlcpy(name, digits, sizeof(name));
	}

	int err = 0;
	struct net_device *dev = nullptr;
	// Held from the name lookup through registration, so no one can take the name in between; it
	// also covers the collision counter.
	rtnl_lock();
	if (__dev_get_by_name(net, name)) {
		int n = ++loopback_collisions;
		// VRF 5 gives "lo5_21", which fits. VRF 123 gives "lo123_21", 8 characters with no room
		// for the terminator, so setup fails with -EEXIST.
		if (snprintf(name, sizeof(name), "lo%u_%d", (unsigned)net->vrfid, n) >= (int)sizeof(name))
			err = -EEXIST;
	}
	if (!err) {
		dev = alloc_netdev(0, name, loopback_setup);
		if (!dev)
			err = -ENOMEM;
	}
	if (!err) {
		dev_net_set(dev, net);
		err = register_netdevice(dev);
		if (err)
			loopback_dev_free(dev); // the counters too
		else
			net->loopback_dev = dev;
	}
	rtnl_unlock();
	if (!err)
		return 0;
	// The initial namespace cannot run without its loopback device; for another namespace the
	// error just goes back to the caller.
	if (net_eq(net, &init_net))
		panic("loopback: Failed to register netdevice: %d\n", err);
	return err;
}

constinit struct pernet_methods loopback_net_ops = {
	.list = {},
	.init = loopback_net_setup,
	.exit = nullptr,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};
}
