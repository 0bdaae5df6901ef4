// include/orvane/swap.h: swapping of anonymous pages.
#pragma once
#include <orvane/types.h>
#include <orvane/spinlock_types.h>

extern "C" {
struct mm_struct;
struct page;
struct vm_area_struct;

// Free and usable swap slots.
extern int swap_pages_free;
extern int swap_pages_total;
// The address space that holds the swap token, or null.
extern struct mm_struct *swap_token_mm;
static inline bool swap_token_holds(struct mm_struct *mm) { return mm && swap_token_mm == mm; }
// Adds one use to a swap entry.
int swap_entry_dup(unsigned long entry);

// LRU lists (mm/swap.cpp): the local add batches, adding a page to a list,
// whether a page may be reclaimed at all, and the unevictable list.
void lru_pagevecs_drain_local(void);
void lru_cache_add_list(struct page *page, int lru);
int page_evictable_check(struct page *page, struct vm_area_struct *vma);
void lru_add_unevictable(struct page *page);

// Guards the list of address spaces that have pages out on swap.
extern spinlock_t mm_swaplist_lock;
// The address space gives up the swap token if it holds it.
void swap_token_release(struct mm_struct *mm);
}

// A swap entry's value: the type in its low 5 bits, the slot above; a
// non-present page-table entry holds it shifted up by 3 (bit 0x2 clear).
// Types 30 and 31 are migration entries (31: the page was writable).
#define SWP_TYPE_BITS 5
#define SWP_MIGRATION_READ 30u
#define SWP_MIGRATION_WRITE 31u
static inline u64 swap_entry_pte(unsigned long entry) { return (u64)entry << 3; }
static inline u64 migration_entry_pte(unsigned long pfn, int write)
{
	return swap_entry_pte(pfn << SWP_TYPE_BITS | (write ? SWP_MIGRATION_WRITE : SWP_MIGRATION_READ));
}
