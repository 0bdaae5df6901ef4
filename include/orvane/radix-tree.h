// include/orvane/radix-tree.h: 32-bit index to pointer maps with two tags per
// entry summarised up the tree. Readers look up under RCU; one writer at a
// time, serialised by the caller. Items must have their lowest bit clear.
#pragma once
#include <orvane/types.h>
#include <orvane/gfp.h>
#include <orvane/rcupdate.h>
#include <orvane/radix_tree_types.h>

#define RADIX_TREE_MAP_SHIFT 6
#define RADIX_TREE_MAP_SIZE (1u << RADIX_TREE_MAP_SHIFT)
#define RADIX_TREE_MAP_MASK (RADIX_TREE_MAP_SIZE - 1)
#define RADIX_TREE_MAX_PATH 6
#define RADIX_TREE_MAX_TAGS 2
// Tag bitmaps are kept in 32-bit words on both builds.
#define RADIX_TREE_TAG_WORDS (RADIX_TREE_MAP_SIZE / 32)
// The root's flag word: node allocation flags below bit 22, root tags above.
#define __GFP_BITS_SHIFT 22
#define __GFP_BITS_MASK ((1u << __GFP_BITS_SHIFT) - 1)
// The root pointer of a tree with nodes has this bit set.
#define RADIX_TREE_INDIRECT_PTR 1UL

extern "C" {

struct radix_tree_node {
	u32 height; // 1: slots hold items
	u32 count;
	struct rcu_callback rcu_head;
	void *slots[RADIX_TREE_MAP_SIZE];
	u32 tags[RADIX_TREE_MAX_TAGS][RADIX_TREE_TAG_WORDS];
};

[[nodiscard]] int radix_tree_preload(gfp_t gfp_mask);
[[nodiscard]] int radix_tree_insert(struct radix_tree *root, u32 index, void *item);
void *radix_tree_lookup(struct radix_tree *root, u32 index);
void **radix_tree_lookup_slot(struct radix_tree *root, u32 index);
void *radix_tree_delete(struct radix_tree *root, u32 index);
void *radix_tree_tag_set(struct radix_tree *root, u32 index, unsigned int tag);
void *radix_tree_tag_clear(struct radix_tree *root, u32 index, unsigned int tag);
int radix_tree_tag_get(struct radix_tree *root, u32 index, unsigned int tag);
int radix_tree_tagged(struct radix_tree *root, unsigned int tag);
unsigned int radix_tree_gang_lookup(struct radix_tree *root, void **results, u32 first_index,
				    unsigned int max_items);
unsigned int radix_tree_gang_lookup_slot(struct radix_tree *root, void ***results, u32 first_index,
					 unsigned int max_items);
unsigned int radix_tree_gang_lookup_tag(struct radix_tree *root, void **results, u32 first_index,
					unsigned int max_items, unsigned int tag);
unsigned int radix_tree_gang_lookup_tag_slot(struct radix_tree *root, void ***results, u32 first_index,
					     unsigned int max_items, unsigned int tag);
u32 radix_tree_next_hole(struct radix_tree *root, u32 index, unsigned long max_scan);
u32 radix_tree_prev_hole(struct radix_tree *root, u32 index, unsigned long max_scan);

// Start-up: the node cache and the height-to-largest-index table.
void radix_tree_boot_init(void);
}

#define RADIX_TREE_INIT(mask) { 0, (mask), nullptr }
#define RADIX_TREE(name, mask) struct radix_tree name = RADIX_TREE_INIT(mask)
static inline void INIT_RADIX_TREE(struct radix_tree *root, gfp_t mask)
{
	root->height = 0;
	root->gfp_mask = mask & __GFP_BITS_MASK;
	root->rnode = nullptr;
}

// The item a slot from a lookup holds; readers under RCU use this.
static inline void *radix_tree_deref_slot(void **slot) { return rcu_dereference(*slot); }
// Writers only: a new item for an occupied slot.
static inline void radix_tree_replace_slot(void **slot, void *item) { rcu_assign_pointer(*slot, item); }
