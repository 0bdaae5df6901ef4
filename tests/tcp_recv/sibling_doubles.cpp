// sibling_doubles.cpp: the few TCP calls of other files the receive side
// makes, each doing the least of what the real one does that a test sees.
#include <cstring>
#include "kheaders_prep.h"
#include <net/tcp.h>

extern "C" {
// The protocol-wide receive accounting (tcp_send.cpp).
atomic_t tcp_memory_allocated;
int tcp_memory_pressure;

// FIN processing (tcp_input.cpp): the receive side is shut.
void tcp_fin(struct skbuff *, struct sock *sk, struct tcphdr *)
{
	sk->shutdown |= RCV_SHUTDOWN;
	sock_set_flag(sk, SOCK_DONE);
}

// An ACK now (tcp_output.cpp): nothing is due any more.
void tcp_send_pure_ack(struct sock *sk)
{
	inet_csk(sk)->ack.ack_pending = 0;
	tcp_sk(sk)->rcv_wnd_base = tcp_sk(sk)->rcv_nxt;
}

// The delayed ACK (tcp_output.cpp): its timer is armed.
void tcp_schedule_delayed_ack(struct sock *sk) { inet_csk(sk)->ack.ack_pending |= ICSK_ACK_SCHED | ICSK_ACK_TIMER; }

// The window an ACK would offer now (tcp_output.cpp): the free space up to
// the growing limit.
u32 tcp_compute_rcv_window(struct sock *sk)
{
	int space = tcp_space(sk);
	if (space < 0)
		space = 0;
	return min((u32)space, tcp_sk(sk)->rcv_wnd_limit);
}

// Pushing pending segments (tcp_xmit.cpp) with the current MSS (tcp_output.cpp).
void tcp_push_pending(struct sock *, unsigned int, int) {}
unsigned int tcp_current_send_mss(struct sock *) { return 1460; }

// Congestion-control choice (tcp_cong.cpp): "reno" only.
struct tcp_congestion_methods tcp_reno = {.name = "reno"};
int tcp_cc_set_for_socket(struct sock *sk, const char *name)
{
	if (strcmp(name, "reno"))
		return -ENOENT;
	inet_csk(sk)->ca_ops = &tcp_reno;
	return 0;
}

// The keepalive timer (inet_connection_sock.cpp).
void inet_csk_reset_keepalive_timer(struct sock *sk, unsigned long delay)
{
	sk_reset_timer(sk, &sk->timer, jiffies + delay);
}
}
