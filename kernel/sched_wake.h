// kernel/sched_wake.h: try_wake_up's body in line, for try_wake_up itself
// and for complete, whose walk wakes one waiter with constant arguments:
// one frame for both instead of two. Inside the scheduler and the
// completions only.
#pragma once
#include "sched_fair.h"
#include <asm/sched-wake.h>

extern "C" {
// A wake-up of any other pair of classes than fair by fair.
void wake_activate_general(struct run_queue *rq, struct task_struct *p, int wake_flags) REQUIRES(runqueue.lock);
}

static __always_inline void rq_unlock_restore(struct run_queue *rq, unsigned long flags, bool irqs_off)
	RELEASE(runqueue.lock)
{
	rq_unlock_inline(rq);
	// With interrupts off before the lock, flags holds them off too.
	if (!irqs_off)
		local_irq_restore(flags);
}

// A task not in a state the call wakes changes nothing, so the test is
// made before the lock and the wake-up's frame (kthread_stop wakes a thread
// that is running). One core: only the task itself enters a sleeping
// state, and it is not running now; the compiler barrier keeps the
// caller's stores before this read, which interrupts see in program order.
static __always_inline bool wake_state_matches(struct task_struct *p, unsigned int state)
{
	barrier();
	return READ_ONCE(p->run_state) & state;
}

// The running state set and the lock let go, in each of the wake-up's
// two ends: each answers its own constant, so no register keeps the
// answer through the unlock's rare call.
static __always_inline void wake_finish(struct run_queue *rq, struct task_struct *p, unsigned long flags, int mutex,
					bool irqs_off) RELEASE(runqueue.lock)
{
	p->run_state &= ~TASK_WAKING;
	if (mutex)
		p->run_state |= TASK_RUNNING_MUTEX;
	else
		p->run_state = TASK_RUNNING;
	rq_unlock_restore(rq, flags, irqs_off);
}

// The wake-up after wake_state_matches has answered yes. irqs_off: the
// caller has interrupts off (task_runqueue_lock_inline).
static __always_inline int try_wake_up_matched(struct task_struct *p, unsigned int state, int wake_flags, int mutex,
					       bool irqs_off = false)
{
	struct run_queue *rq = runqueue_here();
	if (unlikely(!rq->started)) {
		// Only the boot task exists, and it never left the processor.
		p->run_state = TASK_RUNNING;
		return 0;
	}
	unsigned long flags;
	if (__builtin_constant_p(state) && !(state & TASK_WAKING)) {
		// A child in set-up is in TASK_WAKING alone (nothing else sets
		// that bit), which this state does not name: the test above has
		// answered no for it, and an interrupt since can only have woken
		// the task. No test for one under the lock.
		if (!irqs_off)
			local_irq_save(flags);
		rq_lock_inline(rq);
	} else {
		rq = task_runqueue_lock_inline(rq, p, &flags, irqs_off);
	}
	// With interrupts on before the lock, one may have woken the task
	// since the test above.
	if (!irqs_off && !(p->run_state & state)) {
		rq_unlock_restore(rq, flags, irqs_off);
		return 0;
	}
	runqueue_clock_read(rq);
	if (!p->se.queued) {
		// The feature switches once for the enqueue, the preemption test
		// and the counts: each test a mask of the word in hand.
		u32 f = feat_word();
		// A fair task woken while a fair task runs: the class's
		// enqueue and preemption test in one frame. The running task
		// is current, which rq->curr names too under the lock (the
		// pass changes it with interrupts off, just before the
		// switch): r2, without a load.
		if (p->sched_class_ptr == &fair_sched_class_table &&
		    get_current()->sched_class_ptr == &fair_sched_class_table)
			fair_wake_activate_inline(rq, p, wake_flags, f);
		else
			wake_activate_general(rq, p, wake_flags_checked(wake_flags, f));
		// The counts after the activation: their word stores may alias
		// anything, so made before it they would have the clock and the
		// queue's fields loaded again.
		u32 one = sched_count_one();
		sched_count_inc(&p->se.nr_wakeups, one);
		if (wake_flags_checked(wake_flags, f) & WAKE_SYNC)
			sched_count_inc(&p->se.nr_wakeups_sync, one);
		sched_count_inc(&p->se.nr_wakeups_local, one);
		wake_finish(rq, p, flags, mutex, irqs_off);
		return 1;
	}
	get_current()->sched_class_ptr->check_wakeup_preempt(rq, p, wake_flags_checked(wake_flags));
	wake_finish(rq, p, flags, mutex, irqs_off);
	return 0;
}

static __always_inline int try_wake_up_inline(struct task_struct *p, unsigned int state, int wake_flags, int mutex,
					      bool irqs_off = false)
{
	if (!wake_state_matches(p, state))
		return 0;
	return try_wake_up_matched(p, state, wake_flags, mutex, irqs_off);
}

// complete's wake-up of a waiter with the default wake function, with
// interrupts off.
static __always_inline int complete_wake_default(struct task_struct *p, unsigned int mode, int wake_flags)
{
#if ARCH_COMPLETE_WAKE_IN_LINE
	return try_wake_up_inline(p, mode, wake_flags, 0, true);
#else
	return try_wake_up(p, mode, wake_flags, 0);
#endif
}
