// The transmit, delayed-ACK and keepalive timers: retransmission back-off
// to the give-up point and its error, zero-window probing, keepalive
// probes and their abort, the owned-socket retries and the orphan's
// FIN-WAIT-2 time-out.
#include "fixture.h"
#include "fake_printk.h"
#include <cstring>
#include <orvane/errno.h>
#include <orvane/inet.h>
#include <orvane/netdevice.h>
#include <orvane/spinlock.h>

namespace tcpt {
namespace {

// Fires the socket timers by hand and checks the segments, counters, timer settings and socket
// state that result. A typical test makes a socket whose first unacknowledged sequence is 1000,
// queues data, arms a timer, moves jiffies to the due time and calls the handler through fire().
// Attempted segments collect in sent, and xmit_result makes the transmit fail locally. T0 is the
// value of jiffies when a test starts, so due times are checked against it. MIB counters are
// global and are therefore compared with a value read earlier in the same test.
constexpr u32 T0 = 100000;

struct backoff_case {
	const char *name;
	int state;
	bool orphan;
	// With 3 and an RTO of 200 the budget is 200 + 400 + 800 + 1600 = 3000. The fourth timeout,
	// 2800 after the first retransmission, still sends; the fifth, 6000 after it, closes the
	// socket at 6200.
	int retries2;
	int err_soft;
	u32 rto;
	bool stamp_at_start; // the first transmission set the episode's start (SYN)
	// For the established row, ten timeouts at intervals of 200, 400 and so on up to 102400 reach
	// 204600, and seven more at the 120000 cap reach 1044600. The 16th comes 924400 after the
	// first retransmission, just inside the 924600 budget, so it still sends; the 17th gives up.
	u32 give_up_at;      // since T0
	// One less than the number of expiries, because the expiry that gives up sends nothing.
	int retransmissions;
	int err;
};

class Backoff : public Tcp, public ::testing::WithParamInterface<backoff_case> {};

TEST_P(Backoff, RetransmitsWithDoublingRtoUntilTheBudgetIsSpent)
{
	const backoff_case &c = GetParam();
	sysctl_tcp_retries2 = c.retries2;
	struct sock *sk = make_sock(c.state);
	struct tcp_control_block *tp = tcp_sk(sk);
	struct inet_conn_sock *icsk = inet_csk(sk);
	if (c.orphan)
		orphan(sk);
	sk->err_soft = c.err_soft;
	icsk->rto = c.rto;
	queue_data(sk, 100, true);
	// With the stamp set, the SYN row's timeouts at 3000 and 9000 lie inside 12600 and the one at
	// 21000 does not. Without it the budget starts at the first retransmission.
	if (c.stamp_at_start)
		tp->retrans_stamp = T0;
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, icsk->rto, TCP_RTO_MAX);
	const unsigned long aborts = net_mib(NET_MIB_TCPABORTONTIMEOUT);
	const unsigned long timeouts = net_mib(NET_MIB_TCPTIMEOUTS);

	u32 expect_rto = c.rto;
	int fired = 0;
	// The limit of 100 ends the loop if the socket never closes.
	while (sk->state != TCP_CLOSE && fired < 100) {
		ASSERT_EQ(icsk->pending_timer, ICSK_TIME_RETRANS);
		// The clock jumps exactly to the due time; any earlier and the handler would only arm the
		// timer again.
		set_now(icsk->xmit_timeout);
		fire(sk, &icsk->retransmit_timer);
		fired++;
		// The closing expiry does not back off again, so the RTO is compared only while the socket
		// lives.
		if (sk->state != TCP_CLOSE) {
			// Mirrors the capped doubling: 51200 becomes 102400, and the next step, 204800, is cut
			// to 120000.
			expect_rto = expect_rto * 2 > TCP_RTO_MAX ? TCP_RTO_MAX : expect_rto * 2;
			EXPECT_EQ(icsk->rto, expect_rto) << "after timeout " << fired;
			EXPECT_EQ(icsk->retransmits, fired);
		}
	}
	EXPECT_EQ(sk->state, TCP_CLOSE);
	EXPECT_EQ(jiffies - T0, c.give_up_at);
	EXPECT_EQ((int)sent.size(), c.retransmissions);
	// Nothing is ever acknowledged, so each retransmission repeats the head at 1000.
	for (const seg &s : sent)
		EXPECT_EQ(s.seq, 1000u);
	EXPECT_EQ(sk->err, c.err);
	EXPECT_EQ(net_mib(NET_MIB_TCPABORTONTIMEOUT), aborts + 1);
	EXPECT_EQ(net_mib(NET_MIB_TCPTIMEOUTS), timeouts + 1) << "only the episode's first timeout counts";
	EXPECT_EQ(destroyed(sk), c.orphan) << "an orphan goes when it gives up";
}

// Established: the first retransmission at 200 ms starts the 924.6 s budget.
// An orphan that still looks alive gets 8 retries (102.2 s). An active SYN's
// 12.6 s budget runs from the SYN itself. A stored soft error replaces
// ETIMEDOUT.
INSTANTIATE_TEST_SUITE_P(
	Table, Backoff,
	::testing::Values(backoff_case{"established", TCP_ESTABLISHED, false, 15, 0, 200, false, 1044600, 16, ETIMEDOUT},
			  backoff_case{"orphan", TCP_FIN_WAIT1, true, 15, 0, 200, false, 204600, 9, ETIMEDOUT},
			  backoff_case{"syn_sent", TCP_SYN_SENT, false, 15, 0, 3000, true, 21000, 2, ETIMEDOUT},
			  backoff_case{"soft_error", TCP_ESTABLISHED, false, 3, EHOSTUNREACH, 200, false, 6200, 4,
				       EHOSTUNREACH}),
	[](const ::testing::TestParamInfo<backoff_case> &i) { return std::string(i.param.name); });

// A segment refused by the local queue says nothing about the network, so the try is counted but
// the RTO stays at 1000 and the next attempt comes after the short resource interval.
TEST_F(Tcp, RetransmissionNotSentForLocalCongestionRetriesSoonWithoutBackoff)
{
	struct sock *sk = make_sock();
	struct inet_conn_sock *icsk = inet_csk(sk);
	icsk->rto = 1000;
	queue_data(sk, 100, true);
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, icsk->rto, TCP_RTO_MAX);
	set_now(icsk->xmit_timeout);
	xmit_result = NET_XMIT_DROP;
	fire(sk, &icsk->retransmit_timer);
	EXPECT_EQ(icsk->rto, 1000u);
	EXPECT_EQ(icsk->backoff, 0);
	EXPECT_EQ(icsk->retransmits, 1);
	EXPECT_EQ(icsk->xmit_timeout, jiffies + TCP_RESOURCE_PROBE_INTERVAL);
	// The segment never left the host, so it must not count as a retransmission in flight.
	EXPECT_EQ(tcp_sk(sk)->retrans_out, 0u);
}

TEST_F(Tcp, ShrunkWindowProbesWithTheHeadWithoutCountingARetransmission)
{
	struct sock *sk = make_sock();
	struct tcp_control_block *tp = tcp_sk(sk);
	struct inet_conn_sock *icsk = inet_csk(sk);
	queue_data(sk, 100, true);
	// A zero window with data still in flight is what selects the probing branch.
	tp->snd_wnd = 0;
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, icsk->rto, TCP_RTO_MAX);
	set_now(icsk->xmit_timeout);
	fire(sk, &icsk->retransmit_timer);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].seq, 1000u);
	// The probe leaves the retry count at zero, yet the RTO still doubles from 200 to 400, so
	// giving up depends on the peer's silence and not on this count.
	EXPECT_EQ(icsk->retransmits, 0);
	EXPECT_EQ(icsk->rto, 400u);
	EXPECT_EQ(icsk->ca_state, TCP_CA_Loss);
	EXPECT_NE(strstr(fake_printk_log, "<7>TCP: Peer 10.0.0.2:2000/1000 unexpectedly shrunk window 1000:1100 (repaired)\n"),
		  nullptr)
		<< fake_printk_log;

	// Silent for more than 120 s since the last ACK: given up.
	set_now(tp->ack_rcv_time + TCP_RTO_MAX + 1);
	// A delay of 0 makes the timer due at once, at a time one tick past the 120 s limit.
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, 0, TCP_RTO_MAX);
	fire(sk, &icsk->retransmit_timer);
	EXPECT_EQ(sk->state, TCP_CLOSE);
	EXPECT_EQ(sk->err, ETIMEDOUT);
}

// Neither call may send. The first finds the socket owned and retries 50 ticks later; the second
// finds it free but 1000 ticks early.
TEST_F(Tcp, WriteTimerOwnedOrEarlyOnlyRearms)
{
	struct sock *sk = make_sock();
	struct inet_conn_sock *icsk = inet_csk(sk);
	queue_data(sk, 100, true);
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, 1000, TCP_RTO_MAX);
	sk->lock.owned = 1;
	fire(sk, &icsk->retransmit_timer);
	sk->lock.owned = 0;
	EXPECT_TRUE(sent.empty());
	EXPECT_EQ(icsk->retransmit_timer.expiry, jiffies + 50);
	// The pending event must survive the postponement, or the later expiry would find no work.
	EXPECT_EQ(icsk->pending_timer, ICSK_TIME_RETRANS);
	// Woken before the due time: armed for it again.
	fire(sk, &icsk->retransmit_timer);
	EXPECT_TRUE(sent.empty());
	EXPECT_EQ(icsk->retransmit_timer.expiry, icsk->xmit_timeout);
}

struct probe_case {
	const char *name;
	bool orphan;
	// The expiry after these probes closes the socket without sending, so 16 probes mean 17
	// expiries.
	int give_up_after; // unanswered probes
};
class ZeroWindow : public Tcp, public ::testing::WithParamInterface<probe_case> {};

TEST_P(ZeroWindow, ProbesBackOffAndGiveUpOnlyAfterTheRetries)
{
	const probe_case &c = GetParam();
	struct sock *sk = make_sock(c.orphan ? TCP_FIN_WAIT1 : TCP_ESTABLISHED);
	struct tcp_control_block *tp = tcp_sk(sk);
	struct inet_conn_sock *icsk = inet_csk(sk);
	if (c.orphan)
		orphan(sk);
	tp->snd_wnd = 0;
	// Queued but not sent: the data stays at the send head behind the closed window, leaving
	// nothing for the retransmission timer to do.
	queue_data(sk, 100, false);
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_PROBE0, icsk->rto, TCP_RTO_MAX);
	int probes = 0;
	while (sk->state != TCP_CLOSE && probes < 40) {
		ASSERT_EQ(icsk->pending_timer, ICSK_TIME_PROBE0);
		set_now(icsk->xmit_timeout);
		fire(sk, &icsk->retransmit_timer);
		// Leaves before counting, because the closing expiry sends no probe.
		if (sk->state == TCP_CLOSE)
			break;
		probes++;
		ASSERT_EQ((int)sent.size(), probes);
		// 999 lies just below the first unacknowledged byte, so the peer sees old data and answers
		// with an ACK that carries its current window.
		EXPECT_EQ(sent.back().seq, 999u) << "a probe is an old sequence";
		EXPECT_EQ(icsk->probes_out, probes);
		// Widened before the shift, so a large back-off cannot overflow ahead of the comparison
		// with the cap.
		u64 want = (u64)TCP_RTO_MIN << icsk->backoff;
		EXPECT_EQ(icsk->xmit_timeout - jiffies, want > TCP_RTO_MAX ? TCP_RTO_MAX : want);
	}
	EXPECT_EQ(probes, c.give_up_after);
	EXPECT_EQ(sk->state, TCP_CLOSE);
	EXPECT_EQ(sk->err, ETIMEDOUT);
	for (const seg &s : sent)
		EXPECT_EQ(s.len, 0u) << "the data never went out";
	// An orphan is gone with its queue; a socket keeps it for its owner.
	EXPECT_EQ(destroyed(sk), c.orphan);
	if (!c.orphan) {
		EXPECT_EQ(TCP_SKB_CB(tcp_send_head(sk))->seq, 1000u);
	}
}

INSTANTIATE_TEST_SUITE_P(Table, ZeroWindow,
			 ::testing::Values(probe_case{"established", false, 16}, probe_case{"orphan", true, 9}),
			 [](const ::testing::TestParamInfo<probe_case> &i) { return std::string(i.param.name); });

TEST_F(Tcp, ZeroWindowProbeLocalCongestionAndReopenedWindow)
{
	struct sock *sk = make_sock();
	struct tcp_control_block *tp = tcp_sk(sk);
	struct inet_conn_sock *icsk = inet_csk(sk);
	tp->snd_wnd = 0;
	// A non-zero start shows both that a refused probe leaves the back-off alone and that the
	// opened window clears it.
	icsk->backoff = 4;
	queue_data(sk, 100, false);
	xmit_result = NET_XMIT_DROP;
	tcp_zero_window_probe(sk);
	// The first refused probe still raises the count from 0 to 1; the second leaves it there.
	EXPECT_EQ(icsk->probes_out, 1);
	EXPECT_EQ(icsk->backoff, 4);
	EXPECT_EQ(icsk->xmit_timeout - jiffies, (u32)TCP_RESOURCE_PROBE_INTERVAL);
	tcp_zero_window_probe(sk);
	EXPECT_EQ(icsk->probes_out, 1) << "not counted while nothing goes out";

	// The window opened: the head goes out as data and probing stops.
	xmit_result = 0;
	// The window now reaches from 1000 to 2000, so the whole 100-byte head fits.
	tp->snd_wnd = 1000;
	sent.clear();
	tcp_zero_window_probe(sk);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].seq, 1000u);
	EXPECT_EQ(sent[0].end_seq, 1100u);
	EXPECT_TRUE(sent[0].flags & TCPCB_FLAG_PSH);
	EXPECT_EQ(icsk->probes_out, 0);
	EXPECT_EQ(icsk->backoff, 0);
	// The head was the only unsent segment, so the send head becomes empty.
	EXPECT_EQ(tcp_send_head(sk), nullptr);
}

TEST_F(Tcp, KeepaliveProbesAfterIdleAndAbortsAfterTheLastUnanswered)
{
	struct sock *sk = make_sock();
	struct tcp_control_block *tp = tcp_sk(sk);
	struct inet_conn_sock *icsk = inet_csk(sk);
	tcp_keepalive_switch(sk, 1);
	sock_set_flag(sk, SOCK_KEEPOPEN);
	EXPECT_EQ(sk->timer.expiry, T0 + TCP_KEEPALIVE_TIME);

	// Traffic 1 s later: the next check waits out the rest of the idle time.
	tp->ack_rcv_time = T0 + 1000;
	set_now(T0 + TCP_KEEPALIVE_TIME);
	fire(sk, &sk->timer);
	EXPECT_TRUE(sent.empty());
	EXPECT_EQ(sk->timer.expiry, T0 + 1000 + TCP_KEEPALIVE_TIME);

	// The first pass runs when the idle time is complete, the later ones one probe interval apart.
	for (int i = 1; i <= TCP_KEEPALIVE_PROBES; i++) {
		set_now(sk->timer.expiry);
		fire(sk, &sk->timer);
		ASSERT_EQ((int)sent.size(), i);
		EXPECT_EQ(sent.back().seq, 999u);
		EXPECT_EQ(icsk->probes_out, i);
		EXPECT_EQ(sk->timer.expiry, jiffies + TCP_KEEPALIVE_INTVL);
	}
	// The last probe also gets a full interval to be answered; only then does the timer send a
	// reset and close.
	set_now(sk->timer.expiry);
	fire(sk, &sk->timer);
	ASSERT_EQ((int)sent.size(), TCP_KEEPALIVE_PROBES + 1);
	EXPECT_EQ(sent.back().flags, TCPCB_FLAG_RST | TCPCB_FLAG_ACK);
	EXPECT_EQ(sk->state, TCP_CLOSE);
	EXPECT_EQ(sk->err, ETIMEDOUT);
	EXPECT_FALSE(timer_pending(&sk->timer));
}

TEST_F(Tcp, KeepaliveWaitsWhileDataIsOutAndRetriesAProbeNotSent)
{
	struct sock *sk = make_sock();
	struct tcp_control_block *tp = tcp_sk(sk);
	struct inet_conn_sock *icsk = inet_csk(sk);
	sock_set_flag(sk, SOCK_KEEPOPEN);
	// The socket's own values replace the defaults, so 20000 ticks of silence is well past the
	// idle limit.
	tp->keepalive_time = 10000;
	tp->keepalive_intvl = 1000;
	queue_data(sk, 100, true);
	set_now(T0 + 20000);
	fire(sk, &sk->timer);
	EXPECT_TRUE(sent.empty());
	// Data in flight is the retransmission timer's business, so keepalive waits another full
	// period although the idle limit has passed.
	EXPECT_EQ(sk->timer.expiry, jiffies + 10000);

	// All of it acknowledged.
	tp->packets_out = 0;
	while (struct skbuff *skb = __skb_dequeue(&sk->write_queue))
		tcp_free_queued(sk, skb);
	tcp_init_send_head(sk);
	xmit_result = NET_XMIT_DROP;
	fire(sk, &sk->timer);
	// The refused attempt is recorded in sent, but probes_out stays 0 because no probe reached the
	// peer.
	EXPECT_EQ(sent.size(), 1u);
	EXPECT_EQ(icsk->probes_out, 0);
	EXPECT_EQ(sk->timer.expiry, jiffies + TCP_RESOURCE_PROBE_INTERVAL);

	sk->lock.owned = 1;
	fire(sk, &sk->timer);
	sk->lock.owned = 0;
	EXPECT_EQ(sent.size(), 1u);
	EXPECT_EQ(sk->timer.expiry, jiffies + 50);
}

TEST_F(Tcp, OrphanFinWait2TimesOutByItsLifetime)
{
	struct {
		int linger2;
		// Whether some lifetime remains after the 60 s already spent, so that a time-wait bucket
		// takes over; otherwise the peer is reset.
		bool time_wait;
	} cases[] = {{0, false}, {-1, false}, {90000, true}};
	for (auto c : cases) {
		sent.clear();
		// The remainder keeps its sign, giving ports 3000, 2999 and 3000. The third case can reuse
		// the first one's port because that socket is destroyed by then.
		struct sock *sk = make_sock(TCP_FIN_WAIT2, (u16)(3000 + c.linger2 % 1000));
		orphan(sk);
		tcp_sk(sk)->linger2 = c.linger2;
		const int tw_before = tcp_timewait_count();
		fire(sk, &sk->timer);
		EXPECT_EQ(sk->state, TCP_CLOSE) << c.linger2;
		EXPECT_TRUE(destroyed(sk)) << c.linger2;
		if (c.time_wait) {
			EXPECT_TRUE(sent.empty());
			EXPECT_EQ(tcp_timewait_count(), tw_before + 1);
			// The bucket is looked up by the old connection's addresses and ports, which shows
			// that it took the socket's place in the hash table.
			struct sock *tw = __inet_lookup_established(&init_net, &tcp_hashinfo, in_aton("10.0.0.2"),
								    inet_sk(sk)->dport, in_aton("10.0.0.1"), 1000, 0);
			ASSERT_NE(tw, nullptr);
			EXPECT_EQ(inet_twsk(tw)->substate, TCP_FIN_WAIT2);
			// 90 s of lifetime, 60 s of it spent in FIN-WAIT-2 before.
			EXPECT_GE(inet_twsk(tw)->ttd - jiffies, 30000u);
			// The end time may fall up to two calendar steps late, so it is checked as a range.
			EXPECT_LT(inet_twsk(tw)->ttd - jiffies, 30000u + 2 * TW_CALENDAR_STEP);
			// Takes the bucket off the death row before the lookup's reference is dropped, so no
			// later case finds it.
			inet_twsk_deschedule(inet_twsk(tw), &tcp_death_row);
			inet_twsk_put(inet_twsk(tw));
		} else {
			ASSERT_EQ(sent.size(), 1u) << c.linger2;
			EXPECT_EQ(sent[0].flags, TCPCB_FLAG_RST | TCPCB_FLAG_ACK);
		}
	}
}

TEST_F(Tcp, DelayedAckTimer)
{
	struct sock *sk = make_sock();
	struct inet_conn_sock *icsk = inet_csk(sk);
	// Lower than twice the delay of 200, so the doubling to 400 is cut to 300.
	icsk->rto = 300;
	icsk->ack.ato = 200;
	inet_csk_schedule_ack(sk);
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_DACK, 200, TCP_DELACK_MAX);

	// Owned: blocked, counted, retried in 40 ms.
	const unsigned long locked = net_mib(NET_MIB_DELAYEDACKLOCKED);
	sk->lock.owned = 1;
	fire(sk, &icsk->delack_timer);
	sk->lock.owned = 0;
	EXPECT_EQ(icsk->ack.ack_blocked, 1);
	EXPECT_EQ(net_mib(NET_MIB_DELAYEDACKLOCKED), locked + 1);
	EXPECT_EQ(icsk->delack_timer.expiry, jiffies + TCP_DELACK_MIN);
	EXPECT_TRUE(sent.empty());

	// Not yet due: armed for the due time.
	fire(sk, &icsk->delack_timer);
	EXPECT_TRUE(sent.empty());
	EXPECT_EQ(icsk->delack_timer.expiry, icsk->ack.ack_timeout);

	// Due: the ACK goes and the delay doubles, up to the RTO.
	const unsigned long acks = net_mib(NET_MIB_DELAYEDACKS);
	set_now(icsk->ack.ack_timeout);
	fire(sk, &icsk->delack_timer);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].flags, TCPCB_FLAG_ACK);
	EXPECT_EQ(icsk->ack.ato, 300u);
	EXPECT_EQ(icsk->ack.ack_pending & ICSK_ACK_TIMER, 0);
	EXPECT_EQ(net_mib(NET_MIB_DELAYEDACKS), acks + 1);

	// Interactive mode ends when the application did not answer in time.
	icsk->ack.ack_pingpong = 1;
	inet_csk_schedule_ack(sk);
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_DACK, 40, TCP_DELACK_MAX);
	set_now(icsk->ack.ack_timeout);
	fire(sk, &icsk->delack_timer);
	EXPECT_EQ(sent.size(), 2u);
	EXPECT_EQ(icsk->ack.ack_pingpong, 0);
	EXPECT_EQ(icsk->ack.ato, (u32)TCP_ATO_MIN);

	// Nothing armed: nothing sent.
	fire(sk, &icsk->delack_timer);
	EXPECT_EQ(sent.size(), 2u);
}

TEST_F(Tcp, RetransmitLostSkipsSackedAndStopsAtTheWindow)
{
	struct sock *sk = make_sock();
	struct tcp_control_block *tp = tcp_sk(sk);
	struct skbuff *a = queue_data(sk, 100, true);
	struct skbuff *b = queue_data(sk, 100, true);
	struct skbuff *c = queue_data(sk, 100, true);
	struct skbuff *d = queue_data(sk, 100, true);
	TCP_SKB_CB(a)->sacked = TCPCB_LOST;
	TCP_SKB_CB(b)->sacked = TCPCB_SACKED_ACKED;
	TCP_SKB_CB(c)->sacked = TCPCB_LOST;
	TCP_SKB_CB(d)->sacked = TCPCB_LOST;
	// The totals are set by hand and must match the marks above, since the in-flight estimate is
	// built from them: 4 sent, less 3 lost and 1 SACKed.
	tp->lost_out = 3;
	tp->sacked_out = 1;
	tp->retransmit_high = 1400; // loss marking got this far
	tp->snd_cwnd = 2; // in flight 4 - 4 = 0: two retransmissions fit
	// With collapsing on, c could absorb its neighbour d, and the hint checked below would have no
	// segment to name.
	sysctl_tcp_retrans_collapse = 0;
	const unsigned long fast = net_mib(NET_MIB_TCPFASTRETRANS);
	tcp_retransmit_lost(sk);
	// Put back before the first assertion that can leave the test, since the setting is global.
	sysctl_tcp_retrans_collapse = 1;
	ASSERT_EQ(sent.size(), 2u);
	EXPECT_EQ(sent[0].seq, 1000u);
	EXPECT_EQ(sent[1].seq, 1200u);
	EXPECT_EQ(tp->retrans_out, 2u);
	EXPECT_EQ(net_mib(NET_MIB_TCPFASTRETRANS), fast + 2);
	EXPECT_TRUE(TCP_SKB_CB(a)->sacked & TCPCB_SACKED_RETRANS);
	// After a and c two segments are in flight, which fills the window of 2, so the next call
	// resumes at d.
	EXPECT_EQ(tp->retransmit_hint, d);
	// Keeps the value of snd_nxt at the time of the retransmission, so later SACKs above it can
	// reveal that the retransmission was lost too.
	EXPECT_EQ(TCP_SKB_CB(a)->ack_seq, tp->snd_nxt);
	EXPECT_EQ(tp->retrans_stamp, jiffies);
}

TEST_F(Tcp, RetransmissionCollapsesSmallFollowers)
{
	struct sock *sk = make_sock();
	struct tcp_control_block *tp = tcp_sk(sk);
	struct skbuff *a = queue_data(sk, 100, true);
	queue_data(sk, 200, true);
	queue_data(sk, 1300, true); // would not fit the segment
	const unsigned long retrans = tcp_mib(TCP_MIB_RETRANSSEGS);
	// 100 + 200 bytes go out as one segment; adding 1300 would make 1600, more than a segment
	// holds. The merged follower leaves the queue, so both the queue length and packets_out fall
	// from 3 to 2.
	ASSERT_EQ(tcp_retransmit_segment(sk, a), 0);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].seq, 1000u);
	EXPECT_EQ(sent[0].end_seq, 1300u);
	EXPECT_EQ(sent[0].len, 300u);
	EXPECT_EQ(skb_queue_len(&sk->write_queue), 2u);
	EXPECT_EQ(tp->packets_out, 2u);
	EXPECT_EQ(tcp_mib(TCP_MIB_RETRANSSEGS), retrans + 1);
	EXPECT_EQ(tp->total_retrans, 1u);
	EXPECT_EQ(tp->undo_retrans, 1);

	// Past the window only the head may go.
	tp->snd_wnd = 100;
	// The window ends at 1100 and this segment starts at 1300, so it is refused.
	EXPECT_EQ(tcp_retransmit_segment(sk, tcp_write_queue_next(sk, a)), -EAGAIN);
}

TEST_F(Tcp, RetransmissionOfAnAckedDataAndFinPacketSendsTheBareFin)
{
	struct sock *sk = make_sock();
	struct tcp_control_block *tp = tcp_sk(sk);
	struct skbuff *a = queue_data(sk, 100, true);
	TCP_SKB_CB(a)->flags |= TCPCB_FLAG_FIN;
	// A FIN takes one sequence number, so the packet covers 1000 to 1101.
	TCP_SKB_CB(a)->end_seq++;
	tp->snd_nxt = tp->write_seq = 1101;
	// All 100 data bytes are acknowledged and only the FIN at 1100 is outstanding, so the data
	// must be trimmed before sending.
	tp->snd_una = 1100;
	ASSERT_EQ(tcp_retransmit_segment(sk, a), 0);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].seq, 1100u);
	EXPECT_EQ(sent[0].end_seq, 1101u);
	EXPECT_EQ(sent[0].len, 0u);
	EXPECT_TRUE(sent[0].flags & TCPCB_FLAG_FIN);
}

TEST_F(Tcp, WindowProbeSendsTheUrgentPointerFirstAndNothingWhenClosed)
{
	struct sock *sk = make_sock();
	struct tcp_control_block *tp = tcp_sk(sk);
	// An urgent pointer beyond snd_una (1010 against 1000) adds a probe at 1000 itself, ahead of
	// the usual one at 999.
	tp->snd_up = 1010;
	EXPECT_EQ(tcp_window_probe(sk), 0);
	ASSERT_EQ(sent.size(), 2u);
	EXPECT_EQ(sent[0].seq, 1000u) << "the urgent probe";
	EXPECT_EQ(sent[1].seq, 999u);
	sk->state = TCP_CLOSE;
	EXPECT_EQ(tcp_window_probe(sk), -1);
	EXPECT_EQ(sent.size(), 2u);
}

TEST_F(Tcp, KeepaliveSwitch)
{
	struct sock *sk = make_sock();
	tcp_sk(sk)->keepalive_time = 5000;
	tcp_keepalive_switch(sk, 1);
	EXPECT_TRUE(timer_pending(&sk->timer));
	EXPECT_EQ(sk->timer.expiry, jiffies + 5000);
	sock_set_flag(sk, SOCK_KEEPOPEN);
	tcp_keepalive_switch(sk, 0);
	EXPECT_FALSE(timer_pending(&sk->timer));
	// A different peer port keeps the listener apart from the first socket.
	struct sock *lsk = make_sock(TCP_LISTEN, 2001);
	tcp_keepalive_switch(lsk, 1);
	EXPECT_FALSE(timer_pending(&lsk->timer)) << "a listener's timer prunes requests";
}

TEST_F(Tcp, OrphanUnderMemoryPressureIsReset)
{
	struct sock *sk = make_sock(TCP_FIN_WAIT1);
	struct inet_conn_sock *icsk = inet_csk(sk);
	orphan(sk);
	queue_data(sk, 100, true);
	// One above the limit, set after orphan() so that its own accounting cannot change the value.
	atomic_set(&tcp_orphan_count, sysctl_tcp_max_orphans + 1);
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, icsk->rto, TCP_RTO_MAX);
	set_now(icsk->xmit_timeout);
	const unsigned long mem = net_mib(NET_MIB_TCPABORTONMEMORY);
	fire(sk, &icsk->retransmit_timer);
	// The count is global and would otherwise make later orphans look like too many.
	atomic_set(&tcp_orphan_count, 0);
	EXPECT_EQ(sk->state, TCP_CLOSE);
	EXPECT_EQ(net_mib(NET_MIB_TCPABORTONMEMORY), mem + 1);
	// The only segment is the reset: the queued data is not retransmitted first.
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].flags, TCPCB_FLAG_RST | TCPCB_FLAG_ACK);
	EXPECT_NE(strstr(fake_printk_log, "<6>Out of socket memory\n"), nullptr);
	EXPECT_TRUE(destroyed(sk));
}

} // namespace
} // namespace tcpt
