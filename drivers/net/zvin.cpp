// The router's virtual Ethernet device "zvin" in the namespace of VRF 8:
// every frame sent on it goes to the dual-stack diverter, and the router's
// modules feed IPv4 packets back in through its re-inject slot.
#include <orvane/netdevice.h>
#include <orvane/etherdevice.h>
#include <orvane/hardirq.h>
#include <orvane/jiffies.h>
#include <orvane/string.h>
#include <orvane/byteorder.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <net/net_namespace.h>
#include <net/dualstack.h>
#include "net_drivers.h"

namespace {

// The registered device, or none.
struct net_device *zvin_dev;

// The protocol number the diverter is offered frames of zvin with.
constexpr u32 ZVIN_DIVERT_PROTO = 17;
// The private flag zvin carries beside the core's.
constexpr u16 ZVIN_PRIV_FLAG = 0x0008;

constinit const struct link_header_methods zvin_header_ops = {
	.create = eth_header,
	.parse = eth_header_parse,
	.rebuild = nullptr,
	.cache = nullptr,
	.cache_update = nullptr,
};

constinit const struct netdev_methods zvin_ops = {
	.ndo_start_xmit = zvin_xmit,
	.ndo_reinject = zvin_reinject,
};

void zvin_setup(struct net_device *dev)
{
	dev->hard_header_len = ETH_HLEN;
	dev->mtu = 1500;
	dev->addr_len = ETH_ALEN;
	dev->tx_queue_len = 0;
	dev->type = ARPHRD_ETHER;
	dev->header_ops = &zvin_header_ops;
	memset(dev->broadcast, 0xff, ETH_ALEN);
	memset(dev->dev_addr, 0, ETH_ALEN);
	dev->flags = IFF_BROADCAST | IFF_DEBUG | IFF_NOARP | IFF_MULTICAST;
	dev->priv_flags |= ZVIN_PRIV_FLAG;
	dev->netdev_ops = &zvin_ops;
}
static_assert((IFF_BROADCAST | IFF_DEBUG | IFF_NOARP | IFF_MULTICAST) == 0x1086);

} // namespace

extern "C" {

netdev_tx_t zvin_xmit(struct skbuff *skb, struct net_device *dev)
{
	skb_orphan(skb);
	skb->protocol = eth_type_trans(skb, dev);
	skb->dev = dev;
	dev->last_rx = jiffies;
	if (inet_dualstack_handler(ZVIN_DIVERT_PROTO, skb)) {
		dev->stats.tx_errors++;
	} else {
		dev->stats.tx_packets++;
		dev->stats.tx_bytes += skb->len;
	}
	// A diverter that keeps the frame holds its own reference.
	kfree_skb(skb);
	return NETDEV_TX_OK;
}
EXPORT_SYMBOL(zvin_xmit);

int zvin_reinject(struct skbuff *skb, struct net_device *dev)
{
	auto *eth = (struct ethhdr *)skb_mac_header(skb);
	memset(eth->h_dest, 0, ETH_ALEN);
	memset(eth->h_source, 0, ETH_ALEN);
	eth->h_proto = cpu_to_be16(ETH_P_IP);
	skb->protocol = cpu_to_be16(ETH_P_IP);
	skb->pkt_type = PACKET_HOST;
	dev->last_rx = jiffies;
	dev->stats.rx_packets++;
	dev->stats.rx_bytes += skb->len;
	local_bh_disable();
	netif_rx(skb);
	local_bh_enable();
	return 0;
}
EXPORT_SYMBOL(zvin_reinject);

int zvin_init_module(void)
{
	struct net_device *dev = alloc_netdev(0, "zvin", zvin_setup);
	if (!dev)
		return -ENOMEM;
	// The device lives in VRF 8 when that namespace exists; it keeps the
	// reference for as long as it lives there.
	struct net_namespace *vrf8 = get_net_ns_by_vrfid(8);
	if (vrf8)
		dev_net_set(dev, vrf8);
	int err = register_netdev(dev);
	if (err) {
		free_netdev(dev);
		if (vrf8)
			put_net(vrf8);
		zvin_dev = nullptr;
		return err;
	}
	zvin_dev = dev;
	return 0;
}
}
