// Output lookups that meet an IPsec policy: with no SA yet and larval drop
// on, the caller gets a one-shot route that discards what it is given.
#include "route_fixture.h"
#include <net/xfrm.h>
#include <orvane/abi/in.h>

namespace {

struct route_ipsec : route_test {
	xfrm_policy *pol = nullptr;
	void TearDown() override
	{
		xfrm_policy_flush(&init_net, XFRM_POLICY_TYPE_MAIN, nullptr);
		if (pol)
			xfrm_pol_put(pol);
		route_test::TearDown();
	}
	// Outbound traffic to daddr wants ESP in transport mode.
	void require_esp(__be32 daddr)
	{
		pol = xfrm_policy_alloc(&init_net, GFP_KERNEL);
		ASSERT_NE(pol, nullptr);
		pol->family = AF_INET;
		pol->action = XFRM_ACTION_ALLOW;
		pol->selector.family = AF_INET;
		pol->selector.daddr.a4 = daddr;
		pol->selector.prefixlen_d = 32;
		pol->xfrm_nr = 1;
		xfrm_sa_template &t = pol->xfrm_vec[0];
		t.id.proto = IPPROTO_ESP;
		t.mode = XFRM_SAMODE_TRANSPORT;
		t.encap_family = AF_INET;
		t.aalgos = t.ealgos = t.calgos = ~0u;
		ASSERT_EQ(xfrm_policy_insert(XFRM_DIR_OUT, pol, 0), 0);
	}
};

TEST_F(route_ipsec, NoSaYetGivesAOneShotBlackholeRoute)
{
	default_route();
	const __be32 peer = ip(192, 0, 2, 7);
	require_esp(peer);
	ASSERT_EQ(init_net.xfrm.sysctl_larval_drop, 1);

	flow_key fl = {};
	fl.nl.ip4.daddr = peer;
	fl.proto = IPPROTO_UDP;
	ip_dst *rt = nullptr;
	ASSERT_EQ(ip_route_output_flow(&init_net, &rt, &fl, nullptr, 0), 0);
	ASSERT_NE(rt, nullptr);
	EXPECT_EQ(rt->dst.ops, &ipv4_dst_blackhole_methods);
	EXPECT_EQ(rt->dst.output, dst_discard);
	EXPECT_EQ(rt->dst.input, dst_discard);
	// A copy of the route the packet would have taken.
	EXPECT_EQ(rt->dst.dev, eth1);
	EXPECT_EQ(rt->rt_dst, peer);
	EXPECT_EQ(rt->rt_src, ip(192, 168, 1, 1));
	EXPECT_EQ(rt->rt_gateway, ip(DEFAULT_GW));
	EXPECT_EQ(rt->rt_type, ROUTE_UNICAST);
	// Never cached: its check refuses it, and the next lookup makes
	// another one.
	EXPECT_EQ(rt->dst.ops->check(&rt->dst, 0), nullptr);
	ip_dst *again = nullptr;
	ASSERT_EQ(ip_route_output_flow(&init_net, &again, &fl, nullptr, 0), 0);
	EXPECT_NE(again, rt);
	EXPECT_EQ(again->dst.ops, &ipv4_dst_blackhole_methods);

	// What is sent on it goes nowhere.
	struct skbuff *skb = packet(eth1);
	skb->dst = &rt->dst;
	EXPECT_EQ(rt->dst.output(skb), 0);
	ip_rt_put(again);

	// A lookup without a protocol does not ask IPsec: the plain route.
	flow_key plain = {};
	plain.nl.ip4.daddr = peer;
	ip_dst *prt = nullptr;
	ASSERT_EQ(ip_route_output_flow(&init_net, &prt, &plain, nullptr, 0), 0);
	EXPECT_EQ(prt->dst.ops, &ipv4_route_methods);
	ip_rt_put(prt);
}

TEST_F(route_ipsec, WithoutLarvalDropTheLookupIsToldToTryAgain)
{
	default_route();
	const __be32 peer = ip(192, 0, 2, 8);
	require_esp(peer);
	init_net.xfrm.sysctl_larval_drop = 0;
	flow_key fl = {};
	fl.nl.ip4.daddr = peer;
	fl.proto = IPPROTO_UDP;
	ip_dst *rt = nullptr;
	EXPECT_EQ(ip_route_output_flow(&init_net, &rt, &fl, nullptr, 0), -EAGAIN);
	init_net.xfrm.sysctl_larval_drop = 1;
}

} // namespace
