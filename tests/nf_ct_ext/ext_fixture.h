// Tracking started through the per-namespace operations, so every
// namespace has its listings and settings; the packets and the test's IPv4
// tracker are those of tests/nf_conntrack, whose tracker here also prints
// its addresses.
#pragma once
#include "../nf_conntrack/ct_fixture.h"
#include "fake_crypto_deps.h"
#include "proc_read.h"
#include <string>
#include <net/netfilter/nf_conntrack_extend.h>
#include <orvane/seq_file.h>
#include <orvane/sysctl.h>
#include <orvane/list.h>

inline int print_addrs(seq_file *s, const nf_conntrack_tuple *t)
{
	return seq_printf(s, "src=%pI4 dst=%pI4 ", &t->src.u3.ip, &t->dst.u3.ip);
}

// An entry of net's sysctl set by its whole path ("net/netfilter/...").
inline sysctl_table *ct_sysctl(net_namespace *net, const std::string &path)
{
	sysctl_table_header *h;
	list_for_each_entry (h, &net->sysctls.list, list)
		for (sysctl_table *e = h->caller_table; e->name; e++) {
			std::string p = e->name;
			for (sysctl_table *d = e->parent; d; d = d->parent)
				p = std::string(d->name) + "/" + p;
			if (p == path)
				return e;
		}
	return nullptr;
}
inline std::string sysctl_read(sysctl_table *e)
{
	char buf[64] = {};
	size_t len = sizeof(buf);
	loff_t pos = 0;
	int err = e->handler(e, 0, io_buf::kernel(buf), &len, &pos);
	return err ? "<error " + std::to_string(err) + ">" : std::string(buf, len);
}
inline int sysctl_write(sysctl_table *e, const char *text)
{
	char buf[32] = {};
	std::strncpy(buf, text, sizeof(buf) - 1);
	size_t len = std::strlen(buf);
	loff_t pos = 0;
	return e->handler(e, 1, io_buf::kernel(buf), &len, &pos);
}

// The two files named "nf_conntrack": the statistics begin with their
// header, the listing does not.
inline const file_operations *ct_proc_fops(bool stat)
{
	for (auto &e : fake_proc_entries)
		if (e.name == "nf_conntrack" &&
		    (proc_read_net(e.fops, &init_net).rfind("entries", 0) == 0) == stat)
			return e.fops;
	return nullptr;
}
inline int ct_proc_files()
{
	int n = 0;
	for (auto &e : fake_proc_entries)
		n += e.name == "nf_conntrack";
	return n;
}

struct ext_test : ct_test {
	void SetUp() override
	{
		prepare();
		test_ipv4.print_tuple = print_addrs;
		nf_conntrack_htable_size = 64;
		ASSERT_EQ(nf_conntrack_pernet_register(), 0);
		ASSERT_EQ(nf_conntrack_l3proto_register(&test_ipv4), 0);
		ASSERT_EQ(nf_conntrack_l4proto_register(&nf_conntrack_l4proto_udp4), 0);
		registered_ops = true;
	}
	void TearDown() override
	{
		release_all();
		if (registered_ops) {
			nf_conntrack_l4proto_unregister(&nf_conntrack_l4proto_udp4);
			nf_conntrack_l3proto_unregister(&test_ipv4);
			nf_conntrack_pernet_unregister();
		}
		nf_conntrack_htable_size = 0;
		nf_conntrack_max = 0;
		nf_ct_acct = false;
		test_ipv4.print_tuple = test_ip_print;
		EXPECT_EQ(ct_proc_files(), 0);
		EXPECT_EQ(ip_ct_attach, nullptr);
		rtnl_test::TearDown();
	}
	static std::string listing(net_namespace *net = &init_net, size_t chunk = 4096)
	{
		return proc_read_net(ct_proc_fops(false), net, chunk);
	}
	static std::string stats(net_namespace *net = &init_net) { return proc_read_net(ct_proc_fops(true), net); }
	bool registered_ops = false;
};
