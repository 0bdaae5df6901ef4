// Taking the next signal off the pending sets: the thread's own set first,
// then the group's, with the re-arming of a periodic real-time timer when
// its SIGALRM is taken.
#include <orvane/types.h>
#include <orvane/bug.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>
#include <orvane/hrtimer.h>
#include <orvane/posix-timers.h>
#include <orvane/ktime.h>
#include <orvane/string.h>
#include <orvane/export.h>
#include "signal_internal.h"

extern "C" {

static int pending_dequeue_one(struct sigpending *pending, const struct sigset_words *mask, struct siginfo *info)
{
	int sig = sigpending_first_unblocked(pending, mask);
	if (!sig)
		return 0;
	struct task_struct *me = current;
	if (me->inherited.notifier && me->inherited.notifier_mask && sig_in_words(me->inherited.notifier_mask->sig, sig) &&
	    !me->inherited.notifier(me->inherited.notifier_data)) {
		// The driver holds it back: it stays pending.
		clear_tsk_thread_flag(me, TIF_SIGPENDING);
		return 0;
	}
	struct sigqueue *first = nullptr, *q;
	bool more = false;
	list_for_each_entry(q, &pending->list, list) {
		if (q->info.si_signo != sig)
			continue;
		if (first) {
			more = true;
			break;
		}
		first = q;
	}
	if (!more)
		pending->signal[sigmask_word(sig)] &= ~sigmask_bit(sig);
	if (first) {
		list_del_init(&first->list);
		siginfo_copy_fields(info, &first->info);
		sigqueue_free_dequeued(first);
	} else {
		// Pending without an entry: nothing is known of the sender.
		memset(info, 0, sizeof(*info));
		info->si_signo = sig;
		info->si_code = SI_USER;
	}
	return sig;
}

int dequeue_signal(struct task_struct *tsk, const struct sigset_words *mask, struct siginfo *info)
	// called with the siglock held; drops it to re-arm a timer
	NO_THREAD_SAFETY_ANALYSIS
{
	WARN_ON_ONCE(tsk != current);
	struct signal_cache *sig = tsk->group_signals;
	int signr = pending_dequeue_one(&tsk->private_pending, mask, info);
	if (!signr) {
		signr = pending_dequeue_one(&sig->group_pending, mask, info);
		if (signr == SIGALRM) {
			// A periodic real-time interval timer goes on from now.
			struct hrtimer *tmr = &sig->real_timer;
			if (!(tmr->state & HRTIMER_STATE_ENQUEUED) && ktime_to_ns(sig->it_real_incr) && tmr->base) {
				hrtimer_forward(tmr, tmr->base->get_time(), sig->it_real_incr);
				hrtimer_start(tmr, tmr->expires, HRTIMER_MODE_ABS);
			}
		}
	}
	recalc_sigpending();
	if (signr && (u32)info->si_code == (u32)KSI_TIMER && info->fields.timer.sys_private) {
		// A periodic POSIX timer is re-armed now that its signal is taken;
		// arming a CPU timer takes the siglock itself.
		spin_unlock(&tsk->handlers->siglock);
		posix_timer_rearm_on_dequeue(info);
		spin_lock(&tsk->handlers->siglock);
		info->fields.timer.sys_private = 0;
	}
	if (signr && sig_kernel_stop(signr))
		sig->group_flags |= SIGNAL_STOP_DEQUEUED;
	return signr;
}
EXPORT_SYMBOL(dequeue_signal);

}
