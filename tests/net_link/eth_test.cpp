// The Ethernet link layer: classification of received frames, header
// building and caching, MTU and address checks.
#include "fixture.h"
#include "fake_pages.h"
#include <orvane/byteorder.h>
#include <orvane/abi/if.h>
#include <net/neighbour.h>

namespace {

// The packet caches of the whole program (the diverter's tests use them too).
const int caches_ready = (fake_pages_setup(), skb_init(), 0);

const unsigned char host_mac[ETH_ALEN] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

// One received frame and the expected result. type and protocol are in host byte order; the two
// payload bytes matter where type is really a length.
struct frame_case {
	unsigned char dest[ETH_ALEN];
	u16 type;
	unsigned char payload0, payload1;
	int pkt_type;
	u16 protocol;
};

TEST_F(NetLink, EthTypeTransClassifiesFrames)
{
	struct net_device *dev = make_netdev("eth0", host_mac);
	// The third address differs from the device's in its last byte alone, which makes the frame
	// another host's. 0x0600 is the smallest value read as a type; 0x05dc is 1500, the largest
	// 802.3 length.
	const frame_case cases[] = {
		{{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 0x0800, 0, 0, PACKET_BROADCAST, 0x0800},
		{{0x01, 0x00, 0x5e, 0x00, 0x00, 0x01}, 0x0800, 0, 0, PACKET_MULTICAST, 0x0800},
		{{0x00, 0x11, 0x22, 0x33, 0x44, 0x56}, 0x0806, 0, 0, PACKET_OTHERHOST, 0x0806},
		{{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, 0x0600, 0, 0, PACKET_HOST, 0x0600},
		// 802.3 lengths: raw 802.3 behind ff ff, else LLC.
		{{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, 0x05dc, 0xff, 0xff, PACKET_HOST, ETH_P_802_3},
		{{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, 0x05dc, 0xaa, 0xaa, PACKET_HOST, ETH_P_802_2},
	};
	for (const frame_case &c : cases) {
		struct skbuff *skb = alloc_skb(128, GFP_KERNEL);
		// 14 bytes of header and 46 of payload, 60 in all, the shortest Ethernet frame without its
		// checksum.
		auto *eth = (struct ethhdr *)skb_put(skb, ETH_HLEN + 46);
		std::memset(eth, 0, ETH_HLEN + 46);
		std::memcpy(eth->h_dest, c.dest, ETH_ALEN);
		std::memcpy(eth->h_source, host_mac, ETH_ALEN);
		eth->h_proto = cpu_to_be16(c.type);
		((unsigned char *)eth)[ETH_HLEN] = c.payload0;
		((unsigned char *)eth)[ETH_HLEN + 1] = c.payload1;

		// Pulls the header off the data, so the length falls from 60 to 46, while the mac header
		// still points to where the frame began.
		__be16 proto = eth_type_trans(skb, dev);
		EXPECT_EQ(be16_to_cpu(proto), c.protocol) << "type " << c.type;
		EXPECT_EQ(skb->pkt_type, c.pkt_type) << "type " << c.type;
		EXPECT_EQ(skb->dev, dev);
		EXPECT_EQ(skb->len, 46u);
		EXPECT_EQ(skb_mac_header(skb), (unsigned char *)eth);
		kfree_skb(skb);
	}
	free_netdev_test(dev);
}

TEST_F(NetLink, EthTypeTransLeavesARuntUnclaimed)
{
	struct net_device *dev = make_netdev("eth0", host_mac);
	struct skbuff *skb = alloc_skb(64, GFP_KERNEL);
	unsigned char *p = skb_put(skb, ETH_HLEN - 1);
	// If the 13 bytes were read as a header, the ff destination would make this a broadcast.
	// PACKET_OTHERHOST, protocol 0 and the untouched data pointer show that nothing was read or
	// pulled.
	std::memset(p, 0xff, ETH_HLEN - 1);

	EXPECT_EQ(eth_type_trans(skb, dev), 0);
	EXPECT_EQ(skb->pkt_type, PACKET_OTHERHOST);
	EXPECT_EQ(skb->len, (unsigned)ETH_HLEN - 1);
	EXPECT_EQ(skb->data, p);
	kfree_skb(skb);
	free_netdev_test(dev);
}

TEST_F(NetLink, EthHeaderBuildsParsesAndCaches)
{
	struct net_device *dev = make_netdev("eth0", host_mac);
	const unsigned char peer[ETH_ALEN] = {0x02, 0, 0, 0, 0, 9};

	struct skbuff *skb = alloc_skb(128, GFP_KERNEL);
	// Three headers of 14 bytes need 42 of the 64 reserved.
	skb_reserve(skb, 64); // room for the three headers pushed below
	// No source is given, so the device's own address is filled in. For an IP frame the field
	// after the addresses holds the type and the length 40 is not stored.
	EXPECT_EQ(dev->header_ops->create(skb, dev, ETH_P_IP, peer, nullptr, 40), ETH_HLEN);
	auto *eth = (struct ethhdr *)skb->data;
	EXPECT_EQ(0, std::memcmp(eth->h_dest, peer, ETH_ALEN));
	EXPECT_EQ(0, std::memcmp(eth->h_source, host_mac, ETH_ALEN));
	EXPECT_EQ(eth->h_proto, cpu_to_be16(ETH_P_IP));
	// eth_header_parse reads the source through the mac header, which has to be set to the new
	// header first.
	skb_reset_mac_header(skb);
	unsigned char src[ETH_ALEN];
	EXPECT_EQ(eth_header_parse(skb, src), ETH_ALEN);
	EXPECT_EQ(0, std::memcmp(src, host_mac, ETH_ALEN));

	// 802.3 stores the length; an unknown destination asks for a rebuild.
	EXPECT_EQ(eth_header(skb, dev, ETH_P_802_3, nullptr, peer, 60), -ETH_HLEN);
	// Each build pushes another header in front and moves skb->data, so the pointer must be
	// fetched again.
	eth = (struct ethhdr *)skb->data;
	EXPECT_EQ(be16_to_cpu(eth->h_proto), 60);
	// A source given by the caller wins over the device's address.
	EXPECT_EQ(0, std::memcmp(eth->h_source, peer, ETH_ALEN));

	// Nothing to resolve on a device without ARP.
	dev->flags |= IFF_NOARP;
	// Again no destination, but the result is positive this time: the address is filled with zeros
	// and no rebuild is asked for.
	EXPECT_EQ(eth_header(skb, dev, ETH_P_IP, nullptr, nullptr, 0), ETH_HLEN);
	eth = (struct ethhdr *)skb->data;
	EXPECT_TRUE(is_zero_ether_addr(eth->h_dest));
	kfree_skb(skb);

	struct neighbour n = {};
	n.dev = dev;
	std::memcpy(n.ha, peer, ETH_ALEN);
	struct link_header_cache hh = {};
	// An 802.3 header holds the length of its own packet, so it cannot be kept for reuse and the
	// cache refuses it.
	hh.hh_type = cpu_to_be16(ETH_P_802_3);
	EXPECT_EQ(eth_header_cache(&n, &hh), -1);
	hh.hh_type = cpu_to_be16(ETH_P_IP);
	EXPECT_EQ(eth_header_cache(&n, &hh), 0);
	// hh_len counts the 14 header bytes and not the 2 bytes of padding in front of them.
	EXPECT_EQ(hh.hh_len, ETH_HLEN);
	// The header ends on the 16-byte boundary of the data area.
	auto *cached = (struct ethhdr *)((unsigned char *)hh.hh_data + 2);
	EXPECT_EQ(0, std::memcmp(cached->h_dest, peer, ETH_ALEN));
	EXPECT_EQ(0, std::memcmp(cached->h_source, host_mac, ETH_ALEN));
	EXPECT_EQ(cached->h_proto, cpu_to_be16(ETH_P_IP));
	const unsigned char moved[ETH_ALEN] = {0x02, 1, 1, 1, 1, 1};
	// Replaces the destination in place; cached points into hh and sees the new address without
	// another build.
	eth_header_cache_update(&hh, dev, moved);
	EXPECT_EQ(0, std::memcmp(cached->h_dest, moved, ETH_ALEN));
	free_netdev_test(dev);
}

TEST_F(NetLink, EthMtuAndAddressChecks)
{
	struct net_device *dev = make_netdev("eth0", host_mac);
	// One below the lowest value allowed, one above the highest, and a negative one; 68 itself is
	// accepted below.
	for (int mtu : {67, 1501, -1})
		EXPECT_EQ(eth_change_mtu(dev, mtu), -EINVAL) << mtu;
	EXPECT_EQ(dev->mtu, 1500u);
	EXPECT_EQ(eth_change_mtu(dev, 68), 0);
	EXPECT_EQ(dev->mtu, 68u);

	struct sockaddr sa = {};
	sa.sa_family = ARPHRD_ETHER;
	EXPECT_EQ(eth_mac_addr(dev, &sa), -EADDRNOTAVAIL); // all zero
	sa.sa_data[0] = 0x01;
	EXPECT_EQ(eth_mac_addr(dev, &sa), -EADDRNOTAVAIL); // multicast
	// Neither refusal may have touched the device's address.
	EXPECT_EQ(0, std::memcmp(dev->dev_addr, host_mac, ETH_ALEN));
	sa.sa_data[0] = 0x02;
	// The address is valid by now, so -EBUSY comes from the running state alone. The bit is set by
	// hand, without opening the device, and must be cleared for the next call to succeed.
	set_bit(__LINK_STATE_START, &dev->state);
	EXPECT_EQ(eth_mac_addr(dev, &sa), -EBUSY);
	clear_bit(__LINK_STATE_START, &dev->state);
	EXPECT_EQ(eth_mac_addr(dev, &sa), 0);
	EXPECT_EQ(dev->dev_addr[0], 0x02);
	EXPECT_EQ(eth_validate_addr(dev), 0);
	std::memset(dev->dev_addr, 0, ETH_ALEN);
	EXPECT_EQ(eth_validate_addr(dev), -EADDRNOTAVAIL);

	char buf[64];
	// Six pairs of digits, five colons and the newline: 12 + 5 + 1 = 18. The terminator is not
	// counted.
	EXPECT_EQ(sysfs_format_mac(buf, host_mac, ETH_ALEN), 18);
	EXPECT_STREQ(buf, "00:11:22:33:44:55\n");
	free_netdev_test(dev);
}

TEST_F(NetLink, EtherSetupDefaults)
{
	// make_netdev passes ether_setup to the allocation and sets none of the fields checked here,
	// so their values come from that set-up.
	struct net_device *dev = make_netdev("eth0", host_mac);
	EXPECT_EQ(dev->type, ARPHRD_ETHER);
	EXPECT_EQ(dev->hard_header_len, ETH_HLEN);
	EXPECT_EQ(dev->addr_len, ETH_ALEN);
	EXPECT_EQ(dev->tx_queue_len, 1000u);
	EXPECT_EQ(dev->flags, 0x1002u);
	EXPECT_TRUE(is_broadcast_ether_addr(dev->broadcast));
	EXPECT_EQ(dev->header_ops, &eth_header_ops);
	free_netdev_test(dev);
}

} // namespace
