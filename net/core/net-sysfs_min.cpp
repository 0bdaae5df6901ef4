// Devices are not shown under /sys/class/net yet; their device-model record
// still carries the reference count whose release frees the device.
#include <orvane/netdevice.h>
#include <orvane/slab.h>

extern "C" {
static void netdev_release(struct device *d)
{
	struct net_device *dev = to_net_dev(d);
	kfree(dev->ifalias);
	kfree((char *)dev - dev->padded);
}

int netdev_register_kobject(struct net_device *net)
{
	device_initialize(&net->dev);
	net->dev.release = netdev_release;
	return 0;
}

// The reference free_netdev drops.
void netdev_unregister_kobject(struct net_device *net) { get_device(&net->dev); }
}
