// The run queue and the scheduling pass. One processor, no kernel
// preemption: tasks switch only in the pass, which talks to the scheduling
// classes through their operation tables.
#include <orvane/startup.h>
#include "sched_wake.h"
#include <asm/tail_branch.h>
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
#include <asm/cache-insn.h>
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
#include <orvane/words_copy.h>
#include <orvane/timer.h>


extern "C" {

const struct sched_policy_class *sched_class_highest = &rt_sched_class_table;

void set_task_state(struct task_struct *tsk, long state) { set_task_state_inline(tsk, state); }

// Run-queue helpers.

struct task_struct *runqueue_curr(struct run_queue *rq) { return rq->curr; }

void task_enqueue(struct run_queue *rq, struct task_struct *p, int wakeup, bool head)
{
	task_enqueue_note(rq, p, wakeup);
	p->sched_class_ptr->enqueue(rq, p, wakeup, head);
	p->se.queued = 1;
}

void task_dequeue(struct run_queue *rq, struct task_struct *p, int sleep)
{
	task_dequeue_note(rq, p, sleep, rq->clock);
	p->sched_class_ptr->dequeue(rq, p, sleep);
	p->se.queued = 0;
}

void task_activate(struct run_queue *rq, struct task_struct *p, int wakeup, bool head)
{
	if (counts_uninterruptible(p))
		rq->nr_uninterruptible--;
	task_enqueue(rq, p, wakeup, head);
	rq->nr_running++;
}

void task_deactivate(struct run_queue *rq, struct task_struct *p, int sleep)
{
	if (counts_uninterruptible(p))
		rq->nr_uninterruptible++;
	task_dequeue(rq, p, sleep);
	rq->nr_running--;
}

void task_load_weight_set(struct task_struct *p)
{
	if (p->policy == SCHED_IDLE) {
		p->se.load.weight = 3;
		p->se.load.inv_weight = 0x55555555u;
		return;
	}
	if (p->policy == SCHED_FIFO || p->policy == SCHED_RR) {
		p->se.load.weight = nice_weight_table[0] * 2;
		p->se.load.inv_weight = nice_weight_inverse_table[0] / 2;
		return;
	}
	int i = p->static_nice_prio - MAX_RT_PRIO;
	BUG_ON(i < 0 || i >= 40);
	p->se.load.weight = nice_weight_table[i];
	p->se.load.inv_weight = nice_weight_inverse_table[i];
}

// In line in the fork's set-up; sched_entity_reset for the idle tasks.
// info: the run statistics (sched_info) cleared too, as a new child's
// are: its first line by the same line clear when the record is aligned.
static __always_inline void entity_reset_inline(struct task_struct *p, bool info = false)
{
	struct task_sched_entity *se = &p->se;
	se->exec_start = 0;
	se->sum_exec_runtime = 0;
	se->slice_start_runtime = 0;
	se->last_wakeup_runtime = 0;
	se->avg_overlap = 0;
	// From nr_migrations to the statistics' end (nr_wakeups_idle, the
	// entity's last field) every word is zero but the wake-up average's.
	// Where that span is whole cache lines of the record (the record
	// line-aligned: the cache's objects are, at 49 lines each) dcbz clears
	// its eight lines; any other record takes memset.
	constexpr size_t line = 32;
	constexpr size_t zero_from = offsetof(struct task_struct, se.nr_migrations);
	constexpr size_t zero_bytes = offsetof(struct task_struct, se) + sizeof(struct task_sched_entity) - zero_from;
	static_assert(offsetof(struct task_sched_entity, enqueue_runtime) ==
				      offsetof(struct task_sched_entity, nr_migrations) + sizeof(u64) &&
			      offsetof(struct task_sched_entity, avg_wakeup) ==
				      offsetof(struct task_sched_entity, enqueue_runtime) + sizeof(u64) &&
			      offsetof(struct task_sched_entity, avg_running) ==
				      offsetof(struct task_sched_entity, avg_wakeup) + sizeof(u64) &&
			      offsetof(struct task_sched_entity, wait_start) ==
				      offsetof(struct task_sched_entity, avg_running) + sizeof(u64) &&
			      offsetof(struct task_sched_entity, nr_wakeups_idle) + sizeof(u64) ==
				      sizeof(struct task_sched_entity),
		      "the span cleared runs from nr_migrations to the entity's end");
	constexpr size_t info_from = offsetof(struct task_struct, sched_info);
	constexpr size_t info_to = info_from + sizeof(p->sched_info);
	constexpr size_t info_lines_to = info_to & ~(line - 1);
	constexpr bool whole = zero_from % line == 0 && zero_bytes % line == 0 && info_from % line == 0 &&
			       info_lines_to > info_from;
	if (whole && likely(((uintptr_t)p & (line - 1)) == 0)) {
		// (Line bounds stand in for a layout off the lines, whose branch
		// never runs.)
		cache_lines_zero<whole ? zero_from : 0, whole ? zero_from + zero_bytes : line>(p);
		if (info) {
			cache_lines_zero<whole ? info_from : 0, whole ? info_lines_to : line>(p);
			words_clear_short<info_to - info_lines_to>((char *)p + info_lines_to);
		}
	} else {
		__builtin_memset(&se->nr_migrations, 0, zero_bytes);
		// Ten words in line: memset's set-up alone costs three times that.
		if (info)
			words_clear_short<sizeof(p->sched_info)>(&p->sched_info);
	}
	se->avg_wakeup = sysctl_sched_wakeup_granularity;
	INIT_LIST_HEAD(&p->rt.rt_list);
	INIT_LIST_HEAD(&se->list_node);
	se->queued = 0;
}
void sched_entity_reset(struct task_struct *p) { entity_reset_inline(p); }

// Small queries.

bool task_is_current(const struct task_struct *p) { return runqueue.curr == p; }
int need_resched(void) { return test_tsk_thread_flag(get_current(), TIF_NEED_RESCHED); }
void set_need_resched(void) { set_tsk_need_resched(get_current()); }
int cpu_is_idle(void) { return runqueue.curr == runqueue.idle_task; }
unsigned long runqueue_nr_switches(void) { return (unsigned long)runqueue.nr_switches; }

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
int sched_oops_release(void) NO_THREAD_SAFETY_ANALYSIS
{
	if (runqueue.started && runqueue.curr != get_current())
		return -1;
	if (spin_is_locked(&runqueue.lock))
		spin_unlock(&runqueue.lock);
	return 0;
}

void runqueue_unlock_wait(void)
{
	while (spin_is_locked(&runqueue.lock))
		cpu_relax();
}

u64 runqueue_migrations_in(void) { return runqueue.migrations_in; }

extern char __sched_text_start[] __weak, __sched_text_end[] __weak;

bool addr_in_sched_text(unsigned long addr)
{
	if (in_lock_functions(addr))
		return true;
	return addr >= (unsigned long)__sched_text_start && addr < (unsigned long)__sched_text_end;
}

unsigned long lock_caller_address(unsigned long addr) { return in_lock_functions(addr) ? 0 : addr; }

char task_state_letter(long state)
{
	static const char letters[] = TASK_STATE_LETTERS;
	if (!state)
		return letters[0];
	int k = __builtin_ctzl((unsigned long)state);
	return k < 10 ? letters[k + 1] : '?';
}

// Failure report of a pass entered with a nonzero preemption count.
void sched_atomic_bug_report(struct task_struct *prev)
{
	printk(KERN_ERR "BUG: scheduling while atomic: %s/0x%08x/%d, CPU#%d\n", prev->comm,
	       (unsigned)preempt_count(), task_pid_nr(prev), 0);
	oops_list_modules();
	if (in_irq() && __irq_regs)
		show_regs(__irq_regs);
	else
		dump_stack();
}

// The run-queue lock handed over at the switch: taken by the task that
// switched out, let go by this one, its owner from the switch on. The
// release's owner check would compare the owner with the task that has
// just made itself the owner, and a release that passes clears the owner
// anyway: so only a failing release (magic, held, processor) records the
// new owner, before the full checks report as they did.
static __always_inline void rq_unlock_handover(struct run_queue *rq, struct task_struct *self)
	RELEASE(runqueue.lock) NO_THREAD_SAFETY_ANALYSIS
{
	raw_spinlock_t *l = &rq->lock.rlock;
	// The magic by its halves as immediates, as the checking locks compare
	// it: no constant formed in a register (or kept in a saved one through
	// the switch's calls).
	unsigned long bad = spinlock_magic_diff(l->magic) | l->lock_word | (u32)l->owner_cpu;
	if (unlikely(bad != 0)) {
		l->owner = self;
		spinlock_release_checked(l);
		return;
	}
	spinlock_debug_release_store(l);
}

// The switch tail, run by the task that was switched to; in line in the
// pass.
static __always_inline void switch_finish(struct task_struct *prev) RELEASE(runqueue.lock)
{
	// The hook first: across its call only prev stays live, not the
	// finish's loads.
	perf_task_switch_in(get_current());
	struct run_queue *rq = runqueue_here();
	struct mm_struct *mm = rq->prev_addr_space;
	s32 prev_state = __atomic_load_n(&prev->run_state, __ATOMIC_RELAXED);

	// The lock was taken by the task that switched out; this one owns it
	// now and lets go.
	rq_unlock_handover(rq, get_current());
	// The borrowed space cleared only when there is one (it is null after
	// every other switch): interrupts stay off, so no pass runs between
	// the release and the store.
	if (mm) {
		rq->prev_addr_space = nullptr;
		sched_mm_put_deferred(mm);
	}
	if (prev_state == TASK_DEAD && atomic_dec_return(&prev->ref_count) == 0)
		__put_task_struct(prev);
}

void sched_switch_finish(struct task_struct *prev) { switch_finish(prev); }

static void pass_put_prev(struct run_queue *rq, struct task_struct *prev)
{
	pass_put_prev_note(prev);
	prev->sched_class_ptr->put_prev(rq, prev);
}

// Out of line: in the pass's frame its class pointer took a saved
// register through the classes' calls.
static noinline struct task_struct *pass_pick_classes(struct run_queue *rq)
{
	for (const struct sched_policy_class *c = sched_class_highest; c; c = c->next_class)
		if (struct task_struct *p = c->pick_next(rq))
			return p;
	BUG(); // the idle class always has its task
}

static noinline struct task_struct *pass_pick_next(struct run_queue *rq)
{
	// Common case: every runnable task is fair.
	if (rq->nr_running == rq->fair_queue.nr_running) {
		if (struct task_struct *p = fair_pick_next(rq))
			return p;
	}
	return pass_pick_classes(rq);
}

// A previous task of another class (the idle task, a real-time task).
static noinline struct task_struct *pass_next_general(struct run_queue *rq, struct task_struct *prev, bool deactivate)
	REQUIRES(runqueue.lock)
{
	if (deactivate)
		task_deactivate(rq, prev, 1);
	pass_put_prev(rq, prev);
	return pass_pick_next(rq);
}

// True for kernel thread to kernel thread (neither has a space).
static bool pass_switch_addr_space(struct run_queue *rq, struct task_struct *prev, struct task_struct *next)
{
	struct mm_struct *oldmm = prev->active_addr_space;
	// Kernel thread to kernel thread: the borrowed space and its reference
	// pass from one to the other as they are. Both spaces tested as one
	// word (no space is at address 0): one branch instead of two.
	if (!((unsigned long)next->addr_space | (unsigned long)prev->addr_space)) {
		next->active_addr_space = oldmm;
		prev->active_addr_space = nullptr;
		return true;
	}
	if (!next->addr_space) {
		next->active_addr_space = oldmm;
		if (oldmm)
			sched_mm_get(oldmm);
	} else {
		sched_mm_activate(oldmm, next);
	}
	if (!prev->addr_space) {
		prev->active_addr_space = nullptr;
		rq->prev_addr_space = oldmm;
	}
	return false;
}

// The pass itself, in line in its entry points: sched_pass_core,
// schedule's first pass and sched_run_pass_uninterruptible. known: the
// state the running task has set with interrupts off since its last
// check (nothing can have woken it), or 0 to read it; with one known the
// sleep's tests fold.
static __always_inline void pass_body(u32 known = 0)
{
	struct run_queue *rq = runqueue_here();
	// The task going out is the running one, which rq->curr names too:
	// r2, without a load.
	struct task_struct *prev = get_current();

	// One compare for the run queue's start and the slice timer: before
	// the run queue is set up the boot task is the only task, and the
	// timer of a pass with the slice timer on is cancelled up front.
	const u32 pass_flags = rq->pass_flags;
	if (unlikely(pass_flags != RQ_PASS_STARTED)) {
		if (!(pass_flags & RQ_PASS_STARTED)) {
			clear_tsk_need_resched(get_current());
			return;
		}
		if (hrtimer_active(&rq->slice_timer))
			hrtimer_cancel(&rq->slice_timer);
	}
	// rcu_note_sched_quiescent's note, in line: every pass makes it.
	rcu_note_qs(&rcu_sched_cpu);
	// The count once for both tests: the pass changes no bit of it, and
	// the stores between would have it loaded again.
	const u32 pc = preempt_count();
	if ((pc & ~FORCED_PASS_BIT) && !prev->exit_phase)
		sched_atomic_bug_report(prev);

	rq->sched_count++;
	if (prev->big_lock_depth >= 0) {
		rq->bkl_count++;
		prev->sched_info.bkl_count++;
	}

	rq_lock_inline(rq);
	runqueue_clock_read(rq);
	// The pass's clock reading in a local: the stores through the tasks
	// below would have the compiler load it again at each use.
	const u64 now = rq->clock;
	// Interrupts are off: nothing sets the flag between the test and the
	// clear, and most passes find it clear already.
	if (running_need_resched(prev))
		clear_tsk_need_resched(prev);

	u32 *switch_count = &prev->nivcsw;
	bool deactivate = false;
	// A sleep asked for: a state with no running-mutex bit (bit 0) and some
	// other bit. Rotated right by one, that bit is the sign: one signed
	// test for both.
	static_assert(TASK_RUNNING_MUTEX == 1);
	const u32 state = known ? known : (u32)prev->run_state;
	if ((s32)rol32(state, 31) > 0 && !(pc & FORCED_PASS_BIT)) {
		if (sched_signal_abandons_sleep(prev, state))
			prev->run_state = TASK_RUNNING;
		else
			deactivate = true;
		switch_count = &prev->nvcsw;
	}

	// A fair task going out: its class's dequeue, put-back and pick in
	// this frame (a call of their own built a second frame of four saved
	// registers, more than the pass's frame grows by).
	struct task_struct *next;
	if (prev->sched_class_ptr == &fair_sched_class_table) {
		next = fair_pass_next_inline(rq, prev, deactivate, now, state);
		if (!next)
			next = pass_pick_classes(rq);
	} else {
		next = pass_next_general(rq, prev, deactivate);
	}
	if (next == prev) {
		rq_unlock_inline(rq);
		return;
	}

	if (prev != rq->idle_task) {
		rq->cpu_time_total += now - prev->sched_info.last_arrival;
		// A known state is a sleep's, which only a wake-up ends.
		if (!known && prev->run_state == TASK_RUNNING && !prev->sched_info.last_queued)
			prev->sched_info.last_queued = now;
	}
	if (next != rq->idle_task) {
		// A task that waited (nearly every one picked): its wait added;
		// none adds nothing, so no selects of a zero delay.
		if (u64 queued = next->sched_info.last_queued) {
			u64 delay = now - queued;
			next->sched_info.last_queued = 0;
			next->sched_info.run_delay += delay;
			rq->queue_delay_total += delay;
		}
		next->sched_info.last_arrival = now;
		next->sched_info.arrival_count++;
		rq->arrivals++;
	}

	perf_task_switch_out(prev, next);
	rq->curr = next;
	sched_count_inc(&rq->nr_switches);
	(*switch_count)++;

	// Between two kernel threads the architecture's switch leaves the user
	// state alone.
	if (pass_switch_addr_space(rq, prev, next))
		prev = arch_switch_kernel_task_inline(prev, next);
	else
		prev = arch_switch_task_inline(prev, next);
	switch_finish(prev);
}

void __sched sched_pass_core(void) { pass_body(); }

void __sched sched_run_pass_uninterruptible(void) { pass_body(TASK_UNINTERRUPTIBLE); }

void __sched sched_run_pass_dead(void) { pass_body(TASK_DEAD); }

// The same code under its public name: a wrapper would build a frame of
// its own for the call (no tail calls on this target).
void sched_run_pass(void) __attribute__((alias("sched_pass_core")));

// The first pass in line, in schedule's own frame, instead of a frame for
// the loop and a call for the pass; a pass asked for again (rare) calls
// the pass. Not in a loop itself, so no constants of the pass are held
// through the passes in saved registers.
void __sched schedule(void)
{
	local_irq_disable();
	pass_body();
	local_irq_enable();
	while (unlikely(test_tsk_thread_flag(get_current(), TIF_NEED_RESCHED))) {
		local_irq_disable();
		sched_pass_core();
		local_irq_enable();
	}
}
EXPORT_SYMBOL(schedule);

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

// Yielding: the caller's class puts it behind its peers and the pass
// runs. A real-time task that yields is reported once per boot: it lets
// only its own priority run.
static bool yield_report_armed = true;

long syscall_sched_yield(void)
{
	struct run_queue *rq = &runqueue;
	local_irq_disable();
	spin_lock(&runqueue.lock);
	rq->yld_count++;
	if (rq->curr->sched_class_ptr->yield_current)
		rq->curr->sched_class_ptr->yield_current(rq);
	spin_unlock(&runqueue.lock);
	local_irq_enable();
	schedule();
	return 0;
}

void yield_now(void)
{
	set_current_state(TASK_RUNNING);
	syscall_sched_yield();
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

// Any other pair of classes; kept apart so the wake-up's frame saves
// nothing for it.
noinline void wake_activate_general(struct run_queue *rq, struct task_struct *p, int wake_flags)
{
	task_activate(rq, p, 1, false);
	wake_note_waker(rq);
	rq->curr->sched_class_ptr->check_wakeup_preempt(rq, p, wake_flags);
}

int try_wake_up(struct task_struct *p, unsigned int state, int wake_flags, int mutex)
{
	return try_wake_up_inline(p, state, wake_flags, mutex);
}

// The common wake-up takes the body itself rather than a call level, in a
// frame of its own: a task in no state the call wakes (kthread_stop's of a
// thread that runs) is answered by the leaf's test alone, without a frame.
static noinline int wake_up_process_matched(struct task_struct *p) { return try_wake_up_matched(p, TASK_ALL, 0, 0); }
noinline int wake_up_process(struct task_struct *p)
{
	if (!wake_state_matches(p, TASK_ALL))
		return 0;
	tail_branch1(wake_up_process_matched, p);
}
EXPORT_SYMBOL(wake_up_process);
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
	if (p->sched_class_ptr == &fair_sched_class_table)
		fair_fork_setup_inline(p);
	else if (p->sched_class_ptr->fork_setup)
		p->sched_class_ptr->fork_setup(p);
	prio_list_node_init(&p->pushable_node, MAX_PRIO);
}

void sched_child_wake(struct task_struct *p, unsigned long clone_flags)
{
	struct run_queue *rq = runqueue_here();
	unsigned long flags;
	local_irq_save(flags);
	rq_lock_inline(rq);
	BUG_ON(p->run_state != TASK_WAKING);
	p->run_state = TASK_RUNNING;
	runqueue_clock_read(rq);
	// A fair child of a fair parent: the class's steps in this frame. The
	// parent runs, so it is current as rq->curr names it under the lock:
	// r2, without a load.
	struct task_struct *curr = get_current();
	if (p->sched_class_ptr == &fair_sched_class_table && curr->sched_class_ptr == &fair_sched_class_table) {
		fair_fork_activate_inline(rq, p);
	} else {
		task_activate(rq, p, 0, false);
		curr->sched_class_ptr->check_wakeup_preempt(rq, p, WAKE_FORK);
	}
	rq_unlock_inline(rq);
	local_irq_restore(flags);
}

// A new task starts here, holding the run-queue lock its parent's switch
// took.
void sched_child_start(struct task_struct *prev) RELEASE(runqueue.lock)
{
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

	if ((s32)(jiffies - rq->load_sample_due) >= 0) {
		rq->load_sample_due += LOAD_SAMPLE_TICKS;
		s32 active = (s32)rq->nr_running + rq->nr_uninterruptible;
		if (active != rq->load_sample_active) {
			atomic_add(active - rq->load_sample_active, &load_active_total);
			rq->load_sample_active = active;
		}
	}

	struct task_struct *curr = rq->curr;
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
	if (task_is_current(p))
		smp_call_function_single(0, fn, arg, 1);
}

} // extern "C"
