// include/orvane/mm_types.h: the page-frame record, one per 4 KB frame.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/list.h>

extern "C" {

struct address_space;
struct kmem_cache;

struct page {
	u32 flags;         // flag bits 0-22; zone index in bits 30-31
	atomic_t _count;   // references; 0 while free
	union {
		atomic_t _mapcount; // page-table mappings - 1; -1 when unmapped
		struct {            // first page of a slab
			u16 inuse;
			u16 objects;
		};
	};
	union {
		unsigned long private_; // order of a free block, migrate type on a per-CPU list
		struct kmem_cache *slab;
		struct page *first_page; // tail pages of a compound page
	};
	struct address_space *mapping;
	union {
		u32 index;
		void *freelist; // first free object of a slab
	};
	struct list_head lru;
};

#if __SIZEOF_POINTER__ == 4
static_assert(sizeof(struct page) == 32);
static_assert(__builtin_offsetof(struct page, mapping) == 16);
static_assert(__builtin_offsetof(struct page, lru) == 24);
#endif

}
