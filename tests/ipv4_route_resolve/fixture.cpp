#include "fixture.h"
#include <cstdlib>
#include <cstring>
#include <orvane/inet.h>
#include <orvane/byteorder.h>
#include <orvane/slab.h>
#include <orvane/jiffies.h>
#include <orvane/list.h>
#include <orvane/rcupdate.h>
#include <orvane/spinlock.h>
#include "fake_workqueue.h"

__be32 ip(const char *text)
{
	return in_aton(text);
}

std::string ip_text(__be32 a)
{
	const u8 *b = reinterpret_cast<const u8 *>(&a);
	return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

// The entries the collector may still hold name the devices and the
// namespace: they stay for the whole program.
static std::vector<void *> &keep_alive = *new std::vector<void *>;

net_device *route_fixture::make_dev(const char *name, int ifindex, unsigned flags, u32 mtu)
{
	auto *dev = static_cast<net_device *>(calloc(1, sizeof(net_device)));
	strncpy(dev->name, name, IFNAMSIZ - 1);
	dev->ifindex = ifindex;
	dev->flags = flags | IFF_UP;
	dev->mtu = mtu;
	dev->hard_header_len = (flags & IFF_LOOPBACK) ? 0 : 14;
	atomic_set(&dev->refcnt, 1);
	dev_net_set(dev, net);
	hlist_add_head(&dev->index_hlist, dev_index_hash(net, ifindex));
	auto *idev = static_cast<in_device *>(calloc(1, sizeof(in_device)));
	idev->dev = dev;
	atomic_set(&idev->refcnt, 1);
	dev->ip_ptr = idev;
	keep_alive.push_back(dev);
	keep_alive.push_back(idev);
	return dev;
}

void route_fixture::SetUp()
{
	// The cache's table and entry cache as start-up makes them; the rest
	// of its start-up (FIB, device addresses, /proc, netlink) is not ours.
	static const bool booted = [] {
		skb_init();
		dst_init();
		kmem_cache *cache = kmem_cache_create("ip_dst_cache", sizeof(ip_dst), 0, 0, nullptr);
		ipv4_route_methods.kmem_cachep = ipv4_dst_blackhole_methods.kmem_cachep = cache;
		route_hash_mask = 255;
		route_hash_log = 8;
		route_hash_table = static_cast<route_hash_bucket *>(calloc(route_hash_mask + 1, sizeof(route_hash_bucket)));
		route_hash_locks = static_cast<spinlock_t *>(calloc(ROUTE_HASH_LOCKS, sizeof(spinlock_t)));
		for (int i = 0; i < ROUTE_HASH_LOCKS; i++)
			spin_lock_init(&route_hash_locks[i]);
		ipv4_route_methods.gc_thresh = route_hash_mask + 1;
		ip_rt_max_size = 16 * (route_hash_mask + 1);
		return true;
	}();
	ASSERT_TRUE(booted);
	jiffies = jiffies + 100000; // a fresh message rate-limit window for every test

	net = static_cast<net_namespace *>(calloc(1, sizeof(net_namespace)));
	net->vrfid = NET_VRF_NONE;
	net->dev_index_head = static_cast<hlist_head *>(calloc(NETDEV_HASHENTRIES, sizeof(hlist_head)));
	net->ipv4.devconf_all = static_cast<ipv4_dev_config *>(calloc(1, sizeof(ipv4_dev_config)));
	net->ipv4.sysctl_rt_cache_rebuild_count = 4;
	atomic_set(&net->ipv4.rt_genid, 77);
	net->ipv4.mib.ip_statistics.copy[0] = static_cast<unsigned long *>(calloc(64, sizeof(unsigned long)));
	net->ipv4.mib.ip_statistics.copy[1] = static_cast<unsigned long *>(calloc(64, sizeof(unsigned long)));
	keep_alive.insert(keep_alive.end(), { net, net->dev_index_head, net->ipv4.devconf_all,
					       net->ipv4.mib.ip_statistics.copy[0], net->ipv4.mib.ip_statistics.copy[1] });

	lo = make_dev("lo", 1, IFF_LOOPBACK, 16436);
	eth0 = make_dev("eth0", 2, IFF_BROADCAST, 1500);
	eth1 = make_dev("eth1", 3, IFF_BROADCAST, 1500);
	net->loopback_dev = lo;
	init_net.loopback_dev = lo;

	fake_dev_addr(nullptr, 0, 0);
	fake_dev_addr(lo, ip("127.0.0.1"), 8);
	fake_dev_addr(eth0, ip("10.0.0.1"), 24);
	fake_dev_addr(eth1, ip("192.168.1.1"), 24);
	fake_routes = {
		{ ip("10.0.0.1"), 32, ROUTE_LOCAL, eth0, 0, SCOPE_HOST, 0, 0 },
		{ ip("192.168.1.1"), 32, ROUTE_LOCAL, eth1, 0, SCOPE_HOST, 0, 0 },
		{ ip("10.0.0.255"), 32, ROUTE_BROADCAST, eth0, 0, SCOPE_LINK, 0, 0 },
		{ ip("10.0.0.0"), 24, ROUTE_UNICAST, eth0, 0, SCOPE_HOST, 0, 0 },
		{ ip("192.168.1.0"), 24, ROUTE_UNICAST, eth1, 0, SCOPE_HOST, 0, 0 },
	};
	fake_fib_miss_error = -ESRCH;
	fake_fib_info_live = 0;
	fake_select_default_calls = 0;
	fake_refused_sources.clear();
	fake_default_gateways.clear();
	fake_icmp.clear();
	fake_arp_bind_error = 0;
	fake_neigh = {};
	atomic_set(&fake_neigh.refcnt, 1000);
	fake_neigh.nud_state = NUD_REACHABLE;
	rt_cache_stat = {};
	ipv4_config = {};
	fake_printk_clear();
}

void route_fixture::TearDown()
{
	for (auto *skb : skbs)
		kfree_skb(skb);
	skbs.clear();
	flush();
	EXPECT_EQ(fake_fib_info_live, 0) << "route information still referenced";
	init_net.loopback_dev = nullptr;
}

std::vector<ip_dst *> route_fixture::cached()
{
	std::vector<ip_dst *> out;
	for (unsigned i = 0; i <= route_hash_mask; i++)
		for (ip_dst *rt = route_hash_table[i].chain; rt; rt = (ip_dst *)rt->dst.next)
			if (dev_net(rt->dst.dev) == net && !rt_is_expired(rt))
				out.push_back(rt);
	return out;
}

void route_fixture::flush()
{
	route_cache_flush(net, 0);
	rcu_barrier_bh();
	fake_workqueue_run_pending(); // the collector queues itself again while entries are held
	rt_cache_stat = {};
}

skbuff *route_fixture::packet(__be32 saddr, __be32 daddr, net_device *dev, u16 ethertype)
{
	skbuff *skb = alloc_skb(256, GFP_ATOMIC);
	skb_reserve(skb, 34); // the IP header lands word-aligned
	skb->mac_header = skb->data;
	static const u8 ll[14] = { 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0x08, 0x00 };
	memcpy(skb_put(skb, 14), ll, 14);
	skb_pull(skb, 14);
	skb_reset_network_header(skb);
	auto *iph = reinterpret_cast<iphdr *>(skb_put(skb, sizeof(iphdr)));
	memset(iph, 0, sizeof(*iph));
	iph->version = 4;
	iph->ihl = 5;
	iph->tot_len = cpu_to_be16(sizeof(iphdr));
	iph->ttl = 64;
	iph->saddr = saddr;
	iph->daddr = daddr;
	skb->dev = dev;
	skb->protocol = cpu_to_be16(ethertype);
	skbs.push_back(skb);
	return skb;
}

ip_dst *route_fixture::output(__be32 daddr, __be32 saddr, int oif, int *err, u8 flags, u8 tos)
{
	flow_key fl = {};
	fl.nl.ip4.daddr = daddr;
	fl.nl.ip4.saddr = saddr;
	fl.nl.ip4.tos = tos;
	fl.oif = oif;
	fl.flags = flags;
	ip_dst *rt = nullptr;
	int e = ip_route_output_slow(net, &rt, &fl);
	if (err)
		*err = e;
	else
		EXPECT_EQ(e, 0) << ip_text(daddr);
	return e ? nullptr : rt;
}
