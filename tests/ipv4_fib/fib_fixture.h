// The routing front end and the IPv4 rules in the initial namespace, over
// the real rule framework and routing netlink. Devices are registered for
// real with the IPv4 records the device-address code gives them; their
// addresses are built by hand, and address events are handed to every
// notifier of the real address chain.
#pragma once
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include "../net_rtnl/rtnl_fixture.h"
#include "ipv4_boot.h"
#include "../../net/ipv4/fib_lookup.h"
#include <orvane/inetdevice.h>
#include <orvane/slab.h>
#include <net/fib_rules.h>
#include <net/arp.h>
#include <net/neighbour.h>
#include <net/ip_fib.h>
#include <orvane/abi/fib_rules.h>

inline __be32 ip(const char *s)
{
	unsigned a, b, c, d;
	EXPECT_EQ(sscanf(s, "%u.%u.%u.%u", &a, &b, &c, &d), 4) << s;
	return cpu_to_be32(a << 24 | b << 16 | c << 8 | d);
}
inline std::string ip_str(__be32 v)
{
	u32 h = be32_to_cpu(v);
	char buf[20];
	snprintf(buf, sizeof(buf), "%u.%u.%u.%u", h >> 24, h >> 16 & 255, h >> 8 & 255, h & 255);
	return buf;
}

inline ipv4_dev_config fixture_devconf_all;

// A notifier first on the address chain: the ones after it are the chain.
inline int chain_probe_event(struct notifier *, unsigned long, void *) { return NOTIFY_DONE; }
inline struct notifier chain_probe = {chain_probe_event, nullptr, 0x7fffffff};

struct fib_test : rtnl_test {
	std::vector<std::unique_ptr<ipv4_ifaddr>> ifas;
	std::vector<net_device *> with_ip;

	static void boot_fib()
	{
		static bool done = [] {
			rtnl_socks();
			EXPECT_EQ(net_sysctl_init(), 0);
			ipv4_boot_once();
			register_inetaddr_notifier(&chain_probe);
			return true;
		}();
		(void)done;
	}
	ipv4_dev_config *saved_devconf_all = nullptr;
	void SetUp() override
	{
		rtnl_test::SetUp();
		boot_fib();
		saved_devconf_all = init_net.ipv4.devconf_all;
		init_net.ipv4.devconf_all = &fixture_devconf_all;
		fixture_devconf_all = {};
		tables_reset();
	}
	void TearDown() override
	{
		// The hand-made addresses are the test's to free.
		for (net_device *d : with_ip)
			if (d->ip_ptr)
				d->ip_ptr->ifa_list = nullptr;
		init_net.ipv4.devconf_all = saved_devconf_all;
		ipv4_release_devices(registered);
		for (net_device *d : registered)
			d->flags &= ~IFF_UP; // raised by hand: nothing to close
		rtnl_test::TearDown(); // unregisters the devices
		tables_reset();
	}
	// The initial namespace's tables freed with their routes.
	static void tables_reset()
	{
		ipv4_tables_reset();
		flushed();
	}
	static bool flushed() { return route_cache_flushed(); }

	// A registered Ethernet-like device, up unless told otherwise.
	net_device *eth(const char *name, bool up = true)
	{
		net_device *d = add(name);
		d->mtu = 1500; // an MTU event keeps its IPv4 record
		if (up)
			d->flags |= IFF_UP;
		return d;
	}
	in_device *idev_of(net_device *d)
	{
		EXPECT_NE(d->ip_ptr, nullptr) << d->name;
		if (std::find(with_ip.begin(), with_ip.end(), d) == with_ip.end())
			with_ip.push_back(d);
		return d->ip_ptr;
	}
	// An address appended to the device's list (not yet announced); the
	// broadcast is the subnet's unless given.
	ipv4_ifaddr *addr(net_device *d, const char *local, int plen, u8 flags = 0, const char *brd = nullptr,
			  const char *label = nullptr)
	{
		in_device *idev = idev_of(d);
		auto ifa = std::make_unique<ipv4_ifaddr>();
		ifa->ifa_dev = idev;
		ifa->ifa_local = ifa->ifa_address = ip(local);
		ifa->ifa_mask = inet_make_mask(plen);
		ifa->ifa_prefixlen = plen;
		ifa->ifa_flags = flags;
		ifa->ifa_broadcast = brd ? ip(brd) : plen < 31 ? ifa->ifa_local | ~ifa->ifa_mask : 0;
		snprintf(ifa->ifa_label, IFNAMSIZ, "%s", label ? label : d->name);
		ipv4_ifaddr **pp = &idev->ifa_list;
		while (*pp)
			pp = &(*pp)->ifa_next;
		*pp = ifa.get();
		ifas.push_back(std::move(ifa));
		return ifas.back().get();
	}
	static void unlink(ipv4_ifaddr *ifa)
	{
		for (ipv4_ifaddr **pp = &ifa->ifa_dev->ifa_list; *pp; pp = &(*pp)->ifa_next)
			if (*pp == ifa) {
				*pp = ifa->ifa_next;
				return;
			}
	}
	static void addr_event(unsigned long ev, ipv4_ifaddr *ifa)
	{
		rtnl_lock();
		for (struct notifier *nb = chain_probe.next; nb; nb = nb->next)
			nb->notifier_call(nb, ev, ifa);
		rtnl_unlock();
	}
	// An address added and announced.
	ipv4_ifaddr *up(net_device *d, const char *local, int plen, u8 flags = 0, const char *label = nullptr)
	{
		ipv4_ifaddr *ifa = addr(d, local, plen, flags, nullptr, label);
		addr_event(NETDEV_ADDR_UP, ifa);
		return ifa;
	}
	static fib_route_table *table(u32 id) { return fib_table_by_id(&init_net, id); }
	// One route as the table's dump writes it.
	struct route_row {
		std::string key; // "type dst/len"
		u8 type = 0, scope = 0, protocol = 0, tos = 0, dst_len = 0;
		__be32 dst = 0;
		u32 priority = 0, table = 0;
		__be32 prefsrc = 0, gw = 0;
		int oif = 0;
		std::map<int, u32> metrics;
	};
	static std::vector<route_row> dump_table(u32 id) { return table(id) ? dump_table(table(id)) : std::vector<route_row>{}; }
	static std::vector<route_row> dump_table(fib_route_table *tb)
	{
		std::vector<route_row> rows;
		struct netlink_msg_header req = {};
		req.nlmsg_len = NLMSG_HDRLEN;
		struct netlink_dump_state cb = {};
		cb.skb = alloc_skb(NLMSG_HDRLEN, GFP_KERNEL); // the request, as a dump holds it
		memcpy(skb_put(cb.skb, NLMSG_HDRLEN), &req, NLMSG_HDRLEN);
		cb.nlh = (struct netlink_msg_header *)cb.skb->data;
		for (int round = 0; round < 100; round++) {
			struct skbuff *skb = alloc_skb(NLMSG_GOODSIZE, GFP_KERNEL);
			int ret = tb->tb_dump(tb, skb, &cb);
			for (const link_msg &l : parse_msgs(std::vector<unsigned char>(skb->data, skb->data + skb->len)))
				rows.push_back(parse_route(l.raw));
			bool empty = skb->len == 0;
			kfree_skb(skb);
			if (ret >= 0 || empty)
				break;
		}
		kfree_skb(cb.skb);
		return rows;
	}
	static route_row parse_route(const std::vector<unsigned char> &raw)
	{
		route_row r;
		route_msg_header rtm;
		memcpy(&rtm, &raw[NLMSG_HDRLEN], sizeof(rtm));
		r.type = rtm.rtm_type;
		r.tos = rtm.rtm_tos;
		r.dst_len = rtm.rtm_dst_len;
		r.scope = rtm.rtm_scope;
		r.protocol = rtm.rtm_protocol;
		__be32 dst = 0;
		auto *head = (struct nla *)&raw[NLMSG_HDRLEN + sizeof(rtm)];
		int rem, rem2;
		struct nla *a, *m;
		nla_for_each_attr(a, head, (int)(raw.size() - NLMSG_HDRLEN - sizeof(rtm)), rem) {
			u32 v = nla_len(a) >= 4 ? nla_get_u32(a) : 0;
			switch (nla_type(a)) {
			case RTA_DST: dst = v; break;
			case RTA_TABLE: r.table = v; break;
			case RTA_PRIORITY: r.priority = v; break;
			case RTA_PREFSRC: r.prefsrc = v; break;
			case RTA_GATEWAY: r.gw = v; break;
			case RTA_OIF: r.oif = v; break;
			case RTA_METRICS:
				nla_for_each_attr(m, (struct nla *)nla_data(a), nla_len(a), rem2)
					r.metrics[nla_type(m)] = nla_get_u32(m);
				break;
			}
		}
		r.dst = dst;
		r.key = std::string(type_name(r.type)) + " " + ip_str(dst) + "/" + std::to_string(rtm.rtm_dst_len);
		return r;
	}
	// The one route of a table with this key.
	static route_row row(u32 id, const std::string &key)
	{
		for (route_row &r : dump_table(id))
			if (r.key == key)
				return r;
		ADD_FAILURE() << "no route " << key << " in table " << id;
		return {};
	}
	// "type dst/len" of every route of a table, sorted.
	static std::vector<std::string> routes(u32 id)
	{
		std::vector<std::string> v;
		for (const route_row &r : dump_table(id))
			v.push_back(r.key);
		std::sort(v.begin(), v.end());
		return v;
	}
	static std::vector<std::string> sorted(std::vector<std::string> v)
	{
		std::sort(v.begin(), v.end());
		return v;
	}
	static const char *type_name(u8 t)
	{
		static const char *n[] = {"unspec",	 "unicast", "local",	   "broadcast", "anycast", "multicast",
					  "blackhole", "unreach", "prohibit", "throw",	   "nat",     "xresolve"};
		return t <= ROUTE_TYPE_MAX ? n[t] : "?";
	}
	// A route put straight into a table (created on demand).
	static int route(u32 table_id, const char *dst, int len, u8 type = ROUTE_UNICAST, net_device *dev = nullptr,
			 const char *gw = nullptr, const char *prefsrc = nullptr)
	{
		fib_route_config cfg = {};
		cfg.fc_dst = ip(dst);
		cfg.fc_dst_len = len;
		cfg.fc_type = type;
		cfg.fc_scope = type == ROUTE_LOCAL ? SCOPE_HOST : gw ? SCOPE_GLOBAL : SCOPE_LINK;
		cfg.fc_oif = dev ? dev->ifindex : 0;
		cfg.fc_gw = gw ? ip(gw) : 0;
		cfg.fc_prefsrc = prefsrc ? ip(prefsrc) : 0;
		cfg.fc_protocol = RTPROT_STATIC;
		cfg.fc_nlflags = NLM_F_CREATE;
		cfg.fc_nlinfo.net = &init_net;
		fib_route_table *tb = fib_table_get_or_create(&init_net, table_id);
		return tb->tb_insert(tb, &cfg);
	}
};
