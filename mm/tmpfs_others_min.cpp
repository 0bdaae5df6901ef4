// Locked shared memory as far as tmpfs needs it until memory locking
// lands: the user's locked pages against RLIMIT_MEMLOCK.
#include <orvane/mm.h>
#include <orvane/cred.h>
#include <orvane/capability.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>

extern "C" {
static u32 shm_pages(loff_t size) { return (u32)((size + PAGE_SIZE - 1) >> PAGE_SHIFT); }

int shm_lock_charge(loff_t size, struct user_struct *user)
{
	u32 pages = shm_pages(size);
	struct signal_cache *sig = current->group_signals;
	unsigned long limit = sig ? sig->rlimits[RLIMIT_MEMLOCK].rlim_cur : RLIM_INFINITY;
	if (limit != RLIM_INFINITY && user->locked_shm + pages > (limit >> PAGE_SHIFT) && !capable(CAP_IPC_LOCK))
		return 0;
	user->locked_shm += pages;
	return 1;
}

void shm_lock_uncharge(loff_t size, struct user_struct *user) { user->locked_shm -= shm_pages(size); }
}
