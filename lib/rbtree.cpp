// Red-black rebalancing and in-order walks over user-linked nodes.
#include <orvane/rbtree.h>
#include <orvane/export.h>

static inline void rb_set_parent(struct rbtree_node *n, struct rbtree_node *p)
{
	n->rb_parent_color = (n->rb_parent_color & 3UL) | (unsigned long)p;
}
static inline void rb_set_red(struct rbtree_node *n) { n->rb_parent_color &= ~1UL; }
static inline void rb_set_black(struct rbtree_node *n) { n->rb_parent_color |= 1UL; }
static inline void rb_set_color(struct rbtree_node *n, int c) { n->rb_parent_color = (n->rb_parent_color & ~1UL) | (unsigned long)c; }

// Points whatever held old (parent's child pointer or the root) at n.
static inline void rb_change_child(struct rbtree_node *old, struct rbtree_node *n,
				   struct rbtree_node *parent, struct rbtree_root *root)
{
	if (!parent)
		root->rb_node = n;
	else if (parent->rb_left == old)
		parent->rb_left = n;
	else
		parent->rb_right = n;
}

// The two child links of a node; each step below is written once for one
// side and instantiated for its mirror image.
using rb_link = struct rbtree_node *rbtree_node::*;
static constexpr rb_link L = &rbtree_node::rb_left;
static constexpr rb_link R = &rbtree_node::rb_right;

// Rotation towards side A: x's child on side B takes x's place and x becomes
// its child on side A. rb_rotate<L, R> rotates left.
template <rb_link A, rb_link B> static void rb_rotate(struct rbtree_node *x, struct rbtree_root *root)
{
	struct rbtree_node *y = x->*B, *parent = rb_parent(x);
	x->*B = y->*A;
	if (y->*A)
		rb_set_parent(y->*A, x);
	y->*A = x;
	rb_set_parent(y, parent);
	rb_change_child(x, y, parent, root);
	rb_set_parent(x, y);
}

// One insertion step with parent red and on side A of gparent; returns the
// node to continue from.
template <rb_link A, rb_link B>
static struct rbtree_node *rb_insert_step(struct rbtree_node *node, struct rbtree_node *parent,
					  struct rbtree_node *gparent, struct rbtree_root *root)
{
	struct rbtree_node *uncle = gparent->*B;
	if (uncle && rb_is_red(uncle)) {
		rb_set_black(uncle);
		rb_set_black(parent);
		rb_set_red(gparent);
		return gparent;
	}
	if (parent->*B == node) {
		rb_rotate<A, B>(parent, root);
		struct rbtree_node *tmp = parent;
		parent = node;
		node = tmp;
	}
	rb_set_black(parent);
	rb_set_red(gparent);
	rb_rotate<B, A>(gparent, root);
	return node;
}

extern "C" void rb_insert_color(struct rbtree_node *node, struct rbtree_root *root)
{
	struct rbtree_node *parent;

	while ((parent = rb_parent(node)) && rb_is_red(parent)) {
		struct rbtree_node *gparent = rb_parent(parent);
		if (parent == gparent->rb_left)
			node = rb_insert_step<L, R>(node, parent, gparent, root);
		else
			node = rb_insert_step<R, L>(node, parent, gparent, root);
	}
	rb_set_black(root->rb_node);
}
EXPORT_SYMBOL(rb_insert_color);

static inline bool rb_null_or_black(const struct rbtree_node *n) { return !n || rb_is_black(n); }

// One rebalancing step after an erase, for *node on side A of *parent (one
// black short); returns true when the tree is balanced again.
template <rb_link A, rb_link B>
static bool rb_erase_step(struct rbtree_node **node, struct rbtree_node **parent, struct rbtree_root *root)
{
	struct rbtree_node *p = *parent, *other = p->*B;
	if (rb_is_red(other)) {
		rb_set_black(other);
		rb_set_red(p);
		rb_rotate<A, B>(p, root);
		other = p->*B;
	}
	if (rb_null_or_black(other->*A) && rb_null_or_black(other->*B)) {
		rb_set_red(other);
		*node = p;
		*parent = rb_parent(p);
		return false;
	}
	if (rb_null_or_black(other->*B)) {
		rb_set_black(other->*A);
		rb_set_red(other);
		rb_rotate<B, A>(other, root);
		other = p->*B;
	}
	rb_set_color(other, rb_color(p));
	rb_set_black(p);
	rb_set_black(other->*B);
	rb_rotate<A, B>(p, root);
	*node = root->rb_node;
	return true;
}

static void rb_erase_color(struct rbtree_node *node, struct rbtree_node *parent, struct rbtree_root *root)
{
	while (rb_null_or_black(node) && node != root->rb_node) {
		bool done = parent->rb_left == node ? rb_erase_step<L, R>(&node, &parent, root)
						    : rb_erase_step<R, L>(&node, &parent, root);
		if (done)
			break;
	}
	if (node)
		rb_set_black(node);
}

extern "C" void rb_erase(struct rbtree_node *node, struct rbtree_root *root)
{
	struct rbtree_node *child, *parent;
	int color;

	if (!node->rb_left) {
		child = node->rb_right;
	} else if (!node->rb_right) {
		child = node->rb_left;
	} else {
		// Two children: the successor takes node's place.
		struct rbtree_node *old = node;
		node = node->rb_right;
		while (node->rb_left)
			node = node->rb_left;
		rb_change_child(old, node, rb_parent(old), root);
		child = node->rb_right;
		parent = rb_parent(node);
		color = rb_color(node);
		if (parent == old) {
			parent = node;
		} else {
			if (child)
				rb_set_parent(child, parent);
			parent->rb_left = child;
			node->rb_right = old->rb_right;
			rb_set_parent(old->rb_right, node);
		}
		node->rb_parent_color = old->rb_parent_color;
		node->rb_left = old->rb_left;
		rb_set_parent(old->rb_left, node);
		if (color == RB_BLACK)
			rb_erase_color(child, parent, root);
		return;
	}

	parent = rb_parent(node);
	color = rb_color(node);
	if (child)
		rb_set_parent(child, parent);
	rb_change_child(node, child, parent, root);
	if (color == RB_BLACK)
		rb_erase_color(child, parent, root);
}
EXPORT_SYMBOL(rb_erase);

// The extreme node on side A of a subtree.
template <rb_link A> static struct rbtree_node *rb_extreme(struct rbtree_node *n)
{
	if (!n)
		return nullptr;
	while (n->*A)
		n = n->*A;
	return n;
}

extern "C" struct rbtree_node *rb_first(const struct rbtree_root *root) { return rb_extreme<L>(root->rb_node); }
EXPORT_SYMBOL(rb_first);

extern "C" struct rbtree_node *rb_last(const struct rbtree_root *root) { return rb_extreme<R>(root->rb_node); }
EXPORT_SYMBOL(rb_last);

// In-order neighbour on side B: rb_step<L, R> is the successor.
template <rb_link A, rb_link B> static struct rbtree_node *rb_step(const struct rbtree_node *node)
{
	struct rbtree_node *parent;

	if (RB_EMPTY_NODE(node))
		return nullptr;
	if (node->*B)
		return rb_extreme<A>(node->*B);
	while ((parent = rb_parent(node)) && node == parent->*B)
		node = parent;
	return parent;
}

extern "C" struct rbtree_node *rb_next(const struct rbtree_node *node) { return rb_step<L, R>(node); }
EXPORT_SYMBOL(rb_next);

extern "C" struct rbtree_node *rb_prev(const struct rbtree_node *node) { return rb_step<R, L>(node); }
EXPORT_SYMBOL(rb_prev);

extern "C" void rb_replace_node(struct rbtree_node *victim, struct rbtree_node *n, struct rbtree_root *root)
{
	struct rbtree_node *parent = rb_parent(victim);

	rb_change_child(victim, n, parent, root);
	if (victim->rb_left)
		rb_set_parent(victim->rb_left, n);
	if (victim->rb_right)
		rb_set_parent(victim->rb_right, n);
	*n = *victim;
}
EXPORT_SYMBOL(rb_replace_node);
