// How a task is scheduled: its policy and real-time priority, its nice
// value, the priority lent by priority inheritance, processor affinity on
// the one processor, and the sched_* system calls around them.
#include "sched.h"
#include <orvane/sched_signal.h>
#include <orvane/pid.h>
#include <orvane/cred.h>
#include <orvane/security.h>
#include <orvane/fork.h>
#include <orvane/jiffies.h>
#include <orvane/uaccess.h>
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/rcupdate.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/hardirq.h>
#include <orvane/export.h>
#include <orvane/rtmutex.h>

namespace {

bool rt_policy(int policy) { return policy == SCHED_FIFO || policy == SCHED_RR; }
// Number 4 lies inside the range but is refused; the priority tables further down hold -EINVAL in
// the same slot.
bool valid_policy(int policy) { return policy >= SCHED_NORMAL && policy <= SCHED_IDLE && policy != 4; }

u32 task_rlimit_cur(struct task_struct *p, int limit) { return p->group_signals->rlimits[limit].rlim_cur; }

// The caller acts on its own tasks: its effective uid is the target's
// effective or real uid. A task without credentials (a kernel thread
// started before they existed) is root's.
bool same_owner(struct task_struct *p)
{
	const struct cred *pc = p->real_cred;
	uid_t euid = current_euid();
	if (!pc)
		return euid == 0;
	return euid == pc->euid || euid == pc->uid;
}

// The class calls around a change of class or priority of a queued task.
void class_change_notify(struct run_queue *rq, struct task_struct *p, const struct sched_policy_class *old_class,
			 int oldprio, int running) REQUIRES(runqueue.lock)
{
	// p already carries its new class here, so comparing with the saved one tells a mere priority
	// change from a move. On a move the old class hears of it before the new one. Each hook may be
	// null, as class_left is in the fair class.
	if (p->sched_class_ptr == old_class) {
		if (p->sched_class_ptr->priority_changed)
			p->sched_class_ptr->priority_changed(rq, p, oldprio, running);
	} else {
		if (old_class->class_left)
			old_class->class_left(rq, p, running);
		if (p->sched_class_ptr->class_entered)
			p->sched_class_ptr->class_entered(rq, p, running);
	}
}

} // namespace

extern "C" {

struct task_struct *runqueue_idle(void) { return runqueue.idle_task; }

void task_policy_apply(struct run_queue *rq, struct task_struct *p, int policy, int rtp)
{
	// The task must be off the queue: its place there and the queue's total weight depend on the
	// fields changed below.
	BUG_ON(p->se.queued);
	p->policy = (u32)policy;
	p->sched_class_ptr = rt_policy(policy) ? &rt_sched_class_table : &fair_sched_class_table;
	p->rt_priority_value = (u32)rtp;
	// Real-time priorities are turned round so that a smaller number is better: with MAX_RT_PRIO
	// at 100, priority 1 becomes 98 and 50 becomes 49. Fair tasks use the priority that comes from
	// their nice value.
	p->normal_prio_value = rt_policy(policy) ? MAX_RT_PRIO - 1 - rtp : p->static_nice_prio;
	p->prio = rt_mutex_effective_prio(p);
	task_load_weight_set(p);
}

// Checks the request without the queue lock, then takes the locks, removes the task, applies the
// policy and puts it back. A negative policy keeps the task's present policy and reset-on-fork
// flag. With check at 0 the permission tests are skipped, but the policy and priority ranges still
// hold.
int sched_setscheduler_core(struct task_struct *p, int policy, const struct sched_param *param, int check)
{
	BUG_ON(in_interrupt());
	int oldpolicy = -1;
	bool reset;
	if (policy < 0) {
		reset = p->bit_flags & TBIT_RESET_ON_FORK;
		policy = oldpolicy = (int)p->policy;
	} else {
		reset = policy & SCHED_RESET_ON_FORK;
		policy &= ~SCHED_RESET_ON_FORK;
		if (!valid_policy(policy))
			return -EINVAL;
	}
recheck:
	int prio = param->sched_priority;
	// Real-time policies need a priority of at least 1 and the others need exactly 0, so
	// SCHED_FIFO with 0 and SCHED_NORMAL with 5 are both refused.
	if (prio < 0 || prio > MAX_USER_RT_PRIO - 1 || rt_policy(policy) != (prio != 0))
		return -EINVAL;

	if (check && !capable(CAP_SYS_NICE)) {
		if (prio) {
			if (!p->handlers)
				return -ESRCH;
			unsigned long flags;
			spin_lock_irqsave(&p->handlers->siglock, flags);
			u32 limit = task_rlimit_cur(p, RLIMIT_RTPRIO);
			spin_unlock_irqrestore(&p->handlers->siglock, flags);
			// Without the capability, a limit of 0 bars a switch to another real-time policy.
			// Otherwise only a priority above both the present one and the limit is refused: from
			// 10 with a limit of 5, going to 8 passes and going to 12 fails.
			if ((int)p->policy != policy && !limit)
				return -EPERM;
			if ((u32)prio > p->rt_priority_value && (u32)prio > limit)
				return -EPERM;
		}
		// An unprivileged caller can neither leave SCHED_IDLE nor, below, clear a reset-on-fork
		// flag that is already set.
		if (p->policy == SCHED_IDLE && policy != SCHED_IDLE)
			return -EPERM;
		if (!same_owner(p))
			return -EPERM;
		if ((p->bit_flags & TBIT_RESET_ON_FORK) && !reset)
			return -EPERM;
	}
	if (check) {
		int err = capability_setscheduler_allow(p);
		if (err)
			return err;
	}

	unsigned long pi_flags, flags;
	// pi_lock is the outer lock and the run queue lock the inner one. set_user_nice and
	// rt_tasks_reset_to_normal take them in the same order, and a reversed order could deadlock.
	spin_lock_irqsave(&p->pi_lock, pi_flags);
	struct run_queue *rq = task_runqueue_lock(p, &flags);
	if (oldpolicy != -1 && oldpolicy != (int)p->policy) {
		// It changed while we checked: check again against what it is now.
		policy = oldpolicy = (int)p->policy;
		reset = p->bit_flags & TBIT_RESET_ON_FORK;
		spin_unlock_irqrestore(&runqueue.lock, flags);
		spin_unlock_irqrestore(&p->pi_lock, pi_flags);
		goto recheck;
	}
	runqueue_clock_update(rq);
	// Both states are noted before anything changes, because the steps after the policy change
	// must mirror those before it.
	bool queued = p->se.queued;
	bool running = task_is_current(p);
	if (queued)
		task_deactivate(rq, p, 0);
	// put_prev goes to the old class and set_current below to the new one, since task_policy_apply
	// replaces the class pointer in between.
	if (running)
		p->sched_class_ptr->put_prev(rq, p);

	if (reset)
		p->bit_flags |= TBIT_RESET_ON_FORK;
	else
		p->bit_flags &= ~TBIT_RESET_ON_FORK;
	int oldprio = p->prio;
	const struct sched_policy_class *old_class = p->sched_class_ptr;
	task_policy_apply(rq, p, policy, prio);

	if (running)
		p->sched_class_ptr->set_current(rq);
	if (queued) {
		// The last argument asks for the front of the queue: a running task whose priority got
		// worse does not fall behind others already waiting at its new level.
		task_activate(rq, p, 0, running && oldprio < p->prio);
		class_change_notify(rq, p, old_class, oldprio, running);
	}
	spin_unlock_irqrestore(&runqueue.lock, flags);
	spin_unlock_irqrestore(&p->pi_lock, pi_flags);
	rt_mutex_reprioritise_blocked(p);
	return 0;
}

int sched_setscheduler(struct task_struct *p, int policy, const struct sched_param *param)
{
	return sched_setscheduler_core(p, policy, param, 1);
}
EXPORT_SYMBOL_GPL(sched_setscheduler);

int sched_setscheduler_kernel(struct task_struct *p, int policy, const struct sched_param *param)
{
	return sched_setscheduler_core(p, policy, param, 0);
}

// The caller for pid 0, else the task of that number in the caller's
// namespace; null when there is none.
struct task_struct *task_find_by_pid_or_current(s32 pid)
{
	return pid ? find_task_by_vpid(pid) : current;
}

// The task pid names (0: the caller) with a reference the caller drops, or
// nullptr.
static struct task_struct *task_get_by_pid_or_current(s32 pid)
{
	// The reference is taken inside the read section; after it ends, an unreferenced task could be
	// freed before the caller used it.
	rcu_read_lock();
	struct task_struct *p = task_find_by_pid_or_current(pid);
	if (p)
		get_task_struct(p);
	rcu_read_unlock();
	return p;
}

long sched_setscheduler_user(s32 pid, int policy, struct sched_param __user *param)
{
	if (!param || pid < 0)
		return -EINVAL;
	struct sched_param lp;
	if (copy_from_user(&lp, param, sizeof(lp)))
		return -EFAULT;
	struct task_struct *p = task_get_by_pid_or_current(pid);
	if (!p)
		return -ESRCH;
	int ret = sched_setscheduler(p, policy, &lp);
	put_task_struct(p);
	return ret;
}

long sys_sched_setparam(s32 pid, struct sched_param __user *param)
{
	// The -1 tells the core to keep the task's present policy and change only the priority.
	return sched_setscheduler_user(pid, -1, param);
}

long sys_sched_setscheduler(s32 pid, int policy, struct sched_param __user *param)
{
	// Negative values are refused here because the core would read them as a request to keep the
	// policy.
	if (policy < 0)
		return -EINVAL;
	return sched_setscheduler_user(pid, policy, param);
}

long sys_sched_getscheduler(s32 pid)
{
	if (pid < 0)
		return -EINVAL;
	long ret = -ESRCH;
	read_lock(&tasklist_lock);
	if (struct task_struct *p = task_find_by_pid_or_current(pid))
		ret = (long)p->policy | ((p->bit_flags & TBIT_RESET_ON_FORK) ? SCHED_RESET_ON_FORK : 0);
	read_unlock(&tasklist_lock);
	return ret;
}

long sys_sched_getparam(s32 pid, struct sched_param __user *param)
{
	if (!param || pid < 0)
		return -EINVAL;
	struct sched_param lp;
	read_lock(&tasklist_lock);
	struct task_struct *p = task_find_by_pid_or_current(pid);
	if (p)
		lp.sched_priority = (int)p->rt_priority_value;
	read_unlock(&tasklist_lock);
	if (!p)
		return -ESRCH;
	// The copy to user space may fault and sleep, so it waits until tasklist_lock is released. lp
	// is filled only when a task was found, and the return above covers the other case.
	return copy_to_user(param, &lp, sizeof(lp)) ? -EFAULT : 0;
}

static constexpr int prio_max_table[6] = {0, MAX_USER_RT_PRIO - 1, MAX_USER_RT_PRIO - 1, 0, -EINVAL, 0};
static constexpr int prio_min_table[6] = {0, 1, 1, 0, -EINVAL, 0};

long sys_sched_get_priority_max(int policy)
{
	// The cast turns a negative policy into a huge number, -1 into 4294967295, so one comparison
	// guards both ends of the table.
	return (unsigned)policy > SCHED_IDLE ? -EINVAL : prio_max_table[policy];
}

long sys_sched_get_priority_min(int policy)
{
	return (unsigned)policy > SCHED_IDLE ? -EINVAL : prio_min_table[policy];
}

long sys_sched_rr_get_interval(s32 pid, struct timespec __user *interval)
{
	if (pid < 0)
		return -EINVAL;
	u32 ticks = 0;
	read_lock(&tasklist_lock);
	struct task_struct *p = task_find_by_pid_or_current(pid);
	// The hook is optional; a class without it reports an interval of zero.
	if (p && p->sched_class_ptr->round_robin_interval)
		ticks = p->sched_class_ptr->round_robin_interval(p);
	read_unlock(&tasklist_lock);
	if (!p)
		return -ESRCH;
	struct timespec ts;
	jiffies_to_timespec(ticks, &ts);
	return copy_to_user(interval, &ts, sizeof(ts)) ? -EFAULT : 0;
}

int sched_getaffinity_mask(s32 pid, struct cpumask *mask)
{
	int ret = -ESRCH;
	read_lock(&tasklist_lock);
	if (struct task_struct *p = task_find_by_pid_or_current(pid)) {
		// Only processors that are both allowed and online are reported. When no task is found the
		// mask is left unwritten, so callers must test the result before using it.
		mask->bits[0] = p->allowed_cpus.bits[0] & cpu_online_mask->bits[0];
		ret = 0;
	}
	read_unlock(&tasklist_lock);
	return ret;
}

long sys_sched_getaffinity(s32 pid, u32 len, unsigned long __user *user_mask)
{
	// The mask's size in bits, in 32-bit arithmetic: sizes whose bit count
	// wraps to 0 hold no processor either.
	if (len * 8 == 0 || (len & 3))
		return -EINVAL;
	struct cpumask mask;
	int ret = sched_getaffinity_mask(pid, &mask);
	if (ret)
		return ret;
	// At most one 32-bit word is written, and the return value is the number of bytes: a len of
	// 128 still gives 4.
	u32 n = len < 4 ? len : 4;
	u32 word = (u32)mask.bits[0];
	return copy_to_user(user_mask, &word, n) ? -EFAULT : (long)n;
}

int sched_setaffinity_mask(s32 pid, const struct cpumask *mask)
{
	struct task_struct *p = task_get_by_pid_or_current(pid);
	if (!p)
		return -ESRCH;
	int ret = 0;
	if (!same_owner(p) && !capable(CAP_SYS_NICE))
		ret = -EPERM;
	// One exit path serves every outcome, so the reference from the lookup is dropped once whether
	// or not a check failed.
	if (!ret)
		ret = capability_setscheduler_allow(p);
	// One processor: the task's set stays as it is, but a set without
	// processor 0 is refused.
	if (!ret && !((mask->bits[0] & cpu_possible_mask->bits[0]) & 1))
		ret = -EINVAL;
	put_task_struct(p);
	return ret;
}

long sys_sched_setaffinity(s32 pid, u32 len, unsigned long __user *user_mask)
{
	// Starts at zero so that a mask shorter than 4 bytes leaves the remaining bits clear. Bytes
	// past the fourth are ignored.
	u32 word = 0;
	if (copy_from_user(&word, user_mask, len < 4 ? len : 4))
		return -EFAULT;
	struct cpumask mask = {{word}};
	return sched_setaffinity_mask(pid, &mask);
}

void set_user_nice(struct task_struct *p, long nice)
{
	// An out-of-range or unchanged value is dropped without an error, as the function returns
	// nothing.
	if (nice < -20 || nice > 19 || task_nice(p) == nice)
		return;
	// The PI waiters, which may lend p a better priority, are read under
	// its pi_lock.
	unsigned long pi_flags, flags;
	spin_lock_irqsave(&p->pi_lock, pi_flags);
	struct run_queue *rq = task_runqueue_lock(p, &flags);
	runqueue_clock_update(rq);
	if (rt_policy((int)p->policy)) {
		// Kept for when the task returns to a fair policy.
		p->static_nice_prio = NICE_TO_PRIO(nice);
		spin_unlock_irqrestore(&runqueue.lock, flags);
		spin_unlock_irqrestore(&p->pi_lock, pi_flags);
		return;
	}
	bool queued = p->se.queued;
	// Taken off the queue before the weight changes, so that the queue's total loses the weight it
	// was given; otherwise the slices computed from that total would drift.
	if (queued)
		task_dequeue(rq, p, 0);
	int oldprio = p->prio;
	p->static_nice_prio = NICE_TO_PRIO(nice);
	task_load_weight_set(p);
	p->normal_prio_value = p->static_nice_prio;
	// An inherited priority, fair or real-time, stays while it is lent.
	p->prio = rt_mutex_effective_prio(p);
	if (queued) {
		task_enqueue(rq, p, 0, false);
		int delta = p->prio - oldprio;
		// A task that got better may deserve the processor now; one that got worse matters only if
		// it is the one running.
		if (delta < 0 || (delta > 0 && task_is_current(p)))
			resched_task(rq->curr);
	}
	spin_unlock_irqrestore(&runqueue.lock, flags);
	spin_unlock_irqrestore(&p->pi_lock, pi_flags);
}
EXPORT_SYMBOL(set_user_nice);

int task_can_nice(struct task_struct *p, int nice)
{
	// Maps nice 19..-20 to 1..40, the scale of RLIMIT_NICE: a limit of 25 allows nice values down
	// to -5.
	u32 want = (u32)(20 - nice);
	return want <= task_rlimit_cur(p, RLIMIT_NICE) || capable(CAP_SYS_NICE);
}

long sys_nice(int increment)
{
	// Clamped before the addition so that a huge increment cannot overflow it; 40 is already
	// enough to cross the whole range of -20 to 19.
	if (increment < -40)
		increment = -40;
	if (increment > 40)
		increment = 40;
	int nice = task_nice(current) + increment;
	if (nice < -20)
		nice = -20;
	if (nice > 19)
		nice = 19;
	if (increment < 0 && !task_can_nice(current, nice))
		return -EPERM;
	int ret = capability_setnice_allow(current, nice);
	if (!ret)
		set_user_nice(current, nice);
	return ret;
}

// Changes only the class and the effective priority. The policy, the normal priority and the
// real-time priority stay, so the task's own settings are still there when the loan ends.
void sched_set_inherited_prio(struct task_struct *p, int prio)
{
	BUG_ON(prio < 0 || prio > MAX_PRIO);
	unsigned long flags;
	struct run_queue *rq = task_runqueue_lock(p, &flags);
	// The idle task keeps its priority and class: it is warned about if it is not running or is
	// blocked on a lock, and nothing is changed.
	if (p == rq->idle_task) {
		WARN_ON(p != rq->curr);
		WARN_ON(p->pi_blocked_on);
		spin_unlock_irqrestore(&runqueue.lock, flags);
		return;
	}
	runqueue_clock_update(rq);
	int oldprio = p->prio;
	const struct sched_policy_class *old_class = p->sched_class_ptr;
	bool queued = p->se.queued;
	bool running = task_is_current(p);
	if (queued)
		task_dequeue(rq, p, 0);
	if (running)
		p->sched_class_ptr->put_prev(rq, p);
	// The class follows the lent priority and not the policy, so a SCHED_NORMAL task lent a
	// real-time priority is queued with the real-time tasks.
	p->sched_class_ptr = rt_prio(prio) ? &rt_sched_class_table : &fair_sched_class_table;
	p->prio = prio;
	if (running)
		p->sched_class_ptr->set_current(rq);
	if (queued) {
		task_enqueue(rq, p, 0, oldprio < prio);
		class_change_notify(rq, p, old_class, oldprio, running);
	}
	spin_unlock_irqrestore(&runqueue.lock, flags);
}

// Walks every process on the list after init_task, and each of its threads, under tasklist_lock.
// Tasks at a real-time priority go to SCHED_NORMAL, and others with a negative nice value go to
// nice 0.
void rt_tasks_reset_to_normal(void)
{
	unsigned long flags;
	read_lock_irqsave(&tasklist_lock, flags);
	struct task_struct *g = &init_task;
	while ((g = list_entry(g->all_tasks_link.next, struct task_struct, all_tasks_link)) != &init_task) {
		// Kernel threads have no address space and keep their settings.
		if (!g->addr_space)
			continue;
		struct task_struct *t = g;
		do {
			t->se.exec_start = 0;
			t->se.stats.wait_start = 0;
			t->se.stats.sleep_start = 0;
			t->se.stats.block_start = 0;
			if (!rt_prio(t->prio)) {
				if (task_nice(t) < 0)
					set_user_nice(t, 0);
			} else {
				unsigned long pi_flags, rq_flags;
				spin_lock_irqsave(&t->pi_lock, pi_flags);
				struct run_queue *rq = task_runqueue_lock(t, &rq_flags);
				runqueue_clock_update(rq);
				if (t->se.queued) {
					// Deactivated first because task_policy_apply stops the kernel on a queued
					// task; the reschedule afterwards lets the new order take effect.
					task_deactivate(rq, t, 0);
					task_policy_apply(rq, t, SCHED_NORMAL, 0);
					task_activate(rq, t, 0, false);
					resched_task(rq->curr);
				} else {
					task_policy_apply(rq, t, SCHED_NORMAL, 0);
				}
				spin_unlock_irqrestore(&runqueue.lock, rq_flags);
				spin_unlock_irqrestore(&t->pi_lock, pi_flags);
			}
			t = list_entry(t->thread_link.next, struct task_struct, thread_link);
		} while (t != g);
	}
	read_unlock_irqrestore(&tasklist_lock, flags);
}

}
