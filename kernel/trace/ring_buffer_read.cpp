// kernel/trace/ring_buffer_read.cpp: the ring buffer's readers. A consuming
// reader owns one page outside the ring and trades it for the oldest page
// when it is used up; writers are never blocked: a reader that loses the
// head page to a writer pushing it on simply looks again.
#include "ring_buffer_internal.h"
#include <orvane/export.h>
#include <orvane/gfp.h>
#include <orvane/mm.h>
#include <orvane/rcupdate.h>
#include <orvane/slab.h>
#include <orvane/string.h>

// Time extends one look may step over before the part is declared broken.
constexpr int rb_max_extends = 510;
// Tries of the compare-and-swap that links the spare page in.
constexpr int rb_link_tries = 1000;

extern "C" {

// Readers lock each other out with interrupts off; in non-maskable
// interrupt context no lock can be trusted, so recording stops for good and
// the reader goes on alone.
struct rb_reader_scope {
	struct rb_cpu_buffer *cb;
	unsigned long flags;
	bool locked;
	// Takes the reader lock only outside non-maskable interrupt context.
	explicit rb_reader_scope(struct rb_cpu_buffer *c) NO_THREAD_SAFETY_ANALYSIS : cb(c), flags(0), locked(false)
	{
		if (rb_in_nmi()) {
			tracing_off_for_good();
			local_irq_save(flags);
			return;
		}
		spin_lock_irqsave(&cb->reader_lock, flags);
		locked = true;
	}
	// Releases what the constructor took, if anything.
	~rb_reader_scope() NO_THREAD_SAFETY_ANALYSIS
	{
		if (locked)
			spin_unlock_irqrestore(&cb->reader_lock, flags);
		else
			local_irq_restore(flags);
	}
	rb_reader_scope(const rb_reader_scope &) = delete;
	rb_reader_scope &operator=(const rb_reader_scope &) = delete;
};

// The oldest page of the ring: the one whose predecessor's next pointer
// carries the head flag.
static struct rb_page_desc *rb_locate_head(struct rb_cpu_buffer *cb)
{
	struct rb_page_desc *start = cb->oldest_page;
	if (RB_WARN_ON(cb->buffer, !start))
		return nullptr;
	for (int pass = 0; pass < 3; pass++) {
		struct rb_page_desc *p = start;
		unsigned n = 0;
		do {
			struct rb_page_desc *prev = rb_desc(p->list.prev);
			if (rb_load_next(prev) == rb_flagged(p, RB_PAGE_HEAD)) {
				cb->oldest_page = p;
				return p;
			}
			p = rb_next_page(p);
		} while (p != start && ++n <= cb->buffer->page_count + 1);
	}
	RB_WARN_ON(cb->buffer, 1);
	return nullptr;
}

static void rb_empty_page(struct rb_page_desc *p)
{
	atomic_set(&p->fill, 0);
	atomic_set(&p->event_count, 0);
	rb_set_page_commit(p, 0);
	p->read_index = 0;
}

// The reader's page with events left, after trading it for the oldest
// page of the ring when it is used up; NULL when nothing is left to read.
// The swap lock is skipped in non-maskable interrupt context.
static struct rb_page_desc *rb_fetch_reader_page(struct rb_cpu_buffer *cb) NO_THREAD_SAFETY_ANALYSIS
{
	struct rb_page_desc *reader = nullptr;
	unsigned long flags;
	bool nmi = rb_in_nmi();
	local_irq_save(flags);
	if (!nmi)
		_raw_spin_lock(&cb->swap_lock);

	for (int pass = 0;; pass++) {
		if (RB_WARN_ON(cb->buffer, pass >= 3))
			break;
		struct rb_page_desc *spare = cb->spare_page;
		u32 commit = rb_page_commit(spare);
		if (spare->read_index < commit) {
			reader = spare;
			break;
		}
		if (RB_WARN_ON(cb->buffer, spare->read_index > commit))
			break;
		if (cb->commit_pos_page == spare)
			break;

		// The spare page goes into the ring with nothing on it (its read
		// index too: a stale one would make the page look read later).
		rb_empty_page(spare);
		struct rb_page_desc *oldest = nullptr;
		for (int tries = 0;; tries++) {
			if (RB_WARN_ON(cb->buffer, tries >= rb_link_tries)) {
				oldest = nullptr;
				break;
			}
			oldest = rb_locate_head(cb);
			if (!oldest)
				break;
			struct rb_page_desc *after = rb_next_page(oldest);
			struct rb_page_desc *prev = rb_desc(oldest->list.prev);
			spare->list.next = rb_flagged(after, RB_PAGE_HEAD);
			spare->list.prev = oldest->list.prev;
			cb->ring_entry = oldest->list.prev;
			// Fails while a writer is pushing the head on.
			if (rb_cmpxchg_next(prev, rb_flagged(oldest, RB_PAGE_HEAD), &spare->list) ==
			    rb_flagged(oldest, RB_PAGE_HEAD))
				break;
		}
		if (!oldest)
			break;
		struct rb_page_desc *after = rb_next_page(oldest);
		after->list.prev = &spare->list;
		cb->oldest_page = after;
		cb->spare_page = oldest;
		cb->next_read_time = rb_page_stamp(oldest->data);
		oldest->read_index = 0;
	}

	if (!nmi)
		_raw_spin_unlock(&cb->swap_lock);
	local_irq_restore(flags);
	return reader;
}

// Moves the consuming reader over the event at its read index.
static void rb_step_reader(struct rb_cpu_buffer *cb)
{
	struct rb_page_desc *reader = cb->spare_page;
	struct rb_event *event = rb_event_at(reader, reader->read_index);
	u32 type = rb_type(event);
	if (type <= RB_TYPE_DATA_MAX) {
		cb->consumed++;
		cb->next_read_time += rb_delta(event);
	} else if (type == RB_TYPE_TIME_EXTEND) {
		cb->next_read_time += rb_extend_delta(event);
	}
	reader->read_index += rb_event_total(event);
}

// The next event for the consuming reader: data or padding.
static struct rb_event *rb_look_next(struct rb_cpu_buffer *cb, u64 *ts)
{
	for (int extends = 0;;) {
		struct rb_page_desc *reader = rb_fetch_reader_page(cb);
		if (!reader)
			return nullptr;
		struct rb_event *event = rb_event_at(reader, reader->read_index);
		u32 type = rb_type(event);
		if (type == RB_TYPE_PADDING) {
			// Null padding lies past the commit, never before it.
			RB_WARN_ON(cb->buffer, rb_is_null_padding(event));
			return event;
		}
		if (type == RB_TYPE_TIME_EXTEND || type == RB_TYPE_TIME_STAMP) {
			if (RB_WARN_ON(cb->buffer, ++extends > rb_max_extends))
				return nullptr;
			rb_step_reader(cb);
			continue;
		}
		if (ts)
			*ts = cb->next_read_time + rb_delta(event);
		return event;
	}
}

static struct rb_cpu_buffer *rb_reader_part(struct ring_buffer *buffer, int cpu)
{
	return rb_cpu_ok(buffer, cpu) ? buffer->cpu_parts[cpu] : nullptr;
}

struct rb_event *ring_buffer_peek(struct ring_buffer *buffer, int cpu, u64 *ts)
{
	struct rb_cpu_buffer *cb = rb_reader_part(buffer, cpu);
	if (!cb)
		return nullptr;
	for (;;) {
		struct rb_event *event;
		{
			rb_reader_scope scope(cb);
			event = rb_look_next(cb, ts);
			if (event && rb_is_padding(event))
				rb_step_reader(cb);
		}
		if (!event || !rb_is_padding(event))
			return event;
	}
}
EXPORT_SYMBOL(ring_buffer_peek);

struct rb_event *ring_buffer_consume(struct ring_buffer *buffer, int cpu, u64 *ts)
{
	struct rb_cpu_buffer *cb = rb_reader_part(buffer, cpu);
	if (!cb)
		return nullptr;
	for (;;) {
		struct rb_event *event;
		{
			rb_reader_scope scope(cb);
			event = rb_look_next(cb, ts);
			if (event)
				rb_step_reader(cb);
		}
		if (!event || !rb_is_padding(event))
			return event;
	}
}
EXPORT_SYMBOL(ring_buffer_consume);

// Nothing left to read; a head that cannot be found counts as empty.
static bool rb_cpu_buffer_drained(struct rb_cpu_buffer *cb)
{
	struct rb_page_desc *reader = cb->spare_page;
	if (reader->read_index != rb_page_commit(reader))
		return false;
	if (cb->commit_pos_page == reader)
		return true;
	struct rb_page_desc *head = rb_locate_head(cb);
	if (!head)
		return true;
	return cb->commit_pos_page == head && head->read_index == rb_page_commit(head);
}

int ring_buffer_empty_cpu(struct ring_buffer *buffer, int cpu)
{
	struct rb_cpu_buffer *cb = rb_reader_part(buffer, cpu);
	if (!cb)
		return 1;
	rb_reader_scope scope(cb);
	return rb_cpu_buffer_drained(cb);
}
EXPORT_SYMBOL(ring_buffer_empty_cpu);

int ring_buffer_empty(struct ring_buffer *buffer)
{
	for (int cpu = 0; cpu < 32; cpu++)
		if (rb_cpu_ok(buffer, cpu) && !ring_buffer_empty_cpu(buffer, cpu))
			return 0;
	return 1;
}
EXPORT_SYMBOL(ring_buffer_empty);

// ---- iterators ----

static struct rb_page_desc *rb_iter_oldest(struct rb_cpu_buffer *cb)
{
	struct rb_page_desc *head = rb_locate_head(cb);
	return head ? head : cb->oldest_page;
}

static void rb_iter_rewind(struct rb_iter *iter)
{
	struct rb_cpu_buffer *cb = iter->cpu_buffer;
	// A spare page never linked (a fresh or reset part) holds nothing.
	if (list_empty(&cb->spare_page->list))
		iter->page = rb_iter_oldest(cb);
	else
		iter->page = cb->spare_page;
	iter->offset = iter->page->read_index;
	iter->time = iter->offset ? cb->next_read_time : rb_page_stamp(iter->page->data);
}

static void rb_iter_next_page(struct rb_iter *iter)
{
	struct rb_cpu_buffer *cb = iter->cpu_buffer;
	if (iter->page == cb->spare_page)
		iter->page = rb_iter_oldest(cb);
	else
		iter->page = rb_next_page(iter->page);
	iter->offset = 0;
	iter->time = rb_page_stamp(iter->page->data);
}

int ring_buffer_iter_empty(struct rb_iter *iter)
{
	struct rb_cpu_buffer *cb = iter->cpu_buffer;
	return iter->page == cb->commit_pos_page && iter->offset == rb_page_commit(cb->commit_pos_page);
}
EXPORT_SYMBOL(ring_buffer_iter_empty);

static void rb_iter_step(struct rb_iter *iter)
{
	struct rb_cpu_buffer *cb = iter->cpu_buffer;
	for (;;) {
		struct rb_page_desc *page = iter->page;
		u32 commit = rb_page_commit(page);
		if (iter->offset >= commit) {
			if (page != cb->commit_pos_page)
				rb_iter_next_page(iter);
			return;
		}
		struct rb_event *event = rb_event_at(page, iter->offset);
		u32 size = rb_event_total(event);
		if (RB_WARN_ON(cb->buffer, page == cb->commit_pos_page && iter->offset + size > commit))
			return;
		u32 type = rb_type(event);
		if (type == RB_TYPE_TIME_EXTEND)
			iter->time += rb_extend_delta(event);
		else if (type <= RB_TYPE_DATA_MAX)
			iter->time += rb_delta(event);
		iter->offset += size;
		if (iter->offset < commit || page == cb->commit_pos_page)
			return;
	}
}

static struct rb_event *rb_iter_look(struct rb_iter *iter, u64 *ts)
{
	struct rb_cpu_buffer *cb = iter->cpu_buffer;
	if (ring_buffer_iter_empty(iter))
		return nullptr;
	for (int n = 0;; n++) {
		if (RB_WARN_ON(cb->buffer, n > rb_max_extends))
			return nullptr;
		if (rb_cpu_buffer_drained(cb) || ring_buffer_iter_empty(iter))
			return nullptr;
		if (iter->offset >= rb_page_commit(iter->page)) {
			rb_iter_next_page(iter);
			continue;
		}
		struct rb_event *event = rb_event_at(iter->page, iter->offset);
		u32 type = rb_type(event);
		if (rb_is_null_padding(event)) {
			rb_iter_next_page(iter);
			continue;
		}
		if (type == RB_TYPE_PADDING) {
			rb_iter_step(iter);
			return event;
		}
		if (type == RB_TYPE_TIME_EXTEND || type == RB_TYPE_TIME_STAMP) {
			rb_iter_step(iter);
			continue;
		}
		if (ts)
			*ts = iter->time + rb_delta(event);
		return event;
	}
}

struct rb_iter *ring_buffer_read_start(struct ring_buffer *buffer, int cpu)
{
	struct rb_cpu_buffer *cb = rb_reader_part(buffer, cpu);
	if (!cb)
		return nullptr;
	struct rb_iter *iter = (struct rb_iter *)kzalloc(sizeof(*iter), GFP_KERNEL);
	if (!iter)
		return nullptr;
	iter->cpu_buffer = cb;
	atomic_inc(&cb->disable_count);
	synchronize_sched();
	{
		spin_irqsave_guard guard(&cb->reader_lock);
		_raw_spin_lock(&cb->swap_lock);
		rb_iter_rewind(iter);
		_raw_spin_unlock(&cb->swap_lock);
	}
	return iter;
}
EXPORT_SYMBOL(ring_buffer_read_start);

void ring_buffer_read_finish(struct rb_iter *iter)
{
	atomic_dec(&iter->cpu_buffer->disable_count);
	kfree(iter);
}
EXPORT_SYMBOL(ring_buffer_read_finish);

struct rb_event *ring_buffer_read(struct rb_iter *iter, u64 *ts)
{
	spin_irqsave_guard guard(&iter->cpu_buffer->reader_lock);
	struct rb_event *event;
	do
		event = rb_iter_look(iter, ts);
	while (event && rb_is_padding(event));
	if (event)
		rb_iter_step(iter);
	return event;
}
EXPORT_SYMBOL(ring_buffer_read);

struct rb_event *ring_buffer_iter_peek(struct rb_iter *iter, u64 *ts)
{
	for (;;) {
		struct rb_event *event;
		{
			spin_irqsave_guard guard(&iter->cpu_buffer->reader_lock);
			event = rb_iter_look(iter, ts);
		}
		if (!event || !rb_is_padding(event))
			return event;
	}
}
EXPORT_SYMBOL(ring_buffer_iter_peek);

void ring_buffer_iter_reset(struct rb_iter *iter)
{
	if (!iter)
		return;
	spin_irqsave_guard guard(&iter->cpu_buffer->reader_lock);
	rb_iter_rewind(iter);
}
EXPORT_SYMBOL(ring_buffer_iter_reset);

// ---- whole pages ----

void *ring_buffer_alloc_read_page(struct ring_buffer *)
{
	unsigned long addr = __get_free_page(GFP_KERNEL);
	if (!addr)
		return nullptr;
	struct rb_data_page *page = (struct rb_data_page *)addr;
	page->time_stamp = 0;
	page->commit = 0;
	return page;
}
EXPORT_SYMBOL(ring_buffer_alloc_read_page);

void ring_buffer_free_read_page(struct ring_buffer *, void *data) { free_page((unsigned long)data); }
EXPORT_SYMBOL(ring_buffer_free_read_page);

int ring_buffer_read_page(struct ring_buffer *buffer, void **data_page, size_t len, int cpu, int full)
{
	struct rb_cpu_buffer *cb = rb_reader_part(buffer, cpu);
	if (!cb || len <= RB_PAGE_HEADER || !data_page || !*data_page)
		return -1;
	len -= RB_PAGE_HEADER;
	struct rb_data_page *bpage = (struct rb_data_page *)*data_page;

	spin_irqsave_guard guard(&cb->reader_lock);
	struct rb_page_desc *reader = rb_fetch_reader_page(cb);
	if (!reader)
		return -1;
	u32 read = reader->read_index;
	u32 commit = rb_page_commit(reader);

	if (read || len < commit - read || reader == cb->commit_pos_page) {
		if (full)
			return -1;
		if (len > commit - read)
			len = commit - read;
		struct rb_event *event = rb_event_at(reader, read);
		u32 size = rb_event_total(event);
		if (len < size)
			return -1;
		u64 save_ts = cb->next_read_time;
		u32 pos = 0;
		do {
			memcpy(bpage->data + pos, event, size);
			len -= size;
			rb_step_reader(cb);
			pos += size;
			// Past the commit lies nothing to copy, and at the end of
			// the page not even a header to look at.
			if (reader->read_index >= commit)
				break;
			event = rb_event_at(reader, reader->read_index);
			size = rb_event_total(event);
		} while (len > size);
		bpage->commit = cpu_to_be32(pos);
		bpage->time_stamp = cpu_to_be64(save_ts);
	} else {
		// An untouched, fully committed page: hand it over whole.
		cb->consumed += rb_page_entries(reader);
		struct rb_data_page *kpage = reader->data;
		bpage->commit = 0;
		reader->data = bpage;
		atomic_set(&reader->fill, 0);
		atomic_set(&reader->event_count, 0);
		reader->read_index = 0;
		*data_page = kpage;
	}
	return 0;
}
EXPORT_SYMBOL(ring_buffer_read_page);

// ---- counters and resets ----

unsigned long ring_buffer_entries_cpu(struct ring_buffer *buffer, int cpu)
{
	struct rb_cpu_buffer *cb = rb_reader_part(buffer, cpu);
	if (!cb)
		return 0;
	return (unsigned long)(u32)atomic_read(&cb->committed_events) - (u32)atomic_read(&cb->overwritten) -
	       cb->consumed;
}
EXPORT_SYMBOL(ring_buffer_entries_cpu);

unsigned long ring_buffer_entries(struct ring_buffer *buffer)
{
	unsigned long n = 0;
	for (int cpu = 0; cpu < 32; cpu++)
		n += ring_buffer_entries_cpu(buffer, cpu);
	return n;
}
EXPORT_SYMBOL(ring_buffer_entries);

unsigned long ring_buffer_overrun_cpu(struct ring_buffer *buffer, int cpu)
{
	struct rb_cpu_buffer *cb = rb_reader_part(buffer, cpu);
	return cb ? (u32)atomic_read(&cb->overwritten) : 0;
}
EXPORT_SYMBOL(ring_buffer_overrun_cpu);

unsigned long ring_buffer_overruns(struct ring_buffer *buffer)
{
	unsigned long n = 0;
	for (int cpu = 0; cpu < 32; cpu++)
		n += ring_buffer_overrun_cpu(buffer, cpu);
	return n;
}
EXPORT_SYMBOL(ring_buffer_overruns);

unsigned long ring_buffer_commit_overrun_cpu(struct ring_buffer *buffer, int cpu)
{
	struct rb_cpu_buffer *cb = rb_reader_part(buffer, cpu);
	return cb ? (u32)atomic_read(&cb->wrap_drops) : 0;
}
EXPORT_SYMBOL(ring_buffer_commit_overrun_cpu);

void ring_buffer_reset_cpu(struct ring_buffer *buffer, int cpu)
{
	struct rb_cpu_buffer *cb = rb_reader_part(buffer, cpu);
	if (!cb)
		return;
	atomic_inc(&cb->disable_count);
	{
		spin_irqsave_guard guard(&cb->reader_lock);
		if (!RB_WARN_ON(cb->buffer, atomic_read(&cb->nest_depth) != 0)) {
			_raw_spin_lock(&cb->swap_lock);
			rb_reset_cpu_part(cb);
			_raw_spin_unlock(&cb->swap_lock);
		}
	}
	atomic_dec(&cb->disable_count);
}
EXPORT_SYMBOL(ring_buffer_reset_cpu);

void ring_buffer_reset(struct ring_buffer *buffer) { ring_buffer_reset_cpu(buffer, 0); }
EXPORT_SYMBOL(ring_buffer_reset);

}
