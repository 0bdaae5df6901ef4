// include/orvane/bootmem.h: the boot-memory bitmap allocator and the
// boot-time set-up of the early node map, the zones and the page array.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>

extern "C" {

// One bit per frame of the directly mapped memory: 1 reserved, 0 free.
struct bootmem_data {
	u32 node_min_pfn;
	u32 node_low_pfn;
	u32 *node_bootmem_map;
	u32 last_end_off;
	u32 hint_idx;
	struct list_head list;
};

// Reservation flags.
#define BOOTMEM_DEFAULT 0
#define BOOTMEM_EXCLUSIVE 1

extern struct bootmem_data bootmem_node_data[1];
extern struct list_head bdata_list;
extern int bootmem_debug;
extern unsigned long min_low_pfn, max_low_pfn, max_pfn;

unsigned long bootmem_map_pages_needed(unsigned long pages);
unsigned long init_bootmem_core(struct bootmem_data *bdata, unsigned long mapstart, unsigned long start,
				unsigned long end);
unsigned long bootmem_node_setup(int nid, unsigned long map_pfn, unsigned long start_pfn, unsigned long end_pfn);
unsigned long bootmem_setup(unsigned long map_pfn, unsigned long pages);
[[nodiscard]] int bootmem_reserve_range(phys_addr_t addr, unsigned long size, int flags);
void bootmem_free_range(phys_addr_t addr, unsigned long size);
[[nodiscard]] int bootmem_reserve_node_range(int nid, phys_addr_t addr, unsigned long size, int flags);
void bootmem_free_node_range(int nid, phys_addr_t addr, unsigned long size);
int bootmem_mark_range(unsigned long start, unsigned long end, int reserve, int flags);
int mark_bootmem_node(struct bootmem_data *bdata, unsigned long start, unsigned long end, int reserve, int flags);

void *alloc_bootmem_core(struct bootmem_data *bdata, unsigned long size, unsigned long align, unsigned long goal,
			 unsigned long limit);
void *bootmem_alloc_nopanic_limit(unsigned long size, unsigned long align, unsigned long goal, unsigned long limit);
void *bootmem_alloc_nopanic(unsigned long size, unsigned long align, unsigned long goal);
void *bootmem_alloc_limit_or_panic(unsigned long size, unsigned long align, unsigned long goal, unsigned long limit);
void *bootmem_alloc_or_panic(unsigned long size, unsigned long align, unsigned long goal);
void *bootmem_alloc_low_or_panic(unsigned long size, unsigned long align, unsigned long goal);
void *bootmem_alloc_node_limit_or_panic(struct bootmem_data *bdata, unsigned long size, unsigned long align,
					unsigned long goal, unsigned long limit);
void *bootmem_alloc_on_node(int nid, unsigned long size, unsigned long align, unsigned long goal);
// As bootmem_alloc_on_node, but the node's memory is not cleared: for a
// caller that writes all of it.
void *bootmem_alloc_on_node_uncleared(int nid, unsigned long size, unsigned long align, unsigned long goal);
void *bootmem_alloc_low_on_node(int nid, unsigned long size, unsigned long align, unsigned long goal);
void *bootmem_alloc_on_node_nopanic(int nid, unsigned long size, unsigned long align, unsigned long goal);

unsigned long free_all_bootmem_core(struct bootmem_data *bdata);
unsigned long bootmem_release_all(void);
unsigned long bootmem_release_node(int nid);
void bootmem_release_late(phys_addr_t addr, unsigned long size);
struct page;
void bootmem_pages_release(struct page *page, unsigned int order);

// Boot-memory calls made once the slab allocator serves allocations
// (slab_ready, slab.h) are answered from it.

// The early node map: the frame ranges that hold memory.
constexpr int MAX_ACTIVE_REGIONS = 32;
struct early_map_range {
	u32 start_pfn;
	u32 end_pfn; // frame after the last
	s32 nid;
};
extern struct early_map_range early_node_map[MAX_ACTIVE_REGIONS];
extern int nr_nodemap_entries;
// A node argument of MAX_NUMNODES (1) means every node.
void early_map_add_range(int nid, unsigned long start_pfn, unsigned long end_pfn);
void early_map_remove_range(int nid, unsigned long start_pfn, unsigned long end_pfn);
void early_map_clear(void);
int early_map_walk_node(int nid, int (*fn)(unsigned long start_pfn, unsigned long end_pfn, void *data), void *data);
void bootmem_free_active_ranges(int nid, unsigned long max_low_pfn);
void active_ranges_mark_present(int nid);
unsigned long node_first_frame(int nid);
unsigned long first_active_frame(void);
void node_frame_range(int nid, unsigned long *start_pfn, unsigned long *end_pfn);
int early_frame_node_or_none(unsigned long pfn);
int early_frame_node(unsigned long pfn);
unsigned long absent_pages_in_range(unsigned long start_pfn, unsigned long end_pfn);
void set_dma_reserve(unsigned long pages);

extern unsigned long arch_zone_lowest_possible_pfn[4];
extern unsigned long arch_zone_highest_possible_pfn[4];
extern unsigned long zone_movable_pfn[1];
extern unsigned long required_kernelcore, required_movablecore;
extern unsigned long dma_reserve;
extern unsigned long nr_kernel_pages, nr_all_pages;
extern int min_free_kbytes;

// Sizes the zones from their end frames (one per zone kind) and sets up
// the node: page array, zones, page records.
void zone_ranges_boot_init(unsigned long *max_zone_pfn);
int watermark_min_boot_init(void);

// Large power-of-two hash tables sized from low memory: 0 entries means one
// bucket per 2^scale bytes; HASH_EARLY takes boot memory, HASH_SMALL lets
// a table stay below a page (starting from *hash_shift). The table comes
// zeroed unless HASH_NOZERO says its caller writes every bucket itself.
#define HASH_EARLY 0x1
#define HASH_SMALL 0x2
#define HASH_NOZERO 0x4
void *boot_hash_table_alloc(const char *tablename, unsigned long bucketsize, unsigned long numentries, int scale,
			    int flags, unsigned int *hash_shift, unsigned int *hash_mask, unsigned long limit);
// Boot options "kernelcore=" and "movablecore=".
int kernelcore_option(char *val);
int movablecore_option(char *val);
// "bootmem_debug" (any value).
int bootmem_debug_option(char *val);
}
