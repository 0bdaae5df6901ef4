// Device addresses (not built yet): no device has an IPv4 configuration;
// an interface's chosen address is the test's.
#include "fakes.h"
#include <orvane/inetdevice.h>

namespace icmpt {
__be32 select_addr;
}

extern "C" {
struct in_device *in_dev_get(const struct net_device *) { return nullptr; }
void in_dev_finish_destroy(struct in_device *) {}
__be32 inet_select_addr(const struct net_device *, __be32, int) { return icmpt::select_addr; }
}

extern "C" {
struct in_device *inetdev_by_index(struct net_namespace *, int) { return nullptr; }
int inet_addr_on_subnet(struct in_device *, __be32, __be32) { return 0; }
__be32 inet_confirm_local(struct in_device *, __be32, __be32, int) { return 0; }
struct ipv4_ifaddr *inet_ifa_by_prefix(struct in_device *, __be32, __be32) { return nullptr; }
int register_inetaddr_notifier(struct notifier *) { return 0; }
int unregister_inetaddr_notifier(struct notifier *) { return 0; }
void devinet_setup(void) {}
}
