// The replay window, SA lifetimes in time and volume, and the async events.
#include <optional>
#include "km_fixture.h"
#include <orvane/byteorder.h>

// ---- replay window -------------------------------------------------------------

TEST_F(xfrm_km_fixture, replay_window_over_scripted_sequences)
{
	// A sequence number and what xfrm_replay_verify must return for it. Only numbers that pass are
	// accepted into the window.
	struct step { u32 seq; int verify; };
	// The last four values are the state after all steps. Bit 0 of the bitmap stands for the
	// highest number seen and bit n for the one n below it. After 5, 3 and 4 the bits 0, 2 and 1
	// are set, which gives 0x7. With 40 on top, 9 is 31 behind and takes bit 31, while 8 is 32
	// behind and falls outside.
	struct script {
		const char *name;
		u8 window;
		std::vector<step> steps; // accepted when verify passes
		// A number too old for the window and a repeated one count separately. With window 0 even
		// a repeat of the top number is outside, so it counts as a window reject. Sequence 0 is
		// refused without touching either counter.
		u32 seq, bitmap, window_rejects, replays;
	} scripts[] = {
		{"in order", 32, {{1, 0}, {2, 0}, {3, 0}}, 3, 0x7, 0, 0},
		{"duplicate", 32, {{1, 0}, {2, 0}, {2, -EINVAL}}, 2, 0x3, 0, 1},
		{"out of order inside", 32, {{5, 0}, {3, 0}, {3, -EINVAL}, {4, 0}}, 5, 0x7, 0, 1},
		{"old, at the window edge", 32, {{1, 0}, {40, 0}, {8, -EINVAL}, {9, 0}}, 40, 0x80000001, 1, 0},
		{"far ahead", 32, {{1, 0}, {2, 0}, {100, 0}}, 100, 0x1, 0, 0},
		{"window 64 is 32 wide", 64, {{100, 0}, {60, -EINVAL}, {99, 0}, {140, 0}}, 140, 0x1, 1, 0},
		{"window 1", 1, {{5, 0}, {4, -EINVAL}, {5, -EINVAL}, {6, 0}}, 6, 0x1, 1, 1},
		{"window 0", 0, {{5, 0}, {5, -EINVAL}, {3, -EINVAL}}, 5, 0x1, 2, 0},
		{"sequence 0", 32, {{0, -EINVAL}, {1, 0}, {0, -EINVAL}}, 1, 0x1, 0, 0},
	};
	for (auto &s : scripts) {
		// A new SA per script, so window and counters start from zero.
		test_sa sa;
		sa.x.km.state = XFRM_SA_VALID;
		sa.x.props.replay_window = s.window;
		for (auto &st : s.steps) {
			// Both calls take the sequence number in network byte order, as it stands in the
			// packet.
			int r = xfrm_replay_verify(&sa.x, nullptr, cpu_to_be32(st.seq));
			EXPECT_EQ(r, st.verify) << s.name << ": seq " << st.seq;
			if (!r)
				xfrm_replay_accept(&sa.x, cpu_to_be32(st.seq));
		}
		EXPECT_EQ(sa.x.replay.seq, s.seq) << s.name;
		EXPECT_EQ(sa.x.replay.bitmap, s.bitmap) << s.name;
		EXPECT_EQ(sa.x.stats.replay_window, s.window_rejects) << s.name;
		EXPECT_EQ(sa.x.stats.replay, s.replays) << s.name;
		EXPECT_EQ(sa.x.stats.integrity_failed, 0u) << s.name;
	}
	EXPECT_TRUE(km_calls.empty()) << "no configuration socket: no events";
}

// ---- lifetimes by time -----------------------------------------------------------

TEST_F(xfrm_km_fixture, lifetime_timer_soft_then_hard)
{
	add_km(recorder<0>::make(true));
	constexpr u32 NOW = 1000000;
	constexpr int NONE = -1;
	// The add and use times are given as ages relative to NOW, and the limits in seconds from
	// those times. For the row with the earliest deadline, 50-10, 60-10, 40-5 and 70-5 leave 40,
	// 50, 35 and 65 seconds, so the timer is set for 35.
	struct lt_case {
		const char *name;
		u64 soft_add, hard_add, soft_use, hard_use;
		u32 added_ago, used_ago; // used_ago 0: never used
		u8 dying;
		u32 spi;
		u8 state_after, dying_after;
		int soft_events, hard_events;
		// The timer runs at 1000 ticks a second, so 20 seconds left are 20000. Three million
		// seconds would be 3000000000 ticks, more than a signed 32-bit value holds, and the delay
		// is cut to 2147483646.
		s64 ticks; // of the restarted timer, or NONE
	} cases[] = {
		{"no limits", 0, 0, 0, 0, 100, 0, 0, 1, XFRM_SA_VALID, 0, 0, 0, NONE},
		{"soft add ahead", 30, 0, 0, 0, 10, 0, 0, 1, XFRM_SA_VALID, 0, 0, 0, 20000},
		{"soft add reached", 10, 40, 0, 0, 10, 0, 0, 1, XFRM_SA_VALID, 1, 1, 0, 30000},
		{"soft use never used", 0, 0, 5, 0, 100, 0, 0, 1, XFRM_SA_VALID, 0, 0, 0, 5000},
		{"soft use reached", 0, 0, 5, 0, 100, 6, 0, 1, XFRM_SA_VALID, 1, 1, 0, NONE},
		{"already dying: no second warning", 10, 30, 0, 0, 10, 0, 1, 1, XFRM_SA_VALID, 1, 0, 0, 20000},
		{"hard add reached", 10, 20, 0, 0, 20, 0, 1, 1, XFRM_SA_DEAD, 1, 0, 1, NONE},
		{"hard add reached, no SPI", 0, 20, 0, 0, 25, 0, 0, 0, XFRM_SA_DEAD, 0, 0, 0, NONE},
		{"hard use reached", 0, 0, 0, 5, 100, 5, 0, 1, XFRM_SA_DEAD, 0, 0, 1, NONE},
		{"hard use never used", 0, 0, 0, 8, 100, 0, 0, 1, XFRM_SA_VALID, 0, 0, 0, 8000},
		{"the earliest deadline", 50, 60, 40, 70, 10, 5, 0, 1, XFRM_SA_VALID, 0, 0, 0, 35000},
		{"longest timer", 0, 3000000, 0, 0, 0, 0, 0, 1, XFRM_SA_VALID, 0, 0, 0, 2147483646},
	};
	for (auto &c : cases) {
		km_calls.clear();
		wall_time.tv_sec = NOW;
		test_sa sa;
		sa.x.km.state = XFRM_SA_VALID;
		sa.x.km.dying = c.dying;
		// Zero means no SPI yet. Such an SA is deleted at its hard limit like the others, but the
		// key managers get no expiry for it.
		sa.x.id.spi = cpu_to_be32(c.spi);
		sa.x.lft.soft_add_expires_seconds = c.soft_add;
		sa.x.lft.hard_add_expires_seconds = c.hard_add;
		sa.x.lft.soft_use_expires_seconds = c.soft_use;
		sa.x.lft.hard_use_expires_seconds = c.hard_use;
		sa.x.curlft.add_time = NOW - c.added_ago;
		// A use time of 0 means never used. The use limits then count from now, so a limit of 5
		// leaves the full 5 seconds however old the SA is.
		sa.x.curlft.use_time = c.used_ago ? NOW - c.used_ago : 0;
		// The handler is called directly with the SA's address as its timer argument, so no test
		// has to wait for a real timeout.
		xfrm_state_lifetime_timer((unsigned long)&sa.x);
		EXPECT_EQ(sa.x.km.state, c.state_after) << c.name;
		EXPECT_EQ(list_empty(&sa.x.km.all), c.state_after == XFRM_SA_DEAD) << c.name << ": in the database";
		EXPECT_EQ(sa.x.km.dying, c.dying_after) << c.name;
		int soft = 0, hard = 0;
		// Data 1 marks a hard expiry and 0 a soft one. The pid is 0 because the expiry comes from
		// the timer and not from a user's request.
		for (auto &e : test_sa::events(XFRMNL_EXPIRE)) {
			EXPECT_EQ(e.pid, 0u) << c.name;
			(e.data ? hard : soft)++;
		}
		EXPECT_EQ(soft, c.soft_events) << c.name;
		EXPECT_EQ(hard, c.hard_events) << c.name;
		if (c.ticks == NONE) {
			EXPECT_FALSE(timer_pending(&sa.x.timer)) << c.name;
		} else {
			EXPECT_TRUE(timer_pending(&sa.x.timer)) << c.name;
			// The difference is taken in 32 bits, so it stays right when the tick counter wraps
			// between the two values.
			EXPECT_EQ((s64)(u32)(sa.x.timer.expiry - jiffies), c.ticks) << c.name;
		}
	}
}

TEST_F(xfrm_km_fixture, dead_sa_timer_does_nothing_and_times_wrap)
{
	add_km(recorder<0>::make(true));
	test_sa sa;
	sa.x.km.state = XFRM_SA_DEAD;
	sa.x.lft.hard_add_expires_seconds = 1;
	sa.x.curlft.add_time = 0;
	xfrm_state_lifetime_timer((unsigned long)&sa.x);
	EXPECT_TRUE(km_calls.empty());
	EXPECT_FALSE(timer_pending(&sa.x.timer));

	// Sums are taken modulo 2^32: an add time just before the wrap of the
	// seconds counter still gives the right distance.
	wall_time.tv_sec = 5;
	test_sa w;
	w.x.km.state = XFRM_SA_VALID;
	w.x.id.spi = cpu_to_be32(1);
	w.x.curlft.add_time = 0xfffffff0ull;
	w.x.lft.hard_add_expires_seconds = 100;
	xfrm_state_lifetime_timer((unsigned long)&w.x);
	EXPECT_EQ(w.x.km.state, XFRM_SA_VALID);
	// The add time is 16 seconds before the wrap and the clock stands 5 after it, so the SA is 21
	// seconds old and 79 of its 100 seconds remain.
	EXPECT_EQ((u32)(w.x.timer.expiry - jiffies), (100u - 21u) * 1000u);
}

TEST_F(xfrm_km_fixture, larval_sa_expires_then_goes_without_notice)
{
	add_km(recorder<0>::make(true));
	test_sa sa;
	waitq_probe w; // after the insertion's own wake-up
	sa.x.km.state = XFRM_SA_ACQUIRING;
	sa.x.lft.hard_add_expires_seconds = 30;
	// Exactly at the limit: a remaining time of 0 already counts as expired.
	sa.x.curlft.add_time = get_seconds() - 30;
	xfrm_state_lifetime_timer((unsigned long)&sa.x);
	// Without an SPI the first run only marks the SA expired and sets the timer 2 seconds ahead,
	// so waiting lookups can see the state before the SA goes. The second run finds it expired and
	// deletes it.
	EXPECT_EQ(sa.x.km.state, XFRM_SA_EXPIRED);
	EXPECT_EQ(waitq_probe::wakes, 1) << "lookups waiting for it give up";
	EXPECT_EQ((u32)(sa.x.timer.expiry - jiffies), 2000u);
	xfrm_state_lifetime_timer((unsigned long)&sa.x);
	EXPECT_TRUE(sa.deleted()) << "dead and out of the database";
	EXPECT_TRUE(km_calls.empty()) << "no hard expiry for a larval SA";

	// A larval SA that already has its SPI is deleted with a report.
	test_sa withspi;
	// The state is the same as above, but the SPI makes the handler skip the expired stage: one
	// run deletes the SA and reports a hard expiry.
	withspi.x.km.state = XFRM_SA_ACQUIRING;
	withspi.x.id.spi = cpu_to_be32(0x1234);
	withspi.x.lft.hard_add_expires_seconds = 30;
	withspi.x.curlft.add_time = get_seconds() - 31;
	xfrm_state_lifetime_timer((unsigned long)&withspi.x);
	EXPECT_TRUE(withspi.deleted()) << "dead and out of the database";
	ASSERT_EQ(test_sa::events(XFRMNL_EXPIRE).size(), 1u);
	EXPECT_EQ(test_sa::events(XFRMNL_EXPIRE)[0].data, 1u);
}

// ---- lifetimes by volume -----------------------------------------------------------

TEST_F(xfrm_km_fixture, soft_byte_limit_warns_once_until_an_update)
{
	add_km(recorder<0>::make(true));
	test_sa sa;
	sa.x.km.state = XFRM_SA_VALID;
	sa.x.lft.soft_byte_limit = 1000;
	sa.x.lft.hard_byte_limit = 5000;
	wall_time.tv_sec = 1234567;
	// The first check stamps the use time from the wall clock, though no bytes have been counted
	// yet.
	EXPECT_EQ(xfrm_state_check_expire(&sa.x), 0);
	EXPECT_EQ(sa.x.curlft.use_time, 1234567u) << "first use";
	sa.x.curlft.bytes = 1400; // one large packet over the soft limit
	// The checks see 1400, 1500 and 1600 bytes, all over the soft limit and below the hard one.
	// The first sets the dying flag and warns; the flag keeps the other two quiet.
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(xfrm_state_check_expire(&sa.x), 0);
		sa.x.curlft.bytes += 100;
	}
	EXPECT_EQ(sa.x.km.dying, 1);
	ASSERT_EQ(test_sa::events(XFRMNL_EXPIRE).size(), 1u);
	EXPECT_EQ(test_sa::events(XFRMNL_EXPIRE)[0].data, 0u);
	wall_time.tv_sec += 10;
	EXPECT_EQ(sa.x.curlft.use_time, 1234567u) << "kept after the first use";

	// The byte count is now 1700, still over the soft limit, so clearing the flag is enough for
	// the next check to warn again.
	sa.x.km.dying = 0; // as an update of the SA does
	EXPECT_EQ(xfrm_state_check_expire(&sa.x), 0);
	EXPECT_EQ(test_sa::events(XFRMNL_EXPIRE).size(), 2u);
	EXPECT_FALSE(timer_pending(&sa.x.timer));
}

TEST_F(xfrm_km_fixture, hard_packet_limit_expires_and_the_timer_deletes)
{
	add_km(recorder<0>::make(true));
	test_sa sa;
	sa.x.km.state = XFRM_SA_VALID;
	// The SPI is needed for the report at the end: a hard expiry of an SA without one is silent.
	sa.x.id.spi = cpu_to_be32(0x99);
	sa.x.lft.hard_packet_limit = 10;
	// The check looks at the packets counted so far and the caller counts afterwards. Check 10
	// sees 9 and passes; check 11 sees 10, which reaches the limit.
	for (int i = 1; i <= 10; i++) {
		ASSERT_EQ(xfrm_state_check_expire(&sa.x), 0) << "check " << i;
		sa.x.curlft.packets++;
	}
	EXPECT_EQ(xfrm_state_check_expire(&sa.x), -EINVAL) << "the 11th check";
	EXPECT_EQ(sa.x.km.state, XFRM_SA_EXPIRED);
	EXPECT_TRUE(timer_pending(&sa.x.timer));
	// The check itself neither deletes the SA nor tells the managers. It marks the SA expired and
	// leaves both to the timer handler, which is called by hand below.
	EXPECT_EQ(sa.x.timer.expiry, jiffies) << "the timer runs at once";
	EXPECT_EQ(xfrm_state_check_expire(&sa.x), -EINVAL) << "no longer valid";
	EXPECT_TRUE(km_calls.empty());

	xfrm_state_lifetime_timer((unsigned long)&sa.x);
	EXPECT_TRUE(sa.deleted()) << "dead and out of the database";
	ASSERT_EQ(test_sa::events(XFRMNL_EXPIRE).size(), 1u);
	EXPECT_EQ(test_sa::events(XFRMNL_EXPIRE)[0].data, 1u);
}

// ---- async events ------------------------------------------------------------------

struct xfrm_aevents : xfrm_km_fixture {
	// Made once the databases are up (a member would come before SetUp).
	std::optional<test_sa> sa;
	// The base fixture has to come first, since making the SA needs the databases. Two managers
	// are added so that the tests can tell the number of events from the number of deliveries.
	void SetUp() override
	{
		xfrm_km_fixture::SetUp();
		sa.emplace();
		add_km(recorder<0>::make(true));
		add_km(recorder<1>::make(true));
		sa->x.km.state = XFRM_SA_VALID;
		sa->x.props.replay_window = 32;
	}
	// Goes straight to accept without the verify step, so the tests pass only new, rising numbers.
	void accept(u32 seq) { xfrm_replay_accept(&sa->x, cpu_to_be32(seq)); }
	// The kinds of the async events manager 0 got.
	std::vector<u32> kinds()
	{
		std::vector<u32> out;
		// Each event reaches both managers, so counting one manager's calls gives one entry per
		// event. The kind travels in the data field.
		for (auto &c : test_sa::events(XFRMNL_NEWAE))
			if (c.km == 0)
				out.push_back(c.data);
		return out;
	}
	void listen()
	{
		socket *s = user(NETLINK_XFRM);
		ASSERT_NE(s, nullptr);
		// Multicast groups are numbered from 1 while the bind mask starts at bit 0, hence the
		// minus one.
		ASSERT_EQ(bind(s, 0, 1u << (XFRMGRP_AEVENTS - 1)), 0);
	}
};

TEST_F(xfrm_aevents, difference_zero_reports_every_advance)
{
	config_socket(true);
	for (u32 s = 1; s <= 3; s++)
		accept(s);
	EXPECT_EQ(kinds(), (std::vector<u32>{XFRM_AEV_UPDATE, XFRM_AEV_UPDATE, XFRM_AEV_UPDATE}));
	EXPECT_EQ(test_sa::events(XFRMNL_NEWAE).size(), 6u) << "both managers";
	// preplay is the state as last reported. Thresholds and the timer compare the live counters
	// with it, so it must follow every event that goes out.
	EXPECT_EQ(sa->x.preplay.seq, 3u);
	EXPECT_EQ(sa->x.preplay.bitmap, 0x7u);
}

TEST_F(xfrm_aevents, difference_threshold_on_either_counter)
{
	config_socket(true);
	// The distance is measured from the last report. Numbers 1 and 2 are 1 and 2 away from 0 and
	// stay quiet; 3 reaches the difference and becomes the new base.
	sa->x.replay_maxdiff = 3;
	accept(1);
	accept(2);
	EXPECT_TRUE(kinds().empty()) << "below the difference";
	accept(3);
	EXPECT_EQ(kinds(), std::vector<u32>{XFRM_AEV_UPDATE});
	EXPECT_EQ(sa->x.preplay.seq, 3u);

	// The output counter, as the output path moves it.
	sa->x.replay.oseq = 2;
	xfrm_replay_event(&sa->x, XFRM_AEV_UPDATE);
	EXPECT_EQ(kinds().size(), 1u);
	// The input side is level again at 3 against 3, so only the output counter can trigger: 2
	// against 0 was too little, 3 is enough.
	sa->x.replay.oseq = 3;
	xfrm_replay_event(&sa->x, XFRM_AEV_UPDATE);
	EXPECT_EQ(kinds().size(), 2u);
	EXPECT_EQ(sa->x.preplay.oseq, 3u);
}

TEST_F(xfrm_aevents, events_are_off_without_socket_or_listeners)
{
	sa->x.replay_maxdiff = 10;
	accept(1);
	// The sequence has moved, but the report cannot be sent. The handler notes the owed timeout in
	// the flag instead of losing it.
	xfrm_replay_timer((unsigned long)&sa->x);
	EXPECT_TRUE(km_calls.empty()) << "no configuration socket";
	EXPECT_TRUE(sa->x.xflags & XFRM_XFLAG_TIME_DEFER);

	// Cleared so that the second half shows the flag being set again by its own cause.
	sa->x.xflags = 0;
	config_socket(false);
	accept(2);
	xfrm_replay_timer((unsigned long)&sa->x);
	EXPECT_TRUE(km_calls.empty()) << "no listeners";
	EXPECT_TRUE(sa->x.xflags & XFRM_XFLAG_TIME_DEFER);
	// An event that was not sent must not move the reported state, or the change would never be
	// told.
	EXPECT_EQ(sa->x.preplay.seq, 0u);

	// Once someone listens, the owed timeout goes out with the next
	// update although the difference is below the threshold.
	listen();
	accept(3);
	EXPECT_EQ(kinds(), std::vector<u32>{XFRM_AEV_TIMEOUT});
	EXPECT_EQ(sa->x.preplay.seq, 3u);
}

TEST_F(xfrm_aevents, replay_timer_reports_changes_only)
{
	config_socket(true);
	// High enough that no accept in this test reports because of the difference; what goes out is
	// due to the timer.
	sa->x.replay_maxdiff = 100;
	sa->x.replay_maxage = 250;
	xfrm_replay_timer((unsigned long)&sa->x);
	EXPECT_TRUE(kinds().empty()) << "nothing moved";
	EXPECT_TRUE(sa->x.xflags & XFRM_XFLAG_TIME_DEFER);
	EXPECT_FALSE(timer_pending(&sa->x.rtimer)) << "an idle timer stays off";

	accept(1); // below the difference, but a timeout is owed
	EXPECT_EQ(kinds(), std::vector<u32>{XFRM_AEV_TIMEOUT});
	EXPECT_TRUE(timer_pending(&sa->x.rtimer));
	// Sending an event starts the timer again with replay_maxage, which counts in ticks.
	EXPECT_EQ(sa->x.rtimer.expiry, jiffies + 250);
	EXPECT_FALSE(sa->x.xflags & XFRM_XFLAG_TIME_DEFER) << "the idle timer was restarted";

	accept(2);
	EXPECT_EQ(kinds().size(), 1u) << "nothing owed now";
	// The window moved from 1 to 2 since the last report, so this time the handler has a change to
	// send.
	xfrm_replay_timer((unsigned long)&sa->x);
	EXPECT_EQ(kinds(), (std::vector<u32>{XFRM_AEV_TIMEOUT, XFRM_AEV_TIMEOUT}));
	EXPECT_EQ(sa->x.preplay.seq, 2u);

	// A timer of an SA that is no longer valid reports nothing.
	sa->x.km.state = XFRM_SA_EXPIRED;
	// Gives the timer a change it could report, so that only the state can keep it quiet.
	accept(3);
	km_calls.clear();
	// With the flag cleared first, the last check shows that the handler returned without even
	// noting an owed timeout.
	sa->x.xflags = 0;
	xfrm_replay_timer((unsigned long)&sa->x);
	EXPECT_TRUE(km_calls.empty());
	EXPECT_EQ(sa->x.xflags, 0u);
}
