// SYNs on a listener: the request made and its SYN-ACK, and the drops
// that keep the request table and the accept queue in their limits.
#include "tcp_fixture.h"

namespace {

// Sends SYNs to a listener and compares its request table, the requests in it and the captured
// replies with what the limits allow. The table is sized from the backlog setting when a socket
// starts to listen, so SetUp changes the setting before a test calls listener(), and TearDown puts
// it back. Tests that need a loaded table write its counters by hand and later take the made-up
// amount off again.
struct listen_test : tcp_test {
	int saved_backlog = sysctl_max_syn_backlog;
	void SetUp() override
	{
		tcp_test::SetUp();
		sysctl_max_syn_backlog = 256;
	}
	void TearDown() override
	{
		sysctl_max_syn_backlog = saved_backlog;
		tcp_test::TearDown();
	}
	static listen_sock *table(sock *sk) { return inet_csk(sk)->accept_queue.listen_opt; }
	static segment syn_from(u16 sport, u32 seq = 1000)
	{
		segment s;
		s.sport = sport;
		s.seq = seq;
		return s;
	}
};

TEST_F(listen_test, syn_makes_a_request_and_sends_the_syn_ack)
{
	sock *l = listener(US, 80);
	segment s = syn_from(1234, 0xdeadbeef);
	EXPECT_EQ(receive(s), 0);
	ASSERT_EQ(table(l)->qlen, 1);
	request_sock *req = find_req(l, 1234);
	ASSERT_NE(req, nullptr);
	const inet_request_sock *ireq = inet_rsk(req);
	EXPECT_EQ(tcp_rsk(req)->peer_iss, 0xdeadbeefu);
	EXPECT_EQ(tcp_rsk(req)->own_iss, secure_tcpv4_isn(US, PEER, cpu_to_be16(80), cpu_to_be16(1234)));
	EXPECT_EQ(ireq->loc_addr, US);
	EXPECT_EQ(ireq->rmt_addr, PEER);
	EXPECT_EQ(ireq->loc_port, cpu_to_be16(80));
	EXPECT_EQ(ireq->rmt_port, cpu_to_be16(1234));
	EXPECT_EQ(req->mss, TCP_MSS_DEFAULT);
	EXPECT_EQ(req->ts_recent, 0u);
	EXPECT_EQ(req->expires, jiffies + TCP_TIMEOUT_INIT);
	EXPECT_EQ(req->rsk_ops, &tcp_request_sock_ops);

	ASSERT_EQ(tcp_sent.size(), 1u);
	// The captured bytes start at the 20-byte IP header, so TCP offsets are shifted by 20:
	// sequence number 24, acknowledgement 28, flags 33, window 34.
	std::vector<u8> p = sent_bytes(0);
	EXPECT_EQ(p[9], IPPROTO_TCP);
	EXPECT_EQ(get32(p, 16), be32_to_cpu(PEER));
	EXPECT_EQ(p[33], F_SYN | F_ACK);
	EXPECT_EQ(get32(p, 24), tcp_rsk(req)->own_iss);
	EXPECT_EQ(get32(p, 28), 0xdeadbeefu + 1);
	EXPECT_GT(req->rcv_wnd, 0u);
	EXPECT_EQ(get16(p, 34), std::min(req->rcv_wnd, 65535u)) << "a SYN-ACK's window is never scaled";
	EXPECT_TRUE(tcp_sum_ok(p));
	EXPECT_EQ(tcp_mib(TCP_MIB_OUTRSTS), 0u);
}

TEST_F(listen_test, ecn_is_agreed_only_with_ece_and_cwr)
{
	sock *l = listener(US, 80);
	segment both = syn_from(2000);
	// 0x40 is the ECE bit and 0x80 is CWR; a SYN asks for ECN by setting both.
	both.flags = F_SYN | 0x40 | 0x80;
	segment ece = syn_from(2001);
	ece.flags = F_SYN | 0x40;
	receive(both);
	receive(ece);
	ASSERT_EQ(table(l)->qlen, 2);
	ASSERT_NE(find_req(l, 2000), nullptr);
	ASSERT_NE(find_req(l, 2001), nullptr);
	EXPECT_EQ(inet_rsk(find_req(l, 2000))->ecn_agreed, 1);
	EXPECT_EQ(inet_rsk(find_req(l, 2001))->ecn_agreed, 0);
}

TEST_F(listen_test, syn_drops)
{
	struct dcase {
		const char *what;
		int qlen;
		u16 ack_backlog;
		int young;
		bool broadcast;
		bool dropped;
		bool message;
	} cases[] = {
		{"accepted", 0, 0, 0, false, false, false},
		{"table full", 512, 0, 0, false, true, false},
		{"broadcast route", 0, 0, 0, true, true, false},
		{"backlog over, two young", 0, 257, 2, false, true, false},
		{"backlog over, one young", 0, 257, 1, false, false, false},
		{"backlog at its limit", 0, 256, 5, false, false, false},
		{"192 pending: a quarter left", 192, 0, 0, false, false, false},
		{"193 pending: below a quarter", 193, 0, 0, false, true, true},
	};
	// With a limit of 256, 192 pending leaves 64 places, exactly a quarter, and the SYN is taken;
	// 193 leaves 63, so it is refused and logged. A full accept queue refuses when it is over its
	// limit and more than one request is young: 257 with two young fails, with one it passes.
	for (const dcase &c : cases) {
		SCOPED_TRACE(c.what);
		fake_printk_clear();
		jiffies += 100000;
		for (skbuff *skb : tcp_sent)
			kfree_skb(skb);
		tcp_sent.clear();
		sock *l = listener(US, 80);
		ASSERT_EQ(table(l)->max_qlen_log, 9) << "512 chains for 256";
		table(l)->qlen = c.qlen;
		table(l)->qlen_young = c.young;
		l->ack_backlog = c.ack_backlog;
		segment s = syn_from(1234);
		if (c.broadcast)
			s.dst = BCAST;
		EXPECT_EQ(receive(s, c.broadcast ? bc_rt : nullptr), 0);
		EXPECT_EQ(table(l)->qlen, c.qlen + (c.dropped ? 0 : 1));
		EXPECT_EQ(tcp_sent.size(), c.dropped ? 0u : 1u);
		EXPECT_EQ(printed("<7>TCP: drop open request from 192.168.0.1/1234\n"), c.message);
		EXPECT_EQ(tcp_mib(TCP_MIB_OUTRSTS), 0u) << "a dropped SYN gets no reset";
		// The requests the table was made to hold do not exist.
		table(l)->qlen -= c.qlen;
		table(l)->qlen_young = 0;
		l->ack_backlog = 0;
		inet_unhash(l);
	}
}

TEST_F(listen_test, a_syn_flood_stops_at_the_last_quarter)
{
	sock *l = listener(US, 80);
	// The limit is checked before the new request is counted: the SYN that finds 192 pending still
	// gets in and makes 193, and the other 107 of the 300 are refused.
	for (u16 port = 10000; port < 10300; port++)
		receive(syn_from(port, port * 7u));
	EXPECT_EQ(table(l)->qlen, 193);
	EXPECT_EQ(tcp_sent.size(), 193u);
	EXPECT_TRUE(printed("<7>TCP: drop open request from 192.168.0.1/"));
	EXPECT_EQ(chained_requests(l), 193);
}

TEST_F(listen_test, a_time_wait_handover_bypasses_the_full_table)
{
	sock *l = listener(US, 80);
	table(l)->qlen = 512;
	skbuff *skb = datagram(syn_from(1234));
	TCP_SKB_CB(skb)->seq = 1000;
	TCP_SKB_CB(skb)->when = 0x55667788; // the ISN the record suggests
	// Calling the handler directly lets the test fill the control block. A non-zero when becomes
	// the request's own ISN, and the full table does not stop it. The buffer remains the caller's
	// to free.
	EXPECT_EQ(tcp_v4_conn_request(l, skb), 0);
	kfree_skb(skb);
	EXPECT_EQ(table(l)->qlen, 513);
	request_sock *req = find_req(l, 1234);
	ASSERT_NE(req, nullptr);
	EXPECT_EQ(tcp_rsk(req)->own_iss, 0x55667788u);
	table(l)->qlen -= 512;
}

TEST_F(listen_test, request_ack_and_reset_helpers)
{
	sock *l = listener(US, 80);
	receive(syn_from(1234, 5000));
	request_sock *req = find_req(l, 1234);
	ASSERT_NE(req, nullptr);
	req->rcv_wnd = 4321;
	kfree_skb(tcp_sent[0]);
	tcp_sent.clear();
	segment ack = syn_from(1234, 5001);
	ack.flags = F_ACK;
	skbuff *skb = datagram(ack);
	req->rsk_ops->send_ack(skb, req);
	kfree_skb(skb);
	ASSERT_EQ(tcp_sent.size(), 1u);
	std::vector<u8> p = sent_bytes(0);
	// A SYN uses up one sequence number on either side, hence own_iss + 1 and 5000 + 1. The window
	// must be the 4321 written into the request, and 0x50 means a header of five words without
	// options.
	EXPECT_EQ(get32(p, 24), tcp_rsk(req)->own_iss + 1);
	EXPECT_EQ(get32(p, 28), 5001u);
	EXPECT_EQ(get16(p, 34), 4321u);
	EXPECT_EQ(p[32], 0x50) << "no timestamp echoed";
}

} // namespace
