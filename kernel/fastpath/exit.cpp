// The release of an exited kernel thread, tuned: the two steps of the
// release that take a lock of their own run as frameless leaves with the
// lock's checking take and release in line, for the common case only.
// Each tests its preconditions first and otherwise branches, before it
// has changed anything, to the plain function of the owner (kernel/pid.cpp,
// kernel/signal_kill.cpp), which is the reference this path is tested
// against (tests/fastpath).
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>
#include <orvane/pid.h>
#include <orvane/wait.h>
#include <orvane/ptrace.h>
#include <orvane/bug.h>
#include <orvane/spinlock_debug.h>
#include <asm/tail_branch.h>
#include "../pid_internal.h"
#include "fastpath.h"

// The lock's checks failed at the release: reported, then let go.
// Opt-out: releases a lock taken by the caller's in-line fast take.
static noinline struct pid *pidmap_release_checked(raw_spinlock_t *lock, struct pid *ret) NO_THREAD_SAFETY_ANALYSIS
{
	spinlock_release_checked(lock);
	return ret;
}

static __always_inline bool pid_unlink_reaped_fast_ok(const struct pid *pid)
{
	return pid && pid != &boot_pid && pid->level == 0;
}

extern "C" bool pid_unlink_reaped_fast_applies(const struct task_struct *task)
{
	return pid_unlink_reaped_fast_ok(task->pid_links[PIDTYPE_PID].pid);
}

// pid_unlink_task_reaped for a pid of the initial namespace under a sound,
// free pidmap lock: the caller keeps interrupts off (the release's
// tasklist_lock hold), so the lock is taken without saving them, and the
// one number is unhashed and freed without the loop over the levels.
// Opt-out: pidmap_lock is taken by the checking fast take, released in line.
extern "C" noinline struct pid *pid_unlink_task_reaped_fast(struct task_struct *task) NO_THREAD_SAFETY_ANALYSIS
{
	struct pid_link *link = &task->pid_links[PIDTYPE_PID];
	struct pid *pid = link->pid;
	// The lock's address formed once, not again for each step of its
	// checks.
	raw_spinlock_t *lock = &pidmap_lock.rlock;
	value_fence(lock);
	if (unlikely(!pid_unlink_reaped_fast_ok(pid) || !spinlock_debug_acquire_fast(lock)))
		tail_branch1(pid_unlink_task_reaped, task);
	hlist_del_init(&link->node);
	link->pid = nullptr;
	// Still used in any list: the three heads tested in one.
	struct pid *unused = nullptr;
	if (!((uintptr_t)pid->tasks[PIDTYPE_PID].first | (uintptr_t)pid->tasks[PIDTYPE_PGID].first |
	      (uintptr_t)pid->tasks[PIDTYPE_SID].first)) {
		hlist_del_init(&pid->numbers[0].pid_chain);
		free_pidmap(&pid->numbers[0]);
		unused = pid;
	}
	if (unlikely(!spinlock_debug_release_fast(lock)))
		tail_branch2(pidmap_release_checked, lock, unused);
	return unused;
}

static __always_inline bool notify_death_fast_ok(const struct task_struct *tsk, int sig)
{
	const struct task_struct *parent = tsk->report_parent;
	return !(tsk->trace_flags & PT_TRACED_ANY) && sig == SIGCHLD &&
	       parent->handlers->action[SIGCHLD - 1].handler == SIG_IGN &&
	       !waitqueue_active(&parent->group_signals->child_exit_wait);
}

extern "C" bool parent_notify_death_fast_applies(const struct task_struct *tsk, int sig)
{
	return notify_death_fast_ok(tsk, sig);
}

// Opt-out: releases a lock taken by the caller's in-line fast take.
static noinline int siglock_release_checked_unheard(raw_spinlock_t *lock) NO_THREAD_SAFETY_ANALYSIS
{
	spinlock_release_checked(lock);
	return -1;
}

// parent_notify_death for the notice nobody hears: a parent that ignores
// SIGCHLD with nobody waiting (kthreadd's children). The caller holds
// tasklist_lock for writing, which keeps interrupts off and the parent's
// action and wait queue as they are.
// Opt-out: the siglock is taken by the checking fast take, released in line.
extern "C" noinline int parent_notify_death_fast(struct task_struct *tsk, int sig) NO_THREAD_SAFETY_ANALYSIS
{
	BUG_ON(sig == -1);
	BUG_ON(tsk->run_state & (__TASK_STOPPED | __TASK_TRACED));
	if (unlikely(!notify_death_fast_ok(tsk, sig)))
		tail_branch2(parent_notify_death, tsk, sig);
	BUG_ON(!thread_group_leader(tsk) || !thread_group_empty(tsk));
	raw_spinlock_t *lock = &tsk->report_parent->handlers->siglock.rlock;
	if (unlikely(!spinlock_debug_acquire_fast(lock)))
		tail_branch2(parent_notify_death, tsk, sig);
	tsk->death_signal = -1;
	if (unlikely(!spinlock_debug_release_fast(lock)))
		tail_branch1(siglock_release_checked_unheard, lock);
	return -1;
}
