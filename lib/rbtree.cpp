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

static void rb_rotate_left(struct rbtree_node *x, struct rbtree_root *root)
{
	struct rbtree_node *y = x->rb_right, *parent = rb_parent(x);
	x->rb_right = y->rb_left;
	if (y->rb_left)
		rb_set_parent(y->rb_left, x);
	y->rb_left = x;
	rb_set_parent(y, parent);
	rb_change_child(x, y, parent, root);
	rb_set_parent(x, y);
}

static void rb_rotate_right(struct rbtree_node *x, struct rbtree_root *root)
{
	struct rbtree_node *y = x->rb_left, *parent = rb_parent(x);
	x->rb_left = y->rb_right;
	if (y->rb_right)
		rb_set_parent(y->rb_right, x);
	y->rb_right = x;
	rb_set_parent(y, parent);
	rb_change_child(x, y, parent, root);
	rb_set_parent(x, y);
}

extern "C" void rb_insert_color(struct rbtree_node *node, struct rbtree_root *root)
{
	struct rbtree_node *parent, *gparent;

	while ((parent = rb_parent(node)) && rb_is_red(parent)) {
		gparent = rb_parent(parent);
		if (parent == gparent->rb_left) {
			struct rbtree_node *uncle = gparent->rb_right;
			if (uncle && rb_is_red(uncle)) {
				rb_set_black(uncle);
				rb_set_black(parent);
				rb_set_red(gparent);
				node = gparent;
				continue;
			}
			if (parent->rb_right == node) {
				rb_rotate_left(parent, root);
				struct rbtree_node *tmp = parent;
				parent = node;
				node = tmp;
			}
			rb_set_black(parent);
			rb_set_red(gparent);
			rb_rotate_right(gparent, root);
		} else {
			struct rbtree_node *uncle = gparent->rb_left;
			if (uncle && rb_is_red(uncle)) {
				rb_set_black(uncle);
				rb_set_black(parent);
				rb_set_red(gparent);
				node = gparent;
				continue;
			}
			if (parent->rb_left == node) {
				rb_rotate_right(parent, root);
				struct rbtree_node *tmp = parent;
				parent = node;
				node = tmp;
			}
			rb_set_black(parent);
			rb_set_red(gparent);
			rb_rotate_left(gparent, root);
		}
	}
	rb_set_black(root->rb_node);
}
EXPORT_SYMBOL(rb_insert_color);

static inline bool rb_null_or_black(const struct rbtree_node *n) { return !n || rb_is_black(n); }

static void rb_erase_color(struct rbtree_node *node, struct rbtree_node *parent, struct rbtree_root *root)
{
	struct rbtree_node *other;

	while (rb_null_or_black(node) && node != root->rb_node) {
		if (parent->rb_left == node) {
			other = parent->rb_right;
			if (rb_is_red(other)) {
				rb_set_black(other);
				rb_set_red(parent);
				rb_rotate_left(parent, root);
				other = parent->rb_right;
			}
			if (rb_null_or_black(other->rb_left) && rb_null_or_black(other->rb_right)) {
				rb_set_red(other);
				node = parent;
				parent = rb_parent(node);
				continue;
			}
			if (rb_null_or_black(other->rb_right)) {
				rb_set_black(other->rb_left);
				rb_set_red(other);
				rb_rotate_right(other, root);
				other = parent->rb_right;
			}
			rb_set_color(other, rb_color(parent));
			rb_set_black(parent);
			rb_set_black(other->rb_right);
			rb_rotate_left(parent, root);
		} else {
			other = parent->rb_left;
			if (rb_is_red(other)) {
				rb_set_black(other);
				rb_set_red(parent);
				rb_rotate_right(parent, root);
				other = parent->rb_left;
			}
			if (rb_null_or_black(other->rb_left) && rb_null_or_black(other->rb_right)) {
				rb_set_red(other);
				node = parent;
				parent = rb_parent(node);
				continue;
			}
			if (rb_null_or_black(other->rb_left)) {
				rb_set_black(other->rb_right);
				rb_set_red(other);
				rb_rotate_left(other, root);
				other = parent->rb_left;
			}
			rb_set_color(other, rb_color(parent));
			rb_set_black(parent);
			rb_set_black(other->rb_left);
			rb_rotate_right(parent, root);
		}
		node = root->rb_node;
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

extern "C" struct rbtree_node *rb_first(const struct rbtree_root *root)
{
	struct rbtree_node *n = root->rb_node;
	if (!n)
		return nullptr;
	while (n->rb_left)
		n = n->rb_left;
	return n;
}
EXPORT_SYMBOL(rb_first);

extern "C" struct rbtree_node *rb_last(const struct rbtree_root *root)
{
	struct rbtree_node *n = root->rb_node;
	if (!n)
		return nullptr;
	while (n->rb_right)
		n = n->rb_right;
	return n;
}
EXPORT_SYMBOL(rb_last);

extern "C" struct rbtree_node *rb_next(const struct rbtree_node *node)
{
	struct rbtree_node *parent;

	if (RB_EMPTY_NODE(node))
		return nullptr;
	if (node->rb_right) {
		node = node->rb_right;
		while (node->rb_left)
			node = node->rb_left;
		return (struct rbtree_node *)node;
	}
	while ((parent = rb_parent(node)) && node == parent->rb_right)
		node = parent;
	return parent;
}
EXPORT_SYMBOL(rb_next);

extern "C" struct rbtree_node *rb_prev(const struct rbtree_node *node)
{
	struct rbtree_node *parent;

	if (RB_EMPTY_NODE(node))
		return nullptr;
	if (node->rb_left) {
		node = node->rb_left;
		while (node->rb_right)
			node = node->rb_right;
		return (struct rbtree_node *)node;
	}
	while ((parent = rb_parent(node)) && node == parent->rb_left)
		node = parent;
	return parent;
}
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
