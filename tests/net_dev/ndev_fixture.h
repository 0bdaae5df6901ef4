// Network devices for the ioctl, sysfs and boot-table tests: the start-up
// namespaces with the registry and the device class over the booted VFS
// and sysfs, devices registered with a driver whose methods record their
// calls, and unregistered again after each test.
#pragma once
#include "../sysfs/sysfs_fixture.h"
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/netdevice.h>
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/netdevice.h>
#include <orvane/ethtool.h>
#include <orvane/cred.h>
#include <orvane/sched.h>
#include <net/net_namespace.h>

// What the test driver's methods saw ("ioctl:0x89f0", "vid_add:100").
extern std::vector<std::string> ndev_driver_log;
extern const struct netdev_methods ndev_test_ops;      // every slot the ioctls use
extern const struct netdev_methods ndev_plain_ops;     // none of them
extern const struct ethtool_methods ndev_test_ethtool; // settings and the snapshot extension

#include "cred_scope.h"

class NetDevTest : public SysfsTest {
protected:
	std::vector<struct net_device *> registered;
	void SetUp() override;
	void TearDown() override;
	// An Ethernet-like device with the test driver, registered in net.
	struct net_device *add(const char *name, struct net_namespace *net = &init_net,
			       const struct netdev_methods *ops = &ndev_test_ops);
	void remove(struct net_device *dev);
	static struct net_namespace *vrf(u32 id);
};
