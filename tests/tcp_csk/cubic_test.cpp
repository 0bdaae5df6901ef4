// CUBIC over scripted acknowledgements: the threshold and maximum after a
// loss, the curve's time to its origin and the window along it, the
// TCP-friendly estimate, the 1/32 s reuse of a result, hybrid slow start
// leaving by ACK train and by delay, and the parameters.
#include "cong_fixture.h"
#include <cstring>
#include <orvane/jiffies.h>
#include <orvane/moduleparam.h>

namespace cong {
namespace {

// The per-socket state in the congestion-control area, as laid out there.
struct cubic_view {
	u32 acks_per_increment, w_max, prev_cwnd, prev_time, origin_point, k, min_delay, epoch_begin, ack_count,
		w_est;
	u16 delayed_ack_ratio;
	u8 sample_count, found;
	u32 round_begin, round_end_seq, train_last_time, round_min_rtt;
};

constexpr u32 J0 = 10000000;
constexpr u32 UNSET = 0x7fffffff;

int set_param(const char *text)
{
	char args[160];
	strcpy(args, text);
	return parse_args("test", args, builtin_params_start(), builtin_params_count(), nullptr);
}

class Cubic : public Cong {
protected:
	void SetUp() override
	{
		Cong::SetUp();
		saved_jiffies = jiffies;
		jiffies = J0;
		ca = tcp_cc_find("cubic");
		ASSERT_NE(ca, nullptr);
		sk = conn();
		tp = tcp_sk(sk);
		ASSERT_EQ(tcp_cc_set_for_socket(sk, "cubic"), 0);
		inet_csk(sk)->ca_state = TCP_CA_Open;
	}
	void TearDown() override
	{
		EXPECT_EQ(set_param("tcp_cubic.tcp_friendliness=1 tcp_cubic.hystart_detect=3 tcp_cubic.hystart=1"), 0);
		jiffies = saved_jiffies;
		Cong::TearDown();
	}
	const cubic_view &st() const { return *static_cast<const cubic_view *>(inet_csk_ca(sk)); }
	// One acknowledgement at `at` as ACK processing delivers it: the
	// sample first, then window growth (the window is always the limit).
	void ack(u32 at, u32 pkts, s32 rtt_us, u32 seq = 0)
	{
		jiffies = at;
		ca->packets_acked(sk, pkts, rtt_us);
		ca->avoid_congestion(sk, seq, tp->snd_cwnd);
	}
	// A loss at `cwnd`: the new threshold becomes the window.
	void loss(u32 cwnd)
	{
		tp->snd_cwnd = cwnd;
		tp->snd_ssthresh = ca->loss_ssthresh(sk);
		tp->snd_cwnd = tp->snd_ssthresh;
	}

	struct tcp_congestion_methods *ca = nullptr;
	struct sock *sk = nullptr;
	struct tcp_control_block *tp = nullptr;
	u32 saved_jiffies = 0;
};

static_assert(sizeof(cubic_view) <= ICSK_CA_PRIV_WORDS * sizeof(u32));

TEST_F(Cubic, LossThresholdAndMaximum)
{
	struct {
		u32 cwnd, w_max_before;
		int fast_convergence;
		u32 ssthresh, w_max;
	} cases[] = {
		{100, 120, 1, 70, 85},  // below the old maximum: 100 x 1741 / 2048
		{100, 120, 0, 70, 100}, // without fast convergence
		{100, 0, 1, 70, 100},
		{100, 100, 1, 70, 100},
		{10, 0, 1, 7, 10},
		{3, 0, 1, 2, 3},
		{2, 0, 1, 2, 2},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << "cwnd " << c.cwnd << " after w_max " << c.w_max_before);
		char param[64];
		snprintf(param, sizeof(param), "tcp_cubic.fast_convergence=%d", c.fast_convergence);
		ASSERT_EQ(set_param(param), 0);
		ca->init(sk);
		const_cast<cubic_view &>(st()).w_max = c.w_max_before;
		const_cast<cubic_view &>(st()).epoch_begin = 5;
		tp->snd_cwnd = c.cwnd;
		EXPECT_EQ(ca->loss_ssthresh(sk), c.ssthresh);
		EXPECT_EQ(st().w_max, c.w_max);
		EXPECT_EQ(st().epoch_begin, 0u) << "a loss ends the epoch";
		tp->snd_cwnd = c.ssthresh;
		EXPECT_EQ(ca->undo_window(sk), c.w_max > c.ssthresh ? c.w_max : c.ssthresh);
	}
	ASSERT_EQ(set_param("tcp_cubic.fast_convergence=1"), 0);
}

TEST_F(Cubic, InitAndLossStateReset)
{
	tp->snd_nxt = 4242;
	ca->init(sk);
	EXPECT_EQ(st().delayed_ack_ratio, 32) << "two packets per ACK";
	EXPECT_EQ(st().round_end_seq, 4242u);
	EXPECT_EQ(st().round_begin, J0);
	EXPECT_EQ(st().train_last_time, J0);

	ack(J0 + 10, 2, 50000);
	EXPECT_EQ(st().min_delay, 400u);
	const_cast<cubic_view &>(st()).found = 1;
	ca->state_changed(sk, TCP_CA_Recovery);
	EXPECT_EQ(st().min_delay, 400u) << "only the Loss state resets";
	jiffies = J0 + 20;
	tp->snd_nxt = 5000;
	ca->state_changed(sk, TCP_CA_Loss);
	EXPECT_EQ(st().min_delay, 0u);
	EXPECT_EQ(st().found, 0);
	EXPECT_EQ(st().round_end_seq, 5000u);
	EXPECT_EQ(st().round_begin, J0 + 20);

	// With hybrid slow start off, the configured initial threshold.
	ASSERT_EQ(set_param("tcp_cubic.hystart=0 tcp_cubic.initial_ssthresh=50"), 0);
	ca->init(sk);
	EXPECT_EQ(tp->snd_ssthresh, 50u);
	ASSERT_EQ(set_param("tcp_cubic.initial_ssthresh=0"), 0);
}

TEST_F(Cubic, DelayedAckRatioFollowsTheSamples)
{
	ca->init(sk);
	// 15/16 of the old ratio plus 1/16 of the sample, only when Open.
	ca->packets_acked(sk, 4, -1);
	EXPECT_EQ(st().delayed_ack_ratio, 34);
	ca->packets_acked(sk, 1, -1);
	EXPECT_EQ(st().delayed_ack_ratio, 33);
	inet_csk(sk)->ca_state = TCP_CA_Recovery;
	ca->packets_acked(sk, 10, -1);
	EXPECT_EQ(st().delayed_ack_ratio, 33);
	EXPECT_EQ(st().min_delay, 0u) << "no sample";
}

// A loss at 100: threshold 70; the curve's origin is the old maximum and
// its time K = cube root of 2^40 / 410 x (100 - 71) in 1/1024 s.
TEST_F(Cubic, WindowFollowsTheCurveTowardsTheOldMaximum)
{
	ca->init(sk);
	loss(100);
	EXPECT_EQ(tp->snd_ssthresh, 70u);
	ca->packets_acked(sk, 2, 100000); // a minimum RTT of 100 ms
	EXPECT_EQ(st().min_delay, 800u);

	// One ACK every 10 ms for 10 s; the window every second.
	u32 want[] = {71, 84, 94, 99, 100, 100, 102, 106, 116, 133, 156};
	for (u32 i = 0; i <= 1000; i++) {
		ack(J0 + i * 10, 2, 100000);
		if (i == 1) {
			EXPECT_EQ(st().epoch_begin, J0 + 10);
			EXPECT_EQ(st().k, 4271u);
			EXPECT_EQ(st().origin_point, 100u);
			EXPECT_EQ(st().w_est, 71u);
			// t 102, target 73: 71 / 2 ACKs, halved for two packets per ACK.
			EXPECT_EQ(st().acks_per_increment, 17u);
		}
		if (i % 100 == 0)
			EXPECT_EQ(tp->snd_cwnd, want[i / 100]) << "at " << i / 100 << " s";
		// The plateau: the window stays at the old maximum from 3.46 s
		// to 5.46 s, around K (4.17 s) less one RTT.
		if (i >= 346 && i <= 546)
			EXPECT_EQ(tp->snd_cwnd, 100u) << i;
		if (i == 345 || i == 547)
			EXPECT_NE(tp->snd_cwnd, 100u) << i;
	}
}

TEST_F(Cubic, TimeToOriginFromTheWindowAtTheLoss)
{
	ca->init(sk);
	loss(100);
	tp->snd_ssthresh = 69; // already past slow start at 70
	ack(J0, 2, -1);
	EXPECT_EQ(st().k, 4316u) << "cube root of 80452070310 (4316.97)";
	EXPECT_EQ(st().origin_point, 100u);

	// A window at or above the maximum: the curve starts at the window.
	ca->init(sk);
	const_cast<cubic_view &>(st()).w_max = 60;
	tp->snd_cwnd = 70;
	ack(J0 + 100, 2, -1);
	EXPECT_EQ(st().k, 0u);
	EXPECT_EQ(st().origin_point, 70u);
}

// A window at its old maximum with a 10 ms RTT: the curve is flat for
// now (target = window, 100 x 20 ACKs per segment), and standard TCP's
// estimate (one segment per 20 x 15 / 8 = 37 ACKs) sets the pace.
TEST_F(Cubic, FriendlinessRegionAndTheReuseWindow)
{
	struct {
		u32 tick, cwnd, acks_per_increment, w_est;
	} friendly[] = {
		{0, 20, 1000, 20}, {31, 20, 1000, 20}, {32, 20, 1000, 20}, {63, 20, 1000, 20},
		{64, 21, 10, 21},  {65, 21, 1050, 21}, {100, 22, 1100, 22}, {200, 24, 1200, 24}, {400, 28, 1400, 28},
	};
	for (int on = 1; on >= 0; on--) {
		SCOPED_TRACE(on ? "friendly" : "cubic alone");
		ASSERT_EQ(set_param(on ? "tcp_cubic.tcp_friendliness=1" : "tcp_cubic.tcp_friendliness=0"), 0);
		jiffies = J0;
		tp->snd_cwnd_cnt = 0;
		ca->init(sk);
		loss(20);
		EXPECT_EQ(tp->snd_ssthresh, 14u);
		tp->snd_cwnd = 20; // undone: back at the maximum
		ca->packets_acked(sk, 2, 10000);
		size_t next = 0;
		for (u32 i = 0; i <= 400; i++) {
			ack(J0 + i, 2, 10000);
			if (next < sizeof(friendly) / sizeof(friendly[0]) && friendly[next].tick == i) {
				const auto &f = friendly[next++];
				SCOPED_TRACE(testing::Message() << "tick " << i);
				if (on) {
					EXPECT_EQ(tp->snd_cwnd, f.cwnd);
					EXPECT_EQ(st().acks_per_increment, f.acks_per_increment);
					EXPECT_EQ(st().w_est, f.w_est);
				} else {
					EXPECT_EQ(tp->snd_cwnd, 20u);
					EXPECT_EQ(st().acks_per_increment, 1000u);
				}
			}
			// Updates 31 ticks apart or less with the same window reuse
			// the result: the previous computation time only moves in
			// steps of 32 while the window holds.
			if (i < 64)
				EXPECT_EQ(st().prev_time, J0 + (i / 32) * 32) << i;
		}
	}
}

// Slow start from 16 with ACKs 1 ms apart and a 40 ms RTT: the train is
// as long as min_delay / 16 = 20 ticks at the 20th ACK, which ends slow
// start at the window of that moment.
TEST_F(Cubic, HybridSlowStartLeavesOnAnAckTrain)
{
	struct {
		const char *name;
		u32 gap, cwnd;
		u32 exit_ack; // 0: never
		u32 ssthresh, final_cwnd;
	} cases[] = {
		{"a train", 1, 16, 20, 35, 36},
		{"ACKs 3 ms apart are no train", 3, 16, 0, UNSET, 76},
		{"below the low window", 1, 5, 0, UNSET, 14},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		tp->snd_nxt = 1000;
		tp->snd_ssthresh = UNSET;
		tp->snd_cwnd = c.cwnd;
		tp->snd_cwnd_cnt = 0;
		jiffies = J0;
		ca->init(sk);
		u32 n = c.cwnd == 5 ? 9 : 60;
		u32 exit_ack = 0;
		for (u32 i = 1; i <= n; i++) {
			ack(J0 + i * c.gap, 1, 40000, 500);
			if (!exit_ack && tp->snd_ssthresh != UNSET)
				exit_ack = i;
		}
		EXPECT_EQ(exit_ack, c.exit_ack);
		EXPECT_EQ(tp->snd_ssthresh, c.ssthresh);
		EXPECT_EQ(tp->snd_cwnd, c.final_cwnd);
		EXPECT_EQ(st().found, c.exit_ack ? 1 : 0);
	}
}

// ACKs 5 ms apart: a first round of 40 ms samples, then from the 9th ACK
// (past the round's end, a new round) 80 ms ones: after 8 samples of the
// new round its minimum (640) is above 320 + 20, at the 18th ACK.
TEST_F(Cubic, HybridSlowStartLeavesOnRisingDelay)
{
	for (int detect : {3, 1}) {
		SCOPED_TRACE(testing::Message() << "detectors " << detect);
		char param[64];
		snprintf(param, sizeof(param), "tcp_cubic.hystart_detect=%d", detect);
		ASSERT_EQ(set_param(param), 0);
		tp->snd_nxt = 1000;
		tp->snd_ssthresh = UNSET;
		tp->snd_cwnd = 16;
		tp->snd_cwnd_cnt = 0;
		jiffies = J0;
		ca->init(sk);
		u32 exit_ack = 0;
		for (u32 i = 1; i <= 30; i++) {
			if (i == 9)
				tp->snd_nxt = 3000;
			ack(J0 + i * 5, 1, i <= 9 ? 40000 : 80000, i < 9 ? 500 : 1500);
			if (i == 9)
				EXPECT_EQ(st().round_end_seq, 3000u) << "a new round began";
			if (!exit_ack && tp->snd_ssthresh != UNSET)
				exit_ack = i;
		}
		EXPECT_EQ(st().found, 2) << "the delay detector fired";
		EXPECT_EQ(st().round_min_rtt, 640u);
		EXPECT_EQ(st().min_delay, 320u);
		if (detect == 3) {
			EXPECT_EQ(exit_ack, 18u);
			EXPECT_EQ(tp->snd_ssthresh, 33u);
			EXPECT_EQ(tp->snd_cwnd, 34u);
		} else {
			EXPECT_EQ(exit_ack, 0u) << "a detector that is off does not end slow start";
			EXPECT_EQ(tp->snd_cwnd, 46u);
		}
	}
}

TEST_F(Cubic, DelaySamplesWaitASecondAfterALoss)
{
	ca->init(sk);
	loss(50);
	tp->snd_ssthresh = 30;
	tp->snd_cwnd = 35;
	ack(J0, 2, -1); // the epoch begins
	EXPECT_EQ(st().epoch_begin, J0);
	ack(J0 + 999, 2, 20000);
	EXPECT_EQ(st().min_delay, 0u) << "discarded";
	ack(J0 + 1000, 2, 20000);
	EXPECT_EQ(st().min_delay, 160u);
}

TEST_F(Cubic, ParametersAndRecord)
{
	EXPECT_STREQ(ca->name, "cubic");
	EXPECT_EQ(ca->flags, (unsigned long)TCP_CONG_NON_RESTRICTED) << "allowed as the default; no RTT stamps";
	EXPECT_EQ(ca->release, nullptr);
	EXPECT_EQ(ca->min_window, nullptr);
	EXPECT_EQ(ca->window_event, nullptr);
	const char *names[] = {"fast_convergence", "beta", "initial_ssthresh", "bic_scale", "tcp_friendliness",
			       "hystart", "hystart_detect", "hystart_low_window"};
	for (const char *n : names) {
		std::string full = std::string("tcp_cubic.") + n;
		const struct module_param_entry *found = nullptr;
		for (unsigned i = 0; i < builtin_params_count(); i++)
			if (strcmp(builtin_params_start()[i].name, full.c_str()) == 0)
				found = &builtin_params_start()[i];
		ASSERT_NE(found, nullptr) << full;
		EXPECT_EQ(found->perm, strcmp(n, "bic_scale") == 0 ? 0444 : 0644) << full;
	}
	// The low window is a parameter: at 40, a train from 16 never counts.
	ASSERT_EQ(set_param("tcp_cubic.hystart_low_window=40"), 0);
	tp->snd_nxt = 1000;
	tp->snd_ssthresh = UNSET;
	tp->snd_cwnd = 16;
	ca->init(sk);
	for (u32 i = 1; i <= 20; i++)
		ack(J0 + i, 1, 40000, 500);
	EXPECT_EQ(tp->snd_ssthresh, UNSET);
	ASSERT_EQ(set_param("tcp_cubic.hystart_low_window=16"), 0);
}

} // namespace
} // namespace cong
