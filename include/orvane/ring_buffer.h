// include/orvane/ring_buffer.h: the tracing ring buffer. Time-stamped
// variable-length events in a circular list of whole pages per processor;
// writers reserve, fill and commit without a lock from any context (nesting
// included), readers consume, iterate or take whole pages.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/cpumask.h>
#include <orvane/list.h>
#include <orvane/mutex.h>
#include <orvane/spinlock.h>

// A data page: 8-byte time stamp, 4-byte commit, then the events.
#define RB_PAGE_BYTES 4096u
#define RB_PAGE_HEADER 12u
#define RB_PAGE_DATA (RB_PAGE_BYTES - RB_PAGE_HEADER) // 4084
#define RB_MAX_PAYLOAD (RB_PAGE_DATA - 8u)               // 4076

// Event header: type-length code in the top 5 bits, time delta below.
#define RB_DELTA_BITS 27u
#define RB_DELTA_MASK ((1u << RB_DELTA_BITS) - 1)
#define RB_TYPE_DATA_MAX 28u // 1..28 short data, 0 long data
#define RB_TYPE_PADDING 29u
#define RB_TYPE_TIME_EXTEND 30u
#define RB_TYPE_TIME_STAMP 31u
#define RB_SHORT_MAX 112u           // largest short-form payload
#define RB_NULL_PADDING 0xe8000000u // padding, delta 0: the rest of the page

// The 20-bit index and the update count sharing a descriptor word.
#define RB_INDEX_MASK 0xfffffu
#define RB_UPDATE_STEP 0x100000u

// Flags carried in the low two bits of a page's next pointer.
#define RB_PAGE_NORMAL 0ul
#define RB_PAGE_HEAD 1ul
#define RB_PAGE_UPDATE 2ul
#define RB_PAGE_FLAG_MASK 3ul

// ring_buffer.flags
#define RB_FL_OVERWRITE 1u

// rb_global_state bits
#define RB_STATE_ON_BIT 0
#define RB_STATE_OFF_FOR_GOOD_BIT 1

extern "C" {
struct lock_class_key;

// Big-endian on every build, so a page handed to a reader has one layout.
struct rb_data_page {
	be64 time_stamp;
	be32 commit;
	unsigned char data[RB_PAGE_DATA];
};
static_assert(sizeof(struct rb_data_page) == RB_PAGE_BYTES);
static_assert(__builtin_offsetof(struct rb_data_page, commit) == 8);
static_assert(__builtin_offsetof(struct rb_data_page, data) == RB_PAGE_HEADER);

// A header word (big-endian) and the words that follow it.
struct rb_event {
	be32 header;
	be32 array[];
};
static_assert(sizeof(struct rb_event) == 4);

struct rb_page_desc {
	// next carries the RB_PAGE_* flag of the page it points to.
	struct list_head list;
	atomic_t fill;        // write index | update count
	u32 read_index;
	atomic_t event_count; // data events | update count
	struct rb_data_page *data;
};

struct ring_buffer;

struct rb_cpu_buffer {
	s32 cpu;
	struct ring_buffer *buffer;
	spinlock_t reader_lock;
	raw_spinlock_t swap_lock;
	struct list_head *ring_entry;
	struct rb_page_desc *oldest_page;
	struct rb_page_desc *fill_page;
	struct rb_page_desc *commit_pos_page;
	struct rb_page_desc *spare_page;
	atomic_t wrap_drops;
	atomic_t overwritten;
	atomic_t committed_events;
	atomic_t nest_depth;
	atomic_t reserve_count;
	u32 consumed;
	u64 last_write_time;
	u64 next_read_time;
	atomic_t disable_count;
};

struct ring_buffer {
	u32 page_count;
	u32 flags;
	s32 cpu_count;
	atomic_t disable_count;
	struct cpumask cpu_mask;
	struct lock_class_key *reader_lock_class;
	struct mutex mutex;
	struct rb_cpu_buffer **cpu_parts;
	u64 (*clock)(void);
};

struct rb_iter {
	struct rb_cpu_buffer *cpu_buffer;
	u32 offset;
	struct rb_page_desc *page;
	u64 time;
};

// The switch word of all buffers: 1 exactly when recording is allowed.
extern unsigned long rb_global_state;
void tracing_on(void);
void tracing_off(void);
int tracing_is_on(void);
void tracing_off_for_good(void);

// Creation, size and the clock.
struct ring_buffer *__ring_buffer_alloc(unsigned long size, unsigned flags, struct lock_class_key *key);
void ring_buffer_free(struct ring_buffer *buffer);
unsigned long ring_buffer_size(struct ring_buffer *buffer);
// New size in bytes, -1 on an internal inconsistency, or -ENOMEM.
int ring_buffer_resize(struct ring_buffer *buffer, unsigned long size);
u64 ring_buffer_time_stamp(struct ring_buffer *buffer, int cpu);
void ring_buffer_normalize_time_stamp(struct ring_buffer *buffer, int cpu, u64 *ts);
void ring_buffer_use_clock(struct ring_buffer *buffer, u64 (*clock)(void));

// Writing.
struct rb_event *ring_buffer_lock_reserve(struct ring_buffer *buffer, unsigned long length);
void *ring_buffer_event_data(struct rb_event *event);
unsigned ring_buffer_event_length(struct rb_event *event);
int ring_buffer_unlock_commit(struct ring_buffer *buffer, struct rb_event *event);
void ring_buffer_discard_commit(struct ring_buffer *buffer, struct rb_event *event);
// 0 or -EBUSY.
int ring_buffer_write(struct ring_buffer *buffer, unsigned long length, const void *data);
void ring_buffer_record_disable(struct ring_buffer *buffer);
void ring_buffer_record_enable(struct ring_buffer *buffer);
void ring_buffer_record_disable_cpu(struct ring_buffer *buffer, int cpu);
void ring_buffer_record_enable_cpu(struct ring_buffer *buffer, int cpu);
// 0, -EINVAL, -EAGAIN or -EBUSY.
int ring_buffer_swap_cpu(struct ring_buffer *buffer_a, struct ring_buffer *buffer_b, int cpu);
// Bytes used in a data page, its header included.
unsigned long rb_data_page_length(const void *page);

// Reading.
struct rb_event *ring_buffer_consume(struct ring_buffer *buffer, int cpu, u64 *ts);
struct rb_event *ring_buffer_peek(struct ring_buffer *buffer, int cpu, u64 *ts);
struct rb_iter *ring_buffer_read_start(struct ring_buffer *buffer, int cpu);
void ring_buffer_read_finish(struct rb_iter *iter);
struct rb_event *ring_buffer_read(struct rb_iter *iter, u64 *ts);
struct rb_event *ring_buffer_iter_peek(struct rb_iter *iter, u64 *ts);
void ring_buffer_iter_reset(struct rb_iter *iter);
int ring_buffer_iter_empty(struct rb_iter *iter);
// 0, or -1 with nothing read.
int ring_buffer_read_page(struct ring_buffer *buffer, void **data_page, size_t len, int cpu, int full);
void *ring_buffer_alloc_read_page(struct ring_buffer *buffer);
void ring_buffer_free_read_page(struct ring_buffer *buffer, void *data);

// Counters and state.
unsigned long ring_buffer_entries_cpu(struct ring_buffer *buffer, int cpu);
unsigned long ring_buffer_entries(struct ring_buffer *buffer);
unsigned long ring_buffer_overrun_cpu(struct ring_buffer *buffer, int cpu);
unsigned long ring_buffer_overruns(struct ring_buffer *buffer);
unsigned long ring_buffer_commit_overrun_cpu(struct ring_buffer *buffer, int cpu);
int ring_buffer_empty_cpu(struct ring_buffer *buffer, int cpu);
int ring_buffer_empty(struct ring_buffer *buffer);
void ring_buffer_reset_cpu(struct ring_buffer *buffer, int cpu);
void ring_buffer_reset(struct ring_buffer *buffer);
}
