// kernel/sched_core.h: the run queue and the class operations table the
// scheduling pass talks to its classes through. Inside the scheduler only.
#pragma once
#include <orvane/sched.h>
#include <orvane/hrtimer.h>
#include <orvane/ktime.h>
#include <asm/sched-clock.h>
#include <orvane/spinlock_debug.h>
#include <orvane/sched_tunables.h>
#include <orvane/hardirq.h>

extern "C" {
struct run_queue;

struct cfs_rq {
	struct load_weight load;
	u32 nr_running;
	u32 tree_count;
	u64 exec_clock;
	u64 min_vruntime;
	struct rbtree_root timeline;
	struct rbtree_node *leftmost;
	struct list_head entity_list;
	struct task_sched_entity *current_entity;
	struct task_sched_entity *next_buddy;
	struct task_sched_entity *last_buddy;
	u32 nr_spread_over;
};

#define RT_PRIO_WORDS 4

struct rt_rq {
	u32 prio_bitmap[RT_PRIO_WORDS]; // bit 100 always set as the search end
	struct list_head prio_queues[MAX_RT_PRIO];
	u32 rt_nr_running;
	s32 rt_blocked_count;
	u32 rt_throttled;
	u64 rt_time;
	u64 rt_runtime; // all ones: unlimited
	spinlock_t rt_runtime_lock;
};

struct rt_budget {
	spinlock_t rt_runtime_lock;
	ktime_t period_length;
	u64 rt_runtime;
	struct hrtimer period_timer;
};

struct run_queue {
	spinlock_t lock;
	u32 nr_running;
	u32 cpu_load[5];
	struct load_weight load;
	u32 nr_load_updates;
	u64 nr_switches;
	u64 migrations_in;
	struct cfs_rq fair_queue;
	struct rt_rq rt_queue;
	s32 nr_uninterruptible;
	struct task_struct *curr;
	struct task_struct *idle_task;
	u32 next_balance;
	struct mm_struct *prev_addr_space;
	u64 clock;
	atomic_t iowait_count;
	u32 load_sample_due;
	s32 load_sample_active;
	struct hrtimer slice_timer;
	u32 arrivals;
	u64 queue_delay_total;
	u64 cpu_time_total;
	u32 yld_count, sched_switch, sched_count, sched_goidle, ttwu_count, ttwu_local, bkl_count;
	// Set once the run queue is set up; before, the boot task is the only
	// task. In the record, so the hot paths test it through the queue's
	// address they hold.
	s32 started;
	// What the pass tests on entry and at its pick, kept by the writers of
	// what it mirrors (sched_pass_flags_update): started, and the slice
	// timer's feature switch. RQ_PASS_STARTED alone, the common word, is
	// one compare for both.
	u32 pass_flags;
};
#define RQ_PASS_STARTED 0x1u
#define RQ_PASS_SLICE_TIMER 0x2u

// One constant table per class; an operation a class lacks is null.
struct sched_policy_class {
	const struct sched_policy_class *next_class;
	void (*enqueue)(struct run_queue *rq, struct task_struct *p, int wakeup, bool head);
	void (*dequeue)(struct run_queue *rq, struct task_struct *p, int sleep);
	void (*yield_current)(struct run_queue *rq);
	void (*check_wakeup_preempt)(struct run_queue *rq, struct task_struct *p, int wake_flags);
	struct task_struct *(*pick_next)(struct run_queue *rq);
	void (*put_prev)(struct run_queue *rq, struct task_struct *p);
	void (*set_current)(struct run_queue *rq);
	void (*tick)(struct run_queue *rq, struct task_struct *p, int queued);
	void (*fork_setup)(struct task_struct *p);
	void (*class_left)(struct run_queue *rq, struct task_struct *p, int running);
	void (*class_entered)(struct run_queue *rq, struct task_struct *p, int running);
	void (*priority_changed)(struct run_queue *rq, struct task_struct *p, int oldprio, int running);
	unsigned int (*round_robin_interval)(struct task_struct *p);
};

extern const struct sched_policy_class rt_sched_class_table;
extern const struct sched_policy_class fair_sched_class_table;
extern const struct sched_policy_class idle_sched_class_table;

// The one run queue.
extern struct run_queue runqueue;
// Where the pass starts asking for a task (the real-time class).
extern const struct sched_policy_class *sched_class_highest;
extern struct rt_budget rt_b;
enum hrtimer_restart hrtick_timer_fn(struct hrtimer *timer);
void sched_pass_core(void);
// Recomputes runqueue.pass_flags from started and the slice timer's
// feature switch; every writer of either calls it.
void sched_pass_flags_update(void);
// Releases the run-queue lock the switched-out task took.
void sched_switch_finish(struct task_struct *prev) RELEASE(runqueue.lock);
void sched_atomic_bug_report(struct task_struct *prev);

extern const u32 nice_weight_table[40];
extern const u32 nice_weight_inverse_table[40];

// Run-queue helpers the classes call. There is one run queue, so the
// analysis names its lock runqueue.lock; the helpers that change the queue
// require it.
struct run_queue *task_runqueue_lock(struct task_struct *p, unsigned long *flags) ACQUIRE(runqueue.lock);
// The same for a wake-up whose in-line lock found a new child in set-up:
// the held lock let go with the interrupts as flags had them, and taken
// again. The flags come and go as values, so the wake-up keeps them in a
// register rather than in its frame for this rare call.
unsigned long task_runqueue_relock(struct task_struct *p, unsigned long flags);
// The run queue's address as a value the compiler cannot form again from
// the symbol: a hot path keeps it in one register instead of building it
// (two instructions) at each use.
static __always_inline struct run_queue *runqueue_here(void)
{
	struct run_queue *rq = &runqueue;
	__asm__("" : "+r"(rq));
	return rq;
}
// The run-queue lock through that register. There is one run queue, so rq
// is always &runqueue and the lock the analysis names.
static __always_inline void rq_lock_inline(struct run_queue *rq) ACQUIRE(runqueue.lock) NO_THREAD_SAFETY_ANALYSIS
{
	spin_lock_inline(&rq->lock);
}
static __always_inline void rq_unlock_inline(struct run_queue *rq) RELEASE(runqueue.lock) NO_THREAD_SAFETY_ANALYSIS
{
	spin_unlock_inline(&rq->lock);
}
// A new child its parent is still setting up: its run queue is not to be
// locked yet.
static __always_inline bool task_in_setup(const struct task_struct *p)
{
	return (__atomic_load_n(&p->run_state, __ATOMIC_ACQUIRE) & TASK_WAKING) && !(p->process_flags & PF_STARTING);
}
// The same, with the common case (no child in set-up) in line. irqs_off:
// the caller has interrupts off already (complete), so the save and the
// restore around the lock would change nothing.
static __always_inline struct run_queue *task_runqueue_lock_inline(struct run_queue *rq, struct task_struct *p,
								   unsigned long *flags, bool irqs_off = false)
	ACQUIRE(runqueue.lock)
{
	if (!irqs_off)
		local_irq_save(*flags);
	rq_lock_inline(rq);
	if (likely(!(p->run_state & TASK_WAKING)))
		return rq;
	if (!irqs_off) {
		*flags = task_runqueue_relock(p, *flags);
		return &runqueue;
	}
	spin_unlock(&runqueue.lock);
	return task_runqueue_lock(p, flags);
}
struct task_struct *runqueue_curr(struct run_queue *rq);
void runqueue_clock_update(struct run_queue *rq) REQUIRES(runqueue.lock);
// The same, in line, for the pass and the wake-up.
static __always_inline void runqueue_clock_read(struct run_queue *rq) REQUIRES(runqueue.lock)
{
	rq->clock = sched_clock_read();
}
void task_enqueue(struct run_queue *rq, struct task_struct *p, int wakeup, bool head) REQUIRES(runqueue.lock);
void task_dequeue(struct run_queue *rq, struct task_struct *p, int sleep) REQUIRES(runqueue.lock);
void task_activate(struct run_queue *rq, struct task_struct *p, int wakeup, bool head) REQUIRES(runqueue.lock);
void task_deactivate(struct run_queue *rq, struct task_struct *p, int sleep) REQUIRES(runqueue.lock);
void sched_entity_reset(struct task_struct *p);
// Sets the task's need-resched flag; the run-queue lock must be held.
void resched_task(struct task_struct *p) REQUIRES(runqueue.lock);
}
// The same in line, for a caller that has just taken the lock itself. The
// or stays atomic (a debug interrupt is not masked with the others and may
// set a flag of the task), but one core needs no barriers around it.
static __always_inline void resched_task_locked(struct task_struct *p) REQUIRES(runqueue.lock)
{
	__atomic_fetch_or(&task_stack_info_of(p)->work_flags, TIF_NEED_RESCHED, __ATOMIC_RELAXED);
}

// A 64-bit event count raised by one: the low word alone, and the high
// word only when the low one wraps. The count stays exact; its readers
// take the run-queue lock the raises are made under.
typedef u32 __attribute__((may_alias)) sched_count_word;
// one: 1. A run of counts raised together passes the value from
// sched_count_one, held in a register for all of them, so each wrap is
// tested as the new word against zero, which the add itself answers,
// instead of a compare with the old word (the compiler rewrites the test
// so when it sees the constant).
static __always_inline void sched_count_inc(u64 *c, u32 one)
{
	sched_count_word *w = (sched_count_word *)c;
	const int lo = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 1 : 0;
	u32 v = w[lo] + one;
	w[lo] = v;
	if (unlikely(v == 0))
		w[lo ^ 1]++;
}
static __always_inline void sched_count_inc(u64 *c) { sched_count_inc(c, 1); }
// The same for a word's worth d (a charge's run time): the low word's
// add, and the high word's raise only on its carry, one instruction
// fewer than the 64-bit add's load and store of the high word.
static __always_inline void sched_count_add(u64 *c, u32 d)
{
	sched_count_word *w = (sched_count_word *)c;
	const int lo = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 1 : 0;
	u32 v = w[lo] + d;
	w[lo] = v;
	if (unlikely(v < d))
		w[lo ^ 1]++;
}
static __always_inline u32 sched_count_one(void)
{
	u32 one = 1;
	asm("" : "+r"(one));
	return one;
}

// The core's own bookkeeping around the class operations, shared by the
// general paths in sched.cpp and the fair class's combined fast paths, so
// both keep the same statistics in the same order.
static inline void avg_update(u64 *avg, u64 sample)
{
	s64 diff = (s64)(sample - *avg);
	*avg += (u64)(diff >> 3);
}

// state: p's state as the caller holds it.
static inline bool counts_uninterruptible(const struct task_struct *p, u32 state)
{
	return (state & TASK_UNINTERRUPTIBLE) && !(p->process_flags & PF_FREEZING);
}
static inline bool counts_uninterruptible(const struct task_struct *p)
{
	return counts_uninterruptible(p, (u32)p->run_state);
}

// Before the class's enqueue.
static __always_inline void task_enqueue_note(struct run_queue *rq, struct task_struct *p, int wakeup)
{
	if (wakeup)
		p->se.enqueue_runtime = p->se.sum_exec_runtime;
	if (!p->sched_info.last_queued)
		p->sched_info.last_queued = rq->clock;
}

// Before the class's dequeue; now is the run queue's clock. sum: the
// task's run time as the caller holds it, or null to load it.
static __always_inline void task_dequeue_note(struct run_queue *rq, struct task_struct *p, int sleep, u64 now,
					      const u64 *sum = nullptr)
{
	if (sleep) {
		if (p->se.last_wakeup_runtime) {
			u64 ran = sum ? *sum : p->se.sum_exec_runtime;
			avg_update(&p->se.avg_overlap, ran - p->se.last_wakeup_runtime);
			p->se.last_wakeup_runtime = 0;
		} else {
			avg_update(&p->se.avg_wakeup, sysctl_sched_wakeup_granularity);
		}
	}
	// A running task that goes to sleep has no queue wait to add.
	if (p->sched_info.last_queued) {
		u64 delay = now - p->sched_info.last_queued;
		p->sched_info.last_queued = 0;
		p->sched_info.run_delay += delay;
		rq->queue_delay_total += delay;
	}
}

// The running task p's stack record: on the board the one the stack
// pointer lies in, whose base the preemption count's reading has formed
// already (no load of the task's stack field); on the host the task's own.
// A level stack's record mirrors the interrupted task's flags as they
// were at entry, and nothing clears the flag but the pass, so a stale
// read there can only miss a request, which is made again.
static __always_inline struct task_stack_info *running_stack_info(struct task_struct *p)
{
#ifdef ORVANE_TARGET
	(void)p;
	return stack_info_of((unsigned long)__builtin_frame_address(0));
#else
	return task_stack_info_of(p);
#endif
}
// The running task p's need-resched flag, through that record.
static __always_inline bool running_need_resched(struct task_struct *p)
{
	return __atomic_load_n(&running_stack_info(p)->work_flags, __ATOMIC_RELAXED) & TIF_NEED_RESCHED;
}

// A wake-up from task context: the running task's wake-up interval.
static __always_inline void wake_note_waker(struct run_queue *rq)
{
	if (in_interrupt())
		return;
	struct task_sched_entity *w = &get_current()->se;
	u64 since = w->last_wakeup_runtime ? w->last_wakeup_runtime : w->enqueue_runtime;
	u64 sample = w->sum_exec_runtime - since;
	w->last_wakeup_runtime = w->sum_exec_runtime;
	avg_update(&w->avg_wakeup, sample);
}

// Before the class's put_prev, after the pass's charge. asleep: the
// caller has just dequeued prev to sleep, so its state is not running
// (no load and test of it). sum: the run time as the caller holds it, or
// null to load it.
static __always_inline void pass_put_prev_note(struct task_struct *prev, bool asleep = false,
					       const u64 *sum = nullptr)
{
	struct task_sched_entity *se = &prev->se;
	u64 runtime = (sum ? *sum : se->sum_exec_runtime) - se->slice_start_runtime;
	// In a local: a sleeper's average takes two steps, with one store.
	u64 running = se->avg_running;
	avg_update(&running, runtime);
	if (!asleep && prev->run_state == TASK_RUNNING) {
		u64 cap = 2 * sysctl_sched_migration_cost;
		avg_update(&se->avg_overlap, runtime < cap ? runtime : cap);
	} else {
		avg_update(&running, 0);
	}
	se->avg_running = running;
}

// What the three classes share with the core and with each other.
extern "C" {
// Feature switches in sysctl_sched_features: bit i is sched_feature_names[i].
enum sched_feature : u32 {
	SCHED_FEAT_FAIR_SLEEPERS = 0x1,
	SCHED_FEAT_GENTLE_FAIR_SLEEPERS = 0x2,
	SCHED_FEAT_NORMALIZED_SLEEPER = 0x4,
	SCHED_FEAT_START_DEBIT = 0x8,
	SCHED_FEAT_WAKEUP_PREEMPT = 0x10,
	SCHED_FEAT_ADAPTIVE_GRAN = 0x20,
	SCHED_FEAT_ASYM_GRAN = 0x40,
	SCHED_FEAT_WAKEUP_SYNC = 0x80,
	SCHED_FEAT_WAKEUP_OVERLAP = 0x100,
	SCHED_FEAT_WAKEUP_RUNNING = 0x200,
	SCHED_FEAT_SYNC_WAKEUPS = 0x400,
	SCHED_FEAT_AFFINE_WAKEUPS = 0x800,
	SCHED_FEAT_SYNC_LESS = 0x1000,
	SCHED_FEAT_SYNC_MORE = 0x2000,
	SCHED_FEAT_NEXT_BUDDY = 0x4000,
	SCHED_FEAT_LAST_BUDDY = 0x8000,
	SCHED_FEAT_CACHE_HOT_BUDDY = 0x10000,
	SCHED_FEAT_ARCH_POWER = 0x20000,
	SCHED_FEAT_HRTICK = 0x40000,
	SCHED_FEAT_DOUBLE_TICK = 0x80000,
	SCHED_FEAT_LB_BIAS = 0x100000,
	SCHED_FEAT_LB_SHARES_UPDATE = 0x200000,
	SCHED_FEAT_ASYM_EFF_LOAD = 0x400000,
	SCHED_FEAT_OWNER_SPIN = 0x800000,
};
#define SCHED_FEAT_COUNT 24
#define SCHED_FEATURES_DEFAULT 0xf19c7au
extern u32 sysctl_sched_features;
extern const char *const sched_feature_names[SCHED_FEAT_COUNT];

// The real-time bandwidth record; a runtime of all ones is unlimited.
#define RT_RUNTIME_INF (~0ull)
// A round-robin slice, in ticks.
#define RR_TIMESLICE 100
extern struct rt_budget rt_b;

// Fair class.
u64 weighted_delta_calc(u32 delta, u32 weight, struct load_weight *lw);
u64 fair_slice_ns(struct task_sched_entity *se);
// 1 when se leads curr by more than the wake-up granularity, 0 within it,
// -1 when it does not lead at all.
int fair_wakeup_preempt_test(struct task_sched_entity *curr, struct task_sched_entity *se);
void fair_update_current(void);
void fair_entity_placement(struct task_sched_entity *se, int initial);
void fair_tree_insert(struct task_sched_entity *se);
void fair_tree_remove(struct task_sched_entity *se);
void fair_set_next_entity(struct task_sched_entity *se);
void fair_hrtick_start(struct task_struct *p);
void fair_enqueue(struct run_queue *rq, struct task_struct *p, int wakeup, bool head);
void fair_dequeue(struct run_queue *rq, struct task_struct *p, int sleep);
void fair_yield_current(struct run_queue *rq);
void fair_check_wakeup_preempt(struct run_queue *rq, struct task_struct *p, int wake_flags);
struct task_struct *fair_pick_next(struct run_queue *rq);
void fair_put_prev(struct run_queue *rq, struct task_struct *p);
void fair_set_current(struct run_queue *rq);
void fair_tick(struct run_queue *rq, struct task_struct *p, int queued);
void fair_fork_setup(struct task_struct *p);
void fair_class_entered(struct run_queue *rq, struct task_struct *p, int running);
void fair_priority_changed(struct run_queue *rq, struct task_struct *p, int oldprio, int running);
unsigned int fair_round_robin_interval(struct task_struct *p);

// Real-time class.
void rt_update_current(void);
void rt_entity_unqueue(struct task_struct *p);
enum hrtimer_restart rt_period_timer_fn(struct hrtimer *timer);
void rt_enqueue(struct run_queue *rq, struct task_struct *p, int wakeup, bool head);
void rt_dequeue(struct run_queue *rq, struct task_struct *p, int sleep);
void rt_yield_current(struct run_queue *rq);
void rt_check_wakeup_preempt(struct run_queue *rq, struct task_struct *p, int wake_flags);
struct task_struct *rt_pick_next(struct run_queue *rq);
void rt_put_prev(struct run_queue *rq, struct task_struct *p);
void rt_set_current(struct run_queue *rq);
void rt_tick(struct run_queue *rq, struct task_struct *p, int queued);
void rt_class_entered(struct run_queue *rq, struct task_struct *p, int running);
void rt_priority_changed(struct run_queue *rq, struct task_struct *p, int oldprio, int running);
unsigned int rt_round_robin_interval(struct task_struct *p);
u32 rt_runnable_count(void);
u32 rt_nr_running(int cpu);
s32 rt_blocked_count_cpu(int cpu);
s32 rt_blocked_count(void);

// Idle class.
void idle_dequeue(struct run_queue *rq, struct task_struct *p, int sleep);
void idle_check_wakeup_preempt(struct run_queue *rq, struct task_struct *p, int wake_flags);
struct task_struct *idle_pick_next(struct run_queue *rq);
void idle_put_prev(struct run_queue *rq, struct task_struct *p);
void idle_set_current(struct run_queue *rq);
void idle_tick(struct run_queue *rq, struct task_struct *p, int queued);
void idle_class_entered(struct run_queue *rq, struct task_struct *p, int running);
void idle_priority_changed(struct run_queue *rq, struct task_struct *p, int oldprio, int running);
unsigned int idle_round_robin_interval(struct task_struct *p);

// Address spaces in the switch: a kernel thread borrows the previous
// one (get), the borrowed one is dropped after the switch (put; the last
// reference goes to mm_defer_drop, never freed here).
void sched_mm_get(struct mm_struct *mm);
void sched_mm_put_deferred(struct mm_struct *mm);

// The statistics files' operations.
struct file_operations;
extern const struct file_operations sched_features_fops;
extern const struct file_operations schedstat_fops;
extern const struct file_operations sched_debug_fops;
}

#include <orvane/loadavg.h>
#include <orvane/profile.h>
#include <orvane/posix-timers.h>
