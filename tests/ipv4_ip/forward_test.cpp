// Forwarding: TTL and checksum, the ICMP answers (time exceeded,
// fragmentation needed, source route failed), priority from TOS,
// redirects, and packets for other hosts.
#include "ip_fixture.h"
#include <orvane/abi/icmp.h>

using namespace ipt;

namespace {

struct forward_test : ip_fixture {
	ip_dst *fwd = nullptr;
	void SetUp() override
	{
		ip_fixture::SetUp();
		fwd = make_route(1400, ip_forward, capture_output);
	}
	skbuff *packet(unsigned int len, u8 ttl, u16 frag_off = 0, u8 tos = 0)
	{
		skbuff *skb = make_packet(len, 17, ttl, frag_off);
		ip_hdr(skb)->tos = tos;
		ip_send_check(ip_hdr(skb));
		skb->dst = dst_clone(&fwd->dst);
		return skb;
	}
};

TEST_F(forward_test, TtlLoweredWithValidChecksum)
{
	EXPECT_EQ(ip_forward(packet(100, 2)), 0);
	ASSERT_EQ(sent.size(), 1u);
	const iphdr *iph = ip_hdr(sent[0]);
	EXPECT_EQ(iph->ttl, 1);
	EXPECT_TRUE(header_sum_ok(iph));
	EXPECT_TRUE(IPCB(sent[0])->flags & IPSKB_FORWARDED);
	EXPECT_EQ(ipmib(IP_MIB_OUTFORWDATAGRAMS), 1u);
	EXPECT_TRUE(icmps().empty());

	// Every TTL keeps a valid sum, the carry case included.
	for (u8 ttl : { 255, 128, 3 }) {
		skbuff *skb = packet(100, ttl);
		ip_hdr(skb)->check = 0;
		ip_hdr(skb)->id = cpu_to_be16((u16)(ttl * 257));
		ip_send_check(ip_hdr(skb));
		EXPECT_EQ(ip_forward(skb), 0);
		EXPECT_EQ(ip_hdr(sent.back())->ttl, ttl - 1);
		EXPECT_TRUE(header_sum_ok(ip_hdr(sent.back())));
	}
}

TEST_F(forward_test, ExpiringTtlIsAnsweredWithTimeExceeded)
{
	for (u8 ttl : { 1, 0 }) {
		EXPECT_EQ(ip_forward(packet(100, ttl)), 1);
	}
	EXPECT_TRUE(sent.empty());
	std::vector<icmp_seen> back = icmps();
	ASSERT_EQ(back.size(), 2u);
	EXPECT_EQ(back[0].type, ICMP_TIME_EXCEEDED);
	EXPECT_EQ(back[0].code, ICMP_EXC_TTL);
	EXPECT_EQ(ipmib(IP_MIB_INHDRERRORS), 2u);
}

TEST_F(forward_test, TooBigWithDontFragment)
{
	EXPECT_EQ(ip_forward(packet(1500, 64, IP_DF)), 1);
	std::vector<icmp_seen> back = icmps();
	ASSERT_EQ(back.size(), 1u);
	EXPECT_EQ(back[0].type, ICMP_DEST_UNREACH);
	EXPECT_EQ(back[0].code, ICMP_FRAG_NEEDED);
	EXPECT_EQ(back[0].info, 1400u);
	EXPECT_EQ(ipmib(IP_MIB_FRAGFAILS), 1u);
	EXPECT_TRUE(sent.empty());

	// Without DF it is passed on and cut at output.
	fwd->dst.output = ip_output_post_routing;
	EXPECT_EQ(ip_forward(packet(1500, 64)), 0);
	ASSERT_EQ(sent.size(), 2u);
	EXPECT_EQ(be16_to_cpu(ip_hdr(sent[0])->tot_len), 1396);
	EXPECT_EQ(ip_hdr(sent[1])->ttl, 63);
	EXPECT_EQ(ipmib(IP_MIB_FRAGOKS), 1u);
}

TEST_F(forward_test, OnlyPacketsForThisHostAreForwarded)
{
	skbuff *skb = packet(100, 64);
	skb->pkt_type = PACKET_OTHERHOST;
	EXPECT_EQ(ip_forward(skb), 1);
	EXPECT_TRUE(sent.empty());
	EXPECT_TRUE(icmps().empty());
}

TEST_F(forward_test, StrictSourceRouteToAnotherGateway)
{
	skbuff *skb = packet(100, 64);
	IPCB(skb)->opt.is_strictroute = 1;
	fwd->rt_gateway = cpu_to_be32(0x0a0000fe);
	EXPECT_EQ(ip_forward(skb), 1);
	std::vector<icmp_seen> back = icmps();
	ASSERT_EQ(back.size(), 1u);
	EXPECT_EQ(back[0].type, ICMP_DEST_UNREACH);
	EXPECT_EQ(back[0].code, ICMP_SR_FAILED);
}

TEST_F(forward_test, PriorityFromTos)
{
	const struct {
		u8 tos;
		u32 prio;
	} cases[] = { { 0x00, 0 }, { 0x10, 6 }, { 0x08, 2 }, { 0x02, 1 }, { 0x18, 4 }, { 0x04, 0 } };
	for (auto c : cases) {
		EXPECT_EQ(ip_forward(packet(100, 64, 0, c.tos)), 0);
		EXPECT_EQ(sent.back()->priority, c.prio) << "tos " << (int)c.tos;
	}
}

TEST_F(forward_test, RedirectUnlessSourceRouted)
{
	fwd->rt_flags |= RTCF_DOREDIRECT;
	EXPECT_EQ(ip_forward(packet(100, 64)), 0);
	skbuff *skb = packet(100, 64);
	IPCB(skb)->opt.srr = 20;
	EXPECT_EQ(ip_forward(skb), 0);
	std::vector<icmp_seen> back = icmps();
	ASSERT_EQ(back.size(), 1u) << "one redirect, for the packet that was not source routed";
	EXPECT_EQ(back[0].type, ICMP_REDIRECT);
	EXPECT_EQ(back[0].code, ICMP_REDIR_HOST);
	EXPECT_EQ(back[0].info, be32_to_cpu(fwd->rt_gateway));
}

TEST_F(forward_test, HeadroomIsMadeAndOptionsCompleted)
{
	dev->hard_header_len = 40;
	skbuff *skb = alloc_skb(200, GFP_KERNEL);
	skb_put(skb, 100);
	skb_reset_network_header(skb);
	memset(skb->data, 0, 100);
	iphdr *iph = ip_hdr(skb);
	iph->version = 4;
	iph->ihl = 7;
	// A record-route option with a free slot, as receive parsed it (its
	// pointer already past the slot this hop fills).
	const unsigned char rr[8] = { IPOPT_RR, 7, 8, 0, 0, 0, 0, IPOPT_NOOP };
	memcpy(skb->data + 20, rr, sizeof(rr));
	iph->tot_len = cpu_to_be16(100);
	iph->ttl = 9;
	ip_send_check(iph);
	skb->dev = dev;
	skb->pkt_type = PACKET_HOST;
	skb->dst = dst_clone(&fwd->dst);
	IPCB(skb)->opt.optlen = 8;
	IPCB(skb)->opt.rr = 20;
	IPCB(skb)->opt.rr_needaddr = 1;
	EXPECT_EQ(ip_forward(skb), 0);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_GE(skb_headroom(sent[0]), 48); // (40 & ~15) + 16
	EXPECT_EQ(ip_hdr(sent[0])->ttl, 8);
	// The route's source went into the free slot, under a valid sum.
	EXPECT_EQ(memcmp(skb_network_header(sent[0]) + 23, &fwd->rt_src, 4), 0);
	EXPECT_TRUE(header_sum_ok(ip_hdr(sent[0])));
}

} // namespace
