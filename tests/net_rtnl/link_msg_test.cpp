// Link messages: the reply of a get with every attribute in its order,
// the statistics record, link kinds, dumps across buffers, the dispatcher's
// refusals, the handler registry with the dump of all families, and the
// link events to group 1.
#include "rtnl_fixture.h"
#include <orvane/abi/if.h>
#include <net/sch_generic.h>
#include <net/dst.h>

namespace {

// Leaves the record unfilled and reports success. The one test that installs vf_ops expects a
// function count of 0 and an empty list, so nothing checks a filled record.
int get_vf(struct net_device *, int, struct ifla_vf_info *) { return 0; }
const struct netdev_methods plain_ops = {.ndo_change_mtu = eth_change_mtu};
const struct netdev_methods vf_ops = {.ndo_change_mtu = eth_change_mtu, .ndo_get_vf_config = get_vf};

// Used both as the setup callback of alloc_netdev and as the kind's own setup. The operations are
// set after ether_setup, so what that call does to the device cannot replace them.
void eth_plain(struct net_device *dev)
{
	ether_setup(dev);
	dev->netdev_ops = &plain_ops;
}

// The announced size and the size really written are separate variables, so a test can make the
// fill outgrow what the message was sized for. They are globals, so a test that changes one must
// put it back for those that follow.
size_t kind_size = 8;
int fill_bytes = 8;
// Runs on across tests and is not reset; a test saves the value first and compares against that.
int kind_fills;
size_t kind_get_size(const struct net_device *) { return kind_size; }
// Adds one attribute of type 1 with fill_bytes bytes of payload. The result of nla_put is handed
// back unchanged, so a buffer that is too small shows up as the caller's error.
int kind_fill_info(struct skbuff *skb, const struct net_device *)
{
	kind_fills++;
	std::vector<unsigned char> v(fill_bytes, 0x5a);
	return nla_put(skb, 1, v.size(), v.data());
}
int kind_fill_xstats(struct skbuff *skb, const struct net_device *)
{
	u32 x = 0x1234;
	return nla_put(skb, IFLA_INFO_XSTATS, 4, &x);
}
struct rtnl_link_methods kind_ops = {
	.kind = "rtk",
	.setup = eth_plain,
	.get_size = kind_get_size,
	.fill_info = kind_fill_info,
	.get_xstats_size = [](const struct net_device *) -> size_t { return 8; },
	.fill_xstats = kind_fill_xstats,
};

struct LinkMsg : rtnl_test {
	// Registers an Ethernet device for the test. The operations passed in replace the ones
	// eth_plain set, and must be in place before register_netdevice, which needs the rtnl lock
	// held. The device is noted in registered and not freed here, so it outlives the calling
	// test's local variables.
	net_device *eth(const char *name, const netdev_methods *ops = &plain_ops)
	{
		net_device *d = alloc_netdev(0, name, eth_plain);
		d->netdev_ops = ops;
		rtnl_lock();
		EXPECT_EQ(register_netdevice(d), 0) << name;
		rtnl_unlock();
		registered.push_back(d);
		return d;
	}
	// Asks for one link without admin rights and returns the single unicast reply. If no reply
	// came, an empty link_msg is returned, so the test fails on its expectations instead of
	// indexing an empty vector.
	link_msg get(int index, const char *name = nullptr)
	{
		struct ifinfomsg m = ifi(index);
		rtnl_req r(RTM_GETLINK, NLM_F_REQUEST, &m, sizeof(m));
		if (name)
			r.str(IFLA_IFNAME, name);
		EXPECT_EQ(send(r, false), 0);
		auto v = sent(sent_msg::UNICAST);
		EXPECT_EQ(v.size(), 1u);
		return v.empty() ? link_msg{} : v[0];
	}
};

TEST_F(LinkMsg, GetReportsEveryAttributeInOrder)
{
	net_device *master = eth("rtm0");
	net_device *dev = eth("rt0");
	const unsigned char mac[6] = {0x02, 0, 0, 0, 0, 0x11};
	std::memcpy(dev->dev_addr, mac, 6);
	// Points at another device on purpose: a link index equal to the device's own is left out of
	// the reply, as the lookup test below checks.
	dev->iflink = master->ifindex;
	dev->mtu = 1400;
	dev->tx_queue_len = 77;
	dev->link_mode = IF_LINK_MODE_DORMANT;
	dev->operstate = IF_OPER_UP; // not running: reported down
	dev->mem_start = 0x1000;
	dev->irq = 9;
	dev->stats.rx_packets = 5;
	// Too large for 32 bits, so a counter cut to that width anywhere on the way would read back as
	// 0.
	dev->stats.tx_bytes = 1ull << 40;
	dev->stats.tx_compressed = 3;
	rtnl_lock();
	ASSERT_EQ(dev_set_alias(dev, "uplink", 6), 6);
	ASSERT_EQ(netdev_set_master(dev, master), 0);
	rtnl_unlock();

	link_msg m = get(dev->ifindex);
	EXPECT_EQ(m.type, RTM_NEWLINK);
	EXPECT_EQ(m.seq, 7u);
	EXPECT_EQ(netlink_sent()[0].portid, REQ_PORT);
	EXPECT_EQ(m.ifm.ifi_family, 0);
	EXPECT_EQ(m.ifm.ifi_type, ARPHRD_ETHER);
	EXPECT_EQ(m.ifm.ifi_index, dev->ifindex);
	EXPECT_EQ(m.ifm.ifi_flags, dev_get_flags(dev));
	EXPECT_EQ(m.ifm.ifi_change, 0u);

	std::vector<int> want = {IFLA_IFNAME, IFLA_TXQLEN, IFLA_OPERSTATE, IFLA_LINKMODE, IFLA_MTU, IFLA_LINK, IFLA_MASTER};
	// The discipline's name is expected just when the device has a root discipline, and then
	// between the master and the alias; the test follows the device's state instead of assuming
	// it.
	if (dev->qdisc)
		want.push_back(IFLA_QDISC);
	for (int t : {IFLA_IFALIAS, IFLA_MAP, IFLA_ADDRESS, IFLA_BROADCAST, IFLA_STATS})
		want.push_back(t);
	EXPECT_EQ(m.order, want);
	EXPECT_EQ(m.str(IFLA_IFNAME), "rt0");
	EXPECT_EQ(m.u32_(IFLA_TXQLEN), 77u);
	EXPECT_EQ(m.u8_(IFLA_OPERSTATE), IF_OPER_DOWN);
	EXPECT_EQ(m.u8_(IFLA_LINKMODE), IF_LINK_MODE_DORMANT);
	EXPECT_EQ(m.u32_(IFLA_MTU), 1400u);
	EXPECT_EQ(m.u32_(IFLA_LINK), (u32)master->ifindex);
	EXPECT_EQ(m.u32_(IFLA_MASTER), (u32)master->ifindex);
	EXPECT_EQ(m.str(IFLA_IFALIAS), "uplink");
	ASSERT_EQ(nla_len(m.tb[IFLA_ADDRESS]), 6);
	EXPECT_EQ(std::memcmp(nla_data(m.tb[IFLA_ADDRESS]), mac, 6), 0);

	struct rtnl_link_ifmap map;
	ASSERT_EQ(nla_len(m.tb[IFLA_MAP]), (int)sizeof(map));
	std::memcpy(&map, nla_data(m.tb[IFLA_MAP]), sizeof(map));
	EXPECT_EQ(map.mem_start, 0x1000u);
	EXPECT_EQ(map.irq, 9);
	// The padding travels with the record, so it has to be zeroed and not carry old memory
	// contents.
	EXPECT_EQ(map.pad, 0u);

	struct rtnl_link_stats st;
	// A literal size and not sizeof, so that a change in the layout of the record fails here.
	ASSERT_EQ(nla_len(m.tb[IFLA_STATS]), 112);
	std::memcpy(&st, nla_data(m.tb[IFLA_STATS]), sizeof(st));
	EXPECT_EQ(st.rx_packets, 5u);
	EXPECT_EQ(st.tx_bytes, 1ull << 40);
	EXPECT_EQ(st.tx_compressed, 3u);
	EXPECT_EQ(st.pad, 0u);

	rtnl_lock();
	netdev_set_master(dev, nullptr);
	rtnl_unlock();
}

TEST_F(LinkMsg, GetByNameAndTheLookupErrors)
{
	net_device *dev = eth("rtname0");
	link_msg m = get(0, "rtname0");
	EXPECT_EQ(m.ifm.ifi_index, dev->ifindex);
	EXPECT_FALSE(m.has(IFLA_LINK)) << "its own index is not reported";
	EXPECT_FALSE(m.has(IFLA_LINKINFO)) << "no kind";
	EXPECT_FALSE(m.has(IFLA_NUM_VF));

	// Index 0 means "not given": without a name there is nothing to look up, which is -EINVAL,
	// while an index or a name that matches no device is -ENODEV.
	struct ifinfomsg none = ifi(0), missing = ifi(9999);
	rtnl_req noname(RTM_GETLINK, NLM_F_REQUEST, &none, sizeof(none));
	EXPECT_EQ(send(noname), -EINVAL);
	rtnl_req byindex(RTM_GETLINK, NLM_F_REQUEST, &missing, sizeof(missing));
	EXPECT_EQ(send(byindex), -ENODEV);
	rtnl_req byname(RTM_GETLINK, NLM_F_REQUEST, &none, sizeof(none));
	byname.str(IFLA_IFNAME, "nosuch0");
	EXPECT_EQ(send(byname), -ENODEV);
}

TEST_F(LinkMsg, VirtualFunctionsAndTheLinkKind)
{
	ASSERT_EQ(rtnl_link_register(&kind_ops), 0);
	net_device *dev = eth("rtvf0", &vf_ops);
	struct device parent = {};
	dev->dev.parent = &parent;
	dev->rtnl_link_ops = &kind_ops;

	link_msg m = get(dev->ifindex);
	// Guards the next line, where end() - 3 would be invalid on a shorter list.
	ASSERT_GE(m.order.size(), 3u);
	std::vector<int> tail(m.order.end() - 3, m.order.end());
	EXPECT_EQ(tail, (std::vector<int>{IFLA_NUM_VF, IFLA_VFINFO_LIST, IFLA_LINKINFO}));
	EXPECT_EQ(m.u32_(IFLA_NUM_VF), 0u);
	EXPECT_EQ(nla_len(m.tb[IFLA_VFINFO_LIST]), 0);

	struct nla *info[IFLA_INFO_MAX + 1];
	ASSERT_EQ(nla_parse_nested(info, IFLA_INFO_MAX, m.tb[IFLA_LINKINFO], nullptr), 0);
	ASSERT_TRUE(info[IFLA_INFO_KIND]);
	EXPECT_STREQ((const char *)nla_data(info[IFLA_INFO_KIND]), "rtk");
	ASSERT_TRUE(info[IFLA_INFO_XSTATS]);
	ASSERT_TRUE(info[IFLA_INFO_DATA]);
	// The nest holds the single attribute from kind_fill_info: a 4-byte header and 8 bytes of
	// payload, 12 in total.
	EXPECT_EQ(nla_len(info[IFLA_INFO_DATA]), nla_total_size(8));

	// The device lives on after this function, but parent is on its stack and the kind is about to
	// be unregistered, so both pointers are cleared first.
	dev->dev.parent = nullptr;
	dev->rtnl_link_ops = nullptr;
	rtnl_link_unregister(&kind_ops);
}

TEST_F(LinkMsg, AKindThatOverfillsCancelsTheMessageAndTheEventBecomesAGroupError)
{
	ASSERT_EQ(rtnl_link_register(&kind_ops), 0);
	net_device *dev = eth("rtbig0");
	dev->rtnl_link_ops = &kind_ops;
	fill_bytes = 2000; // far beyond the size the kind announced
	// Sized by if_nlmsg_size, which relies on the 8 bytes the kind announces, so the 2000 bytes
	// written by the fill cannot fit.
	struct skbuff *skb = nlmsg_new(if_nlmsg_size(dev), GFP_KERNEL);
	rtnl_lock();
	EXPECT_EQ(rtnl_fill_ifinfo(skb, dev, RTM_NEWLINK, 0, 0, 0, 0), -EMSGSIZE);
	EXPECT_EQ(skb->len, 0u) << "nothing of the message stays";
	netlink_sent().clear();
	// The event builds its own message, which overflows in the same way. Listeners of the group
	// then get the error code in place of the message, so they can tell that they missed
	// something.
	rtnl_link_notify(RTM_NEWLINK, dev, 0);
	rtnl_unlock();
	kfree_skb(skb);
	ASSERT_EQ(netlink_sent().size(), 1u);
	EXPECT_EQ(netlink_sent()[0].how, sent_msg::SET_ERR);
	EXPECT_EQ(netlink_sent()[0].group, (u32)RTNLGRP_LINK);
	EXPECT_EQ(netlink_sent()[0].code, -EMSGSIZE);
	fill_bytes = 8;
	dev->rtnl_link_ops = nullptr;
	rtnl_link_unregister(&kind_ops);
}

// With nobody in the link group an event's message is not even filled.
TEST_F(LinkMsg, AnEventNobodyListensForIsNotBuilt)
{
	ASSERT_EQ(rtnl_link_register(&kind_ops), 0);
	net_device *dev = eth("rtq0");
	dev->rtnl_link_ops = &kind_ops;
	int fills = kind_fills;
	netlink_sent().clear();
	rtnl_lock();
	rtnl_link_notify(RTM_NEWLINK, dev, 0);
	rtnl_unlock();
	EXPECT_EQ(kind_fills, fills + 1);
	EXPECT_EQ(sent(sent_msg::NOTIFY).size(), 1u);

	struct socket *ev = rtnl_socks().ev;
	// Binding with an empty group mask leaves the event socket in no group, so the link group has
	// no listener for the second event.
	ASSERT_EQ(nl_sockets::bind(ev, EV_PORT, 0), 0);
	netlink_sent().clear();
	rtnl_lock();
	rtnl_link_notify(RTM_NEWLINK, dev, 0);
	rtnl_unlock();
	EXPECT_EQ(kind_fills, fills + 1);
	EXPECT_TRUE(netlink_sent().empty());

	// Puts the listener back. Group n is bit n - 1 of the mask, so group 1 gives the value 1.
	ASSERT_EQ(nl_sockets::bind(ev, EV_PORT, 1u << (RTNLGRP_LINK - 1)), 0);
	dev->rtnl_link_ops = nullptr;
	rtnl_link_unregister(&kind_ops);
}

TEST_F(LinkMsg, DumpListsTheNamespaceAcrossBuffers)
{
	for (int i = 0; i < 14; i++)
		eth(("rtd" + std::to_string(i)).c_str());
	struct rtgenmsg g = {0};
	rtnl_req r(RTM_GETLINK, NLM_F_REQUEST | NLM_F_DUMP, &g, sizeof(g));
	// A dump that was started answers -EINTR and not 0; this is the expected result, not a
	// failure.
	EXPECT_EQ(send(r, false), -EINTR);
	int buffers = 0;
	// Counts buffers, not links: one buffer holds several link messages, which sent() takes apart
	// below.
	for (const sent_msg &m : netlink_sent())
		buffers += m.how == sent_msg::DUMP;
	EXPECT_GE(buffers, 2) << "the devices do not fit one buffer";
	std::vector<std::string> got;
	for (const link_msg &m : sent(sent_msg::DUMP)) {
		EXPECT_EQ(m.type, RTM_NEWLINK);
		EXPECT_TRUE(m.flags & NLM_F_MULTI);
		got.push_back(m.str(IFLA_IFNAME));
	}
	// Comparing the whole list in order shows that no device is lost or repeated where one buffer
	// ends and the next begins. Devices that existed before the test are in both lists.
	EXPECT_EQ(got, names(&init_net));
}

TEST_F(LinkMsg, TheDispatcherRefusesBadRequests)
{
	net_device *dev = eth("rtdis0");
	struct ifinfomsg m = ifi(dev->ifindex);
	// In each case body cuts the same ifinfomsg to length. With no body there is not even a family
	// byte to read, and the request is passed over with 0; 8 of the 16 bytes are too few for a
	// link message and give -EINVAL.
	struct {
		const char *what;
		int type;
		size_t body;
		bool admin;
		int err;
	} cases[] = {
		{"type 84", 84, sizeof(m), true, -EOPNOTSUPP},
		{"header only", RTM_SETLINK, 0, true, 0},
		{"set without the right", RTM_SETLINK, sizeof(m), false, -EPERM},
		{"new without the right", RTM_NEWLINK, sizeof(m), false, -EPERM},
		{"short link message", RTM_SETLINK, 8, true, -EINVAL},
		{"no address handler", RTM_NEWADDR, 8, true, -EOPNOTSUPP},
	};
	for (const auto &c : cases) {
		rtnl_req r(c.type, NLM_F_REQUEST, &m, c.body);
		EXPECT_EQ(send(r, c.admin), c.err) << c.what;
		EXPECT_TRUE(sent(sent_msg::UNICAST).empty()) << c.what;
	}

	struct ifinfomsg fam = m;
	// One above the highest family, RTNL_FAMILY_MAX, which is 36.
	fam.ifi_family = 37;
	rtnl_req badfam(RTM_GETLINK, NLM_F_REQUEST, &fam, sizeof(fam));
	EXPECT_EQ(send(badfam), -EAFNOSUPPORT);

	rtnl_req big(RTM_SETLINK, NLM_F_REQUEST, &m, sizeof(m));
	big.u32_(IFLA_MAX + 1, 1);
	EXPECT_EQ(send(big), -EINVAL) << "attribute number above the class maximum";

	// An attribute overrunning the message ends the walk; the handler's
	// own parse refuses it.
	rtnl_req over(RTM_SETLINK, NLM_F_REQUEST, &m, sizeof(m));
	over.u32_(IFLA_MTU, 1400);
	// The attribute takes the last 8 bytes: a 2-byte length, a 2-byte type and the value. This
	// overwrites the low byte of the length on a little-endian machine, so it claims 64 bytes
	// where 8 are left.
	over.b[over.b.size() - 8] = 0x40;
	EXPECT_EQ(send(over), 0);
	EXPECT_EQ(dev->mtu, 1500u) << "nothing read past the message";
}

// The families' dump handlers, recording who was asked.
std::vector<int> asked;
int dump_rounds[RTNL_FAMILY_MAX + 1];
// Family 1 first sees position 0, writes a message, stores 1 and returns nonzero, which halts the
// walk. Asked again it must find its 1, and returns 0 to let the walk go on. The next family must
// start from 0 again, so the position may not leak from one family to another.
int fam_dump(struct skbuff *skb, struct netlink_dump_state *cb, int family)
{
	asked.push_back(family);
	EXPECT_EQ(cb->args[0], dump_rounds[family]) << "the family's own position, kept across rounds";
	if (dump_rounds[family]++ == 0 && family == 1) {
		nlmsg_put(skb, 0, cb->nlh->nlmsg_seq, 99, 0, NLM_F_MULTI);
		cb->args[0] = 1;
		return 1; // the buffer is full: resume here
	}
	return 0;
}
// A dump handler is not told its family, so a separate function is made for each number.
template <int F> int fam_dump_n(struct skbuff *skb, struct netlink_dump_state *cb) { return fam_dump(skb, cb, F); }
// Returns an error that the dispatcher's own refusals in these tests do not use, so seeing it
// proves that this handler ran.
int fam_doit(struct skbuff *, struct netlink_msg_header *, void *) { return -ENOTTY; }

TEST_F(LinkMsg, TheDumpOfAllFamiliesSkipsPacketAndResumes)
{
	asked.clear();
	std::memset(dump_rounds, 0, sizeof(dump_rounds));
	ASSERT_EQ(__rtnl_register(1, RTM_GETROUTE, nullptr, fam_dump_n<1>), 0);
	ASSERT_EQ(__rtnl_register(PF_PACKET, RTM_GETROUTE, nullptr, fam_dump_n<PF_PACKET>), 0);
	ASSERT_EQ(__rtnl_register(RTNL_FAMILY_MAX, RTM_GETROUTE, fam_doit, fam_dump_n<RTNL_FAMILY_MAX>), 0);

	struct rtgenmsg g = {0};
	rtnl_req r(RTM_GETROUTE, NLM_F_REQUEST | NLM_F_DUMP, &g, sizeof(g));
	EXPECT_EQ(send(r, false), -EINTR);
	// Family 1 appears twice because its first round stopped early. The packet family is
	// registered too, yet must be missing.
	EXPECT_EQ(asked, (std::vector<int>{1, 1, RTNL_FAMILY_MAX}));

	// A request of family 36 goes to its own handler; family 2 has a table
	// without a get-link handler and falls back to family 0's.
	struct rtgenmsg g36 = {RTNL_FAMILY_MAX};
	rtnl_req own(RTM_GETROUTE, NLM_F_REQUEST, &g36, sizeof(g36));
	// Brings the one-byte body up to 12 bytes, the size of the rtmsg that route requests carry.
	own.raw("\0\0\0\0\0\0\0\0\0\0\0", 11);
	EXPECT_EQ(send(own), -ENOTTY);
	// Gives family 2 a table with a route handler alone, so that the get-link request below finds
	// the table but no entry in it.
	ASSERT_EQ(__rtnl_register(2, RTM_GETROUTE, fam_doit, nullptr), 0);
	net_device *dev = eth("rtfb0");
	struct ifinfomsg m = ifi(dev->ifindex);
	m.ifi_family = 2;
	rtnl_req fb(RTM_GETLINK, NLM_F_REQUEST, &m, sizeof(m));
	EXPECT_EQ(send(fb), 0);
	EXPECT_EQ(sent(sent_msg::UNICAST).size(), 1u);

	EXPECT_EQ(rtnl_unregister(RTNL_FAMILY_MAX, RTM_GETROUTE), 0);
	own.hdr()->nlmsg_type = RTM_GETROUTE;
	EXPECT_EQ(send(own), -EOPNOTSUPP) << "gone, and family 0 has no request handler";
	EXPECT_EQ(rtnl_unregister(20, RTM_GETROUTE), -ENOENT);
	// The registry outlives the test, so the families used here are emptied again.
	for (int f : {1, 2, (int)PF_PACKET, RTNL_FAMILY_MAX})
		rtnl_unregister_all(f);
}

TEST_F(LinkMsg, DeviceEventsGoToTheLinkGroup)
{
	static const netdev_methods open_ops = {.ndo_change_mtu = eth_change_mtu};
	net_device *dev = eth("rtev0", &open_ops);
	struct {
		const char *what;
		unsigned long event;
		int type; // 0: nothing sent
		u32 change;
	} cases[] = {
		{"up", NETDEV_UP, RTM_NEWLINK, IFF_UP | IFF_RUNNING},
		{"down", NETDEV_DOWN, RTM_NEWLINK, IFF_UP | IFF_RUNNING},
		{"unregister", NETDEV_UNREGISTER, RTM_DELLINK, ~0u},
		{"change", NETDEV_CHANGE, 0, 0},
		{"register", NETDEV_REGISTER, 0, 0},
		{"going down", NETDEV_GOING_DOWN, 0, 0},
		{"post init", NETDEV_POST_INIT, 0, 0},
		{"batch", NETDEV_UNREGISTER_BATCH, 0, 0},
		{"mtu", NETDEV_CHANGEMTU, RTM_NEWLINK, 0},
		{"name", NETDEV_CHANGENAME, RTM_NEWLINK, 0},
	};
	for (const auto &c : cases) {
		netlink_sent().clear();
		rtnl_lock();
		// The notifier chain is called directly and the device itself does not change, so the
		// expected change mask comes from the event alone.
		call_netdevice_notifiers(c.event, dev);
		rtnl_unlock();
		auto v = sent(sent_msg::NOTIFY);
		if (!c.type) {
			EXPECT_TRUE(v.empty()) << c.what;
			continue;
		}
		ASSERT_EQ(v.size(), 1u) << c.what;
		EXPECT_EQ(netlink_sent()[0].group, (u32)RTNLGRP_LINK) << c.what;
		EXPECT_EQ(v[0].type, c.type) << c.what;
		EXPECT_EQ(v[0].ifm.ifi_change, c.change) << c.what;
		// An event answers no request, so its sequence number is 0.
		EXPECT_EQ(v[0].seq, 0u) << c.what;
		EXPECT_EQ(v[0].str(IFLA_IFNAME), "rtev0") << c.what;
	}
}

TEST_F(LinkMsg, MetricsAndAttributeFill)
{
	struct skbuff *skb = alloc_skb(256, GFP_KERNEL);
	u32 none[RTAX_MAX] = {};
	EXPECT_EQ(rtnetlink_put_metrics(skb, none), 0);
	EXPECT_EQ(skb->len, 0u) << "no metric, no nest";
	u32 mx[RTAX_MAX] = {};
	// The array has no slot for metric number 0, so metric n sits at index n - 1. Entries left at
	// 0 count as unset and are not written.
	mx[RTAX_MTU - 1] = 1500;
	mx[RTAX_RTO_MIN - 1] = 200;
	int len = rtnetlink_put_metrics(skb, mx);
	EXPECT_EQ(len, (int)skb->len);
	auto *nest = (struct nla *)skb->data;
	EXPECT_EQ(nla_type(nest), RTA_METRICS);
	struct nla *tb[RTAX_MAX + 1];
	ASSERT_EQ(nla_parse_nested(tb, RTAX_MAX, nest, nullptr), 0);
	for (int i = 1; i <= RTAX_MAX; i++)
		EXPECT_EQ(tb[i] != nullptr, i == RTAX_MTU || i == RTAX_RTO_MIN) << i;
	EXPECT_EQ(nla_get_u32(tb[RTAX_RTO_MIN]), 200u);

	unsigned int before = skb->len;
	// Three bytes of payload, 'a', 'b' and the terminating zero, follow a 4-byte header: 7 bytes,
	// padded to 8. The byte at offset 7 is thus the padding.
	__rta_fill(skb, 3, 3, "ab");
	EXPECT_EQ(skb->len, before + 8);
	EXPECT_EQ(skb->data[before + 7], 0) << "padding zeroed";

	struct skbuff *tiny = alloc_skb(64, GFP_KERNEL);
	// The nest header takes 4 of the 8 bytes left, and a metric needs 8, so the failure comes
	// after the nest was opened and it has to be undone.
	skb_put(tiny, skb_tailroom(tiny) - 8); // room for the nest but not a metric
	unsigned int full = tiny->len;
	EXPECT_EQ(rtnetlink_put_metrics(tiny, mx), -EMSGSIZE);
	EXPECT_EQ(tiny->len, full) << "the nest is taken back";
	kfree_skb(tiny);
	kfree_skb(skb);
}

TEST_F(LinkMsg, CacheInfoOfARoute)
{
	struct skbuff *skb = alloc_skb(128, GFP_KERNEL);
	struct dst d = {};
	atomic_set(&d.__refcnt, 3);
	d.__use = 7;
	// Times are given in multiples of HZ so the results do not depend on its value: 2 seconds ago
	// becomes 200 ticks and an expiry in 5 seconds becomes 500.
	d.lastuse = jiffies - 2 * HZ;
	ASSERT_EQ(rtnl_put_cacheinfo(skb, &d, 11, 12, 13, 5 * HZ, 0x71), 0);
	auto *a = (struct nla *)skb->data;
	EXPECT_EQ(nla_type(a), RTA_CACHEINFO);
	ASSERT_EQ(nla_len(a), (int)sizeof(struct rta_cacheinfo));
	struct rta_cacheinfo ci;
	memcpy(&ci, nla_data(a), sizeof(ci));
	EXPECT_EQ(ci.rta_clntref, 3u);
	EXPECT_EQ(ci.rta_lastuse, 200u) << "clock ticks of 100 per second";
	EXPECT_EQ(ci.rta_expires, 500);
	EXPECT_EQ(ci.rta_error, 0x71u);
	EXPECT_EQ(ci.rta_used, 7u);
	EXPECT_EQ(ci.rta_id, 11u);
	EXPECT_EQ(ci.rta_ts, 12u);
	EXPECT_EQ(ci.rta_tsage, 13u);
	// The second attribute is appended to the same buffer, so it starts where the first one ended.
	unsigned int len = skb->len;
	ASSERT_EQ(rtnl_put_cacheinfo(skb, &d, 0, 0, 0, 0, 0), 0);
	memcpy(&ci, nla_data((struct nla *)(skb->data + len)), sizeof(ci));
	EXPECT_EQ(ci.rta_expires, 0) << "no expiry";
	// The attribute needs 36 bytes, a 4-byte header and eight 32-bit fields, which is more than
	// was asked for here.
	struct skbuff *tiny = alloc_skb(16, GFP_KERNEL);
	EXPECT_EQ(rtnl_put_cacheinfo(tiny, &d, 0, 0, 0, 0, 0), -EMSGSIZE);
	kfree_skb(tiny);
	kfree_skb(skb);
}

} // namespace
