// Each namespace's tracking as user space sees it: accounting and its
// switch, the connection listing, the statistics file, the settings, and
// what a namespace made later gets.
#include <regex>
#include <set>
#include "ext_fixture.h"
#include <net/netfilter/nf_conntrack_helper.h>
#include <orvane/kernel.h>
#include <orvane/err.h>
#include <orvane/abi/sched.h>

extern "C" void (*fake_slab_on_alloc)(size_t size);
extern "C" int fake_slab_fail_after;

namespace {

// Splits at newlines and keeps each newline in its line, so expected lines must end in one.
// "a\nb\n" gives "a\n" and "b\n" and leaves at == 4, the text's size; a tail without a newline
// leaves at short and fails the check. Being a set, the result ignores bucket order and holds
// equal lines once.
std::set<std::string> lines_of(const std::string &text)
{
	std::set<std::string> lines;
	size_t at = 0;
	for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
		lines.insert(text.substr(at, nl + 1 - at));
	EXPECT_EQ(at, text.size()) << "a line without its end: " << text;
	return lines;
}

// An array, not a pointer: the tests use sizeof(STAT_HEADER) - 1 as the header's length without
// its terminating NUL.
const char STAT_HEADER[] = "entries  searched found new invalid ignore delete delete_list insert insert_failed drop "
			   "early_drop icmp_error  expect_new expect_create expect_delete\n";

TEST_F(ext_test, accounting_counts_connections_made_while_the_switch_is_on)
{
	pkt a, b, c;
	// Only the source port differs from a's 1000, which is enough to make each packet a connection
	// of its own.
	b.sport = 2000;
	c.sport = 3000;
	nf_conn *ca = pass(a);
	EXPECT_EQ(nf_conn_acct_find(ca), nullptr);
	sysctl_table *sw = ct_sysctl(&init_net, "net/netfilter/nf_conntrack_acct");
	ASSERT_NE(sw, nullptr);
	EXPECT_EQ(sw->mode, 0644u);
	EXPECT_EQ(sysctl_read(sw), "0\n");
	ASSERT_EQ(sysctl_write(sw, "1"), 0);
	EXPECT_EQ(init_net.ct.sysctl_acct, 1);

	nf_conn *cb = pass(b);
	nf_conn_acct_counters *n = nf_conn_acct_find(cb);
	ASSERT_NE(n, nullptr);
	// The only block: right after the header, at a multiple of 8.
	EXPECT_EQ(cb->ext->offset[NF_CT_EXT_ACCT], ALIGN(sizeof(nf_ct_ext), 8u));
	// Together with pass(b) this makes two packets in the original direction and one in reply. The
	// original packet after the reply is also what makes the connection [ASSURED] with 180 seconds
	// in the listing below. The packet of a comes while the switch is on, yet its older connection
	// still gets no counters.
	in(reply_of(b));
	in(b);
	in(a);
	// From the network header on: 20 + 8 bytes each.
	EXPECT_EQ(n[IP_CT_DIR_ORIGINAL].packets, 2u);
	EXPECT_EQ(n[IP_CT_DIR_ORIGINAL].bytes, 56u);
	EXPECT_EQ(n[IP_CT_DIR_REPLY].packets, 1u);
	EXPECT_EQ(n[IP_CT_DIR_REPLY].bytes, 28u);
	EXPECT_EQ(nf_conn_acct_find(ca), nullptr);

	// Off again: the next connection has none, the earlier keeps its own.
	ASSERT_EQ(sysctl_write(sw, "0"), 0);
	EXPECT_EQ(nf_conn_acct_find(pass(c)), nullptr);
	// The same pointer as before: switching off neither removes nor moves the block of an existing
	// connection.
	EXPECT_EQ(nf_conn_acct_find(cb), n);

	// Drops the packets' references first, so that each line shows use=2: the table's and the
	// listing's own.
	release_all();
	std::set<std::string> lines = lines_of(listing());
	EXPECT_EQ(lines.size(), 3u);
	EXPECT_TRUE(lines.count("ipv4     2 udp      17 180 src=10.0.0.1 dst=10.0.0.2 sport=2000 dport=53 packets=2 "
				"bytes=56 src=10.0.0.2 dst=10.0.0.1 sport=53 dport=2000 packets=1 bytes=28 [ASSURED] "
				"mark=0 use=2\n"))
		<< listing();
	// No packets= or bytes= fields: a connection without the accounting block leaves them out. Two
	// packets in one direction keep it [UNREPLIED] at 30 seconds.
	EXPECT_TRUE(lines.count("ipv4     2 udp      17 30 src=10.0.0.1 dst=10.0.0.2 sport=1000 dport=53 [UNREPLIED] "
				"src=10.0.0.2 dst=10.0.0.1 sport=53 dport=1000 mark=0 use=2\n"))
		<< listing();
}

TEST_F(ext_test, the_listing_shows_confirmed_connections_once_with_their_state)
{
	pkt a;
	nf_conn *ca = pass(a);
	ca->mark = 7;
	// Unconfirmed connections are in no bucket and not listed.
	pkt u;
	u.dst = C;
	in(u);
	// Of the 30 seconds, 20 less 400 ticks remain, which the listing rounds down to 19.
	jiffies = jiffies + 10 * HZ + 400;
	// The packet's reference, the table's and the listing's own.
	EXPECT_EQ(listing(), "ipv4     2 udp      17 19 src=10.0.0.1 dst=10.0.0.2 sport=1000 dport=53 [UNREPLIED] "
			     "src=10.0.0.2 dst=10.0.0.1 sport=53 dport=1000 mark=7 use=3\n");
	// A reply: no longer unreplied, not yet assured; its refresh
	// restarts the 30 seconds.
	in(reply_of(a));
	// One more reference than before, since the reply packet is now held too.
	EXPECT_EQ(listing(), "ipv4     2 udp      17 30 src=10.0.0.1 dst=10.0.0.2 sport=1000 dport=53 src=10.0.0.2 "
			     "dst=10.0.0.1 sport=53 dport=1000 mark=7 use=4\n");
	// A timer no longer pending shows 0 seconds.
	ASSERT_TRUE(del_timer(&ca->timeout));
	EXPECT_NE(listing().find(" 17 0 src="), std::string::npos) << listing();
	add_timer(&ca->timeout);
}

TEST_F(ext_test, the_listing_reads_the_same_in_small_pieces)
{
	for (u16 i = 0; i < 40; i++) {
		pkt p;
		p.sport = (u16)(4000 + i);
		pass(p);
	}
	std::string whole = listing();
	EXPECT_EQ(lines_of(whole).size(), 40u);
	// A line is about 140 bytes, so 13 cuts every line into many reads and 200 ends in the middle
	// of one. Even the default 4096 cannot hold all 40 lines at once. A position lost between
	// reads would repeat or drop text.
	EXPECT_EQ(listing(&init_net, 13), whole);
	EXPECT_EQ(listing(&init_net, 200), whole);
}

TEST_F(ext_test, the_statistics_file_has_one_line_after_its_header)
{
	pkt a, b;
	b.sport = 1001;
	pass(a);
	pass(b);
	in(reply_of(a));
	std::string s = stats();
	ASSERT_EQ(s.rfind(STAT_HEADER, 0), 0u) << s;
	std::string data = s.substr(sizeof(STAT_HEADER) - 1);
	// 1 + 12 + 3 fields, one for each of the header's 16 names; the extra spaces fall after
	// entries and before expect_new, as in the header. An index into v below is therefore the
	// column's place in the header, from 0.
	EXPECT_TRUE(std::regex_match(data, std::regex("[0-9a-f]{8}  ([0-9a-f]{8} ){12} ([0-9a-f]{8} ){3}\n"))) << data;
	unsigned int v[16];
	ASSERT_EQ(sscanf(data.c_str(), "%x %x %x %x %x %x %x %x %x %x %x %x %x %x %x %x", &v[0], &v[1], &v[2], &v[3],
			 &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11], &v[12], &v[13], &v[14], &v[15]),
		  16);
	EXPECT_EQ(v[0], 2u);              // entries
	EXPECT_EQ(v[2], stat().found);    // found
	EXPECT_EQ(v[3], 2u);              // new
	EXPECT_EQ(v[8], 2u);              // insert
	EXPECT_EQ(v[13], 0u);             // expect_new
}

TEST_F(ext_test, settings_point_at_the_namespace_and_the_global_limits)
{
	struct {
		const char *path;
		unsigned int mode;
		const char *value;
	} entries[] = {
		{"net/netfilter/nf_conntrack_max", 0644, "512\n"},
		{"net/netfilter/nf_conntrack_count", 0444, "1\n"},
		{"net/netfilter/nf_conntrack_buckets", 0444, "1024\n"},
		{"net/netfilter/nf_conntrack_checksum", 0644, "1\n"},
		{"net/netfilter/nf_conntrack_log_invalid", 0644, "0\n"},
		{"net/netfilter/nf_conntrack_expect_max", 0644, "9\n"},
		{"net/netfilter/nf_conntrack_acct", 0644, "0\n"},
		{"net/nf_conntrack_max", 0644, "512\n"},
	};
	// A value set just for this test, so that reading 9 back shows that the entry reaches this
	// global. It outlives the test and is set back to 0 after the loop.
	nf_ct_expect_limit = 9;
	pass(pkt{});
	for (auto &e : entries) {
		sysctl_table *t = ct_sysctl(&init_net, e.path);
		ASSERT_NE(t, nullptr) << e.path;
		EXPECT_EQ(t->mode, e.mode) << e.path;
		EXPECT_EQ(sysctl_read(t), e.value) << e.path;
	}
	nf_ct_expect_limit = 0;

	// The limit is one for everyone, under both names.
	ASSERT_EQ(sysctl_write(ct_sysctl(&init_net, "net/nf_conntrack_max"), "1234"), 0);
	EXPECT_EQ(nf_conntrack_max, 1234);
	EXPECT_EQ(sysctl_read(ct_sysctl(&init_net, "net/netfilter/nf_conntrack_max")), "1234\n");

	sysctl_table *log = ct_sysctl(&init_net, "net/netfilter/nf_conntrack_log_invalid");
	// The writes run in order on one setting, and after is what it holds then. Only 0 to 255 is
	// accepted, and a refused write is not clamped but keeps the former value: 256 after 255
	// leaves 255, 1000 after 0 leaves 0.
	struct {
		const char *text;
		int err;
		unsigned int after;
	} writes[] = {
		{"255", 0, 255}, {"256", -EINVAL, 255}, {"-1", -EINVAL, 255}, {"17", 0, 17}, {"0", 0, 0}, {"1000", -EINVAL, 0},
	};
	for (auto &w : writes) {
		EXPECT_EQ(sysctl_write(log, w.text), w.err) << w.text;
		EXPECT_EQ(init_net.ct.sysctl_log_invalid, w.after) << w.text;
	}
	ASSERT_EQ(sysctl_write(ct_sysctl(&init_net, "net/netfilter/nf_conntrack_checksum"), "0"), 0);
	EXPECT_EQ(init_net.ct.sysctl_checksum, 0);
}

TEST_F(ext_test, every_namespace_gets_its_own_files_settings_and_switch)
{
	// The start-up namespaces have theirs from the registration.
	net_namespace *n;
	for_each_net (n)
		EXPECT_NE(ct_sysctl(n, "net/netfilter/nf_conntrack_count"), nullptr) << n->vrfid;
	int files = ct_proc_files();
	// The default that a namespace copies into its own switch when it is made. init_net was set up
	// before this and stays at 0.
	nf_ct_acct = true;
	net_namespace *net = clone_isolated();
	ASSERT_FALSE(IS_ERR(net));
	EXPECT_EQ(ct_proc_files(), files + 2);
	EXPECT_EQ(net->ct.sysctl_acct, 1);
	EXPECT_EQ(init_net.ct.sysctl_acct, 0);
	// Compares addresses, not values: an entry still pointing at init_net's field could hold an
	// equal value. The last two are the limits shared by all namespaces.
	struct {
		const char *path;
		void *data;
	} own[] = {
		{"net/netfilter/nf_conntrack_count", &net->ct.count},
		{"net/netfilter/nf_conntrack_buckets", &net->ct.htable_size},
		{"net/netfilter/nf_conntrack_checksum", &net->ct.sysctl_checksum},
		{"net/netfilter/nf_conntrack_log_invalid", &net->ct.sysctl_log_invalid},
		{"net/netfilter/nf_conntrack_acct", &net->ct.sysctl_acct},
		{"net/netfilter/nf_conntrack_max", &nf_conntrack_max},
		{"net/netfilter/nf_conntrack_expect_max", &nf_ct_expect_limit},
	};
	for (auto &e : own) {
		sysctl_table *t = ct_sysctl(net, e.path);
		ASSERT_NE(t, nullptr) << e.path;
		EXPECT_EQ(t->data, e.data) << e.path;
	}
	EXPECT_EQ(ct_sysctl(net, "net/nf_conntrack_max"), nullptr);

	// Its connections are its own, counted from the start.
	skbuff *skb = make_pkt(pkt{});
	// Passed by hand because the packet must enter through net. Confirming puts the connection in
	// net's table, and freeing the skb drops the packet's reference, hence use=2 below.
	EXPECT_EQ(nf_conntrack_in(net, 2, NF_INET_PRE_ROUTING, skb), VERDICT_ACCEPT);
	EXPECT_EQ(__nf_conntrack_confirm(skb), VERDICT_ACCEPT);
	kfree_skb(skb);
	EXPECT_EQ(listing(), "");
	EXPECT_EQ(listing(net), "ipv4     2 udp      17 30 src=10.0.0.1 dst=10.0.0.2 sport=1000 dport=53 packets=1 "
				"bytes=28 [UNREPLIED] src=10.0.0.2 dst=10.0.0.1 sport=53 dport=1000 packets=0 bytes=0 "
				"mark=0 use=2\n");
	EXPECT_EQ(stats(net).substr(sizeof(STAT_HEADER) - 1, 10), "00000001  ");
	EXPECT_EQ(stats().substr(sizeof(STAT_HEADER) - 1, 10), "00000000  ");
	EXPECT_EQ(sysctl_read(ct_sysctl(net, "net/netfilter/nf_conntrack_count")), "1\n");
}

// Fails the first allocation of the given size.
size_t fail_size;
// A counter of 0 makes the allocation now being made fail, -1 lets it pass. Clearing fail_size
// lets later allocations of that size through, and the next call sets the counter back to -1. If
// no further allocation comes it stays at 0, so users reset it themselves after removing the hook.
void fail_once(size_t size)
{
	if (size == fail_size) {
		fake_slab_fail_after = 0;
		fail_size = 0;
	} else {
		fake_slab_fail_after = -1;
	}
}

TEST_F(ext_test, a_namespace_whose_settings_cannot_be_made_is_not_made)
{
	int files = ct_proc_files();
	// The copy of the per-namespace table: six entries and the end.
	fail_size = 7 * sizeof(sysctl_table);
	fake_slab_on_alloc = fail_once;
	net_namespace *net = net_ns_clone(CLONE_NEWNET, &init_net);
	// Undone before the assertions, because a failing ASSERT leaves the test at once.
	fake_slab_on_alloc = nullptr;
	fake_slab_fail_after = -1;
	ASSERT_TRUE(IS_ERR(net));
	EXPECT_EQ(PTR_ERR(net), -ENOMEM);
	EXPECT_NE(strstr(fake_printk_log, "nf_conntrack: can't register to sysctl.\n"), nullptr) << fake_printk_log;
	// The files made for the new namespace are gone again, and the next check shows that init_net
	// kept its settings.
	EXPECT_EQ(ct_proc_files(), files);
	EXPECT_NE(init_net.ct.sysctl_header, nullptr);
}

TEST_F(ext_test, a_failed_accounting_start_leaves_the_initial_namespace_untracked)
{
	// SetUp has already registered everything, so it is undone here in reverse order to let
	// registration run again and fail. Clearing registered_ops keeps TearDown from unregistering a
	// second time.
	release_all();
	nf_conntrack_l4proto_unregister(&nf_conntrack_l4proto_udp4);
	nf_conntrack_l3proto_unregister(&test_ipv4);
	nf_conntrack_pernet_unregister();
	registered_ops = false;
	ASSERT_EQ(ct_proc_files(), 0);

	// Accounting's kind slot is taken: its error comes back.
	nf_ct_ext_kind squatter{nullptr, nullptr, NF_CT_EXT_ACCT, 0, 8, 8, 0};
	ASSERT_EQ(nf_ct_extend_register(&squatter), 0);
	fake_printk_clear();
	EXPECT_EQ(nf_conntrack_pernet_register(), -EBUSY);
	EXPECT_NE(strstr(fake_printk_log, "<3>nf_conntrack_acct: Unable to register extension\n"), nullptr)
		<< fake_printk_log;
	// Frees the slot, or the next attempt would stop at -EBUSY again and never reach the table's
	// copy.
	nf_ct_extend_unregister(&squatter);
	EXPECT_EQ(init_net.ct.hash, nullptr);
	EXPECT_EQ(ip_ct_attach, nullptr);

	// Its table cannot be copied: the kind is removed again.
	fail_size = 2 * sizeof(sysctl_table);
	// Accounting has a table of its own: one entry, nf_conntrack_acct, and the end.
	fake_slab_on_alloc = fail_once;
	fake_printk_clear();
	EXPECT_EQ(nf_conntrack_pernet_register(), -ENOMEM);
	fake_slab_on_alloc = nullptr;
	fake_slab_fail_after = -1;
	EXPECT_NE(strstr(fake_printk_log, "<3>nf_conntrack_acct: can't register to sysctl.\n"), nullptr)
		<< fake_printk_log;
	EXPECT_EQ(init_net.ct.acct_sysctl_header, nullptr);
	// Succeeds only if the slot is free, which shows that the failed start took its kind out. The
	// squatter is a local variable, so it must be unregistered before the test returns.
	EXPECT_EQ(nf_ct_extend_register(&squatter), 0);
	nf_ct_extend_unregister(&squatter);
	EXPECT_EQ(ct_proc_files(), 0);
}

} // namespace
