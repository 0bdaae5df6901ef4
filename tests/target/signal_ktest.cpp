// Signals on the board, from the init thread: real-time instances come back
// in order with their records through rt_sigtimedwait, an empty wait with a
// timeout sleeps on the real tick, and a signal to a kernel thread asleep
// interruptibly wakes it early with the signal pending.
#include <orvane/signal.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/kthread.h>
#include <orvane/completion.h>
#include <orvane/jiffies.h>
#include <orvane/timer.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/err.h>
#include <orvane/ktest.h>
#include <orvane/mm.h>
#include "user_scratch.h"

namespace {

struct sleeper_result {
	struct completion done;
	long left;
	int sig;
};

int sleeper(void *data)
{
	auto *r = (struct sleeper_result *)data;
	allow_signal(SIGUSR1);
	set_current_state(TASK_INTERRUPTIBLE);
	r->left = schedule_timeout(5 * HZ);
	struct task_struct *me = get_current();
	struct siginfo info;
	spin_lock_irq(&me->handlers->siglock);
	r->sig = dequeue_signal(me, &me->blocked_set, &info);
	spin_unlock_irq(&me->handlers->siglock);
	complete(&r->done);
	while (!kthread_should_stop()) {
		set_current_state(TASK_INTERRUPTIBLE);
		schedule();
	}
	return 0;
}

int signal_calls(user_scratch &mem)
{
	struct task_struct *me = get_current();
	struct sigset_words set = {{0, 1u << (SIGRTMIN + 1 - 33)}};
	const struct timespec zero_ts = {}, twenty_ms_ts = {0, 20000000};
	auto *uset = mem.put(set);
	auto *uinfo = (struct siginfo __user *)mem.take(sizeof(struct siginfo));
	auto *zero = mem.put(zero_ts), *twenty_ms = mem.put(twenty_ms_ts);
	if (!uset || !uinfo || !zero || !twenty_ms)
		return -ENOMEM;
	sigprocmask(SIG_BLOCK, &set, nullptr);
	for (s32 v = 1; v <= 2; v++) {
		struct siginfo q = {};
		q.si_signo = SIGRTMIN + 1;
		q.si_code = SI_QUEUE;
		q.fields.rt.value = v;
		if (send_sig_info(SIGRTMIN + 1, &q, me))
			return -EIO;
	}
	long a = sys_rt_sigtimedwait(uset, uinfo, zero, 8);
	s32 va = mem.get(uinfo).fields.rt.value;
	long b = sys_rt_sigtimedwait(uset, uinfo, zero, 8);
	s32 vb = mem.get(uinfo).fields.rt.value;
	long c = sys_rt_sigtimedwait(uset, uinfo, zero, 8);
	u64 start = jiffies_64;
	long d = sys_rt_sigtimedwait(uset, uinfo, twenty_ms, 8);
	u64 waited = jiffies_64 - start;
	sigprocmask(SIG_UNBLOCK, &set, nullptr);

	static struct sleeper_result r;
	init_completion(&r.done);
	r.left = -1;
	struct task_struct *t = kthread_create(sleeper, &r, "ksigsleep");
	if (IS_ERR(t))
		return (int)PTR_ERR(t);
	wake_up_process(t);
	schedule_timeout_uninterruptible(10);
	int sent = send_sig(SIGUSR1, t, 1);
	unsigned long rest = wait_for_completion_timeout(&r.done, 2 * HZ);
	kthread_stop(t);
	printk(KERN_INFO "signal_calls: %ld %d, %ld %d, %ld, %ld after %u; sent %d woken %d left %s sig %d\n", a, va,
	       b, vb, c, d, waited >= 20 ? 20u : (unsigned)waited, sent, rest ? 1 : 0,
	       r.left > 0 && r.left < 5 * HZ ? "some" : "none", r.sig);
	return a == SIGRTMIN + 1 && va == 1 && b == SIGRTMIN + 1 && vb == 2 && c == -EAGAIN && d == -EAGAIN &&
			       waited >= 20 && !sent && rest && r.left > 0 && r.sig == SIGUSR1
		       ? 0
		       : -EINVAL;
}

// The calls take user addresses: the records are in user memory of the
// check's own.
int signal_waits(void)
{
	user_scratch mem(PAGE_SIZE);
	return mem.error() ? mem.error() : signal_calls(mem);
}
KTEST_LATE(signal_waits);

} // namespace
