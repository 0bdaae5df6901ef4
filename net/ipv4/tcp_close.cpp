// The end of TCP connections from the application's side and the state
// changes every TCP file makes: the one writer of the state with its
// statistics and unhashing, the final close, the half close, the last
// close of the socket with linger, FIN-WAIT-2 times and the orphan
// limits, and the abort back to CLOSED that lets a socket connect again.
#include <net/tcp.h>
#include <orvane/hardirq.h>
#include <orvane/gfp.h>
#include <orvane/printk.h>
#include <orvane/net.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/bug.h>
#include <net/ipv6.h>

namespace {

constexpr u8 TCP_ACTION_FIN = 0x80;
constexpr u8 TCP_STATE_MASK = 0x0f;

// The state a close moves to, and whether it sends a FIN.
constexpr u8 tcp_close_table[TCP_CLOSING + 1] = {
	TCP_CLOSE,                       // unused
	TCP_FIN_WAIT1 | TCP_ACTION_FIN,  // ESTABLISHED
	TCP_CLOSE,                       // SYN-SENT
	TCP_FIN_WAIT1 | TCP_ACTION_FIN,  // SYN-RECEIVED
	TCP_FIN_WAIT1,                   // FIN-WAIT-1
	TCP_FIN_WAIT2,                   // FIN-WAIT-2
	TCP_CLOSE,                       // TIME-WAIT
	TCP_CLOSE,                       // CLOSED
	TCP_LAST_ACK | TCP_ACTION_FIN,   // CLOSE-WAIT
	TCP_LAST_ACK,                    // LAST-ACK
	TCP_CLOSE,                       // LISTEN
	TCP_CLOSING,                     // CLOSING
};

constexpr unsigned state_bit(int state) { return 1u << state; }

// Counted from whichever context runs: the state changes in both.
void tcp_mib_add(struct sock *sk, int field, long val)
{
	if (in_softirq())
		SNMP_ADD_STATS_BH(sock_net(sk)->ipv4.mib.tcp_statistics, field, val);
	else
		SNMP_ADD_STATS_USER(sock_net(sk)->ipv4.mib.tcp_statistics, field, val);
}

// Makes the close transition; whether a FIN is due.
bool tcp_close_state(struct sock *sk)
{
	u8 next = tcp_close_table[sk->state <= TCP_CLOSING ? sk->state : 0];
	tcp_set_state(sk, next & TCP_STATE_MASK);
	return next & TCP_ACTION_FIN;
}

// States whose peer must hear of an abort.
bool tcp_need_reset(int state)
{
	return state_bit(state) & (state_bit(TCP_ESTABLISHED) | state_bit(TCP_CLOSE_WAIT) | state_bit(TCP_FIN_WAIT1) |
				   state_bit(TCP_FIN_WAIT2) | state_bit(TCP_SYN_RECV));
}

void tcp_write_queue_purge(struct sock *sk)
{
	struct skbuff *skb;
	while ((skb = __skb_dequeue(&sk->write_queue)) != nullptr)
		tcp_free_queued(sk, skb);
	sk_mem_reclaim(sk);
}

} // namespace

extern "C" {

void tcp_set_state(struct sock *sk, int state)
{
	int old = sk->state;
	switch (state) {
	case TCP_ESTABLISHED:
		if (old != TCP_ESTABLISHED)
			tcp_mib_add(sk, TCP_MIB_CURRESTAB, 1);
		break;
	case TCP_CLOSE:
		if (old == TCP_CLOSE_WAIT || old == TCP_ESTABLISHED)
			tcp_mib_add(sk, TCP_MIB_ESTABRESETS, 1);
		sk->prot->unhash(sk);
		if (inet_csk(sk)->bind_hash && !(sk->userlocks & SOCK_BINDPORT_LOCK))
			inet_put_port(sk);
		[[fallthrough]];
	default:
		if (old == TCP_ESTABLISHED)
			tcp_mib_add(sk, TCP_MIB_CURRESTAB, -1);
	}
	// Written last: a closed socket is never found in the tables.
	sk->state = (u8)state;
}
EXPORT_SYMBOL(tcp_set_state);

void tcp_done(struct sock *sk)
{
	if (sk->state == TCP_SYN_SENT || sk->state == TCP_SYN_RECV)
		tcp_mib_add(sk, TCP_MIB_ATTEMPTFAILS, 1);
	tcp_set_state(sk, TCP_CLOSE);
	inet_csk_clear_xmit_timers(sk);
	sk->shutdown = SHUTDOWN_MASK;
	if (!sock_flag(sk, SOCK_DEAD))
		sk->state_change(sk);
	else
		inet_csk_destroy_sock(sk);
}
EXPORT_SYMBOL(tcp_done);

void tcp_shutdown(struct sock *sk, int how)
{
	if (!(how & SEND_SHUTDOWN))
		return;
	if (state_bit(sk->state) & (state_bit(TCP_ESTABLISHED) | state_bit(TCP_SYN_SENT) | state_bit(TCP_SYN_RECV) |
				    state_bit(TCP_CLOSE_WAIT))) {
		if (tcp_close_state(sk))
			tcp_queue_fin(sk);
	}
}
EXPORT_SYMBOL(tcp_shutdown);

void tcp_close(struct sock *sk, long timeout)
{
	lock_sock(sk);
	sk->shutdown = SHUTDOWN_MASK;

	if (sk->state == TCP_LISTEN) {
		tcp_set_state(sk, TCP_CLOSE);
		inet_csk_listen_stop(sk);
	} else {
		// What the application never read is thrown away; a FIN
		// would tell the peer it had been delivered.
		u32 unread = 0;
		struct skbuff *skb;
		while ((skb = __skb_dequeue(&sk->receive_queue)) != nullptr) {
			struct tcp_seg_cb *cb = TCP_SKB_CB(skb);
			unread += cb->end_seq - cb->seq - (tcp_hdr(skb)->fin ? 1 : 0);
			__kfree_skb(skb);
		}
		sk_mem_reclaim(sk);

		if (unread) {
			NET_INC_STATS(sock_net(sk), NET_MIB_TCPABORTONCLOSE);
			tcp_set_state(sk, TCP_CLOSE);
			tcp_send_abort_reset(sk, sk->allocation);
		} else if (sock_flag(sk, SOCK_LINGER) && !sk->lingertime) {
			sk->prot->disconnect(sk, 0);
			NET_INC_STATS(sock_net(sk), NET_MIB_TCPABORTONDATA);
		} else if (tcp_close_state(sk)) {
			tcp_queue_fin(sk);
		}
		sk_stream_wait_close(sk, timeout);
	}

	int state = sk->state;
	sock_hold(sk);
	sock_orphan(sk);
	release_sock(sk);

	// From here on the receive path may run between our steps only when
	// it holds the spinlock; the reference keeps the socket if it closes it.
	local_bh_disable();
	bh_lock_sock(sk);
	WARN_ON(sock_owned_by_user(sk));
	atomic_inc(sk->prot->orphan_count);

	if (state != TCP_CLOSE && sk->state == TCP_CLOSE)
		goto adjudge_to_death; // already destroyed

	if (sk->state == TCP_FIN_WAIT2) {
		struct tcp_control_block *tp = tcp_sk(sk);
		if (tp->linger2 < 0) {
			tcp_set_state(sk, TCP_CLOSE);
			tcp_send_abort_reset(sk, GFP_ATOMIC);
			NET_INC_STATS_BH(sock_net(sk), NET_MIB_TCPABORTONLINGER);
		} else {
			const int tmo = tcp_fin_time(sk);
			if (tmo > TCP_TIMEWAIT_LEN) {
				inet_csk_reset_keepalive_timer(sk, (unsigned long)(tmo - TCP_TIMEWAIT_LEN));
			} else {
				tcp_enter_time_wait(sk, TCP_FIN_WAIT2, tmo);
				goto adjudge_to_death;
			}
		}
	}
	if (sk->state != TCP_CLOSE) {
		sk_mem_reclaim(sk);
		struct proto *prot = sk->prot;
		bool too_many = atomic_read(prot->orphan_count) > sysctl_tcp_max_orphans;
		bool out_of_memory = sk->wmem_queued > SOCK_MIN_SNDBUF && prot->memory_allocated &&
				     atomic_read(prot->memory_allocated) > prot->sysctl_mem[2];
		if (too_many || out_of_memory) {
			if (net_ratelimit())
				printk("<6>TCP: too many of orphaned sockets\n");
			tcp_set_state(sk, TCP_CLOSE);
			tcp_send_abort_reset(sk, GFP_ATOMIC);
			NET_INC_STATS_BH(sock_net(sk), NET_MIB_TCPABORTONMEMORY);
		}
	}
	if (sk->state == TCP_CLOSE)
		inet_csk_destroy_sock(sk);

adjudge_to_death:
	bh_unlock_sock(sk);
	local_bh_enable();
	sock_put(sk);
}
EXPORT_SYMBOL(tcp_close);

int tcp_disconnect(struct sock *sk, int flags)
{
	(void)flags;
	struct ipv4_sock *inet = inet_sk(sk);
	struct inet_conn_sock *icsk = inet_csk(sk);
	struct tcp_control_block *tp = tcp_sk(sk);
	int old = sk->state;

	if (old != TCP_CLOSE)
		tcp_set_state(sk, TCP_CLOSE);

	if (old == TCP_LISTEN) {
		inet_csk_listen_stop(sk);
	} else if (tcp_need_reset(old) ||
		   (tp->snd_nxt != tp->write_seq && (state_bit(old) & (state_bit(TCP_CLOSING) | state_bit(TCP_LAST_ACK))))) {
		tcp_send_abort_reset(sk, in_softirq() ? GFP_ATOMIC : GFP_KERNEL);
		sk->err = ECONNRESET;
	} else if (old == TCP_SYN_SENT) {
		sk->err = ECONNRESET;
	}

	inet_csk_clear_xmit_timers(sk);
	__skb_queue_purge(&sk->receive_queue);
	tcp_write_queue_purge(sk);
	tcp_ofo_purge(sk);

	inet->dport = 0;
	if (!(sk->userlocks & SOCK_BINDADDR_LOCK)) {
		inet->saddr = inet->rcv_saddr = 0;
		if (sk->family == AF_INET6 && inet6_sk(sk))
			inet6_sk(sk)->rcv_saddr = in6_addr{};
	}

	sk->shutdown = 0;
	sock_reset_flag(sk, SOCK_DONE);
	tp->srtt = 0;
	tp->write_seq += tp->max_window + 2;
	if (tp->write_seq == 0)
		tp->write_seq = 1;
	icsk->backoff = 0;
	tp->snd_cwnd = 2;
	icsk->probes_out = 0;
	tp->packets_out = 0;
	tp->snd_ssthresh = 0x7fffffff;
	tp->snd_cwnd_cnt = 0;
	tp->bytes_acked = 0;
	tcp_set_ca_state(sk, TCP_CA_Open);
	tcp_reset_scoreboard(tp);
	inet_csk_delack_init(sk);
	tcp_init_send_head(sk);
	// The queue is empty: nothing may still point into it.
	tp->highest_sack = nullptr;
	tcp_clear_all_retrans_hints(tp);
	__builtin_memset(&tp->rx_opt, 0, sizeof(tp->rx_opt));
	sk_dst_reset(sk);

	sk->error_report(sk);
	return 0;
}
EXPORT_SYMBOL(tcp_disconnect);

void tcp_reset_scoreboard(struct tcp_control_block *tp)
{
	tp->retrans_out = 0;
	tp->lost_out = 0;
	tp->undo_marker = 0;
	tp->undo_retrans = 0;
	tp->sacked_out = 0;
	tp->fack_count = 0;
}
EXPORT_SYMBOL(tcp_reset_scoreboard);

} // extern "C"
