// The receive entry: malformed segments, the no-socket case with its
// port 179 rule and the diverter, the stateless reset and ACK as they go
// on the wire, and the TIME-WAIT verdicts.
#include "tcp_fixture.h"

namespace {

TEST_F(tcp_test, malformed_segments_are_dropped_and_counted)
{
	struct mcase {
		const char *what;
		int doff;
		size_t cut; // bytes of the header kept, 0 all
		bool bad_check;
		size_t payload;
		unsigned long inerrs;
		size_t offers; // a long segment's sum is checked after the lookup
	} cases[] = {
		{"data offset 4", 4, 0, false, 0, 1, 0},
		{"data offset 0", 0, 0, false, 0, 1, 0},
		{"header of 12 bytes", -1, 12, false, 0, 0, 0},
		{"data offset past the packet", 15, 0, false, 0, 0, 0},
		{"bad checksum", -1, 0, true, 0, 1, 0},
		{"bad checksum, 100 bytes", -1, 0, true, 80, 1, 1},
	};
	for (const mcase &c : cases) {
		SCOPED_TRACE(c.what);
		memset(init_net.ipv4.mib.tcp_statistics.copy[0], 0, TCP_MIB_MAX * sizeof(long));
		memset(init_net.ipv4.mib.tcp_statistics.copy[1], 0, TCP_MIB_MAX * sizeof(long));
		segment s;
		s.dport = 4444;
		s.doff = c.doff;
		s.bad_check = c.bad_check;
		s.payload.assign(c.payload, 7);
		diverter_offers.clear();
		std::vector<u8> b = s.bytes();
		if (c.cut)
			b.resize(c.cut);
		skbuff *skb = test_local_datagram(dev, in_rt, IPPROTO_TCP, s.src, s.dst, b);
		EXPECT_EQ(inet_protocol_table[IPPROTO_TCP]->handler(skb), 0);
		EXPECT_EQ(tcp_mib(TCP_MIB_INSEGS), 1u);
		EXPECT_EQ(tcp_mib(TCP_MIB_INERRS), c.inerrs);
		EXPECT_TRUE(tcp_sent.empty());
		EXPECT_EQ(diverter_offers.size(), c.offers);
	}
}

TEST_F(tcp_test, segments_for_other_hosts_are_freed_uncounted)
{
	skbuff *skb = datagram(segment{});
	skb->pkt_type = PACKET_OTHERHOST;
	EXPECT_EQ(inet_protocol_table[IPPROTO_TCP]->handler(skb), 0);
	EXPECT_EQ(tcp_mib(TCP_MIB_INSEGS), 0u);
	EXPECT_TRUE(tcp_sent.empty());
}

TEST_F(tcp_test, port_179_is_never_offered_nor_answered)
{
	segment to;
	to.dport = 179;
	segment from;
	from.sport = 179;
	from.dport = 5555;
	for (const segment &s : {to, from}) {
		EXPECT_EQ(receive(s), 0);
		EXPECT_TRUE(diverter_offers.empty());
		EXPECT_TRUE(tcp_sent.empty());
	}
	EXPECT_EQ(tcp_mib(TCP_MIB_OUTRSTS), 0u);
}

TEST_F(tcp_test, a_diverter_that_takes_the_segment_stops_the_reset)
{
	diverter_takes = true;
	EXPECT_EQ(receive(segment{}), 0);
	ASSERT_EQ(diverter_offers.size(), 1u);
	EXPECT_EQ(diverter_offers[0], (u32)IPPROTO_TCP);
	EXPECT_TRUE(tcp_sent.empty());
}

// The reset for a closed port, byte by byte: ports swapped, data offset 5,
// no options, a checksum over the pseudo-header.
TEST_F(tcp_test, reset_for_a_closed_port)
{
	struct rcase {
		const char *what;
		u8 flags;
		u32 seq, ack;
		size_t payload;
		u32 want_seq, want_ack;
		u8 want_flags;
	} cases[] = {
		{"SYN", F_SYN, 1000, 0, 0, 0, 1001, F_RST | F_ACK},
		{"SYN+FIN with data", F_SYN | F_FIN, 0xfffffff0, 0, 30, 0, 0xfffffff0 + 32, F_RST | F_ACK},
		{"ACK", F_ACK, 1000, 777777, 5, 777777, 0, F_RST},
		{"bare data", 0, 42, 0, 10, 0, 52, F_RST | F_ACK},
	};
	size_t n = 0;
	for (const rcase &c : cases) {
		SCOPED_TRACE(c.what);
		segment s;
		s.dport = 4444;
		s.flags = c.flags;
		s.seq = c.seq;
		s.ack = c.ack;
		s.payload.assign(c.payload, 0x61);
		EXPECT_EQ(receive(s), 0);
		ASSERT_EQ(diverter_offers.size(), n + 1) << "the diverter declines first";
		ASSERT_EQ(tcp_sent.size(), n + 1);
		std::vector<u8> p = sent_bytes(n++);
		ASSERT_EQ(p.size(), 40u);
		EXPECT_EQ(p[9], IPPROTO_TCP);
		EXPECT_EQ(get32(p, 12), be32_to_cpu(US));
		EXPECT_EQ(get32(p, 16), be32_to_cpu(PEER));
		EXPECT_EQ(get16(p, 20), 4444u);
		EXPECT_EQ(get16(p, 22), 1234u);
		EXPECT_EQ(get32(p, 24), c.want_seq);
		EXPECT_EQ(get32(p, 28), c.want_ack);
		EXPECT_EQ(p[32], 0x50);
		EXPECT_EQ(p[33], c.want_flags);
		EXPECT_EQ(get16(p, 34), 0u) << "window";
		EXPECT_EQ(get16(p, 38), 0u) << "urgent pointer";
		EXPECT_TRUE(tcp_sum_ok(p));
	}
	EXPECT_EQ(tcp_mib(TCP_MIB_OUTRSTS), 4u);
	EXPECT_EQ(tcp_mib(TCP_MIB_OUTSEGS), 4u);
}

TEST_F(tcp_test, resets_are_never_answered_nor_sent_off_host)
{
	segment rst;
	rst.flags = F_RST | F_ACK;
	rst.dport = 4444;
	EXPECT_EQ(receive(rst), 0);
	segment syn;
	syn.dport = 4444;
	EXPECT_EQ(receive(syn, fwd_rt), 0);
	EXPECT_EQ(diverter_offers.size(), 2u);
	EXPECT_TRUE(tcp_sent.empty());
	EXPECT_EQ(tcp_mib(TCP_MIB_OUTRSTS), 0u);
}

TEST_F(tcp_test, stateless_ack_layout)
{
	segment s;
	s.dport = 8080;
	s.sport = 40000;
	for (u32 ts : {0u, 0x01020304u}) {
		SCOPED_TRACE(ts);
		tcp_sent.clear();
		skbuff *skb = datagram(s);
		tcp_ipv4_send_ack(skb, 0x11111111, 0x22222222, 0x3344, ts, 0, 0);
		kfree_skb(skb);
		ASSERT_EQ(tcp_sent.size(), 1u);
		std::vector<u8> p = sent_bytes(0);
		kfree_skb(tcp_sent[0]);
		tcp_sent.clear();
		ASSERT_EQ(p.size(), ts ? 52u : 40u);
		EXPECT_EQ(get16(p, 20), 8080u);
		EXPECT_EQ(get16(p, 22), 40000u);
		EXPECT_EQ(get32(p, 24), 0x11111111u);
		EXPECT_EQ(get32(p, 28), 0x22222222u);
		EXPECT_EQ(p[32], ts ? 0x80 : 0x50);
		EXPECT_EQ(p[33], F_ACK);
		EXPECT_EQ(get16(p, 34), 0x3344u);
		if (ts) {
			EXPECT_EQ(get32(p, 40), 0x0101080Au);
			EXPECT_EQ(get32(p, 44), (u32)jiffies);
			EXPECT_EQ(get32(p, 48), ts);
		}
		EXPECT_TRUE(tcp_sum_ok(p));
	}
	EXPECT_EQ(tcp_mib(TCP_MIB_OUTSEGS), 2u);
	EXPECT_EQ(tcp_mib(TCP_MIB_OUTRSTS), 0u);
}

// A TIME-WAIT record of (US:80, PEER:1234) in the established table.
struct tw_record {
	tcp_tw_sock *tw;
	explicit tw_record(u32 ttd)
	{
		tw = static_cast<tcp_tw_sock *>(calloc(1, sizeof(tcp_tw_sock)));
		tw_sock *t = &tw->tw;
		t->state = TCP_TIME_WAIT;
		t->substate = TCP_TIME_WAIT;
		t->family = PF_INET;
		t->net = &init_net;
		t->prot = &tcp_prot;
		t->rcv_saddr = US;
		t->daddr = PEER;
		t->num = 80;
		t->sport = cpu_to_be16(80);
		t->dport = cpu_to_be16(1234);
		t->ttd = ttd;
		t->hash = inet_ehashfn(&init_net, US, 80, PEER, cpu_to_be16(1234));
		atomic_set(&t->refcnt, 100); // never freed by the path under test
		hlist_nulls_add_head_rcu(&t->node, &inet_ehash_bucket(&tcp_hashinfo, t->hash)->twchain,
					 inet_ehash_nulls(&tcp_hashinfo, t->hash));
	}
	~tw_record()
	{
		// Off the death row (if a verdict put it there) and the table.
		inet_twsk_deschedule(&tw->tw, &tcp_death_row);
		free(tw);
	}
};

TEST_F(tcp_test, time_wait_ack_verdict_answers_from_the_record)
{
	tw_record r(jiffies + 5000);
	r.tw->snd_nxt = 5000;
	r.tw->rcv_nxt = 9000;
	r.tw->rcv_wnd = 64 << 3;
	r.tw->rcv_wscale = 3;
	r.tw->ts_recent = 0;
	// The peer repeats its FIN: our last ACK was lost.
	segment s;
	s.flags = F_FIN | F_ACK;
	s.seq = 8999;
	s.ack = 5000;
	EXPECT_EQ(receive(s), 0);
	ASSERT_EQ(tcp_sent.size(), 1u);
	std::vector<u8> p = sent_bytes(0);
	EXPECT_EQ(get32(p, 24), 5000u);
	EXPECT_EQ(get32(p, 28), 9000u);
	EXPECT_EQ(p[33], F_ACK);
	EXPECT_EQ(get16(p, 34), 64u);
	EXPECT_TRUE(tcp_sum_ok(p));
	EXPECT_EQ(r.tw->tw.ttd, (u32)jiffies + TCP_TIMEWAIT_LEN) << "the wait starts again";
	EXPECT_EQ(atomic_read(&r.tw->tw.refcnt), 101) << "the lookup's reference is dropped, the death row holds one";
	EXPECT_FALSE(hlist_nulls_unhashed(&r.tw->tw.node));
	EXPECT_TRUE(diverter_offers.empty());
}

TEST_F(tcp_test, time_wait_rst_verdict_takes_the_no_socket_path)
{
	// Half closed (FIN-WAIT-2 kept as a record): new data is answered by a reset.
	tw_record r(jiffies + 5000);
	r.tw->tw.substate = TCP_FIN_WAIT2;
	r.tw->rcv_nxt = 1000;
	r.tw->rcv_wnd = 5840;
	segment s;
	s.flags = F_ACK;
	s.seq = 1000;
	s.ack = 31337;
	s.payload.assign(5, 0x61);
	EXPECT_EQ(receive(s), 0);
	EXPECT_EQ(diverter_offers.size(), 1u);
	ASSERT_EQ(tcp_sent.size(), 1u);
	std::vector<u8> p = sent_bytes(0);
	EXPECT_EQ(get32(p, 24), 31337u);
	EXPECT_EQ(p[33], F_RST);
	EXPECT_TRUE(hlist_nulls_unhashed(&r.tw->tw.node)) << "the record is killed";
	EXPECT_EQ(atomic_read(&r.tw->tw.refcnt), 99) << "the lookup's and the table's references go";
}

TEST_F(tcp_test, time_wait_bad_checksum_counts_in_errors)
{
	tw_record r(jiffies + 5000);
	segment s;
	s.flags = F_ACK;
	s.seq = 77; // out of window: a sound segment would be answered
	s.bad_check = true;
	s.payload.assign(80, 1); // past the size checked on arrival
	EXPECT_EQ(receive(s), 0);
	EXPECT_EQ(tcp_mib(TCP_MIB_INERRS), 1u);
	EXPECT_TRUE(tcp_sent.empty());
	EXPECT_EQ(atomic_read(&r.tw->tw.refcnt), 100);
}

} // namespace

namespace {

TEST_F(tcp_test, time_wait_syn_goes_to_the_listener)
{
	sock *l = listener(US, 80);
	tw_record r(jiffies + 5000);
	r.tw->rcv_nxt = 900; // the new SYN's 1000 lies beyond the old connection
	EXPECT_EQ(receive(segment{}), 0);
	EXPECT_EQ(inet_csk(l)->accept_queue.listen_opt->qlen, 1) << "the listener took the SYN";
	EXPECT_TRUE(hlist_nulls_unhashed(&r.tw->tw.node)) << "the record left the table";
	ASSERT_EQ(tcp_sent.size(), 1u);
	EXPECT_EQ(sent_bytes(0)[33], F_SYN | F_ACK);

	// Without a listener the SYN is answered like an ACK.
	inet_unhash(l);
	tw_record r2(jiffies + 5000);
	r2.tw->rcv_nxt = 900;
	EXPECT_EQ(receive(segment{}), 0);
	ASSERT_EQ(tcp_sent.size(), 2u);
	EXPECT_EQ(sent_bytes(1)[33], F_ACK);
	EXPECT_FALSE(hlist_nulls_unhashed(&r2.tw->tw.node));
}

// A reader waiting in a receive call gets the segment on its prequeue.
TEST_F(tcp_test, prequeue_for_a_waiting_reader)
{
	sock *sk = connection(80, 1234);
	tcp_control_block *tp = tcp_sk(sk);
	tp->ucopy.reader_task = current;
	tp->rcv_nxt = 1000; // the ACK is acceptable when it is processed
	tp->ack_rcv_time = 0;
	segment s;
	s.flags = F_ACK;
	EXPECT_EQ(receive(s), 0);
	EXPECT_EQ(skb_queue_len(&tp->ucopy.prequeue), 1u);
	EXPECT_EQ(tp->ack_rcv_time, 0u) << "left for the reader";
	inet_conn_sock *icsk = inet_csk(sk);
	EXPECT_TRUE(icsk->ack.ack_pending & ICSK_ACK_TIMER);
	EXPECT_EQ(icsk->ack.ack_timeout, jiffies + 150);
	EXPECT_TRUE(timer_pending(&icsk->delack_timer));

	// Over the receive buffer: everything is processed at once.
	sk->rcvbuf = (int)tp->ucopy.prequeue_mem + 1;
	EXPECT_EQ(receive(s), 0);
	EXPECT_EQ(skb_queue_len(&tp->ucopy.prequeue), 0u);
	EXPECT_EQ(tp->ucopy.prequeue_mem, 0);
	EXPECT_EQ(tp->ack_rcv_time, tcp_time_stamp()) << "the ACKs were processed";
	EXPECT_EQ(net_mib(NET_MIB_TCPPREQUEUEDROPPED), 2u);

	// A socket owned by a process queues on its backlog instead.
	tp->ucopy.reader_task = nullptr;
	sk->rcvbuf = 1 << 20;
	sk->lock.owned = 1;
	EXPECT_EQ(receive(s), 0);
	EXPECT_NE(sk->backlog.head, nullptr);
	EXPECT_GT(sk->backlog.len, 0);
	sk->lock.owned = 0;
	skbuff *b = sk->backlog.head;
	sk->backlog.head = sk->backlog.tail = nullptr;
	sk->backlog.len = 0;
	kfree_skb(b);
}

} // namespace
