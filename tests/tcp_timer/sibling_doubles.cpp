// Stand-ins for the TCP files built beside the timers and mini-sockets.
// Each does the least its caller relies on; segments go out through the
// socket's family transmit method, as the real transmit path sends them.
#include "kheaders_prep.h"
#include <cstdlib>
#include <cstring>
#include <net/tcp.h>
#include <orvane/gfp.h>
#include <orvane/skbuff.h>
#include "tcp_timer_doubles.h"

extern "C" {

// The protocol-wide tables and counters (tcp_ipv4.cpp, tcp_send.cpp, tcp_cong.cpp).
struct inet_hashinfo tcp_hashinfo;
atomic_t tcp_orphan_count;
atomic_t tcp_memory_allocated;
atomic_t tcp_sockets_allocated;
int tcp_memory_pressure;
struct tcp_congestion_methods tcp_init_cc_methods;

// Stands for the segment transmitter: a clone goes to the family's queue_xmit.
int tcp_transmit_segment(struct sock *sk, struct skbuff *skb, int clone_it, gfp_t gfp_mask)
{
	if (clone_it)
		skb = skb_clone(skb, gfp_mask);
	if (!skb)
		return -ENOBUFS;
	return inet_csk(sk)->af_ops->queue_xmit(skb, 0);
}

namespace {
// A segment without data at seq with the given flags.
int send_bare(struct sock *sk, u32 seq, u8 flags)
{
	struct skbuff *skb = alloc_skb(MAX_TCP_HEADER, GFP_ATOMIC);
	if (!skb)
		return -1;
	skb_reserve(skb, MAX_TCP_HEADER);
	skb->sk = sk;
	TCP_SKB_CB(skb)->seq = TCP_SKB_CB(skb)->end_seq = seq;
	TCP_SKB_CB(skb)->flags = flags;
	TCP_SKB_CB(skb)->sacked = 0;
	skb_shinfo(skb)->gso_segs = 1;
	return tcp_transmit_segment(sk, skb, 0, GFP_ATOMIC);
}
} // namespace

// Stands for the probe sender: snd_una - 1 (snd_una when urgent), ACK only.
int tcp_send_probe_segment(struct sock *sk, int urgent)
{
	return send_bare(sk, tcp_sk(sk)->snd_una - !urgent, TCPCB_FLAG_ACK);
}
// Stands for the immediate ACK.
void tcp_send_pure_ack(struct sock *sk) { (void)send_bare(sk, tcp_sk(sk)->snd_nxt, TCPCB_FLAG_ACK); }
// Stands for the abort reset.
void tcp_send_abort_reset(struct sock *sk, gfp_t) { (void)send_bare(sk, tcp_sk(sk)->snd_nxt, TCPCB_FLAG_RST | TCPCB_FLAG_ACK); }
// Stands for the MSS in use: the cached send MSS.
unsigned int tcp_current_send_mss(struct sock *sk) { return tcp_sk(sk)->send_mss; }
// Stands for the MSS resynchronisation: records the path MTU.
unsigned int tcp_sync_mss(struct sock *sk, u32 pmtu)
{
	inet_csk(sk)->pmtu_cookie = pmtu;
	return tcp_sk(sk)->send_mss;
}
// Stand for the MTU/MSS conversions: 40 bytes of headers.
int tcp_path_mtu_to_mss(struct sock *, int pmtu) { return pmtu - 40; }
int tcp_mss_to_path_mtu(struct sock *, int mss) { return mss + 40; }
// Stands for the segment-count setter: one segment.
void tcp_set_packet_segs(struct sock *, struct skbuff *skb, unsigned int) { skb_shinfo(skb)->gso_segs = 1; }
// Stands for the new-data accounting: the send head moves on.
void tcp_note_new_data_sent(struct sock *sk, struct skbuff *skb)
{
	tcp_advance_send_head(sk, skb);
	tcp_sk(sk)->snd_nxt = TCP_SKB_CB(skb)->end_seq;
	tcp_sk(sk)->packets_out += tcp_skb_pcount(skb);
}
// Stand for the queue scheduler's split, trim and count adjustment: neutral.
int tcp_split_segment(struct sock *, struct skbuff *, u32, unsigned int) { return 0; }
int tcp_trim_acked_head(struct sock *, struct skbuff *, u32) { return 0; }
void tcp_adjust_packet_counts(struct sock *sk, struct skbuff *, int decr) { tcp_sk(sk)->packets_out -= decr; }
// Stands for the send-now test: nothing may go.
int tcp_can_send_now(struct sock *) { return 0; }
// Stands for entering Loss: no retransmission is in flight any more.
void tcp_enter_loss_state(struct sock *sk, int)
{
	struct skbuff *skb;
	skb_queue_walk(&sk->write_queue, skb) TCP_SKB_CB(skb)->sacked &= ~TCPCB_SACKED_RETRANS;
	tcp_sk(sk)->retrans_out = 0;
	tcp_set_ca_state(sk, TCP_CA_Loss);
}
// Stand for F-RTO: never usable.
int tcp_frto_usable(const struct sock *) { return 0; }
void tcp_frto_begin(struct sock *) {}
// Stands for the route-metrics save.
void tcp_metrics_save(struct sock *) {}
// Stands for tcp_done: the socket is closed.
void tcp_done(struct sock *sk) { sk->state = TCP_CLOSE; }
// Stands for the option parser: the timestamp option only.
void tcp_parse_options(struct skbuff *skb, struct tcp_rx_options *opt, int)
{
	const struct tcphdr *th = tcp_hdr(skb);
	const u8 *p = (const u8 *)(th + 1), *end = (const u8 *)th + th->doff * 4;
	opt->saw_tstamp = 0;
	while (p < end) {
		if (*p == TCPOPT_EOL)
			break;
		if (*p == TCPOPT_NOP) {
			p++;
			continue;
		}
		if (p + 1 >= end || p[1] < 2)
			break;
		if (*p == TCPOPT_TIMESTAMP && p[1] == TCPOLEN_TIMESTAMP && p + 10 <= end) {
			opt->saw_tstamp = 1;
			opt->rcv_tsval = (u32)p[2] << 24 | (u32)p[3] << 16 | (u32)p[4] << 8 | p[5];
			opt->rcv_tsecr = (u32)p[6] << 24 | (u32)p[7] << 16 | (u32)p[8] << 8 | p[9];
		}
		p += p[1];
	}
}
// Stands for the state machine: the final ACK completes the handshake.
int tcp_rcv_state_process(struct sock *sk, struct skbuff *skb, struct tcphdr *th, unsigned int)
{
	if (sk->state == TCP_SYN_RECV && th->ack)
		sk->state = TCP_ESTABLISHED;
	kfree_skb(skb);
	return 0;
}
// Stands for the per-peer timestamp store of a TIME-WAIT record.
int tcp_ipv4_tw_remember_stamp(struct tw_sock *) { return 1; }

// Stand for the connection-socket layer's timers.
void inet_csk_init_xmit_timers(struct sock *sk, void (*retransmit_handler)(unsigned long),
			       void (*delack_handler)(unsigned long), void (*keepalive_handler)(unsigned long))
{
	struct inet_conn_sock *icsk = inet_csk(sk);
	init_timer(&icsk->retransmit_timer);
	init_timer(&icsk->delack_timer);
	init_timer(&sk->timer);
	icsk->retransmit_timer.function = retransmit_handler;
	icsk->delack_timer.function = delack_handler;
	sk->timer.function = keepalive_handler;
	icsk->retransmit_timer.data = icsk->delack_timer.data = sk->timer.data = (unsigned long)sk;
	icsk->pending_timer = 0;
	icsk->ack.ack_pending = 0;
}
void inet_csk_reset_xmit_timer(struct sock *sk, int what, unsigned long when, unsigned long max_when)
{
	struct inet_conn_sock *icsk = inet_csk(sk);
	if (when > max_when)
		when = max_when;
	if (what == ICSK_TIME_DACK) {
		icsk->ack.ack_pending |= ICSK_ACK_TIMER;
		icsk->ack.ack_timeout = jiffies + (u32)when;
		sk_reset_timer(sk, &icsk->delack_timer, icsk->ack.ack_timeout);
		return;
	}
	icsk->pending_timer = (u8)what;
	icsk->xmit_timeout = jiffies + (u32)when;
	sk_reset_timer(sk, &icsk->retransmit_timer, icsk->xmit_timeout);
}
void inet_csk_reset_keepalive_timer(struct sock *sk, unsigned long delay)
{
	sk_reset_timer(sk, &sk->timer, jiffies + (u32)delay);
}
void inet_csk_delete_keepalive_timer(struct sock *sk) { sk_stop_timer(sk, &sk->timer); }
// Stands for the request-table pruning: records its arguments.
void inet_csk_reqsk_queue_prune(struct sock *, unsigned long interval, unsigned long timeout, unsigned long max_rto)
{
	doubles.prune_calls++;
	doubles.prune_args[0] = interval;
	doubles.prune_args[1] = timeout;
	doubles.prune_args[2] = max_rto;
}
// Stands for the listener clone: a copy in state SYN-RECEIVED, locked,
// with the caller's reference and the tables' one.
struct sock *inet_csk_clone(struct sock *sk, const struct request_sock *, gfp_t)
{
	if (doubles.clone_fails)
		return nullptr;
	auto *newsk = static_cast<struct sock *>(calloc(1, sizeof(struct tcp_control_block)));
	memcpy(newsk, sk, sizeof(struct tcp_control_block));
	newsk->state = TCP_SYN_RECV;
	atomic_set(&newsk->refcnt, 2);
	newsk->lock.owned = 0;
	spin_lock_init(&newsk->lock.slock);
	newsk->backlog.head = newsk->backlog.tail = nullptr;
	newsk->backlog.len = 0;
	bh_lock_sock(newsk);
	doubles.clones.push_back(newsk);
	return newsk;
}
}

