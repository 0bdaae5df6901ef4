// The tracing engine. Engines attach to a task with a table of callbacks
// and an event mask; the traced task runs the callbacks itself at its
// report points and stops, steps or resumes as the strongest answer says.
// Other tasks only set flags and wake it.
#include <orvane/utrace.h>
#include <orvane/ptrace.h>
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/bug.h>
#include <orvane/kernel.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>
#include <orvane/pid.h>
#include <orvane/slab.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/export.h>
#include <orvane/init.h>
#include <orvane/atomic.h>
#include <orvane/cred.h>
#include <orvane/irqflags.h>
#include <orvane/timer.h>
#include <asm/ptrace.h>
#include <asm/thread_info.h>
#include "signal_internal.h"
#include "utrace_internal.h"

extern "C" {

// Both caches are made with SLAB_PANIC, so a failed creation halts the boot and later code need
// not test the pointers.
struct kmem_cache *utrace_cachep;
struct kmem_cache *utrace_engine_cachep;

int utrace_boot_init(void)
{
	utrace_cachep = kmem_cache_create("utrace", sizeof(struct utrace), 4, SLAB_PANIC, nullptr);
	utrace_engine_cachep = kmem_cache_create("utrace_engine", sizeof(struct utrace_engine), 4, SLAB_PANIC, nullptr);
	return 0;
}
core_initcall(utrace_boot_init);

// The table of an engine on its way out: its next quiesce report answers
// detach, and the reset at the end of the pass unlinks it.
static u32 utrace_detach_pending_report(u32, struct utrace_engine *, unsigned long) { return UTRACE_DETACH; }
// An engine that is detaching must not hear of the reap, so its slot in the table holds an empty
// function.
static void utrace_detach_pending_reap(struct utrace_engine *, struct task_struct *) {}
// The address of this table is itself the mark of a detaching engine: utrace_rescan_engines and
// utrace_callback_start compare ops against it.
const struct utrace_report_ops utrace_detached_report_ops = {
	.report_quiesce = utrace_detach_pending_report,
	.report_reap = utrace_detach_pending_reap,
};

// What one pass over the engines has gathered. Lower action values are stronger, so action keeps
// the smallest answer, and resume_action the smallest one that was not a stop, for use once the
// stop ends. A report that is still spurious at the end reached no engine that wanted it, which
// makes the closing step work out the task's flags again.
struct utrace_report {
	u32 result;
	enum utrace_resume_action action;
	enum utrace_resume_action resume_action;
	bool detaches;
	bool spurious;
};
#define INIT_REPORT(v) struct utrace_report v = {0, UTRACE_RESUME, UTRACE_RESUME, false, true}

// Frees only the task's own record; engines still linked to it are not put here. A task without a
// record is accepted.
void utrace_task_free(struct task_struct *task)
{
	struct utrace *u = task_utrace(task);
	task->utrace = nullptr;
	if (u)
		kmem_cache_free(utrace_cachep, u);
}

void __utrace_engine_release(struct kref *kref)
{
	struct utrace_engine *engine = container_of(kref, struct utrace_engine, kref);
	// A linked engine is owned by its list, so the last reference may go only after list_del_init
	// has left the entry pointing at itself.
	BUG_ON(!list_empty(&engine->entry));
	if (engine->release)
		engine->release(engine->data);
	kmem_cache_free(utrace_engine_cachep, engine);
}
EXPORT_SYMBOL(__utrace_engine_release);

// --- stopping and waking --------------------------------------------------------------

void pending_action_raise(struct task_struct *task, struct utrace *u, enum utrace_resume_action action)
{
	// A pending action is only ever made stronger. With UTRACE_SINGLESTEP pending,
	// UTRACE_INTERRUPT replaces it, while a later UTRACE_SINGLESTEP changes nothing. The callers
	// here hold the utrace lock, which keeps the test and the store together.
	if (action < (enum utrace_resume_action)u->resume) {
		u->resume = action;
		// An interrupt has to bring the task to utrace_hook_get_signal, hence the signal flag; the
		// weaker actions are picked up on the way back to user mode.
		if (action == UTRACE_INTERRUPT)
			sigpending_set(task);
		else
			set_tsk_thread_flag(task, TIF_NOTIFY_RESUME);
	}
}

// Unlinks detaching engines and rebuilds the task's event mask from those that remain. Called with
// the utrace lock held and returns with it released, so callers must not unlock again. True means
// that no flags are left.
bool utrace_rescan_engines(struct task_struct *task, struct utrace *u)
{
	LIST_HEAD(detached);
	if (u->pending_attach) {
		list_splice_tail_init(&u->attaching, &u->attached);
		u->pending_attach = 0;
	}
	u32 flags = 0;
	struct utrace_engine *e, *next;
	list_for_each_entry_safe(e, next, &u->attached, entry) {
		if (e->ops == &utrace_detached_report_ops) {
			// Whoever still holds a reference can tell from the null table that the engine is
			// gone.
			e->ops = nullptr;
			list_move(&e->entry, &detached);
		} else {
			// Each remaining engine adds UTRACE_EVENT_REAP, so the sum is nonzero while one is
			// attached, even if its own mask is empty.
			flags |= e->flags | UTRACE_EVENT_REAP;
		}
	}
	// Keeping only the reap bit also tells utrace_reap_engines that it need not wait for a death
	// report any more.
	if (task_exited(task)) {
		flags &= UTRACE_EVENT_REAP; // no death report may be running now
	} else if (!(flags & UTRACE_EVENT_SYSCALL)) {
		clear_tsk_thread_flag(task, TIF_SYSCALL_TRACE);
	}
	// With no engine left there is nobody to answer to, so pending requests are dropped.
	if (!flags) {
		u->resume = UTRACE_RESUME;
		u->signal_handler = 0;
	}
	// The last engine holding the task has let go. If a group stop is in force or under way, the
	// task moves over to that stop instead of running.
	if (task_is_traced(task) && !(flags & ENGINE_STOP)) {
		// The signal lock nests inside the utrace lock; taking them the other way round could
		// deadlock.
		spin_lock_irq(&task->handlers->siglock);
		struct signal_cache *sig = task->group_signals;
		if ((sig->group_flags & SIGNAL_STOP_STOPPED) || sig->group_stop_remaining)
			task->run_state = TASK_STOPPED;
		else
			task_wake_state(task, __TASK_TRACED);
		spin_unlock_irq(&task->handlers->siglock);
	}
	task->utrace_flags = flags;
	spin_unlock(&u->lock);
	// The references are dropped after the unlock because a last put runs the engine's release
	// function, which must not be entered with a spinlock held.
	list_for_each_entry_safe(e, next, &detached, entry) {
		list_del_init(&e->entry);
		utrace_engine_put(e);
	}
	return !flags;
}

static void utrace_stop_wake_sync(struct task_struct *task, struct utrace *u)
{
	if (sigkill_pending(task)) {
		// Killed out of the stop: let a tracer inside our lock finish.
		spin_lock(&u->lock);
		spin_unlock(&u->lock);
	}
}

// Puts the current task to sleep in TASK_TRACED if an engine still wants it stopped. The action
// given is left pending, so that it takes effect after the wake-up.
static void utrace_stop_task(struct task_struct *task, struct utrace *u, enum utrace_resume_action action)
{
relock:
	spin_lock(&u->lock);
	pending_action_raise(task, u, action);
	// The stop may have been withdrawn since the report. The rescan sums up the engines' flags
	// afresh and drops the lock, so if a stop request turns up after all, the whole check starts
	// over.
	if (unlikely(!(task->utrace_flags & ENGINE_STOP))) {
		utrace_rescan_engines(task, u);
		if (unlikely(task->utrace_flags & ENGINE_STOP))
			goto relock;
		return;
	}
	spin_lock_irq(&task->handlers->siglock);
	// Checked under the signal lock, together with setting the state: a kill that came just before
	// would otherwise find no sleeper to wake, and the task would stay stopped.
	if (unlikely(sigkill_pending(task))) {
		spin_unlock_irq(&task->handlers->siglock);
		spin_unlock(&u->lock);
		return;
	}
	set_current_state(TASK_TRACED);
	struct signal_cache *sig = task->group_signals;
	// This stop also counts as the thread's part in a group stop. With 2 threads remaining the
	// count goes to 1 and nothing else changes; going from 1 to 0 marks the whole group stopped.
	if (sig->group_stop_remaining && !--sig->group_stop_remaining)
		sig->group_flags = SIGNAL_STOP_STOPPED;
	spin_unlock_irq(&task->handlers->siglock);
	spin_unlock(&u->lock);

	// Both locks are released by now, as the task is about to sleep. A wake-up arriving before
	// schedule() sets the state back to running, so it is not lost.
	ptrace_stop_hook(task);
	schedule();

	utrace_stop_wake_sync(task, u);
	spin_lock_irq(&task->handlers->siglock);
	recalc_sigpending();
	spin_unlock_irq(&task->handlers->siglock);
}

// --- report passes --------------------------------------------------------------------

static enum utrace_resume_action utrace_report_begin(struct task_struct *task, struct utrace *u)
{
	// Opens a report pass: moves newly attached engines into the list to be walked and takes over
	// the pending action, which is returned. UTRACE_INTERRUPT is left pending, since
	// utrace_hook_get_signal is what uses it up.
	enum utrace_resume_action prev = (enum utrace_resume_action)u->resume;
	// This look without the lock only saves work in the common case; the action is read again once
	// the lock is held.
	if (u->pending_attach || (prev > UTRACE_INTERRUPT && prev < UTRACE_RESUME)) {
		spin_lock(&u->lock);
		if (u->pending_attach) {
			list_splice_tail_init(&u->attaching, &u->attached);
			u->pending_attach = 0;
		}
		prev = (enum utrace_resume_action)u->resume;
		if (prev > UTRACE_INTERRUPT)
			u->resume = UTRACE_RESUME;
		spin_unlock(&u->lock);
	}
	(void)task;
	return prev;
}

// Folds one engine's answer into the report. The answer packs two things: a resume action in the
// UTRACE_RESUME_MASK bits and a result particular to the event in the others.
static void utrace_callback_finish(struct task_struct *task, struct utrace *u, struct utrace_report *report,
				   struct utrace_engine *engine, u32 ret)
{
	enum utrace_resume_action action = utrace_resume_action(ret);
	// Each answer replaces the result before it, so the last engine called has the final say on
	// it, unlike the action, where the strongest wins.
	report->result = ret & ~UTRACE_RESUME_MASK;
	if (action == UTRACE_DETACH) {
		spin_lock(&u->lock);
		// The engine is only marked here, as its list is still being walked; utrace_rescan_engines
		// unlinks it at the end of the pass.
		engine->ops = &utrace_detached_report_ops;
		spin_unlock(&u->lock);
		report->detaches = true;
	} else {
		if (action < report->action)
			report->action = action;
		if (action != UTRACE_STOP) {
			if (action < report->resume_action)
				report->resume_action = action;
			// Any answer but a stop ends this engine's own hold. The task's copy of the bit stays
			// until the next rescan, because another engine may still want the stop.
			if (engine->flags & ENGINE_STOP) {
				spin_lock(&u->lock);
				engine->flags &= ~ENGINE_STOP;
				spin_unlock(&u->lock);
			}
		} else if (!(engine->flags & ENGINE_STOP)) {
			spin_lock(&u->lock);
			// Another task may have detached the engine during its callback; a stop set now would
			// have no one to lift it.
			if (engine->ops == &utrace_detached_report_ops || !engine->ops) {
				report->detaches = true;
			} else {
				engine->flags |= ENGINE_STOP;
				// The bit goes into the task's mask as well, since that is where utrace_stop_task
				// looks before it sleeps.
				task->utrace_flags |= ENGINE_STOP;
			}
			spin_unlock(&u->lock);
		}
	}
	u->reporting = nullptr;
}

// Runs the quiesce part of an engine's report; the event callback's table
// when the engine is to hear of the event, else null.
static const struct utrace_report_ops *utrace_callback_start(struct task_struct *task, struct utrace *u,
							     struct utrace_report *report,
							     struct utrace_engine *engine, u32 event)
{
	// The mark must be visible before the mask and table are read. Otherwise another processor
	// could change them and see no report running while this one goes on to use the old values.
	u->reporting = engine;
	smp_mb();
	u32 want = engine->flags;
	const struct utrace_report_ops *ops = engine->ops;
	// A detaching engine is asked once more through its quiesce function, whose detach answer sets
	// report->detaches and so brings about the rescan.
	if (!ops || ops == &utrace_detached_report_ops) {
		if (ops && ops->report_quiesce)
			utrace_callback_finish(task, u, report, engine,
					       ops->report_quiesce(report->action, engine, event));
		u->reporting = nullptr;
		return nullptr;
	}
	if (want & UTRACE_EVENT_QUIESCE) {
		utrace_callback_finish(task, u, report, engine, ops->report_quiesce(report->action, engine, event));
		// The quiesce callback may itself have ended in a detach, after which the event callback
		// must not run.
		if (engine->ops == &utrace_detached_report_ops)
			return nullptr;
		if (!event) {
			report->spurious = false;
			return nullptr;
		}
		// utrace_callback_finish cleared the mark after the quiesce callback, and a second
		// callback may follow.
		u->reporting = engine;
	}
	// An engine that has not lifted its stop keeps the task stopped, even if it does not want this
	// event.
	if (engine->flags & ENGINE_STOP)
		report->action = UTRACE_STOP;
	if (want & event) {
		report->spurious = false;
		return ops;
	}
	u->reporting = nullptr;
	return nullptr;
}

// Closes a pass and leaves the outcome pending. Callers that pass will_not_stop as false deal with
// a stop themselves; for the others a stop becomes UTRACE_REPORT, so the task reports again before
// user mode. With UTRACE_RESUME pending, such a stop therefore raises UTRACE_REPORT and sets
// TIF_NOTIFY_RESUME.
static void utrace_report_end(struct task_struct *task, struct utrace *u, struct utrace_report *report,
			      bool will_not_stop)
{
	enum utrace_resume_action resume = report->action;
	if (resume == UTRACE_STOP)
		resume = will_not_stop ? UTRACE_REPORT : UTRACE_RESUME;
	if (resume < (enum utrace_resume_action)u->resume) {
		spin_lock(&u->lock);
		pending_action_raise(task, u, resume);
		spin_unlock(&u->lock);
	}
	if (report->detaches || report->spurious) {
		spin_lock(&u->lock);
		// The rescan releases the lock. If it leaves no engine, the action is reset so that the
		// caller does not stop for nobody.
		if (utrace_rescan_engines(task, u))
			report->action = UTRACE_RESUME;
	}
}

// Calls each engine that wants event: the macro hides the callbacks'
// different argument lists.
#define REPORT_CALLBACKS(rev, task, u, report, event, callback, ...)                                   \
	do {                                                                                           \
		struct list_head *_p, *_nx;                                                            \
		for (_p = (rev) ? (u)->attached.prev : (u)->attached.next; _p != &(u)->attached; _p = _nx) { \
			_nx = (rev) ? _p->prev : _p->next;                                             \
			struct utrace_engine *_e = list_entry(_p, struct utrace_engine, entry);        \
			REPORT_ONE(task, u, report, _e, event, callback, __VA_ARGS__);                 \
		}                                                                                      \
	} while (0)
// Hands one engine the result and action gathered so far, then folds in its answer. An engine that
// wants the event but has no callback for it still needs the reporting mark cleared, as
// utrace_callback_start left it set.
#define REPORT_ONE(task, u, report, e, event, callback, ...)                                          \
	do {                                                                                           \
		const struct utrace_report_ops *_ops = utrace_callback_start(task, u, report, e, event); \
		if (_ops && _ops->callback)                                                            \
			utrace_callback_finish(task, u, report, e,                                     \
					       _ops->callback((report)->result | (report)->action, e,  \
							      __VA_ARGS__));                           \
		else if (_ops)                                                                 \
			(u)->reporting = nullptr;                                              \
	} while (0)

// With event 0 only the quiesce callbacks run, and utrace_callback_start returns null each time,
// so its value can be dropped.
static void utrace_quiesce_pass(struct task_struct *task, struct utrace *u, struct utrace_report *report)
{
	struct utrace_engine *e, *n;
	list_for_each_entry_safe(e, n, &u->attached, entry)
		(void)utrace_callback_start(task, u, report, e, 0);
}

// Acts on the outcome at once, where utrace_report_end leaves it pending. It may sleep, so it must
// be entered without spinlocks.
static void utrace_resume_report_finish(struct task_struct *task, struct utrace *u, struct utrace_report *report)
{
	if (report->detaches || report->spurious) {
		spin_lock(&u->lock);
		if (utrace_rescan_engines(task, u))
			report->action = UTRACE_RESUME;
	}
	switch (report->action) {
	case UTRACE_STOP:
		// If one engine answers UTRACE_STOP and another UTRACE_SINGLESTEP, the task stops here
		// with the step left pending, and utrace_hook_resume turns stepping on after the wake-up.
		utrace_stop_task(task, u, report->resume_action);
		break;
	case UTRACE_INTERRUPT:
		if (!signal_pending(task))
			sigpending_set(task);
		break;
	case UTRACE_SINGLESTEP:
		ptrace_single_step_on(task);
		break;
	case UTRACE_BLOCKSTEP:
		ptrace_branch_step_on(task);
		break;
	// UTRACE_REPORT ends here too: the report it asked for has just been made, so stepping is
	// switched off as for a plain resume.
	default:
		ptrace_step_off(task);
		break;
	}
}

// --- hooks ------------------------------------------------------------------------------

void utrace_hook_resume(struct task_struct *task, struct trap_frame *)
{
	struct utrace *u = task_utrace(task);
	if (!u)
		return;
	local_irq_enable();
	if (u->signal_handler) {
		spin_lock(&u->lock);
		u->signal_handler = 0;
		spin_unlock(&u->lock);
	}
	INIT_REPORT(report);
	enum utrace_resume_action action = utrace_report_begin(task, u);
	if (action == UTRACE_RESUME)
		return;
	if (action == UTRACE_REPORT) {
		// Without an engine that wants quiesce the report stays spurious, and the finish below
		// only refreshes the task's flags.
		if (task->utrace_flags & UTRACE_EVENT_QUIESCE)
			utrace_quiesce_pass(task, u, &report);
	} else {
		report.spurious = false; // a step or an interrupt was asked for
		report.action = action;
		report.resume_action = action;
	}
	utrace_resume_report_finish(task, u, &report);
}

// Returns true when the system call must not be carried out: an engine's final result was
// UTRACE_SYSCALL_ABORT, or the task was killed during the stop. The task must have its utrace
// record.
bool utrace_hook_syscall_entry(struct trap_frame *regs)
{
	struct task_struct *task = current;
	struct utrace *u = task_utrace(task);
	INIT_REPORT(report);
	u32 resumed = 0;
	utrace_report_begin(task, u);
	for (;;) {
		// Engines are called last to first on entry and first to last on exit, so the one attached
		// first is nearest to the call on both sides.
		REPORT_CALLBACKS(true, task, u, &report, UTRACE_EVENT_SYSCALL_ENTRY, report_syscall_entry, regs);
		utrace_report_end(task, u, &report, false);
		if (report.action != UTRACE_STOP)
			break;
		utrace_stop_task(task, u, report.resume_action);
		if (sigkill_pending(task))
			return true;
		// A step or plain resume means that the tracer is done. Anything stronger runs the pass
		// again with a fresh report, so an earlier abort has to be answered anew.
		if ((enum utrace_resume_action)u->resume >= UTRACE_SINGLESTEP)
			break;
		// Asked to report again (the engine may have changed registers).
		resumed = UTRACE_SYSCALL_RESUMED;
		report.action = UTRACE_RESUME;
		report.resume_action = UTRACE_RESUME;
		report.result = resumed;
		report.detaches = false;
		report.spurious = true;
		utrace_report_begin(task, u);
	}
	return (report.result & UTRACE_SYSCALL_MASK) == UTRACE_SYSCALL_ABORT;
}

// The task does not stop here; a stop asked for in this pass is turned into a later report.
void utrace_hook_syscall_exit(struct trap_frame *regs)
{
	struct task_struct *task = current;
	struct utrace *u = task_utrace(task);
	INIT_REPORT(report);
	utrace_report_begin(task, u);
	REPORT_CALLBACKS(false, task, u, &report, UTRACE_EVENT_SYSCALL_EXIT, report_syscall_exit, regs);
	utrace_report_end(task, u, &report, true);
}

void utrace_hook_exec(const struct binfmt *fmt, const struct binprm *bprm, struct trap_frame *regs)
{
	struct task_struct *task = current;
	struct utrace *u = task_utrace(task);
	if (!u || !(task->utrace_flags & UTRACE_EVENT_EXEC))
		return;
	INIT_REPORT(report);
	utrace_report_begin(task, u);
	REPORT_CALLBACKS(false, task, u, &report, UTRACE_EVENT_EXEC, report_exec, fmt, bprm, regs);
	utrace_report_end(task, u, &report, true);
}

void utrace_hook_job_control(int type, int notify)
	// the siglock is dropped around the reports and held again on return
	NO_THREAD_SAFETY_ANALYSIS
{
	struct task_struct *task = current;
	struct utrace *u = task_utrace(task);
	if (!u)
		return;
	// The reports take the utrace lock, which comes before the signal lock, and callbacks may take
	// their time. Whatever the signal lock protects may have changed by the time this returns.
	spin_unlock_irq(&task->handlers->siglock);
	INIT_REPORT(report);
	utrace_report_begin(task, u);
	REPORT_CALLBACKS(false, task, u, &report, UTRACE_EVENT_JCTL, report_jctl, type, notify);
	utrace_report_end(task, u, &report, true);
	spin_lock_irq(&task->handlers->siglock);
}

void utrace_hook_exit(long *exit_code)
{
	struct task_struct *task = current;
	struct utrace *u = task_utrace(task);
	if (!u || !(task->utrace_flags & UTRACE_EVENT_EXIT))
		return;
	// Every engine sees the original code, even after an earlier one has changed the value through
	// the pointer.
	long orig = *exit_code;
	INIT_REPORT(report);
	utrace_report_begin(task, u);
	REPORT_CALLBACKS(false, task, u, &report, UTRACE_EVENT_EXIT, report_exit, orig, exit_code);
	utrace_report_end(task, u, &report, true);
	// An exiting task does not get back to user mode, where a deferred stop would be taken, so it
	// stops right here.
	if (report.action == UTRACE_STOP)
		utrace_stop_task(task, u, report.resume_action);
}

void utrace_hook_clone(unsigned long clone_flags, struct task_struct *child)
{
	struct task_struct *task = current;
	struct utrace *u = task_utrace(task);
	if (!u || !(task->utrace_flags & UTRACE_EVENT_CLONE))
		return;
	INIT_REPORT(report);
	utrace_report_begin(task, u);
	// The child can be recognised through this field only while the clone callbacks run.
	u->cloning = child;
	REPORT_CALLBACKS(false, task, u, &report, UTRACE_EVENT_CLONE, report_clone, clone_flags, child);
	u->cloning = nullptr;
	// After a vfork the stop is neither taken now nor left as a pending report: it is remembered
	// in vfork_stop and taken by utrace_hook_vfork_done.
	utrace_report_end(task, u, &report, !(clone_flags & CLONE_VFORK));
	if (report.action == UTRACE_STOP && (clone_flags & CLONE_VFORK)) {
		spin_lock(&u->lock);
		u->vfork_stop = 1;
		spin_unlock(&u->lock);
	}
}

void utrace_hook_vfork_done(struct task_struct *task)
{
	struct utrace *u = task_utrace(task);
	if (!u || !u->vfork_stop)
		return;
	spin_lock(&u->lock);
	u->vfork_stop = 0;
	spin_unlock(&u->lock);
	// The engine may have let go in the meantime; utrace_stop_task checks ENGINE_STOP again and
	// then returns without sleeping.
	utrace_stop_task(task, u, UTRACE_RESUME);
}

void utrace_hook_signal_handler(struct task_struct *task, int stepping)
{
	struct utrace *u = task_utrace(task);
	if (!u)
		return;
	spin_lock(&u->lock);
	u->signal_handler = 1;
	// A pending interrupt already leads to the signal report. When stepping, the action is raised
	// to one, so that engines hear of the handler; otherwise the notify flag is needed only if no
	// weaker action has set it already.
	if (u->resume > UTRACE_INTERRUPT) {
		if (stepping) {
			u->resume = UTRACE_INTERRUPT;
			sigpending_set(task);
		} else if (u->resume == UTRACE_RESUME) {
			set_tsk_thread_flag(task, TIF_NOTIFY_RESUME);
		}
	}
	spin_unlock(&u->lock);
}

// --- signals ------------------------------------------------------------------------------

// Puts a signal back on the task's private queue; returns with the
// signal lock held.
static void utrace_signal_requeue(struct task_struct *task, const struct siginfo *info)
	// returns holding the siglock, which the caller releases
	NO_THREAD_SAFETY_ANALYSIS
{
	int sig = info->si_signo;
	// No signal to put back, but the caller still relies on getting the lock.
	if (!sig) {
		spin_lock_irq(&task->handlers->siglock);
		return;
	}
	// Allocated before the lock is taken. If this fails the signal still becomes pending through
	// its bit below, only without its details.
	struct sigqueue *q = (struct sigqueue *)kmem_cache_alloc(sigqueue_cachep, GFP_ATOMIC);
	if (q) {
		INIT_LIST_HEAD(&q->list);
		q->flags = 0;
		q->user = task_real_user(task);
		atomic_inc(&q->user->__count);
		atomic_inc(&q->user->sigpending);
		// Negative codes mark signals sent from user space, whose record is copied whole. The
		// others are rebuilt field by field on zeroed memory.
		if (info->si_code < 0) {
			q->info = *info;
		} else {
			memset(&q->info, 0, sizeof(q->info));
			q->info.si_signo = info->si_signo;
			q->info.si_errno = info->si_errno;
			q->info.si_code = info->si_code;
			q->info.fields = info->fields;
		}
	}
	spin_lock_irq(&task->handlers->siglock);
	task->private_pending.signal[sigmask_word(sig)] |= sigmask_bit(sig);
	if (q)
		list_add_tail(&q->list, &task->private_pending.list);
	sigpending_set(task);
}

static const u32 SIG_COREDUMP_SET = (1u << 2) | (1u << 3) | (1u << 4) | (1u << 5) | (1u << 6) | (1u << 7) |
				    (1u << 10) | (1u << 13) | (1u << 23) | (1u << 24) | (1u << 30);
// Bit n stands for signal n + 1: bit 16 is SIGCHLD (17) and bit 17 is SIGCONT (18).
static const u32 SIG_IGNORE_SET = (1u << 16) | (1u << 17) | (1u << 22) | (1u << 27);

// The range check keeps the shift between 0 and 31. Signals above 32 are in neither set.
static inline bool classic_in(int sig, u32 set) { return sig >= 1 && sig <= 32 && (set & (1u << (sig - 1))); }

// Returns a signal number with the signal lock held, 0 with the lock never dropped when the
// engines have no part in it, or -1 with the lock released when there is nothing to deliver.
int utrace_hook_get_signal(struct task_struct *task, struct trap_frame *regs, struct siginfo *info,
			   struct k_sigaction *return_ka)
	// called with the siglock held; drops it around the reports and returns with it as the signal goes
	NO_THREAD_SAFETY_ANALYSIS
{
	struct utrace *u = task_utrace(task);
	struct sighand_cache *sh = task->handlers;
	INIT_REPORT(report);
	u32 event;
	if (!u)
		return 0;
	if (u->resume < UTRACE_RESUME || u->pending_attach || u->signal_handler) {
		spin_unlock_irq(&sh->siglock);
		spin_lock(&u->lock);
		if (u->pending_attach) {
			list_splice_tail_init(&u->attaching, &u->attached);
			u->pending_attach = 0;
		}
		enum utrace_resume_action resume = (enum utrace_resume_action)u->resume;
		report.result = u->signal_handler ? UTRACE_SIGNAL_HANDLER : UTRACE_SIGNAL_REPORT;
		u->signal_handler = 0;
		u->resume = UTRACE_RESUME;
		spin_unlock(&u->lock);
		// The interrupt had set the signal flag without a signal behind it, so the flag is worked
		// out again from what is really pending.
		if (resume == UTRACE_INTERRUPT) {
			spin_lock_irq(&sh->siglock);
			recalc_sigpending();
			spin_unlock_irq(&sh->siglock);
		}
		if (resume > UTRACE_REPORT) {
			report.action = resume;
			report.resume_action = resume;
			report.spurious = false;
			utrace_resume_report_finish(task, u, &report);
			return -1;
		}
		if (!(task->utrace_flags & UTRACE_EVENT_QUIESCE))
			return -1;
		// No signal was dequeued: this pass is only a report, and engines that want quiesce are
		// the ones to hear it.
		event = 0;
		return_ka->handler = 0;
	} else {
		if (!(task->utrace_flags & UTRACE_EVENT_SIGNAL_ALL) || task->group_signals->group_stop_remaining)
			return 0;
		int signr = dequeue_signal(task, &task->blocked_set, info);
		if (!signr)
			return 0;
		BUG_ON(signr != info->si_signo);
		*return_ka = sh->action[signr - 1];
		// SIGKILL is passed on at once; engines get no chance to alter or hold it.
		if (signr == SIGKILL)
			return signr;
		// The first guess at the outcome, which engines may override. SIGTSTP with the default
		// handler, for example, gives the stop event and UTRACE_SIGNAL_TSTP, which the switch
		// below turns back into SIGTSTP if nobody objects.
		if (return_ka->handler == SIG_IGN) {
			event = UTRACE_EVENT_SIGNAL_IGN;
			report.result = UTRACE_SIGNAL_IGN;
		} else if (return_ka->handler != SIG_DFL) {
			event = UTRACE_EVENT_SIGNAL;
			report.result = UTRACE_SIGNAL_DELIVER;
		} else if (classic_in(signr, SIG_COREDUMP_SET)) {
			event = UTRACE_EVENT_SIGNAL_CORE;
			report.result = UTRACE_SIGNAL_CORE;
		} else if (classic_in(signr, SIG_IGNORE_SET)) {
			event = UTRACE_EVENT_SIGNAL_IGN;
			report.result = UTRACE_SIGNAL_IGN;
		} else if (signr == SIGSTOP) {
			event = UTRACE_EVENT_SIGNAL_STOP;
			report.result = UTRACE_SIGNAL_STOP;
		} else if (signr == SIGTSTP || signr == SIGTTIN || signr == SIGTTOU) {
			event = UTRACE_EVENT_SIGNAL_STOP;
			report.result = UTRACE_SIGNAL_TSTP;
		} else {
			event = UTRACE_EVENT_SIGNAL_TERM;
			report.result = UTRACE_SIGNAL_TERM;
		}
		if (!(task->utrace_flags & (event | UTRACE_EVENT_QUIESCE)))
			return signr;
		spin_unlock_irq(&sh->siglock);
	}

	// The engines' pass over the signal.
	struct utrace_engine *e, *n;
	list_for_each_entry_safe(e, n, &u->attached, entry) {
		u->reporting = e;
		smp_mb();
		u32 want = e->flags;
		const struct utrace_report_ops *ops = e->ops;
		if (!ops || !(want & (event | UTRACE_EVENT_QUIESCE))) {
			u->reporting = nullptr;
			continue;
		}
		u32 ret;
		// An engine without a signal callback can only choose the resume action; the result so far
		// is carried over unchanged.
		if (ops->report_signal)
			ret = ops->report_signal(report.result | report.action, e, regs, info, nullptr, return_ka);
		else
			ret = report.result | ops->report_quiesce(report.action, e, event);
		enum utrace_resume_action a = utrace_resume_action(ret);
		// The signal report is already under way, so asking for another one counts as a plain
		// resume.
		if (a == UTRACE_INTERRUPT || a == UTRACE_REPORT)
			ret = (ret & ~UTRACE_RESUME_MASK) | UTRACE_RESUME;
		report.spurious = false;
		utrace_callback_finish(task, u, &report, e, ret);
	}

	int signr;
	switch (report.result & UTRACE_SIGNAL_MASK) {
	case UTRACE_SIGNAL_TERM:
		signr = SIGTERM;
		break;
	case UTRACE_SIGNAL_CORE:
		signr = SIGQUIT;
		break;
	case UTRACE_SIGNAL_STOP:
		signr = SIGSTOP;
		break;
	case UTRACE_SIGNAL_TSTP:
		signr = SIGTSTP;
		break;
	case UTRACE_SIGNAL_DELIVER: {
		signr = info->si_signo;
		// An engine may have changed the action in return_ka, so the handler is looked at again.
		// The break leads to the shared ending below, with the signal's own number.
		if (return_ka->handler == SIG_DFL) {
			// The default action of the signal itself.
			if (classic_in(signr, SIG_IGNORE_SET))
				goto ignore;
			break;
		}
		if (return_ka->handler == SIG_IGN)
			goto ignore;
		if (report.action != UTRACE_RESUME)
			report.action = UTRACE_INTERRUPT; // report again once the frame is built
		utrace_report_end(task, u, &report, true);
		if (report.result & UTRACE_SIGNAL_HOLD)
			utrace_signal_requeue(task, info);
		else
			spin_lock_irq(&sh->siglock);
		// return_ka already holds a copy, so this delivery still uses the handler and only later
		// signals get the default.
		if (return_ka->flags & SA_RESETHAND)
			sighand_actions_private(sh)[signr - 1].handler = SIG_DFL;
		return signr;
	}
	default:
	ignore:
		// The signal is dropped. This call can stop the task, which is why the signal lock is not
		// held here.
		utrace_resume_report_finish(task, u, &report);
		if (sigkill_pending(task)) {
			spin_lock_irq(&sh->siglock);
			struct sigset_words only_kill;
			// A set bit blocks, so clearing only SIGKILL's bit lets dequeue_signal return nothing
			// else.
			only_kill.sig[0] = ~sigmask_bit(SIGKILL);
			only_kill.sig[1] = ~0u;
			signr = dequeue_signal(task, &only_kill, info);
			BUG_ON(signr != SIGKILL);
			*return_ka = sh->action[SIGKILL - 1];
			return signr;
		}
		if (report.result & UTRACE_SIGNAL_HOLD) {
			// The requeue returns with the lock held, but a return of -1 must leave it free.
			utrace_signal_requeue(task, info);
			spin_unlock_irq(&sh->siglock);
		}
		return -1;
	}

	// A representative signal takes its default action.
	utrace_report_end(task, u, &report, true);
	return_ka->handler = SIG_DFL;
	if (unlikely(info->si_signo & 0x80)) {
		printk("<4>utrace engine left bogus si_signo value!\n");
		WARN_ON(1);
		signr = SIGTRAP;
		info->si_signo = SIGTRAP;
	}
	if (report.result & UTRACE_SIGNAL_HOLD)
		utrace_signal_requeue(task, info);
	else
		spin_lock_irq(&sh->siglock);
	// The stop may be an engine's choice rather than a stop signal taken from the queue, so the
	// group is marked here.
	if (sig_kernel_stop(signr))
		task->group_signals->group_flags |= SIGNAL_STOP_DEQUEUED;
	return signr;
}

// --- death and reaping ----------------------------------------------------------------------

void utrace_reap_engines(struct task_struct *task, struct utrace *u, int reap)
{
	if (!u)
		return;
	// Called with reap set when the task is reaped and with 0 after its death report; whichever
	// comes last takes the engines down. A reap that comes first just sets u->reap, and the later
	// call finds it. If the death report is first, the rescan leaves the engines in place for the
	// reap.
	spin_lock(&u->lock);
	if (reap) {
		u->reap = 1;
		if (task->utrace_flags & UTRACE_EVENT_DEATH_EVENTS) {
			spin_unlock(&u->lock); // the death report finishes the job
			return;
		}
	} else {
		u->death = 0;
		if (!u->reap) {
			utrace_rescan_engines(task, u);
			return;
		}
	}
	task->utrace_flags = 0;
	LIST_HEAD(engines);
	// Moving the engines, including those still waiting to be attached, to a private list lets the
	// callbacks run without the lock.
	list_splice_init(&u->attached, &engines);
	list_splice_tail_init(&u->attaching, &engines);
	spin_unlock(&u->lock);
	struct utrace_engine *e, *n;
	list_for_each_entry_safe(e, n, &engines, entry) {
		if ((e->flags & UTRACE_EVENT_REAP) && e->ops && e->ops->report_reap)
			e->ops->report_reap(e, task);
		e->ops = nullptr;
		e->flags = 0;
		list_del_init(&e->entry);
		utrace_engine_put(e);
	}
}

// Runs once for an exited task, as the checks insist. A death callback's answer cannot hold the
// task: nothing is gathered from it.
void utrace_hook_death(struct task_struct *task, struct utrace *u, bool group_dead, int signal)
{
	if (!u)
		return;
	BUG_ON(!task_exited(task));
	spin_lock(&u->lock);
	BUG_ON(u->death);
	u->death = 1;
	// A dead task does not return to user mode, so a pending step or report has no meaning any
	// more.
	u->resume = UTRACE_RESUME;
	if (u->pending_attach) {
		list_splice_tail_init(&u->attaching, &u->attached);
		u->pending_attach = 0;
	}
	spin_unlock(&u->lock);
	struct utrace_engine *e, *n;
	list_for_each_entry_safe(e, n, &u->attached, entry) {
		const struct utrace_report_ops *ops = e->ops;
		if (ops && (e->flags & UTRACE_EVENT_DEATH) && ops->report_death) {
			u->reporting = e;
			ops->report_death(e, group_dead, signal);
			u->reporting = nullptr;
		}
	}
	utrace_reap_engines(task, u, 0);
}

} // extern "C"
