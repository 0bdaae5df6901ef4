// No queueing disciplines exist before the scheduler core: a registered
// device has none to set up or tear down.
#include <net/sch_generic.h>

extern "C" {
void netdev_qdiscs_init(struct net_device *) {}
void netdev_qdiscs_shutdown(struct net_device *) {}
}
