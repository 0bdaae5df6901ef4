// Radix tree: 6 index bits per level, most significant first, at most 6
// levels for a 32-bit index. Nodes are published after they are filled in
// and freed only after an RCU grace period, so lookups need no lock.
#include <orvane/radix-tree.h>
#include <orvane/slab.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/string.h>
#include <orvane/init.h>
#include <orvane/kernel.h>

// Maps 32-bit indices to pointers and keeps tags by which entries can be searched. rnode holds the
// item itself at height 0 and a flagged node pointer above that, and each tag bit in an upper node
// summarises the subtree below its slot. Writers change heights, counts and tags with plain
// stores, so they must exclude each other, while lookups follow the published pointers.
// radix_tree_boot_init must run before the other calls.
static struct kmem_cache *radix_tree_node_cachep;
// Largest index for each height: 0, 63, 4095 and so on.
static u32 height_to_maxindex[RADIX_TREE_MAX_PATH + 1];

// Nodes for writers that cannot sleep, filled beforehand by radix_tree_preload.
struct radix_tree_preload_pool {
	// Counts the filled entries at the front; nodes are taken from the end.
	int nr;
	struct radix_tree_node *nodes[RADIX_TREE_MAX_PATH];
};
static struct radix_tree_preload_pool radix_tree_preloads;

// One step of a descent. Arrays of these have one spare entry, whose null node ends the climb back
// to the root.
struct radix_tree_path {
	struct radix_tree_node *node;
	unsigned int offset;
};

// The flag bit tells a node from an item in rnode. Child pointers in slots do not carry it; there
// the node's height tells the two apart.
static inline bool radix_tree_is_indirect_ptr(const void *p) { return (unsigned long)p & RADIX_TREE_INDIRECT_PTR; }
static inline void *ptr_to_indirect(void *p) { return (void *)((unsigned long)p | RADIX_TREE_INDIRECT_PTR); }
static inline struct radix_tree_node *indirect_to_ptr(void *p)
{
	return (struct radix_tree_node *)((unsigned long)p & ~RADIX_TREE_INDIRECT_PTR);
}

static inline u32 radix_tree_maxindex(unsigned int height)
{
	BUG_ON(height > RADIX_TREE_MAX_PATH);
	return height_to_maxindex[height];
}

// Offsets 0 to 63 take two 32-bit words: offset 37 is bit 5 of word 1.
static inline void tag_set(struct radix_tree_node *n, unsigned tag, unsigned off) { n->tags[tag][off >> 5] |= 1u << (off & 31); }
static inline void tag_clear(struct radix_tree_node *n, unsigned tag, unsigned off) { n->tags[tag][off >> 5] &= ~(1u << (off & 31)); }
static inline bool tag_get(const struct radix_tree_node *n, unsigned tag, unsigned off)
{
	return (n->tags[tag][off >> 5] >> (off & 31)) & 1;
}
static inline bool any_tag_set(const struct radix_tree_node *n, unsigned tag)
{
	for (unsigned w = 0; w < RADIX_TREE_TAG_WORDS; w++)
		if (n->tags[tag][w])
			return true;
	return false;
}

// Root tags sit in gfp_mask above the allocation flags, so the mask must be cut to __GFP_BITS_MASK
// before it goes to the allocator.
static inline u32 root_bit(unsigned tag) { return 1u << (__GFP_BITS_SHIFT + tag); }
static inline bool root_tag_get(const struct radix_tree *r, unsigned tag) { return r->gfp_mask & root_bit(tag); }
static inline void root_tag_set(struct radix_tree *r, unsigned tag) { r->gfp_mask |= root_bit(tag); }
static inline void root_tag_clear(struct radix_tree *r, unsigned tag) { r->gfp_mask &= ~root_bit(tag); }
static inline void root_tag_clear_all(struct radix_tree *r) { r->gfp_mask &= __GFP_BITS_MASK; }

static struct radix_tree_node *radix_tree_node_alloc(struct radix_tree *root)
{
	gfp_t gfp = root->gfp_mask & __GFP_BITS_MASK;
	struct radix_tree_node *node = nullptr;

	// Only trees whose mask lacks __GFP_WAIT draw on the preloaded nodes; when the pool is empty
	// they fall back to the cache.
	if (!(gfp & __GFP_WAIT)) {
		struct radix_tree_preload_pool *rtp = &radix_tree_preloads;
		if (rtp->nr) {
			node = rtp->nodes[--rtp->nr];
			rtp->nodes[rtp->nr] = nullptr;
		}
	}
	if (!node)
		node = (struct radix_tree_node *)kmem_cache_alloc(radix_tree_node_cachep, gfp);
	BUG_ON(radix_tree_is_indirect_ptr(node));
	return node;
}

// Puts back what a shrink can leave set: the cache hands out zeroed nodes.
static void radix_tree_node_rcu_free(struct rcu_callback *head)
{
	struct radix_tree_node *node = container_of(head, struct radix_tree_node, rcu_head);
	// Readers may hold the node until the grace period ends, so the reset waits until here. The
	// constructor does not run again when the cache reuses a node.
	node->slots[0] = nullptr;
	node->count = 0;
	for (unsigned t = 0; t < RADIX_TREE_MAX_TAGS; t++)
		node->tags[t][0] = 0;
	kmem_cache_free(radix_tree_node_cachep, node);
}

static inline void radix_tree_node_free(struct radix_tree_node *node)
{
	call_rcu(&node->rcu_head, radix_tree_node_rcu_free);
}

// Fills the pool before the caller enters a section that cannot sleep. On -ENOMEM the nodes
// gathered so far stay in the pool.
extern "C" int radix_tree_preload(gfp_t gfp_mask)
{
	struct radix_tree_preload_pool *rtp = &radix_tree_preloads;

	while (rtp->nr < (int)ARRAY_SIZE(rtp->nodes)) {
		auto *node = (struct radix_tree_node *)kmem_cache_alloc(radix_tree_node_cachep, gfp_mask);
		if (!node)
			return -ENOMEM;
		// An interrupt may have filled the pool while we slept.
		if (rtp->nr < (int)ARRAY_SIZE(rtp->nodes))
			rtp->nodes[rtp->nr++] = node;
		else
			kmem_cache_free(radix_tree_node_cachep, node);
	}
	return 0;
}

// Adds levels on top until index fits.
static int radix_tree_extend(struct radix_tree *root, u32 index)
{
	unsigned int height = root->height + 1;

	while (index > radix_tree_maxindex(height))
		height++;
	// With no node yet only the height is set; radix_tree_insert then builds the one path it needs
	// from the top.
	if (!root->rnode) {
		root->height = height;
		return 0;
	}
	do {
		unsigned int newheight = root->height + 1;
		struct radix_tree_node *node = radix_tree_node_alloc(root);
		if (!node)
			return -ENOMEM;
		// The old root covers the lowest indices, so it goes to slot 0. At height 0 rnode is a
		// plain item, and clearing the flag leaves it unchanged.
		node->slots[0] = indirect_to_ptr(root->rnode);
		// Slot 0 now stands for the whole old tree, so it takes over the root's tags.
		for (unsigned t = 0; t < RADIX_TREE_MAX_TAGS; t++)
			if (root_tag_get(root, t))
				tag_set(node, t, 0);
		node->height = newheight;
		node->count = 1;
		// If a later allocation fails, the levels added so far remain as a valid, taller tree.
		rcu_assign_pointer(root->rnode, ptr_to_indirect(node));
		root->height = newheight;
	} while (height > root->height);
	return 0;
}

// Returns 0, -EEXIST if the index is taken, which leaves the old item in place, or -ENOMEM. Items
// need the flag bit clear, since rnode may hold one directly.
extern "C" int radix_tree_insert(struct radix_tree *root, u32 index, void *item)
{
	struct radix_tree_node *node = nullptr, *slot;
	// The first node this call links in, and where: undone on failure.
	struct radix_tree_node *added = nullptr, *added_parent = nullptr;
	unsigned int added_offset = 0;
	unsigned int height, offset = 0;
	int shift;

	BUG_ON(radix_tree_is_indirect_ptr(item));

	if (index > radix_tree_maxindex(root->height)) {
		int err = radix_tree_extend(root, index);
		if (err)
			return err;
	}

	slot = indirect_to_ptr(root->rnode);
	height = root->height;
	// Height 2 gives shift 6, so index 130 uses slot 2 and then, with shift 0, slot 2 again.
	shift = (int)(height - 1) * RADIX_TREE_MAP_SHIFT;
	while (height > 0) {
		if (!slot) {
			slot = radix_tree_node_alloc(root);
			if (!slot)
				goto nomem;
			slot->height = height;
			if (node) {
				rcu_assign_pointer(node->slots[offset], slot);
				node->count++;
			} else {
				rcu_assign_pointer(root->rnode, ptr_to_indirect(slot));
			}
			// Only the top of the new chain is recorded; on failure the nodes below are reached
			// through it.
			if (!added) {
				added = slot;
				added_parent = node;
				added_offset = offset;
			}
		}
		offset = (index >> shift) & RADIX_TREE_MAP_MASK;
		node = slot;
		slot = (struct radix_tree_node *)node->slots[offset];
		shift -= RADIX_TREE_MAP_SHIFT;
		height--;
	}

	if (slot)
		return -EEXIST;

	if (node) {
		node->count++;
		rcu_assign_pointer(node->slots[offset], item);
		// A free slot has no tags, because deletion clears them first.
		BUG_ON(tag_get(node, 0, offset) || tag_get(node, 1, offset));
	} else {
		rcu_assign_pointer(root->rnode, item);
		BUG_ON(root_tag_get(root, 0) || root_tag_get(root, 1));
	}
	return 0;

nomem:
	// Unlink the chain of empty nodes built for this insertion, so a
	// failed insert leaves no node that no item keeps alive.
	if (added) {
		if (added_parent) {
			rcu_assign_pointer(added_parent->slots[added_offset], nullptr);
			added_parent->count--;
		} else {
			rcu_assign_pointer(root->rnode, nullptr);
			root->height = 0;
		}
		while (added) {
			struct radix_tree_node *next = nullptr;
			if (added->height > 1)
				next = (struct radix_tree_node *)added->slots[(index >> ((added->height - 1) * RADIX_TREE_MAP_SHIFT)) & RADIX_TREE_MAP_MASK];
			if (next) {
				// Cleared here because radix_tree_node_rcu_free resets slot 0 only, while this
				// slot may be any of the 64.
				added->slots[(index >> ((added->height - 1) * RADIX_TREE_MAP_SHIFT)) & RADIX_TREE_MAP_MASK] = nullptr;
				added->count = 0;
			}
			radix_tree_node_free(added);
			added = next;
		}
	} else if (!root->rnode) {
		root->height = 0;
	}
	return -ENOMEM;
}

// Shared walk of the lookups: the slot for index, or null.
static void **radix_tree_lookup_element(struct radix_tree *root, u32 index, bool want_slot)
{
	void *p = rcu_dereference(root->rnode);
	if (!p)
		return nullptr;
	if (!radix_tree_is_indirect_ptr(p)) {
		if (index > 0)
			return nullptr;
		// The return type serves both results: the address of the slot, or the item itself cast to
		// it.
		return want_slot ? &root->rnode : (void **)p;
	}

	// The node's own height, not the root's: a racing extend or shrink
	// still leaves a consistent path below this node.
	struct radix_tree_node *node = indirect_to_ptr(p);
	unsigned int height = node->height;
	if (index > radix_tree_maxindex(height))
		return nullptr;
	int shift = (int)(height - 1) * RADIX_TREE_MAP_SHIFT;
	void **slot;
	do {
		slot = &node->slots[(index >> shift) & RADIX_TREE_MAP_MASK];
		node = (struct radix_tree_node *)rcu_dereference(*slot);
		if (!node)
			return nullptr;
		shift -= RADIX_TREE_MAP_SHIFT;
		height--;
	} while (height > 0);
	return want_slot ? slot : (void **)node;
}

extern "C" void *radix_tree_lookup(struct radix_tree *root, u32 index)
{
	return (void *)radix_tree_lookup_element(root, index, false);
}

extern "C" void **radix_tree_lookup_slot(struct radix_tree *root, u32 index)
{
	return radix_tree_lookup_element(root, index, true);
}

// The item must exist: an index out of range or an empty slot on the path is a bug. Tags every
// level on the way down, then the root, so that searches can skip untagged subtrees.
extern "C" void *radix_tree_tag_set(struct radix_tree *root, u32 index, unsigned int tag)
{
	unsigned int height = root->height;
	BUG_ON(tag >= RADIX_TREE_MAX_TAGS);
	BUG_ON(index > radix_tree_maxindex(height));

	void *slot = height ? (void *)indirect_to_ptr(root->rnode) : root->rnode;
	int shift = (int)(height - 1) * RADIX_TREE_MAP_SHIFT;
	while (height > 0) {
		auto *node = (struct radix_tree_node *)slot;
		unsigned int offset = (index >> shift) & RADIX_TREE_MAP_MASK;
		BUG_ON(!node);
		tag_set(node, tag, offset);
		slot = node->slots[offset];
		shift -= RADIX_TREE_MAP_SHIFT;
		height--;
	}
	BUG_ON(!slot);
	root_tag_set(root, tag);
	return slot;
}

// Walks from the root node down to index, recording each node and slot
// offset after path[0] (whose node is null); *last is the deepest entry.
// Returns the item at index or null. index must be within the height.
static void *radix_tree_walk_path(struct radix_tree *root, u32 index, struct radix_tree_path *path,
				  struct radix_tree_path **last)
{
	unsigned int height = root->height;
	struct radix_tree_path *pathp = path;
	void *slot = height ? (void *)indirect_to_ptr(root->rnode) : root->rnode;
	int shift = (int)(height - 1) * RADIX_TREE_MAP_SHIFT;

	pathp->node = nullptr;
	while (height > 0 && slot) {
		pathp++;
		pathp->node = (struct radix_tree_node *)slot;
		pathp->offset = (index >> shift) & RADIX_TREE_MAP_MASK;
		slot = pathp->node->slots[pathp->offset];
		shift -= RADIX_TREE_MAP_SHIFT;
		height--;
	}
	*last = pathp;
	// A nonzero height means that the path ended early at an empty slot.
	return height ? nullptr : slot;
}

extern "C" void *radix_tree_tag_clear(struct radix_tree *root, u32 index, unsigned int tag)
{
	struct radix_tree_path path[RADIX_TREE_MAX_PATH + 1], *pathp = path;
	unsigned int height = root->height;

	BUG_ON(tag >= RADIX_TREE_MAX_TAGS);
	if (index > radix_tree_maxindex(height))
		return nullptr;

	void *slot = radix_tree_walk_path(root, index, path, &pathp);
	if (!slot)
		return nullptr;

	// Climbs while the node has no other slot with this tag. The first level still tagged keeps
	// its summary, so the levels above stay right; only a climb that runs out of nodes clears the
	// root tag.
	while (pathp->node) {
		if (!tag_get(pathp->node, tag, pathp->offset))
			return slot;
		tag_clear(pathp->node, tag, pathp->offset);
		if (any_tag_set(pathp->node, tag))
			return slot;
		pathp--;
	}
	root_tag_clear(root, tag);
	return slot;
}

extern "C" int radix_tree_tag_get(struct radix_tree *root, u32 index, unsigned int tag)
{
	BUG_ON(tag >= RADIX_TREE_MAX_TAGS);
	// The root tag settles an untagged tree at once; past this test a lone item at height 0 is
	// known to be tagged.
	if (!root_tag_get(root, tag))
		return 0;
	void *p = rcu_dereference(root->rnode);
	if (!p)
		return 0;
	if (!radix_tree_is_indirect_ptr(p))
		return index == 0;

	struct radix_tree_node *node = indirect_to_ptr(p);
	unsigned int height = node->height;
	if (index > radix_tree_maxindex(height))
		return 0;
	int shift = (int)(height - 1) * RADIX_TREE_MAP_SHIFT;
	bool saw_unset_tag = false;
	for (;;) {
		if (!node)
			return 0;
		unsigned int offset = (index >> shift) & RADIX_TREE_MAP_MASK;
		bool set = tag_get(node, tag, offset);
		if (height == 1) {
			// A tag at the bottom must be summarised on every level above.
			BUG_ON(set && saw_unset_tag);
			return set;
		}
		if (!set)
			saw_unset_tag = true;
		node = (struct radix_tree_node *)rcu_dereference(node->slots[offset]);
		shift -= RADIX_TREE_MAP_SHIFT;
		height--;
	}
}

extern "C" int radix_tree_tagged(struct radix_tree *root, unsigned int tag)
{
	return root_tag_get(root, tag);
}

// While the root node has one item, in slot 0, that item becomes the root.
static void radix_tree_shrink(struct radix_tree *root)
{
	while (root->height > 0) {
		struct radix_tree_node *to_free = indirect_to_ptr(root->rnode);
		if (to_free->count != 1 || !to_free->slots[0])
			break;
		// Nothing in the old root is changed, so a reader already in it still finds slot 0; the
		// callback resets it after the grace period. The root's tags stay, since slot 0 alone
		// produced them.
		void *newptr = to_free->slots[0];
		if (root->height > 1)
			newptr = ptr_to_indirect(newptr);
		rcu_assign_pointer(root->rnode, newptr);
		root->height--;
		radix_tree_node_free(to_free);
	}
}

extern "C" void *radix_tree_delete(struct radix_tree *root, u32 index)
{
	struct radix_tree_path path[RADIX_TREE_MAX_PATH + 1], *pathp = path;
	struct radix_tree_node *to_free = nullptr;
	unsigned int height = root->height;

	if (index > radix_tree_maxindex(height))
		return nullptr;

	void *slot = root->rnode;
	if (height == 0) {
		root_tag_clear_all(root);
		root->rnode = nullptr;
		return slot;
	}

	slot = radix_tree_walk_path(root, index, path, &pathp);
	if (!slot)
		return nullptr;

	// Tags go first: radix_tree_tag_clear walks to the item again and does nothing once the slot
	// is null.
	for (unsigned t = 0; t < RADIX_TREE_MAX_TAGS; t++)
		if (tag_get(pathp->node, t, pathp->offset))
			radix_tree_tag_clear(root, index, t);

	while (pathp->node) {
		pathp->node->slots[pathp->offset] = nullptr;
		pathp->node->count--;
		// An emptied child is freed only after its parent's slot no longer points to it.
		if (to_free)
			radix_tree_node_free(to_free);
		if (pathp->node->count) {
			// Only the root node can be shrunk away; inner nodes with one slot in use stay.
			if (pathp->node == indirect_to_ptr(root->rnode))
				radix_tree_shrink(root);
			return slot;
		}
		to_free = pathp->node;
		pathp--;
	}
	root_tag_clear_all(root);
	root->height = 0;
	root->rnode = nullptr;
	if (to_free)
		radix_tree_node_free(to_free);
	return slot;
}

// Collects up to max entries from index within the subtree of node, either
// as items or as slots; tag < 0 takes every entry. *next_index is one past
// the last index looked at (0 after the 32-bit wrap).
static unsigned int radix_tree_collect(struct radix_tree_node *node, u32 index, unsigned int max, int tag,
				       void **items, void ***slots, u32 *next_index)
{
	unsigned int n = 0;
	unsigned int height = node->height;
	int shift = (int)(height - 1) * RADIX_TREE_MAP_SHIFT;

	for (;;) {
		unsigned int i = (index >> shift) & RADIX_TREE_MAP_MASK;
		if (height == 1) {
			for (; i < RADIX_TREE_MAP_SIZE; i++) {
				// Stepped before the tests, so next_index is already past the item when max stops
				// the scan.
				index++;
				if (tag >= 0 && !tag_get(node, tag, i))
					continue;
				void *item = rcu_dereference(node->slots[i]);
				if (!item)
					continue;
				if (items)
					items[n] = item;
				else
					slots[n] = &node->slots[i];
				if (++n == max)
					break;
			}
			break;
		}
		struct radix_tree_node *child = nullptr;
		for (; i < RADIX_TREE_MAP_SIZE; i++) {
			if (tag < 0 || tag_get(node, tag, i)) {
				child = (struct radix_tree_node *)rcu_dereference(node->slots[i]);
				if (child)
					break;
			}
			// Skip to the start of the next subtree at this level.
			index = (index & ~((1u << shift) - 1)) + (1u << shift);
			// At height 2 an empty slot for index 130 moves it to 128 + 64 = 192. At the top of a
			// 6-level tree 32 bits reach only slots 0 to 3, and passing slot 3 wraps index to 0.
			if (index == 0)
				break;
		}
		if (!child)
			break;
		// After a skip, index is the first of the child's range, so the lower offsets begin at 0.
		node = child;
		height--;
		shift -= RADIX_TREE_MAP_SHIFT;
	}
	*next_index = index;
	return n;
}

// Exactly one of items and slots is non-null. Each radix_tree_collect call reads at most one
// bottom node, so the loop starts again from the top at the next index until max_items or the end
// is reached.
static unsigned int radix_tree_gang(struct radix_tree *root, void **items, void ***slots, u32 first_index,
				    unsigned int max_items, int tag)
{
	if (tag >= 0 && !root_tag_get(root, tag))
		return 0;
	void *p = rcu_dereference(root->rnode);
	if (!p || !max_items)
		return 0;
	if (!radix_tree_is_indirect_ptr(p)) {
		if (first_index > 0)
			return 0;
		if (items)
			items[0] = p;
		else
			slots[0] = &root->rnode;
		return 1;
	}

	struct radix_tree_node *node = indirect_to_ptr(p);
	u32 max_index = radix_tree_maxindex(node->height);
	u32 cur = first_index;
	unsigned int ret = 0;
	while (ret < max_items && cur <= max_index) {
		u32 next;
		ret += radix_tree_collect(node, cur, max_items - ret, tag, items ? items + ret : nullptr,
					  slots ? slots + ret : nullptr, &next);
		// Needed at full height, where max_index is 0xffffffff and cur could never exceed it.
		if (next == 0)
			break;
		cur = next;
	}
	return ret;
}

// Returns how many entries were found, in rising index order; -1 turns the tag tests off.
extern "C" unsigned int radix_tree_gang_lookup(struct radix_tree *root, void **results, u32 first_index,
					       unsigned int max_items)
{
	return radix_tree_gang(root, results, nullptr, first_index, max_items, -1);
}

extern "C" unsigned int radix_tree_gang_lookup_slot(struct radix_tree *root, void ***results, u32 first_index,
						    unsigned int max_items)
{
	return radix_tree_gang(root, nullptr, results, first_index, max_items, -1);
}

extern "C" unsigned int radix_tree_gang_lookup_tag(struct radix_tree *root, void **results, u32 first_index,
						   unsigned int max_items, unsigned int tag)
{
	BUG_ON(tag >= RADIX_TREE_MAX_TAGS);
	return radix_tree_gang(root, results, nullptr, first_index, max_items, (int)tag);
}

extern "C" unsigned int radix_tree_gang_lookup_tag_slot(struct radix_tree *root, void ***results,
							u32 first_index, unsigned int max_items, unsigned int tag)
{
	BUG_ON(tag >= RADIX_TREE_MAX_TAGS);
	return radix_tree_gang(root, nullptr, results, first_index, max_items, (int)tag);
}

// Returns the first empty index from index up: with 5 and 6 present, a scan from 5 gives 7. If
// max_scan entries are all present it returns index + max_scan, and after a wrap 0.
extern "C" u32 radix_tree_next_hole(struct radix_tree *root, u32 index, unsigned long max_scan)
{
	for (unsigned long i = 0; i < max_scan; i++) {
		if (!radix_tree_lookup(root, index))
			break;
		index++;
		if (index == 0)
			break;
	}
	return index;
}

// Mirror of radix_tree_next_hole; a scan that passes index 0 returns 0xffffffff.
extern "C" u32 radix_tree_prev_hole(struct radix_tree *root, u32 index, unsigned long max_scan)
{
	for (unsigned long i = 0; i < max_scan; i++) {
		if (!radix_tree_lookup(root, index))
			break;
		index--;
		if (index == 0xffffffffu)
			break;
	}
	return index;
}

// Runs when the cache creates an object, not on each allocation, so nodes must be freed in their
// zeroed state.
static void radix_tree_node_ctor(void *node)
{
	memset(node, 0, sizeof(struct radix_tree_node));
}

extern "C" void __init radix_tree_boot_init(void)
{
	// Once: test programs that boot two subsystems over it call it twice.
	if (radix_tree_node_cachep)
		return;
	radix_tree_node_cachep = kmem_cache_create("radix_tree_node", sizeof(struct radix_tree_node), 0,
						   SLAB_PANIC | SLAB_RECLAIM_ACCOUNT, radix_tree_node_ctor);
	BUG_ON(!radix_tree_node_cachep);
	height_to_maxindex[0] = 0;
	// Height h covers 6h bits: h = 2 gives ~0u >> 20 = 4095. The full height would need a negative
	// shift, so it is set apart.
	for (unsigned h = 1; h < RADIX_TREE_MAX_PATH; h++)
		height_to_maxindex[h] = ~0u >> (32 - RADIX_TREE_MAP_SHIFT * h);
	height_to_maxindex[RADIX_TREE_MAX_PATH] = ~0u;
}
