// Processor masks, the scheduler's nanosecond clock and the boot-time set-up
// of the run queue, the boot task and the scheduler's files.
#include "sched.h"
#include <orvane/tick.h>
#include <orvane/perf_event.h>
#include <orvane/module.h>
#include <orvane/kernel.h>
#include <orvane/irq_regs.h>
#include <orvane/spinlock.h>
#include <orvane/smp.h>
#include <orvane/console.h>
#include <orvane/mm_lifetime.h>
#include <orvane/sched.h>
#include <orvane/sched_tunables.h>
#include <orvane/rcupdate.h>
#include <orvane/atomic.h>
#include <orvane/loadavg.h>
#include <orvane/extable.h>
#include <asm/time.h>
#include <asm/mmu_context.h>
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/jiffies.h>
#include <orvane/proc_fs.h>
#include <orvane/debugfs.h>
#include <orvane/fork.h>
#include <orvane/pid.h>
#include <orvane/init.h>

extern "C" {

static struct cpumask cpu_possible_bits, cpu_online_bits, cpu_present_bits, cpu_active_bits;
const struct cpumask *const cpu_possible_mask = &cpu_possible_bits;
const struct cpumask *const cpu_online_mask = &cpu_online_bits;
const struct cpumask *const cpu_present_mask = &cpu_present_bits;
const struct cpumask *const cpu_active_mask = &cpu_active_bits;
EXPORT_SYMBOL(cpu_possible_mask);
EXPORT_SYMBOL(cpu_online_mask);
EXPORT_SYMBOL(cpu_present_mask);
EXPORT_SYMBOL(cpu_active_mask);

// The sets hold one word: processors past it do not exist.
static void cpumask_update(struct cpumask *m, unsigned int cpu, int set)
{
	if (cpu >= 32)
		return;
	u32 bit = 1u << cpu;
	if (set)
		__atomic_fetch_or(&m->bits[0], (unsigned long)bit, __ATOMIC_SEQ_CST);
	else
		__atomic_fetch_and(&m->bits[0], ~(unsigned long)bit, __ATOMIC_SEQ_CST);
}

void cpumask_possible_update(unsigned int cpu, int set) { cpumask_update(&cpu_possible_bits, cpu, set); }
void cpumask_present_update(unsigned int cpu, int set) { cpumask_update(&cpu_present_bits, cpu, set); }
void cpumask_online_update(unsigned int cpu, int set) { cpumask_update(&cpu_online_bits, cpu, set); }
void cpumask_active_update(unsigned int cpu, int set) { cpumask_update(&cpu_active_bits, cpu, set); }
void cpumask_present_init(const struct cpumask *src) { cpu_present_bits.bits[0] = src->bits[0] & 0xffffffffu; }
void cpumask_possible_init(const struct cpumask *src) { cpu_possible_bits.bits[0] = src->bits[0] & 0xffffffffu; }
void cpumask_online_init(const struct cpumask *src) { cpu_online_bits.bits[0] = src->bits[0] & 0xffffffffu; }

// The clock reads 0 until the time base runs.
int sched_clock_running;

void sched_clock_mark_running(void)
{
	__atomic_store_n(&sched_clock_running, 1, __ATOMIC_RELEASE);
	sched_clock_arch_start();
}

// The flag is set once, on this processor, after the time base's scale:
// a plain load sees it in order, without the acquire's barrier on every
// read of the clock.
u64 sched_clock_now(int cpu)
{
	if (likely(__atomic_load_n(&sched_clock_running, __ATOMIC_RELAXED)))
		return timebase_clock_ns();
	return 0;
}

u64 cpu_clock(int cpu) { return sched_clock_now(cpu); }
EXPORT_SYMBOL_GPL(cpu_clock);

// The tick clock counts from the initial jiffies value, 300 s before the wrap.
u64 jiffies_sched_clock(void) { return ((u64)jiffies + 300000) * 1000000; }

#define PF_THREAD_BOUND 0x4000000u

void kthread_bind(struct task_struct *p, unsigned int cpu)
{
	__atomic_fetch_or(&p->process_flags, PF_THREAD_BOUND, __ATOMIC_SEQ_CST);
}
EXPORT_SYMBOL(kthread_bind);

void idle_task_init(struct task_struct *idle, int cpu)
{
	struct run_queue *rq = &runqueue;
	unsigned long flags;
	spin_lock_irqsave(&runqueue.lock, flags);
	sched_entity_reset(idle);
	idle->run_state = TASK_RUNNING;
	idle->se.exec_start = timebase_clock_ns();
	rq->idle_task = rq->curr = idle;
	spin_unlock_irqrestore(&runqueue.lock, flags);
	task_stack_info_of(idle)->preempt_count = 0;
	idle->sched_class_ptr = &idle_sched_class_table;
}

#define IDLE_REGS_SIZE 176

void idle_regs_clear(struct trap_frame *regs) { __builtin_memset(regs, 0, IDLE_REGS_SIZE); }

struct task_struct *idle_task_fork(int cpu)
{
	alignas(16) u8 frame[IDLE_REGS_SIZE];
	struct trap_frame *regs = (struct trap_frame *)frame;
	idle_regs_clear(regs);
	struct task_struct *p = fork_copy_task(CLONE_VM, 0, regs, 0, nullptr, &boot_pid, 0);
	if (!IS_ERR(p))
		idle_task_init(p, cpu);
	return p;
}

static void rt_rq_setup(struct rt_rq *rt)
{
	for (int i = 0; i < MAX_RT_PRIO; i++) {
		INIT_LIST_HEAD(&rt->prio_queues[i]);
		rt->prio_bitmap[i / 32] &= ~(1u << (i % 32));
	}
	rt->prio_bitmap[MAX_RT_PRIO / 32] |= 1u << (MAX_RT_PRIO % 32); // the search stops here
	rt->rt_time = 0;
	rt->rt_throttled = 0;
	rt->rt_runtime = 0;
	spin_lock_init(&rt->rt_runtime_lock);
}

// Boot: the run queue is set up before anything can take its lock (and
// idle_task_init takes it itself).
void sched_setup_runqueues(void) NO_THREAD_SAFETY_ANALYSIS
{
	rt_b.period_length = ns_to_ktime((s64)sysctl_sched_rt_period * 1000);
	rt_b.rt_runtime = sysctl_sched_rt_runtime < 0 ? ~0ULL : (u64)sysctl_sched_rt_runtime * 1000;
	spin_lock_init(&rt_b.rt_runtime_lock);
	hrtimer_init(&rt_b.period_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	rt_b.period_timer.function = rt_period_timer_fn;
	rt_b.period_timer.irqsafe = 1;

	struct run_queue *rq = &runqueue;
	spin_lock_init(&rq->lock);
	rq->nr_running = 0;
	rq->load_sample_active = 0;
	rq->load_sample_due = jiffies + LOAD_SAMPLE_TICKS;
	rq->fair_queue.timeline.rb_node = nullptr;
	INIT_LIST_HEAD(&rq->fair_queue.entity_list);
	rq->fair_queue.min_vruntime = (u64)-(1LL << 20);
	rt_rq_setup(&rq->rt_queue);
	rq->rt_queue.rt_runtime = rt_b.rt_runtime;
	for (u32 &l : rq->cpu_load)
		l = 0;
	hrtimer_init(&rq->slice_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	rq->slice_timer.function = hrtick_timer_fn;
	rq->slice_timer.irqsafe = 1;
	atomic_set(&rq->iowait_count, 0);

	task_load_weight_set(&init_task);
	prio_list_head_init(&init_task.pi_waiters);
	if (init_task.active_addr_space)
		sched_mm_get(init_task.active_addr_space);
	idle_task_init(&init_task, 0);
	load_global_due = jiffies + LOAD_SAMPLE_TICKS;
	// Until it turns into the idle loop the boot task runs like any other.
	init_task.sched_class_ptr = &fair_sched_class_table;
	nohz_cpu_mask_word = 0;
	perf_boot_init();
	runqueue.started = 1;
	sched_pass_flags_update();
}

void sched_tunables_publish(void)
{
	// One processor: the scaling factor is 1.
	sysctl_sched_min_granularity = sysctl_sched_min_granularity_boot;
	sysctl_sched_latency = sysctl_sched_latency_boot;
	sched_spread_limit_update();
	sysctl_sched_wakeup_granularity = sysctl_sched_wakeup_granularity_boot;
	sysctl_sched_shares_ratelimit = sysctl_sched_shares_ratelimit_boot;
}

int sched_features_file_init(void)
{
	debugfs_create_file("sched_features", 0644, nullptr, nullptr, &sched_features_fops);
	return 0;
}

int schedstat_file_init(void)
{
	proc_create("schedstat", 0, nullptr, &schedstat_fops);
	return 0;
}

int sched_debug_file_init(void)
{
	if (!proc_create("sched_debug", 0444, nullptr, &sched_debug_fops))
		return -ENOMEM;
	return 0;
}

// Once /proc and the debug file system are there.
device_initcall(sched_features_file_init);
device_initcall(schedstat_file_init);
device_initcall(sched_debug_file_init);
}
