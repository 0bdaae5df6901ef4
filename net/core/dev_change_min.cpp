// Before the configuration operations a change of a device's settings is
// refused; every device is built in, so no name has a module to load.
#include <orvane/netdevice.h>
#include <orvane/errno.h>

extern "C" {
int dev_change_flags(struct net_device *, u32) { return -EOPNOTSUPP; }
int dev_set_mtu(struct net_device *, int) { return -EOPNOTSUPP; }
int dev_set_mac_address(struct net_device *, struct sockaddr *) { return -EOPNOTSUPP; }
int dev_change_name(struct net_device *, const char *) { return -EOPNOTSUPP; }
int dev_set_alias(struct net_device *, const char *, size_t) { return -EOPNOTSUPP; }
void dev_load(struct net_namespace *, const char *) {}
}
