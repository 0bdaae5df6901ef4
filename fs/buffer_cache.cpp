// The block-device buffer cache: metadata blocks as buffers of the device
// inode's own page cache, found by (device, block, size), with a small
// most-recently-used array in front of the page-cache search.
#include <orvane/buffer_head.h>
#include <orvane/blkdev.h>
#include <orvane/bio.h>
#include <orvane/fs.h>
#include <orvane/mm.h>
#include <orvane/pagemap.h>
#include <orvane/swap.h>
#include <orvane/spinlock.h>
#include <orvane/irqflags.h>
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include <orvane/export.h>

extern "C" {

// Most recent first; each entry holds a reference of its own. One
// processor, never used from interrupts.
#define BH_LRU_SIZE 8
struct buffer_head *bh_lru[BH_LRU_SIZE];

static struct buffer_head *bh_lru_lookup(struct bdev *bdev, u64 block, unsigned size)
{
	for (unsigned i = 0; i < BH_LRU_SIZE; i++) {
		struct buffer_head *bh = bh_lru[i];
		if (bh && bh->b_bdev == bdev && bh->b_blocknr == block && bh->b_size == size) {
			for (; i > 0; i--)
				bh_lru[i] = bh_lru[i - 1];
			bh_lru[0] = bh;
			get_bh(bh);
			return bh;
		}
	}
	return nullptr;
}

static void bh_lru_install(struct buffer_head *bh)
{
	BUG_ON(irqs_disabled());
	if (bh_lru[0] == bh)
		return;
	struct buffer_head *fresh[BH_LRU_SIZE] = {bh};
	struct buffer_head *evictee = nullptr;
	unsigned out = 1;
	get_bh(bh);
	for (unsigned i = 0; i < BH_LRU_SIZE; i++) {
		struct buffer_head *old = bh_lru[i];
		if (!old)
			continue;
		if (old == bh)
			__brelse(old);
		else if (out < BH_LRU_SIZE)
			fresh[out++] = old;
		else
			evictee = old;
	}
	for (unsigned i = 0; i < BH_LRU_SIZE; i++)
		bh_lru[i] = fresh[i];
	if (evictee)
		__brelse(evictee);
}

void invalidate_bh_lrus(void)
{
	irqsave_scope irqs_off;
	for (unsigned i = 0; i < BH_LRU_SIZE; i++) {
		brelse(bh_lru[i]);
		bh_lru[i] = nullptr;
	}
}
EXPORT_SYMBOL(invalidate_bh_lrus);

// The mapped buffer of block in the device page that holds it for blocks
// of 2^bits bytes.
static struct buffer_head *page_buffer_lookup(struct bdev *bdev, u64 block, unsigned bits)
{
	struct inode *inode = bdev->bd_inode;
	struct address_space *mapping = inode->i_mapping;
	u64 index = block >> (PAGE_SHIFT - bits);
	if (index > 0xffffffffull)
		return nullptr;
	struct page *page = find_get_page(mapping, (u32)index);
	if (!page)
		return nullptr;
	struct buffer_head *ret = nullptr;
	spin_lock(&mapping->private_lock);
	if (page_has_buffers(page)) {
		struct buffer_head *head = page_buffers(page), *bh = head;
		bool all_mapped = true;
		do {
			if (!buffer_mapped(bh)) {
				all_mapped = false;
			} else if (bh->b_blocknr == block) {
				ret = bh;
				get_bh(bh);
				break;
			}
			bh = bh->b_page_next;
		} while (bh != head);
		// A fully mapped page that lacks the block was grown for another
		// size or position: worth telling.
		if (!ret && all_mapped) {
			printk("__find_get_block_slow() failed. block=%llu, b_blocknr=%llu\n",
			       (unsigned long long)block, (unsigned long long)head->b_blocknr);
			printk("b_state=0x%08lx, b_size=%zu\n", head->b_state, (size_t)head->b_size);
			printk("device blocksize: %d\n", 1 << inode->i_blkbits);
		}
	}
	spin_unlock(&mapping->private_lock);
	page_cache_release(page);
	return ret;
}

struct buffer_head *bdev_page_buffer_lookup(struct bdev *bdev, u64 block)
{
	return page_buffer_lookup(bdev, block, bdev->bd_inode->i_blkbits);
}

struct buffer_head *__find_get_block(struct bdev *bdev, u64 block, unsigned size)
{
	BUG_ON(irqs_disabled());
	struct buffer_head *bh = bh_lru_lookup(bdev, block, size);
	if (!bh) {
		if (size < 512 || size > PAGE_SIZE || (size & (size - 1)))
			return nullptr;
		// The page that growth makes for this size, and a buffer of this
		// size only: a buffer of another size is another block.
		bh = page_buffer_lookup(bdev, block, (unsigned)__builtin_ctz(size));
		if (!bh)
			return nullptr;
		if (bh->b_size != size) {
			__brelse(bh);
			return nullptr;
		}
		bh_lru_install(bh);
	}
	mark_page_accessed(bh->b_page);
	return bh;
}
EXPORT_SYMBOL(__find_get_block);

// Maps every unmapped buffer of a device page to its block, from the
// page's first block on.
static void bdev_page_init_buffers(struct page *page, struct bdev *bdev, u64 block)
{
	struct buffer_head *head = page_buffers(page), *bh = head;
	const bool uptodate = PageUptodate(page);
	do {
		if (!buffer_mapped(bh)) {
			init_buffer(bh, nullptr, nullptr);
			bh->b_bdev = bdev;
			bh->b_blocknr = block;
			if (uptodate)
				set_buffer_uptodate(bh);
			set_buffer_mapped(bh);
		}
		block++;
		bh = bh->b_page_next;
	} while (bh != head);
}

// 1: the page now holds buffers of this size; 0: no memory; -EBUSY:
// buffers of another size are in use; -EIO: the block lies beyond what a
// page index can reach.
static int grow_buffers(struct bdev *bdev, u64 block, unsigned size)
{
	unsigned shift = 0;
	while ((size << shift) < PAGE_SIZE)
		shift++;
	u64 index = block >> shift;
	if (index > 0xffffffffull) {
		char name[BDEVNAME_SIZE];
		printk(KERN_ERR "%s: requested out-of-range block %llu for device %s\n", "grow_buffers",
		       (unsigned long long)block, bdevname(bdev, name));
		return -EIO;
	}
	struct address_space *mapping = bdev->bd_inode->i_mapping;
	gfp_t gfp = (mapping_gfp_mask(mapping) & ~__GFP_FS) | __GFP_MOVABLE;
	struct page *page = find_or_create_page(mapping, (u32)index, gfp);
	if (!page)
		return 0;
	int ret = 1;
	if (page_has_buffers(page) && page_buffers(page)->b_size != size && !try_to_free_buffers(page))
		ret = -EBUSY;
	if (ret == 1 && !page_has_buffers(page)) {
		struct buffer_head *head = alloc_page_buffers(page, size, 0);
		if (!head) {
			ret = 0;
		} else {
			struct buffer_head *tail = head;
			while (tail->b_page_next)
				tail = tail->b_page_next;
			tail->b_page_next = head;
			spin_lock(&mapping->private_lock);
			attach_page_buffers(page, head);
			spin_unlock(&mapping->private_lock);
		}
	}
	if (ret == 1) {
		spin_lock(&mapping->private_lock);
		bdev_page_init_buffers(page, bdev, index << shift);
		spin_unlock(&mapping->private_lock);
	}
	unlock_page(page);
	page_cache_release(page);
	return ret;
}

// How often a page whose buffers of another size are busy is retried
// (after freeing memory, which starts writeback of dirty ones) before the
// look-up gives up.
#define GETBLK_BUSY_RETRIES 16

struct buffer_head *__getblk(struct bdev *bdev, u64 block, unsigned size)
{
	struct buffer_head *bh = __find_get_block(bdev, block, size);
	if (bh)
		return bh;
	unsigned logical = queue_logical_block_size(bdev_get_queue(bdev));
	// A size that is not a power of two would leave blocks of the page
	// without a buffer, and the look-up would never find them.
	if (size % logical || size < 512 || size > PAGE_SIZE || (size & (size - 1))) {
		printk(KERN_ERR "getblk(): invalid block size %d requested\n", (int)size);
		printk(KERN_ERR "logical block size: %d\n", (int)logical);
		dump_stack();
		return nullptr;
	}
	unsigned busy = 0;
	for (;;) {
		bh = __find_get_block(bdev, block, size);
		if (bh)
			return bh;
		int ret = grow_buffers(bdev, block, size);
		if (ret == -EIO)
			return nullptr;
		if (ret == -EBUSY && ++busy > GETBLK_BUSY_RETRIES)
			return nullptr;
		if (ret <= 0)
			buffers_reclaim_retry();
	}
}
EXPORT_SYMBOL(__getblk);

struct buffer_head *__bread(struct bdev *bdev, u64 block, unsigned size)
{
	struct buffer_head *bh = __getblk(bdev, block, size);
	if (!bh || buffer_uptodate(bh))
		return bh;
	lock_buffer(bh);
	if (buffer_uptodate(bh)) {
		unlock_buffer(bh);
		return bh;
	}
	get_bh(bh);
	bh->b_end_io = end_buffer_read_sync;
	submit_bh(READ, bh);
	wait_on_buffer(bh);
	if (buffer_uptodate(bh))
		return bh;
	brelse(bh);
	return nullptr;
}
EXPORT_SYMBOL(__bread);

void __breadahead(struct bdev *bdev, u64 block, unsigned size)
{
	struct buffer_head *bh = __getblk(bdev, block, size);
	if (bh) {
		ll_rw_block(BH_RW_READA, 1, &bh);
		brelse(bh);
	}
}
EXPORT_SYMBOL(__breadahead);

void boundary_block_write(struct bdev *bdev, u64 block, unsigned size)
{
	struct buffer_head *bh = __find_get_block(bdev, block + 1, size);
	if (bh) {
		if (buffer_dirty(bh))
			ll_rw_block(WRITE, 1, &bh);
		put_bh(bh);
	}
}
EXPORT_SYMBOL(boundary_block_write);

void invalidate_bdev(struct bdev *bdev)
{
	struct address_space *mapping = bdev->bd_inode->i_mapping;
	if (!mapping->nrpages)
		return;
	invalidate_bh_lrus();
	invalidate_mapping_pages(mapping, 0, ~0u);
}
EXPORT_SYMBOL(invalidate_bdev);

void unmap_underlying_metadata(struct bdev *bdev, u64 block)
{
	struct buffer_head *old = bdev_page_buffer_lookup(bdev, block);
	if (old) {
		clear_buffer_dirty(old);
		wait_on_buffer(old);
		clear_buffer_req(old);
		__brelse(old);
	}
}
EXPORT_SYMBOL(unmap_underlying_metadata);

}
