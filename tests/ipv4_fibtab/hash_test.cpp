// Hash tables: zones in longest-prefix order, route order under a key,
// the insert and delete flags, zone growth, flushing, resumable dumps,
// default-gateway selection and /proc/net/route.
#include <algorithm>
#include "fib_fixture.h"
#include <set>
#include <string>
#include "proc_read.h"
#include "fake_crypto_deps.h"

namespace {

struct FibHash : fib_test {
	struct net_device *d0 = nullptr;
	void SetUp() override
	{
		fib_test::SetUp();
		d0 = up("fh0");
		ASSERT_EQ(insert(local, rcfg(A(10, 0, 0, 5), 32).type(ROUTE_LOCAL).scope(SCOPE_HOST).dev(d0)), 0);
		ASSERT_EQ(insert(rcfg(A(10, 0, 0, 0), 24).scope(SCOPE_LINK).dev(d0)), 0);
		// Both helpers clear what they report, so the messages and the cache flush caused by the
		// two routes above do not show up in a test's first check.
		events();
		flushed();
	}
	// Follows the zone list link by link and does not sort, so the result shows the order in which
	// a lookup would meet the zones.
	std::vector<int> zone_orders()
	{
		std::vector<int> v;
		for (struct fib_zone *fz = fib_table_zones(main_tb)->fn_zone_list; fz; fz = fz->fz_next)
			v.push_back(fz->fz_order);
		return v;
	}
	static __be32 gw_of(const struct fib_alias *fa) { return fa->fa_info->fib_nh[0].nh_gw; }
	// Gateways in alias list order. Tests give each route its own gateway, so this vector names
	// the routes of a key and their sequence at once; a missing key gives an empty vector.
	std::vector<__be32> gws(__be32 key, int len)
	{
		std::vector<__be32> v;
		for (struct fib_alias *fa : aliases(key, len))
			v.push_back(gw_of(fa));
		return v;
	}
};

TEST_F(FibHash, ZonesRunLongestFirstAndTheFirstHitIsTheLongestMatch)
{
	// The lengths go in as 16, 0, 32, 8, 28, on top of the fixture's 24, so a sorted zone list
	// cannot come from the order of insertion.
	ASSERT_EQ(insert(rcfg(A(10, 1, 0, 0), 16).gw(A(10, 0, 0, 16))), 0);
	ASSERT_EQ(insert(rcfg(0, 0).gw(A(10, 0, 0, 99))), 0);
	ASSERT_EQ(insert(rcfg(A(10, 1, 2, 3), 32).gw(A(10, 0, 0, 32))), 0);
	ASSERT_EQ(insert(rcfg(A(10, 0, 0, 0), 8).gw(A(10, 0, 0, 8))), 0);
	ASSERT_EQ(insert(rcfg(A(10, 1, 2, 0), 28).gw(A(10, 0, 0, 28))), 0);
	EXPECT_EQ(zone_orders(), (std::vector<int>{32, 28, 24, 16, 8, 0}));
	struct fib_zone *dflt = fib_table_zones(main_tb)->fn_zones[0];
	ASSERT_NE(dflt, nullptr);
	// A /0 zone has one possible key, so a single bucket is enough. The /28 zone below starts with
	// 16 buckets.
	EXPECT_EQ(dflt->fz_divisor, 1);
	EXPECT_EQ(dflt->fz_mask, 0u);
	EXPECT_EQ(fib_table_zones(main_tb)->fn_zones[28]->fz_divisor, 16);
	EXPECT_EQ(fib_table_zones(main_tb)->fn_zones[28]->fz_mask, A(255, 255, 255, 240));

	struct lcase {
		__be32 dst;
		int prefixlen;
		__be32 gw;
	} cases[] = {
		{A(10, 1, 2, 3), 32, A(10, 0, 0, 32)}, {A(10, 1, 2, 4), 28, A(10, 0, 0, 28)},
		{A(10, 1, 3, 1), 16, A(10, 0, 0, 16)}, {A(10, 0, 0, 77), 24, 0},
		{A(10, 200, 0, 1), 8, A(10, 0, 0, 8)}, {A(11, 0, 0, 1), 0, A(10, 0, 0, 99)},
	};
	for (const lcase &c : cases) {
		struct fib_lookup_result res;
		ASSERT_EQ(lookup(main_tb, c.dst, &res), 0);
		EXPECT_EQ(res.prefixlen, c.prefixlen) << std::hex << be32_to_cpu(c.dst);
		EXPECT_EQ(FIB_RES_GW(res), c.gw) << std::hex << be32_to_cpu(c.dst);
		// A successful lookup takes a reference on the route record, which has to be given back
		// before res goes out of scope.
		fib_res_put(&res);
	}
	struct fib_lookup_result res;
	// The default route is in main, not in local. A miss is the positive value 1, which keeps it
	// apart from the negative errors that routes such as unreachable produce.
	EXPECT_EQ(lookup(local, A(11, 0, 0, 1), &res), 1) << "no route";
	// Host bits and lengths a zone cannot have.
	EXPECT_EQ(insert(rcfg(A(10, 1, 2, 1), 24).gw(A(10, 0, 0, 1))), -EINVAL);
	EXPECT_EQ(insert(rcfg(A(10, 1, 2, 1), 33).gw(A(10, 0, 0, 1))), -EINVAL);
}

TEST_F(FibHash, RoutesOfAKeyRunByTosThenPriorityNewestFirstUnlessAppended)
{
	const __be32 k = A(10, 9, 0, 0);
	// TOS, priority and flags vary while prefix and length stay fixed, so the seven routes share
	// one key. The last gateway octet serves as the label of a route.
	auto add = [&](u8 tos, u32 prio, u8 last, u32 flags = NLM_F_CREATE) {
		return insert(rcfg(k, 16).tos(tos).prio(prio).gw(A(10, 0, 0, last)).nl(flags));
	};
	ASSERT_EQ(add(0, 10, 1), 0);
	ASSERT_EQ(add(0x10, 10, 2), 0);
	ASSERT_EQ(add(0, 5, 3), 0);
	ASSERT_EQ(add(0, 10, 4), 0) << "in front of the first of its run";
	ASSERT_EQ(add(0, 10, 5, NLM_F_CREATE | NLM_F_APPEND), 0) << "behind the last of its run";
	ASSERT_EQ(add(0, 20, 6), 0);
	ASSERT_EQ(add(0x08, 10, 7), 0);
	// TOS runs downwards: 0x10 (.2), 0x08 (.7), then 0. Inside TOS 0, priority runs upwards: 5
	// (.3), 10, 20 (.6). Within priority 10, .4 went in front of .1 and .5 was appended, giving 4,
	// 1, 5.
	EXPECT_EQ(gws(k, 16), (std::vector<__be32>{A(10, 0, 0, 2), A(10, 0, 0, 7), A(10, 0, 0, 3), A(10, 0, 0, 4),
						    A(10, 0, 0, 1), A(10, 0, 0, 5), A(10, 0, 0, 6)}));
	// fz_nent counts keys and not routes: seven aliases hang on one node.
	EXPECT_EQ(fib_table_zones(main_tb)->fn_zones[16]->fz_nent, 1) << "one key";
	std::vector<route_msg> ev = events();
	// One message for each insert, including those that landed in the middle of the list.
	ASSERT_EQ(ev.size(), 7u);
	for (const route_msg &m : ev) {
		EXPECT_EQ(m.type, RTM_NEWROUTE);
		EXPECT_EQ(m.flags, 0);
	}
	EXPECT_TRUE(flushed());
}

TEST_F(FibHash, ExclusiveCreateAndReplace)
{
	const __be32 k = A(10, 9, 0, 0);
	// The same prefix, TOS and priority put these routes into one run, the unit on which the
	// exclusive, append and replace flags work.
	auto r = [&](u8 last, u32 flags) { return rcfg(k, 16).prio(10).gw(A(10, 0, 0, last)).nl(flags); };
	ASSERT_EQ(insert(r(1, NLM_F_CREATE)), 0);
	ASSERT_EQ(insert(r(2, NLM_F_CREATE)), 0);
	ASSERT_EQ(insert(r(3, NLM_F_CREATE | NLM_F_APPEND)), 0);
	// .1 went in first, .2 was placed in front of it, and .3 was appended behind both.
	const std::vector<__be32> run = {A(10, 0, 0, 2), A(10, 0, 0, 1), A(10, 0, 0, 3)};
	ASSERT_EQ(gws(k, 16), run);
	events();

	// One row succeeds: replacing the first route of the run with an equal one returns 0 but
	// changes nothing and sends no message. Naming .1, which stands later in the run, would leave
	// two equal routes, so that is -EEXIST.
	struct fcase {
		const char *what;
		u8 last;
		u32 flags;
		int err;
	} refused[] = {
		{"exclusive", 9, NLM_F_CREATE | NLM_F_EXCL, -EEXIST},
		{"exclusive, an equal route", 1, NLM_F_CREATE | NLM_F_EXCL, -EEXIST},
		{"an equal route", 1, NLM_F_CREATE, -EEXIST},
		{"an equal route, appended", 3, NLM_F_CREATE | NLM_F_APPEND, -EEXIST},
		{"no create flag", 9, 0, -ENOENT},
		{"replace naming the first", 2, NLM_F_REPLACE, 0},
		{"replace naming a later one", 1, NLM_F_REPLACE, -EEXIST},
	};
	for (const fcase &c : refused) {
		// Taken anew in each pass. An equal count afterwards shows that a refused request leaves
		// no route record behind.
		int count = atomic_read(&fib_info_count);
		EXPECT_EQ(insert(r(c.last, c.flags)), c.err) << c.what;
		EXPECT_EQ(gws(k, 16), run) << c.what;
		EXPECT_EQ(atomic_read(&fib_info_count), count) << c.what;
		EXPECT_TRUE(events().empty()) << c.what;
	}
	// Other routes of the key are not a run to replace: a new one goes in.
	EXPECT_EQ(insert(rcfg(k, 16).prio(11).gw(A(10, 0, 0, 9)).nl(NLM_F_REPLACE)), -ENOENT);
	// With the create flag as well, a replace that finds no route of priority 11 becomes a plain
	// insert, and the route lands behind the run of priority 10.
	EXPECT_EQ(insert(rcfg(k, 16).prio(11).gw(A(10, 0, 0, 9)).nl(NLM_F_REPLACE | NLM_F_CREATE)), 0);
	events();

	// Replace takes over the first route of the run; the cache is flushed
	// only when that route had been used.
	int count = atomic_read(&fib_info_count);
	// Drops the flush noted for the inserts above; otherwise the EXPECT_FALSE further down would
	// see that one.
	flushed();
	ASSERT_EQ(insert(r(7, NLM_F_REPLACE)), 0);
	// .7 takes the place of .2 at the head of the run; the others keep their positions, with .9
	// last because its priority is 11.
	EXPECT_EQ(gws(k, 16), (std::vector<__be32>{A(10, 0, 0, 7), A(10, 0, 0, 1), A(10, 0, 0, 3), A(10, 0, 0, 9)}));
	EXPECT_EQ(atomic_read(&fib_info_count), count) << "the old record went";
	EXPECT_FALSE(flushed());
	std::vector<route_msg> ev = events();
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].flags, NLM_F_REPLACE);
	EXPECT_EQ(ev[0].u32_(RTA_GATEWAY), A(10, 0, 0, 7));

	struct fib_lookup_result res;
	// The lookup matches .7, the head of the run, and marks its alias as accessed. That mark is
	// what makes the next replace flush the cache.
	ASSERT_EQ(lookup(main_tb, A(10, 9, 1, 1), &res), 0);
	fib_res_put(&res);
	ASSERT_EQ(insert(r(8, NLM_F_REPLACE)), 0);
	EXPECT_TRUE(flushed());
	// The new route starts with a clear mark although it took over an accessed one, so replacing
	// it before its first use would again need no flush.
	EXPECT_FALSE(aliases(k, 16)[0]->fa_state & FA_S_ACCESSED);
}

TEST_F(FibHash, DeleteTakesTheFirstRouteThatPassesEveryTest)
{
	const __be32 k = A(10, 9, 0, 0);
	// The four routes differ in what a delete can test: .1 has protocol static, .3 has site scope
	// and .4 has TOS 0x10. The appends keep .1, .2, .3 in the order of insertion.
	ASSERT_EQ(insert(rcfg(k, 16).gw(A(10, 0, 0, 1)).proto(RTPROT_STATIC)), 0);
	ASSERT_EQ(insert(rcfg(k, 16).gw(A(10, 0, 0, 2)).nl(NLM_F_CREATE | NLM_F_APPEND)), 0);
	ASSERT_EQ(insert(rcfg(k, 16).gw(A(10, 0, 0, 3)).scope(SCOPE_SITE).nl(NLM_F_CREATE | NLM_F_APPEND)), 0);
	ASSERT_EQ(insert(rcfg(k, 16).tos(0x10).gw(A(10, 0, 0, 4))), 0);
	ASSERT_EQ(gws(k, 16), (std::vector<__be32>{A(10, 0, 0, 4), A(10, 0, 0, 1), A(10, 0, 0, 2), A(10, 0, 0, 3)}));
	events();

	// SCOPE_NONE matches every scope, so a row that uses it fails on the one property it names.
	// The row for another scope therefore has to name a real scope.
	struct dcase {
		const char *what;
		rcfg r;
		int err;
	} refused[] = {
		{"prefix length 33", rcfg(k, 33).scope(SCOPE_NONE), -EINVAL},
		{"no zone", rcfg(A(10, 9, 0, 0), 17).scope(SCOPE_NONE), -ESRCH},
		{"host bits", rcfg(A(10, 9, 0, 1), 16).scope(SCOPE_NONE), -EINVAL},
		{"no key", rcfg(A(10, 8, 0, 0), 16).scope(SCOPE_NONE), -ESRCH},
		{"no such tos", rcfg(k, 16).tos(0x08).scope(SCOPE_NONE), -ESRCH},
		{"another type", rcfg(k, 16).type(ROUTE_PROHIBIT).scope(SCOPE_NONE), -ESRCH},
		{"another scope", rcfg(k, 16).scope(SCOPE_HOST), -ESRCH},
		{"another protocol", rcfg(k, 16).proto(RTPROT_KERNEL).scope(SCOPE_NONE), -ESRCH},
		{"another priority", rcfg(k, 16).prio(4).scope(SCOPE_NONE), -ESRCH},
		{"another gateway", rcfg(k, 16).gw(A(10, 0, 0, 9)).scope(SCOPE_NONE), -ESRCH},
		{"another device", rcfg(k, 16).oif(999).scope(SCOPE_NONE), -ESRCH},
	};
	for (dcase &c : refused) {
		EXPECT_EQ(remove(c.r), c.err) << c.what;
		// A refused delete must not have unlinked anything, so the four routes are counted after
		// each row.
		EXPECT_EQ(aliases(k, 16).size(), 4u) << c.what;
	}
	EXPECT_TRUE(events().empty());

	// Scope none and type 0 ask for any: the first of TOS 0 goes.
	ASSERT_EQ(remove(rcfg(k, 16).type(0).scope(SCOPE_NONE).proto(0)), 0);
	EXPECT_EQ(gws(k, 16), (std::vector<__be32>{A(10, 0, 0, 4), A(10, 0, 0, 2), A(10, 0, 0, 3)}));
	std::vector<route_msg> ev = events();
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].type, RTM_DELROUTE);
	EXPECT_EQ(ev[0].u32_(RTA_GATEWAY), A(10, 0, 0, 1));
	// The request gave protocol 0, yet the message reports static: it describes the route that was
	// removed and not the request.
	EXPECT_EQ(ev[0].rtm.rtm_protocol, RTPROT_STATIC);
	// The next-hop test picks a later one.
	ASSERT_EQ(remove(rcfg(k, 16).type(0).scope(SCOPE_NONE).gw(A(10, 0, 0, 3))), 0);
	// .1 and .3 are gone by now, so .2 is the one route of TOS 0 left. It passes the tests for
	// type, scope and device together.
	ASSERT_EQ(remove(rcfg(k, 16).type(ROUTE_UNICAST).scope(SCOPE_GLOBAL).oif(d0->ifindex)), 0);
	EXPECT_EQ(gws(k, 16), (std::vector<__be32>{A(10, 0, 0, 4)}));

	// The node goes with its last route; a node's first route lives in it.
	struct fib_zone *fz = fib_table_zones(main_tb)->fn_zones[16];
	// .4 still holds the key, so the node stays counted until the next delete takes that route.
	EXPECT_EQ(fz->fz_nent, 1);
	ASSERT_EQ(remove(rcfg(k, 16).tos(0x10).scope(SCOPE_NONE)), 0);
	EXPECT_EQ(fz->fz_nent, 0);
	EXPECT_TRUE(aliases(k, 16).empty());
	ASSERT_EQ(insert(rcfg(k, 16).gw(A(10, 0, 0, 1))), 0);
	ASSERT_EQ(insert(rcfg(k, 16).gw(A(10, 0, 0, 2))), 0);
	// .2 was inserted later and stands in front, so two[1] is .1, the route that created the node.
	std::vector<struct fib_alias *> two = aliases(k, 16);
	ASSERT_EQ(two.size(), 2u);
	// container_of gives a valid node just for the alias embedded in it, which is why the node's
	// first route is taken here and not two[0].
	struct fib_hash_node *node = container_of(two[1], struct fib_hash_node, fn_embedded_alias);
	ASSERT_EQ(remove(rcfg(k, 16).gw(A(10, 0, 0, 1)).scope(SCOPE_NONE)), 0);
	// The node survives because .2 still needs it. A null fa_info marks the embedded alias as
	// unused.
	EXPECT_EQ(node->fn_embedded_alias.fa_info, nullptr) << "free again";
	ASSERT_EQ(insert(rcfg(k, 16).gw(A(10, 0, 0, 3))), 0);
	// The freed embedded alias is used for the next route of the key. Where an alias is stored
	// says nothing about its rank: this one is now first in the list.
	EXPECT_EQ(aliases(k, 16)[0], &node->fn_embedded_alias);
}

TEST_F(FibHash, ZonesGrowWithTheirKeysButNotBeyondTheirKeySpace)
{
	// Error routes share one record per type and need no device.
	auto add = [&](__be32 dst, int len) { return insert(rcfg(dst, len).type(ROUTE_UNREACHABLE)); };
	for (int i = 0; i < 16; i++)
		ASSERT_EQ(insert(rcfg(cpu_to_be32((u32)i << 28), 4).type(ROUTE_PROHIBIT)), 0);
	EXPECT_EQ(fib_table_zones(main_tb)->fn_zones[4]->fz_nent, 16);
	EXPECT_EQ(fib_table_zones(main_tb)->fn_zones[4]->fz_divisor, 16);

	// Spreads i over the last two octets, so host(513) is 172.16.2.1.
	auto host = [](int i) { return A(172, 16, (u8)(i >> 8), (u8)i); };
	struct fib_zone *fz = nullptr;
	// 514 is the smallest count that shows both growth steps. The size is judged before the new
	// key is added: insert 33 finds 33 keys in 16 buckets and grows to 256, and insert 513 finds
	// 513 keys in 256 buckets and grows to 1024.
	for (int i = 0; i < 514; i++) {
		unsigned int gen = fib_tables_generation;
		int div = fz ? fz->fz_divisor : 16;
		int nent = fz ? fz->fz_nent : 0;
		ASSERT_EQ(add(host(i), 32), 0) << i;
		fz = fib_table_zones(main_tb)->fn_zones[32];
		// The expected size follows from the key count before this insert: more than two keys per
		// bucket triggers growth, 16 goes to 256, 256 to 1024, and larger sizes double.
		int want = nent > 2 * div ? (div == 16 ? 256 : div == 256 ? 1024 : 2 * div) : div;
		ASSERT_EQ(fz->fz_divisor, want) << "insert " << i;
		EXPECT_EQ(fz->fz_hashmask, (u32)want - 1);
		// An insert moves the generation on at least once and a rehash at least once more, so that
		// a walk with a cached position can notice. The unsigned difference also holds when the
		// counter wraps.
		EXPECT_GE(fib_tables_generation - gen, want != div ? 2u : 1u);
		if (i % 64 == 0)
			events();
	}
	EXPECT_EQ(fz->fz_divisor, 1024);
	events();
	// Every key is still found where the last rehash put it.
	for (int i = 0; i < 514; i++) {
		struct fib_lookup_result res;
		ASSERT_EQ(lookup(main_tb, host(i), &res), -EHOSTUNREACH) << i;
	}
	struct fib_lookup_result res;
	EXPECT_EQ(lookup(main_tb, host(600), &res), -EACCES) << "only the /4 route";
}

TEST_F(FibHash, DumpResumesAcrossFullBuffers)
{
	std::set<std::pair<u32, int>> want;
	// Each pass adds three routes: two under one /24 key, so that a dump may have to stop between
	// aliases of the same node, and one in the /32 zone.
	for (int i = 0; i < 12; i++) {
		ASSERT_EQ(insert(rcfg(A(10, 50, (u8)i, 0), 24).gw(A(10, 0, 0, 1))), 0);
		ASSERT_EQ(insert(rcfg(A(10, 50, (u8)i, 0), 24).gw(A(10, 0, 0, 2)).nl(NLM_F_CREATE | NLM_F_APPEND)), 0);
		ASSERT_EQ(insert(rcfg(A(10, 60, (u8)i, 7), 32).type(ROUTE_PROHIBIT)), 0);
	}
	ASSERT_EQ(insert(rcfg(0, 0).gw(A(10, 0, 0, 1))), 0);
	events();

	struct skbuff *req = alloc_skb(64, GFP_KERNEL);
	NETLINK_CB(req)->portid = 4321;
	struct netlink_msg_header nlh = {};
	nlh.nlmsg_seq = 55;
	// Dumps the table into fresh buffers of room bytes until it is done. The same cb goes to every
	// round, since its args hold the position where the last round stopped; clearing it would
	// start the dump again.
	auto dump_all = [&](int room, int *rounds) {
		struct netlink_dump_state cb = {};
		cb.nlh = &nlh;
		cb.skb = req;
		std::vector<route_msg> out;
		*rounds = 0;
		for (;;) {
			struct skbuff *skb = alloc_skb(room, GFP_KERNEL);
			// alloc_skb may give more space than was asked for. Reserving the surplus leaves
			// exactly room bytes to write into.
			skb_reserve(skb, skb_tailroom(skb) - room);
			int ret = main_tb->tb_dump(main_tb, skb, &cb);
			// Parsed before ret is looked at: a round that ended because the buffer was full still
			// carries whole messages that count.
			for (route_msg &m : parse_routes(skb->data, skb->len))
				out.push_back(m);
			(*rounds)++;
			if (ret >= 0) {
				EXPECT_EQ(ret, (int)skb->len);
				EXPECT_EQ(cb.args[3], 3) << "zones walked";
				kfree_skb(skb);
				break;
			}
			EXPECT_EQ(ret, -1);
			EXPECT_GT(skb->len, 0u) << "a round that writes nothing never ends";
			kfree_skb(skb);
			// A full dump has 38 messages, so with at least one message per round this limit is
			// far out of reach; it stops a dump that makes no progress.
			if (*rounds > 200) {
				ADD_FAILURE() << "dump does not end";
				break;
			}
		}
		return out;
	};
	int rounds;
	std::vector<route_msg> whole = dump_all(NLMSG_GOODSIZE, &rounds);
	EXPECT_EQ(rounds, 1);
	// Twelve passes of three routes, plus the default route and the fixture's subnet route: 38.
	ASSERT_EQ(whole.size(), 12u * 3 + 2);
	// Longest prefixes first: the /32 zone, then /24 (with the subnet), then /0.
	EXPECT_EQ(whole.front().rtm.rtm_dst_len, 32);
	EXPECT_EQ(whole.back().rtm.rtm_dst_len, 0);
	for (const route_msg &m : whole) {
		EXPECT_EQ(m.type, RTM_NEWROUTE);
		EXPECT_EQ(m.flags, NLM_F_MULTI);
		EXPECT_EQ(m.seq, 55u);
		EXPECT_EQ(m.pid, 4321u);
		EXPECT_EQ(m.u32_(RTA_TABLE), (u32)TABLE_MAIN);
	}
	// A buffer of about two messages: the same routes, in the same order.
	std::vector<route_msg> pieces = dump_all(132, &rounds);
	// 38 messages at about two to a buffer need some 19 rounds, so stops and resumptions happen in
	// many places of the walk.
	EXPECT_GT(rounds, 10);
	ASSERT_EQ(pieces.size(), whole.size());
	// Compared index by index: a route skipped or repeated at a buffer boundary would shift
	// everything behind it.
	for (size_t i = 0; i < whole.size(); i++) {
		EXPECT_EQ(pieces[i].u32_(RTA_DST), whole[i].u32_(RTA_DST)) << i;
		EXPECT_EQ(pieces[i].u32_(RTA_GATEWAY), whole[i].u32_(RTA_GATEWAY)) << i;
		EXPECT_EQ(pieces[i].rtm.rtm_type, whole[i].rtm.rtm_type) << i;
	}
	kfree_skb(req);
}

// Default routes through three gateways on one link, and what the
// neighbour table knows of them.
struct DefaultGateway : FibHash {
	// One reference for each entry made by state(), in the order of the calls. Tests index into it
	// to change a state later, so held[0] belongs to the first call and not to a fixed gateway.
	std::vector<struct neighbour *> held;
	void SetUp() override
	{
		FibHash::SetUp();
		// Appending keeps the order .1, .2, .3, so tb_default values 0, 1 and 2 stand for these
		// gateways.
		for (u8 last : {1, 2, 3})
			ASSERT_EQ(insert(rcfg(0, 0).gw(A(10, 0, 0, last)).nl(NLM_F_CREATE | NLM_F_APPEND)), 0);
		events();
	}
	void TearDown() override
	{
		// The references go first, then the device's entries: an entry that is still held could
		// not be freed, and the count below would not reach 0. The base teardown follows because
		// d0 is still needed here.
		for (struct neighbour *n : held)
			neigh_release(n);
		held.clear();
		neigh_ifdown(&arp_tbl, d0);
		EXPECT_EQ(atomic_read(&arp_tbl.entries), 0);
		FibHash::TearDown();
	}
	// Creates the entry of a gateway and writes its state directly, so no ARP traffic or timer is
	// needed to reach it.
	void state(u8 last, u8 nud)
	{
		__be32 key = A(10, 0, 0, last);
		struct neighbour *n = neigh_create(&arp_tbl, &key, d0);
		ASSERT_FALSE(IS_ERR(n));
		n->nud_state = nud;
		held.push_back(n);
	}
	// The gateway select_default leaves in a result for the first default route.
	__be32 choose()
	{
		struct fib_lookup_result res;
		// An EXPECT and not an ASSERT, because a fatal gtest assertion cannot be used in a
		// function that returns a value.
		EXPECT_EQ(lookup(main_tb, A(8, 8, 8, 8), &res), 0);
		EXPECT_EQ(FIB_RES_GW(res), A(10, 0, 0, 1));
		struct flow_key fl = {};
		main_tb->tb_select_default(main_tb, &fl, &res);
		// The selection may have put another record into res, so the gateway is read again, and
		// the put below applies to whatever record is there now.
		__be32 gw = FIB_RES_GW(res);
		fib_res_put(&res);
		return gw;
	}
};

TEST_F(DefaultGateway, ChoosesALiveGatewayStartingBehindTheLastChoice)
{
	state(1, NUD_REACHABLE);
	EXPECT_EQ(choose(), A(10, 0, 0, 1));
	EXPECT_EQ(main_tb->tb_default, 0);
	// A gateway that is only stale is left once it was the choice.
	held[0]->nud_state = NUD_STALE;
	// The last choice is index 0. A stale entry is good enough for a gateway other than the last
	// choice, so .2 wins at index 1. On the next call .2 is the last choice and .1, just as stale,
	// takes over again.
	state(2, NUD_STALE);
	EXPECT_EQ(choose(), A(10, 0, 0, 2));
	EXPECT_EQ(main_tb->tb_default, 1);
	EXPECT_EQ(choose(), A(10, 0, 0, 1));
	EXPECT_EQ(main_tb->tb_default, 0);
	// .3 was not chosen in any round but is marked too: the walk had already reached it when it
	// settled on .2.
	for (struct fib_alias *fa : aliases(0, 0))
		EXPECT_TRUE(fa->fa_state & FA_S_ACCESSED);
}

TEST_F(DefaultGateway, FallsBackToALastResort)
{
	// Nothing known: the first gateway after the last choice is the resort.
	EXPECT_EQ(choose(), A(10, 0, 0, 1));
	EXPECT_EQ(main_tb->tb_default, 0);
	state(1, NUD_FAILED);
	state(2, NUD_FAILED);
	state(3, NUD_REACHABLE);
	EXPECT_EQ(choose(), A(10, 0, 0, 3));
	EXPECT_EQ(main_tb->tb_default, 2);
	// The last choice is index 2 and no entry is valid. A resort of unknown state must come after
	// index 2, and there is none, so tb_default goes to -1 and the result keeps the .1 from the
	// lookup.
	held[2]->nud_state = NUD_INCOMPLETE;
	EXPECT_EQ(choose(), A(10, 0, 0, 1)) << "no resort recorded behind the last choice";
	EXPECT_EQ(main_tb->tb_default, -1);
}

TEST_F(DefaultGateway, OnlyRoutesLikeTheResultCount)
{
	// A result that is not the first of the default routes is left alone.
	struct fib_lookup_result res;
	ASSERT_EQ(lookup(main_tb, A(8, 8, 8, 8), &res), 0);
	struct fib_info *first = res.fi;
	std::vector<struct fib_alias *> d = aliases(0, 0);
	ASSERT_EQ(d.size(), 3u);
	// first stays a valid pointer for the comparison below, because the route is still in the
	// table and holds its record.
	fib_res_put(&res);
	res.fi = d[1]->fa_info;
	// The result is built by hand, so it needs its own reference for the fib_res_put that follows.
	atomic_inc(&res.fi->fib_clntref);
	res.r = nullptr;
	struct flow_key fl = {};
	main_tb->tb_select_default(main_tb, &fl, &res);
	EXPECT_EQ(res.fi, d[1]->fa_info);
	EXPECT_EQ(main_tb->tb_default, -1);
	fib_res_put(&res);

	// A result of another scope: no default route qualifies.
	ASSERT_EQ(lookup(main_tb, A(8, 8, 8, 8), &res), 0);
	// The default routes have global scope, so changing the scope of a good result is enough to
	// rule out each of them.
	res.scope = SCOPE_LINK;
	main_tb->tb_select_default(main_tb, &fl, &res);
	EXPECT_EQ(res.fi, first);
	EXPECT_EQ(main_tb->tb_default, -1);
	fib_res_put(&res);
}

// /proc/net/route of the main table, read through the operations it was
// registered with (the registry is the tests' record of entries); a
// directory entry of the tests' own stands for the namespace's /proc/net.
struct ProcRoute : FibHash {
	struct proc_dir_entry dir = {}, entry = {};
	void SetUp() override
	{
		FibHash::SetUp();
		// The front end's start-up made the file: made again here.
		fib_route_proc_exit(&init_net);
		// Done before the registry is searched, so that the operations found below come from a
		// registration made by this call.
		ASSERT_EQ(fib_route_proc_init(&init_net), 0);
		for (auto &e : fake_proc_entries)
			if (e.name == "route")
				entry.file_ops = e.fops;
		ASSERT_NE(entry.file_ops, nullptr);
		// The open routine gets its namespace from the data of the parent directory, so the chain
		// from entry to dir to init_net has to be complete before the first read.
		dir.data = &init_net;
		entry.parent = &dir;
	}
	void TearDown() override
	{
		auto routes = [] {
			return std::count_if(fake_proc_entries.begin(), fake_proc_entries.end(),
					     [](const auto &e) { return e.name == "route"; });
		};
		// Counted before and after, since what matters is that exactly one entry disappears,
		// whatever else the registry holds.
		auto before = routes();
		fib_route_proc_exit(&init_net);
		EXPECT_EQ(routes(), before - 1) << "the file went";
		EXPECT_EQ(fib_route_proc_init(&init_net), 0); // as the start-up left it
		FibHash::TearDown();
	}
	// chunk is the size of each single read. A value that is no multiple of 128 makes reads end in
	// the middle of a line.
	std::string read(size_t chunk = 4096) { return proc_read_whole(entry.file_ops, &entry, chunk); }
	// Pads to 127 characters and adds the newline. With 128 bytes per line, line n starts at
	// offset 128 * n, which the substr calls in the tests rely on.
	static std::string line(const std::string &s)
	{
		std::string l = s;
		l.resize(127, ' ');
		return l + "\n";
	}
};

const char route_header[] = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT";

TEST_F(ProcRoute, LinesOfTheMainTable)
{
	// The MTU column is the advertised MSS plus 40 bytes of headers, 1460 + 40 = 1500. The IRTT
	// column is the stored value divided by 8, so 80 shows as 10.
	ASSERT_EQ(insert(rcfg(0, 0).gw(A(10, 0, 0, 1)).prio(5).metric(RTAX_ADVMSS, 1460).metric(RTAX_WINDOW, 8)
				 .metric(RTAX_RTT, 80)), 0);
	ASSERT_EQ(insert(rcfg(A(192, 168, 1, 0), 24).type(ROUTE_UNREACHABLE)), 0);
	ASSERT_EQ(insert(rcfg(A(192, 168, 2, 1), 32).type(ROUTE_UNREACHABLE)), 0);
	ASSERT_EQ(insert(rcfg(A(192, 168, 3, 1), 32).type(ROUTE_PROHIBIT)), 0);
	std::string text = read();
	std::vector<std::string> want = {
		line(route_header),
		"", "", // the two host routes, in bucket order
		"", "", // the two /24 routes, in bucket order
		line("fh0\t00000000\t0A000001\t0003\t0\t0\t5\t00000000\t1500\t8\t10"),
	};
	std::string host_unreach = line("*\tC0A80201\t00000000\t0205\t0\t0\t0\tFFFFFFFF\t0\t0\t0");
	std::string host_prohibit = line("*\tC0A80301\t00000000\t0205\t0\t0\t0\tFFFFFFFF\t0\t0\t0");
	std::string net_unreach = line("*\tC0A80100\t00000000\t0201\t0\t0\t0\tFFFFFF00\t0\t0\t0");
	std::string subnet = line("fh0\t0A000000\t00000000\t0001\t0\t0\t0\tFFFFFF00\t0\t0\t0");
	ASSERT_EQ(text.size(), 6u * 128) << text;
	EXPECT_EQ(text.substr(0, 128), want[0]);
	// The order inside a zone depends on the hash, so the two lines are compared as a multiset;
	// the order of the zones themselves is fixed by the offsets.
	std::multiset<std::string> hosts = {text.substr(128, 128), text.substr(256, 128)};
	EXPECT_EQ(hosts, (std::multiset<std::string>{host_unreach, host_prohibit}));
	std::multiset<std::string> nets = {text.substr(384, 128), text.substr(512, 128)};
	EXPECT_EQ(nets, (std::multiset<std::string>{net_unreach, subnet}));
	EXPECT_EQ(text.substr(640, 128), want[5]);

	// Small reads resume from the cached position, and a change in between
	// restarts the walk at the right route.
	EXPECT_EQ(read(100), text);
	EXPECT_EQ(read(128), text);
}

TEST_F(ProcRoute, ChangesBetweenReadsRestartTheWalk)
{
	for (int i = 0; i < 40; i++)
		ASSERT_EQ(insert(rcfg(A(192, 168, 0, (u8)i), 32).type(ROUTE_UNREACHABLE)), 0);
	events();
	std::string before = read();
	// One header, 40 host routes and the fixture's subnet route.
	ASSERT_EQ(before.size(), 42u * 128);

	// Read a part, change the table, read on: the lines are whole and the
	// walk goes on from the same position.
	auto *pi = new proc_inode{};
	pi->entry = &entry;
	mutex_init(&pi->vfs_inode.i_mutex, "i_mutex");
	struct file file = {};
	ASSERT_EQ(entry.file_ops->open(&pi->vfs_inode, &file), 0);
	char *ubuf = (char *)host_user_map(4096);
	std::string text;
	// Exactly ten lines: the header and nine host routes. The next read starts at offset 1280, on
	// a line boundary.
	ssize_t n = entry.file_ops->read(&file, io_buf::user(ubuf), 128 * 10, &file.f_pos);
	ASSERT_EQ(n, 128 * 10);
	text.append(ubuf, n);
	// The subnet route is the last line: the rest of the walk shifts by none.
	ASSERT_EQ(remove(rcfg(A(10, 0, 0, 0), 24).scope(SCOPE_NONE)), 0);
	for (;;) {
		n = entry.file_ops->read(&file, io_buf::user(ubuf), 4096, &file.f_pos);
		if (n <= 0)
			break;
		text.append(ubuf, n);
	}
	host_user_unmap();
	entry.file_ops->release(&pi->vfs_inode, &file);
	delete pi;
	// One line fewer than before, the removed subnet route; the 40 host routes were neither lost
	// nor repeated.
	EXPECT_EQ(text.size(), 41u * 128);
	EXPECT_EQ(text.substr(0, 128 * 10), before.substr(0, 128 * 10));
	EXPECT_EQ(text, read());
}

TEST_F(ProcRoute, WithoutAMainTableOnlyTheHeader)
{
	rtnl_lock();
	hlist_del_init(&main_tb->tb_hlist);
	rtnl_unlock();
	// Waits until readers that may still see the unlinked table are done, before the file is read
	// without it.
	synchronize_rcu();
	EXPECT_EQ(read(), line(route_header));
	rtnl_lock();
	// Puts the same table back into the bucket its id selects, so that the teardown finds the
	// namespace as it was.
	hlist_add_head(&main_tb->tb_hlist, &init_net.ipv4.fib_table_hash[TABLE_MAIN & (FIB_TABLE_HASHSZ - 1)]);
	rtnl_unlock();
}

TEST_F(FibHash, FreeingATableReleasesEveryRoute)
{
	struct fib_route_table *tb = fib_hash_table_create(1000);
	ASSERT_NE(tb, nullptr);
	EXPECT_EQ(tb->tb_id, 1000u);
	EXPECT_EQ(tb->tb_default, -1);
	// Taken before the first insert, together with the device's reference count, so that freeing
	// the table can be checked against both.
	int count = atomic_read(&fib_info_count);
	int refs = atomic_read(&d0->refcnt);
	ASSERT_EQ(insert(tb, rcfg(A(10, 70, 0, 0), 16).type(ROUTE_BLACKHOLE).prio(70)), 0);
	ASSERT_EQ(insert(tb, rcfg(A(10, 71, 0, 0), 16).gw(A(10, 0, 0, 1)).prio(71)), 0);
	ASSERT_EQ(insert(tb, rcfg(A(10, 71, 0, 0), 16).gw(A(10, 0, 0, 2)).prio(71)), 0);
	ASSERT_EQ(insert(tb, rcfg(0, 0).gw(A(10, 0, 0, 2)).prio(71)), 0);
	EXPECT_EQ(atomic_read(&fib_info_count), count + 3);
	// A flush removes just the routes whose record is marked dead, so the four routes are still
	// there for the free call to release.
	EXPECT_EQ(tb->tb_flush(tb), 0) << "nothing is dead";
	fib_hash_table_free(tb);
	EXPECT_EQ(atomic_read(&fib_info_count), count);
	EXPECT_EQ(atomic_read(&d0->refcnt), refs);
}

} // namespace
