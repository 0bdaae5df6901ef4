// The metadata block cache without sleepers: lookups by location and key,
// the reader/writer counts, invalidation, the least-recently-used list and
// what shrinking, the reclaim callback and destruction take from it.
#include <gtest/gtest.h>
#include <string>
#include "kheaders_prep.h"
#include <orvane/mbcache.h>
#include <orvane/fs.h>
#include <orvane/err.h>
#include <orvane/errno.h>

namespace {

struct block_device *dev(int n) { return (struct block_device *)(0x1000ul * (unsigned long)n); }

struct my_entry {
	struct mb_cache_entry e;
	int payload;
};

int refusals;
int refusing_free(struct mb_cache_entry *, gfp_t) { return refusals > 0 ? refusals-- : 0; }

struct Mbcache : ::testing::Test {
	struct mb_cache *c = nullptr;
	void SetUp() override
	{
		refusals = 0;
		c = mb_cache_create("test_xattr", nullptr, sizeof(my_entry), 1, 6);
		ASSERT_NE(c, nullptr);
	}
	void TearDown() override
	{
		if (c)
			mb_cache_destroy(c);
	}
	// A record inserted for (bdev, block) with key, released: unused.
	struct mb_cache_entry *cached(struct block_device *bdev, u64 block, u32 key)
	{
		struct mb_cache_entry *ce = mb_cache_entry_alloc(c, GFP_KERNEL);
		EXPECT_NE(ce, nullptr);
		u32 keys[] = {key};
		EXPECT_EQ(mb_cache_entry_insert(ce, bdev, block, keys), 0);
		mb_cache_entry_release(ce);
		return ce;
	}
};

TEST(MbcacheCreate, record_size_and_index_count)
{
	EXPECT_EQ(mb_cache_create("small", nullptr, sizeof(struct mb_cache_entry) - 1, 1, 4), nullptr);
	EXPECT_EQ(mb_cache_create("two", nullptr, sizeof(struct mb_cache_entry), 2, 4), nullptr);
	struct mb_cache *one = mb_cache_create("one", nullptr, sizeof(struct mb_cache_entry), 1, 0);
	ASSERT_NE(one, nullptr);
	// No bucket bits: one bucket holds everything, and both are found.
	struct mb_cache_entry *a = mb_cache_entry_alloc(one, GFP_KERNEL), *b = mb_cache_entry_alloc(one, GFP_KERNEL);
	u32 ka[] = {1}, kb[] = {2};
	ASSERT_EQ(mb_cache_entry_insert(a, dev(1), 10, ka), 0);
	ASSERT_EQ(mb_cache_entry_insert(b, dev(1), 20, kb), 0);
	mb_cache_entry_release(a);
	mb_cache_entry_release(b);
	EXPECT_EQ(mb_cache_entry_get(one, dev(1), 20), b);
	mb_cache_entry_release(b);
	mb_cache_destroy(one);
}

TEST_F(Mbcache, one_record_per_device_and_block)
{
	struct mb_cache_entry *a = cached(dev(1), 7, 99);
	struct mb_cache_entry *dup = mb_cache_entry_alloc(c, GFP_KERNEL);
	u32 keys[] = {99};
	EXPECT_EQ(mb_cache_entry_insert(dup, dev(1), 7, keys), -EBUSY);
	EXPECT_EQ(mb_cache_entry_insert(dup, dev(2), 7, keys), 0); // another device
	mb_cache_entry_release(dup);
	EXPECT_EQ(mb_cache_entry_get(c, dev(1), 7), a);
	EXPECT_EQ(a->e_used, 0x8000); // held as writer
	mb_cache_entry_release(a);
	EXPECT_EQ(a->e_used, 0);
	EXPECT_EQ(mb_cache_entry_get(c, dev(3), 7), nullptr);
}

TEST_F(Mbcache, readers_share_a_record_found_by_key)
{
	struct mb_cache_entry *a = cached(dev(1), 1, 5), *b = cached(dev(1), 2, 5);
	cached(dev(2), 3, 5); // the same key on another device is not a match
	struct mb_cache_entry *r1 = mb_cache_entry_find_first(c, 0, dev(1), 5);
	struct mb_cache_entry *r2 = mb_cache_entry_find_first(c, 0, dev(1), 5);
	ASSERT_TRUE(r1 == a || r1 == b);
	EXPECT_EQ(r2, r1);
	EXPECT_EQ(r1->e_used, 2);
	// The walk goes on to the other record and lets the previous one go.
	struct mb_cache_entry *n = mb_cache_entry_find_next(r1, 0, dev(1), 5);
	EXPECT_EQ(n, r1 == a ? b : a);
	EXPECT_EQ(r1->e_used, 1);
	EXPECT_EQ(mb_cache_entry_find_next(n, 0, dev(1), 5), nullptr);
	EXPECT_EQ(n->e_used, 0);
	mb_cache_entry_release(r2);
	EXPECT_EQ(mb_cache_entry_find_first(c, 0, dev(1), 6), nullptr);
}

TEST_F(Mbcache, a_freed_record_is_found_no_more_and_goes_with_its_last_holder)
{
	struct mb_cache_entry *a = cached(dev(1), 1, 5);
	struct mb_cache_entry *r = mb_cache_entry_find_first(c, 0, dev(1), 5);
	ASSERT_EQ(r, a);
	struct mb_cache_entry *w = mb_cache_entry_alloc(c, GFP_KERNEL); // another record held
	EXPECT_EQ(atomic_read(&c->c_entry_count), 2);
	mb_cache_entry_free(w);
	EXPECT_EQ(atomic_read(&c->c_entry_count), 1);
	// Invalidated while a reader holds it: lookups miss, the reader's
	// release frees it.
	struct mb_cache_entry *r2 = mb_cache_entry_find_first(c, 0, dev(1), 5);
	ASSERT_EQ(r2, a);
	mb_cache_entry_free(r2); // a second reader's hold, given up with the record
	EXPECT_EQ(mb_cache_entry_find_first(c, 0, dev(1), 5), nullptr);
	EXPECT_EQ(mb_cache_entry_get(c, dev(1), 1), nullptr);
	EXPECT_EQ(atomic_read(&c->c_entry_count), 1);
	mb_cache_entry_release(r);
	EXPECT_EQ(atomic_read(&c->c_entry_count), 0);
}

TEST_F(Mbcache, shrinking_takes_only_unused_records)
{
	cached(dev(1), 1, 1);
	struct mb_cache_entry *busy = cached(dev(1), 2, 2);
	cached(dev(2), 3, 3);
	ASSERT_EQ(mb_cache_entry_get(c, dev(1), 2), busy);
	mb_cache_shrink(dev(1));
	EXPECT_EQ(atomic_read(&c->c_entry_count), 2); // the held one and dev 2's
	EXPECT_EQ(mb_cache_entry_get(c, dev(1), 1), nullptr);
	mb_cache_entry_release(busy); // back on the list, still findable
	EXPECT_EQ(mb_cache_entry_get(c, dev(1), 2), busy);
	mb_cache_entry_release(busy);
}

TEST_F(Mbcache, reclaim_reports_the_count_and_frees_the_oldest)
{
	for (int i = 0; i < 12; i++)
		cached(dev(1), (u64)i, (u32)i);
	int pressure = sysctl_vfs_cache_pressure;
	sysctl_vfs_cache_pressure = 100;
	EXPECT_EQ(mb_cache_shrink_fn(0, GFP_KERNEL), 0); // 12 / 100 * 100
	EXPECT_EQ(atomic_read(&c->c_entry_count), 12);
	mb_cache_shrink_fn(10, GFP_KERNEL);
	EXPECT_EQ(atomic_read(&c->c_entry_count), 2);
	// The two youngest are left.
	EXPECT_EQ(mb_cache_entry_get(c, dev(1), 9), nullptr);
	struct mb_cache_entry *young = mb_cache_entry_get(c, dev(1), 11);
	ASSERT_NE(young, nullptr);
	mb_cache_entry_release(young);
	sysctl_vfs_cache_pressure = pressure;
}

TEST(MbcacheDestroy, an_owner_may_refuse_and_held_records_are_orphans)
{
	struct mb_cache_op ops = {refusing_free};
	struct mb_cache *c = mb_cache_create("refusing", &ops, sizeof(struct mb_cache_entry), 1, 2);
	ASSERT_NE(c, nullptr);
	struct mb_cache_entry *a = mb_cache_entry_alloc(c, GFP_KERNEL);
	u32 k[] = {1};
	ASSERT_EQ(mb_cache_entry_insert(a, dev(1), 1, k), 0);
	mb_cache_entry_release(a);
	refusals = 1;
	mb_cache_shrink_fn(5, GFP_KERNEL); // refused: back on the list, invalid
	EXPECT_EQ(atomic_read(&c->c_entry_count), 1);
	mb_cache_shrink_fn(5, GFP_KERNEL); // taken this time
	EXPECT_EQ(atomic_read(&c->c_entry_count), 0);
	struct mb_cache_entry *held = mb_cache_entry_alloc(c, GFP_KERNEL);
	ASSERT_NE(held, nullptr);
	mb_cache_destroy(c); // reports one orphan and leaves it
	free(held);
}

} // namespace
