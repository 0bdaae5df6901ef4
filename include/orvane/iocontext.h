// include/orvane/iocontext.h: a task's I/O context: its I/O priority, the
// request-batching state of request allocation and the I/O schedulers'
// per-task records. Threads that share I/O share one context.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/gfp.h>
#include <orvane/list.h>
#include <orvane/spinlock.h>
#include <orvane/radix-tree.h>
#include <orvane/rcupdate.h>
#include <orvane/ioprio.h>

extern "C" {
struct task_struct;
struct io_context;
struct cfq_sched_data;
struct cfq_queue;

// The anticipatory scheduler's per-task record starts with these two
// hooks; its scheduler keeps the rest behind them.
struct as_io_context {
	void (*dtor)(struct as_io_context *aic);
	void (*exit)(struct as_io_context *aic);
};

// The cfq scheduler's per-task record for one queue.
struct cfq_io_context {
	struct cfq_sched_data *key;
	struct cfq_sched_data *dead_key;
	struct cfq_queue *cfqq[2]; // async, sync
	struct io_context *ioc;
	u32 last_end_request;
	u32 ttime_total;
	u32 ttime_samples;
	u32 ttime_mean;
	struct list_head queue_list; // in the scheduler data's list
	struct list_head cic_list;   // in the I/O context's list
	// The I/O context calls these through the first record of its list.
	void (*dtor)(struct io_context *ioc);
	void (*exit)(struct io_context *ioc);
	struct rcu_callback rcu_head;
};

struct io_context {
	atomic_t refcount; // never raised again once it reached 0
	atomic_t nr_tasks;
	spinlock_t lock;
	u16 ioprio;
	u16 ioprio_changed; // consumed by the schedulers
	unsigned long last_waited; // ticks: the task last slept for a request
	int nr_batch_requests;
	struct as_io_context *aic;
	struct radix_tree radix_root; // cfq records by scheduler data
	struct list_head cic_list;
	struct cfq_io_context *ioc_data; // the last record used
};

// Start-up: the "blkdev_ioc" cache.
int blk_ioc_init(void);

struct io_context *io_context_alloc(gfp_t flags, int node);
// The current task's context, made and attached when it has none.
struct io_context *io_context_current(gfp_t flags, int node);
// As io_context_current, with a reference for the caller.
struct io_context *get_io_context(gfp_t flags, int node);
// 1 when the last reference went (or for none), else 0.
int put_io_context(struct io_context *ioc);
void copy_io_context(struct io_context **pdst, struct io_context **psrc);
void io_context_exit_task(struct task_struct *task);
}
