// Address lists: the device's own addresses, the secondary unicast list
// with its promiscuity emulation, the multicast list with its users, and
// the synchronisation of both to another device.
#include "fixture.h"

namespace {

// Each device in these tests starts with this same address, so two devices made here hold equal
// bytes in their first entry.
const unsigned char mac[ETH_ALEN] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
unsigned char addr_a[ETH_ALEN] = {0x02, 0, 0, 0, 0, 0xa};
unsigned char addr_b[ETH_ALEN] = {0x02, 0, 0, 0, 0, 0xb};
unsigned char mc_a[ETH_ALEN] = {0x01, 0x00, 0x5e, 0, 0, 1};
unsigned char mc_b[ETH_ALEN] = {0x01, 0x00, 0x5e, 0, 0, 2};

// Returns 0 for an address that is not listed, so callers can compare the result without first
// checking that the entry exists.
int uc_refs(struct net_device *dev, const unsigned char *a)
{
	struct netdev_hw_addr *ha;
	list_for_each_entry (ha, &dev->uc.list, list)
		if (!std::memcmp(ha->addr, a, ETH_ALEN))
			return ha->refcount;
	return 0;
}

// The result points into the device's own list, so look the entry up again after a delete instead
// of keeping the pointer.
struct dev_addr_list *mc_find(struct net_device *dev, const unsigned char *a)
{
	for (struct dev_addr_list *da = dev->mc_list; da; da = da->next)
		if (!std::memcmp(da->da_addr, a, ETH_ALEN))
			return da;
	return nullptr;
}

TEST_F(NetLink, DeviceAddressList)
{
	struct net_device *dev = make_netdev("eth0", mac);
	// Drops whatever setup recorded, because the event list is later compared as an exact
	// sequence.
	netdev_events().clear();
	// The first entry is dev_addr: its last reference cannot go.
	EXPECT_EQ(dev_addr_del(dev, dev->dev_addr, NETDEV_HW_ADDR_T_LAN), -ENOENT);
	EXPECT_EQ(dev_addr_add(dev, addr_a, NETDEV_HW_ADDR_T_SAN), 0);
	EXPECT_EQ(dev_addr_add(dev, addr_a, NETDEV_HW_ADDR_T_SAN), 0);
	// dev_addr plus addr_a: the repeated add with the same type raised a reference, not the count.
	EXPECT_EQ(dev->dev_addrs.count, 2);
	// Another address still goes while dev_addr has one reference.
	EXPECT_EQ(dev_addr_del(dev, addr_a, NETDEV_HW_ADDR_T_SAN), 0);
	// Type 0 matches an entry of another type, here the one added as SAN, and takes its last
	// reference.
	EXPECT_EQ(dev_addr_del(dev, addr_a, 0), 0);
	EXPECT_EQ(dev->dev_addrs.count, 1);
	EXPECT_EQ(dev_addr_del(dev, addr_a, 0), -ENOENT);
	// Two adds and two successful deletes give four events; the two calls that returned -ENOENT
	// give none.
	EXPECT_EQ(netdev_events(), (std::vector<unsigned long>{NETDEV_CHANGEADDR, NETDEV_CHANGEADDR,
							       NETDEV_CHANGEADDR, NETDEV_CHANGEADDR}));

	struct net_device *other = make_netdev("eth1", mac);
	other->addr_len = 4;
	EXPECT_EQ(dev_addr_add_multiple(dev, other, 0), -EINVAL);
	other->addr_len = ETH_ALEN;
	dev_addr_add(other, addr_b, NETDEV_HW_ADDR_T_SAN);
	EXPECT_EQ(dev_addr_add_multiple(dev, other, NETDEV_HW_ADDR_T_SLAVE), 0);
	// 1 + 2 = 3: entries are told apart by type as well as bytes, so the shared mac arriving as
	// SLAVE sits beside dev's own entry, and addr_b is the third.
	EXPECT_EQ(dev->dev_addrs.count, 3);
	EXPECT_EQ(dev_addr_del_multiple(dev, other, NETDEV_HW_ADDR_T_SLAVE), 0);
	EXPECT_EQ(dev->dev_addrs.count, 1);
	free_netdev_test(other);
	free_netdev_test(dev);
}

TEST_F(NetLink, UnicastListRaisesPromiscuityWithoutAFilter)
{
	struct net_device *dev = make_netdev("eth0", mac);
	dev_open(dev);
	EXPECT_EQ(dev_unicast_add(dev, addr_a), 0);
	EXPECT_EQ(dev_unicast_add(dev, addr_a), 0);
	EXPECT_EQ(dev->uc.count, 1);
	EXPECT_EQ(uc_refs(dev, addr_a), 2);
	EXPECT_TRUE(dev->uc_promisc);
	// Promiscuity rises once for the list, not per address or reference: two references still give
	// 1, and it stays 1 until the last one goes.
	EXPECT_EQ(dev->promiscuity, 1u);
	EXPECT_EQ(dev_unicast_delete(dev, addr_a), 0);
	EXPECT_EQ(dev->promiscuity, 1u);
	EXPECT_EQ(dev_unicast_delete(dev, addr_a), 0);
	EXPECT_EQ(dev_unicast_delete(dev, addr_a), -ENOENT);
	EXPECT_FALSE(dev->uc_promisc);
	EXPECT_EQ(dev->promiscuity, 0u);
	EXPECT_FALSE(dev->flags & IFF_PROMISC);

	// A module that filters itself marks the list handled.
	dev_promisc_mf(dev, 1);
	// The mark sets uc_promisc but leaves the promiscuity counter alone, unlike the emulation
	// above.
	EXPECT_EQ(dev->uc_promisc, 1);
	EXPECT_EQ(dev->promiscuity, 0u);
	dev_promisc_mf(dev, 0);
	dev_close(dev);
	free_netdev_test(dev);
}

TEST_F(NetLink, UnicastSyncFollowsTheSource)
{
	struct net_device *upper = make_netdev("vlan0", mac);
	struct net_device *lower = make_netdev("eth0", mac);
	dev_unicast_add(upper, addr_a);
	dev_unicast_add(upper, addr_b);
	EXPECT_EQ(dev_unicast_sync(lower, upper), 0);
	EXPECT_EQ(lower->uc.count, 2);
	// One reference from the add and one taken by the sync, which is how the source remembers that
	// the address was copied.
	EXPECT_EQ(uc_refs(upper, addr_a), 2);

	// The source drops one: the next sync drops it from both.
	dev_unicast_delete(upper, addr_a);
	// After the delete, addr_a has only the sync's reference left on upper, so this pass removes
	// it from lower and then frees the source entry.
	EXPECT_EQ(dev_unicast_sync(lower, upper), 0);
	EXPECT_EQ(lower->uc.count, 1);
	EXPECT_EQ(upper->uc.count, 1);
	EXPECT_EQ(uc_refs(lower, addr_a), 0);

	dev_unicast_unsync(lower, upper);
	EXPECT_EQ(lower->uc.count, 0);
	// Unsync hands back the sync's reference, 2 to 1, and leaves the address with its first owner.
	EXPECT_EQ(uc_refs(upper, addr_b), 1);

	lower->addr_len = 4;
	EXPECT_EQ(dev_unicast_sync(lower, upper), -EINVAL);
	EXPECT_EQ(lower->uc.count, 0);
	lower->addr_len = ETH_ALEN;
	free_netdev_test(lower);
	free_netdev_test(upper);
}

TEST_F(NetLink, MulticastUsersAndTheGlobalMark)
{
	struct net_device *dev = make_netdev("eth0", mac);
	EXPECT_EQ(dev_mc_add(dev, mc_a, ETH_ALEN, 0), 0);
	EXPECT_EQ(dev_mc_add(dev, mc_a, ETH_ALEN, 0), 0);
	EXPECT_EQ(dev_mc_delete(dev, mc_a, ETH_ALEN, 0), 0);
	ASSERT_NE(mc_find(dev, mc_a), nullptr);
	EXPECT_EQ(mc_find(dev, mc_a)->da_users, 1);
	// A global delete needs a global user.
	EXPECT_EQ(dev_mc_delete(dev, mc_a, ETH_ALEN, 1), -ENOENT);
	// The refused global delete must leave the ordinary user and its entry untouched.
	EXPECT_EQ(dev->mc_count, 1);
	EXPECT_EQ(dev_mc_delete(dev, mc_a, ETH_ALEN, 0), 0);
	EXPECT_EQ(dev->mc_count, 0);
	EXPECT_EQ(dev_mc_delete(dev, mc_a, ETH_ALEN, 0), -ENOENT);

	// Two global adds are one user; one global delete removes it.
	EXPECT_EQ(dev_mc_add(dev, mc_b, ETH_ALEN, 1), 0);
	EXPECT_EQ(dev_mc_add(dev, mc_b, ETH_ALEN, 1), 0);
	EXPECT_EQ(mc_find(dev, mc_b)->da_users, 1);
	EXPECT_EQ(dev_mc_delete(dev, mc_b, ETH_ALEN, 1), 0);
	EXPECT_EQ(dev->mc_count, 0);
	EXPECT_EQ(dev->mc_list, nullptr);

	EXPECT_EQ(dev_mc_add(dev, mc_a, MAX_ADDR_LEN + 1, 0), -EINVAL);

	// Discarding reports what was added without the mark.
	dev_mc_add(dev, mc_a, ETH_ALEN, 0);
	dev_mc_add(dev, mc_b, ETH_ALEN, 1);
	// Empties the log so that the searches below see only what the discard prints.
	fake_printk_clear();
	dev_addr_discard(dev);
	EXPECT_EQ(dev->mc_count, 0);
	EXPECT_EQ(dev->mc_list, nullptr);
	EXPECT_NE(std::strstr(fake_printk_log, "__dev_addr_discard: address leakage! da_users=1"), nullptr);
	// The inner search finds the first report and the outer one starts a character past it, so
	// null means there was no second report.
	EXPECT_EQ(std::strstr(std::strstr(fake_printk_log, "leakage") + 1, "leakage"), nullptr); // mc_b had its mark
	free_netdev_test(dev);
}

int mc_pushes;
void count_mc(struct net_device *) { mc_pushes++; }
const struct netdev_methods mc_ops = {.ndo_set_multicast_list = count_mc};

TEST_F(NetLink, MulticastSyncPushesToTheFilter)
{
	struct net_device *upper = make_netdev("vlan0", mac);
	struct net_device *lower = make_netdev("eth0", mac);
	lower->netdev_ops = &mc_ops;
	dev_open(lower);
	// Reset after dev_open, so a push made while opening is not counted.
	mc_pushes = 0;
	dev_mc_add(upper, mc_a, ETH_ALEN, 0);
	dev_mc_add(upper, mc_b, ETH_ALEN, 0);
	EXPECT_EQ(dev_mc_sync(lower, upper), 0);
	EXPECT_EQ(lower->mc_count, 2);
	EXPECT_EQ(mc_find(upper, mc_a)->da_users, 2);
	// One push covers the whole sync, although it copied two addresses; the adds on upper don't
	// count because only lower has mc_ops.
	EXPECT_EQ(mc_pushes, 1);
	dev_mc_delete(upper, mc_a, ETH_ALEN, 0);
	EXPECT_EQ(dev_mc_sync(lower, upper), 0);
	EXPECT_EQ(lower->mc_count, 1);
	EXPECT_EQ(upper->mc_count, 1);
	dev_mc_unsync(lower, upper);
	EXPECT_EQ(lower->mc_count, 0);
	EXPECT_EQ(mc_find(upper, mc_b)->da_users, 1);
	// One push each for the two syncs and the unsync.
	EXPECT_EQ(mc_pushes, 3);
	dev_close(lower);
	free_netdev_test(lower);
	free_netdev_test(upper);
}

} // namespace
