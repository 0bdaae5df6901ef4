// Link kinds until routing netlink lands: the list its link requests will
// search by kind. Routing netlink's change deletes this file.
#include <orvane/rtnetlink.h>
#include <orvane/netdevice.h>
#include <orvane/list.h>
#include <orvane/export.h>

extern "C" {

static LIST_HEAD(link_ops);

int __rtnl_link_register(struct rtnl_link_methods *ops)
{
	if (!ops->dellink)
		ops->dellink = unregister_netdevice_queue;
	list_add_tail(&ops->list, &link_ops);
	return 0;
}
EXPORT_SYMBOL(__rtnl_link_register);

int rtnl_link_register(struct rtnl_link_methods *ops)
{
	rtnl_lock();
	int err = __rtnl_link_register(ops);
	rtnl_unlock();
	return err;
}
EXPORT_SYMBOL(rtnl_link_register);

void __rtnl_link_unregister(struct rtnl_link_methods *ops) { list_del(&ops->list); }
EXPORT_SYMBOL(__rtnl_link_unregister);

void rtnl_link_unregister(struct rtnl_link_methods *ops)
{
	rtnl_lock();
	__rtnl_link_unregister(ops);
	rtnl_unlock();
}
EXPORT_SYMBOL(rtnl_link_unregister);
}
