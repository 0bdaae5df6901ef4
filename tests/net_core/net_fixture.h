// The six start-up namespaces with the registry's hashes, and devices made
// and registered by the tests, unregistered again after each.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "fake_workqueue.h"
#include "../fs_namei/fixture.h"
#include "kheaders_prep.h"
#include <orvane/netdevice.h>
#include <orvane/rtnetlink.h>
#include <orvane/device.h>
#include <orvane/err.h>
#include <orvane/abi/sched.h>
#include <net/net_namespace.h>

// Counts of ndo_init and ndo_uninit calls, shared by the counting callbacks and the tests; SetUp
// zeroes them, so each test reads only its own calls.
inline int inits, uninits;
extern "C" void idr_cache_boot_init(void);
extern "C" int netdev_kobject_init(void);

inline void net_boot_once()
{
	// The initializer of the static runs the boot steps at the first call in the process only;
	// later fixtures reuse the namespaces and operations it registered.
	static bool done = [] {
		// Registration adds each device to the class "net", in sysfs
		// (the boot of the VFS sets up the index caches too).
		namei_vfs_boot();
		driver_model_boot_init();
		EXPECT_EQ(netdev_kobject_init(), 0);
		net_ns_init();
		EXPECT_EQ(register_pernet_subsys(&netdev_net_ops), 0);
		EXPECT_EQ(register_pernet_device(&default_device_ops), 0);
		// Cleared after both sets of operations are registered and before a test registers its
		// first device.
		dev_boot_phase = false;
		return true;
	}();
	(void)done;
}

struct net_registry : ::testing::Test {
	std::vector<net_device *> registered;
	std::vector<net_namespace *> clones;

	static int counted_init(net_device *)
	{
		inits++;
		return 0;
	}
	static void counted_uninit(net_device *) { uninits++; }
	static constexpr netdev_methods ops = {.ndo_init = counted_init, .ndo_uninit = counted_uninit};
	static void setup(net_device *dev) { dev->netdev_ops = &ops; }

	void SetUp() override
	{
		net_boot_once();
		inits = uninits = 0;
	}
	void TearDown() override
	{
		// Devices go before the namespaces that hold them, newest first. A test that frees a
		// device itself must take it out of registered, or it is freed twice here.
		for (auto it = registered.rbegin(); it != registered.rend(); ++it) {
			unregister_netdev(*it);
			free_netdev(*it);
		}
		for (net_namespace *n : clones)
			put_net(n);
		// Runs the work queued up to here, after the last put_net, so none is carried into the
		// next test.
		fake_workqueue_run();
	}

	// The device is neither registered nor recorded: the caller frees it, or registers it and adds
	// it to registered.
	net_device *make(const char *name, net_namespace *net = &init_net)
	{
		net_device *d = alloc_netdev(0, name, setup);
		dev_net_set(d, net);
		return d;
	}
	net_device *add(const char *name, net_namespace *net = &init_net)
	{
		net_device *d = make(name, net);
		rtnl_lock();
		int err = register_netdevice(d);
		rtnl_unlock();
		EXPECT_EQ(err, 0) << name;
		registered.push_back(d);
		return d;
	}
	// Gives a null pointer when no namespace on the list has the id.
	static net_namespace *vrf(u32 id)
	{
		net_namespace *n;
		for_each_net (n)
			if (n->vrfid == id)
				return n;
		return nullptr;
	}
	net_namespace *clone_isolated()
	{
		net_namespace *n = net_ns_clone(CLONE_NEWNET, &init_net);
		EXPECT_FALSE(IS_ERR(n));
		clones.push_back(n);
		return n;
	}
	static std::vector<std::string> names(net_namespace *net)
	{
		std::vector<std::string> v;
		net_device *d;
		for_each_netdev (net, d)
			v.push_back(d->name);
		return v;
	}
};
