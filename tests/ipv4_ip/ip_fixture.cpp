#include "ip_fixture.h"
#include <net/inetpeer.h>

namespace ipt {
std::vector<skbuff *> sent;
std::vector<skbuff *> delivered;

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

void ip_fixture::SetUp()
{
	if (!skbuff_head_cache)
		skb_init();
	static bool peers = (inet_peer_setup(), true);
	(void)peers;
	if (!init_net.ipv4.mib.ip_statistics.copy[0])
		snmp_mib_init(&init_net.ipv4.mib.ip_statistics, IP_MIB_MAX * sizeof(unsigned long));
	for (int c = 0; c < 2; c++)
		memset(init_net.ipv4.mib.ip_statistics.copy[c], 0, IP_MIB_MAX * sizeof(unsigned long));
	fk = fake_state();
	sent.clear();
	delivered.clear();

	dev = static_cast<net_device *>(calloc(1, sizeof(net_device)));
	strncpy(dev->name, "eth9", IFNAMSIZ - 1);
	dev->ifindex = 9;
	dev->mtu = 1500;
	dev->hard_header_len = ETH_HLEN;
	dev_net_set(dev, &init_net);

	neigh = static_cast<neighbour *>(calloc(1, sizeof(neighbour)));
	neigh->output = capture_output;
}

void ip_fixture::TearDown()
{
	for (skbuff *skb : sent)
		kfree_skb(skb);
	for (skbuff *skb : delivered)
		kfree_skb(skb);
	sent.clear();
	delivered.clear();
	for (ip_dst *rt : routes) {
		EXPECT_EQ(atomic_read(&rt->dst.__refcnt), 1) << "a packet kept its route";
		free(rt);
	}
	free(neigh);
	free(dev);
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
