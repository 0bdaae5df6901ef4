// mm/slab_internal.h: what the cache code and the size classes share, and
// the few page-allocator services they use.
#pragma once
#include <orvane/slab.h>
#include <orvane/mm.h>
#include <orvane/bug.h>
#include <orvane/compiler.h>
#include <orvane/mm_types.h>
#include <orvane/page-flags.h>
#include <orvane/irqflags.h>
#include <asm/string.h>

extern "C" {
struct mutex;
extern struct mutex cache_list_sem;

// Opens a cache in a record the caller owns; 1 on success.
int cache_setup(struct kmem_cache *s, gfp_t gfpflags, const char *name, size_t size, size_t align,
		unsigned long flags, void (*ctor)(void *));
// The smallest page order whose block holds size bytes.
int slab_get_order(unsigned long size);

// The checks of debug slabs (mm/slab_debug.cpp), with the slab lock held
// and interrupts off: set-up of a new slot; allocation and free checks (1:
// go ahead, 0: refuse); the trace line; the check of a slab given back; the report of a failed slab
// allocation; the objects left at destruction; a whole-cache check (the
// slabs checked, or -ENOMEM).
void slot_debug_setup(struct kmem_cache *s, struct page *page, void *obj);
int debug_check_alloc(struct kmem_cache *s, struct page *page, void *obj, void *caller);
int debug_check_free(struct kmem_cache *s, struct page *page, void *obj, void *caller);
void report_trace(struct kmem_cache *s, struct page *page, void *obj, int alloc);
// Before a debug slab's pages go back: its padding and every (free) slot.
void slab_release_check(struct kmem_cache *s, struct page *page);
void report_out_of_memory(struct kmem_cache *s, gfp_t flags, int node);
void report_leaked_objects(struct kmem_cache *s, struct page *page, const char *text);
long cache_validate(struct kmem_cache *s);
}

// Gives the CPU slab back to the lists.
void slab_cpu_flush(struct kmem_cache *s);
// Runs the sizing again (an order, or -1 for the automatic one) after a
// flag or order change; 1 when a slab holds at least one object.
int slab_resize(struct kmem_cache *s, int forced_order);
// The free objects of the slabs on the partial list, under the list lock.
unsigned long slab_partial_free(struct kmem_cache *s);

// The directories of /sys/kernel/slab (mm/slab_sysfs.cpp).
extern "C" {
int cache_dir_add(struct kmem_cache *s);
int cache_dir_alias(struct kmem_cache *s, const char *name);
void cache_dir_remove(struct kmem_cache *s);
struct work;
void cache_dir_deferred_work(struct work *work);
int slab_sysfs_register(void);
}
// Queues the deferred adds (of DMA classes made after the registration)
// on the shared work queue.
void cache_dir_defer(void);
// Whether a cache may be merged with others, and so gets a generated
// directory name.
bool slab_cache_mergeable(const struct kmem_cache *s);
// The generated directory name, ":" flags "t-" and the slot size, in a
// buffer of SLAB_DIR_NAME_LEN bytes.
constexpr int SLAB_DIR_NAME_LEN = 64;
void slab_dir_name(const struct kmem_cache *s, char *buf);
// The attribute files of a cache directory and their dispatch.
extern const struct attribute_group slab_attr_group;
extern struct attribute *slab_attrs[];
extern const struct sysfs_attr_ops slab_sysfs_ops;


// The partial count without the list lock, for the quick tests that may go
// by a count a step behind; whatever acts on the list takes the lock.
static inline u32 partial_count_unlocked(const struct kmem_cache_lists *n) NO_THREAD_SAFETY_ANALYSIS
{
	return n->partial_count;
}

// Cache-flag groups.
constexpr u32 SLAB_DEBUG_DEFAULT = 0x10d00;
constexpr u32 SLAB_DEBUG_SLAB_FLAGS = 0x210d00;
constexpr u32 SLAB_METADATA_FLAGS = 0x10c00;
constexpr u32 SLAB_NEVER_MERGE = 0xa90c00;
constexpr u32 SLAB_MERGE_SAME = 0x24100;

constexpr int SLAB_CACHE_LINE = 32;

// Slot and slab helpers of the cache code and its debugging checks.
// The free pointer is a whole pointer; on the board that is the 4-byte
// word of the layout, on a 64-bit host it takes 8.
constexpr int FP_SIZE = sizeof(void *);
constexpr int TRACK_SIZE = 32; // two records of four 32-bit words
constexpr int MAX_OBJECTS = 65535;
constexpr gfp_t SLAB_BAD_GFP = 0xffc00006u;
constexpr gfp_t SLAB_KEEP_GFP = 0x71ef0u;
constexpr u8 POISON_SLAB = 0x5a;

inline u32 make_shape(unsigned order, unsigned objects) { return order << 16 | objects; }

// The free pointer may sit at any 4-byte offset (given in bytes, so that
// no shift forms the address), so it is copied, not loaded through a
// pointer of its own type.
inline void *get_fp(const void *obj, u32 offset)
{
	void *p;
	__builtin_memcpy(&p, (const char *)obj + offset, sizeof(p));
	return p;
}
inline void set_fp(void *obj, u32 offset, void *next) { __builtin_memcpy((char *)obj + offset, &next, sizeof(next)); }

// The zeroing of an object. A slot of whole lines, line-aligned, with no
// metadata after the object (the free pointer at its start) is cleared a
// line at a time: the bytes past the object up to the line's end are
// padding that nothing reads. The count is fixed when the layout is.
inline u32 slab_clear_lines_for(const struct kmem_cache *s)
{
	u32 lines = ((u32)s->object_size + SLAB_CACHE_LINE - 1) / SLAB_CACHE_LINE;
	bool plain = !(s->flags & SLAB_METADATA_FLAGS) && !s->free_offset;
	bool whole = s->size % SLAB_CACHE_LINE == 0 && lines * SLAB_CACHE_LINE <= (u32)s->size;
	return plain && whole && s->object_size > 0 ? lines : 0;
}

static __always_inline void *slab_object_clear(const struct kmem_cache *s, void *obj)
{
	u32 lines = s->percpu.clear_lines;
	return lines ? clear_lines(obj, lines) : __builtin_memset(obj, 0, s->percpu.object_size);
}

// The page record an object of a directly mapped slab lies in (a tail
// page of a compound slab, or the head).
static __always_inline struct page *slab_object_page(const void *obj)
{
	return pfn_to_page((unsigned long)(lowmem_phys(obj) >> PAGE_SHIFT));
}

// The per-processor fast paths of cache_alloc_core and cache_free_core,
// inline in kmalloc, kfree and the cache entry points: an object off or
// onto the processor's free list with interrupts off. Anything else (an
// empty list, another slab) takes the full call, which leaves nothing live
// in the caller after it.
static __always_inline void *cache_pop(struct kmem_cache *s)
{
	unsigned long flags;
	local_irq_save(flags);
	kmem_cache_percpu *c = &s->percpu;
	void *obj = c->freelist;
	if (likely(obj))
		c->freelist = get_fp(obj, c->free_ptr_offset);
	local_irq_restore(flags);
	return obj;
}

// The fast path's object, or null when the full call has to run; a clear
// is left to the full call (the zeroing entry points pop and clear
// themselves).
static __always_inline void *cache_alloc_fast(struct kmem_cache *s, gfp_t gfpflags)
{
	return gfpflags & __GFP_ZERO ? nullptr : cache_pop(s);
}

// True when the object went onto the processor's list; otherwise the full
// call has to run.
static __always_inline bool cache_push(struct kmem_cache *s, struct page *page, void *obj)
{
	unsigned long flags;
	local_irq_save(flags);
	kmem_cache_percpu *c = &s->percpu;
	bool ours = likely(page == c->page && c->node_id >= 0);
	if (ours) {
		set_fp(obj, c->free_ptr_offset, c->freelist);
		c->freelist = obj;
	}
	local_irq_restore(flags);
	return ours;
}

// kmem_cache_free's fast path from the page record the object lies in: an
// object of the processor's slab has its record within the slab's span of
// records (one compare, head or tail page alike), so the compound head is
// looked up only for the full call. A debug slab's span is 0, so its
// objects fail the same compare. Null when the object went onto the
// processor's list, otherwise the object's page record.
static __always_inline struct page *cache_push_from_page(struct kmem_cache *s, struct page *page, void *obj)
{
	unsigned long flags;
	local_irq_save(flags);
	kmem_cache_percpu *c = &s->percpu;
	bool ours = likely((unsigned long)((char *)page - (char *)c->page) < c->page_span);
	if (ours) {
		set_fp(obj, c->free_ptr_offset, c->freelist);
		c->freelist = obj;
	}
	local_irq_restore(flags);
	return ours ? nullptr : page;
}


// The slab (head page) of a directly mapped object: virt_to_page's
// arithmetic in line, which the free paths run on every call.
static __always_inline struct page *slab_page_of(const void *obj)
{
	return compound_head(slab_object_page(obj));
}

// A compound block keeps its order in the first tail page.
inline unsigned slab_order_of(struct page *page)
{
	return PageHead(page) ? (unsigned)(unsigned long)page[1].lru.prev : 0;
}

// The processor's slab, and the span of its page records the free's fast
// path tests an object's record against.
inline void cpu_slab_set(kmem_cache_percpu *c, struct page *page)
{
	c->page = page;
	c->page_span = page ? (u32)(sizeof(struct page) << slab_order_of(page)) : 0;
}

// A debug slab as the processor's: its objects go one at a time through
// the full paths and their checks, so the free's span test must fail.
inline void cpu_slab_mark_debug(kmem_cache_percpu *c)
{
	c->node_id = -1;
	c->page_span = 0;
}

// The slab lock is bit 0 of the head page's flags.
inline void slab_lock(struct page *page)
{
	while (TestSetPageLocked(page))
		barrier();
}
inline bool slab_trylock(struct page *page) { return !TestSetPageLocked(page); }
inline void slab_unlock(struct page *page) { BUG_ON(!TestClearPageLocked(page)); }
// Unlocks a slab that stops being the processor's: both bits in one update.
inline void slab_unlock_inactive(struct page *page)
{
	u32 old = __atomic_fetch_and(&page->flags, ~(1u << PG_locked | 1u << PG_active), __ATOMIC_SEQ_CST);
	BUG_ON(!(old & 1u << PG_locked));
}

// A tracking record of who allocated (index 0) or freed (1) an object.
struct slab_track {
	u32 caller, cpu, pid, stamp;
};
inline slab_track *slab_track_of(struct kmem_cache *s, void *obj)
{
	unsigned off = (unsigned)(s->free_offset ? s->free_offset + FP_SIZE : s->used_bytes);
	return (slab_track *)((char *)obj + off);
}
