// The "nat" table and its hooks over the whole IPv4 packet filter: IPv4
// tracking, the family glue and defragmentation as nf_ipv4 starts them,
// then the rule engine, the NAT core and the table in the boot's order.
// Rules are loaded through the replace option as user space loads them;
// packets go through the registered hooks of each point.
#pragma once
#include "../nf_ipv4/nf4_fixture.h"
#include "../nf_tables/nft_fixture.h"
#include "../nf_nat/nat_boot.h"
#include <net/flow.h>
#include <net/netfilter/nf_nat.h>
#include <orvane/abi/nf_nat.h>
#include "fake_services.h"

constexpr u32 PRE = NF_INET_PRE_ROUTING, LIN = NF_INET_LOCAL_IN, LOUT = NF_INET_LOCAL_OUT,
	      POST = NF_INET_POST_ROUTING;
constexpr __be32 FAR = __builtin_bswap32(0xac100009); // 172.16.0.9

inline __be16 port(u16 host) { return __builtin_bswap16(host); }

// An SNAT or DNAT rule to addr (and port when given), for UDP to dport
// when given.
inline rule nat_rule(const char *name, __be32 addr, u16 p = 0, u32 rangesize = 1, int dport = -1)
{
	nat_multi_range mr{};
	mr.rangesize = rangesize;
	mr.range[0].flags = NAT_RANGE_MAP_IPS | (p ? NAT_RANGE_PROTO_SPECIFIED : 0);
	mr.range[0].min_ip = mr.range[0].max_ip = addr;
	mr.range[0].min.all = mr.range[0].max.all = port(p);
	rule r;
	r.target = ext_rec(name, &mr, sizeof(mr));
	if (dport >= 0) {
		r.ip.proto = IPPROTO_UDP;
		r.matches = {udp_mt(0, 0xffff, (u16)dport, (u16)dport)};
	}
	return r;
}
inline rule drop_rule()
{
	rule r;
	r.target = std_tg(V_DROP);
	return r;
}

// The "nat" rules: each valid hook's rules before its ACCEPT policy, then
// the end.
struct nat_rules {
	std::vector<rule> chain[5];

	blob layout() const
	{
		std::vector<rule> all;
		std::vector<std::pair<int, int>> at;
		for (u32 h : {PRE, LOUT, POST}) {
			int first = (int)all.size();
			all.insert(all.end(), chain[h].begin(), chain[h].end());
			at.push_back({first, (int)all.size()});
			all.push_back(rule{});
		}
		all.push_back(rule{.target = err_tg("ERROR")});
		blob b(all);
		b.valid = 0x19;
		int i = 0;
		for (u32 h : {PRE, LOUT, POST}) {
			b.hook(h, at[(size_t)i].first, at[(size_t)i].second);
			i++;
		}
		return b;
	}
	// The place of rule i of hook h's chain in the table.
	int index(u32 h, int i) const
	{
		int n = 0;
		for (u32 k : {PRE, LOUT, POST}) {
			if (k == h)
				return n + i;
			n += (int)chain[k].size() + 1;
		}
		return -1;
	}
};

// Allocations of at least this size fail while set (a packet head that
// cannot grow or be copied); the small ones of tracking go on.
inline void fail_big_allocs(size_t size)
{
	fake_slab_fail_after = size >= 1024 ? 0 : -1;
}

struct nat_test : nf4_test {
	sock ctl_sk{};
	char *umem = nullptr;
	bool nat_up = false, core_up = false;
	nat_rules loaded;
	std::vector<net_namespace *> tracked;

	void SetUp() override
	{
		nf4_test::SetUp();
		nft_boot_tables();
		ctl_sk.net = &init_net;
		umem = (char *)host_user_map(64 * 1024);
		nat_boot_start(tracked);
		if (HasFatalFailure())
			return;
		core_up = true;
		ASSERT_EQ(nf_nat_rule_init(), 0);
		nat_up = true;
	}
	void TearDown() override
	{
		fake_slab_on_alloc = nullptr;
		fake_slab_fail_after = -1;
		free_packets();
		if (nat_up)
			nf_nat_rule_fini();
		if (core_up)
			nf_nat_fini();
		nat_boot_untrack(tracked);
		EXPECT_EQ(ip_nat_decode_session, nullptr);
		EXPECT_EQ(init_net.ipv4.nat_table, nullptr);
		host_user_unmap();
		nf4_test::TearDown();
	}
	// Loads rules into the namespace's "nat" table: 0 or the error.
	int load(const nat_rules &r)
	{
		cred_scope admin(true);
		u32 old = init_net.ipv4.nat_table->private_->number;
		constexpr size_t COUNTERS_AT = 48 * 1024;
		auto v = r.layout().replace("nat", old, (u32)(uintptr_t)(umem + COUNTERS_AT));
		memcpy(umem, v.data(), v.size());
		int ret = nf_setsockopt(&ctl_sk, PF_INET, IPT_SO_SET_REPLACE, const_io_buf::user(umem),
					(unsigned int)v.size());
		if (!ret)
			loaded = r;
		return ret;
	}
	// DROP first in every chain: a walk would show.
	void load_drop_all()
	{
		nat_rules r;
		for (u32 h : {PRE, LOUT, POST})
			r.chain[h] = {drop_rule()};
		ASSERT_EQ(load(r), 0);
	}
	// How many packets rule i of hook h's chain (its policy when i is the
	// chain's length) has counted.
	u64 hits(u32 h, int i) const
	{
		xt_rule_set *s = init_net.ipv4.nat_table->private_;
		int n = loaded.index(h, i);
		u32 off = 0;
		for (int k = 0; k < n; k++)
			off += ((ip_rule_entry *)((char *)s->entries + off))->next_offset;
		return ((ip_rule_entry *)((char *)s->entries + off))->pcnt;
	}
	// The registered NAT hook at a point (priority -100 or 100).
	static nf_hook_entry *nat_entry(unsigned int point)
	{
		nf_hook_entry *found = nullptr;
		nf_hook_entry *e;
		list_for_each_entry(e, &nf_hooks[NFPROTO_IPV4][point], list)
		{
			if (e->priority == -100 || e->priority == 100) {
				EXPECT_EQ(found, nullptr);
				found = e;
			}
		}
		return found;
	}
	// Only the NAT hook of a point, the packet staying the test's.
	unsigned int nat_hook(unsigned int point, skbuff *skb)
	{
		nf_hook_entry *e = nat_entry(point);
		EXPECT_NE(e, nullptr);
		bool in = point == PRE || point == LIN;
		return e->hook(point, skb, in ? dev : nullptr, in ? nullptr : dev, nullptr);
	}
	// What the tracking hook of the packet's way does (PRE_ROUTING for
	// received packets, LOCAL_OUT for sent ones).
	static void track(skbuff *skb, bool sent)
	{
		nf_conntrack_in(&init_net, NFPROTO_IPV4, sent ? LOUT : PRE, skb);
	}
	// A UDP datagram; sent ones carry the output route (or rt).
	skbuff *udp(__be32 s, u16 sport, __be32 d, u16 dport, bool sent, ip_dst *rt = nullptr)
	{
		dgram g{.sport = sport, .dport = dport, .payload = pattern(12), .src = s, .dst = d};
		return ip_pkt(IPPROTO_UDP, s, d, g.bytes(), 0, 0, rt ? rt : sent ? out_rt : nullptr);
	}
	// Forwarded: PRE_ROUTING, routed out (by the output route when the
	// first hooks dropped the input one), POST_ROUTING.
	int forward(skbuff *skb)
	{
		int r = hook(PRE, skb);
		if (r != 1)
			return r;
		take_passed(skb);
		if (!skb->dst) {
			dst_hold(&out_rt->dst);
			skb->dst = &out_rt->dst;
		}
		return hook(POST, skb);
	}
	// The packet as it left the hooks.
	static iphdr *iph(skbuff *skb) { return ip_hdr(skb); }
	static u16 sport(skbuff *skb) { return be16_to_cpu(*(__be16 *)(skb_network_header(skb) + 20)); }
	static u16 dport(skbuff *skb) { return be16_to_cpu(*(__be16 *)(skb_network_header(skb) + 22)); }
	// Whether the IP header and the UDP or ICMP checksum add up.
	static bool sums_ok(skbuff *skb)
	{
		const u8 *p = skb_network_header(skb);
		unsigned int len = be16_to_cpu(ip_hdr(skb)->tot_len);
		std::vector<u8> hdr(p, p + 20), l4(p + 20, p + len);
		if (ones_sum(hdr) != 0xffff)
			return false;
		if (ip_hdr(skb)->protocol == IPPROTO_ICMP)
			return ones_sum(l4) == 0xffff;
		return ones_sum(l4, pseudo_start(ip_hdr(skb)->saddr, ip_hdr(skb)->daddr, IPPROTO_UDP, (u32)l4.size())) ==
		       0xffff;
	}
	std::string log() { return std::string(fake_printk_log, fake_printk_len); }
};
