// include/orvane/rcupdate.h: read-copy-update. One processor without kernel
// preemption: a read-side section is any stretch that does not sleep (the
// scheduler flavour) or that runs with bottom halves off or inside a
// softirq (the bottom-half flavour).
#pragma once
#include <orvane/compiler.h>
#include <orvane/types.h>

extern "C" {
// Embedded in the object to be freed; the callback finds the object from it.
struct rcu_callback {
	struct rcu_callback *next;
	void (*func)(struct rcu_callback *head);
};

typedef void (*rcu_callback_fn)(struct rcu_callback *head);

// Queue a callback to run after a grace period of the flavour. Never
// sleep; interrupts may be off.
void call_rcu_sched(struct rcu_callback *head, rcu_callback_fn func);
void call_rcu(struct rcu_callback *head, rcu_callback_fn func);
void call_rcu_bh(struct rcu_callback *head, rcu_callback_fn func);
// call_rcu for a caller that has interrupts off (and keeps them so).
void call_rcu_irqs_off(struct rcu_callback *head, rcu_callback_fn func);

// A blocking caller is itself a quiescent state on one processor.
void synchronize_sched(void);
void synchronize_rcu(void);
void synchronize_rcu_bh(void);
void synchronize_rcu_expedited(void);

// Wait until every callback of the flavour queued before the call has run.
// Process context only.
void rcu_barrier_sched(void);
void rcu_barrier(void);
void rcu_barrier_bh(void);

// The flavour's last completed grace period.
u32 rcu_batches_completed_sched(void);
u32 rcu_batches_completed(void);
u32 rcu_batches_completed_bh(void);

// Completes the completion that follows the callback in a waiting record.
void rcu_wait_callback(struct rcu_callback *head);

// Quiescent states: the context switch notes the scheduler flavour's, the
// end of softirq processing the bottom-half flavour's; the tick checks
// both (user: the tick interrupted user mode).
void rcu_note_sched_quiescent(int cpu);
void rcu_note_bh_quiescent(int cpu);
void rcu_tick_check(int cpu, int user);
// Whether either flavour has callbacks queued.
int rcu_needs_cpu(int cpu);

void rcu_boot_init(void);
// Called once, from the first kernel thread, before other tasks run.
void rcu_mark_scheduler_running(void);
extern int rcu_scheduler_active;
}

// The read side as a capability the analysis follows: a function that
// reads under RCU says REQUIRES_SHARED(rcu_read_side), and its callers must
// be inside rcu_read_lock (or an rcu_read_guard). Nothing is ever taken, so
// the object is only declared: a use that reached the code would not link.
struct CAPABILITY("rcu") rcu_read_side_capability {};
extern struct rcu_read_side_capability rcu_read_side;

// The section is a compiler barrier, not a lock: the bodies take nothing
// the analysis could see.
static inline void rcu_read_lock(void) ACQUIRE_SHARED(rcu_read_side) NO_THREAD_SAFETY_ANALYSIS { barrier(); }
// The end of the section: nothing to release either.
static inline void rcu_read_unlock(void) RELEASE_SHARED(rcu_read_side) NO_THREAD_SAFETY_ANALYSIS { barrier(); }

// A read-side section for a scope.
struct SCOPED_CAPABILITY rcu_read_guard {
	rcu_read_guard() ACQUIRE_SHARED(rcu_read_side) { rcu_read_lock(); }
	// Scoped release: the analysis matches it to the constructor, not to the body.
	~rcu_read_guard() RELEASE() NO_THREAD_SAFETY_ANALYSIS { rcu_read_unlock(); }
	rcu_read_guard(const rcu_read_guard &) = delete;
	rcu_read_guard &operator=(const rcu_read_guard &) = delete;
};
static inline void rcu_read_lock_sched(void) { barrier(); }
static inline void rcu_read_unlock_sched(void) { barrier(); }
#define rcu_dereference(p) READ_ONCE(p)
#define rcu_assign_pointer(p, v) do { __atomic_thread_fence(__ATOMIC_RELEASE); WRITE_ONCE(p, v); } while (0)
