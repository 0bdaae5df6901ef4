// net/ipv4/tcp_scoreboard.h: what the acknowledgement code (tcp_ack.cpp)
// and the loss-recovery code (tcp_recovery.cpp) share of the scoreboard.
#pragma once
#include <net/tcp.h>

extern "C" {
// Marks a sent segment lost unless it is SACKed or lost already.
void tcp_mark_segment_lost(struct tcp_control_block *tp, struct skbuff *skb);
// Marks it lost even when it was SACKed; the caller has checked that it
// was not.
void tcp_mark_segment_lost_always(struct tcp_control_block *tp, struct skbuff *skb);
// Keeps the counted duplicate ACKs of a connection without SACK below
// what is in flight; true when there were too many (reordering).
bool tcp_reno_limit_dupacks(struct tcp_control_block *tp);
}

// The segment after the highest SACKed one, or null.
static inline struct skbuff *tcp_highest_sack(const struct sock *sk) { return tcp_sk(sk)->highest_sack; }
static inline u32 tcp_highest_sack_seq(const struct tcp_control_block *tp)
{
	if (!tp->sacked_out)
		return tp->snd_una;
	if (!tp->highest_sack)
		return tp->snd_nxt;
	return TCP_SKB_CB(tp->highest_sack)->seq;
}
// The write-queue successor of skb, null past the tail.
static inline struct skbuff *tcp_queue_next_or_null(const struct sock *sk, const struct skbuff *skb)
{
	return tcp_skb_is_last(sk, skb) ? nullptr : skb->next;
}
// Subtracts without wrapping below zero.
static inline void tcp_count_sub(u32 *count, u32 n) { *count = *count > n ? *count - n : 0; }
