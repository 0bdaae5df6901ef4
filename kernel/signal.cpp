// Signal generation: the ignore and job-control rules applied when a
// signal is sent, queueing with its information record, the choice of the
// thread that takes a group signal, the group kill of a fatal one, and
// forced delivery.
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/bug.h>
#include <orvane/kernel.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/pid.h>
#include <orvane/signal.h>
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
#include <orvane/livedump.h>
#include "signal_internal.h"

extern "C" {

// Charges the user first and compares afterwards: with a limit of 10 and 10 entries pending the
// count becomes 11 and the request is refused. override passes the limit, but the allocation can
// still fail, so callers must handle null either way.
static struct sigqueue *sigqueue_entry_alloc(int sig, struct task_struct *t, gfp_t flags, bool override)
{
	struct user_struct *user = task_real_user(t);
	atomic_inc(&user->__count);
	int pending = atomic_add_return(1, &user->sigpending);
	struct sigqueue *q = nullptr;
	if (override || (u32)pending <= t->group_signals->rlimits[RLIMIT_SIGPENDING].rlim_cur) {
		// The exchange empties the task's one-entry cache in a single step, so two takers cannot
		// come away with the same entry.
		q = __atomic_exchange_n(&t->cached_sigqueue, nullptr, __ATOMIC_SEQ_CST);
		if (!q && sigqueue_cachep)
			q = (struct sigqueue *)kmem_cache_alloc(sigqueue_cachep, flags);
	} else if (fatal_signal_report_setting) {
		static DEFINE_RATELIMIT_WINDOW(drop_rs, 5 * HZ, 10);
		if (__ratelimit(&drop_rs))
			printk(KERN_INFO "%s/%d: reached RLIMIT_SIGPENDING, dropped signal %d\n", current->comm,
			       task_pid_nr(current), sig);
	}
	// The limit and a failed allocation both end here, and the count and the user reference taken
	// above are given back.
	if (!q) {
		atomic_dec(&user->sigpending);
		user_struct_put(user);
		return nullptr;
	}
	INIT_LIST_HEAD(&q->list);
	q->flags = 0;
	// On success the entry keeps the user reference and the pending count; neither is dropped
	// here.
	q->user = user;
	return q;
}

// --- the ignore and job-control rules ------------------------------------------

static bool sig_handler_ignored(u32 handler, int sig)
{
	return handler == SIG_IGN || (handler == SIG_DFL && sig_kernel_ignore(sig));
}

static bool sig_ignored(struct task_struct *t, int sig)
{
	// A blocked signal is kept whatever its handler, since the action may change before it is
	// unblocked. real_blocked is the true mask while sys_rt_sigtimedwait has opened blocked_set,
	// so a signal being waited for is kept too.
	if (sig_in_words(t->blocked_set.sig, sig) || sig_in_words(t->inherited.real_blocked.sig, sig))
		return false;
	u32 handler = t->handlers->action[sig - 1].handler;
	bool ignored = sig_handler_ignored(handler, sig) ||
		       (handler == SIG_DFL && (t->group_signals->group_flags & SIGNAL_UNKILLABLE));
	if (!ignored)
		return false;
	// A tracer or an engine that asked to see ignored signals still does.
	if ((t->utrace_flags & UTRACE_EVENT_SIGNAL_IGN) || (t->trace_flags & PT_PTRACED))
		return false;
	return true;
}

// Applies the stop and continue side effects; true when the signal is to
// be queued.
static bool signal_prepare_job_control(int sig, struct task_struct *p)
{
	// These side effects come before the ignore test at the end, so SIGCONT resumes a stopped
	// group even when the signal itself is then dropped.
	struct signal_cache *signal = p->group_signals;
	if (!(signal->group_flags & SIGNAL_GROUP_EXIT) && sig_is_classic(sig)) {
		if (sig_kernel_stop(sig)) {
			// A stop signal discards each SIGCONT still pending, in the group's set and in every
			// thread's, and SIGCONT does the same to the stop signals below. The later of the two
			// wins.
			pending_remove_mask_low(&signal->group_pending, sigmask_bit(SIGCONT));
			pending_remove_mask_low(&p->private_pending, sigmask_bit(SIGCONT));
			for_each_other_thread(t, p) pending_remove_mask_low(&t->private_pending, sigmask_bit(SIGCONT));
		} else if (sig == SIGCONT) {
			pending_remove_mask_low(&signal->group_pending, SIG_KERNEL_STOP_MASK);
			struct task_struct *t = p;
			do {
				pending_remove_mask_low(&t->private_pending, SIG_KERNEL_STOP_MASK);
				unsigned int state = __TASK_STOPPED;
				u32 h = t->handlers->action[SIGCONT - 1].handler;
				// A thread that will run a SIGCONT handler is also woken from an interruptible
				// sleep; the others are woken only if they are stopped.
				if (h != SIG_DFL && h != SIG_IGN && !sig_in_words(t->blocked_set.sig, SIGCONT)) {
					set_tsk_thread_flag(t, TIF_SIGPENDING);
					state |= TASK_INTERRUPTIBLE;
				}
				task_wake_state(t, state);
				t = next_thread(t);
			} while (t != p);

			// The parent is not told here. The bit left in group_flags makes the next thread that
			// comes through signal_next_to_deliver send the notice.
			u32 why = 0;
			if (signal->group_flags & SIGNAL_STOP_STOPPED)
				why = SIGNAL_CLD_CONTINUED;
			else if (signal->group_stop_remaining)
				why = SIGNAL_CLD_STOPPED;
			if (why) {
				signal->group_flags = SIGNAL_STOP_CONTINUED | why;
				signal->group_stop_remaining = 0;
				signal->group_exit_status = 0;
			} else {
				// No stop was under way, but a thread may have dequeued a stop signal and not
				// acted on it yet. With this bit cleared, group_stop_current refuses to start that
				// stop.
				signal->group_flags &= ~SIGNAL_STOP_DEQUEUED;
			}
		}
	}
	return !sig_ignored(p, sig);
}

// Whether thread p can take sig now.
static bool wants_signal(int sig, struct task_struct *p)
{
	if (sig_in_words(p->blocked_set.sig, sig))
		return false;
	if (p->process_flags & PF_EXITING)
		return false;
	// SIGKILL is accepted before the stopped and traced test, so it reaches such threads as well.
	if (sig == SIGKILL)
		return true;
	if (p->run_state & (__TASK_STOPPED | __TASK_TRACED))
		return false;
	// The running task qualifies even with a signal pending; another thread that already has one
	// is passed over for a less busy one.
	return task_is_current(p) || !signal_pending(p);
}

// Expects the signal to be in a pending set already and only decides who is woken for it. When no
// thread wants it, it simply stays pending.
static void signal_complete_delivery(int sig, struct task_struct *p, int group)
{
	struct signal_cache *signal = p->group_signals;
	struct task_struct *t;
	if (wants_signal(sig, p)) {
		t = p;
	} else if (!group || thread_group_empty(p)) {
		return; // it waits until a thread unblocks it
	} else {
		// The search starts at the thread chosen last time, which spreads group signals over the
		// threads, and gives up after one full circle.
		t = signal->next_target ? signal->next_target : p;
		struct task_struct *start = t;
		while (!wants_signal(sig, t)) {
			t = next_thread(t);
			if (t == start)
				return;
		}
		signal->next_target = t;
	}

	// With the default action a plain fatal signal such as SIGTERM becomes a SIGKILL for every
	// thread at once. One that dumps core goes to the chosen thread alone, which writes the dump
	// in signal_next_to_deliver before the group exits. A tracer or an engine also keeps its
	// chance to see anything but SIGKILL.
	u32 handler = p->handlers->action[sig - 1].handler;
	if (handler == SIG_DFL && sig_fatal_default(sig) &&
	    !(signal->group_flags & (SIGNAL_UNKILLABLE | SIGNAL_GROUP_EXIT)) &&
	    !sig_in_words(t->inherited.real_blocked.sig, sig) &&
	    (sig == SIGKILL || (!(t->utrace_flags & UTRACE_EVENT_SIGNAL_ANY) && !(t->trace_flags & PT_PTRACED) &&
				!sig_kernel_coredump(sig)))) {
		// The whole group dies now: nobody will handle it.
		signal->group_flags = SIGNAL_GROUP_EXIT;
		signal->group_exit_status = (u32)sig;
		signal->group_stop_remaining = 0;
		struct task_struct *u = p;
		do {
			// Only the bit is set, without a queue entry, so this step needs no memory and cannot
			// fail.
			u->private_pending.signal[sigmask_word(SIGKILL)] |= sigmask_bit(SIGKILL);
			task_signal_wakeup(u, 1);
			u = next_thread(u);
		} while (u != p);
		return;
	}
	task_signal_wakeup(t, sig == SIGKILL);
}

// The sender's process id as the target's pid namespace numbers it; 0 when
// the sender is not visible there.
static s32 sender_tgid_seen_by(struct task_struct *t)
{
	struct pid *tp = t->pid_links[PIDTYPE_PID].pid;
	struct pid *sp = current->thread_group_leader->pid_links[PIDTYPE_PID].pid;
	if (!tp || !sp)
		return 0;
	// A pid has one number for each namespace level down to its own. A sender numbered 500 at
	// level 0 and 3 at level 1 is seen as 500 by a target in that level 0 namespace, and as 0 by a
	// target at level 2.
	struct pid_ns_record *ns = tp->numbers[tp->level].ns;
	if (!ns || ns->level > sp->level || sp->numbers[ns->level].ns != ns)
		return 0;
	return sp->numbers[ns->level].nr;
}


// While the group leader carries XF_LIVEDUMP, all signals but SIGKILL are dropped. SIGKILL passes
// to the leader, and to another thread only during the cloning phase.
static bool livedump_drops(int sig, struct task_struct *t)
{
	if (!(t->thread_group_leader->extra_flags & XF_LIVEDUMP))
		return false;
	if (sig != SIGKILL)
		return true;
	if (t == t->thread_group_leader)
		return false;
	return !(t->transient.livedump && t->transient.livedump->livedump_phase == LIVEDUMP_PHASE_CLONING);
}

// Runs under the target's siglock. Zero also covers a signal that was dropped, ignored or merged
// into a pending one; the only failure is -EAGAIN for a real-time signal.
int signal_send_core(int sig, struct siginfo *info, struct task_struct *t, int group)
{
	if (livedump_drops(sig, t))
		return 0;
	if (!signal_prepare_job_control(sig, t))
		return 0;
	struct sigpending *pending = group ? &t->group_signals->group_pending : &t->private_pending;
	// A classic signal is pending at most once: a second SIGUSR1 sent before the first is taken
	// adds nothing. Real-time signals go on and queue one record each.
	if (sig_is_classic(sig) && sig_in_words(pending->signal, sig))
		return 0;

	if (info != SIG_INFO_FORCED) {
		// Classic signals from the kernel, or with a si_code that is not negative, may pass the
		// user's limit. The merge above already bounds them to one entry per signal and set.
		bool override = sig_is_classic(sig) && (info_is_marker(info) || info->si_code >= 0);
		struct sigqueue *q = sigqueue_entry_alloc(sig, t, GFP_ATOMIC, override);
		if (q) {
			list_add_tail(&q->list, &pending->list);
			struct siginfo *r = &q->info;
			if (info == SIG_INFO_NONE) {
				memset(r, 0, sizeof(*r));
				r->si_signo = sig;
				r->si_code = SI_USER;
				r->fields.kill.pid = sender_tgid_seen_by(t);
				r->fields.kill.uid = sig_task_uid(current);
			} else if (info == SIG_INFO_PRIVATE) {
				memset(r, 0, sizeof(*r));
				r->si_signo = sig;
				r->si_code = SI_KERNEL;
			} else {
				siginfo_copy_fields(r, info);
			}
		} else if (sig >= SIGRTMIN &&
			   ((!info_is_marker(info) && info->si_code != SI_USER) || sig_in_words(pending->signal, sig))) {
			// A real-time instance that cannot queue its record, or that
			// would only merge into one already pending, is refused: it
			// must not be reported as sent and then lost.
			return -EAGAIN;
		}
	}

	__wake_up(&t->handlers->signalfd_wqh, TASK_NORMAL, 1, nullptr);
	pending->signal[sigmask_word(sig)] |= sigmask_bit(sig);
	// During a live dump the target itself is woken, with no choice of thread and no group kill,
	// because its SIGKILL is to give it a role in the dump.
	if (t->transient.livedump)
		task_signal_wakeup(t, 1);
	else
		signal_complete_delivery(sig, t, group);
	return 0;
}

int group_signal_send_locked(int sig, struct siginfo *info, struct task_struct *p)
{
	return signal_send_core(sig, info, p, 1);
}

int signal_send_to_thread_locked(int sig, struct siginfo *info, struct task_struct *p)
{
	return signal_send_core(sig, info, p, 0);
}

struct sighand_cache *task_sighand_lock(struct task_struct *t, u32 *flags)
	// returns holding the lock of the record it returns, which may change under it
	NO_THREAD_SAFETY_ANALYSIS
{
	// The record can be replaced between the load and the lock, so the pointer is compared again
	// once the lock is held and the loop starts over on a mismatch. The RCU section covers that
	// gap. Null means the task has no record any more; otherwise the caller unlocks with the flags
	// stored here.
	for (;;) {
		rcu_read_lock();
		struct sighand_cache *sh = __atomic_load_n(&t->handlers, __ATOMIC_ACQUIRE);
		if (!sh) {
			rcu_read_unlock();
			return nullptr;
		}
		spin_lock_irqsave(&sh->siglock, *flags);
		rcu_read_unlock();
		if (likely(sh == t->handlers))
			return sh;
		spin_unlock_irqrestore(&sh->siglock, *flags);
	}
}

int send_sig_info(int sig, struct siginfo *info, struct task_struct *p)
{
	if (sig < 1 || sig > _NSIG)
		return -EINVAL;
	return signal_send_locked_task(sig, info, p, 0);
}
EXPORT_SYMBOL(send_sig_info);

int send_sig(int sig, struct task_struct *p, int priv)
{
	// With priv set the record says SI_KERNEL and names no sender; otherwise it says SI_USER with
	// the current task's ids.
	return send_sig_info(sig, priv ? SIG_INFO_PRIVATE : SIG_INFO_NONE, p);
}
EXPORT_SYMBOL(send_sig);

// Makes sure that the thread cannot avoid the signal. An ignored or blocked one is reset to the
// default action and unblocked first, even if it had a handler; a handler whose signal is not
// blocked stays and will run.
int signal_force_deliver(int sig, struct siginfo *info, struct task_struct *t)
	// task_sighand_lock takes the lock of the record it returns
	NO_THREAD_SAFETY_ANALYSIS
{
	if (sig < 1 || sig > _NSIG)
		return -EINVAL;
	u32 flags;
	struct sighand_cache *sh = task_sighand_lock(t, &flags);
	if (!sh)
		return -ESRCH;
	const struct k_sigaction *action = &sh->action[sig - 1];
	bool blocked = sig_in_words(t->blocked_set.sig, sig);
	if (action->handler == SIG_IGN || blocked) {
		if (action->handler != SIG_DFL) {
			// The table may be a frozen one shared with another process, so the write goes through
			// sighand_actions_private. That can move sh->action, hence the pointer is read again.
			sighand_actions_private(sh)[sig - 1].handler = SIG_DFL;
			action = &sh->action[sig - 1];
		}
		if (blocked) {
			t->blocked_set.sig[sigmask_word(sig)] &= ~sigmask_bit(sig);
			sigpending_recalc_and_wake(t);
		}
	}
	// sig_ignored drops default-action signals for an unkillable group, so the flag has to go
	// before the send.
	if (action->handler == SIG_DFL)
		t->group_signals->group_flags &= ~SIGNAL_UNKILLABLE;
	int ret = signal_send_core(sig, info, t, 0);
	spin_unlock_irqrestore(&sh->siglock, flags);
	return ret;
}

int force_sig(int sig, struct task_struct *p) { return signal_force_deliver(sig, SIG_INFO_PRIVATE, p); }
EXPORT_SYMBOL(force_sig);

int force_sig_info(int sig, struct siginfo *info, struct task_struct *p)
{
	return signal_force_deliver(sig, info, p);
}
EXPORT_SYMBOL(force_sig_info);

int signal_force_deliver_forced(int sig, struct task_struct *p)
{
	return signal_force_deliver(sig, SIG_INFO_FORCED, p);
}

int signal_force_segv(int sig, struct task_struct *p)
	// task_sighand_lock takes the lock of the record it returns
	NO_THREAD_SAFETY_ANALYSIS
{
	// When SIGSEGV itself is the signal that failed, its handler is removed, so that force_sig
	// meets the default action instead of the same handler again. For other signals a SIGSEGV
	// handler is left in place.
	if (sig == SIGSEGV) {
		u32 flags;
		struct sighand_cache *sh = task_sighand_lock(p, &flags);
		if (sh) {
			if (sh->action[SIGSEGV - 1].handler != SIG_DFL)
				sighand_actions_private(sh)[SIGSEGV - 1].handler = SIG_DFL;
			spin_unlock_irqrestore(&sh->siglock, flags);
		}
	}
	return force_sig(SIGSEGV, p);
}

// --- POSIX timer entries -----------------------------------------------------------

struct sigqueue *sigqueue_alloc_prealloc(void)
{
	// The signal number is not known yet, and the 0 serves only the log line. The user's limit
	// applies, and the allocation may sleep.
	struct sigqueue *q = sigqueue_entry_alloc(0, current, GFP_KERNEL, false);
	if (q)
		q->flags |= SIGQUEUE_PREALLOC;
	return q;
}

void sigqueue_release_prealloc(struct sigqueue *q)
{
	BUG_ON(!(q->flags & SIGQUEUE_PREALLOC));
	spinlock_t *lock = &current->handlers->siglock;
	spin_lock_irq(lock);
	// The flag is cleared and the list tested under one hold of the lock, so no dequeue can come
	// between the two and leave both sides, or neither, to free the entry.
	q->flags &= ~SIGQUEUE_PREALLOC;
	// A queued entry is freed by the dequeue that takes it.
	bool queued = !list_empty(&q->list);
	spin_unlock_irq(lock);
	if (!queued)
		sigqueue_free_entry(q);
}

// Returns 0 when the entry is queued or counted as an overrun, 1 when the signal is ignored, and
// -1 when the target has no signal record any more.
int sigqueue_send_timer(struct sigqueue *q, struct task_struct *t, int group)
	// task_sighand_lock takes the lock of the record it returns
	NO_THREAD_SAFETY_ANALYSIS
{
	BUG_ON(!(q->flags & SIGQUEUE_PREALLOC));
	int sig = q->info.si_signo;
	u32 flags;
	struct sighand_cache *sh = task_sighand_lock(t, &flags);
	if (!sh)
		return -1;
	int ret = 1;
	if (!sig_ignored(t, sig)) {
		ret = 0;
		// A timer has a single entry, so an expiry that finds it still queued is only counted.
		// Three expiries before the signal is taken leave one entry with an overrun of 2.
		if (unlikely(!list_empty(&q->list))) {
			BUG_ON((u32)q->info.si_code != (u32)KSI_TIMER);
			q->info.fields.timer.overrun++;
		} else {
			q->info.fields.timer.overrun = 0;
			__wake_up(&sh->signalfd_wqh, TASK_NORMAL, 1, nullptr);
			struct sigpending *pending = group ? &t->group_signals->group_pending : &t->private_pending;
			list_add_tail(&q->list, &pending->list);
			pending->signal[sigmask_word(sig)] |= sigmask_bit(sig);
			signal_complete_delivery(sig, t, group);
		}
	}
	spin_unlock_irqrestore(&sh->siglock, flags);
	return ret;
}

}
