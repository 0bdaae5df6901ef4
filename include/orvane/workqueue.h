// include/orvane/workqueue.h: deferred work run by kernel threads, where it
// may sleep. Delayed work puts a timer in front of the queueing.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/timer.h>

extern "C" {
struct work;
struct workqueue;
struct lock_class_key;
typedef void (*work_func_t)(struct work *work);

// data: bit 0 pending; the rest points at the workqueue_cpu the item was
// last queued on (0 when never queued).
struct work {
	unsigned long data;
	struct list_head entry; // empty when not queued
	work_func_t func;
};

struct delayed_work {
	struct work work;
	struct timer timer; // data: the delayed work
};

// For execute_in_process_context.
struct execute_work {
	struct work work;
};

[[nodiscard]] struct workqueue *__create_workqueue_key(const char *name, int singlethread, int freezeable, int rt,
						       struct lock_class_key *key, const char *lock_name);
void destroy_workqueue(struct workqueue *wq);

// 1 when queued, 0 when the item was already pending.
int queue_work(struct workqueue *wq, struct work *work);
int queue_work_on(int cpu, struct workqueue *wq, struct work *work);
int queue_delayed_work(struct workqueue *wq, struct delayed_work *dwork, unsigned long delay);
int queue_delayed_work_on(int cpu, struct workqueue *wq, struct delayed_work *dwork, unsigned long delay);
void delayed_work_timer_fn(unsigned long data);

// The same on the shared "events" queue.
int schedule_work(struct work *work);
int schedule_work_on(int cpu, struct work *work);
int schedule_delayed_work(struct delayed_work *dwork, unsigned long delay);
int schedule_delayed_work_on(int cpu, struct delayed_work *dwork, unsigned long delay);

// Waits until everything queued before the call has run.
void flush_workqueue(struct workqueue *wq);
void flush_scheduled_work(void);
// 1 when it waited for the item, 0 when it was idle.
int flush_work(struct work *work);
void flush_delayed_work(struct delayed_work *dwork);
// 1 when the item was pending; returns with it neither queued nor running.
int cancel_work_sync(struct work *work);
int cancel_delayed_work_sync(struct delayed_work *dwork);
// 1 when the timer was stopped before the item was queued; never waits.
int cancel_delayed_work(struct delayed_work *dwork);

// 0 when fn ran at once, 1 when it was deferred to "events".
int execute_in_process_context(work_func_t fn, struct execute_work *ew);
// Runs func once on every processor; 0 or -ENOMEM.
int run_work_on_all_cpus(work_func_t func);

int events_queue_ready(void);
int current_is_events_worker(void);
void events_queue_init(void);
void khelper_queue_init(void);
// The thread that runs a single-thread queue's work.
struct task_struct *workqueue_thread(struct workqueue *wq);

extern struct workqueue *keventd_wq;
extern struct workqueue *khelper_wq;
}

#define WORK_STRUCT_PENDING 0
#define WORK_STRUCT_FLAG_MASK 3UL
#define WORK_STRUCT_WQ_DATA_MASK (~WORK_STRUCT_FLAG_MASK)

#define create_workqueue(name) __create_workqueue_key((name), 0, 0, 0, nullptr, (name))
#define create_singlethread_workqueue(name) __create_workqueue_key((name), 1, 0, 0, nullptr, (name))

static inline void INIT_WORK(struct work *work, work_func_t func)
{
	work->data = 0;
	INIT_LIST_HEAD(&work->entry);
	work->func = func;
}

static inline void INIT_DELAYED_WORK(struct delayed_work *dwork, work_func_t func)
{
	INIT_WORK(&dwork->work, func);
	init_timer(&dwork->timer);
}

static inline bool work_pending(const struct work *work) { return work->data & 1; }
static inline bool delayed_work_pending(const struct delayed_work *dwork) { return work_pending(&dwork->work); }

static inline struct delayed_work *to_delayed_work(struct work *work)
{
	return container_of(work, struct delayed_work, work);
}
