// Completions: a done count and a wait queue, so a complete that comes
// before the wait is not lost. Exclusive waiters: one complete wakes one.
#include <orvane/completion.h>
#include "sched/sched.h"
#include <orvane/wait.h>
#include <orvane/spinlock_debug.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/timer.h>

extern "C" {

// complete takes the queue's lock with its checks in line: it is the
// switch's hot path, and has a frame anyway. A lone waiter with the
// default wake takes the wake-up straight; more waiters, or another wake
// function, take the general walk.
void complete(struct completion *x)
{
	struct task_struct *self = current;
	unsigned long flags;
	local_irq_save(flags);
	spin_lock_inline(&x->waiters.lock, self);
	x->done_count++;
	struct list_head *head = &x->waiters.waiter_list, *first = head->next;
	if (first != head) {
		struct wait_queue_entry *e = list_entry(first, struct wait_queue_entry, link);
		// The walk would stop after this entry either way: it is the last.
		if (likely(first->next == head && e->wake_fn == default_wake_function))
			(void)try_wake_up_irqs_off(e->task, TASK_NORMAL, WAKE_SYNC);
		else
			waitqueue_wake_common(&x->waiters, TASK_NORMAL, 1, WAKE_SYNC, nullptr);
	}
	spin_unlock_inline(&x->waiters.lock, self);
	local_irq_restore(flags);
}
EXPORT_SYMBOL(complete);

void complete_all(struct completion *x)
{
	spin_irqsave_guard g(&x->waiters.lock);
	x->done_count += 0x7fffffffu;
	waitqueue_wake_common(&x->waiters, TASK_NORMAL, 0, WAKE_SYNC, nullptr);
}
EXPORT_SYMBOL(complete_all);

int completion_done(struct completion *x)
{
	spin_irqsave_guard g(&x->waiters.lock);
	return x->done_count != 0;
}
EXPORT_SYMBOL(completion_done);

int try_wait_for_completion(struct completion *x)
{
	spin_irqsave_guard g(&x->waiters.lock);
	if (!x->done_count)
		return 0;
	x->done_count--;
	return 1;
}
EXPORT_SYMBOL(try_wait_for_completion);

// The queue's lock with the in-line checks, the full checks' call taking
// its address so. The held record is not stated again after that call, as
// spinlock_debug_acquire_inline does: the wait's holds have calls or
// stores the release's checks cannot be carried past, and the stores
// merged with the take's would cost the fast path a copy. No analysis (both
// helpers): the lock is taken and let go through its raw record.
static __always_inline void waiters_lock(struct completion *x, const struct task_struct *me)
	ACQUIRE(x->waiters.lock) NO_THREAD_SAFETY_ANALYSIS // taken through the raw record
{
	if (unlikely(!spinlock_debug_acquire_fast(&x->waiters.lock.rlock, me)))
		spinlock_acquire_checked(&x->waiters.lock.rlock);
}
static __always_inline void waiters_unlock(struct completion *x, const struct task_struct *me)
	RELEASE(x->waiters.lock) NO_THREAD_SAFETY_ANALYSIS // let go through the raw record
{
	if (unlikely(!spinlock_debug_release_fast(&x->waiters.lock.rlock, me)))
		spinlock_release_checked(&x->waiters.lock.rlock);
}

static __always_inline void waiters_lock_irq(struct completion *x, const struct task_struct *me)
	ACQUIRE(x->waiters.lock)
{
	local_irq_disable();
	waiters_lock(x, me);
}
static __always_inline void waiters_unlock_irq(struct completion *x, const struct task_struct *me)
	RELEASE(x->waiters.lock)
{
	waiters_unlock(x, me);
	local_irq_enable();
}

// The passes a wake-up asks for after the first (rare). Out of line: in a
// loop, the first pass's call would be the loop's head, which the wait's
// code reaches by a branch. In the scheduler's text as the wait is, so a
// task sleeping here shows the wait's caller as its wait channel.
static noinline __sched void completion_passes_again(struct task_struct *me)
{
	do {
		local_irq_enable();
		local_irq_disable();
		sched_run_pass();
	} while (test_tsk_thread_flag(me, TIF_NEED_RESCHED));
}

// One round of a wait: the signal test, the state and the sleep. An
// endless wait needs no timer: straight into the pass, with interrupts
// kept off from the unlock to the lock after it, as schedule's loop would
// have them for the pass.
static __always_inline long completion_round(struct completion *x, struct task_struct *me, long t, int state)
	REQUIRES(x->waiters.lock)
{
	if (sched_signal_abandons_sleep(me, state))
		return -ERESTARTSYS;
	// A plain store, without set_task_state's compiler barriers: complete reads
	// the state only after it has taken the queue's lock, held here, and
	// the timer of a timed round is armed after the unlock below.
	__atomic_store_n(&me->run_state, (s32)state, __ATOMIC_RELAXED);
	if (t == MAX_SCHEDULE_TIMEOUT) {
		waiters_unlock(x, me);
		// Interrupts have stayed off since the state's store.
		if (state == TASK_UNINTERRUPTIBLE)
			sched_run_pass_uninterruptible();
		else
			sched_run_pass();
		if (unlikely(test_tsk_thread_flag(me, TIF_NEED_RESCHED)))
			completion_passes_again(me);
		waiters_lock(x, me);
		return t;
	}
	waiters_unlock_irq(x, me);
	t = schedule_timeout(t);
	waiters_lock_irq(x, me);
	return t;
}

// The rounds after the first, until the count is there, the time is up or
// a signal ends the wait; out of line, so the first round's frame keeps no
// loop's constants. In the scheduler's text, so a task sleeping here
// shows the wait's caller as its wait channel.
static noinline __sched long completion_rounds(struct completion *x, long t, int state) REQUIRES(x->waiters.lock)
{
	struct task_struct *me = get_current();
	do
		t = completion_round(x, me, t, state);
	while (t != -ERESTARTSYS && !x->done_count && t);
	return t;
}

// In line in each wait, so the common endless uninterruptible one makes
// no further call level and folds its constants. The first round is in
// line; a wake-up that finds no count (or a time-out round) goes on out of
// line.
static __always_inline long completion_wait(struct completion *x, long t, int state)
{
	struct task_struct *me = get_current();
	waiters_lock_irq(x, me);
	if (!x->done_count) {
		struct wait_queue_entry wait = {WQ_FLAG_EXCLUSIVE, me, default_wake_function, {nullptr, nullptr}};
		list_add_tail(&wait.link, &x->waiters.waiter_list);
		t = completion_round(x, me, t, state);
		if (unlikely(t != -ERESTARTSYS && !x->done_count && t))
			t = completion_rounds(x, t, state);
		// The entry dies with this frame: nothing to poison.
		__list_del_entry(&wait.link);
		if (!x->done_count) {
			waiters_unlock_irq(x, me);
			return t;
		}
	}
	x->done_count--;
	waiters_unlock_irq(x, me);
	// A completion that arrives exactly at the time-out still counts.
	return t ? t : 1;
}

long __sched completion_wait_common(struct completion *x, long t, int state) { return completion_wait(x, t, state); }

void __sched wait_for_completion(struct completion *x)
{
	completion_wait(x, MAX_SCHEDULE_TIMEOUT, TASK_UNINTERRUPTIBLE);
}
EXPORT_SYMBOL(wait_for_completion);

unsigned long __sched wait_for_completion_timeout(struct completion *x, unsigned long timeout)
{
	return (unsigned long)completion_wait_common(x, (long)timeout, TASK_UNINTERRUPTIBLE);
}
EXPORT_SYMBOL(wait_for_completion_timeout);

int __sched wait_for_completion_interruptible(struct completion *x)
{
	long t = completion_wait(x, MAX_SCHEDULE_TIMEOUT, TASK_INTERRUPTIBLE);
	return t == -ERESTARTSYS ? (int)t : 0;
}
EXPORT_SYMBOL(wait_for_completion_interruptible);

long __sched wait_for_completion_interruptible_timeout(struct completion *x, unsigned long timeout)
{
	return completion_wait_common(x, (long)timeout, TASK_INTERRUPTIBLE);
}
EXPORT_SYMBOL(wait_for_completion_interruptible_timeout);

int __sched wait_for_completion_killable(struct completion *x)
{
	long t = completion_wait(x, MAX_SCHEDULE_TIMEOUT, TASK_KILLABLE);
	return t == -ERESTARTSYS ? (int)t : 0;
}
EXPORT_SYMBOL(wait_for_completion_killable);

}
