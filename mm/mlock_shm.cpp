// Locked shared memory charged to its user against the locked-memory limit.
#include <orvane/mm.h>
#include <orvane/spinlock.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/capability.h>
#include <orvane/cred.h>

// Keeps each user's total of locked shared memory, with one lock making the limit test and the
// addition a single step. A successful charge also takes a reference on the user, which the
// matching uncharge, given the same size, drops again.
static DEFINE_SPINLOCK(shm_lock_user_lock);

extern "C" {

static u32 shm_pages(loff_t size) { return (u32)((size + PAGE_SIZE - 1) >> PAGE_SHIFT); }

int shm_lock_charge(loff_t size, struct user_struct *user)
{
	u32 pages = shm_pages(size);
	struct signal_cache *sig = current->group_signals;
	u32 limit = sig ? sig->rlimits[RLIMIT_MEMLOCK].rlim_cur : RLIM_INFINITY;
	int allowed = 0;
	spin_lock(&shm_lock_user_lock);
	// Infinity is tested before the shift, which would turn it into a finite number of pages.
	if (limit == RLIM_INFINITY || user->locked_shm + pages <= (limit >> PAGE_SHIFT) || capable(CAP_IPC_LOCK)) {
		get_uid(user);
		user->locked_shm += pages;
		allowed = 1;
	}
	spin_unlock(&shm_lock_user_lock);
	return allowed;
}

void shm_lock_uncharge(loff_t size, struct user_struct *user)
{
	spin_lock(&shm_lock_user_lock);
	user->locked_shm -= shm_pages(size);
	spin_unlock(&shm_lock_user_lock);
	// The reference goes after the unlock, when user is no longer touched.
	user_struct_put(user);
}

} // extern "C"
