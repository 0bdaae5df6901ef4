// /sys/class/net/<dev>: the attribute files, the counters, writes with
// their rights and parsing, the busy-lock restart, namespace tags and the
// event variables.
#include "ndev_fixture.h"
#include "../sysfs/sysfs_fixture.h"
#include "kheaders_prep.h"
#include <orvane/device.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/fcntl.h>
#include <orvane/file.h>

extern "C" int netdev_kobject_init(void);

namespace {

class NetSysfsTest : public SysfsTest {
protected:
	struct net_device *dev = nullptr;
	void SetUp() override
	{
		SysfsTest::SetUp();
		static bool booted;
		if (!booted) {
			driver_model_boot_init();
			ASSERT_EQ(netdev_kobject_init(), 0);
			booted = true;
		}
		test_current_ns = &init_net;
		fake_rtnl_busy = false;
		fake_ndev_calls.clear();
		fake_ndev_answer = 0;
		dev = add("eth0");
	}
	void TearDown() override
	{
		remove(dev);
		SysfsTest::TearDown();
	}
	struct net_device *add(const char *name, struct net_namespace *net = &init_net)
	{
		struct net_device *d = ndev_alloc(name);
		dev_net_set(d, net);
		d->ifindex = 4;
		d->iflink = 4;
		static const u8 mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x30};
		memcpy(d->dev_addr, mac, 6);
		memset(d->broadcast, 0xff, 6);
		d->ethtool_ops = &ndev_test_ethtool;
		EXPECT_EQ(netdev_register_kobject(d), 0);
		return d;
	}
	// As unregistration and the final free do it.
	void remove(struct net_device *d)
	{
		netdev_unregister_kobject(d);
		d->reg_state = NETREG_RELEASED;
		kfree(d->_tx);
		d->_tx = nullptr;
		put_device(&d->dev);
	}
	ssize_t write(const std::string &path, const std::string &text, bool admin = true)
	{
		cred_scope scope(admin);
		struct file *f = open_file(mnt, path.c_str(), O_WRONLY);
		if (IS_ERR(f))
			return PTR_ERR(f);
		ssize_t r = write_text(f, text);
		fput(f);
		return r;
	}
	std::string attr(const char *name) { return read(std::string("/class/net/eth0/") + name); }
};

TEST_F(NetSysfsTest, identity_and_address_files)
{
	dev->dev_id = 0x1f;
	dev->features = 0x13065;
	dev->link_mode = 1;
	const std::pair<const char *, const char *> cases[] = {
		{"addr_len", "6\n"},     {"dev_id", "0x1f\n"},   {"iflink", "4\n"},
		{"ifindex", "4\n"},      {"features", "0x13065\n"}, {"type", "1\n"},
		{"link_mode", "1\n"},    {"mtu", "1500\n"},     {"flags", "0x1002\n"},
		{"tx_queue_len", "1000\n"}, {"address", "02:00:5e:10:20:30\n"}, {"broadcast", "ff:ff:ff:ff:ff:ff\n"},
		{"ifalias", ""},
	};
	for (const auto &c : cases)
		EXPECT_EQ(attr(c.first), c.second) << c.first;
	// Beyond registered, the record's values are refused.
	dev->reg_state = NETREG_UNREGISTERING;
	for (const char *name : {"mtu", "ifindex", "address", "broadcast", "tx_queue_len"})
		EXPECT_EQ(attr(name), "<-22>") << name;
	EXPECT_EQ(attr("operstate"), "down\n"); // does not look at the state
	dev->reg_state = NETREG_REGISTERED;
}

TEST_F(NetSysfsTest, link_state_files_follow_the_started_device)
{
	dev->operstate = IF_OPER_UP;
	EXPECT_EQ(attr("operstate"), "down\n"); // not started
	EXPECT_EQ(attr("carrier"), "<-22>");
	EXPECT_EQ(attr("dormant"), "<-22>");
	EXPECT_EQ(attr("speed"), "<-22>");
	EXPECT_EQ(attr("duplex"), "<-22>");
	set_bit(__LINK_STATE_START, &dev->state);
	EXPECT_EQ(attr("operstate"), "up\n");
	dev->operstate = IF_OPER_LOWERLAYERDOWN;
	EXPECT_EQ(attr("operstate"), "lowerlayerdown\n");
	EXPECT_EQ(attr("carrier"), "1\n");
	set_bit(__LINK_STATE_NOCARRIER, &dev->state);
	EXPECT_EQ(attr("carrier"), "0\n");
	EXPECT_EQ(attr("dormant"), "0\n");
	EXPECT_EQ(attr("speed"), "100000\n");
	EXPECT_EQ(attr("duplex"), "full\n");
	// RTNL busy: the read is restarted, not blocked.
	fake_rtnl_busy = true;
	EXPECT_EQ(attr("speed"), "<" + std::to_string(-ERESTARTNOINTR) + ">");
	EXPECT_EQ(attr("ifalias"), "<" + std::to_string(-ERESTARTNOINTR) + ">");
	fake_rtnl_busy = false;
	clear_tsk_thread_flag(current, TIF_SIGPENDING);
	dev->ethtool_ops = nullptr;
	EXPECT_EQ(attr("speed"), "<-22>");
	clear_bit(__LINK_STATE_START, &dev->state);
}

TEST_F(NetSysfsTest, counters_print_their_full_value)
{
	dev->stats.rx_bytes = 5000000000ull;
	dev->stats.tx_window_errors = 4294967295u;
	dev->stats.tx_compressed = 3;
	EXPECT_EQ(read("/class/net/eth0/statistics/rx_bytes"), "5000000000\n");
	EXPECT_EQ(read("/class/net/eth0/statistics/tx_window_errors"), "4294967295\n");
	EXPECT_EQ(read("/class/net/eth0/statistics/tx_compressed"), "3\n");
	EXPECT_EQ(list(mnt, "/class/net/eth0/statistics").size(), 23u);
	// No wireless group without wireless handlers.
	EXPECT_FALSE(exists(mnt, "/class/net/eth0/wireless"));
}

TEST_F(NetSysfsTest, writes_parse_numbers_need_the_right_and_restart_when_busy)
{
	EXPECT_EQ(write("/class/net/eth0/mtu", "0x5dc"), 5);
	EXPECT_EQ(fake_ndev_calls.back(), "mtu:eth0:1500");
	EXPECT_EQ(write("/class/net/eth0/mtu", "9000\n"), 5);
	EXPECT_EQ(dev->mtu, 9000u);
	fake_ndev_calls.clear();
	EXPECT_EQ(write("/class/net/eth0/mtu", "jumbo"), -EINVAL);
	EXPECT_EQ(write("/class/net/eth0/mtu", "1500", false), -EPERM);
	fake_rtnl_busy = true;
	EXPECT_EQ(write("/class/net/eth0/mtu", "1500"), -ERESTARTNOINTR);
	fake_rtnl_busy = false;
	clear_tsk_thread_flag(current, TIF_SIGPENDING);
	EXPECT_TRUE(fake_ndev_calls.empty());
	EXPECT_EQ(dev->mtu, 9000u);
	fake_ndev_answer = -EINVAL; // the setter's refusal
	EXPECT_EQ(write("/class/net/eth0/flags", "0x1003"), -EINVAL);
	fake_ndev_answer = 0;
	EXPECT_EQ(write("/class/net/eth0/flags", "0x1003"), 6);
	EXPECT_EQ(attr("flags"), "0x1003\n");
	EXPECT_EQ(write("/class/net/eth0/tx_queue_len", "10"), 2);
	EXPECT_EQ(dev->tx_queue_len, 10u);
	dev->reg_state = NETREG_UNREGISTERING;
	EXPECT_EQ(write("/class/net/eth0/tx_queue_len", "20"), -EINVAL);
	dev->reg_state = NETREG_REGISTERED;
	EXPECT_EQ(dev->tx_queue_len, 10u);
}

TEST_F(NetSysfsTest, alias_drops_one_newline)
{
	EXPECT_EQ(write("/class/net/eth0/ifalias", "uplink\n"), 7);
	EXPECT_EQ(fake_ndev_calls.back(), "alias:eth0:uplink");
	EXPECT_EQ(attr("ifalias"), "uplink\n");
	EXPECT_EQ(write("/class/net/eth0/ifalias", "\n"), 1);
	EXPECT_EQ(attr("ifalias"), "");
	EXPECT_EQ(write("/class/net/eth0/ifalias", "x", false), -EPERM);
}

TEST_F(NetSysfsTest, directories_are_tagged_with_the_namespace_and_events_name_the_device)
{
	struct net_namespace other {};
	struct net_device *theirs = add("eth1", &other);
	EXPECT_TRUE(exists(mnt, "/class/net/eth0"));
	EXPECT_FALSE(exists(mnt, "/class/net/eth1")); // this mount shows the initial namespace
	test_current_ns = &other;
	struct vfsmount *m = mount_sysfs();
	EXPECT_TRUE(exists(m, "/class/net/eth1"));
	EXPECT_FALSE(exists(m, "/class/net/eth0"));
	mntput(m);
	test_current_ns = &init_net;
	remove(theirs);
	EXPECT_EQ(read("/class/net/eth0/uevent"), "INTERFACE=eth0\nIFINDEX=4\n");
}

} // namespace
