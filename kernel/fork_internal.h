// kernel/fork_internal.h: the steps the plain fork (kernel/fork.cpp) and the
// fast path's kernel-thread fork (kernel/fastpath/fork.cpp) take alike.
#pragma once
#include <orvane/sched.h>
#include <orvane/cred.h>
#include <orvane/capability.h>
#include <orvane/resource.h>

// The child starts with no tracing engine and no priority-inheritance
// state of its own.
static inline void fork_child_engines_reset(struct task_struct *p)
{
	p->utrace = nullptr;
	p->utrace_flags = 0;
	spin_lock_init(&p->pi_lock);
	p->pi_waiters = {};
	INIT_LIST_HEAD(&p->pi_waiters.prio_list);
	INIT_LIST_HEAD(&p->pi_waiters.node_list);
	p->pi_blocked_on = nullptr;
}

// Whether the parent's user is at its process limit (the child's copy of
// RLIMIT_NPROC) without a right to go over it. The parent's real set: the
// child's own is set by the credentials' step after this.
static inline bool fork_over_process_limit(const struct task_struct *p)
{
	const struct cred *rc = current->real_cred;
	if (!rc || !rc->user)
		return false;
	struct user_struct *user = rc->user;
	return (u32)atomic_read(&user->processes) >= p->group_signals->rlimits[RLIMIT_NPROC].rlim_cur &&
	       !capable(CAP_SYS_ADMIN) && !capable(CAP_SYS_RESOURCE) && user != &root_user_record;
}
