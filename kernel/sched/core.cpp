// The run queue, the load weights of the nice levels and the scheduling
// pass. One processor, no kernel preemption: tasks switch only in the pass,
// which talks to the scheduling classes through their operation tables.
#include <orvane/startup.h>
#include "sched.h"
#include <orvane/perf_event.h>
#include <orvane/module.h>
#include <orvane/kernel.h>
#include <orvane/irq_regs.h>
#include <orvane/spinlock.h>
#include <orvane/smp.h>
#include <orvane/console.h>
#include <orvane/mm_lifetime.h>
#include <orvane/sched.h>
#include <orvane/sched_tunables.h>
#include <orvane/rcupdate.h>
#include <orvane/rcutree.h>
#include <orvane/atomic.h>
#include <orvane/bitops.h>
#include <orvane/loadavg.h>
#include <orvane/extable.h>
#include <asm/time.h>
#include <asm/string.h>
#include <asm/mmu_context.h>
#include <asm/switch-task.h>
#include <orvane/mm_types.h>
#include <orvane/bug.h>
#include <orvane/export.h>
#include <orvane/hardirq.h>
#include <orvane/interrupt.h>
#include <orvane/jiffies.h>
#include <orvane/mutex.h>
#include <orvane/printk.h>
#include <orvane/startup.h>
#include <orvane/uaccess.h>
#include <orvane/wait.h>
#include <orvane/timer.h>


extern "C" {

// nice -20..19; nice 0 weighs 1024 and each step is about 1.25 times.
constinit const u32 nice_weight_table[40] = {
	88761, 71755, 56483, 46273, 36291, 29154, 23254, 18705, 14949, 11916,
	9548, 7620, 6100, 4904, 3906, 3121, 2501, 1991, 1586, 1277,
	1024, 820, 655, 526, 423, 335, 272, 215, 172, 137,
	110, 87, 70, 56, 45, 36, 29, 23, 18, 15,
};
// 2^32 / weight, rounded: divisions become multiplications.
constinit const u32 nice_weight_inverse_table[40] = {
	48388, 59856, 76040, 92818, 118348, 147320, 184698, 229616, 287308, 360437,
	449829, 563644, 704093, 875809, 1099582, 1376151, 1717300, 2157191, 2708050, 3363326,
	4194304, 5237765, 6557202, 8165337, 10153587, 12820798, 15790321, 19976592, 24970740, 31350126,
	39045157, 49367440, 61356676, 76695844, 95443717, 119304647, 148102320, 186737708, 238609294, 286331153,
};

// The one run queue, shared by the wake-up, tick and switch code and by the debugging text. Its
// lock is taken with interrupts off: sched_tick takes it too and would spin forever if it
// interrupted the holder on the only processor.
struct run_queue runqueue;

// No analysis: the lock is let go and taken again through
// task_runqueue_lock, whose return the analysis does not tie to it.
unsigned long task_runqueue_relock(struct task_struct *p, unsigned long flags) NO_THREAD_SAFETY_ANALYSIS
{
	// The lock is free for a moment here, so whatever was read under it must be read again. The
	// flags returned come from the new locking and replace the ones passed in.
	spin_unlock(&runqueue.lock);
	local_irq_restore(flags);
	(void)task_runqueue_lock(p, &flags);
	return flags;
}

void runqueue_clock_update(struct run_queue *rq) { runqueue_clock_read(rq); }

struct run_queue *task_runqueue_lock(struct task_struct *p, unsigned long *flags)
{
	// The set-up test is made twice: first without the lock, so that the wait does not hold it,
	// then under it, since the first answer may be out of date by then. On a second hit the lock
	// and the interrupt state are given back and the wait starts over.
	for (;;) {
		// A new child is being set up by its parent: wait for it to finish.
		while (task_in_setup(p))
			cpu_relax();
		local_irq_save(*flags);
		spin_lock(&runqueue.lock);
		if (!task_in_setup(p))
			return &runqueue;
		spin_unlock(&runqueue.lock);
		local_irq_restore(*flags);
	}
}

// Head of the chain sched_pass_pick_classes follows through next_class; a class earlier in it wins
// whenever it has a task to offer.
const struct sched_policy_class *sched_class_highest = &rt_sched_class_table;

void set_task_state(struct task_struct *tsk, long state) { set_task_state_inline(tsk, state); }

// Run-queue helpers.

struct task_struct *runqueue_curr(struct run_queue *rq) { return rq->curr; }

void task_enqueue(struct run_queue *rq, struct task_struct *p, int wakeup, bool head)
{
	task_enqueue_note(rq, p, wakeup);
	p->sched_class_ptr->enqueue(rq, p, wakeup, head);
	// Has to change together with the class's queue: sched_tick skips a current task without this
	// mark, and the debugging list shows only tasks that have it.
	p->se.queued = 1;
}

void task_dequeue(struct run_queue *rq, struct task_struct *p, int sleep)
{
	// The note gets rq->clock as it stands, so the clock should be brought up to date before a
	// task is taken off.
	task_dequeue_note(rq, p, sleep, rq->clock);
	p->sched_class_ptr->dequeue(rq, p, sleep);
	p->se.queued = 0;
}

void task_activate(struct run_queue *rq, struct task_struct *p, int wakeup, bool head)
{
	// Takes back what task_deactivate added. Both use the same test, and it has to give the same
	// answer when a task leaves and when it returns, or the count drifts.
	if (counts_uninterruptible(p))
		rq->nr_uninterruptible--;
	task_enqueue(rq, p, wakeup, head);
	rq->nr_running++;
}

void task_deactivate(struct run_queue *rq, struct task_struct *p, int sleep)
{
	// Such a task moves from one counter to the other: nr_running drops by one and
	// nr_uninterruptible rises by one, so the sum sched_tick samples for the load average stays
	// the same.
	if (counts_uninterruptible(p))
		rq->nr_uninterruptible++;
	task_dequeue(rq, p, sleep);
	rq->nr_running--;
}

// Sets weight and inverse as a pair whose product is about 2^32. The policy is looked at first, so
// static_nice_prio counts only for the remaining policies: MAX_RT_PRIO + 20 gives index 20, weight
// 1024 and inverse 4194304, exactly 2^32 together. The queue's load total is not touched here.
void task_load_weight_set(struct task_struct *p)
{
	if (p->policy == SCHED_IDLE) {
		// Lighter than any nice level, the least of which weighs 15; 3 * 0x55555555 is 0xffffffff,
		// one short of 2^32.
		p->se.load.weight = 3;
		p->se.load.inv_weight = 0x55555555u;
		return;
	}
	if (p->policy == SCHED_FIFO || p->policy == SCHED_RR) {
		// Twice the weight of nice -20, 177522, so the inverse is halved to 24194 to keep the
		// product.
		p->se.load.weight = nice_weight_table[0] * 2;
		p->se.load.inv_weight = nice_weight_inverse_table[0] / 2;
		return;
	}
	int i = p->static_nice_prio - MAX_RT_PRIO;
	// Stops before a priority outside the 40 nice levels can index past the tables.
	BUG_ON(i < 0 || i >= 40);
	p->se.load.weight = nice_weight_table[i];
	p->se.load.inv_weight = nice_weight_inverse_table[i];
}

void sched_entity_reset(struct task_struct *p) { entity_reset_inline(p); }

// Small queries.

bool task_is_current(const struct task_struct *p) { return runqueue.curr == p; }
int need_resched(void) { return test_tsk_thread_flag(get_current(), TIF_NEED_RESCHED); }
void set_need_resched(void) { set_tsk_need_resched(get_current()); }
int cpu_is_idle(void) { return runqueue.curr == runqueue.idle_task; }
unsigned long runqueue_nr_switches(void) { return (unsigned long)runqueue_unlocked_read(&runqueue.nr_switches); }

// A kernel thread borrows the address space it was switched in over; the
// last reference never goes in the switch path but to the deferred release.
void sched_mm_get(struct mm_struct *mm) { atomic_inc(&mm->mm_refs); }
void sched_mm_put_deferred(struct mm_struct *mm)
{
	if (atomic_dec_and_test(&mm->mm_refs))
		mm_defer_drop(mm);
}
int signal_pending(struct task_struct *p) { return test_tsk_thread_flag(p, TIF_SIGPENDING); }
bool task_is_current_alt(const struct task_struct *p) { return runqueue.curr == p; }
int runqueue_is_locked(void) { return spin_is_locked(&runqueue.lock); }

// One processor and the oops in task context: a held lock is the task's.
// No analysis: the lock is let go only when the test finds it held.
int sched_oops_release(void) NO_THREAD_SAFETY_ANALYSIS
{
	// Once the queue has started, a curr other than the executing task means the lock cannot be
	// put down to this task: it is left alone and the caller gets -1. After a return of 0 the lock
	// is free.
	if (runqueue.started && runqueue.curr != get_current())
		return -1;
	if (spin_is_locked(&runqueue.lock))
		spin_unlock(&runqueue.lock);
	return 0;
}

void runqueue_unlock_wait(void)
{
	// Only watches the lock and never takes it, so it may be held again by the time this returns.
	// A caller that holds it itself would wait forever.
	while (spin_is_locked(&runqueue.lock))
		cpu_relax();
}

u64 runqueue_migrations_in(void) { return runqueue.migrations_in; }

// Weak: without a definition both addresses are 0, the range below is empty and only the lock
// functions match.
extern char __sched_text_start[] __weak, __sched_text_end[] __weak;

bool addr_in_sched_text(unsigned long addr)
{
	if (in_lock_functions(addr))
		return true;
	return addr >= (unsigned long)__sched_text_start && addr < (unsigned long)__sched_text_end;
}

unsigned long lock_caller_address(unsigned long addr) { return in_lock_functions(addr) ? 0 : addr; }

// Failure report of a pass entered with a nonzero preemption count.
void sched_atomic_bug_report(struct task_struct *prev)
{
	printk(KERN_ERR "BUG: scheduling while atomic: %s/0x%08x/%d, CPU#%d\n", prev->comm,
	       (unsigned)preempt_count(), task_pid_nr(prev), 0);
	oops_list_modules();
	// In an interrupt the saved registers show the code that was interrupted; otherwise this
	// call's own stack is the useful one.
	if (in_irq() && __irq_regs)
		show_regs(__irq_regs);
	else
		dump_stack();
}

void sched_switch_finish(struct task_struct *prev) { switch_finish(&runqueue, prev); }

static void pass_put_prev(struct run_queue *rq, struct task_struct *prev) REQUIRES(runqueue.lock)
{
	pass_put_prev_note(prev);
	prev->sched_class_ptr->put_prev(rq, prev);
}

struct task_struct *sched_pass_pick_classes(struct run_queue *rq)
{
	// Asks each class in turn and stops at the first that returns a task. A null answer means the
	// class has nothing to run.
	for (const struct sched_policy_class *c = sched_class_highest; c; c = c->next_class)
		if (struct task_struct *p = c->pick_next(rq))
			return p;
	BUG(); // the idle class always has its task
}

struct task_struct *sched_pass_next_plain(struct run_queue *rq, struct task_struct *prev, bool deactivate)
{
	// Before put_prev, so that the class sees a sleeping task with se.queued already 0. Without
	// deactivate prev stays queued and can be picked again.
	if (deactivate)
		task_deactivate(rq, prev, 1);
	pass_put_prev(rq, prev);
	return sched_pass_pick_classes(rq);
}

// Runs passes until the flag stays clear, since an interrupt may set it again once interrupts are
// back on. While FORCED_PASS_BIT is in the count should_resched answers no, so a conditional call
// reached from inside the pass does not start another.
void __sched sched_resched_loop(void)
{
	do {
		local_irq_disable();
		preempt_count_add(FORCED_PASS_BIT);
		sched_pass_core();
		preempt_count_add(-FORCED_PASS_BIT);
		local_irq_enable();
	} while (test_tsk_thread_flag(get_current(), TIF_NEED_RESCHED));
}

static inline bool should_resched(void)
{
	return test_tsk_thread_flag(get_current(), TIF_NEED_RESCHED) && !(preempt_count() & FORCED_PASS_BIT);
}

int __sched _cond_resched(void)
{
	if (!should_resched())
		return 0;
	sched_resched_loop();
	return 1;
}
EXPORT_SYMBOL(_cond_resched);

int __sched __cond_resched_lock(spinlock_t *lock)
{
	if (!should_resched())
		return 0;
	// The pass may switch to a task that wants this lock, so it is let go first. A return of 1
	// tells the caller that the lock was open in between and what it protects may have changed.
	spin_unlock(lock);
	sched_resched_loop();
	spin_lock(lock);
	return 1;
}
EXPORT_SYMBOL(__cond_resched_lock);

int __sched __cond_resched_softirq(void)
{
	if (!should_resched())
		return 0;
	local_bh_enable();
	sched_resched_loop();
	local_bh_disable();
	return 1;
}
EXPORT_SYMBOL(__cond_resched_softirq);

int __sched cond_resched_softirq_context(void)
{
	struct task_struct *me = get_current();
	bool softirq_thread = me->extra_flags & XF_DEFERRED_OR_SOFTIRQ;
	if (!softirq_count() && !softirq_thread)
		WARN_ON_ONCE(1);
	// Only a softirq thread may be switched out here, and only with softirq_preemption on and the
	// system fully up. Bottom halves are off again on return, as the caller had them; 1 says that
	// they were on for a while.
	if (softirq_preemption && softirq_thread && test_tsk_thread_flag(me, TIF_NEED_RESCHED) &&
	    system_state == SYSTEM_RUNNING) {
		local_irq_disable();
		_local_bh_enable();
		local_irq_enable();
		sched_resched_loop();
		local_bh_disable();
		return 1;
	}
	return 0;
}
EXPORT_SYMBOL(cond_resched_softirq_context);

void __sched console_conditional_schedule(void)
{
	if (console_may_schedule)
		_cond_resched();
}
EXPORT_SYMBOL(console_conditional_schedule);

void __sched io_schedule(void)
{
	struct task_struct *me = get_current();
	// Counted on the queue and marked on the task for just the length of the sleep; both are
	// undone after it, so the count does not creep up.
	atomic_inc(&runqueue.iowait_count);
	me->bit_flags |= TBIT_IO_WAITING;
	schedule();
	me->bit_flags &= ~TBIT_IO_WAITING;
	atomic_dec(&runqueue.iowait_count);
}
EXPORT_SYMBOL(io_schedule);

long __sched io_schedule_timeout_wait(long ticks)
{
	struct task_struct *me = get_current();
	atomic_inc(&runqueue.iowait_count);
	me->bit_flags |= TBIT_IO_WAITING;
	long left = schedule_timeout(ticks);
	me->bit_flags &= ~TBIT_IO_WAITING;
	atomic_dec(&runqueue.iowait_count);
	return left;
}
EXPORT_SYMBOL(io_schedule_timeout_wait);

// Yielding: the caller's class puts it behind its peers in the pass it
// runs (sys_sched_yield, the fast path's), under the pass's lock and at its
// clock reading.
// A real-time task that yields is reported once per boot: it lets only
// its own priority run.
static bool yield_report_armed = true;

void sched_yield_step_plain(struct run_queue *rq, struct task_struct *prev)
{
	rq->yld_count++;
	if (prev->sched_class_ptr->yield_current)
		prev->sched_class_ptr->yield_current(rq);
}


void yield_now(void)
{
	// Comes first so that a sleeping state set earlier by the caller is not carried into the pass.
	set_current_state(TASK_RUNNING);
	sys_sched_yield();
}

void __sched yield(void)
{
	struct task_struct *me = current;
	if (yield_report_armed && rt_prio(me->prio)) {
		yield_report_armed = false;
		printk("<3>BUG: %s:%d RT task yield()-ing!\n", me->comm, me->thread_id);
		dump_stack();
	}
	yield_now();
}
EXPORT_SYMBOL(yield);

void schedule_plain(void) { schedule(); }

// Wake-ups.

void sched_wake_activate_plain(struct run_queue *rq, struct task_struct *p, int wake_flags)
{
	// Queued first, then compared: the class of the running task, not that of the woken one,
	// decides whether p should take over.
	task_activate(rq, p, 1, false);
	wake_note_waker(rq);
	rq->curr->sched_class_ptr->check_wakeup_preempt(rq, p, wake_flags);
}

int try_wake_up_plain(struct task_struct *p, unsigned int state, int wake_flags, int mutex)
{
	// The shared body does the work and calls the function given here, with the run-queue lock
	// held, for the step that puts the task on the queue.
	return sched_wake_body(&runqueue, p, state, wake_flags, mutex, false, false,
			       [](struct run_queue *rq, struct task_struct *p, int wake_flags, u32 f) REQUIRES(runqueue.lock) {
				       sched_wake_activate_plain(rq, p, wake_flags_checked(wake_flags, f));
			       });
}

int wake_up_process_sync(struct task_struct *p) { return try_wake_up(p, TASK_ALL, WAKE_SYNC, 0); }
EXPORT_SYMBOL(wake_up_process_sync);
int wake_up_process_mutex(struct task_struct *p) { return try_wake_up(p, TASK_ALL, 0, 1); }
EXPORT_SYMBOL(wake_up_process_mutex);
int wake_up_process_mutex_sync(struct task_struct *p) { return try_wake_up(p, TASK_ALL, WAKE_SYNC, 1); }
EXPORT_SYMBOL(wake_up_process_mutex_sync);
int task_wake_state(struct task_struct *p, unsigned int state) { return try_wake_up(p, state, 0, 0); }

int default_wake_function(struct wait_queue_entry *e, unsigned int mode, int wake_flags, void *key)
{
	return try_wake_up(e->task, mode, wake_flags, 0);
}
EXPORT_SYMBOL(default_wake_function);

// Fork hand-over.

void sched_fork_activate_plain(struct run_queue *rq, struct task_struct *p)
{
	// The wakeup argument is 0 because a new task has not slept; WAKE_FORK tells the class of the
	// running task the same.
	task_activate(rq, p, 0, false);
	rq->curr->sched_class_ptr->check_wakeup_preempt(rq, p, WAKE_FORK);
}

// A new task starts here, holding the run-queue lock its parent's switch
// took.
void sched_child_start(struct task_struct *prev) RELEASE(runqueue.lock)
{
	// The lock goes before interrupts come on, or a tick could spin on it here. The store to user
	// memory waits for both, since it may fault.
	sched_switch_finish(prev);
	local_irq_enable();
	struct task_struct *me = get_current();
	// put_user checks the address against the user limit; a fault is ignored.
	if (me->child_tid_set_addr)
		(void)put_user((s32)task_pid_nr(me), (s32 __user *)me->child_tid_set_addr);
}

// The tick.

void sched_tick(void)
{
	struct run_queue *rq = &runqueue;
	BUG_ON(!irqs_disabled());
	if (unlikely(!rq->started))
		return;
	spin_lock(&runqueue.lock);
	runqueue_clock_update(rq);

	rq->nr_load_updates++;
	// Five averages of the load; number i keeps (2^i - 1) / 2^i of its old value at each tick.
	// With a load of 1024 and cpu_load[1] at 1023, rounding up gives (1023 + 1025) >> 1 = 1024;
	// without it the result would stay at 1023.
	u32 load = rq->load.weight;
	rq->cpu_load[0] = load;
	for (int i = 1; i < 5; i++) {
		u32 scale = 1u << i;
		u32 old = rq->cpu_load[i];
		u32 nw = load;
		if (nw > old)
			nw += scale - 1; // a rising load rounds up so it gets there
		rq->cpu_load[i] = (old * (scale - 1) + nw) >> i;
	}

	// The signed difference keeps the test right when jiffies wraps. Only the change since the
	// last sample goes to the global total: from 3 active to 5 adds 2.
	if ((s32)(jiffies - rq->load_sample_due) >= 0) {
		rq->load_sample_due += LOAD_SAMPLE_TICKS;
		s32 active = (s32)rq->nr_running + rq->nr_uninterruptible;
		if (active != rq->load_sample_active) {
			atomic_add(active - rq->load_sample_active, &load_active_total);
			rq->load_sample_active = active;
		}
	}

	struct task_struct *curr = rq->curr;
	// The idle task is not charged, nor is one already taken off its queue.
	if (curr != rq->idle_task && curr->se.queued)
		curr->sched_class_ptr->tick(rq, curr, 0);
	spin_unlock(&runqueue.lock);
	perf_tick_rotate(curr, 0);
}

enum hrtimer_restart hrtick_timer_fn(struct hrtimer *timer)
{
	struct run_queue *rq = &runqueue;
	spin_lock(&runqueue.lock);
	runqueue_clock_update(rq);
	// The same class operation as in sched_tick, but with 1 as last argument to tell the slice
	// timer from the periodic tick. The timer does not restart itself.
	rq->curr->sched_class_ptr->tick(rq, rq->curr, 1);
	spin_unlock(&runqueue.lock);
	return HRTIMER_NORESTART;
}

// Kernel tracing flag on every thread, while anybody asks for it.

static struct mutex trace_users_mutex;
static bool trace_users_mutex_ready;
static int trace_users GUARDED_BY(trace_users_mutex);

static void trace_users_lock(void) ACQUIRE(trace_users_mutex)
{
	if (!__atomic_exchange_n(&trace_users_mutex_ready, true, __ATOMIC_ACQ_REL))
		__mutex_init(&trace_users_mutex, "trace_users_mutex", nullptr);
	mutex_lock(&trace_users_mutex);
}

// Visits each thread group from init_task on and each thread in it, under tasklist_lock so that
// the lists hold still. A null next pointer also ends either loop.
static void trace_flag_all(bool set)
{
	read_lock(&tasklist_lock);
	struct task_struct *g = &init_task;
	do {
		struct task_struct *t = g;
		do {
			if (set)
				set_tsk_thread_flag(t, TIF_KERNEL_TRACE);
			else
				clear_tsk_thread_flag(t, TIF_KERNEL_TRACE);
			t = list_entry(t->thread_link.next, struct task_struct, thread_link);
		} while (t != g && t->thread_link.next);
		g = list_entry(g->all_tasks_link.next, struct task_struct, all_tasks_link);
	} while (g != &init_task && g->all_tasks_link.next);
	read_unlock(&tasklist_lock);
}

void set_kernel_trace_flag_all_tasks(void)
{
	trace_users_lock();
	// Only the first user sets the flags and only the last one clears them: with two users, the
	// first clear leaves the flags on. A clear with no users left does nothing.
	if (trace_users++ == 0)
		trace_flag_all(true);
	mutex_unlock(&trace_users_mutex);
}
EXPORT_SYMBOL_GPL(set_kernel_trace_flag_all_tasks);

void clear_kernel_trace_flag_all_tasks(void)
{
	trace_users_lock();
	if (trace_users > 0 && --trace_users == 0)
		trace_flag_all(false);
	mutex_unlock(&trace_users_mutex);
}
EXPORT_SYMBOL_GPL(clear_kernel_trace_flag_all_tasks);

// One processor: a grace period of the scheduler's flavour has passed.
void synchronize_sched_expedited(void) {}
EXPORT_SYMBOL_GPL(synchronize_sched_expedited);
int rcu_expedited_torture_stats(char *page) { return 0; }
EXPORT_SYMBOL_GPL(rcu_expedited_torture_stats);

void run_on_task_cpu_if_running(struct task_struct *p, void (*fn)(void *), void *arg)
{
	// On one processor a task runs only if it is the current one. Otherwise fn is not called, and
	// the caller is not told.
	if (task_is_current(p))
		smp_call_function_single(0, fn, arg, 1);
}

} // extern "C"
