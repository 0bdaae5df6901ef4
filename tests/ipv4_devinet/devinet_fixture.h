// Devices with IPv4 state over the real device registry, routing netlink
// and sysctl tables: address requests through the routing-netlink input,
// the address group read on a socket of its own, the address chain
// recorded, and the interface ioctls from simulated user memory.
#pragma once
#include "../net_rtnl/rtnl_fixture.h"
#include "cred_scope.h"
#include "ipv4_boot.h"
#include "softnet_boot.h"
#include <cstdio>
#include <map>
#include <string>
#include <asm/host-user.h>
#include <orvane/inetdevice.h>
#include <orvane/abi/if.h>
#include <orvane/abi/in.h>
#include <net/ip.h>
#include <net/arp.h>
#include <net/ip_fib.h>
#include <net/flow.h>
#include <net/neighbour.h>
#include <orvane/abi/if_arp.h>
#include <orvane/abi/if_ether.h>

constexpr u32 ADDR_PORT = 4244;

inline __be32 ip(const char *s)
{
	unsigned a, b, c, d;
	EXPECT_EQ(std::sscanf(s, "%u.%u.%u.%u", &a, &b, &c, &d), 4) << s;
	return cpu_to_be32(a << 24 | b << 16 | c << 8 | d);
}
inline std::string ipstr(__be32 v)
{
	u32 h = be32_to_cpu(v);
	char buf[20];
	std::snprintf(buf, sizeof(buf), "%u.%u.%u.%u", h >> 24, (h >> 16) & 255, (h >> 8) & 255, h & 255);
	return buf;
}

// One address message as it went out.
struct addr_msg {
	int type = 0;
	u32 seq = 0, flags = 0;
	struct ifaddrmsg ifm = {};
	std::vector<int> order;
	std::map<int, std::vector<unsigned char>> attr;
	std::string a(int t) const
	{
		auto it = attr.find(t);
		if (it == attr.end())
			return "<none>";
		if (t == IFA_LABEL)
			return std::string((const char *)it->second.data(), it->second.size());
		__be32 v;
		std::memcpy(&v, it->second.data(), 4);
		return ipstr(v);
	}
};
inline std::vector<addr_msg> parse_addr_msgs(const std::vector<unsigned char> &bytes)
{
	std::vector<addr_msg> out;
	size_t off = 0;
	while (off + NLMSG_HDRLEN <= bytes.size()) {
		struct netlink_msg_header h;
		std::memcpy(&h, &bytes[off], sizeof(h));
		if (h.nlmsg_len < (u32)NLMSG_HDRLEN || off + h.nlmsg_len > bytes.size())
			break;
		if (h.nlmsg_type == RTM_NEWADDR || h.nlmsg_type == RTM_DELADDR) {
			addr_msg m;
			m.type = h.nlmsg_type;
			m.seq = h.nlmsg_seq;
			m.flags = h.nlmsg_flags;
			std::memcpy(&m.ifm, &bytes[off + NLMSG_HDRLEN], sizeof(m.ifm));
			size_t p = off + NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(struct ifaddrmsg));
			while (p + NLA_HDRLEN <= off + h.nlmsg_len) {
				struct nla a;
				std::memcpy(&a, &bytes[p], sizeof(a));
				if (a.nla_len < NLA_HDRLEN)
					break;
				m.order.push_back(a.nla_type);
				m.attr[a.nla_type] = std::vector<unsigned char>(&bytes[p + NLA_HDRLEN], &bytes[p + a.nla_len]);
				p += NLA_ALIGN(a.nla_len);
			}
			EXPECT_EQ(p, off + NLMSG_ALIGN(h.nlmsg_len)) << "attributes fill the message";
			out.push_back(m);
		}
		off += NLMSG_ALIGN(h.nlmsg_len);
	}
	return out;
}

// Frames the capturing devices sent, whole.
inline std::vector<std::vector<unsigned char>> sent_frames;
inline netdev_tx_t keep_xmit(struct skbuff *skb, struct net_device *)
{
	sent_frames.emplace_back(skb->data, skb->data + skb->len);
	kfree_skb(skb);
	return NETDEV_TX_OK;
}
inline const netdev_methods keep_ops = {.ndo_start_xmit = keep_xmit};

// One ARP frame as sent on an Ethernet device.
struct arp_seen {
	int op;
	__be32 sip, tip;
	std::vector<unsigned char> sha;
};
inline std::vector<arp_seen> sent_arps()
{
	std::vector<arp_seen> v;
	for (auto &f : sent_frames) {
		if (f.size() < ETH_HLEN + sizeof(struct arphdr) + 20 || f[12] != 0x08 || f[13] != 0x06)
			continue;
		const unsigned char *a = &f[ETH_HLEN + sizeof(struct arphdr)];
		arp_seen s;
		s.op = f[ETH_HLEN + 6] << 8 | f[ETH_HLEN + 7];
		s.sha.assign(a, a + 6);
		std::memcpy(&s.sip, a + 6, 4);
		std::memcpy(&s.tip, a + 16, 4);
		v.push_back(s);
	}
	return v;
}

// Events of the address chain: (event, local address).
inline std::vector<std::pair<unsigned long, std::string>> chain_events;
inline int chain_note(struct notifier *, unsigned long event, void *ptr)
{
	chain_events.push_back({event, ipstr(((struct ipv4_ifaddr *)ptr)->ifa_local)});
	return NOTIFY_DONE;
}
inline struct notifier chain_notifier = {chain_note, nullptr, 0};

// What an address list holds, in order.
struct addr_view {
	std::string local, label;
	int prefix;
	bool secondary;
	int scope;
	std::string bcast;
};

struct devinet_test : rtnl_test {
	char *ubase = nullptr;
	struct ifreq *ureq = nullptr;

	static struct socket *addr_sock()
	{
		static struct socket *s = rtnl_user_socket(ADDR_PORT, 1u << (RTNLGRP_IPV4_IFADDR - 1));
		return s;
	}
	static void boot_devinet()
	{
		static bool done = [] {
			rtnl_test::boot();
			EXPECT_EQ(net_sysctl_init(), 0);
			ipv4_boot_once();
			register_inetaddr_notifier(&chain_notifier);
			addr_sock();
			return true;
		}();
		(void)done;
	}
	void SetUp() override
	{
		rtnl_test::SetUp();
		boot_devinet();
		ubase = (char *)host_user_map(4 * HOST_USER_PAGE);
		ureq = (struct ifreq *)ubase;
		reset();
	}
	void TearDown() override
	{
		// The IPv4 records go first and their references after a grace
		// period, which the unregistration would otherwise wait for.
		ipv4_release_devices(registered);
		rtnl_test::TearDown();
		host_user_unmap();
		reset();
	}
	void reset()
	{
		addr_events();
		chain_events.clear();
		sent_frames.clear();
		flushed();
	}
	static bool flushed() { return route_cache_flushed(); }

	static void eth_setup(struct net_device *dev) { ether_setup(dev); }
	// An Ethernet device whose frames land in sent_frames.
	static void keep_setup(struct net_device *dev)
	{
		ether_setup(dev);
		dev->netdev_ops = &keep_ops;
		dev->features |= NETIF_F_DIRECT_XMIT;
	}
	static void lo_setup(struct net_device *dev)
	{
		ether_setup(dev);
		dev->flags = IFF_LOOPBACK;
	}
	// The namespace's loopback, where local routes lead. Registered before
	// the test's devices and given up after them, when the routes moved
	// to it on their unregistration have been collected.
	static net_device *loopback_register()
	{
		net_device *lo = alloc_netdev(0, "lo", lo_setup);
		rtnl_lock();
		EXPECT_EQ(register_netdevice(lo), 0);
		rtnl_unlock();
		init_net.loopback_dev = lo;
		return lo;
	}
	static void loopback_release(net_device *lo)
	{
		ipv4_release_devices({lo});
		unregister_netdev(lo);
		free_netdev(lo);
		init_net.loopback_dev = nullptr;
	}
	static void ptp_setup(struct net_device *dev)
	{
		ether_setup(dev);
		dev->flags = IFF_POINTOPOINT;
	}
	net_device *eth(const char *name, void (*setup)(struct net_device *) = eth_setup)
	{
		net_device *d = alloc_netdev(0, name, setup);
		rtnl_lock();
		EXPECT_EQ(register_netdevice(d), 0) << name;
		rtnl_unlock();
		registered.push_back(d);
		return d;
	}
	// The same, brought up with one address.
	net_device *eth_up(const char *name, void (*setup)(struct net_device *), const char *addr, int prefix)
	{
		net_device *d = eth(name, setup);
		rtnl_lock();
		EXPECT_EQ(dev_open(d), 0) << name;
		rtnl_unlock();
		EXPECT_EQ(add(d, addr, prefix), 0) << name;
		return d;
	}
	// The end of a test over the stack: the receive queue emptied, the
	// devices given up with the route cache collected around them, the
	// loopback last.
	void release_over_loopback(net_device *lo)
	{
		skb_queue_purge(&softnet_data.input_pkt_queue);
		softnet_boot();
		route_cache_drain();
		devinet_test::TearDown();
		route_cache_drain();
		loopback_release(lo);
	}
	static void event(net_device *dev, unsigned long ev)
	{
		rtnl_lock();
		call_netdevice_notifiers(ev, dev);
		rtnl_unlock();
	}

	// Address messages the group listener got since the last call.
	static std::vector<addr_msg> addr_events()
	{
		std::vector<sent_msg> v;
		rtnl_drain(addr_sock(), ADDR_PORT, v);
		std::vector<addr_msg> out;
		for (const sent_msg &m : v)
			for (const addr_msg &a : parse_addr_msgs(m.bytes))
				out.push_back(a);
		return out;
	}

	static struct ifaddrmsg ifam(net_device *dev, int prefix, int scope = 0, int flags = 0)
	{
		struct ifaddrmsg m = {};
		m.ifa_family = AF_INET;
		m.ifa_prefixlen = prefix;
		m.ifa_scope = scope;
		m.ifa_flags = flags;
		m.ifa_index = dev ? dev->ifindex : 9999;
		return m;
	}
	int add(net_device *dev, const char *local, int prefix, int scope = 0, const char *label = nullptr)
	{
		struct ifaddrmsg m = ifam(dev, prefix, scope);
		rtnl_req r(RTM_NEWADDR, NLM_F_REQUEST | NLM_F_CREATE, &m, sizeof(m));
		r.u32_(IFA_LOCAL, ip(local));
		if (label)
			r.str(IFA_LABEL, label);
		return send(r);
	}
	int del(net_device *dev, const char *local)
	{
		struct ifaddrmsg m = ifam(dev, 0);
		rtnl_req r(RTM_DELADDR, NLM_F_REQUEST, &m, sizeof(m));
		r.u32_(IFA_LOCAL, ip(local));
		return send(r);
	}
	static std::vector<addr_view> addrs(net_device *dev)
	{
		std::vector<addr_view> v;
		struct in_device *idev = __in_dev_get_rtnl(dev);
		if (!idev)
			return v;
		for (struct ipv4_ifaddr *a = idev->ifa_list; a; a = a->ifa_next)
			v.push_back({ipstr(a->ifa_local), a->ifa_label, a->ifa_prefixlen,
				     (a->ifa_flags & IFA_F_SECONDARY) != 0, a->ifa_scope, ipstr(a->ifa_broadcast)});
		return v;
	}
	static std::vector<std::string> locals(net_device *dev)
	{
		std::vector<std::string> v;
		for (auto &a : addrs(dev))
			v.push_back(a.local + (a.secondary ? "s" : ""));
		return v;
	}

	// The interface request in user memory.
	void put(const char *name, const char *addr = nullptr, int family = AF_INET)
	{
		std::memset(ureq, 0, sizeof(*ureq));
		std::strncpy(ureq->ifr_name, name, IFNAMSIZ);
		auto *sin = (struct sockaddr_in *)&ureq->ifr_ifru.ifru_addr;
		sin->sin_family = family;
		if (addr)
			sin->sin_addr.s_addr = ip(addr);
	}
	int ioctl(unsigned int cmd, bool admin = true)
	{
		cred_scope scope(admin);
		return inet_addr_ioctl(&init_net, cmd, io_buf::user(ureq));
	}
	std::string reply_addr() const { return ipstr(((struct sockaddr_in *)&ureq->ifr_ifru.ifru_addr)->sin_addr.s_addr); }
};
