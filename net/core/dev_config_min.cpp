// Before the configuration operations no device can be opened and no
// address can join its unicast or multicast list: closing and flushing
// find nothing to do, and a change of a device's settings is refused.
#include <orvane/netdevice.h>
#include <orvane/errno.h>

extern "C" {
int dev_close(struct net_device *) { return 0; }
void dev_unicast_flush(struct net_device *) {}
void dev_addr_discard(struct net_device *) {}
int dev_change_flags(struct net_device *, u32) { return -EOPNOTSUPP; }
int dev_set_mtu(struct net_device *, int) { return -EOPNOTSUPP; }
int dev_set_mac_address(struct net_device *, struct sockaddr *) { return -EOPNOTSUPP; }
int dev_change_name(struct net_device *, const char *) { return -EOPNOTSUPP; }
int dev_set_alias(struct net_device *, const char *, size_t) { return -EOPNOTSUPP; }
// Every device is built in: there is no module to load for a name.
void dev_load(struct net_namespace *, const char *) {}
}
