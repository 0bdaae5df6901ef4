// fixture.h: an established TCP connection record over the real socket
// core, namespaces and statistics, and segments built as the receive path
// hands them over (header in place, control block filled in).
#pragma once
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <utility>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/gfp.h>
#include <orvane/jiffies.h>
#include <orvane/skbuff.h>
#include <orvane/socket.h>
#include <net/net_namespace.h>
#include <net/snmp.h>
#include <net/sock.h>
#include <net/tcp.h>

namespace rcvtest {

using range = std::pair<u32, u32>;

void boot_once();
extern struct proto test_prot;

// A segment the family's transmit hook was handed.
struct sent_segment {
	u32 seq, ack_seq;
	u16 window; // as on the wire (scaled)
	bool ack, fin, rst;
	u32 len; // payload
	std::vector<range> sacks; // the SACK option's blocks, first first
};
extern std::vector<sent_segment> sent;

class Conn : public ::testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;

	// A segment [seq, seq + len) of bytes data(seq..), with header flags.
	struct skbuff *segment(u32 seq, u32 len, bool fin = false, bool psh = false, u32 truesize_extra = 0);
	// The same with the header already taken off, as the fast path passes it.
	struct skbuff *pulled(u32 seq, u32 len, bool psh = false, u32 truesize_extra = 0)
	{
		struct skbuff *skb = segment(seq, len, false, psh, truesize_extra);
		__skb_pull(skb, sizeof(struct tcphdr));
		return skb;
	}
	// Queues it as the receive path does after its checks.
	void arrive(u32 seq, u32 len, bool fin = false) { tcp_queue_data(sk, segment(seq, len, fin)); }
	// The byte at sequence number seq.
	static u8 data(u32 seq) { return (u8)(seq * 13 + (seq >> 8)); }
	// What the receive queue holds, concatenated, from read_seq on.
	std::vector<u8> queued_bytes();
	std::vector<range> sack_blocks();
	std::vector<range> ofo_ranges();
	// Pure ACKs the hook saw acknowledging up to ack_seq.
	size_t acks_sent(u32 ack_seq) const;
	bool delack_armed() const { return timer_pending(&icsk->delack_timer) != 0; }
	unsigned long counter(int field) { return snmp_fold_field(&init_net.ipv4.mib.net_statistics, field) - base[field]; }

	struct sock *sk = nullptr;
	struct tcp_control_block *tp = nullptr;
	struct inet_conn_sock *icsk = nullptr;
	unsigned long base[NET_MIB_MAX] = {};
};

} // namespace rcvtest
