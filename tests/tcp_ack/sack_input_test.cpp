// Acknowledgement numbers and SACK blocks a peer may send wrongly: old,
// impossible, beyond what was sent, reversed, D-SACKs, all answered as
// they must be and counted, never upsetting the scoreboard.
#include "fixture.h"
#include <orvane/netdevice.h>

namespace tcpack {
namespace {

struct bad_case {
	const char *name;
	int ack;                         // in segments from ISS
	std::vector<sack_block> blocks;
	u32 undo_marker = 0;             // with undo_retrans 1
	u32 max_window = 65535;
	int result = 1;
	u32 sacked = 0;
	int undo_retrans = 1;
	std::vector<std::pair<int, unsigned long>> counters = {};
};

// The queue holds segments 0..9, segments 0 and 1 acknowledged already:
// snd_una is segment 2, snd_nxt segment 10.
const bad_case cases[] = {
	{"block beyond snd_nxt", 2, {blk(5, 12)}, 0, 65535, 1, 0, 1, {{NET_MIB_TCPSACKDISCARD, 1}}},
	{"reversed block", 2, {{ISS + 6 * MSS, ISS + 5 * MSS}}, 0, 65535, 1, 0, 1, {{NET_MIB_TCPSACKDISCARD, 1}}},
	{"empty block", 2, {{ISS + 6 * MSS, ISS + 6 * MSS}}, 0, 65535, 1, 0, 1, {{NET_MIB_TCPSACKDISCARD, 1}}},
	{"a plain block below snd_una after a good one", 2, {blk(4, 5), blk(0, 1)}, 0, 65535, 1, 1, 1,
	 {{NET_MIB_TCPSACKDISCARD, 1}, {NET_MIB_TCPDSACKRECV, 0}}},
	{"D-SACK below snd_una without an undo point", 2, {blk(0, 1)}, 0, 65535, 1, 0, 1,
	 {{NET_MIB_TCPDSACKRECV, 1}, {NET_MIB_TCPDSACKIGNOREDNOUNDO, 1}}},
	{"D-SACK below snd_una of a retransmission: undo counts it", 2, {blk(0, 1)}, ISS, 65535, 1, 0, 0,
	 {{NET_MIB_TCPDSACKRECV, 1}, {NET_MIB_TCPDSACKIGNOREDOLD, 1}}},
	{"D-SACK inside the second block", 2, {blk(3, 4), blk(3, 5)}, 0, 65535, 1, 2, 1,
	 {{NET_MIB_TCPDSACKOFORECV, 1}, {NET_MIB_TCPSACKDISCARD, 0}}},
	{"old ACK with a new SACK still tags", 1, {blk(4, 5)}, 0, 65535, 0, 1, 1, {{NET_MIB_TCPSACKDISCARD, 0}}},
	{"old ACK with a block beyond snd_nxt", 1, {blk(4, 12)}, 0, 65535, 0, 0, 1, {{NET_MIB_TCPSACKDISCARD, 1}}},
	{"ACK older than a window", 1, {blk(4, 5)}, 0, 500, 0, 0, 1, {}},
	{"ACK of data never sent", 11, {blk(4, 5)}, 0, 65535, -1, 0, 1, {}},
};

class BadInput : public TcpAckTest, public ::testing::WithParamInterface<bad_case> {};

TEST_P(BadInput, AnsweredAndCounted)
{
	const bad_case &c = GetParam();
	build(10, SACK);
	ASSERT_EQ(ack(ISS + 2 * MSS), 1);
	tp->undo_marker = c.undo_marker;
	tp->undo_retrans = 1;
	tp->max_window = c.max_window;
	std::vector<unsigned long> before;
	for (auto &k : c.counters)
		before.push_back(mib(k.first));
	u32 una = tp->snd_una, packets = tp->packets_out, wnd = tp->snd_wnd;

	EXPECT_EQ(ack(ISS + (u32)c.ack * MSS, c.blocks), c.result);
	EXPECT_EQ(tp->sacked_out, c.sacked);
	EXPECT_EQ(tp->undo_retrans, c.undo_retrans);
	EXPECT_EQ(tp->snd_una, una);
	EXPECT_EQ(tp->packets_out, packets);
	EXPECT_EQ(queued_packets(), packets);
	if (c.result <= 0)
		EXPECT_EQ(tp->snd_wnd, wnd);
	for (size_t i = 0; i < c.counters.size(); i++)
		EXPECT_EQ(mib(c.counters[i].first) - before[i], c.counters[i].second) << "counter " << c.counters[i].first;
}

INSTANTIATE_TEST_SUITE_P(Sack, BadInput, ::testing::ValuesIn(cases),
			 [](const ::testing::TestParamInfo<bad_case> &info) { return "c" + std::to_string(info.index); });

TEST_F(TcpAckTest, OldAckWithSackSettlesOpenToReorder)
{
	build(10, SACK);
	ack(ISS + 2 * MSS);
	EXPECT_EQ(ack(ISS + MSS, {blk(4, 6)}), 0);
	EXPECT_EQ(tp->sacked_out, 2u);
	EXPECT_EQ(inet_csk(sk)->ca_state, TCP_CA_Disorder);
}

// A D-SACK shows the peer sends them; the block cache lets a repeated
// block pass without a second walk, and a wider one tags only what is new.
TEST_F(TcpAckTest, SackCacheAndHighestSack)
{
	build(10, SACK);
	ack(ISS, {blk(2, 4)});
	EXPECT_EQ(tp->fack_count, 4u);
	EXPECT_EQ(tp->highest_sack, seg(4));
	EXPECT_EQ(tp->recv_sack_cache[TCP_NUM_SACKS - 1].start_seq, ISS + 2 * MSS);
	ack(ISS, {blk(2, 4)});
	EXPECT_EQ(tp->sacked_out, 2u);
	ack(ISS, {blk(2, 6)});
	EXPECT_EQ(tp->sacked_out, 4u);
	EXPECT_EQ(tp->fack_count, 6u);
	EXPECT_EQ(tp->highest_sack, seg(6));
	// A hole below the cached block filled later.
	ack(ISS, {blk(1, 6)});
	EXPECT_EQ(tp->sacked_out, 5u);
	EXPECT_TRUE(TCP_SKB_CB(seg(1))->sacked & TCPCB_SACKED_ACKED);
	EXPECT_FALSE(tp->rx_opt.sack_ok & TCP_DSACK_SEEN);
	ack(ISS, {blk(3, 4), blk(1, 6)});
	EXPECT_TRUE(tp->rx_opt.sack_ok & TCP_DSACK_SEEN);
	EXPECT_EQ(tp->sacked_out, 5u);
}

// SACKs below the highest SACKed segment show reordering: the limit rises
// and FACK goes off.
TEST_F(TcpAckTest, SackBelowHighestRaisesReordering)
{
	build(10, FACK);
	unsigned long before = mib(NET_MIB_TCPFACKREORDER);
	ack(ISS, {blk(8, 9)});
	ack(ISS, {blk(1, 2), blk(8, 9)});
	EXPECT_EQ(tp->reordering, 8);
	EXPECT_FALSE(tcp_is_fack(tp));
	EXPECT_EQ(mib(NET_MIB_TCPFACKREORDER), before + 1);
}

// An ACK of several offloaded segments: only whole SACK blocks of them are
// tagged, and a partial ACK trims the packet and keeps it queued.
TEST_F(TcpAckTest, OffloadedPackets)
{
	tp->rx_opt.sack_ok = TCP_SACK_SEEN;
	tp->snd_cwnd = 10;
	// Only the tagging here: seven forward-acknowledged segments and eight
	// in flight start no recovery.
	tp->reordering = 7;
	sk->gso_type = SKB_GSO_TCPV4;
	sk->route_caps = NETIF_F_SG | NETIF_F_TSO;
	queue_packet(3);
	struct skbuff *big = queue_packet(4);
	queue_packet(1);
	ack(ISS, {{ISS + 3 * MSS, ISS + 7 * MSS}});
	EXPECT_EQ(tp->sacked_out, 4u);
	EXPECT_EQ(tp->fack_count, 7u);
	EXPECT_EQ(queued_packets(), 3u); // whole packets: nothing split
	// Two and a half segments of the first packet acknowledged.
	ack(ISS + 2 * MSS + 500);
	struct skbuff *head = tcp_write_queue_head(sk);
	EXPECT_EQ(TCP_SKB_CB(head)->seq, ISS + 2 * MSS + 500);
	EXPECT_EQ(head->len, 500u);
	EXPECT_EQ(tcp_skb_pcount(head), 1);
	EXPECT_EQ(tp->packets_out, 6u);
	EXPECT_EQ(queued_packets(), 3u);
	EXPECT_EQ(tcp_write_queue_next(sk, head), big);
}

// A SACK block covering the tail of a multi-segment packet splits it at a
// segment boundary and tags only the part it covers.
TEST_F(TcpAckTest, BlockInsideOffloadedPacketSplitsIt)
{
	tp->rx_opt.sack_ok = TCP_SACK_SEEN;
	tp->snd_cwnd = 10;
	tp->reordering = 10; // only the tagging here, no recovery
	sk->gso_type = SKB_GSO_TCPV4;
	sk->route_caps = NETIF_F_SG | NETIF_F_TSO;
	struct skbuff *big = queue_packet(4);
	ack(ISS, {{ISS + 2 * MSS, ISS + 4 * MSS}});
	ASSERT_EQ(queued_packets(), 2u);
	EXPECT_EQ(TCP_SKB_CB(big)->end_seq, ISS + 2 * MSS);
	EXPECT_FALSE(TCP_SKB_CB(big)->sacked & TCPCB_SACKED_ACKED);
	struct skbuff *tail = tcp_write_queue_next(sk, big);
	EXPECT_EQ(TCP_SKB_CB(tail)->seq, ISS + 2 * MSS);
	EXPECT_TRUE(TCP_SKB_CB(tail)->sacked & TCPCB_SACKED_ACKED);
	EXPECT_EQ(tcp_skb_pcount(big) + tcp_skb_pcount(tail), 4);
	EXPECT_EQ(tp->sacked_out, 2u);
	EXPECT_EQ(tp->packets_out, 4u);
}

// With offload on the route, SACKed data moves into the SACKed packet
// before it, and emptied packets leave the queue.
TEST_F(TcpAckTest, SackedDataMergesIntoPreviousPacket)
{
	tp->rx_opt.sack_ok = TCP_SACK_SEEN;
	tp->snd_cwnd = 10;
	sk->route_caps = NETIF_F_SG | NETIF_F_TSO;
	for (int i = 0; i < 4; i++)
		queue_paged_packet(1);
	unsigned long merged = mib(NET_MIB_TCPSACKMERGED);
	ack(ISS, {blk(1, 2)});
	ack(ISS, {blk(1, 3)});
	EXPECT_EQ(queued_packets(), 3u);
	EXPECT_EQ(mib(NET_MIB_TCPSACKMERGED), merged + 1);
	struct skbuff *joined = seg(1);
	EXPECT_EQ(TCP_SKB_CB(joined)->end_seq, ISS + 3 * MSS);
	EXPECT_EQ(tcp_skb_pcount(joined), 2);
	EXPECT_EQ(tcp_skb_mss(joined), (int)MSS);
	EXPECT_EQ(tp->sacked_out, 2u);
	EXPECT_EQ(tp->fack_count, 3u);
	EXPECT_EQ(tp->highest_sack, seg(3));
	// A block covering a packet after a hole but ahead of SACKed data.
	ack(ISS, {blk(1, 4)});
	EXPECT_EQ(queued_packets(), 2u);
	EXPECT_EQ(tcp_skb_pcount(seg(1)), 3);
	EXPECT_EQ(tp->sacked_out, 3u);
	EXPECT_EQ(tp->highest_sack, nullptr);
	ack(ISS + 4 * MSS);
	EXPECT_EQ(tcp_write_queue_head(sk), nullptr);
	EXPECT_EQ(tp->sacked_out, 0u);
}

} // namespace
} // namespace tcpack
