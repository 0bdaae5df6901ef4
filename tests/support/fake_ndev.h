// Stand-ins for the network device core's neighbours in host programs of
// the device ioctls, statistics files and sysfs: the registry's lookups
// (fake_ndev_lookup), RTNL (fake_ndev_rtnl), the configuration operations
// (fake_ndev_config) and per-namespace registration (fake_ndev_pernet).
#pragma once
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/netdevice.h>
#include <net/net_namespace.h>

struct fake_ndev_event {
	unsigned long event;
	struct net_device *dev;
};
extern std::vector<fake_ndev_event> fake_ndev_events;
// Makes dev findable in net (and sets its namespace).
void fake_ndev_list(struct net_device *dev, struct net_namespace *net);
void fake_ndev_unlist(struct net_device *dev);

// RTNL: whether it is held, and whether the next try-locks fail.
extern bool fake_rtnl_held;
extern bool fake_rtnl_busy;

// Every configuration call, as "name:dev:value" ("mtu:eth0:1500").
extern std::vector<std::string> fake_ndev_calls;
// The answer of the next configuration call (0: succeed and apply).
extern int fake_ndev_answer;
