// The fair class: runnable tasks ordered by virtual run time, which each
// accrues at a rate inverse to its weight; a latency period is shared out
// in proportion to the weights. One sub-queue, no groups.
#include "sched.h"
#include <orvane/sched_tunables.h>
#include <orvane/sysctl.h>
#include <orvane/hrtimer.h>
#include <orvane/kernel.h>
#include <orvane/bitops.h>
#include <orvane/posix-timers.h>
#include <orvane/sched_signal.h>


extern "C" {

// The latency the spread bounds start from, before any writer runs.
constexpr u32 sched_latency_initial = 100000000;
constinit u32 sysctl_sched_latency = sched_latency_initial;
constinit u32 sysctl_sched_min_granularity = 20000000;
constinit u32 sysctl_sched_wakeup_granularity = 5000000;
constinit u32 sysctl_sched_latency_boot = sched_latency_initial;
constinit u32 sysctl_sched_min_granularity_boot = 20000000;
constinit u32 sysctl_sched_wakeup_granularity_boot = 5000000;
constinit u32 sysctl_sched_shares_ratelimit_boot = 250000;
constinit u32 sysctl_sched_child_runs_first = 1;
constinit u32 sysctl_sched_compat_yield = 0;
constinit u32 sysctl_sched_migration_cost = 500000;
// Latency over minimum granularity, rounded up: 100000000 / 20000000 = 5. sched_latency_handler
// derives it again after a successful write, so a change to either initial value must be carried
// over here by hand.
constinit u32 latency_task_count = 5;
// Three and six times the latency, 300 ms and 600 ms, the same ratios that
// sched_spread_limit_update applies on a write.
constinit struct sched_spread_bounds sched_spread = {3ull * sched_latency_initial, 6ull * sched_latency_initial};
constinit u32 sysctl_sched_shares_ratelimit = 250000;
constinit s32 sysctl_sched_shares_thresh = 4;
constinit u32 sysctl_sched_nr_migrate = 32;
constinit u32 sysctl_sched_time_avg = 1000;
constinit u32 sysctl_timer_migration = 1;

constinit u32 sysctl_sched_features = SCHED_FEATURES_DEFAULT;

// The array has a fixed size: one name too many does not compile, but one too few leaves a null
// pointer at the end.
constinit const char *const sched_feature_names[SCHED_FEAT_COUNT] = {
	"FAIR_SLEEPERS", "GENTLE_FAIR_SLEEPERS", "NORMALIZED_SLEEPER", "START_DEBIT",
	"WAKEUP_PREEMPT", "ADAPTIVE_GRAN", "ASYM_GRAN", "WAKEUP_SYNC",
	"WAKEUP_OVERLAP", "WAKEUP_RUNNING", "SYNC_WAKEUPS", "AFFINE_WAKEUPS",
	"SYNC_LESS", "SYNC_MORE", "NEXT_BUDDY", "LAST_BUDDY",
	"CACHE_HOT_BUDDY", "ARCH_POWER", "HRTICK", "DOUBLE_TICK",
	"LB_BIAS", "LB_SHARES_UPDATE", "ASYM_EFF_LOAD", "OWNER_SPIN",
};

}

extern "C" {

u64 weighted_delta_calc(u32 delta, u32 weight, struct load_weight *lw)
{
	return weighted_delta_inline(delta, weight, lw);
}

// A queued entity gets the period times its weight over the queue's total weight. With a period of
// 100 ms and two tasks of weights 1024 and 820 (1844 in all), the first gets about 55.5 ms and the
// second about 44.5 ms. An entity that is not queued is not part of that total and takes the other
// path.
u64 fair_slice_ns(struct task_sched_entity *se)
{
	cfs_rq *cfs = &runqueue.fair_queue;
	if (!se->queued)
		return fair_slice_unqueued_inline(cfs, se);
	return weighted_delta_inline((u32)fair_period_ns(cfs->nr_running), se->load.weight, &cfs->load);
}

void fair_update_current(void) REQUIRES(runqueue.lock) { (void)charge_current(&runqueue); }

// Adds the real time delta to the entity as weighted virtual time, and stores it before the
// queue's minimum is raised from the same value.
void fair_charge_rest(struct run_queue *rq, struct task_sched_entity *curr, u32 delta)
{
	u64 v = curr->vruntime + to_virtual(delta, curr);
	curr->vruntime = v;
	raise_min_vruntime_charged(&rq->fair_queue, v);
	charge_group_timer(task_of(curr), delta);
}

void fair_sleep_profile_hit(struct task_struct *p, unsigned int units)
{
	profile_hits(PROFILE_SLEEP, (void *)task_wait_address(p), units);
}

void fair_wakeup_preempt_lead(struct run_queue *rq, struct task_struct *curr, struct task_struct *p)
	REQUIRES(runqueue.lock)
{
	// Only a result of 1 preempts; 0 and negative results leave the current task running.
	if (fair_wakeup_preempt_test_inline(rq, &curr->se, &p->se) != 1)
		return;
	resched_task(curr);
	// The count and the switches again rather than kept through the call:
	// the call only flags the task.
	cfs_rq *cfs = &rq->fair_queue;
	// The preempted task is remembered so that fair_pick_buddy can prefer it at a later pick. This
	// is done only when at least latency_task_count tasks are runnable, and not for the idle task
	// or a SCHED_IDLE one.
	if (curr->se.queued && curr != rq->idle_task && feat(SCHED_FEAT_LAST_BUDDY) &&
	    cfs->nr_running >= latency_task_count && curr->policy != SCHED_IDLE)
		cfs->last_buddy = &curr->se;
}

void fair_wakeup_preempt_switches(struct run_queue *rq, struct task_struct *p, int wake_flags, u32 f)
	REQUIRES(runqueue.lock)
{
	fair_wakeup_preempt_switches_inline(rq, p, wake_flags, f);
}

void fair_entity_placement(struct task_sched_entity *se, int initial)
{
	fair_entity_placement_inline(&runqueue, se, initial);
}

void fair_tree_insert(struct task_sched_entity *se)
{
	fair_tree_insert_inline(&runqueue, se);
}

void fair_tree_remove(struct task_sched_entity *se)
{
	fair_tree_remove_inline(&runqueue, se);
}

int fair_wakeup_preempt_test(struct task_sched_entity *curr, struct task_sched_entity *se)
{
	return fair_wakeup_preempt_test_inline(&runqueue, curr, se);
}

void fair_set_next_entity(struct task_sched_entity *se) REQUIRES(runqueue.lock)
{
	fair_set_next_entity_inline(&runqueue, se, runqueue.clock);
}

static bool hrtick_enabled(run_queue *rq)
{
	if (!feat(SCHED_FEAT_HRTICK))
		return false;
	// The timer has no base until it is set up, and without high resolution mode it could not end
	// a slice between ticks.
	hrtimer_clock_base *base = rq->slice_timer.base;
	return base && base->cpu_base->hres_active;
}

// Arms the slice timer for what is left of p's slice: the full slice less the run time since
// slice_start_runtime. If the slice is already overrun no timer is set, and a running p is flagged
// for rescheduling instead. A p not yet running with 4 us left gets 10 us.
void fair_hrtick_start(struct task_struct *p) REQUIRES(runqueue.lock)
{
	run_queue *rq = &runqueue;
	if (!hrtick_enabled(rq) || rq->fair_queue.nr_running <= 1)
		return;
	task_sched_entity *se = &p->se;
	s64 delta = (s64)fair_slice_ns(se) - (s64)(se->sum_exec_runtime - se->slice_start_runtime);
	if (delta < 0) {
		if (p == rq->curr)
			resched_task(p);
		return;
	}
	// A task about to be switched in gets at least 10 us before the timer.
	if (p != rq->curr)
		delta = max(delta, (s64)10000);
	hrtimer_enqueue_range(&rq->slice_timer, ns_to_ktime(delta), 0, HRTIMER_MODE_REL_PINNED, 0);
}

void fair_enqueue(struct run_queue *rq, struct task_struct *p, int wakeup, bool head)
{
	fair_enqueue_inline(rq, p, wakeup, head);
}

void fair_dequeue(struct run_queue *rq, struct task_struct *p, int sleep) REQUIRES(runqueue.lock)
{
	fair_dequeue_inline(rq, p, sleep, rq->clock);
}

// Called by the pass, under its lock, right after its clock reading.
void fair_yield_current(struct run_queue *rq) REQUIRES(runqueue.lock) { fair_yield_inline(rq, rq->curr); }

void fair_check_wakeup_preempt(struct run_queue *rq, struct task_struct *p, int wake_flags) REQUIRES(runqueue.lock)
{
	fair_check_wakeup_preempt_inline(rq, p, wake_flags);
}

struct task_struct *fair_pick_next(struct run_queue *rq) REQUIRES(runqueue.lock)
{
	return fair_pick_next_inline(rq, rq->clock);
}

// Starts from the leftmost entity and lets a buddy replace it unless the leftmost would preempt
// that buddy (a result of 1). The last buddy is tested after the next one, so it wins when both
// qualify.
struct task_sched_entity *fair_pick_buddy(struct run_queue *rq, struct task_sched_entity *left)
{
	cfs_rq *cfs = &rq->fair_queue;
	// The buddies read once: the tests change neither.
	task_sched_entity *choice = left, *next = cfs->next_buddy, *last = cfs->last_buddy;
	if (next && fair_wakeup_preempt_test_inline(rq, next, left) < 1)
		choice = next;
	if (last && fair_wakeup_preempt_test_inline(rq, last, left) < 1)
		choice = last;
	clear_buddies_of(cfs, choice, last, next);
	return choice;
}

void fair_tree_erase(struct cfs_rq *cfs, struct rbtree_node *n)
{
	// The successor must be found while n is still linked, so this comes before rb_erase. Removing
	// the only node makes leftmost null, which fair_tick tests for.
	if (cfs->leftmost == n)
		cfs->leftmost = rb_next(n);
	rb_erase(n, &cfs->timeline);
}

void fair_put_back(struct run_queue *rq, struct task_sched_entity *se) REQUIRES(runqueue.lock)
{
	// The running time is charged before the insertion: the tree is ordered by vruntime, which
	// must not change while the entity is in it.
	update_current(rq);
	check_spread(&rq->fair_queue, se);
	se->stats.wait_start = rq->clock;
	fair_tree_insert_inline(rq, se);
}

void fair_put_prev(struct run_queue *rq, struct task_struct *p)
{
	fair_put_prev_inline(rq, p);
}

void fair_set_current(struct run_queue *rq) { fair_set_next_entity(&rq->curr->se); }

// Charges the current task first, so every path below sees up-to-date run time, then decides
// whether its slice is over.
void fair_tick(struct run_queue *rq, struct task_struct *p, int queued) REQUIRES(runqueue.lock)
{
	cfs_rq *cfs = &rq->fair_queue;
	task_sched_entity *se = &p->se;
	update_current(rq);
	// The slice timer expired: the slice is over.
	if (queued) {
		resched_task(p);
		return;
	}
	// While the slice timer is pending it ends the slice, so the periodic tick leaves the decision
	// to it unless DOUBLE_TICK asks for both.
	if (!feat(SCHED_FEAT_DOUBLE_TICK) && hrtimer_active(&rq->slice_timer))
		return;
	if (cfs->nr_running <= 1 && feat(SCHED_FEAT_WAKEUP_PREEMPT))
		return;
	u64 ideal = fair_slice_ns(se);
	u32 ran = (u32)(se->sum_exec_runtime - se->slice_start_runtime);
	if (ran > ideal) {
		resched_task(p);
		// Without this a buddy mark could get the task picked again right after it used up its
		// slice.
		clear_buddies(cfs, se);
		return;
	}
	// Within its slice a task can still lose the processor, once it has run for the minimum
	// granularity. With a slice of 50 ms, 25 ms run, and a vruntime 70 ms past the leftmost
	// entity's, it is rescheduled. The difference is taken as signed, so a leftmost entity that is
	// further on gives a negative value and no preemption.
	if (!feat(SCHED_FEAT_WAKEUP_PREEMPT) || ran < sysctl_sched_min_granularity || cfs->nr_running <= 1 ||
	    !cfs->leftmost)
		return;
	if ((s64)(se->vruntime - entity_of(cfs->leftmost)->vruntime) > (s64)ideal)
		resched_task(p);
}

void fair_fork_setup(struct task_struct *p) { fair_fork_setup_inline(&runqueue, p, false); }

void fair_priority_changed(struct run_queue *rq, struct task_struct *p, int oldprio, int running) REQUIRES(runqueue.lock)
{
	if (running) {
		// A larger number is a worse priority. A running task that got better simply keeps
		// running; one that got worse may have to give way.
		if (p->prio > oldprio)
			resched_task(rq->curr);
		return;
	}
	// A waiting task is treated like one that just woke up, and the class of the current task
	// decides whether it is preempted.
	rq->curr->sched_class_ptr->check_wakeup_preempt(rq, p, 0);
}

void fair_class_entered(struct run_queue *rq, struct task_struct *p, int running) REQUIRES(runqueue.lock)
{
	if (running)
		resched_task(rq->curr);
	else
		rq->curr->sched_class_ptr->check_wakeup_preempt(rq, p, 0);
}

unsigned int fair_round_robin_interval(struct task_struct *p)
{
	unsigned long flags;
	struct run_queue *rq = task_runqueue_lock(p, &flags);
	unsigned int ticks = 0;
	// An empty queue has no total weight to divide by, so the answer stays 0 ticks. Otherwise a
	// slice of 55.5 ms gives 55, as the division drops the fraction.
	if (rq->fair_queue.load.weight)
		ticks = (u32)fair_slice_ns(&p->se) / 1000000u; // ticks at 1000 Hz
	spin_unlock_irqrestore(&runqueue.lock, flags);
	return ticks;
}

void sched_spread_limit_update(void)
{
	// Widened before multiplying: a latency of 1500000000 gives 4500000000, which does not fit in
	// 32 bits.
	u64 limit = 3 * (u64)sysctl_sched_latency;
	sched_spread.limit = limit;
	sched_spread.span = 2 * limit;
}

void sched_pass_flags_update(void)
{
	// A combined copy of the started state and the HRTICK feature; it goes stale unless this runs
	// again after either changes.
	runqueue.pass_flags = (runqueue.started ? RQ_PASS_STARTED : 0) |
			      (feat(SCHED_FEAT_HRTICK) ? RQ_PASS_SLICE_TIMER : 0);
}

int sched_latency_handler(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp, loff_t *ppos)
{
	int ret = proc_dointvec_minmax(entry, write, buffer, lenp, ppos);
	if (!write)
		return ret;
	// Whatever the handler stored, the bounds follow the latency.
	sched_spread_limit_update();
	if (ret)
		return ret;
	// Rounded up, so 100 ms over 30 ms gives 4. A failed write returns before this and keeps the
	// old count.
	latency_task_count = DIV_ROUND_UP(sysctl_sched_latency, sysctl_sched_min_granularity);
	return 0;
}

constinit const struct sched_policy_class fair_sched_class_table = {
	.next_class = &idle_sched_class_table,
	.enqueue = fair_enqueue,
	.dequeue = fair_dequeue,
	.yield_current = fair_yield_current,
	.check_wakeup_preempt = fair_check_wakeup_preempt,
	.pick_next = fair_pick_next,
	.put_prev = fair_put_prev,
	.set_current = fair_set_current,
	.tick = fair_tick,
	.fork_setup = fair_fork_setup,
	.class_left = nullptr,
	.class_entered = fair_class_entered,
	.priority_changed = fair_priority_changed,
	.round_robin_interval = fair_round_robin_interval,
};

}
