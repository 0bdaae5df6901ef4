// include/orvane/prio_tree.h: priority search trees of closed intervals
// [radix index, heap index], answering "which stored intervals overlap
// [start, end]". Intrusive, no allocation, no locking: callers serialise.
#pragma once
#include <orvane/types.h>

extern "C" {

// An empty child points at the node itself; the root's parent is itself.
struct raw_prio_search_node {
	struct prio_search_node *left, *right, *parent;
};

struct prio_search_node {
	struct prio_search_node *left, *right, *parent;
	u32 start; // radix index, plain flavour only
	u32 last;  // heap index, plain flavour only
};

struct prio_search_root {
	struct prio_search_node *prio_tree_node;
	u16 index_bits;
	s16 area; // non-zero: nodes live in memory areas, which give the indices
};

struct prio_search_iter {
	struct prio_search_node *cur;
	u32 mask;
	u32 value;
	int size_level;
	struct prio_search_root *root;
	u32 r_index; // query start
	u32 h_index; // query end
};

struct prio_search_node *prio_node_insert(struct prio_search_root *root, struct prio_search_node *node);
void prio_node_remove(struct prio_search_root *root, struct prio_search_node *node);
struct prio_search_node *prio_node_replace(struct prio_search_root *root, struct prio_search_node *old,
					   struct prio_search_node *node);
struct prio_search_node *prio_iter_next(struct prio_search_iter *iter);

// Start-up: the index-bits to largest-heap-index table.
void prio_tree_index_boot_init(void);

// Memory management: the page range of the area a tree node is embedded in.
// The tree turns it into [pgoff, pgoff + (end - start) / 4096 - 1]
// (mm/prio_tree.cpp; the library's host tests link a fake).
void vma_prio_tree_area(const struct prio_search_node *node, unsigned long *start, unsigned long *end,
			unsigned long *pgoff);
}

static inline void prio_tree_root_init(struct prio_search_root *root, int area)
{
	root->prio_tree_node = nullptr;
	root->index_bits = 1;
	root->area = (s16)area;
}
static inline void prio_tree_node_init(struct prio_search_node *node)
{
	node->left = node->right = node->parent = node;
}
static inline bool prio_tree_empty(const struct prio_search_root *root) { return !root->prio_tree_node; }
static inline bool prio_tree_is_root(const struct prio_search_node *n) { return n == n->parent; }
static inline bool prio_tree_left_empty(const struct prio_search_node *n) { return n == n->left; }
static inline bool prio_tree_right_empty(const struct prio_search_node *n) { return n == n->right; }
// Sets up a walk over the intervals that overlap [start, end].
static inline void prio_tree_iter_init(struct prio_search_iter *iter, struct prio_search_root *root, u32 start,
				       u32 end)
{
	iter->root = root;
	iter->r_index = start;
	iter->h_index = end;
	iter->cur = nullptr;
}
