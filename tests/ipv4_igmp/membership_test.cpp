// Joining and leaving: the device's group records and link-layer
// addresses, the per-socket limits, device life and the device lookup.
#include "igmp_fixture.h"

using Membership = igmp_test;

// Each request is bad in one respect, and a refused join must leave no trace on the socket or the
// device.
TEST_F(Membership, JoinRefusesBadRequests)
{
	net_device *d = up_eth("if0", "10.0.0.1");
	struct sock *sk = new_sock();
	struct {
		struct ip_mreqn r;
		int err;
	} cases[] = {
		{req("10.0.0.1", "0.0.0.0", d->ifindex), -EINVAL},  // not a group
		{req("240.0.0.1", "0.0.0.0", d->ifindex), -EINVAL}, // beyond the multicast block
		{req("224.1.1.1", "0.0.0.0", 9999), -ENODEV},       // no such interface
		{req("224.1.1.1", "10.9.9.9", 0), -ENODEV},         // no device owns the address
	};
	for (auto &c : cases) {
		EXPECT_EQ(ip_mc_join_group(sk, &c.r), c.err) << ipstr(c.r.imr_multiaddr.s_addr);
		// The lookup writes its result into the request even when it fails, so 9999 comes back as
		// 0. An address that is not a group is refused before that, and its index stays as given.
		EXPECT_EQ(c.r.imr_ifindex, c.err == -ENODEV ? 0 : d->ifindex);
	}
	EXPECT_EQ(inet_sk(sk)->mc_list, nullptr);
	EXPECT_EQ(group_of(d, "224.1.1.1"), nullptr);
}

TEST_F(Membership, TwentyJoinsPerSocketAndNoDuplicate)
{
	net_device *d = up_eth("if0", "10.0.0.1");
	struct sock *sk = new_sock();
	ASSERT_EQ(join(sk, "224.1.0.0", d), 0);
	EXPECT_EQ(join(sk, "224.1.0.0", d), -EADDRINUSE);
	struct ip_mreqn by_addr = req("224.1.0.0", "10.0.0.1");
	EXPECT_EQ(ip_mc_join_group(sk, &by_addr), -EADDRINUSE) << "the address names the same interface";
	for (int i = 1; i < IP_MAX_MEMBERSHIPS; i++)
		ASSERT_EQ(join(sk, ("224.1.0." + std::to_string(i)).c_str(), d), 0) << i;
	EXPECT_EQ(join(sk, "224.1.0.20", d), -ENOBUFS);
	// The limit is enforced before the device is touched or is undone afterwards; either way no
	// group record may remain.
	EXPECT_EQ(group_of(d, "224.1.0.20"), nullptr);
	// The newest membership comes first and keeps the request.
	ip_mc_membership *m = inet_sk(sk)->mc_list;
	EXPECT_EQ(ipstr(m->multi.imr_multiaddr.s_addr), "224.1.0.19");
	EXPECT_EQ(m->multi.imr_ifindex, d->ifindex);
	// Exclude mode without a list is the state of a plain join: nothing is blocked, so all sources
	// are accepted.
	EXPECT_EQ(m->mode, MCAST_EXCLUDE);
	EXPECT_EQ(m->sources, nullptr);
	// Leaving one makes room again.
	EXPECT_EQ(leave(sk, "224.1.0.7", d), 0);
	EXPECT_EQ(join(sk, "224.1.0.20", d), 0);
}

// Follows the three levels of counting: socket memberships, one group record per device and group,
// and users of the Ethernet address. Records appear with the first join and go with the last
// leave.
TEST_F(Membership, TwoSocketsShareOneGroupAndOneAddress)
{
	net_device *d = up_eth("if0", "10.0.0.1");
	int base = __in_dev_get_rtnl(d)->mc_count; // the all-hosts group
	EXPECT_EQ(base, 1);
	EXPECT_EQ(hw_users(d, "224.0.0.1"), 1);
	struct sock *a = new_sock(), *b = new_sock();
	// Called for its effect alone: it discards flushes noted so far, so that the next call answers
	// for the join in between.
	flushed();
	ASSERT_EQ(join(a, "224.1.2.3", d), 0);
	EXPECT_TRUE(flushed()) << "a new group flushes the route cache";
	ASSERT_EQ(join(b, "224.1.2.3", d), 0);
	ip_mc_group *im = group_of(d, "224.1.2.3");
	ASSERT_NE(im, nullptr);
	EXPECT_EQ(im->users, 2);
	EXPECT_EQ(im->exclude_count, 2u);
	EXPECT_EQ(im->include_count, 0u);
	EXPECT_EQ(im->mode, MCAST_EXCLUDE);
	EXPECT_TRUE(im->loaded);
	// Counts groups and not users, so two sockets in one group add one.
	EXPECT_EQ(__in_dev_get_rtnl(d)->mc_count, base + 1);
	// The group record holds the address once, however many sockets share the record.
	EXPECT_EQ(hw_users(d, "224.1.2.3"), 1);
	// 224.129.2.3 maps to the same Ethernet address: the device counts it twice.
	ASSERT_EQ(join(a, "224.129.2.3", d), 0);
	// Just the low 23 bits of a group go into the Ethernet address, and 129 & 0x7f is 1, so both
	// groups give 01:00:5e:01:02:03. They are separate group records, and each adds a user.
	EXPECT_EQ(hw_users(d, "224.1.2.3"), 2);
	EXPECT_EQ(leave(a, "224.129.2.3", d), 0);

	EXPECT_EQ(leave(a, "224.1.2.3", d), 0);
	EXPECT_EQ(group_of(d, "224.1.2.3")->users, 1);
	EXPECT_EQ(group_of(d, "224.1.2.3")->exclude_count, 1u);
	EXPECT_EQ(hw_users(d, "224.1.2.3"), 1);
	// The group still exists on the device through b, so the refusal comes from a's own
	// memberships.
	EXPECT_EQ(leave(a, "224.1.2.3", d), -EADDRNOTAVAIL);
	flushed();
	EXPECT_EQ(leave(b, "224.1.2.3", d), 0);
	EXPECT_TRUE(flushed());
	EXPECT_EQ(group_of(d, "224.1.2.3"), nullptr);
	EXPECT_EQ(hw_users(d, "224.1.2.3"), 0);
	EXPECT_EQ(__in_dev_get_rtnl(d)->mc_count, base);
	// With neither a membership nor such an interface, the missing device is what gets reported.
	struct ip_mreqn gone = req("224.1.2.3", "0.0.0.0", 9999);
	EXPECT_EQ(ip_mc_group_leave(b, &gone), -ENODEV);
}

TEST_F(Membership, LeaveMatchesByIndexAddressOrAny)
{
	net_device *d0 = up_eth("if0", "10.0.0.1");
	net_device *d1 = up_eth("if1", "10.1.0.1");
	struct sock *sk = new_sock();
	ASSERT_EQ(join(sk, "224.5.5.5", d0), 0);
	// One group on two interfaces is two memberships and not a duplicate.
	ASSERT_EQ(join(sk, "224.5.5.5", d1), 0);
	// By address: the owner of 10.1.0.1 is if1.
	struct ip_mreqn r = req("224.5.5.5", "10.1.0.1");
	EXPECT_EQ(ip_mc_group_leave(sk, &r), 0);
	// The index found from the address is written back to the request, just as for a join.
	EXPECT_EQ(r.imr_ifindex, d1->ifindex);
	EXPECT_EQ(group_of(d1, "224.5.5.5"), nullptr);
	EXPECT_NE(group_of(d0, "224.5.5.5"), nullptr);
	// The socket is still a member on if0, but a given index has to match, so that membership is
	// not taken by mistake.
	EXPECT_EQ(leave(sk, "224.5.5.5", d1), -EADDRNOTAVAIL);
	EXPECT_EQ(leave(sk, "224.5.5.5", d0), 0);
	EXPECT_EQ(inet_sk(sk)->mc_list, nullptr);
}

TEST_F(Membership, WithoutInterfaceTheRouteToTheGroupDecides)
{
	// The output route needs the namespace's loopback device.
	net_device *lo = eth("lo", lo_setup);
	// The fixture's teardown flushes the cached routes and clears this pointer again, because
	// those routes hold their devices.
	init_net.loopback_dev = lo;
	net_device *d = up_eth("if0", "10.0.0.1");
	struct sock *sk = new_sock();
	struct ip_mreqn r = req("224.7.7.7");
	EXPECT_EQ(ip_mc_join_group(sk, &r), -ENODEV) << "no route to the group";
	// A default route through if0.
	auto *rq = (struct route_ioctl_req *)ubase;
	std::memset(rq, 0, sizeof(*rq));
	((struct sockaddr_in *)&rq->rt_dst)->sin_family = AF_INET;
	((struct sockaddr_in *)&rq->rt_genmask)->sin_family = AF_INET;
	auto *gw = (struct sockaddr_in *)&rq->rt_gateway;
	gw->sin_family = AF_INET;
	gw->sin_addr.s_addr = ip("10.0.0.254");
	rq->rt_flags = RTF_UP | RTF_GATEWAY;
	{
		// Changing routes needs administrator rights. The scope ends with the block, so the join
		// below runs without them.
		cred_scope admin(true);
		ASSERT_EQ(inet_config_ioctl(&init_net, SIOCADDRT, ubase), 0);
	}
	// Built afresh because a join writes to its request, and the interface must again be left open
	// for the route to decide.
	r = req("224.7.7.7");
	ASSERT_EQ(ip_mc_join_group(sk, &r), 0);
	EXPECT_EQ(r.imr_ifindex, d->ifindex);
	EXPECT_NE(group_of(d, "224.7.7.7"), nullptr);
	EXPECT_EQ(membership(sk, "224.7.7.7")->multi.imr_ifindex, d->ifindex);
	{
		cred_scope admin(true);
		// The request still at ubase describes the same route, so it serves for the removal as
		// well.
		EXPECT_EQ(inet_config_ioctl(&init_net, SIOCDELRT, ubase), 0);
	}
}

TEST_F(Membership, DeviceDownAndUpReloadsGroupsWithTheirSourcesReset)
{
	net_device *d = up_eth("if0", "10.0.0.1");
	struct sock *sk = new_sock();
	ASSERT_EQ(join(sk, "224.2.2.2", d), 0);
	ASSERT_EQ(source(sk, 1, MCAST_INCLUDE, "224.2.2.2", "10.5.0.1", d), 0);
	EXPECT_EQ(group_of(d, "224.2.2.2")->mode, MCAST_INCLUDE);
	EXPECT_EQ(sources_of(d, "224.2.2.2"), std::vector<std::string>{"10.5.0.1:1/0"});

	set_up(d, false);
	ip_mc_group *im = group_of(d, "224.2.2.2");
	ASSERT_NE(im, nullptr) << "the socket's group stays";
	// Going down takes the group's address off the device but keeps the record, since the socket's
	// membership still refers to it.
	EXPECT_FALSE(im->loaded);
	EXPECT_EQ(hw_users(d, "224.2.2.2"), 0);
	EXPECT_EQ(group_of(d, "224.0.0.1"), nullptr) << "the all-hosts join went with the device";
	EXPECT_EQ(check(d, "224.2.2.2", "10.9.9.9"), 1) << "a reset group takes every source";

	set_up(d, true);
	im = group_of(d, "224.2.2.2");
	EXPECT_TRUE(im->loaded);
	EXPECT_EQ(hw_users(d, "224.2.2.2"), 1);
	// The record comes back as after a plain join, exclude mode with counts 1/0, although the
	// socket had set an include filter.
	EXPECT_EQ(im->mode, MCAST_EXCLUDE);
	EXPECT_EQ(im->exclude_count, 1u);
	EXPECT_EQ(im->include_count, 0u);
	EXPECT_TRUE(sources_of(d, "224.2.2.2").empty());
	// One user, not two: the all-hosts join made when the device comes up replaces the one dropped
	// when it went down.
	EXPECT_EQ(group_of(d, "224.0.0.1")->users, 1);
	EXPECT_EQ(hw_users(d, "224.0.0.1"), 1);

	// Around a change of hardware type the addresses go and come back.
	rtnl_lock();
	// Unmapping and remapping touch the link-layer addresses and leave the group records alone.
	// Both calls are made under the routing lock, as the device must not change in between.
	ip_mc_device_unmap(__in_dev_get_rtnl(d));
	EXPECT_EQ(hw_users(d, "224.2.2.2"), 0);
	EXPECT_EQ(hw_users(d, "224.0.0.1"), 0);
	ip_mc_device_remap(__in_dev_get_rtnl(d));
	rtnl_unlock();
	EXPECT_EQ(hw_users(d, "224.2.2.2"), 1);
	EXPECT_EQ(hw_users(d, "224.0.0.1"), 1);

	// The socket still leaves cleanly: the reset group has nothing to withdraw.
	EXPECT_EQ(leave(sk, "224.2.2.2", d), 0);
	EXPECT_EQ(group_of(d, "224.2.2.2"), nullptr);
}

TEST_F(Membership, DestroyedDeviceTakesItsGroupsAndLeavesTheSocketsConsistent)
{
	net_device *d0 = up_eth("if0", "10.0.0.1");
	net_device *d1 = up_eth("if1", "10.1.0.1");
	struct sock *sk = new_sock();
	ASSERT_EQ(join(sk, "224.3.3.3", d0), 0);
	ASSERT_EQ(join(sk, "224.3.3.3", d1), 0);
	ASSERT_EQ(source(sk, 1, MCAST_EXCLUDE, "224.3.3.3", "10.7.0.1", d1), 0);
	ASSERT_EQ(join(sk, "224.3.3.4", d1), 0);
	struct ip_mreqn by_addr = req("224.3.3.5", "10.1.0.1");
	ASSERT_EQ(ip_mc_join_group(sk, &by_addr), 0);
	ASSERT_EQ(join(sk, "224.3.3.5", d0), 0);
	ipv4_release_devices({d1});
	EXPECT_EQ(hw_users(d1, "224.3.3.3"), 0);
	EXPECT_EQ(hw_users(d1, "224.0.0.1"), 0);
	// Leaving by the vanished interface still removes the membership.
	EXPECT_EQ(leave(sk, "224.3.3.4", d1), 0);
	EXPECT_EQ(membership(sk, "224.3.3.4"), nullptr);
	// Without a device the address given at join time picks the membership.
	by_addr = req("224.3.3.5", "10.1.0.1");
	EXPECT_EQ(ip_mc_group_leave(sk, &by_addr), 0);
	ASSERT_NE(membership(sk, "224.3.3.5"), nullptr);
	EXPECT_EQ(membership(sk, "224.3.3.5")->multi.imr_ifindex, d0->ifindex);
	by_addr = req("224.3.3.5", "10.1.0.1");
	// The remaining membership was joined by index, so the address matches nothing and the missing
	// device is reported.
	EXPECT_EQ(ip_mc_group_leave(sk, &by_addr), -ENODEV);
	// Changing sources needs a live device, unlike leaving.
	EXPECT_EQ(source(sk, 1, MCAST_EXCLUDE, "224.3.3.3", "10.7.0.2", d1), -ENODEV);
	// What is left includes a membership with a source list on the vanished device. Its memory
	// must be returned too, although there is no device record to update.
	ip_mc_leave_all(sk);
	EXPECT_EQ(inet_sk(sk)->mc_list, nullptr);
	EXPECT_EQ(group_of(d0, "224.3.3.3"), nullptr);
	EXPECT_EQ(hw_users(d0, "224.3.3.3"), 0);
	EXPECT_EQ(atomic_read(&sk->omem_alloc), 0);
}

TEST_F(Membership, AllocationFailuresLeaveNothingRaised)
{
	net_device *d = up_eth("if0", "10.0.0.1");
	struct sock *sk = new_sock();
	// The membership, then the new group record.
	for (int fail = 0; fail < 2; fail++) {
		// The number is how many allocations succeed before one fails, and -1 turns failures off.
		// Here 0 fails the membership itself, and 1 lets it through and fails the group record, so
		// the membership has to be undone.
		fake_slab_fail_after = fail;
		EXPECT_EQ(join(sk, "224.4.4.4", d), -ENOBUFS) << fail;
		fake_slab_fail_after = -1;
		EXPECT_EQ(inet_sk(sk)->mc_list, nullptr) << fail;
		EXPECT_EQ(group_of(d, "224.4.4.4"), nullptr) << fail;
		EXPECT_EQ(atomic_read(&sk->omem_alloc), 0) << fail;
	}
	// Option memory is the socket's limit too.
	sysctl_optmem_max = 8;
	// Eight bytes cannot hold a membership, so this refusal comes from the option memory limit
	// with the allocator working normally.
	EXPECT_EQ(join(sk, "224.4.4.4", d), -ENOBUFS);
	sysctl_optmem_max = saved_optmem;

	ASSERT_EQ(join(sk, "224.4.4.4", d), 0);
	// The first source: its list, then the device's source entry.
	for (int fail = 0; fail < 2; fail++) {
		fake_slab_fail_after = fail;
		EXPECT_EQ(source(sk, 1, MCAST_INCLUDE, "224.4.4.4", "10.8.0.1", d), -ENOBUFS) << fail;
		fake_slab_fail_after = -1;
		ip_mc_membership *m = membership(sk, "224.4.4.4");
		// The first include source would switch the mode and move the counts. After a failure at
		// either step the mode, both counts and the missing list must be as the plain join left
		// them.
		EXPECT_EQ(m->mode, MCAST_EXCLUDE) << fail;
		EXPECT_EQ(m->sources, nullptr) << fail;
		ip_mc_group *im = group_of(d, "224.4.4.4");
		EXPECT_EQ(im->mode, MCAST_EXCLUDE) << fail;
		EXPECT_EQ(im->exclude_count, 1u) << fail;
		EXPECT_EQ(im->include_count, 0u) << fail;
		EXPECT_TRUE(sources_of(d, "224.4.4.4").empty()) << fail;
	}
	// A full-state filter whose third device entry cannot be made.
	alignas(struct ip_msfilter) unsigned char buf[IP_MSFILTER_SIZE(3)];
	auto *msf = (struct ip_msfilter *)buf;
	*msf = {ip("224.4.4.4"), 0, MCAST_EXCLUDE, 3, {ip("10.8.0.1")}};
	msf->imsf_slist[1] = ip("10.8.0.2");
	msf->imsf_slist[2] = ip("10.8.0.3");
	// The third device entry fails after two have been added, so those two must be withdrawn
	// again.
	fake_slab_fail_after = 3; // the list, two entries
	EXPECT_EQ(ip_mc_filter_set(sk, msf, d->ifindex), -ENOBUFS);
	fake_slab_fail_after = -1;
	EXPECT_TRUE(sources_of(d, "224.4.4.4").empty());
	EXPECT_EQ(group_of(d, "224.4.4.4")->exclude_count, 1u);
	EXPECT_EQ(membership(sk, "224.4.4.4")->sources, nullptr);
	// The new list had already been charged when the failure came; just the membership may remain
	// on the account.
	EXPECT_EQ(atomic_read(&sk->omem_alloc), (int)sizeof(struct ip_mc_membership));
}
