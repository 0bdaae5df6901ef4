// The registry is not built yet: no device is registered, so name lookups
// find nothing and allocation has nothing to give; the notifier chain and
// the device-list lock are real, so configuration changes reach listeners.
#include <orvane/netdevice.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/rcupdate.h>
#include <net/net_namespace.h>

extern "C" {

RAW_NOTIFIER_HEAD(netdev_chain);
DEFINE_RWLOCK(dev_base_lock);

int register_netdevice_notifier(struct notifier *nb) { return raw_notifier_chain_register(&netdev_chain, nb); }
int unregister_netdevice_notifier(struct notifier *nb) { return raw_notifier_chain_unregister(&netdev_chain, nb); }
int call_netdevice_notifiers(unsigned long val, struct net_device *dev)
{
	return raw_notifier_call_chain(&netdev_chain, val, dev);
}
void netdev_state_change(struct net_device *dev)
{
	if (dev->flags & IFF_UP)
		call_netdevice_notifiers(NETDEV_CHANGE, dev);
}
void synchronize_net(void) { synchronize_rcu(); }

struct net_device *alloc_netdev_mq(int sizeof_priv, const char *name, void (*setup)(struct net_device *),
				   unsigned int queue_count)
{
	return nullptr;
}
struct net_device *dev_get_by_name_rcu(struct net_namespace *net, const char *name) { return nullptr; }
void netdev_features_change(struct net_device *dev) { call_netdevice_notifiers(NETDEV_FEAT_CHANGE, dev); }

// Devices put on a namespace's list by hand (the host tests) are found;
// the start-up namespaces have none.
struct net_device *__dev_get_by_name(struct net_namespace *net, const char *name)
{
	if (!net->dev_base_head.next)
		return nullptr;
	for (struct list_head *p = net->dev_base_head.next; p != &net->dev_base_head; p = p->next) {
		struct net_device *dev = list_entry(p, struct net_device, dev_list);
		if (!strncmp(dev->name, name, IFNAMSIZ))
			return dev;
	}
	return nullptr;
}

// Without a name space there is nothing to collide with: a plain name is
// taken as it is, a pattern is not supported.
int dev_get_valid_name(struct net_namespace *net, const char *name, char *buf, bool fmt)
{
	size_t len = strnlen(name, IFNAMSIZ);
	if (!len || len >= IFNAMSIZ || strchr(name, '%'))
		return -EINVAL;
	memcpy(buf, name, len + 1);
	return 0;
}
struct hlist_head *dev_name_hash(struct net_namespace *net, const char *name)
{
	static struct hlist_head bucket;
	return &bucket;
}
}
