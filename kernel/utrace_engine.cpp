// The control side of the tracing engine: attaching engines to a task,
// choosing their events, asking the task to stop, step, resume or let an
// engine go, and examining a stopped task.
#include <orvane/utrace.h>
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
#include <orvane/export.h>
#include <orvane/atomic.h>
#include <orvane/rcupdate.h>
#include <orvane/timer.h>
#include <orvane/ptrace.h>
#include <asm/thread_info.h>
#include "utrace_internal.h"

extern "C" {

// Allocates before taking alloc_lock because a GFP_KERNEL allocation may sleep, then installs the
// record only if the task still has none. It returns whatever is installed, so the loser of a race
// gets the winner's record. Null means the allocation failed.
static struct utrace *utrace_task_alloc(struct task_struct *task)
{
	struct utrace *u = (struct utrace *)kmem_cache_zalloc(utrace_cachep, GFP_KERNEL);
	if (!u)
		return nullptr;
	spin_lock_init(&u->lock);
	INIT_LIST_HEAD(&u->attached);
	INIT_LIST_HEAD(&u->attaching);
	u->resume = UTRACE_RESUME;
	spin_lock(&task->alloc_lock);
	if (likely(!task->utrace)) {
		// Readers fetch task->utrace without alloc_lock, so the initialised lock and lists must be
		// visible before the pointer is.
		smp_mb();
		task->utrace = u;
		u = nullptr;
	}
	spin_unlock(&task->alloc_lock);
	if (u)
		kmem_cache_free(utrace_cachep, u); // another attacher won the race
	return task_utrace(task);
}

// A criterion counts only when its flag is given, so with neither flag set every engine still in
// use matches.
static bool engine_matches(struct utrace_engine *e, int flags, const struct utrace_report_ops *ops, void *data)
{
	if ((flags & UTRACE_ATTACH_MATCH_OPS) && e->ops != ops)
		return false;
	if ((flags & UTRACE_ATTACH_MATCH_DATA) && e->data != data)
		return false;
	// An engine with no ops, or with the detached table, never matches, even when its data pointer
	// is the one asked for.
	return e->ops && e->ops != &utrace_detached_report_ops;
}

// The caller holds u->lock. Both lists are searched because a new engine sits on attaching first
// and must already be found there.
static struct utrace_engine *utrace_engine_match_find(struct utrace *u, int flags,
						      const struct utrace_report_ops *ops, void *data)
{
	struct utrace_engine *e;
	list_for_each_entry(e, &u->attached, entry)
		if (engine_matches(e, flags, ops, data))
			return e;
	list_for_each_entry(e, &u->attaching, entry)
		if (engine_matches(e, flags, ops, data))
			return e;
	return nullptr;
}

// --- attaching ------------------------------------------------------------------------

struct utrace_engine *utrace_attach_task(struct task_struct *task, int flags, const struct utrace_report_ops *ops,
					 void *data)
{
	struct utrace *u = task_utrace(task);
	// Without the create flag this is a pure lookup. The reference is taken before the lock is
	// dropped, so the returned engine cannot be freed in between.
	if (!(flags & UTRACE_ATTACH_CREATE)) {
		if (!u)
			return (struct utrace_engine *)ERR_PTR(-ENOENT);
		spin_lock(&u->lock);
		struct utrace_engine *e = utrace_engine_match_find(u, flags, ops, data);
		if (e)
			utrace_engine_get(e);
		spin_unlock(&u->lock);
		return e ? e : (struct utrace_engine *)ERR_PTR(-ENOENT);
	}
	if (unlikely(!ops || ops == &utrace_detached_report_ops))
		return (struct utrace_engine *)ERR_PTR(-EINVAL);
	if (unlikely(task->process_flags & PF_KTHREAD))
		return (struct utrace_engine *)ERR_PTR(-EPERM);
	if (!u) {
		u = utrace_task_alloc(task);
		if (!u)
			return (struct utrace_engine *)ERR_PTR(-ENOMEM);
	}
	struct utrace_engine *engine = (struct utrace_engine *)kmem_cache_alloc(utrace_engine_cachep, GFP_KERNEL);
	if (!engine)
		return (struct utrace_engine *)ERR_PTR(-ENOMEM);
	kref_init(&engine->kref);
	kref_get(&engine->kref); // one for the caller, one for the attachment
	engine->flags = 0;
	engine->ops = ops;
	engine->data = data;
	// Detaching overwrites engine->ops, so the engine keeps its own copy of the release callback.
	engine->release = ops->release;
	INIT_LIST_HEAD(&engine->entry);

	// The duplicate check and the list insertion share one lock hold, so two exclusive attachers
	// cannot both find no match and both succeed.
	spin_lock(&u->lock);
	int err = 0;
	if ((flags & UTRACE_ATTACH_EXCLUSIVE) && utrace_engine_match_find(u, flags, ops, data)) {
		err = -EEXIST;
	} else {
		// A zero mask means nothing is registered on the task yet. The reap bit makes it nonzero,
		// and is taken back with -ESRCH if reaping has already happened.
		if (!task->utrace_flags) {
			task->utrace_flags = UTRACE_EVENT_REAP;
			if (u->reap) { // already dead and released
				task->utrace_flags = 0;
				err = -ESRCH;
			}
		}
	}
	if (!err) {
		// The engine goes on the attaching list, leaving attached untouched, and pending_attach
		// records that there is something to merge.
		list_add_tail(&engine->entry, &u->attaching);
		u->pending_attach = 1;
	}
	spin_unlock(&u->lock);
	if (err) {
		engine->release = nullptr; // the caller keeps its data
		// The engine never reached a list, so nobody else can hold a reference and it is freed
		// directly despite its count of two.
		kmem_cache_free(utrace_engine_cachep, engine);
		return (struct utrace_engine *)ERR_PTR(err);
	}
	return engine;
}
EXPORT_SYMBOL(utrace_attach_task);

struct utrace_engine *utrace_attach_pid(s32 pid, int flags, const struct utrace_report_ops *ops, void *data)
{
	// The RCU section keeps the task from being freed until a reference is held. That reference
	// then covers the attach, which may sleep.
	rcu_read_lock();
	struct task_struct *task = find_task_by_vpid(pid);
	if (task)
		get_task_struct(task);
	rcu_read_unlock();
	if (!task)
		return (struct utrace_engine *)ERR_PTR(-ESRCH);
	struct utrace_engine *e = utrace_attach_task(task, flags, ops, data);
	put_task_struct(task);
	return e;
}
EXPORT_SYMBOL(utrace_attach_pid);

// Takes the task's utrace lock with the engine still usable.
static struct utrace *utrace_lock_for_engine(struct task_struct *task, struct utrace_engine *engine, bool attached)
	// returns holding the lock of the record it returns
	NO_THREAD_SAFETY_ANALYSIS
{
	// These checks without the lock only save time. Another thread can detach the engine before
	// the lock is taken, so they are repeated under it.
	if (unlikely(!engine->ops))
		return (struct utrace *)ERR_PTR(-ESRCH);
	// For callers that need a live engine, detached is as final as gone. utrace_barrier passes
	// false and gets -ERESTARTSYS, meaning the detach is not finished yet.
	if (unlikely(engine->ops == &utrace_detached_report_ops))
		return (struct utrace *)ERR_PTR(attached ? -ESRCH : -ERESTARTSYS);
	struct utrace *u = task_utrace(task);
	spin_lock(&u->lock);
	if (unlikely(!engine->ops || engine->ops == &utrace_detached_report_ops)) {
		int err = (!engine->ops || attached) ? -ESRCH : -ERESTARTSYS;
		spin_unlock(&u->lock);
		return (struct utrace *)ERR_PTR(err);
	}
	return u;
}

// --- control -----------------------------------------------------------------------------

// The task is made to stop at its next report; true when it is already in
// the traced stop.
static bool utrace_try_stop(struct task_struct *task, struct utrace *u)
{
	if (task_is_stopped(task)) {
		// The state is tested again under siglock, because the task may have left the stop since
		// the first test.
		spin_lock_irq(&task->handlers->siglock);
		if (task_is_stopped(task))
			task->run_state = TASK_TRACED;
		spin_unlock_irq(&task->handlers->siglock);
	} else if (u->resume > UTRACE_REPORT) {
		// Smaller resume values take precedence, so a pending action at or below UTRACE_REPORT is
		// left alone.
		u->resume = UTRACE_REPORT;
		set_tsk_thread_flag(task, TIF_NOTIFY_RESUME);
	}
	// True for a task just converted from stopped to traced, false for one that has only been
	// flagged and will stop later.
	return task_is_traced(task);
}

int utrace_set_events(struct task_struct *task, struct utrace_engine *engine, unsigned long events)
	// utrace_lock_for_engine takes the lock of the record it returns
	NO_THREAD_SAFETY_ANALYSIS
{
	struct utrace *u = utrace_lock_for_engine(task, engine, true);
	if (IS_ERR(u))
		return (int)PTR_ERR(u);
	// ENGINE_STOP shares the flags word but belongs to utrace_control, so it is masked out here
	// and carried over unchanged below.
	u32 old = engine->flags & ~ENGINE_STOP;
	u32 mask = (u32)events & ~ENGINE_STOP;
	int ret = -EALREADY;
	// mask & ~old is what is being added, old & ~mask what is being dropped. On an exited task,
	// death events cannot be added, nor dropped once u->death is set, and reap cannot be dropped
	// once u->reap is set.
	if (unlikely(task_exited(task)) &&
	    ((mask & ~old & UTRACE_EVENT_DEATH_EVENTS) || (u->death && ((old & ~mask) & UTRACE_EVENT_DEATH_EVENTS)) ||
	     (u->reap && ((old & ~mask) & UTRACE_EVENT_REAP))))
		goto unlock;
	if ((mask & ~task->utrace_flags) & UTRACE_EVENT_DEATH_EVENTS) {
		read_lock(&tasklist_lock);
		bool exited = task_exited(task);
		read_unlock(&tasklist_lock);
		if (exited)
			goto unlock;
	}
	if ((mask & UTRACE_EVENT_SYSCALL) && !(task->utrace_flags & UTRACE_EVENT_SYSCALL))
		set_tsk_thread_flag(task, TIF_SYSCALL_TRACE);
	engine->flags = mask | (engine->flags & ENGINE_STOP);
	// Bits are only added to the task's mask, since other engines may still need those this engine
	// drops.
	task->utrace_flags |= mask;
	ret = 0;
	// The new mask is in force already, but a callback for a dropped event may still be running.
	// The caller can wait for it with utrace_barrier.
	if ((old & ~mask) && task != current && !task_is_stopped(task) && !task_is_traced(task) &&
	    !task_exited(task) && u->reporting == engine)
		ret = -EINPROGRESS;
unlock:
	spin_unlock(&u->lock);
	return ret;
}
EXPORT_SYMBOL(utrace_set_events);

// The task-wide ENGINE_STOP bit is left set, as another engine may still hold the task.
static void clear_engine_stop(struct task_struct *, struct utrace_engine *engine) { engine->flags &= ~ENGINE_STOP; }

int utrace_control(struct task_struct *task, struct utrace_engine *engine, enum utrace_resume_action action)
	// utrace_lock_for_engine takes the lock of the record it returns
	NO_THREAD_SAFETY_ANALYSIS
{
	// The unsigned cast makes a negative action fail this test as well.
	if (unlikely((unsigned)action > UTRACE_DETACH)) {
		printk("<4>invalid action argument to utrace_control()!\n");
		WARN_ON(1);
		return -EINVAL;
	}
	if ((action == UTRACE_REPORT || action == UTRACE_SINGLESTEP || action == UTRACE_BLOCKSTEP) &&
	    !(engine->flags & UTRACE_EVENT_QUIESCE)) {
		printk("<4>utrace_control() with no QUIESCE callback in place!\n");
		WARN_ON(1);
		return -EINVAL;
	}
	struct utrace *u = utrace_lock_for_engine(task, engine, true);
	if (IS_ERR(u))
		return (int)PTR_ERR(u);
	int ret = 0;
	// An exited task accepts only a detach, and only before death or reap processing: -EALREADY
	// after the former, -ESRCH after the latter.
	if (unlikely(task_exited(task))) {
		if (action != UTRACE_DETACH || u->reap) {
			spin_unlock(&u->lock);
			return -ESRCH;
		}
		if (u->death) {
			spin_unlock(&u->lock);
			return -EALREADY;
		}
	}
	// A task in the traced stop is not running its own hooks, so the caller must do the rescan for
	// it at the end.
	bool reset = task_is_traced(task);
	switch (action) {
	case UTRACE_STOP:
		if (!(engine->flags & ENGINE_STOP)) {
			engine->flags |= ENGINE_STOP;
			task->utrace_flags |= ENGINE_STOP;
		}
		if (!reset && !utrace_try_stop(task, u))
			ret = -EINPROGRESS;
		spin_unlock(&u->lock);
		return ret;
	case UTRACE_DETACH:
		if (engine->flags & ENGINE_STOP)
			task->utrace_flags &= ~ENGINE_STOP;
		// From here on lookups skip the engine and utrace_lock_for_engine refuses it, though it
		// stays listed until a rescan drops it.
		engine->ops = &utrace_detached_report_ops;
		engine->flags = UTRACE_EVENT_QUIESCE;
		// utrace_try_stop may turn a stopped task into a traced one, in which case the engine can
		// be dropped right away.
		if (reset || utrace_try_stop(task, u)) {
			reset = true;
		} else if (u->reporting == engine) {
			ret = -EINPROGRESS;
		}
		break;
	case UTRACE_RESUME:
		clear_engine_stop(task, engine);
		if (reset)
			ptrace_step_off(task);
		break;
	case UTRACE_BLOCKSTEP:
	case UTRACE_SINGLESTEP:
	case UTRACE_REPORT:
		clear_engine_stop(task, engine);
		// A request never replaces a pending action of higher precedence, which may have come from
		// another engine.
		if (action < (enum utrace_resume_action)u->resume) {
			u->resume = action;
			set_tsk_thread_flag(task, TIF_NOTIFY_RESUME);
		}
		break;
	case UTRACE_INTERRUPT:
		clear_engine_stop(task, engine);
		if (u->resume != UTRACE_INTERRUPT) {
			u->resume = UTRACE_INTERRUPT;
			// A traced task only gets the flag, since the rescan below decides whether it may
			// leave the stop.
			if (reset) {
				sigpending_set(task);
			} else {
				spin_lock_irq(&task->handlers->siglock);
				task_signal_wakeup(task, 0);
				spin_unlock_irq(&task->handlers->siglock);
			}
		}
		break;
	default:
		break;
	}
	// utrace_rescan_engines releases the lock itself, so exactly one branch unlocks.
	if (reset)
		utrace_rescan_engines(task, u);
	else
		spin_unlock(&u->lock);
	return ret;
}
EXPORT_SYMBOL(utrace_control);

int utrace_barrier(struct task_struct *task, struct utrace_engine *engine)
	// utrace_lock_for_engine takes the lock of the record it returns
	NO_THREAD_SAFETY_ANALYSIS
{
	// A task waiting for its own callback would never see it finish.
	if (task == current)
		return 0;
	for (;;) {
		struct utrace *u = utrace_lock_for_engine(task, engine, false);
		int ret;
		if (IS_ERR(u)) {
			ret = (int)PTR_ERR(u);
			// -ERESTARTSYS means detached but not yet dropped, so the loop goes on. Once ops is
			// null the result is -ESRCH, which ends the wait.
			if (ret != -ERESTARTSYS)
				return ret;
		} else {
			bool busy = u->reporting == engine;
			spin_unlock(&u->lock);
			if (!busy)
				return 0;
		}
		// A callback of the engine may still be running.
		schedule_timeout_uninterruptible(1);
		if (signal_pending(current))
			return -ERESTARTSYS;
	}
}
EXPORT_SYMBOL(utrace_barrier);

// A traced stop alone is not enough: without its own stop bit, the engine could see the task
// resumed by others.
static bool engine_holds_stopped(struct task_struct *task, struct utrace_engine *engine)
{
	return (engine->flags & ENGINE_STOP) && task_is_traced(task);
}

int utrace_prepare_examine(struct task_struct *task, struct utrace_engine *engine, struct utrace_exam_record *exam)
{
	if (task == current)
		return 0;
	if (!engine_holds_stopped(task, engine))
		return -EINVAL;
	if (task_exited(task))
		return -ESRCH;
	// The state saved here is what utrace_finish_examine compares against.
	exam->state = task->run_state;
	if (!exam->state)
		return -EAGAIN;
	exam->ncsw = 1; // one processor: the task cannot be running elsewhere
	return 0;
}
EXPORT_SYMBOL(utrace_prepare_examine);

int utrace_finish_examine(struct task_struct *task, struct utrace_engine *engine, struct utrace_exam_record *exam)
{
	if (task == current)
		return 0;
	if (!engine_holds_stopped(task, engine))
		return -EINVAL;
	// A mismatch means the task moved during the examination, so what was read in between cannot
	// be relied on and -EAGAIN is returned.
	if (task->run_state != exam->state || exam->ncsw != 1)
		return -EAGAIN;
	return 0;
}
EXPORT_SYMBOL(utrace_finish_examine);

} // extern "C"
