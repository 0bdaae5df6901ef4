// No swap cache yet.
#include <orvane/swap.h>
#include <orvane/spinlock.h>
#include <orvane/pagemap.h>
#include <orvane/mm_types.h>
#include <orvane/page-flags.h>

extern "C" {
spinlock_t mm_swaplist_lock = __SPIN_LOCK_UNLOCKED(mm_swaplist_lock);

struct page *swap_cache_lookup(swp_entry_t) { return nullptr; }
unsigned long swap_cache_pages(void) { return 0; }
struct page *swapin_readahead_page(swp_entry_t, gfp_t, struct vm_area_struct *, unsigned long) { return nullptr; }
void page_release_with_swap(struct page *page) { put_page(page); }
// No slot to put a page in: reclaim keeps anonymous pages where they are.
int swap_cache_add_page(struct page *) { return 0; }
// Nothing ever enters the swap cache, so nothing leaves it.
void swap_cache_delete_locked(struct page *page) { ClearPageSwapCache(page); }
}
