// The idle class: the lowest class, holding only the processor's idle
// task, which runs whenever no other class has anything to run.
#include "sched.h"
#include <orvane/printk.h>
#include <orvane/kernel.h>

extern "C" {

struct task_struct *idle_pick_next(struct run_queue *rq) REQUIRES(runqueue.lock)
{
	rq->sched_goidle++;
	// Going idle: fold the active count into the load average now rather
	// than at the next sample, which may be long after.
	s32 active = (s32)rq->nr_running + rq->nr_uninterruptible;
	if (active != rq->load_sample_active) {
		atomic_add(active - rq->load_sample_active, &load_active_total);
		rq->load_sample_active = active;
	}
	return rq->idle_task;
}

void idle_check_wakeup_preempt(struct run_queue *rq, struct task_struct *p, int wake_flags) REQUIRES(runqueue.lock)
{
	resched_task(rq->idle_task);
}

// The idle task never sleeps: report it and carry on.
void idle_dequeue(struct run_queue *rq, struct task_struct *p, int sleep) REQUIRES(runqueue.lock)
{
	spin_unlock_irq(&runqueue.lock);
	printk(KERN_ERR "bad: scheduling from the idle thread!\n");
	dump_stack();
	spin_lock_irq(&runqueue.lock);
}

void idle_put_prev(struct run_queue *rq, struct task_struct *p) {}
void idle_set_current(struct run_queue *rq) {}
void idle_tick(struct run_queue *rq, struct task_struct *p, int queued) {}
unsigned int idle_round_robin_interval(struct task_struct *p) { return 0; }

void idle_class_entered(struct run_queue *rq, struct task_struct *p, int running) REQUIRES(runqueue.lock)
{
	if (running)
		resched_task(rq->curr);
	else
		rq->curr->sched_class_ptr->check_wakeup_preempt(rq, p, 0);
}

void idle_priority_changed(struct run_queue *rq, struct task_struct *p, int oldprio, int running) REQUIRES(runqueue.lock)
{
	if (running) {
		if (p->prio > oldprio)
			resched_task(rq->curr);
	} else {
		rq->curr->sched_class_ptr->check_wakeup_preempt(rq, p, 0);
	}
}

constinit const struct sched_policy_class idle_sched_class_table = {
	.next_class = nullptr,
	.enqueue = nullptr,
	.dequeue = idle_dequeue,
	.yield_current = nullptr,
	.check_wakeup_preempt = idle_check_wakeup_preempt,
	.pick_next = idle_pick_next,
	.put_prev = idle_put_prev,
	.set_current = idle_set_current,
	.tick = idle_tick,
	.fork_setup = nullptr,
	.class_left = nullptr,
	.class_entered = idle_class_entered,
	.priority_changed = idle_priority_changed,
	.round_robin_interval = idle_round_robin_interval,
};
}
