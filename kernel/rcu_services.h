// kernel/rcu_services.h: what read-copy-update asks of the scheduler, and
// the queue's own steps the barriers share.
#pragma once
#include <orvane/types.h>

extern "C" {
// Asks for a reschedule of the running task at its next preemption point.
void set_need_resched(void);
// True while the idle task runs.
int cpu_is_idle(void);
// Context switches so far.
unsigned long runqueue_nr_switches(void);
// Nothing to wait for on one processor.
void synchronize_sched_expedited(void);

struct rcu_flavour;
struct rcu_cpu_state;
struct rcu_callback;
// The queue's own steps, shared with the barriers.
void rcu_queue_callback(struct rcu_callback *head, void (*func)(struct rcu_callback *), struct rcu_flavour *fl);
void rcu_process_flavour(struct rcu_flavour *fl, struct rcu_cpu_state *cs);
}
