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
		fk.input_route = local;
	}
	int receive(skbuff *skb) { return ip_receive(skb, dev, nullptr, dev); }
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
		EXPECT_EQ(receive(skb), 1);
		EXPECT_EQ(ipmib(c.counter), before + 1);
		EXPECT_EQ(ipmib(IP_MIB_INRECEIVES), recv + 1);
	}
	EXPECT_EQ(fk.route_input_calls, 0);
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
	dev->divert_unroutable = 1;
	for (int answer : { 0, 1 }) {
		dlog.answer = answer;
		fk.route_input_err = answer ? -ENETUNREACH : -EHOSTUNREACH;
		EXPECT_EQ(receive(make_packet(40)), 0);
	}
	EXPECT_EQ(dlog.protocols, (std::vector<u32>{ 255, 255 }));
	EXPECT_EQ(ipmib(IP_MIB_INDELIVERS), 1u);
	EXPECT_EQ(ipmib(IP_MIB_INADDRERRORS) + ipmib(IP_MIB_INNOROUTES), 0u);

	// A martian is dropped, uncounted, even on a marked device.
	fk.route_input_err = -EINVAL;
	EXPECT_EQ(receive(make_packet(40)), 1);
	EXPECT_EQ(dlog.protocols.size(), 2u);
}

TEST_F(divert_test, UnroutableOnUnmarkedDeviceIsCounted)
{
	const struct {
		int err, counter;
	} cases[] = { { -EHOSTUNREACH, IP_MIB_INADDRERRORS }, { -ENETUNREACH, IP_MIB_INNOROUTES } };
	for (auto c : cases) {
		fk.route_input_err = c.err;
		EXPECT_EQ(receive(make_packet(40)), 1);
		EXPECT_EQ(ipmib(c.counter), 1u);
	}
	fk.route_input_err = -ENOBUFS;
	EXPECT_EQ(receive(make_packet(40)), 1);
	EXPECT_EQ(ipmib(IP_MIB_INADDRERRORS) + ipmib(IP_MIB_INNOROUTES), 2u);
	EXPECT_TRUE(dlog.protocols.empty());
}

TEST_F(receive_test, OptionsAreParsedAndBadOnesCounted)
{
	fk.options_parse_err = -EINVAL;
	EXPECT_EQ(receive(make_packet(48, 17, 64, 0, 7)), 1);
	EXPECT_EQ(ipmib(IP_MIB_INHDRERRORS), 1u);
	fk.options_parse_err = 0;
	EXPECT_EQ(receive(make_packet(48, 17, 64, 0, 7)), 0);
	ASSERT_EQ(delivered.size(), 1u);
	EXPECT_EQ(IPCB(delivered[0])->opt.optlen, 8);
}

TEST_F(receive_test, MulticastAndBroadcastRoutesAreCounted)
{
	fk.input_route = make_route(1500, capture_input, capture_output, ROUTE_MULTICAST);
	receive(make_packet(40));
	fk.input_route = make_route(1500, capture_input, capture_output, ROUTE_BROADCAST);
	receive(make_packet(60));
	EXPECT_EQ(ipmib(IP_MIB_INMCASTPKTS), 1u);
	EXPECT_EQ(ipmib(IP_MIB_INMCASTOCTETS), 40u);
	EXPECT_EQ(ipmib(IP_MIB_INBCASTPKTS), 1u);
	EXPECT_EQ(ipmib(IP_MIB_INBCASTOCTETS), 60u);
}

// Protocol dispatch through a local route.
std::vector<int> handled;
int udp_like(skbuff *skb)
{
	handled.push_back(17);
	kfree_skb(skb);
	return 0;
}
int resubmitter(skbuff *)
{
	handled.push_back(99);
	return -17;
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
	ASSERT_EQ(inet_add_protocol(&udp_entry, 17), 0);
	ASSERT_EQ(inet_add_protocol(&resub_entry, 99), 0);
	EXPECT_EQ(receive(make_packet(40, 99)), 0);
	EXPECT_EQ(handled, (std::vector<int>{ 99, 17 }));
	EXPECT_EQ(ipmib(IP_MIB_INDELIVERS), 1u);
	EXPECT_EQ(inet_del_protocol(&resub_entry, 99), 0);
	EXPECT_EQ(inet_del_protocol(&udp_entry, 17), 0);
}

TEST_F(deliver_test, UnknownProtocolGoesToDiverterThenIcmp)
{
	dlog.answer = 0;
	EXPECT_EQ(receive(make_packet(40, 47)), 0);
	EXPECT_EQ(ipmib(IP_MIB_INDELIVERS), 1u);
	EXPECT_TRUE(fk.icmps.empty());

	dlog.answer = 1;
	EXPECT_EQ(receive(make_packet(40, 47)), 0);
	EXPECT_EQ(dlog.protocols, (std::vector<u32>{ 255, 255 }));
	EXPECT_EQ(ipmib(IP_MIB_INUNKNOWNPROTOS), 1u);
	ASSERT_EQ(fk.icmps.size(), 1u);
	EXPECT_EQ(fk.icmps[0].type, ICMP_DEST_UNREACH);
	EXPECT_EQ(fk.icmps[0].code, ICMP_PROT_UNREACH);
}

TEST_F(deliver_test, FragmentsGoToReassembly)
{
	ASSERT_EQ(inet_add_protocol(&udp_entry, 17), 0);
	fk.defrag_result = -EINPROGRESS;
	EXPECT_EQ(receive(make_packet(40, 17, 64, IP_MF)), 0);
	fk.defrag_result = 0; // this one completes the datagram
	EXPECT_EQ(receive(make_packet(40, 17, 64, 5)), 0);
	EXPECT_EQ(fk.defrag_users, (std::vector<u32>{ IP_DEFRAG_LOCAL_DELIVER, IP_DEFRAG_LOCAL_DELIVER }));
	EXPECT_EQ(handled, (std::vector<int>{ 17 }));
	// Not a fragment: no reassembly.
	EXPECT_EQ(receive(make_packet(40, 17, 64, IP_DF)), 0);
	EXPECT_EQ(fk.defrag_users.size(), 2u);
	EXPECT_EQ(inet_del_protocol(&udp_entry, 17), 0);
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
	EXPECT_TRUE(fk.defrag_users.empty());

	// A fragment is reassembled first; a kept one is consumed.
	fk.defrag_result = -EINPROGRESS;
	EXPECT_EQ(ip_router_alert_deliver(make_packet(40, 17, 64, IP_MF)), 1);
	EXPECT_EQ(fk.defrag_users, (std::vector<u32>{ IP_DEFRAG_CALL_RA_CHAIN }));

	b.bound_dev_if = 0; // now both match: one gets a clone
	EXPECT_EQ(ip_router_alert_deliver(make_packet(40, 17)), 1);
	ip_ra_chain = nullptr;
}

} // namespace
