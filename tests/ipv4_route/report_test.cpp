// What user space sees: the two /proc files and the get-route request.
#include "route_fixture.h"
#include "proc_read.h"
#include "fake_crypto_deps.h"
#include <sstream>
#include <orvane/abi/rtnetlink.h>

namespace {

struct RouteReport : route_test {
	// The first namespace's file of that name (its own pair comes first).
	static std::string read(int which)
	{
		int seen = 0;
		for (auto &e : fake_proc_entries)
			if (e.name == "rt_cache" && seen++ == which) {
				struct proc_dir_entry parent {}, entry {};
				parent.data = &init_net;
				entry.parent = &parent;
				return proc_read_whole(e.fops, &entry);
			}
		return "<none>";
	}
	static std::vector<std::string> lines(const std::string &text)
	{
		std::vector<std::string> out;
		std::stringstream ss(text);
		for (std::string l; std::getline(ss, l);)
			out.push_back(l);
		return out;
	}
	struct getroute_reply {
		int ack = 1;
		struct route_msg_header rtm = {};
		struct nla *tb[RTA_MAX + 1] = {};
		std::vector<unsigned char> raw;
		u32 u32_(int t) const { u32 v = 0; std::memcpy(&v, nla_data(tb[t]), 4); return v; }
	};
	getroute_reply get(rtnl_req &r)
	{
		getroute_reply out;
		out.ack = send(r);
		for (const sent_msg &m : netlink_sent())
			if (m.how == sent_msg::UNICAST)
				out.raw = m.bytes;
		if (out.raw.size() >= NLMSG_HDRLEN + sizeof(out.rtm)) {
			std::memcpy(&out.rtm, &out.raw[NLMSG_HDRLEN], sizeof(out.rtm));
			auto *head = (struct nla *)&out.raw[NLMSG_HDRLEN + sizeof(out.rtm)];
			int len = out.raw.size() - NLMSG_HDRLEN - sizeof(out.rtm);
			struct nla *a;
			int rem;
			nla_for_each_attr(a, head, len, rem) if (nla_type(a) <= RTA_MAX) out.tb[nla_type(a)] = a;
		}
		return out;
	}
	static rtnl_req request(u32 flags = 0, u8 tos = 0)
	{
		struct route_msg_header rtm = {};
		rtm.rtm_family = AF_INET;
		rtm.rtm_tos = tos;
		rtm.rtm_flags = flags;
		return rtnl_req(RTM_GETROUTE, NLM_F_REQUEST, &rtm, sizeof(rtm));
	}
};

TEST_F(RouteReport, RtCacheLinesAreFixedWidth)
{
	// Forwarded back out of its arrival link, toward a neighbour of the
	// sender: a redirect is due.
	struct ip_dst *rt = lookup_in(eth0, ip(10, 9, 0, 1), ip(10, 9, 0, 2), 0x10);
	rt->dst.metrics[RTAX_ADVMSS - 1] = 1460;
	rt->dst.metrics[RTAX_RTT - 1] = 80;
	rt->dst.metrics[RTAX_RTTVAR - 1] = 5;
	struct ip_dst *expired = lookup_in(eth1, ip(10, 9, 0, 3), ip(10, 9, 0, 2));
	expired->rt_genid ^= 1;

	std::vector<std::string> l = lines(read(0));
	ASSERT_EQ(l.size(), 2u) << "the header and the one live entry";
	for (const std::string &s : l)
		EXPECT_EQ(s.size(), 127u);
	EXPECT_EQ(l[0].rfind("Iface\tDestination\tGateway \tFlags\t\tRefCnt\tUse\tMetric\tSource\t\tMTU\tWindow\tIRTT\t"
			     "TOS\tHHRef\tHHUptod\tSpecDst",
			     0),
		  0u);
	char want[128];
	snprintf(want, sizeof(want), "eth0\t%08lX\t%08lX\t%8X\t%d\t%u\t%d\t%08lX\t%d\t%u\t%u\t%02X\t%d\t%1d\t%08X",
		 (unsigned long)rt->rt_dst, (unsigned long)rt->rt_gateway, RTCF_DIRECTSRC | RTCF_DOREDIRECT, 1, 0u, 0,
		 (unsigned long)rt->rt_src, 1500, 0u, 15u, 0x10, -1, 0, (u32)rt->rt_spec_dst);
	EXPECT_EQ(l[1].substr(0, std::strlen(want)), want);
	EXPECT_EQ(l[1].find_first_not_of(' ', std::strlen(want)), std::string::npos) << "padded with spaces";
	ip_rt_put(rt);
	ip_rt_put(expired);
}

TEST_F(RouteReport, StatFileShowsTheCountersOfTheProcessor)
{
	struct ip_dst *rt = lookup_in(eth0, ip(10, 9, 1, 1), ip(10, 9, 1, 2));
	ip_rt_put(rt);
	ip_rt_put(lookup_in(eth0, ip(10, 9, 1, 1), ip(10, 9, 1, 2)));
	std::vector<std::string> l = lines(read(1));
	ASSERT_EQ(l.size(), 2u);
	EXPECT_EQ(l[0], "entries  in_hit in_slow_tot in_slow_mc in_no_route in_brd in_martian_dst in_martian_src  "
			"out_hit out_slow_tot out_slow_mc  gc_total gc_ignored gc_goal_miss gc_dst_overflow "
			"in_hlist_search out_hlist_search");
	// One miss resolved by the FIB, one hit.
	EXPECT_EQ(l[1], "00000001  00000001 00000001 00000000 00000000 00000000 00000000 00000000  00000000 00000000 "
			"00000000 00000000 00000000 00000000 00000000 00000000 00000000 ");
}

TEST_F(RouteReport, GetRouteOutputReplyCarriesTheRoute)
{
	default_route();
	flush();
	rtnl_req r = request(RTM_F_NOTIFY, 0x10);
	r.u32_(RTA_DST, ip(192, 168, 7, 7));
	getroute_reply rep = get(r);
	EXPECT_EQ(rep.ack, 0);
	ASSERT_FALSE(rep.raw.empty());
	struct netlink_msg_header h;
	std::memcpy(&h, rep.raw.data(), sizeof(h));
	EXPECT_EQ(h.nlmsg_type, RTM_NEWROUTE);
	EXPECT_EQ(h.nlmsg_seq, 7u);
	EXPECT_EQ(rep.rtm.rtm_family, AF_INET);
	EXPECT_EQ(rep.rtm.rtm_dst_len, 32);
	EXPECT_EQ(rep.rtm.rtm_src_len, 0);
	EXPECT_EQ(rep.rtm.rtm_tos, 0x10);
	EXPECT_EQ(rep.rtm.rtm_table, TABLE_MAIN);
	EXPECT_EQ(rep.rtm.rtm_type, ROUTE_UNICAST);
	EXPECT_EQ(rep.rtm.rtm_flags & 0x300, 0x300u);
	EXPECT_TRUE(rep.rtm.rtm_flags & RTCF_NOTIFY);
	ASSERT_TRUE(rep.tb[RTA_TABLE] && rep.tb[RTA_DST] && rep.tb[RTA_OIF] && rep.tb[RTA_PREFSRC] &&
		    rep.tb[RTA_GATEWAY] && rep.tb[RTA_CACHEINFO]);
	EXPECT_EQ(rep.u32_(RTA_TABLE), (u32)TABLE_MAIN);
	EXPECT_EQ(rep.u32_(RTA_DST), (u32)ip(192, 168, 7, 7));
	EXPECT_EQ(rep.u32_(RTA_OIF), (u32)eth1->ifindex);
	EXPECT_EQ(rep.u32_(RTA_PREFSRC), (u32)ip(192, 168, 1, 1));
	EXPECT_EQ(rep.u32_(RTA_GATEWAY), (u32)ip(DEFAULT_GW));
	EXPECT_EQ(rep.tb[RTA_SRC], nullptr);
	EXPECT_EQ(rep.tb[RTA_IIF], nullptr);

	// The cached entry keeps the notify flag.
	struct flow_key fl = {};
	fl.nl.ip4.daddr = ip(192, 168, 7, 7);
	fl.nl.ip4.tos = 0x10;
	struct ip_dst *rt = nullptr;
	ASSERT_EQ(ip_route_output_key(&init_net, &rt, &fl), 0);
	EXPECT_TRUE(rt->rt_flags & RTCF_NOTIFY);
	EXPECT_EQ(rt_cache_stat.out_slow_tot, 1u);
	ip_rt_put(rt);
}

TEST_F(RouteReport, GetRouteInputAnswersTheEntryErrorAndUnknownDevices)
{
	rtnl_req r = request();
	r.u32_(RTA_DST, ip(10, 10, 0, 1)).u32_(RTA_SRC, ip(10, 10, 0, 2)).u32_(RTA_IIF, eth0->ifindex);
	getroute_reply ok = get(r);
	EXPECT_EQ(ok.ack, 0);
	ASSERT_TRUE(ok.tb[RTA_IIF] && ok.tb[RTA_SRC] && ok.tb[RTA_PREFSRC]);
	EXPECT_EQ(ok.u32_(RTA_IIF), (u32)eth0->ifindex);
	EXPECT_EQ(ok.rtm.rtm_src_len, 32);
	EXPECT_EQ(ok.u32_(RTA_PREFSRC), (u32)ip(10, 0, 0, 1)) << "input routes: the specific destination";

	// No route leads there: eth0 forwards, so the entry is an unreachable one.
	rtnl_req bad = request();
	bad.u32_(RTA_DST, ip(172, 16, 0, 9)).u32_(RTA_SRC, ip(10, 10, 0, 2)).u32_(RTA_IIF, eth0->ifindex);
	getroute_reply unreach = get(bad);
	EXPECT_EQ(unreach.ack, -ENETUNREACH);
	EXPECT_TRUE(unreach.raw.empty());

	rtnl_req nodev = request();
	nodev.u32_(RTA_DST, ip(10, 10, 0, 1)).u32_(RTA_IIF, 999);
	EXPECT_EQ(get(nodev).ack, -ENODEV);

	// Shorter than the route message.
	const unsigned char family_only[4] = { AF_INET, 0, 0, 0 };
	rtnl_req shorty(RTM_GETROUTE, NLM_F_REQUEST, family_only, sizeof(family_only));
	EXPECT_EQ(get(shorty).ack, -EINVAL);
}

} // namespace
