// No queueing disciplines exist before the scheduler core: a registered
// device has none to set up, tear down or switch; carrier changes still
// reach link watch.
#include <orvane/netdevice.h>
#include <net/sch_generic.h>

extern "C" {
void netdev_qdiscs_init(struct net_device *) {}
void netdev_qdiscs_shutdown(struct net_device *) {}
void netdev_qdiscs_activate(struct net_device *) {}
void netdev_qdiscs_deactivate(struct net_device *) {}
void netif_carrier_on(struct net_device *dev)
{
	if (test_and_clear_bit(__LINK_STATE_NOCARRIER, &dev->state))
		linkwatch_fire_event(dev);
}
void netif_carrier_off(struct net_device *dev)
{
	if (!test_and_set_bit(__LINK_STATE_NOCARRIER, &dev->state))
		linkwatch_fire_event(dev);
}
}
