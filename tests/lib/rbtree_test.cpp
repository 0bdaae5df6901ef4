/*
 * Tests the red-black tree by inserting, erasing and replacing items that embed their node, and
 * compares it with a multimap after each random step. The tree leaves the descent by key to its
 * user, so insert finds the place and then hands over to the library for linking and rebalancing.
 * check_tree verifies the colour and order rules recursively, then walks the tree forwards and
 * backwards beside the multimap.
 */
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/rbtree.h>

namespace {

struct item {
	int key;
	struct rbtree_node node;
};

// Descends with a pointer to the link to be filled, so an empty tree and a child position need no
// separate cases. Equal keys go right, which admits duplicates.
void insert(struct rbtree_root *root, item *it)
{
	struct rbtree_node **link = &root->rb_node, *parent = nullptr;
	while (*link) {
		parent = *link;
		item *cur = rb_entry(parent, item, node);
		link = it->key < cur->key ? &parent->rb_left : &parent->rb_right;
	}
	// The node must be hooked in as a leaf before rebalancing, which works from its parent link.
	rb_link_node(&it->node, parent, link);
	rb_insert_color(&it->node, root);
}

// Returns the black height below n; checks colours, parent links and order.
int check_subtree(const struct rbtree_node *n, const struct rbtree_node *parent, int lo, int hi)
{
	if (!n)
		return 1;
	EXPECT_EQ(rb_parent(n), parent);
	EXPECT_EQ(n->rb_parent_color & 2, 0u);
	int key = rb_entry(n, item, node)->key;
	// Both bounds are inclusive because rotations can leave equal keys on either side of a node.
	EXPECT_GE(key, lo);
	EXPECT_LE(key, hi);
	if (rb_is_red(n)) {
		EXPECT_TRUE(!n->rb_left || rb_is_black(n->rb_left));
		EXPECT_TRUE(!n->rb_right || rb_is_black(n->rb_right));
	}
	int lh = check_subtree(n->rb_left, n, lo, key);
	int rh = check_subtree(n->rb_right, n, key, hi);
	EXPECT_EQ(lh, rh);
	// A null child counts as 1 and a black node adds 1: a black root with two red leaves gives 2.
	return lh + rb_is_black(n);
}

void check_tree(const struct rbtree_root *root, const std::multimap<int, item *> &oracle)
{
	if (root->rb_node) {
		ASSERT_TRUE(rb_is_black(root->rb_node));
	}
	check_subtree(root->rb_node, nullptr, INT_MIN, INT_MAX);
	auto it = oracle.begin();
	for (struct rbtree_node *n = rb_first(root); n; n = rb_next(n), ++it) {
		// Guards the dereference below when the tree has more nodes than the oracle; the check
		// after the loop covers fewer.
		ASSERT_NE(it, oracle.end());
		ASSERT_EQ(rb_entry(n, item, node)->key, it->first);
	}
	ASSERT_EQ(it, oracle.end());
	auto rit = oracle.rbegin();
	for (struct rbtree_node *n = rb_last(root); n; n = rb_prev(n), ++rit) {
		ASSERT_NE(rit, oracle.rend());
		ASSERT_EQ(rb_entry(n, item, node)->key, rit->first);
	}
	ASSERT_EQ(rit, oracle.rend());
}

TEST(rbtree, ascending_inserts_rotate_to_balanced_root)
{
	struct rbtree_root root = RB_ROOT;
	item a{1, {}}, b{2, {}}, c{3, {}};
	insert(&root, &a);
	insert(&root, &b);
	insert(&root, &c);
	// Linking 1, 2, 3 in order makes a chain to the right, and a rotation lifts 2 to the root.
	ASSERT_EQ(root.rb_node, &b.node);
	EXPECT_TRUE(rb_is_black(&b.node));
	EXPECT_EQ(b.node.rb_left, &a.node);
	EXPECT_EQ(b.node.rb_right, &c.node);
	EXPECT_TRUE(rb_is_red(&a.node));
	EXPECT_TRUE(rb_is_red(&c.node));
}

TEST(rbtree, empty_tree_and_unlinked_node)
{
	struct rbtree_root root = RB_ROOT;
	EXPECT_EQ(rb_first(&root), nullptr);
	EXPECT_EQ(rb_last(&root), nullptr);
	item a{1, {}};
	insert(&root, &a);
	rb_erase(&a.node, &root);
	EXPECT_EQ(root.rb_node, nullptr);
	RB_CLEAR_NODE(&a.node);
	EXPECT_TRUE(RB_EMPTY_NODE(&a.node));
	EXPECT_EQ(rb_next(&a.node), nullptr);
	EXPECT_EQ(rb_prev(&a.node), nullptr);
}

TEST(rbtree, randomized_against_multimap)
{
	std::mt19937 rng(1234);
	std::vector<item> pool(600);
	std::vector<item *> in, out;
	// The tree and the lists hold pointers into pool, so it must not be resized after this.
	for (auto &p : pool)
		out.push_back(&p);
	struct rbtree_root root = RB_ROOT;
	std::multimap<int, item *> oracle;
	for (int step = 0; step < 6000; step++) {
		unsigned op = rng() % 10;
		// Ops 0 to 4 insert, 5 to 8 erase and 9 replaces; when a list is empty the step goes to a
		// branch that can still run.
		if (!out.empty() && (op < 5 || in.empty())) {
			size_t i = rng() % out.size();
			item *it = out[i];
			out[i] = out.back();
			out.pop_back();
			it->key = (int)(rng() % 300); // duplicates on purpose
			insert(&root, it);
			oracle.emplace(it->key, it);
			in.push_back(it);
		} else if (op < 9 && !in.empty()) {
			size_t i = rng() % in.size();
			item *it = in[i];
			in[i] = in.back();
			in.pop_back();
			rb_erase(&it->node, &root);
			auto range = oracle.equal_range(it->key);
			// Several items may share the key, so the entry is matched by address.
			for (auto o = range.first; o != range.second; ++o)
				if (o->second == it) {
					oracle.erase(o);
					break;
				}
			out.push_back(it);
		} else if (!in.empty() && !out.empty()) {
			// Swap a linked node for an unlinked one with the same key.
			size_t i = rng() % in.size(), j = rng() % out.size();
			item *old = in[i], *n = out[j];
			// Replacement puts the new node in the old one's position without a search, so the key
			// must be equal beforehand or the order breaks.
			n->key = old->key;
			rb_replace_node(&old->node, &n->node, &root);
			for (auto o = oracle.lower_bound(old->key); o != oracle.end(); ++o)
				if (o->second == old) {
					o->second = n;
					break;
				}
			in[i] = n;
			out[j] = old;
		}
		check_tree(&root, oracle);
		if (HasFatalFailure() || HasNonfatalFailure())
			FAIL() << "step " << step;
	}
}

}
