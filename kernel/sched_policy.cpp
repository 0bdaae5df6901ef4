// Changing how a task is scheduled from inside the kernel: its policy with
// its real-time priority, and its nice value. The system calls around them
// (permission checks, limits, the queries) come with the policy interfaces;
// kernel threads only need these two.
#include "sched_core.h"
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/hardirq.h>
#include <orvane/export.h>

namespace {

bool rt_policy(int policy) { return policy == SCHED_FIFO || policy == SCHED_RR; }

// The task's fields for a policy and real-time priority; an inherited
// (numerically lower) effective priority is kept.
void task_policy_apply(struct task_struct *p, int policy, int rtp)
{
	p->policy = (u32)policy;
	p->rt_priority_value = (u32)rtp;
	p->normal_prio_value = rt_policy(policy) ? MAX_RT_PRIO - 1 - rtp : p->static_nice_prio;
	if (!(p->pi_blocked_on && p->prio < p->normal_prio_value))
		p->prio = p->normal_prio_value;
	p->sched_class_ptr = rt_prio(p->prio) ? &rt_sched_class_table : &fair_sched_class_table;
	task_load_weight_set(p);
}

} // namespace

extern "C" int sched_setscheduler_nocheck(struct task_struct *p, int policy, const struct sched_param *param)
{
	BUG_ON(in_interrupt());
	bool reset = policy & 0x40000000;
	policy &= ~0x40000000;
	if (policy < SCHED_NORMAL || policy > SCHED_IDLE || policy == 4)
		return -EINVAL;
	int prio = param->sched_priority;
	if (prio < 0 || prio > MAX_USER_RT_PRIO - 1 || rt_policy(policy) != (prio != 0))
		return -EINVAL;

	unsigned long pi_flags, flags;
	spin_lock_irqsave(&p->pi_lock, pi_flags);
	struct run_queue *rq = task_runqueue_lock(p, &flags);
	runqueue_clock_update(rq);
	bool queued = p->se.queued;
	bool running = task_is_current(p);
	if (queued)
		task_deactivate(rq, p, 0);
	if (running)
		p->sched_class_ptr->put_prev(rq, p);

	if (reset)
		p->bit_flags |= TBIT_RESET_ON_FORK;
	else
		p->bit_flags &= ~TBIT_RESET_ON_FORK;
	int oldprio = p->prio;
	const struct sched_policy_class *old_class = p->sched_class_ptr;
	task_policy_apply(p, policy, prio);

	if (running)
		p->sched_class_ptr->set_current(rq);
	if (queued) {
		task_activate(rq, p, 0, running && oldprio < p->prio);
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
	spin_unlock_irqrestore(&runqueue.lock, flags);
	spin_unlock_irqrestore(&p->pi_lock, pi_flags);
	return 0;
}
EXPORT_SYMBOL_GPL(sched_setscheduler_nocheck);

extern "C" void set_user_nice(struct task_struct *p, long nice)
{
	if (nice < -20 || nice > 19 || PRIO_TO_NICE(p->static_nice_prio) == nice)
		return;
	unsigned long flags;
	struct run_queue *rq = task_runqueue_lock(p, &flags);
	runqueue_clock_update(rq);
	if (rt_policy((int)p->policy)) {
		p->static_nice_prio = NICE_TO_PRIO(nice);
		spin_unlock_irqrestore(&runqueue.lock, flags);
		return;
	}
	bool queued = p->se.queued;
	if (queued)
		task_dequeue(rq, p, 0);
	int oldprio = p->prio;
	p->static_nice_prio = NICE_TO_PRIO(nice);
	task_load_weight_set(p);
	p->normal_prio_value = p->static_nice_prio;
	if (!rt_prio(p->prio))
		p->prio = p->normal_prio_value;
	if (queued) {
		task_enqueue(rq, p, 0, false);
		int delta = p->prio - oldprio;
		if (delta < 0 || (delta > 0 && task_is_current(p)))
			resched_task(rq->curr);
	}
	spin_unlock_irqrestore(&runqueue.lock, flags);
}
EXPORT_SYMBOL(set_user_nice);
