// nft_fixture.h: the rule tables over the whole IPv4 stack: rule blobs
// built by hand, a test table registered through the engine, packets made
// with their IPv4 header at the data pointer as the hooks see them.
#pragma once
#include "../ipv4_udp/udp_fixture.h"
#include "cred_scope.h"
#include "nft_boot.h"
#include "fake_module.h"
#include <asm/host-user.h>
#include <net/netfilter/ip_tables.h>
#include <orvane/err.h>
#include <functional>

constexpr u32 H_IN = 1, H_OUT = 3;
constexpr u32 HOOKS_IO = 1u << H_IN | 1u << H_OUT;

inline std::vector<u8> bytes_of(const void *p, size_t n) { return std::vector<u8>((const u8 *)p, (const u8 *)p + n); }

// A match or target record: the 32-byte header and data padded to 8.
inline std::vector<u8> ext_rec(const char *name, const void *data, size_t n, u8 rev = 0, size_t pad_to = 0)
{
	size_t dsz = pad_to ? pad_to : (n + 7) & ~7ul;
	std::vector<u8> r(32 + dsz, 0);
	u16 sz = (u16)r.size();
	memcpy(r.data(), &sz, 2);
	strncpy((char *)r.data() + 2, name, 28);
	r[31] = rev;
	if (n)
		memcpy(r.data() + 32, data, n);
	return r;
}
inline std::vector<u8> std_tg(s32 verdict) { return ext_rec("", &verdict, 4); }
inline std::vector<u8> err_tg(const char *chain)
{
	char n[32] = {};
	strncpy(n, chain, 29);
	return ext_rec("ERROR", n, 30, 0, 32);
}
inline std::vector<u8> tcp_mt(u16 slo, u16 shi, u16 dlo, u16 dhi, u8 inv = 0, u8 option = 0, u8 fmask = 0,
			      u8 fcmp = 0)
{
	xt_tcp t = {{slo, shi}, {dlo, dhi}, option, fmask, fcmp, inv};
	return ext_rec("tcp", &t, sizeof(t));
}
inline std::vector<u8> udp_mt(u16 slo, u16 shi, u16 dlo, u16 dhi, u8 inv = 0)
{
	xt_udp u = {{slo, shi}, {dlo, dhi}, inv, 0};
	return ext_rec("udp", &u, sizeof(u));
}
constexpr s32 V_DROP = -1, V_ACCEPT = -2, V_RETURN = -5;

struct rule {
	ip_rule_ip ip{};
	std::vector<std::vector<u8>> matches;
	std::vector<u8> target = std_tg(V_ACCEPT);
	u8 acl_log = 0, acl_hook = 0;
	u16 acl_tag = 0;
	u32 acl_id = 0;
	int jump = -1; // index of the rule a standard target jumps to
};

// A blob with its layout.
struct blob {
	std::vector<u8> bytes;
	std::vector<u32> offs;
	u32 hook_entry[5] = {}, underflow[5] = {};
	u32 valid = HOOKS_IO;

	static std::vector<u8> encode(const rule &r)
	{
		ip_rule_entry e{};
		e.ip = r.ip;
		std::vector<u8> m;
		for (auto &x : r.matches)
			m.insert(m.end(), x.begin(), x.end());
		e.target_offset = (u16)(136 + m.size());
		e.next_offset = (u16)(e.target_offset + r.target.size());
		e.acl_log = r.acl_log;
		e.acl_hook = r.acl_hook;
		e.acl_tag = r.acl_tag;
		e.acl_id = r.acl_id;
		std::vector<u8> b = bytes_of(&e, sizeof(e));
		b.insert(b.end(), m.begin(), m.end());
		b.insert(b.end(), r.target.begin(), r.target.end());
		return b;
	}
	// Lays the rules out; a rule with jump >= 0 gets that rule's offset.
	explicit blob(const std::vector<rule> &rules)
	{
		for (auto &r : rules) {
			offs.push_back((u32)bytes.size());
			auto b = encode(r);
			bytes.insert(bytes.end(), b.begin(), b.end());
		}
		for (size_t i = 0; i < rules.size(); i++)
			if (rules[i].jump >= 0)
				set_verdict((int)i, (s32)offs[(size_t)rules[i].jump]);
	}
	ip_rule_entry *at(int i) { return (ip_rule_entry *)(bytes.data() + offs[(size_t)i]); }
	void set_verdict(int i, s32 v)
	{
		u16 toff; // the rule may be misaligned on purpose
		memcpy(&toff, bytes.data() + offs[(size_t)i] + offsetof(ip_rule_entry, target_offset), 2);
		memcpy(bytes.data() + offs[(size_t)i] + toff + 32, &v, 4);
	}
	void hook(u32 h, int entry, int policy)
	{
		hook_entry[h] = offs[(size_t)entry];
		underflow[h] = offs[(size_t)policy];
	}
	// The replace record: header then blob.
	std::vector<u8> replace(const char *name, u32 num_counters = 0, u32 counters = 0, int nrules = -1) const
	{
		ip_rule_replace r{};
		strncpy(r.name, name, 31);
		r.valid_hooks = valid;
		r.num_entries = nrules >= 0 ? (u32)nrules : (u32)offs.size();
		r.size = (u32)bytes.size();
		memcpy(r.hook_entry, hook_entry, sizeof(hook_entry));
		memcpy(r.underflow, underflow, sizeof(underflow));
		r.num_counters = num_counters;
		r.counters = counters;
		std::vector<u8> v = bytes_of(&r, sizeof(r));
		v.insert(v.end(), bytes.begin(), bytes.end());
		return v;
	}
};

// INPUT: [0] tcp dport 80 ACCEPT, [1] jump to the user chain, [2] policy DROP;
// OUTPUT: [3] policy ACCEPT; user chain "web": [4] head, [5] udp sport 53
// ACCEPT, [6] RETURN; [7] the end.
inline std::vector<rule> sample_rules()
{
	std::vector<rule> r(8);
	r[0].ip.proto = 6;
	r[0].matches = {tcp_mt(0, 0xffff, 80, 80)};
	r[1].jump = 5;
	r[2].target = std_tg(V_DROP);
	r[4].target = err_tg("web");
	r[5].ip.proto = 17;
	r[5].matches = {udp_mt(53, 53, 0, 0xffff)};
	r[6].target = std_tg(V_RETURN);
	r[7].target = err_tg("ERROR");
	return r;
}
inline blob sample_blob()
{
	blob b(sample_rules());
	b.hook(H_IN, 0, 2);
	b.hook(H_OUT, 3, 3);
	return b;
}

struct nft_test : udp_test {
	xt_table tmpl{};
	std::vector<xt_table *> tables;

	void SetUp() override
	{
		udp_test::SetUp();
		nft_boot_tables();
		fake_module_reset();
		strcpy(tmpl.name, "filt");
		tmpl.valid_hooks = HOOKS_IO;
		tmpl.af = NFPROTO_IPV4;
	}
	void TearDown() override
	{
		for (xt_table *t : tables)
			ipt_unregister_table(&init_net, t);
		tables.clear();
		udp_test::TearDown();
	}
	// Registers b as table name; the error or 0.
	int install(const blob &b, const char *name = "filt")
	{
		xt_table t = tmpl;
		strcpy(t.name, name);
		t.valid_hooks = b.valid;
		auto rep = b.replace(name);
		xt_table *r = ipt_register_table(&init_net, &t, (const ip_rule_replace *)rep.data());
		if (IS_ERR(r))
			return (int)PTR_ERR(r);
		tables.push_back(r);
		return 0;
	}
	xt_table *table(const char *name = "filt")
	{
		for (xt_table *t : tables)
			if (!strcmp(t->name, name))
				return t;
		return nullptr;
	}
	ip_rule_entry *live_rule(int i, const char *name = "filt")
	{
		xt_rule_set *s = table(name)->private_;
		u32 off = 0;
		for (int k = 0; k < i; k++)
			off += ((ip_rule_entry *)((char *)s->entries + off))->next_offset;
		return (ip_rule_entry *)((char *)s->entries + off);
	}
};

// A packet as a hook sees it: the IPv4 header at the data pointer.
struct pkt {
	u8 proto = 6;
	__be32 src = PEER, dst = US;
	u16 frag_off = 0;
	std::vector<u8> l4;
	static std::vector<u8> ports(u16 s, u16 d, size_t len = 20)
	{
		std::vector<u8> v(len, 0);
		v[0] = (u8)(s >> 8), v[1] = (u8)s, v[2] = (u8)(d >> 8), v[3] = (u8)d;
		if (len >= 20)
			v[12] = 5 << 4;
		return v;
	}
	skbuff *make() const
	{
		skbuff *skb = alloc_skb(256 + (unsigned int)l4.size(), GFP_KERNEL);
		skb_reserve(skb, 64);
		auto *iph = (iphdr *)skb_put(skb, sizeof(iphdr));
		memset(iph, 0, sizeof(*iph));
		iph->version = 4;
		iph->ihl = 5;
		iph->tot_len = cpu_to_be16((u16)(20 + l4.size()));
		iph->ttl = 64;
		iph->protocol = proto;
		iph->frag_off = cpu_to_be16(frag_off);
		iph->saddr = src;
		iph->daddr = dst;
		if (!l4.empty())
			memcpy(skb_put(skb, (unsigned int)l4.size()), l4.data(), l4.size());
		skb_reset_network_header(skb);
		return skb;
	}
};

inline pkt tcp_pkt(u16 s, u16 d) { return pkt{6, PEER, US, 0, pkt::ports(s, d)}; }
inline pkt udp_pkt(u16 s, u16 d) { return pkt{17, PEER, US, 0, pkt::ports(s, d, 8)}; }
