// net/ipv4/tcp_wmem.h: send-memory accounting of the stream transport's
// own packets, shared by the send calls and the close paths: the forward
// allocation a queued packet is charged to, and its return.
#pragma once
#include <net/sock.h>

static inline bool tcp_mem_accounted(const struct sock *sk) { return sk->prot->memory_allocated != nullptr; }

// Room for size more bytes of send memory: from the forward allocation,
// else from the protocol's accounting.
static inline bool tcp_wmem_schedule(struct sock *sk, int size)
{
	return !tcp_mem_accounted(sk) || size <= sk->forward_alloc || __sk_mem_schedule(sk, size, SK_MEM_SEND);
}

static inline void tcp_mem_charge(struct sock *sk, int size)
{
	if (tcp_mem_accounted(sk))
		sk->forward_alloc -= size;
}

// Whole pages of unused forward allocation go back to the protocol.
static inline void tcp_mem_reclaim(struct sock *sk)
{
	if (tcp_mem_accounted(sk) && sk->forward_alloc >= SK_MEM_QUANTUM)
		__sk_mem_reclaim(sk);
}

// Frees a packet taken off the write queue and gives its memory back.
static inline void tcp_wmem_free_skb(struct sock *sk, struct skbuff *skb)
{
	sock_set_flag(sk, SOCK_QUEUE_SHRUNK);
	sk->wmem_queued -= (int)skb->truesize;
	if (tcp_mem_accounted(sk))
		sk->forward_alloc += (int)skb->truesize;
	__kfree_skb(skb);
}
