// Before the diverter: no module can have registered, so nothing takes an
// offered packet.
#include <net/dualstack.h>

extern "C" {
int inet_dualstack_handler(u32, struct skbuff *) { return 1; }
}
