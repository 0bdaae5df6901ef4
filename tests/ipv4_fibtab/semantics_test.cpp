// Route information: validation of requests, sharing of equal records,
// the global hashes and their growth, the alias match, devices and
// addresses going away, the gateway check, and the route messages.
#include "fib_fixture.h"
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Many tests here call fib_create_info without a table. Each successful call gives the test a tree
// reference, which it has to return with fib_release_info, or the record counts checked at the end
// would be off.
struct FibInfo : fib_test {
	struct net_device *d0 = nullptr, *d1 = nullptr;

	// d0 holds 10.0.0.5/24 (local, broadcast and subnet routes), d1
	// holds 10.1.0.0/24.
	void SetUp() override
	{
		fib_test::SetUp();
		d0 = up("fi0");
		d1 = up("fi1");
		ASSERT_EQ(insert(local, rcfg(A(10, 0, 0, 5), 32).type(ROUTE_LOCAL).scope(SCOPE_HOST).dev(d0)), 0);
		ASSERT_EQ(insert(local, rcfg(A(10, 0, 0, 255), 32).type(ROUTE_BROADCAST).scope(SCOPE_LINK).dev(d0)), 0);
		ASSERT_EQ(insert(rcfg(A(10, 0, 0, 0), 24).scope(SCOPE_LINK).dev(d0)), 0);
		ASSERT_EQ(insert(rcfg(A(10, 1, 0, 0), 24).scope(SCOPE_LINK).dev(d1)), 0);
		events();
	}
	// Two overloads, so that a test can pass a named request or a temporary. The temporary lives
	// until the end of the full expression and so outlasts the call that reads it.
	static struct fib_info *create(rcfg &r) { return fib_create_info(r.get()); }
	static struct fib_info *create(rcfg &&r) { return fib_create_info(r.get()); }
	// Turns an error pointer into its negative errno and a valid record into 0. The reference of a
	// valid record is not released here.
	static int err_of(struct fib_info *fi) { return IS_ERR(fi) ? (int)PTR_ERR(fi) : 0; }
	// The hexadecimal number behind text in the log, whole line printed.
	static unsigned long long printed_number(const char *text)
	{
		// A missing text gives all ones, and so does a number that is not directly followed by a
		// newline. A test that expects 0 therefore cannot pass because the line is absent.
		std::string log = fake_printk_log;
		size_t at = log.find(text);
		if (at == std::string::npos)
			return ~0ull;
		char *end = nullptr;
		unsigned long long v = std::strtoull(log.c_str() + at + std::strlen(text), &end, 16);
		return *end == '\n' ? v : ~0ull;
	}
};

// Run alone (as ctest runs every case), the process has no record yet.
TEST_F(fib_test, FirstRecordMakesTheHashesOneBucket)
{
	// The hashes belong to the process and keep their size, so the step from no buckets to one can
	// be seen just once.
	if (fib_info_hash_buckets)
		GTEST_SKIP() << "records were made before in this process";
	EXPECT_EQ(fib_info_content_hash, nullptr);
	struct fib_info *fi = fib_create_info(rcfg(0, 0).type(ROUTE_BLACKHOLE).get());
	ASSERT_FALSE(IS_ERR(fi));
	EXPECT_EQ(fib_info_hash_buckets, 1u);
	// Priority 1 makes this a different record, so it is not shared with the first. It arrives
	// with one record in one bucket, which triggers the doubling to 2.
	struct fib_info *fi2 = fib_create_info(rcfg(0, 0).type(ROUTE_BLACKHOLE).prio(1).get());
	EXPECT_EQ(fib_info_hash_buckets, 2u);
	fib_release_info(fi);
	fib_release_info(fi2);
	EXPECT_EQ(fib_info_hash_buckets, 2u) << "the hashes never shrink";
}

TEST_F(FibInfo, HashesGrowByDoublingAndKeepTheirRecords)
{
	std::vector<struct fib_info *> made;
	// Each record has its own priority and source address, so none is shared and every pass adds
	// one to the count.
	for (int i = 0; i < 40; i++) {
		unsigned int size = fib_info_hash_buckets;
		unsigned int count = atomic_read(&fib_info_count);
		// Error routes skip the next-hop checks, so any source will do.
		struct fib_info *fi = create(rcfg(0, 0).type(ROUTE_BLACKHOLE).prio(1000 + i).src(A(10, 7, 0, i)));
		ASSERT_FALSE(IS_ERR(fi)) << i;
		made.push_back(fi);
		// The size is judged before the new record is counted: with 32 records in 32 buckets the
		// next one doubles the hashes to 64, while 31 records leave them alone. From nothing the
		// size goes to 1.
		unsigned int want = count >= size ? (size ? size * 2 : 1) : size;
		EXPECT_EQ(fib_info_hash_buckets, want) << "record " << i << " at count " << count;
	}
	EXPECT_GE(fib_info_hash_buckets, 32u);
	// Every record is still found by content and by source after the moves.
	for (int i = 0; i < 40; i++) {
		struct fib_info *again = create(rcfg(0, 0).type(ROUTE_BLACKHOLE).prio(1000 + i).src(A(10, 7, 0, i)));
		// The same pointer proves that the content hash finds the record in its new bucket; a
		// failed search would have made a second record.
		EXPECT_EQ(again, made[i]) << i;
		EXPECT_EQ(made[i]->fib_treeref, 2);
		fib_release_info(again);
		// This search goes through the hash by preferred source. Exactly one record has this
		// address, so any count but 1 means that it was misplaced or listed twice.
		EXPECT_EQ(fib_sync_down_addr(&init_net, A(10, 7, 0, i)), 1) << i;
	}
	for (struct fib_info *fi : made)
		fib_release_info(fi);
}

TEST_F(FibInfo, EqualRecordsAreShared)
{
	int before = atomic_read(&fib_info_count);
	struct fib_info *a = create(rcfg(0, 0).type(ROUTE_BLACKHOLE).prio(5));
	// Same type and priority but another prefix: the destination belongs to the table's node, so
	// the two requests end in one record.
	struct fib_info *b = create(rcfg(A(10, 9, 0, 0), 16).type(ROUTE_BLACKHOLE).prio(5));
	ASSERT_FALSE(IS_ERR(a));
	EXPECT_EQ(a, b) << "the destination is no part of the record";
	// fib_treeref counts the two creators, who together hold one fib_clntref. That is why the
	// second count stays at 1 although the record is used twice.
	EXPECT_EQ(a->fib_treeref, 2);
	EXPECT_EQ(atomic_read(&a->fib_clntref), 1);
	EXPECT_EQ(atomic_read(&fib_info_count), before + 1);

	// Each of these differs from a in one property: priority, protocol or a metric. One difference
	// is enough for a separate record.
	struct fib_info *other[] = {
		create(rcfg(0, 0).type(ROUTE_BLACKHOLE).prio(6)),
		create(rcfg(0, 0).type(ROUTE_BLACKHOLE).prio(5).proto(RTPROT_STATIC)),
		create(rcfg(0, 0).type(ROUTE_BLACKHOLE).prio(5).metric(RTAX_MTU, 1400)),
	};
	for (struct fib_info *o : other) {
		ASSERT_FALSE(IS_ERR(o));
		EXPECT_NE(o, a);
	}
	struct fib_info *mtu = create(rcfg(0, 0).type(ROUTE_BLACKHOLE).prio(5).metric(RTAX_MTU, 1400));
	EXPECT_EQ(mtu, other[2]);
	// Drops the extra reference of the repeated request; other[2] keeps its own for the loop at
	// the end.
	fib_release_info(mtu);

	// Next hops compare by interface, gateway, scope and flags.
	struct fib_info *l1 = create(rcfg(A(10, 8, 0, 0), 16).scope(SCOPE_LINK).dev(d0));
	struct fib_info *l2 = create(rcfg(A(10, 8, 1, 0), 24).scope(SCOPE_LINK).dev(d0));
	struct fib_info *l3 = create(rcfg(A(10, 8, 2, 0), 24).scope(SCOPE_LINK).dev(d1));
	EXPECT_EQ(l1, l2);
	EXPECT_NE(l1, l3);

	// a and b are the same record and are both listed on purpose: two creations took two tree
	// references, and each needs a release.
	for (struct fib_info *fi : {a, b, other[0], other[1], other[2], l1, l2, l3})
		fib_release_info(fi);
	EXPECT_EQ(atomic_read(&fib_info_count), before);
}

TEST_F(FibInfo, ResultReferenceOutlivesTheTree)
{
	int before = atomic_read(&fib_info_count);
	ASSERT_EQ(insert(rcfg(A(10, 20, 0, 0), 16).gw(A(10, 0, 0, 1))), 0);
	struct fib_lookup_result res;
	ASSERT_EQ(lookup(main_tb, A(10, 20, 3, 4), &res), 0);
	struct fib_info *fi = res.fi;
	// One reference for the tree and one for the lookup result.
	EXPECT_EQ(atomic_read(&fi->fib_clntref), 2);
	ASSERT_EQ(remove(rcfg(A(10, 20, 0, 0), 16).scope(SCOPE_NONE)), 0);
	// Taking the last route away marks the record dead and drops the tree's reference, but the
	// memory stays valid for the holder of the result. The put below frees it.
	EXPECT_EQ(fi->fib_dead, 1);
	EXPECT_EQ(atomic_read(&fib_info_count), before + 1) << "still held by the result";
	fib_res_put(&res);
	EXPECT_EQ(atomic_read(&fib_info_count), before);
}

TEST_F(FibInfo, FreeingALiveRecordIsRefused)
{
	struct fib_info *fi = create(rcfg(0, 0).type(ROUTE_UNREACHABLE).prio(77));
	ASSERT_FALSE(IS_ERR(fi));
	int before = atomic_read(&fib_info_count);
	fake_printk_clear();
	fib_info_put(fi); // the tree's reference, dropped by mistake
	// The count fell to 0 while fib_dead was still clear. The record is then reported by its
	// address and kept, because the hashes still point to it.
	EXPECT_EQ(printed_number("<4>Freeing alive fib_info "), (unsigned long long)(uintptr_t)fi) << fake_printk_log;
	EXPECT_EQ(atomic_read(&fib_info_count), before) << "leaked, not freed";
	// Restores the reference dropped above, so that the normal release can mark the record dead,
	// drop the count from 1 to 0 and free it.
	atomic_set(&fi->fib_clntref, 1);
	fib_release_info(fi);
	EXPECT_EQ(atomic_read(&fib_info_count), before - 1);
}

// Requests that are refused, with everything they took given back.
TEST_F(FibInfo, ValidationRefusesAndLeavesNothingBehind)
{
	// off gets its subnet route while it is up and goes down afterwards, which leaves a dead route
	// for the gateway case. bare is brought up without IPv4.
	struct net_device *off = up("fi2");
	struct net_device *bare = up("fi3", false);
	ASSERT_EQ(insert(rcfg(A(10, 5, 0, 0), 24).scope(SCOPE_LINK).dev(off)), 0);
	down(off);
	// Reachable only through a gateway of global scope.
	ASSERT_EQ(insert(rcfg(A(172, 16, 0, 0), 16).gw(A(10, 0, 0, 1))), 0);
	// An attribute with a header and no payload is enough, since a multipath request is refused.
	struct nla mp = {NLA_HDRLEN, 0};

	struct vcase {
		const char *what;
		rcfg r;
		int err;
	};
	// No route covers this address. It can serve as a gateway just with the on-link flag, which
	// needs no route to it.
	const __be32 far = A(192, 168, 9, 1);
	vcase cases[] = {
		{"type local below host scope", rcfg(A(10, 0, 0, 9), 32).type(ROUTE_LOCAL).scope(SCOPE_LINK).dev(d0), -EINVAL},
		{"broadcast of global scope", rcfg(A(10, 0, 0, 9), 32).type(ROUTE_BROADCAST).dev(d0), -EINVAL},
		{"type beyond the table", rcfg(A(10, 0, 0, 9), 32).type(ROUTE_TYPE_MAX + 1).scope(SCOPE_NONE), -EINVAL},
		{"scope none", rcfg(A(10, 9, 0, 0), 16).scope(SCOPE_NONE).dev(d0), -EINVAL},
		{"host scope with a gateway", rcfg(A(10, 9, 0, 0), 16).scope(SCOPE_HOST).gw(A(10, 0, 0, 1)).dev(d0), -EINVAL},
		{"host scope on a missing device", rcfg(A(10, 9, 0, 0), 16).scope(SCOPE_HOST).oif(999), -ENODEV},
		{"metric 14", rcfg(A(10, 9, 0, 0), 16).dev(d0).scope(SCOPE_LINK).metric(14, 1), -EINVAL},
		{"metric 14 behind good ones", rcfg(A(10, 9, 0, 0), 16).dev(d0).metric(RTAX_MTU, 1400).metric(14, 1), -EINVAL},
		{"metric value of two bytes", rcfg(A(10, 9, 0, 0), 16).dev(d0).metric(RTAX_MTU, 1400, 2), -EINVAL},
		{"multipath", rcfg(A(10, 9, 0, 0), 16).dev(d0), -EINVAL},
		{"unreachable with a device", rcfg(A(10, 9, 0, 0), 16).type(ROUTE_UNREACHABLE).dev(d0), -EINVAL},
		{"blackhole with a gateway", rcfg(A(10, 9, 0, 0), 16).type(ROUTE_BLACKHOLE).gw(A(10, 0, 0, 1)), -EINVAL},
		{"no gateway, on-link flag", rcfg(A(10, 9, 0, 0), 16).dev(d0).flags(NH_ONLINK), -EINVAL},
		{"no gateway, dead flag", rcfg(A(10, 9, 0, 0), 16).dev(d0).flags(NH_DEAD), -EINVAL},
		{"no gateway, no IPv4 on the device", rcfg(A(10, 9, 0, 0), 16).dev(bare), -ENODEV},
		{"no gateway, device down", rcfg(A(10, 9, 0, 0), 16).dev(off), -ENETDOWN},
		{"on-link gateway of link scope", rcfg(A(10, 9, 0, 0), 16).gw(far).dev(d0).flags(NH_ONLINK).scope(SCOPE_LINK), -EINVAL},
		{"on-link gateway that is local", rcfg(A(10, 9, 0, 0), 16).gw(A(10, 0, 0, 5)).dev(d0).flags(NH_ONLINK), -EINVAL},
		{"on-link gateway, missing device", rcfg(A(10, 9, 0, 0), 16).gw(far).oif(999).flags(NH_ONLINK), -ENODEV},
		{"on-link gateway, device down", rcfg(A(10, 9, 0, 0), 16).gw(far).dev(off).flags(NH_ONLINK), -ENETDOWN},
		{"gateway without a route", rcfg(A(10, 9, 0, 0), 16).gw(far), -ESRCH},
		{"gateway behind a gateway", rcfg(A(10, 9, 0, 0), 16).gw(A(172, 16, 0, 1)), -ESRCH},
		{"gateway that is a broadcast address", rcfg(A(10, 9, 0, 0), 16).gw(A(10, 0, 0, 255)), -EINVAL},
		{"gateway on another device than named", rcfg(A(10, 9, 0, 0), 16).gw(A(10, 0, 0, 1)).dev(d1), -ESRCH},
		// The FIB heard the device go down: the only route there is dead.
		{"gateway through a device that went down", rcfg(A(10, 9, 0, 0), 16).gw(A(10, 5, 0, 1)), -ESRCH},
		{"preferred source not local", rcfg(A(10, 9, 0, 0), 16).dev(d0).src(A(10, 0, 0, 77)), -EINVAL},
		{"local route naming another address", rcfg(A(10, 0, 0, 42), 32).type(ROUTE_LOCAL).scope(SCOPE_HOST).dev(d0).src(A(10, 0, 0, 43)), -EINVAL},
	};
	for (vcase &c : cases) {
		// The builder's fields are set here for this one row, as the table above gives it no
		// attribute.
		if (std::string(c.what) == "multipath") {
			c.r.c.fc_mp = &mp;
			c.r.c.fc_mp_len = NLA_HDRLEN;
		}
		int count = atomic_read(&fib_info_count);
		// Read again in each pass. Validation may take a device reference before a later check
		// fails, and an equal count afterwards shows that the error path gave it back.
		int refs[] = {atomic_read(&d0->refcnt), atomic_read(&d1->refcnt), atomic_read(&off->refcnt)};
		EXPECT_EQ(err_of(create(c.r)), c.err) << c.what;
		EXPECT_EQ(atomic_read(&fib_info_count), count) << c.what;
		EXPECT_EQ(atomic_read(&d0->refcnt), refs[0]) << c.what;
		EXPECT_EQ(atomic_read(&d1->refcnt), refs[1]) << c.what;
		EXPECT_EQ(atomic_read(&off->refcnt), refs[2]) << c.what;
	}
	// The table refuses with the same errors and stays as it was.
	EXPECT_EQ(insert(rcfg(A(10, 9, 0, 0), 16).dev(d0).metric(14, 1)), -EINVAL);
	// The insert stopped before a node was made for the key, so no empty node is left behind.
	EXPECT_TRUE(aliases(A(10, 9, 0, 0), 16).empty());
}

TEST_F(FibInfo, NextHopsTakeWhatValidationFound)
{
	int refs = atomic_read(&d0->refcnt);
	// A gateway takes the device and scope of the route that reaches it.
	struct fib_info *g = create(rcfg(A(10, 9, 0, 0), 16).gw(A(10, 0, 0, 1)));
	ASSERT_FALSE(IS_ERR(g));
	EXPECT_EQ(g->fib_nh[0].nh_dev, d0);
	EXPECT_EQ(g->fib_nh[0].nh_oif, d0->ifindex);
	EXPECT_EQ(g->fib_nh[0].nh_scope, SCOPE_LINK);
	EXPECT_EQ(g->fib_nh[0].nh_parent, g);
	// On-link: the named device, link scope, without a route to the gateway.
	struct fib_info *o = create(rcfg(A(10, 9, 0, 0), 16).gw(A(192, 168, 9, 1)).dev(d0).flags(NH_ONLINK));
	ASSERT_FALSE(IS_ERR(o));
	EXPECT_EQ(o->fib_nh[0].nh_dev, d0);
	EXPECT_EQ(o->fib_nh[0].nh_scope, SCOPE_LINK);
	EXPECT_EQ(o->fib_flags, (u32)NH_ONLINK);
	// A directly connected route: host scope next hop.
	struct fib_info *l = create(rcfg(A(10, 9, 0, 0), 16).dev(d0).scope(SCOPE_LINK).src(A(10, 0, 0, 5)));
	ASSERT_FALSE(IS_ERR(l));
	// The route has link scope and its next hop the next narrower one, host: the destination
	// itself is the neighbour.
	EXPECT_EQ(l->fib_nh[0].nh_scope, SCOPE_HOST);
	EXPECT_EQ(l->fib_prefsrc, A(10, 0, 0, 5));
	// A host-scope route: scope none, the device by index, up or not.
	struct fib_info *h = create(rcfg(A(10, 0, 0, 42), 32).type(ROUTE_LOCAL).scope(SCOPE_HOST).dev(d0).src(A(10, 0, 0, 42)));
	ASSERT_FALSE(IS_ERR(h)) << "a local route may name its own address first";
	EXPECT_EQ(h->fib_nh[0].nh_scope, SCOPE_NONE);
	EXPECT_EQ(h->fib_nh[0].nh_dev, d0);
	// Each of the four records holds one reference on d0 for its next hop.
	EXPECT_EQ(atomic_read(&d0->refcnt), refs + 4);

	// Metrics: type 0 is skipped, slot i holds metric i + 1.
	struct fib_info *m = create(rcfg(A(10, 9, 0, 0), 16).dev(d0).metric(0, 9).metric(RTAX_RTT, 80).metric(RTAX_ADVMSS, 1460));
	ASSERT_FALSE(IS_ERR(m));
	// Starts as zeros and is compared as a whole, so a value written to a slot that was not asked
	// for, such as one for type 0, would be noticed.
	u32 want[RTAX_MAX] = {};
	want[RTAX_RTT - 1] = 80;
	want[RTAX_ADVMSS - 1] = 1460;
	EXPECT_EQ(std::memcmp(m->fib_metrics, want, sizeof(want)), 0);

	for (struct fib_info *fi : {g, o, l, h, m})
		fib_release_info(fi);
	EXPECT_EQ(atomic_read(&d0->refcnt), refs);
}

TEST_F(FibInfo, MatchHonoursTosScopeTypeAndInterface)
{
	ASSERT_EQ(insert(rcfg(A(10, 30, 0, 0), 16).gw(A(10, 0, 0, 1))), 0);
	ASSERT_EQ(insert(rcfg(A(10, 30, 0, 0), 16).tos(0x10).gw(A(10, 0, 0, 2))), 0);
	struct fib_lookup_result res;
	// A route of TOS 0 serves any flow, a route of another TOS just flows with exactly that value.
	// 0x18 contains the bit of 0x10 but is not equal to it, so it falls through to .1.
	struct tcase {
		u8 tos;
		__be32 gw;
	} tos_cases[] = {{0, A(10, 0, 0, 1)}, {0x10, A(10, 0, 0, 2)}, {0x08, A(10, 0, 0, 1)}, {0x18, A(10, 0, 0, 1)}};
	for (const tcase &c : tos_cases) {
		ASSERT_EQ(lookup(main_tb, A(10, 30, 1, 1), &res, c.tos), 0) << (int)c.tos;
		EXPECT_EQ(FIB_RES_GW(res), c.gw) << "tos " << (int)c.tos;
		EXPECT_EQ(res.prefixlen, 16);
		EXPECT_EQ(res.type, ROUTE_UNICAST);
		EXPECT_EQ(res.scope, SCOPE_GLOBAL);
		// One reference for the tree and one for this result. The put at the end of the pass keeps
		// the value at 2 for the next round.
		EXPECT_EQ(atomic_read(&res.fi->fib_clntref), 2);
		fib_res_put(&res);
	}
	for (struct fib_alias *fa : aliases(A(10, 30, 0, 0), 16))
		EXPECT_TRUE(fa->fa_state & FA_S_ACCESSED);

	// A global route does not serve a flow that asks for link scope.
	EXPECT_EQ(lookup(main_tb, A(10, 30, 1, 1), &res, 0, SCOPE_LINK), 1);
	// The subnet route has link scope itself, so the same request that skipped the global route
	// above is served here.
	EXPECT_EQ(lookup(main_tb, A(10, 0, 0, 9), &res, 0, SCOPE_LINK), 0);
	fib_res_put(&res);
	// An output interface other than the next hop's skips the route.
	EXPECT_EQ(lookup(main_tb, A(10, 30, 1, 1), &res, 0, SCOPE_GLOBAL, d1->ifindex), 1);

	struct ecase {
		u8 type;
		int err;
	} errs[] = {{ROUTE_BLACKHOLE, -EINVAL}, {ROUTE_UNREACHABLE, -EHOSTUNREACH}, {ROUTE_PROHIBIT, -EACCES}, {ROUTE_THROW, -EAGAIN}};
	u8 n = 40;
	for (const ecase &c : errs) {
		ASSERT_EQ(insert(rcfg(A(10, n, 0, 0), 16).type(c.type)), 0);
		// The type alone decides the error, and no device or gateway is involved. -EAGAIN for a
		// throw route tells the caller to go on with another table.
		EXPECT_EQ(lookup(main_tb, A(10, n, 0, 1), &res), c.err) << (int)c.type;
		n++;
	}
}

TEST_F(FibInfo, MatchRefusesAnUntypedRoute)
{
	struct fib_info *fi = create(rcfg(A(10, 9, 0, 0), 16).dev(d0));
	ASSERT_FALSE(IS_ERR(fi));
	// The alias lives on the stack in a private list, so the match function can be given a type
	// without putting such a route into a table.
	struct fib_alias fa = {};
	fa.fa_info = fi;
	fa.fa_type = ROUTE_UNSPEC;
	LIST_HEAD(head);
	list_add(&fa.fa_list, &head);
	struct flow_key fl = {};
	struct fib_lookup_result res = {};
	fake_printk_clear();
	EXPECT_EQ(fib_semantic_match(&head, &fl, &res, 16), -EINVAL);
	// The bad type is printed as 0. printed_number would give all ones if the line were missing,
	// so this also proves that the message was logged.
	EXPECT_EQ(printed_number("<4>fib_semantic_match bad type "), 0ull) << fake_printk_log;
	// On an error the result gets no record, hence there is no reference to put; the release below
	// returns the one from create.
	EXPECT_EQ(res.fi, nullptr);
	fib_release_info(fi);
}

TEST_F(FibInfo, DeviceDownKillsItsNextHopsAndGatewayCheckFollows)
{
	ASSERT_EQ(insert(rcfg(A(192, 168, 0, 0), 16).gw(A(10, 0, 0, 1))), 0);
	// The check passes when a live route uses this gateway on this device. The two lines below
	// change one of the two, first the gateway and then the device, and fail.
	EXPECT_EQ(fib_gateway_check(A(10, 0, 0, 1), d0), 0);
	EXPECT_EQ(fib_gateway_check(A(10, 0, 0, 2), d0), -1);
	EXPECT_EQ(fib_gateway_check(A(10, 0, 0, 1), d1), -1);

	// Without force the host routes of the device's addresses stay; the
	// subnet and broadcast routes share one record.
	EXPECT_EQ(fib_sync_down_dev(d0, 0), 2);
	EXPECT_EQ(fib_gateway_check(A(10, 0, 0, 1), d0), -1);
	struct fib_lookup_result res;
	EXPECT_EQ(lookup(main_tb, A(192, 168, 1, 1), &res), 1) << "dead routes are not matched";
	ASSERT_EQ(lookup(local, A(10, 0, 0, 5), &res), 0);
	fib_res_put(&res);
	ASSERT_EQ(lookup(main_tb, A(10, 1, 0, 9), &res), 0) << "other devices are untouched";
	fib_res_put(&res);

	// A flush counts routes. In main these are the subnet route and the one through the gateway;
	// the broadcast route is in the other table and is removed by the next call.
	EXPECT_EQ(main_tb->tb_flush(main_tb), 2);
	EXPECT_EQ(local->tb_flush(local), 1) << "the broadcast route shares the subnet route's record";
	EXPECT_TRUE(aliases(A(192, 168, 0, 0), 16).empty());
	EXPECT_EQ(fib_table_zones(main_tb)->fn_zones[16]->fz_nent, 0);
	EXPECT_NE(fib_table_zones(main_tb)->fn_zones[16]->fz_hash, nullptr) << "an empty zone keeps its buckets";

	// The next hop of a host-scope route has scope none, which an unforced call passes over. With
	// force it is killed as well, and the last route of d0 can be flushed.
	EXPECT_EQ(fib_sync_down_dev(d0, 1), 1) << "with force: the local route too";
	EXPECT_EQ(local->tb_flush(local), 1);
	EXPECT_EQ(lookup(local, A(10, 0, 0, 5), &res), 1);
}

TEST_F(FibInfo, AddressDownKillsRecordsThatPreferIt)
{
	// The route leaves through d1 but prefers an address that belongs to d0, so it can be killed
	// through its source while its device stays up.
	ASSERT_EQ(insert(rcfg(A(10, 60, 0, 0), 16).dev(d1).src(A(10, 0, 0, 5))), 0);
	ASSERT_EQ(insert(rcfg(A(10, 61, 0, 0), 16).dev(d1)), 0);
	// Any namespace other than init_net will do: the same address there must not touch the records
	// made here.
	struct net_namespace *other = nullptr, *n;
	for_each_net (n)
		if (n != &init_net)
			other = n;
	ASSERT_NE(other, nullptr);
	EXPECT_EQ(fib_sync_down_addr(other, A(10, 0, 0, 5)), 0) << "records of one namespace only";
	EXPECT_EQ(fib_sync_down_addr(&init_net, 0), 0);
	EXPECT_EQ(fib_sync_down_addr(&init_net, A(10, 0, 0, 5)), 1);
	EXPECT_EQ(main_tb->tb_flush(main_tb), 1);
	EXPECT_TRUE(aliases(A(10, 60, 0, 0), 16).empty());
	EXPECT_EQ(aliases(A(10, 61, 0, 0), 16).size(), 1u);
}

TEST_F(FibInfo, PreferredSourceOfAResult)
{
	ASSERT_EQ(insert(rcfg(0, 0).gw(A(10, 0, 0, 1))), 0);
	struct fib_lookup_result res;
	ASSERT_EQ(lookup(main_tb, A(8, 8, 8, 8), &res), 0);
	// The device's address of the gateway's subnet, at global scope.
	struct ipv4_ifaddr link = {}, other = {};
	other.ifa_local = other.ifa_address = A(10, 7, 0, 1);
	other.ifa_mask = inet_make_mask(16);
	link.ifa_local = link.ifa_address = A(10, 0, 0, 5);
	link.ifa_mask = inet_make_mask(24);
	link.ifa_scope = SCOPE_GLOBAL;
	link.ifa_next = &other;
	other.ifa_scope = SCOPE_LINK; // too narrow whatever the subnet
	other.ifa_dev = link.ifa_dev = d0->ip_ptr;
	d0->ip_ptr->ifa_list = &link;
	EXPECT_EQ(fib_result_prefsrc(&res), A(10, 0, 0, 5));
	// The addresses are on this function's stack, so the device must let go of them before the
	// test returns.
	d0->ip_ptr->ifa_list = nullptr;
	fib_res_put(&res);
}

TEST_F(FibInfo, MessageWriterLayoutAndFullBuffers)
{
	// Sets every optional part that the writer can emit for one next hop, so the order of the
	// attributes can be checked in a single message. The same record is used again for the small
	// buffers.
	struct fib_info *fi = create(rcfg(A(10, 9, 0, 0), 16).gw(A(10, 0, 0, 1)).prio(7).src(A(10, 0, 0, 5))
					.metric(RTAX_MTU, 1400).metric(RTAX_WINDOW, 8).proto(RTPROT_STATIC));
	ASSERT_FALSE(IS_ERR(fi));
	struct skbuff *skb = alloc_skb(NLMSG_GOODSIZE, GFP_KERNEL);
	int len = fib_dump_info(skb, 555, 99, RTM_NEWROUTE, 1000, ROUTE_UNICAST, SCOPE_GLOBAL, A(10, 9, 0, 0), 16, 0x10, fi,
				NLM_F_MULTI);
	ASSERT_GT(len, 0);
	std::vector<route_msg> v = parse_routes(skb->data, skb->len);
	ASSERT_EQ(v.size(), 1u);
	const route_msg &m = v[0];
	EXPECT_EQ(m.type, RTM_NEWROUTE);
	EXPECT_EQ(m.flags, NLM_F_MULTI);
	EXPECT_EQ(m.seq, 99u);
	EXPECT_EQ(m.pid, 555u);
	EXPECT_EQ(m.rtm.rtm_family, 2);
	EXPECT_EQ(m.rtm.rtm_dst_len, 16);
	EXPECT_EQ(m.rtm.rtm_src_len, 0);
	EXPECT_EQ(m.rtm.rtm_tos, 0x10);
	// The header field for the table has eight bits and cannot hold 1000. It gets the
	// compatibility value, and the full id travels in RTA_TABLE.
	EXPECT_EQ(m.rtm.rtm_table, TABLE_COMPAT) << "ids from 256 on";
	EXPECT_EQ(m.rtm.rtm_protocol, RTPROT_STATIC);
	EXPECT_EQ(m.rtm.rtm_scope, SCOPE_GLOBAL);
	EXPECT_EQ(m.rtm.rtm_type, ROUTE_UNICAST);
	EXPECT_EQ(m.rtm.rtm_flags, 0u);
	EXPECT_EQ(m.order, (std::vector<int>{RTA_TABLE, RTA_DST, RTA_PRIORITY, RTA_METRICS, RTA_PREFSRC, RTA_GATEWAY, RTA_OIF}));
	EXPECT_EQ(m.u32_(RTA_TABLE), 1000u);
	EXPECT_EQ(m.u32_(RTA_DST), A(10, 9, 0, 0));
	EXPECT_EQ(m.u32_(RTA_PRIORITY), 7u);
	EXPECT_EQ(m.u32_(RTA_PREFSRC), A(10, 0, 0, 5));
	EXPECT_EQ(m.u32_(RTA_GATEWAY), A(10, 0, 0, 1));
	EXPECT_EQ(m.u32_(RTA_OIF), (u32)d0->ifindex);
	// Just the two metrics that were set appear; slots holding 0 are left out of the nested
	// attribute.
	EXPECT_EQ(m.metrics, (std::map<int, u32>{{RTAX_MTU, 1400}, {RTAX_WINDOW, 8}}));
	kfree_skb(skb);

	// A default route of a small table: no destination, the id in the header.
	struct fib_info *bh = create(rcfg(0, 0).type(ROUTE_BLACKHOLE));
	skb = alloc_skb(NLMSG_GOODSIZE, GFP_KERNEL);
	ASSERT_GT(fib_dump_info(skb, 0, 0, RTM_NEWROUTE, TABLE_MAIN, ROUTE_BLACKHOLE, 0, 0, 0, 0, bh, 0), 0);
	v = parse_routes(skb->data, skb->len);
	ASSERT_EQ(v.size(), 1u);
	EXPECT_EQ(v[0].rtm.rtm_table, TABLE_MAIN);
	// Prefix length 0, priority 0, no metrics, no source and no next-hop device leave the table id
	// as the single attribute.
	EXPECT_EQ(v[0].order, (std::vector<int>{RTA_TABLE}));
	kfree_skb(skb);

	// Too little room: nothing stays in the buffer.
	for (int room : {27, 28, 36, 60}) {
		skb = alloc_skb(room, GFP_KERNEL);
		int tail = skb_tailroom(skb);
		skb_reserve(skb, tail - room);
		EXPECT_EQ(fib_dump_info(skb, 0, 0, RTM_NEWROUTE, 1000, ROUTE_UNICAST, 0, A(10, 9, 0, 0), 16, 0, fi, 0), -EMSGSIZE)
			<< room;
		// A message that was begun must be cut off again, or a dump would send a broken piece
		// behind the complete ones.
		EXPECT_EQ(skb->len, 0u) << room;
		kfree_skb(skb);
	}
	fib_release_info(fi);
	fib_release_info(bh);
}

TEST_F(FibInfo, NotificationsCarryTheRequestersPortAndSequence)
{
	struct netlink_msg_header req = {};
	req.nlmsg_seq = 31;
	rcfg r = rcfg(A(10, 9, 0, 0), 16).gw(A(10, 0, 0, 1)).prio(3).src(A(10, 0, 0, 5));
	// Metric types start at 1, so the upper bound is included. Setting every one makes the message
	// as large as metrics can make it, which tests the size computed for the buffer before
	// writing.
	for (int t = 1; t <= RTAX_MAX; t++)
		r.metric(t, 1000 + t);
	// The request keeps a pointer to this header, so req has to live until the insert has sent its
	// message.
	r.c.fc_nlinfo.nlh = &req;
	r.c.fc_nlinfo.portid = 777;
	ASSERT_EQ(insert(r), 0);
	std::vector<route_msg> ev = events();
	ASSERT_EQ(ev.size(), 1u) << "every metric fits the announced size";
	EXPECT_EQ(ev[0].type, RTM_NEWROUTE);
	EXPECT_EQ(ev[0].seq, 31u);
	EXPECT_EQ(ev[0].pid, 777u);
	EXPECT_EQ(ev[0].metrics.size(), (size_t)RTAX_MAX);
	EXPECT_EQ(ev[0].rtm.rtm_table, TABLE_MAIN);

	// The delete has neither a request header nor a port of its own, and its scope none matches
	// the global route from above.
	rcfg d = rcfg(A(10, 9, 0, 0), 16).scope(SCOPE_NONE);
	ASSERT_EQ(remove(d), 0);
	ev = events();
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].type, RTM_DELROUTE);
	EXPECT_EQ(ev[0].seq, 0u) << "no request header";
	EXPECT_EQ(ev[0].u32_(RTA_GATEWAY), A(10, 0, 0, 1)) << "written while the route was there";
}

} // namespace
