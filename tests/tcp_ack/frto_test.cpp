// F-RTO after a retransmission time-out: when it may be used, telling a
// spurious time-out from a real loss, and what each response leaves.
#include "fixture.h"

namespace tcpack {
namespace {

class Frto : public TcpAckTest {
protected:
	void TearDown() override
	{
		sysctl_tcp_frto = 2;
		sysctl_tcp_frto_response = 0;
		TcpAckTest::TearDown();
	}
	// The time-out handler's part: F-RTO instead of the loss state, and the
	// head retransmitted. Two more segments wait to be sent: F-RTO needs
	// new data to tell.
	void time_out()
	{
		queue_packet(1, false);
		queue_packet(1, false);
		jiffies = T0 + 300;
		ASSERT_TRUE(tcp_frto_usable(sk));
		tcp_frto_begin(sk);
		retransmit(0);
		expect_consistent();
	}
	// The output sends what the window allows of the waiting segments.
	void push()
	{
		take_sent();
		tcp_push_pending(sk, tcp_current_send_mss(sk), TCP_NAGLE_PUSH);
		EXPECT_EQ(take_sent(), (std::vector<int>{10, 11}));
		expect_consistent();
	}
};

TEST_F(Frto, Usable)
{
	build(4, RENO);
	EXPECT_TRUE(tcp_frto_usable(sk)); // nothing retransmitted yet
	retransmit(1);
	EXPECT_FALSE(tcp_frto_usable(sk)); // plain F-RTO cannot tell which arrived
	tp->rx_opt.sack_ok = TCP_SACK_SEEN;
	EXPECT_TRUE(tcp_frto_usable(sk)); // SACK tells
	inet_csk(sk)->mtup.mtup_probe_size = 1200;
	EXPECT_FALSE(tcp_frto_usable(sk));
	inet_csk(sk)->mtup.mtup_probe_size = 0;
	sysctl_tcp_frto = 0;
	EXPECT_FALSE(tcp_frto_usable(sk));
	sysctl_tcp_frto = 1;
	EXPECT_FALSE(tcp_frto_usable(sk));
	retransmit(0);
	EXPECT_FALSE(tcp_frto_usable(sk)); // two retransmissions in flight
}

TEST_F(Frto, BeginKeepsWindowUntilProven)
{
	build(10, SACK);
	time_out();
	EXPECT_EQ(tp->frto_stage, 1);
	EXPECT_EQ(inet_csk(sk)->ca_state, TCP_CA_Disorder);
	EXPECT_EQ(tp->snd_ssthresh, 5u);
	EXPECT_EQ(tp->prior_ssthresh, 0x7fffffffu);
	EXPECT_EQ(tp->frto_high_mark, tp->snd_nxt);
	EXPECT_EQ(tp->undo_marker, ISS);
	EXPECT_EQ(tp->snd_cwnd, 10u);
	ASSERT_FALSE(ca_heard.events.empty());
	EXPECT_EQ(ca_heard.events.back(), CA_EVENT_FRTO);
}

// Two ACKs of new data after the time-out: the originals were only
// delayed. With response 0 the connection goes on in CWR, the window
// stepping down to the threshold chosen at the time-out.
TEST_F(Frto, SpuriousTimeoutRateHalving)
{
	build(10, SACK);
	time_out();
	unsigned long spurious = mib(NET_MIB_TCPSPURIOUSRTOS);
	jiffies = T0 + 350;
	ack(ISS + MSS);
	EXPECT_EQ(tp->frto_stage, 2);
	EXPECT_EQ(tp->snd_cwnd, tcp_packets_in_flight(tp) + 2);
	push();
	ack(ISS + 2 * MSS);
	EXPECT_EQ(tp->frto_stage, 0);
	EXPECT_EQ(mib(NET_MIB_TCPSPURIOUSRTOS), spurious + 1);
	EXPECT_EQ(inet_csk(sk)->ca_state, TCP_CA_CWR);
	EXPECT_EQ(tp->undo_marker, 0u);
	EXPECT_EQ(tp->snd_ssthresh, 5u);
	EXPECT_EQ(tp->lost_out, 0u);
	u32 cwnd = tp->snd_cwnd;
	for (int i = 3; i <= 12; i++) {
		ack(ISS + (u32)i * MSS);
		EXPECT_LE(tp->snd_cwnd, cwnd);
		cwnd = tp->snd_cwnd;
	}
	// CWR holds until an ACK above high_seq shows the peer saw CWR.
	EXPECT_EQ(inet_csk(sk)->ca_state, TCP_CA_CWR);
	send_more(1);
	ack(ISS + 13 * MSS);
	EXPECT_EQ(inet_csk(sk)->ca_state, TCP_CA_Open);
	EXPECT_LE(tp->snd_cwnd, 5u);
}

// Response 2 undoes the threshold and the window as if nothing happened.
TEST_F(Frto, SpuriousTimeoutUndoResponse)
{
	sysctl_tcp_frto_response = 2;
	build(10, SACK);
	time_out();
	jiffies = T0 + 350;
	ack(ISS + MSS);
	push();
	ack(ISS + 2 * MSS);
	EXPECT_EQ(tp->frto_stage, 0);
	EXPECT_EQ(tp->snd_ssthresh, 0x7fffffffu);
	EXPECT_EQ(inet_csk(sk)->ca_state, TCP_CA_Open);
}

// A duplicate ACK right after the time-out: plain F-RTO takes it as a
// real loss and falls back to the loss state with everything lost.
TEST_F(Frto, DuplicateAckProvesLoss)
{
	build(10, RENO);
	time_out();
	unsigned long spurious = mib(NET_MIB_TCPSPURIOUSRTOS);
	jiffies = T0 + 350;
	ack(ISS);
	EXPECT_EQ(tp->frto_stage, 0);
	EXPECT_EQ(inet_csk(sk)->ca_state, TCP_CA_Loss);
	EXPECT_EQ(tp->lost_out, 10u);
	EXPECT_EQ(tp->retrans_out, 1u); // the time-out's retransmission is still out
	EXPECT_EQ(tp->snd_cwnd, 1u);
	EXPECT_EQ(tp->high_seq, tp->snd_nxt);
	EXPECT_EQ(mib(NET_MIB_TCPSPURIOUSRTOS), spurious);
	// The window of one allows nothing beyond the retransmission out.
	EXPECT_EQ(take_sent(), std::vector<int>{0});
}

// SACK-enhanced: in stage 2 a SACK of data sent after the time-out shows
// the originals were lost.
TEST_F(Frto, SackOfNewDataProvesLoss)
{
	build(10, SACK);
	time_out();
	jiffies = T0 + 350;
	ack(ISS + MSS);
	ASSERT_EQ(tp->frto_stage, 2);
	push();
	ack(ISS + MSS, {blk(10, 11)});
	EXPECT_EQ(tp->frto_stage, 0);
	EXPECT_EQ(inet_csk(sk)->ca_state, TCP_CA_Loss);
	EXPECT_EQ(tp->lost_out, 10u);
	EXPECT_EQ(tp->sacked_out, 1u);
}

// A time-out while F-RTO runs takes the loss state outright.
TEST_F(Frto, EnterLossDuringFrto)
{
	build(10, SACK);
	time_out();
	jiffies = T0 + 900;
	tcp_enter_loss_state(sk, 0);
	expect_consistent();
	EXPECT_EQ(tp->frto_stage, 0);
	EXPECT_EQ(inet_csk(sk)->ca_state, TCP_CA_Loss);
	EXPECT_EQ(tp->snd_cwnd, 1u);
	EXPECT_EQ(tp->undo_marker, 0u); // the head was retransmitted
}

} // namespace
} // namespace tcpack
