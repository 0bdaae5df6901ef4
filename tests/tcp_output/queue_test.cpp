// The send-queue scheduler: Nagle, cork and Minshall's variant, the
// congestion and send windows, deferral of large packets, splitting and
// trimming, the FIN, the zero-window probe, MTU probes and delayed ACKs.
#include "fixture.h"
#include <orvane/gfp.h>
#include <orvane/jiffies.h>
#include <orvane/timer.h>
#include <orvane/mm.h>
#include <orvane/net.h>
#include <orvane/pagemap.h>
#include <orvane/page-flags.h>
#include <asm/checksum.h>

namespace tcpout {
namespace {

using Queue = TcpOut;

// Payload sizes of the segments sent so far.
std::vector<size_t> payloads(const std::vector<segment> &segs)
{
	std::vector<size_t> out;
	for (const segment &s : segs)
		out.push_back(s.payload());
	return out;
}

// Each case asks tcp_can_send_now first and then pushes; the two must agree on whether at least
// one segment may go.
TEST_F(Queue, NagleCorkAndMinshallDecisions)
{
	enum { NONE = 0 };
	struct {
		const char *what;
		std::vector<u32> lens; // queued packets, bytes
		u8 last_flags;
		int mode;
		bool small_unacked; // a sub-MSS segment is in flight
		bool urgent;
		// cwnd_used is the number of segments already in flight against SetUp's congestion window
		// of ten. wnd is the room the peer leaves beyond those in flight.
		u32 cwnd_used, wnd;
		size_t want_sent;
	} cases[] = {
		{"small, idle", {100}, TCPCB_FLAG_ACK, NONE, false, false, 0, 65535, 1},
		{"small behind a small one", {100}, TCPCB_FLAG_ACK, NONE, true, false, 0, 65535, 0},
		{"small, earlier small acked", {100}, TCPCB_FLAG_ACK, NONE, false, false, 1, 65535, 1},
		{"nodelay", {100}, TCPCB_FLAG_ACK, TCP_NAGLE_OFF, true, false, 0, 65535, 1},
		{"push", {100}, TCPCB_FLAG_ACK, TCP_NAGLE_PUSH, true, false, 0, 65535, 1},
		{"corked small", {100}, TCPCB_FLAG_ACK, TCP_NAGLE_CORK, false, false, 0, 65535, 0},
		{"corked full MSS", {1000}, TCPCB_FLAG_ACK, TCP_NAGLE_CORK, false, false, 0, 65535, 1},
		{"corked FIN", {100}, TCPCB_FLAG_ACK | TCPCB_FLAG_FIN, TCP_NAGLE_CORK, false, false, 0, 65535, 1},
		{"urgent", {100}, TCPCB_FLAG_ACK, NONE, true, true, 0, 65535, 1},
		{"only the last waits", {100, 100}, TCPCB_FLAG_ACK, NONE, false, false, 1, 65535, 1},
		{"congestion window full", {1000}, TCPCB_FLAG_ACK, TCP_NAGLE_OFF, false, false, 10, 65535, 0},
		{"FIN beyond a full window", {0}, TCPCB_FLAG_ACK | TCPCB_FLAG_FIN, TCP_NAGLE_OFF, false, false, 10,
		 65535, 1},
		{"peer window too small", {1000}, TCPCB_FLAG_ACK, TCP_NAGLE_OFF, false, false, 0, 999, 0},
		{"three full", {1000, 1000, 1000}, TCPCB_FLAG_ACK, NONE, false, false, 0, 65535, 3},
		{"window for two", {1000, 1000, 1000}, TCPCB_FLAG_ACK, NONE, false, false, 0, 2000, 2},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		// SetUp allocates anew without freeing, so the socket of the previous round, or the one
		// gtest set up, has to go first.
		TearDown();
		SetUp();
		// Something in flight when asked: snd_una 1000 .. snd_nxt 1500.
		if (c.small_unacked || c.cwnd_used) {
			tp->snd_nxt = tp->write_seq = 1500;
			tp->packets_out = c.cwnd_used ? c.cwnd_used : 1;
			// The mark above snd_una (1500 against 1000) says a small segment is unacknowledged
			// and holds back the next one. At 1000 it equals snd_una, so what is in flight does
			// not hold back a small packet.
			tp->snd_small_end = c.small_unacked ? 1500 : 1000;
		}
		// The send window counts from snd_una, so the bytes in flight are added to keep wnd as
		// free room: 65535 with 500 in flight becomes 66035.
		tp->snd_wnd = c.wnd + (tp->snd_nxt - tp->snd_una);
		// An urgent pointer ahead of the acknowledged data lets a small packet past Nagle even
		// with another small one unacknowledged.
		if (c.urgent)
			tp->snd_up = tp->write_seq + 50;
		for (size_t i = 0; i < c.lens.size(); i++)
			queue_data(c.lens[i], i + 1 == c.lens.size() ? c.last_flags : TCPCB_FLAG_ACK);
		// Set on the socket as well as passed to the push, since tcp_can_send_now is given nothing
		// but the socket.
		tp->nagle_bits = (u8)c.mode;
		// Has to come before the push, which moves the send head and fills the windows it looks
		// at.
		int can = tcp_can_send_now(sk);
		tcp_push_pending(sk, 1000, c.mode);
		EXPECT_EQ(sent().size(), c.want_sent);
		EXPECT_EQ(can != 0, c.want_sent > 0);
		expect_queue_consistent();
	}
}

TEST_F(Queue, SmallSegmentsUpdateTheMinshallMark)
{
	queue_data(100);
	tcp_push_pending(sk, 1000, 0);
	// With nothing in flight the small segment goes at once, and the mark moves to its end, 1000 +
	// 100.
	EXPECT_EQ(tp->snd_small_end, 1100u);
	queue_data(100);
	tcp_push_pending(sk, 1000, 0);
	EXPECT_EQ(sent().size(), 1u) << "the second small segment waits for the first's ACK";
	// Stands in for the ACK of the first segment: snd_una reaches the mark, so no small segment is
	// outstanding and the second may go.
	tp->snd_una = 1100;
	tp->packets_out = 0;
	tcp_push_pending(sk, 1000, 0);
	EXPECT_EQ(sent().size(), 2u);
}

TEST_F(Queue, LargePacketDeferredAtMostTwoTicks)
{
	enable_offload();
	// Eight segments in flight of a window of ten: room for two of five.
	tp->snd_nxt = tp->write_seq = 9000;
	tp->packets_out = 8;
	// Wide enough that the congestion window alone limits the send.
	tp->snd_wnd = 100000;
	queue_data(5000);
	tcp_push_pending(sk, 1000, 0);
	EXPECT_TRUE(sent().empty());
	// The low bit keeps the stamp nonzero, as zero means no deferral is running. At jiffies 100000
	// the stamp is 200001.
	EXPECT_EQ(tp->tso_defer_stamp, (jiffies << 1) | 1);
	jiffies += 1;
	tcp_push_pending(sk, 1000, 0);
	// One tick after the stamp the packet still waits; the push at two ticks sends what fits.
	EXPECT_TRUE(sent().empty());
	jiffies += 1;
	tcp_push_pending(sk, 1000, 0);
	ASSERT_EQ(sent().size(), 1u);
	EXPECT_EQ(sent()[0].payload(), 2000u) << "split to the congestion window";
	EXPECT_EQ(tp->tso_defer_stamp, 0u);
	// 8 in flight plus the 2 just sent fill the window of ten. The packet of five segments is now
	// one of 2 and one of 3, and snd_nxt moves from 9000 by 2000.
	EXPECT_EQ(tp->packets_out, 10u);
	EXPECT_EQ(tp->snd_nxt, 11000u);
	EXPECT_EQ(queue_len(), 2);
	EXPECT_EQ(tcp_skb_pcount(tcp_write_queue_head(sk)), 2);
	EXPECT_EQ(tcp_skb_pcount(tcp_send_head(sk)), 3);
	expect_queue_consistent();
}

TEST_F(Queue, LargePacketSentAtOnceWhenItCanGoWhole)
{
	struct {
		const char *what;
		// Room is cwnd less packets_out, in segments of 1000 bytes: 16 - 10 leaves six, enough for
		// the whole packet of five, while 12 - 10 leaves two, hence 2000 bytes.
		u32 cwnd, packets_out;
		u8 ca_state;
		u8 flags;
		bool second;
		size_t want_first; // payload of the first segment sent, 0: deferred
	} cases[] = {
		{"window and congestion room for all", 100, 0, TCP_CA_Open, TCPCB_FLAG_ACK, false, 5000},
		{"room for it, more queued behind", 16, 10, TCP_CA_Open, TCPCB_FLAG_ACK, true, 5000},
		// Sent at once, as much as the congestion window takes.
		{"a FIN", 12, 10, TCP_CA_Open, TCPCB_FLAG_ACK | TCPCB_FLAG_FIN, false, 2000},
		{"not in the Open state", 12, 10, TCP_CA_Recovery, TCPCB_FLAG_ACK, false, 2000},
		{"little room, the last packet", 12, 10, TCP_CA_Open, TCPCB_FLAG_ACK, false, 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		TearDown();
		SetUp();
		enable_offload();
		tp->snd_cwnd = c.cwnd;
		tp->snd_wnd = 1 << 20;
		icsk->ca_state = c.ca_state;
		if (c.packets_out) {
			// Keeps the sequence numbers in step with the flight count: ten segments of 1000 bytes
			// put snd_nxt at 11000.
			tp->snd_nxt = tp->write_seq = 1000 + 1000 * c.packets_out;
			tp->packets_out = c.packets_out;
		}
		// The FIN is left out here because tcp_queue_fin adds it to the queued packet. That call
		// also pushes, so in the FIN case the segment can leave before the push below.
		queue_data(5000, c.flags & ~TCPCB_FLAG_FIN);
		if (c.flags & TCPCB_FLAG_FIN)
			tcp_queue_fin(sk);
		if (c.second)
			queue_data(1000);
		tcp_push_pending(sk, 1000, 0);
		if (c.want_first) {
			ASSERT_FALSE(sent().empty());
			EXPECT_EQ(sent()[0].payload(), c.want_first);
		} else {
			EXPECT_TRUE(sent().empty());
			// A nonzero stamp shows the packet was deferred, not merely stopped by a window.
			EXPECT_NE(tp->tso_defer_stamp, 0u);
		}
		expect_queue_consistent();
	}
}

TEST_F(Queue, SplitKeepsSequencesFlagsAndBytes)
{
	struct skbuff *skb = queue_data(3000, TCPCB_FLAG_ACK | TCPCB_FLAG_PSH, CHECKSUM_NONE);
	// A closed window keeps tcp_queue_fin, which pushes on its own, from sending the packet before
	// it is split.
	tp->snd_wnd = 0;
	tcp_queue_fin(sk); // rides on it, and waits for the window
	ASSERT_TRUE(sent().empty());
	int queued = sk->wmem_queued;
	ASSERT_EQ(tcp_split_segment(sk, skb, 1000, 1000), 0);
	ASSERT_EQ(queue_len(), 2);
	struct skbuff *second = skb->next;
	EXPECT_EQ(TCP_SKB_CB(skb)->seq, 1000u);
	EXPECT_EQ(TCP_SKB_CB(skb)->end_seq, 2000u);
	EXPECT_EQ(TCP_SKB_CB(skb)->flags, TCPCB_FLAG_ACK);
	EXPECT_EQ(TCP_SKB_CB(second)->seq, 2000u);
	// The data ends at 4000 and the FIN takes one more number. PSH and FIN belong to the end of
	// the data, so both go to the second part and leave the first.
	EXPECT_EQ(TCP_SKB_CB(second)->end_seq, 4001u);
	EXPECT_EQ(TCP_SKB_CB(second)->flags, TCPCB_FLAG_ACK | TCPCB_FLAG_PSH | TCPCB_FLAG_FIN);
	EXPECT_EQ(skb->csum, csum_partial(skb->data, 1000, 0)) << "the running sum follows the bytes";
	EXPECT_EQ(second->csum, csum_partial(second->data, 2000, 0));
	// The linear bytes get a buffer of their own, so the whole true size of the new packet is
	// added to the queue's charge.
	EXPECT_EQ(sk->wmem_queued, queued + (int)second->truesize);
	EXPECT_EQ(tcp_send_head(sk), skb);
	expect_queue_consistent();
	// The next split cannot allocate its second packet. It must fail before touching the queue,
	// whose length and contents are checked again below.
	fake_slab_fail_after = 0;
	EXPECT_EQ(tcp_split_segment(sk, second, 500, 1000), -ENOMEM);
	// The switch is global: left at 0 it would fail the allocations of later tests too.
	fake_slab_fail_after = -1;
	EXPECT_EQ(queue_len(), 2);
	expect_queue_consistent();
}

TEST_F(Queue, PagedPacketSplitsAtTheCongestionWindow)
{
	enable_offload();
	tp->snd_cwnd = 2;
	// Three page fragments of stream bytes, no linear data.
	struct skbuff *skb = alloc_skb(MAX_TCP_HEADER, GFP_KERNEL);
	skb_reserve(skb, MAX_TCP_HEADER);
	struct skb_shared_info *sh = skb_shinfo(skb);
	for (int i = 0; i < 3; i++) {
		struct page *page = alloc_page(GFP_KERNEL);
		ASSERT_NE(page, nullptr);
		u8 *p = static_cast<u8 *>(page_address(page));
		for (u32 j = 0; j < 1000; j++)
			p[10 + j] = (u8)(tp->write_seq + 1000 * i + j);
		sh->frags[i] = {page, 10, 1000};
	}
	sh->nr_frags = 3;
	// len equal to data_len means no linear bytes, so the split has only fragments to divide.
	skb->len = skb->data_len = 3000;
	// The fragments' bytes are added by hand so that the split has true size to move along with
	// them.
	skb->truesize += 3000;
	skb->ip_summed = CHECKSUM_PARTIAL;
	TCP_SKB_CB(skb)->seq = tp->write_seq;
	TCP_SKB_CB(skb)->end_seq = tp->write_seq + 3000;
	TCP_SKB_CB(skb)->flags = TCPCB_FLAG_ACK | TCPCB_FLAG_PSH;
	tcp_add_write_queue_tail(sk, skb);
	tcp_charge_queued(sk, skb);
	tp->write_seq += 3000;
	int queued = sk->wmem_queued;

	tcp_push_pending(sk, 1000, TCP_NAGLE_OFF);
	ASSERT_EQ(sent().size(), 1u);
	// A window of two segments cuts at 2000 bytes, exactly between the second and third fragments.
	EXPECT_EQ(sent()[0].payload(), 2000u);
	EXPECT_EQ(sent()[0].flags(), 0x10) << "the PSH moves to the tail";
	ASSERT_EQ(queue_len(), 2);
	struct skbuff *tail = tcp_send_head(sk);
	EXPECT_EQ(tail, skb->next);
	EXPECT_EQ(TCP_SKB_CB(tail)->flags, TCPCB_FLAG_ACK | TCPCB_FLAG_PSH);
	EXPECT_EQ(tail->len, 1000u);
	EXPECT_EQ(tail->data_len, 1000u);
	EXPECT_EQ(tcp_skb_pcount(skb), 2);
	EXPECT_EQ(sk->wmem_queued, queued + (int)tail->truesize - 1000) << "1000 bytes of true size moved";
	EXPECT_EQ(tp->packets_out, 2u);
	expect_queue_consistent();
}

TEST_F(Queue, SplittingASentPacketAdjustsTheCounters)
{
	enable_offload();
	struct skbuff *skb = queue_data(4000);
	tcp_set_packet_segs(sk, skb, 1000);
	ASSERT_EQ(tcp_skb_pcount(skb), 4);
	// Sent and marked lost.
	tp->snd_nxt = 5000;
	sk->send_head = nullptr;
	tp->packets_out = 4;
	tp->lost_out = 4;
	TCP_SKB_CB(skb)->sacked = TCPCB_LOST;
	ASSERT_EQ(tcp_split_segment(sk, skb, 1500, 1000), 0);
	// The cut is not on an MSS boundary: 1500 bytes count 2 and 2500 count 3. Four segments became
	// five, so the flight and lost counters each rise by one.
	EXPECT_EQ(tcp_skb_pcount(skb), 2);
	EXPECT_EQ(tcp_skb_pcount(skb->next), 3);
	EXPECT_EQ(TCP_SKB_CB(skb->next)->sacked, TCPCB_LOST);
	EXPECT_EQ(tp->packets_out, 5u);
	EXPECT_EQ(tp->lost_out, 5u);
	// The new second part was sent along with the first, so it must not become the send head.
	EXPECT_EQ(tcp_send_head(sk), nullptr);
	expect_queue_consistent();
}

TEST_F(Queue, CountAdjustmentOverTheScoreboard)
{
	struct skbuff *a = queue_data(1000);
	struct skbuff *b = queue_data(1000);
	struct skbuff *c = queue_data(1000);
	tp->packets_out = 10;
	tp->sacked_out = 4;
	tp->retrans_out = 3;
	tp->lost_out = 2;
	tp->fack_count = 6;
	tp->rx_opt.sack_ok = TCP_SACK_SEEN | TCP_FACK_ENABLED;
	tp->highest_sack = c;
	tp->lost_hint = b;
	tp->lost_cnt_hint = 5;
	// All three marks are set, so one call has to lower the SACKed, retransmitted and lost
	// counters together.
	TCP_SKB_CB(a)->sacked = TCPCB_SACKED_ACKED | TCPCB_SACKED_RETRANS | TCPCB_LOST;
	tcp_adjust_packet_counts(sk, a, 1);
	EXPECT_EQ(tp->packets_out, 9u);
	EXPECT_EQ(tp->sacked_out, 3u);
	EXPECT_EQ(tp->retrans_out, 2u);
	EXPECT_EQ(tp->lost_out, 1u);
	EXPECT_EQ(tp->fack_count, 5u) << "a starts below the highest SACK";
	EXPECT_EQ(tp->lost_cnt_hint, 4) << "a starts below the lost hint";
	// Past the highest SACK and the hint only the flight count moves.
	TCP_SKB_CB(c)->sacked = 0;
	// c is itself the highest SACKed packet and starts after the hint b. Only packets starting
	// strictly below those marks lower fack_count and lost_cnt_hint.
	tcp_adjust_packet_counts(sk, c, 1);
	EXPECT_EQ(tp->packets_out, 8u);
	EXPECT_EQ(tp->fack_count, 5u);
	EXPECT_EQ(tp->lost_cnt_hint, 4);
	// Without SACK the duplicate-ACK count goes down with the flight.
	tp->rx_opt.sack_ok = 0;
	tp->sacked_out = 1;
	// Taking 2 from a count of 1 must stop at zero and not wrap, while packets_out goes from 8 to
	// 6.
	tcp_adjust_packet_counts(sk, c, 2);
	EXPECT_EQ(tp->sacked_out, 0u);
	EXPECT_EQ(tp->packets_out, 6u);
}

TEST_F(Queue, TrimAckedHeadLinearAndPaged)
{
	enable_offload();
	struct skbuff *skb = queue_data(3000);
	tcp_set_packet_segs(sk, skb, 1000);
	int queued = sk->wmem_queued;
	u32 truesize = skb->truesize;
	// Cleared so that the later check proves the trim itself set it.
	sock_reset_flag(sk, SOCK_QUEUE_SHRUNK);
	ASSERT_EQ(tcp_trim_acked_head(sk, skb, 1200), 0);
	// Moved by hand to the packet's new start, as an ACK covering those 1200 bytes would.
	tp->snd_una = 2200;
	EXPECT_EQ(TCP_SKB_CB(skb)->seq, 2200u);
	EXPECT_EQ(skb->len, 1800u);
	EXPECT_EQ(skb->truesize, truesize - 1200);
	EXPECT_EQ(sk->wmem_queued, queued - 1200);
	EXPECT_TRUE(sock_flag(sk, SOCK_QUEUE_SHRUNK));
	// The 1800 bytes left need two segments of 1000, where 3000 needed three.
	EXPECT_EQ(tcp_skb_pcount(skb), 2) << "recounted with the current MSS";
	expect_queue_consistent();

	// A packet of three page fragments loses a fragment and a half.
	struct skbuff *paged = alloc_skb(64, GFP_KERNEL);
	struct skb_shared_info *sh = skb_shinfo(paged);
	struct page *pages[3];
	for (int i = 0; i < 3; i++) {
		pages[i] = alloc_page(GFP_KERNEL);
		ASSERT_NE(pages[i], nullptr);
		sh->frags[i] = {pages[i], 100, 1000};
	}
	sh->nr_frags = 3;
	paged->len = paged->data_len = 3000;
	get_page(pages[1]); // the test's own reference, to look at it after
	tcp_trim_paged_head(paged, 1500);
	// The first fragment goes whole. The second gives up 500 bytes, so its offset is 100 + 500 and
	// its size 500, and the rest move down one slot: 500 + 1000 bytes remain.
	EXPECT_EQ(sh->nr_frags, 2);
	EXPECT_EQ(sh->frags[0].page, pages[1]);
	EXPECT_EQ(sh->frags[0].page_offset, 600u);
	EXPECT_EQ(sh->frags[0].size, 500u);
	EXPECT_EQ(sh->frags[1].page, pages[2]);
	EXPECT_EQ(paged->len, 1500u);
	EXPECT_EQ(paged->data_len, 1500u);
	kfree_skb(paged);
	put_page(pages[1]);
}

TEST_F(Queue, FinRidesOnUnsentDataOrGoesAlone)
{
	// Zero window: the data waits, and the FIN goes onto it.
	tp->snd_wnd = 0;
	queue_data(500);
	tcp_queue_fin(sk);
	EXPECT_EQ(queue_len(), 1);
	EXPECT_EQ(TCP_SKB_CB(tcp_write_queue_tail(sk))->flags & TCPCB_FLAG_FIN, TCPCB_FLAG_FIN);
	EXPECT_EQ(TCP_SKB_CB(tcp_write_queue_tail(sk))->end_seq, 1501u);
	EXPECT_EQ(tp->write_seq, 1501u);
	EXPECT_TRUE(sent().empty());
	expect_queue_consistent();
	TearDown();
	SetUp();

	// Everything sent: a FIN segment of its own.
	queue_data(500);
	tcp_push_pending(sk, 1000, TCP_NAGLE_OFF);
	// Drops the record of the data segment so that index 0 below is the FIN.
	sent().clear();
	tcp_queue_fin(sk);
	EXPECT_EQ(queue_len(), 2);
	// No push follows in the test: tcp_queue_fin sends the segment itself.
	ASSERT_EQ(sent().size(), 1u);
	EXPECT_EQ(sent()[0].flags(), 0x11);
	EXPECT_EQ(sent()[0].seq(), 1500u);
	EXPECT_EQ(sent()[0].payload(), 0u);
	EXPECT_EQ(tp->write_seq, 1501u);
	EXPECT_EQ(tp->snd_nxt, 1501u);
	EXPECT_EQ(tcp_send_head(sk), nullptr);
	EXPECT_EQ(tp->highest_sack, tcp_write_queue_tail(sk));
	expect_queue_consistent();
}

TEST_F(Queue, ZeroWindowArmsTheProbeTimerAndSendsNothing)
{
	tp->snd_wnd = 0;
	queue_data(500);
	tcp_push_pending(sk, 1000, TCP_NAGLE_OFF);
	EXPECT_TRUE(sent().empty());
	// Nothing is in flight, so no ACK is on its way to report a reopened window, and the probe
	// timer has to take over.
	EXPECT_EQ(icsk->pending_timer, ICSK_TIME_PROBE0);
	u32 due = icsk->xmit_timeout;
	EXPECT_EQ(due, jiffies + icsk->rto);
	// Held for ever: later pushes neither send nor move the timer.
	for (int i = 0; i < 5; i++) {
		jiffies += 50;
		tcp_push_pending(sk, 1000, TCP_NAGLE_OFF);
	}
	EXPECT_TRUE(sent().empty());
	// By now jiffies is 250 past the start, beyond the due time of 200. Were each push to restart
	// the timer, steady pushing could put the probe off without end.
	EXPECT_EQ(icsk->xmit_timeout, due);
	EXPECT_EQ(tcp_send_head(sk), tcp_write_queue_head(sk));
	EXPECT_EQ(tp->snd_nxt, 1000u);
	EXPECT_EQ(tp->packets_out, 0u);
}

TEST_F(Queue, CloneFailureLeavesTheQueueForLater)
{
	queue_data(500);
	fake_slab_fail_after = 0;
	// The result is 1 while the data waits with nothing in flight, and 0 once it has gone. The
	// send head and snd_nxt must not move on failure, or the retry would skip the packet.
	EXPECT_EQ(tcp_transmit_queue(sk, 1000, TCP_NAGLE_OFF, 0, GFP_ATOMIC), 1);
	fake_slab_fail_after = -1;
	EXPECT_TRUE(sent().empty());
	EXPECT_EQ(tcp_send_head(sk), tcp_write_queue_head(sk));
	EXPECT_EQ(tp->snd_nxt, 1000u);
	EXPECT_EQ(tcp_transmit_queue(sk, 1000, TCP_NAGLE_OFF, 0, GFP_ATOMIC), 0);
	EXPECT_EQ(sent().size(), 1u);
	expect_queue_consistent();
}

TEST_F(Queue, PushSingleSendsOneSegmentWhateverTheMode)
{
	queue_data(1000);
	queue_data(1000);
	tp->nagle_bits = TCP_NAGLE_CORK;
	// Both packets are full-sized and both windows have room, so only the limit of one segment
	// holds the second back.
	tcp_push_single(sk, 1000);
	EXPECT_EQ(payloads(sent()), std::vector<size_t>{1000});
	EXPECT_EQ(tcp_send_head(sk), tcp_write_queue_tail(sk));
}

// MTU probing on, a path that may take 3000 bytes, room for 20 segments.
class Probing : public TcpOut {
protected:
	void probing()
	{
		icsk->mtup.enabled = 1;
		icsk->mtup.mtup_search_high = 3000;
		// The probe of 2000 bytes would exceed SetUp's clamp of 1460.
		tp->rx_opt.mss_clamp = 65535;
		tp->snd_cwnd = 20;
	}
};

TEST_F(Probing, MtuProbeSwallowsQueuedPacketsAndShrinksTheWindow)
{
	probing();
	tp->snd_wnd = 100000;
	// Needed: 2 x 1000 for the probe and 4 x 1000 behind it.
	for (int i = 0; i < 6; i++)
		queue_data(1000, i == 5 ? TCPCB_FLAG_ACK | TCPCB_FLAG_PSH : TCPCB_FLAG_ACK);
	tcp_push_pending(sk, 1000, TCP_NAGLE_OFF);
	ASSERT_FALSE(sent().empty());
	EXPECT_EQ(sent()[0].payload(), 2000u);
	EXPECT_EQ(payloads(sent()), (std::vector<size_t>{2000, 1000, 1000, 1000, 1000}));
	// The probe counts as one packet in flight but carries two segments' worth of data, and the
	// window gives up one to make up for it.
	EXPECT_EQ(tp->snd_cwnd, 19u);
	// Recorded as a packet size: 2000 bytes of data plus 20 of TCP header and 20 of IP header.
	EXPECT_EQ(icsk->mtup.mtup_probe_size, 2040);
	EXPECT_EQ(tp->mtu_probe_seq_start, 1000u);
	EXPECT_EQ(tp->mtu_probe_seq_end, 3000u);
	// The probe replaces the two packets whose bytes it took, so six become five.
	EXPECT_EQ(queue_len(), 5);
	EXPECT_EQ(sent().back().flags(), 0x18) << "the PSH stays on the last packet";
	expect_queue_consistent();
}

TEST_F(Probing, NoMtuProbeWithoutEnoughQueuedData)
{
	probing();
	tp->snd_wnd = 100000;
	for (int i = 0; i < 5; i++)
		queue_data(1000);
	tcp_push_pending(sk, 1000, TCP_NAGLE_OFF);
	// 5000 bytes fall short of the 6000 needed, so the packets go out as ordinary segments and the
	// window stays as it was.
	EXPECT_EQ(payloads(sent()), (std::vector<size_t>{1000, 1000, 1000, 1000, 1000}));
	EXPECT_EQ(tp->snd_cwnd, 20u);
	EXPECT_EQ(icsk->mtup.mtup_probe_size, 0);

	// Enough data but a peer window that cannot take it: wait.
	TearDown();
	SetUp();
	probing();
	tp->snd_wnd = 6000;
	// With 1000 bytes in flight the window ends at 1000 + 6000 = 7000, while the probe and the
	// data behind it would reach 8000. Nothing is sent, though five ordinary segments would fit.
	tp->snd_nxt = tp->write_seq = 2000;
	tp->packets_out = 1;
	for (int i = 0; i < 6; i++)
		queue_data(1000);
	tcp_push_pending(sk, 1000, TCP_NAGLE_OFF);
	EXPECT_TRUE(sent().empty());
}

TEST_F(Queue, CongestionWindowValidation)
{
	// A user socket with room: an application-limited window may shrink.
	struct socket user = {};
	sk->socket = &user;
	// An initial window of one keeps that floor below the three segments in use, so the use
	// decides the result.
	dst->metrics[RTAX_INITCWND - 1] = 1;
	tp->snd_cwnd = 8;
	tp->snd_ssthresh = 2;
	tp->snd_cwnd_stamp = jiffies - 1000;
	for (int i = 0; i < 3; i++)
		queue_data(100);
	tcp_push_pending(sk, 1000, TCP_NAGLE_OFF);
	ASSERT_EQ(tp->packets_out, 3u);
	// Idle for more than an RTO below the window: halfway down to the 3 used.
	EXPECT_EQ(tp->snd_cwnd, 5u);
	EXPECT_EQ(tp->snd_ssthresh, 6u);
	EXPECT_EQ(tp->snd_cwnd_used, 0u);
	EXPECT_EQ(tp->snd_cwnd_stamp, jiffies);

	// 50 ticks is less than the RTO of 200, so the window may not shrink again yet.
	jiffies += 50;
	queue_data(1000);
	tcp_push_pending(sk, 1000, TCP_NAGLE_OFF);
	EXPECT_EQ(tp->snd_cwnd_used, 4u) << "below the window the use is recorded";
	EXPECT_EQ(tp->snd_cwnd, 5u);
	EXPECT_EQ(tp->snd_cwnd_stamp, jiffies - 50);
	queue_data(1000);
	tcp_push_pending(sk, 1000, TCP_NAGLE_OFF);
	EXPECT_EQ(tp->packets_out, 5u);
	EXPECT_EQ(tp->snd_cwnd_used, 0u) << "a full window";
	EXPECT_EQ(tp->snd_cwnd_stamp, jiffies);
	// The struct is a local of this test, so the socket must not keep pointing at it.
	sk->socket = nullptr;
}

TEST_F(Queue, DelayedAckTimeouts)
{
	struct {
		u32 ato;
		int pingpong;
		// Held as eight times the round trip. 800 means 100 ticks, which caps the delay of 300,
		// while 80 means 10 and is raised to the floor of 40. Without a sample the cap is 500, or
		// 200 in pingpong mode.
		u32 srtt;
		u32 want;
	} cases[] = {
		{40, 0, 0, 40}, {300, 0, 0, 300}, {600, 0, 0, 500}, {300, 1, 0, 200}, {300, 0, 8 * 100, 100},
		{300, 0, 8 * 10, 40},
	};
	for (auto &c : cases) {
		// Without this the due time of the previous case would count as armed and could win over
		// the new one.
		icsk->ack.ack_pending = 0;
		icsk->ack.ato = c.ato;
		icsk->ack.ack_pingpong = (u8)c.pingpong;
		tp->srtt = c.srtt;
		tcp_schedule_delayed_ack(sk);
		EXPECT_EQ(icsk->ack.ack_timeout, jiffies + c.want) << c.ato << "/" << c.pingpong << "/" << c.srtt;
		EXPECT_EQ(icsk->ack.ack_pending, ICSK_ACK_SCHED | ICSK_ACK_TIMER);
		EXPECT_EQ(timer_active_state(&icsk->delack_timer), 1);
	}
	EXPECT_TRUE(sent().empty());

	// Armed: the earlier due time stays.
	tp->srtt = 0;
	icsk->ack.ack_pingpong = 0;
	icsk->ack.ato = 300;
	icsk->ack.ack_timeout = jiffies + 100;
	tcp_schedule_delayed_ack(sk);
	EXPECT_EQ(icsk->ack.ack_timeout, jiffies + 100);
	EXPECT_TRUE(sent().empty());
	// Armed and nearly due, or blocked by the owner: the ACK goes now.
	icsk->ack.ack_timeout = jiffies + 50;
	tcp_schedule_delayed_ack(sk);
	EXPECT_EQ(sent().size(), 1u);
	icsk->ack.ack_pending = ICSK_ACK_SCHED | ICSK_ACK_TIMER;
	// Far from due, so the blocked flag alone makes the ACK go out. Sending it clears both the
	// flag and the pending bits.
	icsk->ack.ack_timeout = jiffies + 250;
	icsk->ack.ack_blocked = 1;
	tcp_schedule_delayed_ack(sk);
	EXPECT_EQ(sent().size(), 2u);
	EXPECT_EQ(icsk->ack.ack_blocked, 0);
	EXPECT_EQ(icsk->ack.ack_pending, 0);
}

} // namespace
} // namespace tcpout
