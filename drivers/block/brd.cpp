// drivers/block/brd.cpp: RAM disks ("ram%d", major 1) whose sectors live in
// pages allocated on first write; bios are copied at once in the caller's
// context, with no scheduler in between.
#include "brd.h"
#include <orvane/blkdev.h>
#include <orvane/genhd.h>
#include <orvane/bio.h>
#include <orvane/buffer_head.h>
#include <orvane/fs.h>
#include <orvane/pagemap.h>
#include <orvane/radix-tree.h>
#include <orvane/highmem.h>
#include <orvane/cacheflush.h>
#include <orvane/gfp.h>
#include <orvane/mm.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/mutex.h>
#include <orvane/list.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/moduleparam.h>
#include <orvane/kstrtox.h>
#include <orvane/vsprintf.h>
#include <orvane/bitops.h>
#include <orvane/init.h>
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>

extern "C" {

// Serves block I/O from memory: each disk keeps its pages in a radix tree indexed by page number,
// and sectors never written read as zeros. A bio enters through brd_submit, which checks it
// against the capacity and copies it segment by segment, allocating disk pages for writes before
// it maps anything. Disks sit on one list, filled at start-up and extended by brd_probe when a
// minor without a disk is opened. They must leave that list, and be deleted if they were added,
// before they are freed.
#define RAMDISK_MAJOR 1
#define SECTOR_SHIFT 9
// With 4 KB pages the shift is 3, so a page holds 8 sectors.
#define PAGE_SECTORS_SHIFT (PAGE_SHIFT - SECTOR_SHIFT)
#define PAGE_SECTORS (1 << PAGE_SECTORS_SHIFT)
#define FREE_BATCH 16

static LIST_HEAD(brd_devices);
static DEFINE_MUTEX(brd_devices_mutex);
// Each disk owns 1 << part_shift minors. Fixed in brd_init before any disk is made, since minors
// are turned into unit numbers with it.
static int part_shift;

static int rd_nr;
int rd_size = 131072; // KB per disk
static int max_part;
module_param_named(rd_nr, "brd.rd_nr", rd_nr, int, 0);
module_param_named(rd_size, "brd.rd_size", rd_size, int, 0);
module_param_named(max_part, "brd.max_part", max_part, int, 0);

static int ramdisk_size_option(char *str)
{
	// Sets the same variable as brd.rd_size, so whichever option is parsed last wins.
	rd_size = (int)simple_strtoul(str, nullptr, 0);
	return 1;
}
__setup("ramdisk_size=", ramdisk_size_option);

// --- Pages ---

struct page *brd_page_find(struct brd_dev *brd, sector_t sector)
{
	// With 8 sectors to a page, sector 17 lies in page 2.
	u32 idx = (u32)(sector >> PAGE_SECTORS_SHIFT);
	auto *page = (struct page *)radix_tree_lookup(&brd->page_tree, idx);
	BUG_ON(page && page->index != idx);
	return page;
}

struct page *brd_page_add(struct brd_dev *brd, sector_t sector)
{
	struct page *page = brd_page_find(brd, sector);
	if (page)
		return page;
	// GFP_NOIO keeps the allocator from starting more I/O while a write is being served. Zeroing
	// matters because a write may fill only part of the page and the rest must still read as
	// zeros.
	gfp_t gfp = GFP_NOIO | __GFP_ZERO | __GFP_HIGHMEM;
	page = alloc_page(gfp);
	if (!page)
		return nullptr;
	if (radix_tree_preload(GFP_NOIO)) {
		__free_page(page);
		return nullptr;
	}
	u32 idx = (u32)(sector >> PAGE_SECTORS_SHIFT);
	spin_lock(&brd->brd_lock);
	// Another writer may have inserted a page since the lookup above. The new page is then dropped
	// and the one in the tree returned, so both writers share it.
	if (radix_tree_insert(&brd->page_tree, idx, page)) {
		__free_page(page);
		page = (struct page *)radix_tree_lookup(&brd->page_tree, idx);
		BUG_ON(!page);
		BUG_ON(page->index != idx);
	} else {
		page->index = idx;
	}
	spin_unlock(&brd->brd_lock);
	return page;
}

// Empties the tree in batches, resuming after the last index seen. With pages 0 to 19 the first
// batch ends at 15, the second starts at 16, returns 4 and ends the loop. No I/O may be using the
// disk, as the tree is changed without the lock.
void brd_pages_free(struct brd_dev *brd)
{
	struct page *pages[FREE_BATCH];
	u32 pos = 0;
	unsigned int nr;
	do {
		nr = radix_tree_gang_lookup(&brd->page_tree, (void **)pages, pos, FREE_BATCH);
		for (unsigned int i = 0; i < nr; i++) {
			pos = (u32)pages[i]->index;
			void *ret = radix_tree_delete(&brd->page_tree, pos);
			BUG_ON(!ret || ret != pages[i]);
			__free_page(pages[i]);
		}
		pos++;
	} while (nr == FREE_BATCH);
}

// --- I/O ---

// Both disk pages a segment at sector may touch exist afterwards.
static int copy_to_brd_setup(struct brd_dev *brd, sector_t sector, size_t n)
{
	// Sector 13 with 4 KB pages starts at byte 5 * 512 = 2560 of page 1, leaving room for 1536
	// bytes. A 4096-byte segment puts the other 2560 at sector 16, the start of page 2. A segment
	// must not exceed one page, or two disk pages would not hold it.
	unsigned int offset = (unsigned int)(sector & (PAGE_SECTORS - 1)) << SECTOR_SHIFT;
	size_t copy = PAGE_SIZE - offset < n ? PAGE_SIZE - offset : n;
	if (!brd_page_add(brd, sector))
		return -ENOMEM;
	if (copy < n && !brd_page_add(brd, sector + (copy >> SECTOR_SHIFT)))
		return -ENOMEM;
	return 0;
}

static void copy_to_brd(struct brd_dev *brd, const void *src, sector_t sector, size_t n)
{
	unsigned int offset = (unsigned int)(sector & (PAGE_SECTORS - 1)) << SECTOR_SHIFT;
	size_t copy = PAGE_SIZE - offset < n ? PAGE_SIZE - offset : n;
	struct page *page = brd_page_find(brd, sector);
	// copy_to_brd_setup must have run for the same range; nothing can be allocated here because
	// the source page is mapped atomically.
	BUG_ON(!page);
	void *dst = kmap_atomic(page, KM_IO1);
	memcpy((char *)dst + offset, src, copy);
	kunmap_atomic(dst, KM_IO1);
	if (copy < n) {
		src = (const char *)src + copy;
		sector += copy >> SECTOR_SHIFT;
		copy = n - copy;
		page = brd_page_find(brd, sector);
		BUG_ON(!page);
		dst = kmap_atomic(page, KM_IO1);
		memcpy(dst, src, copy);
		kunmap_atomic(dst, KM_IO1);
	}
}

static void copy_from_brd(void *dst, struct brd_dev *brd, sector_t sector, size_t n)
{
	unsigned int offset = (unsigned int)(sector & (PAGE_SECTORS - 1)) << SECTOR_SHIFT;
	size_t copy = PAGE_SIZE - offset < n ? PAGE_SIZE - offset : n;
	struct page *page = brd_page_find(brd, sector);
	if (page) {
		void *src = kmap_atomic(page, KM_IO1);
		memcpy(dst, (char *)src + offset, copy);
		kunmap_atomic(src, KM_IO1);
	} else {
		// A page never written stays unallocated: reading it yields zeros and uses no memory.
		memset(dst, 0, copy);
	}
	if (copy < n) {
		dst = (char *)dst + copy;
		sector += copy >> SECTOR_SHIFT;
		copy = n - copy;
		page = brd_page_find(brd, sector);
		if (page) {
			void *src = kmap_atomic(page, KM_IO1);
			memcpy(dst, src, copy);
			kunmap_atomic(src, KM_IO1);
		} else {
			memset(dst, 0, copy);
		}
	}
}

static int brd_do_bvec(struct brd_dev *brd, struct page *page, unsigned int len, unsigned int off, int rw,
		       sector_t sector)
{
	if (rw != 0) {
		// Done before kmap_atomic because the allocation may sleep, which is forbidden while an
		// atomic mapping is held.
		int err = copy_to_brd_setup(brd, sector, len);
		if (err)
			return err;
	}
	// Uses a different slot from the disk page's KM_IO1, as both mappings are live during the
	// copy.
	void *mem = kmap_atomic(page, KM_IO0);
	if (rw == 0) {
		copy_from_brd((char *)mem + off, brd, sector, len);
		// A read flushes after the kernel has filled the page, a write before the kernel reads it,
		// so that user mappings and the kernel see the same data.
		flush_dcache_page(page);
	} else {
		flush_dcache_page(page);
		copy_to_brd(brd, (char *)mem + off, sector, len);
	}
	kunmap_atomic(mem, KM_IO0);
	return 0;
}

int brd_submit(struct blkdev_queue *, struct bio *bio)
{
	struct bdev *bdev = bio->bi_bdev;
	struct brd_dev *brd = (struct brd_dev *)bdev->bd_disk->private_data;
	sector_t sector = bio->bi_sector;
	int err = -EIO;
	// The whole bio is checked before any copying, so one that runs past the end fails with -EIO
	// and transfers nothing.
	if (sector + (bio->bi_size >> SECTOR_SHIFT) > get_capacity(bdev->bd_disk))
		goto out;
	{
		u32 rw = bio->bi_rw & ((1u << BIO_RW) | (1u << BIO_RW_AHEAD));
		// Plain reads and read-ahead count as reads; with the write bit set the bio is a write.
		int dir = rw == 0 || rw == (1u << BIO_RW_AHEAD) ? 0 : 1;
		if (!bio->bi_vcnt)
			goto out;
		struct biovec *bvec;
		int i;
		bio_for_each_segment(bvec, bio, i) {
			err = brd_do_bvec(brd, bvec->bv_page, bvec->bv_len, bvec->bv_offset, dir, sector);
			if (err)
				goto out;
			sector += bvec->bv_len >> SECTOR_SHIFT;
		}
		err = 0;
	}
out:
	// Success and failure both complete the bio here, exactly once. If a later segment fails, the
	// earlier ones have already been copied.
	bio_endio(bio, err);
	return 0;
}

int brd_ioctl(struct bdev *bdev, u32, unsigned int cmd, unsigned long)
{
	// Only the buffer flush is handled, and on a RAM disk it discards the contents: afterwards
	// every sector reads as zeros.
	if (cmd != BLKFLSBUF)
		return -ENOTTY;
	struct brd_dev *brd = (struct brd_dev *)bdev->bd_disk->private_data;
	// The pages belong to the whole disk: nobody else may have it open,
	// through this device or another partition.
	struct bdev *whole = bdev->bd_contains;
	int error = -EBUSY;
	mutex_lock(&bdev->bd_mutex);
	if (bdev->bd_openers <= 1 && (!whole || whole == bdev || whole->bd_openers <= 1)) {
		// Cached buffers go first, since references held in the per-CPU lists could keep
		// page-cache pages from being dropped.
		invalidate_bh_lrus();
		truncate_inode_pages(bdev->bd_inode->i_mapping, 0);
		if (whole && whole != bdev)
			truncate_inode_pages(whole->bd_inode->i_mapping, 0);
		brd_pages_free(brd);
		error = 0;
	}
	mutex_unlock(&bdev->bd_mutex);
	return error;
}

static constinit const struct bdev_disk_ops brd_fops = {
	.locked_ioctl = brd_ioctl,
	.owner = nullptr,
};

// --- Disks ---

struct brd_dev *brd_alloc_device(int i)
{
	auto *brd = (struct brd_dev *)kzalloc(sizeof(struct brd_dev), GFP_KERNEL);
	if (!brd)
		return nullptr;
	brd->unit_number = i;
	spin_lock_init(&brd->brd_lock);
	// Inserts happen under brd_lock, so the tree's own allocations must not sleep.
	INIT_RADIX_TREE(&brd->page_tree, GFP_ATOMIC);

	brd->unit_queue = blk_alloc_queue(GFP_KERNEL);
	if (!brd->unit_queue)
		goto out_free_dev;
	blk_queue_make_request(brd->unit_queue, brd_submit);
	blk_queue_ordered(brd->unit_queue, QUEUE_ORDERED_TAG, nullptr);
	blk_queue_max_sectors(brd->unit_queue, 1024);
	// No bouncing is needed at any address, because the copy maps each page itself.
	blk_queue_bounce_limit(brd->unit_queue, ~0ull);

	{
		struct gendisk *disk = brd->unit_disk = alloc_disk(1 << part_shift);
		if (!disk)
			goto out_free_queue;
		disk->major = RAMDISK_MAJOR;
		disk->first_minor = i << part_shift;
		disk->fops = &brd_fops;
		disk->private_data = brd;
		disk->queue = brd->unit_queue;
		disk->flags |= GENHD_FL_SUPPRESS_PARTITION_INFO;
		// "ram%d" without the formatter: sixteen are made at boot.
		memcpy(disk->disk_name, "ram", 3);
		*put_decimal(disk->disk_name + 3, (u32)i) = 0;
		// rd_size is in KB and a sector is 512 bytes: 131072 KB gives 262144 sectors.
		set_capacity(disk, (sector_t)rd_size * 2);
	}
	return brd;

out_free_queue:
	blk_cleanup_queue(brd->unit_queue);
out_free_dev:
	kfree(brd);
	return nullptr;
}

void brd_free_device(struct brd_dev *brd)
{
	put_disk(brd->unit_disk);
	blk_cleanup_queue(brd->unit_queue);
	brd_pages_free(brd);
	kfree(brd);
}

// Returns the disk with this unit number, creating and publishing it if absent. The caller holds
// brd_devices_mutex, so two opens cannot create the same unit twice.
static struct brd_dev *brd_init_one(int i)
{
	struct brd_dev *brd;
	list_for_each_entry(brd, &brd_devices, list_link)
		if (brd->unit_number == i)
			return brd;
	brd = brd_alloc_device(i);
	if (brd) {
		add_disk(brd->unit_disk);
		list_add_tail(&brd->list_link, &brd_devices);
	}
	return brd;
}

struct kobject *brd_probe(u32 dev, int *part, void *)
{
	mutex_lock(&brd_devices_mutex);
	// With part_shift 4, minor 35 belongs to unit 2.
	struct brd_dev *brd = brd_init_one((int)(MINOR(dev) >> part_shift));
	struct kobject *kobj = brd ? get_disk(brd->unit_disk) : (struct kobject *)ERR_PTR(-ENOMEM);
	mutex_unlock(&brd_devices_mutex);
	*part = 0;
	return kobj;
}

static void brd_range(unsigned long *nr, unsigned long *range)
{
	// A set rd_nr fixes the number of disks and limits the region to their minors. Otherwise 16
	// are made and the region spans 1 << 20 minors, so opening a higher one creates its disk
	// through brd_probe. Init and exit both use this, so they agree on the range.
	if (rd_nr) {
		*nr = (unsigned long)rd_nr;
		*range = (unsigned long)rd_nr << part_shift;
	} else {
		*nr = 16;
		*range = 1ul << 20;
	}
}

int brd_init(void)
{
	part_shift = 0;
	// A max_part of 15 gives a shift of 4 and 16 minors per disk, the whole disk included; 0
	// leaves one minor and no partitions.
	if (max_part > 0)
		part_shift = fls((unsigned int)max_part);
	// Minors are 20 bits wide, so a shift of 4 allows at most 65536 disks.
	if ((1ul << part_shift) > DISK_MAX_PARTS || rd_nr < 0 || (unsigned long)rd_nr > (1ul << (20 - part_shift)))
		return -EINVAL;
	unsigned long nr, range;
	brd_range(&nr, &range);
	if (register_blkdev(RAMDISK_MAJOR, "ramdisk"))
		return -EIO;

	struct brd_dev *brd, *next;
	// All disks are allocated before any is added, so the failure path can free them without
	// del_gendisk.
	for (unsigned long i = 0; i < nr; i++) {
		brd = brd_alloc_device((int)i);
		if (!brd)
			goto out_free;
		list_add_tail(&brd->list_link, &brd_devices);
	}
	list_for_each_entry(brd, &brd_devices, list_link)
		add_disk(brd->unit_disk);
	blk_register_region(MKDEV(RAMDISK_MAJOR, 0), range, nullptr, brd_probe, nullptr, nullptr);
	printk(KERN_INFO "brd: module loaded\n");
	return 0;

out_free:
	list_for_each_entry_safe(brd, next, &brd_devices, list_link) {
		list_del(&brd->list_link);
		brd_free_device(brd);
	}
	unregister_blkdev(RAMDISK_MAJOR, "ramdisk");
	return -ENOMEM;
}
device_initcall(brd_init);

void brd_exit(void)
{
	unsigned long nr, range;
	brd_range(&nr, &range);
	struct brd_dev *brd, *next;
	// The safe walk is needed because each entry is freed inside the loop. del_gendisk withdraws
	// the disk before its queue and pages go away.
	list_for_each_entry_safe(brd, next, &brd_devices, list_link) {
		list_del(&brd->list_link);
		del_gendisk(brd->unit_disk);
		brd_free_device(brd);
	}
	blk_unregister_region(MKDEV(RAMDISK_MAJOR, 0), range);
	unregister_blkdev(RAMDISK_MAJOR, "ramdisk");
}

}
