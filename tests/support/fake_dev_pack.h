// fake_dev_pack.h: what the host stand-in of the packet-handler list saw.
#pragma once

extern "C" {
struct packet_handler;
// The handler added last, and how many are in (added less removed).
extern struct packet_handler *fake_dev_pack_last;
extern int fake_dev_pack_count;
}
