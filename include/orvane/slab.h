// include/orvane/slab.h: object caches and allocation by size.
#pragma once
#include <orvane/types.h>
#include <orvane/gfp.h>
#include <orvane/list.h>
#include <orvane/spinlock.h>
#include <orvane/atomic.h>
#include <orvane/kobject.h>
// Whether constant sizes go to their class directly.
#include <asm/kmalloc.h>

// Cache flags (the public ones are passed to kmem_cache_create).
#define SLAB_DEBUG_FREE 0x00000100UL     // sanity_checks
#define SLAB_RED_ZONE 0x00000400UL       // red_zone
#define SLAB_POISON 0x00000800UL         // poison
#define SLAB_HWCACHE_ALIGN 0x00002000UL  // hwcache_align
#define SLAB_CACHE_DMA 0x00004000UL      // cache_dma
#define SLAB_STORE_USER 0x00010000UL     // store_user
#define SLAB_RECLAIM_ACCOUNT 0x00020000UL
#define SLAB_PANIC 0x00040000UL
#define SLAB_DESTROY_BY_RCU 0x00080000UL
#define SLAB_MEM_SPREAD 0x00100000UL
#define SLAB_TRACE 0x00200000UL
#define SLAB_NOLEAKTRACE 0x00800000UL
#define SLAB_SYSFS_DEFERRED 0x40000000UL // internal
#define SLAB_OBJECT_POISON 0x80000000UL  // object_poison (internal, set by the sizing)

// A request of 0 bytes gets this address; kfree ignores 0 to 16.
#define ZERO_SIZE_PTR ((void *)16)
#define ZERO_OR_NULL_PTR(p) ((unsigned long)(p) <= (unsigned long)ZERO_SIZE_PTR)

// Size classes: 14 entries, 0 unused, 1 and 2 the 96 and 192-byte ones.
#define KMALLOC_CLASSES 14
#define KMALLOC_MAX_CLASS_SIZE 8192

extern "C" {
struct page;

struct kmem_cache_lists {
	spinlock_t list_lock;
	u32 partial_count GUARDED_BY(list_lock);
	struct list_head partial GUARDED_BY(list_lock);
	atomic_t slab_count;
	atomic_t total_objects;
	struct list_head full GUARDED_BY(list_lock);
};

struct kmem_cache_percpu {
	void *freelist;
	struct page *page;
	s32 node_id; // -1 while the CPU slab is a debug slab
	u32 free_ptr_offset; // the free pointer's place in an object, in bytes
	u32 object_size;
	u32 clear_lines; // whole lines a zeroing clears; 0: memset of object_size
	u32 page_span;   // bytes of page records the CPU slab's pages take; 0 without one
};

struct kmem_cache {
	u32 flags;
	s32 size;
	s32 object_size;
	s32 free_offset;
	u32 shape; // order << 16 | objects per slab
	struct kmem_cache_lists lists;
	u32 max_shape;
	u32 min_shape;
	gfp_t page_alloc_flags;
	s32 users;
	void (*ctor)(void *);
	s32 used_bytes;
	s32 align;
	u32 min_partial;
	const char *name;
	struct list_head cache_link;
	struct kobject dir_kobject;
	struct kmem_cache_percpu percpu;
};

extern struct list_head cache_list;
// The allocator's start-up: down, partial while the size classes are
// made, up once they exist, sysfs once caches are shown there.
enum class slab_boot_phase : int { down = 0, partial = 1, up = 2, sysfs = 3 };
extern enum slab_boot_phase slab_boot_state;
extern int slub_min_order;
extern int slub_max_order;
extern int slub_min_objects;
extern int slub_nomerge;
extern u32 slub_debug;
extern const char *slub_debug_prefix;
extern int slub_debug_no_raise;
extern struct kmem_cache kmalloc_caches[KMALLOC_CLASSES];

// The sequence of /proc/slabinfo: its header, then one line per cache.
struct seq_iter_ops;
extern const struct seq_iter_ops slabinfo_seq_ops;

void *__kmalloc(size_t size, gfp_t flags);
[[nodiscard]] void *kmalloc_caller_tracked(size_t size, gfp_t flags, void *caller);
[[nodiscard]] void *kmalloc_node_caller_tracked(size_t size, gfp_t flags, int node, void *caller);
[[nodiscard]] void *kmalloc(size_t size, gfp_t flags);
[[nodiscard]] void *kzalloc(size_t size, gfp_t flags);
[[nodiscard]] void *kcalloc(size_t n, size_t size, gfp_t flags);
[[nodiscard]] void *krealloc(const void *p, size_t size, gfp_t flags);
// p when it already holds size bytes, else a new copy (p left alone); null
// on failure; the zero-size marker for size 0.
[[nodiscard]] void *__krealloc(const void *p, size_t size, gfp_t flags);
// Clears the whole buffer before freeing it.
void kzfree(const void *p);
void kfree(const void *p);
size_t ksize(const void *p);

[[nodiscard]] struct kmem_cache *kmem_cache_create(const char *name, size_t size, size_t align, unsigned long flags,
						   void (*ctor)(void *));
void kmem_cache_destroy(struct kmem_cache *c);
[[nodiscard]] void *kmem_cache_alloc(struct kmem_cache *c, gfp_t flags);
[[nodiscard]] void *kmem_cache_zalloc(struct kmem_cache *c, gfp_t flags);
void kmem_cache_free(struct kmem_cache *c, void *p);
int kmem_cache_shrink(struct kmem_cache *c);
unsigned int kmem_cache_size(struct kmem_cache *c);
const char *kmem_cache_name(struct kmem_cache *c);
int kmem_ptr_validate(struct kmem_cache *c, const void *p);
// Set once the slab allocator serves allocations.
int slab_ready(void);

void *cache_alloc_core(struct kmem_cache *c, gfp_t flags, void *caller);
void cache_free_core(struct kmem_cache *c, struct page *page, void *p, void *caller);

// Start-up: the size classes, then the banner.
void slub_boot_init(void);
void slab_late_init_stub(void);

// Boot options; each gets the rest of its word after the option name.
int slub_min_order_setup(const char *s);
int slub_max_order_setup(const char *s);
int slub_min_objects_setup(const char *s);
int slub_nomerge_setup(const char *s);
int slub_debug_setup(const char *s);
// Runs the handlers of the slab options in a command line.
void slab_boot_options(const char *cmdline);
}

// The size class of a size from 1 to KMALLOC_MAX_CLASS_SIZE: 8 to 64 and
// then powers of two, with 96 and 192 (classes 1 and 2) in between.
constexpr int kmalloc_index(size_t size)
{
	if (size <= 64)
		return size <= 8 ? 3 : size <= 16 ? 4 : size <= 32 ? 5 : 6;
	if (size <= 192)
		return size <= 96 ? 1 : size <= 128 ? 7 : 2;
	return 32 - __builtin_clz((unsigned)(size - 1));
}

// The object size of a class: what kmalloc_index's class holds at most.
constexpr size_t kmalloc_class_size(int index) { return index == 1 ? 96 : index == 2 ? 192 : (size_t)1 << index; }

#if ARCH_KMALLOC_CONSTANT_CLASS
// A constant size finds its class at compile time, and the call goes to
// that cache directly: the same object, zeroing and caller as kmalloc's
// own path. Other sizes, the DMA classes and size 0 take the functions.
static __always_inline bool kmalloc_class_known(size_t size, gfp_t flags)
{
	return __builtin_constant_p(size) && __builtin_constant_p(flags) && size - 1 < KMALLOC_MAX_CLASS_SIZE &&
	       !(flags & __GFP_DMA);
}
static __always_inline void *kmalloc_sized(size_t size, gfp_t flags)
{
	if (kmalloc_class_known(size, flags))
		return kmem_cache_alloc(&kmalloc_caches[kmalloc_index(size)], flags);
	return (kmalloc)(size, flags);
}
static __always_inline void *kzalloc_sized(size_t size, gfp_t flags)
{
	if (kmalloc_class_known(size, flags))
		return kmem_cache_zalloc(&kmalloc_caches[kmalloc_index(size)], flags);
	return (kzalloc)(size, flags);
}
#define kmalloc(size, flags) kmalloc_sized(size, flags)
#define kzalloc(size, flags) kzalloc_sized(size, flags)
#endif

static inline unsigned slab_shape_order(u32 shape) { return shape >> 16; }
static inline unsigned slab_shape_objects(u32 shape) { return shape & 0xffff; }
