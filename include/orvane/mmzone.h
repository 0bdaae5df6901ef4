// include/orvane/mmzone.h: zones, their free areas and per-CPU lists, and
// the one memory node.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/list.h>
#include <orvane/spinlock.h>
#include <orvane/mm_types.h>
#include <orvane/page-flags.h>
#include <orvane/gfp.h>

constexpr unsigned MAX_ORDER = 15;            // orders 0-14
constexpr unsigned pageblock_order = 14;
constexpr unsigned long pageblock_nr_pages = 1ul << pageblock_order;
constexpr unsigned NR_PAGEBLOCK_BITS = 3;
constexpr unsigned MAX_NR_ZONES = 4;
constexpr unsigned MAX_NUMNODES = 1;
constexpr int DEF_PRIORITY = 12;
constexpr unsigned PAGE_ALLOC_COSTLY_ORDER = 3;
// Page records are written in units of RECORD_UNIT frames.
constexpr unsigned RECORD_UNIT_ORDER = 8;
constexpr unsigned long RECORD_UNIT = 1ul << RECORD_UNIT_ORDER;

extern "C" {

enum zone_type {
	ZONE_DMA = 0,
	ZONE_NORMAL = 1,
	ZONE_HIGHMEM = 2,
	ZONE_MOVABLE = 3,
};

enum migrate_type {
	MIGRATE_UNMOVABLE = 0,
	MIGRATE_RECLAIMABLE = 1,
	MIGRATE_MOVABLE = 2,
	MIGRATE_PCPTYPES = 3,
	MIGRATE_RESERVE = 3,
	MIGRATE_ISOLATE = 4,
	MIGRATE_TYPES = 5,
};

enum zone_stat_item {
	NR_FREE_PAGES,
	NR_INACTIVE_ANON,
	NR_ACTIVE_ANON,
	NR_INACTIVE_FILE,
	NR_ACTIVE_FILE,
	NR_UNEVICTABLE,
	NR_MLOCK,
	NR_ANON_PAGES,
	NR_FILE_MAPPED,
	NR_FILE_PAGES,
	NR_FILE_DIRTY,
	NR_WRITEBACK,
	NR_SLAB_RECLAIMABLE,
	NR_SLAB_UNRECLAIMABLE,
	NR_PAGETABLE,
	NR_KERNEL_STACK,
	NR_UNSTABLE_NFS,
	NR_BOUNCE,
	NR_VMSCAN_WRITE,
	NR_WRITEBACK_TEMP,
	NR_ISOLATED_ANON,
	NR_ISOLATED_FILE,
	NR_SHMEM,
	NR_VM_ZONE_STAT_ITEMS,
};

enum lru_list { LRU_INACTIVE_ANON, LRU_ACTIVE_ANON, LRU_INACTIVE_FILE, LRU_ACTIVE_FILE, LRU_UNEVICTABLE, NR_LRU_LISTS };

enum zone_watermarks { WMARK_MIN, WMARK_LOW, WMARK_HIGH, NR_WMARK };

// Zone flag bits.
enum { ZONE_ALL_UNRECLAIMABLE = 0, ZONE_OOM_LOCKED = 2 };

struct free_area {
	struct list_head free_list[MIGRATE_TYPES];
	u32 nr_free; // blocks of this order, not pages
};

// The per-CPU list of single free pages (one CPU), and beside it one of
// free order-1 blocks (kernel stacks come and go in runs: a task's is
// freed a grace period after its release). The blocks' list is sized from
// the pages' one (pcp_pair_high, pcp_pair_batch) and its pages are counted
// apart: count is the single pages.
struct zone_pcp {
	s32 count;
	s32 high;
	s32 batch;
	struct list_head lists[MIGRATE_PCPTYPES];
	s32 pair_count; // order-1 blocks on pairs[]
	struct list_head pairs[MIGRATE_PCPTYPES];
};

// The most order-1 blocks the list keeps, and how many a refill or a
// spill moves: an eighth of the pages' mark (a high of 0 keeps none), a
// quarter of their batch.
static inline s32 pcp_pair_high(const struct zone_pcp *pcp) { return pcp->high >> 3; }
static inline s32 pcp_pair_batch(const struct zone_pcp *pcp) { return pcp->batch > 7 ? pcp->batch >> 2 : 1; }

struct zone_reclaim_stat {
	u32 recent_rotated[2];
	u32 recent_scanned[2];
	u32 nr_saved_scan[NR_LRU_LISTS];
};

struct wait_queue_head;
struct pglist_data;
struct task_struct;

struct zone {
	u32 watermark[NR_WMARK];
	u32 lowmem_reserve[MAX_NR_ZONES];
	struct zone_pcp pageset;
	spinlock_t lock;
	struct free_area free_area[MAX_ORDER] GUARDED_BY(lock);
	u32 *pageblock_flags; // NR_PAGEBLOCK_BITS per page block
	spinlock_t lru_lock;
	struct list_head lru[NR_LRU_LISTS];
	struct zone_reclaim_stat reclaim_stat;
	u32 pages_scanned;
	unsigned long flags;
	atomic_t vm_stat[NR_VM_ZONE_STAT_ITEMS];
	s32 prev_priority;
	u32 inactive_ratio;
	struct wait_queue_head *wait_table;
	u32 wait_table_hash_nr_entries;
	u32 wait_table_bits;
	struct pglist_data *zone_pgdat;
	u32 zone_start_pfn;
	u32 spanned_pages;
	u32 present_pages;
	const char *name;
};

struct zoneref {
	struct zone *zone;
	u32 zone_idx;
};

struct zonelist {
	void *zlcache_ptr; // always empty in this build
	struct zoneref _zonerefs[MAX_NR_ZONES + 1];
};

// Wait-queue heads are a scheduler record; the node embeds one as opaque
// storage of the scheduler's size.
struct node_wait_head {
	unsigned long words[4];
};

struct bootmem_data;

typedef struct pglist_data {
	struct zone node_zones[MAX_NR_ZONES];
	struct zonelist node_zonelists[1];
	s32 nr_zones;
	struct page *node_mem_map;
	struct bootmem_data *bdata;
	u32 node_start_pfn;
	u32 node_present_pages;
	u32 node_spanned_pages;
	s32 node_id;
	struct node_wait_head kswapd_wait;
	struct task_struct *kswapd;
	s32 kswapd_max_order;
} pg_data_t;

extern struct pglist_data contig_page_data;
extern struct page *mem_map;
extern unsigned long max_mapnr;
extern unsigned long highest_memmap_pfn;
// Page records the zones' set-up made reserved and the boot's release has
// not cleared yet: the banner's reserved count, kept until it is printed.
extern unsigned long memmap_reserved_pages;
extern int movable_zone;
extern atomic_t vm_stat[NR_VM_ZONE_STAT_ITEMS];
extern const char *const zone_names[MAX_NR_ZONES];
extern const char *const migratetype_names[MIGRATE_TYPES];

// Iteration over the one node and its zone slots.
struct pglist_data *node_data_first(void);
struct pglist_data *node_data_next(struct pglist_data *pgdat);
struct zone *zone_next(struct zone *zone);
struct zone *first_zone(void);
struct zone *next_zone(struct zone *zone);
// The first entry from z whose zone index is at most highest_zoneidx; its
// zone in *zone (null at the list's end). nodes is ignored: one node.
struct zoneref *zonelist_skip_zones(struct zoneref *z, unsigned highest_zoneidx, void *nodes, struct zone **zone);

}

#define NODE_DATA(nid) (&contig_page_data)

static inline unsigned zone_idx(const struct zone *z) { return (unsigned)(z - contig_page_data.node_zones); }
static inline bool populated_zone(const struct zone *z) { return z->present_pages != 0; }
static inline bool is_highmem_idx(unsigned idx)
{
	return idx == ZONE_HIGHMEM || (idx == ZONE_MOVABLE && movable_zone == ZONE_HIGHMEM);
}
static inline bool is_highmem(const struct zone *z) { return is_highmem_idx(zone_idx(z)); }
static inline struct zone *page_zone(const struct page *p) { return &contig_page_data.node_zones[page_zonenum(p)]; }
static inline unsigned long zone_end_pfn(const struct zone *z) { return (unsigned long)z->zone_start_pfn + z->spanned_pages; }
static inline bool zone_spans_pfn(const struct zone *z, unsigned long pfn)
{
	return pfn >= z->zone_start_pfn && pfn < zone_end_pfn(z);
}
static inline long zone_page_state(const struct zone *z, enum zone_stat_item i) { return atomic_read(&z->vm_stat[i]); }
static inline long global_page_state(enum zone_stat_item i) { return atomic_read(&vm_stat[i]); }
// One CPU: every update goes to the zone's counter and the global one at
// once. The counts order no other access (readers take them as estimates,
// or under the lock that orders the change), so the adds take no barriers.
static inline void zone_page_state_add(long n, struct zone *z, enum zone_stat_item i)
{
	__atomic_fetch_add(&z->vm_stat[i].counter, (int)n, __ATOMIC_RELAXED);
	__atomic_fetch_add(&vm_stat[i].counter, (int)n, __ATOMIC_RELAXED);
}

// The first entry from z whose zone index is at most highest_zoneidx (the
// list's empty end when none is): zonelist_skip_zones's walk, in line for
// the allocator's fast path.
static inline struct zoneref *zoneref_skip(struct zoneref *z, unsigned highest_zoneidx)
{
	while (z->zone && z->zone_idx > highest_zoneidx)
		z++;
	return z;
}

#define for_each_zone(z) for (struct zone *z = first_zone(); z; z = next_zone(z))
#define for_each_populated_zone(z) \
	for (struct zone *z = first_zone(); z; z = next_zone(z)) if (!populated_zone(z)) {} else
// Walks the zonelist entries whose zone index is at most highidx.
#define for_each_zone_zonelist(zone, z, zlist, highidx)                                              \
	for (struct zoneref *z = zonelist_skip_zones((zlist)->_zonerefs, (highidx), nullptr, &(zone)); zone; \
	     z = zonelist_skip_zones(z + 1, (highidx), nullptr, &(zone)))

extern "C" {
// The buddy allocator's parts (page_alloc.cpp).
void zonelists_rebuild_all(void);
void zonelists_build(struct pglist_data *pgdat);
int zonelist_add_zones(struct pglist_data *pgdat, struct zonelist *zonelist, int nr_zones, int highest_zone);
int zone_watermark_check(struct zone *z, int order, unsigned long mark, int classzone_idx, int alloc_mode);
struct page *zonelist_take_page(gfp_t gfp_mask, void *nodemask, unsigned int order, struct zonelist *zonelist,
				int zone_class, int alloc_mode, struct zone *preferred_zone, int migratetype);
// Zone lock held.
struct page *zone_take_free_block(struct zone *zone, unsigned int order, int migratetype) REQUIRES(zone->lock);
int pageblock_move_free_pages(struct zone *zone, struct page *page, int migratetype) REQUIRES(zone->lock);
void compound_page_prepare(struct page *page, unsigned long order);
int page_in_wrong_zone(struct zone *zone, struct page *page);
void zone_free_block(struct zone *zone, struct page *page, unsigned int order, int migratetype);
void zone_free_page_lists(struct zone *zone, int count, struct list_head *lists);
void bad_page_report(struct page *page);

// Per-CPU lists and watermarks.
extern int lowmem_reserve_ratio[MAX_NR_ZONES - 1];
extern int percpu_pagelist_fraction;
void zone_pcp_init(struct zone_pcp *pcp, int batch);
int zone_pcp_batch_size(struct zone *zone);
void zone_pcp_reset(struct zone *zone);
void zone_pcp_reset_irqoff(struct zone *zone);
void zone_watermarks_setup(void);
void lowmem_reserve_setup(void);
void total_reserve_compute(void);
void zone_inactive_ratio_compute(struct zone *zone);

// Page-block isolation.
int pageblock_isolate(struct page *page);
void pageblock_unisolate(struct page *page);
int page_range_isolate(unsigned long start_pfn, unsigned long end_pfn);
int page_range_unisolate(unsigned long start_pfn, unsigned long end_pfn);
int page_range_isolated_test(unsigned long start_pfn, unsigned long end_pfn);

// A unit of page records that boot memory released wholly free keeps only
// its first record written until the allocator hands out or splits the
// free block it lies in. A walk over records by frame number outside the
// allocator skips such a unit (all its frames are free) or has it written
// first (mmzone.cpp).
bool memmap_unit_unwritten(unsigned long pfn);
// Writes the records of pfn's unit if they are not yet; takes the zone lock.
void memmap_unit_ensure(unsigned long pfn);
// A unit wholly inside the region boot memory holds for good (memblock_hold)
// gets only its first record from the zones' set-up; it counts as
// unwritten above, all its frames reserved (memmap_unit_held), until
// memmap_unit_ensure or memmap_range_ensure writes it.
bool memmap_unit_held(unsigned long pfn);
// memmap_unit_ensure for every unit meeting [start_pfn, end_pfn).
void memmap_range_ensure(unsigned long start_pfn, unsigned long end_pfn);
}
