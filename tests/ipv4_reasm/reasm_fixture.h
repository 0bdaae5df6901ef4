// A namespace of its own for each test, with its statistics tables and a
// device the fragments arrive on; fragments built from a description.
#pragma once
#include "../net_core/net_fixture.h"
#include "fakes.h"
#include "fake_printk.h"
#include <cstring>
#include <string>
#include <net/inetpeer.h>
#include <net/ip.h>
#include <net/net_namespace.h>
#include <net/snmp.h>
#include <orvane/abi/icmp.h>
#include <orvane/slab.h>
#include <orvane/byteorder.h>
#include <orvane/hardirq.h>
#include <orvane/jiffies.h>
#include <orvane/skbuff.h>
#include <orvane/timer.h>

extern "C" int net_sysctl_init(void);

inline void reasm_boot_once()
{
	static bool done = [] {
		skb_init();
		net_boot_once();
		EXPECT_EQ(net_sysctl_init(), 0);
		inet_peer_setup();
		ipv4_fragment_setup();
		return true;
	}();
	(void)done;
}

// Byte pos of a datagram as the fragment tagged tag carries it.
inline u8 frag_byte(u8 tag, int pos) { return (u8)(tag * 37 + pos * 7 + (pos >> 8)); }

struct reasm_env : net_registry {
	net_namespace *net = nullptr;
	net_device *dev = nullptr;

	void SetUp() override
	{
		net_registry::SetUp();
		reasm_boot_once();
		net = clone_isolated();
		ASSERT_EQ(snmp_mib_init(&net->ipv4.mib.ip_statistics, IP_MIB_MAX * sizeof(unsigned long)), 0);
		dev = add("frag0", net);
		icmp_log.clear();
		fake_printk_clear();
	}
	void TearDown() override
	{
		snmp_mib_free(&net->ipv4.mib.ip_statistics);
		net_registry::TearDown();
	}
	unsigned long stat(int field) const { return net->ipv4.mib.ip_statistics.copy[0][field]; }

	// A fragment: payload bytes [off, off + len) of datagram id, each byte
	// frag_byte(tag, position).
	skbuff *frag(u16 id, int off, int len, bool mf, u8 tag = 1, u32 src = ip4(192, 0, 2, 1), u8 proto = 17)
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
		iph->daddr = cpu_to_be32(ip4(198, 51, 100, 7));
		u8 *p = (u8 *)skb_put(skb, len);
		for (int i = 0; i < len; i++)
			p[i] = frag_byte(tag, off + i);
		skb->dev = dev;
		skb->ip_summed = CHECKSUM_NONE;
		return skb;
	}
	int defrag(skbuff *skb, u32 user = IP_DEFRAG_LOCAL_DELIVER) { return ip_defrag(skb, user); }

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
	void run_timers_to(u32 when)
	{
		jiffies = when;
		preempt_count_add(SOFTIRQ_OFFSET);
		timer_run_softirq(nullptr);
		preempt_count_add(-SOFTIRQ_OFFSET);
	}
};
