// The extension area: where blocks go, growth and moves, kinds already
// present, preallocation, destroy order and the registry's refusals. The
// kinds are the test's own, with the helper's and accounting's sizes.
#include "ext_fixture.h"
#include <net/netfilter/nf_conntrack_helper.h>
#include <orvane/slab.h>
#include <orvane/kernel.h>
#include <orvane/rcupdate.h>

extern "C" int fake_slab_fail_after;
extern "C" void (*fake_slab_on_kfree)(const void *p, size_t size);

namespace {

std::vector<std::string> events;
struct move_call {
	int id;
	void *to, *from;
};
std::vector<move_call> moves;
std::vector<const void *> freed;

void destroy0(nf_conn *) { events.push_back("destroy 0"); }
void destroy1(nf_conn *) { events.push_back("destroy 1"); }
void move0(void *to, void *from) { moves.push_back({0, to, from}); }
void move1(void *to, void *from) { moves.push_back({1, to, from}); }
void note_free(const void *p, size_t) { freed.push_back(p); }

constexpr unsigned int H = sizeof(nf_ct_ext);

struct ext_area : rtnl_test {
	nf_ct_ext_kind helper{destroy0, move0, NF_CT_EXT_HELPER, 0, sizeof(nf_conn_helper_ext), 4, 0};
	nf_ct_ext_kind acct{nullptr, nullptr, NF_CT_EXT_ACCT, 0, sizeof(nf_conn_acct_counters[2]),
			    alignof(nf_conn_acct_counters), 0};
	nf_ct_ext_kind nat{destroy1, move1, NF_CT_EXT_NAT, NF_CT_EXT_F_PREALLOC, 20, 4, 0};
	nf_ct_ext_kind big{nullptr, nullptr, NF_CT_EXT_ECACHE, 0, 120, 4, 0};
	nf_ct_ext_kind twin{};
	std::vector<nf_ct_ext_kind *> kinds;
	nf_conn *ct = new nf_conn{};

	void SetUp() override
	{
		rtnl_test::SetUp();
		events.clear();
		moves.clear();
		freed.clear();
	}
	void TearDown() override
	{
		fake_slab_on_kfree = nullptr;
		fake_slab_fail_after = -1;
		__nf_ct_ext_destroy(ct);
		kfree(ct->ext);
		delete ct;
		for (nf_ct_ext_kind *k : kinds)
			nf_ct_extend_unregister(k);
		rtnl_test::TearDown();
	}
	void reg(nf_ct_ext_kind &k)
	{
		ASSERT_EQ(nf_ct_extend_register(&k), 0);
		kinds.push_back(&k);
	}
	static bool zeroed(const void *p, size_t n)
	{
		for (size_t i = 0; i < n; i++)
			if (((const u8 *)p)[i])
				return false;
		return true;
	}
};

TEST_F(ext_area, blocks_follow_the_header_at_their_alignment_and_survive_moves)
{
	reg(helper);
	reg(acct);
	reg(big);
	EXPECT_EQ(helper.alloc_size, ALIGN(H, 4u) + helper.len);

	auto *h = (u8 *)__nf_ct_ext_add(ct, NF_CT_EXT_HELPER, GFP_ATOMIC);
	ASSERT_NE(h, nullptr);
	unsigned int hoff = ALIGN(H, 4u);
	EXPECT_EQ(ct->ext->offset[NF_CT_EXT_HELPER], hoff);
	EXPECT_EQ(h, (u8 *)ct->ext + hoff);
	EXPECT_EQ(ct->ext->len, hoff + helper.len);
	EXPECT_TRUE(zeroed(h, helper.len));
	EXPECT_EQ(nfct_help(ct), (void *)h);
	EXPECT_EQ(nf_conn_acct_find(ct), nullptr);
	for (unsigned int i = 0; i < helper.len; i++)
		h[i] = (u8)(i + 1);

	// Accounting at the first multiple of 8 from the length.
	unsigned int aoff = ALIGN(hoff + helper.len, 8u);
	auto *a = (nf_conn_acct_counters *)__nf_ct_ext_add(ct, NF_CT_EXT_ACCT, GFP_ATOMIC);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(ct->ext->offset[NF_CT_EXT_ACCT], aoff);
	EXPECT_EQ(ct->ext->len, aoff + acct.len);
	EXPECT_EQ((void *)a, nf_conn_acct_find(ct));
	EXPECT_TRUE(zeroed(a, acct.len));
	a[1].bytes = 77;

	// A block that cannot fit behind them moves the area: the blocks
	// keep their data and places, the owner hears of its block's move,
	// and the old area goes only after a grace period.
	nf_ct_ext *old = ct->ext;
	unsigned int boff = aoff + acct.len;
	ASSERT_LT(ksize(old), boff + big.len);
	moves.clear();
	fake_slab_on_kfree = note_free;
	void *b = __nf_ct_ext_add(ct, NF_CT_EXT_ECACHE, GFP_ATOMIC);
	ASSERT_NE(b, nullptr);
	ASSERT_NE(ct->ext, old);
	EXPECT_EQ(ct->ext->offset[NF_CT_EXT_ECACHE], boff);
	EXPECT_EQ(ct->ext->len, boff + big.len);
	EXPECT_TRUE(zeroed(b, big.len));
	EXPECT_EQ(ct->ext->offset[NF_CT_EXT_HELPER], hoff);
	EXPECT_EQ(ct->ext->offset[NF_CT_EXT_ACCT], aoff);
	u8 *nh = (u8 *)nfct_help(ct);
	for (unsigned int i = 0; i < helper.len; i++)
		ASSERT_EQ(nh[i], (u8)(i + 1)) << i;
	EXPECT_EQ(nf_conn_acct_find(ct)[1].bytes, 77u);
	ASSERT_EQ(moves.size(), 1u);
	EXPECT_EQ(moves[0].id, 0);
	EXPECT_EQ(moves[0].to, (void *)nh);
	EXPECT_EQ(moves[0].from, (void *)((u8 *)old + hoff));
	EXPECT_TRUE(std::find(freed.begin(), freed.end(), old) == freed.end());
	rcu_barrier();
	EXPECT_TRUE(std::find(freed.begin(), freed.end(), old) != freed.end());
}

TEST_F(ext_area, a_kind_already_present_gives_nothing_and_changes_nothing)
{
	reg(helper);
	reg(acct);
	ASSERT_NE(__nf_ct_ext_add(ct, NF_CT_EXT_ACCT, GFP_ATOMIC), nullptr);
	ASSERT_NE(__nf_ct_ext_add(ct, NF_CT_EXT_HELPER, GFP_ATOMIC), nullptr);
	nf_ct_ext *area = ct->ext;
	nf_ct_ext before = *area;
	EXPECT_EQ(__nf_ct_ext_add(ct, NF_CT_EXT_ACCT, GFP_ATOMIC), nullptr);
	EXPECT_EQ(__nf_ct_ext_add(ct, NF_CT_EXT_HELPER, GFP_ATOMIC), nullptr);
	EXPECT_EQ(ct->ext, area);
	EXPECT_EQ(memcmp(area->offset, before.offset, sizeof(before.offset)), 0);
	EXPECT_EQ(area->len, before.len);
	// The first block sits right after the header whatever its kind.
	EXPECT_EQ(area->offset[NF_CT_EXT_ACCT], ALIGN(H, 8u));
}

TEST_F(ext_area, confirmed_connections_and_failed_allocations_get_no_block)
{
	reg(helper);
	reg(big);
	fake_slab_fail_after = 0;
	EXPECT_EQ(__nf_ct_ext_add(ct, NF_CT_EXT_HELPER, GFP_ATOMIC), nullptr);
	EXPECT_EQ(ct->ext, nullptr);
	fake_slab_fail_after = -1;
	ASSERT_NE(__nf_ct_ext_add(ct, NF_CT_EXT_HELPER, GFP_ATOMIC), nullptr);
	nf_ct_ext *area = ct->ext;
	u8 len = area->len;
	// Growth that fails leaves the area as it was.
	fake_slab_fail_after = 0;
	EXPECT_EQ(__nf_ct_ext_add(ct, NF_CT_EXT_ECACHE, GFP_ATOMIC), nullptr);
	fake_slab_fail_after = -1;
	EXPECT_EQ(ct->ext, area);
	EXPECT_EQ(area->len, len);
	EXPECT_EQ(area->offset[NF_CT_EXT_ECACHE], 0);
	// Others may read a confirmed connection's area: it never changes.
	ct->status |= CT_CONFIRMED;
	EXPECT_EQ(__nf_ct_ext_add(ct, NF_CT_EXT_ECACHE, GFP_ATOMIC), nullptr);
	EXPECT_EQ(ct->ext, area);
	ct->status = 0;
}

TEST_F(ext_area, a_preallocated_kind_has_room_in_every_first_area)
{
	reg(helper);
	unsigned int own = ALIGN(H, 4u) + helper.len;
	EXPECT_EQ(helper.alloc_size, own);
	reg(nat);
	// The others' sizes now make room for it; its own does not count it.
	EXPECT_EQ(helper.alloc_size, ALIGN(own, 4u) + nat.len);
	EXPECT_EQ(nat.alloc_size, ALIGN(H, 4u) + nat.len);
	// A kind registered later counts it too.
	reg(acct);
	EXPECT_EQ(acct.alloc_size, ALIGN(ALIGN(H, 8u) + acct.len, 4u) + nat.len);

	ASSERT_NE(__nf_ct_ext_add(ct, NF_CT_EXT_HELPER, GFP_ATOMIC), nullptr);
	nf_ct_ext *area = ct->ext;
	EXPECT_GE(ksize(area), (size_t)helper.alloc_size);
	void *n = __nf_ct_ext_add(ct, NF_CT_EXT_NAT, GFP_ATOMIC);
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(ct->ext, area);
	EXPECT_TRUE(moves.empty());
	EXPECT_EQ(ct->ext->offset[NF_CT_EXT_NAT], ALIGN(own, 4u));

	// Removing it shrinks the others' first areas again.
	nf_ct_extend_unregister(&nat);
	std::erase(kinds, &nat);
	EXPECT_EQ(helper.alloc_size, own);
	EXPECT_EQ(acct.alloc_size, ALIGN(H, 8u) + acct.len);
	// Its block stays; a destroy runs only for kinds still registered.
	__nf_ct_ext_destroy(ct);
	EXPECT_EQ(events, std::vector<std::string>{"destroy 0"});
	events.clear();
}

TEST_F(ext_area, destroy_runs_per_present_kind_in_kind_order)
{
	reg(helper);
	reg(nat);
	reg(acct);
	ASSERT_NE(__nf_ct_ext_add(ct, NF_CT_EXT_ACCT, GFP_ATOMIC), nullptr);
	__nf_ct_ext_destroy(ct);
	EXPECT_TRUE(events.empty());
	ASSERT_NE(__nf_ct_ext_add(ct, NF_CT_EXT_NAT, GFP_ATOMIC), nullptr);
	ASSERT_NE(__nf_ct_ext_add(ct, NF_CT_EXT_HELPER, GFP_ATOMIC), nullptr);
	__nf_ct_ext_destroy(ct);
	EXPECT_EQ(events, (std::vector<std::string>{"destroy 0", "destroy 1"}));
	events.clear();
	// Without an area there is nothing to destroy.
	nf_conn bare{};
	__nf_ct_ext_destroy(&bare);
	EXPECT_TRUE(events.empty());
}

TEST_F(ext_area, the_registry_refuses_a_taken_slot_and_an_area_past_a_byte)
{
	reg(helper);
	twin = helper;
	EXPECT_EQ(nf_ct_extend_register(&twin), -EBUSY);
	nf_ct_ext_kind huge{nullptr, nullptr, NF_CT_EXT_ECACHE, 0, 250, 4, 0};
	EXPECT_EQ(nf_ct_extend_register(&huge), -EINVAL);
	// A preallocated kind that would push another's first area too far.
	nf_ct_ext_kind wide{nullptr, nullptr, NF_CT_EXT_NAT, NF_CT_EXT_F_PREALLOC, 200, 4, 0};
	EXPECT_EQ(nf_ct_extend_register(&wide), -EINVAL);
	EXPECT_EQ(helper.alloc_size, ALIGN(H, 4u) + helper.len);
	nf_ct_extend_unregister(&helper);
	kinds.clear();
	EXPECT_EQ(nf_ct_extend_register(&twin), 0);
	kinds.push_back(&twin);
}

} // namespace
