// ICMP receive and send over the real pending-datagram output, options,
// diverter and route cache; the test's routes sit in the cache's chains
// (the FIB behind its misses is not set up).
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include <net/route.h>
#include "boot.h"
#include <net/ip.h>
#include <net/icmp.h>
#include <net/dst.h>
#include <net/sock.h>
#include <net/inet_sock.h>
#include <net/inetpeer.h>
#include <net/net_namespace.h>
#include <net/snmp.h>
#include <net/protocol.h>
#include "../../net/ipv4/route_internal.h"
#include "ipv4_test_routes.h"
#include <orvane/jiffies.h>
#include <orvane/netdevice.h>
#include <orvane/skbuff.h>
#include <orvane/abi/icmp.h>
#include <orvane/abi/if_ether.h>
#include <orvane/abi/rtnetlink.h>
#include <asm/checksum.h>


namespace {

constexpr __be32 PEER = __builtin_bswap32(0xc0a80001); // 192.168.0.1
constexpr __be32 US = __builtin_bswap32(0x0a000002);   // 10.0.0.2

std::vector<skbuff *> sent;
int capture(skbuff *skb)
{
	sent.push_back(skb);
	return 0;
}

unsigned long mib(const snmp_mib_pair &m, int field) { return m.copy[0][field] + m.copy[1][field]; }
unsigned long icmpmib(int f) { return mib(init_net.ipv4.mib.icmp_statistics, f); }
unsigned long msgmib(int f) { return mib(init_net.ipv4.mib.icmpmsg_statistics, f); }

struct errors_seen {
	int calls = 0;
	u32 info = 0;
};
errors_seen udp_errors;
void udp_err(skbuff *, u32 info)
{
	udp_errors.calls++;
	udp_errors.info = info;
}
int udp_rcv(skbuff *skb)
{
	kfree_skb(skb);
	return 0;
}
const inet_protocol_entry test_udp = {.handler = udp_rcv, .err_handler = udp_err, .gso_send_check = nullptr,
				      .gso_segment = nullptr, .gro_receive = nullptr, .gro_complete = nullptr,
				      .flags = INET_PROTO_NETNS_OK};

struct Icmp : ::testing::Test {
	net_device *dev = nullptr;
	ip_dst *in_rt = nullptr, *out_rt = nullptr;

	static void SetUpTestSuite()
	{
		icmpt::ipv4_boot_once();
		static bool added = inet_add_protocol(&test_udp, IPPROTO_UDP) == 0;
		ASSERT_TRUE(added);
	}

	// Puts an output entry for (daddr, saddr) in the cache.
	static void cache(ip_dst *rt, __be32 daddr, __be32 saddr) { test_route_cache(rt, daddr, saddr); }

	ip_dst *route(u32 flags, __be32 src, __be32 dst_addr) { return test_route(dev, capture, flags, src, dst_addr, US); }

	void SetUp() override
	{
		sent.clear();
		udp_errors = {};
		netns_mib &m = init_net.ipv4.mib;
		for (snmp_mib_pair *p : {&m.ip_statistics, &m.icmp_statistics, &m.icmpmsg_statistics})
			for (int c = 0; c < 2; c++)
				memset(p->copy[c], 0, p == &m.icmpmsg_statistics ? 2048 : 128);
		init_net.ipv4.sysctl_icmp_echo_ignore_broadcasts = 1;
		init_net.ipv4.sysctl_icmp_ratemask = 0x1818;
		init_net.ipv4.sysctl_icmp_ratelimit = 1000;
		dev = test_route_device("eth9", 9);
		in_rt = route(RTCF_LOCAL, PEER, US);
		out_rt = route(0, US, PEER);
		cache(out_rt, PEER, US);
		jiffies = 100000;
	}

	void TearDown() override
	{
		for (skbuff *skb : sent)
			kfree_skb(skb);
		sent.clear();
		for (unsigned int i = 0; i <= route_hash_mask; i++)
			route_hash_table[i].chain = nullptr;
		EXPECT_EQ(atomic_read(&in_rt->dst.__refcnt), 1) << "a packet kept the input route";
		EXPECT_EQ(atomic_read(&out_rt->dst.__refcnt), 1) << "a packet kept the output route";
		free(in_rt);
		free(out_rt);
		free(dev);
	}

	// An IP packet as local delivery hands it on: network header at the
	// IP header, data and transport header at the payload.
	skbuff *packet(u8 proto, const std::vector<u8> &payload, ip_dst *rt, u16 frag_off = 0)
	{
		return test_local_datagram(dev, rt, proto, PEER, US, payload, frag_off);
	}

	// An ICMP message: header, then body bytes; checksummed.
	static std::vector<u8> icmp(u8 type, u8 code, u32 rest, const std::vector<u8> &body)
	{
		std::vector<u8> m(8 + body.size());
		m[0] = type;
		m[1] = code;
		__be32 r = cpu_to_be32(rest);
		memcpy(&m[4], &r, 4);
		if (!body.empty())
			memcpy(m.data() + 8, body.data(), body.size());
		u16 sum = csum_fold(csum_partial(m.data(), (int)m.size(), 0));
		memcpy(&m[2], &sum, 2);
		return m;
	}

	void receive(u8 type, u8 code, u32 rest, const std::vector<u8> &body, ip_dst *rt = nullptr)
	{
		icmp_protocol.handler(packet(IPPROTO_ICMP, icmp(type, code, rest, body), rt ? rt : in_rt));
	}

	// A packet that came along a loose source route through hop: the
	// option's one slot consumed, as receive leaves it.
	skbuff *routed_packet(u8 proto, const std::vector<u8> &payload, __be32 hop)
	{
		skbuff *skb = packet(proto, payload, in_rt);
		skb_push(skb, sizeof(iphdr));
		iphdr h = *(iphdr *)skb->data;
		skb_put(skb, 8);
		memmove(skb->data + 28, skb->data + 20, payload.size());
		u8 opt[8] = {131, 7, 8, 0, 0, 0, 0, 0};
		memcpy(opt + 3, &hop, 4);
		memcpy(skb->data + 20, opt, 8);
		h.ihl = 7;
		h.tot_len = cpu_to_be16((u16)(28 + payload.size()));
		memcpy(skb->data, &h, sizeof(h));
		ip_send_check((iphdr *)skb->data);
		skb_reset_network_header(skb);
		skb_pull(skb, 28);
		skb_reset_transport_header(skb);
		IPCB(skb)->opt.optlen = 8;
		IPCB(skb)->opt.srr = 20;
		return skb;
	}
	// The answer's route option ends at the requester.
	static bool names_requester_last(skbuff *r)
	{
		const u8 *o = (const u8 *)ip_of(r) + 20;
		return ip_of(r)->ihl == 7 && o[0] == 131 && o[1] == 7 && memcmp(o + 3, &PEER, 4) == 0;
	}

	static const iphdr *ip_of(skbuff *skb) { return (const iphdr *)skb_network_header(skb); }
	static const u8 *icmp_of(skbuff *skb) { return (const u8 *)ip_of(skb) + ip_of(skb)->ihl * 4; }
	static int icmp_len(skbuff *skb) { return be16_to_cpu(ip_of(skb)->tot_len) - ip_of(skb)->ihl * 4; }
	static bool sum_ok(skbuff *skb) { return csum_fold(csum_partial(icmp_of(skb), icmp_len(skb), 0)) == 0; }
};

std::vector<u8> bytes(int n, u8 first = 0)
{
	std::vector<u8> v((size_t)n);
	for (int i = 0; i < n; i++)
		v[(size_t)i] = (u8)(first + i);
	return v;
}

TEST_F(Icmp, EchoIsAnsweredButNotToABroadcast)
{
	receive(ICMP_ECHO, 0, 0x12340001, bytes(56));
	ASSERT_EQ(sent.size(), 1u);
	skbuff *r = sent[0];
	EXPECT_EQ(ip_of(r)->daddr, PEER);
	EXPECT_EQ(ip_of(r)->saddr, US);
	EXPECT_EQ(icmp_len(r), 64);
	EXPECT_EQ(icmp_of(r)[0], ICMP_ECHOREPLY);
	EXPECT_EQ(memcmp(icmp_of(r) + 4, icmp(8, 0, 0x12340001, bytes(56)).data() + 4, 60), 0);
	EXPECT_TRUE(sum_ok(r));
	EXPECT_EQ(r->dst, &out_rt->dst);
	EXPECT_EQ(icmpmib(ICMP_MIB_INMSGS), 1u);
	EXPECT_EQ(msgmib(ICMP_ECHO), 1u);
	EXPECT_EQ(msgmib(ICMPMSG_MIB_OUT + ICMP_ECHOREPLY), 1u);
	EXPECT_EQ(icmpmib(ICMP_MIB_OUTMSGS), 1u);

	ip_dst *bcast = route(RTCF_BROADCAST | RTCF_LOCAL, PEER, US);
	receive(ICMP_ECHO, 0, 1, bytes(8), bcast);
	EXPECT_EQ(sent.size(), 1u);
	EXPECT_EQ(icmpmib(ICMP_MIB_INERRORS), 1u);
	// Answered once the switch is off.
	init_net.ipv4.sysctl_icmp_echo_ignore_broadcasts = 0;
	receive(ICMP_ECHO, 0, 1, bytes(8), bcast);
	EXPECT_EQ(sent.size(), 2u);
	EXPECT_EQ(atomic_read(&bcast->dst.__refcnt), 1);
	free(bcast);
}

// A request that came along a loose source route through G: the reply
// goes to G, and its route option names the requester as the last hop.
TEST_F(Icmp, ReplyRetracesASourceRoute)
{
	const __be32 G = cpu_to_be32(0x0a000009);
	ip_dst *via_g = route(0, US, G);
	cache(via_g, G, US);
	icmp_protocol.handler(routed_packet(IPPROTO_ICMP, icmp(ICMP_ECHO, 0, 0x00070001, bytes(8)), G));
	ASSERT_EQ(sent.size(), 1u);
	skbuff *r = sent[0];
	EXPECT_EQ(r->dst, &via_g->dst);
	EXPECT_TRUE(names_requester_last(r));
	EXPECT_EQ(icmp_of(r)[0], ICMP_ECHOREPLY);
	EXPECT_TRUE(sum_ok(r));
	kfree_skb(r);
	sent.clear();
	EXPECT_EQ(atomic_read(&via_g->dst.__refcnt), 1);
	free(via_g);
}

TEST_F(Icmp, TimestampNeedsFourBytes)
{
	receive(ICMP_TIMESTAMP, 0, 7, bytes(3));
	EXPECT_TRUE(sent.empty());
	EXPECT_EQ(icmpmib(ICMP_MIB_INERRORS), 1u);

	receive(ICMP_TIMESTAMP, 5, 7, {0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0, 0, 0, 0, 0});
	ASSERT_EQ(sent.size(), 1u);
	const u8 *m = icmp_of(sent[0]);
	EXPECT_EQ(icmp_len(sent[0]), 20);
	EXPECT_EQ(m[0], ICMP_TIMESTAMPREPLY);
	EXPECT_EQ(m[1], 0);
	EXPECT_EQ(memcmp(m + 8, "\x11\x22\x33\x44", 4), 0);
	EXPECT_EQ(memcmp(m + 12, m + 16, 4), 0);
	u32 ms;
	memcpy(&ms, m + 12, 4);
	EXPECT_LT(be32_to_cpu(ms), 86400000u);
	EXPECT_TRUE(sum_ok(sent[0]));
	EXPECT_EQ(icmpmib(ICMP_MIB_INERRORS), 1u);
}

TEST_F(Icmp, UnknownTypesAndBadSumsAreErrors)
{
	receive(19, 0, 0, bytes(4));
	EXPECT_EQ(icmpmib(ICMP_MIB_INERRORS), 1u);
	EXPECT_EQ(msgmib(19), 1u);
	std::vector<u8> m = icmp(ICMP_ECHO, 0, 0, bytes(4));
	m[9] ^= 1;
	icmp_protocol.handler(packet(IPPROTO_ICMP, m, in_rt));
	EXPECT_EQ(icmpmib(ICMP_MIB_INERRORS), 2u);
	EXPECT_EQ(icmpmib(ICMP_MIB_INMSGS), 2u);
	EXPECT_TRUE(sent.empty());
}

// An IP header of a datagram we sent (UDP to the peer), and 8 bytes of it.
std::vector<u8> quoted(u8 proto = IPPROTO_UDP, unsigned int ihl = 5)
{
	std::vector<u8> q(ihl * 4 + 8, 0);
	q[0] = (u8)(0x40 | ihl);
	q[2] = 1500 >> 8;
	q[3] = 1500 & 0xff;
	q[9] = proto;
	__be32 s = US, d = PEER;
	memcpy(&q[12], &s, 4);
	memcpy(&q[16], &d, 4);
	return q;
}

TEST_F(Icmp, UnreachableReachesTheProtocol)
{
	receive(ICMP_DEST_UNREACH, ICMP_PORT_UNREACH, 0, quoted());
	EXPECT_EQ(udp_errors.calls, 1);
	EXPECT_EQ(udp_errors.info, 0u);

	// Code 16 is past the table: the protocols do not hear of it.
	receive(ICMP_DEST_UNREACH, 16, 0, quoted());
	EXPECT_EQ(udp_errors.calls, 1);

	// Fragmentation needed: the route cache learns the MTU and that is
	// the information.
	receive(ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, 1400, quoted());
	EXPECT_EQ(udp_errors.calls, 2);
	EXPECT_EQ(udp_errors.info, 1400u);
	EXPECT_EQ(dst_metric(&out_rt->dst, RTAX_MTU), 1400u);
	// With discovery off the protocols hear of it with no MTU.
	ipv4_config.no_pmtu_disc = 1;
	receive(ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, 1300, quoted());
	ipv4_config.no_pmtu_disc = 0;
	EXPECT_EQ(udp_errors.calls, 3);
	EXPECT_EQ(udp_errors.info, 0u);
	EXPECT_EQ(dst_metric(&out_rt->dst, RTAX_MTU), 1400u);

	// Parameter problem: the pointer byte.
	receive(ICMP_PARAMETERPROB, 0, 0x0c000000, quoted());
	EXPECT_EQ(udp_errors.calls, 4);
	EXPECT_EQ(udp_errors.info, 12u);

	// A mangled quoted header counts an error.
	receive(ICMP_TIME_EXCEEDED, 0, 0, quoted(IPPROTO_UDP, 4));
	EXPECT_EQ(udp_errors.calls, 4);
	EXPECT_EQ(icmpmib(ICMP_MIB_INERRORS), 1u);
	EXPECT_TRUE(sent.empty());
}

TEST_F(Icmp, ShortRedirectIsAnError)
{
	receive(ICMP_REDIRECT, 0, 0x0a000009, bytes(12));
	EXPECT_EQ(icmpmib(ICMP_MIB_INERRORS), 1u);
	receive(ICMP_REDIRECT, ICMP_REDIR_HOST, 0x0a000009, quoted());
	EXPECT_EQ(icmpmib(ICMP_MIB_INERRORS), 1u);
}

// icmp_send about a packet that came in on in_rt (or the route given).
struct IcmpSend : Icmp {
	void send_about(skbuff *skb, int type = ICMP_DEST_UNREACH, int code = ICMP_PORT_UNREACH, u32 info = 0)
	{
		skb_push(skb, sizeof(iphdr)); // as the receive path's callers hold it
		icmp_send(skb, type, code, cpu_to_be32(info));
		kfree_skb(skb);
	}
};

TEST_F(IcmpSend, WhatGetsNoError)
{
	struct {
		const char *what;
		u8 proto;
		std::vector<u8> payload;
		u16 frag_off;
		u32 route_flags;
		bool sent;
	} cases[] = {
		{"an ICMP error", IPPROTO_ICMP, icmp(ICMP_DEST_UNREACH, 1, 0, quoted()), 0, RTCF_LOCAL, false},
		{"an unknown ICMP type", IPPROTO_ICMP, icmp(40, 0, 0, {}), 0, RTCF_LOCAL, false},
		{"a non-first fragment", IPPROTO_UDP, bytes(16), 185, RTCF_LOCAL, false},
		{"a broadcast", IPPROTO_UDP, bytes(16), 0, RTCF_LOCAL | RTCF_BROADCAST, false},
		{"an echo request", IPPROTO_ICMP, icmp(ICMP_ECHO, 0, 0, bytes(8)), 0, RTCF_LOCAL, true},
		{"a first fragment", IPPROTO_UDP, bytes(16), IP_MF, RTCF_LOCAL, true},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		for (skbuff *skb : sent)
			kfree_skb(skb);
		sent.clear();
		ip_dst *rt = route(c.route_flags, PEER, US);
		out_rt->dst.rate_tokens = 0;
		out_rt->dst.rate_last = 0;
		send_about(packet(c.proto, c.payload, rt, c.frag_off));
		EXPECT_EQ(sent.size(), c.sent ? 1u : 0u);
		EXPECT_EQ(atomic_read(&rt->dst.__refcnt), 1);
		free(rt);
	}
	// The echo request's error: port unreachable quoting the whole packet.
	skbuff *skb = packet(IPPROTO_ICMP, icmp(ICMP_ECHO, 0, 0, bytes(8)), in_rt);
	send_about(skb);
	ASSERT_EQ(sent.size(), 2u);
	skbuff *e = sent[1];
	EXPECT_EQ(icmp_of(e)[0], ICMP_DEST_UNREACH);
	EXPECT_EQ(icmp_of(e)[1], ICMP_PORT_UNREACH);
	EXPECT_EQ(icmp_len(e), 8 + 20 + 16);
	EXPECT_EQ(ip_of(e)->daddr, PEER);
	EXPECT_EQ(ip_of(e)->tos & 0xe0, 0xc0);
	EXPECT_TRUE(sum_ok(e));
	EXPECT_EQ(e->dst, &out_rt->dst); // addressed to us: from that address
}

// Not addressed to us: the route chooses the source.
TEST_F(IcmpSend, ForwardedPacketsLetTheRouteChooseTheSource)
{
	ip_dst *fwd = route(0, PEER, cpu_to_be32(0x08080808));
	fwd->fl.iif = 9;
	ip_dst *any = route(0, cpu_to_be32(0x0a000003), PEER);
	cache(any, PEER, 0);
	send_about(packet(IPPROTO_UDP, bytes(8), fwd), ICMP_TIME_EXCEEDED, 0);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(ip_of(sent[0])->saddr, cpu_to_be32(0x0a000003));
	for (skbuff *skb : sent)
		kfree_skb(skb);
	sent.clear();
	for (ip_dst *rt : {fwd, any}) {
		EXPECT_EQ(atomic_read(&rt->dst.__refcnt), 1);
		free(rt);
	}
}

TEST_F(IcmpSend, ErrorsRetraceASourceRoute)
{
	const __be32 G = cpu_to_be32(0x0a000009);
	ip_dst *via_g = route(0, US, G);
	cache(via_g, G, US);
	send_about(routed_packet(IPPROTO_UDP, bytes(8), G));
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0]->dst, &via_g->dst);
	EXPECT_TRUE(names_requester_last(sent[0]));
	EXPECT_EQ(icmp_len(sent[0]), 8 + 28 + 8);
	kfree_skb(sent[0]);
	sent.clear();
	EXPECT_EQ(atomic_read(&via_g->dst.__refcnt), 1);
	free(via_g);
}

TEST_F(IcmpSend, QuotesAtMost576BytesInAll)
{
	send_about(packet(IPPROTO_UDP, bytes(1000), in_rt));
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(be16_to_cpu(ip_of(sent[0])->tot_len), 576);
	EXPECT_EQ(icmp_len(sent[0]), 576 - 20);
	EXPECT_TRUE(sum_ok(sent[0]));
	// A smaller path MTU cuts it further.
	out_rt->dst.metrics[RTAX_MTU - 1] = 300;
	send_about(packet(IPPROTO_UDP, bytes(1000), in_rt), ICMP_TIME_EXCEEDED, 0);
	ASSERT_EQ(sent.size(), 2u);
	EXPECT_EQ(be16_to_cpu(ip_of(sent[1])->tot_len), 300);
}

TEST_F(IcmpSend, BurstOfSixThenOnePerInterval)
{
	for (int i = 0; i < 7; i++)
		send_about(packet(IPPROTO_UDP, bytes(8), in_rt));
	EXPECT_EQ(sent.size(), 6u);
	jiffies = jiffies + 999;
	send_about(packet(IPPROTO_UDP, bytes(8), in_rt));
	EXPECT_EQ(sent.size(), 6u);
	jiffies = jiffies + 1;
	send_about(packet(IPPROTO_UDP, bytes(8), in_rt));
	send_about(packet(IPPROTO_UDP, bytes(8), in_rt));
	EXPECT_EQ(sent.size(), 7u);

	// Fragmentation needed is never limited, nor are unmasked types.
	for (int i = 0; i < 10; i++)
		send_about(packet(IPPROTO_UDP, bytes(8), in_rt), ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, 1400);
	EXPECT_EQ(sent.size(), 17u);
	for (int i = 0; i < 3; i++)
		send_about(packet(IPPROTO_UDP, bytes(8), in_rt), ICMP_REDIRECT, 1, 0x0a000009);
	EXPECT_EQ(sent.size(), 20u);
}

TEST(IcmpRateLimit, TokenBucket)
{
	dst d = {};
	jiffies = 50000;
	int allowed = 0;
	for (int i = 0; i < 10; i++)
		allowed += xrlim_allow(&d, 1000);
	EXPECT_EQ(allowed, 6);
	jiffies = jiffies + 2500; // two and a half intervals idle
	allowed = 0;
	for (int i = 0; i < 10; i++)
		allowed += xrlim_allow(&d, 1000);
	EXPECT_EQ(allowed, 2);
	jiffies = jiffies + 500;
	EXPECT_EQ(xrlim_allow(&d, 1000), 1);
	EXPECT_EQ(xrlim_allow(&d, 1000), 0);
}

} // namespace
