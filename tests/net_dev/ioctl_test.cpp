// Device ioctls through the in-kernel entry, as a socket's ioctl will reach
// it: the request copied from simulated user memory, answers copied back,
// rights, the router's requests, refusals that change nothing.
#include "ndev_fixture.h"
#include <cstring>
#include <asm/host-user.h>
#include <orvane/abi/if.h>
#include <orvane/rtnetlink.h>
#include <orvane/errno.h>

namespace {

// Device events of the broadcast request.
std::vector<unsigned long> addr_events;
// Records address changes and drops other events, so the size of addr_events is the number of
// NETDEV_CHANGEADDR events delivered.
int note_event(struct notifier *, unsigned long event, void *)
{
	if (event == NETDEV_CHANGEADDR)
		addr_events.push_back(event);
	return NOTIFY_DONE;
}
struct notifier event_note = {note_event, nullptr, 0};

// The tests write a request through ureq, run it with call() and read the answer back through the
// same pointer. What one call leaves there is the next call's input unless put() is used in
// between.
struct IoctlTest : NetDevTest {
	char *ubase = nullptr;
	struct ifreq *ureq = nullptr; // in user memory
	struct net_device *eth0 = nullptr;

	void SetUp() override
	{
		NetDevTest::SetUp();
		// Above the pages the sysfs helpers use.
		ubase = (char *)HOST_USER_BASE + 8 * HOST_USER_PAGE;
		ureq = (struct ifreq *)ubase;
		eth0 = add("eth0");
		static const u8 mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
		memcpy(eth0->dev_addr, mac, 6);
		// The vector is file-wide and outlives a test, so each test starts by emptying it.
		addr_events.clear();
	}
	// The request in user memory: name and 32-bit value.
	void put(const char *name, s32 value = 0)
	{
		// Clears the whole union, so that a longer member such as a hardware address or a new name
		// leaves no bytes from an earlier request.
		memset(ureq, 0, sizeof(*ureq));
		// A 16-character name fills the field and leaves no terminator. The name-cutting test
		// depends on this.
		strncpy(ureq->ifr_name, name, IFNAMSIZ);
		ureq->ifr_ifru.ifru_ivalue = value;
	}
	// The rights given by admin last only for this one call. A net other than init_net makes the
	// request come from that namespace.
	int call(unsigned int cmd, bool admin = true, struct net_namespace *net = &init_net)
	{
		cred_scope scope(admin);
		return netdev_ioctl_dispatch(net, cmd, ureq);
	}
};

struct read_case {
	unsigned int cmd;
	s32 want; // the 32-bit value at offset 16 (flags: 16 bits)
};

TEST_F(IoctlTest, read_group_answers_without_rights_and_keeps_the_alias)
{
	rtnl_lock();
	ASSERT_EQ(dev_open(eth0), 0);
	rtnl_unlock();
	// The promiscuous bit is reported from gflags, the requested flags, so it is set there and not
	// in flags.
	eth0->gflags = IFF_PROMISC;
	const read_case cases[] = {
		{SIOCGIFFLAGS, IFF_UP | IFF_BROADCAST | IFF_RUNNING | IFF_MULTICAST | IFF_PROMISC},
		{SIOCGIFMETRIC, 0},
		{SIOCGIFMTU, 1500},
		{SIOCGIFTXQLEN, 1000},
	};
	for (const auto &c : cases) {
		// 77 is none of the expected answers, so a request that returns 0 without writing its
		// value is caught. The device is found by the part before the colon, while the name in the
		// request must come back whole.
		put("eth0:1", 77);
		ASSERT_EQ(call(c.cmd, false), 0) << std::hex << c.cmd;
		// The flags answer fills only 16 bits of the union, so the other half may still hold part
		// of the old value. The u16 cast keeps bit 15 from being sign-extended.
		s32 got = c.cmd == SIOCGIFFLAGS ? (u16)ureq->ifr_ifru.ifru_flags : ureq->ifr_ifru.ifru_ivalue;
		EXPECT_EQ(got, c.want) << std::hex << c.cmd;
		EXPECT_STREQ(ureq->ifr_name, "eth0:1") << std::hex << c.cmd;
	}
	put("eth0");
	ASSERT_EQ(call(SIOCGIFINDEX, false), 0);
	EXPECT_EQ(ureq->ifr_ifru.ifru_ivalue, eth0->ifindex);
	ASSERT_EQ(call(SIOCGIFHWADDR, false), 0);
	EXPECT_EQ(ureq->ifr_ifru.ifru_hwaddr.sa_family, ARPHRD_ETHER);
	// Eight bytes are compared: the six of the address and two after it that must be zero.
	EXPECT_EQ(memcmp(ureq->ifr_ifru.ifru_hwaddr.sa_data, "\x00\x11\x22\x33\x44\x55\0\0", 8), 0);
	EXPECT_EQ(call(SIOCGIFSLAVE, false), -EINVAL);
	eth0->base_addr = 0x300;
	eth0->irq = 5;
	ASSERT_EQ(call(SIOCGIFMAP, false), 0);
	EXPECT_EQ(ureq->ifr_ifru.ifru_map.base_addr, 0x300);
	EXPECT_EQ(ureq->ifr_ifru.ifru_map.irq, 5);
}

TEST_F(IoctlTest, a_name_of_sixteen_characters_is_cut_to_fifteen)
{
	// This MTU differs from the 1500 of eth0, so the answer also shows which device was found.
	add("abcdefghijklmno")->mtu = 1400;
	put("abcdefghijklmnop");
	EXPECT_EQ(call(SIOCGIFMTU, false), 0);
	EXPECT_EQ(ureq->ifr_ifru.ifru_ivalue, 1400);
}

TEST_F(IoctlTest, unknown_commands_and_bad_buffers_change_nothing)
{
	struct net_device before = *eth0;
	// These are sent with full rights, so -EINVAL comes from the command number and not from a
	// missing right. The byte comparison shows that nothing is copied back either.
	for (unsigned int cmd : {0x8911u, 0x891fu, 0x8920u, 0x8c00u, 0x8aa0u, 0x1234u, 0x89c6u}) {
		put("eth0", 9000);
		struct ifreq sent = *ureq;
		EXPECT_EQ(call(cmd), -EINVAL) << std::hex << cmd;
		EXPECT_EQ(memcmp(ureq, &sent, sizeof(sent)), 0) << std::hex << cmd;
	}
	// A request that ends on a page that faults: read nothing, do nothing.
	auto *edge = (struct ifreq *)(ubase + 2 * HOST_USER_PAGE - 16);
	// The request starts 16 bytes before this page: its name is readable, but the value at offset
	// 16 faults. Reading the name alone would succeed, so only a copy of the whole request gives
	// -EFAULT.
	host_user_set_fault((unsigned long)ubase + 2 * HOST_USER_PAGE, HOST_USER_PAGE, 1);
	{
		cred_scope scope(true);
		EXPECT_EQ(netdev_ioctl_dispatch(&init_net, SIOCSIFMTU, edge), -EFAULT);
		// One whole request further on, the start itself lies in the faulting page, so the shorter
		// ifconf cannot be read either.
		EXPECT_EQ(netdev_ioctl_dispatch(&init_net, SIOCGIFCONF, edge + 1), -EFAULT);
		EXPECT_EQ(netdev_ioctl_dispatch(&init_net, SIOCGIFNAME, edge), -EFAULT);
	}
	EXPECT_EQ(eth0->mtu, before.mtu);
	EXPECT_EQ(eth0->flags, before.flags);
	put("nosuch0");
	EXPECT_EQ(call(SIOCGIFMTU), -ENODEV);
	EXPECT_EQ(call(SIOCSIFMTU), -ENODEV);
}

TEST_F(IoctlTest, changing_requests_need_the_right_and_the_router_queries_too)
{
	for (unsigned int cmd : {SIOCSIFMTU, SIOCSIFFLAGS, SIOCSIFADMWORD1, SIOCGIFVRFID, SIOCSIFNAME, SIOCADDVLANID}) {
		// 1234 would show up in admin_word1 or the MTU if a refused request still ran.
		put("eth0", 1234);
		EXPECT_EQ(call(cmd, false), -EPERM) << std::hex << cmd;
	}
	EXPECT_EQ(eth0->admin_word1, 0u);
	EXPECT_EQ(eth0->mtu, 1500u);
	EXPECT_TRUE(ndev_driver_log.empty());
	// The bonding queries need none.
	put("eth0");
	EXPECT_EQ(call(SIOCBONDINFOQUERY, false), 0);
	EXPECT_EQ(ndev_driver_log.back(), "ioctl:0x8994");
}

TEST_F(IoctlTest, setters_reach_the_configuration_operations)
{
	put("eth0", 9000);
	EXPECT_EQ(call(SIOCSIFMTU), 0);
	EXPECT_EQ(eth0->mtu, 9000u);
	// The new name's last byte is cut.
	memset(ureq, 0, sizeof(*ureq));
	strcpy(ureq->ifr_name, "eth0");
	// Sixteen characters and no terminator: the device must end up with fifteen.
	memset(ureq->ifr_ifru.ifru_newname, 'x', IFNAMSIZ);
	EXPECT_EQ(call(SIOCSIFNAME), 0);
	EXPECT_STREQ(eth0->name, "xxxxxxxxxxxxxxx");
	EXPECT_EQ(ureq->ifr_ifru.ifru_newname[IFNAMSIZ - 1], 0); // copied back
	// From here the device answers only to its new name, so the request is rebuilt with it. The
	// rename back lets the later steps use eth0 again.
	memset(ureq, 0, sizeof(*ureq));
	strcpy(ureq->ifr_name, "xxxxxxxxxxxxxxx");
	strcpy(ureq->ifr_ifru.ifru_newname, "eth0");
	EXPECT_EQ(call(SIOCSIFNAME), 0);
	EXPECT_STREQ(eth0->name, "eth0");
	// A setter's refusal is the answer and changes nothing.
	put("eth0", -5);
	EXPECT_EQ(call(SIOCSIFMTU), -EINVAL);
	EXPECT_EQ(eth0->mtu, 9000u);
	EXPECT_EQ(call(SIOCSIFMETRIC), -EOPNOTSUPP);
	put("eth0", -1);
	EXPECT_EQ(call(SIOCSIFTXQLEN), -EINVAL);
	EXPECT_EQ(eth0->tx_queue_len, 1000u);
	put("eth0", 0);
	EXPECT_EQ(call(SIOCSIFTXQLEN), 0);
	EXPECT_EQ(eth0->tx_queue_len, 0u);
	// Flags are 16 bits, sign-extended: this one opens the device.
	memset(ureq, 0, sizeof(*ureq));
	strcpy(ureq->ifr_name, "eth0");
	// 0x8001 is bit 15, IFF_DYNAMIC, and bit 0, IFF_UP. Sign extension makes it 0xffff8001, and
	// both named bits must arrive in the device's flags.
	ureq->ifr_ifru.ifru_flags = (s16)0x8001;
	EXPECT_EQ(call(SIOCSIFFLAGS), 0);
	EXPECT_EQ(eth0->flags & (IFF_UP | IFF_DYNAMIC), (u32)(IFF_UP | IFF_DYNAMIC));
	// A running device keeps its name.
	memset(ureq, 0, sizeof(*ureq));
	strcpy(ureq->ifr_name, "eth0");
	strcpy(ureq->ifr_ifru.ifru_newname, "eth9");
	EXPECT_EQ(call(SIOCSIFNAME), -EBUSY);
	EXPECT_STREQ(eth0->name, "eth0");
	// The flags share the union with the new name, so this overwrites its first two bytes. The
	// rest of "eth9" does not matter, as only 16 bits are read as flags.
	ureq->ifr_ifru.ifru_flags = 0;
	EXPECT_EQ(call(SIOCSIFFLAGS), 0);
	EXPECT_EQ(eth0->flags & IFF_UP, 0u);
}

TEST_F(IoctlTest, multicast_and_broadcast_requests)
{
	memset(ureq, 0, sizeof(*ureq));
	strcpy(ureq->ifr_name, "eth0");
	memcpy(ureq->ifr_ifru.ifru_hwaddr.sa_data, "\x01\x00\x5e\x00\x00\x01", 6);
	EXPECT_EQ(call(SIOCADDMULTI), 0);
	ASSERT_EQ(eth0->mc_count, 1);
	EXPECT_EQ(memcmp(eth0->mc_list->da_addr, "\x01\x00\x5e\x00\x00\x01", 6), 0);
	// The request is still in user memory with the same address, so it removes exactly the entry
	// just added.
	EXPECT_EQ(call(SIOCDELMULTI), 0);
	EXPECT_EQ(eth0->mc_count, 0);
	ureq->ifr_ifru.ifru_hwaddr.sa_family = 1; // only family 0
	EXPECT_EQ(call(SIOCADDMULTI), -EINVAL);
	ureq->ifr_ifru.ifru_hwaddr.sa_family = 0;
	clear_bit(__LINK_STATE_PRESENT, &eth0->state);
	EXPECT_EQ(call(SIOCADDMULTI), -ENODEV);
	set_bit(__LINK_STATE_PRESENT, &eth0->state);
	// The family is 0 and the device is present again, so the missing method is the only reason
	// left for the refusal. The broadcast requests below run with these operations too and do not
	// need that method.
	eth0->netdev_ops = &ndev_plain_ops; // no receive-mode method
	EXPECT_EQ(call(SIOCADDMULTI), -EINVAL);
	EXPECT_EQ(eth0->mc_count, 0);

	memset(ureq->ifr_ifru.ifru_hwaddr.sa_data, 0xee, 6);
	// The family must match the device's own type, which is Ethernet here.
	ureq->ifr_ifru.ifru_hwaddr.sa_family = ARPHRD_LOOPBACK;
	EXPECT_EQ(call(SIOCSIFHWBROADCAST), -EINVAL);
	register_netdevice_notifier(&event_note);
	// Registering the notifier must not itself deliver an address change. The single event counted
	// below then belongs to the broadcast request.
	EXPECT_TRUE(addr_events.empty());
	ureq->ifr_ifru.ifru_hwaddr.sa_family = ARPHRD_ETHER;
	EXPECT_EQ(call(SIOCSIFHWBROADCAST), 0);
	EXPECT_EQ(memcmp(eth0->broadcast, "\xee\xee\xee\xee\xee\xee", 6), 0);
	EXPECT_EQ(addr_events.size(), 1u);
	// The notifier is a file-wide object and would otherwise stay registered and record events in
	// later tests.
	unregister_netdevice_notifier(&event_note);
	EXPECT_EQ(eth0->mc_count, 0);
}

TEST_F(IoctlTest, router_words_index_and_vrf)
{
	// Each of the four words gets a different value, so a request that stores into the wrong field
	// is noticed.
	put("eth0", 0x11);
	EXPECT_EQ(call(SIOCSIFADMWORD1), 0);
	put("eth0", 0x22);
	EXPECT_EQ(call(SIOCSIFADMWORD2), 0);
	put("eth0", 1);
	EXPECT_EQ(call(SIOCSIFDIVERT), 0);
	put("eth0", 42);
	EXPECT_EQ(call(SIOCSIFOPQINDEX), 0);
	EXPECT_EQ(eth0->admin_word1, 0x11u);
	EXPECT_EQ(eth0->admin_word2, 0x22u);
	EXPECT_EQ(eth0->divert_unroutable, 1u);
	EXPECT_EQ(eth0->opqindex, 42u);
	// The 7 must be overwritten by the answer, here 42 and below 0, the id of the initial
	// namespace.
	put("eth0", 7);
	EXPECT_EQ(call(SIOCGIFOPQINDEX), 0);
	EXPECT_EQ(ureq->ifr_ifru.ifru_ivalue, 42);
	put("eth0", 7);
	EXPECT_EQ(call(SIOCGIFVRFID), 0);
	EXPECT_EQ(ureq->ifr_ifru.ifru_ivalue, 0);
}

TEST_F(IoctlTest, opaque_index_joins_the_router_group_only_in_vrf_2)
{
	for (u32 id : {2u, 4u, 8u}) {
		struct net_namespace *net = vrf(id);
		ASSERT_NE(net, nullptr);
		struct net_device *vdev = add("eth5", net);
		put("eth5", 9);
		// Asked from the initial namespace: the names are shared.
		EXPECT_EQ(call(SIOCSIFOPQINDEX), 0) << id;
		EXPECT_EQ(vdev->opqindex, 9u);
		// Joined means that the group is the only entry in the list. Every id stores the index,
		// but only 2 may add the address.
		bool joined = vdev->mc_count == 1 && !memcmp(vdev->mc_list->da_addr, "\x03\x5a\xc3\xd1\xd1\xd1", 6);
		EXPECT_EQ(joined, id == 2) << id;
		put("eth5");
		EXPECT_EQ(call(SIOCGIFVRFID, true, net), 0);
		EXPECT_EQ(ureq->ifr_ifru.ifru_ivalue, (s32)id);
		// Taken off the fixture's list because it is removed here, which lets the next round add
		// an eth5 again.
		registered.pop_back();
		remove(vdev);
	}
}

TEST_F(IoctlTest, the_index_of_lo_is_found_from_a_vrf)
{
	struct net_device *lo = add("lo");
	put("lo");
	// The device was added to the initial namespace and the request comes from VRF 4, without
	// rights.
	EXPECT_EQ(call(SIOCGIFINDEX, false, vrf(4)), 0);
	EXPECT_EQ(ureq->ifr_ifru.ifru_ivalue, lo->ifindex);
}

TEST_F(IoctlTest, vlan_ids_and_driver_requests)
{
	// Only the low 16 bits are the VLAN id: 0x0064 is 100, as the driver log shows, and 0x1234 is
	// ignored.
	put("eth0", 0x12340064);
	EXPECT_EQ(call(SIOCADDVLANID), 0);
	EXPECT_EQ(call(SIOCDELVLANID), 0);
	put("eth0", SIOCDEVPRIVATE);
	// The driver's private range needs no right here. The command reaches the driver unchanged,
	// SIOCDEVPRIVATE + 3 being logged as 0x89f3.
	EXPECT_EQ(call(SIOCDEVPRIVATE + 3, false), 0);
	EXPECT_EQ(call(SIOCGMIIPHY), 0);
	memset(ureq, 0, sizeof(*ureq));
	strcpy(ureq->ifr_name, "eth0");
	ureq->ifr_ifru.ifru_map.base_addr = 0x280;
	EXPECT_EQ(call(SIOCSIFMAP), 0);
	EXPECT_EQ(ndev_driver_log,
		  (std::vector<std::string>{"vid_add:100", "vid_kill:100", "ioctl:0x89f3", "ioctl:0x8947", "config:0x280"}));

	eth0->netdev_ops = &ndev_plain_ops;
	for (unsigned int cmd : {SIOCADDVLANID, SIOCDELVLANID, SIOCDEVPRIVATE, SIOCSIFMAP, SIOCGIFRXBCAST})
		EXPECT_EQ(call(cmd), -EOPNOTSUPP) << std::hex << cmd;
	// With the driver's methods back, -ENODEV below can come only from the cleared present bit.
	eth0->netdev_ops = &ndev_test_ops;
	clear_bit(__LINK_STATE_PRESENT, &eth0->state);
	EXPECT_EQ(call(SIOCDEVPRIVATE), -ENODEV);
	EXPECT_EQ(call(SIOCSIFMAP), -ENODEV);
	set_bit(__LINK_STATE_PRESENT, &eth0->state);
	ndev_driver_log.clear();
	// The request reaches ethtool, which reads its command from the
	// request's (here absent) data.
	EXPECT_EQ(call(SIOCETHTOOL), -EFAULT);
	EXPECT_TRUE(ndev_driver_log.empty());
}

TEST_F(IoctlTest, statistics_snapshot_is_the_144_byte_record)
{
	// More than 32 bits can hold, so a counter cut to 32 bits on its way into the record would be
	// seen.
	eth0->stats.rx_packets = 5000000000ull;
	eth0->stats.tx_bytes = 7;
	eth0->stats.rx_errors = 3;
	eth0->stats.tx_window_errors = 9;
	eth0->stats.rx_compressed = 55; // not part of the record
	rtnl_lock();
	ASSERT_EQ(dev_open(eth0), 0);
	rtnl_unlock();
	auto *snap = (struct if_stats_snapshot *)(ubase + HOST_USER_PAGE);
	// The fill makes fields that should be zero, such as tx_packets, prove that they were written.
	memset(snap, 0xaa, sizeof(*snap));
	// For this request the 32-bit value is the user address where the record is to be stored.
	put("eth0", (s32)(unsigned long)snap);
	ASSERT_EQ(call(SIOCGIFSTATSNAP), 0);
	EXPECT_EQ(snap->rx_packets, 5000000000ull);
	EXPECT_EQ(snap->tx_bytes, 7ull);
	EXPECT_EQ(snap->rx_errors, 3u);
	EXPECT_EQ(snap->tx_window_errors, 9u);
	EXPECT_EQ(snap->tx_packets, 0ull);
	// IFF_LOWER_UP lies above bit 15: the record carries the full 32-bit flags, unlike the answer
	// to SIOCGIFFLAGS.
	EXPECT_EQ(snap->flags, (u32)(IFF_UP | IFF_BROADCAST | IFF_RUNNING | IFF_MULTICAST | IFF_LOWER_UP));
	for (int i = 0; i < 40; i++)
		ASSERT_EQ(snap->driver_ext[i], i + 1) << i;
	// Without the extension, or while the device is absent, it is zero.
	clear_bit(__LINK_STATE_PRESENT, &eth0->state);
	// The record still holds 1 to 40 from the first call, so the zeros below must have been
	// written by this one.
	ASSERT_EQ(call(SIOCGIFSTATSNAP), 0);
	for (int i = 0; i < 40; i++)
		ASSERT_EQ(snap->driver_ext[i], 0) << i;
	// An address that faults.
	put("eth0", (s32)(unsigned long)(ubase + 2 * HOST_USER_PAGE));
	// The request itself lies in an earlier, readable page, so the failure comes from storing the
	// record.
	host_user_set_fault((unsigned long)ubase + 2 * HOST_USER_PAGE, HOST_USER_PAGE, 1);
	EXPECT_EQ(call(SIOCGIFSTATSNAP), -EFAULT);
}

TEST_F(IoctlTest, name_of_an_index_and_the_interface_list)
{
	put("", eth0->ifindex);
	ASSERT_EQ(call(SIOCGIFNAME, false), 0);
	EXPECT_STREQ(ureq->ifr_name, "eth0");
	put("", 99);
	EXPECT_EQ(call(SIOCGIFNAME, false), -ENODEV);

	// NPROTO is one past the last valid family, so it is refused even with a null handler.
	EXPECT_EQ(register_gifconf(NPROTO, nullptr), -EINVAL);
	static int seen;
	// Without a buffer the handler reports the 8 bytes it would need. With too little room it
	// writes nothing and returns 0, otherwise it copies 8 bytes of the name. It captures nothing,
	// so that it converts to a plain function pointer, which is why seen is static.
	auto handler = [](struct net_device *dev, char __user *buf, int len) -> int {
		seen++;
		if (!buf)
			return 8;
		if (len < 8)
			return 0;
		return copy_to_user(buf, dev->name, 8) ? -EFAULT : 8;
	};
	ASSERT_EQ(register_gifconf(2, handler), 0);
	// Laid over the same user memory as ureq, because call() passes that address. The output
	// buffer starts 64 bytes further on, clear of the ifconf.
	auto *ifc = (struct ifconf *)ubase;
	char *buf = ubase + 64;
	*ifc = {0, 0};
	ASSERT_EQ(call(SIOCGIFCONF, false), 0);
	EXPECT_EQ(ifc->ifc_len, 8); // counted without a buffer: eth0 only
	*ifc = {100, (u32)(unsigned long)buf};
	ASSERT_EQ(call(SIOCGIFCONF, false), 0);
	EXPECT_EQ(ifc->ifc_len, 8);
	EXPECT_STREQ(buf, "eth0");
	// One call for each of the two requests, as eth0 is the only device.
	EXPECT_EQ(seen, 2);
	// Empties the slot again, so the handler is not called by later interface-list requests.
	register_gifconf(2, nullptr);
}

void plain_setup(struct net_device *dev) { dev->netdev_ops = &ndev_plain_ops; }

TEST(DeviceStats, queues_fold_into_the_transmit_counters_when_they_counted)
{
	struct net_device *dev = alloc_netdev_mq(0, "eth9", plain_setup, 2);
	dev->stats.tx_bytes = 1ull << 40;
	dev->stats.tx_packets = 3;
	EXPECT_EQ(dev_get_stats(dev)->tx_bytes, 1ull << 40); // queues all zero: kept
	dev->_tx[0].tx_bytes = 100;
	dev->_tx[1].tx_bytes = 50;
	dev->_tx[1].tx_packets = 2;
	dev->_tx[0].tx_dropped = 1;
	// The queue sums replace the device's own transmit counters and are not added to them: 100 +
	// 50 gives 150 bytes, and 0 + 2 gives 2 packets in place of 3.
	const struct net_device_stats *st = dev_get_stats(dev);
	EXPECT_EQ(st->tx_bytes, 150ull);
	EXPECT_EQ(st->tx_packets, 2ull);
	EXPECT_EQ(st->tx_dropped, 1u);
	free_netdev(dev);
}

TEST(DeviceStats, flags_report_the_state_of_a_started_device)
{
	struct net_device *dev = alloc_netdev(0, "eth9", plain_setup);
	// Of these bits only IFF_UP is reported as stored. Promiscuous mode is taken from gflags, and
	// the running and lower-up bits are worked out from the device's state.
	dev->flags = IFF_UP | IFF_RUNNING | IFF_PROMISC | IFF_LOWER_UP;
	dev->gflags = IFF_ALLMULTI;
	EXPECT_EQ(dev_get_flags(dev), (u32)(IFF_UP | IFF_ALLMULTI)); // not started
	set_bit(__LINK_STATE_START, &dev->state);
	dev->operstate = IF_OPER_DOWN;
	set_bit(__LINK_STATE_NOCARRIER, &dev->state);
	// Started, but operationally down and without carrier, the device still shows neither running
	// nor lower-up.
	EXPECT_EQ(dev_get_flags(dev), (u32)(IFF_UP | IFF_ALLMULTI));
	dev->operstate = IF_OPER_UP;
	clear_bit(__LINK_STATE_NOCARRIER, &dev->state);
	set_bit(__LINK_STATE_DORMANT, &dev->state);
	// The operational state gives IFF_RUNNING, the carrier gives IFF_LOWER_UP, and the dormant bit
	// gives IFF_DORMANT.
	EXPECT_EQ(dev_get_flags(dev), (u32)(IFF_UP | IFF_ALLMULTI | IFF_RUNNING | IFF_LOWER_UP | IFF_DORMANT));
	// An unknown operational state counts as running, as for a driver that never reports one.
	dev->operstate = IF_OPER_UNKNOWN;
	EXPECT_TRUE(dev_get_flags(dev) & IFF_RUNNING);
	free_netdev(dev);
}

} // namespace
