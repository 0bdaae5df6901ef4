// Receive: the header checks and their counters, link padding, the
// diversion of unroutable packets, protocol dispatch and resubmission,
// and the protocol table.
#include "ip_fixture.h"
#include <orvane/abi/icmp.h>

using namespace ipt;

namespace {

struct receive_test : ip_fixture {
	ip_dst *local = nullptr;
	void SetUp() override
	{
		ip_fixture::SetUp();
		local = make_route(1500, capture_input, capture_output);
		local->rt_flags = RTCF_LOCAL;
	}
	// A packet that arrives with its route (the test's local one unless
	// given) skips the lookup, as one looped back does.
	int receive(skbuff *skb, ip_dst *rt = nullptr)
	{
		skb->dst = dst_clone(&(rt ? rt : local)->dst);
		return unrouted(skb);
	}
	// A packet the real input lookup routes.
	int unrouted(skbuff *skb) { return ip_receive(skb, dev, nullptr, dev); }
	// A packet of 40 bytes between the given addresses.
	skbuff *between(const char *from, const char *to)
	{
		skbuff *skb = make_packet(40);
		ip_hdr(skb)->saddr = ip(from);
		ip_hdr(skb)->daddr = ip(to);
		ip_send_check(ip_hdr(skb));
		return skb;
	}
};

struct bad_header {
	const char *name;
	unsigned int tot_len, frame_extra, ihl, version;
	bool bad_sum;
	int counter;
};

TEST_F(receive_test, MalformedHeadersAreDroppedAndCounted)
{
	const bad_header cases[] = {
		{ "version 6", 40, 0, 5, 6, false, IP_MIB_INHDRERRORS },
		{ "IHL 4", 40, 0, 4, 4, false, IP_MIB_INHDRERRORS },
		{ "IHL past the packet", 40, 0, 15, 4, false, IP_MIB_INHDRERRORS },
		{ "total below header", 16, 24, 5, 4, false, IP_MIB_INHDRERRORS },
		{ "total past frame", 100, 0, 5, 4, false, IP_MIB_INTRUNCATEDPKTS },
		{ "bad checksum", 40, 0, 5, 4, true, IP_MIB_INHDRERRORS },
	};
	for (const bad_header &c : cases) {
		SCOPED_TRACE(c.name);
		unsigned long before = ipmib(c.counter), recv = ipmib(IP_MIB_INRECEIVES);
		skbuff *skb = make_packet(c.tot_len, 17, 64, 0, c.ihl, c.frame_extra);
		iphdr *iph = ip_hdr(skb);
		if (c.tot_len == 100) // claims more than the 40 bytes of the frame
			skb_trim(skb, 40);
		iph->version = c.version & 0xf;
		if (c.ihl >= 5 && c.ihl * 4 <= skb->len)
			ip_send_check(iph);
		if (c.bad_sum)
			iph->check ^= 0x0101;
		EXPECT_EQ(unrouted(skb), 1);
		EXPECT_EQ(ipmib(c.counter), before + 1);
		EXPECT_EQ(ipmib(IP_MIB_INRECEIVES), recv + 1);
	}
	EXPECT_EQ(input_lookups(), 0u) << "dropped before the route lookup";
	EXPECT_TRUE(delivered.empty());
}

TEST_F(receive_test, SmallestHeaderPassesAndOtherHostIsUncounted)
{
	EXPECT_EQ(receive(make_packet(20)), 0);
	ASSERT_EQ(delivered.size(), 1u);
	EXPECT_EQ(ipmib(IP_MIB_INHDRERRORS), 0u);
	EXPECT_EQ(ipmib(IP_MIB_INOCTETS), 20u);

	skbuff *skb = make_packet(40);
	skb->pkt_type = PACKET_OTHERHOST;
	EXPECT_EQ(receive(skb), 1);
	EXPECT_EQ(ipmib(IP_MIB_INRECEIVES), 1u);
	EXPECT_EQ(delivered.size(), 1u);
}

TEST_F(receive_test, LinkPaddingIsTrimmedAndCompleteSumDropped)
{
	skbuff *skb = make_packet(40, 17, 64, 0, 5, 20);
	skb->ip_summed = CHECKSUM_COMPLETE;
	EXPECT_EQ(receive(skb), 0);
	ASSERT_EQ(delivered.size(), 1u);
	EXPECT_EQ(delivered[0]->len, 40u);
	EXPECT_EQ(delivered[0]->ip_summed, CHECKSUM_NONE);
	EXPECT_EQ(IPCB(delivered[0])->flags, 0);
}

TEST_F(receive_test, SharedPacketIsReplacedByAClone)
{
	skbuff *skb = make_packet(40);
	skb_get(skb);
	EXPECT_EQ(receive(skb), 0);
	ASSERT_EQ(delivered.size(), 1u);
	EXPECT_NE(delivered[0], skb);
	EXPECT_EQ(atomic_read(&skb->users), 1);
	kfree_skb(skb);
}

struct diverter_log {
	std::vector<u32> protocols;
	int answer = 1;
} dlog;
int test_divert(u32 protocol, skbuff *)
{
	dlog.protocols.push_back(protocol);
	return dlog.answer;
}
dualstack_diverter test_diverter = { test_divert, nullptr };

struct divert_test : receive_test {
	void SetUp() override
	{
		receive_test::SetUp();
		dlog = diverter_log();
		ASSERT_EQ(register_dualstack_diverter(&test_diverter), 0);
	}
	void TearDown() override
	{
		deregister_dualstack_diverter(&test_diverter);
		receive_test::TearDown();
	}
};

TEST_F(divert_test, UnroutableOnMarkedDeviceGoesToTheDiverter)
{
	// No route leads to 172.16.0.1 and the device does not forward: the
	// lookup answers that the host is unreachable.
	dev->divert_unroutable = 1;
	for (int answer : { 0, 1 }) {
		dlog.answer = answer;
		EXPECT_EQ(unrouted(between("192.168.0.1", "172.16.0.1")), 0);
	}
	EXPECT_EQ(dlog.protocols, (std::vector<u32>{ 255, 255 }));
	EXPECT_EQ(ipmib(IP_MIB_INDELIVERS), 1u);
	EXPECT_EQ(ipmib(IP_MIB_INADDRERRORS) + ipmib(IP_MIB_INNOROUTES), 0u);

	// A martian (a loopback source) is dropped, uncounted, even on a
	// marked device.
	EXPECT_EQ(unrouted(between("127.0.0.1", "10.0.0.2")), 1);
	EXPECT_EQ(dlog.protocols.size(), 2u);
}

TEST_F(divert_test, UnroutableOnUnmarkedDeviceIsCounted)
{
	// Not forwarding: the lookup answers that the host is unreachable.
	EXPECT_EQ(unrouted(between("192.168.0.1", "172.16.0.1")), 1);
	EXPECT_EQ(ipmib(IP_MIB_INADDRERRORS), 1u);
	// Forwarding: the lookup gives an error route, which counts the
	// missing route and answers network unreachable.
	dev->ip_ptr->cnf.data[IPV4_DEVCONF_FORWARDING - 1] = 1;
	EXPECT_EQ(unrouted(between("192.168.0.1", "172.16.0.2")), 0);
	EXPECT_EQ(ipmib(IP_MIB_INNOROUTES), 1u);
	std::vector<icmp_seen> sent_back = icmps();
	ASSERT_EQ(sent_back.size(), 1u);
	EXPECT_EQ(sent_back[0].type, ICMP_DEST_UNREACH);
	EXPECT_EQ(sent_back[0].code, ICMP_NET_UNREACH);
	// Other refusals (a martian source) count neither.
	EXPECT_EQ(unrouted(between("127.0.0.1", "10.0.0.2")), 1);
	EXPECT_EQ(ipmib(IP_MIB_INADDRERRORS) + ipmib(IP_MIB_INNOROUTES), 2u);
	EXPECT_TRUE(dlog.protocols.empty());
}

TEST_F(receive_test, OptionsAreParsedAndBadOnesCounted)
{
	// A record-route option longer than the options area.
	skbuff *bad = make_packet(48, 17, 64, 0, 7);
	bad->data[20] = IPOPT_RR;
	bad->data[21] = 40;
	ip_send_check(ip_hdr(bad));
	EXPECT_EQ(receive(bad), 1);
	EXPECT_EQ(ipmib(IP_MIB_INHDRERRORS), 1u);
	// Padding only.
	skbuff *good = make_packet(48, 17, 64, 0, 7);
	memset(good->data + 20, IPOPT_NOOP, 8);
	ip_send_check(ip_hdr(good));
	EXPECT_EQ(receive(good), 0);
	ASSERT_EQ(delivered.size(), 1u);
	EXPECT_EQ(IPCB(delivered[0])->opt.optlen, 8);
}

TEST_F(receive_test, MulticastAndBroadcastRoutesAreCounted)
{
	receive(make_packet(40), make_route(1500, capture_input, capture_output, ROUTE_MULTICAST));
	receive(make_packet(60), make_route(1500, capture_input, capture_output, ROUTE_BROADCAST));
	EXPECT_EQ(ipmib(IP_MIB_INMCASTPKTS), 1u);
	EXPECT_EQ(ipmib(IP_MIB_INMCASTOCTETS), 40u);
	EXPECT_EQ(ipmib(IP_MIB_INBCASTPKTS), 1u);
	EXPECT_EQ(ipmib(IP_MIB_INBCASTOCTETS), 60u);
}

// Protocol dispatch through a local route, to two protocols of the test's
// (the numbers of the stack's own are taken).
constexpr int DATAGRAMS = 250, RESUBMITS = 251;
std::vector<int> handled;
int udp_like(skbuff *skb)
{
	handled.push_back(DATAGRAMS);
	kfree_skb(skb);
	return 0;
}
int resubmitter(skbuff *)
{
	handled.push_back(RESUBMITS);
	return -DATAGRAMS;
}
const inet_protocol_entry udp_entry = { udp_like, nullptr, nullptr, nullptr, nullptr, nullptr,
					INET_PROTO_NOPOLICY | INET_PROTO_NETNS_OK };
const inet_protocol_entry resub_entry = { resubmitter, nullptr, nullptr, nullptr, nullptr, nullptr, 0 };

struct deliver_test : divert_test {
	void SetUp() override
	{
		divert_test::SetUp();
		handled.clear();
		local->dst.input = ip_local_input;
	}
};

TEST_F(deliver_test, HandlerResubmitsAsAnotherProtocol)
{
	ASSERT_EQ(inet_add_protocol(&udp_entry, DATAGRAMS), 0);
	ASSERT_EQ(inet_add_protocol(&resub_entry, RESUBMITS), 0);
	EXPECT_EQ(receive(make_packet(40, RESUBMITS)), 0);
	EXPECT_EQ(handled, (std::vector<int>{ RESUBMITS, DATAGRAMS }));
	EXPECT_EQ(ipmib(IP_MIB_INDELIVERS), 1u);
	EXPECT_EQ(inet_del_protocol(&resub_entry, RESUBMITS), 0);
	EXPECT_EQ(inet_del_protocol(&udp_entry, DATAGRAMS), 0);
}

TEST_F(deliver_test, UnknownProtocolGoesToDiverterThenIcmp)
{
	dlog.answer = 0;
	EXPECT_EQ(receive(make_packet(40, 47)), 0);
	EXPECT_EQ(ipmib(IP_MIB_INDELIVERS), 1u);
	EXPECT_TRUE(icmps().empty());

	dlog.answer = 1;
	EXPECT_EQ(receive(make_packet(40, 47)), 0);
	EXPECT_EQ(dlog.protocols, (std::vector<u32>{ 255, 255 }));
	EXPECT_EQ(ipmib(IP_MIB_INUNKNOWNPROTOS), 1u);
	std::vector<icmp_seen> back = icmps();
	ASSERT_EQ(back.size(), 1u);
	EXPECT_EQ(back[0].type, ICMP_DEST_UNREACH);
	EXPECT_EQ(back[0].code, ICMP_PROT_UNREACH);
}

TEST_F(deliver_test, FragmentsGoToReassembly)
{
	ASSERT_EQ(inet_add_protocol(&udp_entry, DATAGRAMS), 0);
	// 24 bytes at 0, more to come: kept.
	EXPECT_EQ(receive(make_packet(44, DATAGRAMS, 64, IP_MF)), 0);
	EXPECT_TRUE(handled.empty());
	// The last 24 bytes complete the datagram.
	EXPECT_EQ(receive(make_packet(44, DATAGRAMS, 64, 3)), 0);
	EXPECT_EQ(ipmib(IP_MIB_REASMREQDS), 2u);
	EXPECT_EQ(ipmib(IP_MIB_REASMOKS), 1u);
	EXPECT_EQ(handled, (std::vector<int>{ DATAGRAMS }));
	// Not a fragment: no reassembly.
	EXPECT_EQ(receive(make_packet(40, DATAGRAMS, 64, IP_DF)), 0);
	EXPECT_EQ(ipmib(IP_MIB_REASMREQDS), 2u);
	EXPECT_EQ(handled.size(), 2u);
	EXPECT_EQ(inet_del_protocol(&udp_entry, DATAGRAMS), 0);
}

TEST(protocol_table, OccupiedSlotAndForeignDeletion)
{
	EXPECT_EQ(inet_add_protocol(&udp_entry, 200), 0);
	EXPECT_EQ(inet_add_protocol(&resub_entry, 200), -1);
	EXPECT_EQ(inet_protocol_table[200], &udp_entry);
	EXPECT_EQ(inet_del_protocol(&resub_entry, 200), -1);
	EXPECT_EQ(inet_protocol_table[200], &udp_entry);
	EXPECT_EQ(inet_del_protocol(&udp_entry, 200), 0);
	EXPECT_EQ(inet_protocol_table[200], nullptr);
}

} // namespace

namespace {

TEST_F(receive_test, RouterAlertSocketsMatchProtocolDeviceAndNamespace)
{
	sock a = {}, b = {};
	a.net = b.net = &init_net;
	a.protocol = 17;
	b.protocol = 17;
	b.bound_dev_if = dev->ifindex + 1; // another device
	struct ip_ra_entry rb = { nullptr, &b, nullptr }, ra = { &rb, &a, nullptr };
	ip_ra_chain = &ra;

	skbuff *skb = make_packet(40, 6);
	EXPECT_EQ(ip_router_alert_deliver(skb), 0); // nobody for protocol 6
	kfree_skb(skb);

	// The matching socket takes the packet (raw receive frees it here).
	EXPECT_EQ(ip_router_alert_deliver(make_packet(40, 17)), 1);
	EXPECT_EQ(ipmib(IP_MIB_REASMREQDS), 0u);

	// A fragment is reassembled first; a kept one is consumed, the one
	// that completes the datagram delivers it.
	EXPECT_EQ(ip_router_alert_deliver(make_packet(44, 17, 64, IP_MF)), 1);
	EXPECT_EQ(ipmib(IP_MIB_REASMREQDS), 1u);
	EXPECT_EQ(ip_frag_queue_count(&init_net), 1);
	EXPECT_EQ(ip_router_alert_deliver(make_packet(44, 17, 64, 3)), 1);
	EXPECT_EQ(ipmib(IP_MIB_REASMOKS), 1u);

	b.bound_dev_if = 0; // now both match: one gets a clone
	EXPECT_EQ(ip_router_alert_deliver(make_packet(40, 17)), 1);
	ip_ra_chain = nullptr;
}

} // namespace
