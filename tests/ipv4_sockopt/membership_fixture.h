// The multicast option tests' socket and request builders.
#pragma once
#include "sockopt_fixture.h"

namespace sot {

struct membership_test : sockopt_test {
	ipv4_sock *inet = nullptr;
	void SetUp() override
	{
		sockopt_test::SetUp();
		inet = new_sock(SOCK_DGRAM, 17);
	}
	static sockaddr_storage in4(__be32 addr, u16 family = AF_INET)
	{
		sockaddr_storage ss = {};
		sockaddr_in sin = {};
		sin.sin_family = family;
		sin.sin_addr.s_addr = addr;
		memcpy(&ss, &sin, sizeof(sin));
		return ss;
	}
	// A group filter of n sources, as many bytes as they take.
	static bytes group_filter_bytes(u32 ifindex, __be32 group, u32 mode, const std::vector<sockaddr_storage> &src,
					u32 count)
	{
		bytes b(GROUP_FILTER_SIZE(src.size()), 0);
		group_filter *g = (group_filter *)b.data();
		g->gf_interface = ifindex;
		g->gf_group = in4(group);
		g->gf_fmode = mode;
		g->gf_numsrc = count;
		for (size_t i = 0; i < src.size(); i++)
			memcpy(b.data() + GROUP_FILTER_SIZE(i), &src[i], sizeof(sockaddr_storage));
		return b;
	}
	static bytes msfilter_bytes(__be32 group, u32 mode, const std::vector<__be32> &src, u32 count)
	{
		bytes b(IP_MSFILTER_SIZE(src.size()), 0);
		u32 head[4] = {group, 0, mode, count};
		memcpy(b.data(), head, sizeof(head));
		if (!src.empty())
			memcpy(b.data() + 16, src.data(), src.size() * 4);
		return b;
	}
};

const __be32 GROUP = __builtin_bswap32(0xe0010203); // 224.1.2.3
const __be32 IFADDR = __builtin_bswap32(0x0a010001); // 10.1.0.1
const __be32 SRC = __builtin_bswap32(0x0a020001);

} // namespace sot
