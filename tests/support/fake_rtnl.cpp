// Host stand-in for the configuration lock: it records whether it is held.
#include <orvane/rtnetlink.h>

extern "C" {
int fake_rtnl_held;
void rtnl_lock(void) { fake_rtnl_held++; }
void rtnl_unlock(void) { fake_rtnl_held--; }
}
