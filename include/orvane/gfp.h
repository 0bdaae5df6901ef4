// include/orvane/gfp.h: allocation flags.
#pragma once
#include <orvane/types.h>

#define __GFP_DMA 0x01u
#define __GFP_HIGHMEM 0x02u
#define __GFP_MOVABLE 0x08u
#define __GFP_WAIT 0x10u
#define __GFP_HIGH 0x20u
#define __GFP_IO 0x40u
#define __GFP_FS 0x80u
#define __GFP_COLD 0x100u
#define __GFP_NOWARN 0x200u
#define __GFP_REPEAT 0x400u
#define __GFP_NOFAIL 0x800u
#define __GFP_NORETRY 0x1000u
#define __GFP_COMP 0x4000u
#define __GFP_ZERO 0x8000u
#define __GFP_NOMEMALLOC 0x10000u
#define __GFP_HARDWALL 0x20000u

#define GFP_ATOMIC (__GFP_HIGH)
#define GFP_NOIO (__GFP_WAIT)
#define GFP_NOFS (__GFP_WAIT | __GFP_IO)
#define GFP_KERNEL (__GFP_WAIT | __GFP_IO | __GFP_FS)
#define GFP_USER (__GFP_WAIT | __GFP_IO | __GFP_FS | __GFP_HARDWALL)
#define GFP_HIGHUSER (GFP_USER | __GFP_HIGHMEM)
#define GFP_DMA __GFP_DMA

// The same bits under the page allocator's own names.
#define GFP_ZONE_DMA 0x01u
#define GFP_ZONE_HIGHMEM 0x02u
#define GFP_ZONE_DMA32 0x04u
#define GFP_MOVABLE 0x08u
#define GFP_MAY_SLEEP 0x10u
#define GFP_HIGH_PRIORITY 0x20u
#define GFP_MAY_IO 0x40u
#define GFP_MAY_FS 0x80u
#define GFP_COLD 0x100u
#define GFP_NO_WARN 0x200u
#define GFP_REPEAT 0x400u
#define GFP_NO_FAIL 0x800u
#define GFP_NO_RETRY 0x1000u
#define GFP_COMPOUND 0x4000u
#define GFP_ZERO 0x8000u
#define GFP_NO_EMERGENCY 0x10000u
#define GFP_HARDWALL 0x20000u
#define GFP_THIS_NODE 0x40000u
#define GFP_RECLAIMABLE 0x80000u
#define __GFP_DMA32 GFP_ZONE_DMA32
#define __GFP_THISNODE GFP_THIS_NODE
#define __GFP_RECLAIMABLE GFP_RECLAIMABLE
#define GFP_ZONEMASK 0x0fu
#define GFP_HIGHUSER_MOVABLE (GFP_HIGHUSER | __GFP_MOVABLE)

// The allocation flags every request is masked with: no sleeping, I/O or
// filesystem calls until interrupts are on at boot.
#define GFP_BOOT_MASK 0x3fff2fu
#define GFP_ALL_MASK 0x3fffffu

extern "C" {
struct page;
struct zone;
struct zonelist;

extern gfp_t gfp_allowed;

// Internal allocation modes of the fast path.
enum {
	ALLOCF_WMARK_MIN = 0,
	ALLOCF_WMARK_LOW = 1,
	ALLOCF_WMARK_HIGH = 2,
	ALLOCF_WMARK_MASK = 3,
	ALLOCF_NO_WATERMARKS = 0x4,
	ALLOCF_HARDER = 0x10,
	ALLOCF_HIGH = 0x20,
	ALLOCF_CPUSET = 0x40,
};

// The zone class (highest usable zone index) and migrate type of a request.
unsigned gfp_zone(gfp_t flags);
int allocflags_to_migratetype(gfp_t flags);

[[nodiscard]] struct page *__alloc_pages_nodemask(gfp_t gfp_mask, unsigned int order, struct zonelist *zonelist,
						  void *nodemask);
[[nodiscard]] struct page *alloc_pages(gfp_t gfp_mask, unsigned int order);
// alloc_pages(GFP_HIGHUSER_MOVABLE, 0): a user page, with the request's
// decoding done at build time.
[[nodiscard]] struct page *alloc_page_user_movable(void);
[[nodiscard]] unsigned long __get_free_pages(gfp_t gfp_mask, unsigned int order);
[[nodiscard]] unsigned long get_zeroed_page(gfp_t gfp_mask);
[[nodiscard]] void *alloc_pages_exact(size_t size, gfp_t gfp_mask);
void free_pages_exact(void *virt, size_t size);
void page_split_block(struct page *page, unsigned int order);

void __free_pages(struct page *page, unsigned int order);
void free_pages(unsigned long addr, unsigned int order);
void free_page_hot(struct page *page);
void free_page_cold(struct page *page);
void free_page_to_pcp(struct page *page, int cold);
void free_pages_order(struct page *page, unsigned int order);
// A block of reserved boot memory becomes free: each page loses its
// reservation and reference and is checked as any freed page is.
void free_boot_block(struct page *page, unsigned int order);
void compound_page_free(struct page *page);

void pcp_lists_drain(void);
void pcp_lists_drain_local(void *unused);
void pcp_lists_drain_all(void);
}

[[nodiscard]] static inline struct page *alloc_page(gfp_t gfp_mask) { return alloc_pages(gfp_mask, 0); }
#define __free_page(page) __free_pages((page), 0)
