// No receive road yet: nothing delivers packets, so a handler has nowhere
// to be linked.
#include <orvane/netdevice.h>

extern "C" {
void dev_add_pack(struct packet_handler *pt) {}
void __dev_remove_pack(struct packet_handler *pt) {}
}
