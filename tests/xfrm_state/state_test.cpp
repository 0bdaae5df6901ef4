// The association database over a namespace of its own: lookups, add and
// update with larval replacement, resolution for output with acquires,
// SPI allocation, flushes, walks, growth and the reaper.
#include "host_prelude.h"
#include <cstdlib>
#include <cstring>
#include <vector>
#include <net/xfrm.h>
#include <orvane/abi/udp.h>
#include <net/net_namespace.h>
#include <orvane/abi/socket.h>
#include <orvane/jiffies.h>
#include <orvane/timer.h>
#include <orvane/slab.h>
#include <orvane/byteorder.h>
#include <orvane/random.h>
#include "fake_workqueue.h"

// Exercises the IPsec association database in a zeroed namespace that each test sets up and tears
// down. SAs are built by make, handed over by add and found again by SPI, addresses, parameters or
// flow; unref drops the reference such a lookup returns. A test key manager answers acquires with
// km_answer, and a test family record fills in the larval SAs that resolution creates. Table
// growth and the freeing of SAs are queued work, which runs when a test calls fake_workqueue_run.
// TearDown removes what is still linked and compares the kernel warning count with what the test
// expected.
extern "C" unsigned host_warn_count;
extern "C" u32 xfrm_acqseq_counter;
// The number of allocations that still succeed before one fails; -1 means no failure. Tests reset
// it right after the call under test.
extern "C" int fake_slab_fail_after;
// Called with a block while its contents can still be read, just before it is released; null when
// unused.
extern "C" void (*fake_slab_on_kfree)(const void *p, size_t size);

namespace {

// OTHER serves as a protocol outside the IPsec group: flushing XFRM_PROTO_ANY_IPSEC passes it
// over, and its SAs here carry no SPI and are identified by addresses.
constexpr u8 ESP = 50, AH = 51, COMP = 108, OTHER = 60;
constexpr u8 TRANSPORT = 0, TUNNEL = 1;

// Stores the number without a byte-order conversion, which is enough where addresses are just
// compared and hashed. The rest of the union is zeroed first, so no stray bytes remain.
xfrm_address v4(u32 a)
{
	xfrm_address x{};
	x.a4 = a;
	return x;
}
xfrm_address v6(u32 last)
{
	xfrm_address x{};
	x.a6[0] = 0x20010db8;
	x.a6[3] = last;
	return x;
}

int km_answer;             // what the test key manager's acquire returns
int km_acquires;           // acquires it was asked
// Counts the request before answering, so refused acquires are included. 0 accepts; an error
// declines.
int km_acquire(struct xfrm_state *, struct xfrm_sa_template *, struct xfrm_policy *, int)
{
	km_acquires++;
	return km_answer;
}
xfrm_key_manager test_km = { .id = "test", .acquire = km_acquire };

// The identity of a larval SA comes from the template, as the IPv4 record does it.
void tempsel(struct xfrm_state *x, const struct flow_key *fl, struct xfrm_sa_template *t,
	     const union xfrm_address *d, const union xfrm_address *s)
{
	x->sel.daddr.a4 = fl->nl.ip4.daddr;
	x->sel.saddr.a4 = fl->nl.ip4.saddr;
	x->sel.prefixlen_d = x->sel.prefixlen_s = 32;
	x->sel.family = AF_INET;
	// Copies the template's whole identity, SPI and protocol included. The destination must be set
	// after this line, because the copy overwrites it.
	x->id = t->id;
	x->id.daddr = *d;
	x->props.saddr = *s;
	x->props.mode = t->mode;
	x->props.reqid = t->reqid;
	x->props.family = AF_INET;
}
xfrm_sa_family_ops test_family = { .family = AF_INET, .tempsel_init = tempsel };

int destroyed;
void type_destroy(struct xfrm_state *) { destroyed++; }
u32 type_mtu(struct xfrm_state *, int mtu) { return (u32)mtu - 40; }
const xfrm_transform_type test_type = { .description = "test", .proto = ESP, .state_destroy = type_destroy,
					.payload_mtu = type_mtu };

struct sa_spec {
	u8 proto;
	xfrm_address d, s;
	u32 spi;
	u16 family = AF_INET;
	u32 reqid = 0;
	u8 mode = TRANSPORT;
};

struct sad : ::testing::Test {
	net_namespace *net;
	unsigned warns; // kernel warnings the test expects to cause, on top of these
	xfrm_policy pol{}; // of the namespace, for resolution
	flow_key fl{};     // 192.168.0.1 from 192.168.1.1

	void SetUp() override
	{
		// Zeroed memory and not a booted namespace: the database set-up fills in its own part, and
		// the acquire expiry has to be given by hand because larval SAs take their lifetime from
		// it.
		net = (net_namespace *)calloc(1, sizeof(*net));
		net->xfrm.sysctl_acq_expires = 30;
		ASSERT_EQ(xfrm_state_db_setup(net), 0);
		xfrm_register_km(&test_km);
		xfrm_state_register_afinfo(&test_family);
		km_answer = 0;
		km_acquires = 0;
		destroyed = 0;
		warns = host_warn_count;
		pol.net = net;
		fl.nl.ip4.daddr = cpu_to_be32(0xc0a80001);
		fl.nl.ip4.saddr = cpu_to_be32(0xc0a80101);
	}
	// Queued growth and freeing run first, while the tables still exist. The teardown then flushes
	// the SAs a test left linked, and the warning count is compared after it so that warnings
	// raised during teardown count too. A kernel-owned SA survives a flush, so tests must clear
	// tunnel_users before they end.
	void TearDown() override
	{
		fake_workqueue_run();
		xfrm_state_db_teardown(net);
		EXPECT_EQ(host_warn_count, warns);
		xfrm_unregister_km(&test_km);
		xfrm_state_unregister_afinfo(&test_family);
		free(net);
	}

	// Returns an unlinked SA in the valid state with one reference. If it is not handed to the
	// database, the test must set it to XFRM_SA_DEAD before the last put, because dropping the
	// last reference of a live SA raises a kernel warning and would fail TearDown.
	xfrm_state *make(const sa_spec &c)
	{
		xfrm_state *x = xfrm_state_alloc(net);
		x->id.proto = c.proto;
		x->id.daddr = c.d;
		x->id.spi = c.spi;
		x->props.saddr = c.s;
		x->props.family = c.family;
		x->props.reqid = c.reqid;
		x->props.mode = c.mode;
		x->km.state = XFRM_SA_VALID;
		return x;
	}
	// The creation reference passes to the database, so the caller owns none. The pointer is good
	// while the SA is linked; a test that looks at it after a delete or flush must take a hold
	// first.
	xfrm_state *add(const sa_spec &c)
	{
		xfrm_state *x = make(c);
		EXPECT_EQ(xfrm_state_add(x), 0);
		return x;
	}
	// A lookup's result with its reference dropped (still linked).
	static xfrm_state *unref(xfrm_state *x)
	{
		if (x)
			xfrm_state_put(x);
		return x;
	}
	static xfrm_sa_template tunnel_template(u8 proto, u32 reqid)
	{
		xfrm_sa_template t{};
		t.id.proto = proto;
		t.reqid = reqid;
		t.mode = TUNNEL;
		return t;
	}
	u32 count()
	{
		xfrm_sad_info si;
		xfrm_sad_getinfo(net, &si);
		return si.sadcnt;
	}
	bool linked(xfrm_state *x)
	{
		for (list_head *p = net->xfrm.state_all.next; p != &net->xfrm.state_all; p = p->next)
			if (p == &x->km.all)
				return true;
		return false;
	}
};

// Crossed pairs such as d1 with 0x200 show that destination and SPI must match together. In the
// address lookup a zero source is an ordinary value: d2 from s1 does not find the SA whose source
// is zero. The parameter search wants a valid SA, so changing the flag or the state alone changes
// its answer.
TEST_F(sad, lookups_by_spi_address_and_parameters)
{
	const xfrm_address d1 = v4(0x0a000001), d2 = v4(0x0a000002), s1 = v4(0x0a000101), s2 = v4(0x0a000102);
	const xfrm_address d6 = v6(1), s6 = v6(2), zero = v4(0);
	xfrm_state *esp = add({ESP, d1, s1, 0x100, AF_INET, 7, TUNNEL});
	xfrm_state *ah = add({AH, d1, s1, 0x100});
	xfrm_state *esp2 = add({ESP, d2, s2, 0x200});
	xfrm_state *esp6 = add({ESP, d6, s6, 0x100, AF_INET6});
	xfrm_state *other = add({OTHER, d1, s2, 0});
	xfrm_state *wild = add({ESP, d2, zero, 0x300, AF_INET, 9});
	wild->props.flags = XFRM_SAFLAG_WILDRECV;

	struct { xfrm_address d; u32 spi; u8 proto; u16 family; xfrm_state *want; } by_spi[] = {
		{d1, 0x100, ESP, AF_INET, esp},   {d1, 0x100, AH, AF_INET, ah},    {d2, 0x200, ESP, AF_INET, esp2},
		{d6, 0x100, ESP, AF_INET6, esp6}, {d1, 0x200, ESP, AF_INET, nullptr}, {d2, 0x100, ESP, AF_INET, nullptr},
		{d1, 0x100, ESP, AF_INET6, nullptr}, {d1, 0, OTHER, AF_INET, nullptr}, // no SPI: not in the SPI table
	};
	for (auto &c : by_spi)
		EXPECT_EQ(unref(xfrm_state_lookup(net, &c.d, c.spi, c.proto, c.family)), c.want) << c.spi << " " << +c.proto;

	struct { xfrm_address d, s; u8 proto; u16 family; xfrm_state *want; } by_addr[] = {
		{d1, s1, ESP, AF_INET, esp}, {d1, s2, OTHER, AF_INET, other}, {d6, s6, ESP, AF_INET6, esp6},
		{d1, s2, ESP, AF_INET, nullptr}, {d2, zero, ESP, AF_INET, wild}, {d2, s1, ESP, AF_INET, nullptr},
	};
	for (auto &c : by_addr)
		EXPECT_EQ(unref(xfrm_state_lookup_byaddr(net, &c.d, &c.s, c.proto, c.family)), c.want) << +c.proto;

	// Valid SAs by parameters; a wild-receive SA is never chosen, a wrong mode or request id misses.
	EXPECT_EQ(unref(xfrm_stateonly_find(net, &d1, &s1, AF_INET, TUNNEL, ESP, 7)), esp);
	EXPECT_EQ(unref(xfrm_stateonly_find(net, &d1, &s1, AF_INET, TRANSPORT, ESP, 7)), nullptr);
	EXPECT_EQ(unref(xfrm_stateonly_find(net, &d1, &s1, AF_INET, TUNNEL, ESP, 8)), nullptr);
	EXPECT_EQ(unref(xfrm_stateonly_find(net, &d2, &zero, AF_INET, TRANSPORT, ESP, 9)), nullptr);
	wild->props.flags = 0;
	EXPECT_EQ(unref(xfrm_stateonly_find(net, &d2, &zero, AF_INET, TRANSPORT, ESP, 9)), wild);
	esp->km.state = XFRM_SA_EXPIRED;
	EXPECT_EQ(unref(xfrm_stateonly_find(net, &d1, &s1, AF_INET, TUNNEL, ESP, 7)), nullptr);
	EXPECT_EQ(count(), 6u);
}

// With an SPI, the source plays no part in identity: dup has another source and is still refused.
// A refused SA stays unlinked and remains the caller's, and header_len shows that the old record
// was not overwritten.
TEST_F(sad, add_refuses_an_existing_sa_and_keeps_it)
{
	const xfrm_address d = v4(0x0a000001), s = v4(0x0a000101);
	xfrm_state *old = add({ESP, d, s, 0x100});
	old->props.header_len = 24;
	xfrm_state *dup = make({ESP, d, v4(0x0a0001ff), 0x100});
	EXPECT_EQ(xfrm_state_add(dup), -EEXIST);
	EXPECT_EQ(unref(xfrm_state_lookup(net, &d, 0x100, ESP, AF_INET)), old);
	EXPECT_EQ(old->props.header_len, 24);
	EXPECT_FALSE(linked(dup));

	// Without an SPI the addresses identify the SA.
	add({OTHER, d, s, 0});
	xfrm_state *dup2 = make({OTHER, d, s, 0});
	EXPECT_EQ(xfrm_state_add(dup2), -EEXIST);
	EXPECT_EQ(count(), 2u);
	dup->km.state = dup2->km.state = XFRM_SA_DEAD;
	xfrm_state_put(dup);
	xfrm_state_put(dup2);
}

TEST_F(sad, add_replaces_the_larval_sa_by_sequence_or_by_parameters)
{
	const xfrm_address d = v4(0x0a000001), s = v4(0x0a000101), other_d = v4(0x0a000009);
	for (bool same_destination : {true, false}) {
		xfrm_state *by_params = xfrm_find_acq(net, TUNNEL, 3, ESP, &d, &s, 1, AF_INET);
		xfrm_state *by_seq = xfrm_find_acq(net, TUNNEL, 3, ESP, same_destination ? &d : &other_d, &s, 1, AF_INET);
		if (same_destination) {
			ASSERT_EQ(by_seq, by_params); // the same larval SA, found again
		}
		by_seq->km.seq = xfrm_get_acqseq();

		xfrm_state *x = make({ESP, d, s, 0x500, AF_INET, 3, TUNNEL});
		x->km.seq = by_seq->km.seq;
		ASSERT_EQ(xfrm_state_add(x), 0);
		EXPECT_EQ(by_params->km.state, XFRM_SA_DEAD) << same_destination;
		EXPECT_FALSE(linked(by_params));
		if (!same_destination) {
			// The larval SA of another destination is left alone.
			EXPECT_EQ(by_seq->km.state, XFRM_SA_ACQUIRING);
			EXPECT_EQ(unref(xfrm_find_acq_byseq(net, by_seq->km.seq)), by_seq);
			xfrm_state_delete(by_seq);
		}
		EXPECT_EQ(unref(xfrm_state_lookup(net, &d, 0x500, ESP, AF_INET)), x);
		// Each xfrm_find_acq call returned a reference, so two puts are due even in the first
		// pass, where both pointers name the same SA.
		xfrm_state_put(by_params);
		xfrm_state_put(by_seq);
		// Frees SPI 0x500 for the second pass, where the add would otherwise fail with -EEXIST.
		xfrm_state_delete(x);
	}
	EXPECT_EQ(count(), 0u);
}

// What happens to the new record depends on what is found. Over a larval SA it is inserted and
// takes its place. Over a valid SA its limits and selector are copied and the record itself is
// marked dead and released. On an error it is left with the caller, who must dispose of it.
TEST_F(sad, update_replaces_larval_and_refreshes_valid)
{
	const xfrm_address d = v4(0x0a000001), s = v4(0x0a000101);
	xfrm_state *missing = make({ESP, d, s, 0x100});
	EXPECT_EQ(xfrm_state_update(missing), -ESRCH);

	// A larval SA without SPI is replaced by the negotiated one found by addresses.
	xfrm_state *larval = xfrm_find_acq(net, TRANSPORT, 0, OTHER, &d, &s, 1, AF_INET);
	xfrm_state *neg = make({OTHER, d, s, 0});
	ASSERT_EQ(xfrm_state_update(neg), 0);
	EXPECT_EQ(larval->km.state, XFRM_SA_DEAD);
	EXPECT_EQ(unref(xfrm_state_lookup_byaddr(net, &d, &s, OTHER, AF_INET)), neg);
	xfrm_state_put(larval);

	// A valid SA takes the new limits and selector; the new record is consumed.
	xfrm_state *fresh = make({OTHER, d, s, 0});
	fresh->lft.hard_add_expires_seconds = 600;
	fresh->sel.prefixlen_d = 24;
	neg->km.dying = 1;
	// The extra hold keeps fresh readable after the update has consumed the creation reference.
	xfrm_state_hold(fresh);
	ASSERT_EQ(xfrm_state_update(fresh), 0);
	EXPECT_EQ(fresh->km.state, XFRM_SA_DEAD);
	EXPECT_EQ(atomic_read(&fresh->refcnt), 1);
	xfrm_state_put(fresh);
	EXPECT_EQ(neg->lft.hard_add_expires_seconds, 600u);
	EXPECT_EQ(neg->sel.prefixlen_d, 24);
	EXPECT_EQ(neg->km.dying, 0);
	// The timer is set one second ahead so that the new limits are soon evaluated.
	EXPECT_EQ(neg->timer.expiry, jiffies + HZ);

	// Not consumed on errors: kernel-owned, or no longer valid.
	xfrm_state *again = make({OTHER, d, s, 0});
	// A nonzero user count marks the SA as kernel-owned, which an update may not touch. It goes
	// back to 0 so that the next error comes from the expired state.
	atomic_set(&neg->tunnel_users, 1);
	EXPECT_EQ(xfrm_state_update(again), -EEXIST);
	atomic_set(&neg->tunnel_users, 0);
	neg->km.state = XFRM_SA_EXPIRED;
	EXPECT_EQ(xfrm_state_update(again), -EINVAL);
	EXPECT_EQ(again->km.state, XFRM_SA_VALID);
	EXPECT_EQ(atomic_read(&again->refcnt), 1);
	again->km.state = missing->km.state = XFRM_SA_DEAD;
	xfrm_state_put(again);
	xfrm_state_put(missing);
}

// The sender's port may change from 4500 to 4501, but a different encapsulation type rejects the
// whole update, so 4600 is not taken either. Each SA needs an allocation of its own for encap,
// because it is freed together with that SA.
TEST_F(sad, update_moves_the_encapsulation_ports_but_keeps_its_type)
{
	const xfrm_address d = v4(0x0a000001), s = v4(0x0a000101);
	xfrm_state *x = add({ESP, d, s, 0x300});
	x->encap = (xfrm_encap *)kzalloc(sizeof(xfrm_encap), GFP_KERNEL);
	x->encap->encap_type = UDP_ENCAP_ESPINUDP;
	x->encap->encap_sport = cpu_to_be16(4500);

	// The peer's NAT moved its port: taken.
	xfrm_state *moved = make({ESP, d, s, 0x300});
	moved->encap = (xfrm_encap *)kzalloc(sizeof(xfrm_encap), GFP_KERNEL);
	*moved->encap = *x->encap;
	moved->encap->encap_sport = cpu_to_be16(4501);
	ASSERT_EQ(xfrm_state_update(moved), 0);
	EXPECT_EQ(x->encap->encap_sport, cpu_to_be16(4501));

	// Another framing is refused and the SA keeps its own.
	xfrm_state *other = make({ESP, d, s, 0x300});
	other->encap = (xfrm_encap *)kzalloc(sizeof(xfrm_encap), GFP_KERNEL);
	*other->encap = *x->encap;
	other->encap->encap_type = UDP_ENCAP_ESPINUDP_NON_IKE;
	other->encap->encap_sport = cpu_to_be16(4600);
	EXPECT_EQ(xfrm_state_update(other), -EINVAL);
	EXPECT_EQ(x->encap->encap_type, UDP_ENCAP_ESPINUDP);
	EXPECT_EQ(x->encap->encap_sport, cpu_to_be16(4501));
	other->km.state = XFRM_SA_DEAD;
	xfrm_state_put(other);
}

// The create flag decides between null and a new larval SA; once one exists, the same parameters
// return it again even without the flag. Its selector covers exactly the two endpoints, 32 bits
// for IPv4 and 128 for IPv6.
TEST_F(sad, larval_sa_by_parameters_and_acquire_expiry)
{
	const xfrm_address d = v4(0x0a000001), s = v4(0x0a000101);
	net->xfrm.sysctl_acq_expires = 17;
	EXPECT_EQ(xfrm_find_acq(net, TUNNEL, 5, ESP, &d, &s, 0, AF_INET), nullptr);
	xfrm_state *x = xfrm_find_acq(net, TUNNEL, 5, ESP, &d, &s, 1, AF_INET);
	ASSERT_NE(x, nullptr);
	EXPECT_EQ(x->km.state, XFRM_SA_ACQUIRING);
	EXPECT_EQ(x->sel.daddr.a4, d.a4);
	EXPECT_EQ(x->sel.prefixlen_d, 32);
	EXPECT_EQ(x->sel.prefixlen_s, 32);
	EXPECT_EQ(x->sel.family, 0);
	EXPECT_EQ(x->lft.hard_add_expires_seconds, 17u);
	EXPECT_TRUE(timer_pending(&x->timer));
	EXPECT_EQ(x->timer.expiry, jiffies + 17 * HZ);
	// One reference for the database and one for the caller; the armed timer takes none.
	EXPECT_EQ(atomic_read(&x->refcnt), 2);
	EXPECT_EQ(unref(xfrm_find_acq(net, TUNNEL, 5, ESP, &d, &s, 1, AF_INET)), x);
	EXPECT_EQ(count(), 1u);

	const xfrm_address d6 = v6(1), s6 = v6(2);
	xfrm_state *y = xfrm_find_acq(net, TRANSPORT, 0, AH, &d6, &s6, 1, AF_INET6);
	EXPECT_EQ(y->sel.prefixlen_d, 128);
	EXPECT_EQ(memcmp(&y->id.daddr, &d6, 16), 0);
	EXPECT_EQ(unref(xfrm_find_acq(net, TRANSPORT, 0, AH, &d6, &s6, 0, AF_INET6)), y);
	xfrm_state_put(x);
	xfrm_state_put(y);
}

TEST_F(sad, acquire_sequence_is_never_zero)
{
	// Two steps before the wrap: the first call gives 0xffffffff, the second would reach 0 and
	// moves on to 1.
	xfrm_acqseq_counter = 0xfffffffe;
	EXPECT_EQ(xfrm_get_acqseq(), 0xffffffffu);
	EXPECT_EQ(xfrm_get_acqseq(), 1u);
	EXPECT_EQ(xfrm_get_acqseq(), 2u);
}

// Range bounds are in host order while id.spi is in network order, so the SPIs in use are
// converted when added and results are converted back before comparing. Each row takes a fresh
// larval SA, because one that already has an SPI reports success and keeps it.
TEST_F(sad, spi_allocation)
{
	const xfrm_address d = v4(0x0a000001), s = v4(0x0a000101);
	random32_init(); // seeded at boot
	add({ESP, d, s, cpu_to_be32(0x1000)});
	add({ESP, d, s, cpu_to_be32(0x1001)});
	struct { u32 low, high; int err; } cases[] = {
		{0x1000, 0x1000, -ENOENT},         // exact, in use
		{0x2000, 0x2000, 0},               // exact, free
		{0x1000, 0x1001, -ENOENT},         // every SPI of the range in use
		{0x1000, 0x10ff, 0},               // range with free SPIs
		{0, 0, -ENOENT},                   // SPI 0 is no SPI
		{0, 0xffffffff, -ENOENT},          // the count wraps to 0: no attempt
	};
	for (auto &c : cases) {
		xfrm_state *x = xfrm_find_acq(net, TRANSPORT, 0, ESP, &d, &s, 1, AF_INET);
		EXPECT_EQ(xfrm_alloc_spi(x, c.low, c.high), c.err) << c.low << "-" << c.high;
		if (!c.err) {
			u32 spi = be32_to_cpu(x->id.spi);
			EXPECT_GE(spi, c.low);
			EXPECT_LE(spi, c.high);
			EXPECT_NE(spi, 0x1000u);
			EXPECT_NE(spi, 0x1001u);
			EXPECT_EQ(unref(xfrm_state_lookup(net, &d, x->id.spi, ESP, AF_INET)), x);
			// An SA with an SPI keeps it.
			u32 had = x->id.spi;
			EXPECT_EQ(xfrm_alloc_spi(x, 0x3000, 0x3000), 0);
			EXPECT_EQ(x->id.spi, had);
		} else {
			EXPECT_EQ(x->id.spi, 0u);
		}
		xfrm_state_delete(x);
		EXPECT_EQ(xfrm_alloc_spi(x, 0x4000, 0x4000), -ENOENT); // dead
		xfrm_state_put(x);
	}
	// A range holding 0 never hands it out: 0 is "no SPI".
	for (int i = 0; i < 32; i++) {
		xfrm_state *x = xfrm_find_acq(net, TRANSPORT, 0, ESP, &d, &s, 1, AF_INET);
		EXPECT_EQ(xfrm_alloc_spi(x, 0, 1), 0);
		EXPECT_EQ(be32_to_cpu(x->id.spi), 1u) << "try " << i;
		xfrm_state_delete(x);
		xfrm_state_put(x);
	}
}

// A live SA beats a dying one, and among live ones the later add_time wins, 200 over 100. Dying
// SAs remain usable: newer is still chosen when the template's SPI or the wild-receive flag rules
// out older. err starts at 1 so that the final check proves it was set to 0.
TEST_F(sad, resolve_picks_the_best_candidate)
{
	const xfrm_address d = v4(0x0a000001), s = v4(0x0a000101);
	xfrm_sa_template t = tunnel_template(ESP, 4);
	int err = 1;

	xfrm_state *older = add({ESP, d, s, 0x100, AF_INET, 4, TUNNEL});
	xfrm_state *newer = add({ESP, d, s, 0x101, AF_INET, 4, TUNNEL});
	older->curlft.add_time = 100;
	newer->curlft.add_time = 200;
	EXPECT_EQ(unref(xfrm_state_resolve(&d, &s, &fl, &t, &pol, &err, AF_INET)), newer);
	newer->km.dying = 1;
	EXPECT_EQ(unref(xfrm_state_resolve(&d, &s, &fl, &t, &pol, &err, AF_INET)), older);
	// A template SPI narrows the choice; a wild-receive SA is never chosen.
	t.id.spi = 0x101;
	EXPECT_EQ(unref(xfrm_state_resolve(&d, &s, &fl, &t, &pol, &err, AF_INET)), newer);
	t.id.spi = 0;
	older->props.flags = XFRM_SAFLAG_WILDRECV;
	EXPECT_EQ(unref(xfrm_state_resolve(&d, &s, &fl, &t, &pol, &err, AF_INET)), newer);
	older->props.flags = 0;

	// A selector of a family is matched; family 0 is not.
	older->sel.family = newer->sel.family = AF_INET;
	older->sel.daddr.a4 = cpu_to_be32(0xc0a80000);
	older->sel.prefixlen_d = 24;
	newer->sel.daddr.a4 = cpu_to_be32(0xc0a90000);
	newer->sel.prefixlen_d = 24;
	EXPECT_EQ(unref(xfrm_state_resolve(&d, &s, &fl, &t, &pol, &err, AF_INET)), older);
	older->sel.daddr.a4 = cpu_to_be32(0xc0aa0000);
	newer->sel.family = 0;
	EXPECT_EQ(unref(xfrm_state_resolve(&d, &s, &fl, &t, &pol, &err, AF_INET)), newer);
	EXPECT_EQ(err, 0);
	EXPECT_EQ(km_acquires, 0);

	// An SA with a wildcard source serves any source, by the second chain.
	xfrm_state *any = add({AH, d, v4(0), 0x200, AF_INET, 4, TUNNEL});
	t.id.proto = AH;
	EXPECT_EQ(unref(xfrm_state_resolve(&d, &s, &fl, &t, &pol, &err, AF_INET)), any);
}

// Each step leaves the database as the next one needs it. A refused acquire must not leave its
// larval SA behind, or the second call would report -EAGAIN. The acquire count is 2 at the pending
// check: one refused, one accepted, none for the call that met the pending SA.
TEST_F(sad, resolve_starts_an_acquire_and_reports_errors)
{
	const xfrm_address d = v4(0x0a000001), s = v4(0x0a000101);
	xfrm_sa_template t = tunnel_template(ESP, 2);
	int err = 0;

	// No manager takes it: -ESRCH and nothing is left behind.
	km_answer = -EINVAL;
	EXPECT_EQ(xfrm_state_resolve(&d, &s, &fl, &t, &pol, &err, AF_INET), nullptr);
	EXPECT_EQ(err, -ESRCH);
	EXPECT_EQ(count(), 0u);

	// Accepted: a larval SA, armed for the acquire expiry.
	km_answer = 0;
	net->xfrm.sysctl_acq_expires = 12;
	xfrm_state *x = xfrm_state_resolve(&d, &s, &fl, &t, &pol, &err, AF_INET);
	ASSERT_NE(x, nullptr);
	EXPECT_EQ(x->km.state, XFRM_SA_ACQUIRING);
	EXPECT_EQ(x->lft.hard_add_expires_seconds, 12u);
	EXPECT_EQ(x->timer.expiry, jiffies + 12 * HZ);
	EXPECT_EQ(atomic_read(&x->refcnt), 2);
	EXPECT_EQ(count(), 1u);
	EXPECT_TRUE(linked(x));
	xfrm_state_put(x);

	// While it is pending: -EAGAIN, no second acquire.
	EXPECT_EQ(xfrm_state_resolve(&d, &s, &fl, &t, &pol, &err, AF_INET), nullptr);
	EXPECT_EQ(err, -EAGAIN);
	EXPECT_EQ(km_acquires, 2);
	xfrm_state_delete(x);

	// An expired SA whose selector covers the flow: -ESRCH.
	xfrm_state *gone = add({ESP, d, s, 0x100, AF_INET, 2, TUNNEL});
	gone->km.state = XFRM_SA_EXPIRED;
	// With the family set and both prefix lengths at 0, this selector matches every IPv4 flow.
	gone->sel.family = AF_INET;
	EXPECT_EQ(xfrm_state_resolve(&d, &s, &fl, &t, &pol, &err, AF_INET), nullptr);
	EXPECT_EQ(err, -ESRCH);
	xfrm_state_delete(gone);

	// The template's SPI belongs to an SA of another request id: -EEXIST, no larval SA.
	add({ESP, d, s, 0x777, AF_INET, 9, TUNNEL});
	t.id.spi = 0x777;
	int before = km_acquires;
	EXPECT_EQ(xfrm_state_resolve(&d, &s, &fl, &t, &pol, &err, AF_INET), nullptr);
	EXPECT_EQ(err, -EEXIST);
	EXPECT_EQ(km_acquires, before);
	EXPECT_EQ(count(), 1u);

	// Out of memory for the larval SA.
	t.id.spi = 0;
	fake_slab_fail_after = 0;
	EXPECT_EQ(xfrm_state_resolve(&d, &s, &fl, &t, &pol, &err, AF_INET), nullptr);
	fake_slab_fail_after = -1;
	EXPECT_EQ(err, -ENOMEM);
}

// The holds allow each SA's state to be read after it is flushed. Flushing AH takes one SA, the
// IPsec group takes esp and comp, and protocol 0 takes other as well. tunnel outlives them all
// because its user count is nonzero.
TEST_F(sad, flush_filters_by_protocol_and_keeps_kernel_owned)
{
	const xfrm_address d = v4(0x0a000001), s = v4(0x0a000101);
	xfrm_state *esp = add({ESP, d, s, 1});
	xfrm_state *ah = add({AH, d, s, 2});
	xfrm_state *comp = add({COMP, d, s, 3});
	xfrm_state *other = add({OTHER, d, s, 0});
	xfrm_state *tunnel = add({ESP, d, s, 4});
	atomic_set(&tunnel->tunnel_users, 1);
	for (xfrm_state *x : {esp, ah, comp, other, tunnel})
		xfrm_state_hold(x);

	EXPECT_EQ(xfrm_state_flush(net, AH, nullptr), 0);
	EXPECT_EQ(ah->km.state, XFRM_SA_DEAD);
	EXPECT_EQ(esp->km.state, XFRM_SA_VALID);
	EXPECT_EQ(xfrm_state_flush(net, XFRM_PROTO_ANY_IPSEC, nullptr), 0);
	EXPECT_EQ(esp->km.state, XFRM_SA_DEAD);
	EXPECT_EQ(comp->km.state, XFRM_SA_DEAD);
	EXPECT_EQ(other->km.state, XFRM_SA_VALID);
	EXPECT_EQ(tunnel->km.state, XFRM_SA_VALID);
	EXPECT_EQ(count(), 2u);
	EXPECT_EQ(xfrm_state_flush(net, 0, nullptr), 0);
	EXPECT_EQ(other->km.state, XFRM_SA_DEAD);
	EXPECT_EQ(tunnel->km.state, XFRM_SA_VALID);
	// Released from kernel ownership, so that the teardown's flush can remove it.
	atomic_set(&tunnel->tunnel_users, 0);
	for (xfrm_state *x : {esp, ah, comp, other, tunnel})
		xfrm_state_put(x);
}

// t counts 1 user for itself, and a and b raise that to 3. Its references are the database's, one
// per user and the test's, 4 in all. Each xfrm_state_delete_tunnel gives back one user and one
// reference. When the count falls to 1, t is deleted, which drops the database's reference and
// leaves the test's.
TEST_F(sad, delete_tunnel_drops_the_last_user)
{
	const xfrm_address d = v4(0x0a000001), s = v4(0x0a000101);
	xfrm_state *t = add({OTHER, d, s, 0});
	xfrm_state *a = add({COMP, d, s, 1});
	xfrm_state *b = add({COMP, d, s, 2});
	atomic_set(&t->tunnel_users, 1);
	for (xfrm_state *x : {a, b}) {
		xfrm_state_hold(t);
		atomic_inc(&t->tunnel_users);
		x->tunnel = t;
	}
	xfrm_state_hold(t);
	xfrm_state_delete_tunnel(a);
	EXPECT_EQ(a->tunnel, nullptr);
	EXPECT_EQ(t->km.state, XFRM_SA_VALID);
	xfrm_state_delete_tunnel(b);
	EXPECT_EQ(t->km.state, XFRM_SA_DEAD);
	EXPECT_EQ(atomic_read(&t->tunnel_users), 1);
	atomic_set(&t->tunnel_users, 0);
	EXPECT_EQ(atomic_read(&t->refcnt), 1);
	xfrm_state_put(t);
}

struct walk_log {
	std::vector<xfrm_state *> seen;
	std::vector<int> counts;
	xfrm_state *stop_at = nullptr;
};
int walk_fn(struct xfrm_state *x, int count, void *data)
{
	auto *log = (walk_log *)data;
	if (x == log->stop_at) {
		log->stop_at = nullptr;
		return -EMSGSIZE;
	}
	log->seen.push_back(x);
	log->counts.push_back(count);
	return 0;
}

// The walk runs from sas[4] down to sas[0]. Stopping at sas[2] parks the cursor there, so deleting
// sas[1] meanwhile cannot strand it. The resumed walk delivers sas[2] and then sas[0], and the
// count passed to the callback carries on with 2 and 3.
TEST_F(sad, walks_resume_where_they_stopped)
{
	const xfrm_address d = v4(0x0a000001), s = v4(0x0a000101);
	xfrm_state_walker w;
	walk_log log;
	xfrm_state_walk_init(&w, 0);
	EXPECT_EQ(xfrm_state_walk(net, &w, walk_fn, &log), -ENOENT);

	std::vector<xfrm_state *> sas;
	for (u32 i = 1; i <= 5; i++)
		sas.push_back(add({i == 3 ? OTHER : ESP, d, s, i == 3 ? 0 : i}));

	// Newest first; stop at the third, delete one not visited yet, resume.
	log.stop_at = sas[2];
	EXPECT_EQ(xfrm_state_walk(net, &w, walk_fn, &log), -EMSGSIZE);
	xfrm_state_delete(sas[1]);
	EXPECT_EQ(xfrm_state_walk(net, &w, walk_fn, &log), 0);
	std::vector<xfrm_state *> want = {sas[4], sas[3], sas[2], sas[0]};
	EXPECT_EQ(log.seen, want);
	EXPECT_EQ(log.counts, (std::vector<int>{0, 1, 2, 3}));
	EXPECT_EQ(xfrm_state_walk(net, &w, walk_fn, &log), 0); // finished
	EXPECT_EQ(log.seen.size(), 4u);
	xfrm_state_walk_done(&w);

	// A filtered walk, and a cursor parked then abandoned.
	walk_log only;
	xfrm_state_walk_init(&w, OTHER);
	EXPECT_EQ(xfrm_state_walk(net, &w, walk_fn, &only), 0);
	EXPECT_EQ(only.seen, (std::vector<xfrm_state *>{sas[2]}));
	walk_log parked;
	parked.stop_at = sas[3];
	xfrm_state_walk_init(&w, XFRM_PROTO_ANY_IPSEC);
	EXPECT_EQ(xfrm_state_walk(net, &w, walk_fn, &parked), -EMSGSIZE);
	EXPECT_FALSE(list_empty(&w.all));
	xfrm_state_walk_done(&w);
	EXPECT_TRUE(list_empty(&w.all));
}

// Growth needs two things at once: more SAs than the mask, and an insert into a chain that is
// already occupied. The eighth SA brings the count to 8 over a mask of 7 but lands alone; the
// ninth shares request id 7 and schedules the work. sadhcnt reports the mask, so 15 means 16
// buckets.
TEST_F(sad, growth_after_a_collision_keeps_every_sa_findable)
{
	// Request ids 0..7 put these in eight different destination buckets.
	const xfrm_address d = v4(0x0a000001), s = v4(0x0a000101);
	for (u32 r = 0; r < 7; r++)
		add({ESP, d, s, 0x100 + r, AF_INET, r});
	EXPECT_EQ(fake_workqueue_pending(), 0u);
	add({ESP, d, s, 0x107, AF_INET, 7}); // count 8 > mask 7, but alone in its chain
	EXPECT_EQ(fake_workqueue_pending(), 0u);
	add({ESP, d, s, 0x108, AF_INET, 7}); // shares a chain
	EXPECT_EQ(fake_workqueue_pending(), 1u);
	fake_workqueue_run();
	xfrm_sad_info si;
	xfrm_sad_getinfo(net, &si);
	EXPECT_EQ(si.sadhcnt, 15u);
	EXPECT_EQ(si.sadhmcnt, 1048576u);

	std::vector<xfrm_state *> all;
	// The strides spread the addresses over the buckets, and running the work after each insert
	// lets the table double several times on the way. With the nine from before, 309 SAs must end
	// up linked.
	for (u32 i = 0; i < 300; i++) {
		xfrm_address di = v4(0x0b000000 + i * 7919), si4 = v4(0x0c000000 + i * 104729);
		all.push_back(add({ESP, di, si4, 0x10000 + i, AF_INET, i % 5}));
		fake_workqueue_run();
	}
	xfrm_sad_getinfo(net, &si);
	EXPECT_GE(si.sadhcnt + 1, 256u);
	EXPECT_EQ(si.sadcnt, 309u);
	// The three lookups go through SPI, address pair and parameters, so an SA that a resize lost
	// from one of the tables would show up as a miss.
	for (xfrm_state *x : all) {
		EXPECT_EQ(unref(xfrm_state_lookup(net, &x->id.daddr, x->id.spi, ESP, AF_INET)), x);
		EXPECT_EQ(unref(xfrm_state_lookup_byaddr(net, &x->id.daddr, &x->props.saddr, ESP, AF_INET)), x);
		EXPECT_EQ(unref(xfrm_stateonly_find(net, &x->id.daddr, &x->props.saddr, AF_INET, TRANSPORT, ESP,
						    x->props.reqid)), x);
	}
}

// With a at g, b gets g + 1 and c, for another destination, g + 2. Adding e first lifts a and b,
// which share its endpoints and request id, to the current g + 2 and then takes g + 3 for itself.
// Adding b left a alone because a already stood at the current value.
TEST_F(sad, generation_bump_invalidates_older_sas_of_the_same_endpoints)
{
	const xfrm_address d = v4(0x0a000001), s = v4(0x0a000101);
	xfrm_state *a = add({ESP, d, s, 1, AF_INET, 1});
	u32 g = a->genid;
	xfrm_state *b = add({ESP, d, s, 2, AF_INET, 1});
	EXPECT_EQ(a->genid, g); // already current: keeps its bundles
	EXPECT_EQ(b->genid, g + 1);
	xfrm_state *c = add({ESP, v4(0x0a000002), s, 3, AF_INET, 1});
	xfrm_state *e = add({ESP, d, s, 4, AF_INET, 1});
	EXPECT_EQ(a->genid, c->genid);
	EXPECT_EQ(b->genid, c->genid);
	EXPECT_EQ(e->genid, c->genid + 1);
}

// Deleting unlinks the SA at once, so lookups miss it and a second delete gives -ESRCH, but the
// record lives on while references remain. The last put merely queues it, and the work then frees
// it and calls the type's destructor.
TEST_F(sad, delete_and_reaper)
{
	const xfrm_address d = v4(0x0a000001), s = v4(0x0a000101);
	xfrm_state *x = add({ESP, d, s, 1});
	x->type = &test_type;
	x->ealg = (xfrmu_algorithm *)kzalloc(sizeof(xfrmu_algorithm), GFP_KERNEL);
	x->encap = (xfrm_encap *)kzalloc(sizeof(xfrm_encap), GFP_KERNEL);
	x->replay_maxage = 50;
	xfrm_state_hold(x);
	EXPECT_EQ(xfrm_state_delete(x), 0);
	EXPECT_EQ(xfrm_state_delete(x), -ESRCH);
	EXPECT_EQ(unref(xfrm_state_lookup(net, &d, 1, ESP, AF_INET)), nullptr);
	EXPECT_EQ(count(), 0u);
	fake_workqueue_run();
	EXPECT_EQ(destroyed, 0); // still referenced
	xfrm_state_put(x);
	EXPECT_EQ(destroyed, 0); // freed by the work, not by the put
	fake_workqueue_run();
	EXPECT_EQ(destroyed, 1);

	// An SA never inserted is deleted without touching the tables or the count.
	add({ESP, d, s, 2});
	xfrm_state *loose = make({ESP, d, s, 3});
	EXPECT_EQ(xfrm_state_delete(loose), 0);
	EXPECT_EQ(count(), 1u);
	fake_workqueue_run();
	EXPECT_EQ(unref(xfrm_state_lookup(net, &d, 2, ESP, AF_INET))->id.spi, 2u);

	// Dropping the last reference of a live SA warns and reaps it anyway.
	xfrm_state *stray = xfrm_state_alloc(net);
	stray->type = &test_type;
	xfrm_state_put(stray);
	fake_workqueue_run();
	EXPECT_EQ(host_warn_count, warns + 1);
	EXPECT_EQ(destroyed, 2);
	// Accepts the one warning caused on purpose, so that TearDown's comparison still holds.
	warns++;
}

// The algorithm records hold the keys: each is wiped, over its own key
// length, before it is freed.
TEST_F(sad, freed_keys_are_wiped)
{
	const xfrm_address d = v4(0x0a000001), s = v4(0x0a000101);
	struct watched {
		const void *p;
		size_t len;
		bool freed, wiped;
	};
	// Static so that the hook below can reach it without a capture; a lambda that captures would
	// not convert to the plain function pointer.
	static watched w[4];
	// Key lengths are in bits and round up to bytes: 160 gives 20 bytes after the header, 0 gives
	// none. The fill is nonzero, so zeros seen later must come from a wipe. It also covers
	// key_len, which is therefore set afterwards.
	auto alg = [](int i, u32 bits) {
		size_t len = sizeof(xfrmu_algorithm) + (bits + 7) / 8;
		auto *a = (xfrmu_algorithm *)kmalloc(len, GFP_KERNEL);
		memset(a, 0xa5, len);
		a->key_len = bits;
		w[i] = {a, len, false, false};
		return a;
	};
	xfrm_state *x = add({ESP, d, s, 1});
	x->aalg = alg(0, 160);
	x->ealg = alg(1, 192);
	x->calg = alg(2, 0);
	size_t aead_len = sizeof(xfrmu_aead_algorithm) + 36;
	x->aead = (xfrmu_aead_algorithm *)kmalloc(aead_len, GFP_KERNEL);
	memset(x->aead, 0xa5, aead_len);
	x->aead->key_len = 288;
	w[3] = {x->aead, aead_len, false, false};
	// Compares each released block with the four watched ones and checks every byte of a match,
	// header and key, while the memory is still readable.
	fake_slab_on_kfree = [](const void *p, size_t) {
		for (auto &e : w)
			if (p == e.p) {
				e.freed = true;
				e.wiped = true;
				for (size_t i = 0; i < e.len; i++)
					e.wiped &= ((const unsigned char *)p)[i] == 0;
			}
	};
	xfrm_state_delete(x);
	fake_workqueue_run();
	fake_slab_on_kfree = nullptr;
	for (int i = 0; i < 4; i++) {
		EXPECT_TRUE(w[i].freed) << i;
		EXPECT_TRUE(w[i].wiped) << i;
	}
}

// Teardown flushes every protocol: a larval SA of a non-IPsec one, whose
// timer would unlink it from the freed tables, goes too.
TEST_F(sad, teardown_removes_a_larval_sa_of_any_protocol)
{
	const xfrm_address d = v4(0x0a000001), s = v4(0x0a000101);
	net_namespace *other = (net_namespace *)calloc(1, sizeof(*other));
	other->xfrm.sysctl_acq_expires = 30;
	ASSERT_EQ(xfrm_state_db_setup(other), 0);
	xfrm_state *x = xfrm_find_acq(other, TRANSPORT, 0, OTHER, &d, &s, 1, AF_INET);
	ASSERT_NE(x, nullptr);
	ASSERT_TRUE(timer_pending(&x->timer));
	x->type = &test_type;
	// After this put the teardown's flush drops the last reference, so the SA has to be freed
	// within the teardown itself.
	xfrm_state_put(x); // the database's reference is left
	xfrm_state_db_teardown(other);
	EXPECT_EQ(host_warn_count, warns);
	EXPECT_TRUE(list_empty(&other->xfrm.state_all));
	EXPECT_EQ(destroyed, 1) << "freed, its timer stopped";
	if (!destroyed)
		del_timer(&x->timer); // left behind: must not fire into the next test
	free(other);
}

// Without a type the header length is subtracted, 1500 - 24 = 1476. A valid SA with a type asks
// its hook instead, 1500 - 40 = 1460. Once the SA is expired the hook is bypassed and 1476
// returns.
TEST_F(sad, payload_mtu)
{
	const xfrm_address d = v4(0x0a000001), s = v4(0x0a000101);
	xfrm_state *x = add({ESP, d, s, 1});
	x->props.header_len = 24;
	EXPECT_EQ(xfrm_state_payload_mtu(x, 1500), 1476);
	x->type = &test_type;
	EXPECT_EQ(xfrm_state_payload_mtu(x, 1500), 1460);
	x->km.state = XFRM_SA_EXPIRED;
	EXPECT_EQ(xfrm_state_payload_mtu(x, 1500), 1476);
	x->km.state = XFRM_SA_VALID;
	x->type = nullptr;
}

// Failing the first, second and third allocation in turn covers the three tables. The same
// namespace is used again each time, so a failed set-up must leave it fit for another try. The
// final one starts with 8 buckets, reported as mask 7.
TEST_F(sad, setup_reports_allocation_failure)
{
	net_namespace *other = (net_namespace *)calloc(1, sizeof(*other));
	for (int fail : {0, 1, 2}) {
		fake_slab_fail_after = fail;
		EXPECT_EQ(xfrm_state_db_setup(other), -ENOMEM) << fail;
		fake_slab_fail_after = -1;
	}
	ASSERT_EQ(xfrm_state_db_setup(other), 0);
	xfrm_sad_info si;
	xfrm_sad_getinfo(other, &si);
	EXPECT_EQ(si.sadhcnt, 7u);
	EXPECT_EQ(si.sadcnt, 0u);
	xfrm_state_db_teardown(other);
	free(other);
}

} // namespace
