// A kernel thread leaves the user world it was started from: the boot
// task's namespaces, session, files, limits and credentials, kthreadd as
// its parent, and every signal blocked.
#include "exit_core.h"
#include <orvane/signal.h>
#include <orvane/cred.h>
#include <orvane/fdtable.h>
#include <orvane/fs_struct.h>
#include <orvane/nsproxy.h>
#include <orvane/startup.h>
#include <orvane/vsprintf.h>
#include <orvane/string.h>
#include <orvane/export.h>

extern "C" {

// Changes the calling task in place and returns to it, so the caller carries on as the kernel
// thread. Each shared object is swapped for the boot task's own, with a reference taken for the
// new one before the old one is let go. Links to other tasks change under tasklist_lock and signal
// state under siglock, one lock after the other and never nested.
void daemonize(const char *fmt, ...)
{
	struct task_struct *tsk = current;
	va_list args;
	va_start(args, fmt);
	vsnprintf(tsk->comm, sizeof(tsk->comm), fmt, args);
	va_end(args);

	task_exit_mm(tsk);
	tsk->process_flags |= PF_NOFREEZE | PF_KTHREAD;
	if (tsk->namespaces != &boot_nsproxy) {
		get_nsproxy(&boot_nsproxy);
		nsproxy_switch_task(tsk, &boot_nsproxy);
	}

	write_lock_irq(&tasklist_lock);
	// Only the leader's session and group links count: task_pgrp and task_session read them
	// through thread_group_leader.
	if (thread_group_leader(tsk)) {
		struct pid *sid = init_task.pid_links[PIDTYPE_SID].pid;
		struct pid *pgrp = init_task.pid_links[PIDTYPE_PGID].pid;
		if (sid && tsk->pid_links[PIDTYPE_SID].pid != sid)
			pid_link_change(tsk, PIDTYPE_SID, sid);
		if (pgrp && tsk->pid_links[PIDTYPE_PGID].pid != pgrp)
			pid_link_change(tsk, PIDTYPE_PGID, pgrp);
	}
	tsk->group_signals->session_leader = 0;
	tsk->group_signals->controlling_tty = nullptr;
	write_unlock_irq(&tasklist_lock);

	spin_lock_irq(&tsk->handlers->siglock);
	tsk->blocked_set.sig[0] = tsk->blocked_set.sig[1] = ~0u;
	tsk->private_pending.signal[0] = tsk->private_pending.signal[1] = 0;
	tsk->group_signals->group_pending.signal[0] = tsk->group_signals->group_pending.signal[1] = 0;
	// The pending flag was worked out from the old mask and sets, so it is computed again before
	// siglock drops.
	recalc_sigpending();
	spin_unlock_irq(&tsk->handlers->siglock);

	fs_context_use_init();
	// files_restore_current stores the pointer without taking a reference, so the count goes up
	// here first.
	atomic_inc(&init_task.files->users);
	files_restore_current(init_task.files);

	write_lock_irq(&tasklist_lock);
	if (task_traced(tsk)) {
		list_del_init(&tsk->tracer_link);
		tsk->trace_flags = 0;
	}
	if (struct task_struct *kt = kthreadd_task) {
		tsk->birth_parent = tsk->report_parent = kt;
		// The sibling link must sit on the list of the task birth_parent names, since
		// reparent_children_to and children_scan walk child_list.
		list_move_tail(&tsk->sibling_link, &kt->child_list);
	}
	tsk->death_signal = SIGCHLD;
	write_unlock_irq(&tasklist_lock);
	// Only a raised priority is undone: nice -5 becomes 0, while nice 5 stays.
	if (PRIO_TO_NICE(tsk->static_nice_prio) < 0)
		set_user_nice(tsk, 0);
	memcpy(tsk->group_signals->rlimits, init_task.group_signals->rlimits, sizeof(tsk->group_signals->rlimits));

	const struct cred *old_real = tsk->real_cred, *old = tsk->cred;
	// One reference each for real_cred and cred, matching the two puts below.
	get_cred(&boot_cred);
	get_cred(&boot_cred);
	if (old_real && old_real->user)
		atomic_dec(&old_real->user->processes);
	// The per-user process count moves along with the credentials, from the old real user to root.
	atomic_inc(&root_user_record.processes);
	tsk->real_cred = tsk->cred = &boot_cred;
	if (old_real)
		put_cred(old_real);
	if (old)
		put_cred(old);
}
EXPORT_SYMBOL(daemonize);

}
