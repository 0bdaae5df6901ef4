// The policy database over the initial namespace: insertion order and
// replacement, lookups of exact and inexact selectors, indices, lookups by
// index and selector, flush, resumable walks, lifetimes, growth, socket
// policies and the socket option, family records.
#include "../net_netlink/nl_fixture.h"
#include "fake_workqueue.h"
#include <net/xfrm.h>
#include <net/flow.h>
#include <orvane/timekeeping.h>
#include <orvane/timer.h>
#include <orvane/byteorder.h>
#include <orvane/abi/in.h>
#include <orvane/slab.h>
#include <vector>

// Exercises the IPsec policy database of the initial namespace through its kernel calls, with the
// clock, timers and background work driven by hand. The fixture boots the subsystems once per
// process and gives each test a recording key manager and cleared counters. Policies are built by
// make, linked by add and questioned through lookup, while held keeps a test reference so that
// deleted or replaced policies can still be inspected. Retirement and table growth finish in
// queued work, which runs when a test calls fake_workqueue_run. TearDown drops the held
// references, flushes both policy types and demands an empty list.
extern "C" int fake_slab_fail_after;

namespace {

// The policy expiries the test key manager was told of.
struct spd_expiry {
	xfrm_policy *pol;
	int dir, hard;
	u32 pid;
};
std::vector<spd_expiry> spd_expiries;
int spd_policy_notify(struct xfrm_policy *xp, int dir, const struct xfrm_km_event *c)
{
	if (c->event == XFRMNL_POLEXPIRE)
		spd_expiries.push_back({xp, dir, (int)c->data, c->pid});
	return 0;
}
// Hooks not named here stay null. The socket option test depends on that: with this manager alone,
// a blob of acceptable length still ends in -EINVAL because nobody compiles it.
xfrm_key_manager spd_km = { .id = "spd-test", .policy_notify = spd_policy_notify };

// Bundles as real route entries; their destruction is counted.
int spd_bundles_freed;
void spd_bundle_destroy(struct dst *) { spd_bundles_freed++; }
dst_methods spd_bundle_ops = { .destroy = spd_bundle_destroy };
// One entry held once, as a policy's bundle list holds it.
dst *spd_bundle()
{
	if (!spd_bundle_ops.kmem_cachep)
		spd_bundle_ops.kmem_cachep = kmem_cache_create("spd_bundle", sizeof(dst), 0, 0, nullptr);
	auto *d = (dst *)dst_alloc(&spd_bundle_ops);
	EXPECT_NE(d, nullptr);
	// This hold is the reference that the policy's bundle list will own and later drop, so the
	// caller must not drop it as well.
	dst_hold(d);
	return d;
}

// The lambda initialises a function-local static, so its steps run on the first call and are
// skipped afterwards; they register process-wide state that must not be registered twice.
// Registering xfrm_net_ops also sets up the namespaces that already exist, init_net among them.
void spd_boot_once()
{
	static bool done = [] {
		nl_boot_once();
		EXPECT_EQ(net_sysctl_init(), 0);
		EXPECT_EQ(flow_cache_init(), 0);
		EXPECT_EQ(register_pernet_subsys(&xfrm_net_ops), 0);
		return true;
	}();
	(void)done;
}

u32 ip(const char *dotted)
{
	unsigned a, b, c, d;
	EXPECT_EQ(sscanf(dotted, "%u.%u.%u.%u", &a, &b, &c, &d), 4);
	return cpu_to_be32(a << 24 | b << 16 | c << 8 | d);
}

struct spd : ::testing::Test {
	// make, lookup and TearDown follow this pointer. A test may aim it at another namespace but
	// must restore it, or the final flush would clean the wrong database.
	net_namespace *net = &init_net;
	std::vector<xfrm_policy *> held;

	void SetUp() override
	{
		spd_boot_once();
		spd_expiries.clear();
		spd_bundles_freed = 0;
		wall_time.tv_sec = 1000;
		xfrm_register_km(&spd_km);
	}
	// The order matters. The manager leaves first, so the flushes are not reported to it. A flush
	// takes one type, hence two calls, and the queued work must follow them to finish the retired
	// policies. Socket policies survive a flush, so a test that installs one has to remove it
	// itself.
	void TearDown() override
	{
		xfrm_unregister_km(&spd_km);
		for (auto *p : held)
			xfrm_pol_put(p);
		xfrm_policy_flush(net, XFRM_POLICY_TYPE_MAIN, nullptr);
		xfrm_policy_flush(net, XFRM_POLICY_TYPE_SUB, nullptr);
		fake_workqueue_run();
		EXPECT_TRUE(list_empty(&net->xfrm.policy_all)) << "a test left a policy linked";
	}

	// Returns an unlinked policy with its creation reference, which the caller must put or push
	// onto held. Two 32-bit prefixes place it in the exact hash chains on insertion, shorter ones
	// in the inexact list. The lower priority number wins a lookup.
	xfrm_policy *make(u32 prio, const char *d, u8 dl, const char *s, u8 sl, u8 type = XFRM_POLICY_TYPE_MAIN)
	{
		xfrm_policy *p = xfrm_policy_alloc(net, GFP_KERNEL);
		EXPECT_NE(p, nullptr);
		p->priority = prio;
		p->type = type;
		p->family = AF_INET;
		p->selector.family = AF_INET;
		p->selector.daddr.a4 = ip(d);
		p->selector.saddr.a4 = ip(s);
		p->selector.prefixlen_d = dl;
		p->selector.prefixlen_s = sl;
		return p;
	}
	// Inserted; the test keeps the creation reference until TearDown.
	xfrm_policy *add(int dir, u32 prio, const char *d, u8 dl, const char *s, u8 sl,
			 u8 type = XFRM_POLICY_TYPE_MAIN)
	{
		xfrm_policy *p = make(prio, d, dl, s, sl, type);
		// The last argument 0 allows replacing a policy with the same selector; 1 makes the insert
		// exclusive. The database takes its own reference, so p stays readable after it is deleted
		// or replaced.
		EXPECT_EQ(xfrm_policy_insert(dir, p, 0), 0);
		held.push_back(p);
		return p;
	}
	xfrm_policy *lookup(int dir, const char *d, const char *s, u16 family = AF_INET, u8 proto = 0,
			    u16 sport = 0, u16 dport = 0)
	{
		flow_key fl = {};
		fl.nl.ip4.daddr = ip(d);
		fl.nl.ip4.saddr = ip(s);
		fl.proto = proto;
		fl.uli.ports.sport = cpu_to_be16(sport);
		fl.uli.ports.dport = cpu_to_be16(dport);
		// Starts as a value that is neither null nor a policy, so a resolver that stored no answer
		// would not pass for a miss.
		void *obj = (void *)1;
		atomic_t *ref = nullptr;
		EXPECT_EQ(xfrm_policy_flow_resolve(net, &fl, family, (u8)dir, &obj, &ref), 0);
		auto *p = (xfrm_policy *)obj;
		if (p) {
			// A hit arrives with a reference taken and the address of its counter. The reference
			// is dropped here, so the returned pointer is good only while the database or held
			// keeps the policy.
			EXPECT_EQ(ref, &p->refcnt);
			xfrm_pol_put(p);
		}
		return p;
	}
};

TEST_F(spd, lookups_take_the_best_of_the_exact_chain_and_the_inexact_list)
{
	xfrm_policy *exact = add(XFRM_DIR_OUT, 50, "10.0.0.1", 32, "10.0.1.1", 32);
	xfrm_policy *net24 = add(XFRM_DIR_OUT, 50, "10.0.0.0", 24, "10.0.1.1", 32);  // equal: loses
	xfrm_policy *net16 = add(XFRM_DIR_OUT, 10, "10.0.0.0", 16, "0.0.0.0", 0);   // better
	xfrm_policy *host2 = add(XFRM_DIR_OUT, 100, "10.0.0.2", 32, "10.0.1.1", 32); // worse than net16
	xfrm_policy *other = add(XFRM_DIR_OUT, 5, "10.9.0.0", 16, "0.0.0.0", 0);
	// Matches every address at priority 1, so it would win each outbound lookup below, the null
	// case included, if directions were mixed up.
	add(XFRM_DIR_IN, 1, "0.0.0.0", 0, "0.0.0.0", 0);
	ASSERT_NE(net16, nullptr);
	struct {
		const char *d, *s;
		xfrm_policy *want;
	} cases[] = {
		{"10.0.0.1", "10.0.1.1", net16},  // the /16 beats the exact one on priority
		{"10.0.0.2", "10.0.1.1", net16},
		{"10.0.200.1", "1.2.3.4", net16},
		{"10.9.1.1", "1.1.1.1", other},
		{"11.0.0.1", "10.0.1.1", nullptr},
	};
	for (auto &c : cases)
		EXPECT_EQ(lookup(XFRM_DIR_OUT, c.d, c.s), c.want) << c.d << " <- " << c.s;

	// With the /16 gone the exact policy wins over the /24 of equal priority.
	ASSERT_EQ(xfrm_policy_delete(net16, XFRM_DIR_OUT), 0);
	EXPECT_EQ(lookup(XFRM_DIR_OUT, "10.0.0.1", "10.0.1.1"), exact);
	EXPECT_EQ(lookup(XFRM_DIR_OUT, "10.0.0.7", "10.0.1.1"), net24);
	EXPECT_EQ(lookup(XFRM_DIR_OUT, "10.0.0.2", "10.0.1.1"), net24) << "the /24 beats the exact priority 100";
	(void)host2;
	EXPECT_EQ(lookup(XFRM_DIR_OUT, "10.0.0.1", "10.0.1.1", 3), nullptr) << "family 3 finds nothing";
	EXPECT_EQ(xfrm_policy_delete(net16, XFRM_DIR_OUT), -ENOENT);
}

TEST_F(spd, selector_match_over_ports_protocol_interface_and_family)
{
	xfrm_traffic_selector sel = {};
	sel.family = AF_INET;
	sel.daddr.a4 = ip("192.168.1.0");
	sel.prefixlen_d = 25;
	sel.dport = cpu_to_be16(80);
	sel.dport_mask = 0xffff;
	sel.proto = IPPROTO_TCP;
	struct {
		const char *d;
		u8 proto;
		u16 dport;
		int oif, ifindex;
		unsigned short family;
		bool want;
	} cases[] = {
		{"192.168.1.5", IPPROTO_TCP, 80, 0, 0, AF_INET, true},
		{"192.168.1.127", IPPROTO_TCP, 80, 0, 0, AF_INET, true},
		{"192.168.1.128", IPPROTO_TCP, 80, 0, 0, AF_INET, false}, // outside /25
		{"192.168.1.5", IPPROTO_TCP, 81, 0, 0, AF_INET, false},
		{"192.168.1.5", IPPROTO_UDP, 80, 0, 0, AF_INET, false},
		{"192.168.1.5", IPPROTO_TCP, 80, 3, 3, AF_INET, true},
		{"192.168.1.5", IPPROTO_TCP, 80, 4, 3, AF_INET, false},
		{"192.168.1.5", IPPROTO_TCP, 80, 0, 0, 3, false},
		{"192.168.1.5", IPPROTO_TCP, 80, 0, 0, 0, false},
	};
	for (auto &c : cases) {
		flow_key fl = {};
		fl.nl.ip4.daddr = ip(c.d);
		fl.nl.ip4.saddr = ip("1.2.3.4");
		fl.proto = c.proto;
		fl.oif = c.oif;
		fl.uli.ports.dport = cpu_to_be16(c.dport);
		sel.ifindex = c.ifindex;
		EXPECT_EQ(xfrm_selector_matches(&sel, &fl, c.family), c.want) << c.d << " port " << c.dport;
	}
	// ICMP: the code stands for the destination port, the type for the source.
	xfrm_traffic_selector icmp = {};
	icmp.family = AF_INET;
	icmp.proto = IPPROTO_ICMP;
	// The ICMP type is compared as if it were a port in network order, so type 8 is written as
	// port 8. Type 0 then fails under the full mask.
	icmp.sport = cpu_to_be16(8);
	icmp.sport_mask = 0xffff;
	flow_key fl = {};
	fl.proto = IPPROTO_ICMP;
	fl.uli.icmp.type = 8;
	EXPECT_TRUE(xfrm_selector_matches(&icmp, &fl, AF_INET));
	fl.uli.icmp.type = 0;
	EXPECT_FALSE(xfrm_selector_matches(&icmp, &fl, AF_INET));
}

TEST_F(spd, equal_priorities_keep_insertion_order)
{
	xfrm_policy *first = add(XFRM_DIR_OUT, 7, "10.1.0.0", 16, "0.0.0.0", 0);
	add(XFRM_DIR_OUT, 7, "10.1.2.0", 24, "0.0.0.0", 0);
	EXPECT_EQ(lookup(XFRM_DIR_OUT, "10.1.2.3", "5.5.5.5"), first);
	// The sub policy goes in first with the same selector and priority, so insertion order alone
	// would choose it; getting b shows that the type is filtered as well.
	xfrm_policy *a = add(XFRM_DIR_FWD, 7, "10.1.2.3", 32, "5.5.5.5", 32, XFRM_POLICY_TYPE_SUB);
	xfrm_policy *b = add(XFRM_DIR_FWD, 7, "10.1.2.3", 32, "5.5.5.5", 32);
	EXPECT_EQ(lookup(XFRM_DIR_FWD, "10.1.2.3", "5.5.5.5"), b) << "sub policies are never answered";
	(void)a;
}

// The same selector makes dup a replacement even though its priority is 1 and not 10. An exclusive
// insert fails and leaves dup with the caller. A plain one gives dup the old index and place in
// the count, marks the old policy dead and moves the flow cache generation, so cached answers
// naming the old policy go stale.
TEST_F(spd, replacing_keeps_the_index_and_the_count_and_retires_the_old)
{
	xfrm_policy *old = add(XFRM_DIR_IN, 10, "10.0.0.1", 32, "10.0.0.2", 32);
	u32 count = net->xfrm.policy_count[XFRM_DIR_IN];
	u32 genid = (u32)atomic_read(&flow_cache_genid);

	xfrm_policy *dup = make(1, "10.0.0.1", 32, "10.0.0.2", 32);
	EXPECT_EQ(xfrm_policy_insert(XFRM_DIR_IN, dup, 1), -EEXIST);
	EXPECT_EQ(lookup(XFRM_DIR_IN, "10.0.0.1", "10.0.0.2"), old) << "an exclusive insert changes nothing";
	EXPECT_EQ(net->xfrm.policy_count[XFRM_DIR_IN], count);

	ASSERT_EQ(xfrm_policy_insert(XFRM_DIR_IN, dup, 0), 0);
	held.push_back(dup);
	EXPECT_EQ(dup->index, old->index);
	EXPECT_EQ(net->xfrm.policy_count[XFRM_DIR_IN], count);
	EXPECT_NE((u32)atomic_read(&flow_cache_genid), genid);
	EXPECT_EQ(old->walk.dead, 1);
	EXPECT_EQ(lookup(XFRM_DIR_IN, "10.0.0.1", "10.0.0.2"), dup);
	fake_workqueue_run();
	EXPECT_EQ(atomic_read(&old->refcnt), 1) << "only the test's reference is left";
	EXPECT_EQ(xfrm_policy_delete(old, XFRM_DIR_IN), -ENOENT) << "a retired policy is not linked";
}

// Shadowing goes by place in the chain, not by overlap. The three source hosts differ, yet
// inserting priority 10 ahead of low at 50 strips low of its bundles, while priority 60 sorts
// behind it and leaves them.
TEST_F(spd, insert_drops_the_bundles_of_shadowed_policies)
{
	// One chain: the inexact list.
	xfrm_policy *low = add(XFRM_DIR_OUT, 50, "10.2.0.0", 24, "10.2.0.2", 32);
	dst *first = spd_bundle();
	first->next = spd_bundle();
	low->bundles = first;
	add(XFRM_DIR_OUT, 60, "10.2.0.0", 24, "10.2.0.3", 32);
	EXPECT_EQ(spd_bundles_freed, 0) << "a policy behind it is not shadowed";
	add(XFRM_DIR_OUT, 10, "10.2.0.0", 24, "10.2.0.9", 32);
	EXPECT_EQ(low->bundles, nullptr);
	EXPECT_EQ(spd_bundles_freed, 2) << "both entries destroyed, nobody else held them";
	EXPECT_EQ(atomic_read(&spd_bundle_ops.entries), 0);
}

// The low three bits of an index hold the slot, so indices of one slot differ by multiples of 8.
// With i % 3 as the direction, policies 0 and 3 share a slot, which the last check uses.
TEST_F(spd, indices_are_never_zero_and_carry_the_slot)
{
	std::vector<u32> seen;
	for (int i = 0; i < 6; i++) {
		int dir = i % 3;
		char d[16];
		snprintf(d, sizeof d, "10.3.0.%d", i);
		xfrm_policy *p = add(dir, 1, d, 32, "1.1.1.1", 32);
		EXPECT_NE(p->index, 0u);
		EXPECT_EQ(p->index & 7, (u32)dir);
		for (u32 s : seen)
			EXPECT_NE(s, p->index);
		seen.push_back(p->index);
	}
	EXPECT_EQ((seen[3] - seen[0]) % 8, 0u);
}

TEST_F(spd, byid_and_bysel_find_and_delete)
{
	xfrm_policy *p = add(XFRM_DIR_OUT, 1, "10.4.0.1", 32, "10.4.0.2", 32);
	xfrm_policy *q = add(XFRM_DIR_OUT, 1, "10.4.0.0", 24, "0.0.0.0", 0);
	int err = 1;
	EXPECT_EQ(xfrm_policy_byid(net, 0, XFRM_DIR_IN, p->index, 0, &err), nullptr);
	EXPECT_EQ(err, -ENOENT) << "index of another direction";
	EXPECT_EQ(xfrm_policy_byid(net, 1, XFRM_DIR_OUT, p->index, 0, &err), nullptr) << "other type";
	// A wrong type leaves err at 0, unlike a direction that contradicts the index, so a caller
	// must test the returned pointer and not err alone.
	EXPECT_EQ(err, 0);

	xfrm_policy *got = xfrm_policy_byid(net, 0, XFRM_DIR_OUT, p->index, 0, &err);
	EXPECT_EQ(got, p);
	xfrm_pol_put(got);
	got = xfrm_policy_byid(net, 0, XFRM_DIR_OUT, p->index, 1, &err);
	ASSERT_EQ(got, p);
	xfrm_pol_put(got);
	EXPECT_EQ(xfrm_policy_byid(net, 0, XFRM_DIR_OUT, p->index, 0, &err), nullptr) << "deleted";

	xfrm_traffic_selector sel = q->selector;
	sel.prefixlen_d = 25;
	EXPECT_EQ(xfrm_policy_bysel_ctx(net, 0, XFRM_DIR_OUT, &sel, nullptr, 1, &err), nullptr);
	got = xfrm_policy_bysel_ctx(net, 0, XFRM_DIR_OUT, &q->selector, nullptr, 1, &err);
	EXPECT_EQ(got, q);
	EXPECT_EQ(err, 0);
	if (got)
		xfrm_pol_put(got);
	EXPECT_EQ(lookup(XFRM_DIR_OUT, "10.4.0.1", "10.4.0.2"), nullptr);
	EXPECT_EQ(net->xfrm.policy_count[XFRM_DIR_OUT], 0u);
}

TEST_F(spd, flush_of_a_type_leaves_socket_and_other_type_policies)
{
	EXPECT_EQ(xfrm_policy_flush(net, XFRM_POLICY_TYPE_MAIN, nullptr), 0) << "empty database";
	add(XFRM_DIR_IN, 1, "10.5.0.1", 32, "10.5.0.2", 32);
	add(XFRM_DIR_OUT, 1, "10.5.0.0", 16, "0.0.0.0", 0);
	xfrm_policy *sub = add(XFRM_DIR_OUT, 1, "10.5.0.0", 16, "0.0.0.0", 0, XFRM_POLICY_TYPE_SUB);
	sock *sk = (sock *)calloc(1, sizeof(sock));
	sk->family = AF_INET;
	xfrm_policy *sp = make(1, "0.0.0.0", 0, "0.0.0.0", 0);
	// The socket takes its own reference, so the creation reference can go at once. sp stays
	// readable until the slot is cleared near the end of the test.
	EXPECT_EQ(xfrm_socket_policy_set(sk, XFRM_DIR_OUT, sp), 0);
	xfrm_pol_put(sp);

	EXPECT_EQ(xfrm_policy_flush(net, XFRM_POLICY_TYPE_MAIN, nullptr), 0);
	xfrm_spd_info si;
	xfrm_spd_getinfo(net, &si);
	EXPECT_EQ(si.incnt, 0u);
	EXPECT_EQ(si.outcnt, 1u);
	EXPECT_EQ(si.outscnt, 1u);
	EXPECT_EQ(si.spdhmcnt, 1048576u);
	EXPECT_EQ(sub->walk.dead, 0);
	EXPECT_EQ(sp->walk.dead, 0);

	EXPECT_EQ(xfrm_socket_policy_set(sk, XFRM_DIR_OUT, nullptr), 0);
	EXPECT_EQ(net->xfrm.policy_count[XFRM_DIR_MAX + XFRM_DIR_OUT], 0u);
	free(sk);
}

struct walk_log {
	std::vector<xfrm_policy *> seen;
	// record refuses this policy once, unlogged, and clears the field so that the resumed walk can
	// deliver it.
	xfrm_policy *stop_at = nullptr;
};
int record(xfrm_policy *p, int dir, int count, void *data)
{
	auto *w = (walk_log *)data;
	EXPECT_EQ(dir, (int)(p->index & 7));
	EXPECT_EQ(count, (int)w->seen.size());
	if (p == w->stop_at) {
		w->stop_at = nullptr;
		return -EMSGSIZE;
	}
	w->seen.push_back(p);
	return 0;
}

// Policies are visited newest first, so a, b, c come back as c, b, a. Stopping at b parks the
// cursor in the policy list itself; the second cursor steps over it and, being limited to main
// policies, over b too. Cursors live on the stack, so a parked one must be removed with done
// before it goes out of scope.
TEST_F(spd, walks_resume_where_they_stopped)
{
	xfrm_policy_walker walk;
	walk_log log;
	xfrm_policy_walk_init(&walk, 7);
	EXPECT_EQ(xfrm_policy_walk(net, &walk, record, &log), -EINVAL);
	xfrm_policy_walk_init(&walk, XFRM_POLICY_TYPE_ANY);
	EXPECT_EQ(xfrm_policy_walk(net, &walk, record, &log), -ENOENT) << "empty database";
	xfrm_policy_walk_done(&walk);

	xfrm_policy *a = add(XFRM_DIR_IN, 1, "10.6.0.1", 32, "10.6.0.2", 32);
	xfrm_policy *b = add(XFRM_DIR_OUT, 1, "10.6.0.0", 24, "0.0.0.0", 0, XFRM_POLICY_TYPE_SUB);
	xfrm_policy *c = add(XFRM_DIR_FWD, 1, "10.6.0.3", 32, "10.6.0.2", 32);
	xfrm_policy_walk_init(&walk, XFRM_POLICY_TYPE_ANY);
	log.stop_at = b;
	EXPECT_EQ(xfrm_policy_walk(net, &walk, record, &log), -EMSGSIZE);
	EXPECT_EQ(log.seen, std::vector<xfrm_policy *>({c}));
	// A second cursor walks past the first one.
	xfrm_policy_walker other;
	walk_log olog;
	xfrm_policy_walk_init(&other, XFRM_POLICY_TYPE_MAIN);
	EXPECT_EQ(xfrm_policy_walk(net, &other, record, &olog), 0);
	EXPECT_EQ(olog.seen, std::vector<xfrm_policy *>({c, a}));
	EXPECT_EQ(xfrm_policy_walk(net, &walk, record, &log), 0);
	EXPECT_EQ(log.seen, std::vector<xfrm_policy *>({c, b, a})) << "resumed at the policy that stopped it";
	EXPECT_EQ(xfrm_policy_walk(net, &walk, record, &log), 0) << "a finished cursor stays finished";
	EXPECT_EQ(log.seen.size(), 3u);
	xfrm_policy_walk_done(&walk);

	// A cursor left in the list is taken out by done.
	xfrm_policy_walk_init(&walk, XFRM_POLICY_TYPE_ANY);
	log = {};
	log.stop_at = a;
	EXPECT_EQ(xfrm_policy_walk(net, &walk, record, &log), -EMSGSIZE);
	EXPECT_FALSE(list_empty(&walk.walk.all));
	xfrm_policy_walk_done(&walk);
	EXPECT_TRUE(list_empty(&walk.walk.all));
}

// The timer as it fires: its pending state (and its reference) taken over.
void fire(xfrm_policy *p)
{
	// A pending timer owns a reference to its policy. Taking it off the queue passes that
	// reference to the handler called next, which keeps it by re-arming or drops it; without this
	// step one reference too many would be dropped.
	ASSERT_TRUE(del_timer(&p->timer)) << "the timer was not pending";
	p->timer.function(p->timer.data);
}

// Inserted at 1000 with limits of 10 and 100 seconds. The first firing finds nothing due and waits
// 10 seconds. At 1010 the soft limit is reached, and the timer waits 30 seconds although the hard
// limit is still 90 away; the same happens at 1040 and 1070. At 1100 the hard limit deletes the
// policy and the timer stays off.
TEST_F(spd, soft_expiry_repeats_every_30_seconds_until_the_hard_one)
{
	xfrm_policy *p = make(1, "10.7.0.1", 32, "10.7.0.2", 32);
	p->lft.soft_add_expires_seconds = 10;
	p->lft.hard_add_expires_seconds = 100;
	ASSERT_EQ(xfrm_policy_insert(XFRM_DIR_OUT, p, 0), 0);
	held.push_back(p);
	EXPECT_EQ(p->curlft.add_time, 1000u);
	EXPECT_EQ(atomic_read(&p->refcnt), 3) << "creator, database, timer";

	fire(p);
	EXPECT_TRUE(spd_expiries.empty());
	EXPECT_EQ(p->timer.expiry, jiffies + 10u * HZ) << "due at the soft expiry";

	for (u32 now : {1010u, 1040u, 1070u}) {
		wall_time.tv_sec = now;
		fire(p);
		ASSERT_FALSE(spd_expiries.empty());
		EXPECT_EQ(spd_expiries.back().hard, 0);
		EXPECT_EQ(p->timer.expiry, jiffies + 30u * HZ) << now;
	}
	EXPECT_EQ(spd_expiries.size(), 3u);
	wall_time.tv_sec = 1100;
	fire(p);
	ASSERT_EQ(spd_expiries.size(), 4u);
	EXPECT_EQ(spd_expiries.back().hard, 1);
	EXPECT_EQ(spd_expiries.back().dir, XFRM_DIR_OUT);
	EXPECT_EQ(p->walk.dead, 1);
	EXPECT_FALSE(timer_pending(&p->timer));
	fake_workqueue_run();
	EXPECT_EQ(atomic_read(&p->refcnt), 1);
}

// Last use at 1040 plus 50 seconds gives 1090, so the firing at 1060 waits 30 more. Counted from
// the insertion at 1000, the limit would have passed at 1050 and that first firing would already
// have expired the policy.
TEST_F(spd, use_expiry_counts_from_the_last_use)
{
	xfrm_policy *p = make(1, "10.7.1.1", 32, "10.7.1.2", 32);
	p->lft.hard_use_expires_seconds = 50;
	ASSERT_EQ(xfrm_policy_insert(XFRM_DIR_IN, p, 0), 0);
	held.push_back(p);
	p->curlft.use_time = 1040;
	wall_time.tv_sec = 1060;
	fire(p);
	EXPECT_EQ(p->timer.expiry, jiffies + 30u * HZ);
	EXPECT_TRUE(spd_expiries.empty());
	wall_time.tv_sec = 1090;
	fire(p);
	ASSERT_EQ(spd_expiries.size(), 1u);
	EXPECT_EQ(spd_expiries[0].hard, 1);
	fake_workqueue_run();
}

// A mask of m means m + 1 buckets, and the loop inserts m + 1 policies to get past the mask. With
// a mask of 7 that is 8 policies, and the queued work then doubles the table to 16 buckets, mask
// 15.
TEST_F(spd, a_full_direction_grows_in_the_background_and_keeps_its_order)
{
	unsigned mask = net->xfrm.policy_bydst[XFRM_DIR_FWD].hmask;
	std::vector<xfrm_policy *> ps;
	for (unsigned i = 0; i <= mask; i++) {
		char d[16];
		snprintf(d, sizeof d, "10.8.%u.%u", i / 200, i % 200);
		ps.push_back(add(XFRM_DIR_FWD, 5, d, 32, "10.9.9.9", 32));
	}
	// Two more behind the first in its chain: the user field is carried,
	// never matched, so only the chain's order decides.
	xfrm_policy *second = make(5, "10.8.0.0", 32, "10.9.9.9", 32);
	// A different user value makes this another selector to the insert, so it joins the chain
	// instead of replacing ps[0].
	second->selector.user = 1;
	ASSERT_EQ(xfrm_policy_insert(XFRM_DIR_FWD, second, 0), 0);
	held.push_back(second);
	xfrm_policy *third = make(5, "10.8.0.0", 32, "10.9.9.9", 32);
	third->selector.user = 2;
	ASSERT_EQ(xfrm_policy_insert(XFRM_DIR_FWD, third, 0), 0);
	held.push_back(third);
	EXPECT_GE(fake_workqueue_pending(), 1u) << "count above the mask schedules growth";
	fake_workqueue_run();
	EXPECT_EQ(net->xfrm.policy_bydst[XFRM_DIR_FWD].hmask, 2 * (mask + 1) - 1);
	for (unsigned i = 0; i <= mask; i++) {
		char d[16];
		snprintf(d, sizeof d, "10.8.%u.%u", i / 200, i % 200);
		EXPECT_EQ(lookup(XFRM_DIR_FWD, d, "10.9.9.9"), ps[i]) << d;
	}
	EXPECT_EQ(xfrm_policy_delete(ps[0], XFRM_DIR_FWD), 0);
	EXPECT_EQ(lookup(XFRM_DIR_FWD, "10.8.0.0", "10.9.9.9"), second) << "chain order survived the move";
	EXPECT_EQ(xfrm_policy_delete(second, XFRM_DIR_FWD), 0);
	EXPECT_EQ(lookup(XFRM_DIR_FWD, "10.8.0.0", "10.9.9.9"), third);
	int err;
	for (xfrm_policy *p : ps) {
		if (p == ps[0])
			continue;
		xfrm_policy *got = xfrm_policy_byid(net, 0, XFRM_DIR_FWD, p->index, 0, &err);
		EXPECT_EQ(got, p);
		if (got)
			xfrm_pol_put(got);
	}
}

// A key manager that compiles a blob "i" or "o" into an in or out policy.
struct xfrm_policy *compile(struct sock *sk, int, u8 *data, int len, int *dir)
{
	// Errors travel through dir: a null result with a negative *dir makes the socket option return
	// that value, as the two-byte blob shows.
	if (len != 1 || (data[0] != 'i' && data[0] != 'o' && data[0] != 'f')) {
		*dir = -EPROTO;
		return nullptr;
	}
	*dir = data[0] == 'i' ? XFRM_DIR_IN : data[0] == 'o' ? XFRM_DIR_OUT : XFRM_DIR_FWD;
	xfrm_policy *p = xfrm_policy_alloc(sock_net(sk), GFP_ATOMIC);
	p->family = AF_INET;
	p->selector.family = AF_INET;
	return p;
}

TEST_F(spd, socket_option_sizes_and_key_managers)
{
	sock *sk = (sock *)calloc(1, sizeof(sock));
	sk->family = AF_INET;
	sk->net = net;
	u8 blob[4097] = {'o'};
	struct {
		int len;
		int want;
	} sizes[] = {{0, -EMSGSIZE}, {-1, -EMSGSIZE}, {4097, -EMSGSIZE}, {4096, -EINVAL}, {1, -EINVAL}};
	for (auto &c : sizes)
		EXPECT_EQ(xfrm_user_policy(sk, IP_XFRM_POLICY, const_io_buf::kernel(blob), c.len), c.want) << c.len;

	// The fixture's manager, ahead of this one, compiles no socket options.
	xfrm_key_manager km = {};
	km.socket_policy_compile = compile;
	xfrm_register_km(&km);
	EXPECT_EQ(xfrm_user_policy(sk, IP_XFRM_POLICY, const_io_buf::kernel(blob), 2), -EPROTO);
	EXPECT_EQ(xfrm_user_policy(sk, IP_XFRM_POLICY, const_io_buf::kernel(blob), 1), 0);
	ASSERT_NE(sk->policy[XFRM_DIR_OUT], nullptr);
	xfrm_policy *out = sk->policy[XFRM_DIR_OUT];
	EXPECT_EQ(out->index & 7, (u32)(XFRM_DIR_MAX + XFRM_DIR_OUT));
	EXPECT_EQ(atomic_read(&out->refcnt), 1) << "only the database holds it";
	blob[0] = 'f';
	EXPECT_EQ(xfrm_user_policy(sk, IP_XFRM_POLICY, const_io_buf::kernel(blob), 1), -EINVAL);
	blob[0] = 'i';
	EXPECT_EQ(xfrm_user_policy(sk, IP_XFRM_POLICY, const_io_buf::kernel(blob), 1), 0);
	// km lives in this stack frame, so it has to leave the manager list before the test returns.
	xfrm_unregister_km(&km);

	flow_key fl = {};
	xfrm_policy *got = xfrm_socket_policy_lookup(sk, XFRM_DIR_OUT, &fl);
	EXPECT_EQ(got, out);
	if (got)
		xfrm_pol_put(got);

	// A clone starts with the parent's pointers and gets copies of its own.
	sock *child = (sock *)calloc(1, sizeof(sock));
	*child = *sk;
	// The struct copy duplicated the policy pointers without taking references. The clone swaps
	// them for new policies with the same index and one reference each, so the socket slots now
	// count 2 per direction.
	EXPECT_EQ(xfrm_sk_policy_clone(child), 0);
	ASSERT_NE(child->policy[XFRM_DIR_OUT], nullptr);
	EXPECT_NE(child->policy[XFRM_DIR_OUT], out);
	EXPECT_EQ(child->policy[XFRM_DIR_OUT]->index, out->index);
	EXPECT_EQ(atomic_read(&child->policy[XFRM_DIR_OUT]->refcnt), 1);
	EXPECT_EQ(net->xfrm.policy_count[XFRM_DIR_MAX + XFRM_DIR_OUT], 2u);
	EXPECT_EQ(net->xfrm.policy_count[XFRM_DIR_MAX + XFRM_DIR_IN], 2u);

	for (sock *s : {sk, child}) {
		xfrm_socket_policy_set(s, XFRM_DIR_IN, nullptr);
		xfrm_socket_policy_set(s, XFRM_DIR_OUT, nullptr);
		EXPECT_EQ(s->policy[XFRM_DIR_OUT], nullptr);
	}
	EXPECT_EQ(net->xfrm.policy_count[XFRM_DIR_MAX + XFRM_DIR_OUT], 0u);
	fake_workqueue_run();
	free(child);
	free(sk);
}

struct flow_key *decoded;
void decode(struct skbuff *, struct flow_key *fl, int reverse)
{
	decoded = fl;
	// Turns the reverse flag into a protocol number, so the test can see which direction each
	// entry point asked for.
	fl->proto = (u8)(reverse ? 2 : 1);
}

// A family slot holds one record: a second one gets -ENOBUFS, and unregistering a record other
// than the stored one gets -EINVAL. fam and ops are locals, so they must be unregistered before
// the test ends.
TEST_F(spd, family_records_and_session_decoding)
{
	dst_methods ops = {};
	xfrm_policy_family_ops fam = {};
	fam.family = AF_INET;
	fam.bundle_methods = &ops;
	fam.flow_decode = decode;
	EXPECT_EQ(xfrm_policy_register_afinfo(nullptr), -EINVAL);
	xfrm_policy_family_ops bad = fam;
	bad.family = 37;
	EXPECT_EQ(xfrm_policy_register_afinfo(&bad), -EAFNOSUPPORT);
	EXPECT_EQ(xfrm_policy_unregister_afinfo(&bad), -EAFNOSUPPORT);
	EXPECT_EQ(xfrm_policy_afinfo_get(37), nullptr);
	EXPECT_EQ(xfrm_policy_afinfo_get(AF_INET), nullptr);

	flow_key fl = {};
	EXPECT_EQ(__xfrm_decode_session(nullptr, &fl, AF_INET, 0), -EAFNOSUPPORT);
	ops.gc_thresh = 1234;
	ASSERT_EQ(xfrm_policy_register_afinfo(&fam), 0);
	EXPECT_EQ(ops.check, xfrm_dst_validate);
	EXPECT_EQ(ops.negative_advice, xfrm_dst_negative_advice);
	EXPECT_EQ(ops.link_failure, xfrm_dst_link_failure_noop);
	EXPECT_NE(ops.kmem_cachep, nullptr);
	EXPECT_EQ(fam.gc, xfrm_bundles_gc);
	EXPECT_EQ(net->xfrm.xfrm4_dst_ops.gc_thresh, 1234u) << "copied into the namespaces";
	xfrm_policy_family_ops other = fam;
	EXPECT_EQ(xfrm_policy_register_afinfo(&other), -ENOBUFS);
	EXPECT_EQ(xfrm_policy_unregister_afinfo(&other), -EINVAL);

	EXPECT_EQ(__xfrm_decode_session(nullptr, &fl, AF_INET, 1), 0);
	EXPECT_EQ(decoded, &fl);
	EXPECT_EQ(fl.proto, 2);
	EXPECT_EQ(xfrm_decode_session(nullptr, &fl, AF_INET), 0);
	EXPECT_EQ(fl.proto, 1);

	EXPECT_EQ(xfrm_policy_unregister_afinfo(&fam), 0);
	EXPECT_EQ(ops.check, nullptr);
	EXPECT_EQ(ops.kmem_cachep, nullptr);
	EXPECT_EQ(fam.gc, nullptr);
	EXPECT_EQ(xfrm_policy_unregister_afinfo(&fam), 0) << "an empty slot";
	EXPECT_EQ(__xfrm_decode_session(nullptr, &fl, AF_INET, 0), -EAFNOSUPPORT);
}

TEST_F(spd, a_new_namespace_gets_its_own_database_and_settings)
{
	net_namespace *n = net_ns_clone(CLONE_NEWNET, &init_net);
	ASSERT_FALSE(IS_ERR(n));
	EXPECT_EQ(n->xfrm.policy_idx_hmask, 7u);
	EXPECT_EQ(n->xfrm.policy_bydst[XFRM_DIR_OUT].hmask, 7u);
	EXPECT_EQ(n->xfrm.sysctl_aevent_etime, 10u);
	EXPECT_EQ(n->xfrm.sysctl_aevent_rseqth, 2u);
	EXPECT_EQ(n->xfrm.sysctl_larval_drop, 1);
	EXPECT_EQ(n->xfrm.sysctl_acq_expires, 30u);
	EXPECT_NE(n->xfrm.sysctl_hdr, nullptr);
	net_namespace *saved = net;
	net = n;
	add(XFRM_DIR_OUT, 1, "10.10.0.1", 32, "10.10.0.2", 32);
	EXPECT_EQ(lookup(XFRM_DIR_OUT, "10.10.0.1", "10.10.0.2"), held[0]);
	net = saved;
	EXPECT_EQ(lookup(XFRM_DIR_OUT, "10.10.0.1", "10.10.0.2"), nullptr) << "namespaces do not share policies";
	// This policy belongs to n, so its reference goes before n's database does, and held is
	// emptied so that TearDown does not drop it again.
	xfrm_pol_put(held[0]);
	held.clear();
	xfrm_netns_exit(n);
	EXPECT_EQ(n->xfrm.policy_byidx, nullptr);
	// Every failing allocation of the set-up (7 tables, the sysctl copy)
	// gives -ENOMEM with nothing left behind.
	for (int ok = 0; ok < 8; ok++) {
		// This many allocations succeed before one fails: 0 to 6 hit the seven tables in turn and
		// 7 the sysctl copy. Setting -1 switches the failures off again before anything else
		// allocates.
		fake_slab_fail_after = ok;
		EXPECT_EQ(xfrm_netns_init(n), -ENOMEM) << ok;
		fake_slab_fail_after = -1;
		if (ok < 7)
			EXPECT_EQ(n->xfrm.policy_byidx, nullptr) << ok;
		EXPECT_EQ(n->xfrm.policy_bydst[XFRM_POLICY_SLOTS - 1].table, nullptr) << ok;
	}
	// Set up again so that the namespace's own teardown finds it whole.
	EXPECT_EQ(xfrm_netns_init(n), 0);
	put_net(n);
	fake_workqueue_run();
}

} // namespace
