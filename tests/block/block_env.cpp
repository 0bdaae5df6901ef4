/*
 * Gives the block tests a disk made of plain structures over a real request queue, and bios that
 * record how they ended. test_disk::setup boots the layer, makes the queue and lists the disk in
 * live_disks. When the queue runs, test_request_fn finds the disk through that list and, with
 * complete_all set, has finish_all end the requests; bios from make_bio then report to
 * bio_result_end. Teardown ends what is left before the queue goes.
 */
#include <cstdio>
#include <cstring>
#include "block_env.h"
#include <orvane/bootmem.h>
#include <orvane/iocontext.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/list.h>
#include <orvane/radix-tree.h>

void block_boot_once()
{
	fake_pages_setup();
	// The memory layout the block layer reads at boot: the page records'
	// fake has its high frames after the low ones.
	max_low_pfn = FAKE_LOW_PAGES;
	max_pfn = FAKE_LOW_PAGES + FAKE_HIGH_PAGES;
	// Every setup comes through here, so these two steps run only while fs_bio_set is unset;
	// whatever stands outside the check must bear being repeated.
	if (!fs_bio_set) {
		bio_boot_init();
		blk_dev_boot_init();
	}
	elv_builtin_init(); // queues need their schedulers registered
	blk_ioc_init();     // and allocators their I/O contexts
	radix_tree_boot_init(); // which keep their scheduler records in a tree

}

struct page *block_test_pages(unsigned order) { return alloc_pages(GFP_KERNEL, order); }

void bio_result_end(struct bio *bio, int error)
{
	auto *res = (bio_result *)bio->bi_private;
	res->calls++;
	res->error = error;
}

struct bio *make_bio(struct bdev *bdev, sector_t sector, unsigned n, unsigned len, struct page *pg, unsigned off,
		     bio_result *res)
{
	// One slot is asked for even when n is 0; the vector pointer is then cleared below, so that
	// the bio carries no data.
	struct bio *bio = bio_kmalloc(GFP_KERNEL, (int)(n ? n : 1));
	bio->bi_bdev = bdev;
	bio->bi_sector = sector;
	for (unsigned i = 0; i < n; i++) {
		bio->bi_io_vec[i] = {pg + i, len, off};
		bio->bi_size += len;
	}
	bio->bi_vcnt = (u16)n;
	if (!n)
		bio->bi_io_vec = nullptr;
	bio->bi_end_io = bio_result_end;
	bio->bi_private = res;
	return bio;
}

static std::vector<test_disk *> live_disks;

test_disk *test_disk_of(struct blkdev_queue *q)
{
	for (auto *d : live_disks)
		if (d->q == q)
			return d;
	return nullptr;
}

static void test_request_fn(struct blkdev_queue *q)
{
	test_disk *d = test_disk_of(q);
	d->request_fn_calls++;
	if (d->complete_all)
		d->finish_all(0);
}

void test_disk::setup(sector_t capacity, sector_t part_start, sector_t part_size)
{
	block_boot_once();
	memset(&disk, 0, sizeof(disk));
	memset(&part1, 0, sizeof(part1));
	memset(&whole_inode, 0, sizeof(whole_inode));
	memset(&part_inode, 0, sizeof(part_inode));
	memset(&whole, 0, sizeof(whole));
	memset(&part, 0, sizeof(part));
	snprintf(disk.disk_name, sizeof(disk.disk_name), "tda");
	disk.part0.nr_sects = capacity;
	part1.start_sect = part_start;
	part1.nr_sects = part_size;
	part1.partno = 1;
	part1.__dev.parent = &disk.part0.__dev;

	// The queue uses this lock, so it is initialised first and must live as long as the queue.
	spin_lock_init(&lock);
	q = blk_init_queue(test_request_fn, &lock);
	disk.queue = q;
	live_disks.push_back(this);

	// Sectors are 512 bytes: a capacity of 1 << 20 gives a size of 1 << 29 bytes.
	whole_inode.i_size = (loff_t)(capacity << 9);
	whole.bd_inode = &whole_inode;
	whole.bd_contains = &whole;
	whole.bd_part = &disk.part0;
	whole.bd_disk = &disk;
	part_inode.i_size = (loff_t)(part_size << 9);
	part.bd_inode = &part_inode;
	part.bd_contains = &whole;
	part.bd_part = &part1;
	part.bd_disk = &disk;
}

std::vector<struct request *> test_disk::dispatched()
{
	// What a driver would see: the scheduler hands over all it holds.
	spin_lock_irq(q->queue_lock);
	elv_drain(q);
	spin_unlock_irq(q->queue_lock);
	std::vector<struct request *> v;
	struct list_head *pos;
	for (pos = q->queue_head.next; pos != &q->queue_head; pos = pos->next)
		v.push_back(container_of(pos, struct request, queuelist));
	return v;
}

void test_disk::finish_all(int err)
{
	elv_drain(q); // the queue lock is held
	while (!list_empty(&q->queue_head)) {
		struct request *rq = container_of(q->queue_head.next, struct request, queuelist);
		list_del_init(&rq->queuelist);
		struct bio *bio = rq->bio;
		rq->bio = rq->biotail = nullptr;
		while (bio) {
			// Read before the bio ends, since its end function may free it.
			struct bio *next = bio->bi_next;
			bio->bi_next = nullptr;
			bio_endio(bio, err);
			bio = next;
		}
		if (rq->end_io)
			rq->end_io(rq, err);
		else
			__blk_put_request(q, rq);
	}
}

void test_disk::teardown()
{
	if (!q)
		return;
	// Bios still queued end with -EIO here, so the bio_result each one points to must still exist.
	spin_lock_irq(q->queue_lock);
	finish_all(-EIO);
	spin_unlock_irq(q->queue_lock);
	blk_cleanup_queue(q);
	for (auto it = live_disks.begin(); it != live_disks.end(); ++it)
		if (*it == this) {
			live_disks.erase(it);
			break;
		}
	// Makes a second teardown return at once.
	q = nullptr;
}
