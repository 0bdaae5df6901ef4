// No swapping: no slots, and no address space holds the swap token.
#include <orvane/swap.h>
#include <orvane/spinlock.h>

extern "C" {
spinlock_t mm_swaplist_lock = __SPIN_LOCK_UNLOCKED(mm_swaplist_lock);
int swap_pages_free;
int swap_pages_total;
struct mm_struct *swap_token_mm;
void swap_token_release(struct mm_struct *) {}
int swap_entry_dup(unsigned long) { return 0; }
}
