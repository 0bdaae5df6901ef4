// Stand-ins for the TCP functions of the sibling files the segment
// transmission code calls; each does the least its caller relies on.
#include "kheaders_prep.h"
#include <net/tcp.h>
#include <orvane/gfp.h>
#include "fixture.h"

extern "C" {

// tcp_send.cpp: the protocol's memory-pressure flag.
int tcp_memory_pressure;

// tcp_send.cpp: a packet with head room and `size` bytes of linear room.
struct skbuff *tcp_alloc_send_segment(struct sock *, int size, gfp_t gfp)
{
	struct skbuff *skb = alloc_skb_fclone((unsigned)size + MAX_TCP_HEADER, gfp);
	if (skb)
		skb_reserve(skb, skb_tailroom(skb) - size);
	return skb;
}

// tcp_recovery.cpp: entering CWR after local congestion (recorded).
void tcp_start_cwr(struct sock *, const int) { tcpout::cwr_entries++; }

// tcp_ack.cpp: the initial congestion window (the route's, else by MSS).
u32 tcp_initial_cwnd(const struct tcp_control_block *tp, const struct dst *)
{
	return tp->send_mss > 1460 ? 2 : tp->send_mss >= 1096 ? 3 : 4;
}

// tcp_ack.cpp: an application-limited window shrinks (recorded).
void tcp_cwnd_app_limited(struct sock *) { tcpout::app_limited_calls++; }

// tcp_rcvqueue.cpp: the receive MSS estimate (nothing to do here).
void tcp_initialize_rcv_mss(struct sock *) {}

// tcp_close.cpp: the retransmission counters.
void tcp_reset_scoreboard(struct tcp_control_block *tp)
{
	tp->retrans_out = tp->lost_out = tp->sacked_out = tp->fack_count = 0;
	tp->undo_marker = 0;
	tp->undo_retrans = 0;
}

// inet_connection_sock.cpp: arming a transmit timer.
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
}
