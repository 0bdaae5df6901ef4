// Before link watch no event can be pending for a device.
#include <orvane/netdevice.h>

extern "C" {
void linkwatch_init_dev(struct net_device *) {}
void linkwatch_forget_dev(struct net_device *) {}
void linkwatch_run_queue(void) {}
}
