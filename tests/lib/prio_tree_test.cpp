/*
 * Checks a search tree of closed intervals [start, last] that answers which stored intervals
 * overlap a query. Tests change the tree through insert, replace and remove, then compare query
 * results with the expected set and walk the nodes with check_tree to verify their order and
 * links. The random test keeps its own vector of stored nodes and finds the overlaps by a plain
 * scan.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <random>
#include <set>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/prio_tree.h>
#include "fake_vma.h"

namespace {

// The index setup runs once, before the first test of the suite, as the trees depend on it.
struct PrioTree : ::testing::Test {
	static void SetUpTestSuite() { prio_tree_index_boot_init(); }
};

struct prio_search_node *mk(struct prio_search_node *n, u32 start, u32 last)
{
	n->start = start;
	n->last = last;
	return n;
}

// Results are gathered in a set because the order of the iterator is not part of what is tested.
// The set would also hide repeats, hence the check on each insertion.
std::set<struct prio_search_node *> query(struct prio_search_root *root, u32 qs, u32 qe)
{
	struct prio_search_iter iter;
	prio_tree_iter_init(&iter, root, qs, qe);
	std::set<struct prio_search_node *> got;
	while (struct prio_search_node *n = prio_iter_next(&iter))
		EXPECT_TRUE(got.insert(n).second) << "node returned twice";
	return got;
}

// Heap order, parent links and the radix bits that choose each branch.
void check_subtree(const struct prio_search_root *root, const struct prio_search_node *n, int depth, size_t *count)
{
	(*count)++;
	// An absent child is a pointer to the node itself, not null, so following it without the test
	// below would recurse without end.
	const struct prio_search_node *kids[2] = {n->left, n->right};
	for (int side = 0; side < 2; side++) {
		const struct prio_search_node *c = kids[side];
		if (c == n)
			continue;
		ASSERT_EQ(c->parent, n);
		EXPECT_GE(n->last, c->last);
		// The larger last is nearer the root; between equal ones the smaller start is.
		if (n->last == c->last) {
			EXPECT_LE(n->start, c->start);
		}
		// Each level uses one bit of start, from the top down: with index_bits 5, the root's
		// children are split by bit 4 and theirs by bit 3. Below index_bits levels those bits are
		// used up and the side is not checked.
		if (depth < root->index_bits) {
			unsigned bit = root->index_bits - 1 - depth;
			EXPECT_EQ((c->start >> bit) & 1, (u32)side) << "[" << c->start << "," << c->last << "]";
		}
		check_subtree(root, c, depth + 1, count);
	}
}

void check_tree(const struct prio_search_root *root, size_t expect)
{
	size_t count = 0;
	if (root->prio_tree_node) {
		ASSERT_EQ(root->prio_tree_node->parent, root->prio_tree_node);
		check_subtree(root, root->prio_tree_node, 0, &count);
		// Shifting a 32-bit value by 32 is undefined, so the full width is handled apart. The root
		// has the largest last, so checking it covers the whole tree.
		u32 max = root->index_bits == 32 ? ~0u : (1u << root->index_bits) - 1;
		EXPECT_LE(root->prio_tree_node->last, max);
	} else {
		EXPECT_EQ(root->index_bits, 1);
	}
	EXPECT_EQ(count, expect);
}

TEST_F(PrioTree, overlap_queries_at_the_boundaries)
{
	struct prio_search_root root;
	prio_tree_root_init(&root, 0);
	struct prio_search_node a, b, c, dup;
	ASSERT_EQ(prio_node_insert(&root, mk(&a, 0, 9)), &a);
	ASSERT_EQ(prio_node_insert(&root, mk(&b, 5, 5)), &b);
	ASSERT_EQ(prio_node_insert(&root, mk(&c, 20, 30)), &c);
	// Inserting an interval that is already stored returns the stored node and leaves the new one
	// out, so the count stays 3.
	EXPECT_EQ(prio_node_insert(&root, mk(&dup, 5, 5)), &b);
	check_tree(&root, 3);

	// Both ends are inclusive: 9..9 still meets [0,9], while 10..19 falls in the gap before 20.
	struct { u32 qs, qe; std::set<struct prio_search_node *> want; } cases[] = {
		{4, 6, {&a, &b}},   {10, 19, {}},      {9, 9, {&a}},  {30, 40, {&c}},
		{31, 100, {}},      {0, 0xffffffffu, {&a, &b, &c}}, {5, 20, {&a, &b, &c}},
	};
	for (auto &q : cases)
		EXPECT_EQ(query(&root, q.qs, q.qe), q.want) << q.qs << ".." << q.qe;

	// A duplicate takes the stored node's place.
	EXPECT_EQ(prio_node_replace(&root, &b, &dup), &b);
	EXPECT_EQ(query(&root, 5, 5), (std::set<struct prio_search_node *>{&a, &dup}));
	prio_node_remove(&root, &a);
	prio_node_remove(&root, &dup);
	prio_node_remove(&root, &c);
	EXPECT_TRUE(prio_tree_empty(&root));
	EXPECT_EQ(root.index_bits, 1);
}

TEST_F(PrioTree, whole_index_space)
{
	struct prio_search_root root;
	prio_tree_root_init(&root, 0);
	struct prio_search_node all, small;
	ASSERT_EQ(prio_node_insert(&root, mk(&small, 3, 3)), &small);
	// The second interval needs all 32 bits, so the tree has to widen while it already holds a
	// node.
	ASSERT_EQ(prio_node_insert(&root, mk(&all, 0, 0xffffffffu)), &all);
	EXPECT_EQ(root.index_bits, 32);
	check_tree(&root, 2);
	EXPECT_EQ(query(&root, 0xffffffffu, 0xffffffffu), (std::set<struct prio_search_node *>{&all}));
	EXPECT_EQ(query(&root, 3, 3), (std::set<struct prio_search_node *>{&all, &small}));
}

TEST_F(PrioTree, area_flavour_reads_page_ranges)
{
	struct prio_search_root root;
	prio_tree_root_init(&root, 1);
	// [pgoff, pgoff + pages - 1]: [0,3], [2,2] and [10,11].
	fake_vma v[3] = {{0x10000, 0x14000, 0, {}}, {0x40000, 0x41000, 2, {}}, {0x8000, 0xa000, 10, {}}};
	// The nodes carry no interval of their own here; it is worked out from the area around them.
	// The first spans 0x4000 bytes, 4 pages from offset 0, which gives [0,3].
	for (auto &x : v)
		ASSERT_EQ(prio_node_insert(&root, &x.shared), &x.shared);
	EXPECT_EQ(query(&root, 3, 9), (std::set<struct prio_search_node *>{&v[0].shared}));
	EXPECT_EQ(query(&root, 2, 10), (std::set<struct prio_search_node *>{&v[0].shared, &v[1].shared, &v[2].shared}));
	EXPECT_EQ(query(&root, 12, 12), (std::set<struct prio_search_node *>{}));
	// The addresses differ from v[1], but the page range is again [2,2], so it counts as a
	// duplicate.
	fake_vma same = {0x50000, 0x51000, 2, {}};
	EXPECT_EQ(prio_node_insert(&root, &same.shared), &v[1].shared);
}

TEST_F(PrioTree, randomized_against_brute_force)
{
	std::mt19937 rng(31337);
	std::vector<struct prio_search_node> pool(400);
	std::vector<struct prio_search_node *> in, out;
	for (auto &p : pool)
		out.push_back(&p);
	struct prio_search_root root;
	prio_tree_root_init(&root, 0);
	// Small ranges make duplicates and overlaps common, and the last case spans the full index
	// space. Its modulus is computed in 64 bits, since for a start of 0 it is 2 to the power 32,
	// which would wrap to 0 in 32 bits.
	auto random_interval = [&](u32 *s, u32 *l) {
		switch (rng() % 4) {
		case 0: *s = rng() % 64; *l = *s + rng() % 8; break;
		case 1: *s = rng() % 2000; *l = *s + rng() % 300; break;
		case 2: *s = rng() % 100; *l = *s; break;
		default: *s = (u32)rng(); *l = *s + (u32)(rng() % (~0u - *s + 1ull)); break;
		}
	};
	for (int step = 0; step < 5000; step++) {
		// Roughly 45 in 100 steps insert, 30 remove and 25 query. A step that finds its pool empty
		// falls through to a later branch.
		unsigned op = rng() % 100;
		if (op < 45 && !out.empty()) {
			auto *n = out.back();
			random_interval(&n->start, &n->last);
			struct prio_search_node *r = prio_node_insert(&root, n);
			auto same = std::find_if(in.begin(), in.end(), [&](auto *x) {
				return x->start == n->start && x->last == n->last;
			});
			// A refused node stays at the back of out for reuse. If it is swapped in, the old node
			// takes its place there, so the number stored does not change.
			if (same != in.end()) {
				EXPECT_EQ(r, *same);
				if (rng() % 2) {
					// Swap the stored one for the new one, as for a duplicate.
					EXPECT_EQ(prio_node_replace(&root, *same, n), *same);
					out.back() = *same;
					*same = n;
				}
			} else {
				EXPECT_EQ(r, n);
				out.pop_back();
				in.push_back(n);
			}
		} else if (op < 75 && !in.empty()) {
			size_t i = rng() % in.size();
			prio_node_remove(&root, in[i]);
			out.push_back(in[i]);
			// Order within the vector is irrelevant, so the last entry fills the gap.
			in[i] = in.back();
			in.pop_back();
		} else {
			u32 qs, qe;
			random_interval(&qs, &qe);
			std::set<struct prio_search_node *> want;
			for (auto *n : in)
				if (qe >= n->start && qs <= n->last)
					want.insert(n);
			EXPECT_EQ(query(&root, qs, qe), want) << "query " << qs << ".." << qe;
		}
		check_tree(&root, in.size());
		// HasFailure also catches the non-fatal EXPECT checks, so the run ends before it builds on
		// a damaged tree.
		if (HasFailure())
			FAIL() << "step " << step;
	}
}

}
