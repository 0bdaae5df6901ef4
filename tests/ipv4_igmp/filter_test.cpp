// Source filters: single-source changes, full-state set and get, and the
// two delivery questions (the socket's and the device's).
#include "igmp_fixture.h"

using Filter = igmp_test;

// Drives one exclude list through its whole life: refused while not joined, filled to the limit,
// grown, shrunk and finally released by leaving. Socket list, device sources and option memory are
// compared along the way, since the three must stay in step.
TEST_F(Filter, SourceLimitDuplicatesAndGrowth)
{
	net_device *d = up_eth("if0", "10.0.0.1");
	struct sock *sk = new_sock();
	EXPECT_EQ(source(sk, 1, MCAST_EXCLUDE, "224.6.6.6", "10.2.0.1", d), -EINVAL) << "not joined";
	EXPECT_EQ(source(sk, 1, MCAST_EXCLUDE, "10.6.6.6", "10.2.0.1", d), -EINVAL) << "not a group";
	ASSERT_EQ(join(sk, "224.6.6.6", d), 0);
	// After the join the membership is in exclude mode with no list, so there is nothing to remove
	// and the error differs from the one for a missing membership.
	EXPECT_EQ(source(sk, 0, MCAST_EXCLUDE, "224.6.6.6", "10.2.0.1", d), -EADDRNOTAVAIL) << "no list";
	// The loop below fills the list exactly to this limit, so the eleventh source is the first one
	// refused.
	ASSERT_EQ(sysctl_igmp_max_msf, 10);
	for (int i = 1; i <= 10; i++)
		ASSERT_EQ(source(sk, 1, MCAST_EXCLUDE, "224.6.6.6", ("10.2.0." + std::to_string(i)).c_str(), d), 0) << i;
	EXPECT_EQ(source(sk, 1, MCAST_EXCLUDE, "224.6.6.6", "10.2.0.11", d), -ENOBUFS);
	// Once the list holds sources, a change in the other mode is refused. The mode is checked
	// before the limit, since the full list would otherwise give -ENOBUFS.
	EXPECT_EQ(source(sk, 1, MCAST_INCLUDE, "224.6.6.6", "10.2.0.11", d), -EINVAL) << "the list's mode differs";
	ip_mc_source_list *psl = membership(sk, "224.6.6.6")->sources;
	EXPECT_EQ(psl->capacity, 10u);
	EXPECT_EQ(psl->count, 10u);
	// Option memory is charged for the membership and its list: ten addresses of 4 bytes plus 8
	// bytes of list header are the 12 * 4.
	EXPECT_EQ(atomic_read(&sk->omem_alloc), (int)(sizeof(ip_mc_membership) + 12 * 4));

	// With a higher limit the list grows by ten, keeping its order.
	sysctl_igmp_max_msf = 25;
	// A duplicate is refused even though the raised limit leaves room for it.
	EXPECT_EQ(source(sk, 1, MCAST_EXCLUDE, "224.6.6.6", "10.2.0.3", d), -EADDRNOTAVAIL);
	ASSERT_EQ(source(sk, 1, MCAST_EXCLUDE, "224.6.6.6", "10.2.0.11", d), 0);
	// The list is fetched again because growing can put a new one in place of the old, and the
	// earlier pointer must not be relied on.
	psl = membership(sk, "224.6.6.6")->sources;
	EXPECT_EQ(psl->capacity, 20u);
	ASSERT_EQ(psl->count, 11u);
	for (unsigned i = 0; i < 11; i++)
		EXPECT_EQ(ipstr(psl->addr[i]), "10.2.0." + std::to_string(i + 1));
	// Twenty addresses and the header make 22 * 4. The total also shows that the charge for the
	// ten-entry list was given back, since keeping it would add another 48 bytes.
	EXPECT_EQ(atomic_read(&sk->omem_alloc), (int)(sizeof(ip_mc_membership) + 22 * 4));
	ip_mc_group *im = group_of(d, "224.6.6.6");
	EXPECT_EQ(im->exclude_count, 1u) << "sources change no mode count";
	EXPECT_EQ(sources_of(d, "224.6.6.6").size(), 11u);

	// Removing closes the gap in the list and drops the device's entry.
	ASSERT_EQ(source(sk, 0, MCAST_EXCLUDE, "224.6.6.6", "10.2.0.5", d), 0);
	EXPECT_EQ(source(sk, 0, MCAST_EXCLUDE, "224.6.6.6", "10.2.0.5", d), -EADDRNOTAVAIL);
	psl = membership(sk, "224.6.6.6")->sources;
	ASSERT_EQ(psl->count, 10u);
	EXPECT_EQ(ipstr(psl->addr[4]), "10.2.0.6");
	EXPECT_EQ(sources_of(d, "224.6.6.6").size(), 10u);
	// With its entry gone the source passes the device again, while its neighbour is still blocked
	// by the single exclude-mode member.
	EXPECT_EQ(check(d, "224.6.6.6", "10.2.0.5"), 1);
	EXPECT_EQ(check(d, "224.6.6.6", "10.2.0.6"), 0);
	// Leaving withdraws every source.
	EXPECT_EQ(leave(sk, "224.6.6.6", d), 0);
	EXPECT_EQ(atomic_read(&sk->omem_alloc), 0);
}

TEST_F(Filter, IncludeModeSourcesAndDelivery)
{
	net_device *d = up_eth("if0", "10.0.0.1");
	struct sock *a = new_sock(), *b = new_sock();
	const char *g = "224.9.9.9";
	// No membership: the all-multicast flag decides; unicast always passes.
	EXPECT_EQ(allowed(a, g, "10.3.0.1", d), 1);
	// With the flag cleared, a socket that has not joined gets no multicast, but a unicast
	// destination is not subject to this filter.
	inet_sk(a)->mc_all = 0;
	EXPECT_EQ(allowed(a, g, "10.3.0.1", d), 0);
	EXPECT_EQ(allowed(a, "10.0.0.1", "10.3.0.1", d), 1);
	EXPECT_EQ(check(d, g, "10.3.0.1"), 0) << "not joined";

	ASSERT_EQ(join(a, g, d), 0);
	EXPECT_EQ(allowed(a, g, "10.3.0.1", d), 1) << "exclude mode without a list takes everything";
	// A plain join is exclude mode with an empty list, so the first include source may still
	// switch the mode. On the device the member moves from the exclude count to the include count,
	// taking them from 1/0 to 0/1.
	ASSERT_EQ(source(a, 1, MCAST_INCLUDE, g, "10.3.0.1", d), 0); // S
	ip_mc_membership *m = membership(a, g);
	EXPECT_EQ(m->mode, MCAST_INCLUDE);
	ip_mc_group *im = group_of(d, g);
	EXPECT_EQ(im->mode, MCAST_INCLUDE);
	EXPECT_EQ(im->exclude_count, 0u);
	EXPECT_EQ(im->include_count, 1u);
	EXPECT_EQ(sources_of(d, g), std::vector<std::string>{"10.3.0.1:1/0"});
	EXPECT_EQ(allowed(a, g, "10.3.0.1", d), 1);
	EXPECT_EQ(allowed(a, g, "10.3.0.2", d), 0); // T
	EXPECT_EQ(check(d, g, "10.3.0.1"), 1);
	EXPECT_EQ(check(d, g, "10.3.0.2"), 0);
	EXPECT_EQ(check(d, g, "10.3.0.2", IPPROTO_IGMP), 1) << "IGMP always passes";
	// An unspecified source passes even in include mode, where no entry could match it.
	EXPECT_EQ(check(d, g, "0.0.0.0"), 1);
	// The IGMP exception applies to groups the device has; an unknown group is refused whatever
	// the protocol.
	EXPECT_EQ(check(d, "224.9.9.8", "10.3.0.1", IPPROTO_IGMP), 0);

	// A second socket excluding T puts the device group in exclude mode.
	ASSERT_EQ(join(b, g, d), 0);
	ASSERT_EQ(source(b, 1, MCAST_EXCLUDE, g, "10.3.0.2", d), 0);
	EXPECT_EQ(im->mode, MCAST_EXCLUDE);
	EXPECT_EQ(im->exclude_count, 1u);
	EXPECT_EQ(im->include_count, 1u);
	EXPECT_EQ(sources_of(d, g), (std::vector<std::string>{"10.3.0.1:1/0", "10.3.0.2:0/1"}));
	// In exclude mode a source passes if some member includes it or if not all exclude-mode
	// members block it. S has an include count of 1 and passes. T has an exclude count of 1, equal
	// to the group's 1, and is blocked. The third source has no entry and passes.
	EXPECT_EQ(check(d, g, "10.3.0.1"), 1);
	EXPECT_EQ(check(d, g, "10.3.0.2"), 0) << "every exclude-mode member blocks it";
	EXPECT_EQ(check(d, g, "10.3.0.3"), 1);
	EXPECT_EQ(allowed(b, g, "10.3.0.2", d), 0);
	EXPECT_EQ(allowed(b, g, "10.3.0.3", d), 1);
	// The device lets this source through for b, so the socket's own check is what keeps it from
	// a, which includes S alone.
	EXPECT_EQ(allowed(a, g, "10.3.0.3", d), 0);
	// A third member that blocks nothing still wants T.
	struct sock *c = new_sock();
	ASSERT_EQ(join(c, g, d), 0);
	EXPECT_EQ(im->exclude_count, 2u);
	// Now one of two exclude-mode members blocks T, and 1 is not equal to 2, so the device must
	// let it in. When c leaves, the count is 1 of 1 again and T is blocked.
	EXPECT_EQ(check(d, g, "10.3.0.2"), 1);
	EXPECT_EQ(leave(c, g, d), 0);
	EXPECT_EQ(check(d, g, "10.3.0.2"), 0);
	// Another interface index is another membership.
	EXPECT_EQ(ip_mc_source_allowed(a, ip(g), ip("10.3.0.1"), d->ifindex + 100), 0);

	// b leaves: the group goes back to include mode.
	EXPECT_EQ(leave(b, g, d), 0);
	// The record stays valid through b's leave because a's membership still holds the group.
	EXPECT_EQ(im->mode, MCAST_INCLUDE);
	EXPECT_EQ(sources_of(d, g), std::vector<std::string>{"10.3.0.1:1/0"});
	// Dropping the only include source leaves the group.
	ASSERT_EQ(source(a, 0, MCAST_INCLUDE, g, "10.3.0.1", d), 0);
	// Include mode with no sources means wanting nothing, which is the same as not being a member.
	// The device record goes too, so im must not be used from here on.
	EXPECT_EQ(membership(a, g), nullptr);
	EXPECT_EQ(group_of(d, g), nullptr);
	EXPECT_EQ(hw_users(d, g), 0);
}

TEST_F(Filter, FullStateSetReplacesTheFilter)
{
	net_device *d = up_eth("if0", "10.0.0.1");
	struct sock *sk = new_sock();
	const char *g = "224.10.0.1";
	// Room for the header and five addresses, aligned so that the cast below is valid. All calls
	// of set share it; imsf_numsrc tells which entries count, so addresses left from an earlier,
	// longer list are ignored.
	alignas(struct ip_msfilter) unsigned char buf[IP_MSFILTER_SIZE(5)] = {};
	auto *msf = (struct ip_msfilter *)buf;
	auto set = [&](u32 mode, std::vector<const char *> srcs, int ifindex) {
		msf->imsf_multiaddr = ip(g);
		msf->imsf_interface = 0;
		msf->imsf_fmode = mode;
		msf->imsf_numsrc = (u32)srcs.size();
		for (size_t i = 0; i < srcs.size(); i++)
			msf->imsf_slist[i] = ip(srcs[i]);
		return ip_mc_filter_set(sk, msf, ifindex);
	};
	EXPECT_EQ(set(MCAST_EXCLUDE, {"10.4.0.1"}, d->ifindex), -EINVAL) << "not joined";
	EXPECT_EQ(set(2, {}, d->ifindex), -EINVAL);
	// The unknown interface is reported although the socket has not joined, so the device lookup
	// comes before the search for a membership.
	EXPECT_EQ(set(MCAST_EXCLUDE, {}, 9999), -ENODEV);
	ASSERT_EQ(join(sk, g, d), 0);
	ASSERT_EQ(set(MCAST_INCLUDE, {"10.4.0.1", "10.4.0.2"}, d->ifindex), 0);
	ip_mc_membership *m = membership(sk, g);
	EXPECT_EQ(m->mode, MCAST_INCLUDE);
	// A full-state set sizes the list to the request, two here, instead of in steps of ten as
	// single additions do.
	EXPECT_EQ(m->sources->capacity, 2u);
	ip_mc_group *im = group_of(d, g);
	EXPECT_EQ(im->mode, MCAST_INCLUDE);
	EXPECT_EQ(im->exclude_count, 0u);
	EXPECT_EQ(im->include_count, 1u);
	EXPECT_EQ(sources_of(d, g), (std::vector<std::string>{"10.4.0.1:1/0", "10.4.0.2:1/0"}));

	// Exclude mode with other sources: the old ones are withdrawn.
	ASSERT_EQ(set(MCAST_EXCLUDE, {"10.4.0.2", "10.4.0.3"}, d->ifindex), 0);
	EXPECT_EQ(im->mode, MCAST_EXCLUDE);
	EXPECT_EQ(im->exclude_count, 1u);
	EXPECT_EQ(im->include_count, 0u);
	EXPECT_EQ(sources_of(d, g), (std::vector<std::string>{"10.4.0.2:0/1", "10.4.0.3:0/1"}));
	EXPECT_EQ(allowed(sk, g, "10.4.0.1", d), 1);
	EXPECT_EQ(allowed(sk, g, "10.4.0.3", d), 0);
	// Exclude nothing: take everything.
	ASSERT_EQ(set(MCAST_EXCLUDE, {}, d->ifindex), 0);
	// An empty exclude list is stored as no list at all, so the memory charge falls back to the
	// membership alone.
	EXPECT_EQ(m->sources, nullptr);
	EXPECT_TRUE(sources_of(d, g).empty());
	EXPECT_EQ(im->exclude_count, 1u);
	EXPECT_EQ(atomic_read(&sk->omem_alloc), (int)sizeof(ip_mc_membership));
	// Include nothing: leave.
	ASSERT_EQ(set(MCAST_INCLUDE, {}, d->ifindex), 0);
	EXPECT_EQ(membership(sk, g), nullptr);
	EXPECT_EQ(group_of(d, g), nullptr);
}

TEST_F(Filter, FullStateGetReportsAllAndCopiesWhatFits)
{
	net_device *d = up_eth("if0", "10.0.0.1");
	struct sock *sk = new_sock();
	const char *g = "224.11.0.1";
	ASSERT_EQ(join(sk, g, d), 0);
	const char *srcs[] = {"10.6.0.1", "10.6.0.2", "10.6.0.3", "10.6.0.4", "10.6.0.5"};
	for (const char *s : srcs)
		ASSERT_EQ(source(sk, 1, MCAST_INCLUDE, g, s, d), 0) << s;

	// The IPv4 form, room for two.
	struct ip_msfilter hdr = {ip(g), ip("10.0.0.1"), 0, 2, {}};
	// The buffer could take five sources and is filled with a pattern, so a copy that ignored the
	// stated room of two would be visible.
	std::vector<unsigned char> out(IP_MSFILTER_SIZE(5), 0xee);
	int len = 0;
	ASSERT_EQ(ip_mc_filter_get(sk, &hdr, io_buf::kernel(out.data()), io_buf::kernel(&len)), 0);
	// The length covers what was copied, while imsf_numsrc gives the full five. A caller can tell
	// from the difference that its buffer was too small, and how large the next one must be.
	EXPECT_EQ(len, (int)IP_MSFILTER_SIZE(2));
	auto *got = (struct ip_msfilter *)out.data();
	EXPECT_EQ(got->imsf_fmode, (u32)MCAST_INCLUDE);
	EXPECT_EQ(got->imsf_numsrc, 5u);
	EXPECT_EQ(ipstr(got->imsf_slist[0]), "10.6.0.1");
	EXPECT_EQ(ipstr(got->imsf_slist[1]), "10.6.0.2");
	EXPECT_EQ(out[IP_MSFILTER_SIZE(2)], 0xee) << "nothing past the room given";

	// The protocol-independent form, room for two.
	struct group_filter gsf = {};
	gsf.gf_interface = (u32)d->ifindex;
	auto *gsin = (struct sockaddr_in *)&gsf.gf_group;
	gsin->sin_family = AF_INET;
	gsin->sin_addr.s_addr = ip(g);
	gsf.gf_numsrc = 2;
	std::vector<unsigned char> gout(GROUP_FILTER_SIZE(5), 0xee);
	ASSERT_EQ(ip_mc_group_filter_get(sk, &gsf, io_buf::kernel(gout.data()), io_buf::kernel(&len)), 0);
	// The fixed part is 4 bytes of interface, 128 of group address, 4 of mode and 4 of count, 140
	// in all; each source then takes a 128-byte address storage.
	EXPECT_EQ(len, 140 + 2 * 128);
	auto *ggot = (struct group_filter *)gout.data();
	EXPECT_EQ(ggot->gf_fmode, (u32)MCAST_INCLUDE);
	EXPECT_EQ(ggot->gf_numsrc, 5u);
	auto *s1 = (struct sockaddr_in *)&ggot->gf_slist[1];
	EXPECT_EQ(s1->sin_family, AF_INET);
	EXPECT_EQ(ipstr(s1->sin_addr.s_addr), "10.6.0.2");
	// Offset 140 + 128 is where the second storage begins, and 40 bytes further is past its
	// 16-byte IPv4 address. Zero instead of the fill pattern shows that the whole storage was
	// written.
	EXPECT_EQ(gout[40 + 140 + 128], 0) << "the rest of each storage is zeroed";
	EXPECT_EQ(gout[GROUP_FILTER_SIZE(2)], 0xee);

	// Errors.
	struct ip_msfilter bad = hdr;
	bad.imsf_multiaddr = ip("10.1.1.1");
	EXPECT_EQ(ip_mc_filter_get(sk, &bad, io_buf::kernel(out.data()), io_buf::kernel(&len)), -EINVAL);
	bad = hdr;
	bad.imsf_interface = ip("10.99.0.1");
	EXPECT_EQ(ip_mc_filter_get(sk, &bad, io_buf::kernel(out.data()), io_buf::kernel(&len)), -ENODEV);
	bad = hdr;
	bad.imsf_multiaddr = ip("224.11.0.2");
	EXPECT_EQ(ip_mc_filter_get(sk, &bad, io_buf::kernel(out.data()), io_buf::kernel(&len)), -EADDRNOTAVAIL);
	struct group_filter gbad = gsf;
	((struct sockaddr_in *)&gbad.gf_group)->sin_family = 10;
	EXPECT_EQ(ip_mc_group_filter_get(sk, &gbad, io_buf::kernel(gout.data()), io_buf::kernel(&len)), -EINVAL);
	gbad = gsf;
	gbad.gf_interface = 9999;
	// This form reports an unknown index as a missing membership, whereas the IPv4 form above
	// answers -ENODEV when no device owns the given address.
	EXPECT_EQ(ip_mc_group_filter_get(sk, &gbad, io_buf::kernel(gout.data()), io_buf::kernel(&len)),
		  -EADDRNOTAVAIL);
	// A user buffer that faults.
	char *u = ubase + 2 * HOST_USER_PAGE;
	// The fault covers just the page of the filter buffer. The length goes to another page that
	// stays writable, so the error must come from copying the filter.
	host_user_set_fault((unsigned long)u, HOST_USER_PAGE, 1);
	// The call gets the header by pointer and may change it, so the room is set to two again
	// before each use.
	hdr.imsf_numsrc = 2;
	EXPECT_EQ(ip_mc_filter_get(sk, &hdr, io_buf::user(u), io_buf::user(ubase)), -EFAULT);
	host_user_set_fault((unsigned long)u, HOST_USER_PAGE, 0);
	hdr.imsf_numsrc = 2;
	EXPECT_EQ(ip_mc_filter_get(sk, &hdr, io_buf::user(u), io_buf::user(ubase)), 0);
	int ulen;
	std::memcpy(&ulen, ubase, sizeof(ulen));
	EXPECT_EQ(ulen, (int)IP_MSFILTER_SIZE(2));
}
