// No multicast group membership yet: devices join no group, so no
// multicast datagram is for this host.
#include <orvane/igmp.h>

extern "C" void ip_mc_device_init(struct in_device *) {}
extern "C" void ip_mc_device_up(struct in_device *) {}
extern "C" void ip_mc_device_down(struct in_device *) {}
extern "C" void ip_mc_device_destroy(struct in_device *) {}
extern "C" void ip_mc_device_unmap(struct in_device *) {}
extern "C" void ip_mc_device_remap(struct in_device *) {}
extern "C" int ip_mc_check_group(struct in_device *, __be32, __be32, u16) { return 0; }
