// include/orvane/rbtree.h: intrusive red-black trees. The user searches and
// links a new leaf itself (comparing its own keys); the library rebalances
// after a link or an erase and walks the tree in order.
#pragma once
#include <orvane/kernel.h>

extern "C" {

// Three words: the parent address with the colour in bit 0, then right, left.
struct rbtree_node {
	unsigned long rb_parent_color;
	struct rbtree_node *rb_right;
	struct rbtree_node *rb_left;
} __attribute__((aligned(sizeof(long))));

struct rbtree_root {
	struct rbtree_node *rb_node;
};

void rb_insert_color(struct rbtree_node *node, struct rbtree_root *root);
void rb_erase(struct rbtree_node *node, struct rbtree_root *root);
struct rbtree_node *rb_first(const struct rbtree_root *root);
struct rbtree_node *rb_last(const struct rbtree_root *root);
struct rbtree_node *rb_next(const struct rbtree_node *node);
struct rbtree_node *rb_prev(const struct rbtree_node *node);
// The caller guarantees that the new node sorts where the old one did.
void rb_replace_node(struct rbtree_node *victim, struct rbtree_node *n, struct rbtree_root *root);
}

#define RB_RED 0
#define RB_BLACK 1
#define RB_ROOT { nullptr }
#define rb_entry(ptr, type, member) container_of(ptr, type, member)

static inline struct rbtree_node *rb_parent(const struct rbtree_node *n)
{
	return (struct rbtree_node *)(n->rb_parent_color & ~3UL);
}
static inline int rb_color(const struct rbtree_node *n) { return (int)(n->rb_parent_color & 1); }
static inline bool rb_is_red(const struct rbtree_node *n) { return !rb_color(n); }
static inline bool rb_is_black(const struct rbtree_node *n) { return rb_color(n); }
static inline bool RB_EMPTY_ROOT(const struct rbtree_root *r) { return !r->rb_node; }
// A node outside any tree is marked by pointing its parent part at itself.
static inline bool RB_EMPTY_NODE(const struct rbtree_node *n) { return rb_parent(n) == n; }
static inline void RB_CLEAR_NODE(struct rbtree_node *n) { n->rb_parent_color = (unsigned long)n; }

// The user's half of an insertion: link node as a red leaf at *link under parent.
static inline void rb_link_node(struct rbtree_node *node, struct rbtree_node *parent, struct rbtree_node **link)
{
	node->rb_parent_color = (unsigned long)parent;
	node->rb_left = node->rb_right = nullptr;
	*link = node;
}
