// The pending sets and their queue entries: allocation against the
// owner's limit, flushes and removals, the pending flag and the wake-up of
// a receiver, and the action table and mask operations built on them.
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/bug.h>
#include <orvane/kernel.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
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
#include "signal_internal.h"

extern "C" {

struct user_struct *task_real_user(struct task_struct *t)
{
	const struct cred *c = t->real_cred;
	return c && c->user ? c->user : &root_user_record;
}

u32 sig_task_uid(const struct task_struct *t)
{
	const struct cred *c = t->real_cred;
	return c ? c->uid : 0;
}

static void sigqueue_entry_drop_user(struct sigqueue *q)
{
	atomic_dec(&q->user->sigpending);
	user_struct_put(q->user);
	q->user = nullptr;
}

void sigqueue_free_entry(struct sigqueue *q)
{
	if (q->flags & SIGQUEUE_PREALLOC)
		return;
	sigqueue_entry_drop_user(q);
	kmem_cache_free(sigqueue_cachep, q);
}

// Delivery removed q: a real-time task keeps it as its spare.
void sigqueue_free_dequeued(struct sigqueue *q)
{
	if (q->flags & SIGQUEUE_PREALLOC)
		return;
	struct task_struct *me = current;
	if (rt_prio(me->normal_prio_value) && !me->cached_sigqueue) {
		sigqueue_entry_drop_user(q);
		struct sigqueue *old = __atomic_exchange_n(&me->cached_sigqueue, q, __ATOMIC_SEQ_CST);
		if (!old)
			return;
		q = old; // lost a race with a sender: free what it left
		kmem_cache_free(sigqueue_cachep, q);
		return;
	}
	sigqueue_free_entry(q);
}

void sigqueue_cache_release(struct task_struct *t)
{
	struct sigqueue *q = __atomic_exchange_n(&t->cached_sigqueue, nullptr, __ATOMIC_SEQ_CST);
	if (q)
		kmem_cache_free(sigqueue_cachep, q);
}

// --- pending sets ----------------------------------------------------------

int sigpending_first_unblocked(const struct sigpending *pending, const struct sigset_words *mask)
{
	for (int i = 0; i < 2; i++) {
		u32 set = pending->signal[i] & ~mask->sig[i];
		if (set)
			return i * 32 + __builtin_ctz(set) + 1;
	}
	return 0;
}

static noinline void pending_free_entries(struct sigpending *queue)
{
	while (!list_empty(&queue->list)) {
		auto *q = list_first_entry(&queue->list, struct sigqueue, list);
		list_del_init(&q->list);
		sigqueue_free_entry(q);
	}
}

// An empty queue, the common case, is two stores and a test: no frame.
void pending_flush(struct sigpending *queue)
{
	queue->signal[0] = queue->signal[1] = 0;
	if (!list_empty(&queue->list))
		pending_free_entries(queue);
}

// Removes the signals of mask from the set and their entries: 1 when any
// was pending.
int pending_remove_set(struct sigpending *s, const struct sigset_words *mask)
{
	u32 hit0 = s->signal[0] & mask->sig[0], hit1 = s->signal[1] & mask->sig[1];
	if (!hit0 && !hit1)
		return 0;
	s->signal[0] &= ~mask->sig[0];
	s->signal[1] &= ~mask->sig[1];
	struct sigqueue *q, *n;
	list_for_each_entry_safe(q, n, &s->list, list) {
		if (sig_in_words(mask->sig, q->info.si_signo)) {
			list_del_init(&q->list);
			sigqueue_free_entry(q);
		}
	}
	return 1;
}

// The same for a mask over the classic signals only.
int pending_remove_mask_low(struct sigpending *s, u32 mask)
{
	struct sigset_words m = {{mask, 0}};
	return pending_remove_set(s, &m);
}

void signals_flush_locked(struct task_struct *t)
{
	clear_tsk_thread_flag(t, TIF_SIGPENDING);
	pending_flush(&t->private_pending);
	pending_flush(&t->group_signals->group_pending);
}

void flush_signals(struct task_struct *t)
{
	u32 flags;
	spin_lock_irqsave(&t->handlers->siglock, flags);
	signals_flush_locked(t);
	spin_unlock_irqrestore(&t->handlers->siglock, flags);
}
EXPORT_SYMBOL(flush_signals);

// A task is released: its queue goes, with its spare entry.
void pending_flush_on_release(struct task_struct *t)
{
	pending_flush(&t->private_pending);
	// Only the task itself keeps a spare, as it takes a signal, and a
	// released task takes none: one seen missing stays missing.
	if (READ_ONCE(t->cached_sigqueue))
		sigqueue_cache_release(t);
}

// Keeps the POSIX-timer entries that are queued; they are their timer's.
void pending_flush_timer_signals(struct sigpending *pending)
{
	struct sigqueue *q, *n;
	list_for_each_entry_safe(q, n, &pending->list, list) {
		if ((u32)q->info.si_code == (u32)KSI_TIMER) {
			int sig = q->info.si_signo;
			list_del_init(&q->list);
			bool more = false;
			struct sigqueue *r;
			list_for_each_entry(r, &pending->list, list) more |= r->info.si_signo == sig;
			if (!more)
				pending->signal[sigmask_word(sig)] &= ~sigmask_bit(sig);
			sigqueue_free_entry(q);
		}
	}
}

// A new program: the signals of the old one's POSIX timers go.
void exec_flush_timer_signals(void)
{
	struct task_struct *me = current;
	spin_lock_irq(&me->handlers->siglock);
	pending_flush_timer_signals(&me->private_pending);
	pending_flush_timer_signals(&me->group_signals->group_pending);
	spin_unlock_irq(&me->handlers->siglock);
}

// --- waking the receiver -----------------------------------------------------

void task_signal_wakeup(struct task_struct *t, int resume)
{
	set_tsk_thread_flag(t, TIF_SIGPENDING);
	if (t == current)
		return;
	unsigned int mask = TASK_INTERRUPTIBLE;
	if (resume)
		mask |= TASK_WAKEKILL;
	task_wake_state(t, mask);
}

void sigpending_recalc_and_wake(struct task_struct *t)
{
	if (t->group_signals->group_stop_remaining ||
	    sigpending_first_unblocked(&t->private_pending, &t->blocked_set) ||
	    sigpending_first_unblocked(&t->group_signals->group_pending, &t->blocked_set))
		task_signal_wakeup(t, 0);
}

// The other threads of t's group, t excluded.

void thread_group_kill_others(struct task_struct *p)
{
	p->group_signals->group_stop_remaining = 0;
	for_each_other_thread(t, p) {
		if (t->exit_phase)
			continue;
		t->private_pending.signal[sigmask_word(SIGKILL)] |= sigmask_bit(SIGKILL);
		task_signal_wakeup(t, 1);
	}
}

void sig_blocked_set(struct task_struct *t, const struct sigset_words *s)
{
	t->blocked_set = *s;
	sigset_strip_kernel_only(&t->blocked_set);
}

void recalc_sigpending(void)
{
	struct task_struct *t = current;
	struct signal_cache *sig = t->group_signals; // none yet for a bare boot task
	if ((t->utrace_flags && utrace_interrupt_pending()) || sigpending_first_unblocked(&t->private_pending, &t->blocked_set) ||
	    (sig && (sig->group_stop_remaining || sigpending_first_unblocked(&sig->group_pending, &t->blocked_set))))
		set_tsk_thread_flag(t, TIF_SIGPENDING);
	else
		clear_tsk_thread_flag(t, TIF_SIGPENDING);
}
EXPORT_SYMBOL(recalc_sigpending);

// --- actions ----------------------------------------------------------------------

static void pending_remove_everywhere(struct task_struct *p, int sig)
{
	struct sigset_words m = {};
	m.sig[sigmask_word(sig)] = sigmask_bit(sig);
	pending_remove_set(&p->group_signals->group_pending, &m);
	struct task_struct *t = p;
	do {
		pending_remove_set(&t->private_pending, &m);
		t = next_thread(t);
	} while (t != p);
}

int sigaction_install(int sig, const struct k_sigaction *act, struct k_sigaction *oact)
{
	if (sig < 1 || sig > _NSIG || (act && sig_kernel_only(sig)))
		return -EINVAL;
	struct task_struct *me = current;
	struct sighand_cache *sh = me->handlers;
	spin_lock_irq(&sh->siglock);
	if (oact)
		*oact = sh->action[sig - 1];
	if (act) {
		struct k_sigaction *k = &sighand_actions_private(sh)[sig - 1];
		*k = *act;
		k->mask[0] &= ~SIG_KERNEL_ONLY_MASK;
		if (k->handler == SIG_IGN || (k->handler == SIG_DFL && sig_kernel_ignore(sig)))
			pending_remove_everywhere(me, sig);
	}
	spin_unlock_irq(&sh->siglock);
	return 0;
}

// True when the reset would leave every action as it is.
static bool actions_reset_noop(const struct k_sigaction *action, int force_default)
{
	for (int i = 0; i < _NSIG; i++) {
		const struct k_sigaction &ka = action[i];
		if ((ka.handler != SIG_DFL && (force_default || ka.handler != SIG_IGN)) || ka.flags || ka.mask[0] ||
		    ka.mask[1])
			return false;
	}
	return true;
}

void signal_handlers_reset(struct task_struct *t, int force_default)
{
	struct sighand_cache *sh = t->handlers;
	if (!sh)
		return;
	// A frozen table is shared: it is traded for a copy only when the reset
	// changes something. Its answer for exec's reset is kept with it.
	if (struct sigaction_frozen *f = sh->frozen) {
		if (force_default) {
			if (actions_reset_noop(f->action, 1))
				return;
		} else {
			u32 form = __atomic_load_n(&f->reset_form, __ATOMIC_RELAXED);
			if (form == SIGACTION_RESET_UNKNOWN) {
				form = actions_reset_noop(f->action, 0) ? SIGACTION_RESET_NOOP : SIGACTION_RESET_CHANGES;
				__atomic_store_n(&f->reset_form, form, __ATOMIC_RELAXED);
			}
			if (form == SIGACTION_RESET_NOOP)
				return;
		}
	}
	spin_lock_irq(&sh->siglock);
	struct k_sigaction *action = sighand_actions_private(sh);
	for (int i = 0; i < _NSIG; i++) {
		struct k_sigaction &ka = action[i];
		if (force_default || ka.handler != SIG_IGN)
			ka.handler = SIG_DFL;
		ka.flags = 0;
		ka.mask[0] = ka.mask[1] = 0;
	}
	spin_unlock_irq(&sh->siglock);
}

void signals_ignore_all(struct task_struct *t)
{
	if (!t->handlers)
		return;
	spin_lock_irq(&t->handlers->siglock);
	struct k_sigaction *action = sighand_actions_private(t->handlers);
	for (int i = 0; i < _NSIG; i++) {
		struct k_sigaction &ka = action[i];
		ka.handler = SIG_IGN;
		ka.flags = 0;
		ka.mask[0] = ka.mask[1] = 0;
	}
	signals_flush_locked(t);
	spin_unlock_irq(&t->handlers->siglock);
}

int block_all_signals(int (*notifier)(void *priv), void *priv, struct sigset_words *mask)
{
	struct task_struct *me = current;
	spin_lock_irq(&me->handlers->siglock);
	me->inherited.notifier_mask = mask;
	me->inherited.notifier_data = priv;
	me->inherited.notifier = notifier;
	spin_unlock_irq(&me->handlers->siglock);
	return 0;
}
EXPORT_SYMBOL(block_all_signals);

void unblock_all_signals(void)
{
	struct task_struct *me = current;
	spin_lock_irq(&me->handlers->siglock);
	me->inherited.notifier = nullptr;
	me->inherited.notifier_data = nullptr;
	me->inherited.notifier_mask = nullptr;
	recalc_sigpending();
	spin_unlock_irq(&me->handlers->siglock);
}
EXPORT_SYMBOL(unblock_all_signals);

// --- masks --------------------------------------------------------------------

int sigprocmask(int how, const struct sigset_words *set, struct sigset_words *oldset)
{
	struct task_struct *me = current;
	int error = 0;
	spin_lock_irq(&me->handlers->siglock);
	if (oldset)
		*oldset = me->blocked_set;
	struct sigset_words n = me->blocked_set;
	switch (how) {
	case SIG_BLOCK:
		n.sig[0] |= set->sig[0];
		n.sig[1] |= set->sig[1];
		break;
	case SIG_UNBLOCK:
		n.sig[0] &= ~set->sig[0];
		n.sig[1] &= ~set->sig[1];
		break;
	case SIG_SETMASK:
		n = *set;
		break;
	default:
		error = -EINVAL;
	}
	if (!error)
		sig_blocked_set(me, &n);
	recalc_sigpending();
	spin_unlock_irq(&me->handlers->siglock);
	return error;
}
EXPORT_SYMBOL(sigprocmask);

}
