// The real-time class: one FIFO list per priority and a bitmap of the
// non-empty ones; round-robin tasks rotate within their priority every
// 100 ticks. A global budget per period keeps real-time tasks from taking
// the whole processor: once used up, the class yields until the period
// timer hands out the next period's budget.
#include "sched.h"
#include <orvane/sched_tunables.h>
#include <orvane/sysctl.h>
#include <orvane/hrtimer.h>
#include <orvane/mutex.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/kernel.h>

extern "C" {

// Runs the task at the head of the lowest-numbered non-empty priority list and charges its run
// time against a budget. The charge, rt_update_current, is made at the tick, at a dequeue and at
// the put-back, and sets the throttle flag once the budget is exceeded. From then on rt_pick_next
// answers null until period_expired, called by the period timer, has paid off enough of the time
// used. An enqueue starts that timer, and it stops itself when nothing is owed or queued. The
// lists and counts change under the run-queue lock; rt_time and the throttle flag change under
// rt_runtime_lock taken inside it.
constinit u32 sysctl_sched_rt_period = 1000000;
constinit s32 sysctl_sched_rt_runtime = 950000;

// The timer and the locks are set up with the run queue at boot.
constinit struct rt_budget rt_b = {
	.rt_runtime_lock = __SPIN_LOCK_UNLOCKED(rt_b.rt_runtime_lock),
	.period_length = {1, 0},
	.rt_runtime = 950000000ull,
	.period_timer = {},
};

}

namespace {

// Initialised in place, so the handler can take it without a set-up call: a waiters list pointing
// at itself is an empty one.
struct mutex rt_limits_mutex = {
	.lock_count = {1},
	.wait_lock = {},
	.waiters = {&rt_limits_mutex.waiters, &rt_limits_mutex.waiters},
	.holder = nullptr,
	.self_check = &rt_limits_mutex, // as __mutex_init leaves it
};

inline rt_rq *rt_queue() { return &runqueue.rt_queue; }

inline bool limit_off() { return sysctl_sched_rt_runtime < 0; }

u64 global_rt_runtime()
{
	// Microseconds to nanoseconds: 950000 gives 950000000. The cast comes before the
	// multiplication because a setting of 3000000 would already overflow a signed 32-bit product.
	return sysctl_sched_rt_runtime < 0 ? RT_RUNTIME_INF : (u64)sysctl_sched_rt_runtime * 1000;
}

// Priority 37 is bit 5 of word 1.
inline void prio_bit_set(rt_rq *rt, int prio) { rt->prio_bitmap[prio / 32] |= 1u << (prio % 32); }
inline void prio_bit_clear(rt_rq *rt, int prio) { rt->prio_bitmap[prio / 32] &= ~(1u << (prio % 32)); }

// The first set bit, word by word; bit 100 always ends the search.
int prio_first(const rt_rq *rt)
{
	// A zero word is skipped because __builtin_ctz is undefined for it. With no task queued the
	// answer is 100, from bit 4 of word 3, which rt_pick_next refuses as a priority.
	for (int w = 0; w < RT_PRIO_WORDS; w++)
		if (rt->prio_bitmap[w])
			return w * 32 + __builtin_ctz(rt->prio_bitmap[w]);
	return RT_PRIO_WORDS * 32;
}

inline bool is_rt_policy(u32 policy) { return policy == SCHED_FIFO || policy == SCHED_RR; }

// Called under the run-queue lock: the timer is started without waking the
// softirq thread, which would need that lock.
void start_bandwidth_timer()
{
	if (limit_off() || rt_b.rt_runtime == RT_RUNTIME_INF || hrtimer_active(&rt_b.period_timer))
		return;
	hrtimer *t = &rt_b.period_timer;
	spin_guard g(&rt_b.rt_runtime_lock);
	// Tested again under the lock, since the test above was made without it. The forward moves the
	// expiry past the present in whole periods, so a timer that stood idle does not fire for each
	// period it missed.
	while (!hrtimer_active(t)) {
		hrtimer_forward(t, t->base->get_time(), rt_b.period_length);
		hrtimer_enqueue_range(t, t->softexpires, 0, HRTIMER_MODE_ABS_PINNED, 0);
	}
}

// Hands out the budget of the n periods that passed; 1 when the timer may
// stop (nothing used, nothing queued).
int period_expired(u64 n)
{
	if (limit_off() || rt_b.rt_runtime == RT_RUNTIME_INF)
		return 1;
	run_queue *rq = &runqueue;
	rt_rq *rt = &rq->rt_queue;
	int idle;
	spin_guard rq_lock(&runqueue.lock);
	if (rt->rt_time) {
		bool unthrottled = false;
		{
			spin_guard g(&rt->rt_runtime_lock);
			// Time used beyond the budget is carried over as a debt. With a budget of 950 ms, 960
			// ms used and one period passed, 10 ms remain and the class runs again; after 2000 ms
			// used, 1050 ms remain and it stays throttled for another period.
			rt->rt_time -= min(rt->rt_time, n * rt->rt_runtime);
			if (rt->rt_throttled && rt->rt_time < rt->rt_runtime) {
				rt->rt_throttled = 0;
				unthrottled = true;
			}
			// A remaining debt keeps the timer going even with no task queued, as only later
			// periods can pay it off.
			idle = rt->rt_time ? 0 : rt->rt_nr_running == 0;
		}
		// Tasks were held back while throttled, so the running task must go through the pass for
		// them to be picked.
		if (unthrottled && rt->rt_nr_running)
			resched_task(rq->curr);
	} else {
		idle = rt->rt_nr_running == 0;
	}
	return idle;
}

}

extern "C" {

void rt_update_current(void) REQUIRES(runqueue.lock)
{
	run_queue *rq = &runqueue;
	rt_rq *rt = &rq->rt_queue;
	task_struct *curr = rq->curr;
	// A task boosted by priority inheritance alone runs free of the budget.
	if (!is_rt_policy(curr->policy))
		return;
	s64 d = (s64)(rq->clock - curr->se.exec_start);
	// A clock that stepped back charges nothing, rather than a huge unsigned time.
	u64 delta = d < 0 ? 0 : (u64)d;
	curr->se.stats.exec_max = max(curr->se.stats.exec_max, delta);
	curr->se.sum_exec_runtime += delta;
	group_cputimer_charge(curr, delta);
	curr->se.exec_start = rq->clock;
	// The run-time statistics above are kept even when no limit applies; only the budget is
	// skipped.
	if (limit_off() || rt->rt_runtime == RT_RUNTIME_INF)
		return;
	spin_guard g(&rt->rt_runtime_lock);
	rt->rt_time += delta;
	if (rt->rt_throttled) {
		// A runtime as long as the period or longer never throttles. The test is strict, so using
		// exactly the budget is still allowed.
		resched_task(curr);
	} else if (rt->rt_runtime < (u64)ktime_to_ns(rt_b.period_length) && rt->rt_time > rt->rt_runtime) {
		rt->rt_throttled = 1;
		resched_task(curr);
	}
}

void rt_entity_unqueue(struct task_struct *p)
{
	rt_rq *rt = rt_queue();
	if (list_empty(&p->rt.rt_list))
		return;
	// p->prio must still be the priority p was queued at: it selects the list tested and the bit
	// cleared. A priority change therefore has to come between a dequeue and an enqueue.
	BUG_ON((u32)p->prio >= MAX_RT_PRIO);
	list_del_init(&p->rt.rt_list);
	if (list_empty(&rt->prio_queues[p->prio]))
		prio_bit_clear(rt, p->prio);
	// A count gone wrong must not wrap: the pick would then search an
	// empty bitmap.
	if (WARN_ON(rt->rt_nr_running == 0))
		return;
	rt->rt_nr_running--;
}

void rt_enqueue(struct run_queue *rq, struct task_struct *p, int wakeup, bool head)
{
	rt_rq *rt = &rq->rt_queue;
	if (wakeup)
		p->rt.rt_watchdog_ticks = 0;
	// A task already queued is taken off first, so queuing it again moves it without counting it
	// twice.
	rt_entity_unqueue(p);
	BUG_ON((u32)p->prio >= MAX_RT_PRIO);
	if (head)
		list_add(&p->rt.rt_list, &rt->prio_queues[p->prio]);
	else
		list_add_tail(&p->rt.rt_list, &rt->prio_queues[p->prio]);
	prio_bit_set(rt, p->prio);
	rt->rt_nr_running++;
	start_bandwidth_timer();
	// Undoes the count made by rt_dequeue. It relies on the wake-up setting the running state only
	// after the activation.
	if (p->run_state == TASK_UNINTERRUPTIBLE)
		rt->rt_blocked_count--;
}

void rt_dequeue(struct run_queue *rq, struct task_struct *p, int sleep) REQUIRES(runqueue.lock)
{
	rt_update_current();
	if (p->run_state == TASK_UNINTERRUPTIBLE)
		rq->rt_queue.rt_blocked_count++;
	rt_entity_unqueue(p);
}

struct task_struct *rt_pick_next(struct run_queue *rq) REQUIRES(runqueue.lock)
{
	rt_rq *rt = &rq->rt_queue;
	if (!rt->rt_nr_running || rt->rt_throttled)
		return nullptr;
	int prio = prio_first(rt);
	BUG_ON(prio >= MAX_RT_PRIO);
	list_head *q = &rt->prio_queues[prio];
	BUG_ON(list_empty(q));
	// The task stays on its list while it runs, which is what lets the tick and a yield rotate it.
	task_struct *p = list_entry(q->next, struct task_struct, rt.rt_list);
	// Charging starts here, so the time spent waiting is not charged.
	p->se.exec_start = rq->clock;
	return p;
}

void rt_put_prev(struct run_queue *rq, struct task_struct *p) REQUIRES(runqueue.lock)
{
	rt_update_current();
	p->se.exec_start = 0;
}

void rt_set_current(struct run_queue *rq) REQUIRES(runqueue.lock) { rq->curr->se.exec_start = rq->clock; }

void rt_tick(struct run_queue *rq, struct task_struct *p, int queued) REQUIRES(runqueue.lock)
{
	rt_update_current();

	u32 soft, hard;
	task_rttime_limits(p, &soft, &hard);
	if (soft != ~0u) {
		p->rt.rt_watchdog_ticks++;
		// Rounded up: a limit of 2500 gives 3 ticks, and the fourth tick without a wake-up passes
		// it.
		u64 limit_ticks = DIV_ROUND_UP((u64)min(soft, hard), 1000ull);
		if (p->rt.rt_watchdog_ticks > limit_ticks)
			p->acct.cputime_expires.sched_exp = p->se.sum_exec_runtime;
	}

	if (p->policy != SCHED_RR)
		return;
	// A slice never handed out counts as a fresh one, not as 2^32 ticks.
	if (!p->rt.rt_slice_left)
		p->rt.rt_slice_left = RR_TIMESLICE;
	if (--p->rt.rt_slice_left)
		return;
	p->rt.rt_slice_left = RR_TIMESLICE;
	// The neighbours are the same only when the task is alone on its list or on none; then it
	// simply goes on with a fresh slice.
	if (p->rt.rt_list.prev != p->rt.rt_list.next) {
		list_move_tail(&p->rt.rt_list, &rq->rt_queue.prio_queues[p->prio]);
		set_tsk_need_resched(p);
	}
}

void rt_yield_current(struct run_queue *rq)
{
	task_struct *curr = rq->curr;
	if (!list_empty(&curr->rt.rt_list))
		list_move_tail(&curr->rt.rt_list, &rq->rt_queue.prio_queues[curr->prio]);
}

void rt_check_wakeup_preempt(struct run_queue *rq, struct task_struct *p, int wake_flags) REQUIRES(runqueue.lock)
{
	// A lower number is the higher priority. An equal one does not preempt and waits its turn in
	// the list.
	if (p->prio < rq->curr->prio)
		resched_task(rq->curr);
}

void rt_class_entered(struct run_queue *rq, struct task_struct *p, int running) REQUIRES(runqueue.lock)
{
	if (!running)
		rt_check_wakeup_preempt(rq, p, 0);
}

void rt_priority_changed(struct run_queue *rq, struct task_struct *p, int oldprio, int running) REQUIRES(runqueue.lock)
{
	if (running) {
		// A running task whose number grew may now rank behind a queued one, so the pass must
		// choose again.
		if (oldprio < p->prio)
			resched_task(p);
	} else if (p->prio < rq->curr->prio) {
		resched_task(rq->curr);
	}
}

unsigned int rt_round_robin_interval(struct task_struct *p) { return p->policy == SCHED_RR ? RR_TIMESLICE : 0; }

enum hrtimer_restart rt_period_timer_fn(struct hrtimer *timer)
{
	int idle = 0;
	for (;;) {
		// Repeated until no whole period has passed, so periods that end during the work are
		// handed out too. The last answer decides whether the timer goes on.
		u64 overrun = hrtimer_forward(timer, timer->base->get_time(), rt_b.period_length);
		if (!overrun)
			break;
		idle = period_expired(overrun);
	}
	return idle ? HRTIMER_NORESTART : HRTIMER_RESTART;
}

int sched_rt_limits_handler(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp,
			    loff_t *ppos)
{
	// Held from saving the old values to their restoring, so a refused write cannot undo another
	// writer's change.
	mutex_guard serialised(&rt_limits_mutex);
	u32 old_period = sysctl_sched_rt_period;
	s32 old_runtime = sysctl_sched_rt_runtime;
	int ret = proc_dointvec(entry, write, buffer, lenp, ppos);
	if (ret || !write)
		return ret;
	// proc_dointvec has already stored the new values, so they are checked in place and put back
	// when refused.
	if (!sysctl_sched_rt_period)
		ret = -EINVAL;
	else if (!sysctl_sched_rt_runtime)
		ret = -EBUSY;
	if (ret) {
		sysctl_sched_rt_period = old_period;
		sysctl_sched_rt_runtime = old_runtime;
		return ret;
	}
	rt_rq *rt = rt_queue();
	{
		spin_irqsave_guard b(&rt_b.rt_runtime_lock);
		spin_guard r(&rt->rt_runtime_lock);
		rt->rt_runtime = global_rt_runtime();
	}
	rt_b.rt_runtime = global_rt_runtime();
	rt_b.period_length = ns_to_ktime((s64)sysctl_sched_rt_period * 1000);
	return 0;
}

u32 rt_runnable_count(void) { return runqueue_unlocked_read(&runqueue.rt_queue.rt_nr_running); }
u32 rt_nr_running(int cpu) { return runqueue_unlocked_read(&runqueue.rt_queue.rt_nr_running); }
s32 rt_blocked_count_cpu(int cpu) { return runqueue_unlocked_read(&runqueue.rt_queue.rt_blocked_count); }
s32 rt_blocked_count(void)
{
	s32 n = runqueue_unlocked_read(&runqueue.rt_queue.rt_blocked_count);
	// Clamped here only; rt_blocked_count_cpu gives the raw count.
	return n < 0 ? 0 : n;
}

// The fair class is next in order, so a null from rt_pick_next, with the queue empty or throttled,
// lets fair tasks run.
constinit const struct sched_policy_class rt_sched_class_table = {
	.next_class = &fair_sched_class_table,
	.enqueue = rt_enqueue,
	.dequeue = rt_dequeue,
	.yield_current = rt_yield_current,
	.check_wakeup_preempt = rt_check_wakeup_preempt,
	.pick_next = rt_pick_next,
	.put_prev = rt_put_prev,
	.set_current = rt_set_current,
	.tick = rt_tick,
	.fork_setup = nullptr,
	.class_left = nullptr,
	.class_entered = rt_class_entered,
	.priority_changed = rt_priority_changed,
	.round_robin_interval = rt_round_robin_interval,
};

}
