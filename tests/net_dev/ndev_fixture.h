// Devices for the ioctl, statistics-file and sysfs tests: records made the
// way allocation makes them, listed in the initial namespace through the
// registry's stand-in, with a driver whose methods record their calls.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "fake_ndev.h"
#include "kheaders_prep.h"
#include <orvane/netdevice.h>
#include <orvane/ethtool.h>
#include <orvane/cred.h>
#include <orvane/sched.h>

// What the test driver's methods saw ("ioctl:0x89f0", "vid_add:100").
extern std::vector<std::string> ndev_driver_log;
extern const struct netdev_methods ndev_test_ops;      // every slot the ioctls use
extern const struct netdev_methods ndev_plain_ops;     // none of them
extern const struct ethtool_methods ndev_test_ethtool; // settings and the snapshot extension

// A device as allocation leaves it; free with ndev_free.
struct net_device *ndev_alloc(const char *name, const struct netdev_methods *ops = &ndev_test_ops,
			      unsigned int queues = 1);
void ndev_free(struct net_device *dev);

// Runs the body with or without CAP_NET_ADMIN.
struct cred_scope {
	struct cred c {};
	const struct cred *saved;
	explicit cred_scope(bool admin)
	{
		c.cap_effective = admin ? CAP_FULL_SET : CAP_EMPTY_SET;
		saved = current->cred;
		current->cred = &c;
	}
	~cred_scope() { current->cred = saved; }
};
