// The output lookup over policies and associations of the test's own and
// a fake IPv4 family record: what the caller's route becomes, the shape of
// the bundles built, their reuse and staleness, pruning and forwarding.
#include "fake_sched.h"
#include "fake_time_services.h"
#include "fixture.h"

namespace {

using lookup_test = xl_test;

constexpr u8 ESP = 50, AH = 51;
constexpr u8 TRANSPORT = XFRM_SAMODE_TRANSPORT, TUNNEL = XFRM_SAMODE_TUNNEL;

// The caller hands its own reference to the lookup.
struct lookup_result {
	int err;
	struct dst *dst;
};
// Looks up with a cloned reference, so rt keeps the test's own whatever happens to the clone. The
// route in the result, if not null, is a reference the caller must release. The wrapped form goes
// through xfrm_lookup(), the other through __xfrm_lookup().
lookup_result run(struct dst *rt, struct flow_key fl, int flags = 0, bool wrapped = false)
{
	struct dst *d = dst_clone(rt);
	int err = wrapped ? xfrm_lookup(W.net, &d, &fl, nullptr, flags) : __xfrm_lookup(W.net, &d, &fl, nullptr, flags);
	return {err, d};
}

// The table: a policy (or none) and the associations present, what the
// lookup answers and whether the caller's route comes back as it was.
struct outcome_case {
	const char *name;
	int action; // -1: no policy
	std::vector<struct xfrm_sa_template> tmpls;
	u8 pflags;
	int lkup_flags;
	bool with_sa;
	bool larval_drop;
	bool wrapped;
	int want;
	bool route_kept; // else null (released) or a bundle (want 0)
};

TEST_F(lookup_test, outcomes)
{
	const struct xfrm_sa_template esp_tr = tmpl(ESP, TRANSPORT);
	// Of the errors, only -EREMOTE leaves the route with the caller; the wrapped row shows the
	// same case turned into -EAGAIN with the route released. When all templates are optional and
	// no association exists, nothing is left to apply, and the plain route comes back. The row
	// with six templates has a matching association and still fails, so it is their number that is
	// refused.
	const std::vector<outcome_case> cases = {
		{"no policy", -1, {}, 0, 0, false, true, false, 0, true},
		{"no policy, ICMP error", -1, {}, 0, XFRM_LKUP_ICMP, false, true, false, -ENOENT, false},
		{"block", XFRM_ACTION_BLOCK, {}, 0, 0, false, true, false, -EPERM, false},
		{"allow without templates", XFRM_ACTION_ALLOW, {}, 0, 0, false, true, false, 0, true},
		{"ICMP error, policy without the ICMP flag", XFRM_ACTION_ALLOW, {}, 0, XFRM_LKUP_ICMP, false, true, false,
		 -ENOENT, false},
		{"ICMP error, policy with the ICMP flag", XFRM_ACTION_ALLOW, {}, XFRM_PFLAG_ICMP, XFRM_LKUP_ICMP, false,
		 true, false, 0, true},
		{"SA present", XFRM_ACTION_ALLOW, {esp_tr}, 0, 0, true, true, false, 0, false},
		{"no SA, larval drop", XFRM_ACTION_ALLOW, {esp_tr}, 0, 0, false, true, false, -EREMOTE, true},
		{"no SA, larval drop, wrapped", XFRM_ACTION_ALLOW, {esp_tr}, 0, 0, false, true, true, -EAGAIN, false},
		{"no SA, no larval drop", XFRM_ACTION_ALLOW, {esp_tr}, 0, 0, false, false, false, -EAGAIN, false},
		{"all optional, no SA", XFRM_ACTION_ALLOW,
		 {tmpl(ESP, TRANSPORT, 0, true), tmpl(AH, TUNNEL, GW, true)}, 0, 0, false, true, false, 0, true},
		{"six templates", XFRM_ACTION_ALLOW, std::vector<struct xfrm_sa_template>(6, esp_tr), 0, 0, true, true,
		 false, -ENOBUFS, false},
	};
	for (const outcome_case &c : cases) {
		SCOPED_TRACE(c.name);
		TearDown();
		SetUp();
		// Each SetUp makes a new namespace, so the setting has to be made again for every row.
		W.net->xfrm.sysctl_larval_drop = c.larval_drop;
		if (c.action >= 0)
			policy(XFRM_DIR_OUT, (u8)c.action, c.tmpls, c.pflags);
		if (c.with_sa)
			sa(ESP, TRANSPORT, HOST_B);
		lookup_result r = run(rt, flow(), c.lkup_flags, c.wrapped);
		EXPECT_EQ(r.err, c.want);
		// Three outcomes are told apart: the same pointer, null after an error, or a bundle, which
		// is recognised by its association.
		if (c.route_kept)
			EXPECT_EQ(r.dst, rt);
		else if (c.want)
			EXPECT_EQ(r.dst, nullptr);
		else
			EXPECT_TRUE(r.dst && r.dst->xfrm);
		dst_release(r.dst);
	}
}

TEST_F(lookup_test, exempt_route_and_empty_direction_skip_the_policies)
{
	// A block that would show at once if the lookup read the inbound list.
	policy(XFRM_DIR_IN, XFRM_ACTION_BLOCK, {});
	lookup_result r = run(rt, flow());
	EXPECT_EQ(r.err, 0) << "only outbound policies count";
	dst_release(r.dst);
	policy(XFRM_DIR_OUT, XFRM_ACTION_BLOCK, {});
	// The flag goes on the shared route, so it is taken off again below. The last lookup then
	// proves that the outbound block was there all along and only the flag had kept it from
	// acting.
	rt->flags |= DST_NOXFRM;
	r = run(rt, flow());
	EXPECT_EQ(r.err, 0);
	EXPECT_EQ(r.dst, rt);
	dst_release(r.dst);
	rt->flags &= ~DST_NOXFRM;
	// Nothing to release: the refused lookup has already given the route back.
	EXPECT_EQ(run(rt, flow()).err, -EPERM);
}

// Transport ESP to the peer inside AH tunnelled to the gateway, the
// tunnel's source taken from the family record (the template's is zero).
TEST_F(lookup_test, bundle_entries_chain_down_to_the_outer_route)
{
	// Templates are applied in list order, so ESP becomes the top entry and AH, its child, the
	// outer one.
	struct xfrm_policy *p = policy(XFRM_DIR_OUT, XFRM_ACTION_ALLOW, {tmpl(ESP, TRANSPORT), tmpl(AH, TUNNEL, GW)});
	struct xfrm_state *esp = sa(ESP, TRANSPORT, HOST_B, 0, 16, 12);
	struct xfrm_state *ah = sa(AH, TUNNEL, GW, HOST_A, 24, 0);
	// The tunnel sends the packet to GW, so the chain ends in the route W.routes gives for GW and
	// not in rt.
	struct dst *outer = W.routes[GW];

	lookup_result r = run(rt, flow());
	ASSERT_EQ(r.err, 0);
	struct dst *top = r.dst;
	ASSERT_NE(top, rt);
	struct dst *mid = top->child;
	ASSERT_NE(mid, nullptr);

	EXPECT_EQ(top->xfrm, esp);
	EXPECT_EQ(mid->xfrm, ah);
	EXPECT_EQ(mid->child, outer);
	EXPECT_EQ(top->path, outer);
	EXPECT_EQ(xfrm_dst_of(top)->route, rt);
	EXPECT_EQ(xfrm_dst_of(mid)->route, rt) << "a transport entry's route is the one above";
	// Inside a bundle next points back up to the parent, while the top entry's own next links it
	// into the policy's list.
	EXPECT_EQ(mid->next, top);
	EXPECT_EQ(top->flags, DST_HOST);
	EXPECT_EQ(mid->flags, DST_HOST | DST_NOHASH);
	for (struct dst *d : {top, mid}) {
		// A nonzero value makes the holder validate the entry before each use; this is how a stale
		// bundle gets noticed.
		EXPECT_EQ(d->obsolete, -1);
		EXPECT_EQ(d->output, toy_bundle_output);
		EXPECT_EQ(d->dev, &W.eth0);
	}
	// Lengths add up from the bottom: the top entry needs room for ESP's 16 and AH's 24, the AH
	// entry for its own 24 only.
	EXPECT_EQ(top->header_len, 16 + 24);
	EXPECT_EQ(top->trailer_len, 12);
	EXPECT_EQ(mid->header_len, 24);
	EXPECT_EQ(mid->trailer_len, 0);
	// The path is set up once for the whole bundle, not once for each entry.
	EXPECT_EQ(W.path_inits, 1);
	EXPECT_EQ(W.last_nfheader, 24) << "AH's header cannot be fragmented";
	// The outer route's 1400 less AH's 24; then ESP's 28 off that.
	EXPECT_EQ(dst_metric(mid, RTAX_MTU), 1376u);
	EXPECT_EQ(dst_metric(top, RTAX_MTU), 1348u);
	EXPECT_EQ(p->bundles, top);
	EXPECT_EQ(atomic_read(&top->__refcnt), 2) << "the policy's list and the caller";
	dst_release(top);
}

TEST_F(lookup_test, a_cached_bundle_is_reused_until_its_association_changes)
{
	struct xfrm_policy *p = policy(XFRM_DIR_OUT, XFRM_ACTION_ALLOW, {tmpl(ESP, TRANSPORT)});
	struct xfrm_state *x = sa(ESP, TRANSPORT, HOST_B);
	lookup_result first = run(rt, flow());
	ASSERT_EQ(first.err, 0);
	lookup_result again = run(rt, flow());
	// The addresses are the same and the bundle still validates, so the very same entry comes back
	// with one more reference, released on the next line.
	EXPECT_EQ(again.dst, first.dst);
	dst_release(again.dst);
	EXPECT_EQ(xfrm_dst_validate(first.dst, 0), first.dst);

	// The association is rekeyed in place: its generation moves on.
	x->genid++;
	// The bundle remembers the generation it was built with, so a changed counter is enough to
	// make it stale, though the association is still valid.
	EXPECT_TRUE(xfrm_bundle_stale(first.dst));
	EXPECT_EQ(xfrm_dst_validate(first.dst, 0), nullptr);
	lookup_result next = run(rt, flow());
	ASSERT_EQ(next.err, 0);
	EXPECT_NE(next.dst, first.dst);
	EXPECT_FALSE(xfrm_bundle_stale(next.dst));
	// New bundles go to the head of the list, so the lookup meets the newest first.
	EXPECT_EQ(p->bundles, next.dst);
	EXPECT_EQ(next.dst->next, first.dst) << "the stale one waits for pruning";

	// The association expires and a successor is added.
	x->km.state = XFRM_SA_EXPIRED;
	// Here the generation is unchanged; the association's state alone makes the bundle stale.
	EXPECT_TRUE(xfrm_bundle_stale(next.dst));
	struct xfrm_state *successor = sa(ESP, TRANSPORT, HOST_B);
	lookup_result third = run(rt, flow());
	ASSERT_EQ(third.err, 0);
	// The expired association was added first but is skipped, so the successor is chosen.
	EXPECT_EQ(third.dst->xfrm, successor);
	// These are the callers' references; the policy's list still holds the three bundles until
	// TearDown frees them.
	for (struct dst *d : {first.dst, next.dst, third.dst})
		dst_release(d);
}

TEST_F(lookup_test, a_newer_association_makes_old_bundles_stale)
{
	policy(XFRM_DIR_OUT, XFRM_ACTION_ALLOW, {tmpl(ESP, TRANSPORT)});
	struct xfrm_state *old_sa = sa(ESP, TRANSPORT, HOST_B);
	lookup_result first = run(rt, flow());
	ASSERT_EQ(first.err, 0);
	EXPECT_EQ(first.dst->xfrm, old_sa);
	// What the database does when a newer one comes for the same
	// addresses and request id.
	old_sa->genid++;
	// The test deletes this association itself, so it must leave the fixture's list, or TearDown
	// would delete it a second time and drop a reference too many.
	std::erase(states, old_sa);
	xfrm_state_delete(old_sa);
	struct xfrm_state *new_sa = sa(ESP, TRANSPORT, HOST_B);
	lookup_result next = run(rt, flow());
	ASSERT_EQ(next.err, 0);
	// Same addresses as before, yet the first bundle is not reused, because the generation it was
	// built with is gone.
	EXPECT_EQ(next.dst->xfrm, new_sa);
	dst_release(first.dst);
	dst_release(next.dst);
	// The reference from allocation, which TearDown would otherwise have dropped.
	xfrm_state_put(old_sa);
}

TEST_F(lookup_test, route_mtu_changes_are_followed_without_a_rebuild)
{
	policy(XFRM_DIR_OUT, XFRM_ACTION_ALLOW, {tmpl(ESP, TRANSPORT), tmpl(ESP, TUNNEL, GW)});
	// Overheads of 20 for the transport association and 40 for the tunnel, different so that a
	// swapped order would show in the sums.
	sa(ESP, TRANSPORT, HOST_B, 0, 10, 10);
	sa(ESP, TUNNEL, GW, HOST_A, 20, 20);
	lookup_result r = run(rt, flow());
	ASSERT_EQ(r.err, 0);
	// 1400 less 40 gives 1360 for the tunnel entry, and less 20 gives 1340 at the top.
	EXPECT_EQ(dst_metric(r.dst, RTAX_MTU), 1400u - 40 - 20);
	W.routes[GW]->metrics[RTAX_MTU - 1] = 1300;
	// Validation is what carries a new route MTU upward: it returns 1 and rewrites the metrics on
	// its way, giving 1260 and then 1240.
	EXPECT_EQ(xfrm_bundle_ok(nullptr, xfrm_dst_of(r.dst), nullptr, AF_INET, 0), 1);
	EXPECT_EQ(dst_metric(r.dst->child, RTAX_MTU), 1300u - 40);
	EXPECT_EQ(dst_metric(r.dst, RTAX_MTU), 1300u - 40 - 20);
	// Now the inner route is the narrow one. The tunnel entry could carry 1260 but is cut to its
	// own route's 1000, and the top entry gets 980.
	rt->metrics[RTAX_MTU - 1] = 1000;
	EXPECT_EQ(xfrm_bundle_ok(nullptr, xfrm_dst_of(r.dst), nullptr, AF_INET, 0), 1);
	EXPECT_EQ(dst_metric(r.dst->child, RTAX_MTU), 1000u) << "bounded by its own route";
	EXPECT_EQ(dst_metric(r.dst, RTAX_MTU), 1000u - 20);
	dst_release(r.dst);
}

TEST_F(lookup_test, validation_fails_on_routes_devices_selectors_and_strict_addresses)
{
	policy(XFRM_DIR_OUT, XFRM_ACTION_ALLOW, {tmpl(ESP, TRANSPORT)});
	// The source address is set this time, so the strict comparison has something to check on both
	// sides.
	struct xfrm_state *x = sa(ESP, TRANSPORT, HOST_B, HOST_A);
	lookup_result r = run(rt, flow());
	ASSERT_EQ(r.err, 0);
	struct xfrm_dst *b = xfrm_dst_of(r.dst);
	struct flow_key fl = flow();
	EXPECT_EQ(xfrm_bundle_ok(nullptr, b, &fl, AF_INET, 1), 1);
	struct flow_key other = flow(HOST_A, GW);
	EXPECT_EQ(xfrm_bundle_ok(nullptr, b, &other, AF_INET, 0), 1) << "the SA's selector takes any address";
	EXPECT_EQ(xfrm_bundle_ok(nullptr, b, &other, AF_INET, 1), 0) << "strict: not the SA's destination";
	struct flow_key anysrc = flow(0, HOST_B);
	EXPECT_EQ(xfrm_bundle_ok(nullptr, b, &anysrc, AF_INET, 1), 1) << "a zero source agrees";

	// Changed on the live association without touching its generation, so only the selector check
	// can refuse the flow.
	x->sel.prefixlen_d = 32;
	x->sel.daddr.a4 = GW;
	EXPECT_EQ(xfrm_bundle_ok(nullptr, b, &fl, AF_INET, 0), 0);
	EXPECT_EQ(xfrm_bundle_ok(nullptr, b, nullptr, AF_INET, 0), 1) << "no flow, no selector check";
	// Every cause is undone before the next is tried, so each failure below has exactly one
	// reason.
	x->sel.prefixlen_d = 0;

	// Any nonzero value makes the route be checked, and plain_check() answers that it is gone.
	rt->obsolete = 2; // the route under it went away
	EXPECT_TRUE(xfrm_bundle_stale(r.dst));
	rt->obsolete = 0;
	EXPECT_FALSE(xfrm_bundle_stale(r.dst));
	// The device under both the route and the bundle is now down.
	clear_bit(__LINK_STATE_START, &W.eth0.state);
	EXPECT_TRUE(xfrm_bundle_stale(r.dst));
	set_bit(__LINK_STATE_START, &W.eth0.state);
	dst_release(r.dst);
}

TEST_F(lookup_test, a_bundle_for_a_dead_policy_is_refused)
{
	struct xfrm_policy *p = policy(XFRM_DIR_OUT, XFRM_ACTION_ALLOW, {tmpl(ESP, TRANSPORT)});
	sa(ESP, TRANSPORT, HOST_B);
	// The policy stays on its list and is still found, so the failure comes when the new bundle is
	// to be attached. The bundle must not be linked to a dying policy, where nobody would free it;
	// TearDown's entry count confirms that it was dropped.
	p->walk.dead = 1;
	lookup_result r = run(rt, flow());
	EXPECT_EQ(r.err, -EHOSTUNREACH);
	EXPECT_EQ(r.dst, nullptr);
	EXPECT_EQ(p->bundles, nullptr);
}

TEST_F(lookup_test, resolution_errors)
{
	struct {
		const char *name;
		std::vector<struct xfrm_sa_template> tmpls;
		u8 state; // of the one SA (ESP transport to the peer)
		int want;
		int acquires; // asked of the key manager over both resolutions
	} cases[] = {
		// Refused like an expired one: nothing usable, nothing acquired.
		{"SA in error", {tmpl(ESP, TRANSPORT)}, XFRM_SA_ERROR, -EAGAIN, 0},
		{"SA still acquiring", {tmpl(ESP, TRANSPORT)}, XFRM_SA_ACQUIRING, -EAGAIN, 0},
		// The tunnel's larval SA answers the second resolution.
		{"first found, mandatory tunnel missing", {tmpl(ESP, TRANSPORT), tmpl(AH, TUNNEL, GW)}, XFRM_SA_VALID,
		 -EAGAIN, 1},
	};
	// Each row is resolved twice, directly and through the full lookup, and both must give the
	// same error.
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		TearDown();
		SetUp();
		W.net->xfrm.sysctl_larval_drop = 0;
		struct xfrm_policy *p = policy(XFRM_DIR_OUT, XFRM_ACTION_ALLOW, c.tmpls);
		struct xfrm_state *x = sa(ESP, TRANSPORT, HOST_B);
		x->km.state = c.state;
		struct flow_key fl = flow();
		// Filled only on success; after an error the test takes nothing from it and releases
		// nothing.
		struct xfrm_state *got[XFRM_MAX_DEPTH];
		EXPECT_EQ(xfrm_templates_resolve(p, &fl, got, AF_INET), c.want);
		lookup_result r = run(rt, flow());
		EXPECT_EQ(r.err, c.want);
		EXPECT_EQ(r.dst, nullptr);
		EXPECT_EQ(W.acquires, c.acquires);
		// Back to valid, so that TearDown deletes an ordinary association.
		x->km.state = XFRM_SA_VALID;
	}
}

TEST_F(lookup_test, an_optional_tunnel_left_out_keeps_the_addresses)
{
	struct xfrm_policy *p =
		policy(XFRM_DIR_OUT, XFRM_ACTION_ALLOW, {tmpl(AH, TUNNEL, GW, true), tmpl(ESP, TRANSPORT)});
	struct xfrm_state *esp = sa(ESP, TRANSPORT, HOST_B);
	struct flow_key fl = flow();
	struct xfrm_state *got[XFRM_MAX_DEPTH];
	// The result is the number of associations found. The optional tunnel takes no slot, so the
	// second template's association lands at index 0. Had the tunnel's gateway been kept as the
	// destination, ESP would have been looked for at GW and missed.
	ASSERT_EQ(xfrm_templates_resolve(p, &fl, got, AF_INET), 1);
	EXPECT_EQ(got[0], esp) << "the transport SA is found at the flow's own destination";
	// Each resolved association comes with a reference that the caller must drop.
	xfrm_state_put(got[0]);
}

TEST_F(lookup_test, a_waiting_caller_sleeps_until_the_association_is_added)
{
	// With larval drop on, the lookup would return at once and not sleep.
	W.net->xfrm.sysctl_larval_drop = 0;
	policy(XFRM_DIR_OUT, XFRM_ACTION_ALLOW, {tmpl(ESP, TRANSPORT)});
	struct xfrm_state *added = nullptr;
	fake_sched_reset();
	// Runs in place of the sleep. The association is added before the wake-up, so the retry is
	// sure to find it.
	fake_schedule_hook = [&] {
		// The key manager's answer arrives while the caller sleeps.
		added = sa(ESP, TRANSPORT, HOST_B);
		__wake_up(&W.net->xfrm.km_waitq, TASK_INTERRUPTIBLE, 0, nullptr);
	};
	lookup_result r = run(rt, flow(), XFRM_LKUP_WAIT);
	// One sleep only: the first retry after the wake-up succeeds.
	EXPECT_EQ(fake_schedules, 1);
	ASSERT_EQ(r.err, 0);
	EXPECT_EQ(r.dst->xfrm, added);
	dst_release(r.dst);

	// A signal ends the wait.
	TearDown();
	SetUp();
	// The second half runs in a new namespace, so the setting has to be made again.
	W.net->xfrm.sysctl_larval_drop = 0;
	policy(XFRM_DIR_OUT, XFRM_ACTION_ALLOW, {tmpl(ESP, TRANSPORT)});
	fake_sched_reset();
	fake_schedule_hook = [] { fake_time_signal_pending = 1; };
	r = run(rt, flow(), XFRM_LKUP_WAIT);
	// The flag and the hook are global to the program, so they are cleared before the checks and
	// cannot disturb later tests.
	fake_time_signal_pending = 0;
	fake_sched_reset();
	EXPECT_EQ(r.err, -ERESTART);
	EXPECT_EQ(r.dst, nullptr);
}

TEST_F(lookup_test, pruning_by_use_and_by_device)
{
	struct xfrm_policy *p = policy(XFRM_DIR_OUT, XFRM_ACTION_ALLOW, {tmpl(ESP, TRANSPORT)});
	sa(ESP, TRANSPORT, HOST_B);
	lookup_result kept = run(rt, flow());
	// Another source address is another key, so this builds a second bundle. The association has
	// no source of its own and serves both.
	lookup_result unused = run(rt, flow(ip4(10, 0, 0, 7)));
	ASSERT_EQ(kept.err, 0);
	ASSERT_EQ(unused.err, 0);
	ASSERT_NE(kept.dst, unused.dst);
	// Only the policy's list holds this bundle now, which is what makes it fair game for the
	// collector.
	dst_release(unused.dst);
	int entries = atomic_read(&W.net->xfrm.xfrm4_dst_ops.entries);

	xfrm_bundles_gc(W.net);
	// The unused bundle was the newer one and so at the head; the collector must move the head as
	// well as unlink it.
	EXPECT_EQ(p->bundles, kept.dst);
	EXPECT_EQ(kept.dst->next, nullptr);
	EXPECT_EQ(atomic_read(&W.net->xfrm.xfrm4_dst_ops.entries), entries - 1) << "freed at once";

	// Other events leave bundles be; a device going down drops the stale.
	dst_release(kept.dst);
	// The link is taken down before either event, so the bundle is already stale when NETDEV_UP
	// arrives and survives only because that event is ignored.
	clear_bit(__LINK_STATE_START, &W.eth0.state);
	EXPECT_EQ(xfrm_netdev_event(nullptr, NETDEV_UP, &W.eth0), NOTIFY_DONE);
	EXPECT_EQ(p->bundles, kept.dst);
	EXPECT_EQ(xfrm_netdev_event(nullptr, NETDEV_DOWN, &W.eth0), NOTIFY_DONE);
	EXPECT_EQ(p->bundles, nullptr);
	EXPECT_EQ(atomic_read(&W.net->xfrm.xfrm4_dst_ops.entries), 0);
	set_bit(__LINK_STATE_START, &W.eth0.state);
}

TEST_F(lookup_test, entry_operations)
{
	policy(XFRM_DIR_OUT, XFRM_ACTION_ALLOW, {tmpl(ESP, TRANSPORT), tmpl(ESP, TUNNEL, GW)});
	sa(ESP, TRANSPORT, HOST_B);
	sa(ESP, TUNNEL, GW, HOST_A);
	lookup_result r = run(rt, flow());
	ASSERT_EQ(r.err, 0);
	struct dst *top = r.dst, *mid = top->child;

	// The device's references move to loopback below the entry given.
	int eth_refs = atomic_read(&W.eth0.refcnt), lo_refs = atomic_read(&W.lo.refcnt);
	xfrm_dst_ifdown(top, &W.eth0);
	EXPECT_EQ(top->dev, &W.eth0);
	EXPECT_EQ(mid->dev, &W.lo);
	EXPECT_EQ(mid->child->dev, &W.eth0) << "the plain route is not the bundle's";
	EXPECT_EQ(atomic_read(&W.eth0.refcnt), eth_refs - 1);
	EXPECT_EQ(atomic_read(&W.lo.refcnt), lo_refs + 1);

	// Negative advice consumes the reference it is given, so an extra one is taken here and the
	// lookup's own is released at the end.
	dst_hold(top);
	EXPECT_EQ(xfrm_dst_negative_advice(top), nullptr) << "bundles are always checked, so advice drops them";
	EXPECT_EQ(xfrm_dst_negative_advice(rt), rt) << "a live route stays";
	EXPECT_EQ(xfrm_dst_negative_advice(nullptr), nullptr);
	dst_release(top);
}

TEST_F(lookup_test, forwarding_follows_the_lookup)
{
	policy(XFRM_DIR_OUT, XFRM_ACTION_BLOCK, {});
	struct skbuff *skb = packet(HOST_A, HOST_B);
	// The forwarding step takes over this reference: a refusal releases it and clears the field,
	// which is why a new clone is set before the next call.
	skb->dst = dst_clone(rt);
	EXPECT_EQ(__xfrm_route_forward(skb, AF_INET), 0);
	EXPECT_EQ(skb->dst, nullptr);

	// The policy found earlier is changed in place, so the new action counts without inserting it
	// again.
	policies[0].first->action = XFRM_ACTION_ALLOW;
	skb->dst = dst_clone(rt);
	EXPECT_EQ(__xfrm_route_forward(skb, AF_INET), 1);
	EXPECT_EQ(skb->dst, rt);
	// Only an IPv4 family record was registered, so nothing can decode the packet as IPv6 and it
	// is refused although the policy allows it.
	EXPECT_EQ(__xfrm_route_forward(skb, AF_INET6), 0) << "an undecodable packet";
	kfree_skb(skb);
}

} // namespace
