// Host task harness over the real scheduler and the host context switch.
#include "host_tasks.h"
#include "../../kernel/sched/sched.h"
#include <orvane/jiffies.h>
#include <orvane/timer.h>
#include <orvane/hardirq.h>
#include <asm/host-task.h>
#include <gtest/gtest.h>
#include <memory>
#include <vector>


namespace {
struct host_task {
	struct task_struct task;
	std::function<void()> fn;
	bool exited = false;
};
std::vector<host_task *> tasks;

void task_main(void *arg)
{
	auto *t = (host_task *)arg;
	t->fn();
	t->exited = true;
	set_task_state(&t->task, TASK_DEAD);
	schedule();
	ADD_FAILURE() << "a dead task ran again";
	abort();
}

void free_tasks()
{
	for (host_task *t : tasks) {
		host_stack_free(t->task.kernel_stack);
		delete t;
	}
	tasks.clear();
}
} // namespace

extern "C" {
void timer_run_softirq(struct softirq_action *);
void global_tick(unsigned long ticks);
}

ktime_t host_clock_ktime() { return ns_to_ktime((s64)host_clock_ns); }

void host_sched_release(void) { free_tasks(); }


void host_sched_boot(const struct sched_policy_class *highest)
{
	free_tasks();
	host_current_task = &init_task;
	init_task.run_state = TASK_RUNNING;
	init_task.bit_flags = 0;
	init_task.private_pending.signal[0] = 0;
	task_stack_info_of(&init_task)->work_flags = 0;
	task_stack_info_of(&init_task)->preempt_count = 0;
	std::memset(&runqueue, 0, sizeof(runqueue));
	host_clock_ns = 0;
	// The high-resolution timer bases as the boot prepares them, on the
	// test's clock: the real-time class's bandwidth timer runs on them.
	std::memset(&hrtimer_base_cpu0, 0, sizeof(hrtimer_base_cpu0));
	hrtimer_base_cpu_callback(nullptr, 3, nullptr); // processor coming up
	for (auto &b : hrtimer_base_cpu0.clock_base)
		b.get_time = host_clock_ktime;
	sched_setup_runqueues();
	sched_clock_mark_running();
	// The boot task has turned into the idle loop.
	init_task.sched_class_ptr = &idle_sched_class_table;
	sched_class_highest = highest ? highest : &rt_sched_class_table;
}

struct task_struct *host_task_create(const char *name, std::function<void()> fn,
				     const struct sched_policy_class *cls, int nice)
{
	auto *t = new host_task{};
	struct task_struct *p = &t->task;
	t->fn = std::move(fn);
	p->kernel_stack = host_stack_alloc(p);
	if (!p->kernel_stack) {
		delete t;
		return nullptr;
	}
	std::strncpy(p->comm, name, sizeof(p->comm) - 1);
	atomic_set(&p->ref_count, 2); // the run queue's and the harness's
	p->big_lock_depth = -1;
	p->policy = SCHED_NORMAL;
	p->static_nice_prio = p->normal_prio_value = p->prio = NICE_TO_PRIO(nice);
	p->sched_class_ptr = get_current()->sched_class_ptr;
	p->allowed_cpus.bits[0] = 1;
	p->nr_allowed_cpus = 1;
	p->thread_group_leader = p;
	INIT_LIST_HEAD(&p->thread_link);
	INIT_LIST_HEAD(&p->all_tasks_link);
	spin_lock_init(&p->alloc_lock);
	spin_lock_init(&p->pi_lock);
	prio_list_head_init(&p->pi_waiters);
	INIT_LIST_HEAD(&p->pi_records);
	task_load_weight_set(p);
	host_thread_prepare(p, task_main, t);
	tasks.push_back(t);
	sched_child_prepare(p, 0);
	if (cls)
		p->sched_class_ptr = cls;
	sched_child_wake(p, 0);
	return p;
}

bool host_sched_run_until_idle(int max_passes)
{
	EXPECT_EQ(get_current(), &init_task) << "run the scheduler from the test body";
	for (int i = 0; i < max_passes; i++) {
		if (!runqueue.nr_running)
			return true;
		set_tsk_need_resched(&init_task);
		schedule();
	}
	return !runqueue.nr_running;
}

bool host_task_exited(const struct task_struct *p)
{
	// Looked up, not reached through container_of: the record holds a
	// std::function, so offsetof on it is not portable.
	for (host_task *t : tasks)
		if (&t->task == p)
			return t->exited;
	ADD_FAILURE() << "not a task of the harness";
	return false;
}

void host_sched_tick(void)
{
	unsigned long flags;
	local_irq_save(flags);
	sched_tick();
	local_irq_restore(flags);
}

void host_timer_tick(void)
{
	unsigned long flags;
	local_irq_save(flags);
	global_tick(1);
	sched_tick();
	local_irq_restore(flags);
	// The timer softirq, on the way out of the interrupt, with the softirq
	// count held as the inline run holds it.
	preempt_count_add(SOFTIRQ_OFFSET);
	timer_run_softirq(nullptr);
	preempt_count_add(-SOFTIRQ_OFFSET);
}

void host_signal_pending(struct task_struct *p, bool kill)
{
	if (kill)
		p->private_pending.signal[0] |= 1u << 8;
	set_tsk_thread_flag(p, TIF_SIGPENDING);
}
