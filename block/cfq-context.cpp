// The "cfq" scheduler's bookkeeping: the per-task records that tie an I/O
// context to its queues on each request queue, the making, sharing,
// splitting and release of those queues at request allocation, the
// allocation hooks, and the scheduler's shutdown.
#include "cfq-iosched.h"
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/jiffies.h>
#include <orvane/radix-tree.h>
#include <orvane/rcupdate.h>
#include <orvane/completion.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/bug.h>

namespace {

struct kmem_cache *cfq_pool;     // "cfq_queue"
struct kmem_cache *cfq_ioc_pool; // "cfq_io_context"

// Records alive (freed only after a grace period), and the teardown
// waiting for none to be left.
DEFINE_SPINLOCK(cfq_ioc_gone_lock);
unsigned long cfq_ioc_count;
struct completion *cfq_ioc_gone;

constexpr unsigned cfq_norm_level = 4;
constexpr u32 cfq_coop_timeout = 1000; // ticks a shared queue may stay seeky

// The I/O context's tree is keyed by the scheduler data's address.
u32 cic_index(const struct cfq_sched_data *cfqd) { return (u32)(unsigned long)cfqd; }

void cfq_ioc_count_drop(void)
{
	unsigned long flags;
	spin_lock_irqsave(&cfq_ioc_gone_lock, flags);
	cfq_ioc_count--;
	if (cfq_ioc_gone && !cfq_ioc_count) {
		complete(cfq_ioc_gone);
		cfq_ioc_gone = nullptr;
	}
	spin_unlock_irqrestore(&cfq_ioc_gone_lock, flags);
}

void cfq_cic_free_rcu(struct rcu_callback *head)
{
	struct cfq_io_context *cic = container_of(head, struct cfq_io_context, rcu_head);
	kmem_cache_free(cfq_ioc_pool, cic);
	cfq_ioc_count_drop();
}

// Look-ups run without the context's lock: a record leaves memory only
// after a grace period.
void cfq_cic_free(struct cfq_io_context *cic) { call_rcu(&cic->rcu_head, cfq_cic_free_rcu); }

struct cfq_io_context *cfq_alloc_io_context(gfp_t gfp)
{
	auto *cic = (struct cfq_io_context *)kmem_cache_zalloc(cfq_ioc_pool, gfp);
	if (!cic)
		return nullptr;
	cic->last_end_request = jiffies;
	INIT_LIST_HEAD(&cic->queue_list);
	INIT_LIST_HEAD(&cic->cic_list);
	cic->dtor = cfq_context_free_all;
	cic->exit = cfq_context_exit_all;
	unsigned long flags;
	spin_lock_irqsave(&cfq_ioc_gone_lock, flags);
	cfq_ioc_count++;
	spin_unlock_irqrestore(&cfq_ioc_gone_lock, flags);
	return cic;
}

// A record whose scheduler data went away, met under a new one at the same
// address: out of the tree and the list, freed.
void cfq_drop_dead_cic(struct cfq_sched_data *cfqd, struct io_context *ioc, struct cfq_io_context *cic)
{
	WARN_ON(!list_empty(&cic->queue_list));
	unsigned long flags;
	spin_lock_irqsave(&ioc->lock, flags);
	BUG_ON(ioc->ioc_data == cic);
	radix_tree_delete(&ioc->radix_root, cic_index(cfqd));
	list_del_init(&cic->cic_list);
	spin_unlock_irqrestore(&ioc->lock, flags);
	cfq_cic_free(cic);
}

// 0, -EEXIST when the tree already holds a record for this key, or another
// error.
int cfq_cic_link(struct cfq_sched_data *cfqd, struct io_context *ioc, struct cfq_io_context *cic, gfp_t gfp)
{
	int ret = radix_tree_preload(gfp & ~__GFP_HIGHMEM);
	if (!ret) {
		cic->ioc = ioc;
		cic->key = cfqd;
		unsigned long flags;
		spin_lock_irqsave(&ioc->lock, flags);
		ret = radix_tree_insert(&ioc->radix_root, cic_index(cfqd), cic);
		if (!ret)
			list_add(&cic->cic_list, &ioc->cic_list);
		spin_unlock_irqrestore(&ioc->lock, flags);
		if (!ret) {
			spin_lock_irqsave(cfqd->queue->queue_lock, flags);
			list_add(&cic->queue_list, &cfqd->cic_list);
			spin_unlock_irqrestore(cfqd->queue->queue_lock, flags);
		}
	}
	return ret;
}

void cfq_put_cooperator(struct cfq_queue *cfqq)
{
	// Drop the references this queue holds on its chain of merge targets.
	struct cfq_queue *q = cfqq->new_cfqq;
	while (q) {
		if (q == cfqq) {
			printk("cfqq->new_cfqq loop detected\n");
			WARN_ON(1);
			break;
		}
		struct cfq_queue *next = q->new_cfqq;
		cfq_queue_put(q);
		q = next;
	}
}

void cfq_exit_cfqq(struct cfq_sched_data *cfqd, struct cfq_queue *cfqq)
{
	if (cfqq == cfqd->active_queue) {
		cfq_slice_end_now(cfqd, cfqq, false);
		cfq_schedule_dispatch(cfqd);
	}
	cfq_put_cooperator(cfqq);
	cfq_queue_put(cfqq);
}

// Detaches a record from its scheduler data (queue lock held).
void cfq_exit_single(struct cfq_sched_data *cfqd, struct cfq_io_context *cic)
{
	struct io_context *ioc = cic->ioc;
	list_del_init(&cic->queue_list);
	cic->dead_key = cic->key;
	cic->key = nullptr;
	if (ioc->ioc_data == cic) {
		spin_lock(&ioc->lock);
		ioc->ioc_data = nullptr;
		spin_unlock(&ioc->lock);
	}
	for (int sync = 0; sync < 2; sync++) {
		if (cic->cfqq[sync]) {
			cfq_exit_cfqq(cfqd, cic->cfqq[sync]);
			cic->cfqq[sync] = nullptr;
		}
	}
}

struct cfq_queue **cfq_async_queue_prio(struct cfq_sched_data *cfqd, unsigned cls, unsigned level)
{
	switch (cls) {
	case IOPRIO_CLASS_RT:
		return &cfqd->async_cfqq[0][level];
	case IOPRIO_CLASS_IDLE:
		return &cfqd->async_idle_cfqq;
	case IOPRIO_CLASS_NONE:
		level = cfq_norm_level;
		[[fallthrough]];
	default:
		return &cfqd->async_cfqq[1][level];
	}
}

// The record's own queue for the class, or a new one; the fallback queue
// when memory is short. Queue lock held (released around a sleeping
// allocation).
struct cfq_queue *cfq_find_alloc_queue(struct cfq_sched_data *cfqd, bool is_sync, struct io_context *ioc, gfp_t gfp)
	// drops and retakes the caller's queue lock around a sleeping allocation
	NO_THREAD_SAFETY_ANALYSIS
{
	struct cfq_queue *cfqq, *new_cfqq = nullptr;
	bool slept = false;
	for (;;) {
		struct cfq_io_context *cic = cfq_context_lookup(cfqd, ioc);
		cfqq = cic ? cic_to_cfqq(cic, is_sync) : nullptr;
		if (cfqq && cfqq != &cfqd->oom_cfqq)
			break;
		cfqq = nullptr;
		if (new_cfqq) {
			cfqq = new_cfqq;
			new_cfqq = nullptr;
		} else if ((gfp & __GFP_WAIT) && !slept) {
			spin_unlock_irq(cfqd->queue->queue_lock);
			new_cfqq = (struct cfq_queue *)kmem_cache_zalloc(cfq_pool, gfp);
			spin_lock_irq(cfqd->queue->queue_lock);
			slept = true;
			continue; // a queue made meanwhile wins
		} else if (!slept) {
			cfqq = (struct cfq_queue *)kmem_cache_zalloc(cfq_pool, gfp);
		}
		if (cfqq) {
			cfq_queue_setup(cfqd, cfqq, task_pid_nr(current), is_sync);
			cfq_init_prio_data(cfqq, ioc);
		} else {
			cfqq = &cfqd->oom_cfqq;
		}
		break;
	}
	if (new_cfqq)
		kmem_cache_free(cfq_pool, new_cfqq);
	return cfqq;
}

struct cfq_queue *cfq_queue_get(struct cfq_sched_data *cfqd, bool is_sync, struct io_context *ioc, gfp_t gfp)
{
	unsigned cls = IOPRIO_PRIO_CLASS(ioc->ioprio), level = IOPRIO_PRIO_DATA(ioc->ioprio);
	struct cfq_queue **async_slot = nullptr, *cfqq = nullptr;
	if (level >= CFQ_PRIO_LISTS)
		level = CFQ_PRIO_LISTS - 1;
	if (!is_sync) {
		async_slot = cfq_async_queue_prio(cfqd, cls, level);
		cfqq = *async_slot;
	}
	if (!cfqq)
		cfqq = cfq_find_alloc_queue(cfqd, is_sync, ioc, gfp);
	// The fallback queue never takes a slot: the next allocation retries.
	if (async_slot && !*async_slot && cfqq != &cfqd->oom_cfqq) {
		atomic_inc(&cfqq->ref);
		*async_slot = cfqq;
	}
	atomic_inc(&cfqq->ref);
	return cfqq;
}

void cfq_changed_ioprio(struct cfq_io_context *cic)
{
	struct cfq_sched_data *cfqd = cic->key;
	if (!cfqd)
		return;
	unsigned long flags;
	spin_lock_irqsave(cfqd->queue->queue_lock, flags);
	struct cfq_queue *cfqq = cic->cfqq[0];
	if (cfqq) {
		struct cfq_queue *fresh = cfq_queue_get(cfqd, false, cic->ioc, GFP_ATOMIC);
		if (fresh) {
			cic->cfqq[0] = fresh;
			cfq_queue_put(cfqq);
		}
	}
	cfqq = cic->cfqq[1];
	if (cfqq)
		cfqq_set(cfqq, CFQ_QF_PRIO_CHANGED);
	spin_unlock_irqrestore(cfqd->queue->queue_lock, flags);
}

// The current task's record for this queue, made when missing; it holds
// a reference on the I/O context for the request.
struct cfq_io_context *cfq_get_io_context(struct cfq_sched_data *cfqd, gfp_t gfp)
{
	struct io_context *ioc = get_io_context(gfp, cfqd->queue->node);
	if (!ioc)
		return nullptr;
	struct cfq_io_context *cic;
	for (;;) {
		cic = cfq_context_lookup(cfqd, ioc);
		if (cic)
			break;
		cic = cfq_alloc_io_context(gfp);
		if (!cic)
			goto fail;
		int ret = cfq_cic_link(cfqd, ioc, cic, gfp);
		if (!ret)
			break;
		// Never linked: nobody can see it, so it goes at once.
		kmem_cache_free(cfq_ioc_pool, cic);
		cfq_ioc_count_drop();
		if (ret != -EEXIST) {
			printk(KERN_ERR "cfq: cic link failed!\n");
			goto fail;
		}
	}
	if (unlikely(ioc->ioprio_changed)) {
		struct cfq_io_context *each;
		list_for_each_entry(each, &ioc->cic_list, cic_list)
			cfq_changed_ioprio(each);
		ioc->ioprio_changed = 0;
	}
	return cic;
fail:
	put_io_context(ioc);
	return nullptr;
}

struct cfq_queue *cfq_merge_cfqqs(struct cfq_io_context *cic, struct cfq_queue *cfqq, bool is_sync)
{
	cic_set_cfqq(cic, cfqq->new_cfqq, is_sync);
	cfqq_set(cfqq->new_cfqq, CFQ_QF_COOP);
	cfq_queue_put(cfqq);
	return cic_to_cfqq(cic, is_sync);
}

bool cfq_should_split(const struct cfq_queue *cfqq)
{
	return cfqq->seeky_start && time_after(jiffies, cfqq->seeky_start + cfq_coop_timeout);
}

// A shared queue seeky for too long is given back to one process; null
// when the caller must get a queue afresh.
struct cfq_queue *cfq_split_cfqq(struct cfq_io_context *cic, struct cfq_queue *cfqq, bool is_sync)
{
	if (cfqq_process_refs(cfqq) == 1) {
		cfqq->seeky_start = 0;
		cfqq->pid = task_pid_nr(current);
		cfqq_clear(cfqq, CFQ_QF_COOP);
		return cfqq;
	}
	cic_set_cfqq(cic, nullptr, is_sync);
	cfq_queue_put(cfqq);
	return nullptr;
}

void cfq_prio_boost(struct cfq_queue *cfqq)
{
	if (atomic_read(&current->transient.fs_excl_count)) {
		// A holder of a file-system lock must not wait behind others.
		if (cfqq->ioprio_class == IOPRIO_CLASS_IDLE)
			cfqq->ioprio_class = IOPRIO_CLASS_BE;
		if (cfqq->ioprio > cfq_norm_level)
			cfqq->ioprio = cfq_norm_level;
	} else {
		cfqq->ioprio_class = cfqq->org_ioprio_class;
		cfqq->ioprio = cfqq->org_ioprio;
	}
}

void cfq_put_async_queues(struct cfq_sched_data *cfqd)
{
	for (int i = 0; i < CFQ_PRIO_LISTS; i++) {
		for (int c = 0; c < CFQ_ASYNC_CLASSES; c++) {
			if (cfqd->async_cfqq[c][i]) {
				cfq_queue_put(cfqd->async_cfqq[c][i]);
				cfqd->async_cfqq[c][i] = nullptr;
			}
		}
	}
	if (cfqd->async_idle_cfqq) {
		cfq_queue_put(cfqd->async_idle_cfqq);
		cfqd->async_idle_cfqq = nullptr;
	}
}

void cfq_shutdown_timer_wq(struct cfq_sched_data *cfqd)
{
	del_timer_sync(&cfqd->idle_slice_timer);
	cancel_work_sync(&cfqd->unplug_work);
}

} // namespace

extern "C" {

struct cfq_io_context *cfq_context_lookup(struct cfq_sched_data *cfqd, struct io_context *ioc)
{
	if (!ioc)
		return nullptr;
	struct cfq_io_context *cic = ioc->ioc_data;
	if (cic && cic->key == cfqd)
		return cic;
	for (;;) {
		rcu_read_lock();
		cic = (struct cfq_io_context *)radix_tree_lookup(&ioc->radix_root, cic_index(cfqd));
		rcu_read_unlock();
		if (!cic)
			return nullptr;
		if (unlikely(!cic->key)) {
			cfq_drop_dead_cic(cfqd, ioc, cic);
			continue;
		}
		unsigned long flags;
		spin_lock_irqsave(&ioc->lock, flags);
		ioc->ioc_data = cic;
		spin_unlock_irqrestore(&ioc->lock, flags);
		return cic;
	}
}

void cfq_queue_put(struct cfq_queue *cfqq)
{
	BUG_ON(atomic_read(&cfqq->ref) <= 0);
	if (!atomic_dec_and_test(&cfqq->ref))
		return;
	struct cfq_sched_data *cfqd = cfqq->cfqd;
	BUG_ON(rb_first(&cfqq->sort_list));
	BUG_ON(cfqq->allocated[READ] + cfqq->allocated[WRITE]);
	BUG_ON(cfqq_flag(cfqq, CFQ_QF_ON_RR));
	if (unlikely(cfqd->active_queue == cfqq)) {
		cfq_slice_end_now(cfqd, cfqq, false);
		cfq_schedule_dispatch(cfqd);
	}
	kmem_cache_free(cfq_pool, cfqq);
}

int cfq_set_request(struct blkdev_queue *q, struct request *rq, gfp_t gfp)
{
	struct cfq_sched_data *cfqd = cfqd_of(q);
	bool is_sync = rq_is_sync(rq);
	int rw = (int)rq_data_dir(rq);
	struct cfq_io_context *cic = cfq_get_io_context(cfqd, gfp);
	unsigned long flags;
	spin_lock_irqsave(q->queue_lock, flags);
	if (!cic) {
		// Completions free requests; make sure the driver comes back.
		cfq_schedule_dispatch(cfqd);
		spin_unlock_irqrestore(q->queue_lock, flags);
		return 1;
	}
	struct cfq_queue *cfqq;
	for (;;) {
		cfqq = cic_to_cfqq(cic, is_sync);
		if (!cfqq || cfqq == &cfqd->oom_cfqq) {
			cfqq = cfq_queue_get(cfqd, is_sync, cic->ioc, gfp);
			cic_set_cfqq(cic, cfqq, is_sync);
			break;
		}
		if (cfqq_flag(cfqq, CFQ_QF_COOP) && cfq_should_split(cfqq)) {
			cfqq = cfq_split_cfqq(cic, cfqq, is_sync);
			if (!cfqq)
				continue;
		}
		if (cfqq->new_cfqq)
			cfqq = cfq_merge_cfqqs(cic, cfqq, is_sync);
		break;
	}
	cfqq->allocated[rw]++;
	atomic_inc(&cfqq->ref);
	spin_unlock_irqrestore(q->queue_lock, flags);
	rq->elevator_private = cic;
	rq->elevator_private2 = cfqq;
	return 0;
}

void cfq_put_request(struct request *rq)
{
	struct cfq_queue *cfqq = rq_cfqq(rq);
	if (!cfqq)
		return;
	int rw = (int)rq_data_dir(rq);
	BUG_ON(!cfqq->allocated[rw]);
	cfqq->allocated[rw]--;
	put_io_context(rq_cic(rq)->ioc);
	rq->elevator_private = nullptr;
	rq->elevator_private2 = nullptr;
	cfq_queue_put(cfqq);
}

int cfq_may_queue(struct blkdev_queue *q, int rw)
{
	struct cfq_io_context *cic = cfq_context_lookup(cfqd_of(q), current->io_context);
	if (!cic)
		return ELV_MQUEUE_MAY;
	struct cfq_queue *cfqq = cic_to_cfqq(cic, rw_is_sync((u32)rw));
	if (!cfqq)
		return ELV_MQUEUE_MAY;
	cfq_init_prio_data(cfqq, cic->ioc);
	cfq_prio_boost(cfqq);
	// A queue idling for this very request gets one beyond the limits.
	if (cfqq_flag(cfqq, CFQ_QF_WAIT_REQUEST) && !cfqq_flag(cfqq, CFQ_QF_MUST_ALLOC)) {
		cfqq_set(cfqq, CFQ_QF_MUST_ALLOC);
		return ELV_MQUEUE_MUST;
	}
	return ELV_MQUEUE_MAY;
}

void cfq_exit_queue(struct elevator *e)
{
	auto *cfqd = (struct cfq_sched_data *)e->elevator_data;
	struct blkdev_queue *q = cfqd->queue;
	cfq_shutdown_timer_wq(cfqd);
	spin_lock_irq(q->queue_lock);
	cfq_slice_end_now(cfqd, cfqd->active_queue, false);
	while (!list_empty(&cfqd->cic_list)) {
		struct cfq_io_context *cic = list_first_entry(&cfqd->cic_list, struct cfq_io_context, queue_list);
		cfq_exit_single(cfqd, cic);
	}
	cfq_put_async_queues(cfqd);
	spin_unlock_irq(q->queue_lock);
	// The work above may have queued a dispatch or armed the timer again.
	cfq_shutdown_timer_wq(cfqd);
	kfree(cfqd);
}

void cfq_context_free_all(struct io_context *ioc)
{
	struct cfq_io_context *cic, *n;
	list_for_each_entry_safe(cic, n, &ioc->cic_list, cic_list) {
		BUG_ON(!cic->dead_key);
		unsigned long flags;
		spin_lock_irqsave(&ioc->lock, flags);
		radix_tree_delete(&ioc->radix_root, cic_index(cic->dead_key));
		list_del_init(&cic->cic_list);
		spin_unlock_irqrestore(&ioc->lock, flags);
		cfq_cic_free(cic);
	}
}

void cfq_trim_context(struct io_context *ioc) { cfq_context_free_all(ioc); }

void cfq_context_exit_all(struct io_context *ioc)
{
	struct cfq_io_context *cic;
	list_for_each_entry(cic, &ioc->cic_list, cic_list) {
		struct cfq_sched_data *cfqd = cic->key;
		if (!cfqd)
			continue;
		unsigned long flags;
		spin_lock_irqsave(cfqd->queue->queue_lock, flags);
		// The queue may have been shut down while we took its lock.
		if (cic->key)
			cfq_exit_single(cfqd, cic);
		spin_unlock_irqrestore(cfqd->queue->queue_lock, flags);
	}
}

int cfq_slab_setup(void)
{
	cfq_pool = kmem_cache_create("cfq_queue", sizeof(struct cfq_queue), 0, 0, nullptr);
	cfq_ioc_pool = kmem_cache_create("cfq_io_context", sizeof(struct cfq_io_context), 0, 0, nullptr);
	if (cfq_pool && cfq_ioc_pool)
		return 0;
	cfq_slab_teardown();
	return -ENOMEM;
}

void cfq_slab_teardown(void)
{
	if (cfq_pool)
		kmem_cache_destroy(cfq_pool);
	if (cfq_ioc_pool)
		kmem_cache_destroy(cfq_ioc_pool);
	cfq_pool = cfq_ioc_pool = nullptr;
}

void cfq_wait_records(void)
{
	struct completion all_gone;
	init_completion(&all_gone);
	unsigned long flags;
	spin_lock_irqsave(&cfq_ioc_gone_lock, flags);
	bool wait = cfq_ioc_count != 0;
	if (wait)
		cfq_ioc_gone = &all_gone;
	spin_unlock_irqrestore(&cfq_ioc_gone_lock, flags);
	if (wait)
		wait_for_completion(&all_gone);
}

int cfq_sched_init(void)
{
	if (cfq_slab_setup())
		return -ENOMEM;
	elv_register(&cfq_type);
	return 0;
}

void cfq_sched_exit(void)
{
	elv_unregister(&cfq_type);
	cfq_wait_records();
	cfq_slab_teardown();
}

}
