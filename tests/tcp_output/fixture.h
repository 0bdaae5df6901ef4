// fixture.h: a TCP socket over the real namespaces, statistics and packet
// buffers, with a route record and an address-family table whose transmit
// operation keeps the bytes of every segment handed to it.
#pragma once
#include <gtest/gtest.h>
#include <vector>
#include "kheaders_prep.h"
#include <net/tcp.h>
#include <net/dst.h>
#include <net/net_namespace.h>

// The slab fake's failure switch: 0 fails every allocation, -1 none.
extern "C" int fake_slab_fail_after;

namespace tcpout {

// One segment as queue_xmit received it.
struct segment {
	std::vector<u8> bytes;
	u32 seq() const { return be(4); }
	u32 ack() const { return be(8); }
	u8 doff_bytes() const { return (u8)((bytes[12] >> 4) * 4); }
	u8 flags() const { return bytes[13]; }
	u16 window() const { return (u16)((bytes[14] << 8) | bytes[15]); }
	u16 urg_ptr() const { return (u16)((bytes[18] << 8) | bytes[19]); }
	size_t payload() const { return bytes.size() - doff_bytes(); }
	std::vector<u8> options() const
	{
		return std::vector<u8>(bytes.begin() + 20, bytes.begin() + doff_bytes());
	}
	u32 be(size_t at) const
	{
		return ((u32)bytes[at] << 24) | ((u32)bytes[at + 1] << 16) | ((u32)bytes[at + 2] << 8) | bytes[at + 3];
	}
};

class TcpOut : public ::testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;

	// Appends len bytes of unsent data (byte i of the stream is (u8)seq).
	struct skbuff *queue_data(u32 len, u8 flags = TCPCB_FLAG_ACK, int ip_summed = CHECKSUM_PARTIAL);
	// Makes the socket able to build large offload packets.
	void enable_offload();
	// Bytes and counters.
	unsigned long tcp_stat(int field);
	unsigned long net_stat(int field);
	int queue_len() { return (int)skb_queue_len(&sk->write_queue); }
	// Checks the write queue's packets cover its head's sequence up to
	// write_seq without gaps, their bytes follow the stream pattern and
	// their segment counts their sizes.
	void expect_queue_consistent();

	struct sock *sk = nullptr;
	struct tcp_control_block *tp = nullptr;
	struct inet_conn_sock *icsk = nullptr;
	struct dst *dst = nullptr;
	std::vector<segment> &sent();
	std::vector<int> &ca_events();
	static int &xmit_result();
	int saved_sysctls[12];
};


} // namespace tcpout
