// What the membership and source-filter options leave on the socket,
// through the real multicast calls.
#include "membership_fixture.h"

using namespace sot;

namespace {

const __be32 SRC2 = __builtin_bswap32(0x0a020002);

ip_mc_membership *only(ipv4_sock *inet)
{
	ip_mc_membership *m = inet->mc_list;
	EXPECT_NE(m, nullptr);
	if (m)
		EXPECT_EQ(m->next, nullptr);
	return m;
}

TEST_F(membership_test, JoinAndLeaveByAddressOrIndex)
{
	ASSERT_EQ(set(inet, IP_ADD_MEMBERSHIP, rec(ip_mreq{{GROUP}, {IFADDR}})), 0);
	ip_mc_membership *m = only(inet);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(m->multi.imr_multiaddr.s_addr, GROUP);
	EXPECT_EQ(m->multi.imr_ifindex, dev->ifindex) << "the device found by its address";
	EXPECT_EQ(m->mode, MCAST_EXCLUDE);
	EXPECT_EQ(set(inet, IP_ADD_MEMBERSHIP, rec(ip_mreqn{{GROUP}, {0}, dev->ifindex})), -EADDRINUSE);

	// Longer than the request: its first 12 bytes.
	bytes drop = rec(ip_mreqn{{GROUP}, {0}, dev->ifindex});
	drop.push_back(0xaa);
	EXPECT_EQ(set(inet, IP_DROP_MEMBERSHIP, drop), 0);
	EXPECT_EQ(inet->mc_list, nullptr);
	EXPECT_EQ(set(inet, IP_DROP_MEMBERSHIP, drop), -EADDRNOTAVAIL);
}

TEST_F(membership_test, SourceMembershipJoinsThenFilters)
{
	const ip_mreq_source req = {GROUP, IFADDR, SRC};
	ASSERT_EQ(set(inet, IP_ADD_SOURCE_MEMBERSHIP, rec(req)), 0);
	ip_mc_membership *m = only(inet);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(m->mode, MCAST_INCLUDE);
	ASSERT_NE(m->sources, nullptr);
	ASSERT_EQ(m->sources->count, 1u);
	EXPECT_EQ(m->sources->addr[0], SRC);
	// The group is joined already: that answer is accepted, the source is not new.
	EXPECT_EQ(set(inet, IP_ADD_SOURCE_MEMBERSHIP, rec(req)), -EADDRNOTAVAIL);
	EXPECT_EQ(set(inet, IP_ADD_SOURCE_MEMBERSHIP, rec(ip_mreq_source{GROUP, IFADDR, SRC2})), 0);
	EXPECT_EQ(m->sources->count, 2u);
	EXPECT_EQ(ip_mc_source_allowed(&inet->sk, GROUP, SRC2, dev->ifindex), 1);
	EXPECT_EQ(ip_mc_source_allowed(&inet->sk, GROUP, __builtin_bswap32(0x0a020009), dev->ifindex), 0);

	// Blocking is an exclude-mode change: refused on an include membership.
	EXPECT_EQ(set(inet, IP_BLOCK_SOURCE, rec(req)), -EINVAL);
	EXPECT_EQ(set(inet, IP_DROP_SOURCE_MEMBERSHIP, rec(req)), 0);
	EXPECT_EQ(set(inet, IP_DROP_SOURCE_MEMBERSHIP, rec(ip_mreq_source{GROUP, IFADDR, SRC2})), 0);
	EXPECT_EQ(inet->mc_list, nullptr) << "the last include source leaves the group";
}

TEST_F(membership_test, FullStateFilterRoundTrip)
{
	ASSERT_EQ(set(inet, MCAST_JOIN_GROUP, rec(group_req{(u32)dev->ifindex, in4(GROUP)})), 0);
	bytes f = msfilter_bytes(GROUP, MCAST_INCLUDE, {SRC, SRC2}, 2);
	memcpy(f.data() + 4, &IFADDR, 4);
	ASSERT_EQ(set(inet, IP_MSFILTER, f), 0);

	bytes head = msfilter_bytes(GROUP, 0, {}, 1);
	memcpy(head.data() + 4, &IFADDR, 4);
	bytes buf(IP_MSFILTER_SIZE(1), 0);
	memcpy(buf.data(), head.data(), 16);
	int len = (int)buf.size();
	ASSERT_EQ(ip_getsockopt(&inet->sk, IPPROTO_IP, IP_MSFILTER, io_buf::kernel(buf.data()), io_buf::kernel(&len)), 0);
	const ip_msfilter *got = (const ip_msfilter *)buf.data();
	EXPECT_EQ(got->imsf_fmode, (u32)MCAST_INCLUDE);
	EXPECT_EQ(got->imsf_numsrc, 2u) << "the full count, with room for one";
	EXPECT_EQ(len, (int)IP_MSFILTER_SIZE(1));
	EXPECT_EQ(got->imsf_slist[0], SRC);

	ASSERT_EQ(set(inet, MCAST_LEAVE_GROUP, rec(group_req{(u32)dev->ifindex, in4(GROUP)})), 0);
	EXPECT_EQ(inet->mc_list, nullptr);
}

} // namespace
