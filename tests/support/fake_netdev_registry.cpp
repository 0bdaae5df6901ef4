// Host stand-in for the device registry calls the roads make, until the
// registry lands: notifier events are counted, the driver name is empty.
#include <orvane/netdevice.h>
#include <orvane/rcupdate.h>

extern "C" {
unsigned fake_netdev_events[32];
int call_netdevice_notifiers(unsigned long val, struct net_device *)
{
	if (val < 32)
		fake_netdev_events[val]++;
	return NOTIFY_DONE;
}
char *netdev_drivername(const struct net_device *, char *buffer, int len)
{
	if (len > 0)
		buffer[0] = 0;
	return buffer;
}
void synchronize_net(void) { synchronize_rcu(); }
}
