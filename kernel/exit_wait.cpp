// Waiting for children: wait4, waitpid and waitid. The waiter scans the
// children (and traced tasks) of every thread of its group for one to
// report (a zombie to reap, a stop, a continue) and otherwise sleeps on
// its group's child_exit_wait until a child's state changes.
#include "exit_core.h"
#include <orvane/bug.h>
#include <orvane/signal.h>
#include <orvane/cred.h>
#include <orvane/fork.h>
#include <orvane/resource.h>
#include <orvane/kernel_stat.h>
#include <orvane/uaccess.h>
#include <orvane/wait.h>
#include <orvane/errno.h>

namespace {

// Id types of a wait: a pid, a process group or any child.
constexpr int WAIT_ID_PID = PIDTYPE_PID;
constexpr int WAIT_ID_PGID = PIDTYPE_PGID;
constexpr int WAIT_ID_ANY = PIDTYPE_MAX;

struct wait_options {
	int id_type;
	int options;
	struct pid *pid;
	struct siginfo __user *info;
	int __user *stat;
	int *kernel_stat; // a kernel caller's status word, in place of stat
	struct rusage __user *ru;
	long notask_error;
	struct wait_queue_entry entry;
};

// Hands the status word to the waiter: 0 or -EFAULT.
int wait_status_store(const struct wait_options *wo, int status)
{
	if (wo->kernel_stat) {
		*wo->kernel_stat = status;
		return 0;
	}
	if (wo->stat && put_user(status, wo->stat))
		return -EFAULT;
	return 0;
}

bool wait_pid_matches(const struct wait_options *wo, struct task_struct *p)
{
	if (wo->id_type == WAIT_ID_ANY)
		return true;
	struct task_struct *t = wo->id_type == WAIT_ID_PID ? p : p->thread_group_leader;
	return t->pid_links[wo->id_type].pid == wo->pid;
}

// Wakes the waiter only for a child it may be waiting for.
int child_wait_wake(struct wait_queue_entry *e, unsigned int mode, int sync, void *key)
{
	struct wait_options *wo = container_of(e, struct wait_options, entry);
	auto *p = (struct task_struct *)key;
	if (p && !wait_pid_matches(wo, p))
		return 0;
	if (p && (wo->options & __WNOTHREAD) && e->task != p->birth_parent)
		return 0;
	return default_wake_function(e, mode, sync, key);
}

s32 pid_in_waiter_ns(struct task_struct *p)
{
	return __task_pid_nr_ns(p, PIDTYPE_PID, task_active_pid_ns(current));
}

u32 task_real_uid(const struct task_struct *p) { return p->real_cred ? p->real_cred->uid : 0; }

// The six words of the user's signal-information record; -EFAULT on a fault.
long siginfo_report(struct siginfo __user *info, int code, s32 pid, u32 uid, int status)
{
	if (!info)
		return 0;
	int err = put_user((s32)SIGCHLD, &info->si_signo);
	err |= put_user((s32)0, &info->si_errno);
	err |= put_user((s32)(code & 0xffff), &info->si_code);
	err |= put_user(pid, &info->fields.child.pid);
	err |= put_user(uid, &info->fields.child.uid);
	err |= put_user((s32)status, &info->fields.child.status);
	return err ? -EFAULT : 0;
}

void exit_status_decode(u32 status, int *why, int *value)
{
	if (WIFEXITED(status)) {
		*why = KSI_CLD_EXITED;
		*value = (int)(status >> 8);
	} else {
		*why = WCOREDUMP(status) ? KSI_CLD_DUMPED : KSI_CLD_KILLED;
		*value = (int)WTERMSIG(status);
	}
}

// A report that leaves the child as it is. Called with a reference on p
// and tasklist_lock dropped.
long wait_nowait_report(struct wait_options *wo, struct task_struct *p, int why, int status)
{
	s32 pid = pid_in_waiter_ns(p);
	u32 uid = task_real_uid(p);
	long err = wo->ru ? task_rusage_copy_out(p, RUSAGE_BOTH, wo->ru) : 0;
	put_task_struct(p);
	if (!err)
		err = siginfo_report(wo->info, why, pid, uid, status);
	return err ? err : pid;
}

// The parent's signal record takes the dead child's times and counts.
void child_totals_collect(struct task_struct *p)
{
	struct signal_cache *psig = p->birth_parent->group_signals;
	struct signal_cache *sig = p->group_signals;
	u64 ut, st;
	signal_times_scaled(p, &ut, &st);
	spin_lock_irq(&p->birth_parent->handlers->siglock);
	psig->cutime += ut + sig->cutime;
	psig->cstime += st + sig->cstime;
	psig->cgtime += task_guest_time(p) + sig->gtime + sig->cgtime;
	psig->cmin_flt += p->acct.min_flt + sig->min_flt + sig->cmin_flt;
	psig->cmaj_flt += p->acct.maj_flt + sig->maj_flt + sig->cmaj_flt;
	psig->cnvcsw += p->acct.nvcsw + sig->nvcsw + sig->cnvcsw;
	psig->cnivcsw += p->acct.nivcsw + sig->nivcsw + sig->cnivcsw;
	psig->cinblock += sig->inblock + sig->cinblock;
	psig->coublock += sig->oublock + sig->coublock;
	u32 maxrss = sig->maxrss > sig->cmaxrss ? sig->maxrss : sig->cmaxrss;
	if (psig->cmaxrss < maxrss)
		psig->cmaxrss = maxrss;
	spin_unlock_irq(&p->birth_parent->handlers->siglock);
}

// Each reporter returns 0 with tasklist_lock still held when it has
// nothing to report, and otherwise drops it and returns the result.
// Opt-out: entered under tasklist_lock's read side, which it drops when it reports.
long wait_task_zombie(struct wait_options *wo, struct task_struct *p) NO_THREAD_SAFETY_ANALYSIS
{
	if (!(wo->options & WEXITED))
		return 0;
	u32 status = task_exit_status_word(p);
	if (wo->options & WNOWAIT) {
		get_task_struct(p);
		read_unlock(&tasklist_lock);
		int why, value;
		exit_status_decode(status, &why, &value);
		return wait_nowait_report(wo, p, why, value);
	}
	u32 zombie = EXIT_ZOMBIE;
	if (!__atomic_compare_exchange_n(&p->exit_phase, &zombie, EXIT_DEAD, false, __ATOMIC_SEQ_CST,
					 __ATOMIC_SEQ_CST)) {
		BUG_ON(zombie != EXIT_DEAD);
		return 0; // another waiter took it
	}
	bool traced_elsewhere = p->report_parent != p->birth_parent;
	if (!traced_elsewhere && p->death_signal != -1)
		child_totals_collect(p);
	get_task_struct(p);
	read_unlock(&tasklist_lock);

	s32 pid = pid_in_waiter_ns(p);
	long err = wo->ru ? task_rusage_copy_out(p, RUSAGE_BOTH, wo->ru) : 0;
	if (!err)
		err = wait_status_store(wo, (int)status);
	if (!err && wo->info) {
		int why, value;
		exit_status_decode(status, &why, &value);
		err = siginfo_report(wo->info, why, pid, task_real_uid(p), value);
	}

	if (traced_elsewhere) {
		// The tracer is done with it: its real parent hears of it now.
		bool reap = false;
		write_lock_irq(&tasklist_lock);
		list_del_init(&p->tracer_link);
		p->trace_flags = 0;
		p->report_parent = p->birth_parent;
		if (p->death_signal != -1) {
			parent_notify_death(p, p->death_signal);
			reap = p->death_signal == -1;
		} else {
			reap = true;
		}
		p->exit_phase = reap ? EXIT_DEAD : EXIT_ZOMBIE;
		write_unlock_irq(&tasklist_lock);
		if (reap)
			release_exited_task(p);
	} else {
		release_exited_task(p);
	}
	put_task_struct(p);
	return err ? err : pid;
}

// Opt-out: entered under tasklist_lock's read side, which it drops when it reports.
long wait_task_stopped(struct wait_options *wo, int ptrace, struct task_struct *p) NO_THREAD_SAFETY_ANALYSIS
{
	if (!ptrace && !(wo->options & WUNTRACED))
		return 0;
	u32 code = 0;
	spin_lock_irq(&p->handlers->siglock);
	u32 *where = nullptr;
	if (ptrace ? (p->run_state & (__TASK_STOPPED | __TASK_TRACED)) : false)
		where = &p->inherited.exit_status;
	else if ((p->run_state & __TASK_STOPPED) && (p->group_signals->group_flags & SIGNAL_STOP_STOPPED))
		where = &p->group_signals->group_exit_status;
	if (where) {
		// A tracer sees the event of its stop above the signal.
		code = *where & (where == &p->inherited.exit_status ? 0xffffu : 0xffu);
		if (code && !(wo->options & WNOWAIT))
			*where = 0;
	}
	spin_unlock_irq(&p->handlers->siglock);
	if (!code)
		return 0;
	int why = ptrace ? KSI_CLD_TRAPPED : KSI_CLD_STOPPED;
	get_task_struct(p);
	read_unlock(&tasklist_lock);
	if (wo->options & WNOWAIT)
		return wait_nowait_report(wo, p, why, (int)code);
	s32 pid = pid_in_waiter_ns(p);
	long err = wo->ru ? task_rusage_copy_out(p, RUSAGE_BOTH, wo->ru) : 0;
	if (!err && wait_status_store(wo, (int)((code << 8) | 0x7f)))
		err = -EFAULT;
	if (!err)
		err = siginfo_report(wo->info, why, pid, task_real_uid(p), (int)code);
	put_task_struct(p);
	return err ? err : pid;
}

// Opt-out: entered under tasklist_lock's read side, which it drops when it reports.
long wait_task_continued(struct wait_options *wo, struct task_struct *p) NO_THREAD_SAFETY_ANALYSIS
{
	if (!(wo->options & WCONTINUED))
		return 0;
	struct signal_cache *sig = p->group_signals;
	if (!(sig->group_flags & SIGNAL_STOP_CONTINUED))
		return 0;
	spin_lock_irq(&p->handlers->siglock);
	if (!(sig->group_flags & SIGNAL_STOP_CONTINUED)) {
		spin_unlock_irq(&p->handlers->siglock);
		return 0;
	}
	if (!(wo->options & WNOWAIT))
		sig->group_flags &= ~SIGNAL_STOP_CONTINUED;
	spin_unlock_irq(&p->handlers->siglock);
	get_task_struct(p);
	read_unlock(&tasklist_lock);
	if (wo->info)
		return wait_nowait_report(wo, p, KSI_CLD_CONTINUED, SIGCONT);
	s32 pid = pid_in_waiter_ns(p);
	long err = wo->ru ? task_rusage_copy_out(p, RUSAGE_BOTH, wo->ru) : 0;
	if (!err && wait_status_store(wo, 0xffff))
		err = -EFAULT;
	put_task_struct(p);
	return err ? err : pid;
}

// Opt-out: passes tasklist_lock's read hold to the step that drops it, or keeps it.
long child_consider(struct wait_options *wo, int ptrace, struct task_struct *p) NO_THREAD_SAFETY_ANALYSIS
{
	if (!wait_pid_matches(wo, p))
		return 0;
	if (((p->death_signal != SIGCHLD) ^ !!(wo->options & __WCLONE)) && !(wo->options & __WALL))
		return 0;
	BUG_ON(!atomic_read(&p->ref_count));
	if (!ptrace && task_traced(p) && p->report_parent != p->birth_parent) {
		wo->notask_error = 0;
		return 0;
	}
	if (p->exit_phase == EXIT_DEAD)
		return 0;
	if (p->exit_phase == EXIT_ZOMBIE && !(thread_group_leader(p) && !thread_group_empty(p)))
		return wait_task_zombie(wo, p);
	wo->notask_error = 0;
	if (long ret = wait_task_stopped(wo, ptrace, p))
		return ret;
	return wait_task_continued(wo, p);
}

// Opt-out: returns with tasklist_lock's read side dropped when a child reported.
long children_scan(struct wait_options *wo, struct task_struct *tsk) NO_THREAD_SAFETY_ANALYSIS
{
	struct task_struct *p;
	list_for_each_entry(p, &tsk->child_list, sibling_link) {
		if (p->death_signal == -1)
			continue; // threads and self-reaping children are nobody's to wait for
		if (long ret = child_consider(wo, 0, p))
			return ret;
	}
	list_for_each_entry(p, &tsk->traced_children, tracer_link) {
		if (long ret = child_consider(wo, 1, p))
			return ret;
	}
	return 0;
}

// The reporters drop tasklist_lock only when they report, which the
// analysis cannot follow.
// Opt-out: takes tasklist_lock's read side per pass; a reporting step drops it.
long wait_for_children(struct wait_options *wo) NO_THREAD_SAFETY_ANALYSIS
{
	struct task_struct *me = current;
	wo->entry = {0, me, child_wait_wake, LIST_HEAD_INIT(wo->entry.link)};
	add_wait_queue(&me->group_signals->child_exit_wait, &wo->entry);
	long ret;
	for (;;) {
		wo->notask_error = -ECHILD;
		if (wo->id_type < WAIT_ID_ANY && (!wo->pid || hlist_empty(&wo->pid->tasks[wo->id_type]))) {
			ret = wo->notask_error;
		} else {
			set_current_state(TASK_INTERRUPTIBLE);
			read_lock(&tasklist_lock);
			struct task_struct *tsk = me;
			ret = 0;
			do {
				ret = children_scan(wo, tsk);
				if (ret)
					break;
				if (wo->options & __WNOTHREAD)
					break;
				tsk = next_thread(tsk);
			} while (tsk != me);
			if (ret)
				break; // the reporter dropped the lock
			read_unlock(&tasklist_lock);
			ret = wo->notask_error;
		}
		if (ret || (wo->options & WNOHANG))
			break;
		ret = -ERESTARTSYS;
		if (signal_pending(me))
			break;
		schedule();
	}
	set_current_state(TASK_RUNNING);
	remove_wait_queue(&me->group_signals->child_exit_wait, &wo->entry);
	return ret;
}

long wait4_common(s32 upid, int __user *stat_addr, int *kernel_stat, int options, struct rusage __user *ru)
{
	if (options & ~(WNOHANG | WUNTRACED | WCONTINUED | __WNOTHREAD | __WCLONE | __WALL))
		return -EINVAL;
	struct wait_options wo = {};
	if (upid == -1) {
		wo.id_type = WAIT_ID_ANY;
	} else if (upid < 0) {
		wo.id_type = WAIT_ID_PGID;
		wo.pid = find_get_pid(-upid);
	} else if (upid == 0) {
		wo.id_type = WAIT_ID_PGID;
		wo.pid = get_pid(task_pgrp(current));
	} else {
		wo.id_type = WAIT_ID_PID;
		wo.pid = find_get_pid(upid);
	}
	wo.options = options | WEXITED;
	wo.stat = stat_addr;
	wo.kernel_stat = kernel_stat;
	wo.ru = ru;
	long ret = wait_for_children(&wo);
	put_pid(wo.pid);
	return ret;
}

} // namespace

extern "C" {

long sys_wait4(s32 upid, int __user *stat_addr, int options, struct rusage __user *ru)
{
	return wait4_common(upid, stat_addr, nullptr, options, ru);
}

long kernel_wait4(s32 pid, int *status, int options)
{
	return wait4_common(pid, nullptr, status, options, nullptr);
}

long sys_waitpid(s32 pid, int __user *stat_addr, int options)
{
	return sys_wait4(pid, stat_addr, options, nullptr);
}

long sys_waitid(int which, s32 upid, struct siginfo __user *infop, int options, struct rusage __user *ru)
{
	if (options & ~(WNOHANG | WNOWAIT | WEXITED | WSTOPPED | WCONTINUED))
		return -EINVAL;
	if (!(options & (WEXITED | WSTOPPED | WCONTINUED)))
		return -EINVAL;
	struct wait_options wo = {};
	switch (which) {
	case P_ALL:
		wo.id_type = WAIT_ID_ANY;
		break;
	case P_PID:
	case P_PGID:
		if (upid <= 0)
			return -EINVAL;
		wo.id_type = which == P_PID ? WAIT_ID_PID : WAIT_ID_PGID;
		wo.pid = find_get_pid(upid);
		break;
	default:
		return -EINVAL;
	}
	wo.options = options;
	wo.info = infop;
	wo.ru = ru;
	long ret = wait_for_children(&wo);
	if (ret > 0) {
		ret = 0;
	} else if (!ret && infop) {
		// Nothing to report under WNOHANG: the record says so.
		if (siginfo_report(infop, 0, 0, 0, 0) || put_user((s32)0, &infop->si_signo))
			ret = -EFAULT;
	}
	put_pid(wo.pid);
	return ret;
}

}
