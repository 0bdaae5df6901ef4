// The registry's link lock, until the registry lands: with no entries
// there are no links to guard.
#include <orvane/proc_fs.h>
#include <orvane/spinlock.h>

extern "C" spinlock_t proc_subdir_lock = __SPIN_LOCK_UNLOCKED(proc_subdir_lock);
