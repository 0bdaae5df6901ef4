// Receive queueing: in-order and out-of-order data, the SACK and D-SACK
// blocks the arrivals leave, ACK decisions, buffers and their autotuning,
// pruning and collapsing.
#include "fixture.h"
#include "fake_printk.h"

namespace rcvtest {
namespace {

using Queue = Conn;

struct arrival {
	u32 seq, len;
};
struct ofo_case {
	const char *name;
	std::vector<arrival> arrivals;
	std::vector<range> blocks; // newest first
	bool dsack;
	range dsack_block;
	u32 rcv_nxt;
	std::vector<range> ofo;
};

// rcv_nxt starts at 1000.
const ofo_case ofo_cases[] = {
	{"one hole", {{2000, 100}}, {{2000, 2100}}, false, {}, 1000, {{2000, 2100}}},
	{"tail extends first block", {{2000, 100}, {2100, 100}}, {{2000, 2200}}, false, {}, 1000,
	 {{2000, 2100}, {2100, 2200}}},
	{"two holes, newest first", {{2000, 100}, {3000, 100}}, {{3000, 3100}, {2000, 2100}}, false, {}, 1000,
	 {{2000, 2100}, {3000, 3100}}},
	{"fifth hole drops the oldest block",
	 {{2000, 100}, {3000, 100}, {4000, 100}, {5000, 100}, {6000, 100}},
	 {{6000, 6100}, {5000, 5100}, {4000, 4100}, {3000, 3100}}, false, {}, 1000,
	 {{2000, 2100}, {3000, 3100}, {4000, 4100}, {5000, 5100}, {6000, 6100}}},
	{"bridging segment merges blocks and moves them first",
	 {{2000, 100}, {3000, 100}, {4000, 100}, {2100, 900}}, {{2000, 3100}, {4000, 4100}}, false, {}, 1000,
	 {{2000, 2100}, {2100, 3000}, {3000, 3100}, {4000, 4100}}},
	{"earlier segment touching an older block", {{3000, 100}, {5000, 100}, {2900, 100}},
	 {{2900, 3100}, {5000, 5100}}, false, {}, 1000, {{2900, 3000}, {3000, 3100}, {5000, 5100}}},
	{"duplicate out of order", {{2000, 100}, {2000, 100}}, {{2000, 2100}}, true, {2000, 2100}, 1000,
	 {{2000, 2100}}},
	{"partial overlap at the front", {{2000, 100}, {2050, 150}}, {{2000, 2200}}, true, {2050, 2100}, 1000,
	 {{2000, 2100}, {2050, 2200}}},
	{"covering segment replaces what it covers", {{2100, 100}, {2000, 300}}, {{2000, 2300}}, true,
	 {2100, 2200}, 1000, {{2000, 2300}}},
	{"same start, longer: the new one goes first", {{2000, 100}, {2000, 200}}, {{2000, 2200}}, true,
	 {2000, 2100}, 1000, {{2000, 2200}}},
	{"pending D-SACK grows only by adjacent ranges", {{2100, 100}, {2300, 100}, {2000, 500}},
	 {{2000, 2500}}, true, {2100, 2200}, 1000, {{2000, 2500}}},
	{"already received", {{500, 100}}, {}, true, {500, 600}, 1000, {}},
	{"partly old", {{900, 200}}, {}, true, {900, 1000}, 1100, {}},
	{"filling the only hole drains the queue", {{2000, 100}, {1000, 1000}}, {}, false, {}, 2100, {}},
	{"filling the first of two holes", {{2000, 100}, {3000, 100}, {1000, 1000}}, {{3000, 3100}}, false, {},
	 2100, {{3000, 3100}}},
	{"drain reports what it already had", {{1500, 600}, {1000, 1000}}, {}, true, {1500, 2000}, 2100, {}},
};

TEST_F(Queue, OutOfOrderArrivalsLeaveSackBlocks)
{
	for (const auto &c : ofo_cases) {
		SCOPED_TRACE(c.name);
		TearDown();
		SetUp();
		for (const auto &a : c.arrivals)
			arrive(a.seq, a.len);
		EXPECT_EQ(sack_blocks(), c.blocks);
		EXPECT_EQ(tp->rx_opt.dsack, c.dsack);
		if (c.dsack)
			EXPECT_EQ(range(tp->dsack_block.start_seq, tp->dsack_block.end_seq), c.dsack_block);
		EXPECT_EQ(tp->rcv_nxt, c.rcv_nxt);
		EXPECT_EQ(ofo_ranges(), c.ofo);
		// In-order bytes are all there, each once.
		std::vector<u8> want;
		for (u32 s = tp->read_seq; s != tp->rcv_nxt; s++)
			want.push_back(data(s));
		EXPECT_EQ(queued_bytes(), want);
	}
}

TEST_F(Queue, DsackCountersAndSwitch)
{
	arrive(500, 100);
	EXPECT_EQ(counter(NET_MIB_TCPDSACKOLDSENT), 1u);
	EXPECT_EQ(counter(NET_MIB_DELAYEDACKLOST), 1u);
	arrive(2000, 100);
	arrive(2000, 100);
	EXPECT_EQ(counter(NET_MIB_TCPDSACKOFOSENT), 1u);

	// Without SACK or with D-SACK off no report is noted.
	sysctl_tcp_dsack = 0;
	arrive(600, 100);
	EXPECT_FALSE(tp->rx_opt.dsack);
	sysctl_tcp_dsack = 1;
	tp->rx_opt.sack_ok = 0;
	arrive(3000, 100);
	EXPECT_FALSE(tp->rx_opt.dsack);
	EXPECT_EQ(ofo_ranges().size(), 2u);
}

TEST_F(Queue, FillingTheHoleEndsInteractiveMode)
{
	icsk->ack.ack_pingpong = 1;
	arrive(2000, 100);
	EXPECT_EQ(tp->predict_word, 0u);
	EXPECT_TRUE(inet_csk_ack_scheduled(sk));
	icsk->ack.ack_pingpong = 1;
	arrive(1000, 1000);
	EXPECT_EQ(icsk->ack.ack_pingpong, 0);
	EXPECT_EQ(tp->rx_opt.num_sacks, 0);
	EXPECT_EQ(skb_queue_len(&sk->receive_queue), 2u);
	// Nothing holds the slow path any more.
	EXPECT_NE(tp->predict_word, 0u);
}

TEST_F(Queue, ZeroWindowDropsInOrderDataAndAcksAtOnce)
{
	tp->rcv_wnd = 0;
	arrive(1000, 100);
	EXPECT_TRUE(skb_queue_empty(&sk->receive_queue));
	EXPECT_EQ(tp->rcv_nxt, 1000u);
	EXPECT_TRUE(inet_csk_ack_scheduled(sk));
	EXPECT_GT(icsk->ack.ack_quick, 0);
	EXPECT_EQ(icsk->ack.ato, (u32)TCP_ATO_MIN);
}

TEST_F(Queue, BeyondTheWindowIsDropped)
{
	arrive(1000 + 20000, 100);
	EXPECT_TRUE(skb_queue_empty(&tp->out_of_order_queue));
	EXPECT_TRUE(inet_csk_ack_scheduled(sk));
	// Partly old data with the window closed is dropped too.
	tp->rcv_wnd = 0;
	arrive(900, 200);
	EXPECT_TRUE(skb_queue_empty(&sk->receive_queue));
	EXPECT_TRUE(tp->rx_opt.dsack);
}

TEST_F(Queue, FinIsProcessedInOrderAndFromTheDrain)
{
	tcp_queue_data(sk, segment(1100, 50, true));
	EXPECT_FALSE(sk->shutdown & RCV_SHUTDOWN);
	EXPECT_EQ(sk->state, TCP_ESTABLISHED);
	arrive(1000, 100);
	EXPECT_TRUE(sk->shutdown & RCV_SHUTDOWN);
	EXPECT_TRUE(sock_flag(sk, SOCK_DONE));
	EXPECT_EQ(sk->state, TCP_CLOSE_WAIT);
	EXPECT_EQ(tp->rcv_nxt, 1151u);
}

TEST_F(Queue, DebugMessagesOnlyWithTheDebugFlag)
{
	fake_printk_clear();
	arrive(2000, 100);
	arrive(900, 200);
	EXPECT_EQ(fake_printk_len, 0u);
	sock_set_flag(sk, SOCK_DBG);
	arrive(3000, 100);
	arrive(1050, 100);
	EXPECT_NE(strstr(fake_printk_log, "out of order segment: rcv_next 44C seq BB8 - C1C"), nullptr);
	EXPECT_NE(strstr(fake_printk_log, "partial packet: rcv_next 44C seq 41A - 47E"), nullptr);
}

TEST_F(Queue, PureAckSegmentIsFreed)
{
	tcp_queue_data(sk, segment(1000, 0));
	EXPECT_TRUE(skb_queue_empty(&sk->receive_queue));
	EXPECT_FALSE(inet_csk_ack_scheduled(sk));
}

TEST_F(Queue, FirstDataSetsAtoAndQuickAckBudget)
{
	struct budget_case {
		u32 rcv_wnd, rcv_mss;
		int budget;
	} cases[] = {{20000, 536, 16}, {5360, 536, 5}, {500, 536, 2}, {100000, 1460, 16}};
	for (const auto &c : cases) {
		TearDown();
		SetUp();
		tp->rcv_wnd = c.rcv_wnd;
		icsk->ack.rcv_mss = (u16)c.rcv_mss;
		struct skbuff *skb = pulled(1000, 100);
		tcp_data_arrived(sk, skb);
		EXPECT_EQ(icsk->ack.ato, (u32)TCP_ATO_MIN) << c.rcv_wnd;
		EXPECT_EQ(icsk->ack.ack_quick, c.budget) << c.rcv_wnd;
		EXPECT_TRUE(inet_csk_ack_scheduled(sk));
		kfree_skb(skb);
	}
}

TEST_F(Queue, AtoFollowsTheArrivalGaps)
{
	struct skbuff *skb = pulled(1000, 100);
	jiffies = 10000;
	tcp_data_arrived(sk, skb);
	EXPECT_EQ(icsk->ack.ato, 40u);
	jiffies += 10; // close together: towards 20
	tcp_data_arrived(sk, skb);
	EXPECT_EQ(icsk->ack.ato, 40u / 2 + 20);
	icsk->ack.ato = 100;
	jiffies += 60; // within ato: half plus the gap
	tcp_data_arrived(sk, skb);
	EXPECT_EQ(icsk->ack.ato, 50u + 60);
	icsk->ack.ack_quick = 0;
	jiffies += 5000; // idle beyond rto: quick ACKs again
	tcp_data_arrived(sk, skb);
	EXPECT_GT(icsk->ack.ack_quick, 0);
	EXPECT_EQ(icsk->ack.last_rcv_time, (u32)jiffies);
	kfree_skb(skb);
}

TEST_F(Queue, ReceiveMssFollowsSegments)
{
	struct skbuff *big = pulled(1000, 1460);
	tcp_data_arrived(sk, big);
	EXPECT_EQ(icsk->ack.rcv_mss, 1460);
	// Two equal small segments make the estimate; a lone pushed one sets
	// the pushed bits.
	icsk->ack.rcv_mss = 1460;
	struct skbuff *mid = pulled(1000, 600);
	tcp_data_arrived(sk, mid);
	EXPECT_EQ(icsk->ack.last_seg_size, 600);
	EXPECT_EQ(icsk->ack.rcv_mss, 1460);
	tcp_data_arrived(sk, mid);
	EXPECT_EQ(icsk->ack.rcv_mss, 600);
	icsk->ack.ack_pending = 0;
	struct skbuff *tiny = pulled(1000, 10, true);
	tcp_data_arrived(sk, tiny);
	EXPECT_TRUE(icsk->ack.ack_pending & ICSK_ACK_PUSHED);
	EXPECT_FALSE(icsk->ack.ack_pending & ICSK_ACK_PUSHED2);
	tcp_data_arrived(sk, tiny);
	EXPECT_TRUE(icsk->ack.ack_pending & ICSK_ACK_PUSHED2);
	kfree_skb(big);
	kfree_skb(mid);
	kfree_skb(tiny);
}

TEST_F(Queue, ReceiveRttSamples)
{
	jiffies = 50000;
	struct skbuff *skb = pulled(1000, 1000);
	// Window-based: a sample completes when rcv_nxt passes the mark.
	tcp_data_arrived(sk, skb);
	EXPECT_EQ(tp->rcv_rtt, 0u);
	EXPECT_EQ(tp->rcv_rtt_seq, tp->rcv_nxt + tp->rcv_wnd);
	jiffies += 30;
	tp->rcv_nxt = tp->rcv_rtt_seq;
	tcp_data_arrived(sk, skb);
	EXPECT_EQ(tp->rcv_rtt, 8u * 30);
	jiffies += 50; // larger: kept
	tp->rcv_nxt = tp->rcv_rtt_seq;
	tcp_data_arrived(sk, skb);
	EXPECT_EQ(tp->rcv_rtt, 8u * 30);
	jiffies += 20; // smaller: taken
	tp->rcv_nxt = tp->rcv_rtt_seq;
	tcp_data_arrived(sk, skb);
	EXPECT_EQ(tp->rcv_rtt, 8u * 20);

	// From TSecr: a moving average, only for full segments.
	tp->rcv_rtt = 0;
	tp->rx_opt.rcv_tsecr = jiffies - 40;
	tcp_rcv_rtt_measure_ts(sk, skb);
	EXPECT_EQ(tp->rcv_rtt, 320u);
	tp->rx_opt.rcv_tsecr = jiffies - 80;
	tcp_rcv_rtt_measure_ts(sk, skb);
	EXPECT_EQ(tp->rcv_rtt, 320u + 80 - 40);
	struct skbuff *small = pulled(1000, 100);
	tcp_rcv_rtt_measure_ts(sk, small);
	EXPECT_EQ(tp->rcv_rtt, 360u);
	tp->rx_opt.rcv_tsecr = 0;
	tcp_rcv_rtt_measure_ts(sk, skb);
	EXPECT_EQ(tp->rcv_rtt, 360u);
	kfree_skb(skb);
	kfree_skb(small);
}

TEST_F(Queue, WindowGrowsWithWellFilledSegments)
{
	tp->rcv_wnd_limit = 5840;
	// Payload filling its memory well: two advertised MSS per segment.
	struct skbuff *full = pulled(1000, 1460);
	full->truesize = 1600;
	tcp_data_arrived(sk, full);
	EXPECT_EQ(tp->rcv_wnd_limit, 5840u + 2 * 1460);
	EXPECT_TRUE(icsk->ack.ack_quick & 1);
	// A badly filled one grows by two receive MSS while the limit is small.
	struct skbuff *sparse = pulled(1000, 1000, false, 4000);
	icsk->ack.rcv_mss = 1000;
	u32 before_limit = tp->rcv_wnd_limit;
	tcp_data_arrived(sk, sparse);
	EXPECT_EQ(tp->rcv_wnd_limit, before_limit + 2 * 1000);
	// Never past the clamp, and not at all under memory pressure.
	tp->window_clamp = tp->rcv_wnd_limit + 100;
	tcp_data_arrived(sk, full);
	EXPECT_EQ(tp->rcv_wnd_limit, tp->window_clamp);
	tp->window_clamp = 65535;
	before_limit = tp->rcv_wnd_limit;
	tcp_memory_pressure = 1;
	tcp_data_arrived(sk, full);
	EXPECT_EQ(tp->rcv_wnd_limit, before_limit);
	tcp_memory_pressure = 0;
	// Short segments do not grow it.
	struct skbuff *tiny = pulled(1000, 100);
	tcp_data_arrived(sk, tiny);
	EXPECT_EQ(tp->rcv_wnd_limit, before_limit);
	kfree_skb(full);
	kfree_skb(sparse);
	kfree_skb(tiny);
}

TEST_F(Queue, AckDecisions)
{
	struct ack_case {
		const char *name;
		u32 unacked;   // rcv_nxt - rcv_wnd_base
		u32 limit;     // what the window offer may reach
		u8 quick, pingpong;
		bool ofo, ofo_possible;
		bool immediate;
	} cases[] = {
		{"nothing special", 100, 20000, 0, 0, false, true, false},
		{"more than one MSS, window as large", 600, 20000, 0, 0, false, false, true},
		{"more than one MSS, window shrinking", 600, 10000, 0, 0, false, false, false},
		{"exactly one MSS", 536, 20000, 0, 0, false, false, false},
		{"quick ACKs left", 10, 20000, 3, 0, false, false, true},
		{"quick ACKs but interactive", 10, 20000, 3, 1, false, false, false},
		{"hole and out of order possible", 10, 20000, 0, 0, true, true, true},
		{"hole but the caller rules it out", 10, 20000, 0, 0, true, false, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		TearDown();
		SetUp();
		tp->rcv_nxt = tp->rcv_wnd_base + c.unacked;
		tp->rcv_wnd_limit = c.limit;
		if (c.ofo)
			arrive(tp->rcv_nxt + 1000, 10);
		icsk->ack.ack_quick = c.quick;
		icsk->ack.ack_pingpong = c.pingpong;
		icsk->ack.ack_pending = ICSK_ACK_SCHED;
		sent.clear();
		tcp_ack_decide(sk, c.ofo_possible);
		if (c.immediate) {
			EXPECT_EQ(acks_sent(tp->rcv_nxt), 1u);
			EXPECT_EQ(icsk->ack.ack_pending, 0);
			EXPECT_EQ(tp->rcv_wnd_base, tp->rcv_nxt);
		} else {
			EXPECT_TRUE(sent.empty());
			EXPECT_TRUE(icsk->ack.ack_pending & ICSK_ACK_TIMER);
			EXPECT_TRUE(delack_armed());
		}
	}
}

TEST_F(Queue, DuplicateSegmentIsAnsweredAtOnce)
{
	struct skbuff *skb = segment(900, 200);
	icsk->ack.ack_pending = ICSK_ACK_SCHED;
	tcp_dup_ack(sk, skb);
	EXPECT_EQ(acks_sent(1000), 1u);
	EXPECT_EQ(icsk->ack.ack_pending, 0);
	EXPECT_EQ(counter(NET_MIB_DELAYEDACKLOST), 1u);
	// The ACK reports the duplicate part, and the report is then done.
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].sacks, std::vector<range>({{900, 1000}}));
	EXPECT_FALSE(tp->rx_opt.dsack);
	kfree_skb(skb);
	// A segment ahead gets an ACK but no report.
	tp->rx_opt.dsack = 0;
	skb = segment(1500, 100);
	tcp_dup_ack(sk, skb);
	EXPECT_EQ(acks_sent(1000), 2u);
	EXPECT_TRUE(sent[1].sacks.empty());
	EXPECT_FALSE(tp->rx_opt.dsack);
	EXPECT_EQ(counter(NET_MIB_DELAYEDACKLOST), 1u);
	kfree_skb(skb);
}

TEST_F(Queue, InitialReceiveMss)
{
	struct mss_case {
		u32 adv, send, wnd;
		u16 want;
	} cases[] = {{1460, 1460, 65535, 536}, {400, 1460, 65535, 400}, {1460, 300, 65535, 300},
		     {1460, 1460, 600, 300}, {1460, 1460, 100, 88}, {60, 1460, 65535, 88}};
	for (const auto &c : cases) {
		tp->adv_mss = (u16)c.adv;
		tp->send_mss = c.send;
		tp->rcv_wnd = c.wnd;
		tcp_initialize_rcv_mss(sk);
		EXPECT_EQ(icsk->ack.rcv_mss, c.want) << c.adv << " " << c.send << " " << c.wnd;
	}
}

TEST_F(Queue, BuffersAtEstablishmentAndAutotuning)
{
	sk->rcvbuf = 4096;
	sk->sndbuf = 2048;
	tp->window_clamp = 65535;
	tp->rcv_wnd = 5840;
	tp->rcv_wnd_limit = 5840;
	jiffies = 100000;
	tcp_size_buffers(sk);
	// 1460 + 352 holds 1359 of window at scale 2, 1940 holds 1455: two
	// steps of 128 more.
	const int r = 1460 + 352 + 256;
	EXPECT_EQ(sk->rcvbuf, 4 * r);
	EXPECT_EQ(sk->sndbuf, 3 * (1460 + 352));
	EXPECT_EQ(tp->rcvq_space, 5840);
	const u32 maxwin = (u32)tcp_win_from_space(4 * r);
	// Clamped to the buffer's window, then one MSS below it for the
	// application's share.
	EXPECT_EQ(tp->window_clamp, maxwin - 1460);
	EXPECT_EQ(tp->rcv_wnd_limit, tp->window_clamp);
	EXPECT_EQ(tp->snd_cwnd_stamp, (u32)jiffies);

	// Autotuning over a scripted reading pattern: rtt 10 ticks.
	tp->rcv_rtt = 8 * 10;
	tp->read_seq = tp->rcvq_seq = 1000;
	tp->rcvq_time = 0;
	tcp_autotune_rcvbuf(sk); // starts the first period only
	EXPECT_EQ(tp->rcvq_time, (u32)jiffies);
	EXPECT_EQ(tp->rcvq_space, 5840);
	struct step {
		u32 ticks, bytes_read;
		int space, rcvbuf;
	} steps[] = {
		{5, 20000, 5840, 4 * r},                            // before one RTT: nothing
		{10, 20000, 40000, (40000 / 1460) * r},             // read 20000 in the period
		{10, 10000, 40000, (40000 / 1460) * r},             // less: no change
		{10, 400000, 800000, 1 << 20},                      // capped at the maximum
	};
	int buf = sk->rcvbuf;
	for (const auto &s : steps) {
		jiffies += s.ticks;
		if (s.ticks < 10) {
			tp->read_seq += s.bytes_read;
			tcp_autotune_rcvbuf(sk);
			EXPECT_EQ(tp->rcvq_space, s.space);
			EXPECT_EQ(sk->rcvbuf, buf);
			tp->read_seq -= s.bytes_read;
			continue;
		}
		tp->read_seq += s.bytes_read;
		tcp_autotune_rcvbuf(sk);
		EXPECT_EQ(tp->rcvq_space, s.space);
		buf = std::max(buf, s.rcvbuf);
		EXPECT_EQ(sk->rcvbuf, buf);
		EXPECT_EQ(tp->rcvq_seq, tp->read_seq);
	}
	EXPECT_EQ(tp->window_clamp, 800000u);

	// A buffer the application fixed stays.
	sk->userlocks |= SOCK_RCVBUF_LOCK;
	sk->rcvbuf = 5000;
	jiffies += 10;
	tp->read_seq += 2000000;
	tcp_autotune_rcvbuf(sk);
	EXPECT_EQ(sk->rcvbuf, 5000);
}

// Fills the receive queue with badly filled packets beyond the buffer.
class Prune : public Conn {
protected:
	void fill(int in_order, int ofo)
	{
		for (int i = 0; i < in_order; i++)
			arrive(tp->rcv_nxt, 100);
		for (int i = 0; i < ofo; i++)
			arrive(tp->rcv_nxt + 1000 + i * 100, 100);
	}
};

TEST_F(Prune, CollapseKeepsDataIntact)
{
	sk->rcvbuf = 1 << 20;
	fill(30, 20);
	ASSERT_EQ(skb_queue_len(&sk->receive_queue), 30u);
	std::vector<u8> before_bytes = queued_bytes();
	int mem_before = atomic_read(&sk->rmem_alloc);
	// Now the buffer is smaller than what is queued: the next segment prunes.
	sk->userlocks |= SOCK_RCVBUF_LOCK;
	sk->rcvbuf = mem_before / 2;
	u32 nxt = tp->rcv_nxt;
	arrive(nxt, 100);
	EXPECT_EQ(counter(NET_MIB_PRUNECALLED), 1u);
	EXPECT_GT(counter(NET_MIB_TCPRCVCOLLAPSED), 0u);
	EXPECT_EQ(counter(NET_MIB_OFOPRUNED), 0u);
	EXPECT_LT(skb_queue_len(&sk->receive_queue), 10u);
	EXPECT_EQ(skb_queue_len(&tp->out_of_order_queue), 1u);
	std::vector<range> ofo = ofo_ranges();
	EXPECT_EQ(ofo, (std::vector<range>{{nxt + 1000, nxt + 3000}}));
	// Every byte is still there, in order, with the new segment after.
	for (u32 s = nxt; s < nxt + 100; s++)
		before_bytes.push_back(data(s));
	EXPECT_EQ(queued_bytes(), before_bytes);
	EXPECT_LE(atomic_read(&sk->rmem_alloc), sk->rcvbuf);
	// The collapsed out-of-order data is whole too.
	struct skbuff *o = skb_peek(&tp->out_of_order_queue);
	std::vector<u8> ob(o->len);
	ASSERT_EQ(skb_copy_bits(o, 0, ob.data(), (int)o->len), 0);
	for (u32 i = 0; i < o->len; i++)
		ASSERT_EQ(ob[i], data(TCP_SKB_CB(o)->seq + i)) << i;
	EXPECT_EQ(o->len, 2000u);
}

TEST_F(Prune, CollapseFirstThenPurgeOutOfOrder)
{
	sk->rcvbuf = 1 << 20;
	// Holes everywhere: collapsing cannot merge the out-of-order packets.
	for (int i = 0; i < 20; i++)
		arrive(tp->rcv_nxt + 1000 + i * 200, 100);
	arrive(tp->rcv_nxt, 100);
	ASSERT_EQ(tp->rx_opt.num_sacks, 4);
	// Room for what the receive queue holds and one more packet.
	const int one = (int)skb_peek(&sk->receive_queue)->truesize;
	sk->userlocks |= SOCK_RCVBUF_LOCK;
	sk->rcvbuf = 2 * one + one / 2;
	u32 nxt = tp->rcv_nxt;
	arrive(nxt, 100);
	EXPECT_EQ(counter(NET_MIB_PRUNECALLED), 1u);
	// Collapsing came first, and was not enough.
	EXPECT_GT(counter(NET_MIB_TCPRCVCOLLAPSED), 0u);
	EXPECT_EQ(counter(NET_MIB_OFOPRUNED), 1u);
	EXPECT_TRUE(skb_queue_empty(&tp->out_of_order_queue));
	EXPECT_EQ(tp->rx_opt.num_sacks, 0);
	EXPECT_EQ(tp->rcv_nxt, nxt + 100);
	EXPECT_LE(atomic_read(&sk->rmem_alloc), sk->rcvbuf);
}

TEST_F(Prune, WhatCannotFitIsDroppedWithoutStateChange)
{
	sk->userlocks |= SOCK_RCVBUF_LOCK;
	sk->rcvbuf = 1 << 20;
	fill(3, 0);
	// The queued data is well filled already and larger than the buffer.
	sk->rcvbuf = 256;
	u32 nxt = tp->rcv_nxt;
	arrive(nxt, 100);
	EXPECT_EQ(counter(NET_MIB_RCVPRUNED), 1u);
	EXPECT_EQ(tp->rcv_nxt, nxt);
	EXPECT_EQ(tp->predict_word, 0u);
	// An application-fixed buffer is not raised; an unfixed one is.
	EXPECT_EQ(sk->rcvbuf, 256);
	sk->userlocks = 0;
	arrive(nxt, 100);
	EXPECT_EQ(tp->rcv_nxt, nxt + 100);
	EXPECT_GE(sk->rcvbuf, 256);
}

TEST_F(Prune, OfoPurgeOnEmptyQueue)
{
	EXPECT_EQ(tcp_ofo_purge(sk), 0);
	arrive(3000, 10);
	tp->rx_opt.dsack = 1;
	EXPECT_EQ(tcp_ofo_purge(sk), 1);
	EXPECT_EQ(tp->rx_opt.num_sacks, 0);
	EXPECT_FALSE(tp->rx_opt.dsack);
}

} // namespace
} // namespace rcvtest
