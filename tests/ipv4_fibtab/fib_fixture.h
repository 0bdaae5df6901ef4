// The namespace's local and main tables (of the real front end), freed
// after each test, devices of the registry brought up with the IPv4
// records the device-address code gives them,
// route requests built field by field, and a socket joined to the IPv4
// route group that collects the notifications.
#pragma once
#include "../net_neigh/neigh_fixture.h"
#include <map>
#include "ipv4_boot.h"
#include <net/fib_rules.h>
#include <net/neighbour.h>
#include "../../net/ipv4/fib_lookup.h"
#include "../../net/ipv4/fib_hash.h"
#include "../../net/ipv4/fib_semantics.h"
#include <net/ip_fib.h>
#include <net/flow.h>
#include <orvane/inetdevice.h>
#include <net/arp.h>

constexpr u32 ROUTE_PORT = 4260;

inline __be32 A(u8 a, u8 b, u8 c, u8 d) { return cpu_to_be32((u32)a << 24 | (u32)b << 16 | (u32)c << 8 | d); }

// A route request as the front end decodes one; unicast, global scope,
// protocol boot, main table, with the create flag unless changed.
struct rcfg {
	struct fib_route_config c = {};
	std::vector<unsigned char> mx; // metrics attributes
	rcfg(__be32 dst, int len)
	{
		c.fc_dst = dst;
		c.fc_dst_len = len;
		c.fc_type = ROUTE_UNICAST;
		c.fc_scope = SCOPE_GLOBAL;
		c.fc_protocol = RTPROT_BOOT;
		c.fc_table = TABLE_MAIN;
		c.fc_nlflags = NLM_F_CREATE;
		c.fc_nlinfo.net = &init_net;
	}
	rcfg &gw(__be32 g) { c.fc_gw = g; return *this; }
	rcfg &dev(const struct net_device *d) { c.fc_oif = d->ifindex; return *this; }
	rcfg &oif(int i) { c.fc_oif = i; return *this; }
	rcfg &type(u8 t) { c.fc_type = t; return *this; }
	rcfg &scope(u8 s) { c.fc_scope = s; return *this; }
	rcfg &tos(u8 t) { c.fc_tos = t; return *this; }
	rcfg &prio(u32 p) { c.fc_priority = p; return *this; }
	rcfg &src(__be32 s) { c.fc_prefsrc = s; return *this; }
	rcfg &proto(u8 p) { c.fc_protocol = p; return *this; }
	rcfg &flags(u32 f) { c.fc_flags = f; return *this; }
	rcfg &nl(u32 f) { c.fc_nlflags = f; return *this; }
	// A metrics attribute of type t with a value of len bytes.
	rcfg &metric(int t, u32 v, int len = 4)
	{
		struct nla a = {(u16)(NLA_HDRLEN + len), (u16)t};
		size_t at = mx.size();
		mx.resize(at + NLA_ALIGN(NLA_HDRLEN + len));
		std::memcpy(&mx[at], &a, sizeof(a));
		std::memcpy(&mx[at + NLA_HDRLEN], &v, len < 4 ? len : 4);
		return *this;
	}
	struct fib_route_config *get()
	{
		c.fc_mx = mx.empty() ? nullptr : (struct nla *)mx.data();
		c.fc_mx_len = mx.size();
		return &c;
	}
};

// One route message, parsed.
struct route_msg {
	int type = 0;
	u16 flags = 0;
	u32 seq = 0, pid = 0;
	struct route_msg_header rtm = {};
	std::vector<int> order; // attribute numbers as they came
	std::map<int, std::vector<unsigned char>> attrs;
	std::map<int, u32> metrics;
	bool has(int t) const { return attrs.count(t) != 0; }
	u32 u32_(int t) const
	{
		u32 v = 0;
		if (attrs.count(t))
			std::memcpy(&v, attrs.at(t).data(), 4);
		return v;
	}
};

inline std::vector<route_msg> parse_routes(const unsigned char *p, size_t len)
{
	std::vector<route_msg> out;
	std::vector<unsigned char> bytes(p, p + len);
	for (const link_msg &l : parse_msgs(bytes)) {
		route_msg m;
		m.type = l.type;
		m.flags = l.flags;
		m.seq = l.seq;
		struct netlink_msg_header h;
		std::memcpy(&h, l.raw.data(), sizeof(h));
		m.pid = h.nlmsg_pid;
		if (l.raw.size() < NLMSG_HDRLEN + sizeof(m.rtm)) {
			ADD_FAILURE() << "short route message";
			continue;
		}
		std::memcpy(&m.rtm, &l.raw[NLMSG_HDRLEN], sizeof(m.rtm));
		auto *head = (struct nla *)&l.raw[NLMSG_HDRLEN + sizeof(m.rtm)];
		int alen = l.raw.size() - NLMSG_HDRLEN - sizeof(m.rtm);
		struct nla *a;
		int rem;
		nla_for_each_attr(a, head, alen, rem) {
			m.order.push_back(nla_type(a));
			m.attrs[nla_type(a)].assign((unsigned char *)nla_data(a), (unsigned char *)nla_data(a) + nla_len(a));
			if (nla_type(a) == RTA_METRICS) {
				struct nla *x;
				int xrem;
				nla_for_each_attr(x, (struct nla *)nla_data(a), nla_len(a), xrem)
					m.metrics[nla_type(x)] = nla_get_u32(x);
			}
		}
		EXPECT_EQ(rem, 0);
		out.push_back(m);
	}
	return out;
}

struct fib_test : rtnl_test {
	struct fib_route_table *local = nullptr, *main_tb = nullptr;
	int base_count = 0;
	std::vector<struct net_device *> devs;

	static bool flushed() { return route_cache_flushed(); }

	static struct socket *route_listener()
	{
		static struct socket *s = rtnl_user_socket(ROUTE_PORT, 1u << (RTNLGRP_IPV4_ROUTE - 1));
		return s;
	}
	static void boot_fib()
	{
		static bool done = [] {
			neigh_test::boot_neigh();
			ipv4_boot_once();
			return true;
		}();
		(void)done;
	}
	void SetUp() override
	{
		rtnl_test::SetUp();
		boot_fib();
		route_listener();
		events();
		flushed();
		base_count = atomic_read(&fib_info_count);
		rtnl_lock();
		local = fib_table_get_or_create(&init_net, TABLE_LOCAL);
		main_tb = fib_table_get_or_create(&init_net, TABLE_MAIN);
		rtnl_unlock();
		ASSERT_NE(local, nullptr);
		ASSERT_NE(main_tb, nullptr);
	}
	void TearDown() override
	{
		// The tables go whole (a flush takes only dead routes); the
		// next test's are made anew.
		rtnl_lock();
		for (struct fib_route_table *tb : {local, main_tb}) {
			hlist_del(&tb->tb_hlist);
			fib_hash_table_free(tb);
		}
		rtnl_unlock();
		EXPECT_EQ(atomic_read(&fib_info_count), base_count) << "route information left behind";
		for (struct net_device *d : registered)
			if (struct in_device *idev = __in_dev_get_rtnl(d))
				EXPECT_EQ(atomic_read(&idev->refcnt), 1) << "IPv4 record of device " << d->name;
		ipv4_release_devices(registered);
		rtnl_test::TearDown();
		events();
	}

	// A registered device that is up, with an IPv4 record unless bare.
	struct net_device *up(const char *name, bool ipv4 = true)
	{
		struct net_device *d = add(name);
		rtnl_lock();
		EXPECT_EQ(dev_open(d), 0) << name;
		rtnl_unlock();
		// The device-address code gave it a record: a bare one loses it.
		EXPECT_NE(__in_dev_get_rtnl(d), nullptr) << name;
		if (!ipv4)
			ipv4_release_devices({d});
		return d;
	}
	static void down(struct net_device *d)
	{
		rtnl_lock();
		EXPECT_EQ(dev_close(d), 0);
		rtnl_unlock();
	}

	static int insert(struct fib_route_table *tb, rcfg &r) { return tb->tb_insert(tb, r.get()); }
	static int remove(struct fib_route_table *tb, rcfg &r) { return tb->tb_delete(tb, r.get()); }
	int insert(rcfg &r) { return insert(main_tb, r); }
	int insert(rcfg &&r) { return insert(main_tb, r); }
	int remove(rcfg &r) { return remove(main_tb, r); }
	int remove(rcfg &&r) { return remove(main_tb, r); }

	// A lookup of daddr; 0 with res filled (put by the caller) or the result.
	static int lookup(struct fib_route_table *tb, __be32 daddr, struct fib_lookup_result *res, u8 tos = 0,
			  u8 scope = SCOPE_GLOBAL, int oif = 0)
	{
		struct flow_key fl = {};
		fl.nl.ip4.daddr = daddr;
		fl.nl.ip4.tos = tos;
		fl.nl.ip4.scope = scope;
		fl.oif = oif;
		*res = {};
		return tb->tb_lookup(tb, &fl, res);
	}
	// The route information a lookup finds, or null; no reference kept.
	struct fib_info *found(__be32 daddr, u8 tos = 0)
	{
		struct fib_lookup_result res;
		if (lookup(main_tb, daddr, &res, tos) != 0)
			return nullptr;
		fib_res_put(&res);
		return res.fi;
	}

	// The aliases of a key in the main table, in list order.
	std::vector<struct fib_alias *> aliases(__be32 key, int len)
	{
		std::vector<struct fib_alias *> v;
		struct fib_zone *fz = fib_table_zones(main_tb)->fn_zones[len];
		if (!fz)
			return v;
		for (int i = 0; i < fz->fz_divisor; i++) {
			struct fib_hash_node *f;
			hlist_for_each_entry(f, &fz->fz_hash[i], fn_hash) {
				if (f->fn_key != key)
					continue;
				struct fib_alias *fa;
				list_for_each_entry(fa, &f->fn_alias, fa_list)
					v.push_back(fa);
			}
		}
		return v;
	}

	// The notifications sent to the route group since the last call.
	static std::vector<route_msg> events()
	{
		std::vector<sent_msg> v;
		rtnl_drain(route_listener(), ROUTE_PORT, v);
		std::vector<route_msg> out;
		for (const sent_msg &m : v) {
			if (m.how == sent_msg::SET_ERR) {
				ADD_FAILURE() << "route group error " << m.code;
				continue;
			}
			for (route_msg &r : parse_routes(m.bytes.data(), m.bytes.size()))
				out.push_back(r);
		}
		return out;
	}
};
