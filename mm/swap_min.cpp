// No swapping: no address space holds the swap token.
#include <orvane/swap.h>
#include <orvane/spinlock.h>

extern "C" {
spinlock_t mm_swaplist_lock = __SPIN_LOCK_UNLOCKED(mm_swaplist_lock);
void swap_token_release(struct mm_struct *) {}
}
