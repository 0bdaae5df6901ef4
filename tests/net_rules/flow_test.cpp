// The flow cache: hits and misses by key, family and direction, the
// generation that makes answers stale, resolver errors, the shrink at the
// high mark, the re-key that empties the cache, and the flush of stale
// objects.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <vector>
#include "fake_pages.h"
#include "../../net/core/flow_cache.h"
#include <orvane/jhash.h>
#include <orvane/jiffies.h>
#include <orvane/err.h>

namespace {

struct resolver_state {
	int calls = 0;
	int err = 0;
	void *answer = nullptr;
	atomic_t *ref = nullptr;
};
resolver_state rs;

int resolve(struct net_namespace *, const struct flow_key *, u16, u8, void **objp, atomic_t **refp)
{
	rs.calls++;
	if (rs.err)
		return rs.err;
	// As a real resolver: the caller's reference comes with the answer.
	*objp = rs.answer;
	*refp = rs.ref;
	if (rs.ref)
		atomic_inc(rs.ref);
	return 0;
}

struct policy_obj {
	atomic_t refs;
};

struct FlowCache : ::testing::Test {
	policy_obj a{}, b{};
	void SetUp() override
	{
		static const int booted = (fake_pages_setup(), flow_cache_init());
		ASSERT_EQ(booted, 0);
		// Start from an empty cache: the next lookup re-keys.
		flow_state.hash_rnd_recalc = 1;
		rs = {};
		atomic_set(&a.refs, 1);
		atomic_set(&b.refs, 1);
		answer(&a);
	}
	// Empty again while this test's objects live: the entries point at them.
	void TearDown() override
	{
		rs = {};
		flow_state.hash_rnd_recalc = 1;
		look(key(0xdead));
	}
	void answer(policy_obj *o)
	{
		rs.answer = o;
		rs.ref = o ? &o->refs : nullptr;
	}
	static struct flow_key key(u32 n)
	{
		struct flow_key k = {};
		k.oif = 1;
		k.nl.ip4.daddr = n;
		k.uli.ports.dport = 80;
		return k;
	}
	static void *look(const struct flow_key &k, u16 family = 2, u8 dir = 0)
	{
		return flow_cache_lookup(nullptr, &k, family, dir, resolve);
	}
	static u32 bucket_of(const struct flow_key &k)
	{
		u32 w[FLOW_KEY_WORDS];
		std::memcpy(w, &k, sizeof(w));
		return jhash2(w, FLOW_KEY_WORDS, flow_state.hash_rnd) & (FLOW_HASH_SIZE - 1);
	}
	static int chain_len(u32 i)
	{
		int n = 0;
		for (struct flow_cache *f = flow_state.table[i]; f; f = f->next)
			n++;
		return n;
	}
	static struct flow_cache *entry(const struct flow_key &k)
	{
		for (struct flow_cache *f = flow_state.table[bucket_of(k)]; f; f = f->next)
			if (!std::memcmp(&f->key, &k, sizeof(k)))
				return f;
		return nullptr;
	}
};

TEST_F(FlowCache, StartUpState)
{
	EXPECT_NE(flow_state.table, nullptr);
	EXPECT_EQ(flow_state.hash_shift, 10);
	EXPECT_EQ(flow_state.low_watermark, 2048);
	EXPECT_EQ(flow_state.high_watermark, 4096);
	EXPECT_NE(flow_state.rnd_timer.links.next, nullptr) << "the re-key timer is armed";
	EXPECT_EQ(flow_state.rnd_timer.function, flow_cache_new_hashrnd);
}

TEST_F(FlowCache, HitsAndMissesByKeyFamilyAndDirection)
{
	struct flow_key k = key(1);
	EXPECT_EQ(look(k), &a);
	EXPECT_EQ(rs.calls, 1);
	EXPECT_EQ(atomic_read(&a.refs), 3) << "owner, cache and caller";
	EXPECT_EQ(flow_state.count, 1);

	EXPECT_EQ(look(k), &a);
	EXPECT_EQ(rs.calls, 1) << "a hit skips the resolver";
	EXPECT_EQ(atomic_read(&a.refs), 4);

	answer(&b);
	EXPECT_EQ(look(k, 10), &b) << "another family";
	EXPECT_EQ(look(k, 2, 1), &b) << "another direction";
	struct flow_key k2 = k;
	k2.secid = 1; // the last word of the key counts too
	EXPECT_EQ(look(k2), &b);
	EXPECT_EQ(rs.calls, 4);
	EXPECT_EQ(flow_state.count, 4);

	// A cached "nothing" is a hit too.
	answer(nullptr);
	struct flow_key k3 = key(3);
	EXPECT_EQ(look(k3), nullptr);
	EXPECT_EQ(look(k3), nullptr);
	EXPECT_EQ(rs.calls, 5);
}

TEST_F(FlowCache, NewGenerationResolvesAgainIntoTheSameEntry)
{
	struct flow_key k = key(7);
	EXPECT_EQ(look(k), &a);
	struct flow_cache *fle = entry(k);
	ASSERT_NE(fle, nullptr);
	atomic_inc(&flow_cache_genid);
	answer(&b);
	EXPECT_EQ(look(k), &b);
	EXPECT_EQ(rs.calls, 2);
	EXPECT_EQ(entry(k), fle) << "the stale entry is refilled";
	EXPECT_EQ(flow_state.count, 1);
	EXPECT_EQ(atomic_read(&a.refs), 2) << "the cache let go of the old object";
	EXPECT_EQ(atomic_read(&b.refs), 3);
	EXPECT_EQ(fle->genid, (u32)atomic_read(&flow_cache_genid));
}

TEST_F(FlowCache, ResolverErrorsCacheNothing)
{
	struct flow_key k = key(9);
	rs.err = -ENOENT;
	void *r = look(k);
	EXPECT_TRUE(IS_ERR(r));
	EXPECT_EQ(PTR_ERR(r), -ENOENT);
	struct flow_cache *fle = entry(k);
	ASSERT_NE(fle, nullptr);
	EXPECT_EQ(fle->object, nullptr);
	EXPECT_EQ(atomic_read(&a.refs), 1);

	// The failed entry is no answer: the next lookup asks again.
	rs.err = 0;
	EXPECT_EQ(look(k), &a);
	EXPECT_EQ(rs.calls, 2);
	EXPECT_EQ(entry(k), fle);
}

TEST_F(FlowCache, ShrinksPastTheHighMark)
{
	look(key(0)); // re-keys: the buckets are known from here on
	for (u32 n = 1; n < 4097; n++)
		look(key(n));
	EXPECT_EQ(flow_state.count, 4097);
	int longest = 0;
	for (u32 i = 0; i < FLOW_HASH_SIZE; i++)
		longest = std::max(longest, chain_len(i));
	ASSERT_GT(longest, 2) << "a fair hash still puts more than two in some chain";
	int refs_before = atomic_read(&a.refs);

	struct flow_key extra = key(100000);
	look(extra);
	for (u32 i = 0; i < FLOW_HASH_SIZE; i++)
		EXPECT_LE(chain_len(i), i == bucket_of(extra) ? 3 : 2) << "chain " << i;
	EXPECT_EQ(flow_state.table[bucket_of(extra)], entry(extra)) << "the new entry heads its chain";
	int kept = 0;
	for (u32 i = 0; i < FLOW_HASH_SIZE; i++)
		kept += chain_len(i);
	EXPECT_EQ(flow_state.count, kept);
	EXPECT_EQ(atomic_read(&a.refs), refs_before - (4097 - (kept - 1)) + 2)
		<< "every dropped entry let go of its object";
}

TEST_F(FlowCache, RekeyEmptiesTheCache)
{
	look(key(1));
	look(key(2));
	ASSERT_EQ(flow_state.count, 2);
	u32 now = jiffies;
	flow_cache_new_hashrnd(0);
	EXPECT_EQ(flow_state.hash_rnd_recalc, 1);
	EXPECT_EQ(flow_state.rnd_timer.expiry, now + FLOW_REKEY_TICKS) << "re-armed";
	EXPECT_EQ(flow_state.count, 2) << "the lookup empties it, not the timer";

	EXPECT_EQ(look(key(1)), &a);
	EXPECT_EQ(rs.calls, 3) << "the first lookup after the re-key finds nothing";
	EXPECT_EQ(flow_state.count, 1);
	EXPECT_EQ(flow_state.hash_rnd_recalc, 0);
	EXPECT_EQ(atomic_read(&a.refs), 1 + 3 + 1) << "owner, three callers, the one entry";
}

TEST_F(FlowCache, FlushDropsOnlyStaleObjects)
{
	struct flow_key old_k = key(1), fresh_k = key(2);
	look(old_k);
	atomic_inc(&flow_cache_genid);
	answer(&b);
	look(fresh_k);
	flow_cache_flush_all();
	EXPECT_EQ(entry(old_k)->object, nullptr);
	EXPECT_EQ(atomic_read(&a.refs), 2) << "owner and caller";
	EXPECT_EQ(entry(fresh_k)->object, &b);
	EXPECT_EQ(atomic_read(&b.refs), 3);
	EXPECT_EQ(flow_state.count, 2) << "entries stay, only objects go";

	// Before start-up there is nothing to cache in.
	struct flow_cache **table = flow_state.table;
	flow_state.table = nullptr;
	int calls = rs.calls;
	EXPECT_EQ(look(fresh_k), &b);
	EXPECT_EQ(look(fresh_k), &b);
	EXPECT_EQ(rs.calls, calls + 2);
	flow_state.table = table;
}

} // namespace
