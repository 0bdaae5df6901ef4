// include/orvane/memblock.h: the boot-time map of physical memory and of
// the ranges already taken, with top-down allocation below a limit.
#pragma once
#include <orvane/types.h>

extern "C" {

struct memblock_region {
	u64 base;
	u64 size;
};

struct memblock_type {
	u32 cnt; // never 0: an empty list is one entry of size 0
	u32 max;
	struct memblock_region *regions;
};

struct memblock_rec {
	u64 current_limit; // exclusive top of accessible memory
	u64 memory_size;
	struct memblock_type memory;
	struct memblock_type reserved;
};

extern struct memblock_rec memblock;
extern int memblock_debug;
extern int memblock_can_resize;
// Where the map writes a grown array given its physical address; set by
// the architecture once the memory it hands out is mapped.
extern void *(*memblock_virt_of)(u64 phys);
// Set by the architecture once another allocator owns the memory: the
// map's reservations are no longer what decides which frames are free, so
// an allocation from it is answered there (0 when nothing can serve it).
extern u64 (*memblock_late_alloc)(u64 size, u64 align, u64 limit);

void memblock_setup(void);
long memblock_add_memory(u64 base, u64 size);
long memblock_remove_memory(u64 base, u64 size);
long memblock_mark_reserved(u64 base, u64 size);
long memblock_free_reserved(u64 base, u64 size);
// Marks [base, base + size) as reserved for good from now on (size 0: none);
// it must be reserved too. memblock_held returns its base and size.
void memblock_hold(u64 base, u64 size);
u64 memblock_held(u64 *size);
void memblock_cap_memory(u64 limit);
void memblock_finalize_sizes(void);
void memblock_report_layout(void);
u64 memblock_total_memory(void);
u64 memblock_memory_top(void);
void memblock_set_alloc_limit(u64 limit);
int memblock_addr_is_memory(u64 addr);
int memblock_addr_reserved(u64 addr);
int memblock_range_is_memory(u64 base, u64 size);
int memblock_range_overlaps_reserved(u64 base, u64 size);
u64 memblock_find_in_range(u64 start, u64 end, u64 size, u64 align);
u64 memblock_find_base(u64 size, u64 align, u64 start, u64 end);
u64 memblock_alloc_below(u64 size, u64 align, u64 limit);
u64 memblock_alloc_below_or_panic(u64 size, u64 align, u64 limit);
u64 memblock_alloc_or_panic(u64 size, u64 align);
u64 memblock_alloc_on_node(u64 size, u64 align, int node);
u64 memblock_alloc_on_node_or_any(u64 size, u64 align, int node);
long memblock_add_entry(struct memblock_type *type, u64 base, u64 size);
long memblock_remove_range(struct memblock_type *type, u64 base, u64 size);
void memblock_reserve_own_array(void);
void memblock_free_own_array(void);
// The "memblock" boot option: "debug" anywhere in the value turns on reports.
int memblock_option(char *val);
// Start-up call: the debugfs directory "memblock" with both lists; -ENXIO
// without it.
int memblock_debugfs_init(void);
}

// Limits for the allocation calls.
#define MEMBLOCK_ALLOC_ACCESSIBLE 0ULL
#define MEMBLOCK_ALLOC_ANYWHERE (~0ULL)
