// Routing netlink is not built yet: the configuration lock is real, link
// messages have no listener to go to.
#include <orvane/rtnetlink.h>
#include <orvane/mutex.h>
#include <orvane/printk.h>

namespace {
DEFINE_MUTEX(rtnl_mutex);
}

extern "C" {
// The lock is held across calls: taken here, released in rtnl_unlock.
void rtnl_lock(void) NO_THREAD_SAFETY_ANALYSIS { mutex_lock(&rtnl_mutex); }
// Releases the lock its caller took with rtnl_lock.
void __rtnl_unlock(void) NO_THREAD_SAFETY_ANALYSIS { mutex_unlock(&rtnl_mutex); }
// Releases the lock its caller took with rtnl_lock.
void rtnl_unlock(void) NO_THREAD_SAFETY_ANALYSIS { mutex_unlock(&rtnl_mutex); }
// Returns holding the lock when it answers 1.
int rtnl_trylock(void) NO_THREAD_SAFETY_ANALYSIS { return mutex_trylock(&rtnl_mutex); }
int rtnl_is_locked(void) { return mutex_is_locked(&rtnl_mutex); }
int rtnl_assert_held(const char *file, int line)
{
	if (mutex_is_locked(&rtnl_mutex))
		return 1;
	printk(KERN_ERR "RTNL: assertion failed at %s (%d)\n", file, line);
	return 0;
}
void rtnl_link_notify(int type, struct net_device *dev, unsigned int change) {}
}
