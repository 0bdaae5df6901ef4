// Stand-ins for the neighbours of the send and close calls that other TCP
// files and the connection-socket part provide; each does only what the
// tests observe of the real one.
#include "send_fixture.h"
#include <orvane/timer.h>

extern "C" {

// tcp_output.cpp: the send MSS, with no options and no route.
unsigned int tcp_current_send_mss(struct sock *sk) { return tcp_sk(sk)->send_mss; }

// tcp_xmit.cpp: the window is closed in these tests, so pushes send nothing.
void tcp_push_pending(struct sock *, unsigned int, int) {}
void tcp_push_single(struct sock *, unsigned int) {}

// tcp_xmit.cpp: the FIN rides on the last unsent segment, else on a new one.
void tcp_queue_fin(struct sock *sk)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct skbuff *skb = tcp_write_queue_tail(sk);
	if (tcp_send_head(sk)) {
		TCP_SKB_CB(skb)->flags |= TCPCB_FLAG_FIN;
	} else {
		skb = alloc_skb_fclone(MAX_TCP_HEADER, sk->allocation);
		skb_reserve(skb, MAX_TCP_HEADER);
		TCP_SKB_CB(skb)->flags = TCPCB_FLAG_ACK | TCPCB_FLAG_FIN;
		TCP_SKB_CB(skb)->seq = TCP_SKB_CB(skb)->end_seq = tp->write_seq;
		TCP_SKB_CB(skb)->sacked = 0;
		tcp_add_write_queue_tail(sk, skb);
		sk->wmem_queued += (int)skb->truesize;
		sk->forward_alloc -= (int)skb->truesize;
	}
	TCP_SKB_CB(skb)->end_seq++;
	tp->write_seq++;
}

// tcp_output.cpp: an ACK|RST at snd_nxt through the family's transmit.
void tcp_send_abort_reset(struct sock *sk, gfp_t priority)
{
	struct skbuff *skb = alloc_skb(MAX_TCP_HEADER, priority);
	skb_reserve(skb, MAX_TCP_HEADER);
	struct tcphdr *th = (struct tcphdr *)skb_push(skb, sizeof(struct tcphdr));
	skb_reset_transport_header(skb);
	memset(th, 0, sizeof(*th));
	th->doff = 5;
	th->rst = th->ack = 1;
	th->seq = cpu_to_be32(tcp_sk(sk)->snd_nxt);
	inet_csk(sk)->af_ops->queue_xmit(skb, 0);
}

// tcp_minisocks.cpp: the record is noted; the socket is done.
void tcp_enter_time_wait(struct sock *sk, int state, int timeo)
{
	tcpsend::rec.time_wait_state = state;
	tcpsend::rec.time_wait_timeo = timeo;
	tcp_done(sk);
}

// tcp_rcvqueue.cpp.
int tcp_ofo_purge(struct sock *sk)
{
	int had = !skb_queue_empty(&tcp_sk(sk)->out_of_order_queue);
	__skb_queue_purge(&tcp_sk(sk)->out_of_order_queue);
	return had;
}

// inet_connection_sock.cpp.
void inet_csk_destroy_sock(struct sock *sk)
{
	sk->prot->destroy(sk);
	sk_stream_kill_queues(sk);
	atomic_dec(sk->prot->orphan_count);
	sock_put(sk);
}
void inet_csk_listen_stop(struct sock *) {}
void inet_csk_clear_xmit_timers(struct sock *sk)
{
	struct inet_conn_sock *icsk = inet_csk(sk);
	icsk->pending_timer = 0;
	icsk->ack.ack_pending = 0;
	(void)del_timer(&icsk->retransmit_timer);
	(void)del_timer(&icsk->delack_timer);
}
void inet_csk_reset_keepalive_timer(struct sock *sk, unsigned long len)
{
	sk_reset_timer(sk, &sk->timer, jiffies + len);
}

} // extern "C"
