// kernel/sched_core.h: the run queue and the class operations table the
// scheduling pass talks to its classes through. Inside the scheduler only.
#pragma once
#include <orvane/sched.h>
#include <orvane/hrtimer.h>
#include <orvane/ktime.h>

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
};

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
extern int scheduler_started;
enum hrtimer_restart rt_period_timer_fn(struct hrtimer *timer);
enum hrtimer_restart hrtick_timer_fn(struct hrtimer *timer);
void sched_pass_core(void);
void sched_switch_finish(struct task_struct *prev);
void sched_atomic_bug_report(struct task_struct *prev);
// A sleep in this state ends at once with the task's pending signals.
bool sched_signal_abandons_sleep(struct task_struct *p, long state);

extern const u32 nice_weight_table[40];
extern const u32 nice_weight_inverse_table[40];

// Run-queue helpers the classes call.
struct run_queue *task_runqueue_lock(struct task_struct *p, unsigned long *flags);
struct task_struct *runqueue_curr(struct run_queue *rq);
void runqueue_clock_update(struct run_queue *rq);
void task_enqueue(struct run_queue *rq, struct task_struct *p, int wakeup, bool head);
void task_dequeue(struct run_queue *rq, struct task_struct *p, int sleep);
void task_activate(struct run_queue *rq, struct task_struct *p, int wakeup, bool head);
void task_deactivate(struct run_queue *rq, struct task_struct *p, int sleep);
void sched_entity_reset(struct task_struct *p);
// Sets the task's need-resched flag; the run-queue lock must be held.
void resched_task(struct task_struct *p);
}
