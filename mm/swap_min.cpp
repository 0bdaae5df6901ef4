// Stand-ins for what swapping does not have yet.
#include <orvane/swap.h>
#include <orvane/spinlock.h>
#include <orvane/pagemap.h>
#include <orvane/mm_types.h>
#include <orvane/page-flags.h>

extern "C" {
spinlock_t mm_swaplist_lock = __SPIN_LOCK_UNLOCKED(mm_swaplist_lock);

// No swap areas: no entry is ever handed out, so none is looked up.
void migration_wait_on_entry(struct mm_struct *, void *, unsigned long) {}
}
