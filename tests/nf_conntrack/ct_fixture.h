// Connection tracking over the initial namespace, with a layer-3 tracker
// of the test's own for IPv4 (the family's real one comes with IPv4
// tracking) and hand-made IPv4 packets.
#pragma once
#include "../net_rtnl/rtnl_fixture.h"
#include "fake_printk.h"
#include <cstring>
#include <vector>
#include <net/netfilter/nf_conntrack.h>
#include <net/netfilter/nf_conntrack_l4proto.h>
#include <orvane/jiffies.h>
#include <orvane/mm.h>
#include <orvane/skbuff.h>
#include <orvane/abi/in.h>

constexpr u32 A = 0x0a000001, B = 0x0a000002, C = 0x0a000003;

inline bool test_ip_tuple(const skbuff *skb, unsigned int nhoff, nf_conntrack_tuple *t)
{
	memcpy(&t->src.u3.ip, skb->data + nhoff + 12, 4);
	memcpy(&t->dst.u3.ip, skb->data + nhoff + 16, 4);
	return true;
}
inline bool test_ip_invert(nf_conntrack_tuple *inv, const nf_conntrack_tuple *t)
{
	inv->src.u3.ip = t->dst.u3.ip;
	inv->dst.u3.ip = t->src.u3.ip;
	return true;
}
inline int test_ip_print(seq_file *, const nf_conntrack_tuple *) { return 0; }
inline int test_ip_l4(const skbuff *skb, unsigned int nhoff, unsigned int *dataoff, u8 *proto)
{
	*dataoff = nhoff + 20;
	*proto = skb->data[nhoff + 9];
	return VERDICT_ACCEPT;
}
inline nf_conntrack_l3proto test_ipv4 = {2, "ipv4", test_ip_tuple, test_ip_invert, test_ip_print, test_ip_l4};

// A UDP checksum the test says is good or bad.
inline bool udp_sum_bad;
inline __sum16 test_checksum(skbuff *, unsigned int, unsigned int, u8) { return udp_sum_bad ? 1 : 0; }
inline struct nf_afinfo test_afinfo = {2, test_checksum};

struct pkt {
	u32 src = A, dst = B;
	u16 sport = 1000, dport = 53;
	u8 proto = IPPROTO_UDP;
	int udplen = -1; // the length field; -1: 8
	u16 check = 0;
	unsigned int l4bytes = 8;
};

inline skbuff *make_pkt(const pkt &p)
{
	skbuff *skb = alloc_skb(128, GFP_KERNEL);
	skb_reserve(skb, 16);
	u8 *h = skb_put(skb, 20 + p.l4bytes);
	memset(h, 0, 20 + p.l4bytes);
	h[0] = 0x45;
	h[9] = p.proto;
	u32 s = __builtin_bswap32(p.src), d = __builtin_bswap32(p.dst);
	memcpy(h + 12, &s, 4);
	memcpy(h + 16, &d, 4);
	skb_reset_network_header(skb);
	u8 *u = h + 20;
	if (p.l4bytes >= 8) {
		u16 len = (u16)(p.udplen < 0 ? 8 : p.udplen);
		u[0] = (u8)(p.sport >> 8), u[1] = (u8)p.sport, u[2] = (u8)(p.dport >> 8), u[3] = (u8)p.dport;
		u[4] = (u8)(len >> 8), u[5] = (u8)len, u[6] = (u8)(p.check >> 8), u[7] = (u8)p.check;
	}
	return skb;
}

inline pkt reply_of(pkt p)
{
	std::swap(p.src, p.dst);
	std::swap(p.sport, p.dport);
	return p;
}

inline nf_conntrack_tuple tuple_of(const pkt &p)
{
	nf_conntrack_tuple t{};
	t.src.u3.ip = __builtin_bswap32(p.src);
	t.dst.u3.ip = __builtin_bswap32(p.dst);
	t.src.l3num = 2;
	t.dst.protonum = p.proto;
	if (p.proto == IPPROTO_UDP) {
		t.src.u.all = __builtin_bswap16(p.sport);
		t.dst.u.all = __builtin_bswap16(p.dport);
	}
	return t;
}

inline nf_conn *ct_of(skbuff *skb)
{
	ip_conntrack_info ctinfo;
	return nf_ct_get(skb, &ctinfo);
}

// Tracking started on the initial namespace for each test, stopped after.
struct ct_test : rtnl_test {
	static void boot_sysctl()
	{
		static bool done = [] {
			EXPECT_EQ(net_sysctl_init(), 0);
			return true;
		}();
		(void)done;
	}
	void start(unsigned int hashsize = 64)
	{
		nf_conntrack_htable_size = hashsize;
		ASSERT_EQ(nf_conntrack_net_start(&init_net), 0);
		if (ipv4_stand_in) {
			ASSERT_EQ(nf_conntrack_l3proto_register(&test_ipv4), 0);
			ASSERT_EQ(nf_conntrack_l4proto_register(&nf_conntrack_l4proto_udp4), 0);
		}
		started = true;
	}
	void stop()
	{
		for (skbuff *s : held)
			kfree_skb(s);
		held.clear();
		if (ipv4_stand_in) {
			nf_conntrack_l4proto_unregister(&nf_conntrack_l4proto_udp4);
			nf_conntrack_l3proto_unregister(&test_ipv4);
		}
		nf_conntrack_net_stop(&init_net);
		nf_conntrack_htable_size = 0;
		started = false;
	}
	// What every tracking test needs before tracking starts.
	void prepare()
	{
		rtnl_test::SetUp();
		boot_sysctl();
		nf_afinfo[2] = &test_afinfo;
		udp_sum_bad = false;
		fake_printk_clear();
		jiffies += 1000000;
	}
	void SetUp() override
	{
		prepare();
		start();
	}
	void TearDown() override
	{
		if (started)
			stop();
		EXPECT_EQ(ip_ct_attach, nullptr);
		EXPECT_EQ(nf_ct_destroy, nullptr);
		rtnl_test::TearDown();
	}
	nf_ct_stat &stat() { return *init_net.ct.stat; }
	int count() { return atomic_read(&init_net.ct.count); }

	// A packet through tracking at PRE_ROUTING; kept until the test ends.
	skbuff *in(const pkt &p, unsigned int *verdict = nullptr, unsigned int hook = NF_INET_PRE_ROUTING)
	{
		skbuff *skb = make_pkt(p);
		unsigned int v = nf_conntrack_in(&init_net, 2, hook, skb);
		if (verdict)
			*verdict = v;
		held.push_back(skb);
		return skb;
	}
	// In and out again: a connection's first packet is confirmed.
	nf_conn *pass(const pkt &p)
	{
		skbuff *skb = in(p);
		nf_conn *ct = ct_of(skb);
		if (ct && !nf_ct_is_confirmed(ct))
			EXPECT_EQ(__nf_conntrack_confirm(skb), VERDICT_ACCEPT);
		return ct;
	}
	void release(skbuff *skb)
	{
		std::erase(held, skb);
		kfree_skb(skb);
	}
	void release_all()
	{
		for (skbuff *s : held)
			kfree_skb(s);
		held.clear();
	}
	std::vector<skbuff *> held;
	bool started = false;
	// Off where a test starts the family's real IPv4 tracking instead.
	bool ipv4_stand_in = true;
};
