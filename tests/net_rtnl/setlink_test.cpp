// Set, create and delete requests: the refusals, renames and MTU changes,
// flags, the VRF attribute moving a device (before the request's other
// changes), the process-id move and its suppression, the warning of a
// request that failed part-way, and link kinds created and deleted by name.
#include "rtnl_fixture.h"
#include "fake_module.h"
#include <algorithm>
#include <orvane/abi/if.h>

namespace {

// Sends link requests through rtnl_test::send and compares the answered error with what really
// changed: device fields, name lookups, notifier events, link messages and the kernel log. SetLink
// gives each test a registered device, rts0, and a notifier that records event numbers. NewLink
// adds a link kind whose callbacks count creations and deletions. The counters and the event list
// are shared by the whole file, so SetUp resets them after its own registrations are done.
int vf_calls;
// Accepts just VF 3 with a first MAC byte of 0x02, the values VirtualFunctionSettings sends. A
// wrongly decoded setting would end in -EIO, which no case there expects.
int set_vf_mac(struct net_device *, int vf, u8 *mac)
{
	vf_calls++;
	return vf == 3 && mac[0] == 0x02 ? 0 : -EIO;
}
// There is no device map or VLAN operation here; the -EOPNOTSUPP cases of the set requests depend
// on that. eth_change_mtu supplies the refusals of 9000 and 20.
const struct netdev_methods ops = {
	.ndo_set_mac_address = eth_mac_addr,
	.ndo_validate_addr = eth_validate_addr,
	.ndo_change_mtu = eth_change_mtu,
	.ndo_set_vf_mac = set_vf_mac,
};
void eth_setup_ops(struct net_device *dev)
{
	ether_setup(dev);
	dev->netdev_ops = &ops;
}

std::vector<unsigned long> events;
int record(struct notifier *, unsigned long event, void *)
{
	// Just the number is kept, as the tests count events and do not look at their device.
	events.push_back(event);
	return NOTIFY_DONE;
}

struct SetLink : rtnl_test {
	struct notifier nb = {};
	net_device *dev = nullptr;
	void SetUp() override
	{
		rtnl_test::SetUp();
		nb.notifier_call = record;
		register_netdevice_notifier(&nb);
		dev = eth("rts0");
		// Drops what registering the notifier and the device recorded, so a test sees the events
		// of its own requests.
		events.clear();
		vf_calls = 0;
	}
	void TearDown() override
	{
		unregister_netdevice_notifier(&nb);
		rtnl_test::TearDown();
	}
	// Registration needs RTNL, which is taken here because no request is running. The static
	// counter gives devices different addresses, so rts0 and rts1 do not share one.
	net_device *eth(const char *name)
	{
		net_device *d = alloc_netdev(0, name, eth_setup_ops);
		static unsigned char n;
		const unsigned char mac[ETH_ALEN] = {0x02, 0, 0, 0, 0, ++n};
		std::memcpy(d->dev_addr, mac, ETH_ALEN);
		rtnl_lock();
		EXPECT_EQ(register_netdevice(d), 0) << name;
		rtnl_unlock();
		registered.push_back(d);
		return d;
	}
	// A negative index stands for the test's device. An index of 0 is sent as it is, which leaves
	// the choice of device to a name attribute, and 9999 is sent to name a device that does not
	// exist.
	rtnl_req set(u32 flags = 0, u32 change = 0, int index = -1)
	{
		struct ifinfomsg m = ifi(index < 0 ? dev->ifindex : index, flags, change);
		return rtnl_req(RTM_SETLINK, NLM_F_REQUEST, &m, sizeof(m));
	}
	int count(unsigned long event) const { return (int)std::count(events.begin(), events.end(), event); }
};

TEST_F(SetLink, RefusalsChangeNothing)
{
	const unsigned char short_mac[3] = {2, 0, 0};
	// The expected errors tell two kinds of refusal apart: a two-byte MTU has the wrong size and
	// gives -ERANGE, while 9000 is well formed and is turned down by the driver with -EINVAL. The
	// 16-character name is one too long, as the terminator must fit in 16 bytes.
	struct {
		const char *what;
		rtnl_req r;
		int err;
	} cases[] = {
		{"address shorter than the device's", set().attr(IFLA_ADDRESS, short_mac, 3), -EINVAL},
		{"broadcast shorter than the device's", set().attr(IFLA_BROADCAST, short_mac, 3), -EINVAL},
		{"device map without the operation", set().attr(IFLA_MAP, std::string(32, '\0').data(), 32), -EOPNOTSUPP},
		{"device map too short", set().attr(IFLA_MAP, std::string(16, '\0').data(), 16), -ERANGE},
		{"MTU the driver refuses", set().u32_(IFLA_MTU, 9000), -EINVAL},
		{"MTU of two bytes", set().attr(IFLA_MTU, "\0\1", 2), -ERANGE},
		{"name of 16 characters", set().str(IFLA_IFNAME, "abcdefghijklmnop"), -ERANGE},
		{"name with a slash", set().str(IFLA_IFNAME, "a/b"), -EINVAL},
		{"no such device", set(0, 0, 9999), -ENODEV},
	};
	for (auto &c : cases) {
		EXPECT_EQ(send(c.r), c.err) << c.what;
		// The same device serves all cases, so a refusal that still changed something shows up at
		// the case that caused it.
		EXPECT_STREQ(dev->name, "rts0") << c.what;
		EXPECT_EQ(dev->mtu, 1500u) << c.what;
		EXPECT_TRUE(events.empty()) << c.what;
		events.clear();
	}
}

TEST_F(SetLink, VirtualFunctionSettings)
{
	struct ifla_vf_mac good = {3, {0x02, 1, 2, 3, 4, 5}};
	// Builds the list, one element in it and one setting in that. Nests start with type 0 and a
	// bare 4-byte header; nest_end then writes the real type and the length up to the end of the
	// request. With a null p the element stays empty: its length is 4 and the list's is 8.
	auto vf_list = [&](int elem_type, int setting, const void *p, size_t len) {
		rtnl_req r = set();
		size_t list = r.nest();
		size_t elem = r.nest();
		if (p)
			r.attr(setting, p, len);
		r.nest_end(elem, elem_type);
		r.nest_end(list, IFLA_VFINFO_LIST);
		return r;
	};
	struct {
		const char *what;
		rtnl_req r;
		int err;
		// Tells a request refused before the driver was called from one the driver saw.
		int calls;
	} cases[] = {
		{"good MAC", vf_list(IFLA_VF_INFO, IFLA_VF_MAC, &good, sizeof(good)), 0, 1},
		{"element of another type", vf_list(2, IFLA_VF_MAC, &good, sizeof(good)), -EINVAL, 0},
		{"element without settings", vf_list(IFLA_VF_INFO, 0, nullptr, 0), -EINVAL, 0},
		{"unknown setting", vf_list(IFLA_VF_INFO, 9, &good, sizeof(good)), -EINVAL, 0},
		{"MAC setting cut short", vf_list(IFLA_VF_INFO, IFLA_VF_MAC, &good, 8), -EINVAL, 0},
		{"no VLAN operation", vf_list(IFLA_VF_INFO, IFLA_VF_VLAN, &good, 12), -EOPNOTSUPP, 0},
	};
	for (auto &c : cases) {
		vf_calls = 0;
		EXPECT_EQ(send(c.r), c.err) << c.what;
		EXPECT_EQ(vf_calls, c.calls) << c.what;
	}
}

TEST_F(SetLink, RenameByIndexAndMtu)
{
	// The request carries the device's index, so the name attribute is a new name here and not a
	// way to find the device.
	rtnl_req r = set();
	r.str(IFLA_IFNAME, "wan0").u32_(IFLA_MTU, 1400).u32_(IFLA_TXQLEN, 55).str(IFLA_IFALIAS, "to the west");
	EXPECT_EQ(send(r), 0);
	EXPECT_STREQ(dev->name, "wan0");
	EXPECT_EQ(dev->mtu, 1400u);
	EXPECT_EQ(dev->tx_queue_len, 55u);
	EXPECT_STREQ(dev->ifalias, "to the west");
	EXPECT_EQ(count(NETDEV_CHANGENAME), 1);
	// Looks up both names: a rename that changed the field but not the lookup table would still
	// find the device as rts0.
	EXPECT_EQ(__dev_get_by_name(&init_net, "wan0"), dev);
	EXPECT_EQ(__dev_get_by_name(&init_net, "rts0"), nullptr);

	// By name: the name selects, nothing is renamed.
	rtnl_req byname = set(0, 0, 0);
	byname.str(IFLA_IFNAME, "wan0").u32_(IFLA_MTU, 1300);
	EXPECT_EQ(send(byname), 0);
	EXPECT_STREQ(dev->name, "wan0");
	EXPECT_EQ(dev->mtu, 1300u);

	// A name another device has.
	eth("rts1");
	rtnl_req taken = set();
	taken.str(IFLA_IFNAME, "rts1");
	EXPECT_EQ(send(taken), -EEXIST);
	EXPECT_STREQ(dev->name, "wan0");
}

TEST_F(SetLink, FlagsUpAndDownWithTheirEvents)
{
	rtnl_req up = set(IFF_UP, IFF_UP);
	EXPECT_EQ(send(up), 0);
	EXPECT_TRUE(dev->flags & IFF_UP);
	// Counted before the next send, which clears the messages. Other link messages of this request
	// are passed over by matching the exact change mask.
	int up_msgs = 0;
	for (const link_msg &m : sent(sent_msg::NOTIFY))
		if (m.ifm.ifi_change == (IFF_UP | IFF_RUNNING)) {
			up_msgs++;
			EXPECT_TRUE(m.ifm.ifi_flags & IFF_UP);
		}
	EXPECT_EQ(up_msgs, 1) << "the up event's link message";

	// A change mask of 0 takes the flags as they stand: 0 keeps nothing,
	// so only a flag word with the mask changes anything.
	rtnl_req promisc = set(IFF_PROMISC | IFF_UP, IFF_PROMISC);
	EXPECT_EQ(send(promisc), 0);
	EXPECT_TRUE(dev->flags & IFF_PROMISC);
	EXPECT_TRUE(dev->flags & IFF_UP);

	// A flag word of 0 with both bits in the mask clears both.
	rtnl_req down = set(0, IFF_UP | IFF_PROMISC);
	EXPECT_EQ(send(down), 0);
	EXPECT_FALSE(dev->flags & (IFF_UP | IFF_PROMISC));
	// One each over all three requests: switching promiscuous mode while up must not count as
	// another up event.
	EXPECT_EQ(count(NETDEV_UP), 1);
	EXPECT_EQ(count(NETDEV_DOWN), 1);
}

TEST_F(SetLink, OperationalStateRequestsAndLinkMode)
{
	// Up is granted from unknown and dormant but not from down, and dormant is granted from up but
	// not from down. A request for the testing state leaves the state alone.
	struct {
		u8 now, request, after;
	} cases[] = {
		{IF_OPER_UNKNOWN, IF_OPER_UP, IF_OPER_UP},
		{IF_OPER_DORMANT, IF_OPER_UP, IF_OPER_UP},
		{IF_OPER_DOWN, IF_OPER_UP, IF_OPER_DOWN},
		{IF_OPER_UP, IF_OPER_DORMANT, IF_OPER_DORMANT},
		{IF_OPER_DOWN, IF_OPER_DORMANT, IF_OPER_DOWN},
		{IF_OPER_UP, IF_OPER_TESTING, IF_OPER_UP},
	};
	for (const auto &c : cases) {
		// Set directly, so a row does not depend on the result of the one before it.
		dev->operstate = c.now;
		rtnl_req r = set();
		r.u8_(IFLA_OPERSTATE, c.request).u8_(IFLA_LINKMODE, IF_LINK_MODE_DORMANT);
		// A state that is not granted is no error: the request still succeeds and its link mode is
		// applied.
		EXPECT_EQ(send(r), 0);
		EXPECT_EQ(dev->operstate, c.after) << (int)c.now << " asked " << (int)c.request;
		EXPECT_EQ(dev->link_mode, IF_LINK_MODE_DORMANT);
	}
}

TEST_F(SetLink, AFailurePartWayWarnsAndStillReportsTheAddress)
{
	const unsigned char mac[6] = {0x02, 0xaa, 0, 0, 0, 1};
	rtnl_req r = set();
	// The address is valid and is applied first; an MTU of 20 is then below what eth_change_mtu
	// accepts.
	r.attr(IFLA_ADDRESS, mac, 6).u32_(IFLA_MTU, 20);
	EXPECT_EQ(send(r), -EINVAL);
	EXPECT_EQ(std::memcmp(dev->dev_addr, mac, 6), 0) << "the address change stays";
	EXPECT_EQ(count(NETDEV_CHANGEADDR), 2) << "the driver call's event and the request's";
	EXPECT_NE(std::string(fake_printk_log).find("A link change request failed with some changes comitted already. "
					 "Interface rts0 may have been left with an inconsistent configuration"),
		  std::string::npos);

	// The same failure with nothing changed before it: no warning.
	fake_printk_clear();
	rtnl_req only = set();
	only.u32_(IFLA_MTU, 20);
	EXPECT_EQ(send(only), -EINVAL);
	// The log was cleared above, or the first request's warning would still be found.
	EXPECT_EQ(std::string(fake_printk_log).find("A link change request failed"), std::string::npos);
}

TEST_F(SetLink, TheVrfAttributeMovesTheDeviceFirst)
{
	net_namespace *vrf8 = vrf(8);
	ASSERT_TRUE(vrf8);
	// Kept to show that the move does not renumber the device.
	int index = dev->ifindex;

	// The move comes before the MTU change, which fails here.
	rtnl_req r = set();
	// The MTU attribute is put in ahead of the VRF id, so it is not the order in the request that
	// makes the move come first.
	r.u32_(IFLA_MTU, 20).u32_(IFLA_VRFID, 8);
	EXPECT_EQ(send(r), -EINVAL);
	EXPECT_EQ(dev_net(dev), vrf8);
	EXPECT_STREQ(dev->name, "rts0");
	EXPECT_EQ(dev->ifindex, index);
	// Notifiers see the move as one unregistration and one registration.
	EXPECT_EQ(count(NETDEV_UNREGISTER), 1);
	EXPECT_EQ(count(NETDEV_REGISTER), 1);
	EXPECT_NE(std::string(fake_printk_log).find("A link change request failed"), std::string::npos);
	// The shared space still finds it from the initial namespace.
	EXPECT_EQ(__dev_get_by_index(&init_net, index), dev);
	EXPECT_EQ(__dev_get_by_name(vrf8, "rts0"), dev);

	// Its own VRF again: nothing happens.
	events.clear();
	rtnl_req again = set();
	again.u32_(IFLA_VRFID, 8);
	EXPECT_EQ(send(again), 0);
	EXPECT_TRUE(events.empty());
	EXPECT_EQ(dev_net(dev), vrf8);

	// A VRF id no namespace has: ignored, the rest applied.
	rtnl_req unknown = set();
	unknown.u32_(IFLA_VRFID, 99).u32_(IFLA_MTU, 1280);
	EXPECT_EQ(send(unknown), 0);
	EXPECT_EQ(dev_net(dev), vrf8);
	EXPECT_EQ(dev->mtu, 1280u);

	// VRF id 0 selects the initial namespace.
	rtnl_req home = set();
	home.u32_(IFLA_VRFID, 0);
	EXPECT_EQ(send(home), 0);
	EXPECT_EQ(dev_net(dev), &init_net);
}

TEST_F(SetLink, TheProcessIdMoveAndItsSuppression)
{
	// No process is expected to have this id, so trying the move fails with -ESRCH.
	rtnl_req bypid = set();
	bypid.u32_(IFLA_NET_NS_PID, 0x7ffffff0);
	EXPECT_EQ(send(bypid), -ESRCH);

	// The same process id with the suppressing attribute: the lookup no longer fails the request,
	// and the MTU change still goes through.
	rtnl_req kept = set();
	kept.u32_(IFLA_NET_NS_PID, 0x7ffffff0).attr(IFLA_NO_PID_MOVE, nullptr, 0).u32_(IFLA_MTU, 1492);
	EXPECT_EQ(send(kept), 0);
	EXPECT_EQ(dev_net(dev), &init_net);
	EXPECT_EQ(dev->mtu, 1492u);
}

// A kind created by name: its devices count themselves.
int created, deleted;
// Takes no lock, unlike eth: it runs inside a request, with RTNL held by the caller.
int kind_newlink(struct net_device *dev, struct nla *[], struct nla *data[])
{
	created++;
	return register_netdevice(dev);
}
// Just queues the device on the caller's list; the caller completes the unregistration.
void kind_dellink(struct net_device *dev, struct list_head *head)
{
	deleted++;
	unregister_netdevice_queue(dev, head);
}
// The data array is null when the request has no kind data, and its entry is null when the
// attribute is absent; both pass. -EDOM is expected nowhere else, so it shows that the refusal
// came from here.
int kind_validate(struct nla *tb[], struct nla *data[])
{
	return data && data[1] && nla_get_u32(data[1]) == 13 ? -EDOM : 0;
}
// Devices of a kind are freed when their unregistration completes.
void kind_setup(struct net_device *dev)
{
	eth_setup_ops(dev);
	dev->destructor = free_netdev;
}
// Indexed by attribute number: slot 0 is unused and number 1 must be a u32, which kind_validate
// reads.
const struct nla_policy kind_policy[2] = {{}, {NLA_U32, 0}};
struct rtnl_link_methods kind = {
	.kind = "rtk",
	.setup = kind_setup,
	.maxtype = 1,
	.policy = kind_policy,
	.validate = kind_validate,
	.newlink = kind_newlink,
	.dellink = kind_dellink,
};

struct NewLink : SetLink {
	void SetUp() override
	{
		SetLink::SetUp();
		created = deleted = 0;
		fake_module_reset();
		ASSERT_EQ(rtnl_link_register(&kind), 0);
	}
	void TearDown() override
	{
		// Goes before the base teardown: devices of the kind are not in the registered list, and
		// unregistering the kind removes them.
		rtnl_link_unregister(&kind);
		SetLink::TearDown();
	}
	// With a kind and data of 5 the request holds a link info nest with the kind's name and a data
	// nest whose attribute 1 is 5. A negative data leaves out the inner nest, and a null kind name
	// leaves out both.
	static rtnl_req newlink(int flags, const char *kind_name, int data = -1, int index = 0)
	{
		struct ifinfomsg m = ifi(index);
		rtnl_req r(RTM_NEWLINK, NLM_F_REQUEST | flags, &m, sizeof(m));
		if (kind_name) {
			size_t info = r.nest();
			r.str(IFLA_INFO_KIND, kind_name);
			if (data >= 0) {
				size_t d = r.nest();
				r.u32_(1, data);
				r.nest_end(d, IFLA_INFO_DATA);
			}
			r.nest_end(info, IFLA_LINKINFO);
		}
		return r;
	}
};

TEST_F(NewLink, CreateByKindAndDelete)
{
	rtnl_req r = newlink(NLM_F_CREATE, "rtk");
	r.u32_(IFLA_MTU, 1000).u32_(IFLA_NET_NS_PID, 0x7ffffff0).attr(IFLA_NO_PID_MOVE, nullptr, 0);
	EXPECT_EQ(send(r), 0);
	EXPECT_EQ(created, 1);
	net_device *k = __dev_get_by_name(&init_net, "rtk0");
	ASSERT_TRUE(k) << "named from the kind, in the requester's namespace";
	EXPECT_EQ(k->mtu, 1000u);
	EXPECT_EQ(k->rtnl_link_ops, &kind);

	rtnl_req second = newlink(NLM_F_CREATE, "rtk");
	// The pattern is filled with the first free number, giving mine0.
	second.str(IFLA_IFNAME, "mine%d");
	EXPECT_EQ(send(second), 0);
	EXPECT_TRUE(__dev_get_by_name(&init_net, "mine0"));

	// The index is copied now because k is freed once the delete completes; it must not be used
	// after that.
	struct ifinfomsg m = ifi(k->ifindex);
	rtnl_req del(RTM_DELLINK, NLM_F_REQUEST, &m, sizeof(m));
	EXPECT_EQ(send(del), 0);
	EXPECT_EQ(deleted, 1);
	EXPECT_FALSE(__dev_get_by_name(&init_net, "rtk0"));

	struct ifinfomsg plain = ifi(dev->ifindex);
	rtnl_req nokind(RTM_DELLINK, NLM_F_REQUEST, &plain, sizeof(plain));
	// rts0 was not made by a link kind, so there is no delete callback for it.
	EXPECT_EQ(send(nokind), -EOPNOTSUPP);
	// Unregistering the kind takes its last device with it.
	rtnl_link_unregister(&kind);
	EXPECT_EQ(deleted, 2);
	EXPECT_FALSE(__dev_get_by_name(&init_net, "mine0"));
	// Put back so that TearDown has a registered kind to remove.
	rtnl_link_register(&kind);
}

TEST_F(NewLink, Refusals)
{
	rtnl_req taken = newlink(NLM_F_CREATE | NLM_F_EXCL, "rtk");
	taken.str(IFLA_IFNAME, "rts0");
	rtnl_req replace = newlink(NLM_F_CREATE | NLM_F_REPLACE, "rtk");
	replace.str(IFLA_IFNAME, "rts0");
	// Has no create flag and names a device that exists, so this is a change request; rts0 has no
	// kind to take the data.
	rtnl_req change = newlink(0, "rtk", 5);
	change.str(IFLA_IFNAME, "rts0");
	rtnl_req map = newlink(NLM_F_CREATE, "rtk");
	map.attr(IFLA_MAP, std::string(32, '\0').data(), 32);
	rtnl_req master = newlink(NLM_F_CREATE, "rtk");
	master.u32_(IFLA_MASTER, 1);
	struct {
		const char *what;
		rtnl_req r;
		int err;
	} cases[] = {
		{"without the create flag", newlink(0, "rtk"), -ENODEV},
		{"with an index", newlink(NLM_F_CREATE, "rtk", -1, 9999), -EOPNOTSUPP},
		{"with a device map", map, -EOPNOTSUPP},
		{"with a master", master, -EOPNOTSUPP},
		{"an unknown kind", newlink(NLM_F_CREATE, "nosuchkind"), -EOPNOTSUPP},
		{"no kind at all", newlink(NLM_F_CREATE, nullptr), -EOPNOTSUPP},
		{"the kind's validate refuses", newlink(NLM_F_CREATE, "rtk", 13), -EDOM},
		{"existing, exclusive", taken, -EEXIST},
		{"existing, replace", replace, -EOPNOTSUPP},
		{"kind data for a device of no kind", change, -EOPNOTSUPP},
	};
	for (auto &c : cases) {
		EXPECT_EQ(send(c.r), c.err) << c.what;
		// Holds for the whole table: the refusals come before the kind's newlink is called.
		EXPECT_EQ(created, 0) << c.what;
	}
	// An assertion, because the next line indexes the last request and a count of 0 would give -1.
	ASSERT_GE(fake_module_request_count, 1);
	EXPECT_STREQ(fake_module_requests[fake_module_request_count - 1], "rtnl-link-nosuchkind");

	// Existing device without kind data: a set request.
	rtnl_req existing = newlink(0, nullptr);
	existing.str(IFLA_IFNAME, "rts0").u32_(IFLA_MTU, 1234);
	EXPECT_EQ(send(existing), 0);
	EXPECT_EQ(dev->mtu, 1234u);
}

// A kind its module registers when the request asks for it.
struct rtnl_link_methods late = {.kind = "late", .setup = kind_setup};
// Plays the module loader: the kind is registered while the request is still waiting for it. Other
// module names are ignored.
void load_late(const char *name)
{
	if (!std::strcmp(name, "rtnl-link-late"))
		rtnl_link_register(&late);
}

TEST_F(NewLink, AnUnknownKindIsLoadedAndTheRequestStartsOver)
{
	fake_module_on_request = load_late;
	rtnl_req r = newlink(NLM_F_CREATE, "late");
	EXPECT_EQ(send(r), 0);
	// One load is enough, as the second pass finds the kind registered.
	EXPECT_EQ(fake_module_request_count, 1);
	net_device *d = __dev_get_by_name(&init_net, "late0");
	ASSERT_TRUE(d);
	// This kind has no newlink of its own, so the device was registered without one.
	EXPECT_EQ(d->rtnl_link_ops, &late);
	rtnl_link_unregister(&late);
	EXPECT_FALSE(__dev_get_by_name(&init_net, "late0"));
	fake_module_reset();
}

} // namespace
