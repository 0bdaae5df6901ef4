// Before the receive road nothing delivers packets, so a protocol's
// handler has nowhere to be linked.
#include <orvane/netdevice.h>

extern "C" {
void dev_add_pack(struct packet_handler *) {}
void __dev_remove_pack(struct packet_handler *) {}
}
