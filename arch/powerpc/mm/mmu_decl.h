// arch/powerpc/mm/mmu_decl.h: what the e500 memory code uses of its
// neighbours, declared here until their own headers are on main, plus the
// few helpers shared between the files of this directory.
#pragma once
#include <orvane/types.h>

// Neighbours not on main yet are weak references in the board build, so
// the image links before they land (a call to a missing one never returns:
// it branches to itself). Drop a name from this list when its owner lands.
#ifdef ORVANE_TARGET
#define __neighbour __attribute__((weak))
#else
#define __neighbour
#endif

// Declared weak before any header uses them.
extern "C" {
void mmu_set_pid(unsigned long pid) __neighbour;
struct cpu_spec;
extern struct cpu_spec *cur_cpu_spec __neighbour;
int printk(const char *fmt, ...) __neighbour;
}

#include <asm/pgtable.h>
#include <asm/mmu_context.h>

extern "C" {
// Memory-block map (mm/memblock.cpp).
struct memblock_region {
	u64 base;
	u64 size;
};
struct memblock_type {
	u32 cnt;
	u32 max;
	struct memblock_region *regions;
};
struct memblock {
	u64 current_limit;
	u64 memory_size;
	struct memblock_type memory;
	struct memblock_type reserved;
};
extern struct memblock memblock __neighbour;
int memblock_remove_memory(u64 base, u64 size) __neighbour;
void memblock_set_alloc_limit(u64 limit) __neighbour;
u64 memblock_alloc_below(u64 size, u64 align, u64 limit) __neighbour;
u64 memblock_alloc_or_panic(u64 size, u64 align) __neighbour;
u64 memblock_alloc_below_or_panic(u64 size, u64 align, u64 limit) __neighbour;
int memblock_mark_reserved(u64 base, u64 size) __neighbour;
bool memblock_addr_reserved(u64 addr) __neighbour;
bool memblock_range_overlaps_reserved(u64 base, u64 size) __neighbour;
u64 memblock_memory_top(void) __neighbour;
u64 memblock_total_memory(void) __neighbour;

void pagefault_disable(void) __neighbour;
void pagefault_enable(void) __neighbour;
}

// Page records, the page allocator and the zone set-up.
#include <orvane/mm.h>
#include <orvane/gfp.h>
#include <orvane/bootmem.h>

// Boundary of the early/late split, defined by init.cpp on the board and by
// the unit tests on the host.
extern "C" {
// A page for a page table before the page allocator exists (kernel-virtual, not cleared).
void *early_page_get(void);
// vmalloc space for an I/O mapping after memory initialisation: the area's
// start or 0; put gives it back.
unsigned long ioremap_area_get(unsigned long size, phys_addr_t phys, void *caller);
void ioremap_area_put(unsigned long addr);
// ioremap may map RAM that the memory-block map reserves (board setting).
extern int ioremap_allow_reserved;
extern phys_addr_t isa_mem_base;
}

// Clears boot-time tables without the library's memset: it may not be
// linked yet when this runs. p is at least word aligned.
static inline void mmu_zero(void *p, size_t n)
{
	volatile u32 *w = (volatile u32 *)p;
	for (; n >= 4; n -= 4)
		*w++ = 0;
	for (volatile u8 *b = (volatile u8 *)w; n; n--)
		*b++ = 0;
}
