// ARP over the real neighbour core and device layer: packets built and
// sent, received packets answered, learned or dropped, proxying, arp_find,
// the ioctls and /proc/net/arp. The device-address, FIB and route calls are
// the models of fakes.cpp.
#include "../net_rtnl/rtnl_fixture.h"
#include "fakes.h"
#include "fake_crypto_deps.h"
#include "proc_read.h"
#include <cstring>
#include <map>
#include <net/arp.h>
#include <net/neighbour.h>
#include <net/snmp.h>
#include <orvane/etherdevice.h>
#include <orvane/capability.h>
#include <orvane/cred.h>
#include <orvane/sched.h>
#include <orvane/jiffies.h>
#include <orvane/timer.h>
#include <orvane/workqueue.h>
#include <asm/host-user.h>
#include <orvane/abi/if_arp.h>
#include <orvane/abi/if_ether.h>
#include <orvane/abi/if_packet.h>
#include <orvane/hardirq.h>
#include <orvane/abi/in.h>
#include <orvane/abi/socket.h>

namespace {

std::vector<std::vector<unsigned char>> &frames()
{
	static std::vector<std::vector<unsigned char>> v;
	return v;
}
netdev_tx_t keep_xmit(struct skbuff *skb, struct net_device *)
{
	frames().emplace_back(skb->data, skb->data + skb->len);
	kfree_skb(skb);
	return NETDEV_TX_OK;
}
const netdev_methods keep_ops = {.ndo_start_xmit = keep_xmit};

constexpr u32 ip(int a, int b, int c, int d) { return (u32)a << 24 | (u32)b << 16 | (u32)c << 8 | (u32)d; }
__be32 nip(u32 h) { return cpu_to_be32(h); }

const unsigned char PEER[6] = {0x02, 0xaa, 0, 0, 0, 0x01};
const unsigned char BCAST[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// One parsed Ethernet ARP frame.
struct arp_frame {
	std::vector<unsigned char> dst, src;
	u16 proto = 0, hrd = 0, pro = 0, op = 0;
	u8 hln = 0, pln = 0;
	std::vector<unsigned char> sha, tha;
	u32 sip = 0, tip = 0;
	size_t len = 0;
};
arp_frame parse(const std::vector<unsigned char> &f)
{
	arp_frame a;
	a.len = f.size();
	auto u16at = [&](size_t o) { return (u16)(f[o] << 8 | f[o + 1]); };
	auto u32at = [&](size_t o) { return (u32)f[o] << 24 | (u32)f[o + 1] << 16 | (u32)f[o + 2] << 8 | f[o + 3]; };
	a.dst.assign(f.begin(), f.begin() + 6);
	a.src.assign(f.begin() + 6, f.begin() + 12);
	a.proto = u16at(12);
	a.hrd = u16at(14);
	a.pro = u16at(16);
	a.hln = f[18];
	a.pln = f[19];
	a.op = u16at(20);
	a.sha.assign(f.begin() + 22, f.begin() + 28);
	a.sip = u32at(28);
	a.tha.assign(f.begin() + 32, f.begin() + 38);
	a.tip = u32at(38);
	return a;
}
std::vector<unsigned char> mac(const unsigned char *m) { return {m, m + 6}; }

// A received ARP body, as the driver hands it up.
struct rx_arp {
	u16 hrd = ARPHRD_ETHER, pro = ETH_P_IP, op = ARPOP_REQUEST;
	u8 hln = 6, pln = 4;
	const unsigned char *sha = PEER;
	u32 sip = ip(10, 0, 0, 2), tip = ip(10, 0, 0, 1);
	int pkt_type = PACKET_BROADCAST;
	unsigned int cut = 0; // bytes taken off the end
	u16 ethertype = ETH_P_ARP;
};

struct dev_rec {
	struct net_device *dev;
	struct in_device *idev;
	struct ipv4_ifaddr *ifa;
};

struct arp_test : rtnl_test {
	std::vector<dev_rec> devs;
	struct cred admin = {}, plain = {};
	const struct cred *saved = nullptr;
	struct net_device *eth0 = nullptr, *eth1 = nullptr;

	static void boot_arp()
	{
		static bool done = [] {
			rtnl_test::boot();
			EXPECT_EQ(net_sysctl_init(), 0);
			EXPECT_EQ(neigh_init(), 0);
			static struct ipv4_dev_config all = {};
			init_net.ipv4.devconf_all = &all;
			EXPECT_EQ(snmp_mib_init(&init_net.ipv4.mib.net_statistics, NET_MIB_MAX * sizeof(unsigned long)), 0);
			arp_setup();
			return true;
		}();
		(void)done;
	}
	void SetUp() override
	{
		rtnl_test::SetUp();
		boot_arp();
		fake4.types.clear();
		fake4.routes.clear();
		fake4.dsts.clear();
		fake4.route_flushes = 0;
		std::memset(init_net.ipv4.devconf_all->data, 0, sizeof(init_net.ipv4.devconf_all->data));
		saved = current->cred;
		admin = *saved;
		atomic_set(&admin.usage, 1 << 20);
		admin.cap_effective = CAP_FULL_SET;
		plain = admin;
		plain.cap_effective = {};
		current->cred = &admin;
		eth0 = add_eth("eth0", 0x10, ip(10, 0, 0, 1), 24);
		eth1 = add_eth("eth1", 0x11, ip(10, 1, 0, 1), 24);
		fake4.routes[ip(10, 0, 0, 0)] = eth0;
		fake4.routes[ip(10, 1, 0, 0)] = eth1;
		frames().clear();
	}
	void TearDown() override
	{
		for (dev_rec &r : devs) {
			arp_device_down(r.dev);
			rtnl_lock();
			dev_close(r.dev);
			rtnl_unlock();
		}
		// Queued proxy requests hold their devices.
		skb_queue_purge(&arp_tbl.proxy_queue);
		// The table's periodic collection queues itself again: not here.
		cancel_delayed_work(&arp_tbl.gc_work);
		for (dev_rec &r : devs) {
			r.dev->ip_ptr = nullptr;
			neigh_parms_release(&arp_tbl, r.idev->arp_parms);
			delete r.ifa;
			delete r.idev;
		}
		for (int i = 0; i < 4; i++)
			fake_workqueue_run();
		current->cred = saved;
		rtnl_test::TearDown();
	}

	struct net_device *add_eth(const char *name, u8 last, u32 addr, int plen)
	{
		struct net_device *d = alloc_netdev(0, name, ether_setup);
		d->netdev_ops = &keep_ops;
		const unsigned char m[6] = {0x02, 0, 0, 0, 0, last};
		std::memcpy(d->dev_addr, m, 6);
		rtnl_lock();
		EXPECT_EQ(register_netdevice(d), 0);
		EXPECT_EQ(dev_open(d), 0);
		rtnl_unlock();
		registered.push_back(d);
		auto *idev = new in_device{};
		idev->dev = d;
		atomic_set(&idev->refcnt, 1);
		idev->arp_parms = neigh_parms_alloc(d, &arp_tbl);
		auto *ifa = new ipv4_ifaddr{};
		ifa->ifa_dev = idev;
		ifa->ifa_local = ifa->ifa_address = nip(addr);
		ifa->ifa_mask = inet_make_mask(plen);
		ifa->ifa_prefixlen = (u8)plen;
		idev->ifa_list = ifa;
		d->ip_ptr = idev;
		fake4.types[addr] = ROUTE_LOCAL;
		devs.push_back({d, idev, ifa});
		return d;
	}
	static struct in_device *idev_of(struct net_device *d) { return d->ip_ptr; }

	void receive(const rx_arp &p, struct net_device *d = nullptr)
	{
		d = d ? d : eth0;
		struct skbuff *skb = alloc_skb(128, GFP_KERNEL);
		skb_reserve(skb, 16);
		unsigned char *b = skb_put(skb, 28);
		auto put16 = [&](int o, u16 v) { b[o] = v >> 8; b[o + 1] = v & 0xff; };
		auto put32 = [&](int o, u32 v) { put16(o, v >> 16); put16(o + 2, v & 0xffff); };
		put16(0, p.hrd);
		put16(2, p.pro);
		b[4] = p.hln;
		b[5] = p.pln;
		put16(6, p.op);
		std::memcpy(b + 8, p.sha, 6);
		put32(14, p.sip);
		std::memset(b + 18, 0, 6);
		put32(24, p.tip);
		skb_trim(skb, 28 - p.cut);
		skb_reset_network_header(skb);
		skb->protocol = cpu_to_be16(p.ethertype);
		skb->pkt_type = p.pkt_type;
		skb->dev = d;
		local_bh_disable();
		netif_receive_skb(skb);
		local_bh_enable();
	}
	struct neighbour *entry(u32 addr, struct net_device *d = nullptr)
	{
		__be32 k = nip(addr);
		struct neighbour *n = neigh_lookup(&arp_tbl, &k, d ? d : eth0);
		if (n)
			neigh_release(n);
		return n;
	}
	static void run_for(u32 ticks)
	{
		for (u32 t = 0; t < ticks; t++) {
			jiffies_64 = jiffies_64 + 1;
			jiffies = (u32)jiffies_64;
			timer_run_softirq(nullptr);
		}
	}
};

// ---- building and sending ----

TEST_F(arp_test, CreateFillsBodyAndDefaultsToBroadcastAndOwnAddress)
{
	struct skbuff *skb = arp_create(ARPOP_REQUEST, ETH_P_ARP, nip(ip(10, 0, 0, 9)), eth0, nip(ip(10, 0, 0, 1)),
					nullptr, nullptr, nullptr);
	ASSERT_NE(skb, nullptr);
	EXPECT_EQ(skb->protocol, cpu_to_be16(ETH_P_ARP));
	EXPECT_EQ(skb->dev, eth0);
	EXPECT_EQ(skb_network_header(skb) - skb->data, ETH_HLEN);
	std::vector<unsigned char> f(skb->data, skb->data + skb->len);
	kfree_skb(skb);
	ASSERT_EQ(f.size(), 14u + 28u);
	arp_frame a = parse(f);
	EXPECT_EQ(a.dst, mac(BCAST));
	EXPECT_EQ(a.src, mac(eth0->dev_addr));
	EXPECT_EQ(a.proto, ETH_P_ARP);
	EXPECT_EQ(a.hrd, ARPHRD_ETHER);
	EXPECT_EQ(a.pro, ETH_P_IP);
	EXPECT_EQ(a.hln, 6);
	EXPECT_EQ(a.pln, 4);
	EXPECT_EQ(a.op, ARPOP_REQUEST);
	EXPECT_EQ(a.sha, mac(eth0->dev_addr));
	EXPECT_EQ(a.sip, ip(10, 0, 0, 1));
	EXPECT_EQ(a.tha, std::vector<unsigned char>(6, 0));
	EXPECT_EQ(a.tip, ip(10, 0, 0, 9));

	// Explicit addresses are used as given.
	const unsigned char other[6] = {0x02, 0xbb, 0, 0, 0, 7};
	arp_send(ARPOP_REPLY, ETH_P_ARP, nip(ip(10, 0, 0, 9)), eth0, nip(ip(10, 0, 0, 1)), PEER, other, PEER);
	ASSERT_EQ(frames().size(), 1u);
	a = parse(frames()[0]);
	EXPECT_EQ(a.dst, mac(PEER));
	EXPECT_EQ(a.src, mac(other));
	EXPECT_EQ(a.sha, mac(other));
	EXPECT_EQ(a.tha, mac(PEER));
	EXPECT_EQ(a.op, ARPOP_REPLY);
}

TEST_F(arp_test, SendOnNoArpDeviceSendsNothing)
{
	eth0->flags |= IFF_NOARP;
	arp_send(ARPOP_REQUEST, ETH_P_ARP, nip(ip(10, 0, 0, 9)), eth0, 0, nullptr, nullptr, nullptr);
	eth0->flags &= ~IFF_NOARP;
	EXPECT_TRUE(frames().empty());
}

// ---- receiving ----

TEST_F(arp_test, RequestForLocalAddressIsAnsweredAndSenderLearned)
{
	receive({});
	ASSERT_EQ(frames().size(), 1u);
	arp_frame a = parse(frames()[0]);
	EXPECT_EQ(a.op, ARPOP_REPLY);
	EXPECT_EQ(a.dst, mac(PEER));
	EXPECT_EQ(a.sha, mac(eth0->dev_addr));
	EXPECT_EQ(a.sip, ip(10, 0, 0, 1));
	EXPECT_EQ(a.tha, mac(PEER));
	EXPECT_EQ(a.tip, ip(10, 0, 0, 2));
	struct neighbour *n = entry(ip(10, 0, 0, 2));
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(n->nud_state, NUD_STALE);
	EXPECT_EQ(0, std::memcmp(n->ha, PEER, 6));
}

TEST_F(arp_test, MalformedOrForeignPacketsAreDropped)
{
	struct {
		const char *what;
		rx_arp p;
	} cases[] = {
		{"short body", {.cut = 1}},
		{"hardware length", {.hln = 8}},
		{"protocol length", {.pln = 6}},
		{"protocol type", {.pro = 0x86dd}},
		{"hardware type", {.hrd = 0x0010}},
		{"operation", {.op = 3}},
		{"to another host", {.pkt_type = PACKET_OTHERHOST}},
		{"looped back", {.pkt_type = PACKET_LOOPBACK}},
		{"loopback target", {.tip = ip(127, 0, 0, 1)}},
		{"multicast target", {.tip = ip(224, 0, 0, 1)}},
	};
	for (auto &c : cases) {
		frames().clear();
		receive(c.p);
		EXPECT_TRUE(frames().empty()) << c.what;
		EXPECT_EQ(entry(ip(10, 0, 0, 2)), nullptr) << c.what;
	}
	// The IEEE 802 hardware type is as good as Ethernet's.
	receive({.hrd = 6});
	EXPECT_EQ(frames().size(), 1u);
}

TEST_F(arp_test, DuplicateAddressProbeIsAnsweredButNotLearned)
{
	receive({.sip = 0});
	ASSERT_EQ(frames().size(), 1u);
	arp_frame a = parse(frames()[0]);
	EXPECT_EQ(a.op, ARPOP_REPLY);
	EXPECT_EQ(a.dst, mac(PEER));
	EXPECT_EQ(a.tip, 0u);
	EXPECT_EQ(a.sip, ip(10, 0, 0, 1));
	EXPECT_EQ(entry(0), nullptr);
	// Not for us: nothing.
	frames().clear();
	receive({.sip = 0, .tip = ip(10, 0, 0, 77)});
	EXPECT_TRUE(frames().empty());
}

TEST_F(arp_test, IgnoreLevelsAndFilter)
{
	// Level 2 on "all": a sender of another subnet gets no answer.
	IPV4_DEVCONF_ALL(&init_net, ARP_IGNORE) = 2;
	receive({.sip = ip(10, 9, 0, 2)});
	EXPECT_TRUE(frames().empty());
	receive({});
	EXPECT_EQ(frames().size(), 1u);
	// Level 1: the target must be on the receiving device.
	IPV4_DEVCONF_ALL(&init_net, ARP_IGNORE) = 1;
	frames().clear();
	receive({.tip = ip(10, 1, 0, 1)});
	EXPECT_TRUE(frames().empty());
	// Level 3 takes any device's address; 8 refuses all; 5 refuses none.
	IPV4_DEVCONF_ALL(&init_net, ARP_IGNORE) = 3;
	receive({.tip = ip(10, 1, 0, 1)});
	EXPECT_EQ(frames().size(), 1u);
	IPV4_DEVCONF_ALL(&init_net, ARP_IGNORE) = 8;
	frames().clear();
	receive({});
	EXPECT_TRUE(frames().empty());
	IN_DEV_CONF_GET(idev_of(eth0), ARP_IGNORE) = 5;
	IPV4_DEVCONF_ALL(&init_net, ARP_IGNORE) = 0;
	receive({});
	EXPECT_EQ(frames().size(), 1u);

	// Filtering: the way back to the sender leaves by eth1.
	IN_DEV_CONF_GET(idev_of(eth0), ARP_IGNORE) = 0;
	IN_DEV_CONF_GET(idev_of(eth0), ARPFILTER) = 1;
	frames().clear();
	unsigned long before = (init_net.ipv4.mib.net_statistics.copy[0][NET_MIB_ARPFILTER] + init_net.ipv4.mib.net_statistics.copy[1][NET_MIB_ARPFILTER]);
	receive({.sip = ip(10, 1, 0, 2)});
	EXPECT_TRUE(frames().empty());
	EXPECT_EQ((init_net.ipv4.mib.net_statistics.copy[0][NET_MIB_ARPFILTER] + init_net.ipv4.mib.net_statistics.copy[1][NET_MIB_ARPFILTER]), before + 1);
	receive({});
	EXPECT_EQ(frames().size(), 1u);
}

TEST_F(arp_test, LearningRules)
{
	const u32 peer = ip(10, 0, 0, 2);
	// Unsolicited reply, unknown host, arp_accept off: nothing.
	receive({.op = ARPOP_REPLY, .sip = peer, .tip = ip(10, 0, 0, 1), .pkt_type = PACKET_HOST});
	EXPECT_EQ(entry(peer), nullptr);
	// "all" on: a reply creates the entry, a gratuitous request does not.
	IPV4_DEVCONF_ALL(&init_net, ARP_ACCEPT) = 1;
	receive({.op = ARPOP_REQUEST, .sip = ip(10, 0, 0, 3), .tip = ip(10, 0, 0, 3)});
	EXPECT_EQ(entry(ip(10, 0, 0, 3)), nullptr);
	receive({.op = ARPOP_REPLY, .sip = peer, .pkt_type = PACKET_HOST});
	struct neighbour *n = entry(peer);
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(n->nud_state, NUD_REACHABLE);

	// A second answer within the lock time does not move the address.
	const unsigned char other[6] = {0x02, 0xcc, 0, 0, 0, 9};
	receive({.op = ARPOP_REPLY, .sha = other, .sip = peer, .pkt_type = PACKET_HOST});
	EXPECT_EQ(0, std::memcmp(n->ha, PEER, 6));
	// After it, a broadcast reply overrides and only makes it stale.
	run_for(1001);
	receive({.op = ARPOP_REPLY, .sha = other, .sip = peer, .pkt_type = PACKET_BROADCAST});
	EXPECT_EQ(0, std::memcmp(n->ha, other, 6));
	EXPECT_EQ(n->nud_state, NUD_STALE);
}

TEST_F(arp_test, ProxyByPublishedEntryAndByProxyArp)
{
	const u32 far = ip(10, 1, 0, 50);
	idev_of(eth0)->arp_parms->proxy_delay = 0;
	// Not forwarding: no proxying.
	__be32 k = nip(far);
	rtnl_lock();
	ASSERT_NE(pneigh_lookup(&arp_tbl, &init_net, &k, eth0, 1), nullptr);
	rtnl_unlock();
	receive({.tip = far});
	EXPECT_TRUE(frames().empty());

	IN_DEV_CONF_GET(idev_of(eth0), FORWARDING) = 1;
	receive({.tip = far});
	ASSERT_EQ(frames().size(), 1u);
	arp_frame a = parse(frames()[0]);
	EXPECT_EQ(a.op, ARPOP_REPLY);
	EXPECT_EQ(a.sip, far);
	EXPECT_EQ(a.sha, mac(eth0->dev_addr));
	EXPECT_NE(entry(ip(10, 0, 0, 2)), nullptr);
	// A target routed back out of the receiving device is not proxied.
	frames().clear();
	k = nip(ip(10, 0, 0, 60));
	rtnl_lock();
	ASSERT_NE(pneigh_lookup(&arp_tbl, &init_net, &k, eth0, 1), nullptr);
	rtnl_unlock();
	receive({.tip = ip(10, 0, 0, 60)});
	EXPECT_TRUE(frames().empty());

	// proxy_arp with medium ids: -1 refuses it, but the published entry
	// still answers.
	const u32 other = ip(10, 1, 0, 51);
	IN_DEV_CONF_GET(idev_of(eth0), PROXY_ARP) = 1;
	receive({.tip = other});
	EXPECT_EQ(frames().size(), 1u);
	IN_DEV_CONF_GET(idev_of(eth0), MEDIUM_ID) = -1;
	frames().clear();
	receive({.tip = other});
	EXPECT_TRUE(frames().empty());
	receive({.tip = far});
	EXPECT_EQ(frames().size(), 1u);
	// Same medium on both ends: no answer; different ones: an answer.
	IN_DEV_CONF_GET(idev_of(eth0), MEDIUM_ID) = 4;
	IN_DEV_CONF_GET(idev_of(eth1), MEDIUM_ID) = 4;
	frames().clear();
	receive({.tip = other});
	EXPECT_TRUE(frames().empty());
	IN_DEV_CONF_GET(idev_of(eth1), MEDIUM_ID) = 5;
	receive({.tip = other});
	EXPECT_EQ(frames().size(), 1u);
	k = nip(far);
	rtnl_lock();
	EXPECT_EQ(pneigh_remove(&arp_tbl, &init_net, &k, eth0), 0);
	rtnl_unlock();
}

TEST_F(arp_test, ProxyDelayHoldsBroadcastRequestsOnly)
{
	const u32 far = ip(10, 1, 0, 50);
	IN_DEV_CONF_GET(idev_of(eth0), FORWARDING) = 1;
	__be32 k = nip(far);
	rtnl_lock();
	ASSERT_NE(pneigh_lookup(&arp_tbl, &init_net, &k, eth0, 1), nullptr);
	rtnl_unlock();
	idev_of(eth0)->arp_parms->proxy_delay = 800;
	receive({.tip = far, .pkt_type = PACKET_HOST});
	EXPECT_EQ(frames().size(), 1u);
	frames().clear();
	receive({.tip = far});
	EXPECT_TRUE(frames().empty());
	EXPECT_EQ(skb_queue_len(&arp_tbl.proxy_queue), 1u);
	local_bh_disable();
	run_for(801);
	local_bh_enable();
	EXPECT_EQ(skb_queue_len(&arp_tbl.proxy_queue), 0u);
	ASSERT_EQ(frames().size(), 1u);
	EXPECT_EQ(parse(frames()[0]).sip, far);
}

// ---- arp_find ----

struct skbuff *out_packet(struct net_device *d, struct ip_dst *rt)
{
	struct skbuff *skb = alloc_skb(128, GFP_KERNEL);
	skb_reserve(skb, 32);
	skb_put(skb, 20);
	skb_reset_network_header(skb);
	skb->dev = d;
	skb->protocol = cpu_to_be16(ETH_P_IP);
	if (rt) {
		atomic_inc(&rt->dst.__refcnt);
		skb->dst = &rt->dst;
	}
	return skb;
}

TEST_F(arp_test, FindCases)
{
	unsigned char ha[6];
	// Without a route the packet goes.
	EXPECT_EQ(arp_find(ha, out_packet(eth0, nullptr)), 1);
	EXPECT_NE(std::strstr(fake_printk_log, "arp_find is called with dst==NULL"), nullptr);

	fake4.dsts.emplace_back();
	struct ip_dst *rt = &fake4.dsts.back();
	rt->dst.dev = eth0;
	atomic_set(&rt->dst.__refcnt, 1);
	struct {
		u32 gw;
		unsigned int type;
		std::vector<unsigned char> want;
	} predefined[] = {
		{ip(10, 0, 0, 1), ROUTE_LOCAL, mac(eth0->dev_addr)},
		{ip(239, 129, 2, 3), ROUTE_MULTICAST, {0x01, 0x00, 0x5e, 0x01, 0x02, 0x03}},
		{ip(10, 0, 0, 255), ROUTE_BROADCAST, mac(BCAST)},
	};
	for (auto &c : predefined) {
		fake4.types[c.gw] = c.type;
		rt->rt_gateway = nip(c.gw);
		struct skbuff *skb = out_packet(eth0, rt);
		std::memset(ha, 0, 6);
		EXPECT_EQ(arp_find(ha, skb), 0) << c.gw;
		EXPECT_EQ(mac(ha), c.want) << c.gw;
		kfree_skb(skb);
	}
	EXPECT_NE(std::strstr(fake_printk_log, "ARP: arp called for own IP address"), nullptr);

	// Unknown: queued for resolution, then answered from the entry.
	rt->rt_gateway = nip(ip(10, 0, 0, 2));
	EXPECT_EQ(arp_find(ha, out_packet(eth0, rt)), 1);
	struct neighbour *n = entry(ip(10, 0, 0, 2));
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(n->nud_state, NUD_INCOMPLETE);
	EXPECT_EQ(skb_queue_len(&n->arp_queue), 1u);
	// The waiting packet is the neighbour core's business, not this test's.
	skb_queue_purge(&n->arp_queue);
	EXPECT_EQ(neigh_update(n, PEER, NUD_REACHABLE, NEIGH_UPD_OVERRIDE), 0);
	struct skbuff *skb = out_packet(eth0, rt);
	EXPECT_EQ(arp_find(ha, skb), 0);
	EXPECT_EQ(mac(ha), mac(PEER));
	kfree_skb(skb);
	EXPECT_EQ(atomic_read(&rt->dst.__refcnt), 1);
}

TEST_F(arp_test, ProbesUseUnicastThenBroadcast)
{
	IPV4_DEVCONF_ALL(&init_net, ARP_ANNOUNCE) = 2;
	__be32 k = nip(ip(10, 0, 0, 2));
	struct neighbour *n = neigh_create(&arp_tbl, &k, eth0);
	ASSERT_FALSE(IS_ERR(n));
	ASSERT_EQ(neigh_update(n, PEER, NUD_STALE, NEIGH_UPD_OVERRIDE), 0);
	n->ops->solicit(n, nullptr);
	ASSERT_EQ(frames().size(), 1u);
	arp_frame a = parse(frames()[0]);
	EXPECT_EQ(a.dst, mac(PEER));
	EXPECT_EQ(a.op, ARPOP_REQUEST);
	EXPECT_EQ(a.sip, ip(10, 0, 0, 1));
	EXPECT_EQ(a.tip, ip(10, 0, 0, 2));
	EXPECT_EQ(a.tha, std::vector<unsigned char>(6, 0));
	atomic_set(&n->probes, 3);
	n->ops->solicit(n, nullptr);
	ASSERT_EQ(frames().size(), 2u);
	EXPECT_EQ(parse(frames()[1]).dst, mac(BCAST));
	neigh_release(n);
}

TEST_F(arp_test, BindRouteNeighbour)
{
	fake4.dsts.emplace_back();
	struct ip_dst *rt = &fake4.dsts.back();
	EXPECT_EQ(arp_bind_route_neighbour(rt), -EINVAL);
	rt->dst.dev = eth0;
	rt->rt_gateway = nip(ip(10, 0, 0, 7));
	EXPECT_EQ(arp_bind_route_neighbour(rt), 0);
	ASSERT_NE(rt->dst.neighbour, nullptr);
	struct neighbour *n = rt->dst.neighbour;
	EXPECT_EQ(entry(ip(10, 0, 0, 7)), n);
	EXPECT_EQ(n->output, neigh_resolve_output);
	EXPECT_EQ(arp_bind_route_neighbour(rt), 0);
	EXPECT_EQ(rt->dst.neighbour, n);
	rt->dst.neighbour = nullptr;
	neigh_release(n);
}

// ---- ioctls ----

struct ioctl_user {
	struct arp_request *r;
	ioctl_user() { r = (struct arp_request *)host_user_map(HOST_USER_PAGE); }
	~ioctl_user() { host_user_unmap(); }
};
void set_in(struct sockaddr *sa, u32 a)
{
	auto *in = (struct sockaddr_in *)sa;
	std::memset(in, 0, sizeof(*in));
	in->sin_family = AF_INET;
	in->sin_addr.s_addr = nip(a);
}
// A fresh request for address a (hardware address PEER) on dev, if any.
void fill_request(struct arp_request *r, u32 a, int flags, const char *dev)
{
	std::memset(r, 0, sizeof(*r));
	set_in(&r->arp_pa, a);
	r->arp_flags = flags;
	std::memcpy(r->arp_ha.sa_data, PEER, 6);
	if (dev)
		std::strcpy(r->arp_dev, dev);
}

TEST_F(arp_test, IoctlSetGetDelete)
{
	ioctl_user u;
	struct arp_request *r = u.r;
	auto fill = [&](u32 a, int flags, const char *dev) { fill_request(r, a, flags, dev); };
	// Permanent implies complete; the device comes from the route.
	fill(ip(10, 0, 0, 2), ATF_PERM, nullptr);
	r->arp_ha.sa_family = ARPHRD_ETHER;
	ASSERT_EQ(arp_ioctl_dispatch(&init_net, SIOCSARP, r), 0);
	struct neighbour *n = entry(ip(10, 0, 0, 2));
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(n->nud_state, NUD_PERMANENT);
	EXPECT_EQ(0, std::memcmp(n->ha, PEER, 6));

	fill(ip(10, 0, 0, 2), 0, "eth0");
	std::memset(r->arp_ha.sa_data, 0, sizeof(r->arp_ha.sa_data));
	ASSERT_EQ(arp_ioctl_dispatch(&init_net, SIOCGARP, r), 0);
	EXPECT_EQ(r->arp_flags, ATF_PERM | ATF_COM);
	EXPECT_EQ(r->arp_ha.sa_family, ARPHRD_ETHER);
	EXPECT_EQ(0, std::memcmp(r->arp_ha.sa_data, PEER, 6));
	EXPECT_STREQ(r->arp_dev, "eth0");

	// Temporary and complete: stale. Without an address a new entry
	// cannot become valid.
	fill(ip(10, 0, 0, 3), ATF_COM, "eth0");
	ASSERT_EQ(arp_ioctl_dispatch(&init_net, SIOCSARP, r), 0);
	EXPECT_EQ(entry(ip(10, 0, 0, 3))->nud_state, NUD_STALE);
	fill(ip(10, 0, 0, 4), 0, "eth0");
	EXPECT_EQ(arp_ioctl_dispatch(&init_net, SIOCSARP, r), -EINVAL);
	EXPECT_FALSE(entry(ip(10, 0, 0, 4))->nud_state & NUD_VALID);

	fill(ip(10, 0, 0, 2), 0, "eth0");
	ASSERT_EQ(arp_ioctl_dispatch(&init_net, SIOCDARP, r), 0);
	EXPECT_EQ(n->nud_state, NUD_FAILED);
	fill(ip(10, 0, 0, 2), 0, "eth0");
	ASSERT_EQ(arp_ioctl_dispatch(&init_net, SIOCGARP, r), 0);
	EXPECT_EQ(r->arp_flags, 0);
	fill(ip(10, 0, 0, 99), 0, "eth0");
	EXPECT_EQ(arp_ioctl_dispatch(&init_net, SIOCGARP, r), -ENXIO);
	EXPECT_EQ(arp_ioctl_dispatch(&init_net, SIOCDARP, r), -ENXIO);
}

TEST_F(arp_test, IoctlErrors)
{
	ioctl_user u;
	struct arp_request *r = u.r;
	auto fill = [&](u32 a, int flags, const char *dev) { fill_request(r, a, flags, dev); };
	struct {
		const char *what;
		unsigned int cmd;
		u32 addr;
		int flags;
		const char *dev;
		int family;
		int want;
	} cases[] = {
		{"unknown command", 0x8956, ip(10, 0, 0, 2), 0, "eth0", AF_INET, -EINVAL},
		{"family", SIOCGARP, ip(10, 0, 0, 2), 0, "eth0", AF_INET6, -EPFNOSUPPORT},
		{"netmask without pub", SIOCSARP, ip(10, 0, 0, 2), ATF_NETMASK, "eth0", AF_INET, -EINVAL},
		{"dontpub without pub", SIOCSARP, ip(10, 0, 0, 2), ATF_DONTPUB, "eth0", AF_INET, -EINVAL},
		{"no such device", SIOCSARP, ip(10, 0, 0, 2), 0, "nope0", AF_INET, -ENODEV},
		{"get without device", SIOCGARP, ip(10, 0, 0, 2), 0, nullptr, AF_INET, -ENODEV},
		{"no route", SIOCSARP, ip(10, 7, 0, 2), 0, nullptr, AF_INET, -ENETUNREACH},
		{"published netmask", SIOCSARP, ip(10, 1, 0, 5), ATF_PUBL | ATF_NETMASK, "eth0", AF_INET, -EINVAL},
		{"delete unknown proxy", SIOCDARP, ip(10, 1, 0, 5), ATF_PUBL, "eth0", AF_INET, -ENOENT},
	};
	for (auto &c : cases) {
		fill(c.addr, c.flags, c.dev);
		r->arp_pa.sa_family = (u16)c.family;
		if (c.flags & ATF_NETMASK)
			set_in(&r->arp_netmask, ip(255, 255, 0, 0));
		EXPECT_EQ(arp_ioctl_dispatch(&init_net, c.cmd, r), c.want) << c.what;
	}
	// Complete with a hardware type other than the device's.
	fill(ip(10, 0, 0, 2), ATF_COM, "eth0");
	r->arp_ha.sa_family = 6;
	EXPECT_EQ(arp_ioctl_dispatch(&init_net, SIOCSARP, r), -EINVAL);

	// Set and delete need the capability; get does not.
	current->cred = &plain;
	fill(ip(10, 0, 0, 2), 0, "eth0");
	EXPECT_EQ(arp_ioctl_dispatch(&init_net, SIOCSARP, r), -EPERM);
	EXPECT_EQ(arp_ioctl_dispatch(&init_net, SIOCDARP, r), -EPERM);
	EXPECT_EQ(arp_ioctl_dispatch(&init_net, SIOCGARP, r), -ENXIO);
	current->cred = &admin;
	EXPECT_EQ(entry(ip(10, 0, 0, 2)), nullptr);

	// A record the user cannot read.
	EXPECT_EQ(arp_ioctl_dispatch(&init_net, SIOCGARP, (void *)(HOST_USER_BASE + 2 * HOST_USER_PAGE)), -EFAULT);
}

TEST_F(arp_test, IoctlPublished)
{
	ioctl_user u;
	struct arp_request *r = u.r;
	std::memset(r, 0, sizeof(*r));
	set_in(&r->arp_pa, ip(10, 1, 0, 5));
	r->arp_flags = ATF_PUBL;
	std::strcpy(r->arp_dev, "eth0");
	ASSERT_EQ(arp_ioctl_dispatch(&init_net, SIOCSARP, r), 0);
	__be32 k = nip(ip(10, 1, 0, 5));
	EXPECT_NE(__pneigh_lookup(&arp_tbl, &init_net, &k, eth0), nullptr);
	ASSERT_EQ(arp_ioctl_dispatch(&init_net, SIOCDARP, r), 0);
	EXPECT_EQ(__pneigh_lookup(&arp_tbl, &init_net, &k, eth0), nullptr);

	// Netmask 0: proxy_arp of the device (explicitly set), or of "all".
	r->arp_flags = ATF_PUBL | ATF_NETMASK;
	set_in(&r->arp_netmask, 0);
	ASSERT_EQ(arp_ioctl_dispatch(&init_net, SIOCSARP, r), 0);
	EXPECT_EQ(IN_DEV_CONF_GET(idev_of(eth0), PROXY_ARP), 1);
	EXPECT_TRUE(idev_of(eth0)->cnf.state & (1u << (IPV4_DEVCONF_PROXY_ARP - 1)));
	ASSERT_EQ(arp_ioctl_dispatch(&init_net, SIOCDARP, r), 0);
	EXPECT_EQ(IN_DEV_CONF_GET(idev_of(eth0), PROXY_ARP), 0);
	r->arp_dev[0] = 0;
	ASSERT_EQ(arp_ioctl_dispatch(&init_net, SIOCSARP, r), 0);
	EXPECT_EQ(IPV4_DEVCONF_ALL(&init_net, PROXY_ARP), 1);

	// Without a device but complete: found by its hardware address.
	r->arp_flags = ATF_PUBL | ATF_COM;
	r->arp_ha.sa_family = ARPHRD_ETHER;
	std::memcpy(r->arp_ha.sa_data, eth1->dev_addr, 6);
	ASSERT_EQ(arp_ioctl_dispatch(&init_net, SIOCSARP, r), 0);
	EXPECT_NE(__pneigh_lookup(&arp_tbl, &init_net, &k, eth1), nullptr);
	std::memcpy(r->arp_ha.sa_data, PEER, 6);
	EXPECT_EQ(arp_ioctl_dispatch(&init_net, SIOCSARP, r), -ENODEV);
}

// ---- /proc/net/arp ----

std::string read_proc_arp()
{
	const struct file_operations *fops = nullptr;
	for (auto &e : fake_proc_entries)
		if (e.name == "arp")
			fops = e.fops;
	if (!fops)
		return "<no entry>";
	struct proc_dir_entry dir {}, entry {};
	dir.data = &init_net;
	entry.parent = &dir;
	return proc_read_whole(fops, &entry);
}

TEST_F(arp_test, ProcLines)
{
	__be32 k = nip(ip(10, 0, 0, 2));
	struct neighbour *n = neigh_create(&arp_tbl, &k, eth0);
	ASSERT_FALSE(IS_ERR(n));
	neigh_update(n, PEER, NUD_PERMANENT, NEIGH_UPD_OVERRIDE | NEIGH_UPD_ADMIN);
	neigh_release(n);
	// A broadcast entry is no-ARP and not shown.
	fake4.types[ip(10, 0, 0, 255)] = ROUTE_BROADCAST;
	k = nip(ip(10, 0, 0, 255));
	n = neigh_create(&arp_tbl, &k, eth0);
	ASSERT_FALSE(IS_ERR(n));
	EXPECT_EQ(n->nud_state, NUD_NOARP);
	neigh_release(n);
	k = nip(ip(10, 1, 0, 9));
	rtnl_lock();
	ASSERT_NE(pneigh_lookup(&arp_tbl, &init_net, &k, nullptr, 1), nullptr);
	rtnl_unlock();

	std::string text = read_proc_arp();
	EXPECT_EQ(text,
		  "IP address       HW type     Flags       HW address            Mask     Device\n"
		  "10.0.0.2         0x1         0x6         02:aa:00:00:00:01     *        eth0\n"
		  "10.1.0.9         0x0         0xc         00:00:00:00:00:00     *        *\n");
	rtnl_lock();
	EXPECT_EQ(pneigh_remove(&arp_tbl, &init_net, &k, nullptr), 0);
	rtnl_unlock();
}

TEST_F(arp_test, AddressChangeFlushesEntriesAndRoutes)
{
	__be32 k = nip(ip(10, 0, 0, 2));
	struct neighbour *n = neigh_create(&arp_tbl, &k, eth0);
	ASSERT_FALSE(IS_ERR(n));
	neigh_update(n, PEER, NUD_REACHABLE, NEIGH_UPD_OVERRIDE);
	neigh_release(n);
	rtnl_lock();
	call_netdevice_notifiers(NETDEV_CHANGEADDR, eth0);
	rtnl_unlock();
	EXPECT_EQ(fake4.route_flushes, 1);
	EXPECT_EQ(entry(ip(10, 0, 0, 2)), nullptr);
}

} // namespace
