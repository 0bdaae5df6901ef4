// kernel/trace/ring_buffer.cpp: the ring buffer's pages and its writers.
// Writers take no lock: space is claimed by an atomic add on the tail
// page's write index, the tail and head move by compare-and-swap, and only
// the outermost of nested writers moves the commit position, so committed
// data is always a prefix of reserved data.
#include "ring_buffer_internal.h"
#include <orvane/bitops.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/gfp.h>
#include <orvane/mm.h>
#include <orvane/printk.h>
#include <orvane/kernel.h>
#include <orvane/rcupdate.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/trace_clock.h>

// Reservation attempts before the buffer is declared inconsistent.
constexpr int rb_reserve_tries = 1000;
// A gap this large is a clock gone wrong, not a quiet processor.
constexpr u64 rb_delta_way_too_big = 1ull << 59;

enum class rb_claim { done, retry, fail };

extern "C" {

// ---- pages ----

static void rb_free_page(struct rb_page_desc *p)
{
	free_page((unsigned long)p->data);
	kfree(p);
}

// A descriptor and its data page, empty. The descriptor's low two address
// bits carry list flags, so a descriptor without them clear is refused.
static struct rb_page_desc *rb_alloc_page(void)
{
	struct rb_page_desc *p = (struct rb_page_desc *)kzalloc(sizeof(*p), GFP_KERNEL);
	if (!p)
		return nullptr;
	if (WARN_ON((unsigned long)p & RB_PAGE_FLAG_MASK)) {
		kfree(p);
		return nullptr;
	}
	unsigned long addr = __get_free_page(GFP_KERNEL);
	if (!addr) {
		kfree(p);
		return nullptr;
	}
	p->data = (struct rb_data_page *)addr;
	p->data->time_stamp = 0;
	rb_set_page_commit(p, 0);
	INIT_LIST_HEAD(&p->list);
	return p;
}

// nr pages onto the local list head; all or nothing.
static int rb_alloc_page_list(struct list_head *head, unsigned nr)
{
	for (unsigned i = 0; i < nr; i++) {
		struct rb_page_desc *p = rb_alloc_page();
		if (!p) {
			while (!list_empty(head)) {
				struct rb_page_desc *q = rb_desc(head->next);
				list_del(&q->list);
				rb_free_page(q);
			}
			return -ENOMEM;
		}
		list_add_tail(&p->list, head);
	}
	return 0;
}

static void rb_clear_flags(struct rb_cpu_buffer *cb)
{
	struct rb_page_desc *start = rb_desc(cb->ring_entry);
	struct rb_page_desc *p = start;
	unsigned n = 0;
	do {
		p->list.next = &rb_next_page(p)->list;
		p = rb_desc(p->list.next);
	} while (p != start && ++n <= cb->buffer->page_count + 1);
}

// The head flag sits on the next pointer of the head page's predecessor.
static void rb_mark_head(struct rb_cpu_buffer *cb)
{
	struct rb_page_desc *head = cb->oldest_page;
	struct rb_page_desc *prev = rb_desc(head->list.prev);
	prev->list.next = rb_flagged(head, RB_PAGE_HEAD);
}

// With the flags cleared every neighbour must point back; -1 on a break.
static int rb_verify_pages(struct rb_cpu_buffer *cb)
{
	struct list_head *entry = cb->ring_entry;
	rb_clear_flags(cb);
	if (RB_WARN_ON(cb->buffer, entry->next->prev != entry || entry->prev->next != entry))
		return -1;
	struct list_head *l = entry;
	unsigned n = 0;
	do {
		if (RB_WARN_ON(cb->buffer, l->next->prev != l || l->prev->next != l))
			return -1;
		if (RB_WARN_ON(cb->buffer, ++n > cb->buffer->page_count + 1))
			return -1;
		l = l->next;
	} while (l != entry);
	rb_mark_head(cb);
	return 0;
}

}

void rb_reset_cpu_part(struct rb_cpu_buffer *cb)
{
	rb_clear_flags(cb);
	struct rb_page_desc *head = rb_desc(cb->ring_entry);
	atomic_set(&head->fill, 0);
	atomic_set(&head->event_count, 0);
	rb_set_page_commit(head, 0);
	head->read_index = 0;
	cb->oldest_page = head;
	cb->fill_page = head;
	cb->commit_pos_page = head;

	struct rb_page_desc *spare = cb->spare_page;
	INIT_LIST_HEAD(&spare->list);
	atomic_set(&spare->fill, 0);
	atomic_set(&spare->event_count, 0);
	rb_set_page_commit(spare, 0);
	spare->read_index = 0;

	atomic_set(&cb->wrap_drops, 0);
	atomic_set(&cb->overwritten, 0);
	atomic_set(&cb->committed_events, 0);
	atomic_set(&cb->nest_depth, 0);
	atomic_set(&cb->reserve_count, 0);
	cb->consumed = 0;
	cb->last_write_time = 0;
	cb->next_read_time = 0;
	rb_mark_head(cb);
}

extern "C" {

static void rb_free_cpu_part(struct rb_cpu_buffer *cb)
{
	if (cb->spare_page)
		rb_free_page(cb->spare_page);
	if (cb->ring_entry) {
		struct list_head *entry = cb->ring_entry;
		rb_clear_flags(cb);
		while (entry->next != entry) {
			struct rb_page_desc *p = rb_desc(entry->next);
			list_del(&p->list);
			rb_free_page(p);
		}
		rb_free_page(rb_desc(entry));
	}
	kfree(cb);
}

static struct rb_cpu_buffer *rb_alloc_cpu_part(struct ring_buffer *buffer, int cpu)
{
	struct rb_cpu_buffer *cb = (struct rb_cpu_buffer *)kzalloc(sizeof(*cb), GFP_KERNEL);
	if (!cb)
		return nullptr;
	cb->cpu = cpu;
	cb->buffer = buffer;
	__raw_spin_lock_init(&cb->reader_lock.rlock, "&cpu_buffer->reader_lock", buffer->reader_lock_class);
	raw_spin_lock_init(&cb->swap_lock);
	cb->spare_page = rb_alloc_page();
	if (!cb->spare_page)
		goto fail;

	{
		LIST_HEAD(pages);
		WARN_ON(!buffer->page_count);
		if (!buffer->page_count || rb_alloc_page_list(&pages, buffer->page_count))
			goto fail;
		// The ring has no head of its own: drop the local one.
		cb->ring_entry = pages.next;
		list_del(&pages);
	}
	cb->oldest_page = rb_desc(cb->ring_entry);
	if (rb_verify_pages(cb) < 0)
		goto fail;
	cb->fill_page = cb->oldest_page;
	cb->commit_pos_page = cb->oldest_page;
	return cb;
fail:
	rb_free_cpu_part(cb);
	return nullptr;
}

static unsigned rb_pages_for(unsigned long size)
{
	unsigned long n = (size + RB_PAGE_DATA - 1) / RB_PAGE_DATA;
	return n < 2 ? 2 : (unsigned)n;
}

// One slot per processor up to the highest possible one.
static unsigned rb_cpu_slots(const struct ring_buffer *buffer) { return fls((u32)buffer->cpu_mask.bits[0]); }

#define for_each_rb_cpu(cpu, buffer)                                  \
	for (int cpu = 0; cpu < (int)rb_cpu_slots(buffer); cpu++)     \
		if (rb_cpu_ok((buffer), cpu))

// ---- creation, size, clock ----

struct ring_buffer *__ring_buffer_alloc(unsigned long size, unsigned flags, struct lock_class_key *key)
{
	struct ring_buffer *buffer = (struct ring_buffer *)kzalloc(sizeof(*buffer), GFP_KERNEL);
	if (!buffer)
		return nullptr;
	buffer->page_count = rb_pages_for(size);
	buffer->flags = flags;
	buffer->cpu_count = 1;
	buffer->cpu_mask = *cpu_possible_mask;
	buffer->reader_lock_class = key;
	buffer->clock = trace_time_local;
	buffer->cpu_parts = (struct rb_cpu_buffer **)kzalloc(sizeof(*buffer->cpu_parts) * (rb_cpu_slots(buffer) ?: 1),
							     GFP_KERNEL);
	if (!buffer->cpu_parts)
		goto fail;
	for_each_rb_cpu(cpu, buffer) {
		buffer->cpu_parts[cpu] = rb_alloc_cpu_part(buffer, cpu);
		if (!buffer->cpu_parts[cpu])
			goto fail;
	}
	__mutex_init(&buffer->mutex, "&buffer->mutex", nullptr);
	return buffer;
fail:
	if (buffer->cpu_parts) {
		for_each_rb_cpu(cpu, buffer)
			if (buffer->cpu_parts[cpu])
				rb_free_cpu_part(buffer->cpu_parts[cpu]);
		kfree(buffer->cpu_parts);
	}
	kfree(buffer);
	return nullptr;
}
EXPORT_SYMBOL(__ring_buffer_alloc);

void ring_buffer_free(struct ring_buffer *buffer)
{
	for_each_rb_cpu(cpu, buffer)
		rb_free_cpu_part(buffer->cpu_parts[cpu]);
	kfree(buffer->cpu_parts);
	kfree(buffer);
}
EXPORT_SYMBOL(ring_buffer_free);

unsigned long ring_buffer_size(struct ring_buffer *buffer) { return (unsigned long)buffer->page_count * RB_PAGE_DATA; }
EXPORT_SYMBOL(ring_buffer_size);

u64 ring_buffer_time_stamp(struct ring_buffer *buffer, int) { return buffer->clock(); }
EXPORT_SYMBOL(ring_buffer_time_stamp);

// Clock units are already the reader's.
void ring_buffer_normalize_time_stamp(struct ring_buffer *, int, u64 *) {}
EXPORT_SYMBOL(ring_buffer_normalize_time_stamp);

void ring_buffer_use_clock(struct ring_buffer *buffer, u64 (*clock)(void)) { buffer->clock = clock; }

// ---- resize ----

// Stops the part's writers and waits until none is left inside.
static void rb_quiesce(struct rb_cpu_buffer *cb)
{
	atomic_inc(&cb->disable_count);
	synchronize_sched();
}

static int rb_remove_pages(struct rb_cpu_buffer *cb, unsigned nr)
{
	int ret = 0;
	rb_quiesce(cb);
	{
		spin_irqsave_guard guard(&cb->reader_lock);
		rb_clear_flags(cb);
		struct list_head *entry = cb->ring_entry;
		for (unsigned i = 0; i < nr; i++) {
			if (RB_WARN_ON(cb->buffer, entry->next == entry)) {
				ret = -1;
				break;
			}
			struct rb_page_desc *p = rb_desc(entry->next);
			list_del(&p->list);
			rb_free_page(p);
		}
		if (!ret) {
			rb_reset_cpu_part(cb);
			ret = rb_verify_pages(cb);
		}
	}
	atomic_dec(&cb->disable_count);
	return ret;
}

static int rb_insert_pages(struct rb_cpu_buffer *cb, struct list_head *pages)
{
	int ret;
	rb_quiesce(cb);
	{
		spin_irqsave_guard guard(&cb->reader_lock);
		rb_clear_flags(cb);
		while (!list_empty(pages)) {
			struct rb_page_desc *p = rb_desc(pages->next);
			list_del(&p->list);
			list_add_tail(&p->list, cb->ring_entry);
		}
		rb_reset_cpu_part(cb);
		ret = rb_verify_pages(cb);
	}
	atomic_dec(&cb->disable_count);
	return ret;
}

int ring_buffer_resize(struct ring_buffer *buffer, unsigned long size)
{
	if (!buffer)
		return (int)size;
	unsigned nr = rb_pages_for(size);
	if (nr == buffer->page_count)
		return (int)(nr * RB_PAGE_DATA);

	mutex_lock(&buffer->mutex);
	int ret = 0;
	if (nr < buffer->page_count) {
		unsigned drop = buffer->page_count - nr;
		for_each_rb_cpu(cpu, buffer)
			if (rb_remove_pages(buffer->cpu_parts[cpu], drop) < 0)
				ret = -1;
	} else {
		unsigned add = nr - buffer->page_count;
		unsigned slots = rb_cpu_slots(buffer);
		struct list_head lists[32];
		for (unsigned c = 0; c < slots; c++)
			INIT_LIST_HEAD(&lists[c]);
		for_each_rb_cpu(cpu, buffer) {
			if (rb_alloc_page_list(&lists[cpu], add)) {
				ret = -ENOMEM;
				break;
			}
		}
		if (ret == -ENOMEM) {
			for (unsigned c = 0; c < slots; c++)
				while (!list_empty(&lists[c])) {
					struct rb_page_desc *p = rb_desc(lists[c].next);
					list_del(&p->list);
					rb_free_page(p);
				}
			mutex_unlock(&buffer->mutex);
			return -ENOMEM;
		}
		for_each_rb_cpu(cpu, buffer) {
			// The count grows first: the verification walks as many pages.
			buffer->page_count = nr;
			if (rb_insert_pages(buffer->cpu_parts[cpu], &lists[cpu]) < 0)
				ret = -1;
		}
	}
	buffer->page_count = nr;
	mutex_unlock(&buffer->mutex);
	return ret < 0 ? ret : (int)(nr * RB_PAGE_DATA);
}
EXPORT_SYMBOL(ring_buffer_resize);

// ---- recording switches ----

void ring_buffer_record_disable(struct ring_buffer *buffer) { atomic_inc(&buffer->disable_count); }
EXPORT_SYMBOL(ring_buffer_record_disable);

void ring_buffer_record_enable(struct ring_buffer *buffer) { atomic_dec(&buffer->disable_count); }
EXPORT_SYMBOL(ring_buffer_record_enable);

void ring_buffer_record_disable_cpu(struct ring_buffer *buffer, int cpu)
{
	if (rb_cpu_ok(buffer, cpu))
		atomic_inc(&buffer->cpu_parts[cpu]->disable_count);
}
EXPORT_SYMBOL(ring_buffer_record_disable_cpu);

void ring_buffer_record_enable_cpu(struct ring_buffer *buffer, int cpu)
{
	if (rb_cpu_ok(buffer, cpu))
		atomic_dec(&buffer->cpu_parts[cpu]->disable_count);
}
EXPORT_SYMBOL(ring_buffer_record_enable_cpu);

// ---- writing ----

static u32 rb_reserve_size(unsigned long length)
{
	if (!length)
		return 8;
	if (length <= RB_SHORT_MAX)
		return (u32)(length + 7) & ~3u;
	return (u32)(length + 11) & ~3u;
}

static bool rb_event_is_commit(struct rb_cpu_buffer *cb, struct rb_event *event)
{
	struct rb_page_desc *cp = cb->commit_pos_page;
	return (void *)event == (void *)(cp->data->data + rb_page_commit(cp));
}

// This writer is at the commit position: nothing reserved ahead of it is
// still uncommitted, so its delta is measured from the last write.
static bool rb_at_commit_position(struct rb_cpu_buffer *cb)
{
	struct rb_page_desc *tail = cb->fill_page;
	return tail == cb->commit_pos_page && rb_write_index(tail) == rb_page_commit(tail);
}

// Moves the commit position up to the tail (outermost writer only).
static void rb_set_commit_to_write(struct rb_cpu_buffer *cb)
{
	unsigned budget = cb->buffer->page_count * 100;
	do {
		while (cb->commit_pos_page != cb->fill_page) {
			if (RB_WARN_ON(cb->buffer, cb->fill_page == cb->spare_page) ||
			    RB_WARN_ON(cb->buffer, budget-- == 0))
				return;
			struct rb_page_desc *cp = cb->commit_pos_page;
			rb_set_page_commit(cp, rb_write_index(cp));
			cp = rb_next_page(cp);
			cb->commit_pos_page = cp;
			cb->last_write_time = rb_page_stamp(cp->data);
			barrier();
		}
		while (rb_page_commit(cb->commit_pos_page) != rb_write_index(cb->commit_pos_page)) {
			rb_set_page_commit(cb->commit_pos_page, rb_write_index(cb->commit_pos_page));
			barrier();
		}
		barrier();
	} while (cb->commit_pos_page != cb->fill_page);
}

static void rb_end_commit(struct rb_cpu_buffer *cb)
{
	if (RB_WARN_ON(cb->buffer, atomic_read(&cb->nest_depth) == 0))
		return;
	for (;;) {
		int seen = atomic_read(&cb->reserve_count);
		if (atomic_read(&cb->nest_depth) == 1)
			rb_set_commit_to_write(cb);
		atomic_dec(&cb->nest_depth);
		barrier();
		// An interrupt that reserved and committed in between left its
		// event for us to publish.
		if (atomic_read(&cb->reserve_count) == seen || atomic_read(&cb->nest_depth) != 0)
			return;
		atomic_inc(&cb->nest_depth);
	}
}

// Fills what a failed claim at tail of size bytes left of the page.
static void rb_fill_rest(struct rb_page_desc *page, u32 tail, u32 size)
{
	if (tail >= RB_PAGE_DATA) {
		atomic_sub((int)size, &page->fill);
		return;
	}
	struct rb_event *event = rb_event_at(page, tail);
	if (tail > RB_PAGE_DATA - 8) {
		event->header = cpu_to_be32(RB_NULL_PADDING);
		atomic_sub((int)size, &page->fill);
		return;
	}
	rb_set_header(event, RB_TYPE_PADDING, 1);
	event->array[0] = cpu_to_be32(RB_PAGE_DATA - 4 - tail);
	atomic_sub((int)(tail + size - RB_PAGE_DATA), &page->fill);
}

// The tail page's next is the head with the buffer full, in overwrite
// mode: push the head one page on. done: go on and take next over.
static rb_claim rb_push_head(struct rb_cpu_buffer *cb, struct rb_page_desc *tail_page, struct rb_page_desc *next)
{
	struct list_head *was = rb_cmpxchg_next(tail_page, rb_flagged(next, RB_PAGE_HEAD),
						 rb_flagged(next, RB_PAGE_UPDATE));
	bool owner = false;
	if (rb_desc(was) != next || rb_flag_of(was) == RB_PAGE_NORMAL)
		return rb_claim::retry; // a reader swapped it away, or the move is over
	if (rb_flag_of(was) == RB_PAGE_HEAD) {
		owner = true;
		atomic_add((int)rb_page_entries(next), &cb->overwritten);
	} else if (RB_WARN_ON(cb->buffer, rb_flag_of(was) != RB_PAGE_UPDATE)) {
		return rb_claim::fail;
	}

	struct rb_page_desc *new_head = rb_next_page(next);
	struct list_head *seen = rb_cmpxchg_next(next, rb_flagged(new_head, RB_PAGE_NORMAL),
						  rb_flagged(new_head, RB_PAGE_HEAD));
	if (RB_WARN_ON(cb->buffer, rb_flag_of(seen) != RB_PAGE_NORMAL && rb_flag_of(seen) != RB_PAGE_HEAD))
		return rb_claim::fail;
	// Nested writers may have pushed the head further meanwhile: then the
	// flag just set is stale.
	if (rb_flag_of(seen) == RB_PAGE_NORMAL && cb->fill_page != tail_page && cb->fill_page != next)
		rb_cmpxchg_next(next, rb_flagged(new_head, RB_PAGE_HEAD), rb_flagged(new_head, RB_PAGE_NORMAL));

	if (owner) {
		was = rb_cmpxchg_next(tail_page, rb_flagged(next, RB_PAGE_UPDATE), rb_flagged(next, RB_PAGE_NORMAL));
		if (RB_WARN_ON(cb->buffer, was != rb_flagged(next, RB_PAGE_UPDATE)))
			return rb_claim::fail;
	}
	return rb_claim::done;
}

// The tail page is full; the claim at tail of size bytes failed.
static rb_claim rb_move_tail(struct rb_cpu_buffer *cb, struct rb_page_desc *tail_page, u32 tail, u32 size,
			     u64 *ts)
{
	struct ring_buffer *buffer = cb->buffer;
	struct list_head *link = rb_load_next(tail_page);
	struct rb_page_desc *next = rb_desc(link);
	struct rb_page_desc *commit = cb->commit_pos_page;

	if (next == commit) {
		atomic_inc(&cb->wrap_drops);
		rb_fill_rest(tail_page, tail, size);
		return rb_claim::fail;
	}
	if (rb_flag_of(link) != RB_PAGE_NORMAL) {
		if (commit == cb->spare_page) {
			if (commit != tail_page) {
				atomic_inc(&cb->wrap_drops);
				rb_fill_rest(tail_page, tail, size);
				return rb_claim::fail;
			}
		} else if (!(buffer->flags & RB_FL_OVERWRITE)) {
			rb_fill_rest(tail_page, tail, size);
			return rb_claim::fail;
		} else {
			rb_claim r = rb_push_head(cb, tail_page, next);
			if (r != rb_claim::done) {
				rb_fill_rest(tail_page, tail, size);
				return r;
			}
		}
	}

	// Take next over: a raised update count tells a writer we interrupted
	// that its page changed hands.
	int fill = atomic_add_return((int)RB_UPDATE_STEP, &next->fill);
	int count = atomic_add_return((int)RB_UPDATE_STEP, &next->event_count);
	if (cb->fill_page == tail_page) {
		atomic_cmpxchg(&next->fill, fill, fill & ~(int)RB_INDEX_MASK);
		atomic_cmpxchg(&next->event_count, count, count & ~(int)RB_INDEX_MASK);
		rb_set_page_commit(next, 0);
		// A failed exchange writes the current tail into its expected
		// value: keep tail_page, whose rest is padded below.
		struct rb_page_desc *expected = tail_page;
		if (__atomic_compare_exchange_n(&cb->fill_page, &expected, next, false, __ATOMIC_SEQ_CST,
						__ATOMIC_SEQ_CST)) {
			*ts = buffer->clock();
			next->data->time_stamp = cpu_to_be64(*ts);
		}
	}
	rb_fill_rest(tail_page, tail, size);
	return rb_claim::retry;
}

// Claims size bytes on the tail page for an event of the given type.
static rb_claim rb_claim_space(struct rb_cpu_buffer *cb, u32 size, u32 type, u64 *ts, struct rb_event **out)
{
	struct rb_page_desc *tail_page = cb->fill_page;
	u32 end = (u32)atomic_add_return((int)size, &tail_page->fill) & RB_INDEX_MASK;
	u32 tail = end - size;
	if (end > RB_PAGE_DATA)
		return rb_move_tail(cb, tail_page, tail, size, ts);

	struct rb_event *event = rb_event_at(tail_page, tail);
	if (type == RB_TYPE_TIME_EXTEND) {
		rb_set_header(event, RB_TYPE_TIME_EXTEND, 0);
		event->array[0] = 0;
	} else if (size - 4 <= RB_SHORT_MAX) {
		rb_set_header(event, (size - 4) / 4, 0);
	} else {
		rb_set_header(event, 0, 0);
		event->array[0] = cpu_to_be32(size - 4);
	}
	if (type != RB_TYPE_TIME_EXTEND)
		atomic_inc(&tail_page->event_count);
	if (tail == 0)
		tail_page->data->time_stamp = cpu_to_be64(*ts);
	*out = event;
	return rb_claim::done;
}

// Gives an event's space back when it is the last reservation on the tail page.
static bool rb_try_give_back(struct rb_cpu_buffer *cb, struct rb_event *event)
{
	struct rb_page_desc *tail_page = cb->fill_page;
	unsigned long base = (unsigned long)tail_page->data->data;
	unsigned long addr = (unsigned long)event;
	if (addr < base || addr >= base + RB_PAGE_DATA)
		return false;
	u32 start = (u32)(addr - base);
	u32 size = rb_event_total(event);
	int fill = atomic_read(&tail_page->fill);
	if (((u32)fill & RB_INDEX_MASK) != start + size)
		return false;
	int n = (int)(((u32)fill & ~RB_INDEX_MASK) | start);
	return atomic_cmpxchg(&tail_page->fill, fill, n) == fill;
}

static void rb_zero_extend(struct rb_event *event)
{
	rb_set_header(event, RB_TYPE_TIME_EXTEND, 0);
	event->array[0] = 0;
}

// A gap too wide for 27 bits: a time extend goes before the data event.
static rb_claim rb_add_time_extend(struct rb_cpu_buffer *cb, u64 *ts, u64 *delta)
{
	static bool warned;
	if (*delta > rb_delta_way_too_big && !warned) {
		warned = true;
		printk(KERN_WARNING "Delta way too big! %llu ts=%llu write stamp = %llu\n",
		       (unsigned long long)*delta, (unsigned long long)*ts,
		       (unsigned long long)cb->last_write_time);
		WARN_ON(1);
	}
	struct rb_event *event = nullptr;
	rb_claim r = rb_claim_space(cb, 8, RB_TYPE_TIME_EXTEND, ts, &event);
	if (r != rb_claim::done)
		return r;
	if (rb_event_is_commit(cb, event)) {
		// First on its page: the page's own stamp says it all.
		if ((unsigned char *)event == cb->commit_pos_page->data->data) {
			if (!rb_try_give_back(cb, event))
				rb_zero_extend(event);
		} else {
			rb_set_header(event, RB_TYPE_TIME_EXTEND, (u32)(*delta & RB_DELTA_MASK));
			event->array[0] = cpu_to_be32((u32)(*delta >> RB_DELTA_BITS));
		}
		cb->last_write_time = *ts;
	} else if (!rb_try_give_back(cb, event)) {
		rb_zero_extend(event);
	}
	*delta = 0;
	return rb_claim::done;
}

static struct rb_event *rb_reserve_event(struct ring_buffer *buffer, struct rb_cpu_buffer *cb, unsigned long length)
{
	atomic_inc(&cb->nest_depth);
	atomic_inc(&cb->reserve_count);
	if (cb->buffer != buffer) {
		// Swapped to another buffer since the caller looked it up.
		atomic_dec(&cb->nest_depth);
		atomic_dec(&cb->reserve_count);
		return nullptr;
	}
	u32 size = rb_reserve_size(length);
	for (int tries = 0;; tries++) {
		if (RB_WARN_ON(buffer, tries >= rb_reserve_tries))
			break;
		u64 ts = buffer->clock();
		u64 delta = 0;
		if (rb_at_commit_position(cb) && ts >= cb->last_write_time) {
			delta = ts - cb->last_write_time;
			if (delta > RB_DELTA_MASK) {
				rb_claim r = rb_add_time_extend(cb, &ts, &delta);
				if (r == rb_claim::fail)
					break;
				if (r == rb_claim::retry)
					continue;
			}
		}
		struct rb_event *event = nullptr;
		rb_claim r = rb_claim_space(cb, size, 0, &ts, &event);
		if (r == rb_claim::retry)
			continue;
		if (r == rb_claim::fail)
			break;
		if (!rb_event_is_commit(cb, event)) {
			delta = 0;
		} else if ((unsigned char *)event == cb->commit_pos_page->data->data) {
			// First on its page: the page stamp is ts already, and
			// counting the gap again would put the event twice as late.
			delta = 0;
			cb->last_write_time = ts;
		}
		rb_set_header(event, rb_type(event), (u32)delta);
		return event;
	}
	rb_end_commit(cb);
	return nullptr;
}

// The part writers of this processor use, or NULL when recording is refused.
static struct rb_cpu_buffer *rb_writer_part(struct ring_buffer *buffer, unsigned long length)
{
	if (__atomic_load_n(&rb_global_state, __ATOMIC_RELAXED) != 1)
		return nullptr;
	if (atomic_read(&buffer->disable_count))
		return nullptr;
	int cpu = rb_this_cpu();
	if (!rb_cpu_ok(buffer, cpu))
		return nullptr;
	struct rb_cpu_buffer *cb = buffer->cpu_parts[cpu];
	if (atomic_read(&cb->disable_count) || length > RB_MAX_PAYLOAD)
		return nullptr;
	return cb;
}

struct rb_event *ring_buffer_lock_reserve(struct ring_buffer *buffer, unsigned long length)
{
	struct rb_cpu_buffer *cb = rb_writer_part(buffer, length);
	return cb ? rb_reserve_event(buffer, cb, length) : nullptr;
}
EXPORT_SYMBOL(ring_buffer_lock_reserve);

void *ring_buffer_event_data(struct rb_event *event)
{
	u32 type = rb_type(event);
	BUG_ON(type > RB_TYPE_DATA_MAX);
	return type == 0 ? (void *)&event->array[1] : (void *)&event->array[0];
}
EXPORT_SYMBOL(ring_buffer_event_data);

unsigned ring_buffer_event_length(struct rb_event *event)
{
	u32 total = rb_event_total(event);
	if (!rb_is_data(event))
		return total;
	u32 len = total - 4;
	return len > RB_SHORT_MAX + 4 ? len - 4 : len;
}
EXPORT_SYMBOL(ring_buffer_event_length);

int ring_buffer_unlock_commit(struct ring_buffer *buffer, struct rb_event *event)
{
	struct rb_cpu_buffer *cb = buffer->cpu_parts[rb_this_cpu()];
	atomic_inc(&cb->committed_events);
	if (rb_event_is_commit(cb, event))
		cb->last_write_time += rb_delta(event);
	rb_end_commit(cb);
	return 0;
}
EXPORT_SYMBOL(ring_buffer_unlock_commit);

void ring_buffer_discard_commit(struct ring_buffer *buffer, struct rb_event *event)
{
	struct rb_cpu_buffer *cb = buffer->cpu_parts[rb_this_cpu()];
	u32 type = rb_type(event);
	u32 delta = rb_delta(event);
	u32 len = type == 0 ? rb_word1(event) : type * 4;
	rb_set_header(event, RB_TYPE_PADDING, delta ? delta : 1);
	event->array[0] = cpu_to_be32(len);

	// The page that holds it lies between the commit page and the tail.
	struct rb_page_desc *p = cb->commit_pos_page;
	unsigned long addr = (unsigned long)event;
	for (unsigned n = 0;; n++) {
		unsigned long base = (unsigned long)p->data->data;
		if (addr >= base && addr < base + RB_PAGE_DATA) {
			atomic_dec(&p->event_count);
			break;
		}
		if (RB_WARN_ON(buffer, p == cb->fill_page || n > buffer->page_count))
			break;
		p = rb_next_page(p);
	}
	if (RB_WARN_ON(buffer, atomic_read(&cb->nest_depth) == 0))
		return;
	// Readers step over padding without adding its delta, so the write
	// stamp stays where it was: the next event's delta then spans the gap.
	rb_try_give_back(cb, event);
	rb_end_commit(cb);
}
EXPORT_SYMBOL(ring_buffer_discard_commit);

int ring_buffer_write(struct ring_buffer *buffer, unsigned long length, const void *data)
{
	struct rb_cpu_buffer *cb = rb_writer_part(buffer, length);
	if (!cb)
		return -EBUSY;
	struct rb_event *event = rb_reserve_event(buffer, cb, length);
	if (!event)
		return -EBUSY;
	memcpy(ring_buffer_event_data(event), data, length);
	return ring_buffer_unlock_commit(buffer, event);
}
EXPORT_SYMBOL(ring_buffer_write);

int ring_buffer_swap_cpu(struct ring_buffer *buffer_a, struct ring_buffer *buffer_b, int cpu)
{
	if (!rb_cpu_ok(buffer_a, cpu) || !rb_cpu_ok(buffer_b, cpu))
		return -EINVAL;
	if (buffer_a->page_count != buffer_b->page_count)
		return -EINVAL;
	struct rb_cpu_buffer *a = buffer_a->cpu_parts[cpu];
	struct rb_cpu_buffer *b = buffer_b->cpu_parts[cpu];
	if (!tracing_is_on() || atomic_read(&buffer_a->disable_count) || atomic_read(&buffer_b->disable_count) ||
	    atomic_read(&a->disable_count) || atomic_read(&b->disable_count))
		return -EAGAIN;
	atomic_inc(&a->disable_count);
	atomic_inc(&b->disable_count);
	int ret = -EBUSY;
	if (!atomic_read(&a->nest_depth) && !atomic_read(&b->nest_depth)) {
		buffer_a->cpu_parts[cpu] = b;
		buffer_b->cpu_parts[cpu] = a;
		b->buffer = buffer_a;
		a->buffer = buffer_b;
		ret = 0;
	}
	atomic_dec(&a->disable_count);
	atomic_dec(&b->disable_count);
	return ret;
}
EXPORT_SYMBOL(ring_buffer_swap_cpu);

unsigned long rb_data_page_length(const void *page)
{
	return be32_to_cpu(((const struct rb_data_page *)page)->commit) + RB_PAGE_HEADER;
}

}
