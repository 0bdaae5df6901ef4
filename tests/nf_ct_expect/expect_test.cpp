// Expectations and helpers over the tracking core: the TFTP helper end to
// end, the table's rules (restart, eviction, clash, limits, timeout), helper
// removal, the table's sizing and the /proc/net listing.
#include "../nf_conntrack/ct_fixture.h"
#include "fake_crypto_deps.h"
#include "proc_read.h"
#include <string>
#include <net/netfilter/nf_conntrack_helper.h>
#include <orvane/moduleparam.h>
#include <orvane/seq_file.h>
#include <orvane/hardirq.h>

namespace {

// The parser works on the text in place, so it gets a writable copy. strcpy does not check the
// length: the text and its final zero must fit in 160 bytes.
int set_param(const char *text)
{
	char args[160];
	strcpy(args, text);
	return parse_args("test", args, builtin_params_start(), builtin_params_count(), nullptr);
}

// Prints addresses the way the listing's readers expect a layer-3 tracker to.
int print_ip(seq_file *s, const nf_conntrack_tuple *t)
{
	// Tuples hold addresses in network order; swapped, 0x0a000002 prints as 10.0.0.2. The space at
	// the end matters, as the listing puts the ports right behind it.
	u32 a = __builtin_bswap32(t->src.u3.ip), b = __builtin_bswap32(t->dst.u3.ip);
	return seq_printf(s, "src=%u.%u.%u.%u dst=%u.%u.%u.%u ", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255,
			  b >> 24, (b >> 16) & 255, (b >> 8) & 255, b & 255);
}

// A two-byte opcode, 1 for a read request, then a file name and a transfer mode, each ended by a
// zero byte.
const u8 RRQ[] = {0, 1, 'f', 0, 'o', 'c', 't', 'e', 't', 0};

// The helper is registered once tracking runs and removed before it stops; TearDown keeps to the
// reverse order of SetUp.
struct exp_test : ct_test {
	void SetUp() override
	{
		nf_ct_expect_hsize = 0; // as at boot: sized from the connection table
		ct_test::SetUp();
		// test_ipv4 is shared by all tests, so TearDown puts the former function back.
		test_ipv4.print_tuple = print_ip;
		ASSERT_EQ(nf_conntrack_tftp_init(), 0);
		tftp_on = true;
	}
	void TearDown() override
	{
		if (tftp_on)
			nf_conntrack_tftp_fini();
		test_ipv4.print_tuple = test_ip_print;
		ct_test::TearDown();
		// The port list keeps its value from one test to the next. Without this, a test that sets
		// two ports would have the next SetUp register helpers for both.
		EXPECT_EQ(set_param("nf_conntrack_tftp.ports=69"), 0);
	}
	int expect_count() { return atomic_read(&init_net.ct.expect_count); }

	// A UDP packet with payload into tracking.
	skbuff *in_data(pkt p, const u8 *data, size_t len)
	{
		// The UDP length includes its own header: the 10 bytes of RRQ give 18. make_pkt takes the
		// buffer's size and the header's length field separately, so both are set.
		p.l4bytes = 8 + (unsigned)len;
		p.udplen = (int)p.l4bytes;
		skbuff *skb = make_pkt(p);
		// The payload starts after 20 bytes of IPv4 header and 8 of UDP. make_pkt has 128 - 16 =
		// 112 bytes behind its headroom, so len may be 84 at most. An empty payload comes with a
		// null pointer, hence the check.
		if (len)
			memcpy(skb->data + 28, data, len);
		EXPECT_EQ(nf_conntrack_in(&init_net, 2, NF_INET_PRE_ROUTING, skb), (unsigned)VERDICT_ACCEPT);
		// The held packet keeps its reference on the connection, so a pointer from ct_of stays
		// good until the packet is released.
		held.push_back(skb);
		return skb;
	}
	// What the IPv4 hooks do for a helped connection: its helper runs on
	// the packet, then the packet leaves and the connection is confirmed.
	unsigned int help(skbuff *skb, bool confirm = true)
	{
		ip_conntrack_info ctinfo;
		nf_conn *ct = nf_ct_get(skb, &ctinfo);
		nf_conn_helper_ext *h = nfct_help(ct);
		EXPECT_TRUE(h && h->helper);
		// The EXPECT above does not stop the function, so this does. The value is no verdict, and
		// a caller that compares it fails too.
		if (!h || !h->helper)
			return ~0u;
		// 20 is where the UDP header starts, behind an IPv4 header without options.
		unsigned int v = (unsigned int)h->helper->help(skb, 20, ct, ctinfo);
		// The helper has already run, so a master can have an expectation before it is confirmed.
		// Passing false keeps it in that state.
		if (confirm && !nf_ct_is_confirmed(ct))
			EXPECT_EQ(__nf_conntrack_confirm(skb), VERDICT_ACCEPT);
		return v;
	}
	// A read request from client port 1500 to the server's port 69.
	nf_conn *request(u16 sport = 1500, bool confirm = true, unsigned int *verdict = nullptr)
	{
		pkt p{.src = A, .dst = B, .sport = sport, .dport = 69};
		skbuff *skb = in_data(p, RRQ, sizeof(RRQ));
		unsigned int v = help(skb, confirm);
		if (verdict)
			*verdict = v;
		return ct_of(skb);
	}
	// The tuple of an answer from B to the client's port on A. The server's port is free to
	// differ, as the helper's expectation does not fix it.
	nf_conntrack_tuple server_to(u16 cport, u16 sport = 2001)
	{
		return tuple_of(pkt{.src = B, .dst = A, .sport = sport, .dport = cport});
	}
	// An expectation of ours on master, from B (any port) to A:dport.
	nf_conntrack_expect *make_exp(nf_conn *master, u16 dport, const __be16 *sport = nullptr)
	{
		// The caller owns the reference from the allocation and must put it, whether or not the
		// expectation is accepted afterwards.
		nf_conntrack_expect *e = nf_ct_expect_alloc(master);
		EXPECT_NE(e, nullptr);
		union nf_inet_addr s{}, d{};
		s.ip = __builtin_bswap32(B);
		d.ip = __builtin_bswap32(A);
		__be16 dp = __builtin_bswap16(dport);
		// Class 0, family 2. A null sport leaves the source port open, while the destination port
		// is always given.
		nf_ct_expect_init(e, 0, 2, &s, &d, IPPROTO_UDP, sport, &dp);
		return e;
	}
	// Moving jiffies alone fires nothing, so the timer softirq is run by hand, with the preempt
	// count marking softirq context around it.
	void run_wheel_to(u32 when)
	{
		jiffies = when;
		preempt_count_add(SOFTIRQ_OFFSET);
		timer_run_softirq(nullptr);
		preempt_count_add(-SOFTIRQ_OFFSET);
	}
	std::string listing()
	{
		for (auto &fe : fake_proc_entries)
			if (fe.name == "nf_conntrack_expect")
				return proc_read_net(fe.fops, &init_net);
		// Differs from an empty listing, so a file that was not registered cannot pass where "" is
		// expected.
		return "<missing>";
	}
	// False once a test has removed the helper itself, so that TearDown does not remove it twice.
	bool tftp_on = false;
};

TEST_F(exp_test, tftp_request_expects_the_servers_answer_which_consumes_it)
{
	nf_conn *master = request();
	ASSERT_NE(master, nullptr);
	EXPECT_STREQ(nfct_help(master)->helper->name, "tftp");
	EXPECT_EQ(nfct_help(master)->helper->tuple.src.l3num, 2);
	EXPECT_EQ(expect_count(), 1);
	EXPECT_EQ(stat().expect_create, 1u);
	EXPECT_EQ(nfct_help(master)->expecting[0], 1);

	// Server (any port) to the client's port 1500.
	nf_conntrack_tuple t = server_to(1500, 2001);
	nf_conntrack_expect *e = __nf_ct_expect_find(&init_net, &t);
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->master, master);
	// A zero mask means any source port. An IPv4 address fills one word, so only the first word of
	// the address mask is set.
	EXPECT_EQ(e->mask.src_port, 0);
	EXPECT_EQ(e->mask.src_u3.all[0], 0xffffffffu);
	EXPECT_EQ(e->mask.src_u3.all[1], 0u);
	EXPECT_EQ(e->timeout.expiry, jiffies + 300 * HZ);
	EXPECT_EQ(atomic_read(&e->use), 2); // the table's and the timer's
	nf_conntrack_tuple other = server_to(1501);
	EXPECT_EQ(__nf_ct_expect_find(&init_net, &other), nullptr);
	// This lookup takes a reference of its own, from 2 to 3, which the plain lookup above does
	// not.
	nf_conntrack_expect *got = nf_ct_expect_find_get(&init_net, &t);
	EXPECT_EQ(got, e);
	EXPECT_EQ(atomic_read(&e->use), 3);
	nf_ct_expect_put(got);

	// The server's first data packet from port 2001.
	skbuff *data = in(pkt{.src = B, .dst = A, .sport = 2001, .dport = 1500});
	nf_conn *child = ct_of(data);
	ASSERT_NE(child, nullptr);
	EXPECT_NE(child, master);
	EXPECT_TRUE(child->status & CT_EXPECTED);
	EXPECT_EQ(data->nfctinfo, CTINFO_RELATED);
	EXPECT_EQ(child->master, master);
	EXPECT_EQ(stat().expect_new, 1u);
	// An expectation without the permanent flag is used up by its first match: the table's count,
	// the master's count for the class and the delete statistic all change together.
	EXPECT_EQ(expect_count(), 0);
	EXPECT_EQ(__nf_ct_expect_find(&init_net, &t), nullptr);
	EXPECT_EQ(nfct_help(master)->expecting[0], 0);
	EXPECT_EQ(stat().expect_delete, 1u);
	// The answer's connection is not sent to port 69: no helper.
	nf_conn_helper_ext *ch = nfct_help(child);
	// An absent extension and one with a null helper both mean that the connection has no helper.
	EXPECT_TRUE(!ch || !ch->helper);
}

TEST_F(exp_test, second_request_restarts_the_pending_expectation)
{
	nf_conn *master = request();
	nf_conntrack_tuple t = server_to(1500);
	nf_conntrack_expect *e = __nf_ct_expect_find(&init_net, &t);
	ASSERT_NE(e, nullptr);
	// No timer fires here, as the wheel is not run. The second request finds its equal in the
	// table and restarts it, so it now ends 400 seconds after the first request instead of 300,
	// and nothing new is counted as created.
	jiffies += 100 * HZ;
	EXPECT_EQ(request(), master);
	EXPECT_EQ(__nf_ct_expect_find(&init_net, &t), e);
	EXPECT_EQ(e->timeout.expiry, jiffies + 300 * HZ);
	EXPECT_EQ(expect_count(), 1);
	EXPECT_EQ(stat().expect_create, 1u);
	EXPECT_EQ(nfct_help(master)->expecting[0], 1);
}

TEST_F(exp_test, class_maximum_of_one_evicts_the_oldest)
{
	nf_conn *master = request();
	nf_conntrack_tuple old = server_to(1500), fresh = server_to(1600);
	// A different port makes this a new expectation, not a restart. The class allows one per
	// master, so the one for port 1500 has to make room.
	nf_conntrack_expect *e = make_exp(master, 1600);
	EXPECT_EQ(nf_ct_expect_related(e), 0);
	// The table holds its own references by now, so e can still be compared below.
	nf_ct_expect_put(e);
	EXPECT_EQ(__nf_ct_expect_find(&init_net, &old), nullptr);
	EXPECT_EQ(__nf_ct_expect_find(&init_net, &fresh), e);
	EXPECT_EQ(expect_count(), 1);
	EXPECT_EQ(nfct_help(master)->expecting[0], 1);
	EXPECT_EQ(stat().expect_delete, 1u);
}

TEST_F(exp_test, clash_is_busy_and_full_table_refuses_with_a_message)
{
	nf_conn *master = request();
	// From port 2001 of any address to A:1500: one packet fulfils both.
	__be16 sp = __builtin_bswap16(2001);
	nf_conntrack_expect *e = make_exp(master, 1500, &sp);
	// Neither expectation contains the other: the pending one fixes address B and leaves the port
	// open, this one fixes the port and leaves the address open.
	memset(&e->tuple.src.u3, 0, sizeof(e->tuple.src.u3));
	memset(&e->mask.src_u3, 0, sizeof(e->mask.src_u3));
	EXPECT_EQ(nf_ct_expect_related(e), -EBUSY);
	// The refusal left no reference behind, so the put below is the last.
	EXPECT_EQ(atomic_read(&e->use), 1);
	nf_ct_expect_put(e);
	EXPECT_EQ(expect_count(), 1);

	// 64 connection chains asked, 1024 made: 4 expectation chains, 16 at most.
	EXPECT_EQ(nf_ct_expect_limit, 16u);
	// Each client port is a connection of its own, since one master may have only one expectation:
	// 1 + 15 = 16.
	for (u16 port = 1501; port < 1516; port++)
		request(port);
	EXPECT_EQ(expect_count(), 16);
	fake_printk_clear();
	unsigned int v;
	// The seventeenth. The helper reports the refused expectation as a drop verdict.
	request(1516, true, &v);
	EXPECT_EQ(v, (unsigned)VERDICT_DROP);
	EXPECT_EQ(expect_count(), 16);
	EXPECT_NE(strstr(fake_printk_log, "nf_conntrack: expectation table full\n"), nullptr);
}

TEST_F(exp_test, expectation_times_out)
{
	nf_conn *master = request();
	nf_conntrack_tuple t = server_to(1500);
	ASSERT_NE(__nf_ct_expect_find(&init_net, &t), nullptr);
	mod_timer(&master->timeout, jiffies + 1000 * HZ); // the master outlives it
	// One tick before the end it must still be there; the next tick removes it.
	run_wheel_to(jiffies + 300 * HZ - 1);
	EXPECT_EQ(expect_count(), 1);
	run_wheel_to(jiffies + 1);
	EXPECT_EQ(expect_count(), 0);
	EXPECT_EQ(__nf_ct_expect_find(&init_net, &t), nullptr);
	EXPECT_EQ(nfct_help(master)->expecting[0], 0);
	EXPECT_EQ(stat().expect_delete, 1u);
	// The answer now makes an ordinary connection.
	nf_conn *ct = ct_of(in(pkt{.src = B, .dst = A, .sport = 2001, .dport = 1500}));
	EXPECT_FALSE(ct->status & CT_EXPECTED);
	EXPECT_EQ(ct->master, nullptr);
}

TEST_F(exp_test, unconfirmed_master_is_not_used)
{
	nf_conn *master = request(1500, false);
	ASSERT_FALSE(nf_ct_is_confirmed(master));
	EXPECT_EQ(expect_count(), 1);
	nf_conn *ct = ct_of(in(pkt{.src = B, .dst = A, .sport = 2001, .dport = 1500}));
	ASSERT_NE(ct, nullptr);
	EXPECT_FALSE(ct->status & CT_EXPECTED);
	EXPECT_EQ(ct->master, nullptr);
	EXPECT_EQ(stat().expect_new, 0u);
	// The answer fits the expectation, but with an unconfirmed master it is passed over and stays
	// in the table.
	EXPECT_EQ(expect_count(), 1);
	// The master dies unconfirmed: its expectation goes with it.
	release(held.front());
	// The request's packet was the first one held and kept the unconfirmed master alive, so its
	// release ended both.
	EXPECT_EQ(expect_count(), 0);
}

TEST_F(exp_test, short_or_other_packets_create_nothing)
{
	// Shorter than the two-byte opcode. The other payloads have a full opcode: 4 makes no
	// expectation, 2 does.
	const u8 one[] = {0};
	const u8 ack[] = {0, 4, 0, 1};
	const u8 write[] = {0, 2, 'x', 0};
	struct {
		const u8 *data;
		size_t len;
		// The total in the table after the row, not the row's own share, so the row that creates
		// one has to come last.
		int expected;
	} cases[] = {{nullptr, 0, 0}, {one, 1, 0}, {ack, 4, 0}, {write, 4, 1}};
	u16 port = 3000;
	for (auto &c : cases) {
		// A new client port for each row, so that no packet falls into an earlier row's
		// connection.
		skbuff *skb = in_data(pkt{.src = A, .dst = B, .sport = port++, .dport = 69}, c.data, c.len);
		EXPECT_EQ(help(skb), (unsigned)VERDICT_ACCEPT);
		EXPECT_EQ(expect_count(), c.expected) << c.len;
	}
}

TEST_F(exp_test, helper_removal_drops_expectations_and_detaches_connections)
{
	nf_conn *master = request();
	// Removal has to reach both kinds: the confirmed connection in the table and this one, which
	// is not in it yet.
	nf_conn *unconfirmed = request(1700, false);
	ASSERT_EQ(expect_count(), 2);
	nf_conntrack_tftp_fini();
	tftp_on = false;
	EXPECT_EQ(expect_count(), 0);
	EXPECT_EQ(nfct_help(master)->helper, nullptr);
	EXPECT_EQ(nfct_help(unconfirmed)->helper, nullptr);
	EXPECT_EQ(__nf_conntrack_helper_find_byname("tftp"), nullptr);
	// The master still has its extension, but without a helper no expectation may be added to it.
	nf_conntrack_expect *e = make_exp(master, 1500);
	EXPECT_EQ(nf_ct_expect_related(e), -ESHUTDOWN);
	nf_ct_expect_put(e);
	// New connections to port 69 get none.
	nf_conn *ct = ct_of(in(pkt{.src = A, .dst = B, .sport = 1800, .dport = 69}));
	nf_conn_helper_ext *h = nfct_help(ct);
	EXPECT_TRUE(!h || !h->helper);
}

int destroyed;
void count_destroy(nf_conn *) { destroyed++; }
int accept_all(skbuff *, unsigned int, nf_conn *, ip_conntrack_info) { return VERDICT_ACCEPT; }

TEST_F(exp_test, helper_is_found_by_destination_port_and_told_of_the_death)
{
	// A maximum of 0 means no limit per master, not that none is allowed.
	static const nf_conntrack_expect_limits policy = {0, 10};
	nf_conntrack_helper h{};
	strcpy(h.name, "seven");
	h.tuple.src.l3num = 2;
	h.tuple.dst.protonum = IPPROTO_UDP;
	// A helper's tuple is seen from the server's side: the port that clients send to stands as its
	// source port.
	h.tuple.src.u.all = __builtin_bswap16(7000);
	h.expect_policy = &policy;
	h.help = accept_all;
	h.destroy = count_destroy;
	ASSERT_EQ(nf_conntrack_helper_register(&h), 0);
	EXPECT_EQ(__nf_conntrack_helper_find_byname("seven"), &h);
	// The whole name has to match, not just its beginning.
	EXPECT_EQ(__nf_conntrack_helper_find_byname("seve"), nullptr);
	// From port 7000 is not to it; to port 7000 is.
	nf_conn *from = pass(pkt{.src = A, .dst = B, .sport = 7000, .dport = 7001});
	nf_conn_helper_ext *fh = nfct_help(from);
	EXPECT_TRUE(!fh || !fh->helper);
	nf_conn *to = pass(pkt{.src = A, .dst = B, .sport = 7001, .dport = 7000});
	ASSERT_NE(nfct_help(to), nullptr);
	EXPECT_EQ(nfct_help(to)->helper, &h);
	// No class maximum: expectations pile up to the table's limit.
	for (u16 port = 1; port <= 3; port++) {
		nf_conntrack_expect *e = make_exp(to, port);
		EXPECT_EQ(nf_ct_expect_related(e), 0);
		nf_ct_expect_put(e);
	}
	EXPECT_EQ(nfct_help(to)->expecting[0], 3);
	destroyed = 0;
	// The packets' references go first, so that the kill below drops the last one and the destroy
	// callback has run by the time it is checked.
	release_all();
	EXPECT_TRUE(nf_ct_kill(to));
	EXPECT_EQ(destroyed, 1);
	EXPECT_EQ(expect_count(), 0);
	// The helper is on this test's stack, so it must leave the registry before the test returns.
	nf_conntrack_helper_unregister(&h);
	EXPECT_EQ(__nf_conntrack_helper_find_byname("seven"), nullptr);
}

TEST_F(exp_test, configured_ports_name_their_helpers_by_index)
{
	// Init registers one set of helpers per configured port, so a new list needs removal, the
	// parameter and then init again. tftp_on stays true, and TearDown removes the new ones.
	nf_conntrack_tftp_fini();
	ASSERT_EQ(set_param("nf_conntrack_tftp.ports=69,6969"), 0);
	ASSERT_EQ(nf_conntrack_tftp_init(), 0);
	nf_conntrack_helper *h69 = __nf_conntrack_helper_find_byname("tftp");
	nf_conntrack_helper *h6969 = __nf_conntrack_helper_find_byname("tftp-1");
	ASSERT_TRUE(h69 && h6969);
	// The suffix is the place in the list, not the port: entry 0 has none and entry 1 gets -1.
	EXPECT_EQ(__nf_conntrack_helper_find_byname("tftp-0"), nullptr);
	EXPECT_EQ(__nf_conntrack_helper_find_byname("tftp-6969"), nullptr);
	EXPECT_EQ(h69->tuple.src.u.all, __builtin_bswap16(69));
	EXPECT_EQ(h6969->tuple.src.u.all, __builtin_bswap16(6969));
	EXPECT_EQ(h6969->tuple.dst.protonum, IPPROTO_UDP);
	EXPECT_EQ(h6969->expect_policy->max_expected, 1u);
	EXPECT_EQ(h6969->expect_policy->timeout, 300u);
	// A request to port 6969 is helped by that port's IPv4 helper.
	skbuff *skb = in_data(pkt{.src = A, .dst = B, .sport = 1500, .dport = 6969}, RRQ, sizeof(RRQ));
	nf_conn_helper_ext *help6969 = nfct_help(ct_of(skb));
	ASSERT_NE(help6969, nullptr);
	EXPECT_STREQ(help6969->helper->name, "tftp-1");
	EXPECT_EQ(help6969->helper->tuple.src.l3num, 2);
	EXPECT_EQ(help(skb), (unsigned)VERDICT_ACCEPT);
	EXPECT_EQ(expect_count(), 1);
}

TEST_F(exp_test, table_is_sized_from_the_connection_table)
{
	nf_conntrack_tftp_fini(); // its helpers live in the registry stop frees
	tftp_on = false;
	stop();
	// The earlier start left its result here, and a value other than 0 would be taken as a given
	// size.
	nf_ct_expect_hsize = 0;
	start(4096);
	EXPECT_EQ(init_net.ct.htable_size, 4096u);
	EXPECT_EQ(nf_ct_expect_hsize, 1024u); // 16, rounded up by the allocation
	// Four per chain, counted before the rounding: 4096 / 256 = 16 chains, 16 * 4 = 64.
	EXPECT_EQ(nf_ct_expect_limit, 64u);
	EXPECT_EQ(nf_ct_helper_buckets, 1024u);
	// A given size is kept (rounded) and sets the limit.
	stop();
	ASSERT_EQ(set_param("nf_conntrack.expect_hashsize=100"), 0);
	start();
	EXPECT_EQ(nf_ct_expect_hsize, 1024u);
	// Again from the size before rounding: 100 * 4.
	EXPECT_EQ(nf_ct_expect_limit, 400u);
}

TEST_F(exp_test, listing_shows_time_left_tuple_and_flags)
{
	EXPECT_EQ(listing(), "");
	nf_conn *master = request();
	// Of the 300 seconds, 290 less one tick remain, and whole seconds are shown, so the listing
	// says 289.
	jiffies += 10 * HZ + 1;
	EXPECT_EQ(listing(), "289 l3proto = 2 proto=17 src=10.0.0.2 dst=10.0.0.1 sport=0 dport=1500 \n");
	nf_conntrack_tuple t = server_to(1500);
	nf_conntrack_expect *e = __nf_ct_expect_find(&init_net, &t);
	ASSERT_NE(e, nullptr);
	// Set straight on the entry in the table, so the same line can be listed with each mix of
	// flags.
	e->flags = EXPECT_PERMANENT;
	EXPECT_EQ(listing(), "289 l3proto = 2 proto=17 src=10.0.0.2 dst=10.0.0.1 sport=0 dport=1500 PERMANENT\n");
	e->flags = EXPECT_PERMANENT | EXPECT_INACTIVE;
	EXPECT_EQ(listing(),
		  "289 l3proto = 2 proto=17 src=10.0.0.2 dst=10.0.0.1 sport=0 dport=1500 PERMANENT,INACTIVE\n");
	e->flags = EXPECT_INACTIVE;
	EXPECT_EQ(listing(), "289 l3proto = 2 proto=17 src=10.0.0.2 dst=10.0.0.1 sport=0 dport=1500 INACTIVE\n");
	// An inactive expectation is never taken.
	nf_conn *ct = ct_of(in(pkt{.src = B, .dst = A, .sport = 2001, .dport = 1500}));
	EXPECT_FALSE(ct->status & CT_EXPECTED);
	e->flags = 0;
	(void)master;
}

TEST_F(exp_test, permanent_expectation_stays_after_use)
{
	nf_conn *master = request();
	nf_conntrack_tuple t = server_to(1500);
	nf_conntrack_expect *e = __nf_ct_expect_find(&init_net, &t);
	ASSERT_NE(e, nullptr);
	e->flags = EXPECT_PERMANENT;
	// Two server ports make two connections, both tied to one master by the same expectation.
	for (u16 sport : {2001, 2002}) {
		nf_conn *ct = ct_of(in(pkt{.src = B, .dst = A, .sport = sport, .dport = 1500}));
		EXPECT_TRUE(ct->status & CT_EXPECTED);
		EXPECT_EQ(ct->master, master);
	}
	EXPECT_EQ(expect_count(), 1);
	// Still the table's and the timer's: neither match took or dropped a reference for good.
	EXPECT_EQ(atomic_read(&e->use), 2);
	// Being matched does not remove a permanent expectation, so the test takes it back explicitly.
	nf_ct_unexpect_related(e);
	EXPECT_EQ(expect_count(), 0);
}

} // namespace
