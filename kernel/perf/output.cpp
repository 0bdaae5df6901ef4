// kernel/perf/output.cpp: writing records into an event's mapped buffer
// (claim by compare-and-swap, copy, publish by the outermost writer), lost
// records, wake-ups and the work deferred from interrupt context; and the
// mapped area itself: its faults, its close and the control page.
#include "sample.h"
#include <orvane/bug.h>
#include <orvane/compiler.h>
#include <orvane/cred.h>
#include <orvane/errno.h>
#include <orvane/fcntl.h>
#include <orvane/fs.h>
#include <orvane/irqflags.h>
#include <orvane/kernel.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/page-flags.h>
#include <orvane/printk.h>
#include <orvane/rcupdate.h>
#include <orvane/sched.h>
#include <orvane/signal.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <asm/page.h>

extern "C" {

// The poll codes a wake-up stores and the kill codes sent with SIGIO.

static inline u32 buffer_data_size(const struct perf_sample_buffer *b) { return (u32)b->nr_pages * PAGE_SIZE; }

// The one processor's number; the writer lock holds it.
constexpr int PERF_THIS_CPU = 0;

static u32 user_tail(const struct perf_sample_buffer *b)
{
	u64 tail = READ_ONCE(b->user_page->data_tail);
	smp_mb(); // the data before the tail was read by user space
	return (u32)tail;
}

// In a writable mapping the reader's tail bounds the writer: the claim may
// not run past it, measured on the ring.
static bool buffer_has_room(const struct perf_sample_buffer *b, u32 tail, u32 head, u32 new_head)
{
	if (!b->writable)
		return true;
	u32 mask = buffer_data_size(b) - 1;
	return ((new_head - tail) & mask) >= ((head - tail) & mask);
}

static void output_lock(struct perf_output_handle *h)
{
	local_irq_save(h->irqflags);
	int owner = atomic_cmpxchg(&h->buffer->lock, -1, PERF_THIS_CPU);
	if (owner == -1) {
		h->locked = 1;
		return;
	}
	// Nested on this processor: the outer writer publishes for us.
	h->locked = 0;
	WARN_ON_ONCE(owner != PERF_THIS_CPU);
}

static void output_wakeup(struct perf_output_handle *h)
{
	struct perf_event *event = h->event;
	atomic_set(&h->buffer->poll, PERF_POLL_IN);
	if (h->nmi) {
		event->pending_wakeup = 1;
		perf_pending_queue(&event->pending, perf_event_pending_work);
	} else {
		perf_event_wakeup(event);
	}
}

// The outermost writer publishes every completed head, its own and those
// of writers that nested meanwhile, then frees the lock.
static void output_unlock(struct perf_output_handle *h)
{
	struct perf_sample_buffer *b = h->buffer;
	atomic_set(&b->done_head, atomic_read(&b->head));
	if (h->locked) {
		for (;;) {
			u32 done = (u32)atomic_read(&b->done_head);
			smp_wmb(); // the data is complete before the head says so
			WRITE_ONCE(b->user_page->data_head, (u64)done);
			atomic_set(&b->lock, -1);
			if ((u32)atomic_read(&b->done_head) == done)
				break;
			// A nested writer completed between the store and the release.
			if (atomic_cmpxchg(&b->lock, -1, PERF_THIS_CPU) != -1)
				break;
		}
		if (atomic_xchg(&b->wakeup, 0))
			output_wakeup(h);
	}
	local_irq_restore(h->irqflags);
}

int perf_output_begin(struct perf_output_handle *h, struct perf_event *event, u32 size, int nmi, int sample)
{
	if (event->inherited_from)
		event = event->inherited_from;
	if (event->redirect)
		event = event->redirect;

	rcu_read_lock();
	struct perf_sample_buffer *b = rcu_dereference(event->buffer);
	if (!b) {
		rcu_read_unlock();
		return -ENOSPC;
	}
	h->event = event;
	h->buffer = b;
	h->nmi = nmi;
	h->sample = sample;
	if (!b->nr_pages)
		goto lost;

	{
		u32 lost_before = (u32)atomic_read(&b->lost);
		if (lost_before)
			size += sizeof(struct perf_record_lost);
		// A record larger than the whole ring would overwrite itself.
		if (size > buffer_data_size(b))
			goto lost;

		output_lock(h);
		u32 head, new_head;
		for (;;) {
			u32 tail = user_tail(b);
			head = (u32)atomic_read(&b->head);
			new_head = head + size;
			if (!buffer_has_room(b, tail, head, new_head)) {
				h->end = 0;
				atomic_inc(&b->lost);
				// Released without publishing: nothing of ours was claimed.
				if (h->locked)
					atomic_set(&b->lock, -1);
				local_irq_restore(h->irqflags);
				rcu_read_unlock();
				return -ENOSPC;
			}
			if (atomic_cmpxchg(&b->head, (int)head, (int)new_head) == (int)head) {
				if (new_head - tail > (u32)b->watermark)
					atomic_set(&b->wakeup, 1);
				break;
			}
		}
		h->offset = head;
		h->end = new_head;

		if (lost_before) {
			struct perf_record_lost rec;
			rec.header.type = PERF_RECORD_LOST;
			rec.header.misc = 0;
			rec.header.size = sizeof(rec);
			rec.id = event->id;
			rec.lost = (u64)(u32)atomic_xchg(&b->lost, 0);
			perf_output_copy(h, &rec, sizeof(rec));
		}
		return 0;
	}

lost:
	atomic_inc(&b->lost);
	rcu_read_unlock();
	return -ENOSPC;
}

void perf_output_copy(struct perf_output_handle *h, const void *buf, u32 len)
{
	struct perf_sample_buffer *b = h->buffer;
	if (WARN_ON_ONCE(h->end - h->offset < len))
		return;
	u32 mask = buffer_data_size(b) - 1;
	const char *src = (const char *)buf;
	while (len) {
		u32 pos = h->offset & mask;
		u32 in_page = pos & (PAGE_SIZE - 1);
		u32 piece = min<u32>(len, PAGE_SIZE - in_page);
		memcpy((char *)b->data_pages[pos / PAGE_SIZE] + in_page, src, piece);
		src += piece;
		len -= piece;
		h->offset += piece;
	}
}

void perf_output_end(struct perf_output_handle *h)
{
	struct perf_event *event = h->event;
	struct perf_sample_buffer *b = h->buffer;
	u32 every = event->attr.wakeup_events;
	if (h->sample && every && !perf_attr_has(event, PERF_ATTR_WATERMARK)) {
		if ((u32)atomic_inc_return(&b->events) >= every) {
			atomic_sub((int)every, &b->events);
			atomic_set(&b->wakeup, 1);
		}
	}
	output_unlock(h);
	rcu_read_unlock();
}

void perf_event_wakeup(struct perf_event *event)
{
	wake_up_all(&event->pollers);
	if (event->pending_kill) {
		kill_fasync(&event->fasync, SIGIO, event->pending_kill);
		event->pending_kill = 0;
	}
}

void perf_event_pending_work(struct perf_pending_entry *entry)
{
	struct perf_event *event = container_of(entry, struct perf_event, pending);
	if (event->pending_disable) {
		event->pending_disable = 0;
		perf_ev_disable(event);
	}
	if (event->pending_wakeup) {
		event->pending_wakeup = 0;
		perf_event_wakeup(event);
	}
}

// ---- the control page ----

void perf_mmap_page_refresh(struct perf_event *event)
{
	rcu_read_guard rcu;
	struct perf_sample_buffer *b = rcu_dereference(event->buffer);
	if (!b)
		return;
	struct perf_event_mmap_page *up = b->user_page;
	bool on_counter = event->state == PERF_EVENT_STATE_ACTIVE && !is_software_event(event) && event->hw.idx >= 0;

	irqsave_scope irqs;
	WRITE_ONCE(up->lock, up->lock + 1);
	smp_wmb();
	up->index = on_counter ? (u32)(event->hw.idx + 1) : 0;
	s64 offset = atomic64_read(&event->count);
	if (on_counter)
		offset -= atomic64_read(&event->hw.prev_count);
	up->offset = offset;
	up->time_enabled = event->enabled_ns + (u64)atomic64_read(&event->copies_enabled_ns);
	up->time_running = event->running_ns + (u64)atomic64_read(&event->copies_running_ns);
	smp_wmb();
	WRITE_ONCE(up->lock, up->lock + 1);
}

// ---- the mapped area ----

static struct perf_event *area_event(struct vm_area_struct *vma)
{
	return (struct perf_event *)vma->vm_file->private_data;
}

static unsigned perf_mmap_fault(struct vm_area_struct *vma, struct fault_request *req)
{
	struct perf_event *event = area_event(vma);
	rcu_read_guard rcu;
	struct perf_sample_buffer *b = rcu_dereference(event->buffer);
	if (!b)
		return FAULT_SIGBUS;
	void *addr;
	if (req->pgoff == 0) {
		addr = b->user_page;
	} else {
		// Data pages are the kernel's to write: user space only reads them.
		if (req->flags & FREQ_WRITE)
			return FAULT_SIGBUS;
		u32 nr = req->pgoff - 1;
		if (nr >= (u32)b->nr_pages)
			return FAULT_SIGBUS;
		addr = b->data_pages[nr];
	}
	struct page *page = virt_to_page(addr);
	get_page(page);
	page->mapping = vma->vm_file->f_mapping;
	page->index = req->pgoff;
	req->page = page;
	return 0;
}

// Only the control page takes writes: user space stores its tail there.
static unsigned perf_mmap_mkwrite(struct vm_area_struct *, struct fault_request *req)
{
	return req->pgoff == 0 ? 0 : FAULT_SIGBUS;
}

static void perf_mmap_open(struct vm_area_struct *vma) { atomic_inc(&area_event(vma)->map_count); }

static void perf_mmap_close(struct vm_area_struct *vma)
{
	struct perf_event *event = area_event(vma);
	if (!atomic_dec_and_mutex_lock(&event->map_count, &event->mmap_mutex))
		return;
	struct perf_sample_buffer *b = event->buffer;
	if (b) {
		struct user_struct *user = b->user;
		if (user) {
			atomic_sub(b->nr_pages + 1, &user->perf_locked_pages);
			user_struct_put(user);
			b->user = nullptr;
		}
		if (vma->vm_mm)
			vma->vm_mm->locked_vm -= b->locked_pages;
		perf_buffer_release(event);
	}
	mutex_unlock(&event->mmap_mutex);
}

static void free_buffer_page(void *addr)
{
	if (!addr)
		return;
	virt_to_page(addr)->mapping = nullptr;
	free_page((unsigned long)addr);
}

static void buffer_free_rcu(struct rcu_callback *rcu)
{
	struct perf_sample_buffer *b = container_of(rcu, struct perf_sample_buffer, rcu);
	free_buffer_page(b->user_page);
	for (int i = 0; i < b->nr_pages; i++)
		free_buffer_page(b->data_pages[i]);
	kfree(b);
}

void perf_buffer_release(struct perf_event *event)
{
	struct perf_sample_buffer *b = event->buffer;
	if (!b)
		return;
	WRITE_ONCE(event->buffer, nullptr);
	// Writers in interrupt context may still hold it.
	call_rcu(&b->rcu, buffer_free_rcu);
}

constinit const struct vm_area_ops perf_mmap_vmops = {
	.open = perf_mmap_open,
	.close = perf_mmap_close,
	.fault = perf_mmap_fault,
	.page_mkwrite = perf_mmap_mkwrite,
	.access = nullptr,
	.clear_entry = nullptr,
};
}
