// NAT over connection tracking of the initial namespace: the fixture of
// nf_conntrack with the family's real IPv4 tracking, hand-made packets with
// real checksums and a reference checksum to verify them by.
#pragma once
#include "../nf_conntrack/ct_fixture.h"
#include "nat_boot.h"
#include <net/netfilter/nf_nat.h>
#include <net/netfilter/nf_conntrack_extend.h>
#include <net/netfilter/nf_conntrack_ipv4.h>
#include <net/netfilter/nf_conntrack_helper.h>

constexpr u32 N = 0xc0a80001, D = 0x0a000004, E = 0x0a000005;

inline u16 rd16(const u8 *p) { return (u16)(p[0] << 8 | p[1]); }
inline u32 rd32(const u8 *p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }
inline void wr16(u8 *p, u16 v) { p[0] = (u8)(v >> 8), p[1] = (u8)v; }
inline void wr32(u8 *p, u32 v) { wr16(p, (u16)(v >> 16)), wr16(p + 2, (u16)v); }

// The ones'-complement sum of big-endian words, folded.
inline u32 ref_sum(const u8 *p, size_t len, u32 s = 0)
{
	for (size_t i = 0; i + 1 < len; i += 2)
		s += rd16(p + i);
	if (len & 1)
		s += (u32)p[len - 1] << 8;
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return s;
}
// Whether the IP header at ip sums right.
inline bool ip_sum_ok(const u8 *ip) { return ref_sum(ip, (ip[0] & 15) * 4) == 0xffff; }
// Whether the transport part of the packet at ip sums right with its
// pseudo header (len bytes of transport data).
inline bool l4_sum_ok(const u8 *ip, size_t len)
{
	const u8 *l4 = ip + (ip[0] & 15) * 4;
	u32 s = ref_sum(ip + 12, 8);
	s += ip[9];
	s += (u32)len;
	return ref_sum(l4, len, s) == 0xffff;
}
inline u16 ref_check(const u8 *ip, u8 *l4, size_t len, int field)
{
	wr16(l4 + field, 0);
	u32 s = ref_sum(ip + 12, 8) + ip[9] + (u32)len;
	return (u16)~ref_sum(l4, len, s);
}

struct seg {
	u32 src = A, dst = C;
	u16 sport = 1000, dport = 80;
	u8 proto = IPPROTO_TCP;
	u32 seq = 1000, ack = 0;
	std::vector<u8> opts;    // TCP options, a multiple of 4
	std::vector<u8> payload;
	bool udp_nosum = false;
	u8 icmp_type = 8;
	u16 icmp_id = 7;
};

// A packet of s with room in front and at least 64 bytes behind, or
// exactly exact_tailroom.
inline skbuff *build(const seg &s, int exact_tailroom = -1)
{
	unsigned int l4h = s.proto == IPPROTO_TCP ? 20 + (unsigned int)s.opts.size() : 8;
	unsigned int len = 20 + l4h + (unsigned int)s.payload.size();
	skbuff *skb = alloc_skb(len + 64 + 32, GFP_KERNEL);
	skb_reserve(skb, exact_tailroom < 0 ? 32 : skb_tailroom(skb) - (int)len - exact_tailroom);
	u8 *ip = skb_put(skb, len);
	memset(ip, 0, len);
	ip[0] = 0x45;
	wr16(ip + 2, (u16)len);
	ip[8] = 64;
	ip[9] = s.proto;
	wr32(ip + 12, s.src);
	wr32(ip + 16, s.dst);
	wr16(ip + 10, (u16)~ref_sum(ip, 20));
	skb_reset_network_header(skb);
	u8 *l4 = ip + 20;
	if (!s.payload.empty())
		memcpy(l4 + l4h, s.payload.data(), s.payload.size());
	unsigned int l4len = len - 20;
	if (s.proto == IPPROTO_TCP) {
		wr16(l4, s.sport), wr16(l4 + 2, s.dport);
		wr32(l4 + 4, s.seq), wr32(l4 + 8, s.ack);
		l4[12] = (u8)((l4h / 4) << 4);
		l4[13] = 0x10;
		wr16(l4 + 14, 1000);
		if (!s.opts.empty())
			memcpy(l4 + 20, s.opts.data(), s.opts.size());
		wr16(l4 + 16, ref_check(ip, l4, l4len, 16));
	} else if (s.proto == IPPROTO_UDP) {
		wr16(l4, s.sport), wr16(l4 + 2, s.dport), wr16(l4 + 4, (u16)l4len);
		if (!s.udp_nosum)
			wr16(l4 + 6, ref_check(ip, l4, l4len, 6));
	} else {
		l4[0] = s.icmp_type;
		wr16(l4 + 4, s.icmp_id);
		wr16(l4 + 2, (u16)~ref_sum(l4, l4len));
	}
	return skb;
}

inline seg reverse(seg s)
{
	std::swap(s.src, s.dst);
	std::swap(s.sport, s.dport);
	if (s.proto == IPPROTO_ICMP)
		s.icmp_type = 0;
	return s;
}

inline nat_range snat_range(u32 lo, u32 hi, u32 flags = NAT_RANGE_MAP_IPS, u16 plo = 0, u16 phi = 0)
{
	nat_range r{};
	r.flags = flags;
	r.min_ip = __builtin_bswap32(lo);
	r.max_ip = __builtin_bswap32(hi);
	r.min.all = __builtin_bswap16(plo);
	r.max.all = __builtin_bswap16(phi);
	return r;
}

struct nat_test : ct_test {
	nat_test() { ipv4_stand_in = false; }
	void SetUp() override
	{
		ct_test::SetUp();
		ASSERT_EQ(nf_conntrack_l3proto_ipv4_init(), 0);
		ipv4_up = true;
		nat_boot_start(tracked);
		if (HasFatalFailure())
			return;
		nat_up = true;
	}
	void TearDown() override
	{
		if (nat_up)
			nf_nat_fini();
		release_all();
		nat_boot_untrack(tracked);
		if (ipv4_up)
			nf_conntrack_l3proto_ipv4_fini();
		ct_test::TearDown();
	}
	// A packet's new connection, tracked at PRE_ROUTING and kept.
	skbuff *track(const seg &s, unsigned int hook = NF_INET_PRE_ROUTING)
	{
		skbuff *skb = build(s);
		nf_conntrack_in(&init_net, 2, hook, skb);
		held.push_back(skb);
		return skb;
	}
	// A connection bound by range (a manipulation) and confirmed.
	nf_conn *bound(const seg &s, const nat_range &r, nf_nat_manip_type m = IP_NAT_MANIP_SRC,
		       unsigned int *confirm = nullptr)
	{
		skbuff *skb = track(s);
		nf_conn *ct = ct_of(skb);
		EXPECT_NE(ct, nullptr);
		EXPECT_EQ(nf_nat_setup_info(ct, &r, m), VERDICT_ACCEPT);
		unsigned int v = __nf_conntrack_confirm(skb);
		if (confirm)
			*confirm = v;
		else
			EXPECT_EQ(v, VERDICT_ACCEPT);
		return ct;
	}
	// Where a source-translated connection's packets come from now.
	static u32 nat_src(const nf_conn *ct) { return __builtin_bswap32(ct->tuplehash[IP_CT_DIR_REPLY].tuple.dst.u3.ip); }
	static u16 nat_sport(const nf_conn *ct)
	{
		return __builtin_bswap16(ct->tuplehash[IP_CT_DIR_REPLY].tuple.dst.u.all);
	}
	bool nat_up = false;
	bool ipv4_up = false;
	std::vector<net_namespace *> tracked;
};
