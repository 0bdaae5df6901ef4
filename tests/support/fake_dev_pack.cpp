// Host stand-in for the receive road's handler list: it records the
// handlers added and removed, for tests of protocols that register one.
#include "kheaders_prep.h"
#include <orvane/netdevice.h>
#include "fake_dev_pack.h"

extern "C" {
struct packet_handler *fake_dev_pack_last;
int fake_dev_pack_count;

void dev_add_pack(struct packet_handler *pt)
{
	fake_dev_pack_last = pt;
	fake_dev_pack_count++;
}

void __dev_remove_pack(struct packet_handler *pt) { fake_dev_pack_count--; }
void dev_remove_pack(struct packet_handler *pt) { __dev_remove_pack(pt); }
}
