// include/orvane/swap.h: the LRU lists of reclaimable pages and swapping
// of anonymous pages.
#pragma once
#include <orvane/types.h>
#include <orvane/io_buf.h>
#include <orvane/spinlock_types.h>
#include <orvane/list.h>
#include <orvane/gfp.h>
#include <orvane/page-flags.h>

extern "C" {
struct mm_struct;
struct page;
struct zone;
struct address_space;
struct vm_area_struct;

// A swap entry's value: the area (type) in bits 27-31, the slot below; 0
// is no entry. Types 30 and 31 are migration entries, not areas.
typedef struct {
	u32 val;
} swp_entry_t;
#define SWP_TYPE_SHIFT 27
#define SWP_OFFSET_MASK ((1u << SWP_TYPE_SHIFT) - 1)
static inline swp_entry_t swp_entry(u32 type, u32 offset)
{
	return swp_entry_t{type << SWP_TYPE_SHIFT | (offset & SWP_OFFSET_MASK)};
}
static inline u32 swp_type(swp_entry_t e) { return e.val >> SWP_TYPE_SHIFT; }
static inline u32 swp_offset(swp_entry_t e) { return e.val & SWP_OFFSET_MASK; }
#define MAX_SWAPFILES 30
static inline bool non_swap_entry(swp_entry_t e) { return swp_type(e) >= MAX_SWAPFILES; }

// Start-up call: /proc/swaps.
int swaps_proc_init(void);
// The address space that holds the swap token, or null; changed only
// under swap_token_lock, read without it where a stale answer is harmless.
extern struct mm_struct *swap_token_mm;
// Swap-in faults that contended for the token so far.
extern u32 global_faults;
extern spinlock_t swap_token_lock;
static inline bool swap_token_holds(struct mm_struct *mm) { return mm && READ_ONCE(swap_token_mm) == mm; }
// Contends for the token before a swap-in fault reads a page not cached.
void grab_swap_token(struct mm_struct *mm);
// Guards the list of address spaces that have pages out on swap.
extern spinlock_t mm_swaplist_lock;
// The address space gives up the swap token if it holds it.
void put_swap_token(struct mm_struct *mm);

// --- Reclaim ---

struct zonelist;
struct pglist_data;

// Slab pages freed while the task reclaims (the slab allocator adds to it).
struct reclaim_progress {
	unsigned long reclaimed_slab;
};

struct reclaim_control {
	unsigned long nr_scanned;   // pages looked at in this priority pass
	unsigned long nr_reclaimed; // pages freed so far
	gfp_t gfp_mask;
	int may_writepage;
	int may_unmap;
	int may_swap;
	int swap_cluster_max; // the batch and the reclaim target
	int swappiness;
	int all_unreclaimable;
	int order;
	void *mem_group; // always none
	void *nodemask;
	unsigned long (*isolate_pages)(unsigned long nr, struct list_head *dst, unsigned long *scanned, int order,
				       int mode, struct zone *z, void *mem_group, int active, int file);
};

// Isolation modes.
#define ISOLATE_INACTIVE 0
#define ISOLATE_ACTIVE 1
#define ISOLATE_BOTH 2

#define SWAP_CLUSTER_MAX 32

// vm.swappiness: 0-100.
extern int vm_swappiness;

void kswapd_wake(struct zone *zone, int order);
int kswapd_start(int nid);
int kswapd_main(void *node);
unsigned long direct_reclaim_pages(struct zonelist *zonelist, int order, gfp_t gfp_mask, void *nodemask);
void zone_shrink(int priority, struct zone *zone, struct reclaim_control *rc);
// Frees what it can of an isolated list; kept pages stay on it.
unsigned long page_list_shrink(struct list_head *page_list, struct reclaim_control *rc, int sync);
void active_list_shrink(unsigned long nr_pages, struct zone *zone, struct reclaim_control *rc, int priority,
			int file);
// Locked page: 1 when it left its mapping (count 2 -> 0), else 0.
int page_detach_frozen(struct address_space *mapping, struct page *page);
// The same, leaving the caller one reference.
int page_detach_from_mapping(struct address_space *mapping, struct page *page);
unsigned long lru_pages_isolate(unsigned long nr, struct list_head *dst, unsigned long *scanned, int order, int mode,
				struct zone *z, void *mem_group, int active, int file);
int lru_page_isolate_one(struct page *page, int mode, int file);
unsigned long pages_clear_active(struct list_head *page_list, unsigned int *counts);
// The split of the scan between anonymous (percent[0]) and file pages.
void zone_scan_split(struct zone *zone, struct reclaim_control *rc, unsigned long *percent);

// --- Swap areas and their slots ---

struct file;
struct bdev;
struct backing_dev_info;
struct sysinfo;

// A slot's word in the swap map: bits 0-14 count page-table, tmpfs and
// entry-copy references; the top bit says the swap cache holds it.
#define SWAP_HAS_CACHE 0x8000
#define SWAP_MAP_MAX 0x7ffe // a count that reaches it sticks
#define SWAP_MAP_BAD 0x7fff // unusable slot (bad pages, the header)
#define SWAPFILE_CLUSTER 256

// Area flags; bits 8 and up count the tasks scanning the map.
#define SWP_USED 0x01
#define SWP_WRITEOK 0x02
#define SWP_DISCARDABLE 0x04
#define SWP_DISCARDING 0x08
#define SWP_DISCARDING_BIT 3
#define SWP_SOLIDSTATE 0x10
#define SWP_SCANNING 0x100

// A run of slots that lie on consecutive disk blocks (page units).
struct swap_extent {
	struct list_head list;
	u32 start_page;
	u32 nr_pages;
	u64 start_block;
};

struct swap_info_struct {
	u32 flags;
	s32 prio;
	s32 next; // next area in priority order, -1 at the end
	struct file *swap_file;
	struct bdev *bdev;
	struct list_head extent_list;
	struct swap_extent *curr_swap_extent;
	u16 *swap_map;
	u32 lowest_bit, highest_bit; // highest_bit 0: full
	u32 lowest_alloc, highest_alloc; // taken by others during a cluster search
	u32 cluster_next;
	u32 cluster_nr;
	u32 pages;
	u32 max;
	u32 inuse_pages;
	u32 old_block_size;
};

struct swap_list_t {
	s32 head; // highest priority, -1 when none
	s32 next; // where the next allocation starts
};

extern struct swap_info_struct swap_info[MAX_SWAPFILES];
extern struct swap_list_t swap_list;
extern u32 nr_swapfiles;
// Free and usable slots over all writable areas.
extern s32 nr_swap_pages;
extern s32 total_swap_pages;
extern s32 least_priority;
extern s32 swap_overflow;
extern spinlock_t swap_lock;
struct mutex;
extern struct mutex swapon_mutex;
struct anon_rwsem;
extern struct anon_rwsem swap_unplug_sem;

// Reclaim counts swap as full once more than half is used.
static inline bool vm_swap_full(void) { return nr_swap_pages * 2 < total_swap_pages; }

// A slot for the swap cache (word 0x8000), or no entry.
swp_entry_t get_swap_page(void);
// A slot of that area with one reference, or no entry.
swp_entry_t get_swap_page_of_type(int type);
int swap_duplicate(swp_entry_t entry);
// Sets the cache flag: 0, -EEXIST, -ENOENT (free slot), -EINVAL.
int swapcache_prepare(swp_entry_t entry);
void swap_free(swp_entry_t entry);
void swapcache_free(swp_entry_t entry, struct page *page);
// Locked page: drops its swap-cache copy when no one else uses the slot.
int try_to_free_swap(struct page *page);
// Locked page: 1 when it has exactly one user (mappings and slot uses).
int reuse_swap_page(struct page *page);
// Drops a reference and the cache page left alone; 0 for an invalid entry.
int free_swap_and_cache(swp_entry_t entry);
// The slot's disk block, in page units.
u64 map_swap_page(struct swap_info_struct *si, u32 offset);
struct swap_info_struct *get_swap_info_struct(unsigned type);
void swap_space_info(struct sysinfo *val);
void swap_unplug_io_fn(struct backing_dev_info *bdi, struct page *page);

// --- Switching areas on and off ---

#define SWAP_FLAG_PREFER 0x8000
#define SWAP_FLAG_PRIO_MASK 0x7fff
#define SWAP_MAX_BADPAGES 637
#define SWAP_MAX_PAGES 16777214u

// What a checked header says: the map size and the usable page count.
struct swap_header_info {
	u32 last_page;
	u32 nr_badpages;
	u32 maxpages;
};

// Checks (and byte-swaps when needed) the 4096-byte header page of an area
// of file_pages pages (0: size unknown); regular files have no bad pages.
int swap_header_check(u8 *hdr, u32 file_pages, bool is_file, struct swap_header_info *out);
// Marks the header's bad pages in a zeroed map of out->maxpages words.
int swap_map_mark_bad(const u8 *hdr, const struct swap_header_info *info, u16 *map);
// The disk block of a file block, 0 for a hole.
typedef u64 (*swap_block_fn)(void *data, u32 block);
// Builds a file's extents from its blocks; the pages mapped or an error,
// with the disk span in *span.
int swap_file_extents(struct swap_info_struct *si, u32 blkbits, u64 size, swap_block_fn lookup, void *data,
		      u64 *span);
void swap_extents_destroy(struct swap_info_struct *si);
int try_to_unuse(u32 type);
void otk_dump_swap_files(void);

// --- The swap cache and swap I/O ---

struct writeback_ctl;

struct swap_cache_stats {
	u32 add_total;
	u32 del_total;
	u32 find_success;
	u32 find_total;
};

// Swap-cache pages, indexed by entry value.
extern struct address_space swapper_space;
extern struct swap_cache_stats swap_cache_info;
extern struct backing_dev_info swap_backing_dev_info;
// The space a page's I/O and migration go through: the swap cache's for a
// swap-cache page, none for another anonymous page.
static inline struct address_space *page_mapping(struct page *page)
{
	if (PageSwapCache(page))
		return &swapper_space;
	if (PageAnon(page))
		return nullptr;
	return page->mapping;
}
// Read-ahead reads 2^page_cluster slots; 0 reads only the target.
extern int page_cluster;
unsigned long total_swapcache_pages(void);

void swap_readahead_setup(void);
int add_to_swap_cache(struct page *page, swp_entry_t entry, gfp_t gfp);
int __add_to_swap_cache(struct page *page, swp_entry_t entry);
// Caller holds swapper_space.tree_lock.
void __delete_from_swap_cache(struct page *page);
void delete_from_swap_cache(struct page *page);
// Locked page going out: 1 once it has a slot and is in the cache.
int add_to_swap(struct page *page);
struct page *lookup_swap_cache(swp_entry_t entry);
// The entry's page, read in (locked until the read ends) when not cached.
struct page *read_swap_cache_async(swp_entry_t entry, gfp_t gfp, struct vm_area_struct *vma, unsigned long addr);
// The first slot and the number of slots read ahead around the entry.
int valid_swaphandles(swp_entry_t entry, u32 *offset);
struct page *swapin_readahead(swp_entry_t entry, gfp_t gfp, struct vm_area_struct *vma, unsigned long addr);
void free_page_and_swap_cache(struct page *page);
void free_pages_and_swap_cache(struct page **pages, int nr);
void show_swap_cache_info(void);
int swap_readpage(struct page *page);
int swap_writepage(struct page *page, struct writeback_ctl *wbc);

// --- LRU lists ---

// Pages reclaim could free: the file lists, and the anonymous ones while
// swap has room.
unsigned long reclaimable_pages_global(void);
unsigned long zone_reclaimable_count(struct zone *zone);

// A page on no list goes to list lru (an active list adds it active),
// through the per-CPU batch of that list.
void lru_cache_add_list(struct page *page, int lru);
void lru_cache_add_to(struct page *page, int lru);
// The same for a page fresh from the allocator that no one else can see
// yet: its reference count is bumped without an atomic.
void lru_cache_add_new(struct page *page, int lru);
// Second chance: a referenced inactive page becomes active.
void mark_page_accessed(struct page *page);
void page_activate(struct page *page);
// Writeback of the page ended: move it to the reclaim end of its list.
void page_rotate_reclaimable(struct page *page);
// Flushes the rotate batch; interrupts disabled.
void pagevec_rotate_tail(void);
void compound_page_put(struct page *page);
// put_page of every page of a private list.
void put_pages_list(struct list_head *pages);
// Drops a reference on each page; pages whose last one went leave their
// list and are freed in batches.
void pages_release(struct page **pages, int nr, int cold);
void lru_pagevecs_drain_local(void);
void lru_pagevecs_drain_work(void *unused);
int lru_pagevecs_drain_everywhere(void);
// Takes the page off its LRU list with a reference: 0, or -EBUSY.
int lru_page_isolate(struct page *page);
// Puts an isolated page back on the right list and drops the reference.
void lru_page_putback(struct page *page);
// 1 when reclaim may take the page; an mlocked area makes it mlocked.
int page_evictable_check(struct page *page, struct vm_area_struct *area);
void lru_add_unevictable(struct page *page);
void unevictable_page_recheck(struct page *page, struct zone *zone);
void zone_unevictable_rescan(struct zone *zone);
void mapping_unevictable_rescan(struct address_space *mapping);
struct sysctl_table;
// vm.scan_unevictable_pages: writing a non-zero value rescans every zone;
// it always reads back 0.
extern u32 scan_unevictable_pages;
int scan_unevictable_handler(struct sysctl_table *table, int write, io_buf buffer, size_t *lenp,
			     loff_t *ppos);
}

// The list a page of this kind starts on: anonymous or file, inactive.
static inline int page_lru_base_is_file(bool swap_backed) { return swap_backed ? 0 : 2; }
