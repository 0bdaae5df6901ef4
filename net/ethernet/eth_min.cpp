// No Ethernet device exists before the link layer: nothing classifies a
// frame yet.
#include <orvane/etherdevice.h>
#include <orvane/bug.h>

extern "C" {
__be16 eth_type_trans(struct skbuff *, struct net_device *) { BUG(); }
}
