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
using x4t::dbl;

namespace {

struct icmp_policy : ip_fixture {
	ip_dst *rt = nullptr;
	void SetUp() override
	{
		ip_fixture::SetUp();
		dbl = x4t::doubles_state();
		auto &mib = init_net.ipv4.mib;
		if (!mib.icmp_statistics.copy[0]) {
			snmp_mib_init(&mib.icmp_statistics, ICMP_MIB_MAX * sizeof(unsigned long));
			snmp_mib_init(&mib.icmpmsg_statistics, ICMPMSG_MIB_MAX * sizeof(unsigned long));
		}
		rt = make_route(1500, capture_input, capture_output, ROUTE_LOCAL);
	}
	unsigned long in_msgs()
	{
		const snmp_mib_pair &m = init_net.ipv4.mib.icmp_statistics;
		return m.copy[0][ICMP_MIB_INMSGS] + m.copy[1][ICMP_MIB_INMSGS];
	}
	// A port-unreachable error quoting a UDP header, with a wrong ICMP
	// sum so that an accepted message stops right after the policy step.
	skbuff *error_message(sec_path *sp)
	{
		skbuff *skb = make_packet(20 + 8 + 28, IPPROTO_ICMP);
		u8 *icmp = skb->data + 20;
		memset(icmp, 0, 8);
		icmp[0] = ICMP_DEST_UNREACH;
		icmp[1] = 3;
		icmp[2] = 0xde;
		skb_pull(skb, 20);
		skb_reset_transport_header(skb);
		skb->dst = dst_clone(&rt->dst);
		skb->sp = sp;
		return skb;
	}
};

TEST_F(icmp_policy, AnSaAllowingIcmpLetsTheQuotedPacketDecide)
{
	xfrm_state plain = {}, icmp_ok = {};
	icmp_ok.props.flags = XFRM_SAFLAG_ICMP;
	struct {
		const char *what;
		xfrm_state *last; // null: no security path
		std::vector<int> answers;
		bool accepted;
		size_t checks;
	} cases[] = {
		{"allowed outright", &plain, {1}, true, 1},
		{"refused, no security path", nullptr, {0}, false, 1},
		{"refused, last SA without ICMP", &plain, {0}, false, 1},
		{"refused, quoted packet allowed", &icmp_ok, {0, 1}, true, 2},
		{"refused, quoted packet refused", &icmp_ok, {0, 0}, false, 2},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		dbl.checks.clear();
		dbl.check_answers = c.answers;
		sec_path *sp = nullptr;
		if (c.last) {
			sp = static_cast<sec_path *>(calloc(1, sizeof(sec_path)));
			atomic_set(&sp->refcnt, 2); // the test keeps one
			sp->len = 2;
			sp->xvec[0] = &plain;
			sp->xvec[1] = c.last;
		}
		skbuff *skb = error_message(sp);
		if (!sp) {
			// Without a path the check only runs when inbound policies exist.
			init_net.xfrm.policy_count[XFRM_DIR_IN] = 1;
		}
		unsigned long before = in_msgs();
		EXPECT_EQ(icmp_protocol.handler(skb), 0);
		init_net.xfrm.policy_count[XFRM_DIR_IN] = 0;
		EXPECT_EQ(in_msgs() - before, c.accepted ? 1u : 0u);
		ASSERT_EQ(dbl.checks.size(), c.checks);
		EXPECT_EQ(dbl.checks[0].dir, XFRM_DIR_IN);
		EXPECT_EQ(dbl.checks[0].nh_off, -20);
		if (c.checks > 1) {
			EXPECT_EQ(dbl.checks[1].dir, XFRM_DIR_IN | XFRM_POLICY_CHECK_REVERSE);
			EXPECT_EQ(dbl.checks[1].nh_off, 8) << "the quoted header is checked";
		}
		free(sp);
	}
}

} // namespace
