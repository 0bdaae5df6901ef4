// Address lists through the netlink requests: ordering by scope,
// secondaries, refusals, deletion with and without promotion, the
// messages and the address chain, the dump.
#include "devinet_fixture.h"

namespace {

// Each test starts with one fresh device, ad0. The base set-up has to run before eth(), and
// reset() comes last so that messages and chain events from creating the device are not counted.
struct Addresses : devinet_test {
	net_device *dev = nullptr;
	void SetUp() override
	{
		devinet_test::SetUp();
		dev = eth("ad0");
		reset();
	}
	// Writes the device's value directly and not through the sysctl handler, so nothing else
	// happens. __in_dev_get_rtnl() requires the lock to be held.
	void promote(int on)
	{
		rtnl_lock();
		IN_DEV_CONF_GET(__in_dev_get_rtnl(dev), PROMOTE_SECONDARIES) = on;
		rtnl_unlock();
	}
};

TEST_F(Addresses, SameSubnetIsSecondaryAndPrimariesKeepScopeOrder)
{
	ASSERT_EQ(add(dev, "10.0.0.1", 24), 0);
	ASSERT_EQ(add(dev, "10.0.0.2", 24), 0);
	ASSERT_EQ(add(dev, "192.168.1.1", 24, SCOPE_LINK), 0);
	ASSERT_EQ(add(dev, "172.16.0.1", 16, SCOPE_HOST), 0);
	ASSERT_EQ(add(dev, "10.9.0.1", 16), 0);
	// host, link, then universe in insertion order; the secondary last.
	EXPECT_EQ(locals(dev), (std::vector<std::string>{"172.16.0.1", "192.168.1.1", "10.0.0.1", "10.9.0.1",
							  "10.0.0.2s"}));
	// Each insertion sends one message and makes one call of the chain, secondary or not.
	auto ev = addr_events();
	ASSERT_EQ(ev.size(), 5u);
	EXPECT_EQ(ev[1].type, RTM_NEWADDR);
	EXPECT_EQ(ev[1].ifm.ifa_flags, IFA_F_SECONDARY | IFA_F_PERMANENT);
	EXPECT_EQ(ev[1].seq, 7u); // the request's
	EXPECT_EQ(chain_events.size(), 5u);
}

TEST_F(Addresses, InsertRefusals)
{
	ASSERT_EQ(add(dev, "10.0.0.1", 24), 0);
	reset();
	EXPECT_EQ(add(dev, "10.0.0.1", 24), -EEXIST);
	EXPECT_EQ(add(dev, "10.0.0.2", 24, SCOPE_LINK), -EINVAL);
	EXPECT_EQ(add(dev, "10.0.0.3", 33), -EINVAL);
	EXPECT_EQ(add(nullptr, "10.0.0.3", 24), -ENODEV);
	struct ifaddrmsg m = ifam(dev, 24);
	rtnl_req nolocal(RTM_NEWADDR, NLM_F_REQUEST, &m, sizeof(m));
	// IFA_ADDRESS does not stand in for a missing IFA_LOCAL when adding. Deletion is more lenient
	// and accepts it alone.
	nolocal.u32_(IFA_ADDRESS, ip("10.0.0.4"));
	EXPECT_EQ(send(nolocal), -EINVAL);
	// Four bytes cut the eight-byte header short, so the request fails before any attribute is
	// looked at.
	rtnl_req short_hdr(RTM_NEWADDR, NLM_F_REQUEST, &m, 4);
	EXPECT_EQ(send(short_hdr), -EINVAL);
	rtnl_req longlabel(RTM_NEWADDR, NLM_F_REQUEST, &m, sizeof(m));
	// The label has 16 characters, one more than an interface name can hold beside its terminator.
	longlabel.u32_(IFA_LOCAL, ip("10.0.0.5")).str(IFA_LABEL, "ad0:0123456789ab");
	EXPECT_EQ(send(longlabel), -ERANGE); // the policy's refusal
	// After all the refusals the list is as it was, and nobody has been told of a change.
	EXPECT_EQ(locals(dev), (std::vector<std::string>{"10.0.0.1"}));
	EXPECT_TRUE(addr_events().empty());
	EXPECT_TRUE(chain_events.empty());
}

TEST_F(Addresses, DeletingPrimaryTakesSecondariesUnlessPromoted)
{
	// Both rounds use the same device and addresses, so each has to leave the list empty for the
	// next.
	for (int on : {0, 1}) {
		SCOPED_TRACE(on);
		promote(on);
		ASSERT_EQ(add(dev, "10.0.0.1", 24), 0);
		ASSERT_EQ(add(dev, "10.0.0.2", 24), 0);
		ASSERT_EQ(add(dev, "10.0.0.3", 24), 0);
		reset();
		ASSERT_EQ(del(dev, "10.0.0.1"), 0);
		auto ev = addr_events();
		std::vector<std::string> seen;
		// A sign in front of the address lets one comparison check kinds, addresses and order
		// together.
		for (auto &m : ev)
			seen.push_back((m.type == RTM_NEWADDR ? "+" : "-") + m.a(IFA_LOCAL));
		if (!on) {
			EXPECT_TRUE(locals(dev).empty());
			// Without promotion the secondaries go first, in list order, and the primary is
			// announced last.
			EXPECT_EQ(seen, (std::vector<std::string>{"-10.0.0.2", "-10.0.0.3", "-10.0.0.1"}));
			for (const char *a : {"10.0.0.1", "10.0.0.2", "10.0.0.3"})
				EXPECT_NE(inet_addr_type(&init_net, ip(a)), (unsigned)ROUTE_LOCAL) << a;
		} else {
			EXPECT_EQ(locals(dev), (std::vector<std::string>{"10.0.0.2", "10.0.0.3s"}));
			EXPECT_EQ(seen, (std::vector<std::string>{"-10.0.0.1", "+10.0.0.2"}));
			EXPECT_EQ(chain_events.back(), std::make_pair((unsigned long)NETDEV_ADDR_UP, std::string("10.0.0.2")));
			// The rest of the subnet stays local in the FIB, the removed one not.
			EXPECT_NE(inet_addr_type(&init_net, ip("10.0.0.1")), (unsigned)ROUTE_LOCAL);
			EXPECT_EQ(inet_addr_type(&init_net, ip("10.0.0.2")), (unsigned)ROUTE_LOCAL);
			EXPECT_EQ(inet_addr_type(&init_net, ip("10.0.0.3")), (unsigned)ROUTE_LOCAL);
			ASSERT_EQ(del(dev, "10.0.0.2"), 0);
			ASSERT_EQ(del(dev, "10.0.0.3"), 0);
		}
	}
}

TEST_F(Addresses, PromotedSecondaryFindsItsPlace)
{
	promote(1);
	// Each case adds its addresses in order, removes one primary and gives the expected list. The
	// promoted address is the secondary in the same /24 as the removed one.
	struct layout {
		std::vector<std::pair<const char *, int>> add; // local /24, scope
		const char *remove;
		std::vector<std::string> after;
	} cases[] = {
		// Behind the last later primary of no lower scope.
		{{{"10.0.0.1", 0}, {"10.1.0.1", 0}, {"10.0.0.2", 0}}, "10.0.0.1", {"10.1.0.1", "10.0.0.2"}},
		// The removed address led the list, nothing of its scope follows:
		// the promoted one leads.
		{{{"10.0.0.1", SCOPE_LINK}, {"10.1.0.1", 0}, {"10.0.0.2", SCOPE_LINK}}, "10.0.0.1",
		 {"10.0.0.2", "10.1.0.1"}},
		// Not first, nothing of its scope after it: behind the first.
		{{{"10.2.0.1", SCOPE_HOST}, {"10.0.0.1", SCOPE_LINK}, {"10.1.0.1", 0}, {"10.0.0.2", SCOPE_LINK}},
		 "10.0.0.1",
		 {"10.2.0.1", "10.0.0.2", "10.1.0.1"}},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.remove);
		for (auto &[a, scope] : c.add)
			ASSERT_EQ(add(dev, a, 24, scope), 0) << a;
		ASSERT_EQ(del(dev, c.remove), 0);
		EXPECT_EQ(locals(dev), c.after);
		// The list must be empty before the next case, since the place of a promoted address
		// depends on what else is there.
		for (auto &l : c.after)
			ASSERT_EQ(del(dev, l.c_str()), 0);
	}
}

TEST_F(Addresses, DeleteMatchesEveryGivenAttribute)
{
	ASSERT_EQ(add(dev, "10.0.0.1", 24, 0, "ad0:a"), 0);
	ASSERT_EQ(add(dev, "10.1.0.1", 16), 0);
	struct ifaddrmsg m = ifam(dev, 24);
	rtnl_req wrong_label(RTM_DELADDR, NLM_F_REQUEST, &m, sizeof(m));
	// The local address matches, but the label does not, and one mismatch is enough to spare the
	// address.
	wrong_label.u32_(IFA_LOCAL, ip("10.0.0.1")).str(IFA_LABEL, "ad0:b");
	EXPECT_EQ(send(wrong_label), -EADDRNOTAVAIL);
	rtnl_req wrong_prefix(RTM_DELADDR, NLM_F_REQUEST, &m, sizeof(m));
	wrong_prefix.u32_(IFA_ADDRESS, ip("10.1.2.3"));
	EXPECT_EQ(send(wrong_prefix), -EADDRNOTAVAIL); // in 10.1/16, but /24 asked
	m.ifa_prefixlen = 16;
	rtnl_req by_subnet(RTM_DELADDR, NLM_F_REQUEST, &m, sizeof(m));
	by_subnet.u32_(IFA_ADDRESS, ip("10.1.2.3"));
	reset();
	EXPECT_EQ(send(by_subnet), 0);
	EXPECT_EQ(locals(dev), (std::vector<std::string>{"10.0.0.1"}));
	auto ev = addr_events();
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].type, RTM_DELADDR);
	EXPECT_EQ(ev[0].seq, 7u);
	EXPECT_EQ(chain_events, (std::vector<std::pair<unsigned long, std::string>>{{NETDEV_ADDR_DOWN, "10.1.0.1"}}));
	m.ifa_index = 9999;
	rtnl_req nodev(RTM_DELADDR, NLM_F_REQUEST, &m, sizeof(m));
	EXPECT_EQ(send(nodev), -ENODEV);
}

TEST_F(Addresses, MessageCarriesItsAttributesInOrder)
{
	struct ifaddrmsg m = ifam(dev, 30, SCOPE_LINK);
	rtnl_req r(RTM_NEWADDR, NLM_F_REQUEST, &m, sizeof(m));
	r.u32_(IFA_LOCAL, ip("10.3.0.1")).u32_(IFA_ADDRESS, ip("10.3.0.2")).u32_(IFA_BROADCAST, ip("10.3.0.3"));
	ASSERT_EQ(send(r), 0);
	ASSERT_EQ(add(dev, "10.4.0.1", 24), 0);
	auto ev = addr_events();
	ASSERT_EQ(ev.size(), 2u);
	const addr_msg &a = ev[0];
	EXPECT_EQ(a.ifm.ifa_family, AF_INET);
	EXPECT_EQ(a.ifm.ifa_prefixlen, 30);
	EXPECT_EQ(a.ifm.ifa_scope, SCOPE_LINK);
	EXPECT_EQ(a.ifm.ifa_flags, IFA_F_PERMANENT);
	EXPECT_EQ((int)a.ifm.ifa_index, dev->ifindex);
	// The order is the sender's own: the request gave the local address first, the message puts
	// IFA_ADDRESS before it. The label was not asked for and defaults to the device name.
	EXPECT_EQ(a.order, (std::vector<int>{IFA_ADDRESS, IFA_LOCAL, IFA_BROADCAST, IFA_LABEL}));
	EXPECT_EQ(a.a(IFA_ADDRESS), "10.3.0.2");
	EXPECT_EQ(a.a(IFA_LOCAL), "10.3.0.1");
	EXPECT_EQ(a.a(IFA_BROADCAST), "10.3.0.3");
	// The terminating zero is part of the attribute, hence four bytes for a three-letter name.
	EXPECT_EQ(a.a(IFA_LABEL), std::string("ad0\0", 4));
	// No broadcast given: none reported; the address is the local one.
	EXPECT_EQ(ev[1].order, (std::vector<int>{IFA_ADDRESS, IFA_LOCAL, IFA_LABEL}));
	EXPECT_EQ(ev[1].a(IFA_ADDRESS), "10.4.0.1");
}

TEST_F(Addresses, DumpWalksDevicesAndResumesAcrossBuffers)
{
	net_device *second = eth("ad1");
	std::vector<std::string> want;
	// Odd numbers go to ad0 and even ones to ad1, 20 each. Every address has its own /16, so none
	// becomes a secondary.
	for (int i = 1; i <= 40; i++) {
		std::string a = "10." + std::to_string(i) + ".0.1";
		ASSERT_EQ(add(i % 2 ? dev : second, a.c_str(), 16), 0);
	}
	// The dump finishes one device before the next, so the expected order is ad0's list followed
	// by ad1's, not the order of insertion.
	for (net_device *d : {dev, second})
		for (auto &a : addrs(d))
			want.push_back(a.local);
	struct rtgenmsg g = {AF_INET};
	rtnl_req r(RTM_GETADDR, NLM_F_REQUEST | NLM_F_DUMP, &g, sizeof(g));
	// Starting a dump answers -EINTR and not 0, yet the dump goes ahead; its buffers are read
	// below.
	EXPECT_EQ(send(r), -EINTR);
	std::vector<std::string> got;
	int buffers = 0;
	for (const sent_msg &m : netlink_sent()) {
		if (m.how != sent_msg::DUMP)
			continue;
		buffers++;
		for (const addr_msg &a : parse_addr_msgs(m.bytes)) {
			EXPECT_EQ(a.type, RTM_NEWADDR);
			EXPECT_TRUE(a.flags & NLM_F_MULTI);
			got.push_back(a.a(IFA_LOCAL));
		}
	}
	// Exact equality catches an address lost at a buffer boundary as well as one sent twice.
	EXPECT_EQ(got, want);
	EXPECT_GT(buffers, 1); // spread over several rounds
}

} // namespace
