// fixture.h: a connection record with a write queue of real packets over
// the real TCP (output, retransmission, split and trim, timers), a transmit
// hook that keeps what was sent, ACK segments built as the receive path
// hands them over, and a test congestion-control record with Reno
// arithmetic.
#pragma once
#include <gtest/gtest.h>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/gfp.h>
#include <orvane/skbuff.h>
#include <net/dst.h>
#include <net/tcp.h>

namespace tcpack {

// The sequence numbers of the segments handed to the transmit hook.
extern std::vector<u32> sent_seqs;
// And their payload lengths.
extern std::vector<u32> sent_lens;

// What the congestion record heard.
struct ca_log {
	int avoid = 0;
	int packets_acked = 0;
	u32 last_acked = 0;
	s32 last_rtt_us = 0;
	std::vector<int> events;
	std::vector<int> states;
};
extern ca_log ca_heard;
extern struct tcp_congestion_methods test_reno;

constexpr u32 MSS = 1000;
constexpr u32 ISS = 1000; // first sequence number of the write queue
constexpr u32 T0 = 100000; // when the queue was sent

enum sack_mode { RENO, SACK, FACK };

struct ack_opts {
	bool ece = false;
	u32 window = 65535;
	bool data = false; // carries one byte of data
	bool fast = false; // through the fast path
	u32 tsecr = 0;     // echoed time stamp, 0 none
};

class TcpAckTest : public ::testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;

	// n sent segments of MSS bytes from ISS, all sent at T0.
	void build(int n, sack_mode mode);
	// Queues one more packet of pcount segments; sent unless unsent.
	struct skbuff *queue_packet(u32 pcount, bool sent = true);
	// The same with its data in a page fragment, as offloading senders queue.
	struct skbuff *queue_paged_packet(u32 pcount);
	void send_more(int n);
	// The packet holding sequence number seq, or null.
	struct skbuff *packet_at(u32 seq);
	struct skbuff *seg(int i) { return packet_at(ISS + (u32)i * MSS); }
	// The real retransmitter resends segment i.
	void retransmit(int i);
	// Which segments (counted from ISS) went out since the last call.
	std::vector<int> take_sent();
	// An acknowledgement with these SACK blocks, processed.
	int ack(u32 ack_seq, const std::vector<sack_block> &blocks = {}, const ack_opts &o = {});
	struct skbuff *make_ack(u32 ack_seq, const std::vector<sack_block> &blocks, const ack_opts &o);
	// The counters agree with the tags on the queue.
	void expect_consistent();
	u32 queued_packets();
	unsigned long mib(int field);

	struct sock *sk = nullptr;
	struct tcp_control_block *tp = nullptr;
	struct dst route = {};
};

static inline sack_block blk(int from, int to) { return {ISS + (u32)from * MSS, ISS + (u32)to * MSS}; }

} // namespace tcpack
