// The block layer on the board: a bio submitted with the unplug bit
// reaches the driver at once, one without it through the unplug timer and
// the "kblockd" thread; both complete through their callbacks.
#include <orvane/blkdev.h>
#include <orvane/genhd.h>
#include <orvane/bio.h>
#include <orvane/fs.h>
#include <orvane/gfp.h>
#include <orvane/mm.h>
#include <orvane/list.h>
#include <orvane/completion.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/ktest.h>
#include <orvane/printk.h>

static struct gendisk ktest_disk;
static struct inode ktest_inode;
static struct bdev ktest_bdev;
static DEFINE_SPINLOCK(ktest_lock);
static int ktest_requests;

// The driver: ends every request's bios and gives the request back.
static void ktest_request_fn(struct blkdev_queue *q)
{
	while (!list_empty(&q->queue_head)) {
		struct request *rq = container_of(q->queue_head.next, struct request, queuelist);
		list_del_init(&rq->queuelist);
		ktest_requests++;
		struct bio *bio = rq->bio;
		rq->bio = rq->biotail = nullptr;
		while (bio) {
			struct bio *next = bio->bi_next;
			bio->bi_next = nullptr;
			bio_endio(bio, 0);
			bio = next;
		}
		__blk_put_request(q, rq);
	}
}

static void ktest_bio_done(struct bio *bio, int error)
{
	if (!error)
		complete((struct completion *)bio->bi_private);
}

static int ktest_submit(u32 rw, struct page *pg, struct completion *done)
{
	struct bio *bio = bio_alloc(GFP_KERNEL, 2);
	if (!bio)
		return -ENOMEM;
	bio->bi_bdev = &ktest_bdev;
	bio->bi_sector = 8;
	if (bio_add_page(bio, pg, 2048, 0) != 2048 || bio_add_page(bio, pg, 2048, 2048) != 2048 || bio->bi_vcnt != 1) {
		bio_put(bio);
		return -EINVAL;
	}
	bio->bi_end_io = ktest_bio_done;
	bio->bi_private = done;
	submit_bio((int)rw, bio);
	// A bio still out is left alone rather than freed under the driver.
	if (!wait_for_completion_timeout(done, 1000))
		return -ETIMEDOUT;
	bio_put(bio);
	return 0;
}

static int block_road(void)
{
	struct blkdev_queue *q = blk_init_queue(ktest_request_fn, &ktest_lock);
	struct page *pg = alloc_page(GFP_KERNEL);
	if (!q || !pg)
		return -ENOMEM;
	strlcpy(ktest_disk.disk_name, "ktb", sizeof(ktest_disk.disk_name));
	ktest_disk.queue = q;
	ktest_disk.part0.nr_sects = 1024;
	ktest_inode.i_size = 1024 << 9;
	ktest_bdev.bd_inode = &ktest_inode;
	ktest_bdev.bd_contains = &ktest_bdev;
	ktest_bdev.bd_part = &ktest_disk.part0;
	ktest_bdev.bd_disk = &ktest_disk;

	struct completion done;
	init_completion(&done);
	int err = ktest_submit(READ_SYNC, pg, &done);
	if (err)
		return err;
	printk(KERN_INFO "block_road: unplugged read done\n");
	init_completion(&done);
	err = ktest_submit(READ, pg, &done);
	if (err)
		return err;
	printk(KERN_INFO "block_road: plugged read done by kblockd, %d requests\n", ktest_requests);
	blk_cleanup_queue(q);
	__free_page(pg);
	return ktest_requests == 2 ? 0 : -EIO;
}
KTEST_LATE(block_road);
