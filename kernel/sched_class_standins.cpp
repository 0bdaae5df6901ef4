// Stand-ins for the scheduling classes and their tunables until the
// classes land (weak: the real tables replace them). Only the idle class
// does real work: it always has the idle task to give. Tasks put on the
// others are never picked.
#include "sched_core.h"
#include "sched_hooks.h"
#include <orvane/bug.h>
#include <orvane/printk.h>

extern "C" {

// Provides weak tunables, a period-timer callback and three operation tables chained through
// next_class from real-time to fair to idle. A walk along that chain gets null from the first two
// pick_next operations and ends at the idle table, whose pick returns the run queue's idle_task.
// The queueing operations of the first two tables are empty, so a task handed to them is recorded
// nowhere.
__weak unsigned int sysctl_sched_latency = 100000000;
__weak unsigned int sysctl_sched_min_granularity = 20000000;
__weak unsigned int sysctl_sched_wakeup_granularity = 5000000;
__weak unsigned int sysctl_sched_shares_ratelimit = 250000;
__weak unsigned int boot_sched_latency = 100000000;
__weak unsigned int boot_sched_min_granularity = 20000000;
__weak unsigned int boot_sched_wakeup_granularity = 5000000;
__weak unsigned int boot_sched_shares_ratelimit = 250000;
__weak unsigned int sched_migration_cost = 500000;
// Same word as SCHED_FEATURES_DEFAULT in sched_core.h; the two have to change together.
__weak unsigned int sysctl_sched_features = 0xf19c7a;
__weak int sysctl_sched_rt_period = 1000000;
__weak int sysctl_sched_rt_runtime = 950000;
__weak struct rt_budget rt_b;

// HRTIMER_NORESTART keeps the timer core from re-arming the timer, so each start gives one expiry
// at most.
__weak enum hrtimer_restart rt_period_timer_fn(struct hrtimer *) { return HRTIMER_NORESTART; }

namespace {
// Empty bodies rather than null entries, so a call through the table needs no test for these
// operations.
void standin_enqueue(struct run_queue *, struct task_struct *, int, bool) {}
void standin_dequeue(struct run_queue *, struct task_struct *, int) {}
void standin_task(struct run_queue *, struct task_struct *) {}
void standin_rq(struct run_queue *) {}
void standin_preempt(struct run_queue *, struct task_struct *, int) {}
void standin_tick(struct run_queue *, struct task_struct *, int) {}
// Null means the class has nothing to run, which sends the walk on to next_class.
struct task_struct *standin_pick_none(struct run_queue *) { return nullptr; }
void standin_switched(struct run_queue *, struct task_struct *, int) {}
void standin_prio(struct run_queue *, struct task_struct *, int, int) {}
unsigned int standin_interval(struct task_struct *) { return 0; }

struct task_struct *idle_standin_pick(struct run_queue *rq)
{
	// Counts each choice of the idle task; schedstat_show prints the counter.
	rq->sched_goidle++;
	return rq->idle_task;
}
// Anything that wakes is more urgent than the idle task.
void idle_standin_preempt(struct run_queue *rq, struct task_struct *, int) { resched_task(rq->curr); }
void idle_standin_dequeue(struct run_queue *, struct task_struct *, int)
{
	// The idle table has no enqueue, so there is no queue entry to take out: the call is logged
	// and nothing else changes.
	printk(KERN_ERR "bad: scheduling from the idle thread!\n");
}
} // namespace

// In C++ a const object at namespace scope is internal by default; extern gives it the external
// linkage a weak symbol needs. A null next_class ends the chain, and the other null entries must
// be tested before a call.
extern __weak const struct sched_policy_class idle_sched_class_table = {
	.next_class = nullptr,
	.enqueue = nullptr,
	.dequeue = idle_standin_dequeue,
	.yield_current = nullptr,
	.check_wakeup_preempt = idle_standin_preempt,
	.pick_next = idle_standin_pick,
	.put_prev = standin_task,
	.set_current = standin_rq,
	.tick = standin_tick,
	.fork_setup = nullptr,
	.class_left = nullptr,
	.class_entered = standin_switched,
	.priority_changed = standin_prio,
	.round_robin_interval = standin_interval,
};

extern __weak const struct sched_policy_class fair_sched_class_table = {
	.next_class = &idle_sched_class_table,
	.enqueue = standin_enqueue,
	.dequeue = standin_dequeue,
	.yield_current = standin_rq,
	.check_wakeup_preempt = standin_preempt,
	.pick_next = standin_pick_none,
	.put_prev = standin_task,
	.set_current = standin_rq,
	.tick = standin_tick,
	.fork_setup = nullptr,
	.class_left = nullptr,
	.class_entered = standin_switched,
	.priority_changed = standin_prio,
	.round_robin_interval = standin_interval,
};

// Head of the chain: real-time is asked first, then fair, then idle.
extern __weak const struct sched_policy_class rt_sched_class_table = {
	.next_class = &fair_sched_class_table,
	.enqueue = standin_enqueue,
	.dequeue = standin_dequeue,
	.yield_current = standin_rq,
	.check_wakeup_preempt = standin_preempt,
	.pick_next = standin_pick_none,
	.put_prev = standin_task,
	.set_current = standin_rq,
	.tick = standin_tick,
	.fork_setup = nullptr,
	.class_left = nullptr,
	.class_entered = standin_switched,
	.priority_changed = standin_prio,
	.round_robin_interval = standin_interval,
};
}
