// Configuration of a registered device: open and close, interface flags,
// promiscuous and all-multicast nesting, the receive filter mode, MTU,
// hardware address, name and alias. Everything here runs under RTNL.
#include <orvane/netdevice.h>
#include <orvane/ethtool.h>
#include <orvane/rtnetlink.h>
#include <orvane/capability.h>
#include <orvane/kmod.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/rcupdate.h>
#include <net/net_namespace.h>
#include <net/sch_generic.h>
#include "dev_addr.h"

namespace {

// The bits dev_change_flags keeps from the device (up, promiscuous,
// all-multicast and the volatile ones) and takes from the caller.
constexpr u32 flags_kept = 0x70f5b;
constexpr u32 flags_taken = IFF_DEBUG | IFF_NOTRAILERS | IFF_NOARP | IFF_DYNAMIC | IFF_MULTICAST | IFF_PORTSEL |
			    IFF_AUTOMEDIA;

void dev_change_rx_flags(struct net_device *dev, int flags)
{
	const struct netdev_methods *ops = dev->netdev_ops;

	if ((dev->flags & IFF_UP) && ops && ops->ndo_change_rx_flags)
		ops->ndo_change_rx_flags(dev, flags);
}

int __dev_set_promiscuity(struct net_device *dev, int inc)
{
	u16 old_flags = dev->flags;

	dev->flags |= IFF_PROMISC;
	dev->promiscuity += inc;
	if (dev->promiscuity == 0) {
		if (inc < 0) {
			dev->flags &= ~IFF_PROMISC;
		} else {
			dev->promiscuity -= inc;
			printk(KERN_WARNING "%s: promiscuity touches roof, set promiscuity failed, promiscuity "
					    "feature of device might be broken.\n",
			       dev->name);
			return -EOVERFLOW;
		}
	}
	if ((u16)dev->flags != old_flags) {
		printk(KERN_INFO "device %s %s promiscuous mode\n", dev->name,
		       (dev->flags & IFF_PROMISC) ? "entered" : "left");
		dev_change_rx_flags(dev, IFF_PROMISC);
	}
	return 0;
}

int __dev_set_allmulti(struct net_device *dev, int inc)
{
	u16 old_flags = dev->flags;

	dev->flags |= IFF_ALLMULTI;
	dev->allmulti += inc;
	if (dev->allmulti == 0) {
		if (inc < 0) {
			dev->flags &= ~IFF_ALLMULTI;
		} else {
			dev->allmulti -= inc;
			printk(KERN_WARNING "%s: allmulti touches roof, set allmulti failed, allmulti feature of "
					    "device might be broken.\n",
			       dev->name);
			return -EOVERFLOW;
		}
	}
	if ((u16)dev->flags != old_flags)
		dev_change_rx_flags(dev, IFF_ALLMULTI);
	return 0;
}

} // namespace

extern "C" {
void netif_dormant_on(struct net_device *dev)
{
	if (!test_and_set_bit(__LINK_STATE_DORMANT, &dev->state))
		linkwatch_fire_event(dev);
}

void netif_dormant_off(struct net_device *dev)
{
	if (test_and_clear_bit(__LINK_STATE_DORMANT, &dev->state))
		linkwatch_fire_event(dev);
}
}

// The receive mode with the address-list lock held.
extern "C" void __dev_set_rx_mode(struct net_device *dev)
{
	const struct netdev_methods *ops = dev->netdev_ops;

	if (!(dev->flags & IFF_UP) || !netif_device_present(dev))
		return;
	if (ops && ops->ndo_set_rx_mode) {
		ops->ndo_set_rx_mode(dev);
		return;
	}
	// Without a unicast filter the secondary addresses need promiscuity.
	if (dev->uc.count > 0 && !dev->uc_promisc) {
		__dev_set_promiscuity(dev, 1);
		dev->uc_promisc = 1;
	} else if (dev->uc.count == 0 && dev->uc_promisc) {
		__dev_set_promiscuity(dev, -1);
		dev->uc_promisc = 0;
	}
	if (ops && ops->ndo_set_multicast_list)
		ops->ndo_set_multicast_list(dev);
}

extern "C" {

int dev_open(struct net_device *dev)
{
	const struct netdev_methods *ops = dev->netdev_ops;
	int ret;

	ASSERT_RTNL();
	if (dev->flags & IFF_UP)
		return 0;
	if (!netif_device_present(dev))
		return -ENODEV;
	ret = notifier_to_errno(call_netdevice_notifiers(NETDEV_PRE_UP, dev));
	if (ret)
		return ret;

	set_bit(__LINK_STATE_START, &dev->state);
	if (ops && ops->ndo_validate_addr)
		ret = ops->ndo_validate_addr(dev);
	if (!ret && ops && ops->ndo_open)
		ret = ops->ndo_open(dev);
	if (ret) {
		clear_bit(__LINK_STATE_START, &dev->state);
		return ret;
	}

	dev->flags |= IFF_UP;
	dev_set_rx_mode(dev);
	netdev_qdiscs_activate(dev);
	call_netdevice_notifiers(NETDEV_UP, dev);
	return 0;
}

int dev_close(struct net_device *dev)
{
	const struct netdev_methods *ops = dev->netdev_ops;

	ASSERT_RTNL();
	if (!(dev->flags & IFF_UP))
		return 0;
	call_netdevice_notifiers(NETDEV_GOING_DOWN, dev);
	clear_bit(__LINK_STATE_START, &dev->state);
	// The transmit road and NAPI polls test the started bit.
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	netdev_qdiscs_deactivate(dev);
	if (ops && ops->ndo_stop)
		ops->ndo_stop(dev);
	dev->flags &= ~IFF_UP;
	call_netdevice_notifiers(NETDEV_DOWN, dev);
	return 0;
}

int dev_change_flags(struct net_device *dev, u32 flags)
{
	u32 old_flags = dev->flags;
	int ret = 0;

	ASSERT_RTNL();
	dev->flags = (flags & flags_taken) | (dev->flags & flags_kept);

	if ((old_flags ^ flags) & IFF_MULTICAST)
		dev_change_rx_flags(dev, IFF_MULTICAST);
	dev_set_rx_mode(dev);

	if ((old_flags ^ flags) & IFF_UP) {
		ret = (old_flags & IFF_UP) ? dev_close(dev) : dev_open(dev);
		if (!ret)
			dev_set_rx_mode(dev);
	}

	if ((dev->flags & IFF_UP) && ((old_flags ^ dev->flags) & ~flags_kept))
		call_netdevice_notifiers(NETDEV_CHANGE, dev);

	if ((flags ^ dev->gflags) & IFF_PROMISC) {
		int inc = (flags & IFF_PROMISC) ? 1 : -1;
		dev->gflags ^= IFF_PROMISC;
		dev_set_promiscuity(dev, inc);
	}
	if ((flags ^ dev->gflags) & IFF_ALLMULTI) {
		int inc = (flags & IFF_ALLMULTI) ? 1 : -1;
		dev->gflags ^= IFF_ALLMULTI;
		dev_set_allmulti(dev, inc);
	}

	u32 changes = old_flags ^ dev->flags;
	if (changes)
		rtnl_link_notify(RTM_NEWLINK, dev, changes & ~(IFF_UP | IFF_RUNNING));
	return ret;
}

int dev_set_promiscuity(struct net_device *dev, int inc)
{
	u32 old_flags = dev->flags;
	int err = __dev_set_promiscuity(dev, inc);

	if (err < 0)
		return err;
	if (dev->flags != old_flags)
		dev_set_rx_mode(dev);
	return err;
}

int dev_set_allmulti(struct net_device *dev, int inc)
{
	u32 old_flags = dev->flags;
	int err = __dev_set_allmulti(dev, inc);

	if (err < 0)
		return err;
	if (dev->flags != old_flags)
		dev_set_rx_mode(dev);
	return err;
}

void dev_set_rx_mode(struct net_device *dev)
{
	spin_lock_bh(&dev->addr_list_lock);
	__dev_set_rx_mode(dev);
	spin_unlock_bh(&dev->addr_list_lock);
}

// For modules that keep the unicast filter themselves.
void dev_promisc_mf(struct net_device *dev, int value) { dev->uc_promisc = value; }

int dev_set_mtu(struct net_device *dev, int new_mtu)
{
	const struct netdev_methods *ops = dev->netdev_ops;
	int err = 0;

	if ((u32)new_mtu == dev->mtu)
		return 0;
	if (new_mtu < 0)
		return -EINVAL;
	if (!netif_device_present(dev))
		return -ENODEV;
	if (ops && ops->ndo_change_mtu)
		err = ops->ndo_change_mtu(dev, new_mtu);
	else
		dev->mtu = new_mtu;
	if (!err && (dev->flags & IFF_UP))
		call_netdevice_notifiers(NETDEV_CHANGEMTU, dev);
	return err;
}

int dev_set_mac_address(struct net_device *dev, struct sockaddr *sa)
{
	const struct netdev_methods *ops = dev->netdev_ops;

	if (!ops || !ops->ndo_set_mac_address)
		return -EOPNOTSUPP;
	if (sa->sa_family != dev->type)
		return -EINVAL;
	if (!netif_device_present(dev))
		return -ENODEV;
	int err = ops->ndo_set_mac_address(dev, sa);
	if (!err)
		call_netdevice_notifiers(NETDEV_CHANGEADDR, dev);
	return err;
}

int dev_change_name(struct net_device *dev, const char *newname)
{
	char oldname[IFNAMSIZ];
	struct net_namespace *net = dev_net(dev);
	int err, ret;

	ASSERT_RTNL();
	if (dev->flags & IFF_UP)
		return -EBUSY;
	if (!strncmp(newname, dev->name, IFNAMSIZ))
		return 0;

	memcpy(oldname, dev->name, IFNAMSIZ);
	err = dev_get_valid_name(net, newname, dev->name, true);
	if (err < 0)
		return err;

rollback:
	ret = device_rename(&dev->dev, dev->name);
	if (ret) {
		memcpy(dev->name, oldname, IFNAMSIZ);
		return ret;
	}

	write_lock_bh(&dev_base_lock);
	hlist_del(&dev->name_hlist);
	write_unlock_bh(&dev_base_lock);
	// Lookups walking the old bucket without the lock finish first.
	synchronize_rcu();
	write_lock_bh(&dev_base_lock);
	hlist_add_head(&dev->name_hlist, dev_name_hash(net, dev->name));
	write_unlock_bh(&dev_base_lock);

	ret = notifier_to_errno(call_netdevice_notifiers(NETDEV_CHANGENAME, dev));
	if (ret) {
		if (err >= 0) {
			err = ret;
			memcpy(dev->name, oldname, IFNAMSIZ);
			goto rollback;
		}
		printk(KERN_ERR "%s: name change rollback failed: %d.\n", dev->name, ret);
	}
	return err;
}

int dev_set_alias(struct net_device *dev, const char *alias, size_t len)
{
	ASSERT_RTNL();
	if (len >= IFALIASZ)
		return -EINVAL;
	if (!len) {
		kfree(dev->ifalias);
		dev->ifalias = nullptr;
		return 0;
	}
	auto *buf = (char *)krealloc(dev->ifalias, len + 1, GFP_KERNEL);
	if (!buf)
		return -ENOMEM;
	dev->ifalias = buf;
	memcpy(buf, alias, len);
	buf[len] = '\0';
	return len;
}

void dev_load(struct net_namespace *net, const char *name)
{
	rcu_read_lock();
	bool no_module = !dev_get_by_name_rcu(net, name);
	rcu_read_unlock();

	if (no_module && capable(CAP_NET_ADMIN))
		no_module = request_module("netdev-%s", name);
	if (no_module && capable(CAP_SYS_MODULE)) {
		if (!request_module("%s", name))
			printk(KERN_ERR "Loading kernel module for a network device with CAP_SYS_MODULE "
					"(deprecated).  Use CAP_NET_ADMIN and alias netdev-%s instead\n",
			       name);
	}
}

void dev_disable_lro(struct net_device *dev)
{
	const struct ethtool_methods *ops = dev->ethtool_ops;

	if (ops && ops->get_flags && ops->set_flags) {
		u32 flags = ops->get_flags(dev);
		if (flags & ETH_FLAG_LRO)
			ops->set_flags(dev, flags & ~ETH_FLAG_LRO);
	}
	WARN_ON(dev->features & NETIF_F_LRO);
}

void netif_stacked_transfer_operstate(const struct net_device *rootdev, struct net_device *dev)
{
	if (rootdev->operstate == IF_OPER_DORMANT)
		netif_dormant_on(dev);
	else
		netif_dormant_off(dev);

	if (netif_carrier_ok(rootdev)) {
		if (!netif_carrier_ok(dev))
			netif_carrier_on(dev);
	} else if (netif_carrier_ok(dev)) {
		netif_carrier_off(dev);
	}
}

EXPORT_SYMBOL(dev_open);
EXPORT_SYMBOL(dev_close);
EXPORT_SYMBOL(dev_change_flags);
EXPORT_SYMBOL(dev_set_promiscuity);
EXPORT_SYMBOL(dev_set_allmulti);
EXPORT_SYMBOL(dev_promisc_mf);
EXPORT_SYMBOL(dev_set_mtu);
EXPORT_SYMBOL(dev_set_mac_address);
EXPORT_SYMBOL(dev_load);
EXPORT_SYMBOL(dev_disable_lro);
EXPORT_SYMBOL(netif_stacked_transfer_operstate);
}
