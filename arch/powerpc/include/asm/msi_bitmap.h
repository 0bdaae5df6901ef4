// asm/msi_bitmap.h: an allocator of an MSI controller's hardware numbers,
// one bit per number, handed out in naturally aligned power-of-two blocks.
#pragma once
#include <orvane/types.h>
#include <orvane/spinlock_types.h>

extern "C" {
struct of_node;

struct msi_bitmap {
	struct of_node *of_node; // referenced; its "msi-available-ranges"
	unsigned long *bitmap;   // set: the number is in use
	spinlock_t lock;
	unsigned int irq_count;
};

// 0, -EINVAL (no numbers) or -ENOMEM. The words are never freed.
int msi_bitmap_setup(struct msi_bitmap *bmp, unsigned int irq_count, struct of_node *of_node);
void msi_bitmap_release(struct msi_bitmap *bmp);
// 0; 1 without a node or without the property; -EINVAL when it is malformed
// (the bitmap is then left as it was).
int msi_bitmap_reserve_from_tree(struct msi_bitmap *bmp);
void msi_bitmap_reserve_one(struct msi_bitmap *bmp, unsigned int hwirq);
// The first number of a free block of num numbers rounded up to a power of
// two, or a negative error.
int msi_bitmap_take_block(struct msi_bitmap *bmp, int num);
void msi_bitmap_release_block(struct msi_bitmap *bmp, unsigned int offset, int num);
}
