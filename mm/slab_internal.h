// mm/slab_internal.h: what the cache code and the size classes share, and
// the few page-allocator services they use.
#pragma once
#include <orvane/slab.h>
#include <orvane/mm.h>

extern "C" {
struct mutex;
extern struct mutex cache_list_sem;

// Opens a cache in a record the caller owns; 1 on success.
int cache_setup(struct kmem_cache *s, gfp_t gfpflags, const char *name, size_t size, size_t align,
		unsigned long flags, void (*ctor)(void *));
// The smallest page order whose block holds size bytes.
int slab_get_order(unsigned long size);
}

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
