// Asynchronous I/O: contexts with a completion ring mapped into the
// process, requests that run through the files' asynchronous operations,
// and the retries of kicked requests on the "aio" workqueue. The same
// request record carries every synchronous read and write; its caller
// waits on the record itself.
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
// Carries I/O requests from user iocbs to events in a context's ring. io_submit_one builds a
// kiocb, aio_run_iocb calls its retry routine, aio_complete writes the event and read_events
// copies it out; a request that returns -EIOCBRETRY waits for kick_iocb to queue it again.
// ctx_lock covers a context's request lists, request references and ring tail, ring_lock the
// taking of events, and fput_lock the requests whose file is released later. Tear-down marks the
// context dead, cancels the active requests and waits until reqs_active is zero.
unsigned long aio_nr;
unsigned long aio_max_nr = 0x10000;
DEFINE_SPINLOCK(aio_nr_lock);

struct kmem_cache *kiocb_cachep;
struct kmem_cache *kioctx_cachep;
struct workqueue *aio_wq;

static void aio_deferred_release(struct work *work);
static DEFINE_SPINLOCK(fput_lock);
// Requests that await their file's final release, linked through ki_list, which is free for this
// once they have left active_reqs.
static LIST_HEAD(fput_head);
static struct work fput_work;


// --- The ring ---

// The header words.
u32 aio_ring_word(struct aio_ring_info *info, unsigned int i)
{
	u32 *p = (u32 *)kmap_atomic(info->ring_pages[0], KM_IO0);
	// Pairs with the release store in aio_ring_word_set: whoever sees the new tail also sees the
	// event written before it.
	u32 v = __atomic_load_n(&p[i], __ATOMIC_ACQUIRE);
	kunmap_atomic(p, KM_IO0);
	return v;
}

void aio_ring_word_set(struct aio_ring_info *info, unsigned int i, u32 v)
{
	u32 *p = (u32 *)kmap_atomic(info->ring_pages[0], KM_IO0);
	__atomic_store_n(&p[i], v, __ATOMIC_RELEASE);
	kunmap_atomic(p, KM_IO0);
}


// Event i sits in 32-byte slot i + 1 of the mapping.
void *aio_event_map(struct aio_ring_info *info, unsigned int i, unsigned int *off)
{
	// Slot 0 holds the header. With 128 slots to a page, event 127 is slot 128, at offset 0 of
	// page 1.
	unsigned int slot = i + 1;
	*off = (slot % AIO_EVENTS_PER_PAGE) * AIO_EVENT_SIZE;
	// The caller must unmap this before using aio_ring_word or aio_ring_word_set, which take the
	// same KM_IO0 slot, and must not sleep until then.
	return kmap_atomic(info->ring_pages[slot / AIO_EVENTS_PER_PAGE], KM_IO0);
}

void aio_free_ring(struct kioctx *ctx)
{
	struct aio_ring_info *info = &ctx->ring_info;
	for (long i = 0; i < info->nr_pages; i++)
		put_page(info->ring_pages[i]);
	// A zero size means there is no mapping to undo here, as exit_aio arranges.
	if (info->mmap_size) {
		anon_down_write(&ctx->mm->mmap_sem);
		do_munmap(ctx->mm, info->mmap_base, info->mmap_size);
		anon_up_write(&ctx->mm->mmap_sem);
	}
	// ring_pages may point at the array inside the context, which is not a separate allocation.
	if (info->ring_pages && info->ring_pages != info->internal_pages)
		kfree(info->ring_pages);
	info->ring_pages = nullptr;
	info->nr = 0;
}

// --- Contexts ---

static void ctx_rcu_free(struct rcu_callback *head)
{
	struct kioctx *ctx = container_of(head, struct kioctx, rcu_head);
	// Read before the record is freed; it is this context's share of aio_nr. Zero means there is
	// nothing to give back.
	unsigned int nr = ctx->max_reqs;
	kmem_cache_free(kioctx_cachep, ctx);
	if (nr) {
		spin_lock(&aio_nr_lock);
		BUG_ON(aio_nr < nr);
		aio_nr -= nr;
		spin_unlock(&aio_nr_lock);
	}
}

void aio_ctx_free(struct kioctx *ctx)
{
	BUG_ON(ctx->reqs_active);
	// The delayed work is embedded in the context, so it must have finished before the memory
	// goes. This can sleep, and so can the aio_ctx_put that drops the last reference.
	cancel_delayed_work_sync(&ctx->wq);
	aio_free_ring(ctx);
	// Comes after aio_free_ring, which still needs the mm to unmap the ring.
	mmdrop(ctx->mm);
	ctx->mm = nullptr;
	call_rcu(&ctx->rcu_head, ctx_rcu_free);
}

void aio_ctx_get(struct kioctx *ctx) { atomic_inc(&ctx->users); }

void aio_ctx_put(struct kioctx *ctx)
{
	if (atomic_dec_and_test(&ctx->users))
		aio_ctx_free(ctx);
}

static struct kioctx *lookup_ioctx(unsigned long ctx_id)
{
	struct mm_struct *mm = current->addr_space;
	struct kioctx *ret = nullptr;
	if (!mm)
		return nullptr;
	// The reference is taken under the lock that aio_ctx_destroy unlinks under, so the list's own
	// reference still holds the context at that moment. The caller must drop the new one with
	// aio_ctx_put.
	spin_lock(&mm->ioctx_lock);
	struct kioctx *ctx;
	list_for_each_entry(ctx, &mm->ioctx_list, list) {
		if (ctx->user_id == ctx_id && !ctx->dead) {
			aio_ctx_get(ctx);
			ret = ctx;
			break;
		}
	}
	spin_unlock(&mm->ioctx_lock);
	return ret;
}

static void aio_cancel_all(struct kioctx *ctx)
{
	spin_lock_irq(&ctx->ctx_lock);
	// With dead set, the release of the last active request wakes wait_for_all_aios.
	ctx->dead = 1;
	while (!list_empty(&ctx->active_reqs)) {
		struct kiocb *iocb = list_first_entry(&ctx->active_reqs, struct kiocb, ki_list);
		// Leaves the entry linked to itself, so the list_del in __aio_put_req still works later.
		list_del_init(&iocb->ki_list);
		int (*cancel)(struct kiocb *, void *) = iocb->ki_cancel;
		__atomic_fetch_or(&iocb->ki_flags, (unsigned long)KIF_CANCELLED, __ATOMIC_SEQ_CST);
		if (cancel) {
			// Keeps the request alive while the lock is released. No put follows the call, so the
			// reference passes to the cancel routine.
			iocb->ki_users++;
			spin_unlock_irq(&ctx->ctx_lock);
			struct io_event res = {};
			cancel(iocb, &res);
			spin_lock_irq(&ctx->ctx_lock);
		}
	}
	spin_unlock_irq(&ctx->ctx_lock);
}

static void wait_for_all_aios(struct kioctx *ctx)
{
	for (;;) {
		DEFINE_WAIT(wait);
		// Queued before the count is read: a wake-up arriving after the read makes the task
		// runnable again, and io_schedule does not miss it.
		prepare_to_wait(&ctx->wait, &wait, TASK_UNINTERRUPTIBLE);
		spin_lock_irq(&ctx->ctx_lock);
		int active = ctx->reqs_active;
		spin_unlock_irq(&ctx->ctx_lock);
		if (!active) {
			finish_wait(&ctx->wait, &wait);
			return;
		}
		io_schedule();
		finish_wait(&ctx->wait, &wait);
	}
}

void aio_ctx_destroy(struct kioctx *ctx)
{
	struct mm_struct *mm = current->addr_space;
	spin_lock(&mm->ioctx_lock);
	// Of two concurrent destroyers, the one that finds dead clear unlinks the context and drops
	// the list's reference; both go on to wait for the requests.
	int was_dead = ctx->dead;
	ctx->dead = 1;
	if (!was_dead)
		list_del(&ctx->list);
	spin_unlock(&mm->ioctx_lock);
	if (!was_dead)
		aio_ctx_put(ctx); // the list's reference; the caller still holds one
	aio_cancel_all(ctx);
	wait_for_all_aios(ctx);
	// Sleepers in read_events wake, see dead and stop waiting.
	wake_up_all(&ctx->wait);
}

void exit_aio(struct mm_struct *mm)
{
	while (!list_empty(&mm->ioctx_list)) {
		struct kioctx *ctx = list_first_entry(&mm->ioctx_list, struct kioctx, list);
		list_del(&ctx->list);
		aio_cancel_all(ctx);
		wait_for_all_aios(ctx);
		cancel_delayed_work_sync(&ctx->wq);
		// The one reference expected here is the list's, which the put below drops.
		if (atomic_read(&ctx->users) != 1)
			printk(KERN_DEBUG "exit_aio:ioctx still alive: %d %d %d\n", atomic_read(&ctx->users), ctx->dead,
			       ctx->reqs_active);
		// The ring's mapping goes with the address space itself.
		ctx->ring_info.mmap_size = 0;
		aio_ctx_put(ctx);
	}
}

// --- Requests ---

static struct kiocb *__aio_get_req(struct kioctx *ctx)
{
	auto *req = (struct kiocb *)kmem_cache_alloc(kiocb_cachep, GFP_KERNEL);
	if (!req)
		return nullptr;
	*req = {};
	// One reference is for the submitter, dropped at the end of io_submit_one, and one for the
	// completion, dropped by aio_complete.
	req->ki_users = 2;
	req->ki_ctx = ctx;
	INIT_LIST_HEAD(&req->ki_run_list);
	INIT_LIST_HEAD(&req->ki_list);

	bool ok = false;
	spin_lock_irq(&ctx->ctx_lock);
	struct aio_ring_info *info = &ctx->ring_info;
	unsigned int head = aio_ring_word(info, RING_HEAD);
	// One slot stays empty so that head equal to tail means an empty ring. With nr 128, head 5 and
	// tail 3, (5 + 127 - 3) % 128 leaves 1 free slot.
	unsigned int free_slots = (head + info->nr - 1 - info->tail) % info->nr;
	// Active requests count against the free slots, since each may still need one for its event.
	if ((unsigned int)ctx->reqs_active < free_slots) {
		list_add(&req->ki_list, &ctx->active_reqs);
		ctx->reqs_active++;
		ok = true;
	}
	spin_unlock_irq(&ctx->ctx_lock);
	if (!ok) {
		kmem_cache_free(kiocb_cachep, req);
		return nullptr;
	}
	return req;
}

static struct kiocb *aio_get_req(struct kioctx *ctx)
{
	struct kiocb *req = __aio_get_req(ctx);
	if (!req) {
		// Requests waiting for their file's final release hold slots.
		aio_deferred_release(nullptr);
		req = __aio_get_req(ctx);
	}
	return req;
}

static void really_put_req(struct kioctx *ctx, struct kiocb *req) REQUIRES(ctx->ctx_lock)
{
	if (req->ki_eventfd)
		eventfd_ctx_put(req->ki_eventfd);
	if (req->ki_dtor)
		req->ki_dtor(req);
	// The inline vector is part of the request. An fsync request has a null ki_iovec, which kfree
	// accepts.
	if (req->ki_iovec != &req->ki_inline_vec)
		kfree(req->ki_iovec);
	kmem_cache_free(kiocb_cachep, req);
	ctx->reqs_active--;
	// This is the wake-up that wait_for_all_aios sleeps for.
	if (!ctx->reqs_active && ctx->dead)
		wake_up_all(&ctx->wait);
}

static void aio_deferred_release(struct work *)
{
	spin_lock_irq(&fput_lock);
	while (!list_empty(&fput_head)) {
		struct kiocb *req = list_first_entry(&fput_head, struct kiocb, ki_list);
		// Unlinked before the lock is released, because the work item and a submitter in
		// aio_get_req may both be draining the list.
		list_del(&req->ki_list);
		// The final release of a file may sleep, so no spinlock is held across it.
		spin_unlock_irq(&fput_lock);
		struct kioctx *ctx = req->ki_ctx;
		file_final_release(req->ki_filp);
		spin_lock_irq(&ctx->ctx_lock);
		really_put_req(ctx, req);
		spin_unlock_irq(&ctx->ctx_lock);
		// Drops the reference __aio_put_req took when it queued the request; until here it kept
		// the context valid.
		aio_ctx_put(ctx);
		spin_lock_irq(&fput_lock);
	}
	spin_unlock_irq(&fput_lock);
}

// Drops one reference; 1 when that released the request.
static int __aio_put_req(struct kioctx *ctx, struct kiocb *req) REQUIRES(ctx->ctx_lock)
{
	req->ki_users--;
	BUG_ON(req->ki_users < 0);
	if (req->ki_users)
		return 0;
	list_del(&req->ki_list);
	req->ki_cancel = nullptr;
	req->ki_retry = nullptr;
	// The file's final release must not run here: completions come from
	// interrupts.
	if (atomic_dec_and_test(&req->ki_filp->f_count)) {
		aio_ctx_get(ctx);
		// Nests inside ctx_lock, with interrupts already off. aio_deferred_release lets go of
		// fput_lock before taking ctx_lock, so the two never wait on each other.
		spin_lock(&fput_lock);
		list_add(&req->ki_list, &fput_head);
		spin_unlock(&fput_lock);
		queue_work(aio_wq, &fput_work);
	} else {
		req->ki_filp = nullptr;
		really_put_req(ctx, req);
	}
	return 1;
}

int aio_put_req(struct kiocb *req)
{
	struct kioctx *ctx = req->ki_ctx;
	// Unlocking turns interrupts on, so this must not be called with them off.
	spin_lock_irq(&ctx->ctx_lock);
	int ret = __aio_put_req(ctx, req);
	spin_unlock_irq(&ctx->ctx_lock);
	return ret;
}
EXPORT_SYMBOL(aio_put_req);

int aio_complete(struct kiocb *iocb, long res, long res2)
{
	if (is_sync_kiocb(iocb)) {
		BUG_ON(iocb->ki_users != 1);
		iocb->ki_user_data = (u64)res;
		// The release order makes the result in ki_user_data visible to whoever sees the zero.
		__atomic_store_n(&iocb->ki_users, 0, __ATOMIC_RELEASE);
		wake_up_process(iocb->ki_obj.tsk);
		return 1;
	}
	struct kioctx *ctx = iocb->ki_ctx;
	struct aio_ring_info *info = &ctx->ring_info;
	u32 flags;
	spin_lock_irqsave(&ctx->ctx_lock, flags);
	// A finished request must not be retried. The links are null while aio_run_iocb has the
	// request running.
	if (iocb->ki_run_list.prev && !list_empty(&iocb->ki_run_list))
		list_del_init(&iocb->ki_run_list);
	// A cancelled request produced its event at cancellation.
	if (!(__atomic_load_n(&iocb->ki_flags, __ATOMIC_SEQ_CST) & KIF_CANCELLED)) {
		// The tail comes from the kernel's own copy; the word in the ring page is written from it
		// and not read back here.
		unsigned int tail = info->tail, off;
		char *page = (char *)aio_event_map(info, tail, &off);
		auto *ev = (struct io_event *)(page + off);
		ev->data = iocb->ki_user_data;
		ev->obj = (u64)(unsigned long)iocb->ki_obj.user;
		ev->res = (s64)res;
		ev->res2 = (s64)res2;
		kunmap_atomic(page, KM_IO0);
		smp_wmb(); // the event before the tail
		if (++tail >= info->nr)
			tail = 0;
		info->tail = tail;
		aio_ring_word_set(info, RING_TAIL, tail);
		// Signalled after the tail is published, so a woken reader finds the event.
		if (iocb->ki_eventfd)
			eventfd_signal(iocb->ki_eventfd, 1);
	}
	int ret = __aio_put_req(ctx, iocb);
	if (waitqueue_active(&ctx->wait))
		wake_up(&ctx->wait);
	spin_unlock_irqrestore(&ctx->ctx_lock, flags);
	return ret;
}
EXPORT_SYMBOL(aio_complete);

// --- Running and retrying ---

static void aio_queue_work(struct kioctx *ctx)
{
	// One jiffy when someone is waiting for events, otherwise 100.
	unsigned long delay = waitqueue_active(&ctx->wait) ? 1 : 100;
	queue_delayed_work(aio_wq, &ctx->wq, delay);
}

// Called with ctx_lock held; releases it around the retry and holds it again on return. The caller
// needs a reference of its own, since aio_complete may drop the completion's before this function
// is done with the request.
static ssize_t aio_run_iocb(struct kioctx *ctx, struct kiocb *iocb) REQUIRES(ctx->ctx_lock)
{
	ssize_t (*retry)(struct kiocb *) = iocb->ki_retry;
	if (!retry) {
		printk("aio_run_iocb: iocb->ki_retry = NULL\n");
		return 0;
	}
	// Cleared before the retry, so a kick that arrives during it is still seen afterwards.
	__atomic_fetch_and(&iocb->ki_flags, ~(unsigned long)KIF_KICKED, __ATOMIC_SEQ_CST);
	// A kick during the retry only records the flag.
	iocb->ki_run_list.next = iocb->ki_run_list.prev = nullptr;
	spin_unlock_irq(&ctx->ctx_lock);
	ssize_t ret;
	if (__atomic_load_n(&iocb->ki_flags, __ATOMIC_SEQ_CST) & KIF_CANCELLED) {
		ret = -EINTR;
		// Writes no event, because the cancelled flag is set; it just drops the completion's
		// reference.
		aio_complete(iocb, ret, 0);
	} else {
		ret = retry(iocb);
		// These two codes mean the request is not finished: it will be retried, or whoever queued
		// it completes it later.
		if (ret != -EIOCBRETRY && ret != -EIOCBQUEUED)
			aio_complete(iocb, ret, 0);
	}
	spin_lock_irq(&ctx->ctx_lock);
	if (ret == -EIOCBRETRY) {
		// Valid links let kick_iocb queue the request again. A kick during the retry found them
		// null and left just the flag, so that request is queued here.
		INIT_LIST_HEAD(&iocb->ki_run_list);
		if (__atomic_load_n(&iocb->ki_flags, __ATOMIC_SEQ_CST) & KIF_KICKED) {
			list_add_tail(&iocb->ki_run_list, &ctx->run_list);
			aio_queue_work(ctx);
		}
	}
	return ret;
}

// Runs the kicked requests; true when the list was not empty.
bool aio_run_kicked(struct kioctx *ctx) REQUIRES(ctx->ctx_lock)
{
	struct list_head run_list;
	INIT_LIST_HEAD(&run_list);
	// Works from a private list: requests kicked during this pass land on ctx->run_list and wait
	// for the next call.
	list_splice_init(&ctx->run_list, &run_list);
	bool any = !list_empty(&run_list);
	while (!list_empty(&run_list)) {
		struct kiocb *iocb = list_first_entry(&run_list, struct kiocb, ki_run_list);
		list_del(&iocb->ki_run_list);
		// Covers the time after aio_complete has dropped the completion's reference.
		iocb->ki_users++;
		aio_run_iocb(ctx, iocb);
		__aio_put_req(ctx, iocb);
	}
	return any;
}

static void aio_run_all_iocbs(struct kioctx *ctx)
{
	spin_lock_irq(&ctx->ctx_lock);
	while (aio_run_kicked(ctx))
		;
	spin_unlock_irq(&ctx->ctx_lock);
}

void kick_iocb(struct kiocb *iocb)
{
	if (is_sync_kiocb(iocb)) {
		__atomic_fetch_or(&iocb->ki_flags, (unsigned long)KIF_KICKED, __ATOMIC_SEQ_CST);
		wake_up_process(iocb->ki_obj.tsk);
		return;
	}
	struct kioctx *ctx = iocb->ki_ctx;
	u32 flags;
	spin_lock_irqsave(&ctx->ctx_lock, flags);
	unsigned long was = __atomic_fetch_or(&iocb->ki_flags, (unsigned long)KIF_KICKED, __ATOMIC_SEQ_CST);
	// Queues the request if the flag is newly set, it is not running (links non-null) and it is
	// not on the list already.
	if (!(was & KIF_KICKED) && iocb->ki_run_list.prev && list_empty(&iocb->ki_run_list)) {
		list_add_tail(&iocb->ki_run_list, &ctx->run_list);
		aio_queue_work(ctx);
	}
	spin_unlock_irqrestore(&ctx->ctx_lock, flags);
}
EXPORT_SYMBOL(kick_iocb);

int aio_wait_kick(struct wait_queue_entry *wait, unsigned int, int, void *)
{
	struct kiocb *iocb = container_of(wait, struct kiocb, ki_wait);
	// The entry leaves the wait queue at its first wake-up; the retry must add it again to get
	// another.
	list_del_init(&wait->link);
	kick_iocb(iocb);
	return 1;
}

// Moves the request past n transferred bytes of its segments.
static void aio_advance_iovec(struct kiocb *iocb, ssize_t n)
{
	// With segments of 100 and 50 bytes and n = 120, the first is used up, ki_cur_seg becomes 1,
	// and the second starts 20 bytes further with 30 left.
	struct iovec *iov = &iocb->ki_iovec[iocb->ki_cur_seg];
	while (iocb->ki_cur_seg < iocb->ki_nr_segs && n > 0) {
		ssize_t this_len = (ssize_t)iov->iov_len < n ? (ssize_t)iov->iov_len : n;
		iov->iov_base = (char __user *)iov->iov_base + this_len;
		iov->iov_len -= (size_t)this_len;
		iocb->ki_left -= (size_t)this_len;
		n -= this_len;
		if (!iov->iov_len) {
			iocb->ki_cur_seg++;
			iov++;
		}
	}
}

static ssize_t aio_vector_retry(struct kiocb *iocb)
{
	struct file *file = iocb->ki_filp;
	bool read = iocb->ki_opcode == IOCB_CMD_PREAD || iocb->ki_opcode == IOCB_CMD_PREADV;
	aio_rw_op rw = read ? file->f_op->aio_read : file->f_op->aio_write;
	umode_t mode = file->f_path.dentry->d_inode->i_mode;
	if (iocb->ki_pos < 0)
		return -EINVAL;
	ssize_t ret;
	// Short transfers are continued, except reads from a pipe or socket, which return what they
	// got. Progress is kept in the request, so a later retry resumes at ki_cur_seg.
	do {
		ret = rw(iocb, &iocb->ki_iovec[iocb->ki_cur_seg], iocb->ki_nr_segs - iocb->ki_cur_seg, iocb->ki_pos);
		if (ret > 0)
			aio_advance_iovec(iocb, ret);
	} while (ret > 0 && iocb->ki_left > 0 && (!read || (!S_ISFIFO(mode) && !S_ISSOCK(mode))));
	// Zero is end of file; the result is then the bytes moved so far, as it is when nothing is
	// left.
	if (!ret || iocb->ki_left == 0)
		ret = (ssize_t)(iocb->ki_nbytes - iocb->ki_left);
	// A write that got somewhere reports that, not the error after it.
	if (!read && ret < 0 && ret != -EIOCBQUEUED && ret != -EIOCBRETRY && iocb->ki_nbytes != iocb->ki_left)
		ret = (ssize_t)(iocb->ki_nbytes - iocb->ki_left);
	return ret;
}

static ssize_t aio_fdsync(struct kiocb *iocb) { return iocb->ki_filp->f_op->aio_fsync(iocb, 1); }
static ssize_t aio_fsync(struct kiocb *iocb) { return iocb->ki_filp->f_op->aio_fsync(iocb, 0); }

// The request's segments and retry routine by opcode.
static ssize_t aio_setup_iocb(struct kiocb *kiocb)
{
	struct file *file = kiocb->ki_filp;
	switch (kiocb->ki_opcode) {
	case IOCB_CMD_PREAD:
	case IOCB_CMD_PWRITE: {
		bool read = kiocb->ki_opcode == IOCB_CMD_PREAD;
		if (!(file->f_mode & (read ? FM_READ : FM_WRITE)))
			return -EBADF;
		if (!access_ok(kiocb->ki_buf, kiocb->ki_left))
			return -EFAULT;
		if (!(read ? file->f_op->aio_read : file->f_op->aio_write))
			return -EINVAL;
		kiocb->ki_iovec = &kiocb->ki_inline_vec;
		kiocb->ki_iovec->iov_base = kiocb->ki_buf;
		kiocb->ki_iovec->iov_len = kiocb->ki_left;
		kiocb->ki_nr_segs = 1;
		kiocb->ki_cur_seg = 0;
		kiocb->ki_retry = aio_vector_retry;
		return 0;
	}
	case IOCB_CMD_PREADV:
	case IOCB_CMD_PWRITEV: {
		bool read = kiocb->ki_opcode == IOCB_CMD_PREADV;
		if (!(file->f_mode & (read ? FM_READ : FM_WRITE)))
			return -EBADF;
		// For the vectored commands ki_buf is the user's segment array and ki_nbytes the number of
		// segments.
		ssize_t total = iovec_import(read ? 0 : 1, (const struct user_iovec __user *)kiocb->ki_buf,
					     kiocb->ki_nbytes, 1, &kiocb->ki_inline_vec, &kiocb->ki_iovec);
		if (total < 0)
			return total;
		// The segment count must be taken before ki_nbytes is overwritten with the byte total.
		kiocb->ki_nr_segs = kiocb->ki_nbytes;
		kiocb->ki_cur_seg = 0;
		kiocb->ki_nbytes = kiocb->ki_left = (size_t)total;
		// On this error the imported vector is freed by really_put_req when io_submit_one drops
		// the request.
		if (!(read ? file->f_op->aio_read : file->f_op->aio_write))
			return -EINVAL;
		kiocb->ki_retry = aio_vector_retry;
		return 0;
	}
	case IOCB_CMD_FDSYNC:
		if (!file->f_op->aio_fsync)
			return -EINVAL;
		kiocb->ki_retry = aio_fdsync;
		return 0;
	case IOCB_CMD_FSYNC:
		if (!file->f_op->aio_fsync)
			return -EINVAL;
		kiocb->ki_retry = aio_fsync;
		return 0;
	default:
		return -EINVAL;
	}
}

static int io_submit_one(struct kioctx *ctx, struct iocb __user *user_iocb, const struct iocb *iocb)
{
	if (iocb->aio_reserved1 || iocb->aio_reserved2)
		return -EINVAL;
	// Address and length must fit in 32 bits, and the length must not be negative as a signed
	// number: 0x7fffffff passes, 0x80000000 does not.
	if ((iocb->aio_buf >> 32) || (iocb->aio_nbytes >> 32) || (s32)(u32)iocb->aio_nbytes < 0)
		return -EINVAL;
	struct file *file = fget(iocb->aio_fildes);
	if (!file)
		return -EBADF;
	struct kiocb *req = aio_get_req(ctx);
	if (!req) {
		fput(file);
		return -EAGAIN;
	}
	// From here the file reference belongs to the request and goes with it; until now it had to be
	// dropped by hand.
	req->ki_filp = file;
	ssize_t ret = 0;
	if (iocb->aio_flags & IOCB_FLAG_RESFD) {
		struct eventfd_ctx *ev = eventfd_ctx_fdget((int)iocb->aio_resfd);
		if (IS_ERR(ev)) {
			ret = PTR_ERR(ev);
			goto out_put_req;
		}
		req->ki_eventfd = ev;
	}
	// Matches the zero ki_key of the cleared request, which sys_io_cancel compares with the user's
	// key.
	if (put_user(0u, &user_iocb->aio_key)) {
		ret = -EFAULT;
		goto out_put_req;
	}
	req->ki_obj.user = user_iocb;
	req->ki_user_data = iocb->aio_data;
	req->ki_pos = iocb->aio_offset;
	req->ki_buf = (char __user *)(unsigned long)iocb->aio_buf;
	req->ki_left = req->ki_nbytes = (size_t)iocb->aio_nbytes;
	req->ki_opcode = iocb->aio_lio_opcode;
	req->ki_wait.wake_fn = aio_wait_kick;
	req->ki_wait.task = current;
	INIT_LIST_HEAD(&req->ki_wait.link);
	ret = aio_setup_iocb(req);
	if (ret)
		goto out_put_req;
	spin_lock_irq(&ctx->ctx_lock);
	// Once the request runs, its outcome is reported through its event, and the submission itself
	// returns 0.
	aio_run_iocb(ctx, req);
	while (aio_run_kicked(ctx))
		;
	spin_unlock_irq(&ctx->ctx_lock);
	aio_put_req(req); // the submitter's reference
	return 0;
out_put_req:
	// No completion will come, so both initial references are dropped here. The second put
	// releases the request along with its file and eventfd.
	aio_put_req(req);
	aio_put_req(req);
	return (int)ret;
}

// --- Collecting events ---

// One event off the ring into *ev (ring byte order); false when empty.
static bool aio_read_evt(struct kioctx *ctx, struct io_event *ev)
{
	struct aio_ring_info *info = &ctx->ring_info;
	// A cheap look without the lock; the test is repeated under ring_lock because another reader
	// may take the last event in between.
	if (aio_ring_word(info, RING_HEAD) == aio_ring_word(info, RING_TAIL))
		return false;
	bool got = false;
	spin_lock(&info->ring_lock);
	// The head word lies in a page mapped into the process, so it is brought below nr before it
	// serves as an index.
	unsigned int head = aio_ring_word(info, RING_HEAD) % info->nr;
	if (head != aio_ring_word(info, RING_TAIL)) {
		unsigned int off;
		char *page = (char *)aio_event_map(info, head, &off);
		*ev = *(struct io_event *)(page + off);
		kunmap_atomic(page, KM_IO0);
		smp_mb(); // the event is read before the slot is given back
		aio_ring_word_set(info, RING_HEAD, (head + 1) % info->nr);
		got = true;
	}
	spin_unlock(&info->ring_lock);
	return got;
}

// Lives on read_events' stack, so the timer must be stopped before that function returns.
struct aio_timeout {
	struct timer timer;
	int timed_out;
	struct task_struct *p;
};

static void timeout_func(unsigned long data)
{
	auto *to = (struct aio_timeout *)data;
	to->timed_out = 1;
	wake_up_process(to->p);
}

static long read_events(struct kioctx *ctx, long min_nr, long nr, struct io_event __user *event,
			const struct timespec __user *timeout)
{
	long start_jiffies = (long)jiffies;
	struct io_event ent;
	long i = 0;
	int ret = 0;
	bool retried = false;

again:
	while (i < nr) {
		if (!aio_read_evt(ctx, &ent))
			break;
		if (copy_to_user(event + i, &ent, sizeof(ent))) {
			ret = -EFAULT;
			break;
		}
		i++;
	}
	// With min_nr 0 this returns what was ready, without sleeping.
	if (min_nr <= i)
		return i;
	if (ret)
		return i ? i : ret;
	// Runs kicked requests here once, instead of waiting for the delayed work, then looks at the
	// ring again.
	if (!retried) {
		retried = true;
		spin_lock_irq(&ctx->ctx_lock);
		bool pending = !list_empty(&ctx->run_list);
		spin_unlock_irq(&ctx->ctx_lock);
		if (pending) {
			aio_run_all_iocbs(ctx);
			goto again;
		}
	}

	struct aio_timeout to = {};
	setup_timer(&to.timer, timeout_func, (unsigned long)&to);
	to.p = current;
	if (timeout) {
		struct timespec ts;
		if (copy_from_user(&ts, timeout, sizeof(ts)))
			return i ? i : -EFAULT;
		// The deadline counts from entry, so time spent above is included. The signed difference
		// holds across a jiffies wrap, and a zero timeout expires at once.
		long until = start_jiffies + (long)timespec_to_jiffies(&ts);
		if (until - (long)jiffies <= 0)
			to.timed_out = 1;
		else
			mod_timer(&to.timer, (u32)until);
	}
	while (i < nr) {
		DEFINE_WAIT(wait);
		prepare_to_wait_exclusive(&ctx->wait, &wait, TASK_INTERRUPTIBLE);
		bool got = false;
		for (;;) {
			// Set before the ring is checked: a completion between the check and the sleep makes
			// the task runnable, so the sleep ends at once.
			set_current_state(TASK_INTERRUPTIBLE);
			got = aio_read_evt(ctx, &ent);
			if (got)
				break;
			// The minimum is met and the ring is empty, so further events up to nr are not waited
			// for.
			if (min_nr <= i)
				break;
			if (ctx->dead) {
				ret = -EINVAL;
				break;
			}
			if (to.timed_out)
				break;
			if (ctx->reqs_active)
				io_schedule();
			else
				schedule();
			if (signal_pending(current)) {
				ret = -EINTR;
				break;
			}
		}
		set_current_state(TASK_RUNNING);
		finish_wait(&ctx->wait, &wait);
		if (!got)
			break;
		if (copy_to_user(event + i, &ent, sizeof(ent))) {
			ret = -EFAULT;
			break;
		}
		i++;
	}
	if (timeout)
		del_timer_sync(&to.timer);
	// Events already delivered take precedence over the error that ended the wait.
	return i ? i : ret;
}

// --- The calls ---

long sys_io_destroy(u32 ctx_id)
{
	struct kioctx *ioctx = lookup_ioctx(ctx_id);
	if (!ioctx)
		return -EINVAL;
	aio_ctx_destroy(ioctx);
	aio_ctx_put(ioctx);
	return 0;
}

long sys_io_submit(u32 ctx_id, long nr, struct iocb __user *__user *iocbpp)
{
	if (nr < 0)
		return -EINVAL;
	if (nr > AIO_SUBMIT_MAX)
		nr = AIO_SUBMIT_MAX;
	// The user's array holds 32-bit pointers, hence the u32 size and the reads below.
	if (!access_ok(iocbpp, (unsigned long)nr * sizeof(u32)))
		return -EFAULT;
	struct kioctx *ctx = lookup_ioctx(ctx_id);
	if (!ctx)
		return -EINVAL;
	long i;
	int ret = 0;
	for (i = 0; i < nr; i++) {
		u32 addr;
		if (get_user(addr, (u32 __user *)iocbpp + i)) {
			ret = -EFAULT;
			break;
		}
		auto *user_iocb = (struct iocb __user *)(unsigned long)addr;
		struct iocb tmp;
		if (copy_from_user(&tmp, user_iocb, sizeof(tmp))) {
			ret = -EFAULT;
			break;
		}
		ret = io_submit_one(ctx, user_iocb, &tmp);
		if (ret)
			break;
	}
	aio_ctx_put(ctx);
	// If the third of five requests fails, the result is 2; an error is returned just when the
	// first one fails.
	return i ? i : ret;
}

long sys_io_getevents(u32 ctx_id, long min_nr, long nr, struct io_event __user *events,
			  const struct timespec __user *timeout)
{
	struct kioctx *ioctx = lookup_ioctx(ctx_id);
	if (!ioctx)
		return -EINVAL;
	long ret = -EINVAL;
	if (min_nr <= nr && min_nr >= 0 && nr >= 0)
		ret = read_events(ioctx, min_nr, nr, events, timeout);
	aio_ctx_put(ioctx);
	return ret;
}

long sys_io_cancel(u32 ctx_id, struct iocb __user *iocb, struct io_event __user *result)
{
	u32 key;
	if (get_user(key, &iocb->aio_key))
		return -EFAULT;
	struct kioctx *ctx = lookup_ioctx(ctx_id);
	if (!ctx)
		return -EINVAL;
	int (*cancel)(struct kiocb *, void *) = nullptr;
	struct kiocb *kiocb = nullptr;
	spin_lock_irq(&ctx->ctx_lock);
	struct kiocb *k;
	list_for_each_entry(k, &ctx->active_reqs, ki_list) {
		if (k->ki_obj.user == iocb && k->ki_key == key) {
			kiocb = k;
			cancel = k->ki_cancel;
			if (cancel) {
				// Holds the request for the cancel routine once the lock is released. A request
				// without one is left untouched and the call returns -EINVAL.
				k->ki_users++;
				__atomic_fetch_or(&k->ki_flags, (unsigned long)KIF_CANCELLED, __ATOMIC_SEQ_CST);
			}
			break;
		}
	}
	spin_unlock_irq(&ctx->ctx_lock);
	long ret = -EINVAL;
	if (kiocb && cancel) {
		struct io_event tmp = {};
		tmp.obj = (u64)(unsigned long)kiocb->ki_obj.user;
		tmp.data = kiocb->ki_user_data;
		ret = cancel(kiocb, &tmp);
		// The event goes straight to the caller, because aio_complete writes none for a cancelled
		// request.
		if (!ret && copy_to_user(result, &tmp, sizeof(tmp)))
			ret = -EFAULT;
	}
	aio_ctx_put(ctx);
	return ret;
}

// --- Start-up ---

static struct sysctl_table aio_sysctls[] = {
	{.name = "aio-nr", .data = &aio_nr, .maxlen = sizeof(aio_nr), .mode = 0444, .handler = proc_doulongvec_minmax},
	{.name = "aio-max-nr", .data = &aio_max_nr, .maxlen = sizeof(aio_max_nr), .mode = 0644,
	 .handler = proc_doulongvec_minmax},
	{},
};
static const struct sysctl_path_entry aio_sysctl_path[] = {{"fs", 5}, {}};

int aio_setup(void)
{
	// SLAB_PANIC stops the boot if a cache cannot be created, so the pointers need no check.
	kiocb_cachep = kmem_cache_create("kiocb", sizeof(struct kiocb), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	kioctx_cachep = kmem_cache_create("kioctx", sizeof(struct kioctx), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	aio_wq = create_workqueue("aio");
	// Must be ready before the first request can drop a file's last reference and queue this work.
	INIT_WORK(&fput_work, aio_deferred_release);
	register_sysctl_paths(aio_sysctl_path, aio_sysctls);
	return 0;
}
fs_initcall(aio_setup);
}
