/*
 * Drives the real ACK, retransmission and output code over a connection record filled in by hand
 * instead of by a handshake. Queued packets get consecutive sequence ranges, a built ACK goes
 * straight into tcp_ack_process, and whatever the stack transmits ends in a hook that logs it and
 * frees it. The logs and the congestion record are globals shared by all tests, so SetUp clears
 * them before each one. After every processed ACK the counters are recomputed from the queue and
 * compared.
 */
#include <cstdlib>
#include <cstring>
#include "fixture.h"
#include "fake_pages.h"
#include <orvane/byteorder.h>
#include <orvane/jiffies.h>
#include <orvane/timer.h>
#include <orvane/abi/socket.h>
#include <net/inet_connection_sock.h>
#include <net/ipv4_setup.h>
#include <net/net_namespace.h>

extern "C" void idr_cache_boot_init(void);

namespace tcpack {

ca_log ca_heard;
std::vector<u32> sent_seqs;
std::vector<u32> sent_lens;

namespace {

struct proto test_proto = {};

// The buffer starts at the TCP header, since no network layer runs below this hook. Payload is the
// length less the header: 1020 bytes with doff 5 logs 1000. The hook owns the buffer and must free
// it, or the wmem_alloc check in TearDown fails.
int capture_xmit(struct skbuff *skb, int)
{
	EXPECT_GE(skb->len, sizeof(struct tcphdr));
	struct tcphdr th;
	EXPECT_EQ(skb_copy_bits(skb, 0, &th, sizeof(th)), 0);
	sent_seqs.push_back(be32_to_cpu(th.seq));
	sent_lens.push_back(skb->len - th.doff * 4u);
	kfree_skb(skb);
	return 0;
}

int no_rebuild(struct sock *) { return 0; }
void no_check(struct sock *, int, struct skbuff *) {}

const struct conn_sock_methods test_af = {
	.queue_xmit = capture_xmit,
	.send_check = no_check,
	.rebuild_header = no_rebuild,
	.net_header_len = 20,
	.sockaddr_len = 16,
};

// The handlers belong to the timer code; the tests read what is armed.
void timer_noop(unsigned long) {}

// Halves the window but never below two: 10 gives 5, 3 gives 2.
u32 reno_ssthresh(struct sock *sk) { return max(tcp_sk(sk)->snd_cwnd >> 1, 2u); }
u32 reno_min_window(const struct sock *sk) { return tcp_sk(sk)->snd_ssthresh >> 1; }
// Up to the threshold each call adds one to the window; above it, a window of 10 needs ten calls
// to reach 11.
void reno_avoid(struct sock *sk, u32, u32)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	ca_heard.avoid++;
	if (tp->snd_cwnd <= tp->snd_ssthresh) {
		tp->snd_cwnd++;
	} else if (++tp->snd_cwnd_cnt >= tp->snd_cwnd) {
		tp->snd_cwnd++;
		tp->snd_cwnd_cnt = 0;
	}
}
void reno_state(struct sock *, u8 state) { ca_heard.states.push_back(state); }
void reno_event(struct sock *, enum tcp_ca_event ev) { ca_heard.events.push_back(ev); }
void reno_acked(struct sock *, u32 n, s32 rtt_us)
{
	ca_heard.packets_acked++;
	ca_heard.last_acked = n;
	ca_heard.last_rtt_us = rtt_us;
}

void boot_once()
{
	// The initialiser of a static local runs once per process, so later tests reuse the caches and
	// the network namespace.
	static bool done = [] {
		fake_pages_setup();
		idr_cache_boot_init();
		net_ns_init();
		skb_init();
		EXPECT_EQ(sock_core_init(), 0);
		EXPECT_EQ(ipv4_stats_setup(), 0);
		return true;
	}();
	(void)done;
}

} // namespace

struct tcp_congestion_methods test_reno = [] {
	struct tcp_congestion_methods m = {};
	m.loss_ssthresh = reno_ssthresh;
	m.min_window = reno_min_window;
	m.avoid_congestion = reno_avoid;
	m.state_changed = reno_state;
	m.window_event = reno_event;
	m.packets_acked = reno_acked;
	strcpy(m.name, "testreno");
	return m;
}();

void TcpAckTest::SetUp()
{
	boot_once();
	sent_seqs.clear();
	sent_lens.clear();
	ca_heard = ca_log{};
	jiffies = T0;
	// Zeroed memory is the starting state, so only fields that must differ from zero are set
	// below.
	sk = static_cast<struct sock *>(calloc(1, sizeof(struct tcp_control_block)));
	tp = tcp_sk(sk);
	atomic_set(&sk->refcnt, 1);
	atomic_set(&sk->wmem_alloc, 1);
	sk->family = AF_INET;
	sk->state = TCP_ESTABLISHED;
	sk->prot = &test_proto;
	sk->allocation = GFP_KERNEL;
	sk->net = &init_net;
	sk->rcvbuf = 87380;
	sk->sndbuf = 1 << 20;
	sock_set_flag(sk, SOCK_USE_WRITE_QUEUE);
	skb_queue_head_init(&sk->write_queue);
	skb_queue_head_init(&sk->receive_queue);
	skb_queue_head_init(&tp->out_of_order_queue);
	struct inet_conn_sock *icsk = inet_csk(sk);
	init_timer(&icsk->retransmit_timer);
	init_timer(&icsk->delack_timer);
	init_timer(&sk->timer);
	icsk->retransmit_timer.function = icsk->delack_timer.function = timer_noop;
	inet_sk(sk)->sport = cpu_to_be16(1000);
	inet_sk(sk)->dport = cpu_to_be16(2000);
	icsk->af_ops = &test_af;
	icsk->ca_ops = &test_reno;
	icsk->rto = 300;
	// A host route whose MTU leaves segments of MSS bytes.
	atomic_set(&route.__refcnt, 1);
	route.flags = DST_HOST;
	// The 40 bytes are the IPv4 and TCP headers, 20 each, so an MTU of 1040 carries 1000 bytes.
	// pmtu_cookie and send_mss below must agree with it.
	route.metrics[RTAX_MTU - 1] = MSS + 40;
	sk->dst_cache = &route;
	icsk->pmtu_cookie = MSS + 40;
	tp->rx_opt.mss_clamp = 1460;
	tp->header_len = 20;
	tp->send_mss = MSS;
	// All send marks meet at ISS, which means nothing is queued, sent or unacknowledged.
	tp->snd_una = tp->snd_nxt = tp->write_seq = tp->pushed_seq = tp->snd_up = tp->snd_small_end = ISS;
	tp->snd_wnd = 65535;
	tp->max_window = 65535;
	tp->snd_wl1 = 5000;
	tp->rcv_nxt = tp->rcv_wnd_base = 5000;
	tp->rcv_wnd = 65535;
	tp->window_clamp = 65535;
	tp->rcv_wnd_limit = 65535;
	tp->reordering = 3;
	tp->snd_ssthresh = 0x7fffffff;
	tp->snd_cwnd_clamp = ~0u;
	tp->data_send_time = tp->snd_cwnd_stamp = jiffies;
}

// The timers are embedded in the record, so they must be stopped before it is freed.
void TcpAckTest::TearDown()
{
	(void)del_timer(&inet_csk(sk)->retransmit_timer);
	(void)del_timer(&inet_csk(sk)->delack_timer);
	(void)del_timer(&sk->timer);
	struct skbuff *skb;
	while ((skb = __skb_dequeue(&sk->write_queue)) != nullptr)
		kfree_skb(skb);
	EXPECT_EQ(atomic_read(&sk->wmem_alloc), 1) << "a segment handed on was not freed";
	free(sk);
}

// Gives a packet of pcount segments the next sequence space and queues it,
// sent unless told otherwise.
static void enqueue(struct sock *sk, struct skbuff *skb, u32 pcount, bool sent)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct tcp_seg_cb *scb = TCP_SKB_CB(skb);
	scb->seq = tp->write_seq;
	scb->end_seq = tp->write_seq + skb->len;
	scb->flags = TCPCB_FLAG_ACK;
	scb->when = jiffies;
	skb->ip_summed = CHECKSUM_PARTIAL;
	skb_shinfo(skb)->gso_segs = (u16)pcount;
	// A segment size is set only on packets that stand for several segments; a single one is not
	// split by offload.
	skb_shinfo(skb)->gso_size = pcount > 1 ? (u16)MSS : 0;
	skb_shinfo(skb)->gso_type = pcount > 1 ? SKB_GSO_TCPV4 : 0;
	tp->write_seq += skb->len;
	tcp_add_write_queue_tail(sk, skb);
	tcp_charge_queued(sk, skb);
	// An unsent packet moves write_seq but not snd_nxt or packets_out. Don't queue a sent packet
	// behind an unsent one: snd_nxt would jump over data that never went out.
	if (sent) {
		tcp_advance_send_head(sk, skb);
		tp->snd_nxt = tp->pushed_seq = tp->snd_small_end = scb->end_seq;
		tp->packets_out += pcount;
	}
}

struct skbuff *TcpAckTest::queue_packet(u32 pcount, bool sent)
{
	u32 len = pcount * MSS;
	struct skbuff *skb = alloc_skb(len + MAX_TCP_HEADER, GFP_KERNEL);
	EXPECT_NE(skb, nullptr);
	skb_reserve(skb, MAX_TCP_HEADER);
	memset(skb_put(skb, len), 0x5a, len);
	enqueue(sk, skb, pcount, sent);
	return skb;
}

// The linear part stays empty and the payload lies in a single page, so pcount * MSS must fit in
// it: at most four segments with 4096-byte pages.
struct skbuff *TcpAckTest::queue_paged_packet(u32 pcount)
{
	struct skbuff *skb = alloc_skb(MAX_TCP_HEADER, GFP_KERNEL);
	EXPECT_NE(skb, nullptr);
	skb_reserve(skb, MAX_TCP_HEADER);
	struct page *page = alloc_page(GFP_KERNEL);
	EXPECT_NE(page, nullptr);
	skb_add_rx_frag(skb, 0, page, 0, (int)(pcount * MSS));
	enqueue(sk, skb, pcount, true);
	return skb;
}

void TcpAckTest::build(int n, sack_mode mode)
{
	tp->rx_opt.sack_ok = mode == RENO ? 0 : mode == SACK ? TCP_SACK_SEEN : TCP_SACK_SEEN | TCP_FACK_ENABLED;
	for (int i = 0; i < n; i++)
		queue_packet(1);
	// The window equals the segments in flight, so it is exactly full and further sending depends
	// on what the ACKs change.
	tp->snd_cwnd = (u32)n;
}

void TcpAckTest::send_more(int n)
{
	for (int i = 0; i < n; i++)
		queue_packet(1);
}

struct skbuff *TcpAckTest::packet_at(u32 seq)
{
	struct skbuff *skb;
	skb_queue_walk(&sk->write_queue, skb)
	{
		// Ranges are half open and compared modulo 2^32. Sequence 2000 belongs to the second
		// packet, [2000, 3000), not to the first, which ends there.
		if (!before(seq, TCP_SKB_CB(skb)->seq) && before(seq, TCP_SKB_CB(skb)->end_seq))
			return skb;
	}
	return nullptr;
}

void TcpAckTest::retransmit(int i)
{
	struct skbuff *skb = seg(i);
	ASSERT_NE(skb, nullptr);
	EXPECT_EQ(tcp_retransmit_segment(sk, skb), 0);
}

std::vector<int> TcpAckTest::take_sent()
{
	std::vector<int> out;
	// The division rounds down, so a resent piece starting at 1500 also reports segment 0; tests
	// of split segments read sent_seqs instead.
	for (u32 seq : sent_seqs)
		out.push_back((int)((seq - ISS) / MSS));
	sent_seqs.clear();
	sent_lens.clear();
	return out;
}

struct skbuff *TcpAckTest::make_ack(u32 ack_seq, const std::vector<sack_block> &blocks, const ack_opts &o)
{
	struct skbuff *skb = alloc_skb(256, GFP_KERNEL);
	skb_reserve(skb, 64);
	// Two NOPs, kind and length take 4 bytes and each block 8: one block gives 12 and a doff of 8.
	// Four blocks are the most that the 4-bit doff can describe.
	u32 optlen = blocks.empty() ? 0 : 4 + 8 * (u32)blocks.size();
	optlen = (optlen + 3) & ~3u;
	u8 *p = skb_put(skb, 20 + optlen + (o.data ? 1 : 0));
	memset(p, 0, 20 + optlen);
	skb_reset_transport_header(skb);
	struct tcphdr *th = tcp_hdr(skb);
	th->doff = (u16)((20 + optlen) / 4);
	th->ack = 1;
	th->ece = o.ece;
	th->window = cpu_to_be16((u16)(o.window >> tp->rx_opt.snd_wscale));
	struct tcp_seg_cb *scb = TCP_SKB_CB(skb);
	scb->seq = tp->rcv_nxt;
	scb->end_seq = tp->rcv_nxt + (o.data ? 1 : 0);
	scb->ack_seq = ack_seq;
	scb->sacked = 0;
	if (!blocks.empty()) {
		u8 *opt = p + 20;
		opt[0] = TCPOPT_NOP;
		opt[1] = TCPOPT_NOP;
		opt[2] = TCPOPT_SACK;
		opt[3] = (u8)(2 + 8 * blocks.size());
		for (size_t i = 0; i < blocks.size(); i++) {
			u32 s = cpu_to_be32(blocks[i].start_seq), e = cpu_to_be32(blocks[i].end_seq);
			memcpy(opt + 4 + 8 * i, &s, 4);
			memcpy(opt + 8 + 8 * i, &e, 4);
		}
		// Offset of the SACK option from the start of the TCP header: 20 bytes of header plus two
		// NOPs. Zero stands for no SACK option.
		scb->sacked = 22;
	}
	return skb;
}

int TcpAckTest::ack(u32 ack_seq, const std::vector<sack_block> &blocks, const ack_opts &o)
{
	struct skbuff *skb = make_ack(ack_seq, blocks, o);
	// As the option parser leaves them.
	tp->rx_opt.saw_tstamp = o.tsecr != 0;
	tp->rx_opt.rcv_tsecr = o.tsecr;
	// Without FLAG_SLOWPATH the ACK is handled as one from the receive fast path.
	int r = tcp_ack_process(sk, skb, o.fast ? 0 : FLAG_SLOWPATH);
	kfree_skb(skb);
	expect_consistent();
	return r;
}

u32 TcpAckTest::queued_packets()
{
	u32 n = 0;
	struct skbuff *skb;
	skb_queue_walk(&sk->write_queue, skb) n++;
	return n;
}

// Recounts the tags packet by packet, weighting each by its segment count, so a packet of three
// adds three.
void TcpAckTest::expect_consistent()
{
	u32 packets = 0, sacked = 0, lost = 0, retrans = 0;
	struct skbuff *skb;
	skb_queue_walk(&sk->write_queue, skb)
	{
		// Packets from the send head on are unsent and belong in none of the counters.
		if (skb == tcp_send_head(sk))
			break;
		u32 n = tcp_skb_pcount(skb);
		u8 tag = TCP_SKB_CB(skb)->sacked;
		packets += n;
		if (tag & TCPCB_SACKED_ACKED)
			sacked += n;
		if (tag & TCPCB_LOST)
			lost += n;
		if (tag & TCPCB_SACKED_RETRANS)
			retrans += n;
		EXPECT_EQ(TCP_SKB_CB(skb)->end_seq - TCP_SKB_CB(skb)->seq, skb->len);
	}
	EXPECT_EQ(tp->packets_out, packets);
	// Without SACK, sacked_out counts duplicate ACKs and no packet carries a matching tag.
	if (tcp_is_sack(tp))
		EXPECT_EQ(tp->sacked_out, sacked);
	EXPECT_EQ(tp->lost_out, lost);
	EXPECT_EQ(tp->retrans_out, retrans);
	// Holds because a segment may be counted as SACKed or as lost, but not as both.
	EXPECT_GE(tp->packets_out, tp->sacked_out + tp->lost_out);
	EXPECT_LE(tp->fack_count, tp->packets_out);
}

// The counters belong to init_net and are not reset between tests, so compare differences, not
// absolute values.
unsigned long TcpAckTest::mib(int field) { return snmp_fold_field(&init_net.ipv4.mib.net_statistics, field); }

} // namespace tcpack
