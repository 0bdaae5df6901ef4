// Signals as far as tasks are created and stopped: the pending set and its
// work flag, a forced signal marked pending, and taking a pending signal
// off the set. No queueing, delivery or actions: there is nothing to
// ignore, reset or allow.
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>

extern "C" {

void sigqueue_cache_init(void) {}
void current_signal_unkillable_set(void) {}

void recalc_sigpending(void)
{
	struct task_struct *t = current;
	bool pending = false;
	for (int i = 0; i < 2; i++) {
		u32 set = t->private_pending.signal[i];
		if (t->group_signals)
			set |= t->group_signals->group_pending.signal[i];
		if (set & ~t->blocked_set.sig[i])
			pending = true;
	}
	if (pending)
		set_tsk_thread_flag(t, TIF_SIGPENDING);
	else
		clear_tsk_thread_flag(t, TIF_SIGPENDING);
}

int force_sig(int sig, struct task_struct *p)
{
	p->private_pending.signal[(sig - 1) / 32] |= 1u << ((sig - 1) % 32);
	set_tsk_thread_flag(p, TIF_SIGPENDING);
	return 0;
}

// No actions or queues yet: a sent signal is marked pending like a forced one.
int send_sig(int sig, struct task_struct *p, int)
{
	return force_sig(sig, p);
}

int sigpending_first_unblocked(const struct sigpending *pending, const struct sigset_words *mask)
{
	for (int i = 0; i < 2; i++) {
		u32 set = pending->signal[i] & ~mask->sig[i];
		if (set)
			return i * 32 + __builtin_ctz(set) + 1;
	}
	return 0;
}

// Only the pending bits exist, so every signal is described as sent by
// the kernel with no sender.
int dequeue_signal(struct task_struct *tsk, const struct sigset_words *mask, struct siginfo *info)
{
	struct sigpending *from = &tsk->private_pending;
	int sig = sigpending_first_unblocked(from, mask);
	if (!sig && tsk->group_signals) {
		from = &tsk->group_signals->group_pending;
		sig = sigpending_first_unblocked(from, mask);
	}
	if (!sig)
		return 0;
	from->signal[(sig - 1) / 32] &= ~(1u << ((sig - 1) % 32));
	*info = {};
	info->si_signo = sig;
	info->si_code = SI_KERNEL;
	if (tsk == current)
		recalc_sigpending();
	return sig;
}

void signals_ignore_all(struct task_struct *) {}
void signal_handlers_reset(struct task_struct *, int) {}
int allow_signal(int) { return 0; }

}

// Every other thread of the group gets SIGKILL, straight into its private
// set; no group stop can be in progress without stop support.
extern "C" void thread_group_kill_others(struct task_struct *p)
{
	struct task_struct *t;
	list_for_each_entry(t, &p->thread_link, thread_link) {
		if (t->process_flags & PF_EXITING)
			continue;
		t->private_pending.signal[0] |= 1u << (SIGKILL - 1);
		set_tsk_thread_flag(t, TIF_SIGPENDING);
		wake_up_process(t);
	}
}

// No POSIX timers exist, so none of their signals can be pending.
extern "C" void exec_flush_timer_signals(void) {}
