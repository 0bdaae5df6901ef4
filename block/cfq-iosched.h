// block/cfq-iosched.h: the "cfq" scheduler's records, shared by its two
// halves: the scheduling (slices, service tree, dispatch, idling) in
// cfq-iosched.cpp and the bookkeeping of per-task records and queues in
// cfq-context.cpp. Everything here runs under the request queue's lock
// unless a function says otherwise.
#pragma once
#include <orvane/blkdev.h>
#include <orvane/elevator.h>
#include <orvane/iocontext.h>
#include <orvane/rbtree.h>
#include <orvane/timer.h>
#include <orvane/workqueue.h>
#include <orvane/atomic.h>

extern "C" {

// Queue flags.
#define CFQ_QF_ON_RR 0x1u          // on the service tree (busy)
#define CFQ_QF_WAIT_REQUEST 0x2u   // the idle timer is armed for it
#define CFQ_QF_MUST_DISPATCH 0x4u  // a request arrived while waiting
#define CFQ_QF_MUST_ALLOC 0x8u     // one allocation beyond the limits granted this slice
#define CFQ_QF_FIFO_EXPIRE 0x10u   // the FIFO was looked at this slice
#define CFQ_QF_IDLE_WINDOW 0x20u   // idling after its last request is allowed
#define CFQ_QF_PRIO_CHANGED 0x40u  // class and level must be recomputed
#define CFQ_QF_SLICE_NEW 0x80u     // no request completed yet this slice
#define CFQ_QF_SYNC 0x100u
#define CFQ_QF_COOP 0x200u         // shared by cooperating processes

#define CFQ_PRIO_LISTS 8
// Async queues of the real-time and best-effort classes, by level.
#define CFQ_ASYNC_CLASSES 2

// A red-black tree with its leftmost node cached.
struct cfq_rb_root {
	struct rbtree_root rb;
	struct rbtree_node *left;
};

struct cfq_sched_data;

struct cfq_queue {
	atomic_t ref;
	u32 flags;
	struct cfq_sched_data *cfqd;
	struct rbtree_node rb_node; // in the service tree
	u32 rb_key;                 // ticks
	struct rbtree_node p_node;  // in a priority tree
	struct rbtree_root *p_root; // the priority tree it is in, or none
	struct rbtree_root sort_list; // its requests by start sector
	struct request *next_rq;
	int queued[2];    // by class: async, sync
	int allocated[2]; // by direction: read, write
	struct list_head fifo;
	u32 slice_end;
	long slice_resid;
	unsigned int slice_dispatch;
	int meta_pending;
	int dispatched;
	u16 ioprio, org_ioprio;
	u16 ioprio_class, org_ioprio_class;
	unsigned int seek_samples;
	u64 seek_total; // scaled by 256
	sector_t seek_mean;
	sector_t last_request_pos;
	u32 seeky_start;
	s32 pid;
	struct cfq_queue *new_cfqq;
};

struct cfq_sched_data {
	struct blkdev_queue *queue;
	struct cfq_rb_root service_tree;
	struct rbtree_root prio_trees[CFQ_PRIO_LISTS];
	unsigned int busy_queues;
	int rq_in_driver[2]; // by class: async, sync
	int sync_flight;
	int rq_queued;
	int hw_tag;
	int hw_tag_samples;
	int rq_in_driver_peak;
	struct timer idle_slice_timer;
	struct work unplug_work;
	struct cfq_queue *active_queue;
	struct cfq_io_context *active_cic;
	struct cfq_queue *async_cfqq[CFQ_ASYNC_CLASSES][CFQ_PRIO_LISTS];
	struct cfq_queue *async_idle_cfqq;
	sector_t last_position;
	// Tunables (times in ticks).
	unsigned int cfq_quantum;
	unsigned int cfq_fifo_expire[2]; // async, sync
	unsigned int cfq_back_penalty;
	unsigned int cfq_back_max; // KiB
	unsigned int cfq_slice[2]; // async, sync
	unsigned int cfq_slice_async_rq;
	unsigned int cfq_slice_idle;
	unsigned int cfq_latency;
	struct list_head cic_list;
	struct cfq_queue oom_cfqq; // the fallback queue
	u32 last_end_sync_rq;
};

static inline bool cfqq_flag(const struct cfq_queue *cfqq, u32 f) { return cfqq->flags & f; }
static inline void cfqq_set(struct cfq_queue *cfqq, u32 f) { cfqq->flags |= f; }
static inline void cfqq_clear(struct cfq_queue *cfqq, u32 f) { cfqq->flags &= ~f; }
static inline bool cfq_cfqq_sync(const struct cfq_queue *cfqq) { return cfqq->flags & CFQ_QF_SYNC; }

// A request's scheduler words: its record, then its queue.
static inline struct cfq_io_context *rq_cic(const struct request *rq)
{
	return (struct cfq_io_context *)rq->elevator_private;
}
static inline struct cfq_queue *rq_cfqq(const struct request *rq) { return (struct cfq_queue *)rq->elevator_private2; }
static inline struct cfq_queue *cic_to_cfqq(struct cfq_io_context *cic, bool is_sync) { return cic->cfqq[is_sync]; }
static inline void cic_set_cfqq(struct cfq_io_context *cic, struct cfq_queue *cfqq, bool is_sync)
{
	cic->cfqq[is_sync] = cfqq;
}
static inline struct cfq_sched_data *cfqd_of(struct blkdev_queue *q)
{
	return (struct cfq_sched_data *)q->elevator->elevator_data;
}
// A queue's process references: references not held by allocated requests.
static inline int cfqq_process_refs(struct cfq_queue *cfqq)
{
	int refs = atomic_read(&cfqq->ref) - cfqq->allocated[READ] - cfqq->allocated[WRITE];
	BUG_ON(refs < 0);
	return refs;
}

// The scheduling half (cfq-iosched.cpp).
void cfq_init_prio_data(struct cfq_queue *cfqq, struct io_context *ioc);
void cfq_schedule_dispatch(struct cfq_sched_data *cfqd);
void cfq_slice_end_now(struct cfq_sched_data *cfqd, struct cfq_queue *cfqq, bool save_resid);
// A queue record as a new one starts (nodes, FIFO, flags, owner, pid).
void cfq_queue_setup(struct cfq_sched_data *cfqd, struct cfq_queue *cfqq, s32 pid, bool is_sync);
extern struct elv_sched_type cfq_type;

// The bookkeeping half (cfq-context.cpp).
struct cfq_io_context *cfq_context_lookup(struct cfq_sched_data *cfqd, struct io_context *ioc);
void cfq_queue_put(struct cfq_queue *cfqq);
int cfq_set_request(struct blkdev_queue *q, struct request *rq, gfp_t gfp);
void cfq_put_request(struct request *rq);
int cfq_may_queue(struct blkdev_queue *q, int rw);
void cfq_exit_queue(struct elevator *e);
void cfq_trim_context(struct io_context *ioc);
void cfq_context_free_all(struct io_context *ioc);
void cfq_context_exit_all(struct io_context *ioc);
// The slab caches; 0 or -ENOMEM (both gone then).
int cfq_slab_setup(void);
void cfq_slab_teardown(void);
// Waits until every per-task record is freed.
void cfq_wait_records(void);

void cfq_sched_exit(void);
}
