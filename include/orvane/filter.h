// include/orvane/filter.h: socket packet filters (net/core/filter.cpp):
// validation, the interpreter, the receive-side filter step, and
// attaching, sharing and releasing programs.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/rcupdate.h>
#include <orvane/abi/filter.h>

extern "C" {
struct sock;
struct skbuff;

// An attached program; 16 bytes plus 8 per instruction are charged to the
// socket's option memory.
struct socket_filter_prog {
	atomic_t refcnt;
	unsigned int len; // instructions
	struct rcu_callback rcu;
	struct filter_insn insns[];
};
static inline unsigned int sk_filter_len(const struct socket_filter_prog *fp)
{
	return fp->len * sizeof(struct filter_insn) + sizeof(*fp);
}

int sk_chk_filter(struct filter_insn *filter, int flen);
unsigned int sk_run_filter(struct skbuff *skb, struct filter_insn *filter, int flen);
int sk_filter(struct sock *sk, struct skbuff *skb);
// The program is read from user memory, or from kernel memory for a
// kernel caller's option.
int sk_filter_attach(struct filter_prog_desc *fprog, struct sock *sk, bool prog_in_kernel = false);
int sk_filter_detach(struct sock *sk);
// A cloned socket shares its parent's program: one more reference, charged.
void sk_filter_charge(struct sock *sk, struct socket_filter_prog *fp);
// Uncharges and drops the socket's reference (freed after a grace period).
void sk_filter_uncharge(struct sock *sk, struct socket_filter_prog *fp);
}
