// Before the configuration operations no device can be opened and no
// address can join its unicast or multicast list: closing and flushing
// find nothing to do.
#include <orvane/netdevice.h>

extern "C" {
int dev_close(struct net_device *) { return 0; }
void dev_unicast_flush(struct net_device *) {}
void dev_addr_discard(struct net_device *) {}
}
