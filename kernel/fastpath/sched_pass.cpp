// The scheduler's fast path. Nearly every pass, wake-up and fork hand-over
// is between fair tasks; there the fair class's combined steps run in the
// entry's own frame, where the plain code makes several class calls
// through the operations table. Each entry tests that its case holds and
// takes the plain code of kernel/sched/ otherwise, which stays the
// reference (tests/sched/fastpath_test.cpp runs both over the same run
// queues and compares the records they leave).
#include "../sched/sched.h"
#include <orvane/bug.h>
#include <orvane/export.h>
#include <asm/tail_branch.h>
#include <asm/sched-fastpath.h>

extern "C" {

static __always_inline bool fair_task(const struct task_struct *p)
{
	return p->sched_class_ptr == &fair_sched_class_table;
}

// The pass's class step for a fair previous task: its dequeue, put-back
// and the fair pick in one; the classes in order when another class has
// runnable tasks.
// charged: prev has been charged at now already (by its yield).
static __always_inline struct task_struct *pass_next_fair(struct run_queue *rq, struct task_struct *prev,
							   bool deactivate, u64 now, u32 state,
							   bool charged = false) REQUIRES(runqueue.lock)
{
	if (struct task_struct *next = fair_pass_next_inline(rq, prev, deactivate, now, state, charged))
		return next;
	return sched_pass_pick_classes(rq);
}

// The step for any previous task: a fair one takes the combined steps,
// any other the plain step.
static __always_inline struct task_struct *pass_next_fast(struct run_queue *rq, struct task_struct *prev,
							   bool deactivate, u64 now, u32 state) REQUIRES(runqueue.lock)
{
	if (unlikely(!fair_task(prev)))
		return sched_pass_next_plain(rq, prev, deactivate);
	return pass_next_fair(rq, prev, deactivate, now, state);
}

struct task_struct *sched_pass_next(struct run_queue *rq, struct task_struct *prev, bool deactivate, u64 now,
				    u32 state)
{
	return pass_next_fast(rq, prev, deactivate, now, state);
}

static __always_inline void pass_fast(u32 known) { sched_pass_body(sched_fast_pinned(&runqueue), known, pass_next_fast); }

// A yield in place: a fair task, not a batch one, with compat mode off
// (nearly every yield), which stays where its run puts it. Its step (the
// count, the buddies and the charge up to the pass's reading when it has
// company) and the class step in line; the charge is then made whenever
// the put-back can take the leftmost's place, so that takes no test for
// one of its own. The running task's class and policy and the switch
// change only under the run-queue lock, and the switch by a write from
// task context: neither changes while interrupts are off before the pass.
static __always_inline bool yield_in_place(const struct task_struct *me)
{
	return fair_task(me) && !sysctl_sched_compat_yield && me->policy != SCHED_BATCH;
}
static __always_inline void yield_step_in_place(struct run_queue *rq, struct task_struct *prev, u64)
	REQUIRES(runqueue.lock)
{
	rq->yld_count++;
	fair_yield_inline(rq, prev, true);
}
static __always_inline struct task_struct *pass_next_in_place(struct run_queue *rq, struct task_struct *prev,
							       bool deactivate, u64 now, u32 state)
	REQUIRES(runqueue.lock)
{
	return pass_next_fair(rq, prev, deactivate, now, state, true);
}

// Any other yield's step: a fair task's reordering in line, any other
// class's through the table.
static __always_inline void yield_step_fast(struct run_queue *rq, struct task_struct *prev, u64 now)
	REQUIRES(runqueue.lock)
{
	(void)now;
	if (unlikely(!fair_task(prev))) {
		sched_yield_step_plain(rq, prev);
		return;
	}
	rq->yld_count++;
	fair_yield_inline(rq, prev);
}

struct task_struct *sched_pass_yield_next(struct run_queue *rq, struct task_struct *prev, u64 now)
{
	const u32 state = (u32)prev->run_state;
	if (yield_in_place(prev)) {
		yield_step_in_place(rq, prev, now);
		return pass_next_in_place(rq, prev, false, now, state);
	}
	yield_step_fast(rq, prev, now);
	return pass_next_fast(rq, prev, false, now, state);
}

void __sched sched_pass_core(void) { pass_fast(0); }

void __sched sched_run_pass_uninterruptible(void) { pass_fast(TASK_UNINTERRUPTIBLE); }

void __sched sched_run_pass_dead(void) { pass_fast(TASK_DEAD); }

// The same code under its public name: a wrapper would build a frame of
// its own for the call.
void sched_run_pass(void) __attribute__((alias("sched_pass_core")));

// The first pass in line, in schedule's own frame, instead of a frame for
// the loop and a call for the pass; a pass asked for again (rare) calls
// the pass. Not in a loop itself, so no constants of the pass are held
// through the passes in saved registers.
void __sched schedule(void)
{
	local_irq_disable();
	pass_fast(0);
	local_irq_enable();
	while (unlikely(test_tsk_thread_flag(get_current(), TIF_NEED_RESCHED))) {
		local_irq_disable();
		sched_pass_core();
		local_irq_enable();
	}
}
EXPORT_SYMBOL(schedule);

// Any other yield's pass (a real-time task's, a batch task's, compat
// mode's), out of line.
static noinline void __sched yield_pass_general(void)
{
	sched_pass_body(sched_fast_pinned(&runqueue), 0, pass_next_fast, yield_step_fast);
}

// The same with the yield's step in its pass: one lock, one clock reading
// and one charge for the yield and the switch.
long __sched sys_sched_yield(void)
{
	local_irq_disable();
	if (likely(yield_in_place(get_current())))
		sched_pass_body(sched_fast_pinned(&runqueue), 0, pass_next_in_place, yield_step_in_place);
	else
		yield_pass_general();
	local_irq_enable();
	while (unlikely(test_tsk_thread_flag(get_current(), TIF_NEED_RESCHED))) {
		local_irq_disable();
		sched_pass_core();
		local_irq_enable();
	}
	return 0;
}

// A fair task woken while a fair task runs: the class's activation and
// preemption test in the wake-up's frame; any other pair the plain steps.
// The running task is current, which rq->curr names too under the lock.
static __always_inline void wake_activate_fast(struct run_queue *rq, struct task_struct *p, int wake_flags, u32 f)
	REQUIRES(runqueue.lock)
{
	if (fair_task(p) && fair_task(get_current()))
		fair_wake_activate_inline(rq, p, wake_flags, f);
	else
		sched_wake_activate_plain(rq, p, wake_flags_checked(wake_flags, f));
}

int try_wake_up(struct task_struct *p, unsigned int state, int wake_flags, int mutex)
{
	return sched_wake_body(sched_fast_pinned(&runqueue), p, state, wake_flags, mutex, false, false, wake_activate_fast);
}

int try_wake_up_irqs_off(struct task_struct *p, unsigned int state, int wake_flags)
{
	return sched_wake_body(sched_fast_pinned(&runqueue), p, state, wake_flags, 0, true, false, wake_activate_fast);
}

// A task in no state the call wakes (kthread_stop's of a thread that runs)
// is answered by the leaf's test alone, without the wake-up's frame.
static noinline int wake_up_process_matched(struct task_struct *p)
{
	return sched_wake_body(sched_fast_pinned(&runqueue), p, TASK_ALL, 0, 0, false, true, wake_activate_fast);
}
noinline int wake_up_process(struct task_struct *p)
{
	if (!sched_wake_state_matches(p, TASK_ALL))
		return 0;
	tail_branch1(wake_up_process_matched, p);
}
EXPORT_SYMBOL(wake_up_process);

// A new child's scheduler set-up.
void sched_child_prepare(struct task_struct *p, unsigned long clone_flags)
{
	// The run statistics with the entity: nothing below reads them.
	entity_reset_inline(p, true);
	p->run_state = TASK_WAKING;
	// The parent's normal priority: a boost it has by inheritance is its own.
	p->prio = get_current()->normal_prio_value;
	if (p->bit_flags & TBIT_RESET_ON_FORK) {
		if (p->policy == SCHED_FIFO || p->policy == SCHED_RR) {
			p->policy = SCHED_NORMAL;
			p->rt_priority_value = 0;
			p->normal_prio_value = p->static_nice_prio;
		}
		if (p->static_nice_prio < DEFAULT_PRIO) {
			p->static_nice_prio = p->normal_prio_value = DEFAULT_PRIO;
			task_load_weight_set(p);
		}
		p->bit_flags &= ~TBIT_RESET_ON_FORK;
		// A reset child runs at its own normal priority, not the
		// parent's real-time one.
		p->prio = p->normal_prio_value;
	}
	if (p->prio >= MAX_RT_PRIO)
		p->sched_class_ptr = &fair_sched_class_table;
	// A fair child (nearly every one) takes its class's set-up in line.
	if (fair_task(p))
		fair_fork_setup_inline(sched_fast_pinned(&runqueue), p, true);
	else if (p->sched_class_ptr->fork_setup)
		p->sched_class_ptr->fork_setup(p);
	prio_list_node_init(&p->pushable_node, MAX_PRIO);
}

// A new child's first wake-up: a fair child of a fair parent takes the
// class's activation and preemption test in this frame, any other the
// plain steps.
void sched_child_wake(struct task_struct *p, unsigned long clone_flags)
{
	struct run_queue *rq = sched_fast_pinned(&runqueue);
	unsigned long flags;
	local_irq_save(flags);
	rq_lock_inline(rq);
	BUG_ON(p->run_state != TASK_WAKING);
	p->run_state = TASK_RUNNING;
	runqueue_clock_read(rq);
	// The parent runs, so it is current as rq->curr names it under the lock.
	if (fair_task(p) && fair_task(get_current()))
		fair_fork_activate_inline(rq, p);
	else
		sched_fork_activate_plain(rq, p);
	rq_unlock_inline(rq);
	local_irq_restore(flags);
}
}
