// Shared between the engine's report side (the hooks the traced task runs)
// and its control side (what engines call on a task).
#pragma once
#include <orvane/utrace.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>
#include <asm/thread_info.h>

extern "C" {
struct kmem_cache;
extern struct kmem_cache *utrace_cachep;
extern struct kmem_cache *utrace_engine_cachep;

// A pending resume action stronger than the stored one is stored, and the
// task is made to look at it (signal-pending for interrupt, else
// notify-resume). The utrace lock is held.
void pending_action_raise(struct task_struct *task, struct utrace *u, enum utrace_resume_action action);
// The engine lists and the task's event mask brought up to date, detached
// engines dropped and a task no engine holds let out of the traced stop.
// Called with the utrace lock held; releases it. True when no engine is left.
bool utrace_rescan_engines(struct task_struct *task, struct utrace *u) RELEASE(u->lock);
}

static inline struct utrace *task_utrace(struct task_struct *t) { return (struct utrace *)t->utrace; }
static inline void sigpending_set(struct task_struct *t) { set_tsk_thread_flag(t, TIF_SIGPENDING); }

static inline bool task_exited(const struct task_struct *t) { return t->exit_phase != 0; }
static inline bool task_is_traced(const struct task_struct *t) { return (t->run_state & __TASK_TRACED) != 0; }
static inline bool task_is_stopped(const struct task_struct *t) { return (t->run_state & __TASK_STOPPED) != 0; }

static inline bool sigkill_pending(struct task_struct *t)
{
	return sig_in_words(t->private_pending.signal, SIGKILL) ||
	       sig_in_words(t->group_signals->group_pending.signal, SIGKILL);
}
