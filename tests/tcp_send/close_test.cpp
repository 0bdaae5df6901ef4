// Close, shutdown, disconnect and the state changes: the close transition
// over every state, aborts with a reset (unread data, linger 0, FIN-WAIT-2
// without lifetime, too many orphans), the FIN-WAIT-2 time-outs, the half
// close, and the record a disconnect leaves for the next connect.
#include "send_fixture.h"
#include <orvane/jiffies.h>
#include <orvane/timer.h>

// Drives tcp_close, tcp_shutdown, tcp_disconnect, tcp_set_state and tcp_done on a socket put
// directly into the wanted state, then compares the socket, the statistics and the fixture's
// record of side effects with what is expected. Tests that close the socket hold a reference of
// their own, so its fields stay readable after destruction; finish_orphan and then drop_held end
// its life in that order. The sysctl limits, the memory accounting and the orphan count are
// global, so whatever a test changes there has to be put back.
extern "C" unsigned host_warn_count;

namespace tcpsend {
namespace {

// The write sequence number a prepared socket starts from, so expectations read as ISS plus what
// was queued: a bare FIN leaves 5001, and four bytes with a FIN leave 5005.
constexpr u32 ISS = 5000;

// Each test begins with an established socket and ends with the orphan and FIN-WAIT-2 settings
// restored, even if one of its expectations failed.
class Close : public TcpSock {
protected:
	void SetUp() override
	{
		TcpSock::SetUp();
		established(ISS, 1000, NETIF_F_SG | NETIF_F_IP_CSUM);
		saved_orphans = sysctl_tcp_max_orphans;
		saved_fin_timeout = sysctl_tcp_fin_timeout;
		warns = host_warn_count;
	}
	void TearDown() override
	{
		sysctl_tcp_max_orphans = saved_orphans;
		sysctl_tcp_fin_timeout = saved_fin_timeout;
		// A kernel warning raised during the test fails it, even when all its other expectations
		// hold. The check runs before the base class tears down, so a warning from that step is
		// not counted here.
		EXPECT_EQ(host_warn_count, warns);
		TcpSock::TearDown();
	}
	// Closes the socket keeping a reference of the test's own, so that the
	// record can be read after a destruction.
	void close_held(long timeout = 0)
	{
		// Must come before the close: when the close destroys the socket, this reference is what
		// keeps the memory behind sk and tp valid for the checks that follow.
		sock_hold(sk);
		tcp_close(sk, timeout);
	}
	// An orphan left alive by close: the protocol finishes it.
	void finish_orphan()
	{
		// A pending timer owns a reference to the socket. It is dropped only if del_timer really
		// removed the timer; otherwise the count would fall once too often, and without the drop
		// drop_held would find 2 instead of 1.
		if (timer_pending(&sk->timer) && del_timer(&sk->timer))
			sock_put(sk); // the keepalive timer's reference
		// A socket the close has already destroyed must not be finished a second time, which is
		// why the destruction count decides.
		if (!rec.destroyed)
			tcp_done(sk);
	}
	// Drops the test's reference: the last one.
	void drop_held()
	{
		// A count other than 1 means that the close or finish_orphan leaked or over-released a
		// reference. Clearing sk afterwards is what tells the looping tests to set up a new
		// socket.
		EXPECT_EQ(atomic_read(&sk->refcnt), 1);
		sk->state = TCP_CLOSE;
		sock_put(sk);
		sk = nullptr;
	}
	// A received segment of len bytes (and a FIN) on the receive queue.
	void receive(u32 seq, u32 len, bool fin)
	{
		// The buffer holds a bare TCP header; the len bytes exist only in the sequence numbers.
		// With seq 100 and len 50, end_seq is 150, and a FIN adds one more.
		struct skbuff *skb = alloc_skb(64, GFP_KERNEL);
		ASSERT_NE(skb, nullptr);
		struct tcphdr *th = (struct tcphdr *)skb_put(skb, sizeof(struct tcphdr));
		memset(th, 0, sizeof(*th));
		skb_reset_transport_header(skb);
		th->doff = 5;
		th->fin = fin;
		TCP_SKB_CB(skb)->seq = seq;
		TCP_SKB_CB(skb)->end_seq = seq + len + fin;
		__skb_queue_tail(&sk->receive_queue, skb);
	}
	// Searches everything sent since rec was last cleared, so a test that loops over cases needs a
	// fresh record for each one.
	bool sent_reset() const
	{
		for (const auto &s : rec.xmit)
			if (s.rst)
				return true;
		return false;
	}
	// Signed because this is a gauge that also falls. Tests compare it with a value read
	// beforehand, since assigning sk->state directly bypasses the counting in tcp_set_state.
	long curr_estab() const { return (long)tcp_stat(TCP_MIB_CURRESTAB); }

	int saved_orphans = 0, saved_fin_timeout = 0;
	unsigned warns = 0;
};

struct close_case {
	int state;
	int next; // the state the close leaves before the orphan is disposed of
	bool fin;
	bool destroyed;
};

// Walks the close through ten states. Where a FIN is due it goes out and an orphan remains; where
// the connection is already closing, the state stays and no second FIN is queued; the rest end in
// TCP_CLOSE and are destroyed at once.
TEST_F(Close, TransitionOverEveryState)
{
	const close_case cases[] = {
		{TCP_ESTABLISHED, TCP_FIN_WAIT1, true, false}, {TCP_SYN_SENT, TCP_CLOSE, false, true},
		{TCP_SYN_RECV, TCP_FIN_WAIT1, true, false},    {TCP_FIN_WAIT1, TCP_FIN_WAIT1, false, false},
		{TCP_TIME_WAIT, TCP_CLOSE, false, true},       {TCP_CLOSE, TCP_CLOSE, false, true},
		{TCP_CLOSE_WAIT, TCP_LAST_ACK, true, false},   {TCP_LAST_ACK, TCP_LAST_ACK, false, false},
		{TCP_LISTEN, TCP_CLOSE, false, true},          {TCP_CLOSING, TCP_CLOSING, false, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.state);
		// The first round uses the socket from SetUp; later ones need a new one because drop_held
		// freed the last.
		if (!sk)
			TcpSock::SetUp();
		established(ISS, 1000, NETIF_F_SG);
		sk->state = (u8)c.state;
		// Cleared after the preparation, so that the counts below belong to this close alone.
		rec = record{};
		close_held();
		EXPECT_EQ(sk->state, c.next);
		EXPECT_EQ(tp->write_seq, ISS + (c.fin ? 1 : 0)) << "a FIN takes one sequence number";
		EXPECT_EQ(rec.destroyed, c.destroyed ? 1 : 0);
		EXPECT_TRUE(sock_flag(sk, SOCK_DEAD));
		EXPECT_EQ(sk->shutdown, SHUTDOWN_MASK);
		EXPECT_FALSE(sent_reset());
		EXPECT_EQ(rec.unhashed, c.next == TCP_CLOSE ? 1 : 0);
		// A surviving socket is counted as one orphan until finish_orphan ends it. The count must
		// return to 0 or the next case would start wrong.
		EXPECT_EQ(atomic_read(&tcp_orphan_count), c.destroyed ? 0 : 1);
		if (c.fin) {
			ASSERT_FALSE(skb_queue_empty(&sk->write_queue));
			EXPECT_TRUE(TCP_SKB_CB(tcp_write_queue_tail(sk))->flags & TCPCB_FLAG_FIN);
		}
		finish_orphan();
		EXPECT_EQ(atomic_read(&tcp_orphan_count), 0);
		drop_held();
	}
	// The last drop_held left no socket, so a new one is made for TearDown.
	TcpSock::SetUp();
}

// The FIN needs no segment of its own while unsent data is queued: the queue keeps one buffer,
// whose end is 5000 + 4 bytes + 1 for the FIN = 5005.
TEST_F(Close, FinRidesOnUnsentData)
{
	EXPECT_EQ(send_bytes("tail"), 4);
	close_held();
	EXPECT_EQ(sk->state, TCP_FIN_WAIT1);
	ASSERT_EQ(skb_queue_len(&sk->write_queue), 1u);
	struct skbuff *skb = tcp_write_queue_tail(sk);
	EXPECT_TRUE(TCP_SKB_CB(skb)->flags & TCPCB_FLAG_FIN);
	EXPECT_EQ(TCP_SKB_CB(skb)->end_seq, ISS + 5);
	finish_orphan();
	drop_held();
}

TEST_F(Close, UnreadDataIsAbortedWithAReset)
{
	unsigned long aborts = net_stat(NET_MIB_TCPABORTONCLOSE);
	long estab = curr_estab();
	// Fifty unread bytes, then a FIN at 150. The bytes are what turns the close into an abort; the
	// FIN alone would not, as the next test shows.
	receive(100, 50, false);
	receive(150, 0, true);
	close_held();
	EXPECT_EQ(sk->state, TCP_CLOSE);
	EXPECT_TRUE(sent_reset());
	EXPECT_EQ(tp->write_seq, ISS) << "no FIN";
	EXPECT_EQ(net_stat(NET_MIB_TCPABORTONCLOSE), aborts + 1);
	EXPECT_EQ(curr_estab(), estab - 1);
	EXPECT_EQ(rec.destroyed, 1);
	EXPECT_TRUE(skb_queue_empty(&sk->receive_queue));
	drop_held();
}

TEST_F(Close, ReceivedFinAloneIsNoUnreadData)
{
	sk->state = TCP_CLOSE_WAIT;
	// This buffer spans 100 to 101, but that one number is the FIN, so it must count as zero
	// unread bytes and leave the close orderly.
	receive(100, 0, true);
	close_held();
	EXPECT_EQ(sk->state, TCP_LAST_ACK);
	EXPECT_FALSE(sent_reset());
	EXPECT_EQ(tp->write_seq, ISS + 1);
	finish_orphan();
	drop_held();
}

TEST_F(Close, LingerZeroAbortsThroughDisconnect)
{
	unsigned long aborts = net_stat(NET_MIB_TCPABORTONDATA);
	sock_set_flag(sk, SOCK_LINGER);
	// The flag together with a time of zero asks for an abort. It takes the disconnect path, so
	// the socket also gets ECONNRESET and one error report.
	sk->lingertime = 0;
	close_held();
	EXPECT_EQ(sk->state, TCP_CLOSE);
	EXPECT_TRUE(sent_reset());
	EXPECT_EQ(sk->err, ECONNRESET);
	EXPECT_EQ(rec.error_reports, 1);
	EXPECT_EQ(net_stat(NET_MIB_TCPABORTONDATA), aborts + 1);
	EXPECT_EQ(rec.destroyed, 1);
	drop_held();
}

TEST_F(Close, FinWait2WithoutLifetimeResetsAtOnce)
{
	unsigned long aborts = net_stat(NET_MIB_TCPABORTONLINGER);
	sk->state = TCP_FIN_WAIT2;
	// A negative linger2 means no FIN-WAIT-2 lifetime at all, unlike 0, which falls back to the
	// system setting.
	tp->linger2 = -1;
	close_held();
	EXPECT_EQ(sk->state, TCP_CLOSE);
	EXPECT_TRUE(sent_reset());
	EXPECT_EQ(net_stat(NET_MIB_TCPABORTONLINGER), aborts + 1);
	EXPECT_EQ(rec.destroyed, 1);
	EXPECT_EQ(time_wait_record(sk->hash), nullptr) << "no TIME-WAIT record";
	EXPECT_EQ(tcp_death_row.tw_count, 0);
	drop_held();
}

struct fin_wait2_case {
	int fin_timeout;
	int linger2;
	u32 rto;
	int time_wait; // the TIME-WAIT time-out, -1 none
	int keepalive; // the keepalive delay, -1 none
};

// The lifetime is linger2, or the setting when that is 0, but at least 3.5 RTO. Up to 60000 a
// TIME-WAIT record takes over; beyond that the keepalive timer first runs for the excess. An RTO
// of 20000 gives 70000, so the timer gets 10000.
TEST_F(Close, FinWait2OrphanWaitsOutItsLifetime)
{
	const fin_wait2_case cases[] = {
		{60000, 0, 200, 60000, -1},   // the setting
		{60000, 30000, 200, 30000, -1}, // the socket's own lifetime
		{60000, 1000, 2000, 7000, -1}, // at least 3.5 RTO
		{90000, 0, 200, -1, 30000},   // longer than TIME-WAIT: the timer first
		{60000, 0, 20000, -1, 10000},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.fin_timeout + c.linger2 + (int)c.rto);
		if (!sk)
			TcpSock::SetUp();
		established(ISS, 1000, NETIF_F_SG);
		rec = record{};
		sk->state = TCP_FIN_WAIT2;
		sysctl_tcp_fin_timeout = c.fin_timeout;
		tp->linger2 = c.linger2;
		inet_csk(sk)->rto = c.rto;
		inet_sk(sk)->num = 4000;
		bind_port(sk, 4000);
		const u32 hash = sk->hash;
		// The expiry checks below are exact, so they rely on jiffies not advancing during the
		// close.
		unsigned long now = jiffies;
		close_held();
		EXPECT_FALSE(sent_reset());
		if (c.time_wait >= 0) {
			// A TIME-WAIT record in FIN-WAIT-2 replaces the socket, due
			// to die after the lifetime.
			struct tw_sock *tw = time_wait_record(hash);
			ASSERT_NE(tw, nullptr);
			EXPECT_EQ(tw->substate, TCP_FIN_WAIT2);
			EXPECT_EQ(tw->num, 4000);
			EXPECT_EQ(tw->ttd, now + (unsigned long)c.time_wait);
			EXPECT_EQ(tcp_death_row.tw_count, 1);
			EXPECT_EQ(rec.destroyed, 1);
			EXPECT_EQ(sk->state, TCP_CLOSE);
			// Removes the record by hand. The next case uses port 4000 again and expects tw_count
			// to be 1 after its own close.
			inet_twsk_deschedule(tw, &tcp_death_row);
			EXPECT_EQ(time_wait_record(hash), nullptr);
			EXPECT_EQ(tcp_death_row.tw_count, 0);
		} else {
			EXPECT_EQ(time_wait_record(hash), nullptr);
			EXPECT_EQ(sk->state, TCP_FIN_WAIT2);
			EXPECT_TRUE(timer_pending(&sk->timer));
			EXPECT_EQ(sk->timer.expiry, now + (unsigned long)c.keepalive);
			EXPECT_EQ(atomic_read(&tcp_orphan_count), 1);
			finish_orphan();
		}
		drop_held();
	}
	TcpSock::SetUp();
}

TEST_F(Close, TooManyOrphansAreReset)
{
	unsigned long aborts = net_stat(NET_MIB_TCPABORTONMEMORY);
	// With a limit of 0 the single orphan this close creates is already too many. TearDown
	// restores the limit.
	sysctl_tcp_max_orphans = 0;
	close_held();
	EXPECT_EQ(sk->state, TCP_CLOSE);
	EXPECT_TRUE(sent_reset());
	EXPECT_EQ(net_stat(NET_MIB_TCPABORTONMEMORY), aborts + 1);
	EXPECT_EQ(rec.destroyed, 1);
	EXPECT_EQ(atomic_read(&tcp_orphan_count), 0);
	drop_held();
}

TEST_F(Close, OrphanOverTheMemoryLimitIsReset)
{
	unsigned long aborts = net_stat(NET_MIB_TCPABORTONMEMORY);
	EXPECT_EQ(send_bytes(pattern(3000)), 3000);
	// Lifts the protocol-wide total past the hard limit, the third entry, by itself, whatever was
	// accounted before. The same amount is taken off straight after the close, because the counter
	// is shared with other tests.
	int extra = sysctl_tcp_mem[2] + 1;
	atomic_add(extra, &tcp_memory_allocated);
	close_held();
	atomic_sub(extra, &tcp_memory_allocated);
	EXPECT_EQ(sk->state, TCP_CLOSE);
	EXPECT_TRUE(sent_reset());
	EXPECT_EQ(net_stat(NET_MIB_TCPABORTONMEMORY), aborts + 1);
	drop_held();
}

struct shutdown_case {
	int state;
	int how;
	int next;
	bool fin;
};

// Only a send-side shutdown moves the state, and it queues a FIN just where the peer has not had
// one yet. A receive-side shutdown alone, a listener and a socket already in FIN-WAIT-1 stay as
// they are.
TEST_F(Close, ShutdownOfTheSendSide)
{
	const shutdown_case cases[] = {
		{TCP_ESTABLISHED, SEND_SHUTDOWN, TCP_FIN_WAIT1, true},
		{TCP_CLOSE_WAIT, SHUTDOWN_MASK, TCP_LAST_ACK, true},
		{TCP_SYN_RECV, SEND_SHUTDOWN, TCP_FIN_WAIT1, true},
		{TCP_SYN_SENT, SEND_SHUTDOWN, TCP_CLOSE, false},
		{TCP_ESTABLISHED, RCV_SHUTDOWN, TCP_ESTABLISHED, false},
		{TCP_LISTEN, SEND_SHUTDOWN, TCP_LISTEN, false},
		{TCP_FIN_WAIT1, SEND_SHUTDOWN, TCP_FIN_WAIT1, false},
	};
	for (const auto &c : cases) {
		// State and direction go into one number, since TCP_ESTABLISHED occurs twice in the table.
		SCOPED_TRACE(c.state * 10 + c.how);
		release();
		TcpSock::SetUp();
		established(ISS, 1000, NETIF_F_SG);
		sk->state = (u8)c.state;
		tcp_shutdown(sk, c.how);
		EXPECT_EQ(sk->state, c.next);
		EXPECT_EQ(tp->write_seq, ISS + (c.fin ? 1 : 0));
		EXPECT_EQ(skb_queue_len(&sk->write_queue), c.fin ? 1u : 0u);
		sk->state = TCP_CLOSE;
	}
}

// The gauge counts entering and leaving TCP_ESTABLISHED, not calls: setting the same state again
// adds nothing. Going from CLOSE-WAIT to CLOSE counts as a reset of an established connection and
// unhashes the socket.
TEST_F(Close, StateChangesKeepTheStatistics)
{
	long estab = curr_estab();
	unsigned long resets = tcp_stat(TCP_MIB_ESTABRESETS), fails = tcp_stat(TCP_MIB_ATTEMPTFAILS);
	sk->state = TCP_SYN_SENT;
	tcp_set_state(sk, TCP_ESTABLISHED);
	EXPECT_EQ(curr_estab(), estab + 1);
	tcp_set_state(sk, TCP_ESTABLISHED);
	EXPECT_EQ(curr_estab(), estab + 1) << "no change, no count";
	tcp_set_state(sk, TCP_CLOSE_WAIT);
	EXPECT_EQ(curr_estab(), estab);
	EXPECT_EQ(rec.unhashed, 0);
	tcp_set_state(sk, TCP_CLOSE);
	EXPECT_EQ(tcp_stat(TCP_MIB_ESTABRESETS), resets + 1);
	EXPECT_EQ(rec.unhashed, 1);

	// A failed attempt, on a live socket: it hears of the change.
	sk->state = TCP_SYN_SENT;
	// The socket is not marked dead, so its owner is told of the change and it is not destroyed.
	tcp_done(sk);
	EXPECT_EQ(tcp_stat(TCP_MIB_ATTEMPTFAILS), fails + 1);
	EXPECT_EQ(sk->state, TCP_CLOSE);
	EXPECT_EQ(sk->shutdown, SHUTDOWN_MASK);
	EXPECT_EQ(rec.state_changes, 1);
	EXPECT_EQ(rec.destroyed, 0);
	EXPECT_EQ(curr_estab(), estab);
}

TEST_F(Close, DisconnectResetsTheRecord)
{
	struct ipv4_sock *inet = inet_sk(sk);
	inet->saddr = inet->rcv_saddr = 0x0a000001;
	inet->dport = 0x1234;
	EXPECT_EQ(send_bytes(pattern(2500)), 2500);
	receive(100, 10, false);
	// Everything queued now counts as sent, so the reset expected below follows from the
	// established state and not from unsent data.
	tp->snd_nxt = tp->write_seq;
	tp->max_window = 40000;
	tp->srtt = 80;
	tp->snd_cwnd = 20;
	tp->packets_out = 3;
	tp->sacked_out = tp->lost_out = tp->retrans_out = tp->fack_count = 2;
	tp->undo_marker = 77;
	tp->undo_retrans = 1;
	tp->rx_opt.tstamp_ok = 1;
	tp->rx_opt.mss_clamp = 1460;
	inet_csk(sk)->ack.ack_pending = ICSK_ACK_SCHED;
	inet_csk(sk)->ack.ato = 40;
	inet_csk(sk)->backoff = 3;
	sock_set_flag(sk, SOCK_DONE);
	sk->shutdown = SHUTDOWN_MASK;
	u32 old_seq = tp->write_seq;

	EXPECT_EQ(tcp_disconnect(sk, 0), 0);
	EXPECT_EQ(sk->state, TCP_CLOSE);
	EXPECT_TRUE(sent_reset());
	EXPECT_EQ(sk->err, ECONNRESET);
	EXPECT_EQ(rec.error_reports, 1);
	EXPECT_TRUE(skb_queue_empty(&sk->write_queue));
	EXPECT_TRUE(skb_queue_empty(&sk->receive_queue));
	EXPECT_EQ(sk->wmem_queued, 0);
	EXPECT_LT(sk->forward_alloc, SK_MEM_QUANTUM) << "whole pages went back";
	EXPECT_TRUE(sock_flag(sk, SOCK_QUEUE_SHRUNK));
	EXPECT_EQ(sk->send_head, nullptr);
	EXPECT_EQ(tp->highest_sack, nullptr);
	// The next connection starts beyond the old window: 5000 + 2500 bytes sent = 7500, and 7500 +
	// 40000 + 2 = 47502.
	EXPECT_EQ(tp->write_seq, old_seq + 40000 + 2);
	EXPECT_EQ(inet->dport, 0);
	// The addresses are cleared because no SOCK_BINDADDR_LOCK is set here; the next test covers
	// the locked case.
	EXPECT_EQ(inet->saddr, 0u);
	EXPECT_EQ(inet->rcv_saddr, 0u);
	EXPECT_EQ(sk->shutdown, 0);
	EXPECT_FALSE(sock_flag(sk, SOCK_DONE));
	EXPECT_EQ(tp->srtt, 0u);
	EXPECT_EQ(tp->snd_cwnd, 2u);
	EXPECT_EQ(tp->snd_ssthresh, 0x7fffffffu);
	EXPECT_EQ(tp->packets_out, 0u);
	EXPECT_EQ(tp->sacked_out + tp->lost_out + tp->retrans_out + tp->fack_count + tp->undo_marker, 0u);
	EXPECT_EQ(tp->undo_retrans, 0);
	EXPECT_EQ(tp->rx_opt.tstamp_ok, 0);
	EXPECT_EQ(tp->rx_opt.mss_clamp, 0);
	EXPECT_EQ(inet_csk(sk)->ack.ack_pending, 0);
	EXPECT_EQ(inet_csk(sk)->ack.ato, 0u);
	EXPECT_EQ(inet_csk(sk)->backoff, 0);
	EXPECT_EQ(inet_csk(sk)->ca_state, TCP_CA_Open);
}

struct disconnect_case {
	int state;
	bool unsent; // snd_nxt behind write_seq
	bool reset;
	int err;
};

// In LAST-ACK and CLOSING the reset depends on unsent data, in CLOSE-WAIT and FIN-WAIT-2 it does
// not. SYN-SENT reports ECONNRESET without sending anything, as the peer has no connection yet.
TEST_F(Close, DisconnectResetsOnlyWhereThePeerMustHear)
{
	const disconnect_case cases[] = {
		{TCP_CLOSE_WAIT, false, true, ECONNRESET}, {TCP_FIN_WAIT2, false, true, ECONNRESET},
		{TCP_SYN_SENT, false, false, ECONNRESET},  {TCP_LAST_ACK, false, false, 0},
		{TCP_LAST_ACK, true, true, ECONNRESET},    {TCP_CLOSING, true, true, ECONNRESET},
		{TCP_CLOSE, false, false, 0},              {TCP_TIME_WAIT, true, false, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.state * 10 + c.unsent);
		release();
		TcpSock::SetUp();
		established(ISS, 1000, NETIF_F_SG);
		sk->state = (u8)c.state;
		// Puts snd_nxt at 4990, ten behind write_seq at 5000.
		if (c.unsent)
			tp->snd_nxt = ISS - 10;
		sk->userlocks = SOCK_BINDADDR_LOCK;
		inet_sk(sk)->saddr = 0x0a000001;
		EXPECT_EQ(tcp_disconnect(sk, 0), 0);
		EXPECT_EQ(sent_reset(), c.reset);
		EXPECT_EQ(sk->err, c.err);
		EXPECT_EQ(inet_sk(sk)->saddr, 0x0a000001u) << "a locked address stays";
		EXPECT_EQ(sk->state, TCP_CLOSE);
	}
}

TEST_F(Close, DisconnectNeverLeavesSequenceZero)
{
	tp->max_window = 100;
	// Chosen so that the usual step wraps to zero: -102 + 100 + 2 = 0 in 32 bits. Zero must not be
	// left behind, so 1 is expected.
	tp->write_seq = (u32)-102;
	sk->state = TCP_CLOSE;
	EXPECT_EQ(tcp_disconnect(sk, 0), 0);
	EXPECT_EQ(tp->write_seq, 1u);
}

} // namespace
} // namespace tcpsend
