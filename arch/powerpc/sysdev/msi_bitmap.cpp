// orvane:host-build
// The hardware-number allocator shared by the MSI controllers: a bitmap of
// the controller's numbers, blocks of a power of two taken naturally
// aligned, and the numbers the tree leaves to MSI.
#include <asm/msi_bitmap.h>
#include <asm/pgtable.h>
#include <orvane/bitmap.h>
#include <orvane/gfp.h>
#include <orvane/bitops.h>
#include <orvane/errno.h>
#include <orvane/of.h>
#include <orvane/printk.h>
#include <orvane/spinlock.h>
#include <orvane/byteorder.h>

// The order of the smallest power of two not below n (n >= 1).
static int block_order(int num)
{
	return num <= 1 ? 0 : fls((unsigned int)(num - 1));
}

extern "C" {

int msi_bitmap_take_block(struct msi_bitmap *bmp, int num)
{
	if (!bmp->bitmap || num < 1)
		return -EINVAL;
	spin_irqsave_guard guard(&bmp->lock);
	return bitmap_find_free_region(bmp->bitmap, (int)bmp->irq_count, block_order(num));
}

void msi_bitmap_release_block(struct msi_bitmap *bmp, unsigned int offset, int num)
{
	if (!bmp->bitmap || num < 1)
		return;
	int order = block_order(num);
	// A block never reaches past the numbers the bitmap has.
	if (offset >= bmp->irq_count || bmp->irq_count - offset < (1u << order))
		return;
	spin_irqsave_guard guard(&bmp->lock);
	bitmap_release_region(bmp->bitmap, (int)offset, order);
}

void msi_bitmap_reserve_one(struct msi_bitmap *bmp, unsigned int hwirq)
{
	if (!bmp->bitmap || hwirq >= bmp->irq_count)
		return;
	spin_irqsave_guard guard(&bmp->lock);
	__set_bit(hwirq, bmp->bitmap);
}

int msi_bitmap_reserve_from_tree(struct msi_bitmap *bmp)
{
	if (!bmp->of_node || !bmp->bitmap)
		return 1;
	int len = 0;
	const u32 *p = (const u32 *)of_get_property(bmp->of_node, "msi-available-ranges", &len);
	if (!p)
		return 1;
	if (len < 0 || len % (2 * sizeof(u32))) {
		printk(KERN_WARNING "msi_bitmap: Malformed msi-available-ranges property on %s\n",
		       bmp->of_node->full_name);
		return -EINVAL;
	}
	spin_irqsave_guard guard(&bmp->lock);
	// Everything is used but what the ranges list. The aligned block of the
	// next power of two is cut at the count: the words end there.
	for (unsigned int i = 0; i < bmp->irq_count; i++)
		__set_bit(i, bmp->bitmap);
	for (int r = 0; r < len / (int)(2 * sizeof(u32)); r++) {
		u32 first = be32_to_cpu(p[2 * r]), count = be32_to_cpu(p[2 * r + 1]);
		for (u32 n = 0; n < count && first + n >= first && first + n < bmp->irq_count; n++)
			__clear_bit(first + n, bmp->bitmap);
	}
	return 0;
}

int msi_bitmap_setup(struct msi_bitmap *bmp, unsigned int irq_count, struct of_node *of_node)
{
	if (!irq_count)
		return -EINVAL;
	bmp->bitmap = (unsigned long *)zalloc_maybe_boot(BITS_TO_LONGS(irq_count) * sizeof(long), GFP_KERNEL);
	if (!bmp->bitmap)
		return -ENOMEM;
	__raw_spin_lock_init(&bmp->lock.rlock, "&(&bmp->lock)->rlock", nullptr);
	bmp->of_node = of_node_get(of_node);
	bmp->irq_count = irq_count;
	return 0;
}

// The words came from memory that may be boot memory: they are only forgotten.
void msi_bitmap_release(struct msi_bitmap *bmp)
{
	of_node_put(bmp->of_node);
	bmp->of_node = nullptr;
	bmp->bitmap = nullptr;
}

}
