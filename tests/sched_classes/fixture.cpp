// What the classes call beyond the kernel's own run queue, core and clock,
// as the tests set them: the thread group's RLIMIT_RTTIME; and the timers'
// clock, which the timer bases read. The scheduler clock is the host
// harness's (host_clock_ns) and the profiler its stand-in.
#include "fixture.h"
#include <orvane/hrtimer.h>
#include <orvane/irqflags.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <cstring>

// Puts the one global run queue, the tunables and the timer bases into a boot-like state, then
// drives the scheduling classes through each task's sched_class_ptr. Time is host_clock_ns alone:
// tick() advances it, lets due timers fire, charges the running task and calls pass() if a
// reschedule was requested. The helpers take runqueue.lock themselves, so callers must not hold
// it. They also keep se.queued in step with the class calls, and pass() and tick() read it to tell
// whether a task is still there.
fake_core fcore;

extern "C" {

void task_rttime_limits(struct task_struct *, u32 *soft, u32 *hard)
{
	*soft = fcore.rttime_soft;
	*hard = fcore.rttime_hard;
}

}

void hrtimer_tick_time_snapshot(ktime_t *wall, ktime_t *wall_to_mono)
{
	*wall = ns_to_ktime((s64)host_clock_ns);
	*wall_to_mono = ktime_set(0, 0);
}

namespace {

ktime_t fixture_clock() { return ns_to_ktime((s64)host_clock_ns); }

enum hrtimer_restart slice_timer_fn(struct hrtimer *)
{
	spin_lock(&runqueue.lock);
	runqueue_clock_update(&runqueue);
	// The last argument, 1, sets this tick apart from the periodic one, which passes 0.
	runqueue.curr->sched_class_ptr->tick(&runqueue, runqueue.curr, 1);
	spin_unlock(&runqueue.lock);
	return HRTIMER_NORESTART;
}

// The tunables and features as the kernel boots with them.
void tunables_reset()
{
	sysctl_sched_latency = 100000000;
	sysctl_sched_min_granularity = 20000000;
	sysctl_sched_wakeup_granularity = 5000000;
	sysctl_sched_child_runs_first = 1;
	sysctl_sched_compat_yield = 0;
	// These direct stores bypass the sysctl handler, so derived values are set by hand: 100 ms /
	// 20 ms gives 5 tasks, and the spread limit is recomputed after the latency.
	latency_task_count = 5;
	sched_spread_limit_update();
	sysctl_sched_features = SCHED_FEATURES_DEFAULT;
	sched_pass_flags_update();
	sysctl_sched_rt_period = 1000000;
	sysctl_sched_rt_runtime = 950000;
	rt_b.rt_runtime = 950000000;
	rt_b.period_length = ktime_set(1, 0);
}

}

void sched_env::SetUp()
{
	fcore = fake_core{};
	host_clock_ns = 0;
	sched_clock_mark_running();
	fake_profile_sleep_hits = 0;
	tunables_reset();
	// SetUp may run again inside a test: wiping the bases and the run queue forgets whatever is
	// still linked there, while the tasks vector keeps the old tasks allocated.
	std::memset(&hrtimer_base_cpu0, 0, sizeof(hrtimer_base_cpu0));
	hrtimer_base_cpu_callback(nullptr, 3, nullptr);
	for (auto &b : hrtimer_base_cpu0.clock_base)
		b.get_time = fixture_clock;
	hrtimer_init(&rt_b.period_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	rt_b.period_timer.function = rt_period_timer_fn;
	rt_b.period_timer.irqsafe = 1;

	// As the boot sets the run queue up.
	std::memset(&runqueue, 0, sizeof(runqueue));
	spin_lock_init(&runqueue.lock);
	spin_lock_init(&runqueue.rt_queue.rt_runtime_lock);
	runqueue.fair_queue.timeline = RB_ROOT;
	INIT_LIST_HEAD(&runqueue.fair_queue.entity_list);
	// Only 1048576 below the 64-bit wrap, so ordinary run time soon carries virtual time past
	// zero.
	runqueue.fair_queue.min_vruntime = MIN_VRUNTIME_START;
	for (auto &q : runqueue.rt_queue.prio_queues)
		INIT_LIST_HEAD(&q);
	// Bit 100 (word 3, bit 4) lies past the real priorities 0 to 99 and stays set, so a search for
	// the first set bit ends even with nothing queued.
	runqueue.rt_queue.prio_bitmap[MAX_RT_PRIO / 32] |= 1u << (MAX_RT_PRIO % 32);
	runqueue.rt_queue.rt_runtime = rt_b.rt_runtime;
	hrtimer_init(&runqueue.slice_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	runqueue.slice_timer.function = slice_timer_fn;
	runqueue.slice_timer.irqsafe = 1;

	// Not activated, so se.queued stays 0 and pass() will not dequeue it; the fair class new_task
	// chose is replaced.
	idle = new_task(SCHED_NORMAL);
	idle->sched_class_ptr = &idle_sched_class_table;
	runqueue.idle_task = runqueue.curr = idle;
	// current is the run queue's running task, as on the board.
	host_current_task = idle;
}

void sched_env::TearDown()
{
	// idle is owned by tasks and dies with the fixture, so the global pointer must leave it first.
	host_current_task = &init_task;
	hrtimer_cancel(&rt_b.period_timer);
	hrtimer_cancel(&runqueue.slice_timer);
}

task_struct *sched_env::new_task(u32 policy, int nice_or_rtprio)
{
	// Held by pointer, since queues link into the task and a growing vector would otherwise move
	// it.
	tasks.push_back(std::make_unique<test_task>());
	task_struct *p = &tasks.back()->t;
	p->kernel_stack = &tasks.back()->info;
	p->policy = policy;
	INIT_LIST_HEAD(&p->rt.rt_list);
	INIT_LIST_HEAD(&p->se.list_node);
	p->se.avg_wakeup = sysctl_sched_wakeup_granularity;
	if (policy == SCHED_FIFO || policy == SCHED_RR) {
		p->rt_priority_value = nice_or_rtprio;
		p->static_nice_prio = 120;
		// A higher real-time priority gives a lower prio: 50 becomes 100 - 1 - 50 = 49.
		p->prio = p->normal_prio_value = MAX_RT_PRIO - 1 - nice_or_rtprio;
		p->se.load = {177522, 24194};
		p->sched_class_ptr = &rt_sched_class_table;
		p->rt.rt_slice_left = RR_TIMESLICE;
	} else {
		p->prio = p->normal_prio_value = p->static_nice_prio = NICE_TO_PRIO(nice_or_rtprio);
		if (policy == SCHED_IDLE)
			p->se.load = {3, 0x55555555};
		else
			p->se.load = {nice_weight_table[nice_or_rtprio + 20], nice_weight_inverse_table[nice_or_rtprio + 20]};
		p->sched_class_ptr = &fair_sched_class_table;
	}
	return p;
}

void sched_env::activate(task_struct *p, int wakeup, bool head)
{
	spin_guard g(&runqueue.lock);
	runqueue_clock_update(&runqueue);
	p->sched_class_ptr->enqueue(&runqueue, p, wakeup, head);
	p->se.queued = 1;
	runqueue.nr_running++;
}

void sched_env::deactivate(task_struct *p, int sleep)
{
	spin_guard g(&runqueue.lock);
	runqueue_clock_update(&runqueue);
	p->sched_class_ptr->dequeue(&runqueue, p, sleep);
	p->se.queued = 0;
	runqueue.nr_running--;
}

void sched_env::wake(task_struct *p, int flags)
{
	activate(p, 1);
	spin_guard g(&runqueue.lock);
	runqueue.curr->sched_class_ptr->check_wakeup_preempt(&runqueue, p, flags);
	// Set last: the enqueue must still see the sleeping state, from which the real-time class
	// corrects its blocked count.
	p->run_state = TASK_RUNNING;
}

void sched_env::fork_child(task_struct *child)
{
	child->sched_class_ptr->fork_setup(child);
	activate(child);
	spin_guard g(&runqueue.lock);
	runqueue.curr->sched_class_ptr->check_wakeup_preempt(&runqueue, child, WAKE_FORK);
}

void sched_env::pass()
{
	task_struct *next = nullptr;
	{
		spin_guard g(&runqueue.lock);
		runqueue_clock_update(&runqueue);
		task_struct *prev = runqueue.curr;
		clear_tsk_need_resched(prev);
		// A task the test already took off has queued 0 and must not be dequeued or counted down
		// twice.
		if (prev->run_state && prev->se.queued) {
			prev->sched_class_ptr->dequeue(&runqueue, prev, 1);
			prev->se.queued = 0;
			runqueue.nr_running--;
		}
		prev->sched_class_ptr->put_prev(&runqueue, prev);
		// Real-time, then fair, then idle, whose pick returns the idle task, so next ends up set.
		for (const sched_policy_class *c = &rt_sched_class_table; c && !next; c = c->next_class)
			next = c->pick_next(&runqueue);
		runqueue.curr = next;
	}
	// The switch: the lock was let go by the task going out (the board's
	// switch hands it over instead; the test has one thread).
	host_current_task = next;
}

void sched_env::tick()
{
	host_clock_ns += MS;
	local_irq_disable();
	// Runs before the lock is taken, because slice_timer_fn locks the same run queue.
	hrtimer_lowres_expire();
	{
		spin_guard g(&runqueue.lock);
		runqueue_clock_update(&runqueue);
		task_struct *curr = runqueue.curr;
		if (curr != idle && curr->se.queued)
			curr->sched_class_ptr->tick(&runqueue, curr, 0);
	}
	local_irq_enable();
	if (need_resched(runqueue.curr))
		pass();
}
