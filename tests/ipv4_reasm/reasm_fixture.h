// Reassembly and header options over the whole IPv4 stack: two devices
// (no ARP) whose frames are kept with the device that sent them, a
// loopback for the local routes, fragments and packets routed by the real
// input lookup as receive would route them, and the ICMP errors read back
// from the frames the devices sent.
#pragma once
#include "../ipv4_devinet/devinet_fixture.h"
#include "fake_printk.h"
#include "softnet_boot.h"
#include <cstring>
#include <string>
#include <net/dst.h>
#include <net/icmp.h>
#include <net/inetpeer.h>
#include <net/ip.h>
#include <net/net_namespace.h>
#include <net/route.h>
#include <net/snmp.h>
#include <orvane/abi/icmp.h>
#include <orvane/slab.h>
#include <orvane/byteorder.h>
#include <orvane/hardirq.h>
#include <orvane/jiffies.h>
#include <orvane/skbuff.h>
#include <orvane/timer.h>
#include <asm/checksum.h>

constexpr u32 ip4(u32 a, u32 b, u32 c, u32 d) { return a << 24 | b << 16 | c << 8 | d; }

constexpr u32 US = ip4(10, 0, 0, 1);      // frag0's address
constexpr u32 SENDER = ip4(10, 0, 0, 2);  // the peer on frag0's link
constexpr u32 OUT_SRC = ip4(10, 2, 2, 2); // frag1's address
constexpr u32 LOCAL_ADDR = ip4(10, 9, 9, 9); // a second address of this host

// An ICMP error as a device sent it.
struct sent_icmp {
	int type, code;
	u32 info;       // host order
	__be32 saddr;   // of the packet the error is about
	u16 id, offset; // its identification and fragment offset (8-byte units)
	int ifindex;    // the device the error left by
	__be32 from, to;
};

// Frames the devices sent, with the device.
inline std::vector<std::pair<int, std::vector<u8>>> reasm_frames;
inline netdev_tx_t reasm_xmit(struct skbuff *skb, struct net_device *dev)
{
	reasm_frames.push_back({dev->ifindex, std::vector<u8>(skb->data, skb->data + skb->len)});
	kfree_skb(skb);
	return NETDEV_TX_OK;
}
inline const netdev_methods reasm_ops = {.ndo_start_xmit = reasm_xmit};

// Byte pos of a datagram as the fragment tagged tag carries it.
inline u8 frag_byte(u8 tag, int pos) { return (u8)(tag * 37 + pos * 7 + (pos >> 8)); }

struct reasm_env : devinet_test {
	net_namespace *net = &init_net;
	net_device *dev = nullptr, *dev2 = nullptr, *lo = nullptr;
	int saved_ratemask = 0, saved_timeout = 0;

	static void noarp_setup(struct net_device *d)
	{
		ether_setup(d);
		d->netdev_ops = &reasm_ops;
		d->features |= NETIF_F_DIRECT_XMIT;
		d->flags |= IFF_NOARP;
	}
	net_device *up(const char *name, const char *addr, int prefix) { return eth_up(name, noarp_setup, addr, prefix); }

	void SetUp() override
	{
		devinet_test::SetUp();
		// The network core's destination start-up: entries freed while
		// packets hold them are collected later, and leave a device going.
		static bool dst_booted = (dst_init(), true);
		(void)dst_booted;
		softnet_boot();
		lo = loopback_register();
		dev = up("frag0", "10.0.0.1", 24);
		ASSERT_EQ(add(dev, "10.9.9.9", 32), 0);
		dev2 = up("frag1", "10.2.2.2", 24);
		// Every error is sent: none is held back by the rate limit.
		saved_ratemask = net->ipv4.sysctl_icmp_ratemask;
		net->ipv4.sysctl_icmp_ratemask = 0;
		saved_timeout = net->ipv4.frags.timeout;
		netns_mib &m = net->ipv4.mib;
		for (int c = 0; c < 2; c++)
			memset(m.ip_statistics.copy[c], 0, IP_MIB_MAX * sizeof(unsigned long));
		reasm_frames.clear();
		fake_printk_clear();
	}
	void TearDown() override
	{
		// What is still queued expires (and holds its routes till then).
		net->ipv4.frags.timeout = saved_timeout;
		run_timers_to(jiffies + 2 * (u32)saved_timeout + 1);
		EXPECT_EQ(ip_frag_queue_count(net), 0);
		net->ipv4.sysctl_icmp_ratemask = saved_ratemask;
		release_over_loopback(lo);
		reasm_frames.clear();
	}
	static void drain() { route_cache_drain(); }
	unsigned long stat(int field) const
	{
		const snmp_mib_pair &m = net->ipv4.mib.ip_statistics;
		return m.copy[0][field] + m.copy[1][field];
	}

	// Routes a received packet as receive does: 0 or the lookup's error.
	static int route_in(skbuff *skb)
	{
		const iphdr *iph = ip_hdr(skb);
		rcu_read_lock();
		int err = ip_route_input(skb, iph->daddr, iph->saddr, iph->tos, skb->dev);
		rcu_read_unlock();
		return err;
	}

	// A fragment: payload bytes [off, off + len) of datagram id, each byte
	// frag_byte(tag, position), arrived on frag0 and routed to us.
	skbuff *frag(u16 id, int off, int len, bool mf, u8 tag = 1, u32 src = SENDER, u8 proto = 17)
	{
		return frag_on(dev, US, id, off, len, mf, tag, src, proto);
	}
	// The same, to dst, arrived on `on`.
	skbuff *frag_on(net_device *on, u32 dst, u16 id, int off, int len, bool mf, u8 tag = 1, u32 src = SENDER,
			u8 proto = 17)
	{
		skbuff *skb = alloc_skb(64 + 20 + len, GFP_ATOMIC);
		skb_reserve(skb, 32);
		skb_reset_network_header(skb);
		iphdr *iph = (iphdr *)skb_put(skb, 20);
		memset(iph, 0, 20);
		iph->version = 4;
		iph->ihl = 5;
		iph->ttl = 64;
		iph->protocol = proto;
		iph->id = cpu_to_be16(id);
		iph->tot_len = cpu_to_be16((u16)(20 + len));
		iph->frag_off = cpu_to_be16((u16)((off >> 3) | (mf ? IP_MF : 0)));
		iph->saddr = cpu_to_be32(src);
		iph->daddr = cpu_to_be32(dst);
		ip_send_check(iph);
		u8 *p = (u8 *)skb_put(skb, len);
		for (int i = 0; i < len; i++)
			p[i] = frag_byte(tag, off + i);
		skb->dev = on;
		skb->protocol = cpu_to_be16(ETH_P_IP);
		skb->pkt_type = PACKET_HOST;
		skb->ip_summed = CHECKSUM_NONE;
		// A device outside this namespace's routes: the fragment goes by
		// its device alone.
		if (dev_net(on) == &init_net) {
			EXPECT_EQ(route_in(skb), 0);
		}
		return skb;
	}
	int defrag(skbuff *skb, u32 user = IP_DEFRAG_LOCAL_DELIVER)
	{
		local_bh_disable();
		int r = ip_defrag(skb, user);
		local_bh_enable();
		return r;
	}

	// The whole datagram, linear part and fragment list, without its header.
	static std::vector<u8> payload(skbuff *skb)
	{
		std::vector<u8> v;
		unsigned ihl = ip_hdrlen(skb);
		v.insert(v.end(), skb->data + ihl, skb->data + skb_headlen(skb));
		for (skbuff *fp = skb_shinfo(skb)->frag_list; fp; fp = fp->next)
			v.insert(v.end(), fp->data, fp->data + skb_headlen(fp));
		return v;
	}
	static void run_timers_to(u32 when)
	{
		jiffies = when;
		preempt_count_add(SOFTIRQ_OFFSET);
		timer_run_softirq(nullptr);
		preempt_count_add(-SOFTIRQ_OFFSET);
	}

	// The ICMP messages the devices sent since the last call.
	static std::vector<sent_icmp> icmps()
	{
		std::vector<sent_icmp> v;
		for (auto &[ifindex, f] : reasm_frames) {
			if (f.size() < ETH_HLEN + 20 + 8 + 20 || f[12] != 0x08 || f[13] != 0x00)
				continue;
			const u8 *ip = &f[ETH_HLEN];
			if (ip[9] != IPPROTO_ICMP)
				continue;
			EXPECT_EQ(ip_fast_csum(ip, ip[0] & 15), 0) << "the error's header checksum";
			const u8 *ic = ip + (ip[0] & 15) * 4;
			size_t icmp_len = f.size() - (size_t)(ic - f.data());
			EXPECT_EQ(csum_fold(csum_partial(ic, (int)icmp_len, 0)), 0) << "the error's checksum";
			const u8 *q = ic + 8; // the quoted header
			sent_icmp s;
			s.type = ic[0];
			s.code = ic[1];
			s.info = (u32)ic[4] << 24 | ic[5] << 16 | ic[6] << 8 | ic[7];
			memcpy(&s.saddr, q + 12, 4);
			s.id = (u16)(q[4] << 8 | q[5]);
			s.offset = (u16)((q[6] << 8 | q[7]) & IP_OFFSET);
			s.ifindex = ifindex;
			memcpy(&s.from, ip + 12, 4);
			memcpy(&s.to, ip + 16, 4);
			v.push_back(s);
		}
		reasm_frames.clear();
		return v;
	}
};
