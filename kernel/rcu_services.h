// kernel/rcu_services.h: the scheduler calls read-copy-update makes,
// declared here until the scheduler's header has them.
#pragma once
#include <orvane/types.h>

struct completion;

extern "C" {
// Asks for a reschedule of the running task at its next preemption point.
void set_need_resched(void);
// True while the idle task runs.
int cpu_is_idle(void);
// Context switches so far.
unsigned long runqueue_nr_switches(void);
// Nothing to wait for on one processor.
void synchronize_sched_expedited(void);
void wait_for_completion(struct completion *x);
void complete(struct completion *x);

struct rcu_flavour;
struct rcu_cpu_state;
struct rcu_callback;
// The queue's own steps, shared with the barriers.
void rcu_queue_callback(struct rcu_callback *head, void (*func)(struct rcu_callback *), struct rcu_flavour *fl);
void rcu_process_flavour(struct rcu_flavour *fl, struct rcu_cpu_state *cs);
}
