// Before link watch no event can be pending for a device, and a carrier
// change only changes the device's state bit.
#include <orvane/netdevice.h>

extern "C" {
void linkwatch_init_dev(struct net_device *) {}
void linkwatch_forget_dev(struct net_device *) {}
void linkwatch_run_queue(void) {}
void linkwatch_fire_event(struct net_device *) {}
}
