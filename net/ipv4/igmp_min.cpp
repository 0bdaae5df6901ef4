// No multicast group membership yet: devices join no group, so no
// multicast datagram is for this host.
#include <orvane/igmp.h>

extern "C" void ip_mc_init_dev(struct in_device *) {}
extern "C" void ip_mc_up(struct in_device *) {}
extern "C" void ip_mc_down(struct in_device *) {}
extern "C" void ip_mc_destroy_dev(struct in_device *) {}
extern "C" void ip_mc_unmap(struct in_device *) {}
extern "C" void ip_mc_remap(struct in_device *) {}
extern "C" int ip_check_mc(struct in_device *, __be32, __be32, u16) { return 0; }
