// Sending by pid, process group and thread id with the permission check,
// the system calls that do it, and the parent's child reports.
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/bug.h>
#include <orvane/kernel.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>
#include <orvane/pid.h>
#include <orvane/cred.h>
#include <orvane/slab.h>
#include <orvane/gfp.h>
#include <orvane/wait.h>
#include <orvane/jiffies.h>
#include <orvane/printk.h>
#include <orvane/ratelimit.h>
#include <orvane/uaccess.h>
#include <orvane/string.h>
#include <orvane/export.h>
#include <orvane/errno.h>
#include "signal_internal.h"

#ifndef CAP_KILL
#define CAP_KILL 5
#endif

extern "C" {

// --- permission and the sending interfaces ----------------------------------------

static struct pid *task_session(struct task_struct *t)
{
	return t->thread_group_leader->pid_links[PIDTYPE_SID].pid;
}

int signal_kill_permission(int sig, struct siginfo *info, struct task_struct *t)
{
	if (sig < 0 || sig > _NSIG)
		return -EINVAL;
	if (si_from_kernel(info))
		return 0;
	if (t->group_signals == current->group_signals)
		return 0;
	const struct cred *me = current->cred, *tc = t->real_cred;
	u32 euid = me ? me->euid : 0, uid = me ? me->uid : 0;
	u32 tsuid = tc ? tc->suid : 0, tuid = tc ? tc->uid : 0;
	if (euid == tsuid || euid == tuid || uid == tsuid || uid == tuid || capable(CAP_KILL))
		return 0;
	if (sig == SIGCONT) {
		struct pid *sid = task_session(t);
		if (!sid || sid == task_session(current))
			return 0;
	}
	return -EPERM;
}

int signal_send_to_group_checked(int sig, struct siginfo *info, struct task_struct *p)
{
	int ret = signal_kill_permission(sig, info, p);
	if (!ret && sig)
		ret = signal_send_locked_task(sig, info, p, 1);
	return ret;
}

int signal_send_to_pid(int sig, struct siginfo *info, struct pid *pid)
{
	int error = -ESRCH;
	for (;;) {
		rcu_read_lock();
		struct task_struct *p = pid_task(pid, PIDTYPE_PID);
		if (p)
			error = signal_send_to_group_checked(sig, info, p);
		rcu_read_unlock();
		if (likely(!p || error != -ESRCH))
			return error;
		// The task went while we looked: the pid may have a new one.
	}
}

int kill_pid(struct pid *pid, int sig, int priv)
{
	return signal_send_to_pid(sig, priv ? SIG_INFO_PRIVATE : SIG_INFO_NONE, pid);
}
EXPORT_SYMBOL(kill_pid);

int kill_proc_info(int sig, struct siginfo *info, s32 pid)
{
	rcu_read_lock();
	int ret = signal_send_to_pid(sig, info, find_vpid(pid));
	rcu_read_unlock();
	return ret;
}
EXPORT_SYMBOL(kill_proc_info);

int signal_send_to_pgrp_locked(int sig, struct siginfo *info, struct pid *pgrp)
{
	if (!pgrp)
		return -ESRCH;
	bool success = false;
	int retval = -ESRCH;
	struct task_struct *p;
	hlist_for_each_entry(p, &pgrp->tasks[PIDTYPE_PGID], pid_links[PIDTYPE_PGID].node) {
		int err = signal_send_to_group_checked(sig, info, p);
		success |= !err;
		retval = err;
	}
	return success ? 0 : retval;
}

int kill_pgrp(struct pid *pid, int sig, int priv)
{
	read_lock(&tasklist_lock);
	int ret = signal_send_to_pgrp_locked(sig, priv ? SIG_INFO_PRIVATE : SIG_INFO_NONE, pid);
	read_unlock(&tasklist_lock);
	return ret;
}
EXPORT_SYMBOL(kill_pgrp);

int kill_pid_info_as_uid(int sig, struct siginfo *info, struct pid *pid, u32 uid, u32 euid, u32)
	// task_sighand_lock takes the lock of the record it returns
	NO_THREAD_SAFETY_ANALYSIS
{
	if (sig < 0 || sig > _NSIG)
		return -EINVAL;
	int ret = 0;
	rcu_read_lock();
	struct task_struct *p = pid_task(pid, PIDTYPE_PID);
	if (!p) {
		ret = -ESRCH;
		goto out;
	}
	if (info == SIG_INFO_NONE || (!info_is_marker(info) && info->si_code <= 0)) {
		const struct cred *tc = p->real_cred;
		u32 tsuid = tc ? tc->suid : 0, tuid = tc ? tc->uid : 0;
		if (euid != tsuid && euid != tuid && uid != tsuid && uid != tuid) {
			ret = -EPERM;
			goto out;
		}
	}
	if (sig) {
		u32 flags;
		struct sighand_cache *sh = task_sighand_lock(p, &flags);
		if (!sh) {
			ret = -ESRCH;
			goto out;
		}
		ret = group_signal_send_locked(sig, info, p);
		spin_unlock_irqrestore(&sh->siglock, flags);
	}
out:
	rcu_read_unlock();
	return ret;
}
EXPORT_SYMBOL(kill_pid_info_as_uid);

int signal_send_to_thread_id(s32 tgid, s32 pid, int sig, struct siginfo *info)
{
	int error = -ESRCH;
	rcu_read_lock();
	struct task_struct *p = find_task_by_vpid(pid);
	if (p && (tgid <= 0 || task_tgid_nr_ns(p, task_active_pid_ns(current)) == tgid)) {
		error = signal_kill_permission(sig, info, p);
		if (!error && sig) {
			error = signal_send_locked_task(sig, info, p, 0);
			if (error == -ESRCH) // being reaped: as good as delivered
				error = 0;
		}
	}
	rcu_read_unlock();
	return error;
}

// --- child reports --------------------------------------------------------------

static s32 cputime_ticks(u64 t) { return (s32)jiffies_to_clock_t((long)t); }

// The notice under the parent's siglock: whether anybody hears of the
// child, its record and signal, the waiters' wake-up, then the unlock.
// Interrupts stay off throughout, as the caller's hold keeps them.
static int notify_death_locked(struct task_struct *tsk, int sig)
	// releases the parent's siglock, which its caller took
	NO_THREAD_SAFETY_ANALYSIS
{
	struct task_struct *parent = tsk->report_parent;
	struct sighand_cache *psh = parent->handlers;
	if (!(tsk->trace_flags & PT_TRACED_ANY) && sig == SIGCHLD &&
	    (psh->action[SIGCHLD - 1].handler == SIG_IGN || (psh->action[SIGCHLD - 1].flags & SA_NOCLDWAIT))) {
		// The parent reaps automatically: nobody is told of this child.
		tsk->death_signal = -1;
		if (psh->action[SIGCHLD - 1].handler == SIG_IGN)
			sig = -1;
	}
	// The child's record is built only for a signal that is sent.
	if (sig > 0 && sig <= _NSIG) {
		struct siginfo info;
		memset(&info, 0, sizeof(info));
		info.si_signo = sig;
		rcu_read_lock();
		info.fields.child.pid = __task_pid_nr_ns(tsk, PIDTYPE_PID, task_active_pid_ns(parent));
		rcu_read_unlock();
		info.fields.child.uid = sig_task_uid(tsk);
		info.fields.child.utime = cputime_ticks(tsk->acct.utime + tsk->group_signals->utime);
		info.fields.child.stime = cputime_ticks(tsk->acct.stime + tsk->group_signals->stime);
		u32 s = tsk->inherited.exit_status;
		if (s & 0x80) {
			info.si_code = KSI_CLD_DUMPED;
			info.fields.child.status = s & 0x7f;
		} else if (s & 0x7f) {
			info.si_code = KSI_CLD_KILLED;
			info.fields.child.status = s & 0x7f;
		} else {
			info.si_code = KSI_CLD_EXITED;
			info.fields.child.status = (s32)(s >> 8);
		}
		group_signal_send_locked(sig, &info, parent);
	}
	parent_wait_wakeup(tsk, parent);
	spin_unlock(&psh->siglock);
	return tsk->death_signal == -1 ? -1 : sig;
}

// Every caller holds tasklist_lock for writing, whose hold keeps
// interrupts off: the siglock is taken without saving them again.
int parent_notify_death(struct task_struct *tsk, int sig)
	// takes the parent's siglock, which notify_death_locked releases
	NO_THREAD_SAFETY_ANALYSIS
{
	BUG_ON(sig == -1);
	BUG_ON(tsk->run_state & (__TASK_STOPPED | __TASK_TRACED));
	BUG_ON(!(tsk->trace_flags & PT_TRACED_ANY) && (!thread_group_leader(tsk) || !thread_group_empty(tsk)));
	spin_lock(&tsk->report_parent->handlers->siglock);
	return notify_death_locked(tsk, sig);
}

void parent_notify_stop_continue(struct task_struct *tsk, int why)
{
	struct task_struct *parent;
	if (tsk->trace_flags & PT_TRACED_ANY) {
		parent = tsk->report_parent;
	} else {
		tsk = tsk->thread_group_leader;
		parent = tsk->birth_parent;
	}
	struct siginfo info;
	memset(&info, 0, sizeof(info));
	info.si_signo = SIGCHLD;
	info.si_code = (s32)(SI_CLASS_CHLD | (u32)why);
	rcu_read_lock();
	info.fields.child.pid = __task_pid_nr_ns(tsk, PIDTYPE_PID, task_active_pid_ns(parent));
	rcu_read_unlock();
	info.fields.child.uid = sig_task_uid(tsk);
	info.fields.child.utime = cputime_ticks(tsk->acct.utime);
	info.fields.child.stime = cputime_ticks(tsk->acct.stime);
	switch (info.si_code) {
	case KSI_CLD_CONTINUED:
		info.fields.child.status = SIGCONT;
		break;
	case KSI_CLD_STOPPED:
		info.fields.child.status = (s32)(tsk->group_signals->group_exit_status & 0x7f);
		break;
	case KSI_CLD_TRAPPED:
		info.fields.child.status = (s32)(tsk->inherited.exit_status & 0x7f);
		break;
	default:
		BUG();
	}

	u32 flags;
	struct sighand_cache *sh = parent->handlers;
	spin_lock_irqsave(&sh->siglock, flags);
	if (sh->action[SIGCHLD - 1].handler != SIG_IGN && !(sh->action[SIGCHLD - 1].flags & SA_NOCLDSTOP))
		group_signal_send_locked(SIGCHLD, &info, parent);
	parent_wait_wakeup(tsk, parent);
	spin_unlock_irqrestore(&sh->siglock, flags);
}

// --- system calls ---------------------------------------------------------------

static void user_info_fill(struct siginfo *info, int sig, s32 code)
{
	memset(info, 0, sizeof(*info));
	info->si_signo = sig;
	info->si_code = code;
	info->fields.kill.pid = task_tgid_nr_ns(current, task_active_pid_ns(current));
	info->fields.kill.uid = sig_task_uid(current);
}

static int kill_everyone(int sig, struct siginfo *info)
{
	int retval = 0, count = 0;
	read_lock(&tasklist_lock);
	struct task_struct *p;
	list_for_each_entry(p, &init_task.all_tasks_link, all_tasks_link) {
		if (task_pid_vnr(p) > 1 && p->group_signals != current->group_signals) {
			int err = signal_send_to_group_checked(sig, info, p);
			count++;
			if (err != -EPERM)
				retval = err;
		}
	}
	read_unlock(&tasklist_lock);
	return count ? retval : -ESRCH;
}

long sys_kill(s32 pid, int sig)
{
	struct siginfo info;
	user_info_fill(&info, sig, SI_USER);
	if (pid > 0)
		return kill_proc_info(sig, &info, pid);
	if (pid == -1)
		return kill_everyone(sig, &info);
	read_lock(&tasklist_lock);
	struct pid *pgrp = pid ? find_vpid(-pid) : current->thread_group_leader->pid_links[PIDTYPE_PGID].pid;
	int ret = signal_send_to_pgrp_locked(sig, &info, pgrp);
	read_unlock(&tasklist_lock);
	return ret;
}

static long do_tkill(s32 tgid, s32 pid, int sig)
{
	struct siginfo info;
	user_info_fill(&info, sig, SI_TKILL);
	return signal_send_to_thread_id(tgid, pid, sig, &info);
}

long sys_tkill(s32 pid, int sig)
{
	if (pid <= 0)
		return -EINVAL;
	return do_tkill(0, pid, sig);
}

long sys_tgkill(s32 tgid, s32 pid, int sig)
{
	if (pid <= 0 || tgid <= 0)
		return -EINVAL;
	return do_tkill(tgid, pid, sig);
}

// A queued record from user space may not pose as the kernel or as tkill.
static int user_queue_code_check(const struct siginfo *info)
{
	if (info->si_code >= 0)
		return -EPERM;
	if (info->si_code == SI_TKILL) {
		static bool warned;
		if (!warned) {
			warned = true;
			printk(KERN_WARNING "%s (%d): rt_sigqueueinfo with SI_TKILL refused\n", current->comm,
			       task_pid_nr(current));
		}
		return -EPERM;
	}
	return 0;
}

long sys_rt_sigqueueinfo(s32 pid, int sig, struct siginfo __user *uinfo)
{
	struct siginfo info;
	if (copy_from_user(&info, uinfo, sizeof(info)))
		return -EFAULT;
	int err = user_queue_code_check(&info);
	if (err)
		return err;
	info.si_signo = sig;
	return kill_proc_info(sig, &info, pid);
}

long sys_rt_tgsigqueueinfo(s32 tgid, s32 pid, int sig, struct siginfo __user *uinfo)
{
	struct siginfo info;
	if (copy_from_user(&info, uinfo, sizeof(info)))
		return -EFAULT;
	if (pid <= 0 || tgid <= 0)
		return -EINVAL;
	int err = user_queue_code_check(&info);
	if (err)
		return err;
	info.si_signo = sig;
	return signal_send_to_thread_id(tgid, pid, sig, &info);
}

}
