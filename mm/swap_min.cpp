// The list of address spaces that have pages out on swap.
#include <orvane/swap.h>
#include <orvane/spinlock.h>

extern "C" {
spinlock_t mm_swaplist_lock = __SPIN_LOCK_UNLOCKED(mm_swaplist_lock);
}
