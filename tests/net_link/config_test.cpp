// Device configuration: open and close with their events and refusals,
// flags, promiscuity nesting, MTU, hardware address, name and alias.
#include "fixture.h"
#include <orvane/abi/if.h>

namespace {

// Returned by open_fn, so a test makes the driver fail an open by storing a negative errno here;
// zero lets it succeed.
int open_result;
int opens, stops, rx_mode_calls;
int open_fn(struct net_device *) { opens++; return open_result; }
void stop_fn(struct net_device *) { stops++; }
void rx_mode_fn(struct net_device *) { rx_mode_calls++; }
int set_mac_fn(struct net_device *dev, void *p) { return eth_mac_addr(dev, p); }
// The event that veto refuses. Zero is used for no veto.
int veto_event;
// Packs -EPERM into a notifier return value; dev_open unpacks it again, which is how OpenRefusals
// sees plain -EPERM.
int veto(struct notifier *, unsigned long event, void *)
{
	return event == (unsigned long)veto_event ? notifier_from_errno(-EPERM) : NOTIFY_DONE;
}

const struct netdev_methods ops = {
	.ndo_open = open_fn,
	.ndo_stop = stop_fn,
	.ndo_set_multicast_list = rx_mode_fn,
	.ndo_set_mac_address = set_mac_fn,
	.ndo_validate_addr = eth_validate_addr,
	.ndo_change_mtu = eth_change_mtu,
};
const unsigned char mac[ETH_ALEN] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

class Config : public NetLink {
protected:
	struct net_device *dev = nullptr;
	struct notifier veto_nb = {};
	void SetUp() override
	{
		// Cleared before the notifier goes on the chain, so that a value left by an earlier test
		// cannot veto anything during this set-up.
		veto_event = 0;
		veto_nb.notifier_call = veto;
		// Registered before NetLink::SetUp takes the configuration lock and removed after
		// NetLink::TearDown has released it, the same order the base keeps for its own notifier.
		register_netdevice_notifier(&veto_nb);
		NetLink::SetUp();
		dev = make_netdev("eth0", mac);
		dev->netdev_ops = &ops;
		// These are globals and outlive a test. They are reset, and the events dropped, last, so
		// that a test sees just what it causes itself.
		open_result = opens = stops = rx_mode_calls = 0;
		netdev_events().clear();
	}
	void TearDown() override
	{
		// The device is freed while the configuration lock is still held; NetLink::TearDown
		// releases it.
		free_netdev_test(dev);
		NetLink::TearDown();
		unregister_netdevice_notifier(&veto_nb);
	}
};

TEST_F(Config, OpenAndCloseSendTheirEvents)
{
	EXPECT_EQ(dev_open(dev), 0);
	EXPECT_TRUE(dev->flags & IFF_UP);
	EXPECT_TRUE(netif_running(dev));
	// Opening calls the receive-mode method once by itself; the test has changed no filter.
	EXPECT_EQ(rx_mode_calls, 1);
	EXPECT_EQ(dev_open(dev), 0); // already up: nothing again
	EXPECT_EQ(opens, 1);
	EXPECT_EQ(dev_close(dev), 0);
	EXPECT_EQ(dev_close(dev), 0);
	EXPECT_FALSE(dev->flags & IFF_UP);
	EXPECT_FALSE(netif_running(dev));
	EXPECT_EQ(stops, 1);
	// Two opens and two closes give four events, not eight: a call that finds the device already
	// in the wanted state returns 0 and announces nothing.
	EXPECT_EQ(netdev_events(), (std::vector<unsigned long>{NETDEV_PRE_UP, NETDEV_UP, NETDEV_GOING_DOWN, NETDEV_DOWN}));
}

TEST_F(Config, OpenRefusals)
{
	// The driver's failure, a veto, an invalid address, an absent device.
	open_result = -EIO;
	// open_result stays -EIO for the whole test. The different codes further down therefore show
	// that those checks answer before the driver's open is reached.
	EXPECT_EQ(dev_open(dev), -EIO);
	veto_event = NETDEV_PRE_UP;
	EXPECT_EQ(dev_open(dev), -EPERM);
	veto_event = 0;
	// eth_validate_addr, wired into ops, refuses an all-zero address.
	std::memset(dev->dev_addr, 0, ETH_ALEN);
	EXPECT_EQ(dev_open(dev), -EADDRNOTAVAIL);
	std::memcpy(dev->dev_addr, mac, ETH_ALEN);
	clear_bit(__LINK_STATE_PRESENT, &dev->state);
	EXPECT_EQ(dev_open(dev), -ENODEV);
	// The one call is from the -EIO case. The veto, the address check and the presence check each
	// stop the open before open_fn.
	EXPECT_EQ(opens, 1);
	EXPECT_FALSE(dev->flags & IFF_UP);
	EXPECT_FALSE(netif_running(dev));
	// How many PRE_UP events were recorded is left open; what matters is that a failed open never
	// announces NETDEV_UP.
	for (unsigned long e : netdev_events())
		EXPECT_EQ(e, (unsigned long)NETDEV_PRE_UP);
}

TEST_F(Config, ChangeFlagsKeepsOtherChangesWhenOpenFails)
{
	open_result = -EIO;
	// An error here does not mean that nothing changed: IFF_NOARP is stored although bringing the
	// device up fails and its -EIO is returned.
	EXPECT_EQ(dev_change_flags(dev, dev->flags | IFF_UP | IFF_NOARP | IFF_LOOPBACK), -EIO);
	EXPECT_TRUE(dev->flags & IFF_NOARP);
	EXPECT_FALSE(dev->flags & IFF_UP);
	EXPECT_FALSE(dev->flags & IFF_LOOPBACK); // volatile: not the caller's to set

	open_result = 0;
	EXPECT_EQ(dev_change_flags(dev, dev->flags | IFF_UP | IFF_PROMISC), 0);
	EXPECT_TRUE(dev->flags & IFF_UP);
	EXPECT_TRUE(dev->flags & IFF_PROMISC);
	// Setting IFF_PROMISC through the flags takes one count, 0 to 1, and clearing it below gives
	// that count back.
	EXPECT_EQ(dev->promiscuity, 1u);
	netdev_events().clear();
	// IFF_UP is in both the old and the new flags, so there is no open or close, and the two
	// cleared flags yield a single NETDEV_CHANGE.
	EXPECT_EQ(dev_change_flags(dev, (dev->flags & ~(IFF_PROMISC | IFF_NOARP))), 0);
	EXPECT_EQ(dev->promiscuity, 0u);
	EXPECT_FALSE(dev->flags & IFF_PROMISC);
	EXPECT_EQ(netdev_events(), (std::vector<unsigned long>{NETDEV_CHANGE}));
}

TEST_F(Config, PromiscuityNests)
{
	dev_open(dev);
	fake_printk_clear();
	EXPECT_EQ(dev_set_promiscuity(dev, 1), 0);
	EXPECT_EQ(dev_set_promiscuity(dev, 1), 0);
	// The count goes 1, 2, 1, so the flag stays and the log has no "left" line yet. The next -1
	// reaches zero and ends the mode.
	EXPECT_EQ(dev_set_promiscuity(dev, -1), 0);
	EXPECT_TRUE(dev->flags & IFF_PROMISC);
	EXPECT_NE(std::strstr(fake_printk_log, "device eth0 entered promiscuous mode"), nullptr);
	EXPECT_EQ(std::strstr(fake_printk_log, "left"), nullptr);
	EXPECT_EQ(dev_set_promiscuity(dev, -1), 0);
	EXPECT_FALSE(dev->flags & IFF_PROMISC);
	EXPECT_NE(std::strstr(fake_printk_log, "device eth0 left promiscuous mode"), nullptr);

	// The counter at its roof stays there.
	dev->promiscuity = ~0u;
	// One more would wrap ~0u to 0, which would read as nobody wanting the mode. The call is
	// refused and the count kept.
	EXPECT_EQ(dev_set_promiscuity(dev, 1), -EOVERFLOW);
	EXPECT_EQ(dev->promiscuity, ~0u);
	dev->allmulti = ~0u;
	EXPECT_EQ(dev_set_allmulti(dev, 1), -EOVERFLOW);
	EXPECT_EQ(dev->allmulti, ~0u);
	EXPECT_NE(std::strstr(fake_printk_log, "allmulti touches roof"), nullptr);
}

TEST_F(Config, MtuChanges)
{
	// Setting the value the device already has succeeds without an event, which the empty list
	// below confirms.
	EXPECT_EQ(dev_set_mtu(dev, 1500), 0);
	EXPECT_EQ(dev_set_mtu(dev, -5), -EINVAL);
	// ops uses eth_change_mtu, whose upper limit is 1500. A refused value leaves dev->mtu as it
	// was.
	EXPECT_EQ(dev_set_mtu(dev, 1501), -EINVAL);
	EXPECT_EQ(dev->mtu, 1500u);
	EXPECT_TRUE(netdev_events().empty());
	EXPECT_EQ(dev_set_mtu(dev, 1400), 0); // down: no event
	EXPECT_TRUE(netdev_events().empty());
	dev_open(dev);
	netdev_events().clear();
	EXPECT_EQ(dev_set_mtu(dev, 1300), 0);
	EXPECT_EQ(dev->mtu, 1300u);
	EXPECT_EQ(netdev_events(), (std::vector<unsigned long>{NETDEV_CHANGEMTU}));
	dev_close(dev);
	// 1000 is within the range, so -ENODEV comes from the missing presence bit alone.
	clear_bit(__LINK_STATE_PRESENT, &dev->state);
	EXPECT_EQ(dev_set_mtu(dev, 1000), -ENODEV);
}

TEST_F(Config, MacAddressChanges)
{
	struct sockaddr sa = {};
	sa.sa_family = ARPHRD_ETHER;
	std::memcpy(sa.sa_data, "\x02\x00\x00\x00\x00\x07", ETH_ALEN);
	// The address is a valid one at this point, so the family, which differs from the device's
	// type, is the sole reason for -EINVAL.
	sa.sa_family = ARPHRD_LOOPBACK;
	EXPECT_EQ(dev_set_mac_address(dev, &sa), -EINVAL);
	sa.sa_family = ARPHRD_ETHER;
	// The lowest bit of the first byte marks a group address, which a device cannot have as its
	// own; 0x02 below has that bit clear.
	sa.sa_data[0] = 0x01;
	EXPECT_EQ(dev_set_mac_address(dev, &sa), -EADDRNOTAVAIL);
	EXPECT_TRUE(netdev_events().empty());
	sa.sa_data[0] = 0x02;
	EXPECT_EQ(dev_set_mac_address(dev, &sa), 0);
	EXPECT_EQ(dev->dev_addr[5], 7);
	EXPECT_EQ(netdev_events(), (std::vector<unsigned long>{NETDEV_CHANGEADDR}));

	const struct netdev_methods none = {};
	// The address was accepted a moment ago; now the table has no ndo_set_mac_address, and that
	// alone gives -EOPNOTSUPP.
	dev->netdev_ops = &none;
	EXPECT_EQ(dev_set_mac_address(dev, &sa), -EOPNOTSUPP);
}

// Renaming a registered device (sysfs, name hash) needs the registry; here
// the refusals, which must leave the name alone.
TEST_F(Config, RenameRefusals)
{
	EXPECT_EQ(dev_change_name(dev, "eth0"), 0);
	// The last name has 16 characters, one too many for the 16-byte name field with its
	// terminator.
	for (const char *bad : {"", ".", "..", "a/b", "a:b", "a b", "0123456789abcdef"}) {
		EXPECT_LT(dev_change_name(dev, bad), 0) << bad;
		EXPECT_STREQ(dev->name, "eth0");
	}
	dev_open(dev);
	netdev_events().clear();
	// The name itself is acceptable; the refusal comes from the device being up.
	EXPECT_EQ(dev_change_name(dev, "lan0"), -EBUSY);
	EXPECT_STREQ(dev->name, "eth0");
	EXPECT_TRUE(netdev_events().empty());
	dev_close(dev);
}

TEST_F(Config, AliasLength)
{
	char text[300];
	// The text has no terminator, so the strlen of 255 below shows that dev_set_alias adds one to
	// its copy.
	std::memset(text, 'a', sizeof(text));
	EXPECT_EQ(dev_set_alias(dev, text, 256), -EINVAL);
	EXPECT_EQ(dev->ifalias, nullptr);
	EXPECT_EQ(dev_set_alias(dev, text, 255), 255);
	EXPECT_EQ(std::strlen(dev->ifalias), 255u);
	EXPECT_EQ(dev_set_alias(dev, "uplink", 6), 6);
	EXPECT_STREQ(dev->ifalias, "uplink");
	// A length of zero removes the alias: the pointer goes back to null instead of naming an empty
	// string.
	EXPECT_EQ(dev_set_alias(dev, "", 0), 0);
	EXPECT_EQ(dev->ifalias, nullptr);
}

TEST_F(Config, StackedOperstateFollowsTheLowerDevice)
{
	struct net_device *lower = make_netdev("eth1", mac);
	lower->operstate = IF_OPER_DORMANT;
	set_bit(__LINK_STATE_NOCARRIER, &lower->state);
	netif_stacked_transfer_operstate(lower, dev);
	EXPECT_TRUE(netif_dormant(dev));
	EXPECT_FALSE(netif_carrier_ok(dev));
	lower->operstate = IF_OPER_UP;
	clear_bit(__LINK_STATE_NOCARRIER, &lower->state);
	netif_stacked_transfer_operstate(lower, dev);
	EXPECT_FALSE(netif_dormant(dev));
	EXPECT_TRUE(netif_carrier_ok(dev));
	// The carrier changes queued link-watch work that holds a reference on dev. Running the queue
	// drops it, and the count must be zero before the device is freed.
	linkwatch_run_queue();
	EXPECT_EQ(atomic_read(&dev->refcnt), 0);
	// The queued work takes the configuration lock itself, so it is released for the run and taken
	// again for TearDown, which unlocks it.
	rtnl_unlock();
	fake_workqueue_run(); // the queued pass finds nothing left
	rtnl_lock();
	free_netdev_test(lower);
}

} // namespace
