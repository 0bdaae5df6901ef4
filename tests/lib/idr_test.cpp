#include <gtest/gtest.h>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/idr.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/slab.h>

extern "C" int fake_slab_fail_after;
extern "C" char fake_printk_last[512];
extern "C" unsigned fake_printk_count;
extern "C" unsigned fake_dump_stack_count;

namespace {

struct Idr : ::testing::Test {
	static void SetUpTestSuite()
	{
		static bool booted;
		if (!booted)
			idr_cache_boot_init();
		booted = true;
	}
	void TearDown() override
	{
		fake_slab_fail_after = -1;
		rcu_barrier();
	}
};

void *ptr_for(int id) { return (void *)(((uintptr_t)id + 1) << 4); }

// Checks layer numbers, counts and full bits; leaf slots hold what check_leaf accepts.
template <typename Leaf>
void check_layer(const struct idr_layer *p, int level, long base, Leaf check_leaf)
{
	ASSERT_EQ(p->layer, level);
	int count = 0;
	for (int i = 0; i < IDR_SIZE; i++) {
		void *s = p->ary[i];
		bool full = false;
		long id = base + ((long)i << (IDR_BITS * level));
		if (s) {
			count++;
			if (level == 0) {
				full = check_leaf(id, s);
			} else {
				auto *c = (const struct idr_layer *)s;
				check_layer(c, level - 1, id, check_leaf);
				full = c->bitmap == IDR_FULL;
			}
		}
		EXPECT_EQ((bool)(p->bitmap & (1u << i)), full) << "level " << level << " slot " << i << " base " << base;
	}
	EXPECT_EQ(p->count, count);
	EXPECT_GT(count, 0) << "empty layer left in the tree";
}

void check_idr(struct idr *idp, const std::map<int, void *> &o)
{
	if (!idp->top) {
		EXPECT_EQ(idp->layers, 0);
		EXPECT_TRUE(o.empty());
		return;
	}
	ASSERT_EQ(idp->top->layer, idp->layers - 1);
	size_t n = 0;
	check_layer(idp->top, idp->layers - 1, 0, [&](long id, void *s) {
		auto it = o.find((int)id);
		EXPECT_TRUE(it != o.end() && it->second == s) << "id " << id;
		n++;
		return true;
	});
	EXPECT_EQ(n, o.size());
}

int alloc(struct idr *idp, void *ptr, int floor, int *id)
{
	int err;
	do {
		if (!idr_pre_get(idp, GFP_KERNEL))
			return -ENOMEM;
		err = idr_get_new_above(idp, ptr, floor, id);
	} while (err == -EAGAIN);
	return err;
}

TEST_F(Idr, lowest_free_id_growth_and_shrink)
{
	struct idr idr;
	idr_init(&idr);
	int id;
	for (int i = 0; i < 3; i++) {
		ASSERT_EQ(alloc(&idr, ptr_for(i), 0, &id), 0);
		EXPECT_EQ(id, i);
	}
	idr_remove(&idr, 1);
	ASSERT_EQ(alloc(&idr, ptr_for(1), 0, &id), 0);
	EXPECT_EQ(id, 1);
	for (int i = 3; i < 32; i++)
		ASSERT_EQ(alloc(&idr, ptr_for(i), 0, &id), 0);
	EXPECT_EQ(idr.layers, 1);
	ASSERT_EQ(alloc(&idr, ptr_for(32), 0, &id), 0);
	EXPECT_EQ(id, 32);
	EXPECT_EQ(idr.layers, 2);
	for (int i = 1; i <= 32; i++)
		idr_remove(&idr, i);
	EXPECT_EQ(idr.layers, 1);
	EXPECT_EQ(idr_find(&idr, 0), ptr_for(0));
	idr_remove(&idr, 0);
	EXPECT_EQ(idr.top, nullptr);
	EXPECT_EQ(idr.layers, 0);

	ASSERT_EQ(alloc(&idr, ptr_for(100), 100, &id), 0);
	EXPECT_EQ(id, 100);
	EXPECT_EQ(idr.layers, 2);
	EXPECT_EQ(idr_find(&idr, 99), nullptr);
	EXPECT_EQ(idr_find(&idr, 100), ptr_for(100));
	EXPECT_EQ(idr_find(&idr, 100 | (int)MAX_ID_BIT), ptr_for(100)); // top bit masked
	idr_remove(&idr, 100);
	idr_destroy(&idr);
}

// Layers wait on the free list as the slab gave them: whatever they hold
// there besides the link, the tree sees each cleared when it takes it, for
// a new root, a level added on top and a layer on the way down.
TEST_F(Idr, layers_taken_from_the_free_list_are_cleared)
{
	struct idr idr;
	idr_init(&idr);
	ASSERT_TRUE(idr_pre_get(&idr, GFP_KERNEL));
	for (struct idr_layer *p = idr.id_free; p; p = p->ary[0]) {
		p->bitmap = 0xa5a5a5a5u;
		for (int i = 1; i < IDR_SIZE; i++)
			p->ary[i] = (struct idr_layer *)ptr_for(0x5a5a);
		p->count = 0x5a5a;
		p->layer = 0x5a5a;
	}
	std::map<int, void *> o;
	for (int floor : {0, 1, 40, 5000, 1 << 20}) {
		int id;
		ASSERT_EQ(alloc(&idr, ptr_for(floor), floor, &id), 0);
		EXPECT_EQ(id, floor);
		o[id] = ptr_for(floor);
	}
	check_idr(&idr, o);
	for (int absent : {2, 39, 41, 4999, 5001, (1 << 20) - 1, (1 << 20) + 1})
		EXPECT_EQ(idr_find(&idr, absent), nullptr) << absent;
	for (const auto &e : o)
		idr_remove(&idr, e.first);
	idr_destroy(&idr);
}

TEST_F(Idr, replace_and_bad_removals)
{
	struct idr idr;
	idr_init(&idr);
	int id;
	EXPECT_EQ(idr_replace(&idr, ptr_for(1), 0), ERR_PTR(-EINVAL));
	ASSERT_EQ(alloc(&idr, ptr_for(0), 0, &id), 0);
	ASSERT_EQ(alloc(&idr, ptr_for(1), 0, &id), 0);
	EXPECT_EQ(idr_replace(&idr, ptr_for(9), 1), ptr_for(1));
	EXPECT_EQ(idr_find(&idr, 1), ptr_for(9));
	EXPECT_EQ(idr_replace(&idr, ptr_for(9), 5), ERR_PTR(-ENOENT));
	EXPECT_EQ(idr_replace(&idr, ptr_for(9), 40), ERR_PTR(-EINVAL));

	struct { int id; } bad[] = {{5}, {33}, {1 << 20}};
	for (auto b : bad) {
		unsigned prints = fake_printk_count, dumps = fake_dump_stack_count;
		idr_remove(&idr, b.id);
		EXPECT_EQ(fake_printk_count, prints + 1) << b.id;
		EXPECT_EQ(fake_dump_stack_count, dumps + 1) << b.id;
		EXPECT_EQ(std::string(fake_printk_last),
			  "<4>idr_remove called for id=" + std::to_string(b.id) + " which is not allocated.\n");
		// Beyond the tree nothing aliases onto a lower id.
		EXPECT_EQ(idr_find(&idr, 0), ptr_for(0));
		EXPECT_EQ(idr_find(&idr, 1), ptr_for(9));
	}
	ASSERT_EQ(alloc(&idr, ptr_for(2), 0, &id), 0);
	EXPECT_EQ(id, 2);
	idr_remove_all(&idr);
	EXPECT_EQ(idr_find(&idr, 0), nullptr);
	idr_destroy(&idr);
}

TEST_F(Idr, top_of_the_id_space)
{
	struct idr idr;
	idr_init(&idr);
	int id;
	const int top = (1 << 30) - 1;
	for (int i = 2; i >= 0; i--) {
		ASSERT_EQ(alloc(&idr, ptr_for(0), top - 2, &id), 0);
		EXPECT_EQ(id, top - i);
	}
	EXPECT_EQ(idr.layers, 6);
	EXPECT_EQ(alloc(&idr, ptr_for(0), top - 2, &id), -ENOSPC);
	EXPECT_EQ(alloc(&idr, ptr_for(0), top + 1, &id), -ENOSPC);
	EXPECT_EQ(alloc(&idr, ptr_for(0), -5, &id), -ENOSPC);
	EXPECT_EQ(alloc(&idr, ptr_for(0), 0, &id), 0);
	EXPECT_EQ(id, 0);
	int next = 1;
	EXPECT_EQ(idr_next_entry(&idr, &next), ptr_for(0));
	EXPECT_EQ(next, top - 2);
	check_idr(&idr, {{0, ptr_for(0)}, {top - 2, ptr_for(0)}, {top - 1, ptr_for(0)}, {top, ptr_for(0)}});
	idr_remove_all(&idr);
	idr_destroy(&idr);
}

TEST_F(Idr, remove_all_three_levels)
{
	struct idr idr;
	idr_init(&idr);
	int id;
	for (int f : {0, 1, 31, 32, 1000, 1023, 1024, 20000, 32767})
		ASSERT_EQ(alloc(&idr, ptr_for(f), f, &id), 0);
	EXPECT_EQ(idr.layers, 3);
	idr_remove_all(&idr); // ASan reports a layer freed twice; LSan one left behind
	EXPECT_EQ(idr.layers, 0);
	EXPECT_EQ(idr_find(&idr, 1000), nullptr);
	ASSERT_EQ(alloc(&idr, ptr_for(0), 0, &id), 0);
	EXPECT_EQ(id, 0);
	idr_remove(&idr, 0);
	idr_destroy(&idr);
	EXPECT_EQ(idr.id_free_cnt, 0);
}

struct walk_state {
	std::vector<std::pair<int, void *>> seen;
	int stop_at;
};

int record(int id, void *p, void *data)
{
	auto *w = (walk_state *)data;
	w->seen.emplace_back(id, p);
	return id == w->stop_at ? 7 : 0;
}

TEST_F(Idr, randomized_against_map)
{
	std::mt19937 rng(99);
	struct idr idr;
	idr_init(&idr);
	std::map<int, void *> o;
	for (int step = 0; step < 5000; step++) {
		unsigned op = rng() % 100;
		int floor;
		switch (rng() % 4) {
		case 0: floor = 0; break;
		case 1: floor = (int)(rng() % 100); break;
		case 2: floor = (int)(rng() % 40000); break;
		default: floor = (int)(rng() % (1u << 30)); break;
		}
		if (op < 45) {
			int want = floor;
			while (o.count(want))
				want++;
			void *p = ptr_for(want);
			int id = -1, err;
			if (rng() % 6 == 0) {
				// A short free list: the allocation may need more layers.
				fake_slab_fail_after = (int)(rng() % 3);
				// It may fail under the injected shortage: the
				// allocation below must cope either way.
				(void)idr_pre_get(&idr, GFP_KERNEL);
				fake_slab_fail_after = -1;
				err = idr_get_new_above(&idr, p, floor, &id);
				if (err == -EAGAIN) {
					EXPECT_EQ(idr_find(&idr, want), nullptr);
				}
			} else {
				err = alloc(&idr, p, floor, &id);
				EXPECT_EQ(err, 0);
			}
			if (!err) {
				EXPECT_EQ(id, want) << "floor " << floor;
				o[id] = p;
			}
		} else if (op < 75 && !o.empty()) {
			auto it = o.lower_bound(floor);
			if (it == o.end())
				it = o.begin();
			idr_remove(&idr, it->first);
			o.erase(it);
		} else if (op < 85) {
			auto it = o.lower_bound(floor);
			int id = it != o.end() && rng() % 2 ? it->first : floor;
			EXPECT_EQ(idr_find(&idr, id), o.count(id) ? o[id] : nullptr);
			int next = floor;
			void *p = idr_next_entry(&idr, &next);
			if (it == o.end()) {
				EXPECT_EQ(p, nullptr);
			} else {
				EXPECT_EQ(p, it->second);
				EXPECT_EQ(next, it->first);
			}
		} else if (op < 90 && !o.empty()) {
			auto it = o.lower_bound(floor);
			if (it == o.end())
				it = o.begin();
			void *n = ptr_for(it->first + 12345);
			EXPECT_EQ(idr_replace(&idr, n, it->first), it->second);
			it->second = n;
		} else {
			walk_state w{{}, o.empty() || rng() % 2 ? -1 : std::next(o.begin(), rng() % o.size())->first};
			int r = idr_for_each(&idr, record, &w);
			std::vector<std::pair<int, void *>> want;
			for (auto &kv : o) {
				want.push_back(kv);
				if (kv.first == w.stop_at)
					break;
			}
			EXPECT_EQ(w.seen, want);
			EXPECT_EQ(r, w.stop_at >= 0 ? 7 : 0);
		}
		check_idr(&idr, o);
		EXPECT_LT(idr.id_free_cnt, IDR_FREE_MAX + 1);
		if (HasFailure())
			FAIL() << "step " << step << " floor " << floor;
		if (step % 400 == 0)
			rcu_barrier();
	}
	for (auto &kv : o)
		idr_remove(&idr, kv.first);
	EXPECT_EQ(idr.top, nullptr);
	idr_destroy(&idr);
}

// An ida's leaves: busy counts and bits against the oracle.
void check_ida(struct ida *ida, const std::set<int> &o)
{
	if (!ida->idr.top) {
		EXPECT_TRUE(o.empty());
		return;
	}
	size_t n = 0;
	check_layer(ida->idr.top, ida->idr.layers - 1, 0, [&](long t, void *s) {
		auto *leaf = (const struct ida_leaf *)s;
		u32 want[IDA_BITMAP_LONGS] = {};
		long base = t * IDA_BITMAP_BITS;
		for (auto it = o.lower_bound((int)base); it != o.end() && *it < base + IDA_BITMAP_BITS; ++it)
			want[(*it - base) / 32] |= 1u << ((*it - base) % 32);
		int busy = 0;
		for (int w = 0; w < IDA_BITMAP_LONGS; w++) {
			EXPECT_EQ(leaf->bitmap[w], want[w]) << "ids from " << base + 32 * w;
			busy += __builtin_popcount(leaf->bitmap[w]);
		}
		EXPECT_EQ(leaf->nr_busy, busy);
		EXPECT_GT(busy, 0);
		n += busy;
		return busy == IDA_BITMAP_BITS;
	});
	EXPECT_EQ(n, o.size());
}

int ida_alloc(struct ida *ida, int floor, int *id)
{
	int err;
	do {
		if (!ida_pre_get(ida, GFP_KERNEL))
			return -ENOMEM;
		err = ida_get_new_above(ida, floor, id);
	} while (err == -EAGAIN);
	return err;
}

TEST_F(Idr, ida_leaves_and_spare)
{
	struct ida ida;
	ida_init(&ida);
	int id;
	ASSERT_EQ(ida_alloc(&ida, 0, &id), 0);
	EXPECT_EQ(id, 0);
	ASSERT_EQ(ida_alloc(&ida, 992, &id), 0);
	EXPECT_EQ(id, 992);
	ASSERT_NE(ida.idr.top->ary[1], nullptr);
	void *leaf = ida.idr.top->ary[1];
	kfree(ida.free_bitmap); // drop the spare so the freed leaf can take its place
	ida.free_bitmap = nullptr;
	ida_remove(&ida, 992);
	EXPECT_EQ(ida.free_bitmap, leaf);
	EXPECT_EQ(ida.idr.top->ary[1], nullptr);
	check_ida(&ida, {0});

	unsigned prints = fake_printk_count;
	ida_remove(&ida, 992);
	ida_remove(&ida, 5);
	ida_remove(&ida, 1 << 25);
	EXPECT_EQ(fake_printk_count, prints + 3);
	EXPECT_STREQ(fake_printk_last, "<4>ida_remove called for id=33554432 which is not allocated.\n");
	check_ida(&ida, {0});

	// The largest id an ida hands out is 2^31 - 1.
	ASSERT_EQ(ida_alloc(&ida, 0x7ffffffe, &id), 0);
	EXPECT_EQ(id, 0x7ffffffe);
	ASSERT_EQ(ida_alloc(&ida, 0x7ffffffe, &id), 0);
	EXPECT_EQ(id, 0x7fffffff);
	EXPECT_EQ(ida_alloc(&ida, 0x7ffffffe, &id), -ENOSPC);
	check_ida(&ida, {0, 0x7ffffffe, 0x7fffffff});
	ida_destroy(&ida); // leaves still in use are freed too: LSan checks
}

// Layers a refill left are given back one per allocation, also by the
// allocations that take the id after the run without a search.
TEST_F(Idr, ida_gives_back_a_held_layer_with_each_allocation)
{
	struct ida ida;
	ida_init(&ida);
	int id;
	ASSERT_EQ(ida_alloc(&ida, 0, &id), 0); // the tree and its leaf
	ASSERT_TRUE(ida_pre_get(&ida, GFP_KERNEL));
	int held = ida.idr.id_free_cnt;
	ASSERT_GT(held, 3);
	for (int i = 1; i <= 3; i++) {
		ASSERT_EQ(ida_get_new_above(&ida, 0, &id), 0);
		EXPECT_EQ(id, i);
		EXPECT_EQ(ida.idr.id_free_cnt, held - i);
	}
	ida_destroy(&ida);
}

TEST_F(Idr, ida_simple_ranges)
{
	struct ida ida;
	ida_init(&ida);
	EXPECT_EQ(ida_simple_get(&ida, 5, 6, GFP_KERNEL), 5);
	EXPECT_EQ(ida_simple_get(&ida, 5, 6, GFP_KERNEL), -ENOSPC);
	EXPECT_EQ(ida_simple_get(&ida, 0, 0, GFP_KERNEL), 0);
	EXPECT_EQ(ida_simple_get(&ida, 0, 0, GFP_KERNEL), 1);
	ida_simple_remove(&ida, 5);
	EXPECT_EQ(ida_simple_get(&ida, 5, 6, GFP_KERNEL), 5);
	fake_slab_fail_after = 0;
	EXPECT_EQ(ida_simple_get(&ida, 2000, 0, GFP_KERNEL), -ENOMEM);
	fake_slab_fail_after = -1;
	check_ida(&ida, {0, 1, 5});
	ida_destroy(&ida);
}

// Searches from a few floors with removals anywhere, the pattern of inode
// numbers: each gets the lowest free id at or above its floor.
TEST_F(Idr, ida_repeated_floors_see_every_removal)
{
	std::mt19937 rng(11);
	static const int floors[] = {2, 2, 2, 40, 500, 1000};
	struct ida ida;
	ida_init(&ida);
	std::set<int> o;
	for (int step = 0; step < 3000; step++) {
		int floor = floors[rng() % 6];
		if (rng() % 4 || o.empty()) {
			int want = floor;
			while (o.count(want))
				want++;
			int id = -1;
			ASSERT_EQ(ida_alloc(&ida, floor, &id), 0);
			EXPECT_EQ(id, want) << "floor " << floor;
			o.insert(id);
		} else {
			auto it = o.begin();
			std::advance(it, rng() % o.size());
			ida_remove(&ida, *it);
			o.erase(it);
		}
		if (step % 100 == 0)
			check_ida(&ida, o);
		if (HasFailure())
			FAIL() << "step " << step << " floor " << floor;
	}
	check_ida(&ida, o);
	ida_destroy(&ida);
}

TEST_F(Idr, ida_randomized_against_set)
{
	std::mt19937 rng(5);
	struct ida ida;
	ida_init(&ida);
	std::set<int> o;
	for (int step = 0; step < 4000; step++) {
		int floor = rng() % 3 ? (int)(rng() % 3000) : (int)(rng() % 0x7fffffffu);
		if (rng() % 100 < 60) {
			int want = floor;
			while (o.count(want))
				want++;
			int id = -1, err;
			if (rng() % 5 == 0) {
				fake_slab_fail_after = (int)(rng() % 3);
				(void)ida_pre_get(&ida, GFP_KERNEL); // may fail, as above
				fake_slab_fail_after = -1;
				err = ida_get_new_above(&ida, floor, &id);
				EXPECT_TRUE(err == 0 || err == -EAGAIN) << err;
			} else {
				err = ida_alloc(&ida, floor, &id);
				EXPECT_EQ(err, 0);
			}
			if (!err) {
				EXPECT_EQ(id, want) << "floor " << floor;
				o.insert(id);
			}
		} else if (!o.empty()) {
			auto it = o.lower_bound(floor);
			if (it == o.end())
				it = o.begin();
			ida_remove(&ida, *it);
			o.erase(it);
		}
		check_ida(&ida, o);
		if (HasFailure())
			FAIL() << "step " << step << " floor " << floor;
	}
	// Fill one leaf completely so its tree slot is marked full.
	for (int i = 0; i < IDA_BITMAP_BITS * 2; i++) {
		int id;
		ASSERT_EQ(ida_alloc(&ida, 0, &id), 0);
		o.insert(id);
	}
	check_ida(&ida, o);
	ida_destroy(&ida);
}

// n ids at once, refilling when asked, as the sysfs inode numbers take them.
int ida_alloc_n(struct ida *ida, int floor, int *ids, unsigned int n)
{
	unsigned int got = 0;
	for (;;) {
		unsigned int more = 0;
		int err = ida_get_new_above_n(ida, floor, ids + got, n - got, &more);
		got += more;
		EXPECT_LE(got, n);
		if (err != -EAGAIN)
			return err;
		if (!ida_pre_get(ida, GFP_KERNEL))
			return -ENOMEM;
	}
}

// A run of ids is the ids one call at a time would give: across word and
// leaf ends, over holes, from floors inside and outside the taken run.
TEST_F(Idr, ida_run_matches_one_at_a_time)
{
	static const unsigned int lengths[] = {1, 2, 3, 4, 5, 8, 29, 31, 32, 33, 40, 70, 200, 1000};
	std::mt19937 rng(23);
	struct ida one, run;
	ida_init(&one);
	ida_init(&run);
	std::set<int> o;
	for (int step = 0; step < 2500; step++) {
		int floor = rng() % 4 ? 2 : (int)(rng() % 2500);
		if (rng() % 3 || o.empty()) {
			unsigned int n = lengths[rng() % (sizeof(lengths) / sizeof(lengths[0]))];
			int got[1000], want[1000];
			ASSERT_EQ(ida_alloc_n(&run, floor, got, n), 0);
			for (unsigned int k = 0; k < n; k++) {
				ASSERT_EQ(ida_alloc(&one, floor, &want[k]), 0);
				EXPECT_EQ(got[k], want[k]) << "id " << k << " of " << n << " from " << floor;
				o.insert(want[k]);
			}
		} else {
			auto it = o.begin();
			std::advance(it, rng() % o.size());
			ida_remove(&one, *it);
			ida_remove(&run, *it);
			o.erase(it);
		}
		if (step % 100 == 0) {
			check_ida(&run, o);
			EXPECT_EQ(run.busy_from, one.busy_from);
			EXPECT_EQ(run.busy_to, one.busy_to);
		}
		if (HasFailure())
			FAIL() << "step " << step;
	}
	check_ida(&run, o);
	ida_destroy(&one);
	ida_destroy(&run);
}

// The layers an ida holds in advance go back as the calls one at a time
// give them back, one an id: fewer ids than layers, as many, more, and a
// stretch that stops at a taken id inside a word.
TEST_F(Idr, ida_run_gives_back_layers_as_one_at_a_time)
{
	static const struct {
		unsigned int n;
		int hole; // an id taken ahead of the stretch, or -1
	} cases[] = {{1, -1}, {3, -1}, {40, -1}, {300, -1}, {20, 45}, {60, 33}};
	for (const auto &c : cases) {
		struct ida one, run;
		ida_init(&one);
		ida_init(&run);
		int id;
		std::set<int> o;
		for (struct ida *ida : {&one, &run}) {
			// A first leaf and tree, then ids taken past a word's start,
			// and a few layers held in advance.
			ASSERT_EQ(ida_alloc(ida, 0, &id), 0);
			for (int k = 1; k < 10; k++)
				ASSERT_EQ(ida_alloc(ida, 0, &id), 0);
			if (c.hole >= 0)
				ASSERT_EQ(ida_alloc(ida, c.hole, &id), 0);
			ASSERT_TRUE(ida_pre_get(ida, GFP_KERNEL));
		}
		for (int k = 0; k < 10; k++)
			o.insert(k);
		if (c.hole >= 0)
			o.insert(c.hole);
		ASSERT_EQ(one.idr.id_free_cnt, run.idr.id_free_cnt);
		ASSERT_GT(run.idr.id_free_cnt, 0);
		std::vector<int> got(c.n), want(c.n);
		ASSERT_EQ(ida_alloc_n(&run, 2, got.data(), c.n), 0);
		for (unsigned int k = 0; k < c.n; k++) {
			ASSERT_EQ(ida_get_new_above(&one, 2, &want[k]), 0);
			o.insert(want[k]);
		}
		EXPECT_EQ(got, want) << c.n << " ids, hole " << c.hole;
		EXPECT_EQ(run.idr.id_free_cnt, one.idr.id_free_cnt) << c.n << " ids, hole " << c.hole;
		EXPECT_EQ(run.busy_to, one.busy_to);
		check_ida(&run, o);
		ida_destroy(&one);
		ida_destroy(&run);
	}
}

// A run that runs out says how many it took and keeps them: without memory
// (a fresh ida, and a run into a leaf not yet had), and at the top of the
// id space.
TEST_F(Idr, ida_run_stops_short)
{
	struct ida ida;
	ida_init(&ida);
	std::vector<int> ids(IDA_BITMAP_BITS + 40);
	unsigned int got = 99;
	EXPECT_EQ(ida_get_new_above_n(&ida, 0, ids.data(), 4, &got), -EAGAIN);
	EXPECT_EQ(got, 0u);
	ASSERT_EQ(ida_alloc_n(&ida, 0, ids.data(), IDA_BITMAP_BITS - 2), 0);
	std::set<int> o;
	for (int k = 0; k < IDA_BITMAP_BITS - 2; k++) {
		EXPECT_EQ(ids[k], k);
		o.insert(k);
	}
	kfree(ida.free_bitmap); // no spare leaf for the next one
	ida.free_bitmap = nullptr;
	fake_slab_fail_after = 0;
	EXPECT_EQ(ida_get_new_above_n(&ida, 0, ids.data(), 8, &got), -EAGAIN);
	fake_slab_fail_after = -1;
	ASSERT_EQ(got, 2u);
	EXPECT_EQ(ids[0], IDA_BITMAP_BITS - 2);
	EXPECT_EQ(ids[1], IDA_BITMAP_BITS - 1);
	ASSERT_TRUE(ida_pre_get(&ida, GFP_KERNEL));
	EXPECT_EQ(ida_get_new_above_n(&ida, 0, ids.data() + 2, 6, &got), 0);
	EXPECT_EQ(got, 6u);
	for (int k = 0; k < 8; k++) {
		EXPECT_EQ(ids[k], IDA_BITMAP_BITS - 2 + k);
		o.insert(ids[k]);
	}
	check_ida(&ida, o);

	ASSERT_EQ(ida_alloc_n(&ida, 0x7fffffe0, ids.data(), 40), -ENOSPC);
	for (int k = 0; k < 32; k++) {
		EXPECT_EQ(ids[k], 0x7fffffe0 + k);
		o.insert(ids[k]);
	}
	check_ida(&ida, o);
	ida_destroy(&ida);
}

}
