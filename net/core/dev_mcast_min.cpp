// Before the multicast lists no address can be added to a device.
#include <orvane/netdevice.h>
#include <orvane/errno.h>

extern "C" {
int dev_mc_add(struct net_device *, void *, int, int) { return -EOPNOTSUPP; }
int dev_mc_delete(struct net_device *, void *, int, int) { return -ENOENT; }
}
