// Whether the caller may look into another task: the rule /proc, the live
// dump and attaching share.
#include <orvane/ptrace.h>
#include <orvane/sched.h>
#include <orvane/cred.h>
#include <orvane/capability.h>
#include <orvane/binfmts.h>
#include <orvane/mm_types.h>
#include <orvane/spinlock.h>
#include <orvane/rcupdate.h>
#include <orvane/errno.h>

extern "C" int ptrace_access_check(struct task_struct *task, unsigned int mode)
{
	struct task_struct *self = current;
	// A thread of the caller's own process is the caller itself.
	if (task == self || task->thread_group_leader == self->thread_group_leader)
		return 0;
	const struct cred *c = self->cred;
	rcu_read_lock();
	const struct cred *t = rcu_dereference(task->real_cred);
	bool same = c->uid == t->euid && c->uid == t->suid && c->uid == t->uid && c->gid == t->egid &&
		    c->gid == t->sgid && c->gid == t->gid;
	rcu_read_unlock();
	if (!same && !capable(CAP_SYS_PTRACE))
		return -EPERM;
	// A process whose memory may not be dumped (after a change of
	// credentials) keeps it from others too.
	struct mm_struct *mm = task->addr_space;
	if ((!mm || mm_dumpable_get(mm) != SUID_DUMP_USER) && !capable(CAP_SYS_PTRACE))
		return -EPERM;
	return capability_ptrace_access_check(task, mode);
}

extern "C" int ptrace_access_allowed(struct task_struct *task, unsigned int mode)
{
	spin_lock(&task->alloc_lock);
	int err = ptrace_access_check(task, mode);
	spin_unlock(&task->alloc_lock);
	return !err;
}
