// The dual-stack diverter: registration order, deregistration, offers
// tagged with the namespace's VRF id, and the 802.2 handler.
#include "fixture.h"
#include <net/dualstack.h>
#include <orvane/byteorder.h>

namespace {
// The 802.2 handlers on the receive road's own list.
struct packet_handler *llc_handler(int *count)
{
	struct packet_handler *pt, *found = nullptr;
	*count = 0;
	// The lists are hashed by the low four bits of the type, so 0x0004 lands in list 4 together
	// with types such as 0x0014. That is why each entry's type is compared as well.
	list_for_each_entry (pt, &ptype_base[ETH_P_802_2 & 15], list) {
		if (pt->type == cpu_to_be16(ETH_P_802_2)) {
			found = pt;
			++*count;
		}
	}
	return found;
}
int llc_handlers()
{
	int n;
	llc_handler(&n);
	return n;
}
} // namespace

namespace {

const unsigned char mac[ETH_ALEN] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

// What a diverter saw last and what it is to answer: 0 takes the packet and ends the round, 1 lets
// the next diverter have it. The default is to decline.
struct seen {
	int calls = 0;
	u32 protocol = 0;
	u8 vrfid = 0;
	int answer = 1;
};
seen first_seen, second_seen;

int divert_first(u32 protocol, struct skbuff *skb)
{
	first_seen.calls++;
	first_seen.protocol = protocol;
	first_seen.vrfid = skb->vrfid;
	return first_seen.answer;
}
int divert_second(u32 protocol, struct skbuff *skb)
{
	second_seen.calls++;
	second_seen.protocol = protocol;
	second_seen.vrfid = skb->vrfid;
	return second_seen.answer;
}

class Diverter : public NetLink {
protected:
	struct dualstack_diverter first = {divert_first, nullptr};
	struct dualstack_diverter second = {divert_second, nullptr};
	struct net_namespace vrf8 = {};
	struct net_device *dev = nullptr;
	void SetUp() override
	{
		NetLink::SetUp();
		// A fresh record also sets answer back to 1, so a diverter told to take packets in one
		// test does not do so in the next.
		first_seen = seen();
		second_seen = seen();
		vrf8.vrfid = 8;
		dev = make_netdev("eth0", mac);
	}
	void TearDown() override
	{
		// Done whatever the test left registered; a diverter already gone just gives -ENOENT. Both
		// are members of the fixture, so an entry left on the list would point into a destroyed
		// object.
		deregister_dualstack_diverter(&first);
		deregister_dualstack_diverter(&second);
		// The 802.2 handler goes away with the last diverter.
		EXPECT_EQ(llc_handlers(), 0);
		free_netdev_test(dev);
		NetLink::TearDown();
	}
	// The buffer is requested with 64 bytes, so len must not exceed that. The device is set
	// because the offers take their VRF id from its namespace.
	struct skbuff *packet(const void *data, unsigned len)
	{
		struct skbuff *skb = alloc_skb(64, GFP_KERNEL);
		std::memcpy(skb_put(skb, len), data, len);
		skb->dev = dev;
		return skb;
	}
};

TEST_F(Diverter, OffersGoNewestFirstUntilOneTakes)
{
	const unsigned char payload[4] = {1, 2, 3, 4};
	struct skbuff *skb = packet(payload, sizeof(payload));
	// With no diverter registered the answer is 1, the same as when all decline.
	EXPECT_EQ(inet_dualstack_handler(6, skb), 1);

	EXPECT_EQ(register_dualstack_diverter(&first), 0);
	EXPECT_EQ(llc_handlers(), 1);
	EXPECT_EQ(register_dualstack_diverter(&second), 0);
	EXPECT_EQ(llc_handlers(), 1); // one 802.2 handler for all
	EXPECT_EQ(register_dualstack_diverter(&second), -EEXIST);

	second_seen.answer = 0;
	// The id 8 of this namespace must be in skb->vrfid by the time the diverter runs, since
	// divert_second copies it from there.
	dev->nd_net = &vrf8;
	// second was registered last and is asked first. Its 0 ends the round, so first is not called.
	EXPECT_EQ(inet_dualstack_handler(17, skb), 0);
	EXPECT_EQ(second_seen.calls, 1);
	EXPECT_EQ(second_seen.protocol, 17u);
	EXPECT_EQ(second_seen.vrfid, 8);
	EXPECT_EQ(first_seen.calls, 0);

	second_seen.answer = 1;
	// Now second declines and the offer moves on: second has 1 + 1 = 2 calls, first has its first
	// one.
	EXPECT_EQ(inet_dualstack_handler(1, skb), 1);
	EXPECT_EQ(first_seen.calls, 1);
	EXPECT_EQ(second_seen.calls, 2);
	EXPECT_EQ(atomic_read(&skb->users), 1); // the caller's reference stays

	// Without a device there is no namespace to take an id from. The packet is offered to nobody,
	// so first stays at one call.
	skb->dev = nullptr;
	EXPECT_EQ(inet_dualstack_handler(1, skb), 1);
	EXPECT_EQ(first_seen.calls, 1);
	kfree_skb(skb);
}

TEST_F(Diverter, DeregistrationTwiceChangesNothing)
{
	register_dualstack_diverter(&first);
	register_dualstack_diverter(&second);
	EXPECT_EQ(deregister_dualstack_diverter(&second), 0);
	EXPECT_EQ(deregister_dualstack_diverter(&second), -ENOENT);
	// first is still registered, so neither the removal of second nor the failed repeat may take
	// the shared handler away.
	EXPECT_EQ(llc_handlers(), 1);

	struct skbuff *skb = packet("x", 1);
	inet_dualstack_handler(255, skb);
	EXPECT_EQ(first_seen.calls, 1);
	EXPECT_EQ(second_seen.calls, 0);
	EXPECT_EQ(deregister_dualstack_diverter(&first), 0);
	EXPECT_EQ(llc_handlers(), 0);
	EXPECT_EQ(inet_dualstack_handler(255, skb), 1);
	kfree_skb(skb);
}

TEST_F(Diverter, LlcHandlerOffersOnlyTheRoutersFrames)
{
	register_dualstack_diverter(&first);
	int n;
	struct packet_handler *pt = llc_handler(&n);
	ASSERT_NE(pt, nullptr);
	EXPECT_EQ(pt->type, cpu_to_be16(ETH_P_802_2));

	// Three bytes of LLC header, aa aa 03, then the OUI 02 5a c3 and the protocol id 20 00; the
	// last two bytes are payload. The other two frames differ in the OUI or in the last id byte.
	const unsigned char ours[10] = {0xaa, 0xaa, 0x03, 0x02, 0x5a, 0xc3, 0x20, 0x00, 0x45, 0x00};
	const unsigned char other_oui[10] = {0xaa, 0xaa, 0x03, 0x00, 0x00, 0x0c, 0x20, 0x00, 0x45, 0x00};
	const unsigned char other_pid[10] = {0xaa, 0xaa, 0x03, 0x02, 0x5a, 0xc3, 0x20, 0x01, 0x45, 0x00};
	const unsigned char *frames[] = {ours, other_oui, other_pid};
	for (int i = 0; i < 3; i++) {
		struct skbuff *skb = packet(frames[i], 10);
		skb_get(skb); // to see it freed
		// The handler gives up its reference whether or not the frame was offered or taken: 1 from
		// the allocation plus 1 from skb_get, less 1, leaves 1.
		EXPECT_EQ(pt->func(skb, dev, pt, dev), 0);
		EXPECT_EQ(atomic_read(&skb->users), 1);
		kfree_skb(skb);
	}
	// Of the three frames one was offered. Frames arriving by this way are offered as protocol
	// 255.
	EXPECT_EQ(first_seen.calls, 1);
	EXPECT_EQ(first_seen.protocol, 255u);

	// Too short to carry the header: freed, not offered.
	struct skbuff *skb = packet(ours, 7);
	// The header takes 3 + 3 + 2 = 8 bytes, so 7 fall one short even though they all match.
	skb_get(skb);
	pt->func(skb, dev, pt, dev);
	EXPECT_EQ(atomic_read(&skb->users), 1);
	kfree_skb(skb);
	EXPECT_EQ(first_seen.calls, 1);
}

} // namespace
