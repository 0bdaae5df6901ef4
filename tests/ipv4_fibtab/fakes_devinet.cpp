// The per-device IPv4 records and address selection: records the tests
// hand out themselves (holding a base reference), and a selection that
// answers what the test set.
#include "fakes.h"
#include <orvane/inetdevice.h>
#include <orvane/netdevice.h>

extern "C" {

struct in_device *inetdev_by_index(struct net_namespace *net, int ifindex)
{
	auto it = fake_in_devs.find(ifindex);
	if (it == fake_in_devs.end() || dev_net(it->second->dev) != net)
		return nullptr;
	in_dev_hold(it->second);
	return it->second;
}

// The tests keep a reference of their own: the last one never goes here.
void in_dev_finish_destroy(struct in_device *) {}

__be32 inet_select_addr(const struct net_device *dev, __be32 dst, int scope)
{
	fake_select_calls.push_back({dev, dst, scope});
	return fake_select_answer;
}
}
