// kernel/sched/sched.h: the scheduler's private header: the run queue, the
// class operations table the core talks to its classes through, and what
// the classes share with the core and with each other. Inside the
// scheduler (and its fast path) only.
#pragma once
#include <orvane/sched.h>
#include <orvane/hrtimer.h>
#include <orvane/ktime.h>
#include <orvane/io_buf.h>
#include <asm/sched-clock.h>
#include <asm/sched-fastpath.h>
#include <orvane/spinlock_debug.h>
#include <orvane/sched_tunables.h>
#include <orvane/hardirq.h>
#include <orvane/bug.h>

extern "C" {
struct run_queue;
// The one run queue (its lock is the one the annotations name).
extern struct run_queue runqueue;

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

// The fields the queue's lock guards carry GUARDED_BY; the others are
// counts and flags read without it (the statistics files, the tick's
// start test) or written only at boot.
struct run_queue {
	spinlock_t lock;
	u32 nr_running GUARDED_BY(runqueue.lock);
	u32 cpu_load[5];
	struct load_weight load GUARDED_BY(runqueue.lock);
	u32 nr_load_updates;
	u64 nr_switches GUARDED_BY(runqueue.lock);
	u64 migrations_in;
	struct cfs_rq fair_queue GUARDED_BY(runqueue.lock);
	struct rt_rq rt_queue GUARDED_BY(runqueue.lock);
	s32 nr_uninterruptible;
	struct task_struct *curr;
	struct task_struct *idle_task;
	u32 next_balance;
	struct mm_struct *prev_addr_space GUARDED_BY(runqueue.lock);
	u64 clock GUARDED_BY(runqueue.lock);
	atomic_t iowait_count;
	u32 load_sample_due;
	s32 load_sample_active;
	struct hrtimer slice_timer;
	// Switches to the idle task: the others are the arrivals schedstat
	// counts (runqueue_arrivals).
	u32 idle_arrivals;
	u64 queue_delay_total GUARDED_BY(runqueue.lock);
	// The clock at the last switch and the idle task's spans up to it: the
	// run time of every other task is their difference, since each runs
	// from the switch to it to the next one (runqueue_cpu_time_total).
	u64 last_switch_clock GUARDED_BY(runqueue.lock);
	u64 idle_time_total GUARDED_BY(runqueue.lock);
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

// The pass's class step, after its accounting of prev: prev's dequeue when
// it goes to sleep (deactivate; state is prev's state as the pass read
// it), its put-back, and the classes' pick. The plain step goes through
// the operations table; the fast path's (kernel/fastpath/sched_pass.cpp)
// takes the fair class's combined steps where they apply and the plain
// step otherwise.
struct task_struct *sched_pass_next_plain(struct run_queue *rq, struct task_struct *prev, bool deactivate)
	REQUIRES(runqueue.lock);
struct task_struct *sched_pass_next(struct run_queue *rq, struct task_struct *prev, bool deactivate, u64 now,
				    u32 state) REQUIRES(runqueue.lock);
// A yield's step in the pass, under its lock and after its clock reading:
// the count and the running task's class's reordering of it, through the
// operations table; the fast path's (kernel/fastpath/sched_pass.cpp)
// takes the fair class's in line, with the class step of the pass after
// it (sched_pass_yield_next: the next task, for a running prev).
void sched_yield_step_plain(struct run_queue *rq, struct task_struct *prev) REQUIRES(runqueue.lock);
struct task_struct *sched_pass_yield_next(struct run_queue *rq, struct task_struct *prev, u64 now)
	REQUIRES(runqueue.lock);
// The classes asked in order for a task; the idle class always has one.
struct task_struct *sched_pass_pick_classes(struct run_queue *rq) REQUIRES(runqueue.lock);
// A woken task p's activation, the waker's wake-up interval and the
// running task's preemption test (wake_flags with the sync hint checked),
// through the operations table; and the whole wake-up with it. The fast
// path's try_wake_up takes the fair class's combined steps where they
// apply and this activation otherwise.
void sched_wake_activate_plain(struct run_queue *rq, struct task_struct *p, int wake_flags) REQUIRES(runqueue.lock);
int try_wake_up_plain(struct task_struct *p, unsigned int state, int wake_flags, int mutex);
// A new child's activation and the parent's preemption test through the
// operations table; the fast path's sched_child_wake takes the fair
// class's combined steps where they apply and these otherwise.
void sched_fork_activate_plain(struct run_queue *rq, struct task_struct *p) REQUIRES(runqueue.lock);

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
unsigned long task_runqueue_relock(struct task_struct *p, unsigned long flags) REQUIRES(runqueue.lock);
// A count of the run queue read without its lock (the statistics files,
// the load figures): the value of some moment, which is all they show.
extern "C++" {
template <typename T> static inline T runqueue_unlocked_read(const T *count) { return *count; }
}
// schedstat's totals from what the switch keeps: the run time of tasks
// other than the idle one up to the last switch, and the switches to them.
static inline u64 runqueue_cpu_time_total(const struct run_queue *rq)
{
	return runqueue_unlocked_read(&rq->last_switch_clock) - runqueue_unlocked_read(&rq->idle_time_total);
}
static inline u32 runqueue_arrivals(const struct run_queue *rq)
{
	return (u32)runqueue_unlocked_read(&rq->nr_switches) - rq->idle_arrivals;
}

// The run-queue lock with the lock checks in line, for the pass, the
// wake-up and the fork hand-over. There is one run queue, so rq is always
// &runqueue and the lock is the one the analysis names.
static __always_inline void rq_lock_inline(struct run_queue *rq) ACQUIRE(runqueue.lock)
{
	(void)rq;
	spin_lock_inline(&runqueue.lock);
}
static __always_inline void rq_unlock_inline(struct run_queue *rq) RELEASE(runqueue.lock)
{
	(void)rq;
	spin_unlock_inline(&runqueue.lock);
}
// A new child its parent is still setting up: its run queue is not to be
// locked yet.
static __always_inline bool task_in_setup(const struct task_struct *p)
{
	return (__atomic_load_n(&p->run_state, __ATOMIC_ACQUIRE) & TASK_WAKING) && !(p->process_flags & PF_STARTING);
}
// The same, with the common case (no child in set-up) in line.
static __always_inline struct run_queue *task_runqueue_lock_inline(struct run_queue *rq, struct task_struct *p,
								   unsigned long *flags) ACQUIRE(runqueue.lock)
{
	local_irq_save(*flags);
	rq_lock_inline(rq);
	if (likely(!(p->run_state & TASK_WAKING)))
		return rq;
	*flags = task_runqueue_relock(p, *flags);
	return &runqueue;
}
struct task_struct *runqueue_curr(struct run_queue *rq);
void runqueue_clock_update(struct run_queue *rq) REQUIRES(runqueue.lock);
// The same, in line, for the pass and the wake-up.
static __always_inline void runqueue_clock_read(struct run_queue *rq) REQUIRES(runqueue.lock)
{
	u64 ns;
	if (!likely(arch_sched_clock_read(&ns)))
		ns = sched_clock_now(0);
	rq->clock = ns;
}
void task_enqueue(struct run_queue *rq, struct task_struct *p, int wakeup, bool head) REQUIRES(runqueue.lock);
void task_dequeue(struct run_queue *rq, struct task_struct *p, int sleep) REQUIRES(runqueue.lock);
void task_activate(struct run_queue *rq, struct task_struct *p, int wakeup, bool head) REQUIRES(runqueue.lock);
void task_deactivate(struct run_queue *rq, struct task_struct *p, int sleep) REQUIRES(runqueue.lock);
void sched_entity_reset(struct task_struct *p);
}
// Sets the task's need-resched flag; the run-queue lock must be held.
static inline void resched_task(struct task_struct *p) REQUIRES(runqueue.lock)
{
	BUG_ON(!spin_is_locked(&runqueue.lock));
	set_tsk_need_resched(p);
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
static __always_inline void sched_count_inc(u64 *c)
{
	sched_count_word *w = (sched_count_word *)c;
	const int lo = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 1 : 0;
	u32 v = w[lo] + 1;
	w[lo] = v;
	if (unlikely(v == 0))
		w[lo ^ 1]++;
}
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
// The core's own bookkeeping around the class operations, shared by the
// general paths in sched.cpp and the fair class's combined fast paths, so
// both keep the same statistics in the same order.
static inline void avg_update(u64 *avg, u64 sample)
{
	s64 diff = (s64)(sample - *avg);
	*avg += (u64)(diff >> 3);
}

// avg_update for an average and a sample both below 2^31: their
// difference fits a signed word and the new average lies between them, so
// the word's steps give the 64-bit result, whose high word stays 0.
static __always_inline u32 avg_update_word(u32 avg, u32 sample)
{
	return avg + (u32)((s32)(sample - avg) >> 3);
}
// Whether values whose high words or'ed give hi and low words lo are all
// below 2^31.
static __always_inline bool avg_words_fit(u32 hi, u32 lo) { return (hi | lo >> 31) == 0; }
// An average whose high word is 0 and stays 0: its low word alone.
static __always_inline void avg_store_word(u64 *avg, u32 v)
{
	const int lo = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 1 : 0;
	((sched_count_word *)avg)[lo] = v;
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
static __always_inline void task_enqueue_note(struct run_queue *rq, struct task_struct *p, int wakeup) REQUIRES(runqueue.lock)
{
	if (wakeup)
		p->se.enqueue_runtime = p->se.sum_exec_runtime;
	if (!p->sched_info.last_queued)
		p->sched_info.last_queued = rq->clock;
}

// Before the class's dequeue; now is the run queue's clock. sum: the
// task's run time as the caller holds it, or null to load it.
static __always_inline void task_dequeue_note(struct run_queue *rq, struct task_struct *p, int sleep, u64 now,
					      const u64 *sum = nullptr) REQUIRES(runqueue.lock)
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

// The running task p's need-resched flag, through the record of the stack
// it runs on. A level stack's record mirrors the interrupted task's flags
// as they were at entry, and nothing clears the flag but the pass, so a
// stale read there can only miss a request, which is made again.
static __always_inline bool running_need_resched(struct task_struct *p)
{
	return __atomic_load_n(&sched_running_stack_info(p)->work_flags, __ATOMIC_RELAXED) & TIF_NEED_RESCHED;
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
	if (!asleep && prev->run_state == TASK_RUNNING) {
		const u32 cap = 2 * sysctl_sched_migration_cost;
		const u64 overlap = se->avg_overlap;
		// All three below 2^31 (nearly always: runs and averages of
		// milliseconds): the word road, each high word staying 0.
		if (likely(avg_words_fit((u32)(runtime >> 32) | (u32)(running >> 32) | (u32)(overlap >> 32),
					 (u32)runtime | (u32)running | (u32)overlap))) {
			const u32 r = (u32)runtime;
			avg_store_word(&se->avg_running, avg_update_word((u32)running, r));
			avg_store_word(&se->avg_overlap, avg_update_word((u32)overlap, r < cap ? r : cap));
			return;
		}
		avg_update(&running, runtime);
		avg_update(&se->avg_overlap, runtime < cap ? runtime : (u64)cap);
	} else {
		if (likely(avg_words_fit((u32)(runtime >> 32) | (u32)(running >> 32), (u32)runtime | (u32)running))) {
			avg_store_word(&se->avg_running, avg_update_word(avg_update_word((u32)running, (u32)runtime), 0));
			return;
		}
		avg_update(&running, runtime);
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
}

// A wake-up's sync hint counts only with its feature on. Taken where the
// flags are used rather than once at the start, so no masked copy is
// held through the enqueue (nothing changes the switches under the
// run-queue lock).
static inline int wake_flags_checked(int wake_flags)
{
	return (__atomic_load_n(&sysctl_sched_features, __ATOMIC_RELAXED) & SCHED_FEAT_SYNC_WAKEUPS) ? wake_flags : wake_flags & ~WAKE_SYNC;
}
// The same against the switches a wake-up read once (f).
static inline int wake_flags_checked(int wake_flags, u32 f)
{
	return (f & SCHED_FEAT_SYNC_WAKEUPS) ? wake_flags : wake_flags & ~WAKE_SYNC;
}


extern "C" {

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
void fair_update_current(void) REQUIRES(runqueue.lock);
void fair_entity_placement(struct task_sched_entity *se, int initial);
void fair_tree_insert(struct task_sched_entity *se);
void fair_tree_remove(struct task_sched_entity *se);
void fair_set_next_entity(struct task_sched_entity *se) REQUIRES(runqueue.lock);
void fair_hrtick_start(struct task_struct *p);
void fair_enqueue(struct run_queue *rq, struct task_struct *p, int wakeup, bool head) REQUIRES(runqueue.lock);
void fair_dequeue(struct run_queue *rq, struct task_struct *p, int sleep) REQUIRES(runqueue.lock);
void fair_yield_current(struct run_queue *rq);
void fair_check_wakeup_preempt(struct run_queue *rq, struct task_struct *p, int wake_flags);
struct task_struct *fair_pick_next(struct run_queue *rq);
void fair_put_prev(struct run_queue *rq, struct task_struct *p) REQUIRES(runqueue.lock);
void fair_set_current(struct run_queue *rq) REQUIRES(runqueue.lock);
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
void rt_set_current(struct run_queue *rq) REQUIRES(runqueue.lock);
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
struct file;
struct inode;
struct seq_file;
extern const struct file_operations sched_features_fops;
extern const struct file_operations schedstat_fops;
extern const struct file_operations sched_debug_fops;

// A nanosecond count as the text files print it ("%Ld.%06ld"): the
// milliseconds (negative values: minus the magnitude's) and the
// magnitude's remainder, so -1 prints as 0.000001.
s64 ns_split_ms(s64 ns);
long ns_split_rem(s64 ns);
// /proc/sched_debug; with a null file the same lines go to printk.
int sched_debug_show(struct seq_file *m, void *v);
int sched_debug_open(struct inode *inode, struct file *filp);
void fair_runqueue_print(struct seq_file *m, int cpu, struct cfs_rq *cfs);
void rt_runqueue_print(struct seq_file *m, int cpu, struct rt_rq *rt);
int schedstat_open(struct inode *inode, struct file *filp);
int schedstat_show(struct seq_file *m, void *v);
int sched_features_open(struct inode *inode, struct file *filp);
int sched_features_show(struct seq_file *m, void *v);
ssize_t sched_features_write(struct file *filp, const_io_buf ubuf, size_t count, loff_t *ppos);
// The switch of the feature named by text ("NAME" sets, "NO_NAME"
// clears, blanks around ignored): 0, or -EINVAL for no such name.
int sched_feature_apply(char *text);
}

#include <orvane/loadavg.h>
#include <orvane/profile.h>
#include <orvane/posix-timers.h>

#include <orvane/record_clear.h>

// In line in the fork's set-up; sched_entity_reset for the idle tasks.
// info: the run statistics (sched_info) cleared too, as a new child's
// are. The statistics go a line at a time where they lie on lines (the
// task cache's records do).
static __always_inline void entity_reset_inline(struct task_struct *p, bool info = false)
{
	struct task_sched_entity *se = &p->se;
	se->exec_start = 0;
	se->sum_exec_runtime = 0;
	se->slice_start_runtime = 0;
	se->last_wakeup_runtime = 0;
	se->avg_overlap = 0;
	se->nr_migrations = 0;
	se->enqueue_runtime = 0;
	se->avg_running = 0;
	record_clear_lines(&se->stats);
	if (info)
		record_clear_lines(&p->sched_info);
	se->avg_wakeup = sysctl_sched_wakeup_granularity;
	INIT_LIST_HEAD(&p->rt.rt_list);
	INIT_LIST_HEAD(&se->list_node);
	se->queued = 0;
}
// The pass and the wake-up, written once for the plain code of core.cpp
// and for the fast path, each with its class step as a parameter.
#include <orvane/perf_event.h>
#include <orvane/rcutree.h>
#include <orvane/mm_lifetime.h>
#include <orvane/bitops.h>
#include <asm/mmu_context.h>
#include <asm/switch-task.h>

// The run-queue lock handed over at the switch: taken by the task that
// switched out, let go by this one, its owner from the switch on. The
// release's owner check would compare the owner with the task that has
// just made itself the owner, and a release that passes clears the owner
// anyway: so only a failing release (magic, held, processor) records the
// new owner, before the full checks report as they did. No analysis: the
// release goes through the lock's raw record.
static __always_inline void rq_unlock_handover(struct run_queue *rq, struct task_struct *self)
	RELEASE(runqueue.lock) NO_THREAD_SAFETY_ANALYSIS // let go through the raw record
{
	raw_spinlock_t *l = &rq->lock.rlock;
	// The magic by its halves as immediates, as the checking locks compare
	// it: no constant formed in a register (or kept in a saved one through
	// the switch's calls).
	unsigned long bad = spinlock_magic_diff(l->magic) | l->lock_word | (u32)l->owner_cpu;
	if (unlikely(bad != 0)) {
		l->owner = self;
		spinlock_release_checked(l);
		return;
	}
	spinlock_debug_release_store(l);
}

// The switch tail, run by the task that was switched to; in line in the
// pass.
static __always_inline void switch_finish(struct run_queue *rq, struct task_struct *prev) RELEASE(runqueue.lock)
{
	// The hook first: across its call only prev stays live, not the
	// finish's loads. A task without performance events has nothing to
	// schedule in.
	if (unlikely(get_current()->perf_event_ctxp))
		perf_task_switch_in(get_current(), 0);
	struct mm_struct *mm = rq->prev_addr_space;
	s32 prev_state = __atomic_load_n(&prev->run_state, __ATOMIC_RELAXED);

	// The borrowed space cleared only when there is one (it is null after
	// every other switch).
	if (mm)
		rq->prev_addr_space = nullptr;
	// The lock was taken by the task that switched out; this one owns it
	// now and lets go.
	rq_unlock_handover(rq, get_current());
	if (mm)
		sched_mm_put_deferred(mm);
	if (prev_state == TASK_DEAD && atomic_dec_return(&prev->ref_count) == 0)
		__put_task_struct(prev);
}


// True for kernel thread to kernel thread (neither has a space).
static __always_inline bool pass_switch_addr_space(struct run_queue *rq, struct task_struct *prev, struct task_struct *next) REQUIRES(runqueue.lock)
{
	struct mm_struct *oldmm = prev->active_addr_space;
	// Kernel thread to kernel thread: the borrowed space and its reference
	// pass from one to the other as they are. Both spaces tested as one
	// word (no space is at address 0): one branch instead of two.
	if (!((unsigned long)next->addr_space | (unsigned long)prev->addr_space)) {
		next->active_addr_space = oldmm;
		prev->active_addr_space = nullptr;
		return true;
	}
	if (!next->addr_space) {
		next->active_addr_space = oldmm;
		if (oldmm)
			sched_mm_get(oldmm);
	} else {
		// sched_mm_activate's steps in line: the context only for a space
		// other than the one in use.
		struct mm_struct *mm = next->addr_space;
		arch_switch_space_inline(oldmm, next, mm->pgd, &mm->context, mm == oldmm);
	}
	if (!prev->addr_space) {
		prev->active_addr_space = nullptr;
		rq->prev_addr_space = oldmm;
	}
	return false;
}

// The pass itself, in line in its entry points (kernel/fastpath/sched_pass.cpp),
// whose class step falls back to the plain one of core.cpp. known: the state the running task has set
// with interrupts off since its last check (nothing can have woken it), or
// 0 to read it; with one known the sleep's tests fold. next_step(rq, prev,
// deactivate, now, state) is the class step: prev's dequeue when it goes to
// sleep, its put-back and the pick of the next task.
// rq: the run queue, &runqueue, as the caller holds it. yield_step(rq,
// prev, now), or null: a yield's reordering of prev by its class, under
// the pass's lock and at its clock reading, so a yield takes the lock and
// reads the clock once.
static __always_inline void sched_no_yield_step(struct run_queue *, struct task_struct *, u64) {}
template <typename Step, typename Yield = decltype(&sched_no_yield_step)>
static __always_inline void sched_pass_body(struct run_queue *rq, u32 known, Step next_step,
					    Yield yield_step = sched_no_yield_step)
{
	// The task going out is the running one, which rq->curr names too.
	struct task_struct *prev = get_current();

	// One compare for the run queue's start and the slice timer: before
	// the run queue is set up the boot task is the only task, and the
	// timer of a pass with the slice timer on is cancelled up front.
	const u32 pass_flags = rq->pass_flags;
	if (unlikely(pass_flags != RQ_PASS_STARTED)) {
		if (!(pass_flags & RQ_PASS_STARTED)) {
			clear_tsk_need_resched(get_current());
			return;
		}
		if (hrtimer_active(&rq->slice_timer))
			hrtimer_cancel(&rq->slice_timer);
	}
	// rcu_note_sched_quiescent's note, in line: every pass makes it.
	rcu_note_qs(&rcu_sched_cpu);
	// The count once for both tests: the pass changes no bit of it, and
	// the stores between would have it loaded again.
	const u32 pc = preempt_count();
	if ((pc & ~FORCED_PASS_BIT) && !prev->exit_phase)
		sched_atomic_bug_report(prev);

	rq->sched_count++;
	if (prev->big_lock_depth >= 0) {
		rq->bkl_count++;
		prev->sched_info.bkl_count++;
	}

	rq_lock_inline(rq);
	runqueue_clock_read(rq);
	// The pass's clock reading in a local: the stores through the tasks
	// below would have the compiler load it again at each use.
	const u64 now = rq->clock;
	// Interrupts are off: nothing sets the flag between the test and the
	// clear, and most passes find it clear already.
	if (running_need_resched(prev))
		clear_tsk_need_resched(prev);
	yield_step(rq, prev, now);

	u32 *switch_count = &prev->acct.nivcsw;
	bool deactivate = false;
	// A sleep asked for: a state with no running-mutex bit (bit 0) and some
	// other bit. Rotated right by one, that bit is the sign: one signed
	// test for both.
	static_assert(TASK_RUNNING_MUTEX == 1);
	const u32 state = known ? known : (u32)prev->run_state;
	if ((s32)rol32(state, 31) > 0 && !(pc & FORCED_PASS_BIT)) {
		if (sched_signal_abandons_sleep(prev, state))
			prev->run_state = TASK_RUNNING;
		else
			deactivate = true;
		switch_count = &prev->acct.nvcsw;
	}

	struct task_struct *next = next_step(rq, prev, deactivate, now, state);
	if (next == prev) {
		rq_unlock_inline(rq);
		return;
	}

	// The run time of the tasks and the arrivals, as runqueue_cpu_time_total
	// and runqueue_arrivals fold them: the switch's reading stored, and only
	// the idle task's span and arrivals counted.
	struct task_struct *idle = rq->idle_task;
	if (prev != idle) {
		// A known state is a sleep's, which only a wake-up ends.
		if (!known && prev->run_state == TASK_RUNNING && !prev->sched_info.last_queued)
			prev->sched_info.last_queued = now;
	} else {
		rq->idle_time_total += now - rq->last_switch_clock;
	}
	rq->last_switch_clock = now;
	if (next != idle) {
		// A task that waited (nearly every one picked): its wait added;
		// none adds nothing, so no selects of a zero delay.
		if (u64 queued = next->sched_info.last_queued) {
			u64 delay = now - queued;
			next->sched_info.last_queued = 0;
			next->sched_info.run_delay += delay;
			rq->queue_delay_total += delay;
		}
		next->sched_info.arrival_count++;
	} else {
		rq->idle_arrivals++;
	}

	// Nothing to do without a context or a context-switch listener.
	if (unlikely((uintptr_t)prev->perf_event_ctxp |
		     (u32)atomic_read(&perf_swevent_enabled[PERF_COUNT_SW_CONTEXT_SWITCHES])))
		perf_task_switch_out(prev, next);
	rq->curr = next;
	sched_count_inc(&rq->nr_switches);
	(*switch_count)++;

	// Between two kernel threads the architecture's switch leaves the user
	// state alone.
	if (pass_switch_addr_space(rq, prev, next))
		prev = arch_switch_kernel_task_inline(prev, &prev->thread, next, &next->thread);
	else
		prev = arch_switch_task_inline(prev, &prev->thread, next, &next->thread);
	switch_finish(rq, prev);
}


// A task not in a state the call wakes changes nothing, so the test is
// made before the lock (kthread_stop wakes a thread that is running). One
// core: only the task itself enters a sleeping state, and it is not running
// now; the compiler barrier keeps the caller's stores before this read,
// which interrupts see in program order.
static __always_inline bool sched_wake_state_matches(struct task_struct *p, unsigned int state)
{
	barrier();
	return READ_ONCE(p->run_state) & state;
}

// The wake-up: the state test before the lock, and under it the clock,
// the activation of a task not queued (activate(rq, p, wake_flags, f),
// the sync hint unchecked, f the feature switches read once for the whole
// wake-up) or the running task's preemption test for one that is, and the
// new running state. irqs_off: the caller has interrupts off. tested: the
// caller has made the state test before the lock itself.
template <typename Activate>
static __always_inline int sched_wake_body(struct run_queue *rq, struct task_struct *p, unsigned int state,
					   int wake_flags, int mutex, bool irqs_off, bool tested, Activate activate)
{
	if (!tested && !sched_wake_state_matches(p, state))
		return 0;
	if (unlikely(!rq->started)) {
		// Only the boot task exists, and it never left the processor.
		p->run_state = TASK_RUNNING;
		return 0;
	}
	unsigned long flags = 0;
	if (__builtin_constant_p(state) && !(state & TASK_WAKING)) {
		// A child in set-up is in TASK_WAKING alone (nothing else sets
		// that bit), which this state does not name: the test above has
		// answered no for it, and an interrupt since can only have woken
		// the task. No test for one under the lock.
		if (!irqs_off)
			local_irq_save(flags);
		rq_lock_inline(rq);
	} else if (!irqs_off) {
		rq = task_runqueue_lock_inline(rq, p, &flags);
	} else {
		rq_lock_inline(rq);
		if (unlikely(p->run_state & TASK_WAKING)) {
			spin_unlock(&runqueue.lock);
			rq = task_runqueue_lock(p, &flags);
		}
	}
	// With interrupts on before the lock, one may have woken the task
	// since the test above.
	if (!irqs_off && !(p->run_state & state)) {
		rq_unlock_inline(rq);
		local_irq_restore(flags);
		return 0;
	}
	int woken = 0;
	runqueue_clock_read(rq);
	if (!p->se.queued) {
		// The feature switches once for the activation and the counts.
		u32 f = __atomic_load_n(&sysctl_sched_features, __ATOMIC_RELAXED);
		activate(rq, p, wake_flags, f);
		// The counts after the activation: their word stores may alias
		// anything, so made before it they would have the clock and the
		// queue's fields loaded again.
		sched_count_inc(&p->se.stats.nr_wakeups);
		if (wake_flags_checked(wake_flags, f) & WAKE_SYNC)
			sched_count_inc(&p->se.stats.nr_wakeups_sync);
		woken = 1;
	} else {
		rq->curr->sched_class_ptr->check_wakeup_preempt(rq, p, wake_flags_checked(wake_flags));
	}
	p->run_state &= ~TASK_WAKING;
	if (mutex)
		p->run_state |= TASK_RUNNING_MUTEX;
	else
		p->run_state = TASK_RUNNING;
	rq_unlock_inline(rq);
	if (!irqs_off)
		local_irq_restore(flags);
	return woken;
}

// The fair class's steps in line: its operations (fair.cpp) are built from
// them, and the scheduler's fast path (kernel/fastpath/sched_pass.cpp)
// takes its combined steps (a fair wake-up while a fair task runs, a pass
// whose previous task is fair, a fair child of a fair parent) in its own
// frames.
#include <orvane/kernel.h>
#include <orvane/bitops.h>
#include <orvane/rbtree.h>
#include <orvane/sched_signal.h>
#include <asm/mul.h>

#define NICE_0_WEIGHT 1024u

extern "C" {
// A fair task still runnable going back into the tree at the end of its
// turn; out of line, so the common case (a task that went to sleep) saves
// no registers for it.
void fair_put_back(struct run_queue *rq, struct task_sched_entity *se);
// The pick's choice when a buddy is set: the buddies weighed against the
// leftmost entity and cleared for the one chosen. Out of line, so the
// common pick (no buddy) keeps nothing in saved registers for the tests'
// calls.
struct task_sched_entity *fair_pick_buddy(struct run_queue *rq, struct task_sched_entity *left);
// The rest of a charge of delta to the running entity curr whose weight
// is not nice 0's (the scaling's call) or whose group has a CPU timer
// running: its virtual time, the queue's minimum and the group timer. Out
// of line, so the frames the charge is in line in keep neither for its
// calls in saved registers.
void fair_charge_rest(struct run_queue *rq, struct task_sched_entity *curr, u32 delta);
// The tree's removal of n with company left (the leftmost moved on when
// it is n). Out of line, so the frames the removal is in line in keep n
// through neither call in a saved register.
void fair_tree_erase(struct cfs_rq *cfs, struct rbtree_node *n);
// Sleep profiling's hit for p's wait address, weighed by its sleep in
// units of 2^20 ns. Out of line, so the sleep's length is not kept through
// the address walk in the wake-ups' frames.
void fair_sleep_profile_hit(struct task_struct *p, unsigned int units);
// A woken p whose virtual time is before the running curr's: the lead
// against the scaled granularity, and the reschedule and last buddy when
// it is past it. Out of line, so the wake-ups' frames keep nothing for
// the scaling's and the reschedule's calls.
void fair_wakeup_preempt_lead(struct run_queue *rq, struct task_struct *curr, struct task_struct *p)
	REQUIRES(runqueue.lock);
// The wake-up preemption test's steps after the class tests when the
// feature switches f are not the default mix (a next buddy, the sync,
// overlap or running test on, or preemption off). Out of line, so the
// wake-ups test for the default mix with one compare.
void fair_wakeup_preempt_switches(struct run_queue *rq, struct task_struct *p, int wake_flags, u32 f)
	REQUIRES(runqueue.lock);
}

namespace {

inline bool feat(u32 bit) { return sysctl_sched_features & bit; }
// The same as one word load and a mask, for a lone test between stores:
// the compiler narrows a plain read to a byte load off an address it
// forms apart, one instruction more.
__always_inline u32 feat_word() { return __atomic_load_n(&sysctl_sched_features, __ATOMIC_RELAXED); }

// weighted_delta_calc's body, in line in the slice's leaf and in a new
// child's placement.
__always_inline u64 weighted_delta_inline(u32 delta, u32 weight, struct load_weight *lw)
{
	if (!lw->inv_weight) {
		// (2^32 - 1 - w / 2) / (w + 1) + 1, kept to 32 bits: both sides of
		// the division fit a word unless w + 1 wraps (then the quotient
		// is 0), so one word division does instead of the 64-bit helper.
		u32 w = lw->weight;
		u32 q = w != 0xffffffffu ? (0xffffffffu - w / 2) / (w + 1) : 0;
		lw->inv_weight = q + 1;
	}
	u32 inv = lw->inv_weight;
	// The product's words apart, each high word from its own multiply: as
	// one 64-bit value the compiler tested its size with the 64-bit
	// compares and condition steps, about twenty instructions more.
	u32 th = mul_u32_u32_hi(delta, weight), tl = delta * weight;
	if (!th) {
		// A word: (t x inv + 2^31) >> 32 is the high word of the product
		// with the carry of its low word's rounding.
		u32 pl = tl * inv, r = mul_u32_u32_hi(tl, inv) + (pl + 0x80000000u < pl);
		return r > 0x7fffffffu ? 0x7fffffffu : r;
	}
	// Rounded to 2^16: a = (t + 2^15) >> 16. The sum does not wrap, as t
	// is at most (2^32 - 1)^2.
	u32 al = tl + 0x8000u, ah = th + (al < tl);
	if (!(ah >> 16)) {
		// a is a word: its product with the rounding fits 64 bits, and
		// one of 2^47 or more is past the cap.
		u32 a = ah << 16 | al >> 16;
		u32 ml = a * inv, ml_r = ml + 0x8000u, hi = mul_u32_u32_hi(a, inv) + (ml_r < ml);
		if (hi >> 15)
			return 0x7fffffff;
		return hi << 16 | ml_r >> 16;
	}
	// A product of 2^47 or more is past the cap anyway; stop before it
	// can wrap 64 bits.
	u64 a = (u64)(ah >> 16) << 32 | (ah << 16 | al >> 16);
	if (fls64(a) + fls64(inv) > 48)
		return 0x7fffffff;
	return min((a * inv + (1u << 15)) >> 16, (u64)0x7fffffff);
}

// The period that n queued entities share.
__always_inline u64 fair_period_ns(u64 n)
{
	return n <= latency_task_count ? (u64)sysctl_sched_latency : (u64)sysctl_sched_min_granularity * n;
}

// The slice of an entity not queued (a new child's), as fair_slice_ns
// answers it: the queue's count and weight with the entity's own.
__always_inline u64 fair_slice_unqueued_inline(cfs_rq *cfs, task_sched_entity *se)
{
	u64 period = fair_period_ns(cfs->nr_running + 1);
	const u32 w = se->load.weight;
	load_weight with = {cfs->load.weight + w, 0};
	return weighted_delta_inline((u32)period, w, &with);
}

inline task_struct *task_of(task_sched_entity *se) { return container_of(se, struct task_struct, se); }

inline task_sched_entity *entity_of(rbtree_node *n) { return rb_entry(n, struct task_sched_entity, tree_node); }

// vruntime values wrap: order them by signed difference.
inline bool vruntime_before(u64 a, u64 b) { return (s64)(a - b) < 0; }

inline s64 entity_key(cfs_rq *cfs, task_sched_entity *se) { return (s64)(se->vruntime - cfs->min_vruntime); }

// A delta of real time as the entity's virtual time.
inline u64 to_virtual(u32 delta, task_sched_entity *se)
{
	if (se->load.weight == NICE_0_WEIGHT)
		return delta;
	return weighted_delta_calc(delta, NICE_0_WEIGHT, &se->load);
}

// A statistic's maximum: a new one is rare, so only it stores. The high
// words first: a value below the maximum's high word is out at one
// compare, and equal high words leave one compare of the low ones,
// instead of the two compares and two condition steps of the 64-bit test.
inline void note_max(u64 *m, u64 v)
{
	u32 vh = (u32)(v >> 32), mh = (u32)(*m >> 32);
	if (vh >= mh && unlikely(vh > mh || (u32)v > (u32)*m))
		*m = v;
}
// A word's worth (a charge, a short wait): the maximum is at least its low
// word, so a value not above that is out at one load and compare; the
// maximum's high word is loaded only past it.
inline void note_max(u64 *m, u32 v)
{
	if (unlikely(v > (u32)*m) && (u32)(*m >> 32) == 0)
		*m = v;
}

inline void load_add(load_weight *lw, u32 w)
{
	lw->weight += w;
	lw->inv_weight = 0;
}
inline void load_sub(load_weight *lw, u32 w)
{
	lw->weight -= w;
	lw->inv_weight = 0;
}

inline bool fair_running(run_queue *rq)
{
	return rq->curr && rq->curr->sched_class_ptr == &fair_sched_class_table;
}

inline void raise_min_vruntime(cfs_rq *cfs)
{
	u64 candidate = cfs->min_vruntime;
	task_sched_entity *curr = cfs->current_entity;
	if (curr)
		candidate = curr->vruntime;
	if (cfs->leftmost) {
		task_sched_entity *left = entity_of(cfs->leftmost);
		if (!curr || vruntime_before(left->vruntime, candidate))
			candidate = left->vruntime;
	}
	if (vruntime_before(cfs->min_vruntime, candidate))
		cfs->min_vruntime = candidate;
}

// The same when the running entity's virtual time v has just been
// charged: no test for a running entity, and v from the register it is in
// rather than loaded again.
__always_inline void raise_min_vruntime_charged(cfs_rq *cfs, u64 v)
{
	if (cfs->leftmost) {
		task_sched_entity *left = entity_of(cfs->leftmost);
		if (vruntime_before(left->vruntime, v))
			v = left->vruntime;
	}
	if (vruntime_before(cfs->min_vruntime, v))
		cfs->min_vruntime = v;
}

// key: the entity's virtual time less the queue's minimum.
__always_inline void check_spread_key(cfs_rq *cfs, s64 key)
{
	// |key| > limit as one unsigned compare: key + limit lies in
	// [0, 2 limit] exactly when the key is within the limit. The bounds
	// are kept with the latency, so no multiplies here. A key of one
	// word that is not negative (nearly every one) against a limit of one
	// word: past the limit exactly when past it as words, as the span is
	// twice the limit.
	const u64 limit = sched_spread.limit;
	if (likely(((u32)((u64)key >> 32) | (u32)(limit >> 32)) == 0)) {
		if ((u32)key > (u32)limit)
			cfs->nr_spread_over++;
		return;
	}
	if ((u64)key + limit > sched_spread.span)
		cfs->nr_spread_over++;
}
// The same for a key known not to be negative (the placement without an
// offset leaves none): with the span twice the limit, key + limit is past
// the span exactly when the key is past the limit, one compare of the key
// with the limit alone.
__always_inline void check_spread_key_unsigned(cfs_rq *cfs, s64 key)
{
	if ((u64)key > sched_spread.limit)
		cfs->nr_spread_over++;
}
inline void check_spread(cfs_rq *cfs, task_sched_entity *se) { check_spread_key(cfs, entity_key(cfs, se)); }

// A wait below four seconds (nearly every one) has no high word: its
// maximum takes the word's test and its sum the word's add, with the high
// word raised only on the carry.
inline void wait_end(run_queue *rq, task_sched_entity *se, u64 now)
{
	u64 waited = now - se->stats.wait_start;
	if (likely((u32)(waited >> 32) == 0)) {
		note_max(&se->stats.wait_max, (u32)waited);
		sched_count_inc(&se->stats.wait_count);
		sched_count_add(&se->stats.wait_sum, (u32)waited);
	} else {
		note_max(&se->stats.wait_max, waited);
		sched_count_inc(&se->stats.wait_count);
		se->stats.wait_sum += waited;
	}
	se->stats.wait_start = 0;
}

// last and next: the buddies as the caller read them.
inline void clear_buddies_of(cfs_rq *cfs, task_sched_entity *se, task_sched_entity *last, task_sched_entity *next)
{
	if (last == se)
		cfs->last_buddy = nullptr;
	if (next == se)
		cfs->next_buddy = nullptr;
}
// Without a buddy (the common case) one or'ed test, one branch instead of
// two.
inline void clear_buddies(cfs_rq *cfs, task_sched_entity *se)
{
	task_sched_entity *last = cfs->last_buddy, *next = cfs->next_buddy;
	if (unlikely(((uintptr_t)last | (uintptr_t)next) != 0))
		clear_buddies_of(cfs, se, last, next);
}

// A sleep that ended: d = now - start, or 0 when the clock stepped back,
// added to *sum. A sleep below four seconds (nearly every one) has no
// high word, so it is not negative: its maximum takes the word's test (the
// maximum is at least its low word, its high word loaded only past it)
// and the sum the word's add. Any other d takes the 64-bit steps, where a
// negative d, as unsigned past every maximum, is clamped in the
// maximum's branch.
inline u64 sleep_ended(u64 now, u64 *start, u64 *maxv, u64 *sum)
{
	u64 d = now - *start;
	u32 vh = (u32)(d >> 32);
	if (likely(vh == 0)) {
		if (unlikely((u32)d > (u32)*maxv) && (u32)(*maxv >> 32) == 0)
			*maxv = d;
		sched_count_add(sum, (u32)d);
	} else {
		u32 mh = (u32)(*maxv >> 32);
		if (vh >= mh && (vh > mh || (u32)d > (u32)*maxv)) {
			if ((s64)d < 0)
				d = 0;
			else
				*maxv = d;
		}
		*sum += d;
	}
	*start = 0;
	return d;
}

// now: the run queue's clock, read once by the caller (the statistics'
// stores may alias it, so each use would load it again).
inline void sleep_stats_end(u64 now, task_struct *p)
{
	task_sched_entity *se = &p->se;
	if (se->stats.sleep_start)
		(void)sleep_ended(now, &se->stats.sleep_start, &se->stats.sleep_max, &se->stats.sum_sleep);
	if (se->stats.block_start) {
		u64 d = sleep_ended(now, &se->stats.block_start, &se->stats.block_max, &se->stats.sum_sleep);
		if (p->bit_flags & TBIT_IO_WAITING) {
			se->stats.iowait_sum += d;
			sched_count_inc(&se->stats.iowait_count);
		}
		// Walking the stack for the wait address is dear: only when sleep
		// profiling asks for it.
		if (unlikely(imv_read(prof_on__imv) == PROFILE_SLEEP))
			fair_sleep_profile_hit(p, (unsigned int)(d >> 20));
	}
}

// The slice timer is a feature switch, off by default: test it before
// anything else, here rather than in a call.
inline void hrtick_update(run_queue *rq, u32 f) REQUIRES(runqueue.lock)
{
	if ((f & SCHED_FEAT_HRTICK) && fair_running(rq) && rq->fair_queue.nr_running < latency_task_count)
		fair_hrtick_start(rq->curr);
}
inline void hrtick_update(run_queue *rq) REQUIRES(runqueue.lock) { hrtick_update(rq, feat_word()); }

// The group's CPU timer takes the charge only while one is armed.
inline void charge_group_timer(task_struct *p, u32 delta)
{
	signal_cache *sig = p->group_signals;
	if (unlikely(sig && sig->cputimer.running))
		group_cputimer_charge(p, delta);
}

// The running entity's run time since its last charge; true when there
// was some, and the queue's minimum was raised after it.
// curr is the running entity, known to the caller; now is the run
// queue's clock. leaving: curr stops running here (the pass's dequeue of a
// sleeper), so its start is not stored: only a running entity's start is
// read, and its next pick sets it before it runs again. sum: the entity's
// run time as the caller holds it in registers, kept up to date here (its
// store is then the whole value's, not the word's add).
__always_inline bool charge_entity(run_queue *rq, task_sched_entity *curr, u64 now, bool leaving = false,
				   u64 *sum = nullptr)
{
	cfs_rq *cfs = &rq->fair_queue;
	// The low words alone: a 64-bit difference here had the compiler carry
	// its high word into the virtual time's add.
	u32 delta = (u32)now - (u32)curr->exec_start;
	if (!delta)
		return false;
	// The new start first, while the clock's low word is in hand: nothing
	// below reads it.
	if (!leaving)
		curr->exec_start = now;
	note_max(&curr->stats.exec_max, delta);
	if (sum) {
		*sum += delta;
		curr->sum_exec_runtime = *sum;
	} else {
		sched_count_add(&curr->sum_exec_runtime, delta);
	}
	sched_count_add(&cfs->exec_clock, delta);
	signal_cache *sig = task_of(curr)->group_signals;
	if (unlikely(curr->load.weight != NICE_0_WEIGHT || (sig && sig->cputimer.running))) {
		fair_charge_rest(rq, curr, delta);
		// Loaded again rather than held through the call in saved
		// registers: the call leaves it as it is.
		if (sum)
			*sum = curr->sum_exec_runtime;
		return true;
	}
	// Nice 0's weight: the virtual time is the real one.
	u64 v = curr->vruntime + delta;
	curr->vruntime = v;
	raise_min_vruntime_charged(cfs, v);
	return true;
}

__always_inline bool charge_current(run_queue *rq) REQUIRES(runqueue.lock)
{
	task_sched_entity *curr = rq->fair_queue.current_entity;
	return curr && charge_entity(rq, curr, rq->clock);
}

// Most calls come right after another at the same clock reading, with
// nothing to charge: those make no call. Enqueue and dequeue, which
// nearly always charge, take the work inline. The charge is the low
// words' difference, so the low words alone say whether there is one.
__always_inline bool charge_due(run_queue *rq) REQUIRES(runqueue.lock)
{
	task_sched_entity *curr = rq->fair_queue.current_entity;
	return curr && (u32)rq->clock != (u32)curr->exec_start;
}
__always_inline void update_current(run_queue *rq) REQUIRES(runqueue.lock)
{
	if (charge_due(rq))
		fair_update_current();
}
// In line the charge's own test of its delta is the only one: the low
// words' compare first would test the same thing twice.
__always_inline void update_current_inline(run_queue *rq) REQUIRES(runqueue.lock) { (void)charge_current(rq); }

// f: the feature switches, read once by a caller that tests them again.
// Answers the placed entity's key (its virtual time less the queue's
// minimum) from the times in hand: the spread test that follows would
// load both again after the stores between. spread: the spread test of
// that key is made here, in each branch, so the one without an offset
// takes the key as not negative. unqueued: the caller knows the entity is
// not queued (a new child's), so its slice is worked out in line.
__always_inline s64 fair_entity_placement_key(run_queue *rq, struct task_sched_entity *se, int initial,
					      u32 f = sysctl_sched_features, bool spread = false,
					      bool unqueued = false)
{
	cfs_rq *cfs = &rq->fair_queue;
	// The placement's offset from the queue's minimum: a debit, a credit
	// (as its negative) or none.
	u64 off;
	if (initial && (f & SCHED_FEAT_START_DEBIT)) {
		off = to_virtual((u32)(unqueued ? fair_slice_unqueued_inline(cfs, se) : fair_slice_ns(se)), se);
	} else if (!initial && (f & SCHED_FEAT_FAIR_SLEEPERS)) {
		u64 credit = sysctl_sched_latency;
		if ((f & SCHED_FEAT_NORMALIZED_SLEEPER) && task_of(se)->policy != SCHED_IDLE &&
		    se->load.weight != NICE_0_WEIGHT)
			credit = weighted_delta_calc((u32)credit, NICE_0_WEIGHT, &se->load);
		if (f & SCHED_FEAT_GENTLE_FAIR_SLEEPERS)
			credit >>= 1;
		off = 0 - credit;
	} else {
		// No offset (a wake-up with sleepers' credit off, the
		// default): the key's sign alone.
		u64 min = cfs->min_vruntime;
		s64 key = (s64)(se->vruntime - min);
		if (key < 0) {
			se->vruntime = min;
			key = 0;
		}
		if (spread)
			check_spread_key_unsigned(cfs, key);
		return key;
	}
	// The minimum is read after the scaling calls, which do not change
	// it, so it is not kept through them. The entity's time against
	// min + off is its key against off (the same difference modulo 2^64).
	u64 min = cfs->min_vruntime;
	s64 key = (s64)(se->vruntime - min);
	if ((s64)((u64)key - off) < 0) {
		se->vruntime = min + off;
		key = (s64)off;
	}
	if (spread)
		check_spread_key(cfs, key);
	return key;
}
__always_inline void fair_entity_placement_inline(run_queue *rq, struct task_sched_entity *se, int initial,
						  u32 f = sysctl_sched_features, bool unqueued = false)
{
	(void)fair_entity_placement_key(rq, se, initial, f, false, unqueued);
}

__always_inline void fair_tree_insert_inline(run_queue *rq, struct task_sched_entity *se)
{
	cfs_rq *cfs = &rq->fair_queue;
	rbtree_node *n = &se->tree_node;
	// An empty tree (one runnable task besides the current one) takes the
	// node as its black root, which is all the colouring would do. The
	// count of an empty tree is 0 (the removal empties the tree exactly
	// when its count reaches 0), so it becomes 1 without its load.
	if (!cfs->timeline.rb_node) {
		n->rb_parent_color = RB_BLACK;
		n->rb_left = n->rb_right = nullptr;
		cfs->timeline.rb_node = cfs->leftmost = n;
		cfs->tree_count = 1;
		return;
	}
	rbtree_node **link = &cfs->timeline.rb_node, *parent = nullptr;
	s64 key = entity_key(cfs, se);
	bool leftmost = true;
	while (*link) {
		parent = *link;
		// Equal keys go right: equal entities run in the order they came.
		if (key < entity_key(cfs, entity_of(parent))) {
			link = &parent->rb_left;
		} else {
			link = &parent->rb_right;
			leftmost = false;
		}
	}
	if (leftmost)
		cfs->leftmost = &se->tree_node;
	rb_link_node(&se->tree_node, parent, link);
	rb_insert_color(&se->tree_node, &cfs->timeline);
	cfs->tree_count++;
}

__always_inline void fair_tree_remove_inline(run_queue *rq, struct task_sched_entity *se)
{
	cfs_rq *cfs = &rq->fair_queue;
	rbtree_node *n = &se->tree_node;
	// The count keeps every insert and removal: none left means this was
	// the lone root, and the tree is empty with nothing to rebalance.
	if (--cfs->tree_count == 0) {
		cfs->timeline.rb_node = cfs->leftmost = nullptr;
		return;
	}
	fair_tree_erase(cfs, n);
}

__always_inline int fair_wakeup_preempt_test_inline(run_queue *rq, struct task_sched_entity *curr,
						   struct task_sched_entity *se)
{
	// No lead: the reverse difference's sign alone, one word's test
	// instead of the two of vdiff <= 0. Only the most negative vdiff, its
	// own reverse, passes it; the last test below answers it.
	if ((s64)(se->vruntime - curr->vruntime) >= 0)
		return -1;
	u64 gran = sysctl_sched_wakeup_granularity;
	cfs_rq *cfs = &rq->fair_queue;
	if (cfs->current_entity && feat(SCHED_FEAT_ADAPTIVE_GRAN)) {
		u64 run = curr->sum_exec_runtime - curr->slice_start_runtime;
		u64 expected = 2 * se->avg_wakeup * cfs->nr_running;
		gran = min(run < expected ? expected - run : 0, gran);
	}
	if (feat(SCHED_FEAT_ASYM_GRAN))
		gran = to_virtual((u32)gran, se);
	else
		gran = to_virtual((u32)gran, curr);
	// The difference again rather than kept through the scaling's call
	// (a weight other than nice 0's), which would cost two saved registers
	// in every caller's frame.
	s64 vdiff = (s64)(curr->vruntime - se->vruntime);
	if (vdiff > (s64)gran)
		return 1;
	return vdiff > 0 ? 0 : -1;
}

// picked: se comes from the tree (the leftmost or a buddy, which the
// tree holds: a buddy leaves with its dequeue, and a running one is put
// back before the pick), so it is queued without a test. replaced: se
// was picked and its node has already given its place in the tree to the
// entity put back (fair_pass_swap_inline), so there is nothing to remove.
__always_inline void fair_set_next_entity_inline(run_queue *rq, struct task_sched_entity *se, u64 now,
						 bool picked = false, bool replaced = false) REQUIRES(runqueue.lock)
{
	cfs_rq *cfs = &rq->fair_queue;
	if (picked || se->queued) {
		wait_end(rq, se, now);
		if (!replaced)
			fair_tree_remove_inline(rq, se);
	}
	se->exec_start = now;
	cfs->current_entity = se;
	// Only a slice that had company says something about slice length.
	// The run time loaded ahead of the test: both of its paths then end
	// in the one store, with no jump over the other's loads.
	const u64 sum = se->sum_exec_runtime;
	// A new maximum is rare: note_max stores only that.
	if (rq->load.weight >= 2 * se->load.weight)
		note_max(&se->stats.slice_max, sum - se->slice_start_runtime);
	se->slice_start_runtime = sum;
}

// waking: p is a task woken or a new child, not queued, so not the
// running entity (a running task's entity stays queued up to its pass,
// which holds the run-queue lock to the switch; the boot task, which runs
// fair unqueued, has no running entity).
// f: the feature switches as the caller read them (the wake-up reads
// them once for its enqueue, preemption test and counts).
__always_inline void fair_enqueue_inline(struct run_queue *rq, struct task_struct *p, int wakeup, bool head,
					 bool waking = false, u32 f = feat_word()) REQUIRES(runqueue.lock)
{
	cfs_rq *cfs = &rq->fair_queue;
	task_sched_entity *se = &p->se;
	// A waking task's caller has found it not queued.
	if (!waking && se->queued)
		return;
	const bool other = waking || se != cfs->current_entity;
	update_current_inline(rq);
	// The weight once: the first load_add's stores may alias it.
	const u32 w = se->load.weight;
	load_add(&cfs->load, w);
	// The run queue's total caches no inverse (nothing scales by it), as
	// on the dequeue side: the weight alone.
	rq->load.weight += w;
	list_add(&se->list_node, &cfs->entity_list);
	cfs->nr_running++;
	se->queued = 1;
	if (wakeup) {
		// The spread test with the placement's times in hand, before
		// the statistics' stores (it writes only its own count).
		(void)fair_entity_placement_key(rq, se, 0, f, true);
		// The clock once for the wait's start and the sleep's end; the
		// wait's start first, so the reading is not kept through the
		// sleep profile's call.
		u64 now = rq->clock;
		if (other)
			se->stats.wait_start = now;
		sleep_stats_end(now, p);
	} else {
		if (other)
			se->stats.wait_start = rq->clock;
		// The spread test's loads after the stores above: hoisted
		// ahead of them, they took four more saved registers in a new
		// child's wake-up frame.
		barrier();
		check_spread(cfs, se);
	}
	if (other)
		fair_tree_insert_inline(rq, se);
	hrtick_update(rq, f);
}

// running: p is the running task, whose entity is the running one (the
// pass's dequeue of the task going out: a fair task runs only after its
// pick or its class's set_current made its entity the running one; the
// boot task, fair without either, does not sleep before it turns idle).
// now is the run queue's clock.
// sum: with running, the entity's run time in the caller's registers,
// which the charge keeps up to date. state: with running, p's state as
// the pass holds it.
__always_inline void fair_dequeue_inline(struct run_queue *rq, struct task_struct *p, int sleep, u64 now,
					 bool running = false, u64 *sum = nullptr, u32 state = 0) REQUIRES(runqueue.lock)
{
	cfs_rq *cfs = &rq->fair_queue;
	task_sched_entity *se = &p->se;
	const bool cur = running || se == cfs->current_entity;
	// The sleep's start first, while the state read by the caller's
	// tests is in hand: the charge's word stores may alias it. Nothing
	// below reads these times.
	if (sleep) {
		const u32 st = running ? state : (u32)p->run_state;
		if (st & TASK_INTERRUPTIBLE)
			se->stats.sleep_start = now;
		if (st & TASK_UNINTERRUPTIBLE)
			se->stats.block_start = now;
	}
	// The running task going to sleep leaves the tree and its own virtual
	// time as they are: its minimum is raised here, by the charge or
	// without one, and nothing below changes what the raise reads. Any
	// other entity raises it after leaving the tree.
	if (running) {
		// The entity itself, not the running one loaded and tested; the
		// charge's own test of its delta is the only one.
		if (!charge_entity(rq, se, now, true, sum))
			raise_min_vruntime(cfs);
	} else if (cur) {
		if (!charge_current(rq))
			raise_min_vruntime(cfs);
	} else {
		update_current_inline(rq);
		wait_end(rq, se, now);
	}
	clear_buddies(cfs, se);
	if (!cur)
		fair_tree_remove_inline(rq, se);
	// The weight once: the first load_sub's stores may alias it.
	const u32 w = se->load.weight;
	load_sub(&cfs->load, w);
	// The run queue's total caches no inverse (nothing scales by it), so
	// its inverse stays the zero it starts as: the weight alone.
	rq->load.weight -= w;
	list_del_init(&se->list_node);
	cfs->nr_running--;
	se->queued = 0;
	if (!cur)
		raise_min_vruntime(cfs);
	// The pass's dequeue of the task going out arms no slice timer for
	// it: the pass's pick arms the timer for the task it picks, and a task
	// of another class picked instead has none.
	if (!running)
		hrtick_update(rq);
}

// charged: the running entity was charged at this clock reading already
// (the enqueue of the same wake-up did it), so there is nothing to charge.
// fair: the caller knows p is a fair task. child: p is a new child, so
// not the running task.
__always_inline void fair_check_wakeup_preempt_inline(struct run_queue *rq, struct task_struct *p, int wake_flags,
						      bool charged = false, bool fair = false, bool child = false,
						      u32 f = sysctl_sched_features)
	REQUIRES(runqueue.lock)
{
	// The running task, as rq->curr names it under the lock: r2.
	task_struct *curr = get_current();
	if (!charged)
		update_current(rq);
	if (rt_prio(p->prio)) {
		resched_task(curr);
		return;
	}
	if (!fair && p->sched_class_ptr != &fair_sched_class_table)
		return;
	// The default switches (no next buddy, none of the three tests that
	// are off by default, preemption on) by one compare; any other mix
	// takes the whole order out of line.
	constexpr u32 rare = SCHED_FEAT_NEXT_BUDDY | SCHED_FEAT_WAKEUP_SYNC | SCHED_FEAT_WAKEUP_OVERLAP |
			     SCHED_FEAT_WAKEUP_RUNNING;
	if (unlikely((f & (rare | SCHED_FEAT_WAKEUP_PREEMPT)) != SCHED_FEAT_WAKEUP_PREEMPT)) {
		if (!child && p == curr)
			return;
		fair_wakeup_preempt_switches(rq, p, wake_flags, f);
		return;
	}
	// The running task woken needs no test of its own here: its policy is
	// p's, so not idle, and it has no lead on itself, so each test below
	// answers no, as the test for it would.
	if (running_need_resched(curr))
		return;
	// Both tasks normal, the common pair, by one or'ed test (SCHED_NORMAL
	// is 0); any other pair takes the two tests in their order.
	if (unlikely((p->policy | curr->policy) != SCHED_NORMAL)) {
		// Batch and idle tasks never preempt at wake-up.
		if (p->policy != SCHED_NORMAL)
			return;
		if (curr->policy == SCHED_IDLE) {
			resched_task(curr);
			return;
		}
	}
	// No lead, the common answer, in line: the same sign test as the
	// full test's first.
	if ((s64)(p->se.vruntime - curr->se.vruntime) >= 0)
		return;
	fair_wakeup_preempt_lead(rq, curr, p);
}

// The wake-up preemption test's steps after the class tests, for any mix
// of the switches f, in their order.
__always_inline void fair_wakeup_preempt_switches_inline(struct run_queue *rq, struct task_struct *p, int wake_flags,
							 u32 f) REQUIRES(runqueue.lock)
{
	cfs_rq *cfs = &rq->fair_queue;
	task_struct *curr = get_current();
	// The switches read once (f): nothing here changes them. The next
	// buddy is off by default, so its switch is tested before the count
	// and the latency's task count are loaded (a charge leaves the count
	// as it is).
	if (unlikely(f & SCHED_FEAT_NEXT_BUDDY) && cfs->nr_running >= latency_task_count && !(wake_flags & WAKE_FORK) &&
	    p->policy != SCHED_IDLE)
		cfs->next_buddy = &p->se;
	// Batch and idle tasks never preempt at wake-up.
	if (running_need_resched(curr) || p->policy != SCHED_NORMAL)
		return;
	if (curr->policy == SCHED_IDLE) {
		resched_task(curr);
		return;
	}
	// Three tests that are off by default, behind one.
	if (f & (SCHED_FEAT_WAKEUP_SYNC | SCHED_FEAT_WAKEUP_OVERLAP | SCHED_FEAT_WAKEUP_RUNNING)) {
		if (((f & SCHED_FEAT_WAKEUP_SYNC) && (wake_flags & WAKE_SYNC)) ||
		    ((f & SCHED_FEAT_WAKEUP_OVERLAP) && curr->se.avg_overlap < sysctl_sched_migration_cost &&
		     p->se.avg_overlap < sysctl_sched_migration_cost)) {
			resched_task(curr);
			return;
		}
		if ((f & SCHED_FEAT_WAKEUP_RUNNING) && p->se.avg_running < curr->se.avg_running) {
			if (p->policy != SCHED_IDLE)
				cfs->next_buddy = &p->se;
			resched_task(curr);
			return;
		}
	}
	// No lead, the common answer, in line: the same sign test as the
	// full test's first.
	if (!(f & SCHED_FEAT_WAKEUP_PREEMPT) || (s64)(p->se.vruntime - curr->se.vruntime) >= 0)
		return;
	fair_wakeup_preempt_lead(rq, curr, p);
}

// put_back: the pass's pick, whose put-back left the running entity set
// for the pick to clear: only where nothing takes its place (the stores
// between would have the compiler keep both stores otherwise). The
// buddies' preemption tests read it, so it is cleared before them.
__always_inline struct task_struct *fair_pick_next_inline(struct run_queue *rq, u64 now, bool put_back = false)
	REQUIRES(runqueue.lock)
{
	cfs_rq *cfs = &rq->fair_queue;
	// The tree holds queued entities only, so a leftmost one means a
	// nonzero count: the count needs no test of its own.
	if (!cfs->leftmost) {
		if (put_back)
			cfs->current_entity = nullptr;
		return nullptr;
	}
	task_sched_entity *choice = entity_of(cfs->leftmost);
	// Without a buddy the leftmost entity, and none to clear. Both
	// pointers or'ed and tested once: one branch instead of two.
	if (((uintptr_t)cfs->next_buddy | (uintptr_t)cfs->last_buddy) != 0) {
		if (put_back)
			cfs->current_entity = nullptr;
		choice = fair_pick_buddy(rq, choice);
	}
	fair_set_next_entity_inline(rq, choice, now, true);
	task_struct *p = task_of(choice);
	// The switch's mirror in the run queue, off the address in hand.
	if (rq->pass_flags & RQ_PASS_SLICE_TIMER)
		fair_hrtick_start(p);
	return p;
}

// A yield by the running fair task curr, under the pass's lock at its
// clock reading now (rq->clock): with company, the buddies forget it, and
// it is charged up to now, so the pass's note of its slice sees the whole
// run (the put-back's charge at the same reading then finds nothing); in
// compat mode, or for a batch task, it also goes behind the rightmost.
// in_place: the caller knows compat mode is off and curr is not a batch
// task (the fast path's yield tests both before the pass).
__always_inline void fair_yield_inline(run_queue *rq, struct task_struct *curr, bool in_place = false)
	REQUIRES(runqueue.lock)
{
	cfs_rq *cfs = &rq->fair_queue;
	task_sched_entity *se = &curr->se;
	if (cfs->nr_running == 1)
		return;
	clear_buddies(cfs, se);
	if (in_place || (!sysctl_sched_compat_yield && curr->policy != SCHED_BATCH)) {
		update_current_inline(rq);
		return;
	}
	rbtree_node *last = rb_last(&cfs->timeline);
	if (!last)
		return;
	task_sched_entity *right = entity_of(last);
	if (!vruntime_before(right->vruntime, se->vruntime))
		se->vruntime = right->vruntime + 1;
}

// The pass's put-back of a runnable prev and its pick of the leftmost
// entity in one, when the pick is the leftmost (no buddy) and prev sorts
// right after it: prev's node takes the leftmost's place in the tree (the
// order is the same as after an insert and a removal, with no
// rebalancing: the shape and colours stay valid). The statistics are the put-back's and the pick's as they
// make them. The task picked, or null, with only the charge made, when
// that does not hold: then the put-back and the pick take their own steps.
// charged: prev's entity has been charged at now already whenever it has
// company, which the swap needs (a yield in place charges it then).
__always_inline task_struct *fair_pass_swap_inline(run_queue *rq, struct task_struct *prev, u64 now,
						   bool charged = false) REQUIRES(runqueue.lock)
{
	cfs_rq *cfs = &rq->fair_queue;
	task_sched_entity *se = &prev->se;
	rbtree_node *l = cfs->leftmost;
	if (!l || ((uintptr_t)cfs->next_buddy | (uintptr_t)cfs->last_buddy) != 0)
		return nullptr;
	// The put-back's charge first: it may raise the minimum the keys are
	// taken against.
	if (!charged)
		update_current(rq);
	task_sched_entity *left = entity_of(l);
	s64 key = entity_key(cfs, se);
	// Before the leftmost prev would be picked again; equal keys go right.
	if (key < entity_key(cfs, left))
		return nullptr;
	// The leftmost has no left child and is its parent's left child (or
	// the root): its successor is the leftmost of its right subtree, or its
	// parent.
	rbtree_node *parent = rb_parent(l), *right = l->rb_right, *succ = right;
	if (succ) {
		while (succ->rb_left)
			succ = succ->rb_left;
	} else {
		succ = parent;
	}
	if (succ && key >= entity_key(cfs, entity_of(succ)))
		return nullptr;
	check_spread_key(cfs, key);
	se->stats.wait_start = now;
	// rb_replace_node's steps for a node with no left child that is a
	// left child: the links and the colour move over as they are.
	rbtree_node *n = &se->tree_node;
	if (parent)
		parent->rb_left = n;
	else
		cfs->timeline.rb_node = n;
	if (right)
		right->rb_parent_color = (right->rb_parent_color & 3UL) | (unsigned long)n;
	n->rb_parent_color = l->rb_parent_color;
	n->rb_right = right;
	n->rb_left = nullptr;
	cfs->leftmost = n;
	fair_set_next_entity_inline(rq, left, now, true, true);
	return task_of(left);
}

// keep_current: the caller's pick clears the running entity (or sets the
// new one) itself.
__always_inline void fair_put_prev_inline(struct run_queue *rq, struct task_struct *p, bool keep_current = false) REQUIRES(runqueue.lock)
{
	if (p->se.queued)
		fair_put_back(rq, &p->se);
	if (!keep_current)
		rq->fair_queue.current_entity = nullptr;
}

// A fair task woken while a fair task runs, in try_wake_up: activation,
// the waker's wake-up interval and the preemption test in its frame.
// wake_flags as the caller passed them, sync hint unchecked.
// f: the feature switches, read once for the whole wake-up (nothing
// changes them under the run-queue lock).
__always_inline void fair_wake_activate_inline(struct run_queue *rq, struct task_struct *p, int wake_flags, u32 f)
	REQUIRES(runqueue.lock)
{
	if (counts_uninterruptible(p))
		rq->nr_uninterruptible--;
	// task_enqueue_note's steps, the queue time without its test: a
	// sleeper has none. Every dequeue clears it, and the pass gives one
	// only to a task it leaves running, which no wake-up matches.
	p->se.enqueue_runtime = p->se.sum_exec_runtime;
	p->sched_info.last_queued = rq->clock;
	// The class's enqueue marks the entity queued.
	fair_enqueue_inline(rq, p, 1, false, true, f);
	rq->nr_running++;
	wake_note_waker(rq);
	fair_check_wakeup_preempt_inline(rq, p, wake_flags_checked(wake_flags, f), true, true, false, f);
}

// A new fair child of a fair parent, in sched_child_wake: its activation
// and the preemption test in that frame, as task_activate and the class's
// test would make them (the enqueue's charge is the test's, at the same
// clock reading). The child is running by state, so not counted
// uninterruptible, and its
// queue information was cleared by its set-up (sched_child_prepare) and
// untouched since, as it has never been queued: its queue time starts
// now without the test for one.
__always_inline void fair_fork_activate_inline(struct run_queue *rq, struct task_struct *p) REQUIRES(runqueue.lock)
{
	p->sched_info.last_queued = rq->clock;
	// The switches once for the enqueue and the preemption test, as in a
	// wake-up: nothing changes them under the run-queue lock.
	u32 f = feat_word();
	fair_enqueue_inline(rq, p, 0, false, true, f);
	rq->nr_running++;
	fair_check_wakeup_preempt_inline(rq, p, WAKE_FORK, true, true, true, f);
}

// The fair class's set-up of a new child p, in line in the fork's
// scheduler set-up (sched_child_prepare) for a fair child.
// rq: the run queue, &runqueue, as the caller holds it. clock_in_line:
// the clock read here (the fast path) rather than through
// runqueue_clock_update, where programs that stand in for the run queue
// keep it (the class's operation).
__always_inline void fair_fork_setup_inline(run_queue *rq, struct task_struct *p, bool clock_in_line)
{
	cfs_rq *cfs = &rq->fair_queue;
	unsigned long flags;
	local_irq_save(flags);
	rq_lock_inline(rq);
	if (clock_in_line)
		runqueue_clock_read(rq);
	else
		runqueue_clock_update(rq);
	// The running entity once for the charge and the copy: the charge's
	// stores would have it loaded and tested again.
	if (task_sched_entity *cur = cfs->current_entity) {
		(void)charge_entity(rq, cur, rq->clock);
		p->se.vruntime = cur->vruntime;
	}
	fair_entity_placement_inline(rq, &p->se, 1, feat_word(), true);
	// The running entity read again rather than kept through the
	// placement's scaling calls (a weight other than nice 0's), which
	// would take a saved register and the condition register's save in
	// this frame.
	task_sched_entity *curr = cfs->current_entity;
	if (sysctl_sched_child_runs_first && curr && vruntime_before(curr->vruntime, p->se.vruntime)) {
		u64 v = curr->vruntime;
		curr->vruntime = p->se.vruntime;
		p->se.vruntime = v;
		resched_task_locked(task_of(curr));
	}
	rq_unlock_inline(rq);
	local_irq_restore(flags);
}

// The fair class's combined steps for a pass whose previous task is fair
// (dequeue, put-back, pick), in the pass's own frame: one frame for what
// the general path does in several class calls. Null when a task of
// another class is runnable or the fair queue has none.
// now is the pass's clock reading, held in registers: the statistics'
// stores through the tasks would have it loaded again after each. state:
// prev's state as the pass read it (or knows it), which a sleeper still
// has.
// charged: as for the swap.
__always_inline struct task_struct *fair_pass_next_inline(struct run_queue *rq, struct task_struct *prev, bool deactivate,
							  u64 now, u32 state, bool charged = false) REQUIRES(runqueue.lock)
{
	// Whether another class has runnable tasks, taken in each branch
	// after its last change of the counts and before the note's stores,
	// which may alias them: no load of the counts again.
	bool others;
	if (deactivate) {
		if (counts_uninterruptible(prev, state))
			rq->nr_uninterruptible++;
		// The sleeper's run time once, for the note's average, the charge
		// and the put-back note's: the statistics' word stores between
		// would have it loaded again for each.
		u64 sum = prev->se.sum_exec_runtime;
		task_dequeue_note(rq, prev, 1, now, &sum);
		// The class's dequeue marks the entity not queued: no put-back.
		fair_dequeue_inline(rq, prev, 1, now, true, &sum, state);
		rq->nr_running--;
		others = rq->nr_running != rq->fair_queue.nr_running;
		pass_put_prev_note(prev, true, &sum);
	} else {
		pass_put_prev_note(prev);
		others = rq->nr_running != rq->fair_queue.nr_running;
		if (!others && prev->se.queued) {
			if (task_struct *p = fair_pass_swap_inline(rq, prev, now, charged)) {
				if (rq->pass_flags & RQ_PASS_SLICE_TIMER)
					fair_hrtick_start(p);
				return p;
			}
		}
		fair_put_prev_inline(rq, prev, true);
	}
	if (others) {
		rq->fair_queue.current_entity = nullptr;
		return nullptr;
	}
	return fair_pick_next_inline(rq, now, true);
}

} // namespace
