// The reachability state machine: resolution with its probes and queue,
// failure, the REACHABLE, DELAY, PROBE and STALE timer steps, and the
// update rules.
#include "neigh_fixture.h"

namespace {

const u8 mac_a[6] = {0x02, 0xaa, 0, 0, 0, 1};
const u8 mac_b[6] = {0x02, 0xbb, 0, 0, 0, 2};

using NeighState = neigh_test;

TEST_F(NeighState, UnansweredResolutionProbesThreeTimesThenFails)
{
	struct neighbour *n = create(0x0a000001);
	EXPECT_EQ(n->nud_state, NUD_NONE);
	u32 t0 = jiffies;
	// Five packets: the queue keeps the last three.
	for (int i = 1; i <= 5; i++)
		EXPECT_EQ(neigh_event_send(n, pkt(i)), 1);
	EXPECT_EQ(n->nud_state, NUD_INCOMPLETE);
	EXPECT_EQ(atomic_read(&n->probes), 3);
	EXPECT_EQ(skb_queue_len(&n->arp_queue), 3u);
	EXPECT_EQ(tbl.stats->unres_discards, 2ul);

	run_to(t0 + 3000);
	// One tick after the first packet, then every retrans_time, each with a
	// copy of the oldest waiting packet.
	std::vector<std::pair<u32, int>> want = {{t0 + 1, 3}, {t0 + 1001, 3}, {t0 + 2001, 3}};
	EXPECT_EQ(rec.solicits, want);
	EXPECT_EQ(atomic_read(&n->probes), 6);
	EXPECT_EQ(n->nud_state, NUD_INCOMPLETE);
	drain_events();

	run_to(t0 + 3001);
	EXPECT_EQ(n->nud_state, NUD_FAILED);
	EXPECT_EQ(rec.solicits.size(), 3u);
	EXPECT_EQ(rec.errors, (std::vector<int>{3, 4, 5}));
	EXPECT_EQ(skb_queue_len(&n->arp_queue), 0u);
	EXPECT_EQ(tbl.stats->res_failed, 1ul);
	EXPECT_FALSE(timer_pending(&n->timer));
	// Only the test's reference and the hash's remain.
	EXPECT_EQ(atomic_read(&n->refcnt), 2);
	auto ev = drain_events();
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].type, RTM_NEWNEIGH);
	EXPECT_EQ(ev[0].ndm.ndm_state, NUD_FAILED);

	// A new packet starts over.
	EXPECT_EQ(neigh_event_send(n, pkt(9)), 1);
	EXPECT_EQ(n->nud_state, NUD_INCOMPLETE);
}

TEST_F(NeighState, WithoutMulticastOrApplicationProbesAPacketFailsAtOnce)
{
	tbl.parms.mcast_probes = 0;
	struct neighbour *n = create(0x0a000002);
	EXPECT_EQ(neigh_event_send(n, pkt(1)), 1);
	EXPECT_EQ(n->nud_state, NUD_FAILED);
	EXPECT_EQ(skb_queue_len(&n->arp_queue), 0u);
	EXPECT_FALSE(timer_pending(&n->timer));
}

TEST_F(NeighState, AnswerReleasesTheWaitingPacketsInOrder)
{
	struct neighbour *n = create(0x0a000003);
	for (int i = 1; i <= 3; i++)
		neigh_event_send(n, pkt(i));
	run_for(2);
	EXPECT_EQ(rec.solicits.size(), 1u);
	drain_events();

	EXPECT_EQ(neigh_update(n, mac_a, NUD_REACHABLE, NEIGH_UPD_OVERRIDE), 0);
	EXPECT_EQ(n->nud_state, NUD_REACHABLE);
	EXPECT_EQ(std::memcmp(n->ha, mac_a, 6), 0);
	EXPECT_EQ(rec.connected, (std::vector<int>{1, 2, 3}));
	EXPECT_EQ(n->output, test_neigh_ops.connected_output);
	EXPECT_EQ(n->confirmed, (unsigned long)jiffies);
	auto ev = drain_events();
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].ndm.ndm_state, NUD_REACHABLE);
	EXPECT_EQ(ev[0].attrs[NDA_LLADDR], std::vector<unsigned char>(mac_a, mac_a + 6));

	// Connected: packets go straight out.
	EXPECT_EQ(neigh_event_send(n, nullptr), 0);
}

TEST_F(NeighState, ReachableUsedLatelyGoesThroughDelayToProbeAndFails)
{
	struct neighbour *n = create(0x0a000004);
	ASSERT_EQ(neigh_update(n, mac_a, NUD_REACHABLE, NEIGH_UPD_OVERRIDE), 0);
	u32 t0 = jiffies;
	int reach = n->parms->reachable_time;
	EXPECT_TRUE(timer_pending(&n->timer));

	// At the expiry the confirmation is just in time; the next look comes
	// the minimum 500 ticks later.
	run_to(t0 + reach);
	EXPECT_EQ(n->nud_state, NUD_REACHABLE);
	u32 td = t0 + reach + 500;
	EXPECT_EQ(n->timer.expiry, td);
	n->used = jiffies; // used within delay_probe_time of that look
	run_to(td);
	EXPECT_EQ(n->nud_state, NUD_DELAY);
	EXPECT_EQ(n->output, test_neigh_ops.output);

	// No confirmation within delay_probe_time: unicast probing.
	run_to(td + 5000);
	EXPECT_EQ(n->nud_state, NUD_PROBE);
	EXPECT_EQ(atomic_read(&n->probes), 1); // the first probe went out with the change
	ASSERT_EQ(rec.solicits.size(), 1u);
	EXPECT_EQ(rec.solicits[0], std::make_pair(td + 5000, -1));

	run_to(td + 5000 + 3000);
	EXPECT_EQ(n->nud_state, NUD_FAILED);
	EXPECT_EQ(rec.solicits.size(), 3u);
	EXPECT_FALSE(timer_pending(&n->timer));
}

TEST_F(NeighState, DelayConfirmedInTimeReturnsToReachable)
{
	struct neighbour *n = create(0x0a000005);
	ASSERT_EQ(neigh_update(n, mac_a, NUD_STALE, NEIGH_UPD_OVERRIDE), 0);
	EXPECT_EQ(n->nud_state, NUD_STALE);
	EXPECT_FALSE(timer_pending(&n->timer));
	// Used while stale: the caller may send, confirmation is awaited.
	EXPECT_EQ(neigh_event_send(n, nullptr), 0);
	EXPECT_EQ(n->nud_state, NUD_DELAY);
	u32 t0 = jiffies;
	run_to(t0 + 2000);
	n->confirmed = jiffies; // what the protocol's confirmation does
	drain_events();
	run_to(t0 + 5000);
	EXPECT_EQ(n->nud_state, NUD_REACHABLE);
	EXPECT_EQ(n->output, test_neigh_ops.connected_output);
	EXPECT_EQ(drain_events().size(), 1u);
	EXPECT_TRUE(rec.solicits.empty());
}

TEST_F(NeighState, ReachableUnusedBecomesStaleAndTimersKeepTheirMinimum)
{
	struct neighbour *n = create(0x0a000006);
	ASSERT_EQ(neigh_update(n, mac_a, NUD_REACHABLE, NEIGH_UPD_OVERRIDE), 0);
	n->used = jiffies - 10000;
	u32 t0 = jiffies;
	// A confirmation that ends a tick from now: the timer still waits 500.
	n->confirmed = jiffies - n->parms->reachable_time + 1;
	mod_timer(&n->timer, jiffies + 1);
	run_to(t0 + 1);
	EXPECT_EQ(n->nud_state, NUD_REACHABLE);
	EXPECT_EQ(n->timer.expiry, t0 + 1 + 500);
	drain_events();
	run_to(t0 + 501);
	EXPECT_EQ(n->nud_state, NUD_STALE);
	EXPECT_FALSE(timer_pending(&n->timer));
	auto ev = drain_events();
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].ndm.ndm_state, NUD_STALE);
}

// Each case starts from an entry in `from` with address mac_a.
struct update_case {
	const char *what;
	u8 from;
	const u8 *lladdr;
	u8 to;
	u32 flags;
	int result;
	u8 state;
	const u8 *ha;
};

TEST_F(NeighState, UpdateRules)
{
	const update_case cases[] = {
		{"permanent, not administrative", NUD_PERMANENT, mac_b, NUD_REACHABLE, NEIGH_UPD_OVERRIDE, -EPERM,
		 NUD_PERMANENT, mac_a},
		{"noarp, not administrative", NUD_NOARP, nullptr, NUD_FAILED, NEIGH_UPD_OVERRIDE, -EPERM, NUD_NOARP, mac_a},
		{"permanent, administrative", NUD_PERMANENT, mac_b, NUD_REACHABLE, NEIGH_UPD_OVERRIDE | NEIGH_UPD_ADMIN, 0,
		 NUD_REACHABLE, mac_b},
		{"stale with the same address", NUD_REACHABLE, mac_a, NUD_STALE, NEIGH_UPD_OVERRIDE, 0, NUD_REACHABLE, mac_a},
		{"stale, other address, no override", NUD_REACHABLE, mac_b, NUD_STALE, 0, 0, NUD_REACHABLE, mac_a},
		{"weak override of a connected entry", NUD_REACHABLE, mac_b, NUD_REACHABLE, NEIGH_UPD_WEAK_OVERRIDE, 0,
		 NUD_STALE, mac_a},
		{"override", NUD_STALE, mac_b, NUD_STALE, NEIGH_UPD_OVERRIDE, 0, NUD_STALE, mac_b},
		{"no address, invalid entry", NUD_NONE, nullptr, NUD_STALE, NEIGH_UPD_OVERRIDE, -EINVAL, NUD_NONE, nullptr},
		{"no address, valid entry keeps it", NUD_STALE, nullptr, NUD_REACHABLE, 0, 0, NUD_REACHABLE, mac_a},
		{"invalid new state", NUD_REACHABLE, nullptr, NUD_FAILED, NEIGH_UPD_ADMIN, 0, NUD_FAILED, mac_a},
	};
	u32 key = 0x0b000000;
	for (const update_case &c : cases) {
		SCOPED_TRACE(c.what);
		struct neighbour *n = create(++key);
		if (c.from != NUD_NONE)
			ASSERT_EQ(neigh_update(n, mac_a, c.from, NEIGH_UPD_OVERRIDE | NEIGH_UPD_ADMIN), 0);
		EXPECT_EQ(neigh_update(n, c.lladdr, c.to, c.flags), c.result);
		EXPECT_EQ(n->nud_state, c.state);
		if (c.ha)
			EXPECT_EQ(std::memcmp(n->ha, c.ha, 6), 0);
		EXPECT_EQ(timer_pending(&n->timer), (n->nud_state & NUD_IN_TIMER) != 0);
	}
}

TEST_F(NeighState, RouterFlagFollowsTheUpdateUnlessTheAddressWasRefused)
{
	struct neighbour *n = create(0x0c000001);
	ASSERT_EQ(neigh_update(n, mac_a, NUD_STALE, NEIGH_UPD_OVERRIDE | NEIGH_UPD_SET_ROUTER | NEIGH_UPD_IS_ROUTER),
		  0);
	EXPECT_EQ(n->flags & NTF_ROUTER, NTF_ROUTER);
	// A different address without override is ignored, router flag and all.
	ASSERT_EQ(neigh_update(n, mac_b, NUD_STALE, NEIGH_UPD_SET_ROUTER), 0);
	EXPECT_EQ(n->flags & NTF_ROUTER, NTF_ROUTER);
	ASSERT_EQ(neigh_update(n, mac_a, NUD_STALE, NEIGH_UPD_SET_ROUTER), 0);
	EXPECT_EQ(n->flags & NTF_ROUTER, 0);
}

TEST_F(NeighState, EventFromAPeerCreatesAStaleEntry)
{
	u32 key = 0x0c000002;
	EXPECT_EQ(neigh_event_ns(&tbl, nullptr, &key, dev), nullptr) << "no address: nothing is made";
	struct neighbour *n = neigh_event_ns(&tbl, (u8 *)mac_b, &key, dev);
	ASSERT_NE(n, nullptr);
	held.push_back(n);
	EXPECT_EQ(n->nud_state, NUD_STALE);
	EXPECT_EQ(std::memcmp(n->ha, mac_b, 6), 0);
}

} // namespace
