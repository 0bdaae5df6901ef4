/*
 * Builds a small working IPv4 host for a test and takes it down again, checking at the end that no
 * route information is still referenced. Between the two, route() and unroute() change the FIB
 * under the rtnl lock, packet() and output() supply the input and output side of a resolution, and
 * cached() and icmp_out() read back what it left behind. Packets belong to the fixture, which
 * frees them at tear-down, while a route returned by output() carries a reference that the test
 * must release. flush() separates the cases of a test by emptying the cache and zeroing its
 * counters.
 */
#include "fixture.h"
#include <cstring>
#include <orvane/byteorder.h>
#include <orvane/jiffies.h>
#include <orvane/rcupdate.h>
#include "fake_workqueue.h"

std::string ip_text(__be32 a)
{
	return ipstr(a);
}

static void noarp_keep_setup(struct net_device *d)
{
	devinet_test::keep_setup(d);
	d->flags |= IFF_NOARP;
}

void route_fixture::SetUp()
{
	devinet_test::SetUp();
	// The core's entry collector, as the network start-up sets it up.
	static const bool dst_ready = (dst_init(), true);
	(void)dst_ready;
	// Broadcasts and local copies loop through the receive queue.
	softnet_boot();
	// Taken before the devices get addresses, since those bring routes of their own; TearDown
	// compares against this count.
	fib_infos_before = atomic_read(&fib_info_count);
	lo = loopback_register();
	lo->mtu = 16436;
	eth0 = eth("eth0", noarp_keep_setup);
	eth1 = eth("eth1", noarp_keep_setup);
	rtnl_lock();
	ASSERT_EQ(dev_open(lo), 0);
	ASSERT_EQ(dev_open(eth0), 0);
	ASSERT_EQ(dev_open(eth1), 0);
	rtnl_unlock();
	ASSERT_EQ(add(lo, "127.0.0.1", 8), 0);
	ASSERT_EQ(add(eth0, "10.0.0.1", 24), 0);
	ASSERT_EQ(add(eth1, "192.168.1.1", 24), 0);
	// The words for all devices that widen what each device's own allow
	// start off; the tests turn them on.
	saved_all = *net->ipv4.devconf_all;
	for (int id : { IPV4_DEVCONF_SHARED_MEDIA, IPV4_DEVCONF_SECURE_REDIRECTS, IPV4_DEVCONF_SEND_REDIRECTS,
			IPV4_DEVCONF_ACCEPT_REDIRECTS, IPV4_DEVCONF_LOG_MARTIANS, IPV4_DEVCONF_RP_FILTER })
		set_all(id, 0);
	// ICMP's own pacing stays out of the way of the route code's.
	net->ipv4.sysctl_icmp_ratelimit = 0;
	jiffies = jiffies + 100000; // a fresh message rate-limit window for every test
	// Drops the entries and frames that bringing up the devices left, so a test sees its own
	// alone.
	flush();
	icmp_out();
	rt_cache_stat = {};
	ipv4_config = {};
	fake_printk_clear();
}

void route_fixture::TearDown()
{
	// The packets go before the flush because they hold references on the routes they were given.
	for (auto *skb : skbs)
		kfree_skb(skb);
	skbs.clear();
	skb_queue_purge(&softnet_data.input_pkt_queue);
	softnet_boot();
	net->ipv4.sysctl_icmp_ratelimit = 1 * HZ;
	*net->ipv4.devconf_all = saved_all;
	flush();
	devinet_test::TearDown();
	flush();
	loopback_release(lo);
	tables_reset();
	EXPECT_EQ(atomic_read(&fib_info_count), fib_infos_before) << "route information still referenced";
}

void route_fixture::tables_reset()
{
	ipv4_tables_reset();
	route_cache_flushed();
}

std::vector<ip_dst *> route_fixture::cached()
{
	std::vector<ip_dst *> out;
	// The mask is the index of the last bucket, so the bound is inclusive. Expired entries that
	// are still linked are left out below.
	for (unsigned i = 0; i <= route_hash_mask; i++)
		for (ip_dst *rt = route_hash_table[i].chain; rt; rt = (ip_dst *)rt->dst.next)
			if (dev_net(rt->dst.dev) == net && !rt_is_expired(rt))
				out.push_back(rt);
	return out;
}

void route_fixture::flush()
{
	// The order matters: the entries are first unlinked, then the pending RCU callbacks finish,
	// and then the collector handles what they passed on.
	route_cache_flush(net, 0);
	rcu_barrier_bh();
	fake_workqueue_run_pending(); // the collector queues itself again while entries are held
	rt_cache_stat = {};
}

skbuff *route_fixture::packet(__be32 saddr, __be32 daddr, net_device *dev, u16 ethertype)
{
	skbuff *skb = alloc_skb(256, GFP_ATOMIC);
	skb_reserve(skb, 34); // the IP header lands word-aligned
	// Set while data still points at the link header. The later pull moves data past those 14
	// bytes but leaves them in the buffer, where the martian log finds them.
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
	iph->protocol = IPPROTO_UDP;
	iph->saddr = saddr;
	iph->daddr = daddr;
	// The checksum covers the fields above, so it is computed after the last of them is set.
	ip_send_check(iph);
	skb->dev = dev;
	skb->protocol = cpu_to_be16(ethertype);
	skb->pkt_type = PACKET_HOST;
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
	// A caller that passes no err expects success, and a failure is then reported here.
	if (err)
		*err = e;
	else
		EXPECT_EQ(e, 0) << ip_text(daddr);
	return e ? nullptr : rt;
}

int route_fixture::route(const char *dst, int len, net_device *dev, const char *gw, u8 type, u32 mtu, u32 locks,
			 u32 nlflags)
{
	// The metrics as routing netlink hands them over: RTAX_* attributes.
	u32 mx[6];
	// Counts bytes, not words: an attribute takes a 4-byte header and a 4-byte value, so both
	// metrics together fill 16 of the 24 bytes.
	int mx_len = 0;
	auto metric = [&](u16 t, u32 v) {
		auto *a = reinterpret_cast<struct nla *>(reinterpret_cast<char *>(mx) + mx_len);
		a->nla_len = NLA_HDRLEN + 4;
		a->nla_type = t;
		memcpy(reinterpret_cast<char *>(a) + NLA_HDRLEN, &v, 4);
		mx_len += NLA_ALIGN(NLA_HDRLEN + 4);
	};
	if (mtu)
		metric(RTAX_MTU, mtu);
	if (locks)
		metric(RTAX_LOCK, locks);
	fib_route_config cfg = {};
	cfg.fc_dst = ip(dst);
	cfg.fc_dst_len = (u8)len;
	cfg.fc_type = type;
	// A unicast route without a gateway reaches its destinations on the link itself; the others
	// get global scope.
	cfg.fc_scope = type != ROUTE_UNICAST ? SCOPE_GLOBAL : gw ? SCOPE_GLOBAL : SCOPE_LINK;
	cfg.fc_oif = dev ? dev->ifindex : 0;
	cfg.fc_gw = gw ? ip(gw) : 0;
	cfg.fc_protocol = RTPROT_STATIC;
	cfg.fc_table = TABLE_MAIN;
	cfg.fc_mx = mx_len ? reinterpret_cast<struct nla *>(mx) : nullptr;
	cfg.fc_mx_len = mx_len;
	cfg.fc_nlflags = nlflags;
	cfg.fc_nlinfo.net = &init_net;
	rtnl_lock();
	fib_route_table *tb = fib_table_get_or_create(&init_net, TABLE_MAIN);
	int err = tb->tb_insert(tb, &cfg);
	rtnl_unlock();
	return err;
}

int route_fixture::unroute(u32 table, const char *dst, int len)
{
	fib_route_config cfg = {};
	cfg.fc_dst = ip(dst);
	cfg.fc_dst_len = (u8)len;
	cfg.fc_table = table;
	cfg.fc_scope = SCOPE_NONE;
	cfg.fc_nlinfo.net = &init_net;
	rtnl_lock();
	fib_route_table *tb = fib_table_by_id(&init_net, table);
	// A table that does not exist yields an error in place of a call through null.
	int err = tb ? tb->tb_delete(tb, &cfg) : -ESRCH;
	rtnl_unlock();
	return err;
}

std::vector<icmp_sent> route_fixture::icmp_out()
{
	std::vector<icmp_sent> v;
	for (auto &f : sent_frames) {
		// The shortest frame of interest has a 20-byte IP header and 8 bytes of ICMP after the
		// link header. The size is tested first, so the type bytes are not read from a shorter
		// frame.
		if (f.size() < ETH_HLEN + 28 || f[12] != 0x08 || f[13] != 0x00)
			continue;
		const u8 *iph = &f[ETH_HLEN];
		// The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 bytes. With IP options the
		// header is longer, so the length is checked again below.
		size_t ihl = (iph[0] & 15) * 4;
		if (iph[9] != IPPROTO_ICMP || f.size() < ETH_HLEN + ihl + 8)
			continue;
		const u8 *icmph = iph + ihl;
		__be32 info;
		memcpy(&info, icmph + 4, 4);
		v.push_back({ icmph[0], icmph[1], info });
	}
	// Emptying the list is what limits the next call to newer messages; frames of other kinds are
	// dropped with them.
	sent_frames.clear();
	return v;
}
