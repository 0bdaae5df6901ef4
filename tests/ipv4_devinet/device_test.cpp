// The IPv4 record's life from device events, the interface-address
// ioctls, the interface list, the namespace dispatch of configuration
// ioctls, and source selection and confirmation.
#include "devinet_fixture.h"
#include <orvane/abi/route.h>
#include <orvane/abi/if_arp.h>

namespace {

struct Device : devinet_test {};

TEST_F(Device, LoopbackUpGetsItsHostAddress)
{
	net_device *lo = eth("tlo", lo_setup);
	struct in_device *idev = __in_dev_get_rtnl(lo);
	ASSERT_NE(idev, nullptr);
	// Creating a loopback device sets both values and marks them as written, so a later change of
	// "default" does not override them.
	EXPECT_EQ(IN_DEV_CONF_GET(idev, NOXFRM), 1);
	EXPECT_EQ(IN_DEV_CONF_GET(idev, NOPOLICY), 1);
	EXPECT_TRUE(idev->cnf.state & (1u << (IPV4_DEVCONF_NOXFRM - 1)));
	event(lo, NETDEV_UP);
	auto v = addrs(lo);
	ASSERT_EQ(v.size(), 1u);
	EXPECT_EQ(v[0].local, "127.0.0.1");
	EXPECT_EQ(v[0].prefix, 24);
	EXPECT_EQ(v[0].scope, SCOPE_HOST);
	EXPECT_EQ(v[0].label, "tlo");
	EXPECT_EQ(idev->ifa_list->ifa_mask, ip("255.255.255.0"));
}

TEST_F(Device, MtuBelowTheMinimumDropsTheRecord)
{
	net_device *d = eth("mt0");
	ASSERT_EQ(add(d, "10.0.0.1", 24), 0);
	ASSERT_EQ(add(d, "10.0.0.2", 24), 0);
	__be32 peer = ip("10.0.0.9");
	struct neighbour *n = neigh_create(&arp_tbl, &peer, d);
	ASSERT_FALSE(IS_ERR(n));
	// The creator's reference is dropped at once, but the table keeps the entry. Its absence later
	// therefore shows that the device's entries were flushed.
	neigh_release(n);
	reset();
	rtnl_lock();
	// 67 is one below the IPv4 minimum of 68. The value is set by hand and the chain called under
	// the lock, as the chain's listeners expect.
	d->mtu = 67;
	call_netdevice_notifiers(NETDEV_CHANGEMTU, d);
	rtnl_unlock();
	EXPECT_EQ(__in_dev_get_rtnl(d), nullptr);
	EXPECT_EQ(addr_events().size(), 2u); // each address announced
	// The device's ARP entries went with it.
	n = neigh_lookup(&arp_tbl, &peer, d);
	EXPECT_EQ(n, nullptr);
	// Should the entry still be there, the lookup has taken a reference that has to be given back.
	if (n)
		neigh_release(n);
	rtnl_lock();
	// Exactly 68 is enough again. The record is new: the two addresses from before do not return.
	d->mtu = 68;
	call_netdevice_notifiers(NETDEV_CHANGEMTU, d);
	rtnl_unlock();
	ASSERT_NE(__in_dev_get_rtnl(d), nullptr);
	EXPECT_TRUE(addrs(d).empty());
	// Up with too small an MTU does nothing.
	net_device *lo = eth("tlo2", lo_setup);
	lo->mtu = 60;
	event(lo, NETDEV_UP);
	EXPECT_TRUE(addrs(lo).empty());
}

TEST_F(Device, GratuitousArpOnNotifyAndAddressChange)
{
	net_device *d = eth("ga0", keep_setup);
	d->dev_addr[0] = 0x02;
	d->dev_addr[5] = 0x07;
	event(d, NETDEV_NOTIFY_PEERS);
	EXPECT_TRUE(sent_arps().empty()); // no address: nothing
	ASSERT_EQ(add(d, "10.0.0.1", 24), 0);
	// Adding the address may itself send ARP, so the list is emptied before the events under test.
	sent_frames.clear();
	event(d, NETDEV_CHANGEADDR); // arp_notify off
	EXPECT_TRUE(sent_arps().empty());
	event(d, NETDEV_NOTIFY_PEERS);
	auto arps = sent_arps();
	ASSERT_EQ(arps.size(), 1u);
	EXPECT_EQ(arps[0].op, ARPOP_REQUEST);
	// A gratuitous request names the device's own address as both sender and target.
	EXPECT_EQ(arps[0].sip, ip("10.0.0.1"));
	EXPECT_EQ(arps[0].tip, ip("10.0.0.1"));
	EXPECT_EQ(arps[0].sha, std::vector<unsigned char>(d->dev_addr, d->dev_addr + 6));
	IPV4_DEVCONF_ALL(&init_net, ARP_NOTIFY) = 1; // the larger of device and all
	event(d, NETDEV_CHANGEADDR);
	// Put back at once, because the "all" record belongs to the initial namespace and outlives
	// this test.
	IPV4_DEVCONF_ALL(&init_net, ARP_NOTIFY) = 0;
	// The list was not cleared in between: one request from the earlier notification and one from
	// this address change.
	EXPECT_EQ(sent_arps().size(), 2u);
}

TEST_F(Device, RenameRelabelsAndMovesTheTables)
{
	net_device *d = eth("rn0");
	ASSERT_EQ(add(d, "10.0.0.1", 24), 0);
	ASSERT_EQ(add(d, "10.1.0.1", 24, 0, "rn0:web"), 0);
	ASSERT_EQ(add(d, "10.2.0.1", 24, 0, "other"), 0);
	reset();
	rtnl_lock();
	// The new name has 14 characters and a label holds 15. ":web" takes four, leaving 11 for
	// "verylongnam". The label "other" has no colon, so its suffix is made from its position,
	// third, giving "verylongname1:3". The first address gets the plain name.
	ASSERT_EQ(dev_change_name(d, "verylongname12"), 0);
	rtnl_unlock();
	std::vector<std::string> labels;
	for (auto &a : addrs(d))
		labels.push_back(a.label);
	// The suffix is written over the end of a name that leaves it no room.
	EXPECT_EQ(labels, (std::vector<std::string>{"verylongname12", "verylongnam:web", "verylongname1:3"}));
	int news = 0;
	for (auto &m : addr_events())
		news += m.type == RTM_NEWADDR;
	EXPECT_EQ(news, 3);
	struct sysctl_table_header *h = __in_dev_get_rtnl(d)->cnf.sysctl;
	ASSERT_NE(h, nullptr);
	// The configuration table has moved along with the name: its parent directory now bears the
	// new one.
	EXPECT_STREQ(h->caller_table->parent ? h->caller_table->parent->name : "", "verylongname12");
}

// ---- Interface-address ioctls ----

TEST_F(Device, SetAddressFollowsTheClass)
{
	net_device *d = eth("io0");
	put("io0", "224.0.0.5");
	EXPECT_EQ(ioctl(SIOCSIFADDR), -EINVAL);
	put("io0", "240.0.0.1");
	EXPECT_EQ(ioctl(SIOCSIFADDR), -EINVAL);
	put("io0", "10.1.2.3", AF_INET6);
	EXPECT_EQ(ioctl(SIOCSIFADDR), -EINVAL);
	put("io0", "10.1.2.3");
	// The second argument withholds the privilege. Changing an address needs it, while the reads
	// in the next test are made without it.
	EXPECT_EQ(ioctl(SIOCSIFADDR, false), -EACCES);
	EXPECT_TRUE(addrs(d).empty());

	struct klass {
		const char *addr;
		int prefix;
		const char *bcast;
	} cases[] = {
		{"10.1.2.3", 8, "10.255.255.255"},
		{"172.16.5.4", 16, "172.16.255.255"},
		{"192.168.7.9", 24, "192.168.7.255"},
	};
	for (auto &c : cases) {
		put("io0", c.addr);
		ASSERT_EQ(ioctl(SIOCSIFADDR), 0) << c.addr;
		auto v = addrs(d);
		ASSERT_EQ(v.size(), 1u); // the address is replaced
		EXPECT_EQ(v[0].local, c.addr);
		EXPECT_EQ(v[0].prefix, c.prefix);
		EXPECT_EQ(v[0].bcast, c.bcast);
		EXPECT_EQ(v[0].label, "io0");
	}
	// Setting an address by ioctl marks every value as written, one bit for each, so this device
	// no longer follows "default".
	EXPECT_EQ(__in_dev_get_rtnl(d)->cnf.state, (1u << IPV4_DEVCONF_MAX) - 1);
	// A point-to-point device gets a host prefix and no broadcast.
	net_device *p = eth("pp0", ptp_setup);
	put("pp0", "10.1.2.3");
	ASSERT_EQ(ioctl(SIOCSIFADDR), 0);
	EXPECT_EQ(addrs(p)[0].prefix, 32);
	EXPECT_EQ(addrs(p)[0].bcast, "0.0.0.0");
	put("nosuch0", "10.1.2.3");
	EXPECT_EQ(ioctl(SIOCSIFADDR), -ENODEV);
}

TEST_F(Device, GetAndChangeOneAddress)
{
	net_device *d = eth("io1");
	put("io1", "10.1.2.3");
	ASSERT_EQ(ioctl(SIOCSIFADDR), 0);
	// With no peer set, the destination query returns the local address itself.
	struct get_case {
		unsigned int cmd;
		const char *want;
	} gets[] = {
		{SIOCGIFADDR, "10.1.2.3"},
		{SIOCGIFDSTADDR, "10.1.2.3"},
		{SIOCGIFBRDADDR, "10.255.255.255"},
		{SIOCGIFNETMASK, "255.0.0.0"},
	};
	for (auto &g : gets) {
		// The request is filled again for each command because the reply is written into the same
		// structure.
		put("io1");
		ASSERT_EQ(ioctl(g.cmd, false), 0) << std::hex << g.cmd;
		EXPECT_EQ(reply_addr(), g.want);
		EXPECT_EQ(((struct sockaddr_in *)&ureq->ifr_ifru.ifru_addr)->sin_family, AF_INET);
	}
	// The alias label must exist on the device; the device's own address does not serve in its
	// place.
	put("io1:9");
	EXPECT_EQ(ioctl(SIOCGIFADDR, false), -EADDRNOTAVAIL);
	EXPECT_EQ(ioctl(0x8934), -EINVAL);

	// A mask narrows the derived broadcast with it.
	put("io1", "255.255.0.0");
	ASSERT_EQ(ioctl(SIOCSIFNETMASK), 0);
	EXPECT_EQ(addrs(d)[0].prefix, 16);
	EXPECT_EQ(addrs(d)[0].bcast, "10.1.255.255");
	// The ones in a mask must be contiguous; this one has a gap.
	put("io1", "255.0.255.0");
	EXPECT_EQ(ioctl(SIOCSIFNETMASK), -EINVAL);
	// A broadcast of one's own is kept across a mask change.
	put("io1", "10.1.0.77");
	ASSERT_EQ(ioctl(SIOCSIFBRDADDR), 0);
	put("io1", "255.255.255.0");
	ASSERT_EQ(ioctl(SIOCSIFNETMASK), 0);
	EXPECT_EQ(addrs(d)[0].bcast, "10.1.0.77");
	put("io1", "224.1.1.1");
	EXPECT_EQ(ioctl(SIOCSIFDSTADDR), -EINVAL);
	put("io1", "10.1.2.9");
	ASSERT_EQ(ioctl(SIOCSIFDSTADDR), 0);
	EXPECT_EQ(__in_dev_get_rtnl(d)->ifa_list->ifa_address, ip("10.1.2.9"));
	// Changing the mask, broadcast or peer replaces the entry and does not add a second one.
	EXPECT_EQ(addrs(d).size(), 1u);
}

TEST_F(Device, AliasesAndRemovingEverything)
{
	net_device *d = eth("io2");
	put("io2", "10.1.2.3");
	ASSERT_EQ(ioctl(SIOCSIFADDR), 0);
	put("io2:1", "10.9.0.1");
	ASSERT_EQ(ioctl(SIOCSIFADDR), 0);
	put("io2:2", "10.8.0.1");
	ASSERT_EQ(ioctl(SIOCSIFADDR), 0);
	EXPECT_EQ(addrs(d)[1].label, "io2:1");
	// Given the address, the lookup matches it along with the label.
	put("io2:1", "10.9.0.1");
	ASSERT_EQ(ioctl(SIOCGIFNETMASK, false), 0);
	EXPECT_EQ(reply_addr(), "255.0.0.0");

	// An alias without the up flag loses its address; with it, nothing.
	put("io2:1");
	ureq->ifr_ifru.ifru_flags = IFF_UP;
	ASSERT_EQ(ioctl(SIOCSIFFLAGS), 0);
	EXPECT_EQ(addrs(d).size(), 3u);
	ureq->ifr_ifru.ifru_flags = 0;
	EXPECT_EQ(ioctl(SIOCSIFFLAGS, false), -EACCES);
	ASSERT_EQ(ioctl(SIOCSIFFLAGS), 0);
	EXPECT_EQ(locals(d), (std::vector<std::string>{"10.1.2.3", "10.8.0.1s"})); // same /8
	// The same request again: the label went with its address, so there is nothing left to match.
	EXPECT_EQ(ioctl(SIOCSIFFLAGS), -EADDRNOTAVAIL);

	reset();
	put("io2");
	EXPECT_EQ(ioctl(SIOCKILLADDR, false), -EACCES);
	// Clears the device as a whole, not just the address labelled "io2"; two were left, so two
	// deletions are announced.
	ASSERT_EQ(ioctl(SIOCKILLADDR), 0);
	EXPECT_TRUE(addrs(d).empty());
	auto ev = addr_events();
	ASSERT_EQ(ev.size(), 2u);
	EXPECT_EQ(ev[0].type, RTM_DELADDR);
	EXPECT_EQ(ev[1].type, RTM_DELADDR);
}

TEST_F(Device, InterfaceListAndTheNamespaceDispatch)
{
	net_device *d = eth("if0");
	ASSERT_EQ(add(d, "10.0.0.1", 24), 0);
	ASSERT_EQ(add(d, "10.1.0.1", 24, 0, "if0:x"), 0);
	auto *ifc = (struct ifconf *)ubase;
	// The records start 64 bytes in, clear of the header at ubase. The pointer is cut to 32 bits
	// for the header's field, so the user area has to lie in the low 4 GiB.
	auto *buf = (struct ifreq *)(ubase + 64);
	*ifc = {0, 0};
	ASSERT_EQ(netdev_ioctl_dispatch(&init_net, SIOCGIFCONF, ifc), 0);
	// Two records of 32 bytes each. A null buffer asks for the size and nothing is copied.
	EXPECT_EQ(ifc->ifc_len, 64); // counted only
	*ifc = {40, (u32)(unsigned long)buf}; // room for one record
	ASSERT_EQ(netdev_ioctl_dispatch(&init_net, SIOCGIFCONF, ifc), 0);
	// 40 bytes hold one whole record; the remaining 8 are not filled with part of the second.
	EXPECT_EQ(ifc->ifc_len, 32);
	EXPECT_STREQ(buf[0].ifr_name, "if0");
	auto *sin = (struct sockaddr_in *)&buf[0].ifr_ifru.ifru_addr;
	EXPECT_EQ(sin->sin_family, AF_INET);
	EXPECT_EQ(sin->sin_addr.s_addr, ip("10.0.0.1"));
	*ifc = {64, (u32)(unsigned long)buf};
	ASSERT_EQ(netdev_ioctl_dispatch(&init_net, SIOCGIFCONF, ifc), 0);
	EXPECT_STREQ(buf[1].ifr_name, "if0:x");

	// Route and ARP requests reach the FIB and the ARP table.
	cred_scope admin(true);
	rtnl_lock();
	ASSERT_EQ(dev_open(d), 0);
	rtnl_unlock();
	auto *rq = (struct route_ioctl_req *)ubase;
	std::memset(rq, 0, sizeof(*rq));
	auto *rdst = (struct sockaddr_in *)&rq->rt_dst;
	rdst->sin_family = AF_INET;
	rdst->sin_addr.s_addr = ip("10.9.0.0");
	auto *rmask = (struct sockaddr_in *)&rq->rt_genmask;
	rmask->sin_family = AF_INET;
	rmask->sin_addr.s_addr = ip("255.255.0.0");
	auto *rgw = (struct sockaddr_in *)&rq->rt_gateway;
	rgw->sin_family = AF_INET;
	rgw->sin_addr.s_addr = ip("10.0.0.254");
	rq->rt_flags = RTF_UP | RTF_GATEWAY;
	struct flow_key fl = {};
	fl.nl.ip4.daddr = ip("10.9.1.1");
	struct fib_lookup_result res = {};
	ASSERT_EQ(inet_config_ioctl(&init_net, SIOCADDRT, ubase), 0);
	ASSERT_EQ(fib_lookup(&init_net, &fl, &res), 0);
	EXPECT_EQ(FIB_RES_GW(res), ip("10.0.0.254"));
	// A successful lookup holds a reference that must be dropped before the result is reused.
	fib_res_put(&res);
	ASSERT_EQ(inet_config_ioctl(&init_net, SIOCDELRT, ubase), 0);
	res = {};
	EXPECT_NE(fib_lookup(&init_net, &fl, &res), 0);
	auto *ar = (struct arp_request *)ubase;
	std::memset(ar, 0, sizeof(*ar));
	auto *pa = (struct sockaddr_in *)&ar->arp_pa;
	pa->sin_family = AF_INET;
	pa->sin_addr.s_addr = ip("10.0.0.77");
	ar->arp_ha.sa_family = ARPHRD_ETHER;
	ar->arp_ha.sa_data[0] = 0x02;
	ar->arp_flags = ATF_COM | ATF_PERM;
	std::strcpy(ar->arp_dev, "if0");
	ASSERT_EQ(inet_config_ioctl(&init_net, SIOCSARP, ubase), 0);
	__be32 key = ip("10.0.0.77");
	struct neighbour *n = neigh_lookup(&arp_tbl, &key, d);
	ASSERT_NE(n, nullptr);
	// The permanent flag of the request becomes the permanent state of the entry.
	EXPECT_TRUE(n->nud_state & NUD_PERMANENT);
	neigh_release(n);
	put("if0");
	EXPECT_EQ(inet_config_ioctl(&init_net, SIOCGIFADDR, ureq), 0);
	EXPECT_EQ(reply_addr(), "10.0.0.1");
	// Interface flags are not handled at this level; this code tells the caller that the command
	// was not recognised, as opposed to having failed.
	EXPECT_EQ(inet_config_ioctl(&init_net, SIOCGIFFLAGS, ureq), -ENOIOCTLCMD);
}

// ---- Selection and confirmation ----

TEST_F(Device, SourceSelectionAndConfirmation)
{
	net_device *a = eth("sel0");
	net_device *b = eth("sel1");
	ASSERT_EQ(add(a, "10.0.0.1", 24), 0);
	ASSERT_EQ(add(a, "10.0.1.1", 24), 0);
	ASSERT_EQ(add(a, "10.0.0.9", 24), 0); // secondary: never chosen
	ASSERT_EQ(add(b, "169.254.0.1", 16, SCOPE_LINK), 0);
	ASSERT_EQ(add(b, "192.168.0.1", 24), 0);
	struct sel_case {
		net_device *dev;
		const char *dst;
		int scope;
		const char *want;
	} cases[] = {
		{a, "10.0.1.77", SCOPE_GLOBAL, "10.0.1.1"}, // the subnet holding the destination
		{a, "8.8.8.8", SCOPE_GLOBAL, "10.0.0.1"},   // else the first
		{a, "0.0.0.0", SCOPE_LINK, "10.0.0.1"},
		{b, "8.8.8.8", SCOPE_GLOBAL, "192.168.0.1"},   // the link address's scope is too wide
		{b, "169.254.3.3", SCOPE_LINK, "169.254.0.1"},
	};
	for (auto &c : cases)
		EXPECT_EQ(ipstr(inet_select_addr(c.dev, ip(c.dst), c.scope)), c.want) << c.dst;
	// Nothing on the device: the namespace's first non-link primary.
	net_device *empty = eth("sel2");
	// sel2 has no address, so the other devices are searched and sel0's first address is found
	// before sel1's.
	EXPECT_EQ(ipstr(inet_select_addr(empty, ip("1.2.3.4"), SCOPE_LINK)), "10.0.0.1");
	// No scope is as low as -1, so no address qualifies and the answer is zero.
	EXPECT_EQ(inet_select_addr(empty, ip("1.2.3.4"), -1), 0u);

	struct in_device *ia = __in_dev_get_rtnl(a);
	EXPECT_TRUE(inet_addr_on_subnet(ia, ip("10.0.1.5"), 0));
	EXPECT_TRUE(inet_addr_on_subnet(ia, ip("10.0.1.5"), ip("10.0.1.6")));
	EXPECT_FALSE(inet_addr_on_subnet(ia, ip("10.0.1.5"), ip("10.0.0.6")));
	rtnl_lock();
	EXPECT_EQ(inet_ifa_by_prefix(ia, ip("10.0.1.0"), ip("255.255.255.0")), ia->ifa_list->ifa_next);
	EXPECT_EQ(inet_ifa_by_prefix(ia, ip("10.0.1.0"), ip("255.255.0.0")), nullptr);
	rtnl_unlock();

	struct confirm_case {
		const char *dst, *local;
		int scope;
		const char *want;
	} confirms[] = {
		{"10.0.1.9", "10.0.1.1", SCOPE_HOST, "10.0.1.1"},
		{"10.0.1.9", "10.0.0.1", SCOPE_HOST, "0.0.0.0"}, // local and destination in no one subnet
		{"10.0.1.9", "0.0.0.0", SCOPE_HOST, "10.0.1.1"}, // the confirming address's own local
		{"0.0.0.0", "10.0.0.9", SCOPE_HOST, "10.0.0.9"},
		{"10.0.1.9", "10.0.1.1", -1, "0.0.0.0"}, // scope too narrow for any
	};
	for (auto &c : confirms)
		EXPECT_EQ(ipstr(inet_confirm_local(ia, ip(c.dst), ip(c.local), c.scope)), c.want)
			<< c.dst << " " << c.local;
	// Link scope asks every device.
	EXPECT_EQ(ipstr(inet_confirm_local(ia, ip("192.168.0.7"), ip("192.168.0.1"), SCOPE_LINK)), "192.168.0.1");
	// The address sits on sel1. At universe scope the search stays on the given device, so it is
	// not found.
	EXPECT_EQ(ipstr(inet_confirm_local(ia, ip("192.168.0.7"), ip("192.168.0.1"), SCOPE_GLOBAL)), "0.0.0.0");

	struct in_device *held = inetdev_by_index(&init_net, b->ifindex);
	EXPECT_EQ(held, __in_dev_get_rtnl(b));
	// The lookup by index takes a reference, unlike __in_dev_get_rtnl(), so it has to be put back.
	in_dev_put(held);
	EXPECT_EQ(inetdev_by_index(&init_net, 9999), nullptr);
}

} // namespace
