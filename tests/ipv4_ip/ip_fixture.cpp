#include "ip_fixture.h"
#include <net/inetpeer.h>
#include <orvane/abi/icmp.h>
#include <orvane/rcupdate.h>

namespace ipt {
std::vector<skbuff *> sent;
std::vector<skbuff *> delivered;
std::vector<skbuff *> wire;

int capture_output(skbuff *skb)
{
	sent.push_back(skb);
	return 0;
}
int capture_input(skbuff *skb)
{
	delivered.push_back(skb);
	return 0;
}

namespace {

int keep_delivered(skbuff *skb)
{
	delivered.push_back(skb);
	return 0;
}
const inet_protocol_entry test_protocol = { keep_delivered, nullptr, nullptr, nullptr, nullptr, nullptr,
					    INET_PROTO_NOPOLICY | INET_PROTO_NETNS_OK };

netdev_tx_t wire_xmit(struct skbuff *skb, struct net_device *)
{
	wire.push_back(skb);
	return NETDEV_TX_OK;
}
const netdev_methods wire_ops = { .ndo_start_xmit = wire_xmit };
void wire_setup(struct net_device *d)
{
	ether_setup(d);
	d->netdev_ops = &wire_ops;
	d->features |= NETIF_F_DIRECT_XMIT;
	d->flags |= IFF_NOARP;
}

void free_all(std::vector<skbuff *> &v)
{
	for (skbuff *skb : v)
		kfree_skb(skb);
	v.clear();
}

} // namespace

void ip_fixture::SetUp()
{
	devinet_test::SetUp();
	// The network core's destination start-up.
	static bool dst_booted = (dst_init(), true);
	(void)dst_booted;
	softnet_boot();
	lo = loopback_register();
	dev = eth_up("eth9", wire_setup, "10.0.0.2", 24);
	ASSERT_EQ(add(dev, "192.168.0.2", 24), 0);
	ASSERT_EQ(inet_add_protocol(&test_protocol, TEST_PROTO), 0);
	// Every error is sent: none is held back by the rate limit.
	saved_ratemask = init_net.ipv4.sysctl_icmp_ratemask;
	init_net.ipv4.sysctl_icmp_ratemask = 0;
	route_cache_drain();
	for (int c = 0; c < 2; c++)
		memset(init_net.ipv4.mib.ip_statistics.copy[c], 0, IP_MIB_MAX * sizeof(unsigned long));
	rt_cache_stat = {};
	free_all(sent);
	free_all(delivered);
	free_all(wire);

	neigh = static_cast<neighbour *>(calloc(1, sizeof(neighbour)));
	neigh->output = capture_output;
}

void ip_fixture::TearDown()
{
	free_all(sent);
	free_all(delivered);
	free_all(wire);
	EXPECT_EQ(ip_frag_queue_count(&init_net), 0) << "a datagram was left half reassembled";
	for (ip_dst *rt : routes) {
		EXPECT_EQ(atomic_read(&rt->dst.__refcnt), 1) << "a packet kept its route";
		free(rt);
	}
	routes.clear();
	free(neigh);
	EXPECT_EQ(inet_del_protocol(&test_protocol, TEST_PROTO), 0);
	init_net.ipv4.sysctl_icmp_ratemask = saved_ratemask;
	release_over_loopback(lo);
	free_all(wire);
}

std::vector<icmp_seen> ip_fixture::icmps()
{
	std::vector<icmp_seen> v;
	std::vector<skbuff *> rest;
	for (skbuff *skb : wire) {
		const u8 *f = skb->data;
		if (skb->len < ETH_HLEN + 28 || f[12] != 0x08 || f[13] != 0x00 || f[ETH_HLEN + 9] != IPPROTO_ICMP) {
			rest.push_back(skb);
			continue;
		}
		const u8 *ic = f + ETH_HLEN + (f[ETH_HLEN] & 15) * 4;
		v.push_back({ ic[0], ic[1], (u32)ic[4] << 24 | ic[5] << 16 | ic[6] << 8 | ic[7] });
		kfree_skb(skb);
	}
	wire = rest;
	return v;
}

static void no_write_space(sock *) {}

ipv4_sock *ip_fixture::make_inet_sock(u8 protocol, u8 tos)
{
	auto *inet = static_cast<ipv4_sock *>(calloc(1, sizeof(ipv4_sock)));
	inet->sk.net = &init_net;
	inet->sk.protocol = protocol;
	inet->sk.sndbuf = 1 << 20;
	inet->sk.allocation = GFP_KERNEL;
	inet->sk.write_space = no_write_space;
	atomic_set(&inet->sk.wmem_alloc, 1);
	skb_queue_head_init(&inet->sk.write_queue);
	rwlock_init(&inet->sk.dst_lock);
	inet->uc_ttl = -1;
	inet->tos = tos;
	return inet;
}

ip_dst *ip_fixture::make_route(u32 mtu, int (*input)(skbuff *), int (*output)(skbuff *), u16 type)
{
	auto *rt = static_cast<ip_dst *>(calloc(1, sizeof(ip_dst)));
	rt->dst.dev = dev;
	rt->dst.neighbour = neigh;
	rt->dst.input = input;
	rt->dst.output = output;
	rt->dst.metrics[RTAX_MTU - 1] = mtu;
	atomic_set(&rt->dst.__refcnt, 1);
	rt->rt_type = type;
	rt->rt_src = cpu_to_be32(0x0a000001);
	rt->rt_dst = cpu_to_be32(0x0a000002);
	rt->rt_gateway = rt->rt_dst;
	routes.push_back(rt);
	return rt;
}

skbuff *ip_fixture::make_packet(unsigned int tot_len, u8 proto, u8 ttl, u16 frag_off, unsigned int ihl,
				unsigned int extra)
{
	unsigned int frame = tot_len + extra;
	if (frame < 20)
		frame = 20;
	skbuff *skb = alloc_skb(frame + 128, GFP_KERNEL);
	skb_reserve(skb, 64);
	unsigned char *p = skb_put(skb, frame);
	for (unsigned int i = 0; i < frame; i++)
		p[i] = (unsigned char)i;
	skb_reset_network_header(skb);
	auto *iph = reinterpret_cast<iphdr *>(p);
	memset(iph, 0, ihl * 4 > frame ? frame : ihl * 4);
	iph->version = 4;
	iph->ihl = ihl & 0xf;
	iph->tot_len = cpu_to_be16((u16)tot_len);
	iph->id = cpu_to_be16(0x1234);
	iph->frag_off = cpu_to_be16(frag_off);
	iph->ttl = ttl;
	iph->protocol = proto;
	iph->saddr = cpu_to_be32(0xc0a80001);
	iph->daddr = cpu_to_be32(0x0a000002);
	if (ihl >= 5 && ihl * 4 <= frame)
		ip_send_check(iph);
	skb->dev = dev;
	skb->protocol = cpu_to_be16(ETH_P_IP);
	skb->pkt_type = PACKET_HOST;
	return skb;
}

} // namespace ipt
