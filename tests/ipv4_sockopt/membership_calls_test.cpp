// What the multicast membership and source-filter options hand the
// multicast calls, as the doubles of sibling_doubles.cpp record it. This
// file goes with those doubles when the real calls arrive.
#include "membership_fixture.h"
#include "igmp_record.h"

using namespace sot;

namespace {

struct membership_calls_test : membership_test {
	void SetUp() override
	{
		membership_test::SetUp();
		igmp_rec = {};
	}
};

const __be32 GROUP = __builtin_bswap32(0xe0010203); // 224.1.2.3
const __be32 IFADDR = __builtin_bswap32(0x0a010001); // 10.1.0.1
const __be32 SRC = __builtin_bswap32(0x0a020001);

TEST_F(membership_calls_test, JoinAndLeaveForms)
{
	ASSERT_EQ(set(inet, IP_ADD_MEMBERSHIP, rec(ip_mreq{{GROUP}, {IFADDR}})), 0);
	ip_mreqn m = {{GROUP}, {IFADDR}, 4};
	bytes with_index = rec(m);
	with_index.push_back(0xaa); // longer than the request: its first 12 bytes
	ASSERT_EQ(set(inet, IP_DROP_MEMBERSHIP, with_index), 0);
	ASSERT_EQ(igmp_rec.calls.size(), 2u);
	EXPECT_EQ(igmp_rec.calls[0].what, 'j');
	EXPECT_EQ(igmp_rec.calls[0].mreq.imr_multiaddr.s_addr, GROUP);
	EXPECT_EQ(igmp_rec.calls[0].mreq.imr_address.s_addr, IFADDR);
	EXPECT_EQ(igmp_rec.calls[0].mreq.imr_ifindex, 0) << "eight bytes: no index";
	EXPECT_EQ(igmp_rec.calls[1].what, 'l');
	EXPECT_EQ(igmp_rec.calls[1].mreq.imr_ifindex, 4);

	igmp_rec.join_answer = -ENOBUFS;
	EXPECT_EQ(set(inet, IP_ADD_MEMBERSHIP, rec(m)), -ENOBUFS) << "the join's answer";
}

TEST_F(membership_calls_test, SourceRequestsTable)
{
	struct source_case {
		int opt;
		int join_answer;
		int err;
		const char *calls; // recorded kinds in order
		int add, omode;
	};
	const source_case cases[] = {
		{IP_BLOCK_SOURCE, 0, 0, "s", 1, MCAST_EXCLUDE},
		{IP_UNBLOCK_SOURCE, 0, 0, "s", 0, MCAST_EXCLUDE},
		{IP_ADD_SOURCE_MEMBERSHIP, 0, 0, "js", 1, MCAST_INCLUDE},
		{IP_ADD_SOURCE_MEMBERSHIP, -EADDRINUSE, 0, "js", 1, MCAST_INCLUDE},
		{IP_ADD_SOURCE_MEMBERSHIP, -ENODEV, -ENODEV, "j", 0, 0},
		{IP_DROP_SOURCE_MEMBERSHIP, 0, 0, "s", 0, MCAST_INCLUDE},
	};
	const ip_mreq_source req = {GROUP, IFADDR, SRC};
	for (const auto &c : cases) {
		igmp_rec = {};
		igmp_rec.join_answer = c.join_answer;
		EXPECT_EQ(set(inet, c.opt, rec(req)), c.err) << c.opt;
		std::string kinds;
		for (auto &call : igmp_rec.calls)
			kinds += call.what;
		EXPECT_EQ(kinds, c.calls) << c.opt;
		if (kinds.empty() || kinds.back() != 's')
			continue;
		const igmp_call &s = igmp_rec.calls.back();
		EXPECT_EQ(s.add, c.add) << c.opt;
		EXPECT_EQ(s.omode, c.omode) << c.opt;
		EXPECT_EQ(s.mreqs.imr_multiaddr, GROUP);
		EXPECT_EQ(s.mreqs.imr_interface, IFADDR);
		EXPECT_EQ(s.mreqs.imr_sourceaddr, SRC);
		EXPECT_EQ(s.ifindex, 0);
		if (kinds[0] == 'j') {
			EXPECT_EQ(igmp_rec.calls[0].mreq.imr_multiaddr.s_addr, GROUP);
			EXPECT_EQ(igmp_rec.calls[0].mreq.imr_address.s_addr, IFADDR);
		}
	}
}

TEST_F(membership_calls_test, ProtocolIndependentGroupRequests)
{
	group_req g = {7, in4(GROUP)};
	ASSERT_EQ(set(inet, MCAST_JOIN_GROUP, rec(g)), 0);
	ASSERT_EQ(set(inet, MCAST_LEAVE_GROUP, rec(g)), 0);
	ASSERT_EQ(igmp_rec.calls.size(), 2u);
	EXPECT_EQ(igmp_rec.calls[0].what, 'j');
	EXPECT_EQ(igmp_rec.calls[0].mreq.imr_multiaddr.s_addr, GROUP);
	EXPECT_EQ(igmp_rec.calls[0].mreq.imr_address.s_addr, 0u);
	EXPECT_EQ(igmp_rec.calls[0].mreq.imr_ifindex, 7);
	EXPECT_EQ(igmp_rec.calls[1].what, 'l');

	igmp_rec = {};
	group_source_req s = {7, in4(GROUP), in4(SRC)};
	ASSERT_EQ(set(inet, MCAST_JOIN_SOURCE_GROUP, rec(s)), 0);
	ASSERT_EQ(set(inet, MCAST_UNBLOCK_SOURCE, rec(s)), 0);
	ASSERT_EQ(igmp_rec.calls.size(), 3u);
	EXPECT_EQ(igmp_rec.calls[0].what, 'j');
	EXPECT_EQ(igmp_rec.calls[0].mreq.imr_ifindex, 7);
	const igmp_call &c = igmp_rec.calls[1];
	EXPECT_EQ(c.what, 's');
	EXPECT_EQ(c.add, 1);
	EXPECT_EQ(c.omode, MCAST_INCLUDE);
	EXPECT_EQ(c.mreqs.imr_multiaddr, GROUP);
	EXPECT_EQ(c.mreqs.imr_sourceaddr, SRC);
	EXPECT_EQ(c.mreqs.imr_interface, 0u) << "named by index";
	EXPECT_EQ(c.ifindex, 7);
	EXPECT_EQ(igmp_rec.calls[2].add, 0);
	EXPECT_EQ(igmp_rec.calls[2].omode, MCAST_EXCLUDE);
}

TEST_F(membership_calls_test, SourceFilterHandsTheWholeFilter)
{
	ASSERT_EQ(set(inet, IP_MSFILTER, msfilter_bytes(GROUP, MCAST_INCLUDE, {}, 0)), 0) << "sixteen bytes";
	ASSERT_EQ(set(inet, IP_MSFILTER, msfilter_bytes(GROUP, MCAST_EXCLUDE, {SRC, IFADDR}, 2)), 0);
	ASSERT_EQ(igmp_rec.calls.size(), 2u);
	EXPECT_EQ(igmp_rec.calls[0].words, (std::vector<u32>{GROUP, 0, MCAST_INCLUDE, 0}));
	EXPECT_EQ(igmp_rec.calls[1].words, (std::vector<u32>{GROUP, 0, MCAST_EXCLUDE, 2, SRC, IFADDR}));
	EXPECT_EQ(igmp_rec.calls[1].ifindex, 0);
}

TEST_F(membership_calls_test, GroupFilterIsConverted)
{
	ASSERT_EQ(set(inet, MCAST_MSFILTER, group_filter_bytes(5, GROUP, MCAST_EXCLUDE, {in4(SRC), in4(IFADDR)}, 2)), 0);
	ASSERT_EQ(igmp_rec.calls.size(), 1u);
	EXPECT_EQ(igmp_rec.calls[0].words, (std::vector<u32>{GROUP, 0, MCAST_EXCLUDE, 2, SRC, IFADDR}));
	EXPECT_EQ(igmp_rec.calls[0].ifindex, 5);
}

TEST_F(membership_calls_test, FilterReportsReadTheRequestHeader)
{
	// The request sits in the buffer the report goes to.
	bytes buf = msfilter_bytes(GROUP, 0, {}, 0);
	buf.resize(64);
	int len = 64;
	ASSERT_EQ(ip_getsockopt(&inet->sk, IPPROTO_IP, IP_MSFILTER, io_buf::kernel(buf.data()), io_buf::kernel(&len)),
		  0);
	bytes gbuf = group_filter_bytes(6, GROUP, 0, {}, 0);
	len = (int)gbuf.size();
	ASSERT_EQ(ip_getsockopt(&inet->sk, IPPROTO_IP, MCAST_MSFILTER, io_buf::kernel(gbuf.data()), io_buf::kernel(&len)),
		  0);
	ASSERT_EQ(igmp_rec.calls.size(), 2u);
	EXPECT_EQ(igmp_rec.calls[0].what, 'g');
	EXPECT_EQ(igmp_rec.calls[0].words[0], GROUP);
	EXPECT_EQ(igmp_rec.calls[1].what, 'G');
	EXPECT_EQ(igmp_rec.calls[1].ifindex, 6);
	EXPECT_EQ(igmp_rec.calls[1].words[0], (u32)AF_INET);
}

} // namespace
