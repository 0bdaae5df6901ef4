// The "nat" table and its hooks over tracking of the initial namespace
// (hand-made IPv4 packets, tracked by the test's layer-3 tracker), the
// real rule engine and the stand-ins of the NAT core. Rules are loaded
// through the replace option as user space loads them.
#pragma once
#include "../nf_conntrack/ct_fixture.h"
#include "cred_scope.h"
#include "../nf_tables/nft_boot.h"
#include "nat_doubles.h"
#include <asm/host-user.h>
#include <net/dst.h>
#include <net/flow.h>
#include <net/ip.h>
#include <net/sock.h>
#include <net/netfilter/ip_tables.h>
#include <net/netfilter/x_tables.h>
#include <orvane/abi/nf_nat.h>
#include <orvane/netfilter.h>

constexpr u32 PRE = NF_INET_PRE_ROUTING, LIN = NF_INET_LOCAL_IN, LOUT = NF_INET_LOCAL_OUT,
	      POST = NF_INET_POST_ROUTING;

inline __be32 ip(u32 host) { return __builtin_bswap32(host); }
inline __be16 port(u16 host) { return __builtin_bswap16(host); }

// A target record: the 32-byte header, data padded to 8.
inline std::vector<u8> target_rec(const char *name, const void *data, size_t n)
{
	std::vector<u8> r(32 + ((n + 7) & ~7ul), 0);
	u16 sz = (u16)r.size();
	memcpy(r.data(), &sz, 2);
	strncpy((char *)r.data() + 2, name, 28);
	memcpy(r.data() + 32, data, n);
	return r;
}
inline std::vector<u8> accept_tg()
{
	s32 v = -VERDICT_ACCEPT - 1;
	return target_rec("", &v, 4);
}
inline std::vector<u8> drop_tg()
{
	s32 v = -VERDICT_DROP - 1;
	return target_rec("", &v, 4);
}
// An SNAT or DNAT target to addr (and port when given).
inline std::vector<u8> nat_tg(const char *name, __be32 addr, __be16 p = 0, u32 rangesize = 1)
{
	nat_multi_range mr{};
	mr.rangesize = rangesize;
	mr.range[0].flags = NAT_RANGE_MAP_IPS | (p ? NAT_RANGE_PROTO_SPECIFIED : 0);
	mr.range[0].min_ip = mr.range[0].max_ip = addr;
	mr.range[0].min.all = mr.range[0].max.all = p;
	return target_rec(name, &mr, sizeof(mr));
}

// The "nat" blob: each valid hook's rules before its ACCEPT policy.
struct nat_rules {
	std::vector<std::vector<u8>> chain[5];
	unsigned int count = 0;

	static std::vector<u8> entry(const std::vector<u8> &target)
	{
		ip_rule_entry e{};
		e.target_offset = sizeof(e);
		e.next_offset = (u16)(sizeof(e) + target.size());
		std::vector<u8> b((const u8 *)&e, (const u8 *)&e + sizeof(e));
		b.insert(b.end(), target.begin(), target.end());
		return b;
	}
	std::vector<u8> replace(u32 num_counters, u32 counters_addr) const
	{
		ip_rule_replace r{};
		strcpy(r.name, "nat");
		r.valid_hooks = 0x19;
		std::vector<u8> blob;
		u32 n = 0;
		for (u32 h : {PRE, LOUT, POST}) {
			r.hook_entry[h] = (u32)blob.size();
			for (auto &t : chain[h]) {
				auto e = entry(t);
				blob.insert(blob.end(), e.begin(), e.end());
				n++;
			}
			r.underflow[h] = (u32)blob.size();
			auto e = entry(accept_tg());
			blob.insert(blob.end(), e.begin(), e.end());
			n++;
		}
		char errname[32] = "ERROR";
		auto e = entry(target_rec("ERROR", errname, 30));
		blob.insert(blob.end(), e.begin(), e.end());
		r.num_entries = n + 1;
		r.size = (u32)blob.size();
		r.num_counters = num_counters;
		r.counters = counters_addr;
		std::vector<u8> v((const u8 *)&r, (const u8 *)&r + sizeof(r));
		v.insert(v.end(), blob.begin(), blob.end());
		return v;
	}
};

struct nat_test : ct_test {
	sock ctl_sk{};
	char *umem = nullptr;
	bool nat_up = false;

	void SetUp() override
	{
		ct_test::SetUp();
		nft_boot_tables();
		nat_log = nat_calls{};
		ctl_sk.net = &init_net;
		umem = (char *)host_user_map(64 * 1024);
		ASSERT_EQ(nf_nat_rule_init(), 0);
		nat_up = true;
	}
	void TearDown() override
	{
		release_all();
		if (nat_up)
			nf_nat_rule_fini();
		EXPECT_EQ(ip_nat_decode_session, nullptr);
		EXPECT_EQ(init_net.ipv4.nat_table, nullptr);
		host_user_unmap();
		ct_test::TearDown();
	}
	// Loads rules into the namespace's "nat" table: 0 or the error.
	int load(const nat_rules &r)
	{
		cred_scope admin(true);
		u32 old = init_net.ipv4.nat_table->private_->number;
		constexpr size_t COUNTERS_AT = 48 * 1024;
		auto v = r.replace(old, (u32)(uintptr_t)(umem + COUNTERS_AT));
		memcpy(umem, v.data(), v.size());
		return nf_setsockopt(&ctl_sk, PF_INET, IPT_SO_SET_REPLACE, const_io_buf::user(umem), (unsigned int)v.size());
	}
	// The registered NAT hook at hook (the only one there).
	nf_hook_entry *hook_at(unsigned int hook)
	{
		nf_hook_entry *found = nullptr;
		nf_hook_entry *e;
		list_for_each_entry(e, &nf_hooks[NFPROTO_IPV4][hook], list)
		{
			EXPECT_EQ(found, nullptr);
			found = e;
		}
		return found;
	}
	unsigned int run(unsigned int hook, skbuff *skb)
	{
		nf_hook_entry *e = hook_at(hook);
		EXPECT_NE(e, nullptr);
		return e->hook(hook, skb, nullptr, nullptr, nullptr);
	}
	// A tracked packet (NEW for a connection's first) through a NAT hook.
	skbuff *through(unsigned int hook, const pkt &p, unsigned int *verdict = nullptr)
	{
		skbuff *skb = in(p);
		unsigned int v = run(hook, skb);
		if (verdict)
			*verdict = v;
		return skb;
	}
	static __be32 saddr(skbuff *skb) { return ip_hdr(skb)->saddr; }
	static __be32 daddr(skbuff *skb) { return ip_hdr(skb)->daddr; }
};
