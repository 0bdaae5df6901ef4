// What the transmit road does for a device that cannot take a packet as
// it is: software segmentation through the protocol's hook, the segment
// limit that switches the device's offload off, and the software checksum.
#include "roads_fixture.h"
#include <orvane/err.h>

using namespace roads;

namespace {

std::vector<skbuff *> got;
int driver_busy_after = -1;
netdev_tx_t keep_xmit(skbuff *skb, net_device *)
{
	if (driver_busy_after == 0)
		return NETDEV_TX_BUSY;
	if (driver_busy_after > 0)
		driver_busy_after--;
	got.push_back(skb);
	return NETDEV_TX_OK;
}
const netdev_methods keep_ops = {.ndo_start_xmit = keep_xmit};

// The protocol's segmentation hook: cuts the payload after the network
// header into gso_size pieces.
int segment_calls;
int segment_error;
skbuff *cut(skbuff *skb, int)
{
	segment_calls++;
	if (segment_error)
		return (skbuff *)ERR_PTR(segment_error);
	unsigned mss = skb_shinfo(skb)->gso_size;
	skbuff *head = nullptr, **tail = &head;
	for (unsigned off = 0; off < skb->len; off += mss) {
		unsigned n = skb->len - off < mss ? skb->len - off : mss;
		skbuff *seg = alloc_skb(n + 14, GFP_KERNEL);
		skb_put(seg, n + 14);
		seg->dev = skb->dev;
		*tail = seg;
		tail = &seg->next;
	}
	return head;
}

struct offload : roads_test {
	net_device *dev = nullptr;
	packet_handler ip{};
	void SetUp() override
	{
		roads_test::SetUp();
		got.clear();
		segment_calls = segment_error = 0;
		driver_busy_after = -1;
		dev = make_dev("gso0", &keep_ops);
		netdev_qdiscs_activate(dev);
		ip.type = cpu_to_be16(ETH_P_IP);
		ip.gso_segment = cut;
		dev_add_pack(&ip);
	}
	void TearDown() override
	{
		__dev_remove_pack(&ip);
		for (skbuff *s : got)
			kfree_skb(s);
		net_tx_action(nullptr);
		netdev_qdiscs_deactivate(dev);
		free_dev(dev);
	}
	// A TCP-sized packet: 14 + 20 bytes of headers, then 300 of payload.
	skbuff *large(u16 segs = 3)
	{
		skbuff *skb = tx_frame(dev, 0, 334);
		skb_shinfo(skb)->gso_size = 100;
		skb_shinfo(skb)->gso_type = SKB_GSO_TCPV4;
		skb_shinfo(skb)->gso_segs = segs;
		skb->ip_summed = CHECKSUM_PARTIAL;
		skb->csum_start = (u16)(skb_headroom(skb) + 34);
		skb->csum_offset = 16;
		return skb;
	}
};

TEST_F(offload, device_without_the_gso_type_gets_segments)
{
	skbuff *skb = large();
	EXPECT_EQ(dev_queue_xmit(skb), NET_XMIT_SUCCESS);
	EXPECT_EQ(segment_calls, 1);
	ASSERT_EQ(got.size(), 4u) << "320 bytes after the link header in pieces of 100";
	EXPECT_EQ(got[0]->len, 114u);
	EXPECT_EQ(got[3]->len, 34u);
	EXPECT_EQ(freed, 1) << "the header packet is freed, with its own destructor";
}

TEST_F(offload, device_with_the_gso_type_and_checksum_takes_it_whole)
{
	dev->features |= NETIF_F_TSO | NETIF_F_IP_CSUM | NETIF_F_SG;
	skbuff *skb = large();
	EXPECT_EQ(dev_queue_xmit(skb), NET_XMIT_SUCCESS);
	EXPECT_EQ(segment_calls, 0);
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0], skb);
}

// A driver that lowered its segment limit to 16 loses its offload types
// at the first packet over it, for good.
TEST_F(offload, segment_limit_turns_offload_off)
{
	dev->features |= NETIF_F_TSO | NETIF_F_IP_CSUM | NETIF_F_SG;
	dev->gso_max_segs = 16;
	dev_queue_xmit(large(16));
	EXPECT_EQ(segment_calls, 0);
	dev_queue_xmit(large(17));
	EXPECT_EQ(segment_calls, 1);
	EXPECT_EQ(dev->features & NETIF_F_GSO_MASK, 0u);
	EXPECT_TRUE(dev->features & NETIF_F_SG);
	dev_queue_xmit(large(3));
	EXPECT_EQ(segment_calls, 2);
	EXPECT_EQ(got.size(), 1u + 4u + 4u);
}

TEST_F(offload, segmentation_error_frees_the_packet)
{
	segment_error = -EINVAL;
	EXPECT_EQ(dev_queue_xmit(large()), NET_XMIT_SUCCESS);
	EXPECT_TRUE(got.empty());
	EXPECT_EQ(freed, 1);
}

// The driver refuses the third segment: the rest stays with the
// discipline and goes out first when the queue runs again.
TEST_F(offload, busy_driver_keeps_the_remaining_segments)
{
	driver_busy_after = 2;
	skbuff *skb = large();
	dev_queue_xmit(skb);
	EXPECT_EQ(got.size(), 2u);
	qdisc *q = dev->_tx[0].qdisc;
	EXPECT_EQ(q->gso_skb, skb);
	EXPECT_EQ(freed, 0);
	driver_busy_after = -1;
	net_tx_action(nullptr);
	EXPECT_EQ(got.size(), 4u);
	EXPECT_EQ(q->gso_skb, nullptr);
	EXPECT_EQ(freed, 1);
}

// Ones'-complement sum of 16-bit words in memory order, the oracle.
u16 folded_sum(const unsigned char *p, unsigned len)
{
	u32 sum = 0;
	for (unsigned i = 0; i + 1 < len; i += 2)
		sum += (u32)p[i] | (u32)p[i + 1] << 8;
	if (len & 1)
		sum += p[len - 1];
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	return (u16)~sum;
}

TEST_F(offload, checksum_finished_in_software_when_the_device_cannot)
{
	struct csum_case {
		u32 features;
		__be16 proto;
		bool software;
	};
	const csum_case cases[] = {
		{0, cpu_to_be16(ETH_P_IP), true},
		{NETIF_F_IP_CSUM, cpu_to_be16(ETH_P_IP), false},
		{NETIF_F_IP_CSUM, cpu_to_be16(ETH_P_IPV6), true},
		{NETIF_F_IPV6_CSUM, cpu_to_be16(ETH_P_IPV6), false},
		{NETIF_F_HW_CSUM, cpu_to_be16(ETH_P_IPV6), false},
		{NETIF_F_NO_CSUM, cpu_to_be16(0x1234), false},
		{NETIF_F_FCOE_CRC, cpu_to_be16(ETH_P_FCOE), false},
		{NETIF_F_IP_CSUM, cpu_to_be16(0x1234), true},
	};
	for (const auto &c : cases) {
		dev->features = c.features;
		skbuff *skb = tx_frame(dev, 0, 101);
		for (unsigned i = 0; i < skb->len; i++)
			skb->data[i] = (unsigned char)(i * 7 + 3);
		skb->protocol = c.proto;
		skb->ip_summed = CHECKSUM_PARTIAL;
		skb->csum_start = (u16)(skb_headroom(skb) + 34);
		skb->csum_offset = 6;
		unsigned char before[101];
		memcpy(before, skb->data, 101);
		// The sum covers the field itself, zero as the protocol leaves it.
		skb->data[40] = skb->data[41] = 0;
		before[40] = before[41] = 0;
		got.clear();
		ASSERT_EQ(dev_queue_xmit(skb), NET_XMIT_SUCCESS);
		ASSERT_EQ(got.size(), 1u);
		EXPECT_EQ(skb->transport_header, skb->data + 34);
		if (c.software) {
			EXPECT_EQ(skb->ip_summed, CHECKSUM_NONE) << c.features;
			u16 want = folded_sum(before + 34, 101 - 34);
			u16 have;
			memcpy(&have, skb->data + 40, 2);
			EXPECT_EQ(have, want) << c.features;
		} else {
			EXPECT_EQ(skb->ip_summed, CHECKSUM_PARTIAL) << c.features;
		}
		kfree_skb(skb);
	}
	got.clear();
}

}
