// Stand-ins for the TCP files beside the receive path: each records its
// call and gives a neutral answer (state changes are made as the real
// calls make them, since the state machine reads them back).
#include "kheaders_prep.h"
#include <net/tcp.h>
#include "doubles.h"

namespace tcpin {
sibling_log sib;
void sib_reset() { sib = sibling_log(); }
} // namespace tcpin

using tcpin::sib;

extern "C" {

// The send side's memory accounting (send).
atomic_t tcp_memory_allocated;
int tcp_memory_pressure;

// ACK processing (ack): the test says what it answers.
int tcp_ack_process(struct sock *, struct skbuff *, int flag)
{
	sib.calls.push_back("tcp_ack_process");
	sib.ack_flags.push_back(flag);
	return sib.ack_answer;
}
// The RTT estimator (ack).
void tcp_rtt_sample(struct sock *, s32 rtt)
{
	sib.calls.push_back("tcp_rtt_sample");
	sib.rtt_sample = rtt;
}
// Route metrics (ack).
void tcp_metrics_load(struct sock *) { sib.calls.push_back("tcp_metrics_load"); }
void tcp_metrics_save(struct sock *) { sib.calls.push_back("tcp_metrics_save"); }

// Receive queueing (rcvq): takes the segment, as the real one does.
void tcp_queue_data(struct sock *, struct skbuff *skb)
{
	sib.calls.push_back("tcp_queue_data");
	sib.queued++;
	__kfree_skb(skb);
}
// Data-arrival bookkeeping (rcvq).
void tcp_data_arrived(struct sock *, struct skbuff *) { sib.calls.push_back("tcp_data_arrived"); }
// Quick-ACK mode (rcvq).
void tcp_quickack_on(struct sock *) { sib.calls.push_back("tcp_quickack_on"); }
// The ACK decision (rcvq).
void tcp_ack_decide(struct sock *, int ofo_possible)
{
	sib.calls.push_back("tcp_ack_decide");
	sib.decide_args.push_back(ofo_possible);
}
// The duplicate ACK (rcvq).
void tcp_dup_ack(struct sock *, struct skbuff *) { sib.calls.push_back("tcp_dup_ack"); }
// Receive MSS estimate, buffer sizing, autotuning, receive RTT (rcvq).
void tcp_initialize_rcv_mss(struct sock *) { sib.calls.push_back("tcp_initialize_rcv_mss"); }
void tcp_size_buffers(struct sock *) { sib.calls.push_back("tcp_size_buffers"); }
void tcp_autotune_rcvbuf(struct sock *) { sib.calls.push_back("tcp_autotune_rcvbuf"); }
void tcp_rcv_rtt_measure_ts(struct sock *, const struct skbuff *) { sib.calls.push_back("tcp_rcv_rtt_measure_ts"); }

// State changes and the end of a connection (send).
void tcp_set_state(struct sock *sk, int state)
{
	sib.calls.push_back("tcp_set_state");
	sk->state = (u8)state;
}
void tcp_done(struct sock *sk)
{
	sib.calls.push_back("tcp_done");
	sk->state = TCP_CLOSE;
	sk->shutdown = SHUTDOWN_MASK;
}

// Output (output).
void tcp_push_pending(struct sock *, unsigned int, int) { sib.calls.push_back("tcp_push_pending"); }
unsigned int tcp_current_send_mss(struct sock *) { return 536; }
void tcp_send_pure_ack(struct sock *) { sib.calls.push_back("tcp_send_pure_ack"); }
int tcp_send_simultaneous_synack(struct sock *)
{
	sib.calls.push_back("tcp_send_simultaneous_synack");
	return 0;
}
void tcp_mtup_init(struct sock *) { sib.calls.push_back("tcp_mtup_init"); }
unsigned int tcp_sync_mss(struct sock *, u32)
{
	sib.calls.push_back("tcp_sync_mss");
	return 536;
}

// TIME-WAIT entry (timer): the socket's life ends there.
void tcp_enter_time_wait(struct sock *sk, int state, int timeo)
{
	sib.calls.push_back("tcp_enter_time_wait");
	sib.tw_state = state;
	sib.tw_timeo = timeo;
	sk->state = TCP_CLOSE;
}

// Congestion control (csk).
void tcp_cc_assign_default(struct sock *) { sib.calls.push_back("tcp_cc_assign_default"); }
// The connection-socket timers (csk).
void inet_csk_reset_keepalive_timer(struct sock *, unsigned long delay)
{
	sib.calls.push_back("inet_csk_reset_keepalive_timer");
	sib.keepalive_delay = (long)delay;
}
void inet_csk_reset_xmit_timer(struct sock *, int what, unsigned long when, unsigned long)
{
	sib.calls.push_back("inet_csk_reset_xmit_timer");
	sib.xmit_what = what;
	sib.xmit_when = when;
}

} // extern "C"
