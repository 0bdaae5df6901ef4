// ICMP's inbound policy: a message the check refuses still comes in when
// the last SA of its security path allows ICMP and the packet it quotes
// passes the check reversed.
#include "xfrm4_test.h"
#include <net/icmp.h>
#include <net/protocol.h>
#include <net/snmp.h>
#include <orvane/abi/in.h>
#include <orvane/abi/icmp.h>

using namespace ipt;

namespace {

__be32 ip(u8 a, u8 b, u8 c, u8 d) { return cpu_to_be32((u32)a << 24 | (u32)b << 16 | (u32)c << 8 | d); }

struct icmp_policy : ip_fixture {
	ip_dst *rt = nullptr;
	std::vector<xfrm_policy *> held;
	void SetUp() override
	{
		ip_fixture::SetUp();
		x4t::xfrm_boot_once();
		rt = make_route(1500, capture_input, capture_output, ROUTE_LOCAL);
	}
	void TearDown() override
	{
		xfrm_policy_flush(&init_net, XFRM_POLICY_TYPE_MAIN, nullptr);
		for (xfrm_policy *p : held)
			xfrm_pol_put(p);
		ip_fixture::TearDown();
	}
	// An inbound block policy for packets of proto from saddr to daddr
	// (0: any).
	void block(u8 proto, __be32 saddr = 0, __be32 daddr = 0)
	{
		xfrm_policy *p = xfrm_policy_alloc(&init_net, GFP_KERNEL);
		ASSERT_NE(p, nullptr);
		p->family = AF_INET;
		p->action = XFRM_ACTION_BLOCK;
		p->selector.family = AF_INET;
		p->selector.proto = proto;
		p->selector.saddr.a4 = saddr;
		p->selector.prefixlen_s = saddr ? 32 : 0;
		p->selector.daddr.a4 = daddr;
		p->selector.prefixlen_d = daddr ? 32 : 0;
		ASSERT_EQ(xfrm_policy_insert(XFRM_DIR_IN, p, 0), 0);
		held.push_back(p);
	}
	unsigned long in_msgs()
	{
		const snmp_mib_pair &m = init_net.ipv4.mib.icmp_statistics;
		return m.copy[0][ICMP_MIB_INMSGS] + m.copy[1][ICMP_MIB_INMSGS];
	}
	// A port-unreachable error quoting a UDP header, with a wrong ICMP
	// sum so that an accepted message stops right after the policy step.
	// The message goes from 192.168.0.1 to 10.0.0.2; the datagram it
	// quotes went from 10.0.0.2 to 192.0.2.9.
	skbuff *error_message(sec_path *sp)
	{
		skbuff *skb = make_packet(20 + 8 + 28, IPPROTO_ICMP);
		u8 *icmp = skb->data + 20;
		memset(icmp, 0, 8);
		icmp[0] = ICMP_DEST_UNREACH;
		icmp[1] = 3;
		icmp[2] = 0xde;
		auto *q = reinterpret_cast<iphdr *>(icmp + 8);
		memset(q, 0, 28);
		q->version = 4;
		q->ihl = 5;
		q->tot_len = cpu_to_be16(28 + 100);
		q->ttl = 64;
		q->protocol = IPPROTO_UDP;
		q->saddr = ip(10, 0, 0, 2);
		q->daddr = ip(192, 0, 2, 9);
		ip_send_check(q);
		u8 ports[4] = {0x04, 0xd2, 0x00, 0x35};
		memcpy(icmp + 8 + 20, ports, sizeof(ports));
		skb_pull(skb, 20);
		skb_reset_transport_header(skb);
		skb->dst = dst_clone(&rt->dst);
		skb->sp = sp;
		return skb;
	}
};

// A transport SA of any selector, as the packet's path holds it.
xfrm_state *path_sa(u8 flags)
{
	xfrm_state *x = xfrm_state_alloc(&init_net);
	x->id.proto = IPPROTO_ESP;
	x->props.family = AF_INET;
	x->props.flags = flags;
	x->sel.family = AF_INET;
	x->km.state = XFRM_SA_VALID;
	x->type = &x4t::test_type;
	x->inner_mode = x->outer_mode = &x4t::test_mode;
	return x;
}

TEST_F(icmp_policy, AnSaAllowingIcmpLetsTheQuotedPacketDecide)
{
	xfrm_state *plain = path_sa(0), *icmp_ok = path_sa(XFRM_SAFLAG_ICMP);
	const __be32 q_src = ip(10, 0, 0, 2), q_dst = ip(192, 0, 2, 9);
	struct {
		const char *what;
		bool block_icmp; // the message itself is refused
		xfrm_state *last; // null: no security path
		// A block policy for the quoted flow: 0 none, 1 as reversed
		// (answers to the quoted packet), 2 as quoted.
		int block_quoted;
		bool accepted;
	} cases[] = {
		{"allowed outright", false, plain, 0, true},
		{"refused, no security path", true, nullptr, 0, false},
		{"refused, last SA without ICMP", true, plain, 0, false},
		{"refused, quoted packet allowed", true, icmp_ok, 0, true},
		{"refused, quoted packet refused reversed", true, icmp_ok, 1, false},
		{"refused, quoted packet's own direction blocked", true, icmp_ok, 2, true},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		// A policy that sees none of these packets keeps the check on.
		block(IPPROTO_TCP);
		if (c.block_icmp)
			block(IPPROTO_ICMP);
		if (c.block_quoted == 1)
			block(IPPROTO_UDP, q_dst, q_src);
		else if (c.block_quoted == 2)
			block(IPPROTO_UDP, q_src, q_dst);
		sec_path *sp = nullptr;
		if (c.last) {
			sp = static_cast<sec_path *>(calloc(1, sizeof(sec_path)));
			atomic_set(&sp->refcnt, 2); // the test keeps one
			sp->len = 2;
			sp->xvec[0] = plain;
			sp->xvec[1] = c.last;
		}
		skbuff *skb = error_message(sp);
		unsigned long before = in_msgs();
		EXPECT_EQ(icmp_protocol.handler(skb), 0);
		EXPECT_EQ(in_msgs() - before, c.accepted ? 1u : 0u);
		free(sp);
		xfrm_policy_flush(&init_net, XFRM_POLICY_TYPE_MAIN, nullptr);
	}
	xfrm_state_put(plain);
	xfrm_state_put(icmp_ok);
}

} // namespace
