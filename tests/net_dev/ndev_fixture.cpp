/*
 * Starts the device layer for these tests and supplies the fake driver they use. SetUp boots the
 * kernel model once per process, then resets the current namespace and the driver log for each
 * test. add() builds a device through test_setup, registers it and records it, and TearDown
 * unregisters whatever is still recorded. The driver methods append to ndev_driver_log, which
 * tests read to see what reached the driver.
 */
#include "ndev_fixture.h"
#include <cstdio>
#include "fake_workqueue.h"
#include "kheaders_prep.h"
#include <orvane/skbuff.h>
#include <orvane/rtnetlink.h>
#include <orvane/skbuff.h>
#include <net/iw_handler.h>
#include <orvane/device.h>
#include "model_boot.h"

extern "C" int netdev_kobject_init(void);

std::vector<std::string> ndev_driver_log;

static std::string hexnum(unsigned v)
{
	char b[16];
	std::snprintf(b, sizeof(b), "%#x", v);
	return b;
}

static int test_ioctl(struct net_device *, struct ifreq *, int cmd)
{
	ndev_driver_log.push_back("ioctl:" + hexnum((unsigned)cmd));
	return 0;
}
static int test_set_config(struct net_device *, struct ifmap *map)
{
	ndev_driver_log.push_back("config:" + hexnum(map->base_addr));
	return 0;
}
static void test_vid_add(struct net_device *, u16 vid) { ndev_driver_log.push_back("vid_add:" + std::to_string(vid)); }
static void test_vid_kill(struct net_device *, u16 vid) { ndev_driver_log.push_back("vid_kill:" + std::to_string(vid)); }
static void test_rx_mode(struct net_device *) {}

const struct netdev_methods ndev_test_ops = {
	.ndo_set_rx_mode = test_rx_mode,
	.ndo_do_ioctl = test_ioctl,
	.ndo_set_config = test_set_config,
	.ndo_vlan_rx_add_vid = test_vid_add,
	.ndo_vlan_rx_kill_vid = test_vid_kill,
};
const struct netdev_methods ndev_plain_ops = {};

static int test_get_settings(struct net_device *, struct ethtool_cmd *cmd)
{
	// The low 16 bits go here and the rest in speed_hi: 65536 + 34464 (0x86a0) = 100000.
	cmd->speed = 0x86a0; // 100000: both halves used
	cmd->speed_hi = 1;
	cmd->duplex = DUPLEX_FULL;
	return 0;
}
static int test_extra_stats(struct net_device *, u8 *buf)
{
	for (int i = 0; i < 40; i++)
		buf[i] = (u8)(i + 1);
	return 0;
}
const struct ethtool_methods ndev_test_ethtool = {
	.get_settings = test_get_settings,
	.get_extra_stats = test_extra_stats,
};

// Hands add()'s ops to test_setup, since the setup callback receives only the device. It has to be
// set before alloc_netdev runs.
static const struct netdev_methods *setup_ops;

static void test_setup(struct net_device *dev)
{
	dev->netdev_ops = setup_ops;
	dev->ethtool_ops = &ndev_test_ethtool;
	dev->type = ARPHRD_ETHER;
	dev->addr_len = ETH_ALEN;
	dev->hard_header_len = ETH_HLEN;
	dev->mtu = 1500;
	dev->tx_queue_len = 1000;
	dev->flags = IFF_BROADCAST | IFF_MULTICAST;
	static const u8 mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x30};
	for (int i = 0; i < 6; i++) {
		dev->dev_addr[i] = mac[i];
		dev->broadcast[i] = 0xff;
	}
}

void NetDevTest::SetUp()
{
	SysfsTest::SetUp();
	static bool booted;
	// The flag is set only after the last step, so a failed assertion above leaves the boot marked
	// as not done.
	if (!booted) {
		model_test_boot(); // once, also where driver_model_env booted it
		ASSERT_EQ(netdev_kobject_init(), 0);
		net_ns_init();
		// Wireless requests that change a setting queue an event message
		// (the socket layer's start-up makes the caches on the board).
		if (!skbuff_head_cache) // a program's other fixtures may have made them
			skb_init();
		ASSERT_EQ(wireless_nlevent_init(), 0);
		ASSERT_EQ(register_pernet_subsys(&netdev_net_ops), 0);
		ASSERT_EQ(register_pernet_device(&default_device_ops), 0);
		dev_boot_phase = false;
		booted = true;
	}
	test_current_ns = &init_net;
	ndev_driver_log.clear();
}

void NetDevTest::TearDown()
{
	// Newest first. remove() leaves the vector alone, so the iterators stay valid until the clear
	// below.
	for (auto it = registered.rbegin(); it != registered.rend(); ++it)
		remove(*it);
	registered.clear();
	// Runs the work the removals queued while sysfs is still set up.
	fake_workqueue_run();
	SysfsTest::TearDown();
}

struct net_device *NetDevTest::add(const char *name, struct net_namespace *net, const struct netdev_methods *ops)
{
	setup_ops = ops;
	struct net_device *dev = alloc_netdev(0, name, test_setup);
	dev_net_set(dev, net);
	// register_netdevice expects its caller to hold the RTNL; unregister_netdev in remove() takes
	// the lock itself.
	rtnl_lock();
	int err = register_netdevice(dev);
	rtnl_unlock();
	EXPECT_EQ(err, 0) << name;
	registered.push_back(dev);
	return dev;
}

void NetDevTest::remove(struct net_device *dev)
{
	unregister_netdev(dev);
	free_netdev(dev);
}

struct net_namespace *NetDevTest::vrf(u32 id)
{
	struct net_namespace *n;
	// A linear search by id, giving null when no namespace carries it.
	for_each_net (n)
		if (n->vrfid == id)
			return n;
	return nullptr;
}
