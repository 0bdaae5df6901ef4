// The address lists of a device: its own hardware addresses (dev_addrs),
// the secondary unicast list (uc) and the list primitives the multicast
// list is built on. Hardware address entries are freed after a grace
// period: the roads read dev_addr without locks.
#include <orvane/netdevice.h>
#include <orvane/rtnetlink.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/printk.h>
#include <orvane/rcupdate.h>
#include "dev_addr.h"

namespace {

void ha_free_rcu(struct rcu_callback *head)
{
	kfree(container_of(head, struct netdev_hw_addr, rcu_head));
}

void ha_unlink(struct netdev_hw_addr_list *list, struct netdev_hw_addr *ha)
{
	list_del(&ha->list);
	call_rcu(&ha->rcu_head, ha_free_rcu);
	list->count--;
}

int __hw_addr_add(struct netdev_hw_addr_list *list, const unsigned char *addr, int addr_len,
		  unsigned char addr_type)
{
	struct netdev_hw_addr *ha;

	if (addr_len > MAX_ADDR_LEN)
		return -EINVAL;
	list_for_each_entry (ha, &list->list, list) {
		if (!memcmp(ha->addr, addr, addr_len) && ha->type == addr_type) {
			ha->refcount++;
			return 0;
		}
	}
	ha = (struct netdev_hw_addr *)kzalloc(sizeof(*ha), GFP_ATOMIC);
	if (!ha)
		return -ENOMEM;
	memcpy(ha->addr, addr, addr_len);
	ha->type = addr_type;
	ha->refcount = 1;
	ha->synced = false;
	list_add_tail(&ha->list, &list->list);
	list->count++;
	return 0;
}

// Type 0 matches an entry of any type.
int __hw_addr_del(struct netdev_hw_addr_list *list, const unsigned char *addr, int addr_len,
		  unsigned char addr_type)
{
	struct netdev_hw_addr *ha;

	list_for_each_entry (ha, &list->list, list) {
		if (!memcmp(ha->addr, addr, addr_len) && (ha->type == addr_type || !addr_type)) {
			if (--ha->refcount)
				return 0;
			ha_unlink(list, ha);
			return 0;
		}
	}
	return -ENOENT;
}

int __hw_addr_add_multiple(struct netdev_hw_addr_list *to_list, struct netdev_hw_addr_list *from_list,
			   int addr_len, unsigned char addr_type)
{
	struct netdev_hw_addr *ha, *ha2;

	list_for_each_entry (ha, &from_list->list, list) {
		unsigned char type = addr_type ? addr_type : ha->type;
		int err = __hw_addr_add(to_list, ha->addr, addr_len, type);
		if (!err)
			continue;
		// Take back what this call added, and only that.
		list_for_each_entry (ha2, &from_list->list, list) {
			if (ha2 == ha)
				break;
			__hw_addr_del(to_list, ha2->addr, addr_len, addr_type ? addr_type : ha2->type);
		}
		return err;
	}
	return 0;
}

void __hw_addr_del_multiple(struct netdev_hw_addr_list *to_list, struct netdev_hw_addr_list *from_list,
			    int addr_len, unsigned char addr_type)
{
	struct netdev_hw_addr *ha;

	list_for_each_entry (ha, &from_list->list, list)
		__hw_addr_del(to_list, ha->addr, addr_len, addr_type ? addr_type : ha->type);
}

int __hw_addr_sync(struct netdev_hw_addr_list *to_list, struct netdev_hw_addr_list *from_list, int addr_len)
{
	struct netdev_hw_addr *ha, *tmp;
	int err = 0;

	list_for_each_entry_safe (ha, tmp, &from_list->list, list) {
		if (!ha->synced) {
			err = __hw_addr_add(to_list, ha->addr, addr_len, ha->type);
			if (err)
				break;
			ha->synced = true;
			ha->refcount++;
		} else if (ha->refcount == 1) {
			// Only the sync's own reference is left: the source dropped it.
			__hw_addr_del(to_list, ha->addr, addr_len, ha->type);
			__hw_addr_del(from_list, ha->addr, addr_len, ha->type);
		}
	}
	return err;
}

void __hw_addr_unsync(struct netdev_hw_addr_list *to_list, struct netdev_hw_addr_list *from_list, int addr_len)
{
	struct netdev_hw_addr *ha, *tmp;

	list_for_each_entry_safe (ha, tmp, &from_list->list, list) {
		if (ha->synced) {
			__hw_addr_del(to_list, ha->addr, addr_len, ha->type);
			ha->synced = false;
			__hw_addr_del(from_list, ha->addr, addr_len, ha->type);
		}
	}
}

void __hw_addr_flush(struct netdev_hw_addr_list *list)
{
	struct netdev_hw_addr *ha, *tmp;

	list_for_each_entry_safe (ha, tmp, &list->list, list)
		ha_unlink(list, ha);
	list->count = 0;
}

} // namespace

extern "C" {

void dev_addr_flush(struct net_device *dev)
{
	__hw_addr_flush(&dev->dev_addrs);
	dev->dev_addr = nullptr;
}

int dev_addr_add(struct net_device *dev, unsigned char *addr, unsigned char addr_type)
{
	ASSERT_RTNL();
	int err = __hw_addr_add(&dev->dev_addrs, addr, dev->addr_len, addr_type);
	if (!err)
		call_netdevice_notifiers(NETDEV_CHANGEADDR, dev);
	return err;
}

int dev_addr_del(struct net_device *dev, unsigned char *addr, unsigned char addr_type)
{
	ASSERT_RTNL();
	// dev_addr points into the first entry: it stays while it is the last
	// reference. Other addresses can still go.
	if (!list_empty(&dev->dev_addrs.list)) {
		auto *first = list_first_entry(&dev->dev_addrs.list, struct netdev_hw_addr, list);
		if (first->addr == dev->dev_addr && first->refcount == 1 && !memcmp(first->addr, addr, dev->addr_len) &&
		    (first->type == addr_type || !addr_type))
			return -ENOENT;
	}
	int err = __hw_addr_del(&dev->dev_addrs, addr, dev->addr_len, addr_type);
	if (!err)
		call_netdevice_notifiers(NETDEV_CHANGEADDR, dev);
	return err;
}

int dev_addr_add_multiple(struct net_device *to_dev, struct net_device *from_dev, unsigned char addr_type)
{
	ASSERT_RTNL();
	if (from_dev->addr_len != to_dev->addr_len)
		return -EINVAL;
	int err = __hw_addr_add_multiple(&to_dev->dev_addrs, &from_dev->dev_addrs, to_dev->addr_len, addr_type);
	if (!err)
		call_netdevice_notifiers(NETDEV_CHANGEADDR, to_dev);
	return err;
}

int dev_addr_del_multiple(struct net_device *to_dev, struct net_device *from_dev, unsigned char addr_type)
{
	ASSERT_RTNL();
	if (from_dev->addr_len != to_dev->addr_len)
		return -EINVAL;
	__hw_addr_del_multiple(&to_dev->dev_addrs, &from_dev->dev_addrs, to_dev->addr_len, addr_type);
	call_netdevice_notifiers(NETDEV_CHANGEADDR, to_dev);
	return 0;
}

int dev_unicast_add(struct net_device *dev, void *addr)
{
	ASSERT_RTNL();
	spin_lock_bh(&dev->addr_list_lock);
	int err = __hw_addr_add(&dev->uc, (const unsigned char *)addr, dev->addr_len, NETDEV_HW_ADDR_T_UNICAST);
	if (!err)
		__dev_set_rx_mode(dev);
	spin_unlock_bh(&dev->addr_list_lock);
	return err;
}

int dev_unicast_delete(struct net_device *dev, void *addr)
{
	ASSERT_RTNL();
	spin_lock_bh(&dev->addr_list_lock);
	int err = __hw_addr_del(&dev->uc, (const unsigned char *)addr, dev->addr_len, NETDEV_HW_ADDR_T_UNICAST);
	if (!err)
		__dev_set_rx_mode(dev);
	spin_unlock_bh(&dev->addr_list_lock);
	return err;
}

int dev_unicast_sync(struct net_device *to, struct net_device *from)
{
	if (to->addr_len != from->addr_len)
		return -EINVAL;
	spin_lock_bh(&to->addr_list_lock);
	int err = __hw_addr_sync(&to->uc, &from->uc, to->addr_len);
	if (!err)
		__dev_set_rx_mode(to);
	spin_unlock_bh(&to->addr_list_lock);
	return err;
}

void dev_unicast_unsync(struct net_device *to, struct net_device *from)
{
	if (to->addr_len != from->addr_len)
		return;
	spin_lock_bh(&from->addr_list_lock);
	spin_lock(&to->addr_list_lock);
	__hw_addr_unsync(&to->uc, &from->uc, to->addr_len);
	__dev_set_rx_mode(to);
	spin_unlock(&to->addr_list_lock);
	spin_unlock_bh(&from->addr_list_lock);
}

void dev_unicast_flush(struct net_device *dev)
{
	spin_lock_bh(&dev->addr_list_lock);
	__hw_addr_flush(&dev->uc);
	spin_unlock_bh(&dev->addr_list_lock);
}

int __dev_addr_add(struct dev_addr_list **list, int *count, void *addr, int alen, int glbl)
{
	struct dev_addr_list *da;

	if (alen > MAX_ADDR_LEN)
		return -EINVAL;
	for (da = *list; da; da = da->next) {
		if (da->da_addrlen == alen && !memcmp(da->da_addr, addr, alen)) {
			if (glbl) {
				int old = da->da_gusers;
				da->da_gusers = 1;
				// A second global add is the same wish.
				if (old)
					return 0;
			}
			da->da_users++;
			return 0;
		}
	}
	da = (struct dev_addr_list *)kzalloc(sizeof(*da), GFP_ATOMIC);
	if (!da)
		return -ENOMEM;
	memcpy(da->da_addr, addr, alen);
	da->da_addrlen = alen;
	da->da_users = 1;
	da->da_gusers = glbl ? 1 : 0;
	da->next = *list;
	*list = da;
	(*count)++;
	return 0;
}

int __dev_addr_delete(struct dev_addr_list **list, int *count, void *addr, int alen, int glbl)
{
	struct dev_addr_list *da;

	for (struct dev_addr_list **prev = list; (da = *prev); prev = &da->next) {
		if (da->da_addrlen != alen || memcmp(da->da_addr, addr, alen))
			continue;
		if (glbl) {
			if (!da->da_gusers)
				return -ENOENT;
			da->da_gusers = 0;
		}
		if (--da->da_users)
			return 0;
		*prev = da->next;
		kfree(da);
		(*count)--;
		return 0;
	}
	return -ENOENT;
}

int __dev_addr_sync(struct dev_addr_list **to, int *to_count, struct dev_addr_list **from, int *from_count)
{
	int err = 0;

	for (struct dev_addr_list *da = *from, *next; da; da = next) {
		next = da->next;
		if (!da->da_synced) {
			err = __dev_addr_add(to, to_count, da->da_addr, da->da_addrlen, 0);
			if (err < 0)
				break;
			da->da_synced = 1;
			da->da_users++;
		} else if (da->da_users == 1) {
			__dev_addr_delete(to, to_count, da->da_addr, da->da_addrlen, 0);
			__dev_addr_delete(from, from_count, da->da_addr, da->da_addrlen, 0);
		}
	}
	return err;
}

void __dev_addr_unsync(struct dev_addr_list **to, int *to_count, struct dev_addr_list **from, int *from_count)
{
	for (struct dev_addr_list *da = *from, *next; da; da = next) {
		next = da->next;
		if (da->da_synced) {
			__dev_addr_delete(to, to_count, da->da_addr, da->da_addrlen, 0);
			da->da_synced = 0;
			__dev_addr_delete(from, from_count, da->da_addr, da->da_addrlen, 0);
		}
	}
}

void dev_addr_discard(struct net_device *dev)
{
	spin_lock_bh(&dev->addr_list_lock);
	while (struct dev_addr_list *da = dev->mc_list) {
		dev->mc_list = da->next;
		if (da->da_users > da->da_gusers)
			printk("__dev_addr_discard: address leakage! da_users=%d\n", da->da_users);
		kfree(da);
	}
	dev->mc_count = 0;
	spin_unlock_bh(&dev->addr_list_lock);
}

EXPORT_SYMBOL(dev_addr_add);
EXPORT_SYMBOL(dev_addr_del);
EXPORT_SYMBOL(dev_addr_add_multiple);
EXPORT_SYMBOL(dev_addr_del_multiple);
EXPORT_SYMBOL(dev_unicast_add);
EXPORT_SYMBOL(dev_unicast_delete);
EXPORT_SYMBOL(dev_unicast_sync);
EXPORT_SYMBOL(dev_unicast_unsync);
}
