// Receive processing of one segment: the state machine over a table of
// (state, segment) cases, sequence arithmetic across the 2^32 wrap, the
// option walk on malformed headers, PAWS, FIN in every state, the
// established fast path (queueing and the direct copy to a reader), urgent
// data and the send-space check. Sockets are TCP sockets of a test protocol
// with TCP's accounting, bound to their port, over the real lookup tables
// and death row; segments are real packets with a TCP header, and the rest
// of TCP is the real one: what it did is read from the socket, its queues,
// its timers, the counters and the segments it hands to the family's
// transmit method.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include "fake_printk.h"
#include <orvane/bitops.h>
#include <orvane/byteorder.h>
#include <orvane/errno.h>
#include <orvane/gfp.h>
#include <orvane/hardirq.h>
#include <orvane/inet.h>
#include <orvane/jiffies.h>
#include <orvane/net.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/socket.h>
#include <orvane/spinlock.h>
#include <orvane/time.h>
#include <orvane/timekeeping.h>
#include <orvane/timer.h>
#include <orvane/uio.h>
#include <asm/host-user.h>
#include <net/inet_hashtables.h>
#include "../ipv4_hash/tables.h"
#include <net/inet_timewait_sock.h>
#include <net/ipv4_setup.h>
#include <net/net_namespace.h>
#include <net/snmp.h>
#include <net/tcp.h>

extern "C" void idr_cache_boot_init(void);

namespace tcpin {
namespace {

// A segment as it went out.
struct out_seg {
	u32 seq, ack;
	u8 flags;
	u32 len;
};
std::vector<out_seg> sent;

int record_xmit(struct skbuff *skb, int)
{
	const struct tcphdr *th = tcp_hdr(skb);
	const u32 hlen = th->doff * 4u;
	EXPECT_GE(skb->len, hlen);
	sent.push_back({be32_to_cpu(th->seq), be32_to_cpu(th->ack_seq), ((const u8 *)th)[13], skb->len - hlen});
	kfree_skb(skb);
	return 0;
}
void no_check(struct sock *, int, struct skbuff *) {}

struct proto test_prot = {};
int conn_request_answer = 0;
int conn_requests = 0;
int rebuilds = 0;
int conn_request(struct sock *, struct skbuff *)
{
	conn_requests++;
	return conn_request_answer;
}
int rebuild_header(struct sock *)
{
	rebuilds++;
	return 0;
}
const struct conn_sock_methods test_af = {
	.queue_xmit = record_xmit,
	.send_check = no_check,
	.rebuild_header = rebuild_header,
	.conn_request = conn_request,
	.net_header_len = 20,
};

std::vector<struct sock *> destroyed_socks;
void destroy(struct sock *sk)
{
	destroyed_socks.push_back(sk);
	tcp_v4_destroy_sock(sk);
}

struct timewait_sock_ops test_tw_ops = {
	.twsk_slab = nullptr,
	.twsk_slab_name = nullptr,
	.twsk_obj_size = sizeof(struct tcp_tw_sock),
	.twsk_unique = nullptr,
	.twsk_destructor = tcp_twsk_destructor,
};

int state_changes, readable, errors, write_spaces;
void note_state_change(struct sock *) { state_changes++; }
void note_readable(struct sock *, int) { readable++; }
void note_error(struct sock *) { errors++; }
void note_write_space(struct sock *) { write_spaces++; }

unsigned freed_skbs;
void note_free(struct skbuff *) { freed_skbs++; }

constexpr u16 LPORT = 4000, RPORT = 80;

void boot_once()
{
	static bool done = [] {
		idr_cache_boot_init();
		net_ns_init();
		skb_init();
		EXPECT_EQ(net_sysctl_init(), 0);
		EXPECT_EQ(sock_core_init(), 0);
		EXPECT_EQ(ipv4_stats_setup(), 0);
		strcpy(test_prot.name, "TCPINTEST");
		test_prot.obj_size = sizeof(struct tcp_control_block);
		test_prot.destroy = destroy;
		test_prot.hash = inet_hash;
		test_prot.unhash = inet_unhash;
		test_prot.orphan_count = &tcp_orphan_count;
		test_prot.sockets_allocated = &tcp_sockets_allocated;
		test_prot.enter_memory_pressure = tcp_enter_memory_pressure;
		test_prot.memory_allocated = &tcp_memory_allocated;
		test_prot.memory_pressure = &tcp_memory_pressure;
		sysctl_tcp_mem[0] = 768, sysctl_tcp_mem[1] = 1024, sysctl_tcp_mem[2] = 1536;
		sysctl_tcp_wmem[0] = 4096, sysctl_tcp_wmem[1] = 16384, sysctl_tcp_wmem[2] = 131072;
		sysctl_tcp_rmem[0] = 4096, sysctl_tcp_rmem[1] = 87380, sysctl_tcp_rmem[2] = 174760;
		test_prot.sysctl_mem = sysctl_tcp_mem;
		test_prot.sysctl_wmem = sysctl_tcp_wmem;
		test_prot.sysctl_rmem = sysctl_tcp_rmem;
		test_prot.twsk_prot = &test_tw_ops;
		EXPECT_EQ(proto_register(&test_prot, 1), 0);

		struct inet_hashinfo *h = &tcp_hashinfo;
		hasht::tables_alloc(h, "tcpin_bind_bucket");
		test_prot.h = h;
		init_timer(&tcp_death_row.twcal_timer);
		init_timer(&tcp_death_row.tw_timer);
		// The default congestion control a new connection takes.
		EXPECT_EQ(tcp_register_congestion_control(&tcp_reno), 0);
		// A wall clock well past the epoch, as timestamps' ages assume.
		struct timespec now = {};
		now.tv_sec = 1700000000;
		EXPECT_EQ(do_settimeofday(&now), 0);
		return true;
	}();
	(void)done;
}

// Onto the bind bucket of the socket's port, made if need be.
void bind_port(struct sock *sk, u16 port)
{
	struct bind_hash_bucket *head = inet_bhash_bucket(&tcp_hashinfo, sk->net, port);
	spin_lock(&head->lock);
	struct bind_bucket *tb = nullptr, *b;
	hlist_for_each_entry(b, &head->chain, node) {
		if (b->net == sk->net && b->port == port)
			tb = b;
	}
	if (!tb)
		tb = inet_bind_bucket_create(tcp_hashinfo.bind_bucket_cachep, sk->net, head, port);
	inet_bind_hash(sk, tb, port);
	spin_unlock(&head->lock);
}

// Flags of a test segment.
enum : unsigned { F = 1, S = 2, R = 4, P = 8, A = 16, U = 32 };

constexpr u32 RCV_NXT = 1000;
constexpr u32 SND_UNA = 5000;
constexpr unsigned long T0 = 200000;

struct seg_spec {
	unsigned flags = A;
	u32 seq = RCV_NXT;
	u32 ack = SND_UNA;
	unsigned payload = 0;
	std::vector<u8> opts; // padded to whole words by the builder
	u16 window = 1000;
	u16 urg_ptr = 0;
	int doff = -1; // -1: from the options
	u8 fill = 'x';
};

class TcpInput : public ::testing::Test {
protected:
	void SetUp() override
	{
		boot_once();
		fake_printk_clear();
		sent.clear();
		destroyed_socks.clear();
		conn_request_answer = 0;
		conn_requests = rebuilds = 0;
		state_changes = readable = errors = write_spaces = 0;
		freed_skbs = 0;
		jiffies = T0;
		sk = sk_alloc(&init_net, AF_INET, GFP_KERNEL, &test_prot);
		ASSERT_NE(sk, nullptr);
		sock_init_data(nullptr, sk);
		ASSERT_EQ(tcp_ipv4_sock_init(sk), 0);
		sk->type = SOCK_STREAM;
		sk->protocol = IPPROTO_TCP;
		sk->state_change = note_state_change;
		sk->data_ready = note_readable;
		sk->error_report = note_error;
		sk->write_space = note_write_space;
		struct ipv4_sock *inet = inet_sk(sk);
		inet->rcv_saddr = inet->saddr = in_aton("10.0.0.1");
		inet->sport = cpu_to_be16(LPORT);
		inet->daddr = in_aton("10.0.0.2");
		inet->dport = cpu_to_be16(RPORT);
		bind_port(sk, LPORT);
		sk->hash = inet_sk_ehashfn(sk);
		tp = tcp_sk(sk);
		struct inet_conn_sock *icsk = inet_csk(sk);
		icsk->af_ops = &test_af;
		icsk->rto = 200;
		icsk->pmtu_cookie = 1500;
		tp->rcv_nxt = tp->rcv_wnd_base = tp->read_seq = RCV_NXT;
		tp->rcv_wnd = 8000;
		tp->window_clamp = tp->rcv_wnd_limit = 65535;
		tp->snd_una = tp->snd_nxt = tp->write_seq = tp->pushed_seq = tp->snd_up = tp->snd_small_end = SND_UNA;
		tp->snd_wl1 = RCV_NXT;
		tp->snd_wnd = tp->max_window = 1000;
		tp->header_len = sizeof(struct tcphdr);
		tp->snd_cwnd = 10;
		tp->send_mss = 536;
		tp->adv_mss = 1460;
		tp->rx_opt.mss_clamp = 1460;
		tp->ack_rcv_time = tp->data_send_time = tp->snd_cwnd_stamp = (u32)(T0 - 1000);
		icsk->ack.last_rcv_time = (u32)(T0 - 1000);
		sk->state = TCP_ESTABLISHED;
		tw_base = tcp_death_row.tw_count;
		saved_stats();
	}
	void TearDown() override
	{
		sk->lock.owned = 0;
		struct tw_sock *tw;
		while ((tw = time_wait_record()) != nullptr)
			end_time_wait(tw);
		struct inet_conn_sock *icsk = inet_csk(sk);
		sk_stop_timer(sk, &icsk->retransmit_timer);
		sk_stop_timer(sk, &icsk->delack_timer);
		sk_stop_timer(sk, &sk->timer);
		if (!destroyed()) {
			if (!sock_flag(sk, SOCK_DEAD))
				orphan();
			sk->prot->unhash(sk);
			if (icsk->bind_hash)
				inet_put_port(sk);
			sk->state = TCP_CLOSE;
			inet_csk_destroy_sock(sk);
		}
		EXPECT_EQ(atomic_read(&sk->refcnt), 1) << "socket references leaked";
		sock_put(sk);
	}

	// Makes the socket an orphan, as close leaves it; the test keeps a
	// reference of its own to read the socket after it is destroyed.
	void orphan()
	{
		sock_hold(sk);
		sock_orphan(sk);
		atomic_inc(&tcp_orphan_count);
	}
	bool destroyed() const
	{
		return std::find(destroyed_socks.begin(), destroyed_socks.end(), sk) != destroyed_socks.end();
	}
	struct tw_sock *time_wait_record()
	{
		struct sock *got = __inet_lookup_established(&init_net, &tcp_hashinfo, in_aton("10.0.0.2"),
							     cpu_to_be16(RPORT), in_aton("10.0.0.1"), LPORT, 0);
		return got ? inet_twsk(got) : nullptr;
	}
	// Off the death row and the tables, as the row would take it; the
	// lookup's reference goes last.
	void end_time_wait(struct tw_sock *tw)
	{
		inet_twsk_deschedule(tw, &tcp_death_row);
		inet_twsk_put(tw);
	}
	// TIME-WAIT entered: a record in the tables, in substate, dying after
	// timeo (rounded up to the death row's step).
	void expect_time_wait(int substate, int timeo)
	{
		EXPECT_EQ(tcp_death_row.tw_count, tw_base + 1);
		struct tw_sock *tw = time_wait_record();
		ASSERT_NE(tw, nullptr);
		EXPECT_EQ(tw->substate, substate);
		u32 left = tw->ttd - (u32)jiffies;
		EXPECT_GE(left, (u32)timeo);
		EXPECT_LT(left, (u32)timeo + TW_CALENDAR_STEP);
		inet_twsk_put(tw);
	}

	// The segment our SYN (or SYN-ACK) went out in, unacknowledged.
	void syn_in_flight(bool with_ack)
	{
		struct skbuff *skb = alloc_skb(MAX_TCP_HEADER, GFP_KERNEL);
		skb_reserve(skb, MAX_TCP_HEADER);
		skb->ip_summed = CHECKSUM_PARTIAL;
		TCP_SKB_CB(skb)->seq = SND_UNA;
		TCP_SKB_CB(skb)->end_seq = SND_UNA + 1;
		TCP_SKB_CB(skb)->flags = TCPCB_FLAG_SYN | (with_ack ? TCPCB_FLAG_ACK : 0);
		TCP_SKB_CB(skb)->sacked = 0;
		TCP_SKB_CB(skb)->when = (u32)jiffies;
		skb_shinfo(skb)->gso_segs = 1;
		tp->write_seq = SND_UNA + 1;
		tcp_add_write_queue_tail(sk, skb);
		charge(skb);
		tcp_advance_send_head(sk, skb);
		tp->snd_nxt = tp->pushed_seq = SND_UNA + 1;
		tp->packets_out = 1;
	}
	// len bytes written but not yet sent.
	void pending_data(u32 len)
	{
		struct skbuff *skb = alloc_skb(MAX_TCP_HEADER + len, GFP_KERNEL);
		skb_reserve(skb, MAX_TCP_HEADER);
		memset(skb_put(skb, len), 'w', len);
		skb->ip_summed = CHECKSUM_PARTIAL;
		TCP_SKB_CB(skb)->seq = tp->write_seq;
		TCP_SKB_CB(skb)->end_seq = tp->write_seq + len;
		TCP_SKB_CB(skb)->flags = TCPCB_FLAG_ACK;
		TCP_SKB_CB(skb)->sacked = 0;
		skb_shinfo(skb)->gso_segs = 1;
		tp->write_seq += len;
		tcp_add_write_queue_tail(sk, skb);
		charge(skb);
	}
	void charge(struct skbuff *skb)
	{
		if (sk->forward_alloc < (int)skb->truesize) {
			EXPECT_TRUE(__sk_mem_schedule(sk, (int)skb->truesize, SK_MEM_SEND));
		}
		tcp_charge_queued(sk, skb);
	}
	// Receive memory the fast path may use without asking.
	void rcv_memory()
	{
		EXPECT_TRUE(__sk_mem_schedule(sk, 1 << 16, SK_MEM_RECV));
	}

	// What the rest of TCP was made to do, read from its effects.
	bool ack_processed() const { return tp->ack_rcv_time == tcp_time_stamp(); }
	unsigned sent_with(u8 flags, bool data) const
	{
		unsigned n = 0;
		for (const out_seg &o : sent)
			n += o.flags == flags && (o.len > 0) == data;
		return n;
	}
	unsigned pure_acks() const { return sent_with(A, false); }
	// ACKs of nothing new: what answers a segment that is not taken.
	unsigned dup_acks() const
	{
		unsigned n = 0;
		for (const out_seg &o : sent)
			n += o.flags == A && !o.len && o.ack == RCV_NXT && tp->rcv_nxt == RCV_NXT;
		return n;
	}
	unsigned data_sent() const
	{
		unsigned n = 0;
		for (const out_seg &o : sent)
			n += o.len > 0;
		return n;
	}
	bool synack_sent() const { return sent_with(S | A, false) > 0; }
	// The scheduled ACK was decided on: sent, or its timer armed.
	bool ack_decided() const { return pure_acks() > 0 || timer_pending(&inet_csk(sk)->delack_timer); }
	bool done() const { return sk->state == TCP_CLOSE && sk->shutdown == SHUTDOWN_MASK; }
	bool keepalive_armed_for(unsigned long delay) const
	{
		return timer_pending(&sk->timer) && sk->timer.expiry == jiffies + delay;
	}
	unsigned received_bytes() const
	{
		unsigned n = 0;
		struct skbuff *q;
		skb_queue_walk(&sk->receive_queue, q) n += q->len;
		return n;
	}
	void forget_output()
	{
		sent.clear();
		sk_stop_timer(sk, &inet_csk(sk)->delack_timer);
		inet_csk(sk)->pending_timer = 0;
		inet_csk(sk)->ack.ack_pending = 0;
		tp->ack_rcv_time = (u32)(jiffies - 1000);
	}

	// A packet whose data starts at the TCP header, its control block
	// filled as the IPv4 entry fills it.
	struct skbuff *seg(const seg_spec &s)
	{
		std::vector<u8> opts = s.opts;
		while (opts.size() % 4)
			opts.push_back(TCPOPT_EOL);
		unsigned hlen = sizeof(struct tcphdr) + (unsigned)opts.size();
		struct skbuff *skb = alloc_skb(MAX_TCP_HEADER + hlen + s.payload, GFP_KERNEL);
		EXPECT_NE(skb, nullptr);
		skb_reserve(skb, MAX_TCP_HEADER);
		skb_reset_transport_header(skb);
		auto *th = (struct tcphdr *)skb_put(skb, hlen);
		memset(th, 0, sizeof(*th));
		th->source = cpu_to_be16(RPORT);
		th->dest = cpu_to_be16(LPORT);
		th->seq = cpu_to_be32(s.seq);
		th->ack_seq = cpu_to_be32(s.ack);
		th->doff = s.doff >= 0 ? s.doff : hlen / 4;
		th->fin = !!(s.flags & F);
		th->syn = !!(s.flags & S);
		th->rst = !!(s.flags & R);
		th->psh = !!(s.flags & P);
		th->ack = !!(s.flags & A);
		th->urg = !!(s.flags & U);
		th->window = cpu_to_be16(s.window);
		th->urg_ptr = cpu_to_be16(s.urg_ptr);
		if (!opts.empty())
			memcpy(th + 1, opts.data(), opts.size());
		memset(skb_put(skb, s.payload), s.fill, s.payload);
		struct tcp_seg_cb *cb = TCP_SKB_CB(skb);
		cb->seq = s.seq;
		cb->end_seq = s.seq + s.payload + !!(s.flags & S) + !!(s.flags & F);
		cb->ack_seq = s.ack;
		cb->flags = 0;
		cb->sacked = 0;
		skb->ip_summed = CHECKSUM_UNNECESSARY;
		skb->destructor = note_free;
		return skb;
	}
	int established(const seg_spec &s)
	{
		struct skbuff *skb = seg(s);
		return tcp_rcv_established(sk, skb, tcp_hdr(skb), skb->len);
	}
	int state_process(const seg_spec &s)
	{
		struct skbuff *skb = seg(s);
		return tcp_rcv_state_process(sk, skb, tcp_hdr(skb), skb->len);
	}

	static std::vector<u8> ts_aligned(u32 val, u32 ecr)
	{
		return {1, 1, 8, 10, (u8)(val >> 24), (u8)(val >> 16), (u8)(val >> 8), (u8)val,
			(u8)(ecr >> 24), (u8)(ecr >> 16), (u8)(ecr >> 8), (u8)ecr};
	}

	unsigned long net_stat(int field) { return snmp_fold_field(&init_net.ipv4.mib.net_statistics, field); }
	unsigned long tcp_stat(int field) { return snmp_fold_field(&init_net.ipv4.mib.tcp_statistics, field); }
	void saved_stats()
	{
		for (int f = 0; f < NET_MIB_MAX; f++)
			net_base[f] = net_stat(f);
		inerrs_base = tcp_stat(TCP_MIB_INERRS);
	}
	unsigned long net_delta(int field) { return net_stat(field) - net_base[field]; }
	unsigned long inerrs() { return tcp_stat(TCP_MIB_INERRS) - inerrs_base; }
	void timestamps_on(u32 recent)
	{
		tp->rx_opt.tstamp_ok = 1;
		tp->rx_opt.ts_recent = recent;
		tp->rx_opt.ts_recent_stamp = (s32)get_seconds();
		tp->header_len = sizeof(struct tcphdr) + TCPOLEN_TSTAMP_ALIGNED;
	}

	struct sock *sk = nullptr;
	struct tcp_control_block *tp = nullptr;
	unsigned long net_base[NET_MIB_MAX] = {};
	unsigned long inerrs_base = 0;
	int tw_base = 0;
};

// ---- sequence space ----

TEST_F(TcpInput, SequenceComparisonsHoldAcrossTheWrap)
{
	EXPECT_TRUE(before(0xFFFFFFF0u, 0x10u));
	EXPECT_TRUE(after(0x10u, 0xFFFFFFF0u));
	EXPECT_FALSE(before(5u, 5u));
	EXPECT_FALSE(after(5u, 5u));
	// between(low, x, high): low <= x <= high.
	EXPECT_TRUE(between(0xFFFFFFFFu, 0x5u, 0x10u));
	EXPECT_FALSE(between(0xFFFFFFF0u, 0xFFFFFFEFu, 0x10u));
	EXPECT_TRUE(between(0xFFFFFFF0u, 0xFFFFFFFFu, 0x10u));
	EXPECT_TRUE(between(0xFFFFFFF0u, 0x0u, 0x10u));
	EXPECT_TRUE(between(0xFFFFFFF0u, 0x10u, 0x10u));
	EXPECT_FALSE(between(0xFFFFFFF0u, 0x11u, 0x10u));
	// Half the space away is "before" one way only.
	EXPECT_TRUE(before(0u, 0x7FFFFFFFu));
	EXPECT_TRUE(before(0x80000001u, 0u));
}

// The acceptability test at the wrap: rcv_nxt just below 2^32, a window
// that crosses it.
TEST_F(TcpInput, WindowAcceptanceAcrossTheWrap)
{
	struct row {
		u32 seq;
		unsigned payload;
		bool accepted;
	} rows[] = {
		{0xFFFFFFF0u, 100, true},            // at rcv_nxt, ends past 2^32
		{0x00000010u, 10, true},             // after the wrap, inside the window
		{0xFFFFFFF0u + 8000, 10, true},      // at the right edge
		{0xFFFFFFF0u + 8001, 10, false},     // past it
		{0xFFFFFFE0u, 16, true},             // ends exactly at rcv_wnd_base: overlaps by zero, kept
		{0xFFFFFFD0u, 16, false},            // wholly before the window
	};
	for (const row &r : rows) {
		forget_output();
		tp->rcv_nxt = tp->rcv_wnd_base = 0xFFFFFFF0u;
		seg_spec s;
		s.seq = r.seq;
		s.payload = r.payload;
		struct skbuff *skb = seg(s);
		int res = tcp_segment_check(sk, skb, tcp_hdr(skb), 0);
		EXPECT_EQ(res, r.accepted ? 1 : 0) << std::hex << r.seq;
		// A segment outside the window is answered with a duplicate ACK.
		EXPECT_EQ(pure_acks(), r.accepted ? 0u : 1u) << std::hex << r.seq;
		if (res == 1)
			kfree_skb(skb);
	}
}

// ---- option parsing ----

class Options : public TcpInput {
protected:
	struct tcp_rx_options parse(const seg_spec &s, int established)
	{
		struct skbuff *skb = seg(s);
		struct tcp_rx_options rx = {};
		rx.user_mss = user_mss;
		rx.mss_clamp = 536;
		rx.sack_ok = sack_ok;
		rx.tstamp_ok = 1;
		rx.saw_tstamp = 1; // stale, the walk clears it
		tcp_parse_options(skb, &rx, established);
		sacked = TCP_SKB_CB(skb)->sacked;
		kfree_skb(skb);
		return rx;
	}
	u16 user_mss = 0;
	u8 sack_ok = 0;
	u8 sacked = 0;
};

TEST_F(Options, SynOptionsAreTakenAndLastRepeatWins)
{
	seg_spec s;
	s.flags = S;
	s.opts = {2, 4, 0x05, 0xb4, 1, 3, 3, 7, 4, 2, 8, 10, 0, 0, 0, 9, 0, 0, 0, 3, 2, 4, 0x02, 0x18};
	struct tcp_rx_options rx = parse(s, 0);
	EXPECT_EQ(rx.mss_clamp, 536); // the second MSS, 0x218
	EXPECT_TRUE(rx.wscale_ok);
	EXPECT_EQ(rx.snd_wscale, 7);
	EXPECT_EQ(rx.sack_ok, TCP_SACK_SEEN);
	EXPECT_TRUE(rx.saw_tstamp);
	EXPECT_EQ(rx.rcv_tsval, 9u);
	EXPECT_EQ(rx.rcv_tsecr, 3u);

	user_mss = 1000;
	s.opts = {2, 4, 0x05, 0xb4};
	EXPECT_EQ(parse(s, 0).mss_clamp, 1000); // lowered to the user's
	s.opts = {2, 4, 0, 0};
	EXPECT_EQ(parse(s, 0).mss_clamp, 536); // zero is ignored
}

TEST_F(Options, SynOnlyKindsIgnoredWhenEstablishedOrWithoutSyn)
{
	seg_spec s;
	s.flags = A;
	s.opts = {2, 4, 0x05, 0xb4, 3, 3, 7, 4, 2};
	struct tcp_rx_options rx = parse(s, 0);
	EXPECT_EQ(rx.mss_clamp, 536);
	EXPECT_FALSE(rx.wscale_ok);
	EXPECT_EQ(rx.sack_ok, 0);
	s.flags = S | A;
	rx = parse(s, 1);
	EXPECT_EQ(rx.mss_clamp, 536);
	EXPECT_FALSE(rx.wscale_ok);
}

TEST_F(Options, WindowScaleAbove14IsLoggedAndClamped)
{
	seg_spec s;
	s.flags = S;
	s.opts = {3, 3, 15};
	struct tcp_rx_options rx = parse(s, 0);
	EXPECT_EQ(rx.snd_wscale, 14);
	EXPECT_TRUE(rx.wscale_ok);
	EXPECT_NE(strstr(fake_printk_log, "<6>tcp_parse_options: Illegal window scaling value 15 >14 received.\n"),
		  nullptr)
		<< fake_printk_log;
	fake_printk_clear();
	s.opts = {3, 3, 14};
	EXPECT_EQ(parse(s, 0).snd_wscale, 14);
	EXPECT_EQ(fake_printk_len, 0u);
}

// Malformed walks end without reading past the option area or the packet.
TEST_F(Options, MalformedOptionsEndTheWalk)
{
	struct row {
		const char *what;
		std::vector<u8> opts;
		int doff;
		bool ts;
	} rows[] = {
		{"length past the option area", {1, 1, 8, 12, 0, 0, 0, 1, 0, 0, 0, 2}, -1, false},
		{"length below 2", {1, 1, 8, 1, 0, 0, 0, 1, 0, 0, 0, 2}, -1, false},
		{"kind without length byte", {1, 1, 1, 8}, -1, false},
		{"end of list before the stamp", {0, 1, 8, 10, 0, 0, 0, 1, 0, 0, 0, 2}, -1, false},
		{"data offset below 5", {8, 10, 0, 0, 0, 1, 0, 0, 0, 2, 1, 1}, 4, false},
		{"data offset past the packet", {1, 1, 8, 10, 0, 0, 0, 1, 0, 0, 0, 2}, 15, true},
		{"wrong stamp length", {8, 8, 0, 0, 0, 1, 0, 0, 1, 1, 1, 1}, -1, false},
		{"good stamp after NOPs", {1, 1, 8, 10, 0, 0, 0, 1, 0, 0, 0, 2}, -1, true},
	};
	for (const row &r : rows) {
		seg_spec s;
		s.opts = r.opts;
		s.doff = r.doff;
		struct tcp_rx_options rx = parse(s, 1);
		EXPECT_EQ(rx.saw_tstamp, r.ts) << r.what;
		if (r.ts) {
			EXPECT_EQ(rx.rcv_tsval, 1u) << r.what;
		}
	}
}

TEST_F(Options, SackBlockOffsetNotedOnlyWhenSackIsOn)
{
	seg_spec s;
	s.opts = {1, 1, 5, 10, 0, 0, 0, 1, 0, 0, 0, 2};
	parse(s, 1);
	EXPECT_EQ(sacked, 0);
	sack_ok = TCP_SACK_SEEN;
	parse(s, 1);
	EXPECT_EQ(sacked, 22); // 20-byte header, two NOPs
	s.opts = {1, 1, 5, 12, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0};
	parse(s, 1);
	EXPECT_EQ(sacked, 0); // 10 bytes of blocks is not a whole number
}

// ---- the state machine ----

enum setup : unsigned {
	NONE = 0,
	ORPHAN = 1,          // the socket is dead
	FIN_ACKED = 2,       // snd_una = write_seq
	FIN_OUT = 4,         // write_seq = snd_una + 1: our FIN unacknowledged
	RCV_SHUT = 8,        // the peer's FIN already in
	LINGER_NEG = 16,     // linger2 = -1
	OWNED = 32,          // a process owns the socket
	SYN_OUT = 64,        // our SYN (SYN-ACK in SYN-RECEIVED) in flight
	PENDING = 128,       // data written, not yet sent
};

struct sm_case {
	const char *name;
	int state;
	unsigned flags;
	s32 seq_off;   // from rcv_nxt
	s32 ack_off;   // from snd_una
	unsigned payload;
	unsigned setup;
	int ret;       // what the call returns
	int next;      // the state after
	bool queued;   // reached the data queueing
	int counter;   // a counter that goes up by one, or -1
	int err;       // sk->err after, 0 none
	const char *call; // a neighbour that must be called, or null
	const char *not_call;
};

constexpr int NO = -1;

const sm_case sm_cases[] = {
	{"CLOSED drops anything", TCP_CLOSE, A, 0, 0, 5, NONE, 0, TCP_CLOSE, false, NO, 0, nullptr,
	 "tcp_ack_process"},
	{"LISTEN ACK resets", TCP_LISTEN, A, 0, 0, 0, NONE, 1, TCP_LISTEN, false, NO, 0, nullptr, "conn_request"},
	{"LISTEN RST dropped", TCP_LISTEN, R, 0, 0, 0, NONE, 0, TCP_LISTEN, false, NO, 0, nullptr, "conn_request"},
	{"LISTEN SYN asks for a connection", TCP_LISTEN, S, 0, 0, 10, NONE, 0, TCP_LISTEN, false, NO, 0,
	 "conn_request", "tcp_queue_data"},
	{"LISTEN SYN+FIN dropped", TCP_LISTEN, S | F, 0, 0, 0, NONE, 0, TCP_LISTEN, false, NO, 0, nullptr,
	 "conn_request"},
	{"LISTEN bare segment dropped", TCP_LISTEN, 0, 0, 0, 0, NONE, 0, TCP_LISTEN, false, NO, 0, nullptr,
	 "conn_request"},
	{"SYN-SENT ACK of the wrong number resets", TCP_SYN_SENT, S | A, 0, 7, 0, SYN_OUT, 1, TCP_SYN_SENT, false,
	 NO, 0, nullptr, "tcp_ack_process"},
	{"SYN-SENT SYN-ACK establishes", TCP_SYN_SENT, S | A, 0, 1, 0, SYN_OUT, 0, TCP_ESTABLISHED, false, NO, 0,
	 "tcp_send_pure_ack", nullptr},
	{"SYN-SENT RST+ACK refuses", TCP_SYN_SENT, R | A, 0, 1, 0, SYN_OUT, 0, TCP_CLOSE, false, NO, ECONNREFUSED,
	 "tcp_done", nullptr},
	{"SYN-SENT RST without ACK dropped", TCP_SYN_SENT, R, 0, 0, 0, SYN_OUT, 0, TCP_SYN_SENT, false, NO, 0,
	 nullptr, "tcp_done"},
	{"SYN-SENT bare ACK dropped", TCP_SYN_SENT, A, 0, 1, 0, SYN_OUT, 0, TCP_SYN_SENT, false, NO, 0, nullptr,
	 "tcp_ack_process"},
	{"SYN-SENT SYN opens at once", TCP_SYN_SENT, S, 0, 0, 0, SYN_OUT, 0, TCP_SYN_RECV, false, NO, 0,
	 "tcp_send_simultaneous_synack", nullptr},
	{"SYN-SENT FIN alone dropped", TCP_SYN_SENT, F, 0, 0, 0, SYN_OUT, 0, TCP_SYN_SENT, false, NO, 0, nullptr,
	 "tcp_set_state"},
	{"SYN-RECEIVED acceptable ACK establishes", TCP_SYN_RECV, A, 0, 1, 0, SYN_OUT, 0, TCP_ESTABLISHED, true,
	 NO, 0, "tcp_size_buffers", nullptr},
	{"SYN-RECEIVED ACK beyond snd_nxt resets", TCP_SYN_RECV, A, 0, 9, 0, SYN_OUT, 1, TCP_SYN_RECV, false, NO,
	 0, nullptr, "tcp_set_state"},
	{"SYN-RECEIVED without ACK dropped", TCP_SYN_RECV, 0, 0, 0, 4, SYN_OUT, 0, TCP_SYN_RECV, false, NO, 0,
	 nullptr, "tcp_ack_process"},
	{"SYN-RECEIVED RST closes", TCP_SYN_RECV, R, 0, 0, 0, SYN_OUT, 0, TCP_CLOSE, false, NO, ECONNRESET,
	 "tcp_done", nullptr},
	{"FIN-WAIT-1 FIN acknowledged", TCP_FIN_WAIT1, A, 0, 0, 0, FIN_ACKED, 0, TCP_FIN_WAIT2, true, NO, 0,
	 nullptr, "tcp_done"},
	{"FIN-WAIT-1 FIN not yet acknowledged", TCP_FIN_WAIT1, A, 0, 0, 8, FIN_OUT, 0, TCP_FIN_WAIT1, true, NO, 0,
	 nullptr, nullptr},
	{"FIN-WAIT-1 orphan acked with new data aborts", TCP_FIN_WAIT1, A, 0, 0, 8, FIN_ACKED | ORPHAN, 1,
	 TCP_CLOSE, false, NET_MIB_TCPABORTONDATA, 0, "tcp_done", "tcp_queue_data"},
	{"FIN-WAIT-1 orphan with linger2 < 0 aborts", TCP_FIN_WAIT1, A, 0, 0, 0, FIN_ACKED | ORPHAN | LINGER_NEG,
	 1, TCP_CLOSE, false, NET_MIB_TCPABORTONDATA, 0, "tcp_done", nullptr},
	{"FIN-WAIT-1 orphan enters FIN-WAIT-2 time-wait", TCP_FIN_WAIT1, A, 0, 0, 0, FIN_ACKED | ORPHAN, 0,
	 TCP_CLOSE, false, NO, 0, "tcp_enter_time_wait", "tcp_queue_data"},
	{"FIN-WAIT-1 orphan with the peer's FIN waits for it", TCP_FIN_WAIT1, A | F, 0, 0, 0, FIN_ACKED | ORPHAN, 0,
	 TCP_CLOSE, true, NO, 0, "TIME-WAIT", "FIN-WAIT-2 time-wait"},
	{"FIN-WAIT-1 owned orphan waits", TCP_FIN_WAIT1, A, 0, 0, 0, FIN_ACKED | ORPHAN | OWNED, 0, TCP_FIN_WAIT2,
	 true, NO, 0, "inet_csk_reset_keepalive_timer", "tcp_enter_time_wait"},
	{"FIN-WAIT-2 data after shutdown resets", TCP_FIN_WAIT2, A, 0, 0, 6, RCV_SHUT, 1, TCP_CLOSE, false,
	 NET_MIB_TCPABORTONDATA, ECONNRESET, "tcp_done", "tcp_queue_data"},
	{"FIN-WAIT-2 data queued", TCP_FIN_WAIT2, A, 0, 0, 6, PENDING, 0, TCP_FIN_WAIT2, true, NO, 0,
	 "tcp_push_pending", nullptr},
	{"CLOSING FIN acknowledged enters time-wait", TCP_CLOSING, A, 0, 0, 0, FIN_ACKED | RCV_SHUT, 0, TCP_CLOSE,
	 false, NO, 0, "tcp_enter_time_wait", "tcp_queue_data"},
	{"CLOSING FIN not acknowledged", TCP_CLOSING, A, 0, 0, 0, FIN_OUT | RCV_SHUT, 0, TCP_CLOSING, false, NO, 0,
	 nullptr, "tcp_enter_time_wait"},
	{"LAST-ACK FIN acknowledged closes", TCP_LAST_ACK, A, 0, 0, 0, FIN_ACKED | RCV_SHUT, 0, TCP_CLOSE, false,
	 NO, 0, "tcp_done", "tcp_queue_data"},
	{"CLOSE-WAIT data after FIN ignored", TCP_CLOSE_WAIT, A, 0, 0, 6, RCV_SHUT | PENDING, 0, TCP_CLOSE_WAIT,
	 false, NO, 0, "tcp_push_pending", "tcp_queue_data"},
	{"CLOSE-WAIT old retransmission queued", TCP_CLOSE_WAIT, A, -6, 0, 6, RCV_SHUT, 0, TCP_CLOSE_WAIT, true,
	 NET_MIB_DELAYEDACKLOST, 0, "tcp_send_pure_ack", nullptr},
	{"CLOSE-WAIT retransmission reaching past FIN resets", TCP_CLOSE_WAIT, A, -6, 0, 12, RCV_SHUT, 1,
	 TCP_CLOSE, false, NET_MIB_TCPABORTONDATA, EPIPE, "tcp_done", "tcp_queue_data"},
	{"CLOSE-WAIT RST", TCP_CLOSE_WAIT, R, 0, 0, 0, RCV_SHUT, 0, TCP_CLOSE, false, NO, EPIPE, "tcp_done",
	 nullptr},
	{"FIN-WAIT-2 RST out of window ignored", TCP_FIN_WAIT2, R, 9000, 0, 0, NONE, 0, TCP_FIN_WAIT2, false, NO,
	 0, nullptr, "tcp_dup_ack"},
	{"FIN-WAIT-1 in-window SYN resets", TCP_FIN_WAIT1, S | A, 10, 0, 0, FIN_OUT, 1, TCP_CLOSE, false,
	 NET_MIB_TCPABORTONSYN, ECONNRESET, "tcp_done", "tcp_ack_process"},
	{"LAST-ACK out-of-window data gets a duplicate ACK", TCP_LAST_ACK, A, 20000, 0, 4, FIN_OUT | RCV_SHUT, 0,
	 TCP_LAST_ACK, false, NO, 0, "tcp_dup_ack", "tcp_ack_process"},
	{"CLOSING data offset below 5 counts an input error", TCP_CLOSING, A, 0, 0, 0, FIN_OUT, 0, TCP_CLOSING,
	 false, NO, 0, nullptr, "tcp_ack_process"},
};

class StateMachine : public TcpInput, public ::testing::WithParamInterface<sm_case> {};

TEST_P(StateMachine, Segment)
{
	const sm_case &c = GetParam();
	sk->state = (u8)c.state;
	if (c.setup & SYN_OUT)
		syn_in_flight(c.state == TCP_SYN_RECV);
	if (c.setup & FIN_OUT)
		tp->snd_nxt = tp->write_seq = SND_UNA + 1;
	if (c.setup & PENDING)
		pending_data(10);
	if (c.setup & RCV_SHUT)
		sk->shutdown |= RCV_SHUTDOWN;
	if (c.setup & ORPHAN)
		orphan();
	if (c.setup & LINGER_NEG)
		tp->linger2 = -1;
	if (c.setup & OWNED)
		sk->lock.owned = 1;
	tp->retrans_stamp = tcp_time_stamp();
	tp->rcvq_space = 0;
	seg_spec s;
	s.flags = c.flags;
	s.seq = RCV_NXT + (u32)c.seq_off;
	s.ack = SND_UNA + (u32)c.ack_off;
	s.payload = c.payload;
	bool bad_offset = strstr(c.name, "below 5") != nullptr;
	if (bad_offset)
		s.doff = 4;
	struct skbuff *skb = seg(s);
	int ret = tcp_rcv_state_process(sk, skb, tcp_hdr(skb), skb->len);
	EXPECT_EQ(ret, c.ret);
	EXPECT_EQ(sk->state, c.next);
	// Data that reached the queueing sits in the receive queue, or was
	// counted as a duplicate of what is already in; nothing else queues.
	unsigned in_queue = skb_queue_len(&sk->receive_queue) + skb_queue_len(&tp->out_of_order_queue);
	if (c.queued && c.payload) {
		EXPECT_TRUE(received_bytes() == c.payload || net_delta(NET_MIB_DELAYEDACKLOST) == 1);
	} else {
		EXPECT_EQ(in_queue, 0u);
		EXPECT_EQ(net_delta(NET_MIB_DELAYEDACKLOST), 0u);
	}
	// Consumed means freed or queued (queueing gives the segment a new
	// owner, which ends the old one's too); a reset leaves the segment to
	// the caller.
	EXPECT_EQ(freed_skbs, ret == 0 ? 1u : 0u);
	if (ret == 1)
		kfree_skb(skb);
	if (c.counter != NO) {
		EXPECT_EQ(net_delta(c.counter), 1u);
	}
	for (int f : {NET_MIB_TCPABORTONDATA, NET_MIB_TCPABORTONSYN, NET_MIB_PAWSESTAB})
		if (f != c.counter) {
			EXPECT_EQ(net_delta(f), 0u) << f;
		}
	EXPECT_EQ(inerrs(), bad_offset ? 1u : 0u); // a SYN here is no input error
	EXPECT_EQ(sk->err, c.err);
	// An orphan that is done is destroyed by the code under test.
	EXPECT_EQ(destroyed(), (c.setup & ORPHAN) && sk->state == TCP_CLOSE);
	auto happened = [&](const std::string &what) {
		if (what == "conn_request")
			return conn_requests > 0;
		if (what == "tcp_ack_process")
			return ack_processed();
		if (what == "tcp_queue_data")
			return in_queue > 0 || net_delta(NET_MIB_DELAYEDACKLOST) > 0;
		if (what == "tcp_done")
			return done();
		if (what == "tcp_enter_time_wait")
			return tcp_death_row.tw_count == tw_base + 1;
		if (what == "TIME-WAIT" || what == "FIN-WAIT-2 time-wait") {
			struct tw_sock *tw = time_wait_record();
			if (!tw)
				return false;
			int sub = tw->substate;
			inet_twsk_put(tw);
			return sub == (what == "TIME-WAIT" ? TCP_TIME_WAIT : TCP_FIN_WAIT2);
		}
		if (what == "inet_csk_reset_keepalive_timer")
			return timer_pending(&sk->timer) != 0;
		if (what == "tcp_push_pending")
			return data_sent() == 1;
		if (what == "tcp_dup_ack" || what == "tcp_send_pure_ack")
			return pure_acks() > 0;
		if (what == "tcp_send_simultaneous_synack")
			return synack_sent();
		if (what == "tcp_set_state")
			return sk->state != c.state;
		if (what == "tcp_size_buffers")
			return tp->rcvq_space > 0;
		ADD_FAILURE() << "no observable effect for " << what;
		return false;
	};
	if (c.call) {
		EXPECT_TRUE(happened(c.call)) << c.call;
	}
	if (c.not_call) {
		EXPECT_FALSE(happened(c.not_call)) << c.not_call;
	}
	if (c.setup & PENDING) {
		EXPECT_EQ(data_sent(), 1u); // what waited went out
	}
}

INSTANTIATE_TEST_SUITE_P(Table, StateMachine, ::testing::ValuesIn(sm_cases),
			 [](const ::testing::TestParamInfo<sm_case> &info) {
				 std::string n;
				 for (const char *p = info.param.name; *p; p++)
					 n += isalnum((unsigned char)*p) ? *p : '_';
				 return n;
			 });

TEST_F(TcpInput, ListenerRefusalAsksForReset)
{
	sk->state = TCP_LISTEN;
	conn_request_answer = -1;
	seg_spec s;
	s.flags = S;
	struct skbuff *skb = seg(s);
	EXPECT_EQ(tcp_rcv_state_process(sk, skb, tcp_hdr(skb), skb->len), 1);
	EXPECT_EQ(conn_requests, 1);
	EXPECT_EQ(freed_skbs, 0u);
	kfree_skb(skb);
}

TEST_F(TcpInput, SynAckSetsUpTheConnection)
{
	sk->state = TCP_SYN_SENT;
	syn_in_flight(false);
	pending_data(10); // written while connecting
	tp->ecn_flags = TCP_ECN_OK;
	tp->adv_mss = 1460;
	tp->send_mss = 0;
	tp->rcvq_space = 0;
	tp->window_clamp = 1 << 20;
	sk->rcvbuf = 1 << 20; // room for more than an unscaled window
	tp->retrans_stamp = tcp_time_stamp();
	sock_set_flag(sk, SOCK_KEEPOPEN);
	seg_spec s;
	s.flags = S | A;
	s.seq = 70000;
	s.ack = SND_UNA + 1;
	s.window = 3000;
	s.opts = {2, 4, 0x02, 0x00, 1, 1, 8, 10, 0, 0, 0, 42, 0, 0, 0, 0, 1, 1, 4, 2};
	EXPECT_EQ(state_process(s), 0);
	EXPECT_EQ(sk->state, TCP_ESTABLISHED);
	EXPECT_EQ(tp->rcv_nxt, 70001u);
	EXPECT_EQ(tp->rcv_wnd_base, 70001u);
	EXPECT_EQ(tp->read_seq, 70001u);
	EXPECT_EQ(tp->snd_wnd, 3000u);
	EXPECT_EQ(tp->snd_wl1, 70000u);
	EXPECT_EQ(tp->rx_opt.mss_clamp, 512);
	EXPECT_EQ(tp->window_clamp, 65535u); // no window scaling offered
	EXPECT_TRUE(tp->rx_opt.tstamp_ok);
	EXPECT_EQ(tp->rx_opt.ts_recent, 42u);
	EXPECT_EQ(tp->header_len, 32);
	EXPECT_EQ(tp->adv_mss, 1448);
	EXPECT_EQ(tp->rx_opt.sack_ok, TCP_SACK_SEEN | TCP_FACK_ENABLED);
	EXPECT_EQ(tp->ecn_flags & TCP_ECN_OK, 0); // no ECE on the SYN-ACK
	EXPECT_EQ(tp->predict_word, cpu_to_be32((8u << 28) | TCP_FLAG_ACK | 3000));
	EXPECT_EQ(rebuilds, 1);
	// The ACK of our SYN went through the slow path: the SYN is off the
	// queue and no fast-path ACK was counted.
	EXPECT_EQ(tp->snd_una, SND_UNA + 1);
	ASSERT_NE(tcp_write_queue_head(sk), nullptr);
	EXPECT_EQ(TCP_SKB_CB(tcp_write_queue_head(sk))->seq, SND_UNA + 1);
	EXPECT_EQ(net_delta(NET_MIB_TCPHPACKS), 0u);
	EXPECT_TRUE(keepalive_armed_for((unsigned long)sysctl_tcp_keepalive_time));
	// Congestion control, path MTU search, receive MSS and send MSS set up.
	EXPECT_EQ(inet_csk(sk)->ca_ops, &tcp_reno);
	EXPECT_NE(inet_csk(sk)->mtup.mtup_search_low, 0);
	EXPECT_NE(inet_csk(sk)->ack.rcv_mss, 0);
	EXPECT_NE(tp->send_mss, 0u);
	EXPECT_GT(tp->rcvq_space, 0); // buffers sized
	// Our ACK goes out at once, and the data written meanwhile after it.
	ASSERT_GE(sent.size(), 2u);
	EXPECT_EQ(sent[0].flags, A);
	EXPECT_EQ(sent[0].len, 0u);
	EXPECT_EQ(sent[0].seq, SND_UNA + 1);
	EXPECT_EQ(sent[0].ack, 70001u);
	EXPECT_EQ(data_sent(), 1u);
	EXPECT_EQ(state_changes, 1);
}

TEST_F(TcpInput, SynAckToAnInteractiveSocketDelaysTheAck)
{
	sk->state = TCP_SYN_SENT;
	syn_in_flight(false);
	inet_csk(sk)->ack.ack_pingpong = 1;
	tp->rx_opt.snd_wscale = 0;
	seg_spec s;
	s.flags = S | A;
	s.ack = SND_UNA + 1;
	s.opts = {3, 3, 2};
	EXPECT_EQ(state_process(s), 0);
	EXPECT_EQ(sk->state, TCP_ESTABLISHED);
	EXPECT_TRUE(sent.empty());
	EXPECT_TRUE(inet_csk_ack_scheduled(sk));
	EXPECT_EQ(inet_csk(sk)->ack.ato, (u32)TCP_ATO_MIN);
	EXPECT_GT(inet_csk(sk)->ack.ack_quick, 0); // quick-ACK mode
	EXPECT_EQ(inet_csk(sk)->ack.ack_pingpong, 0);
	EXPECT_TRUE(timer_pending(&inet_csk(sk)->delack_timer));
	EXPECT_EQ(inet_csk(sk)->ack.ack_timeout, (u32)(jiffies + TCP_DELACK_MAX));
	EXPECT_EQ(tp->rx_opt.snd_wscale, 2);
	EXPECT_EQ(tp->predict_word, 0u); // a scaled window keeps the fast path off
	EXPECT_EQ(freed_skbs, 1u);
}

TEST_F(TcpInput, SynSentRejectsRestoreTheOptions)
{
	sk->state = TCP_SYN_SENT;
	syn_in_flight(false);
	tp->rx_opt.mss_clamp = 1400;
	tp->retrans_stamp = tcp_time_stamp();
	seg_spec s;
	s.flags = S | A;
	s.ack = SND_UNA + 1;
	// An echo from the future: not our SYN's.
	s.opts = {2, 4, 0x01, 0x00, 3, 3, 5, 1, 4, 2, 1, 1, 8, 10, 0, 0, 0, 1, 0xff, 0, 0, 0};
	struct skbuff *skb = seg(s);
	EXPECT_EQ(tcp_rcv_state_process(sk, skb, tcp_hdr(skb), skb->len), 1);
	kfree_skb(skb);
	EXPECT_EQ(net_delta(NET_MIB_PAWSACTIVE), 1u);
	EXPECT_EQ(tp->rx_opt.mss_clamp, 1400);
	EXPECT_FALSE(tp->rx_opt.wscale_ok);
	EXPECT_EQ(tp->rx_opt.snd_wscale, 0);
	EXPECT_EQ(tp->rx_opt.sack_ok, 0);
	EXPECT_FALSE(tp->rx_opt.tstamp_ok);
	EXPECT_EQ(sk->state, TCP_SYN_SENT);

	// A SYN whose stamp is older than the remembered one.
	tp->rx_opt.ts_recent = 1000;
	tp->rx_opt.ts_recent_stamp = (s32)get_seconds();
	s.flags = S;
	s.opts = {2, 4, 0x01, 0x00, 1, 1, 8, 10, 0, 0, 0, 5, 0, 0, 0, 0};
	EXPECT_EQ(state_process(s), 0);
	EXPECT_EQ(sk->state, TCP_SYN_SENT);
	EXPECT_EQ(tp->rx_opt.mss_clamp, 1400);
	EXPECT_TRUE(sent.empty()); // no SYN-ACK
	EXPECT_EQ(tp->snd_una, SND_UNA);
}

TEST_F(TcpInput, SimultaneousOpenTakesThePeersSyn)
{
	sk->state = TCP_SYN_SENT;
	syn_in_flight(false);
	tp->ecn_flags = TCP_ECN_OK;
	seg_spec s;
	s.flags = S;
	s.seq = 300;
	s.window = 2222;
	s.opts = ts_aligned(77, 0);
	EXPECT_EQ(state_process(s), 0);
	EXPECT_EQ(sk->state, TCP_SYN_RECV);
	EXPECT_EQ(tp->rcv_nxt, 301u);
	EXPECT_EQ(tp->rcv_wnd_base, 301u);
	EXPECT_EQ(tp->snd_wnd, 2222u);
	EXPECT_EQ(tp->max_window, 2222u);
	EXPECT_EQ(tp->snd_wl1, 300u);
	EXPECT_TRUE(tp->rx_opt.tstamp_ok);
	EXPECT_EQ(tp->rx_opt.ts_recent, 77u);
	EXPECT_EQ(tp->header_len, 32);
	EXPECT_EQ(tp->ecn_flags & TCP_ECN_OK, 0);
	// Our SYN again, now acknowledging theirs.
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].flags, S | A);
	EXPECT_EQ(sent[0].seq, SND_UNA);
	EXPECT_EQ(sent[0].ack, 301u);
}

TEST_F(TcpInput, SynRecvAckTakesRttFromTheEcho)
{
	sk->state = TCP_SYN_RECV;
	tp->snd_nxt = tp->write_seq = SND_UNA + 1;
	timestamps_on(10);
	tp->adv_mss = 1460;
	jiffies = jiffies + 1000;
	seg_spec s;
	s.ack = SND_UNA + 1;
	s.window = 100;
	tp->rx_opt.snd_wscale = 3;
	s.opts = ts_aligned(20, tcp_time_stamp() - 37);
	EXPECT_EQ(state_process(s), 0);
	EXPECT_EQ(sk->state, TCP_ESTABLISHED);
	EXPECT_EQ(tp->srtt, 37u << 3); // the first RTT sample
	EXPECT_EQ(tp->snd_una, SND_UNA + 1);
	EXPECT_EQ(tp->snd_wnd, 800u);
	EXPECT_EQ(tp->adv_mss, 1448);
	EXPECT_EQ(tp->read_seq, RCV_NXT);
	EXPECT_EQ(tp->predict_word, cpu_to_be32((8u << 28) | TCP_FLAG_ACK | 100));
	EXPECT_EQ(state_changes, 1);
}

TEST_F(TcpInput, OrphanFinWait2LifetimeAboveTimeWaitArmsKeepalive)
{
	sk->state = TCP_FIN_WAIT1;
	orphan();
	tp->linger2 = 90000;
	seg_spec s;
	EXPECT_EQ(state_process(s), 0);
	EXPECT_EQ(sk->state, TCP_FIN_WAIT2);
	EXPECT_TRUE(keepalive_armed_for(30000));
	EXPECT_TRUE(sk->shutdown & SEND_SHUTDOWN);
	EXPECT_FALSE(destroyed());

	// Below the TIME-WAIT length: straight into TIME-WAIT as FIN-WAIT-2.
	sk->state = TCP_FIN_WAIT1;
	tp->linger2 = 0;
	inet_csk(sk)->rto = 3000; // 3.5 RTO beats the setting
	sysctl_tcp_fin_timeout = 10000;
	EXPECT_EQ(state_process(s), 0);
	sysctl_tcp_fin_timeout = TCP_FIN_TIMEOUT;
	expect_time_wait(TCP_FIN_WAIT2, 10500);
	EXPECT_TRUE(destroyed());
	EXPECT_EQ(sk->state, TCP_CLOSE);
}

// ---- FIN ----

TEST_F(TcpInput, FinInEveryState)
{
	struct row {
		int state;
		int next;
		bool ack_sent;
		bool time_wait;
		bool impossible;
	} rows[] = {
		{TCP_SYN_RECV, TCP_CLOSE_WAIT, false, false, false},
		{TCP_ESTABLISHED, TCP_CLOSE_WAIT, false, false, false},
		{TCP_FIN_WAIT1, TCP_CLOSING, true, false, false},
		{TCP_FIN_WAIT2, TCP_CLOSE, true, true, false},
		{TCP_CLOSE_WAIT, TCP_CLOSE_WAIT, false, false, false},
		{TCP_CLOSING, TCP_CLOSING, false, false, false},
		{TCP_LAST_ACK, TCP_LAST_ACK, false, false, false},
		{TCP_LISTEN, TCP_LISTEN, false, false, true},
		{TCP_SYN_SENT, TCP_SYN_SENT, false, false, true},
	};
	for (const row &r : rows) {
		forget_output();
		fake_printk_clear();
		sk->state = (u8)r.state;
		sk->shutdown = 0;
		sk->flags &= ~(1ul << SOCK_DONE);
		inet_csk(sk)->ack.ack_pending = 0;
		inet_csk(sk)->ack.ack_pingpong = 0;
		tp->rx_opt.sack_ok = TCP_SACK_SEEN;
		tp->rx_opt.num_sacks = 2;
		tp->rx_opt.dsack = 1;
		seg_spec o;
		o.seq = RCV_NXT + 100;
		o.payload = 10;
		__skb_queue_tail(&tp->out_of_order_queue, seg(o));
		state_changes = 0;
		seg_spec s;
		s.flags = A | F;
		struct skbuff *skb = seg(s);
		tcp_fin(skb, sk, tcp_hdr(skb));
		kfree_skb(skb);
		const char *st = "state";
		EXPECT_EQ(sk->state, r.next) << st << r.state;
		EXPECT_EQ(pure_acks(), r.ack_sent ? 1u : 0u) << st << r.state;
		EXPECT_EQ(tcp_death_row.tw_count, tw_base + (r.time_wait ? 1 : 0)) << st << r.state;
		if (r.time_wait) {
			expect_time_wait(TCP_TIME_WAIT, TCP_TIMEWAIT_LEN);
			EXPECT_EQ(sk->shutdown, SHUTDOWN_MASK);
			end_time_wait(time_wait_record());
		}
		EXPECT_EQ(inet_csk(sk)->ack.ack_pingpong, r.next == TCP_CLOSE_WAIT && r.state != TCP_CLOSE_WAIT)
			<< st << r.state;
		EXPECT_TRUE(sk->shutdown & RCV_SHUTDOWN);
		EXPECT_TRUE(sock_flag(sk, SOCK_DONE));
		// The FIN is to be acknowledged, unless that went out already.
		EXPECT_EQ(inet_csk_ack_scheduled(sk) != 0, !r.ack_sent) << st << r.state;
		EXPECT_TRUE(skb_queue_empty(&tp->out_of_order_queue));
		EXPECT_EQ(tp->rx_opt.num_sacks, 0);
		EXPECT_EQ(tp->rx_opt.dsack, 0);
		// Entering TIME-WAIT closes the socket, which wakes its owner too.
		EXPECT_EQ(state_changes, r.time_wait ? 2 : 1) << st << r.state;
		if (r.impossible) {
			char want[64];
			snprintf(want, sizeof(want), "<3>tcp_fin: Impossible, sk->sk_state=%d\n", r.state);
			EXPECT_NE(strstr(fake_printk_log, want), nullptr) << fake_printk_log;
		} else {
			EXPECT_EQ(fake_printk_len, 0u) << fake_printk_log;
		}
	}
	EXPECT_EQ(freed_skbs, 18u); // every queued segment and every FIN freed
}

TEST_F(TcpInput, FinOnADeadSocketWakesNobody)
{
	orphan();
	seg_spec s;
	s.flags = A | F;
	struct skbuff *skb = seg(s);
	tcp_fin(skb, sk, tcp_hdr(skb));
	kfree_skb(skb);
	EXPECT_EQ(sk->state, TCP_CLOSE_WAIT);
	EXPECT_EQ(state_changes, 0);
}

// ---- reset ----

TEST_F(TcpInput, PeerResetErrorsByState)
{
	struct row {
		int state, err;
	} rows[] = {{TCP_SYN_SENT, ECONNREFUSED}, {TCP_CLOSE_WAIT, EPIPE}, {TCP_ESTABLISHED, ECONNRESET},
		    {TCP_FIN_WAIT2, ECONNRESET},  {TCP_CLOSE, 0}};
	for (const row &r : rows) {
		errors = 0;
		sk->err = 0;
		sk->shutdown = 0;
		sk->state = (u8)r.state;
		tcp_peer_reset(sk);
		EXPECT_EQ(sk->err, r.err) << r.state;
		EXPECT_EQ(errors, r.err ? 1 : 0) << r.state;
		EXPECT_EQ(done(), r.err != 0) << r.state;
		EXPECT_EQ(sk->state, TCP_CLOSE);
	}
	// A dead socket is closed and destroyed, but nobody is told.
	sk->state = TCP_ESTABLISHED;
	orphan();
	errors = 0;
	tcp_peer_reset(sk);
	EXPECT_EQ(errors, 0);
	EXPECT_EQ(sk->state, TCP_CLOSE);
	EXPECT_TRUE(destroyed());
}

// ---- the established path ----

TEST_F(TcpInput, FastPathPureAckWithAlignedStamp)
{
	timestamps_on(100);
	tcp_fast_path_on(tp);
	seg_spec s;
	s.ack = SND_UNA + 10;
	s.opts = ts_aligned(150, 7);
	tp->snd_nxt = tp->write_seq = tp->pushed_seq = SND_UNA + 20;
	pending_data(10);
	EXPECT_EQ(established(s), 0);
	// The ACK took the fast path and the waiting data went out.
	EXPECT_EQ(net_delta(NET_MIB_TCPHPACKS), 1u);
	EXPECT_EQ(tp->snd_una, SND_UNA + 10);
	EXPECT_EQ(tp->rx_opt.ts_recent, 150u);
	EXPECT_EQ(tp->rx_opt.rcv_tsecr, 7u);
	EXPECT_EQ(freed_skbs, 1u);
	EXPECT_EQ(data_sent(), 1u);
	EXPECT_EQ(net_delta(NET_MIB_TCPHPHITS), 0u);

	// A window advertised since: the stamp is not taken.
	forget_output();
	tp->rcv_wnd_base = RCV_NXT - 5;
	s.opts = ts_aligned(170, 7);
	EXPECT_EQ(established(s), 0);
	EXPECT_EQ(tp->rx_opt.ts_recent, 150u);
	EXPECT_TRUE(ack_processed());
	EXPECT_EQ(inerrs(), 0u);

	// Shorter than the header the prediction promises.
	forget_output();
	struct skbuff *skb = seg(s);
	EXPECT_EQ(tcp_rcv_established(sk, skb, tcp_hdr(skb), 30), 0);
	EXPECT_EQ(inerrs(), 1u);
	EXPECT_FALSE(ack_processed());
}

TEST_F(TcpInput, FastPathMissesTakeTheSlowPath)
{
	timestamps_on(100);
	tcp_fast_path_on(tp);
	struct row {
		const char *what;
		seg_spec s;
	} rows[4];
	rows[0].what = "older stamp";
	rows[0].s.opts = ts_aligned(99, 0);
	rows[1].what = "unaligned stamp";
	rows[1].s.opts = {8, 10, 0, 0, 0, 200, 0, 0, 0, 0, 1, 1};
	rows[2].what = "window change";
	rows[2].s.window = 2000;
	rows[2].s.opts = ts_aligned(200, 0);
	rows[3].what = "PSH ignored but FIN not";
	rows[3].s.flags = A | F;
	rows[3].s.opts = ts_aligned(200, 0);
	for (auto &r : rows) {
		forget_output();
		saved_stats();
		inet_csk_schedule_ack(sk);
		EXPECT_EQ(established(r.s), 0) << r.what;
		// The slow path takes the window from the segment, hands it on to
		// the queueing and decides the scheduled ACK.
		EXPECT_TRUE(ack_processed()) << r.what;
		if (r.s.window != 1000) {
			EXPECT_EQ(tp->snd_wnd, r.s.window) << r.what;
		}
		EXPECT_TRUE(ack_decided()) << r.what;
		if (r.s.flags & F) {
			EXPECT_EQ(sk->state, TCP_CLOSE_WAIT); // the FIN was queued
			EXPECT_EQ(tp->rcv_nxt, RCV_NXT + 1);
		} else {
			EXPECT_EQ(net_delta(NET_MIB_TCPPUREACKS), 1u) << r.what;
		}
	}
	// PSH alone keeps the prediction: no window taken, and a scheduled
	// ACK is left to its timer.
	sk->state = TCP_ESTABLISHED;
	sk->shutdown = 0;
	tp->rcv_nxt = RCV_NXT;
	tp->snd_wnd = 1000;
	tcp_fast_path_on(tp);
	forget_output();
	inet_csk_schedule_ack(sk);
	seg_spec p;
	p.flags = A | P;
	p.window = 1000;
	p.opts = ts_aligned(200, 0);
	EXPECT_EQ(established(p), 0);
	EXPECT_TRUE(ack_processed());
	EXPECT_FALSE(ack_decided());
}

TEST_F(TcpInput, FastPathDataIsQueuedInOrder)
{
	tcp_fast_path_on(tp);
	rcv_memory();
	seg_spec s;
	s.payload = 100;
	EXPECT_EQ(established(s), 0);
	EXPECT_EQ(net_delta(NET_MIB_TCPHPHITS), 1u);
	EXPECT_EQ(tp->rcv_nxt, RCV_NXT + 100);
	ASSERT_EQ(skb_queue_len(&sk->receive_queue), 1u);
	struct skbuff *q = skb_peek(&sk->receive_queue);
	EXPECT_EQ(q->len, 100u); // the header dropped
	EXPECT_EQ(q->data[0], 'x');
	EXPECT_EQ(q->sk, sk);
	EXPECT_EQ(readable, 1);
	EXPECT_EQ(inet_csk(sk)->ack.last_rcv_time, tcp_time_stamp()); // the arrival noted
	EXPECT_TRUE(ack_decided());
	EXPECT_FALSE(ack_processed()); // nothing new acknowledged

	// New data acknowledged too: the ACK is processed and the waiting
	// data pushed out, carrying our ACK: there is nothing left to decide.
	forget_output();
	s.seq = RCV_NXT + 100;
	s.ack = SND_UNA + 1;
	tp->snd_nxt = tp->write_seq = tp->pushed_seq = SND_UNA + 1;
	pending_data(10);
	EXPECT_EQ(established(s), 0);
	EXPECT_EQ(net_delta(NET_MIB_TCPHPACKS), 1u);
	EXPECT_EQ(tp->snd_una, SND_UNA + 1);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].len, 10u);
	EXPECT_EQ(sent[0].ack, RCV_NXT + 200);
	EXPECT_FALSE(ack_decided());
	EXPECT_FALSE(inet_csk_ack_scheduled(sk));
	forget_output();
	inet_csk_schedule_ack(sk);
	s.seq = RCV_NXT + 200;
	EXPECT_EQ(established(s), 0);
	EXPECT_TRUE(ack_decided());
	EXPECT_EQ(skb_queue_len(&sk->receive_queue), 3u);
}

TEST_F(TcpInput, FastPathWithoutMemoryGoesThroughQueueing)
{
	tcp_fast_path_on(tp);
	sk->forward_alloc = 0;
	seg_spec s;
	s.payload = 100;
	EXPECT_EQ(established(s), 0);
	EXPECT_EQ(net_delta(NET_MIB_TCPHPHITS), 0u);
	// The queueing code found the memory and took the data.
	EXPECT_TRUE(ack_processed());
	EXPECT_EQ(tp->rcv_nxt, RCV_NXT + 100);
	EXPECT_EQ(received_bytes(), 100u);
	EXPECT_EQ(readable, 1);
}

TEST_F(TcpInput, FastPathCopiesStraightToTheReader)
{
	tcp_fast_path_on(tp);
	host_user_limit_set(~0UL); // the host's buffers as user memory
	char buf[64] = {};
	struct iovec iov[2] = {{(void __user *)buf, 10}, {(void __user *)(buf + 10), 54}};
	tp->ucopy.reader_task = current;
	tp->ucopy.reader_iov = iov;
	tp->ucopy.reader_len = 64;
	sk->lock.owned = 1;
	seg_spec s;
	s.payload = 40;
	s.fill = 'u';
	local_bh_disable();
	EXPECT_EQ(established(s), 0);
	local_bh_enable();
	EXPECT_EQ(net_delta(NET_MIB_TCPHPHITSTOUSER), 1u);
	EXPECT_EQ(tp->read_seq, RCV_NXT + 40);
	EXPECT_EQ(tp->rcv_nxt, RCV_NXT + 40);
	EXPECT_EQ(tp->ucopy.reader_len, 24);
	EXPECT_EQ(std::string(buf, 40), std::string(40, 'u'));
	EXPECT_EQ(buf[40], 0);
	EXPECT_TRUE(skb_queue_empty(&sk->receive_queue));
	EXPECT_EQ(freed_skbs, 1u);
	EXPECT_EQ(readable, 0);
	EXPECT_EQ(tp->rcvq_seq, RCV_NXT + 40); // the buffer autotuning saw the read

	// More than the reader still wants: queued instead.
	rcv_memory();
	s.seq = RCV_NXT + 40;
	local_bh_disable();
	EXPECT_EQ(established(s), 0);
	local_bh_enable();
	EXPECT_EQ(net_delta(NET_MIB_TCPHPHITS), 1u);
	EXPECT_EQ(skb_queue_len(&sk->receive_queue), 1u);
	EXPECT_EQ(tp->read_seq, RCV_NXT + 40);
	sk->lock.owned = 0;
	host_user_limit_set(USER_LIMIT_DEFAULT);
}

TEST_F(TcpInput, SlowPathInputErrors)
{
	// A data offset the segment does not hold.
	seg_spec s;
	s.payload = 4;
	s.doff = 15;
	EXPECT_EQ(established(s), 0);
	EXPECT_EQ(inerrs(), 1u);
	s.doff = 3;
	EXPECT_EQ(established(s), 0);
	EXPECT_EQ(inerrs(), 2u);
	// A bad checksum.
	s.doff = -1;
	struct skbuff *skb = seg(s);
	skb->ip_summed = CHECKSUM_NONE;
	skb->csum = 0x1234;
	EXPECT_EQ(tcp_rcv_established(sk, skb, tcp_hdr(skb), skb->len), 0);
	EXPECT_EQ(inerrs(), 3u);
	EXPECT_FALSE(ack_processed());
	EXPECT_EQ(tp->rcv_nxt, RCV_NXT);
	EXPECT_TRUE(skb_queue_empty(&sk->receive_queue));
	EXPECT_EQ(freed_skbs, 3u);
}

TEST_F(TcpInput, InWindowSynResetsTheConnection)
{
	seg_spec s;
	s.flags = S | A;
	s.seq = RCV_NXT + 50;
	struct skbuff *skb = seg(s);
	EXPECT_EQ(tcp_rcv_established(sk, skb, tcp_hdr(skb), skb->len), 1);
	EXPECT_EQ(freed_skbs, 0u);
	kfree_skb(skb);
	EXPECT_EQ(sk->state, TCP_CLOSE);
	EXPECT_EQ(sk->err, ECONNRESET);
	EXPECT_EQ(inerrs(), 1u);
	EXPECT_EQ(net_delta(NET_MIB_TCPABORTONSYN), 1u);
	EXPECT_FALSE(ack_processed());
}

TEST_F(TcpInput, OldSynBelowTheWindowIsNoReset)
{
	// A retransmitted SYN below rcv_nxt (its end not before the window).
	seg_spec s;
	s.flags = S | A;
	s.seq = RCV_NXT - 1;
	EXPECT_EQ(established(s), 0);
	EXPECT_EQ(sk->state, TCP_ESTABLISHED);
	EXPECT_EQ(net_delta(NET_MIB_TCPABORTONSYN), 0u);
}

// ---- PAWS ----

TEST_F(TcpInput, PawsCases)
{
	struct row {
		const char *what;
		unsigned flags;
		unsigned payload;
		u32 tsval;
		s32 ack_off;
		u16 window;
		s32 stamp_age; // seconds
		bool passes;
		bool paws_count;
		bool dup_ack;
	} rows[] = {
		{"data with an old stamp", A, 10, 100, 0, 1000, 0, false, true, true},
		{"old stamp by exactly the window", A, 10, 999, 0, 1000, 0, true, false, false},
		{"replayed pure ACK within an RTO of lag", A, 0, 900, 0, 1000, 0, true, false, false},
		{"replayed pure ACK lagging too far", A, 0, 700, 0, 1000, 0, false, true, true},
		{"old pure ACK acknowledging new data", A, 0, 900, 1, 1000, 0, false, true, true},
		{"old pure ACK growing the window", A, 0, 900, 0, 2000, 0, false, true, true},
		{"old stamp, ts_recent 24 days old", A, 10, 100, 0, 1000, TCP_PAWS_24DAYS, true, false, false},
		{"RST failing PAWS is accepted", R | A, 0, 100, 0, 1000, 0, true, false, false},
	};
	for (const row &r : rows) {
		forget_output();
		sk->state = TCP_ESTABLISHED;
		sk->err = 0;
		sk->shutdown = 0;
		__skb_queue_purge(&sk->receive_queue);
		tp->rcv_nxt = tp->rcv_wnd_base = tp->read_seq = RCV_NXT;
		saved_stats();
		timestamps_on(1000);
		tp->rx_opt.ts_recent_stamp = (s32)get_seconds() - r.stamp_age;
		tp->predict_word = 0;
		seg_spec s;
		s.flags = r.flags;
		s.payload = r.payload;
		s.ack = SND_UNA + (u32)r.ack_off;
		s.window = r.window;
		s.opts = ts_aligned(r.tsval, 0);
		tp->snd_nxt = SND_UNA + 1;
		EXPECT_EQ(established(s), 0) << r.what;
		EXPECT_EQ(net_delta(NET_MIB_PAWSESTAB), r.paws_count ? 1u : 0u) << r.what;
		EXPECT_EQ(dup_acks() == 1, r.dup_ack) << r.what;
		bool went_on = ack_processed() || sk->state == TCP_CLOSE;
		EXPECT_EQ(went_on, r.passes) << r.what;
		if (r.flags & R) {
			EXPECT_EQ(sk->err, ECONNRESET) << r.what;
		}
		// The stamp is stored only when it is not older.
		if (r.passes && !(r.flags & R) && r.stamp_age == 0) {
			EXPECT_EQ(tp->rx_opt.ts_recent, 1000u) << r.what;
		}
		if (r.stamp_age) {
			EXPECT_EQ(tp->rx_opt.ts_recent, r.tsval) << r.what;
		}
	}
}

TEST_F(TcpInput, RstOutsideTheWindowIsSilentlyDropped)
{
	seg_spec s;
	s.flags = R;
	s.seq = RCV_NXT + 100000;
	EXPECT_EQ(established(s), 0);
	EXPECT_EQ(sk->state, TCP_ESTABLISHED);
	EXPECT_TRUE(sent.empty());
	EXPECT_EQ(freed_skbs, 1u);
	// The same segment without RST is answered.
	s.flags = A;
	s.payload = 3;
	EXPECT_EQ(established(s), 0);
	EXPECT_EQ(pure_acks(), 1u);
}

// ---- urgent data ----

TEST_F(TcpInput, UrgentPointerMarksTheByte)
{
	tcp_fast_path_on(tp);
	seg_spec s;
	s.flags = A | U;
	s.payload = 10;
	s.urg_ptr = 5; // BSD style: the byte before
	EXPECT_EQ(established(s), 0);
	EXPECT_EQ(tp->urg_seq, RCV_NXT + 4);
	EXPECT_EQ(tp->urg_state, TCP_URG_VALID | 'x');
	EXPECT_EQ(tp->predict_word, 0u);
	EXPECT_EQ(readable, 2); // for the urgent byte and for the data

	// A later pointer replaces it and waits for its byte; one not after
	// the known pointer is then ignored.
	seg_spec t;
	t.flags = A | U;
	t.seq = RCV_NXT + 10;
	tp->rcv_nxt = RCV_NXT + 10;
	t.urg_ptr = 30;
	EXPECT_EQ(established(t), 0);
	EXPECT_EQ(tp->urg_seq, RCV_NXT + 39);
	EXPECT_EQ(tp->urg_state, TCP_URG_NOTYET);
	t.urg_ptr = 20;
	EXPECT_EQ(established(t), 0);
	EXPECT_EQ(tp->urg_seq, RCV_NXT + 39);
	// Its byte arrives.
	seg_spec d;
	d.seq = RCV_NXT + 10;
	d.payload = 40;
	d.fill = 'z';
	EXPECT_EQ(established(d), 0);
	EXPECT_EQ(tp->urg_state, TCP_URG_VALID | 'z');
}

TEST_F(TcpInput, UnreadUrgentByteIsSkippedForANewOne)
{
	// One queued byte, the old urgent one, unread.
	seg_spec q;
	q.payload = 1;
	struct skbuff *old = seg(q);
	__skb_pull(old, sizeof(struct tcphdr));
	__skb_queue_tail(&sk->receive_queue, old);
	tp->rcv_nxt = RCV_NXT + 1;
	tp->urg_seq = RCV_NXT;
	tp->urg_state = TCP_URG_VALID | 'x';
	seg_spec s;
	s.flags = A | U;
	s.seq = RCV_NXT + 1;
	s.urg_ptr = 3;
	s.payload = 4;
	s.fill = 'n';
	EXPECT_EQ(established(s), 0);
	EXPECT_EQ(tp->read_seq, RCV_NXT + 1);
	// The old byte's segment is gone; only the new data is queued.
	ASSERT_EQ(skb_queue_len(&sk->receive_queue), 1u);
	EXPECT_EQ(TCP_SKB_CB(skb_peek(&sk->receive_queue))->seq, RCV_NXT + 1);
	EXPECT_EQ(received_bytes(), 4u);
	EXPECT_EQ(tp->urg_seq, RCV_NXT + 3);
	EXPECT_EQ(tp->urg_state, TCP_URG_VALID | 'n');
}

// ---- send space ----

TEST_F(TcpInput, SendSpaceGrowsTheBufferAndWakesWriters)
{
	struct socket sock = {};
	sk->socket = &sock;
	sysctl_tcp_mem[0] = 1 << 20;
	sysctl_tcp_wmem[2] = 1 << 22;
	sk->sndbuf = 1000;
	tp->snd_cwnd = 10;
	tp->reordering = 3;
	tp->packets_out = 2;
	tp->send_mss = 1000;
	tp->rx_opt.mss_clamp = 1460;

	tcp_check_space(sk);
	EXPECT_EQ(write_spaces, 0); // the queue did not shrink

	sock_set_flag(sk, SOCK_QUEUE_SHRUNK);
	tcp_check_space(sk);
	EXPECT_FALSE(sock_flag(sk, SOCK_QUEUE_SHRUNK));
	EXPECT_EQ(write_spaces, 0); // nobody waits for space

	sock_set_flag(sk, SOCK_QUEUE_SHRUNK);
	set_bit(SOCK_NOSPACE, &sock.flags);
	tcp_check_space(sk);
	EXPECT_EQ(write_spaces, 1);
	EXPECT_EQ(sk->sndbuf, 2 * 10 * (1460 + TCP_OVERHEAD_ESTIMATE));

	// A buffer the application fixed stays.
	sk->sndbuf = 1000;
	sk->userlocks |= SOCK_SNDBUF_LOCK;
	sock_set_flag(sk, SOCK_QUEUE_SHRUNK);
	tcp_check_space(sk);
	EXPECT_EQ(write_spaces, 2);
	EXPECT_EQ(sk->sndbuf, 1000);

	// The setting's maximum caps it; reordering can set the demand.
	sk->userlocks = 0;
	tp->reordering = 40;
	sysctl_tcp_wmem[2] = 50000;
	sock_set_flag(sk, SOCK_QUEUE_SHRUNK);
	tcp_check_space(sk);
	EXPECT_EQ(sk->sndbuf, 50000);
	sysctl_tcp_mem[0] = 0;
	sysctl_tcp_wmem[2] = 0;
}

} // namespace
} // namespace tcpin
