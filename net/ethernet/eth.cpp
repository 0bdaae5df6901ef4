// The Ethernet link layer: device defaults, classification of received
// frames, header building and caching for the neighbour layer, and the
// address helpers every Ethernet-like driver shares.
#include <orvane/etherdevice.h>
#include <orvane/byteorder.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/printk.h>
#include <orvane/vsprintf.h>
#include <orvane/abi/if.h>
#include <net/arp.h>
#include <net/neighbour.h>
#include <asm/page.h>

extern "C" {

// Builds, parses and caches the 14-byte Ethernet header and gives drivers their device defaults.
// ether_setup points a device at eth_header_ops, through which the header routines are reached.
// When sending, eth_header writes the header, and eth_rebuild_header deals with one whose
// destination was still unknown; eth_header_cache prepares a reusable copy. On receive,
// eth_type_trans strips the header and returns the protocol.
int eth_header(struct skbuff *skb, struct net_device *dev, unsigned short type, const void *daddr,
	       const void *saddr, unsigned int len)
{
	auto *eth = (struct ethhdr *)skb_push(skb, ETH_HLEN);

	// 802.3 frames carry their length where others carry the type.
	eth->h_proto = type != ETH_P_802_3 ? cpu_to_be16(type) : cpu_to_be16(len);
	memcpy(eth->h_source, saddr ? saddr : dev->dev_addr, ETH_ALEN);
	if (daddr) {
		memcpy(eth->h_dest, daddr, ETH_ALEN);
		return ETH_HLEN;
	}
	// Nothing to resolve on these: the frame never reaches a wire.
	if (dev->flags & (IFF_LOOPBACK | IFF_NOARP)) {
		memset(eth->h_dest, 0, ETH_ALEN);
		return ETH_HLEN;
	}
	// The negative length reports a header that is pushed but has no destination yet; h_dest holds
	// whatever was in the buffer.
	return -ETH_HLEN;
}

int eth_rebuild_header(struct skbuff *skb)
{
	auto *eth = (struct ethhdr *)skb->data;
	struct net_device *dev = skb->dev;

	// Only IPv4 can be resolved here: arp_find gets h_dest as the place for the answer, and its
	// result is returned. Other types leave h_dest as it is.
	if (eth->h_proto == cpu_to_be16(ETH_P_IP))
		return arp_find(eth->h_dest, skb);
	printk(KERN_DEBUG "%s: unable to resolve type %X addresses.\n", dev->name, (unsigned)be16_to_cpu(eth->h_proto));
	memcpy(eth->h_source, dev->dev_addr, ETH_ALEN);
	return 0;
}

__be16 eth_type_trans(struct skbuff *skb, struct net_device *dev)
{
	skb->dev = dev;
	// Marks the header's start before the pull moves data past it; eth_hdr relies on this mark.
	skb_reset_mac_header(skb);
	// A runt has no header to classify: it is given a type no handler
	// takes, so the receive dispatch frees it untouched.
	if (!pskb_may_pull(skb, ETH_HLEN)) {
		skb->pkt_type = PACKET_OTHERHOST;
		return 0;
	}
	__skb_pull(skb, ETH_HLEN);
	// Fetched only now, since pskb_may_pull can move the header to a new buffer.
	struct ethhdr *eth = eth_hdr(skb);

	if (is_multicast_ether_addr(eth->h_dest)) {
		if (!memcmp(eth->h_dest, dev->broadcast, ETH_ALEN))
			skb->pkt_type = PACKET_BROADCAST;
		else
			skb->pkt_type = PACKET_MULTICAST;
	} else if (compare_ether_addr(eth->h_dest, dev->dev_addr)) {
		// A unicast frame for this device takes no branch and keeps the pkt_type it came with.
		skb->pkt_type = PACKET_OTHERHOST;
	}

	// Values from 0x0600 up are types and smaller ones lengths: 0x0800 is returned as IPv4, while
	// 0x0040 means 64 bytes of payload.
	if (be16_to_cpu(eth->h_proto) >= ETH_P_802_3_MIN)
		return eth->h_proto;
	// A length field: raw 802.3 starts with the IPX checksum ff ff,
	// anything else is 802.2 LLC.
	if (skb_headlen(skb) >= 2 && skb->data[0] == 0xff && skb->data[1] == 0xff)
		return cpu_to_be16(ETH_P_802_3);
	return cpu_to_be16(ETH_P_802_2);
}

int eth_header_parse(const struct skbuff *skb, unsigned char *haddr)
{
	memcpy(haddr, eth_hdr(skb)->h_source, ETH_ALEN);
	return ETH_ALEN;
}

int eth_header_cache(const struct neighbour *neigh, struct link_header_cache *hh)
{
	__be16 type = hh->hh_type;
	struct net_device *dev = neigh->dev;

	// An 802.3 header holds each frame's own length, so one cached copy cannot serve them all.
	if (type == cpu_to_be16(ETH_P_802_3))
		return -1;
	// eth_header_cache_update computes this same offset; the two must stay in step.
	auto *eth = (struct ethhdr *)((u8 *)hh->hh_data + HH_DATA_OFF(sizeof(struct ethhdr)));
	eth->h_proto = type;
	memcpy(eth->h_source, dev->dev_addr, ETH_ALEN);
	memcpy(eth->h_dest, neigh->ha, ETH_ALEN);
	hh->hh_len = ETH_HLEN;
	return 0;
}

void eth_header_cache_update(struct link_header_cache *hh, const struct net_device *dev, const unsigned char *haddr)
{
	// h_dest is the first field, so this replaces the destination alone.
	memcpy((u8 *)hh->hh_data + HH_DATA_OFF(sizeof(struct ethhdr)), haddr, ETH_ALEN);
}

int eth_mac_addr(struct net_device *dev, void *p)
{
	auto *addr = (struct sockaddr *)p;

	if (netif_running(dev))
		return -EBUSY;
	// Refuses multicast and all-zero addresses.
	if (!is_valid_ether_addr((const u8 *)addr->sa_data))
		return -EADDRNOTAVAIL;
	memcpy(dev->dev_addr, addr->sa_data, ETH_ALEN);
	return 0;
}

int eth_change_mtu(struct net_device *dev, int new_mtu)
{
	// 68 is the smallest MTU IPv4 allows; both limits are themselves accepted.
	if (new_mtu < 68 || new_mtu > ETH_DATA_LEN)
		return -EINVAL;
	dev->mtu = new_mtu;
	return 0;
}

int eth_validate_addr(struct net_device *dev)
{
	return is_valid_ether_addr(dev->dev_addr) ? 0 : -EADDRNOTAVAIL;
}

constinit const struct link_header_methods eth_header_ops = {
	.create = eth_header,
	.parse = eth_header_parse,
	.rebuild = eth_rebuild_header,
	.cache = eth_header_cache,
	.cache_update = eth_header_cache_update,
};

// Leaves dev_addr to the driver; eth_validate_addr fails while it is all zero.
void ether_setup(struct net_device *dev)
{
	dev->header_ops = &eth_header_ops;
	dev->type = ARPHRD_ETHER;
	dev->hard_header_len = ETH_HLEN;
	dev->mtu = ETH_DATA_LEN;
	dev->addr_len = ETH_ALEN;
	dev->tx_queue_len = 1000;
	dev->flags = IFF_BROADCAST | IFF_MULTICAST;
	memset(dev->broadcast, 0xff, ETH_ALEN);
}

struct net_device *alloc_etherdev_mq(int sizeof_priv, unsigned int queue_count)
{
	return alloc_netdev_mq(sizeof_priv, "eth%d", ether_setup, queue_count);
}

ssize_t sysfs_format_mac(char *buf, const unsigned char *addr, int len)
{
	int l = 0;

	// scnprintf returns what it really wrote, so l stays below PAGE_SIZE; buf must hold a full
	// page. Bytes 00 1a give "00:1a" and a newline, returning 6.
	for (int i = 0; i < len; i++)
		l += scnprintf(buf + l, PAGE_SIZE - l, i ? ":%02x" : "%02x", addr[i]);
	l += scnprintf(buf + l, PAGE_SIZE - l, "\n");
	return l;
}

EXPORT_SYMBOL(eth_header);
EXPORT_SYMBOL(eth_rebuild_header);
EXPORT_SYMBOL(eth_type_trans);
EXPORT_SYMBOL(eth_header_parse);
EXPORT_SYMBOL(eth_header_cache);
EXPORT_SYMBOL(eth_header_cache_update);
EXPORT_SYMBOL(eth_mac_addr);
EXPORT_SYMBOL(eth_change_mtu);
EXPORT_SYMBOL(eth_validate_addr);
EXPORT_SYMBOL(ether_setup);
EXPORT_SYMBOL(alloc_etherdev_mq);
EXPORT_SYMBOL(sysfs_format_mac);
}
