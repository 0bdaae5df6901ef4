#include "route_fixture.h"
#include "fake_workqueue.h"
#include <orvane/rcupdate.h>
#include <orvane/workqueue.h>
#include <orvane/abi/ip.h>
#include <net/ip.h>
#include <net/arp.h>
#include <net/neighbour.h>
#include <net/fib_rules.h>

std::vector<hook_call> hook_calls;
struct ip_dst *hook_answer;

int rec_add(s16 iif, s16 oif, __be32 daddr, __be32 saddr, u8 tos, struct ip_dst *)
{
	hook_calls.push_back({'a', iif, oif, daddr, saddr, tos});
	return 0;
}
void rec_del(s16 iif, s16 oif, __be32 daddr, __be32 saddr, u8 tos)
{
	hook_calls.push_back({'d', iif, oif, daddr, saddr, tos});
}
struct ip_dst *rec_lookup(s16 iif, s16 oif, __be32 daddr, __be32 saddr, u8 tos)
{
	hook_calls.push_back({'l', iif, oif, daddr, saddr, tos});
	return hook_answer;
}

void route_test::SetUp()
{
	// The boot option, before the IPv4 start-up sizes the table.
	static const bool sized = [] {
		char opt[] = "4096";
		EXPECT_EQ(route_hash_entries_setup(opt), 1);
		return true;
	}();
	(void)sized;
	route_fixture::SetUp();
	ASSERT_EQ(route("10.0.0.0", 8, eth0), 0);
	set_conf(eth0, IPV4_DEVCONF_FORWARDING, 1);
	set_conf(eth1, IPV4_DEVCONF_FORWARDING, 1);
	// The collector's tests move both clocks together.
	jiffies_64 = jiffies;
	hook_calls.clear();
	hook_answer = nullptr;
	route_hook_unregister();
	flush();
	icmp_out();
	init_net.ipv4.current_rt_cache_rebuild_count = 0;
}

void route_test::TearDown()
{
	route_hook_unregister();
	drain();
	EXPECT_EQ(entries(), 0) << "every entry was released";
	route_fixture::TearDown();
}

void route_test::drain()
{
	route_cache_flush_all();
	rcu_barrier_bh();
	fake_workqueue_run();
}

struct skbuff *route_test::packet(struct net_device *dev, u32 mark)
{
	struct skbuff *skb = alloc_skb(128, GFP_KERNEL);
	skb_reserve(skb, 64);
	skb_reset_network_header(skb);
	auto *iph = (struct iphdr *)skb_put(skb, sizeof(struct iphdr));
	std::memset(iph, 0, sizeof(*iph));
	iph->protocol = 17;
	skb->dev = dev;
	skb->protocol = cpu_to_be16(ETH_P_IP);
	skb->mark = mark;
	return skb;
}

struct ip_dst *route_test::lookup_in(struct net_device *dev, __be32 daddr, __be32 saddr, u8 tos, u32 mark, int *err)
{
	struct skbuff *skb = packet(dev, mark);
	int e = input(skb, daddr, saddr, tos);
	if (err)
		*err = e;
	struct ip_dst *rt = e ? nullptr : skb_ip_dst(skb);
	// The packet's reference becomes the caller's.
	skb->dst = nullptr;
	kfree_skb(skb);
	return rt;
}

std::vector<__be32> route_test::colliding(__be32 daddr, int idx, unsigned int hash, size_t n)
{
	std::vector<__be32> out;
	for (u32 s = 1; out.size() < n && s < 0x7f0000; s++)
		if (route_hash(daddr, cpu_to_be32(0x0a800000 + s), idx, rt_genid(&init_net)) == hash)
			out.push_back(cpu_to_be32(0x0a800000 + s));
	return out;
}

size_t route_test::chain_length(unsigned int hash)
{
	size_t n = 0;
	for (struct ip_dst *rt = route_hash_table[hash].chain; rt; rt = (struct ip_dst *)rt->dst.next)
		n++;
	return n;
}

bool route_test::in_chain(unsigned int hash, const struct ip_dst *want)
{
	for (struct ip_dst *rt = route_hash_table[hash].chain; rt; rt = (struct ip_dst *)rt->dst.next)
		if (rt == want)
			return true;
	return false;
}
