/*
 * Checks a list whose nodes are reference counted, so that a node may be deleted while an iterator
 * stands on it. The fixture's list reports to item_get and item_put, which count the calls in the
 * item around the node; walk reads the live ids through an iterator of its own. The cases go from
 * placing and deleting nodes to iterators that pin a deleted node, a removal that has to sleep,
 * and a random run against a set.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <random>
#include <set>
#include <vector>
#include "fake_sched.h"
#include "kheaders_prep.h"
#include <orvane/klist.h>

namespace {

// gets and puts count the list's callbacks: one get when the node is added, one put when its last
// reference goes.
struct item {
	klist_node node;
	int id;
	int gets, puts;
};

item *to_item(klist_node *n) { return container_of(n, item, node); }
void item_get(klist_node *n) { to_item(n)->gets++; }
void item_put(klist_node *n) { to_item(n)->puts++; }

struct klist_test : ::testing::Test {
	klist list;
	item items[6];
	void SetUp() override
	{
		fake_sched_reset();
		klist_init(&list, item_get, item_put);
		for (int i = 0; i < 6; i++) {
			items[i] = {};
			items[i].id = i;
		}
	}
	std::vector<int> walk()
	{
		std::vector<int> ids;
		klist_iter it;
		klist_iter_init(&list, &it);
		// The iterator holds a reference to the node it stands on and trades it for the next one's
		// at each step. The list's own reference remains, so a walk alone causes no put callback.
		while (klist_node *n = klist_next(&it))
			ids.push_back(to_item(n)->id);
		klist_iter_exit(&it);
		return ids;
	}
};

TEST_F(klist_test, add_positions_and_walk)
{
	klist_add_tail(&items[2].node, &list);
	klist_add_head(&items[0].node, &list);
	klist_add_after(&items[3].node, &items[2].node);
	klist_add_before(&items[1].node, &items[2].node);
	EXPECT_EQ(walk(), (std::vector<int>{0, 1, 2, 3}));
	EXPECT_EQ(items[1].gets, 1);
	EXPECT_EQ(items[1].puts, 0) << "walking drops only its own references";
	for (int i = 0; i < 4; i++)
		klist_del(&items[i].node);
	EXPECT_EQ(walk(), (std::vector<int>{}));
	EXPECT_EQ(items[3].puts, 1);
	EXPECT_EQ(klist_node_attached(&items[3].node), 0);
}

TEST_F(klist_test, node_deleted_under_iterator_stays_until_it_moves_on)
{
	for (int i = 0; i < 3; i++)
		klist_add_tail(&items[i].node, &list);
	klist_iter it;
	klist_iter_init(&list, &it);
	ASSERT_EQ(klist_next(&it), &items[0].node);
	ASSERT_EQ(klist_next(&it), &items[1].node);

	klist_del(&items[1].node);
	EXPECT_EQ(klist_node_attached(&items[1].node), 1) << "the iterator still holds it";
	EXPECT_EQ(items[1].puts, 0);
	// Looks at the raw links: the dead node must stay chained, or the iterator could not find its
	// way on from it.
	EXPECT_EQ(items[0].node.n_node.next, &items[1].node.n_node) << "dead but linked";
	EXPECT_EQ(walk(), (std::vector<int>{0, 2})) << "other walks skip the dead node";

	klist_del(&items[2].node); // the next one dies too: the iterator must skip it
	EXPECT_EQ(klist_next(&it), nullptr);
	EXPECT_EQ(items[1].puts, 1) << "released once the iterator moved on";
	EXPECT_EQ(klist_node_attached(&items[1].node), 0);
	EXPECT_EQ(items[0].node.n_node.next, &list.k_list);
	klist_iter_exit(&it);
	klist_del(&items[0].node);
}

TEST_F(klist_test, iter_from_node_and_exit_releases)
{
	for (int i = 0; i < 3; i++)
		klist_add_tail(&items[i].node, &list);
	klist_iter it;
	// Starting at a node takes a reference to it, which alone keeps it attached after the
	// klist_del below.
	klist_iter_init_node(&list, &it, &items[1].node);
	klist_del(&items[1].node);
	EXPECT_EQ(klist_node_attached(&items[1].node), 1);
	klist_iter_exit(&it);
	EXPECT_EQ(klist_node_attached(&items[1].node), 0);
	EXPECT_EQ(items[1].puts, 1);
	EXPECT_EQ(it.i_cur, nullptr);
	klist_del(&items[0].node);
	klist_del(&items[2].node);
}

TEST_F(klist_test, remove_waits_for_the_last_reference)
{
	klist_add_tail(&items[0].node, &list);
	klist_remove(&items[0].node);
	EXPECT_EQ(fake_schedules, 0) << "nobody held it: returns at once";
	EXPECT_EQ(fake_wakeups, 1);
	EXPECT_EQ(fake_task_state, 0);

	klist_add_tail(&items[1].node, &list);
	klist_iter it;
	klist_iter_init(&list, &it);
	ASSERT_EQ(klist_next(&it), &items[1].node);
	// Runs when klist_remove sleeps. The iterator's reference is the last one, so dropping it here
	// is what lets the removal finish.
	fake_schedule_hook = [&] { klist_iter_exit(&it); };
	klist_remove(&items[1].node);
	EXPECT_EQ(fake_schedules, 1) << "slept until the iterator let go";
	EXPECT_EQ(klist_node_attached(&items[1].node), 0);
	EXPECT_EQ(items[1].puts, 1);
}

// Random adds, deletes and iterator steps against a set of live ids.
TEST_F(klist_test, random_against_oracle)
{
	std::mt19937 rng(7);
	// The list links nodes by address, so the pool has its full size from the start and must not
	// grow.
	std::vector<item> pool(64);
	std::set<int> live;
	std::vector<bool> added(pool.size());
	std::vector<klist_iter> iters(3);
	for (auto &it : iters)
		klist_iter_init(&list, &it);
	for (int step = 0; step < 4000; step++) {
		int op = rng() % 3;
		if (op == 0) {
			int id = rng() % pool.size();
			// A node can be gone from live yet still attached, pinned by an iterator. Clearing it
			// then would cut the chain under that iterator, so the step is skipped.
			if (added[id] && klist_node_attached(&pool[id].node))
				continue;
			// Also sets gets and puts back to 0, so the final balance covers a node's last stay on
			// the list.
			pool[id] = {};
			pool[id].id = id;
			klist_add_tail(&pool[id].node, &list);
			added[id] = true;
			live.insert(id);
		} else if (op == 1 && !live.empty()) {
			auto pos = live.begin();
			std::advance(pos, rng() % live.size());
			klist_del(&pool[*pos].node);
			live.erase(pos);
		} else {
			auto &it = iters[rng() % iters.size()];
			klist_node *n = klist_next(&it);
			if (n) {
				ASSERT_TRUE(live.count(to_item(n)->id)) << "iterator stepped onto a dead node";
			}
		}
		if (step % 500 == 0) {
			std::vector<int> w = walk();
			std::set<int> seen(w.begin(), w.end());
			ASSERT_EQ(seen, live);
		}
	}
	// An iterator may still pin a deleted node, which would then fail the attached check below.
	for (auto &it : iters)
		klist_iter_exit(&it);
	for (int id : live)
		klist_del(&pool[id].node);
	for (auto &p : pool)
		ASSERT_EQ(klist_node_attached(&p.node), 0);
	for (size_t id = 0; id < pool.size(); id++)
		if (added[id]) {
			ASSERT_EQ(pool[id].gets, pool[id].puts) << id;
		}
}

} // namespace
