// Setting a context up: its charge against "aio-nr", its ring mapping
// with the pinned pages, and the worker that retries its kicked requests.
#include <orvane/aio.h>
#include <orvane/aio_abi.h>
#include "aio_internal.h"
#include <orvane/fs.h>
#include <orvane/file.h>
#include <orvane/stat.h>
#include <orvane/dcache.h>
#include <orvane/bug.h>
#include <orvane/uio.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/mm_lifetime.h>
#include <orvane/mman.h>
#include <orvane/memory.h>
#include <orvane/highmem.h>
#include <orvane/pagemap.h>
#include <orvane/slab.h>
#include <orvane/sched.h>
#include <orvane/signal.h>
#include <orvane/spinlock.h>
#include <orvane/rcupdate.h>
#include <orvane/workqueue.h>
#include <orvane/eventfd.h>
#include <orvane/timer.h>
#include <orvane/jiffies.h>
#include <orvane/time.h>
#include <orvane/sysctl.h>
#include <orvane/uaccess.h>
#include <orvane/printk.h>
#include <orvane/init.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {
// Builds a context in stages and publishes it only when it is complete. sys_io_setup checks the
// arguments and calls ioctx_alloc, which fills the record, has aio_setup_ring map and pin the
// ring, charges the event count and finally links the context into the mm's list. How a failure is
// undone depends on the stage reached. Later, aio_retry_worker runs requests from the context's
// run_list on aio_wq.
static void aio_retry_worker(struct work *work);

static int aio_setup_ring(struct kioctx *ctx)
{
	struct aio_ring_info *info = &ctx->ring_info;
	// Room is made for two events more than asked, and the capacity then grows to fill the last
	// page. With 4096-byte pages, 100 events need 32 + 32 * 102 = 3296 bytes, so one page, which
	// holds 127 events.
	unsigned long size = AIO_RING_HEADER + AIO_EVENT_SIZE * ((unsigned long)ctx->max_reqs + 2);
	long nr_pages = (long)((size + PAGE_SIZE - 1) >> PAGE_SHIFT);
	unsigned int nr = (unsigned int)((nr_pages * PAGE_SIZE - AIO_RING_HEADER) / AIO_EVENT_SIZE);

	info->nr = 0;
	info->ring_pages = info->internal_pages;
	if (nr_pages > AIO_RING_PAGES) {
		info->ring_pages = (struct page **)kzalloc(sizeof(struct page *) * (size_t)nr_pages, GFP_KERNEL);
		if (!info->ring_pages)
			return -ENOMEM;
	}
	info->mmap_size = (unsigned long)nr_pages * PAGE_SIZE;
	// Held for writing across both the mapping and the pinning, so no other thread can unmap or
	// replace the range in between.
	anon_down_write(&ctx->mm->mmap_sem);
	info->mmap_base = do_mmap_pgoff(nullptr, 0, info->mmap_size, PROT_READ | PROT_WRITE, MAP_ANONYMOUS | MAP_PRIVATE,
					0);
	if (IS_ERR_VALUE(info->mmap_base)) {
		anon_up_write(&ctx->mm->mmap_sem);
		info->mmap_size = 0;
		aio_free_ring(ctx);
		return -EAGAIN;
	}
	info->nr_pages = get_user_pages(current, ctx->mm, info->mmap_base, nr_pages, 1, 0, info->ring_pages, nullptr);
	anon_up_write(&ctx->mm->mmap_sem);
	// A short count is a failure too. It stays in nr_pages so that aio_free_ring knows how many
	// pages to release, and an error code becomes zero pages.
	if (info->nr_pages != nr_pages) {
		if (info->nr_pages < 0)
			info->nr_pages = 0;
		aio_free_ring(ctx);
		return -EAGAIN;
	}
	ctx->user_id = info->mmap_base;
	info->nr = nr;
	info->tail = 0;
	aio_ring_word_set(info, RING_ID, (u32)ctx->user_id);
	aio_ring_word_set(info, RING_NR, nr);
	aio_ring_word_set(info, RING_HEAD, 0);
	aio_ring_word_set(info, RING_TAIL, 0);
	aio_ring_word_set(info, RING_MAGIC, AIO_RING_MAGIC);
	aio_ring_word_set(info, RING_COMPAT, AIO_RING_COMPAT_FEATURES);
	aio_ring_word_set(info, RING_INCOMPAT, AIO_RING_INCOMPAT_FEATURES);
	aio_ring_word_set(info, RING_HEADER_LEN, AIO_RING_HEADER);
	return 0;
}

// Charges the events to "aio-nr"; false when the limit would be passed.
static bool aio_nr_charge(unsigned int nr)
{
	// Test and addition share one hold of the lock, or two setups could both take the last room.
	// The second comparison refuses a sum that wrapped around.
	spin_lock(&aio_nr_lock);
	bool ok = aio_nr + nr <= aio_max_nr && aio_nr + nr >= aio_nr;
	if (ok)
		aio_nr += nr;
	spin_unlock(&aio_nr_lock);
	return ok;
}

static struct kioctx *ioctx_alloc(unsigned int nr_events)
{
	struct mm_struct *mm = current->addr_space;
	// An early refusal without the lock; aio_nr_charge makes the binding decision.
	if (nr_events > aio_max_nr)
		return (struct kioctx *)ERR_PTR(-EAGAIN);
	auto *ctx = (struct kioctx *)kmem_cache_zalloc(kioctx_cachep, GFP_KERNEL);
	if (!ctx)
		return (struct kioctx *)ERR_PTR(-ENOMEM);
	ctx->max_reqs = nr_events;
	ctx->mm = mm;
	// The context keeps the mm structure alive through this reference, so the failure path below
	// must drop it.
	atomic_inc(&mm->mm_refs);
	atomic_set(&ctx->users, 1);
	spin_lock_init(&ctx->ctx_lock);
	spin_lock_init(&ctx->ring_info.ring_lock);
	init_waitqueue_head(&ctx->wait);
	INIT_LIST_HEAD(&ctx->active_reqs);
	INIT_LIST_HEAD(&ctx->run_list);
	INIT_DELAYED_WORK(&ctx->wq, aio_retry_worker);

	int err = aio_setup_ring(ctx);
	// aio_setup_ring has already cleaned up its ring, so only the mm reference and the record
	// remain. Once it has succeeded, failures go through aio_ctx_free instead.
	if (err) {
		mmdrop(mm);
		kmem_cache_free(kioctx_cachep, ctx);
		return (struct kioctx *)ERR_PTR(err);
	}
	// Contexts on their way out give their charge back after a grace period.
	if (!aio_nr_charge(ctx->max_reqs)) {
		synchronize_rcu();
		if (!aio_nr_charge(ctx->max_reqs)) {
			ctx->max_reqs = 0; // nothing to give back
			aio_ctx_free(ctx);
			return (struct kioctx *)ERR_PTR(-EAGAIN);
		}
	}
	// Linked last, so whoever walks the list finds only contexts with a finished ring and a paid
	// charge.
	spin_lock(&mm->ioctx_lock);
	list_add(&ctx->list, &mm->ioctx_list);
	spin_unlock(&mm->ioctx_lock);
	return ctx;
}

static void aio_retry_worker(struct work *work)
{
	struct kioctx *ctx = container_of(work, struct kioctx, wq.work);
	// A worker thread has no user address space of its own, so it borrows the context's while the
	// requests run.
	kthread_adopt_user_mm(ctx->mm);
	spin_lock_irq(&ctx->ctx_lock);
	aio_run_kicked(ctx);
	// Read while the lock is still held. Leftover requests are queued again without delay instead
	// of being looped over here.
	bool again = !list_empty(&ctx->run_list);
	spin_unlock_irq(&ctx->ctx_lock);
	kthread_drop_user_mm(ctx->mm);
	if (again)
		queue_delayed_work(aio_wq, &ctx->wq, 0);
}

long sys_io_setup(unsigned int nr_events, u32 __user *ctxp)
{
	u32 ctx;
	if (get_user(ctx, ctxp))
		return -EFAULT;
	// The user's word must be zero beforehand, which keeps a handle already stored there from
	// being overwritten.
	if (ctx || nr_events == 0 || nr_events > AIO_MAX_EVENTS)
		return -EINVAL;
	struct kioctx *ioctx = ioctx_alloc(nr_events);
	if (IS_ERR(ioctx))
		return PTR_ERR(ioctx);
	if (put_user((u32)ioctx->user_id, ctxp)) {
		// The extra reference keeps the record valid until aio_ctx_destroy has returned.
		aio_ctx_get(ioctx);
		aio_ctx_destroy(ioctx);
		aio_ctx_put(ioctx);
		return -EFAULT;
	}
	return 0;
}

}
