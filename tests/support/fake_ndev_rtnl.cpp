// RTNL for programs without routing netlink: a flag, and a busy mode in
// which try-locks fail. Temporary: goes when the lock's file is linked.
#include "fake_ndev.h"
#include <orvane/rtnetlink.h>

bool fake_rtnl_held;
bool fake_rtnl_busy;

extern "C" {
void rtnl_lock(void) { fake_rtnl_held = true; }
void rtnl_unlock(void) { fake_rtnl_held = false; }
int rtnl_trylock(void)
{
	if (fake_rtnl_busy || fake_rtnl_held)
		return 0;
	fake_rtnl_held = true;
	return 1;
}
int rtnl_is_locked(void) { return fake_rtnl_held; }
}
