// include/orvane/rcupdate.h: read-copy-update. One processor without kernel
// preemption: a read-side section is any stretch that does not sleep.
#pragma once
#include <orvane/compiler.h>

extern "C" {
struct rcu_head {
	struct rcu_head *next;
	void (*func)(struct rcu_head *head);
};

void call_rcu(struct rcu_head *head, void (*func)(struct rcu_head *head));
void synchronize_rcu(void);
// Waits until every callback queued so far has run.
void rcu_barrier(void);
}

static inline void rcu_read_lock(void) { barrier(); }
static inline void rcu_read_unlock(void) { barrier(); }
#define rcu_dereference(p) READ_ONCE(p)
#define rcu_assign_pointer(p, v) do { __atomic_thread_fence(__ATOMIC_RELEASE); WRITE_ONCE(p, v); } while (0)
