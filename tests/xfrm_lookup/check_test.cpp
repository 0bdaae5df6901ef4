// The inbound check over a table of policies and security paths: allow or
// drop, and which association's transform hears of a refusal.
#include "fixture.h"

namespace {

using check_test = xl_test;

constexpr u8 ESP = 50, AH = 51;
constexpr u8 TRANSPORT = XFRM_SAMODE_TRANSPORT, TUNNEL = XFRM_SAMODE_TUNNEL;

// One association the packet has come through, with its place in the path given by its position in
// the vector.
struct path_sa {
	u8 proto, mode;
};

struct check_case {
	const char *name;
	int action; // -1: no policy
	std::vector<struct xfrm_sa_template> tmpls;
	std::vector<path_sa> path; // outermost first; empty: no security path
	int want;
	int rejected; // index in the path whose transform is told, -1 none
};

TEST_F(check_test, policies_against_security_paths)
{
	// An optional template may go unused: in the row with a transport-only path, this one is
	// passed over and the mandatory ESP template still finds its association.
	struct xfrm_sa_template opt_tunnel = tmpl(ESP, TUNNEL, 0, true);
	struct xfrm_sa_template esp_by_mask = tmpl(ESP, TRANSPORT);
	// tmpl() sets allalgs, so it has to be cleared before the mask counts. Each association below
	// gets props.aalgo 2, so bit 2 (mask 4) admits it and bit 3 (mask 8) in the next template
	// refuses it.
	esp_by_mask.allalgs = 0;
	esp_by_mask.aalgos = 1u << 2;
	struct xfrm_sa_template esp_wrong_mask = esp_by_mask;
	esp_wrong_mask.aalgos = 1u << 3;
	struct xfrm_sa_template esp_spi = tmpl(ESP, TRANSPORT);
	// sa() numbers its SPIs from 0x1000 upward, so no association in a path can carry this one.
	esp_spi.id.spi = 0xdead;

	// Templates run innermost first, paths outermost first, so the last template is matched
	// against path entry 0. In the AH row, ESP tunnel takes entry 0 and AH transport entry 1. A
	// transport entry that no template claims is let through, a tunnel entry is not: with only ESP
	// tunnel required, the AH tunnel left at entry 1 is the one told, hence rejected 1.
	const std::vector<check_case> cases = {
		{"plain packet, no policy", -1, {}, {}, 1, -1},
		{"through a tunnel, no policy", -1, {}, {{ESP, TUNNEL}}, 0, 0},
		{"through transport, no policy", -1, {}, {{ESP, TRANSPORT}}, 1, -1},
		{"ESP required, plain packet", XFRM_ACTION_ALLOW, {tmpl(ESP, TRANSPORT)}, {}, 0, -1},
		{"ESP required and used", XFRM_ACTION_ALLOW, {tmpl(ESP, TRANSPORT)}, {{ESP, TRANSPORT}}, 1, -1},
		{"block", XFRM_ACTION_BLOCK, {}, {{ESP, TRANSPORT}}, 0, -1},
		{"allow, nothing required, came through a tunnel", XFRM_ACTION_ALLOW, {}, {{ESP, TUNNEL}}, 0, 0},
		{"optional tunnel, mandatory transport, transport only", XFRM_ACTION_ALLOW,
		 {tmpl(ESP, TRANSPORT), opt_tunnel}, {{ESP, TRANSPORT}}, 1, -1},
		{"transport required, came through a tunnel", XFRM_ACTION_ALLOW, {tmpl(ESP, TRANSPORT)},
		 {{ESP, TUNNEL}}, 0, 0},
		{"AH inside an ESP tunnel", XFRM_ACTION_ALLOW, {tmpl(AH, TRANSPORT), tmpl(ESP, TUNNEL)},
		 {{ESP, TUNNEL}, {AH, TRANSPORT}}, 1, -1},
		{"AH required inside the tunnel, missing", XFRM_ACTION_ALLOW, {tmpl(AH, TRANSPORT), tmpl(ESP, TUNNEL)},
		 {{ESP, TUNNEL}}, 0, -1},
		{"the tunnel's inner tunnel is not asked for", XFRM_ACTION_ALLOW, {tmpl(ESP, TUNNEL)},
		 {{ESP, TUNNEL}, {AH, TUNNEL}}, 0, 1},
		{"algorithm allowed by the mask", XFRM_ACTION_ALLOW, {esp_by_mask}, {{ESP, TRANSPORT}}, 1, -1},
		{"algorithm not in the mask", XFRM_ACTION_ALLOW, {esp_wrong_mask}, {{ESP, TRANSPORT}}, 0, -1},
		{"another SPI", XFRM_ACTION_ALLOW, {esp_spi}, {{ESP, TRANSPORT}}, 0, -1},
		{"six templates", XFRM_ACTION_ALLOW, std::vector<struct xfrm_sa_template>(6, tmpl(ESP, TRANSPORT, 0, true)),
		 {{ESP, TUNNEL}}, 0, -1},
	};
	for (const check_case &c : cases) {
		SCOPED_TRACE(c.name);
		// gtest has already run SetUp once, so each row first takes that world down and builds a
		// new one. This empties the databases and zeroes the reject counter; gtest's own TearDown
		// clears up after the last row.
		TearDown();
		SetUp();
		if (c.action >= 0)
			policy(XFRM_DIR_IN, (u8)c.action, c.tmpls);
		// The path lives on the stack and borrows its associations; the fixture's states list
		// keeps the references.
		struct sec_path sp = {};
		atomic_set(&sp.refcnt, 1);
		for (const path_sa &e : c.path) {
			struct xfrm_state *x = sa(e.proto, e.mode, HOST_A);
			x->props.aalgo = 2;
			sp.xvec[sp.len++] = x;
		}
		struct skbuff *skb = packet();
		// A plain packet has no path at all, which is a null pointer and not a path of length
		// zero.
		skb->sp = sp.len ? &sp : nullptr;
		EXPECT_EQ(__xfrm_policy_check(nullptr, XFRM_DIR_IN, skb, AF_INET), c.want);
		if (c.rejected < 0) {
			EXPECT_EQ(W.rejects, 0);
		} else {
			// Both the count and the pointer are compared, so telling a second transform as well
			// would fail the row.
			EXPECT_EQ(W.rejects, 1);
			EXPECT_EQ(W.rejected, sp.xvec[c.rejected]);
		}
		// The stack path is detached first, because freeing the packet must not release it.
		skb->sp = nullptr;
		kfree_skb(skb);
	}
}

// With no policy a lone transport association passes, so the refusal comes from its selector: a
// /32 on the gateway, while the packet goes to HOST_A. With prefix length 0 the same address
// matches every destination and the same packet passes.
TEST_F(check_test, an_association_whose_selector_refuses_the_flow_drops_the_packet)
{
	struct xfrm_state *x = sa(ESP, TRANSPORT, HOST_A);
	x->sel.daddr.a4 = GW;
	x->sel.prefixlen_d = 32;
	struct sec_path sp = {};
	atomic_set(&sp.refcnt, 1);
	sp.xvec[sp.len++] = x;
	struct skbuff *skb = packet();
	skb->sp = &sp;
	EXPECT_EQ(__xfrm_policy_check(nullptr, XFRM_DIR_IN, skb, AF_INET), 0);
	x->sel.prefixlen_d = 0;
	EXPECT_EQ(__xfrm_policy_check(nullptr, XFRM_DIR_IN, skb, AF_INET), 1);
	skb->sp = nullptr;
	kfree_skb(skb);
}

TEST_F(check_test, direction_and_socket_policy)
{
	// The block sits in the forward direction only, so the inbound check of the same packet finds
	// nothing and allows it.
	policy(XFRM_DIR_FWD, XFRM_ACTION_BLOCK, {});
	struct skbuff *skb = packet();
	EXPECT_EQ(__xfrm_policy_check(nullptr, XFRM_DIR_IN, skb, AF_INET), 1);
	EXPECT_EQ(__xfrm_policy_check(nullptr, XFRM_DIR_FWD, skb, AF_INET), 0);

	// A socket's own inbound policy comes before the database's.
	struct sock sk = {};
	sk.family = AF_INET;
	struct xfrm_policy *own = xfrm_policy_alloc(W.net, GFP_KERNEL);
	own->selector.family = AF_INET;
	own->family = AF_INET;
	own->action = XFRM_ACTION_BLOCK;
	EXPECT_EQ(xfrm_socket_policy_set(&sk, XFRM_DIR_IN, own), 0);
	xfrm_pol_put(own); // the socket holds its own reference
	EXPECT_EQ(__xfrm_policy_check(&sk, XFRM_DIR_IN, skb, AF_INET), 0);
	EXPECT_EQ(__xfrm_policy_check(&sk, XFRM_DIR_FWD, skb, AF_INET), 0) << "forwarding has no socket slot";
	// A null policy empties the slot, and the check falls back to the database, which has no
	// inbound policy here.
	EXPECT_EQ(xfrm_socket_policy_set(&sk, XFRM_DIR_IN, nullptr), 0);
	EXPECT_EQ(__xfrm_policy_check(&sk, XFRM_DIR_IN, skb, AF_INET), 1);
	kfree_skb(skb);
}

TEST_F(check_test, a_reversed_check_matches_the_swapped_flow)
{
	struct skbuff *skb = packet(HOST_B, HOST_A);
	struct flow_key probe;
	ASSERT_EQ(__xfrm_decode_session(skb, &probe, AF_INET, 1), 0);
	EXPECT_EQ(probe.nl.ip4.daddr, HOST_B);
	EXPECT_EQ(probe.nl.ip4.saddr, HOST_A);
	struct xfrm_policy *p = policy(XFRM_DIR_IN, XFRM_ACTION_BLOCK, {});
	// Narrowed after insertion but before the first check, so no earlier lookup can have matched
	// the wide selector. The packet runs from HOST_B to HOST_A: the plain check sees destination
	// HOST_A and misses the policy, the reversed one sees HOST_B and is blocked.
	p->selector.daddr.a4 = HOST_B; // only the reversed flow goes to the peer
	p->selector.prefixlen_d = 32;
	EXPECT_EQ(__xfrm_policy_check(nullptr, XFRM_DIR_IN, skb, AF_INET), 1);
	EXPECT_EQ(__xfrm_policy_check(nullptr, XFRM_DIR_IN | XFRM_POLICY_CHECK_REVERSE, skb, AF_INET), 0);
	kfree_skb(skb);
}

} // namespace
