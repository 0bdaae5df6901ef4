// include/orvane/swap.h: swapping of anonymous pages.
#pragma once
#include <orvane/spinlock_types.h>
#include <orvane/types.h>
#include <orvane/gfp.h>

extern "C" {
struct mm_struct;
struct page;
struct vm_area_struct;

// A swap entry's value: type in the low 5 bits, slot offset above.
typedef struct {
	u32 val;
} swp_entry_t;

extern int swap_pages_free;
extern int swap_pages_total;
// Waits until the page behind a migration entry is unlocked.
void migration_wait_on_entry(struct mm_struct *mm, void *top_entry, unsigned long address);
// The entry's swap-cache page with a reference, or null.
struct page *swap_cache_lookup(swp_entry_t entry);
void swap_token_grab(struct mm_struct *mm);
// Reads the entry's page (and its cluster) into the swap cache: the page
// referenced, or null.
struct page *swapin_readahead_page(swp_entry_t entry, gfp_t gfp, struct vm_area_struct *vma,
				   unsigned long address);
// 1 when the locked page is mapped only here and its slot has no other user.
int swap_page_reusable(struct page *page);
void swap_entry_free(swp_entry_t entry);
void swap_entry_dup(swp_entry_t entry);
// 0 for an invalid entry.
int swap_entry_free_with_cache(swp_entry_t entry);
int swap_slot_release_if_idle(struct page *page);
// Drops a reference, leaving the swap cache first on the last mapping.
void page_release_with_swap(struct page *page);
// Guards the list of address spaces that have pages out on swap.
extern spinlock_t mm_swaplist_lock;
// The address space gives up the swap token if it holds it.
void swap_token_release(struct mm_struct *mm);
}
