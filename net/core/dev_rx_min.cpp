// Before the receive road there is no backlog to hold a device's packets
// and no NAPI context on any device.
#include <orvane/netdevice.h>
#include <orvane/bug.h>

extern "C" {
void dev_flush_backlog(struct net_device *) {}
void netif_napi_del(struct napi_context *) { BUG(); }
}
