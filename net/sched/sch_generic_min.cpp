// No queueing disciplines yet: nothing transmits, so activation has
// nothing to switch; carrier changes still reach link watch.
#include <orvane/netdevice.h>
#include <net/sch_generic.h>

extern "C" {
void netdev_qdiscs_activate(struct net_device *dev) {}
void netdev_qdiscs_deactivate(struct net_device *dev) {}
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
