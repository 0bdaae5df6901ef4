// A neighbour table of the tests' own (4-byte keys, Ethernet devices),
// set up before each test and torn down after, methods that record what
// the table asks of its protocol, the state timer driven tick by tick,
// and a socket joined to the neighbour group.
#pragma once
#include "../net_rtnl/rtnl_fixture.h"
#include <map>
#include <orvane/jiffies.h>
#include <orvane/timer.h>
#include <orvane/byteorder.h>
#include <net/neighbour.h>
#include <net/dst.h>
#include <orvane/proc_fs.h>

constexpr int TEST_FAMILY = 30;
constexpr u32 NEIGH_PORT = 4250;

// Packets are noted by their mark, since each recorder but the solicit one frees its packet before
// it returns. SetUp assigns an empty record before each test, so the lists hold just what the
// current test caused, in call order.
struct neigh_record {
	std::vector<std::pair<u32, int>> solicits; // when, and the mark of the copy (-1: none)
	std::vector<int> errors, connected, output, hh_output;
	std::vector<std::vector<unsigned char>> frames; // as queue transmit got them
	std::vector<int> redone;
	int setup_calls = 0;
};
inline neigh_record rec;

// pkt fills the whole payload with its mark, so the first byte tells packets apart until a link
// header is pushed in front. Marks come back as 0 to 255; an empty packet gives -1.
inline int pkt_mark(const struct skbuff *skb) { return skb->len ? skb->data[0] : -1; }
// Test packets carry no real destination entry: it is unhooked before the
// packet is freed.
inline void rec_free(struct skbuff *skb)
{
	skb->dst = nullptr;
	kfree_skb(skb);
}

// Unlike the other recorders this one leaves the packet alone: the caller still owns it. A null
// packet is noted as -1, which is how a probe with nothing queued shows up.
inline void t_solicit(struct neighbour *, struct skbuff *skb) { rec.solicits.push_back({jiffies, skb ? pkt_mark(skb) : -1}); }
inline void t_error_report(struct neighbour *, struct skbuff *skb)
{
	rec.errors.push_back(pkt_mark(skb));
	rec_free(skb);
}
inline int t_output(struct skbuff *skb)
{
	rec.output.push_back(pkt_mark(skb));
	rec_free(skb);
	return 0;
}
// Differs from t_output only in the list it fills, so a test can read off whether a packet left by
// the connected or the resolving path.
inline int t_connected(struct skbuff *skb)
{
	rec.connected.push_back(pkt_mark(skb));
	rec_free(skb);
	return 0;
}
inline int t_hh_output(struct skbuff *skb)
{
	rec.hh_output.push_back(pkt_mark(skb));
	rec_free(skb);
	return 0;
}
inline int t_queue_xmit(struct skbuff *skb)
{
	rec.frames.emplace_back(skb->data, skb->data + skb->len);
	rec_free(skb);
	return 0;
}
inline const struct neigh_methods test_neigh_ops = {
	.family = TEST_FAMILY,
	.solicit = t_solicit,
	.error_report = t_error_report,
	.output = t_output,
	.connected_output = t_connected,
	.hh_output = t_hh_output,
	.queue_xmit = t_queue_xmit,
};

inline u32 t_hash(const void *pkey, const struct net_device *dev, u32 rnd)
{
	u32 k;
	std::memcpy(&k, pkey, 4);
	// The device index is mixed in, so one key on two devices gives two hash values under the same
	// rnd. For key 1, rnd 0 and index 2 the result is 0x9e3779b1 ^ 2 = 0x9e3779b3.
	return (k * 0x9e3779b1u) ^ rnd ^ (dev ? (u32)dev->ifindex : 0);
}
inline int t_constructor(struct neighbour *n)
{
	n->ops = &test_neigh_ops;
	n->output = n->ops->output;
	return 0;
}
inline void t_proxy_redo(struct skbuff *skb)
{
	rec.redone.push_back(pkt_mark(skb));
	kfree_skb(skb);
}

// The defaults of the IPv4 table.
inline struct neigh_table make_test_table()
{
	struct neigh_table t = {};
	t.family = TEST_FAMILY;
	t.entry_size = sizeof(struct neighbour) + 4;
	t.key_len = 4;
	t.hash = t_hash;
	t.constructor = t_constructor;
	t.proxy_redo = t_proxy_redo;
	t.id = "test_cache";
	t.parms.base_reachable_time = 30000;
	t.parms.retrans_time = 1000;
	t.parms.gc_staletime = 60000;
	t.parms.reachable_time = 30000;
	t.parms.delay_probe_time = 5000;
	t.parms.queue_len = 3;
	// An unresolved entry starts its probe count at ucast_probes and fails once it reaches ucast +
	// app + mcast, here 3 + 0 + 3 = 6, so three solicitations go out.
	t.parms.ucast_probes = 3;
	t.parms.app_probes = 0;
	t.parms.mcast_probes = 3;
	t.parms.anycast_delay = 1000;
	t.parms.proxy_delay = 800;
	t.parms.proxy_qlen = 64;
	t.parms.locktime = 1000;
	t.gc_interval = 30000;
	t.gc_thresh1 = 128;
	t.gc_thresh2 = 512;
	t.gc_thresh3 = 1024;
	return t;
}
inline struct neigh_table tbl;

inline struct socket *neigh_listener()
{
	// Made on first use and shared by later tests, so messages wait in it until drain_events reads
	// them. Group numbers start at 1, hence the shift by one less.
	static struct socket *s = rtnl_user_socket(NEIGH_PORT, 1u << (RTNLGRP_NEIGH - 1));
	return s;
}

// One entry message, parsed.
struct nd_msg {
	int type = 0;
	u16 flags = 0;
	struct ndmsg ndm = {};
	std::vector<unsigned char> raw;
	std::map<int, std::vector<unsigned char>> attrs;
	u32 key() const { u32 k = 0; if (attrs.count(NDA_DST)) std::memcpy(&k, attrs.at(NDA_DST).data(), 4); return k; }
};
inline std::vector<nd_msg> parse_nd(const std::vector<unsigned char> &bytes)
{
	std::vector<nd_msg> out;
	for (const link_msg &l : parse_msgs(bytes)) {
		// Control messages, such as the one that ends a dump, lie below NLMSG_MIN_TYPE; dropping
		// them lets a test take the size of the result as the number of records.
		if (l.type < NLMSG_MIN_TYPE)
			continue;
		nd_msg m;
		m.type = l.type;
		m.flags = l.flags;
		m.raw = l.raw;
		size_t body = (m.type == RTM_NEWNEIGH || m.type == RTM_DELNEIGH) ? sizeof(struct ndmsg)
			    : (m.type == RTM_NEWNEIGHTBL ? sizeof(struct ndtmsg) : 0);
		if (body && m.raw.size() >= NLMSG_HDRLEN + body) {
			if (body == sizeof(struct ndmsg))
				std::memcpy(&m.ndm, &m.raw[NLMSG_HDRLEN], body);
			auto *head = (struct nla *)&m.raw[NLMSG_HDRLEN + NLMSG_ALIGN(body)];
			int len = m.raw.size() - NLMSG_HDRLEN - NLMSG_ALIGN(body);
			struct nla *a;
			int rem;
			nla_for_each_attr(a, head, len, rem)
				m.attrs[nla_type(a)].assign((unsigned char *)nla_data(a), (unsigned char *)nla_data(a) + nla_len(a));
			EXPECT_EQ(rem, 0);
		}
		out.push_back(m);
	}
	return out;
}

struct neigh_test : rtnl_test {
	struct net_device *dev = nullptr;
	// One item per reference: an entry created twice is listed twice, and TearDown releases it
	// twice.
	std::vector<struct neighbour *> held;

	static void boot_neigh()
	{
		static bool done = [] {
			rtnl_test::boot();
			// The network sysctl roots, for the parameter directories.
			EXPECT_EQ(net_sysctl_init(), 0);
			EXPECT_EQ(neigh_init(), 0);
			return true;
		}();
		(void)done;
	}
	void SetUp() override
	{
		rtnl_test::SetUp();
		boot_neigh();
		rec = {};
		// The assignment overwrites the whole table, so it must come before neigh_table_init sets
		// up the running state.
		tbl = make_test_table();
		neigh_table_init(&tbl);
		// The periodic work runs only when a test runs it.
		EXPECT_EQ(fake_workqueue_pending(), 1u);
		dev = eth("nt0", 0x11);
		drain_events();
	}
	void TearDown() override
	{
		// References go first; an entry still held would outlive neigh_table_clear and be logged
		// as a leak.
		for (struct neighbour *n : held)
			neigh_release(n);
		held.clear();
		EXPECT_EQ(neigh_table_clear(&tbl), 0);
		EXPECT_EQ(fake_workqueue_pending(), 0u);
		rtnl_test::TearDown();
		drain_events();
	}

	struct net_device *eth(const char *name, u8 last)
	{
		struct net_device *d = alloc_netdev(0, name, ether_setup);
		const unsigned char mac[6] = {0x02, 0, 0, 0, 0, last};
		std::memcpy(d->dev_addr, mac, 6);
		rtnl_lock();
		EXPECT_EQ(register_netdevice(d), 0) << name;
		rtnl_unlock();
		registered.push_back(d);
		return d;
	}
	static std::vector<nd_msg> drain_events()
	{
		std::vector<sent_msg> v;
		rtnl_drain(neigh_listener(), NEIGH_PORT, v);
		std::vector<nd_msg> out;
		for (const sent_msg &m : v)
			for (nd_msg &d : parse_nd(m.bytes))
				out.push_back(d);
		return out;
	}

	static std::vector<unsigned char> key_of(u32 k)
	{
		std::vector<unsigned char> v(4);
		std::memcpy(v.data(), &k, 4);
		return v;
	}
	struct neighbour *create(u32 key, struct net_device *d = nullptr)
	{
		struct neighbour *n = neigh_create(&tbl, &key, d ? d : dev);
		EXPECT_FALSE(IS_ERR(n));
		if (IS_ERR(n))
			return nullptr;
		held.push_back(n);
		return n;
	}
	void drop(struct neighbour *n)
	{
		for (auto it = held.begin(); it != held.end(); ++it)
			if (*it == n) {
				held.erase(it);
				neigh_release(n);
				return;
			}
		ADD_FAILURE() << "not held";
	}
	// The reference is given back before returning, so the pointer is good only while the table or
	// held keeps the entry. A call also counts in the table's lookup statistics.
	struct neighbour *find(u32 key, struct net_device *d = nullptr)
	{
		struct neighbour *n = neigh_lookup(&tbl, &key, d ? d : dev);
		if (n)
			neigh_release(n);
		return n;
	}
	struct skbuff *pkt(int mark, struct net_device *d = nullptr)
	{
		struct skbuff *skb = alloc_skb(128, GFP_KERNEL);
		// Headroom for the 14-byte Ethernet header that the output functions push in front of the
		// 20 payload bytes.
		skb_reserve(skb, 32);
		std::memset(skb_put(skb, 20), mark, 20);
		skb_reset_network_header(skb);
		skb->protocol = cpu_to_be16(0x0800);
		skb->dev = d ? d : dev;
		return skb;
	}
	// Ticks one at a time up to t, running due timers at each.
	static void run_to(u32 t)
	{
		// A step of one tick lets a timer rearmed by its own handler fire at its exact expiry. If
		// t has already been reached, nothing runs.
		while (time_before(jiffies, t)) {
			jiffies_64 = jiffies_64 + 1;
			jiffies = (u32)jiffies_64;
			timer_run_softirq(nullptr);
		}
	}
	static void run_for(u32 ticks) { run_to(jiffies + ticks); }
};
