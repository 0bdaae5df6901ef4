// include/orvane/sched_signal.h: the records the threads of a process
// share: the group's signal record and the signal-action table.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/list.h>
#include <orvane/spinlock.h>
#include <orvane/wait.h>
#include <orvane/hrtimer.h>
#include <orvane/rcupdate.h>
#include <orvane/sched.h>
#include <orvane/signal.h>
#include <orvane/resource.h>

// group_flags
#define SIGNAL_STOP_STOPPED 0x1u   // a group stop completed
#define SIGNAL_STOP_DEQUEUED 0x2u  // a stop signal was dequeued
#define SIGNAL_STOP_CONTINUED 0x4u // SIGCONT arrived after a stop
#define SIGNAL_GROUP_EXIT 0x8u
#define SIGNAL_CLD_STOPPED 0x10u   // the parent must hear of a stop
#define SIGNAL_CLD_CONTINUED 0x20u // the parent must hear of a continue
#define SIGNAL_CLD_MASK (SIGNAL_CLD_STOPPED | SIGNAL_CLD_CONTINUED)
#define SIGNAL_UNKILLABLE 0x40u

extern "C" {
struct pid;
struct tty;

struct task_cputime {
	u64 utime;
	u64 stime;
	u64 sum_exec_runtime;
};

struct thread_group_cputimer {
	struct task_cputime cputime;
	int running;
	spinlock_t lock;
};

// expires and incr in ticks, expires absolute in process CPU time (0 =
// disarmed); error and incr_error in nanoseconds.
struct cpu_itimer {
	u64 expires;
	u64 incr;
	u32 error;
	u32 incr_error;
};

struct signal_cache {
	atomic_t ref_count;
	atomic_t live_threads;
	struct waitqueue_head child_exit_wait;
	struct task_struct *next_target;
	struct sigpending group_pending;
	u32 group_exit_status;
	u32 exit_notify_count;
	struct task_struct *group_exit_waiter;
	u32 group_stop_remaining;
	u32 group_flags;
	struct list_head posix_timers;
	struct hrtimer real_timer;
	ktime_t it_real_incr;
	struct pid *leader_pid;
	struct cpu_itimer it[2];
	struct thread_group_cputimer cputimer;
	struct task_cputime cputime_expires;
	struct list_head cpu_timers[3];
	struct pid *tty_old_pgrp;
	u32 session_leader;
	struct tty *controlling_tty;
	u64 utime, stime, cutime, cstime, gtime, cgtime;
	u32 nvcsw, nivcsw, cnvcsw, cnivcsw;
	u32 min_flt, maj_flt, cmin_flt, cmaj_flt;
	u32 inblock, oublock, cinblock, coublock;
	u32 maxrss, cmaxrss;
	u64 sum_sched_runtime;
	u64 prev_utime, prev_stime; // the group's scaled times reported last
	struct rlimit rlimits[RLIM_NLIMITS];
	s32 oom_adj;
};

// A copy of an action table that processes forked from one another read
// until one of them changes its own; it never changes itself.
struct sigaction_frozen {
	atomic_t ref_count;
	u32 reset_form; // SIGACTION_RESET_*: what the reset for exec would do
	struct rcu_callback rcu;
	struct k_sigaction action[_NSIG];
};
#define SIGACTION_RESET_UNKNOWN 0u
#define SIGACTION_RESET_NOOP 1u    // every action ignored or default, no flags or mask
#define SIGACTION_RESET_CHANGES 2u

// The threads of a CLONE_SIGHAND group share the record, so they see each
// other's changes; a fork without it shares only a frozen table, which the
// first change on either side trades for a private copy.
struct sighand_cache {
	atomic_t ref_count;
	// Read through this: own_action, or the frozen table lent by a fork.
	const struct k_sigaction *action;
	// The table lent, or a frozen copy of own_action kept for the next fork.
	struct sigaction_frozen *frozen;
	spinlock_t siglock;
	struct waitqueue_head signalfd_wqh;
	struct k_sigaction own_action[_NSIG];
};

extern struct kmem_cache *signal_cachep;
extern struct kmem_cache *sighand_cachep;
extern struct signal_cache init_signals;
extern struct sighand_cache init_sighand;

void sighand_put(struct sighand_cache *sighand);
void sigaction_frozen_put(struct sigaction_frozen *f);
// Frees a record whose last reference the caller, with interrupts off,
// is giving up, and drops its frozen table (the release's, in the exit).
void sighand_free_irqs_off(struct sighand_cache *sh);
// Gives a record nobody sees yet (action and frozen unset) the actions of
// `from`, sharing a frozen table where it can; may sleep.
void sighand_share_actions(struct sighand_cache *to, struct sighand_cache *from);
// Drops the frozen table: the record reads and writes own_action again.
void sighand_unfreeze(struct sighand_cache *sh);
// The record's actions for a change: siglock held, or the record is the
// caller's alone. Every change to an action goes through this.
static inline struct k_sigaction *sighand_actions_private(struct sighand_cache *sh)
{
	if (__builtin_expect(sh->frozen != nullptr, 0))
		sighand_unfreeze(sh);
	return sh->own_action;
}
void signal_cache_free(struct signal_cache *sig);
// Recomputes the caller's signal-pending work flag.
void recalc_sigpending(void);
// Expiry of the real-time interval timer: SIGALRM to the group.
enum hrtimer_restart itimer_real_expire(struct hrtimer *timer);
}

// A release's drop of the action table with interrupts off: a reference
// that is not the last is a plain decrement; the last frees the table.
static inline void sighand_put_irqs_off(struct sighand_cache *sh)
{
	if (atomic_read(&sh->ref_count) != 1)
		atomic_sub_return_irqs_off(1, &sh->ref_count);
	else
		sighand_free_irqs_off(sh);
}
// The release's flush of the task's own queue in line: an empty queue
// with no spare entry costs a test and the set's clear, no call.
static inline void pending_flush_on_release_inline(struct task_struct *t)
{
	if (list_empty(&t->private_pending.list) && !READ_ONCE(t->cached_sigqueue))
		t->private_pending.signal[0] = t->private_pending.signal[1] = 0;
	else
		pending_flush_on_release(t);
}
