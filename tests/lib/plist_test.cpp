/*
 * Checks a priority-sorted list that links its nodes in two ways: one list through all nodes, and
 * a second through the first node of each priority. Each test changes the list and then hands
 * check the order it expects, from which check derives what the second list must hold. The last
 * test keeps a plain std::list in step with random additions and removals as the reference.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <list>
#include <random>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/plist.h>

// Compared as a difference, so warnings from earlier tests do not matter.
extern "C" unsigned host_warn_count;

namespace {

std::vector<struct prio_list_node *> node_order(struct prio_list_head *h)
{
	std::vector<struct prio_list_node *> v;
	struct prio_list_node *n;
	list_for_each_entry(n, &h->node_list, node_list)
		v.push_back(n);
	return v;
}

// The priority list must hold exactly the first node of each priority, in order.
void check(struct prio_list_head *h, const std::list<struct prio_list_node *> &oracle)
{
	// For priorities 1, 3, 5, 5 the group heads are the 1, the 3 and the first 5. A failed
	// assertion here returns from check alone, so the caller goes on unless it asks for failures
	// itself.
	std::vector<struct prio_list_node *> want(oracle.begin(), oracle.end());
	ASSERT_EQ(node_order(h), want);
	std::vector<struct prio_list_node *> heads;
	for (size_t i = 0; i < want.size(); i++)
		if (i == 0 || want[i]->prio != want[i - 1]->prio)
			heads.push_back(want[i]);
	std::vector<struct prio_list_node *> got;
	struct prio_list_node *n;
	list_for_each_entry(n, &h->prio_list, prio_list)
		got.push_back(n);
	ASSERT_EQ(got, heads);
	for (auto *w : want) {
		if (std::find(heads.begin(), heads.end(), w) == heads.end()) {
			ASSERT_TRUE(list_empty(&w->prio_list));
		}
	}
	ASSERT_EQ(prio_list_first(h), want.empty() ? nullptr : want[0]);
}

TEST(plist, order_groups_and_removal)
{
	struct prio_list_head h;
	prio_list_head_init(&h);
	struct prio_list_node a, b, c, d;
	prio_list_node_init(&a, 5);
	prio_list_node_init(&b, 3);
	prio_list_node_init(&c, 5);
	prio_list_node_init(&d, 1);
	// Nodes of equal priority keep the order in which they were added, so a stays ahead of c.
	for (auto *n : {&a, &b, &c, &d})
		prio_list_add(n, &h);
	check(&h, {&d, &b, &a, &c});

	prio_list_remove(&a, &h); // the second 5 becomes the group head
	check(&h, {&d, &b, &c});
	EXPECT_TRUE(list_empty(&a.prio_list));
	EXPECT_TRUE(list_empty(&a.node_list));

	prio_list_remove(&b, &h); // head followed by another group's head
	prio_list_remove(&c, &h); // last node, followed by the list head
	check(&h, {&d});
	prio_list_remove(&d, &h);
	EXPECT_TRUE(prio_list_empty(&h));
	EXPECT_TRUE(list_empty(&h.prio_list));
}

TEST(plist, adding_a_linked_node_warns_and_changes_nothing)
{
	struct prio_list_head h;
	prio_list_head_init(&h);
	struct prio_list_node a, b;
	prio_list_node_init(&a, 2);
	prio_list_node_init(&b, 2);
	prio_list_add(&a, &h);
	prio_list_add(&b, &h);
	unsigned warns = host_warn_count;
	prio_list_add(&b, &h);
	EXPECT_EQ(host_warn_count, warns + 1);
	check(&h, {&a, &b});
}

TEST(plist, randomized_against_stable_sorted_list)
{
	std::mt19937 rng(77);
	std::vector<struct prio_list_node> pool(200);
	std::vector<struct prio_list_node *> in, out;
	for (auto &p : pool)
		out.push_back(&p);
	struct prio_list_head h;
	prio_list_head_init(&h);
	std::list<struct prio_list_node *> oracle;
	for (int step = 0; step < 5000; step++) {
		if (!out.empty() && (rng() % 2 || in.empty())) {
			size_t i = rng() % out.size();
			auto *n = out[i];
			out.erase(out.begin() + i);
			// Twelve priorities from -4 to 7 shared by up to 200 nodes give large groups and cover
			// negative values.
			prio_list_node_init(n, (int)(rng() % 12) - 4);
			prio_list_add(n, &h);
			auto pos = oracle.begin();
			// Stepping past equal priorities puts the new node last in its group.
			while (pos != oracle.end() && (*pos)->prio <= n->prio)
				++pos;
			oracle.insert(pos, n);
			in.push_back(n);
		} else {
			size_t i = rng() % in.size();
			auto *n = in[i];
			in.erase(in.begin() + i);
			prio_list_remove(n, &h);
			oracle.remove(n);
			out.push_back(n);
		}
		check(&h, oracle);
		// Stops at the first bad step, before more changes blur the cause.
		if (HasFatalFailure())
			FAIL() << "step " << step;
	}
}

}
