// Stand-ins for the device-address functions the front end and the route
// information call (over the records the fixture builds by hand), and for
// the route cache and ARP, whose calls are recorded.
#include <gtest/gtest.h>
#include "fakes.h"
#include <orvane/netdevice.h>
#include <orvane/inetdevice.h>
#include <net/route.h>
#include <net/arp.h>
#include <net/neighbour.h>
#include <net/netlink.h>

std::vector<cache_call> &fake_cache_calls()
{
	static std::vector<cache_call> v;
	return v;
}

static struct notifier *inetaddr_nb;
struct notifier *fake_inetaddr_notifier() { return inetaddr_nb; }

extern "C" {
// Device addresses: the records the fixture builds by hand; the fixture
// keeps their base reference.
struct in_device *inetdev_by_index(struct net_namespace *net, int ifindex)
{
	struct net_device *dev = __dev_get_by_index(net, ifindex);
	struct in_device *idev = dev ? dev->ip_ptr : nullptr;
	if (idev)
		in_dev_hold(idev);
	return idev;
}
void in_dev_finish_destroy(struct in_device *) {}
struct ipv4_ifaddr *inet_ifa_by_prefix(struct in_device *idev, __be32 prefix, __be32 mask)
{
	for (struct ipv4_ifaddr *ifa = idev->ifa_list; ifa; ifa = ifa->ifa_next)
		if (!(ifa->ifa_flags & IFA_F_SECONDARY) && ifa->ifa_mask == mask && inet_ifa_match(prefix, ifa))
			return ifa;
	return nullptr;
}
__be32 inet_select_addr(const struct net_device *dev, __be32, int scope)
{
	struct in_device *idev = dev ? dev->ip_ptr : nullptr;
	for (struct ipv4_ifaddr *ifa = idev ? idev->ifa_list : nullptr; ifa; ifa = ifa->ifa_next)
		if (!(ifa->ifa_flags & IFA_F_SECONDARY) && ifa->ifa_scope <= scope)
			return ifa->ifa_local;
	return 0;
}
int register_inetaddr_notifier(struct notifier *nb)
{
	inetaddr_nb = nb;
	return 0;
}

void route_cache_flush(struct net_namespace *, int delay) { fake_cache_calls().push_back({"flush", delay}); }
void route_cache_flush_all(void) { fake_cache_calls().push_back({"flush_all", 0}); }
int ip_route_dump(struct skbuff *skb, struct netlink_dump_state *)
{
	fake_cache_calls().push_back({"dump", 0});
	return 0;
}
struct neigh_table arp_tbl; // no neighbours: every gateway's state is 0
void arp_device_down(struct net_device *dev) { fake_cache_calls().push_back({"arp_down", dev->ifindex}); }
}
