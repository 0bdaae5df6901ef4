/*
 * Tests the radix tree through its calls and, in the randomized test, through a walk of its nodes
 * as well. The fixed cases pin down how the height changes, what gang lookups and hole scans
 * return at their limits, and how a preload serves a later insertion. The randomized test repeats
 * successful changes in an oracle, a map of items plus a set of indexes per tag, and check_tree
 * then compares shape, contents and tag bits with it. The slab failure countdown is global, so the
 * fixture puts it back to -1 after a test.
 */
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/radix-tree.h>
#include <orvane/errno.h>

extern "C" int fake_slab_fail_after;

namespace {

struct RadixTree : ::testing::Test {
	static void SetUpTestSuite()
	{
		// The suite setup can run more than once in a process, for instance when googletest
		// repeats the tests; the static flag holds the boot initialization to one call.
		static bool booted;
		if (!booted)
			radix_tree_boot_init();
		booted = true;
	}
	void TearDown() override
	{
		fake_slab_fail_after = -1;
		// Returns once the RCU callbacks queued so far have run, so work deferred by one test does
		// not reach into the next.
		rcu_barrier();
	}
};

// Adding 1 keeps index 0 from yielding null, which would read as an empty slot, and the shift
// leaves the low three bits clear as in an aligned pointer. Index 0 gives 8, index 5 gives 48.
void *item_for(u32 index) { return (void *)(((uintptr_t)index + 1) << 3); }

// An index may be in a tag set only while it is also in items, so a deletion has to erase it from
// both.
struct oracle {
	std::map<u32, void *> items;
	std::set<u32> tags[RADIX_TREE_MAX_TAGS];
};

// Tag bits are packed in 32-bit words: slot 37 is bit 5 of word 1.
bool tag_bit(const struct radix_tree_node *n, unsigned tag, unsigned i)
{
	return (n->tags[tag][i / 32] >> (i % 32)) & 1;
}

// Walks a subtree: counts, heights and tag summaries; returns which tags it holds.
unsigned check_node(const struct radix_tree_node *n, unsigned height, u32 base, const oracle &o, size_t *items)
{
	EXPECT_EQ(n->height, height);
	unsigned count = 0, tags_below = 0;
	// Number of indexes under one slot. With 64 slots a slot at height 3 spans 4096, so index 5000
	// sits in slot 1 there, in slot 14 one level down and in slot 8 of the leaf.
	u32 span = height == 1 ? 1 : 1u << (RADIX_TREE_MAP_SHIFT * (height - 1));
	for (unsigned i = 0; i < RADIX_TREE_MAP_SIZE; i++) {
		void *s = n->slots[i];
		u32 idx = base + i * span;
		unsigned child_tags = 0;
		if (s) {
			count++;
			if (height == 1) {
				(*items)++;
				auto it = o.items.find(idx);
				EXPECT_TRUE(it != o.items.end() && it->second == s) << "index " << idx;
				for (unsigned t = 0; t < RADIX_TREE_MAX_TAGS; t++)
					if (o.tags[t].count(idx))
						child_tags |= 1u << t;
			} else {
				child_tags = check_node((const struct radix_tree_node *)s, height - 1, idx, o, items);
			}
		}
		// Checked in both directions: a bit left set with no tagged item below fails just as a
		// missing one does. An empty slot has child_tags 0, so its bits must be clear.
		for (unsigned t = 0; t < RADIX_TREE_MAX_TAGS; t++)
			EXPECT_EQ(tag_bit(n, t, i), (bool)(child_tags & (1u << t)))
				<< "tag " << t << " slot " << i << " height " << height << " base " << base;
		tags_below |= child_tags;
	}
	EXPECT_EQ(n->count, count);
	EXPECT_GT(count, 0u) << "empty node left in the tree";
	return tags_below;
}

// The root takes three forms: null, an unmarked pointer that is itself the item of index 0, or a
// marked pointer to the top node. The first two go with height 0.
void check_tree(struct radix_tree *root, const oracle &o)
{
	size_t items = 0;
	unsigned tags = 0;
	if (!root->rnode) {
		EXPECT_EQ(root->height, 0u);
	} else if (!((uintptr_t)root->rnode & RADIX_TREE_INDIRECT_PTR)) {
		EXPECT_EQ(root->height, 0u);
		items = 1;
		EXPECT_EQ(o.items.count(0), 1u);
		for (unsigned t = 0; t < RADIX_TREE_MAX_TAGS; t++)
			if (o.tags[t].count(0))
				tags |= 1u << t;
	} else {
		// The mark is part of the stored pointer and must be masked off before the node is read.
		auto *n = (struct radix_tree_node *)((uintptr_t)root->rnode & ~RADIX_TREE_INDIRECT_PTR);
		tags = check_node(n, root->height, 0, o, &items);
	}
	// The walk has shown that what it found is in the oracle; equal counts then show that nothing
	// in the oracle is absent from the tree.
	EXPECT_EQ(items, o.items.size());
	for (unsigned t = 0; t < RADIX_TREE_MAX_TAGS; t++) {
		// The root's own tag summary and the tags gathered by the walk are compared separately, so
		// a root that disagrees with its nodes is noticed.
		EXPECT_EQ((bool)radix_tree_tagged(root, t), !o.tags[t].empty()) << "root tag " << t;
		EXPECT_EQ((bool)(tags & (1u << t)), !o.tags[t].empty());
	}
}

TEST_F(RadixTree, height_zero_and_growth)
{
	RADIX_TREE(root, GFP_KERNEL);
	ASSERT_EQ(radix_tree_insert(&root, 0, item_for(0)), 0);
	EXPECT_EQ(root.height, 0u);
	EXPECT_EQ(root.rnode, item_for(0));
	// At height 0 the slot is the rnode field of the root itself.
	EXPECT_EQ(radix_tree_lookup_slot(&root, 0), &root.rnode);
	ASSERT_EQ(radix_tree_insert(&root, 1, item_for(1)), 0);
	EXPECT_EQ(root.height, 1u);
	EXPECT_EQ(radix_tree_lookup(&root, 0), item_for(0));
	EXPECT_EQ(radix_tree_lookup(&root, 1), item_for(1));
	EXPECT_EQ(radix_tree_insert(&root, 1, item_for(7)), -EEXIST);

	// Deleting down to index 0 shrinks back into the root pointer.
	ASSERT_EQ(radix_tree_insert(&root, 5000, item_for(5000)), 0);
	// Two levels reach index 4095, so 5000 needs a third.
	EXPECT_EQ(root.height, 3u);
	EXPECT_EQ(radix_tree_delete(&root, 5000), item_for(5000));
	EXPECT_EQ(radix_tree_delete(&root, 1), item_for(1));
	EXPECT_EQ(root.height, 0u);
	EXPECT_EQ(root.rnode, item_for(0));
	EXPECT_EQ(radix_tree_delete(&root, 0), item_for(0));
	EXPECT_EQ(root.rnode, nullptr);
}

TEST_F(RadixTree, only_item_of_tall_tree_and_tags)
{
	RADIX_TREE(root, GFP_KERNEL);
	ASSERT_EQ(radix_tree_insert(&root, 64, item_for(64)), 0);
	EXPECT_EQ(root.height, 2u);
	// Index 63 belongs under slot 0 of the top node, which is empty, while 64 is the first index
	// under slot 1.
	EXPECT_EQ(radix_tree_lookup(&root, 63), nullptr);
	radix_tree_tag_set(&root, 64, 1);
	EXPECT_TRUE(radix_tree_tagged(&root, 1));
	// The item is deleted while still tagged; its tag must leave the root with it.
	EXPECT_EQ(radix_tree_delete(&root, 64), item_for(64));
	EXPECT_EQ(root.height, 0u);
	EXPECT_EQ(root.rnode, nullptr);
	EXPECT_FALSE(radix_tree_tagged(&root, 1));

	ASSERT_EQ(radix_tree_insert(&root, 5, item_for(5)), 0);
	ASSERT_EQ(radix_tree_insert(&root, 9, item_for(9)), 0);
	EXPECT_EQ(radix_tree_tag_set(&root, 5, 0), item_for(5));
	EXPECT_EQ(radix_tree_tag_get(&root, 5, 0), 1);
	EXPECT_EQ(radix_tree_tag_get(&root, 9, 0), 0);
	EXPECT_EQ(radix_tree_tag_clear(&root, 5, 0), item_for(5));
	EXPECT_EQ(radix_tree_tagged(&root, 0), 0);
	EXPECT_EQ(radix_tree_tag_clear(&root, 6, 0), nullptr);
	radix_tree_delete(&root, 5);
	radix_tree_delete(&root, 9);
}

TEST_F(RadixTree, gang_lookups_and_holes)
{
	RADIX_TREE(root, GFP_KERNEL);
	for (u32 i = 0; i < 100; i++)
		ASSERT_EQ(radix_tree_insert(&root, i, item_for(i)), 0);
	void *res[10];
	ASSERT_EQ(radix_tree_gang_lookup(&root, res, 60, 10), 10u);
	for (u32 i = 0; i < 10; i++)
		EXPECT_EQ(res[i], item_for(60 + i));
	EXPECT_EQ(radix_tree_gang_lookup(&root, res, 95, 10), 5u);
	EXPECT_EQ(radix_tree_gang_lookup(&root, res, 100, 10), 0u);
	EXPECT_EQ(radix_tree_next_hole(&root, 10, 1000), 100u);
	EXPECT_EQ(radix_tree_next_hole(&root, 10, 5), 15u); // gave up after 5
	// The downward scan finds 50 to 0 occupied and steps below 0, so the wrapped index is the
	// result.
	EXPECT_EQ(radix_tree_prev_hole(&root, 50, 1000), 0xffffffffu);
	for (u32 i = 0; i < 100; i++)
		radix_tree_delete(&root, i);

	// The top of the index space: the scans stop at the wrap.
	ASSERT_EQ(radix_tree_insert(&root, 0xffffffffu, item_for(1)), 0);
	// Five levels of 6 bits cover 30 bits of index; the top of the 32-bit range needs the sixth.
	EXPECT_EQ(root.height, 6u);
	EXPECT_EQ(radix_tree_next_hole(&root, 0xffffffffu, 10), 0u);
	EXPECT_EQ(radix_tree_gang_lookup(&root, res, 0xfffffff0u, 10), 1u);
	void **slots[4];
	EXPECT_EQ(radix_tree_gang_lookup_slot(&root, slots, 0, 4), 1u);
	EXPECT_EQ(slots[0], radix_tree_lookup_slot(&root, 0xffffffffu));
	radix_tree_tag_set(&root, 0xffffffffu, 0);
	EXPECT_EQ(radix_tree_gang_lookup_tag_slot(&root, slots, 0, 4, 0), 1u);
	EXPECT_EQ(radix_tree_gang_lookup_tag(&root, res, 0, 4, 1), 0u);
	radix_tree_delete(&root, 0xffffffffu);
	EXPECT_EQ(root.rnode, nullptr);
}

TEST_F(RadixTree, preload_feeds_atomic_inserts)
{
	RADIX_TREE(root, GFP_ATOMIC);
	ASSERT_EQ(radix_tree_preload(GFP_KERNEL), 0);
	// Every allocation now fails: one insertion of any index still fits the pool.
	fake_slab_fail_after = 0;
	// In an empty tree an index from 1 << 30 up needs a path of six nodes, the longest there is,
	// so this insertion asks the most of the pool.
	EXPECT_EQ(radix_tree_insert(&root, 0x87654321u, item_for(3)), 0);
	EXPECT_EQ(radix_tree_lookup(&root, 0x87654321u), item_for(3));
	// The insertion used up pooled nodes, so refilling needs the slab, which still fails.
	EXPECT_EQ(radix_tree_preload(GFP_KERNEL), -ENOMEM);
	fake_slab_fail_after = -1;
	EXPECT_EQ(radix_tree_preload(GFP_KERNEL), 0);
	radix_tree_delete(&root, 0x87654321u);
}

// Mixes ranges so that trees of different heights occur: below 64 one level is enough, 5000
// reaches into the third, 300000 into the fourth, and the full range into the sixth.
u32 random_index(std::mt19937 &rng)
{
	switch (rng() % 4) {
	case 0: return rng() % 64;
	case 1: return rng() % 5000;
	case 2: return rng() % 300000;
	default: return (u32)rng();
	}
}

TEST_F(RadixTree, randomized_against_map)
{
	std::mt19937 rng(4242);
	RADIX_TREE(root, GFP_KERNEL);
	oracle o;
	std::vector<u32> keys;
	// While the oracle has items, three picks in four choose an existing index: the first at or
	// above a random value, going round to the lowest. Purely random indexes would seldom hit an
	// item.
	auto pick = [&]() -> u32 {
		if (!o.items.empty() && rng() % 4) {
			auto it = o.items.lower_bound((u32)rng());
			if (it == o.items.end())
				it = o.items.begin();
			return it->first;
		}
		return random_index(rng);
	};
	for (int step = 0; step < 6000; step++) {
		unsigned op = rng() % 100;
		u32 idx = pick();
		bool present = o.items.count(idx);
		if (op < 40) {
			// Some insertions run out of memory part-way.
			bool fail = rng() % 8 == 0;
			// The countdown lets 0 to 3 allocations through before one fails, so an insertion can
			// break off at different depths.
			if (fail)
				fake_slab_fail_after = (int)(rng() % 4);
			int err = radix_tree_insert(&root, idx, item_for(idx));
			fake_slab_fail_after = -1;
			if (present) {
				EXPECT_EQ(err, -EEXIST);
			} else if (err == 0) {
				o.items[idx] = item_for(idx);
			} else {
				// Running out of memory is accepted only when a failure was injected. The
				// check_tree call below also requires that the abandoned insertion left no empty
				// node.
				EXPECT_TRUE(fail);
				EXPECT_EQ(err, -ENOMEM);
				EXPECT_EQ(radix_tree_lookup(&root, idx), nullptr);
			}
		} else if (op < 65) {
			EXPECT_EQ(radix_tree_delete(&root, idx), present ? item_for(idx) : nullptr);
			o.items.erase(idx);
			for (auto &t : o.tags)
				t.erase(idx);
		} else if (op < 80 && present) {
			unsigned tag = rng() % 2;
			if (rng() % 2) {
				EXPECT_EQ(radix_tree_tag_set(&root, idx, tag), item_for(idx));
				o.tags[tag].insert(idx);
			} else {
				EXPECT_EQ(radix_tree_tag_clear(&root, idx, tag), item_for(idx));
				o.tags[tag].erase(idx);
			}
		} else if (op < 90) {
			unsigned max = 1 + rng() % 20;
			// Gives -1, 0 or 1, where -1 selects the untagged lookups.
			int tag = (int)(rng() % 3) - 1;
			std::vector<void *> got(max);
			std::vector<void **> slots(max);
			unsigned n, ns;
			if (tag < 0) {
				n = radix_tree_gang_lookup(&root, got.data(), idx, max);
				ns = radix_tree_gang_lookup_slot(&root, slots.data(), idx, max);
			} else {
				n = radix_tree_gang_lookup_tag(&root, got.data(), idx, max, tag);
				ns = radix_tree_gang_lookup_tag_slot(&root, slots.data(), idx, max, tag);
			}
			std::vector<void *> want;
			for (auto it = o.items.lower_bound(idx); it != o.items.end() && want.size() < max; ++it)
				if (tag < 0 || o.tags[tag].count(it->first))
					want.push_back(it->second);
			got.resize(n);
			EXPECT_EQ(got, want) << "from " << idx << " max " << max << " tag " << tag;
			// Must stop here on a mismatch, since the loop below indexes got with ns.
			ASSERT_EQ(ns, n);
			for (unsigned i = 0; i < ns; i++)
				EXPECT_EQ(*slots[i], got[i]);
		} else {
			EXPECT_EQ(radix_tree_lookup(&root, idx), present ? item_for(idx) : nullptr);
			for (unsigned t = 0; t < RADIX_TREE_MAX_TAGS; t++)
				EXPECT_EQ(radix_tree_tag_get(&root, idx, t), present && o.tags[t].count(idx) ? 1 : 0);
			u32 hole = radix_tree_next_hole(&root, idx, 70);
			u32 want = idx;
			// Models the hole scan: it ends at the first free index, after 70 occupied ones, or at
			// 0 after the wrap.
			for (int i = 0; i < 70 && o.items.count(want); i++)
				if (++want == 0)
					break;
			EXPECT_EQ(hole, want);
		}
		check_tree(&root, o);
		// Stops at the first bad step; the fixed seed makes the reported step repeatable.
		if (HasFailure())
			FAIL() << "step " << step << " index " << idx;
		if (step % 500 == 0)
			rcu_barrier();
	}
	for (auto &kv : o.items)
		EXPECT_EQ(radix_tree_delete(&root, kv.first), kv.second);
	EXPECT_EQ(root.rnode, nullptr);
	EXPECT_EQ(root.height, 0u);
}

}
