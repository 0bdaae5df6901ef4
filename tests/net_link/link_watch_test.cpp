// Link watch: carrier events become the operational state; passes are at
// most one a second except for a started device waiting to transmit.
#include "fixture.h"
#include <orvane/jiffies.h>

namespace {

const unsigned char mac[ETH_ALEN] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

class LinkWatch : public NetLink {
protected:
	struct net_device *dev = nullptr;
	int base = 0; // the references of an open device (its disciplines hold one)
	void SetUp() override
	{
		NetLink::SetUp();
		// Each test starts a second after a full pass, whatever the clock
		// and earlier tests left.
		run_passes();
		linkwatch_run_queue();
		jiffies = jiffies + 2 * HZ;
		dev = make_netdev("eth0", mac);
		// Carrier changes of a device never registered go unreported.
		dev->reg_state = NETREG_REGISTERED;
		dev_open(dev);
		base = atomic_read(&dev->refcnt);
		netdev_events().clear();
	}
	void TearDown() override
	{
		linkwatch_forget_dev(dev);
		EXPECT_EQ(atomic_read(&dev->refcnt), base);
		dev_close(dev);
		dev->reg_state = NETREG_UNINITIALIZED;
		free_netdev_test(dev);
		NetLink::TearDown();
	}
	// The work takes the configuration lock itself.
	static unsigned run_passes()
	{
		rtnl_unlock();
		unsigned n = fake_workqueue_run_pending();
		rtnl_lock();
		return n;
	}
};

TEST_F(LinkWatch, ChangesWithinASecondShareOnePass)
{
	// Dormancy changes of a device on its disciplines are never urgent.
	netif_dormant_on(dev);
	EXPECT_EQ(fake_workqueue_last_delay, 0ul);
	EXPECT_EQ(atomic_read(&dev->refcnt), base + 1);
	EXPECT_EQ(run_passes(), 1u);
	EXPECT_EQ(dev->operstate, IF_OPER_DORMANT);
	EXPECT_EQ(atomic_read(&dev->refcnt), base);
	EXPECT_EQ(netdev_events(), (std::vector<unsigned long>{NETDEV_CHANGE}));

	jiffies = jiffies + 10;
	netif_dormant_off(dev);
	EXPECT_EQ(fake_workqueue_last_delay, (unsigned long)HZ - 10);
	// Already pending and not urgent: nothing more is queued.
	netif_dormant_on(dev);
	netif_dormant_off(dev);
	EXPECT_EQ(fake_workqueue_pending(), 1u);
	EXPECT_EQ(atomic_read(&dev->refcnt), base + 1);

	// Early, the pass serves urgent devices only and waits again.
	EXPECT_EQ(run_passes(), 1u);
	EXPECT_EQ(dev->operstate, IF_OPER_DORMANT);
	EXPECT_EQ(fake_workqueue_pending(), 1u);

	jiffies = jiffies + HZ;
	EXPECT_EQ(run_passes(), 1u);
	EXPECT_EQ(dev->operstate, IF_OPER_UP);
	EXPECT_EQ(fake_workqueue_pending(), 0u);
	EXPECT_EQ(netdev_events(), (std::vector<unsigned long>{NETDEV_CHANGE, NETDEV_CHANGE}));
}

TEST_F(LinkWatch, AStartedDeviceWaitingToTransmitIsServedAtOnce)
{
	netif_dormant_on(dev);
	run_passes();
	netif_dormant_off(dev); // inside the window: waits its turn
	EXPECT_NE(fake_workqueue_last_delay, 0ul);

	// Opened without carrier, its queue waits off its discipline until
	// carrier comes.
	struct net_device *fresh = make_netdev("eth1", mac);
	fresh->reg_state = NETREG_REGISTERED;
	set_bit(__LINK_STATE_NOCARRIER, &fresh->state);
	dev_open(fresh);
	int fresh_base = atomic_read(&fresh->refcnt);
	netif_carrier_on(fresh);
	EXPECT_EQ(fake_workqueue_last_delay, 0ul);
	EXPECT_EQ(fake_workqueue_pending(), 1u);
	fresh->operstate = IF_OPER_UNKNOWN;
	EXPECT_EQ(run_passes(), 1u);
	EXPECT_EQ(fresh->operstate, IF_OPER_UP);
	EXPECT_EQ(atomic_read(&fresh->refcnt), fresh_base);
	EXPECT_EQ(fresh->_tx[0].qdisc, fresh->_tx[0].qdisc_sleeping); // now on its discipline
	EXPECT_EQ(dev->operstate, IF_OPER_DORMANT); // not urgent: still waiting
	EXPECT_EQ(fake_workqueue_pending(), 1u);

	linkwatch_run_queue(); // unregistration does not wait for the window
	EXPECT_EQ(dev->operstate, IF_OPER_UP);
	dev_close(fresh);
	fresh->reg_state = NETREG_UNINITIALIZED;
	free_netdev_test(fresh);
}

TEST_F(LinkWatch, OperationalStates)
{
	dev->iflink = 3; // stacked on another device
	netif_carrier_off(dev);
	linkwatch_forget_dev(dev);
	EXPECT_EQ(dev->operstate, IF_OPER_LOWERLAYERDOWN);
	EXPECT_EQ(atomic_read(&dev->refcnt), base);

	netif_carrier_on(dev);
	dev->link_mode = IF_LINK_MODE_DORMANT;
	linkwatch_run_queue();
	EXPECT_EQ(dev->operstate, IF_OPER_DORMANT);

	struct net_device *other = make_netdev("eth2", mac);
	set_bit(__LINK_STATE_NOCARRIER, &other->state);
	linkwatch_init_dev(other);
	EXPECT_EQ(other->operstate, IF_OPER_DOWN);
	free_netdev_test(other);
	run_passes();
}

} // namespace
