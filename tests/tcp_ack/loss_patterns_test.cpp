// The scoreboard and the congestion states over scripted loss patterns: a
// write queue of N segments, a sequence of ACKs, SACKs, D-SACKs,
// retransmissions and time-outs, and what the counters, the state and the
// window must be after each step.
#include <string>
#include "fixture.h"
#include <orvane/timer.h>

namespace tcpack {
namespace {

// RTX: the retransmitter gets its turn; TIMEOUT: the loss state a time-out
// enters, before the timer retransmits.
enum step_kind { ACK, RTX, SEND, TIMEOUT };

// -1: not checked.
struct expect {
	int sacked = -1, lost = -1, retrans = -1, state = -1;
	long cwnd = -1, ssthresh = -1;
	int undo_armed = -1; // undo_marker set
	std::vector<int> sent = {-1}; // segments handed to the transmit hook in the step
};

struct step {
	step_kind kind;
	int ack = 0; // in segments from ISS
	std::vector<sack_block> blocks = {};
	int arg = 0;      // SEND: count
	int at = 0;       // ticks after T0 when it happens
	bool ece = false;
	int tsecr_at = -1; // echoed time stamp, in ticks after T0
	expect e = {};
};

struct counter_delta {
	int field;
	unsigned long delta;
};

struct pattern {
	const char *name;
	int n;
	sack_mode mode;
	bool ecn;
	std::vector<step> steps;
	std::vector<counter_delta> counters;
};

constexpr long NO_SSTHRESH = 0x7fffffff;

// clang-format off
const pattern patterns[] = {
	{"three SACKs above a hole: fast retransmit of the head, partial ACK, exit", 10, FACK, false, {
		{ACK, 0, {blk(1, 2)}, 0, 0, false, -1, {.sacked = 1, .lost = 0, .state = TCP_CA_Disorder, .cwnd = 10}},
		{ACK, 0, {blk(1, 3)}, 0, 0, false, -1, {.sacked = 2, .lost = 0, .state = TCP_CA_Disorder}},
		{ACK, 0, {blk(1, 4)}, 0, 0, false, -1,
		 {.sacked = 3, .lost = 1, .retrans = 1, .state = TCP_CA_Recovery, .cwnd = 7, .ssthresh = 5, .undo_armed = 1, .sent = {0}}},
		// The window is full: the retransmitter has nothing more to send.
		{RTX, 0, {}, 0, 10, false, -1, {.retrans = 1, .sent = {}}},
		{ACK, 4, {}, 0, 20, false, -1, {.sacked = 0, .lost = 0, .retrans = 0, .state = TCP_CA_Recovery, .cwnd = 6}},
		// The episode ends; the undo marker keeps the state at Reorder for late D-SACKs.
		{ACK, 10, {}, 0, 30, false, -1,
		 {.sacked = 0, .lost = 0, .state = TCP_CA_Disorder, .cwnd = 3, .ssthresh = 5}},
	 }, {{NET_MIB_TCPSACKRECOVERY, 1}, {NET_MIB_TCPFULLUNDO, 0}}},

	{"delayed original and a D-SACK of its retransmission: full undo", 10, FACK, false, {
		{ACK, 0, {blk(1, 4)}, 0, 0, false, -1,
		 {.sacked = 3, .lost = 1, .retrans = 1, .state = TCP_CA_Recovery, .cwnd = 7, .ssthresh = 5, .sent = {0}}},
		{RTX, 0, {}, 0, 10, false, -1, {.sent = {}}},
		{ACK, 4, {}, 0, 20, false, -1, {.lost = 0, .retrans = 0, .state = TCP_CA_Recovery, .cwnd = 6}},
		// With the next segment acknowledged: no duplicate, nothing marked lost.
		{ACK, 5, {blk(0, 1)}, 0, 30, false, -1, {.lost = 0, .state = TCP_CA_Recovery, .sent = {}}},
		{SEND, 0, {}, 5},
		{ACK, 10, {}, 0, 40, false, -1,
		 {.sacked = 0, .lost = 0, .state = TCP_CA_Open, .cwnd = 8, .ssthresh = NO_SSTHRESH, .undo_armed = 0}},
	 }, {{NET_MIB_TCPFULLUNDO, 1}, {NET_MIB_TCPDSACKRECV, 1}, {NET_MIB_TCPDSACKIGNOREDOLD, 1}}},

	{"plain SACK: D-SACKs of every retransmission in Reorder undo", 10, SACK, false, {
		{ACK, 0, {blk(1, 4)}, 0, 0, false, -1,
		 {.sacked = 3, .lost = 1, .state = TCP_CA_Recovery, .cwnd = 7, .ssthresh = 5}},
		{RTX, 0, {}, 0, 10},
		{SEND, 0, {}, 2},
		{ACK, 10, {}, 0, 20, false, -1,
		 {.sacked = 0, .lost = 0, .state = TCP_CA_Disorder, .cwnd = 5, .ssthresh = 5, .undo_armed = 1}},
		{ACK, 10, {blk(0, 1)}, 0, 30, false, -1,
		 {.state = TCP_CA_Open, .cwnd = 5, .ssthresh = NO_SSTHRESH, .undo_armed = 0}},
	 }, {{NET_MIB_TCPDSACKUNDO, 1}, {NET_MIB_TCPSACKRECOVERY, 1}}},

	{"Reno: the third duplicate ACK starts recovery, a partial ACK marks the next hole", 10, RENO, false, {
		{ACK, 0, {}, 0, 0, false, -1, {.sacked = 1, .lost = 0, .state = TCP_CA_Disorder, .cwnd = 10}},
		{ACK, 0, {}, 0, 0, false, -1, {.sacked = 2, .lost = 0, .state = TCP_CA_Disorder}},
		{ACK, 0, {}, 0, 0, false, -1,
		 {.sacked = 3, .lost = 1, .retrans = 1, .state = TCP_CA_Recovery, .cwnd = 7, .ssthresh = 5, .sent = {0}}},
		{RTX, 0, {}, 0, 10, false, -1, {.sent = {}}},
		{ACK, 1, {}, 0, 20, false, -1,
		 {.sacked = 3, .lost = 1, .retrans = 1, .state = TCP_CA_Recovery, .cwnd = 6, .sent = {1}}},
		{RTX, 0, {}, 0, 30, false, -1, {.sent = {}}},
		// Reaching high_seq exactly holds Recovery: the ACK may be for a duplicate.
		{ACK, 10, {}, 0, 40, false, -1, {.sacked = 0, .lost = 0, .retrans = 0, .state = TCP_CA_Recovery, .cwnd = 3}},
		{SEND, 0, {}, 1},
		{ACK, 11, {}, 0, 50, false, -1, {.state = TCP_CA_Disorder, .cwnd = 3}},
	 }, {{NET_MIB_TCPRENORECOVERY, 1}, {NET_MIB_TCPSACKRECOVERY, 0}}},

	{"the cumulative ACK stops at a SACKed segment: reneging, everything lost", 10, FACK, false, {
		{ACK, 0, {blk(1, 2)}, 0, 0, false, -1, {.sacked = 1, .state = TCP_CA_Disorder}},
		{ACK, 1, {}, 0, 10, false, -1,
		 {.sacked = 0, .lost = 9, .retrans = 1, .state = TCP_CA_Loss, .cwnd = 1, .ssthresh = 5, .sent = {1}}},
	 }, {{NET_MIB_TCPSACKRENEGING, 1}}},

	{"time-out whose original arrives (time stamp before the retransmission): loss undo", 10, SACK, false, {
		{TIMEOUT, 0, {}, 0, 300, false, -1,
		 {.sacked = 0, .lost = 10, .state = TCP_CA_Loss, .cwnd = 1, .ssthresh = 5, .sent = {}}},
		{RTX, 0, {}, 0, 300, false, -1, {.retrans = 1, .sent = {0}}},
		{ACK, 1, {}, 0, 350, false, 0,
		 {.lost = 0, .retrans = 0, .state = TCP_CA_Open, .cwnd = 10, .ssthresh = NO_SSTHRESH}},
	 }, {{NET_MIB_TCPLOSSUNDO, 1}}},

	{"time-out of a real loss: no undo, the rest stays lost", 10, SACK, false, {
		{TIMEOUT, 0, {}, 0, 300},
		{RTX, 0, {}, 0, 300, false, -1, {.sent = {0}}},
		// Slow start in Loss: the window of two sends the next two again.
		{ACK, 1, {}, 0, 350, false, -1,
		 {.lost = 9, .retrans = 2, .state = TCP_CA_Loss, .cwnd = 2, .ssthresh = 5, .sent = {1, 2}}},
	 }, {{NET_MIB_TCPLOSSUNDO, 0}}},

	{"ECE in Recovery: no second reduction, and the reduction is not undone", 10, FACK, true, {
		{ACK, 0, {blk(1, 4)}, 0, 0, false, -1, {.state = TCP_CA_Recovery, .ssthresh = 5}},
		{RTX, 0, {}, 0, 10},
		{ACK, 0, {blk(1, 5)}, 0, 20, true, -1, {.state = TCP_CA_Recovery, .ssthresh = 5}},
		{ACK, 5, {}, 0, 30},
		{ACK, 6, {blk(0, 1)}, 0, 40, false, -1, {.sent = {}}},
		{SEND, 0, {}, 2},
		{ACK, 10, {}, 0, 50, false, -1, {.state = TCP_CA_Open, .ssthresh = 5}},
	 }, {{NET_MIB_TCPFULLUNDO, 1}}},
};
// clang-format on

class LossPatterns : public TcpAckTest, public ::testing::WithParamInterface<pattern> {};

TEST_P(LossPatterns, Script)
{
	const pattern &p = GetParam();
	build(p.n, p.mode);
	if (p.ecn)
		tp->ecn_flags = TCP_ECN_OK;
	std::vector<unsigned long> before;
	for (const counter_delta &c : p.counters)
		before.push_back(mib(c.field));

	int i = 0;
	for (const step &s : p.steps) {
		SCOPED_TRACE("step " + std::to_string(i++));
		jiffies = T0 + (u32)s.at;
		switch (s.kind) {
		case ACK: {
			ack_opts o;
			o.ece = s.ece;
			o.tsecr = s.tsecr_at >= 0 ? T0 + (u32)s.tsecr_at : 0;
			EXPECT_EQ(ack(ISS + (u32)s.ack * MSS, s.blocks, o), 1);
			break;
		}
		case RTX:
			// The retransmitter gets its turn, as at the next send opportunity.
			tcp_retransmit_lost(sk);
			expect_consistent();
			break;
		case SEND:
			send_more(s.arg);
			break;
		case TIMEOUT:
			tcp_enter_loss_state(sk, 0);
			expect_consistent();
			break;
		}
		const expect &e = s.e;
		std::vector<int> sent = take_sent();
		if (e.sent != std::vector<int>{-1})
			EXPECT_EQ(sent, e.sent);
		if (e.sacked >= 0)
			EXPECT_EQ(tp->sacked_out, (u32)e.sacked);
		if (e.lost >= 0)
			EXPECT_EQ(tp->lost_out, (u32)e.lost);
		if (e.retrans >= 0)
			EXPECT_EQ(tp->retrans_out, (u32)e.retrans);
		if (e.state >= 0)
			EXPECT_EQ(inet_csk(sk)->ca_state, e.state);
		if (e.cwnd >= 0)
			EXPECT_EQ(tp->snd_cwnd, (u32)e.cwnd);
		if (e.ssthresh >= 0)
			EXPECT_EQ(tp->snd_ssthresh, (u32)e.ssthresh);
		if (e.undo_armed >= 0)
			EXPECT_EQ(tp->undo_marker != 0, e.undo_armed != 0);
	}
	for (size_t k = 0; k < p.counters.size(); k++)
		EXPECT_EQ(mib(p.counters[k].field) - before[k], p.counters[k].delta) << "counter " << p.counters[k].field;
}

INSTANTIATE_TEST_SUITE_P(Scoreboard, LossPatterns, ::testing::ValuesIn(patterns),
			 [](const ::testing::TestParamInfo<pattern> &info) { return "p" + std::to_string(info.index); });

// The head marked lost by fast retransmit is what gets retransmitted;
// each state change went through the module first.
TEST_F(TcpAckTest, FastRetransmitMarksHeadAndAsksForRetransmission)
{
	build(10, FACK);
	ack(ISS, {blk(1, 4)});
	EXPECT_TRUE(TCP_SKB_CB(seg(0))->sacked & TCPCB_LOST);
	EXPECT_FALSE(TCP_SKB_CB(seg(4))->sacked & TCPCB_LOST);
	// The retransmitter sent the head at once, and the timer runs for it.
	EXPECT_EQ(take_sent(), std::vector<int>{0});
	EXPECT_TRUE(TCP_SKB_CB(seg(0))->sacked & TCPCB_SACKED_RETRANS);
	EXPECT_EQ(tp->retrans_out, 1u);
	EXPECT_EQ(inet_csk(sk)->pending_timer, ICSK_TIME_RETRANS);
	EXPECT_TRUE(timer_pending(&inet_csk(sk)->retransmit_timer));
	EXPECT_EQ(tp->high_seq, tp->snd_nxt);
	EXPECT_EQ(tp->undo_marker, ISS);
	ASSERT_FALSE(ca_heard.states.empty());
	EXPECT_EQ(ca_heard.states.back(), TCP_CA_Recovery);
}

// Reneging retransmits the head once and arms the retransmission timer.
TEST_F(TcpAckTest, RenegingRetransmitsHead)
{
	build(10, FACK);
	ack(ISS, {blk(1, 2)});
	EXPECT_TRUE(take_sent().empty());
	jiffies = T0 + 10;
	ack(ISS + MSS);
	EXPECT_EQ(take_sent(), std::vector<int>{1});
	EXPECT_EQ(inet_csk(sk)->pending_timer, ICSK_TIME_RETRANS);
	EXPECT_EQ(inet_csk(sk)->xmit_timeout, jiffies + inet_csk(sk)->rto);
	EXPECT_EQ(inet_csk(sk)->retransmits, 1);
}

// With FACK, a retransmission sent before data that is now SACKed was lost
// again; it is marked lost and no longer counted in flight.
TEST_F(TcpAckTest, LostRetransmissionDetected)
{
	build(10, FACK);
	ack(ISS, {blk(1, 4)});
	// Recovery resent the head at once, when snd_nxt was segment 10's start.
	ASSERT_EQ(take_sent(), std::vector<int>{0});
	send_more(3);
	jiffies = T0 + 20;
	unsigned long before = mib(NET_MIB_TCPLOSTRETRANSMIT);
	// SACKs above where the retransmission was sent: it should have arrived.
	ack(ISS, {blk(1, 4), blk(10, 12)});
	EXPECT_EQ(mib(NET_MIB_TCPLOSTRETRANSMIT), before + 1);
	EXPECT_TRUE(TCP_SKB_CB(seg(0))->sacked & TCPCB_LOST);
	// Lost again, it went once more at once, the only retransmission out.
	EXPECT_EQ(take_sent(), std::vector<int>{0});
	EXPECT_EQ(tp->retrans_out, 1u);
	EXPECT_EQ(TCP_SKB_CB(seg(0))->ack_seq, tp->snd_nxt);
}

// A path-MTU drop marks the oversized segments lost and enters Loss without
// a time-out's window reduction; SACKed segments are left alone.
TEST_F(TcpAckTest, SimpleRetransmitAfterMtuDrop)
{
	build(6, SACK);
	ack(ISS, {blk(2, 3)});
	retransmit(1);
	take_sent();
	tp->snd_ssthresh = 4;
	route.metrics[RTAX_MTU - 1] = 540; // room for 500 bytes a segment
	tcp_simple_retransmit(sk);
	expect_consistent();
	EXPECT_EQ(tp->send_mss, 500u);
	// Every segment not SACKed is lost and goes again in pieces of the new
	// size, as many as the unchanged window of six allows.
	EXPECT_EQ(tp->lost_out, tp->packets_out - 1);
	EXPECT_EQ(tp->sacked_out, 1u);
	EXPECT_FALSE(TCP_SKB_CB(seg(2))->sacked & TCPCB_LOST);
	EXPECT_EQ(sent_seqs, (std::vector<u32>{ISS, ISS + 500, ISS + 1000, ISS + 1500, ISS + 3000, ISS + 3500}));
	EXPECT_EQ(sent_lens, std::vector<u32>(6, 500));
	EXPECT_EQ(tp->retrans_out, 6u);
	EXPECT_EQ(inet_csk(sk)->ca_state, TCP_CA_Loss);
	EXPECT_EQ(tp->undo_marker, 0u);
	EXPECT_EQ(tp->snd_cwnd, 6u);
	take_sent();
	// Nothing more to mark: nothing changes, nothing is sent.
	tcp_simple_retransmit(sk);
	EXPECT_TRUE(take_sent().empty());
}

// A lost path-MTU probe raises the window by one instead of reducing it.
TEST_F(TcpAckTest, FailedMtuProbeIsNoCongestion)
{
	build(10, SACK);
	inet_csk(sk)->mtup.mtup_probe_size = 1500;
	inet_csk(sk)->mtup.mtup_search_high = 2000;
	tp->mtu_probe_seq_start = ISS; // the probe is segment 0
	tp->mtu_probe_seq_end = ISS + MSS;
	tp->send_mss = 900; // what the lower path MTU leaves
	unsigned long recoveries = mib(NET_MIB_TCPSACKRECOVERY);
	ack(ISS, {blk(1, 5)});
	EXPECT_EQ(inet_csk(sk)->mtup.mtup_probe_size, 0);
	EXPECT_EQ(inet_csk(sk)->mtup.mtup_search_high, 1499);
	EXPECT_EQ(tp->snd_cwnd, 11u);
	EXPECT_EQ(tp->snd_ssthresh, 0x7fffffffu);
	EXPECT_EQ(mib(NET_MIB_TCPSACKRECOVERY), recoveries);
	// The segments too long for the new MSS go again, SACKed ones stay.
	EXPECT_EQ(tp->sacked_out, 4u);
	EXPECT_EQ(tp->lost_out, tp->packets_out - 4);
	EXPECT_EQ(inet_csk(sk)->ca_state, TCP_CA_Loss);
	ASSERT_FALSE(sent_seqs.empty());
	EXPECT_EQ(sent_seqs[0], ISS);
	for (u32 len : sent_lens)
		EXPECT_LE(len, 900u);
}

// ECE in the open state enters CWR; the window steps down by one every
// second ACK and CWR completes when high_seq is passed.
TEST_F(TcpAckTest, EceEntersCwrAndStepsDown)
{
	build(10, SACK);
	tp->ecn_flags = TCP_ECN_OK;
	ack_opts ece;
	ece.ece = true;
	ack(ISS + MSS, {}, ece);
	EXPECT_EQ(inet_csk(sk)->ca_state, TCP_CA_CWR);
	EXPECT_EQ(tp->snd_ssthresh, 5u);
	EXPECT_TRUE(tp->ecn_flags & TCP_ECN_QUEUE_CWR);
	u32 cwnd = tp->snd_cwnd;
	send_more(1);
	ack(ISS + 2 * MSS);
	ack(ISS + 3 * MSS);
	EXPECT_EQ(tp->snd_cwnd, cwnd - 1);
	ack(tp->snd_nxt);
	EXPECT_EQ(inet_csk(sk)->ca_state, TCP_CA_Open);
	EXPECT_LE(tp->snd_cwnd, 5u);
}

} // namespace
} // namespace tcpack
