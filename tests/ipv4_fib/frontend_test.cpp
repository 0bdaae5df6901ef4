// The routing front end: classification, the routes of interface
// addresses, route requests, ioctls, dumps, the FIB lookup protocol and
// source validation.
#include "fib_fixture.h"
#include <algorithm>
#include <set>
#include <asm/host-user.h>
#include <orvane/abi/route.h>
#include <orvane/abi/in.h>
#include <orvane/abi/fib_lookup.h>
#include "../../net/netlink/af_netlink.h"

using V = std::vector<std::string>;

TEST_F(fib_test, classification_without_and_with_addresses)
{
	// No local table yet: only the fixed classes answer otherwise.
	EXPECT_EQ(inet_addr_type(&init_net, ip("10.1.1.1")), (unsigned)ROUTE_BROADCAST);
	net_device *eth0 = eth("eth0"), *eth1 = eth("eth1");
	up(eth0, "10.1.1.1", 24);
	struct {
		const char *addr;
		unsigned type;
	} cases[] = {
		{"0.0.0.0", ROUTE_BROADCAST},	  {"0.1.2.3", ROUTE_BROADCAST},	  {"255.255.255.255", ROUTE_BROADCAST},
		{"224.0.0.1", ROUTE_MULTICAST},	  {"239.255.255.255", ROUTE_MULTICAST}, {"10.1.1.1", ROUTE_LOCAL},
		{"10.1.1.255", ROUTE_BROADCAST}, {"10.1.1.0", ROUTE_BROADCAST},	  {"10.1.1.7", ROUTE_UNICAST},
		{"192.0.2.1", ROUTE_UNICAST},
	};
	for (auto &c : cases)
		EXPECT_EQ(inet_addr_type(&init_net, ip(c.addr)), c.type) << c.addr;
	EXPECT_EQ(inet_dev_addr_type(&init_net, eth0, ip("10.1.1.1")), (unsigned)ROUTE_LOCAL);
	EXPECT_EQ(inet_dev_addr_type(&init_net, eth1, ip("10.1.1.1")), (unsigned)ROUTE_UNICAST);

	int refs = atomic_read(&eth0->refcnt);
	EXPECT_EQ(ip_dev_find(&init_net, ip("10.1.1.1")), eth0);
	EXPECT_EQ(atomic_read(&eth0->refcnt), refs + 1);
	dev_put(eth0);
	EXPECT_EQ(ip_dev_find(&init_net, ip("10.1.1.255")), nullptr) << "a broadcast route owns no device";
	EXPECT_EQ(ip_dev_find(&init_net, ip("10.1.1.2")), nullptr);
}

TEST_F(fib_test, an_address_adds_local_broadcast_and_prefix_routes)
{
	net_device *eth0 = eth("eth0");
	up(eth0, "10.1.1.1", 24);
	EXPECT_EQ(routes(TABLE_LOCAL), sorted({"local 10.1.1.1/32", "broadcast 10.1.1.255/32", "broadcast 10.1.1.0/32"}))
		<< "the second add of 10.1.1.255 finds the first";
	EXPECT_EQ(routes(TABLE_MAIN), (V{"unicast 10.1.1.0/24"}));
	// Kernel routes from the address, toward the device.
	route_row r = row(TABLE_MAIN, "unicast 10.1.1.0/24");
	EXPECT_EQ(r.protocol, RTPROT_KERNEL);
	EXPECT_EQ(r.prefsrc, ip("10.1.1.1"));
	EXPECT_EQ(r.oif, eth0->ifindex);
	EXPECT_EQ(r.scope, SCOPE_LINK);
	EXPECT_EQ(row(TABLE_LOCAL, "local 10.1.1.1/32").scope, SCOPE_HOST);
	EXPECT_EQ(row(TABLE_LOCAL, "broadcast 10.1.1.0/32").scope, SCOPE_LINK);
	EXPECT_TRUE(flushed());
}

TEST_F(fib_test, narrow_prefixes_down_devices_and_loopback)
{
	net_device *a = eth("eth0"), *b = eth("eth1"), *c = eth("eth2", false), *lo = eth("lo0");
	lo->flags |= IFF_LOOPBACK;
	up(a, "10.2.2.0", 31);
	up(b, "10.3.3.3", 32);
	up(c, "10.4.4.4", 24);
	up(lo, "127.0.0.1", 8);
	EXPECT_EQ(routes(TABLE_MAIN), (V{"unicast 10.2.2.0/31"})) << "/32 with prefix == address: no prefix route";
	EXPECT_EQ(routes(TABLE_LOCAL), sorted({"local 10.2.2.0/32", "local 10.3.3.3/32", "local 10.4.4.4/32",
					       "local 127.0.0.1/32", "broadcast 127.255.255.255/32", "local 127.0.0.0/8",
					       "broadcast 127.0.0.0/32"}));
}

TEST_F(fib_test, secondary_routes_use_the_primary_and_shared_broadcasts_stay)
{
	net_device *eth0 = eth("eth0");
	up(eth0, "10.1.1.1", 24);
	ipv4_ifaddr *second = up(eth0, "10.1.1.2", 24, IFA_F_SECONDARY);
	EXPECT_EQ(routes(TABLE_LOCAL), sorted({"local 10.1.1.1/32", "broadcast 10.1.1.255/32", "broadcast 10.1.1.0/32",
					       "local 10.1.1.2/32"}));
	EXPECT_EQ(row(TABLE_LOCAL, "local 10.1.1.2/32").prefsrc, ip("10.1.1.1")) << "the primary is the source";

	unlink(second);
	addr_event(NETDEV_ADDR_DOWN, second);
	V local = routes(TABLE_LOCAL);
	EXPECT_EQ(std::count(local.begin(), local.end(), "broadcast 10.1.1.255/32"), 1) << "still used by 10.1.1.1";
	EXPECT_EQ(std::count(local.begin(), local.end(), "local 10.1.1.2/32"), 0);
	EXPECT_EQ(std::count(local.begin(), local.end(), "local 10.1.1.1/32"), 1);
	EXPECT_EQ(routes(TABLE_MAIN), (V{"unicast 10.1.1.0/24"}));
	EXPECT_TRUE(flushed());

	// A secondary without its primary is a bug report and nothing else.
	net_device *eth1 = eth("eth1");
	fake_printk_clear();
	V before = routes(TABLE_LOCAL);
	up(eth1, "10.9.9.9", 24, IFA_F_SECONDARY);
	EXPECT_EQ(routes(TABLE_LOCAL), before);
	EXPECT_NE(std::string(fake_printk_log, fake_printk_len).find("fib_add_ifaddr: bug: prim == NULL\n"), std::string::npos);
}

TEST_F(fib_test, last_address_gone_disables_the_device_and_kills_its_sourced_routes)
{
	net_device *eth0 = eth("eth0");
	ipv4_ifaddr *ifa = up(eth0, "10.1.1.1", 24);
	ASSERT_EQ(route(TABLE_MAIN, "192.0.2.0", 24, ROUTE_UNICAST, eth0, "10.1.1.254", "10.1.1.1"), 0);
	__be32 peer = ip("10.1.1.9");
	struct neighbour *n = neigh_create(&arp_tbl, &peer, eth0);
	ASSERT_FALSE(IS_ERR(n));
	neigh_release(n);
	unlink(ifa);
	flushed();
	addr_event(NETDEV_ADDR_DOWN, ifa);
	EXPECT_TRUE(routes(TABLE_LOCAL).empty());
	EXPECT_TRUE(routes(TABLE_MAIN).empty()) << "the route from 10.1.1.1 and the device's routes are flushed";
	// The cache flushed and the device's ARP entries gone.
	EXPECT_TRUE(flushed());
	n = neigh_lookup(&arp_tbl, &peer, eth0);
	EXPECT_EQ(n, nullptr);
	if (n)
		neigh_release(n);
}

TEST_F(fib_test, device_events)
{
	net_device *eth0 = eth("eth0", false);
	addr(eth0, "10.1.1.1", 24);
	addr(eth0, "10.1.2.1", 24);
	eth0->flags |= IFF_UP;
	rtnl_lock();
	call_netdevice_notifiers(NETDEV_UP, eth0);
	rtnl_unlock();
	EXPECT_EQ(routes(TABLE_MAIN), (V{"unicast 10.1.1.0/24", "unicast 10.1.2.0/24"}));
	flushed();
	rtnl_lock();
	call_netdevice_notifiers(NETDEV_CHANGEMTU, eth0);
	call_netdevice_notifiers(NETDEV_DOWN, eth0);
	rtnl_unlock();
	EXPECT_TRUE(routes(TABLE_MAIN).empty());
	EXPECT_EQ(routes(TABLE_LOCAL), (V{"local 10.1.1.1/32", "local 10.1.2.1/32"})) << "host routes outlive a down";
	EXPECT_TRUE(flushed());
}

// ---- Route requests ----

struct route_req_spec {
	u8 dst_len = 24, table = 0, type = ROUTE_UNICAST, scope = SCOPE_LINK;
};
static rtnl_req route_req(int type, route_req_spec s = {})
{
	route_msg_header rtm = {};
	rtm.rtm_family = AF_INET;
	rtm.rtm_dst_len = s.dst_len;
	rtm.rtm_table = s.table;
	rtm.rtm_type = s.type;
	rtm.rtm_scope = s.scope;
	rtm.rtm_protocol = RTPROT_STATIC;
	return rtnl_req(type, NLM_F_REQUEST | (type == RTM_NEWROUTE ? NLM_F_CREATE : 0), &rtm, sizeof(rtm));
}

TEST_F(fib_test, route_requests)
{
	net_device *eth0 = eth("eth0");
	idev_of(eth0);
	__be32 dst = ip("192.0.2.0");
	rtnl_req r = route_req(RTM_NEWROUTE);
	r.attr(RTA_DST, &dst, 4);
	r.u32_(RTA_OIF, eth0->ifindex);
	r.u32_(RTA_PRIORITY, 5);
	r.u32_(RTA_TABLE, 300); // beats the header's byte
	EXPECT_EQ(send(r), 0);
	ASSERT_NE(table(300), nullptr);
	EXPECT_EQ(routes(300), (V{"unicast 192.0.2.0/24"}));
	EXPECT_EQ(row(300, "unicast 192.0.2.0/24").priority, 5u);

	rtnl_req d = route_req(RTM_DELROUTE);
	d.attr(RTA_DST, &dst, 4);
	d.u32_(RTA_TABLE, 301);
	EXPECT_EQ(send(d), -ESRCH) << "no such table";
	d = route_req(RTM_DELROUTE);
	d.attr(RTA_DST, &dst, 4);
	d.u32_(RTA_TABLE, 300);
	EXPECT_EQ(send(d), 0);
	EXPECT_TRUE(routes(300).empty());

	// Refusals: a bad type, a short 32-bit attribute, a short message.
	route_req_spec bad;
	bad.type = 12;
	rtnl_req t = route_req(RTM_NEWROUTE, bad);
	EXPECT_EQ(send(t), -EINVAL);
	rtnl_req g = route_req(RTM_NEWROUTE);
	u16 half = 1;
	g.attr(RTA_GATEWAY, &half, 2);
	EXPECT_EQ(send(g), -ERANGE);
	rtnl_req s(RTM_NEWROUTE, NLM_F_REQUEST, "\2\0\0\0", 4);
	EXPECT_EQ(send(s), -EINVAL);
	// Table 0 means main.
	rtnl_req m = route_req(RTM_NEWROUTE);
	m.attr(RTA_DST, &dst, 4);
	m.u32_(RTA_OIF, eth0->ifindex);
	EXPECT_EQ(send(m), 0);
	EXPECT_EQ(routes(TABLE_MAIN), (V{"unicast 192.0.2.0/24"}));
}

TEST_F(fib_test, route_dump_walks_every_table_and_clones_go_to_the_cache)
{
	for (u32 id : {254u, 255u, 1u, 257u, 100u})
		ASSERT_EQ(route(id, "192.0.2.0", 24, ROUTE_BLACKHOLE), 0);
	route_msg_header rtm = {};
	rtm.rtm_family = AF_INET;
	rtnl_req r(RTM_GETROUTE, NLM_F_REQUEST | NLM_F_DUMP, &rtm, sizeof(rtm));
	EXPECT_EQ(send(r), -EINTR);
	std::vector<u32> tables;
	for (const link_msg &l : sent(sent_msg::DUMP))
		if (l.type == RTM_NEWROUTE)
			tables.push_back(parse_route(l.raw).table);
	// Bucket order; 257 shares bucket 1 and, newer, comes first.
	EXPECT_EQ(tables, (std::vector<u32>{257, 1, 100, 254, 255}));
	// A dump of the tables is not one of the cache's.
	auto from_cache = [this] {
		int n = 0;
		for (const link_msg &l : sent(sent_msg::DUMP)) {
			route_msg_header h;
			memcpy(&h, &l.raw[NLMSG_HDRLEN], sizeof(h));
			n += l.type == RTM_NEWROUTE && (h.rtm_flags & RTM_F_CLONED);
		}
		return n;
	};
	EXPECT_EQ(from_cache(), 0);

	// Over several rounds: every route once, in the same order.
	for (int i = 0; i < 150; i++) {
		ASSERT_EQ(route(257, ("198.18." + std::to_string(i) + ".0").c_str(), 24, ROUTE_BLACKHOLE), 0);
		ASSERT_EQ(route(100, ("198.19." + std::to_string(i) + ".0").c_str(), 24, ROUTE_BLACKHOLE), 0);
	}
	rtnl_req big(RTM_GETROUTE, NLM_F_REQUEST | NLM_F_DUMP, &rtm, sizeof(rtm));
	EXPECT_EQ(send(big), -EINTR);
	int rounds = 0;
	for (const sent_msg &m : netlink_sent())
		rounds += m.how == sent_msg::DUMP;
	EXPECT_GT(rounds, 3);
	std::map<u32, int> per_table;
	std::set<std::string> seen;
	for (const link_msg &l : sent(sent_msg::DUMP))
		if (l.type == RTM_NEWROUTE) {
			route_row r = parse_route(l.raw);
			per_table[r.table]++;
			EXPECT_TRUE(seen.insert(std::to_string(r.table) + r.key).second) << "twice: " << r.key;
		}
	EXPECT_EQ(per_table, (std::map<u32, int>{{1, 1}, {100, 151}, {254, 1}, {255, 1}, {257, 151}}));

	// Asked for clones, the cache answers: only its entries (none), no
	// table routes.
	netlink_sent().clear();
	rtm.rtm_flags = RTM_F_CLONED;
	rtnl_req c(RTM_GETROUTE, NLM_F_REQUEST | NLM_F_DUMP, &rtm, sizeof(rtm));
	send(c);
	int routes_seen = 0;
	for (const link_msg &l : sent(sent_msg::DUMP))
		routes_seen += l.type == RTM_NEWROUTE;
	EXPECT_EQ(routes_seen, from_cache());
}

// ---- Route ioctls ----

struct user_route {
	route_ioctl_req *req;
	char *name;
	void __user *uptr() { return (void __user *)req; }
};
static user_route user_req(const char *dst, const char *mask, const char *devname = nullptr)
{
	auto *base = (char *)host_user_map(HOST_USER_PAGE);
	user_route u{(route_ioctl_req *)base, base + 512};
	memset(u.req, 0, sizeof(*u.req));
	auto set = [](struct sockaddr *sa, const char *a) {
		auto *sin = (struct sockaddr_in *)sa;
		sin->sin_family = AF_INET;
		sin->sin_addr.s_addr = ip(a);
	};
	set(&u.req->rt_dst, dst);
	if (mask)
		set(&u.req->rt_genmask, mask);
	if (devname) {
		strcpy(u.name, devname);
		u.req->rt_dev = (u32)(unsigned long)u.name;
	}
	return u;
}

TEST_F(fib_test, route_ioctls)
{
	net_device *eth0 = eth("eth0");
	up(eth0, "10.1.1.1", 24);
	up(eth0, "10.1.1.9", 24, IFA_F_SECONDARY, "eth0:1");

	user_route u = user_req("192.0.2.0", "255.255.255.0", "eth0:1");
	EXPECT_EQ(fib_route_ioctl(&init_net, SIOCADDRT, io_buf::user(u.uptr())), -EPERM);
	TestCred admin(0, 0, {CAP_NET_ADMIN});
	u.req->rt_metric = 1;
	u.req->rt_flags = RTF_UP | RTF_MTU | RTF_WINDOW;
	u.req->rt_mtu = 1500;
	u.req->rt_window = 8192;
	EXPECT_EQ(fib_route_ioctl(&init_net, SIOCADDRT, io_buf::user(u.uptr())), 0);
	route_row r = row(TABLE_MAIN, "unicast 192.0.2.0/24");
	EXPECT_EQ(r.priority, 0u) << "metric 1 is priority 0";
	EXPECT_EQ(r.prefsrc, ip("10.1.1.9")) << "the labelled address is the source";
	EXPECT_EQ(r.protocol, RTPROT_BOOT);
	EXPECT_EQ(r.scope, SCOPE_LINK);
	EXPECT_EQ(r.metrics[RTAX_ADVMSS], 1460u);
	EXPECT_EQ(r.metrics[RTAX_WINDOW], 8192u);
	EXPECT_EQ(r.metrics.size(), 2u);
	EXPECT_EQ(r.oif, eth0->ifindex);

	// A gateway route classified unicast gets global scope.
	u = user_req("0.0.0.0", "0.0.0.0");
	u.req->rt_flags = RTF_UP | RTF_GATEWAY;
	((struct sockaddr_in *)&u.req->rt_gateway)->sin_family = AF_INET;
	((struct sockaddr_in *)&u.req->rt_gateway)->sin_addr.s_addr = ip("10.1.1.254");
	EXPECT_EQ(fib_route_ioctl(&init_net, SIOCADDRT, io_buf::user(u.uptr())), 0);
	EXPECT_EQ(row(TABLE_MAIN, "unicast 0.0.0.0/0").scope, SCOPE_GLOBAL);
	EXPECT_EQ(row(TABLE_MAIN, "unicast 0.0.0.0/0").gw, ip("10.1.1.254"));

	struct {
		const char *dst, *mask, *dev;
		u16 flags;
		unsigned cmd;
		int err;
	} refused[] = {
		{"192.0.2.0", "255.255.0.255", nullptr, 0, SIOCADDRT, -EINVAL},	// not contiguous
		{"192.0.2.1", "255.255.255.0", nullptr, 0, SIOCADDRT, -EINVAL},	// host bits
		{"192.0.2.0", "255.255.255.0", "eth9", 0, SIOCADDRT, -ENODEV},
		{"192.0.2.0", "255.255.255.0", "eth0:7", 0, SIOCADDRT, -ENODEV},	// no such label
		{"192.0.2.0", "255.255.255.0", nullptr, RTF_GATEWAY, SIOCADDRT, -EINVAL}, // no gateway
		{"192.0.2.0", "255.255.255.0", nullptr, 0, 0x890D, -EINVAL},
	};
	for (auto &c : refused) {
		u = user_req(c.dst, c.mask, c.dev);
		u.req->rt_flags = c.flags;
		EXPECT_EQ(fib_route_ioctl(&init_net, c.cmd, io_buf::user(u.uptr())), c.err) << c.dst << " " << c.mask;
	}
	u = user_req("192.0.2.0", "255.255.255.0");
	u.req->rt_dst.sa_family = 10;
	EXPECT_EQ(fib_route_ioctl(&init_net, SIOCADDRT, io_buf::user(u.uptr())), -EAFNOSUPPORT);

	// Reject routes; the host flag ignores the netmask; delete.
	u = user_req("198.51.100.7", "1.2.3.4");
	u.req->rt_flags = RTF_HOST | RTF_REJECT;
	EXPECT_EQ(fib_route_ioctl(&init_net, SIOCADDRT, io_buf::user(u.uptr())), 0);
	EXPECT_EQ(row(TABLE_MAIN, "unreach 198.51.100.7/32").scope, SCOPE_HOST);
	u = user_req("192.0.2.0", "255.255.255.0");
	EXPECT_EQ(fib_route_ioctl(&init_net, SIOCDELRT, io_buf::user(u.uptr())), 0);
	EXPECT_EQ(fib_route_ioctl(&init_net, SIOCDELRT, io_buf::user(u.uptr())), -ESRCH);
	EXPECT_EQ(fib_route_ioctl(&init_net, SIOCADDRT, io_buf::user((void __user *)(HOST_USER_BASE + 100 * HOST_USER_PAGE))),
		  -EFAULT);
	host_user_unmap();
}

// ---- The FIB lookup protocol ----

TEST_F(fib_test, fib_lookup_protocol)
{
	net_device *eth0 = eth("eth0");
	up(eth0, "10.1.1.1", 24);
	static struct socket *user = [] {
		struct socket *s = nullptr;
		EXPECT_EQ(sock_create_lite(PF_NETLINK, SOCK_RAW, NETLINK_FIB_LOOKUP, &s), 0);
		EXPECT_EQ(netlink_create(&init_net, s, NETLINK_FIB_LOOKUP), 0);
		EXPECT_EQ(nl_sockets::bind(s, 4300, 0), 0);
		return s;
	}();
	auto ask = [&](u8 table_in, const char *addr, int len) {
		std::vector<unsigned char> msg(len);
		auto *nlh = (struct netlink_msg_header *)msg.data();
		nlh->nlmsg_len = len;
		if (len >= 36) {
			auto *frn = (struct fib_lookup_request *)(msg.data() + NLMSG_HDRLEN);
			frn->fl_addr = ip(addr);
			frn->tb_id_in = table_in;
			frn->tb_id = 77;
		}
		struct skbuff *skb = alloc_skb(len, GFP_KERNEL);
		memcpy(skb_put(skb, len), msg.data(), len);
		skb->sk = init_net.ipv4.fibnl;
		NETLINK_CB(skb)->portid = 4300;
		nlk_sk(init_net.ipv4.fibnl)->netlink_rcv(skb);
		skb->sk = nullptr;
		kfree_skb(skb);
		std::vector<unsigned char> out;
		if (struct skbuff *reply = skb_dequeue(&user->sk->receive_queue)) {
			EXPECT_EQ(NETLINK_CB(reply)->portid, 0u) << "from the kernel";
			out.assign(reply->data, reply->data + reply->len);
			kfree_skb(reply);
		}
		EXPECT_EQ(skb_dequeue(&user->sk->receive_queue), nullptr);
		return out;
	};
	EXPECT_TRUE(ask(TABLE_MAIN, "10.1.1.5", 35).empty()) << "35 bytes get no answer";

	std::vector<unsigned char> out = ask(0, "10.1.1.5", 36);
	ASSERT_EQ(out.size(), 36u);
	fib_lookup_request frn;
	memcpy(&frn, out.data() + NLMSG_HDRLEN, sizeof(frn));
	EXPECT_EQ(frn.err, 0);
	EXPECT_EQ(frn.tb_id, TABLE_MAIN);
	EXPECT_EQ(frn.prefixlen, 24);
	EXPECT_EQ(frn.type, ROUTE_UNICAST);
	EXPECT_EQ(frn.scope, SCOPE_LINK);

	out = ask(42, "10.1.1.5", 36);
	ASSERT_EQ(out.size(), 36u);
	memcpy(&frn, out.data() + NLMSG_HDRLEN, sizeof(frn));
	EXPECT_EQ(frn.err, -2);
	EXPECT_EQ(frn.tb_id, 77) << "unchanged";

	out = ask(TABLE_LOCAL, "10.7.7.7", 36);
	memcpy(&frn, out.data() + NLMSG_HDRLEN, sizeof(frn));
	EXPECT_EQ(frn.err, 1) << "the table's own no-route answer";
}

// ---- Source validation ----

TEST_F(fib_test, source_validation)
{
	net_device *eth0 = eth("eth0"), *eth1 = eth("eth1"), *eth2 = eth("eth2");
	up(eth0, "10.1.1.1", 24);
	up(eth1, "10.2.2.1", 24);
	idev_of(eth2); // an IPv4 record without addresses
	__be32 spec = 0;
	u32 tag = 9;
	auto validate = [&](const char *src, net_device *dev) {
		spec = 0;
		return fib_source_validate(ip(src), ip("10.1.1.1"), 0, dev->ifindex, dev, &spec, &tag, 0);
	};
	EXPECT_EQ(validate("10.1.1.1", eth0), -EINVAL) << "our own address as source";
	EXPECT_EQ(validate("10.1.1.255", eth0), -EINVAL) << "a broadcast source";
	EXPECT_EQ(validate("10.1.1.7", eth0), 1) << "on the link: the next hop is of host scope";
	EXPECT_EQ(spec, ip("10.1.1.1"));
	EXPECT_EQ(tag, 0u);

	// A source that routes back through another device.
	EXPECT_EQ(validate("10.2.2.7", eth0), 0) << "loose: no reverse-path filter";
	eth0->ip_ptr->cnf.data[IPV4_DEVCONF_RP_FILTER - 1] = 1;
	EXPECT_EQ(validate("10.2.2.7", eth0), -EINVAL) << "strict reverse path";
	eth0->ip_ptr->cnf.data[IPV4_DEVCONF_RP_FILTER - 1] = 0;
	IPV4_DEVCONF_ALL(&init_net, RP_FILTER) = 1;
	EXPECT_EQ(validate("10.2.2.7", eth0), -EINVAL) << "the larger of device and all";
	IPV4_DEVCONF_ALL(&init_net, RP_FILTER) = 0;

	// No route back: the last resort answers from an address of the device.
	EXPECT_EQ(validate("192.0.2.1", eth0), 0);
	EXPECT_EQ(spec, ip("10.1.1.1"));
	EXPECT_EQ(validate("10.2.2.7", eth2), 0) << "a device without addresses";
	net_device *bare = eth("eth3");
	ipv4_release_devices({bare}); // its record given up
	EXPECT_EQ(validate("10.1.1.7", bare), -EINVAL) << "no IPv4 record";
}

// ---- Namespaces ----

TEST_F(fib_test, a_new_namespace_has_rules_a_lookup_socket_and_no_tables)
{
	net_namespace *n = clone_isolated();
	ASSERT_NE(n->ipv4.fib_table_hash, nullptr);
	EXPECT_NE(n->ipv4.fibnl, nullptr);
	ASSERT_NE(n->ipv4.rules_ops, nullptr);
	EXPECT_NE(n->ipv4.rules_ops, init_net.ipv4.rules_ops);
	EXPECT_EQ(fib_table_by_id(n, TABLE_MAIN), nullptr);
	flow_key fl = {};
	fl.nl.ip4.daddr = ip("10.1.1.1");
	fib_lookup_result res = {};
	EXPECT_EQ(fib_lookup(n, &fl, &res), -ESRCH) << "rules, but no tables";
	fib_route_table *tb = fib_table_get_or_create(n, 0);
	ASSERT_NE(tb, nullptr);
	EXPECT_EQ(tb->tb_id, (u32)TABLE_MAIN);
	EXPECT_EQ(fib_table_get_or_create(n, TABLE_MAIN), tb);
	EXPECT_EQ(fib_table_by_id(&init_net, 0) == tb, false) << "tables are per namespace";
	// The namespace ends in TearDown: its tables, rules and socket go.
}
