// /sys/class/net/<dev>: the attribute files, the counters, writes with
// their rights and parsing, the busy-lock restart, namespace tags and the
// event variables.
#include "ndev_fixture.h"
#include "kheaders_prep.h"
#include <orvane/device.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/fcntl.h>
#include <orvane/file.h>
#include <orvane/slab.h>
#include <orvane/rtnetlink.h>
#include <orvane/abi/sched.h>

namespace {

// Gives each test a registered eth0 in init_net, which the base class removes again.
class NetSysfsTest : public NetDevTest {
protected:
	struct net_device *dev = nullptr;
	void SetUp() override
	{
		NetDevTest::SetUp();
		dev = add("eth0");
		dev->iflink = 4;
	}
	// Returns the byte count, or the negative error of either the open or the write, so a caller
	// cannot tell which step refused. The credentials hold for both steps, until the function
	// returns.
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
	// The flags value is IFF_BROADCAST 0x2 plus IFF_MULTICAST 0x1000 from test_setup. An alias
	// that was never set reads as an empty file, without even a newline.
	const std::pair<const char *, const char *> cases[] = {
		{"addr_len", "6\n"},     {"dev_id", "0x1f\n"},   {"iflink", "4\n"},
		{"features", "0x13065\n"}, {"type", "1\n"},
		{"link_mode", "1\n"},    {"mtu", "1500\n"},     {"flags", "0x1002\n"},
		{"tx_queue_len", "1000\n"}, {"address", "02:00:5e:10:20:30\n"}, {"broadcast", "ff:ff:ff:ff:ff:ff\n"},
		{"ifalias", ""},
	};
	for (const auto &c : cases)
		EXPECT_EQ(attr(c.first), c.second) << c.first;
	EXPECT_EQ(attr("ifindex"), std::to_string(dev->ifindex) + "\n");
	// Beyond registered, the record's values are refused.
	dev->reg_state = NETREG_UNREGISTERING;
	// A failed read comes back from the helper as the error in angle brackets; -22 is -EINVAL.
	for (const char *name : {"mtu", "ifindex", "address", "broadcast", "tx_queue_len"})
		EXPECT_EQ(attr(name), "<-22>") << name;
	EXPECT_EQ(attr("operstate"), "down\n"); // does not look at the state
	// Restored because TearDown unregisters this device as a registered one.
	dev->reg_state = NETREG_REGISTERED;
}

TEST_F(NetSysfsTest, link_state_files_follow_the_started_device)
{
	// The stored state is already up, yet the file says down until the start bit is set.
	dev->operstate = IF_OPER_UP;
	EXPECT_EQ(attr("operstate"), "down\n"); // not started
	EXPECT_EQ(attr("carrier"), "<-22>");
	EXPECT_EQ(attr("dormant"), "<-22>");
	EXPECT_EQ(attr("speed"), "<-22>");
	EXPECT_EQ(attr("duplex"), "<-22>");
	// The bit is set directly, so the device counts as started without being opened.
	set_bit(__LINK_STATE_START, &dev->state);
	EXPECT_EQ(attr("operstate"), "up\n");
	dev->operstate = IF_OPER_LOWERLAYERDOWN;
	EXPECT_EQ(attr("operstate"), "lowerlayerdown\n");
	EXPECT_EQ(attr("carrier"), "1\n");
	set_bit(__LINK_STATE_NOCARRIER, &dev->state);
	EXPECT_EQ(attr("carrier"), "0\n");
	EXPECT_EQ(attr("dormant"), "0\n");
	// Assembled from both halves that test_get_settings fills in.
	EXPECT_EQ(attr("speed"), "100000\n");
	EXPECT_EQ(attr("duplex"), "full\n");
	// RTNL busy: the read is restarted, not blocked.
	rtnl_lock();
	EXPECT_EQ(attr("speed"), "<" + std::to_string(-ERESTARTNOINTR) + ">");
	EXPECT_EQ(attr("ifalias"), "<" + std::to_string(-ERESTARTNOINTR) + ">");
	rtnl_unlock();
	// The restart marks a signal as pending on the task; left set, it would make later calls look
	// interrupted.
	clear_tsk_thread_flag(current, TIF_SIGPENDING);
	// Even on a started device, speed cannot be read without ethtool methods.
	dev->ethtool_ops = nullptr;
	EXPECT_EQ(attr("speed"), "<-22>");
	// Teardown then unregisters a device that is not marked as running.
	clear_bit(__LINK_STATE_START, &dev->state);
}

TEST_F(NetSysfsTest, counters_print_their_full_value)
{
	// Above 4294967295, so a counter cut to 32 bits would print a different number. The next value
	// is the largest 32-bit one and would print as -1 if taken as signed.
	dev->stats.rx_bytes = 5000000000ull;
	dev->stats.tx_window_errors = 4294967295u;
	dev->stats.tx_compressed = 3;
	EXPECT_EQ(read("/class/net/eth0/statistics/rx_bytes"), "5000000000\n");
	EXPECT_EQ(read("/class/net/eth0/statistics/tx_window_errors"), "4294967295\n");
	EXPECT_EQ(read("/class/net/eth0/statistics/tx_compressed"), "3\n");
	// A counter file added to or dropped from the group changes this count.
	EXPECT_EQ(list(mnt, "/class/net/eth0/statistics").size(), 23u);
	// No wireless group without wireless handlers.
	EXPECT_FALSE(exists(mnt, "/class/net/eth0/wireless"));
}

TEST_F(NetSysfsTest, writes_parse_numbers_need_the_right_and_restart_when_busy)
{
	// Hex is accepted: 0x5dc is 1500. The result is the number of characters taken, and in the
	// next write the five include the newline.
	EXPECT_EQ(write("/class/net/eth0/mtu", "0x5dc"), 5);
	EXPECT_EQ(dev->mtu, 1500u);
	EXPECT_EQ(write("/class/net/eth0/mtu", "9000\n"), 5);
	EXPECT_EQ(dev->mtu, 9000u);
	EXPECT_EQ(write("/class/net/eth0/mtu", "jumbo"), -EINVAL);
	EXPECT_EQ(write("/class/net/eth0/mtu", "1500", false), -EPERM);
	rtnl_lock();
	// The lock is tried, not waited for, and the MTU checked below is still 9000.
	EXPECT_EQ(write("/class/net/eth0/mtu", "1500"), -ERESTARTNOINTR);
	rtnl_unlock();
	clear_tsk_thread_flag(current, TIF_SIGPENDING);
	EXPECT_EQ(dev->mtu, 9000u);
	EXPECT_EQ(write("/class/net/eth0/mtu", "-5"), -EINVAL); // the setter's refusal
	EXPECT_EQ(dev->mtu, 9000u);
	// The old 0x1002 with IFF_UP (0x1) added.
	EXPECT_EQ(write("/class/net/eth0/flags", "0x1003"), 6);
	EXPECT_EQ(attr("flags"), "0x1003\n");
	EXPECT_EQ(write("/class/net/eth0/tx_queue_len", "10"), 2);
	EXPECT_EQ(dev->tx_queue_len, 10u);
	// A device on its way out refuses the write, and the queue length stays at 10.
	dev->reg_state = NETREG_UNREGISTERING;
	EXPECT_EQ(write("/class/net/eth0/tx_queue_len", "20"), -EINVAL);
	dev->reg_state = NETREG_REGISTERED;
	EXPECT_EQ(dev->tx_queue_len, 10u);
}

TEST_F(NetSysfsTest, alias_drops_one_newline)
{
	// Seven bytes are consumed although six are stored; the file adds its own newline when read,
	// so a stored one would show twice.
	EXPECT_EQ(write("/class/net/eth0/ifalias", "uplink\n"), 7);
	EXPECT_EQ(attr("ifalias"), "uplink\n");
	// A lone newline leaves nothing to store, which clears the alias.
	EXPECT_EQ(write("/class/net/eth0/ifalias", "\n"), 1);
	EXPECT_EQ(attr("ifalias"), "");
	EXPECT_EQ(write("/class/net/eth0/ifalias", "x", false), -EPERM);
}

TEST_F(NetSysfsTest, directories_are_tagged_with_the_namespace_and_events_name_the_device)
{
	struct net_namespace *other = net_ns_clone(CLONE_NEWNET, &init_net);
	ASSERT_FALSE(IS_ERR(other));
	struct net_device *theirs = add("eth1", other);
	// A mount shows the devices of the namespace of its mounter.
	struct vfsmount *mine = mount_sysfs();
	EXPECT_TRUE(exists(mine, "/class/net/eth0"));
	EXPECT_FALSE(exists(mine, "/class/net/eth1"));
	mntput(mine);
	// The namespace is switched before mounting, because the mount takes its view from the
	// mounter's namespace at that moment.
	test_current_ns = other;
	struct vfsmount *m = mount_sysfs();
	EXPECT_TRUE(exists(m, "/class/net/eth1"));
	EXPECT_FALSE(exists(m, "/class/net/eth0"));
	mntput(m);
	test_current_ns = &init_net;
	// theirs was added last, so it is the back element. Taking it off the list keeps TearDown from
	// removing it a second time, and it must be gone before the namespace reference is dropped.
	registered.pop_back();
	remove(theirs);
	put_net(other);
	EXPECT_EQ(read("/class/net/eth0/uevent"), "INTERFACE=eth0\nIFINDEX=" + std::to_string(dev->ifindex) + "\n");
}

} // namespace
