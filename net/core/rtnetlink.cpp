// The network-configuration lock (RTNL). Releasing it finishes the device
// unregistrations queued while it was held.
#include <orvane/rtnetlink.h>
#include <orvane/netdevice.h>
#include <orvane/mutex.h>
#include <orvane/printk.h>
#include <orvane/kernel.h>
#include <orvane/export.h>

extern "C" {

static DEFINE_MUTEX(rtnl_mutex);

// The lock is held across calls: the analysis cannot pair them.
void rtnl_lock(void) NO_THREAD_SAFETY_ANALYSIS { mutex_lock(&rtnl_mutex); }
EXPORT_SYMBOL(rtnl_lock);

// Releases what rtnl_lock took in another call.
void __rtnl_unlock(void) NO_THREAD_SAFETY_ANALYSIS { mutex_unlock(&rtnl_mutex); }

void rtnl_unlock(void) { netdev_run_todo(); }
EXPORT_SYMBOL(rtnl_unlock);

// Leaves the lock held for the caller.
int rtnl_trylock(void) NO_THREAD_SAFETY_ANALYSIS { return mutex_trylock(&rtnl_mutex); }
EXPORT_SYMBOL(rtnl_trylock);

int rtnl_is_locked(void) { return mutex_is_locked(&rtnl_mutex); }
EXPORT_SYMBOL(rtnl_is_locked);

int rtnl_assert_held(const char *file, int line)
{
	if (mutex_is_locked(&rtnl_mutex))
		return 1;
	printk("<3>RTNL: assertion failed at %s (%d)\n", file, line);
	dump_stack();
	return 0;
}
}
