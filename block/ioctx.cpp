// Per-task I/O contexts: creation on first use, sharing between threads,
// and the teardown that hands the schedulers' per-task records back to
// their schedulers through the hooks those records carry.
#include <orvane/iocontext.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/jiffies.h>
#include <orvane/bug.h>
#include <orvane/init.h>

// Keeps the I/O context of each task under two counts: refcount holds the memory, nr_tasks the
// tasks using it. io_context_current creates a context on first use, and get_io_context adds a
// reference. When the last task leaves, io_context_exit_task runs the schedulers' exit hooks; when
// the last reference goes, put_io_context runs their dtor hooks and frees it. blk_ioc_init must
// have made the cache before any allocation.
static struct kmem_cache *iocontext_cachep;

extern "C" {

int blk_ioc_init(void)
{
	if (iocontext_cachep)
		return 0;
	// SLAB_PANIC stops the system on failure, so the result needs no check.
	iocontext_cachep = kmem_cache_create("blkdev_ioc", sizeof(struct io_context), 0, SLAB_PANIC, nullptr);
	return 0;
}
subsys_initcall(blk_ioc_init);

struct io_context *io_context_alloc(gfp_t flags, int node)
{
	(void)node; // one memory node
	auto *ioc = (struct io_context *)kmem_cache_alloc(iocontext_cachep, flags);
	if (!ioc)
		return nullptr;
	atomic_set(&ioc->refcount, 1);
	atomic_set(&ioc->nr_tasks, 1);
	spin_lock_init(&ioc->lock);
	ioc->ioprio = 0;
	ioc->ioprio_changed = 0;
	ioc->last_waited = jiffies;
	ioc->nr_batch_requests = 0;
	ioc->aic = nullptr;
	ioc->radix_root = {0, (u32)GFP_ATOMIC, nullptr}; // tree nodes in atomic mode
	INIT_LIST_HEAD(&ioc->cic_list);
	ioc->ioc_data = nullptr;
	return ioc;
}

// Takes no reference for the caller; whoever keeps the context needs get_io_context.
struct io_context *io_context_current(gfp_t flags, int node)
{
	struct task_struct *tsk = current;
	struct io_context *ioc = tsk->io_context;
	if (likely(ioc))
		return ioc;
	ioc = io_context_alloc(flags, node);
	if (!ioc)
		return nullptr;
	// Set up whole before another task can see it through ours.
	__atomic_thread_fence(__ATOMIC_RELEASE);
	spin_lock(&tsk->alloc_lock);
	struct io_context *other = tsk->io_context;
	if (!other)
		tsk->io_context = ioc;
	spin_unlock(&tsk->alloc_lock);
	if (other) {
		// set_task_ioprio attached one meanwhile.
		kmem_cache_free(iocontext_cachep, ioc);
		ioc = other;
	}
	return ioc;
}

struct io_context *get_io_context(gfp_t flags, int node)
{
	for (;;) {
		struct io_context *ioc = io_context_current(flags, node);
		if (!ioc)
			return nullptr;
		// A count of zero means the context is already being torn down, so it must not be revived;
		// look again.
		if (atomic_inc_not_zero(&ioc->refcount))
			return ioc;
	}
}

static struct cfq_io_context *ioc_first_cic(struct io_context *ioc)
{
	if (list_empty(&ioc->cic_list))
		return nullptr;
	return list_entry(ioc->cic_list.next, struct cfq_io_context, cic_list);
}

// Returns 1 when the context was freed or was null, 0 while references remain.
int put_io_context(struct io_context *ioc)
{
	if (!ioc)
		return 1;
	BUG_ON(atomic_read(&ioc->refcount) == 0);
	if (!atomic_dec_and_test(&ioc->refcount))
		return 0;
	if (ioc->aic && ioc->aic->dtor)
		ioc->aic->dtor(ioc->aic);
	struct cfq_io_context *cic = ioc_first_cic(ioc);
	if (cic && cic->dtor)
		cic->dtor(ioc);
	kmem_cache_free(iocontext_cachep, ioc);
	return 1;
}

void copy_io_context(struct io_context **pdst, struct io_context **psrc)
{
	struct io_context *src = *psrc;
	if (!src)
		return;
	// Taken before the old one is dropped: if both pointers name the same context with one
	// reference, the reverse order would free it.
	atomic_inc(&src->refcount);
	put_io_context(*pdst);
	*pdst = src;
}

void io_context_exit_task(struct task_struct *task)
{
	struct io_context *ioc = task->io_context;
	if (!ioc)
		return;
	spin_lock(&task->alloc_lock);
	task->io_context = nullptr;
	spin_unlock(&task->alloc_lock);
	// With two tasks sharing, the first exit takes nr_tasks from 2 to 1 and runs no hook.
	if (atomic_dec_and_test(&ioc->nr_tasks)) {
		if (ioc->aic && ioc->aic->exit)
			ioc->aic->exit(ioc->aic);
		struct cfq_io_context *cic = ioc_first_cic(ioc);
		if (cic && cic->exit)
			cic->exit(ioc);
	}
	put_io_context(ioc);
}

}
