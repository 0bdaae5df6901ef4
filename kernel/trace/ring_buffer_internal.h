// kernel/trace/ring_buffer_internal.h: what the write and read sides of the
// ring buffer share: event decoding, page words, the flagged next pointers.
#pragma once
#include <orvane/ring_buffer.h>
#include <orvane/byteorder.h>
#include <orvane/bug.h>
#include <orvane/hardirq.h>

// The list is the descriptor's first member, so a next pointer with its
// flags stripped is the descriptor itself.
static_assert(__builtin_offsetof(struct rb_page_desc, list) == 0);

// An internal inconsistency stops the buffer's writers for good.
#define RB_WARN_ON(b, cond)                                  \
	({                                                   \
		bool __rb_bad = WARN_ON(cond);               \
		if (__rb_bad)                                \
			atomic_inc(&(b)->disable_count);     \
		__rb_bad;                                    \
	})

// The one processor: writers and readers alike run on processor 0.
static inline int rb_this_cpu(void) { return 0; }

static inline bool rb_cpu_ok(const struct ring_buffer *buffer, int cpu)
{
	return cpu >= 0 && cpumask_test_cpu((unsigned)cpu, &buffer->cpu_mask);
}

// Non-maskable-interrupt context: this bit of the preemption count.
constexpr u32 rb_nmi_bit = 0x04000000;
static inline bool rb_in_nmi(void) { return preempt_count() & rb_nmi_bit; }

// Flagged next pointers.
static inline struct rb_page_desc *rb_desc(struct list_head *l)
{
	return (struct rb_page_desc *)((unsigned long)l & ~RB_PAGE_FLAG_MASK);
}
static inline struct list_head *rb_flagged(struct rb_page_desc *p, unsigned long flag)
{
	return (struct list_head *)((unsigned long)&p->list | flag);
}
static inline struct list_head *rb_load_next(struct rb_page_desc *p)
{
	return __atomic_load_n(&p->list.next, __ATOMIC_RELAXED);
}
static inline unsigned long rb_flag_of(struct list_head *l) { return (unsigned long)l & RB_PAGE_FLAG_MASK; }
static inline struct rb_page_desc *rb_next_page(struct rb_page_desc *p) { return rb_desc(rb_load_next(p)); }
// Replaces p's next pointer when it holds expected; returns what it held.
static inline struct list_head *rb_cmpxchg_next(struct rb_page_desc *p, struct list_head *expected,
						struct list_head *n)
{
	__atomic_compare_exchange_n(&p->list.next, &expected, n, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
	return expected;
}

// Page words.
static inline u32 rb_write_index(struct rb_page_desc *p) { return (u32)atomic_read(&p->fill) & RB_INDEX_MASK; }
static inline u32 rb_page_entries(struct rb_page_desc *p)
{
	return (u32)atomic_read(&p->event_count) & RB_INDEX_MASK;
}
static inline u32 rb_page_commit(const struct rb_page_desc *p)
{
	return be32_to_cpu(__atomic_load_n(&p->data->commit, __ATOMIC_RELAXED));
}
static inline void rb_set_page_commit(struct rb_page_desc *p, u32 v)
{
	__atomic_store_n(&p->data->commit, cpu_to_be32(v), __ATOMIC_RELEASE);
}
static inline u64 rb_page_stamp(const struct rb_data_page *d) { return be64_to_cpu(d->time_stamp); }
static inline struct rb_event *rb_event_at(struct rb_page_desc *p, u32 offset)
{
	return (struct rb_event *)(p->data->data + offset);
}

// Events.
static inline u32 rb_header(const struct rb_event *e) { return be32_to_cpu(e->header); }
static inline u32 rb_type(const struct rb_event *e) { return rb_header(e) >> RB_DELTA_BITS; }
static inline u32 rb_delta(const struct rb_event *e) { return rb_header(e) & RB_DELTA_MASK; }
static inline u32 rb_word1(const struct rb_event *e) { return be32_to_cpu(e->array[0]); }
static inline void rb_set_header(struct rb_event *e, u32 type, u32 delta)
{
	e->header = cpu_to_be32(type << RB_DELTA_BITS | (delta & RB_DELTA_MASK));
}
static inline bool rb_is_data(const struct rb_event *e) { return rb_type(e) <= RB_TYPE_DATA_MAX; }
static inline bool rb_is_padding(const struct rb_event *e) { return rb_type(e) == RB_TYPE_PADDING; }
static inline bool rb_is_null_padding(const struct rb_event *e) { return rb_header(e) == RB_NULL_PADDING; }
// Bytes the event takes, header included.
static inline u32 rb_event_total(const struct rb_event *e)
{
	u32 type = rb_type(e);
	if (type == 0)
		return 4 + rb_word1(e);
	if (type <= RB_TYPE_DATA_MAX)
		return 4 + type * 4;
	if (type == RB_TYPE_PADDING)
		return rb_delta(e) ? 4 + rb_word1(e) : 4;
	if (type == RB_TYPE_TIME_EXTEND)
		return 8;
	return 16;
}
// The full delta a time extend carries.
static inline u64 rb_extend_delta(const struct rb_event *e) { return ((u64)rb_word1(e) << RB_DELTA_BITS) + rb_delta(e); }

// Shared between the two sides (kernel/trace/ring_buffer.cpp).
void rb_reset_cpu_part(struct rb_cpu_buffer *cb);
