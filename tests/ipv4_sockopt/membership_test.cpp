// The checks the multicast membership and source-filter options make before
// any group is touched: lengths, socket kinds, families and limits.
#include "membership_fixture.h"

using namespace sot;

namespace {

const __be32 GROUP = __builtin_bswap32(0xe0010203); // 224.1.2.3
const __be32 IFADDR = __builtin_bswap32(0x0a010001); // 10.1.0.1
const __be32 SRC = __builtin_bswap32(0x0a020001);

TEST_F(membership_test, RequestChecksTable)
{
	using m = membership_test;
	bytes source_req = rec(ip_mreq_source{GROUP, IFADDR, SRC});
	bytes source_long = source_req;
	source_long.push_back(0);
	bytes group_short = rec(group_req{7, m::in4(GROUP)});
	group_short.pop_back();
	bytes v6_filter_group = m::group_filter_bytes(5, GROUP, MCAST_INCLUDE, {m::in4(SRC)}, 1);
	((group_filter *)v6_filter_group.data())->gf_group.ss_family = 10;
	struct check_case {
		const char *what;
		int opt;
		bytes val;
		int err;
	};
	const check_case cases[] = {
		{"join of 7 bytes", IP_ADD_MEMBERSHIP, bytes(7, 0), -EINVAL},
		{"leave of 7 bytes", IP_DROP_MEMBERSHIP, bytes(7, 0), -EINVAL},
		{"source request of 11 bytes", IP_BLOCK_SOURCE, bytes(11, 0), -EINVAL},
		{"source request of 13 bytes", IP_ADD_SOURCE_MEMBERSHIP, source_long, -EINVAL},
		{"source drop of 13 bytes", IP_DROP_SOURCE_MEMBERSHIP, source_long, -EINVAL},
		{"group request of 131 bytes", MCAST_JOIN_GROUP, group_short, -EINVAL},
		{"group request not IPv4", MCAST_LEAVE_GROUP, rec(group_req{7, m::in4(GROUP, 10)}), -EINVAL},
		{"group source request of 259 bytes", MCAST_JOIN_SOURCE_GROUP, bytes(259, 0), -EINVAL},
		{"group source request of 261 bytes", MCAST_UNBLOCK_SOURCE, bytes(261, 0), -EINVAL},
		{"group not IPv4", MCAST_JOIN_SOURCE_GROUP,
		 rec(group_source_req{7, m::in4(GROUP, 10), m::in4(SRC)}), -EADDRNOTAVAIL},
		{"source not IPv4", MCAST_BLOCK_SOURCE, rec(group_source_req{7, m::in4(GROUP), m::in4(SRC, 10)}),
		 -EADDRNOTAVAIL},
		{"filter of 15 bytes", IP_MSFILTER, bytes(15, 0), -EINVAL},
		{"filter over the option memory", IP_MSFILTER, bytes(sysctl_optmem_max + 1, 0), -ENOBUFS},
		{"filter count at the size limit", IP_MSFILTER, m::msfilter_bytes(GROUP, MCAST_INCLUDE, {}, 0x3ffffffc),
		 -ENOBUFS},
		{"filter count over the source limit", IP_MSFILTER, m::msfilter_bytes(GROUP, MCAST_INCLUDE, {}, 11),
		 -ENOBUFS},
		{"filter with fewer sources than counted", IP_MSFILTER,
		 m::msfilter_bytes(GROUP, MCAST_INCLUDE, {SRC, SRC}, 3), -EINVAL},
		{"group filter of 139 bytes", MCAST_MSFILTER, bytes(139, 0), -EINVAL},
		{"group filter over the option memory", MCAST_MSFILTER, bytes(sysctl_optmem_max + 1, 0), -ENOBUFS},
		{"group filter count at the size limit", MCAST_MSFILTER,
		 m::group_filter_bytes(5, GROUP, MCAST_INCLUDE, {}, 0x3ffffffc), -ENOBUFS},
		{"group filter count over the source limit", MCAST_MSFILTER,
		 m::group_filter_bytes(5, GROUP, MCAST_INCLUDE, {}, 11), -ENOBUFS},
		{"group filter with fewer sources than counted", MCAST_MSFILTER,
		 m::group_filter_bytes(5, GROUP, MCAST_INCLUDE, {m::in4(SRC)}, 2), -EINVAL},
		{"group filter's group not IPv4", MCAST_MSFILTER, v6_filter_group, -EADDRNOTAVAIL},
		{"group filter's source not IPv4", MCAST_MSFILTER,
		 m::group_filter_bytes(5, GROUP, MCAST_INCLUDE, {m::in4(SRC), m::in4(SRC, 10)}, 2), -EADDRNOTAVAIL},
	};
	for (const auto &c : cases)
		EXPECT_EQ(set(inet, c.opt, c.val), c.err) << c.what;
	EXPECT_EQ(inet->mc_list, nullptr) << "no group was joined";

	ipv4_sock *stream = new_sock(SOCK_STREAM, 6);
	EXPECT_EQ(set(stream, IP_ADD_MEMBERSHIP, rec(ip_mreq{{GROUP}, {IFADDR}})), -EPROTO);
	EXPECT_EQ(set(stream, IP_DROP_MEMBERSHIP, rec(ip_mreq{{GROUP}, {IFADDR}})), -EPROTO);

	EXPECT_EQ(get(inet, IP_MSFILTER, 15), -EINVAL);
	EXPECT_EQ(get(inet, MCAST_MSFILTER, 139), -EINVAL);
}

} // namespace
