// The device registry's lookups and lists for programs without it: devices
// the test links into a namespace's list with fake_ndev_list are found by
// name and index in that namespace; notifier events are recorded.
// Temporary: goes when the registry is linked.
#include "fake_ndev.h"
#include <orvane/string.h>

extern "C" {
DEFINE_RWLOCK(dev_base_lock);
bool dev_boot_phase = true;

struct net_device *__dev_get_by_name(struct net_namespace *net, const char *name)
{
	struct net_device *dev;
	for_each_netdev(net, dev)
		if (!strncmp(dev->name, name, IFNAMSIZ))
			return dev;
	return nullptr;
}

struct net_device *__dev_get_by_index(struct net_namespace *net, int ifindex)
{
	struct net_device *dev;
	for_each_netdev(net, dev)
		if (dev->ifindex == ifindex)
			return dev;
	return nullptr;
}

int call_netdevice_notifiers(unsigned long val, struct net_device *dev)
{
	fake_ndev_events.push_back({val, dev});
	return 0;
}
}

std::vector<fake_ndev_event> fake_ndev_events;

void fake_ndev_list(struct net_device *dev, struct net_namespace *net)
{
	if (!net->dev_base_head.next)
		INIT_LIST_HEAD(&net->dev_base_head);
	dev_net_set(dev, net);
	list_add_tail(&dev->dev_list, &net->dev_base_head);
}

void fake_ndev_unlist(struct net_device *dev) { list_del_init(&dev->dev_list); }
