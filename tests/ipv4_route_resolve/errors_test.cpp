// What entries learn from ICMP and say back: redirect acceptance, redirect
// pacing, path MTU updates and estimates, paced unreachables, ip_rt_bug.
#include "fixture.h"
#include <cstring>
#include <net/icmp.h>
#include <net/neighbour.h>
#include <orvane/errno.h>
#include <orvane/jiffies.h>

namespace {

struct route_errors : route_fixture {
	void SetUp() override
	{
		route_fixture::SetUp();
		ASSERT_EQ(route("0.0.0.0", 0, eth0, "10.0.0.254"), 0);
	}
	std::string log() const { return std::string(fake_printk_log, fake_printk_len); }
	// The cached output route to 8.8.8.8 through 10.0.0.254.
	ip_dst *cached_route()
	{
		ip_dst *rt = output(ip("8.8.8.8"));
		ip_rt_put(rt);
		return rt;
	}
	void redirect(__be32 new_gw) { ip_route_redirect(ip("10.0.0.254"), ip("8.8.8.8"), new_gw, ip("10.0.0.1"), eth0); }
};

TEST_F(route_errors, accepted_redirect_replaces_the_entry)
{
	set_conf(eth0, IPV4_DEVCONF_ACCEPT_REDIRECTS, 1);
	ip_dst *old = cached_route();
	ASSERT_EQ(old->rt_gateway, ip("10.0.0.254"));
	int dev_refs = atomic_read(&eth0->refcnt);
	__be32 gw = ip("10.0.0.253");
	ASSERT_EQ(neigh_lookup(&arp_tbl, &gw, eth0), nullptr);

	redirect(ip("10.0.0.253"));
	std::vector<ip_dst *> now = cached();
	ASSERT_EQ(now.size(), 1u) << "the copy replaced the old entry in its chain";
	ip_dst *rt = now[0];
	EXPECT_NE(rt, old);
	EXPECT_EQ(rt->rt_gateway, ip("10.0.0.253"));
	EXPECT_TRUE(rt->rt_flags & RTCF_REDIRECTED);
	EXPECT_EQ(rt->rt_dst, ip("8.8.8.8"));
	ASSERT_NE(rt->dst.neighbour, nullptr);
	EXPECT_EQ(memcmp(rt->dst.neighbour->primary_key, &gw, 4), 0) << "bound to the new gateway's neighbour";
	EXPECT_EQ(rt->dst.neighbour->dev, eth0);
	EXPECT_EQ(rt->rt_genid, rt_genid(net));
	EXPECT_EQ(atomic_read(&rt->dst.__refcnt), 0) << "the table's, no user yet";
	EXPECT_EQ(atomic_read(&eth0->refcnt), dev_refs + 2) << "the copy and its new neighbour hold the device";
	EXPECT_EQ(rt->dst.lastuse, jiffies);
}

TEST_F(route_errors, redirect_with_an_unresolvable_neighbour_is_dropped)
{
	set_conf(eth0, IPV4_DEVCONF_ACCEPT_REDIRECTS, 1);
	ip_dst *old = cached_route();
	// The neighbour table is full of entries in use: no new neighbour.
	ASSERT_EQ(neigh_ifdown(&arp_tbl, nullptr), 0);
	int thresh = arp_tbl.gc_thresh3;
	arp_tbl.gc_thresh3 = 0;
	redirect(ip("10.0.0.253"));
	arp_tbl.gc_thresh3 = thresh;
	ASSERT_EQ(cached().size(), 1u);
	EXPECT_EQ(cached()[0], old);
	EXPECT_EQ(old->rt_gateway, ip("10.0.0.254"));
	EXPECT_EQ(atomic_read(&old->dst.__refcnt), 0) << "the walk's reference is given back";
}

TEST_F(route_errors, redirect_acceptance_rules)
{
	struct {
		const char *what;
		const char *new_gw;
		int accept, accept_all, forwarding, shared, secure;
		bool accepted;
	} cases[] = {
		{ "accepted on the device's word", "10.0.0.253", 1, 0, 0, 0, 0, true },
		{ "accepted on the word for all", "10.0.0.253", 0, 1, 0, 0, 0, true },
		{ "not accepted", "10.0.0.253", 0, 0, 0, 0, 0, false },
		{ "forwarding needs both", "10.0.0.253", 1, 0, 1, 0, 0, false },
		{ "forwarding with both", "10.0.0.253", 1, 1, 1, 0, 0, true },
		{ "same gateway", "10.0.0.254", 1, 0, 0, 0, 0, false },
		{ "multicast gateway", "224.0.0.1", 1, 0, 0, 0, 0, false },
		{ "broadcast gateway", "255.255.255.255", 1, 0, 0, 0, 0, false },
		{ "gateway in 0/8", "0.0.0.9", 1, 0, 0, 0, 0, false },
		{ "gateway off the link", "192.168.1.7", 1, 0, 0, 0, 0, false },
		{ "secure: not a default gateway", "10.0.0.253", 1, 0, 0, 0, 1, false },
		{ "secure: a default gateway", "10.0.0.252", 1, 0, 0, 0, 1, true },
		{ "shared media: any unicast", "192.168.1.7", 1, 0, 0, 1, 0, true },
		{ "shared media: not a local address", "10.0.0.1", 1, 0, 0, 1, 0, false },
	};
	// A route through 10.0.0.252 makes it a known gateway.
	ASSERT_EQ(route("10.5.0.0", 16, eth0, "10.0.0.252"), 0);
	set_all(IPV4_DEVCONF_LOG_MARTIANS, 1);
	for (auto &c : cases) {
		flush();
		fake_printk_clear();
		set_conf(eth0, IPV4_DEVCONF_ACCEPT_REDIRECTS, c.accept);
		set_all(IPV4_DEVCONF_ACCEPT_REDIRECTS, c.accept_all);
		set_conf(eth0, IPV4_DEVCONF_FORWARDING, c.forwarding);
		set_conf(eth0, IPV4_DEVCONF_SHARED_MEDIA, c.shared);
		set_conf(eth0, IPV4_DEVCONF_SECURE_REDIRECTS, c.secure);
		ip_dst *old = cached_route();
		redirect(ip(c.new_gw));
		std::vector<ip_dst *> now = cached();
		ASSERT_EQ(now.size(), 1u) << c.what;
		EXPECT_EQ(now[0]->rt_gateway, c.accepted ? ip(c.new_gw) : ip("10.0.0.254")) << c.what;
		EXPECT_EQ(now[0] != old, c.accepted) << c.what;
		if (!c.accepted) {
			// The log keeps each line with the message's level.
			std::string want = "<6>Redirect from 10.0.0.254 on eth0 about " + std::string(c.new_gw) + " ignored.\n";
			EXPECT_NE(log().find(want), std::string::npos) << c.what << ": " << log();
			EXPECT_NE(log().find("  Advised path = 10.0.0.1 -> 8.8.8.8\n"), std::string::npos) << c.what;
		} else {
			EXPECT_EQ(log().find("Redirect from"), std::string::npos) << c.what;
		}
		jiffies = jiffies + 10000; // past the message rate limit
	}
}

TEST_F(route_errors, redirect_needs_an_active_cache_and_a_fitting_entry)
{
	set_conf(eth0, IPV4_DEVCONF_ACCEPT_REDIRECTS, 1);
	ip_dst *old = cached_route();
	net->ipv4.current_rt_cache_rebuild_count = 5; // caching stopped
	redirect(ip("10.0.0.253"));
	EXPECT_EQ(cached(), std::vector<ip_dst *>{ old });
	net->ipv4.current_rt_cache_rebuild_count = 0;

	// From another gateway than the entry's: nothing fits.
	ip_route_redirect(ip("10.0.0.250"), ip("8.8.8.8"), ip("10.0.0.253"), ip("10.0.0.1"), eth0);
	EXPECT_EQ(cached(), std::vector<ip_dst *>{ old });
	// About another sender's traffic.
	ip_route_redirect(ip("10.0.0.254"), ip("8.8.8.8"), ip("10.0.0.253"), ip("10.0.0.9"), eth0);
	EXPECT_EQ(cached(), std::vector<ip_dst *>{ old });
	// Not silent about an unconfigured device either: nothing happens at all.
	in_device *saved = eth0->ip_ptr;
	eth0->ip_ptr = nullptr;
	redirect(ip("10.0.0.253"));
	eth0->ip_ptr = saved;
	EXPECT_EQ(cached(), std::vector<ip_dst *>{ old });
}

// A forwarded packet's route that asks for redirects.
struct redirect_pacing : route_errors {
	skbuff *skb = nullptr;
	ip_dst *rt = nullptr;
	std::vector<icmp_sent> icmp; // what went out
	void SetUp() override
	{
		route_errors::SetUp();
		set_conf(eth0, IPV4_DEVCONF_FORWARDING, 1);
		set_conf(eth0, IPV4_DEVCONF_SEND_REDIRECTS, 1);
		skb = packet(ip("10.0.0.5"), ip("10.0.0.77"), eth0);
		ASSERT_EQ(ip_route_input_slow(skb, ip("10.0.0.77"), ip("10.0.0.5"), 0, eth0), 0);
		rt = input_route(skb);
		ASSERT_TRUE(rt->rt_flags & RTCF_DOREDIRECT);
	}
	// Sends once per tick for ticks; the ticks at which redirects went.
	std::vector<unsigned long> run(unsigned long ticks)
	{
		std::vector<unsigned long> sent;
		for (unsigned long t = 0; t < ticks; t++) {
			ip_route_send_redirect(skb);
			std::vector<icmp_sent> now = icmp_out();
			icmp.insert(icmp.end(), now.begin(), now.end());
			if (!now.empty())
				sent.push_back(jiffies);
			jiffies = jiffies + 1;
		}
		return sent;
	}
};

TEST_F(redirect_pacing, gaps_double_until_the_host_is_given_up)
{
	set_all(IPV4_DEVCONF_LOG_MARTIANS, 1);
	std::vector<unsigned long> sent = run(30000);
	ASSERT_EQ(sent.size(), 9u) << "redirect_number redirects, no tenth";
	for (size_t n = 1; n < sent.size(); n++)
		EXPECT_EQ(sent[n] - sent[n - 1], (20UL << n) + 1) << "before redirect " << n + 1;
	EXPECT_EQ(icmp[0].type, ICMP_REDIRECT);
	EXPECT_EQ(icmp[0].code, ICMP_REDIR_HOST);
	EXPECT_EQ(icmp[0].info, rt->rt_gateway);
	std::string want = "<4>host 10.0.0.5/if" + std::to_string(eth0->ifindex) +
			   " ignores redirects for 10.0.0.77 to 10.0.0.77.\n";
	EXPECT_NE(log().find(want), std::string::npos) << log();

	// Still asked every tick, it stays silent; a quiet spell starts over.
	jiffies = jiffies + 20479; // 20480 ticks after the last attempt
	EXPECT_TRUE(run(1).empty()) << "the silence must have passed, not just been reached";
	jiffies = jiffies + 20480; // one more than redirect_silence
	EXPECT_EQ(run(1).size(), 1u);
}

TEST_F(redirect_pacing, nothing_without_send_redirects)
{
	set_conf(eth0, IPV4_DEVCONF_SEND_REDIRECTS, 0);
	EXPECT_TRUE(run(100).empty());
	set_all(IPV4_DEVCONF_SEND_REDIRECTS, 1);
	EXPECT_EQ(run(1).size(), 1u) << "the word for all suffices";
}

TEST_F(route_errors, pmtu_update)
{
	ip_dst *rt = cached_route();
	dst *d = &rt->dst;
	// The tick counter is 32 bits wide and may be about to wrap.
	u32 now = jiffies;

	ip_route_update_pmtu(d, 1600);
	EXPECT_EQ(dst_metric(d, RTAX_MTU), 1500u) << "never raised";
	ip_route_update_pmtu(d, 60);
	EXPECT_EQ(dst_metric(d, RTAX_MTU), 1500u) << "below the IPv4 minimum";
	EXPECT_EQ(d->expires, 0u);

	ip_route_update_pmtu(d, 1400);
	EXPECT_EQ(dst_metric(d, RTAX_MTU), 1400u);
	EXPECT_EQ(d->expires, (u32)(now + 600000));

	jiffies = jiffies + 1000;
	ip_route_update_pmtu(d, 1300);
	EXPECT_EQ(d->expires, (u32)(now + 600000)) << "an earlier expiry stays";

	ip_route_update_pmtu(d, 500);
	EXPECT_EQ(dst_metric(d, RTAX_MTU), 552u) << "min_pmtu";
	EXPECT_TRUE(dst_metric(d, RTAX_LOCK) & (1U << RTAX_MTU));
	ip_route_update_pmtu(d, 400);
	EXPECT_EQ(dst_metric(d, RTAX_MTU), 552u) << "locked";

	EXPECT_EQ(ipv4_route_methods.update_pmtu, ip_route_update_pmtu);
}

TEST_F(route_errors, fragmentation_needed)
{
	struct {
		const char *what;
		u32 entry_mtu;
		u16 quoted_len, announced;
		u16 answer;
		u32 stored;
		bool locked;
	} cases[] = {
		{ "announced", 1500, 1500, 1400, 1400, 1400, false },
		{ "old router, header taken off", 1500, 1500, 0, 576, 576, false },
		{ "old router, big entry", 9000, 1500, 0, 1492, 1492, false },
		{ "below min_pmtu", 1500, 1500, 500, 552, 552, true },
		{ "not below the quoted length", 1500, 1000, 1200, 576, 576, false },
		{ "bogus small MTU", 1500, 300, 40, 552, 552, true }, // plateau 296, then the floor,
		{ "smallest plateau", 1500, 100, 0, 552, 552, true },
		{ "above the entry", 1400, 1500, 1450, 1450, 1400, false },
	};
	for (auto &c : cases) {
		flush();
		ip_dst *rt = cached_route();
		rt->dst.metrics[RTAX_MTU - 1] = c.entry_mtu;
		iphdr iph = {};
		iph.ihl = 5;
		iph.tot_len = cpu_to_be16(c.quoted_len);
		iph.saddr = ip("10.0.0.1");
		iph.daddr = ip("8.8.8.8");
		EXPECT_EQ(ip_route_frag_needed(net, &iph, c.announced, eth0), c.answer) << c.what;
		EXPECT_EQ(dst_metric(&rt->dst, RTAX_MTU), c.stored) << c.what;
		EXPECT_EQ((dst_metric(&rt->dst, RTAX_LOCK) & (1U << RTAX_MTU)) != 0, c.locked) << c.what;
		EXPECT_EQ(rt->dst.expires != 0, c.stored < c.entry_mtu) << c.what;
	}
}

TEST_F(route_errors, fragmentation_needed_touches_only_the_quoted_flow)
{
	ip_dst *rt = cached_route();
	iphdr iph = {};
	iph.ihl = 5;
	iph.tot_len = cpu_to_be16(1500);
	iph.saddr = ip("10.0.0.9"); // another source
	iph.daddr = ip("8.8.8.8");
	EXPECT_EQ(ip_route_frag_needed(net, &iph, 1400, eth0), 1400) << "nothing known: the announced MTU";
	EXPECT_EQ(dst_metric(&rt->dst, RTAX_MTU), 1500u);

	iph.saddr = ip("10.0.0.1");
	ipv4_config.no_pmtu_disc = 1;
	EXPECT_EQ(ip_route_frag_needed(net, &iph, 1400, eth0), 0);
	EXPECT_EQ(dst_metric(&rt->dst, RTAX_MTU), 1500u);
	ipv4_config.no_pmtu_disc = 0;

	atomic_set(&net->ipv4.rt_genid, 78); // the entry expired
	EXPECT_EQ(ip_route_frag_needed(net, &iph, 1400, eth0), 1400);
	EXPECT_EQ(dst_metric(&rt->dst, RTAX_MTU), 1500u);
}

TEST_F(route_errors, unreachables_are_paced)
{
	set_conf(eth0, IPV4_DEVCONF_FORWARDING, 1);
	ASSERT_EQ(unroute(TABLE_MAIN, "0.0.0.0", 0), 0); // no default route
	skbuff *skb = packet(ip("10.0.0.5"), ip("8.8.8.8"), eth0);
	ASSERT_EQ(ip_route_input_slow(skb, ip("8.8.8.8"), ip("10.0.0.5"), 0, eth0), 0);
	ip_dst *rt = input_route(skb);
	auto deliver = [&](int n) {
		for (int i = 0; i < n; i++) {
			skbuff *p = skb_clone(skb, GFP_ATOMIC);
			EXPECT_EQ(rt->dst.input(p), 0);
		}
	};

	std::vector<icmp_sent> icmp;
	auto sent = [&] {
		std::vector<icmp_sent> now = icmp_out();
		icmp.insert(icmp.end(), now.begin(), now.end());
		return icmp.size();
	};
	deliver(7);
	EXPECT_EQ(sent(), 5u) << "error_burst / error_cost back to back";
	EXPECT_EQ(ip_stat(IP_MIB_INNOROUTES), 7u);
	EXPECT_EQ(icmp[0].type, ICMP_DEST_UNREACH);
	EXPECT_EQ(icmp[0].code, ICMP_NET_UNREACH);
	jiffies = jiffies + 999;
	deliver(1);
	EXPECT_EQ(sent(), 5u);
	jiffies = jiffies + 1;
	deliver(2);
	EXPECT_EQ(sent(), 6u) << "then one a second";

	struct {
		int error, code;
	} codes[] = { { EHOSTUNREACH, ICMP_HOST_UNREACH }, { EACCES, ICMP_PKT_FILTERED }, { EINVAL, -1 } };
	for (auto &c : codes) {
		icmp.clear();
		rt->dst.error = (s16)c.error;
		jiffies = jiffies + 10000;
		deliver(1);
		if (c.code < 0) {
			EXPECT_EQ(sent(), 0u) << c.error;
		} else {
			ASSERT_EQ(sent(), 1u) << c.error;
			EXPECT_EQ(icmp[0].code, c.code) << c.error;
		}
	}
	EXPECT_EQ(ip_stat(IP_MIB_INNOROUTES), 10u) << "only network unreachables count";
}

TEST_F(route_errors, rt_bug_reports_and_frees)
{
	skbuff *skb = packet(ip("10.0.0.5"), ip("10.0.0.1"), eth0);
	ASSERT_EQ(ip_route_input_slow(skb, ip("10.0.0.1"), ip("10.0.0.5"), 0, eth0), 0);
	skbuff *p = skb_clone(skb, GFP_ATOMIC);
	EXPECT_EQ(input_route(skb)->dst.output(p), 0);
	EXPECT_NE(log().find("<7>ip_rt_bug: 10.0.0.5 -> 10.0.0.1, lo\n"), std::string::npos) << log();

	skbuff *bare = skb_clone(skb, GFP_ATOMIC);
	dst_release(bare->dst);
	bare->dst = nullptr;
	EXPECT_EQ(ip_rt_bug(bare), 0);
	EXPECT_NE(log().find("<7>ip_rt_bug: 10.0.0.5 -> 10.0.0.1, ?\n"), std::string::npos) << log();
}

} // namespace
