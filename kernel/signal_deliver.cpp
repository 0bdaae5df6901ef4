// Signal delivery: taking the next signal off the pending sets, the default
// actions (ignore, group stop, termination with or without a core file),
// the per-thread masks, the action table and their system calls.
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/bug.h>
#include <orvane/kernel.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>
#include <orvane/pid.h>
#include <orvane/cred.h>
#include <orvane/fs.h>
#include <orvane/hrtimer.h>
#include <orvane/jiffies.h>
#include <orvane/timer.h>
#include <orvane/extable.h>
#include <orvane/printk.h>
#include <orvane/uaccess.h>
#include <orvane/string.h>
#include <orvane/export.h>
#include <orvane/errno.h>
#include <orvane/utrace.h>
#include <orvane/livedump.h>
#include "signal_internal.h"

extern "C" {


// --- taking signals -------------------------------------------------------------

// --- stops -----------------------------------------------------------------------

static void notify_parent_locked_list(struct task_struct *t, int why)
{
	// Takes the tasklist lock, so callers drop the siglock first.
	tasklist_read_guard g;
	parent_notify_stop_continue(t, why);
}

// Joins or starts a group stop; 1 when the task stopped (the siglock is
// dropped then), 0 when it did not (the lock is still held).
int group_stop_current(int signr)
	// returns with the siglock dropped or still held, as its result says
	NO_THREAD_SAFETY_ANALYSIS
{
	struct task_struct *me = current;
	struct signal_cache *sig = me->group_signals;
	// The first thread to get here counts the threads that have to stop, itself included; the
	// others find the count set and join. In a group of four with one already exiting, the count
	// is 3.
	if (!sig->group_stop_remaining) {
		// A SIGCONT since the stop signal was dequeued has cleared SIGNAL_STOP_DEQUEUED, and the
		// stop is then void. A group that is exiting does not stop either.
		if (!(sig->group_flags & SIGNAL_STOP_DEQUEUED) || (sig->group_flags & SIGNAL_GROUP_EXIT) ||
		    sig->group_exit_waiter)
			return 0;
		sig->group_exit_status = (u32)signr;
		u32 n = 1;
		for (struct task_struct *t = next_thread(me); t != me; t = next_thread(t)) {
			if ((t->process_flags & PF_EXITING) || (t->run_state & (__TASK_STOPPED | __TASK_TRACED)))
				continue;
			n++;
			task_signal_wakeup(t, 0);
		}
		sig->group_stop_remaining = n;
	}
	int why = 0;
	// The parent hears once, from the last thread to stop. A traced thread reports its own stop
	// each time.
	if (sig->group_stop_remaining == 1 || (me->trace_flags & PT_TRACED_ANY))
		why = CLD_STOPPED;
	if (me->utrace_flags & UTRACE_EVENT_JCTL)
		utrace_hook_job_control(CLD_STOPPED, why != 0);
	if (!--sig->group_stop_remaining)
		sig->group_flags = SIGNAL_STOP_STOPPED;
	me->inherited.exit_status = sig->group_exit_status;
	// Set while the siglock is still held: a SIGCONT sent right after the unlock then finds a
	// stopped task to wake, and the schedule below does not sleep through it.
	set_current_state(TASK_STOPPED);
	spin_unlock_irq(&me->handlers->siglock);
	if (why)
		notify_parent_locked_list(me, why);
	schedule();
	me->inherited.exit_status = 0;
	return 1;
}

// Stops for the tracer; called and returns with the siglock held.
void ptrace_stop_current(int exit_code, int clear_code, struct siginfo *)
	// drops the current task's siglock to stop and retakes it; callers name that lock otherwise
	NO_THREAD_SAFETY_ANALYSIS
{
	struct task_struct *me = current;
	struct signal_cache *sig = me->group_signals;
	// A stop for the tracer also counts towards a group stop in progress, which would otherwise
	// wait for this thread.
	if (sig->group_stop_remaining && !--sig->group_stop_remaining)
		sig->group_flags = SIGNAL_STOP_STOPPED;
	me->inherited.exit_status = (u32)exit_code;
	set_current_state(TASK_TRACED);
	spin_unlock_irq(&me->handlers->siglock);
	read_lock(&tasklist_lock);
	// The tracer may have let go since the siglock was dropped, so the flag is tested again under
	// the tasklist lock. Without a tracer nobody would resume the task, and it goes on running.
	if (me->trace_flags & PT_PTRACED) {
		parent_notify_stop_continue(me, CLD_TRAPPED);
		read_unlock(&tasklist_lock);
		schedule();
	} else {
		set_current_state(TASK_RUNNING);
		// With clear_code 0 the code stays in exit_status, where signal_next_to_deliver reads it
		// back and delivers the signal as if the tracer had passed it on. An event code means
		// nothing to the task and is cleared.
		if (clear_code)
			me->inherited.exit_status = 0;
		read_unlock(&tasklist_lock);
	}
	spin_lock_irq(&me->handlers->siglock);
	// Signals may have arrived while the lock was dropped.
	recalc_sigpending();
}

void ptrace_event_stop(int exit_code)
{
	// The low seven bits must be SIGTRAP and nothing may be set above bit 15, which leaves the
	// second byte for the event. SIGTRAP | 1 << 8 passes, SIGTRAP | 1 << 16 does not.
	BUG_ON((exit_code & (0x7f | ~0xffff)) != SIGTRAP);
	struct task_struct *me = current;
	struct siginfo info;
	memset(&info, 0, sizeof(info));
	info.si_signo = SIGTRAP;
	info.si_code = exit_code;
	info.fields.kill.pid = task_pid_vnr(me);
	info.fields.kill.uid = sig_task_uid(me);
	spin_lock_irq(&me->handlers->siglock);
	ptrace_stop_current(exit_code, 1, &info);
	spin_unlock_irq(&me->handlers->siglock);
}

// --- the dispatcher ----------------------------------------------------------------

static void fatal_fault_notice(struct task_struct *me, int signr)
{
	struct signal_cache *sig = me->group_signals;
	if (signr == SIGTERM || sig->group_exit_status == SIGTERM)
		return;
	// Only a parent that has set fault_notify is told, by a SIGUSR1. The yield after it offers the
	// processor before this task goes on to die.
	struct task_struct *parent = me->birth_parent;
	if (!parent || !parent->inherited.fault_notify)
		return;
	if (signr == SIGKILL && (sig->group_flags & SIGNAL_GROUP_EXIT) && sig->group_exit_status > _NSIG)
		return; // an exit status, not a signal, ends the group
	send_sig_info(SIGUSR1, SIG_INFO_NONE, parent);
	yield();
}

static void fatal_signal_report(struct task_struct *me, int signr, struct trap_frame *regs)
{
	if (fatal_signal_report_setting) {
		printk("%s/%d: potentially unexpected fatal signal %d.\n", me->comm, task_pid_nr(me), signr);
		printk("\n");
		if (regs)
			show_regs(regs);
	}
	// These lines are printed whatever the setting says. regs may be null, and the stack is then
	// left out.
	printk("Process : %.20s (%d) encountered fatal signal %d \n", me->comm, task_pid_nr(me), signr);
	printk("Process : %.20s stack : ", me->comm);
	if (regs)
		user_stack_trace_print(regs);
	printk("\n");
}

// Returns a signal that has a handler, with its action in return_ka, or 0 when there is nothing to
// deliver. The siglock is taken here and is dropped on each return. A fatal signal does not return
// at all: it ends in group_exit_all.
int signal_next_to_deliver(struct siginfo *info, struct k_sigaction *return_ka, struct trap_frame *regs, void *)
	// drops and retakes the siglock around stops and tracing reports
	NO_THREAD_SAFETY_ANALYSIS
{
	struct task_struct *me = current;
	struct sighand_cache *sh = me->handlers;
	struct signal_cache *sig = me->group_signals;
	int signr;
relock:
	spin_lock_irq(&sh->siglock);
	// A SIGCONT left a notice for the parent. The bits are cleared before the lock is dropped, so
	// only one thread sends it, and everything is examined afresh afterwards.
	if (unlikely(sig->group_flags & SIGNAL_CLD_MASK)) {
		int why = (sig->group_flags & SIGNAL_STOP_CONTINUED) ? CLD_CONTINUED : CLD_STOPPED;
		sig->group_flags &= ~SIGNAL_CLD_MASK;
		if (me->utrace_flags & UTRACE_EVENT_JCTL)
			utrace_hook_job_control(why, 1);
		spin_unlock_irq(&sh->siglock);
		notify_parent_locked_list(me->thread_group_leader, why);
		goto relock;
	}
	for (;;) {
		if (me->utrace_flags) {
			// A negative answer starts over from the lock. A positive one is a signal whose action
			// the engine has put in return_ka, so the tracer and the action table are passed over.
			// Zero leaves the choice to the code below.
			signr = utrace_hook_get_signal(me, regs, info, return_ka);
			if (signr < 0)
				goto relock;
			if (signr > 0)
				goto engine_chose;
		}
		// A stop begun by another thread is joined before any signal is taken. The 0 is never
		// stored as the status, because the count is already set.
		if (sig->group_stop_remaining > 0 && group_stop_current(0))
			goto relock;
		signr = dequeue_signal(me, &me->blocked_set, info);
		if (!signr)
			break;

		// A live dump's SIGKILL clones this thread instead of killing it.
		if (signr == SIGKILL && me->transient.livedump) {
			int role = livedump_sigkill_role(me);
			// A negative role means that the dump has no use for this SIGKILL, and it kills as
			// usual.
			if (role >= 0) {
				spin_unlock_irq(&sh->siglock);
				if (role == LIVEDUMP_PHASE_LEADER)
					livedump_clone_leader();
				else if (role == LIVEDUMP_PHASE_CLONING)
					livedump_clone_thread();
				else
					livedump_dump_copy(regs); // does not return
				return 0;
			}
		}

		// The tracer answers through exit_status: 0 swallows the signal, the same number delivers
		// it, and another number replaces it. SIGKILL is not offered to the tracer.
		if ((me->trace_flags & PT_PTRACED) && signr != SIGKILL) {
			ptrace_stop_current(signr, 0, info);
			signr = (int)me->inherited.exit_status;
			if (!signr)
				continue;
			me->inherited.exit_status = 0;
			if (signr != info->si_signo) {
				// The tracer substituted a signal: it is the sender now.
				struct task_struct *tracer = me->report_parent;
				memset(info, 0, sizeof(*info));
				info->si_signo = signr;
				info->si_code = SI_USER;
				info->fields.kill.pid = task_pid_vnr(tracer);
				info->fields.kill.uid = sig_task_uid(tracer);
			}
			// The tracer's choice may be blocked. It then goes back to the thread's pending set
			// and waits there to be unblocked.
			if (sig_in_words(me->blocked_set.sig, signr)) {
				signal_send_to_thread_locked(signr, info, me);
				continue;
			}
		}

		*return_ka = sh->action[signr - 1];
	engine_chose:
		struct k_sigaction *ka = return_ka;
		if (ka->handler == SIG_IGN)
			continue;
		if (ka->handler != SIG_DFL) {
			// The one-shot handler is reset in the table only. return_ka is a copy and still holds
			// the handler for this delivery.
			if (ka->flags & SA_RESETHAND)
				sighand_actions_private(sh)[signr - 1].handler = SIG_DFL;
			break;
		}
		if (sig_kernel_ignore(signr))
			continue;
		// An unkillable group drops default actions, except for the signals that sig_kernel_only
		// names.
		if ((sig->group_flags & SIGNAL_UNKILLABLE) && !sig_kernel_only(signr))
			continue;
		if (sig_kernel_stop(signr)) {
			if (signr != SIGSTOP) {
				// The orphan test is made without the siglock. A SIGCONT in that gap clears
				// SIGNAL_STOP_DEQUEUED, and group_stop_current then declines. SIGSTOP skips the
				// test and stops an orphaned group too.
				spin_unlock_irq(&sh->siglock);
				if (current_pgrp_is_orphaned())
					goto relock; // job control does not stop an orphaned group
				spin_lock_irq(&sh->siglock);
			}
			// After a stop the lock has been dropped and must be retaken; after a refusal it is
			// still held and the loop can simply go on.
			if (group_stop_current(info->si_signo))
				goto relock;
			continue;
		}

		// From here on the task dies. The lock is not retaken, so group_exit_all must not come
		// back into the loop.
		spin_unlock_irq(&sh->siglock);
		me->process_flags |= PF_SIGNALED;
		if (!me->transient.livedump) // a dump's copy leaves unseen
			fatal_fault_notice(me, signr);
		if (sig_kernel_coredump(signr)) {
			fatal_signal_report(me, info->si_signo, regs);
			do_coredump(info->si_signo, info->si_signo, regs);
		}
		group_exit_all(info->si_signo);
	}
	spin_unlock_irq(&sh->siglock);
	return signr;
}

// --- exit ----------------------------------------------------------------------------

// A thread leaving a live group that is not exiting as a whole: its
// chosen group signals and its part of a group stop go to the others.
static noinline void group_signals_exit(struct task_struct *tsk)
{
	struct signal_cache *sig = tsk->group_signals;
	bool stopped = false;
	spin_lock_irq(&tsk->handlers->siglock);
	// Marked under the siglock, so that wants_signal stops choosing this thread before its signals
	// are handed to the others.
	tsk->process_flags |= PF_EXITING;
	if (signal_pending(tsk)) {
		// A group signal chosen for this thread goes to another one.
		for (struct task_struct *t = next_thread(tsk); t != tsk; t = next_thread(t))
			if (!signal_pending(t) && !(t->process_flags & PF_EXITING))
				sigpending_recalc_and_wake(t);
	}
	// The leaving thread was counted in the group stop. If it was the last one awaited, the stop
	// is complete now and the parent is told after the unlock.
	if (sig->group_stop_remaining && !--sig->group_stop_remaining) {
		sig->group_flags = SIGNAL_STOP_STOPPED;
		stopped = true;
	}
	spin_unlock_irq(&tsk->handlers->siglock);
	if (stopped)
		notify_parent_locked_list(tsk, CLD_STOPPED);
}

// A lone thread, or one of a group on its way out, only marks itself.
void task_signals_exit(struct task_struct *tsk)
{
	struct signal_cache *sig = tsk->group_signals;
	if (list_empty(&tsk->thread_link) || (sig->group_flags & SIGNAL_GROUP_EXIT) || sig->group_exit_waiter) {
		tsk->process_flags |= PF_EXITING;
		return;
	}
	group_signals_exit(tsk);
}

// An ignored signal counts as unhandled as well, because signal_force_deliver turns SIG_IGN into
// the default action. Process 1 gets yes whatever its handlers.
int signal_would_kill_unhandled(struct task_struct *tsk, int sig)
{
	if (task_pid_nr(tsk) == 1)
		return 1;
	u32 h = tsk->handlers->action[sig - 1].handler;
	return (h == SIG_DFL || h == SIG_IGN) && !(tsk->utrace_flags & UTRACE_EVENT_SIGNAL_ANY) &&
	       !(tsk->trace_flags & PT_TRACED_ANY);
}

int siginfo_copy_out_user(struct siginfo __user *to, const struct siginfo *from)
{
	// A negative si_code has no kernel class to pick a union member by, so the whole record is
	// copied.
	if (from->si_code < 0)
		return copy_to_user(to, from, sizeof(*from)) ? -EFAULT : 0;
	struct siginfo r;
	memset(&r, 0, sizeof(r));
	r.si_signo = from->si_signo;
	r.si_errno = from->si_errno;
	// The high bits of si_code hold the class that selects the union member below. The cast to 16
	// bits strips them, so the caller sees the plain code.
	r.si_code = (s16)from->si_code;
	unsigned long n;
	switch ((u32)from->si_code & SI_CLASS_MASK) {
	case SI_CLASS_TIMER:
		r.fields.timer = from->fields.timer;
		// Internal to the kernel, so it is blanked in the copy.
		r.fields.timer.sys_private = 0;
		n = sizeof(r.fields.timer);
		break;
	case SI_CLASS_POLL:
		r.fields.poll = from->fields.poll;
		n = sizeof(r.fields.poll);
		break;
	case SI_CLASS_FAULT:
		r.fields.fault = from->fields.fault;
		n = sizeof(r.fields.fault);
		break;
	case SI_CLASS_CHLD:
		r.fields.child = from->fields.child;
		n = sizeof(r.fields.child);
		break;
	case SI_CLASS_RT:
	case SI_CLASS_MESGQ:
		r.fields.rt = from->fields.rt;
		n = sizeof(r.fields.rt);
		break;
	default:
		r.fields.kill = from->fields.kill;
		n = sizeof(r.fields.kill);
		break;
	}
	// The 12 bytes are the three leading words: signal, error and code. Only the member in use
	// follows, and the rest of the caller's buffer is left untouched.
	return copy_to_user(to, &r, 12 + n) ? -EFAULT : 0;
}

// --- masks ----------------------------------------------------------------------

long sys_sigprocmask(int how, const u32 __user *set, u32 __user *oset)
{
	struct task_struct *me = current;
	// This call knows only the first word, signals 1 to 32; the blocking of higher ones does not
	// change.
	u32 old = me->blocked_set.sig[0];
	if (set) {
		u32 w;
		if (copy_from_user(&w, set, sizeof(w)))
			return -EFAULT;
		// Attempts to block the signals that cannot be blocked are dropped silently, not refused.
		w &= ~SIG_KERNEL_ONLY_MASK;
		spin_lock_irq(&me->handlers->siglock);
		old = me->blocked_set.sig[0];
		int error = 0;
		switch (how) {
		case SIG_BLOCK:
			me->blocked_set.sig[0] |= w;
			break;
		case SIG_UNBLOCK:
			me->blocked_set.sig[0] &= ~w;
			break;
		case SIG_SETMASK:
			me->blocked_set.sig[0] = w;
			break;
		default:
			error = -EINVAL;
		}
		recalc_sigpending();
		spin_unlock_irq(&me->handlers->siglock);
		if (error)
			return error;
	}
	// A fault here comes after the change, so the new mask stays in force although the call fails.
	if (oset && copy_to_user(oset, &old, sizeof(old)))
		return -EFAULT;
	return 0;
}

long sys_rt_sigprocmask(int how, const struct sigset_words __user *set, struct sigset_words __user *oset,
			    u32 sigsetsize)
{
	if (sigsetsize != sizeof(struct sigset_words))
		return -EINVAL;
	struct sigset_words old = current->blocked_set;
	if (set) {
		struct sigset_words n;
		if (copy_from_user(&n, set, sizeof(n)))
			return -EFAULT;
		int error = sigprocmask(how, &n, &old);
		if (error)
			return error;
	}
	if (oset && copy_to_user(oset, &old, sizeof(old)))
		return -EFAULT;
	return 0;
}

long sys_sgetmask(void) { return (long)current->blocked_set.sig[0]; }

// Replaces both words, unlike sys_sigprocmask: the mask is built with an upper word of zero, so
// signals 33 to 64 are asked to be unblocked.
long sys_ssetmask(int newmask)
{
	struct task_struct *me = current;
	spin_lock_irq(&me->handlers->siglock);
	u32 old = me->blocked_set.sig[0];
	struct sigset_words n = {{(u32)newmask, 0}};
	sig_blocked_set(me, &n);
	recalc_sigpending();
	spin_unlock_irq(&me->handlers->siglock);
	return (long)old;
}

int sigpending_copy_out(struct sigset_words __user *set, unsigned long sigsetsize)
{
	// A shorter size is allowed and copies just the front of the set: sys_sigpending asks for 4
	// bytes and gets signals 1 to 32.
	if (sigsetsize > sizeof(struct sigset_words))
		return -EINVAL;
	struct task_struct *me = current;
	struct sigset_words p;
	spin_lock_irq(&me->handlers->siglock);
	// Only signals that are both pending and blocked are reported, whether they were sent to the
	// thread or to the group.
	for (int i = 0; i < 2; i++)
		p.sig[i] = (me->private_pending.signal[i] | me->group_signals->group_pending.signal[i]) &
			   me->blocked_set.sig[i];
	spin_unlock_irq(&me->handlers->siglock);
	return copy_to_user(set, &p, sigsetsize) ? -EFAULT : 0;
}

long sys_sigpending(struct sigset_words __user *set) { return sigpending_copy_out(set, 4); }

long sys_rt_sigpending(struct sigset_words __user *set, u32 sigsetsize)
{
	return sigpending_copy_out(set, sigsetsize);
}

long sys_signal(int sig, u32 handler)
{
	// The old one-shot behaviour: the action resets to the default on delivery, and the signal is
	// not blocked while its handler runs.
	struct k_sigaction n = {handler, SA_RESETHAND | SA_NODEFER, 0, {0, 0}}, o;
	int ret = sigaction_install(sig, &n, &o);
	return ret ? ret : (long)o.handler;
}

long sys_rt_sigaction(int sig, const struct k_sigaction __user *act, struct k_sigaction __user *oact,
			  u32 sigsetsize)
{
	if (sigsetsize != sizeof(struct sigset_words))
		return -EINVAL;
	struct k_sigaction n, o;
	if (act && copy_from_user(&n, act, sizeof(n)))
		return -EFAULT;
	int ret = sigaction_install(sig, act ? &n : nullptr, oact ? &o : nullptr);
	// o is filled only by a successful install. A fault here leaves the new action installed.
	if (!ret && oact && copy_to_user(oact, &o, sizeof(o)))
		return -EFAULT;
	return ret;
}

// --- waits -------------------------------------------------------------------------

long sys_rt_sigsuspend(const struct sigset_words __user *unewset, u32 sigsetsize)
{
	if (sigsetsize != sizeof(struct sigset_words))
		return -EINVAL;
	struct sigset_words n;
	if (copy_from_user(&n, unewset, sizeof(n)))
		return -EFAULT;
	struct task_struct *me = current;
	spin_lock_irq(&me->handlers->siglock);
	// The old mask is not put back at the end of this call. It is saved here, and
	// TLF_RESTORE_SIGMASK leaves the restoring to the signal code on the way out, so that a
	// handler can still run under the temporary mask.
	me->inherited.saved_sigmask = me->blocked_set;
	sig_blocked_set(me, &n);
	recalc_sigpending();
	spin_unlock_irq(&me->handlers->siglock);
	set_current_state(TASK_INTERRUPTIBLE);
	schedule();
	task_stack_info_of(me)->local_flags |= TLF_RESTORE_SIGMASK;
	// Forces the way back through the signal code even if no signal is pending by then; without it
	// the saved mask might not be restored.
	set_tsk_thread_flag(me, TIF_SIGPENDING);
	return -ERESTARTNOHAND;
}

long sys_pause(void)
{
	set_current_state(TASK_INTERRUPTIBLE);
	schedule();
	return -ERESTARTNOHAND;
}

long sys_rt_sigtimedwait(const struct sigset_words __user *uthese, struct siginfo __user *uinfo,
			     const struct timespec __user *uts, u32 sigsetsize)
{
	if (sigsetsize != sizeof(struct sigset_words))
		return -EINVAL;
	struct sigset_words these;
	if (copy_from_user(&these, uthese, sizeof(these)))
		return -EFAULT;
	sigset_strip_kernel_only(&these);
	struct timespec ts;
	if (uts) {
		if (copy_from_user(&ts, uts, sizeof(ts)))
			return -EFAULT;
		if (ts.tv_nsec < 0 || ts.tv_nsec >= 1000000000 || ts.tv_sec < 0)
			return -EINVAL;
	}
	// dequeue_signal takes a set of signals to leave alone, so the wanted set is inverted: waiting
	// for SIGUSR1 means a mask of everything but SIGUSR1.
	struct sigset_words mask = {{~these.sig[0], ~these.sig[1]}};
	struct task_struct *me = current;
	struct siginfo info;
	spin_lock_irq(&me->handlers->siglock);
	int sig = dequeue_signal(me, &mask, &info);
	long remaining = 0;
	if (!sig) {
		long timeout = MAX_SCHEDULE_TIMEOUT;
		// One jiffy is added because the current one is already partly over: a time of exactly 3
		// jiffies waits for 4. A zero time stays 0 and makes the call a mere poll.
		if (uts)
			timeout = (long)timespec_to_jiffies(&ts) + ((ts.tv_sec || ts.tv_nsec) ? 1 : 0);
		if (timeout) {
			// While the wanted signals are unblocked, real_blocked remembers the true mask.
			// sig_ignored and signal_complete_delivery consult it, so a signal that was blocked
			// before is neither discarded nor turned into a group kill while this task waits for
			// it.
			me->inherited.real_blocked = me->blocked_set;
			me->blocked_set.sig[0] &= ~these.sig[0];
			me->blocked_set.sig[1] &= ~these.sig[1];
			recalc_sigpending();
			spin_unlock_irq(&me->handlers->siglock);
			set_current_state(TASK_INTERRUPTIBLE);
			remaining = schedule_timeout(timeout);
			spin_lock_irq(&me->handlers->siglock);
			// Taken before the mask is restored and under the same hold of the lock, so that a
			// wanted signal is returned here and not delivered to a handler.
			sig = dequeue_signal(me, &mask, &info);
			me->blocked_set = me->inherited.real_blocked;
			me->inherited.real_blocked.sig[0] = me->inherited.real_blocked.sig[1] = 0;
			recalc_sigpending();
		}
	}
	spin_unlock_irq(&me->handlers->siglock);
	if (sig) {
		if (uinfo && siginfo_copy_out_user(uinfo, &info))
			return -EFAULT;
		return sig;
	}
	// Time left over means that something else ended the sleep early; none left means that the
	// time ran out, or that the call was only a poll.
	return remaining ? -EINTR : -EAGAIN;
}

// --- the alternate stack and restarts -------------------------------------------

static bool on_alt_stack(const struct task_struct *t, unsigned long sp)
{
	// The stack grows down, so its top is included and its base is not. With base 0x1000 and size
	// 0x2000, 0x3000 is on it and 0x1000 is not. A size of 0 matches nothing.
	return sp > t->inherited.altstack_base && sp - t->inherited.altstack_base <= t->inherited.altstack_size;
}

// The layout exchanged with user space: three 32-bit words, whose size the assertion below pins.
struct altstack_record {
	u32 ss_sp;
	s32 ss_flags;
	u32 ss_size;
};
static_assert(sizeof(struct altstack_record) == 12);

int sigaltstack_update(const void __user *uss, void __user *uoss, unsigned long sp)
{
	struct task_struct *me = current;
	// Captured before any change, so uss and uoss may point to the same buffer.
	struct altstack_record old = {me->inherited.altstack_base,
				      me->inherited.altstack_size ? (on_alt_stack(me, sp) ? SS_ONSTACK : 0) : SS_DISABLE,
				      me->inherited.altstack_size};
	if (uss) {
		struct altstack_record n;
		if (copy_from_user(&n, uss, sizeof(n)))
			return -EFAULT;
		// A task running on its alternate stack may not replace it, not even to disable it.
		if (on_alt_stack(me, sp))
			return -EPERM;
		if (n.ss_flags != 0 && n.ss_flags != SS_ONSTACK && n.ss_flags != SS_DISABLE)
			return -EINVAL;
		if (n.ss_flags == SS_DISABLE) {
			n.ss_sp = 0;
			n.ss_size = 0;
		} else if (n.ss_size < MINSIGSTKSZ) {
			return -ENOMEM;
		}
		me->inherited.altstack_base = n.ss_sp;
		me->inherited.altstack_size = n.ss_size;
	}
	if (uoss && copy_to_user(uoss, &old, sizeof(old)))
		return -EFAULT;
	return 0;
}

// A restart function for calls that cannot be resumed.
long restart_syscall_refuse(struct restart_record *) { return -EINTR; }

long sys_restart_syscall(void)
{
	// Runs the function recorded for the interrupted call; with none recorded the call just
	// reports the interruption.
	struct restart_record *r = &task_stack_info_of(current)->restart;
	return r->fn ? r->fn(r) : -EINTR;
}

}
