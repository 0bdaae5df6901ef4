// IPv4 tracking, the family glue and defragmentation registered over the
// whole IPv4 stack as ipv4_udp runs it, with tracking started on the
// initial namespace. Packets go through the registered hooks with their
// data at the IP header.
#pragma once
#include "../ipv4_udp/udp_fixture.h"
#include <string>
#include <net/netfilter/nf_conntrack.h>
#include <net/netfilter/nf_conntrack_ipv4.h>
#include <net/netfilter/nf_conntrack_helper.h>
#include <net/netfilter/nf_conntrack_extend.h>
#include <orvane/netfilter.h>
#include <orvane/slab.h>

// What the bound logger was asked to print, one prefix per call.
inline std::vector<std::string> logged;
inline void record_log(u8, unsigned int, const skbuff *, const net_device *, const net_device *,
		       const nf_log_settings *, const char *prefix)
{
	logged.push_back(prefix);
}
inline nf_log_backend test_logger = {nullptr, record_log, "test", {}};

// What the hooks let through, for the caller to continue with.
inline std::vector<skbuff *> passed;
inline int pass_on(skbuff *skb)
{
	passed.push_back(skb);
	return 0;
}

inline std::vector<u8> icmp_msg(u8 type, u8 code, u16 id, std::vector<u8> rest = {})
{
	std::vector<u8> b = {type, code, 0, 0, (u8)(id >> 8), (u8)id, 0, 1};
	b.insert(b.end(), rest.begin(), rest.end());
	u16 sum = (u16)~ones_sum(b);
	b[2] = (u8)(sum >> 8), b[3] = (u8)sum;
	return b;
}

struct nf4_test : udp_test {
	std::vector<skbuff *> held;

	void SetUp() override
	{
		udp_test::SetUp();
		logged.clear();
		passed.clear();
		nf_conntrack_htable_size = 64;
		ASSERT_EQ(nf_conntrack_net_start(&init_net), 0);
		ASSERT_EQ(nf_ip_glue_init(), 0);
		ASSERT_EQ(nf_defrag_ipv4_init(), 0);
		ASSERT_EQ(nf_conntrack_l3proto_ipv4_init(), 0);
		ASSERT_EQ(nf_log_register(NFPROTO_IPV4, &test_logger), 0);
		init_net.ct.sysctl_log_invalid = 0;
		init_net.ct.sysctl_checksum = 1;
	}
	// Frees what the test still has, passed on or not.
	void free_packets()
	{
		for (skbuff *s : passed)
			kfree_skb(s);
		passed.clear();
		for (skbuff *s : held)
			kfree_skb(s);
		held.clear();
	}
	void TearDown() override
	{
		free_packets();
		nf_log_unregister(&test_logger);
		nf_conntrack_l3proto_ipv4_fini();
		nf_defrag_ipv4_fini();
		nf_ip_glue_fini();
		nf_conntrack_net_stop(&init_net);
		nf_conntrack_htable_size = 0;
		udp_test::TearDown();
	}

	// An IP datagram with its data at the IP header; held by the test.
	skbuff *ip_pkt(u8 proto, __be32 s, __be32 d, const std::vector<u8> &payload, u16 frag_off = 0, u16 id = 0,
		       ip_dst *rt = nullptr)
	{
		skbuff *skb = test_local_datagram(dev, rt ? rt : in_rt, proto, s, d, payload, frag_off);
		skb_push(skb, sizeof(iphdr));
		ip_hdr(skb)->id = cpu_to_be16(id);
		ip_send_check(ip_hdr(skb));
		held.push_back(skb);
		return skb;
	}
	void forget(skbuff *skb) { std::erase(held, skb); }

	// The hooks of one point: 1 when the packet goes on (then in
	// `passed`), else what the core answered (the packet is gone).
	int hook(unsigned int point, skbuff *skb)
	{
		forget(skb);
		bool in = point == NF_INET_PRE_ROUTING || point == NF_INET_LOCAL_IN;
		int r = nf_hook_slow(NFPROTO_IPV4, point, skb, in ? dev : nullptr, in ? nullptr : dev, pass_on,
				     NF_IP_PRI_FIRST);
		if (r == 1)
			pass_on(skb);
		return r;
	}
	// Received and delivered locally: tracked and confirmed.
	int receive_pkt(skbuff *skb)
	{
		int r = hook(NF_INET_PRE_ROUTING, skb);
		return r == 1 ? hook(NF_INET_LOCAL_IN, take_passed(skb)) : r;
	}
	// Sent from here: tracked and confirmed.
	int send_pkt(skbuff *skb)
	{
		int r = hook(NF_INET_LOCAL_OUT, skb);
		return r == 1 ? hook(NF_INET_POST_ROUTING, take_passed(skb)) : r;
	}
	static skbuff *take_passed(skbuff *skb)
	{
		std::erase(passed, skb);
		return skb;
	}

	static nf_conn *ct_of(const skbuff *skb, ip_conntrack_info *ctinfo = nullptr)
	{
		ip_conntrack_info c;
		nf_conn *ct = nf_ct_get(skb, &c);
		if (ctinfo)
			*ctinfo = c;
		return ct;
	}
	nf_ct_stat &stat() { return *init_net.ct.stat; }
};
