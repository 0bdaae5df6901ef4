// Header and option bytes of the segments handed to the transmit
// operation: SYN, SYN-ACK, data, pure ACKs, resets and probes; urgent
// pointers and ECN marks.
#include "fixture.h"
#include <cstdlib>
#include <orvane/gfp.h>
#include <orvane/jiffies.h>
#include <orvane/abi/rtnetlink.h>
#include <orvane/netdevice.h>

namespace tcpout {
namespace {

using bytes = std::vector<u8>;

// Network byte order, most significant byte first: 1000 becomes 00 00 03 e8.
bytes be32(u32 v) { return {(u8)(v >> 24), (u8)(v >> 16), (u8)(v >> 8), (u8)v}; }
bytes cat(std::initializer_list<bytes> parts)
{
	bytes out;
	for (const bytes &p : parts)
		out.insert(out.end(), p.begin(), p.end());
	return out;
}
// The fixed header: ports 1000 -> 2000, then the given fields, checksum 0.
bytes header(u32 seq, u32 ack, u8 doff_words, u8 flags, u16 window, u16 urg = 0)
{
	// 0x03e8 is port 1000 and 0x07d0 port 2000. The header length sits in the upper four bits of
	// its byte and counts 32-bit words, so 8 words give 0x80, a 32-byte header.
	return cat({{0x03, 0xe8, 0x07, 0xd0}, be32(seq), be32(ack),
		    {(u8)(doff_words << 4), flags, (u8)(window >> 8), (u8)window, 0, 0, (u8)(urg >> 8), (u8)urg}});
}

using Segments = TcpOut;

// The first flight of an active open, compared byte by byte. The header is 10 words: 20 fixed
// bytes, 4 of MSS, 12 of SACK-permitted with timestamp, and 4 of NOP with window scale. The scale
// is 2 because 174760 halved once is 87380, still above 65535, and halved twice is 43690, which
// fits.
TEST_F(Segments, ActiveSynCarriesMssSackTimestampAndScale)
{
	sysctl_tcp_ecn = 2;
	tp->write_seq = 0x01000000;
	// A clamp of zero leaves the choice to the initial window selection, which writes back 65535
	// << 2.
	tp->window_clamp = 0;
	ASSERT_EQ(tcp_connect(sk), 0);
	ASSERT_EQ(sent().size(), 1u);
	const segment &s = sent()[0];
	// 65535 bytes of space in 1460-byte segments, scale 2 for a 174760-byte
	// buffer, then four segments' worth for the first window.
	bytes want = cat({header(0x01000000, 0, 10, 0x02, 4 * 1460), {0x02, 0x04, 0x05, 0xb4},
			  {0x04, 0x02, 0x08, 0x0a}, be32(jiffies), be32(0), {0x01, 0x03, 0x03, 0x02}});
	EXPECT_EQ(s.bytes, want);
	EXPECT_EQ(tp->rx_opt.rcv_wscale, 2);
	EXPECT_EQ(tp->window_clamp, 65535u << 2);
	// Counts the 20 fixed bytes and the 12 of the timestamp option that later segments carry, not
	// the 40 bytes of the SYN itself.
	EXPECT_EQ(tp->header_len, 32);
	// The SYN occupies one sequence number, so both the next to send and the next to write move
	// one past 0x01000000.
	EXPECT_EQ(tp->snd_nxt, 0x01000001u);
	EXPECT_EQ(tp->write_seq, 0x01000001u);
	EXPECT_EQ(tp->packets_out, 1u);
	EXPECT_EQ(tp->retrans_stamp, jiffies);
	EXPECT_EQ(tp->ecn_flags, 0) << "the default only answers ECN";
	EXPECT_EQ(queue_len(), 1);
	EXPECT_EQ(tcp_send_head(sk), nullptr) << "the SYN is sent, not waiting";
	EXPECT_EQ(icsk->pending_timer, ICSK_TIME_RETRANS);
	EXPECT_EQ(icsk->xmit_timeout, jiffies + TCP_TIMEOUT_INIT);
	EXPECT_TRUE(ca_events().empty()) << "the SYN is in flight as it leaves";
}

// Each row switches options off and expects the rest to close up. Without timestamps,
// SACK-permitted is padded to a full word by two NOPs; with scaling alone, one NOP precedes the
// three-byte option. The ECN row sends 0xc2, which is SYN (0x02) with ECE (0x40) and CWR (0x80).
TEST_F(Segments, SynOptionsFollowTheSettings)
{
	struct {
		int ts, ws, sack, ecn;
		bytes options;
		u8 flags;
	} cases[] = {
		{0, 0, 1, 2, {0x02, 0x04, 0x05, 0xb4, 0x01, 0x01, 0x04, 0x02}, 0x02},
		{0, 1, 0, 1, {0x02, 0x04, 0x05, 0xb4, 0x01, 0x03, 0x03, 0x02}, 0xc2},
		{0, 0, 0, 0, {0x02, 0x04, 0x05, 0xb4}, 0x02},
	};
	for (auto &c : cases) {
		sysctl_tcp_timestamps = c.ts;
		sysctl_tcp_window_scaling = c.ws;
		sysctl_tcp_sack = c.sack;
		sysctl_tcp_ecn = c.ecn;
		sent().clear();
		struct skbuff *skb;
		// Every connect leaves its SYN on the write queue for retransmission, so the last round's
		// packet is taken off before the next connect.
		while ((skb = __skb_dequeue(&sk->write_queue)))
			kfree_skb(skb);
		// The previous connect stored its own clamp and scale here; zeroing both lets each row
		// start from the same state.
		tp->window_clamp = 0;
		tp->rx_opt.rcv_wscale = 0;
		ASSERT_EQ(tcp_connect(sk), 0);
		ASSERT_EQ(sent().size(), 1u);
		EXPECT_EQ(sent()[0].options(), c.options) << c.ts << c.ws << c.sack;
		EXPECT_EQ(sent()[0].flags(), c.flags);
		EXPECT_EQ(tp->ecn_flags, c.ecn == 1 ? TCP_ECN_OK : 0);
		EXPECT_LE(sent()[0].window(), 65535);
	}
}

// The MSS offered is the smaller of the user's limit and the route's. 1200 is 0x04b0 in the
// option, and the same limit also bounds what is accepted from the peer through mss_clamp.
TEST_F(Segments, SynAdvertisesTheSmallerRouteMss)
{
	sysctl_tcp_timestamps = 0;
	sysctl_tcp_sack = 0;
	sysctl_tcp_window_scaling = 0;
	tp->rx_opt.user_mss = 1200;
	ASSERT_EQ(tcp_connect(sk), 0);
	EXPECT_EQ(tp->adv_mss, 1200);
	EXPECT_EQ(tp->rx_opt.mss_clamp, 1200);
	EXPECT_EQ(sent()[0].options(), (bytes{0x02, 0x04, 0x04, 0xb0}));
	// A route lowered later: a retransmitted SYN tells the new value.
	dst->metrics[RTAX_ADVMSS - 1] = 1000;
	// The options are built when the segment leaves, not when it is queued, so the same queued SYN
	// now carries 1000 (0x03e8). The third argument is 1 for a packet that stays on the write
	// queue and 0, as in UrgentPointer, for one handed over for good.
	ASSERT_EQ(tcp_transmit_segment(sk, tcp_write_queue_head(sk), 1, GFP_ATOMIC), 0);
	EXPECT_EQ(sent()[1].options(), (bytes{0x02, 0x04, 0x03, 0xe8}));
	EXPECT_EQ(tp->adv_mss, 1000);
}

// A connect that gets no packet must leave nothing behind: no queued SYN, no segment counted in
// flight.
TEST_F(Segments, ConnectWithoutMemoryFails)
{
	// Zero makes the next slab allocation fail; -1 turns the failures off again, and must be set
	// before anything else needs memory.
	fake_slab_fail_after = 0;
	int err = tcp_connect(sk);
	fake_slab_fail_after = -1;
	EXPECT_EQ(err, -ENOBUFS);
	EXPECT_EQ(queue_len(), 0);
	EXPECT_TRUE(sent().empty());
	EXPECT_EQ(tp->packets_out, 0u);
}

// The SYN-ACK is built from the request while the socket is only a listener, so its ports are the
// request's 80 (0x0050) and 3333 (0x0d05) and not the 1000 and 2000 of the other segments. It
// acknowledges peer_iss + 1, because the peer's SYN takes one sequence number. Flags 0x52 are SYN,
// ACK and ECE.
TEST_F(Segments, SynAckFromTheRequest)
{
	auto *treq = static_cast<tcp_request_sock *>(calloc(1, sizeof(tcp_request_sock)));
	struct request_sock *req = &treq->req.req;
	struct inet_request_sock *ireq = inet_rsk(req);
	ireq->loc_port = cpu_to_be16(80);
	ireq->rmt_port = cpu_to_be16(3333);
	// All four features agreed, so the first SYN-ACK carries each option and the ECE flag; two of
	// them are withdrawn for the second one below.
	ireq->ts_agreed = ireq->sack_agreed = ireq->wscale_agreed = ireq->ecn_agreed = 1;
	req->ts_recent = 0x01020304;
	treq->own_iss = 0x10000000;
	treq->peer_iss = 0x20000000;
	tp->window_clamp = 0;
	sk->state = TCP_LISTEN;
	unsigned long outsegs = tcp_stat(TCP_MIB_OUTSEGS);

	struct skbuff *skb = tcp_make_synack(sk, dst, req);
	ASSERT_NE(skb, nullptr);
	// 65535 bytes in segments of 1460 less the timestamps, four of them
	// for the first window.
	bytes want = cat({{0x00, 0x50, 0x0d, 0x05}, be32(0x10000000), be32(0x20000001),
			  {0xa0, 0x52, (u8)((4 * 1448) >> 8), (u8)(4 * 1448), 0, 0, 0, 0}, {0x02, 0x04, 0x05, 0xb4},
			  {0x04, 0x02, 0x08, 0x0a}, be32(jiffies), be32(0x01020304), {0x01, 0x03, 0x03, 0x02}});
	EXPECT_EQ(bytes(skb->data, skb->data + skb->len), want);
	EXPECT_EQ(req->rcv_wnd, 4u * 1448);
	EXPECT_EQ(ireq->own_wscale, 2);
	EXPECT_EQ(TCP_SKB_CB(skb)->seq, 0x10000000u);
	EXPECT_EQ(TCP_SKB_CB(skb)->end_seq, 0x10000001u);
	EXPECT_EQ(TCP_SKB_CB(skb)->flags, TCPCB_FLAG_SYN | TCPCB_FLAG_ACK);
	EXPECT_EQ(skb->dst, dst);
	// Building the packet already counts it as an outgoing segment, although the test does not
	// transmit it.
	EXPECT_EQ(tcp_stat(TCP_MIB_OUTSEGS), outsegs + 1);
	kfree_skb(skb);

	// A retransmission keeps the first window; a huge one shows as 65535.
	req->rcv_wnd = 1 << 20;
	// Without ECN the flags fall from 0x52 to 0x12, and without the timestamp two NOPs take over
	// the padding in front of SACK-permitted.
	ireq->ts_agreed = ireq->ecn_agreed = 0;
	skb = tcp_make_synack(sk, dst, req);
	ASSERT_NE(skb, nullptr);
	segment s{bytes(skb->data, skb->data + skb->len)};
	EXPECT_EQ(s.window(), 65535);
	EXPECT_EQ(s.flags(), 0x12);
	EXPECT_EQ(s.options(), (bytes{0x02, 0x04, 0x05, 0xb4, 0x01, 0x01, 0x04, 0x02, 0x01, 0x03, 0x03, 0x02}));
	kfree_skb(skb);
	// Each SYN-ACK held the route through skb->dst. The count is back at 1 once both packets are
	// freed, so neither reference leaked.
	EXPECT_EQ(atomic_read(&dst->__refcnt), 1);
	free(treq);
}

// One data segment with the 12-byte timestamp option: 8 header words, flags PSH and ACK (0x18).
// The window of 64240 is 44 segments of 1460, the most whole ones that fit in 65535 bytes.
TEST_F(Segments, DataSegmentWithTimestamp)
{
	tp->rx_opt.tstamp_ok = 1;
	tp->rx_opt.ts_recent = 0x11223344;
	tp->header_len = 32;
	tp->rcv_nxt = tp->rcv_wnd_base = 0xaabbccdd;
	queue_data(100, TCPCB_FLAG_ACK | TCPCB_FLAG_PSH);
	// With Nagle off, a 100-byte packet goes out at once though it is far below the MSS.
	tcp_push_pending(sk, tcp_current_send_mss(sk), TCP_NAGLE_OFF);
	ASSERT_EQ(sent().size(), 1u);
	bytes payload(100);
	for (int i = 0; i < 100; i++)
		payload[i] = (u8)(1000 + i);
	bytes want = cat({header(1000, 0xaabbccdd, 8, 0x18, 64240), {0x01, 0x01, 0x08, 0x0a}, be32(jiffies),
			  be32(0x11223344), payload});
	EXPECT_EQ(sent()[0].bytes, want);
	EXPECT_EQ(tp->snd_nxt, 1100u);
	EXPECT_EQ(tp->packets_out, 1u);
	EXPECT_EQ(tcp_send_head(sk), nullptr);
	EXPECT_EQ(queue_len(), 1) << "the queued packet stays for retransmission";
	EXPECT_EQ(tp->data_send_time, jiffies);
	EXPECT_EQ(icsk->pending_timer, ICSK_TIME_RETRANS);
	EXPECT_EQ(tp->rcv_wnd_base, 0xaabbccddu);
}

// A D-SACK block comes ahead of the ordinary ones. Two blocks make the option 2 + 2 * 8 = 18 bytes
// (0x12), and two NOPs align it, so the header is 20 + 12 + 4 + 16 = 52 bytes, or 13 words.
TEST_F(Segments, PureAckCarriesDsackFirstThenSackBlocks)
{
	tp->rx_opt.tstamp_ok = 1;
	tp->rx_opt.ts_recent = 7;
	tp->header_len = 32;
	tp->rx_opt.sack_ok = TCP_SACK_SEEN;
	tp->rx_opt.num_sacks = 1;
	tp->sack_blocks[0] = {7000, 8000};
	tp->rx_opt.dsack = 1;
	tp->dsack_block = {3000, 3500};
	tp->snd_nxt = tp->snd_una = 1000;
	icsk->ack.ack_pending = ICSK_ACK_SCHED | ICSK_ACK_TIMER;
	icsk->ack.ack_quick = 2;
	tcp_send_pure_ack(sk);
	ASSERT_EQ(sent().size(), 1u);
	bytes want = cat({header(1000, 5000, 13, 0x10, 64240), {0x01, 0x01, 0x08, 0x0a}, be32(jiffies), be32(7),
			  {0x01, 0x01, 0x05, 0x12}, be32(3000), be32(3500), be32(7000), be32(8000)});
	EXPECT_EQ(sent()[0].bytes, want);
	EXPECT_EQ(tp->rx_opt.dsack, 0) << "a D-SACK is reported once";
	// Sending the ACK settles what was owed: the pending bits are cleared and one of the two quick
	// ACKs is used up.
	EXPECT_EQ(icsk->ack.ack_pending, 0);
	EXPECT_EQ(icsk->ack.ack_quick, 1);

	// Four blocks after the timestamp leave room for three.
	tp->rx_opt.num_sacks = 4;
	// TCP options have at most 40 bytes. The timestamp takes 12 and the padded SACK header 4,
	// which leaves 24, or three blocks of 8; the option length is then 2 + 24 = 26 (0x1a).
	for (u32 i = 0; i < 4; i++)
		tp->sack_blocks[i] = {10000 + 1000 * i, 10500 + 1000 * i};
	tcp_send_pure_ack(sk);
	ASSERT_EQ(sent().size(), 2u);
	EXPECT_EQ(sent()[1].doff_bytes(), 20 + 12 + 4 + 24);
	EXPECT_EQ(sent()[1].be(20 + 12), 0x0101051au);
	EXPECT_EQ(sent()[1].be(20 + 16), 10000u);
	// The same 4 + 24 bytes come off the 1000-byte MSS, since data segments have to carry the
	// blocks too.
	EXPECT_EQ(tcp_current_send_mss(sk), 1000u - 28) << "the SACK blocks shrink the MSS";
}

// The peer's window ends at 1000 + 500 = 1500, while snd_nxt is 3000. An ACK sent at 3000 would
// lie outside the window and could be dropped by the peer, so the edge is used.
TEST_F(Segments, PureAckSequenceStaysInsideAShrunkWindow)
{
	tp->snd_una = 1000;
	tp->snd_nxt = 3000;
	tp->snd_wnd = 500;
	tcp_send_pure_ack(sk);
	ASSERT_EQ(sent().size(), 1u);
	EXPECT_EQ(sent()[0].seq(), 1500u);
	sk->state = TCP_CLOSE;
	tcp_send_pure_ack(sk);
	EXPECT_EQ(sent().size(), 1u) << "nothing is sent on a closed socket";
}

// An ACK that cannot be allocated is still owed. It is marked as scheduled and the delayed-ACK
// timer is armed for TCP_DELACK_MAX, with ato brought back from 300 to its minimum, so that the
// timer tries again.
TEST_F(Segments, PureAckWithoutMemoryFallsBackToTheTimer)
{
	icsk->ack.ato = 300;
	fake_slab_fail_after = 0;
	tcp_send_pure_ack(sk);
	fake_slab_fail_after = -1;
	EXPECT_TRUE(sent().empty());
	EXPECT_EQ(icsk->ack.ack_pending, ICSK_ACK_SCHED | ICSK_ACK_TIMER);
	EXPECT_EQ(icsk->ack.ato, (u32)TCP_ATO_MIN);
	EXPECT_EQ(icsk->ack.ack_timeout, jiffies + TCP_DELACK_MAX);
	EXPECT_EQ(timer_active_state(&icsk->delack_timer), 1);
}

// The reset is a bare header with RST and ACK (0x14) at snd_nxt. The two failures differ: a
// refused transmit counts both as a reset and as a failed abort, while a failed allocation never
// reaches the transmit operation, so sent() stays at two.
TEST_F(Segments, AbortResetAndItsFailures)
{
	tp->snd_nxt = 4000;
	tp->snd_una = 3000;
	unsigned long rsts = tcp_stat(TCP_MIB_OUTRSTS), failed = net_stat(NET_MIB_TCPABORTFAILED);
	tcp_send_abort_reset(sk, GFP_ATOMIC);
	ASSERT_EQ(sent().size(), 1u);
	EXPECT_EQ(sent()[0].bytes, header(4000, 5000, 5, 0x14, 64240));
	EXPECT_EQ(tcp_stat(TCP_MIB_OUTRSTS), rsts + 1);
	EXPECT_EQ(net_stat(NET_MIB_TCPABORTFAILED), failed);

	xmit_result() = -ENOBUFS;
	tcp_send_abort_reset(sk, GFP_ATOMIC);
	EXPECT_EQ(net_stat(NET_MIB_TCPABORTFAILED), failed + 1);
	EXPECT_EQ(tcp_stat(TCP_MIB_OUTRSTS), rsts + 2);

	fake_slab_fail_after = 0;
	tcp_send_abort_reset(sk, GFP_ATOMIC);
	fake_slab_fail_after = -1;
	EXPECT_EQ(net_stat(NET_MIB_TCPABORTFAILED), failed + 2);
	EXPECT_EQ(sent().size(), 2u);
}

// A plain probe repeats the byte before snd_una, 6999. The peer has already acknowledged it, so it
// must answer with an ACK. The urgent form uses snd_una itself, 7000. Neither carries data, and a
// failed allocation returns -1.
TEST_F(Segments, ProbeSegmentUsesAnOldSequence)
{
	tp->snd_una = 7000;
	tp->snd_nxt = 7000;
	EXPECT_EQ(tcp_send_probe_segment(sk, 0), 0);
	EXPECT_EQ(tcp_send_probe_segment(sk, 1), 0);
	ASSERT_EQ(sent().size(), 2u);
	EXPECT_EQ(sent()[0].seq(), 6999u);
	EXPECT_EQ(sent()[1].seq(), 7000u);
	EXPECT_EQ(sent()[0].flags(), 0x10);
	EXPECT_EQ(sent()[0].payload(), 0u);
	fake_slab_fail_after = 0;
	EXPECT_EQ(tcp_send_probe_segment(sk, 0), -1);
	fake_slab_fail_after = -1;
}

// The pointer is the distance from the segment's sequence, 1000, to snd_up. In the third row 71000
// is out of reach, but snd_nxt at 1100 lies within 65535 of the segment, so the field is filled to
// its maximum. In the fourth row snd_nxt is 71000 too, and the segment leaves without the flag.
TEST_F(Segments, UrgentPointer)
{
	struct {
		u32 up_ahead, nxt_ahead;
		u16 ptr;
		bool urg;
	} cases[] = {
		{10, 100, 10, true},
		{65535, 100, 65535, true},
		{70000, 100, 65535, true},     // too far: the most the field holds
		{70000, 70000, 0, false},      // and snd_nxt too far as well
		{0, 100, 0, false},            // not in urgent mode
	};
	for (auto &c : cases) {
		sent().clear();
		tp->snd_una = 1000;
		tp->snd_nxt = 1000 + c.nxt_ahead;
		tp->snd_up = 1000 + c.up_ahead;
		// Each row needs a fresh packet, because transmitting with 0 gives it away. The reserved
		// head room is where the headers get pushed.
		struct skbuff *skb = alloc_skb(MAX_TCP_HEADER, GFP_KERNEL);
		skb_reserve(skb, MAX_TCP_HEADER);
		tcp_init_control_segment(skb, 1000, TCPCB_FLAG_ACK);
		ASSERT_EQ(tcp_transmit_segment(sk, skb, 0, GFP_ATOMIC), 0);
		ASSERT_EQ(sent().size(), 1u);
		EXPECT_EQ(sent()[0].urg_ptr(), c.ptr) << c.up_ahead << " " << c.nxt_ahead;
		EXPECT_EQ((sent()[0].flags() & 0x20) != 0, c.urg) << c.up_ahead << " " << c.nxt_ahead;
	}
}

// The flags are ACK (0x10), CWR (0x80) and ECE (0x40). Sending new data uses up the queued CWR,
// whereas the demand for ECE stays set.
TEST_F(Segments, EcnMarksNewDataOnlyAndEchoesCongestion)
{
	tp->ecn_flags = TCP_ECN_OK | TCP_ECN_QUEUE_CWR | TCP_ECN_DEMAND_CWR;
	struct skbuff *skb = queue_data(100);
	tcp_push_pending(sk, 1000, TCP_NAGLE_OFF);
	ASSERT_EQ(sent().size(), 1u);
	EXPECT_EQ(sent()[0].flags(), 0x10 | 0x80 | 0x40) << "CWR once, ECE while demanded";
	// The low two bits of the TOS byte are the ECN field; 2 marks the packet as ECN-capable.
	EXPECT_EQ(inet_sk(sk)->tos & 3, 2);
	EXPECT_EQ(tp->ecn_flags, TCP_ECN_OK | TCP_ECN_DEMAND_CWR);
	// The retransmission is not ECN-capable.
	ASSERT_EQ(tcp_transmit_segment(sk, skb, 1, GFP_ATOMIC), 0);
	EXPECT_EQ(inet_sk(sk)->tos & 3, 0);
	EXPECT_EQ(sent()[1].flags(), 0x10 | 0x40);
}

// NET_XMIT_CN means the packet was accepted but the local queue is congested. The segment counts
// as sent, yet the connection enters CWR as if the network had signalled congestion.
TEST_F(Segments, LocalCongestionIsSuccessButShrinksTheWindow)
{
	queue_data(100);
	xmit_result() = NET_XMIT_CN;
	tcp_push_pending(sk, 1000, TCP_NAGLE_OFF);
	EXPECT_EQ(icsk->ca_state, TCP_CA_CWR);
	EXPECT_EQ(tp->snd_ssthresh, 5u);
	EXPECT_EQ(tp->snd_cwnd, 1u) << "nothing was in flight before it";
	// The window is reduced before snd_nxt moves on, so high_seq holds the old 1000 rather than
	// 1100.
	EXPECT_EQ(tp->high_seq, 1000u);
	EXPECT_EQ(tp->snd_nxt, 1100u) << "the segment counts as sent";
	EXPECT_EQ(tp->packets_out, 1u);

	// Open again with room: a drop reduces the window too, and is a failure.
	icsk->ca_state = TCP_CA_Open;
	tp->snd_cwnd = 10;
	tp->snd_ssthresh = 0x7fffffff;
	queue_data(100);
	xmit_result() = NET_XMIT_DROP;
	tcp_push_pending(sk, 1000, TCP_NAGLE_OFF);
	ASSERT_EQ(sent().size(), 2u);
	EXPECT_EQ(icsk->ca_state, TCP_CA_CWR);
	// One segment is still unacknowledged from the first push; the window becomes that one plus
	// one.
	EXPECT_EQ(tp->snd_cwnd, 2u);
	EXPECT_EQ(tp->high_seq, 1100u);
	EXPECT_EQ(tp->snd_nxt, 1100u) << "a drop is a failure";
	EXPECT_EQ(tp->packets_out, 1u);
	// The dropped segment stays at the send head, so a later push can try it again.
	EXPECT_NE(tcp_send_head(sk), nullptr);
}

// One send after a pause has to restart the congestion window, use up the last quick ACK and judge
// whether the connection is interactive.
TEST_F(Segments, IdleRestartShrinksTheWindowAndQuickAckEnds)
{
	tp->snd_cwnd = 40;
	tp->snd_ssthresh = 10;
	tp->data_send_time = jiffies - 5 * 200 - 1; // five RTOs idle
	icsk->ack.ack_quick = 1;
	icsk->ack.ato = 100;
	icsk->ack.last_rcv_time = jiffies - 50;
	queue_data(100);
	tcp_push_pending(sk, 1000, TCP_NAGLE_OFF);
	ASSERT_EQ(sent().size(), 1u);
	// Halving 40 gives 20, 10, 5 and 2. The restart window is 4, since the tcp_initial_cwnd double
	// returns 4 for an MSS of 1000, and it serves as the floor.
	EXPECT_EQ(tp->snd_cwnd, 4u) << "halved per idle RTO down to the restart window";
	// Three quarters of the old window, 20 + 10, exceeds the old threshold of 10 and replaces it,
	// so slow start can climb back quickly.
	EXPECT_EQ(tp->snd_ssthresh, 30u);
	EXPECT_EQ(tp->snd_cwnd_used, 1u) << "restarted, then one segment used";
	EXPECT_EQ(ca_events(), (std::vector<int>{CA_EVENT_TX_START, CA_EVENT_CWND_RESTART}));
	EXPECT_EQ(icsk->ack.ack_quick, 0);
	// The order matters for the next check: with ato still at 100, data received 50 ticks ago
	// would have counted as recent.
	EXPECT_EQ(icsk->ack.ato, (u32)TCP_ATO_MIN);
	EXPECT_EQ(icsk->ack.ack_pingpong, 0) << "the peer spoke 50 ticks ago, outside the 40-tick ato";
	icsk->ack.last_rcv_time = jiffies - 10;
	// Data received 10 ticks ago lies within the 40-tick ato, so this reply marks the connection
	// as interactive.
	queue_data(100);
	tcp_push_pending(sk, 1000, TCP_NAGLE_OFF);
	EXPECT_EQ(icsk->ack.ack_pingpong, 1);
}

// The queued SYN is turned into a SYN-ACK in place, or in a copy when a clone still shares it. The
// held clone forces the copy and has to keep its old flags.
TEST_F(Segments, SimultaneousOpenTurnsTheSynIntoASynAck)
{
	sysctl_tcp_ecn = 1;
	ASSERT_EQ(tcp_connect(sk), 0);
	tp->ecn_flags = 0; // the peer's SYN did not agree
	sent().clear();
	struct skbuff *old = tcp_write_queue_head(sk);
	struct skbuff *held = skb_clone(old, GFP_KERNEL); // still in a device queue
	ASSERT_EQ(tcp_send_simultaneous_synack(sk), 0);
	EXPECT_NE(tcp_write_queue_head(sk), old) << "a clone in flight is never changed";
	EXPECT_EQ(TCP_SKB_CB(held)->flags, TCPCB_FLAG_SYN | TCPCB_FLAG_ECE | TCPCB_FLAG_CWR);
	kfree_skb(held);
	EXPECT_EQ(sk->wmem_queued, (int)tcp_write_queue_head(sk)->truesize) << "the copy is charged, the original returned";
	ASSERT_EQ(sent().size(), 1u);
	EXPECT_EQ(sent()[0].flags(), 0x12);
	EXPECT_EQ(queue_len(), 1);
	EXPECT_EQ(TCP_SKB_CB(tcp_write_queue_head(sk))->flags, TCPCB_FLAG_SYN | TCPCB_FLAG_ACK);

	struct skbuff *syn = __skb_dequeue(&sk->write_queue);
	tcp_free_queued(sk, syn);
	// With an empty queue there is no SYN to convert; below, the head of the queue is data and not
	// a SYN. Both give -EFAULT.
	EXPECT_EQ(tcp_send_simultaneous_synack(sk), -EFAULT);
	queue_data(10);
	EXPECT_EQ(tcp_send_simultaneous_synack(sk), -EFAULT);
}

} // namespace
} // namespace tcpout
