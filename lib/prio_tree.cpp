// Radix priority search tree: heap-ordered by last index (ties: smaller
// start on top), branching by the bits of the start index, then by the bits
// of the interval size once those run out.
#include <orvane/prio_tree.h>
#include <orvane/bug.h>
#include <orvane/export.h>
#include <orvane/kernel.h>

// Stores intervals under two keys and yields those that overlap a query, one per call. Insertion
// pushes displaced nodes down, removal pulls nodes up through prio_node_replace, and the iterator
// retraces the same branches with a mask and a value. An empty child link points back to its own
// node, and the root is its own parent. This table gives the largest last index for each bit count
// and must be filled at boot before the first insertion.
static u32 index_bits_to_maxindex[32];

// With area set, both keys are counted in pages: pgoff 16 and an area of 0x3000 bytes give start
// 16 and last 16 + 3 - 1 = 18. The last index is inclusive.
static void get_index(const struct prio_search_root *root, const struct prio_search_node *node, u32 *radix,
		      u32 *heap)
{
	if (root->area) {
		unsigned long start, end, pgoff;
		vma_prio_tree_area(node, &start, &end, &pgoff);
		*radix = (u32)pgoff;
		*heap = (u32)(pgoff + ((end - start) >> 12) - 1);
	} else {
		*radix = node->start;
		*heap = node->last;
	}
}

static inline u32 prio_tree_maxindex(unsigned int bits) { return index_bits_to_maxindex[bits - 1]; }

// Grows the index bits until heap_index fits, with node as the new root.
static struct prio_search_node *prio_tree_expand(struct prio_search_root *root, struct prio_search_node *node,
						 u32 max_heap_index)
{
	struct prio_search_node *first = nullptr, *prev, *last = nullptr;

	// The first extra bit moves no node, because node itself takes the new top level. From 3 bits
	// to a heap index of 40, the count goes to 4 here and to 6 in the loop, which moves up to two
	// old roots.
	if (max_heap_index > prio_tree_maxindex(root->index_bits))
		root->index_bits++;

	while (max_heap_index > prio_tree_maxindex(root->index_bits)) {
		root->index_bits++;
		if (prio_tree_empty(root))
			continue;
		// Each extra bit moves one old root down the new left spine.
		if (!first) {
			first = root->prio_tree_node;
			prio_node_remove(root, root->prio_tree_node);
			prio_tree_node_init(first);
			last = first;
		} else {
			prev = last;
			last = root->prio_tree_node;
			prio_node_remove(root, root->prio_tree_node);
			prio_tree_node_init(last);
			prev->left = last;
			last->parent = prev;
		}
	}

	prio_tree_node_init(node);
	if (first) {
		node->left = first;
		first->parent = node;
	} else {
		last = node;
	}
	// Starts in the old tree have zeros in the new top bits, so what remains of it belongs on the
	// left.
	if (!prio_tree_empty(root)) {
		last->left = root->prio_tree_node;
		last->left->parent = last;
	}
	root->prio_tree_node = node;
	return node;
}

// Gives node the links of old without comparing keys, so the caller answers for heap order. It
// returns old with its links unchanged, which lets insertion carry it down and removal move it up.
extern "C" struct prio_search_node *prio_node_replace(struct prio_search_root *root, struct prio_search_node *old,
						      struct prio_search_node *node)
{
	prio_tree_node_init(node);

	if (prio_tree_is_root(old)) {
		BUG_ON(root->prio_tree_node != old);
		node->parent = node;
		root->prio_tree_node = node;
	} else {
		node->parent = old->parent;
		if (old->parent->left == old)
			old->parent->left = node;
		else
			old->parent->right = node;
	}
	if (!prio_tree_left_empty(old)) {
		node->left = old->left;
		old->left->parent = node;
	}
	if (!prio_tree_right_empty(old)) {
		node->right = old->right;
		old->right->parent = node;
	}
	return old;
}
EXPORT_SYMBOL(prio_node_replace);

// Returns node once it is linked, or the node that already has the same start and last index,
// leaving node out of the tree. res keeps the answer, since node later names the displaced one.
extern "C" struct prio_search_node *prio_node_insert(struct prio_search_root *root, struct prio_search_node *node)
{
	struct prio_search_node *cur, *res = node;
	u32 radix_index, heap_index, r_index, h_index, index, mask;
	bool size_flag = false;

	get_index(root, node, &radix_index, &heap_index);

	if (prio_tree_empty(root) || heap_index > prio_tree_maxindex(root->index_bits))
		return prio_tree_expand(root, node, heap_index);

	cur = root->prio_tree_node;
	mask = 1u << (root->index_bits - 1);

	for (;;) {
		get_index(root, cur, &r_index, &h_index);
		if (r_index == radix_index && h_index == heap_index)
			return cur;

		if (h_index < heap_index || (h_index == heap_index && r_index > radix_index)) {
			// The new interval belongs here; carry the displaced one down.
			struct prio_search_node *tmp = node;
			node = prio_node_replace(root, cur, node);
			cur = tmp;
			index = r_index;
			r_index = radix_index;
			radix_index = index;
			index = h_index;
			h_index = heap_index;
			heap_index = index;
		}

		// Equal starts share every start bit, so the size decides from bit 31 down: 8..9 and 8..12
		// part at bit 2, with sizes 1 and 4.
		index = size_flag ? heap_index - radix_index : radix_index;
		struct prio_search_node **child = (index & mask) ? &cur->right : &cur->left;
		if (*child == cur) {
			// A carried node may still hold links from its former place.
			prio_tree_node_init(node);
			*child = node;
			node->parent = cur;
			return res;
		}
		cur = *child;

		mask >>= 1;
		if (!mask) {
			// Two equal intervals never get this far: a broken tree.
			BUG_ON(size_flag);
			mask = 1u << 31;
			size_flag = true;
		}
	}
}
EXPORT_SYMBOL(prio_node_insert);

extern "C" void prio_node_remove(struct prio_search_root *root, struct prio_search_node *node)
{
	struct prio_search_node *cur = node;
	u32 r_index, h_left, h_right;

	// Down to a leaf along the larger heap index.
	while (!prio_tree_left_empty(cur) || !prio_tree_right_empty(cur)) {
		if (prio_tree_left_empty(cur)) {
			cur = cur->right;
			continue;
		}
		if (prio_tree_right_empty(cur)) {
			cur = cur->left;
			continue;
		}
		get_index(root, cur->left, &r_index, &h_left);
		get_index(root, cur->right, &r_index, &h_right);
		// On a tie the left child wins, since a zero start bit there means the smaller start.
		cur = h_left >= h_right ? cur->left : cur->right;
	}

	if (prio_tree_is_root(cur)) {
		BUG_ON(root->prio_tree_node != cur);
		prio_tree_root_init(root, root->area);
		return;
	}

	// The leaf is cut off first, or the replace below would copy its parent's link to it into the
	// leaf itself.
	if (cur->parent->right == cur)
		cur->parent->right = cur->parent;
	else
		cur->parent->left = cur->parent;

	// Each node on the way up moves into its parent's place, until node's.
	while (cur != node)
		cur = prio_node_replace(root, cur->parent, cur);
}
EXPORT_SYMBOL(prio_node_remove);

// One step down: halve the mask, entering the size phase when it runs out.
static void prio_iter_step_down(struct prio_search_iter *iter)
{
	iter->mask >>= 1;
	if (iter->mask) {
		if (iter->size_level)
			iter->size_level++;
	} else if (iter->size_level) {
		// All 32 size bits are spent, so this must be a leaf; the all-ones mask marks the level
		// for prio_iter_parent.
		BUG_ON(!prio_tree_left_empty(iter->cur));
		BUG_ON(!prio_tree_right_empty(iter->cur));
		iter->size_level++;
		iter->mask = ~0u;
	} else {
		iter->size_level = 1;
		iter->mask = 1u << 31;
	}
}

static struct prio_search_node *prio_iter_left(struct prio_search_iter *iter, u32 *r_index, u32 *h_index)
{
	if (prio_tree_left_empty(iter->cur))
		return nullptr;
	get_index(iter->root, iter->cur->left, r_index, h_index);
	// Heap order: nothing below a smaller heap index can reach the query.
	if (iter->r_index > *h_index)
		return nullptr;
	iter->cur = iter->cur->left;
	prio_iter_step_down(iter);
	return iter->cur;
}

// value holds the start bits set by right turns. With value 8 and mask 4 the right subtree starts
// at 12 or later, so a query ending at 11 skips it.
static struct prio_search_node *prio_iter_right(struct prio_search_iter *iter, u32 *r_index, u32 *h_index)
{
	if (prio_tree_right_empty(iter->cur))
		return nullptr;
	// The smallest start index the right subtree can hold.
	u32 value = iter->size_level ? iter->value : iter->value | iter->mask;
	if (iter->h_index < value)
		return nullptr;
	get_index(iter->root, iter->cur->right, r_index, h_index);
	if (iter->r_index > *h_index)
		return nullptr;
	iter->cur = iter->cur->right;
	iter->value = value;
	prio_iter_step_down(iter);
	return iter->cur;
}

// Undoes one step down. Both special levels were entered when mask 1 ran out, so they return to 1.
// Once back among the start bits, a right turn's bit is taken out of value.
static void prio_iter_parent(struct prio_search_iter *iter)
{
	iter->cur = iter->cur->parent;
	if (iter->mask == ~0u || iter->size_level == 1)
		iter->mask = 1;
	else
		iter->mask <<= 1;
	if (iter->size_level)
		iter->size_level--;
	if (!iter->size_level && (iter->value & iter->mask))
		iter->value ^= iter->mask;
}

static inline bool overlap(const struct prio_search_iter *iter, u32 r_index, u32 h_index)
{
	return iter->h_index >= r_index && iter->r_index <= h_index;
}

static struct prio_search_node *prio_iter_first(struct prio_search_iter *iter)
{
	struct prio_search_root *root = iter->root;
	u32 r_index, h_index;

	iter->cur = nullptr;
	iter->mask = 0;
	iter->value = 0;
	iter->size_level = 0;
	if (prio_tree_empty(root))
		return nullptr;
	get_index(root, root->prio_tree_node, &r_index, &h_index);
	if (iter->r_index > h_index)
		return nullptr;

	iter->mask = 1u << (root->index_bits - 1);
	iter->cur = root->prio_tree_node;
	// No climb is needed: a node reached here without overlapping starts past the query's end, and
	// the right subtrees passed by start no earlier.
	for (;;) {
		if (overlap(iter, r_index, h_index))
			return iter->cur;
		if (prio_iter_left(iter, &r_index, &h_index))
			continue;
		if (prio_iter_right(iter, &r_index, &h_index))
			continue;
		break;
	}
	// Nothing below can overlap; the walk is over.
	iter->cur = nullptr;
	return nullptr;
}

// A null cur starts the search; otherwise the walk resumes at the last node returned. The tree
// must not change between calls, because mask, value and size_level describe the path to cur.
extern "C" struct prio_search_node *prio_iter_next(struct prio_search_iter *iter)
{
	u32 r_index, h_index;

	if (!iter->cur)
		return prio_iter_first(iter);

	for (;;) {
		while (prio_iter_left(iter, &r_index, &h_index))
			if (overlap(iter, r_index, h_index))
				return iter->cur;

		// Leaves finished right children first, then one left child, and tries that parent's right
		// side.
		while (!prio_iter_right(iter, &r_index, &h_index)) {
			while (!prio_tree_is_root(iter->cur) && iter->cur->parent->right == iter->cur)
				prio_iter_parent(iter);
			if (prio_tree_is_root(iter->cur))
				return nullptr;
			prio_iter_parent(iter);
		}
		if (overlap(iter, r_index, h_index))
			return iter->cur;
	}
}
EXPORT_SYMBOL(prio_iter_next);

extern "C" void __init prio_tree_index_boot_init(void)
{
	// The last entry is set apart because a shift by 32 is undefined.
	for (unsigned i = 0; i < ARRAY_SIZE(index_bits_to_maxindex) - 1; i++)
		index_bits_to_maxindex[i] = (1u << (i + 1)) - 1;
	index_bits_to_maxindex[ARRAY_SIZE(index_bits_to_maxindex) - 1] = ~0u;
}
